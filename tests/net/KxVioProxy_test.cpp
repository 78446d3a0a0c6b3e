/*
 * Drives TKxVioTcp through SOCKS 4, SOCKS 5 and HTTP CONNECT handshakes, as the client of a proxy
 * and as the server side of a SOCKS exchange. A row of a test table becomes a TRoute, MakeVio
 * turns that into an unconnected transport, ConnectError runs the handshake and RoundTrip shows
 * that the connection then carries plain bytes. The peer is a real proxy shared by the suite, a
 * fake proxy that follows a script, or a TSocksServer talking to our client or to a raw socket.
 * Sockets and threads made in a test must be gone when its body ends, because the fixture compares
 * process-wide counts before and after.
 */
#include "net/KxVioTcp.h"

#include "ProxyFixture.h"
#include "TestHex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kx::proxytest {

using test::FromHex;
using test::ToHex;

// The real proxies and the echo server behind them, started once for all
// tests of a suite.
struct TRealPeers {
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret";

  // Must stay the first non-static member: members are initialized in declaration order, and the
  // tinyproxy entries below call Echo.Port(). Destruction runs in reverse, so the proxies go
  // before the server they relay to.
  TEchoServer Echo;
  TProxyProcess Socks5{"microsocks", Microsocks()};
  TProxyProcess Socks5Auth{"microsocks with user", Microsocks(kUser, kPassword)};
  TProxyProcess Dante{"danted", Danted()};
  // Tinyproxy is given the echo server's port, and RealProxiesRefuse counts on a 403 when a client
  // asks it for a different one.
  TProxyProcess Http{"tinyproxy", Tinyproxy(Echo.Port())};
  TProxyProcess HttpAuth{"tinyproxy with user", Tinyproxy(Echo.Port(), kUser, kPassword)};
};

// Every test checks that it leaves no descriptor and no thread behind.
class ProxyTest : public ::testing::Test {
 protected:
  // Runs before the first SetUp, so whatever the shared peers hold open in this process is already
  // part of the counts each test starts from.
  static void SetUpTestSuite() { Peers = std::make_unique<TRealPeers>(); }
  static void TearDownTestSuite() { Peers.reset(); }

  void SetUp() override {
    // Taken afresh for each test, so a leak is reported by the test that caused it and not again
    // by the ones after it.
    FDescriptors = CountProcEntries("fd");
    FThreads = CountProcEntries("task");
  }
  void TearDown() override {
    // Comes before the counts because closing the client's socket does not end the relayed
    // connection at once: the close still has to pass through the proxy to the echo server.
    EXPECT_TRUE(Peers->Echo.WaitIdle(5000)) << "connections to the echo server left open";
    EXPECT_EQ(CountProcEntries("fd"), FDescriptors) << "descriptors left open";
    EXPECT_EQ(CountProcEntries("task"), FThreads) << "threads left running";
  }

  static std::unique_ptr<TRealPeers> Peers;

 private:
  int FDescriptors = 0;
  int FThreads = 0;
};

std::unique_ptr<TRealPeers> ProxyTest::Peers;

// Gives the port as two bytes in network order, high byte first: 1521 is 0x05F1 and becomes 05 F1.
// The braces build the string from a list of characters, so a zero byte is kept and port 80 still
// gives two bytes, 00 50. The port must lie in 0-65535.
std::string Port16(int port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// The fixture's proxies relay a hand-written handshake to the echo server:
// each exchange sends bytes and checks the start of the answer (of a fixed
// length, or up to the empty line of an HTTP answer).
TEST_F(ProxyTest, RealProxiesRelayHandWrittenHandshakes) {
  struct TExchange {
    std::string Send;
    size_t ReplyLength;  // 0: an HTTP header
    std::string ReplyStart;
  };
  struct TRow {
    const char* Name;
    // A reference into Peers, so a row starts no process of its own and picks up the port and
    // state of the shared one.
    TProxyProcess& Proxy;
    std::vector<TExchange> Exchanges;
  };
  const std::string echo = Port16(Peers->Echo.Port());
  // The explicit length is needed because of the zero bytes: built from the bare literal, the
  // string would end after 0x7f. The same holds for the other literals here that are given a
  // length.
  const std::string loopback("\x7f\x00\x00\x01", 4);
  // Version 5, command 1 (CONNECT), a reserved zero and address type 1 (IPv4), then 4 address
  // bytes and 2 port bytes, 10 in all. A reply with an IPv4 address has the same layout, hence the
  // reply length of 10 in the rows.
  const std::string connect5 = std::string("\x05\x01\x00\x01", 4) + loopback + echo;
  const std::string target = "127.0.0.1:" + std::to_string(Peers->Echo.Port());
  // The log-in message: version 1, then each value behind its length, 5 for "alice" and 6 for
  // "s3cret". The literals are kept apart because a hex escape takes in all hex digits that
  // follow, so "\x05alice" would swallow the "a".
  const std::string auth = std::string("\x01\x05") + "alice" + "\x06" + "s3cret";
  // Base64 of "alice:s3cret", from Python's base64.b64encode.
  const std::string basic = "YWxpY2U6czNjcmV0";
  const std::vector<TRow> rows = {
      {"microsocks", Peers->Socks5,
       {{std::string("\x05\x01\x00", 3), 2, std::string("\x05\x00", 2)},
        {connect5, 10, std::string("\x05\x00", 2)}}},
      {"microsocks with user", Peers->Socks5Auth,
       {{std::string("\x05\x02\x00\x02", 4), 2, "\x05\x02"},
        {auth, 2, std::string("\x01\x00", 2)},
        {connect5, 10, std::string("\x05\x00", 2)}}},
      {"danted SOCKS 5", Peers->Dante,
       {{std::string("\x05\x01\x00", 3), 2, std::string("\x05\x00", 2)},
        {connect5, 10, std::string("\x05\x00", 2)}}},
      {"danted SOCKS 4", Peers->Dante,
       {{std::string("\x04\x01", 2) + echo + loopback + "bob" + std::string(1, '\0'), 8,
         std::string("\x00\x5a", 2)}}},
      {"tinyproxy", Peers->Http,
       {{"CONNECT " + target + " HTTP/1.0\r\n\r\n", 0, "HTTP/1.0 200 "}}},
      {"tinyproxy with user", Peers->HttpAuth,
       {{"CONNECT " + target + " HTTP/1.1\r\nProxy-Authorization: Basic " + basic + "\r\n\r\n", 0,
         "HTTP/1.0 200 "}}},
  };
  ASSERT_TRUE(Peers->Echo.Running());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // An ASSERT leaves the whole test, so a proxy that did not start also keeps the later rows
    // from running.
    ASSERT_TRUE(row.Proxy.Running()) << row.Proxy.Error();
    TUniqueFd fd = ConnectLoopback(row.Proxy.Port());
    ASSERT_TRUE(fd.Valid());
    for (const TExchange& exchange : row.Exchanges) {
      ASSERT_TRUE(SendAll(fd.Get(), exchange.Send));
      std::string reply = exchange.ReplyLength > 0
                              ? RecvExact(fd.Get(), exchange.ReplyLength, 5000)
                              : RecvUntil(fd.Get(), "\r\n\r\n", 4096, 5000);
      // Only the start is compared, since the rest of a SOCKS 5 reply holds an address and port
      // chosen by the proxy, and an HTTP answer may carry further header lines.
      ASSERT_TRUE(reply.starts_with(exchange.ReplyStart)) << reply;
    }
    // A granted reply alone does not show that the proxy relays; the bytes must come back from the
    // echo server over the same socket.
    ASSERT_TRUE(SendAll(fd.Get(), "ping"));
    EXPECT_EQ(RecvExact(fd.Get(), 4, 5000), "ping");
  }
}

// The fake proxy reads what its script expects and sends its replies cut
// into pieces that the client reads as one.
TEST_F(ProxyTest, FakeProxyFollowsItsScript) {
  // The cuts are offsets into the reply, so {1, 4} sends "abcdef" as "a", "bcd" and "ef", with a
  // pause between the pieces.
  TFakeProxy fake({Expect(3), Reply("abcdef", {1, 4}, 20), ExpectHeader(), EchoRest()});
  TUniqueFd fd = ConnectLoopback(fake.Port());
  ASSERT_TRUE(fd.Valid());
  ASSERT_TRUE(SendAll(fd.Get(), "xyz"));
  EXPECT_EQ(RecvExact(fd.Get(), 6, 5000), "abcdef");
  // Header and payload go out in one send, so ExpectHeader has to stop right after the empty line
  // and leave "echo" to the next step. The echoed bytes are not part of what Received() returns.
  ASSERT_TRUE(SendAll(fd.Get(), "GET\r\n\r\necho"));
  EXPECT_EQ(RecvExact(fd.Get(), 4, 5000), "echo");
  // The socket is closed before the script's results are read: EchoRest is given no byte count to
  // stop at.
  fd.Reset();
  EXPECT_EQ(fake.Received(), "xyzGET\r\n\r\n");
  EXPECT_EQ(fake.Error(), "");
}

// ---- Through TKxVioTcp ------------------------------------------------------------

// How a transport goes through its proxy to its target.
struct TRoute {
  TKxSocksVersion Version = svNoSocks;
  std::string User{};
  std::string Password{};
  bool ResolveDNS = true;
  std::string Host = "127.0.0.1";
  std::string UserAgent{};
  // In seconds: SilentProxyTimesOut sets 1 and measures about a thousand milliseconds.
  int32_t ConnectionTimeout = 5;
};

// Builds the transport without connecting it, so that callers can check how Connect itself ends.
// proxyPort is where the TCP connection goes, while route.Host and targetPort only say what the
// proxy is asked for. The options are a local passed by address, so the returned transport must
// not need that pointer after this call.
std::unique_ptr<TKxVioTcp> MakeVio(const TRoute& route, int proxyPort, int targetPort) {
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxyPort;
  options.Username = route.User;
  options.Password = route.Password;
  options.SocksVersion = route.Version;
  options.ResolveDNS = route.ResolveDNS;
  auto vio = std::make_unique<TKxVioTcp>(&options, route.UserAgent, route.Host, targetPort, ivIPv4);
  vio->SetConnectionTimeout(route.ConnectionTimeout);
  return vio;
}

// Connect's exception text; "" when it connected.
std::string ConnectError(TKxVioTcp& vio) {
  try {
    vio.Connect();
    return "";
  } catch (const SocketException& e) {
    return e.Message();
  }
}

// Sends payload and reads as many bytes back.
std::string RoundTrip(TKxVio& vio, const std::string& payload) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  const int32_t size = static_cast<int32_t>(payload.size());
  if (vio.Write(bytes, 0, size) != size) return "write failed: " + vio.LastErrorText;
  std::string back(payload.size(), '\0');
  int32_t got = vio.Read(reinterpret_cast<uint8_t*>(back.data()), 0, size);
  // A negative result counts as zero bytes and a short read shrinks the string, so both differ
  // from the payload and no padding zeros are mistaken for data.
  back.resize(static_cast<size_t>(std::max(got, 0)));
  return back;
}

// The view does not own its bytes. Passing AsText(FromHex(...)) straight to a call works because
// the temporary lives until that full expression ends; keeping the view longer would leave it
// dangling.
std::string_view AsText(const TBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Bytes of every value 0-255, repeated: the relay must keep each one.
std::string BinaryPayload(size_t size) {
  std::string payload(size, '\0');
  // As 7 is odd, i * 7 modulo 256 takes all 256 values within each block of 256. Adding i / 256
  // shifts each block by one: index 0 gives 0 and index 256 gives (1792 + 1) & 0xFF = 1. A lost,
  // repeated or swapped block therefore shows up, which a plain repeating pattern would hide.
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return payload;
}

TEST_F(ProxyTest, ConnectsThroughRealProxies) {
  struct TRow {
    const char* Name;
    TProxyProcess& Proxy;
    TRoute Route;
  };
  // Together the rows cover both places where a name can be resolved, with and without
  // credentials. SOCKS 4 is used with addresses resolved here, and its user ID goes along without
  // a password.
  const std::vector<TRow> rows = {
      {"microsocks", Peers->Socks5, {.Version = svSocks5}},
      {"microsocks, name sent to the proxy", Peers->Socks5,
       {.Version = svSocks5, .ResolveDNS = false, .Host = "localhost"}},
      {"microsocks, name resolved here", Peers->Socks5, {.Version = svSocks5, .Host = "localhost"}},
      {"microsocks with user", Peers->Socks5Auth,
       {.Version = svSocks5, .User = TRealPeers::kUser, .Password = TRealPeers::kPassword}},
      {"danted SOCKS 5, name sent to the proxy", Peers->Dante,
       {.Version = svSocks5, .ResolveDNS = false, .Host = "localhost"}},
      {"danted SOCKS 4", Peers->Dante, {.Version = svSocks4}},
      {"danted SOCKS 4, name resolved here, user ID", Peers->Dante,
       {.Version = svSocks4, .User = "bob", .Host = "localhost"}},
      {"tinyproxy", Peers->Http, {.UserAgent = "KxTest/1.0"}},
      {"tinyproxy with user", Peers->HttpAuth,
       {.User = TRealPeers::kUser, .Password = TRealPeers::kPassword}},
  };
  const std::string payload = BinaryPayload(100000);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(row.Proxy.Running()) << row.Proxy.Error();
    // The echo server's counter runs on through the whole suite, so only the difference counts.
    // One more connection shows that the bytes went through to the target exactly once, without a
    // second attempt.
    const int accepted = Peers->Echo.Accepted();
    // There is no Close in this loop: the transport's destructor at the end of each pass has to
    // release the socket, and TearDown notices if it does not.
    auto vio = MakeVio(row.Route, row.Proxy.Port(), Peers->Echo.Port());
    ASSERT_EQ(ConnectError(*vio), "");
    // The remote port is the proxy's and not the echo server's, which shows that the TCP
    // connection was not made directly to the target.
    EXPECT_EQ(vio->GetRemotePort(), row.Proxy.Port());
    EXPECT_EQ(RoundTrip(*vio, "hello"), "hello");
    // Compared inside EXPECT_TRUE so that a failure does not print 100000 binary bytes twice.
    EXPECT_TRUE(RoundTrip(*vio, payload) == payload);
    EXPECT_EQ(Peers->Echo.Accepted(), accepted + 1);
  }
}

TEST_F(ProxyTest, RealProxiesRefuse) {
  struct TRow {
    const char* Name;
    TProxyProcess& Proxy;
    TRoute Route;
    // True aims the request at a port where nothing listens, false at the echo server, so that in
    // the false rows the refusal comes from the log-in.
    bool ToClosedPort;
    std::string Expected;
    bool WholeText;  // false: the proxy's own header lines follow
  };
  // The texts differ by stage: a refused SOCKS 5 request carries the proxy's reply code in
  // brackets, while a refused log-in and a SOCKS 4 refusal carry none. An HTTP refusal quotes the
  // status line and the header lines after it.
  const std::vector<TRow> rows = {
      {"microsocks, wrong password", Peers->Socks5Auth,
       {.Version = svSocks5, .User = TRealPeers::kUser, .Password = "wrong"}, false,
       "Socks access denided", true},
      {"microsocks, no user where one is required", Peers->Socks5Auth, {.Version = svSocks5},
       false, "Socks access denided", true},
      // RFC 1928 reply 5: connection refused.
      {"danted SOCKS 5, closed target port", Peers->Dante, {.Version = svSocks5}, true,
       "Socks access denided [5]", true},
      {"danted SOCKS 4, closed target port", Peers->Dante, {.Version = svSocks4}, true,
       "Socks access denided", true},
      {"tinyproxy, no credentials where required", Peers->HttpAuth, {}, false,
       "HTTP error: 407 Proxy Authentication Required\r\n", false},
      {"tinyproxy, port not allowed", Peers->Http, {}, true, "HTTP error: 403 ", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(row.Proxy.Running()) << row.Proxy.Error();
    // Picked anew for each row just before use, to keep short the time in which another process
    // could take the port.
    const int closedPort = FreeLoopbackPort();
    auto vio = MakeVio(row.Route, row.Proxy.Port(),
                       row.ToClosedPort ? closedPort : Peers->Echo.Port());
    std::string error = ConnectError(*vio);
    // For a prefix row only as many characters as expected are compared, 16 for "HTTP error: 403
    // ". substr cuts at the end of a shorter text without throwing, so such a text just fails the
    // comparison.
    EXPECT_EQ(row.WholeText ? error : error.substr(0, row.Expected.size()), row.Expected);
    EXPECT_FALSE(vio->GetConnected());
  }
}

// The exact bytes a client sends, answered by a fake proxy; afterwards the
// connection carries the application's bytes.
TEST_F(ProxyTest, HandshakeBytes) {
  struct TRow {
    const char* Name;
    TRoute Route;
    int TargetPort;
    std::vector<TFakeStep> Script;
    std::string ExpectedHex;
  };
  const std::string ok5 = std::string("\x05\x00", 2);
  const std::string connected5 = std::string("\x05\x00\x00\x01\x0a\x00\x00\x01\x04\x38", 10);
  // 255 is the longest value that a one-byte length can describe; UnsafeValuesAreRefused tries
  // 256.
  const std::string long255(255, 'u');
  // Each Expect holds the exact size of one client message, so the fake proxy answers only after
  // the whole message. The name "db.example" takes 4 + 1 + 10 + 2 = 17 bytes, the log-in of alice
  // 1 + 1 + 5 + 1 + 6 = 14, the longest log-in 1 + 1 + 255 + 1 + 255 = 513, and SOCKS 4 with "bob"
  // 2 + 2 + 4 + 3 + 1 = 12. When the proxy picks method 0, no log-in message follows even if a
  // user is set. HTTP requests use version 1.1 with credentials and 1.0 without.
  const std::vector<TRow> rows = {
      {"SOCKS 5, name", {.Version = svSocks5, .ResolveDNS = false, .Host = "db.example"}, 1521,
       {Expect(3), Reply(ok5), Expect(17), Reply(connected5)},
       "050100" "05010003 0a 64622e6578616d706c65 05f1"},
      {"SOCKS 5, dotted address even when names go to the proxy",
       {.Version = svSocks5, .ResolveDNS = false, .Host = "10.1.2.3"}, 80,
       {Expect(3), Reply(ok5), Expect(10), Reply(connected5)},
       "050100" "05010001 0a010203 0050"},
      {"SOCKS 5, name resolved here", {.Version = svSocks5, .Host = "localhost"}, 65535,
       {Expect(3), Reply(ok5), Expect(10), Reply(connected5)},
       "050100" "05010001 7f000001 ffff"},
      {"SOCKS 5 with user, proxy asks for it",
       {.Version = svSocks5, .User = "alice", .Password = "s3cret", .ResolveDNS = false,
        .Host = "db"},
       1,
       {Expect(4), Reply("\x05\x02"), Expect(14), Reply(std::string("\x01\x00", 2)), Expect(9),
        Reply(connected5)},
       "05020002" "01 05 616c696365 06 733363726574" "05010003 02 6462 0001"},
      {"SOCKS 5 with user, proxy needs none",
       {.Version = svSocks5, .User = "alice", .Password = "s3cret", .Host = "10.0.0.1"}, 2,
       {Expect(4), Reply(ok5), Expect(10), Reply(connected5)},
       "05020002" "05010001 0a000001 0002"},
      {"SOCKS 5, user name and password of 255 bytes",
       {.Version = svSocks5, .User = long255, .Password = long255, .Host = "10.0.0.1"}, 2,
       {Expect(4), Reply("\x05\x02"), Expect(513), Reply(std::string("\x01\x00", 2)), Expect(10),
        Reply(connected5)},
       "05020002" "01ff" + ToHex(long255) + "ff" + ToHex(long255) + "05010001 0a000001 0002"},
      {"SOCKS 5, name reply and IPv6 reply", {.Version = svSocks5, .Host = "10.0.0.1"}, 2,
       {Expect(3), Reply(ok5), Expect(10),
        Reply(std::string("\x05\x00\x00\x03\x04host\x00\x50", 11))},
       "050100" "05010001 0a000001 0002"},
      {"SOCKS 4", {.Version = svSocks4, .User = "bob"}, 1521,
       {Expect(12), Reply(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8))},
       "0401 05f1 7f000001 626f62 00"},
      {"SOCKS 4, name resolved here, no user", {.Version = svSocks4, .Host = "localhost"}, 80,
       {Expect(9), Reply(std::string("\x04\x5a\x00\x00\x00\x00\x00\x00", 8))},
       "0401 0050 7f000001 00"},
      {"HTTP", {.Host = "db.example"}, 1521,
       {ExpectHeader(), Reply("HTTP/1.1 200 Connection established\r\n\r\n")},
       ToHex("CONNECT db.example:1521 HTTP/1.0\r\n\r\n")},
      {"HTTP, user agent trimmed", {.Host = "db.example", .UserAgent = " \tKx Test/1.0 \r\n"}, 1521,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\nVia: fake\r\n\r\n")},
       ToHex("CONNECT db.example:1521 HTTP/1.0\r\nUser-Agent: Kx Test/1.0\r\n\r\n")},
      {"HTTP, blank user agent", {.Host = "db.example", .UserAgent = " \t\r\n"}, 1521,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\n\r\n")},
       ToHex("CONNECT db.example:1521 HTTP/1.0\r\n\r\n")},
      // Base64 of "al:ice:p\xc3\xa4ss" from Python's base64.b64encode.
      {"HTTP with user",
       {.User = "al", .Password = "ice:p\xc3\xa4ss", .Host = "db", .UserAgent = "A"}, 80,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\n\r\n")},
       ToHex("CONNECT db:80 HTTP/1.1\r\nUser-Agent: A\r\n"
             "Proxy-Authorization: Basic YWw6aWNlOnDDpHNz\r\n\r\n")},
      {"HTTP, IPv6 literal in brackets", {.Host = "::1"}, 80,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\n\r\n")},
       ToHex("CONNECT [::1]:80 HTTP/1.0\r\n\r\n")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Copied because the rows are const; the echo step is added here so that each script ends with
    // the connection carrying application bytes.
    std::vector<TFakeStep> script = row.Script;
    script.push_back(EchoRest());
    TFakeProxy fake(script);
    auto vio = MakeVio(row.Route, fake.Port(), row.TargetPort);
    ASSERT_EQ(ConnectError(*vio), "");
    EXPECT_EQ(RoundTrip(*vio, "ping"), "ping");
    // Closed before the recorded bytes are compared, which also ends the echo step.
    vio->Close();
    // Going through FromHex and back drops the spaces that group the fields in the table, so
    // "05010003 0a" compares as "050100030a".
    EXPECT_EQ(ToHex(fake.Received()), ToHex(FromHex(row.ExpectedHex)));
    EXPECT_EQ(fake.Error(), "");
  }
}

// Replies in many TCP segments with pauses are read whole, and bytes the
// peer sends right after the reply are left for the application.
TEST_F(ProxyTest, RepliesInPiecesAndBytesAfterThem) {
  struct TRow {
    const char* Name;
    TKxSocksVersion Version;
    std::vector<TFakeStep> Script;
  };
  // Offsets 1 to size - 1, which cut a reply into single bytes: 10 gives nine cuts and ten pieces.
  // Sizes 0 and 1 give no cuts.
  auto everyByte = [](size_t size) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i) cuts.push_back(i);
    return cuts;
  };
  const std::string ok5 = std::string("\x05\x00", 2);
  const std::string connected5 = std::string("\x05\x00\x00\x01\x0a\x00\x00\x01\x04\x38", 10);
  // Address type 3: 4 header bytes, the length 9, nine name bytes and the port, 16 in all. The
  // cuts {4, 5, 12} fall before the length byte, right after it and inside the name after
  // "proxyho", so the client must cope with a total length it does not know yet.
  const std::string named5 = std::string("\x05\x00\x00\x03\x09proxyhost\x04\x38", 16);
  const std::string granted4 = std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
  const std::string http = "HTTP/1.0 200 Connection established\r\nProxy-agent: fake\r\n\r\n";
  // In the HTTP row with two cuts, the offsets size - 3 and size - 1 split the final CR LF CR LF
  // into "\r", "\n\r" and "\n", the last piece with the banner attached. A search for the empty
  // line within a single received piece would miss it.
  const std::vector<TRow> rows = {
      {"SOCKS 5, byte by byte", svSocks5,
       {Expect(3), Reply(ok5, {1}, 20), Expect(10), Reply(connected5, everyByte(10), 5),
        Reply("banner")}},
      {"SOCKS 5, name reply cut in its length", svSocks5,
       {Expect(3), Reply(ok5), Expect(10), Reply(named5 + "banner", {4, 5, 12}, 20)}},
      {"SOCKS 5, reply and banner in one segment", svSocks5,
       {Expect(3), Reply(ok5), Expect(10), Reply(connected5 + "banner")}},
      {"SOCKS 4, byte by byte", svSocks4,
       {Expect(9), Reply(granted4, everyByte(8), 5), Reply("banner")}},
      {"SOCKS 4, reply and banner in one segment", svSocks4,
       {Expect(9), Reply(granted4 + "banner")}},
      {"HTTP, byte by byte", svNoSocks,
       {ExpectHeader(), Reply(http, everyByte(http.size()), 2), Reply("banner")}},
      {"HTTP, cut inside the empty line", svNoSocks,
       {ExpectHeader(), Reply(http + "banner", {http.size() - 3, http.size() - 1}, 20)}},
      {"HTTP, reply and banner in one segment", svNoSocks,
       {ExpectHeader(), Reply(http + "banner")}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TFakeProxy fake(row.Script);
    auto vio = MakeVio({.Version = row.Version, .Host = "10.0.0.1"}, fake.Port(), 1080);
    ASSERT_EQ(ConnectError(*vio), "");
    std::string banner(6, '\0');
    // Succeeds only if the handshake took exactly the reply: one byte too many would swallow the
    // "b", one too few would put the reply's last byte in front of the banner.
    EXPECT_EQ(vio->Read(reinterpret_cast<uint8_t*>(banner.data()), 0, 6), 6);
    EXPECT_EQ(banner, "banner");
    vio->Close();
    EXPECT_EQ(fake.Error(), "");
  }
}

// Replies no real proxy sends.
TEST_F(ProxyTest, BadReplies) {
  struct TRow {
    const char* Name;
    TRoute Route;
    std::vector<TFakeStep> Script;
    std::string Expected;
  };
  const TRoute socks5{.Version = svSocks5, .Host = "10.0.0.1"};
  const TRoute socks5User{.Version = svSocks5, .User = "u", .Password = "p", .Host = "10.0.0.1"};
  const TRoute socks4{.Version = svSocks4, .Host = "10.0.0.1"};
  const TRoute http{.Host = "10.0.0.1"};
  const std::string ok5 = std::string("\x05\x00", 2);
  // Builds a 10-byte SOCKS 5 reply with a zero address and port: reply5(5, 1) is 05 05 00 01 and
  // six zeros. Rows derive others from it: substr(1) behind "\x04" changes only the version, and
  // substr(0, 7) ends in the middle of the address.
  auto reply5 = [](uint8_t code, uint8_t type) {
    return std::string{'\x05', static_cast<char>(code), '\x00', static_cast<char>(type)} +
           std::string(6, '\0');
  };
  // The expected texts show the order of the checks: the version comes before the reply code and
  // the address type. For HTTP, an unknown version is quoted by its first 9 characters, so "HTTP/2
  // 200 OK" gives "HTTP/2 20", and a refusal keeps the header lines but neither the final empty
  // line nor the body.
  const std::vector<TRow> rows = {
      {"SOCKS 5, no method acceptable", socks5, {Expect(3), Reply("\x05\xff")},
       "Socks access denided"},
      {"SOCKS 5, method answer of another version", socks5,
       {Expect(3), Reply(std::string("\x04\x00", 2))}, "Socks access denided"},
      {"SOCKS 5, user name method not offered", socks5, {Expect(3), Reply("\x05\x02")},
       "Unsupported Socks auth type [2]"},
      {"SOCKS 5, GSSAPI method not offered", socks5User, {Expect(4), Reply("\x05\x01")},
       "Unsupported Socks auth type [1]"},
      {"SOCKS 5, log-in refused", socks5User,
       {Expect(4), Reply("\x05\x02"), Expect(5), Reply("\x01\x01")}, "Socks access denided"},
      {"SOCKS 5, CONNECT refused", socks5, {Expect(3), Reply(ok5), Expect(10), Reply(reply5(5, 1))},
       "Socks access denided [5]"},
      {"SOCKS 5, CONNECT reply of another version", socks5,
       {Expect(3), Reply(ok5), Expect(10), Reply("\x04" + reply5(0, 1).substr(1))},
       "Unknown Socks version"},
      {"SOCKS 5, unknown address type", socks5,
       {Expect(3), Reply(ok5), Expect(10), Reply(reply5(0, 7))}, "Unknown Socks address type [7]"},
      {"SOCKS 5, reply cut short by a close", socks5,
       {Expect(3), Reply(ok5), Expect(10), Reply(reply5(0, 1).substr(0, 7)), Hangup()},
       "Connection closed during the proxy handshake"},
      {"SOCKS 5, close instead of a method answer", socks5, {Expect(3), Hangup()},
       "Connection closed during the proxy handshake"},
      {"SOCKS 4, request rejected", socks4,
       {Expect(9), Reply(std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8))},
       "Socks access denided"},
      {"SOCKS 4, reply cut short by a close", socks4,
       {Expect(9), Reply(std::string("\x00\x5a\x00\x00", 4)), Hangup()},
       "Connection closed during the proxy handshake"},
      {"HTTP, authentication required", http,
       {ExpectHeader(), Reply("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n<html>")},
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\""},
      {"HTTP, version 2", http, {ExpectHeader(), Reply("HTTP/2 200 OK\r\n\r\n")},
       "Unknown HTTP version: HTTP/2 20"},
      {"HTTP, not HTTP at all", http, {ExpectHeader(), Reply("SSH-2.0-x\r\n\r\n")},
       "Unknown HTTP version: SSH-2.0-x"},
      {"HTTP, 1020 bytes without the empty line", http,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\nX: " + std::string(1002, 'x') + "\r\n", {}, 0)},
       "HTTP response is too large"},
      {"HTTP, close before the empty line", http,
       {ExpectHeader(), Reply("HTTP/1.0 200 OK\r\n"), Hangup()},
       "Connection closed during the proxy handshake"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TFakeProxy fake(row.Script);
    auto vio = MakeVio(row.Route, fake.Port(), 1080);
    // Written out instead of using ConnectError because the error code matters too: a refusal by
    // protocol is no system error and carries 0, unlike a time-out.
    try {
      vio->Connect();
      ADD_FAILURE() << "connected";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), row.Expected);
      EXPECT_EQ(e.ErrorCode, 0);
    }
    EXPECT_FALSE(vio->GetConnected());
  }
}

// A proxy that accepts and never answers ends the open at the connection
// time-out, and the text names the proxy host.
TEST_F(ProxyTest, SilentProxyTimesOut) {
  for (TKxSocksVersion version : {svNoSocks, svSocks4, svSocks5}) {
    SCOPED_TRACE(static_cast<int>(version));
    // Waits for far more bytes than a handshake request has, so the script never moves on. The
    // transport is declared after the fake proxy and thus destroyed before it, which closes the
    // connection the script is still reading from.
    TFakeProxy fake({Expect(1000000)});
    auto vio = MakeVio({.Version = version, .ConnectionTimeout = 1}, fake.Port(), 1080);
    auto start = TClock::now();
    try {
      vio->Connect();
      ADD_FAILURE() << "connected";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
      EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
    }
    auto elapsed = TClock::now() - start;
    // The lower bound lies a little under the one second set above, to allow for rounding of
    // timers; the upper one leaves room for a slow machine but still catches a wait that is much
    // too long.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  }
}

// Values that would change the request's meaning on the wire are refused
// before a byte goes to the proxy.
TEST_F(ProxyTest, UnsafeValuesAreRefused) {
  struct TRow {
    const char* Name;
    TRoute Route;
    std::string Expected;
  };
  const std::string control = "The %s for the proxy contains a control character (CR, LF or NUL)";
  auto controlText = [&](const char* what) { return Format(control, {what}); };
  auto tooLong = [](const char* what) {
    return Format("The %s for the Socks proxy is longer than 255 bytes", {what});
  };
  // One byte over the limit: SOCKS 5 sends the length in a single byte, where 256 would wrap to 0
  // and the value's own bytes would be read as the fields that follow.
  const std::string long256(256, 'x');
  // Strings with a NUL are given their length, 7 for "db\0evil", or the part after the NUL would
  // never reach the transport. The line feed in the user agent stands between letters because
  // white space at its ends is trimmed and accepted, as HandshakeBytes shows.
  const std::vector<TRow> rows = {
      {"HTTP, CR LF in the host", {.Host = "db\r\nX-Injected: 1"}, controlText("host name")},
      {"HTTP, NUL in the host", {.Host = std::string("db\0evil", 7)}, controlText("host name")},
      {"HTTP, LF inside the user agent", {.Host = "db", .UserAgent = "A\nB"},
       controlText("user agent")},
      {"SOCKS 4, LF in the host", {.Version = svSocks4, .Host = "db\n"}, controlText("host name")},
      {"SOCKS 4, NUL in the user ID", {.Version = svSocks4, .User = std::string("b\0b", 3)},
       controlText("user name")},
      {"SOCKS 5, CR in the user name", {.Version = svSocks5, .User = "a\rb", .Password = "p"},
       controlText("user name")},
      {"SOCKS 5, LF in the password", {.Version = svSocks5, .User = "a", .Password = "p\n"},
       controlText("password")},
      {"SOCKS 5, NUL in the host name",
       {.Version = svSocks5, .ResolveDNS = false, .Host = std::string("db\0x", 4)},
       controlText("host name")},
      {"SOCKS 5, host name of 256 bytes",
       {.Version = svSocks5, .ResolveDNS = false, .Host = long256}, tooLong("host name")},
      {"SOCKS 5, user name of 256 bytes", {.Version = svSocks5, .User = long256, .Password = "p"},
       tooLong("user name")},
      {"SOCKS 5, password of 256 bytes", {.Version = svSocks5, .User = "a", .Password = long256},
       tooLong("password")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Ready to take a single byte, so if the transport sent something before refusing, Received()
    // below would not be empty.
    TFakeProxy fake({Expect(1)});
    auto vio = MakeVio(row.Route, fake.Port(), 1080);
    EXPECT_EQ(ConnectError(*vio), row.Expected);
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_EQ(fake.Received(), "");
  }
}

TEST_F(ProxyTest, WriteSocksAddress) {
  struct TRow {
    const char* Host;
    bool ResolveDNS;
    TIPVersion IPVersion;
    int32_t Port;
    const char* ExpectedHex;
  };
  // The hex is the address type, the address and the port with its high byte first: 256 gives
  // 0100. A dotted address stays type 01 whatever ResolveDNS says, while a name with ResolveDNS
  // off becomes type 03 with its length, 0a for "db.example".
  const TRow rows[] = {
      {"10.0.0.1", false, ivIPv4, 1521, "01 0a000001 05f1"},
      {"10.0.0.1", true, ivIPv4, 0, "01 0a000001 0000"},
      {"localhost", true, ivIPv4, 256, "01 7f000001 0100"},
      {"::1", true, ivIPv6, 65535, "04 00000000000000000000000000000001 ffff"},
      {"::1", true, ivIPBoth, 80, "04 00000000000000000000000000000001 0050"},
      {"db.example", false, ivIPv4, 80, "03 0a 64622e6578616d706c65 0050"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Host);
    // No proxy options and no connection are needed: the method only fills a buffer, so the option
    // under test is set directly on the transport.
    TKxVioTcp vio(nullptr, "", "", 0, row.IPVersion);
    vio.GetProxyOptions().ResolveDNS = row.ResolveDNS;
    // Written after what the buffer holds, growing it.
    TBytes buffer{0xAA, 0xBB};
    // Writing starts at this index and not at the buffer's end: 0xAA stays and 0xBB is
    // overwritten. An IPv4 address then ends at 1 + 1 + 4 + 2 = 8, which must be both the new
    // position and the buffer's size.
    int32_t position = 1;
    vio.WriteSocksAddress(buffer, position, row.Host, row.Port);
    EXPECT_EQ(ToHex(buffer), "aa" + ToHex(FromHex(row.ExpectedHex)));
    EXPECT_EQ(position, static_cast<int32_t>(buffer.size()));
  }
}

TEST_F(ProxyTest, WriteSocksAddressOfUnknownHost) {
  TKxVioTcp vio(nullptr, "", "", 0, ivIPv4);
  TBytes buffer;
  int32_t position = 0;
  try {
    // The top-level domain "invalid" is reserved never to exist, so the look-up fails on a network
    // of normal behaviour.
    vio.WriteSocksAddress(buffer, position, "no-such-host.invalid", 80);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    // Only the start is compared, since the code and its text come from the system's resolver and
    // vary between machines.
    EXPECT_TRUE(
        e.Message().starts_with("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: "))
        << e.Message();
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_EQ(vio.LastErrorCode, e.ErrorCode);
  }
  // A failed look-up must leave the position where it was, so that the caller does not send a
  // half-written address.
  EXPECT_EQ(position, 0);
}

TEST_F(ProxyTest, CheckHttpProxyReply) {
  struct TRow {
    const char* Text;
    const char* Expected;  // "" when accepted
  };
  // The version check covers 9 characters including the space, so "HTTP/1.1" alone is an unknown
  // version while "HTTP/1.1 " passes it and fails on the missing status. Letter case counts, and
  // only 200 is accepted, not 201.
  const TRow rows[] = {
      {"HTTP/1.0 200 Connection established", ""},
      {"HTTP/1.1 200 OK\r\nVia: 1.1 p", ""},
      {"HTTP/1.1 201 Created", "HTTP error: 201 Created"},
      {"HTTP/1.1 502 Bad Gateway\r\nX: y", "HTTP error: 502 Bad Gateway\r\nX: y"},
      {"HTTP/1.2 200 OK", "Unknown HTTP version: HTTP/1.2 "},
      {"http/1.1 200 OK", "Unknown HTTP version: http/1.1 "},
      {"HTTP/1.1", "Unknown HTTP version: HTTP/1.1"},
      {"", "Unknown HTTP version: "},
      {"HTTP/1.1 ", "HTTP error: "},
      {"HTTP/1.1 20", "HTTP error: 20"},
  };
  // One unconnected transport serves all rows, as the check works on the text it is given.
  TKxVioTcp vio;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    // Stays empty when nothing is thrown, which is how a row expects acceptance.
    std::string error;
    try {
      vio.CheckHttpProxyReply(row.Text);
    } catch (const SocketException& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, row.Expected);
  }
}

// ---- SOCKS server side ----------------------------------------------------------

// A listening transport on a loopback port; Serve accepts one connection on a
// thread and hands it to a function.
class TSocksServer {
 public:
  // No port is given, so the listener is built with 0 and the system picks a free one, which
  // Port() reports. Listening already starts here, so a client may connect before the thread in
  // Serve reaches Accept.
  TSocksServer() : FListener(nullptr, "", "", 0, ivIPv4) {
    FListener.SetBindAddress("127.0.0.1");
    FListener.BindOrRaise();
    FListener.Listen(4);
  }
  // The thread uses this object's members, and destroying a std::thread that is still joinable
  // ends the program, so it is always joined first.
  ~TSocksServer() { Join(); }
  int Port() { return FListener.GetLocalPort(); }
  // Call it again only after Join: assigning to a thread that is still joinable ends the program.
  // The body runs on the new thread, so variables it captures by reference may be read by the test
  // only after Join.
  void Serve(std::function<void(TKxVioTcp&)> body) {
    FThread = std::thread([this, body] {
      try {
        TSocketHandle handle;
        TSocketAddress address;
        FListener.Accept(handle, address);
        // Owned inside the try block, so the connection is closed when the body returns and also
        // when it throws. The raw tests rely on this close to see the end of the answer.
        std::unique_ptr<TKxVioTcp> client = FListener.CreateAccepted(handle, address);
        client->SetConnectionTimeout(5);
        body(*client);
      } catch (const SocketException& e) {
        // Needs no lock, because the other thread reads it only after joining. An exception of
        // another type would leave the thread function and end the program.
        FError = e.Message();
      }
    });
  }
  // Waits for the served connection's end; the exception text it raised.
  const std::string& Join() {
    // May be called more than once, as the tests do before the destructor: later calls skip the
    // wait and return the same text.
    if (FThread.joinable()) FThread.join();
    return FError;
  }

 private:
  TKxVioTcp FListener;
  std::thread FThread;
  std::string FError;
};

// Our client against our server side: the request arrives as sent, the reply
// satisfies the client, and the connection carries bytes afterwards.
TEST_F(ProxyTest, SocksServerSideAnswersClient) {
  struct TRow {
    const char* Name;
    TRoute Route;
    const char* ExpectedHost;
    TKxSocksVersion ExpectedVersion;
  };
  // The target addresses are never contacted, since the server side only reads the request and
  // answers it. The row with a user passes without a log-in because the server picks method 0
  // whenever it is offered.
  const std::vector<TRow> rows = {
      {"SOCKS 4", {.Version = svSocks4, .User = "bob", .Host = "10.1.2.3"}, "10.1.2.3", svSocks4},
      {"SOCKS 5, address", {.Version = svSocks5, .Host = "10.1.2.3"}, "10.1.2.3", svSocks5},
      {"SOCKS 5, name, with user",
       {.Version = svSocks5, .User = "u", .Password = "p", .ResolveDNS = false,
        .Host = "db.example"},
       "db.example", svSocks5},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSocksServer server;
    std::string host;
    int32_t port = 0;
    TKxSocksVersion version = svNoSocks;
    // The request has to be read first: it sets the version that GetClientSocksVersion returns and
    // in which WriteSocksReply answers.
    server.Serve([&](TKxVioTcp& client) {
      client.ReadSocksRequest(host, port);
      version = client.GetClientSocksVersion();
      client.WriteSocksReply("10.9.8.7", 4321);
      // Echoes the client's first bytes.
      std::string data(4, '\0');
      client.Read(reinterpret_cast<uint8_t*>(data.data()), 0, 4);
      client.Write(reinterpret_cast<const uint8_t*>(data.data()), 0, 4);
    });
    auto vio = MakeVio(row.Route, server.Port(), 1521);
    EXPECT_EQ(ConnectError(*vio), "");
    EXPECT_EQ(RoundTrip(*vio, "ping"), "ping");
    vio->Close();
    // Join comes before the comparisons, as host, port and version are written on the server's
    // thread.
    EXPECT_EQ(server.Join(), "");
    EXPECT_EQ(host, row.ExpectedHost);
    EXPECT_EQ(port, 1521);
    EXPECT_EQ(version, row.ExpectedVersion);
  }
}

// Raw requests to the server side: what it reads, what it answers, and the
// texts of the requests it refuses.
TEST_F(ProxyTest, SocksServerSideRequests) {
  struct TRow {
    const char* Name;
    const char* RequestHex;
    const char* ExpectedAnswerHex;  // what the server sends before the reply
    const char* ExpectedHost;       // nullptr: the expected error follows
    const char* ExpectedError;
  };
  // Successful rows all ask for port 0050, which is 80. The only answer in them is the SOCKS 5
  // method choice, 0500 or 05ff when no offered method suits; SOCKS 4 has no such step, so nothing
  // is sent. An IPv6 address comes back as eight full groups without shortening.
  const TRow rows[] = {
      {"SOCKS 4 with user ID", "0401 0050 0a000001 626f6200", "", "10.0.0.1", ""},
      {"SOCKS 5 IPv6", "050100 05010004 00000000000000000000000000000001 0050", "0500",
       "0000:0000:0000:0000:0000:0000:0000:0001", ""},
      {"SOCKS 5 name, both methods offered", "05020200 05010003 02 6462 0050", "0500", "db", ""},
      {"unknown version", "06", "", nullptr, "Unknown Socks version"},
      {"SOCKS 4 BIND", "0402 0050 0a000001 00", "", nullptr, "Unsupported Socks command type"},
      {"SOCKS 5, only user name method offered", "050102", "05ff", nullptr,
       "Unsupported Socks auth type"},
      {"SOCKS 5, request of another version", "050100 04010001 0a000001 0050", "0500", nullptr,
       "Unknown Socks version"},
      {"SOCKS 5 BIND", "050100 05020001 0a000001 0050", "0500", nullptr,
       "Unsupported Socks command type"},
      {"SOCKS 5, unknown address type", "050100 05010009", "0500", nullptr,
       "Unknown Socks address type"},
      {"SOCKS 5, LF in the name", "050100 05010003 03 64620a 0050", "0500", nullptr,
       "The host name for the proxy contains a control character (CR, LF or NUL)"},
      {"SOCKS 5, request cut short", "050100 05010001 0a00", "0500", nullptr,
       "Connection closed during the proxy handshake"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSocksServer server;
    std::string host;
    int32_t port = 0;
    // The body reads the request but writes no reply, so all bytes the client receives come from
    // ReadSocksRequest itself.
    server.Serve([&](TKxVioTcp& client) { client.ReadSocksRequest(host, port); });
    TUniqueFd fd = ConnectLoopback(server.Port());
    ASSERT_TRUE(fd.Valid());
    // The half-close after it tells the server that no more bytes come, while the answer can still
    // be received. Without it the request that is cut short would leave the server waiting for the
    // rest.
    ASSERT_TRUE(SendAll(fd.Get(), AsText(FromHex(row.RequestHex))));
    ::shutdown(fd.Get(), SHUT_WR);
    // Everything up to the server's close: nothing past the expected answer.
    const TBytes answer = FromHex(row.ExpectedAnswerHex);
    // Asks for one byte more than expected, 3 for "0500": the comparison holds only if the server
    // closes after exactly those bytes.
    EXPECT_EQ(ToHex(RecvExact(fd.Get(), answer.size() + 1, 5000)), ToHex(answer));
    if (row.ExpectedHost != nullptr) {
      EXPECT_EQ(server.Join(), "");
      EXPECT_EQ(host, row.ExpectedHost);
      EXPECT_EQ(port, 80);
    } else {
      EXPECT_EQ(server.Join(), row.ExpectedError);
    }
  }
}

TEST_F(ProxyTest, SocksServerSideReplyBytes) {
  struct TRow {
    const char* Name;
    const char* RequestHex;
    const char* ExpectedReplyHex;
  };
  // The SOCKS 4 reply is 00 5a and six zeros, without the address passed to WriteSocksReply. The
  // SOCKS 5 bytes are the method choice 0500 followed by a 10-byte reply that does carry it:
  // 0a000001 and port 0050.
  const TRow rows[] = {
      {"SOCKS 4", "0401 0050 0a000001 00", "005a000000000000"},
      {"SOCKS 5", "050100 05010001 0a000001 0050", "0500 050000010a0000010050"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSocksServer server;
    server.Serve([&](TKxVioTcp& client) {
      std::string host;
      int32_t port = 0;
      client.ReadSocksRequest(host, port);
      client.WriteSocksReply(host, port);
    });
    TUniqueFd fd = ConnectLoopback(server.Port());
    ASSERT_TRUE(fd.Valid());
    ASSERT_TRUE(SendAll(fd.Get(), AsText(FromHex(row.RequestHex))));
    const TBytes reply = FromHex(row.ExpectedReplyHex);
    // No half-close is needed here, since the requests are complete; the server closes once it has
    // replied, and that ends the read for the extra byte.
    EXPECT_EQ(ToHex(RecvExact(fd.Get(), reply.size() + 1, 5000)), ToHex(reply));
    EXPECT_EQ(server.Join(), "");
  }
  // A transport that read no request has no version to answer in.
  TKxVioTcp vio;
  try {
    vio.WriteSocksReply("10.0.0.1", 80);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Unknown Socks version");
  }
}

}  // namespace kx::proxytest
