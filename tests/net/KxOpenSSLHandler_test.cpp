// The TLS handler against a loopback TLS server whose certificates are made
// at test time: a certificate for localhost signed by a test CA, checked
// with the CA file option or against the system's trust store (which does
// not know the test CA), by host name, by IP address and by DN, and the
// option flags that skip checks.  The expected reasons are OpenSSL's own
// verification texts.
#include "net/KxOpenSSLHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "NetTestUtil.h"
#include "TlsTestPeer.h"
#include "core/KxExceptions.h"
#include "core/KxWaitHook.h"
#include "net/KxVio.h"

namespace kx {
namespace {

using tlstest::TTestPki;
using tlstest::TTlsServer;

// "echo" when the bytes came back through TLS, else the exception.
std::string TlsRoundTrip(TKxIOHandler& handler, const std::string& host, int port, const TSSLOptions& options,
                         int32_t timeout = 30) {
  try {
    TKxVioHandler vio(host, port, &handler, nullptr, nullptr, &options, nullptr, ivIPv4);
    vio.SetConnectionTimeout(timeout);
    vio.Connect();
    vio.SetIsSecure(true);
    if (!vio.GetIsSecure()) return "not secure";
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    if (vio.Write(ping, 0, 4) != 4) return "short write";
    uint8_t back[4] = {};
    if (vio.Read(back, 0, 4) != 4) return "short read";
    return std::string(back, back + 4) == "ping" ? "echo" : "wrong bytes";
  } catch (const SocketException& e) {
    return "SocketException " + std::to_string(e.ErrorCode) + ": " + e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

TEST(OpenSSLHandler, VerifiesTheServerCertificateAsTheOptionsSay) {
  TTestPki pki;
  TTlsServer server(pki, tlstest::TlsEcho);
  TKxOpenSSLHandler handler;
  struct Row {
    const char* Name;
    std::string Host;
    std::function<void(TSSLOptions&)> Set;
    std::string Expected;
  };
  const std::string failed = "SocketException 0: TLS handshake with '";
  const Row rows[] = {
      {"CA file, host name", "localhost", [&](TSSLOptions& o) { o.CA = pki.CAFile; }, "echo"},
      {"CA file, IP address the certificate does not name", "127.0.0.1", [&](TSSLOptions& o) { o.CA = pki.CAFile; },
       failed + "127.0.0.1' failed: IP address mismatch"},
      {"CA file, the server host name given", "127.0.0.1",
       [&](TSSLOptions& o) {
         o.CA = pki.CAFile;
         o.ServerHostName = "localhost";
       },
       "echo"},
      {"CA file, a wrong host name", "127.0.0.1",
       [&](TSSLOptions& o) {
         o.CA = pki.CAFile;
         o.ServerHostName = "db.example.com";
       },
       failed + "127.0.0.1' failed: hostname mismatch"},
      {"system trust store: the test CA is unknown", "localhost", [](TSSLOptions&) {},
       failed + "localhost' failed: unable to get local issuer certificate"},
      {"the adapter's handler flag skips nothing", "localhost",
       [](TSSLOptions& o) {
         o.HandlerFlag1 = true;
         o.Enabled = true;
       },
       failed + "localhost' failed: unable to get local issuer certificate"},
      {"trusted without checks", "127.0.0.1", [](TSSLOptions& o) { o.TrustServerCertificate = true; }, "echo"},
      {"name check skipped", "127.0.0.1",
       [&](TSSLOptions& o) {
         o.CA = pki.CAFile;
         o.IgnoreServerCertificateConstraints = true;
       },
       "echo"},
      {"validity dates skipped, chain still checked", "localhost",
       [](TSSLOptions& o) { o.IgnoreServerCertificateValidity = true; },
       failed + "localhost' failed: unable to get local issuer certificate"},
      {"DN in another order and case", "127.0.0.1",
       [&](TSSLOptions& o) {
         o.CA = pki.CAFile;
         o.ServerCertDN = "c=US, o=Kx Test, CN=LOCALHOST";
       },
       "echo"},
      {"DN of another server", "localhost",
       [&](TSSLOptions& o) {
         o.CA = pki.CAFile;
         o.ServerCertDN = "CN=db.example.com,O=Kx Test,C=US";
       },
       failed + "localhost' failed: The server certificate's subject 'CN=localhost,O=Kx Test,C=US' does not match "
                "the expected DN 'CN=db.example.com,O=Kx Test,C=US'"},
      {"missing CA file", "localhost", [&](TSSLOptions& o) { o.CA = pki.Folder + "/none.pem"; },
       "SocketException 0: Cannot load the CA file '" + pki.Folder + "/none.pem': "},
  };
  for (const Row& row : rows) {
    TSSLOptions options;
    row.Set(options);
    const std::string outcome = TlsRoundTrip(handler, row.Host, server.Port(), options);
    if (row.Expected.ends_with(": ") && row.Expected.starts_with("SocketException 0: Cannot load"))
      EXPECT_TRUE(outcome.starts_with(row.Expected)) << row.Name << ": " << outcome;
    else
      EXPECT_EQ(outcome, row.Expected) << row.Name;
  }
}

TEST(OpenSSLHandler, AnExpiredCertificatePassesOnlyWhenValidityIsIgnored) {
  TTestPki pki(true);
  TTlsServer server(pki, tlstest::TlsEcho);
  TKxOpenSSLHandler handler;
  TSSLOptions options;
  options.CA = pki.CAFile;
  EXPECT_EQ(TlsRoundTrip(handler, "localhost", server.Port(), options),
            "SocketException 0: TLS handshake with 'localhost' failed: certificate has expired");
  options.IgnoreServerCertificateValidity = true;
  EXPECT_EQ(TlsRoundTrip(handler, "localhost", server.Port(), options), "echo");
  // The name is still checked.
  EXPECT_EQ(TlsRoundTrip(handler, "127.0.0.1", server.Port(), options),
            "SocketException 0: TLS handshake with '127.0.0.1' failed: IP address mismatch");
}

TEST(OpenSSLHandler, DistinguishedNamesCompareByTheirParts) {
  struct Row {
    const char* Subject;
    const char* Expected;
    bool Same;
  };
  const Row rows[] = {
      {"CN=db,O=Acme\\, Inc.,C=US", "C=US;O=\"Acme, Inc.\";CN=db", true},
      {"CN=db,O=Acme,C=US", "cn = db , o = acme , c = us", true},
      {"CN=db,O=Acme,C=US", "CN=db,O=Acme", false},
      {"CN=db,O=Acme,C=US", "CN=db2,O=Acme,C=US", false},
      {"CN=db,emailAddress=a@b", "E=a@b,CN=db", true},
      {"CN=db+OU=x,C=US", "C=US,OU=x,CN=db", true},
  };
  for (const Row& row : rows) EXPECT_EQ(SameDistinguishedName(row.Subject, row.Expected), row.Same) << row.Expected;
}

TEST(OpenSSLHandler, HandshakeWithASilentServerTimesOut) {
  // Takes the client's hello and never answers.
  test::TLoopbackServer silent([](int fd, int stopFd) {
    char hello[4096];
    while (test::WaitReadable(fd, stopFd, 10000) && recv(fd, hello, sizeof hello, 0) > 0) {
    }
  });
  TKxOpenSSLHandler handler;
  TSSLOptions options;
  options.TrustServerCertificate = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TlsRoundTrip(handler, "127.0.0.1", silent.Port(), options, 1),
            "SocketException 110: TLS handshake with '127.0.0.1' timed out");
  EXPECT_LT(test::SecondsSince(start), 5.0);
}

TEST(OpenSSLHandler, ReadsTimeOutAndEndOfStreamIsZero) {
  TTestPki pki;
  // Answers the first message once, then holds the connection silently.
  TTlsServer server(pki, [](SSL* ssl, int fd, int stopFd) {
    char buffer[16];
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n > 0) SSL_write(ssl, buffer, n);
    test::WaitReadable(fd, stopFd, 10000);
  });
  TKxOpenSSLHandler handler;
  TSSLOptions options;
  options.CA = pki.CAFile;
  TKxVioHandler vio("localhost", server.Port(), &handler, nullptr, nullptr, &options, nullptr, ivIPv4);
  vio.SetConnectionTimeout(5);
  vio.Connect();
  vio.SetIsSecure(true);
  vio.SetReceiveTimeout(1);
  EXPECT_EQ(vio.GetReceiveTimeout(), 1);
  const uint8_t one[] = {1};
  ASSERT_EQ(vio.Write(one, 0, 1), 1);
  uint8_t back[2] = {};
  EXPECT_EQ(vio.Read(back, 0, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    vio.Read(back, 0, 1);
    ADD_FAILURE() << "no time-out";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
  }
  EXPECT_LT(test::SecondsSince(start), 5.0);
  // The secure layer off: a close_notify, and the server ends the session.
  vio.SetIsSecure(false);
  EXPECT_FALSE(vio.GetIsSecure());
  vio.Close();
  EXPECT_EQ(server.Handshakes(), 1);
}

// A host whose user asks to stop every wait while gTlsInterrupt is set; it
// holds no lock of its own.
std::atomic<bool> gTlsInterrupt{false};
const TKxWaitHooks kTlsInterruptingHost{[] { return static_cast<void*>(nullptr); }, [](void*) {},
                                     [] { return gTlsInterrupt.load(); }, nullptr, nullptr};

struct TTlsInterruptingHost {
  TTlsInterruptingHost() {
    gTlsInterrupt = false;
    SetWaitHooks(&kTlsInterruptingHost);
  }
  ~TTlsInterruptingHost() { SetWaitHooks(nullptr); }
};

TEST(OpenSSLHandler, AnInterruptedReadAsksItsTransportWhetherToReadOn) {
  TTestPki pki;
  // Answers "x" to a "b" (the client's break), then waits for the client to
  // go.
  // A request "q" before the break goes unanswered.
  TTlsServer server(pki, [](SSL* ssl, int fd, int stopFd) {
    char b = 0;
    while (SSL_pending(ssl) > 0 || test::WaitReadable(fd, stopFd, 10000)) {
      if (SSL_read(ssl, &b, 1) != 1) return;
      if (b != 'b') continue;
      SSL_write(ssl, "x", 1);
      break;
    }
    test::WaitReadable(fd, stopFd, 10000);
  });
  TTlsInterruptingHost host;
  const struct {
    const char* Name;
    bool Owner;      // whether the transport has an OnInterrupt
    bool SendsBreak;  // what it does: send "b" and read on, or end the read
  } cases[] = {
      {"no owner: the read ends", false, false},
      {"the owner ends the read", true, false},
      {"the owner sends a break between two reads and reads the answer", true, true},
  };
  TKxOpenSSLHandler handler;
  TSSLOptions options;
  options.CA = pki.CAFile;
  // A read right after a send waits for the socket before it receives:
  // the interrupt is heard there alike.
  for (const bool afterSend : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (afterSend ? ", after a send" : ""));
    TKxVioHandler vio("localhost", server.Port(), &handler, nullptr, nullptr, &options, nullptr, ivIPv4);
    vio.SetConnectionTimeout(5);
    vio.Connect();
    vio.SetIsSecure(true);
    vio.SetReceiveTimeout(30);
    const uint8_t request = 'q';
    if (afterSend) {
      ASSERT_EQ(vio.WriteNoWait(&request, 0, 1), 1);
    }
    int asked = 0;
    if (c.Owner)
      vio.OnInterrupt = [&] {
        ++asked;
        gTlsInterrupt = false;
        if (!c.SendsBreak) return false;
        const uint8_t breakByte = 'b';
        return vio.WriteNoWait(&breakByte, 0, 1) == 1;
      };
    gTlsInterrupt = true;
    uint8_t back[4] = {};
    const auto start = std::chrono::steady_clock::now();
    try {
      const int32_t n = vio.ReadNoWait(back, 0, 4);
      EXPECT_TRUE(c.SendsBreak) << "read " << n;
      EXPECT_EQ(n, 1);
      EXPECT_EQ(back[0], 'x');
    } catch (const SocketException& e) {
      EXPECT_FALSE(c.SendsBreak) << e.Message();
      EXPECT_EQ(e.ErrorCode, EINTR);
    }
    EXPECT_LT(test::SecondsSince(start), 5.0);
    EXPECT_EQ(asked, c.Owner ? 1 : 0);
    gTlsInterrupt = false;
    vio.Close();
  }
}

TEST(OpenSSLHandler, AReadAfterASendTakesTheBytesTheTlsLayerHoldsWithoutWaiting) {
  TTestPki pki;
  // Answers the first message with one 100-byte record, then holds the
  // connection silently: what the client reads after its second send is
  // already inside its TLS layer, none of it on the socket.
  TTlsServer server(pki, [](SSL* ssl, int fd, int stopFd) {
    char buffer[16];
    if (SSL_read(ssl, buffer, sizeof buffer) <= 0) return;
    const std::string answer(100, 'a');
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    test::WaitReadable(fd, stopFd, 10000);
  });
  TKxOpenSSLHandler handler;
  TSSLOptions options;
  options.CA = pki.CAFile;
  TKxVioHandler vio("localhost", server.Port(), &handler, nullptr, nullptr, &options, nullptr, ivIPv4);
  vio.SetConnectionTimeout(5);
  vio.Connect();
  vio.SetIsSecure(true);
  vio.SetReceiveTimeout(2);
  const uint8_t request = 'q';
  ASSERT_EQ(vio.WriteNoWait(&request, 0, 1), 1);
  uint8_t back[100] = {};
  ASSERT_EQ(vio.ReadNoWait(back, 0, 10), 10);
  ASSERT_EQ(vio.WriteNoWait(&request, 0, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    EXPECT_EQ(vio.ReadNoWait(back, 10, 90), 90);
    EXPECT_EQ(std::string(back, back + 100), std::string(100, 'a'));
  } catch (const SocketException& e) {
    ADD_FAILURE() << "the held bytes were not read: " << e.Message();
  }
  EXPECT_LT(test::SecondsSince(start), 1.5);
  vio.Close();
}

TEST(OpenSSLHandler, SshIsRefusedClearly) {
  TKxOpenSSLHandler handler;
  TSSHOptions ssh;
  ssh.Username = "opc";
  try {
    handler.Connect("127.0.0.1", 22, nullptr, nullptr, nullptr, &ssh, ivIPv4);
    ADD_FAILURE() << "no refusal";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), SNoSshEngine);
  }
  EXPECT_FALSE(handler.GetDescription().empty());
}

}  // namespace
}  // namespace kx
