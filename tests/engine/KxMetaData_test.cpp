// The metadata base driven by a derivation over the SQLite test dialect:
// the kinds and restrictions it answers itself, the row shapes of every
// kind, the tools a dialect builds its answers with, and server kinds
// answered by catalogue queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "UpperSQLInfo.h"
#include "core/KxFormat.h"
#include "engine/KxMetaData.h"
#include "engine/KxRecordSet.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

class TUpperCaseCommand : public TSmartFetchCommand {
 public:
  static const TKxCommandClass& Class() {
    static const TKxCommandClass cls = [] {
      TKxCommandClass c = TSmartFetchCommand::Class();
      c.Create = [] { return std::unique_ptr<TKxCommand>(new TUpperCaseCommand); };
      c.SQLInfoClass = [](const TSQLParserClass* parser) { return std::make_unique<TUpperSQLInfo>(parser); };
      return c;
    }();
    return cls;
  }
  const TKxCommandClass& GetClass() const override { return Class(); }
};

// Tables from sqlite_master, columns copied into the standard layout; the
// other server kinds are not answered.
class TSQLiteMetaData : public TKxMetaData {
 public:
  using TKxMetaData::AddRestrictionCondition;
  using TKxMetaData::ParseRestrictions;
  using TKxMetaData::SplitCommaList;

  // The layout of a kind in ResultData.
  void Layout(const std::string& kind) {
    const std::pair<const char*, void (TKxMetaData::*)()> layouts[] = {
        {"metadatakinds", &TSQLiteMetaData::CreateMetaDataKindsFields},
        {"restrictions", &TSQLiteMetaData::CreateRestrictionsFields},
        {"tables", &TSQLiteMetaData::CreateTablesFields},
        {"columns", &TSQLiteMetaData::CreateColumnsFields},
        {"procedures", &TSQLiteMetaData::CreateProceduresFields},
        {"procedureparameters", &TSQLiteMetaData::CreateProcedureParametersFields},
        {"indexes", &TSQLiteMetaData::CreateIndexesFields},
        {"indexcolumns", &TSQLiteMetaData::CreateIndexColumnsFields},
        {"constraints", &TSQLiteMetaData::CreateConstraintsFields},
        {"constraintcolumns", &TSQLiteMetaData::CreateConstraintColumnsFields},
        {"databases", &TSQLiteMetaData::CreateDatabasesFields},
    };
    for (const auto& [name, layout] : layouts)
      if (kind == name) (this->*layout)();
  }
  TDataHelper& Helper() { return *ResultHelper; }

 protected:
  std::unique_ptr<TKxRecordSet> CreateRecordSet() override {
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetCommand(TUpperCaseCommand::Class().Create());
    return rs;
  }

  TData* GetTables(const TStrValueStringList& restrictions) override {
    std::vector<bool> types;
    ParseRestrictions({"TABLE", "VIEW"}, types, restrictions.GetValueOf("TABLE_TYPE"));
    std::string where;
    AddRestrictionCondition(where, "name", restrictions.GetValueOf("TABLE_NAME"), false);
    std::string typeList = types[0] ? "'table'" : "''";
    if (types[1]) typeList += ", 'view'";
    RecordSet->SetSQL(
        "SELECT '' AS TABLE_CATALOG, '' AS TABLE_SCHEMA, name AS TABLE_NAME, UPPER(type) AS TABLE_TYPE "
        "FROM sqlite_master WHERE type IN (" +
        typeList + ")" + (where.empty() ? "" : " AND " + where) + " ORDER BY name");
    RecordSet->Open();
    return RecordSet.get();
  }

  TData* GetColumns(const TStrValueStringList& restrictions) override {
    const std::string table = restrictions.GetValueOf("TABLE_NAME");
    RecordSet->SetSQL("SELECT name, cid + 1 AS pos, type, dflt_value FROM pragma_table_info('" + table +
                      "') ORDER BY cid");
    RecordSet->Open();
    RecordSetHelper->AllocRecordBuffer();
    BeginResult(&TSQLiteMetaData::CreateColumnsFields);
    while (RecordSetHelper->NextRecord()) {
      ResultHelper->InitRecord();
      CopyRecord({1, 2, 3, 4}, {4, 5, 6, 11});
      ResultHelper->SetFieldValue(3, TVariant::FromUtf8(table));
      ResultHelper->AppendRecord();
    }
    return EndResult();
  }
};

struct TMetaSetup {
  TMetaSetup() : metaData(TKxMetaData::Create<TSQLiteMetaData>()) {
    s.Database.Exec("CREATE TABLE emp(id INTEGER, name VARCHAR(20) DEFAULT 'none', note TEXT)");
    s.Database.Exec("CREATE TABLE dept(id INTEGER)");
    s.Database.Exec("CREATE VIEW emp_names AS SELECT name FROM emp");
  }
  // Every row of the answer, its fields joined by "|".
  TNames Rows(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& restrictions = {}) {
    TStrValueStringList list;
    for (const auto& [name, value] : restrictions) list.Add(name, value);
    TData* data = metaData->GetMetaData(&s.Connection, nullptr, kind, list);
    TDataHelper helper(data);
    helper.AllocRecordBuffer();
    TNames rows;
    while (helper.NextRecord()) {
      std::string row;
      for (int32_t i = 1; i <= data->Fields->Count(); ++i) {
        TVariant value;
        helper.GetFieldValue(i, value);
        row += (i > 1 ? "|" : "") + (value.IsNull() ? std::string("NULL") : value.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  TGeneratorSetup s;
  std::unique_ptr<TSQLiteMetaData> metaData;
};

const TNames kKinds = {"Columns",       "ConstraintColumns",   "Constraints", "IndexColumns", "Indexes",
                       "MetaDataKinds", "ProcedureParameters", "Procedures",  "Restrictions", "Tables"};

TEST(KxMetaData, KindsAndTheirRestrictions) {
  TMetaSetup m;
  EXPECT_EQ(m.Rows(""), kKinds);
  EXPECT_EQ(m.Rows(" \t MetaDataKinds\n"), kKinds);
  EXPECT_EQ(m.Rows("   "), kKinds);
  TNames listed;
  m.metaData->ListMetaDataKinds(listed);
  EXPECT_EQ(listed, kKinds);

  EXPECT_EQ(m.Rows("restrictions", {{"METAINFO_NAME", "  Tables "}}),
            (TNames{"tables|TABLE_CATALOG", "tables|TABLE_SCHEMA", "tables|TABLE_NAME", "tables|TABLE_TYPE"}));
  const TNames all = m.Rows("restrictions");
  ASSERT_EQ(all.size(), 35u);
  EXPECT_EQ(all.front(), "Columns|TABLE_CATALOG");
  EXPECT_EQ(all.back(), "Tables|TABLE_TYPE");
  // The kind is named by METAINFO_NAME, not by the METADATA_NAME it lists.
  EXPECT_EQ(m.Rows("Restrictions", {{"METADATA_NAME", "tables"}}), all);
  for (const char* kind : {"databases", "metadatakinds", "nothing"})
    EXPECT_EQ(m.Rows("restrictions", {{"METAINFO_NAME", kind}}), TNames{}) << kind;

  TNames restrictions;
  m.metaData->ListRestrictions(restrictions, " ConstraintColumns ");
  EXPECT_EQ(restrictions, (TNames{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}));
  m.metaData->ListRestrictions(restrictions, "metadatakinds");
  EXPECT_EQ(restrictions, TNames{});
}

TEST(KxMetaData, KindsNoClassAnswers) {
  TMetaSetup m;
  for (const char* kind : {"databases", "datatypes", "users", "roles", "userdefinedtypes", "packages",
                           "constraintcolumns", "table", "sequences"})
    EXPECT_EQ(rs_test::ErrorText([&] { m.Rows(kind); }), "Unsupported metadata kind") << kind;
  for (const char* kind : {"procedures", "procedureparameters", "indexes", "indexcolumns", "constraints"}) {
    TStrValueStringList none;
    EXPECT_THROW(m.metaData->GetMetaData(&m.s.Connection, nullptr, kind, none), EAbstractError) << kind;
  }
}

TEST(KxMetaData, ServerKindsThroughTheDerivation) {
  TMetaSetup m;
  const TNames all = {"||dept|TABLE", "||emp|TABLE", "||emp_names|VIEW"};
  EXPECT_EQ(m.Rows("TABLES"), all);
  EXPECT_EQ(m.Rows("tables", {{"TABLE_TYPE", " view, Table "}}), all);
  EXPECT_EQ(m.Rows("tables", {{"TABLE_TYPE", "table"}}), (TNames{"||dept|TABLE", "||emp|TABLE"}));
  EXPECT_EQ(m.Rows("tables", {{"TABLE_TYPE", "view"}, {"TABLE_NAME", "\"emp_names\""}}), TNames{"||emp_names|VIEW"});
  EXPECT_EQ(m.Rows("columns", {{"TABLE_NAME", "emp"}}),
            (TNames{"NULL|NULL|emp|id|1|INTEGER|NULL|NULL|NULL|NULL|NULL",
                    "NULL|NULL|emp|name|2|VARCHAR(20)|NULL|NULL|NULL|NULL|'none'",
                    "NULL|NULL|emp|note|3|TEXT|NULL|NULL|NULL|NULL|NULL"}));
  // The next question closes the answer of the last.
  TKxRecordSet* rs = m.metaData->GetRecordSet();
  m.Rows("tables");
  EXPECT_TRUE(rs->Active);
  m.Rows("");
  EXPECT_FALSE(rs->Active);
  EXPECT_TRUE(m.metaData->GetResultData()->Active);
}

TEST(KxMetaData, RowShapesOfEveryKind) {
  // "NAME:type:length" per column; the string columns take length + 3
  // bytes of a record, integers 4, memos 8.
  const std::pair<const char*, const char*> layouts[] = {
      {"metadatakinds", "METADATA_NAME:1:50"},
      {"restrictions", "METADATA_NAME:1:50 RESTRICTION_NAME:1:50"},
      {"tables", "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 TABLE_TYPE:1:50"},
      {"columns",
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 COLUMN_NAME:1:100 POSITION:9:0 DATA_TYPE:1:50 "
       "DATA_LENGTH:9:0 DATA_PRECISION:9:0 DATA_SCALE:9:0 NULLABLE:9:0 DEFAULT_VALUE:32:0"},
      {"procedures", "PROCEDURE_CATALOG:1:100 PROCEDURE_SCHEMA:1:100 PROCEDURE_NAME:1:100 PROCEDURE_TYPE:1:50"},
      {"procedureparameters",
       "PROCEDURE_CATALOG:1:100 PROCEDURE_SCHEMA:1:100 PROCEDURE_NAME:1:100 PARAMETER_NAME:1:100 POSITION:9:0 "
       "DIRECTION:1:10 DATA_TYPE:1:50 DATA_LENGTH:9:0 DATA_PRECISION:9:0 DATA_SCALE:9:0"},
      {"indexes",
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 INDEX_CATALOG:1:100 INDEX_SCHEMA:1:100 "
       "INDEX_NAME:1:100 UNIQUE:9:0"},
      {"indexcolumns",
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 INDEX_CATALOG:1:100 INDEX_SCHEMA:1:100 "
       "INDEX_NAME:1:100 COLUMN_NAME:1:100 COLUMN_POSITION:9:0 SORT_ORDER:1:4"},
      {"constraints",
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 CONSTRAINT_NAME:1:100 CONSTRAINT_TYPE:1:100 "
       "INDEX_CATALOG:1:100 INDEX_SCHEMA:1:100 INDEX_NAME:1:100"},
      {"constraintcolumns",
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 CONSTRAINT_NAME:1:100 COLUMN_NAME:1:100 "
       "COLUMN_POSITION:9:0"},
      {"databases", "DATABASE_NAME:1:100"},
  };
  TMetaSetup m;
  for (const auto& [kind, expected] : layouts) {
    SCOPED_TRACE(kind);
    m.metaData->Layout(kind);
    TFieldDescs& fields = *m.metaData->GetResultData()->Fields;
    std::string shape;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      TFieldDesc* f = fields.Items(i);
      shape += (i > 0 ? " " : "") + f->Name + ":" + IntToStr(f->DataType) + ":" + IntToStr(f->Length);
      EXPECT_EQ(f->FieldNo, i + 1);
      EXPECT_EQ(f->ActualName, f->Name);
      const int32_t size = f->DataType == dtString ? f->Length + 3 : f->DataType == dtInt32 ? 4 : 8;
      EXPECT_EQ(f->Size, size) << f->Name;
    }
    EXPECT_EQ(shape, expected);
  }
}

TEST(KxMetaData, ParseRestrictions) {
  struct Case {
    const char* Text;
    std::vector<bool> Flags;
  };
  const Case cases[] = {
      {" view,Table ", {true, true, false}},
      {"", {true, true, true}},
      {"x,,view", {false, true, false}},
      {"VIEW, VIEW", {false, true, false}},
      {"synonym", {false, false, true}},
  };
  TMetaSetup m;
  for (const Case& c : cases) {
    std::vector<bool> flags;
    m.metaData->ParseRestrictions({"TABLE", "VIEW", "SYNONYM"}, flags, c.Text);
    EXPECT_EQ(flags, c.Flags) << c.Text;
  }
}

TEST(KxMetaData, SplitCommaList) {
  const std::pair<const char*, TNames> cases[] = {
      {"b, a,,B", {"A", "B"}}, {" ,  ", {""}}, {"", {""}}, {"one", {"ONE"}}, {"c,b,a,b", {"A", "B", "C"}},
  };
  TMetaSetup m;
  for (const auto& [text, expected] : cases) {
    TNames list;
    m.metaData->SplitCommaList(text, list);
    EXPECT_EQ(list, expected) << text;
  }
}

TEST(KxMetaData, RestrictionConditionsQuoteTheirValues) {
  struct Case {
    const char* Column;
    const char* Value;
    bool Force;
    const char* Where;  // after this step
  };
  // One WHERE text built up step by step, with upper-case unquoted names.
  const Case cases[] = {
      {"OWNER", "scott", false, "OWNER = 'SCOTT'"},
      {"OBJECT_NAME", "O'Brien", false, "OWNER = 'SCOTT' AND OBJECT_NAME = 'O''BRIEN'"},
      {"X", "", false, "OWNER = 'SCOTT' AND OBJECT_NAME = 'O''BRIEN'"},
      {"Y", "\"Mixed\"", false, "OWNER = 'SCOTT' AND OBJECT_NAME = 'O''BRIEN' AND Y = 'Mixed'"},
      {"Z", "", true, "OWNER = 'SCOTT' AND OBJECT_NAME = 'O''BRIEN' AND Y = 'Mixed' AND Z IS NULL"},
  };
  TMetaSetup m;
  std::string where;
  for (const Case& c : cases) {
    m.metaData->AddRestrictionCondition(where, c.Column, c.Value, c.Force);
    EXPECT_EQ(where, c.Where) << c.Column;
  }
  where.clear();
  m.metaData->AddRestrictionCondition(where, "Z", "", true);
  EXPECT_EQ(where, "Z IS NULL");
  m.metaData->ConditionOperator = "LIKE";
  where.clear();
  m.metaData->AddRestrictionCondition(where, "N", "a%", false);
  EXPECT_EQ(where, "N LIKE 'A%'");
}

TEST(KxMetaData, DataHelper) {
  TMetaSetup m;
  m.metaData->Layout("restrictions");
  TMemData& data = *m.metaData->GetResultData();
  data.Open();
  TDataHelper& helper = m.metaData->Helper();
  helper.AllocRecordBuffer();
  helper.AllocRecordBuffer();
  helper.InitRecord();
  helper.SetFieldValue(1, TVariant::FromUtf8("kind"));
  helper.AppendRecord();
  helper.InitRecord();
  helper.SetFieldValue(2, TVariant::FromUtf8("name"));
  helper.AppendRecord();
  data.SetToBegin();
  TVariant value;
  ASSERT_TRUE(helper.NextRecord());
  helper.GetFieldValue(1, value);
  EXPECT_EQ(value.AsString(), "kind");
  helper.GetFieldValue(2, value);
  EXPECT_TRUE(value.IsNull());
  ASSERT_TRUE(helper.NextRecord());
  helper.GetFieldValue(1, value);
  EXPECT_TRUE(value.IsNull());
  EXPECT_FALSE(helper.NextRecord());
  helper.FreeRecordBuffer();
  EXPECT_EQ(helper.RecordBuffer, nullptr);
}

}  // namespace
}  // namespace kx
