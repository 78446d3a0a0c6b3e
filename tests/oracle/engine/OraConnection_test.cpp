// The Oracle connection against the TNS test server (tests/server/), in
// both homes: direct mode, and the client-library home on the stand-in
// client library imitating client 19.3.  Where the client
// library takes a branch of its own (OCIPing from client 10.2, the statement
// cache above 9.2, the client's own connect time-out), the branch is tested
// in its home, with the stand-in imitating client 9.2 as the older client.
//
// Expected values come from outside the engine: the server's users table
// and event log, Oracle's published error codes (ORA-01017 for a refused
// logon, ORA-03113/03114 for a session the server dropped, ORA-01013 for a
// cancelled call), the banner the server sends, the version each stand-in
// imitates.  Every case ends with the descriptors, threads, direct-mode
// handles (the program's and the stand-in's) and server connections it
// began with.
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
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionServerTest, ::testing::Values(THome::Direct, THome::Client19),
                         HomeName);

// The Oracle error code of what fn raises; 0 for a plain exception, -1
// when nothing is raised.
// The connection's command class without its factory for the life of the
// guard: the session statements then have no command to run on.
class TNoCommandClass {
 public:
  TNoCommandClass() : FSaved(OCICommandClass()) {
    TKxCommandClass without = FSaved;
    without.Create = nullptr;
    SetOCICommandClass(without);
  }
  ~TNoCommandClass() { SetOCICommandClass(FSaved); }
  TNoCommandClass(const TNoCommandClass&) = delete;
  TNoCommandClass& operator=(const TNoCommandClass&) = delete;

 private:
  TKxCommandClass FSaved;
};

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
    EXPECT_EQ(c->GetClientVersion(), IsDirectHome() ? OracleHomes()->GetDirectHome()->VersionText
                                                    : std::string(Case().VersionText));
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
  const auto handles = LiveHandles();
  std::string message;
  EXPECT_EQ(OraCodeOf([&] { c->Connect(""); }, &message), 1017);
  EXPECT_EQ(LiveHandles(), handles) << "handles of the failed logon left";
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
  std::vector<std::string> rows = {"127.0.0.1:" + std::to_string(DeadPort()) + "/test"};
  // TEST-NET-1 (RFC 5737): nothing answers there, so only a time-out ends
  // the attempt.  The connection's time-out is a direct-mode transport
  // attribute; a client library keeps its own (the stand-in's is 60 s).
  if (IsDirectHome()) rows.push_back("192.0.2.1:1521/test");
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
  TNoCommandClass noCommand;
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

TEST_P(OraConnectionServerTest, AClientLibrarysConnectOnTheThreadHoldingTheLogonLockIsRefused) {
  // As a signal handler's connect run during another connect's logon: a
  // refusal that leaves nothing behind, never a wait on itself.  Direct
  // mode's connect takes no logon lock: it simply connects.
  auto c = MakeConnection(ServerText());
  const auto handles = LiveHandles();
  LogonLock().lock();
  if (IsDirectHome()) {
    c->Connect("");
    EXPECT_TRUE(c->GetConnected());
    c->Disconnect();
    LogonLock().unlock();
    return;
  }
  EXPECT_THROW(c->Connect(""), ELockHeldByThisThread);
  LogonLock().unlock();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetSvcCtx(), nullptr);
  EXPECT_EQ(LiveHandles(), handles);
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, OnlyAClientLibrarysSessionBeginWaitsForTheLogonLock) {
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
  if (IsDirectHome()) {
    // Connected while the lock is held, however long that takes.
    t.join();
    LogonLock().unlock();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    LogonLock().unlock();
    t.join();
  }
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, ADirectConnectNeverWaitsForAnotherThreadsConnect) {
  if (!IsDirectHome()) GTEST_SKIP() << "a client library's attach and session begin go one at a time";
  // The other connect stalls at its logon's second round (the server reads
  // and drops what comes) until the server's read time-out (10 s) drops
  // it: this one, begun while the other stalls, ends first, also on a
  // loaded machine.
  constexpr int32_t kStalledSeconds = 10;
  auto stalled = MakeConnection(ServerText("stall-logon2"));
  const int stalls = CountEvents(Server->Log(), "stall");
  std::atomic<bool> stalledDone{false};
  int32_t stalledCode = -1;
  std::thread t([&] {
    stalledCode = OraCodeOf([&] { stalled->Connect(""); });
    stalledDone = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStalledSeconds);
  while (CountEvents(Server->Log(), "stall") == stalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto c = MakeConnection(ServerText());
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  EXPECT_FALSE(stalledDone.load()) << "the connect waited for the stalled one";
  c->Disconnect();
  t.join();
  EXPECT_NE(stalledCode, -1);
  EXPECT_FALSE(stalled->GetConnected());
}

// ---- a server that drops the session

class OraConnectionLostTest : public TOraEngineServerTest {
 protected:
  static void SetUpTestSuite() {
    TOraEngineServerTest::SetUpTestSuite();
    // A server of its own: a test has it drop every connection it serves.
    Dropping = std::make_unique<TTnsServerProcess>(std::vector<std::string>{"--users", UsersFile});
  }
  static void TearDownTestSuite() {
    Dropping.reset();
    TOraEngineServerTest::TearDownTestSuite();
  }
  std::vector<int> ServerPorts() const override {
    return {Server->Port(), Server->SecondPort(), Dropping->Port(), Dropping->SecondPort()};
  }
  static std::string DroppingText() { return "127.0.0.1:" + std::to_string(Dropping->Port()) + "/test"; }
  // Connects, then has the server drop the session and waits until it has.
  std::unique_ptr<TOCIConnection> DroppedConnection() {
    auto c = MakeConnection(DroppingText());
    c->Connect("");
    EXPECT_TRUE(Dropping->DropConnections()) << "the server did not close the dropped session";
    return c;
  }

  static inline std::unique_ptr<TTnsServerProcess> Dropping;
};
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionLostTest, ::testing::Values(THome::Direct, THome::Client19), HomeName);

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
  // The client 19.3 library pings; direct mode has no OCIPing and commits.
  EXPECT_EQ(LastEventField(Dropping->Log(), "call", "kind"), IsDirectHome() ? "commit" : "ping");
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

int CountCalls(const std::string& log, const std::string& kind) {
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) n += line.find("kind=" + kind + " ") != std::string::npos;
  return n;
}

int CountLogoffs(const std::string& log) { return CountCalls(log, "logoff"); }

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
  const int rollbacks = CountCalls(Server->Log(), "rollback");
  failing->Refuse = true;
  OraClassesShutdown();
  // Each logoff of the unload comes after a rollback: a logoff commits.
  EXPECT_EQ(CountCalls(Server->Log(), "rollback"), rollbacks + 2);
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

// ---- the end of a session with work open

// The server commits the open transaction at a normal logoff, as a database
// does: a session is rolled back before its logoff, or dropped without one
// (the server then rolls it back, logged as how=lost).
struct TSessionEndCase {
  const char* Name;
  // Ends the connection, whose session has an insert uncommitted.
  std::function<void(TOCIConnection&)> End;
  const char* How;        // the server's session end: logoff or lost
  int Rollbacks;          // rollback calls from the insert on
};

const TSessionEndCase kSessionEndCases[] = {
    {"disconnect", [](TOCIConnection& c) { c.Disconnect(); }, "logoff", 1},
    {"after its own rollback",
     [](TOCIConnection& c) {
       c.GetInternalTransaction()->Rollback();
       c.DisconnectAfterRollback();
     },
     "logoff", 1},
    {"no longer valid",
     [](TOCIConnection& c) {
       c.IsValid = false;
       c.Disconnect();
     },
     "lost", 0},
};

TEST_P(OraConnectionServerTest, ASessionEndsWithItsWorkRolledBack) {
  const std::string table = std::string("session_end_") + HomeCase(GetParam()).Label;
  {
    auto setup = MakeConnection(ServerText());
    setup->Connect("");
    setup->ExecSessionSQL("create table " + table + " (id number)");
    setup->Disconnect();
  }
  for (const TSessionEndCase& row : kSessionEndCases) {
    SCOPED_TRACE(row.Name);
    auto c = MakeConnection(ServerText());
    c->Connect("");
    const int ends = CountEvents(Server->Log(), "session-end");
    c->ExecSessionSQL("insert into " + table + " values (1)");
    const std::string before = Server->Log();
    row.End(*c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountEvents(Server->Log(), "session-end") == ends && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string log = Server->Log();
    EXPECT_EQ(LastEventField(log, "session-end", "how"), row.How);
    EXPECT_EQ(LastEventField(log, "session-end", "open"), row.How == std::string("lost") ? "True" : "False");
    int rollbacks = 0;
    std::istringstream lines(log.substr(std::min(before.size(), log.size())));
    for (std::string line; std::getline(lines, line);)
      rollbacks += line.find("kind=rollback") != std::string::npos;
    EXPECT_EQ(rollbacks, row.Rollbacks);
  }
}

// A borrowed session (AssignConnect) is neither rolled back nor logged off
// by its borrower: its owner's work carries on.
TEST_P(OraConnectionServerTest, ABorrowerEndsNothingOfTheSession) {
  auto owner = MakeConnection(ServerText());
  owner->Connect("");
  auto borrower = std::make_unique<TOCIConnection>();
  borrower->AssignConnect(owner.get());
  ASSERT_TRUE(borrower->GetConnected());
  const int calls = CountEvents(Server->Log(), "call");
  borrower->Disconnect();
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls);
  EXPECT_TRUE(owner->GetConnected());
  owner->Disconnect();
  EXPECT_EQ(LastEventField(Server->Log(), "session-end", "how"), "logoff");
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

// ---- break of a long call

// OCIStmtPrepare's language argument for the server's native syntax
// (OCI_NTV_SYNTAX, a published number).
constexpr uint32_t kNativeSyntax = 1;
// A call the server works at for half a minute unless the client breaks it:
// the test server's DBMS_SESSION.SLEEP looks for a break while it sleeps.
constexpr const char* kLongCall = "BEGIN DBMS_SESSION.SLEEP(30); END;";
constexpr const char* kCancelled = "ORA-01013: user requested cancel of current operation";

// Runs one statement on the connection's session through its home's
// function table, as the Oracle command will: the ORA code of the failure
// (its text into *message), 0 on success.
int32_t ExecuteOnSession(TOCIConnection& c, const std::string& sql, std::string* message = nullptr) {
  TOCISvcCtx& ctx = *c.GetSvcCtx();
  TOCI8API& api = *ctx.OCI8API;
  void* statement = nullptr;
  int32_t status = api.OCIHandleAlloc(ctx.EnvHandle, &statement, OCI_HTYPE_STMT, 0, nullptr);
  if (status == OCI_SUCCESS)
    status = api.OCIStmtPrepare(statement, ctx.ErrorHandle, sql.data(), static_cast<uint32_t>(sql.size()),
                                kNativeSyntax, 0);
  if (status == OCI_SUCCESS)
    status = api.OCIStmtExecute(ctx.Handle, statement, ctx.ErrorHandle, 1, 0, nullptr, nullptr, 0);
  int32_t code = 0;
  if (status != OCI_SUCCESS) {
    std::string text;
    code = api.GetOraErrorText(status, &ctx, text);
    if (code == 0) code = -1;
    if (message) *message = text;
  }
  if (statement) api.OCIHandleFree(statement, OCI_HTYPE_STMT);
  return code;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// After a broken call the session answers the next statement and commits.
void ExpectSessionGoesOn(TOCIConnection& c, const std::string& log) {
  EXPECT_EQ(LastEventField(log, "error", "code"), "1013");
  std::string message;
  EXPECT_EQ(ExecuteOnSession(c, kOraPingSQL, &message), 0) << message;
  EXPECT_NO_THROW(c.GetInternalTransaction()->Commit());
  EXPECT_TRUE(c.GetConnected());
}

TEST_P(OraConnectionServerTest, BreakFromAnotherThreadEndsALongCall) {
  auto c = MakeConnection(ServerText());
  c->Connect("");
  std::string breakFailure;
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
      c->BreakExec();
    } catch (const Exception& e) {
      breakFailure = e.Message();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::string message;
  const int32_t code = ExecuteOnSession(*c, kLongCall, &message);
  breaker.join();
  EXPECT_EQ(breakFailure, "");
  EXPECT_EQ(code, 1013) << message;
  EXPECT_EQ(message.substr(0, message.find('\n')), kCancelled);
  EXPECT_LT(SecondsSince(start), 10.0) << "the break did not end the call";
  ExpectSessionGoesOn(*c, Server->Log());
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, TimeoutThreadBreaksALongCall) {
  auto c = MakeConnection(ServerText());
  c->Connect("");
  // A call that outlasts its time-out is broken when the time is up.
  c->StartTimeoutThread(1);
  const auto start = std::chrono::steady_clock::now();
  std::string message;
  const int32_t code = ExecuteOnSession(*c, kLongCall, &message);
  const double seconds = SecondsSince(start);
  c->StopTimeoutThread();
  EXPECT_EQ(code, 1013) << message;
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 10.0) << "the time-out did not end the call";
  ExpectSessionGoesOn(*c, Server->Log());
  // A call that ends within its time-out is not broken.
  c->StartTimeoutThread(5);
  EXPECT_EQ(ExecuteOnSession(*c, "BEGIN DBMS_SESSION.SLEEP(0.2); END;", &message), 0) << message;
  c->StopTimeoutThread();
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, BreakNoticedAfterTheReplyKeepsTheSessionInStep) {
  // Under `latebreak` the server reads the break only once the statement's
  // reply has gone out, and answers it then.  The statement had fully
  // arrived: it reports its own success; the server's late answer is taken
  // in before the next request, which runs normally, as does every call
  // after it.
  auto c = MakeConnection(ServerText("latebreak"));
  c->Connect("");
  const size_t logBefore = Server->Log().size();
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c->BreakExec();
  });
  std::string message;
  const int32_t code = ExecuteOnSession(*c, "BEGIN DBMS_SESSION.SLEEP(0.6); END;", &message);
  breaker.join();
  EXPECT_EQ(code, 0) << message;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ExecuteOnSession(*c, kOraPingSQL, &message), 0) << message;
    EXPECT_NO_THROW(c->GetInternalTransaction()->Commit());
  }
  const std::string log = Server->Log().substr(logBefore);
  EXPECT_EQ(CountEvents(log, "break"), 1);
  EXPECT_EQ(CountEvents(log, "reset"), 1) << "the break exchange was left unfinished";
  EXPECT_EQ(LastEventField(log, "call", "kind"), "commit");
  EXPECT_TRUE(c->GetConnected());
  c->Disconnect();
}

TEST_P(OraConnectionServerTest, ReplyTwiceBreaksTheConnectionWithAProtocolError) {
  // The first COMMIT after the logon is answered twice: the copy waits on
  // the socket when the next request is due, so that request fails with
  // ORA-03106 and the connection is closed; every later call fails at once.
  auto c = MakeConnection(ServerText("twice-14"));
  c->Connect("");
  EXPECT_NO_THROW(c->GetInternalTransaction()->Commit());
  std::string message;
  EXPECT_EQ(ExecuteOnSession(*c, kOraPingSQL, &message), 3106) << message;
  EXPECT_EQ(message.substr(0, message.find('\n')), "ORA-03106: fatal two-task communication protocol error");
  EXPECT_EQ(LastEventField(Server->Log(), "twice", "code"), "14");
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t again = ExecuteOnSession(*c, kOraPingSQL, &message);
    EXPECT_TRUE(again == 3113 || again == 3114) << again << " " << message;
    EXPECT_EQ(message.find("Assertion"), std::string::npos) << message;
    EXPECT_LT(SecondsSince(start), 2.0);
  }
}

TEST_P(OraConnectionServerTest, BreakWithoutASessionIsAnErrorStatus) {
  // The break routine of the home's table on a service context that never
  // logged on: an error status, nothing sent, no exception.
  TOracleHome* home = Home();
  auto* ctx = new TOCISvcCtx(home->GetEnvironment(false, false, 0), false);
  ctx->AddRef();
  ctx->AllocSvcCtx();
  EXPECT_EQ(ctx->OCI8API->OCIBreak(ctx->Handle, ctx->ErrorHandle), OCI_ERROR);
  ctx->ReleaseRef();
}

// ---- the session statements on the server

TEST_P(OraConnectionServerTest, GeneratedSessionStatementsRunOnTheServer) {
  // The texts the connection and the transaction send for themselves, run
  // on a live session as the Oracle command will run them: each is
  // answered by the server, and a read-only transaction refuses a change
  // (ORA-01456) until it ends.
  auto c = MakeConnection(ServerText());
  c->Connect("");
  const std::string table = std::string("SESSION_SQL_") + Case().Label;
  std::string message;
  ASSERT_EQ(ExecuteOnSession(*c, "create table " + table + " (n number)", &message), 0) << message;
  struct Row {
    const char* Name;
    std::string Sql;
  };
  const Row rows[] = {
      {"NLS value with a quote", OraSessionParameterSQL("NLS_DATE_FORMAT", "\"o'clock\" HH24")},
      {"quoted schema", OraCurrentSchemaSQL("\"Other Schema\"")},
      {"optimizer mode", OraOptimizerModeSQL(omFirstRows10, c->GetServerVersionNumber())},
      {"ping", kOraPingSQL},
      {"savepoint", OraSavepointSQL("\"sp 1\"")},
      {"rollback to savepoint", OraRollbackToSavepointSQL("\"sp 1\"")},
  };
  for (const Row& row : rows) EXPECT_EQ(ExecuteOnSession(*c, row.Sql, &message), 0) << row.Name << ": " << message;
  c->GetInternalTransaction()->Rollback();
  // One transaction start each: SET TRANSACTION must be the first
  // statement of its transaction.
  struct Start {
    const char* Name;
    std::vector<std::string> Blocks;
    int32_t InsertCode;
  };
  const Start starts[] = {
      {"read only, named", OraLocalTransactionSQL("", "report's", true, ilReadCommitted), 1456},
      {"serializable", OraLocalTransactionSQL("", "", false, ilSnapshot), 0},
      {"rollback segment", OraLocalTransactionSQL("RBS1", "", false, ilReadCommitted), 0},
      {"named", OraLocalTransactionSQL("", "batch", false, ilReadCommitted), 0},
  };
  for (const Start& start : starts) {
    ASSERT_EQ(start.Blocks.size(), 1u) << start.Name;
    EXPECT_EQ(ExecuteOnSession(*c, start.Blocks[0], &message), 0) << start.Name << ": " << message;
    EXPECT_EQ(ExecuteOnSession(*c, "insert into " + table + " values (1)", &message), start.InsertCode)
        << start.Name << ": " << message;
    c->GetInternalTransaction()->Rollback();
  }
  EXPECT_EQ(ExecuteOnSession(*c, "drop table " + table, &message), 0) << message;
  c->Disconnect();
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
  EXPECT_EQ(value.AsBoolean(), IsDirectHome());
  // Changing the home name disconnects; the same name does not.
  c->Connect("");
  c->SetProp(prpHomeName, TVariant::FromUtf8(Case().Name ? Case().Name : ""));
  EXPECT_TRUE(c->GetConnected());
  c->SetProp(prpHomeName, TVariant::FromUtf8("other"));
  EXPECT_FALSE(c->GetConnected());
}

// Cases of a branch only direct mode has.
using OraConnectionDirectTest = TOraEngineServerTest;
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionDirectTest, ::testing::Values(THome::Direct), HomeName);

TEST_P(OraConnectionDirectTest, DistributedTransactionIsRefusedInDirectMode) {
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

TEST_P(OraConnectionServerTest, SessionStatementsFailClearlyWithoutTheCommand) {
  // The session statements run on the internal command, which the command
  // unit provides; without it each raises the engine's not-supported error
  // and the session carries on.
  TNoCommandClass noCommand;
  auto c = MakeConnection(ServerText());
  c->Connect("");
  const std::string notSupported = "Operation is not supported by the database";
  struct Row {
    const char* Name;
    std::function<void()> Call;
  };
  std::vector<Row> rows = {
      {"NLS value", [&] { c->SetProp(prpNlsDateLanguage, TVariant::FromUtf8("GERMAN")); }},
      {"schema", [&] { c->SetProp(prpSchema, TVariant::FromUtf8("OTHER")); }},
      {"optimizer mode", [&] { c->SetProp(prpOptimizerMode, TVariant(int32_t{omAllRows})); }},
      {"client identifier", [&] { c->SetProp(prpClientIdentifier, TVariant::FromUtf8("app")); }},
      {"savepoint", [&] { c->GetInternalTransaction()->Savepoint("SP1"); }},
      {"rollback to savepoint", [&] { c->GetInternalTransaction()->RollbackToSavepoint("SP1"); }},
      {"local start", [&] { c->GetInternalTransaction()->StartTransaction(); }},
      {"session user", [&] { c->GetSessionUser(); }},
  };
  // The client 19.3 library pings with OCIPing instead (below).
  if (IsDirectHome()) rows.push_back({"ping", [&] { c->Ping(); }});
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
  auto c = MakeConnection(ServerText(), HomeUser("lapsed"), "old");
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
  auto d = MakeConnection(ServerText(), HomeUser("changer"), "first");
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

// ---- branches by home and client version

// Each home, the older client included.
using OraConnectionHomeBranchTest = TOraEngineServerTest;
INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionHomeBranchTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

// The call-interface attribute of a service context's statement cache size
// (a published number).
constexpr uint32_t kAttrStatementCacheSize = 176;

TEST_P(OraConnectionHomeBranchTest, PingUsesOCIPingFromClient102) {
  // OCIPing where the client has it (a client library from 10.2, the
  // server from 10.2: the test server is 19c); otherwise the ping block on
  // the internal command, here left without its command class.
  TNoCommandClass noCommand;
  const bool clientPings = GetParam() == THome::Client19;
  auto c = MakeConnection(ServerText());
  c->Connect("");
  EXPECT_EQ(c->GetClientVersion(), IsDirectHome() ? Home()->VersionText : std::string(Case().VersionText));
  const int calls = CountEvents(Server->Log(), "call");
  std::string message;
  if (clientPings) {
    EXPECT_EQ(OraCodeOf([&] { c->Ping(); }, &message), -1) << message;
    EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "ping");
    EXPECT_EQ(CountEvents(Server->Log(), "call"), calls + 1);
  } else {
    EXPECT_EQ(OraCodeOf([&] { c->Ping(); }, &message), 0);
    EXPECT_EQ(message, "Operation is not supported by the database");
    EXPECT_EQ(CountEvents(Server->Log(), "call"), calls);
  }
  // The validity check pings, or commits.
  c->CheckIsValid();
  EXPECT_TRUE(c->IsValid);
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), clientPings ? "ping" : "commit");
  c->Disconnect();
}

TEST_P(OraConnectionHomeBranchTest, StatementCacheSizeGoesToAClientAbove92) {
  // The size is a service-context attribute of a client library newer than
  // 9.2; direct mode and the 9.2 client get none, and the session begins
  // without the statement-cache mode.
  auto c = MakeConnection(ServerText());
  c->SetProp(prpStatementCache, TVariant(true));
  c->SetProp(prpStatementCacheSize, TVariant(int32_t{20}));
  c->Connect("");
  ASSERT_TRUE(c->GetConnected());
  if (!IsDirectHome()) {
    TOCISvcCtx& ctx = *c->GetSvcCtx();
    uint32_t size = 0;
    uint32_t length = 0;
    ASSERT_EQ(ctx.OCI8API->OCIAttrGet(ctx.Handle, OCI_HTYPE_SVCCTX, &size, &length, kAttrStatementCacheSize,
                                      ctx.ErrorHandle),
              OCI_SUCCESS);
    if (GetParam() == THome::Client19) {
      EXPECT_EQ(length, 4u);
      EXPECT_EQ(size, 20u);
      // A new size goes to the live session.
      c->SetProp(prpStatementCacheSize, TVariant(int32_t{7}));
      ctx.OCI8API->OCIAttrGet(ctx.Handle, OCI_HTYPE_SVCCTX, &size, &length, kAttrStatementCacheSize,
                              ctx.ErrorHandle);
      EXPECT_EQ(size, 7u);
    } else {
      EXPECT_EQ(length, 0u) << "nothing set";
    }
  }
  c->GetInternalTransaction()->Commit();
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  c->Disconnect();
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
