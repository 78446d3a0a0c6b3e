#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/CLRClasses.h"
#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "core/KxUtf.h"
#include "memdata/Blob.h"
#include "memdata/BlobRollback.h"
#include "memdata/Data.h"
#include "memdata/DataInternal.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

const char kInvalidVType[] = "Invalid VType";
const char kInvalidDataSize[] = "Invalid data size";
const char kEmptyGuidText[] = "{00000000-0000-0000-0000-000000000000}";

using data_internal::HeapTextUnits;
using data_internal::kCannotConvertType;
using data_internal::HeapVarBytesCount;
using data_internal::Load;
using data_internal::Store;
using data_internal::StoredLength;

// Frees a raw block handed out with nativeBuffer false (null: nothing).
struct TRawBlockFree {
  void operator()(void* p) const { std::free(p); }
};
using TOwnedRawBlock = std::unique_ptr<void, TRawBlockFree>;

// The variant kinds the stores accept as "numeric": integers and the three
// floating kinds, not booleans or dates.
bool IsIntegerKind(uint16_t t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}
bool IsFloatKind(uint16_t t) { return t == varSingle || t == varDouble || t == varCurrency; }
bool IsNumericKind(uint16_t t) { return IsIntegerKind(t) || IsFloatKind(t); }
bool IsTextKind(uint16_t t) { return t == varString || t == varOleStr || t == varUString; }

[[noreturn]] void RaiseCannotConvert() { throw EConvertError(kCannotConvertType); }

// The variant as 8-bit text in the process's default code page.
std::string VariantAnsiText(const TVariant& v) {
  switch (v.VarType()) {
    case varString:
      if (v.CodePage() == CP_ACP) return v.StrRef();
      return WideToAnsiString(AnsiStringToWide(v.AsAnsiString()), CP_ACP).Data;
    case varOleStr:
    case varUString:
      return WideToAnsiString(v.WideRef(), CP_ACP).Data;
    default:
      return v.AsString();
  }
}

// The variant as UTF-16 text (8-bit text read in its own code page).
std::u16string VariantWideText(const TVariant& v) {
  if (v.VarType() == varString) return AnsiStringToWide(v.AsAnsiString());
  return v.AsWideString();
}

// How much of 8-bit text in the default code page a field of `limit` bytes
// keeps: everything when it fits, else the whole characters that fit.  A
// byte that starts no valid character counts as one.
size_t AnsiTextFit(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  const TCodePageConverter& codePage = CodePageConverter(CP_ACP);
  if (codePage.IsSingleByte()) return limit;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (codePage.CodePage() == CP_UTF8) {
    // Only the character that holds the first byte left out can be split:
    // it starts at most three continuation bytes before it.
    size_t start = limit;
    while (start > 0 && limit - start < 3 && (bytes[start] & 0xC0) == 0x80) --start;
    return start + codePage.CharLength(bytes + start, text.size() - start) > limit ? start : limit;
  }
  // Other multi-byte code pages have trail bytes that look like lead or
  // single bytes: the characters are walked from the start.
  size_t n = 0;
  while (n < limit) {
    const size_t next = n + codePage.CharLength(bytes + n, text.size() - n);
    if (next > limit) break;
    n = next;
  }
  return n;
}

// How much of UTF-16 text a field of `limit` units keeps: a surrogate pair
// the limit would split is left out whole.
size_t WideTextFit(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  return limit > 0 && IsHighSurrogate(text[limit - 1]) && IsLowSurrogate(text[limit]) ? limit - 1 : limit;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An integer as a sign and a 64-bit magnitude, so that every value of the
// 64-bit signed and of the unsigned type has one form.
struct TStoreInteger {
  bool Negative = false;
  uint64_t Magnitude = 0;
};

// The values an integer type holds, as the magnitudes of its most negative
// and of its most positive value.
struct TStoreIntegerRange {
  uint64_t MostNegative;
  uint64_t MostPositive;
};

template <typename T>
constexpr TStoreIntegerRange StoreRangeOf() {
  return {uint64_t{0} - static_cast<uint64_t>(std::numeric_limits<T>::min()),
          static_cast<uint64_t>(std::numeric_limits<T>::max())};
}

// dtInt8 and dtUInt8 are read back from their first byte whatever their
// length; dtBoolean is kept in 16 bits.
TStoreIntegerRange StoreRange(uint16_t dataType) {
  switch (dataType) {
    case dtInt8: return StoreRangeOf<int8_t>();
    case dtUInt8: return StoreRangeOf<uint8_t>();
    case dtInt16: case dtBoolean: return StoreRangeOf<int16_t>();
    case dtUInt16: return StoreRangeOf<uint16_t>();
    case dtInt32: return StoreRangeOf<int32_t>();
    case dtUInt32: return StoreRangeOf<uint32_t>();
    case dtInt64: return StoreRangeOf<int64_t>();
    default: return StoreRangeOf<uint64_t>();
  }
}

[[noreturn]] void RaiseOutOfRange(const TVariant& v) {
  throw EConvertError(Format(SValueOutOfRange, {VariantAnsiText(v)}));
}

// Decimal integer text: blanks around an optional sign and digits.  Digits
// past 64 bits are out of range; anything else is no integer.
TStoreInteger TextStoreInteger(const TVariant& v) {
  const std::string text = VariantAnsiText(v);
  std::string_view s = TrimBlanks(text);
  TStoreInteger n;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    n.Negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign for an unsigned result: the digits alone.
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, n.Magnitude);
  if (s.empty() || ptr != end || ec == std::errc::invalid_argument)
    throw EConvertError(Format(SInvalidIntegerValue, {text}));
  if (ec == std::errc::result_out_of_range) RaiseOutOfRange(v);
  return n;
}

// Floating text with the process's decimal separator (no thousand
// separators, no hexadecimal, no INF or NAN).
bool TryParseFloatText(std::string_view text, double& value) {
  std::string s(TrimBlanks(text));
  const char separator = FormatSettings().DecimalSeparator;
  if (separator != '.') {
    if (s.find('.') != std::string::npos) return false;
    std::replace(s.begin(), s.end(), separator, '.');
  }
  const char* begin = s.data();
  const char* end = begin + s.size();
  // from_chars takes no plus sign; one sign at most.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;
  }
  const char* first = begin != end && *begin == '-' ? begin + 1 : begin;
  if (first == end || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.'))
    return false;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

double ParseFloatText(const TVariant& v) {
  const std::string text = VariantAnsiText(v);
  double d;
  if (!TryParseFloatText(text, d))
    throw EConvertError(Format(SInvalidFloatValue, {text}));
  return d;
}

// "true" / "false" in any case, or a number (not 0: true).
bool ParseBooleanText(const TVariant& v) {
  const std::string text = VariantAnsiText(v);
  const std::string_view s = TrimBlanks(text);
  if (SameTextAscii(s, "true")) return true;
  if (SameTextAscii(s, "false")) return false;
  double d;
  if (!TryParseFloatText(s, d))
    throw EConvertError(Format("'%s' is not a valid boolean value", {text}));
  return d != 0;
}

// The integer value of a variant: floats to the nearest (halves to even),
// currency the same at its fourth decimal.
int64_t IntegerValue(const TVariant& v) {
  if (v.VarType() != varCurrency) return v.AsInt64();
  const int64_t raw = VariantToCurrency(v);
  int64_t q = raw / 10000;
  const int64_t r = raw % 10000;
  const int64_t half = r < 0 ? -r : r;
  if (half > 5000 || (half == 5000 && (q & 1))) q += r < 0 ? -1 : 1;
  return q;
}

// The integer value of a variant other than text: floats and dates to the
// nearest (halves to even), unsigned 64-bit values in full.
TStoreInteger VariantStoreInteger(const TVariant& v) {
  switch (v.VarType()) {
    case varUInt64:
      // AsInt64 hands the unsigned value over in its bits.
      return {false, static_cast<uint64_t>(v.AsInt64())};
    case varSingle:
    case varDouble:
    case varDate: {
      const double r = std::nearbyint(v.AsDouble());
      constexpr double kTwoTo64 = 18446744073709551616.0;
      if (!(std::fabs(r) < kTwoTo64)) RaiseOutOfRange(v);
      return {r < 0, static_cast<uint64_t>(std::fabs(r))};
    }
    default: {
      const int64_t n = IntegerValue(v);
      return {n < 0, n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n)};
    }
  }
}

// The integer that a store into a field of an integer type (or dtBoolean)
// takes, in two's complement, for the caller to cut to the type's width: a
// text is read as a decimal integer, any other variant as its integer
// value.  A value outside the type's range is refused rather than cut.
uint64_t FieldStoreInteger(const TVariant& v, uint16_t dataType) {
  const TStoreInteger n = IsTextKind(v.VarType()) ? TextStoreInteger(v) : VariantStoreInteger(v);
  const TStoreIntegerRange range = StoreRange(dataType);
  if (n.Magnitude > (n.Negative ? range.MostNegative : range.MostPositive)) RaiseOutOfRange(v);
  return n.Negative ? uint64_t{0} - n.Magnitude : n.Magnitude;
}

// FieldStoreInteger for the types that take only numbers and texts.
uint64_t NumericOrTextInteger(const TVariant& v, uint16_t dataType) {
  if (!IsNumericKind(v.VarType()) && !IsTextKind(v.VarType())) RaiseCannotConvert();
  return FieldStoreInteger(v, dataType);
}

// The variant's date-time value (days since 1899-12-30).
double VariantDateTime(const TVariant& v) {
  const uint16_t t = v.VarType();
  if (t == varEmpty || t == varDate || t == varBoolean || IsNumericKind(t)) return v.AsDouble();
  if (IsTextKind(t)) {
    double d;
    if (TryStrToDateTime(VariantAnsiText(v), d)) return d;
  } else if (IsSQLTimeStampVariant(v)) {
    return SQLTimeStampAsDateTime(VariantToSQLTimeStamp(v));
  } else if (IsSQLTimeStampOffsetVariant(v)) {
    return SQLTimeStampOffsetAsDateTime(VariantToSQLTimeStampOffset(v));
  } else if (IsBcdVariant(v)) {
    return BcdToDouble(VariantToBcd(v));
  }
  throw EVariantError(Format(SCouldNotConvertVariant, {VarTypeName(t), VarTypeName(varDate)}));
}

// The bytes of a one-dimensional byte array; "Invalid VType" for any other
// variant.
const TVariant& CheckByteArray(const TVariant& v) {
  if (!v.IsArray() || v.ElementType() != varByte || v.DimCount() != 1)
    throw EAssertionFailed(kInvalidVType);
  return v;
}

// The 10-byte extended image <-> double (long double is that format here,
// see CLRClasses.h).
double ExtendedImageToDouble(const void* p) {
  long double x = 0;
  std::memcpy(&x, p, KxBitConverter::kExtendedSize);
  return static_cast<double>(x);
}
void DoubleToExtendedImage(double d, void* p) {
  const long double x = d;
  std::memcpy(p, &x, KxBitConverter::kExtendedSize);
}

// The types that ExtAsInline reads as their inline forms.
uint16_t InlineDataType(uint16_t dataType) {
  switch (dataType) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dataType;
  }
}

// The blob or variant holder in a slot, made (and held by the slot) when
// the slot is empty.
TBlob* SlotBlob(void* slot, uint16_t dataType) {
  if (auto* blob = static_cast<TBlob*>(TData::GetObjectAt(slot))) return blob;
  TSharedRef<TCompressedBlob> blob = TCompressedBlob::Create(false);
  if (dataType == dtWideMemo) blob->SetIsUnicode(true);
  blob->SetCached();
  TData::PutObjectAt(slot, blob.Get());
  return blob.Detach();
}

TVariantObject* SlotVariantObject(void* slot) {
  if (auto* holder = static_cast<TVariantObject*>(TData::GetObjectAt(slot))) return holder;
  auto holder = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
  TData::PutObjectAt(slot, holder.Get());
  return holder.Detach();
}

}  // namespace

// ---- reads ----

void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, TVariant& value, bool useRollback) {
  if (GetNull(field, recBuf)) {
    value = TVariant::Null();
    return;
  }
  value.Clear();
  if (field->HasParent) {
    void* valuePtr;
    uint16_t dataLen;
    bool isBlank, nativeBuffer;
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    TOwnedRawBlock owned(nativeBuffer ? nullptr : valuePtr);
    if (!valuePtr) {
      value = TVariant::Null();
      return;
    }
    GetDataAsVariant(valuePtr, dataLen, field->DataType, field->SubDataType, field->HasParent,
                     field->Fixed, value, useRollback);
    return;
  }
  auto* rec = static_cast<uint8_t*>(recBuf);
  GetDataAsVariant(rec + field->DataOffset, StoredLength(field, recBuf), field->DataType,
                   field->SubDataType, field->HasParent, field->Fixed, value, useRollback);
}

void TData::GetDataAsVariant(void* dataBuf, uint16_t dataLen, uint16_t dataType, uint16_t,
                             bool hasParent, bool isFixed, TVariant& value, bool useRollback) {
  const auto* p = static_cast<const uint8_t*>(dataBuf);
  const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
  switch (dataType) {
    case dtString:
    case dtExtString: {
      const char* text = reinterpret_cast<const char*>(p);
      int32_t n = dataLen;
      if (dataType == dtExtString) {
        text = static_cast<const char*>(ReadSlot(p));
        n = HeapTextUnits(text, dataLen, 1);
      }
      if (trim && n > 0) n = TrimmedLength(text, n);
      value = TVariant(AnsiString(std::string(text ? text : "", static_cast<size_t>(std::max(n, 0))),
                                  CP_ACP));
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const void* text = p;
      int32_t n = dataLen;
      if (dataType == dtExtWideString) {
        text = ReadSlot(p);
        n = HeapTextUnits(text, dataLen, 2);
      }
      std::u16string w(static_cast<size_t>(std::max(n, 0)), u'\0');
      if (!w.empty()) std::memcpy(w.data(), text, w.size() * 2);
      if (trim && !w.empty()) w.resize(static_cast<size_t>(TrimmedLength(w.data(), n)));
      value = TVariant(w);
      break;
    }
    case dtInt8:
      value = TVariant(static_cast<int8_t>(p[0]));
      break;
    case dtInt16:
      value = TVariant(Load<int16_t>(p));
      break;
    case dtInt32:
      value = TVariant(Load<int32_t>(p));
      break;
    case dtInt64:
      value = TVariant(Load<int64_t>(p));
      break;
    case dtUInt8:
      value = TVariant(static_cast<uint8_t>(p[0]));
      break;
    case dtUInt16:
      value = TVariant(Load<uint16_t>(p));
      break;
    case dtUInt32:
      value = TVariant(Load<uint32_t>(p));
      break;
    case dtUInt64:
      value = TVariant(Load<uint64_t>(p));
      break;
    case dtSingle:
      value = TVariant(static_cast<double>(Load<float>(p)));
      break;
    case dtFloat:
    case dtCurrency:
      value = TVariant(Load<double>(p));
      break;
    case dtExtended:
      value = TVariant(ExtendedImageToDouble(p));
      break;
    case dtBCD:
      value = TVariant::FromCurrency(Load<int64_t>(p));
      break;
    case dtFMTBCD:
      value = MakeBcdVariant(Load<TBcd>(p));
      break;
    case dtDate: {
      int32_t day;
      DateTimeToBuffer(p, &day, hasParent, dfDate);
      value = TVariant::FromDate(static_cast<double>(day) - DateDelta);
      break;
    }
    case dtTime: {
      int32_t msecs;
      DateTimeToBuffer(p, &msecs, hasParent, dfTime);
      value = TVariant::FromDate(static_cast<double>(msecs) / MSecsPerDay);
      break;
    }
    case dtDateTime: {
      double msecs, dateTime;
      DateTimeToBuffer(p, &msecs, hasParent, dfMSecs);
      msecs = std::trunc(msecs);
      BufferToDateTime(&dateTime, &msecs, hasParent, dfMSecs);
      value = TVariant::FromDate(dateTime);
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      value = MakeSQLTimeStampVariant(Load<TSQLTimeStamp>(p));
      break;
    case dtBoolean:
      value = TVariant(Load<int16_t>(p) != 0);
      break;
    case dtBytes:
    case dtVarBytes:
      value = TVariant::FromBytes(TBytes(p, p + dataLen));
      break;
    case dtExtVarBytes: {
      // The heap buffer carries its own length word before the bytes.
      const auto* buf = static_cast<const uint8_t*>(ReadSlot(p));
      const int32_t n = HeapVarBytesCount(buf);
      value = TVariant::FromBytes(n > 0 ? TBytes(buf + 2, buf + 2 + n) : TBytes());
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(GetObjectAt(p));
      TBlobRollbackScope oldContent(blob, useRollback && blob && blob->Cached());
      if (!blob || blob->IsNull())
        value = TVariant::Null();
      else if (dataType == dtBlob)
        BlobToByteArrayVariant(blob, value);
      else if (dataType == dtMemo)
        value = TVariant(AnsiString(blob->GetAsString(), CP_ACP));
      else
        value = TVariant(blob->GetAsWideString());
      break;
    }
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(GetObjectAt(p));
      value = holder ? holder->Value : TVariant();
      break;
    }
    case dtGuid:
      value = TVariant(AnsiString(
          dataLen ? std::string(reinterpret_cast<const char*>(p), dataLen) : kEmptyGuidText, CP_ACP));
      break;
    default:
      throw EConvertError(Format("%s %d", {kCannotConvertType, dataType}));
  }
}

void TData::GetRecordFieldAsVariant(TFieldDesc* field, void* recBuf, TVariant& value,
                                    bool useRollback, bool extAsInline) {
  uint16_t dataLen, dataType;
  bool hasParent, isFixed, isBlank, nativeBuffer;
  void* valuePtr = GetFieldValuePtr(field, recBuf, dataLen, dataType, hasParent, isFixed, isBlank,
                                    nativeBuffer);
  TOwnedRawBlock owned(nativeBuffer ? nullptr : valuePtr);
  if (isBlank || !valuePtr) {
    value = TVariant::Null();
    return;
  }
  if (extAsInline) dataType = InlineDataType(dataType);
  GetDataAsVariant(valuePtr, dataLen, dataType, field->SubDataType, hasParent, isFixed, value,
                   useRollback);
}

void TData::GetFieldDataAsVariant(TFieldDesc* field, void* dataBuf, uint16_t dataLen,
                                  TVariant& value, bool useRollback, bool extAsInline) {
  uint16_t dataType = field->DataType;
  bool hasParent = field->HasParent, isFixed = field->Fixed, nativeBuffer = true;
  void* valuePtr =
      DecryptFieldBuf(field, dataBuf, dataLen, dataType, hasParent, isFixed, nativeBuffer);
  TOwnedRawBlock owned(nativeBuffer ? nullptr : valuePtr);
  if (extAsInline) dataType = InlineDataType(dataType);
  GetDataAsVariant(valuePtr, dataLen, dataType, field->SubDataType, hasParent, isFixed, value,
                   useRollback);
}

void TData::BlobToByteArrayVariant(TBlob* blob, TVariant& value) {
  if (!blob || blob->IsNull())
    value = TVariant::Null();
  else
    value = TVariant::FromBytes(blob->GetAsBytes());
}

// ---- writes ----

void TData::PutRecordFieldAsVariant(TFieldDesc* field, void* recBuf, const TVariant& value,
                                    bool exactFloat) {
  if (value.IsEmptyOrNull()) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent) {
    void* valuePtr;
    uint16_t dataLen;
    bool isBlank, nativeBuffer;
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    // A copy (not native) takes the value and is dropped: only a native
    // buffer carries the write into the object.
    TOwnedRawBlock owned(nativeBuffer ? nullptr : valuePtr);
    if (valuePtr)
      PutDataAsVariant(valuePtr, nullptr, field->DataType, field->Length, field->Scale, true, value,
                       exactFloat);
  } else {
    auto* rec = static_cast<uint8_t*>(recBuf);
    if (field->HasValueLen)
      PutDataAsVariant(rec + field->DataOffset, rec + field->Offset, field->DataType, field->Length,
                       field->Scale, false, value, exactFloat);
    else
      PutDataAsVariant(rec + field->DataOffset, nullptr, field->DataType,
                       static_cast<uint16_t>(field->Size), field->Scale, false, value, exactFloat);
  }
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

// Every branch converts the whole value before it writes, so that a refused
// or failed conversion leaves the stored value as it was.
void TData::PutDataAsVariant(void* dataBuf, void* lenPtr, uint16_t dataType, uint16_t length,
                             uint16_t scale, bool hasParent, const TVariant& value,
                             bool exactFloat) {
  auto* p = static_cast<uint8_t*>(dataBuf);
  const uint16_t kind = value.VarType();
  auto setLength = [lenPtr](size_t n) {
    if (lenPtr) WriteLengthWord(lenPtr, static_cast<uint16_t>(n));
  };
  // The heap buffer a slot refers to, unless the heap was cleared as a whole
  // since (then every reference is stale and nothing is given back).
  auto heldHeapBuf = [this](const void* slot) { return StringHeap->Empty() ? nullptr : ReadSlot(slot); };

  switch (dataType) {
    case dtString:
    case dtExtString: {
      const std::string text = VariantAnsiText(value);
      const size_t n = AnsiTextFit(text, length);
      char* dest = reinterpret_cast<char*>(p);
      void* old = nullptr;
      if (dataType == dtExtString) {
        old = heldHeapBuf(p);
        dest = static_cast<char*>(StringHeap->NewBuf(static_cast<int32_t>(n + 1)));
      }
      std::memcpy(dest, text.data(), n);
      dest[n] = 0;
      if (dataType == dtExtString) {
        WriteSlot(p, dest);
        StringHeap->DisposeBuf(old);
      }
      setLength(n);
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const std::u16string text = VariantWideText(value);
      const size_t n = WideTextFit(text, length);
      void* dest = p;
      void* old = nullptr;
      if (dataType == dtExtWideString) {
        old = heldHeapBuf(p);
        dest = StringHeap->NewBuf(static_cast<int32_t>((n + 1) * 2));
      }
      std::memcpy(dest, text.data(), n * 2);
      Store<char16_t>(static_cast<uint8_t*>(dest) + n * 2, u'\0');
      if (dataType == dtExtWideString) {
        WriteSlot(p, dest);
        StringHeap->DisposeBuf(old);
      }
      setLength(n);
      break;
    }
    case dtGuid: {
      const std::string text = value.IsNull() ? std::string() : VariantAnsiText(value);
      const size_t n = std::min<size_t>(text.size(), length);
      std::memcpy(p, text.data(), n);
      p[n] = 0;
      setLength(n);
      break;
    }
    case dtInt8:
    case dtUInt8: {
      if (length != 1 && length != 2) AssertionFailure("MemData");
      const uint64_t n = FieldStoreInteger(value, dataType);
      if (length == 1)
        p[0] = static_cast<uint8_t>(n);
      else
        Store<int16_t>(p, static_cast<int16_t>(n));
      break;
    }
    case dtInt16:
    case dtUInt16:
      Store<uint16_t>(p, static_cast<uint16_t>(NumericOrTextInteger(value, dataType)));
      break;
    case dtInt32:
    case dtUInt32:
      Store<uint32_t>(p, static_cast<uint32_t>(NumericOrTextInteger(value, dataType)));
      break;
    case dtInt64:
      Store<uint64_t>(p, NumericOrTextInteger(value, dataType));
      break;
    case dtUInt64:
      if (kind == varCurrency) RaiseCannotConvert();
      Store<uint64_t>(p, NumericOrTextInteger(value, dataType));
      break;
    case dtBoolean: {
      int16_t n;
      if (IsNumericKind(kind))
        n = static_cast<int16_t>(FieldStoreInteger(value, dtBoolean));
      else if (kind == varBoolean)
        n = value.AsBoolean() ? 1 : 0;
      else if (IsTextKind(kind))
        n = ParseBooleanText(value) ? 1 : 0;
      else
        RaiseCannotConvert();
      Store<int16_t>(p, n);
      break;
    }
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended: {
      double d;
      if (IsIntegerKind(kind)) {
        d = value.AsDouble();
      } else {
        if (IsFloatKind(kind))
          d = value.AsDouble();
        else if (IsTextKind(kind))
          d = dataType == dtExtended ? value.AsDouble() : ParseFloatText(value);
        else
          RaiseCannotConvert();
        if (!exactFloat) d = RoundToScale(scale, d);
      }
      if (dataType == dtSingle)
        Store<float>(p, static_cast<float>(d));
      else if (dataType == dtExtended)
        DoubleToExtendedImage(d, p);
      else
        Store<double>(p, d);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double dateTime = VariantDateTime(value);
      BufferToDateTime(p, &dateTime, hasParent, dfDateTime);
      break;
    }
    case dtBCD:
      Store<int64_t>(p, VariantToCurrency(value));
      break;
    case dtFMTBCD:
      Store<TBcd>(p, VariantToBcd(value));
      break;
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      Store<TSQLTimeStamp>(p, VariantToSQLTimeStamp(value));
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // A byte array is taken as the content's bytes, so that what a blob
      // field reads back can be stored again.
      if (dataType != dtWideMemo && value.IsArray()) {
        const TBytes bytes = CheckByteArray(value).AsBytes();
        SlotBlob(p, dataType)->SetAsBytes(bytes);
      } else if (dataType == dtWideMemo) {
        const std::u16string text = VariantWideText(value);
        SlotBlob(p, dataType)->SetAsWideString(text);
      } else {
        const std::string text = VariantAnsiText(value);
        SlotBlob(p, dataType)->SetAsString(text);
      }
      break;
    }
    case dtVariant:
      SlotVariantObject(p)->Value = value;
      break;
    case dtBytes:
    case dtVarBytes: {
      const size_t n = CheckByteArray(value).ByteCount();
      if (n > length) throw EAssertionFailed(kInvalidDataSize);
      if (n) std::memcpy(p, value.ByteData(), n);
      setLength(n);
      break;
    }
    case dtExtVarBytes: {
      const size_t n = CheckByteArray(value).ByteCount();
      // The length word cannot count more.
      if (n > UINT16_MAX) throw EAssertionFailed(kInvalidDataSize);
      void* old = heldHeapBuf(p);
      void* buf = nullptr;
      if (n) {
        buf = StringHeap->NewBuf(static_cast<int32_t>(n + 2));
        WriteLengthWord(buf, static_cast<uint16_t>(n));
        std::memcpy(static_cast<uint8_t*>(buf) + 2, value.ByteData(), n);
      }
      WriteSlot(p, buf);
      StringHeap->DisposeBuf(old);
      setLength(n);
      break;
    }
    default:
      RaiseCannotConvert();
  }
}

}  // namespace kx
