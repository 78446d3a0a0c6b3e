// OCI environments and service contexts.
#include "oracle/call/OraEnvironment.h"

#include <algorithm>

#include "core/KxFormat.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"

namespace kx {

namespace {

// Creates and tears down OCI environment handles and attaches service contexts to them. Init
// chooses the mode and the creating call from the client version and OCISettings, and sets FInited
// last. SetEnvironment initialises an environment when needed, registers the context in its list,
// which takes a reference, and copies its tables and handles into the context. Teardown goes the
// other way: a context frees its own handle while it still has the table, then detaches, and the
// environment frees its error handle before the environment handle.
constexpr std::string_view kEnvironmentUnit = "OraEnvironment";
constexpr uint16_t kAL16UTF16CharsetId = 1000;
// OCISessionGet mode: a session from a session pool.
constexpr uint32_t kSessionGetSPool = 1;

}  // namespace

TOCISettings OCISettings;

EOCIInitError::EOCIInitError(int32_t status) : TExceptionClass(Format("Can't initialize OCI. Error %d", {status})) {}

// ---- TOCIEnvironment ----

TOCIEnvironment::TOCIEnvironment(TOracleHome* home, bool isPrivate, bool unicode, int32_t notificationPort)
    : FHome(home), FPrivate(isPrivate), FUnicode(unicode), FNotificationPort(notificationPort) {}

// Release raises while the environment is still in use, and an exception leaving a destructor
// would end the process.
TOCIEnvironment::~TOCIEnvironment() {
  try {
    Release();
  } catch (...) {
  }
}

TOCI8API& TOCIEnvironment::API() const {
  TOCI8API* api = FHome->GetOCI8API();
  if (!api) RaiseOCIException(SNeedOCI80);
  return *api;
}

bool TOCIEnvironment::HomesDestroying() const { return FHome->Owner && FHome->Owner->Destroying(); }

// With the default settings, a unicode environment on version 10200 gets object, UTF-16, N-literal
// replacement, threaded and events mode; on 9200 the replacement and events drop out.
uint32_t TOCIEnvironment::EnvironmentMode() const {
  const uint16_t version = FHome->Version;
  uint32_t mode = OCI_OBJECT;
  if (FUnicode && version >= 9000) {
    mode |= OCI_UTF16;
    if (version >= 10000 && OCISettings.NCharLiteralReplace) mode |= OCI_NCHAR_LITERAL_REPLACE_ON;
  }
  if (OCISettings.OCIThreaded && version > 8040) mode |= OCI_THREADED;
  if (OCISettings.OCIShared && version >= 8140) mode |= OCI_SHARED;
  if (OCISettings.OCIEvents && version >= 8140 && version >= OCISettings.OCIEventsMinVersion) mode |= OCI_EVENTS;
  return mode;
}

void TOCIEnvironment::Init() {
  std::lock_guard lock(FLock);
  // Tested again under the lock: SetEnvironment looks at Inited() without it, so two threads may
  // both arrive here, and the second must not create another handle.
  if (FInited) return;
  const uint16_t version = FHome->Version;
  if (HasCallStyle(FHome->Flags, TOCICallStyle::OCI80)) {
    TOCI8API& api = API();
    uint32_t mode = EnvironmentMode();
    int32_t status;
    if (version >= 8100) {
      if (!OCISettings.OCIUseMutex && OCISettings.OCIThreaded) mode |= OCI_NO_MUTEX;
      // OCIEnvCreate takes no character sets. It serves clients below 9000 and UTF-16 mode; a
      // byte-mode environment from 9000 on names UTF-8 for ordinary text and AL16UTF16 for
      // national text.
      if (version < 9000 || (mode & OCI_UTF16))
        status = api.OCIEnvCreate(&FEnvHandle, mode, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
      else
        status = api.OCIEnvNlsCreate(&FEnvHandle, mode, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                     OraUTF8CharsetId(version), kAL16UTF16CharsetId);
    } else {
      status = api.OCIInitialize(mode, nullptr, nullptr, nullptr, nullptr);
      if (status != OCI_SUCCESS) throw EOCIInitError(status);
      const uint32_t envMode = OCISettings.OCIThreaded && version <= 8140 ? OCI_ENV_NO_MUTEX : 0;
      status = api.OCIEnvInit(&FEnvHandle, envMode, 0, nullptr);
    }
    if (status != OCI_SUCCESS) {
      FEnvHandle = nullptr;
      throw EOCIInitError(status);
    }
  }
  // The port is set through the error handle, so that handle comes first. A failure in either step
  // undoes both handles and leaves FInited false, so a later Init starts afresh.
  try {
    FErrorHandle = AllocErrorHandle();
    SetNotificationPort(FNotificationPort);
  } catch (...) {
    FreeErrorHandle(FErrorHandle);
    FErrorHandle = nullptr;
    if (FEnvHandle) API().OCIHandleFree(FEnvHandle, OCI_HTYPE_ENV);
    FEnvHandle = nullptr;
    throw;
  }
  if (HasCallStyle(FHome->Flags, TOCICallStyle::OCI73) && OCISettings.OCIThreaded) {
    if (TOCI7API* api7 = FHome->GetOCI7API()) api7->InitProcess(true);
  }
  FInited = true;
}

void TOCIEnvironment::Release() {
  std::lock_guard lock(FLock);
  if (!FInited) return;
  {
    // ForceRelease comes back through RemoveSvcCtx, which takes this same lock on this thread, so
    // the lock has to be re-entrant.
    std::lock_guard listLock(OCISvcCtxListLock());
    // Forcing one off removes it from the list, so walk from the end.
    for (size_t i = FSvcCtxs.size(); i-- > 0;)
      if (i < FSvcCtxs.size()) FSvcCtxs[i]->ForceRelease();
  }
  // ForceRelease passes over contexts whose own count is 0; they stay attached and still hold a
  // reference here.
  if (FRefCount.load() > 0 && !HomesDestroying())
    RaiseOCIException("OCI Environment cannot be released, because it is being used");
  FreeErrorHandle(FErrorHandle);
  FErrorHandle = nullptr;
  if (HasCallStyle(FHome->Flags, TOCICallStyle::OCI80)) {
    API().OCIHandleFree(FEnvHandle, OCI_HTYPE_ENV);
    FEnvHandle = nullptr;
  }
  FInited = false;
}

void TOCIEnvironment::RemoveFromHome() { FHome->RemoveEnvironment(this); }

void TOCIEnvironment::AddSvcCtx(TOCISvcCtx* svcCtx) {
  std::lock_guard lock(OCISvcCtxListLock());
  AddRef();
  FSvcCtxs.push_back(svcCtx);
}

void TOCIEnvironment::RemoveSvcCtx(TOCISvcCtx* svcCtx) {
  // The lock lives outside the object, so the guard can still unlock after ReleaseRef has freed
  // the environment. A reference is dropped even when the context is not in the list, so each call
  // must pair with one AddSvcCtx.
  std::lock_guard lock(OCISvcCtxListLock());
  auto it = std::find(FSvcCtxs.begin(), FSvcCtxs.end(), svcCtx);
  if (it != FSvcCtxs.end()) FSvcCtxs.erase(it);
  // May free this environment: nothing of it is touched afterwards.
  ReleaseRef();
}

int32_t TOCIEnvironment::SvcCtxCount() const {
  std::lock_guard lock(OCISvcCtxListLock());
  return static_cast<int32_t>(FSvcCtxs.size());
}

void* TOCIEnvironment::AllocSvcCtx() {
  TOCI8API& api = API();
  void* handle = nullptr;
  api.CheckOCIErrorHandleStatus(api.OCIHandleAlloc(FEnvHandle, &handle, OCI_HTYPE_SVCCTX, 0, nullptr), FUnicode,
                                FErrorHandle);
  return handle;
}

void* TOCIEnvironment::GetPooledSvcCtx(const std::string& poolName, void* authHandle) {
  TOCI8API& api = API();
  const TOCIText pool = StringToOCIText(poolName, FUnicode);
  void* handle = nullptr;
  void* returnedTag = nullptr;
  uint32_t returnedTagLength = 0;
  int32_t found = 0;
  // The get may wait for a session of the pool with the host's lock let go,
  // while other threads get theirs: it reports through an error handle of
  // its own, not the environment's.
  void* errorHandle = AllocErrorHandle();
  try {
    int32_t status;
    {
      // The inner block ends right after the get, so the host's lock is held again when the status
      // is checked.
      const TOCIBlockingCall released(api);
      status = api.OCISessionGet(FEnvHandle, errorHandle, &handle, authHandle, pool.Ptr(), pool.Size(), nullptr, 0,
                                 &returnedTag, &returnedTagLength, &found, kSessionGetSPool);
    }
    api.CheckOCIErrorHandleStatus(status, FUnicode, errorHandle);
  } catch (...) {
    // Freed only after the check, which reads the error text from this handle.
    FreeErrorHandle(errorHandle);
    throw;
  }
  FreeErrorHandle(errorHandle);
  return handle;
}

void TOCIEnvironment::FreeSvcCtxHandle(void* handle) { API().OCIHandleFree(handle, OCI_HTYPE_SVCCTX); }

void* TOCIEnvironment::AllocErrorHandle() {
  // The Oracle 7 interface has no handles: its errors live in the data
  // areas.
  if (!HasCallStyle(FHome->Flags, TOCICallStyle::OCI80)) return nullptr;
  void* handle = nullptr;
  const int32_t status = API().OCIHandleAlloc(FEnvHandle, &handle, OCI_HTYPE_ERROR, 0, nullptr);
  if (status != OCI_SUCCESS) throw EOCIInitError(status);
  return handle;
}

void TOCIEnvironment::FreeErrorHandle(void* handle) {
  // Null must not reach API(), which raises for a home without an OCI 8 table.
  if (handle) API().OCIHandleFree(handle, OCI_HTYPE_ERROR);
}

void TOCIEnvironment::SetNotificationPort(int32_t port) {
  if (port == 0 || FHome->Version < 10200) return;
  TOCI8API& api = API();
  int32_t value = port;
  api.CheckOCIErrorHandleStatus(
      api.OCIAttrSetInt(FEnvHandle, OCI_HTYPE_ENV, &value, 0, OCI_ATTR_SUBSCR_PORTNO, FErrorHandle), FUnicode,
      FErrorHandle);
  // Kept only once the client has accepted it.
  FNotificationPort = port;
}

// ---- TDirectEnvironment ----

void TDirectEnvironment::Init() {
  std::lock_guard lock(FLock);
  if (FInited) return;
  // The settings alone decide here: OCIEventsMinVersion, for one, is not consulted.
  uint32_t mode = OCI_OBJECT;
  if (FUnicode) mode |= OCISettings.NCharLiteralReplace ? OCI_UTF16 | OCI_NCHAR_LITERAL_REPLACE_ON : OCI_UTF16;
  if (OCISettings.OCIThreaded) mode |= OCI_THREADED;
  if (OCISettings.OCIShared) mode |= OCI_SHARED;
  if (OCISettings.OCIEvents) mode |= OCI_EVENTS;
  if (!OCISettings.OCIUseMutex && OCISettings.OCIThreaded) mode |= OCI_ENV_NO_MUTEX;
  TOCI8API& api = API();
  if (api.OCIEnvCreate(&FEnvHandle, mode, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != OCI_SUCCESS) {
    FEnvHandle = nullptr;
    RaiseOCIException("Can't initialize Direct mode");
  }
  try {
    FErrorHandle = AllocErrorHandle();
  } catch (...) {
    api.OCIHandleFree(FEnvHandle, OCI_HTYPE_ENV);
    FEnvHandle = nullptr;
    throw;
  }
  FInited = true;
}

// ---- TOCISvcCtx ----

TOCISvcCtx::TOCISvcCtx(TOCIEnvironment* environment, bool useUnicode) : UseUnicode(useUnicode) {
  // If this throws, the destructor does not run; SetEnvironment itself undoes a partial
  // attachment.
  SetEnvironment(environment);
}

TOCISvcCtx::~TOCISvcCtx() {
  // The handle goes first because detaching clears OCI8API. The separate try blocks make sure that
  // a failed free does not keep the context in the environment's list, where its pointer would
  // dangle.
  try {
    FreeSvcCtx();
  } catch (...) {
  }
  try {
    SetEnvironment(nullptr);
  } catch (...) {
  }
}

void TOCISvcCtx::AddRef() { FRefCount.fetch_add(1); }

void TOCISvcCtx::ReleaseRef() {
  // fetch_sub returns the old count: of two holders releasing at once, one sees 2 and the other 1,
  // so exactly one deletes.
  if (FRefCount.fetch_sub(1) - 1 == 0) delete this;
}

void TOCISvcCtx::SetEnvironment(TOCIEnvironment* environment) {
  DetachEnvironment();
  if (!environment) return;
  if (!environment->Inited()) environment->Init();
  Environment = environment;
  environment->AddSvcCtx(this);
  // The context is registered by now, so a failure must detach it. ErrorHandle is assigned last
  // and is still null in that case.
  try {
    Home = environment->Home();
    EnvHandle = environment->EnvHandle();
    Unicode = environment->Unicode();
    OCI7API = Home->GetOCI7API();
    OCI8API = Home->GetOCI8API();
    ErrorHandle = environment->AllocErrorHandle();
  } catch (...) {
    DetachEnvironment();
    throw;
  }
}

void TOCISvcCtx::DetachEnvironment() {
  TOCIEnvironment* environment = Environment;
  if (!environment) return;
  // The fields are emptied before any call that may throw, so a repeated detach returns at once.
  void* errorHandle = ErrorHandle;
  Environment = nullptr;
  Home = nullptr;
  OCI7API = nullptr;
  OCI8API = nullptr;
  EnvHandle = nullptr;
  ErrorHandle = nullptr;
  Unicode = false;
  try {
    environment->FreeErrorHandle(errorHandle);
  } catch (...) {
    environment->RemoveSvcCtx(this);
    throw;
  }
  // Comes last because it may free the environment, and stands outside the try so that a throw
  // from it cannot run the removal twice.
  environment->RemoveSvcCtx(this);
}

void TOCISvcCtx::AllocSvcCtx() {
  if (Handle) AssertionFailure(kEnvironmentUnit);
  Handle = Environment->AllocSvcCtx();
}

void TOCISvcCtx::AllocPooledSvcCtx(const std::string& poolName, void* authHandle) {
  if (Handle) AssertionFailure(kEnvironmentUnit);
  Handle = Environment->GetPooledSvcCtx(poolName, authHandle);
}

void TOCISvcCtx::FreeSvcCtx() {
  if (!Handle) return;
  void* handle = Handle;
  // Cleared before the call, so a failing free is not tried again by the destructor.
  Handle = nullptr;
  if (OCI8API) OCI8API->OCIHandleFree(handle, OCI_HTYPE_SVCCTX);
}

void TOCISvcCtx::GetLda(void* logonDataArea) {
  OCI8API->CheckOCIStatus(OCI8API->OCISvcCtxToLda(Handle, ErrorHandle, logonDataArea), this);
}

void TOCISvcCtx::SetLda(void* logonDataArea) {
  // The call writes the service-context handle straight into Handle.
  OCI8API->CheckOCIStatus(OCI8API->OCILdaToSvcCtx(&Handle, ErrorHandle, logonDataArea), this);
}

void TOCISvcCtx::ForceRelease() {
  if (FRefCount.load() <= 0) return;
  if (!(Home && Home->Owner && Home->Owner->Destroying()))
    RaiseOCIException("OCISvcCtx cannot be released, because it is being used");
  // FRefCount is left alone: the holders keep a detached object, and their last ReleaseRef deletes
  // it with no handle or environment left to give back.
  FreeSvcCtx();
  SetEnvironment(nullptr);
}

}  // namespace kx
