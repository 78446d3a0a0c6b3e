// Identifier quoting and statement analysis of TSQLInfo.  Quoting is checked
// against SQLite's own reading of the quoted text.
#include "engine/KxSQLInfo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "UpperSQLInfo.h"
#include "core/KxExceptions.h"
#include "engine/KxTableInfo.h"

namespace kx {
namespace {

const TSQLParserClass* SqlLexer() { return &TSQLParser::Class(); }

TEST(KxSQLInfo, QuotingTable) {
  struct Row {
    const char* Name;
    bool IsQuoted;
    const char* Quoted;
    const char* Unquoted;
  };
  const Row rows[] = {
      {"abc", false, "\"abc\"", "abc"},
      {"\"abc\"", true, "\"abc\"", "abc"},
      {"\"", false, "\"\"\"\"", "\""},
      {"\"\"", true, "\"\"", ""},
      {"", false, "\"\"", ""},
      {"a\"b", false, "\"a\"\"b\"", "a\"b"},
      {"\"a\"\"b\"", true, "\"a\"\"b\"", "a\"b"},
      // Looks quoted, but its inner quotes would end the quoting early.
      {"\"a\" OR \"b\"", false, "\"\"\"a\"\" OR \"\"b\"\"\"", "\"a\" OR \"b\""},
      {"x\" FROM t; DROP TABLE t; --", false, "\"x\"\" FROM t; DROP TABLE t; --\"",
       "x\" FROM t; DROP TABLE t; --"},
      {"\"abc", false, "\"\"\"abc\"", "\"abc"},
      {"abc\"", false, "\"abc\"\"\"", "abc\""},
  };
  TSQLInfo info(nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(info.IsQuoted(r.Name), r.IsQuoted);
    EXPECT_EQ(info.QuoteDefault(r.Name), r.Quoted);
    EXPECT_EQ(info.UnQuote(r.Name), r.Unquoted);
  }
}

// Whatever the name, SQLite reads the quoted text as one identifier that
// spells the name: nothing of the name reaches the SQL outside the quotes.
TEST(KxSQLInfo, QuotedNameIsOneIdentifierForSQLite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  TSQLInfo info(nullptr);
  std::mt19937 random(20240611);
  const char alphabet[] = {'a', '"', '.', ' ', ';', '-', 'Z'};
  for (int n = 0; n < 2000; ++n) {
    std::string name;
    for (size_t len = random() % 9; len > 0; --len) name += alphabet[random() % sizeof alphabet];
    SCOPED_TRACE("name [" + name + "]");
    const std::string quoted = info.QuoteDefault(name);
    EXPECT_TRUE(info.IsQuoted(quoted));
    if (info.IsQuoted(name)) continue;  // taken as already quoted
    EXPECT_EQ(info.UnQuote(quoted), name);
    if (name.empty()) continue;  // SQLite refuses an empty identifier
    const std::string sql = "SELECT 1 AS " + quoted;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, &tail), SQLITE_OK) << sql;
    EXPECT_EQ(*tail, '\0') << sql;
    EXPECT_EQ(sqlite3_column_count(stmt), 1);
    EXPECT_EQ(std::string(sqlite3_column_name(stmt, 0)), name);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

TEST(KxSQLInfo, QuotesNeededUnderMixedCase) {
  const std::pair<const char*, bool> rows[] = {
      {"", false},    {"abc", false},  {"Abc_1$", false}, {"1abc", true},      {"_a", true},
      {"a b", true},  {"a-b", true},   {"$a", true},      {"a#", true},        {"\xc3\xa9t\xc3\xa9", true},
      {"\"a\"", true}, {"x9", false},
  };
  TSQLInfo info(nullptr);
  for (const auto& [name, needed] : rows) EXPECT_EQ(info.QuotesNeeded(name), needed) << name;
  // Under an upper-case server a lower-case letter needs quotes.
  TUpperSQLInfo upper(nullptr);
  EXPECT_FALSE(upper.QuotesNeeded("EMP_1"));
  EXPECT_TRUE(upper.QuotesNeeded("Emp"));
  EXPECT_FALSE(upper.FirstCharQuotesNeed('Q', icUpper));
  EXPECT_TRUE(upper.FirstCharQuotesNeed('q', icUpper));
  EXPECT_FALSE(upper.FirstCharQuotesNeed('q', icLower));
  EXPECT_TRUE(upper.NextCharQuotesNeed('#', icUpper));
}

TEST(KxSQLInfo, NormalizeNameTable) {
  struct Row {
    bool Upper;
    const char* Name;
    bool Quote, Unquote;
    const char* Expected;
  };
  const Row rows[] = {
      {true, "scott.emp", false, false, "SCOTT.EMP"},
      {true, "\"Scott\".emp", false, false, "\"Scott\".EMP"},
      {true, "scott.emp", true, false, "\"scott\".\"emp\""},
      {true, "\"A.B\".c", false, false, "\"A.B\".C"},
      {true, "\"A\"\".B\".c", false, false, "\"A\"\".B\".C"},
      {true, "\"EMP\"", false, true, "EMP"},
      {true, "\"emp\"", false, false, "\"emp\""},
      {false, "1abc", false, false, "\"1abc\""},
      {false, "my table", false, false, "\"my table\""},
      {false, "my table", false, true, "my table"},
      {false, "\"my table\"", false, true, "my table"},
      {false, "\"Emp\"", false, false, "\"Emp\""},
      {false, "Emp", false, false, "Emp"},
      {false, "", false, false, ""},
      {false, "a.b.c", false, false, "a.b.c"},
      {false, "a.\"b c\"", true, false, "\"a\".\"b c\""},
      {false, "x\"y", false, false, "\"x\"\"y\""},
  };
  TSQLInfo mixed(nullptr);
  TUpperSQLInfo upper(nullptr);
  for (const Row& r : rows) {
    const TSQLInfo& info = r.Upper ? static_cast<const TSQLInfo&>(upper) : mixed;
    EXPECT_EQ(info.NormalizeName(r.Name, r.Quote, r.Unquote), r.Expected)
        << r.Name << " quote " << r.Quote << " unquote " << r.Unquote << (r.Upper ? " upper" : " mixed");
  }
}

TEST(KxSQLInfo, SplitObjectNameTable) {
  struct Row {
    const char* Name;
    const char* Object;
    const char* Schema;
    const char* Catalog;
  };
  const Row rows[] = {
      {"a.b.c.d", "d", "c", "b"},
      {"emp", "emp", "", ""},
      {"scott.emp", "emp", "scott", ""},
      {"\"x.y\".\"z\"", "\"z\"", "\"x.y\"", ""},
      {"\"a\"\"b\".c", "c", "\"a\"\"b\"", ""},
      {"", "", "", ""},
      {"db.scott.emp", "emp", "scott", "db"},
  };
  TSQLInfo info(nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const TSQLObjectName parts = info.SplitObjectName(r.Name);
    EXPECT_EQ(parts.Name, r.Object);
    EXPECT_EQ(parts.Schema, r.Schema);
    EXPECT_EQ(parts.Catalog, r.Catalog);
    EXPECT_EQ(parts.DBLink, "");
  }
}

TEST(KxSQLInfo, SplitAndJoinNameLists) {
  TSQLInfo info(nullptr);
  std::vector<std::string> list{"stale"};
  info.SplitAndNormalizeName("a, b;;c", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  info.SplitAndNormalizeName("   ", list, false);
  EXPECT_TRUE(list.empty());
  info.SplitAndNormalizeName(" \"A b\" ; c ", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"A b", "c"}));
  EXPECT_EQ(info.NormalizeNameParts({"a", "x y"}, true, "."), "a.\"x y\"");
  EXPECT_EQ(info.NormalizeNameParts({"a", "x y"}, false, ", "), "a, x y");
  EXPECT_EQ(info.QuoteIfNeed("ok"), "ok");
  EXPECT_EQ(info.QuoteIfNeed("not ok"), "\"not ok\"");
}

TEST(KxSQLInfo, TablesOfRealisticStatements) {
  struct Row {
    const char* Sql;
    std::vector<std::string> Tables;  // "name" or "name alias"
  };
  const Row rows[] = {
      {"SELECT * FROM emp", {"emp"}},
      {"SELECT e.ename, d.dname FROM emp e, dept d WHERE e.deptno = d.deptno", {"emp e", "dept d"}},
      {"SELECT * FROM emp AS e JOIN dept d ON e.deptno = d.deptno LEFT OUTER JOIN loc l ON l.id = d.loc",
       {"emp e", "dept d", "loc l"}},
      {"SELECT * FROM t1 join t2 on t1.a = t2.a, (SELECT x FROM t3) s, TABLE(f(1)) tf", {"t1", "t2"}},
      {"WITH c AS (SELECT * FROM hidden) SELECT * FROM c JOIN emp ON 1 = 1", {"c", "emp"}},
      {"select * from scott.emp e where x in (select y from other)", {"scott.emp e"}},
      {"SELECT * FROM \"My Table\" \"t x\"", {"\"My Table\" \"t x\""}},
      {"SELECT * FROM \"a\"\"b\" t", {"\"a\"\"b\" t"}},
      {"SELECT * FROM emp e ORDER BY 1", {"emp e"}},
      {"SELECT * FROM emp FOR UPDATE OF sal, comm", {"emp"}},
      {"SELECT * FROM emp e GROUP BY x HAVING y > 1 UNION SELECT * FROM dept", {"emp e"}},
      {"SELECT * FROM (emp e JOIN dept d ON e.a = d.a)", {"emp e", "dept d"}},
      {"SELECT * FROM emp, emp", {"emp"}},
      {"SELECT 'FROM x' AS s, a /* FROM y */ FROM emp -- FROM z", {"emp"}},
      {"SELECT * FROM a NATURAL JOIN b CROSS JOIN c", {"a", "b", "c"}},
      {"SELECT * FROM a JOIN b USING (id) WHERE a.x = :p", {"a", "b"}},
      {"SELECT * FROM emp LIMIT 10", {"emp"}},
      {"SELECT * FROM emp; SELECT * FROM dept", {"emp"}},
      {"SELECT a FROM", {}},
      {"UPDATE emp SET x = 1", {}},
      {"SELECT 1", {}},
  };
  TSQLInfo info(SqlLexer());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Sql);
    TKxTablesInfo tables;
    info.ParseTablesInfo(r.Sql, tables);
    EXPECT_EQ(tables.UpdateCount(), 0);
    std::vector<std::string> found;
    for (int32_t i = 0; i < tables.Count(); ++i) {
      const TKxTableInfo* t = tables.GetItem(i);
      EXPECT_EQ(t->Index, i);
      found.push_back(t->TableAlias.empty() ? t->TableName : t->TableName + " " + t->TableAlias);
    }
    EXPECT_EQ(found, r.Tables);
    // The indexes were rebuilt when the update closed.
    for (int32_t i = 0; i < tables.Count(); ++i) {
      EXPECT_EQ(tables.IndexByName(tables.GetItem(i)->TableName), i);
    }
  }
}

TEST(KxSQLInfo, ColumnsOfRealisticStatements) {
  struct Row {
    const char* Sql;
    std::vector<std::string> Columns;  // "name|table|expr|alias"
  };
  const Row rows[] = {
      {"SELECT a, t.b x, count(*) c FROM t", {"a|||", "b|t||x", "||count()|c"}},
      {"SELECT DISTINCT e.ename AS \"Employee Name\", e.* FROM emp e", {"ename|e||Employee Name", "*|e||"}},
      {"SELECT a + b, 'it''s :x' str, NULL FROM t", {"||a+b|", "||'it''s :x'|str", "||NULL|"}},
      {"WITH q AS (SELECT z FROM y) SELECT q.a, b FROM q", {"a|q||", "b|||"}},
      {"SELECT s.t.col, \"Mixed\".\"Col\" FROM s.t", {"col|s.t||", "Col|Mixed||"}},
      {"SELECT a FROM t WHERE b = (SELECT c FROM u)", {"a|||"}},
      {"SELECT :p1 AS v, x FROM t", {"||:p1|v", "x|||"}},
      {"SELECT a -- , b\n, c /* , d */ FROM t", {"a|||", "c|||"}},
      {"SELECT * FROM t", {"*|||"}},
      {"SELECT f(a, b) FROM t", {"||f()|"}},
      {"DELETE FROM t", {}},
      {"SELECT", {}},
  };
  TSQLInfo info(SqlLexer());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Sql);
    TKxColumnsInfo columns;
    info.ParseColumnsInfo(r.Sql, columns);
    std::vector<std::string> found;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const TKxColumnInfo* c = columns.GetItem(i);
      EXPECT_EQ(c->TableIndex, -1);
      found.push_back(c->Name + "|" + c->Table + "|" + c->Expr + "|" + c->Alias);
    }
    EXPECT_EQ(found, r.Columns);
  }
}

TEST(KxSQLInfo, CaseExpressionKeepsItsAlias) {
  TSQLInfo info(SqlLexer());
  TKxColumnsInfo columns;
  info.ParseColumnsInfo("SELECT CASE WHEN a > 0 THEN 1 ELSE 0 END flag, b FROM t", columns);
  ASSERT_EQ(columns.Count(), 2);
  EXPECT_EQ(columns.GetItem(0)->Name, "");
  EXPECT_NE(columns.GetItem(0)->Expr, "");
  EXPECT_EQ(columns.GetItem(0)->Alias, "flag");
  EXPECT_EQ(columns.GetItem(1)->Name, "b");
}

TEST(KxSQLInfo, AnalysisWithoutLexerFailsAnAssertion) {
  TSQLInfo info(nullptr);
  TKxTablesInfo tables;
  TKxColumnsInfo columns;
  try {
    info.ParseTablesInfo("SELECT * FROM t", tables);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (KxAccess)");
  }
  EXPECT_THROW(info.ParseColumnsInfo("SELECT a FROM t", columns), EAssertionFailed);
}

TEST(KxSQLInfo, DefaultInstanceExistsAfterStartup) {
  ASSERT_NE(DefaultSQLInfo(), nullptr);
  EXPECT_EQ(DefaultSQLInfo()->ParserClass(), nullptr);
  EXPECT_EQ(DefaultSQLInfo()->LeftQuote(), '"');
  EXPECT_EQ(DefaultSQLInfo()->IdentCase(), icMixed);
  EXPECT_TRUE(DefaultSQLInfo()->QuotedParamNames());
  EXPECT_TRUE(DefaultSQLInfo()->AsBeforeTableAlias());
}

}  // namespace
}  // namespace kx
