#include "core/KxVariant.h"

#include <gtest/gtest.h>

#include <climits>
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

TEST(Variant, Equality) {
  EXPECT_TRUE(TVariant(int32_t(1)) == TVariant(1.0));
  EXPECT_TRUE(TVariant("1") == TVariant(int32_t(1)));
  EXPECT_FALSE(TVariant("a") == TVariant("b"));
  EXPECT_TRUE(TVariant::Null() == TVariant::Null());
  EXPECT_FALSE(TVariant::Null() == TVariant(int32_t(0)));
  EXPECT_TRUE(TVariant(AnsiString("abc")) == TVariant("abc"));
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
