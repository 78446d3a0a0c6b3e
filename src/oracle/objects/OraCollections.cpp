// Collections: VARRAYs and nested tables, element by element.
#include <cstring>

#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

// These are the three element types whose items the integer and float accessors below accept,
// whatever the numeric width or form of the stored slot.
bool IsCollNumber(uint16_t t) { return t == dtInt32 || t == dtInt64 || t == dtFloat; }

// The pointer is copied out byte by byte, so the slot may sit at an unaligned address. A null slot
// gives a null pointer.
void* CollSlotPointer(const void* slot) {
  void* p = nullptr;
  if (slot) std::memcpy(&p, slot, sizeof p);
  return p;
}

// The environment's object-cache attributes.
constexpr uint32_t kAttrCacheOptSize = 34;
constexpr uint32_t kAttrCacheMaxSize = 35;

// The attribute is read from the environment handle, not the session, so contexts that share an
// environment see the same value.
int32_t GetObjectCacheAttr(TOCISvcCtx* svcCtx, uint32_t attribute) {
  TOCI8API& api = *svcCtx->OCI8API;
  int32_t value = 0;
  api.CheckOCIStatus(api.OCIAttrGetInt(svcCtx->EnvHandle, OCI_HTYPE_ENV, &value, nullptr, attribute,
                                       svcCtx->ErrorHandle),
                     svcCtx);
  return value;
}

void SetObjectCacheAttr(TOCISvcCtx* svcCtx, uint32_t attribute, int32_t value) {
  TOCI8API& api = *svcCtx->OCI8API;
  api.CheckOCIStatus(api.OCIAttrSetInt(svcCtx->EnvHandle, OCI_HTYPE_ENV, &value, 0, attribute, svcCtx->ErrorHandle),
                     svcCtx);
}

}  // namespace

int32_t GetObjectCacheMaxSize(TOCISvcCtx* svcCtx) { return GetObjectCacheAttr(svcCtx, kAttrCacheMaxSize); }

void SetObjectCacheMaxSize(TOCISvcCtx* svcCtx, int32_t value) {
  SetObjectCacheAttr(svcCtx, kAttrCacheMaxSize, value);
}

int32_t GetObjectCacheOptSize(TOCISvcCtx* svcCtx) { return GetObjectCacheAttr(svcCtx, kAttrCacheOptSize); }

void SetObjectCacheOptSize(TOCISvcCtx* svcCtx, int32_t value) {
  SetObjectCacheAttr(svcCtx, kAttrCacheOptSize, value);
}

// The base check runs first, because OraType() is dereferenced straight after it. VARRAYs and
// nested tables both pass here.
void TOraArray::CheckType() {
  TOraObject::CheckType();
  const uint16_t t = OraType()->DataType;
  if (t != dtArray && t != dtTable) throw Exception(SObjMustBeArray);
}

// Narrows the inherited check: a VARRAY type passes TOraArray::CheckType but is refused here.
void TOraNestTable::CheckType() {
  TOraArray::CheckType();
  if (OraType()->DataType != dtTable) throw Exception(SObjMustBeTable);
}

// Creates the instance and its indicator once; a second call finds both present and changes
// nothing. The null state is cleared only for an instance created in this call, so an attached
// null collection stays null.
void TOraArray::AllocObject() {
  CheckType();
  CheckSvcCtx();
  // A collection with an owner lives in its owner's slot and is attached from there, so it must
  // not create an instance of its own.
  if (FOwner) return;
  bool created = false;
  if (!FInstance) {
    CreateInstance();
    created = true;
  }
  if (!FIndicator && FInstance) Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), FInstance, IndicatorCell()));
  // A new collection is an empty one, not a null one.
  if (created && FIndicator) *FIndicator = 0;
}

TAttribute& TOraArray::ElementAttr() {
  CheckType();
  TAttribute* element = OraType()->Element();
  if (!element) throw Exception(SObjInvalidAttrName);
  return *element;
}

// The count comes from the call interface each time and is not cached, so growing or trimming
// elsewhere cannot leave it stale.
int32_t TOraArray::GetSize() {
  CheckAllocated(true);
  int32_t size = 0;
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), FInstance, &size));
  return size;
}

// OCITableSize leaves deleted elements out, while OCICollSize counts them: a table of 5 with one
// deleted in the middle gives 4 here and 5 there. Index checks therefore use OCICollSize.
int32_t TOraNestTable::GetSize() {
  CheckAllocated(true);
  int32_t size = 0;
  Check(Api().OCITableSize(EnvHandle(), ErrorHandle(), FInstance, &size));
  return size;
}

// Comparing the size before and after the delete shows whether the gap was closed. With value
// objects at 0 to 3 and index 1 deleted, a size going from 4 to 3 moves the object at 2 down to 1;
// an unchanged size leaves it at 2 and only empties position 1.
void TOraNestTable::DeleteItem(int32_t index) {
  CheckAllocated(true);
  int32_t before = 0;
  int32_t after = 0;
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), FInstance, &before));
  Check(Api().OCITableDelete(EnvHandle(), ErrorHandle(), index, FInstance));
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), FInstance, &after));
  // No value object was handed out at or beyond this index, so the list needs no adjustment.
  if (index < 0 || static_cast<size_t>(index) >= FChildren.size()) return;
  // The deleted element's value object goes with it.  A home that closes
  // the gap moves the later elements down one index: their value objects
  // move with them, or they would answer for their neighbours.
  TSharedObject* gone = FChildren[static_cast<size_t>(index)];
  if (after < before)
    FChildren.erase(FChildren.begin() + index);
  else
    FChildren[static_cast<size_t>(index)] = nullptr;
  // Released last, when the list no longer holds the pointer.
  ReleaseRef(gone);
}

// Growing appends null elements up to the count; shrinking trims the difference from the end, so
// going from 5 to 3 trims 2. An equal count does nothing.
void TOraArray::SetSize(int32_t count) {
  const int32_t size = GetSize();
  if (size < count) {
    GrowCollection(FInstance, ElementAttr(), count);
  } else if (size > count) {
    Check(Api().OCICollTrim(EnvHandle(), ErrorHandle(), size - count, FInstance));
  }
}

// The old size is the zero-based index of the new element: a collection of 3 grows to 4 and 3 is
// returned. The new element starts out null.
int32_t TOraArray::AppendItem() {
  CheckAllocated(true);
  int32_t size = 0;
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), FInstance, &size));
  GrowCollection(FInstance, ElementAttr(), size + 1);
  return size;
}

// Makes an index usable for writing by growing the collection up to it. With size 2 and index 5 it
// grows to 6, and elements 2 to 5 are appended as nulls. Negative indexes are refused before the
// collection is touched.
void TOraArray::CheckIndex(int32_t index) {
  if (index < 0) throw Exception("Collection index out of range");
  CheckAllocated(true);
  int32_t size = 0;
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), FInstance, &size));
  if (index >= size) GrowCollection(FInstance, ElementAttr(), index + 1);
}

// A null element still exists; only a negative index, one past the end or a deleted element gives
// false. Asking does not grow the collection.
bool TOraArray::ItemExists(int32_t index) { return Element(index).Value != nullptr; }

// Value objects go before the trim, since they may be attached to element storage that the trim
// takes away.
void TOraArray::Clear() {
  FreeChildren();
  const int32_t size = GetSize();
  if (size > 0) Check(Api().OCICollTrim(EnvHandle(), ErrorHandle(), size, FInstance));
}

uint16_t TOraArray::GetItemType() { return ElementAttr().DataType; }

// Finds an element without growing the collection. Attribute is set before any return, so callers
// may dereference it even when Value is null. An element without an indicator is reported as null
// (-1).
TObjLocation TOraArray::Element(int32_t index) {
  TObjLocation where;
  where.Attribute = &ElementAttr();
  CheckAllocated(true);
  int32_t exists = 0;
  void* element = nullptr;
  void* indicator = nullptr;
  if (index < 0) return where;
  Check(Api().OCICollGetElem(EnvHandle(), ErrorHandle(), FInstance, index, &exists, &element, &indicator));
  if (!exists) return where;
  where.Value = element;
  where.Indicator = static_cast<int16_t*>(indicator);
  where.IndValue = where.Indicator ? *where.Indicator : -1;
  return where;
}

// The collection takes a copy of the element and its indicator, so the source remains the
// caller's.
void TOraArray::Assign(int32_t index, const void* element, const int16_t* indicator) {
  Check(Api().OCICollAssignElem(EnvHandle(), ErrorHandle(), index, element, indicator, FInstance));
}

// Clears the null state of the collection as a whole. The setters call it because an element
// written into a null collection would otherwise stay hidden behind that state.
void TOraArray::MarkNotNull() {
  if (FIndicator) *FIndicator = 0;
}

// A missing element is not reported as null: with size 2, index 5 gives false. ItemExists tells
// the two cases apart.
bool TOraArray::GetItemIsNull(int32_t index) {
  const TObjLocation where = Element(index);
  return where.Value && where.IndValue != 0;
}

// Grows the collection even when the element is to be null. Only clearing the null state marks the
// collection itself not null; the element's stored value is left alone either way.
void TOraArray::SetItemIsNull(int32_t index, bool value) {
  CheckIndex(index);
  const TObjLocation where = Element(index);
  if (where.Indicator) *where.Indicator = value ? -1 : 0;
  if (!value) MarkNotNull();
}

int32_t TOraArray::GetItemAsInteger(int32_t index) { return static_cast<int32_t>(GetItemAsLargeInt(index)); }
void TOraArray::SetItemAsInteger(int32_t index, int32_t value) { SetItemAsLargeInt(index, value); }

// A null or missing element reads as 0, because ReadLargeInt looks at the null state and slot
// before converting.
int64_t TOraArray::GetItemAsLargeInt(int32_t index) {
  if (!IsCollNumber(ElementAttr().DataType)) ObjCannotConvert("Int64");
  const TObjLocation where = Element(index);
  return ReadLargeInt(*where.Attribute, where.Value, where.IndValue);
}

// CheckIndex comes first so that Element finds a slot to write to. The indicator is cleared only
// after the write, so a conversion that throws leaves a new element null.
void TOraArray::SetItemAsLargeInt(int32_t index, int64_t value) {
  CheckIndex(index);
  if (!IsCollNumber(ElementAttr().DataType)) ObjCannotConvert("Int64");
  const TObjLocation where = Element(index);
  WriteLargeInt(*where.Attribute, where.Value, value);
  if (where.Indicator) *where.Indicator = 0;
  MarkNotNull();
}

double TOraArray::GetItemAsFloat(int32_t index) {
  if (!IsCollNumber(ElementAttr().DataType)) ObjCannotConvert("Float");
  const TObjLocation where = Element(index);
  return ReadFloat(*where.Attribute, where.Value, where.IndValue);
}

void TOraArray::SetItemAsFloat(int32_t index, double value) {
  CheckIndex(index);
  if (!IsCollNumber(ElementAttr().DataType)) ObjCannotConvert("Float");
  const TObjLocation where = Element(index);
  WriteFloat(*where.Attribute, where.Value, value);
  if (where.Indicator) *where.Indicator = 0;
  MarkNotNull();
}

// Null and missing elements both read as an empty string.
std::string TOraArray::GetItemAsString(int32_t index) {
  const uint16_t t = ElementAttr().DataType;
  if (t != dtString && t != dtWideString) ObjCannotConvert("String");
  const TObjLocation where = Element(index);
  return ReadString(*where.Attribute, where.Value, where.IndValue);
}

void TOraArray::SetItemAsString(int32_t index, const std::string& value) {
  CheckIndex(index);
  const uint16_t t = ElementAttr().DataType;
  if (t != dtString && t != dtWideString) ObjCannotConvert("String");
  const TObjLocation where = Element(index);
  WriteString(*where.Attribute, where.Value, value);
  if (where.Indicator) *where.Indicator = 0;
  MarkNotNull();
}

double TOraArray::GetItemAsDateTime(int32_t index) {
  if (ElementAttr().DataType != dtDateTime) ObjCannotConvert("DateTime");
  const TObjLocation where = Element(index);
  return ReadDateTime(*where.Attribute, where.Value, where.IndValue);
}

void TOraArray::SetItemAsDateTime(int32_t index, double value) {
  CheckIndex(index);
  if (ElementAttr().DataType != dtDateTime) ObjCannotConvert("DateTime");
  const TObjLocation where = Element(index);
  WriteDateTime(*where.Attribute, where.Value, value);
  if (where.Indicator) *where.Indicator = 0;
  MarkNotNull();
}

// Reading an object element can change the collection: it grows to the index and becomes not null,
// so that the returned value object has an element to attach to. Later calls return the same
// object from the child list.
TOraObject* TOraArray::GetItemAsObject(int32_t index) {
  if (ElementAttr().DataType != dtObject) ObjCannotConvert("Object");
  CheckIndex(index);
  MarkNotNull();
  const TObjLocation where = Element(index);
  return static_cast<TOraObject*>(GetOrCreateChild(&ElementAttr(), index, where));
}

void TOraArray::SetItemAsObject(int32_t index, TOraObject* value) {
  CheckIndex(index);
  if (ElementAttr().DataType != dtObject) ObjCannotConvert("Object");
  // A null pointer makes the element null instead of copying anything.
  if (!value) {
    SetItemIsNull(index, true);
    return;
  }
  value->CheckAllocated(true);
  Assign(index, value->GetInstance(), value->GetIndicator());
  // The element's value object, if one was handed out, reads the copy.
  SetChildAt(index, nullptr);
  MarkNotNull();
}

// Does not grow the collection: for a null or missing element the new reference is simply left
// without a target. Only a reference that is set gets pinned.
TOraRef* TOraArray::GetItemAsRef(int32_t index) {
  if (ElementAttr().DataType != dtReference) ObjCannotConvert("Reference");
  if (auto* existing = dynamic_cast<TOraRef*>(GetChildAt(index))) return existing;
  const TObjLocation where = Element(index);
  auto ref = TOraRef::Create(static_cast<TOraType*>(ElementAttr().ObjectType()));
  ref->SetOCISvcCtx(FSvcCtx);
  if (where.Value && where.IndValue == 0) {
    ref->SetOCIRef(CollSlotPointer(where.Value), false);
    if (!ref->RefIsNull()) ref->Pin();
  }
  TOraRef* result = ref.Get();
  // Detach passes the reference count to the child list, so the caller gets a borrowed pointer.
  SetChildAt(index, ref.Detach());
  return result;
}

// An inner collection is attached to the element's own instance, so changes made through the
// result land in this collection. The element is created first if the index lies past the end.
TOraArray* TOraArray::GetItemAsArray(int32_t index) {
  const uint16_t t = ElementAttr().DataType;
  if (t != dtArray && t != dtTable) ObjCannotConvert("Array");
  if (auto* existing = dynamic_cast<TOraArray*>(GetChildAt(index))) return existing;
  CheckIndex(index);
  MarkNotNull();
  const TObjLocation where = Element(index);
  TSharedRef<TOraObject> child =
      CreateOraObjectValue(FSvcCtx, t, static_cast<TOraType*>(ElementAttr().ObjectType()));
  child->AttachInstance(ElementInstance(where.Value), where.Indicator);
  auto* result = static_cast<TOraArray*>(child.Get());
  SetChildAt(index, child.Detach());
  return result;
}

// Copies a whole collection into this instance. A source that is not a collection is left to the
// base class.
void TOraArray::AssignObject(TOraObject* source) {
  auto* array = dynamic_cast<TOraArray*>(source);
  if (!array) {
    TOraObject::AssignObject(source);
    return;
  }
  CheckAllocated(true);
  array->CheckAllocated(true);
  // Existing value objects refer to elements that the copy is about to replace.
  FreeChildren();
  Check(Api().OCICollAssign(EnvHandle(), ErrorHandle(), array->GetInstance(), FInstance));
  // The null state lives beside the instance, so it is carried over separately from the elements.
  if (FIndicator && array->GetIndicator()) *FIndicator = *array->GetIndicator();
}

}  // namespace kx
