// The connection's own statements run through the Oracle command against
// the test server, in each home (direct mode, the stand-in client libraries
// of 19.3 and 9.2): ping, the session facts read back after the logon and
// the NLS setters, savepoints, transaction modes seen from a second
// session, the local transaction id, and the array DML the engine base
// class runs (batch errors, RETURNING).
//
// Expected values come from outside the engine: Oracle's documented
// session defaults for AMERICAN_AMERICA (DD-MON-RR, ".,"), the published
// character-set id 873 of AL32UTF8 and its longest character (4 bytes),
// Oracle's published error codes (ORA-00001, ORA-01400, ORA-01456,
// ORA-03113/03114), and row contents computed by hand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "engine/KxProps.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTransaction.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::OutcomeOf;
using oraenginetest::TOutcome;
using oraenginetest::TOraCommandServerTest;
using tnsserver::TTnsServerProcess;
using tnsserver::CountEvents;
using tnsserver::LastEventField;

class OraConnectionPathsTest : public TOraCommandServerTest {
 protected:
  // A session whose changes stay in its transaction until it ends it.
  std::unique_ptr<TOCIConnection> Connected() { return TOraCommandServerTest::Connected(false); }
  static TOraParamDesc& Param(TOCICommand& command, const std::string& name) {
    return *static_cast<TOraParamDesc*>(command.Params().ParamByName(name));
  }
  // One text the server computes, through a block's output parameter.
  std::string Text(TOCIConnection& connection, const std::string& expression) {
    auto command = Command(connection, "begin :v := " + expression + "; end;");
    TOraParamDesc& v = Param(*command, "v");
    v.SetDataType(dtString);
    v.SetParamType(pdOutput);
    v.SetSize(200);
    command->Execute();
    return v.GetNull() ? "(null)" : v.GetItemAsAnsiString(0);
  }
  // The values of column n of a table in order, as "1,2,3"; "(none)"
  // for no rows.
  std::string Rows(TOCIConnection& connection, const std::string& table) {
    std::string rows;
    for (int32_t value : Integers(connection, "select n from " + table + " order by n"))
      rows += (rows.empty() ? "" : ",") + std::to_string(value);
    return rows.empty() ? "(none)" : rows;
  }
  std::string NlsValue(TOCIConnection& connection, const std::string& name) {
    return Text(connection, "(select value from nls_session_parameters where parameter = '" + name + "')");
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionPathsTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73, THome::UseOCI7),
                         oraenginetest::HomeName);

// ---- ping

TEST_P(OraConnectionPathsTest, PingReachesTheServerAndAClosedSessionIsRefused) {
  // Client 19.3 pings with its own call; direct mode and client 9.2 run
  // the ping block on the internal command: one call each.
  auto connection = Connected();
  const int calls = CountEvents(Server->Log(), "call");
  EXPECT_EQ(OutcomeOf([&] { connection->Ping(); }).Message, "(no error)");
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls + 1);
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), GetParam() == THome::Client19 ? "ping" : "execute");
  connection->Disconnect();
  EXPECT_EQ(OutcomeOf([&] { connection->Ping(); }).Message, "Operation is not allowed when the connection is closed");
}

// A server that drops its sessions when the test asks: a ping on one then
// meets a dead server.
class OraConnectionPathsDeadTest : public OraConnectionPathsTest {
 protected:
  static void SetUpTestSuite() {
    OraConnectionPathsTest::SetUpTestSuite();
    Dropping = std::make_unique<TTnsServerProcess>(std::vector<std::string>{"--users", UsersFile});
  }
  static void TearDownTestSuite() {
    Dropping.reset();
    OraConnectionPathsTest::TearDownTestSuite();
  }
  std::vector<int> ServerPorts() const override {
    return {Server->Port(), Server->SecondPort(), Dropping->Port(), Dropping->SecondPort()};
  }
  static inline std::unique_ptr<TTnsServerProcess> Dropping;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraConnectionPathsDeadTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73, THome::UseOCI7),
                         oraenginetest::HomeName);

TEST_P(OraConnectionPathsDeadTest, PingOfADeadServerIsALostSession) {
  auto connection = MakeConnection("127.0.0.1:" + std::to_string(Dropping->Port()) + "/test");
  connection->Connect("");
  ASSERT_TRUE(Dropping->DropConnections()) << "the server did not close the dropped session";
  // ORA-03113 (end-of-file on the channel) or ORA-03114 (not connected).
  const TOutcome outcome = OutcomeOf([&] { connection->Ping(); });
  EXPECT_TRUE(outcome.Code == 3113 || outcome.Code == 3114) << outcome.Code << " " << outcome.Message;
  try {
    connection->Disconnect();
  } catch (const Exception&) {
  }
  EXPECT_FALSE(connection->GetConnected());
}

// ---- session facts and NLS settings

TEST_P(OraConnectionPathsTest, SessionFactsAreReadBackAfterTheLogon) {
  auto connection = Connected();
  // AL32UTF8: id 873, characters of up to 4 bytes.
  EXPECT_EQ(connection->CharsetId(), 873);
  EXPECT_EQ(connection->SessionCharsetId(), 873);
  EXPECT_EQ(connection->MaxCharLength(), 4);
  EXPECT_EQ(connection->CharLength(), 4);
  // The session defaults of AMERICAN_AMERICA, as read by the logon (no
  // further call for them).
  const int calls = CountEvents(Server->Log(), "call");
  const struct {
    int32_t Prop;
    const char* Value;
  } defaults[] = {
      {prpNlsDateLanguage, "AMERICAN"},
      {prpNlsDateFormat, "DD-MON-RR"},
      {prpNlsNumericCharacters, ".,"},
      {prpNlsTimeStampFormat, "DD-MON-RR HH.MI.SSXFF AM"},
      {prpNlsTimeStampTZFormat, "DD-MON-RR HH.MI.SSXFF AM TZR"},
  };
  for (const auto& d : defaults) {
    TVariant value;
    ASSERT_TRUE(connection->GetProp(d.Prop, value)) << d.Prop;
    EXPECT_EQ(value.AsString(), d.Value) << d.Prop;
  }
  EXPECT_EQ(CountEvents(Server->Log(), "call"), calls);
  connection->Disconnect();
}

TEST_P(OraConnectionPathsTest, NlsSettersChangeTheSession) {
  auto connection = Connected();
  const struct {
    int32_t Prop;
    const char* Name;
    const char* Value;
  } settings[] = {
      {prpNlsDateFormat, "NLS_DATE_FORMAT", "YYYY-MM-DD"},
      {prpNlsDateLanguage, "NLS_DATE_LANGUAGE", "GERMAN"},
      {prpNlsNumericCharacters, "NLS_NUMERIC_CHARACTERS", ",."},
      {prpNlsTimeStampFormat, "NLS_TIMESTAMP_FORMAT", "YYYY-MM-DD HH24:MI:SS.FF"},
      {prpNlsTimeStampTZFormat, "NLS_TIMESTAMP_TZ_FORMAT", "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM"},
  };
  for (const auto& s : settings) {
    EXPECT_EQ(OutcomeOf([&] { connection->SetProp(s.Prop, TVariant::FromUtf8(s.Value)); }).Message, "(no error)")
        << s.Name;
    EXPECT_EQ(NlsValue(*connection, s.Name), s.Value) << s.Name;
  }
  // The new format is the one the server converts with.
  EXPECT_EQ(Text(*connection, "to_char(date '2024-02-29')"), "2024-02-29");
  connection->Disconnect();
}

// ---- savepoints

TEST_P(OraConnectionPathsTest, SavepointsUndoTheRowsAfterThem) {
  auto connection = Connected();
  auto other = Connected();
  const std::string t = Table("paths_sp");
  Run(*connection, "create table " + t + " (n number)");
  TKxTransaction* transaction = connection->GetInternalTransaction();
  const struct {
    const char* Step;
    std::function<void()> Action;
    const char* Rows;
  } steps[] = {
      {"insert 1", [&] { Run(*connection, "insert into " + t + " values (1)"); }, "1"},
      {"savepoint A", [&] { transaction->Savepoint("A"); }, "1"},
      {"insert 2", [&] { Run(*connection, "insert into " + t + " values (2)"); }, "1,2"},
      {"savepoint B", [&] { transaction->Savepoint("\"b b\""); }, "1,2"},
      {"insert 3", [&] { Run(*connection, "insert into " + t + " values (3)"); }, "1,2,3"},
      {"rollback to B", [&] { transaction->RollbackToSavepoint("\"b b\""); }, "1,2"},
      {"insert 4", [&] { Run(*connection, "insert into " + t + " values (4)"); }, "1,2,4"},
      {"rollback to A", [&] { transaction->RollbackToSavepoint("A"); }, "1"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(OutcomeOf(s.Action).Message, "(no error)") << s.Step;
    EXPECT_EQ(Rows(*connection, t), s.Rows) << s.Step;
  }
  // B lies after A: gone with the rollback to A.
  EXPECT_EQ(OutcomeOf([&] { transaction->RollbackToSavepoint("\"b b\""); }).Code, 1086);
  // Oracle has no release of a savepoint: a clear refusal, nothing lost.
  EXPECT_EQ(OutcomeOf([&] { transaction->ReleaseSavepoint("A"); }).Message,
            "Operation is not supported by the database");
  EXPECT_EQ(Rows(*other, t), "(none)");
  transaction->Commit();
  EXPECT_EQ(Rows(*other, t), "1");
  Run(*connection, "drop table " + t);
  other->Disconnect();
  connection->Disconnect();
}

// ---- transaction modes

TEST_P(OraConnectionPathsTest, TransactionModesHoldAgainstASecondSession) {
  auto connection = Connected();
  auto other = Connected();
  const std::string t = Table("paths_iso");
  Run(*connection, "create table " + t + " (n number)");
  Run(*connection, "insert into " + t + " values (1)");
  connection->GetInternalTransaction()->Commit();
  auto* transaction = static_cast<TOCITransaction*>(connection->GetInternalTransaction());

  // Read only: the server refuses a change inside it (ORA-01456) until a
  // commit ends it.  (The test server lets one session write at a time, so
  // the second session only reads while the first has a transaction.)
  transaction->SetProp(prpTransactionReadOnly, TVariant(true));
  transaction->StartTransaction();
  EXPECT_TRUE(transaction->GetInTransaction());
  EXPECT_EQ(OutcomeOf([&] { Run(*connection, "insert into " + t + " values (2)"); }).Code, 1456);
  EXPECT_EQ(Rows(*connection, t), "1");
  transaction->Commit();
  EXPECT_FALSE(transaction->GetInTransaction());
  EXPECT_EQ(OutcomeOf([&] { Run(*connection, "insert into " + t + " values (4)"); }).Message, "(no error)");
  transaction->Rollback();

  // Serializable, named: changes are allowed; the name goes with the
  // SET TRANSACTION statement.
  transaction->SetProp(prpTransactionReadOnly, TVariant(false));
  transaction->SetProp(prpIsolationLevel, TVariant(int32_t{ilSnapshot}));
  transaction->SetProp(prpTransactionName, TVariant::FromUtf8("nightly"));
  transaction->StartTransaction();
  EXPECT_EQ(OutcomeOf([&] { Run(*connection, "insert into " + t + " values (5)"); }).Message, "(no error)");
  EXPECT_EQ(Rows(*other, t), "1");
  transaction->Commit();
  EXPECT_EQ(Rows(*other, t), "1,5");
  Run(*connection, "drop table " + t);
  other->Disconnect();
  connection->Disconnect();
}

TEST_P(OraConnectionPathsTest, LocalTransactionIdFollowsTheSession) {
  // The server's local transaction id appears with the first change and
  // goes with the commit or rollback; DetectInTransaction follows it.
  auto connection = Connected();
  const std::string t = Table("paths_txid");
  Run(*connection, "create table " + t + " (n number)");
  auto* transaction = static_cast<TOCITransaction*>(connection->GetInternalTransaction());
  EXPECT_EQ(transaction->GetLocalTransactionId(false), "");
  EXPECT_FALSE(transaction->DetectInTransaction(true));
  Run(*connection, "insert into " + t + " values (1)");
  const std::string id = transaction->GetLocalTransactionId(false);
  EXPECT_NE(id, "");
  EXPECT_TRUE(transaction->DetectInTransaction(true));
  EXPECT_TRUE(transaction->GetInTransaction());
  EXPECT_EQ(transaction->GetLocalTransactionId(false), id) << "the same transaction";
  transaction->Commit();
  EXPECT_EQ(transaction->GetLocalTransactionId(false), "");
  EXPECT_FALSE(transaction->DetectInTransaction(false));
  Run(*connection, "delete from " + t);
  EXPECT_TRUE(transaction->DetectInTransaction(true));
  EXPECT_NE(transaction->GetLocalTransactionId(false), "");
  transaction->Rollback();
  EXPECT_FALSE(transaction->DetectInTransaction(false));
  EXPECT_EQ(Rows(*connection, t), "1");
  // A started transaction has its id at once.
  transaction->StartTransaction();
  EXPECT_NE(transaction->GetLocalTransactionId(false), "");
  EXPECT_TRUE(transaction->DetectInTransaction(false));
  transaction->Rollback();
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

// ---- array DML

// An array INSERT of five rows into a table with a primary key and a
// NOT NULL column: row 1 repeats row 0's key (ORA-00001), row 3 has no
// value for the NOT NULL column (ORA-01400).
class OraArrayDmlTest : public OraConnectionPathsTest {
 protected:
  std::unique_ptr<TOCICommand> FailingInsert(TOCIConnection& connection, const std::string& table) {
    auto command = Command(connection, "insert into " + table + " (n, s) values (:n, :s)");
    TOraParamDesc& n = Param(*command, "n");
    TOraParamDesc& s = Param(*command, "s");
    n.SetDataType(dtInt32);
    s.SetDataType(dtString);
    s.SetSize(10);
    for (TOraParamDesc* p : {&n, &s}) {
      p->SetParamType(pdInput);
      p->SetArraySize(5);
    }
    const int32_t keys[5] = {10, 10, 20, 30, 40};
    for (int32_t r = 0; r < 5; ++r) {
      n.SetItemAsLargeInt(r, keys[r]);
      s.SetItemAsAnsiString(r, "r" + std::to_string(r));
    }
    s.SetItemNull(3, true);
    return command;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraArrayDmlTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraArrayDmlTest, WithoutBatchErrorsTheFirstFailingRowStops) {
  auto connection = Connected();
  const std::string t = Table("paths_arr1");
  Run(*connection, "create table " + t + " (n number primary key, s varchar2(10) not null)");
  auto command = FailingInsert(*connection, t);
  const TOutcome outcome = OutcomeOf([&] { command->ExecuteBatch(5, 0); });
  EXPECT_EQ(outcome.Code, 1) << outcome.Message;
  TVariant processed;
  command->GetProp(prpRowsProcessedOra, processed);
  EXPECT_EQ(processed.AsInt32(), 1) << "the row before the failing one";
  EXPECT_TRUE(command->BatchErrors().empty());
  // The row before the failing one stays in the session's transaction.
  EXPECT_EQ(Rows(*connection, t), "10");
  connection->GetInternalTransaction()->Rollback();
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraArrayDmlTest, BatchErrorsReportEachFailedRowAndKeepTheRest) {
  auto connection = Connected();
  auto other = Connected();
  const std::string t = Table("paths_arr2");
  Run(*connection, "create table " + t + " (n number primary key, s varchar2(10) not null)");
  auto command = FailingInsert(*connection, t);
  command->SetProp(prpBatchErrors, TVariant(true));
  const TOutcome outcome = OutcomeOf([&] { command->ExecuteBatch(5, 0); });
  EXPECT_EQ(outcome.Message, "(no error)");
  const std::vector<TOraBatchError>& errors = command->BatchErrors();
  ASSERT_EQ(errors.size(), 2u);
  const struct {
    int32_t Row;
    int32_t Code;
  } expected[] = {{1, 1}, {3, 1400}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(errors[i].RowOffset, expected[i].Row) << i;
    EXPECT_EQ(errors[i].Code, expected[i].Code) << i;
    EXPECT_EQ(errors[i].Message.rfind("ORA-" + std::string(expected[i].Code == 1 ? "00001" : "01400"), 0), 0u)
        << errors[i].Message;
  }
  TVariant processed;
  command->GetProp(prpRowsProcessedOra, processed);
  EXPECT_EQ(processed.AsInt32(), 3);
  EXPECT_EQ(Rows(*connection, t), "10,20,40");
  EXPECT_EQ(Rows(*other, t), "(none)");
  connection->GetInternalTransaction()->Commit();
  EXPECT_EQ(Rows(*other, t), "10,20,40");
  // The next execution starts without the old list.
  auto single = Command(*connection, "insert into " + t + " (n, s) values (50, 'x')");
  single->SetProp(prpBatchErrors, TVariant(true));
  single->Execute();
  EXPECT_TRUE(single->BatchErrors().empty());
  command->SetProp(prpBatchErrors, TVariant(true));
  EXPECT_EQ(OutcomeOf([&] { command->ExecuteBatch(1, 4); }).Code, 1);
  Run(*connection, "drop table " + t);
  other->Disconnect();
  connection->Disconnect();
}

TEST_P(OraArrayDmlTest, ReturningIntoOutBindsForOneRowAndAnArray) {
  auto connection = Connected();
  const std::string t = Table("paths_ret");
  Run(*connection, "create table " + t + " (n number, s varchar2(20))");
  // One row.
  auto single = Command(*connection, "insert into " + t + " (n, s) values (:n, 'one') returning n * 2, s into :d, :r");
  Param(*single, "n").SetDataType(dtInt32);
  Param(*single, "n").SetParamType(pdInput);
  Param(*single, "n").SetValue(TVariant(int32_t{21}));
  for (const char* name : {"d", "r"}) {
    TOraParamDesc& p = Param(*single, name);
    p.SetDataType(name[0] == 'd' ? dtInt32 : dtString);
    p.SetParamType(pdOutput);
    p.SetSize(20);
  }
  single->Execute();
  EXPECT_EQ(Param(*single, "d").GetValue().AsInt32(), 42);
  EXPECT_EQ(Param(*single, "r").GetValue().AsString(), "one");
  // An array UPDATE of three rows: each iteration returns the row it
  // changed.
  Run(*connection, "insert into " + t + " (n, s) values (2, 'two')");
  Run(*connection, "insert into " + t + " (n, s) values (3, 'three')");
  auto update = Command(*connection, "update " + t + " set n = n + 100 where s = :s returning n into :o");
  TOraParamDesc& s = Param(*update, "s");
  TOraParamDesc& o = Param(*update, "o");
  s.SetDataType(dtString);
  s.SetSize(20);
  s.SetParamType(pdInput);
  o.SetDataType(dtInt32);
  o.SetParamType(pdOutput);
  for (TOraParamDesc* p : {&s, &o}) p->SetArraySize(3);
  const char* names[3] = {"three", "one", "two"};
  for (int32_t r = 0; r < 3; ++r) s.SetItemAsAnsiString(r, names[r]);
  update->ExecuteBatch(3, 0);
  const int64_t returned[3] = {103, 121, 102};
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_FALSE(o.GetItemNull(r)) << r;
    EXPECT_EQ(o.GetItemAsLargeInt(r), returned[r]) << r;
  }
  EXPECT_EQ(Rows(*connection, t), "102,103,121");
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

}  // namespace
}  // namespace kx
