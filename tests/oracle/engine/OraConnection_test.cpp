// The Oracle connection against the TNS test server (tests/server/).
//
// Expected values come from outside the engine: the server's users table
// and event log, Oracle's published error codes (ORA-01017 for a refused
// logon, ORA-03113/03114 for a session the server dropped), the banner the
// server sends.  Every case ends with the descriptors, threads, direct-mode
// handles and server connections it began with.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <chrono>
#include <thread>

#include "OraEngineTestServer.h"
#include "oracle/engine/OraEngineStartup.h"
#include "oracle/engine/OraSessionSQL.h"
#include "oracle/engine/OraTransaction.h"

namespace kx {

namespace {

using namespace oraenginetest;
using tnsserver::CountEvents;
using tnsserver::LastEventField;

using OraConnectionServerTest = TOraEngineServerTest;
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionServerTest, ::testing::Values(THome::Direct), HomeName);

// The Oracle error code of what fn raises; 0 for a plain exception, -1
// when nothing is raised.
template <class F>
int32_t OraCodeOf(F&& fn, std::string* message = nullptr) {
  try {
    fn();
  } catch (const EOraError& e) {
    if (message) *message = e.Message();
    return e.ErrorCode;
  } catch (const Exception& e) {
    if (message) *message = e.Message();
    return 0;
  }
  return -1;
}

// ---- connect with each key form

TEST_P(OraConnectionServerTest, ConnectsWithEachKeyFormCommitsAndLogsOff) {
  const std::string port = std::to_string(Server->Port());
  const std::string dead = std::to_string(DeadPort());
  struct Row {
    const char* Name;
    std::string Text;
  };
  const Row rows[] = {
      {"host:port/service", "127.0.0.1:" + port + "/test"},
      {"host:port:SID", "127.0.0.1:" + port + ":test"},
      {"descriptor", "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + port +
                         "))(CONNECT_DATA=(SERVICE_NAME=test)))"},
      {"address list, first address dead",
       "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + dead +
           "))(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + port + ")))(CONNECT_DATA=(SID=test)))"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const int logons = CountEvents(Server->Log(), "logon");
    auto c = MakeConnection(row.Text);
    c->Connect("");
    ASSERT_TRUE(c->GetConnected());
    EXPECT_TRUE(c->IsValid);
    EXPECT_NE(c->GetSvcCtx(), nullptr);
    // The banner of tests/server/tnsserver/version.py.
    EXPECT_EQ(c->GetServerVersionFull(), "Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production");
    EXPECT_EQ(c->GetServerVersion(), "19.0.0.0.0");
    EXPECT_EQ(c->GetServerVersionNumber(), 19000);
    EXPECT_EQ(c->GetClientVersion(), OracleHomes()->GetDirectHome()->VersionText);
    EXPECT_GT(CountEvents(Server->Log(), "logon"), logons);
    EXPECT_EQ(LastEventField(Server->Log(), "logon", "result"), "ok");
    // A second connect does nothing.
    void* const handle = c->GetSvcCtx()->Handle;
    c->Connect("");
    EXPECT_EQ(c->GetSvcCtx()->Handle, handle);
    c->GetInternalTransaction()->Commit();
    EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetSvcCtx(), nullptr);
    EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");
    // A second disconnect does nothing; the session facts are gone.
    c->Disconnect();
    EXPECT_EQ(c->GetServerVersionFull(), "");
  }
}

// ---- failed connects leave nothing behind

TEST_P(OraConnectionServerTest, RefusedLogonRaises1017AndLeavesNothing) {
  auto c = MakeConnection(ServerText(), "scott", "wrong");
  const auto handles = TNetHandle::InstanceCount();
  std::string message;
  EXPECT_EQ(OraCodeOf([&] { c->Connect(""); }, &message), 1017);
  EXPECT_EQ(TNetHandle::InstanceCount(), handles) << "handles of the failed logon left";
  EXPECT_EQ(message, "ORA-01017: invalid username/password; logon denied");
  EXPECT_EQ(c->GetLastError(), 1017);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetSvcCtx(), nullptr);
  // The logon lock is free again.
  ASSERT_TRUE(LogonLock().try_lock());
  LogonLock().unlock();
  // The next connect starts from scratch.
  c->SetProp(prpPassword, TVariant::FromUtf8("tiger"));
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, UnreachableServersFailWithinTheConnectTimeout) {
  const std::string rows[] = {
      "127.0.0.1:" + std::to_string(DeadPort()) + "/test",
      // TEST-NET-1 (RFC 5737): nothing answers there.
      "192.0.2.1:1521/test",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    auto c = MakeConnection(text);
    c->SetProp(prpConnectionTimeout, TVariant(int32_t{1}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(OraCodeOf([&] { c->Connect(""); }), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetSvcCtx(), nullptr);
  }
}

TEST_P(OraConnectionServerTest, FailureAfterTheLogonEndsTheSession) {
  // A user-set NLS value is applied right after the logon; while the
  // session statements cannot run, the connect fails there and must log
  // the session off again.
  auto c = MakeConnection(ServerText());
  c->SetProp(prpNlsDateFormat, TVariant::FromUtf8("YYYY-MM-DD"));
  const int logoffs = CountEvents(Server->Log(), "call");
  EXPECT_EQ(OraCodeOf([&] { c->Connect(""); }), 0);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetSvcCtx(), nullptr);
  EXPECT_GT(CountEvents(Server->Log(), "call"), logoffs);
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");
  // The user's value survives for the next connect.
  TVariant value;
  c->GetProp(prpNlsDateFormat, value);
  EXPECT_EQ(value.AsString(), "YYYY-MM-DD");
}

// ---- the logon lock

TEST_P(OraConnectionServerTest, EightThreadsConnectAtOnce) {
  constexpr int kThreads = 8;
  const int logons = CountEvents(Server->Log(), "logon");
  std::atomic<int> ready{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      auto c = MakeConnection(ServerText());
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      try {
        c->Connect("");
        if (c->GetConnected()) connected.fetch_add(1);
        c->GetInternalTransaction()->Commit();
        c->Disconnect();
      } catch (...) {
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(connected.load(), kThreads);
  // Two log lines per logon round, one per result.
  const std::string log = Server->Log();
  EXPECT_GE(CountEvents(log, "logon"), logons + kThreads);
  ASSERT_TRUE(LogonLock().try_lock());
  LogonLock().unlock();
}

TEST_P(OraConnectionServerTest, SessionBeginWaitsForTheLogonLock) {
  auto c = MakeConnection(ServerText());
  std::atomic<bool> done{false};
  LogonLock().lock();
  std::thread t([&] {
    try {
      c->Connect("");
    } catch (...) {
    }
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  LogonLock().unlock();
  t.join();
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
}

// ---- a server that drops the session

class OraConnectionLostTest : public TOraEngineServerTest {
 protected:
  static void SetUpTestSuite() {
    TOraEngineServerTest::SetUpTestSuite();
    // This server closes a connection that stays silent for a second.
    Dropping = std::make_unique<TTnsServerProcess>(
        std::vector<std::string>{"--users", UsersFile, "--read-timeout", "1"});
  }
  static void TearDownTestSuite() {
    Dropping.reset();
    TOraEngineServerTest::TearDownTestSuite();
  }
  std::vector<int> ServerPorts() const override {
    return {Server->Port(), Server->SecondPort(), Dropping->Port(), Dropping->SecondPort()};
  }
  static std::string DroppingText() { return "127.0.0.1:" + std::to_string(Dropping->Port()) + "/test"; }
  // Connects, then waits until the server has closed the session.
  std::unique_ptr<TOCIConnection> DroppedConnection() {
    auto c = MakeConnection(DroppingText());
    c->Connect("");
    const int closed = CountEvents(Dropping->Log(), "closed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CountEvents(Dropping->Log(), "closed") == closed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return c;
  }

  static inline std::unique_ptr<TTnsServerProcess> Dropping;
};
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionLostTest, ::testing::Values(THome::Direct), HomeName);

bool IsLostSessionCode(int32_t code) { return code == 3113 || code == 3114; }

TEST_P(OraConnectionLostTest, CommitOnADroppedSessionReportsTheLostConnection) {
  auto c = DroppedConnection();
  ASSERT_TRUE(c->GetConnected());
  int calls = 0;
  int32_t seen = 0;
  c->OnError = [&](const Exception& e, bool&, bool&, bool&, int32_t, TConnLostCause&) {
    ++calls;
    if (auto* ora = dynamic_cast<const EOraError*>(&e)) seen = ora->ErrorCode;
  };
  const int32_t code = OraCodeOf([&] { c->GetInternalTransaction()->Commit(); });
  EXPECT_TRUE(IsLostSessionCode(code)) << code;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, code);
  EXPECT_EQ(c->GetLastError(), code);
  // The session is gone: its disconnect releases everything, whatever the
  // logoff reports.
  try {
    c->Disconnect();
  } catch (const Exception&) {
  }
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetSvcCtx(), nullptr);
}

TEST_P(OraConnectionLostTest, ErrorCallbackReconnectsAndAsksForTheCallAgain) {
  auto c = DroppedConnection();
  c->OnError = [&](const Exception&, bool&, bool& reconnect, bool& reexecute, int32_t attempt,
                   TConnLostCause& cause) {
    reconnect = attempt == 0;
    reexecute = true;
    cause = clExecute;
  };
  const int logons = CountEvents(Dropping->Log(), "logon");
  bool failOver = false;
  try {
    c->GetInternalTransaction()->Commit();
  } catch (const EFailOver& e) {
    failOver = true;
    EXPECT_EQ(e.ConnLostCause, clExecute);
  }
  EXPECT_TRUE(failOver);
  EXPECT_TRUE(c->GetConnected());
  EXPECT_GT(CountEvents(Dropping->Log(), "logon"), logons);
  // The new session answers.
  c->GetInternalTransaction()->Commit();
  EXPECT_EQ(LastEventField(Dropping->Log(), "call", "kind"), "commit");
  c->Disconnect();
}

TEST_P(OraConnectionLostTest, CallbackThatClearsTheFailFlagAbortsSilently) {
  auto c = DroppedConnection();
  c->OnError = [&](const Exception&, bool& fail, bool&, bool&, int32_t, TConnLostCause&) { fail = false; };
  EXPECT_THROW(c->GetInternalTransaction()->Commit(), EOraAbort);
  try {
    c->Disconnect();
  } catch (const Exception&) {
  }
}

TEST_P(OraConnectionLostTest, ValidityCheckNoticesTheDroppedSession) {
  auto c = MakeConnection(DroppingText());
  c->Connect("");
  c->CheckIsValid();
  EXPECT_TRUE(c->IsValid);
  EXPECT_EQ(LastEventField(Dropping->Log(), "call", "kind"), "commit");
  c.reset();
  c = DroppedConnection();
  c->CheckIsValid();
  EXPECT_FALSE(c->IsValid);
  // Not usable: no server call.
  c->CheckIsValid();
  EXPECT_FALSE(c->IsValid);
  try {
    c->Disconnect();
  } catch (const Exception&) {
  }
}

// ---- unload with live connections

// A connection whose disconnect fails, while Refuse is set, before it ends
// its session.
class TFailingDisconnect : public TOCIConnection {
 public:
  void Disconnect() override {
    if (Refuse) {
      ++Refusals;
      throw Exception("disconnect refused");
    }
    TOCIConnection::Disconnect();
  }
  bool Refuse = false;
  int Refusals = 0;
};

int CountLogoffs(const std::string& log) {
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) n += line.find("kind=logoff") != std::string::npos;
  return n;
}

TEST_P(OraConnectionServerTest, UnloadDisconnectsEveryLiveConnection) {
  auto first = MakeConnection(ServerText());
  auto failing = std::make_unique<TFailingDisconnect>();
  Configure(*failing, ServerText(), "scott", "tiger");
  auto last = MakeConnection(ServerText());
  for (TOCIConnection* c : {first.get(), static_cast<TOCIConnection*>(failing.get()), last.get()}) c->Connect("");
  first->StartTimeoutThread(600);
  ASSERT_NE(ConnectionList(), nullptr);
  const int before = ConnectionList()->Count();
  EXPECT_GE(before, 3);
  const int logoffs = CountLogoffs(Server->Log());
  failing->Refuse = true;
  OraClassesShutdown();
  EXPECT_EQ(ConnectionList(), nullptr);
  EXPECT_FALSE(first->GetConnected());
  EXPECT_FALSE(last->GetConnected());
  EXPECT_EQ(failing->Refusals, 1);
  EXPECT_FALSE(first->HasTimeoutThread());
  EXPECT_EQ(CountLogoffs(Server->Log()), logoffs + 2);
  // Connections freed after the unload find no list.
  failing->Refuse = false;
  first.reset();
  last.reset();
  failing.reset();
  EXPECT_EQ(CountLogoffs(Server->Log()), logoffs + 3);
  OraClassesStartup();
  EXPECT_EQ(ConnectionList()->Count(), 0);
}

// ---- the time-out thread ends with its connection

TEST_P(OraConnectionServerTest, TimeoutThreadEndsWithItsConnection) {
  auto c = MakeConnection(ServerText());
  c->Connect("");
  c->StartTimeoutThread(600);
  EXPECT_TRUE(c->HasTimeoutThread());
  c->StopTimeoutThread();
  c->StartTimeoutThread(600);
  const auto start = std::chrono::steady_clock::now();
  c.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- settings while connected

TEST_P(OraConnectionServerTest, SettingsSurviveTheSessionAndFactsDoNot) {
  auto c = MakeConnection(ServerText());
  c->SetProp(prpClientIdentifier, TVariant::FromUtf8("engine-test"));
  c->Connect("");
  EXPECT_EQ(c->GetMaxStringSize(), 4000);
  TVariant value;
  ASSERT_TRUE(c->GetProp(prpMaxStringSize, value));
  EXPECT_EQ(value.AsInt32(), 4000);
  c->Disconnect();
  EXPECT_EQ(c->GetMaxStringSize(), 0);
  ASSERT_TRUE(c->GetProp(prpServer, value));
  EXPECT_EQ(value.AsString(), ServerText());
  ASSERT_TRUE(c->GetProp(prpDirect, value));
  EXPECT_EQ(value.AsBoolean(), GetParam() == THome::Direct);
  // Changing the home name disconnects; the same name does not.
  c->Connect("");
  c->SetProp(prpHomeName, TVariant::FromUtf8(""));
  EXPECT_TRUE(c->GetConnected());
  c->SetProp(prpHomeName, TVariant::FromUtf8("other"));
  EXPECT_FALSE(c->GetConnected());
}

TEST_P(OraConnectionServerTest, DistributedTransactionIsRefusedInDirectMode) {
  auto a = MakeConnection(ServerText());
  auto b = MakeConnection(ServerText());
  a->Connect("");
  b->Connect("");
  TOCITransaction transaction;
  transaction.AddConnection(a.get());
  transaction.AddConnection(b.get());
  std::string message;
  EXPECT_EQ(OraCodeOf([&] { transaction.StartTransaction(); }, &message), 0);
  EXPECT_EQ(message, "Cannot start distributed transaction without transaction name or XID");
  transaction.SetProp(prpTransactionName, TVariant::FromUtf8("branch"));
  EXPECT_EQ(OraCodeOf([&] { transaction.StartTransaction(); }, &message), 0);
  EXPECT_EQ(message, "Distributed transactions are not supported in Direct mode");
  EXPECT_FALSE(transaction.GetInTransaction());
  // Both sessions carry on.
  a->GetInternalTransaction()->Rollback();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "rollback");
  b->Disconnect();
  EXPECT_EQ(OraCodeOf([&] { transaction.StartTransaction(); }, &message), 0);
  EXPECT_EQ(message, "One of the connections in the transaction is not active");
  a->Disconnect();
}

TEST_P(OraConnectionServerTest, LocalTransactionCommitsAndRollsBackOnTheSession) {
  auto c = MakeConnection(ServerText());
  c->Connect("");
  TKxTransaction* t = c->GetInternalTransaction();
  const int calls = CountEvents(Server->Log(), "call");
  t->Commit();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  t->Rollback();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "rollback");
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls + 2);
  // An unsupported isolation level is refused after the preceding commit.
  t->SetProp(prpIsolationLevel, TVariant(int32_t{ilRepeatableRead}));
  std::string message;
  EXPECT_EQ(OraCodeOf([&] { t->StartTransaction(); }, &message), 0);
  EXPECT_EQ(message, "Unsupported transaction isolation level");
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls + 3);
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  // A savepoint name that is not an identifier never reaches the server.
  EXPECT_EQ(OraCodeOf([&] { t->Savepoint("a; DROP TABLE t"); }, &message), 0);
  EXPECT_EQ(message, "Invalid savepoint name: \"a; DROP TABLE t\" is neither a plain nor a quoted identifier");
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls + 3);
  c->Disconnect();
  EXPECT_EQ(OraCodeOf([&] { t->Commit(); }, &message), 0);
  EXPECT_EQ(message, "Operation is not allowed when the connection is closed");
}

// ---- statements that need the Oracle command

TEST_P(OraConnectionServerTest, SessionStatementsFailClearlyUntilTheCommandExists) {
  // The session statements run on the internal command, which the command
  // unit provides; until then each raises the engine's not-supported error
  // and the session carries on.
  auto c = MakeConnection(ServerText());
  c->Connect("");
  const std::string notSupported = "Operation is not supported by the database";
  struct Row {
    const char* Name;
    std::function<void()> Call;
  };
  const Row rows[] = {
      {"ping", [&] { c->Ping(); }},
      {"NLS value", [&] { c->SetProp(prpNlsDateLanguage, TVariant::FromUtf8("GERMAN")); }},
      {"schema", [&] { c->SetProp(prpSchema, TVariant::FromUtf8("OTHER")); }},
      {"optimizer mode", [&] { c->SetProp(prpOptimizerMode, TVariant(int32_t{omAllRows})); }},
      {"client identifier", [&] { c->SetProp(prpClientIdentifier, TVariant::FromUtf8("app")); }},
      {"savepoint", [&] { c->GetInternalTransaction()->Savepoint("SP1"); }},
      {"rollback to savepoint", [&] { c->GetInternalTransaction()->RollbackToSavepoint("SP1"); }},
      {"local start", [&] { c->GetInternalTransaction()->StartTransaction(); }},
      {"session user", [&] { c->GetSessionUser(); }},
  };
  for (const Row& row : rows) {
    std::string message;
    EXPECT_EQ(OraCodeOf(row.Call, &message), 0) << row.Name;
    EXPECT_EQ(message, notSupported) << row.Name;
  }
  EXPECT_TRUE(c->GetConnected());
  c->GetInternalTransaction()->Commit();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  // A client identifier that begins with a colon is refused before
  // anything is sent.
  std::string message;
  EXPECT_EQ(OraCodeOf([&] { c->SetProp(prpClientIdentifier, TVariant::FromUtf8(" :x")); }, &message), 0);
  EXPECT_EQ(message, "The first character of the ClientIdentifier should not be ':'");
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, PasswordChangesWithAndWithoutASession) {
  // Disconnected: a temporary session of its own changes an expired
  // password, and the new one logs on.
  auto c = MakeConnection(ServerText(), "lapsed", "old");
  EXPECT_EQ(OraCodeOf([&] { c->Connect(""); }), 28001);
  c->ChangePassword("new1");
  EXPECT_EQ(LastEventField(Server->Log(), "logon", "changed"), "True");
  EXPECT_FALSE(c->GetConnected());
  TVariant stored;
  c->GetProp(prpPassword, stored);
  EXPECT_EQ(stored.AsString(), "old") << "the stored password stays";
  c->SetProp(prpPassword, TVariant::FromUtf8("new1"));
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
  // Connected: the change runs in the session, which goes on.
  auto d = MakeConnection(ServerText(), "changer", "first");
  d->Connect("");
  d->ChangePassword("second");
  EXPECT_EQ(LastEventField(Server->Log(), "logon", "changed"), "True");
  EXPECT_TRUE(d->GetConnected());
  d->GetInternalTransaction()->Commit();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  d->Disconnect();
  d->SetProp(prpPassword, TVariant::FromUtf8("second"));
  d->Connect("");
  d->Disconnect();
}

// ---- settings without a session

TEST(OraConnectionSettings, StoredSettingsReadBack) {
  TOCIConnection c;
  struct Row {
    int32_t Code;
    TVariant Value;
  };
  const Row rows[] = {
      {prpConnectionTimeout, TVariant(int32_t{7})},
      {prpIPVersion, TVariant(int32_t{1})},
      {prpUseUnicode, TVariant(true)},
      {prpConnectMode, TVariant(int32_t{cmSysDBA})},
      {prpCharset, TVariant::FromUtf8("AL32UTF8")},
      {prpHomeName, TVariant::FromUtf8("client")},
      {prpDirect, TVariant(true)},
      {prpSchema, TVariant::FromUtf8("\"Other Schema\"")},
      {prpUnicodeEnvironment, TVariant(true)},
      {prpSSLServerCertDN, TVariant::FromUtf8("CN=db")},
      {prpCharLength, TVariant(int32_t{3})},
      {prpNlsDateFormat, TVariant::FromUtf8("YYYY")},
      {prpNlsTimeStampTZFormat, TVariant::FromUtf8("TZH")},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(c.SetProp(row.Code, row.Value)) << row.Code;
    TVariant read;
    ASSERT_TRUE(c.GetProp(row.Code, read)) << row.Code;
    EXPECT_EQ(read.AsString(), row.Value.AsString()) << row.Code;
  }
  TVariant read;
  c.SetProp(prpCharLength, TVariant(int32_t{0}));
  c.GetProp(prpCharLength, read);
  EXPECT_EQ(read.AsInt32(), 0);
  c.GetProp(prpMaxStringSize, read);
  EXPECT_EQ(read.AsInt32(), 0) << "no session, no size";
  EXPECT_TRUE(c.AutoCommit);
  EXPECT_EQ(c.IntegerPrecision(), 9);
  EXPECT_EQ(c.FloatPrecision(), 15);
  EXPECT_TRUE(c.EnableIntegers());
  EXPECT_TRUE(c.UnicodeClob());
  // Codes the connection does not know go to the base, which declines.
  EXPECT_FALSE(c.SetProp(99999, TVariant(true)));
}

TEST(OraConnectionSettings, RefusedValues) {
  TOCIConnection c;
  struct Row {
    int32_t Code;
    TVariant Value;
  };
  const Row rows[] = {
      {prpSchema, TVariant::FromUtf8("x; DROP USER y")},
      {prpBCDPrecision, TVariant::FromUtf8("14,four")},
      {prpFmtBCDPrecision, TVariant::FromUtf8("")},
  };
  for (const Row& row : rows) EXPECT_THROW(c.SetProp(row.Code, row.Value), Exception) << row.Code;
  TVariant read;
  c.GetProp(prpSchema, read);
  EXPECT_EQ(read.AsString(), "");
  EXPECT_NO_THROW(c.SetProp(prpBCDPrecision, TVariant::FromUtf8("18, 2")));
  EXPECT_NO_THROW(c.SetProp(prpBCDPrecision, TVariant::FromUtf8("18")));
}

TEST(OraConnectionSettings, CallStyleFromUseOCI7AndDirect) {
  TOCIConnection c;
  c.SetProp(prpUseOCI7, TVariant(true));
  EXPECT_EQ(c.GetCallStyle(), TOCICallStyle::OCI73);
  c.SetProp(prpUseOCI7, TVariant(false));
  EXPECT_EQ(c.GetCallStyle(), TOCICallStyle::None) << "no service context: back to none";
  c.SetProp(prpDirect, TVariant(true));
  EXPECT_EQ(c.GetCallStyle(), TOCICallStyle::OCI80);
  c.SetProp(prpUseOCI7, TVariant(true));
  EXPECT_EQ(c.GetCallStyle(), TOCICallStyle::OCI80) << "direct mode has only the OCI 8 style";
  // The time-out thread is not made for an Oracle 7 session.
  TOCIConnection old;
  old.SetProp(prpUseOCI7, TVariant(true));
  old.StartTimeoutThread(5);
  EXPECT_FALSE(old.HasTimeoutThread());
}

TEST(OraConnectionSettings, ObjectValuesAndClosedSessions) {
  TOCIConnection c;
  for (uint16_t code : {dtObject, dtReference, dtArray, dtTable, dtXML, uint16_t{123}})
    EXPECT_THROW(c.CreateObject(code), Exception) << code;
  try {
    c.CreateObject(dtString);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid object type");
  }
  for (auto call : {+[](TOCIConnection& x) { x.ReadCurrentSchema(); },
                    +[](TOCIConnection& x) { x.ReadSessionUser(); },
                    +[](TOCIConnection& x) { x.SetCurrentSchema("S"); }, +[](TOCIConnection& x) { x.Ping(); }}) {
    try {
      call(c);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Operation is not allowed when the connection is closed");
    }
  }
  c.CheckIsValid();
  EXPECT_FALSE(c.IsValid) << "a connection without a session is not valid";
  EXPECT_NO_THROW(c.BreakExec());
  EXPECT_NO_THROW(c.Disconnect());
}

}  // namespace
}  // namespace kx
