// Statement preparation in direct mode, through the routines the engine
// calls: the statement kind, placeholders and their binds, RETURNING, the
// text sent to the server (quoted placeholder names renumbered, national
// literals escaped, the final semicolon of SQL dropped), and the
// registration of binds and defines with their failures.  Expected texts
// are worked out by hand from Oracle's SQL and PL/SQL grammar and from the
// Unicode code points of the characters (UTF-16 units of U'' literals).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestHex.h"
#include "TestRandomText.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatementCalls.h"

using namespace kx;

namespace oranet_statement_text_test {

constexpr uint16_t kAl32Utf8 = 873;
constexpr uint16_t kWe8Iso8859P1 = 31;

// One environment, service context and statement, with the session values
// preparation reads.
struct TPrepared {
  explicit TPrepared(uint32_t mode = 0, uint8_t ttcVersion = 9, uint16_t versionNumber = 19000,
                     uint16_t sessionCharset = kAl32Utf8)
      : Environment(mode), Context(&Environment), Statement(&Environment) {
    Context.TtcVersion = ttcVersion;
    Context.VersionNumber = versionNumber;
    Context.SessionCharsetId = sessionCharset;
    Context.Charsets.SetSessionCharsetId(sessionCharset);
  }

  int32_t Prepare(const std::string& text) {
    return DirectOCIStmtPrepareDirect(Context.AsHandle(), Statement.AsHandle(), Error.AsHandle(), text.data(),
                                      static_cast<uint32_t>(text.size()), 1, 0);
  }

  // The binds as "name name ...", and the placeholder order as indexes into
  // them.
  std::string BindNames() const {
    std::string names;
    for (const auto& bind : Statement.Binds) names += (names.empty() ? "" : " ") + bind->Name;
    return names;
  }
  std::string Order() const {
    std::string order;
    for (const TNetBind* bind : Statement.PlaceholderOrder)
      for (size_t i = 0; i < Statement.Binds.size(); ++i)
        if (Statement.Binds[i].get() == bind) order += std::to_string(i);
    return order;
  }

  TNetEnvironmentHandle Environment;
  TNetServiceContext Context;
  TNetErrorHandle Error{&Environment};
  TNetStatement Statement;
};

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace oranet_statement_text_test

using namespace oranet_statement_text_test;

TEST(OraNetStatementText, KindPlaceholdersAndSentText) {
  struct TCase {
    const char* Text;
    uint8_t TtcVersion;
    uint16_t Kind;
    const char* Sent;  // null: the text as given
    const char* Binds;
    const char* Order;
    size_t Distinct;
    bool Returning;
  };
  const TCase cases[] = {
      // The routine drops the line feed, so the semicolon is the last
      // character and becomes a space.
      {"(select 1 from dual);\n", 9, skQuery, "(select 1 from dual) ", "", "", 0, false},
      {"select 1 from dual ;  ", 9, skQuery, "select 1 from dual  ", "", "", 0, false},
      {"with q as (select :a x from dual) select x from q", 9, skQuery, nullptr, "a", "0", 1, false},
      {"insert into t values (:a, :b, :a);", 9, skInsert, "insert into t values (:a, :b, :a) ", "a b a", "012", 2,
       false},
      {"delete from t where a = :1", 9, skDelete, nullptr, "1", "0", 1, false},
      {"merge into t using s on (t.a = s.a) when matched then update set b = :b", 9, skUpdate, nullptr, "b", "0",
       1, false},
      {"alter session set nls_date_format = 'YYYY'", 9, skAlter, nullptr, "", "", 0, false},
      {"explain plan for select * from t where a = :a", 9, skExplain, nullptr, "a", "0", 1, false},
      {"call p(:a)", 9, skUnknown, nullptr, "a", "0", 1, false},
      {"", 9, skUnknown, nullptr, "", "", 0, false},
      // A block keeps its semicolons; a name used twice is one bind.
      {"begin :x := :x + 1; end;", 9, skBegin, nullptr, "x", "00", 1, false},
      {"declare v number; begin :v := 1; :V := 2; end;", 9, skDeclare, nullptr, "v", "00", 1, false},
      // Placeholders inside strings and comments are none.
      {"select ':x' /* :y */ from dual -- :z\n where a = :w", 9, skQuery, nullptr, "w", "0", 1, false},
      // Literals of every form hold no placeholder: national q-quoted,
      // q-quoted with delimiters of two and three bytes (e-acute, U+4E2D).
      {"begin :x := nq'[it's :b]'; end;", 9, skBegin, nullptr, "x", "0", 1, false},
      {"select q'\xC3\xA9" "a :y\xC3\xA9' from dual where 1 = :x", 9, skQuery, nullptr, "x", "0", 1, false},
      {"select q'\xE4\xB8\xAD" ":y\xE4\xB8\xAD' from dual where 1 = :x", 9, skQuery, nullptr, "x", "0", 1, false},
      {"select nq'{a}' || :x from dual", 9, skQuery, nullptr, "x", "0", 1, false},
      {"select Q'<a>' || :x \"q'<:c\" from dual /* q'<:d */", 9, skQuery, nullptr, "x", "0", 1, false},
      // CREATE ends the scan.
      {"create procedure p(a number) as begin select :b into a from dual; end;", 9, skCreate, nullptr, "", "", 0,
       false},
      // RETURNING as a word, not inside a string.
      {"update t set a = 1 returning a into :r", 8, skUpdate, nullptr, "r", "0", 1, true},
      {"update t set a = 'returning' where b = :b", 9, skUpdate, nullptr, "b", "0", 1, false},
      {"insert into t values (:a) returning rowid into :r", 9, skInsert, nullptr, "a r", "01", 2, true},
      // Below TTC version 8 RETURNING travels inside a block, its text
      // ending on a line of its own (a line comment at its end would hold
      // the rest); a final semicolon of the statement is not doubled (";;"
      // does not parse).
      {"update t set a = 1 returning a into :r", 7, skBegin, "begin update t set a = 1 returning a into :r\n; end;",
       "r", "0", 1, false},
      {"delete from t returning a into :r;", 7, skBegin, "begin delete from t returning a into :r\n; end;", "r", "0",
       1, false},
      {"delete from t returning a into :r -- note", 5, skBegin,
       "begin delete from t returning a into :r -- note\n; end;", "r", "0", 1, false},
      {"delete from t returning a into :r /* note */", 5, skBegin,
       "begin delete from t returning a into :r /* note */\n; end;", "r", "0", 1, false},
      // Quoted names in a block are sent by number, keeping their binds'
      // names; outside a block they are sent as written.
      {"begin :\"Mixed\" := 1; end;", 9, skBegin, "begin :p1 := 1; end;", "\"Mixed\"", "0", 1, false},
      {"begin :a := :\"B\"; :A := :b; end;", 9, skBegin, "begin :p1 := :p2; :p1 := :p2; end;", "a \"B\"", "0101",
       2, false},
      {"select :\"Q\" from dual", 9, skQuery, nullptr, "\"Q\"", "0", 1, false},
      // :"A" and :a are one placeholder (an unquoted name is read
      // upper-cased); :"a" and :a are two.
      {"begin :\"A\" := 'q'; :a := :a || 'r'; end;", 9, skBegin, "begin :p1 := 'q'; :p1 := :p1 || 'r'; end;",
       "\"A\"", "000", 1, false},
      {"begin :a := :\"a\"; end;", 9, skBegin, "begin :p1 := :p2; end;", "a \"a\"", "01", 2, false},
      {"select :\"A\", :a from dual", 9, skQuery, nullptr, "\"A\" a", "01", 1, false},
      // TRIGGER outside CREATE is a word like any other.
      {"declare trigger varchar2(5) := :a; begin null; end;", 9, skDeclare, nullptr, "a", "0", 1, false},
  };
  // Each text twice on one statement: the second preparation, of the same
  // text, is the first one's.
  for (const TCase& c : cases) {
    TPrepared p(0, c.TtcVersion);
    for (const char* round : {"first", "again"}) {
      ASSERT_EQ(p.Prepare(c.Text), OCI_SUCCESS) << c.Text;
      std::string given = c.Text;
      while (!given.empty() && static_cast<unsigned char>(given.back()) <= 32) given.pop_back();
      EXPECT_EQ(p.Statement.StatementKind, c.Kind) << c.Text << " " << round;
      EXPECT_EQ(p.Statement.SqlText, c.Sent ? std::string(c.Sent) : given) << c.Text << " " << round;
      EXPECT_EQ(p.BindNames(), c.Binds) << c.Text << " " << round;
      EXPECT_EQ(p.Order(), c.Order) << c.Text << " " << round;
      EXPECT_EQ(p.Statement.DistinctBinds.size(), c.Distinct) << c.Text << " " << round;
      EXPECT_EQ(p.Statement.Returning, c.Returning) << c.Text << " " << round;
      EXPECT_FALSE(p.Statement.Parsed) << c.Text << " " << round;
    }
  }
}

// A text prepared again for the session, on another statement handle, gives
// that handle binds of its own; after the session values its reading
// depends on changed it is read anew: RETURNING by the TTC version, national
// literals by the environment's setting, and a statement prepared without a
// service context.
TEST(OraNetStatementText, PreparingTheSameTextAgainFollowsTheSession) {
  const std::string block = "begin p(:a, :\"B\", :a); end;";
  TPrepared p(0, 9);
  ASSERT_EQ(p.Prepare(block), OCI_SUCCESS);
  TNetStatement other(&p.Environment);
  ASSERT_EQ(DirectOCIStmtPrepareDirect(p.Context.AsHandle(), other.AsHandle(), p.Error.AsHandle(), block.data(),
                                       static_cast<uint32_t>(block.size()), 1, 0),
            OCI_SUCCESS);
  EXPECT_EQ(other.SqlText, "begin p(:p1, :p2, :p1); end;");
  ASSERT_EQ(other.Binds.size(), 2u);
  EXPECT_EQ(other.Binds[0]->Name, "a");
  EXPECT_EQ(other.Binds[1]->Name, "\"B\"");
  EXPECT_NE(other.Binds[0].get(), p.Statement.Binds[0].get());
  ASSERT_EQ(other.PlaceholderOrder.size(), 3u);
  EXPECT_EQ(other.PlaceholderOrder[2], other.Binds[0].get());
  EXPECT_EQ(other.DistinctBinds.size(), 2u);

  const std::string returning = "update t set a = 1 returning a into :r";
  ASSERT_EQ(p.Prepare(returning), OCI_SUCCESS);
  EXPECT_TRUE(p.Statement.Returning);
  p.Context.TtcVersion = 7;
  ASSERT_EQ(p.Prepare(returning), OCI_SUCCESS);
  EXPECT_FALSE(p.Statement.Returning);
  EXPECT_EQ(p.Statement.SqlText, "begin " + returning + "\n; end;");
  p.Context.TtcVersion = 9;
  ASSERT_EQ(p.Prepare(returning), OCI_SUCCESS);
  EXPECT_TRUE(p.Statement.Returning);
  EXPECT_EQ(p.Statement.SqlText, returning);

  const std::string national = "select N'\xC3\xA9' from dual";
  ASSERT_EQ(p.Prepare(national), OCI_SUCCESS);
  EXPECT_EQ(p.Statement.SqlText, national);
  p.Environment.NCharLiteralReplace = true;
  ASSERT_EQ(p.Prepare(national), OCI_SUCCESS);
  EXPECT_EQ(p.Statement.SqlText, "select U'\\00E9' from dual");

  // DirectOCIStmtPrepare leaves the service context as it is; without one
  // RETURNING is taken as a current session's.
  TPrepared q(0, 7);
  ASSERT_EQ(DirectOCIStmtPrepare(q.Statement.AsHandle(), q.Error.AsHandle(), returning.data(),
                                 static_cast<uint32_t>(returning.size()), 1, 0),
            OCI_SUCCESS);
  EXPECT_TRUE(q.Statement.Returning);
  ASSERT_EQ(q.Prepare(returning), OCI_SUCCESS);
  EXPECT_FALSE(q.Statement.Returning);
}

TEST(OraNetStatementText, NationalLiteralsAreSentEscaped) {
  struct TCase {
    const char* Text;
    uint32_t Mode;
    uint16_t VersionNumber;
    uint16_t SessionCharset;
    const char* Sent;  // null: the text as given
  };
  constexpr uint32_t kReplace = OCI_NCHAR_LITERAL_REPLACE_ON;
  const TCase cases[] = {
      // e-acute is U+00E9.
      {"select N'\xC3\xA9' from dual", kReplace, 10000, kAl32Utf8, "select U'\\00E9' from dual"},
      {"select N'\xC3\xA9' from dual", kReplace, 9999, kAl32Utf8, nullptr},
      {"select N'\xC3\xA9' from dual", 0, 19000, kAl32Utf8, nullptr},
      // A backslash would start an escape of the U'' literal: it is
      // escaped itself (U+005C).
      {"select N'a\\b' from dual", kReplace, 19000, kAl32Utf8, "select U'a\\005Cb' from dual"},
      {"select n'x~' from dual", kReplace, 19000, kAl32Utf8, "select U'x~' from dual"},
      // U+1F600 is the surrogate pair D83D DE00.
      {"select N'\xF0\x9F\x98\x80' from dual", kReplace, 19000, kAl32Utf8, "select U'\\D83D\\DE00' from dual"},
      // A doubled quote stays doubled inside the literal.
      {"select N'it''s \xC3\xA9' from dual", kReplace, 19000, kAl32Utf8, "select U'it''s \\00E9' from dual"},
      {"select N'' from dual", kReplace, 19000, kAl32Utf8, "select U'' from dual"},
      // In a UTF-16 environment the text is held as UTF-8 whatever the
      // session's character set.
      {"select N'\xC3\xA9' from dual", kReplace | OCI_UTF16, 19000, kWe8Iso8859P1, "select U'\\00E9' from dual"},
      // Not a national literal: N apart from its quote, an unclosed quote.
      {"select N 'x' from dual", kReplace, 19000, kAl32Utf8, nullptr},
      {"select N'abc", kReplace, 19000, kAl32Utf8, nullptr},
      {"select 'N' || N from dual", kReplace, 19000, kAl32Utf8, nullptr},
      // A national q-quoted literal is one literal whatever its body holds:
      // sent as a U'' literal with its quotes doubled.
      {"select nq'[a' N'\xC3\xA9]' from dual", kReplace, 19000, kAl32Utf8, "select U'a'' N''\\00E9' from dual"},
      {"select nq'\\x' N'\\' a -- \\' , 1 b\nfrom dual", kReplace, 19000, kAl32Utf8,
       "select U'x'' N''' a -- \\' , 1 b\nfrom dual"},
      {"select NQ'<\\>' || Nq'{}' || nQ'!''!' from dual", kReplace, 19000, kAl32Utf8,
       "select U'\\005C' || U'' || U'''''' from dual"},
      {"select nq'\xC3\xA9" "a'\xC3\xA9' from dual", kReplace, 19000, kAl32Utf8, "select U'a''' from dual"},
      {"select nq'[a]' from dual", kReplace, 9999, kAl32Utf8, nullptr},
      {"select nq'[a' from dual", kReplace, 19000, kAl32Utf8, nullptr},
      // A q-quoted literal with a delimiter of more than one byte ends
      // where its delimiter comes back; the N'' after it is replaced.
      {"select q'\xE4\xB8\xAD" "a\xE4\xB8\xAD' || N'\xC3\xBC' from dual", kReplace, 19000, kAl32Utf8,
       "select q'\xE4\xB8\xAD" "a\xE4\xB8\xAD' || U'\\00FC' from dual"},
      {"select q'\xC3\xA9N'\xC3\xBC'\xC3\xA9' from dual", kReplace, 19000, kAl32Utf8, nullptr},
      {"begin :\"A\" := nq'[:b]'; end;", kReplace, 19000, kAl32Utf8, "begin :p1 := U':b'; end;"},
      // Placeholders in a block beside a literal are sent as written, or by
      // number when one of them is quoted.
      {"begin :a := N'\xC3\xA9'; :b := 1; end;", kReplace, 19000, kAl32Utf8, "begin :a := U'\\00E9'; :b := 1; end;"},
      {"begin :\"A\" := N'\xC3\xA9'; end;", kReplace, 19000, kAl32Utf8, "begin :p1 := U'\\00E9'; end;"},
  };
  for (const TCase& c : cases) {
    TPrepared p(c.Mode, 9, c.VersionNumber, c.SessionCharset);
    std::string text = c.Text;
    if (c.Mode & OCI_UTF16) {
      // The caller's text is UTF-16LE; only ASCII and e-acute occur here.
      std::u16string wide;
      for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC3) {
          wide += static_cast<char16_t>(0xC0 | (text[++i] & 0x3F));
        } else {
          wide += static_cast<char16_t>(text[i]);
        }
      }
      text = Utf16Le(wide);
    }
    ASSERT_EQ(p.Prepare(text), OCI_SUCCESS) << c.Text;
    EXPECT_EQ(p.Statement.SqlText, c.Sent ? c.Sent : c.Text) << c.Text;
  }
}

TEST(OraNetStatementText, PrepareStartsOver) {
  TPrepared p(0, 8);
  ASSERT_EQ(p.Prepare("update t set a = 1 returning a into :r"), OCI_SUCCESS);
  EXPECT_TRUE(p.Statement.Returning);
  TNetDefine* define = nullptr;
  ASSERT_EQ(p.Statement.DefineByPos(&define, 1, nullptr, 0, 1, nullptr, nullptr), OCI_SUCCESS);
  p.Statement.Columns.push_back(std::make_unique<TNetColumnDescriptor>(&p.Statement));
  p.Statement.RowCache.PrefetchRows = 5;
  p.Statement.RowCache.Prepare(&p.Statement.Defines);
  p.Statement.Parsed = true;
  p.Statement.CursorId = 42;

  // A new text, and the same text again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(p.Prepare("update t set a = :a"), OCI_SUCCESS);
    EXPECT_FALSE(p.Statement.Returning);
    EXPECT_FALSE(p.Statement.Parsed);
    EXPECT_TRUE(p.Statement.Defines.empty());
    EXPECT_TRUE(p.Statement.Columns.empty());
    EXPECT_EQ(p.BindNames(), "a");
    EXPECT_EQ(p.Statement.RowCache.RowCount(), 0);
    // The server cursor is reused by the next execution.
    EXPECT_EQ(p.Statement.CursorId, 42u);
    ASSERT_EQ(p.Statement.DefineByPos(&define, 1, nullptr, 0, 1, nullptr, nullptr), OCI_SUCCESS);
    p.Statement.Columns.push_back(std::make_unique<TNetColumnDescriptor>(&p.Statement));
    p.Statement.Parsed = true;
    p.Statement.Binds.front()->Name = "changed";
  }
}

// The session setup's fixed blocks are prepared from their placeholder
// lists: the same kind, binds and placeholder order as reading the text,
// and the text is sent as it stands.
TEST(OraNetStatementText, SetupBlocksPrepareAsTheirTextsRead) {
  struct TBlock {
    const char* Label;
    std::vector<const TNetSetupText*> Pieces;
    bool Wrapped;  // "BEGIN " pieces " END;"
  };
  const TNetSetupText zone{"+5:30", {}};
  const TBlock blocks[] = {
      {"version", {&kNetServerVersionBlock}, false},
      {"identifier", {&kNetSetupIdentifierPiece}, true},
      {"db zone", {&kNetSetupDbTimeZonePiece}, true},
      {"all pieces",
       {&kNetSetupIdentifierPiece, &kNetSetupTimeZoneHead, &zone, &kNetSetupTimeZoneTail, &kNetSetupDbTimeZonePiece,
        &kNetSetupMaxStringPiece},
       true},
      {"zone and max string", {&kNetSetupTimeZoneHead, &zone, &kNetSetupTimeZoneTail, &kNetSetupMaxStringPiece}, true},
  };
  for (const TBlock& block : blocks) {
    std::string text = block.Wrapped ? "BEGIN " : "";
    std::vector<std::string_view> placeholders;
    for (const TNetSetupText* piece : block.Pieces) {
      text += piece->Text;
      placeholders.insert(placeholders.end(), piece->Placeholders.begin(), piece->Placeholders.end());
    }
    if (block.Wrapped) text += " END;";
    TPrepared read, listed;
    ASSERT_EQ(read.Prepare(text), OCI_SUCCESS) << block.Label;
    listed.Statement.SqlText = text;
    listed.Statement.PrepareBlock(placeholders);
    EXPECT_EQ(listed.Statement.StatementKind, read.Statement.StatementKind) << block.Label;
    EXPECT_EQ(listed.BindNames(), read.BindNames()) << block.Label;
    EXPECT_EQ(listed.Order(), read.Order()) << block.Label;
    EXPECT_EQ(listed.Statement.DistinctBinds.size(), read.Statement.DistinctBinds.size()) << block.Label;
    EXPECT_EQ(read.Statement.SqlText, text) << block.Label;
    EXPECT_EQ(listed.Statement.SqlText, text) << block.Label;
  }
}

TEST(OraNetStatementText, PrepareRoutinesStoreTheServiceContext) {
  TPrepared p(0, 7);
  // Without a service context the session is taken as a current one.
  const std::string text = "update t set a = 1 returning a into :r\r\n\t ";
  ASSERT_EQ(DirectOCIStmtPrepare(p.Statement.AsHandle(), p.Error.AsHandle(), text.data(),
                                 static_cast<uint32_t>(text.size()), 1, 0),
            OCI_SUCCESS);
  EXPECT_EQ(p.Statement.ServiceContext, nullptr);
  EXPECT_TRUE(p.Statement.Returning);
  EXPECT_EQ(p.Statement.SqlText, "update t set a = 1 returning a into :r");

  void* statement = p.Statement.AsHandle();
  ASSERT_EQ(DirectOCIStmtPrepare2(p.Context.AsHandle(), &statement, p.Error.AsHandle(), text.data(),
                                  static_cast<uint32_t>(text.size()), nullptr, 0, 1, 0),
            OCI_SUCCESS);
  EXPECT_EQ(statement, p.Statement.AsHandle());
  EXPECT_EQ(p.Statement.ServiceContext, &p.Context);
  EXPECT_EQ(p.Statement.StatementKind, skBegin);

  void* none = nullptr;
  EXPECT_EQ(DirectOCIStmtPrepare2(p.Context.AsHandle(), &none, p.Error.AsHandle(), "x", 1, nullptr, 0, 1, 0),
            OCI_INVALID_HANDLE);
  EXPECT_EQ(DirectOCIStmtPrepare2(p.Context.AsHandle(), nullptr, p.Error.AsHandle(), "x", 1, nullptr, 0, 1, 0),
            OCI_INVALID_HANDLE);

  // A UTF-16 caller's text.
  TPrepared wide(OCI_UTF16);
  const std::string utf16 = Utf16Le(u"select :a from dual; \n");
  ASSERT_EQ(wide.Prepare(utf16), OCI_SUCCESS);
  EXPECT_EQ(wide.Statement.SqlText, "select :a from dual ");
  EXPECT_EQ(wide.BindNames(), "a");
}

TEST(OraNetStatementText, BindByNameFillsTheFirstMatch) {
  TPrepared p;
  ASSERT_EQ(p.Prepare("insert into t values (:a, :b, :a)"), OCI_SUCCESS);
  TNetBind& first = *p.Statement.Binds[0];
  TNetBind& third = *p.Statement.Binds[2];
  uint16_t charsetId = 1000;
  uint8_t charsetForm = 2;
  ASSERT_EQ(first.SetAttr(&charsetId, 0, kNetAttrCharsetId, nullptr), OCI_SUCCESS);
  ASSERT_EQ(first.SetAttr(&charsetForm, 0, kNetAttrCharsetForm, nullptr), OCI_SUCCESS);
  p.Statement.ExecutedBefore = true;

  int32_t value = 0;
  int16_t indicator = 0;
  uint16_t length = 4;
  uint32_t current = 0;
  void* bind = nullptr;
  ASSERT_EQ(DirectOCIBindByName(p.Statement.AsHandle(), &bind, p.Error.AsHandle(), "A", 1, &value, 4, 3,
                                &indicator, &length, nullptr, 7, &current, 0),
            OCI_SUCCESS);
  EXPECT_EQ(bind, first.AsHandle());
  EXPECT_FALSE(p.Statement.ExecutedBefore);
  EXPECT_EQ(first.DataType, 3);
  EXPECT_EQ(first.ValuePtr, &value);
  EXPECT_EQ(first.ValueSize, 4);
  EXPECT_EQ(first.IndicatorPtr, &indicator);
  EXPECT_EQ(first.LengthPtr, &length);
  EXPECT_EQ(first.MaxArrayLength, 7u);
  EXPECT_EQ(first.CurrentElementsPtr, &current);
  // A re-bind returns the value to the session's character set.
  EXPECT_EQ(first.CharsetId, 0);
  EXPECT_EQ(first.CharsetForm, 0);
  EXPECT_EQ(third.ValuePtr, nullptr);
  EXPECT_EQ(third.DataType, 0);

  // The name with its colon, and in a UTF-16 environment.
  ASSERT_EQ(DirectOCIBindByName(p.Statement.AsHandle(), &bind, p.Error.AsHandle(), ":b", 2, &value, 4, 3, nullptr,
                                nullptr, nullptr, 0, nullptr, 0),
            OCI_SUCCESS);
  EXPECT_EQ(bind, p.Statement.Binds[1]->AsHandle());
  TPrepared wide(OCI_UTF16);
  ASSERT_EQ(wide.Prepare(Utf16Le(u"begin :\"Quoted\" := 1; end;")), OCI_SUCCESS);
  const std::string name = Utf16Le(u"\"Quoted\"");
  ASSERT_EQ(DirectOCIBindByName(wide.Statement.AsHandle(), &bind, wide.Error.AsHandle(), name.data(),
                                static_cast<int32_t>(name.size()), &value, 4, 3, nullptr, nullptr, nullptr, 0,
                                nullptr, 0),
            OCI_SUCCESS);
  EXPECT_EQ(bind, wide.Statement.Binds[0]->AsHandle());

  // :a and :"A" name one placeholder: the later occurrence follows the
  // bind of the first, whichever spelling the caller names; :"a" is
  // another than :a.
  TPrepared mixed;
  ASSERT_EQ(mixed.Prepare("select :a, :\"A\", :\"a\" from dual"), OCI_SUCCESS);
  ASSERT_EQ(mixed.Statement.DistinctBinds.size(), 2u);
  for (const char* spelling : {"a", "\"A\""}) {
    ASSERT_EQ(DirectOCIBindByName(mixed.Statement.AsHandle(), &bind, mixed.Error.AsHandle(), spelling,
                                  static_cast<int32_t>(std::string(spelling).size()), &value, 4, 3, nullptr,
                                  nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS)
        << spelling;
    EXPECT_EQ(bind, mixed.Statement.Binds[0]->AsHandle()) << spelling;
    EXPECT_EQ(mixed.Statement.Binds[1]->SameNameAs, mixed.Statement.Binds[0].get()) << spelling;
    if (spelling[0] == 'a') {
      EXPECT_EQ(mixed.Statement.Binds[2]->SameNameAs, nullptr);
    }
  }
}

TEST(OraNetStatementText, BindByPosFollowsThePlaceholders) {
  TPrepared p;
  ASSERT_EQ(p.Prepare("begin :x := :y + :x; end;"), OCI_SUCCESS);
  void* binds[3] = {};
  for (uint32_t position = 1; position <= 3; ++position)
    ASSERT_EQ(DirectOCIBindByPos(p.Statement.AsHandle(), &binds[position - 1], p.Error.AsHandle(), position,
                                 nullptr, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS)
        << position;
  EXPECT_EQ(binds[0], p.Statement.Binds[0]->AsHandle());
  EXPECT_EQ(binds[1], p.Statement.Binds[1]->AsHandle());
  EXPECT_EQ(binds[2], binds[0]);
}

TEST(OraNetStatementText, UnknownPlaceholdersAreRefused) {
  const std::string kBadBind = "1036 ORA-01036: illegal variable name/number\n";
  TPrepared p;
  ASSERT_EQ(p.Prepare("select :a, :b from dual"), OCI_SUCCESS);
  struct TCase {
    const char* Name;  // null: by position
    uint32_t Position;
  };
  const TCase cases[] = {{"c", 0}, {"", 0}, {":", 0}, {"ab", 0}, {nullptr, 0}, {nullptr, 3}, {nullptr, 0xFFFFFFFF}};
  for (const TCase& c : cases) {
    p.Statement.ExecutedBefore = true;
    p.Error.SetError(0, "");
    void* bind = reinterpret_cast<void*>(1);
    const int32_t status =
        c.Name ? DirectOCIBindByName(p.Statement.AsHandle(), &bind, p.Error.AsHandle(), c.Name,
                                     static_cast<int32_t>(std::string(c.Name).size()), nullptr, 0, 1, nullptr,
                                     nullptr, nullptr, 0, nullptr, 0)
               : DirectOCIBindByPos(p.Statement.AsHandle(), &bind, p.Error.AsHandle(), c.Position, nullptr, 0, 1,
                                    nullptr, nullptr, nullptr, 0, nullptr, 0);
    const std::string label = c.Name ? c.Name : std::to_string(c.Position);
    EXPECT_EQ(status, OCI_ERROR) << label;
    EXPECT_EQ(std::to_string(p.Error.Code) + " " + p.Error.Message, kBadBind) << label;
    EXPECT_EQ(bind, reinterpret_cast<void*>(1)) << label;
    EXPECT_TRUE(p.Statement.ExecutedBefore) << label;
  }
  // A negative name length reads as no name.
  void* bind = nullptr;
  EXPECT_EQ(DirectOCIBindByName(p.Statement.AsHandle(), &bind, p.Error.AsHandle(), "a", -1, nullptr, 0, 1,
                                nullptr, nullptr, nullptr, 0, nullptr, 0),
            OCI_ERROR);
}

TEST(OraNetStatementText, DefineByPosGrowsTheDefines) {
  TPrepared p;
  ASSERT_EQ(p.Prepare("select a, b, c from t"), OCI_SUCCESS);
  p.Statement.ExecutedBefore = true;
  double value = 0;
  int16_t indicator = 0;
  uint16_t length = 0;
  void* define = nullptr;
  ASSERT_EQ(DirectOCIDefineByPos(p.Statement.AsHandle(), &define, p.Error.AsHandle(), 3, &value, 8, 4, &indicator,
                                 &length, nullptr, 0),
            OCI_SUCCESS);
  EXPECT_FALSE(p.Statement.ExecutedBefore);
  ASSERT_EQ(p.Statement.Defines.size(), 3u);
  EXPECT_EQ(p.Statement.Defines[0], nullptr);
  EXPECT_EQ(p.Statement.Defines[1], nullptr);
  TNetDefine& third = *p.Statement.Defines[2];
  EXPECT_EQ(define, third.AsHandle());
  EXPECT_EQ(third.DataType, 4);
  EXPECT_EQ(third.ValuePtr, &value);
  EXPECT_EQ(third.ValueSize, 8);
  EXPECT_EQ(third.IndicatorPtr, &indicator);
  EXPECT_EQ(third.LengthPtr, &length);

  // A second define of the position keeps the define and its other fields.
  ASSERT_EQ(DirectOCIDefineArrayOfStruct(define, p.Error.AsHandle(), 16, 2, 2, 4), OCI_SUCCESS);
  void* again = nullptr;
  ASSERT_EQ(DirectOCIDefineByPos(p.Statement.AsHandle(), &again, p.Error.AsHandle(), 3, &value, 8, 2, nullptr,
                                 nullptr, nullptr, 0),
            OCI_SUCCESS);
  EXPECT_EQ(again, define);
  EXPECT_EQ(third.DataType, 2);
  EXPECT_EQ(third.IndicatorPtr, nullptr);
  EXPECT_EQ(third.ValueSkip, 16u);

  // Position 0, and one no select list reaches, are refused without
  // growing the list.
  for (const uint32_t position : {0u, 4097u, 0xFFFFFFFFu}) {
    void* none = nullptr;
    EXPECT_EQ(DirectOCIDefineByPos(p.Statement.AsHandle(), &none, p.Error.AsHandle(), position, &value, 8, 2,
                                   nullptr, nullptr, nullptr, 0),
              OCI_ERROR)
        << position;
    EXPECT_EQ(none, nullptr) << position;
    EXPECT_EQ(p.Error.Message, "ORA-01007: variable not in select list\n") << position;
    EXPECT_EQ(p.Statement.Defines.size(), 3u) << position;
  }
}

TEST(OraNetStatementText, ArrayOfStructAndDynamicRoutines) {
  TPrepared p;
  ASSERT_EQ(p.Prepare("select :a from dual"), OCI_SUCCESS);
  TNetBind& bind = *p.Statement.Binds[0];
  bind.ValueSkip = 1;
  ASSERT_EQ(DirectOCIBindArrayOfStruct(bind.AsHandle(), p.Error.AsHandle(), 24, 2, 4, 8), OCI_SUCCESS);
  EXPECT_EQ(bind.ValueSkip, 24u);
  EXPECT_EQ(bind.IndicatorSkip, 2u);
  EXPECT_EQ(bind.LengthSkip, 4u);

  int inContext = 0;
  int outContext = 0;
  const TOCICallbackInBind in = [](void*, void*, uint32_t, uint32_t, void**, uint32_t*, uint8_t*, void**) {
    return 0;
  };
  const TOCICallbackOutBind out = [](void*, void*, uint32_t, uint32_t, void**, uint32_t**, uint8_t*, void**,
                                     uint16_t**) { return 0; };
  ASSERT_EQ(DirectOCIBindDynamic(bind.AsHandle(), p.Error.AsHandle(), &inContext, in, &outContext, out),
            OCI_SUCCESS);
  EXPECT_EQ(bind.InContext, &inContext);
  EXPECT_EQ(bind.InCallback, reinterpret_cast<void*>(in));
  EXPECT_EQ(bind.OutContext, &outContext);
  EXPECT_EQ(bind.OutCallback, reinterpret_cast<void*>(out));

  void* define = nullptr;
  ASSERT_EQ(DirectOCIDefineByPos(p.Statement.AsHandle(), &define, p.Error.AsHandle(), 1, nullptr, 0, 1, nullptr,
                                 nullptr, nullptr, 0),
            OCI_SUCCESS);
  const TOCICallbackDefine callback = [](void*, void*, uint32_t, void**, uint32_t**, uint8_t*, void**,
                                         uint16_t**) { return 0; };
  ASSERT_EQ(DirectOCIDefineDynamic(define, p.Error.AsHandle(), &outContext, callback), OCI_SUCCESS);
  TNetDefine& defined = *p.Statement.Defines[0];
  EXPECT_EQ(defined.OutContext, &outContext);
  EXPECT_EQ(defined.OutCallback, reinterpret_cast<void*>(callback));
}

TEST(OraNetStatementText, AnyTextPreparesToConsistentBinds) {
  kx::testing::TRandomText random(29127);
  int prepared = 0;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t mode = random.OneIn(2) ? OCI_NCHAR_LITERAL_REPLACE_ON : 0;
    TPrepared p(mode, static_cast<uint8_t>(random.Pick({6, 7, 8, 9})));
    const std::string text = random.Text(
        {"begin ", "declare ", "select ", "update ", "insert ", "create ", "trigger ", "returning ", "(", ")", ":",
         ":", "a", "B", "1", "\"", "\"x\"", "N", "n", "'", "''", "'\xC3\xA9'", "\\", ";", " ", "\n", "--", "/*",
         "*/", "q'[", "]'", "wrapped"},
        24, 40);
    // A character SQL has no use for outside strings and comments is
    // refused by the lexer: a status with the lexer's message, under the
    // code of the client's own failures (12560), never -1.
    if (p.Prepare(text) != OCI_SUCCESS) {
      ASSERT_EQ(p.Error.Code, 12560) << test::ToHex(text);
      ASSERT_NE(p.Error.Message.find("unknown symbol"), std::string::npos) << test::ToHex(text);
      continue;
    }
    ++prepared;
    const TNetStatement& s = p.Statement;
    for (const TNetBind* bind : s.PlaceholderOrder) {
      ASSERT_TRUE(std::any_of(s.Binds.begin(), s.Binds.end(), [bind](const auto& item) { return item.get() == bind; }))
          << test::ToHex(text);
    }
    ASSERT_LE(s.DistinctBinds.size(), s.Binds.size()) << test::ToHex(text);
    // Every placeholder position answers, the next one does not.
    const uint32_t count = static_cast<uint32_t>(s.PlaceholderOrder.size());
    for (uint32_t position = 1; position <= count + 1; ++position)
      ASSERT_EQ(p.Statement.BindByPos(&p.Error, nullptr, position, nullptr, 0, 1, nullptr, nullptr, 0, nullptr),
                position <= count ? OCI_SUCCESS : OCI_ERROR)
          << test::ToHex(text);
  }
  EXPECT_GT(prepared, 2000);
}
