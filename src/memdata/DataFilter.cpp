// The data object's filter text and the evaluation of parsed expressions
// over a record buffer.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxBcdVariant.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "memdata/Condition.h"
#include "memdata/Data.h"

namespace kx {

namespace {

// Two dates closer than a millisecond (in days) are equal.
constexpr double kFilterSameDateTime = 1.1574074074074074e-8;

bool IsArithmeticNode(TExpressionType kind) { return kind >= ntPlus && kind <= ntDiv; }

bool IsOrderingNode(TExpressionType kind) { return kind >= ntMore && kind <= ntLessEqual; }

// The kinds whose two operands are evaluated before the kind is looked at.
bool IsTwoOperandNode(TExpressionType kind) {
  return (kind >= ntEqual && kind <= ntNoEqual) || (kind >= ntLike && kind <= ntNotIn) ||
         IsArithmeticNode(kind);
}

bool FilterIsDateField(uint16_t dataType) {
  return dataType == dtDate || dataType == dtTime || dataType == dtDateTime;
}

bool FilterIsCalcField(const TFieldDesc* field) {
  return field->FieldDescKind == fdkCalculated || field->FieldDescKind == fdkInternalCalc;
}

// The variant kinds the variant arithmetic keeps in 64-bit integers.
bool FilterIsIntegerVariant(uint16_t varType) {
  switch (varType) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

bool FilterIsWideText(const TVariant& v) { return v.VarType() == varOleStr || v.VarType() == varUString; }

// The text of a value as UTF-16: 8-bit text read in its own code page, null
// as empty text.
std::u16string FilterWideText(const TVariant& v) {
  if (v.IsNull()) return {};
  if (v.VarType() == varString) return AnsiStringToWide(v.AsAnsiString());
  return v.AsWideString();
}

// The text of a value that is not UTF-16 text, as 8-bit text.
std::string FilterAnsiText(const TVariant& v) {
  if (v.IsNull()) return {};
  if (v.VarType() == varString) return v.StrRef();
  return v.AsString();
}

// The pattern match of the texts of two values: bytes when both are 8-bit
// text of one code page (or numbers), else UTF-16 units; "_" takes one
// character of either.
bool MatchVariants(const TVariant& text, const TVariant& mask) {
  const bool wide = FilterIsWideText(text) || FilterIsWideText(mask) ||
                    (text.VarType() == varString && mask.VarType() == varString &&
                     text.CodePage() != mask.CodePage());
  if (wide) return MatchesMask(FilterWideText(text), FilterWideText(mask));
  if (text.VarType() == varString && mask.VarType() == varString)
    return MatchesMask(std::string_view(text.StrRef()), std::string_view(mask.StrRef()), text.CodePage());
  // A number's text is ASCII, the same in every code page.
  const uint32_t codePage = text.VarType() == varString   ? text.CodePage()
                            : mask.VarType() == varString ? mask.CodePage()
                                                          : CP_ACP;
  return MatchesMask(FilterAnsiText(text), FilterAnsiText(mask), codePage);
}

// ---- numbers compared exactly ----
//
// The variant comparison reads an unsigned 64-bit integer, and an integer
// against a float, as doubles, which tell 2^64 - 2 from 2^64 - 1 no more
// than a 30-digit decimal from its 17-digit rounding.  Number literals
// beyond the doubles are kept as unsigned integers or decimal numbers
// (Condition.cpp), and these compare them exactly.

// An integer of any width as a sign and a magnitude.
struct TFilterInteger {
  bool Negative;
  uint64_t Magnitude;
};

bool FilterIsExactInteger(const TVariant& v) {
  switch (v.VarType()) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

bool FilterIsFloat(const TVariant& v) {
  return v.VarType() == varSingle || v.VarType() == varDouble || v.VarType() == varDate;
}

TFilterInteger FilterIntegerOf(const TVariant& v) {
  const int64_t raw = v.AsInt64();
  if (v.VarType() == varUInt64 || raw >= 0) return {false, static_cast<uint64_t>(raw)};
  return {true, 0 - static_cast<uint64_t>(raw)};
}

int FilterCompareIntegers(const TFilterInteger& a, const TFilterInteger& b) {
  if (a.Negative != b.Negative) return a.Negative ? -1 : 1;
  const int c = a.Magnitude < b.Magnitude ? -1 : (a.Magnitude > b.Magnitude ? 1 : 0);
  return a.Negative ? -c : c;
}

// The integer against the float (not NaN): the float's integer part (exact
// in 64 bits wherever the two can be equal) first, then its fraction.
int FilterCompareIntegerWithFloat(const TFilterInteger& a, double d) {
  if (d >= 18446744073709551616.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double whole = std::trunc(d);
  const TFilterInteger w = whole < 0 ? TFilterInteger{true, static_cast<uint64_t>(-whole)}
                                     : TFilterInteger{false, static_cast<uint64_t>(whole)};
  if (const int c = FilterCompareIntegers(a, w)) return c;
  return d > whole ? -1 : (d < whole ? 1 : 0);
}

double FilterAsDouble(const TVariant& v) { return IsBcdVariant(v) ? BcdToDouble(VariantToBcd(v)) : v.AsDouble(); }

// The comparison of two numbers where the variant one is not exact: an
// integer of any width with another or with a float, and a decimal number
// with a float or a date (as the float it is nearest to, as a float literal
// compares).  NaN is left to the variant comparison, except against a
// decimal number, which gets its answer (equal) too.  False for any other
// pair.
bool FilterCompareNumbers(const TVariant& a, const TVariant& b, int& result) {
  const bool aInteger = FilterIsExactInteger(a), bInteger = FilterIsExactInteger(b);
  if (aInteger && bInteger) {
    result = FilterCompareIntegers(FilterIntegerOf(a), FilterIntegerOf(b));
  } else if (aInteger && FilterIsFloat(b) && !std::isnan(b.AsDouble())) {
    result = FilterCompareIntegerWithFloat(FilterIntegerOf(a), b.AsDouble());
  } else if (FilterIsFloat(a) && bInteger && !std::isnan(a.AsDouble())) {
    result = -FilterCompareIntegerWithFloat(FilterIntegerOf(b), a.AsDouble());
  } else if ((IsBcdVariant(a) && FilterIsFloat(b)) || (FilterIsFloat(a) && IsBcdVariant(b))) {
    const double x = FilterAsDouble(a), y = FilterAsDouble(b);
    result = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    return false;
  }
  return true;
}

int FilterCompare(const TVariant& a, const TVariant& b) {
  int result;
  return FilterCompareNumbers(a, b, result) ? result : a.Compare(b);
}

bool FilterEquals(const TVariant& a, const TVariant& b) {
  int result;
  return FilterCompareNumbers(a, b, result) ? result == 0 : a.Equals(b);
}

// -1 times an unsigned or decimal number (a minus sign before a literal):
// its exact negative.  False for other operands.
bool FilterNegated(const TVariant& a, const TVariant& b, TVariant& result) {
  const bool aMinusOne = FilterIsExactInteger(a) && a.VarType() != varUInt64 && a.AsInt64() == -1;
  const TVariant& other = aMinusOne ? b : a;
  if (!aMinusOne && !(FilterIsExactInteger(b) && b.VarType() != varUInt64 && b.AsInt64() == -1))
    return false;
  if (other.VarType() == varUInt64) {
    const uint64_t magnitude = static_cast<uint64_t>(other.AsInt64());
    if (magnitude <= uint64_t{1} << 63) {
      result = TVariant(static_cast<int64_t>(0 - magnitude));
      return true;
    }
  } else if (!IsBcdVariant(other)) {
    return false;
  }
  const std::string text = other.AsString();
  result = MakeBcdVariant(StrToBcd(text.front() == '-' ? text.substr(1) : "-" + text));
  return true;
}

[[noreturn]] void RaiseNotADate(const TVariant& v) {
  throw EVariantError(Format(SCouldNotConvertVariant, {VarTypeName(v.VarType()), VarTypeName(varDate)}));
}

// A text value as the date-time it reads as; text that is no date is read
// as a number of days.
TVariant ConvertTextToDateTime(const TVariant& v) {
  const std::string text = FilterAnsiText(v);
  double dateTime;
  if (TryStrToDateTime(text, dateTime)) return TVariant::FromDate(dateTime);
  try {
    return TVariant::FromDate(v.AsDouble());
  } catch (const EVariantError&) {
    RaiseNotADate(v);
  }
}

double FilterDateTime(const TVariant& v) {
  try {
    return v.AsDouble();
  } catch (const EVariantError&) {
    RaiseNotADate(v);
  }
}

double FilterTextToDate(const TVariant& v) {
  const std::string text = FilterAnsiText(v);
  double dateTime;
  if (!TryStrToDateTime(text, dateTime))
    throw EConvertError(Format("'%s' is not a valid date", {text}));
  return dateTime;
}

// The value as a date-time: text by `parse`, anything else converted.
template <typename Parse>
double FilterFunctionDateTime(const TVariant& v, Parse parse) {
  return v.IsText() ? parse(v) : FilterDateTime(v);
}

double FilterTextToTime(const TVariant& v) { return StrToTime(FilterAnsiText(v)); }

// Text results keep the kind of their argument: 8-bit text stays 8-bit (in
// its code page), anything else becomes UTF-16.
TVariant FilterTextResult(const TVariant& argument, const std::u16string& text) {
  if (argument.VarType() == varString)
    return TVariant(WideToAnsiString(text, argument.CodePage()));
  return TVariant(text);
}

TVariant ApplyFunction(TExpressionType kind, const TVariant& v) {
  const auto trimmed = [&v](bool left, bool right) {
    std::u16string w = FilterWideText(v);
    size_t b = 0, e = w.size();
    if (left)
      while (b < e && w[b] <= u' ') ++b;
    if (right)
      while (e > b && w[e - 1] <= u' ') --e;
    return TVariant(w.substr(b, e - b));
  };
  int year, month, day, hour, minute, second, msec;
  switch (kind) {
    case ntLower: return FilterTextResult(v, WideLowerCase(FilterWideText(v)));
    case ntUpper: return FilterTextResult(v, WideUpperCase(FilterWideText(v)));
    case ntYear:
    case ntMonth:
    case ntDay:
      DecodeDate(FilterFunctionDateTime(v, FilterTextToDate), year, month, day);
      return TVariant(static_cast<int32_t>(kind == ntYear ? year : kind == ntMonth ? month : day));
    case ntHour:
    case ntMinute:
    case ntSecond:
      DecodeTime(FilterFunctionDateTime(v, FilterTextToTime), hour, minute, second, msec);
      return TVariant(
          static_cast<int32_t>(kind == ntHour ? hour : kind == ntMinute ? minute : second));
    case ntDate: return TVariant::FromDate(std::trunc(FilterFunctionDateTime(v, FilterTextToDate)));
    case ntTime: {
      // The time of day; before 1899-12-30 it is subtracted from the day.
      const double dateTime = FilterFunctionDateTime(v, FilterTextToTime);
      return TVariant::FromDate(std::fabs(dateTime - std::trunc(dateTime)));
    }
    case ntTrim: return trimmed(true, true);
    case ntTrimLeft: return trimmed(true, false);
    case ntTrimRight: return trimmed(false, true);
    default: AssertionFailure("MemData");
  }
}

// The variant arithmetic of + - * /.  A null operand gives null.  Integers
// stay 64-bit integers while the result fits; a date plus or minus a number
// stays a date; two texts added are joined.
TVariant VariantArithmetic(TExpressionType kind, const TVariant& a, const TVariant& b) {
  if (a.IsNull() || b.IsNull()) return TVariant::Null();
  if (a.IsArray() || b.IsArray()) RaiseInvalidVariantOperation();
  if (kind == ntDiv) {
    if (b.Equals(TVariant(int32_t{0}))) {
      if (a.Equals(TVariant(int32_t{0}))) return TVariant(std::numeric_limits<float>::quiet_NaN());
      return TVariant(a.Compare(TVariant(int32_t{0})) > 0 ? HUGE_VAL : -HUGE_VAL);
    }
    return TVariant(FilterAsDouble(a) / FilterAsDouble(b));
  }
  if (TVariant negated; kind == ntMul && FilterNegated(a, b, negated)) return negated;
  if (kind == ntPlus && a.IsText() && b.IsText()) {
    if (a.VarType() == varString && b.VarType() == varString && a.CodePage() == b.CodePage())
      return TVariant(AnsiString(a.StrRef() + b.StrRef(), a.CodePage()));
    return TVariant(FilterWideText(a) + FilterWideText(b));
  }
  if (FilterIsIntegerVariant(a.VarType()) && FilterIsIntegerVariant(b.VarType())) {
    const int64_t x = a.AsInt64(), y = b.AsInt64();
    int64_t r;
    const bool overflow = kind == ntPlus    ? __builtin_add_overflow(x, y, &r)
                          : kind == ntMinus ? __builtin_sub_overflow(x, y, &r)
                                            : __builtin_mul_overflow(x, y, &r);
    if (!overflow) return TVariant(r);
  }
  // Decimal numbers take part as the doubles nearest to them.
  const double x = FilterAsDouble(a), y = FilterAsDouble(b);
  const double r = kind == ntPlus ? x + y : kind == ntMinus ? x - y : x * y;
  const bool aDate = a.VarType() == varDate, bDate = b.VarType() == varDate;
  if (kind != ntMul && (aDate || bDate) && !(kind == ntMinus && aDate && bDate))
    return TVariant::FromDate(r);
  return TVariant(r);
}

// One evaluation of a tree over the data object's EvalRecBuf.
class TNodeEvaluator {
 public:
  TNodeEvaluator(TData& data, bool& usesCalc) : FData(data), FUsesCalc(usesCalc) {}

  // With `raw` a null result stays null; otherwise it becomes False unless a
  // null calculated field asked to keep it.
  void Evaluate(TExpressionNode* node, TVariant& result, bool raw);

 private:
  struct TOperandInfo {
    bool IsDate = false;
    bool IsBool = false;
  };
  void FieldValue(TFieldDesc* field, TVariant& value, bool& keepNull);
  // The operand's value: a constant in place, anything else in `holder`.
  const TVariant* OperandValue(TExpressionNode* node, TVariant& holder, TOperandInfo& info,
                               bool& keepNull);
  bool Candidate(TExpressionType kind, const TVariant& v1, const TVariant& e, bool isBool);
  // The value of an AND or OR node and of the chain of its kind below it.
  bool ChainValue(TExpressionNode* node);

  TData& FData;
  bool& FUsesCalc;
};

void TNodeEvaluator::FieldValue(TFieldDesc* field, TVariant& value, bool& keepNull) {
  FData.GetRecordFieldAsVariant(field, FData.EvalRecBuf, value, FData.ReadBlobRollback);
  if (FilterIsCalcField(field)) {
    FUsesCalc = true;
    if (value.IsNull()) keepNull = true;
  }
}

const TVariant* TNodeEvaluator::OperandValue(TExpressionNode* node, TVariant& holder,
                                             TOperandInfo& info, bool& keepNull) {
  switch (node->NodeType) {
    case ntField:
      FieldValue(node->FieldDesc, holder, keepNull);
      info.IsDate = FilterIsDateField(node->FieldDesc->DataType);
      info.IsBool = node->FieldDesc->DataType == dtBoolean;
      return &holder;
    case ntValue:
      return &node->Value;
    case ntPlus:
    case ntMinus:
    case ntMul:
    case ntDiv:
      // An operand keeps its null: null + 1 is no number, not False.
      Evaluate(node, holder, true);
      return &holder;
    default:
      // A comparison, AND, OR or NOT: its Boolean value.
      Evaluate(node, holder, false);
      return &holder;
  }
}

bool TNodeEvaluator::Candidate(TExpressionType kind, const TVariant& v1, const TVariant& e,
                               bool isBool) {
  if ((v1.IsText() && e.VarType() != varDate) || (e.IsText() && kind != ntEqual))
    return MatchVariants(v1, e);
  if (isBool) {
    if (v1.IsNull() || e.IsNull()) return v1.Equals(e);
    return v1.AsBoolean() == e.AsBoolean();
  }
  if (v1.VarType() == varDate && e.VarType() == varDate)
    return std::fabs(v1.AsDouble() - e.AsDouble()) < kFilterSameDateTime;
  return FilterEquals(v1, e);
}

bool TNodeEvaluator::ChainValue(TExpressionNode* node) {
  const TExpressionType kind = node->NodeType;
  // "a OR b OR c" is ((a OR b) OR c): the first term is at the bottom of the
  // chain's left spine and the others are the right operands upwards.  The
  // terms are taken in a loop, so that a long chain is no deep recursion.
  TExpressionNode* first = node->LeftOperand;
  size_t links = 1;
  for (; first->NodeType == kind; first = first->LeftOperand) ++links;
  std::vector<TExpressionNode*> terms;
  if (links > 1) {
    terms.reserve(links);
    for (TExpressionNode* n = node; n->NodeType == kind; n = n->LeftOperand)
      terms.push_back(n->RightOperand);
  }
  TVariant operand;
  Evaluate(first, operand, false);
  bool value = operand.AsBoolean();
  // AND looks further only after true, OR only after false.
  for (size_t i = links; i > 0 && value == (kind == ntAnd); --i) {
    Evaluate(links > 1 ? terms[i - 1] : node->RightOperand, operand, false);
    value = operand.AsBoolean();
  }
  return value;
}

void TNodeEvaluator::Evaluate(TExpressionNode* node, TVariant& result, bool raw) {
  bool keepNull = false;
  const TExpressionType kind = node->NodeType;
  if (IsTwoOperandNode(kind)) {
    TExpressionNode* left = node->LeftOperand;
    TExpressionNode* right = node->RightOperand;
    if (!left || !right) AssertionFailure("MemData");
    const bool inList = kind == ntIn || kind == ntNotIn;
    // NOT x LIKE m is the opposite of x LIKE m, whatever x holds: the match
    // is made on x as the left operand and negated at the end, once per NOT.
    bool negateLike = false;
    if (kind == ntLike || kind == ntNotLike) {
      while (left->NodeType == ntNot) {
        left = left->LeftOperand;
        negateLike = !negateLike;
      }
    }
    TVariant h1, h2;
    TOperandInfo leftInfo, rightInfo;
    const TVariant* v1 = OperandValue(left, h1, leftInfo, keepNull);
    const TVariant* v2 = OperandValue(right, h2, rightInfo, keepNull);
    // Replaces an operand's value by a value made from it.
    const auto replace = [](const TVariant*& v, TVariant& holder, TVariant value) {
      holder = std::move(value);
      v = &holder;
    };
    if (leftInfo.IsDate) {
      if (v2->IsText()) {
        replace(v2, h2, ConvertTextToDateTime(*v2));
      } else if (inList && v2->IsArray() && v2->DimCount() == 1) {
        // The texts of an IN list compare with a date as dates too.
        TVariant list = *v2;
        const TVarArrayBound bound = list.Bound(1);
        for (int32_t i = bound.LowBound; i <= bound.HighBound; ++i)
          if (TVariant e = list.GetElement(i); e.IsText()) list.SetElement(i, ConvertTextToDateTime(e));
        replace(v2, h2, std::move(list));
      }
    }
    if (rightInfo.IsDate && v1->IsText()) replace(v1, h1, ConvertTextToDateTime(*v1));
    const auto applyFunction = [&replace](TExpressionNode* operand, const TVariant*& v,
                                          TVariant& holder) {
      if ((operand->NodeType == ntField || operand->NodeType == ntValue) && operand->LeftOperand &&
          !v->IsNull())
        replace(v, holder, ApplyFunction(operand->LeftOperand->NodeType, *v));
    };
    applyFunction(left, v1, h1);
    applyFunction(right, v2, h2);
    const bool anyNull = v1->IsNull() || v2->IsNull();
    if (anyNull && IsOrderingNode(kind)) {
      result = TVariant(false);
      return;
    }
    if (anyNull && FUsesCalc && IsArithmeticNode(kind)) {
      result = TVariant::Null();
      return;
    }
    if (IsArithmeticNode(kind)) {
      result = VariantArithmetic(kind, *v1, *v2);
    } else if (IsOrderingNode(kind)) {
      const int c = FilterCompare(*v1, *v2);
      result = TVariant(kind == ntMore      ? c > 0
                        : kind == ntLess    ? c < 0
                        : kind == ntMoreEqual ? c >= 0
                                              : c <= 0);
    } else {
      bool found = false;
      if (inList && v2->IsArray()) {
        const TVarArrayBound bound = v2->Bound(1);
        for (int32_t i = bound.LowBound; i <= bound.HighBound && !found; ++i)
          found = Candidate(kind, *v1, v2->GetElement(i), leftInfo.IsBool);
      } else {
        found = Candidate(kind, *v1, *v2, leftInfo.IsBool);
      }
      if (kind == ntNoEqual || kind == ntNotLike || kind == ntNotIn) found = !found;
      if (negateLike) found = !found;
      result = TVariant(found);
    }
  } else {
    switch (kind) {
      case ntAnd:
      case ntOr:
        result = TVariant(ChainValue(node));
        break;
      case ntNot: {
        TVariant operand;
        Evaluate(node->LeftOperand, operand, false);
        result = TVariant(!operand.AsBoolean());
        break;
      }
      case ntField:
        FieldValue(node->FieldDesc, result, keepNull);
        if (node->LeftOperand) {
          if (result.IsNull())
            keepNull = true;
          else
            result = ApplyFunction(node->LeftOperand->NodeType, result);
        }
        break;
      case ntValue:
        result = node->Value;
        if (node->LeftOperand && !result.IsNull())
          result = ApplyFunction(node->LeftOperand->NodeType, result);
        break;
      case ntTrue:
        result = TVariant(true);
        break;
      case ntFalse:
        result = TVariant(false);
        break;
      default:
        AssertionFailure("MemData");
    }
  }
  if (!raw && !keepNull && result.IsNull()) result = TVariant(false);
}

// Raises the constraint's error when its tree says false over recBuf.
void CheckOneConstraint(TData& data, void* recBuf, TConstraint& constraint) {
  data.EvalRecBuf = recBuf;
  if (!constraint.Root) return;
  TVariant value;
  data.EvaluateExpression(constraint.Root, value);
  if (!value.AsBoolean()) constraint.RaiseConstraintError();
}

}  // namespace

void TData::ParseFilter() {
  if (Filter && !Filter->Text.empty()) Filter->Parse();
}

void TData::FreeFilterParse() {
  if (Filter) Filter->FreeNodes();
}

void TData::SetFilterText(const std::string& text) {
  if (Source) return;
  if (!Filter)
    Filter = std::make_shared<TFilter>(this, text);
  else
    Filter->Text = text;
  if (Active) Filter->Parse();
}

std::string TData::GetFilterText() const { return Filter ? Filter->Text : std::string(); }

TExpressionNode* TData::GetFilterExpression() const { return Filter ? Filter->Root : nullptr; }

void TData::Evaluate(TExpressionNode* node, TVariant& result, bool& usesCalc) {
  EvaluateNode(node, result, usesCalc);
}

void TData::EvaluateExpression(TExpressionNode* node, TVariant& result) {
  bool usesCalc = false;
  EvaluateNode(node, result, usesCalc);
}

void TData::EvaluateNode(TExpressionNode* node, TVariant& result, bool& usesCalc) {
  TNodeEvaluator(*this, usesCalc).Evaluate(node, result, false);
}

void TData::CheckFieldConstraint(void* recBuf, TFieldConstraint* constraint) {
  CheckOneConstraint(*this, recBuf, *constraint);
}

void TData::CheckConstraints(void* recBuf, std::span<TConstraint* const> list) {
  for (TConstraint* constraint : list)
    if (constraint) CheckOneConstraint(*this, recBuf, *constraint);
}

}  // namespace kx
