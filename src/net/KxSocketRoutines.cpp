#include "net/KxSocketRoutines.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/CoreUtils.h"
#include "core/KxFormat.h"
#include "core/KxWaitHook.h"

namespace kx {

namespace {

void SetIntOption(TSocketHandle handle, int level, int option, int value) {
  setsockopt(handle, level, option, &value, sizeof value);
}

void SetTimeOption(TSocketHandle handle, int option, int32_t seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(handle, SOL_SOCKET, option, &tv, sizeof tv);
}

// strerror_r comes in two forms; each overload takes one.
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string ErrorText(const char* result, const char*) { return result ? result : ""; }

struct TAddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

uint16_t TSocketAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port);
  return 0;
}

void TSocketAddress::SetPort(uint16_t port) {
  if (Family() == AF_INET)
    reinterpret_cast<sockaddr_in*>(&Storage)->sin_port = htons(port);
  else if (Family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port = htons(port);
}

int32_t ResolveHost(std::string_view hostText, TIPVersion ipVersion, TSocketAddress& address) {
  address = TSocketAddress{};
  if (ipVersion == ivIPv4) {
    if (auto bytes = ParseIPv4Address(hostText)) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address.Storage);
      in->sin_family = AF_INET;
      std::memcpy(&in->sin_addr, bytes->data(), 4);
      address.Length = sizeof(sockaddr_in);
      return 0;
    }
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_family = ipVersion == ivIPv4 ? AF_INET : ipVersion == ivIPv6 ? AF_INET6 : AF_UNSPEC;
  const std::string host(hostText);
  addrinfo* list = nullptr;
  int rc;
  int32_t systemError;
  {
    TKxBlockingWait released;
    errno = 0;
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    systemError = errno;
  }
  if (rc != 0) {
    if (rc == EAI_SYSTEM && systemError != 0) return systemError;
    return rc;
  }
  std::unique_ptr<addrinfo, TAddrInfoFree> owner(list);
  const addrinfo* chosen = nullptr;
  for (const addrinfo* a = list; a && !chosen; a = a->ai_next)
    if (a->ai_family == AF_INET6 && ipVersion != ivIPv4) chosen = a;
  for (const addrinfo* a = list; a && !chosen; a = a->ai_next)
    if (a->ai_family == AF_INET && ipVersion != ivIPv6) chosen = a;
  if (!chosen || chosen->ai_addrlen > sizeof address.Storage) return EAI_NONAME;
  std::memcpy(&address.Storage, chosen->ai_addr, chosen->ai_addrlen);
  address.Length = chosen->ai_addrlen;
  address.SetPort(0);
  return 0;
}

std::optional<TIPv4Bytes> ParseIPv4Address(std::string_view text) {
  TIPv4Bytes bytes{};
  for (size_t part = 0; part < 4; ++part) {
    const size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes[part] = static_cast<uint8_t>(value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return bytes;
}

std::string IPv4AddressToText(const TIPv4Bytes& address) {
  std::string text;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i) text += '.';
    char digits[4];
    auto end = std::to_chars(digits, digits + sizeof digits, address[i]).ptr;
    text.append(digits, end);
  }
  return text;
}

std::string IPv6AddressToText(const TIPv6Bytes& address) {
  std::string text;
  for (size_t i = 0; i < address.size(); i += 2) {
    if (i) text += ':';
    char group[4];
    BytesToHexA(&address[i], group, 2);
    text.append(group, sizeof group);
  }
  return text;
}

bool IsIPv6AddressText(std::string_view text) {
  if (text.empty() || text.find(':') == std::string_view::npos) return false;
  for (char c : text) {
    const bool hex = HexDigitValue(static_cast<unsigned char>(c)) >= 0;
    if (!hex && c != '%' && c != '/' && c != ':') return false;
  }
  return true;
}

TSocketHandle CreateTcpSocket(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

void SetSocketSendTimeout(TSocketHandle handle, int32_t seconds) {
  if (handle != kInvalidSocket && seconds > 0) SetTimeOption(handle, SO_SNDTIMEO, seconds);
}

void SetSocketReceiveTimeout(TSocketHandle handle, int32_t seconds) {
  if (handle != kInvalidSocket) SetTimeOption(handle, SO_RCVTIMEO, seconds < 0 ? 0 : seconds);
}

void SetSocketSendBuffer(TSocketHandle handle, int32_t bytes) {
  if (handle != kInvalidSocket && bytes > 0) SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, bytes);
}

void SetSocketReceiveBuffer(TSocketHandle handle, int32_t bytes) {
  if (handle != kInvalidSocket) SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

void SetSocketKeepAlive(TSocketHandle handle, bool on) { SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }

void SetSocketBroadcast(TSocketHandle handle, bool on) { SetIntOption(handle, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

void SetSocketNoDelay(TSocketHandle handle) { SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1); }

void ShutdownSocketHandle(TSocketHandle handle, int how) {
  if (handle != kInvalidSocket) shutdown(handle, how);
}

void CloseSocketHandle(TSocketHandle handle) {
  if (handle != kInvalidSocket) close(handle);
}

int64_t SocketSendQueue(TSocketHandle handle) {
#if defined(__linux__)
  int queued = 0;
  if (handle != kInvalidSocket && ioctl(handle, SIOCOUTQ, &queued) == 0) return queued;
#else
  (void)handle;
#endif
  return -1;
}

void TSendQueueWatch::Check(TSocketHandle handle) {
  if (!KxInterruptKept()) {
    FLast = -1;
    return;
  }
  const int64_t queued = SocketSendQueue(handle);
  if (queued >= 0 && FLast >= 0 && queued < FLast) KxWaitProgress();
  FLast = queued;
}

TSocketWait WaitForSocket(TSocketHandle handle, short events, int32_t timeoutMs, int32_t& errorNumber,
                          const std::function<bool()>* onInterrupt) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const bool sliced = onInterrupt && KxWaitSliced();
  errorNumber = 0;
  TSendQueueWatch sendQueue;
  TKxBlockingWait released;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const bool slice = sliced && (wait < 0 || wait > kWaitSliceMs);
    if (slice) wait = kWaitSliceMs;
    pollfd p{handle, events, 0};
    const int rc = poll(&p, 1, wait);
    if (rc > 0) {
      if (p.revents & POLLNVAL) {
        errorNumber = EBADF;
        return swFailed;
      }
      return swReady;
    }
    if (rc < 0 && errno != EINTR) {
      errorNumber = errno;
      return swFailed;
    }
    if (rc == 0 && !slice) return swTimedOut;
    // Before the host's answer: progress counts from now.
    if (sliced) sendQueue.Check(handle);
    if (sliced && KxWaitInterrupted() && !(*onInterrupt && (*onInterrupt)())) {
      errorNumber = EINTR;
      return swFailed;
    }
  }
}

bool WaitForReadable(TSocketHandle handle, int32_t timeoutMs, int32_t& errorNumber) {
  return WaitForSocket(handle, POLLIN, timeoutMs, errorNumber) == swReady;
}

int32_t GetLastSocketError() { return errno; }

std::string GetLocalHostName() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.nodename;
}

std::string SysErrorMessage(int32_t errorNumber) {
  if (errorNumber < 0) return gai_strerror(errorNumber);
  char buffer[256] = {};
  return ErrorText(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
}

std::string FormatSocketError(std::string_view fmt, int32_t errorNumber) {
  return Format(fmt, {SysErrorMessage(errorNumber), errorNumber, errorNumber});
}

std::string FormatSocketError(std::string_view fmt, std::string_view host, int32_t errorNumber) {
  return Format(fmt, {host, SysErrorMessage(errorNumber), errorNumber, errorNumber});
}

}  // namespace kx
