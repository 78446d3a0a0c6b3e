#include "memdata/Condition.h"

#include <memory>

namespace kx {

namespace {

std::unique_ptr<TLexemList> gBoolSymbolLexems;
std::unique_ptr<TLexemList> gBoolKeywordLexems;

}  // namespace

TLexemList* BoolSymbolLexems() { return gBoolSymbolLexems.get(); }
TLexemList* BoolKeywordLexems() { return gBoolKeywordLexems.get(); }

void BoolLexemsStartup() {
  gBoolSymbolLexems = MakeLexemList({{"=", bxEqual},
                                     {">", bxMore},
                                     {"<", bxLess},
                                     {">=", bxMoreEqual},
                                     {"<=", bxLessEqual},
                                     {"<>", bxNoEqual},
                                     {"(", bxLeftBracket},
                                     {")", bxRightBracket},
                                     {"-", bxMinus},
                                     {"+", bxPlus},
                                     {"*", bxMul},
                                     {"/", bxDiv},
                                     {"[", bxLeftSquare},
                                     {"]", bxRightSquare}});
  gBoolKeywordLexems = MakeLexemList({{"AND", bxAnd},           {"FALSE", bxFalse},   {"IS", bxIs},
                                      {"LIKE", bxLike},         {"NOT", bxNot},       {"NULL", bxNull},
                                      {"OR", bxOr},             {"TRUE", bxTrue},     {"IN", bxIn},
                                      {"LOWER", bxLower},       {"UPPER", bxUpper},   {"BETWEEN", bxBetween},
                                      {"YEAR", bxYear},         {"MONTH", bxMonth},   {"DAY", bxDay},
                                      {"HOUR", bxHour},         {"MINUTE", bxMinute}, {"SECOND", bxSecond},
                                      {"GETDATE", bxGetDate},   {"DATE", bxDate},     {"TIME", bxTime},
                                      {"TRIM", bxTrim},         {"TRIMLEFT", bxTrimLeft},
                                      {"TRIMRIGHT", bxTrimRight}});
}

void BoolLexemsShutdown() {
  gBoolKeywordLexems.reset();
  gBoolSymbolLexems.reset();
}

TBoolParser::TBoolParser(std::string_view text) : TParser(text) { TBoolParser::InitParser(); }

void TBoolParser::InitParser() {
  TParser::InitParser();
  SymbolList = BoolSymbolLexems();
  KeywordList = BoolKeywordLexems();
}

bool TBoolParser::IsStringQuote(char ch) { return !NoStringQuotes && TParser::IsStringQuote(ch); }

void TBoolParser::FindChar(char ch) {
  while (FPos <= FTextEnd) {
    char c = GetChar(FPos);
    if (c == '\'' && GetChar(FPos + 1) == '\'') {
      FPos += 2;
      continue;
    }
    if (c == ch) return;
    ++FPos;
  }
}

}  // namespace kx
