/*
 * Opens, closes and pools the connections that HTTP requests run on. A request goes to the one
 * manager, which finds the pool with equal parameters; the pool hands out the connection idle
 * longest or opens a new one, and connecting it is left to the caller. A connection given back is
 * kept or dropped by its age, its state and the pool's version, which rises when a pooled
 * connection is closed. A background thread rechecks and thins out the idle ones. Where a pool's
 * ring lock and count lock are held together, the ring lock is taken first.
 */
#include "net/KxSecureConnection.h"

#include <algorithm>
#include <utility>

#include "core/KxCancellationToken.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "core/KxTime.h"
#include "net/KxVioTcp.h"

namespace kx {

// The validation thread of a manager: a pass every kValidationPeriodMs until
// stopped.
class TLqValidateThread {
 public:
  static constexpr size_t kStackSize = 4194304;

  explicit TLqValidateThread(TLqConnectionPoolManager* manager) : FManager(manager) {
    FThread = std::make_unique<TThread>([this] { Execute(); }, kStackSize);
  }
  // Stop must come before Join, or the thread would sleep on and the join would wait for it.
  ~TLqValidateThread() {
    Stop();
    FThread->Join();
  }
  TLqValidateThread(const TLqValidateThread&) = delete;
  TLqValidateThread& operator=(const TLqValidateThread&) = delete;

  // Two signals are needed: the event ends the sleep between passes, while the flag is what a
  // running pass looks at before each pool.
  void Stop() {
    FStop.store(true, std::memory_order_release);
    FWake.SetEvent();
  }

 private:
  void Execute() {
    try {
      // The time a pass took is taken off the next sleep, so passes start about one period apart.
      // With a period of 1000 ms, a pass of 300 ms is followed by a sleep of 700 ms; one of 1000
      // ms or more is followed by the next pass at once.
      int64_t elapsed = 0;
      while (!FStop.load(std::memory_order_acquire)) {
        const int64_t period = TLqConnectionPoolManager::kValidationPeriodMs;
        if (elapsed < period && FWake.WaitFor(period - elapsed)) return;
        const uint64_t start = GetTickCountMs();
        if (!FManager->ValidatePools(&FStop)) return;
        elapsed = static_cast<int64_t>(GetTickCountMs() - start);
      }
    } catch (...) {
      // A failed pass ends the thread; the pools are no longer validated.
    }
  }

  TLqConnectionPoolManager* FManager;
  std::atomic<bool> FStop{false};
  TEvent FWake{true, false};
  // Declared last and started in the constructor's body, so the flag and the event exist before
  // Execute reads them.
  std::unique_ptr<TThread> FThread;
};

namespace {

// Guards the creation of the manager and its lookup.
TForkRenewed<std::mutex> gManagerLock;
std::unique_ptr<TLqConnectionPoolManager> gManager;

// In a forked child: the inherited manager's pools hold connections the
// parent opened, and its validation thread does not exist here; it is left
// as it is, and the child's first pooled request makes a manager of its own.
void RenewHttpPool() {
  (void)gManager.release();
  // Another thread of the parent may have held the lock at the fork; that thread does not exist in
  // the child, so the inherited lock might never be released.
  gManagerLock.Renew();
}

// How long GetConnection waits for a free slot: no limit.
constexpr int64_t kPoolWaitTimeoutMs = -1;

bool SameProxy(const TProxyOptions& a, const TProxyOptions& b) {
  return SameTextAscii(a.Hostname, b.Hostname) && SameTextAscii(a.Username, b.Username) &&
         a.Password == b.Password && a.Port == b.Port && a.SocksVersion == b.SocksVersion;
}

}  // namespace

// ---- TLqSecureConnectionParameters

TLqSecureConnectionParameters::TLqSecureConnectionParameters() { ProxyOptions.ResolveDNS = true; }

// A pool keeps its parameters through this copy, so later changes to the caller's object do not
// reach the connections the pool opens.
void TLqSecureConnectionParameters::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TLqSecureConnectionParameters*>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->ProxyOptions.Assign(&ProxyOptions);
  d->SSLOptions.Assign(&SSLOptions);
  d->MinPoolSize = MinPoolSize;
  d->MaxPoolSize = MaxPoolSize;
  d->ConnectionLifetime = ConnectionLifetime;
  d->ConnectionGroupName = ConnectionGroupName;
  d->UserAgent = UserAgent;
  d->BindAddress = BindAddress;
  d->Hostname = Hostname;
  d->Port = Port;
  d->IPVersion = IPVersion;
  d->Timeout = Timeout;
  d->IsSecure = IsSecure;
  d->IOHandler = IOHandler;
}

// Decides whether two requests share a pool. Requests that differ only in ConnectionGroupName get
// separate pools, which lets a caller keep its connections apart. A null equals nothing, not even
// another null.
bool TLqSecureConnectionParameters::Equals(const TLqSecureConnectionParameters* a,
                                           const TLqSecureConnectionParameters* b) {
  if (!a || !b) return false;
  return a->MinPoolSize == b->MinPoolSize && a->MaxPoolSize == b->MaxPoolSize &&
         a->ConnectionLifetime == b->ConnectionLifetime && a->Port == b->Port && a->IPVersion == b->IPVersion &&
         a->IsSecure == b->IsSecure && SameTextAscii(a->ConnectionGroupName, b->ConnectionGroupName) &&
         SameTextAscii(a->BindAddress, b->BindAddress) && SameTextAscii(a->Hostname, b->Hostname) &&
         SameTextAscii(a->UserAgent, b->UserAgent) && SameProxy(a->ProxyOptions, b->ProxyOptions);
}

// ---- TLqSecureConnection

TLqSecureConnection::TLqSecureConnection() = default;

TLqSecureConnection::~TLqSecureConnection() {
  try {
    Close();
  } catch (...) {
    // Freeing goes on whatever the close reported.
  }
}

void TLqSecureConnection::Open(const TLqSecureConnectionParameters& parameters) {
  OpenTransport(parameters, [&parameters] {
    return std::make_unique<TKxVioTcp>(&parameters.ProxyOptions, parameters.UserAgent, parameters.Hostname,
                                       parameters.Port, parameters.IPVersion);
  });
  BindTo(parameters.BindAddress);
}

// Takes ownership of the transport. When the parameters ask for a secure connection, makePlain is
// not called, and the given transport is freed when this method returns.
void TLqSecureConnection::OpenWithTransport(const TLqSecureConnectionParameters& parameters,
                                            std::unique_ptr<TKxVio> transport) {
  if (!transport) throw Exception(SConnectionInvalidInputArgs);
  OpenTransport(parameters, [&transport] { return std::move(transport); });
}

// Shared by both ways to open. The factory runs only for a plain connection, so no plain transport
// is made in vain by Open. A connection that already has a transport is refused, even after Close,
// since Close keeps the transport.
void TLqSecureConnection::OpenTransport(const TLqSecureConnectionParameters& parameters,
                                        const std::function<std::unique_ptr<TKxVio>()>& makePlain) {
  if (FTransport) throw Exception(SConnectionActive);
  FClosed.store(false, std::memory_order_release);
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FIsSecure = parameters.IsSecure;
    if (FIsSecure)
      CreateSecureTransport(parameters);
    else
      FTransport = makePlain();
  }
  // Has to follow the creation of the transport: without one, SetTimeout does nothing and the
  // value would be lost.
  SetTimeout(parameters.Timeout);
}

void TLqSecureConnection::CreateSecureTransport(const TLqSecureConnectionParameters& parameters) {
  if (!parameters.IOHandler) throw Exception(SSecureConnectionNotAvailable);
  // No proxy options: a secure connection goes to its target directly or
  // through the request's own CONNECT tunnel.
  FTransport = std::make_unique<TKxVioHandler>(parameters.Hostname, parameters.Port, parameters.IOHandler, nullptr,
                                               nullptr, &parameters.SSLOptions, nullptr, parameters.IPVersion);
}

// Acts only on a plain TCP transport and a non-empty address. It belongs between the making of the
// transport and Connect, as the local address must be fixed before the socket connects.
void TLqSecureConnection::BindTo(const std::string& address) {
  auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get());
  if (address.empty() || !tcp) return;
  tcp->SetBindAddress(address);
  tcp->BindOrRaise();
}

void TLqSecureConnection::Connect(TLqCancellationToken* token) {
  // Taken before the transport connects, so the lifetime that IsAlive checks includes the time
  // spent connecting.
  LastConnectTicks = static_cast<uint32_t>(GetTickCountMs());
  if (FTransport) {
    // While registered, a cancel from another thread can abort the connect. Both ways out
    // unregister, or the token would keep a pointer to a transport that may be freed later.
    if (token) token->Register(&TKxVio::AbortTransport, FTransport.get());
    try {
      FTransport->Connect();
    } catch (...) {
      if (token) token->Unregister(&TKxVio::AbortTransport, FTransport.get());
      throw;
    }
    if (token) token->Unregister(&TKxVio::AbortTransport, FTransport.get());
  }
  FClosed.store(false, std::memory_order_release);
  FConnected.store(true, std::memory_order_release);
}

// Test and change happen under one lock, so of several threads calling Close or Abort just one
// gets true and does the closing; the others return at once.
bool TLqSecureConnection::MarkClosed() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FClosed.load(std::memory_order_acquire)) return false;
  FClosed.store(true, std::memory_order_release);
  FConnected.store(false, std::memory_order_release);
  return true;
}

void TLqSecureConnection::Close() {
  if (!MarkClosed()) return;
  TLqConnectionPool* pool = Pool;
  // After HttpPoolShutdown there is no manager, so the pool is left alone and the transport is
  // closed directly.
  if (pool && TLqConnectionPoolManager::Current()) {
    // A closed connection hints that others to the same server may be dead too. Raising the
    // version makes the pool check each idle connection validated under an older version before
    // handing it out.
    pool->BumpVersion();
    // The pool finds the connection closed and drops it, which may free
    // this object: nothing of it is touched afterwards.
    pool->ReturnConnection(this);
    return;
  }
  if (FTransport) FTransport->Close();
}

// Closes the transport without telling the pool. The connection keeps its slot there until its
// holder gives it back. The transport's Close runs outside the lock, so a slow close does not hold
// up others that need it.
void TLqSecureConnection::Abort() {
  if (!MarkClosed()) return;
  TKxVio* transport;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    transport = FTransport.get();
  }
  if (transport) transport->Close();
}

// Stores its result as well: a connection found dead here is marked as not connected for later
// callers.
bool TLqSecureConnection::CheckIsValid() {
  const bool valid = !Closed() && FTransport && FTransport->GetConnected();
  FConnected.store(valid, std::memory_order_release);
  return valid;
}

void TLqSecureConnection::ReturnToPool() {
  if (Pool && TLqConnectionPoolManager::Current()) Pool->ReturnConnection(this);
}

void TLqSecureConnection::SetTimeout(int32_t seconds) {
  if (FTransport) FTransport->SetTimeout(seconds);
}

bool TLqSecureConnection::GetIsSecure() {
  auto* handler = dynamic_cast<TKxVioHandler*>(FTransport.get());
  return FIsSecure && handler && handler->GetIsSecure();
}

// Takes effect only when the connection was opened as secure and runs over a handler transport;
// otherwise the call is ignored without an error.
void TLqSecureConnection::SetIsSecure(bool value) {
  auto* handler = dynamic_cast<TKxVioHandler*>(FTransport.get());
  if (FIsSecure && handler) handler->SetIsSecure(value);
}

// An empty callback switches the receive notification off.
void TLqSecureConnection::SetOnAsyncReceive(TKxVioNotifyEvent callback) {
  FOnAsyncReceive = std::move(callback);
  if (!FTransport) return;
  FTransport->SetOnAsyncReceive(FOnAsyncReceive);
  FTransport->SetReceiveNotification(static_cast<bool>(FOnAsyncReceive));
}

TKxVioNotifyEvent TLqSecureConnection::GetOnClose() const {
  return FTransport ? FTransport->GetOnClose() : TKxVioNotifyEvent();
}

void TLqSecureConnection::SetOnClose(TKxVioNotifyEvent value) {
  if (FTransport) FTransport->SetOnClose(std::move(value));
}

// Like the address getters below, this works on a TKxVioTcp transport only; with another one the
// option is ignored and the getters give an empty string or 0.
void TLqSecureConnection::SetSocketOption(int level, int option, int32_t value) {
  if (auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get())) tcp->SetSocketOption(level, option, value);
}

std::string TLqSecureConnection::GetLocalHost() {
  auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get());
  return tcp ? tcp->GetLocalHost() : std::string();
}

int32_t TLqSecureConnection::GetLocalPort() {
  auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get());
  return tcp ? tcp->GetLocalPort() : 0;
}

std::string TLqSecureConnection::GetRemoteHost() {
  auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get());
  return tcp ? tcp->GetRemoteHost() : std::string();
}

int32_t TLqSecureConnection::GetRemotePort() {
  auto* tcp = dynamic_cast<TKxVioTcp*>(FTransport.get());
  return tcp ? tcp->GetRemotePort() : 0;
}

int32_t TLqSecureConnection::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (!FTransport) AssertionFailure("KxSecureConnection");
  // Two failures are told apart: an error code is raised with its text, and a short count without
  // a code, such as 60 of 100 bytes, goes through RaiseLastError. A normal return therefore means
  // that no fewer than count bytes were written.
  const int32_t written = FTransport->Write(buffer, offset, count);
  if (FTransport->LastErrorCode != 0)
    throw SocketException(FTransport->LastErrorText, FTransport->LastErrorCode);
  // A short write without an error number (a closed socket, sends that
  // moved nothing) would lose the rest of a request without a word.
  if (written < count) RaiseLastError();
  return written;
}

bool TLqSecureConnection::GetConnected() { return !Closed() && FTransport; }

// Does not return. Without an error text from the transport, it reports the connection as closed.
void TLqSecureConnection::RaiseLastError() {
  if (FTransport && !FTransport->LastErrorText.empty())
    throw SocketException(FTransport->LastErrorText, FTransport->LastErrorCode);
  throw SocketException(SConnectionClosed);
}

// Unlike Write, this does not look at the transport's error code; the result goes to the caller as
// it is.
int32_t TLqSecureConnection::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!FTransport) AssertionFailure("KxSecureConnection");
  return FTransport->ReadNoWait(buffer, offset, count);
}

bool TLqSecureConnection::CheckForData(int32_t timeoutMs) {
  // The base handler is asked first, so the transport is waited on only when the base has nothing
  // to offer.
  if (TKxWebHandler::CheckForData(timeoutMs)) return true;
  return FTransport && FTransport->GetConnected() && FTransport->WaitForDataInternal(timeoutMs);
}

void ReleaseConnectionRef(TLqSecureConnectionRef& ref) {
  TLqSecureConnection* connection = ref.Detach();
  if (!connection) return;
  // Handed out by a pool, whose reference keeps it alive: with this holder
  // gone nobody uses it any more.
  if (connection->Pool && connection->RefCount() == 2) {
    // The holder's reference goes before the return: once in the pool, the connection may be freed
    // or handed to another thread. With a count of 3, someone else still uses it, and it must not
    // go back yet.
    connection->Release();
    connection->ReturnToPool();
    return;
  }
  connection->Release();
}

// ---- TLqSecureConnectionStream

int32_t TLqSecureConnectionStream::Read(void* buffer, int32_t count) {
  return FConnection.ReadBytes(static_cast<uint8_t*>(buffer), 0, count);
}

int32_t TLqSecureConnectionStream::Write(const void* buffer, int32_t count) {
  FConnection.WriteBytes(static_cast<const uint8_t*>(buffer), 0, count);
  // No partial count is reported; a failure reaches the caller only as an exception from
  // WriteBytes.
  return count;
}

// A connection has no position, so the request is ignored and 0 is the answer to each seek.
int64_t TLqSecureConnectionStream::Seek(int64_t, TSeekOrigin) { return 0; }

// ---- TLqConnectionPool

TLqConnectionPool::TLqConnectionPool(TLqConnectionPoolManager* manager,
                                     const TLqSecureConnectionParameters& parameters)
    : FManager(manager) {
  FParameters.Assign(&parameters);
  // At least one slot, because the head and tail are taken modulo the ring size and a size of 0
  // would divide by zero.
  const size_t slots = static_cast<size_t>(std::max(FParameters.MaxPoolSize, 1));
  FRing.assign(slots, nullptr);
  FStamps.assign(slots, 0);
}

TLqConnectionPool::~TLqConnectionPool() { ClearPooled(); }

// Callers of IncInUse and DecInUse must hold FCountLock, so that the count and the event change
// together. With MaxPoolSize 2, the second connection in use resets the event and the next request
// waits.
void TLqConnectionPool::IncInUse() {
  ++FInUseCount;
  if (FInUseCount >= FParameters.MaxPoolSize) FFreeEvent.ResetEvent();
}

void TLqConnectionPool::DecInUse() {
  --FInUseCount;
  FFreeEvent.SetEvent();
}

int32_t TLqConnectionPool::PooledCount() {
  std::lock_guard<std::mutex> lock(FRingLock);
  return FPooledCount;
}

int32_t TLqConnectionPool::InUseCount() {
  std::lock_guard<std::mutex> lock(FCountLock);
  return FInUseCount;
}

TLqSecureConnection* TLqConnectionPool::GetConnection() {
  // A pool without a slot would wait for ever.
  if (FParameters.MaxPoolSize < 1) throw Exception(SMaxConnectionsReached);
  if (!FFreeEvent.WaitFor(kPoolWaitTimeoutMs)) throw Exception(SMaxConnectionsReached);
  {
    std::lock_guard<std::mutex> lock(FCountLock);
    // Checked again because a validation pass may have taken the slot between the wait and the
    // lock; the count must not exceed MaxPoolSize.
    if (FInUseCount >= FParameters.MaxPoolSize) throw Exception(SMaxConnectionsReached);
    IncInUse();
  }
  // The slot was counted just above, so the take must not count it again.
  TLqSecureConnection* connection = TakeFromPool(false).Connection;
  if (connection && connection->ValidatedVersion < Version() && !CheckValid(connection)) {
    // The dead connection is dropped but its slot is kept, since the replacement created next uses
    // it.
    ReleaseConnection(connection, true);
    connection = nullptr;
  }
  if (!connection) connection = CreateConnection();
  connection->Pool = this;
  return connection;
}

TLqSecureConnection* TLqConnectionPool::CreateConnection() {
  auto* connection = new TLqSecureConnection();
  try {
    connection->Open(FParameters);
  } catch (...) {
    // The failed connection is freed, and the slot that GetConnection counted is given back, or
    // the pool would lose one slot with each failed open.
    connection->Release();
    std::lock_guard<std::mutex> lock(FCountLock);
    DecInUse();
    throw;
  }
  return connection;
}

// Takes the connection at the head, the one longest in the ring. With counting set, it claims a
// slot under both locks and gives nothing when all slots are in use; without it, the caller must
// have claimed one already.
TLqConnectionPool::TTaken TLqConnectionPool::TakeFromPool(bool counting) {
  std::lock_guard<std::mutex> ring(FRingLock);
  std::unique_lock<std::mutex> count(FCountLock, std::defer_lock);
  if (counting) count.lock();
  if ((counting && FInUseCount >= FParameters.MaxPoolSize) || FPooledCount == 0) return {};
  TTaken taken{FRing[FHead], FStamps[FHead]};
  FRing[FHead] = nullptr;
  // In a ring of 4 slots, the head goes from 3 back to 0.
  FHead = (FHead + 1) % static_cast<int32_t>(FRing.size());
  --FPooledCount;
  if (counting) IncInUse();
  return taken;
}

// The connection enters the ring before its slot is freed, so a request woken by the free slot can
// find it there instead of opening another. New connections are made only when the ring was found
// empty and a slot was claimed, so the ring has room for those that come back.
void TLqConnectionPool::PutConnection(TLqSecureConnection* connection, int32_t stamp) {
  {
    std::lock_guard<std::mutex> ring(FRingLock);
    FRing[FTail] = connection;
    FStamps[FTail] = stamp;
    FTail = (FTail + 1) % static_cast<int32_t>(FRing.size());
    ++FPooledCount;
  }
  std::lock_guard<std::mutex> count(FCountLock);
  DecInUse();
}

// Drops the pool's reference, which frees the connection unless someone else holds one. keepCount
// is for a caller that goes on using the slot.
void TLqConnectionPool::ReleaseConnection(TLqSecureConnection* connection, bool keepCount) {
  try {
    connection->Close();
  } catch (...) {
    // A connection that fails to close is dropped all the same.
  }
  connection->Release();
  if (keepCount) return;
  std::lock_guard<std::mutex> count(FCountLock);
  DecInUse();
}

bool TLqConnectionPool::IsAlive(const TLqSecureConnection* connection) const {
  // A lifetime of 0 means no limit. Otherwise it is compared with an age in milliseconds: 60000
  // keeps a connection up to and including one minute after its connect began.
  if (FParameters.ConnectionLifetime == 0) return true;
  const uint32_t age = GetTickInterval(connection->LastConnectTicks, static_cast<uint32_t>(GetTickCountMs()));
  return static_cast<int64_t>(age) <= FParameters.ConnectionLifetime;
}

bool TLqConnectionPool::CheckValid(TLqSecureConnection* connection) {
  const bool valid = connection->CheckIsValid();
  connection->ValidatedVersion = Version();
  return valid;
}

bool TLqConnectionPool::ReturnConnection(TLqSecureConnection* connection) {
  // Cleared first, so that the Close in ReleaseConnection goes to the transport and not back into
  // this pool.
  connection->Pool = nullptr;
  if (IsAlive(connection) && connection->Connected() &&
      (connection->ValidatedVersion >= Version() || CheckValid(connection))) {
    int32_t stamp;
    {
      std::lock_guard<std::mutex> lock(FCounterLock);
      stamp = ++FReturnCounter;
    }
    PutConnection(connection, stamp);
    return true;
  }
  ReleaseConnection(connection, false);
  return false;
}

// FStatistics holds the return counter as it stood at the last kStatisticsCount passes, newest
// first. A stamp above old0 was given since the previous pass; one not above old7 means the
// connection has lain idle for kStatisticsCount passes, and it is dropped.
void TLqConnectionPool::Validate() {
  const int32_t old0 = FStatistics[0];
  const int32_t old7 = FStatistics[kStatisticsCount - 1];
  std::copy_backward(FStatistics, FStatistics + kStatisticsCount - 1, FStatistics + kStatisticsCount);
  {
    std::lock_guard<std::mutex> lock(FCounterLock);
    FStatistics[0] = FReturnCounter;
  }
  // About an eighth of the excess the previous pass saw goes each pass.
  const int32_t shrink = (FExcess + 6) / 8;
  // With 12 pooled, MinPoolSize 2 and no excess seen before, shrink is 0 and FExcess becomes 10.
  // The next pass gets (10 + 6) / 8 = 2 to close. An excess of 1 gives 7 / 8 = 0, so a single
  // surplus connection stays.
  const int32_t pooled = PooledCount();
  FExcess = pooled - FParameters.MinPoolSize - shrink;

  // Each connection pooled at the start is visited once: those kept go back
  // to the tail, behind the ones still to visit.
  int32_t closed = 0;
  for (int32_t i = 0; i < pooled; ++i) {
    const TTaken taken = TakeFromPool(true);
    if (!taken.Connection) break;
    TLqSecureConnection* c = taken.Connection;
    // A connection returned since the last pass and validated under the current version skips the
    // check; the others kept must pass CheckValid.
    const bool keep = taken.Stamp > old7 && IsAlive(c) &&
                      ((taken.Stamp > old0 && c->ValidatedVersion >= Version()) || CheckValid(c));
    if (keep) {
      // The old stamp goes back with it: a visit by this pass is not a use, and a new stamp would
      // keep idle connections from ever growing old.
      PutConnection(c, taken.Stamp);
    } else {
      ReleaseConnection(c, false);
      ++closed;
    }
  }
  // Connections closed in the visit above count towards the shrink: with shrink 2 and one closed
  // already, one more goes.
  for (int32_t i = closed; i < shrink; ++i) {
    const TTaken taken = TakeFromPool(true);
    if (!taken.Connection) break;
    ReleaseConnection(taken.Connection, false);
  }
}

void TLqConnectionPool::ClearPooled() {
  for (;;) {
    const TTaken taken = TakeFromPool(true);
    if (!taken.Connection) return;
    ReleaseConnection(taken.Connection, false);
  }
}

// Both locks are held for one consistent sum. A connection on its way into the ring may briefly
// count twice but does not drop out, so ValidatePools does not take its pool for empty.
int32_t TLqConnectionPool::GetTotalCount() {
  std::lock_guard<std::mutex> ring(FRingLock);
  std::lock_guard<std::mutex> count(FCountLock);
  return FInUseCount + FPooledCount;
}

// ---- TLqConnectionPoolManager

TLqConnectionPoolManager::TLqConnectionPoolManager() {
  FThread = std::make_unique<TLqValidateThread>(this);
}

TLqConnectionPoolManager::~TLqConnectionPoolManager() {
  // The thread is stopped and joined first, so no pass runs while the pools are being cleared.
  FThread.reset();
  ClearPools();
}

TLqConnectionPoolManager* TLqConnectionPoolManager::Current() {
  std::lock_guard<std::mutex> lock(*gManagerLock);
  return gManager.get();
}

TLqSecureConnection* TLqConnectionPoolManager::GetConnection(const TLqSecureConnectionParameters& parameters) {
  TLqConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(*gManagerLock);
    if (!gManager) gManager = std::make_unique<TLqConnectionPoolManager>();
    manager = gManager.get();
  }
  // GetPool counts this request in Users until ReleasePool, on success and on failure. That keeps
  // the pool from being erased while it is used outside the manager's lock.
  TLqConnectionPool* pool = manager->GetPool(parameters);
  TLqSecureConnection* connection;
  try {
    // One request at a time per pool. A request waiting for a slot holds up the others for that
    // pool, but ReturnConnection does not take this lock, so the slot it waits for can still be
    // freed.
    std::lock_guard<std::mutex> lock(pool->RequestLock());
    connection = pool->GetConnection();
  } catch (...) {
    manager->ReleasePool(pool);
    throw;
  }
  manager->ReleasePool(pool);
  return connection;
}

void TLqConnectionPoolManager::Clear() {
  if (TLqConnectionPoolManager* manager = Current()) manager->ClearPools();
}

TLqConnectionPool* TLqConnectionPoolManager::GetPool(const TLqSecureConnectionParameters& parameters) {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& pool : FPools) {
    if (TLqSecureConnectionParameters::Equals(&pool->Parameters(), &parameters)) {
      ++pool->Users;
      return pool.get();
    }
  }
  FPools.push_back(std::make_unique<TLqConnectionPool>(this, parameters));
  // Counted before the lock is let go, or a validation pass could erase the new, still empty pool.
  ++FPools.back()->Users;
  return FPools.back().get();
}

void TLqConnectionPoolManager::ReleasePool(TLqConnectionPool* pool) {
  std::lock_guard<std::mutex> lock(FLock);
  --pool->Users;
}

bool TLqConnectionPoolManager::ValidatePools(const std::atomic<bool>* stop) {
  std::lock_guard<std::mutex> lock(FLock);
  // Backwards, so that erasing a pool does not shift those still to visit. The manager's lock is
  // held for the whole pass, so new requests wait for its end.
  for (size_t i = FPools.size(); i-- > 0;) {
    if (stop && stop->load(std::memory_order_acquire)) return false;
    TLqConnectionPool& pool = *FPools[i];
    pool.Validate();
    if (pool.Users == 0 && pool.GetTotalCount() == 0) FPools.erase(FPools.begin() + static_cast<ptrdiff_t>(i));
  }
  return true;
}

// Erases the pools no request is working in and tries again until the list is empty. The lock is
// free during the sleep, because ReleasePool needs it to bring Users down to 0.
void TLqConnectionPoolManager::ClearPools() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (size_t i = FPools.size(); i-- > 0;)
        if (FPools[i]->Users == 0) FPools.erase(FPools.begin() + static_cast<ptrdiff_t>(i));
      if (FPools.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int32_t TLqConnectionPoolManager::PoolCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FPools.size());
}

// Gives null for an index out of range. The pointer is not counted in Users, so it holds only
// until the pool is erased.
TLqConnectionPool* TLqConnectionPoolManager::PoolAt(int32_t index) {
  std::lock_guard<std::mutex> lock(FLock);
  return index >= 0 && static_cast<size_t>(index) < FPools.size() ? FPools[static_cast<size_t>(index)].get()
                                                                   : nullptr;
}

void HttpPoolStartup() { AddForkFollowUp(RenewHttpPool); }

void HttpPoolShutdown() {
  std::unique_ptr<TLqConnectionPoolManager> manager;
  {
    std::lock_guard<std::mutex> lock(*gManagerLock);
    // Only the move happens under the lock. The manager is destroyed after it is released, as that
    // waits for the validation thread; callers of Current meanwhile get null instead of waiting.
    manager = std::move(gManager);
  }
}

}  // namespace kx
