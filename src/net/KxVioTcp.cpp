#include "net/KxVioTcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/KxFormat.h"
#include "core/KxWaitHook.h"
#include "net/KxSocketRoutines.h"

namespace kx {

namespace {

std::atomic<bool> gTcpFinalizing{false};

// Interrupted receives are tried again this many times, after a pause.
constexpr int kReceiveRetries = 5;
constexpr auto kReceiveRetryPause = std::chrono::milliseconds(10);
// Seconds an accepted or bound socket lingers to deliver what is queued.
constexpr int kListenLingerSeconds = 5;
// ConnectSocket's answer when the time limit came first.
constexpr int32_t kConnectTimedOut = -1;

void SetBlocking(TSocketHandle socket, bool blocking) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

bool TcpFinalizing() { return gTcpFinalizing.load(std::memory_order_acquire); }
void TcpFinalizingStartup() { gTcpFinalizing.store(false, std::memory_order_release); }
void TcpFinalizingShutdown() { gTcpFinalizing.store(true, std::memory_order_release); }

TKxVioTcp::TKxVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
                     TIPVersion ipVersion)
    : TKxVioSocket(std::move(host), port, ipVersion), FUserAgent(std::move(userAgent)) {
  if (proxyOptions) FProxyOptions.Assign(proxyOptions);
}

TKxVioTcp::~TKxVioTcp() {
  CloseQuietly();
  ReleaseAsyncThread();
}

bool TKxVioTcp::WaitForData() {
  if (GetSocket() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  return WaitForDataInternal(0);
}

bool TKxVioTcp::TryConnect() {
  TKxVio::TryConnect();
  StopConnector();
  SetAborted(false);
  FLocalAddress.reset();
  FRemoteAddress.reset();
  ClearLastError();
  if (GetHost().empty() && GetSocket() == kInvalidSocket) SetHost("localhost");

  std::string host = GetHost().empty() ? "localhost" : GetHost();
  int32_t port = GetPort();
  if (!FIsClient) {
    host = GetBindAddress();
  } else if (!FProxyOptions.Hostname.empty()) {
    host = FProxyOptions.Hostname;
    port = FProxyOptions.Port;
  }
  const int32_t seconds = GetConnectionTimeout();
  const int32_t timeoutMs = seconds <= 0                               ? -1
                            : seconds < kLongestConnectTimeoutSeconds ? seconds * 1000
                                                                       : INT32_MAX;
  // A socket left by an earlier bind is taken over by the open.
  TSocketHandle socket;
  {
    std::lock_guard<std::recursive_mutex> lock(FSocketLock);
    socket = GetSocket();
    InstallSocket(kInvalidSocket);
  }
  TSocketAddress address;
  bool ok = OpenSocket(host, port, FIsClient, timeoutMs, socket, address, LastErrorText, LastErrorCode);
  if (ok) {
    std::lock_guard<std::recursive_mutex> lock(FSocketLock);
    if (GetAborted()) {
      // Closed from another thread just as the open ended.
      CloseSocketHandle(socket);
      LastErrorText = SSocketAborted;
      ok = false;
    } else {
      InstallSocket(socket);
      FRemoteAddress = address;
    }
  }
  if (!ok) {
    CloseSocket();
    return false;
  }
  try {
    if (FIsClient) SetSocketNoDelay(socket);
    ApplySocketOptions(socket);
  } catch (...) {
    CloseSocket();
    throw;
  }
  return true;
}

void TKxVioTcp::ApplySocketOptions(TSocketHandle socket) {
  if (GetSendTimeout() != 0) SetSocketSendTimeout(socket, GetSendTimeout());
  SetSocketReceiveTimeout(socket, GetReceiveTimeout());
  if (GetSendBufferSize() != kDefaultBufferSize) SetSocketSendBuffer(socket, GetSendBufferSize());
  if (GetReceiveBufferSize() != kDefaultBufferSize) SetSocketReceiveBuffer(socket, GetReceiveBufferSize());
}

void TKxVioTcp::Connect() {
  FIsClient = true;
  if (!TryConnect()) {
    if (LastErrorText.empty()) throw SocketException(SUnknownSocketError);
    RaiseLastError();
  }
  if (FProxyOptions.Hostname.empty()) return;
  try {
    switch (FProxyOptions.SocksVersion) {
      case svNoSocks:
        HttpConnectHandshake();
        break;
      case svSocks4:
        Socks4Handshake();
        break;
      case svSocks5:
        Socks5Handshake();
        break;
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TKxVioTcp::Close() {
  StopConnector();
  TKxVio::Close();
}

int32_t TKxVioTcp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  ClearLastError();
  int32_t error = 0;
  const bool waitFirst = FReadWaitsFirst.exchange(false, std::memory_order_relaxed);
  const int32_t n = Transfer(
      use.Handle(), POLLIN, GetReceiveTimeout(), error,
      [&](int flags) { return recv(use.Handle(), buffer + offset, static_cast<size_t>(count), flags); }, OnInterrupt,
      waitFirst);
  if (n < 0 && !TcpFinalizing()) {
    LastErrorCode = error;
    LastErrorText = FormatSocketError(SErrorOnDataReading, error);
  }
  return std::max(n, 0);
}

int32_t TKxVioTcp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  ClearLastError();
  int32_t error = 0;
  const int32_t n = SendOnce(use.Handle(), buffer + offset, count, error, false);
  if (n > 0) FReadWaitsFirst.store(true, std::memory_order_relaxed);
  if (n < 0 && !TcpFinalizing()) {
    LastErrorCode = error;
    LastErrorText = FormatSocketError(SErrorOnDataWriting, error);
  }
  return std::max(n, 0);
}

int32_t TKxVioTcp::WriteAside(const uint8_t* buffer, int32_t offset, int32_t count, int32_t& errorCode) {
  TSocketUse use(*this);
  errorCode = 0;
  if (use.Handle() == kInvalidSocket) return 0;
  return std::max(SendOnce(use.Handle(), buffer + offset, count, errorCode, true), 0);
}

int32_t TKxVioTcp::SendOnce(TSocketHandle handle, const uint8_t* data, int32_t count, int32_t& error, bool aside) {
  // A send cannot send a break in the middle of itself: the owner may only
  // keep the interrupt for later (OnSendInterrupt); a marker sent aside
  // ends at an interrupt.
  static const std::function<bool()> endOnInterrupt;
  return Transfer(
      handle, POLLOUT, GetSendTimeout(), error,
      [&](int flags) { return send(handle, data, static_cast<size_t>(count), flags | MSG_NOSIGNAL); },
      aside ? endOnInterrupt : OnSendInterrupt);
}

template <class Op>
int32_t TKxVioTcp::Transfer(TSocketHandle handle, short events, int32_t timeoutSeconds, int32_t& error, Op&& op,
                            const std::function<bool()>& onInterrupt, bool waitFirst) {
  // The wait, when there is one, is poll's rather than the socket's own
  // time-out, so that the host's lock is let go and an interrupt heard.
  const int32_t timeoutMs = timeoutSeconds <= 0                               ? -1
                            : timeoutSeconds < kLongestConnectTimeoutSeconds ? timeoutSeconds * 1000
                                                                              : INT32_MAX;
  bool wait = waitFirst;
  for (int retry = 0;; ++retry) {
    if (!wait) {
      const ssize_t n = op(MSG_DONTWAIT);
      if (n > 0) KxWaitProgress();
      if (n >= 0) return static_cast<int32_t>(n);
      error = errno;
      if (error == EINTR && retry < kReceiveRetries) {
        std::this_thread::sleep_for(kReceiveRetryPause);
        continue;
      }
      if (error != EAGAIN && error != EWOULDBLOCK) return -1;
    }
    wait = false;
    switch (WaitForSocket(handle, events, timeoutMs, error, &onInterrupt)) {
      case swReady:
        continue;
      case swTimedOut:
        // Reported as the socket's own time-out reports it.
        error = EAGAIN;
        return -1;
      case swFailed:
        return -1;
    }
  }
}

int32_t TKxVioTcp::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (GetSocket() == kInvalidSocket) {
    LastErrorCode = 0;
    LastErrorText = SInvalidDataWriting;
    return 0;
  }
  return TKxVio::Write(buffer, offset, count);
}

void TKxVioTcp::CloseSocket() {
  std::lock_guard<std::recursive_mutex> lock(FSocketLock);
  TKxVioSocket::CloseSocket();
  FLocalAddress.reset();
  FRemoteAddress.reset();
}

const TSocketAddress& TKxVioTcp::GetLocalAddress() {
  if (!FLocalAddress && FRemoteAddress) {
    TSocketUse use(*this);
    TSocketAddress address;
    address.Length = sizeof address.Storage;
    if (getsockname(use.Handle(), address.Address(), &address.Length) != 0) {
      const int32_t error = errno;
      throw SocketException(Format(SSocketErrWithErr, {error, error}), error);
    }
    FLocalAddress = address;
  }
  if (!FLocalAddress) throw SocketException(SSocketNotConnected);
  return *FLocalAddress;
}

const TSocketAddress& TKxVioTcp::GetRemoteAddress() {
  if (!FRemoteAddress) throw SocketException(SSocketNotConnected);
  return *FRemoteAddress;
}

std::string TKxVioTcp::AddressToText(const TSocketAddress& address) {
  if (address.Family() == AF_INET6) {
    TIPv6Bytes bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr, 16);
    return IPv6AddressToText(bytes);
  }
  if (address.Family() == AF_INET) {
    TIPv4Bytes bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr, 4);
    return IPv4AddressToText(bytes);
  }
  throw SocketException(SUnknownSocketError);
}

int32_t TKxVioTcp::AddressPort(const TSocketAddress& address) {
  if (address.Family() != AF_INET && address.Family() != AF_INET6) throw SocketException(SUnknownSocketError);
  return address.Port();
}

int32_t TKxVioTcp::GetSocketOption(int level, int option) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(use.Handle(), level, option, &value, &length) != 0) {
    LastErrorCode = errno;
    LastErrorText = FormatSocketError(SErrorOnRetrievingOptions, LastErrorCode);
    RaiseLastError();
  }
  return value;
}

void TKxVioTcp::SetSocketOption(int level, int option, int32_t value) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  int v = value;
  setsockopt(use.Handle(), level, option, &v, sizeof v);
}

bool TKxVioTcp::Bind() {
  if (GetSocket() != kInvalidSocket) throw SocketException(SSocketError);
  if (GetBindAddress().empty()) SetBindAddress(GetIPVersion() == ivIPv4 ? "0.0.0.0" : "::");
  FIsClient = false;
  bool ok;
  try {
    ok = TryConnect();
  } catch (...) {
    FIsClient = true;
    throw;
  }
  FIsClient = true;
  return ok;
}

void TKxVioTcp::BindOrRaise() {
  if (Bind()) return;
  if (LastErrorText.empty()) throw SocketException(SUnknownSocketError);
  RaiseLastError();
}

void TKxVioTcp::Listen(int32_t backlog) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  linger lingerOption{1, kListenLingerSeconds};
  setsockopt(use.Handle(), SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
  if (listen(use.Handle(), backlog) != 0) {
    LastErrorCode = errno;
    LastErrorText = FormatSocketError(SErrorOnListening, LastErrorCode);
    CloseSocket();
    RaiseLastError();
  }
}

void TKxVioTcp::Accept(TSocketHandle& handle, TSocketAddress& address) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  TSocketAddress accepted;
  int h;
  do {
    accepted.Length = sizeof accepted.Storage;
    h = accept4(use.Handle(), accepted.Address(), &accepted.Length, SOCK_CLOEXEC);
  } while (h < 0 && errno == EINTR);
  if (h < 0) {
    LastErrorCode = errno;
    LastErrorText = FormatSocketError(SErrorOnAccepting, LastErrorCode);
    RaiseLastError();
  }
  handle = h;
  address = accepted;
}

std::unique_ptr<TKxVioTcp> TKxVioTcp::CreateAccepted(TSocketHandle handle, const TSocketAddress& address) {
  std::unique_ptr<TKxVioTcp> accepted;
  try {
    accepted = std::make_unique<TKxVioTcp>();
  } catch (...) {
    CloseSocketHandle(handle);
    throw;
  }
  // The IP version first: it cannot change once the socket is in.
  accepted->SetIPVersion(GetIPVersion());
  accepted->TKxVio::TryConnect();
  accepted->InstallSocket(handle);
  accepted->FRemoteAddress = address;
  SetSocketNoDelay(handle);
  SetSocketKeepAlive(handle, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0);
  return accepted;
}

void TKxVioTcp::ShutdownSocket(int how) {
  TSocketUse use(*this);
  ShutdownSocketHandle(use.Handle(), how);
}

void TKxVioTcp::StopConnector() {
  std::lock_guard<std::recursive_mutex> lock(FSocketLock);
  if (FPendingSocket == kInvalidSocket) return;
  // The open sees the flag when its wait ends; it closes its socket itself.
  SetAborted(true);
  ShutdownSocketHandle(FPendingSocket, SHUT_RDWR);
}

int32_t TKxVioTcp::ConnectSocket(TSocketHandle socket, const TSocketAddress& address, int32_t timeoutMs) {
  SetBlocking(socket, false);
  int32_t error = 0;
  if (connect(socket, address.Address(), address.Length) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      // An interrupt ends the open: there is no call to break yet.
      const std::function<bool()> endOnInterrupt;
      switch (WaitForSocket(socket, POLLOUT, timeoutMs, error, &endOnInterrupt)) {
        case swReady: {
          socklen_t length = sizeof error;
          if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
          break;
        }
        case swTimedOut:
          error = kConnectTimedOut;
          break;
        case swFailed:
          break;
      }
    }
  }
  SetBlocking(socket, true);
  return error;
}

bool TKxVioTcp::OpenSocket(const std::string& host, int32_t port, bool connect, int32_t timeoutMs,
                           TSocketHandle& socket, TSocketAddress& address, std::string& errorText,
                           int32_t& errorCode) {
  const char* failureText = connect ? SCannotConnect : SCannotBind;
  TSocketAddress resolved;
  const int32_t lookup = ResolveHost(host, GetIPVersion(), resolved);
  bool ok = false;
  if (lookup != 0) {
    errorCode = lookup;
    errorText = Format(SUnknownHost, {host, lookup, lookup});
  } else if (GetAborted()) {
    errorText = SSocketAborted;
  } else if (port < 0 || port > 65535) {
    errorCode = EINVAL;
    errorText = FormatSocketError(failureText, host, EINVAL);
  } else {
    if (socket == kInvalidSocket) {
      socket = CreateTcpSocket(resolved.Family(), SOCK_STREAM, IPPROTO_TCP);
      if (socket == kInvalidSocket) {
        errorCode = errno;
        errorText = FormatSocketError(SCannotCreateSocket, errorCode);
        return false;
      }
      SetSocketKeepAlive(socket, true);
    }
    resolved.SetPort(static_cast<uint16_t>(port));
    int32_t error;
    if (connect) {
      bool aborted;
      {
        std::lock_guard<std::recursive_mutex> lock(FSocketLock);
        FPendingSocket = socket;
        aborted = GetAborted();
      }
      error = aborted ? 0 : ConnectSocket(socket, resolved, timeoutMs);
      {
        std::lock_guard<std::recursive_mutex> lock(FSocketLock);
        FPendingSocket = kInvalidSocket;
      }
    } else {
      int reuse = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      error = bind(socket, resolved.Address(), resolved.Length) == 0 ? 0 : errno;
    }
    if (GetAborted()) {
      errorCode = 0;
      errorText = SSocketAborted;
    } else if (error == kConnectTimedOut) {
      // The text names no number, but the layers above classify by it.
      errorCode = ETIMEDOUT;
      errorText = Format(SConnectionTimeout, {host});
    } else if (error != 0) {
      errorCode = error;
      errorText = FormatSocketError(failureText, host, error);
    } else {
      ok = true;
    }
  }
  if (!ok) {
    CloseSocketHandle(socket);
    socket = kInvalidSocket;
    return false;
  }
  address = resolved;
  return true;
}

}  // namespace kx
