// Object, REF, collection and opaque values of direct mode.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// Builds, copies and frees the in-memory values of Oracle object types, and runs PL/SQL blocks
// that bind them. A value comes from CreateValue, whose Init call lays out indicators and storage
// and, through CreateAttrValue, makes nested values in turn. Nested values, texts and descriptors
// are reached through handles kept in byte slots; FreeSlot decides by type code which of them the
// holder deletes, and CopyAttrValue copies one slot into another. Collections reuse the same slot
// routines for each element. A REF fetches its object on first request, and an ANYDATA value
// builds its contents from stored image bytes on first request.
constexpr int32_t kValueMissingIndicator = 17003;
constexpr const char* SDerefQuery = "SELECT DEREF(:1) FROM SYS.DUAL";
// Oracle's error for a REF whose object is gone.
constexpr int32_t kNetObjectGone = 21700;
constexpr int32_t kValueNestingCode = 3115;
constexpr int32_t kValueNotComparableCode = 1870;
constexpr const char* SValueNotComparable = "ORA-01870: the intervals or datetimes are not mutually comparable\n";
// Values made inside one another deeper than this are refused: a type
// description could name itself as a by-value attribute.
constexpr int32_t kValueMaxNesting = 64;
// A VARRAY's element array starts at this many records and doubles.
constexpr int32_t kVarrayFirstCapacity = 8;

// Counts the MakeNamedValue calls under way on this thread. The recursion runs through
// CreateValue, Init and CreateAttrValue back into MakeNamedValue, so no single function could
// carry the depth as a local.
thread_local int32_t GValueNesting = 0;

bool IsTextTypeCode(uint16_t code) {
  return code == kNetTcVarchar || code == kNetTcVarchar2 || code == kNetTcChar || code == kNetTcNChar ||
         code == kNetTcNVarchar2;
}

// The range test relies on the codes 112 to 115 being contiguous; NCLOB, 288, lies outside them
// and is tested by itself.
bool IsLobTypeCode(uint16_t code) { return (code >= kNetTcClob && code <= kNetTcCfile) || code == kNetTcNClob; }

bool IsTimestampTypeCode(uint16_t code) {
  return code == kNetTcTimestamp || code == kNetTcTimestampTZ || code == kNetTcTimestampLTZ;
}

// Picks the class by the element's data type, not by the type's own kind. The result is not
// initialised yet: CreateValue calls Init on it. Null comes back when there is no element or its
// data type is neither of the two.
std::unique_ptr<TNetObjectValue> MakeCollectionValue(TNetHandle* parent, const TNetTypeDescriptor& type,
                                                     uint16_t duration) {
  if (!type.Element()) return nullptr;
  if (type.Element()->DataType == kNetTcVarray) return std::make_unique<TNetVarrayValue>(parent, &type, duration);
  if (type.Element()->DataType == kNetTcNestedTable)
    return std::make_unique<TNetNestedTableValue>(parent, &type, duration);
  return nullptr;
}

// The value a named type's attribute or element holds, ready (indicators
// reset); null for a type without values.
std::unique_ptr<TNetObjectValue> MakeNamedValue(TNetHandle* parent, const TNetAttributeDescriptor& attr) {
  const TNetTypeDescriptor* named = attr.NamedType();
  if (!named) return nullptr;
  // Tested before the count goes up, so a refusal leaves the counter as it was. With a limit of
  // 64, the call that finds 64 others still running raises.
  if (GValueNesting >= kValueMaxNesting) RaiseDBError(kValueNestingCode, "Unsupported data type");
  ++GValueNesting;
  // Takes the count down on every way out, exceptions from nested creation included; otherwise one
  // failed value would lower the limit for the rest of the thread's life.
  struct TGuard {
    ~TGuard() { --GValueNesting; }
  } guard;
  std::unique_ptr<TNetObjectValue> value;
  // For a REF the named type is the type pointed at, so CreateValue would build the object itself
  // instead of a reference to it. Going round CreateValue means Init has to be called here.
  if (attr.TypeCode == kNetTcRef) {
    value = std::make_unique<TNetRefValue>(parent, named, kNetDurationSession);
    value->Init();
  } else {
    value = named->CreateValue(parent, kNetDurationSession);
  }
  return value;
}

}  // namespace

// ---- TNetObjectValue

TNetObjectValue::TNetObjectValue(TNetHandle* parent, const TNetTypeDescriptor* type, uint16_t duration)
    : TNetDescriptor(parent), FType(type), FDuration(duration), FIndicators(1, -1) {
  // Points into this value's own vector until SetOwnIndicatorPtr moves it. Only one indicator
  // exists at this stage; the final class sizes the array in Init, since a virtual call from a
  // constructor would not reach it.
  FOwnIndicator = FIndicators.data();
}

// Runs after the derived destructors, whose ReleaseValues takes each locator it frees off the
// list. What is left here was adopted but is no longer in a slot, so nothing is deleted twice.
TNetObjectValue::~TNetObjectValue() {
  for (TNetHandle* locator : FAdoptedLocators) delete locator;
}

int16_t* TNetObjectValue::GetAttrIndicator(int32_t) { return nullptr; }

uint8_t* TNetObjectValue::GetAttrValue(int32_t) { return nullptr; }

// Sets everything to null (-1) and keeps at least one entry for the value itself. The assignment
// can move the vector's buffer, so the own-indicator pointer is taken again; a pointer set earlier
// with SetOwnIndicatorPtr is dropped by this.
void TNetObjectValue::ResetIndicatorArray(size_t count) {
  FIndicators.assign(std::max<size_t>(count, 1), -1);
  FOwnIndicator = FIndicators.data();
}

void TNetObjectValue::ResetIndicators() { ResetIndicatorArray(FIndicators.size()); }

int16_t TNetObjectValue::GetAttrIndicatorValue(int32_t index) {
  const int16_t* indicator = GetAttrIndicator(index);
  if (!indicator) RaiseNetError(kValueMissingIndicator);
  return *indicator;
}

void TNetObjectValue::SetAttrIndicatorValue(int32_t index, int16_t value) {
  int16_t* indicator = GetAttrIndicator(index);
  if (!indicator) RaiseNetError(kValueMissingIndicator);
  *indicator = value;
}

// Copies the pointer out with memcpy because a slot lies at any byte offset in the storage and
// need not be aligned for a pointer. A null slot gives a null handle, which lets callers pass the
// result of GetAttrValue straight in.
TNetHandle* TNetObjectValue::SlotHandle(const uint8_t* slot) {
  void* handle = nullptr;
  if (slot) std::memcpy(&handle, slot, sizeof handle);
  return TNetHandle::FromHandle(handle);
}

void TNetObjectValue::SetSlotHandle(uint8_t* slot, TNetHandle* handle) {
  void* value = handle ? handle->AsHandle() : nullptr;
  std::memcpy(slot, &value, sizeof value);
}

void TNetObjectValue::AdoptLocator(TNetHandle* locator) { FAdoptedLocators.push_back(locator); }

// Only named types, timestamps and intervals get a value here. Text, RAW and LOB slots stay null
// until something is stored in them, and CopyAttrValue relies on this split: it makes a missing
// text target but expects the others to exist.
void TNetObjectValue::CreateAttrValue(const TNetAttributeDescriptor& attr, int32_t index) {
  uint8_t* slot = GetAttrValue(index);
  // Attributes without storage, such as embedded objects, and slots too small for a handle are
  // left alone.
  if (!slot || attr.StorageSize < kNetHandleSlotSize) return;
  std::unique_ptr<TNetHandle> made;
  if (attr.NamedType()) {
    const TNetTypeDescriptor* named = attr.NamedType();
    // Type code 108 with data type 110 marks an object held through a handle; an embedded object
    // has its attributes in the flattened list instead and needs no value of its own.
    const bool byValue = attr.TypeCode == kNetTcObject && attr.DataType == kNetTcRef;
    if (byValue || attr.TypeCode == kNetTcRef || named->Kind == kNetKindOpaque ||
        named->Kind == kNetKindCollection) {
      std::unique_ptr<TNetObjectValue> value = MakeNamedValue(Owner(), attr);
      // Redirects the nested value's null state into the holder's indicator array, so that both
      // see one indicator. The pointer is good only while that array keeps its buffer, which is
      // why an instance frees its nested values before it resizes the array.
      if (value) value->SetOwnIndicatorPtr(GetAttrIndicator(index) ? GetAttrIndicator(index) : value->OwnIndicatorPtr());
      made = std::move(value);
    }
  } else if (IsTimestampTypeCode(attr.TypeCode)) {
    const int32_t kind = attr.TypeCode == kNetTcTimestamp ? 68 : attr.TypeCode == kNetTcTimestampTZ ? 69 : 70;
    made = std::make_unique<TNetTimestampDescriptor>(Owner(), kind);
  } else if (attr.TypeCode == kNetTcIntervalYM || attr.TypeCode == kNetTcIntervalDS) {
    made = std::make_unique<TNetIntervalDescriptor>(Owner(), attr.TypeCode == kNetTcIntervalYM ? 62 : 63);
  }
  // Ownership passes from the smart pointer to the raw slot; from here on FreeSlot is what deletes
  // the value.
  if (made) SetSlotHandle(slot, made.release());
}

// Deletes the handle in a slot when its kind belongs to the holder, then clears the slot in either
// case, so a second call finds nothing to free. Kinds not listed here are not deleted.
void TNetObjectValue::FreeSlot(const TNetAttributeDescriptor& attr, uint8_t* slot, bool elementOfCollection) {
  if (!slot || attr.StorageSize < kNetHandleSlotSize) return;
  TNetHandle* handle = SlotHandle(slot);
  if (!handle) return;
  const uint16_t code = attr.TypeCode;
  bool free = false;
  if (IsTextTypeCode(code) || code == kNetTcRaw || code == kNetTcOpaque || code == kNetTcRef ||
      code == kNetTcCollection || code == kNetTcVarray || code == kNetTcNestedTable || IsTimestampTypeCode(code) ||
      code == kNetTcIntervalYM || code == kNetTcIntervalDS) {
    free = true;
  } else if (code == kNetTcObject) {
    // An object is deleted when it is held by value (data type 110) or is a collection's element,
    // since elements are always separate value objects.
    free = attr.DataType == kNetTcRef || elementOfCollection;
  } else if (IsLobTypeCode(code)) {
    // Only a locator the image reader made here; one the caller put in
    // stays the caller's.
    const auto found = std::find(FAdoptedLocators.begin(), FAdoptedLocators.end(), handle);
    // Taking the locator off the list keeps the destructor from deleting it a second time.
    if (found != FAdoptedLocators.end()) {
      FAdoptedLocators.erase(found);
      free = true;
    }
  }
  if (free) delete handle;
  SetSlotHandle(slot, nullptr);
}

// The dynamic cast tells FreeSlot whether the slot is a collection's element, which decides if a
// plain object in it is deleted.
void TNetObjectValue::FreeAttrValue(const TNetAttributeDescriptor& attr, int32_t index) {
  FreeSlot(attr, GetAttrValue(index), dynamic_cast<TNetCollectionValue*>(this) != nullptr);
}

// Copies one attribute according to how its kind is stored: nested values through their Assign,
// texts and descriptors by content, LOBs by handle, the rest as bytes. A missing source indicator
// counts as null.
void TNetObjectValue::CopyAttrValue(const TNetAttributeDescriptor& attr, uint8_t* sourceValue,
                                    const int16_t* sourceIndicator, uint8_t* targetValue, int16_t* targetIndicator) {
  const TNetTypeDescriptor* named = attr.NamedType();
  auto copyIndicator = [&] {
    if (targetIndicator) *targetIndicator = sourceIndicator ? *sourceIndicator : -1;
  };
  // An embedded object has no slot, only its null state: its attributes
  // follow it and are copied on their own.
  if (attr.IsEmbeddedObject() ||
      (named && (named->Kind == kNetKindOpaque || named->Kind == kNetKindObject || named->Kind == kNetKindCollection))) {
    // Needed besides Assign, because the Assign methods copy contents and leave the value's own
    // indicator alone. A REF to an object type comes this way too, as its named type has the
    // object kind, and ends in TNetRefValue::Assign.
    copyIndicator();
    auto* source = dynamic_cast<TNetObjectValue*>(SlotHandle(sourceValue));
    auto* target = dynamic_cast<TNetObjectValue*>(SlotHandle(targetValue));
    // Both values must exist already; the target's was made by CreateAttrValue. When either is
    // missing only the indicator has been copied.
    if (source && target) target->Assign(*source);
    return;
  }
  // Without a slot on both sides nothing changes, the target's indicator included.
  if (!sourceValue || !targetValue) return;
  copyIndicator();
  const uint16_t code = attr.TypeCode;
  if (IsTextTypeCode(code) || code == kNetTcRaw) {
    auto* source = dynamic_cast<TNetStringValue*>(SlotHandle(sourceValue));
    auto* target = dynamic_cast<TNetStringValue*>(SlotHandle(targetValue));
    // A source that holds no text empties the target as well, so no older text stays behind in it.
    if (!source) {
      delete target;
      SetSlotHandle(targetValue, nullptr);
      return;
    }
    // The first text put into this slot: CreateAttrValue left it null. The new string goes into
    // the slot before the assignment, so it has an owner if the copy raises.
    if (!target) {
      target = new TNetStringValue(Environment() ? static_cast<TNetHandle*>(Environment()) : this);
      SetSlotHandle(targetValue, target);
    }
    target->Assign(*source);
  } else if (IsLobTypeCode(code)) {
    // The old locator is deleted only if this value adopted it. The new handle is shared, not
    // duplicated, and not adopted here, so it remains with whoever owned it before.
    FreeSlot(attr, targetValue, false);
    SetSlotHandle(targetValue, SlotHandle(sourceValue));
  } else if (IsTimestampTypeCode(code)) {
    auto* source = dynamic_cast<TNetTimestampDescriptor*>(SlotHandle(sourceValue));
    auto* target = dynamic_cast<TNetTimestampDescriptor*>(SlotHandle(targetValue));
    if (!source || !target) return;
    // Timestamps with and without time zone are different descriptor types; a mismatch raises
    // instead of converting.
    if (source->Value.DescriptorType() != target->Value.DescriptorType())
      RaiseDBError(kValueNotComparableCode, SValueNotComparable);
    target->Value.Assign(source->Value);
  } else if (code == kNetTcIntervalYM || code == kNetTcIntervalDS) {
    auto* source = dynamic_cast<TNetIntervalDescriptor*>(SlotHandle(sourceValue));
    auto* target = dynamic_cast<TNetIntervalDescriptor*>(SlotHandle(targetValue));
    if (!source || !target || !source->Value || !target->Value) return;
    // Year-to-month and day-to-second intervals cannot be turned into one another, so mixing them
    // raises.
    if (source->Value->IsYearMonth() != target->Value->IsYearMonth())
      RaiseDBError(kValueNotComparableCode, SValueNotComparable);
    target->Value->Assign(*source->Value);
  } else if (attr.StorageSize > 0) {
    // Inline values are copied over their full slot width, for example 22 bytes for a NUMBER
    // whatever its actual length.
    std::memmove(targetValue, sourceValue, static_cast<size_t>(attr.StorageSize));
  }
}

// ---- TNetObjectInstance

TNetObjectInstance::~TNetObjectInstance() { ReleaseValues(); }

// Entry 0 of the array is the object's own, so attribute i sits at i + 1. With three attributes
// the array has four entries: index 2 gives entry 3, index 3 gives null, and -1 gives null rather
// than the object's own indicator.
int16_t* TNetObjectInstance::GetAttrIndicator(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) + 1 >= FIndicators.size()) return nullptr;
  return &FIndicators[static_cast<size_t>(index) + 1];
}

// Null for an attribute without storage and for one whose slot would reach past the instance's
// bytes, so callers test the result instead of the layout.
uint8_t* TNetObjectInstance::GetAttrValue(int32_t index) {
  const auto& all = FType->AllAttributes();
  if (index < 0 || static_cast<size_t>(index) >= all.size()) return nullptr;
  const TNetAttributeDescriptor& attr = *all[static_cast<size_t>(index)];
  if (attr.StorageSize <= 0 || attr.StorageOffset < 0 ||
      static_cast<size_t>(attr.StorageOffset) + static_cast<size_t>(attr.StorageSize) > Storage.size())
    return nullptr;
  return Storage.data() + attr.StorageOffset;
}

// The order matters: old values are freed while the old storage still holds their handles, then
// the indicator array gets its final size, and only then are nested values made, because they keep
// pointers into that array. Zeroed storage makes every handle slot start out null.
void TNetObjectInstance::ResetIndicators() {
  ReleaseValues();
  const auto& all = FType->AllAttributes();
  ResetIndicatorArray(1 + all.size());
  Storage.assign(static_cast<size_t>(std::max(FType->InstanceSize, 0)), 0);
  for (size_t i = 0; i < all.size(); ++i) CreateAttrValue(*all[i], static_cast<int32_t>(i));
}

// Empty storage means nothing was laid out yet. Otherwise FType must still be the type the storage
// was laid out for, since the slots are found through its offsets. Storage keeps its size and
// FreeSlot clears the handles.
void TNetObjectInstance::ReleaseValues() {
  if (Storage.empty()) return;
  const auto& all = FType->AllAttributes();
  for (size_t i = 0; i < all.size(); ++i) FreeSlot(*all[i], GetAttrValue(static_cast<int32_t>(i)), false);
}

void TNetObjectInstance::Retype(const TNetTypeDescriptor* type) {
  if (!type || type == FType) return;
  // Has to come before FType changes, as the handles can only be found with the old type's
  // offsets.
  ReleaseValues();
  // With the storage empty, the ReleaseValues call inside ResetIndicators returns at once instead
  // of reading the old bytes by the new type's layout.
  Storage.clear();
  FType = type;
  ResetIndicators();
}

// Demands the very same descriptor, not merely a related type, so both sides have the same
// attribute list and offsets. The object's own null indicator is not copied; the caller sets it.
void TNetObjectInstance::Assign(TNetObjectValue& source) {
  auto* other = dynamic_cast<TNetObjectInstance*>(&source);
  if (!other || other->Type() != FType) throw EInvalidCast("Invalid class typecast");
  if (other == this) return;
  const auto& all = FType->AllAttributes();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    CopyAttrValue(*all[i], other->GetAttrValue(index), other->GetAttrIndicator(index), GetAttrValue(index),
                  GetAttrIndicator(index));
  }
}

// ---- TNetRefValue

TNetRefValue::~TNetRefValue() { ReleaseValues(); }

// Resets the null state only: the REF bytes and an object already fetched stay.
void TNetRefValue::ResetIndicators() { ResetIndicatorArray(1); }

// Sets the type before the bytes. A null type leaves an empty, null REF.
void TNetRefValue::SetTypeRef(const TNetTypeDescriptor* type) {
  FType = type;
  SetRefBytes(type ? type->Oid : TBytes());
  SetOwnIndicator(type ? 0 : -1);
}

void TNetRefValue::ReleaseValues() { Referenced.reset(); }

// Takes over the bytes alone. The type and null state stay as they were, and the source's fetched
// object is not shared: the target runs its own query when it is dereferenced.
void TNetRefValue::Assign(TNetObjectValue& source) {
  auto* other = dynamic_cast<TNetRefValue*>(&source);
  if (!other) throw EInvalidCast("Invalid class typecast");
  SetRefBytes(other->RefBytes);
}

void TNetRefValue::SetRefBytes(TBytes bytes) {
  // Compared before the move overwrites the old bytes. Equal bytes keep the fetched object, so
  // assigning the same REF again costs no new query.
  if (bytes != RefBytes) Referenced.reset();
  RefBytes = std::move(bytes);
}

// Binds this REF to the query, executes, defines the output as an object of FType and fetches one
// row. The result is kept in Referenced and remains owned by the REF, so the returned pointer is
// good until the bytes change or the values are released.
TNetObjectInstance* TNetRefValue::Deref(TNetServiceContext& context, TNetErrorHandle* errorHandle) {
  if (Referenced) return Referenced.get();
  const bool utf16 = context.Utf16();
  void* error = errorHandle ? errorHandle->AsHandle() : nullptr;
  TNetStatement statement(context.Environment());
  statement.ServiceContext = &context;
  statement.SqlText = SDerefQuery;
  RaiseErrorHandleError(statement.Prepare(errorHandle), utf16, error);
  // :1 is this REF, null when it has no bytes.
  int16_t refIndicator = RefBytes.empty() ? -1 : 0;
  // The statement is given the addresses of these locals, so binding, execution and fetch must all
  // happen within this call.
  void* self = AsHandle();
  void* refIndicatorAddress = &refIndicator;
  TNetBind* bind = nullptr;
  RaiseErrorHandleError(statement.BindByPos(errorHandle, &bind, 1, nullptr, 0, kNetTcRef, &refIndicator, nullptr, 0,
                                            nullptr),
                        utf16, error);
  RaiseErrorHandleError(statement.BindObject(bind, const_cast<TNetTypeDescriptor*>(FType), &self, &refIndicatorAddress),
                        utf16, error);
  RaiseErrorHandleError(statement.Execute(errorHandle, 0, 0, 0), utf16, error);
  void* fetched = nullptr;
  TNetDefine* define = nullptr;
  RaiseErrorHandleError(statement.DefineByPos(&define, 1, nullptr, 0, kNetTcObject, nullptr, nullptr), utf16, error);
  RaiseErrorHandleError(statement.DefineObject(define, const_cast<TNetTypeDescriptor*>(FType), &fetched, nullptr),
                        utf16, error);
  // The status is held back until the fetched pointer has an owner; raising at once would leak a
  // value the fetch had already made.
  const int32_t status = statement.Fetch(errorHandle, 1);
  // The fetched value is this REF's from here on, whatever happens next.
  std::unique_ptr<TNetHandle> owned(TNetHandle::FromHandle(fetched));
  RaiseErrorHandleError(status, utf16, error);
  // DEREF of a REF whose object is gone is NULL.
  auto* fetchedValue = dynamic_cast<TNetObjectValue*>(owned.get());
  // A null REF ends here as well, because DEREF of NULL is NULL too.
  if (!fetchedValue || fetchedValue->GetOwnIndicator() == -1)
    RaiseDBError(kNetObjectGone, "ORA-21700: object does not exist or is marked for delete");
  auto* object = dynamic_cast<TNetObjectInstance*>(owned.get());
  if (!object) throw EInvalidCast("Invalid class typecast");
  // Ownership moves only after the class check, so a value of the wrong class is still deleted by
  // the smart pointer.
  owned.release();
  Referenced.reset(object);
  return object;
}

// ---- TNetCollectionValue

void TNetCollectionValue::ResetIndicators() {
  ReleaseValues();
  // The collection keeps one indicator, its own; the elements' null states live with the elements.
  ResetIndicatorArray(1);
}

// Zeroed bytes stand for a null handle in slots that hold one. A negative storage size gives an
// empty buffer, which GetAttrValue reports as null.
TNetCollectionValue::TElement TNetCollectionValue::NewElement() const {
  TElement element;
  element.Storage.assign(static_cast<size_t>(std::max(ElementDescriptor().StorageSize, 0)), 0);
  return element;
}

// The address returned changes once a named element has its value object, so fetch it after
// CreateAttrValue, not before.
int16_t* TNetCollectionValue::ElementIndicator(TElement& element) {
  if (ElementDescriptor().NamedType() && element.Storage.size() >= sizeof(void*)) {
    if (auto* value = dynamic_cast<TNetObjectValue*>(SlotHandle(element.Storage.data())))
      return value->OwnIndicatorPtr();
  }
  return &element.Indicator;
}

// The flag tells FreeSlot that this is an element, so that objects are deleted too. The record is
// left empty and null, ready for reuse.
void TNetCollectionValue::FreeElement(TElement& element, int32_t) {
  if (!element.Storage.empty()) FreeSlot(ElementDescriptor(), element.Storage.data(), true);
  element.Storage.clear();
  element.Indicator = -1;
}

// Differs from the base version in not redirecting the new value's indicator. It stays inside the
// value object, where it does not move when a VARRAY resizes its record array.
void TNetCollectionValue::CreateAttrValue(const TNetAttributeDescriptor& attr, int32_t index) {
  if (!attr.NamedType()) {
    TNetObjectValue::CreateAttrValue(attr, index);
    return;
  }
  // Element values keep their own indicators.
  uint8_t* slot = GetAttrValue(index);
  if (!slot || attr.StorageSize < kNetHandleSlotSize) return;
  std::unique_ptr<TNetObjectValue> value = MakeNamedValue(Owner(), attr);
  if (value) SetSlotHandle(slot, value.release());
}

// For named elements both indicator arguments are ignored and the null state is read from the
// value objects. If either object is missing, nothing is copied.
void TNetCollectionValue::CopyAttrValue(const TNetAttributeDescriptor& attr, uint8_t* sourceValue,
                                        const int16_t* sourceIndicator, uint8_t* targetValue,
                                        int16_t* targetIndicator) {
  if (!attr.NamedType()) {
    TNetObjectValue::CopyAttrValue(attr, sourceValue, sourceIndicator, targetValue, targetIndicator);
    return;
  }
  auto* source = dynamic_cast<TNetObjectValue*>(SlotHandle(sourceValue));
  auto* target = dynamic_cast<TNetObjectValue*>(SlotHandle(targetValue));
  if (!source || !target) return;
  target->Assign(*source);
  // The element's null state goes with it: an appended copy of a present
  // object is present.
  target->SetOwnIndicator(source->GetOwnIndicator());
}

void TNetCollectionValue::Assign(TNetObjectValue& source) {
  auto* other = dynamic_cast<TNetCollectionValue*>(&source);
  // Type and class must both match, so a VARRAY is never assigned to a nested table.
  if (!other || other->Type() != FType || other->ClassType() != ClassType())
    throw EInvalidCast("Invalid class typecast");
  // Must precede the release below, which would otherwise empty the source along with the target.
  if (other == this) return;
  ReleaseValues();
  const int32_t count = other->GetCount();
  Reserve(count);
  const TNetAttributeDescriptor& element = ElementDescriptor();
  for (int32_t i = 0; i < count; ++i) {
    // Append makes the target's element first, so the copy finds a value object to assign into. A
    // full collection ends the copy early.
    if (!Append()) break;
    CopyAttrValue(element, other->GetAttrValue(i), other->GetAttrIndicator(i), GetAttrValue(i), GetAttrIndicator(i));
  }
}

// ---- TNetVarrayValue

TNetVarrayValue::~TNetVarrayValue() { ReleaseValues(); }

// Index FCount itself is let through, because Append creates the new element's value before it
// raises the count. With 3 elements and capacity 8, index 3 answers and index 4 gives null; a
// caller that wants existing elements only must compare with GetCount.
int16_t* TNetVarrayValue::GetAttrIndicator(int32_t index) {
  if (index < 0 || index > FCount || static_cast<size_t>(index) >= FElements.size()) return nullptr;
  return ElementIndicator(FElements[static_cast<size_t>(index)]);
}

uint8_t* TNetVarrayValue::GetAttrValue(int32_t index) {
  if (index < 0 || index > FCount || static_cast<size_t>(index) >= FElements.size()) return nullptr;
  TBytes& storage = FElements[static_cast<size_t>(index)].Storage;
  return storage.empty() ? nullptr : storage.data();
}

// Frees the elements from the last to the first and keeps the record array, so the capacity
// survives for refilling.
void TNetVarrayValue::ReleaseValues() {
  for (int32_t k = std::min<int32_t>(FCount, static_cast<int32_t>(FElements.size())) - 1; k >= 0; --k)
    FreeElement(FElements[static_cast<size_t>(k)], k);
  FCount = 0;
}

// Clamps the request between the current count and the type's limit. With a limit of 10 and 8
// elements, 16 becomes 10 and 3 becomes 8. It can shrink spare capacity but never drops an
// element; resizing can move the records, so pointers to their indicators go stale.
void TNetVarrayValue::Reserve(int32_t count) {
  count = std::max(count, FCount);
  count = std::min(count, std::max(ElementDescriptor().ElementMaxCount, FCount));
  if (static_cast<size_t>(count) != FElements.size()) FElements.resize(static_cast<size_t>(count));
}

// Capacity doubles from 8 up to the limit: for a limit of 20 it goes 8, 16, 20, and the 21st
// element is refused with false.
bool TNetVarrayValue::Append() {
  if (FCount >= ElementDescriptor().ElementMaxCount) return false;
  if (static_cast<size_t>(FCount) >= FElements.size())
    Reserve(FElements.empty() ? kVarrayFirstCapacity : static_cast<int32_t>(std::min<size_t>(FElements.size() * 2, INT32_MAX)));
  if (static_cast<size_t>(FCount) >= FElements.size()) return false;
  FElements[static_cast<size_t>(FCount)] = NewElement();
  // Runs before the count goes up. If making the value raises, the collection still has its old
  // count and the next call starts the same record afresh.
  CreateAttrValue(ElementDescriptor(), FCount);
  ++FCount;
  return true;
}

// A negative count removes nothing and one above the size removes all. Trimming 2 of 5 frees
// elements 4 and 3 and leaves 3; the capacity stays.
void TNetVarrayValue::Trim(int32_t count) {
  const int32_t newCount = std::max(FCount - std::max(count, 0), 0);
  for (int32_t k = FCount - 1; k >= newCount; --k) FreeElement(FElements[static_cast<size_t>(k)], k);
  FCount = newCount;
}

// ---- TNetNestedTableValue

TNetNestedTableValue::~TNetNestedTableValue() { ReleaseValues(); }

int16_t* TNetNestedTableValue::GetAttrIndicator(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FElements.size()) return nullptr;
  return ElementIndicator(*FElements[static_cast<size_t>(index)]);
}

uint8_t* TNetNestedTableValue::GetAttrValue(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FElements.size()) return nullptr;
  TBytes& storage = FElements[static_cast<size_t>(index)]->Storage;
  return storage.empty() ? nullptr : storage.data();
}

// Deletes from the end, so that no remaining element has to move down.
void TNetNestedTableValue::ReleaseValues() {
  while (!FElements.empty()) Delete(static_cast<int32_t>(FElements.size()) - 1);
}

// The record goes in first because CreateAttrValue finds its slot by index. No limit applies here,
// so the result is always true.
bool TNetNestedTableValue::Append() {
  FElements.push_back(std::make_unique<TElement>(NewElement()));
  CreateAttrValue(ElementDescriptor(), static_cast<int32_t>(FElements.size()) - 1);
  return true;
}

// Stops when the table is empty, so a count above the size just clears it; zero or a negative
// count does nothing.
void TNetNestedTableValue::Trim(int32_t count) {
  for (int32_t k = 0; k < count && !FElements.empty(); ++k) Delete(static_cast<int32_t>(FElements.size()) - 1);
}

void TNetNestedTableValue::Delete(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FElements.size()) return;
  // The value behind the slot must be freed first: the record's own destructor releases only its
  // bytes, not the object a handle in them points to.
  FreeElement(*FElements[static_cast<size_t>(index)], index);
  FElements.erase(FElements.begin() + index);
}

// ---- opaque values

void TNetOpaqueValue::ResetIndicators() {
  ReleaseValues();
  ResetIndicatorArray(1);
}

// Copies the image bytes only; neither the type nor the null state is compared or changed.
void TNetOpaqueValue::Assign(TNetObjectValue& source) {
  auto* other = dynamic_cast<TNetOpaqueValue*>(&source);
  if (!other) throw EInvalidCast("Invalid class typecast");
  Stored = other->Stored;
}

TNetAnyDataValue::~TNetAnyDataValue() { ReleaseValues(); }

// The contents go before their descriptor, because FreeSlot needs the type code in Contained to
// know what the slot holds.
void TNetAnyDataValue::ReleaseValues() {
  ReleaseContained();
  Contained.reset();
  Stored.clear();
}

// Drops the built value but keeps the kind and the stored bytes, so GetValue can build it again.
// Contents are either a value object or a slot, never both; clearing the indicator pointer matters
// because it points into the value object just deleted.
void TNetAnyDataValue::ReleaseContained() {
  if (FContainedValue) {
    FContainedValue.reset();
  } else if (Contained && FContainedSlot.size() >= static_cast<size_t>(kNetHandleSlotSize)) {
    FreeSlot(*Contained, FContainedSlot.data(), false);
  }
  FContainedSlot.clear();
  FHasContainedValue = false;
  FContainedIndicator = nullptr;
}

// REF is not among these codes: GetValue and SetValue handle it before they ask, since its stored
// bytes are the reference itself and not a pickled image.
bool IsContainedValueKind(uint16_t typeCode) {
  return typeCode == kNetTcOpaque || typeCode == kNetTcObject || typeCode == kNetTcCollection;
}

bool IsContainedScalarKind(uint16_t typeCode) {
  switch (typeCode) {
    case kNetTcNumber:
    case kNetTcFloat:
    case kNetTcDecimal:
    case kNetTcDate:
    case 22:
    case kNetTcBinaryFloat:
    case kNetTcBinaryDouble: return true;
    default: return false;
  }
}

namespace {

// Kinds of fixed size ignore the length passed in; for the others it is taken as given.
uint32_t ContainedDataSize(uint16_t typeCode, uint32_t length) {
  switch (typeCode) {
    case kNetTcNumber:
    case kNetTcDecimal: return kNetNumberSlotSize;
    case kNetTcInteger:
    case kNetTcBinaryFloat: return 4;
    case kNetTcFloat:
    case kNetTcDate:
    case kNetTcBinaryDouble: return 8;
    default: return length;
  }
}

// The slot a contained scalar or handle needs.
int32_t ContainedSlotSize(uint16_t typeCode, uint32_t dataSize) {
  int32_t form = kNetHandleSlotSize;
  switch (typeCode) {
    case kNetTcNumber:
    case kNetTcFloat:
    case kNetTcDecimal:
    case 22: form = kNetNumberSlotSize; break;
    case kNetTcDate: form = kNetDateSlotSize; break;
    case kNetTcBinaryFloat: form = 4; break;
    case kNetTcBinaryDouble: form = 8; break;
    default: break;
  }
  if (!IsContainedScalarKind(typeCode)) return form;
  // The data size may widen the slot, up to 64 bytes, but never narrow it below its form: a DATE
  // has form 7 and data size 8, so it gets 8 bytes, while a NUMBER gets 22 from both.
  return static_cast<int32_t>(std::max<uint32_t>(static_cast<uint32_t>(form), std::min<uint32_t>(dataSize, 64)));
}

}  // namespace

// Gives the descriptor a size and offset so that the general slot routines can work on the single
// slot. The old slot must have been released before, since zeroing it would lose a handle still in
// it.
void TNetAnyDataValue::PrepareContainedSlot() {
  const int32_t size = ContainedSlotSize(Contained->TypeCode, Contained->DataSize);
  Contained->StorageSize = size;
  Contained->StorageOffset = 0;
  FContainedSlot.assign(static_cast<size_t>(size), 0);
}

// Loads the type only when it is not known yet and the OID has its full 16 bytes, then remembers
// it. The descriptor belongs to the context's cache.
TNetTypeDescriptor* TNetAnyDataValue::GetValueType(TNetServiceContext& context) {
  if (!Contained) return nullptr;
  if (!Contained->TypeDescriptor && Contained->TypeOid.size() == 16)
    Contained->TypeDescriptor = context.LoadTypeByOid(Contained->TypeOid);
  return Contained->TypeDescriptor;
}

// The result belongs to this ANYDATA value and lasts until its contents are set or released. Null
// means there are neither stored bytes nor a built value.
void* TNetAnyDataValue::GetValue(TNetServiceContext& context) {
  if (!Contained || (Stored.empty() && !FHasContainedValue)) return nullptr;
  const uint16_t code = Contained->TypeCode;
  if (!FHasContainedValue) {
    FContainedIndicator = nullptr;
    if (code == kNetTcRef) {
      // A REF's image is its bytes; the value refers to the contents' type.
      auto ref = std::make_unique<TNetRefValue>(
          Environment() ? static_cast<TNetHandle*>(Environment()) : this, GetValueType(context), kNetDurationSession);
      // Init leaves the REF null, so the indicator is set to 0 afterwards: stored bytes mean there
      // is a value.
      ref->Init();
      ref->SetRefBytes(Stored);
      ref->SetOwnIndicator(0);
      FContainedIndicator = ref->OwnIndicatorPtr();
      FContainedValue = std::move(ref);
    } else if (IsContainedValueKind(code)) {
      TNetTypeDescriptor* type = GetValueType(context);
      std::unique_ptr<TNetObjectValue> value =
          type ? type->CreateValue(Environment() ? static_cast<TNetHandle*>(Environment()) : this, kNetDurationSession)
               : nullptr;
      if (!value) RaiseDBError(3115, "Unsupported data type");
      // The value is still held by the local pointer here, so an image that cannot be read frees
      // it and leaves nothing half built in FContainedValue.
      type->Unpickle(Stored, *value);
      value->SetOwnIndicator(0);
      FContainedIndicator = value->OwnIndicatorPtr();
      FContainedValue = std::move(value);
    } else {
      PrepareContainedSlot();
      ReadImageScalar(*FType, *this, *Contained, FContainedSlot.data(), Stored);
    }
    // Set last, so that a failed build is tried again on the next call instead of being taken for
    // a finished one.
    FHasContainedValue = true;
  }
  if (FContainedValue) return FContainedValue->AsHandle();
  if (IsContainedScalarKind(code)) return FContainedSlot.data();
  return SlotHandle(FContainedSlot.data()) ? SlotHandle(FContainedSlot.data())->AsHandle() : nullptr;
}

// Needs a kind set beforehand. The old contents are freed before the argument is looked at, so
// value must not be the one already held here.
void TNetAnyDataValue::SetValue(void* value, uint32_t length) {
  if (!Contained) RaiseDBError(3115, "Unsupported data type");
  ReleaseContained();
  const uint16_t code = Contained->TypeCode;
  if (code == kNetTcRef) {
    // A null handle or one of another class leaves empty contents without raising.
    auto* ref = dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(value));
    FContainedValue.reset(ref);
    FHasContainedValue = ref != nullptr;
    Stored = ref ? ref->RefBytes : TBytes();
    FContainedIndicator = ref ? ref->OwnIndicatorPtr() : nullptr;
    return;
  }
  if (IsContainedValueKind(code)) {
    auto* object = TNetHandle::HandleAs<TNetObjectValue>(value);
    FContainedValue.reset(object);
    FHasContainedValue = object != nullptr;
    if (!object) {
      Stored.clear();
      return;
    }
    // The image is taken now; later changes made to the object through its handle do not reach
    // Stored until SetValue is called again.
    Stored = object->Type()->Pickle(*object);
    FContainedIndicator = object->OwnIndicatorPtr();
    return;
  }
  PrepareContainedSlot();
  if (IsContainedScalarKind(code)) {
    // Copies no more than the slot holds; with a shorter length the remaining bytes stay zero, and
    // a null value leaves the whole slot zero.
    if (value) std::memcpy(FContainedSlot.data(), value, std::min<size_t>(length, FContainedSlot.size()));
  } else {
    SetSlotHandle(FContainedSlot.data(), TNetHandle::FromHandle(value));
  }
  FHasContainedValue = true;
  Stored = WriteImageScalar(*FType, *this, *Contained, FContainedSlot.data());
}

// Releases first, while Contained still describes the old contents. Clearing the type pointer
// makes GetValueType look up the new OID; the stored bytes are left for the caller to replace.
void TNetAnyDataValue::SetValueKind(uint16_t typeCode, std::span<const uint8_t> oid, uint32_t length) {
  ReleaseContained();
  if (!Contained) Contained = std::make_unique<TNetAttributeDescriptor>(this);
  Contained->TypeCode = typeCode;
  Contained->TypeOid.assign(oid.begin(), oid.end());
  Contained->TypeDescriptor = nullptr;
  Contained->DataSize = ContainedDataSize(typeCode, length);
}

// Here the named type is already at hand, so GetValueType needs no lookup; its OID is copied along
// to keep both in step.
void TNetAnyDataValue::SetValueType(uint16_t typeCode, TNetTypeDescriptor* namedType, uint32_t length) {
  ReleaseContained();
  if (!Contained) Contained = std::make_unique<TNetAttributeDescriptor>(this);
  Contained->TypeCode = typeCode;
  Contained->TypeDescriptor = namedType;
  Contained->TypeOid = namedType ? namedType->Oid : TBytes();
  Contained->DataSize = ContainedDataSize(typeCode, length);
}

// ---- values of a type

std::unique_ptr<TNetObjectValue> TNetTypeDescriptor::CreateValue(TNetHandle* parent, uint16_t duration) const {
  std::unique_ptr<TNetObjectValue> value;
  switch (Kind) {
    case kNetKindObject: value = std::make_unique<TNetObjectInstance>(parent, this, duration); break;
    case kNetKindCollection: value = MakeCollectionValue(parent, *this, duration); break;
    case kNetKindOpaque:
      if (IsAnyData())
        value = std::make_unique<TNetAnyDataValue>(parent, this, duration);
      else
        value = std::make_unique<TNetXmlTypeValue>(parent, this, duration);
      break;
    default: break;
  }
  // Called only now because ResetIndicators is virtual and would not reach the final class from
  // the base constructor. For objects this step makes the nested values, so it can raise.
  if (value) value->Init();
  return value;
}

// ---- blocks ----

TNetBlockRun::TNetBlockRun(TNetServiceContext& context, const char* text, TNetErrorHandle* errorHandle)
    : FErrors(errorHandle), FStatement(context.Environment()) {
  FStatement.ServiceContext = &context;
  FStatement.SqlText = text;
  // Status carries the first failure through the whole run: each later bind and Execute does
  // nothing unless it is still OCI_SUCCESS, so callers can check once at the end.
  Status = FStatement.Prepare(errorHandle);
}

void TNetBlockRun::BindValue(uint32_t position, TNetObjectValue& value) {
  // The bind type of a named type's value.
  constexpr uint16_t kNamedTypeBind = 108;
  if (Status != OCI_SUCCESS) return;
  TNetBind* bind = nullptr;
  Status =
      FStatement.BindByPos(FErrors, &bind, position, nullptr, 0, kNamedTypeBind, nullptr, nullptr, 0, nullptr);
  if (Status != OCI_SUCCESS) return;
  // The handle and indicator address are stored in members because BindObject gets the addresses
  // of those entries. They have to stay in place until Execute, also while further binds add
  // entries.
  FValues.push_back(value.AsHandle());
  FIndicators.push_back(value.OwnIndicatorPtr());
  Status =
      FStatement.BindObject(bind, const_cast<TNetTypeDescriptor*>(value.Type()), &FValues.back(), &FIndicators.back());
}

// The text is moved into a member so that its bytes outlive the call and are still there at
// Execute. Oracle treats an empty string as null, so an empty text is bound with indicator -1 and
// no address.
void TNetBlockRun::BindText(uint32_t position, std::string text) {
  FTexts.push_back(std::move(text));
  FTextIndicators.push_back(FTexts.back().empty() ? -1 : 0);
  // The length is 16 bits wide, so a longer text is bound by its first 65535 bytes: 70000 gives
  // 65535.
  FTextLengths.push_back(static_cast<uint16_t>(std::min<size_t>(FTexts.back().size(), UINT16_MAX)));
  Bind(position, FTexts.back().empty() ? nullptr : FTexts.back().data(), FTextLengths.back(), kNetTypeVarchar2,
       &FTextIndicators.back(), &FTextLengths.back());
}

// The caller's value, indicator and length are passed on as addresses and must stay alive until
// Execute has run.
void TNetBlockRun::Bind(uint32_t position, void* value, int32_t size, uint16_t dataType, int16_t* indicator,
                        uint16_t* length) {
  if (Status != OCI_SUCCESS) return;
  TNetBind* bind = nullptr;
  Status = FStatement.BindByPos(FErrors, &bind, position, value, size, dataType, indicator, length, 0, nullptr);
}

// Runs the block once, or returns the earlier failure from preparing or binding without contacting
// the statement.
int32_t TNetBlockRun::Execute() {
  if (Status == OCI_SUCCESS) Status = FStatement.Execute(FErrors, 1, 0, 0);
  return Status;
}

}  // namespace kx
