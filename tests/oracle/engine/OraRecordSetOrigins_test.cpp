// Field origins of the Oracle record set against the test server in each
// home: fields of plain columns, aliases, expressions, joins and views traced
// to their tables through an open; and the dictionary lookup itself over
// the statement's tables and select list: star expansion, synonyms (own
// before public), database links with their users (two links in one
// statement: each link looked up on its own), default values, ROWID, and
// names that carry quotes or SQL.
//
// The expectations come from the tables, synonyms and links the test
// creates (which table holds which column, who each link connects as).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraEngineTestServer.h"
#include "core/KxCollation.h"
#include "engine/KxMetaData.h"
#include "engine/KxProps.h"
#include "engine/KxTableInfo.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;

using TNames = std::vector<std::string>;

// The record set with its dictionary lookup in reach.
class TOriginsRecordSet : public TOCIRecordSet {
 public:
  using TOCIRecordSet::FillExtFieldsInfo;
};

// One column info of a select list.
struct TColumnShape {
  std::string Name;
  std::string Table;
  int32_t TableIndex;
};

class OraRecordSetOriginsTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    Connection = Connect("scott", "tiger");
  }
  void TearDown() override {
    Sets.clear();
    if (Connection) Connection->Disconnect();
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  std::unique_ptr<TOCIConnection> Connect(const std::string& user, const std::string& password) {
    auto connection = MakeConnection(ServerText(), user, password);
    connection->Connect("");
    return connection;
  }
  // An object name of this home: the homes share the suite's server.
  std::string Name(const std::string& stem) const { return stem + "_" + UpperCaseAscii(Case().Label); }
  static void Run(TOCIConnection& connection, const std::string& sql) {
    TOCICommand command;
    command.SetConnection(&connection);
    command.SetSQL(sql);
    command.Execute();
  }
  static void RunIgnoring(TOCIConnection& connection, const std::string& sql) {
    try {
      Run(connection, sql);
    } catch (const EOraError&) {
    }
  }
  // OA (ID, NAME default 'n', AMOUNT) and OB (ID, CODE) of SCOTT, OE (ID,
  // NOTE) of ELEVEN; the view OV over OA; synonyms: OS -> OA (SCOTT's),
  // OP -> OB (public), OX -> OA (SCOTT's) and OX -> OB (public), OL -> OB
  // over link LB; links: LE connects as ELEVEN, LS as SCOTT, LC as the
  // current user.
  void MakeObjects() {
    TOCIConnection& c = *Connection;
    RunIgnoring(c, "drop view " + Name("OV"));
    for (const char* stem : {"OA", "OB"}) RunIgnoring(c, "drop table " + Name(stem));
    Run(c, "create table " + Name("OA") + " (id number(9), name varchar2(10) default 'n', amount number(8,2))");
    Run(c, "create table " + Name("OB") + " (id number(9), code varchar2(5))");
    Run(c, "create view " + Name("OV") + " as select id, name from " + Name("OA"));
    Run(c, "create or replace synonym " + Name("OS") + " for " + Name("OA"));
    Run(c, "create or replace public synonym " + Name("OP") + " for " + Name("OB"));
    Run(c, "create or replace synonym " + Name("OX") + " for " + Name("OA"));
    Run(c, "create or replace public synonym " + Name("OX") + " for " + Name("OB"));
    for (const char* stem : {"LE", "LS", "LC"}) RunIgnoring(c, "drop database link " + Name(stem));
    Run(c, "create database link " + Name("LE") + " connect to eleven identified by lion using 'test'");
    Run(c, "create database link " + Name("LS") + " connect to scott identified by tiger using 'test'");
    Run(c, "create database link " + Name("LC") + " connect to current_user using 'test'");
    Run(c, "create or replace synonym " + Name("OL") + " for " + Name("OB") + "@" + Name("LS"));
    auto eleven = Connect("eleven", "lion");
    RunIgnoring(*eleven, "drop table " + Name("OE"));
    Run(*eleven, "create table " + Name("OE") + " (id number(9), note varchar2(10))");
    eleven->Disconnect();
  }
  TOCIRecordSet& Open(const std::string& sql, bool origins, bool allTables) {
    auto* set = new TOCIRecordSet;
    Sets.emplace_back(set);
    set->SetConnection(Connection.get());
    set->SetSQL(sql);
    set->SetProp(prpFieldOrigins, TVariant(origins));
    set->SetProp(prpAllTablesFieldsInfo, TVariant(allTables));
    set->Open();
    return *set;
  }
  // Each field's origin as "TABLE.COLUMN" (the table as the statement
  // names it; "-" without one).
  static TNames Origins(TOCIRecordSet& set) {
    TNames out;
    for (int32_t i = 0; i < set.Fields->Count(); ++i) {
      auto* field = static_cast<TKxFieldDesc*>(set.Fields->Items(i));
      out.push_back((field->TableInfo ? field->TableInfo->TableName : std::string("-")) + "." + field->ActualName);
    }
    return out;
  }

  // The lookup over tables and columns as the engine hands them over.
  struct TLookup {
    TSQLObjectsInfo Tables;
    TKxColumnsInfo Columns;
  };
  void Lookup(TLookup& lookup, bool allTables, bool defaults) {
    TOriginsRecordSet set;
    set.SetConnection(Connection.get());
    set.AllTablesFieldsInfo = allTables ? 1 : 0;
    set.ExtendedFieldsInfo = defaults;
    set.UpdatingTableIndex = 0;
    set.UpdatingTableAdded = false;
    set.FillExtFieldsInfo(lookup.Tables, lookup.Columns);
  }
  static TSQLObjectInfo Table(const std::string& name, const std::string& schema = "", const std::string& link = "") {
    TSQLObjectInfo info;
    info.TableName = name;
    info.Schema = schema;
    info.DBLink = link;
    return info;
  }
  static void AddColumns(TKxColumnsInfo& columns, const std::vector<TColumnShape>& shapes) {
    for (const TColumnShape& shape : shapes) {
      TKxColumnInfo* column = columns.Add();
      column->Name = shape.Name;
      column->Table = shape.Table;
      column->TableIndex = shape.TableIndex;
      column->Alias = shape.Name == "*" ? "" : shape.Name;
    }
  }
  // Each column info as "name@table index" ("!" after an undescribed one).
  static TNames Described(const TKxColumnsInfo& columns) {
    TNames out;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const TKxColumnInfo& column = *columns.GetItem(i);
      out.push_back(column.Name + "@" + std::to_string(column.TableIndex) + (column.Described ? "" : "!"));
    }
    return out;
  }
  int32_t LinkUses(const std::string& link) {
    TOCIRecordSet& set = Open("select kx_db_link_uses('" + link + "') from dual", false, false);
    TVariant value;
    set.SetToBegin();
    TDataHelper helper(&set);
    helper.AllocRecordBuffer();
    EXPECT_TRUE(helper.NextRecord());
    helper.GetFieldValue(1, value);
    return static_cast<int32_t>(value.AsInt64());
  }

  std::unique_ptr<TOCIConnection> Connection;
  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetOriginsTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), oraenginetest::HomeName);

TEST_P(OraRecordSetOriginsTest, FieldsTraceToTheirTables) {
  MakeObjects();
  const std::string a = Name("OA"), b = Name("OB"), v = Name("OV");
  const struct {
    const char* Label;
    std::string SQL;
    bool AllTables;
    TNames Origins;
  } cases[] = {
      {"plain columns", "select id, name from " + a, false, {a + ".ID", a + ".NAME"}},
      // An alias keeps the column's own name as the actual name; an
      // expression has no table.
      {"aliases and an expression", "select x.id, name n, id + 1 from " + a + " x", false,
       {a + ".ID", a + ".NAME", "-.ID+1"}},
      // A column named without its table is found in the table that has it.
      {"a join", "select x.id, code, name from " + a + " x, " + b + " y where x.id = y.id", true,
       {a + ".ID", b + ".CODE", a + ".NAME"}},
      {"a star over two tables", "select * from " + a + " x, " + b + " y", true,
       {a + ".ID", a + ".NAME", a + ".AMOUNT", b + ".ID", b + ".CODE"}},
      {"a view", "select id, name from " + v, false, {v + ".ID", v + ".NAME"}},
      {"a synonym", "select id, name from " + Name("OS"), false, {Name("OS") + ".ID", Name("OS") + ".NAME"}},
      // The table keeps its link in its name.
      {"over a link", "select id, code from " + b + "@" + Name("LS"), false,
       {b + "@" + Name("LS") + ".ID", b + "@" + Name("LS") + ".CODE"}},
      // OE is ELEVEN's: found only over the user of its own link.
      {"over two links", "select note, amount from " + Name("OE") + "@" + Name("LE") + ", " + a + "@" + Name("LS"),
       true, {Name("OE") + "@" + Name("LE") + ".NOTE", a + "@" + Name("LS") + ".AMOUNT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      EXPECT_EQ(Origins(Open(c.SQL, true, c.AllTables)), c.Origins);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
  }
}

TEST_P(OraRecordSetOriginsTest, PreparedQueryKeepsItsOriginsThroughOpens) {
  // The aliases swap the two column names: each field keeps the column its
  // select item names however often the prepared query opens again.
  MakeObjects();
  const std::string a = Name("OA"), b = Name("OB");
  auto* set = new TOCIRecordSet;
  Sets.emplace_back(set);
  set->SetConnection(Connection.get());
  set->SetSQL("select id name, name id from " + a);
  set->SetProp(prpFieldOrigins, TVariant(true));
  set->Prepare();
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    set->Open();
    EXPECT_EQ(Origins(*set), TNames({a + ".ID", a + ".NAME"}));
    set->Close();
  }
  // Looking in every table, switched on between two opens of a prepared
  // join, finds CODE in OB at the next open.
  set->UnPrepare();
  set->SetSQL("select x.id, code, name from " + a + " x, " + b + " y where x.id = y.id");
  set->SetProp(prpAllTablesFieldsInfo, TVariant(false));
  set->Prepare();
  set->Open();
  set->Close();
  set->SetProp(prpAllTablesFieldsInfo, TVariant(true));
  set->Open();
  EXPECT_EQ(Origins(*set), TNames({a + ".ID", b + ".CODE", a + ".NAME"}));
  set->Close();
}

TEST_P(OraRecordSetOriginsTest, StarSynonymsAndDefaults) {
  MakeObjects();
  struct TCase {
    const char* Label;
    std::vector<TSQLObjectInfo> Tables;
    std::vector<TColumnShape> Columns;
    bool Defaults;
    TNames Expected;
    // The first table after the lookup: schema, name, synonym, link.
    TNames Resolved;
  };
  const TCase cases[] = {
      // A single star over a table of the current schema: one column info
      // per column in column order.
      {"star", {Table(Name("OA"))}, {{"*", "", 0}}, false,
       {"*@0", "ID@0", "NAME@0", "AMOUNT@0"}, {"SCOTT", Name("OA"), "", ""}},
      {"a column and ROWID", {Table(Name("OA"))}, {{"AMOUNT", "", -1}, {"ROWID", "", -1}, {"", "", -1}}, false,
       {"AMOUNT@0", "ROWID@-1", "@-1"}, {"SCOTT", Name("OA"), "", ""}},
      // The first pass misses the synonym, the synonym pass turns it into
      // its table, the second pass finds the columns.
      {"own synonym", {Table(Name("OS"))}, {{"*", "", 0}}, false,
       {"*@0", "ID@0", "NAME@0", "AMOUNT@0"}, {"SCOTT", Name("OA"), Name("OS"), ""}},
      {"public synonym", {Table(Name("OP"))}, {{"*", "", 0}}, false,
       {"*@0", "ID@0", "CODE@0"}, {"SCOTT", Name("OB"), Name("OP"), ""}},
      {"own synonym before the public one", {Table(Name("OX"))}, {{"CODE", "", -1}, {"NAME", "", -1}}, false,
       {"CODE@-1!", "NAME@0"}, {"SCOTT", Name("OA"), Name("OX"), ""}},
      {"a synonym over a link", {Table(Name("OL"))}, {{"CODE", "", -1}}, false,
       {"CODE@0"}, {"SCOTT", Name("OB"), Name("OL"), Name("LS")}},
      {"a current-user link", {Table(Name("OA"), "", Name("LC"))}, {{"NAME", "", -1}}, false,
       {"NAME@0"}, {"SCOTT", Name("OA"), "", Name("LC")}},
      {"a link's user", {Table(Name("OE"), "", Name("LE"))}, {{"*", "", -1}}, false,
       {"*@-1!", "ID@0", "NOTE@0"}, {"ELEVEN", Name("OE"), "", Name("LE")}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TLookup lookup;
    lookup.Tables = c.Tables;
    AddColumns(lookup.Columns, c.Columns);
    try {
      Lookup(lookup, true, c.Defaults);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(Described(lookup.Columns), c.Expected);
    const TSQLObjectInfo& first = lookup.Tables[0];
    EXPECT_EQ(TNames({first.Schema, first.TableName, first.SynonymName, first.DBLink}), c.Resolved);
  }

  // Default values of the updating table's columns.
  TLookup lookup;
  lookup.Tables = {Table(Name("OA"))};
  AddColumns(lookup.Columns, {{"NAME", "", 0}, {"ID", "", 0}});
  Lookup(lookup, false, true);
  ASSERT_EQ(lookup.Columns.Count(), 2);
  EXPECT_EQ(lookup.Columns.GetItem(0)->DefaultValue, "'n'");
  EXPECT_EQ(lookup.Columns.GetItem(1)->DefaultValue, "");
  EXPECT_TRUE(lookup.Columns.GetItem(1)->Described);
}

TEST_P(OraRecordSetOriginsTest, EachLinkLookedUpOnItsOwn) {
  // OE over LE belongs to ELEVEN, OA over LS to SCOTT: each table takes its
  // own link's user, and each link is named by one column query.
  MakeObjects();
  const int32_t usesE = LinkUses(Name("LE")), usesS = LinkUses(Name("LS"));
  TLookup lookup;
  lookup.Tables = {Table(Name("OE"), "", Name("LE")), Table(Name("OA"), "", Name("LS"))};
  AddColumns(lookup.Columns, {{"NOTE", "", -1}, {"AMOUNT", "", -1}});
  Lookup(lookup, true, false);
  EXPECT_EQ(lookup.Tables[0].Schema, "ELEVEN");
  EXPECT_EQ(lookup.Tables[1].Schema, "SCOTT");
  EXPECT_EQ(Described(lookup.Columns), TNames({"NOTE@0", "AMOUNT@1"}));
  EXPECT_EQ(LinkUses(Name("LE")) - usesE, 1);
  EXPECT_EQ(LinkUses(Name("LS")) - usesS, 1);
}

TEST_P(OraRecordSetOriginsTest, NamesNeverBecomeSQL) {
  MakeObjects();
  // A table whose name holds a quote is found: the name travels as a
  // value.
  const std::string quoted = Name("O'Q");
  RunIgnoring(*Connection, "drop table \"" + quoted + "\"");
  Run(*Connection, "create table \"" + quoted + "\" (qa number, qb number)");
  TLookup found;
  found.Tables = {Table(quoted)};
  AddColumns(found.Columns, {{"*", "", 0}});
  Lookup(found, true, false);
  EXPECT_EQ(Described(found.Columns), TNames({"*@0", "QA@0", "QB@0"}));

  // A name that would widen the condition to every table of SCOTT finds
  // nothing: a star without a table would take whatever came back.
  TLookup widened;
  widened.Tables = {Table("X') OR (owner = 'SCOTT", "SCOTT")};
  AddColumns(widened.Columns, {{"*", "", -1}});
  Lookup(widened, true, false);
  EXPECT_EQ(Described(widened.Columns), TNames({"*@-1!"}));

  // A link name that cannot be written as an identifier is refused.
  for (const std::string& link : {std::string("L\" X"), std::string("L..X"), std::string("L\nX")}) {
    SCOPED_TRACE(link);
    TLookup refused;
    refused.Tables = {Table(Name("OA"), "SCOTT", link)};
    AddColumns(refused.Columns, {{"ID", "", -1}});
    try {
      Lookup(refused, true, false);
      ADD_FAILURE() << "no error";
    } catch (const EOraError& e) {
      ADD_FAILURE() << "reached the server: " << e.Message();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid database link name: " + link);
    }
  }
  // A link named in lower case is written quoted and found as such.
  const std::string lowerLink = LowerCaseAscii(Name("ql"));
  RunIgnoring(*Connection, "drop database link \"" + lowerLink + "\"");
  Run(*Connection, "create database link \"" + lowerLink + "\" connect to scott identified by tiger using 'test'");
  TLookup lower;
  lower.Tables = {Table(Name("OA"), "", lowerLink)};
  AddColumns(lower.Columns, {{"ID", "", -1}});
  Lookup(lower, true, false);
  EXPECT_EQ(Described(lower.Columns), TNames({"ID@0"}));
  EXPECT_EQ(lower.Tables[0].Schema, "SCOTT");
}

}  // namespace
}  // namespace kx
