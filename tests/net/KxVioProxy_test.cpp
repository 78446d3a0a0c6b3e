#include "ProxyFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kx::proxytest {

// The real proxies and the echo server behind them, started once for all
// tests of a suite.
struct TRealPeers {
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret";

  TEchoServer Echo;
  TProxyProcess Socks5{"microsocks", Microsocks()};
  TProxyProcess Socks5Auth{"microsocks with user", Microsocks(kUser, kPassword)};
  TProxyProcess Dante{"danted", Danted()};
  TProxyProcess Http{"tinyproxy", Tinyproxy(Echo.Port())};
  TProxyProcess HttpAuth{"tinyproxy with user", Tinyproxy(Echo.Port(), kUser, kPassword)};
};

// Every test checks that it leaves no descriptor and no thread behind.
class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Peers = std::make_unique<TRealPeers>(); }
  static void TearDownTestSuite() { Peers.reset(); }

  void SetUp() override {
    FDescriptors = CountProcEntries("fd");
    FThreads = CountProcEntries("task");
  }
  void TearDown() override {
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
    TProxyProcess& Proxy;
    std::vector<TExchange> Exchanges;
  };
  const std::string echo = Port16(Peers->Echo.Port());
  const std::string loopback("\x7f\x00\x00\x01", 4);
  const std::string connect5 = std::string("\x05\x01\x00\x01", 4) + loopback + echo;
  const std::string target = "127.0.0.1:" + std::to_string(Peers->Echo.Port());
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
    ASSERT_TRUE(row.Proxy.Running()) << row.Proxy.Error();
    TUniqueFd fd = ConnectLoopback(row.Proxy.Port());
    ASSERT_TRUE(fd.Valid());
    for (const TExchange& exchange : row.Exchanges) {
      ASSERT_TRUE(SendAll(fd.Get(), exchange.Send));
      std::string reply = exchange.ReplyLength > 0
                              ? RecvExact(fd.Get(), exchange.ReplyLength, 5000)
                              : RecvUntil(fd.Get(), "\r\n\r\n", 4096, 5000);
      ASSERT_TRUE(reply.starts_with(exchange.ReplyStart)) << reply;
    }
    ASSERT_TRUE(SendAll(fd.Get(), "ping"));
    EXPECT_EQ(RecvExact(fd.Get(), 4, 5000), "ping");
  }
}

// The fake proxy reads what its script expects and sends its replies cut
// into pieces that the client reads as one.
TEST_F(ProxyTest, FakeProxyFollowsItsScript) {
  TFakeProxy fake({Expect(3), Reply("abcdef", {1, 4}, 20), ExpectHeader(), EchoRest()});
  TUniqueFd fd = ConnectLoopback(fake.Port());
  ASSERT_TRUE(fd.Valid());
  ASSERT_TRUE(SendAll(fd.Get(), "xyz"));
  EXPECT_EQ(RecvExact(fd.Get(), 6, 5000), "abcdef");
  ASSERT_TRUE(SendAll(fd.Get(), "GET\r\n\r\necho"));
  EXPECT_EQ(RecvExact(fd.Get(), 4, 5000), "echo");
  fd.Reset();
  EXPECT_EQ(fake.Received(), "xyzGET\r\n\r\n");
  EXPECT_EQ(fake.Error(), "");
}

}  // namespace kx::proxytest
