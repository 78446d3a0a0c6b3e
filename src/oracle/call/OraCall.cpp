// The OCI 8 and Oracle 7 function tables.
#include "oracle/call/OraCall.h"

#include <dlfcn.h>

#include <iterator>

#include "core/KxExceptions.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"

namespace kx {

namespace {

// The entry lists number their entries 1, 2, 3 ... in order.
template <size_t N>
constexpr bool OraEntriesNumberedInOrder(const int32_t (&numbers)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (numbers[i] != static_cast<int32_t>(i + 1)) return false;
  return true;
}

#define KX_OCI_ENTRY_NUMBER(Number, Name) Number,
constexpr int32_t kOCI8EntryNumbers[] = {KX_OCI8_ENTRIES(KX_OCI_ENTRY_NUMBER)};
constexpr int32_t kOCI7EntryNumbers[] = {KX_OCI7_ENTRIES(KX_OCI_ENTRY_NUMBER)};
#undef KX_OCI_ENTRY_NUMBER
static_assert(std::size(kOCI8EntryNumbers) == TOCI8Entries::Count && OraEntriesNumberedInOrder(kOCI8EntryNumbers));
static_assert(std::size(kOCI7EntryNumbers) == TOCI7Entries::Count && OraEntriesNumberedInOrder(kOCI7EntryNumbers));

#define KX_OCI_ENTRY_NAME(Number, Name) #Name,
constexpr const char* kOCI8EntryNames[] = {nullptr, KX_OCI8_ENTRIES(KX_OCI_ENTRY_NAME)};
constexpr const char* kOCI7EntryNames[] = {nullptr, KX_OCI7_ENTRIES(KX_OCI_ENTRY_NAME)};
#undef KX_OCI_ENTRY_NAME

}  // namespace

void OCIFunctionNotLinked() { throw Exception(SOCIFunctionNotLinked); }

std::atomic<bool> IsOCI7ProcessInited{false};

// ---- entry access by number ----

#define KX_OCI_ENTRY_GET(Number, Name) \
  case Number:                         \
    return reinterpret_cast<TOCIProc>(Name);
#define KX_OCI_ENTRY_SET(Number, Name)                                                        \
  case Number:                                                                                \
    Name = proc ? reinterpret_cast<T##Name>(proc) : TOCINotLinked<T##Name>::Call; \
    break;
#define KX_OCI_ENTRY_LINKED(Number, Name) \
  case Number:                            \
    return Name != nullptr && Name != TOCINotLinked<T##Name>::Call;

const char* TOCI8Entries::EntryName(int32_t number) {
  return number >= 1 && number <= Count ? kOCI8EntryNames[number] : nullptr;
}

TOCIProc TOCI8Entries::GetEntry(int32_t number) const {
  switch (number) {
    KX_OCI8_ENTRIES(KX_OCI_ENTRY_GET)
    default:
      return nullptr;
  }
}

void TOCI8Entries::SetEntry(int32_t number, TOCIProc proc) {
  switch (number) {
    KX_OCI8_ENTRIES(KX_OCI_ENTRY_SET)
    default:
      break;
  }
}

bool TOCI8Entries::IsLinked(int32_t number) const {
  switch (number) {
    KX_OCI8_ENTRIES(KX_OCI_ENTRY_LINKED)
    default:
      return false;
  }
}

const char* TOCI7Entries::EntryName(int32_t number) {
  return number >= 1 && number <= Count ? kOCI7EntryNames[number] : nullptr;
}

TOCIProc TOCI7Entries::GetEntry(int32_t number) const {
  switch (number) {
    KX_OCI7_ENTRIES(KX_OCI_ENTRY_GET)
    default:
      return nullptr;
  }
}

void TOCI7Entries::SetEntry(int32_t number, TOCIProc proc) {
  switch (number) {
    KX_OCI7_ENTRIES(KX_OCI_ENTRY_SET)
    default:
      break;
  }
}

bool TOCI7Entries::IsLinked(int32_t number) const {
  switch (number) {
    KX_OCI7_ENTRIES(KX_OCI_ENTRY_LINKED)
    default:
      return false;
  }
}

#undef KX_OCI_ENTRY_GET
#undef KX_OCI_ENTRY_SET
#undef KX_OCI_ENTRY_LINKED

// ---- TOCIAPI ----

TOCIProc TOCIAPI::GetProc(const char* name) const {
  void* library = FHome ? FHome->LibraryHandle : nullptr;
  if (!library) return nullptr;
  return reinterpret_cast<TOCIProc>(dlsym(library, name));
}

TOCIProc TOCIAPI::GetOptionalProc(const char* name) const {
  (void)name;
  return nullptr;
}

bool TOCIAPI::HasProc(void* library, const char* name) { return library && dlsym(library, name); }

// ---- TOCI8API ----

void TOCI8API::LookUp(int32_t first, int32_t last) {
  for (int32_t number = first; number <= last; ++number) SetEntry(number, GetProc(EntryName(number)));
}

// The groups of entries, by what admits them:
//   OCI 8 interface:    1-46, 51-78, 80, 81, 206-212 (2 and 4 copy 1 and 3,
//                       which the library exports under those names);
//     with objects:     82-90, 92-104, 106-154 (91 and 105 are direct-only);
//   client 8.1 and up:  155, 157-166;
//   client 9.0 and up:  156, 167-201, 205, 47, 49, 50 (48 is direct-only;
//                       202-204 through the optional lookup);
//   client 10.0 and up: 79.
void TOCI8API::Init() {
  std::lock_guard lock(FLock);
  if (Inited()) return;
  const TOracleHome& home = *Home();
  if (HasCallStyle(home.Flags, TOCICallStyle::OCI80)) {
    LookUp(1, 46);
    LookUp(51, 78);
    LookUp(80, 81);
    LookUp(206, 212);
    OCIAttrGetInt = OCIAttrGet;
    OCIAttrSetInt = OCIAttrSet;
    if (OCISettings.ObjectSupport) {
      LookUp(82, 90);
      LookUp(92, 104);
      LookUp(106, 154);
      SetEntry(91, nullptr);
      SetEntry(105, nullptr);
    }
  }
  if (home.Version >= 8100) {
    LookUp(155, 155);
    LookUp(157, 166);
  }
  if (home.Version >= 9000) {
    LookUp(156, 156);
    LookUp(167, 201);
    LookUp(205, 205);
    for (int32_t number = 202; number <= 204; ++number) SetEntry(number, GetOptionalProc(EntryName(number)));
    LookUp(47, 47);
    LookUp(49, 50);
    SetEntry(48, nullptr);
  }
  if (home.Version >= 10000) LookUp(79, 79);
  // The environment modes TOCIEnvironment::Init gives such a client.
  FLetsHostLockGo.store(home.Version >= 8100 && OCISettings.OCIThreaded && OCISettings.OCIUseMutex,
                        std::memory_order_release);
  FInited.store(true, std::memory_order_release);
}

void TOCI8API::ReleaseEntries() {
  std::lock_guard lock(FLock);
  FInited.store(false, std::memory_order_release);
  FLetsHostLockGo.store(false, std::memory_order_release);
  static_cast<TOCI8Entries&>(*this) = TOCI8Entries();
}

void TOCI8API::CheckOCIResult(int32_t status, const TOCISvcCtx* svcCtx) const {
  TOraError::CheckStatus(OCIErrorGet, status, svcCtx->Unicode, svcCtx->ErrorHandle);
}

void TOCI8API::CheckOCIErrorHandle(int32_t status, bool unicode, void* errorHandle) const {
  TOraError::CheckStatus(OCIErrorGet, status, unicode, errorHandle);
}

void TOCI8API::CheckOCIStatus(int32_t status, const TOCISvcCtx* svcCtx) const {
  if (status != OCI_SUCCESS) CheckOCIResult(status, svcCtx);
}

void TOCI8API::CheckOCIErrorHandleStatus(int32_t status, bool unicode, void* errorHandle) const {
  if (status != OCI_SUCCESS) CheckOCIErrorHandle(status, unicode, errorHandle);
}

int32_t TOCI8API::GetOraErrorText(int32_t status, const TOCISvcCtx* svcCtx, std::string& text) const {
  return TOraError::GetErrorText(OCIErrorGet, status, svcCtx->Unicode, svcCtx->ErrorHandle, text);
}

int32_t TOCI8API::GetOraErrorCode(int32_t status, const TOCISvcCtx* svcCtx) const {
  std::string text;
  return GetOraErrorText(status, svcCtx, text);
}

bool TOCI8API::IsUnicodeEnvironment(void* envHandle, void* errorHandle) {
  if (Home()->Version < 9000) return false;
  uint8_t value = 0;
  CheckOCIErrorHandleStatus(OCIAttrGet(envHandle, OCI_HTYPE_ENV, &value, nullptr, OCI_ATTR_ENV_UTF16, errorHandle),
                            false, errorHandle);
  return value != 0;
}

int32_t TOCI8API::GetEnvAttrInt(void* envHandle, void* errorHandle, uint32_t attribute) {
  int32_t value = 0;
  CheckOCIErrorHandleStatus(OCIAttrGet(envHandle, OCI_HTYPE_ENV, &value, nullptr, attribute, errorHandle), false,
                            errorHandle);
  return value;
}

int32_t TOCI8API::GetEnvAttr30(void* envHandle, void* errorHandle) { return GetEnvAttrInt(envHandle, errorHandle, 30); }

int32_t TOCI8API::GetEnvAttr84(void* envHandle, void* errorHandle) { return GetEnvAttrInt(envHandle, errorHandle, 84); }

// ---- TOCIBlockingCall ----

TOCIBlockingCall::TOCIBlockingCall(const TOCISvcCtx& svcCtx, bool callsBack) {
  if (!callsBack && svcCtx.OCI8API && svcCtx.OCI8API->LetsHostLockGo()) FReleased.emplace();
}

TOCIBlockingCall::TOCIBlockingCall(const TOCI8API& api) {
  if (api.LetsHostLockGo()) FReleased.emplace();
}

// ---- TOCI7API ----

void TOCI7API::Init() {
  std::lock_guard lock(FLock);
  if (Inited()) return;
  if (!HasCallStyle(Home()->Flags, TOCICallStyle::OCI73)) return;
  for (int32_t number = 1; number <= Count; ++number) SetEntry(number, GetProc(EntryName(number)));
  FInited.store(true, std::memory_order_release);
}

void TOCI7API::Release() {
  std::lock_guard lock(FLock);
  FInited.store(false, std::memory_order_release);
  static_cast<TOCI7Entries&>(*this) = TOCI7Entries();
}

// A client library without the Oracle 7 entry points must not fail the
// environment that asks for this: opinit is called only when it is there.
void TOCI7API::InitProcess(bool flag) {
  if (!HasCallStyle(Home()->Flags, TOCICallStyle::OCI73)) return;
  IsOCI7ProcessInited.store(flag);
  if (opinit && opinit != TOCINotLinked<Topinit>::Call) opinit(0);
}

}  // namespace kx
