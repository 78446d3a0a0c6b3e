// The I/O handler a host hands to every transport: TLS and SSH in one.
//
// A transport is given one I/O handler, yet its adapter may want either
// secure layer: TCPS and HTTPS ask for TLS, the SSH adapter for a forwarded
// SSH channel.  TKxHostIOHandler owns one TKxOpenSSLHandler and one
// TKxSSHHandler and passes each Connect to the one the options ask for:
// SSH when the SSH options are enabled or name a user while the SSL options
// are not enabled (the SSH adapter sets only the user), TLS otherwise --
// the rule by which each of the two refuses what belongs to the other.
// Every later operation goes to the handler that made the context.
//
// Ownership and threads: the contexts Connect returns wrap the inner
// handler's context, which they own; the two handlers hold only settings,
// so one host handler serves any number of contexts at once, each with the
// inner handler's own threading rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/KxOpenSSLHandler.h"
#include "net/KxSSHHandler.h"
#include "net/KxVio.h"

namespace kx {

class TKxHostIOHandler : public TKxIOHandler {
  KX_DECLARE_CLASS(TKxHostIOHandler, TKxIOHandler)

 public:
  // Whether a connect with these options belongs to the SSH handler.
  static bool WantsSsh(const TSSLOptions* sslOptions, const TSSHOptions* sshOptions);

  std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port, const THttpOptions* httpOptions,
                                     const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                                     const TSSHOptions* sshOptions, TIPVersion ipVersion) override;
  std::unique_ptr<TKxObject> ConnectWithin(int32_t timeoutSeconds, const std::string& host, int32_t port,
                                           const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                                           const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                           TIPVersion ipVersion) override;
  void SetIsSecure(TKxObject* context, bool value) override;
  bool GetIsSecure(TKxObject* context) override;
  void Renegotiate(TKxObject* context) override;
  // Both engines' descriptions, TLS first.
  std::string GetDescription() override;
  void Disconnect(TKxObject* context) override;
  int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable(TKxObject* context) override;
  int32_t Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(TKxObject* context, int32_t timeoutMs) override;
  int32_t GetTimeout(TKxObject* context) override;
  void SetTimeout(TKxObject* context, int32_t value) override;
  void SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) override;
  void SetOnSendInterrupt(TKxObject* context, const std::function<bool()>* onSendInterrupt) override;

  TKxOpenSSLHandler& Tls() { return FTls; }
  TKxSSHHandler& Ssh() { return FSsh; }

 private:
  TKxOpenSSLHandler FTls;
  TKxSSHHandler FSsh;
};

}  // namespace kx
