// Peers of the HTTP client and tunnel tests: the loopback HTTP server of
// http_test_server.py (Python's http.server, started as a process), the
// proxy fixture's echo server and tinyproxy in front of the HTTP server, a
// pass-through I/O handler that serves "secure" URLs over plain TCP, and a
// test base that checks no descriptor or thread is left behind.
//
// The server script lies beside this header; its path comes from __FILE__,
// taken relative to the test program's folder when the compiler was given a
// relative path.  The peers of a suite are started once and stopped with it;
// the processes' output goes to their temporary folder.  Header-only, in its
// own namespace because the test sources are compiled merged.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProxyFixture.h"
#include "TestHex.h"
#include "core/KxTypes.h"
#include "net/KxHttp.h"
#include "net/KxSecureConnection.h"
#include "net/KxVio.h"
#include "net/KxVioTcp.h"

namespace kx::httptest {

using proxytest::CountProcEntries;
using proxytest::TEchoServer;
using proxytest::TProxyProcess;

inline std::string TestSourceFolder() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) file = std::filesystem::canonical("/proc/self/exe").parent_path() / file;
  return file.parent_path().string();
}

inline TProxyProcess::TCommandMaker PythonHttpServer() {
  return [](int port, const std::string&) {
    return std::vector<std::string>{"/usr/bin/python3", TestSourceFolder() + "/http_test_server.py",
                                    std::to_string(port)};
  };
}

// The server's body pattern: byte i is (7 i + 3) mod 251.
inline std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((7 * i + 3) % 251);
  return bytes;
}

inline std::string HexOf(std::string_view text) { return test::ToHex(text); }

inline std::string AsText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The whole body of a reply.
inline std::string BodyOf(TKxHttpWebResponse& response) {
  TBytes bytes;
  response.ReadAsBytes(bytes);
  return AsText(bytes);
}

// A "secure" layer that is plain TCP: lets https URLs reach the loopback
// server and records what the client asked of it.
class TPlainIOHandler : public TKxIOHandler {
 public:
  struct TContext : TKxObject {
    std::unique_ptr<TKxVioTcp> Tcp;
    bool Secure = false;
  };

  std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port, const THttpOptions*,
                                     const TProxyOptions*, const TSSLOptions* sslOptions, const TSSHOptions*,
                                     TIPVersion ipVersion) override {
    auto context = std::make_unique<TContext>();
    context->Tcp = std::make_unique<TKxVioTcp>(nullptr, "", host, port, ipVersion);
    context->Tcp->Connect();
    ++Connects;
    ServerHostName = sslOptions ? sslOptions->ServerHostName : "";
    return context;
  }
  void Disconnect(TKxObject* context) override { Tcp(context).Close(); }
  int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) override {
    TKxVioTcp& tcp = Tcp(context);
    return tcp.GetConnected() ? tcp.ReadNoWait(buffer, offset, count) : 0;
  }
  int32_t GetAvailable(TKxObject*) override { return 0; }
  int32_t Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) override {
    return Tcp(context).Write(buffer, offset, count);
  }
  bool WaitForData(TKxObject* context, int32_t timeoutMs) override {
    TKxVioTcp& tcp = Tcp(context);
    return tcp.GetConnected() && tcp.WaitForDataInternal(timeoutMs);
  }
  int32_t GetTimeout(TKxObject* context) override { return Tcp(context).GetTimeout(); }
  void SetTimeout(TKxObject* context, int32_t value) override { Tcp(context).SetTimeout(value); }
  void SetIsSecure(TKxObject* context, bool value) override {
    static_cast<TContext*>(context)->Secure = value;
    ++SecureSwitches;
  }
  bool GetIsSecure(TKxObject* context) override { return static_cast<TContext*>(context)->Secure; }

  int Connects = 0;
  int SecureSwitches = 0;
  std::string ServerHostName;

 private:
  static TKxVioTcp& Tcp(TKxObject* context) { return *static_cast<TContext*>(context)->Tcp; }
};

// The HTTP server, an echo server and tinyproxy allowed to CONNECT to the
// HTTP server only.
struct THttpPeers {
  TEchoServer Echo;
  TProxyProcess Http{"http_test_server.py", PythonHttpServer()};
  TProxyProcess Proxy{"tinyproxy", proxytest::Tinyproxy(Http.Port())};

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(Http.Port()) + std::string(path);
  }
};

// Starts the peers once per suite; every test checks that it leaves no
// descriptor and no thread behind, and that no pool outlives it.
class THttpTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Peers = std::make_unique<THttpPeers>(); }
  static void TearDownTestSuite() { Peers.reset(); }

  void SetUp() override {
    ASSERT_TRUE(Peers->Http.Running()) << Peers->Http.Error();
    ASSERT_TRUE(Peers->Proxy.Running()) << Peers->Proxy.Error();
    ASSERT_TRUE(Peers->Echo.Running());
    FDescriptors = CountProcEntries("fd");
    FThreads = CountProcEntries("task");
  }
  void TearDown() override {
    // Pooled connections and the validation thread go with the manager.
    HttpPoolShutdown();
    HttpPoolStartup();
    EXPECT_TRUE(Peers->Echo.WaitIdle(5000)) << "connections to the echo server left open";
    // The in-process echo server may still accept a connection the test
    // has already closed, and close it a moment later: the counts must hold
    // for a while.
    auto settled = [this] { return CountProcEntries("fd") == FDescriptors && CountProcEntries("task") == FThreads; };
    const auto deadline = proxytest::TClock::now() + std::chrono::seconds(3);
    for (int stable = 0; stable < 5 && proxytest::TClock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Peers->Echo.WaitIdle(1000);
      stable = settled() ? stable + 1 : 0;
    }
    EXPECT_EQ(CountProcEntries("fd"), FDescriptors) << "descriptors left open";
    EXPECT_EQ(CountProcEntries("task"), FThreads) << "threads left running";
  }

  static std::string Url(std::string_view path) { return Peers->Url(path); }
  static int Port() { return Peers->Http.Port(); }

  static inline std::unique_ptr<THttpPeers> Peers;

 private:
  int FDescriptors = 0;
  int FThreads = 0;
};

}  // namespace kx::httptest
