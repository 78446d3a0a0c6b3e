// The ROWID of the last row a statement processed (prpReturnRowId), in
// every home, against the ROWID a query reads of the same row: direct mode
// and client 19.3 and 9.2 ask the client for its text, client 8.0 leaves
// the record behind its descriptor's head, the Oracle 7.3 style the ROWID
// in the cursor data area.  Rows and blocks numbered 256 and more, whose
// lowest byte is 0, and blocks past 24 bits, are read as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "engine/KxProps.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;

constexpr char kRowIdDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The number written by `count` base-64 digits of an extended ROWID text
// from `at` (object 0..6, file 6..9, block 9..15, row 15..18).
uint64_t RowIdField(const std::string& text, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = at; i < at + count && i < text.size(); ++i)
    value = value * 64 + static_cast<uint64_t>(std::string(kRowIdDigits).find(text[i]));
  return value;
}

class OraCommandRowIdTest : public TOraCommandServerTest {
 protected:
  // The text of the column RID of a query's first row, read through a
  // record set.
  std::string QueryText(TOCIConnection& connection, const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = connection.GetRecordSetClass()();
    auto& set = static_cast<TOCIRecordSet&>(*made);
    set.SetConnection(&connection);
    set.SetSQL(sql);
    set.SetProp(prpFetchAll, TVariant(true));
    set.Open();
    std::string text = "(no row)";
    if (PItemHeader item = set.FirstItem) {
      TVariant value;
      set.GetFieldAsVariant(set.FieldByName("RID"), TBlockManager::GetRecordBuffer(item), value);
      text = value.AsString();
    }
    set.Close();
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandRowIdTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client80,
                                           THome::Client73, THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraCommandRowIdTest, TheLastRowsRowIdIsTheOneTheQueryReads) {
  // The test server numbers a table's rows from 1 in insertion order and
  // its blocks from the session's rowidblock word.
  const std::string t = Table("rowid_numbers");
  for (const uint64_t block : {uint64_t{256}, uint64_t{65536}, uint64_t{300}, uint64_t{1} << 24, uint64_t{305419896}}) {
    SCOPED_TRACE("block " + std::to_string(block));
    auto connection = MakeConnection(ServerText("rowidblock-" + std::to_string(block)));
    connection->Connect("");
    connection->AutoCommit = true;
    OutcomeOf([&] { Run(*connection, "drop table " + t); });
    Run(*connection, "create table " + t + " (n number)");
    Run(*connection, "insert into " + t + " select level from dual connect by level <= 600");
    for (const int row : {1, 255, 256, 257, 512, 600}) {
      SCOPED_TRACE("row " + std::to_string(row));
      const std::string where = " where n = " + std::to_string(row);
      auto update = Command(*connection, "update " + t + " set n = n" + where);
      update->SetProp(prpReturnRowId, TVariant(true));
      update->Execute();
      const std::string rowid = update->LastRowId();
      EXPECT_EQ(rowid, QueryText(*connection, "select rowid rid from " + t + where));
      ASSERT_EQ(rowid.size(), 18u) << rowid;
      EXPECT_EQ(RowIdField(rowid, 9, 6), block) << rowid;
      EXPECT_EQ(RowIdField(rowid, 15, 3), static_cast<uint64_t>(row)) << rowid;
    }
    Run(*connection, "drop table " + t);
    connection->Disconnect();
  }
}

// A client of release 8.1 keeps its ROWID where nothing tells: the
// statement runs and commits as without prpReturnRowId, and its last ROWID
// is empty.
class OraCommandRowIdClient81Test : public OraCommandRowIdTest {};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandRowIdClient81Test, ::testing::Values(THome::Client81),
                         oraenginetest::HomeName);

TEST_P(OraCommandRowIdClient81Test, TheStatementRunsAndTheRowIdStaysEmpty) {
  const std::string t = Table("rowid_unread");
  auto connection = Connected();
  OutcomeOf([&] { Run(*connection, "drop table " + t); });
  Run(*connection, "create table " + t + " (n number)");
  for (const char* sql : {"insert into %t values (1)", "update %t set n = 2 where n = 1"}) {
    std::string text = sql;
    text.replace(text.find("%t"), 2, t);
    SCOPED_TRACE(text);
    auto command = Command(*connection, text);
    command->SetProp(prpReturnRowId, TVariant(true));
    ASSERT_NO_THROW(command->Execute());
    EXPECT_EQ(command->LastRowId(), "");
  }
  // Committed: a session of its own sees the row the update left.
  auto other = Connected();
  EXPECT_EQ(Integers(*other, "select n from " + t), std::vector<int32_t>{2});
  Run(*connection, "drop table " + t);
}

}  // namespace
}  // namespace kx
