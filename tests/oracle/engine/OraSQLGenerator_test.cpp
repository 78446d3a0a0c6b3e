// The Oracle statement generator and the parameter type detector, through
// the engine's generator interfaces with small fakes: a record set over an
// Oracle command whose fields are given by the test (no server), a service
// handing it record buffers, and a detector whose describe answers from a
// table.  Every expected text is written out from the documented layout:
// the base's INSERT/UPDATE/DELETE forms with LF, the Oracle parts with CR LF
// (bare CR around the counted query), markers ':' + field name.  Generated
// statements also run against the TNS test server, which refuses what a
// database refuses (reserved words as unquoted names).
#include "oracle/engine/OraSQLGenerator.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"
#include "OraCommandTestSupport.h"

namespace kx {
namespace {

using oraenginetest::THome;
using TGenNames = std::vector<std::string>;

// The Oracle LOB codes are blobs, as the Oracle record set's traits say.
class TGenLobTraits : public TDataTypeTraits {
 public:
  bool IsBlobDataType(uint16_t dataType) const override {
    return TDataTypeTraits::IsBlobDataType(dataType) || dataType == dtOraBlob || dataType == dtOraClob ||
           dataType == dtWideOraClob;
  }
};

const TGenLobTraits kGenLobTraits;

struct TGenColumn {
  const char* Name;
  uint16_t DataType;
  bool ReadOnly = false;
};

// A record set of one table whose fields the test lists; it prepares
// without a server.  A field named ROWID is the identity field.
class TGenRecordSet : public TKxRecordSet {
 public:
  TGenRecordSet(std::string table, std::vector<TGenColumn> columns)
      : TKxRecordSet(TOCICommand::Class()), FTable(std::move(table)), FColumns(std::move(columns)) {
    SetSQL("SELECT * FROM " + FTable);
  }
  ~TGenRecordSet() override {
    try {
      Close();
    } catch (...) {
    }
  }
  TRecordSetClass GetRecordSetClass() const override { return &kGenLobTraits; }
  const TFieldDesc* GetFieldDescClass() const override {
    static const TOCIFieldDesc prototype(&kGenLobTraits);
    return &prototype;
  }
  bool IsSelectCommand() override { return true; }
  void Describe() {
    Prepare();
    InitExtFieldsInfo();
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
      field->ReadOnly = FColumns[static_cast<size_t>(i)].ReadOnly;
    }
  }
  TKxFieldDesc* Field(const char* name) { return static_cast<TKxFieldDesc*>(FieldByName(name)); }

 protected:
  void InternalPrepare() override {}
  void DetectIdentityField() override {
    IdentityField = static_cast<TKxFieldDesc*>(Fields->FindField("ROWID"));
  }
  void InternalInitFieldDescs() override {
    GetTablesInfo()->Clear();
    TKxTableInfo* table = GetTablesInfo()->Add();
    table->SetTableName(FTable);
    for (const TGenColumn& column : FColumns) {
      std::unique_ptr<TFieldDesc> owned = CreateFieldDesc();
      auto& field = static_cast<TKxFieldDesc&>(*owned);
      field.Name = column.Name;
      field.ActualName = column.Name;
      field.FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      field.ActualFieldNo = field.FieldNo;
      field.SetDataType(column.DataType);
      field.Length = column.DataType == dtString ? 20 : 0;
      field.Size = GetBufferSize(column.DataType, field.Length);
      field.TableInfo = table;
      Fields->Add(std::move(owned));
    }
  }

 private:
  std::string FTable;
  std::vector<TGenColumn> FColumns;
};

class TGenService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return OldBuf; }
  void* GetNewRecBuf() override { return NewBuf; }
  std::string GetOriginalSQL() override { return OriginalSQL; }
  std::string GetFinalSQL() override { return FinalSQL; }
  std::string GetUpdatingTableName() override { return std::string(); }
  bool BlobFieldModified(TKxFieldDesc* field) override { return ModifiedBlobs.count(field->Name) > 0; }
  std::string GetTableKeyFields(const std::string& tableName) override {
    AskedKeysOf.push_back(tableName);
    return TableKeyFields;
  }

  void* OldBuf = nullptr;
  void* NewBuf = nullptr;
  std::string OriginalSQL;
  std::string FinalSQL;
  std::string TableKeyFields;
  std::set<std::string> ModifiedBlobs;
  TGenNames AskedKeysOf;
};

TSQLGeneratorServiceClass GenServiceClass() {
  return [] { return std::make_unique<TGenService>(); };
}

// A record set with its generator and two record buffers (old and new
// values), both starting with every field null.
struct TGenSetup {
  TGenSetup(const std::string& table, std::vector<TGenColumn> columns, const char* keyFields)
      : RecordSet(table, std::move(columns)), Generator(GenServiceClass()) {
    RecordSet.SetProp(prpKeyFields, TVariant::FromUtf8(keyFields));
    RecordSet.Describe();
    OldBuf = RecordSet.AllocRecBuf();
    NewBuf = RecordSet.AllocRecBuf();
    RecordSet.InitRecord(OldBuf);
    RecordSet.InitRecord(NewBuf);
    Generator.SetRecordSet(&RecordSet);
    Service().OldBuf = OldBuf;
    Service().NewBuf = NewBuf;
  }
  ~TGenSetup() {
    TData::FreeRecBuf(OldBuf);
    TData::FreeRecBuf(NewBuf);
  }
  TGenService& Service() { return static_cast<TGenService&>(*Generator.GetService()); }
  // A value in both buffers; a LOB only loses its null flag (its body is
  // written through the returned locator, never by the generated text).
  void Set(const char* name, const TVariant& value) { SetIn(name, value, {OldBuf, NewBuf}); }
  // A new value only: the field's change.
  void Change(const char* name, const TVariant& value) { SetIn(name, value, {NewBuf}); }
  void SetIn(const char* name, const TVariant& value, std::initializer_list<void*> buffers) {
    TKxFieldDesc* field = RecordSet.Field(name);
    for (void* buf : buffers) {
      if (field->IsBlob)
        RecordSet.SetNull(field, buf, false);
      else
        RecordSet.PutRecordFieldAsVariant(field, buf, value);
    }
  }
  std::string Generate(_TStatementType kind, bool modifiedOnly = false) {
    Generator.GenerateSQL(Text, Params, kind, modifiedOnly);
    return Text;
  }
  // "name:direction:old" of each marker, in order.
  TGenNames Markers() const {
    TGenNames markers;
    for (int32_t i = 0; i < Params.Count(); ++i) {
      const TWvParamInfo& p = *Params.GetItem(i);
      markers.push_back(p.ParamName + ":" + std::to_string(p.ParamType) + (p.OldValue ? ":old" : ":new"));
    }
    return markers;
  }
  // The text each marker covers in its builder.
  TGenNames MarkerTexts() const {
    TGenNames texts;
    for (int32_t i = 0; i < Params.Count(); ++i) {
      const TWvParamInfo& p = *Params.GetItem(i);
      const std::string source(p.SB->Text());
      texts.push_back(source.substr(static_cast<size_t>(p.StartPosition - 1),
                                    static_cast<size_t>(p.EndPosition - p.StartPosition)));
    }
    return texts;
  }
  void SetTemporaryLobUpdate(bool value) { RecordSet.GetCommand()->SetProp(prpTemporaryLobUpdate, TVariant(value)); }

  TGenRecordSet RecordSet;
  TCustomOraSQLGenerator Generator;
  void* OldBuf;
  void* NewBuf;
  std::string Text;
  TWvParamsInfo Params;
};

// T(K key, read-only; A VARCHAR2; B BLOB; C CLOB) with K = 1, A = 'a'.
std::unique_ptr<TGenSetup> LobTable() {
  auto s = std::make_unique<TGenSetup>(
      "T", std::vector<TGenColumn>{{"K", dtInt32, true}, {"A", dtString}, {"B", dtOraBlob}, {"C", dtOraClob}}, "K");
  s->Set("K", TVariant(int32_t{1}));
  s->Set("A", TVariant::FromUtf8("a"));
  return s;
}

// pdInput is 1: a LOB's returned marker is an input, never the 3 asked.
TEST(OraSQLGenerator, LobColumnsAreWrittenEmptyAndReturned) {
  struct Case {
    const char* Name;
    _TStatementType Kind;
    bool ModifiedOnly;
    bool TemporaryLobUpdate;
    bool BNull, CNull;
    std::set<std::string> ModifiedBlobs;
    const char* Text;
    TGenNames Markers;
  };
  const Case cases[] = {
      {"insert", stInsert, false, false, false, false, {},
       "INSERT INTO T\n  (A, B, C)\nVALUES\n  (:A, EMPTY_BLOB(), EMPTY_CLOB())\r\nRETURNING\r\n  B, C\r\nINTO\r\n  :B, :C",
       {"A:1:new", "B:1:new", "C:1:new"}},
      {"insert with temporary LOBs", stInsert, false, true, false, false, {},
       "INSERT INTO T\n  (A, B, C)\nVALUES\n  (:A, :B, :C)", {"A:1:new", "B:1:new", "C:1:new"}},
      // Modified only: a null LOB is neither written nor returned.
      {"insert modified only", stInsert, true, false, false, true, {},
       "INSERT INTO T\n  (A, B)\nVALUES\n  (:A, EMPTY_BLOB())\r\nRETURNING\r\n  B\r\nINTO\r\n  :B",
       {"A:1:new", "B:1:new"}},
      {"update", stUpdate, false, false, false, true, {},
       "UPDATE T\nSET\n  A = :A, B=EMPTY_BLOB(), C=EMPTY_CLOB()\nWHERE\n  K = :Old_K"
       "\r\nRETURNING\r\n  B, C\r\nINTO\r\n  :B, :C",
       {"A:1:new", "Old_K:1:old", "B:1:new", "C:1:new"}},
      // Modified only: a null LOB is set to NULL; unmodified fields stay out.
      {"update modified only", stUpdate, true, false, false, true, {"B", "C"},
       "UPDATE T\nSET\n  B=EMPTY_BLOB(), C=NULL\nWHERE\n  K = :Old_K\r\nRETURNING\r\n  B, C\r\nINTO\r\n  :B, :C",
       {"Old_K:1:old", "B:1:new", "C:1:new"}},
      {"update modified only, one LOB", stUpdate, true, false, false, false, {"C"},
       "UPDATE T\nSET\n  C=EMPTY_CLOB()\nWHERE\n  K = :Old_K\r\nRETURNING\r\n  C\r\nINTO\r\n  :C",
       {"Old_K:1:old", "C:1:new"}},
      {"update with temporary LOBs", stUpdate, false, true, false, false, {},
       "UPDATE T\nSET\n  A = :A, B = :B, C = :C\nWHERE\n  K = :Old_K", {"A:1:new", "B:1:new", "C:1:new", "Old_K:1:old"}},
      {"delete", stDelete, false, false, false, false, {}, "DELETE FROM T\nWHERE\n  K = :Old_K", {"Old_K:1:old"}},
      {"lock", stLock, false, false, false, false, {},
       "SELECT A AS \"_1\", B AS \"_2\", C AS \"_3\" FROM T\r\nWHERE\r\n  K = :Old_K\r\nFOR UPDATE NOWAIT",
       {"Old_K:1:old"}},
      {"refresh", stRefresh, false, false, false, false, {},
       "SELECT A AS \"_1\", B AS \"_2\", C AS \"_3\" FROM T\nWHERE\n  K = :K", {"K:1:new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto s = LobTable();
    s->SetTemporaryLobUpdate(c.TemporaryLobUpdate);
    if (!c.BNull) s->Set("B", TVariant());
    if (!c.CNull) s->Set("C", TVariant());
    s->Service().ModifiedBlobs = c.ModifiedBlobs;
    EXPECT_EQ(s->Generate(c.Kind, c.ModifiedOnly), c.Text);
    EXPECT_EQ(s->Markers(), c.Markers);
    TGenNames expectedTexts;
    for (int32_t i = 0; i < s->Params.Count(); ++i) expectedTexts.push_back(":" + s->Params.GetItem(i)->ParamName);
    EXPECT_EQ(s->MarkerTexts(), expectedTexts);
  }
}

TEST(OraSQLGenerator, InsertOfNothingSetIsBuiltWithEveryField) {
  auto s = std::make_unique<TGenSetup>("T", std::vector<TGenColumn>{{"A", dtString}, {"B", dtOraBlob}}, "A");
  EXPECT_EQ(s->Generate(stInsert, true),
            "INSERT INTO T\n  (A, B)\nVALUES\n  (:A, EMPTY_BLOB())\r\nRETURNING\r\n  B\r\nINTO\r\n  :B");
  // Without a LOB the base's empty insert stands.
  auto plain = std::make_unique<TGenSetup>("T", std::vector<TGenColumn>{{"A", dtString}}, "A");
  EXPECT_EQ(plain->Generate(stInsert, true), "INSERT INTO T\n  ()\nVALUES\n  ()");
}

TEST(OraSQLGenerator, IdentityFieldAlwaysTakesItsOldValue) {
  TGenSetup s("T", {{"ROWID", dtString}, {"A", dtString}}, "");
  s.Set("ROWID", TVariant::FromUtf8("AAAR3sAAEAAAACXAAA"));
  s.Set("A", TVariant::FromUtf8("a"));
  EXPECT_EQ(s.Generate(stRefresh), "SELECT A AS \"_1\" FROM T\nWHERE\n  ROWID = :Old_ROWID");
  EXPECT_EQ(s.Markers(), (TGenNames{"Old_ROWID:1:old"}));
  EXPECT_EQ(s.Generate(stDelete), "DELETE FROM T\nWHERE\n  ROWID = :Old_ROWID");
}

TEST(OraSQLGenerator, NamesAreQuotedAndMarkersKeepToThirtyCharacters) {
  // 30 characters is Oracle's name limit: "Old_" + 26 fits, + 27 does not.
  const std::string fits(26, 'K');
  const std::string tooLong(27, 'L');
  TGenSetup s("T", {{fits.c_str(), dtInt32, true}, {tooLong.c_str(), dtInt32, true}, {"my col", dtString}},
              (fits + ";" + tooLong).c_str());
  s.Set(fits.c_str(), TVariant(int32_t{1}));
  s.Set(tooLong.c_str(), TVariant(int32_t{2}));
  EXPECT_EQ(s.Generate(stUpdate),
            "UPDATE T\nSET\n  \"my col\" = :\"my col\"\nWHERE\n  " + fits + " = :Old_" + fits + " AND " + tooLong +
                " = :Old_2");
  EXPECT_EQ(s.Markers(), (TGenNames{"\"my col\":1:new", "Old_" + fits + ":1:old", "Old_2:1:old"}));
}

// A reserved word of the server's SQL is a column name only quoted, and a
// marker name only quoted; ROWID stays the pseudo-column.
TEST(OraSQLGenerator, ReservedWordsAreQuotedInNamesAndMarkers) {
  TGenSetup s("T", {{"K", dtInt32}, {"COMMENT", dtString}, {"LEVEL", dtInt32}}, "COMMENT;LEVEL");
  s.Set("K", TVariant(int32_t{1}));
  s.Set("COMMENT", TVariant::FromUtf8("c"));
  s.Set("LEVEL", TVariant(int32_t{2}));
  EXPECT_EQ(s.Generate(stInsert),
            "INSERT INTO T\n  (K, \"COMMENT\", \"LEVEL\")\nVALUES\n  (:K, :\"COMMENT\", :\"LEVEL\")");
  EXPECT_EQ(s.Generate(stUpdate),
            "UPDATE T\nSET\n  K = :K, \"COMMENT\" = :\"COMMENT\", \"LEVEL\" = :\"LEVEL\"\nWHERE\n  "
            "\"COMMENT\" = :\"Old_COMMENT\" AND \"LEVEL\" = :\"Old_LEVEL\"");
  EXPECT_EQ(s.Markers(), (TGenNames{"K:1:new", "\"COMMENT\":1:new", "\"LEVEL\":1:new", "\"Old_COMMENT\":1:old",
                                    "\"Old_LEVEL\":1:old"}));
  EXPECT_EQ(s.Generate(stDelete), "DELETE FROM T\nWHERE\n  \"COMMENT\" = :\"Old_COMMENT\" AND \"LEVEL\" = :\"Old_LEVEL\"");
  // The identity field is the pseudo-column: unquoted.
  TGenSetup byRowId("T", {{"ROWID", dtString}, {"LEVEL", dtInt32}}, "");
  byRowId.Set("ROWID", TVariant::FromUtf8("AAAR3sAAEAAAACXAAA"));
  EXPECT_EQ(byRowId.Generate(stDelete), "DELETE FROM T\nWHERE\n  ROWID = :Old_ROWID");
  EXPECT_EQ(byRowId.Generate(stRefresh), "SELECT \"LEVEL\" AS \"_1\" FROM T\nWHERE\n  ROWID = :Old_ROWID");
}

// "\r" is a bare carriage return: the counted query stands on its own line.
TEST(OraSQLGenerator, RowCountDropsOrderByAndForParts) {
  struct Case {
    const char* SQL;
    const char* Text;
  };
  const Case cases[] = {
      {"SELECT * FROM emp", "SELECT Count(*) FROM (\rSELECT * FROM emp\r)"},
      {"SELECT * FROM emp ORDER BY ename", "SELECT Count(*) FROM (\rSELECT * FROM emp\r)"},
      {"SELECT * FROM emp FOR UPDATE", "SELECT Count(*) FROM (\rSELECT * FROM emp\r)"},
      {"SELECT * FROM emp ORDER BY ename FOR UPDATE NOWAIT", "SELECT Count(*) FROM (\rSELECT * FROM emp\r)"},
      {"SELECT * FROM emp WHERE deptno IN (SELECT deptno FROM dept FOR UPDATE) FOR UPDATE OF sal",
       "SELECT Count(*) FROM (\rSELECT * FROM emp WHERE deptno IN (SELECT deptno FROM dept FOR UPDATE)\r)"},
      {"SELECT 'for' f /* for */ FROM emp", "SELECT Count(*) FROM (\rSELECT 'for' f /* for */ FROM emp\r)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto s = LobTable();
    s->Service().OriginalSQL = c.SQL;
    s->Service().FinalSQL = "SELECT 1 FROM dual";
    std::string text;
    s->Generator.GenerateRecCountSQL(text, true);
    EXPECT_EQ(text, c.Text);
  }
  auto s = LobTable();
  std::string text;
  s->Service().FinalSQL = "SELECT * FROM emp";
  s->Generator.GenerateRecCountSQL(text, false);
  EXPECT_EQ(text, "SELECT Count(*) FROM (\rSELECT * FROM emp\r)");
  try {
    s->Generator.GenerateRecCountSQL(text, true);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SEmptySQLStatement);
  }
}

TEST(OraSQLGenerator, TableSelectFetchesRowIdWithoutOtherKeys) {
  struct Case {
    const char* Name;
    const char* KeyFields;
    bool ReadOnly;
    const char* ServiceKeys;
    const char* Order;
    const char* Text;
    const char* KeyFieldsAfter;
  };
  const Case cases[] = {
      {"no keys anywhere", "", false, "", "", "SELECT T.RowId, T.*\r\nFROM EMP T\r\n", ""},
      {"keys from the service", "", false, "EMPNO", "", "SELECT T.*\r\nFROM EMP T\r\n", "EMPNO"},
      {"ROWID as the key", "rowid", false, "", "", "SELECT T.RowId, T.*\r\nFROM EMP T\r\n", "rowid"},
      {"other keys", "EMPNO", false, "", "", "SELECT T.*\r\nFROM EMP T\r\n", "EMPNO"},
      {"read-only", "", true, "EMPNO", "", "SELECT T.*\r\nFROM EMP T\r\n", ""},
      {"order", "", false, "", " ename;sal DESC ", "SELECT T.RowId, T.*\r\nFROM EMP T\r\nORDER BY ename,sal DESC\r\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGenSetup s("T", {{"A", dtString}}, "");
    s.RecordSet.KeyFields = c.KeyFields;
    s.RecordSet.SetProp(prpReadOnlyData, TVariant(c.ReadOnly));
    s.Service().TableKeyFields = c.ServiceKeys;
    std::string text;
    s.Generator.GenerateTableSQL(text, "emp", c.Order);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(s.RecordSet.KeyFields, c.KeyFieldsAfter);
  }
}

// Names from outside are one quoted identifier in the statement, whatever
// they hold.
TEST(OraSQLGenerator, OutsideTableNamesAreQuoted) {
  struct Case {
    const char* Name;
    const char* Quoted;
  };
  const Case cases[] = {
      {"emp", "EMP"},
      {"scott.emp", "SCOTT.EMP"},
      {"\"Mixed\"", "\"Mixed\""},
      {"emp; DROP TABLE x", "\"EMP; DROP TABLE X\""},
      {"emp where 1=1 --", "\"EMP WHERE 1=1 --\""},
      // Not one quoted name: the whole text is one identifier, its quotes
      // doubled (the server refuses such a name rather than reading SQL).
      {"\"a\" x, \"b\"", "\"\"\"A\"\" X, \"\"B\"\"\""},
      {"a\"b", "\"A\"\"B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGenSetup s("T", {{"A", dtString}}, "");
    std::string text;
    s.Generator.GenerateEmptyTableSQL(text, c.Name);
    EXPECT_EQ(text, std::string("TRUNCATE TABLE ") + c.Quoted);
    s.Generator.GenerateTableSQL(text, c.Name, "");
    EXPECT_EQ(text, std::string("SELECT T.RowId, T.*\r\nFROM ") + c.Quoted + " T\r\n");
  }
}

TEST(OraSQLGenerator, SmallStatements) {
  auto s = LobTable();
  std::string text;
  s->Generator.GenerateSelectValues(text, "1, SYSDATE");
  EXPECT_EQ(text, "SELECT 1, SYSDATE FROM SYS.Dual");
  s->Generator.GenerateSmartFetchMetaInfoSQL(text);
  EXPECT_EQ(text, "SELECT * FROM T");
  EXPECT_EQ(s->Generator.MakeIndexSuffix("7"), "\"_7\"");
  EXPECT_EQ(s->Generator.MaxParamNameLength(), 30);
  EXPECT_FALSE(s->Generator.GetUnnamedParams());
  std::unique_ptr<TSQLGenerator> clone = s->Generator.Clone();
  EXPECT_NE(dynamic_cast<TCustomOraSQLGenerator*>(clone.get()), nullptr);
}

// ---- the generated statements against the test server ----

class OraSQLGeneratorServerTest : public oraenginetest::TOraCommandServerTest {
 protected:
  // Runs the statement last generated, each marker bound to its field's
  // old or new value.
  static void RunGenerated(TOCIConnection& connection, TGenSetup& s) {
    TOCICommand command;
    command.SetConnection(&connection);
    command.SetSQL(s.Text);
    for (int32_t i = 0; i < s.Params.Count(); ++i) {
      const TWvParamInfo& marker = *s.Params.GetItem(i);
      TParamDesc* param = command.Params().FindParam(marker.ParamName);
      ASSERT_NE(param, nullptr) << marker.ParamName;
      TVariant value;
      s.RecordSet.GetRecordFieldAsVariant(marker.FieldDesc, marker.OldValue ? s.OldBuf : s.NewBuf, value);
      param->SetDataType(marker.FieldDesc->GetDataType());
      param->SetParamType(pdInput);
      param->SetValue(value);
    }
    command.Execute();
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraSQLGeneratorServerTest, ::testing::Values(THome::Direct, THome::Client19),
                         oraenginetest::HomeName);

// Columns named by reserved words, the key among them: the server refuses
// each statement unless names and markers are quoted.
TEST_P(OraSQLGeneratorServerTest, ReservedWordColumnsAreChangedThroughGeneratedStatements) {
  auto connection = Connected();
  const std::string table = Table("GEN_RESERVED");
  Run(*connection, "create table " + table + " (k number, \"COMMENT\" varchar2(20), \"LEVEL\" number)");
  const std::string rows = "select k from " + table + " where \"COMMENT\" = ";
  TGenSetup s(table, {{"K", dtInt32}, {"COMMENT", dtString}, {"LEVEL", dtInt32}}, "COMMENT;LEVEL");
  s.Set("K", TVariant(int32_t{1}));
  s.Set("COMMENT", TVariant::FromUtf8("first"));
  s.Set("LEVEL", TVariant(int32_t{1}));
  s.Generate(stInsert);
  ASSERT_NO_THROW(RunGenerated(*connection, s)) << s.Text;
  EXPECT_EQ(Integers(*connection, rows + "'first' and \"LEVEL\" = 1"), (std::vector<int32_t>{1}));

  s.Change("K", TVariant(int32_t{2}));
  s.Change("COMMENT", TVariant::FromUtf8("second"));
  s.Change("LEVEL", TVariant(int32_t{2}));
  s.Generate(stUpdate);
  ASSERT_NO_THROW(RunGenerated(*connection, s)) << s.Text;
  EXPECT_EQ(Integers(*connection, rows + "'second' and \"LEVEL\" = 2"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Integers(*connection, "select count(*) from " + table), (std::vector<int32_t>{1}));

  for (const char* name : {"K", "COMMENT", "LEVEL"}) {
    TVariant value;
    s.RecordSet.GetRecordFieldAsVariant(s.RecordSet.Field(name), s.NewBuf, value);
    s.Set(name, value);
  }
  s.Generate(stDelete);
  ASSERT_NO_THROW(RunGenerated(*connection, s)) << s.Text;
  EXPECT_EQ(Integers(*connection, "select count(*) from " + table), (std::vector<int32_t>{0}));
  Run(*connection, "drop table " + table);
}

// ---- parameter type detector ----

// Describes from a table of tables; records each describing statement.
class TTableDetector : public TOraParamDataTypeDetector {
 public:
  std::vector<std::string> Described;
  bool Fails = false;

 protected:
  bool DescribeColumns(TKxCommand&, const std::string& sql, std::vector<TOraDescribedColumn>& columns) override {
    Described.push_back(sql);
    if (Fails) return false;
    // T(A VARCHAR2, B LONG, N NUMBER, D NCLOB, W NVARCHAR2) as the record
    // set describes them.
    const std::vector<TOraDescribedColumn> t = {
        {"A", dtString, dtString},   {"B", dtMemo, dtMemo},          {"N", dtFloat, dtNumber},
        {"D", dtOraClob, dtNClob},   {"W", dtWideString, dtNWideString}, {"a b", dtString, dtString}};
    const auto byName = [&](const std::string& name) {
      for (const TOraDescribedColumn& c : t)
        if (c.Name == name) columns.push_back(c);
    };
    if (sql == "select * from \"T\"") {
      columns = t;
    } else {
      // "select "X","Y" from "T"": the quoted names between select and from.
      const size_t end = sql.find(" from ");
      std::string list = sql.substr(7, end - 7);
      for (size_t at = 0; at < list.size();) {
        const size_t close = list.find('"', at + 1);
        byName(list.substr(at + 1, close - at - 1));
        at = close + 2;
      }
    }
    return true;
  }
};

struct TDetected {
  const char* Param;
  uint16_t DataType;
  uint16_t SubDataType;
};

// Types a parameter comes out with; the cursor's own are 103/103.
TDetected Detect(TTableDetector& detector, TOCICommand& command, const char* name) {
  TParamDesc param;
  param.SetName(name);
  uint16_t dataType = dtOraBlob, subDataType = dtOraBlob;
  detector.DetectDataType(command, param, dataType, subDataType);
  return {name, dataType, subDataType};
}

TEST(OraParamDataTypeDetector, FindsTheColumnOfEachParameter) {
  struct Case {
    const char* SQL;
    const char* Describe;  // the describing statement, or "" for none
    std::vector<TDetected> Expected;
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (:x, :y)", "select \"A\",\"B\" from \"T\"",
       {{"x", dtString, dtString}, {"y", dtMemo, dtMemo}, {"z", dtOraBlob, dtOraBlob}}},
      // Without a column list every column counts, by position; the call is
      // the second value, so y inside it is not matched.
      {"INSERT INTO t VALUES (:x, f(:y), :z)", "select * from \"T\"",
       {{"x", dtString, dtString}, {"y", dtOraBlob, dtOraBlob}, {"z", dtOraBlob, dtOraBlob}}},
      {"insert into T values (:p1, :p2, 5, :p4, :p5)", "select * from \"T\"",
       {{"p1", dtString, dtString}, {"p2", dtMemo, dtMemo}, {"p4", dtOraClob, dtNClob},
        {"p5", dtWideString, dtNWideString}}},
      {"UPDATE t SET a = :p, b = 5 WHERE c = :q", "select \"A\",\"B\" from \"T\"",
       {{"p", dtString, dtString}, {"q", dtOraBlob, dtOraBlob}}},
      {"UPDATE t x SET d = :p, w = NVL(:q, 'x'), b = :r RETURNING a INTO :o", "select \"D\",\"W\",\"B\" from \"T\"",
       {{"p", dtOraClob, dtNClob}, {"q", dtOraBlob, dtOraBlob}, {"r", dtMemo, dtMemo}, {"o", dtOraBlob, dtOraBlob}}},
      // A NUMBER column is not reported.
      {"INSERT INTO t (n, a) VALUES (:n, :a)", "select \"N\",\"A\" from \"T\"",
       {{"n", dtOraBlob, dtOraBlob}, {"a", dtString, dtString}}},
      // Quoted names keep their case; the names are compared exactly.
      {"INSERT INTO \"T\" (\"a b\", A) VALUES (:x, :X)", "select \"a b\",\"A\" from \"T\"",
       {{"x", dtString, dtString}, {"X", dtString, dtString}}},
      {"INSERT INTO t (a) VALUES (:x)", "select \"A\" from \"T\"", {{"X", dtOraBlob, dtOraBlob}}},
      // Shapes that are not read: no describe, nothing matched.
      {"INSERT INTO t (a, 5) VALUES (:x, :y)", "", {{"x", dtOraBlob, dtOraBlob}}},
      {"UPDATE t a = :x", "", {{"x", dtOraBlob, dtOraBlob}}},
      {"DELETE FROM t WHERE a = :x", "", {{"x", dtOraBlob, dtOraBlob}}},
      {"SELECT a FROM t WHERE a = :x", "", {{"x", dtOraBlob, dtOraBlob}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    TOCICommand command;
    command.SetSQL(c.SQL);
    TTableDetector detector;
    for (const TDetected& e : c.Expected) {
      const TDetected got = Detect(detector, command, e.Param);
      EXPECT_EQ(got.DataType, e.DataType) << e.Param;
      EXPECT_EQ(got.SubDataType, e.SubDataType) << e.Param;
    }
    EXPECT_EQ(detector.Described, *c.Describe ? TGenNames{c.Describe} : TGenNames{});
  }
}

TEST(OraParamDataTypeDetector, DescribesOnceUntilCleared) {
  TOCICommand command;
  command.SetSQL("INSERT INTO t (a) VALUES (:x)");
  TTableDetector detector;
  detector.Fails = true;
  EXPECT_EQ(Detect(detector, command, "x").DataType, dtOraBlob);
  EXPECT_EQ(Detect(detector, command, "x").DataType, dtOraBlob);
  ASSERT_NE(detector.GetParamInfos(), nullptr);
  EXPECT_TRUE(detector.GetParamInfos()->empty());
  EXPECT_EQ(detector.Described.size(), 1u);
  detector.Fails = false;
  detector.ClearParamInfos();
  EXPECT_EQ(detector.GetParamInfos(), nullptr);
  EXPECT_EQ(Detect(detector, command, "x").DataType, dtString);
  EXPECT_EQ(detector.Described.size(), 2u);
}

// Without a record set to describe on (no connection), nothing is matched
// and nothing is raised.
TEST(OraParamDataTypeDetector, NoConnectionMatchesNothing) {
  TOCICommand command;
  command.SetSQL("INSERT INTO t (a) VALUES (:x)");
  TOraParamDataTypeDetector detector;
  TParamDesc param;
  param.SetName("x");
  uint16_t dataType = dtOraClob, subDataType = dtOraClob;
  detector.DetectDataType(command, param, dataType, subDataType);
  EXPECT_EQ(dataType, dtOraClob);
  EXPECT_EQ(subDataType, dtOraClob);
}

}  // namespace
}  // namespace kx
