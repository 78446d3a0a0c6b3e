// The record set's updating table, field origins and key fields over the
// SQLite dialect (whose data-dictionary lookup settles unqualified columns).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordSetTestUtil.h"
#include "SQLiteRecordSet.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxRecordSet.h"

namespace kx {
namespace {

using namespace rs_test;

// a(id, v, x) and b(id, w, y), one row each.
void MakeTables(TRecordSetSetup& s) {
  s.Database.Exec("CREATE TABLE a(id INTEGER, v VARCHAR(10), x INTEGER)");
  s.Database.Exec("CREATE TABLE b(id INTEGER, w VARCHAR(10), y INTEGER)");
  s.Database.Exec("INSERT INTO a VALUES (1, 'va', 10)");
  s.Database.Exec("INSERT INTO b VALUES (2, 'wb', 20)");
}

// "name=actual@table index" per field, "-" for no table.
std::string Origins(TKxRecordSet& rs) {
  std::string text;
  for (int32_t i = 0; i < rs.Fields->Count(); ++i) {
    auto* f = static_cast<TKxFieldDesc*>(rs.Fields->Items(i));
    if (!text.empty()) text += ' ';
    text += f->Name + "=" + f->ActualName + "@" + (f->TableInfo ? IntToStr(f->TableInfo->Index) : "-");
  }
  return text;
}

std::string Names(const std::vector<TKxFieldDesc*>& fields) {
  std::string text;
  for (const TKxFieldDesc* f : fields) text += (text.empty() ? "" : ",") + f->Name;
  return text;
}

TEST(KxRecordSetKeys, UpdatingTableIsFoundByNameOrAlias) {
  struct Case {
    const char* Sql;
    const char* UpdatingTable;
    int32_t Index;
    bool Added;
    const char* Error;
  };
  const Case cases[] = {
      {"SELECT a.id FROM a, b", "", 0, false, nullptr},
      {"SELECT p.id FROM a p, b q", "q", 1, false, nullptr},
      {"SELECT p.id FROM a p, b q", "b", 1, false, nullptr},
      {"SELECT p.id FROM a p, b q", "zz", 0, false, "Wrong UpdatingTable value - table zz is unknown"},
      {"SELECT 1 AS one", "", -1, false, nullptr},
      {"SELECT 1 AS one", "a", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " / " + c.UpdatingTable);
    TRecordSetSetup s;
    MakeTables(s);
    auto rs = s.NewRecordSet(c.Sql);
    rs->SetProp(prpUpdatingTable, TVariant::FromUtf8(c.UpdatingTable));
    if (c.Error) {
      EXPECT_EQ(ErrorText([&] { rs->Open(); }), c.Error);
      EXPECT_FALSE(rs->Active);
      continue;
    }
    rs->Open();
    EXPECT_EQ(rs->UpdatingTableIndex, c.Index);
    EXPECT_EQ(rs->UpdatingTableAdded, c.Added);
    TKxTableInfo* table = rs->GetUpdatingTableInfo();
    EXPECT_EQ(table != nullptr, c.Index >= 0);
    if (c.Added) {
      EXPECT_EQ(table->TableName, c.UpdatingTable);
    }
  }
}

TEST(KxRecordSetKeys, FieldOriginsFromTheSelectList) {
  struct Case {
    const char* Sql;
    bool FieldOrigins;
    const char* Origins;
    int32_t FillCalls;
  };
  const Case cases[] = {
      // A star without a qualifier: ambiguous once origins are asked for.
      {"SELECT * FROM a, b", true, "id=id@- v=v@- x=x@- id_1=id@- w=w@- y=y@-", 1},
      {"SELECT * FROM a, b", false, "id=id@0 v=v@0 x=x@0 id_1=id@0 w=w@0 y=y@0", 0},
      // Two stars over two tables: ambiguous; one: the rest is that table's.
      {"SELECT a.*, b.* FROM a, b", true, "id=id@- v=v@- x=x@- id_1=id@- w=w@- y=y@-", 1},
      {"SELECT b.* FROM a, b", true, "id=id@1 w=w@1 y=y@1", 0},
      // An alias: the field's actual name becomes the column's.
      {"SELECT q.id AS k, w FROM a q, b", true, "k=id@0 w=w@1", 1},
      {"SELECT q.id AS k, w FROM a q, b", false, "k=id@0 w=w@0", 0},
      // An expression changes nothing on its field.
      {"SELECT id + 1 AS e, x FROM a", false, "e=e@- x=x@0", 0},
      {"SELECT id + 1 AS e, x FROM a", true, "e=e@- x=x@0", 1},
      // Names match without regard to case, qualifiers exactly.
      {"SELECT A.V FROM a", false, "v=V@-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + (c.FieldOrigins ? " / origins" : ""));
    TRecordSetSetup s;
    MakeTables(s);
    auto rs = s.NewRecordSet(c.Sql);
    rs->SetProp(prpFieldOrigins, TVariant(c.FieldOrigins));
    rs->Open();
    EXPECT_EQ(Origins(*rs), c.Origins);
    EXPECT_EQ(rs->FillCalls, c.FillCalls);
  }
}

TEST(KxRecordSetKeys, OriginsFollowEachStatementOfOneRecordSet) {
  // One record set runs the statements in turn, each opened twice: every
  // open gives the origins a fresh record set gives that statement.
  struct Case {
    const char* Sql;
    const char* Origins;
  };
  const Case cases[] = {
      {"SELECT q.id AS k, w FROM a q, b", "k=id@0 w=w@1"},
      {"SELECT b.* FROM a, b", "id=id@1 w=w@1 y=y@1"},
      {"SELECT id + 1 AS e, x FROM a", "e=e@- x=x@0"},
      {"SELECT q.id AS k, w FROM a q, b", "k=id@0 w=w@1"},
  };
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet(cases[0].Sql);
  rs->SetProp(prpFieldOrigins, TVariant(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    rs->Close();
    rs->SetSQL(c.Sql);
    for (int run = 0; run < 2; ++run) {
      rs->Close();
      rs->Open();
      EXPECT_EQ(Origins(*rs), c.Origins);
    }
  }
}

TEST(KxRecordSetKeys, ExtendedInfoAsksTheDictionaryOncePerOpen) {
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet("SELECT id * 2 AS twice, v FROM a");
  rs->SetProp(prpExtendedFieldsInfo, TVariant(true));
  rs->Open();
  EXPECT_EQ(Origins(*rs), "twice=twice@- v=v@0");
  EXPECT_EQ(rs->FillCalls, 1);
  rs->InitExtFieldsInfo();
  EXPECT_EQ(rs->FillCalls, 1);
  rs->Close();
  rs->Open();
  EXPECT_EQ(rs->FillCalls, 2);

  // A table added as the updating table: origins start out ambiguous.
  auto added = s.NewRecordSet("SELECT 1 AS one");
  added->SetProp(prpUpdatingTable, TVariant("a"));
  added->SetProp(prpFieldOrigins, TVariant(true));
  added->Open();
  EXPECT_EQ(added->FillCalls, 1);
  EXPECT_EQ(Origins(*added), "one=one@-");
}

TEST(KxRecordSetKeys, KeyFieldsAreParsedAndCached) {
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet("SELECT id, v, x FROM a");
  rs->SetProp(prpKeyFields, TVariant(" id ;; x "));
  rs->Open();
  std::vector<TKxFieldDesc*> keys;
  rs->GetKeyFields(keys, false);
  EXPECT_EQ(Names(keys), "id,x");
  rs->SetProp(prpKeyFields, TVariant("v"));
  rs->GetKeyFields(keys, true);
  EXPECT_EQ(Names(keys), "v");
  rs->SetProp(prpKeyFields, TVariant("id;nope"));
  EXPECT_EQ(ErrorText([&] { rs->GetKeyFields(keys, false); }), "Field nope not found");
  rs->ParseFieldNames("nope;X", keys, false);
  EXPECT_EQ(Names(keys), "x");
}

// Fields described again are new objects: the lists follow them.
TEST(KxRecordSetKeys, CachedListsFollowANewDescribe) {
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet("SELECT rowid, id, v FROM a");
  rs->Open();
  std::vector<TKxFieldDesc*> keys, data;
  rs->GetKeyAndDataFields(keys, data, false);
  EXPECT_EQ(Names(keys), "rowid");
  rs->Close();
  rs->SetSQL("SELECT rowid, v, x FROM a");
  rs->Open();
  rs->GetKeyAndDataFields(keys, data, false);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], rs->FieldByName("rowid"));
  EXPECT_EQ(Names(data), "v,x");
}

TEST(KxRecordSetKeys, IdentityFieldKeysTheUpdatingTable) {
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet("SELECT rowid, id, v, x FROM a");
  rs->Open();
  ASSERT_NE(rs->IdentityField, nullptr);
  EXPECT_EQ(rs->IdentityField->Name, "rowid");
  std::vector<TKxFieldDesc*> keys, data;
  rs->GetKeyAndDataFields(keys, data, false);
  EXPECT_EQ(Names(keys), "rowid");
  EXPECT_EQ(Names(data), "id,v,x");

  // Without key fields or an identity the base knows no key of the table.
  auto plain = s.NewRecordSet("SELECT id, v FROM a");
  plain->Open();
  EXPECT_EQ(ErrorText([&] { plain->GetKeyFields(keys, false); }), "Assertion failure (KxAccess)");
  auto none = s.NewRecordSet("SELECT 1 AS one");
  none->Open();
  none->GetKeyFields(keys, false);
  EXPECT_TRUE(keys.empty());
}

TEST(KxRecordSetKeys, DataFieldsBelongToTheUpdatingTable) {
  TRecordSetSetup s;
  MakeTables(s);
  auto rs = s.NewRecordSet("SELECT a.id, a.v, b.w, b.y FROM a, b");
  rs->SetProp(prpUpdatingTable, TVariant("b"));
  rs->Open();
  rs->FieldByName("y")->ReadOnly = true;
  std::vector<TKxFieldDesc*> data;
  rs->GetDataFields(data, false);
  EXPECT_EQ(Names(data), "w");
  rs->GetDataFields(data, true);
  EXPECT_EQ(Names(data), "id,v,w");

  // Changed on the open record set: detected again at once.
  rs->SetProp(prpUpdatingTable, TVariant("a"));
  EXPECT_EQ(rs->UpdatingTableIndex, 0);
  rs->GetDataFields(data, false);
  EXPECT_EQ(Names(data), "id,v");
  EXPECT_EQ(ErrorText([&] { rs->SetProp(prpUpdatingTable, TVariant("zz")); }),
            "Wrong UpdatingTable value - table zz is unknown");
}

}  // namespace
}  // namespace kx
