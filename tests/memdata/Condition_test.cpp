#include "memdata/Condition.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxBcdVariant.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TOneRowData;

using Lexemes = std::vector<std::pair<int32_t, std::string>>;

Lexemes LexAll(TBoolParser& parser) {
  Lexemes out;
  std::string text;
  for (int32_t code; (code = parser.GetNext(text)) != lkEnd;) out.emplace_back(code, text);
  return out;
}

TEST(BoolParser, LexesFilterTexts) {
  struct Case {
    const char* Text;
    Lexemes Expected;
  };
  const Case cases[] = {
      {"Amount >= 10 AND Name LIKE 'A%'",
       {{lkIdent, "Amount"}, {bxMoreEqual, ">="}, {lkNumber, "10"}, {bxAnd, "AND"}, {lkIdent, "Name"},
        {bxLike, "LIKE"}, {lkString, "A%"}}},
      {"x<>1 or not y<=2", {{lkIdent, "x"}, {bxNoEqual, "<>"}, {lkNumber, "1"}, {bxOr, "OR"}, {bxNot, "NOT"},
                             {lkIdent, "y"}, {bxLessEqual, "<="}, {lkNumber, "2"}}},
      // A doubled quote stays inside the string; the parser unquotes it.
      {"Name = 'O''Brien'", {{lkIdent, "Name"}, {bxEqual, "="}, {lkString, "O''Brien"}}},
      {"''", {{lkString, ""}}},
      {"[Unit Price]*2", {{bxLeftSquare, "["}, {lkIdent, "Unit"}, {lkIdent, "Price"}, {bxRightSquare, "]"},
                          {bxMul, "*"}, {lkNumber, "2"}}},
      {"Id IN (1, -2)", {{lkIdent, "Id"}, {bxIn, "IN"}, {bxLeftBracket, "("}, {lkNumber, "1"}, {lkSymbol, ","},
                          {bxMinus, "-"}, {lkNumber, "2"}, {bxRightBracket, ")"}}},
      {"upper(trimleft(d)) between getdate",
       {{bxUpper, "UPPER"}, {bxLeftBracket, "("}, {bxTrimLeft, "TRIMLEFT"}, {bxLeftBracket, "("},
        {lkIdent, "d"}, {bxRightBracket, ")"}, {bxRightBracket, ")"}, {bxBetween, "BETWEEN"},
        {bxGetDate, "GETDATE"}}},
  };
  for (const Case& c : cases) {
    TBoolParser parser(c.Text);
    EXPECT_EQ(LexAll(parser), c.Expected) << c.Text;
  }
}

TEST(BoolParser, QuotesArePlainSymbolsWhileSwitchedOff) {
  TBoolParser parser("'a b'");
  parser.NoStringQuotes = true;
  parser.SkipBlanks = false;
  EXPECT_EQ(LexAll(parser), (Lexemes{{lkSymbol, "'"}, {lkIdent, "a"}, {lkBlank, " "}, {lkIdent, "b"},
                                     {lkSymbol, "'"}}));
}

// ---- the expression parser ----

// Fields the parser tests name; SUM is calculated.
class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Amount", "Name", "A", "B", "C", "X", "Y", "Id", "Flag", "Unit Price",
                             "Order.Total", "Order"})
      AddField(data, name, dtInt32);
    AddField(data, "Sum", dtInt32, 0, fdkCalculated);
    LayOut(data);
  }

  TOneRowData data;
};

std::string NodeValueText(const TVariant& v) {
  if (v.IsNull()) return "null";
  if (v.VarType() == varBoolean) return v.AsBoolean() ? "true" : "false";
  if (v.VarType() == varInt64) return std::to_string(v.AsInt64());
  if (v.VarType() == varDouble) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
    return std::string(buf, r.ptr);
  }
  if (v.VarType() == varString) return "'" + v.StrRef() + "'";
  if (v.VarType() == varUInt64) return "unsigned " + v.AsString();
  if (IsBcdVariant(v)) return "decimal " + v.AsString();
  if (v.IsArray()) {
    std::string out = "[";
    for (int32_t i = v.Bound(1).LowBound; i <= v.Bound(1).HighBound; ++i)
      out += (out.size() > 1 ? " " : "") + NodeValueText(v.GetElement(i));
    return out + "]";
  }
  return "<type " + VarTypeName(v.VarType()) + ">";
}

// The tree in prefix form: "(op left right)", fields by name, constants as
// written, a function as "upper(operand)".
std::string Prefix(const TExpressionNode* n) {
  if (!n) return "?";
  static const std::pair<TExpressionType, const char*> kNames[] = {
      {ntEqual, "="},       {ntMore, ">"},    {ntLess, "<"},         {ntMoreEqual, ">="},
      {ntLessEqual, "<="},  {ntNoEqual, "<>"}, {ntAnd, "and"},       {ntOr, "or"},
      {ntNot, "not"},       {ntLike, "like"}, {ntNotLike, "notlike"}, {ntIn, "in"},
      {ntNotIn, "notin"},   {ntPlus, "+"},    {ntMinus, "-"},        {ntMul, "*"},
      {ntDiv, "/"},         {ntLower, "lower"}, {ntUpper, "upper"},  {ntYear, "year"},
      {ntMonth, "month"},   {ntDay, "day"},   {ntHour, "hour"},      {ntMinute, "minute"},
      {ntSecond, "second"}, {ntDate, "date"}, {ntTime, "time"},      {ntTrim, "trim"},
      {ntTrimLeft, "trimleft"}, {ntTrimRight, "trimright"}};
  const auto name = [](TExpressionType t) -> std::string {
    for (const auto& [type, text] : kNames)
      if (type == t) return text;
    return "kind" + std::to_string(t);
  };
  if (n->NodeType == ntField || n->NodeType == ntValue) {
    std::string operand = n->NodeType == ntField ? n->FieldDesc->Name : NodeValueText(n->Value);
    return n->LeftOperand ? name(n->LeftOperand->NodeType) + "(" + operand + ")" : operand;
  }
  if (n->NodeType == ntNot) return "(not " + Prefix(n->LeftOperand) + ")";
  return "(" + name(n->NodeType) + " " + Prefix(n->LeftOperand) + " " + Prefix(n->RightOperand) + ")";
}

// The prefix form of the parse, or "error: " and the message.
std::string ParseText(TCondition& condition, const std::string& text) {
  condition.Text = text;
  try {
    condition.Parse();
  } catch (const Exception& e) {
    if (condition.Root || condition.Nodes) return "error left nodes: " + e.Message();
    if (condition.Text != text) return "error lost the text: " + e.Message();
    return "error: " + e.Message();
  }
  return condition.Root ? Prefix(condition.Root) : "";
}

TEST_F(ConditionTest, ParsesFilterTexts) {
  const std::string illegal = "error: Illegal filter expression";
  const std::pair<std::string, std::string> cases[] = {
      {"Amount > 10 AND Name LIKE 'A%'", "(and (> Amount 10) (like Name 'A%'))"},
      {"A = 1 OR B = 2 AND C = 3", "(or (= A 1) (and (= B 2) (= C 3)))"},
      {"(A = 1 OR B = 2) AND C = 3", "(and (or (= A 1) (= B 2)) (= C 3))"},
      {"A = 1 OR B = 2 OR C = 3", "(or (or (= A 1) (= B 2)) (= C 3))"},
      {"X BETWEEN 1 AND 5", "(and (>= X 1) (<= X 5))"},
      {"X NOT BETWEEN 1 AND 5", "(or (< X 1) (> X 5))"},
      {"X BETWEEN Y AND -1", "(and (>= X Y) (<= X (* -1 1)))"},
      {"X BETWEEN 1 AND 5 AND Y = 2", "(and (and (>= X 1) (<= X 5)) (= Y 2))"},
      {"X BETWEEN 1 AND Y", illegal},
      {"X NOT BETWEEN Y AND 5", illegal},
      {"X BETWEEN 1 OR 5", illegal},
      {"Name IS NULL", "(= Name null)"},
      {"Name IS NOT NULL", "(<> Name null)"},
      {"Name IS 5", illegal},
      {"Name IS NOT 5", illegal},
      {"Id IN (1, -2, 3.5, 'x')", "(in Id [1 -2 3.5 'x'])"},
      {"Id IN (1 +2)", "(in Id [1 2])"},
      {"Id NOT IN (1, 2)", "(notin Id [1 2])"},
      {"Id IN (',', 'a''b')", "(in Id [',' 'a'b'])"},
      {"Id IN ()", illegal},
      {"Id IN (1, 2", illegal},
      {"Id IN (1, Amount)", illegal},
      {"Id IN 1", illegal},
      {"Id NOT = 1", illegal},
      {"UPPER(Name) = 'BOB'", "(= upper(Name) 'BOB')"},
      {"Name = lower('BOB')", "(= Name lower('BOB'))"},
      {"YEAR(Order.Total) = 2000", "(= year(Order.Total) 2000)"},
      {"UPPER(LOWER(Name))", illegal},
      {"UPPER(Name + 1) = 'A'", illegal},
      {"TRIM(Name", illegal},
      {"UPPER Name", illegal},
      {"[Unit Price] > 5", "(> Unit Price 5)"},
      {"Order.Total > 5", "(> Order.Total 5)"},
      {"Order. > 5", "(> Order 5)"},
      {"Name = 'O''Brien'", "(= Name 'O'Brien')"},
      {"Name IN ('O''Brien')", "(in Name ['O'Brien'])"},
      {"Name = ''", "(= Name '')"},
      {"Name LIKE \"A%\"", "(like Name 'A%')"},
      {"-Amount > 5", "(> (* -1 Amount) 5)"},
      {"+Amount > 2.5", "(> Amount 2.5)"},
      {"- -Amount > 5", illegal},
      {"A + B * 2 - C / 4", "(- (+ A (* B 2)) (/ C 4))"},
      {"NOT A = 1", "(= (not A) 1)"},
      {"NOT (A = 1)", "(not (= A 1))"},
      {"NOT Name LIKE 'x%'", "(like (not Name) 'x%')"},
      {"Name NOT LIKE 'x%'", "(notlike Name 'x%')"},
      {"Flag = TRUE OR Flag = false", "(or (= Flag true) (= Flag false))"},
      // Numbers a double does not hold stay exact: unsigned 64-bit
      // integers, and decimal numbers while they have at most 64 digits.
      // 2^64 and 0.1 (the double nearest to it) are doubles.
      {"amount > 99999999999999999999", "(> Amount decimal 99999999999999999999)"},
      {"A = 18446744073709551615", "(= A unsigned 18446744073709551615)"},
      {"A = 18446744073709551616", "(= A 18446744073709551616)"},
      {"A = 18446744073709551617", "(= A decimal 18446744073709551617)"},
      {"A = 9223372036854775807", "(= A 9223372036854775807)"},
      {"A = 0.1", "(= A 0.1)"},
      {"A = 1.00000000000000001", "(= A decimal 1.00000000000000001)"},
      {"Id IN (-18446744073709551617, 2.5, 18446744073709551615)",
       "(in Id [decimal -18446744073709551617 2.5 unsigned 18446744073709551615])"},
      {"", ""},
      {"   ", ""},
      {"Amount > 10)", illegal},
      {"(Amount > 1", illegal},
      {"Amount >", illegal},
      {"a = b = c", illegal},
      {"Amount > 1 /* note */", illegal},
      {"Nope = 1", "error: Field Nope not found"},
      {"[No Such] = 1", "error: Field No Such not found"},
      {"Amount \x01 1", "error: Parser: The unknown symbol $01  '\x01'"},
  };
  TFilter filter(&data, "");
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseText(filter, text), expected) << text;
}

TEST_F(ConditionTest, BetweenSharesTheTestedOperand) {
  TFilter filter(&data, "X BETWEEN 1 AND 5");
  filter.Parse();
  ASSERT_TRUE(filter.Root);
  EXPECT_EQ(filter.Root->LeftOperand->LeftOperand, filter.Root->RightOperand->LeftOperand);
  // Every node is on the chain: freeing it frees the tree once.
  int nodes = 0;
  for (TExpressionNode* n = filter.Nodes.get(); n; n = n->NextAlloc.get()) ++nodes;
  EXPECT_EQ(nodes, 6);
}

TEST_F(ConditionTest, RootKnowsOfCalculatedFields) {
  const std::pair<const char*, bool> cases[] = {
      {"Amount > 1", false}, {"Amount > 1 OR Sum > 2", true}, {"UPPER(Sum) = 'A'", true}};
  for (const auto& [text, expected] : cases) {
    TFilter filter(&data, text);
    filter.Parse();
    EXPECT_EQ(filter.Root->UsesCalcFields, expected) << text;
  }
}

TEST_F(ConditionTest, GetDateIsTakenWhenParsed) {
  TFilter filter(&data, "Amount < GETDATE");
  filter.Parse();
  const TVariant& now = filter.Root->RightOperand->Value;
  EXPECT_EQ(now.VarType(), varDate);
  // After 2020-01-01, before 2200-01-01.
  EXPECT_GT(now.AsDouble(), 43831);
  EXPECT_LT(now.AsDouble(), 109574);
}

TEST_F(ConditionTest, EachKindHasItsSyntaxError) {
  TAggregateExpression aggregate(&data, "");
  TInternalCalcExpression calc(&data, "");
  TConstraint constraint(&data, "", "too small", false);
  const std::pair<TCondition*, std::string> cases[] = {
      {&aggregate, "Illegal aggregate expression"},
      {&calc, "Illegal internal calc expression"},
      {&constraint, "Illegal constraint expression"}};
  for (const auto& [condition, message] : cases)
    EXPECT_EQ(ParseText(*condition, "A = "), "error: " + message) << message;
  EXPECT_THROW(TConstraint(&data, "A >", "m", true), Exception);
}

TEST_F(ConditionTest, FieldConstraintNamesItsField) {
  TFieldDesc* amount = data.FindField("Amount");
  struct Case {
    const char* Text;
    const char* Expected;
    bool UsesOtherFields;
    const char* Alias;
  };
  const Case cases[] = {
      {"VALUE > 0", "(> Amount 0)", false, "VALUE"},
      {"VALUE > 0 AND value < 9", "(and (> Amount 0) (< Amount 9))", false, "VALUE"},
      {"amount > 0 AND VALUE < 9", "(and (> Amount 0) (< Amount 9))", false, "VALUE"},
      {"VALUE > A", "(> Amount A)", true, "VALUE"},
      {"VALUE > 0 AND OTHER < 9", "error: Field OTHER not found", false, ""},
  };
  TFieldConstraint constraint(&data, "", "m", amount, false);
  for (const Case& c : cases) {
    EXPECT_EQ(ParseText(constraint, c.Text), c.Expected) << c.Text;
    EXPECT_EQ(constraint.UsesOtherFields, c.UsesOtherFields) << c.Text;
    EXPECT_EQ(constraint.OwnFieldAlias, c.Alias) << c.Text;
  }
}

TEST_F(ConditionTest, NestingIsBounded) {
  // Within the bound the tree is built; beyond it the text is refused, not
  // parsed or evaluated one stack frame per level.
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '(') + "A = 1" + std::string(static_cast<size_t>(depth), ')');
  };
  std::string orChain = "A = 0";
  for (int i = 1; i < 300; ++i) orChain += " OR A = " + std::to_string(i);
  std::string notChain;
  for (int i = 0; i < 300; ++i) notChain += "NOT ";
  const std::pair<std::string, bool> cases[] = {
      {nested(400), true},         {nested(kMaxExpressionDepth + 1), false},
      {nested(100000), false},     {orChain, true},
      {orChain + orChain, false},  {notChain + "A", true},
      {notChain + notChain + "A", false},
  };
  TFilter filter(&data, "");
  for (const auto& [text, parses] : cases) {
    const std::string result = ParseText(filter, text);
    EXPECT_EQ(result.rfind("error", 0) != 0, parses) << text.size() << ": " << result.substr(0, 80);
  }
}

// The depth bound is one of nesting: an AND or OR chain is as deep as one
// link however many terms it has, and only the work bound limits its length.
TEST_F(ConditionTest, FlatChainsAreBoundedByWorkNotDepth) {
  const auto chain = [](const char* op, int64_t terms) {
    std::string text = "A = 0";
    for (int64_t i = 1; i < terms; ++i) text += std::string(" ") + op + " A = " + std::to_string(i);
    return text;
  };
  std::string alternating = "A = 0";
  for (int i = 1; i < 3000; ++i) alternating += (i % 2 ? " AND A = " : " OR A = ") + std::to_string(i);
  // A term that is much work for its length: each level tests the level
  // below twice (a BETWEEN is two comparisons), so a level over one of v
  // visits is 2 (v + 2) + 1.  A chain of n terms is n of them and n - 1
  // links.
  std::string term = "A";
  int64_t termVisits = 1;
  for (int level = 0; level < 10; ++level) {
    term = "(" + term + ") BETWEEN 1 AND 2";
    termVisits = 2 * (termVisits + 2) + 1;
  }
  const int64_t mostTerms = (kMaxExpressionVisits + 1) / (termVisits + 1);
  const auto termChain = [&term](const char* op, int64_t terms) {
    std::string text = term;
    for (int64_t i = 1; i < terms; ++i) text += std::string(" ") + op + " " + term;
    return text;
  };
  const std::pair<std::string, bool> cases[] = {
      {chain("OR", kMaxExpressionDepth), true},
      {chain("AND", kMaxExpressionDepth + 1), true},
      {chain("OR", 5000), true},
      {chain("OR", 2000) + " OR " + chain("AND", 2000), true},
      {alternating, true},
      {"(" + chain("AND", 2000) + ") OR (" + chain("OR", 2000) + ")", true},
      {termChain("OR", mostTerms), true},
      {termChain("OR", mostTerms + 1), false},
      {termChain("AND", mostTerms), true},
      {termChain("AND", mostTerms + 1), false},
  };
  TFilter filter(&data, "");
  for (const auto& [text, parses] : cases) {
    filter.Text = text;
    bool parsed = true;
    try {
      filter.Parse();
    } catch (const Exception& e) {
      parsed = false;
      EXPECT_EQ(e.Message(), "Illegal filter expression") << text.size();
    }
    EXPECT_EQ(parsed, parses) << text.size() << ": " << text.substr(0, 40);
    EXPECT_EQ(filter.Root != nullptr, parses) << text.size();
  }
}

// The tested operand of a BETWEEN is shared by its two comparisons, so a
// tree may ask for far more work than it has nodes: each level of this
// chain doubles the evaluations of the level below.  Past the bound the
// text is refused.  (The tree is not printed: that too would double.)
TEST_F(ConditionTest, SharedOperandsAreBounded) {
  const auto sharedChain = [](int levels) {
    std::string text = "A";
    for (int i = 0; i < levels; ++i) text = "NOT (" + text + " NOT BETWEEN -5 AND -4)";
    return text;
  };
  const std::pair<int, bool> cases[] = {{1, true}, {12, true}, {40, false}, {150, false}};
  TFilter filter(&data, "");
  for (const auto& [levels, parses] : cases) {
    filter.Text = sharedChain(levels);
    bool parsed = true;
    try {
      filter.Parse();
    } catch (const Exception& e) {
      parsed = false;
      EXPECT_EQ(e.Message(), "Illegal filter expression") << levels;
    }
    EXPECT_EQ(parsed, parses) << levels;
    EXPECT_EQ(filter.Root != nullptr, parses) << levels;
  }
}

// ---- masks ----

TEST(MatchesMask, Wildcards) {
  struct Case {
    const char* Text;
    const char* Mask;
    bool Expected;
  };
  const Case cases[] = {
      {"Alice", "A%", true},       {"Alice", "A*", true},      {"alice", "A%", false},
      {"A", "A%", true},           {"", "%", true},            {"", "", true},
      {"a", "", false},            {"", "_", false},           {"ab", "a_", true},
      {"abc", "a_", false},        {"abc", "%c", true},        {"abc", "%b", false},
      {"abcbc", "%bc", true},      {"abcbd", "a%b%d", true},   {"aXbYc", "a%b%c", true},
      {"abc", "a%%%c", true},      {"abc", "a*%c", true},      {"ac", "a%_c", false},
      {"abc", "a%_c", true},       {"A%", "A\\%", true},       {"Ab", "A\\%", false},
      {"A*", "A\\*", true},        {"A_", "A\\_", true},       {"AB", "A\\_", false},
      {"A\\", "A\\\\", true},      {"A\\x", "A\\\\_", false},  {"A\\_", "A\\\\_", true},
      {"A\\b", "A\\b", true},      {"x%y", "%\\%%", true},     {"xy", "%\\%%", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
       "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(std::string_view(c.Text), std::string_view(c.Mask)), c.Expected)
        << c.Text << " / " << c.Mask;
  }
}

TEST(MatchesMask, Utf16OneCharacterIsOnePair) {
  const std::u16string clef = u"\U0001D11E";  // one character, two units
  EXPECT_TRUE(MatchesMask(u"a" + clef + u"b", u"a_b"));
  EXPECT_FALSE(MatchesMask(u"a" + clef + u"b", u"a__b"));
  EXPECT_TRUE(MatchesMask(u"a" + clef + u"b", u"a%b"));
  EXPECT_TRUE(MatchesMask(u"x" + clef, u"x" + clef));
  EXPECT_FALSE(MatchesMask(std::u16string_view(u"Ab"), std::u16string_view(u"ab")));
}

// "_" takes one character of the text's code page: the bytes of a valid
// UTF-8 sequence (e-acute C3 A9, U+1F600 F0 9F 98 80, from Python's codecs)
// or one byte of a single-byte code page; a byte that starts no valid
// sequence is a character of its own.
TEST(MatchesMask, EightBitOneCharacterOfTheCodePage) {
  struct Case {
    const char* Text;
    const char* Mask;
    uint32_t CodePage;
    bool Expected;
  } cases[] = {
      {"\xC3\xA9" "b", "_b", CP_UTF8, true},
      {"\xC3\xA9" "b", "__b", CP_UTF8, false},
      {"\xC3\xA9" "b", "__b", 1252, true},
      {"\xE9" "b", "_b", 1252, true},
      {"\xF0\x9F\x98\x80", "_", CP_UTF8, true},
      {"a\xF0\x9F\x98\x80" "b", "a%_b", CP_UTF8, true},
      {"\xC3\xA9\xC3\xA9", "%_", CP_UTF8, true},
      {"\xC3\xA9\xC3\xA9", "_\xC3\xA9", CP_UTF8, true},
      {"\x80" "b", "_b", CP_UTF8, true},
      {"a\xC3", "a_", CP_UTF8, true},
      {"\xC3" "b", "_", CP_UTF8, false},
      {"\xE0\x80\x80", "_", CP_UTF8, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(std::string_view(c.Text), std::string_view(c.Mask), c.CodePage), c.Expected)
        << c.Text << " / " << c.Mask << " in " << c.CodePage;
}

TEST(MatchesMask, LongMasksUseNoDeepRecursion) {
  const std::string text(200000, 'a');
  std::string mask;
  for (int i = 0; i < 50000; ++i) mask += "%a";
  EXPECT_TRUE(MatchesMask(text, mask));
  EXPECT_FALSE(MatchesMask(text, mask + "b"));
}

}  // namespace
}  // namespace kx
