// The generator's statements of smart fetch over the SQLite test dialect:
// the split of the user's statement, the meta-info, key-only and
// data-by-key statements byte for byte, run on SQLite, with every marker
// where its occurrence says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSmartFetch.h"
#include "engine/WvSQLGenerator.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

void MakeKeyTable(TGeneratorSetup& s) {
  s.Database.Exec("CREATE TABLE t(id INTEGER, v VARCHAR(10))");
  s.Database.Exec("INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')");
}

// Runs a statement with the values of the parameters of the same names in
// `values`; the rows it returns.
int32_t RunKeyQuery(TGeneratorSetup& s, const std::string& text, TParamDescs& values) {
  sqlite_test::TSQLiteCommand command;
  command.SetConnection(&s.Connection);
  command.SetSQL(text);
  for (int32_t i = 0; i < command.Params().Count(); ++i) {
    TParamDesc* param = command.Params().GetItem(i);
    TParamDesc* value = values.FindParam(param->GetName());
    if (!value) throw Exception("no value for " + param->GetName());
    param->SetValue(value->GetValue());
  }
  command.Execute();
  return static_cast<int32_t>(command.Rows().size());
}

TEST(WvSQLGeneratorSmartFetch, PrepareSplitsWhereTheConditionGoes) {
  struct Case {
    const char* Sql;
    const char* Head;
    const char* Tail;
  };
  const Case cases[] = {
      {"SELECT id, v FROM t", "SELECT id, v FROM t\nWHERE  ", ""},
      {"SELECT id, v FROM t WHERE v > 'a' ORDER BY id", "SELECT id, v FROM t WHERE (v > 'a') AND  ", " ORDER BY id"},
      {"WITH c AS (SELECT id FROM t WHERE id > 1) SELECT id FROM c",
       "WITH c AS (SELECT id FROM t WHERE id > 1) SELECT id FROM c\nWHERE  ", ""},
  };
  TGeneratorSetup s;
  MakeKeyTable(s);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  TNamedGenerator generator;
  generator.SetRecordSet(rs.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TSmartFetchInfo info(generator);
    generator.PrepareSmartFetchSQL(c.Sql, info);
    EXPECT_EQ(info.HeadSQL, c.Head);
    EXPECT_EQ(info.TailSQL, c.Tail);
  }
  TSmartFetchInfo info(generator);
  EXPECT_EQ(rs_test::ErrorText([&] { generator.PrepareSmartFetchSQL("UPDATE t SET v = 'x'", info); }),
            "Only SELECT statement is allowed");
}

TEST(WvSQLGeneratorSmartFetch, MetaInfoStatementKeepsTheConditionAndReturnsNoRows) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT id, v FROM t", "SELECT id, v FROM t\nWHERE 1=0 "},
      {"SELECT id, v FROM t WHERE v > 'a'", "SELECT id, v FROM t WHERE (v > 'a') AND 1=0 "},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    TGeneratorSetup s(sql);
    MakeKeyTable(s);
    auto rs = s.NewRecordSet(sql);
    TNamedGenerator generator;
    generator.SetRecordSet(rs.get());
    std::string text;
    generator.GenerateSmartFetchMetaInfoSQL(text);
    EXPECT_EQ(text, expected);
    TParamDescs none;
    EXPECT_EQ(RunKeyQuery(s, text, none), 0);
  }
}

TEST(WvSQLGeneratorSmartFetch, KeyOnlyStatementSelectsTheKeys) {
  struct Case {
    const char* Sql;
    const char* KeyFields;
    const char* DataFields;
    const char* Text;  // null: the error below
  };
  const Case cases[] = {
      {"SELECT id, v FROM t WHERE id > 0", "id", "", "SELECT id FROM t WHERE id > 0"},
      {"SELECT id, v FROM t WHERE id > 0", "id", "v;id", "SELECT id, v FROM t WHERE id > 0"},
      {"SELECT id AS k, v FROM t", "k", "", "SELECT id AS k FROM t"},
      {"SELECT DISTINCT id, (SELECT 1 FROM t x WHERE x.id = t.id) AS one FROM t", "id", "",
       "SELECT id FROM t"},
      {"WITH c AS (SELECT id, v FROM t) SELECT id, v FROM c", "id", "", "WITH c AS (SELECT id, v FROM t) SELECT id FROM c"},
      {"SELECT a.id, b.v FROM t a, t b WHERE a.id = b.id", "id", "", "SELECT a.id FROM t a, t b WHERE a.id = b.id"},
      {"SELECT id, v FROM t", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TGeneratorSetup s(std::string(c.Sql) + c.DataFields);
    MakeKeyTable(s);
    auto rs = s.NewRecordSet(c.Sql);
    rs->SetProp(prpKeyFields, TVariant::FromUtf8(c.KeyFields));
    rs->Open();
    TNamedGenerator generator;
    generator.SetRecordSet(rs.get());
    std::vector<TKxFieldDesc*> dataFields;
    rs->ParseFieldNames(c.DataFields, dataFields, true);
    std::string text;
    if (!c.Text) {
      EXPECT_EQ(rs_test::ErrorText([&] { generator.GenerateSmartFetchKeyOnlySQL(text, dataFields); }), "Key fields not found");
      continue;
    }
    generator.GenerateSmartFetchKeyOnlySQL(text, dataFields);
    EXPECT_EQ(text, c.Text);
    TParamDescs none;
    EXPECT_EQ(RunKeyQuery(s, text, none), 3);
  }
}

// A record set on `sql`, opened, and the generator's info prepared on it
// as smart fetch prepares it.
struct TDataByKey {
  TDataByKey(TGeneratorSetup& s, const std::string& sql, const std::string& keyFields) {
    rs = s.NewRecordSet(sql);
    rs->SetProp(prpKeyFields, TVariant::FromUtf8(keyFields));
    for (int32_t i = 0; i < rs->GetCommand()->Params().Count(); ++i) {
      TParamDesc* param = rs->GetCommand()->Params().GetItem(i);
      param->SetValue(TVariant(int32_t{param->GetName() == "lo" ? 0 : 1}));
    }
    rs->Open();
    generator.SetRecordSet(rs.get());
    info = std::make_unique<TSmartFetchInfo>(generator);
    rs->GetKeyFields(info->KeyFieldList, false);
    TWvParamsInfo& occurrences = rs->GetCommand()->ParamsInfo();
    for (int32_t i = 0; i < occurrences.Count(); ++i) info->ParamsInfo.Add()->Assign(*occurrences.GetItem(i));
    info->Generator->PrepareSmartFetchSQL(rs->GetCommand()->GetSQL(), *info);
  }
  std::string Generate(int32_t count) {
    std::string text;
    info->Generator->GenerateSmartFetchDataByKeySQL(text, *info, rs->GetCommand()->ParamsInfo(), rs->GetFirstItem(),
                                                    count);
    return text;
  }

  std::unique_ptr<TGeneratorRecordSet> rs;
  TNamedGenerator generator;
  std::unique_ptr<TSmartFetchInfo> info;
};

TEST(WvSQLGeneratorSmartFetch, DataByKeyStatementAsksForTheRowsOfItsRecords) {
  struct Case {
    const char* Sql;
    const char* KeyFields;
    int32_t Count;
    const char* Text;
    TNames Names;
    int32_t Rows;
  };
  const Case cases[] = {
      {"SELECT id, v FROM t", "id", 2, "SELECT id, v FROM t\nWHERE  ((id=:P_0_id) OR (id=:P_1_id)) ",
       {"P_0_id", "P_1_id"}, 2},
      // A null key value is no parameter.
      {"SELECT id, v FROM t ORDER BY id", "id;v", 2,
       "SELECT id, v FROM t\nWHERE  (((id=:P_0_id) AND (v=:P_0_v)) OR ((id=:P_1_id) AND (v IS NULL)))  ORDER BY id",
       {"P_0_id", "P_0_v", "P_1_id"}, 2},
      // More records asked for than the chain has.
      {"SELECT id, v FROM t", "id", 9,
       "SELECT id, v FROM t\nWHERE  ((id=:P_0_id) OR (id=:P_1_id) OR (id=:P_2_id)) ", {"P_0_id", "P_1_id", "P_2_id"}, 3},
      // The user's markers keep their places: those of the tail follow the
      // key conditions in the occurrences and in the command's parameters.
      {"SELECT id, v FROM t WHERE id > :lo ORDER BY id + :shift", "id", 2,
       "SELECT id, v FROM t WHERE (id > :lo) AND  ((id=:P_0_id) OR (id=:P_1_id))  ORDER BY id + :shift",
       {"lo", "P_0_id", "P_1_id", "shift"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TGeneratorSetup s(c.KeyFields + std::to_string(c.Count));
    MakeKeyTable(s);
    TDataByKey d(s, c.Sql, c.KeyFields);
    const std::string text = d.Generate(c.Count);
    EXPECT_EQ(text, c.Text);
    TWvParamsInfo& occurrences = d.rs->GetCommand()->ParamsInfo();
    EXPECT_EQ(ParamNames(occurrences), c.Names);
    TNames markers;
    for (const std::string& name : c.Names) markers.push_back(":" + name);
    EXPECT_EQ(MarkerTexts(text, occurrences), markers);
    TParamDescs& params = d.rs->GetCommand()->Params();
    TNames paramNames;
    for (int32_t i = 0; i < params.Count(); ++i) paramNames.push_back(params.GetItem(i)->GetName());
    EXPECT_EQ(paramNames, c.Names);
    EXPECT_EQ(RunKeyQuery(s, text, params), c.Rows);
  }
}

TEST(WvSQLGeneratorSmartFetch, KeyParametersTakeTheFieldsTypesAndValues) {
  TGeneratorSetup s;
  MakeKeyTable(s);
  s.Connection.ConvertEOL = true;
  TDataByKey d(s, "SELECT id, v FROM t ORDER BY id", "v");
  d.Generate(1);
  TParamDesc* param = d.rs->GetCommand()->Params().FindParam("P_0_v");
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->GetDataType(), dtString);
  EXPECT_EQ(param->GetSize(), 10);
  EXPECT_EQ(param->GetParamType(), pdInput);
  EXPECT_TRUE(param->ConvertEOL);
  EXPECT_EQ(param->GetValue().AsString(), "a");
  EXPECT_EQ(d.rs->GetCommand()->ParamsInfo().GetItem(0)->ParamRef, param);
}

TEST(WvSQLGeneratorSmartFetch, UnnamedMarkersInTheBaseGenerator) {
  TGeneratorSetup s;
  MakeKeyTable(s);
  auto rs = s.NewRecordSet("SELECT id, v FROM t");
  rs->SetProp(prpKeyFields, TVariant::FromUtf8("id"));
  rs->Open();
  TWvSQLGenerator generator(BufferServiceClass());
  generator.SetRecordSet(rs.get());
  generator.UnnamedParams = false;
  TSmartFetchInfo info(generator);
  rs->GetKeyFields(info.KeyFieldList, false);
  info.Generator->PrepareSmartFetchSQL(rs->GetCommand()->GetSQL(), info);
  std::string text;
  TWvParamsInfo params;
  info.Generator->GenerateSmartFetchDataByKeySQL(text, info, params, rs->GetFirstItem(), 2);
  EXPECT_EQ(text, "SELECT id, v FROM t\nWHERE  ((id=?) OR (id=?)) ");
  EXPECT_EQ(MarkerTexts(text, params), (TNames{"?", "?"}));
}

}  // namespace
}  // namespace kx
