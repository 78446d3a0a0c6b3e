// The Oracle SQL lexer and the connect-descriptor lexer.  Expected codes
// and texts come from the word table, the server's reading of comments and
// the wrapped-unit rule of the Oracle lexer, worked out by hand for each
// text.
#include "oracle/engine/OraParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestStreams.h"
#include "core/KxCollation.h"

namespace kx {
namespace {

using TOraLexemes = std::vector<std::pair<int32_t, std::string>>;

// Every lexeme of the text through GetNext, the end (code 0) included.
template <class Lexer>
TOraLexemes ReadAllLexemes(Lexer& lexer) {
  TOraLexemes result;
  for (;;) {
    std::string text;
    const int32_t code = lexer.GetNext(text);
    result.emplace_back(code, text);
    if (code == lkEnd || result.size() > 10000) return result;
  }
}

TEST(OraParser, OracleWordsHaveTheirCodes) {
  const std::pair<const char*, int32_t> words[] = {
      {"ALTER", 1000},   {"BODY", 1001},      {"CONNECT", 1002},    {"CREATE", 1003},   {"DECLARE", 107},
      {"DEFINE", 1005},  {"DISCONNECT", 1006}, {"EDITIONABLE", 1007}, {"EXEC", 1008},    {"EXIT", 1009},
      {"EXPLAIN", 1010}, {"FUNCTION", 1011},  {"JAVA", 1012},       {"MERGE", 1013},    {"NONEDITIONABLE", 1014},
      {"PACKAGE", 1015}, {"PARTITION", 1016}, {"PAUSE", 1017},      {"PROCEDURE", 1018}, {"PROMPT", 1019},
      {"QUIT", 1020},    {"REM", 1021},       {"REMARK", 1022},     {"REPLACE", 1023},  {"START", 1024},
      {"TRIGGER", 1025}, {"TYPE", 1026},      {"UNDEFINE", 1027},   {"WRAPPED", 1029},  {"ACCEPT", 1030},
      {"GRANT", 1031},   {"REVOKE", 1032},    {"SOURCE", 1033},     {"RESOURCE", 1034}, {"CLASS", 1035},
      // The SQL words stay.
      {"SELECT", 147},   {"WHERE", 155},      {"BEGIN", 103},       {"RETURNING", 143}, {"WITH", 156},
  };
  for (const auto& [word, code] : words) {
    for (std::string spelling : {std::string(word), LowerCaseAscii(word)}) {
      SCOPED_TRACE(spelling);
      TOraParser lexer(spelling);
      std::string text;
      EXPECT_EQ(lexer.GetNext(text), code);
      EXPECT_EQ(text, word);
      EXPECT_EQ(lexer.GetNextCode(), lkEnd);
    }
  }
  // Thirty-five Oracle words, DECLARE among them, none of them a SQL word.
  EXPECT_EQ(OraKeywordLexems()->Count(), SQLKeywordLexems()->Count() + 35);
  // 1004 and 1028 belong to no word.
  for (int32_t i = 0; i < OraKeywordLexems()->Count(); ++i) {
    EXPECT_NE(OraKeywordLexems()->GetValue(i), 1004);
    EXPECT_NE(OraKeywordLexems()->GetValue(i), 1028);
  }
  // The plain SQL lexer does not know them.
  TSQLParser sql("MERGE");
  EXPECT_EQ(sql.GetNextCode(), lkIdent);
}

TEST(OraParser, ClauseOrderAndClassTests) {
  std::unique_ptr<TSQLParser> lexer = TOraParser::Class().Create("x");
  EXPECT_STREQ(lexer->ClassName(), "TOraParser");
  EXPECT_EQ(&lexer->ParserClass(), &TOraParser::Class());
  EXPECT_TRUE(lexer->IsDialectOptionSet());

  const int32_t order[] = {155, 1024, 1002, 118, 119, 152, 122, 129, 135, 115, 1008};
  ASSERT_EQ(OraClauses()->Count(), 11);
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(OraClauses()->Get(i), order[i]) << i;
    for (int32_t j = 0; j < 11; ++j)
      EXPECT_EQ(lexer->CompareClauses(order[i], order[j]), i < j ? -1 : i > j ? 1 : 0) << i << " " << j;
  }
  EXPECT_EQ(lexer->CompareClauses(116, 155), -2);

  struct TNameRow {
    const char* Name;
    bool FunctionOrConst;
    bool QuasiColumn;
  };
  const TNameRow names[] = {
      {"NULL", true, false},    {"SYSDATE", true, false}, {"USER", true, false},
      {"UID", true, false},     {"ROWID", false, true},   {"SYSTIMESTAMP", false, false},
      {"EMPNO", false, false},
  };
  for (const TNameRow& r : names) {
    EXPECT_EQ(TOraParser::Class().IsFunctionOrConst(r.Name), r.FunctionOrConst) << r.Name;
    EXPECT_EQ(TOraParser::Class().IsQuasiColumn(r.Name), r.QuasiColumn) << r.Name;
  }
}

// START WITH and CONNECT BY are clauses of their own: a WHERE condition
// ends in front of them, and the clause routines see them in order.
TEST(OraParser, HierarchicalClausesEndTheWhereCondition) {
  struct TRow {
    const char* Sql;
    const char* From;
    const char* Where;
    const char* OrderBy;
  };
  const TRow rows[] = {
      {"SELECT a FROM t WHERE x = 1 START WITH p IS NULL CONNECT BY PRIOR id = p ORDER BY a", "t", "x = 1", "a"},
      {"SELECT a FROM t START WITH p IS NULL CONNECT BY PRIOR id = p", "t", "", ""},
      {"SELECT a FROM t CONNECT BY PRIOR id = p WHERE x = 2", "t", "", ""},
      {"SELECT a FROM t WHERE y = 3 FOR UPDATE", "t", "y = 3", ""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Sql);
    EXPECT_EQ(SQLGetFrom(r.Sql, TOraParser::Class(), true), r.From);
    EXPECT_EQ(SQLGetWhere(r.Sql, TOraParser::Class(), true), r.Where);
    EXPECT_EQ(SQLGetOrderBy(r.Sql, TOraParser::Class()), r.OrderBy);
  }
}

TEST(OraParser, LiteralsAndComments) {
  struct TRow {
    const char* Text;
    TOraLexemes Expected;
  };
  const TRow rows[] = {
      {"q'[it's]'", {{lkString, "it's"}, {lkEnd, ""}}},
      {"Q'{a}b}' x", {{lkString, "a}b"}, {lkIdent, "x"}, {lkEnd, ""}}},
      {"q'<(a)>'", {{lkString, "(a)"}, {lkEnd, ""}}},
      {"q'!x'y!'", {{lkString, "x'y"}, {lkEnd, ""}}},
      {"q '[x]'", {{lkIdent, "q"}, {lkString, "[x]"}, {lkEnd, ""}}},
      {"emp#1 \"Mixed Name\"", {{lkIdent, "emp#1"}, {lkIdent, "\"Mixed Name\""}, {lkEnd, ""}}},
      {"a /* b */ c -- d\ne", {{lkIdent, "a"}, {lkComment, "/* b */"}, {lkIdent, "c"}, {lkComment, "-- d"},
                                {lkIdent, "e"}, {lkEnd, ""}}},
      // "/*/" opens a comment, as the server reads it; "*/*" closes one.
      {"a /*/ :b */ c", {{lkIdent, "a"}, {lkComment, "/*/ :b */"}, {lkIdent, "c"}, {lkEnd, ""}}},
      {"a /**/ b /*/*/ c", {{lkIdent, "a"}, {lkComment, "/**/"}, {lkIdent, "b"}, {lkComment, "/*/*/"},
                             {lkIdent, "c"}, {lkEnd, ""}}},
      {"a /*/", {{lkIdent, "a"}, {lkComment, "/*/"}, {lkEnd, ""}}},
      // A line comment ends at a lone CR.
      {"a -- b\rc", {{lkIdent, "a"}, {lkComment, "-- b"}, {lkIdent, "c"}, {lkEnd, ""}}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    TOraParser lexer(r.Text);
    EXPECT_EQ(ReadAllLexemes(lexer), r.Expected);
  }
}

TEST(OraParser, WrappedBodyIsOneLexeme) {
  struct TRow {
    const char* Text;
    TOraLexemes Expected;
  };
  const TRow rows[] = {
      // The body runs from after WRAPPED through the blanks after the line
      // that holds only "/".
      {"CREATE OR REPLACE PACKAGE BODY pkg WRAPPED \na000000\n1\nabcd\n/\nSELECT 1 FROM dual",
       {{1003, "CREATE"}, {134, "OR"}, {1023, "REPLACE"}, {1015, "PACKAGE"}, {1001, "BODY"}, {lkIdent, "pkg"},
        {1029, "WRAPPED"}, {lkString, " \na000000\n1\nabcd\n/\n"}, {147, "SELECT"}, {lkNumber, "1"},
        {116, "FROM"}, {lkIdent, "dual"}, {lkEnd, ""}}},
      // A "/" with anything else on its line does not end the body.
      {"create function f wrapped\nab/cd\nx /\n/y\n  /  \n\nEND",
       {{1003, "CREATE"}, {1011, "FUNCTION"}, {lkIdent, "f"}, {1029, "WRAPPED"},
        {lkString, "\nab/cd\nx /\n/y\n  /  \n\n"}, {112, "END"}, {lkEnd, ""}}},
      // CR LF line ends; a comment line inside the body.
      {"create library l WRAPPED\r\nab\r\n-- c\r\n/\r\nx",
       {{1003, "CREATE"}, {lkIdent, "library"}, {lkIdent, "l"}, {1029, "WRAPPED"},
        {lkString, "\r\nab\r\n-- c\r\n/\r\n"}, {lkIdent, "x"}, {lkEnd, ""}}},
      // Without a "/" line the body runs to the end of the text.
      {"create type t WRAPPED\nabc\n",
       {{1003, "CREATE"}, {1026, "TYPE"}, {lkIdent, "t"}, {1029, "WRAPPED"}, {lkString, "\nabc\n"}, {lkEnd, ""}}},
      {"create type t WRAPPED\nabc\n/",
       {{1003, "CREATE"}, {1026, "TYPE"}, {lkIdent, "t"}, {1029, "WRAPPED"}, {lkString, "\nabc\n/"}, {lkEnd, ""}}},
      {"create type t WRAPPED",
       {{1003, "CREATE"}, {1026, "TYPE"}, {lkIdent, "t"}, {1029, "WRAPPED"}, {lkString, ""}, {lkEnd, ""}}},
      // Outside a unit's header WRAPPED is a word like any other.
      {"wrapped\na'b'\n/\nEND",
       {{1029, "WRAPPED"}, {lkIdent, "a"}, {lkString, "b"}, {15, "/"}, {112, "END"}, {lkEnd, ""}}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    TOraParser lexer(r.Text);
    lexer.SkipComments = true;
    EXPECT_EQ(ReadAllLexemes(lexer), r.Expected);
    EXPECT_TRUE(lexer.SkipBlanks);
    EXPECT_TRUE(lexer.SkipComments);
  }
}

// Where a wrapped unit's body starts, by its header: after WRAPPED when
// the text opens with CREATE and a unit's header whose name WRAPPED
// follows; nowhere otherwise (npos).
TEST(OraParser, WrappedOnlyAfterAUnitHeader) {
  constexpr size_t kNone = std::string_view::npos;
  struct TRow {
    const char* Text;
    size_t BodyStart;
  };
  const TRow rows[] = {
      {"CREATE OR REPLACE NONEDITIONABLE TYPE \"SCOTT\".\"T1\" wrapped\na'\n", 58},
      {"create package body scott.p wrapped\nx", 35},
      {"create or replace editionable package p wrapped", 47},
      {"create editionable procedure p wrapped", 38},
      {"create function f WRAPPED", 25},
      {"create trigger t wrapped", 24},
      {"create library l wrapped", 24},
      {"create type body t wrapped", 26},
      {"create procedure if not exists p wrapped", 40},
      {"create package body if not exists s.\"P q\" wrapped", 49},
      // Blanks, line breaks and comments between the header's words.
      {"/* c */ create\n-- c\r\nor /*x*/ replace\tpackage\r\n\"a\"/**/./**/b\nwrapped x", 68},
      // A type's OID, TIMESTAMP and SHARING clauses before WRAPPED.
      {"create type t oid '1A2B' wrapped", 32},
      {"create or replace type s.t timestamp '2024-01-01:00:00:00' sharing = metadata wrapped", 85},
      {"create type t sharing = extended data oid 'AB' wrapped", 54},
      // The unit may be called wrapped.
      {"create procedure wrapped wrapped", 32},
      // WRAPPED elsewhere.
      {"create procedure wrapped is begin null; end;", kNone},
      {"update wr set wrapped = 'Y', note = 'a' where id = 1", kNone},
      {"select 1 wrapped from dual", kNone},
      {"insert into wr (id, note) values (3, -- note is wrapped below\n'x')", kNone},
      {"wrapped\nx", kNone},
      {"create table wrapped (a int)", kNone},
      {"create view v wrapped", kNone},
      {"create package a.b.c wrapped", kNone},
      {"create package p \"wrapped\"", kNone},
      {"create package p is wrapped", kNone},
      {"create type t oid wrapped", kNone},
      {"create or package p wrapped", kNone},
      {"begin create package p wrapped", kNone},
      // A character the lexer refuses ends the search.
      {"create package \x01 p wrapped", kNone},
      {"", kNone},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    EXPECT_EQ(TOraParser::WrappedBodyStart(r.Text), r.BodyStart);
    if (r.BodyStart != kNone) {
      EXPECT_TRUE(SameTextAscii(std::string_view(r.Text).substr(r.BodyStart - 7, 7), "WRAPPED"));
    }
    // GetNext agrees: a body lexeme follows WRAPPED only after a header.
    TOraParser lexer(r.Text);
    lexer.SkipComments = true;
    size_t bodyAt = kNone;
    try {
      std::string text;
      int32_t previous = lkEnd;
      size_t previousEnd = kNone;
      for (int32_t code = lexer.GetNext(text); code != lkEnd; code = lexer.GetNext(text)) {
        if (previous == lxWRAPPED && code == lkString) bodyAt = previousEnd;
        previous = code;
        previousEnd = static_cast<size_t>(lexer.CurrPos());
      }
    } catch (const Exception&) {
    }
    EXPECT_EQ(bodyAt, r.BodyStart);
  }
}

// Back reads a lexeme again without the header reading it twice.
TEST(OraParser, HeaderReadOnceAcrossBack) {
  TOraParser lexer("create package p wrapped\nx'\n/\n");
  std::string text;
  ASSERT_EQ(lexer.GetNext(text), lxCREATE);
  lexer.Back();
  ASSERT_EQ(lexer.GetNext(text), lxCREATE);
  ASSERT_EQ(lexer.GetNext(text), 1015);
  ASSERT_EQ(lexer.GetNext(text), lkIdent);
  ASSERT_EQ(lexer.GetNext(text), lxWRAPPED);
  ASSERT_EQ(lexer.GetNext(text), lkString);
  EXPECT_EQ(text, "\nx'\n/\n");
}

TEST(OraParser, PendingWrappedBodyIsNotSignificant) {
  TOraParser lexer("create package p WRAPPED\nx\n/\ny");
  std::string text;
  EXPECT_TRUE(lexer.IsSignificantLexem(lkIdent));
  for (int32_t code : {lxCREATE, 1015, lkIdent}) ASSERT_EQ(lexer.GetNext(text), code);
  ASSERT_EQ(lexer.GetNext(text), lxWRAPPED);
  EXPECT_FALSE(lexer.IsSignificantLexem(lkIdent));
  EXPECT_FALSE(lexer.IsSignificantLexem(lkString));
  ASSERT_EQ(lexer.GetNext(text), lkString);
  EXPECT_EQ(lexer.CurrText(), "\nx\n/\n");
  EXPECT_EQ(lexer.CurrCode(), lkString);
  EXPECT_TRUE(lexer.IsSignificantLexem(lkIdent));
  EXPECT_FALSE(lexer.IsSignificantLexem(lkString));
  // Starting again forgets a pending body.
  lexer.ToBegin();
  for (int32_t code : {lxCREATE, 1015, lkIdent, lxWRAPPED}) ASSERT_EQ(lexer.GetNext(text), code);
  EXPECT_FALSE(lexer.IsSignificantLexem(lkIdent));
  lexer.SetText("x");
  EXPECT_TRUE(lexer.IsSignificantLexem(lkIdent));
  EXPECT_EQ(lexer.GetNext(text), lkIdent);
}

// A body longer than one stream block (65536 bytes) comes back whole.
TEST(OraParser, WrappedBodyAcrossStreamBlocks) {
  std::string body = "\n";
  for (int line = 0; line < 4000; ++line) body += "abcdefghij0123456789+/ABCDEFGHIJ" + std::to_string(line) + "\n";
  body += "/\n";
  const std::string text = "CREATE PACKAGE p WRAPPED" + body + "SELECT";
  test::TInMemoryStream stream(text);
  TOraParser lexer(&stream);
  std::string lexeme;
  for (int32_t code : {1003, 1015, lkIdent, 1029}) ASSERT_EQ(lexer.GetNext(lexeme), code);
  ASSERT_EQ(lexer.GetNext(lexeme), lkString);
  EXPECT_EQ(lexeme.size(), body.size());
  EXPECT_TRUE(lexeme == body);
  EXPECT_EQ(lexer.GetNext(lexeme), lxSELECT);
  EXPECT_EQ(lexer.GetNext(lexeme), lkEnd);
}

TEST(TNSParser, DescriptorLexemes) {
  struct TRow {
    const char* Text;
    bool SkipComments;
    TOraLexemes Expected;
  };
  const TRow rows[] = {
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=db1.example.com)(PORT=1521))",
       false,
       {{8, "("},       {lkIdent, "ADDRESS"}, {19, "="},       {8, "("},        {lkIdent, "PROTOCOL"},
        {19, "="},      {lkIdent, "tcp"},     {9, ")"},        {8, "("},        {lkIdent, "HOST"},
        {19, "="},      {lkIdent, "db1"},     {14, "."},       {lkIdent, "example"}, {14, "."},
        {lkIdent, "com"}, {9, ")"},           {8, "("},        {lkIdent, "PORT"}, {19, "="},
        {lkNumber, "1521"}, {9, ")"},         {9, ")"},        {lkEnd, ""}}},
      // "#" starts a comment to the end of the line.
      {"(A=1) # note (B=3)\n(B=2)",
       false,
       {{8, "("}, {lkIdent, "A"}, {19, "="}, {lkNumber, "1"}, {9, ")"}, {lkComment, "# note (B=3)"},
        {8, "("}, {lkIdent, "B"}, {19, "="}, {lkNumber, "2"}, {9, ")"}, {lkEnd, ""}}},
      {"(A=1)#x\r\n(B=2)# y\n",
       true,
       {{8, "("}, {lkIdent, "A"}, {19, "="}, {lkNumber, "1"}, {9, ")"}, {8, "("}, {lkIdent, "B"}, {19, "="},
        {lkNumber, "2"}, {9, ")"}, {lkEnd, ""}}},
      // "//" and "--" are no comments here.
      {"(H=a//b--c)",
       false,
       {{8, "("}, {lkIdent, "H"}, {19, "="}, {lkIdent, "a"}, {15, "/"}, {15, "/"}, {lkIdent, "b"}, {13, "-"},
        {13, "-"}, {lkIdent, "c"}, {9, ")"}, {lkEnd, ""}}},
      {"(DN=\"CN=a, O=b\")",
       false,
       {{8, "("}, {lkIdent, "DN"}, {19, "="}, {lkString, "CN=a, O=b"}, {9, ")"}, {lkEnd, ""}}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    TTNSParser lexer(r.Text);
    lexer.SkipComments = r.SkipComments;
    EXPECT_EQ(ReadAllLexemes(lexer), r.Expected);
  }
}

}  // namespace
}  // namespace kx
