/*
 * Checks the routines that read, add, replace and remove clauses of a SQL text, working on strings
 * in and strings out. Fixed tables pin the exact result, blanks and line breaks included;
 * generated statements then check that a rewrite leaves the other clauses alone, and random token
 * strings check that malformed text still gives a result. Sql() supplies the parser class to the
 * routines, and the ClauseRoutine constants give them one signature so that a table row or a loop
 * can choose among them. Setting a clause to an empty text is the way to remove it.
 */
#include "core/KxSQLParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

const TSQLParserClass& Sql() { return TSQLParser::Class(); }

TEST(SQLParser, ClassAndDialectTests) {
  std::unique_ptr<TSQLParser> p = Sql().Create("select");
  EXPECT_STREQ(p->ClassName(), "TSQLParser");
  EXPECT_EQ(&p->ParserClass(), &Sql());
  // The text is in lower case, so this also shows that keywords are recognised without regard to
  // case.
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

  // The result is -1 when the first clause stands earlier in a statement, 1 when it stands later
  // and 0 for the same one. It is -2, in either order, when one code is no clause: 116 is the code
  // that IsClauseLexem refuses below.
  struct Row {
    int32_t a, b, want;
  } rows[] = {
      {155, 135, -1}, {135, 155, 1}, {118, 118, 0}, {122, 129, -1},
      {129, 119, 1},  {116, 155, -2}, {155, 116, -2},
  };
  for (const Row& r : rows) EXPECT_EQ(p->CompareClauses(r.a, r.b), r.want) << r.a << " vs " << r.b;
  for (int32_t code : {155, 118, 119, 152, 122, 129, 135}) EXPECT_TRUE(p->IsClauseLexem(code)) << code;
  EXPECT_FALSE(p->IsClauseLexem(116));
  // Together with the seven codes accepted above, this count shows that the list holds no further
  // clause.
  EXPECT_EQ(SQLClauses()->Count(), 7);
}

// Only clauses of the outermost SELECT count: those inside brackets, a WITH query, quotes or
// comments are passed over, and a UNION ends the search. A missing clause, a clause without a
// body, a statement that is no SELECT and a SELECT wrapped in brackets all give an empty text.
TEST(SQLParser, GetClauses) {
  struct Row {
    const char* sql;
    // With true, a comment at the end of a body is cut off; with false it stays. The same
    // statement thus gives FROM "T" in one row and "T -- WHERE c" in the next.
    bool skipComments;
    // A WHERE behind this marker yields no condition, with or without a blank between them, yet it
    // still ends the FROM body: "T & WHERE A=1" gives FROM "T &" and an empty WHERE. Without a
    // marker in the text the WHERE is read as usual.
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

// The old condition is put in brackets because AND binds tighter than OR: without them, adding C=2
// to "A=1 OR B=2" would restrict only B=2. The added text ends in a blank of its own, which gives
// the two blanks before ORDER BY and keeps "(T)ORDER" from running into the condition.
TEST(SQLParser, AddWhere) {
  struct Row {
    const char* sql;
    // With false, the comment counts as part of the condition, so a line break must come before
    // the closing bracket, or "-- x" would swallow it. With true, the text goes in front of the
    // comment.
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
  // The marker is passed for every row but matters only for "T &WHERE": that WHERE is not taken
  // for a clause, so a new one is added behind it.
  for (const Row& r : rows) EXPECT_EQ(SQLAddWhere(r.sql, "C=2", Sql(), r.skipComments, "&"), r.want) << r.sql;
  // A condition of blanks alone adds nothing, not even an empty WHERE.
  EXPECT_EQ(SQLAddWhere("SELECT * FROM T", " \t", Sql(), true), "SELECT * FROM T");

  // The condition goes in as plain text and comes back as the text to insert, here with the
  // closing bracket and AND in front.
  std::string condition = "C=2";
  int64_t bracketPos = 0, insertPos = 0;
  // A statement that is no SELECT gives -1 for both positions. The same variable serves the next
  // call, which expects the bare condition in it.
  SQLWhereInsertPoint("DELETE FROM T", condition, Sql(), true, "", bracketPos, insertPos);
  EXPECT_EQ(bracketPos, -1);
  EXPECT_EQ(insertPos, -1);
  SQLWhereInsertPoint("SELECT * FROM T WHERE A=1 ORDER BY B", condition, Sql(), true, "", bracketPos, insertPos);
  EXPECT_EQ(condition, ") AND C=2 ");
  // The positions count from different bases: 23 means offset 22, while 25 is an offset already.
  // Putting the bracket in first would move the second point from 25 to 26.
  EXPECT_EQ(bracketPos, 23);  // 1-based index of "A"
  EXPECT_EQ(insertPos, 25);   // 0-based offset of the blank before ORDER
}

// The condition replaces the old one as given, without the brackets that SQLAddWhere uses. An
// empty one removes the clause with the blanks before it, while blanks behind it stay, so "WHERE
// A='WHERE'  ORDER BY 1" leaves two blanks. Keywords glued to a bracket get a blank, and text that
// is no SELECT comes back unchanged.
TEST(SQLParser, SetWhere) {
  // A new clause goes on the same line in a one-line statement. If the statement has line breaks,
  // it starts a new line with two blanks, and that break is "\n" even where the statement itself
  // uses "\r\n".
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

// The new list replaces the whole old one, including DESC and a CASE with its END, and stops
// before LIMIT, a ";" or a trailing comment. An ORDER BY inside brackets, a WITH query or a
// comment is left alone.
TEST(SQLParser, SetOrderBy) {
  struct Row {
    // Field names may be separated by ";" as well as ",": "A;B" is written out as "A,B".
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
      {"SELECT * FROM T /* ORDER BY Z */ ORDER BY X -- c", "A", "SELECT * FROM T /* ORDER BY Z */ ORDER BY A -- c"},
      {"SELECT \"ORDER\" FROM T ORDER BY \"BY\"", "A", "SELECT \"ORDER\" FROM T ORDER BY A"},
      {"SELECT *\r\nFROM T", "A", "SELECT *\r\nFROM T\n  ORDER BY A"},
      {"WITH Q AS (SELECT 1 X FROM DUAL ORDER BY 1) SELECT * FROM Q", "X",
       "WITH Q AS (SELECT 1 X FROM DUAL ORDER BY 1) SELECT * FROM Q ORDER BY X"},
      {"SELECT * FROM T ORDER BY(X)", "A", "SELECT * FROM T ORDER BY A"},
      {"UPDATE T SET A=1", "A", "UPDATE T SET A=1"},
  };
  for (const Row& r : rows) EXPECT_EQ(SQLSetOrderBy(r.sql, r.fields, Sql()), r.want) << r.sql;
}

// Where a clause ends, the same for every routine: a ";" at depth 0 ends
// the statement whatever follows it, and a ")" that closes no "(" hides no
// clause after it.
TEST(SQLParser, ClauseEndsAlikeInEveryRoutine) {
  // Each statement goes through all four routines, so they must agree on where a clause ends. In
  // the row with two statements, ORDER BY E belongs to the second: the first has no order list,
  // and a new one goes in front of the ";". A ";" inside quotes ends nothing, and a surplus ")"
  // stays part of the condition, as in "(B=1))".
  struct Row {
    const char* sql;
    const char *where, *setWhere, *orderBy, *setOrderBy;  // the condition "C=2", the list "A"
  } rows[] = {
      {"SELECT * FROM T WHERE B=1 ORDER BY X; ", "B=1", "SELECT * FROM T WHERE C=2 ORDER BY X; ", "X",
       "SELECT * FROM T WHERE B=1 ORDER BY A; "},
      {"SELECT * FROM T WHERE B=1;\n", "B=1", "SELECT * FROM T WHERE C=2;\n", "",
       "SELECT * FROM T WHERE B=1 ORDER BY A;\n"},
      {"SELECT * FROM T WHERE B=1 ; -- done", "B=1", "SELECT * FROM T WHERE C=2 ; -- done", "",
       "SELECT * FROM T WHERE B=1 ORDER BY A ; -- done"},
      {"SELECT * FROM T ORDER BY X;\n", "", "SELECT * FROM T WHERE C=2 ORDER BY X;\n", "X",
       "SELECT * FROM T ORDER BY A;\n"},
      {"SELECT * FROM T WHERE B=1; SELECT * FROM U WHERE D=2 ORDER BY E", "B=1",
       "SELECT * FROM T WHERE C=2; SELECT * FROM U WHERE D=2 ORDER BY E", "",
       "SELECT * FROM T WHERE B=1 ORDER BY A; SELECT * FROM U WHERE D=2 ORDER BY E"},
      {"SELECT * FROM T WHERE B=';' ORDER BY X", "B=';'", "SELECT * FROM T WHERE C=2 ORDER BY X", "X",
       "SELECT * FROM T WHERE B=';' ORDER BY A"},
      {"SELECT * FROM T WHERE (B=1)) ORDER BY X", "(B=1))", "SELECT * FROM T WHERE C=2 ORDER BY X", "X",
       "SELECT * FROM T WHERE (B=1)) ORDER BY A"},
      {"SELECT A) FROM T WHERE B=1 ORDER BY X;", "B=1", "SELECT A) FROM T WHERE C=2 ORDER BY X;", "X",
       "SELECT A) FROM T WHERE B=1 ORDER BY A;"},
      {"SELECT * FROM T WHERE B IN (SELECT D FROM U WHERE E=1 ORDER BY D) ORDER BY X",
       "B IN (SELECT D FROM U WHERE E=1 ORDER BY D)", "SELECT * FROM T WHERE C=2 ORDER BY X", "X",
       "SELECT * FROM T WHERE B IN (SELECT D FROM U WHERE E=1 ORDER BY D) ORDER BY A"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SQLGetWhere(r.sql, Sql(), true), r.where) << r.sql;
    EXPECT_EQ(SQLSetWhere(r.sql, "C=2", Sql(), true), r.setWhere) << r.sql;
    EXPECT_EQ(SQLGetOrderBy(r.sql, Sql()), r.orderBy) << r.sql;
    EXPECT_EQ(SQLSetOrderBy(r.sql, "A", Sql()), r.setOrderBy) << r.sql;
  }
}

// A routine under test with its one text argument (a condition, a field
// list, or nothing).
struct ClauseRoutine {
  const char* name;
  // A lambda without captures converts to this pointer, so the parser class and the comment flag
  // have to be fixed inside each lambda. The getters ignore the argument.
  std::string (*run)(std::string_view sql, std::string_view argument);
};
using TText = std::string_view;

const ClauseRoutine kGetFrom{"SQLGetFrom", [](TText sql, TText) { return SQLGetFrom(sql, Sql(), true); }};
const ClauseRoutine kGetWhere{"SQLGetWhere", [](TText sql, TText) { return SQLGetWhere(sql, Sql(), true); }};
// HAVING is read through the general SQLGetClause, which is told by lexeme code which clause to
// look for.
const ClauseRoutine kGetHaving{"SQLGetClause HAVING",
                               [](TText sql, TText) { return SQLGetClause(sql, Sql(), true, lxHAVING); }};
const ClauseRoutine kGetOrderBy{"SQLGetOrderBy", [](TText sql, TText) { return SQLGetOrderBy(sql, Sql()); }};
const ClauseRoutine kAddWhere{"SQLAddWhere", [](TText sql, TText c) { return SQLAddWhere(sql, c, Sql(), true); }};
const ClauseRoutine kSetWhere{"SQLSetWhere", [](TText sql, TText c) { return SQLSetWhere(sql, c, Sql(), true); }};
// Passes false for the comment flag, so a comment at the end of FROM belongs to its body and the
// new WHERE has to go behind it.
const ClauseRoutine kSetWhereWithComments{"SQLSetWhere, comments kept",
                                          [](TText sql, TText c) { return SQLSetWhere(sql, c, Sql(), false); }};
const ClauseRoutine kSetOrderBy{"SQLSetOrderBy", [](TText sql, TText f) { return SQLSetOrderBy(sql, f, Sql()); }};

// The clause routines change only the clause they are asked for: what
// follows it (a statement's tail, later clauses, a ";") and comments in
// front of it stay where they are.
TEST(SQLParser, RewritesKeepTheRestOfTheStatement) {
  // Blanks are part of the expected text. SQLAddWhere leaves its own blank in front of the one
  // already there, hence two before FOR UPDATE, while SQLSetWhere leaves one. When a clause is cut
  // out behind a "--" comment, the line break ending that comment must stay: in "-- keep\n;" the
  // ";" would otherwise become part of the comment.
  struct Row {
    // Refers to one of the constants above, which outlive the table.
    const ClauseRoutine& routine;
    const char *sql, *argument, *want;
  } rows[] = {
      // The tail of a statement is no part of the WHERE condition.
      {kSetWhere, "SELECT * FROM T WHERE A=1 FOR UPDATE", "C=2", "SELECT * FROM T WHERE C=2 FOR UPDATE"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 FOR UPDATE", "", "SELECT * FROM T FOR UPDATE"},
      {kSetWhere, "SELECT * FROM T FOR UPDATE", "C=2", "SELECT * FROM T WHERE C=2 FOR UPDATE"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 FOR UPDATE;", "C=2", "SELECT * FROM T WHERE C=2 FOR UPDATE;"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 LIMIT 10 OFFSET 5", "C=2", "SELECT * FROM T WHERE C=2 LIMIT 10 OFFSET 5"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 OFFSET 5 ROWS FETCH FIRST 5 ROWS ONLY", "C=2",
       "SELECT * FROM T WHERE C=2 OFFSET 5 ROWS FETCH FIRST 5 ROWS ONLY"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 FETCH FIRST 5 ROWS ONLY", "", "SELECT * FROM T FETCH FIRST 5 ROWS ONLY"},
      {kSetWhere, "SELECT * FROM T WHERE A=1 LOCK IN SHARE MODE", "C=2", "SELECT * FROM T WHERE C=2 LOCK IN SHARE MODE"},
      {kSetWhere, "SELECT * FROM T WHERE (A=1)FOR UPDATE", "C=2", "SELECT * FROM T WHERE C=2 FOR UPDATE"},
      {kAddWhere, "SELECT * FROM T WHERE A=1 FOR UPDATE", "C=2", "SELECT * FROM T WHERE (A=1) AND C=2  FOR UPDATE"},
      {kAddWhere, "SELECT * FROM T FOR UPDATE OF T.A", "C=2", "SELECT * FROM T\nWHERE C=2  FOR UPDATE OF T.A"},
      {kAddWhere, "SELECT * FROM T WHERE A=1 GROUP BY A HAVING COUNT(*)>1", "C=2",
       "SELECT * FROM T WHERE (A=1) AND C=2  GROUP BY A HAVING COUNT(*)>1"},
      {kAddWhere, "SELECT * FROM T WHERE A=1 LIMIT 5", "C=2", "SELECT * FROM T WHERE (A=1) AND C=2  LIMIT 5"},
      {kAddWhere, "SELECT * FROM T WHERE A=1; SELECT 2 FROM U", "C=2",
       "SELECT * FROM T WHERE (A=1) AND C=2 ; SELECT 2 FROM U"},
      {kGetWhere, "SELECT * FROM T WHERE A=1 FOR UPDATE", "", "A=1"},
      {kGetFrom, "SELECT * FROM T FOR UPDATE", "", "T"},
      {kGetFrom, "SELECT * FROM T LIMIT 5", "", "T"},
      {kSetOrderBy, "SELECT * FROM T FOR UPDATE", "A", "SELECT * FROM T ORDER BY A FOR UPDATE"},
      {kSetOrderBy, "SELECT * FROM T LIMIT 5", "A", "SELECT * FROM T ORDER BY A LIMIT 5"},
      {kSetOrderBy, "SELECT * FROM T ORDER BY X FOR UPDATE", "", "SELECT * FROM T FOR UPDATE"},
      // The ORDER BY list ends before a final ";".
      {kGetOrderBy, "SELECT * FROM T ORDER BY A;", "", "A"},
      {kGetOrderBy, "SELECT * FROM T ORDER BY A, B DESC ;\n", "", "A, B DESC"},
      {kGetOrderBy, "SELECT * FROM T ORDER BY A; SELECT * FROM U ORDER BY B", "", "A"},
      {kGetOrderBy, "SELECT * FROM T; SELECT * FROM U ORDER BY B", "", ""},
      // HAVING comes after GROUP BY.
      {kGetHaving, "SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1 ORDER BY A", "", "COUNT(*) > 1"},
      {kGetHaving, "SELECT A FROM T WHERE B=1 GROUP BY A HAVING SUM(C) > 0", "", "SUM(C) > 0"},
      {kGetHaving, "SELECT A FROM T GROUP BY A", "", ""},
      {kGetHaving, "SELECT A FROM T GROUP BY A UNION SELECT B FROM U GROUP BY B HAVING COUNT(*) > 1", "", ""},
      // A comment in front of the clause that is cut out stays.
      {kSetOrderBy, "SELECT * FROM T /* keep */ ORDER BY X", "", "SELECT * FROM T /* keep */"},
      {kSetOrderBy, "SELECT * FROM T -- keep\nORDER BY X;", "", "SELECT * FROM T -- keep\n;"},
      {kSetWhere, "SELECT * FROM T -- keep\nWHERE A=1 ORDER BY B", "", "SELECT * FROM T -- keep\n ORDER BY B"},
      {kSetOrderBy, "SELECT * FROM T /* keep */ORDER BY X LIMIT 5", "", "SELECT * FROM T /* keep */ LIMIT 5"},
      {kSetWhere, "SELECT * FROM T /* keep */ WHERE A=1 ORDER BY B", "", "SELECT * FROM T /* keep */ ORDER BY B"},
      // A clause body starts at its first lexeme, also when it is glued to
      // the keyword, and the bracket goes in front of it.
      {kGetFrom, "SELECT * FROM(SELECT 1 FROM DUAL)X WHERE A=1", "", "(SELECT 1 FROM DUAL)X"},
      {kGetWhere, "SELECT * FROM T WHERE  A=1", "", "A=1"},
      {kAddWhere, "SELECT * FROM T WHERE'x'=A", "C=2", "SELECT * FROM T WHERE('x'=A) AND C=2 "},
      {kAddWhere, "SELECT * FROM T WHERE  A=1", "C=2", "SELECT * FROM T WHERE  (A=1) AND C=2 "},
      // A condition added behind a comment does not go into it.
      {kSetWhereWithComments, "SELECT * FROM T -- note", "C=2", "SELECT * FROM T -- note\n  WHERE C=2"},
      {kSetWhereWithComments, "SELECT * FROM T /* note */ ORDER BY B", "C=2",
       "SELECT * FROM T /* note */\n  WHERE C=2 ORDER BY B"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.routine.run(r.sql, r.argument), r.want) << r.routine.name << " of " << r.sql << " with " << r.argument;
}

// Statements built from known clause bodies with blanks and comments of
// every kind between the words: each routine finds the bodies it was built
// from, and a rewrite of one clause leaves the others and the statement's
// end as they were.
TEST(SQLParser, GeneratedStatements) {
  // A block comment alone is enough to separate two words. The "--" comment carries its own line
  // break, since without one it would swallow the next word.
  const char* gaps[] = {" ", "  ", "\n", "\r\n", " /* c */ ", "/* c */", "\t-- c\n"};
  // Some bodies hold text that looks like the end of a clause: a nested WHERE and ORDER BY here,
  // and a ";" or the words ORDER BY inside quotes among the conditions. In the lists that follow,
  // an empty entry leaves that clause out.
  const std::vector<std::string> froms = {"T", "T A, U B", "(SELECT X FROM V WHERE Y=1 ORDER BY X) Q"};
  const std::vector<std::string> wheres = {"", "A=1", "A IN (SELECT B FROM U WHERE C=';')", "(A=1 OR B=2)",
                                           "X = 'ORDER BY' AND Y IS NOT NULL"};
  const std::vector<std::string> groups = {"", "A, B"};
  const std::vector<std::string> havings = {"", "COUNT(*) > 1"};
  const std::vector<std::string> orders = {"", "A DESC, B", "CASE WHEN A IS NULL THEN 0 ELSE 1 END"};
  const std::vector<std::string> tails = {"", "FOR UPDATE", "LIMIT 5", "OFFSET 2 ROWS FETCH FIRST 3 ROWS ONLY"};
  // The last ending brings a second statement with its own WHERE and ORDER BY. Neither may be
  // found when the first statement lacks that clause, and neither may be changed by a rewrite.
  const std::vector<std::string> ends = {"", ";", "; ", ";\n-- next\nSELECT 1 FROM DUAL WHERE 1=1 ORDER BY 1"};
  // The fixed seed gives the same statements on each run of a build, so a failing round can be
  // repeated.
  std::mt19937 rng(20240601);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto gap = [&] { return std::string(gaps[rng() % std::size(gaps)]); };
  for (int round = 0; round < 400; ++round) {
    const std::string from = pick(froms), where = pick(wheres), group = pick(groups);
    // HAVING is drawn only when there is a GROUP BY, so a generated statement never has it alone.
    const std::string having = group.empty() ? "" : pick(havings), order = pick(orders), tail = pick(tails);
    const std::string end = pick(ends);
    std::string sql = "SELECT" + gap() + "*" + gap() + "FROM" + gap() + from;
    std::string beforeWhere = sql;
    if (!where.empty()) {
      // The gap is drawn once and kept in both texts. A second call of gap() could give another
      // one, and the check of the text in front of WHERE at the end of the round would compare
      // against the wrong text.
      beforeWhere += gap();
      sql = beforeWhere + "WHERE" + gap() + where;
    }
    if (!group.empty()) sql += gap() + "GROUP" + gap() + "BY" + gap() + group;
    if (!having.empty()) sql += gap() + "HAVING" + gap() + having;
    if (!order.empty()) sql += gap() + "ORDER" + gap() + "BY" + gap() + order;
    if (!tail.empty()) sql += gap() + tail;
    sql += end;
    SCOPED_TRACE(sql);

    // The bodies of a text, and that it still ends as the statement did.
    auto expectClauses = [&](const std::string& text, const std::string& wantWhere, const std::string& wantOrder) {
      EXPECT_EQ(SQLGetFrom(text, Sql(), true), from) << text;
      EXPECT_EQ(SQLGetWhere(text, Sql(), true), wantWhere) << text;
      EXPECT_EQ(SQLGetClause(text, Sql(), true, lxHAVING), having) << text;
      EXPECT_EQ(SQLGetOrderBy(text, Sql()), wantOrder) << text;
      // Holds the tail and ending in place: a clause added to "... FROM T LIMIT 5;" must go before
      // LIMIT, not after the ";". If both parts are empty, this check is true for any text.
      EXPECT_TRUE(text.ends_with(tail + end)) << text;
    };
    expectClauses(sql, where, order);
    // Writing a body back over itself must give the identical text, with gaps and comments
    // untouched. An empty body is left out, since passing it would ask for a removal.
    if (!where.empty()) {
      EXPECT_EQ(SQLSetWhere(sql, where, Sql(), true), sql);
    }
    if (!order.empty()) {
      EXPECT_EQ(SQLSetOrderBy(sql, order, Sql()), sql);
    }
    expectClauses(SQLSetWhere(sql, "Z=9", Sql(), true), "Z=9", order);
    // An old condition A=1 is expected back as "(A=1) AND Z=9", without the blank that SQLAddWhere
    // leaves behind it. With no old condition there are no brackets.
    expectClauses(SQLAddWhere(sql, "Z=9", Sql(), true), where.empty() ? "Z=9" : "(" + where + ") AND Z=9", order);
    expectClauses(SQLSetOrderBy(sql, "Q", Sql()), where, "Q");
    expectClauses(SQLSetOrderBy(sql, "", Sql()), where, "");
    std::string cut = SQLSetWhere(sql, "", Sql(), true);
    expectClauses(cut, "", order);
    // What stood in front of WHERE stays, comments included.
    EXPECT_TRUE(cut.starts_with(beforeWhere.substr(0, beforeWhere.find_last_not_of(" \t\r\n") + 1))) << cut;
  }
}

// Any text, however malformed, gives a result: no routine raises, and none
// reads or cuts outside the text (the sanitizer build reports it).
TEST(SQLParser, TokenSoup) {
  // Unclosed quotes and comments are in the list on purpose, next to stray brackets, a ";" and the
  // marker.
  const char* tokens[] = {"SELECT", "FROM", "WHERE", "GROUP", "BY", "HAVING", "ORDER", "UNION", "MINUS", "FOR",
                          "UPDATE", "LIMIT", "OFFSET", "FETCH", "LOCK", "WITH", "CASE", "END", "DESC", "(", ")",
                          ";", "&", "A", "'s'", "'", "\"q\"", "1", "=", "/* c */", "/*", "-- c\n", "--", " ", "\n",
                          "\r\n", ",", "*"};
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // About half of the texts start as a SELECT, because the rewriting routines give other
    // statements back unchanged and would do little work on them.
    std::string sql = rng() % 2 ? "SELECT " : "";
    // Adds 0 to 15 tokens with nothing between them, so words may run together: "A" and "FROM"
    // make "AFROM". Blanks and line breaks come only from the tokens themselves.
    for (int n = rng() % 16; n > 0; --n) sql += tokens[rng() % std::size(tokens)];
    SCOPED_TRACE(sql);
    for (bool skipComments : {false, true}) {
      // The results of these calls are not looked at: there is no known right answer for such
      // text, and an exception alone would fail the test.
      SQLGetFrom(sql, Sql(), skipComments, "&");
      SQLGetClause(sql, Sql(), skipComments, lxHAVING, "&");
      SQLAddWhere(sql, "C=2", Sql(), skipComments, "&");
      SQLSetWhere(sql, "C=2", Sql(), skipComments);
      // Whatever the text, removing a clause that is gone changes nothing.
      const std::string noWhere = SQLSetWhere(sql, "", Sql(), skipComments);
      EXPECT_EQ(SQLSetWhere(noWhere, "", Sql(), skipComments), noWhere) << skipComments;
    }
    // The ORDER BY routines have no comment flag, so they run once per text, outside the loop.
    SQLGetOrderBy(sql, Sql());
    SQLSetOrderBy(sql, "A", Sql());
    const std::string noOrder = SQLSetOrderBy(sql, "", Sql());
    EXPECT_EQ(SQLSetOrderBy(noOrder, "", Sql()), noOrder);
  }
}

// A character the lexer does not know is an error rather than odd SQL, and none of the random
// tokens above contains one. Each routine listed must let the lexer's exception out with its
// message unchanged.
TEST(SQLParser, LexerErrorsPassThrough) {
  const std::string unknownSymbol = "Parser: The unknown symbol $02  '\x02'";
  for (const ClauseRoutine* routine : {&kGetFrom, &kGetWhere, &kGetHaving, &kGetOrderBy, &kAddWhere, &kSetWhere, &kSetOrderBy}) {
    try {
      // The blank after the escape is needed: a hex escape takes in all the hex digits that
      // follow, so the F of FROM would become part of it.
      routine->run("SELECT \x02 FROM T", "A");
      // Without this line a routine that returned normally would pass unnoticed. It records a
      // failure without throwing, so the loop goes on to the next routine.
      ADD_FAILURE() << routine->name << " raised nothing";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), unknownSymbol) << routine->name;
    }
  }
}

}  // namespace
}  // namespace kx
