/*
 * Implements a tagged value: the 16-bit tag decides whether the union, the 8-bit text, the UTF-16
 * text or the array holds the data, and the operations branch on it. Tags from varFirstCustom
 * upward are looked up in a process-wide table, and clearing, copying, comparing and text
 * conversion go to the type object found there. That object must outlive the variants with its
 * tag, because a failed lookup makes them be handled as plain values. Text becomes a number
 * through one parser, so AsInt64, AsDouble, AsBoolean and Compare accept the same grammar. Arrays
 * are stored flat, and element access passes through FlatIndex, which checks the bounds first.
 */
#include "core/KxVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

// One of Items and Bytes is filled, chosen by the element type in the variant's tag, and the other
// stays empty. Equals relies on this when it compares both without asking for the type.
struct TVariant::TArrayData {
  std::vector<TVarArrayBound> Bounds;
  std::vector<TVariant> Items;  // every element type but varByte
  TBytes Bytes;                 // varByte elements
};

void TVariant::TArrayDelete::operator()(TArrayData* array) const noexcept { delete array; }

namespace {

constexpr size_t kMaxCustomTypes = 256;
// TVariant::MayBeCustom takes every tag below varArray for a custom one.
static_assert(varFirstCustom + kMaxCustomTypes <= varArray);
// The slot number is the tag minus varFirstCustom, so a lookup is one subtraction. The pointers
// are not owned; each type object puts itself in and takes itself out.
const TCustomVariantType* gCustomTypes[kMaxCustomTypes] = {};
std::mutex gCustomLock;

// A date is stored as a double, so it counts as a number here, although IsFloatVarType leaves it
// out.
bool IsFloatType(uint16_t t) { return IsFloatVarType(t) || t == varDate; }

constexpr int32_t kBadIndexCode = static_cast<int32_t>(0x8002000B);

[[noreturn]] void CastFailed(uint16_t source, uint16_t target) {
  throw EVariantError(Format(SCouldNotConvertVariant, {VarTypeName(source), VarTypeName(target)}));
}

// The variant-array facility's error for an index outside the bounds.
[[noreturn]] void IndexFailed() { SafeArrayRaise(kBadIndexCode); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the "C" locale classifies it.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether decimal text that does not fit a double is too large rather than
// too small: its first significant digit, shifted by the exponent, stands at
// or above the units place.
bool BeyondDoubleMax(const char* p, const char* last) {
  if (p != last && *p == '-') ++p;
  // Worked through: "1e400" has lead 0 and exp 400, so the sum 400 means too large; "0.001e-400"
  // has lead -3 and exp -400, so the sum -403 means too small.
  int64_t lead = 0;  // place of the first significant digit (0 = units)
  bool seen = false;
  for (; p != last && IsDigit(*p); ++p) {
    // Leading zeros do not move the place; each digit after the first significant one does, so
    // "0250" ends with lead 2.
    if (seen) ++lead;
    else seen = *p != '0';
  }
  if (p != last && *p == '.')
    for (++p; p != last && IsDigit(*p); ++p)
      if (!seen) {
        --lead;
        seen = *p != '0';
      }
  int64_t exp = 0;
  if (p != last) {  // at the exponent's "e"
    const bool negative = ++p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    // The cap keeps a very long exponent from overflowing the 64-bit integer, and the sign of the
    // sum is still decided by it.
    for (; p != last && IsDigit(*p); ++p) exp = std::min<int64_t>(exp * 10 + (*p - '0'), 1'000'000'000);
    if (negative) exp = -exp;
  }
  return lead + exp >= 0;
}

// Reads decimal text as a number, whatever the process's locale: leading
// white space, an optional sign, digits with an optional "." fraction and
// exponent, or "inf", "infinity", "nan"; trailing blanks.  A whole number
// within the 64-bit range is read exactly into `intOut`.  A value beyond the
// double range gives an infinity, one below it a zero.  False when the text
// is no number.
bool ParseNumber(std::string_view text, double& out, bool& integral, int64_t& intOut) {
  size_t b = 0, e = text.size();
  while (e > 0 && text[e - 1] == ' ') --e;
  while (b < e && IsCSpace(text[b])) ++b;
  // Empty or all-blank text is no number, which also guarantees that `first` can be read below.
  if (b == e) return false;
  // from_chars takes a "-" only.
  if (text[b] == '+' && b + 1 < e && text[b + 1] != '-' && text[b + 1] != '+') ++b;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  int64_t iv;
  // The integer reading counts only if it uses up the whole text. "1.5" stops at the point and
  // "9223372036854775808" is out of range, so both go on to the double reading.
  if (const auto r = std::from_chars(first, last, iv); r.ec == std::errc() && r.ptr == last) {
    integral = true;
    intOut = iv;
    out = static_cast<double>(iv);
    return true;
  }
  double dv;
  const auto r = std::from_chars(first, last, dv);
  // Trailing characters such as the "x" in "12x" make the text no number, even though a prefix was
  // read.
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves dv unset when the value is out of range, so it is assigned here in both
    // cases. "-1e400" gives minus infinity and "-1e-400" a negative zero.
    dv = BeyondDoubleMax(first, last) ? HUGE_VAL : 0.0;
    if (*first == '-') dv = -dv;
  } else if (r.ec != std::errc()) {
    return false;
  }
  integral = false;
  out = dv;
  return true;
}

// A number variant's value in a long double, which holds every 64-bit
// integer and every double exactly, so that a compare of the two is exact
// (a double would make 2^53 + 1 equal to 2^53, and UINT64_MAX equal to
// UINT64_MAX - 1).  Integral number text is read as an integer too.
long double ExactNumber(const TVariant& v) {
  // AsInt64 gives an unsigned value's bits as they are.
  if (v.VarType() == varUInt64) return static_cast<long double>(static_cast<uint64_t>(v.AsInt64()));
  if (IsIntegerVarType(v.VarType())) return static_cast<long double>(v.AsInt64());
  double d;
  bool integral;
  int64_t iv;
  if (v.IsText() && ParseNumber(v.AsString(), d, integral, iv))
    return integral ? static_cast<long double>(iv) : d;
  return v.AsDouble();
}

}  // namespace

bool IsIntegerVarType(uint16_t vt) {
  switch (vt) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

bool IsFloatVarType(uint16_t vt) { return vt == varSingle || vt == varDouble || vt == varCurrency; }

// ---- custom types ----

TCustomVariantType::TCustomVariantType() {
  std::lock_guard<std::mutex> lock(gCustomLock);
  for (size_t i = 0; i < kMaxCustomTypes; ++i) {
    if (!gCustomTypes[i]) {
      // The first free slot is taken, so tags depend on the order of registration: the first type
      // gets 0x010F, the next 0x0110. Tags are therefore not stable enough to be stored.
      gCustomTypes[i] = this;
      FVarType = static_cast<uint16_t>(varFirstCustom + i);
      return;
    }
  }
  throw EVariantError("Too many custom variant types have been registered");
}

TCustomVariantType::~TCustomVariantType() {
  std::lock_guard<std::mutex> lock(gCustomLock);
  // The slot becomes free for a later type, which would then receive the same tag.
  gCustomTypes[FVarType - varFirstCustom] = nullptr;
}

int TCustomVariantType::Compare(const TVariant&, const TVariant&) const { RaiseInvalidVariantOperation(); }

std::string TCustomVariantType::ToText(const TVariant& v) const { CastFailed(v.VarType(), varString); }

const TCustomVariantType* TCustomVariantType::Find(uint16_t varType) {
  // The range check must come before the subtraction, which would otherwise index outside the
  // table. The lock is not taken, so lookups depend on registration being over.
  if (varType < varFirstCustom || varType >= varFirstCustom + kMaxCustomTypes) return nullptr;
  return gCustomTypes[varType - varFirstCustom];
}

// ---- life cycle ----

TVariant::TVariant(const TVariant& other) : FInt(0) { CopyFrom(other); }

TVariant::TVariant(TVariant&& other) noexcept : FInt(0) { MoveFrom(other); }

TVariant& TVariant::operator=(const TVariant& other) {
  if (this != &other) {
    // The copy is made before the old value is cleared, so if copying throws, this variant keeps
    // its value.
    TVariant tmp(other);
    Clear();
    MoveFrom(tmp);
  }
  return *this;
}

TVariant& TVariant::operator=(TVariant&& other) noexcept {
  if (this != &other) {
    // MoveFrom overwrites the payload without freeing it, so the old value has to be cleared
    // first.
    Clear();
    MoveFrom(other);
  }
  return *this;
}

void TVariant::Clear() {
  // The type's Clear runs first, while the tag and payload it needs are still in place.
  if (const TCustomVariantType* t = TCustomVariantType::Find(FType)) t->Clear(*this);
  FType = varEmpty;
  FCodePage = CP_ACP;
  FInt = 0;
  FStr.clear();
  FWide.clear();
  FArray.reset();
}

void TVariant::CopyFrom(const TVariant& other) {
  // A custom payload may be a pointer to owned data, so its type makes the copy; copying the union
  // would leave two variants freeing one payload. The destination must be empty at this point.
  if (const TCustomVariantType* t = TCustomVariantType::Find(other.FType)) {
    t->Copy(*this, other, false);
    return;
  }
  FType = other.FType;
  FCodePage = other.FCodePage;
  FInt = other.FInt;
  FStr = other.FStr;
  FWide = other.FWide;
  // Copying the data also copies each element variant, so nested arrays and custom payloads are
  // duplicated too.
  if (other.FArray) FArray = std::unique_ptr<TArrayData, TArrayDelete>(new TArrayData(*other.FArray));
}

void TVariant::MoveFrom(TVariant& other) noexcept {
  FType = other.FType;
  FCodePage = other.FCodePage;
  FInt = other.FInt;
  FStr = std::move(other.FStr);
  FWide = std::move(other.FWide);
  FArray = std::move(other.FArray);
  // Emptying the source's tag keeps its destructor from freeing a custom payload that now belongs
  // to this variant.
  other.FType = varEmpty;
  other.FInt = 0;
}

// ---- arrays ----

TVariant TVariant::CreateArray(const std::vector<TVarArrayBound>& bounds, uint16_t elemType) {
  // Counted in 64 bits, so that a dimension spanning more than int32 holds
  // or a product of several is refused rather than wrapped to a small array.
  // An array holds at most 2147483647 elements (its byte form is indexed by
  // int32).
  constexpr int64_t kMaxElements = INT32_MAX;
  int64_t count = 1;
  for (const auto& b : bounds) {
    const int64_t n = int64_t{b.HighBound} - b.LowBound + 1;
    // A high bound one below the low bound gives n = 0, a valid empty dimension; anything lower is
    // refused.
    if (n < 0) SafeArrayRaise(static_cast<int32_t>(0x80070057));
    // Dividing instead of multiplying avoids the overflow being tested for. With two dimensions of
    // 65536, count is 65536 and the limit 2147483647 / 65536 = 32767, so the array is refused.
    if (n > 0 && count > kMaxElements / n) SafeArrayRaise(static_cast<int32_t>(0x8007000E));
    count *= n;
  }
  TVariant v;
  v.FArray.reset(new TArrayData());
  v.FArray->Bounds = bounds;
  if (elemType == varByte) {
    v.FArray->Bytes.assign(static_cast<size_t>(count), 0);
  } else {
    // The payload is already zero, so setting the tag alone makes a zero of the element type, or
    // empty text for a text type.
    TVariant zero;
    if (elemType != varVariant) {
      zero.FType = elemType;
      if (elemType == varNull) zero.FType = varEmpty;
    }
    v.FArray->Items.assign(static_cast<size_t>(count), zero);
  }
  v.FType = static_cast<uint16_t>(varArray | elemType);
  return v;
}

TVariant TVariant::FromBytes(const TBytes& data) {
  // Empty data gives the bounds 0 to -1, which CreateArray accepts as an array of no elements.
  TVariant v = CreateArray({{0, static_cast<int32_t>(data.size()) - 1}}, varByte);
  v.FArray->Bytes = data;
  return v;
}

TVariant::TArrayData* TVariant::Array() const {
  if (!IsArray() || !FArray) throw EVariantError("Variant is not an array");
  return FArray.get();
}

int TVariant::DimCount() const {
  return IsArray() && FArray ? static_cast<int>(FArray->Bounds.size()) : 0;
}

TVarArrayBound TVariant::Bound(int dim) const {
  TArrayData* a = Array();
  // Dimensions count from 1, so 0 is refused as well as a number above the dimension count.
  if (dim < 1 || dim > static_cast<int>(a->Bounds.size())) throw EVariantError(SVarArrayBounds);
  return a->Bounds[static_cast<size_t>(dim - 1)];
}

size_t TVariant::FlatIndex(const std::vector<int32_t>& indices) const {
  TArrayData* a = Array();
  // A wrong number of indices is reported as the same error as an index out of bounds.
  if (indices.size() != a->Bounds.size()) IndexFailed();
  size_t flat = 0;
  for (size_t d = 0; d < indices.size(); ++d) {
    const auto& b = a->Bounds[d];
    if (indices[d] < b.LowBound || indices[d] > b.HighBound) IndexFailed();
    // The last index varies fastest. With bounds [0..1] and [1..3], the indices {1, 2} give 1,
    // then 1 * 3 + (2 - 1) = 4. The differences are taken in 64 bits because bounds far apart
    // would overflow int32.
    flat = flat * static_cast<size_t>(int64_t{b.HighBound} - b.LowBound + 1) +
           static_cast<size_t>(int64_t{indices[d]} - b.LowBound);
  }
  return flat;
}

TVariant TVariant::GetElement(const std::vector<int32_t>& indices) const {
  size_t i = FlatIndex(indices);
  if (ElementType() == varByte) return TVariant(FArray->Bytes[i]);
  return FArray->Items[i];
}

void TVariant::SetElement(const std::vector<int32_t>& indices, const TVariant& value) {
  size_t i = FlatIndex(indices);
  // A byte array keeps the low 8 bits of the value, so 300 is stored as 44. Elsewhere the value is
  // stored with its own tag, without conversion to the element type.
  if (ElementType() == varByte)
    FArray->Bytes[i] = static_cast<uint8_t>(value.AsInt64());
  else
    FArray->Items[i] = value;
}

uint8_t* TVariant::ByteData() {
  // The array test is needed besides the element type, because a plain byte variant has the same
  // value in the masked bits.
  return IsArray() && FArray && ElementType() == varByte ? FArray->Bytes.data() : nullptr;
}
const uint8_t* TVariant::ByteData() const {
  return IsArray() && FArray && ElementType() == varByte ? FArray->Bytes.data() : nullptr;
}
size_t TVariant::ByteCount() const {
  return IsArray() && FArray && ElementType() == varByte ? FArray->Bytes.size() : 0;
}
TBytes TVariant::AsBytes() const {
  if (!IsArray() || ElementType() != varByte) CastError(varArray | varByte);
  return FArray->Bytes;
}

// ---- conversions ----

bool TVariant::IsNumeric() const { return IsIntegerVarType(FType) || IsFloatType(FType); }

void TVariant::CastError(uint16_t target) const { CastFailed(FType, target); }

int64_t TVariant::RoundToInt64(double d) const {
  // In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(d);
  // 2^63 and beyond, and not-a-number, have no 64-bit integer.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CastError(varInt64);
  return static_cast<int64_t>(r);
}

int64_t TVariant::AsInt64() const {
  switch (FType) {
    case varEmpty: return 0;
    // The constructor stores true as 1, but it reads as -1 in number conversions. Compare uses
    // this too, so true equals -1 and not 1.
    case varBoolean: return FInt ? -1 : 0;
    case varUInt64: return static_cast<int64_t>(FUInt);
    case varSingle: case varDouble: case varDate: return RoundToInt64(FDouble);
    case varCurrency: return FInt / 10000;
    case varOleStr: case varUString: case varString: {
      double d;
      bool integral;
      int64_t iv;
      if (!ParseNumber(AsString(), d, integral, iv)) CastError(varInt64);
      // Whole-number text skips the double, so digits beyond 2^53 are kept.
      return integral ? iv : RoundToInt64(d);
    }
    default:
      if (IsIntegerVarType(FType)) return FInt;
      CastError(varInt64);
  }
}

double TVariant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varSingle: case varDouble: case varDate: return FDouble;
    case varCurrency: return static_cast<double>(FInt) / 10000.0;
    case varUInt64: return static_cast<double>(FUInt);
    case varBoolean: return FInt ? -1.0 : 0.0;
    case varOleStr: case varUString: case varString: {
      double d;
      bool integral;
      int64_t iv;
      if (!ParseNumber(AsString(), d, integral, iv)) CastError(varDouble);
      return d;
    }
    default:
      if (IsIntegerVarType(FType)) return static_cast<double>(FInt);
      CastError(varDouble);
  }
}

bool TVariant::AsBoolean() const {
  if (FType == varOleStr || FType == varUString || FType == varString) {
    const std::string s = AsString();
    if (SameTextAscii(s, "true")) return true;
    if (SameTextAscii(s, "false")) return false;
  }
  if (FType == varEmpty) return false;
  if (IsIntegerVarType(FType)) return FInt != 0;
  if (IsFloatType(FType)) return AsDouble() != 0;
  // Text other than the two words must be a number: "0.5" is true, "0" is false, and "yes" raises
  // the error of AsDouble.
  if (IsText()) return AsDouble() != 0;
  CastError(varBoolean);
}

std::string TVariant::AsString() const {
  switch (FType) {
    case varEmpty: return {};
    case varOleStr: case varUString: return Utf16ToUtf8(FWide);
    case varString: return FStr;
    case varBoolean: return FInt ? "True" : "False";
    // Printed from the unsigned member, since values from 2^63 upward would come out negative
    // through IntToStr.
    case varUInt64: return Format("%u", {FUInt});
    case varSingle: case varDouble: return FloatToStr(FDouble);
    case varCurrency: return FloatToStr(static_cast<double>(FInt) / 10000.0);
    case varDate: return FloatToStr(FDouble);
    default:
      if (IsIntegerVarType(FType)) return IntToStr(FInt);
      if (const TCustomVariantType* t = TCustomVariantType::Find(FType)) return t->ToText(*this);
      // Null ends here and raises an error, unlike empty, which gives empty text.
      CastError(varString);
  }
}

std::u16string TVariant::AsWideString() const {
  if (FType == varOleStr || FType == varUString) return FWide;
  return Utf8ToUtf16(AsString());
}

AnsiString TVariant::AsAnsiString() const {
  if (FType == varString) return AnsiString(FStr, FCodePage);
  return AnsiString(AsString(), CP_UTF8);
}

// ---- comparison ----

int TVariant::Compare(const TVariant& other) const {
  const TCustomVariantType* ct = TCustomVariantType::Find(FType);
  // The left operand's type has priority; the right one's is asked when the left is not custom.
  // The operands keep their order, so a type must expect its own kind on either side.
  if (!ct) ct = TCustomVariantType::Find(other.FType);
  if (ct) return ct->Compare(*this, other);
  if (FType == varNull || other.FType == varNull) {
    // Null sorts before every other non-custom kind, and this must be settled before the
    // conversions below, which raise an error for null.
    if (FType == other.FType) return 0;
    return FType == varNull ? -1 : 1;
  }
  if (IsText() && other.IsText()) {
    // Two texts are compared as text even when both look like numbers, so "10" comes before "9".
    if (FType == varString && other.FType == varString) return FStr.compare(other.FStr) < 0 ? -1 : (FStr == other.FStr ? 0 : 1);
    std::u16string a = AsWideString(), b = other.AsWideString();
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  if (IsArray() || other.IsArray()) RaiseInvalidVariantOperation();
  bool aNum = IsNumeric() || FType == varEmpty, bNum = other.IsNumeric() || other.FType == varEmpty;
  if ((aNum || IsText()) && (bNum || other.IsText())) {
    // A text that is no number compares against the number's text.
    if (IsText() || other.IsText()) {
      double d;
      bool integral;
      int64_t iv;
      // Exactly one side is text here, since two texts have returned above. "10" against 9
      // compares as numbers, while "abc" against 9 compares with the text "9".
      const TVariant& t = IsText() ? *this : other;
      if (!ParseNumber(t.AsString(), d, integral, iv)) {
        std::u16string a = AsWideString(), b = other.AsWideString();
        return a < b ? -1 : (a == b ? 0 : 1);
      }
    }
    return CompareFloats(ExactNumber(*this), ExactNumber(other));
  }
  if (FType == other.FType && IsByRef()) return FPtr == other.FPtr ? 0 : (FPtr < other.FPtr ? -1 : 1);
  RaiseInvalidVariantOperation();
}

bool TVariant::Equals(const TVariant& other) const {
  if (IsArray() || other.IsArray()) {
    // An array against anything else is unequal rather than an error, as Compare would make it.
    // Bounds count too: [0..2] and [1..3] differ even with equal elements.
    if (!IsArray() || !other.IsArray() || FType != other.FType) return false;
    if (FArray->Bounds.size() != other.FArray->Bounds.size()) return false;
    for (size_t i = 0; i < FArray->Bounds.size(); ++i)
      if (FArray->Bounds[i].LowBound != other.FArray->Bounds[i].LowBound ||
          FArray->Bounds[i].HighBound != other.FArray->Bounds[i].HighBound)
        return false;
    if (FArray->Bytes != other.FArray->Bytes) return false;
    for (size_t i = 0; i < FArray->Items.size(); ++i)
      if (!FArray->Items[i].Equals(other.FArray->Items[i])) return false;
    return true;
  }
  if (FType == varNull || other.FType == varNull) return FType == other.FType;
  if (FType == varEmpty && other.FType == varEmpty) return true;
  // Kinds that Compare refuses raise its error here too. Empty equals 0, because both read as
  // zero.
  return Compare(other) == 0;
}

void RaiseInvalidVariantOperation() { throw EVariantError("Invalid variant operation"); }

std::string VarTypeName(uint16_t varType) {
  // The array bit is stripped and the rest named again, so a byte array gives "Array Byte".
  if (varType & varArray) return "Array " + VarTypeName(varType & varTypeMask);
  if (varType & varByRef) return "ByRef";
  switch (varType) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "Cardinal";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    // Custom kinds have no name in this list and appear as their tag in hexadecimal.
    default: return Format("$%.4x", {varType});
  }
}

}  // namespace kx
