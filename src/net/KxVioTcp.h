// The TCP transport: a client socket opened within a connect time-out,
// directly or through a proxy, plus a small server side (bind, listen,
// accept).
//
// TryConnect resolves the target, connects without blocking and waits for
// the connection with poll, up to ConnectionTimeout seconds (0: the OS's own
// limit); no thread is started, and a time-out or a Close from another
// thread ends the open at once and leaves no socket behind.  With a proxy
// host set, the socket goes to the proxy and Connect then runs the handshake
// its SocksVersion names (HTTP CONNECT, SOCKS 4 or SOCKS 5, in
// KxVioProxy.cpp) to reach Host:Port.  Client sockets have TCP_NODELAY on:
// the protocols above exchange small requests and replies.
//
// ReadNoWait and WriteNoWait never raise for network failures: they return 0
// with the last-error pair set (left alone once the library is shutting
// down).  Sends never raise SIGPIPE.  Error texts end with the OS message and
// "Socket Error Code: " with the errno value in decimal and hexadecimal;
// SocketException carries the number in ErrorCode.  Every wait (the open,
// a receive within the receive time-out, a send within the send time-out)
// is a poll that lets the host's lock go (core/KxWaitHook.h); a receive
// interrupted by the host asks OnInterrupt, a send of the owner's asks
// OnSendInterrupt, and any other interrupted wait fails with EINTR.
//
// Threading as for TKxVioSocket: one owner thread; Close from any thread;
// WriteAside from a second thread beside the owner's reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/KxSocketRoutines.h"
#include "net/KxVio.h"
#include "net/KxVioSocket.h"

namespace kx {

inline constexpr const char* SUnknownSocketError = "Unknown socket error";
inline constexpr const char* SUnknownHost = "Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotCreateSocket =
    "Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SSocketAborted = "Socket was aborted";
inline constexpr const char* SCannotBind = "Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotConnect =
    "Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SConnectionTimeout = "Cannot connect to server on host '%s': Connection timed out";
inline constexpr const char* SErrorOnListening =
    "Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnAccepting =
    "Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnRetrievingOptions =
    "Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnDataReading =
    "Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnDataWriting =
    "Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SInvalidDataWriting = "Error on data writing to the connection: Invalid socket";
inline constexpr const char* SSocketErrWithErr = "Socket error.\r\nSocket Error Code = %d($%X)";
// Proxy texts (raised with ErrorCode 0).
inline constexpr const char* SHttpResponseTooLarge = "HTTP response is too large";
inline constexpr const char* SUnknownHttpVersion = "Unknown HTTP version: ";
inline constexpr const char* SHttpError = "HTTP error: ";
inline constexpr const char* SSocksAccessDenided = "Socks access denided";
inline constexpr const char* SSocksResponseTooLarge = "Socks response is too large";
inline constexpr const char* SUnknownSocksAddressType = "Unknown Socks address type";
inline constexpr const char* SUnsupportedCommandType = "Unsupported Socks command type";
inline constexpr const char* SUnsupportedAuthType = "Unsupported Socks auth type";
inline constexpr const char* SUnknownSocksVersion = "Unknown Socks version";

// Set by the network library's shut-down step: from then on receive and send
// failures leave the last-error pair alone.
bool TcpFinalizing();
// The start-up step clears the flag, the shut-down step sets it.
void TcpFinalizingStartup();
void TcpFinalizingShutdown();

class TKxVioTcp : public TKxVioSocket {
  KX_DECLARE_CLASS(TKxVioTcp, TKxVioSocket)

 public:
  // Longest wait that fits the millisecond count: connection time-outs from
  // this many seconds up wait this long.
  static constexpr int32_t kLongestConnectTimeoutSeconds = 2147484;

  TKxVioTcp() = default;
  // proxyOptions (may be null) is copied.
  TKxVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
            TIPVersion ipVersion);
  ~TKxVioTcp() override;

  // Raises "Socket not connected" without a socket; else a poll for data.
  bool WaitForData() override;
  // Opens: connects to the proxy or to Host:Port (an empty Host is
  // "localhost"), or, on the server side, binds to BindAddress:Port.  False
  // with the last-error pair set on failure, leaving no socket.
  bool TryConnect() override;
  // TryConnect or raise; then the proxy handshake when a proxy is set (a
  // failing handshake closes the socket and raises again).
  void Connect() override;
  // Ends a pending open, then the transport's close.
  void Close() override;
  // Raise "Socket not connected" without a socket.
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteAside(const uint8_t* buffer, int32_t offset, int32_t count, int32_t& errorCode) override;
  // Without a socket: 0 with "Error on data writing to the connection:
  // Invalid socket" in LastErrorText.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // Also forgets the local and remote addresses.
  void CloseSocket() override;

  TProxyOptions& GetProxyOptions() { return FProxyOptions; }
  const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }
  const std::string& GetUserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }
  // Server side: the SOCKS version of the accepted client.
  TKxSocksVersion GetClientSocksVersion() const { return FClientSocksVersion; }

  // The socket's own address (fetched once) and the one it was connected or
  // bound to; both raise "Socket not connected" when there is none.
  const TSocketAddress& GetLocalAddress();
  const TSocketAddress& GetRemoteAddress();
  void SetLocalAddress(std::optional<TSocketAddress> value) { FLocalAddress = std::move(value); }
  void SetRemoteAddress(std::optional<TSocketAddress> value) { FRemoteAddress = std::move(value); }
  std::string GetLocalHost() { return AddressToText(GetLocalAddress()); }
  std::string GetRemoteHost() { return AddressToText(GetRemoteAddress()); }
  int32_t GetLocalPort() { return AddressPort(GetLocalAddress()); }
  int32_t GetRemotePort() { return AddressPort(GetRemoteAddress()); }
  // IPv4 dotted, IPv6 as eight groups of four upper-case hexadecimal digits;
  // other families raise "Unknown socket error".
  static std::string AddressToText(const TSocketAddress& address);
  static int32_t AddressPort(const TSocketAddress& address);

  // 32-bit socket options; both raise "Socket not connected" without a
  // socket.  A failing get raises with the OS error number; a failing set is
  // ignored.
  int32_t GetSocketOption(int level, int option);
  void SetSocketOption(int level, int option, int32_t value);

  // Server side.  Bind raises "Socket error" when there is a socket already;
  // an empty BindAddress is "0.0.0.0" for IPv4 and "::" otherwise.
  bool Bind();
  void BindOrRaise();
  void Listen(int32_t backlog);
  // Waits for a connection; raises on failure.  The caller owns handle.
  void Accept(TSocketHandle& handle, TSocketAddress& address);
  // A transport over an accepted connection; takes handle over.
  std::unique_ptr<TKxVioTcp> CreateAccepted(TSocketHandle handle, const TSocketAddress& address);
  void ShutdownSocket(int how);

  // Proxy handshakes (KxVioProxy.cpp).  Each runs one handshake over the
  // open socket to reach Host:Port, or raises SocketException.
  void HttpConnectHandshake();
  void Socks4Handshake();
  void Socks5Handshake();
  // Writes a SOCKS 5 address block for host and then port (high byte first)
  // into buffer at position, growing buffer when needed, and advances
  // position past them.
  void WriteSocksAddress(TBytes& buffer, int32_t& position, const std::string& host, int32_t port);
  // The proxy's reply header up to its empty line (not included); nothing
  // after it is consumed.
  void ReadHttpProxyReply(std::string& text);
  // Raises unless text is an HTTP/1.0 or 1.1 status line with status 200.
  void CheckHttpProxyReply(const std::string& text);
  // SOCKS server side, on an accepted connection: reads a client's request
  // (setting ClientSocksVersion) and answers it.
  void ReadSocksRequest(std::string& host, int32_t& port);
  void WriteSocksReply(const std::string& host, int32_t port);

 private:
  // Ends an open in progress on another thread: it sees Aborted, its socket
  // is shut down (waking its wait) and it closes that socket itself.
  void StopConnector();
  // Resolves host, makes a socket (unless socket already holds one) and
  // connects within timeoutMs (negative: no limit) or binds.  On failure, or
  // when aborted, the socket is closed and set to kInvalidSocket, errorText
  // and errorCode describe the failure, and false comes back.
  bool OpenSocket(const std::string& host, int32_t port, bool connect, int32_t timeoutMs, TSocketHandle& socket,
                  TSocketAddress& address, std::string& errorText, int32_t& errorCode);
  // Connects a non-blocking socket within timeoutMs: 0, ETIMEDOUT for the
  // time limit, or the error number.
  int32_t ConnectSocket(TSocketHandle socket, const TSocketAddress& address, int32_t timeoutMs);
  void ApplySocketOptions(TSocketHandle socket);
  // One send of count bytes at most: the count, or -1 with error set.
  // `aside`: a send that may come from another thread than the owner's.
  int32_t SendOnce(TSocketHandle handle, const uint8_t* data, int32_t count, int32_t& error, bool aside);
  // Runs op (a recv or send taking its flags) without blocking, waiting for
  // events within timeoutSeconds (0: no limit) while it would block: op's
  // count, or -1 with error set (EAGAIN at the time limit, EINTR when the
  // host interrupted the wait and onInterrupt did not keep it going).
  // waitFirst waits before the first try, as when it would block.
  template <class Op>
  int32_t Transfer(TSocketHandle handle, short events, int32_t timeoutSeconds, int32_t& error, Op&& op,
                   const std::function<bool()>& onInterrupt, bool waitFirst = false);

  std::string FUserAgent;
  TProxyOptions FProxyOptions;
  // The socket an open is connecting, for StopConnector; under SocketLock.
  TSocketHandle FPendingSocket = kInvalidSocket;
  std::optional<TSocketAddress> FLocalAddress;
  std::optional<TSocketAddress> FRemoteAddress;
  bool FIsClient = true;
  TKxSocksVersion FClientSocksVersion = svNoSocks;
  // Set by a send, taken by the next read: the peer's answer to what was
  // just sent is practically never there yet, so that read waits for the
  // socket before it receives (one system call less than a receive that
  // finds nothing).  Atomic: a break may be sent from another thread.
  std::atomic<bool> FReadWaitsFirst{false};
};

}  // namespace kx
