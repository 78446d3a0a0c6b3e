// INTERVAL value bytes against cases computed with Python's timedelta and
// decimal (OraIntervalCases.inc, from gen_interval_cases.py), the text forms
// and their errors, the check bits and intervals from a NUMBER.
#include <gtest/gtest.h>

#include <string>

#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"

namespace kx {
namespace {

using test::THexCase;
using test::ToHex;

struct IntervalDSFields {
  int32_t Days, Hours, Minutes, Seconds, Nanoseconds;
  friend bool operator==(const IntervalDSFields&, const IntervalDSFields&) = default;
};
struct IntervalDSRow {
  IntervalDSFields Fields;
  const char* Bytes;
  int Lead;
  int Fraction;
  const char* Text;
  int32_t TextNanoseconds;
};
struct IntervalYMRow {
  int32_t Years, Months;
  const char* Bytes;
  int Lead;
  const char* Text;
};
struct IntervalNumberRow {
  const char* Days;  // the NUMBER's text: days, or years for YEAR TO MONTH
  bool FitsDS;
  IntervalDSFields DS;
  bool FitsYM;
  int32_t Years, Months;
};

#include "OraIntervalCases.inc"

std::ostream& operator<<(std::ostream& os, const IntervalDSFields& f) {
  return os << f.Days << ' ' << f.Hours << ':' << f.Minutes << ':' << f.Seconds << '.' << f.Nanoseconds;
}

IntervalDSFields DSFields(const TOCIInterval& interval) {
  IntervalDSFields f;
  interval.GetDaySecond(f.Days, f.Hours, f.Minutes, f.Seconds, f.Nanoseconds);
  return f;
}

void SetDS(TOCIInterval& interval, const IntervalDSFields& f) {
  interval.SetDaySecond(f.Days, f.Hours, f.Minutes, f.Seconds, f.Nanoseconds);
}

std::string IntervalHex(const TOCIInterval& interval) { return ToHex(interval.Data(), THexCase::Upper); }

template <class F>
std::string IntervalError(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(OraInterval, DaySecondRowsAgainstTimedelta) {
  for (const IntervalDSRow& row : kIntervalDSRows) {
    SCOPED_TRACE(row.Text);
    TOCIIntervalDS interval;
    interval.SetLeadPrecision(9);
    SetDS(interval, row.Fields);
    EXPECT_EQ(IntervalHex(interval), row.Bytes);
    EXPECT_EQ(DSFields(interval), row.Fields);
    EXPECT_EQ(interval.Check(), 0u);
    EXPECT_EQ(interval.ToText(row.Lead, row.Fraction), row.Text);

    TOCIIntervalDS read;
    read.SetLeadPrecision(9);
    read.FromText(row.Text);
    IntervalDSFields expected = row.Fields;
    expected.Nanoseconds = row.TextNanoseconds;
    EXPECT_EQ(DSFields(read), expected);
  }
}

TEST(OraInterval, YearMonthRowsAgainstMonthCounts) {
  for (const IntervalYMRow& row : kIntervalYMRows) {
    SCOPED_TRACE(row.Text);
    TOCIIntervalYM interval;
    interval.SetLeadPrecision(9);
    interval.SetYearMonth(row.Years, row.Months);
    EXPECT_EQ(IntervalHex(interval), row.Bytes);
    EXPECT_EQ(interval.Check(), 0u);
    EXPECT_EQ(interval.ToText(row.Lead, 0), row.Text);

    TOCIIntervalYM read;
    read.SetLeadPrecision(9);
    read.FromText(row.Text);
    int32_t years, months;
    read.GetYearMonth(years, months);
    EXPECT_EQ(years, row.Years);
    EXPECT_EQ(months, row.Months);
  }
}

// The rows are in ascending order of value.
TEST(OraInterval, CompareFollowsTheValues) {
  auto check = [](auto& rows, auto set) {
    for (size_t i = 0; i < std::size(rows); ++i)
      for (size_t j = 0; j < std::size(rows); ++j) {
        TOCIIntervalDS ds1, ds2;
        TOCIIntervalYM ym1, ym2;
        TOCIInterval& a = set(rows[i], ds1, ym1);
        TOCIInterval& b = set(rows[j], ds2, ym2);
        EXPECT_EQ(a.Compare(b), i < j ? -1 : i > j ? 1 : 0) << rows[i].Text << " against " << rows[j].Text;
      }
  };
  check(kIntervalDSRows, [](const IntervalDSRow& row, TOCIIntervalDS& ds, TOCIIntervalYM&) -> TOCIInterval& {
    SetDS(ds, row.Fields);
    return ds;
  });
  check(kIntervalYMRows, [](const IntervalYMRow& row, TOCIIntervalDS&, TOCIIntervalYM& ym) -> TOCIInterval& {
    ym.SetYearMonth(row.Years, row.Months);
    return ym;
  });
}

TEST(OraInterval, FixedExamples) {
  TOCIIntervalYM ym;
  EXPECT_TRUE(ym.IsEmpty());
  EXPECT_EQ(ym.LeadPrecision(), 2);
  EXPECT_EQ(ym.FractionPrecision(), 6);
  EXPECT_EQ(ym.ToText(2, 0), "");
  ym.SetYearMonth(-1, -3);
  EXPECT_EQ(IntervalHex(ym), "7FFFFFFF39");
  EXPECT_EQ(ym.ToText(2, 0), "-01-03");
  EXPECT_EQ(ym.ToText(4, 0), "-0001-03");
  ym.InitData();
  EXPECT_EQ(ym.ToText(2, 0), "+00-00");

  TOCIIntervalDS ds;
  ds.SetDaySecond(1, 2, 3, 4, 500000000);
  EXPECT_EQ(IntervalHex(ds), "800000013E3F409DCD6500");
  EXPECT_EQ(ds.ToText(2, 6), "+01 02:03:04.500000");
  // Precision 0 counts as 1, above 9 as 9.
  EXPECT_EQ(ds.ToText(0, 0), "+1 02:03:04.5");
  EXPECT_EQ(ds.ToText(12, 12), "+000000001 02:03:04.500000000");

  // Text forms the reader accepts.
  const struct {
    const char* Text;
    IntervalDSFields Fields;
  } dsRows[] = {
      {"1 02:03:04.5", {1, 2, 3, 4, 500000000}},
      {"  -1 02:03:04.123456789123", {-1, -2, -3, -4, -123456789}},
      {"+0 0:0:0.000000001", {0, 0, 0, 0, 1}},
      {"- 3 \t04 : 05 : 06 . 7 ", {-3, -4, -5, -6, -700000000}},
  };
  for (const auto& row : dsRows) {
    TOCIIntervalDS read;
    read.FromText(row.Text);
    EXPECT_EQ(DSFields(read), row.Fields) << row.Text;
  }
  TOCIIntervalYM read;
  read.FromText("-1-3");
  int32_t years, months;
  read.GetYearMonth(years, months);
  EXPECT_EQ(years, -1);
  EXPECT_EQ(months, -3);
}

TEST(OraInterval, TextErrors) {
  const struct {
    bool YearMonth;
    const char* Text;
    const char* Message;
  } rows[] = {
      {false, "1 02:03:04", SOraIntervalInvalid},
      {false, "5 24:00:00.0", SOraIntervalHour},
      {false, "5 23:60:00.0", SOraIntervalMinutes},
      {false, "5 23:00:60.0", SOraIntervalSeconds},
      {false, "100 00:00:00.0", SOraIntervalLeadingPrecision},
      {false, "99999999999999999999999 00:00:00.0", SOraIntervalLeadingPrecision},
      {false, "", SOraIntervalInvalid},
      {false, "1 -2:03:04.5", SOraIntervalInvalid},
      {false, "1 02:03:04.5x", SOraIntervalInvalid},
      {false, "1 02:03:04.", SOraIntervalInvalid},
      {false, "a 02:03:04.5", SOraIntervalInvalid},
      {false, "1 2:3:4.-5", SOraIntervalInvalid},
      {true, "100-00", SOraIntervalLeadingPrecision},
      {true, "1-12", SOraIntervalMonth},
      {true, "1", SOraIntervalInvalid},
      {true, "1-", SOraIntervalInvalid},
      {true, "1-2-3", SOraIntervalInvalid},
      {true, "--1-2", SOraIntervalInvalid},
      {true, "x-2", SOraIntervalInvalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    TOCIIntervalDS ds;
    TOCIIntervalYM ym;
    TOCIInterval& interval = row.YearMonth ? static_cast<TOCIInterval&>(ym) : ds;
    EXPECT_EQ(IntervalError([&] { interval.FromText(row.Text); }), row.Message);
    // Only the zero bytes may have been made.
    EXPECT_EQ(IntervalHex(interval), row.YearMonth ? "800000003C" : "800000003C3C3C80000000");
  }
}

TEST(OraInterval, MixedSignsCannotBeWritten) {
  TOCIIntervalDS ds;
  ds.SetDaySecond(1, -2, 0, 0, 0);
  EXPECT_EQ(IntervalError([&] { ds.ToText(2, 6); }), SOraIntervalInvalid);
  TOCIIntervalYM ym;
  ym.SetYearMonth(-1, 2);
  EXPECT_EQ(IntervalError([&] { ym.ToText(2, 0); }), SOraIntervalInvalid);
}

TEST(OraInterval, CheckBits) {
  const struct {
    int32_t Years, Months;
    uint8_t Lead;
    uint32_t Bits;
  } ymRows[] = {
      {99, 11, 2, 0},
      {100, 0, 2, kOraIntervalYearsTooLarge},
      {-100, 0, 2, kOraIntervalYearsTooLarge | kOraIntervalYearsTooSmall},
      {-100, 0, 3, 0},
      {1, 12, 2, kOraIntervalBadMonths},
      {1, -1, 2, kOraIntervalBadMonths},
      {0, -11, 2, 0},
      {1000000000, 0, 9, kOraIntervalYearsTooLarge},
  };
  for (const auto& row : ymRows) {
    TOCIIntervalYM ym;
    ym.SetLeadPrecision(row.Lead);
    ym.SetYearMonth(row.Years, row.Months);
    EXPECT_EQ(ym.Check(), row.Bits) << row.Years << '-' << row.Months << " precision " << int(row.Lead);
  }
  const struct {
    IntervalDSFields Fields;
    uint8_t Lead;
    uint32_t Bits;
  } dsRows[] = {
      {{99, 23, 59, 59, 999999999}, 2, 0},
      {{100, 0, 0, 0, 0}, 2, kOraIntervalDaysTooLarge},
      {{-100, 0, 0, 0, 0}, 2, kOraIntervalDaysTooLarge | kOraIntervalDaysTooSmall},
      {{1, 24, 0, 0, 0}, 2, kOraIntervalBadHours},
      {{1, -1, 0, 0, 0}, 2, kOraIntervalBadHours},
      {{0, -1, 1, 0, 0}, 2, kOraIntervalBadMinutes},
      {{0, 0, 60, 0, 0}, 2, kOraIntervalBadMinutes},
      {{0, 0, -1, 1, 0}, 2, kOraIntervalBadSeconds},
      {{0, 0, 0, -60, 0}, 2, kOraIntervalBadSeconds},
      {{0, 0, 0, 1, -1}, 2, kOraIntervalBadFraction},
      {{0, 0, 0, 0, 1000000000}, 2, kOraIntervalBadFraction},
      {{0, 0, 0, 0, -999999999}, 2, 0},
      {{-1, 1, -1, 1, -1}, 2, kOraIntervalBadHours | kOraIntervalBadSeconds},
  };
  for (const auto& row : dsRows) {
    TOCIIntervalDS ds;
    ds.SetLeadPrecision(row.Lead);
    SetDS(ds, row.Fields);
    EXPECT_EQ(ds.Check(), row.Bits) << row.Fields;
  }
  EXPECT_EQ(TOCIIntervalDS().Check(), 0u);
}

TEST(OraInterval, KindsDoNotMix) {
  TOCIIntervalYM ym;
  TOCIIntervalDS ds;
  ym.SetYearMonth(1, 2);
  ds.SetDaySecond(1, 2, 3, 4, 5);
  EXPECT_EQ(IntervalError([&] { ym.Compare(ds); }), SOraIntervalNotComparable);
  EXPECT_EQ(IntervalError([&] { ym.Assign(ds); }), SOraIntervalNotComparable);
  EXPECT_EQ(IntervalError([&] { ds.Compare(TOCIIntervalDS()); }), SOraIntervalNotComparable);
  EXPECT_EQ(IntervalError([&] { TOCIIntervalYM().Compare(ym); }), SOraIntervalNotComparable);
  EXPECT_NE(IntervalError([&] { ym.SetDaySecond(1, 2, 3, 4, 5); }), "");
  EXPECT_NE(IntervalError([&] { ds.SetYearMonth(1, 2); }), "");

  TOCIIntervalDS copy;
  ds.SetLeadPrecision(5);
  ds.SetFractionPrecision(3);
  copy.Assign(ds);
  EXPECT_EQ(IntervalHex(copy), IntervalHex(ds));
  EXPECT_EQ(copy.LeadPrecision(), 5);
  EXPECT_EQ(copy.FractionPrecision(), 3);
  EXPECT_EQ(copy.Compare(ds), 0);
}

TEST(OraInterval, FromNumberAgainstDecimal) {
  for (const IntervalNumberRow& row : kIntervalNumberRows) {
    SCOPED_TRACE(row.Days);
    const TBytes number = TOCINumber::FromText(row.Days);
    TOCIIntervalDS ds;
    ds.SetLeadPrecision(9);
    if (row.FitsDS) {
      IntervalSelf(ds, number);
      EXPECT_EQ(DSFields(ds), row.DS);
    } else {
      EXPECT_EQ(IntervalError([&] { IntervalSelf(ds, number); }), SOraIntervalLeadingPrecision);
    }
    TOCIIntervalYM ym;
    ym.SetLeadPrecision(9);
    if (row.FitsYM) {
      IntervalSelf(ym, number);
      int32_t years, months;
      ym.GetYearMonth(years, months);
      EXPECT_EQ(years, row.Years);
      EXPECT_EQ(months, row.Months);
    } else {
      EXPECT_EQ(IntervalError([&] { IntervalSelf(ym, number); }), SOraIntervalLeadingPrecision);
    }
  }
  // The interval's own precision bounds the result.
  TOCIIntervalDS ds;
  EXPECT_EQ(IntervalError([&] { IntervalSelf(ds, TOCINumber::FromInt64(100)); }), SOraIntervalLeadingPrecision);
  IntervalSelf(ds, TOCINumber::FromInt64(99));
  EXPECT_EQ(ds.ToText(2, 1), "+99 00:00:00.0");
  EXPECT_EQ(IntervalError([&] { IntervalSelf(ds, test::FromHex("FF65")); }), SOraNumberOverflow);
}

}  // namespace
}  // namespace kx
