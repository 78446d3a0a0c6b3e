// The XMLType routines of the direct-mode function table: new values, values
// made from text or a CLOB on the server, and the text stream that reads a
// value through its CLOB form.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx {

namespace {

constexpr uint8_t kXmlSourceText = 1;
constexpr uint8_t kXmlSourceClob = 2;

TNetErrorHandle* XmlErrorsOf(void* errorHandle) { return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle); }

// A new XMLType value of the context's SYS.XMLTYPE, owned by its environment.
std::unique_ptr<TNetXmlTypeValue> NewXmlValue(TNetServiceContext& context, uint16_t duration) {
  TNetTypeDescriptor* type = context.LoadTypeByName("SYS", "XMLTYPE");
  std::unique_ptr<TNetObjectValue> value = type->CreateValue(context.Environment(), duration);
  auto* xml = dynamic_cast<TNetXmlTypeValue*>(value.get());
  if (!xml) return nullptr;
  value.release();
  return std::unique_ptr<TNetXmlTypeValue>(xml);
}

}  // namespace

// ---- the stream

TNetXmlStream::~TNetXmlStream() { Clear(); }

void TNetXmlStream::Clear() {
  ServiceContext = nullptr;
  Locator.reset();
  Length = 0;
  Position = 0;
}

int32_t TNetXmlStream::Open(TNetXmlTypeValue& value, TNetErrorHandle* errorHandle) {
  Clear();
  if (value.GetOwnIndicator() != 0 || value.Stored.empty()) return OCI_SUCCESS;
  TNetServiceContext* context = value.Type() ? value.Type()->Context() : nullptr;
  if (!context) return OCI_INVALID_HANDLE;
  std::unique_ptr<TNetLobLocator> clob;
  int32_t status = XmlTypeToClob(*context, value, errorHandle, clob);
  if (status != OCI_SUCCESS) return status;
  uint32_t length = 0;
  status = clob->GetLength(context, errorHandle, length);
  if (status != OCI_SUCCESS) return status;
  ServiceContext = context;
  Locator = std::move(clob);
  Length = static_cast<int64_t>(length) * (Utf16() ? 2 : 1);
  Position = 0;
  return OCI_SUCCESS;
}

int32_t TNetXmlStream::Read(TNetErrorHandle* errorHandle, uint8_t* buffer, uint64_t& length) {
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(length, std::numeric_limits<uint32_t>::max()));
  length = 0;
  if (!Locator || !ServiceContext || Position >= Length || capacity == 0) return OCI_SUCCESS;
  const uint32_t unit = Utf16() ? 2 : 1;
  // A piecewise read (amount 0): the locator keeps where the next piece
  // starts; it ends with OCI_SUCCESS on the last piece.
  uint32_t amount = 0;
  const int32_t status = Locator->Read(ServiceContext, errorHandle, amount, 1, buffer, capacity, 0, 1);
  if (status != OCI_SUCCESS && status != OCI_NEED_DATA) return status;
  length = std::min<uint64_t>(static_cast<uint64_t>(amount) * unit, capacity);
  if (status == OCI_SUCCESS || amount == 0 || Locator->PollOffset == 0)
    Position = Length;
  else
    Position = std::min<int64_t>(static_cast<int64_t>(Locator->PollOffset - 1) * unit, Length);
  return OCI_SUCCESS;
}

// ---- the routines

int32_t DirectOCIXMLTypeNew(void* serviceContext, void* errorHandle, uint16_t duration, const void*, uint32_t,
                            const void*, uint32_t, void** instance) {
  if (!serviceContext || !instance) return OCI_INVALID_HANDLE;
  *instance = nullptr;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  try {
    std::unique_ptr<TNetXmlTypeValue> value = NewXmlValue(*context, duration);
    if (!value) return OCI_ERROR;
    *instance = value.release()->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), XmlErrorsOf(errorHandle), nullptr);
  }
}

int32_t DirectOCIXMLTypeCreateFromSrc(void* serviceContext, void* errorHandle, uint16_t duration, uint8_t sourceType,
                                      void* source, int32_t, void** instance) {
  if (!serviceContext || !instance) return OCI_INVALID_HANDLE;
  *instance = nullptr;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  TNetErrorHandle* errors = XmlErrorsOf(errorHandle);
  try {
    std::unique_ptr<TNetXmlTypeValue> value = NewXmlValue(*context, duration);
    if (!value) return OCI_ERROR;
    int32_t status;
    if (sourceType == kXmlSourceText) {
      const auto* text = source ? TNetHandle::HandleAs<TNetStringValue>(source) : nullptr;
      status = XmlTypeFromText(*context, text ? text->AsText() : std::string(), *value, errors);
    } else if (sourceType == kXmlSourceClob && source) {
      status = XmlTypeFromClob(*context, *TNetHandle::HandleAs<TNetLobLocator>(source), *value, errors);
    } else {
      status = OCI_ERROR;
    }
    if (status != OCI_SUCCESS) return status;
    value->SetOwnIndicator(0);
    *instance = value.release()->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), errors, nullptr);
  }
}

int32_t DirectOCIPStreamFromXMLType(void* errorHandle, void* stream, void* document, int32_t) {
  auto* target = dynamic_cast<TNetXmlStream*>(TNetHandle::FromHandle(stream));
  auto* value = dynamic_cast<TNetXmlTypeValue*>(TNetHandle::FromHandle(document));
  if (!target || !value) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = value->Type() ? value->Type()->Context() : nullptr;
  try {
    return target->Open(*value, XmlErrorsOf(errorHandle));
  } catch (...) {
    target->Clear();
    if (!context) return OCI_ERROR;
    return context->MapException(std::current_exception(), XmlErrorsOf(errorHandle), nullptr);
  }
}

int32_t DirectOCIPStreamRead(void* errorHandle, void* stream, void* buffer, uint64_t* length, int32_t) {
  auto* source = dynamic_cast<TNetXmlStream*>(TNetHandle::FromHandle(stream));
  if (!source || !length || (!buffer && *length > 0)) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = source->ServiceContext;
  try {
    return source->Read(XmlErrorsOf(errorHandle), static_cast<uint8_t*>(buffer), *length);
  } catch (...) {
    *length = 0;
    if (!context) return OCI_ERROR;
    return context->MapException(std::current_exception(), XmlErrorsOf(errorHandle), nullptr);
  }
}

int32_t DirectOCIPStreamClose(void*, void* stream) {
  auto* target = dynamic_cast<TNetXmlStream*>(TNetHandle::FromHandle(stream));
  if (!target) return OCI_INVALID_HANDLE;
  target->Clear();
  return OCI_SUCCESS;
}

// ---- registration

// clang-format off
#define KX_NET_XMLTYPE_ROUTINES(X) \
  X(OCIXMLTypeNew) X(OCIXMLTypeCreateFromSrc) X(OCIPStreamFromXMLType) X(OCIPStreamRead) X(OCIPStreamClose)
// clang-format on

void RegisterDirectOCIXmlTypeRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_XMLTYPE_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

void UnregisterDirectOCIXmlTypeRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_UNREGISTER(Name) routines.Name = KX_OCI_NOT_LINKED(Name);
  KX_NET_XMLTYPE_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_XMLTYPE_ROUTINES

}  // namespace kx
