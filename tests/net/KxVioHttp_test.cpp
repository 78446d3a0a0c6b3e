#include "net/KxVioHttp.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "HttpTestServer.h"
#include "core/KxExceptions.h"
#include "net/KxVioSocket.h"

namespace kx::httptest {
namespace {

using TTunnelClock = std::chrono::steady_clock;

class HttpTunnelTest : public THttpTestBase {
 protected:
  // A tunnel through the script at path to the echo server.
  static std::unique_ptr<TKxVioHttp> MakeTunnel(std::string_view path = "/tunnel.php",
                                                const TProxyOptions* proxy = nullptr, int targetPort = 0) {
    THttpOptions options;
    options.Url = Url(path);
    return std::make_unique<TKxVioHttp>(nullptr, &options, proxy, "127.0.0.1",
                                        targetPort ? targetPort : Peers->Echo.Port(), ivIPv4);
  }
  static std::string Get(const std::string& path) {
    TKxHttpWebRequest request(Url(path));
    return BodyOf(*request.GetResponse());
  }
  static std::string Stats(const TKxVioHttp& tunnel) {
    return Get("/tunnel-stats?port=" + std::to_string(tunnel.GetScriptPort()));
  }
  // The script's next reply for this tunnel, whatever the action; its last
  // cut bytes are announced but never sent.
  static void NextReply(const TKxVioHttp& tunnel, const std::string& text, int cut = 0) {
    std::string escaped;
    for (const char c : text) escaped += "%" + HexOf(std::string(1, c));
    EXPECT_EQ(Get("/tunnel-ctl?port=" + std::to_string(tunnel.GetScriptPort()) + "&next=" + escaped +
                  "&cut=" + std::to_string(cut)),
              "set");
  }
  static std::string ReadExactly(TKxVio& tunnel, size_t count) {
    std::string bytes(count, '\0');
    const int32_t got = tunnel.Read(reinterpret_cast<uint8_t*>(bytes.data()), 0, static_cast<int32_t>(count));
    bytes.resize(static_cast<size_t>(std::max(got, 0)));
    return bytes;
  }
  static int32_t WriteText(TKxVio& tunnel, std::string_view text) {
    return tunnel.Write(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
  }
};

TEST(HttpTunnel, ScriptUrlAndQueries) {
  struct Row {
    const char* url;
    const char* script;
  } rows[] = {
      {"http://h/tunnel.php", "http://h/tunnel.php"},
      {"http://h/tunnel", "http://h/tunnel/"},
      {"http://h/tunnel.PHP", "http://h/tunnel.PHP/"},
      {" \thttp://h/dir/\r\n", "http://h/dir/"},
  };
  for (const Row& r : rows) {
    THttpOptions options;
    options.Url = r.url;
    TKxVioHttp tunnel(nullptr, &options, nullptr, "db", 1521, ivIPv4);
    EXPECT_EQ(tunnel.GetScriptUrl(), r.script) << r.url;
    EXPECT_FALSE(tunnel.GetConnected());
  }
  THttpOptions options;
  options.Url = "http://h/t.php";
  TKxVioHttp a(nullptr, &options, nullptr, "a b&c=d", 1521, ivIPv4);
  TKxVioHttp b(nullptr, &options, nullptr, "db", 1521, ivIPv4);
  // Two numbers of one to six digits joined by "_".
  auto isIdentifier = [](std::string_view text) {
    const size_t bar = text.find('_');
    auto isNumber = [](std::string_view digits) {
      return !digits.empty() && digits.size() <= 6 &&
             digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return bar != std::string_view::npos && isNumber(text.substr(0, bar)) && isNumber(text.substr(bar + 1));
  };
  EXPECT_TRUE(isIdentifier(a.GetConnectionId())) << a.GetConnectionId();
  EXPECT_NE(a.GetConnectionId(), b.GetConnectionId());
  EXPECT_EQ(a.GetConnectUrl(), "http://h/t.php?a=c&s=a+b%26c%3Dd&p=1521&id=" + a.GetConnectionId() + "&port=0");
  EXPECT_EQ(a.GetTransferUrl(), "http://h/t.php?a=t&s=a+b%26c%3Dd&p=1521&id=" + a.GetConnectionId() + "&port=0");
}

TEST(HttpTunnel, ClosedTunnelAnswersAtOnce) {
  THttpOptions options;
  options.Url = "http://127.0.0.1:9/t.php";
  TKxVioHttp tunnel(nullptr, &options, nullptr, "db", 1521, ivIPv4);
  uint8_t byte = 0;
  EXPECT_EQ(tunnel.ReadNoWait(&byte, 0, 1), 0);
  EXPECT_EQ(tunnel.WriteNoWait(&byte, 0, 1), 0);
  EXPECT_TRUE(tunnel.WaitForDataInternal(-1));
  EXPECT_FALSE(tunnel.WaitForDataInternal(0));
  tunnel.SetIPVersion(ivIPv6);
  EXPECT_EQ(tunnel.GetIPVersion(), ivIPv6);
}

// The transfer reply after its "OK:": the script port and its idle time-out,
// which sets the keep-alive interval.
TEST_F(HttpTunnelTest, TransferRepliesSetPortAndKeepAlive) {
  struct Row {
    std::string body;
    int32_t receiveTimeout;
    bool valid;
    int32_t port;
    int32_t intervalMs;
  } rows[] = {
      {"34567\n60\n", 0, true, 34567, 53000},   // 60 > 2 * 7: 60 - 7
      {"34567\n10\n", 30, true, 34567, 5000},   // 10 <= 60: 10 div 2
      {"1\n100\n", 30, true, 1, 70000},         // 100 - 30
      {"1\n60\n", 30, true, 1, 30000},          // 60 div 2
      {" 7 \r\n\t1 \n", 30, true, 7, 1000},     // 1 div 2 = 0: at least 1 s
      {"12", 30, false, 0, 0},                  // fewer than 4 bytes
      {"1234", 30, false, 0, 0},                // no line feed
      {"1\n2", 30, false, 0, 0},                // no second line feed
      {"x1\n2\n", 30, false, 0, 0},             // no number
      {"1\n2.5\n", 30, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(3 + r.body.size()) + "\r\n\r\nOK:" + r.body;
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf(reply)));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    uint8_t flag[3];
    ASSERT_EQ(response->Read(flag, 0, 3), 3);
    std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
    tunnel->SetReceiveTimeout(r.receiveTimeout);
    try {
      tunnel->ParseConnectReply(*response);
      EXPECT_TRUE(r.valid);
      EXPECT_EQ(tunnel->GetScriptPort(), r.port);
      EXPECT_EQ(tunnel->GetKeepAliveInterval(), r.intervalMs);
    } catch (const HttpException& e) {
      EXPECT_FALSE(r.valid);
      EXPECT_STREQ(e.what(), SInvalidHttpResponse);
    }
  }
}

TEST_F(HttpTunnelTest, CarriesAByteStreamBothWays) {
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
  tunnel->Connect();
  ASSERT_TRUE(tunnel->GetConnected());
  EXPECT_GE(tunnel->GetScriptPort(), 40001);
  EXPECT_EQ(WriteText(*tunnel, "hello"), 5);
  EXPECT_EQ(ReadExactly(*tunnel, 5), "hello");

  // 5 MiB go out as write requests of 2, 2 and 1 MiB and come back whole.
  std::string big(5 * 1024 * 1024, '\0');
  std::mt19937 random(12345);
  for (char& c : big) c = static_cast<char>(random());
  EXPECT_EQ(WriteText(*tunnel, big), static_cast<int32_t>(big.size()));
  EXPECT_EQ(tunnel->LastErrorText, "");
  EXPECT_EQ(Stats(*tunnel), "keepalives=0 writes=4 closed=0");
  const std::string back = ReadExactly(*tunnel, big.size());
  EXPECT_EQ(back.size(), big.size());
  EXPECT_TRUE(back == big);

  tunnel->Close();
  EXPECT_FALSE(tunnel->GetConnected());
  EXPECT_EQ(Stats(*tunnel), "keepalives=0 writes=4 closed=1");
  uint8_t byte;
  EXPECT_EQ(tunnel->ReadNoWait(&byte, 0, 1), 0);
  EXPECT_TRUE(tunnel->WaitForDataInternal(-1));
  EXPECT_FALSE(tunnel->WaitForDataInternal(0));
}

TEST_F(HttpTunnelTest, ReplyWithBytesLeftIsKeptForTheNextRead) {
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
  tunnel->Connect();
  EXPECT_FALSE(tunnel->WaitForDataInternal(0)) << "asks nothing with a zero wait";
  ASSERT_EQ(WriteText(*tunnel, "0123456789"), 10);
  EXPECT_TRUE(tunnel->WaitForDataInternal(-1));
  uint8_t buffer[5];
  ASSERT_EQ(tunnel->ReadNoWait(buffer, 0, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "01234");
  EXPECT_TRUE(tunnel->WaitForDataInternal(0));
  ASSERT_EQ(tunnel->ReadNoWait(buffer, 0, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "56789");
  EXPECT_FALSE(tunnel->WaitForDataInternal(0));
}

// A read reply that ends before its length lost tunnel bytes: the read
// fails instead of passing on what came as if it were all.
TEST_F(HttpTunnelTest, ReadReplyCutShortIsAnError) {
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
  tunnel->Connect();
  NextReply(*tunnel, "OK:0123456789", 5);
  uint8_t buffer[16];
  EXPECT_EQ(tunnel->ReadNoWait(buffer, 0, 16), 0);
  EXPECT_EQ(tunnel->LastErrorText, SInvalidMessageLength);
}

TEST_F(HttpTunnelTest, StatusWaitIsBoundedByItsTimeOut) {
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
  tunnel->Connect();
  const auto start = TTunnelClock::now();
  EXPECT_FALSE(tunnel->WaitForDataInternal(1500));
  const auto elapsed = TTunnelClock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(HttpTunnelTest, ScriptErrorsCloseTheTunnel) {
  struct Row {
    const char* reply;
    bool read;  // else a write
    std::string error;
  } rows[] = {
      {"ER:boom", true, "boom"},
      {"XY:zz", false, "HTTP script unknown error: XY:zz"},
      {"ER:", false, SScriptReportedError},
      {"O", true, SInvalidScriptResponse},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
    tunnel->Connect();
    NextReply(*tunnel, r.reply);
    uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
    if (r.read)
      EXPECT_EQ(tunnel->ReadNoWait(buffer, 0, 4), 0);
    else
      EXPECT_EQ(tunnel->WriteNoWait(buffer, 0, 4), 0);
    EXPECT_EQ(tunnel->LastErrorText, r.error);
    EXPECT_FALSE(tunnel->GetConnected());
    EXPECT_EQ(Stats(*tunnel).substr(Stats(*tunnel).size() - 8), "closed=1") << "the script was told";
  }
}

TEST_F(HttpTunnelTest, KeepAlivesFollowTheScriptsIdleTimeOut) {
  // An idle time-out of 2 s and a receive time-out of 30 s: 2 div 2 = 1 s.
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel("/idle2/tunnel.php");
  tunnel->Connect();
  EXPECT_EQ(tunnel->GetKeepAliveInterval(), 1000);
  auto keepAlives = [&] {
    const std::string stats = Stats(*tunnel);
    int count = -1;
    std::from_chars(stats.data() + stats.find('=') + 1, stats.data() + stats.size(), count);
    return count;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  const int idle = keepAlives();
  EXPECT_GE(idle, 1);
  EXPECT_LE(idle, 3);
  // Traffic more often than the interval leaves no room for one.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(WriteText(*tunnel, "x"), 1);
    EXPECT_EQ(ReadExactly(*tunnel, 1), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LE(keepAlives(), idle + 1) << "at most one already under way";
}

TEST_F(HttpTunnelTest, ConnectFailuresAreReported) {
  {
    // The script cannot reach the target.
    std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel("/tunnel.php", nullptr, proxytest::FreeLoopbackPort());
    tunnel->SetConnectionTimeout(5);
    try {
      tunnel->Connect();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const HttpException& e) {
      EXPECT_STREQ(e.what(), SCannotEstablishConnection);
    }
    EXPECT_EQ(tunnel->LastErrorText, SCannotEstablishConnection);
    EXPECT_FALSE(tunnel->GetConnected());
  }
  {
    // No script at all.
    THttpOptions options;
    options.Url = "http://127.0.0.1:" + std::to_string(proxytest::FreeLoopbackPort()) + "/tunnel.php";
    TKxVioHttp tunnel(nullptr, &options, nullptr, "127.0.0.1", Peers->Echo.Port(), ivIPv4);
    try {
      tunnel.Connect();
      ADD_FAILURE() << "connected without a script";
    } catch (const HttpException& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Cannot establish HTTP connection: Cannot connect to server"))
          << e.what();
    }
  }
}

TEST_F(HttpTunnelTest, IPVersionIsFixedWhileConnected) {
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel();
  tunnel->Connect();
  try {
    tunnel->SetIPVersion(ivIPv6);
    ADD_FAILURE() << "changed while connected";
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), SCannotChangeTcpVersion);
  }
  EXPECT_EQ(tunnel->LastErrorText, SCannotChangeTcpVersion);
  tunnel->Close();
  tunnel->SetIPVersion(ivIPv6);
}

TEST_F(HttpTunnelTest, UnreachableScriptEndsTheStatusWait) {
  // A script of its own, stopped once the tunnel is up.
  TProxyProcess server("http_test_server.py", PythonHttpServer());
  ASSERT_TRUE(server.Running()) << server.Error();
  THttpOptions options;
  options.Url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/tunnel.php";
  TKxVioHttp tunnel(nullptr, &options, nullptr, "127.0.0.1", Peers->Echo.Port(), ivIPv4);
  tunnel.SetReceiveTimeout(1);
  tunnel.Connect();
  server.Stop();
  const auto start = TTunnelClock::now();
  EXPECT_THROW(tunnel.WaitForDataInternal(-1), SocketException);
  EXPECT_LT(TTunnelClock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(tunnel.LastErrorText.starts_with("Cannot connect to server")) << tunnel.LastErrorText;
}

TEST_F(HttpTunnelTest, WorksThroughAWebProxy) {
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = Peers->Proxy.Port();
  std::unique_ptr<TKxVioHttp> tunnel = MakeTunnel("/tunnel.php", &proxy);
  tunnel->Connect();
  EXPECT_EQ(WriteText(*tunnel, "through"), 7);
  EXPECT_EQ(ReadExactly(*tunnel, 7), "through");
}

}  // namespace
}  // namespace kx::httptest
