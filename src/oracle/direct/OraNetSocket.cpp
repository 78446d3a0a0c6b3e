/*
 * Maps an address protocol to a transport adapter and opens, secures and closes the byte transport
 * behind it. CreateNetAdapter only constructs the adapter; option and handler checks wait until
 * Open. Each Open builds its own kind of transport, stores it in Vio and passes through
 * ConnectVio, whose failure path calls the virtual Close. The TLS adapter then adds a second step
 * that turns the secure layer on.
 */
#include "oracle/direct/OraNetSocket.h"

#include <algorithm>

#include "net/KxVioHttp.h"
#include "net/KxVioTcp.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

std::string AdapterProtocolKey(std::string_view protocol) {
  std::string key(protocol);
  // Maps ASCII letters only, independent of the locale: 'c' (99) becomes 99 - 97 + 65 = 67, 'C'.
  // Other bytes pass unchanged.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return key;
}

TKxIOHandler* RequireIOHandler(const TKxIOHandlerGetter& getter) {
  TKxIOHandler* handler = getter ? getter() : nullptr;
  if (!handler) RaiseNetErrorText(SNetIOHandlerNotSpecified);
  return handler;
}

}  // namespace

// ---- TNetTransportAdapter

TNetTransportAdapter::~TNetTransportAdapter() { Vio.reset(); }

void TNetTransportAdapter::Close() { Vio.reset(); }

void TNetTransportAdapter::ConnectVio(int32_t connectTimeout) {
  try {
    Vio->SetConnectionTimeout(connectTimeout);
    Vio->SetSendTimeout(0);
    Vio->SetReceiveTimeout(0);
    Vio->Connect();
  } catch (...) {
    // Virtual call: for the SSH adapter it also frees the options made in Open.
    Close();
    throw;
  }
}

// ---- TNetTcpAdapter

void TNetTcpAdapter::Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
                          int32_t bufferSize) {
  auto tcp = std::make_unique<TKxVioTcp>(FProxyOptions, "", host, port, ipVersion);
  // Sizes are set before the connect and while the pointer still has its concrete type; zero or
  // less leaves the transport's own sizes.
  if (bufferSize > 0) {
    tcp->SetSendBufferSize(bufferSize);
    tcp->SetReceiveBufferSize(bufferSize);
  }
  Vio = std::move(tcp);
  ConnectVio(connectTimeout);
}

// ---- TNetSslAdapter

void TNetSslAdapter::Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
                          int32_t) {
  if (!FSSLOptions) RaiseNetErrorText(SNetSSLOptionsNotSpecified);
  FSSLOptions->Enabled = true;
  TKxIOHandler* handler = RequireIOHandler(FIOHandler);
  FSSLOptions->HandlerFlag1 = true;
  auto vio = std::make_unique<TKxVioHandler>(host, port, handler, nullptr, nullptr, FSSLOptions, nullptr, ipVersion);
  // Non-owning pointer for the secure switch below; Vio owns the object from the next line on.
  TKxVioHandler* secure = vio.get();
  Vio = std::move(vio);
  ConnectVio(connectTimeout);
  // ConnectVio cleans up only after its own failures, so a failed switch to secure must close the
  // connected transport here.
  try {
    secure->SetIsSecure(true);
  } catch (...) {
    Close();
    throw;
  }
}

void TNetSslAdapter::Renegotiate() {
  auto* secure = dynamic_cast<TKxVioHandler*>(Vio.get());
  // Also taken when the adapter is closed, since the cast of a null Vio gives null.
  if (!secure) return;
  secure->SetIsSecure(false);
  secure->SetIsSecure(true);
}

// ---- TNetSshAdapter

void TNetSshAdapter::Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
                          int32_t) {
  FSSHOptions = std::make_unique<TSSHOptions>();
  TKxIOHandler* handler;
  // The SSH options already exist at this point, so a missing handler must go through Close to
  // free them.
  try {
    handler = RequireIOHandler(FIOHandler);
  } catch (...) {
    Close();
    throw;
  }
  if (FSSHOptions->Username.empty()) FSSHOptions->Username = kNetDefaultSshUser;
  Vio = std::make_unique<TKxVioHandler>(host, port, handler, nullptr, nullptr, nullptr, FSSHOptions.get(),
                                        ipVersion);
  ConnectVio(connectTimeout);
}

void TNetSshAdapter::Close() {
  // The transport goes first because it was given a raw pointer to the options.
  TNetTcpAdapter::Close();
  FSSHOptions.reset();
}

// ---- TNetHttpAdapter

void TNetHttpAdapter::Open(TIPVersion ipVersion, const std::string& host, int32_t port, int32_t connectTimeout,
                           int32_t) {
  if (!FHttpOptions) RaiseNetErrorText(SNetHttpOptionsNotSpecified);
  FHttpOptions->Enabled = true;
  // Virtual: the HTTPS adapter raises here without a handler, while plain HTTP goes on with null.
  TKxIOHandler* handler = GetIOHandler();
  Vio = std::make_unique<TKxVioHttp>(handler, FHttpOptions, FProxyOptions, host, port, ipVersion);
  ConnectVio(connectTimeout);
}

TKxIOHandler* TNetHttpAdapter::GetIOHandler() const { return FIOHandler ? FIOHandler() : nullptr; }

TKxIOHandler* TNetHttpsAdapter::GetIOHandler() const { return RequireIOHandler(FIOHandler); }

// ---- Choice

std::unique_ptr<TNetTransportAdapter> CreateNetAdapter(std::string& protocol, const std::string& certDN,
                                                       const TNetAdapterOptions& options) {
  // Matching uses a copy, so the TCP branch leaves the caller's text as it was: "tcp" stays "tcp"
  // and empty stays empty.
  const std::string key = AdapterProtocolKey(protocol);
  if (key.empty() || key == "TCP") return std::make_unique<TNetTcpAdapter>(options.ProxyOptions);
  if (key == "TCPS" || key == "SSL") {
    protocol = "TCPS";
    // Writes into the caller's option object; an empty certDN keeps the name already there.
    if (!certDN.empty() && options.SSLOptions) options.SSLOptions->ServerCertDN = certDN;
    return std::make_unique<TNetSslAdapter>(options.IOHandler, options.SSLOptions);
  }
  if (key == "SSH") {
    protocol = "TCP";
    return std::make_unique<TNetSshAdapter>(options.IOHandler, options.SSHOptions);
  }
  if (key == "HTTP") {
    protocol = "TCP";
    return std::make_unique<TNetHttpAdapter>(options.IOHandler, options.HttpOptions, options.ProxyOptions);
  }
  if (key == "HTTPS") {
    protocol = "TCP";
    return std::make_unique<TNetHttpsAdapter>(options.IOHandler, options.HttpOptions, options.ProxyOptions);
  }
  RaiseDBError(kNetNoSuchProtocolAdapter, SNetNoSuchProtocolAdapter);
}

}  // namespace kx
