#include "core/KxSQLParser.h"

#include <gtest/gtest.h>

#include "core/KxExceptions.h"

namespace kx {
namespace {

const TSQLParserClass& Sql() { return TSQLParser::Class(); }

TEST(SQLParser, ClassAndDialectTests) {
  std::unique_ptr<TSQLParser> p = Sql().Create("select");
  EXPECT_STREQ(p->ClassName(), "TSQLParser");
  EXPECT_EQ(&p->ParserClass(), &Sql());
  EXPECT_EQ(p->GetNextCode(), lxSELECT);

  EXPECT_TRUE(p->IsSelectModifier(100));
  EXPECT_TRUE(p->IsSelectModifier(110));
  EXPECT_FALSE(p->IsSelectModifier(147));
  EXPECT_FALSE(p->IsSignificantLexem(lkString));
  EXPECT_TRUE(p->IsSignificantLexem(lkIdent));
  EXPECT_FALSE(p->IsDialectOptionSet());
  EXPECT_TRUE(Sql().IsFunctionOrConst("NULL"));
  EXPECT_FALSE(Sql().IsFunctionOrConst("SYSDATE"));
  EXPECT_FALSE(Sql().IsQuasiColumn("ROWID"));

  struct Row {
    int32_t a, b, want;
  } rows[] = {
      {155, 135, -1}, {135, 155, 1}, {118, 118, 0}, {122, 129, -1},
      {129, 119, 1},  {116, 155, -2}, {155, 116, -2},
  };
  for (const Row& r : rows) EXPECT_EQ(p->CompareClauses(r.a, r.b), r.want) << r.a << " vs " << r.b;
  for (int32_t code : {155, 118, 119, 152, 122, 129, 135}) EXPECT_TRUE(p->IsClauseLexem(code)) << code;
  EXPECT_FALSE(p->IsClauseLexem(116));
  EXPECT_EQ(SQLClauses()->Count(), 7);
}

TEST(SQLParser, GetClauses) {
  struct Row {
    const char* sql;
    bool skipComments;
    const char* marker;
    const char *from, *where, *orderBy;
  } rows[] = {
      {"SELECT A FROM T WHERE B=1", true, "", "T", "B=1", ""},
      {"SELECT A FROM T GROUP BY A", true, "", "T", "", ""},
      {"SELECT A FROM (SELECT B FROM U WHERE C=1) X", true, "", "(SELECT B FROM U WHERE C=1) X", "", ""},
      {"WITH Q AS (SELECT 1 FROM DUAL WHERE 1=0) SELECT * FROM Q WHERE Z=1 ORDER BY Z", true, "", "Q", "Z=1", "Z"},
      {"SELECT * FROM T &WHERE", true, "&", "T &", "", ""},
      {"SELECT * FROM T & WHERE A=1", true, "&", "T &", "", ""},
      {"SELECT * FROM T WHERE A=1", true, "&", "T", "A=1", ""},
      {"SELECT \"WHERE\" FROM \"ORDER\" WHERE \"FROM\" = 'WHERE' ORDER BY \"GROUP\"", true, "", "\"ORDER\"",
       "\"FROM\" = 'WHERE'", "\"GROUP\""},
      {"SELECT A /* FROM X */ FROM T -- WHERE c\n WHERE B=1", true, "", "T", "B=1", ""},
      {"SELECT A /* FROM X */ FROM T -- WHERE c\n WHERE B=1", false, "", "T -- WHERE c", "B=1", ""},
      {"SELECT A FROM T UNION SELECT B FROM U WHERE C=1", true, "", "T", "", ""},
      {"SELECT * FROM T ORDER BY A, B DESC", true, "", "T", "", "A, B DESC"},
      {"SELECT * FROM (SELECT * FROM U ORDER BY X) ORDER BY Y /*c*/ OFFSET 5 ROWS", true, "",
       "(SELECT * FROM U ORDER BY X)", "", "Y"},
      {"SELECT * FROM T ORDER BY (A), F(B, C)\n", true, "", "T", "", "(A), F(B, C)"},
      {"SELECT * FROM T ORDER BY", true, "", "T", "", ""},
      {"SELECT * FROM", true, "", "", "", ""},
      {"UPDATE T SET A=1 WHERE B=2", true, "", "", "", ""},
      {"(SELECT A FROM T)", true, "", "", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SQLGetFrom(r.sql, Sql(), r.skipComments, r.marker), r.from) << r.sql;
    EXPECT_EQ(SQLGetWhere(r.sql, Sql(), r.skipComments, r.marker), r.where) << r.sql;
    EXPECT_EQ(SQLGetOrderBy(r.sql, Sql()), r.orderBy) << r.sql;
  }
}

TEST(SQLParser, AddWhere) {
  struct Row {
    const char* sql;
    bool skipComments;
    const char* want;
  } rows[] = {
      {"SELECT * FROM T WHERE A=1 ORDER BY B", true, "SELECT * FROM T WHERE (A=1) AND C=2  ORDER BY B"},
      {"SELECT * FROM T ORDER BY B", true, "SELECT * FROM T\nWHERE C=2  ORDER BY B"},
      {"SELECT * FROM T", true, "SELECT * FROM T\nWHERE C=2 "},
      {"SELECT * FROM T;", true, "SELECT * FROM T\nWHERE C=2 ;"},
      {"SELECT * FROM T WHERE", true, "SELECT * FROM T WHERE C=2"},
      {"SELECT * FROM (SELECT * FROM U WHERE X=1) Q WHERE Y=2", true,
       "SELECT * FROM (SELECT * FROM U WHERE X=1) Q WHERE (Y=2) AND C=2 "},
      {"SELECT * FROM T WHERE A=1 -- x", false, "SELECT * FROM T WHERE (A=1 -- x\n) AND C=2 "},
      {"SELECT * FROM T WHERE A=1 -- x", true, "SELECT * FROM T WHERE (A=1) AND C=2  -- x"},
      {"SELECT * FROM T WHERE A='ORDER' /* GROUP BY */ GROUP BY A", true,
       "SELECT * FROM T WHERE (A='ORDER') AND C=2  /* GROUP BY */ GROUP BY A"},
      {"WITH \"Q\" AS (SELECT 1 FROM DUAL WHERE 1=1) SELECT \"WHERE\" FROM \"Q\" ORDER BY 1", true,
       "WITH \"Q\" AS (SELECT 1 FROM DUAL WHERE 1=1) SELECT \"WHERE\" FROM \"Q\"\nWHERE C=2  ORDER BY 1"},
      {"SELECT * FROM T &WHERE", true, "SELECT * FROM T &WHERE\nWHERE C=2 "},
      {"SELECT * FROM (T)ORDER BY B", true, "SELECT * FROM (T)\nWHERE C=2 ORDER BY B"},
      {"UPDATE T SET A=1", true, "UPDATE T SET A=1"},
  };
  for (const Row& r : rows) EXPECT_EQ(SQLAddWhere(r.sql, "C=2", Sql(), r.skipComments, "&"), r.want) << r.sql;
  EXPECT_EQ(SQLAddWhere("SELECT * FROM T", " \t", Sql(), true), "SELECT * FROM T");

  std::string condition = "C=2";
  int64_t bracketPos = 0, insertPos = 0;
  SQLWhereInsertPoint("DELETE FROM T", condition, Sql(), true, "", bracketPos, insertPos);
  EXPECT_EQ(bracketPos, -1);
  EXPECT_EQ(insertPos, -1);
  SQLWhereInsertPoint("SELECT * FROM T WHERE A=1 ORDER BY B", condition, Sql(), true, "", bracketPos, insertPos);
  EXPECT_EQ(condition, ") AND C=2 ");
  EXPECT_EQ(bracketPos, 23);  // 1-based index of "A"
  EXPECT_EQ(insertPos, 25);   // 0-based offset of the blank before ORDER
}

TEST(SQLParser, SetWhere) {
  struct Row {
    const char *sql, *condition, *want;
  } rows[] = {
      {"SELECT * FROM T WHERE A=1 ORDER BY B", "C=2", "SELECT * FROM T WHERE C=2 ORDER BY B"},
      {"SELECT * FROM T WHERE A=1 ORDER BY B", "", "SELECT * FROM T ORDER BY B"},
      {"SELECT * FROM T ORDER BY B", "C=2", "SELECT * FROM T WHERE C=2 ORDER BY B"},
      {"SELECT * FROM T", "C=2", "SELECT * FROM T WHERE C=2"},
      {"SELECT * FROM T", "", "SELECT * FROM T"},
      {"SELECT * FROM T WHERE A=1", "", "SELECT * FROM T"},
      {"SELECT * FROM T WHERE A=1", "C=2", "SELECT * FROM T WHERE C=2"},
      {"SELECT * FROM T WHERE A=1;", "C=2", "SELECT * FROM T WHERE C=2;"},
      {"SELECT * FROM T;", "C=2", "SELECT * FROM T WHERE C=2;"},
      {"SELECT * FROM (SELECT * FROM U WHERE X=1) Q WHERE Y=2 GROUP BY Z", "C=2",
       "SELECT * FROM (SELECT * FROM U WHERE X=1) Q WHERE C=2 GROUP BY Z"},
      {"SELECT \"WHERE\" FROM T WHERE A='WHERE'  ORDER BY 1", "", "SELECT \"WHERE\" FROM T  ORDER BY 1"},
      {"SELECT * FROM T\r\nORDER BY B", "C=2", "SELECT * FROM T\n  WHERE C=2\r\nORDER BY B"},
      {"SELECT * FROM T WHERE(A=1)ORDER BY B", "C=2", "SELECT * FROM T WHERE C=2 ORDER BY B"},
      {"SELECT * FROM T WHERE(A=1)ORDER BY B", "", "SELECT * FROM T ORDER BY B"},
      {"SELECT * FROM (T)GROUP BY B", "C=2", "SELECT * FROM (T) WHERE C=2 GROUP BY B"},
      {"INSERT INTO T VALUES (1)", "C=2", "INSERT INTO T VALUES (1)"},
  };
  for (const Row& r : rows) EXPECT_EQ(SQLSetWhere(r.sql, r.condition, Sql(), true), r.want) << r.sql;
}

TEST(SQLParser, SetOrderBy) {
  struct Row {
    const char *sql, *fields, *want;
  } rows[] = {
      {"SELECT * FROM T", "A;B", "SELECT * FROM T ORDER BY A,B"},
      {"SELECT * FROM T ORDER BY X", "A,B", "SELECT * FROM T ORDER BY A,B"},
      {"SELECT * FROM T ORDER BY X", "", "SELECT * FROM T"},
      {"SELECT * FROM T ORDER BY X DESC", "", "SELECT * FROM T"},
      {"SELECT * FROM T", "", "SELECT * FROM T"},
      {"SELECT * FROM T ORDER BY X;", "A", "SELECT * FROM T ORDER BY A;"},
      {"SELECT * FROM T;", "A", "SELECT * FROM T ORDER BY A;"},
      {"SELECT * FROM (SELECT * FROM U ORDER BY Q) X ORDER BY CASE WHEN A IS NULL THEN 0 ELSE 1 END DESC, B LIMIT 5",
       "C", "SELECT * FROM (SELECT * FROM U ORDER BY Q) X ORDER BY C LIMIT 5"},
      {"SELECT * FROM T ORDER BY X LIMIT 5", "", "SELECT * FROM T LIMIT 5"},
      {"SELECT * FROM T /* ORDER BY Z */ ORDER BY X -- c", "A", "SELECT * FROM T /* ORDER BY Z */ ORDER BY A"},
      {"SELECT \"ORDER\" FROM T ORDER BY \"BY\"", "A", "SELECT \"ORDER\" FROM T ORDER BY A"},
      {"SELECT *\r\nFROM T", "A", "SELECT *\r\nFROM T\n  ORDER BY A"},
      {"WITH Q AS (SELECT 1 X FROM DUAL ORDER BY 1) SELECT * FROM Q", "X",
       "WITH Q AS (SELECT 1 X FROM DUAL ORDER BY 1) SELECT * FROM Q ORDER BY X"},
      {"SELECT * FROM T ORDER BY(X)", "A", "SELECT * FROM T ORDER BY A"},
      {"UPDATE T SET A=1", "A", "UPDATE T SET A=1"},
  };
  for (const Row& r : rows) EXPECT_EQ(SQLSetOrderBy(r.sql, r.fields, Sql()), r.want) << r.sql;
}

TEST(SQLParser, LexerErrorsPassThrough) {
  try {
    SQLGetWhere("SELECT * FROM T WHERE \x02", Sql(), true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parser: The unknown symbol $02  '\x02'");
  }
  EXPECT_THROW(SQLSetOrderBy("SELECT \x03", "A", Sql()), Exception);
}

}  // namespace
}  // namespace kx
