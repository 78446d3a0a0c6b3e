#include "net/KxVioSocket.h"

#include <sys/socket.h>

namespace kx {

TKxVioSocket::TKxVioSocket(std::string host, int32_t port, TIPVersion ipVersion)
    : FHost(std::move(host)), FPort(port), FIPVersion(ipVersion) {}

TKxVioSocket::~TKxVioSocket() {
  CloseQuietly();
  ReleaseAsyncThread();
  // No call can hold the socket any more.
  for (TSocketHandle h : FDeferredClose) CloseSocketHandle(h);
}

void TKxVioSocket::CloseSocket() {
  std::lock_guard<std::recursive_mutex> lock(FSocketLock);
  SetAborted(true);
  const TSocketHandle handle = FSocket.exchange(kInvalidSocket);
  if (handle == kInvalidSocket) return;
  if (FSocketUsers.load() == 0) {
    CloseSocketHandle(handle);
    return;
  }
  // Wakes the calls blocked on it; the last of them closes it.
  ShutdownSocketHandle(handle, SHUT_RDWR);
  FDeferredClose.push_back(handle);
}

TSocketHandle TKxVioSocket::GetSocket() const { return FSocket.load(std::memory_order_acquire); }

void TKxVioSocket::SetSendTimeout(int32_t value) { SetOption(FSendTimeout, value, SetSocketSendTimeout); }

void TKxVioSocket::SetReceiveTimeout(int32_t value) { SetOption(FReceiveTimeout, value, SetSocketReceiveTimeout); }

void TKxVioSocket::Shutdown() {
  TSocketUse use(*this);
  ShutdownSocketHandle(use.Handle(), SHUT_WR);
}

bool TKxVioSocket::WaitForDataInternal(int32_t timeoutMs) {
  TSocketUse use(*this);
  if (use.Handle() == kInvalidSocket) throw SocketException(SSocketNotConnected);
  LastErrorText.clear();
  int32_t errorNumber = 0;
  const bool readable = WaitForReadable(use.Handle(), timeoutMs, errorNumber);
  LastErrorCode = errorNumber;
  // A socket closed during the wait has nothing to read, whatever the wait
  // saw; an error it caused is not reported.
  const bool closed = GetSocket() != use.Handle();
  if (errorNumber != 0 && !closed) {
    LastErrorText = FormatSocketError(SErrorOnDataWaiting, errorNumber);
    RaiseLastError();
  }
  return readable && !closed;
}

void TKxVioSocket::RefuseOnOpenConnection(const char* message) {
  LastErrorCode = 0;
  LastErrorText = message;
  throw SocketException(message);
}

void TKxVioSocket::SetHost(std::string value) {
  if (GetConnected()) RefuseOnOpenConnection(SCannotChangeHost);
  FHost = std::move(value);
}

void TKxVioSocket::SetPort(int32_t value) {
  if (GetConnected()) RefuseOnOpenConnection(SCannotChangePort);
  FPort = value;
}

void TKxVioSocket::SetIPVersion(TIPVersion value) {
  if (GetConnected()) RefuseOnOpenConnection(SCannotChangeTcpVersion);
  FIPVersion = value;
}

void TKxVioSocket::SetBindAddress(std::string value) {
  if (GetConnected()) RefuseOnOpenConnection(SCannotChangeHost);
  FBindAddress = std::move(value);
}

void TKxVioSocket::SetSendBufferSize(int32_t value) { SetOption(FSendBufferSize, value, SetSocketSendBuffer); }

void TKxVioSocket::SetReceiveBufferSize(int32_t value) { SetOption(FReceiveBufferSize, value, SetSocketReceiveBuffer); }

void TKxVioSocket::SetOption(int32_t& field, int32_t value, void (*apply)(TSocketHandle, int32_t)) {
  if (value == field) return;
  field = value;
  TSocketUse use(*this);
  apply(use.Handle(), value);
}

void TKxVioSocket::InstallSocket(TSocketHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(FSocketLock);
  FSocket.store(handle);
}

TKxVioSocket::TSocketUse::TSocketUse(TKxVioSocket& owner) : FOwner(owner) {
  owner.FSocketUsers.fetch_add(1);
  FHandle = owner.FSocket.load();
}

TKxVioSocket::TSocketUse::~TSocketUse() {
  if (FOwner.FSocketUsers.fetch_sub(1) != 1) return;
  // The last user: descriptors released meanwhile are no longer reachable
  // (FSocket was swapped away from them), so they can go now.
  std::lock_guard<std::recursive_mutex> lock(FOwner.FSocketLock);
  for (TSocketHandle h : FOwner.FDeferredClose) CloseSocketHandle(h);
  FOwner.FDeferredClose.clear();
}

}  // namespace kx
