#include "engine/KxConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxTime.h"
#include "core/KxWaitHook.h"
#include "engine/KxProps.h"

namespace kx {
// Named, so the helpers stay apart from other tests in the unity build.
namespace pool_test {
namespace {

// ---- fakes

// What the fake connections and pools report, shared by every test.
struct TWorld {
  std::atomic<int> Created{0};
  std::atomic<int> Connects{0};
  std::atomic<int> Disconnects{0};
  std::atomic<int> Freed{0};
  std::atomic<int> Checks{0};
  std::atomic<int> PoolsCreated{0};
  std::atomic<int> PoolsFreed{0};
  std::atomic<bool> FailConnect{false};
  std::atomic<bool> FailInit{false};
  std::atomic<bool> FailDisconnect{false};
  // The test pools close a connection the moment they take it back, as a
  // caller on another thread may do at once (taking it out and finding it
  // expired).
  std::atomic<bool> CloseOnReturn{false};
  // Run inside every check of a connection (as the host's code may run
  // during a check's round trip), and inside every connect.
  std::function<void()> DuringCheck;
  std::function<void()> DuringConnect;
};
TWorld* gWorld = nullptr;

// The pools' clock: the tick clock the connections stamp their connect time
// with, moved on by the tests.
std::atomic<int64_t> gClockShift{0};
uint64_t TestClock() { return GetTickCountMs() + static_cast<uint64_t>(gClockShift.load()); }
void AdvanceClock(int64_t ms) { gClockShift += ms; }

class TFakeConnection : public TKxConnection {
  KX_DECLARE_CLASS(TFakeConnection, TKxConnection)

 public:
  TFakeConnection() : Id(++gWorld->Created) {}
  ~TFakeConnection() override { ++gWorld->Freed; }

  const TKxCommandClass& GetCommandClass() override { return TKxCommandClass::Base(); }
  TKxRecordSetClass GetRecordSetClass() override { return nullptr; }
  TKxTransactionClass GetTransactionClass() override { return nullptr; }
  TKxLoaderClass GetLoaderClass() override { return nullptr; }
  TKxMetaDataClass GetMetaDataClass() override { return nullptr; }
  void Connect(const std::string& connectString) override {
    if (gWorld->FailConnect) throw Exception("connect refused");
    if (gWorld->DuringConnect) gWorld->DuringConnect();
    ++gWorld->Connects;
    TKxConnection::Connect(connectString);
    FConnected = true;
  }
  void Disconnect() override {
    if (!FConnected) return;
    FConnected = false;
    ++gWorld->Disconnects;
    if (gWorld->FailDisconnect) throw Exception("disconnect failed");
  }
  void Ping() override {}
  void AssignConnect(TKxConnection*) override {}
  void CheckIsValid() override {
    ++gWorld->Checks;
    ++ChecksOfThis;
    if (gWorld->DuringCheck) gWorld->DuringCheck();
    if (ThrowOnCheck) throw Exception("probe failed");
    if (!Alive) IsValid = false;
  }
  std::string GetServerVersion() override { return {}; }
  std::string GetServerVersionFull() override { return {}; }
  std::string GetClientVersion() override { return {}; }
  void SetServer(const std::string& value) override {
    if (gWorld->FailInit) throw Exception("bad server");
    TKxConnection::SetServer(value);
  }
  bool SetProp(int32_t prop, const TVariant& value) override {
    PropLog.push_back(prop);
    return TKxConnection::SetProp(prop, value);
  }

  const int Id;
  bool Alive = true;
  bool ThrowOnCheck = false;
  int ChecksOfThis = 0;
  std::vector<int32_t> PropLog;
  // Set while a caller holds the connection: two holders at once is a fault.
  std::atomic<int> Holders{0};
};

// A connection a caller made itself (as the Python layer does when an
// overflow pool answers none).
std::unique_ptr<TFakeConnection> OwnConnection() {
  auto connection = std::make_unique<TFakeConnection>();
  connection->Connect("");
  return connection;
}

// A member of the test pools that counts their creation.
struct TPoolCounted {
  TPoolCounted() { ++gWorld->PoolsCreated; }
};

class TTestPool : public TKxLocalConnectionPool {
  KX_DECLARE_CLASS(TTestPool, TKxLocalConnectionPool)

 public:
  using TKxLocalConnectionPool::TKxLocalConnectionPool;

 protected:
  ~TTestPool() override { ++gWorld->PoolsFreed; }
  TPoolCounted FCounted;
  TKxConnectorClass GetConnectorClass() override {
    return [] { return std::unique_ptr<TKxConnection>(new TFakeConnection()); };
  }
  bool AddIdle(std::unique_ptr<TKxConnection>& connection, int32_t returnNumber) override {
    if (!TKxLocalConnectionPool::AddIdle(connection, returnNumber)) return false;
    if (gWorld->CloseOnReturn) Clear();
    return true;
  }
};

// A handler nothing connects through: it only lists its clients.
class TListingIOHandler : public TKxIOHandler {
 public:
  std::unique_ptr<TKxObject> Connect(const std::string&, int32_t, const THttpOptions*, const TProxyOptions*,
                                     const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
    return nullptr;
  }
};

class TTestOverflowPool : public TKxOverflowConnectionPool {
  KX_DECLARE_CLASS(TTestOverflowPool, TKxOverflowConnectionPool)

 public:
  using TKxOverflowConnectionPool::TKxOverflowConnectionPool;

 protected:
  ~TTestOverflowPool() override { ++gWorld->PoolsFreed; }
  TPoolCounted FCounted;
};

// Set by a test that waits for a manager's own part to be destroyed.
std::atomic<TEvent*> gManagerPartGone{nullptr};
void TellManagerPartGone() {
  if (TEvent* gone = gManagerPartGone.load()) gone->SetEvent();
}

// Stops one caller inside the manager (under its lock, comparing pool keys)
// until the test opens it.
struct TKeyGate {
  TEvent Entered{true, false};
  TEvent Open{true, false};
};
std::atomic<TKeyGate*> gKeyGate{nullptr};

// Parameters whose pools hold the next comparison of keys at the gate.
class TGatedParameters : public TKxConnectionParameters {
 public:
  std::unique_ptr<TKxConnectionParameters> Create() const override { return std::make_unique<TGatedParameters>(); }
  bool Equals(const TKxConnectionParameters* other) const override {
    if (TKeyGate* gate = gKeyGate.exchange(nullptr)) {
      gate->Entered.SetEvent();
      gate->Open.WaitFor();
    }
    return TKxConnectionParameters::Equals(other);
  }
};

TPoolManagerOptions TestOptions(uint32_t intervalMs = 30000, uint32_t stepMs = 200) {
  return TPoolManagerOptions{TestClock, intervalMs, stepMs};
}

// Pools that make connections.
class TLocalManager : public TKxConnectionPoolManager {
  KX_DECLARE_CLASS(TLocalManager, TKxConnectionPoolManager)

 public:
  explicit TLocalManager(TPoolManagerOptions options = TestOptions()) : TKxConnectionPoolManager(std::move(options)) {}
  ~TLocalManager() override { TellManagerPartGone(); }

  static int32_t GetPoolManagerIndex() { return Index; }
  static void SetPoolManagerIndex(int32_t index) { Index = index; }
  static inline int32_t Index = -1;

  TSharedRef<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& parameters) override {
    return TSharedRef<TKxConnectionPool>::Adopt(new TTestPool(this, parameters));
  }
};

// Overflow pools, as the Python layer uses them.
class TOverflowManager : public TKxOverflowConnectionPoolManager {
  KX_DECLARE_CLASS(TOverflowManager, TKxOverflowConnectionPoolManager)

 public:
  explicit TOverflowManager(TPoolManagerOptions options = TestOptions())
      : TKxOverflowConnectionPoolManager(std::move(options)) {}
  ~TOverflowManager() override { TellManagerPartGone(); }

  static int32_t GetPoolManagerIndex() { return Index; }
  static void SetPoolManagerIndex(int32_t index) { Index = index; }
  static inline int32_t Index = -1;

  TSharedRef<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& parameters) override {
    return TSharedRef<TKxConnectionPool>::Adopt(new TTestOverflowPool(this, parameters));
  }
};

// The steps of the class-level GetConnection on one manager.
TKxConnection* Take(TKxConnectionPoolManager& manager, TKxConnectionParameters& parameters) {
  TKxConnectionPool* pool = manager.GetConnectionPool(parameters);
  try {
    TKxConnection* connection = manager.InternalGetConnection(pool, parameters);
    manager.ReleasePool(pool);
    return connection;
  } catch (...) {
    manager.ReleasePool(pool);
    throw;
  }
}

TFakeConnection* TakeFake(TKxConnectionPoolManager& manager, TKxConnectionParameters& parameters) {
  return static_cast<TFakeConnection*>(Take(manager, parameters));
}

TKxConnectionPool* PoolOf(TKxConnection* connection) { return static_cast<TKxConnectionPool*>(connection->Pool); }

// Returns a connection as its owner does; whether the pool kept it.
bool Give(TKxConnection* connection) { return PoolOf(connection)->ReturnConnection(connection); }

TKxLocalConnectionPool& PoolFor(TKxConnectionPoolManager& manager, const TKxConnectionParameters& parameters) {
  TKxConnectionPool* pool = manager.GetConnectionPool(parameters);
  manager.ReleasePool(pool);
  return static_cast<TKxLocalConnectionPool&>(*pool);
}

// A reference that keeps the pool of the parameters alive even after its
// manager drops it.
TSharedRef<TKxLocalConnectionPool> HoldPool(TKxConnectionPoolManager& manager, const TKxConnectionParameters& parameters) {
  return TSharedRef<TKxLocalConnectionPool>::Share(&PoolFor(manager, parameters));
}

TKxConnectionParameters Params(int32_t maxPoolSize = 100) {
  TKxConnectionParameters parameters;
  parameters.Username = "scott";
  parameters.Password = "tiger";
  parameters.Server = "db";
  parameters.ConnectionString = "User ID=scott;Password=tiger;Data Source=db";
  parameters.MaxPoolSize = maxPoolSize;
  return parameters;
}

class ConnectionPool : public ::testing::Test {
 protected:
  void SetUp() override {
    gWorld = &World;
    gClockShift = 0;
  }
  void TearDown() override { gWorld = nullptr; }
  TWorld World;
};

// ---- the pool key

TEST_F(ConnectionPool, ParametersEquality) {
  TKxIOHandler* handler = reinterpret_cast<TKxIOHandler*>(this);
  struct Row {
    const char* label;
    std::function<void(TKxConnectionParameters&)> change;
    bool equal;
  } rows[] = {
      {"unchanged", [](TKxConnectionParameters&) {}, true},
      {"user name case", [](TKxConnectionParameters& p) { p.Username = "SCOTT"; }, true},
      {"server case", [](TKxConnectionParameters& p) { p.Server = "DB"; }, true},
      {"owner reference", [](TKxConnectionParameters& p) { p.OwnerRef[0] = &p; }, true},
      {"user name", [](TKxConnectionParameters& p) { p.Username = "scot"; }, false},
      {"password case", [](TKxConnectionParameters& p) { p.Password = "TIGER"; }, false},
      {"connection string case", [](TKxConnectionParameters& p) { p.ConnectionString += ";"; }, false},
      {"pool id", [](TKxConnectionParameters& p) { p.PoolId = 1; }, false},
      {"min size", [](TKxConnectionParameters& p) { p.MinPoolSize = 1; }, false},
      {"max size", [](TKxConnectionParameters& p) { p.MaxPoolSize = 99; }, false},
      {"lifetime", [](TKxConnectionParameters& p) { p.ConnectionLifeTime = 1; }, false},
      {"validate", [](TKxConnectionParameters& p) { p.Validate = true; }, false},
      {"I/O handler", [handler](TKxConnectionParameters& p) { p.IOHandler = handler; }, false},
      {"SSL options on one side", [](TKxConnectionParameters& p) { p.SSLOptions = std::make_unique<TSSLOptions>(); }, false},
      {"proxy options on one side", [](TKxConnectionParameters& p) { p.SetProp(prpProxyPort, TVariant(int32_t{1})); }, false},
  };
  for (const Row& r : rows) {
    TKxConnectionParameters a = Params();
    TKxConnectionParameters b = Params();
    r.change(b);
    EXPECT_EQ(a.Equals(&b), r.equal) << r.label;
    EXPECT_EQ(b.Equals(&a), r.equal) << r.label;
  }
  TKxConnectionParameters a = Params();
  EXPECT_FALSE(a.Equals(nullptr));

  // Options on both sides compare by their contents.
  TKxConnectionParameters b = Params();
  a.CreateOptions();
  b.CreateOptions();
  EXPECT_TRUE(a.Equals(&b));
  b.SetProp(prpSSLCipher, TVariant("AES"));
  EXPECT_FALSE(a.Equals(&b));
}

TEST_F(ConnectionPool, ParametersCopyAndText) {
  TKxConnectionParameters source = Params();
  source.PoolId = 3;
  source.MinPoolSize = 1;
  source.ConnectionLifeTime = 5000;
  source.Validate = true;
  source.SetProp(prpHttpUrl, TVariant("http://h/t"));
  std::unique_ptr<TKxConnectionParameters> copy = source.Create();
  copy->Assign(&source);
  EXPECT_TRUE(copy->Equals(&source));
  ASSERT_NE(copy->HttpOptions, nullptr);
  EXPECT_EQ(copy->HttpOptions->Url, "http://h/t");
  EXPECT_EQ(copy->SSLOptions, nullptr);

  EXPECT_EQ(source.GetText(),
            "Username=scott\rServer=db\rPoolId=3\rMinPoolSize=1\rMaxPoolSize=100\rConnectionLifeTime=5000\r"
            "Validate=True\r");
  EXPECT_EQ(TKxConnectionParameters().GetPoolText(),
            "PoolId=0\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
}

TEST_F(ConnectionPool, ParametersTakeTheTransportCodes) {
  TKxConnectionParameters p;
  struct Row {
    int32_t code;
    TVariant value;
    std::function<std::string(const TKxConnectionParameters&)> read;
    std::string want;
  } rows[] = {
      {prpUseHttp, TVariant(true), [](auto& q) { return std::to_string(q.HttpOptions->Enabled); }, "1"},
      {prpHttpUrl, TVariant("u"), [](auto& q) { return q.HttpOptions->Url; }, "u"},
      {prpHttpUsername, TVariant("hu"), [](auto& q) { return q.HttpOptions->Username; }, "hu"},
      {prpHttpPassword, TVariant("hp"), [](auto& q) { return q.HttpOptions->Password; }, "hp"},
      {prpHttpTrustServerCertificate, TVariant(true), [](auto& q) { return std::to_string(q.HttpOptions->TrustServerCertificate); }, "1"},
      {prpProxyHostname, TVariant("ph"), [](auto& q) { return q.ProxyOptions->Hostname; }, "ph"},
      {prpProxyPort, TVariant(int32_t{1080}), [](auto& q) { return std::to_string(q.ProxyOptions->Port); }, "1080"},
      {prpProxyUsername, TVariant("pu"), [](auto& q) { return q.ProxyOptions->Username; }, "pu"},
      {prpProxyPassword, TVariant("pp"), [](auto& q) { return q.ProxyOptions->Password; }, "pp"},
      {prpProxySocksVersion, TVariant(int32_t{0x102}), [](auto& q) { return std::to_string(int(q.ProxyOptions->SocksVersion)); }, "2"},
      {prpProxyResolveDNS, TVariant(false), [](auto& q) { return std::to_string(q.ProxyOptions->ResolveDNS); }, "0"},
      {prpSSLCA, TVariant("ca"), [](auto& q) { return q.SSLOptions->CA; }, "ca"},
      {prpSSLCert, TVariant("ce"), [](auto& q) { return q.SSLOptions->Cert; }, "ce"},
      {prpSSLKey, TVariant("k"), [](auto& q) { return q.SSLOptions->Key; }, "k"},
      {prpSSLCipher, TVariant("ci"), [](auto& q) { return q.SSLOptions->Cipher; }, "ci"},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(p.SetProp(r.code, r.value)) << r.code;
    EXPECT_EQ(r.read(p), r.want) << r.code;
  }
  for (int32_t code : {prpUseSSL, prpServer, prpSSLTrustServerCertificate}) {
    try {
      p.SetProp(code, TVariant(true));
      ADD_FAILURE() << code;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), std::to_string(code) + " (KxConnectionPool)");
    }
  }
}

TEST_F(ConnectionPool, EqualKeysShareAPool) {
  TLocalManager manager;
  TKxConnectionParameters a = Params();
  TKxConnectionParameters upper = Params();
  upper.Username = "SCOTT";
  upper.Server = "Db";
  upper.OwnerRef[1] = &upper;
  TKxConnectionPool* pool = &PoolFor(manager, a);
  EXPECT_EQ(&PoolFor(manager, upper), pool);
  EXPECT_EQ(pool->Parameters().OwnerRef[1], &upper);
  EXPECT_EQ(manager.PoolCount(), 1);
  for (auto change : {+[](TKxConnectionParameters& p) { p.Password = "other"; },
                      +[](TKxConnectionParameters& p) { p.ConnectionString = "x"; },
                      +[](TKxConnectionParameters& p) { p.PoolId = 7; }}) {
    TKxConnectionParameters other = Params();
    change(other);
    EXPECT_NE(&PoolFor(manager, other), pool);
  }
  EXPECT_EQ(manager.PoolCount(), 4);
}

// ---- handing out and taking back

TEST_F(ConnectionPool, AReturnedConnectionIsHandedOutAgain) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  TFakeConnection* first = TakeFake(manager, parameters);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(World.Connects, 1);
  EXPECT_TRUE(first->GetConnected());
  EXPECT_EQ(first->GetServer(), "db");
  EXPECT_EQ(first->GetUsername(), "scott");
  EXPECT_EQ(first->GetPassword(), "tiger");
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  EXPECT_EQ(first->Pool, &pool);
  EXPECT_EQ(pool.InUseCount(), 1);

  first->ReturnToPool();
  EXPECT_EQ(first->Pool, nullptr);
  EXPECT_EQ(pool.IdleCount(), 1);
  EXPECT_EQ(pool.InUseCount(), 0);

  TFakeConnection* second = TakeFake(manager, parameters);
  EXPECT_EQ(second, first);
  EXPECT_EQ(World.Connects, 1);
  EXPECT_EQ(first->ChecksOfThis, 0);
  EXPECT_TRUE(Give(second));
}

TEST_F(ConnectionPool, ReturnToPoolReadsNothingOfTheConnectionOnceHandedBack) {
  TLocalManager manager;
  TListingIOHandler handler;
  TKxConnectionParameters parameters = Params();
  parameters.IOHandler = &handler;
  TFakeConnection* connection = TakeFake(manager, parameters);
  ASSERT_EQ(connection->IOHandler, &handler);
  const TKxObject* address = connection;
  World.CloseOnReturn = true;
  connection->ReturnToPool();
  // The pool kept the connection and it was gone before ReturnToPool ended;
  // the registration still names it, as the pool reported it kept.
  EXPECT_EQ(World.Freed, 1);
  EXPECT_EQ(handler.Clients(), (std::vector<TKxObject*>{const_cast<TKxObject*>(address)}));
}

TEST_F(ConnectionPool, IdleConnectionsLeaveOldestFirst) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  std::vector<TFakeConnection*> out;
  for (int i = 0; i < 3; ++i) out.push_back(TakeFake(manager, parameters));
  for (TFakeConnection* c : {out[1], out[0], out[2]}) Give(c);
  for (TFakeConnection* want : {out[1], out[0], out[2]}) EXPECT_EQ(TakeFake(manager, parameters), want);
  for (TFakeConnection* c : out) Give(c);
}

TEST_F(ConnectionPool, LifetimeEndsAConnection) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.ConnectionLifeTime = 60000;
  struct Row {
    int64_t age;
    bool kept;
  } rows[] = {{0, true}, {59000, true}, {61000, false}};
  for (const Row& r : rows) {
    gClockShift = 0;
    World.Disconnects = 0;
    TFakeConnection* connection = TakeFake(manager, parameters);
    AdvanceClock(r.age);
    EXPECT_EQ(Give(connection), r.kept) << r.age;
    EXPECT_EQ(World.Disconnects, r.kept ? 0 : 1) << r.age;
    PoolFor(manager, parameters).Clear();
  }

  // An idle connection that outlives its lifetime is not handed out.
  gClockShift = 0;
  TFakeConnection* old = TakeFake(manager, parameters);
  int oldId = old->Id;
  ASSERT_TRUE(Give(old));
  AdvanceClock(60001);
  TFakeConnection* fresh = TakeFake(manager, parameters);
  EXPECT_NE(fresh->Id, oldId);
  EXPECT_EQ(PoolFor(manager, parameters).IdleCount(), 0);
  Give(fresh);
}

TEST_F(ConnectionPool, ValidateChecksEveryReuse) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.Validate = true;
  TFakeConnection* connection = TakeFake(manager, parameters);
  for (int i = 1; i <= 3; ++i) {
    // Taken back with a current version: no check on return.
    Give(connection);
    connection = TakeFake(manager, parameters);
    EXPECT_EQ(connection->ChecksOfThis, i);
  }
  Give(connection);
}

TEST_F(ConnectionPool, WithoutValidateOnlyAValidationRequestCausesACheck) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  TFakeConnection* connection = TakeFake(manager, parameters);
  Give(connection);
  connection = TakeFake(manager, parameters);
  EXPECT_EQ(connection->ChecksOfThis, 0);
  Give(connection);
  pool.RequestValidation();
  connection = TakeFake(manager, parameters);
  EXPECT_EQ(connection->ChecksOfThis, 1);
  EXPECT_EQ(connection->PoolVersion, pool.ValidateVersion());
  // Out while a validation is requested: checked when it comes back.
  pool.RequestValidation();
  EXPECT_TRUE(Give(connection));
  EXPECT_EQ(connection->ChecksOfThis, 2);
}

TEST_F(ConnectionPool, AConnectionFailingItsCheckIsNeverHandedOut) {
  struct Row {
    const char* label;
    bool alive;
    bool throws;
  } rows[] = {{"dead", false, false}, {"probe raises", true, true}};
  for (const Row& r : rows) {
    TLocalManager manager;
    TKxConnectionParameters parameters = Params();
    parameters.Validate = true;
    TFakeConnection* connection = TakeFake(manager, parameters);
    int deadId = connection->Id;
    Give(connection);
    connection->Alive = r.alive;
    connection->ThrowOnCheck = r.throws;
    int disconnects = World.Disconnects;
    TFakeConnection* next = TakeFake(manager, parameters);
    EXPECT_NE(next->Id, deadId) << r.label;
    EXPECT_TRUE(next->IsValid) << r.label;
    EXPECT_EQ(World.Disconnects, disconnects + 1) << r.label;
    Give(next);
  }
}

TEST_F(ConnectionPool, ATakeFromInsideATakeOfTheSamePoolTakesAsAnyTakeDoes) {
  // Code run during a validating take's check (a signal handler) asks the
  // same pool, and another pool, for a connection: each gets one of its
  // own (never the one being checked), the outer take going on.
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.Validate = true;
  TKxConnectionParameters other = Params();
  other.Username = "adams";
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  TFakeConnection* idle = TakeFake(manager, parameters);
  Give(idle);
  TFakeConnection* fromSame = nullptr;
  TFakeConnection* fromOther = nullptr;
  int inUseMeanwhile = 0;
  bool armed = true;
  World.DuringCheck = [&] {
    if (!std::exchange(armed, false)) return;
    fromSame = TakeFake(manager, parameters);
    fromOther = TakeFake(manager, other);
    inUseMeanwhile = pool.InUseCount();
  };
  TFakeConnection* connection = TakeFake(manager, parameters);
  World.DuringCheck = nullptr;
  EXPECT_EQ(connection, idle);
  ASSERT_NE(fromSame, nullptr);
  ASSERT_NE(fromOther, nullptr);
  EXPECT_NE(fromSame, idle);
  EXPECT_EQ(inUseMeanwhile, 2);
  EXPECT_EQ(connection->ChecksOfThis, 1);
  EXPECT_EQ(World.Created, 3);
  Give(fromOther);
  Give(fromSame);
  Give(connection);
  EXPECT_EQ(pool.InUseCount(), 0);
  EXPECT_EQ(pool.IdleCount(), 2);
}

TEST_F(ConnectionPool, OtherTakesGoOnWhileATakeWaitsOnTheNetwork) {
  // A take's check of an idle connection, and a take's connect, stand for
  // waits on the network that last until the test lets them end: another
  // take of the pool goes on meanwhile, counted, and the pool's maximum
  // (2) holds: a third waits for room until one comes back.
  struct Row {
    const char* label;
    bool checking;  // the first take checks an idle connection, else connects a new one
  } rows[] = {{"check", true}, {"connect", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TWorld world;
    gWorld = &world;
    {
      TLocalManager manager;
      TKxConnectionParameters parameters = Params(2);
      parameters.Validate = true;
      TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
      if (r.checking) Give(TakeFake(manager, parameters));
      TEvent inside;
      TEvent finish;
      std::atomic<bool> armed{true};
      auto stall = [&] {
        if (!armed.exchange(false)) return;
        inside.SetEvent();
        finish.WaitFor();
      };
      if (r.checking)
        world.DuringCheck = stall;
      else
        world.DuringConnect = stall;
      std::atomic<TFakeConnection*> first{nullptr};
      std::thread slow([&] { first = TakeFake(manager, parameters); });
      ASSERT_TRUE(inside.WaitFor(10000));
      // The second take: a new connection, while the first still waits.
      TFakeConnection* second = TakeFake(manager, parameters);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(first.load(), nullptr);
      EXPECT_EQ(pool.InUseCount(), 2);
      // The third finds the pool full and waits for room.
      std::atomic<TFakeConnection*> third{nullptr};
      std::thread waiter([&] { third = TakeFake(manager, parameters); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(third.load(), nullptr);
      finish.SetEvent();
      slow.join();
      ASSERT_NE(first.load(), nullptr);
      EXPECT_NE(first.load(), second);
      EXPECT_EQ(third.load(), nullptr);
      Give(second);
      waiter.join();
      EXPECT_EQ(third.load(), second);
      EXPECT_EQ(pool.InUseCount(), 2);
      EXPECT_LE(world.Created - world.Freed, 2);
      world.DuringCheck = nullptr;
      world.DuringConnect = nullptr;
      Give(first.load());
      Give(third.load());
      EXPECT_EQ(pool.InUseCount(), 0);
    }
    EXPECT_EQ(world.Freed, world.Created);
  }
  gWorld = &World;
}

TEST_F(ConnectionPool, AnInvalidConnectionIsNotTakenBack) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  TFakeConnection* connection = TakeFake(manager, parameters);
  connection->IsValid = false;
  EXPECT_FALSE(Give(connection));
  EXPECT_EQ(PoolFor(manager, parameters).InUseCount(), 0);
  EXPECT_EQ(World.Freed, 1);
}

TEST_F(ConnectionPool, InvalidateDropsIdleAndOutstandingConnections) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  TFakeConnection* idle = TakeFake(manager, parameters);
  TFakeConnection* out = TakeFake(manager, parameters);
  int idleId = idle->Id;
  Give(idle);
  manager.InvalidateAll();
  EXPECT_FALSE(Give(out));
  TFakeConnection* next = TakeFake(manager, parameters);
  EXPECT_NE(next->Id, idleId);
  EXPECT_EQ(World.Freed, 2);
  EXPECT_TRUE(Give(next));
}

TEST_F(ConnectionPool, ForeignAndRepeatedReturnsAreRefused) {
  TLocalManager manager;
  TKxConnectionParameters a = Params();
  TKxConnectionParameters b = Params();
  b.PoolId = 2;
  TFakeConnection* fromA = TakeFake(manager, a);
  TKxLocalConnectionPool& poolB = PoolFor(manager, b);
  EXPECT_THROW(poolB.ReturnConnection(fromA), EAssertionFailed);
  EXPECT_THROW(poolB.PutConnection(fromA), EAssertionFailed);
  EXPECT_EQ(poolB.IdleCount(), 0);
  EXPECT_EQ(fromA->Pool, &PoolFor(manager, a));

  TKxLocalConnectionPool& poolA = PoolFor(manager, a);
  ASSERT_TRUE(Give(fromA));
  EXPECT_THROW(poolA.ReturnConnection(fromA), EAssertionFailed);
  EXPECT_THROW(fromA->ReturnToPool(), EAssertionFailed);
  EXPECT_EQ(poolA.IdleCount(), 1);
  EXPECT_EQ(poolA.InUseCount(), 0);
}

TEST_F(ConnectionPool, FailuresOfNewConnectionsGiveTheirPlaceBack) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(1);
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  World.FailConnect = true;
  EXPECT_THROW(Take(manager, parameters), Exception);
  EXPECT_EQ(pool.InUseCount(), 0);
  EXPECT_EQ(World.Freed, 1);
  World.FailConnect = false;
  World.FailInit = true;
  EXPECT_THROW(Take(manager, parameters), Exception);
  EXPECT_EQ(pool.InUseCount(), 0);
  EXPECT_EQ(World.Freed, 2);
  World.FailInit = false;
  // The one place is free again.
  TFakeConnection* connection = TakeFake(manager, parameters);
  EXPECT_EQ(pool.InUseCount(), 1);
  World.FailDisconnect = true;
  connection->IsValid = false;
  EXPECT_FALSE(Give(connection));
  EXPECT_EQ(World.Freed, 3);
}

TEST_F(ConnectionPool, NewConnectionsGetTheTransportOptions) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.CreateOptions();
  parameters.IOHandler = reinterpret_cast<TKxIOHandler*>(this);
  parameters.SetProp(prpSSLCipher, TVariant("AES"));
  parameters.SetProp(prpProxyPort, TVariant(int32_t{1080}));
  parameters.SetProp(prpHttpUrl, TVariant("http://t"));
  TFakeConnection* connection = TakeFake(manager, parameters);
  std::vector<int32_t> want = {prpSSLCipher, prpSSLCA,         prpSSLKey,         prpSSLCert,           prpUseHttp,
                               prpHttpUrl,   prpHttpUsername,  prpHttpPassword,   prpHttpTrustServerCertificate,
                               prpProxyHostname, prpProxyPort, prpProxyUsername,  prpProxyPassword,
                               prpProxySocksVersion, prpProxyResolveDNS};
  EXPECT_EQ(connection->PropLog, want);
  EXPECT_EQ(connection->SSLOptions().Cipher, "AES");
  EXPECT_EQ(connection->ProxyOptions().Port, 1080);
  EXPECT_EQ(connection->HttpOptions().Url, "http://t");
  EXPECT_EQ(connection->IOHandler, parameters.IOHandler);
  connection->IOHandler = nullptr;
  Give(connection);
}

// ---- sizes

TEST_F(ConnectionPool, AFullPoolMakesTheNextCallerWait) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(2);
  TFakeConnection* a = TakeFake(manager, parameters);
  TFakeConnection* b = TakeFake(manager, parameters);
  std::atomic<TFakeConnection*> third{nullptr};
  std::thread waiter([&] { third = TakeFake(manager, parameters); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(third.load(), nullptr);
  Give(b);
  waiter.join();
  EXPECT_EQ(third.load(), b);
  EXPECT_EQ(World.Created, 2);
  Give(a);
  Give(third.load());
}

TEST_F(ConnectionPool, APoolWithoutRoomRefuses) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(0);
  try {
    Take(manager, parameters);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Maximum connections reached in pool");
  }
  parameters.MaxPoolSize = -5;
  EXPECT_THROW(Take(manager, parameters), Exception);
}

TEST_F(ConnectionPool, AHugeMaximumCostsNothingUpFront) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(2147483647);
  TFakeConnection* connection = TakeFake(manager, parameters);
  EXPECT_TRUE(Give(connection));
  EXPECT_EQ(TakeFake(manager, parameters), connection);
  Give(connection);
}

TEST_F(ConnectionPool, ClosingAPoolWakesItsWaiters) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(1);
  TFakeConnection* only = TakeFake(manager, parameters);
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  std::string error;
  std::thread waiter([&] {
    try {
      Take(manager, parameters);
    } catch (const Exception& e) {
      error = e.Message();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pool.Close();
  waiter.join();
  EXPECT_EQ(error, "Connection pool is closed");
  EXPECT_FALSE(Give(only));
  EXPECT_EQ(World.Freed, 1);
}

// A host that lets nothing go and answers an interrupt once the test sets
// it, counting the questions.
std::atomic<bool> gInterrupt{false};
std::atomic<int> gAsked{0};
const TKxWaitHooks kInterruptingHost{
    [] () -> void* { return nullptr; }, [](void*) {},
    [] {
      ++gAsked;
      return gInterrupt.load();
    },
    nullptr, nullptr};

TEST_F(ConnectionPool, TheWaitsForRoomAndForTheGetLockHearTheHost) {
  // A full pool: one take waits for room (holding the get lock), another
  // for the get lock; both ask the host between slices, and its interrupt
  // ends both, the pool's count untouched.
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(1);
  TKxLocalConnectionPool& pool = PoolFor(manager, parameters);
  TFakeConnection* only = TakeFake(manager, parameters);
  gInterrupt = false;
  gAsked = 0;
  SetWaitHooks(&kInterruptingHost);
  std::string errors[2];
  std::atomic<int> ended{0};
  auto take = [&](std::string& error) {
    try {
      Take(manager, parameters);
      error = "taken";
    } catch (const EKxWaitInterrupted& e) {
      error = e.Message();
    }
    ++ended;
  };
  std::thread forRoom([&] { take(errors[0]); });
  while (gAsked < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread forLock([&] { take(errors[1]); });
  // Both slice: the questions come twice as fast.
  while (gAsked < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ended, 0);
  gInterrupt = true;
  forRoom.join();
  forLock.join();
  SetWaitHooks(nullptr);
  EXPECT_EQ(errors[0], SWaitInterrupted);
  EXPECT_EQ(errors[1], SWaitInterrupted);
  EXPECT_EQ(pool.InUseCount(), 1);
  EXPECT_TRUE(Give(only));
  TFakeConnection* again = TakeFake(manager, parameters);
  EXPECT_EQ(again, only);
  Give(again);
  EXPECT_EQ(pool.InUseCount(), 0);
}

// ---- overflow pools

TEST_F(ConnectionPool, OverflowPoolsAttachTheCallersOwnConnections) {
  TOverflowManager manager;
  TKxConnectionParameters parameters = Params(2);
  std::vector<std::unique_ptr<TFakeConnection>> own;
  std::vector<TFakeConnection*> attached;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Take(manager, parameters), nullptr);
    ASSERT_NE(parameters.ResultPool, nullptr);
    auto connection = OwnConnection();
    connection->Pool = parameters.ResultPool;
    connection->PoolVersion = parameters.ResultPoolVersion;
    attached.push_back(connection.release());
  }
  auto& pool = static_cast<TKxLocalConnectionPool&>(*parameters.ResultPool);
  EXPECT_EQ(pool.InUseCount(), 3);
  EXPECT_EQ(World.Connects, 3);
  // At most MaxPoolSize idle connections; the third is closed.
  EXPECT_TRUE(Give(attached[0]));
  EXPECT_TRUE(Give(attached[1]));
  EXPECT_FALSE(Give(attached[2]));
  EXPECT_EQ(pool.IdleCount(), 2);
  EXPECT_EQ(pool.InUseCount(), 0);
  EXPECT_EQ(World.Freed, 1);
  EXPECT_EQ(Take(manager, parameters), attached[0]);
  EXPECT_EQ(parameters.ResultPoolVersion, pool.ValidateVersion());
  pool.RequestValidation();
  EXPECT_EQ(Take(manager, parameters), attached[1]);
  EXPECT_EQ(parameters.ResultPoolVersion, 1);
  EXPECT_EQ(attached[1]->ChecksOfThis, 1);
  EXPECT_EQ(Take(manager, parameters), nullptr);
  EXPECT_EQ(pool.InUseCount(), 3);
  auto third = OwnConnection();
  third->Pool = parameters.ResultPool;
  for (TFakeConnection* c : {attached[0], attached[1], third.release()}) Give(c);
  EXPECT_EQ(pool.InUseCount(), 0);
}

// A connection that is not connected when it comes back (the caller's own
// connect failed, or its session was closed meanwhile) is closed: its
// in-use count and the pool's reference for it are given back, and it is
// never handed to the next caller.  The pool, left without users and
// connections, goes at once with its key (connect text and password).
TEST_F(ConnectionPool, AnUnconnectedConnectionComingBackIsClosed) {
  struct Row {
    const char* label;
    bool overflow;
  } rows[] = {{"overflow caller's failed connect", true}, {"local connection disconnected by its holder", false}};
  for (const Row& r : rows) {
    TWorld world;
    gWorld = &world;
    {
      std::unique_ptr<TKxConnectionPoolManager> manager;
      if (r.overflow)
        manager = std::make_unique<TOverflowManager>();
      else
        manager = std::make_unique<TLocalManager>();
      TKxConnectionParameters parameters = Params();
      TKxConnection* connection = Take(*manager, parameters);
      if (r.overflow) {
        ASSERT_EQ(connection, nullptr) << r.label;
        auto own = std::make_unique<TFakeConnection>();
        world.FailConnect = true;
        EXPECT_THROW(own->Connect(""), Exception) << r.label;
        world.FailConnect = false;
        own->Pool = parameters.ResultPool;
        own->PoolVersion = parameters.ResultPoolVersion;
        connection = own.release();
      } else {
        ASSERT_NE(connection, nullptr) << r.label;
        connection->Disconnect();
      }
      {
        // Held here so that its counts can be read once the manager let it go.
        auto pool = TSharedRef<TKxLocalConnectionPool>::Share(static_cast<TKxLocalConnectionPool*>(PoolOf(connection)));
        EXPECT_EQ(pool->InUseCount(), 1) << r.label;
        EXPECT_EQ(manager->PoolCount(), 1) << r.label;
        EXPECT_FALSE(Give(connection)) << r.label;
        EXPECT_EQ(pool->InUseCount(), 0) << r.label;
        EXPECT_EQ(pool->IdleCount(), 0) << r.label;
        EXPECT_EQ(world.Freed, 1) << r.label;
        EXPECT_EQ(manager->PoolCount(), 0) << r.label;
        EXPECT_TRUE(pool->IsClosed()) << r.label;
      }
      EXPECT_EQ(world.PoolsFreed, 1) << r.label;
      // The next caller gets a fresh answer, not the dead connection.
      TKxConnection* next = Take(*manager, parameters);
      if (r.overflow) {
        EXPECT_EQ(next, nullptr) << r.label;
        next = OwnConnection().release();
        next->Pool = parameters.ResultPool;
      }
      ASSERT_NE(next, nullptr) << r.label;
      EXPECT_TRUE(next->GetConnected()) << r.label;
      EXPECT_TRUE(Give(next)) << r.label;
    }
    EXPECT_EQ(world.Freed, world.Created) << r.label;
    EXPECT_EQ(world.PoolsFreed, world.PoolsCreated) << r.label;
  }
  gWorld = &World;
}

// A connect that made no session leaves no pool behind, whether the pool's
// own connect failed (local pools, through the class-level GetConnection)
// or the caller's (overflow pools, handing the connection back); a pool
// that holds another connection stays.
TEST_F(ConnectionPool, AConnectThatMadeNoSessionLeavesNoPool) {
  struct Row {
    const char* label;
    bool overflow;
    bool otherOut;  // another connection of the pool is in use meanwhile
  } rows[] = {{"local, alone", false, false},
              {"local, another in use", false, true},
              {"overflow, alone", true, false},
              {"overflow, another in use", true, true}};
  for (const Row& r : rows) {
    TWorld world;
    gWorld = &world;
    CreatePoolManagerList();
    const TKxConnectionPoolManagerClass& managerClass =
        r.overflow ? *PoolManagerClassOf<TOverflowManager>() : *PoolManagerClassOf<TLocalManager>();
    TKxConnectionParameters parameters = Params();
    // A connection of the pool, as its caller holds it.
    auto take = [&]() -> TKxConnection* {
      TKxConnection* connection = TKxConnectionPoolManager::GetConnection(managerClass, parameters);
      if (!r.overflow) return connection;
      EXPECT_EQ(connection, nullptr) << r.label;
      auto own = std::make_unique<TFakeConnection>();
      own->Pool = parameters.ResultPool;
      own->PoolVersion = parameters.ResultPoolVersion;
      if (!world.FailConnect) own->Connect("");
      return own.release();
    };
    TKxConnection* other = r.otherOut ? take() : nullptr;
    world.FailConnect = true;
    if (r.overflow) {
      // The caller's own connect failed; its connection goes back unconnected.
      TKxConnection* failed = take();
      EXPECT_FALSE(Give(failed)) << r.label;
    } else {
      EXPECT_THROW(TKxConnectionPoolManager::GetConnection(managerClass, parameters), Exception) << r.label;
    }
    world.FailConnect = false;
    TKxConnectionPoolManager* manager = TKxConnectionPoolManager::FindPoolManager(managerClass);
    ASSERT_NE(manager, nullptr) << r.label;
    EXPECT_EQ(manager->PoolCount(), r.otherOut ? 1 : 0) << r.label;
    EXPECT_EQ(world.PoolsFreed, r.otherOut ? 0 : 1) << r.label;
    if (other) {
      EXPECT_TRUE(Give(other)) << r.label;
    }
    FreePoolManagerList();
    EXPECT_EQ(world.PoolsFreed, world.PoolsCreated) << r.label;
    EXPECT_EQ(world.Freed, world.Created) << r.label;
  }
  gWorld = &World;
}

// ---- validation

TEST_F(ConnectionPool, ValidationClosesAnEighthOfTheSurplusAndTheLongIdle) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.MinPoolSize = 2;
  auto pool = HoldPool(manager, parameters);
  std::vector<TFakeConnection*> out;
  for (int i = 0; i < 12; ++i) out.push_back(TakeFake(manager, parameters));
  for (TFakeConnection* c : out) Give(c);
  // Surplus s after pass k: s(k) = idle - MinPoolSize - closeCount(k), with
  // closeCount(k) = (s(k-1) + 6) / 8 and s(0) = 0.  Pass 9 closes the rest:
  // none of them was returned during the last 8 passes.
  const int wantIdle[] = {12, 10, 9, 8, 7, 6, 5, 4, 0};
  for (int pass = 0; pass < 9; ++pass) {
    manager.ValidatePools();
    EXPECT_EQ(pool->IdleCount(), wantIdle[pass]) << "pass " << pass + 1;
  }
  EXPECT_EQ(World.Freed, 12);
  EXPECT_EQ(pool->InUseCount(), 0);
}

TEST_F(ConnectionPool, ValidationChecksConnectionsIdleForAWholePass) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  TFakeConnection* connection = TakeFake(manager, parameters);
  Give(connection);
  connection->Alive = false;
  auto pool = HoldPool(manager, parameters);
  // Returned since the previous pass: kept unchecked.
  manager.ValidatePools();
  EXPECT_EQ(connection->ChecksOfThis, 0);
  EXPECT_EQ(pool->IdleCount(), 1);
  // Idle through a whole pass: checked, found dead, closed.
  manager.ValidatePools();
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(World.Freed, 1);
}

TEST_F(ConnectionPool, ValidationClosesExpiredConnections) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params();
  parameters.ConnectionLifeTime = 1000;
  auto pool = HoldPool(manager, parameters);
  Give(TakeFake(manager, parameters));
  AdvanceClock(1001);
  manager.ValidatePools();
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(World.Freed, 1);
}

TEST_F(ConnectionPool, ValidationWalksAFullRing) {
  TLocalManager manager;
  TKxConnectionParameters parameters = Params(3);
  auto pool = HoldPool(manager, parameters);
  std::vector<TFakeConnection*> out;
  for (int i = 0; i < 3; ++i) out.push_back(TakeFake(manager, parameters));
  for (TFakeConnection* c : out) Give(c);
  ASSERT_EQ(pool->IdleCount(), 3);
  for (TFakeConnection* c : out) c->Alive = false;
  manager.ValidatePools();
  manager.ValidatePools();
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(World.Freed, 3);
}

TEST_F(ConnectionPool, UnusedEmptyPoolsDisappearAtTheNextPass) {
  TLocalManager manager;
  TKxConnectionParameters used = Params();
  TKxConnectionParameters empty = Params();
  empty.PoolId = 9;
  TFakeConnection* connection = TakeFake(manager, used);
  PoolFor(manager, empty);
  EXPECT_EQ(manager.PoolCount(), 2);
  manager.ValidatePools();
  EXPECT_EQ(manager.PoolCount(), 1);
  EXPECT_EQ(World.PoolsFreed, 1);
  // A pool holding an idle connection stays.
  Give(connection);
  manager.ValidatePools();
  EXPECT_EQ(manager.PoolCount(), 1);
}

// ---- lifetime of pools and managers

TEST_F(ConnectionPool, APoolOutlivesItsManagerWhileConnectionsAreOut) {
  TFakeConnection* out;
  TFakeConnection* idle;
  {
    TLocalManager manager;
    TKxConnectionParameters parameters = Params();
    out = TakeFake(manager, parameters);
    idle = TakeFake(manager, parameters);
    Give(idle);
  }
  // The idle connection was closed with the manager; the pool waits for the
  // one still out.
  EXPECT_EQ(World.Freed, 1);
  EXPECT_EQ(World.PoolsFreed, 0);
  EXPECT_EQ(PoolOf(out)->Manager(), nullptr);
  EXPECT_FALSE(Give(out));
  EXPECT_EQ(World.Freed, 2);
  EXPECT_EQ(World.PoolsFreed, 1);
}

TEST_F(ConnectionPool, AnOverflowCallerKeepsItsPoolAlive) {
  TKxConnectionParameters parameters = Params();
  std::unique_ptr<TFakeConnection> own = OwnConnection();
  {
    TOverflowManager manager;
    EXPECT_EQ(Take(manager, parameters), nullptr);
    own->Pool = parameters.ResultPool;
  }
  EXPECT_EQ(World.PoolsFreed, 0);
  EXPECT_FALSE(Give(own.release()));
  EXPECT_EQ(World.PoolsFreed, 1);
  EXPECT_EQ(World.Freed, 1);
}

TEST_F(ConnectionPool, ProcessWideManagers) {
  CreatePoolManagerList();
  TKxConnectionParameters parameters = Params();
  const TKxConnectionPoolManagerClass& managerClass = *PoolManagerClassOf<TLocalManager>();
  int owner = 0;
  TKxConnection* connection = TKxConnectionPoolManager::GetConnection(managerClass, parameters, &owner);
  ASSERT_NE(connection, nullptr);
  TKxConnectionPoolManager* manager = TKxConnectionPoolManager::FindPoolManager(managerClass);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->Owner, &owner);
  EXPECT_GE(TLocalManager::Index, 0);
  ASSERT_NE(manager->ValidateThread(), nullptr);
  Give(connection);
  EXPECT_EQ(TKxConnectionPoolManager::GetConnection(managerClass, parameters), connection);
  EXPECT_EQ(TKxConnectionPoolManager::FindPoolManager(managerClass), manager);

  // A second class gets a manager of its own.
  const TKxConnectionPoolManagerClass& overflowClass = *PoolManagerClassOf<TOverflowManager>();
  EXPECT_EQ(TKxConnectionPoolManager::GetConnection(overflowClass, parameters), nullptr);
  EXPECT_NE(TKxConnectionPoolManager::FindPoolManager(overflowClass), manager);
  TKxConnectionPool* overflowPool = parameters.ResultPool;

  TKxConnectionPoolManager::Invalidate(managerClass);
  FreePoolManagerList();
  EXPECT_EQ(TLocalManager::Index, -1);
  EXPECT_EQ(TOverflowManager::Index, -1);
  EXPECT_EQ(TKxConnectionPoolManager::FindPoolManager(managerClass), nullptr);
  // Returning after the tear-down closes the connection.
  EXPECT_FALSE(Give(connection));
  std::unique_ptr<TFakeConnection> own = OwnConnection();
  own->Pool = overflowPool;
  EXPECT_FALSE(Give(own.release()));
  EXPECT_EQ(World.PoolsFreed, 2);
  EXPECT_EQ(World.Freed, World.Created);
  FreePoolManagerList();
}

// A caller still inside the class-level GetConnection when the list is
// freed must find its manager whole: the tear-down waits for it before any
// part of the manager goes.
TEST_F(ConnectionPool, FreeingTheListWaitsForCallersInside) {
  struct Row {
    const char* label;
    const TKxConnectionPoolManagerClass* managerClass;
    bool overflow;
  } rows[] = {
      {"local", PoolManagerClassOf<TLocalManager>(), false},
      {"overflow", PoolManagerClassOf<TOverflowManager>(), true},
  };
  // Hands back what a request answered, attaching a connection of the
  // caller's own when an overflow pool answered none.
  auto giveBack = [](TKxConnection* connection, TKxConnectionParameters& parameters) {
    if (!connection) {
      ASSERT_NE(parameters.ResultPool, nullptr);
      connection = OwnConnection().release();
      connection->Pool = parameters.ResultPool;
      connection->PoolVersion = parameters.ResultPoolVersion;
    }
    connection->ReturnToPool();
  };
  for (const Row& r : rows) {
    TWorld world;
    gWorld = &world;
    CreatePoolManagerList();
    TKxConnectionParameters base = Params();
    TGatedParameters first;
    first.Assign(&base);
    giveBack(TKxConnectionPoolManager::GetConnection(*r.managerClass, first), first);

    // A request of another key stops while it compares keys with the first
    // pool, before it makes its own pool.
    TGatedParameters second;
    second.Assign(&base);
    second.PoolId = 2;
    TKeyGate gate;
    gKeyGate = &gate;
    TKxConnection* answer = nullptr;
    std::string error;
    std::thread caller([&] {
      try {
        answer = TKxConnectionPoolManager::GetConnection(*r.managerClass, second);
      } catch (const Exception& e) {
        error = e.Message();
      }
    });
    ASSERT_TRUE(gate.Entered.WaitFor(5000)) << r.label;
    TEvent partGone{true, false};
    gManagerPartGone = &partGone;
    std::thread freeing([] { FreePoolManagerList(); });
    // A whole manager keeps its part while the caller is inside: the wait
    // times out.  A manager that lost it meanwhile is met by the caller.
    if (partGone.WaitFor(100)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open.SetEvent();
    caller.join();
    freeing.join();
    gManagerPartGone = nullptr;

    // Either the closed pool refused the caller, or the caller was answered
    // in full and returns what it got.
    if (error.empty()) {
      if (r.overflow) {
        EXPECT_EQ(answer, nullptr) << r.label;
      } else {
        EXPECT_NE(answer, nullptr) << r.label;
      }
      if (answer || r.overflow) giveBack(answer, second);
    } else {
      EXPECT_EQ(error, "Connection pool is closed") << r.label;
    }
    EXPECT_EQ(world.Freed, world.Created) << r.label;
    EXPECT_EQ(world.PoolsFreed, world.PoolsCreated) << r.label;
  }
  gWorld = &World;
}

// ---- threads

TEST_F(ConnectionPool, ValidationThreadStartsAndStops) {
  TLocalManager manager(TestOptions(5, 1));
  TKxConnectionParameters parameters = Params();
  Give(TakeFake(manager, parameters));
  manager.StartValidateThread();
  TValidateThread* thread = manager.ValidateThread();
  ASSERT_NE(thread, nullptr);
  for (int i = 0; i < 2000 && thread->PassCount() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(thread->PassCount(), 3);
  manager.StopValidateThread();
  EXPECT_EQ(manager.ValidateThread(), nullptr);
  // A thread with a long interval stops at once.
  manager.StartValidateThread();
  auto start = std::chrono::steady_clock::now();
  manager.StopValidateThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// How the callers of Churn behave.
struct TChurn {
  int Threads = 8;
  int MaxPoolSize = 4;
  int32_t LifeTimeMs = 50;
  // Hand connections back as the Python layer does (ReturnToPool) rather
  // than through the pool's ReturnConnection.
  bool Public = false;
  TKxIOHandler* IOHandler = nullptr;
};

// Callers on many threads take and return connections while the validation
// thread runs: no connection is ever held by two callers.
template <class Manager>
void Churn(TWorld& world, const TChurn& churn, bool overflow) {
  Manager manager(TestOptions(2, 1));
  manager.StartValidateThread();
  TKxConnectionParameters base = Params(churn.MaxPoolSize);
  base.ConnectionLifeTime = churn.LifeTimeMs;
  base.IOHandler = churn.IOHandler;
  std::atomic<int> doubleHolds{0};
  std::atomic<int> handedOut{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < churn.Threads; ++t) {
    threads.emplace_back([&, t] {
      TKxConnectionParameters parameters;
      parameters.Assign(&base);
      for (int i = 0; i < 1500; ++i) {
        TFakeConnection* connection;
        try {
          connection = TakeFake(manager, parameters);
        } catch (const Exception& e) {
          // A woken waiter can find the pool full again while the
          // validation thread counts the connections it checks.
          EXPECT_EQ(e.Message(), "Maximum connections reached in pool");
          continue;
        }
        if (!connection) {
          ASSERT_TRUE(overflow);
          connection = OwnConnection().release();
          connection->Pool = parameters.ResultPool;
          connection->PoolVersion = parameters.ResultPoolVersion;
          connection->IOHandler = parameters.IOHandler;
        } else {
          ++handedOut;
        }
        if (connection->Holders.fetch_add(1) != 0) ++doubleHolds;
        if ((i + t) % 17 == 0) connection->Alive = false;
        if ((i + t) % 5 == 0) std::this_thread::yield();
        connection->Holders.fetch_sub(1);
        if (churn.Public)
          connection->ReturnToPool();
        else
          Give(connection);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(doubleHolds, 0);
  EXPECT_GT(handedOut, 0);
  if (!overflow) {
    EXPECT_LE(world.Created - world.Freed, churn.MaxPoolSize);
  }
  manager.StopValidateThread();
}

TEST_F(ConnectionPool, ManyThreadsLocalPool) {
  Churn<TLocalManager>(World, TChurn{}, false);
  EXPECT_EQ(World.Freed, World.Created);
  // The validation thread may drop the pool while it stands empty and
  // unused; the next caller then makes a new one.  Every pool is freed.
  EXPECT_GE(World.PoolsCreated, 1);
  EXPECT_EQ(World.PoolsFreed, World.PoolsCreated);
}

TEST_F(ConnectionPool, ManyThreadsOverflowPool) {
  Churn<TOverflowManager>(World, TChurn{}, true);
  EXPECT_EQ(World.Freed, World.Created);
  // The validation thread may drop the pool while it stands empty and
  // unused; the next caller then makes a new one.  Every pool is freed.
  EXPECT_GE(World.PoolsCreated, 1);
  EXPECT_EQ(World.PoolsFreed, World.PoolsCreated);
}

// Returned through ReturnToPool, connections that live a few milliseconds
// are often freed by another caller (expired when next taken out, or by the
// validation thread) right after the pool takes them back.
TEST_F(ConnectionPool, ManyThreadsReturnToPool) {
  struct Row {
    const char* label;
    void (*run)(TWorld&, const TChurn&);
  } rows[] = {
      {"local", [](TWorld& w, const TChurn& c) { Churn<TLocalManager>(w, c, false); }},
      {"overflow", [](TWorld& w, const TChurn& c) { Churn<TOverflowManager>(w, c, true); }},
  };
  for (const Row& r : rows) {
    TWorld world;
    gWorld = &world;
    TListingIOHandler handler;
    TChurn churn;
    churn.Threads = 16;
    churn.LifeTimeMs = 3;
    churn.Public = true;
    churn.IOHandler = &handler;
    r.run(world, churn);
    EXPECT_EQ(world.Freed, world.Created) << r.label;
    EXPECT_EQ(world.PoolsFreed, world.PoolsCreated) << r.label;
    EXPECT_FALSE(handler.Clients().empty()) << r.label;
  }
  gWorld = &World;
}

}  // namespace
}  // namespace pool_test
}  // namespace kx
