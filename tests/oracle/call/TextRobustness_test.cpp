// The Oracle value texts fed random texts: NUMBER text, INTERVAL text and
// date-time format models with the texts read through them.  Each call
// returns or raises the library's exception (never crashes, hangs or reads
// past its text: the test build runs under ASan and UBSan), and what is
// read is a valid value that reads back the same from its own text.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "ScopedTimeZone.h"
#include "TestHex.h"
#include "TestRandomText.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraDateFormat.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"

namespace kx {
namespace {

using testing::Escaped;
using testing::TRandomText;

constexpr int kRobustOraInputs = 3000;

// The text as std::from_chars reads it: blanks and a plus sign off, the
// decimal separator a point.
double RobustFromChars(std::string_view text) {
  const char separator = FormatSettings().DecimalSeparator;
  std::string plain;
  for (char c : text)
    if (c != ' ' && c != '+') plain += c == separator ? '.' : c;
  double value = 0;
  std::from_chars(plain.data(), plain.data() + plain.size(), value);
  return value;
}

TEST(OraTextRobustness, NumberText) {
  TRandomText random(0x5EED0201);
  const std::string separator(1, FormatSettings().DecimalSeparator);
  const std::string manyDigits(45, '7'), manyZeros(140, '0');
  for (int n = 0; n < kRobustOraInputs; ++n) {
    const std::string text = random.Text({"0", "1", "5", "9", "12", "00", "000", "99999", "123456789", separator,
                                          separator, ".", ",", "-", "+", " ", " ", "e5", "E", manyDigits, manyZeros},
                                         8);
    const std::string label = "\"" + Escaped(text) + "\"";
    TBytes bytes;
    try {
      bytes = TOCINumber::FromText(text);
    } catch (const Exception&) {
      continue;
    }
    // Read back from its own text; the double both give is the nearest one.
    try {
      const std::string again = TOCINumber::ToText(bytes);
      EXPECT_EQ(test::ToHex(TOCINumber::FromText(again)), test::ToHex(bytes)) << label << " as " << again;
      EXPECT_EQ(TOCINumber::ToDouble(bytes), RobustFromChars(text)) << label;
    } catch (const Exception& e) {
      ADD_FAILURE() << label << ": " << e.Message();
    }
  }
}

// Value bytes from the wire, as the server may send them or not: each
// reading returns or raises, and what reads as a number writes text that
// reads back as the same value.
TEST(OraTextRobustness, NumberBytes) {
  TRandomText random(0x5EED0204);
  for (int n = 0; n < kRobustOraInputs; ++n) {
    TBytes bytes(random.Below(kOraNumberMaxBytes + 2));
    for (uint8_t& b : bytes) {
      // Mostly bytes of the digit ranges, so that some values are whole.
      b = static_cast<uint8_t>(random.OneIn(4) ? random.Below(256) : 1 + random.Below(101));
    }
    if (!bytes.empty() && random.OneIn(2)) bytes[0] = static_cast<uint8_t>(random.Pick({0x80, 0xC1, 0x3E, 0xFF, 0x00}));
    if (bytes.size() > 1 && random.OneIn(3)) bytes.back() = kOraNumberTerminator;
    const std::string label = test::ToHex(bytes);
    std::string text;
    try {
      text = TOCINumber::ToText(bytes);
    } catch (const Exception&) {
      continue;
    }
    try {
      EXPECT_EQ(TOCINumber::Compare(TOCINumber::FromText(text), bytes), 0) << label << " as " << text;
      TOCINumber::ToDouble(bytes);
      TOCIBCDValue bcd;
      TOCINumber::ToBCD(bytes, bcd);
    } catch (const Exception&) {
    }
  }
}

// Interval texts from their fields (numbers in and out of range, signs,
// blanks), one in three then edited at random.
TEST(OraTextRobustness, IntervalText) {
  TRandomText random(0x5EED0202);
  for (int n = 0; n < kRobustOraInputs; ++n) {
    const bool yearMonth = random.OneIn(2);
    const auto field = [&random] {
      return std::string(random.Pick<std::string_view>({"0", "1", "9", "11", "12", "23", "24", "59", "60", "99",
                                                        "007", "100", "999999999", "1000000000", "4294967296",
                                                        "000000000000000000001", " 5", "5 "}));
    };
    std::string text(random.Pick<std::string_view>({"", "", "-", "+", " -", "- "}));
    if (yearMonth) {
      text += field() + "-" + field();
    } else {
      text += field() + " " + field() + ":" + field() + ":" + field() + ".";
      text += random.Pick<std::string_view>({"0", "5", "123456789", "1234567890123", "000000001"});
    }
    if (random.OneIn(3)) text = random.Edited(text, {"-", "+", " ", ":", ".", "9", "99999", "\t"});
    const uint8_t lead = static_cast<uint8_t>(random.Below(12));
    const std::string label = "\"" + Escaped(text) + "\" lead " + std::to_string(lead);
    std::unique_ptr<TOCIInterval> interval, again;
    if (yearMonth) {
      interval = std::make_unique<TOCIIntervalYM>();
      again = std::make_unique<TOCIIntervalYM>();
    } else {
      interval = std::make_unique<TOCIIntervalDS>();
      again = std::make_unique<TOCIIntervalDS>();
    }
    interval->SetLeadPrecision(lead);
    try {
      interval->FromText(text);
    } catch (const Exception&) {
      continue;
    }
    EXPECT_EQ(interval->Check(), 0u) << label;
    try {
      const std::string written = interval->ToText(9, 9);
      again->SetLeadPrecision(9);
      again->FromText(written);
      EXPECT_EQ(test::ToHex(again->Data()), test::ToHex(interval->Data())) << label << " as " << written;
      interval->ToText(static_cast<int>(random.Below(12)) - 1, static_cast<int>(random.Below(12)) - 1);
    } catch (const Exception& e) {
      ADD_FAILURE() << label << ": " << e.Message();
    }
  }
}

// Format models of every element, separator and literal, texts of the
// words and numbers they read, and the values read printed with a model of
// every field that reads back as the same bytes.  Values without a zone in
// their text take the local one: a zone west of UTC with a half hour.
TEST(OraTextRobustness, DateFormats) {
  const test::TScopedTimeZone zone("America/St_Johns");
  TRandomText random(0x5EED0203);
  // Elements with texts they may meet: fitting, out of range, other words.
  struct TElementTexts {
    std::string_view Element;
    std::initializer_list<std::string_view> Texts;
  };
  static const TElementTexts kElements[] = {
      {"YYYY", {"2024", "0001", "9999", "0000", "24", "12345"}},
      {"YY", {"24", "99", "2024", "7"}},
      {"Y", {"4", "0"}},
      {"RR", {"24", "75", "1999"}},
      {"RRRR", {"2024", "50", "0000"}},
      {"SYYYY", {"2024", "-4712", "-4713", " 0001", "-9999", "+0001"}},
      {"MM", {"01", "12", "13", "0", "1"}},
      {"MON", {"JAN", "dec", "Foo", "JA"}},
      {"MONTH", {"January", "MAY", "Septembers", "M"}},
      {"RM", {"XII", "iv", "XIII", "I"}},
      {"DD", {"01", "29", "30", "31", "32", "0"}},
      {"DDD", {"001", "060", "365", "366", "367", "000"}},
      {"DY", {"Mon", "SUN", "Xyz"}},
      {"DAY", {"Monday", "sunday", "Funday"}},
      {"D", {"1", "7", "8", "0"}},
      {"HH", {"01", "12", "13", "00"}},
      {"HH12", {"12", "1", "0"}},
      {"HH24", {"00", "23", "24"}},
      {"MI", {"00", "59", "60"}},
      {"SS", {"00", "59", "60"}},
      {"FF", {"123456789", "1", "1234567890", ""}},
      {"FF3", {"123", "9", "1234"}},
      {"X", {".", ",", ""}},
      {"AM", {"AM", "PM", "XM", "A"}},
      {"A.M.", {"A.M.", "P.M.", "AM"}},
      {"AD", {"AD", "BC", "XX"}},
      {"B.C.", {"B.C.", "A.D.", "BC"}},
      {"TZH", {"+05", "-12", "-13", "+13", "14", " "}},
      {"TZM", {"30", "59", "60", "00"}},
      {"TZR", {"+05:30", "-12:00", "+14:00", "5"}},
      {"TZD", {"", "CET"}},
      {"FM", {""}},
      {"FX", {""}},
      {"\"at\"", {"at", "AT", "x"}},
      {"J", {"2460000"}},
      {"SSSSS", {"86399"}},
      {"IW", {"01"}},
      {"Q", {"1"}},
  };
  for (int n = 0; n < kRobustOraInputs; ++n) {
    const int32_t type = random.Pick({OCI_DTYPE_TIMESTAMP, OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ});
    std::string format, text;
    for (size_t count = 1 + random.Below(6); count > 0; --count) {
      const TElementTexts& e = kElements[random.Below(std::size(kElements))];
      format += e.Element;
      text += e.Texts.begin()[random.Below(e.Texts.size())];
      if (count > 1) {
        format += random.Pick<std::string_view>({"-", " ", ":", ".", "/", ",", "", "' "});
        text += random.Pick<std::string_view>({"-", " ", ":", ".", "/", "", " - "});
      }
    }
    if (random.OneIn(3)) format = random.Edited(format, {"Y", "M", "D", "H", "\"", "-", "F", "T", "9"});
    if (random.OneIn(3)) text = random.Edited(text, {"1", "99", "-", " ", ".", "A", "M"});
    const std::string label = "format \"" + Escaped(format) + "\" text \"" + Escaped(text) + "\" type " +
                              std::to_string(type);
    TOCIDateTime value(type);
    try {
      DateTimeFromText(value, text, format, 2024, 6);
    } catch (const Exception&) {
      continue;
    }
    try {
      const std::string everyField = type == OCI_DTYPE_TIMESTAMP_TZ ? "SYYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM"
                                                                     : "SYYYY-MM-DD HH24:MI:SS.FF9";
      const std::string written = DateTimeToText(value, everyField, 9);
      TOCIDateTime again(type);
      DateTimeFromText(again, written, everyField, 2024, 6);
      EXPECT_EQ(test::ToHex(again.Bytes()), test::ToHex(value.Bytes())) << label << " as " << written;
    } catch (const Exception& e) {
      ADD_FAILURE() << label << ": " << e.Message();
    }
    try {
      DateTimeToText(value, format, static_cast<int>(random.Below(12)) - 1);
    } catch (const Exception&) {
    }
  }
}

}  // namespace
}  // namespace kx
