// The timestamp, interval and NUMBER value objects in both forms: without
// an environment (client-side values) and in an environment whose function
// table holds the value routines (FakeValueRoutines.h).  Expected values are
// Python's datetime and decimal results written out as literals, Oracle's
// published text forms of timestamps and intervals, and the format-model
// rule worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FakeValueRoutines.h"
#include "OraCallTestUtil.h"
#include "ScopedTimeZone.h"
#include "core/KxBcdVariant.h"
#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraValues.h"

namespace oravalues_test {

using namespace kx;
using oracall_test::ExpectMessage;
using oracall_values_fake::TFakeEnvironment;

constexpr const char* kZones[] = {"UTC", "America/St_Johns", "Asia/Kathmandu"};

// Parameter: true runs the environment form, false the client-side one.
class OraValueForms : public ::testing::TestWithParam<bool> {
 protected:
  TOCIEnvironment* Env() const { return GetParam() ? FFake.Get() : nullptr; }
  const char* Form() const { return GetParam() ? "environment" : "client-side"; }

  TFakeEnvironment FFake;
};

INSTANTIATE_TEST_SUITE_P(Forms, OraValueForms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Environment" : "ClientSide"; });

struct TimeStampRow {
  uint16_t DataType;
  int32_t DescriptorType;  // 0: the type of the data type
  int16_t Year;
  uint8_t Month, Day, Hour, Minute, Second;
  uint32_t Nanoseconds;
  const char* Zone;
  int8_t ZoneHour, ZoneMinute;  // expected offset of types 69 and 70
};

// Local fields go in and come back out in every zone of the process; BC
// years and nanoseconds survive.
TEST_P(OraValueForms, TimeStampFieldsRoundTripInEveryLocalZone) {
  const TimeStampRow rows[] = {
      {dtTimeStamp, 0, 2024, 2, 29, 12, 30, 0, 123456789, "", 0, 0},
      {dtTimeStamp, 0, -44, 3, 15, 10, 0, 0, 1, "", 0, 0},
      {dtTimeStamp, 0, 1, 1, 1, 0, 0, 0, 0, "", 0, 0},
      {dtTimeStamp, 0, 9999, 12, 31, 23, 59, 59, 999999999, "", 0, 0},
      {dtTimeStampTZ, 0, 2024, 7, 1, 12, 0, 0, 500000, "+05:45", 5, 45},
      {dtTimeStampTZ, 0, 2024, 1, 15, 8, 0, 0, 0, "-03:30", -3, -30},
      {dtTimeStampTZ, 0, -4712, 1, 1, 0, 0, 0, 0, "+00:00", 0, 0},
      {dtTimeStampLTZ, OCI_DTYPE_TIMESTAMP_LTZ, 2024, 7, 1, 12, 0, 0, 250000000, "", 0, 0},
  };
  for (const char* zone : kZones) {
    test::TScopedTimeZone scoped(zone);
    for (const TimeStampRow& r : rows) {
      const std::string label = std::string(Form()) + " " + zone + " " + std::to_string(r.Year) + "-" +
                                std::to_string(r.Month) + " type " + std::to_string(r.DataType);
      auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), r.DataType);
      if (r.DescriptorType) ts->SetDescriptorType(r.DescriptorType);
      EXPECT_TRUE(ts->GetIsNull()) << label;
      ts->Construct(r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Nanoseconds, r.Zone);
      EXPECT_FALSE(ts->GetIsNull()) << label;
      int16_t y = 0;
      uint8_t mo = 0, d = 0, h = 0, mi = 0, s = 0;
      uint32_t ns = 0;
      ts->GetDate(y, mo, d);
      ts->GetTime(h, mi, s, ns);
      EXPECT_EQ(y, r.Year) << label;
      EXPECT_EQ(mo, r.Month) << label;
      EXPECT_EQ(d, r.Day) << label;
      EXPECT_EQ(h, r.Hour) << label;
      EXPECT_EQ(mi, r.Minute) << label;
      EXPECT_EQ(s, r.Second) << label;
      EXPECT_EQ(ns, r.Nanoseconds) << label;
      if (r.DataType == dtTimeStampTZ) {
        int8_t zh = 0, zm = 0;
        ts->GetTimeZoneOffset(zh, zm);
        EXPECT_EQ(zh, r.ZoneHour) << label;
        EXPECT_EQ(zm, r.ZoneMinute) << label;
      }
      ts->Validate();
    }
  }
}

// Date-time values count days from 1899-12-30; the references are Python's
// (datetime(...) - datetime(1899, 12, 30)) / timedelta(days=1).
TEST_P(OraValueForms, TimeStampAsDateTime) {
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStamp);
  EXPECT_EQ(ts->GetAsDateTime(), 0.0) << Form();
  ts->Construct(2024, 2, 29, 12, 30, 0, 123456789, "");
  // Milliseconds only: 12:30:00.123 -> 45351.52083475694
  EXPECT_NEAR(ts->GetAsDateTime(), 45351.52083475694, 1e-9) << Form();
  ts->SetAsDateTime(45351.52083475694);
  uint8_t h = 0, mi = 0, s = 0;
  uint32_t ns = 0;
  ts->GetTime(h, mi, s, ns);
  EXPECT_EQ(ns, 123000000u) << Form();
  ts->Construct(1, 1, 1, 0, 0, 0, 0, "");
  EXPECT_EQ(ts->GetAsDateTime(), -693593.0) << Form();
  // 44 BC has no date-time value; it must not come back as 44 AD.
  ts->Construct(-44, 3, 15, 0, 0, 0, 0, "");
  EXPECT_THROW(ts->GetAsDateTime(), EConvertError) << Form();
}

// Oracle's default text forms, 'YYYY-MM-DD HH24:MI:SS.FF' and the same with
// ' TZH:TZM'; the fraction is cut to the value's precision.
TEST_P(OraValueForms, TimeStampTextUsesTheDefaultModels) {
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStamp);
  EXPECT_EQ(ts->GetAsString(), "") << Form();
  ts->Construct(2024, 2, 29, 12, 30, 0, 123456789, "");
  EXPECT_EQ(ts->GetAsString(), "2024-02-29 12:30:00.123456") << Form();
  ts->SetPrecision(9);
  EXPECT_EQ(ts->GetAsString(), "2024-02-29 12:30:00.123456789") << Form();

  auto tz = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  tz->SetAsString("2024-07-01 23:15:00.5 +05:45");
  int16_t y = 0;
  uint8_t mo = 0, d = 0, h = 0, mi = 0, s = 0;
  uint32_t ns = 0;
  tz->GetDate(y, mo, d);
  tz->GetTime(h, mi, s, ns);
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2024, 7, 1, 23, 15, 0})) << Form();
  EXPECT_EQ(ns, 500000000u) << Form();
  EXPECT_EQ(tz->GetAsString(), "2024-07-01 23:15:00.500000 +05:45") << Form();
  tz->SetAsString("");
  EXPECT_TRUE(tz->GetIsNull()) << Form();
}

// A text the format rejects leaves the value as it was.
TEST_P(OraValueForms, TimeStampBadTextKeepsTheValue) {
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStamp);
  ts->Construct(2020, 5, 6, 7, 8, 9, 0, "");
  EXPECT_ANY_THROW(ts->SetAsString("2020-13-01 00:00:00")) << Form();
  EXPECT_FALSE(ts->GetIsNull()) << Form();
  EXPECT_EQ(ts->GetAsString(), "2020-05-06 07:08:09.000000") << Form();
}

// The zone setter writes each part with its own sign ("+5:+30").
TEST_P(OraValueForms, SetTimeZoneOffsetKeepsTheWallClock) {
  struct {
    int8_t Hour, Minute;
  } const rows[] = {{5, 30}, {-3, -30}, {0, 0}, {14, 0}};
  for (const auto& r : rows) {
    auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
    ts->Construct(2021, 3, 4, 5, 6, 7, 8, "+01:00");
    ts->SetTimeZoneOffset(r.Hour, r.Minute);
    int8_t h = 0, m = 0;
    ts->GetTimeZoneOffset(h, m);
    EXPECT_EQ(h, r.Hour) << Form();
    EXPECT_EQ(m, r.Minute) << Form();
    uint8_t hh = 0, mi = 0, s = 0;
    uint32_t ns = 0;
    ts->GetTime(hh, mi, s, ns);
    EXPECT_EQ((std::vector<int>{hh, mi, s, static_cast<int>(ns)}), (std::vector<int>{5, 6, 7, 8})) << Form();
  }
}

TEST_P(OraValueForms, TimeStampSettersKeepTheOtherHalf) {
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  ts->Construct(2021, 3, 4, 5, 6, 7, 8, "-08:00");
  ts->SetDate(1999, 12, 31);
  ts->SetTime(23, 59, 58, 999999999);
  EXPECT_EQ(ts->GetAsString(), "1999-12-31 23:59:58.999999 -08:00") << Form();
}

// Negative intervals carry one sign; the text form is Oracle's published
// [sign]DD HH:MI:SS.FF and [sign]YY-MM, zero-padded to the precisions.
TEST_P(OraValueForms, IntervalsIncludingNegativeOnes) {
  struct {
    int32_t D, H, Mi, S, Ns;
    uint8_t Fraction;
    const char* Text;
  } const ds[] = {
      {-1, -2, -3, -4, -500000000, 6, "-01 02:03:04.500000"},
      {0, 0, 0, 0, -1, 9, "-00 00:00:00.000000001"},
      {99, 23, 59, 59, 999999999, 9, "+99 23:59:59.999999999"},
      {0, 0, 0, 0, 0, 6, "+00 00:00:00.000000"},
  };
  for (const auto& r : ds) {
    auto iv = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
    iv->SetFractionPrecision(r.Fraction);
    iv->SetDaySecond(r.D, r.H, r.Mi, r.S, r.Ns);
    EXPECT_EQ(iv->GetAsString(), r.Text) << Form();
    auto back = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
    back->SetAsString(r.Text);
    int32_t d = 0, h = 0, mi = 0, s = 0, ns = 0;
    back->GetDaySecond(d, h, mi, s, ns);
    EXPECT_EQ((std::vector<int32_t>{d, h, mi, s, ns}), (std::vector<int32_t>{r.D, r.H, r.Mi, r.S, r.Ns}))
        << Form() << " " << r.Text;
  }
  struct {
    int32_t Y, M;
    const char* Text;
  } const ym[] = {{-1, -3, "-01-03"}, {10, 11, "+10-11"}, {0, 0, "+00-00"}};
  for (const auto& r : ym) {
    auto iv = TOraInterval::CreateWithEnvironment(Env(), dtIntervalYM);
    iv->SetYearMonth(r.Y, r.M);
    EXPECT_EQ(iv->GetAsString(), r.Text) << Form();
    auto back = TOraInterval::CreateWithEnvironment(Env(), dtIntervalYM);
    back->SetAsString(r.Text);
    int32_t y = 0, m = 0;
    back->GetYearMonth(y, m);
    EXPECT_EQ(y, r.Y) << Form() << " " << r.Text;
    EXPECT_EQ(m, r.M) << Form() << " " << r.Text;
  }
  auto minusDay = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
  auto plusHour = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
  minusDay->SetDaySecond(-1, 0, 0, 0, 0);
  plusHour->SetDaySecond(0, 1, 0, 0, 0);
  EXPECT_EQ(minusDay->Compare(*plusHour), -1) << Form();
  EXPECT_EQ(plusHour->Compare(*minusDay), 1) << Form();
  auto invalid = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
  EXPECT_ANY_THROW(invalid->SetAsString("1 25:00:00.0")) << Form();
  EXPECT_EQ(invalid->GetAsString(), "") << Form();
}

// A time span as Python's timedelta normalises it (days signed, the part of
// the day positive) becomes fields that all carry the span's sign; the ends
// of the nine-digit day range do not overflow on the way.
TEST_P(OraValueForms, IntervalOfANormalisedSpan) {
  struct {
    int32_t Days, Seconds, Micro;
    int32_t D, H, Mi, S, Ns;
  } const rows[] = {
      {1, 3723, 500000, 1, 1, 2, 3, 500000000},
      {-1, 86399, 999999, 0, 0, 0, 0, -1000},                   // -1 microsecond
      {-2, 43200, 0, -1, -12, 0, 0, 0},                         // -1.5 days
      {-3, 0, 0, -3, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {999999999, 86399, 999999, 999999999, 23, 59, 59, 999999000},
      {-999999999, 0, 0, -999999999, 0, 0, 0, 0},
      {-999999999, 1, 0, -999999998, -23, -59, -59, 0},
  };
  for (const auto& r : rows) {
    auto iv = TOraInterval::CreateWithEnvironment(Env(), dtIntervalDS);
    iv->SetDaySecondOfSpan(r.Days, r.Seconds, r.Micro);
    int32_t d = 0, h = 0, mi = 0, s = 0, ns = 0;
    iv->GetDaySecond(d, h, mi, s, ns);
    EXPECT_EQ((std::vector<int32_t>{d, h, mi, s, ns}), (std::vector<int32_t>{r.D, r.H, r.Mi, r.S, r.Ns}))
        << Form() << " " << r.Days << " " << r.Seconds << " " << r.Micro;
  }
}

TEST(OraValues, IntervalOfTheOtherKindIsAnInvalidCast) {
  auto iv = TOraInterval::CreateLocal(dtIntervalDS);
  int32_t y = 0, m = 0;
  ExpectMessage([&] { iv->GetYearMonth(y, m); }, "Invalid class typecast", "YM of DS");
  auto ym = TOraInterval::CreateLocal(dtIntervalYM);
  ExpectMessage([&] { ym->SetDaySecond(1, 0, 0, 0, 0); }, "Invalid class typecast", "DS of YM");
}

struct NumberRow {
  const char* In;
  const char* Text;       // GetAsString
  bool FitsInt64;
  int64_t Int;            // when FitsInt64
  double Float;           // Python's float(Decimal(In))
  bool ClientSideOnly;    // the stand-in's text reader takes no exponent
};

// Expected values from Python's decimal: Decimal(In) printed with
// format(..., 'f'), int(...) and float(...).
TEST_P(OraValueForms, NumbersBeyond64BitsAndBeyondDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberRow rows[] = {
      {"0.5", "0.5", true, 0, 0.5, false},
      {"-0.5", "-0.5", true, 0, -0.5, false},
      {".25", "0.25", true, 0, 0.25, false},
      {"-9223372036854775808", "-9223372036854775808", true, INT64_MIN, -9.223372036854776e+18, false},
      {"9223372036854775807", "9223372036854775807", true, INT64_MAX, 9.223372036854776e+18, false},
      {"9223372036854775808", "9223372036854775808", false, 0, 9.223372036854776e+18, false},
      {"1180591620717411303424", "1180591620717411303424", false, 0, 1.1805916207174113e+21, false},
      {"12345678901234567890.123456789", "12345678901234567890.123456789", false, 0, 1.2345678901234567e+19,
       false},
      {"-0.000000000000000000000000000000000000001", "-0.000000000000000000000000000000000000001", true, 0,
       -1e-39, false},
      {"1.5E+10", "15000000000", true, 15000000000, 1.5e10, true},
      {"-2.5e-3", "-0.0025", true, 0, -0.0025, true},
      {"~", "~", false, 0, inf, false},
      {"-~", "-~", false, 0, -inf, false},
  };
  for (const NumberRow& r : rows) {
    if (r.ClientSideOnly && GetParam()) continue;
    auto n = TOraNumber::CreateWithEnvironment(Env());
    n->SetAsString(r.In);
    EXPECT_EQ(n->GetAsString(), r.Text) << Form() << " " << r.In;
    if (r.FitsInt64)
      EXPECT_EQ(n->GetAsLargeInt(), r.Int) << Form() << " " << r.In;
    else
      EXPECT_ANY_THROW(n->GetAsLargeInt()) << Form() << " " << r.In;
    if (std::isinf(r.Float) && GetParam()) continue;
    EXPECT_EQ(n->GetAsFloat(), r.Float) << Form() << " " << r.In;
  }
}

TEST_P(OraValueForms, NumberIntegersFloatsAndNulls) {
  auto n = TOraNumber::CreateWithEnvironment(Env());
  EXPECT_TRUE(n->GetIsNull());
  EXPECT_EQ(n->GetAsString(), "") << Form();
  EXPECT_EQ(n->GetAsLargeInt(), 0) << Form();
  EXPECT_EQ(n->GetAsFloat(), 0.0) << Form();
  n->SetAsLargeInt(INT64_MIN);
  EXPECT_EQ(n->GetAsString(), "-9223372036854775808") << Form();
  EXPECT_ANY_THROW(n->GetAsInteger()) << Form();
  n->SetAsInteger(-2147483647 - 1);
  EXPECT_EQ(n->GetAsInteger(), INT32_MIN) << Form();
  n->SetAsFloat(0.1);
  // The shortest text that reads back as the double (Python's repr).
  EXPECT_EQ(n->GetAsString(), "0.1") << Form();
  n->SetAsFloat(1.0 / 3.0);
  EXPECT_EQ(n->GetAsString(), "0.3333333333333333") << Form();
  EXPECT_ANY_THROW(n->SetAsString("1.2.3")) << Form();
  EXPECT_EQ(n->GetAsString(), "0.3333333333333333") << Form();
  n->SetAsString("");
  EXPECT_TRUE(n->GetIsNull()) << Form();
}

// A client below 8.1 gives a NUMBER's text through a double: its fraction
// stays with that text.
TEST(OraValues, FractionFloatOfAnOldClientIsLeftToItsText) {
  TFakeEnvironment fake;
  TOracleHome& home = *fake.Get()->Home();
  auto n = TOraNumber::CreateWithEnvironment(fake.Get());
  n->SetAsString("0.125");
  const uint16_t version = home.Version;
  home.Version = 8050;
  double read = 0;
  EXPECT_FALSE(n->TryGetFractionAsFloat(read));
  home.Version = version;
  EXPECT_TRUE(n->TryGetFractionAsFloat(read));
  EXPECT_EQ(read, 0.125);
}

TEST_P(OraValueForms, NumberThroughBCD) {
  auto n = TOraNumber::CreateWithEnvironment(Env());
  EXPECT_EQ(BcdToStr(n->GetAsBCD()), "0") << Form();
  n->SetAsString("1180591620717411303424");
  EXPECT_EQ(BcdToStr(n->GetAsBCD()), "1180591620717411303424") << Form();
  n->SetAsBCD(StrToBcd("-12345678901234567890.123456789"));
  EXPECT_EQ(n->GetAsString(), "-12345678901234567890.123456789") << Form();
  // 41 significant digits do not fit the 20 base-100 digits of a NUMBER.
  EXPECT_ANY_THROW(n->SetAsBCD(StrToBcd("12345678901234567890123456789012345678901"))) << Form();
  EXPECT_EQ(n->GetAsString(), "-12345678901234567890.123456789") << Form();
}

TEST_P(OraValueForms, ValuesAssignAndCompare) {
  auto a = TOraNumber::CreateWithEnvironment(Env());
  auto b = TOraNumber::CreateWithEnvironment(Env());
  a->SetAsString("1180591620717411303424");
  b->SetAsString("1180591620717411303423");
  EXPECT_EQ(a->Compare(*b), 1) << Form();
  b->Assign(*a);
  EXPECT_EQ(a->Compare(*b), 0) << Form();
  auto nul = TOraNumber::CreateWithEnvironment(Env());
  b->Assign(*nul);
  EXPECT_TRUE(b->GetIsNull()) << Form();

  auto t1 = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  auto t2 = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  t1->Construct(2024, 1, 1, 12, 0, 0, 0, "+05:45");
  t2->Construct(2024, 1, 1, 6, 15, 0, 0, "+00:00");
  EXPECT_EQ(t1->Compare(*t2), 0) << Form();  // the same instant
  t2->Construct(2024, 1, 1, 6, 15, 0, 1, "+00:00");
  EXPECT_EQ(t1->Compare(*t2), -1) << Form();
  auto t3 = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStamp);
  t3->Assign(*t1);
  EXPECT_EQ(t3->DescriptorType(), OCI_DTYPE_TIMESTAMP_TZ) << Form();
  EXPECT_EQ(t3->GetAsString(), "2024-01-01 12:00:00.000000 +05:45") << Form();
}

// TIMESTAMP WITH TIME ZONE into TIMESTAMP WITH LOCAL TIME ZONE: the
// destination keeps type 70 and shows the instant in the local zone.
TEST_P(OraValueForms, AssignIntoLocalTimeZoneKeepsItsType) {
  test::TScopedTimeZone scoped("Asia/Kathmandu");
  auto tz = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  tz->Construct(2024, 1, 1, 0, 0, 0, 0, "+00:00");
  auto ltz = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampLTZ);
  ltz->SetDescriptorType(OCI_DTYPE_TIMESTAMP_LTZ);
  ltz->Assign(*tz);
  EXPECT_EQ(ltz->DescriptorType(), OCI_DTYPE_TIMESTAMP_LTZ) << Form();
  uint8_t h = 0, mi = 0, s = 0;
  uint32_t ns = 0;
  ltz->GetTime(h, mi, s, ns);
  // Kathmandu is UTC+05:45 (zoneinfo).
  EXPECT_EQ(h, 5) << Form();
  EXPECT_EQ(mi, 45) << Form();
}

// Moving values between an environment and none keeps them.
TEST(OraValues, MovingBetweenEnvironmentsKeepsTheValues) {
  TFakeEnvironment fake;
  auto tz = TOraTimeStamp::CreateWithEnvironment(fake.Get(), dtTimeStampTZ);
  tz->Construct(-100, 2, 28, 1, 2, 3, 456789, "-09:30");
  tz->SetEnvironment(nullptr);
  EXPECT_EQ(tz->HandleType(), htLocal);
  EXPECT_EQ(tz->GetLocal().GetTimeZoneText(), "-09:30");
  int16_t y = 0;
  uint8_t mo = 0, d = 0;
  tz->GetDate(y, mo, d);
  EXPECT_EQ((std::vector<int>{y, mo, d}), (std::vector<int>{-100, 2, 28}));
  tz->SetEnvironment(fake.Other());
  EXPECT_EQ(tz->HandleType(), htNative);
  uint8_t h = 0, mi = 0, s = 0;
  uint32_t ns = 0;
  tz->GetTime(h, mi, s, ns);
  EXPECT_EQ((std::vector<int>{h, mi, s, static_cast<int>(ns)}), (std::vector<int>{1, 2, 3, 456789}));

  auto nul = TOraTimeStamp::CreateWithEnvironment(fake.Get(), dtTimeStamp);
  nul->SetEnvironment(nullptr);
  EXPECT_TRUE(nul->GetIsNull());

  auto iv = TOraInterval::CreateWithEnvironment(fake.Get(), dtIntervalDS);
  iv->SetDaySecond(-5, -4, -3, -2, -1);
  iv->SetEnvironment(nullptr);
  iv->SetEnvironment(fake.Other());
  iv->SetFractionPrecision(9);
  EXPECT_EQ(iv->GetAsString(), "-05 04:03:02.000000001");

  auto n = TOraNumber::CreateWithEnvironment(fake.Get());
  n->SetAsString("-1180591620717411303424.5");
  n->Disconnect();
  EXPECT_EQ(n->Environment(), nullptr);
  EXPECT_EQ(n->GetAsString(), "-1180591620717411303424.5");
}

TEST(OraValues, CompareAcrossEnvironmentsWithANullRaises) {
  TFakeEnvironment fake;
  auto inEnv = TOraTimeStamp::CreateWithEnvironment(fake.Get(), dtTimeStamp);
  auto local = TOraTimeStamp::CreateLocal(dtTimeStamp);
  local->Construct(2020, 1, 1, 0, 0, 0, 0, "");
  ExpectMessage([&] { inEnv->Compare(*local); }, SOra01870, "timestamp, one null");
  inEnv->Construct(2020, 1, 1, 0, 0, 0, 1, "");
  EXPECT_EQ(inEnv->Compare(*local), 1);
  auto a = TOraInterval::CreateLocal(dtIntervalYM);
  auto b = TOraInterval::CreateWithEnvironment(fake.Get(), dtIntervalYM);
  a->SetYearMonth(1, 0);
  ExpectMessage([&] { a->Compare(*b); }, SOra01870, "interval, one null");
  b->SetYearMonth(1, 0);
  EXPECT_EQ(a->Compare(*b), 0);
  b->SetYearMonth(0, 11);
  EXPECT_EQ(a->Compare(*b), 1);
}

// A descriptor attached from outside, or disowned, is never freed by the
// value; its own descriptors are freed with it (the stand-in counts them).
TEST(OraValues, SharedDescriptorsAndBuffersStayWithTheirOwner) {
  TFakeEnvironment fake;
  void* outside = nullptr;
  ASSERT_EQ(fake.API().OCIDescriptorAlloc(fake.Get()->EnvHandle(), &outside, OCI_DTYPE_TIMESTAMP, 0, nullptr), 0);
  {
    auto ts = TOraTimeStamp::CreateWithEnvironment(fake.Get(), dtTimeStamp);
    ts->Construct(2000, 1, 1, 0, 0, 0, 0, "");
    ts->AttachDescriptor(outside);
    EXPECT_EQ(ts->HandleType(), htShared);
    ts->Construct(2001, 2, 3, 4, 5, 6, 7, "");
  }
  EXPECT_EQ(oracall_values_fake::State().Live[OCI_DTYPE_TIMESTAMP], 1);
  void* disowned = nullptr;
  {
    auto iv = TOraInterval::CreateWithEnvironment(fake.Get(), dtIntervalYM);
    iv->SetYearMonth(3, 4);
    iv->DisownDescriptor();
    EXPECT_EQ(iv->HandleType(), htShared);
    disowned = iv->GetOCIInterval();
  }
  EXPECT_EQ(oracall_values_fake::State().Live[OCI_DTYPE_INTERVAL_YM], 1);
  EXPECT_EQ(fake.API().OCIDescriptorFree(outside, OCI_DTYPE_TIMESTAMP), 0);
  EXPECT_EQ(fake.API().OCIDescriptorFree(disowned, OCI_DTYPE_INTERVAL_YM), 0);

  TOCINumberValue buffer{};
  {
    auto n = TOraNumber::CreateWithEnvironment(fake.Get());
    n->SetOCINumberPtr(&buffer);
    n->SetAsLargeInt(-7);
    n->SetEnvironment(nullptr);
    EXPECT_EQ(n->HandleType(), htShared);
  }
  // -7: exponent 0x3E, digit 101 - 7 = 94, terminator 102.
  EXPECT_EQ(buffer.Length, 3);
  EXPECT_EQ((std::vector<int>{buffer.Bytes[0], buffer.Bytes[1], buffer.Bytes[2]}), (std::vector<int>{0x3E, 94, 102}));
}

// The model follows the documented rule: S for a leading sign, D for the
// first decimal separator, G for a blank group separator after a digit,
// 9 for the rest; an exponent gives the scientific model.
TEST(OraValues, NumberFormatModels) {
  const std::string sci = "9D99999999999999999999999999999999999999999EEEE";
  struct {
    std::string Text;
    std::string Model;
  } const rows[] = {
      {"", ""},
      {"12.5", "99D9"},
      {"+1.5", "S9D9"},
      {"-0.25", "S9D99"},
      {"1 000 000.5", "9G999G999D9"},
      {" 1", "99"},
      {"1.2.3", "9D999"},
      {"1.5E+10", sci},
      {"-2e3", "S" + sci},
      {std::string(70, '9'), std::string(63, '9')},
      {"-" + std::string(70, '9'), "S" + std::string(63, '9')},
  };
  for (const auto& r : rows) EXPECT_EQ(NumberFormatOf(r.Text), r.Model) << r.Text;
  TFakeEnvironment fake;
  auto n = TOraNumber::CreateWithEnvironment(fake.Get());
  n->SetAsString("-1234.5");
  EXPECT_EQ(oracall_values_fake::State().NumberModels, (std::vector<std::string>{"S9999D9"}));
}

TEST(OraValues, RedirectedIndicator) {
  auto n = TOraNumber::CreateLocal();
  int16_t outside = 0;
  n->SetIndicatorPtr(&outside);
  EXPECT_FALSE(n->GetIsNull());
  n->SetAsString("");
  EXPECT_EQ(outside, -1);
  n->SetIndicatorPtr(nullptr);
  EXPECT_TRUE(n->GetIsNull());
}

TEST(OraValues, UnknownDataTypesAreProgrammingErrors) {
  EXPECT_THROW(TOraTimeStamp::CreateLocal(dtInt32), EAssertionFailed);
  EXPECT_THROW(TOraInterval::CreateLocal(dtTimeStamp), EAssertionFailed);
}

}  // namespace oravalues_test
