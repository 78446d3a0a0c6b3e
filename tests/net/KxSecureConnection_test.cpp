#include "net/KxSecureConnection.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "core/KxExceptions.h"

namespace kx::httptest {
namespace {

class SecureConnectionTest : public THttpTestBase {
 protected:
  static TLqSecureConnectionParameters EchoParameters() {
    TLqSecureConnectionParameters parameters;
    parameters.Hostname = "127.0.0.1";
    parameters.Port = Peers->Echo.Port();
    parameters.Timeout = 5;
    return parameters;
  }
};

std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(SecureConnectionParameters, EqualsIsThePoolKey) {
  struct Row {
    const char* name;
    std::function<void(TLqSecureConnectionParameters&)> change;
    bool equal;
  };
  const Row rows[] = {
      {"nothing", [](auto&) {}, true},
      {"host name case", [](auto& p) { p.Hostname = "SERVER"; }, true},
      {"group name case", [](auto& p) { p.ConnectionGroupName = "GROUP"; }, true},
      {"user agent case", [](auto& p) { p.UserAgent = "AGENT"; }, true},
      {"bind address case", [](auto& p) { p.BindAddress = "LOCAL"; }, true},
      {"proxy host case", [](auto& p) { p.ProxyOptions.Hostname = "PROXY"; }, true},
      {"proxy user case", [](auto& p) { p.ProxyOptions.Username = "USER"; }, true},
      {"time-out", [](auto& p) { p.Timeout = 99; }, true},
      {"SSL options", [](auto& p) { p.SSLOptions.CA = "ca.pem"; }, true},
      {"I/O handler", [](auto& p) { p.IOHandler = reinterpret_cast<TKxIOHandler*>(&p); }, true},
      {"resolve DNS", [](auto& p) { p.ProxyOptions.ResolveDNS = false; }, true},
      {"proxy password case", [](auto& p) { p.ProxyOptions.Password = "A"; }, false},
      {"proxy port", [](auto& p) { p.ProxyOptions.Port = 2; }, false},
      {"SOCKS version", [](auto& p) { p.ProxyOptions.SocksVersion = svSocks5; }, false},
      {"port", [](auto& p) { p.Port = 81; }, false},
      {"IP version", [](auto& p) { p.IPVersion = ivIPv6; }, false},
      {"secure", [](auto& p) { p.IsSecure = true; }, false},
      {"smallest pool", [](auto& p) { p.MinPoolSize = 1; }, false},
      {"largest pool", [](auto& p) { p.MaxPoolSize = 5; }, false},
      {"life time", [](auto& p) { p.ConnectionLifetime = 1000; }, false},
      {"host name", [](auto& p) { p.Hostname = "other"; }, false},
  };
  auto make = [] {
    TLqSecureConnectionParameters p;
    p.Hostname = "Server";
    p.Port = 80;
    p.ConnectionGroupName = "group";
    p.UserAgent = "agent";
    p.BindAddress = "local";
    p.ProxyOptions.Hostname = "proxy";
    p.ProxyOptions.Username = "user";
    p.ProxyOptions.Password = "a";
    p.ProxyOptions.Port = 1;
    return p;
  };
  for (const Row& row : rows) {
    TLqSecureConnectionParameters a = make(), b = make();
    row.change(b);
    EXPECT_EQ(TLqSecureConnectionParameters::Equals(&a, &b), row.equal) << row.name;
  }
  TLqSecureConnectionParameters a = make();
  EXPECT_FALSE(TLqSecureConnectionParameters::Equals(&a, nullptr));
  TLqSecureConnectionParameters copy;
  a.Timeout = 7;
  a.SSLOptions.Cipher = "x";
  copy.Assign(&a);
  EXPECT_TRUE(TLqSecureConnectionParameters::Equals(&a, &copy));
  EXPECT_EQ(copy.Timeout, 7);
  EXPECT_EQ(copy.SSLOptions.Cipher, "x");
}

TEST(SecureConnection, OpenRefusals) {
  TLqSecureConnectionRef connection = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
  TLqSecureConnectionParameters parameters;
  parameters.Hostname = "127.0.0.1";
  parameters.Port = 9;
  connection->Open(parameters);
  EXPECT_EQ(MessageOf([&] { connection->Open(parameters); }), SConnectionActive);
  EXPECT_EQ(MessageOf([&] { connection->OpenWithTransport(parameters, nullptr); }), SConnectionInvalidInputArgs);

  TLqSecureConnectionRef secure = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
  parameters.IsSecure = true;
  EXPECT_EQ(MessageOf([&] { secure->Open(parameters); }), SSecureConnectionNotAvailable);
}

TEST_F(SecureConnectionTest, CloseThenAbortClosesTheTransportOnce) {
  TLqSecureConnectionRef connection = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
  connection->Open(EchoParameters());
  connection->Connect(nullptr);
  int closes = 0;
  connection->SetOnClose([&](TKxVio*) { ++closes; });
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->GetRemotePort(), Peers->Echo.Port());
  EXPECT_EQ(connection->GetRemoteHost(), "127.0.0.1");
  connection->Close();
  connection->Abort();
  connection->Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(connection->Connected());
  EXPECT_TRUE(connection->Closed());
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->CheckIsValid());
  // Connect opens a closed connection again.
  connection->Connect(nullptr);
  EXPECT_TRUE(connection->CheckIsValid());
}

// A peer that accepts one connection and ends it: with a reset (linger 0)
// or a plain close.
class TOneShotPeer {
 public:
  explicit TOneShotPeer(bool reset) {
    FListen = proxytest::ListenLoopback(FPort);
    FThread = std::thread([this, reset, connected = FConnected.get_future()] {
      proxytest::TUniqueFd client(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Closed only once the client's connect has returned: a reset that
      // arrives while the client still waits for its connect to complete
      // fails the connect instead of the later writes.
      connected.wait_for(std::chrono::seconds(10));
      if (reset) {
        linger option{1, 0};
        ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
      }
    });
  }
  ~TOneShotPeer() { FThread.join(); }
  int Port() const { return FPort; }
  // A plain connection opened and connected to the peer.
  TLqSecureConnectionRef Connect() const {
    TLqSecureConnectionRef connection = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
    TLqSecureConnectionParameters parameters;
    parameters.Hostname = "127.0.0.1";
    parameters.Port = FPort;
    connection->Open(parameters);
    try {
      connection->Connect(nullptr);
    } catch (...) {
      FConnected.set_value();
      throw;
    }
    FConnected.set_value();
    return connection;
  }

 private:
  mutable std::promise<void> FConnected;
  proxytest::TUniqueFd FListen;
  int FPort = 0;
  std::thread FThread;
};

TEST_F(SecureConnectionTest, TransportFailuresRaiseSocketException) {
  {
    TOneShotPeer peer(true);
    TLqSecureConnectionRef connection = peer.Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string block(65536, 'x');
    try {
      for (int i = 0; i < 100; ++i)
        connection->WriteBytes(reinterpret_cast<const uint8_t*>(block.data()), 0, static_cast<int32_t>(block.size()));
      ADD_FAILURE() << "writes to a reset connection passed";
    } catch (const SocketException& e) {
      EXPECT_TRUE(e.ErrorCode == EPIPE || e.ErrorCode == ECONNRESET) << e.ErrorCode;
      EXPECT_TRUE(std::string(e.what()).starts_with("Error on data writing to the connection:")) << e.what();
    }
  }
  {
    TOneShotPeer peer(false);
    TLqSecureConnectionRef connection = peer.Connect();
    std::string line;
    try {
      connection->ReadLine(line);
      ADD_FAILURE() << "a line from a closed connection";
    } catch (const SocketException& e) {
      EXPECT_STREQ(e.what(), SConnectionClosed);
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
}

TEST_F(SecureConnectionTest, SecureConnectionGoesThroughTheHandler) {
  TPlainIOHandler handler;
  TLqSecureConnectionParameters parameters = EchoParameters();
  parameters.IsSecure = true;
  parameters.IOHandler = &handler;
  parameters.SSLOptions.ServerHostName = "name.test";
  TLqSecureConnectionRef connection = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
  connection->Open(parameters);
  connection->Connect(nullptr);
  EXPECT_EQ(handler.ServerHostName, "name.test");
  EXPECT_EQ(connection->GetLocalHost(), "");
  EXPECT_EQ(connection->GetRemotePort(), 0);
  EXPECT_FALSE(connection->GetIsSecure());
  connection->SetIsSecure(true);
  EXPECT_TRUE(connection->GetIsSecure());

  // The stream view carries bytes both ways through the endpoint.
  TLqSecureConnectionStream stream(*connection);
  EXPECT_EQ(stream.Write("ping", 4), 4);
  char echoed[4] = {};
  int32_t got = 0;
  while (got < 4) {
    const int32_t n = stream.Read(echoed + got, 4 - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(echoed, 4), "ping");
  EXPECT_EQ(stream.GetSize(), 0);
  connection->Close();
}

// ---- Pool

class ConnectionPoolTest : public SecureConnectionTest {
 protected:
  static TLqConnectionPool& PoolOf(TLqSecureConnection* connection) { return *connection->Pool; }
  static TLqSecureConnection* Get(const TLqSecureConnectionParameters& parameters) {
    return TLqConnectionPoolManager::GetConnection(parameters);
  }
  static TLqSecureConnection* GetConnected(const TLqSecureConnectionParameters& parameters) {
    TLqSecureConnection* connection = Get(parameters);
    if (!connection->Connected()) connection->Connect(nullptr);
    return connection;
  }
};

TEST_F(ConnectionPoolTest, RequestWaitsForAFreeSlot) {
  TLqSecureConnectionParameters parameters = EchoParameters();
  parameters.MaxPoolSize = 2;
  TLqSecureConnection* a = Get(parameters);
  TLqSecureConnection* b = Get(parameters);
  TLqConnectionPool& pool = PoolOf(a);
  EXPECT_EQ(pool.InUseCount(), 2);
  std::atomic<TLqSecureConnection*> third{nullptr};
  std::thread waiter([&] { third = Get(parameters); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(third.load(), nullptr);
  // Never connected: released, not pooled, and its slot is free again.
  EXPECT_FALSE(pool.ReturnConnection(a));
  waiter.join();
  ASSERT_NE(third.load(), nullptr);
  EXPECT_EQ(pool.InUseCount(), 2);
  EXPECT_EQ(pool.PooledCount(), 0);
  third.load()->ReturnToPool();
  b->ReturnToPool();
  EXPECT_EQ(pool.GetTotalCount(), 0);
}

TEST_F(ConnectionPoolTest, ClosedConnectionLeavesThePoolAndOthersAreCheckedAgain) {
  const TLqSecureConnectionParameters parameters = EchoParameters();
  TLqSecureConnection* a = GetConnected(parameters);
  TLqSecureConnection* b = GetConnected(parameters);
  TLqConnectionPool& pool = PoolOf(a);
  EXPECT_TRUE(pool.ReturnConnection(a));
  EXPECT_EQ(pool.PooledCount(), 1);
  // Closing a handed-out connection gives it back to the pool, which drops
  // it and raises the version.
  b->Close();
  EXPECT_EQ(pool.Version(), 1);
  EXPECT_EQ(pool.GetTotalCount(), 1);
  EXPECT_EQ(a->ValidatedVersion, 0);
  TLqSecureConnection* again = Get(parameters);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->ValidatedVersion, 1);
  EXPECT_TRUE(again->Connected());
  EXPECT_TRUE(pool.ReturnConnection(again));
}

TEST_F(ConnectionPoolTest, IdleConnectionGoesAtTheNinthValidation) {
  const TLqSecureConnectionParameters parameters = EchoParameters();
  TLqSecureConnection* a = GetConnected(parameters);
  TLqConnectionPool& pool = PoolOf(a);
  ASSERT_TRUE(pool.ReturnConnection(a));
  for (int pass = 1; pass <= 8; ++pass) {
    pool.Validate();
    EXPECT_EQ(pool.PooledCount(), 1) << "pass " << pass;
  }
  pool.Validate();
  EXPECT_EQ(pool.PooledCount(), 0);
  EXPECT_EQ(pool.GetTotalCount(), 0);
}

TEST_F(ConnectionPoolTest, LifeTimeEndsAPooledConnection) {
  TLqSecureConnectionParameters parameters = EchoParameters();
  parameters.ConnectionLifetime = 100;
  TLqSecureConnection* young = GetConnected(parameters);
  TLqConnectionPool& pool = PoolOf(young);
  EXPECT_TRUE(pool.ReturnConnection(young));
  TLqSecureConnection* old = GetConnected(parameters);
  EXPECT_EQ(old, young);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(pool.ReturnConnection(old));
  EXPECT_EQ(pool.GetTotalCount(), 0);
}

// Each pass closes (excess + 6) div 8 connections, the excess over
// MinPoolSize being the one the pass before saw.
TEST_F(ConnectionPoolTest, ValidationShrinksTheExcessByAnEighth) {
  TLqSecureConnectionParameters parameters = EchoParameters();
  parameters.MinPoolSize = 4;
  std::vector<TLqSecureConnection*> connections;
  for (int i = 0; i < 20; ++i) connections.push_back(GetConnected(parameters));
  TLqConnectionPool& pool = PoolOf(connections[0]);
  for (TLqSecureConnection* c : connections) ASSERT_TRUE(pool.ReturnConnection(c));
  struct Pass {
    int32_t excess;  // pooled - MinPoolSize - this pass's shrink
    int32_t pooled;
  } passes[] = {
      {16, 20},  // shrink (0 + 6) div 8 = 0
      {14, 18},  // (16 + 6) div 8 = 2
      {12, 16},  // (14 + 6) div 8 = 2
      {10, 14},  // (12 + 6) div 8 = 2
      {8, 12},   // (10 + 6) div 8 = 2
      {7, 11},   // (8 + 6) div 8 = 1
  };
  for (size_t i = 0; i < std::size(passes); ++i) {
    pool.Validate();
    EXPECT_EQ(pool.Excess(), passes[i].excess) << "pass " << i + 1;
    EXPECT_EQ(pool.PooledCount(), passes[i].pooled) << "pass " << i + 1;
  }
}

// An excess of 1 or less closes nothing.
TEST_F(ConnectionPoolTest, SmallExcessKeepsThePool) {
  TLqSecureConnectionParameters parameters = EchoParameters();
  parameters.MinPoolSize = 2;
  TLqSecureConnection* a = GetConnected(parameters);
  TLqSecureConnection* b = GetConnected(parameters);
  TLqSecureConnection* c = GetConnected(parameters);
  TLqConnectionPool& pool = PoolOf(a);
  for (TLqSecureConnection* x : {a, b, c}) ASSERT_TRUE(pool.ReturnConnection(x));
  for (int pass = 0; pass < 3; ++pass) pool.Validate();
  EXPECT_EQ(pool.Excess(), 1);
  EXPECT_EQ(pool.PooledCount(), 3);
}

TEST_F(ConnectionPoolTest, EmptyPoolGoesWithTheNextPass) {
  TLqSecureConnectionParameters parameters = EchoParameters();
  TLqSecureConnection* a = Get(parameters);
  TLqConnectionPool* pool = &PoolOf(a);
  EXPECT_FALSE(pool->ReturnConnection(a));
  TLqConnectionPoolManager* manager = TLqConnectionPoolManager::Current();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->PoolCount(), 1);
  EXPECT_TRUE(manager->ValidatePools());
  EXPECT_EQ(manager->PoolCount(), 0);

  // A failing open leaves the counts as they were.
  parameters.IsSecure = true;
  EXPECT_EQ(MessageOf([&] { Get(parameters); }), SSecureConnectionNotAvailable);
  ASSERT_EQ(manager->PoolCount(), 1);
  EXPECT_EQ(manager->PoolAt(0)->GetTotalCount(), 0);
  EXPECT_EQ(manager->PoolAt(0)->Users, 0);
}

}  // namespace
}  // namespace kx::httptest
