// REF cursors a PL/SQL block opens into an OUT parameter, against the test
// server in each home: the command's cursor parameter comes back executed
// and its rows are fetched through a command reading that cursor; a record
// set opened on the block takes the cursor's rows and describe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;

// The block every case runs: the rows id >= :low of a table of ids 1..N
// with label 'row <id>', opened into :c.
std::string RefCursorBlock(const std::string& table) {
  return "begin open :c for select id, label from " + table + " where id >= :low order by id; end;";
}

class OraCommandRefCursorTest : public TOraCommandServerTest {
 protected:
  void SetUp() override {
    TOraCommandServerTest::SetUp();
    Connection = Connected();
  }
  void TearDown() override {
    if (Connection && Connection->GetConnected()) Connection->Disconnect();
    Connection.reset();
    TOraCommandServerTest::TearDown();
  }
  // A table of ids 1..rows labelled 'row <id>'.
  std::string Filled(const std::string& stem, int rows) {
    const std::string t = Table(stem);
    Run(*Connection, "create table " + t + " (id number(9), label varchar2(20))");
    for (int i = 1; i <= rows; ++i)
      Run(*Connection, "insert into " + t + " values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    return t;
  }
  // (id, label) of every row of an executed cursor, fetched `block` rows
  // per call through a command reading that cursor.
  std::vector<std::pair<int32_t, std::string>> RowsOf(TOraCursor* cursor, int32_t block) {
    auto reader = std::make_unique<TOCICommand>();
    reader->SetConnection(Connection.get());
    reader->SetCursor(cursor);
    EXPECT_TRUE(reader->ReturnsRows());
    TOCIFieldDesc id(TDataTypeTraits::Base());
    id.DataType = dtInt32;
    id.Size = 4;
    id.ActualFieldNo = 1;
    TOCIFieldDesc label(TDataTypeTraits::Base());
    label.DataType = dtString;
    label.SubDataType = dtString;
    label.Size = 21;
    label.Length = 20;
    label.ActualFieldNo = 2;
    std::vector<int32_t> ids(static_cast<size_t>(block));
    std::vector<int16_t> idNulls(ids.size());
    std::vector<char> labels(ids.size() * 21);
    std::vector<int16_t> labelNulls(ids.size());
    std::vector<uint16_t> labelLengths(ids.size());
    reader->DefineData(id, ids.data(), idNulls.data(), nullptr, 4, 2, 0);
    reader->DefineData(label, labels.data(), labelNulls.data(), labelLengths.data(), 21, 2, 2);
    std::vector<std::pair<int32_t, std::string>> rows;
    for (;;) {
      const int32_t got = reader->Fetch(block);
      for (int32_t i = 0; i < got; ++i) {
        const size_t k = static_cast<size_t>(i);
        rows.emplace_back(idNulls[k] == 0 ? ids[k] : -1, std::string(&labels[k * 21], labelLengths[k]));
      }
      if (got < block) break;
    }
    reader->SetCursor(nullptr);
    return rows;
  }
  std::unique_ptr<TOCIRecordSet> NewSet(const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = Connection->GetRecordSetClass()();
    std::unique_ptr<TOCIRecordSet> set(static_cast<TOCIRecordSet*>(made.release()));
    set->SetConnection(Connection.get());
    set->SetSQL(sql);
    set->SetProp(prpFetchAll, TVariant(true));
    return set;
  }
  static std::vector<std::pair<int32_t, std::string>> Expected(int32_t low, int32_t high) {
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int32_t i = low; i <= high; ++i) rows.emplace_back(i, "row " + std::to_string(i));
    return rows;
  }

  std::unique_ptr<TOCIConnection> Connection;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandRefCursorTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73,
                                           THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraCommandRefCursorTest, OutParameterCursorIsFetchedAfterTheBlock) {
  // The rows arrive over several fetch calls (blocks of 7 for 30 rows), in
  // one call, or not at all (an empty cursor); the same command runs again
  // with each bound value.
  const std::string t = Filled("rc_cmd", 40);
  auto command = Command(*Connection, RefCursorBlock(t));
  auto& c = *static_cast<TOraParamDesc*>(command->Params().ParamByName("c"));
  c.SetDataType(dtCursor);
  c.SetParamType(pdOutput);
  TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
  c.SetObject(cursor.Get());
  auto& low = *static_cast<TOraParamDesc*>(command->Params().ParamByName("low"));
  low.SetDataType(dtInt32);
  low.SetParamType(pdInput);
  const struct {
    int32_t Low, Block;
  } cases[] = {{11, 7}, {38, 7}, {41, 5}, {1, 100}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Low);
    low.SetValue(TVariant(k.Low));
    ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)");
    EXPECT_EQ(cursor->State, csExecuted);
    EXPECT_EQ(RowsOf(cursor.Get(), k.Block), Expected(k.Low, 40));
  }
  Run(*Connection, "drop table " + t);
}

TEST_P(OraCommandRefCursorTest, ACursorTheBlockLeavesUnopenedIsNotFetchable) {
  // The block opens :c only for a :low above 0.  A cursor it left alone
  // comes back inactive, whatever form the server sent it in, and the
  // command runs on: the next execution opens a fresh cursor.
  const std::string t = Filled("rc_none", 3);
  auto command = Command(*Connection, "begin if :low > 0 then open :c for select id, label from " + t +
                                          " where id >= :low order by id; end if; end;");
  auto& low = *static_cast<TOraParamDesc*>(command->Params().ParamByName("low"));
  low.SetDataType(dtInt32);
  low.SetParamType(pdInput);
  auto& c = *static_cast<TOraParamDesc*>(command->Params().ParamByName("c"));
  c.SetDataType(dtCursor);
  c.SetParamType(pdOutput);
  for (const int32_t value : {0, 2, 0}) {
    SCOPED_TRACE(value);
    TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
    c.SetObject(cursor.Get());
    low.SetValue(TVariant(value));
    ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)");
    EXPECT_EQ(cursor->CanFetch(), value > 0);
    if (value > 0) {
      EXPECT_EQ(RowsOf(cursor.Get(), 5), Expected(value, 3));
    }
  }
  Run(*Connection, "drop table " + t);
}

TEST_P(OraCommandRefCursorTest, RowsTheBlockFetchedAreNotFetchedAgain) {
  // The block fetches the cursor's first k rows itself before it hands the
  // cursor out; the server's row count of the cursor includes them.  The
  // command's fetches bring the rows after them and no more, in blocks of
  // 7 and of 2.  The Oracle 7 calls count on from the row count the
  // cursor's data area holds when it is handed over.
  const std::string t = Filled("rc_pre", 30);
  auto command = Command(*Connection,
                         "declare c sys_refcursor; i number; l varchar2(20); begin open c for select id, label from " +
                             t + " where id <= :n order by id; for j in 1 .. :k loop fetch c into i, l; end loop; "
                             ":c := c; end;");
  auto& c = *static_cast<TOraParamDesc*>(command->Params().ParamByName("c"));
  c.SetDataType(dtCursor);
  c.SetParamType(pdOutput);
  auto& n = *static_cast<TOraParamDesc*>(command->Params().ParamByName("n"));
  auto& k = *static_cast<TOraParamDesc*>(command->Params().ParamByName("k"));
  for (TOraParamDesc* p : {&n, &k}) {
    p->SetDataType(dtInt32);
    p->SetParamType(pdInput);
  }
  const struct {
    int32_t Rows, Fetched;
  } cases[] = {{3, 0}, {3, 2}, {3, 3}, {30, 2}, {30, 29}, {30, 30}};
  for (const auto& each : cases) {
    for (int32_t block : {7, 2}) {
      SCOPED_TRACE(std::to_string(each.Rows) + " rows, " + std::to_string(each.Fetched) + " fetched, blocks of " +
                   std::to_string(block));
      TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
      c.SetObject(cursor.Get());
      n.SetValue(TVariant(each.Rows));
      k.SetValue(TVariant(each.Fetched));
      ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)");
      EXPECT_EQ(RowsOf(cursor.Get(), block), Expected(each.Fetched + 1, each.Rows));
    }
  }
  Run(*Connection, "drop table " + t);
}

TEST_P(OraCommandRefCursorTest, RecordSetOnTheBlockReadsTheCursor) {
  // The record set takes the cursor parameter's cursor as its result: the
  // fields are the cursor's columns, described as the same query run on
  // its own describes them, the records its rows; opened again, the block
  // runs again.
  const std::string t = Filled("rc_set", 25);
  std::unique_ptr<TOCIRecordSet> plain = NewSet("select id, label from " + t);
  plain->Open();
  std::unique_ptr<TOCIRecordSet> set = NewSet(RefCursorBlock(t));
  auto* command = static_cast<TOCICommand*>(set->GetCommand());
  auto& c = *static_cast<TOraParamDesc*>(command->Params().ParamByName("c"));
  c.SetDataType(dtCursor);
  c.SetParamType(pdOutput);
  TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
  c.SetObject(cursor.Get());
  auto& low = *static_cast<TOraParamDesc*>(command->Params().ParamByName("low"));
  low.SetDataType(dtInt32);
  low.SetParamType(pdInput);
  for (int32_t from : {3, 20}) {
    SCOPED_TRACE(from);
    low.SetValue(TVariant(from));
    set->Open();
    ASSERT_EQ(set->Fields->Count(), 2);
    for (const char* name : {"ID", "LABEL"}) {
      SCOPED_TRACE(name);
      auto* got = static_cast<TOCIFieldDesc*>(set->FieldByName(name));
      auto* query = static_cast<TOCIFieldDesc*>(plain->FieldByName(name));
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->DataType, query->DataType);
      EXPECT_EQ(got->SubDataType, query->SubDataType);
      EXPECT_EQ(got->Length, query->Length);
      EXPECT_EQ(got->Size, query->Size);
      EXPECT_EQ(got->Required, query->Required);
    }
    // NUMBER(9) and VARCHAR2(20) as the table declares them.
    EXPECT_EQ(static_cast<TOCIFieldDesc*>(set->FieldByName("ID"))->DBLength, 9);
    EXPECT_EQ(static_cast<TOCIFieldDesc*>(set->FieldByName("ID"))->DBScale, 0);
    EXPECT_EQ(static_cast<TOCIFieldDesc*>(set->FieldByName("LABEL"))->DBLength, 20);
    std::vector<std::pair<int32_t, std::string>> rows;
    for (PItemHeader item = set->FirstItem; item; item = item->Next) {
      uint8_t* record = TBlockManager::GetRecordBuffer(item);
      TVariant a, b;
      set->GetFieldAsVariant(set->FieldByName("ID"), record, a);
      set->GetFieldAsVariant(set->FieldByName("LABEL"), record, b);
      rows.emplace_back(a.AsInt32(), b.AsString());
    }
    EXPECT_EQ(rows, Expected(from, 25));
    set->Close();
  }
  plain->Close();
  set.reset();
  plain.reset();
  Run(*Connection, "drop table " + t);
}

TEST_P(OraCommandRefCursorTest, CursorExpressionColumnsHoldACursorPerRow) {
  KX_SKIP_IN_OCI7_STYLE("its describe knows no cursor columns");
  // Each record of a query with a CURSOR(...) column holds a cursor of its
  // own, executed, over the subquery's rows; read in any order, each one
  // brings all of them; the set fetches in blocks of 2 over 5 rows.
  const std::string t = Filled("rc_expr", 5);
  std::unique_ptr<TOCIRecordSet> set =
      NewSet("select id, cursor(select id, label from " + t + " where id <= 3 order by id) c from " + t +
             " order by id");
  set->SetProp(prpFetchRows, TVariant(int32_t{2}));
  set->Open();
  ASSERT_EQ(set->Fields->Count(), 2);
  TFieldDesc* c = set->FieldByName("C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DataType, dtCursor);
  std::vector<TOraCursor*> cursors;
  for (PItemHeader item = set->FirstItem; item; item = item->Next)
    cursors.push_back(
        dynamic_cast<TOraCursor*>(TData::GetObjectAt(TBlockManager::GetRecordBuffer(item) + c->DataOffset)));
  ASSERT_EQ(cursors.size(), 5u);
  for (size_t i : {4u, 0u, 2u, 1u, 3u}) {
    SCOPED_TRACE(i);
    ASSERT_NE(cursors[i], nullptr);
    EXPECT_EQ(cursors[i]->State, csExecuted);
    EXPECT_EQ(RowsOf(cursors[i], 2), Expected(1, 3));
  }
  set->Close();
  Run(*Connection, "drop table " + t);
}

}  // namespace
}  // namespace kx
