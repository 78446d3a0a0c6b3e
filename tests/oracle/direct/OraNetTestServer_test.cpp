// Direct mode against the TNS test server of tests/server/: a service
// context connects over a server text, negotiates, runs a call the server
// answers with its error block, breaks a call the server holds, and
// disconnects; refusals, REDIRECT and RESEND, address lists, proxies, the
// HTTP tunnel and TCPS with certificates made at test time.  One server
// process serves each suite.
//
// Expected values come from outside the client: the listener texts and the
// version table as the protocol documents them, the server's own texts and
// its event log (what it read on the wire), and the test certificates'
// manifest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../net/HttpTestServer.h"
#include "../../net/NetTestUtil.h"
#include "../../net/ProxyFixture.h"
#include "TnsTestServer.h"
#include "core/KxWaitHook.h"
#include "net/KxOpenSSLHandler.h"
#include "net/KxSecureConnection.h"
#include "net/KxVio.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx {
namespace {

using tnsserver::CountEvents;
using tnsserver::LastEventField;
using tnsserver::TTnsServerProcess;

// A function the test server does not serve (rawtns.UNSERVED_CALL of the
// server's own tests), and its answer to such a call (tests/server/README.md).
// Commit and rollback are served, and before a logon they only say
// ORA-01012; only calls the server does not serve are held by hold-N.
constexpr uint8_t kUnservedFunction = 127;
constexpr uint8_t kOtherUnservedFunction = 126;
std::string Unserved(int function) {
  return "-1 3001 ORA-03001: unimplemented feature: TTC function " + std::to_string(function) +
         " is not served by the test server\n";
}
const std::string kCancelled = "-1 1013 ORA-01013: user requested cancel of current operation\n";

// A service context with its environment, server handle and error handle.
struct TDirectSession {
  explicit TDirectSession(std::string serverText)
      : Environment(0), ServerHandle(&Environment), Context(&Environment), Errors(&Environment) {
    ServerHandle.ServerText = std::move(serverText);
    Context.Server = &ServerHandle;
    Context.ConnectTimeout = 30;  // the whole opening, on a loaded machine too
  }
  ~TDirectSession() {
    try {
      Context.Disconnect();
    } catch (...) {
    }
  }

  TNetMarshaller& M() { return Context.GetMarshaller(); }

  // What action returned, or the status, code and text the status mapping
  // makes of what it raised.
  std::string Outcome(const std::function<std::string()>& action) {
    try {
      return action();
    } catch (...) {
      const int32_t status = Context.MapException(std::current_exception(), &Errors, nullptr);
      return std::to_string(status) + " " + std::to_string(Errors.Code) + " " + Errors.Message;
    }
  }
  std::string Connect() {
    return Outcome([&] {
      Context.Connect(false);
      return std::string("connected");
    });
  }
  // A call with an empty body: its status, code and text.
  std::string Call(uint8_t function) {
    return Outcome([&] {
      Context.SendFunction(function);
      const int32_t status = Context.ReadCallEnd(&Errors);
      return std::to_string(status) + " " + std::to_string(Errors.Code) + " " + Errors.Message;
    });
  }
  std::string Disconnect() {
    return Outcome([&] {
      Context.Disconnect();
      return std::string(M().IsConnected() ? "still connected" : "disconnected");
    });
  }

  TNetEnvironmentHandle Environment;
  TNetServerHandle ServerHandle;
  TNetServiceContext Context;
  TNetErrorHandle Errors;
};

std::string Address(const char* protocol, const std::string& host, int port) {
  return "(ADDRESS=(PROTOCOL=" + std::string(protocol) + ")(HOST=" + host + ")(PORT=" + std::to_string(port) + "))";
}

// ---- Plain TCP: one server for the suite

class TnsServerTest : public tnsserver::TTnsServerTestBase {
 protected:
  static void SetUpTestSuite() { Server = std::make_unique<TTnsServerProcess>(); }
  static void TearDownTestSuite() { Server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  static std::string Text(const std::string& service) {
    return "127.0.0.1:" + std::to_string(Server->Port()) + "/" + service;
  }
  static std::string HostText() { return "127.0.0.1:" + std::to_string(Server->Port()); }

  static inline std::unique_ptr<TTnsServerProcess> Server;
};

TEST_F(TnsServerTest, ConnectNegotiateCallAndDisconnect) {
  const std::string descriptor = "(DESCRIPTION=" + Address("TCP", "127.0.0.1", Server->Port()) +
                                 "(CONNECT_DATA=(SERVICE_NAME=test)))";
  for (const std::string& text : {Text("test"), descriptor}) {
    SCOPED_TRACE(text);
    TDirectSession s(text);
    ASSERT_EQ(s.Connect(), "connected");
    EXPECT_TRUE(s.M().IsConnected());
    EXPECT_EQ(s.M().AddressText, HostText());
    EXPECT_EQ(s.M().Port, static_cast<uint32_t>(Server->Port()));
    // The server's defaults: TTC field version 12 (TTC 18), AL32UTF8 and
    // AL16UTF16; an ACCEPT for the client's TNS version 314.
    EXPECT_EQ(s.Context.TtcVersion, 18);
    EXPECT_EQ(s.Context.VersionNumber, 19000);
    EXPECT_EQ(s.Context.ServerCharsetId, 873);
    EXPECT_EQ(s.Context.ServerNcharsetId, 2000);
    EXPECT_EQ(s.M().TnsVersion, 314);
    const std::string log = Server->Log();
    EXPECT_EQ(LastEventField(log, "accept", "version"), "314");
    EXPECT_EQ(LastEventField(log, "protocol", "client"), "NET_TTC-8.1.0");
    EXPECT_EQ(LastEventField(log, "datatypes", "form"), "words");
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
    // The stream stays in step for the next call.
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
    EXPECT_EQ(s.Disconnect(), "disconnected");
    // The address goes; its text stays for the text of a failure that
    // ended the connection, until the next connect.
    EXPECT_EQ(s.M().Port, 0u);
    EXPECT_EQ(s.M().AddressText, "127.0.0.1:" + std::to_string(Server->Port()));
  }
}

TEST_F(TnsServerTest, RefusalsByErrorClass) {
  struct Row {
    std::string Service;
    std::string Expected;
  };
  const Row rows[] = {
      {"test.refuse-12505", "-1 12505 ORA-12505: TNS:listener does not currently know of SID given in connect "
                            "descriptor\n"},
      {"test.refuse-12514", "-1 12514 ORA-12514: TNS:listener does not currently know of service requested in "
                            "connect descriptor\n"},
      {"test.refuse-12518", "-1 12518 ORA-12518: TNS:listener could not hand off client connection\n"},
      {"test.refuse-12541", "-1 12541 ORA-12541: TNS:no listener\n"},
      {"test.refuse-0", "-1 12564 TNS:connection refused\n"},
      {"test.refuse-1153", "-1 1153 TNS:connection refused with error: ORA-1153\n"},
      // The listener's own refusals: a service or SID it does not serve.
      {"nosuch", "-1 12514 ORA-12514: TNS:listener does not currently know of service requested in connect "
                 "descriptor\n"},
      {":nosid", "-1 12505 ORA-12505: TNS:listener does not currently know of SID given in connect descriptor\n"},
  };
  // Each text ends with the address tried.
  const std::string hostLine = "<Host = 127.0.0.1:" + std::to_string(Server->Port()) + "> ";
  for (const Row& row : rows) {
    const std::string text = row.Service[0] == ':' ? HostText() + row.Service : Text(row.Service);
    TDirectSession s(text);
    EXPECT_EQ(s.Connect(), row.Expected + hostLine) << text;
    EXPECT_FALSE(s.M().IsConnected()) << text;
    EXPECT_EQ(s.M().Adapter, nullptr) << text;
  }
  // Nobody listening: the socket's class, with the address text.
  const int closed = test::ClosedPort();
  TDirectSession s("127.0.0.1:" + std::to_string(closed) + "/test");
  EXPECT_EQ(s.Connect(), "-1 12541 NET: Service unavailable (Connection refused)\n<Host = 127.0.0.1:" + std::to_string(closed) + "> ");
}

TEST_F(TnsServerTest, RedirectAndResendUpToTheLimit) {
  // The address named is the one the connect was given, not the listener
  // a redirect led to.
  const std::string tooMany = "-1 12560 NET: The listener redirected or asked to resend more than 8 times\n<Host = "
                              "127.0.0.1:" + std::to_string(Server->Port()) + "> ";
  struct Row {
    std::string Service;
    std::string Expected;
    bool Redirected;
  };
  const Row rows[] = {
      {"test.redirect", "connected", true},
      {"test.redirect-3.ttc-13", "connected", true},
      // The redirect data in a DATA packet after a REDIRECT that holds only
      // its length.
      {"test.redirect.splitredirect", "connected", true},
      {"test.redirect-2.splitredirect", "connected", true},
      {"test.resend-2", "connected", false},
      {"test.resend-4.redirect-4", "connected", true},
      {"test.resend-5.redirect-4", tooMany, false},
      {"test.redirect-9", tooMany, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Service);
    TDirectSession s(Text(row.Service));
    ASSERT_EQ(s.Connect(), row.Expected);
    if (row.Expected != "connected") {
      EXPECT_EQ(s.M().Adapter, nullptr);
      continue;
    }
    EXPECT_EQ(s.M().Port, static_cast<uint32_t>(row.Redirected ? Server->SecondPort() : Server->Port()));
    EXPECT_EQ(LastEventField(Server->Log(), "accept", "listener"), row.Redirected ? "second" : "main")
        << "the listener that accepted";
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
    EXPECT_EQ(s.Disconnect(), "disconnected");
  }
}

// The versions of the protocol reply by the table of TTC versions, the
// session character set by the UTF-8 id of the release (870 below 8000, 871
// below 10000, else 873), the representation image as single bytes below
// TTC 13 and as 2-byte words from 13 (187, 296 and 325 entries), and the
// error block of the call in the layout of the version.
TEST_F(TnsServerTest, NegotiationAtEachTtcVersion) {
  struct Row {
    int Ttc;
    int VersionNumber;
    int Charset;
    const char* Form;
    int Entries;
  };
  const Row rows[] = {
      {4, 7230, 870, "bytes", 187},   {5, 8030, 871, "bytes", 296},   {8, 9020, 871, "bytes", 296},
      {12, 11200, 873, "bytes", 296}, {13, 12000, 873, "words", 325}, {17, 18000, 873, "words", 325},
      {21, 20000, 873, "words", 325},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Ttc);
    TDirectSession s(Text("test.ttc-" + std::to_string(row.Ttc)));
    ASSERT_EQ(s.Connect(), "connected");
    EXPECT_EQ(s.Context.TtcVersion, row.Ttc);
    EXPECT_EQ(s.Context.VersionNumber, row.VersionNumber);
    EXPECT_EQ(s.Context.SessionCharsetId, row.Charset);
    const std::string log = Server->Log();
    EXPECT_EQ(LastEventField(log, "datatypes", "form"), row.Form);
    EXPECT_EQ(LastEventField(log, "datatypes", "entries"), std::to_string(row.Entries));
    EXPECT_EQ(LastEventField(log, "datatypes", "charset"), std::to_string(row.Charset));
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
    // The client's vector announces the end-of-call status, which the
    // server's vector promises from field version 7 (errors-auto) with the
    // sequence, and the wide fields from 12.1; the server shapes the block
    // by both.
    EXPECT_EQ(LastEventField(Server->Log(), "error", "layout"), row.Ttc >= 13 ? "eoc+seq+wide" : "plain");
    EXPECT_EQ(s.M().CallStatusFields, row.Ttc >= 13 ? kNetStatusEndOfCall | kNetStatusSequence | kNetStatusWide : 0);
    EXPECT_EQ(s.Disconnect(), "disconnected");
  }
}

TEST_F(TnsServerTest, ErrorBlockInBothLayouts) {
  for (const char* service : {"test.ttc-6.errors-old", "test.ttc-12.errors-old", "test.ttc-13.errors-12c",
                              "test.ttc-21.errors-12c"}) {
    SCOPED_TRACE(service);
    TDirectSession s(Text(service));
    ASSERT_EQ(s.Connect(), "connected");
    EXPECT_EQ(s.Call(kOtherUnservedFunction), Unserved(kOtherUnservedFunction));
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
  }
}

// A break from another thread ends a call the server holds: the server's
// break marker, the reset exchange, ORA-01013 in the error block.  The
// server holds every call, so the second call, broken as well, shows the
// stream still in step.
TEST_F(TnsServerTest, BreakDuringALongCall) {
  for (const char* service : {"test.hold-20", "test.ttc-12.hold-20", "test.hold-20.break19",
                              "test.ttc-13.hold-20.break19"}) {
    SCOPED_TRACE(service);
    TDirectSession s(Text(service));
    ASSERT_EQ(s.Connect(), "connected");
    for (const uint8_t function : {kUnservedFunction}) {
      const auto start = std::chrono::steady_clock::now();
      std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.M().SendBreak();
      });
      const std::string outcome = s.Call(function);
      breaker.join();
      EXPECT_EQ(outcome, kCancelled) << int{function};
      EXPECT_LT(test::SecondsSince(start), 10.0) << "the break did not end the call";
      EXPECT_FALSE(s.M().BreakPending);
      EXPECT_EQ(LastEventField(Server->Log(), "error", "code"), "1013");
    }
    EXPECT_EQ(s.Disconnect(), "disconnected");
  }
}

// The host's interrupt during a held call (Ctrl-C in the module) breaks
// the call as a break from another thread does, once the session allows
// it; before, it ends the read and the session with it.
std::atomic<bool> gHostInterrupt{false};
const TKxWaitHooks kInterruptingHost{[] { return static_cast<void*>(nullptr); }, [](void*) {},
                                     [] { return gHostInterrupt.exchange(false); }, nullptr, nullptr};

TEST_F(TnsServerTest, AnInterruptBreaksAHeldCallAndTheSessionStays) {
  SetWaitHooks(&kInterruptingHost);
  for (const bool breakAllowed : {true, false}) {
    SCOPED_TRACE(breakAllowed);
    TDirectSession s(Text("test.hold-20"));
    ASSERT_EQ(s.Connect(), "connected");
    s.M().BreakOnInterrupt = breakAllowed;
    const auto start = std::chrono::steady_clock::now();
    std::thread user([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gHostInterrupt = true;
    });
    const std::string outcome = s.Call(kUnservedFunction);
    user.join();
    EXPECT_LT(test::SecondsSince(start), 10.0) << "the interrupt did not end the call";
    if (breakAllowed) {
      EXPECT_EQ(outcome, kCancelled);
      EXPECT_FALSE(s.M().BreakPending);
      // The stream is in step: the next call is held and broken the same way.
      std::thread again([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gHostInterrupt = true;
      });
      EXPECT_EQ(s.Call(kUnservedFunction), kCancelled);
      again.join();
    } else {
      EXPECT_EQ(outcome.substr(0, 8), "-1 3113 ") << outcome;
    }
    s.Disconnect();
  }
  SetWaitHooks(nullptr);
  gHostInterrupt = false;
}

// A break sent between calls is answered 1 s later (breakwait): the next
// call (a commit, which the server logs as it comes and answers before a
// logon with ORA-01012) reads that answer before its request, and the
// host's interrupt meanwhile is that call's.  Nothing of the call has gone
// out, and nothing does: it ends with the status of a call its break ended,
// the server never hears it, and the call after it is served.
TEST_F(TnsServerTest, AnInterruptWhileAnEarlierBreaksAnswerIsReadEndsTheCallUnsent) {
  SetWaitHooks(&kInterruptingHost);
  TDirectSession s(Text("test.breakwait-1000"));
  ASSERT_EQ(s.Connect(), "connected");
  s.M().BreakOnInterrupt = true;
  s.M().SendBreak();
  const int callsBefore = CountEvents(Server->Log(), "call");
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gHostInterrupt = true;
  });
  EXPECT_EQ(s.Call(kNetFunctionCommit), kCancelled);
  user.join();
  EXPECT_EQ(CountEvents(Server->Log(), "call"), callsBefore);
  EXPECT_EQ(s.Call(kNetFunctionCommit), "-1 1012 ORA-01012: not logged on\n");
  EXPECT_EQ(CountEvents(Server->Log(), "call"), callsBefore + 1);
  EXPECT_EQ(s.Disconnect(), "disconnected");
  SetWaitHooks(nullptr);
  gHostInterrupt = false;
}

TEST_F(TnsServerTest, FailoverToTheSecondAddress) {
  const int closed = test::ClosedPort();
  const std::string port = std::to_string(Server->Port());
  const std::string expectedText = "127.0.0.1:" + std::to_string(closed) + ",127.0.0.1:" + port;
  const std::string texts[] = {
      "(DESCRIPTION=(ADDRESS_LIST=" + Address("TCP", "127.0.0.1", closed) +
          Address("TCP", "127.0.0.1", Server->Port()) + ")(CONNECT_DATA=(SERVICE_NAME=test)))",
      "127.0.0.1,127.0.0.1:" + std::to_string(closed) + "," + port + "/test",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TDirectSession s(text);
    ASSERT_EQ(s.Connect(), "connected");
    EXPECT_EQ(s.M().AddressIndex, 1);
    EXPECT_EQ(s.M().Port, static_cast<uint32_t>(Server->Port()));
    EXPECT_EQ(s.M().AddressText, expectedText);
    EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
    EXPECT_EQ(s.Disconnect(), "disconnected");
  }
  // Every address failing: a listener's refusal ranks above a socket error.
  TDirectSession refused("(DESCRIPTION=(ADDRESS_LIST=" + Address("TCP", "127.0.0.1", closed) +
                         Address("TCP", "127.0.0.1", Server->Port()) +
                         ")(CONNECT_DATA=(SERVICE_NAME=test.refuse-12518)))");
  EXPECT_EQ(refused.Connect(), "-1 12518 ORA-12518: TNS:listener could not hand off client connection\n<Host = "
                               "127.0.0.1:" + std::to_string(closed) + ",127.0.0.1:" + std::to_string(Server->Port()) +
                               "> ");
  TDirectSession nobody("127.0.0.1:" + std::to_string(closed) + "/test");
  EXPECT_EQ(nobody.Connect(), "-1 12541 NET: Service unavailable (Connection refused)\n<Host = 127.0.0.1:" + std::to_string(closed) + "> ");
}

// The list is tried from the address index: a connection connects again
// where it last connected, and the index chooses where a round starts.
TEST_F(TnsServerTest, RoundRobinStartsAtTheAddressIndex) {
  TDirectSession s("(DESCRIPTION=(ADDRESS_LIST=(LOAD_BALANCE=on)" + Address("TCP", "127.0.0.1", Server->Port()) +
                   Address("TCP", "127.0.0.1", Server->SecondPort()) + ")(CONNECT_DATA=(SERVICE_NAME=test)))");
  struct Step {
    int IndexBefore;
    int Port;
    const char* Listener;
  };
  const Step steps[] = {
      {1, Server->SecondPort(), "second"},
      {-1, Server->SecondPort(), "second"},  // -1: the index the last connect left
      {0, Server->Port(), "main"},
      {-1, Server->Port(), "main"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.IndexBefore);
    if (step.IndexBefore >= 0) s.M().AddressIndex = step.IndexBefore;
    ASSERT_EQ(s.Connect(), "connected");
    EXPECT_EQ(s.M().Port, static_cast<uint32_t>(step.Port));
    EXPECT_EQ(LastEventField(Server->Log(), "accept", "listener"), step.Listener);
    EXPECT_EQ(s.Disconnect(), "disconnected");
  }
}

// ---- Proxies and the HTTP tunnel in front of the server

class TnsServerProxyTest : public tnsserver::TTnsServerTestBase {
 protected:
  static void SetUpTestSuite() {
    Server = std::make_unique<TTnsServerProcess>();
    Socks5 = std::make_unique<proxytest::TProxyProcess>("microsocks", proxytest::Microsocks());
    Http = std::make_unique<proxytest::TProxyProcess>("tinyproxy", proxytest::Tinyproxy(Server->Port()));
    Tunnel = std::make_unique<proxytest::TProxyProcess>("http_test_server.py", httptest::PythonHttpServer());
  }
  static void TearDownTestSuite() {
    Tunnel.reset();
    Http.reset();
    Socks5.reset();
    Server.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
  }
  void TearDown() override {
    // The tunnel's pooled HTTP connections and their validation thread go
    // with the pool.
    HttpPoolShutdown();
    HttpPoolStartup();
    TTnsServerTestBase::TearDown();
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  // Connect, a call, disconnect: what each gave.
  static std::string RoundTrip(TDirectSession& s) {
    std::string result = s.Connect();
    if (result != "connected") return result;
    result += "; " + s.Call(kUnservedFunction);
    return result + "; " + s.Disconnect();
  }
  static std::string Expected() { return "connected; " + Unserved(kUnservedFunction) + "; disconnected"; }

  static inline std::unique_ptr<TTnsServerProcess> Server;
  static inline std::unique_ptr<proxytest::TProxyProcess> Socks5;
  static inline std::unique_ptr<proxytest::TProxyProcess> Http;
  static inline std::unique_ptr<proxytest::TProxyProcess> Tunnel;
};

TEST_F(TnsServerProxyTest, ThroughSocks5AndHttpConnect) {
  struct Row {
    const char* Name;
    proxytest::TProxyProcess* Proxy;
    TKxSocksVersion Version;
  };
  const Row rows[] = {{"SOCKS 5", Socks5.get(), svSocks5}, {"HTTP CONNECT", Http.get(), svNoSocks}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(row.Proxy->Running()) << row.Proxy->Error();
    TProxyOptions proxy;
    proxy.Hostname = "127.0.0.1";
    proxy.Port = row.Proxy->Port();
    proxy.SocksVersion = row.Version;
    TDirectSession s("127.0.0.1:" + std::to_string(Server->Port()) + "/test");
    s.M().ProxyOptions = &proxy;
    EXPECT_EQ(RoundTrip(s), Expected());
  }
}

TEST_F(TnsServerProxyTest, ThroughTheHttpTunnel) {
  ASSERT_TRUE(Tunnel->Running()) << Tunnel->Error();
  THttpOptions http;
  http.Url = "http://127.0.0.1:" + std::to_string(Tunnel->Port()) + "/tunnel.php";
  TDirectSession s("http://127.0.0.1:" + std::to_string(Server->Port()) + "/test");
  s.M().HttpOptions = &http;
  EXPECT_EQ(RoundTrip(s), Expected());
  EXPECT_TRUE(http.Enabled);
}

// ---- TCPS: servers with the certificates of certs.py

class TnsServerTlsTest : public tnsserver::TTnsServerTestBase {
 protected:
  static void SetUpTestSuite() {
    Certificates = std::make_unique<tnsserver::TTestCertificates>();
    if (!Certificates->Ready()) return;
    auto serve = [](const char* name) {
      return std::make_unique<TTnsServerProcess>(std::vector<std::string>{
          "--tls-cert", (*Certificates)[std::string(name) + "_cert"], "--tls-key",
          (*Certificates)[std::string(name) + "_key"]});
    };
    Trusted = serve("server");
    Untrusted = serve("untrusted");
    OtherHost = serve("otherhost");
  }
  static void TearDownTestSuite() {
    OtherHost.reset();
    Untrusted.reset();
    Trusted.reset();
    Certificates.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Certificates->Ready()) << Certificates->Error();
    for (const auto* server : {Trusted.get(), Untrusted.get(), OtherHost.get()})
      ASSERT_TRUE(server->Running()) << server->Error();
    TTnsServerTestBase::SetUp();
  }
  std::vector<int> ServerPorts() const override {
    return {Trusted->Port(), Trusted->SecondPort(), Untrusted->Port(), Untrusted->SecondPort(), OtherHost->Port(),
            OtherHost->SecondPort()};
  }

  static inline std::unique_ptr<tnsserver::TTestCertificates> Certificates;
  static inline std::unique_ptr<TTnsServerProcess> Trusted;
  static inline std::unique_ptr<TTnsServerProcess> Untrusted;
  static inline std::unique_ptr<TTnsServerProcess> OtherHost;
};

// The TLS event the server logged last, with its fields, once it has
// logged more than before of them ("tls version=..." or "tls-error
// reason=...").
std::string NextTlsEvent(const TTnsServerProcess& server, size_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::istringstream lines(server.Log());
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" event=tls");
      if (at != std::string::npos) events.push_back(line.substr(at + 7));
    }
    if (events.size() > before || std::chrono::steady_clock::now() > deadline)
      return events.size() > before ? events.back() : "(no new TLS event)";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

size_t TlsEventCount(const TTnsServerProcess& server) {
  const std::string log = server.Log();
  size_t count = 0;
  for (size_t at = log.find(" event=tls"); at != std::string::npos; at = log.find(" event=tls", at + 1)) ++count;
  return count;
}

// The client verifies the chain against the test CA alone and checks the
// host name, or the subject the descriptor names instead; the server's log
// shows the alert a rejecting client sends (RFC 8446 section 6.2:
// unknown_ca for an untrusted chain, bad_certificate for a name mismatch).
TEST_F(TnsServerTlsTest, CertificatesNamesAndDistinguishedNames) {
  const std::string serverDN = (*Certificates)["server_dn"];
  ASSERT_FALSE(serverDN.empty());
  const std::string wrongDN = "CN=other,OU=TNS test server,O=KX tests";
  auto descriptor = [](const TTnsServerProcess& server, const std::string& host, const std::string& service,
                       const std::string& dn) {
    std::string text = "(DESCRIPTION=" + Address("TCPS", host, server.Port()) + "(CONNECT_DATA=(SERVICE_NAME=" +
                       service + "))";
    if (!dn.empty()) text += "(SECURITY=(SSL_SERVER_CERT_DN=" + dn + "))";
    return text + ")";
  };
  const std::string failed = "-1 12560 NET: Network error (TLS handshake with 'localhost' failed: ";
  struct Row {
    const char* Name;
    const TTnsServerProcess* Server;
    std::string Text;
    std::string Expected;   // "connected", or the start of the failure
    std::string ServerSaw;  // the server's last TLS event
  };
  const Row rows[] = {
      {"trusted, host name", Trusted.get(), descriptor(*Trusted, "localhost", "test", ""), "connected", "tls"},
      {"trusted, server string", Trusted.get(), "tcps://localhost:" + std::to_string(Trusted->Port()) + "/test",
       "connected", "tls"},
      {"redirected to the second TCPS listener", Trusted.get(),
       descriptor(*Trusted, "localhost", "test.redirect", ""), "connected", "tls"},
      {"the descriptor's DN instead of the host", Trusted.get(), descriptor(*Trusted, "127.0.0.1", "test", serverDN),
       "connected", "tls"},
      {"the DN stands in for a host name the certificate lacks", OtherHost.get(),
       descriptor(*OtherHost, "localhost", "test", serverDN), "connected", "tls"},
      {"another DN", Trusted.get(), descriptor(*Trusted, "localhost", "test", wrongDN),
       failed + "The server certificate's subject 'CN=localhost,OU=TNS test server,O=KX tests' does not match the "
                "expected DN '" + wrongDN + "')\n<Host = localhost:" + std::to_string(Trusted->Port()) + "> ",
       "tls"},
      {"wrong host name", OtherHost.get(), descriptor(*OtherHost, "localhost", "test", ""),
       failed + "hostname mismatch)\n<Host = localhost:" + std::to_string(OtherHost->Port()) + "> ",
       "tls-error reason=SSLV3_ALERT_BAD_CERTIFICATE"},
      {"untrusted", Untrusted.get(), descriptor(*Untrusted, "localhost", "test", ""),
       failed + "self-signed certificate)\n<Host = localhost:" + std::to_string(Untrusted->Port()) + "> ",
       "tls-error reason=TLSV1_ALERT_UNKNOWN_CA"},
  };
  TKxOpenSSLHandler handler;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const size_t before = TlsEventCount(*row.Server);
    TSSLOptions ssl;
    ssl.CA = (*Certificates)["ca_cert"];
    TDirectSession s(row.Text);
    s.M().SSLOptions = &ssl;
    s.M().IOHandler = [&] { return &handler; };
    const std::string outcome = s.Connect();
    EXPECT_EQ(outcome, row.Expected);
    if (outcome == "connected") {
      EXPECT_EQ(s.M().Protocol, "TCPS");
      EXPECT_EQ(s.Call(kUnservedFunction), Unserved(kUnservedFunction));
      EXPECT_EQ(s.Disconnect(), "disconnected");
    }
    EXPECT_FALSE(s.M().IsConnected());
    const std::string saw = NextTlsEvent(*row.Server, before);
    EXPECT_EQ(saw.substr(0, row.ServerSaw.size()), row.ServerSaw) << saw;
    if (row.ServerSaw == "tls") {
      EXPECT_EQ(saw.substr(0, 12), "tls version=") << saw;
    }
  }
}

}  // namespace
}  // namespace kx
