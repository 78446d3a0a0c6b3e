// Filter and constraint expressions of the data model.
//
// TBoolParser is the lexer of filter texts ("Amount > 10 AND Name LIKE
// 'A%'") and of index-field lists: the base lexer with its own symbol and
// keyword lists.  The lists are built by the data model's start-up step and
// shared read-only by every TBoolParser; a lexer object belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/KxParser.h"

namespace kx {

// Codes of the filter lexer's words.  Code 8 belongs to no word: the
// expression parser uses it to mark an IN list.
enum : int32_t {
  bxEqual = 1,
  bxMore = 2,
  bxLess = 3,
  bxMoreEqual = 4,
  bxLessEqual = 5,
  bxNoEqual = 6,
  bxLeftBracket = 7,
  bxInList = 8,
  bxRightBracket = 9,
  bxMinus = 10,
  bxPlus = 11,
  bxMul = 12,
  bxDiv = 13,
  bxLeftSquare = 14,
  bxRightSquare = 15,
  bxAnd = 16,
  bxFalse = 17,
  bxIs = 18,
  bxLike = 19,
  bxNot = 20,
  bxNull = 21,
  bxOr = 22,
  bxTrue = 23,
  bxIn = 24,
  bxLower = 25,
  bxUpper = 26,
  bxBetween = 27,
  bxYear = 28,
  bxMonth = 29,
  bxDay = 30,
  bxHour = 31,
  bxMinute = 32,
  bxSecond = 33,
  bxGetDate = 34,
  bxDate = 35,
  bxTime = 36,
  bxTrim = 37,
  bxTrimLeft = 38,
  bxTrimRight = 39,
};

// The filter lexer's lists; null before the data model's start-up.
TLexemList* BoolSymbolLexems();
TLexemList* BoolKeywordLexems();
void BoolLexemsStartup();
void BoolLexemsShutdown();

class TBoolParser : public TParser {
  KX_DECLARE_CLASS(TBoolParser, TParser)

 public:
  explicit TBoolParser(std::string_view text);

  // While set, quote characters are plain symbols (used for names in
  // square brackets).
  bool NoStringQuotes = false;

 protected:
  void InitParser() override;
  bool IsStringQuote(char ch) override;
  // As the base, but "''" inside a single-quoted string does not end it.
  void FindChar(char ch) override;
};

}  // namespace kx
