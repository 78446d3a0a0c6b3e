// The loader base and the simple loader driven by a derivation over the
// SQLite test dialect: columns read from the table, rows sent one INSERT
// each, the order of the calls checked before anything changes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "core/KxExceptions.h"
#include "engine/KxLoader.h"
#include "memdata/Blob.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

// A command that binds its "?" markers by position, as the simple loader
// writes them, and counts its executions.
class TPositionalCommand : public sqlite_test::TSQLiteCommand {
 public:
  void Execute() override {
    sqlite_test::TSQLiteConnection& conn = Connection();
    conn.CheckLive();
    // A statement belongs to the SQLite connection it was prepared on, so a changed session calls
    // for a new one even if the old pointer is still set.
    if (!FStmt || FStmtSession != conn.Session) Prepare();
    TKxTransaction* transaction = conn.GetInternalTransaction();
    if (!transaction->GetInTransaction()) transaction->StartTransaction();
    // SQLite refuses to bind to a statement that was stepped and not reset. The reset keeps the
    // old bindings, so they are cleared separately.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    // Parameters are counted from 0 but SQLite's markers from 1, hence i + 1 in each bind.
    for (int32_t i = 0; i < FParams.Count(); ++i) {
      const TVariant value = ValueOf(*FParams.GetItem(i), 0);
      if (value.IsEmptyOrNull()) {
        sqlite3_bind_null(FStmt, i + 1);
      } else if (value.IsArray()) {
        sqlite3_bind_blob(FStmt, i + 1, value.ByteData(), static_cast<int>(value.ByteCount()), SQLITE_TRANSIENT);
      } else if (value.VarType() == varDouble) {
        // Doubles are picked out before the general numeric case, which goes through AsInt64 and
        // could not keep the fraction of 1.5.
        sqlite3_bind_double(FStmt, i + 1, value.AsDouble());
      } else if (value.IsNumeric()) {
        sqlite3_bind_int64(FStmt, i + 1, value.AsInt64());
      } else {
        const std::string text = value.AsString();
        // SQLITE_TRANSIENT makes SQLite take its own copy; text and value are gone by the time the
        // statement is stepped.
        sqlite3_bind_text(FStmt, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(FStmt) != SQLITE_DONE) conn.RaiseError(sqlite3_errcode(conn.Db()), sqlite3_errmsg(conn.Db()));
    // The commit comes with each execution, so a sent row can be queried at once, even before
    // Finish. The counter goes up only after it.
    transaction->Commit();
    ++Executions;
  }
  int32_t Executions = 0;
};

class TSQLiteLoader : public TKxSimpleLoader {
 public:
  // The cast holds because CreateCommand below gives the loader exactly this class of command.
  TPositionalCommand& Command() const { return static_cast<TPositionalCommand&>(*GetCommand()); }

 protected:
  void CreateCommand() override { SetCommand(std::make_unique<TPositionalCommand>()); }
};

// The setup is declared before the loader, so the loader is destroyed first, while the connection
// it points to still exists.
struct TLoad {
  TLoad() : loader(TKxLoader::Create<TSQLiteLoader>()) {
    s.Database.Exec("CREATE TABLE l(a INTEGER, b VARCHAR(20), c REAL)");
    loader->SetConnection(&s.Connection);
    loader->TableName = "l";
  }
  // Sorting by rowid shows the rows in the order in which they were inserted.
  TNames Table() { return s.Database.Query("SELECT a, b, c FROM l ORDER BY rowid"); }

  TGeneratorSetup s;
  std::unique_ptr<TSQLiteLoader> loader;
};

TEST(KxLoader, ColumnsFromTheTable) {
  TLoad l;
  l.loader->CreateColumns();
  TKxLoaderColumns& columns = *l.loader->Columns;
  ASSERT_EQ(columns.Count(), 3);
  struct Expect {
    const char* Name;
    uint16_t DataType;
    int32_t Size, DataSize, Precision;
  };
  const Expect expected[] = {{"a", dtInt64, 0, 0, 0}, {"b", dtString, 20, 23, 0}, {"c", dtFloat, 0, 0, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    const TKxLoaderColumn& c = *columns.GetItem(i);
    EXPECT_EQ(c.Name, expected[i].Name);
    EXPECT_EQ(c.DataType, expected[i].DataType) << c.Name;
    EXPECT_EQ(c.Size, expected[i].Size) << c.Name;
    EXPECT_EQ(c.DataSize, expected[i].DataSize) << c.Name;
    EXPECT_EQ(c.Precision, expected[i].Precision) << c.Name;
    // Field numbers start at 1, while the columns themselves are indexed from 0.
    EXPECT_EQ(c.ActualFieldNo, i + 1);
  }
  // Lookups ignore case. For an unknown name FindColumn returns null, where ColumnByName raises an
  // error.
  EXPECT_EQ(columns.ColumnByName("B"), columns.GetItem(1));
  EXPECT_EQ(columns.IndexOf("C"), 2);
  EXPECT_EQ(columns.FindColumn("zz"), nullptr);
  EXPECT_EQ(rs_test::ErrorText([&] { columns.ColumnByName("zz"); }), "Invalid column name");

  // An extended float has a size, not a precision.
  TFieldDesc extended(TDataTypeTraits::Base());
  extended.SetDataType(dtExtended);
  extended.Length = 18;
  extended.Size = 10;
  TKxLoaderColumn column;
  // The field's Length of 18 goes to the column's Size and the field's Size of 10 to its DataSize;
  // the precision stays 0.
  l.loader->FillColumn(column, extended);
  EXPECT_EQ(column.Size, 18);
  EXPECT_EQ(column.DataSize, 10);
  EXPECT_EQ(column.Precision, 0);

  // Columns defined by hand find their fields by name.
  columns.Clear();
  // The names differ from the table in order and case, so a match by position would fail: C is
  // field 3, a is field 1, and a name the table lacks gets -1.
  for (const char* name : {"C", "a", "nope"}) {
    auto c = std::make_unique<TKxLoaderColumn>();
    c->Name = name;
    columns.Add(std::move(c));
  }
  l.loader->MatchColumnFields();
  EXPECT_EQ(columns.GetItem(0)->ActualFieldNo, 3);
  EXPECT_EQ(columns.GetItem(1)->ActualFieldNo, 1);
  EXPECT_EQ(columns.GetItem(2)->ActualFieldNo, -1);
}

TEST(KxLoader, RowsGoOneInsertEach) {
  TLoad l;
  l.loader->CreateColumns();
  l.loader->Prepare();
  EXPECT_EQ(l.loader->Command().GetSQL(), "INSERT INTO l(a,b,c) VALUES (?,?,?)");
  EXPECT_EQ(l.loader->Command().Params().Count(), 3);
  // The quote and the blanks must arrive unchanged; the values are bound and never become part of
  // the SQL text.
  const TVariant rows[][3] = {
      {TVariant(int32_t{1}), TVariant::FromUtf8("it's"), TVariant(1.5)},
      {TVariant(int32_t{2}), TVariant::Null(), TVariant::Null()},
      {TVariant(int32_t{3}), TVariant::FromUtf8("  two  blanks  "), TVariant(-2.0)},
  };
  // Rows count from 1, columns from 0. While row 2 is being filled only row 1 has gone out, so the
  // count is 1.
  for (int32_t row = 1; row <= 3; ++row) {
    for (int32_t column = 0; column < 3; ++column) l.loader->PutColumnData(column, row, rows[row - 1][column]);
    // A row is sent when the next one starts.
    EXPECT_EQ(l.loader->Command().Executions, row - 1);
  }
  // The last row has no successor to push it out, so DoLoad sends it. A second DoLoad finds
  // nothing waiting and must not insert the row again.
  l.loader->DoLoad();
  EXPECT_EQ(l.loader->Command().Executions, 3);
  l.loader->DoLoad();
  EXPECT_EQ(l.loader->Command().Executions, 3);
  l.loader->Finish();
  EXPECT_EQ(l.Table(), (TNames{"1|it's|1.5", "2|NULL|NULL", "3|  two  blanks  |-2.0"}));
  // Finish removes the parameters, so the loader has to be prepared again before more rows are
  // put.
  EXPECT_EQ(l.loader->Command().Params().Count(), 0);

  // Prepared again after Finish, a column left out of a row is null, or
  // keeps the last value when the parameters are not cleared.
  for (const bool clear : {true, false}) {
    l.loader->SetProp(prpClearParamsAfterSend, TVariant(clear));
    l.loader->Prepare();
    l.loader->PutColumnData(0, 1, TVariant(int32_t{clear ? 10 : 20}));
    l.loader->PutColumnData(1, 1, TVariant::FromUtf8("x"));
    // Row 2 gives column a only. With clearing, b is null and the row reads 11|NULL; without it, b
    // still has the x of row 1 and the row reads 21|x.
    l.loader->PutColumnData(0, 2, TVariant(int32_t{clear ? 11 : 21}));
    l.loader->DoLoad();
    l.loader->Finish();
  }
  EXPECT_EQ(l.s.Database.Query("SELECT a, b FROM l WHERE a >= 10 ORDER BY a"),
            (TNames{"10|x", "11|NULL", "20|x", "21|x"}));
}

TEST(KxLoader, CallsOutOfOrderChangeNothing) {
  struct Case {
    const char* Name;
    int32_t Column;
    int32_t Row;
    const char* Error;
  };
  // After row 1 (column 0) and row 2 (column 0) were given.
  const Case cases[] = {
      {"column count", 3, 2, "Invalid column number"},
      {"earlier row", 0, 1, "Invalid row number"},
      {"row skipped", 0, 4, "Invalid row number"},
      {"row 0", 0, 0, "Invalid row number"},
      {"negative column", -1, 2, "List index out of bounds (-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoad l;
    l.loader->CreateColumns();
    EXPECT_EQ(rs_test::ErrorText([&] { l.loader->PutColumnData(0, 1, TVariant(int32_t{1})); }),
              "The PutColumnData method must be called from the OnPutData event only");
    l.loader->Prepare();
    // The first row after Prepare must be number 1.
    EXPECT_EQ(rs_test::ErrorText([&] { l.loader->PutColumnData(0, 2, TVariant(int32_t{1})); }), "Invalid row number");
    l.loader->PutColumnData(0, 1, TVariant(int32_t{1}));
    // Starting row 2 sends row 1, which is why LastRow and the execution count both stand at 1
    // below.
    l.loader->PutColumnData(0, 2, TVariant(int32_t{2}));
    // With row 2 open only rows 2 and 3 could come next, so 0, 1 and 4 are refused.
    EXPECT_EQ(rs_test::ErrorText([&] { l.loader->PutColumnData(c.Column, c.Row, TVariant(int32_t{9})); }), c.Error);
    EXPECT_EQ(l.loader->LastRow, 1);
    EXPECT_EQ(l.loader->Command().Executions, 1);
    // Row 2 is still open after the refused call and can be completed. It ends up with a = 2, so
    // the 9 never reached it.
    l.loader->PutColumnData(1, 2, TVariant::FromUtf8("second"));
    l.loader->DoLoad();
    EXPECT_EQ(l.Table(), (TNames{"1|NULL|NULL", "2|second|NULL"}));
  }
}

TEST(KxLoader, TableNameMustBeDefined) {
  TLoad l;
  // A name of nothing but blanks and tabs counts as missing, and each of the three entry points
  // checks for it.
  l.loader->TableName = " \t ";
  for (const auto& call : std::vector<std::function<void()>>{[&] { l.loader->Prepare(); },
                                                             [&] { l.loader->CreateColumns(); },
                                                             [&] { l.loader->MatchColumnFields(); }})
    EXPECT_EQ(rs_test::ErrorText(call), "TableName must be defined");
}

TEST(KxLoader, NamesAreQuotedWhereTheyNeedIt) {
  TLoad l;
  l.s.Database.Exec("CREATE TABLE \"my table\"(\"a b\" INTEGER, c VARCHAR(5))");
  l.loader->TableName = "my table";
  l.loader->CreateColumns();
  l.loader->Prepare();
  EXPECT_EQ(l.loader->Command().GetSQL(), "INSERT INTO \"my table\"(\"a b\",c) VALUES (?,?)");
  // Without the property only names that need quotes get them, so c was bare above. The new
  // setting shows in the SQL of the next Prepare.
  l.loader->SetProp(prpQuoteNames, TVariant(true));
  l.loader->Prepare();
  EXPECT_EQ(l.loader->Command().GetSQL(), "INSERT INTO \"my table\"(\"a b\",\"c\") VALUES (?,?)");
  l.loader->PutColumnData(0, 1, TVariant(int32_t{7}));
  l.loader->PutColumnData(1, 1, TVariant::FromUtf8("q"));
  l.loader->DoLoad();
  EXPECT_EQ(l.s.Database.Query("SELECT * FROM \"my table\""), TNames{"7|q"});
  // A table name cannot carry SQL of its own into the column query.
  l.loader->TableName = "l WHERE 1=1; DROP TABLE l; --";
  EXPECT_NE(rs_test::ErrorText([&] { l.loader->CreateColumns(); }), "(no exception)");
  // This query would fail if l were gone; the 0 is just the empty table that the fixture creates.
  EXPECT_EQ(l.s.Database.Query("SELECT count(*) FROM l"), TNames{"0"});
}

TEST(KxLoader, ObjectValuesAreHeldUntilTheirRowIsSent) {
  TLoad l;
  l.s.Database.Exec("CREATE TABLE o(id INTEGER, data BLOB)");
  l.loader->TableName = "o";
  l.loader->CreateColumns();
  l.loader->Prepare();
  TSharedRef<TBlob> blob = TBlob::Create();
  blob->SetAsBytes(std::string_view("\x01\x02").data(), 2);
  TVariant value;
  // The variant adds no reference of its own, as the count of 3 below shows, so blob has to stay
  // alive while value is in use.
  SharedObjectToVariant(blob.Get(), value);
  l.loader->PutColumnData(0, 1, TVariant(int32_t{1}));
  l.loader->PutColumnData(1, 1, value);
  EXPECT_TRUE(l.loader->HasObjectValues);
  EXPECT_EQ(blob->RefCount(), 3);  // ours, the parameter's, the loader's
  l.loader->DoLoad();
  EXPECT_EQ(blob->RefCount(), 2);  // the loader's reference went with the row
  EXPECT_EQ(l.s.Database.Query("SELECT id, hex(data) FROM o"), TNames{"1|0102"});
  // Finish drops the parameters and with them the last reference besides the test's own.
  l.loader->Finish();
  EXPECT_EQ(blob->RefCount(), 1);
}

TEST(KxLoader, PropertyCodes) {
  TLoad l;
  TVariant value;
  EXPECT_TRUE(l.loader->GetProp(prpQuoteNames, value));
  EXPECT_FALSE(value.AsBoolean());
  EXPECT_TRUE(l.loader->GetProp(prpClearParamsAfterSend, value));
  EXPECT_TRUE(value.AsBoolean());
  EXPECT_TRUE(l.loader->SetProp(prpQuoteNames, TVariant(true)));
  EXPECT_TRUE(l.loader->QuoteNames);
  // An unknown code fails an assertion when set, but raises an error with the code in its text
  // when read.
  EXPECT_THROW(l.loader->SetProp(1234, TVariant(true)), EAssertionFailed);
  EXPECT_EQ(rs_test::ErrorText([&] { l.loader->GetProp(7, value); }), "7 (KxAccess)");
  // The command takes its SQL as it is.
  TVariant asIs;
  // The property is already on before any Prepare.
  l.loader->Command().GetProp(prpSQLAsIs, asIs);
  EXPECT_TRUE(asIs.AsBoolean());
}

TEST(KxLoader, PrepareWithARowCountIsPrepare) {
  // The row count changes nothing: the loader's own Prepare runs once, and
  // the rows go as after a plain Prepare.
  class TCountingLoader : public TSQLiteLoader {
   public:
    using TKxLoader::Prepare;
    // Declaring this override alone would hide the base's Prepare that takes a row count; the
    // using line above keeps it callable on this class.
    void Prepare() override {
      // Counted before the inherited call, so that a Prepare that fails is counted as well, as
      // with the missing table name below.
      ++Prepares;
      TSQLiteLoader::Prepare();
    }
    int32_t Prepares = 0;
  };
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE l(a INTEGER)");
  std::unique_ptr<TCountingLoader> loader = TKxLoader::Create<TCountingLoader>();
  loader->SetConnection(&s.Connection);
  EXPECT_EQ(rs_test::ErrorText([&] { loader->Prepare(3); }), "TableName must be defined");
  EXPECT_EQ(loader->Prepares, 1);
  loader->TableName = "l";
  loader->CreateColumns();
  // Called through a base reference, the row count version must still arrive at the override,
  // which brings the counter to 2.
  TKxLoader& base = *loader;
  base.Prepare(2);
  EXPECT_EQ(loader->Prepares, 2);
  EXPECT_EQ(loader->Command().GetSQL(), "INSERT INTO l(a) VALUES (?)");
  // Three rows are put although 2 was announced, so the number sets no limit.
  for (int32_t row = 1; row <= 3; ++row) loader->PutColumnData(0, row, TVariant(row));
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(s.Database.Query("SELECT a FROM l ORDER BY rowid"), (TNames{"1", "2", "3"}));
}

}  // namespace
}  // namespace kx
