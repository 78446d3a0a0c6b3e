#include "memdata/Condition.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxUtf.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxTime.h"
#include "memdata/Data.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

std::unique_ptr<TLexemList> gBoolSymbolLexems;
std::unique_ptr<TLexemList> gBoolKeywordLexems;

// The node kind of each function keyword (bxLower .. bxTrimRight, without
// bxBetween and bxGetDate).
TExpressionType ConditionFunctionKind(int32_t code) {
  switch (code) {
    case bxLower: return ntLower;
    case bxUpper: return ntUpper;
    case bxYear: return ntYear;
    case bxMonth: return ntMonth;
    case bxDay: return ntDay;
    case bxHour: return ntHour;
    case bxMinute: return ntMinute;
    case bxSecond: return ntSecond;
    case bxDate: return ntDate;
    case bxTime: return ntTime;
    case bxTrim: return ntTrim;
    case bxTrimLeft: return ntTrimLeft;
    case bxTrimRight: return ntTrimRight;
    default: return ntUnknown;
  }
}

// Whether d is the number `text` (plain decimal text) writes, digit for
// digit; `written` := that number.  Also true when the text has more
// digits than a decimal record holds: the double is then the best there is.
bool DoubleIsTheNumber(std::string_view text, double d, TBcd& written) {
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  if (!TryStrToBcd(text, written, dot)) return true;
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  TBcd shortest;
  return ec == std::errc() && TryStrToBcd(std::string_view(buf, static_cast<size_t>(end - buf)), shortest, dot) &&
         CompareBcd(written, shortest) == 0;
}

// Number text of the lexer, the fraction after `separator`: a 64-bit
// integer when it reads as one, else an unsigned 64-bit integer, else a
// double; but a decimal number when the double is not the number written
// (more digits than a double keeps), so that integer and decimal fields
// compare with the literal itself.  False for text that is no number.
bool ConditionNumber(std::string text, char separator, TVariant& value) {
  int64_t n;
  if (TryStrToInt64(text, n)) {
    value = TVariant(n);
    return true;
  }
  if (separator != '.') std::replace(text.begin(), text.end(), separator, '.');
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  uint64_t u;
  if (const auto [end, ec] = std::from_chars(first, last, u); ec == std::errc() && end == last) {
    value = TVariant(u);
    return true;
  }
  double d;
  const auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec != std::errc() || ptr != last) return false;
  TBcd written;
  if (BcdVariantCode() != varEmpty && !DoubleIsTheNumber(std::string_view(first, last), d, written))
    value = MakeBcdVariant(written);
  else
    value = TVariant(d);
  return true;
}

// The text of a string lexeme with each doubled single quote made single.
std::string ConditionString(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return result;
}

// The local date and time now.
double ConditionNow() {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  constexpr double kUnixEpochDay = 25569;  // 1970-01-01
  return UtcToLocalDateTime(kUnixEpochDay + static_cast<double>(sinceEpoch.count()) / MSecsPerDay);
}

// One element of a mask: a run of any characters, any one character, or one
// unit.
template <typename Char>
struct TMaskToken {
  enum : uint8_t { AnyRun, AnyOne, Unit } Kind;
  Char Value;
};

// The token at mask[j]; answers the position after it.
template <typename Char>
size_t ReadMaskToken(std::basic_string_view<Char> mask, size_t j, TMaskToken<Char>& token) {
  using Token = TMaskToken<Char>;
  Char c = mask[j];
  if (c == '%' || c == '*') {
    token = {Token::AnyRun, 0};
    return j + 1;
  }
  bool afterBackslash = j > 0 && mask[j - 1] == '\\';
  if (c == '\\' && j + 1 < mask.size()) {
    const Char next = mask[j + 1];
    if (next == '%' || next == '*' || next == '\\' || next == '_') {
      c = mask[++j];
      afterBackslash = true;
    }
  }
  token = c == '_' && !afterBackslash ? Token{Token::AnyOne, 0} : Token{Token::Unit, c};
  return j + 1;
}

// Units of the character at text[i]: a UTF-16 surrogate pair is one, and
// so are the bytes of a valid multi-byte character of 8-bit text when its
// code page is given (null: every byte is a character).
template <typename Char>
size_t MaskCharUnits(std::basic_string_view<Char> text, size_t i, const TCodePageConverter* codePage) {
  if constexpr (sizeof(Char) == 2) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      return 2;
  } else {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (codePage && codePage->CodePage() == CP_UTF8) {
      // What the code page's converter answers, without a conversion per
      // character: a byte that starts no well-formed character is one.
      const size_t n = Utf8CharLength(bytes + i, text.size() - i);
      return n ? n : 1;
    }
    if (codePage && codePage->IsLeadByte(bytes[i])) return codePage->CharLength(bytes + i, text.size() - i);
  }
  return 1;
}

// Glob matching with one backtrack point: the last run wildcard passed.  A
// later run wildcard makes the earlier one's choices irrelevant, so no
// other choice is ever revisited.
template <typename Char>
bool MatchMaskUnits(std::basic_string_view<Char> text, std::basic_string_view<Char> mask,
                    const TCodePageConverter* codePage = nullptr) {
  using Token = TMaskToken<Char>;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t i = 0, j = 0, afterRun = kNone, runText = 0;
  Token token;
  while (i < text.size()) {
    const size_t next = j < mask.size() ? ReadMaskToken(mask, j, token) : j;
    if (j < mask.size() && token.Kind == Token::AnyRun) {
      afterRun = j = next;
      runText = i;
    } else if (j < mask.size() && (token.Kind == Token::AnyOne || token.Value == text[i])) {
      i += token.Kind == Token::AnyOne ? MaskCharUnits(text, i, codePage) : 1;
      j = next;
    } else if (afterRun != kNone) {
      // The run takes one more character; matching resumes after it.
      runText += MaskCharUnits(text, runText, codePage);
      i = runText;
      j = afterRun;
    } else {
      return false;
    }
  }
  while (j < mask.size()) {
    const size_t next = ReadMaskToken(mask, j, token);
    if (token.Kind != Token::AnyRun) return false;
    j = next;
  }
  return true;
}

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

// ---- TCondition ----

TCondition::TCondition(TData* data, std::string text) : Data(data), Text(std::move(text)) {}

TCondition::~TCondition() { TCondition::FreeNodes(); }

TFieldDesc* TCondition::FindField(const std::string& name) { return Data->FindField(name); }

void TCondition::FreeNodes() {
  Root = nullptr;
  // One node at a time: a recursive release of a long chain would use one
  // stack frame per node.
  while (Nodes) Nodes = std::move(Nodes->NextAlloc);
}

TExpressionNode* TCondition::NewNode(TExpressionType nodeType) {
  auto node = std::make_unique<TExpressionNode>();
  node->NodeType = nodeType;
  node->NextAlloc = std::move(Nodes);
  Nodes = std::move(node);
  return Nodes.get();
}

void TCondition::Parse() {
  FreeNodes();
  if (TrimText(Text).empty()) return;
  TBoolParser parser(Text);
  Parser = &parser;
  FDepth = 0;
  try {
    Next();
    TExpressionNode* root = ParseOr();
    for (TExpressionNode* n = Nodes.get(); n; n = n->NextAlloc.get()) {
      if (n->NodeType == ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind == fdkCalculated ||
           n->FieldDesc->FieldDescKind == fdkInternalCalc)) {
        root->UsesCalcFields = true;
        break;
      }
    }
    if (LexemCode != lkEnd) SyntaxError();
    Root = root;
  } catch (...) {
    Parser = nullptr;
    FreeNodes();
    throw;
  }
  Parser = nullptr;
}

void TCondition::SyntaxError() {
  RaiseParseError();
  // An override that returns still ends the parse.
  AssertionFailure("MemData");
}

void TCondition::Next() { LexemCode = Parser->GetNext(LexemText); }

void TCondition::Expect(int32_t code) {
  if (LexemCode != code) SyntaxError();
}

TExpressionNode* TCondition::NewBinaryNode(TExpressionType nodeType, TExpressionNode* left,
                                           TExpressionNode* right) {
  TExpressionNode* node = NewNode(nodeType);
  node->LeftOperand = left;
  node->RightOperand = right;
  // An AND or OR over a left operand of its own kind continues a flat chain
  // ("a OR b OR c"), which evaluation walks in a loop: the chain is one
  // level however long it is, and only the work bound limits its length.
  const bool continuesChain =
      (nodeType == ntAnd || nodeType == ntOr) && left && left->NodeType == nodeType;
  node->Height = std::max(left ? left->Height + (continuesChain ? 0 : 1) : 1,
                          right ? right->Height + 1 : 1);
  node->Visits = 1 + (left ? left->Visits : 0) + (right ? right->Visits : 0);
  if (node->Height > kMaxExpressionDepth || node->Visits > kMaxExpressionVisits) SyntaxError();
  return node;
}

TExpressionNode* TCondition::ParseOr() {
  TExpressionNode* node = ParseAnd();
  while (LexemCode == bxOr) {
    Next();
    TExpressionNode* right = ParseAnd();
    node = NewBinaryNode(ntOr, node, right);
  }
  return node;
}

TExpressionNode* TCondition::ParseAnd() {
  TExpressionNode* node = ParseComparison();
  while (LexemCode == bxAnd) {
    Next();
    TExpressionNode* right = ParseComparison();
    node = NewBinaryNode(ntAnd, node, right);
  }
  return node;
}

TExpressionNode* TCondition::ParseComparison() {
  static constexpr TExpressionType kComparisons[] = {ntEqual,     ntMore,      ntLess,
                                                     ntMoreEqual, ntLessEqual, ntNoEqual};
  TExpressionNode* left = ParseAdditive();
  const int32_t op = LexemCode;
  const bool isComparison = op >= bxEqual && op <= bxNoEqual;
  if (!isComparison && op != bxIs && op != bxLike && op != bxNot && op != bxIn && op != bxBetween)
    return left;
  Next();
  // The upper bound of a BETWEEN, and the lower one of a NOT BETWEEN, must
  // start as a constant does.
  const auto expectBound = [this] {
    if (LexemCode != bxMinus && LexemCode != lkString && LexemCode != lkNumber) SyntaxError();
  };
  TExpressionType kind;
  if (isComparison) {
    kind = kComparisons[op - bxEqual];
  } else if (op == bxLike) {
    kind = ntLike;
  } else if (op == bxIs) {
    // The NULL is read as the right operand.
    if (LexemCode == bxNull) {
      kind = ntEqual;
    } else if (LexemCode == bxNot) {
      Next();
      Expect(bxNull);
      kind = ntNoEqual;
    } else {
      SyntaxError();
    }
  } else if (op == bxIn) {
    Expect(bxLeftBracket);
    LexemCode = bxInList;
    kind = ntIn;
  } else if (op == bxBetween) {
    kind = ntBetween;
  } else if (LexemCode == bxLike) {
    Next();
    kind = ntNotLike;
  } else if (LexemCode == bxIn) {
    Next();
    Expect(bxLeftBracket);
    LexemCode = bxInList;
    kind = ntNotIn;
  } else if (LexemCode == bxBetween) {
    Next();
    expectBound();
    kind = ntNotBetween;
  } else {
    SyntaxError();
  }
  if (kind == ntBetween || kind == ntNotBetween) {
    const bool inside = kind == ntBetween;
    TExpressionNode* lower = ParseAdditive();
    Expect(bxAnd);
    Next();
    expectBound();
    TExpressionNode* upper = ParseAdditive();
    // X BETWEEN a AND b is X >= a AND X <= b; NOT BETWEEN is X < a OR X > b.
    TExpressionNode* low = NewBinaryNode(inside ? ntMoreEqual : ntLess, left, lower);
    TExpressionNode* high = NewBinaryNode(inside ? ntLessEqual : ntMore, left, upper);
    return NewBinaryNode(inside ? ntAnd : ntOr, low, high);
  }
  TExpressionNode* right = ParseAdditive();
  return NewBinaryNode(kind, left, right);
}

TExpressionNode* TCondition::ParseAdditive() {
  TExpressionNode* node = ParseMultiplicative();
  while (LexemCode == bxPlus || LexemCode == bxMinus) {
    const TExpressionType kind = LexemCode == bxPlus ? ntPlus : ntMinus;
    Next();
    TExpressionNode* right = ParseMultiplicative();
    node = NewBinaryNode(kind, node, right);
  }
  return node;
}

TExpressionNode* TCondition::ParseMultiplicative() {
  TExpressionNode* node = ParsePrimary();
  while (LexemCode == bxMul || LexemCode == bxDiv) {
    const TExpressionType kind = LexemCode == bxMul ? ntMul : ntDiv;
    Next();
    TExpressionNode* right = ParsePrimary();
    node = NewBinaryNode(kind, node, right);
  }
  return node;
}

TExpressionNode* TCondition::ParsePrimary() {
  struct TDepthGuard {
    int32_t& Depth;
    ~TDepthGuard() { --Depth; }
  } guard{++FDepth};
  if (FDepth > kMaxExpressionDepth) SyntaxError();

  TExpressionNode* node;
  switch (LexemCode) {
    case lkString:
      // Not through the quoting routine: a lone single quote inside a
      // double-quoted string would end the text there.
      node = NewNode(ntValue);
      node->Value = TVariant(AnsiString(ConditionString(LexemText), CP_ACP));
      Next();
      return node;
    case lkNumber: {
      node = NewNode(ntValue);
      if (!ConditionNumber(LexemText, Parser->DecimalChar, node->Value)) SyntaxError();
      Next();
      return node;
    }
    case lkIdent: {
      std::string name = LexemText;
      Next();
      while (LexemCode == lkSymbol && LexemText == ".") {
        Next();
        if (LexemCode != lkIdent) break;
        name += '.';
        name += LexemText;
        Next();
      }
      return FieldNode(name);
    }
    case bxLeftBracket:
      Next();
      node = ParseOr();
      Expect(bxRightBracket);
      Next();
      return node;
    case bxInList:
      return ParseInList();
    case bxMinus: {
      Next();
      if (LexemCode != lkIdent && LexemCode != lkNumber && LexemCode != bxLeftBracket &&
          LexemCode != bxPlus)
        SyntaxError();
      TExpressionNode* minusOne = NewNode(ntValue);
      minusOne->Value = TVariant(int64_t{-1});
      TExpressionNode* operand = ParsePrimary();
      return NewBinaryNode(ntMul, minusOne, operand);
    }
    case bxPlus:
      Next();
      if (LexemCode != lkIdent && LexemCode != lkNumber && LexemCode != bxLeftBracket &&
          LexemCode != bxPlus && LexemCode != bxMinus)
        SyntaxError();
      return ParsePrimary();
    case bxLeftSquare: {
      // Blanks and quotes inside the brackets belong to the name.
      std::string name;
      {
        struct TSwitches {
          TBoolParser& P;
          bool SkipBlanks, NoStringQuotes;
          ~TSwitches() {
            P.SkipBlanks = SkipBlanks;
            P.NoStringQuotes = NoStringQuotes;
          }
        } saved{*Parser, Parser->SkipBlanks, Parser->NoStringQuotes};
        Parser->SkipBlanks = false;
        Parser->NoStringQuotes = true;
        for (Next(); LexemCode != bxRightSquare && LexemCode != lkEnd; Next()) name += LexemText;
      }
      node = FieldNode(name);
      Next();
      return node;
    }
    case bxFalse:
    case bxTrue:
      node = NewNode(ntValue);
      node->Value = TVariant(LexemCode == bxTrue);
      Next();
      return node;
    case bxNull:
      node = NewNode(ntValue);
      node->Value = TVariant::Null();
      Next();
      return node;
    case bxGetDate:
      node = NewNode(ntValue);
      node->Value = TVariant::FromDate(ConditionNow());
      Next();
      return node;
    case bxNot: {
      Next();
      TExpressionNode* operand = ParsePrimary();
      return NewBinaryNode(ntNot, operand, nullptr);
    }
    default:
      if (ConditionFunctionKind(LexemCode) != ntUnknown) return ParseFunction();
      SyntaxError();
  }
}

TExpressionNode* TCondition::ParseFunction() {
  TExpressionNode* function = NewNode(ConditionFunctionKind(LexemCode));
  Next();
  Expect(bxLeftBracket);
  Next();
  if (LexemCode != lkIdent && LexemCode != lkString) SyntaxError();
  TExpressionNode* argument = ParsePrimary();
  Expect(bxRightBracket);
  argument->LeftOperand = function;
  Next();
  return argument;
}

TExpressionNode* TCondition::ParseInList() {
  std::vector<TVariant> items;
  {
    struct TDecimalChar {
      TBoolParser& P;
      char Saved;
      ~TDecimalChar() { P.DecimalChar = Saved; }
    } saved{*Parser, Parser->DecimalChar};
    Parser->DecimalChar = '.';
    for (Next(); LexemCode != bxRightBracket && LexemCode != lkEnd; Next()) {
      if (LexemCode == lkSymbol && LexemText == ",") continue;
      std::string sign;
      if (LexemCode == bxMinus || LexemCode == bxPlus) {
        sign = LexemText;
        Next();
      }
      TVariant item;
      if (LexemCode == lkNumber) {
        if (!ConditionNumber(sign + LexemText, '.', item)) SyntaxError();
      } else if (LexemCode == lkString) {
        item = TVariant(AnsiString(sign + ConditionString(LexemText), CP_ACP));
      } else {
        SyntaxError();
      }
      items.push_back(std::move(item));
    }
    if (items.empty() || LexemCode != bxRightBracket) SyntaxError();
  }
  TExpressionNode* node = NewNode(ntValue);
  node->Value = TVariant::CreateArray({{0, static_cast<int32_t>(items.size()) - 1}}, varVariant);
  for (size_t i = 0; i < items.size(); ++i)
    node->Value.SetElement(static_cast<int32_t>(i), items[i]);
  Next();
  return node;
}

TExpressionNode* TCondition::FieldNode(const std::string& name) {
  TFieldDesc* field = FindField(name);
  if (!field) throw Exception(Format(SFieldNotFound, {name}));
  TExpressionNode* node = NewNode(ntField);
  node->FieldDesc = field;
  return node;
}

// ---- the kinds ----

void TFilter::RaiseParseError() { throw Exception("Illegal filter expression"); }

void TAggregateExpression::RaiseParseError() { throw Exception("Illegal aggregate expression"); }

void TInternalCalcExpression::RaiseParseError() {
  throw Exception("Illegal internal calc expression");
}

TConstraint::TConstraint(TData* data, std::string text, std::string errorMessage, bool doParse)
    : TCondition(data, std::move(text)), ErrorMessage(std::move(errorMessage)) {
  if (doParse) Parse();
}

void TConstraint::RaiseParseError() { throw Exception("Illegal constraint expression"); }

void TConstraint::Parse() {
  UsesOtherFields = false;
  TCondition::Parse();
}

void TConstraint::FreeNodes() {
  TCondition::FreeNodes();
  UsesOtherFields = false;
  OwnFieldAlias.clear();
}

void TConstraint::RaiseConstraintError() { throw Exception(ErrorMessage); }

TFieldConstraint::TFieldConstraint(TData* data, std::string text, std::string errorMessage,
                                   TFieldDesc* field, bool doParse)
    : TConstraint(data, std::move(text), std::move(errorMessage), false), Field(field) {
  if (doParse) Parse();
}

TFieldDesc* TFieldConstraint::FindField(const std::string& name) {
  if (TFieldDesc* found = TConstraint::FindField(name)) {
    if (!Field || AnsiCompareText(found->Name, Field->Name) != 0) UsesOtherFields = true;
    return found;
  }
  if (OwnFieldAlias.empty()) OwnFieldAlias = name;
  return AnsiCompareText(name, OwnFieldAlias) == 0 ? Field : nullptr;
}

// ---- masks ----

bool MatchesMask(std::string_view text, std::string_view mask, uint32_t codePage) {
  const TCodePageConverter& converter = CodePageConverter(codePage);
  return MatchMaskUnits(text, mask, converter.IsSingleByte() ? nullptr : &converter);
}

bool MatchesMask(std::u16string_view text, std::u16string_view mask) {
  return MatchMaskUnits(text, mask);
}

}  // namespace kx
