#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/CLREncoding.h"
#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxTimeStamp.h"
#include "core/CoreUtils.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/DataCompareInternal.h"
#include "memdata/DataInternal.h"
#include "memdata/MemData.h"

namespace kx {

// ---- collation of 8-bit text ----

namespace data_compare {

namespace {

bool DefaultCodePageIsUtf8() { return DefaultSystemCodePage() == CP_UTF8; }

std::u16string DefaultCodePageToWide(std::string_view s) {
  return AnsiStringToWide(AnsiString(std::string(s), CP_ACP));
}

}  // namespace

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  if (DefaultCodePageIsUtf8()) return ignoreCase ? AnsiCompareText(a, b) : AnsiCompareStr(a, b);
  return CollateWide(DefaultCodePageToWide(a), DefaultCodePageToWide(b), ignoreCase);
}

int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  return ignoreCase ? WideCompareText(a, b) : WideCompareStr(a, b);
}

bool AnsiCollationKey(std::string_view s, bool ignoreCase, std::string& key) {
  if (DefaultCodePageIsUtf8()) return AnsiSortKey(s, ignoreCase, key);
  WideSortKey(DefaultCodePageToWide(s), ignoreCase, key);
  return true;
}

}  // namespace data_compare

namespace {

using data_compare::CompareFloats;
using data_compare::TextAt;
using data_internal::HeapVarBytesCount;
using data_internal::kCannotConvertType;
using data_internal::Load;

// Read in place of a value whose address is null: every type's zero value.
const uint8_t kZeroValueBytes[64] = {};
// Date-time values this close (in days; about a millisecond) are equal.
constexpr double kDateTimeTolerance = 1.15e-8;

[[noreturn]] void CannotCompareWith() { throw EConvertError(kCannotConvertType); }

template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int SignOf(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool IsTextDataType(uint16_t t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString;
}
bool IsDateDataType(uint16_t t) { return t == dtDate || t == dtTime || t == dtDateTime; }
bool IsByteDataType(uint16_t t) { return t == dtBytes || t == dtVarBytes || t == dtExtVarBytes; }

// ---- numbers ----

// A number read by its own type; 80-bit long double holds every 64-bit
// integer exactly, so mixed kinds compare without loss.
struct TNumberValue {
  enum TKind : uint8_t { kSigned, kUnsigned, kFloat } Kind;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  long double Float = 0;
};

bool ReadNumber(const void* p, uint16_t dataType, TNumberValue& n) {
  const auto* b = static_cast<const uint8_t*>(p);
  switch (dataType) {
    // dtInt8 and dtUInt8 are stored in 16 bits: their value is the first byte.
    case dtInt8: n = {TNumberValue::kSigned, static_cast<int8_t>(b[0])}; return true;
    case dtInt16: n = {TNumberValue::kSigned, Load<int16_t>(p)}; return true;
    case dtInt32: n = {TNumberValue::kSigned, Load<int32_t>(p)}; return true;
    case dtInt64: n = {TNumberValue::kSigned, Load<int64_t>(p)}; return true;
    case dtUInt8: n = {TNumberValue::kUnsigned, 0, b[0]}; return true;
    case dtUInt16: n = {TNumberValue::kUnsigned, 0, Load<uint16_t>(p)}; return true;
    case dtUInt32: n = {TNumberValue::kUnsigned, 0, Load<uint32_t>(p)}; return true;
    case dtUInt64: n = {TNumberValue::kUnsigned, 0, Load<uint64_t>(p)}; return true;
    case dtSingle: n = {TNumberValue::kFloat, 0, 0, Load<float>(p)}; return true;
    case dtFloat:
    case dtCurrency: n = {TNumberValue::kFloat, 0, 0, Load<double>(p)}; return true;
    case dtBCD: n = {TNumberValue::kFloat, 0, 0, static_cast<long double>(Load<int64_t>(p)) / 10000}; return true;
    default: return false;
  }
}

long double AsLongDouble(const TNumberValue& n) {
  switch (n.Kind) {
    case TNumberValue::kSigned: return static_cast<long double>(n.Signed);
    case TNumberValue::kUnsigned: return static_cast<long double>(n.Unsigned);
    default: return n.Float;
  }
}

int CompareNumbers(const TNumberValue& a, const TNumberValue& b) {
  using K = TNumberValue;
  if (a.Kind == K::kSigned && b.Kind == K::kSigned) return ThreeWay(a.Signed, b.Signed);
  if (a.Kind == K::kUnsigned && b.Kind == K::kUnsigned) return ThreeWay(a.Unsigned, b.Unsigned);
  if (a.Kind == K::kSigned && b.Kind == K::kUnsigned)
    return a.Signed < 0 ? -1 : ThreeWay(static_cast<uint64_t>(a.Signed), b.Unsigned);
  if (a.Kind == K::kUnsigned && b.Kind == K::kSigned)
    return b.Signed < 0 ? 1 : ThreeWay(a.Unsigned, static_cast<uint64_t>(b.Signed));
  return CompareFloats(AsLongDouble(a), AsLongDouble(b));
}

// A dtBCD value (scaled by 10000) rounded as the currency routines do: to
// double precision and back to the nearest integer (kept as a double, which
// orders the same and cannot overflow).
double BcdCompareValue(const void* p) {
  return std::round(static_cast<double>(Load<int64_t>(p)) / 10000 * 10000);
}

// ---- dates ----

double DateTimeOf(const TData& data, const void* value, bool hasParent) {
  double d;
  data.DateTimeToBuffer(value, &d, hasParent, dfDateTime);
  return d;
}

int CompareDateTimes(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return CompareFloats(a, b);
  if (std::fabs(a - b) <= kDateTimeTolerance) return 0;
  return a < b ? -1 : 1;
}

// The date, time or date-and-time text of the process's format settings.
std::string DateTimeText(const TData& data, const void* value, uint16_t dataType,
                         bool hasParent) {
  const TSQLTimeStamp ts = SQLTimeStampFromDateTime(DateTimeOf(data, value, hasParent));
  return FormatSQLTimeStamp(dataType == dtDate ? "ddddd" : (dataType == dtTime ? "tt" : "c"), ts);
}

std::string SQLTimeStampText(const TSQLTimeStamp& ts) {
  std::string format = "ddddd tt";
  if (ts.Fractions != 0) {
    format += '"';
    format += FormatSettings().DecimalSeparator;
    format += "\"zzz";
  }
  return FormatSQLTimeStamp(format, ts);
}

// ---- text forms ----

std::string UnsignedText(uint64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

// 8-bit text (the default code page) and UTF-16, converted both ways.
template <typename Char>
std::basic_string<Char> FromAnsi(std::string s) {
  if constexpr (sizeof(Char) == 1)
    return s;
  else
    return AnsiStringToWide(AnsiString(std::move(s), CP_ACP));
}
template <typename Char>
std::basic_string<Char> FromWide(std::u16string_view s) {
  if constexpr (sizeof(Char) == 2)
    return std::u16string(s);
  else
    return WideToAnsiString(s, CP_ACP).Data;
}

std::string VariantAnsiText(const TVariant& v) {
  if (v.VarType() == varString) {
    if (v.CodePage() == CP_ACP) return v.StrRef();
    return WideToAnsiString(AnsiStringToWide(v.AsAnsiString()), CP_ACP).Data;
  }
  if (v.VarType() == varOleStr || v.VarType() == varUString)
    return WideToAnsiString(v.WideRef(), CP_ACP).Data;
  return v.AsString();
}

template <typename Char>
std::basic_string<Char> VariantText(const TVariant& v) {
  if constexpr (sizeof(Char) == 1)
    return VariantAnsiText(v);
  else
    return v.VarType() == varString ? AnsiStringToWide(v.AsAnsiString()) : v.AsWideString();
}

template <typename Char>
std::basic_string<Char> BlobText(TBlob* blob) {
  if (!blob) return {};
  if constexpr (sizeof(Char) == 1)
    return blob->GetAsString();
  else
    return blob->GetAsWideString();
}

template <typename Char>
std::basic_string_view<Char> TrimmedText(std::basic_string_view<Char> s) {
  return s.substr(0, static_cast<size_t>(TrimmedLength(s.data(), static_cast<int32_t>(s.size()))));
}

// A text value of either width as text of width Char; `storage` holds a
// converted copy.
template <typename Char>
std::basic_string_view<Char> TextValueAs(const void* value, int32_t len, uint16_t dataType,
                                         bool trim, std::basic_string<Char>& storage) {
  if ((dataType == dtWideString || dataType == dtExtWideString) == (sizeof(Char) == 2)) {
    const auto s = TextAt<Char>(value, len, dataType, false);
    return trim ? TrimmedText(s) : s;
  }
  if constexpr (sizeof(Char) == 1) {
    auto s = TextAt<char16_t>(value, len, dataType, false);
    storage = FromWide<char>(trim ? TrimmedText(s) : s);
  } else {
    auto s = TextAt<char>(value, len, dataType, false);
    s = trim ? TrimmedText(s) : s;
    storage = FromAnsi<char16_t>(std::string(s));
  }
  return storage;
}

// The second value rendered as text for a comparison with text.
template <typename Char>
std::basic_string_view<Char> SecondValueText(const TData& data, const void* value, int32_t len,
                                             uint16_t dataType, bool hasParent, bool trim,
                                             std::basic_string<Char>& storage) {
  if (IsTextDataType(dataType)) return TextValueAs<Char>(value, len, dataType, trim, storage);
  TNumberValue n;
  switch (dataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16:
      ReadNumber(value, dataType, n);
      storage = FromAnsi<Char>(IntToStr(n.Kind == TNumberValue::kSigned ? n.Signed
                                                                        : static_cast<int64_t>(n.Unsigned)));
      break;
    case dtUInt32:
    case dtUInt64:
      ReadNumber(value, dataType, n);
      storage = FromAnsi<Char>(UnsignedText(n.Unsigned));
      break;
    case dtSingle:
      storage = FromAnsi<Char>(FloatToStr(Load<float>(value)));
      break;
    case dtFloat:
    case dtCurrency:
      storage = FromAnsi<Char>(FloatToStr(Load<double>(value)));
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      storage = FromAnsi<Char>(DateTimeText(data, value, dataType, hasParent));
      break;
    case dtSQLTimeStamp:
      storage = FromAnsi<Char>(SQLTimeStampText(Load<TSQLTimeStamp>(value)));
      break;
    case dtBCD:
      storage = FromAnsi<Char>(TVariant::FromCurrency(Load<int64_t>(value)).AsString());
      break;
    case dtFMTBCD:
      storage = FromAnsi<Char>(BcdToStr(Load<TBcd>(value)));
      break;
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(TData::GetObjectAt(value));
      storage = holder ? VariantText<Char>(holder->Value) : std::basic_string<Char>();
      break;
    }
    default:
      if constexpr (sizeof(Char) == 1) {
        if (dataType == dtGuid) return TextAt<char>(value, len, dtString, true);
      }
      if (!data.IsBlobDataType(dataType)) CannotCompareWith();
      storage = BlobText<Char>(static_cast<TBlob*>(TData::GetObjectAt(value)));
      break;
  }
  return storage;
}

// ---- text comparison ----

template <typename Char>
int CompareOrdinal(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  using U = std::make_unsigned_t<Char>;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<U>(a[i]) < static_cast<U>(b[i]) ? -1 : 1;
  return ThreeWay(a.size(), b.size());
}

template <typename Char>
int CompareWhole(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                 TCompareOptions options) {
  if (options & coOrdinalCompare) return CompareOrdinal(a, b);
  const bool ignoreCase = options & coCaseInsensitive;
  if constexpr (sizeof(Char) == 1)
    return data_compare::CollateAnsi(a, b, ignoreCase);
  else
    return data_compare::CollateWide(a, b, ignoreCase);
}

template <typename Char>
std::basic_string<Char> UpperText(std::basic_string_view<Char> s) {
  if constexpr (sizeof(Char) == 2) {
    return WideUpperCase(s);
  } else {
    if (DefaultSystemCodePage() == CP_UTF8) return AnsiUpperCase(s);
    return FromWide<char>(WideUpperCase(FromAnsi<char16_t>(std::string(s))));
  }
}

template <typename Char>
int CompareTexts(std::basic_string_view<Char> s1, std::basic_string_view<Char> s2,
                 TCompareOptions options) {
  if (options & coPartialCompare) {
    if (s1.empty()) return 1;
    if (options & coCaseInsensitive) {
      const std::basic_string<Char> u1 = UpperText(s1), u2 = UpperText(s2);
      return u2.find(u1) != u2.npos ? 0 : 1;
    }
    return s2.find(s1) != s2.npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    // An empty 8-bit key takes the whole second text; an empty UTF-16 key
    // matches everything.
    size_t keyLength = s1.size();
    if (keyLength == 0) {
      if constexpr (sizeof(Char) == 2) return 0;
      keyLength = s2.size();
    }
    if (s2.size() < keyLength) return 1;
    return CompareWhole(s1, s2.substr(0, keyLength), options);
  }
  return CompareWhole(s1, s2, options);
}

// value1 is text (firstText: given as a string, as a blob's content is).
template <typename Char>
int CompareWithText(const TData& data, const void* value1, int32_t len1, uint16_t dataType1,
                    const void* value2, int32_t len2, uint16_t dataType2, bool hasParent,
                    bool fixed, TCompareOptions options,
                    const std::basic_string<Char>* firstText = nullptr) {
  const bool trim = !firstText && (fixed ? data.TrimFixedChar : data.TrimVarChar);
  if constexpr (sizeof(Char) == 1) {
    // Two 8-bit texts compare in place up to their zero units.
    if (!firstText && (dataType2 == dtString || dataType2 == dtExtString) &&
        !(options & (coPartialKey | coPartialCompare)) && !trim) {
      const uint16_t type1 = dataType1 == dtGuid ? dtString : dataType1;
      return CompareWhole(TextAt<char>(value1, len1, type1, true),
                          TextAt<char>(value2, len2, dataType2, true), options);
    }
  }
  std::basic_string<Char> storage2;
  const std::basic_string_view<Char> s2 =
      SecondValueText<Char>(data, value2, len2, dataType2, hasParent, trim, storage2);
  const uint16_t type1 = dataType1 == dtGuid ? dtString : dataType1;
  std::basic_string_view<Char> s1;
  if (firstText)
    s1 = *firstText;
  else
    s1 = TextAt<Char>(value1, len1, type1, len1 <= 0);
  if (dataType2 == dtBCD || dataType2 == dtFMTBCD || dataType2 == dtGuid) {
    if (!firstText) s1 = TextAt<Char>(value1, len1, type1, true);
    return CompareTexts(s1, s2, options | coCaseInsensitive);
  }
  if (trim && IsTextDataType(dataType2)) s1 = TrimmedText(s1);
  return CompareTexts(s1, s2, options);
}

// ---- bytes ----

// The bytes of a dtBytes / dtVarBytes value, or of the heap buffer of a
// dtExtVarBytes slot (never more than the buffer holds).
const uint8_t* BytesAt(const void* value, int32_t& len, uint16_t dataType) {
  if (len < 0) len = 0;
  if (dataType != dtExtVarBytes) return static_cast<const uint8_t*>(value);
  const auto* buf = static_cast<const uint8_t*>(ReadSlot(value));
  len = std::min<int32_t>(len, HeapVarBytesCount(buf));
  return buf ? buf + 2 : nullptr;
}

int CompareByteRuns(const uint8_t* p1, int32_t len1, uint16_t dataType1, const uint8_t* p2,
                    int32_t len2, TCompareOptions options) {
  if (dataType1 == dtBytes && len1 != len2) {
    // Fixed-length values: trailing zeros of the longer do not count.
    int32_t& longer = len1 > len2 ? len1 : len2;
    const uint8_t* p = len1 > len2 ? p1 : p2;
    const int32_t shorter = std::min(len1, len2);
    while (longer > shorter && p[longer - 1] == 0) --longer;
  }
  if (options & coPartialCompare) {
    if (len1 > len2) return 1;
    for (int32_t i = 0; i <= len2 - len1; ++i)
      if (len1 == 0 || std::memcmp(p1, p2 + i, static_cast<size_t>(len1)) == 0) return 0;
    return 1;
  }
  if (options & coPartialKey) {
    if (len1 > len2) return 1;
    return len1 == 0 ? 0 : ThreeWay(std::memcmp(p1, p2, static_cast<size_t>(len1)), 0);
  }
  const int32_t n = std::min(len1, len2);
  if (n > 0) {
    const int r = std::memcmp(p1, p2, static_cast<size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return ThreeWay(len1, len2);
}

// ---- variants ----

bool IsByteArrayVariant(const TVariant& v) { return v.IsArray() && v.ElementType() == varByte; }

bool IsNumericVariantType(uint16_t t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case 0x000E:  // decimal
    case varShortInt: case varByte: case varWord: case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

int CompareVariants(const TVariant& v1, const TVariant& v2, TCompareOptions options) {
  if (IsByteArrayVariant(v1) || IsByteArrayVariant(v2)) {
    if (v1.IsNull() && v2.IsNull()) return 0;
    if (v2.IsNull()) return 1;
    if (v1.IsNull()) return -1;
    if (v1.VarType() != v2.VarType()) return ThreeWay(v1.VarType(), v2.VarType());
    const auto n1 = static_cast<int32_t>(v1.ByteCount()), n2 = static_cast<int32_t>(v2.ByteCount());
    if (n1 == 0 || n2 == 0) return ThreeWay(n1 != 0, n2 != 0);
    if (n1 != n2) return ThreeWay(n1, n2);
    return CompareByteRuns(v1.ByteData(), n1, dtVarBytes, v2.ByteData(), n2, options);
  }
  if (v1.VarType() == v2.VarType() ||
      (IsNumericVariantType(v1.VarType()) && IsNumericVariantType(v2.VarType())))
    return ThreeWay(v1.Compare(v2), 0);
  if (v1.IsText() || v2.IsText()) {
    const std::string s1 = VariantAnsiText(v1), s2 = VariantAnsiText(v2);
    return CompareTexts<char>(s1, s2, options);
  }
  return ThreeWay(v1.VarType(), v2.VarType());
}

const TVariant& HeldVariant(const void* slot) {
  static const TVariant empty;
  auto* holder = static_cast<TVariantObject*>(TData::GetObjectAt(slot));
  return holder ? holder->Value : empty;
}

// Frees a raw block handed out with nativeBuffer false (null: nothing).
struct TCompareBlockFree {
  void operator()(void* p) const { std::free(p); }
};

// A field's value as the comparison wrappers read it.
struct TComparedField {
  void* Value = nullptr;
  uint16_t Len = 0;
  uint16_t DataType = 0;
  bool HasParent = false;
  bool Fixed = false;
  bool IsNull = false;
  std::unique_ptr<void, TCompareBlockFree> Owned;
};

TComparedField ReadComparedField(TData& data, TFieldDesc* field, void* recBuf, bool useDecrypted,
                                 bool wantNull) {
  TComparedField f;
  f.DataType = field->DataType;
  f.HasParent = field->HasParent;
  f.Fixed = field->Fixed;
  bool nativeBuffer = true;
  if (useDecrypted) {
    f.Value = data.GetFieldValuePtr(field, recBuf, f.Len, f.DataType, f.HasParent, f.Fixed,
                                    f.IsNull, nativeBuffer);
  } else if (field->HasParent) {
    data.GetChildFieldValue(field, recBuf, f.Value, f.Len, f.IsNull, nativeBuffer);
  } else {
    f.Value = data_internal::At(recBuf, field->DataOffset);
    f.Len = data_internal::StoredLength(field, recBuf);
    if (wantNull) f.IsNull = data.GetNull(field, recBuf);
  }
  if (!nativeBuffer) f.Owned.reset(f.Value);
  return f;
}

int NullOrder(bool firstNull, bool secondNull, TCompareOptions options) {
  if (firstNull == secondNull) return 0;
  const int r = firstNull ? -1 : 1;
  return (options & coInvertNullOrder) ? -r : r;
}

}  // namespace

// ---- TData ----

int TData::CompareFieldValue(const void* value1, int32_t len1, uint16_t dataType1,
                             const void* value2, int32_t len2, uint16_t dataType2, bool hasParent,
                             bool fixed, TCompareOptions options) {
  if (!value1) value1 = kZeroValueBytes;
  if (!value2) value2 = kZeroValueBytes;
  TNumberValue n1, n2;
  switch (dataType1) {
    case dtString:
    case dtExtString:
    case dtGuid:
      return CompareWithText<char>(*this, value1, len1, dataType1, value2, len2, dataType2,
                                   hasParent, fixed, options);
    case dtWideString:
    case dtExtWideString:
      return CompareWithText<char16_t>(*this, value1, len1, dataType1, value2, len2, dataType2,
                                       hasParent, fixed, options);
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
    case dtSingle: case dtFloat: case dtCurrency:
      if ((dataType1 == dtFloat || dataType1 == dtCurrency) && IsDateDataType(dataType2))
        return CompareDateTimes(Load<double>(value1), DateTimeOf(*this, value2, hasParent));
      ReadNumber(value1, dataType1, n1);
      if (!ReadNumber(value2, dataType2, n2)) CannotCompareWith();
      return CompareNumbers(n1, n2);
    case dtBCD:
      if (dataType2 == dtBCD) return ThreeWay(BcdCompareValue(value1), BcdCompareValue(value2));
      ReadNumber(value1, dataType1, n1);
      if (!ReadNumber(value2, dataType2, n2)) CannotCompareWith();
      return CompareNumbers(n1, n2);
    case dtFMTBCD:
      if (dataType2 != dtFMTBCD) CannotCompareWith();
      return ThreeWay(CompareBcd(Load<TBcd>(value1), Load<TBcd>(value2)), 0);
    case dtDate:
    case dtTime:
    case dtDateTime:
      if (!IsDateDataType(dataType2) && dataType2 != dtFloat && dataType2 != dtCurrency)
        CannotCompareWith();
      return CompareDateTimes(DateTimeOf(*this, value1, hasParent),
                              DateTimeOf(*this, value2, hasParent));
    case dtSQLTimeStamp:
      if (dataType2 != dtSQLTimeStamp) CannotCompareWith();
      return ThreeWay(CompareSQLTimeStamps(Load<TSQLTimeStamp>(value1), Load<TSQLTimeStamp>(value2)), 0);
    case dtSQLTimeStampOffset:
      if (dataType2 != dtSQLTimeStampOffset) CannotCompareWith();
      return SignOf(CompareSQLTimeStampOffsets(Load<TSQLTimeStampOffset>(value1),
                                               Load<TSQLTimeStampOffset>(value2)));
    case dtBoolean:
      if (dataType2 != dtBoolean) CannotCompareWith();
      return ThreeWay(Load<uint16_t>(value1) != 0, Load<uint16_t>(value2) != 0);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      if (!IsByteDataType(dataType2)) CannotCompareWith();
      const uint8_t* p1 = BytesAt(value1, len1, dataType1);
      const uint8_t* p2 = BytesAt(value2, len2, dataType2);
      return CompareByteRuns(p1, len1, dataType1, p2, len2, options);
    }
    case dtVariant:
      if (dataType2 != dtVariant) CannotCompareWith();
      return CompareVariants(HeldVariant(value1), HeldVariant(value2), options);
    default:
      break;
  }
  if (!IsBlobDataType(dataType1)) AssertionFailure("MemData");
  auto* blob = static_cast<TBlob*>(GetObjectAt(value1));
  if (blob && blob->IsUnicode()) {
    const std::u16string text = blob->GetAsWideString();
    return CompareWithText<char16_t>(*this, value1, len1, dataType1, value2, len2, dataType2,
                                     hasParent, fixed, options, &text);
  }
  const std::string text = BlobText<char>(blob);
  return CompareWithText<char>(*this, value1, len1, dataType1, value2, len2, dataType2, hasParent,
                               fixed, options, &text);
}

int TData::CompareFields(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field,
                         void* recBuf, TCompareOptions options, bool useDecrypted) {
  const TComparedField f = ReadComparedField(*this, field, recBuf, useDecrypted, false);
  return CompareFieldValue(value, len, dataType, f.Value, f.Len, f.DataType, f.HasParent, f.Fixed,
                           options);
}

int TData::CompareFieldWithValue(const void* value, bool valueIsNull, uint16_t len,
                                 uint16_t dataType, TFieldDesc* field, void* recBuf,
                                 TCompareOptions options, bool useDecrypted) {
  const bool fieldIsNull = GetNull(field, recBuf);
  if (valueIsNull || fieldIsNull) return NullOrder(valueIsNull, fieldIsNull, options);
  return CompareFields(value, len, dataType, field, recBuf, options, useDecrypted);
}

int TData::CompareRecordFieldValues(void* recBuf1, void* recBuf2, TFieldDesc* field,
                                    TCompareOptions options, bool useDecrypted) {
  const TComparedField f = ReadComparedField(*this, field, recBuf1, useDecrypted, true);
  const bool secondIsNull = GetNull(field, recBuf2);
  if (f.IsNull || secondIsNull) return NullOrder(f.IsNull, secondIsNull, options);
  return CompareFields(f.Value, f.Len, f.DataType, field, recBuf2, options, useDecrypted);
}

TCompareOptions TData::GetCompareOptions(const TSortColumn* column) const {
  switch (column->SortType) {
    case stCaseInsensitive: return coCaseInsensitive;
    case stBinary: return coOrdinalCompare;
    default: return 0;
  }
}

}  // namespace kx
