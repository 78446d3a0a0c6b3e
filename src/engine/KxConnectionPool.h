// Connection pooling: connections closed by their user stay open and go to
// the next caller who asks with equal parameters.
//
// TKxConnectionParameters is the pool key and its settings.  A pool manager
// keeps the pools of one manager class: one pool per distinct key, made on
// the first request.  A local pool keeps at most MaxPoolSize idle
// connections in a ring, oldest first, and makes new connections through its
// connector class; an overflow pool makes none: it hands out idle ones and
// otherwise tells the caller (through the parameters' result fields) which
// pool to attach its own new connection to.  Every manager runs one
// validation thread that every 30 s checks idle connections, closes those
// past their lifetime, failing their check or idle too long, closes a part
// of the surplus above MinPoolSize, and lets go of pools without users or
// connections.  The managers live in one process-wide list, made and freed
// by the module's set-up and tear-down (CreatePoolManagerList,
// FreePoolManagerList).
//
// Ownership.  A connection handed out belongs to its caller until it goes
// back through TKxConnection::ReturnToPool (never freed by the caller); the
// pool then keeps it or disconnects and frees it.  Pools are reference
// counted: the manager holds one reference and every connection counted in
// use holds another, so a pool outlives every connection it handed out, and
// returning one after its manager is gone only closes it.  The clock, the
// validation timing and (by overriding GetConnectorClass) the connection
// factory are injectable.
//
// Thread safety: every operation may be called from any thread.  Locks, in
// the order they nest: the process-wide lock (the manager list; released
// before any other is taken), the manager lock (its pools and their users
// counts), a pool's get lock (takers one at a time through the wait for
// room, the count and the take of an idle connection; never held across a
// wait on the network), the ring lock, then the in-use lock; the counter
// lock is held alone.  A take's check of the idle connection it took, the
// drop of an unusable one and the connect of a new one run outside every
// lock, while other takes of the pool go on: the connection is counted in
// use and out of the ring meanwhile.  The waits for the get lock and for
// room hear the host's interrupts (core/KxWaitHook.h).  The validation
// thread takes the manager lock only to list and drop pools, never while it
// checks or disconnects a connection.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxPersistent.h"
#include "core/KxSync.h"
#include "engine/KxConnection.h"
#include "memdata/SharedObject.h"
#include "net/KxVio.h"

namespace kx {

class TKxConnectionPool;
class TKxConnectionPoolManager;
class TValidateThread;

// Milliseconds of a monotonic clock; the default is GetTickCountMs, the
// clock TKxConnection::Connect stamps its connect time with.
using TPoolClock = std::function<uint64_t()>;
// Makes an unconnected connection of a dialect's class.
using TKxConnectorClass = std::function<std::unique_ptr<TKxConnection>()>;

class TKxConnectionParameters : public TPersistent {
  KX_DECLARE_CLASS(TKxConnectionParameters, TPersistent)

 public:
  TKxConnectionParameters() = default;
  // A moved-from object's texts are wiped by its own destructor.
  TKxConnectionParameters(TKxConnectionParameters&&) = default;
  // Wipes the connection string and the password: both may hold a secret.
  ~TKxConnectionParameters() override;

  // Into another TKxConnectionParameters: every key and setting field; the
  // target gets an option object exactly where the source has one.  Any
  // other target raises the assignment error.
  void AssignTo(TPersistent* dest) const override;
  // "Username=%s" CR "Server=%s" CR; never the password.
  virtual std::string GetPoolKeyText() const;
  // "PoolId=%d", "MinPoolSize=%d", "MaxPoolSize=%d", "ConnectionLifeTime=%d",
  // "Validate=True|False", each ended by CR.
  virtual std::string GetPoolText() const;
  // A new, default object of this object's class.
  virtual std::unique_ptr<TKxConnectionParameters> Create() const;
  // Same pool key: PoolId, sizes, lifetime and Validate equal; connection
  // string and password equal exactly; user name and server equal without
  // ASCII case; the same I/O handler; option objects both absent or both
  // present and equal.  False for null.
  virtual bool Equals(const TKxConnectionParameters* other) const;
  // Stores a transport option (codes 50-60, 62-65), making its option object
  // when absent; true.  Any other code is an assertion failure naming it.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  // GetPoolKeyText followed by GetPoolText.
  virtual std::string GetText() const;
  // Makes the three option objects that are absent.
  void CreateOptions();

  std::unique_ptr<TSSLOptions> SSLOptions;
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  int32_t PoolId = 0;
  std::string ConnectionString;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  std::string Username;
  std::string Server;
  std::string Password;
  // Milliseconds a connection may live from its connect; 0: no limit.
  int32_t ConnectionLifeTime = 0;
  // Check every idle connection before handing it out.
  bool Validate = false;
  TKxIOHandler* IOHandler = nullptr;  // not owned
  // Caller data, copied and refreshed from each request; never read here.
  std::array<void*, 2> OwnerRef{};
  // Written by the overflow manager on each request: the pool that answered
  // and its ValidateVersion then.  The pool lives while the caller counts
  // as in use in it (until the connection it attaches goes back).
  TKxConnectionPool* ResultPool = nullptr;
  int32_t ResultPoolVersion = 0;
};

// A pool of connections of one key.  Abstract: PutConnection and
// GetConnection belong to the local pools.
class TKxConnectionPool : public TSharedObject, public IKxConnectionPool {
  KX_DECLARE_CLASS(TKxConnectionPool, TSharedObject)

 public:
  // Keeps a copy of the parameters (of their class) and the manager's clock.
  TKxConnectionPool(TKxConnectionPoolManager* manager, const TKxConnectionParameters& parameters);

  // The periodic check of the validation thread; nothing here.
  virtual void Validate() {}
  // Closes every idle connection; nothing here.
  virtual void Clear() {}
  // Makes every idle connection unusable; nothing here.
  virtual void Invalidate() {}
  // Connections in use and idle.
  virtual int32_t GetTotalConnectionsCount();
  // Takes a connection back: true when kept, false when closed and freed
  // (a connection that is not connected is never kept).  The connection's
  // Pool must be this pool (assertion failure otherwise; the connection
  // then stays the caller's).
  virtual bool PutConnection(TKxConnection* connection) = 0;
  // A connection of the pool for the caller, or null (overflow pools).
  virtual TKxConnection* GetConnection() = 0;
  // Asks for a check of every idle connection before its next use.
  virtual void RequestValidation() {}
  // What TKxConnection::ReturnToPool calls: the manager's
  // InternalPutConnection (while the manager lives), then PutConnection.
  // A connection that comes back without a session (its connect failed,
  // or it was closed) then lets the manager drop the pool if it is unused
  // (DropPoolIfUnused).
  bool ReturnConnection(TKxConnection* connection) override;
  // Called by the manager when it drops the pool: idle connections are
  // closed, waiters get an error, later returns close their connection.
  virtual void Close();

  // The manager, or null once it let the pool go.
  TKxConnectionPoolManager* Manager() const;
  TKxConnectionParameters& Parameters() const { return *FParameters; }
  bool Overflow() const { return FOverflow; }
  bool IsClosed() const { return FClosed.load(std::memory_order_acquire); }
  int32_t InUseCount();
  // Held by a local pool's GetConnection through its wait for room, its
  // count and its take of an idle connection.  The wait for room may run
  // the host's code on the thread, whose take of a connection of this pool
  // is then refused; a take's waits on the network do not hold it.
  TOwnedMutex& GetLock() { return FGetLock; }
  // Callers between the manager's GetConnectionPool and ReleasePool;
  // guarded by the manager lock.
  int32_t UsersCount = 0;

 protected:
  ~TKxConnectionPool() override;

  // One more connection counted in use (call under the in-use lock); the
  // pool gains a reference for it.
  void IncUsed();
  // One fewer (a count of 0 stays 0); returns whether one was counted, in
  // which case the caller calls ReleaseUsed after leaving its locks.
  bool DecUsedLocked();
  void ReleaseUsed() { Release(); }
  uint64_t Now() const { return FClock(); }

  bool FOverflow = false;
  int32_t FInUseCount = 0;  // guarded by FInUseLock
  std::mutex FInUseLock;
  std::atomic<bool> FClosed{false};

 private:
  TKxConnectionPoolManager* FManager;  // guarded by FManagerLock
  mutable std::mutex FManagerLock;
  std::unique_ptr<TKxConnectionParameters> FParameters;
  TOwnedMutex FGetLock;
  TPoolClock FClock;
};

class TKxLocalConnectionPool : public TKxConnectionPool {
  KX_DECLARE_CLASS(TKxLocalConnectionPool, TKxConnectionPool)

 public:
  TKxLocalConnectionPool(TKxConnectionPoolManager* manager, const TKxConnectionParameters& parameters);

  // Checks idle connections returned before the last pass and closes those
  // failing it, those idle for 8 passes and about an eighth of the surplus
  // above MinPoolSize found at the previous pass.
  void Validate() override;
  void Clear() override;
  void Invalidate() override;
  int32_t GetTotalConnectionsCount() override;
  bool PutConnection(TKxConnection* connection) override;
  // Waits while a non-overflow pool is full; raises "Maximum connections
  // reached in pool" when still full after the wait, EKxWaitInterrupted
  // when the host interrupts a wait for the get lock or for room.  An idle
  // connection that was invalidated, lost its IsValid, outlived its
  // lifetime or fails its check is closed instead of handed out; then a
  // new one is made and connected (its failure passes on).
  TKxConnection* GetConnection() override;
  void RequestValidation() override { ++FValidateVersion; }
  void Close() override;

  int32_t ValidateVersion() const { return FValidateVersion.load(); }
  int32_t InvalidateVersion() const { return FInvalidateVersion.load(); }
  int32_t IdleCount();

 protected:
  // The class of new connections; an assertion failure here.
  virtual TKxConnectorClass GetConnectorClass();
  // A new connection, initialised; null when the pool makes none.
  virtual std::unique_ptr<TKxConnection> CreateNewConnector();
  // Connects a new connection (announced as a long operation).
  virtual void ConnectConnector(TKxConnection& connection);
  // Server, user name and password from the parameters, then the options.
  virtual void InitConnector(TKxConnection& connection);
  virtual void InitConnectorOptions(TKxConnection& connection);
  // Puts a connection into the ring with its return number; false (the
  // connection left with the caller) when the ring is full or the pool closed.
  virtual bool AddIdle(std::unique_ptr<TKxConnection>& connection, int32_t returnNumber);

  // The oldest idle connection and its return number, or null.  With
  // counting it is counted in use, which a non-overflow pool allows only
  // below MaxPoolSize.
  std::unique_ptr<TKxConnection> TakeIdle(bool counting, int32_t& returnNumber);
  // Disconnects (errors ignored) and frees the connection; unless keepCount,
  // one fewer in use.
  void ReleaseConnection(std::unique_ptr<TKxConnection> connection, bool keepCount);
  // CheckIsValid (an exception counts as failure), then PoolVersion :=
  // ValidateVersion; whether IsValid holds.
  bool CheckConnection(TKxConnection& connection);
  // No lifetime, or connected at most ConnectionLifeTime ms ago.
  bool IsLive(const TKxConnection& connection) const;

 private:
  std::unique_ptr<TKxConnection> TakeIdleLocked(int32_t& returnNumber);

  struct TIdleConnection {
    std::unique_ptr<TKxConnection> Connection;
    int32_t ReturnNumber;
  };

  const int32_t FCapacity;  // MaxPoolSize, 0 when negative
  // The ring of idle connections, oldest first; it holds at most FCapacity
  // and grows only as connections come back.
  std::deque<TIdleConnection> FIdle;
  int32_t FReturnCount = 0;
  // ReturnCount at each of the last 8 validations, newest first.
  std::array<int32_t, 8> FReturnHistory{};
  int32_t FSurplus = 0;
  std::atomic<int32_t> FValidateVersion{0};
  std::atomic<int32_t> FInvalidateVersion{0};
  // Set while the pool has room; callers of GetConnection wait on it.
  TEvent FEvent{true, true};
  std::mutex FRingLock;
  std::mutex FCounterLock;
};

// A local pool that never makes connections and takes back at most
// MaxPoolSize idle ones.
class TKxOverflowConnectionPool : public TKxLocalConnectionPool {
  KX_DECLARE_CLASS(TKxOverflowConnectionPool, TKxLocalConnectionPool)

 public:
  TKxOverflowConnectionPool(TKxConnectionPoolManager* manager, const TKxConnectionParameters& parameters);

 protected:
  std::unique_ptr<TKxConnection> CreateNewConnector() override { return nullptr; }
  void ConnectConnector(TKxConnection&) override {}
  void InitConnector(TKxConnection&) override {}
};

// A manager class: its class-level index in the process-wide list and how a
// manager of it is made.
struct TKxConnectionPoolManagerClass {
  int32_t (*GetPoolManagerIndex)();
  void (*SetPoolManagerIndex)(int32_t index);
  std::unique_ptr<TKxConnectionPoolManager> (*Create)();
};

// The injectable parts of a manager.
struct TPoolManagerOptions {
  TPoolClock Clock;                   // null: GetTickCountMs
  uint32_t ValidateIntervalMs = 30000;  // from the start of one pass to the next
  uint32_t ValidateStepMs = 200;        // how often the thread looks for its stop
};

class TKxConnectionPoolManager : public TKxObject {
  KX_DECLARE_CLASS(TKxConnectionPoolManager, TKxObject)

 public:
  explicit TKxConnectionPoolManager(TPoolManagerOptions options = {});
  // Shutdown.  By then the derived part is gone: a manager that callers may
  // still be inside must have been shut down before it is freed.
  ~TKxConnectionPoolManager() override;
  TKxConnectionPoolManager(const TKxConnectionPoolManager&) = delete;
  TKxConnectionPoolManager& operator=(const TKxConnectionPoolManager&) = delete;

  // ---- class-level ----

  // A connection from the pool of these parameters in the manager of the
  // class (made, with its thread, on first use; `owner` is stored in it), or
  // null when the pool hands out none.  Failures of the pool pass on.
  static TKxConnection* GetConnection(const TKxConnectionPoolManagerClass& managerClass,
                                      TKxConnectionParameters& parameters, void* owner = nullptr);
  // ClearAndWait / InvalidateAll of the class's manager, when it has one.
  static void Clear(const TKxConnectionPoolManagerClass& managerClass);
  static void Invalidate(const TKxConnectionPoolManagerClass& managerClass);
  // The base class keeps no index: both are assertion failures.  A concrete
  // manager class declares its own pair.
  static int32_t GetPoolManagerIndex();
  static void SetPoolManagerIndex(int32_t index);
  // The manager of the class in the process-wide list, or null; valid until
  // FreePoolManagerList.
  static TKxConnectionPoolManager* FindPoolManager(const TKxConnectionPoolManagerClass& managerClass);

  // ---- per manager ----

  // Stops the validation thread, closes every pool (waking callers waiting
  // in one) until no caller is inside the manager, then lets the pools go.
  // Runs while the whole manager stands, since callers inside still reach
  // its overrides; FreePoolManagerList calls it before freeing a manager.
  // May come more than once.
  void Shutdown();

  // The first pool whose parameters equal these (its OwnerRef refreshed),
  // else a new one appended; its UsersCount raised.
  TKxConnectionPool* GetConnectionPool(const TKxConnectionParameters& parameters);
  // Lowers the pool's UsersCount.
  void ReleasePool(TKxConnectionPool* pool);
  // Lets go of the pool when it is listed here with no users, no connection
  // in use and none idle.  What a connect that made no session leaves
  // behind goes at once this way, its key (the connect text, password
  // included) with it, instead of at the next validation pass.
  void DropPoolIfUnused(TKxConnectionPool* pool);
  // Lets go of every pool, waiting (1 ms steps) for pools with users.
  void ClearAndWait();
  // Invalidate on every pool.
  void InvalidateAll();
  // One pass of the validation thread: Validate on every pool, last first
  // (leaving early when stop becomes true), then lets go of pools without
  // users or connections.
  void ValidatePools(const std::atomic<bool>* stop = nullptr);
  void StartValidateThread();
  void StopValidateThread();
  TValidateThread* ValidateThread() const { return FValidateThread.get(); }
  int32_t PoolCount();

  const TPoolClock& Clock() const { return FOptions.Clock; }
  const TPoolManagerOptions& Options() const { return FOptions; }
  void* Owner = nullptr;
  // The class the manager is listed for; null when not listed.
  const TKxConnectionPoolManagerClass* ListedClass() const { return FClass; }

  // A new pool for the parameters, holding the creator's reference.
  virtual TSharedRef<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& parameters) = 0;
  // The pool's GetConnection.
  virtual TKxConnection* InternalGetConnection(TKxConnectionPool* pool, TKxConnectionParameters& parameters);
  // The connection to put back in place of the one returned: itself here.
  virtual TKxConnection* InternalPutConnection(TKxConnection* connection) { return connection; }

 private:
  friend void FreePoolManagerList();
  // ReturnConnection counts itself among the active callers.
  friend class TKxConnectionPool;
  // Runs `call` on the class's manager, when it has one, counted among its
  // active callers so that the manager outlives the call.
  static void CallListedManager(const TKxConnectionPoolManagerClass& managerClass,
                                void (TKxConnectionPoolManager::*call)());
  // Takes the pools matching `drop` out of the list (under the manager lock)
  // and closes them after leaving it; whether pools remain.
  template <class Pred>
  bool DropPools(Pred drop);

  TPoolManagerOptions FOptions;
  std::vector<TSharedRef<TKxConnectionPool>> FPools;  // guarded by FLock
  std::mutex FLock;
  std::unique_ptr<TValidateThread> FValidateThread;
  const TKxConnectionPoolManagerClass* FClass = nullptr;  // set while listed
  std::atomic<int32_t> FActiveCallers{0};
};

// Writes the answering pool and its ValidateVersion (0 for a pool that is
// no local pool) into the request's result fields.
class TKxOverflowConnectionPoolManager : public TKxConnectionPoolManager {
  KX_DECLARE_CLASS(TKxOverflowConnectionPoolManager, TKxConnectionPoolManager)

 public:
  using TKxConnectionPoolManager::TKxConnectionPoolManager;

  TSharedRef<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& parameters) override;
  TKxConnection* InternalGetConnection(TKxConnectionPool* pool, TKxConnectionParameters& parameters) override;
};

// The validation thread of a manager: a pass every ValidateIntervalMs,
// counted from the start of the previous pass.
class TValidateThread {
 public:
  explicit TValidateThread(TKxConnectionPoolManager& manager);
  // Terminate, then waits for the thread.
  ~TValidateThread();
  TValidateThread(const TValidateThread&) = delete;
  TValidateThread& operator=(const TValidateThread&) = delete;

  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Passes completed so far.
  int32_t PassCount() const { return FPassCount.load(); }

 private:
  void Execute();

  TKxConnectionPoolManager& FManager;
  std::atomic<bool> FTerminated{false};
  std::atomic<int32_t> FPassCount{0};
  TEvent FStop{true, false};
  TThread FThread;  // last: starts once the members above exist
};

// The class reference of manager class T (which declares static
// GetPoolManagerIndex and SetPoolManagerIndex and a default constructor).
template <class T>
const TKxConnectionPoolManagerClass* PoolManagerClassOf() {
  static const TKxConnectionPoolManagerClass managerClass{
      &T::GetPoolManagerIndex, &T::SetPoolManagerIndex,
      []() -> std::unique_ptr<TKxConnectionPoolManager> { return std::make_unique<T>(); }};
  return &managerClass;
}

// The process-wide manager list: made when absent (GetConnection makes it on
// demand too); freed with every manager in it.
void CreatePoolManagerList();
void FreePoolManagerList();
// In a forked child (core/KxFork.h; CreatePoolManagerList registers it
// with the follow-ups): a new, empty list and a new lock; the
// inherited managers, their pools, sessions, events and thread objects are
// left untouched, never shut down nor freed.
void RenewPoolManagerList();

}  // namespace kx
