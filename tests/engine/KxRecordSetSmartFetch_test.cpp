// Smart fetch of the record set over the SQLite test dialect: the stages
// give the rows a plain fetch gives, blocks of records are completed by key
// around the record read, vanished rows leave, and with smart fetch off the
// plain path runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "core/KxFormat.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSmartFetch.h"
#include "memdata/Blob.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

// t(id INTEGER, v VARCHAR(10)) with rows 1 .. n: (i, 'r' || i).
void MakeSmartRows(TGeneratorSetup& s, int32_t n) {
  s.Database.Exec("CREATE TABLE t(id INTEGER, v VARCHAR(10))");
  // The recursion starts from row 1 and adds i + 1 while i is below n, so n must be at least 1:
  // the first row is inserted even for a smaller n.
  s.Database.Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + IntToStr(n) +
                  ") INSERT INTO t SELECT i, 'r' || i FROM c");
}

// A record set on sql with KeyFields id, switched to smart fetch.
struct TSmart {
  // The key fields, block size and generator have to be set before the caller opens the record
  // set. With `on` the state starts at sfMetaInfo and the next Open runs the stages; without it a
  // plain fetch of all rows takes place.
  TSmart(TGeneratorSetup& s, const std::string& sql = "SELECT id, v FROM t", int32_t fetchRows = 25,
         bool on = true)
      : rs(s.NewRecordSet(sql)) {
    rs->SetProp(prpKeyFields, TVariant::FromUtf8("id"));
    rs->SetProp(prpFetchRows, TVariant(fetchRows));
    // The record set and the generator hold each other's address from here on, so a TSmart has to
    // stay where it was built.
    generator.SetRecordSet(rs.get());
    rs->SQLGenerator = &generator;
    if (on)
      rs->SmartFetchState = sfMetaInfo;
    else
      rs->SetProp(prpFetchAll, TVariant(true));
  }
  // Record numbers count from 1, and a number beyond the end of the list gives null. The pointer
  // belongs to the record set and may go stale when vanished rows leave the list, so the tests ask
  // for it anew.
  PItemHeader Item(int32_t recNo) const {
    PItemHeader item = rs->GetFirstItem();
    for (int32_t i = 1; i < recNo && item; ++i) item = item->Next;
    return item;
  }
  // "F" for a fetched record, "." for a key-only one, "~" for a freed one,
  // per record.
  std::string Statuses() const {
    // Asks for the status alone and reads no field, because reading a field can fetch a block and
    // change the picture being taken.
    std::string text;
    for (PItemHeader item = rs->GetFirstItem(); item; item = item->Next) {
      switch (rs->GetFetchedStatus(TBlockManager::GetRecordBuffer(item))) {
        case fsFetched: text += 'F'; break;
        case fsNotFetched: text += '.'; break;
        case fsFree: text += '~'; break;
      }
    }
    return text;
  }
  // Entry 0 is the first statement of Open, the key-only one with smart fetch on. The by-key
  // statements follow in the order the blocks were read.
  const std::vector<std::string>& Executed() const { return rs->Smart().Executed; }

  std::unique_ptr<TGeneratorRecordSet> rs;
  TNamedGenerator generator;
};

std::string Repeated(char ch, int32_t n) { return std::string(static_cast<size_t>(n), ch); }

// Runs a statement on the record sets' own connection: rows change at the
// server while a record set holds its keys.
void RunOnConnection(TGeneratorSetup& s, const std::string& sql) {
  sqlite_test::TSQLiteCommand command;
  command.SetConnection(&s.Connection);
  command.SetSQL(sql);
  command.Execute();
  // Ends the transaction if the statement left one open, so that the change is committed before
  // the record set reads its next block.
  if (s.Connection.GetInternalTransaction()->GetInTransaction()) s.Connection.GetInternalTransaction()->Commit();
}

TEST(KxRecordSetSmartFetch, StagesGiveTheRowsOfAPlainFetch) {
  // 25 divides the 100 rows evenly into 4 blocks, 7 leaves a remainder and takes (100 + 6) / 7 =
  // 15, and 100 takes a single block.
  for (const int32_t fetchRows : {25, 7, 100}) {
    SCOPED_TRACE(fetchRows);
    TGeneratorSetup s(IntToStr(fetchRows));
    MakeSmartRows(s, 100);
    TSmart plain(s, "SELECT id, v FROM t", fetchRows, false);
    plain.rs->Open();
    const TNames plainRows = rs_test::CheckedRows(*plain.rs);
    ASSERT_EQ(plainRows, rs_test::ExpectedRows(1, 100));

    TSmart smart(s, "SELECT id, v FROM t", fetchRows);
    smart.rs->Open();
    EXPECT_EQ(smart.rs->SmartFetchState, sfDataByKey);
    // The key-only stage read every key, no row yet.
    EXPECT_EQ(smart.Executed(), TNames{"SELECT id FROM t"});
    EXPECT_EQ(smart.rs->GetRecordCount(), 100);
    EXPECT_EQ(smart.Statuses(), Repeated('.', 100));
    // Walking the rows is what fetches them. The statement counts below hold because Open read the
    // keys alone and the walk adds one statement per block.
    EXPECT_EQ(rs_test::CheckedRows(*smart.rs), plainRows);
    // One data-by-key statement per block of records.
    const size_t blocks = static_cast<size_t>((100 + fetchRows - 1) / fetchRows);
    ASSERT_EQ(smart.Executed().size(), 1 + blocks);
    EXPECT_EQ(smart.Executed()[1].rfind("SELECT id, v FROM t\nWHERE  ((id=:P_0_id) OR (id=:P_1_id) OR ", 0), 0u)
        << smart.Executed()[1];
    // Smart fetch keeps data of its own in the record, so it is larger than that of a plain fetch
    // with the same two fields.
    EXPECT_GT(smart.rs->RecordSize, plain.rs->RecordSize);
  }
}

TEST(KxRecordSetSmartFetch, OffTakesThePlainPath) {
  TGeneratorSetup s;
  MakeSmartRows(s, 30);
  TSmart off(s, "SELECT id, v FROM t", 25, false);
  off.rs->Open();
  EXPECT_EQ(off.Executed(), TNames{"SELECT id, v FROM t"});
  EXPECT_EQ(rs_test::CheckedRows(*off.rs), rs_test::ExpectedRows(1, 30));
  EXPECT_EQ(off.rs->SmartFetchState, sfNone);
  EXPECT_EQ(off.rs->SmartFetchInfo, nullptr);
  EXPECT_FALSE(off.rs->IsFullReopen());
  // No bytes of smart fetch in a record: the id, the text and the flags.
  EXPECT_EQ(off.rs->RecordSize, 8 + 13 + 2 + 1);
  EXPECT_EQ(off.Statuses(), Repeated('F', 30));
  uint8_t* record = TBlockManager::GetRecordBuffer(off.rs->GetFirstItem());
  EXPECT_EQ(off.rs->GetRefIndex(record), -1);
  EXPECT_EQ(off.rs->GetItemRef(record), nullptr);
}

TEST(KxRecordSetSmartFetch, BlocksAroundTheRecordRead) {
  TGeneratorSetup s;
  MakeSmartRows(s, 100);
  TSmart smart(s);
  smart.rs->Open();
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(30)), "r30");
  // The block starts at the record read and runs forward: 25 records from 30 are 30 to 54, with 29
  // key-only ones before and 46 after.
  EXPECT_EQ(smart.Statuses(), Repeated('.', 29) + Repeated('F', 25) + Repeated('.', 46));
  // At the end the block reaches back; the previous block goes back to keys.
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(100)), "r100");
  EXPECT_EQ(smart.Statuses(), Repeated('.', 75) + Repeated('F', 25));
  // Key fields are read without a fetch only when data fields come with
  // the keys; here reading the key fetches the row.
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "id", smart.Item(1)), "1");
  EXPECT_EQ(smart.Statuses(), Repeated('F', 25) + Repeated('.', 75));

  // Without LiveBlock the fetched blocks stay.
  smart.rs->SetProp(prpLiveBlock, TVariant(false));
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(60)), "r60");
  // Records 1 to 25 stay from the last read and 60 to 84 join them, which leaves 26 to 59 (34
  // records) and 85 to 100 (16 records) with their keys alone.
  EXPECT_EQ(smart.Statuses(), Repeated('F', 25) + Repeated('.', 34) + Repeated('F', 25) + Repeated('.', 16));
  // A larger block size takes a larger by-key block.
  smart.rs->SetProp(prpFetchRows, TVariant(int32_t{30}));
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(85)), "r85");
  // From record 85 there are 16 left, fewer than the block of 30, so it reaches back over records
  // already fetched. The fetched stretch is then 60 to 100, 41 records.
  EXPECT_EQ(smart.rs->DataByKeyBlock->ItemCount, 30);
  EXPECT_EQ(smart.Statuses(), Repeated('F', 25) + Repeated('.', 34) + Repeated('F', 41));
}

TEST(KxRecordSetSmartFetch, KeysReadWithDataFieldsNeedNoFetch) {
  TGeneratorSetup s;
  MakeSmartRows(s, 10);
  TSmart smart(s);
  // The values of v now come with the key statement, so both fields can be read while the records
  // still count as not fetched.
  smart.rs->SetProp(prpSmartFetchDataFields, TVariant::FromUtf8("v"));
  smart.rs->Open();
  EXPECT_EQ(smart.Executed(), TNames{"SELECT id, v FROM t"});
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(3)), "r3");
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "id", smart.Item(4)), "4");
  EXPECT_EQ(smart.Statuses(), Repeated('.', 10));
}

TEST(KxRecordSetSmartFetch, VanishedRowsLeave) {
  TGeneratorSetup s;
  MakeSmartRows(s, 100);
  TSmart smart(s);
  int32_t changes = 0;
  smart.rs->OnDataChanged = [&changes] { ++changes; };
  smart.rs->Open();
  RunOnConnection(s, "DELETE FROM t WHERE id IN (40, 41)");

  // A copy of record 40 receives the record that took its place.
  TRecordCopy copy(*smart.rs, smart.Item(40));
  TVariant value;
  smart.rs->GetFieldAsVariant(smart.rs->FieldByName("v"), copy.Buf, value);
  EXPECT_EQ(value.AsString(), "r42");
  // Two rows left in one block fetch, and that gives one notification.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(smart.rs->GetRecordCount(), 98);
  // Record 42 has moved up to position 40, and the copy now refers to that item instead of the one
  // that left.
  EXPECT_EQ(smart.rs->GetItemRef(copy.Buf), smart.Item(40));
  // The copy received fetched values through the read above, so its share of them is given up
  // here, before the buffer goes.
  smart.rs->FreeItemComplexFields(copy.Buf);
  TNames expected = rs_test::ExpectedRows(1, 39);
  for (const std::string& row : rs_test::ExpectedRows(42, 100)) expected.push_back(row);
  EXPECT_EQ(rs_test::CheckedRows(*smart.rs), expected);

  // Read in place, a vanished record cannot take another's row.
  RunOnConnection(s, "DELETE FROM t WHERE id = 10");
  // The row must still be unfetched for the next read to go to the server. The walk above ended in
  // a block at the end of the list, which put record 10 back to its key.
  EXPECT_EQ(smart.rs->GetFetchedStatus(TBlockManager::GetRecordBuffer(smart.Item(10))), fsNotFetched);
  EXPECT_EQ(rs_test::ErrorText([&] { rs_test::FieldText(*smart.rs, "v", smart.Item(10)); }), "Record is not found");
  // The read failed, yet the row has left: listeners were told, the count fell to 97, and position
  // 10 now belongs to row 11.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(smart.rs->GetRecordCount(), 97);
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(10)), "r11");

  // With data fields read with the keys, a vanished record is an error.
  TGeneratorSetup s2("datafields");
  MakeSmartRows(s2, 10);
  TSmart withData(s2);
  withData.rs->SetProp(prpSmartFetchDataFields, TVariant::FromUtf8("id"));
  withData.rs->Open();
  RunOnConnection(s2, "DELETE FROM t WHERE id = 5");
  // v is not among the data fields, so reading it from the copy needs the by-key fetch, and that
  // finds no row 5. Unlike record 40 above, the copy is not given the next record.
  TRecordCopy five(*withData.rs, withData.Item(5));
  EXPECT_EQ(rs_test::ErrorText([&] { withData.rs->GetFieldAsVariant(withData.rs->FieldByName("v"), five.Buf, value); }),
            "Record is not found");
}

TEST(KxRecordSetSmartFetch, NullKeysMatch) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE t(id INTEGER, v VARCHAR(10))");
  s.Database.Exec("INSERT INTO t VALUES (1, 'one'), (NULL, 'none'), (3, 'three')");
  TSmart smart(s);
  smart.rs->Open();
  EXPECT_EQ(rs_test::CheckedRows(*smart.rs), (TNames{"1:one", "NULL:none", "3:three"}));
  // In SQL "id = NULL" is not true for any row, so a null key needs its own IS NULL condition or
  // its record would be taken for a vanished one.
  EXPECT_NE(smart.Executed()[1].find("(id IS NULL)"), std::string::npos);
}

TEST(KxRecordSetSmartFetch, UserParametersStayAndKeyParametersAreReplaced) {
  TGeneratorSetup s;
  MakeSmartRows(s, 30);
  TSmart smart(s, "SELECT id, v FROM t WHERE id > :lo ORDER BY id", 10);
  smart.rs->GetCommand()->Params().FindParam("lo")->SetValue(TVariant(int32_t{0}));
  smart.rs->Open();
  TParamDescs& params = smart.rs->GetCommand()->Params();
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(5)), "r5");
  // The user's one parameter plus one key parameter for each of the 10 records in the block. The
  // next block must give 11 again and not 21, because its key parameters replace the old ones.
  EXPECT_EQ(params.Count(), 11);
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "v", smart.Item(25)), "r25");
  EXPECT_EQ(params.Count(), 11);
  EXPECT_EQ(params.GetItem(0)->GetName(), "lo");
  EXPECT_EQ(params.GetItem(0)->GetValue().AsInt32(), 0);
  // From record 25 there are 6 left, so the block of 10 reaches back and covers 21 to 30.
  EXPECT_EQ(smart.Statuses(), Repeated('.', 20) + Repeated('F', 10));
  // The user's condition is put in brackets before the key conditions are joined with AND, so an
  // OR inside it could not change how the whole is grouped.
  EXPECT_EQ(smart.Executed().back().rfind("SELECT id, v FROM t WHERE (id > :lo) AND  ((id=:P_0_id) OR ", 0), 0u);

  // Closing puts the user's statement back and drops the key parameters.
  smart.rs->Close();
  EXPECT_EQ(smart.rs->GetCommand()->GetUserSQL(), "SELECT id, v FROM t WHERE id > :lo ORDER BY id");
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(smart.rs->SmartFetchState, sfMetaInfo);
  EXPECT_TRUE(smart.rs->IsFullReopen());
  // The same parameter list serves the reopened record set. With lo at 20 the keys are read again,
  // and rows 21 to 30 remain.
  params.FindParam("lo")->SetValue(TVariant(int32_t{20}));
  smart.rs->Open();
  EXPECT_EQ(rs_test::CheckedRows(*smart.rs), rs_test::ExpectedRows(21, 30));
}

TEST(KxRecordSetSmartFetch, FailedOpenRestoresTheStatement) {
  struct Case {
    const char* Name;
    std::function<void(TSmart&)> Arrange;
    const char* Error;
  };
  // In the second case the key-only statement names its column id but takes it from v, so the name
  // fits and the column does not.
  const Case cases[] = {
      {"no key", [](TSmart& m) { m.rs->SetProp(prpKeyFields, TVariant::FromUtf8("")); }, "Key fields not found"},
      {"key-only statement of other columns",
       [](TSmart& m) { m.rs->OnGetKeyOnlySQL = [](std::string& sql) { sql = "SELECT v AS id FROM t"; }; },
       "Fields of received result set do not correspond to fields of source dataset"},
      {"unknown data field",
       [](TSmart& m) { m.rs->SetProp(prpSmartFetchDataFields, TVariant::FromUtf8("nope")); }, "Field nope not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGeneratorSetup s(c.Name);
    MakeSmartRows(s, 5);
    TSmart smart(s);
    c.Arrange(smart);
    EXPECT_EQ(rs_test::ErrorText([&] { smart.rs->Open(); }), c.Error);
    EXPECT_FALSE(smart.rs->Active);
    EXPECT_EQ(smart.rs->GetCommand()->GetUserSQL(), "SELECT id, v FROM t");
    // Put right, the next open runs the stages again.
    smart.rs->SetProp(prpKeyFields, TVariant::FromUtf8("id"));
    smart.rs->SetProp(prpSmartFetchDataFields, TVariant::FromUtf8(""));
    smart.rs->OnGetKeyOnlySQL = nullptr;
    smart.rs->Open();
    EXPECT_EQ(rs_test::CheckedRows(*smart.rs), rs_test::ExpectedRows(1, 5));
  }
}

TEST(KxRecordSetSmartFetch, CopiesShareTheValuesOfTheirRecord) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE t(id INTEGER, m TEXT)");
  s.Database.Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30) "
                  "INSERT INTO t SELECT i, 'memo ' || i FROM c");
  TSmart smart(s, "SELECT id, m FROM t", 10);
  smart.rs->Open();
  TFieldDesc* memo = smart.rs->FieldByName("m");
  ASSERT_EQ(memo->DataType, dtMemo);
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "m", smart.Item(1)), "memo 1");
  uint8_t* first = TBlockManager::GetRecordBuffer(smart.Item(1));
  TBlob* blob = smart.rs->GetBlob(memo, first);
  EXPECT_EQ(blob->RefCount(), 1);
  const int32_t index = smart.rs->GetRefIndex(first);
  ASSERT_GE(index, 0);
  // The first fetch gave the record an entry in the table, and its count stands at one holder: the
  // record itself.
  EXPECT_EQ(smart.rs->ItemRefCounts[static_cast<size_t>(index)].Count, kOneRefCount);

  // A copy is counted in the table, not on the values.
  TRecordCopy copy(*smart.rs, smart.Item(1));
  smart.rs->AddRefItemComplexFields(copy.Buf);
  EXPECT_EQ(smart.rs->ItemRefCounts[static_cast<size_t>(index)].Count, kOneRefCount + 1);
  EXPECT_EQ(blob->RefCount(), 1);

  // The next block frees the records of the last one; record 1 stays with
  // its copy.
  EXPECT_EQ(rs_test::FieldText(*smart.rs, "m", smart.Item(15)), "memo 15");
  // The new block is 15 to 24. Records 2 to 14 show as key-only, but record 1 is marked freed,
  // because its values must live on for the copy: 1 + 13 + 10 + 6 = 30.
  EXPECT_EQ(smart.Statuses(), "~" + Repeated('.', 13) + Repeated('F', 10) + Repeated('.', 6));
  EXPECT_EQ(smart.rs->GetBlob(memo, copy.Buf)->GetAsString(), "memo 1");

  // The copy's end is the values' end; record 1 is a key record again.
  smart.rs->FreeItemComplexFields(copy.Buf);
  EXPECT_EQ(smart.Statuses(), Repeated('.', 14) + Repeated('F', 10) + Repeated('.', 6));
  // With the last holder gone the record has no table entry any more, and the loop below shows
  // that it can be fetched again like the others.
  EXPECT_EQ(smart.rs->GetRefIndex(first), -1);
  for (int32_t i = 1; i <= 30; ++i) EXPECT_EQ(rs_test::FieldText(*smart.rs, "m", smart.Item(i)), "memo " + IntToStr(i));
}

TEST(KxRecordSetSmartFetch, RefCountTableReusesItsEntries) {
  TGeneratorSetup s;
  MakeSmartRows(s, 1);
  TSmart smart(s);
  smart.rs->Open();
  const int32_t a = smart.rs->AllocRefCount();
  const int32_t b = smart.rs->AllocRefCount();
  const int32_t c = smart.rs->AllocRefCount();
  // No row has been read since Open, so no record holds an entry yet and the indexes start at 0.
  EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(smart.rs->ItemRefCounts.size(), static_cast<size_t>(kRefCountGrowth));
  smart.rs->ReleaseRefCount(0);
  smart.rs->ReleaseRefCount(2);
  // The released entries 0 and 2 are handed out again before a new index is used.
  EXPECT_EQ(smart.rs->AllocRefCount(), 0);
  EXPECT_EQ(smart.rs->AllocRefCount(), 2);
  // Takes the remaining entries of the first step, 3 up to kRefCountGrowth - 1. The next request
  // finds the table full, so it grows by a second step and gives the first new index.
  for (int32_t i = 3; i < kRefCountGrowth; ++i) smart.rs->AllocRefCount();
  EXPECT_EQ(smart.rs->AllocRefCount(), kRefCountGrowth);
  EXPECT_EQ(smart.rs->ItemRefCounts.size(), static_cast<size_t>(2 * kRefCountGrowth));
}

TEST(KxRecordSetSmartFetch, PropertyCodes) {
  TGeneratorSetup s;
  MakeSmartRows(s, 1);
  TSmart smart(s);
  EXPECT_TRUE(smart.rs->SetProp(41, TVariant(int32_t{7})));
  EXPECT_TRUE(smart.rs->SetProp(prpMarkReadOnlyFields, TVariant(true)));
  TVariant value;
  EXPECT_TRUE(smart.rs->GetProp(prpMarkReadOnlyFields, value));
  EXPECT_TRUE(value.AsBoolean());
  EXPECT_TRUE(smart.rs->LiveBlock);
  EXPECT_TRUE(smart.rs->SetProp(prpLiveBlock, TVariant(false)));
  EXPECT_FALSE(smart.rs->LiveBlock);
  EXPECT_TRUE(smart.rs->SetProp(prpSmartFetchDataFields, TVariant::FromUtf8("v")));
  EXPECT_EQ(smart.rs->SmartFetchDataFields, "v");
}

TEST(KxRecordSetSmartFetch, KeyFlagsAndFirstKeyField) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE a(id INTEGER, v VARCHAR(5))");
  s.Database.Exec("CREATE TABLE b(id INTEGER, w VARCHAR(5))");
  auto rs = s.NewRecordSet("SELECT a.id, a.v, b.w FROM a, b");
  // The blanks around the names are dropped and the given order counts, so v is the first key
  // field although id comes first in the statement.
  rs->SetProp(prpKeyFields, TVariant::FromUtf8(" v ; id"));
  rs->Open();
  rs->DetectKeyFields();
  EXPECT_EQ(rs->FirstKeyField, rs->FieldByName("v"));
  const TKxTableInfo* updating = rs->GetUpdatingTableInfo();
  std::string readOnly;
  for (const char* name : {"id", "v", "w"}) {
    auto* field = static_cast<TKxFieldDesc*>(rs->FieldByName(name));
    // Set by hand, so that the checks at the end can tell whether SetKeyFlags has cleared it.
    field->Required = true;
    field->SetKeyFlags(true, updating);
    readOnly += field->ReadOnly ? "R" : "-";
  }
  // w comes from table b, the other two from the table being updated, so the first call makes w
  // alone read-only.
  EXPECT_EQ(readOnly, "--R");
  auto* w = static_cast<TKxFieldDesc*>(rs->FieldByName("w"));
  // Calling again with false lifts the read-only mark. After both calls w is no longer required,
  // while id, which had the first call alone, still is.
  w->SetKeyFlags(false, updating);
  EXPECT_FALSE(w->ReadOnly);
  EXPECT_FALSE(w->Required);
  EXPECT_TRUE(rs->FieldByName("id")->Required);
}

}  // namespace
}  // namespace kx
