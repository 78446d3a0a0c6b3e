// Oracle's identifier rules: quoting, normalising, splitting names and
// overloads, and the FROM-list suffixes.  Expected values are worked out by
// hand from Oracle's rules for unquoted names (upper case; letters, digits,
// "_", "$" and "#" after a leading letter) and the name forms
// schema.object@link and name:overload.
#include "oracle/engine/OraSQLInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KxTableInfo.h"
#include "oracle/engine/OraParser.h"

namespace kx {
namespace {

const TOCISQLInfo& OraInfo() {
  static const TOCISQLInfo info(&TOraParser::Class());
  return info;
}

TEST(OCISQLInfo, CharactersThatNeedQuotes) {
  struct TRow {
    char Ch;
    bool Upper, Lower, Mixed;  // NextCharQuotesNeed under icUpper, icLower, icMixed
  };
  const TRow rows[] = {
      {'#', false, false, false}, {'$', false, false, false}, {'_', false, false, false},
      {'0', false, false, false}, {'9', false, false, false}, {'A', false, true, false},
      {'Z', false, true, false},  {'a', true, false, false},  {'z', true, false, false},
      {'-', true, true, true},    {'@', true, true, true},    {' ', true, true, true},
      {'"', true, true, true},    {'.', true, true, true},    {'\xC3', true, true, true},
      {'\x7F', true, true, true},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(1, r.Ch));
    EXPECT_EQ(OraInfo().NextCharQuotesNeed(r.Ch, icUpper), r.Upper);
    EXPECT_EQ(OraInfo().NextCharQuotesNeed(r.Ch, icLower), r.Lower);
    EXPECT_EQ(OraInfo().NextCharQuotesNeed(r.Ch, icMixed), r.Mixed);
    EXPECT_EQ(OraInfo().NextCharQuotesNeed(r.Ch, icMixedCaseSensitive), r.Mixed);
  }
  struct TNameRow {
    const char* Name;
    bool Needed;
  };
  const TNameRow names[] = {
      {"EMP", false}, {"EMP#1", false}, {"A$B_C", false}, {"A-B", true}, {"emp", true},
      {"1A", true},   {"_A", true},     {"#A", true},     {"", false},   {"A B", true},
  };
  for (const TNameRow& r : names) EXPECT_EQ(OraInfo().QuotesNeeded(r.Name), r.Needed) << r.Name;
  EXPECT_EQ(OraInfo().IdentCase(), icUpper);
  EXPECT_FALSE(OraInfo().AsBeforeTableAlias());
}

// The reserved words of the server's SQL reference, as it lists them.
constexpr const char* kDocumentedReservedWords =
    "ACCESS ADD ALL ALTER AND ANY AS ASC AUDIT BETWEEN BY CHAR CHECK CLUSTER COLUMN COMMENT COMPRESS CONNECT "
    "CREATE CURRENT DATE DECIMAL DEFAULT DELETE DESC DISTINCT DROP ELSE EXCLUSIVE EXISTS FILE FLOAT FOR FROM "
    "GRANT GROUP HAVING IDENTIFIED IMMEDIATE IN INCREMENT INDEX INITIAL INSERT INTEGER INTERSECT INTO IS LEVEL "
    "LIKE LOCK LONG MAXEXTENTS MINUS MLSLABEL MODE MODIFY NOAUDIT NOCOMPRESS NOT NOWAIT NULL NUMBER OF OFFLINE "
    "ON ONLINE OPTION OR ORDER PCTFREE PRIOR PRIVILEGES PUBLIC RAW RENAME RESOURCE REVOKE ROW ROWID ROWNUM ROWS "
    "SELECT SESSION SET SHARE SIZE SMALLINT START SUCCESSFUL SYNONYM SYSDATE TABLE THEN TO TRIGGER UID UNION "
    "UNIQUE UPDATE USER VALIDATE VALUES VARCHAR VARCHAR2 VIEW WHENEVER WHERE WITH";

TEST(OCISQLInfo, ReservedWordsNeedQuotes) {
  std::vector<std::string> words;
  for (size_t from = 0, to = 0; from < std::strlen(kDocumentedReservedWords); from = to + 1) {
    to = std::string_view(kDocumentedReservedWords).find(' ', from);
    if (to == std::string_view::npos) to = std::strlen(kDocumentedReservedWords);
    words.emplace_back(kDocumentedReservedWords + from, to - from);
  }
  ASSERT_EQ(words.size(), 109u);
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::string lower = word;
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    EXPECT_TRUE(TOCISQLInfo::IsReservedWord(word));
    EXPECT_TRUE(TOCISQLInfo::IsReservedWord(lower));
    // One character more is an ordinary name.
    EXPECT_FALSE(TOCISQLInfo::IsReservedWord(word + "X"));
    EXPECT_FALSE(TOCISQLInfo::IsReservedWord(word + "_"));
    EXPECT_EQ(OraInfo().QuotesNeeded(word), word != "ROWID");
    EXPECT_EQ(OraInfo().QuoteIfNeed(word), word == "ROWID" ? word : "\"" + word + "\"");
  }
  for (const char* name : {"", "COMMENTS", "LEVELS", "ROWIDS", "SYSDATE2", "IDENTIFIEDX", "EMP", "A"})
    EXPECT_FALSE(TOCISQLInfo::IsReservedWord(name)) << name;
  // The base rules stay those of the characters alone.
  EXPECT_FALSE(TSQLInfo(nullptr).QuotesNeeded("COMMENT"));
}

TEST(OCISQLInfo, NormalizeName) {
  struct TRow {
    const char* Name;
    bool Quote, Unquote;
    const char* Expected;
  };
  const TRow rows[] = {
      {"emp", false, false, "EMP"},
      {"Emp_1#", false, false, "EMP_1#"},
      {"\"MixedCase\"", false, false, "\"MixedCase\""},
      {"\"MixedCase\"", false, true, "MixedCase"},
      {"scott.emp@dblink.world", false, false, "SCOTT.EMP@DBLINK.WORLD"},
      {"scott.\"Emp\"@\"Link.One\"", false, false, "SCOTT.\"Emp\"@\"Link.One\""},
      {"\"a.b\".c", false, false, "\"a.b\".C"},
      {"\"a@b\"@c", false, false, "\"a@b\"@C"},
      {"a-b", false, false, "\"A-B\""},
      {"a-b", false, true, "A-B"},
      {"1abc", false, false, "\"1ABC\""},
      {"emp", true, false, "\"emp\""},
      {"s.emp", true, false, "\"s\".\"emp\""},
      {"\"x\"", true, true, "x"},
      {"a..b", false, false, "A..B"},
      {"", false, false, ""},
      {"gr\xC3\xBCn", false, false, "\"GR\xC3\x9CN\""},
      // A reserved word is a name only quoted; ROWID is the pseudo-column.
      {"comment", false, false, "\"COMMENT\""},
      {"\"LEVEL\"", false, false, "\"LEVEL\""},
      {"\"LEVEL\"", false, true, "LEVEL"},
      {"t.level@link", false, false, "T.\"LEVEL\"@LINK"},
      {"rowid", false, false, "ROWID"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(OraInfo().NormalizeName(r.Name, r.Quote, r.Unquote), r.Expected);
    EXPECT_EQ(OraInfo().NormalizeNameWith(r.Name, '"', '"', r.Quote, r.Unquote), r.Expected);
  }
  // A name of many parts costs no stack.
  std::string many = "a";
  std::string expected = "A";
  for (int i = 0; i < 200000; ++i) {
    many += ".a";
    expected += ".A";
  }
  EXPECT_TRUE(OraInfo().NormalizeName(many) == expected);
}

TEST(OCISQLInfo, SplitObjectName) {
  struct TRow {
    const char* Name;
    const char* Object;
    const char* Schema;
    const char* Link;
  };
  const TRow rows[] = {
      {"emp", "emp", "", ""},
      {"scott.emp", "emp", "scott", ""},
      {"a.b.c", "c", "b", ""},
      {"a.b.c@link.world", "c", "b", "link.world"},
      {"emp@link", "emp", "", "link"},
      {"s.e@l@m", "e", "s", "l@m"},
      {"\"a.b\".\"c@d\"", "\"c@d\"", "\"a.b\"", ""},
      {"@link", "", "", "link"},
      {"", "", "", ""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    const TSQLObjectName parts = OraInfo().SplitObjectName(r.Name);
    EXPECT_EQ(parts.Name, r.Object);
    EXPECT_EQ(parts.Schema, r.Schema);
    EXPECT_EQ(parts.Catalog, "");
    EXPECT_EQ(parts.DBLink, r.Link);
  }
}

TEST(OCISQLInfo, SplitAndJoinOverload) {
  struct TSplitRow {
    const char* Name;
    bool Ok;
    const char* Base;
    int32_t Overload;
  };
  const TSplitRow splits[] = {
      {"proc:2", true, "proc", 2},
      {"proc : 12 ", true, "proc", 12},
      {"pkg.proc:3", true, "pkg.proc", 3},
      {"proc:+4", true, "proc", 4},
      {"proc:-1", true, "proc", -1},
      {"proc", true, "proc", 0},
      {"\"a:b\".proc", true, "\"a:b\".proc", 0},
      {"x:1.proc", true, "x:1.proc", 0},
      {"proc:abc", false, "proc:abc", 0},
      {"proc:", false, "proc:", 0},
      {"proc:2x", false, "proc:2x", 0},
      {"a:1:2", false, "a:1:2", 0},
      {"proc:99999999999", false, "proc:99999999999", 0},
  };
  for (const TSplitRow& r : splits) {
    SCOPED_TRACE(r.Name);
    std::string base = "junk";
    int32_t overload = 77;
    EXPECT_EQ(TOCISQLInfo::SplitOverload(r.Name, base, overload), r.Ok);
    EXPECT_EQ(base, r.Base);
    EXPECT_EQ(overload, r.Overload);
  }
  struct TJoinRow {
    const char* Name;
    int32_t Overload;
    const char* Expected;
  };
  const TJoinRow joins[] = {
      {"proc", 2, "proc:2"}, {"proc:1", 2, "proc:2"}, {"proc", 0, "proc"},        {"proc:1", 0, "proc:1"},
      {"", 3, ""},           {"a:b:c", 2, "a:b:c:2"}, {"proc", -1, "proc"},       {"p", 2147483647, "p:2147483647"},
  };
  for (const TJoinRow& r : joins) EXPECT_EQ(TOCISQLInfo::JoinOverload(r.Name, r.Overload), r.Expected) << r.Name;
}

TEST(OCISQLInfo, TablesWithLinksAndPartitions) {
  struct TRow {
    const char* Sql;
    std::vector<std::string> Tables;  // "NAME ALIAS"
  };
  const TRow rows[] = {
      {"SELECT * FROM scott.emp@remote.world e WHERE 1 = 1", {"SCOTT.EMP@REMOTE.WORLD E"}},
      {"SELECT * FROM emp@remote, dept@\"Other\".db d", {"EMP@REMOTE", "DEPT@\"Other\".DB D"}},
      {"SELECT * FROM sales PARTITION (q1) s, dept d", {"SALES S", "DEPT D"}},
      {"SELECT * FROM sales PARTITION (p(1)) JOIN dept d ON 1 = 1", {"SALES", "DEPT D"}},
      {"SELECT * FROM emp e START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr", {"EMP E"}},
      {"SELECT * FROM emp PARTITION (p", {"EMP"}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Sql);
    TKxTablesInfo tables;
    OraInfo().ParseTablesInfo(r.Sql, tables);
    std::vector<std::string> found;
    for (int32_t i = 0; i < tables.Count(); ++i) {
      const TKxTableInfo* t = tables.GetItem(i);
      found.push_back(t->TableAlias.empty() ? t->TableName : t->TableName + " " + t->TableAlias);
    }
    EXPECT_EQ(found, r.Tables);
  }
}

TEST(OCISQLInfo, GlobalInstanceUsesTheOracleLexer) {
  ASSERT_NE(GlobalOraSQLInfo(), nullptr);
  EXPECT_EQ(GlobalOraSQLInfo()->ParserClass(), &TOraParser::Class());
  EXPECT_EQ(GlobalOraSQLInfo()->IdentCase(), icUpper);
  std::unique_ptr<TSQLInfo> made = TOCISQLInfo::Create(&TOraParser::Class());
  EXPECT_EQ(made->NormalizeName("a.b@c"), "A.B@C");
}

}  // namespace
}  // namespace kx
