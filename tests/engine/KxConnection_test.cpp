// The connection base: property codes, copying, the internal-command cache,
// the lost-connection dialogue, returning to a pool, and the ';'-list
// tokenizer.
#include "engine/KxConnection.h"

#include <gtest/gtest.h>

#include "SQLiteDialect.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

using sqlite_test::TSQLiteCommand;
using sqlite_test::TSQLiteConnection;
using sqlite_test::TSQLiteSetup;

// A connection with nothing of its own: what the base answers.
class TBareConnection : public TKxConnection {
 public:
  // The base takes its SQL info from the command class, so even this connection has to name a
  // usable one.
  const TKxCommandClass& GetCommandClass() override { return TSQLiteCommand::Class(); }
  TKxRecordSetClass GetRecordSetClass() override { return nullptr; }
  TKxTransactionClass GetTransactionClass() override {
    // Returns a factory rather than an object; the base needs it to create its internal
    // transaction.
    return [] { return std::make_unique<sqlite_test::TSQLiteTransaction>(); };
  }
  TKxLoaderClass GetLoaderClass() override { return nullptr; }
  TKxMetaDataClass GetMetaDataClass() override { return nullptr; }
  void Disconnect() override {}
  void Ping() override {}
  void AssignConnect(TKxConnection*) override {}
  void CheckIsValid() override {}
  std::string GetServerVersion() override { return ""; }
  std::string GetServerVersionFull() override { return ""; }
  std::string GetClientVersion() override { return ""; }
};

std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    // The class of the exception is dropped here, so these tests compare messages only.
    return e.Message();
  }
  // A text of its own, so that a missing exception differs from one with an empty message.
  return "(no exception)";
}

TEST(KxConnection, Defaults) {
  TBareConnection c;
  EXPECT_FALSE(c.GetConnected());
  EXPECT_TRUE(c.NativeConnection);
  EXPECT_TRUE(c.IsValid);
  EXPECT_FALSE(c.AutoCommit);
  EXPECT_EQ(c.IsolationLevel(), ilReadCommitted);
  EXPECT_EQ(c.TimeKind(), tkLocal);
  EXPECT_EQ(c.DefaultSortType(), 0);
  EXPECT_EQ(c.ProxyOptions().SocksVersion, svNoSocks);
  EXPECT_TRUE(c.ProxyOptions().ResolveDNS);
  EXPECT_FALSE(c.SSLOptions().Enabled);
  EXPECT_EQ(c.IOHandler, nullptr);
  EXPECT_EQ(c.Pool, nullptr);
  // The internal transaction lists the connection; the rules exist.
  TKxTransaction* t = c.GetInternalTransaction();
  // The second call has to return the same object: the transaction is created once and then kept.
  EXPECT_EQ(t, c.GetInternalTransaction());
  // Stops the test when the list is empty, since the next line reads its first item.
  ASSERT_EQ(t->Connections().Count(), 1);
  EXPECT_EQ(t->Connections().GetItem(0), &c);
  ASSERT_NE(c.GetMapRules(), nullptr);
  EXPECT_EQ(c.GetMapRules(), c.GetMapRules());
  // The SQL info comes from the command class, with its lexer.
  EXPECT_EQ(c.GetSQLInfo(), c.GetSQLInfo());
  EXPECT_EQ(c.GetSQLInfo()->ParserClass(), &TSQLParser::Class());
}

TEST(KxConnection, PropertyCodes) {
  struct Row {
    int32_t Code;
    TVariant Value;
    const char* Get;  // GetProp's answer as text; null: not answered
  };
  // Values such as 256 + ilIsolated show that enumerations and the sort type keep the low byte
  // only: 256 + 3 is read back as 3, and 258 becomes 2. The timeout is accepted by the base, which
  // still answers 0; TSQLiteConnection returns the value it was given.
  const Row rows[] = {
      {prpUsername, TVariant::FromUtf8("scott"), "scott"},
      {prpPassword, TVariant::FromUtf8("tiger"), "tiger"},
      {prpServer, TVariant::FromUtf8("db:1521/x"), "db:1521/x"},
      {prpConnectionTimeout, TVariant(int32_t{30}), "0"},
      {prpAutoCommit, TVariant(true), "True"},
      {prpConvertEOL, TVariant(true), "True"},
      {prpShareObjectInstances, TVariant(true), "True"},
      {prpIsolationLevel, TVariant(int32_t{256 + ilIsolated}), "3"},
      {prpEnableBCD, TVariant(true), nullptr},
      {prpEnableFMTBCD, TVariant(true), nullptr},
      {prpDefaultSortType, TVariant(int32_t{258}), nullptr},
      {prpUseHttp, TVariant(true), "True"},
      {prpHttpUrl, TVariant::FromUtf8("http://h/t.php"), "http://h/t.php"},
      {prpHttpUsername, TVariant::FromUtf8("hu"), "hu"},
      {prpHttpPassword, TVariant::FromUtf8("hp"), "hp"},
      {prpHttpTrustServerCertificate, TVariant(true), "True"},
      {prpProxyHostname, TVariant::FromUtf8("proxy"), "proxy"},
      {prpProxyPort, TVariant(int32_t{1080}), "1080"},
      {prpProxyUsername, TVariant::FromUtf8("pu"), "pu"},
      {prpProxyPassword, TVariant::FromUtf8("pp"), "pp"},
      {prpProxySocksVersion, TVariant(int32_t{256 + svSocks5}), "2"},
      {prpProxyResolveDNS, TVariant(false), "False"},
      {prpUseSSL, TVariant(true), "True"},
      {prpSSLCA, TVariant::FromUtf8("ca.pem"), "ca.pem"},
      {prpSSLCert, TVariant::FromUtf8("cert.pem"), "cert.pem"},
      {prpSSLKey, TVariant::FromUtf8("key.pem"), "key.pem"},
      {prpSSLCipher, TVariant::FromUtf8("AES256"), "AES256"},
      {prpSSLIgnoreServerCertificateValidity, TVariant(true), "True"},
      {prpSSLIgnoreServerCertificateConstraints, TVariant(true), "True"},
      {prpSSLTrustServerCertificate, TVariant(true), "True"},
      {prpSSLIgnoreServerCertificateInsecurity, TVariant(true), "True"},
      {prpTimeKind, TVariant(int32_t{256 + tkUTC}), "1"},
  };
  // One connection takes all rows, so the checks after the loop can look at the fields that the
  // rows have set.
  TBareConnection c;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Code);
    EXPECT_TRUE(c.SetProp(r.Code, r.Value));
    TVariant v;
    // The result tells whether the code is answered at all; some codes can be set but are read
    // back through accessors only, as EnableBCD is below.
    EXPECT_EQ(c.GetProp(r.Code, v), r.Get != nullptr);
    if (r.Get) {
      EXPECT_EQ(v.AsString(), r.Get);
    }
  }
  // The fields behind the codes.
  EXPECT_EQ(c.GetUsername(), "scott");
  EXPECT_EQ(c.IsolationLevel(), ilIsolated);
  EXPECT_TRUE(c.EnableBCD());
  EXPECT_TRUE(c.EnableFMTBCD());
  EXPECT_EQ(c.DefaultSortType(), 2);
  EXPECT_EQ(c.HttpOptions().Url, "http://h/t.php");
  EXPECT_EQ(c.ProxyOptions().SocksVersion, svSocks5);
  EXPECT_EQ(c.SSLOptions().Key, "key.pem");
  EXPECT_EQ(c.TimeKind(), tkUTC);
  TVariant v;
  // This code is the reverse case: it can be read, but setting it is answered with false at the
  // end of the test.
  ASSERT_TRUE(c.GetProp(prpMaxStringSize, v));
  EXPECT_EQ(v.AsInt32(), 0);
  // Codes no class takes are answered with false, never raised: the Python
  // connection forwards every code it is given.
  for (int32_t code : {0, 6, 26 + 1000, 999, 1000, 50002, -101}) {
    SCOPED_TRACE(code);
    // Tries both directions, as a code might be known to one of them only.
    EXPECT_FALSE(c.SetProp(code, TVariant(true)));
    EXPECT_FALSE(c.GetProp(code, v));
  }
  EXPECT_FALSE(c.SetProp(prpMaxStringSize, TVariant(int32_t{1})));
}

TEST(KxConnection, AssignCopiesSettingsButNotState) {
  TBareConnection source, target;
  source.SetProp(prpServer, TVariant::FromUtf8("srv"));
  source.SetProp(prpUsername, TVariant::FromUtf8("u"));
  source.SetProp(prpPassword, TVariant::FromUtf8("p"));
  source.SetProp(prpEnableBCD, TVariant(true));
  source.SetProp(prpEnableFMTBCD, TVariant(true));
  source.SetProp(prpTimeKind, TVariant(int32_t{tkUTC}));
  // This and some other settings of the source differ from the defaults on purpose: they must not
  // reach the target, and with default values a wrong copy would go unnoticed.
  source.SetProp(prpAutoCommit, TVariant(true));
  source.SetProp(prpConvertEOL, TVariant(true));
  source.SetProp(prpIsolationLevel, TVariant(int32_t{ilSnapshot}));
  source.SetProp(prpShareObjectInstances, TVariant(true));
  source.SetProp(prpDefaultSortType, TVariant(int32_t{1}));
  source.SetProp(prpHttpUrl, TVariant::FromUtf8("http://x"));
  source.SetProp(prpProxyPort, TVariant(int32_t{3128}));
  source.SetProp(prpSSLCipher, TVariant::FromUtf8("c"));
  int calls = 0;
  // Never called in this test; the target is only checked for having a handler after the copy.
  source.OnError = [&](const Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) { ++calls; };
  target.Assign(&source);
  EXPECT_EQ(target.GetServer(), "srv");
  EXPECT_EQ(target.GetUsername(), "u");
  EXPECT_EQ(target.GetPassword(), "p");
  EXPECT_TRUE(target.EnableBCD());
  EXPECT_TRUE(target.EnableFMTBCD());
  EXPECT_EQ(target.TimeKind(), tkUTC);
  EXPECT_EQ(target.HttpOptions().Url, "http://x");
  EXPECT_EQ(target.ProxyOptions().Port, 3128);
  EXPECT_EQ(target.SSLOptions().Cipher, "c");
  ASSERT_TRUE(target.OnError);
  // From here on the target must still have its own defaults, though the source was given other
  // values for all five settings.
  EXPECT_FALSE(target.AutoCommit);
  EXPECT_FALSE(target.ConvertEOL);
  EXPECT_EQ(target.IsolationLevel(), ilReadCommitted);
  EXPECT_FALSE(target.ShareObjectInstances());
  EXPECT_EQ(target.DefaultSortType(), 0);
}

TEST(KxConnection, ConnectMarksValid) {
  TSQLiteSetup s;
  // TSQLiteSetup hands over a connection that is already open, so the connect time is set before
  // the test does anything.
  EXPECT_GT(s.Connection.ConnectTime(), 0u);
  // Cleared by hand, so that the final check can succeed only if Connect sets it again.
  s.Connection.IsValid = false;
  s.Connection.Disconnect();
  s.Connection.Connect("");
  EXPECT_TRUE(s.Connection.IsValid);
}

class TPickyConnection : public TSQLiteConnection {
 public:
  // Decides whether a cached command may be handed out again; when it says no, the cached command
  // is freed and a new one created.
  bool IsInternalCommandReusable(TKxCommand*) override { return Reusable; }
  bool Reusable = true;
};

TEST(KxConnection, InternalCommandCache) {
  sqlite_test::TSQLiteDatabase db("KxConnection_cache");
  TPickyConnection c;
  c.SetProp(prpServer, TVariant::FromUtf8(db.Uri));
  c.Connect("");
  // The counter is shared by all commands of the class, so the checks below use the difference
  // from this starting value.
  const int32_t live = TSQLiteCommand::LiveCount;

  std::unique_ptr<TKxCommand> first = c.GetInternalCommand();
  // Taken while the first is still in use, so the cache can't serve it and a second command is
  // created.
  std::unique_ptr<TKxCommand> second = c.GetInternalCommand();
  ASSERT_NE(first, second);
  EXPECT_EQ(first->GetConnection(), &c);
  EXPECT_FALSE(static_cast<TSQLiteCommand&>(*first).AutoCommit());  // made internal
  EXPECT_EQ(TSQLiteCommand::LiveCount, live + 2);
  first->SetSQL("SELECT 1");
  // Leaves a recognisable state in the command, which shows later whether the cache hands it back
  // untouched.
  first->Prepare();
  // Kept for comparing addresses only; the cache owns the object after the release.
  TKxCommand* kept = first.get();
  // The release empties the caller's pointer in either case, whether the command goes into the
  // cache or is freed.
  c.ReleaseInternalCommand(first);
  EXPECT_EQ(first, nullptr);
  c.ReleaseInternalCommand(second);  // the cache is taken: freed
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(TSQLiteCommand::LiveCount, live + 1);
  std::unique_ptr<TKxCommand> none;
  // Releasing an empty pointer is allowed, so callers needn't check for it.
  c.ReleaseInternalCommand(none);

  std::unique_ptr<TKxCommand> again = c.GetInternalCommand();
  EXPECT_EQ(again.get(), kept);
  EXPECT_TRUE(again->GetPrepared());  // neither closed nor unprepared
  // Puts the command back, so that the refusal tested next has a cached command to reject.
  c.ReleaseInternalCommand(again);

  c.Reusable = false;
  std::unique_ptr<TKxCommand> fresh = c.GetInternalCommand();
  EXPECT_EQ(TSQLiteCommand::LiveCount, live + 1);  // the cached one was freed
  EXPECT_FALSE(fresh->GetPrepared());
  c.ReleaseInternalCommand(fresh);
}

struct TLostLog {
  std::vector<int32_t> Attempts;
  int32_t Successes = 0;
  int32_t Failures = 0;
};

TEST(KxConnection, LostConnectionWithoutCallbackDoesNothing) {
  TSQLiteSetup s;
  // Goes in as true and must come out as true, as there is no callback that could clear it.
  bool fail = true;
  s.Connection.HandleLostConnection(EKxError(1, "x"), fail);
  EXPECT_TRUE(fail);
  // The one connect is that of the setup, so no reconnect was tried.
  EXPECT_EQ(s.Connection.ConnectCount, 1);
  EXPECT_EQ(s.Connection.DisconnectCount, 0);
  EXPECT_TRUE(s.Connection.GetConnected());
}

TEST(KxConnection, LostConnectionReconnectsAndAsksForReexecution) {
  TSQLiteSetup s;
  TSQLiteConnection& c = s.Connection;
  c.SetProp(prpConnectionTimeout, TVariant(int32_t{30}));
  TLostLog log;
  // The callback gets its flags by reference: it finds them in their initial state and answers by
  // changing them.
  c.OnError = [&](const Exception& e, bool& fail, bool& reconnect, bool& reexecute, int32_t attempt,
                  TConnLostCause& cause) {
    EXPECT_EQ(e.Message(), "gone");
    EXPECT_TRUE(fail);
    EXPECT_FALSE(reconnect);
    EXPECT_FALSE(reexecute);
    EXPECT_EQ(cause, clUnknown);
    EXPECT_TRUE(c.InProcessError);
    log.Attempts.push_back(attempt);
    reconnect = reexecute = true;
    // Must differ from the initial clUnknown to prove that the cause chosen here travels on in the
    // EFailOver.
    cause = clOpen;
  };
  c.OnReconnectSuccess = [&] { ++log.Successes; };
  c.DropDatabase();
  bool fail = true;
  try {
    c.HandleLostConnection(EKxError(kx::sqlite_test::kConnectionLost, "gone"), fail);
    // Reached only if the call returns normally, although re-execution was requested.
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause, clOpen);
  }
  EXPECT_EQ(log.Attempts, std::vector<int32_t>{0});
  EXPECT_EQ(log.Successes, 1);
  EXPECT_EQ(c.DisconnectTimeouts, std::vector<int32_t>{1});  // disconnected with 1 s
  TVariant timeout;
  c.GetProp(prpConnectionTimeout, timeout);
  EXPECT_EQ(timeout.AsInt32(), 30);  // and the setting restored
  EXPECT_TRUE(c.Reconnected);
  EXPECT_FALSE(c.InProcessError);
  EXPECT_TRUE(c.GetConnected());
  // Must not throw, which shows that the new connection is usable and not just marked as
  // connected.
  c.Ping();

  // Reconnect without re-execution returns normally.
  c.OnError = [&](const Exception&, bool&, bool& reconnect, bool&, int32_t, TConnLostCause&) { reconnect = true; };
  c.HandleLostConnection(EKxError(1, "x"), fail);
  EXPECT_TRUE(c.Reconnected);
  // One connect by the setup and one for each of the two reconnects.
  EXPECT_EQ(c.ConnectCount, 3);
}

TEST(KxConnection, FailingReconnectsAskTheCallbackUntilItGivesUp) {
  TSQLiteSetup s;
  TSQLiteConnection& c = s.Connection;
  // More than the test will ever try, so no reconnect succeeds.
  c.FailConnects = 100;
  TLostLog log;
  c.OnError = [&](const Exception&, bool&, bool& reconnect, bool&, int32_t attempt, TConnLostCause&) {
    log.Attempts.push_back(attempt);
    // The flag starts as false and then keeps the callback's last answer, so a callback that
    // changes nothing asks for another try.
    EXPECT_EQ(reconnect, attempt > 0);
    if (attempt == 0) reconnect = true;
    if (attempt == 3) reconnect = false;
  };
  c.OnReconnectSuccess = [&] { ++log.Successes; };
  c.OnReconnectError = [&] {
    ++log.Failures;
    // At this point the connection still counts as connected, although it no longer does once the
    // handling is over.
    EXPECT_TRUE(c.GetConnected());
    EXPECT_TRUE(c.InProcessError);
    // Must not reach the caller: the call below isn't guarded, so an escaping exception would fail
    // the test.
    throw Exception("swallowed");
  };
  bool fail = true;
  c.HandleLostConnection(EKxError(1, "x"), fail);
  // Attempts 0, 1 and 2 each lead to a failing connect, and the answer to attempt 3 ends the loop,
  // after which the error handler runs once.
  EXPECT_EQ(log.Attempts, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(log.Successes, 0);
  EXPECT_EQ(log.Failures, 1);
  EXPECT_EQ(c.DisconnectCount, 1);  // only before the first attempt
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.InProcessError);
  EXPECT_FALSE(c.Reconnected);
}

TEST(KxConnection, CallbackErrorsEscapeAndReentryIsIgnored) {
  TSQLiteSetup s;
  TSQLiteConnection& c = s.Connection;
  int calls = 0;
  c.OnError = [&](const Exception& e, bool& fail, bool&, bool&, int32_t, TConnLostCause&) {
    ++calls;
    // InProcessError is set while the callback runs, and that stops the nested call; otherwise the
    // callback would call itself without end.
    c.HandleLostConnection(e, fail);  // nested: returns at once
    throw Exception("from the callback");
  };
  bool fail = true;
  EXPECT_EQ(ErrorText([&] { c.HandleLostConnection(EKxError(1, "x"), fail); }), "from the callback");
  EXPECT_EQ(calls, 1);
  // The flag must be cleared even when the callback throws, or later losses of the connection
  // would be ignored.
  EXPECT_FALSE(c.InProcessError);
}

class TTestPool : public IKxConnectionPool {
 public:
  bool ReturnConnection(TKxConnection* connection) override {
    // Notes the address without taking ownership; the connection still belongs to the test.
    Returned.push_back(connection);
    // True means that the pool keeps the connection, which decides whether it is listed with the
    // IO handler.
    return Keep;
  }
  bool Keep = true;
  std::vector<TKxConnection*> Returned;
};

class TTestIOHandler : public TKxIOHandler {
 public:
  std::unique_ptr<TKxObject> Connect(const std::string&, int32_t, const THttpOptions*, const TProxyOptions*,
                                     const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
    // No network object is needed, as the test only looks at the handler's list of clients.
    return nullptr;
  }
};

TEST(KxConnection, ReturnToPool) {
  TBareConnection c;
  // Without a pool the call is a programming error and ends in an assertion.
  EXPECT_EQ(ErrorText([&] { c.ReturnToPool(); }), "Assertion failure (KxAccess)");
  TTestPool pool;
  TTestIOHandler handler;
  c.Pool = &pool;
  c.IOHandler = &handler;
  c.OnError = [](const Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {};
  pool.Keep = false;
  c.ReturnToPool();
  // The handler is dropped even though the pool refuses the connection, so no callback of the
  // former user is left on it.
  EXPECT_FALSE(c.OnError);
  EXPECT_TRUE(handler.Clients().empty());
  pool.Keep = true;
  c.ReturnToPool();
  EXPECT_EQ(pool.Returned.size(), 2u);
  ASSERT_EQ(handler.Clients().size(), 1u);
  // Listed now because the pool has kept the connection; the refused return above added nothing.
  EXPECT_EQ(handler.Clients()[0], &c);
  // Handed back again (a pooled connection's life): still listed once.
  c.ReturnToPool();
  c.ReturnToPool();
  // The pool sees all four returns, while the list of clients takes the connection once.
  EXPECT_EQ(pool.Returned.size(), 4u);
  EXPECT_EQ(handler.Clients().size(), 1u);
}

TEST(KxConnection, ExtractFieldNameWalk) {
  const std::string list = "A; B;;C";
  struct Step {
    const char* Name;
    int32_t Pos;
  };
  // Pos is the 1-based start of the next item. In "A; B;;C" the first ';' is at 2, so the walk
  // goes on at 3; the blank before B is trimmed, and the two adjacent separators give an empty
  // name.
  const Step steps[] = {{"A", 3}, {"B", 6}, {"", 7}, {"C", 8}};
  int32_t pos = 1;
  for (const Step& step : steps) {
    EXPECT_EQ(ExtractFieldName(list, pos), step.Name);
    EXPECT_EQ(pos, step.Pos);
  }
  EXPECT_EQ(ExtractFieldName(list, pos), "");  // past the end
  // The position stays just past the seven characters. An empty name alone doesn't mark the end,
  // since an empty item gives one too, so a loop has to compare the position with the length.
  EXPECT_EQ(pos, 8);
  pos = 1;
  // Tabs and line breaks are trimmed as well, while the blank inside the name stays. The ';' is
  // the tenth character, so the next position is 11.
  EXPECT_EQ(ExtractFieldName(" \t x y \r\n;", pos), "x y");
  EXPECT_EQ(pos, 11);
}

TEST(KxConnection, LostCauseOrderAndSize) {
  static_assert(sizeof(TConnLostCause) == 1);
  // The numeric values are fixed here, so inserting a cause anywhere but at the end breaks this
  // test.
  const TConnLostCause order[] = {clUnknown, clExecute, clOpen, clRefresh, clApply,
                                  clServiceQuery, clTransStart, clConnectionApply, clConnect};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(static_cast<int>(order[i]), i);
}

}  // namespace
}  // namespace kx
