// Socket routines of the socket transports: name resolution, socket
// creation, socket options, the readability wait and the error texts.
//
// Plain functions over OS descriptors; they own nothing (a created socket
// belongs to the caller) and may be called from any thread.  Option setters
// ignore the OS result.  Error numbers are the OS's errno values; a failed
// name lookup gives the resolver's code instead (negative), which no errno
// value can be mistaken for.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/KxVio.h"

namespace kx {

using TSocketHandle = int;
inline constexpr TSocketHandle kInvalidSocket = -1;

// A socket address as connect, bind and accept take it: an IPv4 or IPv6
// address with its port.
struct TSocketAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  int Family() const { return Storage.ss_family; }
  sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  // The port in host order; 0 for a family other than IPv4 and IPv6.
  uint16_t Port() const;
  // Stores port (host order) in network order; other families ignore it.
  void SetPort(uint16_t port);
};

// The four bytes of an IPv4 address, first byte first (network order).
using TIPv4Bytes = std::array<uint8_t, 4>;
using TIPv6Bytes = std::array<uint8_t, 16>;

// The first address of hostText for ipVersion (ivIPBoth: an IPv6 address
// when there is one, else IPv4), port 0.  Address literals need no lookup.
// 0 on success; otherwise the failure's number (errno, or the resolver's
// code), never 0.
int32_t ResolveHost(std::string_view hostText, TIPVersion ipVersion, TSocketAddress& address);
// A dotted IPv4 address of exactly four decimal parts 0-255; nothing for any
// other text.
std::optional<TIPv4Bytes> ParseIPv4Address(std::string_view text);
// The four bytes as decimal numbers joined by ".".
std::string IPv4AddressToText(const TIPv4Bytes& address);
// The eight 16-bit groups as four upper-case hexadecimal digits each, joined
// by ":", without zero compression.
std::string IPv6AddressToText(const TIPv6Bytes& address);
// True when text is not empty, holds only hexadecimal digits, "%", "/" and
// ":", and at least one ":".
bool IsIPv6AddressText(std::string_view text);

// A new socket, closed on exec; kInvalidSocket on failure (errno set).
TSocketHandle CreateTcpSocket(int family, int type, int protocol);
// SO_SNDTIMEO, only for a valid handle and seconds > 0.
void SetSocketSendTimeout(TSocketHandle handle, int32_t seconds);
// SO_RCVTIMEO for a valid handle; 0 removes the limit.
void SetSocketReceiveTimeout(TSocketHandle handle, int32_t seconds);
// SO_SNDBUF, only for a valid handle and bytes > 0.
void SetSocketSendBuffer(TSocketHandle handle, int32_t bytes);
// SO_RCVBUF for a valid handle.
void SetSocketReceiveBuffer(TSocketHandle handle, int32_t bytes);
void SetSocketKeepAlive(TSocketHandle handle, bool on);
void SetSocketBroadcast(TSocketHandle handle, bool on);
void SetSocketNoDelay(TSocketHandle handle);
// shutdown for a valid handle.
void ShutdownSocketHandle(TSocketHandle handle, int how);
// close for a valid handle.
void CloseSocketHandle(TSocketHandle handle);
// The bytes a connected socket holds that its peer has not taken yet (sent
// and not acknowledged, or not sent): Linux's SIOCOUTQ.  -1 where the OS
// does not tell.
int64_t SocketSendQueue(TSocketHandle handle);
// Counts a shrinking send queue as progress of a wait for a break's answer:
// the request and the break may still sit in the socket when the last send
// returns, and a slow peer taking them in is a connection still moving.
// Check, between the slices of one wait, tells the host (KxWaitProgress)
// when the queue is smaller than at the last Check; only while the host
// keeps an interrupt (nothing to count otherwise), and nothing where
// SocketSendQueue cannot tell.  A queue that stays as it is is no progress.
class TSendQueueWatch {
 public:
  void Check(TSocketHandle handle);

 private:
  int64_t FLast = -1;
};
enum TSocketWait : uint8_t { swReady, swTimedOut, swFailed };
// Waits with poll (any descriptor number) until handle is ready for events
// (POLLIN or POLLOUT), at end of stream or in error: swReady.  swTimedOut at
// the time limit; swFailed when poll failed (errorNumber its errno, EBADF
// for a descriptor not open).  A negative timeoutMs has no limit, 0 only
// polls; a wait interrupted by a signal goes on for the time left.  The
// host's lock is let go for the wait (core/KxWaitHook.h).  Given
// onInterrupt, the wait runs in slices and asks the host between them; on
// an interrupt onInterrupt decides: true waits on, false (or an empty
// function) ends the wait with swFailed and EINTR.  Between the slices the
// handle's send queue is watched (TSendQueueWatch).
TSocketWait WaitForSocket(TSocketHandle handle, short events, int32_t timeoutMs, int32_t& errorNumber,
                          const std::function<bool()>* onInterrupt = nullptr);
// WaitForSocket for POLLIN, never interrupted: true when ready.  False at
// the time limit (errorNumber 0) or when poll fails (errorNumber its errno).
bool WaitForReadable(TSocketHandle handle, int32_t timeoutMs, int32_t& errorNumber);
// The calling thread's errno.
int32_t GetLastSocketError();
// The machine's node name.
std::string GetLocalHostName();

// The OS's message for an error number (the resolver's text for a lookup
// code).
std::string SysErrorMessage(int32_t errorNumber);
// fmt filled with the OS message, the number in decimal and in hexadecimal:
// the "...:\r\n%s.\r\nSocket Error Code: %d($%X)" texts.
std::string FormatSocketError(std::string_view fmt, int32_t errorNumber);
// The same with a first "%s" for a host or address.
std::string FormatSocketError(std::string_view fmt, std::string_view host, int32_t errorNumber);

}  // namespace kx
