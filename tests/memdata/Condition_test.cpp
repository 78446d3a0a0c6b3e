#include "memdata/Condition.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace {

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

}  // namespace
}  // namespace kx
