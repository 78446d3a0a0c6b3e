// Parameter markers and statement kinds of Oracle SQL text.  The expected
// names, rewrites and kinds follow Oracle's lexical rules by hand: string
// literals (also q'<d>...<d>'), quoted identifiers and comments carry no
// markers, ":=" is assignment, ":1" is a positional marker Oracle names by
// number, :new/:old in a trigger body are row references, and a name is
// read upper-cased unless quoted.
#include "oracle/engine/OraMarkers.h"

#include <gtest/gtest.h>

#include <string>

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStatementCalls.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"

namespace kx {
namespace {

struct TScan {
  std::string Text;
  TParsedSQLType Kind = qtUnparsed;
  std::string Names;      // "a,b,c"
  std::string Returning;  // one R (true) or - (false) per parameter
};

TScan Scan(const std::string& sql, TParamDescs& params) {
  TScan scan;
  scan.Text = OraParseSQLMarkers(sql, &params, true, scan.Kind);
  for (int32_t i = 0; i < params.Count(); ++i) {
    auto* param = dynamic_cast<TOraParamDesc*>(params.GetItem(i));
    if (!scan.Names.empty()) scan.Names += ',';
    scan.Names += param->GetName();
    scan.Returning += param->GetReturningFlag() ? 'R' : '-';
  }
  return scan;
}

TEST(OraMarkers, ParametersRewritesAndKinds) {
  struct TRow {
    const char* Sql;
    const char* Text;  // null: unchanged
    TParsedSQLType Kind;
    const char* Names;
    const char* Returning;
  };
  const TRow rows[] = {
      {"select * from t where a = :a and b = :B and c = :A", nullptr, qtSelect, "a,B", "RR"},
      {"insert into t values (?, ?)", "insert into t values (:p1, :p2)", qtInsert, "p1,p2", "--"},
      {"select ?,'?',? from dual", "select :p1,'?',:p2 from dual", qtSelect, "p1,p2", "RR"},
      {"select '\xC3\xA9\xE2\x82\xAC', ? from dual where n = ?",
       "select '\xC3\xA9\xE2\x82\xAC', :p1 from dual where n = :p2", qtSelect, "p1,p2", "RR"},
      {"update t set a = :a where b = :b returning c into :c", nullptr, qtUpdate, "a,b,c", "--R"},
      {"update t set a = :x returning a into :x", nullptr, qtUpdate, "x", "R"},
      {"insert into t (a) values (:a) returning id into :id", nullptr, qtInsert, "a,id", "-R"},
      {"delete from t where a = :a returning b into :b", nullptr, qtDelete, "a,b", "RR"},
      {"select ':x', q'[:y ?]', \":z\" from t /* :c ? */ -- :d ?\nwhere e = :e", nullptr, qtSelect, "e",
       "R"},
      {"select q'{it's :q}' from dual where a = :a", nullptr, qtSelect, "a", "R"},
      // National q-quoted literals, and delimiters of more than one byte
      // (e-acute C3 A9, U+4E2D E4 B8 AD): one literal each.
      {"begin :x := nq'[it's :b]'; end;", nullptr, qtUnknown, "x", "R"},
      {"select NQ'!:a ? -- !' || :c from dual", nullptr, qtSelect, "c", "R"},
      {"select nq'\\x' N'\\' a -- \\' , :b\nfrom dual where d = :d", nullptr, qtSelect, "d", "R"},
      {"select q'\xC3\xA9" "a :y\xC3\xA9' from dual where 1 = :x", nullptr, qtSelect, "x", "R"},
      {"select q'\xE4\xB8\xAD" "a ?\xE4\xB8\xAD' || ? from dual",
       "select q'\xE4\xB8\xAD" "a ?\xE4\xB8\xAD' || :p1 from dual", qtSelect, "p1", "R"},
      {"select q'\xC3\xA9'\xC3\xA9 :z\xC3\xA9' from dual where 1 = :x", nullptr, qtSelect, "x", "R"},
      // A blank after the quote makes q a word and the rest a plain string.
      {"select q' :a' from dual where 1 = :x", nullptr, qtSelect, "x", "R"},
      {"select a from t where b = :1 and c = : 2", nullptr, qtSelect, "", ""},
      {"begin x := :v; end;", nullptr, qtUnknown, "v", "R"},
      {"declare n number; begin :out := n; end;", nullptr, qtUnknown, "out", "R"},
      {"with q as (select :w w from dual) select * from q", nullptr, qtSelect, "w", "R"},
      {"select :date, :Start, :Name from dual", nullptr, qtSelect, "date,Start,Name", "RRR"},
      // An unquoted name is read upper-cased, a quoted one as it stands:
      // :"A" and :a are one parameter, named as first written; :"a" and
      // :a are two.
      {"begin :\"A\" := 'q'; :a := :a || 'r'; end;", nullptr, qtUnknown, "\"A\"", "R"},
      {"begin :a := 'q'; :\"A\" := 'r'; end;", nullptr, qtUnknown, "a", "R"},
      {"begin :\"a\" := :a; end;", nullptr, qtUnknown, "\"a\",a", "RR"},
      // TRIGGER outside CREATE is a word like any other.
      {"declare trigger varchar2(5) := :a; begin null; end;", nullptr, qtUnknown, "a", "R"},
      {"create or replace trigger trg before insert on t for each row begin :new.a := :old.a; end;",
       nullptr, qtUnknown, "", ""},
      {"create table t (a number)", nullptr, qtUnknown, "", ""},
      {"explain plan for select * from t where a = :a", nullptr, qtUnknown, "a", "R"},
      {"merge into t using s on (t.a = s.a) when matched then update set b = :b", nullptr, qtUnknown, "b",
       "R"},
      {"", nullptr, qtUnknown, "", ""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Sql);
    TParamDescs params;
    const TScan scan = Scan(r.Sql, params);
    EXPECT_EQ(scan.Text, r.Text ? r.Text : r.Sql);
    EXPECT_EQ(static_cast<int>(scan.Kind), static_cast<int>(r.Kind));
    EXPECT_EQ(scan.Names, r.Names);
    EXPECT_EQ(scan.Returning, r.Returning);
  }
}

TEST(OraMarkers, ManyQuestionMarks) {
  std::string sql = "insert into t values (";
  std::string expected = sql;
  for (int k = 1; k <= 40; ++k) {
    sql += k > 1 ? ",?" : "?";
    expected += (k > 1 ? ",:p" : ":p") + std::to_string(k);
  }
  sql += ")";
  expected += ")";
  TParamDescs params;
  const TScan scan = Scan(sql, params);
  EXPECT_EQ(scan.Text, expected);
  ASSERT_EQ(params.Count(), 40);
  EXPECT_EQ(params.GetItem(39)->GetName(), "p40");
}

TEST(OraMarkers, ParamCheckOffLeavesEverything) {
  TParamDescs params;
  TParsedSQLType kind = qtUnparsed;
  OraParseSQLMarkers("select :a from dual", &params, true, kind);
  ASSERT_EQ(params.Count(), 1);
  kind = qtUnparsed;
  EXPECT_EQ(OraParseSQLMarkers("select ?, :b from dual", &params, false, kind), "select ?, :b from dual");
  EXPECT_EQ(kind, qtUnparsed);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetItem(0)->GetName(), "a");
  EXPECT_EQ(OraParseSQLMarkers("select ? from dual", nullptr, true, kind), "select ? from dual");
}

TEST(OraMarkers, ParametersComeFromTheFactory) {
  TParamDescs params;
  int made = 0;
  TParsedSQLType kind = qtUnparsed;
  OraParseSQLMarkers("update t set a = :a where b = :b and c = :a", &params, true, kind, [&]() -> TParamDesc* {
    ++made;
    auto param = std::make_unique<TOraParamDesc>();
    TParamDesc* result = param.get();
    params.Add(std::unique_ptr<TKxObject>(param.release()));
    return result;
  });
  EXPECT_EQ(made, 2);
  EXPECT_EQ(params.Count(), 2);
}

TEST(OraMarkers, StatementKinds) {
  struct TRow {
    const char* Sql;
    TParsedSQLType Kind;
  };
  const TRow rows[] = {
      {"select 1 from dual", qtSelect},
      {"  ((select 1 from dual))", qtSelect},
      {"/* lead */ SELECT 1 FROM dual", qtSelect},
      {"with a as (select 1 from dual) select * from a", qtSelect},
      {"insert into t values (1)", qtInsert},
      {"Update t set a = 1", qtUpdate},
      {"delete t", qtDelete},
      {"merge into t using s on (1 = 1) when matched then update set a = 1", qtUnknown},
      {"begin null; end;", qtUnknown},
      {"declare a number; begin null; end;", qtUnknown},
      {"call p()", qtUnknown},
      {"create table t (a number)", qtUnknown},
      {"alter session set nls_date_format = 'YYYY'", qtUnknown},
      {"lock table t in exclusive mode", qtUnknown},
      {"commit", qtUnknown},
      {"", qtUnknown},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Sql);
    EXPECT_EQ(static_cast<int>(OraClassifySQL(r.Sql)), static_cast<int>(r.Kind));
  }
}

// Numeric markers where a parameter could stand, and the places where a
// colon and digits are something else.
TEST(OraMarkers, NumericMarkers) {
  struct TRow {
    const char* Sql;
    bool Numeric;
  };
  const TRow rows[] = {
      {"select :1 from dual", true},
      {"insert into t values (:a, :2)", true},
      {"update t set a = :10 where b = :name", true},
      {"begin :1 := 5; end;", true},
      {"select :a, :b from dual", false},
      {"select ? from dual", false},
      {"select ':1' from dual", false},
      {"select q'[:1]' from dual", false},
      {"select nq'[:1]' from dual", false},
      {"select q'\xC3\xA9:1\xC3\xA9' from dual", false},
      {"select 1 from dual -- :1", false},
      {"select /* :2 */ 1 from dual", false},
      {"select \":1\" from dual", false},
      {"select to_char(sysdate, 'HH24:MI:SS') from dual", false},
      {"create trigger tr before insert on t for each row begin :1 := 0; end;", false},
      {"declare trigger number := :1; begin null; end;", true},
      {"select 1 from dual where a = :", false},
      {"", false},
  };
  for (const TRow& r : rows) EXPECT_EQ(OraHasNumericMarkers(r.Sql), r.Numeric) << r.Sql;
}

// A direct-mode statement on a current session (AL32UTF8, national
// literals replaced), prepared as the engine prepares it.
struct TDirectPrepared {
  TDirectPrepared() : Environment(OCI_NCHAR_LITERAL_REPLACE_ON), Context(&Environment), Statement(&Environment) {
    Context.TtcVersion = 9;
    Context.VersionNumber = 19000;
    Context.SessionCharsetId = 873;
    Context.Charsets.SetSessionCharsetId(873);
  }
  int32_t Prepare(const std::string& text) {
    return DirectOCIStmtPrepareDirect(Context.AsHandle(), Statement.AsHandle(), Error.AsHandle(), text.data(),
                                      static_cast<uint32_t>(text.size()), 1, 0);
  }
  TNetEnvironmentHandle Environment;
  TNetServiceContext Context;
  TNetErrorHandle Error{&Environment};
  TNetStatement Statement;
};

// Comments, literals and the word WRAPPED read alike by every scanner of
// the text: the carriage-return pre-scan (what is sent), the engine's
// parameter markers and direct mode's placeholders (over the pre-scanned
// text, as the engine prepares it).  The server reads "/*/" as the opening
// of a comment, ends a line comment at any line end, and takes WRAPPED
// for the start of an encoded body only after a unit's header.
TEST(OraMarkers, EveryScannerReadsCommentsLiteralsAndWrappedAlike) {
  struct TCase {
    const char* Text;
    const char* PreScanned;  // null: the text as given
    const char* Params;      // the engine's parameters, "a,b"
    const char* Binds;       // direct mode's binds, "a b"
    const char* Sent;        // null: the pre-scanned text
  };
  const TCase cases[] = {
      // WRAPPED as a column, an alias or in a comment: literals after it
      // keep their CR LF, placeholders after it count, and so does N''.
      {"update wr set wrapped = 'Y', note = 'line1\r\nline2' where id = :id", nullptr, "id", "id", nullptr},
      {"insert into wr (id, wrapped , note) values (:id, 'N', 'line1\r\nline2')", nullptr, "id", "id", nullptr},
      {"insert into wr (id, note) values (:id, -- note is wrapped below\n'line1\r\nline2')", nullptr, "id", "id",
       nullptr},
      {"select wrapped from ww where id = :id", nullptr, "id", "id", nullptr},
      {"update ww set wrapped = :w where id = :id", nullptr, "w,id", "w id", nullptr},
      {"select 1 wrapped, N'\xE4\xB8\xAD' n from dual where 1 = :x", nullptr, "x", "x",
       "select 1 wrapped, U'\\4E2D' n from dual where 1 = :x"},
      {"create procedure wrapped is begin x := 'a\r\nb'; end;\r\n", "create procedure wrapped is begin x := "
       "'a\r\nb'; end;\n", "", "", nullptr},
      // A wrapped unit: every CR after its header's WRAPPED goes, quotes
      // in the body open nothing, and DDL holds no placeholder.
      {"CREATE OR REPLACE NONEDITIONABLE TYPE \"SCOTT\".\"T1\" wrapped\r\na000000\r\nab'c :x\r\n/\r\n",
       "CREATE OR REPLACE NONEDITIONABLE TYPE \"SCOTT\".\"T1\" wrapped\na000000\nab'c :x\n/\n", "", "", nullptr},
      {"create or replace package body scott.p wrapped\r\na000000\r\n'x\r\n\"y\r\n/", 
       "create or replace package body scott.p wrapped\na000000\n'x\n\"y\n/", "", "", nullptr},
      // "/*/" opens a comment that runs to the next "*/".
      {"select 1 /*/ :a */ x from dual", nullptr, "", "", nullptr},
      {"select 1 /*/ it's */ + :a x from dual", nullptr, "a", "a", nullptr},
      {"select 1 /*/ it's */ x, 'a\r\nb' y from dual", nullptr, "", "", nullptr},
      {"select 2 /* a */*/*:b*/ 3, 'a\r\nb' y from dual", nullptr, "", "", nullptr},
      // A line comment ends at a lone CR, which goes as a line feed.
      {"select 'a\r\nb' x -- first\r, 'c\r\nd' y from dual where 1 = :z",
       "select 'a\r\nb' x -- first\n, 'c\r\nd' y from dual where 1 = :z", "z", "z", nullptr},
      {"select 1 x -- it's\r, 'c\r\nd' y, :z from dual", "select 1 x -- it's\n, 'c\r\nd' y, :z from dual", "z", "z",
       nullptr},
      // TRIGGER outside CREATE is a word like any other.
      {"declare trigger varchar2(5) := :a; begin null; end;", nullptr, "a", "a", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string preScanned = OraRemoveCR(c.Text);
    EXPECT_EQ(preScanned, c.PreScanned ? c.PreScanned : c.Text);

    TParamDescs params;
    TParsedSQLType kind = qtUnparsed;
    OraParseSQLMarkers(preScanned, &params, true, kind);
    std::string names;
    for (int32_t i = 0; i < params.Count(); ++i) names += (i ? "," : "") + params.GetItem(i)->GetName();
    EXPECT_EQ(names, c.Params);

    TDirectPrepared p;
    ASSERT_EQ(p.Prepare(preScanned), OCI_SUCCESS);
    std::string binds;
    for (const auto& bind : p.Statement.Binds) binds += (binds.empty() ? "" : " ") + bind->Name;
    EXPECT_EQ(binds, c.Binds);
    // The prepare routine drops the blanks that end the text.
    std::string given = c.Sent ? c.Sent : preScanned;
    while (!given.empty() && static_cast<unsigned char>(given.back()) <= 32) given.pop_back();
    EXPECT_EQ(p.Statement.SqlText, given);
  }
}

}  // namespace
}  // namespace kx
