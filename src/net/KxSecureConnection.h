// The connection of the HTTP client, and the pool that keeps connections
// for reuse.
//
// TLqSecureConnection is a buffered web endpoint (KxWebHandler.h) over one
// byte transport: a TKxVioTcp for plain URLs (itself possibly through a
// SOCKS proxy) or a TKxVioHandler over the host's I/O handler for secure
// ones, whose secure layer the request switches on once the connection (and
// any proxy tunnel) is up.  Create, Open (makes the transport) and Connect
// are separate steps.  TLqSecureConnectionParameters says what to connect
// to and is also the key under which the pool keeps connections.
//
// Ownership: a connection is reference counted (the endpoint's plain
// counter).  The request that executes holds one reference, its response
// another, a pool the one it created the connection with; the last Release
// closes and frees it.  One thread drives a connection; Close and Abort may
// come from any thread and take effect once, under the connection's lock.
//
// The pool: TLqConnectionPoolManager is the process-wide owner of the pools
// (made by the first pooled request, freed by the library's shut-down step),
// TLqConnectionPool holds the connections of one parameter set in a ring,
// and a validation thread checks every pool each 30 seconds, closing
// connections that lay idle through eight checks, outlived their life time
// or failed a validity check.  A connection handed out by a pool goes back
// to it when its last user other than the pool lets go
// (ReleaseConnectionRef).  Lock order: the process-wide lock, a manager's
// lock, a pool's request lock, its ring lock, its count lock; the counter
// lock is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxPersistent.h"
#include "core/KxStreams.h"
#include "core/KxSync.h"
#include "crypto/KxCryptoMessages.h"
#include "net/KxVio.h"
#include "net/KxWebHandler.h"

namespace kx {

class TLqCancellationToken;  // core/KxCancellationToken.h
class TLqConnectionPool;

inline constexpr const char* SConnectionActive = "Secure connection is already created";
inline constexpr const char* SConnectionInvalidInputArgs = SInvalidInputArgs;
inline constexpr const char* SMaxConnectionsReached = "Maximum connections reached in pool";
inline constexpr const char* SNotEnoughData = "There is not enough data to read";
inline constexpr const char* SSecureConnectionNotAvailable = "Secure connection is not available";
inline constexpr const char* SConnectionClosed =
    "Error on data reading from the connection: \r\nAn existing connection was forcibly closed by the remote "
    "host";

// What a connection goes to, and the pool key.
class TLqSecureConnectionParameters : public TPersistent {
  KX_DECLARE_CLASS(TLqSecureConnectionParameters, TPersistent)

 public:
  TLqSecureConnectionParameters();

  // Into another TLqSecureConnectionParameters: every field (IOHandler as a
  // reference); else the base's error.
  void AssignTo(TPersistent* dest) const override;
  // The pool key: false for a null b; the pool sizes, life time, port, IP
  // version and IsSecure equal; group name, bind address, host name and
  // user agent equal ignoring ASCII case; of the proxy options the host
  // name and user name ignoring ASCII case, the password exactly, port and
  // SOCKS version.  Timeout, SSLOptions, IOHandler and ResolveDNS do not
  // count.
  static bool Equals(const TLqSecureConnectionParameters* a, const TLqSecureConnectionParameters* b);

  // SOCKS proxy of the TCP transport.
  TProxyOptions ProxyOptions;
  TSSLOptions SSLOptions;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  // Milliseconds after its connect that a pooled connection may live; 0: no
  // limit.
  int32_t ConnectionLifetime = 0;
  std::string ConnectionGroupName;
  // Sent by the TCP transport in its own HTTP CONNECT.
  std::string UserAgent;
  std::string BindAddress;
  std::string Hostname;
  int32_t Port = 0;
  TIPVersion IPVersion = ivIPv4;
  // Transport time-out, seconds.
  int32_t Timeout = 0;
  bool IsSecure = false;
  // Not owned.
  TKxIOHandler* IOHandler = nullptr;
};

class TLqSecureConnection : public TKxWebHandler {
  KX_DECLARE_CLASS(TLqSecureConnection, TKxWebHandler)

 public:
  // Reference count 1, no transport.
  TLqSecureConnection();

  // Creates the transport (not connected): the I/O-handler kind when
  // parameters.IsSecure (Exception SSecureConnectionNotAvailable without an
  // I/O handler), else a TKxVioTcp; applies Timeout and binds to
  // BindAddress.  A second Open raises Exception SConnectionActive.
  void Open(const TLqSecureConnectionParameters& parameters);
  // The same with the caller's transport (null: Exception
  // SConnectionInvalidInputArgs); secure parameters ignore it and make the
  // I/O-handler kind.  No bind.
  void OpenWithTransport(const TLqSecureConnectionParameters& parameters, std::unique_ptr<TKxVio> transport);
  // Connects the transport (its errors pass unchanged); a cancelled token
  // closes the transport meanwhile.  Reopens a closed connection.
  void Connect(TLqCancellationToken* token);
  // Ends the connection once: a connection handed out by a pool goes back to
  // the pool (which drops it), otherwise the transport is closed.
  void Close();
  // Ends the connection once by closing the transport, never through a
  // pool: the way another thread breaks a blocked read or write.
  void Abort();
  // Connected := not closed, a transport exists and it is connected.
  bool CheckIsValid();
  // Gives the connection back to the pool that handed it out, if any.
  void ReturnToPool();
  // The transport's SetTimeout (seconds), when there is a transport.
  void SetTimeout(int32_t seconds);
  // The transport is the I/O-handler kind and its secure layer is on.
  bool GetIsSecure();
  // Switches the I/O handler's secure layer; nothing for TCP.
  void SetIsSecure(bool value);
  void SetOnAsyncReceive(TKxVioNotifyEvent callback);
  TKxVioNotifyEvent GetOnClose() const;
  void SetOnClose(TKxVioNotifyEvent value);
  // TCP transport only; otherwise nothing, empty or 0.
  void SetSocketOption(int level, int option, int32_t value);
  std::string GetLocalHost();
  int32_t GetLocalPort();
  std::string GetRemoteHost();
  int32_t GetRemotePort();

  // ---- Raw operations of the endpoint (a transport must exist)

  // The transport's Write; a transport error raises SocketException.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // Not closed and a transport exists.
  bool GetConnected() override;
  // SocketException with the transport's error, or SConnectionClosed when
  // it has none.
  [[noreturn]] void RaiseLastError() override;
  // One raw receive: the transport's ReadNoWait.
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override;
  // Bytes buffered, or data readable on the connected transport within
  // timeoutMs.
  bool CheckForData(int32_t timeoutMs) override;

  // The connection's flags: connected (and not closed since), and closed by
  // Close or Abort.
  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  bool Closed() const { return FClosed.load(std::memory_order_acquire); }
  bool IsSecure() const { return FIsSecure; }
  TKxVio* Transport() const { return FTransport.get(); }

  // Tick count (32 bits, ms) at the last Connect.
  uint32_t LastConnectTicks = 0;
  // The pool's Version at the last validity check.
  int32_t ValidatedVersion = 0;
  // The pool that handed the connection out; null when not pooled and while
  // it lies in the pool.
  TLqConnectionPool* Pool = nullptr;

 protected:
  // Closes (errors ignored), then frees the transport.
  ~TLqSecureConnection() override;

 private:
  // What Open and OpenWithTransport share: the I/O-handler transport when
  // parameters.IsSecure, else the one makePlain returns; then Timeout.
  void OpenTransport(const TLqSecureConnectionParameters& parameters,
                     const std::function<std::unique_ptr<TKxVio>()>& makePlain);
  void CreateSecureTransport(const TLqSecureConnectionParameters& parameters);
  void BindTo(const std::string& address);
  // Step one of Close and Abort: true for the call that did the closing.
  bool MarkClosed();

  mutable std::recursive_mutex FLock;
  std::unique_ptr<TKxVio> FTransport;
  bool FIsSecure = false;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FClosed{false};
  TKxVioNotifyEvent FOnAsyncReceive;
};

// One counted reference to a connection.
using TLqSecureConnectionRef = TSharedRef<TLqSecureConnection>;

// Drops ref's reference.  When the connection was handed out by a pool and
// only the pool's reference is left besides this one, the connection goes
// back to the pool first: the last user returns it.
void ReleaseConnectionRef(TLqSecureConnectionRef& ref);

// A stream view of a connection (not owned, no reference taken): reads and
// writes go through the endpoint's buffers; size and seeks give 0.
class TLqSecureConnectionStream : public TStream {
  KX_DECLARE_CLASS(TLqSecureConnectionStream, TStream)

 public:
  explicit TLqSecureConnectionStream(TLqSecureConnection& connection) : FConnection(connection) {}

  int32_t Read(void* buffer, int32_t count) override;
  // Returns count.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TLqSecureConnection& FConnection;
};

// ---- Pool

class TLqConnectionPoolManager;
class TLqValidateThread;

class TLqConnectionPool : public TKxObject {
  KX_DECLARE_CLASS(TLqConnectionPool, TKxObject)

 public:
  // Validations whose return counters are remembered: a connection idle
  // through this many is closed by the next.
  static constexpr int32_t kStatisticsCount = 8;

  // parameters is copied; the ring has MaxPoolSize slots.
  TLqConnectionPool(TLqConnectionPoolManager* manager, const TLqSecureConnectionParameters& parameters);
  // Releases every pooled connection.
  ~TLqConnectionPool() override;
  TLqConnectionPool(const TLqConnectionPool&) = delete;
  TLqConnectionPool& operator=(const TLqConnectionPool&) = delete;

  // An opened connection (connected or not) with Pool set, holding the
  // pool's reference: a pooled one that is still valid, or a new one.  Waits
  // while MaxPoolSize connections are handed out.  A failing Open passes its
  // exception on with the counts restored.  Callers serialise through
  // RequestLock().
  TLqSecureConnection* GetConnection();
  // Takes back a handed-out connection: pooled (true) when alive, connected
  // and valid, else released (false).  connection->Pool must be this pool.
  bool ReturnConnection(TLqSecureConnection* connection);
  // A pooled connection was closed: every one validated before is checked
  // again before use.
  void BumpVersion() { FVersion.fetch_add(1, std::memory_order_relaxed); }
  // One validation pass (the validation thread's, every 30 s).
  void Validate();
  // Releases every pooled connection.
  void ClearPooled();
  // Handed out plus pooled.
  int32_t GetTotalCount();

  const TLqSecureConnectionParameters& Parameters() const { return FParameters; }
  std::mutex& RequestLock() { return FRequestLock; }
  int32_t Version() const { return FVersion.load(std::memory_order_relaxed); }
  int32_t PooledCount();
  int32_t InUseCount();
  int32_t Excess() const { return FExcess; }

  // GetConnection calls working on this pool; under the manager's lock.
  int32_t Users = 0;

 private:
  struct TTaken {
    TLqSecureConnection* Connection = nullptr;
    int32_t Stamp = 0;
  };

  // The oldest pooled connection, or none; counting: only while a slot is
  // free, which it then takes.
  TTaken TakeFromPool(bool counting);
  void PutConnection(TLqSecureConnection* connection, int32_t stamp);
  // Closes it and drops the pool's reference; unless keepCount, frees its
  // slot.
  void ReleaseConnection(TLqSecureConnection* connection, bool keepCount);
  bool IsAlive(const TLqSecureConnection* connection) const;
  bool CheckValid(TLqSecureConnection* connection);
  // Under the count lock.
  void IncInUse();
  // Under the count lock.
  void DecInUse();
  TLqSecureConnection* CreateConnection();

  TLqConnectionPoolManager* FManager;
  TLqSecureConnectionParameters FParameters;
  std::mutex FRequestLock;
  // Ring of MaxPoolSize slots, the oldest at FHead, and each slot's stamp.
  std::vector<TLqSecureConnection*> FRing;
  std::vector<int32_t> FStamps;
  int32_t FPooledCount = 0;
  int32_t FHead = 0;
  int32_t FTail = 0;
  // Connections taken back so far: a pooled connection's stamp is the value
  // at its return.
  int32_t FReturnCounter = 0;
  // FReturnCounter at each of the last kStatisticsCount validations, newest
  // first.
  int32_t FStatistics[kStatisticsCount] = {};
  int32_t FExcess = 0;
  std::atomic<int32_t> FVersion{0};
  // Signalled while fewer than MaxPoolSize connections are handed out.
  TEvent FFreeEvent{true, true};
  std::mutex FRingLock;
  std::mutex FCountLock;
  std::mutex FCounterLock;
  int32_t FInUseCount = 0;
};

class TLqConnectionPoolManager : public TKxObject {
  KX_DECLARE_CLASS(TLqConnectionPoolManager, TKxObject)

 public:
  // Milliseconds between the starts of two validation passes.
  static constexpr int32_t kValidationPeriodMs = 30000;

  // A connection for parameters from the pool for them (made on first use,
  // like the manager itself); see TLqConnectionPool::GetConnection.
  static TLqSecureConnection* GetConnection(const TLqSecureConnectionParameters& parameters);
  // Frees every pool without users, waiting for the others to lose theirs.
  static void Clear();
  // The current manager, or null (for tests and the connections' return).
  static TLqConnectionPoolManager* Current();

  // Starts the validation thread.
  TLqConnectionPoolManager();
  // Stops the validation thread, then frees the pools.
  ~TLqConnectionPoolManager() override;
  TLqConnectionPoolManager(const TLqConnectionPoolManager&) = delete;
  TLqConnectionPoolManager& operator=(const TLqConnectionPoolManager&) = delete;

  // One pass of the validation thread: validates every pool, last first,
  // and frees the empty pools without users.  False when stopped midway.
  bool ValidatePools(const std::atomic<bool>* stop = nullptr);
  void ClearPools();
  int32_t PoolCount();
  // The pool at index (0-based) or null; the pool may go with the next pass.
  TLqConnectionPool* PoolAt(int32_t index);

 private:
  TLqConnectionPool* GetPool(const TLqSecureConnectionParameters& parameters);
  void ReleasePool(TLqConnectionPool* pool);

  std::mutex FLock;
  std::vector<std::unique_ptr<TLqConnectionPool>> FPools;
  std::unique_ptr<TLqValidateThread> FThread;
};

// Start-up and shut-down steps of the pool: shut-down destroys the manager
// (stopping its thread and releasing every pooled connection).
void HttpPoolStartup();
void HttpPoolShutdown();

}  // namespace kx
