// The transport that owns a socket.
//
// TKxVioSocket keeps the server's host and port, the address families name
// resolution may use, a local bind address, the time-outs and the socket
// buffer sizes, and applies them as socket options.  It opens nothing
// itself: TKxVioTcp (KxVioTcp.h) connects, sends and receives.
//
// The descriptor is installed and released under SocketLock.  A call that
// uses it outside the lock (a wait, a receive, a send) holds it through a
// TSocketUse: CloseSocket on another thread then shuts the socket down,
// which wakes that call at once, and the descriptor is closed when the last
// user lets go, so its number is never reused under a running call.  Host,
// port, IP version and bind address change only while there is no socket;
// time-outs and buffer sizes may change at any time and apply at once to an
// open socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/KxSocketRoutines.h"
#include "net/KxVio.h"

namespace kx {

inline constexpr const char* SSocketError = "Socket error";
inline constexpr const char* SSocketNotConnected = "Socket not connected";
inline constexpr const char* SErrorOnDataWaiting =
    "Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotChangeHost = "Cannot change host for the active connection";
inline constexpr const char* SCannotChangePort = "Cannot change port for the active connection";
inline constexpr const char* SCannotChangeTcpVersion = "Cannot change TCP/IP version for the active connection";

class TKxVioSocket : public TKxVio {
  KX_DECLARE_CLASS(TKxVioSocket, TKxVio)

 public:
  static constexpr int32_t kDefaultReceiveTimeout = 30;
  static constexpr int32_t kDefaultBufferSize = 8192;

  TKxVioSocket() = default;
  TKxVioSocket(std::string host, int32_t port, TIPVersion ipVersion);
  ~TKxVioSocket() override;

  // Under SocketLock: Aborted := true; releases the descriptor (see above).
  virtual void CloseSocket();
  TSocketHandle GetSocket() const;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t value) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t value) override;
  bool GetConnected() override { return GetSocket() != kInvalidSocket; }
  // Stops sending.
  void Shutdown() override;
  void CloseHandle() override { CloseSocket(); }
  // Raises "Socket not connected" without a socket; a failing wait raises
  // SocketException with the OS error number, unless the socket was closed
  // meanwhile (then false).
  bool WaitForDataInternal(int32_t timeoutMs) override;

  const std::string& GetHost() const { return FHost; }
  const std::string& GetBindAddress() const { return FBindAddress; }
  int32_t GetPort() const { return FPort; }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  // These four refuse an open connection with SocketException (code 0),
  // also left in the last-error pair, and then store nothing.
  void SetHost(std::string value);
  void SetPort(int32_t value);
  void SetIPVersion(TIPVersion value);
  void SetBindAddress(std::string value);
  int32_t GetSendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int32_t value);
  int32_t GetReceiveBufferSize() const { return FReceiveBufferSize; }
  void SetReceiveBufferSize(int32_t value);
  bool GetAborted() const { return FAborted.load(std::memory_order_acquire); }

 protected:
  // The descriptor, held open for the life of this object (see above).
  // Handle() is kInvalidSocket when there was no socket.
  class TSocketUse {
   public:
    explicit TSocketUse(TKxVioSocket& owner);
    ~TSocketUse();
    TSocketUse(const TSocketUse&) = delete;
    TSocketUse& operator=(const TSocketUse&) = delete;
    TSocketHandle Handle() const { return FHandle; }

   private:
    TKxVioSocket& FOwner;
    TSocketHandle FHandle;
  };

  // Installs a new descriptor (the transport has none).
  void InstallSocket(TSocketHandle handle);
  void SetAborted(bool value) { FAborted.store(value, std::memory_order_release); }
  void RefuseOnOpenConnection(const char* message);

  mutable std::recursive_mutex FSocketLock;

 private:
  // A changed time-out or buffer size: stored, then applied to the socket
  // when there is one.
  void SetOption(int32_t& field, int32_t value, void (*apply)(TSocketHandle, int32_t));

  std::string FBindAddress;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = kDefaultReceiveTimeout;
  int32_t FSendBufferSize = kDefaultBufferSize;
  int32_t FReceiveBufferSize = kDefaultBufferSize;
  TIPVersion FIPVersion = ivIPv4;
  // Written under SocketLock; read without it.
  std::atomic<TSocketHandle> FSocket{kInvalidSocket};
  std::atomic<bool> FAborted{false};
  // Calls holding a TSocketUse, and (under SocketLock) the descriptors
  // released while some were running.  A use counts itself before it reads
  // FSocket and a release swaps FSocket out before it reads the count, both
  // sequentially consistent, so at least one of them sees the other: either
  // the use finds no socket, or the release leaves the close to the users.
  std::atomic<int32_t> FSocketUsers{0};
  std::vector<TSocketHandle> FDeferredClose;
};

}  // namespace kx
