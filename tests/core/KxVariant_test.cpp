#include "core/KxVariant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

TEST(Variant, TagsAndConversions) {
  EXPECT_EQ(TVariant().VarType(), varEmpty);
  EXPECT_EQ(TVariant::Null().VarType(), varNull);
  EXPECT_EQ(TVariant(int32_t(5)).VarType(), varInteger);
  EXPECT_EQ(TVariant(int64_t(5)).VarType(), varInt64);
  EXPECT_EQ(TVariant(1.5).VarType(), varDouble);
  EXPECT_EQ(TVariant("x").VarType(), varUString);
  EXPECT_EQ(TVariant(int32_t(42)).AsString(), "42");
  EXPECT_EQ(TVariant("42").AsInt64(), 42);
  EXPECT_DOUBLE_EQ(TVariant("2.5").AsDouble(), 2.5);
  EXPECT_EQ(TVariant(u"\u00e9").AsString(), "\xC3\xA9");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_THROW(TVariant("abc").AsInt64(), EVariantError);
  EXPECT_THROW(TVariant::Null().AsString(), EVariantError);
}

// Text read as a number in the "C" locale's grammar: leading white space,
// a sign, digits with a "." fraction and an exponent, the special words;
// trailing blanks.
TEST(Variant, TextToDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* text;
    double want;
  } rows[] = {
      {" \t 12.5  ", 12.5},
      {"+7", 7},
      {"-0.5e1", -5},
      {".5", 0.5},
      {"5.", 5},
      {"1E+2", 100},
      {"18446744073709551616", 18446744073709551616.0},  // 2^64: beyond int64, read as a double
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"infinity", inf},
      {"-INF", -inf},
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(TVariant(rows[i].text).AsDouble(), rows[i].want) << "row " << i << " " << rows[i].text;
  EXPECT_TRUE(std::signbit(TVariant("-1e-400").AsDouble()));
  EXPECT_TRUE(std::isnan(TVariant("nan").AsDouble()));
  EXPECT_EQ(TVariant(std::string(400, '9').c_str()).AsDouble(), inf);
  EXPECT_EQ(TVariant(("0." + std::string(400, '0') + "1").c_str()).AsDouble(), 0);

  const char* notNumbers[] = {"", "   ", "0x10", "1,5", "1e", "+-1", "--1", "1 2", "12abc", "1_000", "0x1p3"};
  for (const char* text : notNumbers) EXPECT_THROW(TVariant(text).AsDouble(), EVariantError) << text;
}

TEST(Variant, TextToInt64) {
  struct Row {
    const char* text;
    int64_t want;
  } rows[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"  +42 ", 42},
      {"1e3", 1000},
      {"2.5", 2},  // to the nearest, ties to even
      {"-2.5", -2},
      {"3.5", 4},
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(TVariant(rows[i].text).AsInt64(), rows[i].want) << "row " << i << " " << rows[i].text;
  // Numbers without a 64-bit integer are a cast error, not a wrapped value.
  for (const char* text : {"9223372036854775808", "-1e19", "1e300", "nan", "-inf"})
    EXPECT_THROW(TVariant(text).AsInt64(), EVariantError) << text;
}

// What converts implicitly is an exact number or text type; a pointer never
// becomes a variant, and a boolean or a text pointer only when named.
static_assert(std::is_convertible_v<int32_t, TVariant> && std::is_convertible_v<double, TVariant> &&
              std::is_convertible_v<uint8_t, TVariant> && std::is_convertible_v<std::u16string, TVariant> &&
              std::is_convertible_v<AnsiString, TVariant>);
static_assert(!std::is_convertible_v<bool, TVariant> && std::is_constructible_v<TVariant, bool>);
static_assert(!std::is_convertible_v<const char*, TVariant> && !std::is_convertible_v<char*, TVariant> &&
              std::is_constructible_v<TVariant, const char*> && std::is_constructible_v<TVariant, char*> &&
              std::is_constructible_v<TVariant, const char16_t*>);
enum class TSomeEnum { A };
static_assert(!std::is_constructible_v<TVariant, void*> && !std::is_constructible_v<TVariant, const int*> &&
              !std::is_constructible_v<TVariant, TVariant*> && !std::is_constructible_v<TVariant, std::nullptr_t> &&
              !std::is_constructible_v<TVariant, char> && !std::is_constructible_v<TVariant, TSomeEnum> &&
              !std::is_constructible_v<TVariant, long double>);

TEST(Variant, NamedConstructorsKeepTheirKind) {
  EXPECT_EQ(TVariant(true).VarType(), varBoolean);
  char buffer[] = "12";
  EXPECT_EQ(TVariant(buffer).VarType(), varUString);
  EXPECT_EQ(TVariant(buffer).AsInt64(), 12);
  EXPECT_EQ(TVariant(u"x").AsString(), "x");
  EXPECT_EQ(TVariant(uint8_t{200}).VarType(), varByte);
}

// The messages of the variant errors, each from its one source.
TEST(Variant, ErrorMessages) {
  auto messageOf = [](auto&& action) -> std::string {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(nothing raised)";
  };
  TVariant array = TVariant::CreateArray({{0, 1}}, varInteger);
  struct Row {
    std::string got, want;
  } rows[] = {
      {messageOf([] { (void)TVariant("abc").AsDouble(); }),
       "Could not convert variant of type (UnicodeString) into type (Double)"},
      {messageOf([] { (void)TVariant(1e300).AsInt64(); }), "Could not convert variant of type (Double) into type (Int64)"},
      {messageOf([&] { (void)array.Compare(TVariant(int32_t(1))); }), "Invalid variant operation"},
      {messageOf([&] { (void)array.GetElement(2); }), "Variant array bounds error"},
      {messageOf([&] { (void)array.Bound(2); }), "Variant array bounds error"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
  EXPECT_THROW((void)array.GetElement(2), ESafeArrayBoundsError);
  EXPECT_THROW((void)array.Bound(2), EVariantError);
}

TEST(Variant, Equality) {
  EXPECT_TRUE(TVariant(int32_t(1)) == TVariant(1.0));
  EXPECT_TRUE(TVariant("1") == TVariant(int32_t(1)));
  EXPECT_FALSE(TVariant("a") == TVariant("b"));
  EXPECT_TRUE(TVariant::Null() == TVariant::Null());
  EXPECT_FALSE(TVariant::Null() == TVariant(int32_t(0)));
  EXPECT_TRUE(TVariant(AnsiString("abc")) == TVariant("abc"));
}

// Numbers compare by value, exactly: 64-bit integers beyond a double's 53
// bits, unsigned against signed, integers against doubles; NaN after
// +infinity and equal to NaN.
TEST(Variant, CompareNumbersExactly) {
  constexpr uint64_t kMax = UINT64_MAX;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    TVariant A, B;
    int Expected;
  } cases[] = {
      {TVariant(kMax), TVariant(kMax - 1), 1},
      {TVariant(kMax - 1), TVariant(kMax), -1},
      {TVariant(kMax), TVariant(kMax), 0},
      {TVariant(kMax), TVariant(int64_t(-1)), 1},
      {TVariant(int64_t(-1)), TVariant(kMax), -1},
      {TVariant(uint64_t(1) << 63), TVariant(INT64_MAX), 1},
      {TVariant(INT64_MAX), TVariant(INT64_MAX - 1), 1},
      {TVariant(int64_t(9007199254740993)), TVariant(9007199254740992.0), 1},
      {TVariant(9007199254740992.0), TVariant(int64_t(9007199254740993)), -1},
      {TVariant(INT64_MAX), TVariant(9223372036854775808.0), -1},
      {TVariant(kMax), TVariant(18446744073709551616.0), -1},
      {TVariant(int32_t(3)), TVariant(3.0), 0},
      {TVariant("9007199254740993"), TVariant(int64_t(9007199254740992)), 1},
      {TVariant(nan), TVariant(inf), 1},
      {TVariant(inf), TVariant(nan), -1},
      {TVariant(nan), TVariant(nan), 0},
      {TVariant(nan), TVariant(kMax), 1},
      {TVariant(int64_t(-5)), TVariant(nan), -1},
      {TVariant(-inf), TVariant(INT64_MIN), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.A.AsString() + " vs " + c.B.AsString());
    EXPECT_EQ(c.A.Compare(c.B), c.Expected);
    EXPECT_EQ(c.A.Equals(c.B), c.Expected == 0);
  }
}

TEST(Variant, ArraysCopyByValue) {
  TVariant a = TVariant::CreateArray({{0, 2}}, varVariant);
  a.SetElement(1, TVariant("x"));
  TVariant b = a;
  b.SetElement(1, TVariant("y"));
  EXPECT_EQ(a.GetElement(1).AsString(), "x");
  EXPECT_EQ(b.GetElement(1).AsString(), "y");
  EXPECT_EQ(a.DimCount(), 1);
  EXPECT_EQ(a.Bound(1).HighBound, 2);
  EXPECT_THROW(a.GetElement(3), ESafeArrayBoundsError);

  TVariant bytes = TVariant::FromBytes({1, 2, 3});
  EXPECT_EQ(bytes.VarType(), varArray | varByte);
  EXPECT_EQ(bytes.ByteCount(), 3u);
  EXPECT_EQ(bytes.ByteData()[2], 3);
  EXPECT_TRUE(bytes == TVariant::FromBytes({1, 2, 3}));
  EXPECT_FALSE(bytes == TVariant::FromBytes({1, 2, 4}));

  // Copies and assignments of byte arrays and of arrays nested in arrays
  // own their elements too.
  TVariant bytesCopy = bytes;
  bytesCopy.ByteData()[0] = 9;
  EXPECT_EQ(bytes.ByteData()[0], 1);
  TVariant assigned;
  assigned = bytes;
  assigned.SetElement(1, TVariant(int32_t(8)));
  EXPECT_EQ(bytes.ByteData()[1], 2);
  TVariant outer = TVariant::CreateArray({{0, 0}}, varVariant);
  outer.SetElement(0, bytes);
  TVariant outerCopy = outer;
  TVariant inner = outerCopy.GetElement(0);
  inner.ByteData()[2] = 7;
  outerCopy.SetElement(0, inner);
  EXPECT_EQ(outer.GetElement(0).ByteData()[2], 3);
  EXPECT_EQ(outerCopy.GetElement(0).ByteData()[2], 7);
  TVariant moved = std::move(outerCopy);
  EXPECT_EQ(moved.GetElement(0).ByteData()[2], 7);

  TVariant grid = TVariant::CreateArray({{1, 2}, {0, 1}}, varInteger);
  grid.SetElement({2, 1}, TVariant(int32_t(9)));
  EXPECT_EQ(grid.GetElement({2, 1}).AsInt64(), 9);
  EXPECT_EQ(grid.GetElement({1, 0}).AsInt64(), 0);
}

TEST(Variant, ArrayBoundsAtTheEdgesOfInt32) {
  // Bounds at either end of the int32 range index correctly.
  TVariant high = TVariant::CreateArray({{INT32_MAX - 1, INT32_MAX}}, varInteger);
  high.SetElement(INT32_MAX, TVariant(int32_t(7)));
  EXPECT_EQ(high.GetElement(INT32_MAX).AsInt64(), 7);
  EXPECT_EQ(high.GetElement(INT32_MAX - 1).AsInt64(), 0);
  TVariant low = TVariant::CreateArray({{INT32_MIN, INT32_MIN + 1}}, varByte);
  low.SetElement(INT32_MIN + 1, TVariant(int32_t(5)));
  EXPECT_EQ(low.ByteData()[1], 5);

  // Element counts past what an array holds are refused, not wrapped round
  // to a small array that later indexes would overrun.
  const std::vector<std::vector<TVarArrayBound>> tooLarge = {
      {{INT32_MIN, INT32_MAX}},
      {{0, 0xFFFF}, {0, 0xFFFF}, {0, 0xFFFF}, {0, 0xFFFF}},
      {{0, INT32_MAX - 1}, {0, 1}},
  };
  for (size_t row = 0; row < tooLarge.size(); ++row)
    EXPECT_THROW(TVariant::CreateArray(tooLarge[row], varVariant), ESafeArrayError) << "row " << row;
}

// A custom kind holding one heap integer, counting live payloads.
int gLive = 0;
class TBoxType : public TCustomVariantType {
 public:
  void Clear(TVariant& v) const override {
    delete static_cast<int*>(v.Pointer());
    --gLive;
  }
  void Copy(TVariant& dest, const TVariant& src, bool) const override {
    ++gLive;
    dest.SetRaw(VarType(), new int(*static_cast<int*>(src.Pointer())));
  }
  int Compare(const TVariant& l, const TVariant& r) const override {
    int a = *static_cast<int*>(l.Pointer()), b = *static_cast<int*>(r.Pointer());
    return a < b ? -1 : a > b;
  }
  TVariant Make(int v) const {
    ++gLive;
    TVariant r;
    r.SetRaw(VarType(), new int(v));
    return r;
  }
};

TEST(Variant, CustomKindsOwnTheirPayload) {
  {
    TBoxType box;
    EXPECT_GE(box.VarType(), varFirstCustom);
    EXPECT_EQ(TCustomVariantType::Find(box.VarType()), &box);
    {
      TVariant a = box.Make(3);
      TVariant b = a;
      EXPECT_EQ(gLive, 2);
      EXPECT_TRUE(a == b);
      TVariant c = box.Make(4);
      EXPECT_EQ(a.Compare(c), -1);
      c = a;
      EXPECT_EQ(gLive, 3);
    }
    EXPECT_EQ(gLive, 0);
    {
      // SetRaw over a custom payload releases it first; over text, the
      // text goes.
      int x = 0;
      TVariant d = box.Make(5);
      d.SetRaw(varByRef, &x);
      EXPECT_EQ(gLive, 0);
      EXPECT_EQ(d.Pointer(), &x);
      TVariant text(u"text");
      text.SetRaw(varByRef, &x);
      EXPECT_EQ(text.VarType(), varByRef);
      EXPECT_TRUE(text.WideRef().empty());
    }
    uint16_t code = box.VarType();
    (void)code;
  }
  TBoxType again;
  EXPECT_EQ(TCustomVariantType::Find(again.VarType()), &again);
}

TEST(Variant, ByRefCarriesPointerUncounted) {
  int x = 0;
  TVariant v = TVariant::FromByRef(&x);
  EXPECT_EQ(v.VarType(), varByRef);
  EXPECT_EQ(v.Pointer(), &x);
  TVariant w = v;
  EXPECT_EQ(w.Pointer(), &x);
}

}  // namespace
}  // namespace kx
