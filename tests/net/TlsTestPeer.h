// Certificates made at test time and a loopback TLS server, for the tests of
// the TLS handler and of the TLS transport adapter.
//
// TTestPki makes, with OpenSSL's own API, a CA (self-signed, CA:TRUE) and a
// server certificate it signs for "localhost" (subject CN=localhost, O=Kx
// Test, C=US; DNS name localhost only, no IP address; current, or expired
// on request), and writes the CA
// certificate to a PEM file in a temporary folder it removes again.
// TTlsServer accepts connections on loopback, runs the TLS handshake with
// the server certificate and then the test's handler over the session, one
// connection after the other.  Header-only; each object serves one test.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "NetTestUtil.h"

namespace kx::tlstest {

struct TKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TCertFree {
  void operator()(X509* p) const { X509_free(p); }
};
struct TCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct TSslSessionFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) {
    ADD_FAILURE() << "extension " << value;
    return;
  }
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key with the subject's C, O and CN, signed by issuerKey
// (issuer null: self-signed), valid from two days ago until a day from now,
// or, expired, until a day ago.
inline TCert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                             long serial, bool expired = false) {
  TCert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2 * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -86400L : 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kx Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

class TTestPki {
 public:
  // expired: the server certificate's validity ended a day ago.
  explicit TTestPki(bool expired = false) {
    CAKey.reset(EVP_EC_gen("P-256"));
    ServerKey.reset(EVP_EC_gen("P-256"));
    CACert = MakeCertificate(CAKey.get(), "Kx Test CA", nullptr, nullptr, true, 1);
    ServerCert = MakeCertificate(ServerKey.get(), "localhost", CACert.get(), CAKey.get(), false, 2, expired);
    char folder[] = "/tmp/kx-tls-XXXXXX";
    if (!mkdtemp(folder)) ADD_FAILURE() << "mkdtemp";
    Folder = folder;
    CAFile = Folder + "/ca.pem";
    if (FILE* f = std::fopen(CAFile.c_str(), "w")) {
      PEM_write_X509(f, CACert.get());
      std::fclose(f);
    }
  }
  ~TTestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TTestPki(const TTestPki&) = delete;
  TTestPki& operator=(const TTestPki&) = delete;

  TKey CAKey;
  TKey ServerKey;
  TCert CACert;
  TCert ServerCert;
  std::string Folder;
  std::string CAFile;
};

// A loopback TLS server presenting the PKI's server certificate; handler
// runs over each session once the handshake is done.  A failed handshake
// (the client refused the certificate) ends that connection.
class TTlsServer {
 public:
  using THandler = std::function<void(SSL* ssl, int fd, int stopFd)>;

  TTlsServer(const TTestPki& pki, THandler handler)
      : FCtx(SSL_CTX_new(TLS_server_method())),
        FServer([this, handler = std::move(handler)](int fd, int stopFd) {
          // OpenSSL writes with write(2): a client that went away must not
          // end the test program.  The signal stays pending in this thread.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          timeval limit{20, 0};  // a loaded machine verifies slowly
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
          std::unique_ptr<SSL, TSslSessionFree> ssl(SSL_new(FCtx.get()));
          SSL_set_fd(ssl.get(), fd);
          if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
          }
          ++FHandshakes;
          handler(ssl.get(), fd, stopFd);
          SSL_shutdown(ssl.get());
          ERR_clear_error();
        }) {
    SSL_CTX_use_certificate(FCtx.get(), pki.ServerCert.get());
    SSL_CTX_use_PrivateKey(FCtx.get(), pki.ServerKey.get());
  }

  int Port() const { return FServer.Port(); }
  int Handshakes() const { return FHandshakes.load(); }

 private:
  std::unique_ptr<SSL_CTX, TCtxFree> FCtx;
  std::atomic<int> FHandshakes{0};
  test::TLoopbackServer FServer;
};

// Handler: echoes what arrives until the client closes.
inline void TlsEcho(SSL* ssl, int, int) {
  char buffer[4096];
  for (;;) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0 || SSL_write(ssl, buffer, n) != n) return;
  }
}

}  // namespace kx::tlstest
