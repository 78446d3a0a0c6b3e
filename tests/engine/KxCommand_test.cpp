// The command base driven through the SQLite dialect: text and parameter
// parsing, the life cycle, parameters in and out, property codes, and array
// execution with its checks, savepoints, commit and rollback, including a
// connection lost in the middle of a batch.
#include "engine/KxCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SQLiteDialect.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {
namespace {

using sqlite_test::kConnectionLost;
using sqlite_test::TSQLiteCommand;
using sqlite_test::TSQLiteSetup;

// Gives the message of a thrown Exception, or a fixed text that no expected message equals, so a
// missing failure shows up in the comparison.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// id INTEGER PRIMARY KEY, v TEXT
void MakeTable(TSQLiteSetup& s) { s.Run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"); }

// Each row comes back as its columns joined by a bar, such as "1|one", sorted by id so that the
// order of insertion does not matter.
std::vector<std::string> TableRows(TSQLiteSetup& s) { return s.Database.Query("SELECT id, v FROM t ORDER BY id"); }

// Sets `rows` values 0 .. n-1 (from `first` on) into parameters id and v.
void FillRows(TKxCommand& cmd, int32_t n, int32_t first = 1) {
  TParamDesc* id = cmd.Params().FindParam("id");
  TParamDesc* v = cmd.Params().FindParam("v");
  // Both arrays get their size before any item is set. ExecuteBatch later compares these sizes
  // with the rows it is asked to run.
  id->SetArraySize(n);
  v->SetArraySize(n);
  for (int32_t i = 0; i < n; ++i) {
    id->SetItemValue(i, TVariant(first + i));
    // The digit is made from a single character, so first + i must stay at 9 or below. With n = 3
    // and first = 4 the texts are r4, r5 and r6.
    v->SetItemValue(i, TVariant::FromUtf8("r" + std::string(1, static_cast<char>('0' + first + i))));
  }
}

TEST(KxCommand, MarkersBecomeParametersOutsideStringsAndComments) {
  TSQLiteSetup s;
  auto cmd = s.NewCommand("SELECT ':notme', :real, :Real /* :no */, x::y -- :nope\nFROM t WHERE a = :b_2");
  // Three markers make two parameters: names are matched without regard to case, and the first
  // spelling is kept. The string, both comments and the double colon give none.
  ASSERT_EQ(cmd->Params().Count(), 2);
  EXPECT_EQ(cmd->Params().GetItem(0)->GetName(), "real");
  EXPECT_EQ(cmd->Params().GetItem(1)->GetName(), "b_2");
  EXPECT_EQ(cmd->Params().GetItem(0)->GetOwner(), cmd.get());
  // Unlike the parameters, this list has an entry for each marker in the text, so :real and :Real
  // both count.
  ASSERT_EQ(cmd->ParamsInfo().Count(), 3);
  for (int32_t i = 0; i < cmd->ParamsInfo().Count(); ++i) {
    const TWvParamInfo* info = cmd->ParamsInfo().GetItem(i);
    // StartPosition counts from 1 and EndPosition is one past the marker. The first marker starts
    // at character 18 and ends before 23, so substr(17, 5) gives ":real".
    const std::string marked = cmd->GetSQL().substr(static_cast<size_t>(info->StartPosition - 1),
                                                    static_cast<size_t>(info->EndPosition - info->StartPosition));
    EXPECT_EQ(marked, ":" + info->ParamName);
  }
  EXPECT_EQ(cmd->GetSQLType(), qtSelect);
}

TEST(KxCommand, SetSQLResetsAndHonoursSQLAsIs) {
  TSQLiteSetup s;
  auto cmd = s.NewCommand("SELECT :a");
  // Both values differ from the defaults, so the checks after SetSQL show that new text puts them
  // back to 1 and 0.
  cmd->SetProp(prpBatchIters, TVariant(int32_t{5}));
  cmd->SetProp(prpBatchOffset, TVariant(int32_t{2}));
  EXPECT_EQ(cmd->BatchIters(), 5);
  cmd->SetSQL("SELECT :a, :b");
  EXPECT_EQ(cmd->BatchIters(), 1);
  EXPECT_EQ(cmd->BatchOffset(), 0);
  EXPECT_EQ(cmd->Params().Count(), 2);

  cmd->Params().GetItem(0)->SetValue(TVariant(int32_t{9}));
  // Later checks compare with this count to tell whether a step parsed the text again.
  const int32_t parses = cmd->ParseCount;
  cmd->SetProp(prpSQLAsIs, TVariant(true));
  cmd->SetSQL("INSERT INTO x VALUES (:c)");
  EXPECT_EQ(cmd->ParseCount, parses);
  EXPECT_EQ(cmd->GetSQL(), "INSERT INTO x VALUES (:c)");
  EXPECT_EQ(cmd->GetUserSQL(), "INSERT INTO x VALUES (:c)");
  EXPECT_EQ(cmd->GetSQLType(), qtUnparsed);
  // With the text taken as it is, nothing is parsed: the parameters a and b of the previous
  // statement stay, along with the value 9, although the new text names only :c.
  EXPECT_EQ(cmd->Params().Count(), 2);
  EXPECT_EQ(cmd->Params().GetItem(0)->GetValue().AsInt32(), 9);
}

// Counts parses to show when the switch has an effect. Only turning it from off to on while there
// is SQL text parses again and rebuilds the parameters.
TEST(KxCommand, ParamCheckSwitch) {
  TSQLiteSetup s;
  auto empty = s.NewCommand();
  empty->SetProp(prpParamCheck, TVariant(false));
  empty->SetProp(prpParamCheck, TVariant(true));
  EXPECT_EQ(empty->ParseCount, 0);  // no user SQL: only the flag

  auto cmd = s.NewCommand("SELECT :a");
  const int32_t parses = cmd->ParseCount;
  cmd->SetProp(prpParamCheck, TVariant(true));  // unchanged
  EXPECT_EQ(cmd->ParseCount, parses);
  cmd->SetProp(prpParamCheck, TVariant(false));
  EXPECT_EQ(cmd->ParseCount, parses);
  cmd->SetSQL("SELECT :a, :b");  // parsed, but no parameters are made
  // The one parameter left is from the text before; the new text would have given two.
  EXPECT_EQ(cmd->Params().Count(), 1);
  cmd->SetProp(prpParamCheck, TVariant(true));
  // One parse came from SetSQL and one from turning the switch back on.
  EXPECT_EQ(cmd->ParseCount, parses + 2);
  EXPECT_EQ(cmd->Params().Count(), 2);
  TVariant v;
  ASSERT_TRUE(cmd->GetProp(prpParamCheck, v));
  EXPECT_TRUE(v.AsBoolean());
}

TEST(KxCommand, PropertyCodes) {
  TSQLiteSetup s;
  auto cmd = s.NewCommand();
  struct Row {
    int32_t Code;
    bool SetTaken;   // SetProp takes it
    const char* Get;  // GetProp's value as text, or null when not taken
  };
  // The rows share one command and run in order: each first sets the code to True, then reads it.
  // Some codes take the value and still read differently, such as prpNonBlocking, which gives
  // "False". Codes 32 and 40 can only be read.
  const Row rows[] = {
      {prpAutoCommit, true, nullptr},        {prpParamCheck, true, "True"},  {prpSQLAsIs, true, "True"},
      {prpQuoteNames, true, "True"},         {prpEnableBCD, true, nullptr},  {prpEnableFMTBCD, true, nullptr},
      {29, true, "True"},                    {31, true, nullptr},            {32, false, "False"},
      {40, false, "False"},                  {prpRowsProcessed, true, "0"},  {prpCommandTimeout, true, "0"},
      {prpNonBlocking, true, "False"},       {prpBatchIters, true, nullptr}, {prpBatchOffset, true, nullptr},
      {prpFetchAll, false, nullptr},         {1000, false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Code);
    // A refused code is reported by its number, so the expected text can be built from the row.
    const std::string code = Format("%d (KxAccess)", {r.Code});
    if (r.SetTaken)
      EXPECT_TRUE(cmd->SetProp(r.Code, TVariant(true)));
    else
      EXPECT_EQ(ErrorOf([&] { cmd->SetProp(r.Code, TVariant(true)); }), code);
    TVariant v;
    if (r.Get) {
      ASSERT_TRUE(cmd->GetProp(r.Code, v));
      EXPECT_EQ(v.AsString(), r.Get);
    } else {
      EXPECT_EQ(ErrorOf([&] { cmd->GetProp(r.Code, v); }), code);
    }
  }
  EXPECT_TRUE(cmd->IsSupportedDataType(dtUnknown));
  EXPECT_TRUE(cmd->IsSupportedDataType(dtWideMemo));
  EXPECT_FALSE(cmd->IsSupportedDataType(dtVariant));
  EXPECT_FALSE(cmd->AllowsPositionalCall());
}

TEST(KxCommand, SavepointNameIsStableAndUnique) {
  TSQLiteSetup s;
  auto a = s.NewCommand();
  auto b = s.NewCommand();
  const std::string name = a->GetSavepointName();
  // The 13 characters of the prefix and 16 hexadecimal digits make 29. The name must stay the same
  // between calls because the savepoint and the rollback to it both use it.
  ASSERT_EQ(name.size(), 13u + 16u) << name;
  EXPECT_EQ(name.substr(0, 13), "SAVEPOINT_BU_");
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 13), std::string::npos) << name;
  EXPECT_EQ(a->GetSavepointName(), name);
  EXPECT_NE(b->GetSavepointName(), name);
}

// Takes an INSERT through its states: inactive, prepared, executed, back to prepared on Close and
// to inactive on Unprepare. An UPDATE and a SELECT then show how values come back.
TEST(KxCommand, LifeCycleWithParametersInAndOut) {
  TSQLiteSetup s;
  MakeTable(s);
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  EXPECT_EQ(ins->GetCursorState(), csInactive);
  ins->Prepare();
  EXPECT_TRUE(ins->GetPrepared());
  EXPECT_EQ(ins->GetCursorState(), csPrepared);
  ins->Params().FindParam("id")->SetValue(TVariant(int32_t{1}));
  ins->Params().FindParam("v")->SetValue(TVariant::FromUtf8("one"));
  ins->Execute();
  EXPECT_EQ(ins->GetCursorState(), csExecuted);
  EXPECT_TRUE(ins->GetCursor()->CanFetch());
  TVariant rows;
  ASSERT_TRUE(ins->GetProp(prpRowsProcessed, rows));
  EXPECT_EQ(rows.AsInt32(), 1);
  ins->SetProp(prpRowsProcessed, TVariant(int32_t{77}));  // accepted, no effect
  ins->GetProp(prpRowsProcessed, rows);
  EXPECT_EQ(rows.AsInt32(), 1);
  // The connection's own AutoCommit is not on yet, so the INSERT leaves its transaction open and
  // the test has to commit it.
  EXPECT_TRUE(s.Transaction().GetInTransaction());  // the INSERT opened it
  s.Transaction().Commit();
  ins->Close();
  EXPECT_EQ(ins->GetCursorState(), csPrepared);
  EXPECT_FALSE(ins->GetCursor()->CanFetch());
  ins->Unprepare();
  EXPECT_FALSE(ins->GetPrepared());
  EXPECT_EQ(ins->GetCursorState(), csInactive);
  EXPECT_EQ(TableRows(s), std::vector<std::string>{"1|one"});

  // Out: a RETURNING column fills the output parameter of its name.
  auto upd = s.NewCommand("UPDATE t SET v = v || '!' WHERE id = :id RETURNING v AS newv, id");
  upd->Params().FindParam("id")->SetValue(TVariant(int32_t{1}));
  // The text has no marker called newv, so parsing makes no parameter for it. It is added by hand
  // and tied to the returned column by name alone.
  TParamDesc* out = upd->AddParam();
  out->SetName("newv");
  out->SetParamType(pdOutput);
  s.Connection.AutoCommit = true;  // with the command's flag: commit after it
  upd->Execute();
  EXPECT_EQ(out->GetValue().AsString(), "one!");
  EXPECT_EQ(upd->Params().FindParam("id")->GetValue().AsInt32(), 1);  // input stays
  EXPECT_FALSE(s.Transaction().GetInTransaction());
  EXPECT_EQ(TableRows(s), std::vector<std::string>{"1|one!"});

  auto sel = s.NewCommand("SELECT v FROM t WHERE id = :id");
  sel->Params().GetItem(0)->SetValue(TVariant(int32_t{1}));
  sel->Execute();
  ASSERT_EQ(sel->Rows().size(), 1u);
  EXPECT_EQ(sel->Rows()[0][0].AsString(), "one!");
  // Rows have been fetched, so the state is further on than the csExecuted of the INSERT.
  EXPECT_EQ(sel->GetCursorState(), csFetched);

  // Another cursor object can stand in for the command's own.
  TSharedRef<TKxCursor> other = TSharedRef<TKxCursor>::Adopt(new sqlite_test::TSQLiteCursor(ins.get()));
  TKxCursor* own = sel->GetCursor();
  // The reference in this test keeps the other cursor alive while the command uses it. Setting
  // null afterwards brings the command's own cursor back.
  sel->SetCursor(other.Get());
  EXPECT_EQ(sel->GetCursor(), other.Get());
  sel->SetCursor(nullptr);
  EXPECT_EQ(sel->GetCursor(), own);
}

TEST(KxCommand, SQLInfoOfTheConnectionOrItsOwn) {
  TSQLiteSetup s;
  auto cmd = s.NewCommand();
  EXPECT_EQ(cmd->GetSQLInfo(), s.Connection.GetSQLInfo());
  // This command has no connection to ask, so it has to supply an information object itself, and
  // must give the same one on each call.
  auto loose = TSQLiteCommand::Class().Create();
  TSQLInfo* own = loose->GetSQLInfo();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(loose->GetSQLInfo(), own);
  EXPECT_NE(own, s.Connection.GetSQLInfo());
  EXPECT_EQ(own->ParserClass(), &TSQLParser::Class());
}

TEST(KxCommand, BatchRefusedStatementOrRowCount) {
  TSQLiteSetup s;
  MakeTable(s);
  auto sel = s.NewCommand("SELECT * FROM t WHERE id = :id");
  // Refused for the statement before its parameter (one row) is looked at.
  EXPECT_EQ(ErrorOf([&] { sel->ExecuteBatch(5, 0); }), "The SQL statement is not allowable for a bulk operation");

  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  FillRows(*ins, 4);
  // Three rows from offset 2 reach index 4 and need five values, but the arrays hold four.
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(3, 2); }), "Invalid batch parameters count");
  // Every parameter is checked, not only the first.
  FillRows(*ins, 5);
  // Now id has enough values and v is one short.
  ins->Params().FindParam("v")->SetArraySize(4);
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(3, 2); }), "Invalid batch parameters count");
  // The refusals come before any work: no transaction was opened and no row was written.
  EXPECT_FALSE(s.Transaction().GetInTransaction());
  EXPECT_TRUE(TableRows(s).empty());

  FillRows(*ins, 5);
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(3, -1); }), "Invalid batch parameters count");
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(-1, 2); }), "Invalid batch parameters count");
  // The offset selects array items 2 to 4, which hold the ids 3 to 5. The refill above also undid
  // the shortened v array.
  ins->ExecuteBatch(3, 2);
  EXPECT_EQ(TableRows(s), (std::vector<std::string>{"3|r3", "4|r4", "5|r5"}));
  TVariant processed;
  ins->GetProp(prpRowsProcessed, processed);
  EXPECT_EQ(processed.AsInt32(), 3);

  // Without parameters nothing limits the rows.
  auto next = s.NewCommand("INSERT INTO t(id) SELECT MAX(id) + 1 FROM t");
  // Each run adds one to the highest id, giving 6, 7 and 8 after the three rows already there.
  next->ExecuteBatch(3, 0);
  EXPECT_EQ(TableRows(s).size(), 6u);
}

TEST(KxCommand, BatchOpensCommitsOrRollsBackItsOwnTransaction) {
  TSQLiteSetup s;
  MakeTable(s);
  auto& tr = s.Transaction();
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  FillRows(*ins, 3);
  tr.Log.clear();
  ins->ExecuteBatch(3, 0);
  EXPECT_FALSE(tr.GetInTransaction());
  // One transaction spans the whole batch; there is no commit per row.
  EXPECT_EQ(tr.Log, (std::vector<std::string>{"BEGIN", "COMMIT"}));
  EXPECT_EQ(TableRows(s).size(), 3u);

  // Row 2 collides with an existing key: the rows before it go too.
  FillRows(*ins, 3, 4);
  // The batch would have stored ids 4, 5 and 6. The last becomes 1, which the first batch already
  // used, so two rows succeed before the failure.
  ins->Params().FindParam("id")->SetItemValue(2, TVariant(int32_t{1}));
  tr.Log.clear();
  // The caller sees the constraint error itself, although a rollback ran in between.
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(3, 0); }), "SQLite: UNIQUE constraint failed: t.id");
  EXPECT_FALSE(tr.GetInTransaction());
  EXPECT_EQ(tr.Log, (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
  EXPECT_EQ(TableRows(s).size(), 3u);
}

// A failure before the execution opened a transaction is reported as it
// is, not as a rollback of a transaction that is not there.
TEST(KxCommand, BatchFailureWithoutTransactionKeepsItsCause) {
  TSQLiteSetup s;
  auto ins = s.NewCommand("INSERT INTO nope(id) VALUES (:id)");
  // Two values satisfy the count check, so the failure comes from the missing table and not from
  // the parameters.
  ins->Params().GetItem(0)->SetArraySize(2);
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(2, 0); }), "SQLite: no such table: nope");
  EXPECT_FALSE(s.Transaction().GetInTransaction());
}

TEST(KxCommand, BatchInsideActiveTransactionUsesASavepoint) {
  TSQLiteSetup s;
  MakeTable(s);
  auto& tr = s.Transaction();
  tr.StartTransaction();
  // This row belongs to the caller's transaction. It has to survive the failed batch below, and
  // its id 100 is also what that batch collides with.
  s.NewCommand("INSERT INTO t(id, v) VALUES (100, 'before')")->Execute();
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  ASSERT_TRUE(ins->NeedBatchSavepoint());
  // The log shows the name in double quotes, as it stands in the statement.
  const std::string savepoint = "\"" + ins->GetSavepointName() + "\"";

  FillRows(*ins, 2);
  tr.Log.clear();
  ins->ExecuteBatch(2, 0);
  // A batch that succeeds only sets the savepoint; the open transaction remains the caller's to
  // end.
  EXPECT_EQ(tr.Log, std::vector<std::string>{"SAVEPOINT " + savepoint});
  EXPECT_TRUE(tr.GetInTransaction());  // success commits nothing

  FillRows(*ins, 3, 3);
  // The ids are now 3, 4 and 100, so two rows go in before the third fails.
  ins->Params().FindParam("id")->SetItemValue(2, TVariant(int32_t{100}));
  tr.Log.clear();
  EXPECT_EQ(ErrorOf([&] { ins->ExecuteBatch(3, 0); }), "SQLite: UNIQUE constraint failed: t.id");
  // Both batches use the same savepoint name. SQLite rolls back to the latest savepoint of that
  // name, so rows 3 and 4 go while rows 1 and 2 of the first batch stay.
  EXPECT_EQ(tr.Log, (std::vector<std::string>{"SAVEPOINT " + savepoint, "ROLLBACK TO SAVEPOINT " + savepoint}));
  EXPECT_TRUE(tr.GetInTransaction());
  tr.Commit();
  EXPECT_EQ(TableRows(s), (std::vector<std::string>{"1|r1", "2|r2", "100|before"}));
}

TEST(KxCommand, BatchWithoutSavepointLeavesTheFailureToTheCaller) {
  TSQLiteSetup s;
  MakeTable(s);
  auto& tr = s.Transaction();
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  // With the command's auto-commit off, NeedBatchSavepoint is false, and the batch neither sets a
  // savepoint nor rolls anything back.
  ins->SetProp(prpAutoCommit, TVariant(false));
  ASSERT_FALSE(ins->NeedBatchSavepoint());
  tr.StartTransaction();
  FillRows(*ins, 3);
  // The ids are 1, 2 and 1: the third row collides with the first row of its own batch.
  ins->Params().FindParam("id")->SetItemValue(2, TVariant(int32_t{1}));
  tr.Log.clear();
  EXPECT_THROW(ins->ExecuteBatch(3, 0), EKxError);
  EXPECT_TRUE(tr.Log.empty());
  // The transaction stays open with two rows in it; whether to keep them is up to the caller,
  // which here rolls back.
  EXPECT_TRUE(tr.GetInTransaction());
  auto count = s.NewCommand("SELECT COUNT(*) FROM t");
  count->Execute();
  EXPECT_EQ(count->Rows()[0][0].AsInt32(), 2);  // the rows before the failure
  tr.Rollback();
}

TEST(KxCommand, BatchHoldsTheTransactionLock) {
  TSQLiteSetup s;
  MakeTable(s);
  auto& tr = s.Transaction();
  tr.StartTransaction();
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  FillRows(*ins, 3);
  // Written by the second thread while the batch thread reads it, hence atomic.
  std::atomic<bool> locked{false};
  std::thread other;
  // Row 0 starts a thread that waits for the transaction lock. By row 2 it has had at least 50 ms
  // to get it, so a flag that is still false shows that the batch holds the lock from row to row.
  ins->BeforeRow = [&](int32_t row) {
    if (row == 0)
      other = std::thread([&] {
        tr.Lock();
        locked = true;
        tr.Unlock();
      });
    if (row == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(locked.load());
    }
  };
  ins->ExecuteBatch(3, 0);
  // Joined only after the batch has let go of the lock; waiting inside the callback would block
  // both threads for good.
  other.join();
  EXPECT_TRUE(locked.load());
  tr.Commit();
}

TEST(KxCommand, BatchOutputParametersPerRow) {
  TSQLiteSetup s;
  MakeTable(s);
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v) RETURNING id * 10 AS tenfold");
  FillRows(*ins, 3);
  TParamDesc* out = ins->AddParam();
  out->SetName("tenfold");
  out->SetParamType(pdOutput);
  // The output parameter needs one item per row, like the inputs. Row i fills item i, giving 10,
  // 20 and 30.
  out->SetArraySize(3);
  ins->ExecuteBatch(3, 0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(out->GetItemValue(i).AsInt32(), 10 * (i + 1));
}

// The session goes away while the third row runs.  The callback asks for a
// reconnect and a re-execution; the rows of the lost session were never
// committed, so running the batch again stores each row exactly once.
TEST(KxCommand, ConnectionLostMidBatchIsReexecutedOnce) {
  TSQLiteSetup s;
  MakeTable(s);
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  FillRows(*ins, 5);
  std::vector<int32_t> attempts;
  s.Connection.OnError = [&](const Exception& e, bool&, bool& reconnect, bool& reexecute, int32_t attempt,
                             TConnLostCause& cause) {
    // The cast to a reference throws if the error is of another type, so this line also checks
    // that the callback gets an EKxError.
    EXPECT_EQ(dynamic_cast<const EKxError&>(e).ErrorCode, kConnectionLost);
    attempts.push_back(attempt);
    reconnect = true;
    reexecute = true;
    cause = clExecute;
  };
  // Lets the drop happen only once. The second ExecuteBatch goes through the same callback and
  // reaches row 2 again.
  bool dropped = false;
  ins->BeforeRow = [&](int32_t row) {
    if (row == 2 && !dropped) {
      dropped = true;
      s.Connection.DropDatabase();
    }
  };
  try {
    ins->ExecuteBatch(5, 0);
    FAIL() << "no fail-over";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause, clExecute);
    EXPECT_EQ(e.Message(), "");
  }
  EXPECT_EQ(attempts, std::vector<int32_t>{0});
  EXPECT_TRUE(s.Connection.GetConnected());
  // The first connect and one reconnect.
  EXPECT_EQ(s.Connection.ConnectCount, 2);
  EXPECT_FALSE(s.Transaction().GetInTransaction());
  // Rows 0 and 1 had run before the drop but were not committed, so nothing of them is left to
  // collide with the second run.
  EXPECT_TRUE(TableRows(s).empty());

  ins->ExecuteBatch(5, 0);
  EXPECT_EQ(TableRows(s), (std::vector<std::string>{"1|r1", "2|r2", "3|r3", "4|r4", "5|r5"}));
}

TEST(KxCommand, ConnectionLostWithoutCallbackRaisesTheError) {
  TSQLiteSetup s;
  MakeTable(s);
  auto ins = s.NewCommand("INSERT INTO t(id, v) VALUES (:id, :v)");
  FillRows(*ins, 3);
  ins->BeforeRow = [&](int32_t row) {
    // Row 0 has already run at this point, so the empty table at the end shows that it went with
    // the lost session.
    if (row == 1) s.Connection.DropDatabase();
  };
  try {
    ins->ExecuteBatch(3, 0);
    FAIL();
  } catch (const EKxError& e) {
    // With no OnError set, the original error reaches the caller instead of an EFailOver, and no
    // reconnect is tried: the count stays at 1.
    EXPECT_EQ(e.ErrorCode, kConnectionLost);
    EXPECT_EQ(e.Message(), "SQLite: connection lost");
  }
  EXPECT_EQ(s.Connection.ConnectCount, 1);
  EXPECT_TRUE(TableRows(s).empty());
}

}  // namespace
}  // namespace kx
