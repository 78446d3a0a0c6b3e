/*
 * Keeps server connections open for reuse, grouped by equal connection parameters. A caller asks
 * the static GetConnection of the manager, which finds or makes the one manager listed for the
 * manager class, then the pool whose parameters match, and takes an idle connection or connects a
 * new one. Connections come back through the pool's ReturnConnection, which keeps or closes them,
 * while a thread per manager checks and thins out the idle ones. Each connection counted in use
 * also holds a reference to its pool, so a closed pool lives on until the last one is back.
 * Network work runs outside the locks on the ring, the counts and the lists.
 */
#include "engine/KxConnectionPool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "core/KxFormat.h"
#include "core/KxTime.h"
#include "core/KxWaitHook.h"
#include "crypto/KxSecureWipe.h"
#include "net/KxSecureConnection.h"

namespace kx {

namespace {

constexpr std::string_view kPoolUnit = "KxConnectionPool";
const char SPoolClosed[] = "Connection pool is closed";
const char SPoolForeignConnection[] = "Connection returned to a pool it does not belong to";

// GetConnection waits for room without a time-out.
constexpr int64_t kPoolWaitTimeout = -1;

TForkRenewed<std::mutex> gPoolLock;
// The process-wide manager list; guarded by gPoolLock.
std::unique_ptr<std::vector<std::unique_ptr<TKxConnectionPoolManager>>> gPoolManagers;

// The manager listed for the class, or null; the caller holds gPoolLock.
// A class's index may be one of a list a forked child left behind: the
// manager at it must be of the class.
TKxConnectionPoolManager* ListedManager(const TKxConnectionPoolManagerClass& managerClass) {
  if (!gPoolManagers) return nullptr;
  int32_t index = managerClass.GetPoolManagerIndex();
  if (index < 0 || index >= static_cast<int32_t>(gPoolManagers->size())) return nullptr;
  TKxConnectionPoolManager* manager = (*gPoolManagers)[static_cast<size_t>(index)].get();
  // Example: a class holds index 2 from the parent's list, and place 2 of the child's new list
  // belongs to another class. The ListedClass test fails, null comes back, and GetConnection makes
  // a manager and overwrites the index.
  return manager && manager->ListedClass() == &managerClass ? manager : nullptr;
}

[[noreturn]] void PoolAssertionFailure(std::string_view text = {}) {
  if (text.empty()) AssertionFailure(kPoolUnit);
  throw EAssertionFailed(std::string(text) + " (" + std::string(kPoolUnit) + ")");
}

// Sixteen characters hold the longest int32 value, -2147483648 with its 11, so the result of
// to_chars needs no error check.
[[noreturn]] void UnknownPoolPropCode(int32_t code) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
  PoolAssertionFailure(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// An absent option object equals only another absent one. An object present with untouched
// defaults still differs from none, which leads to separate pools.
template <class T>
bool SameTransportOptions(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a->IsEqual(b.get());
}

// The target gets an option object exactly where the source has one.
template <class T>
void CopyTransportOptions(const std::unique_ptr<T>& source, std::unique_ptr<T>& dest) {
  if (!source) {
    dest.reset();
    return;
  }
  if (!dest) dest = std::make_unique<T>();
  dest->Assign(source.get());
}

// Setting a single property is enough to bring the whole option object into being, and from then
// on the parameters no longer equal a set without that object.
template <class T>
T& TransportOptionsOf(std::unique_ptr<T>& options) {
  if (!options) options = std::make_unique<T>();
  return *options;
}

// Counts a caller inside a manager from the process-wide lookup to the end
// of its call, so the manager's destruction waits for it.
class TActiveManagerCall {
 public:
  // Does not count up: the caller has already done so under a lock, before the manager could go.
  // Adding here as well would leave the counter above zero, and Shutdown would wait forever.
  explicit TActiveManagerCall(std::atomic<int32_t>& counter) : FCounter(counter) {}
  ~TActiveManagerCall() { FCounter.fetch_sub(1, std::memory_order_acq_rel); }
  TActiveManagerCall(const TActiveManagerCall&) = delete;
  TActiveManagerCall& operator=(const TActiveManagerCall&) = delete;

 private:
  std::atomic<int32_t>& FCounter;
};

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

// ---- TKxConnectionParameters ----

void TKxConnectionParameters::AssignTo(TPersistent* dest) const {
  // ResultPool and ResultPoolVersion are not copied, as they describe the outcome of one request
  // and not the settings. A target of another type goes to the base class.
  auto* target = dynamic_cast<TKxConnectionParameters*>(dest);
  if (!target) return TPersistent::AssignTo(dest);
  target->PoolId = PoolId;
  AssignSecret(target->ConnectionString, ConnectionString);
  target->MinPoolSize = MinPoolSize;
  target->MaxPoolSize = MaxPoolSize;
  target->Username = Username;
  AssignSecret(target->Password, Password);
  target->Server = Server;
  target->ConnectionLifeTime = ConnectionLifeTime;
  target->Validate = Validate;
  target->IOHandler = IOHandler;
  target->OwnerRef = OwnerRef;
  CopyTransportOptions(SSLOptions, target->SSLOptions);
  CopyTransportOptions(HttpOptions, target->HttpOptions);
  CopyTransportOptions(ProxyOptions, target->ProxyOptions);
}

// The secrets are overwritten while the strings still own their memory; once the members are
// destroyed it can no longer be reached.
TKxConnectionParameters::~TKxConnectionParameters() {
  SecureWipe(ConnectionString);
  SecureWipe(Password);
}

// The text shows user name and server but neither password nor connection string, which Equals
// does compare. Two different pools can thus give the same text, so it cannot stand in for Equals.
std::string TKxConnectionParameters::GetPoolKeyText() const {
  return Format("Username=%s\rServer=%s\r", {Username, Server});
}

std::string TKxConnectionParameters::GetPoolText() const {
  return Format("PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=%s\r",
                {PoolId, MinPoolSize, MaxPoolSize, ConnectionLifeTime, Validate ? "True" : "False"});
}

std::string TKxConnectionParameters::GetText() const { return GetPoolKeyText() + GetPoolText(); }

std::unique_ptr<TKxConnectionParameters> TKxConnectionParameters::Create() const {
  return std::make_unique<TKxConnectionParameters>();
}

// Decides whether two requests share a pool, so a setting that changes how a connection is made
// must be compared here. OwnerRef is left out on purpose of sharing: GetConnectionPool moves it to
// the latest request instead.
bool TKxConnectionParameters::Equals(const TKxConnectionParameters* other) const {
  if (!other) return false;
  return PoolId == other->PoolId && MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
         ConnectionLifeTime == other->ConnectionLifeTime && Validate == other->Validate &&
         ConnectionString == other->ConnectionString && Password == other->Password &&
         SameTextAscii(Username, other->Username) && SameTextAscii(Server, other->Server) &&
         IOHandler == other->IOHandler && SameTransportOptions(SSLOptions, other->SSLOptions) &&
         SameTransportOptions(HttpOptions, other->HttpOptions) && SameTransportOptions(ProxyOptions, other->ProxyOptions);
}

// Each known code creates its option object if needed and returns true; an unknown code throws, so
// false is never returned.
bool TKxConnectionParameters::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpUseHttp: TransportOptionsOf(HttpOptions).Enabled = value.AsBoolean(); break;
    case prpHttpUrl: TransportOptionsOf(HttpOptions).Url = value.AsString(); break;
    case prpHttpUsername: TransportOptionsOf(HttpOptions).Username = value.AsString(); break;
    case prpHttpPassword: TransportOptionsOf(HttpOptions).Password = value.AsString(); break;
    case prpHttpTrustServerCertificate: TransportOptionsOf(HttpOptions).TrustServerCertificate = value.AsBoolean(); break;
    case prpProxyHostname: TransportOptionsOf(ProxyOptions).Hostname = value.AsString(); break;
    case prpProxyPort: TransportOptionsOf(ProxyOptions).Port = value.AsInt32(); break;
    case prpProxyUsername: TransportOptionsOf(ProxyOptions).Username = value.AsString(); break;
    case prpProxyPassword: TransportOptionsOf(ProxyOptions).Password = value.AsString(); break;
    case prpProxySocksVersion:
      TransportOptionsOf(ProxyOptions).SocksVersion = static_cast<TKxSocksVersion>(static_cast<uint8_t>(value.AsInt64()));
      break;
    case prpProxyResolveDNS: TransportOptionsOf(ProxyOptions).ResolveDNS = value.AsBoolean(); break;
    case prpSSLCA: TransportOptionsOf(SSLOptions).CA = value.AsString(); break;
    case prpSSLCert: TransportOptionsOf(SSLOptions).Cert = value.AsString(); break;
    case prpSSLKey: TransportOptionsOf(SSLOptions).Key = value.AsString(); break;
    case prpSSLCipher: TransportOptionsOf(SSLOptions).Cipher = value.AsString(); break;
    default: UnknownPoolPropCode(prop);
  }
  return true;
}

void TKxConnectionParameters::CreateOptions() {
  TransportOptionsOf(SSLOptions);
  TransportOptionsOf(HttpOptions);
  TransportOptionsOf(ProxyOptions);
}

// ---- TKxConnectionPool ----

TKxConnectionPool::TKxConnectionPool(TKxConnectionPoolManager* manager, const TKxConnectionParameters& parameters)
    : FManager(manager),
      FParameters(parameters.Create()),
      FGetLock("a connection of this pool is being taken on this thread: code run while it waits on the server (a "
               "signal handler) cannot take one of the same pool until it ends"),
      FClock(manager->Clock()) {
  // Create gave an empty object, and the values are filled in here. The pool compares and connects
  // with this copy, so later changes to the caller's object do not alter which requests match.
  FParameters->Assign(&parameters);
  if (!FClock) FClock = GetTickCountMs;
}

TKxConnectionPool::~TKxConnectionPool() = default;

// Null once the pool is closed.
TKxConnectionPoolManager* TKxConnectionPool::Manager() const {
  std::lock_guard<std::mutex> lock(FManagerLock);
  return FManager;
}

int32_t TKxConnectionPool::InUseCount() {
  std::lock_guard<std::mutex> lock(FInUseLock);
  return FInUseCount;
}

int32_t TKxConnectionPool::GetTotalConnectionsCount() { return InUseCount(); }

// The caller holds FInUseLock. The reference added here is given back by ReleaseUsed after a
// successful DecUsedLocked, so the two must stay paired.
void TKxConnectionPool::IncUsed() {
  ++FInUseCount;
  AddRef();
}

// False means nothing was counted, and the caller must then not release a reference. The release
// is left to the caller because it may be the last one, and must not happen while a mutex of the
// pool is held.
bool TKxConnectionPool::DecUsedLocked() {
  if (FInUseCount <= 0) return false;
  --FInUseCount;
  return true;
}

bool TKxConnectionPool::ReturnConnection(TKxConnection* connection) {
  // PutConnection gives back the reference taken by IncUsed, possibly the last one, and the pool
  // is still used after it.
  TSharedRef<TSharedObject> keep = TSharedRef<TSharedObject>::Share(this);
  if (!connection || connection->Pool != this) PoolAssertionFailure(SPoolForeignConnection);
  // Read before the hand-over, which may free the connection.
  const bool session = connection->GetConnected();
  TKxConnection* putBack = connection;
  TKxConnectionPoolManager* manager = nullptr;
  {
    // Held while the manager is asked, so the manager cannot go meanwhile.
    std::lock_guard<std::mutex> lock(FManagerLock);
    if (FManager) {
      putBack = FManager->InternalPutConnection(connection);
      // Counted among the manager's callers, it outlives the drop below,
      // which cannot run under this lock (closing a pool takes it).
      if (!session) {
        manager = FManager;
        manager->FActiveCallers.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
  // Runs after FManagerLock is let go. Close takes the ring lock first and FManagerLock second, so
  // reaching for the ring lock while holding FManagerLock could deadlock with it.
  const bool kept = PutConnection(putBack);
  // A connection that came back without a session is closed rather than kept, which may leave the
  // pool empty. The guard takes over the count added above and gives it back even if the drop
  // throws.
  if (manager) {
    TActiveManagerCall call(manager->FActiveCallers);
    manager->DropPoolIfUnused(this);
  }
  return kept;
}

void TKxConnectionPool::Close() {
  // The flag goes up before the manager is detached, and taking FManagerLock waits for a
  // ReturnConnection that is just asking the manager. After that, returned connections no longer
  // reach the manager.
  FClosed.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(FManagerLock);
  FManager = nullptr;
}

// ---- TKxLocalConnectionPool ----

TKxLocalConnectionPool::TKxLocalConnectionPool(TKxConnectionPoolManager* manager,
                                               const TKxConnectionParameters& parameters)
    : TKxConnectionPool(manager, parameters), FCapacity(std::max(parameters.MaxPoolSize, 0)) {}

int32_t TKxLocalConnectionPool::IdleCount() {
  std::lock_guard<std::mutex> lock(FRingLock);
  return static_cast<int32_t>(FIdle.size());
}

// The ring lock comes before the in-use lock, as in TakeIdle and AddIdle; keep that order. With
// both held, a connection moving between idle and in use is not missed, though one that
// GetConnection is taking can briefly count twice.
int32_t TKxLocalConnectionPool::GetTotalConnectionsCount() {
  std::lock_guard<std::mutex> ring(FRingLock);
  std::lock_guard<std::mutex> inUse(FInUseLock);
  return FInUseCount + static_cast<int32_t>(FIdle.size());
}

TKxConnectorClass TKxLocalConnectionPool::GetConnectorClass() { PoolAssertionFailure(); }

// A lifetime of zero or less means no limit. The limit itself still counts as live: with 5000 and
// a connect time of 12000, the connection is good at 17000 and too old at 17001.
bool TKxLocalConnectionPool::IsLive(const TKxConnection& connection) const {
  const int32_t lifeTime = Parameters().ConnectionLifeTime;
  if (lifeTime <= 0) return true;
  return GetTickInterval64(connection.ConnectTime(), Now()) <= static_cast<uint64_t>(lifeTime);
}

// A check that throws counts as a failed one. The stamp records that the connection has been
// checked for the current validation version, so it is not checked again until that version rises,
// unless the Validate parameter asks for it.
bool TKxLocalConnectionPool::CheckConnection(TKxConnection& connection) {
  try {
    connection.CheckIsValid();
  } catch (...) {
    connection.IsValid = false;
  }
  connection.PoolVersion = ValidateVersion();
  return connection.IsValid;
}

// The caller holds FRingLock and has made sure the ring is not empty. Taking from the front while
// AddIdle appends at the back hands out the connection that has waited longest.
std::unique_ptr<TKxConnection> TKxLocalConnectionPool::TakeIdleLocked(int32_t& returnNumber) {
  std::unique_ptr<TKxConnection> connection = std::move(FIdle.front().Connection);
  returnNumber = FIdle.front().ReturnNumber;
  FIdle.pop_front();
  return connection;
}

// With counting, the connection is moved from idle to in use under both locks, and a full pool
// answers null just like an empty ring. GetConnection passes false because it has already counted
// its slot.
std::unique_ptr<TKxConnection> TKxLocalConnectionPool::TakeIdle(bool counting, int32_t& returnNumber) {
  std::lock_guard<std::mutex> ring(FRingLock);
  if (FIdle.empty()) return nullptr;
  if (counting) {
    std::lock_guard<std::mutex> inUse(FInUseLock);
    if (!FOverflow && FInUseCount >= Parameters().MaxPoolSize) return nullptr;
    IncUsed();
    // Taking the last slot blocks further takers. With a maximum of 10, going from 9 to 10 resets
    // the event, and the next AddIdle or ReleaseConnection that gives a slot back sets it.
    if (!FOverflow && FInUseCount >= Parameters().MaxPoolSize) FEvent.ResetEvent();
  }
  return TakeIdleLocked(returnNumber);
}

// The connection is taken by reference so that on false it still belongs to the caller, who must
// close it and give its slot back.
bool TKxLocalConnectionPool::AddIdle(std::unique_ptr<TKxConnection>& connection, int32_t returnNumber) {
  bool counted;
  {
    std::lock_guard<std::mutex> ring(FRingLock);
    // Close raises the flag under this same lock and empties the ring afterwards, so no connection
    // can slip in behind its Clear.
    if (IsClosed() || static_cast<int32_t>(FIdle.size()) >= FCapacity) return false;
    FIdle.push_back({std::move(connection), returnNumber});
    std::lock_guard<std::mutex> inUse(FInUseLock);
    counted = DecUsedLocked();
    // Set while FInUseLock is held, as the resets are, so the event and the count cannot drift
    // apart.
    FEvent.SetEvent();
  }
  // Outside both locks, because giving back the reference may destroy the pool and its mutexes
  // with it.
  if (counted) ReleaseUsed();
  return true;
}

// With keepCount the slot stays as it is, either because the connection was never counted (Clear)
// or because the caller goes on using the slot (GetConnection). A null connection without
// keepCount gives back just a slot.
void TKxLocalConnectionPool::ReleaseConnection(std::unique_ptr<TKxConnection> connection, bool keepCount) {
  if (connection) {
    // A failing disconnect is swallowed, since otherwise the slot and the pool reference below
    // would never be given back.
    try {
      connection->Disconnect();
    } catch (...) {
    }
    connection.reset();
  }
  if (keepCount) return;
  bool counted;
  {
    std::lock_guard<std::mutex> inUse(FInUseLock);
    counted = DecUsedLocked();
    FEvent.SetEvent();
  }
  if (counted) ReleaseUsed();
}

void TKxLocalConnectionPool::InitConnector(TKxConnection& connection) {
  const TKxConnectionParameters& parameters = Parameters();
  connection.SetServer(parameters.Server);
  connection.SetUsername(parameters.Username);
  connection.SetPassword(parameters.Password);
  InitConnectorOptions(connection);
}

// Only option groups that exist in the parameters are passed on; for an absent group no property
// of the connection is touched.
void TKxLocalConnectionPool::InitConnectorOptions(TKxConnection& connection) {
  const TKxConnectionParameters& parameters = Parameters();
  connection.IOHandler = parameters.IOHandler;
  if (const TSSLOptions* ssl = parameters.SSLOptions.get()) {
    connection.SetProp(prpSSLCipher, TVariant::FromUtf8(ssl->Cipher));
    connection.SetProp(prpSSLCA, TVariant::FromUtf8(ssl->CA));
    connection.SetProp(prpSSLKey, TVariant::FromUtf8(ssl->Key));
    connection.SetProp(prpSSLCert, TVariant::FromUtf8(ssl->Cert));
  }
  if (const THttpOptions* http = parameters.HttpOptions.get()) {
    connection.SetProp(prpUseHttp, TVariant(http->Enabled));
    connection.SetProp(prpHttpUrl, TVariant::FromUtf8(http->Url));
    connection.SetProp(prpHttpUsername, TVariant::FromUtf8(http->Username));
    connection.SetProp(prpHttpPassword, TVariant::FromUtf8(http->Password));
    connection.SetProp(prpHttpTrustServerCertificate, TVariant(http->TrustServerCertificate));
  }
  if (const TProxyOptions* proxy = parameters.ProxyOptions.get()) {
    connection.SetProp(prpProxyHostname, TVariant::FromUtf8(proxy->Hostname));
    connection.SetProp(prpProxyPort, TVariant(proxy->Port));
    connection.SetProp(prpProxyUsername, TVariant::FromUtf8(proxy->Username));
    connection.SetProp(prpProxyPassword, TVariant::FromUtf8(proxy->Password));
    connection.SetProp(prpProxySocksVersion, TVariant(static_cast<uint8_t>(proxy->SocksVersion)));
    connection.SetProp(prpProxyResolveDNS, TVariant(proxy->ResolveDNS));
  }
}

std::unique_ptr<TKxConnection> TKxLocalConnectionPool::CreateNewConnector() {
  std::unique_ptr<TKxConnection> connection = GetConnectorClass()();
  if (connection) InitConnector(*connection);
  return connection;
}

void TKxLocalConnectionPool::ConnectConnector(TKxConnection& connection) {
  NotifyLongOperationStart(this);
  // The destructor sends the end notice on the way out, also when Connect throws, so each start
  // notice has its end.
  struct TEnd {
    ~TEnd() { NotifyLongOperationEnd(); }
  } end;
  connection.Connect(std::string());
}

TKxConnection* TKxLocalConnectionPool::GetConnection() {
  TSharedRef<TSharedObject> keep = TSharedRef<TSharedObject>::Share(this);
  std::unique_ptr<TKxConnection> connection;
  {
    // Takers go one at a time through the wait for room, the count and the
    // take of an idle connection, and no further: the check of the
    // connection taken, the drop of an unusable one and the connect of a
    // new one wait on the network while the next taker goes on.  The
    // connection is counted in use from here and out of the ring, so no
    // other taker gets it and the pool's maximum holds.
    const auto taking = LockLettingGo(GetLock());
    // Tested before the wait so that a closed pool fails at once, and again after it because Close
    // sets the event to wake the waiters.
    if (IsClosed()) throw Exception(SPoolClosed);
    // The wait for room hears the host's interrupts too.
    WaitHearingHost([this](int32_t ms) { return FEvent.WaitFor(ms); }, [this] { FEvent.WaitFor(kPoolWaitTimeout); });
    if (IsClosed()) throw Exception(SPoolClosed);
    {
      std::lock_guard<std::mutex> inUse(FInUseLock);
      // A woken waiter can find the pool full again (the validation thread
      // counts the connections it checks as in use): it fails here.
      if (!FOverflow && FInUseCount >= Parameters().MaxPoolSize) throw Exception(SMaxConnectionsReached);
      // The slot is counted before anything is taken or connected, so connects running side by
      // side cannot together exceed the maximum. Every failure from here on must give the slot
      // back exactly once.
      IncUsed();
      if (!FOverflow && FInUseCount >= Parameters().MaxPoolSize) FEvent.ResetEvent();
    }
    try {
      int32_t returnNumber;
      // Null when nothing is idle, which sends the caller on to make a new connection in the slot
      // already counted.
      connection = TakeIdle(false, returnNumber);
    } catch (...) {
      ReleaseConnection(nullptr, false);
      throw;
    }
  }
  try {
    if (connection) {
      // These tests cost no network traffic: not invalidated since its stamp, not marked bad, and
      // within its lifetime. Only if they pass does the next step ask the server, and then only
      // when Validate is set or a validation was requested since the stamp.
      bool usable = connection->PoolVersion >= InvalidateVersion() && connection->IsValid && IsLive(*connection);
      if (usable && (Parameters().Validate || connection->PoolVersion < ValidateVersion()))
        usable = CheckConnection(*connection);
      // The slot is kept because the replacement connected below uses it. Giving it back here
      // would let another taker in and exceed the maximum.
      if (!usable) ReleaseConnection(std::move(connection), true);
    }
    if (!connection) {
      connection = CreateNewConnector();
      if (connection) {
        try {
          ConnectConnector(*connection);
        } catch (...) {
          // Keeps the slot too: the outer handler gives it back, and doing it in both places would
          // lower the count twice.
          ReleaseConnection(std::move(connection), true);
          throw;
        }
      }
    }
  } catch (...) {
    ReleaseConnection(nullptr, false);
    throw;
  }
  if (connection) {
    // PutConnection recognises its own connections by this pointer, and the stamp makes the
    // connection count as checked for the current version.
    connection->Pool = this;
    connection->PoolVersion = ValidateVersion();
  }
  // The caller owns the connection from here until it is returned; PutConnection then takes
  // ownership again.
  return connection.release();
}

bool TKxLocalConnectionPool::PutConnection(TKxConnection* connection) {
  TSharedRef<TSharedObject> keep = TSharedRef<TSharedObject>::Share(this);
  if (!connection || connection->Pool != this) PoolAssertionFailure(SPoolForeignConnection);
  // An idle connection belongs to no pool by this pointer, so returning one a second time while it
  // sits in the ring fails the test above. GetConnection sets it again.
  connection->Pool = nullptr;
  std::unique_ptr<TKxConnection> owned(connection);
  // A connection that is not connected (an overflow caller whose own connect
  // failed hands it back too) is closed, so its in-use count and the pool's
  // reference go back and no later caller gets it.
  const bool retain = !IsClosed() && owned->GetConnected() && IsLive(*owned) && owned->IsValid &&
                      InvalidateVersion() <= owned->PoolVersion &&
                      (owned->PoolVersion >= ValidateVersion() || CheckConnection(*owned));
  if (retain) {
    int32_t returnNumber;
    {
      std::lock_guard<std::mutex> lock(FCounterLock);
      // Numbers grow with every return, which lets Validate tell by comparison how long ago a
      // connection was last used.
      returnNumber = ++FReturnCount;
    }
    if (AddIdle(owned, returnNumber)) return true;
  }
  // Reached when the connection is not worth keeping or AddIdle refused it because the pool is
  // closed or the ring full; in both cases it is closed and its slot freed.
  ReleaseConnection(std::move(owned), false);
  return false;
}

void TKxLocalConnectionPool::Validate() {
  TSharedRef<TSharedObject> keep = TSharedRef<TSharedObject>::Share(this);
  // The history holds the return count as of earlier passes: entry 0 from the previous pass, entry
  // 7 from eight passes ago. If entry 0 is 40 and the count is now 55, connections numbered 41 to
  // 55 came back since the previous pass.
  const int32_t recent = FReturnHistory[0];
  const int32_t oldest = FReturnHistory[7];
  // The ranges overlap and move towards the end, so the copy must run backwards; a forward copy
  // would spread entry 0 over the whole history.
  std::copy_backward(FReturnHistory.begin(), FReturnHistory.end() - 1, FReturnHistory.end());
  {
    std::lock_guard<std::mutex> lock(FCounterLock);
    FReturnHistory[0] = FReturnCount;
  }
  // About an eighth of the surplus found at the previous pass: a surplus of
  // 1 closes nothing, 2 to 9 close one.
  const int32_t toClose = (FSurplus + 6) / 8;
  const int32_t idle = IdleCount();
  // With 20 idle, a minimum of 2 and nothing to close, the surplus becomes 18; the next pass
  // closes (18 + 6) / 8 = 3. An unneeded reserve thus shrinks over several passes instead of all
  // at once.
  FSurplus = idle - Parameters().MinPoolSize - toClose;

  // Each connection idle now is looked at once, oldest first; those kept go
  // to the end of the ring.
  int32_t closed = 0;
  // Bounded by the count taken at the start: kept connections return to the back of the ring, so
  // looping until it is empty might never end.
  for (int32_t i = 0; i < idle; ++i) {
    int32_t returnNumber;
    // Counted as in use while it is out for its check, so the maximum also covers it. Null means
    // the ring is empty or the pool full, and the pass leaves the rest alone.
    std::unique_ptr<TKxConnection> connection = TakeIdle(true, returnNumber);
    if (!connection) break;
    // Returned during the last 8 passes, alive, not invalidated, and either
    // returned since the last pass without a validation request since, or
    // passing its check.
    const bool retain = returnNumber > oldest && IsLive(*connection) &&
                        connection->PoolVersion >= InvalidateVersion() &&
                        ((returnNumber > recent && connection->PoolVersion >= ValidateVersion()) ||
                         CheckConnection(*connection));
    // AddIdle keeps the old return number, so surviving a pass does not make a connection look
    // recently used.
    if (retain && AddIdle(connection, returnNumber)) continue;
    ReleaseConnection(std::move(connection), false);
    ++closed;
  }
  // Connections rejected above already count towards the target. With 3 to close and 1 rejected,
  // two more go, taken from the front of the ring.
  for (; closed < toClose; ++closed) {
    int32_t returnNumber;
    std::unique_ptr<TKxConnection> connection = TakeIdle(true, returnNumber);
    if (!connection) break;
    ReleaseConnection(std::move(connection), false);
  }
}

// Idle connections hold no slot, so they are closed with keepCount set. The ring lock is taken
// afresh for each one and is free while it disconnects.
void TKxLocalConnectionPool::Clear() {
  TSharedRef<TSharedObject> keep = TSharedRef<TSharedObject>::Share(this);
  for (;;) {
    std::unique_ptr<TKxConnection> connection;
    {
      std::lock_guard<std::mutex> ring(FRingLock);
      if (FIdle.empty()) return;
      int32_t returnNumber;
      connection = TakeIdleLocked(returnNumber);
    }
    ReleaseConnection(std::move(connection), true);
  }
}

void TKxLocalConnectionPool::Invalidate() {
  // Nothing is closed here: older connections are dropped when next taken, returned or looked at
  // by a pass. Both versions rise together, as new connections are stamped with the validation
  // version and must not fall below the other. From 0 and 0 to 1 and 1, a connection stamped 0 is
  // refused and one stamped 1 accepted.
  ++FValidateVersion;
  ++FInvalidateVersion;
}

void TKxLocalConnectionPool::Close() {
  {
    std::lock_guard<std::mutex> ring(FRingLock);
    TKxConnectionPool::Close();
  }
  // Wakes takers waiting for room, who then find the pool closed and throw. Connections still in
  // use are closed when they come back.
  FEvent.SetEvent();
  Clear();
}

// ---- TKxOverflowConnectionPool ----

TKxOverflowConnectionPool::TKxOverflowConnectionPool(TKxConnectionPoolManager* manager,
                                                     const TKxConnectionParameters& parameters)
    : TKxLocalConnectionPool(manager, parameters) {
  // Lifts the limit on connections in use but not on idle ones. With a maximum of 5 and an empty
  // ring, 8 connections can be out, and when all come back 5 are kept and 3 closed.
  FOverflow = true;
}

// ---- TKxConnectionPoolManager ----

TKxConnectionPoolManager::TKxConnectionPoolManager(TPoolManagerOptions options) : FOptions(std::move(options)) {
  if (!FOptions.Clock) FOptions.Clock = GetTickCountMs;
  // A step of 0 would never advance the elapsed time in the validation thread, which would then
  // spin without ever starting a pass.
  if (FOptions.ValidateStepMs == 0) FOptions.ValidateStepMs = 1;
}

TKxConnectionPoolManager::~TKxConnectionPoolManager() {
  // FClass is already null when FreePoolManagerList has taken the manager off the list. It has
  // then also run Shutdown, and running it again finds no thread and no pools.
  if (FClass) FClass->SetPoolManagerIndex(-1);
  Shutdown();
}

int32_t TKxConnectionPoolManager::GetPoolManagerIndex() { PoolAssertionFailure(); }

void TKxConnectionPoolManager::SetPoolManagerIndex(int32_t) { PoolAssertionFailure(); }

TKxConnection* TKxConnectionPoolManager::GetConnection(const TKxConnectionPoolManagerClass& managerClass,
                                                       TKxConnectionParameters& parameters, void* owner) {
  TKxConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(*gPoolLock);
    if (!gPoolManagers) gPoolManagers = std::make_unique<std::vector<std::unique_ptr<TKxConnectionPoolManager>>>();
    manager = ListedManager(managerClass);
    if (!manager) {
      // Made while gPoolLock is held, so two first callers cannot each create a manager for the
      // same class.
      std::unique_ptr<TKxConnectionPoolManager> created = managerClass.Create();
      created->Owner = owner;
      created->FClass = &managerClass;
      created->StartValidateThread();
      gPoolManagers->push_back(std::move(created));
      managerClass.SetPoolManagerIndex(static_cast<int32_t>(gPoolManagers->size()) - 1);
      manager = gPoolManagers->back().get();
    }
    // Counted before gPoolLock is let go. FreePoolManagerList takes the list under that lock, so
    // it either sees this caller in the count or the caller does not find the manager.
    manager->FActiveCallers.fetch_add(1, std::memory_order_acq_rel);
  }
  TActiveManagerCall call(manager->FActiveCallers);
  TKxConnectionPool* pool = manager->GetConnectionPool(parameters);
  TKxConnection* connection;
  try {
    connection = manager->InternalGetConnection(pool, parameters);
  } catch (...) {
    // The order matters, because a pool is dropped only once no caller is inside. After the
    // release another thread may already have removed the pool, which is fine since
    // DropPoolIfUnused only compares its address.
    manager->ReleasePool(pool);
    manager->DropPoolIfUnused(pool);
    throw;
  }
  // The user count covers just the time inside the call; from here on the connection's own
  // reference keeps the pool alive.
  manager->ReleasePool(pool);
  return connection;
}

// The manager is not counted as called, so the pointer holds only as long as the manager stays
// listed.
TKxConnectionPoolManager* TKxConnectionPoolManager::FindPoolManager(const TKxConnectionPoolManagerClass& managerClass) {
  std::lock_guard<std::mutex> lock(*gPoolLock);
  return ListedManager(managerClass);
}

// Does nothing when the class has no manager listed. The call itself runs without gPoolLock, since
// ClearAndWait may take long and would block every other class.
void TKxConnectionPoolManager::CallListedManager(const TKxConnectionPoolManagerClass& managerClass,
                                                 void (TKxConnectionPoolManager::*call)()) {
  TKxConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(*gPoolLock);
    manager = ListedManager(managerClass);
    if (!manager) return;
    manager->FActiveCallers.fetch_add(1, std::memory_order_acq_rel);
  }
  TActiveManagerCall active(manager->FActiveCallers);
  (manager->*call)();
}

void TKxConnectionPoolManager::Clear(const TKxConnectionPoolManagerClass& managerClass) {
  CallListedManager(managerClass, &TKxConnectionPoolManager::ClearAndWait);
}

void TKxConnectionPoolManager::Invalidate(const TKxConnectionPoolManagerClass& managerClass) {
  CallListedManager(managerClass, &TKxConnectionPoolManager::InvalidateAll);
}

void TKxConnectionPoolManager::Shutdown() {
  // Stopped first, because it joins the thread, and no pass can then work on the pools being
  // closed.
  StopValidateThread();
  // Callers waiting in a full pool are woken and fail.  A caller inside may
  // still make a pool after a round, so the rounds go on until none is left.
  for (;;) {
    std::vector<TSharedRef<TKxConnectionPool>> pools;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Copied references keep the pools alive while they are closed without FLock, which callers
      // still inside need in order to leave.
      pools = FPools;
    }
    for (const TSharedRef<TKxConnectionPool>& pool : pools) pool->Close();
    if (FActiveCallers.load(std::memory_order_acquire) == 0) break;
    SleepOneMs();
  }
  // Also closes a pool that the last caller made after the list was copied, as well as removing
  // those already closed.
  ClearAndWait();
}

TKxConnectionPool* TKxConnectionPoolManager::GetConnectionPool(const TKxConnectionParameters& parameters) {
  std::lock_guard<std::mutex> lock(FLock);
  TKxConnectionPool* pool = nullptr;
  for (const TSharedRef<TKxConnectionPool>& candidate : FPools) {
    if (candidate->Parameters().Equals(&parameters)) {
      pool = candidate.Get();
      // Equals ignores OwnerRef, so a shared pool takes on that of the latest request.
      pool->Parameters().OwnerRef = parameters.OwnerRef;
      break;
    }
  }
  if (!pool) {
    FPools.push_back(CreateConnectionPool(parameters));
    pool = FPools.back().Get();
  }
  // Raised under FLock together with the lookup, so no drop can remove the pool between being
  // found and being used. Each call needs a matching ReleasePool.
  ++pool->UsersCount;
  return pool;
}

void TKxConnectionPoolManager::ReleasePool(TKxConnectionPool* pool) {
  std::lock_guard<std::mutex> lock(FLock);
  --pool->UsersCount;
}

TKxConnection* TKxConnectionPoolManager::InternalGetConnection(TKxConnectionPool* pool, TKxConnectionParameters&) {
  return pool->GetConnection();
}

// The predicate runs under FLock. Matching pools move to a local list and are closed after
// unlocking; one with connections still out survives that list through their references. The
// result tells whether other pools remain.
template <class Pred>
bool TKxConnectionPoolManager::DropPools(Pred drop) {
  std::vector<TSharedRef<TKxConnectionPool>> dropped;
  bool remain;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Runs from the end so that erasing an entry does not shift those still to be visited.
    for (size_t i = FPools.size(); i-- > 0;) {
      if (drop(*FPools[i])) {
        dropped.push_back(std::move(FPools[i]));
        FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    remain = !FPools.empty();
  }
  // Closing disconnects idle connections: outside the manager lock.
  for (const TSharedRef<TKxConnectionPool>& pool : dropped) pool->Close();
  return remain;
}

void TKxConnectionPoolManager::DropPoolIfUnused(TKxConnectionPool* pool) {
  DropPools([pool](TKxConnectionPool& candidate) {
    // Takes the ring and in-use locks while FLock is held, so pool code must not call into the
    // manager's list while holding either of them.
    return &candidate == pool && candidate.UsersCount == 0 && candidate.GetTotalConnectionsCount() == 0;
  });
}

// Drops pools even when connections are still out, as those close on return. Pools with a caller
// inside are tried again every millisecond until the list is empty, so a caller that never leaves
// keeps this waiting.
void TKxConnectionPoolManager::ClearAndWait() {
  while (DropPools([](TKxConnectionPool& pool) { return pool.UsersCount == 0; })) SleepOneMs();
}

void TKxConnectionPoolManager::InvalidateAll() {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TSharedRef<TKxConnectionPool>& pool : FPools) pool->Invalidate();
}

void TKxConnectionPoolManager::ValidatePools(const std::atomic<bool>* stop) {
  std::vector<TSharedRef<TKxConnectionPool>> pools;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Works on copied references because the checks wait on the network, and callers must be able
    // to reach their pools meanwhile.
    pools = FPools;
  }
  for (size_t i = pools.size(); i-- > 0;) {
    // Looked at between pools, so stopping the thread waits at most for the pool being checked.
    if (stop && stop->load()) return;
    pools[i]->Validate();
  }
  DropPools([](TKxConnectionPool& pool) { return pool.UsersCount == 0 && pool.GetTotalConnectionsCount() == 0; });
}

void TKxConnectionPoolManager::StartValidateThread() {
  if (!FValidateThread) FValidateThread = std::make_unique<TValidateThread>(*this);
}

void TKxConnectionPoolManager::StopValidateThread() { FValidateThread.reset(); }

int32_t TKxConnectionPoolManager::PoolCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FPools.size());
}

// ---- TKxOverflowConnectionPoolManager ----

TSharedRef<TKxConnectionPool> TKxOverflowConnectionPoolManager::CreateConnectionPool(
    const TKxConnectionParameters& parameters) {
  return TSharedRef<TKxConnectionPool>::Adopt(new TKxOverflowConnectionPool(this, parameters));
}

TKxConnection* TKxOverflowConnectionPoolManager::InternalGetConnection(TKxConnectionPool* pool,
                                                                       TKxConnectionParameters& parameters) {
  TKxConnection* connection = TKxConnectionPoolManager::InternalGetConnection(pool, parameters);
  // Filled in on the caller's own parameters and only on success; if the base call throws, they
  // stay as they were. A pool that is not a local one reports version 0.
  parameters.ResultPool = pool;
  auto* local = dynamic_cast<TKxLocalConnectionPool*>(pool);
  parameters.ResultPoolVersion = local ? local->ValidateVersion() : 0;
  return connection;
}

// ---- TValidateThread ----

TValidateThread::TValidateThread(TKxConnectionPoolManager& manager)
    : FManager(manager), FThread([this] { Execute(); }) {}

TValidateThread::~TValidateThread() {
  Terminate();
  FThread.Join();
}

void TValidateThread::Terminate() {
  // The flag is raised before the event, so the thread woken by it already sees that it must end.
  // The flag also stops a pass between two pools.
  FTerminated.store(true);
  FStop.SetEvent();
}

void TValidateThread::Execute() {
  const TPoolManagerOptions& options = FManager.Options();
  uint64_t elapsed = 0;
  while (!Terminated()) {
    while (elapsed < options.ValidateIntervalMs) {
      // Waiting in short steps on the stop event ends the thread promptly. The elapsed time adds
      // up nominal steps and does not read the clock.
      if (FStop.WaitFor(options.ValidateStepMs) || Terminated()) return;
      elapsed += options.ValidateStepMs;
    }
    const uint64_t start = options.Clock();
    try {
      FManager.ValidatePools(&FTerminated);
    } catch (...) {
      // The pass's own steps swallow connection errors; anything else waits
      // for the next pass rather than ending the thread.
    }
    ++FPassCount;
    // The duration of the pass counts towards the next interval. With an interval of 30000, a step
    // of 1000 and a pass of 4000, 26 steps follow; a pass longer than the interval is followed by
    // the next at once.
    elapsed = GetTickInterval64(start, options.Clock());
  }
}

// ---- the process-wide list ----

void CreatePoolManagerList() {
  AddForkFollowUp(RenewPoolManagerList);
  std::lock_guard<std::mutex> lock(*gPoolLock);
  if (!gPoolManagers) gPoolManagers = std::make_unique<std::vector<std::unique_ptr<TKxConnectionPoolManager>>>();
}

// Runs in the forked child. The old list is released and not destroyed, since its destructors
// would try to join threads missing here and disconnect sessions the parent still uses.
void RenewPoolManagerList() {
  // The inherited managers hold the parent's sessions in their pools, and
  // their validation threads do not exist here: all of it is left as it
  // is.  The classes' indices name places in the old list; ListedManager
  // tells them apart.
  if (gPoolManagers) {
    (void)gPoolManagers.release();
    gPoolManagers = std::make_unique<std::vector<std::unique_ptr<TKxConnectionPoolManager>>>();
  }
  // The lock may have been held by another thread at the time of the fork, and that thread does
  // not exist here to unlock it. It is therefore replaced and not taken.
  gPoolLock.Renew();
}

void FreePoolManagerList() {
  std::unique_ptr<std::vector<std::unique_ptr<TKxConnectionPoolManager>>> managers;
  {
    std::lock_guard<std::mutex> lock(*gPoolLock);
    // Once the list is moved out, lookups find no manager, and a new GetConnection starts a fresh
    // list.
    managers = std::move(gPoolManagers);
    if (!managers) return;
    for (const std::unique_ptr<TKxConnectionPoolManager>& manager : *managers) {
      if (!manager || !manager->FClass) continue;
      manager->FClass->SetPoolManagerIndex(-1);
      // Cleared so that the destructor leaves the index alone: by then it may name a new manager
      // that a caller has made for the same class.
      manager->FClass = nullptr;
    }
  }
  // Each manager is shut down while whole: callers still inside it reach
  // its overrides.
  for (size_t i = managers->size(); i-- > 0;) {
    if (!(*managers)[i]) continue;
    (*managers)[i]->Shutdown();
    (*managers)[i].reset();
  }
}

}  // namespace kx
