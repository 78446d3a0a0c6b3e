// Direct-mode handles and descriptors.
#include "oracle/direct/OraNetHandles.h"

#include <cstring>
#include <new>

#include "core/KxUtf.h"
#include "crypto/KxSecureWipe.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetDescribe.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

using TNetHandleFactory = std::unique_ptr<TNetHandle> (*)(TNetHandle* owner);

// One row of a creation table: the OCI type code and the function that makes its object.
// Supporting another type takes only another row, since CreateOfKind looks at nothing else.
struct TNetHandleKind {
  uint32_t Type;
  TNetHandleFactory Create;
};

template <class T>
std::unique_ptr<TNetHandle> MakeNetHandle(TNetHandle* owner) {
  return std::make_unique<T>(owner);
}

// For a class that serves several type codes. The factory signature passes only the owner, so the
// code is fixed as a template argument; both interval rows make the same class but with different
// kinds.
template <class T, uint32_t Kind>
std::unique_ptr<TNetHandle> MakeNetKindHandle(TNetHandle* owner) {
  return std::make_unique<T>(owner, Kind);
}

// The handle types of DirectOCIHandleAlloc.
const TNetHandleKind kNetHandleKinds[] = {
    {OCI_HTYPE_ERROR, MakeNetHandle<TNetErrorHandle>},
    {OCI_HTYPE_SERVER, MakeNetHandle<TNetServerHandle>},
    {OCI_HTYPE_SESSION, MakeNetHandle<TNetSessionHandle>},
    {OCI_HTYPE_SVCCTX, MakeNetHandle<TNetServiceContext>},
    {OCI_HTYPE_STMT, MakeNetHandle<TNetStatement>},
    {OCI_HTYPE_DESCRIBE, MakeNetHandle<TNetDescribeHandle>},
};

// The descriptor types of DirectOCIDescriptorAlloc (the timestamps apart:
// CreateNetDescriptor makes them).
const TNetHandleKind kNetDescriptorKinds[] = {
    {OCI_DTYPE_ROWID, MakeNetHandle<TNetRowidDescriptor>},
    {OCI_DTYPE_INTERVAL_YM, MakeNetKindHandle<TNetIntervalDescriptor, OCI_DTYPE_INTERVAL_YM>},
    {OCI_DTYPE_INTERVAL_DS, MakeNetKindHandle<TNetIntervalDescriptor, OCI_DTYPE_INTERVAL_DS>},
    {kNetDescriptorLob, MakeNetKindHandle<TNetLobLocator, kNetDescriptorLob>},
    {kNetDescriptorFile, MakeNetKindHandle<TNetLobLocator, kNetDescriptorFile>},
    {kNetDescriptorXmlStream, MakeNetHandle<TNetXmlStream>},
};

// A linear scan in table order. An unlisted type falls through to null, which callers must check
// before using the result.
template <size_t N>
std::unique_ptr<TNetHandle> CreateOfKind(const TNetHandleKind (&kinds)[N], uint32_t type, TNetHandle* owner) {
  for (const TNetHandleKind& kind : kinds)
    if (kind.Type == type) return kind.Create(owner);
  return nullptr;
}

// The bytes are overwritten before clear, because clear only resets the length and would leave the
// characters in the buffer.
void WipeText(std::string& text) {
  SecureWipe(text.data(), text.size());
  text.clear();
}

}  // namespace

// ---- TNetHandle ----

TNetHandle::~TNetHandle() {
  FSelfRef = nullptr;
  // Balances the increment in the constructor. Relaxed order is enough because the count guards no
  // other data.
  FInstanceCount.fetch_sub(1, std::memory_order_relaxed);
}

// Climbs the owner chain by virtual calls until TNetEnvironmentHandle's override returns itself.
// Each owner on the way is dereferenced, so all of them must still be alive.
TNetEnvironmentHandle* TNetHandle::Environment() const { return FOwner ? FOwner->Environment() : nullptr; }

// Looked up at every call and not cached, so setting OCI_ATTR_ENV_UTF16 on the environment also
// changes handles that already exist below it.
bool TNetHandle::Utf16() const {
  const TNetEnvironmentHandle* environment = Environment();
  return environment && environment->Utf16;
}

int32_t TNetHandle::GetAttr(void*, uint32_t*, uint32_t, TNetErrorHandle*) { return OCI_INVALID_HANDLE; }

int32_t TNetHandle::SetAttr(void*, uint32_t, uint32_t, TNetErrorHandle*) { return OCI_INVALID_HANDLE; }

int32_t TNetHandle::GetParam(TNetErrorHandle*, void**, uint32_t) { return OCI_INVALID_HANDLE; }

int32_t TNetHandle::ReturnText(const TNetEnvironmentHandle* environment, void* value, uint32_t* size,
                               std::string_view text) {
  if (environment && environment->Utf16) {
    const std::u16string units = DecodeUtf8(text);
    // Sizes are in bytes, two per UTF-16 unit: "ABC" gives 3 units and 6 bytes, and *size reports
    // 6.
    FTextResult.resize(units.size() * 2);
    if (!units.empty()) std::memcpy(FTextResult.data(), units.data(), FTextResult.size());
  } else {
    FTextResult.assign(text.begin(), text.end());
  }
  // An empty buffer may still have a non-null data pointer, so null is chosen explicitly to keep
  // the empty-text answer uniform.
  void* address = FTextResult.empty() ? nullptr : FTextResult.data();
  if (value) *static_cast<void**>(value) = address;
  if (size) *size = static_cast<uint32_t>(FTextResult.size());
  return OCI_SUCCESS;
}

// ---- TNetEnvironmentHandle ----

TNetEnvironmentHandle::TNetEnvironmentHandle(uint32_t mode)
    : TNetHandle(nullptr),
      Utf16((mode & OCI_UTF16) != 0),
      NCharLiteralReplace((mode & OCI_NCHAR_LITERAL_REPLACE_ON) != 0) {}

int32_t TNetEnvironmentHandle::GetAttr(void* value, uint32_t* size, uint32_t attribute,
                                       TNetErrorHandle* errorHandle) {
  if (attribute != OCI_ATTR_ENV_UTF16) return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  if (value) *static_cast<uint8_t*>(value) = Utf16 ? 1 : 0;
  return OCI_SUCCESS;
}

int32_t TNetEnvironmentHandle::SetAttr(void* value, uint32_t size, uint32_t attribute,
                                       TNetErrorHandle* errorHandle) {
  if (attribute != OCI_ATTR_ENV_UTF16) return TNetHandle::SetAttr(value, size, attribute, errorHandle);
  // A null value pointer counts as 0 and switches UTF-16 off.
  Utf16 = value && *static_cast<const uint8_t*>(value) != 0;
  return OCI_SUCCESS;
}

// ---- TNetErrorHandle ----

void TNetErrorHandle::SetError(int32_t code, std::string message) {
  Code = code;
  Message = std::move(message);
}

int32_t TNetErrorHandle::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  uint32_t number = 0;
  switch (attribute) {
    case kNetAttrNumDmlErrors: number = static_cast<uint32_t>(Errors.Count()); break;
    case kNetAttrDmlRowOffset: number = static_cast<uint32_t>(RowOffset); break;
    default: return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
  // Tested after the switch, so an unknown attribute gives the base class's status even when value
  // is null.
  if (!value) return OCI_ERROR;
  std::memcpy(value, &number, sizeof number);
  if (size) *size = sizeof number;
  return OCI_SUCCESS;
}

// Creates no handle: *descriptor must already hold an error handle of the caller's, which is
// overwritten with the entry. A null there is refused before the position is looked at.
int32_t TNetErrorHandle::GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) {
  if (!descriptor || !*descriptor) return OCI_INVALID_HANDLE;
  // Positions run from 0 to Count() - 1. With 2 errors, position 2 gives ORA-24334, which ends a
  // caller's loop; with an empty list position 0 already does.
  if (position >= static_cast<uint32_t>(Errors.Count())) {
    if (errorHandle) errorHandle->SetError(kNetNoDescriptorCode, SNetNoDescriptor);
    return OCI_ERROR;
  }
  const TNetErrorEntry* entry = Errors.Item(static_cast<int32_t>(position));
  // An unchecked cast: a handle of another class here would have its memory overwritten as if it
  // were an error handle.
  auto* row = HandleAs<TNetErrorHandle>(*descriptor);
  row->SetError(entry->SecondValue, entry->Message);
  row->RowOffset = entry->FirstValue;
  return OCI_SUCCESS;
}

// ---- TNetSessionHandle ----

TNetSessionHandle::~TNetSessionHandle() { WipeText(Password); }

int32_t TNetSessionHandle::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case OCI_ATTR_USERNAME:
      UserName = ReadCallerText(Utf16(), value, size);
      return OCI_SUCCESS;
    case OCI_ATTR_PASSWORD:
      // Wiped before the assignment, which may free or partly reuse the old buffer and so leave
      // the former password in memory.
      WipeText(Password);
      Password = ReadCallerText(Utf16(), value, size);
      return OCI_SUCCESS;
    case OCI_ATTR_CLIENT_IDENTIFIER:
      ClientIdentifier = ReadCallerText(Utf16(), value, size);
      return OCI_SUCCESS;
    default:
      return TNetHandle::SetAttr(value, size, attribute, errorHandle);
  }
}

// ---- TNetIntervalDescriptor ----

TNetIntervalDescriptor::TNetIntervalDescriptor(TNetHandle* owner, uint32_t kind)
    : TNetDescriptor(owner),
      Value(FStorage.Make(kind == OCI_DTYPE_INTERVAL_YM)) {}

// Value points into FStorage and owns nothing, so it needs no delete here.
TNetIntervalDescriptor::~TNetIntervalDescriptor() = default;

// ---- creation ----

std::unique_ptr<TNetHandle> CreateNetHandle(uint32_t handleType, TNetHandle* owner) {
  return CreateOfKind(kNetHandleKinds, handleType, owner);
}

// The range test relies on the timestamp codes being consecutive. The code is passed on as the
// kind, so type 69 makes a descriptor whose value has kind 69.
std::unique_ptr<TNetHandle> CreateNetDescriptor(uint32_t descriptorType, TNetHandle* owner) {
  // The three timestamp types (68 to 70) without a walk of the table: one
  // is made per item of a timestamp parameter array.
  if (descriptorType >= OCI_DTYPE_TIMESTAMP && descriptorType <= OCI_DTYPE_TIMESTAMP_LTZ)
    return std::make_unique<TNetTimestampDescriptor>(owner, static_cast<int32_t>(descriptorType));
  return CreateOfKind(kNetDescriptorKinds, descriptorType, owner);
}

// ---- TNetSharedRef ----

void TNetSharedRef::Release(TNetSharedRef* ref) {
  if (!ref || ref->RefCount() <= 0) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes writes done before other releases visible before the delete.
  if (ref->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ref;
}

// With a count of 3, the target is destroyed now, the count drops to 2 and the holder stays, so
// the other two references read a null Target() instead of a dangling one. The last Release then
// deletes the empty holder.
void TNetSharedRef::ReleaseAndClear(TNetSharedRef* ref) {
  if (!ref || ref->RefCount() <= 0) return;
  ref->FTarget.reset();
  if (ref->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ref;
}

}  // namespace kx
