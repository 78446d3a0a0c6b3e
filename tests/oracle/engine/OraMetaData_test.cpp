// The Oracle metadata class: its kinds and restriction lists on their own,
// and against the test server in each home every kind with its
// restrictions and row shapes over objects the test creates (a table with
// a primary key, a unique key, an index and a NOT NULL column, a view, a
// sequence, a synonym, a procedure, a function and a package with an
// overloaded procedure).
//
// Expected rows follow from the objects made here and the documented rules
// of each kind (owner first, type lists, scope, constraint types), worked
// by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OraCommandTestSupport.h"
#include "OraEngineTestServer.h"
#include "core/KxCollation.h"
#include "core/KxLists.h"
#include "engine/KxMetaData.h"
#include "memdata/Data.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraMetaData.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;

using TNames = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;
using TRestrictions = std::vector<std::pair<std::string, std::string>>;

// OCIMetaDataClass() returns something callable that makes the object, hence the second pair of
// parentheses. The caller owns the new instance, so no test shares metadata state with another.
std::unique_ptr<TKxMetaData> NewMetaData() { return OCIMetaDataClass()(); }

// ---- without a server ----

TEST(OraMetaDataLists, KindsAndRestrictionNames) {
  // The base's ten kinds and the six this class adds, sorted without
  // regard to case (Python: sorted(names, key=str.lower)).
  auto metaData = NewMetaData();
  // The whole vector is compared, so a kind that is missing, added or out of order fails the test.
  // Being listed does not mean a kind can be queried: DataTypes stands here, yet UnansweredKinds
  // expects an error for it.
  TNames kinds;
  metaData->ListMetaDataKinds(kinds);
  EXPECT_EQ(kinds, TNames({"Columns", "ConstraintColumns", "Constraints", "DataTypes", "IndexColumns", "Indexes",
                           "MetaDataKinds", "Packages", "ProcedureParameters", "Procedures", "Restrictions",
                           "Sequences", "Synonyms", "Tables", "UserDefinedTypes", "Users"}));
  // The kind names are written in lower case here except for ProcedureParameters, while the class
  // lists them in mixed case, so the lookup has to ignore case. The last row, roles, is not among
  // the listed kinds: asking for its restrictions gives an empty list and no error, although
  // asking for its rows raises one.
  const struct {
    const char* Kind;
    TNames Names;
  } cases[] = {
      {"procedures",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_PACKAGE", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
      {"ProcedureParameters",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_PACKAGE", "PROCEDURE_NAME", "PARAMETER_NAME"}},
      {"packages", {"PACKAGE_CATALOG", "PACKAGE_SCHEMA", "PACKAGE_NAME", "CURRENT_SCHEMA"}},
      {"users", {"USER_NAME"}},
      {"userdefinedtypes", {"TYPE_CATALOG", "TYPE_SCHEMA", "TYPE_NAME"}},
      {"sequences", {"SEQUENCE_CATALOG", "SEQUENCE_SCHEMA", "SEQUENCE_NAME"}},
      {"synonyms", {"SYNONYM_CATALOG", "SYNONYM_SCHEMA", "SYNONYM_NAME"}},
      // The base's lists stand for the other kinds.
      {"tables", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
      {"constraints", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
      {"roles", {}},
  };
  // The list is new for each kind, so names left from an earlier row cannot hide an empty result.
  for (const auto& c : cases) {
    TNames names;
    metaData->ListRestrictions(names, c.Kind);
    EXPECT_EQ(names, c.Names) << c.Kind;
  }
}

// ---- against the server ----

class OraMetaDataTest : public TOraEngineServerTest {
 protected:
  // The base fixture is set up first and torn down last, so the connection lives wholly inside it.
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    Connection = MakeConnection(ServerText());
    Connection->Connect("");
    MetaData = NewMetaData();
  }
  // Teardown runs in the reverse order of SetUp, with the metadata object released while the
  // connection still exists. The null check matters because gtest calls TearDown even when SetUp
  // failed before the connection was made. ObjectColumnsNeedASession closes the session itself, so
  // Disconnect must also accept a connection that is already closed.
  void TearDown() override {
    MetaData.reset();
    if (Connection) Connection->Disconnect();
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  // An object name of this home: the homes share the suite's server.
  std::string Name(const std::string& stem) const { return stem + "_" + UpperCaseAscii(Case().Label); }
  // Errors are not caught here: a failing statement throws out of the helper and ends the test
  // that called it. Use it where the rest of the test depends on the statement.
  void Run(const std::string& sql) {
    TOCICommand command;
    command.SetConnection(Connection.get());
    command.SetSQL(sql);
    command.Execute();
  }
  // Meant for drops, whose object may not exist on a first run. It swallows an EOraError of
  // whatever code, so a drop that failed for another reason shows up only later, when the matching
  // create finds the name taken. Exceptions of other types still pass through.
  void RunIgnoring(const std::string& sql) {
    try {
      Run(sql);
    } catch (const EOraError&) {
    }
  }
  // Starts by dropping what has no "or replace" form in the creates below: the view, the tables
  // and the sequence. The index and constraints of MT_T go with their table, and the synonym,
  // procedure, function and package are simply replaced. Nothing is dropped when a test ends, so
  // each call must cope with the objects of an earlier one.
  void MakeObjects() {
    RunIgnoring("drop view " + Name("MT_V"));
    RunIgnoring("drop table " + Name("MT_T"));
    RunIgnoring("drop table \"" + Name("MT'Q") + "\"");
    RunIgnoring("drop sequence " + Name("MT_SQ"));
    // The constraints are named because Oracle gives the index behind a key the name of its
    // constraint, and the index cases expect those names. The plain NOT NULL on name is stored as
    // a check constraint with a system-made name, which is why the constraint cases expect one
    // CHECK row but do not read its name.
    Run("create table " + Name("MT_T") + " (id number(10) constraint " + Name("MT_PK") +
        " primary key, name varchar2(20) default 'n' not null, amount number(8,2), constraint " + Name("MT_U") +
        " unique (amount))");
    Run("create index " + Name("MT_I") + " on " + Name("MT_T") + " (name)");
    // The apostrophe forces a quoted identifier and shows whether a name is passed on intact
    // instead of ending a string literal. The table has no key or index, so KeyListsOfTables also
    // uses it as the case with an empty key list.
    Run("create table \"" + Name("MT'Q") + "\" (a number)");
    Run("create view " + Name("MT_V") + " as select id, name from " + Name("MT_T"));
    Run("create sequence " + Name("MT_SQ"));
    Run("create or replace synonym " + Name("MT_S") + " for " + Name("MT_T"));
    Run("create or replace procedure " + Name("MT_P") + " (a in number, b out varchar2) is begin null; end;");
    // The return value counts as a parameter row of its own: no name, position 0, direction OUT.
    // The argument follows at position 1.
    Run("create or replace function " + Name("MT_F") + " (a in number default 1) return date is begin null; end;");
    // A specification without a body is enough for the dictionary to list the subprograms. The two
    // versions of q get overload numbers 1 and 2, while g, declared once, has none. The first q
    // takes no arguments, so the parameter case for q expects the single row X.
    Run("create or replace package " + Name("MT_G") +
        " as procedure q; procedure q(x number); function g return number; end;");
  }

  // Restrictions are added in the order the case gives them and their names are not checked here.
  // A case can therefore pass names that ListRestrictions does not report, such as SCOPE for
  // tables, or vary the order to show that it does not matter.
  TData* Get(const std::string& kind, const TRestrictions& restrictions) {
    TStrValueStringList list;
    for (const auto& [name, value] : restrictions) list.Add(name, value);
    return MetaData->GetMetaData(Connection.get(), nullptr, kind, list);
  }
  // Keeps the order of the fields, since RowShapeOfEveryKind compares positions as well as names.
  static TNames ColumnNames(TData* data) {
    TNames names;
    for (int32_t i = 0; i < data->Fields->Count(); ++i) names.push_back(data->Fields->Items(i)->Name);
    return names;
  }
  // The named columns of every row as text (NULL as ""), keeping the rows
  // whose `filter` column ends with this home's suffix (all when empty).
  TRows Read(TData* data, const TNames& columns, const std::string& filter = "") {
    // Turns a column name into a field number. GetFieldValue counts fields from 1 while the vector
    // counts from 0, hence the + 1: TABLE_NAME, third column of the tables kind, is found at
    // offset 2 and read as field 3. A name that is not in the result is reported as a test
    // failure.
    const TNames names = ColumnNames(data);
    const auto indexOf = [&](const std::string& name) {
      const auto it = std::find(names.begin(), names.end(), name);
      EXPECT_NE(it, names.end()) << name;
      return static_cast<int32_t>(it - names.begin()) + 1;
    };
    // Matches the ending that Name() gives to objects. With a label of "x" the suffix is "_X", so
    // MT_T_X is kept and a table of another home, or one that belongs to the server, is passed
    // over.
    const std::string suffix = "_" + UpperCaseAscii(Case().Label);
    TRows rows;
    // The record buffer is allocated and the data rewound before the first NextRecord, so reading
    // starts at the first row.
    TDataHelper helper(data);
    helper.AllocRecordBuffer();
    data->SetToBegin();
    TVariant value;
    while (helper.NextRecord()) {
      if (!filter.empty()) {
        helper.GetFieldValue(indexOf(filter), value);
        const std::string text = value.IsNull() ? "" : value.AsString();
        // The length is tested first because the sizes are unsigned: for a text shorter than the
        // suffix the subtraction would wrap to a huge offset and compare would throw out_of_range.
        if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
      }
      // The reference to the new row stays valid while it is filled, because rows does not grow
      // again until the next record.
      std::vector<std::string>& row = rows.emplace_back();
      for (const std::string& column : columns) {
        helper.GetFieldValue(indexOf(column), value);
        row.push_back(value.IsNull() ? "" : value.AsString());
      }
    }
    return rows;
  }

  // Declared before MetaData so that, members being destroyed in reverse order, the connection
  // also outlives the metadata object if TearDown did not reset them.
  std::unique_ptr<TOCIConnection> Connection;
  std::unique_ptr<TKxMetaData> MetaData;
};

// Every TEST_P of this fixture runs once per home listed here. Since the homes work on one server,
// new objects must take their names from Name() to keep the runs apart.
INSTANTIATE_TEST_SUITE_P(Homes, OraMetaDataTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraMetaDataTest, RowShapeOfEveryKind) {
  // The columns of each kind's query, in order; a kind with no object to
  // list still has them.
  const struct {
    const char* Kind;
    TNames Columns;
  } cases[] = {
      {"tables", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE", "CREATED", "LAST_DDL_TIME"}},
      {"columns",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
        "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DATA_TYPE_MOD", "DATA_TYPE_OWNER"}},
      {"procedures",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE", "PROCEDURE_PACKAGE", "CREATED",
        "LAST_DDL_TIME", "STATUS", "OVERLOAD"}},
      {"procedureparameters",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
        "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "TYPE_OWNER", "TYPE_NAME", "TYPE_SUBNAME",
        "TYPE_LINK"}},
      {"indexes",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "UNIQUE",
        "INDEX_TYPE", "CREATED", "LAST_DDL_TIME", "STATUS"}},
      {"indexcolumns",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "COLUMN_NAME",
        "COLUMN_POSITION", "DESCENDING"}},
      {"constraints",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "INDEX_CATALOG",
        "INDEX_SCHEMA", "INDEX_NAME", "REFERRED_TABLE_OWNER", "REFERRED_CONSTRAINT_NAME", "ENABLED"}},
      {"constraintcolumns",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "POSITION"}},
      {"users", {"USER_NAME", "CREATED"}},
      {"packages", {"PACKAGE_CATALOG", "PACKAGE_SCHEMA", "PACKAGE_NAME", "CREATED", "LAST_DDL_TIME", "STATUS"}},
      {"userdefinedtypes", {"TYPE_CATALOG", "TYPE_SCHEMA", "TYPE_NAME", "CREATED", "LAST_DDL_TIME", "STATUS"}},
      {"sequences", {"SEQUENCE_CATALOG", "SEQUENCE_SCHEMA", "SEQUENCE_NAME", "CREATED", "LAST_DDL_TIME"}},
      {"synonyms", {"SYNONYM_CATALOG", "SYNONYM_SCHEMA", "SYNONYM_NAME", "CREATED", "LAST_DDL_TIME"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    // The same restriction goes to all the kinds, including users and sequences, which do not list
    // TABLE_NAME. That is harmless because only the columns are compared: the result may hold rows
    // or none.
    TData* data = Get(c.Kind, {{"TABLE_NAME", "NO_SUCH_OBJECT"}});
    EXPECT_EQ(ColumnNames(data), c.Columns);
  }
}

// Each case names the columns to read and the exact rows expected, in order. A case with an empty
// Filter must be narrowed by its restrictions, since it compares every row returned; one that
// reads a whole schema names a filter column so that Read keeps this home's objects only.
TEST_P(OraMetaDataTest, EveryKindWithItsRestrictions) {
  MakeObjects();
  const std::string t = Name("MT_T"), g = Name("MT_G");
  const auto lower = [](const std::string& s) { return LowerCaseAscii(s); };
  // Some expected values follow from the table definition. ID is not nullable because it is the
  // primary key, NAME because it is declared so, while a unique key leaves AMOUNT nullable.
  // VARCHAR2 has no precision or scale, so both read as "". The "every type" case asks for check
  // first yet expects PRIMARY KEY, UNIQUE, CHECK, which shows that the order of the request does
  // not decide the order of the rows.
  const struct {
    const char* Label;
    std::string Kind;
    TRestrictions Restrictions;
    TNames Columns;
    std::string Filter;
    TRows Rows;
  } cases[] = {
      // A name without quotes in lower case matches the dictionary's upper
      // case.
      {"table by name", "tables", {{"TABLE_NAME", lower(t)}}, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"},
       "", {{"", "SCOTT", t, "TABLE"}}},
      // Binary order of names: "'" before "_".
      {"tables and views, either order and case", "tables", {{"TABLE_SCHEMA", "scott"}, {"TABLE_TYPE", "view, Table"}},
       {"TABLE_NAME", "TABLE_TYPE"}, "TABLE_NAME", {{Name("MT'Q"), "TABLE"}, {t, "TABLE"}, {Name("MT_V"), "VIEW"}}},
      {"no such table type", "tables", {{"TABLE_TYPE", "INDEX"}}, {"TABLE_NAME"}, "", {}},
      {"synonyms among the tables", "tables", {{"TABLE_TYPE", "synonym"}, {"TABLE_NAME", Name("MT_S")}},
       {"TABLE_NAME", "TABLE_TYPE"}, "", {{Name("MT_S"), "SYNONYM"}}},
      // SCOPE local (any case) puts the current schema in place of the
      // schema restriction.
      {"local scope", "tables", {{"SCOPE", "local"}, {"TABLE_SCHEMA", "SYS"}, {"TABLE_NAME", t}}, {"TABLE_SCHEMA"}, "",
       {{"SCOTT"}}},
      // A double-quoted name is used as written.
      {"quoted name", "tables", {{"TABLE_NAME", "\"" + Name("MT'Q") + "\""}}, {"TABLE_NAME"}, "", {{Name("MT'Q")}}},
      {"a quote in a value stays a value", "tables", {{"TABLE_NAME", "x' or 'a'='a"}}, {"TABLE_NAME"}, "", {}},
      {"columns of a table", "columns", {{"TABLE_NAME", t}},
       {"COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"}, "",
       {{"ID", "1", "NUMBER", "22", "10", "0", "0"},
        {"NAME", "2", "VARCHAR2", "20", "", "", "0"},
        {"AMOUNT", "3", "NUMBER", "22", "8", "2", "1"}}},
      {"one column", "columns", {{"TABLE_NAME", t}, {"COLUMN_NAME", "amount"}}, {"COLUMN_NAME"}, "", {{"AMOUNT"}}},
      {"a standalone procedure", "procedures", {{"PROCEDURE_NAME", Name("MT_P")}},
       {"PROCEDURE_NAME", "PROCEDURE_TYPE", "PROCEDURE_PACKAGE"}, "", {{Name("MT_P"), "PROCEDURE", ""}}},
      {"standalone code only", "procedures", {{"PROCEDURE_PACKAGE", "\"\""}, {"PROCEDURE_SCHEMA", "SCOTT"}},
       {"PROCEDURE_NAME", "PROCEDURE_TYPE"}, "PROCEDURE_NAME",
       {{Name("MT_F"), "FUNCTION"}, {Name("MT_P"), "PROCEDURE"}}},
      {"a package's subprograms", "procedures", {{"PROCEDURE_PACKAGE", g}},
       {"PROCEDURE_NAME", "PROCEDURE_TYPE", "PROCEDURE_PACKAGE", "OVERLOAD"}, "",
       {{"G", "FUNCTION", g, ""}, {"Q", "PROCEDURE", g, "1"}, {"Q", "PROCEDURE", g, "2"}}},
      {"a package's functions", "procedures", {{"PROCEDURE_PACKAGE", g}, {"PROCEDURE_TYPE", "function"}},
       {"PROCEDURE_NAME"}, "", {{"G"}}},
      {"a package's procedures", "procedures", {{"PROCEDURE_PACKAGE", g}, {"PROCEDURE_TYPE", "PROCEDURE"}},
       {"PROCEDURE_NAME", "OVERLOAD"}, "", {{"Q", "1"}, {"Q", "2"}}},
      {"no such procedure type", "procedures", {{"PROCEDURE_PACKAGE", g}, {"PROCEDURE_TYPE", "trigger"}},
       {"PROCEDURE_NAME"}, "", {}},
      {"a procedure's parameters", "procedureparameters", {{"PROCEDURE_NAME", Name("MT_P")}},
       {"PARAMETER_NAME", "POSITION", "DIRECTION", "DATA_TYPE"}, "",
       {{"A", "1", "IN", "NUMBER"}, {"B", "2", "OUT", "VARCHAR2"}}},
      {"a function's result first", "procedureparameters", {{"PROCEDURE_NAME", Name("MT_F")}},
       {"PARAMETER_NAME", "POSITION", "DIRECTION", "DATA_TYPE"}, "", {{"", "0", "OUT", "DATE"}, {"A", "1", "IN", "NUMBER"}}},
      // Without a package restriction only standalone code is read.
      {"packaged names need the package", "procedureparameters", {{"PROCEDURE_NAME", "Q"}}, {"PARAMETER_NAME"}, "",
       {}},
      {"a packaged procedure's parameters", "procedureparameters", {{"PROCEDURE_PACKAGE", g}, {"PROCEDURE_NAME", "q"}},
       {"PARAMETER_NAME", "POSITION", "DIRECTION"}, "", {{"X", "1", "IN"}}},
      {"indexes of a table", "indexes", {{"TABLE_NAME", t}}, {"INDEX_NAME", "UNIQUE", "TABLE_NAME"}, "",
       {{Name("MT_I"), "0", t}, {Name("MT_PK"), "1", t}, {Name("MT_U"), "1", t}}},
      {"index columns", "indexcolumns", {{"TABLE_NAME", t}}, {"INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION", "DESCENDING"},
       "", {{Name("MT_I"), "NAME", "1", "0"}, {Name("MT_PK"), "ID", "1", "0"}, {Name("MT_U"), "AMOUNT", "1", "0"}}},
      // Primary-key indexes first, then those of unique constraints.
      {"unique index columns", "indexcolumns", {{"TABLE_NAME", t}, {"UNIQUE", "1"}}, {"INDEX_NAME", "COLUMN_NAME"}, "",
       {{Name("MT_PK"), "ID"}, {Name("MT_U"), "AMOUNT"}}},
      {"non-unique index columns", "indexcolumns", {{"TABLE_NAME", t}, {"UNIQUE", "0"}}, {"INDEX_NAME", "COLUMN_NAME"},
       "", {{Name("MT_I"), "NAME"}}},
      {"primary key", "constraints", {{"TABLE_NAME", t}, {"CONSTRAINT_TYPE", "primary key"}},
       {"CONSTRAINT_NAME", "CONSTRAINT_TYPE", "INDEX_NAME", "ENABLED"}, "",
       {{Name("MT_PK"), "PRIMARY KEY", Name("MT_PK"), "1"}}},
      {"keys in either order", "constraints", {{"TABLE_NAME", t}, {"CONSTRAINT_TYPE", "unique, PRIMARY KEY"}},
       {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}, "", {{Name("MT_PK"), "PRIMARY KEY"}, {Name("MT_U"), "UNIQUE"}}},
      // UNKNOWN means a code outside C, P, U and R.
      {"unknown types", "constraints", {{"TABLE_NAME", t}, {"CONSTRAINT_TYPE", "unknown"}}, {"CONSTRAINT_NAME"}, "", {}},
      {"checks and unknown types", "constraints", {{"TABLE_NAME", t}, {"CONSTRAINT_TYPE", "check,unknown"}},
       {"CONSTRAINT_TYPE"}, "", {{"CHECK"}}},
      {"every type", "constraints",
       {{"TABLE_NAME", t}, {"CONSTRAINT_TYPE", "check, primary key, unique, foreign key, unknown"}},
       {"CONSTRAINT_TYPE"}, "", {{"PRIMARY KEY"}, {"UNIQUE"}, {"CHECK"}}},
      {"constraint columns", "constraintcolumns", {{"TABLE_NAME", t}, {"CONSTRAINT_NAME", Name("MT_U")}},
       {"CONSTRAINT_NAME", "COLUMN_NAME", "POSITION"}, "", {{Name("MT_U"), "AMOUNT", "1"}}},
      {"a user", "users", {{"USER_NAME", "scott"}}, {"USER_NAME"}, "", {{"SCOTT"}}},
      {"no user-defined type", "userdefinedtypes", {{"TYPE_NAME", Name("MT_NONE")}}, {"TYPE_NAME"}, "", {}},
      {"a package", "packages", {{"PACKAGE_NAME", g}}, {"PACKAGE_SCHEMA", "PACKAGE_NAME"}, "", {{"SCOTT", g}}},
      // Packages and types take the scope as written: only LOCAL is local.
      {"lower-case scope is no scope for packages", "packages",
       {{"SCOPE", "local"}, {"PACKAGE_SCHEMA", "SYS"}, {"PACKAGE_NAME", g}}, {"PACKAGE_NAME"}, "", {}},
      {"local scope for packages", "packages", {{"SCOPE", "LOCAL"}, {"PACKAGE_SCHEMA", "SYS"}, {"PACKAGE_NAME", g}},
       {"PACKAGE_NAME"}, "", {{g}}},
      {"a sequence", "sequences", {{"SEQUENCE_NAME", Name("MT_SQ")}}, {"SEQUENCE_SCHEMA", "SEQUENCE_NAME"}, "",
       {{"SCOTT", Name("MT_SQ")}}},
      {"a synonym", "synonyms", {{"SYNONYM_NAME", Name("MT_S")}}, {"SYNONYM_SCHEMA", "SYNONYM_NAME"}, "",
       {{"SCOTT", Name("MT_S")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TRows rows;
    // An exception is recorded against its own case and the loop goes on, so one rejected query
    // does not hide the results of the cases after it.
    try {
      rows = Read(Get(c.Kind, c.Restrictions), c.Columns, c.Filter);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(rows, c.Rows);
  }
}

TEST_P(OraMetaDataTest, CurrentSchemaFirstWithoutASchema) {
  // Rank 0 for the current schema's objects, 1 for PUBLIC's, 2 for the
  // rest: the rows come in rank order.
  MakeObjects();
  // Ensures at least one row owned by PUBLIC, so the middle rank is really exercised and sawPublic
  // can become true.
  Run("create or replace public synonym " + Name("MT_PS") + " for " + Name("MT_T"));
  // Read without a filter on purpose: the order has to hold over everything the session can see,
  // not only over this home's objects.
  const TRows rows = Read(Get("tables", {}), {"TABLE_SCHEMA"});
  ASSERT_FALSE(rows.empty());
  const auto rank = [](const std::string& owner) { return owner == "SCOTT" ? 0 : owner == "PUBLIC" ? 1 : 2; };
  int previous = 0;
  bool sawPublic = false;
  for (const auto& row : rows) {
    // Ranks may repeat or rise but not fall: 0, 0, 1, 2 passes, while 0, 1, 0 fails at the third
    // row.
    EXPECT_GE(rank(row[0]), previous) << row[0];
    previous = rank(row[0]);
    sawPublic = sawPublic || row[0] == "PUBLIC";
  }
  EXPECT_TRUE(sawPublic);
  // The loop alone would accept a list that began with PUBLIC; this check requires the current
  // schema's rows to be there and to lead.
  EXPECT_EQ(rows.front()[0], "SCOTT");
}

// The connection's key list: a primary key's columns in key order, else
// the first unique index's in index order, else nothing; a name that does
// not exist has no key.
TEST_P(OraMetaDataTest, KeyListsOfTables) {
  MakeObjects();
  RunIgnoring("drop table " + Name("MT_K2"));
  RunIgnoring("drop table " + Name("MT_K3"));
  Run("create table " + Name("MT_K2") + " (a number, b varchar2(5), c number, d number)");
  // The index columns run against the table's column order (b is second, c third), so the expected
  // "C;B" can come only from the order in the index. The primary key (c, a) of MT_K3 does the same
  // for key order and gives "C;A".
  Run("create unique index " + Name("MT_K2_U") + " on " + Name("MT_K2") + " (c, b)");
  Run("create table " + Name("MT_K3") + " (a number, b number, c number, constraint " + Name("MT_K3_PK") +
      " primary key (c, a))");
  // MT_T has both a primary key on id and a unique key on amount, so its "ID" shows that the
  // primary key wins. Name() upper-cases just the label, which leaves the stem of "mt_t" in lower
  // case, so that row also checks that an unquoted name is matched without regard to case.
  const struct {
    std::string Table;
    const char* Keys;
  } cases[] = {
      {Name("MT_T"), "ID"},
      {"scott." + Name("mt_t"), "ID"},
      {Name("MT_K3"), "C;A"},
      {Name("MT_K2"), "C;B"},
      {"\"" + Name("MT'Q") + "\"", ""},
      {Name("MT_NONE"), ""},
      {"nobody." + Name("MT_T"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    // The starting text tells a key list that was set to empty from one that was never written,
    // which matters for the rows that expect "".
    std::string keys = "(not read)";
    // A table or schema that does not exist must give an empty list without an error here, unlike
    // GetObjectColumns, which raises for the same names.
    EXPECT_EQ(OutcomeOf([&] { keys = Connection->GetKeyList(c.Table); }).Message, "(no error)");
    EXPECT_EQ(keys, c.Keys);
  }
  // Both names end with this home's suffix, and MakeObjects does not drop them. Left behind, they
  // would appear as extra rows in the "tables and views" case of EveryKindWithItsRestrictions.
  RunIgnoring("drop table " + Name("MT_K2"));
  RunIgnoring("drop table " + Name("MT_K3"));
}

// The connection's object columns: a table's or view's column names in
// column order, synonyms (private, public, chained, over a mixed-case
// name) followed to their table, a schema named or the current one; what
// is no table or view, or does not exist, or only loops, raises ORA-04043
// with the name as given.
TEST_P(OraMetaDataTest, ObjectColumnsOfTablesViewsAndSynonyms) {
  MakeObjects();
  // The quotes are part of the string, so it can go into SQL and into GetObjectColumns as it
  // stands. The unquoted mt_mixed case below is read in upper case and so must not find this
  // table.
  const std::string mixed = "\"" + Name("mt_Mixed") + "\"";
  // Run before the creates to clear an earlier run and again at the end, since the mixed-case
  // table would otherwise show up in the suffix-filtered table list. MT_S is absent because
  // MakeObjects replaces it.
  const std::vector<std::string> drops = {
      "drop table " + mixed,          "drop synonym " + Name("MT_S2"),     "drop synonym " + Name("MT_SM"),
      "drop synonym " + Name("MT_SP"), "drop synonym " + Name("MT_LA"),     "drop synonym " + Name("MT_LB"),
      "drop synonym " + Name("MT_SX"), "drop public synonym " + Name("MT_PV")};
  for (const std::string& sql : drops) RunIgnoring(sql);
  Run("create table " + mixed + " (\"lower\" number, UPPER date, \"Mixed Case\" varchar2(5))");
  // Makes a chain of two steps: MT_S2 leads to MT_S, which leads to MT_T, so the lookup has to go
  // on past the first synonym.
  Run("create synonym " + Name("MT_S2") + " for " + Name("MT_S"));
  Run("create synonym " + Name("MT_SM") + " for " + mixed);
  Run("create synonym " + Name("MT_SP") + " for " + Name("MT_P"));
  // Oracle accepts a synonym for an object that does not exist yet, so MT_LA can point at MT_LB
  // before that is made. The next statement closes the loop, and a lookup that follows synonyms
  // must notice this and stop. MT_SX uses the same freedom to lead nowhere.
  Run("create synonym " + Name("MT_LA") + " for " + Name("MT_LB"));
  Run("create synonym " + Name("MT_LB") + " for " + Name("MT_LA"));
  Run("create synonym " + Name("MT_SX") + " for " + Name("MT_NONE"));
  Run("create public synonym " + Name("MT_PV") + " for scott." + Name("MT_V"));
  // A table of another schema.
  auto other = MakeConnection(ServerText(), "eleven", "lion");
  other->Connect("");
  // Does what Run does, but through the second session, so the table belongs to the other schema.
  // Without a schema in front, MT_E must therefore not be found from the fixture's connection.
  const auto runOther = [&](const std::string& sql) {
    TOCICommand command;
    command.SetConnection(other.get());
    command.SetSQL(sql);
    command.Execute();
  };
  try {
    runOther("drop table " + Name("MT_E"));
  } catch (const EOraError&) {
  }
  runOther("create table " + Name("MT_E") + " (x number, y varchar2(3))");

  const TNames table{"ID", "NAME", "AMOUNT"};
  const TNames view{"ID", "NAME"};
  // An empty Columns list doubles as the mark for "must raise", so a table without columns cannot
  // be expressed here.
  const struct {
    std::string Object;
    TNames Columns;  // empty: does not exist
  } cases[] = {
      {Name("MT_T"), table},
      {"scott." + Name("mt_t"), table},
      {"SCOTT.\"" + Name("MT_T") + "\"", table},
      {Name("MT_V"), view},
      {Name("MT_S"), table},
      {Name("MT_S2"), table},
      {Name("MT_PV"), view},
      {"\"" + Name("MT'Q") + "\"", {"A"}},
      {mixed, {"lower", "UPPER", "Mixed Case"}},
      {Name("MT_SM"), {"lower", "UPPER", "Mixed Case"}},
      {"eleven." + Name("MT_E"), {"X", "Y"}},
      {Name("MT_E"), {}},
      {Name("MT_NONE"), {}},
      {"nobody." + Name("MT_T"), {}},
      {Name("mt_mixed"), {}},
      {Name("MT_P"), {}},
      {Name("MT_G"), {}},
      {Name("MT_SQ"), {}},
      {Name("MT_SP"), {}},
      {Name("MT_SX"), {}},
      {Name("MT_LA"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Object);
    // The filler entry makes both outcomes visible: on success it must be replaced by the real
    // columns, and on failure it must be gone, so the call has to clear its output even when it
    // raises.
    TNames columns{"(not read)"};
    const oraenginetest::TOutcome outcome = OutcomeOf([&] { Connection->GetObjectColumns(c.Object, columns); });
    if (c.Columns.empty()) {
      EXPECT_EQ(outcome.Code, 4043);
      // The message repeats the argument unchanged, with its schema, quotes and letter case, and
      // not the upper-cased name used for the lookup.
      EXPECT_EQ(outcome.Message, "Object " + c.Object + " does not exist");
      EXPECT_TRUE(columns.empty());
    } else {
      EXPECT_EQ(outcome.Message, "(no error)");
      EXPECT_EQ(columns, c.Columns);
    }
  }

  // Has to come before the second session is closed, because runOther works through it.
  runOther("drop table " + Name("MT_E"));
  other->Disconnect();
  for (const std::string& sql : drops) RunIgnoring(sql);
}

// With the session closed the call must fail with the connection's own message rather than a
// server error, and must still empty the caller's list.
TEST_P(OraMetaDataTest, ObjectColumnsNeedASession) {
  TNames columns{"stale"};
  Connection->Disconnect();
  const oraenginetest::TOutcome outcome = OutcomeOf([&] { Connection->GetObjectColumns("T", columns); });
  EXPECT_EQ(outcome.Message, SConnectionClosed);
  EXPECT_TRUE(columns.empty());
}

TEST_P(OraMetaDataTest, UnansweredKinds) {
  // DataTypes is a kind the class lists, the other three are not, yet all four must end in the
  // same error.
  for (const char* kind : {"databases", "DataTypes", "roles", "nonsense"}) {
    SCOPED_TRACE(kind);
    try {
      Get(kind, {});
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unsupported metadata kind");
    }
  }
  // The kinds the base answers from memory still work.
  EXPECT_EQ(Read(Get("restrictions", {{"METAINFO_NAME", "users"}}), {"RESTRICTION_NAME"}), TRows({{"USER_NAME"}}));
}

}  // namespace
}  // namespace kx
