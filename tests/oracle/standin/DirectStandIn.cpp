// A client library made of direct mode, for the tests of the client-library
// home.  Loaded through OCIDLL like any client, it answers the call-interface
// entries with the direct-mode routines, so that the engine's client-library
// paths (loading, the fill, the version probes, environment modes and the
// client-only branches of the connection) run against the TNS test server
// exactly as direct mode does.  It is no Oracle client: nothing here comes
// from one; the fakes below do what the engine expects of those entries.
//
// One library per imitated client: DirectStandInVersion.cpp gives its five
// version numbers (KX_STANDIN_CLIENT); the other units are compiled once for
// all of them.  The libraries differ in what the home reads and what the
// fill finds:
//   9.2.0.8.0   no version report: the probes find OCISessionPoolCreate and
//               give 9.2 (9200); no OCIPing, which the engine calls from
//               client 10.2 on
//   11.2.0.4.0  reports itself (11204); no OCIStmtGetNextResult, which
//               clients have from release 12
//   19.3.0.0.0  reports itself (19300)
//   8.0.5.0.0   no version report and none of the probe names (no
//               OCIEnvCreate, OCIStmtFetch2, session pools): the home reads
//               8.0; no entry of 8.1 and later (OCIEnvCreate, direct-path
//               loading, OCIRowidToChar, ...); environments come from
//               OCIInitialize and OCIEnvInit, and a ROWID descriptor holds
//               the record such a client keeps (DirectStandIn80.cpp)
//   8.1.7.0.0   no version report: the probes find OCIEnvCreate and give
//               8.1; no entry of release 9.0 and later (OCIRowidToChar,
//               OCIEnvNlsCreate, the session pool, ...)
//   7.3.0.0.0   the Oracle 7 entries alone (no OCI 8 name), under the file
//               name ociw32.dll by which a home knows that client
//
// What dlsym finds:
//   - each entry the direct-mode table fills (kDirectEntries), under its
//     name, forwarding to the routine direct mode registered for it (its
//     placeholder, raising "OCI function is not linked", while there is
//     none); except the names no client has: 2 and 4 (the fill copies 1 and
//     3 into them), the direct-only 48, 91 and 105, the XML text-stream
//     entries 202 to 204; and 50 (OCIStmtGetNextResult) from release 12;
//   - fakes for what only a client library has and the engine calls in
//     client mode: the object cache's OCIObjectPin (direct mode's REF
//     loader with the REF's own service context), OCIObjectMarkUpdate and
//     OCIObjectFlush (a pinned object marked for update is written to its
//     row through its REF with UTL_REF.UPDATE_OBJECT), OCICollGetElem (an
//     object or collection element as its instance, where direct mode
//     gives the address of its handle), OCIRefClear, OCIRefAssign and
//     OCIRefToHex over direct mode's REF values, the XMLType operations
//     (OCIXMLTypeExtract, Transform, Exists, IsSchemaBased, Validate,
//     GetSchema: PL/SQL blocks on the document's service context, below),
//     OCIEnvNlsCreate (an environment of direct mode whose
//     character set its service contexts take), OCIPing from release 10.2
//     (the ping call, a real round trip), the session pool
//     (OCISessionPoolCreate, OCISessionPoolDestroy, OCISessionGet,
//     OCISessionRelease: each pooled session is a plain session of its
//     own), OCIStmtPrepare2 and OCIStmtRelease (a statement handle of
//     their own, and the statement cache below, with OCISessionBegin,
//     OCISessionEnd and OCIStmtExecute around the direct routines for
//     it), OCILobRead2 from release 10 (over direct mode's OCILobRead),
//     the direct-path entries (OCIDirPath*: they record what the loader
//     gives them, below), OCISvcCtxToLda (the session's logon data area,
//     on which the Oracle 7 entries run, DirectStandIn7.cpp) and
//     OCILdaToSvcCtx (the service context of a logon data area, lent to
//     the caller until it frees it), the Oracle 7 odessp and oerhms (a
//     procedure described by the server's DBMS_DESCRIBE block, below),
//     OCIInitialize and OCIEnvInit (DirectStandIn80.cpp), and OCIAttrSet,
//     OCIAttrGet, OCIParamGet, OCIDescriptorAlloc, OCIDescriptorFree,
//     OCIHandleAlloc and OCIHandleFree around the direct routines for the
//     pool and direct-path handles, the 8.0 ROWID descriptor and the
//     client-only attributes (below);
//   - the 37 Oracle 7 routines (olog, oopen, oparse, oexn, ofen, ...),
//     made of the direct routines in DirectStandIn7.cpp, in every build;
//   - OCIClientVersion from release 10.2, the probe name
//     OCIArrayDescriptorFree from release 11.1, and the controls
//     StandInLiveHandles, StandInStmtCacheCounts, StandInCachedStatements
//     and StandInDirPath* (StandInControls.h).
// Every other name of the entry list gives null.
//
// Each of those names is a GNU indirect function: dlsym runs its resolver,
// which answers the fake, the forwarder or null, so one line of the entry
// list (KX_OCI8_ENTRIES) makes each export and no calling shape is written
// here twice.  Everything else is local to the library (hidden visibility,
// the static libraries excluded from its exports, a version script), so its
// copy of our libraries and the test program's never bind to each other.
//
// The first call through an export runs the library's own start-up steps
// (every subsystem up to direct mode); they shut down when the library is
// unloaded or the process ends.  What the direct routines raise passes
// through the forwarders as it does through the direct table, so both homes
// report alike.  The fakes' records sit behind one lock, never held over a
// network call.
//
// Threads: a client library takes calls from any number of threads at once,
// and the engine lets its host's lock go around the ones that wait on the
// server.  Direct mode itself counts on such a lock (its shared objects,
// converters and random source), so every export runs under the library's
// own lock, which the library's copy of the wait hook (core/KxWaitHook.h)
// lets go around each network wait, exactly as the module's hook lets the
// interpreter lock go: calls on other sessions, and a break from another
// thread, run while a call waits on the server.  A thread already inside
// the library (an engine call-back calling in again) does not take it twice.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/KxStartup.h"
#include "core/KxTypes.h"
#include "core/KxUnicode.h"
#include "core/KxWaitHook.h"
#include "crypto/CryptoStartup.h"
#include "crypto/KxSecureWipe.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"
#include "DirectStandIn.h"
#include "StandInControls.h"

namespace kx {
namespace {

using standin::kClientVersion;
using standin::Release;

// ---- numbers the fakes use ----

// The call interface's handle type of a session pool (a published number;
// the engine never allocates one, only the tests do).
constexpr uint32_t kPoolHandleType = 27;
// OCISessionGet's mode for a session from a pool.
constexpr uint32_t kSessionFromPool = 1;
// The ping call's function code (tests/server/README.md).
constexpr uint8_t kPingFunction = 147;
// Client-only attributes: the server handle's internal name (25) and
// failover call-back record (43), the service context's statement cache
// size (176).
constexpr uint32_t kAttrInternalName = 25;
constexpr uint32_t kAttrFailoverCallback = 43;
constexpr uint32_t kAttrStatementCacheSize = 176;
// The size limits a client sets on a text bind: maximum data size and
// maximum character size.
constexpr uint32_t kAttrMaxDataSize = 33;
constexpr uint32_t kAttrMaxCharSize = 163;
// Session character set 1000 (UTF-16), what direct mode gives a session
// whose environment is a UTF-16 one.
constexpr uint16_t kUtf16CharsetId = 1000;
// The connect time-out of a new service context, seconds: the stand-in's own
// choice, so that an address that never answers cannot hold a test.
constexpr int32_t kDefaultConnectTimeout = 60;

}  // namespace

namespace standin {

// ---- the library's lock ----

namespace {

std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

// Whether this thread holds LibraryLock.
thread_local bool tInLibrary = false;

void* LeaveLibraryHook() {
  if (!tInLibrary) return nullptr;
  tInLibrary = false;
  LibraryLock().unlock();
  return &LibraryLock();
}

void EnterLibraryHook(void*) {
  LibraryLock().lock();
  tInLibrary = true;
}

// No interrupts: the waits are not cut into slices.
const TKxWaitHooks kLibraryHooks{LeaveLibraryHook, EnterLibraryHook, nullptr, nullptr, nullptr};

}  // namespace

// ---- start-up ----

struct TStandInRuntime {
  TStandInRuntime() {
    RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraDirectStartupSteps(),
                OraEngineStartupSteps()});
    SetWaitHooks(&kLibraryHooks);
  }
  ~TStandInRuntime() { RunShutdown(); }
  TStandInRuntime(const TStandInRuntime&) = delete;
  TStandInRuntime& operator=(const TStandInRuntime&) = delete;
};

void EnsureStarted() { static TStandInRuntime runtime; }

TLibraryCall::TLibraryCall() : FTook(!tInLibrary) {
  if (FTook) EnterLibraryHook(nullptr);
  EnsureStarted();
}

TLibraryCall::~TLibraryCall() {
  if (FTook) LeaveLibraryHook();
}

}  // namespace standin

using namespace standin;

namespace {

// ---- the fakes' records ----

// A session pool: what OCISessionPoolCreate was given, in the caller's form.
// The password is wiped when a record goes.
struct TStandInPool {
  TStandInPool() = default;
  TStandInPool(const TStandInPool&) = default;
  TStandInPool& operator=(const TStandInPool&) = default;
  ~TStandInPool() { SecureWipe(Password.data(), Password.size()); }

  void* Environment = nullptr;
  std::string Name;  // the caller's form, handed out by OCISessionPoolCreate
  std::string ConnectText;
  std::string UserName;
  std::string Password;
};

// The server and session handles behind a pooled service context.
struct TPooledSession {
  void* Server = nullptr;
  void* Session = nullptr;
};

struct TStandInState {
  std::mutex Lock;
  // The character set OCIEnvNlsCreate was given, by environment handle.
  std::map<const void*, uint16_t> EnvironmentCharsets;
  // Client-only attribute values, by handle and attribute.
  std::map<std::pair<const void*, uint32_t>, std::string> Attributes;
  std::map<const void*, std::unique_ptr<TStandInPool>> Pools;
  std::map<const void*, TPooledSession> PooledSessions;
  int32_t PoolsMade = 0;  // numbers the pool names
  // Service contexts OCILdaToSvcCtx lent out, with the count of frees that
  // give them back.
  std::map<const void*, int32_t> Borrows;
};

TStandInState& State() {
  static TStandInState state;
  return state;
}

}  // namespace

const TOCI8Entries& standin::Direct() { return DirectOCIRoutines(); }

namespace {

TNetErrorHandle* ErrorHandleOf(void* errorHandle) { return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle); }

// A failure the stand-in itself reports: no ORA number.
int32_t Fail(void* errorHandle, const char* message) {
  if (errorHandle) ErrorHandleOf(errorHandle)->SetError(-1, message);
  return OCI_ERROR;
}

std::string CallerBytes(const void* text, uint32_t length) {
  return text ? std::string(static_cast<const char*>(text), length) : std::string();
}

// Whether an attribute of that handle type is one only a client library
// keeps; the stand-in stores it and hands it back.
bool IsClientOnlyAttribute(uint32_t handleType, uint32_t attribute) {
  return (handleType == OCI_HTYPE_SERVER && (attribute == kAttrInternalName || attribute == kAttrFailoverCallback)) ||
         (handleType == OCI_HTYPE_SVCCTX && attribute == kAttrStatementCacheSize) ||
         (handleType == OCI_HTYPE_BIND && (attribute == kAttrMaxDataSize || attribute == kAttrMaxCharSize));
}

// What a new service context of `environment` takes from the client: the
// environment's character set (UTF-16, or the one OCIEnvNlsCreate named)
// and the connect time-out.
}  // namespace

int32_t standin::PrepareServiceContext(const void* environment, void* serviceContext, void* errorHandle) {
  uint16_t charset = 0;
  if (TNetHandle::Utf16Of(environment)) {
    charset = kUtf16CharsetId;
  } else {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    const auto found = state.EnvironmentCharsets.find(environment);
    if (found != state.EnvironmentCharsets.end()) charset = found->second;
  }
  if (charset != 0) {
    const int32_t status = Direct().OCIAttrSet(serviceContext, OCI_HTYPE_SVCCTX, &charset, sizeof charset,
                                               kNetAttrCharsetId, errorHandle);
    if (status != OCI_SUCCESS) return status;
  }
  int32_t timeout = kDefaultConnectTimeout;
  return Direct().OCIAttrSet(serviceContext, OCI_HTYPE_SVCCTX, &timeout, sizeof timeout, kNetAttrConnectTimeout,
                             errorHandle);
}

namespace {

// Forgets what the fakes recorded about a handle that goes.
void ForgetHandle(const void* handle) {
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  state.EnvironmentCharsets.erase(handle);
  for (auto it = state.Attributes.begin(); it != state.Attributes.end();)
    it = it->first.first == handle ? state.Attributes.erase(it) : std::next(it);
}

// Ends the plain session behind a pooled service context and frees its
// server and session handles; the service context itself stays its
// holder's to free.
int32_t EndPooledSession(void* serviceContext, void* errorHandle, const TPooledSession& pooled) {
  int32_t status = Direct().OCISessionEnd(serviceContext, errorHandle, pooled.Session, 0);
  const int32_t detached = Direct().OCIServerDetach(pooled.Server, errorHandle, 0);
  if (status == OCI_SUCCESS) status = detached;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  context->Server = nullptr;
  context->Session = nullptr;
  Direct().OCIHandleFree(pooled.Session, OCI_HTYPE_SESSION);
  Direct().OCIHandleFree(pooled.Server, OCI_HTYPE_SERVER);
  return status;
}

// ---- the statement cache ----
//
// What a client with a statement cache does, as its documentation tells
// it: a session begun with OCI_STMT_CACHE gets a cache of prepared
// statements on its service context, OCI_ATTR_STMTCACHESIZE statements at
// most (20 until the attribute is set; 0 caches nothing).  OCIStmtPrepare2
// looks the key, or else the text, up there: a hit hands that statement
// out, already parsed and with its server cursor, so the server sees no
// new parse; the statement leaves the cache while it is out, so two
// holders never share it.  OCIStmtRelease in default mode puts it back as
// the most recently used, the least recently used going past the size;
// OCI_STRLS_CACHE_DELETE, or a failed execution, frees it instead.  The
// cache goes with the session (OCISessionEnd) or the service context.

// The session mode that gives a service context a statement cache.
constexpr uint32_t kSessionStmtCache = 64;
// OCIStmtRelease: the statement is not kept.
constexpr uint32_t kReleaseCacheDelete = 16;
// The cache size of a session before OCI_ATTR_STMTCACHESIZE is set.
constexpr uint32_t kDefaultStmtCacheSize = 20;

struct TCachedStatement {
  std::string Key;
  void* Handle = nullptr;
};

// Statements handed out by OCIStmtPrepare2 and not yet released.
struct TStatementOut {
  void* ServiceContext = nullptr;
  std::string Key;
  bool Failed = false;
};

struct TStmtCacheState {
  std::mutex Lock;
  // Most recently released first, per service context with a cache.
  std::map<const void*, std::list<TCachedStatement>> Caches;
  std::map<const void*, TStatementOut> Out;
  TStandInStmtCacheCounts Counts;
};

TStmtCacheState& StmtCache() {
  static TStmtCacheState state;
  return state;
}

uint32_t StmtCacheSize(const void* serviceContext) {
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  const auto found = state.Attributes.find({serviceContext, kAttrStatementCacheSize});
  if (found == state.Attributes.end() || found->second.size() != 4) return kDefaultStmtCacheSize;
  uint32_t size = 0;
  std::memcpy(&size, found->second.data(), 4);
  return size;
}

// Frees the statements cached for a service context and forgets its cache.
void DropStmtCache(const void* serviceContext) {
  std::list<TCachedStatement> dropped;
  {
    TStmtCacheState& cache = StmtCache();
    std::lock_guard lock(cache.Lock);
    const auto found = cache.Caches.find(serviceContext);
    if (found == cache.Caches.end()) return;
    dropped = std::move(found->second);
    cache.Caches.erase(found);
  }
  for (const TCachedStatement& statement : dropped) Direct().OCIHandleFree(statement.Handle, OCI_HTYPE_STMT);
}

// The service contexts with a session, latest last: a client pins a REF in
// the session that fetched it; direct mode parents a REF to the
// environment, so the pin fake takes the latest session of the REF's
// environment.
struct TLiveSessions {
  std::mutex Lock;
  std::vector<void*> Contexts;
};
TLiveSessions& LiveSessions() {
  static TLiveSessions sessions;
  return sessions;
}

int32_t StandInSessionBegin(void* serviceContext, void* errorHandle, void* session, uint32_t credentials,
                            uint32_t mode) {
  const int32_t status = Direct().OCISessionBegin(serviceContext, errorHandle, session, credentials, mode);
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
    std::lock_guard lock(LiveSessions().Lock);
    LiveSessions().Contexts.push_back(serviceContext);
  }
  if ((status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) && (mode & kSessionStmtCache)) {
    TStmtCacheState& cache = StmtCache();
    std::lock_guard lock(cache.Lock);
    cache.Caches[serviceContext];
  }
  return status;
}

int32_t StandInSessionEnd(void* serviceContext, void* errorHandle, void* session, uint32_t mode) {
  DropStmtCache(serviceContext);
  {
    std::lock_guard lock(LiveSessions().Lock);
    auto& contexts = LiveSessions().Contexts;
    contexts.erase(std::remove(contexts.begin(), contexts.end(), serviceContext), contexts.end());
  }
  return Direct().OCISessionEnd(serviceContext, errorHandle, session, mode);
}

int32_t StandInStmtPrepare2(void* serviceContext, void** statement, void* errorHandle, const void* text,
                            uint32_t textLength, const void* key, uint32_t keyLength, uint32_t language,
                            uint32_t mode) {
  if (!serviceContext || !statement) return OCI_INVALID_HANDLE;
  const std::string cacheKey = key ? CallerBytes(key, keyLength) : CallerBytes(text, textLength);
  TStmtCacheState& cache = StmtCache();
  {
    std::lock_guard lock(cache.Lock);
    const auto found = cache.Caches.find(serviceContext);
    if (found != cache.Caches.end()) {
      auto& cached = found->second;
      const auto hit = std::find_if(cached.begin(), cached.end(),
                                    [&](const TCachedStatement& s) { return s.Key == cacheKey; });
      if (hit != cached.end()) {
        *statement = hit->Handle;
        cache.Out[hit->Handle] = {serviceContext, cacheKey, false};
        cached.erase(hit);
        ++cache.Counts.Hits;
        return OCI_SUCCESS;
      }
    }
  }
  void* environment = nullptr;
  int32_t status =
      Direct().OCIAttrGet(serviceContext, OCI_HTYPE_SVCCTX, &environment, nullptr, kNetAttrEnvironment, errorHandle);
  void* handle = nullptr;
  if (status == OCI_SUCCESS) status = Direct().OCIHandleAlloc(environment, &handle, OCI_HTYPE_STMT, 0, nullptr);
  if (status != OCI_SUCCESS) return status;
  status = Direct().OCIStmtPrepare2(serviceContext, &handle, errorHandle, text, textLength, key, keyLength, language,
                                    mode);
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) {
    Direct().OCIHandleFree(handle, OCI_HTYPE_STMT);
    handle = nullptr;
  } else {
    std::lock_guard lock(cache.Lock);
    cache.Out[handle] = {serviceContext, cacheKey, false};
    ++cache.Counts.Misses;
  }
  *statement = handle;
  return status;
}

int32_t StandInStmtExecute(void* serviceContext, void* statement, void* errorHandle, uint32_t iterations,
                           uint32_t rowOffset, const void* snapIn, void* snapOut, uint32_t mode) {
  const int32_t status =
      Direct().OCIStmtExecute(serviceContext, statement, errorHandle, iterations, rowOffset, snapIn, snapOut, mode);
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO && status != OCI_NO_DATA &&
      status != OCI_NEED_DATA) {
    TStmtCacheState& cache = StmtCache();
    std::lock_guard lock(cache.Lock);
    const auto found = cache.Out.find(statement);
    if (found != cache.Out.end()) found->second.Failed = true;
  }
  return status;
}

int32_t StandInStmtRelease(void* statement, void*, const void* key, uint32_t keyLength, uint32_t mode) {
  if (!statement) return OCI_INVALID_HANDLE;
  TStmtCacheState& cache = StmtCache();
  std::list<TCachedStatement> evicted;
  {
    std::lock_guard lock(cache.Lock);
    const auto out = cache.Out.find(statement);
    TStatementOut released = out == cache.Out.end() ? TStatementOut{} : out->second;
    if (out != cache.Out.end()) cache.Out.erase(out);
    if (key) released.Key = CallerBytes(key, keyLength);
    const auto found = cache.Caches.find(released.ServiceContext);
    const uint32_t size = found == cache.Caches.end() ? 0 : StmtCacheSize(released.ServiceContext);
    if (mode & kReleaseCacheDelete) ++cache.Counts.ReleasedDeleted;
    if (found != cache.Caches.end() && !(mode & kReleaseCacheDelete) && !released.Failed && size > 0) {
      auto& cached = found->second;
      // A second holder of the same text gives its copy back: one stays.
      if (std::none_of(cached.begin(), cached.end(),
                       [&](const TCachedStatement& s) { return s.Key == released.Key; })) {
        cached.push_front({released.Key, statement});
        ++cache.Counts.Cached;
        while (cached.size() > size) {
          evicted.push_back(cached.back());
          cached.pop_back();
          ++cache.Counts.Evicted;
        }
        statement = nullptr;
      }
    }
  }
  for (const TCachedStatement& s : evicted) Direct().OCIHandleFree(s.Handle, OCI_HTYPE_STMT);
  return statement ? Direct().OCIHandleFree(statement, OCI_HTYPE_STMT) : OCI_SUCCESS;
}

// ---- the direct path ----
//
// The direct-path entries of a client keep what the loader hands them and
// load nothing: a context (handle type 14) takes the schema, table and
// column count, its column list gives one parameter descriptor per column
// that takes the column's description; a column array (15) of
// kDirPathRows rows takes the entries; OCIDirPathColArrayToStream copies
// rows into the stream (16) and OCIDirPathLoadStream appends the stream's
// rows to the record, which outlives the handles until StandInDirPathReset.
// A text entry equal to the reject text (StandInDirPathRejectText) fails
// the conversion as an invalid number would, naming its column and the rows
// converted before it.  Texts of a UTF-16 environment are recorded as
// UTF-8.

constexpr uint32_t kDirPathContextType = 14;
constexpr uint32_t kDirPathColumnArrayType = 15;
constexpr uint32_t kDirPathStreamType = 16;
constexpr uint32_t kDirPathParamType = 53;
// The rows of a column array: few, so that loads span many batches.
constexpr uint32_t kDirPathRows = 64;
// Attributes (the call interface's published numbers).
constexpr uint32_t kDirAttrDataSize = 1;
constexpr uint32_t kDirAttrDataType = 2;
constexpr uint32_t kDirAttrName = 4;
constexpr uint32_t kDirAttrPrecision = 5;
constexpr uint32_t kDirAttrScale = 6;
constexpr uint32_t kDirAttrSchemaOrRowCount = 9;
constexpr uint32_t kDirAttrCharsetId = 31;
constexpr uint32_t kDirAttrDateFormat = 75;
constexpr uint32_t kDirAttrBufferSize = 77;
constexpr uint32_t kDirAttrNumRows = 81;
constexpr uint32_t kDirAttrColCount = 82;
constexpr uint32_t kDirAttrNumCols = 102;
constexpr uint32_t kDirAttrListColumns = 103;
constexpr uint32_t kDirAttrParamType = 123;
constexpr uint8_t kDirParamTypeList = 11;
constexpr uint8_t kDirEntryNull = 1;
// ORA-01722, what a client reports for a text it cannot read as a number.
constexpr int32_t kDirInvalidNumber = 1722;

struct TDirPathColumn {
  std::string Name;
  uint16_t Type = 0;
  uint32_t Size = 0;
  uint32_t Precision = 0;
  int32_t Scale = 0;
  std::vector<uint16_t> Charsets;  // every id set, in order
  std::string DateFormat;
};

using TDirPathRow = std::vector<std::optional<std::string>>;

struct TDirPathContext {
  bool Utf16 = false;
  std::string Schema;
  std::string Table;
  uint16_t ColumnCount = 0;
  uint32_t BufferSize = 0;
  std::vector<TDirPathColumn> Columns;
  bool Prepared = false;
  char List = 0;  // its address is the column list's handle
};

struct TDirPathParam {
  TDirPathContext* Context = nullptr;
  size_t Index = 0;
};

struct TDirPathColumnArray {
  TDirPathContext* Context = nullptr;
  std::vector<TDirPathRow> Rows;
  uint32_t Converted = 0;
  uint16_t FailedColumn = 0;
};

struct TDirPathStream {
  std::vector<TDirPathRow> Rows;
};

struct TDirPathState {
  std::mutex Lock;
  std::map<const void*, std::unique_ptr<TDirPathContext>> Contexts;
  std::map<const void*, std::unique_ptr<TDirPathParam>> Params;
  std::map<const void*, std::unique_ptr<TDirPathColumnArray>> ColumnArrays;
  std::map<const void*, std::unique_ptr<TDirPathStream>> Streams;
  std::string RejectText;
  std::string Description;  // of the last prepared context
  std::vector<std::string> Loaded;
  TStandInDirPathCounts Counts;
};

TDirPathState& DirPath() {
  static TDirPathState state;
  return state;
}

std::string DirPathText(bool utf16, const void* value, uint32_t size) {
  if (!value) return std::string();
  if (!utf16) return CallerBytes(value, size);
  std::u16string wide(size / 2, u'\0');
  std::memcpy(wide.data(), value, wide.size() * 2);
  return Utf16ToUtf8(wide);
}

std::string DirPathNumber(int64_t value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string DirPathRowText(const TDirPathRow& row) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += '|';
    if (!row[i]) {
      text += "NULL";
      continue;
    }
    for (unsigned char c : *row[i]) {
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

std::string DirPathDescribe(const TDirPathContext& context) {
  std::string text = context.Schema + "." + context.Table + " columns=" + DirPathNumber(context.ColumnCount) +
                     " buffer=" + DirPathNumber(context.BufferSize) + "\n";
  for (const TDirPathColumn& column : context.Columns) {
    text += column.Name + " type=" + DirPathNumber(column.Type) + " size=" + DirPathNumber(column.Size);
    if (column.Precision) text += " precision=" + DirPathNumber(column.Precision);
    if (column.Scale) text += " scale=" + DirPathNumber(column.Scale);
    for (uint16_t charset : column.Charsets) text += " charset=" + DirPathNumber(charset);
    if (!column.DateFormat.empty()) text += " format=" + column.DateFormat;
    text += "\n";
  }
  return text;
}

// Whether the handle is one of the direct-path fakes'.
bool IsDirPathHandle(const void* handle) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  if (state.Contexts.count(handle) || state.Params.count(handle) || state.ColumnArrays.count(handle) ||
      state.Streams.count(handle))
    return true;
  for (const auto& [key, context] : state.Contexts)
    if (&context->List == handle) return true;
  return false;
}

int32_t DirPathHandleAlloc(const void* parent, void** handle, uint32_t type) {
  if (!parent || !handle) return OCI_INVALID_HANDLE;
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  if (type == kDirPathContextType) {
    auto context = std::make_unique<TDirPathContext>();
    context->Utf16 = TNetHandle::Utf16Of(parent);
    *handle = context.get();
    state.Contexts.emplace(context.get(), std::move(context));
    return OCI_SUCCESS;
  }
  const auto owner = state.Contexts.find(parent);
  if (owner == state.Contexts.end()) return OCI_INVALID_HANDLE;
  if (type == kDirPathColumnArrayType) {
    if (!owner->second->Prepared) return OCI_INVALID_HANDLE;
    auto array = std::make_unique<TDirPathColumnArray>();
    array->Context = owner->second.get();
    array->Rows.assign(kDirPathRows, TDirPathRow(owner->second->Columns.size()));
    *handle = array.get();
    state.ColumnArrays.emplace(array.get(), std::move(array));
    return OCI_SUCCESS;
  }
  auto stream = std::make_unique<TDirPathStream>();
  *handle = stream.get();
  state.Streams.emplace(stream.get(), std::move(stream));
  return OCI_SUCCESS;
}

int32_t DirPathHandleFree(void* handle) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  if (state.Contexts.erase(handle) || state.Params.erase(handle) || state.ColumnArrays.erase(handle) ||
      state.Streams.erase(handle))
    return OCI_SUCCESS;
  return OCI_INVALID_HANDLE;
}

// Attribute values: integers of the width the interface gives each.
template <class T>
T DirPathValue(const void* value) {
  T number{};
  if (value) std::memcpy(&number, value, sizeof number);
  return number;
}

int32_t DirPathAttrSet(void* handle, void* value, uint32_t size, uint32_t attribute, void* errorHandle) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  if (const auto found = state.Contexts.find(handle); found != state.Contexts.end()) {
    TDirPathContext& context = *found->second;
    if (context.Prepared) return Fail(errorHandle, "The direct-path context is prepared already");
    switch (attribute) {
      case kDirAttrSchemaOrRowCount: context.Schema = DirPathText(context.Utf16, value, size); return OCI_SUCCESS;
      case kDirAttrName: context.Table = DirPathText(context.Utf16, value, size); return OCI_SUCCESS;
      case kDirAttrNumCols:
        context.ColumnCount = DirPathValue<uint16_t>(value);
        context.Columns.assign(context.ColumnCount, TDirPathColumn());
        return OCI_SUCCESS;
      case kDirAttrBufferSize: context.BufferSize = DirPathValue<uint32_t>(value); return OCI_SUCCESS;
      default: return Fail(errorHandle, "Attribute not kept by the direct-path context");
    }
  }
  if (const auto found = state.Params.find(handle); found != state.Params.end()) {
    TDirPathContext& context = *found->second->Context;
    TDirPathColumn& column = context.Columns[found->second->Index];
    switch (attribute) {
      case kDirAttrName: column.Name = DirPathText(context.Utf16, value, size); return OCI_SUCCESS;
      case kDirAttrDataType: column.Type = DirPathValue<uint16_t>(value); return OCI_SUCCESS;
      case kDirAttrDataSize: column.Size = DirPathValue<uint32_t>(value); return OCI_SUCCESS;
      case kDirAttrPrecision: column.Precision = DirPathValue<uint8_t>(value); return OCI_SUCCESS;
      case kDirAttrScale: column.Scale = DirPathValue<int8_t>(value); return OCI_SUCCESS;
      case kDirAttrCharsetId: column.Charsets.push_back(DirPathValue<uint16_t>(value)); return OCI_SUCCESS;
      case kDirAttrDateFormat: column.DateFormat = DirPathText(context.Utf16, value, size); return OCI_SUCCESS;
      default: return Fail(errorHandle, "Attribute not kept by a direct-path column");
    }
  }
  return Fail(errorHandle, "Attribute not kept by this direct-path handle");
}

int32_t DirPathAttrGet(const void* handle, void* value, uint32_t* size, uint32_t attribute, void* errorHandle) {
  if (!value) return OCI_ERROR;
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  auto give = [&](const auto& number) {
    std::memcpy(value, &number, sizeof number);
    if (size) *size = sizeof number;
    return OCI_SUCCESS;
  };
  if (const auto found = state.Contexts.find(handle); found != state.Contexts.end()) {
    if (attribute == kDirAttrListColumns) return give(static_cast<void*>(&found->second->List));
    return Fail(errorHandle, "Attribute not given by the direct-path context");
  }
  for (const auto& [key, context] : state.Contexts)
    if (&context->List == handle) {
      if (attribute == kDirAttrParamType) return give(kDirParamTypeList);
      return Fail(errorHandle, "Attribute not given by the column list");
    }
  if (const auto found = state.ColumnArrays.find(handle); found != state.ColumnArrays.end()) {
    switch (attribute) {
      case kDirAttrNumRows: return give(static_cast<uint32_t>(found->second->Rows.size()));
      case kDirAttrNumCols: return give(static_cast<uint16_t>(found->second->Context->Columns.size()));
      case kDirAttrSchemaOrRowCount: return give(found->second->Converted);
      case kDirAttrColCount: return give(found->second->FailedColumn);
      default: return Fail(errorHandle, "Attribute not given by the column array");
    }
  }
  return Fail(errorHandle, "Attribute not given by this direct-path handle");
}

// A column's descriptor from the context's column list, 1-based.
int32_t DirPathParamGet(const void* list, void* errorHandle, void** parameter, uint32_t position) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  for (const auto& [key, context] : state.Contexts) {
    if (&context->List != list) continue;
    if (position == 0 || position > context->Columns.size()) return Fail(errorHandle, "No column at that position");
    auto param = std::make_unique<TDirPathParam>();
    param->Context = context.get();
    param->Index = position - 1;
    *parameter = param.get();
    state.Params.emplace(param.get(), std::move(param));
    return OCI_SUCCESS;
  }
  return OCI_INVALID_HANDLE;
}

int32_t StandInDirPathPrepare(void* context, void* serviceContext, void* errorHandle) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.Contexts.find(context);
  if (found == state.Contexts.end()) return OCI_INVALID_HANDLE;
  TDirPathContext& record = *found->second;
  if (record.Table.empty() || record.Columns.empty()) return Fail(errorHandle, "The table and columns must be set");
  for (const TDirPathColumn& column : record.Columns)
    if (column.Name.empty() || column.Type == 0) return Fail(errorHandle, "Every column must be described");
  record.Prepared = true;
  state.Description = DirPathDescribe(record);
  ++state.Counts.Prepares;
  return OCI_SUCCESS;
}

int32_t StandInDirPathColArrayEntrySet(void* columnArray, void* errorHandle, uint32_t row, uint16_t column,
                                       uint8_t* value, uint32_t length, uint8_t flag) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.ColumnArrays.find(columnArray);
  if (found == state.ColumnArrays.end()) return OCI_INVALID_HANDLE;
  auto& rows = found->second->Rows;
  if (row >= rows.size() || column >= rows[row].size()) return Fail(errorHandle, "Entry outside the column array");
  if (flag == kDirEntryNull)
    rows[row][column].reset();
  else
    rows[row][column] = CallerBytes(value, length);
  return OCI_SUCCESS;
}

int32_t StandInDirPathColArrayReset(void* columnArray, void*) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.ColumnArrays.find(columnArray);
  if (found == state.ColumnArrays.end()) return OCI_INVALID_HANDLE;
  for (TDirPathRow& row : found->second->Rows) std::fill(row.begin(), row.end(), std::nullopt);
  found->second->Converted = 0;
  return OCI_SUCCESS;
}

int32_t StandInDirPathColArrayToStream(void* columnArray, const void* context, void* stream, void* errorHandle,
                                       uint32_t rowCount, uint32_t rowOffset) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto array = state.ColumnArrays.find(columnArray);
  const auto target = state.Streams.find(stream);
  if (array == state.ColumnArrays.end() || target == state.Streams.end() || !state.Contexts.count(context))
    return OCI_INVALID_HANDLE;
  ++state.Counts.ToStreamCalls;
  TDirPathColumnArray& source = *array->second;
  if (uint64_t{rowOffset} + rowCount > source.Rows.size()) return Fail(errorHandle, "Rows outside the column array");
  source.Converted = 0;
  for (uint32_t i = 0; i < rowCount; ++i) {
    const TDirPathRow& row = source.Rows[rowOffset + i];
    for (size_t c = 0; c < row.size(); ++c) {
      if (!state.RejectText.empty() && row[c] && *row[c] == state.RejectText) {
        source.FailedColumn = static_cast<uint16_t>(c);
        ErrorHandleOf(errorHandle)->SetError(kDirInvalidNumber, "ORA-01722: invalid number\n");
        return OCI_ERROR;
      }
    }
    target->second->Rows.push_back(row);
    ++source.Converted;
  }
  return OCI_SUCCESS;
}

int32_t StandInDirPathLoadStream(void* context, void* stream, void*) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.Streams.find(stream);
  if (found == state.Streams.end() || !state.Contexts.count(context)) return OCI_INVALID_HANDLE;
  ++state.Counts.LoadStreamCalls;
  for (const TDirPathRow& row : found->second->Rows) state.Loaded.push_back(DirPathRowText(row));
  state.Counts.RowsLoaded = static_cast<int64_t>(state.Loaded.size());
  found->second->Rows.clear();
  return OCI_SUCCESS;
}

int32_t StandInDirPathStreamReset(void* stream, void*) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.Streams.find(stream);
  if (found == state.Streams.end()) return OCI_INVALID_HANDLE;
  found->second->Rows.clear();
  return OCI_SUCCESS;
}

int32_t StandInDirPathFinish(void* context, void* errorHandle) {
  TDirPathState& state = DirPath();
  std::lock_guard lock(state.Lock);
  const auto found = state.Contexts.find(context);
  if (found == state.Contexts.end()) return OCI_INVALID_HANDLE;
  if (!found->second->Prepared) return Fail(errorHandle, "The direct-path context is not prepared");
  ++state.Counts.Finishes;
  return OCI_SUCCESS;
}

int32_t StandInParamGet(const void* handle, uint32_t handleType, void* errorHandle, void** parameter,
                        uint32_t position) {
  if (handle && parameter && IsDirPathHandle(handle))
    return DirPathParamGet(handle, errorHandle, parameter, position);
  return Direct().OCIParamGet(handle, handleType, errorHandle, parameter, position);
}

int32_t StandInDescriptorAlloc(const void* parent, void** descriptor, uint32_t type, size_t extraMemorySize,
                               void** userMemory) {
  if (standin::RowIdRecords() && type == OCI_DTYPE_ROWID) return standin::RowIdRecordAlloc(parent, descriptor);
  return Direct().OCIDescriptorAlloc(parent, descriptor, type, extraMemorySize, userMemory);
}

int32_t StandInDescriptorFree(void* descriptor, uint32_t type) {
  if (type == kDirPathParamType && IsDirPathHandle(descriptor)) return DirPathHandleFree(descriptor);
  if (type == OCI_DTYPE_ROWID && standin::IsRowIdRecord(descriptor)) return standin::RowIdRecordFree(descriptor);
  return Direct().OCIDescriptorFree(descriptor, type);
}

// ---- the environment's object-cache sizes ----

// A client library's environment keeps the sizes of its object cache,
// which direct mode does not have: attribute 34 the optimal size in bytes,
// 35 the maximum as a percentage over the optimal size.  Unset, they read
// as the defaults Oracle's published call-interface documentation gives
// (8 MiB and 10 percent).
constexpr uint32_t kAttrCacheOptSize = 34;
constexpr uint32_t kAttrCacheMaxSize = 35;
constexpr int32_t kDefaultCacheOptSize = 8 * 1024 * 1024;
constexpr int32_t kDefaultCacheMaxSize = 10;

bool IsObjectCacheAttribute(uint32_t handleType, uint32_t attribute) {
  return handleType == OCI_HTYPE_ENV && (attribute == kAttrCacheOptSize || attribute == kAttrCacheMaxSize);
}

int32_t ObjectCacheAttrGet(const void* environment, void* value, uint32_t* size, uint32_t attribute) {
  if (!value) return OCI_ERROR;
  int32_t result = attribute == kAttrCacheOptSize ? kDefaultCacheOptSize : kDefaultCacheMaxSize;
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  const auto found = state.Attributes.find({environment, attribute});
  if (found != state.Attributes.end() && found->second.size() == sizeof result)
    std::memcpy(&result, found->second.data(), sizeof result);
  std::memcpy(value, &result, sizeof result);
  if (size) *size = sizeof result;
  return OCI_SUCCESS;
}

int32_t ObjectCacheAttrSet(const void* environment, const void* value, uint32_t attribute) {
  if (!value) return OCI_ERROR;
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  state.Attributes[{environment, attribute}].assign(static_cast<const char*>(value), sizeof(int32_t));
  return OCI_SUCCESS;
}

// ---- the fakes ----

int32_t StandInAttrGet(const void* handle, uint32_t handleType, void* value, uint32_t* size, uint32_t attribute,
                       void* errorHandle) {
  if (handle && IsDirPathHandle(handle)) return DirPathAttrGet(handle, value, size, attribute, errorHandle);
  if (handle && IsObjectCacheAttribute(handleType, attribute))
    return ObjectCacheAttrGet(handle, value, size, attribute);
  if (handle && handleType == OCI_HTYPE_STMT && attribute == standin::kAttrLastRowId && standin::IsRowIdRecord(value))
    return standin::RowIdRecordFill(handle, value, errorHandle);
  if (handle && IsClientOnlyAttribute(handleType, attribute)) {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    const auto found = state.Attributes.find({handle, attribute});
    const std::string stored = found == state.Attributes.end() ? std::string() : found->second;
    if (!value) return OCI_ERROR;
    if (attribute == kAttrInternalName) {
      // A text attribute: its address into the caller's slot, its length
      // into *size; the text lives until the handle goes.
      *static_cast<const char**>(value) = found == state.Attributes.end() ? nullptr : found->second.data();
    } else {
      std::memcpy(value, stored.data(), stored.size());
    }
    if (size) *size = static_cast<uint32_t>(stored.size());
    return OCI_SUCCESS;
  }
  return Direct().OCIAttrGet(handle, handleType, value, size, attribute, errorHandle);
}

int32_t StandInAttrSet(void* handle, uint32_t handleType, void* value, uint32_t size, uint32_t attribute,
                       void* errorHandle) {
  if (handle && IsDirPathHandle(handle)) return DirPathAttrSet(handle, value, size, attribute, errorHandle);
  if (handle && IsObjectCacheAttribute(handleType, attribute)) return ObjectCacheAttrSet(handle, value, attribute);
  if (handle && IsClientOnlyAttribute(handleType, attribute)) {
    if (!value) return OCI_ERROR;
    // Integers come with size 0: four bytes.
    const uint32_t bytes = attribute == kAttrInternalName || size != 0 ? size : 4;
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    state.Attributes[{handle, attribute}].assign(static_cast<const char*>(value), bytes);
    return OCI_SUCCESS;
  }
  return Direct().OCIAttrSet(handle, handleType, value, size, attribute, errorHandle);
}

int32_t StandInHandleAlloc(const void* parent, void** handle, uint32_t type, size_t extraMemorySize,
                           void** userMemory) {
  if (type == kDirPathContextType || type == kDirPathColumnArrayType || type == kDirPathStreamType)
    return DirPathHandleAlloc(parent, handle, type);
  if (type == kPoolHandleType) {
    if (!parent || !handle) return OCI_INVALID_HANDLE;
    auto pool = std::make_unique<TStandInPool>();
    pool->Environment = const_cast<void*>(parent);
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    *handle = pool.get();
    state.Pools.emplace(pool.get(), std::move(pool));
    return OCI_SUCCESS;
  }
  const int32_t status = Direct().OCIHandleAlloc(parent, handle, type, extraMemorySize, userMemory);
  if (status != OCI_SUCCESS || type != OCI_HTYPE_SVCCTX) return status;
  const int32_t prepared = PrepareServiceContext(parent, *handle, nullptr);
  if (prepared != OCI_SUCCESS) {
    Direct().OCIHandleFree(*handle, OCI_HTYPE_SVCCTX);
    *handle = nullptr;
  }
  return prepared;
}

int32_t StandInHandleFree(void* handle, uint32_t type) {
  if (type == kDirPathContextType || type == kDirPathColumnArrayType || type == kDirPathStreamType)
    return DirPathHandleFree(handle);
  TPooledSession pooled;
  {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    if (state.Pools.erase(handle)) return OCI_SUCCESS;
    // A lent service context: the borrower gives it back.
    if (const auto lent = state.Borrows.find(handle); type == OCI_HTYPE_SVCCTX && lent != state.Borrows.end()) {
      if (--lent->second == 0) state.Borrows.erase(lent);
      return OCI_SUCCESS;
    }
    const auto found = state.PooledSessions.find(handle);
    if (found != state.PooledSessions.end()) {
      pooled = found->second;
      state.PooledSessions.erase(found);
    }
  }
  // A pooled service context freed without OCISessionRelease: its session
  // ends here.
  if (pooled.Server) EndPooledSession(handle, nullptr, pooled);
  if (type == OCI_HTYPE_SVCCTX) {
    DropStmtCache(handle);
    standin::ForgetAreaSession(handle);
  }
  ForgetHandle(handle);
  return Direct().OCIHandleFree(handle, type);
}

int32_t StandInEnvNlsCreate(void** environment, uint32_t mode, void* context, TOCIMalloc mallocCallback,
                            TOCIRealloc reallocCallback, TOCIMfree freeCallback, size_t extraMemorySize,
                            void** userMemory, uint16_t charset, uint16_t) {
  const int32_t status = Direct().OCIEnvCreate(environment, mode, context, mallocCallback, reallocCallback,
                                               freeCallback, extraMemorySize, userMemory);
  if (status != OCI_SUCCESS || charset == 0) return status;
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  state.EnvironmentCharsets[*environment] = charset;
  return status;
}

// The ping call: a round trip that changes nothing on the server, with the
// queued piggy-backs in front as every call of the session sends them.
// OCILobRead2 of a client from 10.1 on, over direct mode's OCILobRead: a
// character amount reads that many characters, an amount of 0 or the
// all-bytes amount polls piece by piece (the piece state is direct mode's
// own).  The byte amount returned counts two bytes per UTF-16 character.
int32_t StandInLobRead2(void* serviceContext, void* errorHandle, void* locator, uint64_t* byteAmount,
                        uint64_t* charAmount, uint64_t offset, void* buffer, uint64_t bufferLength, uint8_t,
                        void* context, TOCICallbackLobRead2, uint16_t charsetId, uint8_t charsetForm) {
  if (!byteAmount || !charAmount) return OCI_INVALID_HANDLE;
  constexpr uint64_t kAll = 4294967295u;
  constexpr uint16_t kUtf16 = 1000;
  const uint64_t wanted = *charAmount > 0 ? *charAmount : *byteAmount == kAll ? 0 : *byteAmount;
  uint32_t amount = static_cast<uint32_t>(std::min<uint64_t>(wanted, kAll));
  const int32_t status = Direct().OCILobRead(serviceContext, errorHandle, locator, &amount,
                                             static_cast<uint32_t>(std::min<uint64_t>(offset, kAll)), buffer,
                                             static_cast<uint32_t>(std::min<uint64_t>(bufferLength, kAll)), context,
                                             nullptr, charsetId, charsetForm);
  *charAmount = amount;
  *byteAmount = charsetId == kUtf16 ? uint64_t{amount} * 2 : amount;
  return status;
}

int32_t StandInPing(void* serviceContext, void* errorHandle, uint32_t) {
  if (!serviceContext) return OCI_INVALID_HANDLE;
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  TNetErrorHandle* errors = errorHandle ? ErrorHandleOf(errorHandle) : nullptr;
  try {
    context->SendPiggybacks();
    context->SendFunction(kPingFunction);
    return context->ReadCallEnd(errors);
  } catch (...) {
    return context->MapException(std::current_exception(), errors, nullptr);
  }
}

int32_t StandInSessionPoolCreate(void*, void* errorHandle, void* pool, void** poolName, uint32_t* poolNameLength,
                                 const void* connectText, uint32_t connectTextLength, uint32_t, uint32_t, uint32_t,
                                 const void* userName, uint32_t userNameLength, const void* password,
                                 uint32_t passwordLength, uint32_t) {
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  const auto found = state.Pools.find(pool);
  if (found == state.Pools.end()) return OCI_INVALID_HANDLE;
  TStandInPool& record = *found->second;
  if (!record.Name.empty()) return Fail(errorHandle, "Session pool is created already");
  char number[12];
  const auto made = std::to_chars(number, number + sizeof number, ++state.PoolsMade);
  const std::string name = "StandInPool" + std::string(number, made.ptr);
  if (TNetHandle::Utf16Of(record.Environment)) {
    // The name in the environment's form: ASCII as UTF-16LE.
    for (char c : name) record.Name.append({c, '\0'});
  } else {
    record.Name = name;
  }
  record.ConnectText = CallerBytes(connectText, connectTextLength);
  record.UserName = CallerBytes(userName, userNameLength);
  record.Password = CallerBytes(password, passwordLength);
  if (poolName) *poolName = record.Name.data();
  if (poolNameLength) *poolNameLength = static_cast<uint32_t>(record.Name.size());
  return OCI_SUCCESS;
}

int32_t StandInSessionPoolDestroy(void* pool, void*, uint32_t) {
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  const auto found = state.Pools.find(pool);
  if (found == state.Pools.end()) return OCI_INVALID_HANDLE;
  found->second->Name.clear();
  return OCI_SUCCESS;
}

// A session of a pool: a service context with a plain session of its own,
// logged on with the credentials of the authentication handle when it has
// a user name, else with the pool's.
int32_t StandInSessionGet(void* environment, void* errorHandle, void** serviceContext, void* authInfo,
                          const void* poolName, uint32_t poolNameLength, const void*, uint32_t, void** returnedTag,
                          uint32_t* returnedTagLength, int32_t* found, uint32_t mode) {
  if (!environment || !serviceContext) return OCI_INVALID_HANDLE;
  if (!(mode & kSessionFromPool)) return Fail(errorHandle, "Sessions are given from a session pool only");
  TStandInPool pool;
  {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    const std::string name = CallerBytes(poolName, poolNameLength);
    for (const auto& [handle, record] : state.Pools)
      if (!record->Name.empty() && record->Name == name) pool = *record;
  }
  if (pool.Name.empty()) return Fail(errorHandle, "No session pool of that name");

  void* context = nullptr;
  void* server = nullptr;
  void* session = nullptr;
  int32_t status = StandInHandleAlloc(environment, &context, OCI_HTYPE_SVCCTX, 0, nullptr);
  if (status == OCI_SUCCESS) status = Direct().OCIHandleAlloc(environment, &server, OCI_HTYPE_SERVER, 0, nullptr);
  if (status == OCI_SUCCESS) status = Direct().OCIHandleAlloc(environment, &session, OCI_HTYPE_SESSION, 0, nullptr);
  if (status == OCI_SUCCESS)
    status = Direct().OCIServerAttach(server, errorHandle, pool.ConnectText.data(),
                                      static_cast<int32_t>(pool.ConnectText.size()), 0);
  if (status == OCI_SUCCESS)
    status = Direct().OCIAttrSet(context, OCI_HTYPE_SVCCTX, server, 0, kNetAttrServer, errorHandle);
  if (status == OCI_SUCCESS) {
    const auto* auth = authInfo ? TNetHandle::HandleAs<TNetSessionHandle>(authInfo) : nullptr;
    auto* credentials = TNetHandle::HandleAs<TNetSessionHandle>(session);
    if (auth && !auth->UserName.empty()) {
      credentials->UserName = auth->UserName;
      credentials->Password = auth->Password;
    } else {
      status = Direct().OCIAttrSet(session, OCI_HTYPE_SESSION, pool.UserName.data(),
                                   static_cast<uint32_t>(pool.UserName.size()), OCI_ATTR_USERNAME, errorHandle);
      if (status == OCI_SUCCESS)
        status = Direct().OCIAttrSet(session, OCI_HTYPE_SESSION, pool.Password.data(),
                                     static_cast<uint32_t>(pool.Password.size()), OCI_ATTR_PASSWORD, errorHandle);
    }
  }
  if (status == OCI_SUCCESS) status = Direct().OCISessionBegin(context, errorHandle, session, 1, 0);
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    state.PooledSessions[context] = {server, session};
    *serviceContext = context;
    if (found) *found = 0;
    if (returnedTag) *returnedTag = nullptr;
    if (returnedTagLength) *returnedTagLength = 0;
    return status;
  }
  if (context) Direct().OCIHandleFree(context, OCI_HTYPE_SVCCTX);
  if (session) Direct().OCIHandleFree(session, OCI_HTYPE_SESSION);
  if (server) Direct().OCIHandleFree(server, OCI_HTYPE_SERVER);
  return status;
}

int32_t StandInSessionRelease(void* serviceContext, void* errorHandle, const void*, uint32_t, uint32_t) {
  TPooledSession pooled;
  {
    TStandInState& state = State();
    std::lock_guard lock(state.Lock);
    const auto found = state.PooledSessions.find(serviceContext);
    if (found == state.PooledSessions.end()) return OCI_INVALID_HANDLE;
    pooled = found->second;
    state.PooledSessions.erase(found);
  }
  return EndPooledSession(serviceContext, errorHandle, pooled);
}

// ---- the exports ----

// A function that starts the library, then calls F, under the library's
// lock.
template <auto F>
struct TStartFirst;
template <class R, class... A, R (*F)(A...)>
struct TStartFirst<F> {
  static R Call(A... args) {
    const TLibraryCall call;
    return F(args...);
  }
};

// A function that starts the library, then calls what direct mode has
// registered in the entry Member now, under the library's lock.  But for
// OCIBreak: direct mode's break is made for a thread other than the one
// whose call it ends, which may hold the send lock the break needs while it
// waits (the library's lock let go), so it runs beside the lock as the
// module's time-out thread runs it beside the interpreter lock.
template <auto Member>
constexpr bool IsBreakEntry() {
  if constexpr (std::is_same_v<decltype(Member), decltype(&TOCI8Entries::OCIBreak)>)
    return Member == &TOCI8Entries::OCIBreak;
  else
    return false;
}

template <auto Member>
struct TForward;
template <class R, class... A, R (*TOCI8Entries::*Member)(A...)>
struct TForward<Member> {
  static R Call(A... args) {
    if constexpr (IsBreakEntry<Member>()) {
      EnsureStarted();
      return (Direct().*Member)(args...);
    } else {
      const TLibraryCall call;
      return (Direct().*Member)(args...);
    }
  }
};

// ---- objects: what a client's object cache does that direct mode does
// through its own entries ----

// The service context a value was fetched in: the one it hangs from, or
// else the latest session of its environment.
TNetServiceContext* ContextOfValue(const void* value) {
  TNetHandle* environment = nullptr;
  for (TNetHandle* h = TNetHandle::FromHandle(value); h; h = h->Owner()) {
    if (auto* context = dynamic_cast<TNetServiceContext*>(h)) return context;
    environment = h;
  }
  std::lock_guard lock(LiveSessions().Lock);
  const auto& contexts = LiveSessions().Contexts;
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    auto* context = TNetHandle::HandleAs<TNetServiceContext>(*it);
    TNetHandle* top = context;
    while (top && top->Owner()) top = top->Owner();
    if (context && top == environment) return context;
  }
  return nullptr;
}

// The objects pinned through a REF, by instance: the REF's bytes (a copy:
// the REF value may go first, and nothing here may point at it), the
// object's type (an instance at a reused address of another type is not
// this object) and whether it is marked for update.
struct TPinnedObject {
  TBytes RefBytes;
  const TNetTypeDescriptor* Type = nullptr;
  bool Dirty = false;
};
struct TPinnedObjects {
  std::mutex Lock;
  std::map<const void*, TPinnedObject> Items;
};
TPinnedObjects& PinnedObjects() {
  static TPinnedObjects pinned;
  return pinned;
}

// How the flush writes an object to the row its REF names.
constexpr const char* SStandInFlushBlock = "BEGIN UTL_REF.UPDATE_OBJECT(:1, :2); END;";

// OCIObjectPin: direct mode's REF loader, with the REF's own service
// context.
int32_t StandInObjectPin(void* environment, void* errorHandle, void* ref, void* complexObject, int32_t pinOption,
                         uint16_t duration, int32_t lockOption, void** instance) {
  TNetServiceContext* context = ContextOfValue(ref);
  if (!context) return OCI_INVALID_HANDLE;
  const int32_t status = Direct().OCIObjectGetRefDirect(environment, context->AsHandle(), errorHandle, ref,
                                                        complexObject, pinOption, duration, lockOption, instance);
  auto* refValue = dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(ref));
  auto* object = *instance ? dynamic_cast<TNetObjectValue*>(TNetHandle::FromHandle(*instance)) : nullptr;
  if (status == OCI_SUCCESS && refValue && object) {
    std::lock_guard lock(PinnedObjects().Lock);
    PinnedObjects().Items[*instance] = TPinnedObject{refValue->RefBytes, object->Type(), false};
  }
  return status;
}

// The pinned object of an instance; null when it is none.
TNetObjectValue* PinnedValue(const void* instance, TPinnedObject& entry) {
  auto* value = instance ? dynamic_cast<TNetObjectValue*>(TNetHandle::FromHandle(instance)) : nullptr;
  std::lock_guard lock(PinnedObjects().Lock);
  const auto it = PinnedObjects().Items.find(instance);
  if (!value || it == PinnedObjects().Items.end() || it->second.Type != value->Type()) return nullptr;
  entry = it->second;
  return value;
}

// OCIObjectMarkUpdate: a pinned object is flushed from now on; marking any
// other object does nothing (it has no row to go to).
int32_t StandInObjectMarkUpdate(void*, void*, void* instance) {
  TPinnedObject entry;
  if (!PinnedValue(instance, entry)) return OCI_SUCCESS;
  std::lock_guard lock(PinnedObjects().Lock);
  PinnedObjects().Items[instance].Dirty = true;
  return OCI_SUCCESS;
}

// OCIObjectFlush: a pinned object marked for update goes to its row
// through its REF (the block above, on the REF's service context), and is
// unmarked; any other object has nothing to write.
int32_t StandInObjectFlush(void* environment, void* errorHandle, void* instance) {
  TPinnedObject entry;
  TNetObjectValue* value = PinnedValue(instance, entry);
  if (!value || !entry.Dirty) return OCI_SUCCESS;
  TNetServiceContext* context = ContextOfValue(instance);
  if (!context) return OCI_INVALID_HANDLE;
  auto* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  try {
    const bool utf16 = context->Utf16();
    TNetRefValue ref(context, entry.Type, value->Duration());
    ref.Init();
    ref.SetRefBytes(entry.RefBytes);
    ref.SetOwnIndicator(0);
    void* indicators = nullptr;
    const int32_t indicatorStatus = Direct().OCIObjectGetInd(environment, errorHandle, instance, &indicators);
    if (indicatorStatus != OCI_SUCCESS) return indicatorStatus;
    TNetStatement statement(context->Environment());
    statement.ServiceContext = context;
    statement.SqlText = SStandInFlushBlock;
    RaiseErrorHandleError(statement.Prepare(error), utf16, errorHandle);
    int16_t refIndicator = 0;
    void* refIndicatorAddress = &refIndicator;
    void* refHandle = ref.AsHandle();
    void* objectHandle = instance;
    TNetBind* refBind = nullptr;
    TNetBind* objectBind = nullptr;
    auto* type = const_cast<TNetTypeDescriptor*>(entry.Type);
    RaiseErrorHandleError(
        statement.BindByPos(error, &refBind, 1, nullptr, 0, kNetTcRef, &refIndicator, nullptr, 0, nullptr), utf16,
        errorHandle);
    RaiseErrorHandleError(statement.BindObject(refBind, type, &refHandle, &refIndicatorAddress), utf16, errorHandle);
    RaiseErrorHandleError(
        statement.BindByPos(error, &objectBind, 2, nullptr, 0, kNetTcObject, nullptr, nullptr, 0, nullptr), utf16,
        errorHandle);
    RaiseErrorHandleError(statement.BindObject(objectBind, type, &objectHandle, &indicators), utf16, errorHandle);
    RaiseErrorHandleError(statement.Execute(error, 1, 0, 0), utf16, errorHandle);
  } catch (...) {
    return context->MapException(std::current_exception(), error, nullptr);
  }
  std::lock_guard lock(PinnedObjects().Lock);
  PinnedObjects().Items[instance].Dirty = false;
  return OCI_SUCCESS;
}

// A client hands out an object or collection element as the element
// instance; direct mode hands out the address of its handle.
int32_t StandInCollGetElem(void* environment, void* errorHandle, const void* collection, int32_t index,
                           int32_t* exists, void** element, void** elementIndicator) {
  const int32_t status =
      Direct().OCICollGetElem(environment, errorHandle, collection, index, exists, element, elementIndicator);
  auto* value = dynamic_cast<TNetCollectionValue*>(TNetHandle::FromHandle(collection));
  if (status != OCI_SUCCESS || !value || !element || !*element) return status;
  const TNetAttributeDescriptor& attr = value->ElementDescriptor();
  const TNetTypeDescriptor* named = attr.NamedType();
  if (attr.TypeCode != kNetTcRef && named && (named->Kind == kNetKindObject || named->Kind == kNetKindCollection)) {
    void* handle = nullptr;
    std::memcpy(&handle, *element, sizeof handle);
    *element = handle;
  }
  return status;
}

TNetRefValue* RefOf(const void* ref) { return dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(ref)); }

void StandInRefClear(void*, void* ref) {
  if (TNetRefValue* value = RefOf(ref)) {
    value->RefBytes.clear();
    value->SetOwnIndicator(-1);
  }
}

// A new REF of the source's type and bytes, parented like the source.
int32_t StandInRefAssign(void*, void*, const void* source, void** target) {
  TNetRefValue* from = RefOf(source);
  if (!from || !target) return OCI_INVALID_HANDLE;
  TNetRefValue* to = *target ? RefOf(*target) : nullptr;
  if (!to) {
    auto made = std::make_unique<TNetRefValue>(from->Owner(), from->Type(), from->Duration());
    made->Init();
    to = made.release();
    *target = to->AsHandle();
  }
  to->RefBytes = from->RefBytes;
  to->SetOwnIndicator(from->GetOwnIndicator());
  return OCI_SUCCESS;
}

// The REF's bytes in upper-case hexadecimal.
int32_t StandInRefToHex(void*, void*, const void* ref, void* hex, uint32_t* hexLength) {
  TNetRefValue* value = RefOf(ref);
  if (!value || !hex || !hexLength) return OCI_INVALID_HANDLE;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (value->RefBytes.size() * 2 > *hexLength) return OCI_ERROR;
  auto* out = static_cast<char*>(hex);
  for (size_t i = 0; i < value->RefBytes.size(); ++i) {
    out[2 * i] = kDigits[value->RefBytes[i] >> 4];
    out[2 * i + 1] = kDigits[value->RefBytes[i] & 0x0F];
  }
  *hexLength = static_cast<uint32_t>(value->RefBytes.size() * 2);
  return OCI_SUCCESS;
}

// ---- XMLType: a client's XML entries, as blocks on the server ----

// The texts of the blocks: :1 the document, :2 the result.
constexpr const char* kXmlExtractBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.Extract(:3, :4); END;";
constexpr const char* kXmlExistsBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.ExistsNode(:3, :4); END;";
constexpr const char* kXmlTransformBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.Transform(:3); END;";
constexpr const char* kXmlSchemaBasedBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.IsSchemaBased; END;";
constexpr const char* kXmlValidateBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.IsSchemaValid(:3); END;";
constexpr const char* kXmlSchemaBlock =
    "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetSchemaURL; :3 := XML.GetRootElement; END;";
constexpr uint16_t kXmlBindText = 1;
constexpr uint16_t kXmlBindInteger = 3;
// GetSchemaURL's and GetRootElement's results.
constexpr uint16_t kXmlNameSize = 4000;

TNetXmlTypeValue* XmlOf(const void* document) {
  return dynamic_cast<TNetXmlTypeValue*>(TNetHandle::FromHandle(document));
}

// One block on the service context of the document.
class TStandInXmlBlock : public TNetBlockRun {
 public:
  TStandInXmlBlock(TNetServiceContext& context, const char* text, void* errorHandle)
      : TNetBlockRun(context, text, ErrorHandleOf(errorHandle)) {}

  using TNetBlockRun::BindText;
  // Text of length bytes, NULL for none.
  void BindText(uint32_t position, const void* text, uint32_t length) {
    BindText(position, text ? std::string(static_cast<const char*>(text), length) : std::string());
  }
};

// A new XMLType value for a result, of the document's type.
std::unique_ptr<TNetObjectValue> NewXmlResult(TNetServiceContext& context, const TNetXmlTypeValue& document,
                                              uint16_t duration) {
  return document.Type()->CreateValue(context.Environment(), duration);
}

// A block whose result :2 is an XMLType; texts :3 and :4 when given, or the
// second document as :3.
int32_t XmlResultBlock(const char* text, void* errorHandle, void* document, uint16_t duration,
                       const void* first, uint32_t firstLength, const void* second, uint32_t secondLength,
                       bool twoTexts, TNetXmlTypeValue* sheet, void** result) {
  if (!result) return OCI_INVALID_HANDLE;
  *result = nullptr;
  TNetXmlTypeValue* value = XmlOf(document);
  TNetServiceContext* context = value ? ContextOfValue(value->AsHandle()) : nullptr;
  if (!value || !context || !value->Type()) return OCI_INVALID_HANDLE;
  try {
    std::unique_ptr<TNetObjectValue> out = NewXmlResult(*context, *value, duration);
    TStandInXmlBlock block(*context, text, errorHandle);
    block.BindValue(1, *value);
    block.BindValue(2, *out);
    if (sheet)
      block.BindValue(3, *sheet);
    else
      block.BindText(3, first, firstLength);
    if (twoTexts) block.BindText(4, second, secondLength);
    const int32_t status = block.Execute();
    if (status != OCI_SUCCESS) return status;
    *result = out.release()->AsHandle();
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), ErrorHandleOf(errorHandle), nullptr);
  }
}

// A block whose result :2 is a number; text :3 (and :4) when given.
int32_t XmlFlagBlock(const char* text, void* errorHandle, void* document, int texts, const void* first,
                     uint32_t firstLength, const void* second, uint32_t secondLength, uint32_t* result) {
  if (!result) return OCI_INVALID_HANDLE;
  *result = 0;
  TNetXmlTypeValue* value = XmlOf(document);
  TNetServiceContext* context = value ? ContextOfValue(value->AsHandle()) : nullptr;
  if (!value || !context) return OCI_INVALID_HANDLE;
  try {
    TStandInXmlBlock block(*context, text, errorHandle);
    block.BindValue(1, *value);
    int32_t flag = 0;
    int16_t indicator = -1;
    block.Bind(2, &flag, sizeof flag, kXmlBindInteger, &indicator, nullptr);
    if (texts >= 1) block.BindText(3, first, firstLength);
    if (texts >= 2) block.BindText(4, second, secondLength);
    const int32_t status = block.Execute();
    if (status != OCI_SUCCESS) return status;
    *result = indicator == 0 && flag != 0 ? 1 : 0;
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), ErrorHandleOf(errorHandle), nullptr);
  }
}

int32_t StandInXMLTypeExtract(void* errorHandle, void* document, uint16_t duration, const void* xpath,
                              uint32_t xpathLength, const void* namespaces, uint32_t namespacesLength,
                              void** result) {
  return XmlResultBlock(kXmlExtractBlock, errorHandle, document, duration, xpath, xpathLength, namespaces,
                        namespacesLength, true, nullptr, result);
}

int32_t StandInXMLTypeTransform(void* errorHandle, uint16_t duration, void* document, void* stylesheet,
                                void** result) {
  TNetXmlTypeValue* sheet = XmlOf(stylesheet);
  if (!sheet) return OCI_INVALID_HANDLE;
  return XmlResultBlock(kXmlTransformBlock, errorHandle, document, duration, nullptr, 0, nullptr, 0, false, sheet,
                        result);
}

int32_t StandInXMLTypeExists(void* errorHandle, void* document, const void* xpath, uint32_t xpathLength,
                             const void* namespaces, uint32_t namespacesLength, uint32_t* result) {
  return XmlFlagBlock(kXmlExistsBlock, errorHandle, document, 2, xpath, xpathLength, namespaces, namespacesLength,
                      result);
}

int32_t StandInXMLTypeIsSchemaBased(void* errorHandle, void* document, uint32_t* result) {
  return XmlFlagBlock(kXmlSchemaBasedBlock, errorHandle, document, 0, nullptr, 0, nullptr, 0, result);
}

int32_t StandInXMLTypeValidate(void* errorHandle, void* document, const void* schemaUrl, uint32_t schemaUrlLength,
                               uint32_t* result) {
  return XmlFlagBlock(kXmlValidateBlock, errorHandle, document, 1, schemaUrl, schemaUrlLength, nullptr, 0, result);
}

// The two texts stay in the calling thread's buffers until its next call,
// as a client's would stay in its own memory.
int32_t StandInXMLTypeGetSchema(void* errorHandle, void* document, void** schema, void** schemaUrl,
                                uint32_t* schemaUrlLength, void** rootElement, uint32_t* rootElementLength) {
  thread_local std::string url;
  thread_local std::string root;
  TNetXmlTypeValue* value = XmlOf(document);
  TNetServiceContext* context = value ? ContextOfValue(value->AsHandle()) : nullptr;
  if (!value || !context) return OCI_INVALID_HANDLE;
  if (schema) *schema = nullptr;
  try {
    TStandInXmlBlock block(*context, kXmlSchemaBlock, errorHandle);
    block.BindValue(1, *value);
    char urlBuffer[kXmlNameSize];
    char rootBuffer[kXmlNameSize];
    int16_t urlIndicator = -1;
    int16_t rootIndicator = -1;
    uint16_t urlSize = 0;
    uint16_t rootSize = 0;
    block.Bind(2, urlBuffer, kXmlNameSize, kXmlBindText, &urlIndicator, &urlSize);
    block.Bind(3, rootBuffer, kXmlNameSize, kXmlBindText, &rootIndicator, &rootSize);
    const int32_t status = block.Execute();
    if (status != OCI_SUCCESS) return status;
    url.assign(urlBuffer, urlIndicator == 0 ? std::min<uint16_t>(urlSize, kXmlNameSize) : 0);
    root.assign(rootBuffer, rootIndicator == 0 ? std::min<uint16_t>(rootSize, kXmlNameSize) : 0);
    if (schemaUrl) *schemaUrl = url.data();
    if (schemaUrlLength) *schemaUrlLength = static_cast<uint32_t>(url.size());
    if (rootElement) *rootElement = root.data();
    if (rootElementLength) *rootElementLength = static_cast<uint32_t>(root.size());
    return OCI_SUCCESS;
  } catch (...) {
    return context->MapException(std::current_exception(), ErrorHandleOf(errorHandle), nullptr);
  }
}

// ---- the Oracle 7 procedure describe (odessp) ----
//
// A client library answers odessp on the logon data area of an OCI 8
// session (OCISvcCtxToLda) by describing the procedure on the server.  The
// fakes run the server's DBMS_DESCRIBE block through the direct routines,
// its OUT tables bound over the caller's arrays.  The area holds a tag and
// the service context; odessp answers 0, or the failure's ORA code, whose
// text oerhms gives from the record of that area.

constexpr const char* kDescribeBlock =
    "begin sys.dbms_describe.describe_procedure(:name, null, null, :overload, :position, :lvl, :argument, "
    ":datatype, :dflt, :in_out, :len, :prec, :scale, :radix, :spare); end;";
// Binds by position: the name (SQLT_STR), then the tables (SQLT_INT, the
// names SQLT_CHR).
constexpr uint16_t kSqltInt = 3;
constexpr uint16_t kSqltChr = 1;
constexpr uint16_t kSqltStr = 5;
constexpr uint32_t kArgumentNameSize = 30;
constexpr uint16_t kUtf8CharsetId = 873;

int32_t StandInSvcCtxToLda(void* serviceContext, void*, void* logonDataArea) {
  if (!serviceContext || !logonDataArea) return OCI_INVALID_HANDLE;
  return standin::LendSessionToArea(logonDataArea, serviceContext);
}

// The service context of a logon data area into the caller's cell; a
// handle the caller allocated there is freed.  The context stays the
// area's: the caller's free of it gives it back.
int32_t StandInLdaToSvcCtx(void** serviceContext, void*, void* logonDataArea) {
  void* context = LdaServiceContext(logonDataArea);
  if (!serviceContext || !context) return OCI_INVALID_HANDLE;
  if (*serviceContext == context) return OCI_SUCCESS;
  if (*serviceContext) StandInHandleFree(*serviceContext, OCI_HTYPE_SVCCTX);
  *serviceContext = context;
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  ++state.Borrows[context];
  return OCI_SUCCESS;
}

}  // namespace

void standin::ForgetContextBorrows(const void* serviceContext) {
  TStandInState& state = State();
  std::lock_guard lock(state.Lock);
  state.Borrows.erase(serviceContext);
}

namespace {

// The describe block on the area's service context; 0, or the ORA code of
// its failure (its text recorded for oerhms).
int32_t RunDescribeBlock(void* logonDataArea, void* serviceContext, const std::string& name, uint16_t* overload,
                         uint16_t* position, uint16_t* level, char* names, uint16_t* nameLengths,
                         uint16_t* dataType, uint8_t* defaults, uint8_t* inOut, uint32_t* length, int16_t* precision,
                         int16_t* scale, uint8_t* radix, uint32_t* spare, uint32_t* count) {
  const TOCI8Entries& api = Direct();
  void* environment = nullptr;
  if (api.OCIAttrGet(serviceContext, OCI_HTYPE_SVCCTX, &environment, nullptr, kNetAttrEnvironment, nullptr) !=
      OCI_SUCCESS)
    return OCI_INVALID_HANDLE;
  void* error = nullptr;
  void* stmt = nullptr;
  if (api.OCIHandleAlloc(environment, &error, OCI_HTYPE_ERROR, 0, nullptr) != OCI_SUCCESS) return OCI_ERROR;
  int32_t status = api.OCIHandleAlloc(environment, &stmt, OCI_HTYPE_STMT, 0, nullptr);
  std::string text = kDescribeBlock;
  std::u16string wide;
  const bool utf16 = TNetHandle::Utf16Of(environment);
  if (utf16) wide = Utf8ToUtf16(text);
  if (status == OCI_SUCCESS)
    status = api.OCIStmtPrepare(stmt, error, utf16 ? static_cast<const void*>(wide.data()) : text.data(),
                                static_cast<uint32_t>(utf16 ? wide.size() * 2 : text.size()), 1, 0);
  std::string objectName = name;
  std::vector<int16_t> indicators(*count);
  struct TTable {
    void* Value;
    int32_t Size;
  };
  const TTable tables[] = {{overload, 2}, {position, 2}, {level, 2},  {names, 31},    {dataType, 2},
                           {defaults, 1}, {inOut, 1},    {length, 4}, {precision, 2}, {scale, 2},
                           {radix, 1},    {spare, 4}};
  for (uint32_t i = 0; i < *count; ++i) nameLengths[i] = kArgumentNameSize;
  // The Oracle 7 interface speaks 8-bit text: UTF-8 here, whatever the
  // session's character set.
  uint16_t utf8 = kUtf8CharsetId;
  auto eightBit = [&](void* bind) {
    return api.OCIAttrSet(bind, OCI_HTYPE_BIND, &utf8, 0, kNetAttrCharsetId, error);
  };
  void* bind = nullptr;
  if (status == OCI_SUCCESS)
    status = api.OCIBindByPos(stmt, &bind, error, 1, objectName.data(), static_cast<int32_t>(objectName.size() + 1),
                              kSqltStr, nullptr, nullptr, nullptr, 0, nullptr, 0);
  if (status == OCI_SUCCESS) status = eightBit(bind);
  uint32_t at = 2;
  for (const TTable& table : tables) {
    if (status != OCI_SUCCESS) break;
    const bool text = table.Value == names;
    status = api.OCIBindByPos(stmt, &bind, error, at++, table.Value, table.Size, text ? kSqltChr : kSqltInt,
                              text ? indicators.data() : nullptr, text ? nameLengths : nullptr, nullptr, *count,
                              count, 0);
    if (status == OCI_SUCCESS)
      status = api.OCIBindArrayOfStruct(bind, error, text ? kArgumentNameSize : static_cast<uint32_t>(table.Size),
                                        text ? 2 : 0, text ? 2 : 0, 0);
    if (status == OCI_SUCCESS && text) status = eightBit(bind);
  }
  if (status == OCI_SUCCESS) status = api.OCIStmtExecute(serviceContext, stmt, error, 1, 0, nullptr, nullptr, 0);
  int32_t code = 0;
  if (status != OCI_SUCCESS) {
    char message[512] = {};
    api.OCIErrorGet(error, 1, nullptr, &code, message, sizeof message - 1, OCI_HTYPE_ERROR);
    if (code == 0) code = 1;
    RecordLdaError(logonDataArea, message);
  }
  if (stmt) api.OCIHandleFree(stmt, OCI_HTYPE_STMT);
  api.OCIHandleFree(error, OCI_HTYPE_ERROR);
  return code;
}

// The fakes by entry; the other entries hold their placeholders.
const TOCI8Entries& Fakes() {
  static const TOCI8Entries fakes = [] {
    TOCI8Entries f;
    f.OCIAttrGet = TStartFirst<StandInAttrGet>::Call;
    f.OCIAttrSet = TStartFirst<StandInAttrSet>::Call;
    f.OCIHandleAlloc = TStartFirst<StandInHandleAlloc>::Call;
    f.OCIHandleFree = TStartFirst<StandInHandleFree>::Call;
    f.OCIEnvNlsCreate = TStartFirst<StandInEnvNlsCreate>::Call;
    f.OCIPing = TStartFirst<StandInPing>::Call;
    f.OCILobRead2 = TStartFirst<StandInLobRead2>::Call;
    f.OCISessionPoolCreate = TStartFirst<StandInSessionPoolCreate>::Call;
    // An entry without a calling shape in the table: (pool, error handle,
    // mode).
    f.OCISessionPoolDestroy = reinterpret_cast<TOCISessionPoolDestroy>(TStartFirst<StandInSessionPoolDestroy>::Call);
    f.OCISessionGet = TStartFirst<StandInSessionGet>::Call;
    f.OCISessionRelease = TStartFirst<StandInSessionRelease>::Call;
    f.OCIStmtPrepare2 = TStartFirst<StandInStmtPrepare2>::Call;
    f.OCIStmtRelease = TStartFirst<StandInStmtRelease>::Call;
    f.OCIStmtExecute = TStartFirst<StandInStmtExecute>::Call;
    f.OCISessionBegin = TStartFirst<StandInSessionBegin>::Call;
    f.OCISessionEnd = TStartFirst<StandInSessionEnd>::Call;
    f.OCIParamGet = TStartFirst<StandInParamGet>::Call;
    f.OCIDescriptorFree = TStartFirst<StandInDescriptorFree>::Call;
    f.OCIDirPathPrepare = TStartFirst<StandInDirPathPrepare>::Call;
    f.OCIDirPathColArrayEntrySet = TStartFirst<StandInDirPathColArrayEntrySet>::Call;
    f.OCIDirPathColArrayReset = TStartFirst<StandInDirPathColArrayReset>::Call;
    f.OCIDirPathColArrayToStream = TStartFirst<StandInDirPathColArrayToStream>::Call;
    f.OCIDirPathLoadStream = TStartFirst<StandInDirPathLoadStream>::Call;
    f.OCIDirPathStreamReset = TStartFirst<StandInDirPathStreamReset>::Call;
    f.OCIDirPathFinish = TStartFirst<StandInDirPathFinish>::Call;
    f.OCIObjectPin = TStartFirst<StandInObjectPin>::Call;
    f.OCIObjectMarkUpdate = TStartFirst<StandInObjectMarkUpdate>::Call;
    f.OCIObjectFlush = TStartFirst<StandInObjectFlush>::Call;
    f.OCICollGetElem = TStartFirst<StandInCollGetElem>::Call;
    f.OCIRefClear = TStartFirst<StandInRefClear>::Call;
    f.OCIRefAssign = TStartFirst<StandInRefAssign>::Call;
    f.OCIRefToHex = TStartFirst<StandInRefToHex>::Call;
    f.OCIXMLTypeExtract = TStartFirst<StandInXMLTypeExtract>::Call;
    f.OCIXMLTypeTransform = TStartFirst<StandInXMLTypeTransform>::Call;
    f.OCIXMLTypeExists = TStartFirst<StandInXMLTypeExists>::Call;
    f.OCIXMLTypeIsSchemaBased = TStartFirst<StandInXMLTypeIsSchemaBased>::Call;
    f.OCIXMLTypeValidate = TStartFirst<StandInXMLTypeValidate>::Call;
    f.OCIXMLTypeGetSchema = TStartFirst<StandInXMLTypeGetSchema>::Call;
    f.OCISvcCtxToLda = TStartFirst<StandInSvcCtxToLda>::Call;
    f.OCILdaToSvcCtx = TStartFirst<StandInLdaToSvcCtx>::Call;
    f.OCIDescriptorAlloc = TStartFirst<StandInDescriptorAlloc>::Call;
    f.OCIInitialize = TStartFirst<standin::Initialize>::Call;
    f.OCIEnvInit = TStartFirst<standin::EnvInit>::Call;
    return f;
  }();
  return fakes;
}

// Whether a client of the imitated release has the name of entry `number`.
bool ClientHasEntry(int32_t number) {
  if (standin::Oracle7Only()) return false;
  // OCIEnvCreate and direct-path loading from release 8.1; the entries of
  // release 9.0 (OCIEnvNlsCreate, the date-time and interval calls,
  // OCIRowidToChar and the others the fill takes from 9.0, but OCIPing,
  // below) and the probe names OCIStmtFetch2 and the session pool's.
  if (number == 155 || (number >= 157 && number <= 166)) return Release() >= 801;
  if ((number >= 32 && number <= 35) || number == 44 || number == 47 || number == 49 || number == 156 ||
      (number >= 167 && number <= 201 && number != 187) || number == 205)
    return Release() >= 900;
  switch (number) {
    case 2:  // OCIAttrGetInt and OCIAttrSetInt: the fill copies 1 and 3
    case 4:
    case 48:  // direct mode only
    case 91:
    case 105:
    case 202:  // the XML text stream, direct mode only
    case 203:
    case 204:
      return false;
    case 50:  // OCIStmtGetNextResult
      return Release() >= 1200;
    case 187:  // OCIPing
      return Release() >= 1002;
    case 79:  // OCILobRead2
      return Release() >= 1000;
    default:
      return true;
  }
}

constexpr bool IsDirectEntry(int32_t number) {
  for (int32_t entry : kDirectEntries)
    if (entry == number) return true;
  return false;
}

// What dlsym answers for entry Number: its fake, its forwarder or null.
template <int32_t Number, auto Member, class F>
F ResolveEntry() {
  if (!ClientHasEntry(Number)) return nullptr;
  if (Fakes().IsLinked(Number)) return reinterpret_cast<F>(Fakes().GetEntry(Number));
  if constexpr (IsDirectEntry(Number))
    return TForward<Member>::Call;
  else
    return nullptr;
}

}  // namespace
}  // namespace kx

// One indirect function per entry name, with its resolver.
#define KX_STANDIN_ENTRY(Number, Name)                                                                          \
  extern "C" kx::T##Name StandInResolve##Name() {                                                              \
    return kx::ResolveEntry<Number, &kx::TOCI8Entries::Name, kx::T##Name>();                                    \
  }                                                                                                           \
  KX_STANDIN_EXPORT std::remove_pointer_t<kx::T##Name> Name __attribute__((ifunc("StandInResolve" #Name)));
KX_OCI8_ENTRIES(KX_STANDIN_ENTRY)
#undef KX_STANDIN_ENTRY

namespace kx {
namespace {

void StandInClientVersion(int32_t* major, int32_t* minor, int32_t* update, int32_t* patch, int32_t* portUpdate) {
  int32_t* out[5] = {major, minor, update, patch, portUpdate};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = kClientVersion[i];
}

// Present for the version probe only; never called with arguments.
using TStandInProbe = int32_t (*)();
int32_t StandInProbe() { return OCI_ERROR; }

}  // namespace
}  // namespace kx

extern "C" kx::TOCIClientVersion StandInResolveOCIClientVersion() {
  return kx::Release() >= 1002 ? kx::StandInClientVersion : nullptr;
}
KX_STANDIN_EXPORT std::remove_pointer_t<kx::TOCIClientVersion> OCIClientVersion
    __attribute__((ifunc("StandInResolveOCIClientVersion")));

extern "C" kx::TStandInProbe StandInResolveOCIArrayDescriptorFree() {
  return kx::Release() >= 1101 ? kx::StandInProbe : nullptr;
}
KX_STANDIN_EXPORT std::remove_pointer_t<kx::TStandInProbe> OCIArrayDescriptorFree
    __attribute__((ifunc("StandInResolveOCIArrayDescriptorFree")));

// The Oracle 7 procedure describe, on the logon data area of an OCI 8
// session or of an Oracle 7 logon (oerhms with the other Oracle 7 entries:
// DirectStandIn7.cpp).
KX_STANDIN_EXPORT int32_t odessp(void* logonDataArea, const char* name, size_t nameLength, uint8_t*, size_t,
                                 uint8_t*, size_t, uint16_t* overload, uint16_t* position, uint16_t* level,
                                 char* names, uint16_t* nameLengths, uint16_t* dataType, uint8_t* defaults,
                                 uint8_t* inOut, uint32_t* length, int16_t* precision, int16_t* scale,
                                 uint8_t* radix, uint32_t* spare, uint32_t* count) {
  kx::EnsureStarted();
  void* serviceContext = kx::standin::LdaServiceContext(logonDataArea);
  if (!serviceContext || !name || !count) return kx::OCI_INVALID_HANDLE;
  const std::string text = nameLength == static_cast<size_t>(-1) ? std::string(name) : std::string(name, nameLength);
  return kx::RunDescribeBlock(logonDataArea, serviceContext, text, overload, position, level, names,
                              nameLengths, dataType, defaults, inOut, length, precision, scale, radix, spare, count);
}
static_assert(std::is_same_v<decltype(&odessp), kx::TOdesspCall>);

// Control for the tests: direct-mode handles and session pools alive in
// this library.
KX_STANDIN_EXPORT int64_t StandInLiveHandles() {
  kx::EnsureStarted();
  std::lock_guard lock(kx::State().Lock);
  const int64_t pools = static_cast<int64_t>(kx::State().Pools.size());
  std::lock_guard dirPathLock(kx::DirPath().Lock);
  const auto& dirPath = kx::DirPath();
  return kx::TNetHandle::InstanceCount() + pools +
         static_cast<int64_t>(dirPath.Contexts.size() + dirPath.Params.size() + dirPath.ColumnArrays.size() +
                              dirPath.Streams.size());
}

KX_STANDIN_EXPORT void StandInStmtCacheCounts(kx::TStandInStmtCacheCounts* counts) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::StmtCache().Lock);
  if (counts) *counts = kx::StmtCache().Counts;
}

KX_STANDIN_EXPORT int64_t StandInCachedStatements(const void* serviceContext) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::StmtCache().Lock);
  const auto found = kx::StmtCache().Caches.find(serviceContext);
  return found == kx::StmtCache().Caches.end() ? -1 : static_cast<int64_t>(found->second.size());
}

KX_STANDIN_EXPORT void StandInDirPathCounts(kx::TStandInDirPathCounts* counts) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::DirPath().Lock);
  if (counts) *counts = kx::DirPath().Counts;
}

// Copies the text into the buffer (cut to its size, no terminator) and
// answers the text's full length.
static int64_t StandInCopyText(const std::string& text, char* buffer, int64_t size) {
  if (buffer && size > 0) std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(size)));
  return static_cast<int64_t>(text.size());
}

KX_STANDIN_EXPORT int64_t StandInDirPathDescription(char* buffer, int64_t size) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::DirPath().Lock);
  return StandInCopyText(kx::DirPath().Description, buffer, size);
}

KX_STANDIN_EXPORT int64_t StandInDirPathRow(int64_t index, char* buffer, int64_t size) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::DirPath().Lock);
  const auto& loaded = kx::DirPath().Loaded;
  if (index < 0 || static_cast<size_t>(index) >= loaded.size()) return -1;
  return StandInCopyText(loaded[static_cast<size_t>(index)], buffer, size);
}

KX_STANDIN_EXPORT void StandInDirPathReset(const char* rejectText) {
  kx::EnsureStarted();
  std::lock_guard lock(kx::DirPath().Lock);
  auto& state = kx::DirPath();
  state.RejectText = rejectText ? rejectText : "";
  state.Description.clear();
  state.Loaded.clear();
  state.Counts = {};
}
