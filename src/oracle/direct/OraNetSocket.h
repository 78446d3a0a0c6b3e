// Transport adapters: which byte transport a TNS connection runs on, with
// which options, and how a failed open is cleaned up.
//
// TNetMarshaller (OraNetMarshal.h) picks an adapter by the protocol of the
// address it connects to (CreateNetAdapter), opens it, and then reads and
// writes through it.  The transports themselves are subsystem 4's: plain TCP
// (directly or through a SOCKS or HTTP CONNECT proxy), the HTTP tunnel, and
// the transport over the host's I/O handler that carries TLS or SSH.  The
// handler is never held: the adapters keep a getter and ask it when they
// open, so the host may hand in its handler after the connection was set up.
//
// An adapter owns its transport (Vio); the option objects are the
// marshaller's, referenced and not owned, except the SSH options, which the
// SSH adapter makes for itself.  Open either leaves a connected transport or
// frees it before the exception leaves.  One thread drives an adapter;
// WriteNoWait may come from another thread while it reads (break markers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/KxObject.h"
#include "net/KxVio.h"

namespace kx {

// Yields the host-supplied TLS/SSH engine; null when the host gave none.
using TKxIOHandlerGetter = std::function<TKxIOHandler*()>;

inline constexpr const char* SNetSSLOptionsNotSpecified = "SSLOptions is not specified";
inline constexpr const char* SNetIOHandlerNotSpecified = "IOHandler is not specified";
inline constexpr const char* SNetHttpOptionsNotSpecified = "HttpOptions is not specified";
inline constexpr const char* SNetNoSuchProtocolAdapter = "ORA-12538: TNS:no such protocol adapter\n";
inline constexpr int32_t kNetNoSuchProtocolAdapter = 12538;
// The user name of an SSH connection whose options name none.
inline constexpr const char* kNetDefaultSshUser = "opc";

class TNetTransportAdapter : public TKxObject {
  KX_DECLARE_CLASS(TNetTransportAdapter, TKxObject)

 public:
  TNetTransportAdapter() = default;
  ~TNetTransportAdapter() override;
  TNetTransportAdapter(const TNetTransportAdapter&) = delete;
  TNetTransportAdapter& operator=(const TNetTransportAdapter&) = delete;

  // Opens the transport to host:port within connectTimeout seconds (0: the
  // OS's limit); bufferSize, when positive, becomes the socket buffer sizes
  // where the transport has sockets.  Raises the transport's exception.
  virtual void Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
                    int32_t bufferSize) = 0;
  // Runs when the listener answers a CONNECT with RESEND; nothing here.
  virtual void Renegotiate() {}
  // Frees the transport.
  virtual void Close();

  bool IsConnected() const { return Vio && Vio->GetConnected(); }
  // The open transport; null when closed.
  TKxVio* GetVio() const { return Vio.get(); }

 protected:
  // Time-outs as the adapters set them, then Connect; a failure runs Close
  // and passes on.
  void ConnectVio(int32_t connectTimeout);

  std::unique_ptr<TKxVio> Vio;
};

class TNetTcpAdapter : public TNetTransportAdapter {
  KX_DECLARE_CLASS(TNetTcpAdapter, TNetTransportAdapter)

 public:
  // proxyOptions (may be null; not owned): the SOCKS or HTTP CONNECT proxy
  // the socket goes through when its Hostname is set.
  explicit TNetTcpAdapter(const TProxyOptions* proxyOptions = nullptr) : FProxyOptions(proxyOptions) {}

  void Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
            int32_t bufferSize) override;

 private:
  const TProxyOptions* FProxyOptions;
};

class TNetSslAdapter : public TNetTcpAdapter {
  KX_DECLARE_CLASS(TNetSslAdapter, TNetTcpAdapter)

 public:
  // sslOptions is the marshaller's (not owned); Open marks it enabled.
  TNetSslAdapter(TKxIOHandlerGetter ioHandler, TSSLOptions* sslOptions)
      : FIOHandler(std::move(ioHandler)), FSSLOptions(sslOptions) {}

  // Connects through the I/O handler and switches its secure layer on.
  // Without SSL options or a handler: Exception SNetSSLOptionsNotSpecified
  // or SNetIOHandlerNotSpecified.
  void Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
            int32_t bufferSize) override;
  // The secure layer off and on again.
  void Renegotiate() override;

 private:
  TKxIOHandlerGetter FIOHandler;
  TSSLOptions* FSSLOptions;
};

class TNetSshAdapter : public TNetTcpAdapter {
  KX_DECLARE_CLASS(TNetSshAdapter, TNetTcpAdapter)

 public:
  // sshOptions is kept but not used: the adapter connects with options of
  // its own whose user name is "opc".
  TNetSshAdapter(TKxIOHandlerGetter ioHandler, const TSSHOptions* sshOptions)
      : FIOHandler(std::move(ioHandler)), FGivenSSHOptions(sshOptions) {}

  // Without a handler: Exception SNetIOHandlerNotSpecified.
  void Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
            int32_t bufferSize) override;
  // Also frees the adapter's SSH options.
  void Close() override;

  // The options of the open connection; null when closed.
  const TSSHOptions* GetSSHOptions() const { return FSSHOptions.get(); }
  const TSSHOptions* GetGivenSSHOptions() const { return FGivenSSHOptions; }

 private:
  TKxIOHandlerGetter FIOHandler;
  std::unique_ptr<TSSHOptions> FSSHOptions;
  const TSSHOptions* FGivenSSHOptions;
};

class TNetHttpAdapter : public TNetTcpAdapter {
  KX_DECLARE_CLASS(TNetHttpAdapter, TNetTcpAdapter)

 public:
  // The option objects are the marshaller's (not owned); Open marks the
  // HTTP options enabled.
  TNetHttpAdapter(TKxIOHandlerGetter ioHandler, THttpOptions* httpOptions, const TProxyOptions* proxyOptions)
      : FIOHandler(std::move(ioHandler)), FHttpOptions(httpOptions), FProxyOptions(proxyOptions) {}

  // The tunnel to host:port through the script of the HTTP options.
  // Without HTTP options: Exception SNetHttpOptionsNotSpecified.
  void Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
            int32_t bufferSize) override;
  // The handler the tunnel's requests use; null: plain sockets.
  virtual TKxIOHandler* GetIOHandler() const;

 protected:
  TKxIOHandlerGetter FIOHandler;

 private:
  THttpOptions* FHttpOptions;
  const TProxyOptions* FProxyOptions;
};

class TNetHttpsAdapter : public TNetHttpAdapter {
  KX_DECLARE_CLASS(TNetHttpsAdapter, TNetHttpAdapter)

 public:
  using TNetHttpAdapter::TNetHttpAdapter;

  // Without a handler: Exception SNetIOHandlerNotSpecified.
  TKxIOHandler* GetIOHandler() const override;
};

// What CreateNetAdapter needs of the connection: the marshaller's options.
struct TNetAdapterOptions {
  TKxIOHandlerGetter IOHandler;
  TSSLOptions* SSLOptions = nullptr;
  const TSSHOptions* SSHOptions = nullptr;
  THttpOptions* HttpOptions = nullptr;
  const TProxyOptions* ProxyOptions = nullptr;
};

// The adapter for protocol (compared ignoring ASCII case): empty or TCP,
// TCPS or SSL, SSH, HTTP, HTTPS.  protocol becomes what the listener is told:
// TCPS for the SSL adapter, TCP for SSH and the tunnels.  A non-empty
// certDN is stored in the SSL options for the SSL adapter.  Any other
// protocol is EDBError 12538.
std::unique_ptr<TNetTransportAdapter> CreateNetAdapter(std::string& protocol, const std::string& certDN,
                                                       const TNetAdapterOptions& options);

}  // namespace kx
