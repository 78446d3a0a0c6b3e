#include "net/KxOpenSSLHandler.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/KxFormat.h"
#include "core/KxWaitHook.h"
#include "net/KxSocketRoutines.h"
#include "net/KxVioTcp.h"

namespace kx {

namespace {

struct TSslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct TSslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct TBioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// One connection: the TCP transport and, while the secure layer is on, the
// What the socket BIO works on: the descriptor, which the BIO never closes,
// and whether its last wait was interrupted by the host (the BIO then
// answered "try again", so that the TLS session stays usable, and the
// caller of SSL_read or SSL_write decides).
struct TBioSocket {
  int Fd = -1;
  bool Interrupted = false;
  // Set by a send, taken by the next receive: the peer's answer is then
  // practically never there yet, so the receive waits for the socket
  // first.  The BIO is asked for bytes only when the TLS layer has none
  // buffered for the read, so the wait never hides bytes it holds.
  bool WaitFirst = false;
};

// TLS session over its socket.
class TOpenSSLContext : public TKxObject {
 public:
  std::unique_ptr<TKxVioTcp> Tcp;
  std::unique_ptr<SSL_CTX, TSslCtxFree> Ctx;
  std::unique_ptr<SSL, TSslFree> Ssl;
  TBioSocket Bio;
  TSSLOptions Options;
  std::string Host;
  int32_t HandshakeTimeout = TKxOpenSSLHandler::kDefaultHandshakeTimeout;
  int32_t ReadTimeout = 0;
  // The transport's, for interrupted reads and writes; not owned.
  const std::function<bool()>* OnInterrupt = nullptr;
  const std::function<bool()>* OnSendInterrupt = nullptr;
};

TOpenSSLContext& ContextOf(TKxObject* context) {
  if (!context) throw SocketException(SSocketNotConnected);
  return *static_cast<TOpenSSLContext*>(context);
}

// The oldest error OpenSSL queued for this thread, as text; the queue is
// emptied.
std::string TakeOpenSSLError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsIPAddressText(const std::string& text) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

char DnUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string DnTrim(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// attribute=value pairs separated by "," ";" or "+", with backslash escapes
// and double-quoted values; attribute names and values upper-cased,
// common aliases of attribute names folded.
std::vector<std::pair<std::string, std::string>> ParseDn(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string name;
  std::string value;
  bool inValue = false;
  bool quoted = false;
  auto finish = [&] {
    std::string key = DnTrim(name);
    std::transform(key.begin(), key.end(), key.begin(), DnUpper);
    if (key == "E" || key == "EMAIL") key = "EMAILADDRESS";
    if (key == "S") key = "ST";
    std::string v = DnTrim(value);
    std::transform(v.begin(), v.end(), v.begin(), DnUpper);
    if (!key.empty() || !v.empty()) pairs.emplace_back(std::move(key), std::move(v));
    name.clear();
    value.clear();
    inValue = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      (inValue ? value : name) += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      (inValue ? value : name) += c;
    } else if (c == '=' && !inValue) {
      inValue = true;
    } else if (c == ',' || c == ';' || c == '+') {
      finish();
    } else {
      (inValue ? value : name) += c;
    }
  }
  finish();
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::string SubjectText(X509* certificate) {
  std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || !certificate) return {};
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The socket's own time-out for a direction (SO_RCVTIMEO for POLLIN,
// SO_SNDTIMEO for POLLOUT) in milliseconds; -1 for none.
int32_t SocketTimeoutMs(int fd, short events) {
  timeval limit{0, 0};
  socklen_t length = sizeof limit;
  if (getsockopt(fd, SOL_SOCKET, events == POLLIN ? SO_RCVTIMEO : SO_SNDTIMEO, &limit, &length) != 0) return -1;
  const int64_t ms = int64_t{limit.tv_sec} * 1000 + limit.tv_usec / 1000;
  return ms <= 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// A socket BIO whose sends never raise SIGPIPE: OpenSSL's own writes with
// write(2), and a peer gone away must be an error, not the end of the
// process.  The BIO data is the context's TBioSocket.
// A send or receive that would block waits for the socket within the
// socket's own time-out for that direction, with the host's lock let go
// and in slices that hear its interrupt: the count, or -1 with errno set
// (EAGAIN at the time limit, EINTR when interrupted, which marks the BIO).
// waitFirst waits before the first try, as when it would block.
template <class Op>
ssize_t TransferLettingGo(TBioSocket& socket, short events, Op&& op, bool waitFirst = false) {
  static const std::function<bool()> endOnInterrupt;
  for (bool wait = waitFirst;; wait = false) {
    if (!wait) {
      const ssize_t n = op(MSG_DONTWAIT);
      if (n > 0) KxWaitProgress();
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    }
    int32_t error = 0;
    switch (WaitForSocket(socket.Fd, events, SocketTimeoutMs(socket.Fd, events), error, &endOnInterrupt)) {
      case swReady:
        continue;
      case swTimedOut:
        errno = EAGAIN;
        return -1;
      case swFailed:
        socket.Interrupted = error == EINTR;
        errno = error;
        return -1;
    }
  }
}

int NoSignalWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  TBioSocket& socket = *static_cast<TBioSocket*>(BIO_get_data(bio));
  const ssize_t n = TransferLettingGo(socket, POLLOUT, [&](int flags) {
    return send(socket.Fd, data, static_cast<size_t>(size), flags | MSG_NOSIGNAL);
  });
  if (n > 0) socket.WaitFirst = true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int NoSignalRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  TBioSocket& socket = *static_cast<TBioSocket*>(BIO_get_data(bio));
  const ssize_t n = TransferLettingGo(
      socket, POLLIN, [&](int flags) { return recv(socket.Fd, data, static_cast<size_t>(size), flags); },
      std::exchange(socket.WaitFirst, false));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// A wait of the BIO was interrupted: taken back for the next one.
bool TakeInterrupt(TOpenSSLContext& c) { return std::exchange(c.Bio.Interrupted, false); }

// The owner's answer to an interrupt (none, or an empty function: false).
bool AskOwner(const std::function<bool()>* owners) { return owners && *owners && (*owners)(); }

long NoSignalControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int NoSignalCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* NoSignalSocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    BIO_meth_set_write(m, NoSignalWrite);
    BIO_meth_set_read(m, NoSignalRead);
    BIO_meth_set_ctrl(m, NoSignalControl);
    BIO_meth_set_create(m, NoSignalCreate);
    return m;
  }();
  return method;
}

[[noreturn]] void RaiseHandshakeFailure(const TOpenSSLContext& c, const std::string& reason) {
  throw SocketException(Format(STlsHandshakeFailed, {c.Host, reason}), 0);
}

// The client context for the options: versions, ciphers, security level,
// trust anchors, client certificate.
std::unique_ptr<SSL_CTX, TSslCtxFree> MakeClientContext(const TSSLOptions& o) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, TSslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw SocketException(Format(STlsSetupFailed, {TakeOpenSSLError()}), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (!o.Cipher.empty() && SSL_CTX_set_cipher_list(ctx.get(), o.Cipher.c_str()) != 1)
    throw SocketException(Format(STlsSetupFailed, {TakeOpenSSLError()}), 0);
  if (o.IgnoreServerCertificateInsecurity) SSL_CTX_set_security_level(ctx.get(), 0);
  if (!o.TrustServerCertificate) {
    if (!o.CA.empty()) {
      if (SSL_CTX_load_verify_locations(ctx.get(), o.CA.c_str(), nullptr) != 1)
        throw SocketException(Format(STlsCannotLoadCA, {o.CA, TakeOpenSSLError()}), 0);
    } else {
      SSL_CTX_set_default_verify_paths(ctx.get());
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (o.IgnoreServerCertificateValidity)
      X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
  }
  if (!o.Cert.empty() && SSL_CTX_use_certificate_chain_file(ctx.get(), o.Cert.c_str()) != 1)
    throw SocketException(Format(STlsCannotLoadCert, {o.Cert, TakeOpenSSLError()}), 0);
  if (!o.Key.empty() && SSL_CTX_use_PrivateKey_file(ctx.get(), o.Key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw SocketException(Format(STlsCannotLoadKey, {o.Key, TakeOpenSSLError()}), 0);
  return ctx;
}

void StartSession(TOpenSSLContext& c) {
  const TSSLOptions& o = c.Options;
  if (!c.Ctx) c.Ctx = MakeClientContext(o);
  ERR_clear_error();
  std::unique_ptr<SSL, TSslFree> ssl(SSL_new(c.Ctx.get()));
  if (!ssl) throw SocketException(Format(STlsSetupFailed, {TakeOpenSSLError()}), 0);
  const std::string name = o.ServerHostName.empty() ? c.Host : o.ServerHostName;
  const bool ipName = IsIPAddressText(name);
  if (!ipName && !name.empty()) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  const bool checkName = !o.TrustServerCertificate && !o.IgnoreServerCertificateConstraints;
  if (checkName && o.ServerCertDN.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    const int set = ipName ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) throw SocketException(Format(STlsSetupFailed, {TakeOpenSSLError()}), 0);
  }
  const TSocketHandle socket = c.Tcp->GetSocket();
  if (socket == kInvalidSocket) throw SocketException(SSocketNotConnected);
  BIO* bio = BIO_new(NoSignalSocketMethod());
  if (!bio) throw SocketException(Format(STlsSetupFailed, {TakeOpenSSLError()}), 0);
  c.Bio = TBioSocket{socket, false, false};
  BIO_set_data(bio, &c.Bio);
  SSL_set_bio(ssl.get(), bio, bio);
  // The handshake waits at most the handshake time-out for each step.
  SetSocketReceiveTimeout(socket, c.HandshakeTimeout);
  SetSocketSendTimeout(socket, c.HandshakeTimeout);
  errno = 0;
  const int rc = SSL_connect(ssl.get());
  const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), rc);
  const int osError = errno;
  SetSocketReceiveTimeout(socket, c.ReadTimeout);
  // Sends wait as long as the peer takes to read, as on the plain socket.
  const timeval noLimit{0, 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &noLimit, sizeof noLimit);
  if (rc != 1) {
    if (TakeInterrupt(c))
      throw SocketException(Format(STlsHandshakeFailed, {c.Host, SysErrorMessage(EINTR)}), EINTR);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
        (error == SSL_ERROR_SYSCALL && (osError == EAGAIN || osError == EWOULDBLOCK)))
      throw SocketException(Format(STlsHandshakeTimedOut, {c.Host}), ETIMEDOUT);
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) RaiseHandshakeFailure(c, X509_verify_cert_error_string(verify));
    if (error == SSL_ERROR_SYSCALL && osError != 0)
      throw SocketException(Format(STlsHandshakeFailed, {c.Host, SysErrorMessage(osError)}), osError);
    RaiseHandshakeFailure(c, error == SSL_ERROR_SYSCALL ? "connection closed by the server" : TakeOpenSSLError());
  }
  if (checkName && !o.ServerCertDN.empty()) {
    X509* peer = SSL_get1_peer_certificate(ssl.get());
    const std::string subject = SubjectText(peer);
    X509_free(peer);
    if (!SameDistinguishedName(subject, o.ServerCertDN)) {
      SSL_shutdown(ssl.get());
      RaiseHandshakeFailure(c, Format(STlsDNMismatch, {subject, o.ServerCertDN}));
    }
  }
  c.Ssl = std::move(ssl);
}

void EndSession(TOpenSSLContext& c) {
  if (!c.Ssl) return;
  // One close_notify; the peer's answer is not awaited.
  SSL_shutdown(c.Ssl.get());
  c.Ssl.reset();
}

// SocketException for a failed SSL_read or SSL_write.
[[noreturn]] void RaiseIoFailure(const char* format, int error, int osError) {
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || osError == EAGAIN ||
      osError == EWOULDBLOCK)
    throw SocketException(STlsTimedOut, ETIMEDOUT);
  if (error == SSL_ERROR_SYSCALL && osError != 0) throw SocketException(Format(format, {SysErrorMessage(osError)}), osError);
  throw SocketException(Format(format, {TakeOpenSSLError()}), 0);
}

}  // namespace

bool SameDistinguishedName(const std::string& subject, const std::string& expected) {
  return ParseDn(subject) == ParseDn(expected);
}

std::unique_ptr<TKxObject> TKxOpenSSLHandler::Connect(const std::string& host, int32_t port,
                                                      const THttpOptions* httpOptions,
                                                      const TProxyOptions* proxyOptions,
                                                      const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                                      TIPVersion ipVersion) {
  return ConnectWithin(0, host, port, httpOptions, proxyOptions, sslOptions, sshOptions, ipVersion);
}

std::unique_ptr<TKxObject> TKxOpenSSLHandler::ConnectWithin(int32_t timeoutSeconds, const std::string& host,
                                                            int32_t port, const THttpOptions*,
                                                            const TProxyOptions* proxyOptions,
                                                            const TSSLOptions* sslOptions,
                                                            const TSSHOptions* sshOptions, TIPVersion ipVersion) {
  if (sshOptions && sshOptions->Enabled) throw SocketException(SNoSshEngine);
  if (sshOptions && !sshOptions->Username.empty() && !(sslOptions && sslOptions->Enabled))
    throw SocketException(SNoSshEngine);
  auto context = std::make_unique<TOpenSSLContext>();
  if (sslOptions) context->Options.Assign(sslOptions);
  context->Host = host;
  context->HandshakeTimeout = timeoutSeconds > 0 ? timeoutSeconds : kDefaultHandshakeTimeout;
  context->Tcp = std::make_unique<TKxVioTcp>(proxyOptions, "", host, port, ipVersion);
  context->Tcp->SetConnectionTimeout(context->HandshakeTimeout);
  context->Tcp->SetReceiveTimeout(0);
  context->Tcp->Connect();
  return context;
}

void TKxOpenSSLHandler::SetIsSecure(TKxObject* context, bool value) {
  TOpenSSLContext& c = ContextOf(context);
  if (value == static_cast<bool>(c.Ssl)) return;
  if (value)
    StartSession(c);
  else
    EndSession(c);
}

bool TKxOpenSSLHandler::GetIsSecure(TKxObject* context) { return context && ContextOf(context).Ssl != nullptr; }

void TKxOpenSSLHandler::Renegotiate(TKxObject* context) {
  SetIsSecure(context, false);
  SetIsSecure(context, true);
}

std::string TKxOpenSSLHandler::GetDescription() { return OpenSSL_version(OPENSSL_VERSION); }

void TKxOpenSSLHandler::Disconnect(TKxObject* context) {
  TOpenSSLContext& c = ContextOf(context);
  EndSession(c);
  if (c.Tcp) c.Tcp->Close();
}

int32_t TKxOpenSSLHandler::Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) {
  TOpenSSLContext& c = ContextOf(context);
  if (count <= 0) return 0;
  if (!c.Ssl) {
    if (!c.Tcp->GetConnected()) return 0;
    const int32_t n = c.Tcp->ReadNoWait(buffer, offset, count);
    if (n == 0 && c.Tcp->LastErrorCode != 0) {
      const int32_t code = c.Tcp->LastErrorCode;
      throw SocketException(code == EAGAIN || code == EWOULDBLOCK ? STlsTimedOut : c.Tcp->LastErrorText,
                            code == EAGAIN || code == EWOULDBLOCK ? ETIMEDOUT : code);
    }
    return n;
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(c.Ssl.get(), buffer + offset, count);
    if (n > 0) return n;
    const int error = SSL_get_error(c.Ssl.get(), n);
    const int osError = errno;
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // The peer closed without close_notify: the end of the stream all the
    // same.
    if (error == SSL_ERROR_SYSCALL && osError == 0) return 0;
    if (TakeInterrupt(c)) {
      // SSL_read has returned, so the owner may send (a break) before the
      // read goes on.
      if (AskOwner(c.OnInterrupt)) continue;
      throw SocketException(Format(STlsReadFailed, {SysErrorMessage(EINTR)}), EINTR);
    }
    RaiseIoFailure(STlsReadFailed, error, osError);
  }
}

int32_t TKxOpenSSLHandler::GetAvailable(TKxObject* context) {
  TOpenSSLContext& c = ContextOf(context);
  return c.Ssl ? SSL_pending(c.Ssl.get()) : 0;
}

int32_t TKxOpenSSLHandler::Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) {
  TOpenSSLContext& c = ContextOf(context);
  if (count <= 0) return 0;
  if (!c.Ssl) return c.Tcp->Write(buffer, offset, count);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(c.Ssl.get(), buffer + offset, count);
    if (n > 0) return n;
    const int error = SSL_get_error(c.Ssl.get(), n);
    const int osError = errno;
    if (TakeInterrupt(c)) {
      // The write is retried with the same bytes, as TLS asks of a write
      // that would block.
      if (AskOwner(c.OnSendInterrupt)) continue;
      throw SocketException(Format(STlsWriteFailed, {SysErrorMessage(EINTR)}), EINTR);
    }
    RaiseIoFailure(STlsWriteFailed, error, osError);
  }
}

bool TKxOpenSSLHandler::WaitForData(TKxObject* context, int32_t timeoutMs) {
  TOpenSSLContext& c = ContextOf(context);
  if (c.Ssl && SSL_pending(c.Ssl.get()) > 0) return true;
  if (!c.Tcp->GetConnected()) return false;
  int32_t error = 0;
  return WaitForReadable(c.Tcp->GetSocket(), timeoutMs, error);
}

int32_t TKxOpenSSLHandler::GetTimeout(TKxObject* context) { return ContextOf(context).ReadTimeout; }

void TKxOpenSSLHandler::SetTimeout(TKxObject* context, int32_t value) {
  TOpenSSLContext& c = ContextOf(context);
  c.ReadTimeout = value > 0 ? value : 0;
  c.Tcp->SetReceiveTimeout(c.ReadTimeout);
}

void TKxOpenSSLHandler::SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) {
  TOpenSSLContext& c = ContextOf(context);
  c.OnInterrupt = onInterrupt;
  // Reads and writes before the session is secure go through the TCP
  // transport.
  c.Tcp->OnInterrupt = [onInterrupt] { return AskOwner(onInterrupt); };
}

void TKxOpenSSLHandler::SetOnSendInterrupt(TKxObject* context, const std::function<bool()>* onSendInterrupt) {
  TOpenSSLContext& c = ContextOf(context);
  c.OnSendInterrupt = onSendInterrupt;
  c.Tcp->OnSendInterrupt = [onSendInterrupt] { return AskOwner(onSendInterrupt); };
}

}  // namespace kx
