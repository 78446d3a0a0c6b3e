/*
 * Routes host I/O calls to one of two inner handlers and remembers the choice in the returned
 * context. Connecting picks the handler from the options, lets it connect, and wraps the context
 * it made together with a reference to that handler. The later calls take this wrapper back,
 * unwrap it through HostContextOf and forward to the remembered handler with the inner context. A
 * context passed in must therefore come from the connect calls of this class.
 */
#include "net/KxHostIOHandler.h"

#include "core/KxExceptions.h"
#include "net/KxVioSocket.h"

namespace kx {

namespace {

// A context of the inner handler that made it.
class THostIOContext : public TKxObject {
 public:
  THostIOContext(TKxIOHandler& handler, std::unique_ptr<TKxObject> inner)
      : Handler(handler), Inner(std::move(inner)) {}

  // Refers to the FTls or FSsh member of the host handler, so the host handler must outlive the
  // contexts it made.
  TKxIOHandler& Handler;
  std::unique_ptr<TKxObject> Inner;
};

// Turns a caller's context back into the wrapper. A null context is reported as a socket that is
// not connected, with a SocketException; a context of another type, or a wrapper without an inner
// context, is a programming error and goes to AssertionFailure.
THostIOContext& HostContextOf(TKxObject* context) {
  if (!context) throw SocketException(SSocketNotConnected);
  auto* c = dynamic_cast<THostIOContext*>(context);
  if (!c || !c->Inner) AssertionFailure("KxHostIOHandler");
  return *c;
}

}  // namespace

// Enabled SSH wins even when SSL is enabled too. With a user name alone, SSL decides: a user with
// SSL off gives true, the same user with SSL on gives false. Null SSL options count as not
// enabled.
bool TKxHostIOHandler::WantsSsh(const TSSLOptions* sslOptions, const TSSHOptions* sshOptions) {
  if (!sshOptions) return false;
  if (sshOptions->Enabled) return true;
  return !sshOptions->Username.empty() && !(sslOptions && sslOptions->Enabled);
}

std::unique_ptr<TKxObject> TKxHostIOHandler::Connect(const std::string& host, int32_t port,
                                                     const THttpOptions* httpOptions,
                                                     const TProxyOptions* proxyOptions,
                                                     const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                                     TIPVersion ipVersion) {
  return ConnectWithin(0, host, port, httpOptions, proxyOptions, sslOptions, sshOptions, ipVersion);
}

std::unique_ptr<TKxObject> TKxHostIOHandler::ConnectWithin(int32_t timeoutSeconds, const std::string& host,
                                                           int32_t port, const THttpOptions* httpOptions,
                                                           const TProxyOptions* proxyOptions,
                                                           const TSSLOptions* sslOptions,
                                                           const TSSHOptions* sshOptions, TIPVersion ipVersion) {
  // The cast gives both branches the common base type, without which the conditional operator
  // could not combine two different handler classes.
  TKxIOHandler& handler = WantsSsh(sslOptions, sshOptions) ? static_cast<TKxIOHandler&>(FSsh) : FTls;
  std::unique_ptr<TKxObject> inner = handler.ConnectWithin(timeoutSeconds, host, port, httpOptions, proxyOptions,
                                                           sslOptions, sshOptions, ipVersion);
  // If the inner connect raises, this line is not reached: no wrapper is made and the exception
  // passes to the caller unchanged.
  return std::make_unique<THostIOContext>(handler, std::move(inner));
}

void TKxHostIOHandler::SetIsSecure(TKxObject* context, bool value) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.SetIsSecure(c.Inner.get(), value);
}

bool TKxHostIOHandler::GetIsSecure(TKxObject* context) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.GetIsSecure(c.Inner.get());
}

void TKxHostIOHandler::Renegotiate(TKxObject* context) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.Renegotiate(c.Inner.get());
}

std::string TKxHostIOHandler::GetDescription() { return FTls.GetDescription() + ", " + FSsh.GetDescription(); }

void TKxHostIOHandler::Disconnect(TKxObject* context) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.Disconnect(c.Inner.get());
}

int32_t TKxHostIOHandler::Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.Read(c.Inner.get(), buffer, offset, count);
}

int32_t TKxHostIOHandler::GetAvailable(TKxObject* context) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.GetAvailable(c.Inner.get());
}

int32_t TKxHostIOHandler::Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.Write(c.Inner.get(), buffer, offset, count);
}

bool TKxHostIOHandler::WaitForData(TKxObject* context, int32_t timeoutMs) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.WaitForData(c.Inner.get(), timeoutMs);
}

int32_t TKxHostIOHandler::GetTimeout(TKxObject* context) {
  THostIOContext& c = HostContextOf(context);
  return c.Handler.GetTimeout(c.Inner.get());
}

void TKxHostIOHandler::SetTimeout(TKxObject* context, int32_t value) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.SetTimeout(c.Inner.get(), value);
}

void TKxHostIOHandler::SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.SetOnInterrupt(c.Inner.get(), onInterrupt);
}

void TKxHostIOHandler::SetOnSendInterrupt(TKxObject* context, const std::function<bool()>* onSendInterrupt) {
  THostIOContext& c = HostContextOf(context);
  c.Handler.SetOnSendInterrupt(c.Inner.get(), onSendInterrupt);
}

}  // namespace kx
