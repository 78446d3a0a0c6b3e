// The TLS engine of the transports: a TKxIOHandler over OpenSSL.
//
// Connect opens plain TCP to host:port (through the SOCKS or HTTP CONNECT
// proxy of the proxy options, as TKxVioTcp does); SetIsSecure(true) runs the
// TLS handshake over it and SetIsSecure(false) ends the TLS session with a
// close_notify, leaving the TCP connection open for plain bytes, so that a
// caller can switch the secure layer on, off and on again (the TCPS adapter
// does so when a listener asks for RESEND).  SSH is not served: a context
// for SSH options raises SNoSshEngine.
//
// Verification follows the SSL options, as clients of TLS servers do:
//   - the chain is verified against the CA file the options name (CA), or
//     else against the system's trust store;
//   - the certificate must name the host: ServerHostName when set (the HTTP
//     client writes the URL's host there), else the host connected to, as a
//     DNS name or an IP address; when ServerCertDN is set, the certificate's
//     subject must be that distinguished name instead (the same attributes
//     and values in any order, names and values compared ignoring ASCII
//     case);
//   - only the options' own flags skip checks: TrustServerCertificate skips
//     chain and name, IgnoreServerCertificateValidity the validity dates,
//     IgnoreServerCertificateConstraints the name or DN match, and
//     IgnoreServerCertificateInsecurity lets weak keys and algorithms pass
//     (OpenSSL security level 0).  HandlerFlag1 and HandlerFlag2 mean
//     nothing here.
// Cert and Key name a client certificate chain and its key (PEM files);
// Cipher, when set, is the OpenSSL cipher list of TLS 1.2 (TLS 1.2 is the
// lowest version spoken).
//
// Failures raise SocketException: with the OS error number for TCP and for
// failed reads and writes (ETIMEDOUT when a time-out ran out), with 0 and a
// text naming the host and OpenSSL's reason for a failed handshake or
// verification.  Reads return 0 only at the end of the stream.
//
// Time-outs: the connect and the handshake are bounded by the time-out given
// to ConnectWithin (kDefaultHandshakeTimeout when 0); reads by the
// context's SetTimeout (0: none).  Every wait of the socket lets the host's
// lock go and, with a host that hears interrupts, runs in slices
// (core/KxWaitHook.h): an interrupted read asks the transport's OnInterrupt
// (SetOnInterrupt) and reads on when it sent a break, on the reading thread
// between two SSL_read calls; an interrupted write asks OnSendInterrupt
// (SetOnSendInterrupt) and writes on when the owner keeps the interrupt;
// any other interrupted wait fails with EINTR.
// The handler holds no state of its own besides its settings: any number
// of contexts may be open, each used by one thread at a time (WaitForData
// may run beside Read and Write).
// Contexts own their TCP transport and TLS session and free both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/KxVio.h"

namespace kx {

inline constexpr const char* SNoSshEngine = "SSH is not supported by the TLS handler";
inline constexpr const char* STlsHandshakeFailed = "TLS handshake with '%s' failed: %s";
inline constexpr const char* STlsHandshakeTimedOut = "TLS handshake with '%s' timed out";
inline constexpr const char* STlsSetupFailed = "TLS setup failed: %s";
inline constexpr const char* STlsCannotLoadCA = "Cannot load the CA file '%s': %s";
inline constexpr const char* STlsCannotLoadCert = "Cannot load the client certificate '%s': %s";
inline constexpr const char* STlsCannotLoadKey = "Cannot load the client key '%s': %s";
inline constexpr const char* STlsDNMismatch =
    "The server certificate's subject '%s' does not match the expected DN '%s'";
inline constexpr const char* STlsReadFailed = "TLS read failed: %s";
inline constexpr const char* STlsWriteFailed = "TLS write failed: %s";
inline constexpr const char* STlsTimedOut = "TLS connection timed out";

class TKxOpenSSLHandler : public TKxIOHandler {
  KX_DECLARE_CLASS(TKxOpenSSLHandler, TKxIOHandler)

 public:
  // Seconds for the connect and the handshake when no time-out is given.
  static constexpr int32_t kDefaultHandshakeTimeout = 60;

  std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port, const THttpOptions* httpOptions,
                                     const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                                     const TSSHOptions* sshOptions, TIPVersion ipVersion) override;
  std::unique_ptr<TKxObject> ConnectWithin(int32_t timeoutSeconds, const std::string& host, int32_t port,
                                           const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                                           const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                           TIPVersion ipVersion) override;
  // On: the handshake and the checks (nothing when already on).  Off:
  // close_notify and back to plain bytes (nothing when off).
  void SetIsSecure(TKxObject* context, bool value) override;
  bool GetIsSecure(TKxObject* context) override;
  // Off and on again: a new TLS session.
  void Renegotiate(TKxObject* context) override;
  std::string GetDescription() override;
  void Disconnect(TKxObject* context) override;
  int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable(TKxObject* context) override;
  int32_t Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(TKxObject* context, int32_t timeoutMs) override;
  // Read time-out of the context, seconds; 0: none.
  int32_t GetTimeout(TKxObject* context) override;
  void SetTimeout(TKxObject* context, int32_t value) override;
  void SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) override;
  // An interrupted write asks it and, when it answers true, writes on.
  void SetOnSendInterrupt(TKxObject* context, const std::function<bool()>* onSendInterrupt) override;
};

// Whether a certificate subject (as OpenSSL's one-line RFC 2253 text of
// attribute=value pairs, or any such text) names the same attributes and
// values as expected: order, blanks around names and values, and ASCII case
// do not count; backslash escapes and double quotes are honoured.
bool SameDistinguishedName(const std::string& subject, const std::string& expected);

}  // namespace kx
