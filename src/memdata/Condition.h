// Filter and constraint expressions of the data model.
//
// TBoolParser is the lexer of filter texts ("Amount > 10 AND Name LIKE
// 'A%'") and of index-field lists: the base lexer with its own symbol and
// keyword lists.  The lists are built by the data model's start-up step and
// shared read-only by every TBoolParser; a lexer object belongs to one
// thread at a time.
//
// TCondition parses such a text into a tree of TExpressionNodes over the
// fields of a data object; TData evaluates the tree over a record buffer
// (DataFilter.cpp).  The kinds differ in the message of a syntax error and,
// for the constraints, in how names are looked up.  A condition owns every
// node it made (the chain from Nodes through NextAlloc); operands only point
// into that chain and may be shared (the two comparisons made from one
// BETWEEN have the same tested operand).  Field descriptions are borrowed
// from the data object and must outlive the tree.  A condition belongs to
// the thread that owns its data object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxParser.h"
#include "core/KxVariant.h"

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

// Node kinds.  The parser makes only the comparisons, ntAnd, ntOr, ntNot,
// ntField, ntValue, ntLike, ntNotLike, ntIn, ntNotIn, the arithmetic kinds
// and the function kinds ntLower .. ntTrimRight other than ntBetween and
// ntNotBetween (a BETWEEN becomes two comparisons).
enum TExpressionType : uint8_t {
  ntUnknown = 0,
  ntEqual = 1,
  ntMore = 2,
  ntLess = 3,
  ntMoreEqual = 4,
  ntLessEqual = 5,
  ntNoEqual = 6,
  ntAnd = 7,
  ntOr = 8,
  ntNot = 9,
  ntField = 10,
  ntValue = 11,
  ntTrue = 12,
  ntFalse = 13,
  ntLike = 14,
  ntNotLike = 15,
  ntIn = 16,
  ntNotIn = 17,
  ntLower = 18,
  ntUpper = 19,
  ntBetween = 20,
  ntNotBetween = 21,
  ntYear = 22,
  ntMonth = 23,
  ntDay = 24,
  ntHour = 25,
  ntMinute = 26,
  ntSecond = 27,
  ntDate = 28,
  ntTime = 29,
  ntTrim = 30,
  ntTrimLeft = 31,
  ntTrimRight = 32,
  ntPlus = 33,
  ntMinus = 34,
  ntMul = 35,
  ntDiv = 36,
  ntMatch = 37,
  ntGlob = 38,
  ntRegExp = 39,
  ntIsNull = 40,
  ntIsNotNull = 41,
};

// Trees deeper than this (nested brackets, NOT chains, long arithmetic
// chains) are refused as syntax errors: evaluation recurses once per level,
// and the text comes from outside.  A flat AND or OR chain counts as one
// level: evaluation walks it in a loop.
inline constexpr int32_t kMaxExpressionDepth = 512;
// Trees whose evaluation may visit more nodes than this are refused too.
// The operand a BETWEEN tests is shared by its two comparisons, so nested
// BETWEENs under NOT would double the work per level of a short text.
inline constexpr int64_t kMaxExpressionVisits = int64_t{1} << 20;

class TData;
class TFieldDesc;

struct TExpressionNode {
  // The next node of the chain of its condition (newer nodes first); the
  // chain owns it.
  std::unique_ptr<TExpressionNode> NextAlloc;
  TExpressionType NodeType = ntUnknown;
  // First operand; on an ntField or ntValue node the function node applied
  // to its value, if any (a function node has no operands).
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;  // of an ntField node
  // The constant of an ntValue node; an IN list is a variant array 0 .. n-1.
  TVariant Value;
  // On the root: some ntField node reads a calculated or internal-calculated
  // field.
  bool UsesCalcFields = false;
  // Levels of the tree from this node down (1 for a leaf); the links of an
  // AND or OR chain are one level.
  int32_t Height = 1;
  // Nodes an evaluation from this one may visit, a shared operand once per
  // use (1 for a leaf).
  int64_t Visits = 1;
};

class TCondition : public TKxObject {
  KX_DECLARE_CLASS(TCondition, TKxObject)

 public:
  // Keeps both; nothing is parsed.
  TCondition(TData* data, std::string text);
  ~TCondition() override;
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  // Raises the syntax error of the condition's kind.
  [[noreturn]] virtual void RaiseParseError() = 0;
  // The data object's field of that name (case-insensitive), or null.
  virtual TFieldDesc* FindField(const std::string& name);
  // Builds the tree of Text; a blank text leaves no root.  Syntax errors
  // raise RaiseParseError's exception, unknown names "Field %s not found",
  // characters outside the lexer's classes the lexer's error; after any
  // error there is no tree and Text stays.
  virtual void Parse();
  // Frees every node; Root and Nodes become null.
  virtual void FreeNodes();
  // A node without operands, owned by the chain.
  TExpressionNode* NewNode(TExpressionType nodeType);

  TData* Data;
  TExpressionNode* Root = nullptr;
  std::unique_ptr<TExpressionNode> Nodes;
  std::string Text;

 protected:
  // Only while Parse runs.
  TBoolParser* Parser = nullptr;
  int32_t LexemCode = lkEnd;
  std::string LexemText;

 private:
  // RaiseParseError, never returning.
  [[noreturn]] void SyntaxError();
  void Next();
  // Raises the syntax error unless the current lexeme has the code.
  void Expect(int32_t code);
  TExpressionNode* NewBinaryNode(TExpressionType nodeType, TExpressionNode* left,
                                 TExpressionNode* right);
  TExpressionNode* ParseOr();
  TExpressionNode* ParseAnd();
  TExpressionNode* ParseComparison();
  TExpressionNode* ParseBetween(TExpressionNode* node);
  TExpressionNode* ParseAdditive();
  TExpressionNode* ParseMultiplicative();
  TExpressionNode* ParsePrimary();
  TExpressionNode* ParseFunction();
  TExpressionNode* ParseInList();
  TExpressionNode* FieldNode(const std::string& name);

  int32_t FDepth = 0;  // ParsePrimary's nesting while parsing
};

// The filter of a data object (TData::SetFilterText); a syntax error raises
// "Illegal filter expression".
class TFilter : public TCondition {
  KX_DECLARE_CLASS(TFilter, TCondition)

 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseParseError() override;
};

// A check that a record must pass; TData::CheckConstraints raises
// ErrorMessage when it fails.  A syntax error raises "Illegal constraint
// expression".
class TConstraint : public TCondition {
  KX_DECLARE_CLASS(TConstraint, TCondition)

 public:
  TConstraint(TData* data, std::string text, std::string errorMessage, bool doParse);

  [[noreturn]] void RaiseParseError() override;
  void Parse() override;
  void FreeNodes() override;
  // Raises Exception with ErrorMessage.
  [[noreturn]] void RaiseConstraintError();

  std::string ErrorMessage;
  // The name that stands for the constrained field itself (field
  // constraints only).
  std::string OwnFieldAlias;
  // Some name read a field other than the constrained one.
  bool UsesOtherFields = false;
};

// A check of one field's value (TData::CheckFieldConstraint).  The first name
// that is no field of the data object stands for Field ("VALUE > 0"); so does
// Field's own name.  While UsesOtherFields is false the check needs no other
// value of the record.
class TFieldConstraint : public TConstraint {
  KX_DECLARE_CLASS(TFieldConstraint, TConstraint)

 public:
  TFieldConstraint(TData* data, std::string text, std::string errorMessage, TFieldDesc* field,
                   bool doParse);

  TFieldDesc* FindField(const std::string& name) override;

  TFieldDesc* Field;
};

// Kinds that differ from TFilter only in their syntax error: "Illegal
// aggregate expression" and "Illegal internal calc expression".
class TAggregateExpression : public TCondition {
  KX_DECLARE_CLASS(TAggregateExpression, TCondition)

 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseParseError() override;
};

class TInternalCalcExpression : public TCondition {
  KX_DECLARE_CLASS(TInternalCalcExpression, TCondition)

 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseParseError() override;
};

// Whether text matches mask: "%" and "*" match any run of characters (also
// none), "_" any one character, a backslash before "%", "*", "\" or "_"
// makes that character literal (a "_" right after a backslash in the mask
// is literal too); every other character matches itself, case-sensitively.
// The 8-bit form compares bytes, and its "_" takes a valid multi-byte
// character of codePage (CP_ACP: the default one) as one character; the
// UTF-16 form compares units, and its "_" takes a surrogate pair as one
// character.  Time O(text * mask), no recursion.
bool MatchesMask(std::string_view text, std::string_view mask, uint32_t codePage = CP_ACP);
bool MatchesMask(std::u16string_view text, std::u16string_view mask);

}  // namespace kx
