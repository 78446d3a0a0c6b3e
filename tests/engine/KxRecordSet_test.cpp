// The record set over the SQLite dialect: prepare and describe, open and
// block fetch, fetch-all, uni-directional reading, reopen, the record
// layout and property codes, and the failures a fetch can meet.
#include "engine/KxRecordSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RecordSetTestUtil.h"
#include "SQLiteRecordSet.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {
namespace {

using namespace rs_test;
using sqlite_test::TRecordSetSetup;

TEST(KxRecordSet, PrepareDescribesTheResultAndUnprepareForgetsIt) {
  TRecordSetSetup s;
  MakeRows(s, 0);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  rs->Prepare();
  EXPECT_TRUE(rs->Prepared);
  EXPECT_TRUE(rs->IsSelectCommand());
  ASSERT_EQ(rs->Fields->Count(), 2);
  auto* id = static_cast<TKxFieldDesc*>(rs->FieldByName("id"));
  auto* v = static_cast<TKxFieldDesc*>(rs->FieldByName("v"));
  EXPECT_EQ(id->DataType, dtInt64);
  EXPECT_EQ(id->DBType, sqlite_test::sqlInteger);
  EXPECT_EQ(v->DataType, dtString);
  EXPECT_EQ(v->Length, 10);
  EXPECT_EQ(rs->GetTablesInfo()->Count(), 1);
  rs->UnPrepare();
  EXPECT_FALSE(rs->Prepared);
  EXPECT_EQ(rs->Fields->Count(), 0);
  EXPECT_EQ(rs->GetTablesInfo()->Count(), 0);

  auto bad = s.NewRecordSet("SELECT nope FROM t");
  EXPECT_EQ(ErrorText([&] { bad->Prepare(); }), "SQLite: no such column: nope");
  EXPECT_FALSE(bad->Prepared);
  EXPECT_EQ(bad->GetCommand()->GetCursorState(), csInactive);
}

// Blocks of FetchRows rows; the last short block, or a further empty fetch
// after an exact multiple, ends the reading.
TEST(KxRecordSet, FetchAllReadsEveryBlock) {
  struct Case {
    int32_t Rows, FetchRows;
  };
  const Case cases[] = {{0, 25}, {1, 25}, {24, 25}, {25, 25}, {26, 25}, {60, 7}, {100, 1}, {70000, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rows << " rows by " << c.FetchRows);
    TRecordSetSetup s;
    MakeRows(s, c.Rows);
    auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
    rs->SetProp(prpFetchRows, TVariant(c.FetchRows));
    rs->SetProp(prpFetchAll, TVariant(true));
    rs->Open();
    EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
    EXPECT_EQ(rs->GetRecordCount(), c.Rows);
    EXPECT_EQ(rs->FetchedRows, c.Rows);
    EXPECT_EQ(BlockCount(*rs), (c.Rows + c.FetchRows - 1) / c.FetchRows);
    EXPECT_EQ(rs->AllRowsCounted, c.Rows % c.FetchRows != 0);
    if (c.Rows <= 100) {
      EXPECT_EQ(CheckedRows(*rs), ExpectedRows(1, c.Rows));
    } else {
      EXPECT_EQ(rs->GetLastItem()->Order, c.Rows);
      EXPECT_EQ(FieldText(*rs, "v", rs->GetLastItem()), "r" + IntToStr(c.Rows));
    }
    EXPECT_EQ(rs->FetchBuffer, nullptr);
    EXPECT_EQ(rs->GetEof(), c.Rows == 0);
  }
}

TEST(KxRecordSet, OpenReadsOneBlockAndNavigationFetchesOn) {
  TRecordSetSetup s;
  MakeRows(s, 60);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchRows, TVariant(int32_t{25}));
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(BlockCount(*rs), 1);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetching);

  std::vector<std::string> ids = WalkIds(*rs);
  ASSERT_EQ(ids.size(), 60u);
  for (int32_t i = 0; i < 60; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], IntToStr(i + 1));
  EXPECT_EQ(rs->GetRecordCount(), 60);
  EXPECT_TRUE(rs->AllRowsCounted);
  EXPECT_EQ(CheckedRows(*rs), ExpectedRows(1, 60));
  // Backwards through the rows in memory.
  rs->GetPriorRecord(nullptr);
  EXPECT_EQ(FieldText(*rs, "id", rs->GetCurrentItem()), "60");
  EXPECT_EQ(rs->GetRecordNo(), 60);

  // A record number beyond the rows read so far fetches up to it.
  auto rs2 = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs2->SetProp(prpFetchRows, TVariant(int32_t{10}));
  rs2->Open();
  rs2->SetRecordNo(10);
  rs2->SetRecordNo(33);
  EXPECT_EQ(FieldText(*rs2, "id", rs2->GetCurrentItem()), "33");
  EXPECT_EQ(rs2->GetRecordCount(), 40);
}

TEST(KxRecordSet, EmptyResultLeavesNoBlock) {
  TRecordSetSetup s;
  MakeRows(s, 0);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  rs->Open();
  EXPECT_TRUE(rs->Active);
  EXPECT_TRUE(rs->GetEof());
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
  EXPECT_EQ(rs->BlockManager->FirstBlock, nullptr);
  EXPECT_EQ(rs->GetRecordCount(), 0);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  rs->GetNextRecord(nullptr);
  EXPECT_TRUE(rs->GetEof());
}

TEST(KxRecordSet, UniDirectionalReusesOneBlock) {
  TRecordSetSetup s;
  MakeRows(s, 35);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->SetProp(prpUniDirectional, TVariant(true));
  EXPECT_FALSE(rs->FetchAllFlag);
  rs->SetProp(prpFetchAll, TVariant(true));
  EXPECT_FALSE(rs->FetchAllFlag);
  rs->SetProp(prpFetchRows, TVariant(int32_t{10}));
  rs->Open();
  std::vector<int32_t> orders;
  std::vector<std::string> ids;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
    EXPECT_EQ(BlockCount(*rs), 1);
    ids.push_back(FieldText(*rs, "id", rs->GetCurrentItem()));
    orders.push_back(rs->GetCurrentItem()->Order);
    if (ids.size() == 12) {
      // The second block holds rows 11 .. 20 only.
      EXPECT_EQ(CheckedRows(*rs), ExpectedRows(11, 20));
      rs->GetPriorRecord(nullptr);
      EXPECT_TRUE(rs->GetBof());
      EXPECT_EQ(rs->GetCurrentItem(), nullptr);
      rs->GetNextRecord(nullptr);
      EXPECT_EQ(FieldText(*rs, "id", rs->GetCurrentItem()), "11");
      rs->GetNextRecord(nullptr);
      EXPECT_EQ(FieldText(*rs, "id", rs->GetCurrentItem()), "12");
    }
  }
  ASSERT_EQ(ids.size(), 35u);
  for (int32_t i = 0; i < 35; ++i) {
    EXPECT_EQ(ids[static_cast<size_t>(i)], IntToStr(i + 1));
    EXPECT_EQ(orders[static_cast<size_t>(i)], i + 1);
  }
  // The short last block ended the cursor; it stays with its rows.
  EXPECT_EQ(BlockCount(*rs), 1);
  EXPECT_EQ(CheckedRows(*rs), ExpectedRows(31, 35));
  EXPECT_EQ(ErrorText([&] { rs->SetProp(prpIndexFieldNames, TVariant("v")); }), SIndexFieldNamesWithUniDirectional);

  // Switching it on afterwards switches an earlier fetch-all off.
  auto rs2 = s.NewRecordSet("SELECT id FROM t");
  rs2->SetProp(prpFetchAll, TVariant(true));
  EXPECT_TRUE(rs2->FetchAllFlag);
  rs2->SetProp(prpUniDirectional, TVariant(true));
  EXPECT_FALSE(rs2->FetchAllFlag);
}

// Memo, heap text and byte values in a block that is filled again and
// again: each fill releases the values of the one before (ASan watches).
TEST(KxRecordSet, UniDirectionalBlockReleasesComplexValues) {
  TRecordSetSetup s;
  s.Database.Exec("CREATE TABLE c(id INTEGER, m TEXT, e VARCHAR(40), b BLOB(8), l BLOB)");
  s.Database.Exec(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 23) "
      "INSERT INTO c SELECT i, CASE WHEN i % 5 = 0 THEN NULL ELSE printf('memo %d', i) END, "
      "printf('heap text number %d', i), CAST(printf('b%d', i) AS BLOB), zeroblob(i) FROM k");
  auto rs = s.NewRecordSet("SELECT id, m, e, b, l FROM c ORDER BY id");
  rs->SetProp(prpFlatBuffers, TVariant(false));
  rs->SetProp(prpUniDirectional, TVariant(true));
  rs->SetProp(prpFetchRows, TVariant(int32_t{4}));
  rs->Open();
  EXPECT_EQ(rs->FieldByName("m")->DataType, dtMemo);
  EXPECT_EQ(rs->FieldByName("e")->DataType, dtExtString);
  EXPECT_EQ(rs->FieldByName("b")->DataType, dtVarBytes);
  EXPECT_EQ(rs->FieldByName("l")->DataType, dtBlob);
  int32_t n = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
    ++n;
    SCOPED_TRACE(n);
    void* rec = TBlockManager::GetRecordBuffer(rs->GetCurrentItem());
    TVariant v;
    rs->GetFieldAsVariant(rs->FieldByName("m"), rec, v);
    EXPECT_EQ(v.IsNull() ? "NULL" : v.AsString(), n % 5 == 0 ? "NULL" : "memo " + IntToStr(n));
    rs->GetFieldAsVariant(rs->FieldByName("e"), rec, v);
    EXPECT_EQ(v.AsString(), "heap text number " + IntToStr(n));
    rs->GetFieldAsVariant(rs->FieldByName("b"), rec, v);
    EXPECT_EQ(v.ByteCount(), IntToStr(n).size() + 1);
    EXPECT_EQ(rs->GetBlobSize(rs->FieldByName("l"), rec), static_cast<uint32_t>(n));
  }
  EXPECT_EQ(n, 23);
}

TEST(KxRecordSet, ReopenExecutesAgainAndKeepsTheFields) {
  TRecordSetSetup s;
  MakeRows(s, 3);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Open();
  TFieldDesc* before = rs->FieldByName("v");
  s.Database.Exec("INSERT INTO t VALUES (4, 'r4')");
  rs->Reopen();
  EXPECT_TRUE(rs->Active);
  EXPECT_EQ(rs->FieldByName("v"), before);
  EXPECT_EQ(CheckedRows(*rs), ExpectedRows(1, 4));
  EXPECT_EQ(rs->GetRecordCount(), 4);

  // Closed and opened again: the statement runs once more.
  rs->Close();
  s.Database.Exec("DELETE FROM t WHERE id > 2");
  rs->Open();
  EXPECT_EQ(CheckedRows(*rs), ExpectedRows(1, 2));
}

// A value that fails in the third block: the rows of the first two stay,
// the list ends at them, and the storage is still sound for appends.
TEST(KxRecordSet, FailedBlockFetchKeepsTheRowsBeforeIt) {
  TRecordSetSetup s;
  MakeRows(s, 60);
  s.Database.Exec("UPDATE t SET v = 'far too long' WHERE id = 55");
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchRows, TVariant(int32_t{25}));
  rs->Open();
  rs->Fetch(false);
  EXPECT_EQ(ErrorText([&] { rs->Fetch(false); }), "SQLite: value of column v is longer than its field");
  EXPECT_TRUE(rs->Eof);
  EXPECT_EQ(BlockCount(*rs), 2);
  EXPECT_EQ(rs->GetRecordCount(), 50);
  EXPECT_EQ(rs->FetchedRows, 50);
  EXPECT_FALSE(rs->AllRowsCounted);
  EXPECT_EQ(CheckedRows(*rs), ExpectedRows(1, 50));

  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
  rs->InitRecord(buf.data());
  int64_t id = 99;
  rs->PutField(rs->FieldByName("id"), buf.data(), &id, 8);
  rs->AppendRecord(buf.data());
  EXPECT_EQ(rs->GetRecordCount(), 51);
  EXPECT_EQ(FieldText(*rs, "id", rs->GetLastItem()), "99");

  // Uni-directional: the block that failed held the rows before it.
  auto uni = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  uni->SetProp(prpUniDirectional, TVariant(true));
  uni->SetProp(prpFetchRows, TVariant(int32_t{25}));
  uni->Open();
  uni->Fetch(false);
  EXPECT_EQ(ErrorText([&] { uni->Fetch(false); }), "SQLite: value of column v is longer than its field");
  EXPECT_EQ(uni->GetFirstItem(), nullptr);
  EXPECT_EQ(BlockCount(*uni), 0);
  EXPECT_TRUE(uni->GetEof());
}

TEST(KxRecordSet, FailedOpenPutsTheCursorBack) {
  TRecordSetSetup s;
  MakeRows(s, 2);
  s.Database.Exec("INSERT INTO t VALUES (3, 'far too long')");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
    rs->SetProp(prpFetchAll, TVariant(true));
    if (prepared) rs->Prepare();
    EXPECT_EQ(ErrorText([&] { rs->Open(); }), "SQLite: value of column v is longer than its field");
    EXPECT_FALSE(rs->Active);
    EXPECT_EQ(rs->GetFirstItem(), nullptr);
    EXPECT_EQ(rs->GetCommand()->GetCursorState(), prepared ? csPrepared : csInactive);
    EXPECT_EQ(rs->Prepared, prepared);
  }
  // A failure of the execution itself.
  auto rs = s.NewRecordSet("SELECT abs(-9223372036854775807 - 1) FROM t");
  EXPECT_EQ(ErrorText([&] { rs->Open(); }), "SQLite: integer overflow");
  EXPECT_FALSE(rs->Active);
}

TEST(KxRecordSet, CanceledFetchRaises) {
  TRecordSetSetup s;
  MakeRows(s, 30);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  rs->Open();
  rs->FetchCanceled = true;
  EXPECT_EQ(ErrorText([&] { rs->Fetch(false); }), SOpeningWasCanceled);
  EXPECT_EQ(rs->GetRecordCount(), 25);
}

TEST(KxRecordSet, ConnectionLostWhileFetching) {
  TRecordSetSetup s;
  MakeRows(s, 30);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  rs->Open();
  s.Connection.DropDatabase();
  EXPECT_EQ(ErrorText([&] { rs->FetchAll(); }), sqlite_test::SConnectionLost);
  EXPECT_EQ(CheckedRows(*rs).size(), 25u);
}

TEST(KxRecordSet, DeleteInUniDirectionalModeNumbersOn) {
  TRecordSetSetup s;
  MakeRows(s, 8);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpUniDirectional, TVariant(true));
  rs->SetProp(prpFetchRows, TVariant(int32_t{3}));
  rs->Open();
  rs->GetNextRecord(nullptr);
  rs->DeleteRecord();  // row 1: row 2 takes its place
  EXPECT_EQ(FieldText(*rs, "id", rs->GetCurrentItem()), "2");
  rs->GetNextRecord(nullptr);
  rs->DeleteRecord();  // row 3, the block's last: rows 4 .. 6 come
  EXPECT_EQ(FieldText(*rs, "id", rs->GetCurrentItem()), "4");
  EXPECT_EQ(rs->GetCurrentItem()->Order, 2);
  std::vector<std::string> ids{"4"};
  std::vector<int32_t> orders{2};
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
    ids.push_back(FieldText(*rs, "id", rs->GetCurrentItem()));
    orders.push_back(rs->GetCurrentItem()->Order);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "5", "6", "7", "8"}));
  EXPECT_EQ(orders, (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(KxRecordSet, SortFetchesEveryRowFirst) {
  TRecordSetSetup s;
  MakeRows(s, 30);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchRows, TVariant(int32_t{10}));
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 10);
  rs->SetProp(prpIndexFieldNames, TVariant("id DESC"));
  EXPECT_EQ(rs->GetRecordCount(), 30);
  EXPECT_EQ(FieldText(*rs, "id", rs->GetFirstItem()), "30");
  EXPECT_EQ(FieldText(*rs, "id", rs->GetLastItem()), "1");
}

TEST(KxRecordSet, FilterKeepsEofOpenWhileRowsRemain) {
  TRecordSetSetup s;
  MakeRows(s, 30);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->Open();
  rs->FilterFunc = [&](void* rec) {
    TVariant v;
    rs->GetFieldAsVariant(rs->FieldByName("id"), rec, v);
    return v.AsInt64() > 27;
  };
  rs->FilterUpdated();
  EXPECT_EQ(rs->GetRecordCount(), 0);
  EXPECT_FALSE(rs->Eof);
  EXPECT_EQ(WalkIds(*rs), (std::vector<std::string>{"28", "29", "30"}));
}

// A clone reads through its source: the rows come into the shared list.
TEST(KxRecordSet, CloneFetchesThroughItsSource) {
  TRecordSetSetup s;
  MakeRows(s, 30);
  auto rs = s.NewRecordSet("SELECT id, v FROM t ORDER BY id");
  rs->SetProp(prpFetchRows, TVariant(int32_t{10}));
  rs->Open();
  auto clone = s.NewRecordSet();
  clone->AttachToSource(rs.get());
  EXPECT_TRUE(clone->Fetch(false));
  EXPECT_EQ(rs->GetRecordCount(), 20);
  EXPECT_EQ(clone->GetRecordCount(), 20);
  clone->Close();
}

TEST(KxRecordSet, ChangedFlagsFollowTheIndicators) {
  TRecordSetSetup s;
  s.Database.Exec("CREATE TABLE w(a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER, g INTEGER, "
                  "h INTEGER, i VARCHAR(3))");
  auto rs = s.NewRecordSet("SELECT * FROM w");
  rs->SetProp(prpChangedFieldFlags, TVariant(true));
  rs->Prepare();
  // 8 integers (64) + a text of 3 (2 + 3 + 1) = 70; 9 indicators; 2 bytes of bits.
  EXPECT_EQ(rs->DataSize, 70);
  EXPECT_EQ(rs->ChangedFlagsOffset, 79);
  EXPECT_EQ(rs->RecordSize, 82);
  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize), 0xFF);
  rs->InitRecord(buf.data());
  for (int32_t k = 0; k < 9; ++k) EXPECT_FALSE(rs->GetChanged(rs->Fields->Items(k), buf.data()));
  int64_t one = 1;
  rs->PutField(rs->FieldByName("i"), buf.data(), "xy", 2);
  rs->PutField(rs->FieldByName("b"), buf.data(), &one, 8);
  for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(rs->GetChanged(rs->Fields->Items(k), buf.data()), k == 1 || k == 8) << k;
  EXPECT_EQ(buf[79], 0x02);
  EXPECT_EQ(buf[80], 0x01);
  rs->SetChanged(rs->FieldByName("i"), buf.data(), false);
  EXPECT_EQ(buf[80], 0x00);

  auto plain = s.NewRecordSet("SELECT * FROM w");
  plain->Prepare();
  EXPECT_EQ(plain->RecordSize, 80);
  EXPECT_FALSE(plain->GetChanged(plain->FieldByName("a"), buf.data()));
}

TEST(KxRecordSet, PropertyCodes) {
  TRecordSetSetup s;
  auto rs = s.NewRecordSet();
  struct Case {
    int32_t Prop;
    TVariant Value;
    std::string ReadBack;  // empty: not readable
  };
  const Case cases[] = {
      {prpFetchAll, TVariant(true), "True"},
      {prpReadOnlyData, TVariant(true), "True"},
      {prpFieldOrigins, TVariant(true), "True"},
      {prpExtendedFieldsInfo, TVariant(true), "True"},
      {prpAllTablesFieldsInfo, TVariant(int32_t{258}), "2"},
      {prpRefreshBySQL, TVariant(true), "True"},
      {prpMarkReadOnlyFields, TVariant(true), "True"},
      {prpKeyFields, TVariant("a;b"), "a;b"},
      {prpChangedFieldFlags, TVariant(true), "True"},
      {prpLongStrings, TVariant(false), ""},
      {prpFlatBuffers, TVariant(false), ""},
      {prpLockFetchAll, TVariant(false), ""},
      {prpUpdatingTable, TVariant("t"), ""},
      {41, TVariant(int32_t{1}), ""},
      {prpSmartFetchDataFields, TVariant("x"), ""},
      {prpLiveBlock, TVariant(true), ""},
      {prpEncryptedFields, TVariant("x"), ""},
      {prpUniDirectional, TVariant(false), ""},
      {prpFetchRows, TVariant(int32_t{7}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Prop);
    EXPECT_TRUE(rs->SetProp(c.Prop, c.Value));
    TVariant v;
    if (c.ReadBack.empty()) {
      EXPECT_EQ(ErrorText([&] { rs->GetProp(c.Prop, v); }), IntToStr(c.Prop) + " (KxAccess)");
    } else {
      EXPECT_TRUE(rs->GetProp(c.Prop, v));
      EXPECT_EQ(v.AsString(), c.ReadBack);
    }
  }
  EXPECT_EQ(rs->FetchRows, 7);
  EXPECT_FALSE(rs->LongStrings);
  EXPECT_FALSE(rs->FlatBuffers);
  EXPECT_EQ(ErrorText([&] { rs->SetProp(999, TVariant(true)); }), "999 (KxAccess)");

  // With LockFetchAll code 12 is ignored.
  rs->SetProp(prpFetchAll, TVariant(false));
  rs->SetProp(prpLockFetchAll, TVariant(true));
  rs->SetProp(prpFetchAll, TVariant(true));
  EXPECT_FALSE(rs->FetchAllFlag);
}

// A block counts its items in 16 bits: more rows per fetch are refused,
// never cut down.  The same count keeps the fetch buffer.
TEST(KxRecordSet, FetchRowsStaysWithinABlock) {
  TRecordSetSetup s;
  auto rs = s.NewRecordSet();
  for (int64_t rows : {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{4294967297}}) {
    SCOPED_TRACE(rows);
    EXPECT_EQ(ErrorText([&] { rs->SetProp(prpFetchRows, TVariant(rows)); }), "FetchRows must be between 1 and 65535");
    EXPECT_EQ(rs->FetchRows, 25);
  }
  rs->SetProp(prpFetchRows, TVariant(int32_t{65535}));
  EXPECT_EQ(rs->FetchRows, 65535);

  rs->FetchBuffer = std::malloc(16);
  rs->FetchBufferSize = 16;
  rs->SetProp(prpFetchRows, TVariant(int32_t{65535}));
  EXPECT_NE(rs->FetchBuffer, nullptr);
  rs->SetProp(prpFetchRows, TVariant(int32_t{100}));
  EXPECT_EQ(rs->FetchBuffer, nullptr);
  EXPECT_EQ(rs->FetchBufferSize, 0);
}

TEST(KxRecordSet, ExecCommandRunsStatementsAndArrays) {
  TRecordSetSetup s;
  MakeRows(s, 0);
  auto rs = s.NewRecordSet("INSERT INTO t VALUES (:id, :v)");
  TParamDescs& params = rs->GetCommand()->Params();
  params.FindParam("id")->SetValue(TVariant(int32_t{1}));
  params.FindParam("v")->SetValue(TVariant("one"));
  rs->ExecCommand();
  EXPECT_FALSE(rs->IsSelectCommand());
  params.FindParam("id")->SetArraySize(2);
  params.FindParam("v")->SetArraySize(2);
  for (int32_t i = 0; i < 2; ++i) {
    params.FindParam("id")->SetItemValue(i, TVariant(int32_t{2 + i}));
    params.FindParam("v")->SetItemValue(i, TVariant::FromUtf8("row " + IntToStr(2 + i)));
  }
  rs->ExecCommand(1, 1);
  if (s.Connection.GetInternalTransaction()->GetInTransaction()) s.Connection.GetInternalTransaction()->Commit();
  EXPECT_EQ(s.Database.Query("SELECT id, v FROM t ORDER BY id"), (std::vector<std::string>{"1|one", "3|row 3"}));
  // The command's own batch settings drive an open.
  auto query = s.NewRecordSet("SELECT id FROM t WHERE id > :n");
  query->GetCommand()->Params().FindParam("n")->SetValue(TVariant(int32_t{1}));
  query->GetCommand()->SetProp(prpBatchOffset, TVariant(int32_t{0}));
  query->Open();
  EXPECT_EQ(query->GetRecordCount(), 1);
}

TEST(KxRecordSet, DatesAreNumbersOrIsoText) {
  TRecordSetSetup s;
  s.Database.Exec("CREATE TABLE d(k INTEGER, a DATE, b DATETIME)");
  // 45351 is 2024-02-29 (Python: date(2024, 2, 29) - date(1899, 12, 30)).
  s.Database.Exec("INSERT INTO d VALUES (1, 45351, 45351.4375), (2, '2024-02-29', '2024-02-29 10:30:00'), "
                  "(3, NULL, '2024-02-29T10:30:00.500'), (4, 'Feb 29', NULL)");
  auto rs = s.NewRecordSet("SELECT a, b FROM d WHERE k < 4 ORDER BY k");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Open();
  EXPECT_EQ(rs->FieldByName("a")->DataType, dtDate);
  EXPECT_EQ(rs->FieldByName("b")->DataType, dtDateTime);
  struct Row {
    const char* A;
    double B;
  };
  const Row rows[] = {{"45351", 45351.4375}, {"45351", 45351.4375}, {"NULL", 45351.4375 + 0.5 / 86400}};
  PItemHeader item = rs->GetFirstItem();
  for (const Row& row : rows) {
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(FieldText(*rs, "a", item), row.A);
    TVariant b;
    rs->GetFieldAsVariant(rs->FieldByName("b"), TBlockManager::GetRecordBuffer(item), b);
    EXPECT_NEAR(b.AsDouble(), row.B, 1e-9);
    item = item->Next;
  }
  auto bad = s.NewRecordSet("SELECT a FROM d WHERE k = 4");
  EXPECT_EQ(ErrorText([&] { bad->Open(); }), "SQLite: value of column a is not a date");
}

}  // namespace
}  // namespace kx
