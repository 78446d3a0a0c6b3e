// The transaction base: its connection list, flags and property codes, and
// the active/inactive checks as a dialect runs them against SQLite.
#include "engine/KxTransaction.h"

#include <gtest/gtest.h>

#include "SQLiteDialect.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

using sqlite_test::TSQLiteConnection;
using sqlite_test::TSQLiteSetup;

// Tests the transaction base in two ways. A bare subclass that merely flips the active flag shows
// the bookkeeping of the base itself: connections, ownership, property codes and refused
// operations. The SQLite dialect then runs real statements through its connection's internal
// transaction, and its log shows which of them were sent, in order.
class TBareTransaction : public TKxTransaction {
 public:
  void StartTransaction() override { FActive = true; }
  void Commit() override { FActive = false; }
  void Rollback() override { FActive = false; }
  void Savepoint(const std::string&) override {}
  void RollbackToSavepoint(const std::string&) override {}
  bool OwnTransaction() const { return FOwnTransaction; }
};

// Answers a fixed marker when nothing is thrown, so a missing exception fails the comparison with
// a readable text.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

TEST(KxTransaction, ConnectionList) {
  TSQLiteConnection a, b;
  TBareTransaction t;
  EXPECT_TRUE(t.AddConnection(&a));
  EXPECT_FALSE(t.AddConnection(&a));
  EXPECT_TRUE(t.AddConnection(&b));
  EXPECT_EQ(t.Connections().Count(), 2);
  EXPECT_EQ(t.Connections().GetItem(0), &a);
  EXPECT_FALSE(t.RemoveConnection(nullptr));
  EXPECT_TRUE(t.RemoveConnection(&a));
  EXPECT_FALSE(t.RemoveConnection(&a));
  // Removal closes the gap: b moves from 1 to 0, which leaves 1 out of bounds.
  EXPECT_EQ(t.Connections().GetItem(0), &b);
  EXPECT_EQ(MessageOf([&] { t.Connections().GetItem(1); }), "List index out of bounds (1)");
}

TEST(KxTransaction, AssignConnectAndReset) {
  TBareTransaction active, inactive, t;
  active.StartTransaction();
  t.AssignConnect(&active);
  EXPECT_TRUE(t.GetInTransaction());
  EXPECT_TRUE(t.DetectInTransaction(false));
  // The active state was taken over from another transaction, so this one does not own it.
  EXPECT_FALSE(t.OwnTransaction());
  t.AssignConnect(&inactive);
  EXPECT_FALSE(t.GetInTransaction());
  EXPECT_FALSE(t.OwnTransaction());  // left as it was

  TBareTransaction fresh;
  fresh.AssignConnect(&inactive);
  // Ownership is true from the start, so the false above is a remnant of the first, active source.
  EXPECT_TRUE(fresh.OwnTransaction());
  fresh.StartTransaction();
  fresh.Reset();
  EXPECT_FALSE(fresh.GetInTransaction());
}

TEST(KxTransaction, PropertyCodes) {
  TBareTransaction t;
  TVariant v;
  ASSERT_TRUE(t.GetProp(prpIsolationLevel, v));
  EXPECT_EQ(v.AsInt32(), ilReadCommitted);
  // The value read back has lost the 256, as it would when stored in a single byte.
  EXPECT_TRUE(t.SetProp(prpIsolationLevel, TVariant(int32_t{256 + ilSnapshot})));
  ASSERT_TRUE(t.GetProp(prpIsolationLevel, v));
  EXPECT_EQ(v.AsInt32(), ilSnapshot);
  EXPECT_TRUE(t.SetProp(prpTransactionReadOnly, TVariant(true)));
  ASSERT_TRUE(t.GetProp(prpTransactionReadOnly, v));
  EXPECT_TRUE(v.AsBoolean());
  // A code the transaction does not handle raises an error that begins with its number, instead of
  // answering false.
  EXPECT_EQ(MessageOf([&] { t.SetProp(prpAutoCommit, TVariant(true)); }), "5 (KxAccess)");
  EXPECT_EQ(MessageOf([&] { t.GetProp(1000, v); }), "1000 (KxAccess)");
}

TEST(KxTransaction, UnsupportedOperations) {
  TBareTransaction t;
  // The plus turns each lambda into a plain function pointer, giving the list one element type.
  for (auto op : {+[](TKxTransaction& x) { x.ReleaseSavepoint("s"); },
                  +[](TKxTransaction& x) { x.CommitRetaining(); },
                  +[](TKxTransaction& x) { x.RollbackRetaining(); }})
    EXPECT_EQ(MessageOf([&] { op(t); }), "Operation is not supported by the database");
}

TEST(KxTransaction, DialectChecksActiveAndInactive) {
  TSQLiteSetup s;
  auto& t = s.Transaction();
  EXPECT_EQ(t.Connections().GetItem(0), &s.Connection);
  // The check comes before the statement is logged or run, so refused calls leave no entry in the
  // log compared below.
  EXPECT_EQ(MessageOf([&] { t.Commit(); }), "Can't perform operation on inactive transaction");
  EXPECT_EQ(MessageOf([&] { t.Rollback(); }), "Can't perform operation on inactive transaction");
  t.StartTransaction();
  EXPECT_EQ(MessageOf([&] { t.StartTransaction(); }), "Can't perform operation on active transaction");
  s.Run("CREATE TABLE t(id INTEGER)");
  // The query runs on the database's own handle, not on the connection's, so it sees the table as
  // committed.
  EXPECT_TRUE(s.Database.Query("SELECT name FROM sqlite_master").size() == 1);
  EXPECT_FALSE(t.GetInTransaction());
  EXPECT_EQ(t.Log, (std::vector<std::string>{"BEGIN", "COMMIT"}));
}

TEST(KxTransaction, SavepointNamesAreQuoted) {
  TSQLiteSetup s;
  s.Run("CREATE TABLE t(id INTEGER)");
  auto& t = s.Transaction();
  t.StartTransaction();
  // A name that would end an unquoted or naively quoted savepoint name.
  const std::string name = "sp\"; DROP TABLE t; --";
  // The rollback finds the savepoint by name, so both calls must quote it alike.
  t.Savepoint(name);
  s.NewCommand("INSERT INTO t VALUES (1)")->Execute();
  t.RollbackToSavepoint(name);
  t.Commit();
  // Creating the table logged entries 0 and 1, BEGIN and COMMIT; the second BEGIN is 2, so the
  // savepoint is 3.
  EXPECT_EQ(t.Log[3], "SAVEPOINT \"sp\"\"; DROP TABLE t; --\"");
  // A count of 0 shows two things: the table still exists, and the insert was undone.
  EXPECT_EQ(s.Database.Query("SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kx
