// The ANYDATA routines of the direct-mode function table: the type of an
// ANYDATA value's contents, access to them, and a new ANYDATA value made
// from a value of any type.
//
// What the caller gives and gets, by kind of contents: a NUMBER, DATE or
// BINARY_FLOAT/DOUBLE is the value's bytes in its slot form; text, RAW,
// timestamps, intervals, LOBs and REFs are the handle of their value; an
// object, collection or opaque value is its handle.  OCIAnyDataConvert
// copies the caller's value, so the caller keeps and frees its own (as a
// client library's object cache does); OCIAnyDataAccess hands out the
// ANYDATA value's own contents, which live until the ANYDATA value is
// freed or converted again.
#include <cstdint>
#include <cstring>
#include <memory>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// ORA-22626: what the server says of contents read or made as another type.
constexpr int32_t kAnyDataTypeMismatch = 22626;
constexpr const char* SAnyDataTypeMismatch = "Type Mismatch while constructing or accessing OCIAnyData";

bool AnyDataIsText(uint16_t typeCode) {
  switch (typeCode) {
    case kNetTcVarchar:
    case kNetTcVarchar2:
    case kNetTcChar:
    case kNetTcNChar:
    case kNetTcNVarchar2:
    case kNetTcRaw: return true;
    default: return false;
  }
}

// Text type codes that name the same contents: VARCHAR and VARCHAR2.
bool AnyDataCodesMatch(uint16_t asked, uint16_t held) {
  if (asked == held) return true;
  const auto varchar = [](uint16_t code) { return code == kNetTcVarchar || code == kNetTcVarchar2; };
  return varchar(asked) && varchar(held);
}

// A copy of the caller's handle-held value, owned by the caller of this;
// null when there is nothing to copy.  A LOB locator is not copied: the
// ANYDATA value never frees one it was given.
void* CopyAnyDataHandle(uint16_t typeCode, const TNetTypeDescriptor* namedType, TNetHandle* parent, void* value) {
  if (!value) return nullptr;
  if (AnyDataIsText(typeCode)) {
    auto copy = std::make_unique<TNetStringValue>(parent);
    copy->Assign(*TNetHandle::HandleAs<TNetStringValue>(value));
    return copy.release()->AsHandle();
  }
  if (typeCode == kNetTcTimestamp || typeCode == kNetTcTimestampTZ || typeCode == kNetTcTimestampLTZ) {
    auto* source = dynamic_cast<TNetTimestampDescriptor*>(TNetHandle::FromHandle(value));
    if (!source) throw EInvalidCast("Invalid class typecast");
    auto copy = std::make_unique<TNetTimestampDescriptor>(parent, source->Value.DescriptorType());
    copy->Value.Assign(source->Value);
    return copy.release()->AsHandle();
  }
  if (typeCode == kNetTcIntervalYM || typeCode == kNetTcIntervalDS) {
    auto* source = dynamic_cast<TNetIntervalDescriptor*>(TNetHandle::FromHandle(value));
    if (!source) throw EInvalidCast("Invalid class typecast");
    auto copy = std::make_unique<TNetIntervalDescriptor>(parent, typeCode == kNetTcIntervalYM ? 62u : 63u);
    if (source->Value && copy->Value) copy->Value->Assign(*source->Value);
    return copy.release()->AsHandle();
  }
  if (typeCode == kNetTcRef) {
    auto* source = dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(value));
    if (!source) throw EInvalidCast("Invalid class typecast");
    auto copy = std::make_unique<TNetRefValue>(parent, namedType ? namedType : source->Type(), kNetDurationSession);
    copy->Init();
    copy->SetRefBytes(source->RefBytes);
    copy->SetOwnIndicator(source->GetOwnIndicator());
    return copy.release()->AsHandle();
  }
  return value;
}

void* CopyAnyDataValueObject(const TNetTypeDescriptor* namedType, TNetHandle* parent, uint16_t duration,
                             void* value) {
  auto* source = TNetHandle::HandleAs<TNetObjectValue>(value);
  if (!source) return nullptr;
  const TNetTypeDescriptor* type = namedType ? namedType : source->Type();
  std::unique_ptr<TNetObjectValue> copy = type ? type->CreateValue(parent, duration) : nullptr;
  if (!copy) RaiseDBError(3115, "Unsupported data type");
  copy->Assign(*source);
  copy->SetOwnIndicator(source->GetOwnIndicator());
  return copy.release()->AsHandle();
}

}  // namespace

int32_t DirectOCIAnyDataGetType(void* serviceContext, void* errorHandle, void* anyData, uint16_t* typeCode,
                                void** type) {
  if (typeCode) *typeCode = 0;
  if (type) *type = nullptr;
  auto* value = dynamic_cast<TNetAnyDataValue*>(TNetHandle::FromHandle(anyData));
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  if (!value || !context) return OCI_INVALID_HANDLE;
  if (!value->Contained) return OCI_SUCCESS;
  try {
    TNetTypeDescriptor* named = value->GetValueType(*context);
    if (typeCode) *typeCode = value->Contained->TypeCode;
    if (type) *type = named ? named->AsHandle() : nullptr;
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), TNetHandle::HandleAs<TNetErrorHandle>(errorHandle),
                                 nullptr);
  }
}

int32_t DirectOCIAnyDataAccess(void* serviceContext, void* errorHandle, void* anyData, uint16_t typeCode, void*,
                               void* indicator, void* value, uint32_t* length) {
  auto* any = dynamic_cast<TNetAnyDataValue*>(TNetHandle::FromHandle(anyData));
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  if (!any || !context) return OCI_INVALID_HANDLE;
  auto* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  try {
    const uint32_t size = any->Contained ? any->Contained->DataSize : 0;
    if (any->Contained && typeCode != 0 && !AnyDataCodesMatch(typeCode, any->Contained->TypeCode))
      RaiseDBError(kAnyDataTypeMismatch, SAnyDataTypeMismatch);
    void* contents = size != 0 ? any->GetValue(*context) : nullptr;
    if (length) *length = size;
    if (value) *static_cast<void**>(value) = contents;
    // Scalars and handles have no indicator of their own: the caller's
    // stays, and no contents read as NULL.
    if (indicator && any->ContainedIndicator()) *static_cast<int16_t**>(indicator) = any->ContainedIndicator();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), error, nullptr);
  }
}

int32_t DirectOCIAnyDataConvert(void* serviceContext, void* errorHandle, uint16_t typeCode, void* type,
                                uint16_t duration, void* indicator, void* value, uint32_t length, void** anyData) {
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  if (!context || !anyData) return OCI_INVALID_HANDLE;
  auto* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  std::unique_ptr<TNetObjectValue> made;
  try {
    auto* any = dynamic_cast<TNetAnyDataValue*>(TNetHandle::FromHandle(*anyData));
    if (*anyData && !any) throw EInvalidCast("Invalid class typecast");
    if (any) {
      any->ReleaseValues();
    } else {
      TNetTypeDescriptor* anyType = context->LoadTypeByName("SYS", "ANYDATA");
      made = anyType ? anyType->CreateValue(context->Environment(), duration) : nullptr;
      any = dynamic_cast<TNetAnyDataValue*>(made.get());
      if (!any) RaiseDBError(3115, "Unsupported data type");
    }
    auto* named = TNetHandle::HandleAs<TNetTypeDescriptor>(type);
    if ((typeCode == kNetTcObject || typeCode == kNetTcCollection || typeCode == kNetTcRef) && !named) {
      // Such contents are known only by their type; a value object
      // brings its own.
      auto* given = dynamic_cast<TNetObjectValue*>(TNetHandle::FromHandle(value));
      named = given ? const_cast<TNetTypeDescriptor*>(given->Type()) : nullptr;
      if (!named) RaiseDBError(kAnyDataTypeMismatch, SAnyDataTypeMismatch);
    }
    // A value object or handle has no length of its own: contents of
    // size 0 would read as none.
    if (length == 0 && !IsContainedScalarKind(typeCode)) length = kNetHandleSlotSize;
    any->SetValueType(typeCode, named, length);
    const auto* contentsIndicator = static_cast<const int16_t*>(indicator);
    const bool isNull = !value || (contentsIndicator && *contentsIndicator == -1);
    if (!isNull) {
      TNetHandle* parent = context->Environment();
      if (IsContainedValueKind(typeCode)) {
        any->SetValue(CopyAnyDataValueObject(named, parent, duration, value), length);
      } else if (IsContainedScalarKind(typeCode)) {
        any->SetValue(value, length);
      } else {
        any->SetValue(CopyAnyDataHandle(typeCode, named, parent, value), length);
      }
    }
    any->SetOwnIndicator(0);
    if (made) *anyData = made.release()->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), error, nullptr);
  }
}

// ---- registration

void RegisterDirectOCIAnyDataRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
  routines.OCIAnyDataAccess = DirectOCIAnyDataAccess;
  routines.OCIAnyDataConvert = DirectOCIAnyDataConvert;
  routines.OCIAnyDataGetType = DirectOCIAnyDataGetType;
}

void UnregisterDirectOCIAnyDataRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
  routines.OCIAnyDataAccess = KX_OCI_NOT_LINKED(OCIAnyDataAccess);
  routines.OCIAnyDataConvert = KX_OCI_NOT_LINKED(OCIAnyDataConvert);
  routines.OCIAnyDataGetType = KX_OCI_NOT_LINKED(OCIAnyDataGetType);
}

}  // namespace kx
