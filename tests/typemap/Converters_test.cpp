// The converters of the number, boolean, decimal, date and time-stamp
// sources against the case tables that gen_convert_cases.py makes with
// Python's decimal, fractions, struct and datetime, then the odd cases that
// the tables do not hold.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../core/LocalZone.h"
#include "ConvertTestSupport.h"
#include "core/KxUnicode.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterTable.h"

namespace kx {
namespace {

// One generated case: a source text, the conversion to try, the scales and length limit to pass
// in, and what must come out. Status is expected when errors are ignored, StrictStatus when they
// are not. Written is the expected destination text, or null when the row makes no claim about the
// value. WritesAnyway marks a row whose destination is written even though the strict run fails.
struct TCaseRow {
  uint16_t From;
  const char* Source;
  uint16_t To;
  int32_t DestLen, DestScale, SourceScale;
  TConvertStatus Status, StrictStatus;
  const char* Written;
  bool WritesAnyway;
};

#include "ConvertCases.inc"

using DC = TDataConverters;

// Decimal text, or "hex:" and a hexadecimal floating text (as Python's
// float.hex writes it) for a double that must be read exactly.
template <typename T>
T ParseNumber(std::string_view text) {
  // The whole text has to be used up: a parse that stops early fails the expectation, so a
  // malformed row shows up as a bad number and not as a conversion error.
  T value{};
  if constexpr (std::is_floating_point_v<T>) {
    if (text.starts_with("hex:")) {
      text.remove_prefix(4);
      const bool negative = text.starts_with('-');
      // std::from_chars takes a minus but no "0x" in hex format, so the sign and the prefix are
      // both removed by hand. "hex:-0x1.8p+1" is parsed as "1.8p+1", which is 3, and then negated.
      // Negating the result also keeps the sign of a negative zero.
      if (negative) text.remove_prefix(1);
      if (text.starts_with("0x")) text.remove_prefix(2);
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
      EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << "bad hex number: " << text;
      return negative ? -value : value;
    }
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << "bad number in a case row: " << text;
  return value;
}

// "y-m-d-h-n-s-f", then "+h:m" or "-h:m" for an offset record.
TSQLTimeStampOffset ParseStamp(std::string_view text) {
  // Parts the text does not supply stay zero. They are parsed as unsigned numbers, so from_chars
  // stops at the dash between two parts and does not read it as a sign.
  uint32_t v[7] = {};
  size_t p = 0;
  for (int i = 0; i < 7; ++i) {
    // Steps over the single separator before every part but the first.
    if (i > 0) ++p;
    const auto r = std::from_chars(text.data() + p, text.data() + text.size(), v[i]);
    p = static_cast<size_t>(r.ptr - text.data());
  }
  TSQLTimeStampOffset ts{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                         static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                         v[6], 0, 0};
  // Text left after the seven parts is the offset, and its first character is the sign.
  // "2024-1-2-12-0-0-0-5:30" leaves "-5:30", giving hour -5 and minute 30: the sign goes to the
  // hour alone.
  if (p < text.size()) {
    const bool negative = text[p] == '-';
    const size_t colon = text.find(':', p);
    ts.TimeZoneHour = static_cast<int16_t>((negative ? -1 : 1) * ParseNumber<int>(text.substr(p + 1, colon - p - 1)));
    ts.TimeZoneMinute = static_cast<int16_t>(ParseNumber<int>(text.substr(colon + 1)));
  }
  return ts;
}

// Writes a stamp in the notation ParseStamp reads, without leading zeros, so that it can be
// compared with a row's text as a string. The offset is added just for the record type that has
// one.
std::string StampText(const TSQLTimeStampOffset& ts, bool withOffset) {
  std::string text;
  for (uint32_t v : {uint32_t{ts.Year}, uint32_t{ts.Month}, uint32_t{ts.Day}, uint32_t{ts.Hour}, uint32_t{ts.Minute},
                     uint32_t{ts.Second}, ts.Fractions})
    text += (text.empty() ? "" : "-") + std::to_string(v);
  if (withOffset)
    text += std::string(ts.TimeZoneHour < 0 ? "-" : "+") + std::to_string(std::abs(ts.TimeZoneHour)) + ":" +
            std::to_string(ts.TimeZoneMinute);
  return text;
}

template <typename T>
void StoreInt(std::string_view text, uint8_t* at) {
  // A leading minus picks the signed parse; other text goes through uint64_t, so that
  // 18446744073709551615 can be read for a dtUInt64 source. The cast then narrows to the storage
  // type.
  const T v = static_cast<T>(text.starts_with('-') ? ParseNumber<int64_t>(text) : ParseNumber<uint64_t>(text));
  std::memcpy(at, &v, sizeof v);
}

// The source value of a row, in its storage form.
void ReadSource(uint16_t type, std::string_view text, uint8_t* at) {
  // Each case fixes the width and layout in which the converter will find its source. Booleans
  // take 16 bits, dates and times 32 bits, and dtBCD a 64-bit integer counting ten-thousandths, so
  // 2.5 is stored as 25000.
  switch (type) {
    case dtInt8: StoreInt<int8_t>(text, at); break;
    case dtUInt8: StoreInt<uint8_t>(text, at); break;
    case dtInt16: StoreInt<int16_t>(text, at); break;
    case dtUInt16: StoreInt<uint16_t>(text, at); break;
    case dtInt32: StoreInt<int32_t>(text, at); break;
    case dtUInt32: StoreInt<uint32_t>(text, at); break;
    case dtInt64: StoreInt<int64_t>(text, at); break;
    case dtUInt64: StoreInt<uint64_t>(text, at); break;
    case dtBoolean: StoreInt<int16_t>(text, at); break;
    case dtBCD: StoreInt<int64_t>(text, at); break;
    case dtDate:
    case dtTime: StoreInt<int32_t>(text, at); break;
    case dtSingle: {
      const float f = ParseNumber<float>(text);
      std::memcpy(at, &f, sizeof f);
      break;
    }
    case dtFloat:
    case dtCurrency:
    case dtDateTime: {
      const double d = ParseNumber<double>(text);
      std::memcpy(at, &d, sizeof d);
      break;
    }
    case dtExtended: {
      const long double e = ParseNumber<long double>(text);
      // Just the ten bytes of the extended value are copied; the padding that long double has
      // behind them is not part of the storage form.
      std::memcpy(at, &e, 10);
      break;
    }
    case dtFMTBCD: {
      TBcd bcd{};
      // The packed decimal comes from the converters' own text parser, so a fault there would also
      // show in rows that merely start from a dtFMTBCD source.
      EXPECT_TRUE(DC::TryTextToBcd(text, bcd)) << text;
      std::memcpy(at, &bcd, sizeof bcd);
      break;
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStampOffset ts = ParseStamp(text);
      // TSQLTimeStamp has the same leading fields as the offset record, so copying its size from
      // the front leaves out just the zone hour and minute.
      std::memcpy(at, &ts, sizeof(TSQLTimeStamp));
      break;
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset ts = ParseStamp(text);
      std::memcpy(at, &ts, sizeof ts);
      break;
    }
    default: ADD_FAILURE() << "no source form for " << type;
  }
}

std::string Hex(const uint8_t* p, size_t n) { return test::ToHex(p, n, test::THexCase::Upper); }

// A destination of every form: an inline buffer, a heap slot, a blob, and
// the variant object.
class TDestination {
 public:
  // The buffer is filled with 0xA5 so that Untouched can tell a write from none. Blob types get an
  // empty blob instead, created as wide text for dtWideMemo, because a blob of the other text kind
  // is refused.
  explicit TDestination(uint16_t type) : FType(type) {
    std::memset(FBuffer, 0xA5, sizeof FBuffer);
    if (type == dtBlob || type == dtMemo || type == dtWideMemo) {
      FBlob = TBlob::Create(type == dtWideMemo);
      FBlobPtr = FBlob.Get();
    }
  }
  ~TDestination() {
    // A converter that filled the slot took the memory from FHeap, so it goes back to the same
    // heap, which as a member is still alive while this body runs.
    if (FSlot) FHeap.DisposeBuf(FSlot);
  }
  // Gives the address in the form the converter expects: the slot's address for heap types, the
  // address of the blob pointer for blobs, and the buffer itself for inline types. It points into
  // this object, which must therefore outlive the conversion.
  void* Pointer() {
    switch (FType) {
      case dtExtString:
      case dtExtWideString:
      case dtExtBytes:
      case dtExtVarBytes: return &FSlot;
      case dtBlob:
      case dtMemo:
      case dtWideMemo: return &FBlobPtr;
      default: return FBuffer;
    }
  }
  TStringHeap* Heap() { return &FHeap; }
  // True while nothing has been written: no heap slot, and then an empty blob or, for the other
  // types, a buffer with its fill pattern whole. A single changed byte is enough to return false.
  bool Untouched() const {
    if (FSlot) return false;
    if (FBlob) return FBlob->GetSize() == 0;
    for (uint8_t b : FBuffer)
      if (b != 0xA5) return false;
    return true;
  }
  // The value as the case tables write it; destLen is the converter's
  // DestLen afterwards.
  std::string Show(int32_t destLen) {
    const uint8_t* p = FBuffer;
    switch (FType) {
      case dtInt8: return std::to_string(Load<int8_t>());
      case dtUInt8: return std::to_string(Load<uint8_t>());
      case dtInt16:
      case dtBoolean: return std::to_string(Load<int16_t>());
      case dtUInt16: return std::to_string(Load<uint16_t>());
      case dtInt32:
      case dtDate:
      case dtTime: return std::to_string(Load<int32_t>());
      case dtUInt32: return std::to_string(Load<uint32_t>());
      case dtInt64:
      case dtBCD: return std::to_string(Load<int64_t>());
      case dtUInt64: return std::to_string(Load<uint64_t>());
      case dtFMTBCD: {
        TShortText text;
        DC::FormatFMTBCD(Load<TBcd>(), text);
        return std::string(text.View());
      }
      case dtString: return std::string(reinterpret_cast<const char*>(p));
      case dtWideString: return Utf16ToUtf8(reinterpret_cast<const char16_t*>(p));
      case dtExtString: return FSlot ? std::string(static_cast<const char*>(FSlot)) : "<none>";
      case dtExtWideString: return FSlot ? Utf16ToUtf8(static_cast<const char16_t*>(FSlot)) : "<none>";
      case dtMemo: return FBlob->GetAsString();
      case dtWideMemo: return Utf16ToUtf8(FBlob->GetAsWideString());
      // Inline bytes carry no length of their own, so Matches must have set FBytesShown from the
      // expected text before this runs.
      case dtBytes: return Hex(p, static_cast<size_t>(FBytesShown));
      // The value starts with a 16-bit byte count, and the hex text covers that count as well as
      // the data: three data bytes show as five.
      case dtVarBytes: return Hex(p, 2 + Load<uint16_t>());
      // A heap slot of plain bytes has no length prefix either; here the DestLen reported by the
      // converter says how much to read.
      case dtExtBytes: return FSlot ? Hex(static_cast<const uint8_t*>(FSlot), static_cast<size_t>(destLen)) : "<none>";
      case dtExtVarBytes: {
        if (!FSlot) return "<none>";
        uint16_t n;
        std::memcpy(&n, FSlot, 2);
        return Hex(static_cast<const uint8_t*>(FSlot), 2u + n);
      }
      case dtBlob: {
        const TBytes bytes = FBlob->GetAsBytes();
        return Hex(bytes.data(), bytes.size());
      }
      case dtSQLTimeStamp: {
        // The record is zeroed first because the shorter TSQLTimeStamp fills just its front.
        TSQLTimeStampOffset ts{};
        std::memcpy(&ts, p, sizeof(TSQLTimeStamp));
        return StampText(ts, false);
      }
      case dtSQLTimeStampOffset: return StampText(Load<TSQLTimeStampOffset>(), true);
      default: return "<unshown type>";
    }
  }
  // Floating destinations compare as numbers (bit for bit, any not-a-number
  // equal to any other).
  ::testing::AssertionResult Matches(std::string_view expected, int32_t destLen) {
    // Comparing with == alone would take -0.0 for 0.0 and would fail for two not-a-numbers. The
    // first check accepts the latter whatever their payload, and the signbit test separates the
    // zeros.
    auto same = [&](auto actual, auto wanted) {
      if (std::isnan(actual) && std::isnan(wanted)) return ::testing::AssertionSuccess();
      if (actual == wanted && std::signbit(actual) == std::signbit(wanted)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "value " << static_cast<double>(actual) << " expected " << expected;
    };
    switch (FType) {
      // The expected text is read as a double and then narrowed, so a row may give the exact
      // double and leave the rounding to float to this cast.
      case dtSingle: return same(Load<float>(), static_cast<float>(ParseNumber<double>(expected)));
      case dtFloat:
      case dtCurrency:
      case dtDateTime: return same(Load<double>(), ParseNumber<double>(expected));
      case dtExtended: {
        long double e = 0;
        std::memcpy(&e, FBuffer, 10);
        return same(e, ParseNumber<long double>(expected));
      }
      default: {
        // Two hex digits stand for one byte, so an expected text of eight digits compares four
        // bytes of the buffer. Bytes behind them are not looked at.
        if (FType == dtBytes) FBytesShown = static_cast<int32_t>(expected.size() / 2);
        const std::string shown = Show(destLen);
        if (shown == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shows \"" << shown << "\", expected \"" << expected << "\"";
      }
    }
  }

 private:
  template <typename T>
  T Load() const {
    T v;
    std::memcpy(&v, FBuffer, sizeof v);
    return v;
  }

  uint16_t FType;
  // Wide enough for the inline values of the rows and aligned so that any of the storage forms may
  // start at its front.
  alignas(16) uint8_t FBuffer[160];
  TStringHeap FHeap;
  void* FSlot = nullptr;
  TSharedRef<TBlob> FBlob;
  // Converters receive the address of this raw pointer; FBlob holds the reference that keeps the
  // blob alive.
  TBlob* FBlobPtr = nullptr;
  int32_t FBytesShown = 0;
};

// DestLen is the field as the converter left it: it goes in as the room available and comes out as
// the length written.
struct TRunResult {
  TConvertStatus Status;
  int32_t DestLen;
};

// Runs one row through the generic routine for its type pair. The source buffer and TConvertInfo
// are new for every call, since a converter changes the length fields and a second run would
// otherwise start from the results of the first.
TRunResult RunRow(const TCaseRow& r, TDestination& dest, bool ignore) {
  alignas(16) uint8_t source[64] = {};
  ReadSource(r.From, r.Source, source);
  TConvertInfo info;
  info.Source = source;
  info.SourceLen = 0;
  info.SourceScale = r.SourceScale;
  info.Dest = dest.Pointer();
  info.StringHeap = dest.Heap();
  info.DestLen = r.DestLen;
  info.DestScale = r.DestScale;
  info.IgnoreConvertErrors = ignore;
  const TConvertProcedure routine = GenericRoutine(r.From, r.To);
  EXPECT_TRUE(routine && !IsPendingRoutine(routine));
  // A missing or pending routine has already failed the expectation above; returning here keeps
  // the test from calling it and lets the remaining rows run.
  if (!routine || IsPendingRoutine(routine)) return {csInvalidDataMapping, 0};
  const TConvertStatus status = routine(info);
  return {status, info.DestLen};
}

std::string Label(const TCaseRow& r, size_t index) {
  return "row " + std::to_string(index) + ": " + DataTypeName(r.From) + " " + r.Source + " -> " + DataTypeName(r.To) +
         " (DestLen " + std::to_string(r.DestLen) + ", DestScale " + std::to_string(r.DestScale) + ", SourceScale " +
         std::to_string(r.SourceScale) + ")";
}

// Every row twice: with errors ignored the status and the written value;
// without, the status and the destination left alone unless the
// conversion succeeded (or writes all the same).
TEST(Converters, CaseTablesFromPython) {
  // Conversions between stamps with and without an offset use the local zone, so it is fixed at
  // UTC; otherwise the expected values would depend on the machine.
  const TLocalZone zone("UTC0");
  for (size_t i = 0; i < std::size(kCaseRows); ++i) {
    const TCaseRow& r = kCaseRows[i];
    const std::string label = Label(r, i);
    {
      // Both runs need a destination of their own: a value left by the lenient run would make
      // Untouched fail in the strict one.
      TDestination dest(r.To);
      const TRunResult result = RunRow(r, dest, true);
      EXPECT_EQ(result.Status, r.Status) << label << " (errors ignored)";
      if (r.Written) {
        EXPECT_TRUE(dest.Matches(r.Written, result.DestLen)) << label << " (errors ignored)";
      }
    }
    {
      TDestination dest(r.To);
      const TRunResult result = RunRow(r, dest, false);
      EXPECT_EQ(result.Status, r.StrictStatus) << label;
      // A strict failure without WritesAnyway must leave the destination as it was, so callers
      // keep their old value when a conversion is refused.
      if (r.StrictStatus == csSuccess || r.WritesAnyway) {
        if (r.Written) {
          EXPECT_TRUE(dest.Matches(r.Written, result.DestLen)) << label;
        }
      } else {
        EXPECT_TRUE(dest.Untouched()) << label << ": written although the status is a failure";
      }
    }
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// ---- the odd cases ----

template <typename TSource>
TConvertStatus ConvertInto(uint16_t from, uint16_t to, const TSource& source, void* dest, TConvertInfo& info) {
  // Fills in just the two pointers and leaves the rest of info to the caller. Since the converter
  // updates DestLen, a test that reuses info sets it again where the limit matters. The routine is
  // called unchecked, so the type pair must have one.
  info.Source = &source;
  info.Dest = dest;
  return GenericRoutine(from, to)(info);
}

// For tests that need neither limits nor the reported lengths: the default info is dropped after
// the call.
template <typename TSource>
TConvertStatus ConvertInto(uint16_t from, uint16_t to, const TSource& source, void* dest) {
  TConvertInfo info;
  return ConvertInto(from, to, source, dest, info);
}

// The destination is the address of a pointer to the variant object, and the conversion sets the
// value in that object, so one object serves the whole test. The variant must take the kind
// nearest to the source type: an unsigned byte stays unsigned, and both money types become
// doubles.
TEST(Converters, VariantsKeepTheSourceKind) {
  const TSharedRef<TVariantObject> object = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
  TVariantObject* slot = object.Get();
  struct Row {
    uint16_t from;
    // The value as raw storage bits. A narrower source reads just the low bytes, which come first
    // on a little-endian machine. 0x4004000000000000 is the double 2.5.
    uint64_t bits;
    uint16_t varType;
  } rows[] = {{dtInt8, 0xFF, varShortInt},    {dtUInt8, 0xFF, varByte},    {dtInt16, 0xFFFF, varSmallint},
              {dtUInt16, 0xFFFF, varWord},     {dtInt32, 7, varInteger},    {dtUInt32, 7, varLongWord},
              {dtInt64, ~uint64_t{0}, varInt64}, {dtUInt64, ~uint64_t{0}, varUInt64}, {dtBoolean, 5, varBoolean},
              {dtFloat, 0x4004000000000000, varDouble}, {dtCurrency, 0x4004000000000000, varDouble},
              {dtBCD, 25000, varDouble},       {dtDate, 738886, varDate},   {dtTime, 43200000, varDate}};
  for (const Row& r : rows) {
    EXPECT_EQ(ConvertInto(r.from, dtVariant, r.bits, &slot), csSuccess) << DataTypeName(r.from);
    EXPECT_EQ(slot->Value.VarType(), r.varType) << DataTypeName(r.from);
  }
  int16_t truth = -1;
  ConvertInto(dtBoolean, dtVariant, truth, &slot);
  EXPECT_TRUE(slot->Value.AsBoolean());
  ConvertInto(dtUInt64, dtVariant, ~uint64_t{0}, &slot);
  EXPECT_EQ(slot->Value.AsString(), "18446744073709551615");
  ConvertInto(dtBCD, dtVariant, int64_t{25000}, &slot);
  EXPECT_EQ(slot->Value.AsDouble(), 2.5);
  // The source counts days with 1 January of year 1 as day 1, the variant from 30 December 1899,
  // which lies 693594 days later: 738886 - 693594 = 45292, which is 1 January 2024.
  ConvertInto(dtDate, dtVariant, int32_t{738886}, &slot);
  EXPECT_EQ(slot->Value.AsDouble(), 45292.0);
  TBcd packed{};
  ASSERT_TRUE(TDataConverters::TryTextToBcd("-0.1", packed));
  ConvertInto(dtFMTBCD, dtVariant, packed, &slot);
  EXPECT_EQ(slot->Value.AsDouble(), -0.1);
  // Far beyond the range of a double, and still no error: the variant then holds infinity.
  const long double big = 1e4000L;
  ConvertInto(dtExtended, dtVariant, big, &slot);
  EXPECT_EQ(slot->Value.AsDouble(), std::numeric_limits<double>::infinity());
  // An invalid date-time is repaired and reported; day 0 and an invalid
  // date or time cannot become a date-time.
  TConvertInfo ignore;
  ignore.IgnoreConvertErrors = true;
  // Minus 172800000 milliseconds is two days before day 0. The status is the same in both modes;
  // with errors ignored the variant ends up as 0.0.
  EXPECT_EQ(ConvertInto(dtDateTime, dtVariant, -172800000.0, &slot), csInvalidDateTimeValue);
  EXPECT_EQ(ConvertInto(dtDateTime, dtVariant, -172800000.0, &slot, ignore), csInvalidDateTimeValue);
  EXPECT_EQ(slot->Value.AsDouble(), 0.0);
  EXPECT_THROW(ConvertInto(dtDateTime, dtVariant, 1000.0, &slot), EConvertError);
  EXPECT_THROW(ConvertInto(dtDate, dtVariant, int32_t{0}, &slot), EConvertError);
  EXPECT_THROW(ConvertInto(dtTime, dtVariant, int32_t{-1}, &slot), EConvertError);
  // The object must exist beforehand; the converter does not create one, and a null pointer trips
  // its assertion.
  TVariantObject* none = nullptr;
  EXPECT_THROW(ConvertInto(dtInt32, dtVariant, int32_t{1}, &none), EAssertionFailed);
}

// The values are passed and compared as integers, since a floating comparison of two not-a-numbers
// is false and could not show whether the payload survived. Float and currency share routines for
// copying and for text, but not for dtBCD.
TEST(Converters, FloatAndCurrencyShareTheirBytes) {
  const uint64_t payload = 0x7FF8000000001234;  // a not-a-number with a payload
  uint64_t dest = 0;
  EXPECT_EQ(ConvertInto(dtFloat, dtCurrency, payload, &dest), csSuccess);
  EXPECT_EQ(dest, payload);
  EXPECT_EQ(ConvertInto(dtCurrency, dtFloat, payload, &dest), csSuccess);
  EXPECT_EQ(dest, payload);
  EXPECT_EQ(GenericRoutine(dtFloat, dtCurrency), GenericRoutine(dtCurrency, dtFloat));
  EXPECT_NE(GenericRoutine(dtFloat, dtBCD), GenericRoutine(dtCurrency, dtBCD));
  EXPECT_EQ(GenericRoutine(dtFloat, dtString), GenericRoutine(dtCurrency, dtString));
}

TEST(Converters, ExtendedBytes) {
  uint8_t source[10];
  const long double value = -1.0L / 3;
  std::memcpy(source, &value, 10);
  uint8_t dest[12];
  // The buffer has two bytes more than the value and a known fill, so a write past DestLen becomes
  // visible.
  std::memset(dest, 0xEE, sizeof dest);
  TConvertInfo info;
  info.DestLen = 10;
  info.Source = source;
  info.Dest = dest;
  EXPECT_EQ(GenericRoutine(dtExtended, dtBytes)(info), csSuccess);
  EXPECT_EQ(std::memcmp(dest, source, 10), 0);
  EXPECT_EQ(info.SourceLen, 10);
  std::memset(dest, 0xEE, sizeof dest);
  // With room for eight of the ten bytes, the strict run reports truncation and writes nothing.
  // The lenient run below reports the same status but stores the first eight bytes and leaves the
  // ninth at 0xEE.
  info.DestLen = 8;
  EXPECT_EQ(GenericRoutine(dtExtended, dtBytes)(info), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xEE);
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(GenericRoutine(dtExtended, dtBytes)(info), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(dest, source, 8), 0);
  EXPECT_EQ(dest[8], 0xEE);
  EXPECT_EQ(info.DestLen, 8);
}

// DestOffset keeps what lies before it; the number check compares with
// DestLen itself, and a copy that still does not fit reports the copy's
// own status.
TEST(Converters, TextAtAnOffset) {
  char dest[16] = "ABCDEFGH";
  TConvertInfo info;
  // The text starts behind "AB", and its closing zero ends the string there: "ABCDEFGH" becomes
  // "AB-42".
  info.DestOffset = 2;
  info.DestLen = 10;
  EXPECT_EQ(ConvertInto(dtInt32, dtString, int32_t{-42}, dest, info), csSuccess);
  EXPECT_STREQ(dest, "AB-42");
  // Four places less the two before the offset leave room for two characters. "-42" and "2.5" both
  // have three, so both fail, the integer with csValueOverflow and the float with
  // csStringTruncated, and the earlier text stays.
  info.DestLen = 4;
  EXPECT_EQ(ConvertInto(dtInt32, dtString, int32_t{-42}, dest, info), csValueOverflow);
  EXPECT_EQ(ConvertInto(dtFloat, dtString, 2.5, dest, info), csStringTruncated);
  EXPECT_STREQ(dest, "AB-42");
  // Now the two characters that fit are written, "2." behind "AB", while the status still reports
  // the truncation.
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(ConvertInto(dtFloat, dtString, 2.5, dest, info), csStringTruncated);
  EXPECT_STREQ(dest, "AB2.");
  TConvertInfo wide;
  char16_t units[8] = {};
  // For wide text the limit and both reported lengths count UTF-16 units, not bytes: "-42" gives
  // 3, not 6.
  wide.DestLen = 7;
  EXPECT_EQ(ConvertInto(dtInt32, dtWideString, int32_t{-42}, units, wide), csSuccess);
  EXPECT_EQ(std::u16string(units), u"-42");
  EXPECT_EQ(wide.SourceLen, 3);
  EXPECT_EQ(wide.DestLen, 3);
}

// An int64 written straight into a dtString with just the room for the
// longest text: the text of std::to_chars at the offset, its zero, the
// lengths, and nothing after the zero touched.
TEST(Converters, Int64TextAtEveryDigitCount) {
  // INT64_MIN is listed here because the loop cannot produce it: it has no positive counterpart to
  // negate.
  std::vector<int64_t> values = {0, INT64_MIN, INT64_MIN + 1, INT64_MAX};
  uint64_t power = 1;
  // The values around a power of ten are where the digit count changes, such as 999, 1000 and
  // 1001. The power is unsigned because the last multiplication reaches 10^19, which does not fit
  // an int64_t but does fit a uint64_t.
  for (int k = 0; k <= 18; ++k, power *= 10)
    for (const uint64_t u : {power - 1, power, power + 1}) {
      values.push_back(static_cast<int64_t>(u));
      values.push_back(-static_cast<int64_t>(u));
    }
  for (const int64_t v : values) {
    char want[24];
    const std::string expected(want, std::to_chars(want, want + sizeof want, v).ptr);
    char dest[24];
    std::memset(dest, '#', sizeof dest);
    TConvertInfo info;
    info.DestOffset = 1;
    // One place for the offset plus the 20 characters of "-9223372036854775808"; the closing zero
    // is not counted in DestLen.
    info.DestLen = 21;
    ASSERT_EQ(ConvertInto(dtInt64, dtString, v, dest, info), csSuccess) << expected;
    EXPECT_EQ(std::string(dest + 1), expected);
    EXPECT_EQ(dest[0], '#');
    // The text begins at index 1, so its zero sits at size + 1 and the first byte that must be
    // unchanged is size + 2.
    for (size_t i = expected.size() + 2; i < sizeof dest; ++i) EXPECT_EQ(dest[i], '#') << expected << " at " << i;
    EXPECT_EQ(info.SourceLen, static_cast<int32_t>(expected.size()));
    // The reported DestLen includes the offset, while SourceLen counts the text alone.
    EXPECT_EQ(info.DestLen, 1 + static_cast<int32_t>(expected.size()));
  }
}

TEST(Converters, MemoDestinations) {
  TSharedRef<TBlob> blob = TBlob::Create();
  TBlob* slot = blob.Get();
  TConvertInfo info;
  EXPECT_EQ(ConvertInto(dtBCD, dtMemo, int64_t{12345}, &slot, info), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "1.2345");
  TConvertInfo limited;
  // 12345000 ten-thousandths is "1234.5", six characters against a limit of three, so the memo
  // keeps the text of the first conversion.
  limited.DestLen = 3;
  EXPECT_EQ(ConvertInto(dtBCD, dtMemo, int64_t{12345000}, &slot, limited), csValueOverflow);
  EXPECT_EQ(blob->GetAsString(), "1.2345");
  // From SourceOffset on, written over the text at DestOffset.
  TConvertInfo offsets;
  // Skipping one character of "-789" leaves "789", which replaces three characters of "1.2345"
  // from position 2 on and gives "1.7895". DestLen is 2 + 3 = 5, the end of the written part,
  // although the memo still has six characters.
  offsets.SourceOffset = 1;
  offsets.DestOffset = 2;
  EXPECT_EQ(ConvertInto(dtInt32, dtMemo, int32_t{-789}, &slot, offsets), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "1.7895");
  EXPECT_EQ(offsets.SourceLen, 3);
  EXPECT_EQ(offsets.DestLen, 5);
  // A wide memo takes the same characters as UTF-16; a blob of the other
  // kind of text is a broken precondition.
  TSharedRef<TBlob> wideBlob = TBlob::Create(true);
  TBlob* wideSlot = wideBlob.Get();
  TConvertInfo none;
  EXPECT_EQ(ConvertInto(dtBoolean, dtWideMemo, int16_t{0}, &wideSlot, none), csSuccess);
  EXPECT_EQ(wideBlob->GetAsWideString(), u"False");
  EXPECT_EQ(none.DestLen, 5);
  TConvertInfo again;
  EXPECT_THROW(ConvertInto(dtInt8, dtWideMemo, int8_t{1}, &slot, again), EAssertionFailed);
}

TEST(Converters, DateFormatsFitTheDestination) {
  char dest[32] = {};
  TConvertInfo info;
  info.Format = "yyyy-mm-dd hh:nn:ss.zzz";
  // The full format needs 23 characters. With room for 19 the milliseconds are left out and the
  // result still counts as success, so a caller cannot learn from the status that they were
  // dropped.
  info.DestLen = 19;
  // Milliseconds since day 0: 738886 days, then 3600000 + 120000 + 3000 + 4 for 01:02:03.004.
  const double value = 738886.0 * 86400000 + 3723004;
  EXPECT_EQ(ConvertInto(dtDateTime, dtString, value, dest, info), csSuccess);
  EXPECT_STREQ(dest, "2024-01-01 01:02:03");
  info.DestLen = 23;
  EXPECT_EQ(ConvertInto(dtDateTime, dtString, value, dest, info), csSuccess);
  EXPECT_STREQ(dest, "2024-01-01 01:02:03.004");
  // A time stamp prints the fraction its scale asks for, whatever the format.
  TConvertInfo stamp;
  stamp.DestLen = 30;
  // With scale 6 the fraction is printed as six digits, so a Fractions value of 5 reads ".000005".
  stamp.SourceScale = 6;
  const TSQLTimeStamp ts{2024, 1, 2, 3, 4, 5, 5};
  EXPECT_EQ(ConvertInto(dtSQLTimeStamp, dtString, ts, dest, stamp), csSuccess);
  EXPECT_STREQ(dest, "2024-01-02 03:04:05.000005");
  // The date-only format has no effect on a time stamp: the time is printed too, even at midnight,
  // and scale 0 prints no fraction.
  stamp.Format = "yyyy-mm-dd";
  stamp.SourceScale = 0;
  const TSQLTimeStamp midnight{2024, 1, 2, 0, 0, 0, 0};
  EXPECT_EQ(ConvertInto(dtSQLTimeStamp, dtString, midnight, dest, stamp), csSuccess);
  EXPECT_STREQ(dest, "2024-01-02 00:00:00");
}

TEST(Converters, LocalZoneOfTheOffsetConversions) {
  // In POSIX zone texts the sign counts hours west of Greenwich, so "-01:00" lies one hour east.
  const TLocalZone zone("XXX-01:00");  // UTC+01:00
  int32_t time = 0;
  const TSQLTimeStampOffset noon{2024, 1, 2, 12, 0, 0, 0, 2, 0};
  // Noon at +02:00 is 10:00 UTC and so 11:00 local time, 39600000 milliseconds. Dropping the date
  // counts as truncation, so the strict call leaves the time at 0 and just the lenient one stores
  // it.
  EXPECT_EQ(ConvertInto(dtSQLTimeStampOffset, dtTime, noon, &time), csDataTruncated);
  EXPECT_EQ(time, 0);
  TConvertInfo ignore;
  ignore.IgnoreConvertErrors = true;
  EXPECT_EQ(ConvertInto(dtSQLTimeStampOffset, dtTime, noon, &time, ignore), csDataTruncated);
  EXPECT_EQ(time, 39600000);
  TSQLTimeStampOffset withOffset{};
  EXPECT_EQ(ConvertInto(dtDate, dtSQLTimeStampOffset, int32_t{738886}, &withOffset), csSuccess);
  EXPECT_EQ(withOffset.TimeZoneHour, 1);
  EXPECT_EQ(withOffset.Day, 1);
  // Hour 24 is out of range. The strict call leaves the cleared record alone; the lenient one
  // reports the same status but stores a substitute in the year 1899 with the local offset.
  const TSQLTimeStamp badHour{2024, 1, 1, 24, 0, 0, 0};
  withOffset = {};
  EXPECT_EQ(ConvertInto(dtSQLTimeStamp, dtSQLTimeStampOffset, badHour, &withOffset), csInvalidSQLTimeStampValue);
  EXPECT_EQ(withOffset.Year, 0);
  EXPECT_EQ(ConvertInto(dtSQLTimeStamp, dtSQLTimeStampOffset, badHour, &withOffset, ignore),
            csInvalidSQLTimeStampValue);
  EXPECT_EQ(withOffset.Year, 1899);
  EXPECT_EQ(withOffset.TimeZoneHour, 1);
  TSQLTimeStamp local{};
  // An offset minute of 75 is invalid. The lenient result of 11 o'clock shows that the 75 minutes
  // are not counted: with them the local time would be 09:45.
  const TSQLTimeStampOffset badMinute{2024, 1, 2, 12, 0, 0, 0, 2, 75};
  EXPECT_EQ(ConvertInto(dtSQLTimeStampOffset, dtSQLTimeStamp, badMinute, &local, ignore), csInvalidSQLTimeStampValue);
  EXPECT_EQ(local.Hour, 11);
  char text[40] = {};
  TConvertInfo show;
  show.DestLen = 39;
  // As text the stamp keeps its own clock time and offset; it is not moved to the local zone.
  EXPECT_EQ(ConvertInto(dtSQLTimeStampOffset, dtString, noon, text, show), csSuccess);
  EXPECT_STREQ(text, "2024-01-02 12:00:00 +02:00");
}

TEST(Converters, DatePartsRoundTripAndDayZero) {
  double dateTime = 0;
  int32_t time = 3723004, back = 0;
  EXPECT_EQ(ConvertInto(dtTime, dtDateTime, time, &dateTime), csSuccess);
  EXPECT_EQ(ConvertInto(dtDateTime, dtTime, dateTime, &back), csSuccess);
  EXPECT_EQ(back, time);
  TSQLTimeStamp ts{};
  // A date-time of 1000 milliseconds lies on day 0, which has no calendar date, so the conversion
  // throws and returns no status.
  EXPECT_THROW(ConvertInto(dtDateTime, dtSQLTimeStamp, 1000.0, &ts), EConvertError);
  EXPECT_EQ(ConvertInto(dtTime, dtSQLTimeStamp, time, &ts), csSuccess);
  // The source's 4 milliseconds become 4000 because Fractions counts microseconds.
  EXPECT_EQ(ts.Fractions, 4000u);
  EXPECT_EQ(ts.Second, 3);
}

}  // namespace
}  // namespace kx
