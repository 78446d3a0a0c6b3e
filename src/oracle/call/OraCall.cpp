// The OCI 8 and Oracle 7 function tables.
#include "oracle/call/OraCall.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"

namespace kx {

namespace {

// ORA-01013, the error a break ends a call with.
constexpr int32_t kOCICallCancelled = 1013;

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

// Every table alive, so that a placeholder can say which tables lack its
// entry.  Made once and never freed: tables of homes that static
// destructors release may still go after every other static.  Taken
// before a table's own lock, never after it.
struct TTableRecord {
  const TOCIAPI* Api;
  const TOCI8Entries* Entries8;
  const TOCI7Entries* Entries7;
  std::mutex* TableLock;
};

struct TTableRegistry {
  std::mutex Lock;
  std::vector<TTableRecord> Tables;
};

// A forked child starts a new one (RenewOCITableRegistry) with its new
// homes: the inherited tables' locks may be held by threads of the parent.
TForkRenewed<TTableRegistry> gTables;

TTableRegistry& Tables() { return *gTables; }

// The entry of that name in a filled table that holds its placeholder:
// where the table's home has it ("direct mode", or the library file and
// client version); empty when the table has it, is not filled or has no
// home.
template <class TEntries>
std::string MissingIn(const TOCIAPI& api, const TEntries& entries, const char* name) {
  const TOracleHome* home = api.Home();
  if (!home || !api.Inited()) return {};
  for (int32_t number = 1; number <= TEntries::Count; ++number) {
    if (std::strcmp(TEntries::EntryName(number), name) != 0) continue;
    if (entries.IsLinked(number)) return {};
    if (home->IsDirect()) return "direct mode";
    std::string place = home->OCIDLL.empty() ? std::string("no client library") : home->OCIDLL;
    if (!home->VersionText.empty()) place += " " + home->VersionText;
    return place;
  }
  return {};
}

// " (place; place)" for the tables that lack the entry; empty when none is
// known.
std::string NotLinkedPlaces(const char* name) {
  TTableRegistry& registry = Tables();
  std::lock_guard lock(registry.Lock);
  std::vector<std::string> places;
  for (const TTableRecord& table : registry.Tables) {
    std::lock_guard tableLock(*table.TableLock);
    std::string place = table.Entries8 ? MissingIn(*table.Api, *table.Entries8, name)
                                       : MissingIn(*table.Api, *table.Entries7, name);
    if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end())
      places.push_back(std::move(place));
  }
  std::string text;
  for (const std::string& place : places) text += (text.empty() ? " (" : "; ") + place;
  return text.empty() ? text : text + ")";
}

void RegisterTable(const TTableRecord& table) {
  TTableRegistry& registry = Tables();
  std::lock_guard lock(registry.Lock);
  registry.Tables.push_back(table);
}

void UnregisterTable(const TOCIAPI* api) {
  TTableRegistry& registry = Tables();
  std::lock_guard lock(registry.Lock);
  std::erase_if(registry.Tables, [api](const TTableRecord& table) { return table.Api == api; });
}

struct TPlaceholderName {
  TOCIProc Proc;
  const char* Name;
};

#define KX_OCI_PLACEHOLDER_NAME(Number, Name) {reinterpret_cast<TOCIProc>(KX_OCI_NOT_LINKED(Name)), #Name},
const TPlaceholderName kPlaceholderNames[] = {KX_OCI8_ENTRIES(KX_OCI_PLACEHOLDER_NAME)
                                                  KX_OCI7_ENTRIES(KX_OCI_PLACEHOLDER_NAME)};
#undef KX_OCI_PLACEHOLDER_NAME

}  // namespace

void RenewOCITableRegistry() { gTables.Renew(); }

void OCIFunctionNotLinked(const char* entryName) {
  if (!entryName) throw Exception(SOCIFunctionNotLinked);
  throw Exception(std::string(SOCIFunctionNotLinked) + ": " + entryName + NotLinkedPlaces(entryName));
}

const char* OCINotLinkedEntryName(TOCIProc proc) {
  if (!proc) return nullptr;
  for (const TPlaceholderName& entry : kPlaceholderNames)
    if (entry.Proc == proc) return entry.Name;
  return nullptr;
}

std::atomic<bool> IsOCI7ProcessInited{false};

// ---- entry access by number ----

#define KX_OCI_ENTRY_GET(Number, Name) \
  case Number:                         \
    return reinterpret_cast<TOCIProc>(Name);
#define KX_OCI_ENTRY_SET(Number, Name)                                                        \
  case Number:                                                                                \
    Name = proc ? reinterpret_cast<T##Name>(proc) : KX_OCI_NOT_LINKED(Name); \
    break;
#define KX_OCI_ENTRY_LINKED(Number, Name) \
  case Number:                            \
    return Name != nullptr && Name != KX_OCI_NOT_LINKED(Name);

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

TOCI8API::TOCI8API(TOracleHome* home) : TOCIAPI(home) { RegisterTable({this, this, nullptr, &FLock}); }

TOCI8API::~TOCI8API() {
  UnregisterTable(this);
  ReleaseEntries();
}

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
  // Every value object's call comes through here: a filled table is seen
  // by the acquire read alone, the lock is taken on first use only.
  if (Inited()) return;
  std::lock_guard lock(FLock);
  if (Inited()) return;
  const TOracleHome& home = *Home();
  if (HasCallStyle(home.Flags, TOCICallStyle::OCI80)) {
    LookUp(1, 46);
    LookUp(51, 78);
    LookUp(80, 81);
    LookUp(206, 212);
    // A copy of a placeholder would pass for linked: it is not the
    // entry's own.
    SetEntry(2, IsLinked(1) ? reinterpret_cast<TOCIProc>(OCIAttrGet) : nullptr);
    SetEntry(4, IsLinked(3) ? reinterpret_cast<TOCIProc>(OCIAttrSet) : nullptr);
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
  // Whatever the library made of a call on another process's handles (a
  // direct-mode transport's refusal, a wait it ended), the call was
  // refused.
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO && !svcCtx->OwnedHere()) RaiseForkedAway();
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
  if (!svcCtx.OwnedHere()) RaiseForkedAway();
  if (!callsBack && svcCtx.OCI8API && svcCtx.OCI8API->LetsHostLockGo()) FReleased.emplace();
}

TOCIBlockingCall::TOCIBlockingCall(const TOCI8API& api) {
  if (api.LetsHostLockGo()) FReleased.emplace();
}

bool OCICallInterrupted(bool oncePerSlice) {
  if (KxInterruptKept()) return true;
  if (!KxWaitSliced()) return false;
  if (oncePerSlice) {
    thread_local std::chrono::steady_clock::time_point tNextAsk;
    const auto now = std::chrono::steady_clock::now();
    if (now < tNextAsk) return false;
    tNextAsk = now + std::chrono::milliseconds(kWaitSliceMs);
  }
  TKxBlockingWait released;
  return KxWaitInterrupted();
}

void RaiseOCICallCancelled() {
  throw EOraError(kOCICallCancelled, "ORA-01013: user requested cancel of current operation");
}

// ---- TOCI7API ----

TOCI7API::TOCI7API(TOracleHome* home) : TOCIAPI(home) { RegisterTable({this, nullptr, this, &FLock}); }

TOCI7API::~TOCI7API() {
  UnregisterTable(this);
  Release();
}

void TOCI7API::Init() {
  if (Inited()) return;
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
  if (IsLinked(32)) opinit(0);
}

}  // namespace kx
