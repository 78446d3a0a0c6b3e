// Values rendered as text by the converters of their own type and read back
// by the text converters come back exactly: integers, dtBCD, dtFMTBCD,
// booleans, dates, times and date-times (to the millisecond of their
// format), time stamps at their scale with or without offset; floating
// values as the 15 significant digits the text holds (std::to_chars gives
// the expected digits), singles exactly.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ConvertTestSupport.h"
#include "core/KxBcdVariant.h"
#include "core/KxDateTime.h"
#include "core/KxTimeStamp.h"

namespace kx {
namespace {

using namespace kx::testing;

// Sends generated and hand-picked values through two Convert calls in RoundTrip: the value to text
// in a TTextDest, then that text, repacked as a TTextValue, into a second variable. The tests
// choose the text types, format and scale and compare the result themselves, since RoundTrip
// asserts only that both calls return csSuccess. Every test seeds its own generator with a fixed
// number, so its raw random sequence repeats on each run and does not depend on the other tests.
constexpr int kRounds = 2000;

// Renders `value` of type `from` as text of type `textType` (room 100) and
// reads it back into `back` of the same type.
template <typename T>
void RoundTrip(uint16_t from, uint16_t textType, const T& value, T& back, std::string_view format = {},
               int32_t scale = 0, std::string* text = nullptr) {
  TTextDest dest(textType, 100);
  TConvertInfo out;
  out.Source = &value;
  out.SourceScale = scale;
  dest.Fill(out);
  out.DestLen = 100;
  out.Format = format;
  // A failed ASSERT leaves only RoundTrip, not the calling test, which goes on to compare whatever
  // `back` held before.
  ASSERT_EQ(Convert(from, textType, out), csSuccess) << DataTypeName(from) << " -> " << DataTypeName(textType);
  // DestLen goes in as the room and comes out as the text length, counted in char16_t units for
  // wide types.
  const int32_t units = out.DestLen;
  const std::string rendered = dest.Bytes(units);
  const std::string shown = IsWideTextType(textType)
                                ? Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(rendered.data()),
                                                             static_cast<size_t>(units)))
                                : rendered;
  // Stored before the text is read back, so callers can print it even when the second conversion
  // fails.
  if (text) *text = shown;
  TTextValue source = IsWideTextType(textType)
                                ? TTextValue(textType, std::u16string_view(Utf8ToUtf16(shown)))
                                : TTextValue(textType, std::string_view(rendered));
  // No scale is passed on the way back; the reader has only the text and the format.
  TConvertInfo in;
  source.Fill(in);
  in.Dest = &back;
  in.Format = format;
  ASSERT_EQ(Convert(textType, from, in), csSuccess)
      << DataTypeName(textType) << " -> " << DataTypeName(from) << " \"" << shown << "\"";
}

template <typename T>
void IntegerRoundTrips(uint16_t type, std::mt19937_64& rng) {
  std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1)};
  // The random shift spreads the values over all magnitudes, and the cast keeps the low bits. For
  // int64_t a negative value arises only when the shift is 0.
  for (int i = 0; i < kRounds; ++i) values.push_back(static_cast<T>(rng() >> (rng() % 64)));
  for (T value : values)
    for (uint16_t textType : {dtString, dtWideString}) {
      T back{};
      RoundTrip(type, textType, value, back);
      ASSERT_EQ(back, value) << DataTypeName(type);
    }
}

TEST(ConvertRoundTrip, Integers) {
  std::mt19937_64 rng(15);
  IntegerRoundTrips<int8_t>(dtInt8, rng);
  IntegerRoundTrips<uint8_t>(dtUInt8, rng);
  IntegerRoundTrips<int16_t>(dtInt16, rng);
  IntegerRoundTrips<uint16_t>(dtUInt16, rng);
  IntegerRoundTrips<int32_t>(dtInt32, rng);
  IntegerRoundTrips<uint32_t>(dtUInt32, rng);
  IntegerRoundTrips<int64_t>(dtInt64, rng);
  IntegerRoundTrips<uint64_t>(dtUInt64, rng);
}

TEST(ConvertRoundTrip, BooleansAndBCD) {
  for (int16_t value : {int16_t{-1}, int16_t{0}}) {
    // Starts at 5, which is neither tested value, so a conversion that writes nothing is caught.
    int16_t back = 5;
    RoundTrip(dtBoolean, dtString, value, back);
    EXPECT_EQ(back, value);
  }
  std::mt19937_64 rng(16);
  // The lowest int64_t is written as a subtraction because 9223372036854775808 alone does not fit
  // the type.
  std::vector<int64_t> values = {0, 1, -1, 10000, -2500, 9223372036854775807, -9223372036854775807 - 1};
  // The cast comes before the shift here, so the sign is kept and about half the values are
  // negative.
  for (int i = 0; i < kRounds; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
  for (int64_t value : values)
    for (uint16_t textType : {dtExtString, dtWideString}) {
      int64_t back = 0;
      RoundTrip(dtBCD, textType, value, back);
      ASSERT_EQ(back, value);
    }
}

TEST(ConvertRoundTrip, PackedDecimals) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < kRounds; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 64);
    // The scale may equal the digit count, except that 64 digits keep at least one before the
    // point.
    const int scale = static_cast<int>(rng() % (std::min(digits, 63) + 1));
    std::string text = rng() % 2 ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      // With 5 digits and scale 2 the point precedes digit index 3, as in 123.45. When all digits
      // are fractional it falls at index 0 and needs the leading zero; at scale 0 it is never
      // reached.
      if (d == digits - scale) text += d == 0 ? "0." : ".";
      text += static_cast<char>('0' + rng() % 10);
    }
    const TBcd value = StrToBcd(text);
    for (uint16_t textType : {dtString, dtExtWideString}) {
      TBcd back{};
      RoundTrip(dtFMTBCD, textType, value, back);
      ASSERT_EQ(CompareBcd(back, value), 0) << text;
    }
  }
}

TEST(ConvertRoundTrip, FloatsToFifteenDigits) {
  std::mt19937_64 rng(18);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int i = 0; i < kRounds; ++i) {
    // The exponent runs from -40 to 39. The cast to int must precede the subtraction, which would
    // otherwise wrap in unsigned arithmetic.
    const double value = (rng() % 2 ? -1 : 1) * mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 80) - 40);
    char digits[64];
    // Precision 14 counts the digits after the point, so with the one before it there are 15.
    // to_chars adds no terminator, hence `end`.
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 14).ptr;
    double expected;
    std::from_chars(digits, end, expected);
    for (uint16_t textType : {dtString, dtWideString}) {
      double back = 0;
      std::string text;
      RoundTrip(dtFloat, textType, value, back, {}, 0, &text);
      ASSERT_EQ(back, expected) << std::string(digits, end) << " rendered " << text;
      long double extended = value, extendedBack = 0;
      // The extended value travels as its 10 significant bytes, as long double is usually padded
      // beyond them in memory.
      uint8_t image[10], imageBack[10];
      std::memcpy(image, &extended, 10);
      RoundTrip(dtExtended, textType, image, imageBack);
      std::memcpy(&extendedBack, imageBack, 10);
      // Parsed separately from the digits, because long double rounds them more finely than
      // `expected` does.
      long double expectedExtended;
      std::from_chars(digits, end, expectedExtended);
      ASSERT_EQ(extendedBack, expectedExtended) << std::string(digits, end);
    }
    const float single = static_cast<float>(value);
    // Values beyond about 3.4e38 do not fit a float and are skipped. Nine significant digits
    // identify any float, so 15 allow an exact comparison.
    if (std::isfinite(single) && single != 0) {
      float back = 0;
      RoundTrip(dtSingle, dtString, single, back);
      ASSERT_EQ(back, single);
    }
  }
}

TEST(ConvertRoundTrip, DatesAndTimes) {
  const TConverterSettingsGuard settingsGuard;
  std::mt19937_64 rng(19);
  for (int i = 0; i < kRounds; ++i) {
    const int32_t day = 1 + static_cast<int32_t>(rng() % MaxDayNumber);
    const int32_t time = static_cast<int32_t>(rng() % MSecsPerDay);
    // Both start outside the generated ranges: days begin at 1, and 0 is a valid time.
    int32_t backDay = 0, backTime = -1;
    RoundTrip(dtDate, dtString, day, backDay);
    ASSERT_EQ(backDay, day);
    RoundTrip(dtTime, dtWideString, time, backTime, "hh:nn:ss.zzz");
    ASSERT_EQ(backTime, time);
    // Day 2 with time 1 gives 172800001 for 86400000 milliseconds a day. The cast makes the
    // product a double, since 32 bits would overflow from day 25.
    const double dateTime = static_cast<double>(day) * MSecsPerDay + time;
    double back = 0;
    RoundTrip(dtDateTime, dtExtString, dateTime, back, "yyyy-mm-dd hh:nn:ss.zzz");
    ASSERT_EQ(back, dateTime);
  }
}

TEST(ConvertRoundTrip, TimeStampsAtTheirScale) {
  std::mt19937_64 rng(20);
  for (int i = 0; i < kRounds; ++i) {
    int year, month, dayOfMonth;
    DayNumberToDate(1 + static_cast<int32_t>(rng() % MaxDayNumber), year, month, dayOfMonth);
    const int scale = static_cast<int>(rng() % 7);
    uint32_t unit = 1;
    // Gives 10 to the power 6 - scale. At scale 2 the unit is 10000, so the fraction 123456 is cut
    // to 120000 below and the text can hold it in full.
    for (int k = scale; k < 6; ++k) unit *= 10;
    // Midnight without a fraction now and then.
    const bool midnight = rng() % 8 == 0;
    const TSQLTimeStamp value{static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                              static_cast<uint16_t>(dayOfMonth),
                              static_cast<uint16_t>(midnight ? 0 : rng() % 24),
                              static_cast<uint16_t>(midnight ? 0 : rng() % 60),
                              static_cast<uint16_t>(midnight ? 0 : rng() % 60),
                              midnight ? 0 : static_cast<uint32_t>(rng() % 1000000) / unit * unit};
    TSQLTimeStamp back{};
    std::string text;
    RoundTrip(dtSQLTimeStamp, dtString, value, back, {}, scale, &text);
    // Compares the raw bytes, so every field counts, and so would any padding in the struct.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;

    // The offset written after the text is read back with it.
    const int minutes = static_cast<int>(rng() % (26 * 60 + 1)) - 12 * 60;
    // Only the hour carries the sign: -90 minutes becomes hour -1 and minute 30.
    const TSQLTimeStampOffset withOffset{value.Year, value.Month, value.Day, value.Hour, value.Minute,
                                         value.Second, value.Fractions,
                                         static_cast<int16_t>(minutes / 60),
                                         static_cast<int16_t>(std::abs(minutes) % 60)};
    TSQLTimeStampOffset backOffset{};
    RoundTrip(dtSQLTimeStampOffset, dtWideString, withOffset, backOffset, {}, scale, &text);
    ASSERT_EQ(std::memcmp(&backOffset, &withOffset, sizeof withOffset), 0)
        << text << " read back with offset " << backOffset.TimeZoneHour << ":" << backOffset.TimeZoneMinute;
  }
}

}  // namespace
}  // namespace kx
