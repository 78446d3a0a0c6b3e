// LOB, BFILE, timestamp and interval attributes and elements: their child
// values, and the LOB bodies that travel around a bind.
//
// A LOB child holds the body of the attribute's LOB, read whole when the
// child is made; before a bind its body goes to the server as a temporary
// LOB whose locator the attribute takes.  A timestamp or interval child
// shares the descriptor in the attribute's slot, so its value is the
// attribute's; only its null state is its own until it is written back.
#include <cstring>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

bool IsLobValueType(uint16_t t) {
  return t == dtOraBlob || t == dtOraClob || t == dtWideOraClob || t == dtBlob || t == dtNClob;
}
bool IsFileValueType(uint16_t t) { return t == dtBFile || t == dtCFile; }
// The range test needs the timestamp constants from dtTimeStamp to dtTimeStampLTZ to stay next to
// each other.
bool IsTimeStampValueType(uint16_t t) { return t >= dtTimeStamp && t <= dtTimeStampLTZ; }
bool IsIntervalValueType(uint16_t t) { return t == dtIntervalYM || t == dtIntervalDS; }

// Gives the pointer stored in a slot, or null when there is no slot. The bytes are copied out
// because the slots of a direct mode image follow each other unaligned, so the slot may not be
// read as a void* in place.
void* HeldPointer(const void* slot) {
  void* p = nullptr;
  if (slot) std::memcpy(&p, slot, sizeof p);
  return p;
}

// A national CLOB is described with a CLOB data type and dtNClob as its subtype, so both fields
// are looked at; whatever is neither BLOB nor NCLOB counts as CLOB.
TLobType LobTypeOf(const TAttribute& attr) {
  if (attr.DataType == dtOraBlob || attr.DataType == dtBlob) return ltBlob;
  return attr.SubDataType == dtNClob || attr.DataType == dtNClob ? ltNClob : ltClob;
}

// Sets a flag for the lifetime of a scope.
struct TFlagScope {
  // The value found on entry is put back, not false, so a scope inside another one leaves the flag
  // set for the outer one.
  bool& Flag;
  bool Old;
  explicit TFlagScope(bool& flag) : Flag(flag), Old(flag) { Flag = true; }
  ~TFlagScope() { Flag = Old; }
};

}  // namespace

// ---- child values ----

void TOraObject::AssignSlotValue(TOraValueObject& target, TOraValueObject& source) {
  // The class of the target picks the branch, and a source of another class throws before the slot
  // is touched.
  if (auto* ts = dynamic_cast<TOraTimeStamp*>(&target)) {
    auto* from = dynamic_cast<TOraTimeStamp*>(&source);
    if (!from) ObjCannotConvert("TimeStamp");
    // Assign would give a TIMESTAMP or WITH TIME ZONE target the source's
    // kind and a descriptor of its own: the slot keeps its kind, so those
    // take the source's wall clock instead.
    const int32_t kind = ts->DescriptorType();
    if (from->GetIsNull() || kind == from->DescriptorType() || kind == OCI_DTYPE_TIMESTAMP_LTZ ||
        (kind == OCI_DTYPE_TIMESTAMP_TZ && from->DescriptorType() == OCI_DTYPE_TIMESTAMP)) {
      ts->Assign(*from);
      return;
    }
    // Two cases get here: a TIMESTAMP target with a source of either zoned kind, and a WITH TIME
    // ZONE target with a LOCAL TIME ZONE source. A TIMESTAMP slot given 10:00 +02:00 takes 10:00
    // and loses the offset.
    int16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t nanoseconds = 0;
    from->GetDate(year, month, day);
    from->GetTime(hour, minute, second, nanoseconds);
    ts->Construct(year, month, day, hour, minute, second, nanoseconds, std::string());
    return;
  }
  if (auto* interval = dynamic_cast<TOraInterval*>(&target)) {
    auto* from = dynamic_cast<TOraInterval*>(&source);
    if (!from) ObjCannotConvert("Interval");
    // Year-to-month and day-to-second intervals have no conversion between them, so only the same
    // kind is assigned.
    if (from->DescriptorType() != interval->DescriptorType()) throw Exception(SOra01870);
    interval->Assign(*from);
    return;
  }
  throw EAssertionFailed(SObjUnknownDataType);
}

// Makes the child for one slot and hands its reference to the caller, who has to store or release
// it. Other data types give null. File types are tested first because they make a TOraFile, which
// reads its body by another method.
TSharedObject* TOraObject::CreateValueChild(const TAttribute& attr, const TObjLocation& where) {
  const uint16_t type = attr.DataType;
  void* held = HeldPointer(where.Value);
  // The indicator alone does not prove a value: a slot marked not null may still hold no locator,
  // and then the LOB child is left empty.
  const bool present = where.IndValue == 0 && held;
  if (IsFileValueType(type)) {
    TSharedRef<TOraFile> file = TOraFile::Create(FSvcCtx);
    if (present) {
      file->AttachLocator(held);
      file->ReadWhole();
    }
    return file.Detach();
  }
  if (IsLobValueType(type)) {
    TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
    lob->LobType = LobTypeOf(attr);
    // The character set form is 0 for binary data, 1 for the database character set and 2 for the
    // national one; the describe code in TOraType tests for the same 2.
    lob->CharsetForm = lob->LobType == ltBlob ? 0 : lob->LobType == ltNClob ? 2 : 1;
    if (lob->LobType != ltBlob) lob->SetIsUnicode(true);
    if (present) {
      lob->AttachLocator(held);
      lob->ReadLob();
    }
    return lob.Detach();
  }
  if (IsTimeStampValueType(type)) {
    TSharedRef<TOraTimeStamp> ts = TOraTimeStamp::Create(FSvcCtx, type);
    if (type == dtTimeStampLTZ) ts->SetDescriptorType(OCI_DTYPE_TIMESTAMP_LTZ);
    // The descriptor is attached even when the value is null, unlike a LOB locator: a value
    // assigned to the child later must land in the slot's own descriptor.
    if (held) ts->AttachDescriptor(held);
    ts->SetIsNull(where.IndValue != 0);
    return ts.Detach();
  }
  if (IsIntervalValueType(type)) {
    TSharedRef<TOraInterval> interval = TOraInterval::Create(FSvcCtx, type);
    if (held) interval->AttachDescriptor(held);
    interval->SetIsNull(where.IndValue != 0);
    return interval.Detach();
  }
  return nullptr;
}

// Walks the children already made and creates none, so null means only that no child exists on
// this path.
TSharedObject* TOraObject::FindChildByChain(const TAttributeChain* chain) const {
  if (!chain || !chain->Attribute) return nullptr;
  // An element link carries its index, from 0; an attribute link carries -1 or less there and is
  // found by its number, which counts from 1. Attribute number 3 is child 2.
  const int32_t position = chain->Index >= 0 ? chain->Index : chain->Attribute->AttributeNo - 1;
  TSharedObject* child = GetChildAt(position);
  if (!chain->Next || !child) return child;
  auto* object = dynamic_cast<TOraObject*>(child);
  return object ? object->FindChildByChain(chain->Next) : nullptr;
}

// Finds the child whose own null state stands in for the indicator in the image. Only timestamp
// and interval attributes have one; a chain that ends in an element gives null.
TOraValueObject* TOraObject::ValueChildOf(const TAttributeChain* chain) const {
  // ReadLobs sets this flag while it needs the indicators as the execution left them, not the
  // state of children that are about to be refreshed.
  if (FRawIndicators) return nullptr;
  const TAttributeChain* last = chain;
  while (last && last->Next) last = last->Next;
  if (!last || last->Index >= 0 || !last->Attribute) return nullptr;
  const uint16_t type = last->Attribute->DataType;
  if (!IsTimeStampValueType(type) && !IsIntervalValueType(type)) return nullptr;
  return dynamic_cast<TOraValueObject*>(FindChildByChain(chain));
}

TOraLob* TOraObject::GetAttrAsLob(const std::string& path) { return GetChildAs<TOraLob>(path, "Lob"); }

TOraTimeStamp* TOraObject::GetAttrAsTimeStamp(const std::string& path) { return GetChildAs<TOraTimeStamp>(path, "TimeStamp"); }

TOraInterval* TOraObject::GetAttrAsInterval(const std::string& path) { return GetChildAs<TOraInterval>(path, "Interval"); }

// ---- through the call interface ----

void TOraObject::SetAttrThroughOCI(const TAttribute& attr, void* value) {
  std::vector<std::string> names;
  void* base = BaseInstance(names);
  // BaseInstance fills names with the path down to this object, so the attribute's own name has to
  // come last.
  names.push_back(attr.Name);
  TOraObject* root = ChainRoot();
  std::vector<TOCIText> texts;
  std::vector<const void*> ptrs;
  std::vector<uint32_t> lengths;
  OCINamePath(names, texts, ptrs, lengths);
  // The path starts at the root object, so the indicator and the TDO are the root's as well. The 0
  // after the empty index list is the null status of the attribute: not null.
  Check(Api().OCIObjectSetAttr(EnvHandle(), ErrorHandle(), base, root->FIndicator, root->OraType()->TDO, ptrs.data(),
                               lengths.data(), static_cast<uint32_t>(names.size()), nullptr, 0, 0, nullptr, value));
  SetIndicatorValue(0);
}

void TOraObject::SetElementValue(int32_t index, void* value) {
  CheckAllocated(true);
  const int16_t present = 0;
  Check(Api().OCICollAssignElem(EnvHandle(), ErrorHandle(), index, value, &present, FInstance));
  // A collection that has taken an element is itself not null.
  if (FIndicator) *FIndicator = 0;
}

// ---- around a bind ----

const TAttribute* TOraObject::ChildAttribute(int32_t position, std::string& path) {
  // For a collection the path is the index in brackets, "[3]" for position 3, and for an object it
  // is the attribute's name. WriteLobChild tells the two apart by the first character. On a null
  // result the path is not set.
  TOraType* type = OraType();
  if (!type || position < 0) return nullptr;
  if (type->DataType == dtArray || type->DataType == dtTable) {
    path = "[" + std::to_string(position) + "]";
    return type->Element();
  }
  if (position >= type->AttributeCount()) return nullptr;
  const TAttribute* attr = type->GetAttribute(position);
  if (attr) path = attr->Name;
  return attr;
}

void TOraObject::WriteLobs() {
  if (!FSvcCtx) return;
  // The place in FChildren is the attribute or element position, so the loop needs the index;
  // positions whose child was never made are null and have nothing to send.
  for (size_t k = 0; k < FChildren.size(); ++k)
    if (FChildren[k]) WriteLobChild(static_cast<int32_t>(k), FChildren[k]);
}

void TOraObject::WriteLobChild(int32_t position, TSharedObject* child) {
  // A REF is left out before the object test, so the walk does not go on into the object it refers
  // to.
  if (dynamic_cast<TOraRef*>(child)) return;
  if (auto* object = dynamic_cast<TOraObject*>(child)) {
    object->WriteLobs();
    return;
  }
  std::string path;
  const TAttribute* attr = ChildAttribute(position, path);
  if (!attr) return;
  const bool element = path[0] == '[';
  // The path is marked not null (a missing element appended) first.
  auto put = [&](void* locator) {
    LocateAttribute(path, true, true);
    if (element) {
      SetElementValue(position, locator);
    } else {
      SetAttrThroughOCI(*attr, locator);
    }
  };
  // The file test stands before the LOB test because a TOraFile is also a TOraLob, and a BFILE has
  // no body to send, only its locator.
  if (auto* file = dynamic_cast<TOraFile*>(child)) {
    void* locator = file->Locator();
    if (!locator || file->GetFileName().empty()) return;
    const TObjLocation where = LocateAttribute(path, false, false);
    // Nothing is written when the slot already names this locator and is not null.
    if (HeldPointer(where.Value) != locator || where.IndValue != 0) put(locator);
    return;
  }
  if (auto* lob = dynamic_cast<TOraLob*>(child)) {
    const TObjLocation where = LocateAttribute(path, false, false);
    // A body the child holds goes, also to an attribute that was null; a
    // null child leaves a null attribute alone.
    if (where.IndValue != 0 && lob->IsNull()) return;
    // A temporary LOB of an earlier bind that the slot still names takes
    // the body again; freeing it would leave the slot naming a freed
    // locator.
    void* held = HeldPointer(where.Value);
    if (held && held == lob->Locator() && lob->IsTemporary()) {
      lob->WriteLob();
      // The slot can name the locator while the attribute is still marked null; the body is in
      // place then, and put clears the null state.
      if (where.IndValue != 0) put(held);
      return;
    }
    // The locator goes into the slot last: if making or filling the temporary LOB throws, the slot
    // still holds what it held before.
    lob->CreateTemporary(LobTypeOf(*attr));
    lob->WriteLob();
    put(lob->Locator());
    return;
  }
  if (auto* value = dynamic_cast<TOraValueObject*>(child)) {
    // The value needs no copying, only the indicator does. For a null the path is located without
    // marking it not null, so null parents stay null; for a value the parents have to be not null
    // too.
    if (value->GetIsNull()) {
      const TObjLocation where = LocateAttribute(path, false, false);
      if (where.Indicator) *where.Indicator = -1;
    } else {
      const TObjLocation where = LocateAttribute(path, true, true);
      if (where.Indicator) *where.Indicator = 0;
    }
  }
}

// The counterpart of WriteLobs after an execution: children made earlier are brought up to the
// image the server left.
void TOraObject::ReadLobs() {
  if (!FSvcCtx) return;
  TFlagScope raw(FRawIndicators);
  for (size_t k = 0; k < FChildren.size(); ++k)
    if (FChildren[k]) ReadLobChild(static_cast<int32_t>(k), FChildren[k]);
}

void TOraObject::ReadLobChild(int32_t position, TSharedObject* child) {
  if (dynamic_cast<TOraRef*>(child)) return;
  if (auto* object = dynamic_cast<TOraObject*>(child)) {
    object->ReadLobs();
    return;
  }
  std::string path;
  if (!ChildAttribute(position, path)) return;
  const TObjLocation where = LocateAttribute(path, false, false);
  void* held = HeldPointer(where.Value);
  const bool present = where.IndValue == 0 && held;
  if (auto* lob = dynamic_cast<TOraLob*>(child)) {
    // The child is emptied, not removed, so pointers a caller got from GetAttrAsLob still lead to
    // it.
    if (!present) {
      lob->FreeValue();
      lob->Clear();
      return;
    }
    // The execution may have put another locator into the slot; the child must read from that one,
    // while an unchanged locator is not attached again.
    if (held != lob->Locator()) lob->AttachLocator(held);
    if (auto* file = dynamic_cast<TOraFile*>(lob)) {
      file->ReadWhole();
    } else {
      lob->ReadLob();
    }
    return;
  }
  // Timestamps and intervals share the slot's descriptor: the value is
  // there already, the null state is the one the execution left.
  if (auto* value = dynamic_cast<TOraValueObject*>(child)) value->SetIsNull(where.IndValue != 0);
}

// ---- collection elements ----

TSharedObject* TOraArray::NewItemChild(int32_t index, const TAttribute& attr) {
  CheckIndex(index);
  MarkNotNull();
  TSharedObject* child = CreateValueChild(attr, Element(index));
  // SetChildAt takes over the reference that CreateValueChild returned, so none is released here.
  SetChildAt(index, child);
  return child;
}

void TOraArray::SetItemValue(int32_t index, TOraValueObject& element, TOraValueObject* value) {
  // The child and the indicator in the collection both carry the null state and are changed
  // together. The old value stays in the slot.
  if (!value || value->GetIsNull()) {
    element.SetIsNull(true);
    SetItemIsNull(index, true);
    return;
  }
  // The value is assigned before either null state changes, so a conversion that throws leaves
  // both as they were.
  AssignSlotValue(element, *value);
  element.SetIsNull(false);
  SetItemIsNull(index, false);
}

TOraLob* TOraArray::GetItemAsLob(int32_t index) {
  const TAttribute& attr = ElementAttr();
  if (!IsLobValueType(attr.DataType) && !IsFileValueType(attr.DataType)) ObjCannotConvert("Lob");
  // A child made before is returned as it is; GetChildAt gives null for an element not read yet.
  // The type test above is what makes the static_cast below valid.
  if (auto* existing = dynamic_cast<TOraLob*>(GetChildAt(index))) return existing;
  return static_cast<TOraLob*>(NewItemChild(index, attr));
}

void TOraArray::SetItemAsLob(int32_t index, TOraLob* value) {
  CheckIndex(index);
  const TAttribute& attr = ElementAttr();
  if (!IsLobValueType(attr.DataType) && !IsFileValueType(attr.DataType)) ObjCannotConvert("Lob");
  if (!value) {
    SetChildAt(index, nullptr);
    SetItemIsNull(index, true);
    return;
  }
  // The element keeps the value: the locator it holds must live as long.
  if (GetChildAt(index) != value) {
    // SetChildAt keeps the reference it is given, so one is added for the collection and the
    // caller's own stays with the caller. Storing the same object again must not add another.
    value->AddRef();
    SetChildAt(index, value);
  }
  // A value without a locator yet is only marked not null here; WriteLobs makes its temporary LOB
  // before the bind.
  if (void* locator = value->Locator()) {
    if (HeldPointer(Element(index).Value) != locator) SetElementValue(index, locator);
  }
  SetItemIsNull(index, false);
}

TOraTimeStamp* TOraArray::GetItemAsTimeStamp(int32_t index) {
  const TAttribute& attr = ElementAttr();
  if (!IsTimeStampValueType(attr.DataType)) ObjCannotConvert("OraTimeStamp");
  if (auto* existing = dynamic_cast<TOraTimeStamp*>(GetChildAt(index))) return existing;
  return static_cast<TOraTimeStamp*>(NewItemChild(index, attr));
}

void TOraArray::SetItemAsTimeStamp(int32_t index, TOraTimeStamp* value) {
  CheckIndex(index);
  const TAttribute& attr = ElementAttr();
  if (!IsTimeStampValueType(attr.DataType)) ObjCannotConvert("OraTimeStamp");
  // Unlike a LOB, the value object is not kept: its contents are copied into the child of the
  // slot, which GetItemAsTimeStamp makes if there is none.
  SetItemValue(index, *GetItemAsTimeStamp(index), value);
}

TOraInterval* TOraArray::GetItemAsInterval(int32_t index) {
  const TAttribute& attr = ElementAttr();
  if (!IsIntervalValueType(attr.DataType)) ObjCannotConvert("OraInterval");
  if (auto* existing = dynamic_cast<TOraInterval*>(GetChildAt(index))) return existing;
  return static_cast<TOraInterval*>(NewItemChild(index, attr));
}

void TOraArray::SetItemAsInterval(int32_t index, TOraInterval* value) {
  CheckIndex(index);
  const TAttribute& attr = ElementAttr();
  if (!IsIntervalValueType(attr.DataType)) ObjCannotConvert("OraInterval");
  // The contents are copied here too, and an interval of the other kind throws in AssignSlotValue.
  SetItemValue(index, *GetItemAsInterval(index), value);
}

}  // namespace kx
