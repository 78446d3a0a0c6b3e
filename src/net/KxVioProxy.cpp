// Proxy handshakes of the TCP transport (HTTP CONNECT, SOCKS 4, SOCKS 5 with
// the user name and password method) and the server side of SOCKS.
//
// Every reply and request is read to its expected length, however many TCP
// segments it comes in, and never past it: bytes a peer sends right after
// its reply stay for the application.  The waits of one handshake end at one
// deadline: the connection time-out, else the receive time-out, else none.
// Values that would change a request's meaning on the wire (CR, LF or NUL;
// SOCKS 5 fields over 255 bytes) are refused before anything is sent.
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "core/KxFormat.h"
#include "crypto/KxBase64.h"
#include "net/KxVioTcp.h"

namespace kx {

namespace {

// Refusals of what cannot be put on the wire safely, and the ends of a
// handshake that the texts of the transport do not cover (all raised with
// ErrorCode 0).
constexpr const char* SProxyControlCharacter =
    "The %s for the proxy contains a control character (CR, LF or NUL)";
constexpr const char* SSocksFieldTooLong = "The %s for the Socks proxy is longer than 255 bytes";
constexpr const char* SProxyConnectionClosed = "Connection closed during the proxy handshake";
constexpr const char* SSocksClientTimeout = "Timed out waiting for the Socks client";
constexpr const char* SSocksRequestTooLarge = "Socks request is too large";

// SOCKS constants (RFC 1928, RFC 1929, and the SOCKS 4 protocol).
constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kSocksConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kMethodNoneAcceptable = 255;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;
// One length byte in front of a SOCKS 5 name, user name or password.
constexpr size_t kSocksFieldMax = 255;
// SOCKS 4 reply: version, status, port (2), address (4) = 8 bytes.
constexpr int32_t kSocks4ReplySize = 8;
// SOCKS 5 reply up to the first byte of the bound address: version, reply
// code, reserved, address type, then the first address byte (the name's
// length for type 3) = 5 bytes; the whole reply is 4 + address + 2 (port):
// 10 for IPv4, 7 + name length for a name, 22 for IPv6.
constexpr int32_t kSocks5ReplyHead = 5;
// The proxy's HTTP reply header and a SOCKS server's request are read into
// buffers of this size.
constexpr int32_t kReplyBufferSize = 1024;
// The first read of an HTTP reply: no status line and empty line is shorter
// ("HTTP/1.0 200" + CR LF CR LF), so it cannot take bytes past the header.
constexpr int32_t kHttpFirstRead = 16;

// CR, LF and NUL would end a header line or a SOCKS 4 field early, or cut
// a name where the resolver reads it.
bool HasLineControl(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void RefuseLineControl(std::string_view text, const char* what) {
  if (HasLineControl(text)) throw SocketException(Format(SProxyControlCharacter, {what}), 0);
}

// SOCKS 5 fields behind a one-byte length; a longer value is refused rather
// than cut, which would reach another host or fail the log-in unexplained.
void RefuseSocksField(std::string_view text, const char* what) {
  RefuseLineControl(text, what);
  if (text.size() > kSocksFieldMax) throw SocketException(Format(SSocksFieldTooLong, {what}), 0);
}

// Without blanks and control characters at either end.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

void Append(TBytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The text, a blank and the code in brackets.
std::string WithCode(const char* text, int code) {
  return std::string(text) + " [" + std::to_string(code) + "]";
}

// The handshake's reads and sends over the transport's one-shot calls.
// Replies are read whole, however many TCP segments they come in; every
// wait ends at one deadline for the whole handshake: the connection
// time-out when one is set, else the receive time-out, else none.
class THandshakeIO {
 public:
  THandshakeIO(TKxVioTcp& vio, std::string timeoutText)
      : FVio(vio), FTimeoutText(std::move(timeoutText)) {
    int32_t seconds = vio.GetConnectionTimeout() > 0 ? vio.GetConnectionTimeout()
                                                     : vio.GetReceiveTimeout();
    FLimited = seconds > 0;
    if (FLimited) FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }

  // Sends all of bytes or raises the transport's error.
  void Send(const TBytes& bytes) {
    int32_t sent = 0;
    const int32_t size = static_cast<int32_t>(bytes.size());
    while (sent < size) {
      int32_t n = FVio.WriteNoWait(bytes.data(), sent, size - sent);
      if (n <= 0) RaiseTransportError();
      sent += n;
    }
  }

  // One receive of 1 to count bytes into buffer.
  int32_t ReadSome(uint8_t* buffer, int32_t count) {
    WaitReadable();
    int32_t n = FVio.ReadNoWait(buffer, 0, count);
    if (n <= 0) RaiseTransportError();
    return n;
  }

  // Exactly count bytes into buffer.
  void ReadFull(uint8_t* buffer, int32_t count) {
    for (int32_t got = 0; got < count;) got += ReadSome(buffer + got, count - got);
  }

  uint8_t ReadByte() {
    uint8_t b = 0;
    ReadFull(&b, 1);
    return b;
  }

 private:
  void WaitReadable() {
    int32_t waitMs = -1;
    if (FLimited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          FDeadline - std::chrono::steady_clock::now());
      waitMs = static_cast<int32_t>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    if (!FVio.WaitForDataInternal(waitMs)) throw SocketException(FTimeoutText, ETIMEDOUT);
  }

  // The failed call's error; a peer that closed leaves none, and gets a text.
  [[noreturn]] void RaiseTransportError() {
    if (FVio.LastErrorText.empty()) throw SocketException(SProxyConnectionClosed, 0);
    FVio.RaiseLastError();
  }

  TKxVioTcp& FVio;
  std::string FTimeoutText;
  bool FLimited = false;
  std::chrono::steady_clock::time_point FDeadline;
};

std::string ProxyTimeoutText(TKxVioTcp& vio) {
  return Format(SConnectionTimeout, {vio.GetProxyOptions().Hostname});
}

// The target as TryConnect connects to it: an empty host is the local one.
std::string TargetHost(const TKxVioTcp& vio) {
  return vio.GetHost().empty() ? "localhost" : vio.GetHost();
}

// Header-end matcher: counts the bytes of CR LF CR LF matched so far (0-4).
int NextHeaderEndState(int state, uint8_t b) {
  if (b == '\r') return state == 2 ? 3 : 1;
  if (b == '\n') return state == 1 ? 2 : state == 3 ? 4 : 0;
  return 0;
}

// Fails like an open with the look-up's error number.
[[noreturn]] void RaiseUnknownHost(TKxVioTcp& vio, const std::string& host, int32_t code) {
  vio.LastErrorCode = code;
  vio.LastErrorText = Format(SUnknownHost, {host, code, code});
  vio.RaiseLastError();
}

}  // namespace

void TKxVioTcp::HttpConnectHandshake() {
  const std::string host = TargetHost(*this);
  RefuseLineControl(host, "host name");
  // The user agent goes out trimmed: a line break at its end would end the
  // header early.
  std::string_view agent = TrimControls(FUserAgent);
  RefuseLineControl(agent, "user agent");
  const std::string agentPart = agent.empty() ? "" : "\r\nUser-Agent: " + std::string(agent);
  // An IPv6 literal's colons would run into the port's.
  const bool ipv6Literal = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = ipv6Literal ? "[" + host + "]" : host;
  std::string request;
  if (!FProxyOptions.Username.empty()) {
    TBytes credentials;
    Append(credentials, FProxyOptions.Username + ":" + FProxyOptions.Password);
    TBytes basic = TBase64::Encode(credentials);
    SecureWipe(credentials.data(), credentials.size());
    std::string_view basicText(reinterpret_cast<const char*>(basic.data()), basic.size());
    request = Format("CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n",
                     {authority, GetPort(), agentPart, basicText});
    SecureWipe(basic.data(), basic.size());
  } else {
    request = Format("CONNECT %s:%d HTTP/1.0%s\r\n\r\n", {authority, GetPort(), agentPart});
  }
  TBytes bytes;
  Append(bytes, request);
  SecureWipe(request.data(), request.size());
  THandshakeIO(*this, ProxyTimeoutText(*this)).Send(bytes);
  SecureWipe(bytes.data(), bytes.size());
  std::string reply;
  ReadHttpProxyReply(reply);
  CheckHttpProxyReply(reply);
}

void TKxVioTcp::Socks4Handshake() {
  const std::string host = TargetHost(*this);
  RefuseLineControl(host, "host name");
  RefuseLineControl(FProxyOptions.Username, "user name");
  // SOCKS 4 carries an address only: the name is always resolved here.
  TIPv4Bytes address;
  if (auto parsed = ParseIPv4Address(host)) {
    address = *parsed;
  } else {
    TSocketAddress resolved;
    if (int32_t code = ResolveHost(host, ivIPv4, resolved); code != 0)
      RaiseUnknownHost(*this, host, code);
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(resolved.Address())->sin_addr,
                address.size());
  }
  // Request: version, command, port (2), address (4), user ID, 0 = 9 + n bytes.
  const int32_t port = GetPort();
  TBytes request{kSocks4Version, kSocksConnect, static_cast<uint8_t>(port >> 8),
                 static_cast<uint8_t>(port)};
  request.insert(request.end(), address.begin(), address.end());
  Append(request, FProxyOptions.Username);
  request.push_back(0);

  THandshakeIO io(*this, ProxyTimeoutText(*this));
  io.Send(request);
  uint8_t reply[kSocks4ReplySize];
  io.ReadFull(reply, kSocks4ReplySize);
  if (reply[1] != kSocks4Granted) throw SocketException(SSocksAccessDenided, 0);
}

void TKxVioTcp::Socks5Handshake() {
  const bool withUser = !FProxyOptions.Username.empty();
  if (withUser) {
    RefuseSocksField(FProxyOptions.Username, "user name");
    RefuseSocksField(FProxyOptions.Password, "password");
  }
  // The CONNECT request is built first: a target that cannot be sent fails
  // before anything reaches the proxy.
  TBytes connect{kSocks5Version, kSocksConnect, 0};
  int32_t position = static_cast<int32_t>(connect.size());
  WriteSocksAddress(connect, position, TargetHost(*this), GetPort());
  connect.resize(static_cast<size_t>(position));

  THandshakeIO io(*this, ProxyTimeoutText(*this));
  io.Send(withUser ? TBytes{kSocks5Version, 2, kMethodNone, kMethodUserPassword}
                   : TBytes{kSocks5Version, 1, kMethodNone});
  uint8_t answer[2];
  io.ReadFull(answer, 2);
  if (answer[0] != kSocks5Version || answer[1] == kMethodNoneAcceptable)
    throw SocketException(SSocksAccessDenided, 0);
  if (answer[1] == kMethodUserPassword && withUser) {
    // Request: version 1, user length, user, password length, password.
    TBytes login{kUserPasswordVersion, static_cast<uint8_t>(FProxyOptions.Username.size())};
    Append(login, FProxyOptions.Username);
    login.push_back(static_cast<uint8_t>(FProxyOptions.Password.size()));
    Append(login, FProxyOptions.Password);
    io.Send(login);
    SecureWipe(login.data(), login.size());
    io.ReadFull(answer, 2);
    if (answer[1] != 0) throw SocketException(SSocksAccessDenided, 0);
  } else if (answer[1] != kMethodNone) {
    // A method we did not offer: going on would speak a protocol the proxy
    // does not expect.
    throw SocketException(WithCode(SUnsupportedAuthType, answer[1]), 0);
  }

  io.Send(connect);
  // The reply is read to its exact length, so that bytes the server sends
  // at once stay for the application.
  uint8_t reply[22];
  io.ReadFull(reply, kSocks5ReplyHead);
  if (reply[0] != kSocks5Version) throw SocketException(SUnknownSocksVersion, 0);
  if (reply[1] != 0) throw SocketException(WithCode(SSocksAccessDenided, reply[1]), 0);
  int32_t expected;
  switch (reply[3]) {
    case kAddressIPv4: expected = 10; break;
    case kAddressName: expected = 7 + reply[4]; break;
    case kAddressIPv6: expected = 22; break;
    default: throw SocketException(WithCode(SUnknownSocksAddressType, reply[3]), 0);
  }
  // A name reply is only skipped: its bytes need not be kept.
  uint8_t rest[kReplyBufferSize];
  io.ReadFull(rest, expected - kSocks5ReplyHead);
}

void TKxVioTcp::WriteSocksAddress(TBytes& buffer, int32_t& position, const std::string& host,
                                  int32_t port) {
  RefuseLineControl(host, "host name");
  auto put = [&](uint8_t b) {
    const auto at = static_cast<size_t>(position++);
    if (at >= buffer.size()) buffer.resize(at + 1);
    buffer[at] = b;
  };
  auto putAll = [&](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) put(bytes[i]);
  };
  if (auto parsed = ParseIPv4Address(host)) {
    put(kAddressIPv4);
    putAll(parsed->data(), parsed->size());
  } else if (FProxyOptions.ResolveDNS) {
    TSocketAddress resolved;
    if (int32_t code = ResolveHost(host, GetIPVersion(), resolved); code != 0)
      RaiseUnknownHost(*this, host, code);
    if (resolved.Family() == AF_INET6) {
      put(kAddressIPv6);
      putAll(reinterpret_cast<const sockaddr_in6*>(resolved.Address())->sin6_addr.s6_addr, 16);
    } else {
      put(kAddressIPv4);
      const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(resolved.Address())->sin_addr;
      putAll(reinterpret_cast<const uint8_t*>(&v4), sizeof v4);
    }
  } else {
    RefuseSocksField(host, "host name");
    put(kAddressName);
    put(static_cast<uint8_t>(host.size()));
    putAll(reinterpret_cast<const uint8_t*>(host.data()), host.size());
  }
  put(static_cast<uint8_t>(port >> 8));
  put(static_cast<uint8_t>(port));
}

void TKxVioTcp::ReadHttpProxyReply(std::string& text) {
  THandshakeIO io(*this, ProxyTimeoutText(*this));
  uint8_t buffer[kReplyBufferSize];
  int32_t received = io.ReadSome(buffer, kHttpFirstRead);
  int32_t scanned = 0;
  int state = 0;
  for (;;) {
    while (scanned < received && state != 4) state = NextHeaderEndState(state, buffer[scanned++]);
    if (state == 4) break;
    if (received + 4 >= kReplyBufferSize) throw SocketException(SHttpResponseTooLarge, 0);
    // Never more than the rest of CR LF CR LF: what follows it is the
    // application's.
    received += io.ReadSome(buffer + received, 4 - state);
  }
  text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(scanned - 4));
}

void TKxVioTcp::CheckHttpProxyReply(const std::string& text) {
  const std::string version = text.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ")
    throw SocketException(SUnknownHttpVersion + version, 0);
  if (text.compare(9, 3, "200") != 0) throw SocketException(SHttpError + text.substr(9), 0);
}

void TKxVioTcp::ReadSocksRequest(std::string& host, int32_t& port) {
  THandshakeIO io(*this, SSocksClientTimeout);
  const uint8_t version = io.ReadByte();
  if (version == kSocks4Version) {
    FClientSocksVersion = svSocks4;
    // After the version: command, port (2), address (4), then the user ID up
    // to its zero byte, which is skipped.
    uint8_t head[7];
    io.ReadFull(head, 7);
    for (int32_t size = 8; io.ReadByte() != 0;) {
      if (++size >= kReplyBufferSize) throw SocketException(SSocksRequestTooLarge, 0);
    }
    if (head[0] != kSocksConnect) throw SocketException(SUnsupportedCommandType, 0);
    port = head[1] << 8 | head[2];
    host = IPv4AddressToText({head[3], head[4], head[5], head[6]});
    return;
  }
  if (version != kSocks5Version) throw SocketException(SUnknownSocksVersion, 0);

  FClientSocksVersion = svSocks5;
  uint8_t methods[256];
  const uint8_t methodCount = io.ReadByte();
  io.ReadFull(methods, methodCount);
  // This side checks no credentials, so it answers "no authentication",
  // which RFC 1928 lets it choose only when the client offered it.
  if (std::find(methods, methods + methodCount, kMethodNone) == methods + methodCount) {
    io.Send({kSocks5Version, kMethodNoneAcceptable});
    throw SocketException(SUnsupportedAuthType, 0);
  }
  io.Send({kSocks5Version, kMethodNone});

  // Request: version, command, reserved, address type, address, port (2).
  uint8_t head[4];
  io.ReadFull(head, 4);
  if (head[0] != kSocks5Version) throw SocketException(SUnknownSocksVersion, 0);
  if (head[1] != kSocksConnect) throw SocketException(SUnsupportedCommandType, 0);
  uint8_t address[256];
  switch (head[3]) {
    case kAddressIPv4:
      io.ReadFull(address, 4);
      host = IPv4AddressToText({address[0], address[1], address[2], address[3]});
      break;
    case kAddressName: {
      const uint8_t length = io.ReadByte();
      io.ReadFull(address, length);
      host.assign(reinterpret_cast<const char*>(address), length);
      RefuseLineControl(host, "host name");
      break;
    }
    case kAddressIPv6: {
      TIPv6Bytes bytes;
      io.ReadFull(bytes.data(), 16);
      host = IPv6AddressToText(bytes);
      break;
    }
    default:
      throw SocketException(SUnknownSocksAddressType, 0);
  }
  uint8_t portBytes[2];
  io.ReadFull(portBytes, 2);
  port = portBytes[0] << 8 | portBytes[1];
}

void TKxVioTcp::WriteSocksReply(const std::string& host, int32_t port) {
  TBytes reply;
  if (FClientSocksVersion == svSocks4) {
    reply = {0, kSocks4Granted, 0, 0, 0, 0, 0, 0};
  } else if (FClientSocksVersion == svSocks5) {
    reply = {kSocks5Version, 0, 0};
    int32_t position = static_cast<int32_t>(reply.size());
    WriteSocksAddress(reply, position, host, port);
  } else {
    throw SocketException(SUnknownSocksVersion, 0);
  }
  THandshakeIO(*this, SSocksClientTimeout).Send(reply);
}

}  // namespace kx
