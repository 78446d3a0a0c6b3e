// The object, REF, collection, type and string routines of the direct-mode
// function table.
#include <cstring>
#include <memory>
#include <string>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// The typeCode at which DirectOCIObjectNew makes a string value and never looks at the type
// descriptor.
constexpr uint16_t kObjectNewString = 1;

// For the routines that work alike on objects, REFs and collections: they need only the common
// TNetObjectValue interface, such as Assign, GetOwnIndicator and the attribute slots.
TNetObjectValue* ValueOf(const void* handle) { return TNetHandle::HandleAs<TNetObjectValue>(handle); }

// The dynamic_cast yields null when the handle is some other kind of value, so a mistyped pointer
// never reaches the collection methods.
TNetCollectionValue* CollectionOf(const void* handle) {
  return dynamic_cast<TNetCollectionValue*>(TNetHandle::FromHandle(handle));
}

// Whether an attribute's storage holds a handle (text, RAW, LOB,
// timestamp, interval, or a value object) rather than the value itself.
bool HoldsHandle(const TNetAttributeDescriptor& attr) {
  // StoreCallerValue relies on this choice to decide how to read the caller's pointer: a type code
  // missing from the list would have its handle taken for the address of plain value bytes.
  switch (attr.TypeCode) {
    case kNetTcVarchar:
    case kNetTcVarchar2:
    case kNetTcChar:
    case kNetTcNChar:
    case kNetTcNVarchar2:
    case kNetTcRaw:
    case kNetTcClob:
    case kNetTcBlob:
    case kNetTcBfile:
    case kNetTcCfile:
    case kNetTcNClob:
    case kNetTcTimestamp:
    case kNetTcTimestampTZ:
    case kNetTcTimestampLTZ:
    case kNetTcIntervalYM:
    case kNetTcIntervalDS:
    case kNetTcRef:
    case kNetTcOpaque:
    case kNetTcCollection: return true;
    // Any other code with a named type also counts as a handle, unless the object is embedded, in
    // which case its storage lies inline in the slot.
    default: return attr.NamedType() != nullptr && !attr.IsEmbeddedObject();
  }
}

// Copies the caller's value (a handle for handle kinds, else the value's
// bytes) and indicator into slot `index` of target.
void StoreCallerValue(TNetObjectValue& target, const TNetAttributeDescriptor& attr, int32_t index, const void* value,
                      const int16_t* indicator) {
  // Zero-filled and as large as a handle slot, so the bytes beyond the pointer are defined where
  // the slot is wider than a pointer.
  uint8_t handleSlot[kNetHandleSlotSize] = {};
  uint8_t* source = static_cast<uint8_t*>(const_cast<void*>(value));
  if (HoldsHandle(attr)) {
    // Copies the pointer itself, not what it points at. The attribute copy expects a source laid
    // out like an attribute slot, and for these kinds a slot contains the handle; a number, by
    // contrast, is read straight from the caller's address.
    std::memcpy(handleSlot, &value, sizeof value);
    source = handleSlot;
  }
  target.CopyAttrValue(attr, source, indicator, target.GetAttrValue(index), target.GetAttrIndicator(index));
}

// The attribute index of each name in turn; the last one found, or -1 when
// one is missing.
int32_t AttributeIndex(const TNetTypeDescriptor& type, bool utf16, const void** names, const uint32_t* lengths,
                       uint32_t count) {
  // Stays -1 when count is 0, so a call without names fails in the callers just as an unknown name
  // does.
  int32_t index = -1;
  for (uint32_t k = 0; k < count; ++k) {
    // Each name is looked up in the same type; the search does not descend into the type of the
    // attribute found before it. Without a lengths array, the length passed on is 0.
    index = type.IndexOfAttribute(ReadCallerText(utf16, names[k], lengths ? lengths[k] : 0));
    if (index < 0) return -1;
  }
  return index;
}

// An explicit type wins over the instance's own. The attribute index is resolved in the type
// returned here but then addresses the instance's slots, so a type passed in must number its
// attributes as the instance does.
const TNetTypeDescriptor* TypeOfCall(void* type, TNetObjectValue* instance) {
  if (type) return TNetHandle::HandleAs<TNetTypeDescriptor>(type);
  return instance ? instance->Type() : nullptr;
}

TNetStringValue* StringOf(const void* handle) { return TNetHandle::HandleAs<TNetStringValue>(handle); }

}  // namespace

// ---- objects

int32_t DirectOCIObjectNew(void* environment, void*, const void*, uint16_t typeCode, void* type, void*,
                           uint16_t duration, int32_t, void** instance) {
  // The environment becomes the parent handle of whatever is created below.
  TNetHandle* parent = TNetHandle::FromHandle(environment);
  if (typeCode == kObjectNewString) {
    *instance = (new TNetStringValue(parent))->AsHandle();
    return OCI_SUCCESS;
  }
  const auto* descriptor = TNetHandle::HandleAs<TNetTypeDescriptor>(type);
  *instance = nullptr;
  // A REF of no type yet: the target of OCIObjectGetTypeRef.
  if (typeCode == kNetTcRef && !descriptor) {
    // The unique_ptr keeps the REF owned while Init runs, so an exception there does not leak it;
    // release then passes it to the caller, who frees it through DirectOCIObjectFree.
    auto ref = std::make_unique<TNetRefValue>(parent, nullptr, duration);
    ref->Init();
    *instance = ref.release()->AsHandle();
    return OCI_SUCCESS;
  }
  // An ANYDATA value is made by the conversion routine, from its contents.
  if (!descriptor || descriptor->IsAnyData()) return OCI_SUCCESS;
  // CreateValue may return nothing; the instance then stays null although the call reports
  // success. Callers have to test the pointer as well as the return code, as they do for a missing
  // or ANYDATA type.
  if (std::unique_ptr<TNetObjectValue> value = descriptor->CreateValue(parent, duration))
    *instance = value.release()->AsHandle();
  return OCI_SUCCESS;
}

// Copies the content into a value that already exists: source and target must both be live
// handles, since no target is created here, unlike in the string assignments.
int32_t DirectOCIObjectCopy(void*, void*, const void*, void* source, void*, void* target, void*, void*, uint16_t,
                            uint8_t) {
  ValueOf(target)->Assign(*ValueOf(source));
  return OCI_SUCCESS;
}

int32_t DirectOCIObjectFree(void*, void*, void* instance, uint16_t) {
  delete TNetHandle::FromHandle(instance);
  return OCI_SUCCESS;
}

void* DirectOCIObjectGetValueDirect(void*, void*, void* instance) {
  TNetObjectValue* value = ValueOf(instance);
  if (!value || !value->Type()) return nullptr;
  // Only the object kind has a block of attribute storage to expose. Values of other kinds,
  // collections for instance, are returned as themselves.
  if (value->Type()->Kind != kNetKindObject) return value;
  auto* object = dynamic_cast<TNetObjectInstance*>(value);
  // Points into the instance's own storage, so it is valid only while the instance lives and that
  // storage is not reallocated. Empty storage gives null.
  return object && !object->Storage.empty() ? object->Storage.data() : nullptr;
}

int32_t DirectOCIObjectGetInd(void*, void*, void* instance, void** nullStruct) {
  *nullStruct = ValueOf(instance)->GetIndicators().data();
  return OCI_SUCCESS;
}

// Finds the attribute by name and hands out addresses inside the instance rather than copies. Each
// output is optional, and none is written when the handle or the name is rejected. The error
// handle only tells whether the names are UTF-16.
int32_t DirectOCIObjectGetAttr(void*, void* errorHandle, void* instance, void*, void* type, const void** names,
                               const uint32_t* nameLengths, uint32_t nameCount, const uint32_t*, uint32_t,
                               int16_t* attributeNull, void** attributeNullStruct, void** attributeValue,
                               void** attributeType) {
  TNetObjectValue* value = ValueOf(instance);
  const TNetTypeDescriptor* descriptor = TypeOfCall(type, value);
  if (!value || !descriptor) return OCI_INVALID_HANDLE;
  const int32_t index = AttributeIndex(*descriptor, TNetHandle::Utf16Of(errorHandle), names, nameLengths, nameCount);
  if (index < 0) return OCI_ERROR;
  int16_t* indicator = value->GetAttrIndicator(index);
  // A slot without an indicator is reported as null (-1).
  if (attributeNull) *attributeNull = indicator ? *indicator : -1;
  if (attributeNullStruct) *attributeNullStruct = indicator;
  if (attributeValue) *attributeValue = value->GetAttrValue(index);
  if (attributeType) {
    // The index from AttributeIndex counts in AllAttributes order, so it can be used here
    // directly. Attributes of built-in types have no named type and give a null attributeType.
    TNetTypeDescriptor* named = descriptor->AllAttributes()[static_cast<size_t>(index)]->NamedType();
    *attributeType = named ? named->AsHandle() : nullptr;
  }
  return OCI_SUCCESS;
}

int32_t DirectOCIObjectSetAttr(void*, void* errorHandle, void* instance, void*, void* type, const void** names,
                               const uint32_t* nameLengths, uint32_t nameCount, const uint32_t*, uint32_t,
                               int16_t attributeNull, const void*, const void* attributeValue) {
  TNetObjectValue* value = ValueOf(instance);
  const TNetTypeDescriptor* descriptor = TypeOfCall(type, value);
  if (!value || !descriptor) return OCI_INVALID_HANDLE;
  const int32_t index = AttributeIndex(*descriptor, TNetHandle::Utf16Of(errorHandle), names, nameLengths, nameCount);
  if (index < 0) return OCI_ERROR;
  const TNetAttributeDescriptor& attr = *descriptor->AllAttributes()[static_cast<size_t>(index)];
  // Without a value only the indicator changes, which is how a caller can set an attribute to null
  // and pass no data.
  if (attributeValue) StoreCallerValue(*value, attr, index, attributeValue, &attributeNull);
  // Set after the copy and on both paths, so the caller's attributeNull is what finally stands in
  // the slot.
  value->SetAttrIndicatorValue(index, attributeNull);
  return OCI_SUCCESS;
}

int32_t DirectOCIObjectGetRefDirect(void*, void* serviceContext, void* errorHandle, void* ref, void*, int32_t,
                                    uint16_t, int32_t, void** instance) {
  *instance = nullptr;
  auto* value = TNetHandle::HandleAs<TNetRefValue>(ref);
  // A missing or null REF is not an error: the call succeeds, the instance stays null, and neither
  // the context nor the server is needed.
  if (!value || value->GetOwnIndicator() == -1) return OCI_SUCCESS;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  auto* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  // Exceptions must not leave a function-table routine, whose callers expect a status code.
  // MapException turns them into one, given the caller's error handle, and the instance keeps the
  // null set above.
  try {
    *instance = value->Deref(*context, error)->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), error, nullptr);
  }
}

int32_t DirectOCIRefIsNull(void*, const void* ref) {
  const TNetObjectValue* value = ValueOf(ref);
  // -1 in the value's own indicator marks the whole REF as null; a null handle counts as null too.
  return !value || value->GetOwnIndicator() == -1 ? 1 : 0;
}

int32_t DirectOCIObjectGetTypeRef(void*, void*, void* instance, void* typeRef) {
  const TNetObjectValue* value = ValueOf(instance);
  // The target has to be a REF already, such as the untyped one DirectOCIObjectNew makes for a REF
  // type code without a descriptor.
  auto* ref = dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(typeRef));
  if (!value || !value->Type() || !ref) return OCI_INVALID_HANDLE;
  ref->SetTypeRef(value->Type());
  return OCI_SUCCESS;
}

// Takes the descriptor straight from the REF, with no lookup by name and no service context. A REF
// that has not yet been given a type is refused as an invalid handle.
int32_t DirectOCITypeByRef(void*, void*, const void* typeRef, uint16_t, int32_t, void** type) {
  *type = nullptr;
  const auto* ref = dynamic_cast<const TNetRefValue*>(TNetHandle::FromHandle(typeRef));
  if (!ref || !ref->Type()) return OCI_INVALID_HANDLE;
  *type = const_cast<TNetTypeDescriptor*>(ref->Type())->AsHandle();
  return OCI_SUCCESS;
}

int32_t DirectOCITypeByName(void*, void* errorHandle, const void* serviceContext, const void* schemaName,
                            uint32_t schemaLength, const void* typeName, uint32_t typeLength, const void*, uint32_t,
                            uint16_t, int32_t, void** type) {
  *type = nullptr;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  auto* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  try {
    // The encoding of the names comes from the service context here, whereas the attribute
    // routines take it from the error handle. Reading it inside the try also maps failures of the
    // text conversion.
    const bool utf16 = context->Utf16();
    *type = context->LoadTypeByName(ReadCallerText(utf16, schemaName, schemaLength),
                                    ReadCallerText(utf16, typeName, typeLength))
                ->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), error, nullptr);
  }
}

// ---- collections

int32_t DirectOCICollAppend(void*, void*, const void* element, const void* elementIndicator, void* collection) {
  TNetCollectionValue* target = CollectionOf(collection);
  // The collection grows first, so the new element is the last one: with 3 elements, Append makes
  // 4 and the value goes into index 3. If Append refuses, nothing is stored.
  if (!target->Append()) return OCI_ERROR;
  StoreCallerValue(*target, target->ElementDescriptor(), target->GetCount() - 1, element,
                   static_cast<const int16_t*>(elementIndicator));
  return OCI_SUCCESS;
}

int32_t DirectOCICollAssign(void*, void*, const void* source, void* target) {
  ValueOf(target)->Assign(*ValueOf(source));
  return OCI_SUCCESS;
}

int32_t DirectOCICollAssignElem(void*, void*, int32_t index, const void* element, const void* elementIndicator,
                                void* collection) {
  TNetCollectionValue* target = CollectionOf(collection);
  // Replaces existing elements only: with 3 elements, indexes 0 to 2 are accepted, while 3 is an
  // error and has to go through DirectOCICollAppend.
  if (index < 0 || index >= target->GetCount()) return OCI_ERROR;
  StoreCallerValue(*target, target->ElementDescriptor(), index, element,
                   static_cast<const int16_t*>(elementIndicator));
  return OCI_SUCCESS;
}

int32_t DirectOCICollGetElem(void*, void*, const void* collection, int32_t index, int32_t* exists, void** element,
                             void** elementIndicator) {
  TNetCollectionValue* source = CollectionOf(collection);
  // An index out of range is an answer, not a failure: exists becomes 0, both pointers null, and
  // the call still succeeds. For a present element the pointers lead into the collection's own
  // slots.
  const bool present = index >= 0 && index < source->GetCount();
  if (exists) *exists = present ? 1 : 0;
  if (element) *element = present ? source->GetAttrValue(index) : nullptr;
  if (elementIndicator) *elementIndicator = present ? source->GetAttrIndicator(index) : nullptr;
  return OCI_SUCCESS;
}

int32_t DirectOCICollSize(void*, void*, const void* collection, int32_t* size) {
  *size = CollectionOf(collection)->GetCount();
  return OCI_SUCCESS;
}

int32_t DirectOCICollTrim(void*, void*, int32_t count, void* collection) {
  TNetCollectionValue* target = CollectionOf(collection);
  // Checked before anything is removed, so a refused call leaves the collection as it was: with 3
  // elements, a count of 3 passes and 4 fails.
  if (count > target->GetCount()) return OCI_ERROR;
  target->Trim(count);
  return OCI_SUCCESS;
}

int32_t DirectOCITableDelete(void*, void*, int32_t index, void* table) {
  // Only nested tables support deletion by index. For any other collection the call does nothing
  // and still returns OCI_SUCCESS.
  if (auto* nested = dynamic_cast<TNetNestedTableValue*>(TNetHandle::FromHandle(table))) nested->Delete(index);
  return OCI_SUCCESS;
}

int32_t DirectOCITableNext(void*, void*, int32_t index, const void* table, int32_t* nextIndex, int32_t* exists) {
  const int32_t count = CollectionOf(table)->GetCount();
  // An index of -1 starts the walk before the first element. With 3 elements, -1 gives 0 and 1
  // gives 2, while 2 gives exists 0 and leaves nextIndex at 2.
  const bool more = count > 0 && index >= -1 && index + 1 < count;
  *exists = more ? 1 : 0;
  *nextIndex = more ? index + 1 : index;
  return OCI_SUCCESS;
}

int32_t DirectOCITableSize(void*, void*, const void* table, int32_t* size) {
  *size = CollectionOf(table)->GetCount();
  return OCI_SUCCESS;
}

// ---- strings

int32_t DirectOCIStringAllocSize(void*, void*, const void* string, uint32_t* size) {
  *size = static_cast<uint32_t>(StringOf(string)->AllocSize());
  return OCI_SUCCESS;
}

int32_t DirectOCIStringAssign(void* environment, void*, const void* source, void** target) {
  // A null *target asks for a new string under the environment; otherwise the existing one is
  // overwritten. The caller's variable must therefore hold null or a live string handle, never an
  // uninitialized pointer.
  if (!*target) *target = (new TNetStringValue(TNetHandle::FromHandle(environment)))->AsHandle();
  StringOf(*target)->Assign(*StringOf(source));
  return OCI_SUCCESS;
}

int32_t DirectOCIStringAssignText(void* environment, void*, const void* text, uint32_t textLength, void** target) {
  if (!*target) *target = (new TNetStringValue(TNetHandle::FromHandle(environment)))->AsHandle();
  StringOf(*target)->SetText(text, textLength);
  return OCI_SUCCESS;
}

// A null handle yields null here and size 0 in DirectOCIStringSize, so the two agree on a string
// that was never created.
void* DirectOCIStringPtr(void*, const void* string) { return string ? StringOf(string)->Ptr() : nullptr; }

int32_t DirectOCIStringResize(void* environment, void*, uint32_t newSize, void** string) {
  // Resizing also creates the string on demand, so a caller can reserve room before any text has
  // been assigned.
  if (!*string) *string = (new TNetStringValue(TNetHandle::FromHandle(environment)))->AsHandle();
  StringOf(*string)->Resize(newSize);
  return OCI_SUCCESS;
}

uint32_t DirectOCIStringSize(void*, const void* string) {
  return string ? static_cast<uint32_t>(StringOf(string)->Size()) : 0;
}

// ---- object binds and defines

int32_t TNetStatement::BindObject(TNetBind* bind, TNetTypeDescriptor* type, void** objectPtrAddress,
                                  void** indicatorPtrAddress) {
  bind->TypeDescriptor = type;
  bind->TypeOid = type ? type->Oid : TBytes();
  // Makes a value only if the caller supplied a variable, left it null and named a type. The new
  // object is written back to that variable, so the caller sees the same object the bind uses.
  if (objectPtrAddress && !*objectPtrAddress && type) {
    if (std::unique_ptr<TNetObjectValue> value = type->CreateValue(Owner(), kNetDurationSession))
      *objectPtrAddress = value.release()->AsHandle();
  }
  // The bind keeps the object pointer as it is now, not the address of the caller's variable.
  // Pointing the variable at another object later does not change ValuePtr; that takes a new bind.
  bind->ValuePtr = objectPtrAddress ? *objectPtrAddress : nullptr;
  bind->IndicatorPtr = indicatorPtrAddress ? static_cast<int16_t*>(*indicatorPtrAddress) : nullptr;
  // Told where the value's indicators went should an out value be read as
  // a subtype of its type.
  bind->ObjectIndicatorAddress = indicatorPtrAddress;
  return OCI_SUCCESS;
}

int32_t TNetStatement::DefineObject(TNetDefine* define, TNetTypeDescriptor* type, void** objectPtrAddress,
                                    void** indicatorPtrAddress) {
  define->TypeDescriptor = type;
  define->TypeOid = type ? type->Oid : TBytes();
  // Unlike a bind, a define keeps the address of the caller's pointer, and the value size is that
  // of a pointer. The variable must stay valid for as long as the define is used.
  define->ValuePtr = objectPtrAddress;
  define->ValueSize = sizeof(void*);
  // The caller's indicator pointer is set to the value's indicators; it is
  // not a place for a 16-bit indicator.
  define->IndicatorPtr = nullptr;
  define->ObjectIndicatorAddress = indicatorPtrAddress;
  return OCI_SUCCESS;
}

int32_t DirectOCIBindObject(void* bind, void*, const void* type, void** value, uint32_t*, void** indicator,
                            uint32_t*) {
  auto* target = TNetHandle::HandleAs<TNetBind>(bind);
  // The statement is reached through the bind's owner, so a bind owned by anything else is
  // refused. The two size arguments are not used.
  auto* statement = dynamic_cast<TNetStatement*>(target->Owner());
  if (!statement) return OCI_INVALID_HANDLE;
  return statement->BindObject(target, TNetHandle::HandleAs<TNetTypeDescriptor>(type), value, indicator);
}

int32_t DirectOCIDefineObject(void* define, void*, const void* type, void** value, uint32_t*, void** indicator,
                              uint32_t*) {
  auto* target = TNetHandle::HandleAs<TNetDefine>(define);
  // Same route as for binds: the define has to belong to a statement.
  auto* statement = dynamic_cast<TNetStatement*>(target->Owner());
  if (!statement) return OCI_INVALID_HANDLE;
  return statement->DefineObject(target, TNetHandle::HandleAs<TNetTypeDescriptor>(type), value, indicator);
}

// ---- registration

// clang-format off
#define KX_NET_OBJECT_ROUTINES(X) \
  X(OCIObjectNew) X(OCIObjectCopy) X(OCIObjectFree) X(OCIObjectGetValueDirect) X(OCIObjectGetInd) \
  X(OCIObjectGetAttr) X(OCIObjectSetAttr) X(OCIObjectGetRefDirect) X(OCIRefIsNull) X(OCITypeByName) \
  X(OCIObjectGetTypeRef) X(OCITypeByRef) \
  X(OCICollAppend) X(OCICollAssign) X(OCICollAssignElem) X(OCICollGetElem) X(OCICollSize) X(OCICollTrim) \
  X(OCITableDelete) X(OCITableNext) X(OCITableSize) \
  X(OCIStringAllocSize) X(OCIStringAssign) X(OCIStringAssignText) X(OCIStringPtr) X(OCIStringResize) \
  X(OCIStringSize) X(OCIBindObject) X(OCIDefineObject)
// clang-format on

void RegisterDirectOCIObjectRoutines() {
  // For each listed name the macro sets the table entry to the function of that name prefixed with
  // Direct, so X(OCICollTrim) becomes routines.OCICollTrim = DirectOCICollTrim. A new routine
  // needs its function and one entry in the list; a signature that does not fit the table fails to
  // compile.
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_OBJECT_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

// Walks the same list as registration, so exactly the entries set there are replaced and the rest
// of the table is untouched. A routine added to the list is covered by both.
void UnregisterDirectOCIObjectRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_UNREGISTER(Name) routines.Name = KX_OCI_NOT_LINKED(Name);
  KX_NET_OBJECT_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_OBJECT_ROUTINES

}  // namespace kx
