// The direct-mode routines of handles, descriptors, attributes and the error
// handle, and their registration.  The value routines are in
// OraNetValueCalls.cpp.
#include "oracle/direct/OraNetCalls.h"

#include <cstring>
#include <memory>

#include "crypto/KxSecureWipe.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// These routines turn plain C-style calls into calls on handle objects: each one tests its main
// handle for null where a member call would follow, casts the opaque pointer, and forwards to the
// object's own method. Creation runs through HandOut, which passes ownership to the caller, and
// the free routines take it back through FreeNetHandle. The session and transaction routines all
// reach a service context, which does the real work. The casts do not check the object's kind, so
// each caller must pass the kind the routine expects. At the end, one macro list drives both
// filling the function table and restoring its placeholders.
TNetErrorHandle* ErrorHandleOf(void* errorHandle) { return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle); }

// Hands a new object out through `out`; OCI_INVALID_HANDLE when there is no
// object or nowhere to put it.
int32_t HandOut(std::unique_ptr<TNetHandle> object, void** out) {
  // When `out` is null the object is still owned by the unique_ptr, so returning here destroys it
  // instead of leaking it.
  if (!object || !out) return OCI_INVALID_HANDLE;
  *out = object.release()->AsHandle();
  return OCI_SUCCESS;
}

// Takes back the ownership that HandOut released; the object is destroyed as `owned` leaves scope,
// so the caller's pointer is dead afterwards and must not be freed again.
void FreeNetHandle(void* handle) { std::unique_ptr<TNetHandle> owned(TNetHandle::FromHandle(handle)); }

}  // namespace

// ---- handles, descriptors, attributes ----

int32_t DirectOCIAttrGet(const void* handle, uint32_t, void* value, uint32_t* size, uint32_t attribute,
                         void* errorHandle) {
  if (!handle) return OCI_INVALID_HANDLE;
  return TNetHandle::FromHandle(handle)->GetAttr(value, size, attribute, ErrorHandleOf(errorHandle));
}

int32_t DirectOCIAttrGetInt(const void* handle, uint32_t handleType, void* value, uint32_t* size,
                            uint32_t attribute, void* errorHandle) {
  // The buffer must hold at least 4 bytes whatever the attribute's size. A getter that writes only
  // 2 bytes, say 0x0102, over an old 0xFFFFFFFF then reads back as 0x00000102 on a little-endian
  // machine, not 0xFFFF0102. The clearing comes before the handle test, so a null handle also
  // leaves 0.
  if (value) std::memset(value, 0, 4);
  return DirectOCIAttrGet(handle, handleType, value, size, attribute, errorHandle);
}

int32_t DirectOCIAttrSet(void* handle, uint32_t, void* value, uint32_t size, uint32_t attribute,
                         void* errorHandle) {
  if (!handle) return OCI_INVALID_HANDLE;
  return TNetHandle::FromHandle(handle)->SetAttr(value, size, attribute, ErrorHandleOf(errorHandle));
}

int32_t DirectOCIAttrSetInt(void* handle, uint32_t handleType, void* value, uint32_t size, uint32_t attribute,
                            void* errorHandle) {
  return DirectOCIAttrSet(handle, handleType, value, size, attribute, errorHandle);
}

// The extra memory size and user memory arguments are ignored, so the caller's user memory pointer
// is never written.
int32_t DirectOCIDescriptorAlloc(const void* parent, void** descriptor, uint32_t type, size_t, void**) {
  return HandOut(CreateNetDescriptor(type, TNetHandle::FromHandle(parent)), descriptor);
}

int32_t DirectOCIDescriptorFree(void* descriptor, uint32_t type) {
  // The type argument alone decides whether the object is deleted; the object itself is not asked.
  // A caller must therefore pass the descriptor's real type, and a parameter descriptor still
  // reports success.
  if (type != OCI_DTYPE_PARAM) FreeNetHandle(descriptor);
  return OCI_SUCCESS;
}

int32_t DirectOCIErrorGet(void* handle, uint32_t, void*, int32_t* errorCode, void* buffer, uint32_t bufferSize,
                          uint32_t handleType) {
  // The type is tested before the cast because ErrorHandleOf would treat any other object as an
  // error handle.
  if (handleType != OCI_HTYPE_ERROR || !handle) return OCI_INVALID_HANDLE;
  const TNetErrorHandle* error = ErrorHandleOf(handle);
  // Written ahead of the OCI_NO_DATA return, so a caller without a pending error gets code 0
  // rather than a stale value.
  if (errorCode) *errorCode = error->Code;
  if (error->Code == 0) return OCI_NO_DATA;
  CopyTextOut(error->Message, buffer, bufferSize, error->Utf16());
  return OCI_SUCCESS;
}

int32_t DirectOCIHandleAlloc(const void* parent, void** handle, uint32_t type, size_t, void**) {
  return HandOut(CreateNetHandle(type, TNetHandle::FromHandle(parent)), handle);
}

int32_t DirectOCIHandleFree(void* handle, uint32_t) {
  FreeNetHandle(handle);
  return OCI_SUCCESS;
}

int32_t DirectOCIParamGet(const void* handle, uint32_t, void* errorHandle, void** descriptor, uint32_t position) {
  if (!handle) return OCI_INVALID_HANDLE;
  return TNetHandle::FromHandle(handle)->GetParam(ErrorHandleOf(errorHandle), descriptor, position);
}

int32_t DirectOCIServerAttach(void* server, void*, const void* connectText, int32_t connectTextLength, uint32_t) {
  if (!server) return OCI_INVALID_HANDLE;
  TNetServerHandle* handle = TNetHandle::HandleAs<TNetServerHandle>(server);
  // Zero and negative lengths become an empty length. Cast directly, -1 would turn into the
  // largest size_t and the read would run far past the text.
  const size_t length = connectTextLength > 0 ? static_cast<size_t>(connectTextLength) : 0;
  handle->ServerText = ReadCallerText(handle->Utf16(), connectText, length);
  return OCI_SUCCESS;
}

int32_t DirectOCIServerDetach(void*, void*, uint32_t) { return OCI_SUCCESS; }

int32_t DirectOCIEnvCreate(void** environment, uint32_t mode, void*, TOCIMalloc, TOCIRealloc, TOCIMfree, size_t,
                           void**) {
  // An environment has no parent, so it is built directly instead of through CreateNetHandle. The
  // memory callbacks are ignored; the object comes from make_unique and is released through
  // DirectOCIHandleFree.
  return HandOut(std::make_unique<TNetEnvironmentHandle>(mode), environment);
}

// ---- session and transaction ----

namespace {

TNetServiceContext* ServiceContextOf(void* handle) { return TNetHandle::HandleAs<TNetServiceContext>(handle); }

// A caller's text that is wiped when it goes (passwords).
struct TCallerSecret {
  TCallerSecret(bool utf16, const void* text, uint32_t length) : Text(ReadCallerText(utf16, text, length)) {}
  // The destructor body runs before the member string releases its buffer, so the bytes are still
  // owned while they are overwritten. Copying is deleted so that no second holder of the text
  // arises.
  ~TCallerSecret() { SecureWipe(Text.data(), Text.size()); }
  TCallerSecret(const TCallerSecret&) = delete;
  TCallerSecret& operator=(const TCallerSecret&) = delete;
  std::string Text;
};

}  // namespace

int32_t DirectOCISessionBegin(void* serviceContext, void* errorHandle, void* session, uint32_t, uint32_t mode) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = ServiceContextOf(serviceContext);
  // A null session keeps the one already stored. The assignment has to precede Logon, which
  // receives no session argument; it is not undone here if the logon fails.
  if (session) context->Session = TNetHandle::HandleAs<TNetSessionHandle>(session);
  return context->Logon(ErrorHandleOf(errorHandle), mode);
}

int32_t DirectOCISessionEnd(void* serviceContext, void* errorHandle, void*, uint32_t) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  // The session argument is ignored: what ends is the logon of this service context.
  return ServiceContextOf(serviceContext)->Logoff(ErrorHandleOf(errorHandle));
}

int32_t DirectOCIPasswordChange(void* serviceContext, void* errorHandle, const void* userName,
                                uint32_t userNameLength, const void* oldPassword, uint32_t oldPasswordLength,
                                const void* newPassword, uint32_t newPasswordLength, uint32_t) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = ServiceContextOf(serviceContext);
  // The text form comes from the service context, not the error handle, and applies to all three
  // texts. Lengths count bytes, so a four-letter ASCII password has length 8 in a UTF-16
  // environment.
  const bool utf16 = context->Utf16();
  const std::string user = ReadCallerText(utf16, userName, userNameLength);
  // Both secrets live until ChangePassword has returned and are wiped on the way out, also when an
  // exception unwinds through here.
  const TCallerSecret oldSecret(utf16, oldPassword, oldPasswordLength);
  const TCallerSecret newSecret(utf16, newPassword, newPasswordLength);
  return context->ChangePassword(ErrorHandleOf(errorHandle), user, oldSecret.Text, newSecret.Text);
}

int32_t DirectOCITransCommit(void* serviceContext, void* errorHandle, uint32_t) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  return ServiceContextOf(serviceContext)->Commit(ErrorHandleOf(errorHandle));
}

int32_t DirectOCITransRollback(void* serviceContext, void* errorHandle, uint32_t) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  return ServiceContextOf(serviceContext)->Rollback(ErrorHandleOf(errorHandle));
}

int32_t DirectOCIBreak(void* serviceContext, void* errorHandle) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  return ServiceContextOf(serviceContext)->Break(ErrorHandleOf(errorHandle));
}

int32_t DirectOCIServerVersion(void* handle, void*, void* buffer, uint32_t bufferSize, uint8_t) {
  if (!handle) return OCI_INVALID_HANDLE;
  // The error handle is not passed on, so a failure shows only in the return code.
  return ServiceContextOf(handle)->GetVersionBanner(buffer, bufferSize);
}

// ---- registration ----

// The entries this unit and OraNetValueCalls.cpp fill, by entry name; the
// routine of entry X is DirectX.
// clang-format off
#define KX_NET_CALL_ROUTINES(X) \
  X(OCIAttrGet) X(OCIAttrGetInt) X(OCIAttrSet) X(OCIAttrSetInt) X(OCIDescriptorAlloc) X(OCIDescriptorFree) \
  X(OCIErrorGet) X(OCIHandleAlloc) X(OCIHandleFree) X(OCIParamGet) X(OCIServerAttach) X(OCIServerDetach) \
  X(OCIEnvCreate) \
  X(OCISessionBegin) X(OCISessionEnd) X(OCIPasswordChange) X(OCITransCommit) X(OCITransRollback) X(OCIBreak) \
  X(OCIServerVersion) \
  X(OCINumberAssign) X(OCINumberCmp) X(OCINumberFromInt) X(OCINumberFromReal) X(OCINumberFromText) \
  X(OCINumberToInt) X(OCINumberToReal) X(OCINumberToText) \
  X(OCIDateTimeConstruct) X(OCIDateTimeCheck) X(OCIDateTimeFromText) X(OCIDateTimeToText) \
  X(OCIDateTimeGetDate) X(OCIDateTimeGetTime) X(OCIDateTimeGetTimeZoneOffset) X(OCIDateTimeGetTimeZoneName) \
  X(OCIDateTimeAssign) X(OCIDateTimeCompare) \
  X(OCIIntervalFromText) X(OCIIntervalToText) X(OCIIntervalCheck) X(OCIIntervalAssign) X(OCIIntervalCompare) \
  X(OCIIntervalSetYearMonth) X(OCIIntervalGetYearMonth) X(OCIIntervalSetDaySecond) \
  X(OCIIntervalGetDaySecond) X(OCIIntervalFromNumber)
// clang-format on

void RegisterDirectOCIRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
// Expands once per list entry: X(OCIAttrGet) becomes routines.OCIAttrGet = DirectOCIAttrGet. A new
// routine needs only its name in the list, provided the table has a member of that name and the
// function carries the Direct prefix.
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_CALL_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

void UnregisterDirectOCIRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
// Uses the same list as registration, so every entry set there is reset here and entries outside
// the list stay untouched.
#define KX_NET_UNREGISTER(Name) routines.Name = KX_OCI_NOT_LINKED(Name);
  KX_NET_CALL_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_CALL_ROUTINES

}  // namespace kx
