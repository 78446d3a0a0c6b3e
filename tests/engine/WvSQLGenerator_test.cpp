// The SQL generator over the SQLite test dialect: the statements for a
// record's old and new values, byte for byte, run on SQLite; parameter
// names that never stand for two values; names quoted wherever they need
// it; the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "core/KxExceptions.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/WvSQLGenerator.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

// T(K, A, B) with rows (1, a1, b1) and (2, a2, b2), opened with K as the
// read-only key: the data fields are A and B.
struct TKeyedTable {
  explicit TKeyedTable(TGeneratorSetup& s, bool changedFlags = false) {
    s.Database.Exec("CREATE TABLE T(K INTEGER, A VARCHAR(10), B VARCHAR(10))");
    s.Database.Exec("INSERT INTO T VALUES (1, 'a1', 'b1'), (2, 'a2', 'b2')");
    rs = s.NewRecordSet("SELECT K, A, B FROM T");
    rs->SetProp(prpKeyFields, TVariant::FromUtf8("K"));
    rs->SetProp(prpChangedFieldFlags, TVariant(changedFlags));
    rs->Open();
    rs->FieldByName("K")->ReadOnly = true;
    oldRow = std::make_unique<TRecordCopy>(*rs, rs->GetFirstItem());
    newRow = std::make_unique<TRecordCopy>(*rs, rs->GetFirstItem());
  }
  void Attach(TWvSQLGenerator& generator, const std::string& userSQL = "SELECT K, A, B FROM T") {
    generator.SetRecordSet(rs.get());
    auto& service = static_cast<TBufferService&>(*generator.GetService());
    service.OldBuf = oldRow->Buf;
    service.NewBuf = newRow->Buf;
    service.OriginalSQL = userSQL;
  }
  void Set(void* buf, const char* field, const TVariant& value) {
    rs->PutRecordFieldAsVariant(rs->FieldByName(field), buf, value);
  }

  std::unique_ptr<TGeneratorRecordSet> rs;
  std::unique_ptr<TRecordCopy> oldRow;
  std::unique_ptr<TRecordCopy> newRow;
};

TEST(WvSQLGenerator, StatementsMatchTheirFormsAndRunOnSQLite) {
  struct Case {
    _TStatementType Kind;
    const char* Text;
    TNames Markers;
    int32_t Rows;  // changed, or returned by a query
  };
  const Case cases[] = {
      {stInsert, "INSERT INTO T\n  (A, B)\nVALUES\n  (:A, :B)", {":A", ":B"}, 1},
      {stUpdate, "UPDATE T\nSET\n  A = :A, B = :B\nWHERE\n  K = :Old_K", {":A", ":B", ":Old_K"}, 1},
      {stDelete, "DELETE FROM T\nWHERE\n  K = :Old_K", {":Old_K"}, 1},
      {stRefresh, "SELECT A AS _1, B AS _2 FROM T\nWHERE\n  K = :K", {":K"}, 1},
      {stRefreshQuick, "SELECT K, A, B FROM T\nWHERE K = :Old_K ", {":Old_K"}, 1},
      {stRefreshCheckDeleted, "SELECT K FROM T ORDER BY K", {}, 2},
      {stRecCount, "SELECT COUNT(*) FROM (SELECT K, A, B FROM T)", {}, 1},
      {stLock, "", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TGeneratorSetup s(std::to_string(c.Kind));
    TKeyedTable t(s);
    TNamedGenerator generator;
    t.Attach(generator);
    t.Set(t.newRow->Buf, "A", TVariant::FromUtf8("new a"));
    std::string text;
    TWvParamsInfo params;
    generator.GenerateSQL(text, params, c.Kind, false);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(MarkerTexts(text, params), c.Markers);
    if (c.Rows >= 0) {
      EXPECT_EQ(s.RunGenerated(*t.rs, text, params, t.oldRow->Buf, t.newRow->Buf), c.Rows);
    }
  }
}

TEST(WvSQLGenerator, UnnamedMarkersByDefault) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TWvSQLGenerator generator(BufferServiceClass());
  t.Attach(generator);
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stUpdate, false);
  EXPECT_EQ(text, "UPDATE T\nSET\n  A = ?, B = ?\nWHERE\n  K = ?");
  EXPECT_EQ(ParamNames(params), (TNames{"A", "B", "Old_K"}));
  EXPECT_EQ(MarkerTexts(text, params), (TNames{"?", "?", "?"}));
  for (int32_t i = 0; i < params.Count(); ++i) EXPECT_EQ(params.GetItem(i)->ParamType, pdInput) << i;
  EXPECT_TRUE(params.GetItem(2)->OldValue);
}

TEST(WvSQLGenerator, IndexPrefixAndNullKeys) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TNamedGenerator generator;
  t.Attach(generator);
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stDelete, false, 2);
  EXPECT_EQ(text, "DELETE FROM T\nWHERE\n  K = :P_2_Old_K");

  // A key that is null in the old values is no parameter.
  t.rs->SetNull(t.rs->FieldByName("K"), t.oldRow->Buf, true);
  generator.GenerateSQL(text, params, stDelete, false);
  EXPECT_EQ(text, "DELETE FROM T\nWHERE\n  K IS NULL");
  EXPECT_EQ(params.Count(), 0);
  s.Database.Exec("INSERT INTO T VALUES (NULL, 'n', 'n')");
  EXPECT_EQ(s.RunGenerated(*t.rs, text, params, t.oldRow->Buf, t.newRow->Buf), 1);
}

TEST(WvSQLGenerator, ModifiedOnly) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TNamedGenerator generator;
  t.Attach(generator);
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stUpdate, true);
  EXPECT_EQ(text, "");
  EXPECT_EQ(params.Count(), 0);

  t.Set(t.newRow->Buf, "B", TVariant::FromUtf8("changed"));
  generator.GenerateSQL(text, params, stUpdate, true);
  EXPECT_EQ(text, "UPDATE T\nSET\n  B = :B\nWHERE\n  K = :Old_K");
  EXPECT_EQ(s.RunGenerated(*t.rs, text, params, t.oldRow->Buf, t.newRow->Buf), 1);
  EXPECT_EQ(s.Database.Query("SELECT B FROM T WHERE K = 1"), TNames{"changed"});

  // Null against a value is a change, both ways.
  t.rs->SetNull(t.rs->FieldByName("B"), t.newRow->Buf, true);
  generator.GenerateSQL(text, params, stUpdate, true);
  EXPECT_EQ(text, "UPDATE T\nSET\n  B = :B\nWHERE\n  K = :Old_K");

  // An INSERT writes what is not null, and a null only when it was set.
  generator.GenerateSQL(text, params, stInsert, true);
  EXPECT_EQ(text, "INSERT INTO T\n  (A)\nVALUES\n  (:A)");
  TGeneratorSetup flagged("flags");
  TKeyedTable f(flagged, true);
  TNamedGenerator flaggedGenerator;
  f.Attach(flaggedGenerator);
  f.rs->InitRecord(f.newRow->Buf);
  f.Set(f.newRow->Buf, "A", TVariant::FromUtf8("x"));
  f.rs->SetChanged(f.rs->FieldByName("B"), f.newRow->Buf, true);
  flaggedGenerator.GenerateSQL(text, params, stInsert, true);
  EXPECT_EQ(text, "INSERT INTO T\n  (A, B)\nVALUES\n  (:A, :B)");
  EXPECT_EQ(flagged.RunGenerated(*f.rs, text, params, f.oldRow->Buf, f.newRow->Buf), 1);
  EXPECT_EQ(flagged.Database.Query("SELECT K, A, B FROM T WHERE A = 'x'"), TNames{"NULL|x|NULL"});
}

// P(id, "my col", my_col, old_id, note, pic) and a row holding a quote, a
// NULL and runs of blanks.
struct TCollidingTable {
  explicit TCollidingTable(TGeneratorSetup& s, const char* keyFields) {
    s.Database.Exec(
        "CREATE TABLE P(id INTEGER, \"my col\" VARCHAR(20), my_col VARCHAR(20), old_id INTEGER, "
        "note VARCHAR(40), pic BLOB)");
    s.Database.Exec("INSERT INTO P VALUES (1, 'it''s', NULL, 5, '  two  blanks  ', NULL)");
    s.Database.Exec("INSERT INTO P VALUES (2, 'other', 'o', 6, 'n', NULL)");
    rs = s.NewRecordSet("SELECT id, \"my col\", my_col, old_id, note, pic FROM P ORDER BY id");
    rs->SetProp(prpKeyFields, TVariant::FromUtf8(keyFields));
    rs->Open();
    oldRow = std::make_unique<TRecordCopy>(*rs, rs->GetFirstItem());
    newRow = std::make_unique<TRecordCopy>(*rs, rs->GetFirstItem());
    generator.SetRecordSet(rs.get());
    generator.Service().OldBuf = oldRow->Buf;
    generator.Service().NewBuf = newRow->Buf;
  }

  std::unique_ptr<TGeneratorRecordSet> rs;
  std::unique_ptr<TRecordCopy> oldRow;
  std::unique_ptr<TRecordCopy> newRow;
  TNamedGenerator generator;
};

TEST(WvSQLGenerator, ParameterNamesNeverCollide) {
  // "my col" and my_col meet as my_col; the old value of id and the new
  // value of old_id meet as Old_id / old_id, which differ only in case.
  struct Case {
    const char* KeyFields;
    _TStatementType Kind;
    const char* Text;
    TNames Names;
  };
  const Case cases[] = {
      {"id", stUpdate,
       "UPDATE P\nSET\n  id = :id, \"my col\" = :my_col, my_col = :my_col_2, old_id = :old_id, note = :note, "
       "pic = :pic\nWHERE\n  id = :Old_id_2",
       {"id", "my_col", "my_col_2", "old_id", "note", "pic", "Old_id_2"}},
      // No key: the row is found by every field but the blob.
      {"", stDelete,
       "DELETE FROM P\nWHERE\n  id = :Old_id AND \"my col\" = :Old_my_col AND my_col IS NULL AND "
       "old_id = :Old_old_id AND note = :Old_note",
       {"Old_id", "Old_my_col", "Old_old_id", "Old_note"}},
      {"", stUpdate,
       "UPDATE P\nSET\n  id = :id, \"my col\" = :my_col, my_col = :my_col_2, old_id = :old_id, note = :note, "
       "pic = :pic\nWHERE\n  id = :Old_id_2 AND \"my col\" = :Old_my_col AND my_col IS NULL AND "
       "old_id = :Old_old_id AND note = :Old_note",
       {"id", "my_col", "my_col_2", "old_id", "note", "pic", "Old_id_2", "Old_my_col", "Old_old_id", "Old_note"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TGeneratorSetup s(std::string(c.KeyFields) + std::to_string(c.Kind));
    TCollidingTable t(s, c.KeyFields);
    t.rs->PutRecordFieldAsVariant(t.rs->FieldByName("my col"), t.newRow->Buf, TVariant::FromUtf8("O'Neil"));
    t.rs->PutRecordFieldAsVariant(t.rs->FieldByName("my_col"), t.newRow->Buf, TVariant::FromUtf8(" x y "));
    std::string text;
    TWvParamsInfo params;
    t.generator.GenerateSQL(text, params, c.Kind, false);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(ParamNames(params), c.Names);
    EXPECT_EQ(s.RunGenerated(*t.rs, text, params, t.oldRow->Buf, t.newRow->Buf), 1);
    const TNames left = s.Database.Query("SELECT id, \"my col\", my_col, old_id, note FROM P ORDER BY id");
    if (c.Kind == stDelete) {
      EXPECT_EQ(left, TNames{"2|other|o|6|n"});
    } else {
      EXPECT_EQ(left, (TNames{"1|O'Neil| x y |5|  two  blanks  ", "2|other|o|6|n"}));
    }
  }
}

TEST(WvSQLGenerator, QuotedParameterNamesWhereTheDialectTakesThem) {
  TGeneratorSetup s;
  s.Connection.PlainParams = false;
  TCollidingTable t(s, "id");
  std::string text;
  TWvParamsInfo params;
  t.generator.GenerateSQL(text, params, stUpdate, false);
  EXPECT_EQ(text,
            "UPDATE P\nSET\n  id = :id, \"my col\" = :\"my col\", my_col = :my_col, old_id = :old_id, "
            "note = :note, pic = :pic\nWHERE\n  id = :Old_id_2");
  EXPECT_EQ(MarkerTexts(text, params),
            (TNames{":id", ":\"my col\"", ":my_col", ":old_id", ":note", ":pic", ":Old_id_2"}));
}

TEST(WvSQLGenerator, TooLongNamesBecomeFieldNumbers) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TNamedGenerator generator;
  generator.MaxNameLength = 4;
  t.Attach(generator);
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stUpdate, false, 3);
  // P_3_A is five characters: A is field 2, K field 1.
  EXPECT_EQ(text, "UPDATE T\nSET\n  A = :P_3_2, B = :P_3_3\nWHERE\n  K = :P_3_Old_1");
}

TEST(WvSQLGenerator, NamesAreQuotedWhereverTheyNeedIt) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE \"we\"\"ird t\"(K INTEGER, \"A\"\"b\" VARCHAR(5), c VARCHAR(5))");
  s.Database.Exec("INSERT INTO \"we\"\"ird t\" VALUES (1, 'x', 'y')");
  auto rs = s.NewRecordSet("SELECT K, \"A\"\"b\", c FROM \"we\"\"ird t\"");
  rs->SetProp(prpKeyFields, TVariant::FromUtf8("K"));
  rs->Open();
  TRecordCopy row(*rs, rs->GetFirstItem());
  TNamedGenerator generator;
  generator.SetRecordSet(rs.get());
  generator.Service().OldBuf = generator.Service().NewBuf = row.Buf;
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stUpdate, false);
  // A"b needs quotes a parameter name cannot have: it is field 2.
  EXPECT_EQ(text, "UPDATE \"we\"\"ird t\"\nSET\n  K = :K, \"A\"\"b\" = :2, c = :c\nWHERE\n  K = :Old_K");

  // Property 21 quotes every name.
  rs->GetCommand()->SetProp(prpQuoteNames, TVariant(true));
  generator.GenerateSQL(text, params, stDelete, false);
  EXPECT_EQ(text, "DELETE FROM \"we\"\"ird t\"\nWHERE\n  \"K\" = :Old_K");
  generator.GenerateTableSQL(text, "my table", " K ");
  EXPECT_EQ(text, "SELECT * FROM \"my table\"\nORDER BY K\n");
  generator.GenerateEmptyTableSQL(text, "a\"; DROP TABLE t; --");
  EXPECT_EQ(text, "DELETE FROM \"a\"\"; DROP TABLE t; --\"");
}

TEST(WvSQLGenerator, TableValueAndEmptyTableStatements) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TWvSQLGenerator generator(BufferServiceClass());
  t.Attach(generator);
  std::string text;
  generator.GenerateTableSQL(text, "T", "  ");
  EXPECT_EQ(text, "SELECT * FROM T\n");
  generator.GenerateTableSQL(text, "T", "A DESC");
  EXPECT_EQ(text, "SELECT * FROM T\nORDER BY A DESC\n");
  generator.GenerateSelectValues(text, "1, 2");
  EXPECT_EQ(text, "SELECT 1, 2");
  generator.GenerateEmptyTableSQL(text, "T");
  EXPECT_EQ(text, "DELETE FROM T");
  generator.SetOrderBy(text, "SELECT * FROM T ORDER BY A", "B");
  EXPECT_EQ(text, "SELECT * FROM T ORDER BY B");
}

TEST(WvSQLGenerator, RefreshReadsTheUserStatementWithQualifiedNames) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE T(K INTEGER, A VARCHAR(10))");
  s.Database.Exec("CREATE TABLE U(K INTEGER, C VARCHAR(10))");
  s.Database.Exec("INSERT INTO T VALUES (1, 'a'), (2, 'b')");
  s.Database.Exec("INSERT INTO U VALUES (1, 'c'), (2, 'd')");
  const std::string sql = "SELECT x.K, x.A, y.C FROM T x, U y WHERE x.K = y.K";
  auto rs = s.NewRecordSet(sql);
  rs->SetProp(prpKeyFields, TVariant::FromUtf8("K"));
  rs->SetProp(prpUpdatingTable, TVariant::FromUtf8("x"));
  rs->Open();
  TRecordCopy row(*rs, rs->GetFirstItem());
  TNamedGenerator generator;
  generator.SetRecordSet(rs.get());
  generator.Service().OldBuf = generator.Service().NewBuf = row.Buf;
  generator.Service().OriginalSQL = sql;
  std::string text;
  TWvParamsInfo params;

  generator.GenerateSQL(text, params, stRefresh, false);
  EXPECT_EQ(text, "SELECT K AS _0, A AS _1 FROM T x\nWHERE\n  K = :K");

  rs->SetProp(prpRefreshBySQL, TVariant(true));
  generator.GenerateSQL(text, params, stRefresh, false);
  EXPECT_EQ(text, "SELECT x.K, x.A, y.C FROM T x, U y WHERE (x.K = y.K) AND \n  x.K = :K ");
  EXPECT_EQ(MarkerTexts(text, params), TNames{":K"});
  EXPECT_EQ(s.RunGenerated(*rs, text, params, row.Buf, row.Buf), 1);
}

TEST(WvSQLGenerator, CheckDeletedNamesRenamedKeys) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE T2(K1 INTEGER, K2 INTEGER, V INTEGER)");
  s.Database.Exec("INSERT INTO T2 VALUES (1, 1, 1), (1, 2, 0), (2, 1, 5)");
  const std::string sql = "SELECT K1, K2 AS KEY2, V FROM T2 WHERE V > 0";
  auto rs = s.NewRecordSet(sql);
  rs->SetProp(prpKeyFields, TVariant::FromUtf8("K1;KEY2"));
  rs->Open();
  TRecordCopy row(*rs, rs->GetFirstItem());
  TNamedGenerator generator;
  generator.SetRecordSet(rs.get());
  generator.Service().OldBuf = generator.Service().NewBuf = row.Buf;
  generator.Service().OriginalSQL = sql;
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stRefreshCheckDeleted, false);
  EXPECT_EQ(text, "SELECT K1, K2 AS KEY2 FROM T2 WHERE V > 0 ORDER BY K1, K2");
  EXPECT_EQ(s.RunGenerated(*rs, text, params, row.Buf, row.Buf), 2);
}

TEST(WvSQLGenerator, Errors) {
  struct Case {
    const char* Name;
    std::function<void(TKeyedTable&, TNamedGenerator&)> Arrange;
    _TStatementType Kind;
    const char* Error;
  };
  const Case cases[] = {
      {"statement kind", [](TKeyedTable&, TNamedGenerator&) {}, stQuery, "Bad statement type"},
      {"nameless table", [](TKeyedTable& t, TNamedGenerator&) { t.rs->GetTablesInfo()->GetItem(0)->TableName = ""; },
       stUpdate, "TableInfo name must be provided"},
      {"no key and no data field",
       [](TKeyedTable& t, TNamedGenerator&) {
         t.rs->SetProp(prpKeyFields, TVariant::FromUtf8(""));
         for (const char* name : {"A", "B"}) t.rs->FieldByName(name)->ReadOnly = true;
       },
       stDelete, "Key fields not found"},
      {"no user statement", [](TKeyedTable&, TNamedGenerator& g) { g.Service().OriginalSQL.clear(); }, stRecCount,
       "No SQL statement provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGeneratorSetup s(c.Name);
    TKeyedTable t(s);
    TNamedGenerator generator;
    t.Attach(generator);
    c.Arrange(t, generator);
    std::string text;
    TWvParamsInfo params;
    EXPECT_EQ(rs_test::ErrorText([&] { generator.GenerateSQL(text, params, c.Kind, false); }), c.Error);
  }

  // Without an updating table there is nothing to generate.
  TGeneratorSetup s("no table");
  auto rs = s.NewRecordSet("SELECT 1 AS x");
  rs->Open();
  TNamedGenerator generator;
  generator.SetRecordSet(rs.get());
  std::string text = "stale";
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stUpdate, false);
  EXPECT_EQ(text, "");
}

TEST(WvSQLGenerator, DecodeIndexSuffix) {
  const std::pair<const char*, int32_t> cases[] = {
      {"_12", 12}, {"_0", 0}, {"_", -1}, {"12", -1}, {"_1a", -1}, {"x_1", -1}, {"", -1}, {"_99999999999", -1},
  };
  TWvSQLGenerator generator(BufferServiceClass());
  for (const auto& [text, value] : cases) EXPECT_EQ(generator.DecodeIndexSuffix(text), value) << text;
  EXPECT_EQ(generator.MakeIndexSuffix("7"), "_7");
}

TEST(WvSQLGenerator, CloneHasItsOwnServiceForTheSameRecordSet) {
  TGeneratorSetup s;
  TKeyedTable t(s);
  TNamedGenerator generator;
  t.Attach(generator);
  std::unique_ptr<TSQLGenerator> clone = generator.Clone();
  auto& copy = static_cast<TNamedGenerator&>(*clone);
  EXPECT_EQ(copy.GetRecordSet(), t.rs.get());
  EXPECT_NE(copy.GetService(), generator.GetService());
  copy.Service().OldBuf = t.oldRow->Buf;
  copy.Service().NewBuf = t.newRow->Buf;
  std::string text;
  TWvParamsInfo params;
  copy.GenerateSQL(text, params, stDelete, false);
  EXPECT_EQ(text, "DELETE FROM T\nWHERE\n  K = :Old_K");
}

TEST(WvSQLGenerator, OwnerQueriesAreLeftToDialects) {
  // The base service answers none for the owner's record set and
  // connection; the updating-table text is the owner's own answer, and the
  // generator's statements do not follow it.
  TGeneratorSetup s;
  TKeyedTable t(s);
  TNamedGenerator generator;
  t.Attach(generator);
  TSQLGeneratorService& service = *generator.GetService();
  EXPECT_EQ(service.GetOwnerRecordSet(), nullptr);
  EXPECT_EQ(service.GetOwnerConnection(), nullptr);
  EXPECT_EQ(service.GetUpdatingTableName(), "");
  generator.Service().UpdatingTableName = "OTHER";
  EXPECT_EQ(service.GetUpdatingTableName(), "OTHER");
  std::string text;
  TWvParamsInfo params;
  generator.GenerateSQL(text, params, stDelete, false);
  EXPECT_EQ(text, "DELETE FROM T\nWHERE\n  K = :Old_K");
}

}  // namespace
}  // namespace kx
