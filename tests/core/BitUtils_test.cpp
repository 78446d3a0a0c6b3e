#include "core/BitUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kx {
namespace {

template <typename T>
class BitWordTest : public ::testing::Test {};
using BitWords = ::testing::Types<uint32_t, int32_t, uint64_t, int64_t>;
TYPED_TEST_SUITE(BitWordTest, BitWords);

TYPED_TEST(BitWordTest, RotationsTakeTheCountModuloTheWidth) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  const T x = static_cast<T>(0xF00DCAFEDEADBEEFull);
  for (unsigned n : {0u, w, 2 * w}) {
    EXPECT_EQ(RotateLeft(x, n), x) << n;
    EXPECT_EQ(RotateRight(x, n), x) << n;
  }
  // Top bit and bit 0 set: rotating left by 4 moves them to bits 3 and 4.
  const T ends = static_cast<T>((std::make_unsigned_t<T>{1} << (w - 1)) | 1u);
  EXPECT_EQ(RotateLeft(ends, 4), T{0x18});
  EXPECT_EQ(RotateLeft(ends, 4 + w), T{0x18});
  for (unsigned n = 0; n < w; ++n) {
    EXPECT_EQ(RotateRight(RotateLeft(x, n), n), x) << n;
    EXPECT_EQ(RotateRight(x, n), RotateLeft(x, w - n)) << n;
  }
}

TYPED_TEST(BitWordTest, ShiftsAreLogicalAndTakeTheCountModuloTheWidth) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  const T allOnes = static_cast<T>(-1);
  // A logical shift brings in zeros even for a negative signed value.
  EXPECT_EQ(ShiftRight(allOnes, w - 1), T{1});
  EXPECT_EQ(ShiftRight(allOnes, w), allOnes);
  EXPECT_EQ(ShiftLeft(T{1}, w + 3), T{8});
  EXPECT_EQ(ShiftLeft(T{3}, 0), T{3});
}

TYPED_TEST(BitWordTest, SingleBits) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  T x = 0;
  SetBit(x, w - 1);
  SetBit(x, w + 2);  // bit 2
  EXPECT_TRUE(TestBit(x, w - 1));
  EXPECT_TRUE(TestBit(x, 2));
  EXPECT_TRUE(TestBit(x, 2 + w));
  EXPECT_FALSE(TestBit(x, 1));
  ClearBit(x, w - 1);
  EXPECT_EQ(x, T{4});
  ClearBit(x, 2);
  EXPECT_EQ(x, T{0});
}

TYPED_TEST(BitWordTest, LogicOperations) {
  using T = TypeParam;
  EXPECT_EQ(BitAnd(T{0b1100}, T{0b1010}), T{0b1000});
  EXPECT_EQ(BitOr(T{0b1100}, T{0b1010}), T{0b1110});
  EXPECT_EQ(BitXor(T{0b1100}, T{0b1010}), T{0b0110});
  EXPECT_EQ(BitNot(T{0}), static_cast<T>(-1));
}

TEST(BitUtils, ByteSwaps) {
  const uint8_t in32[4] = {0x11, 0x22, 0x33, 0x44};
  uint32_t v32;
  std::memcpy(&v32, in32, 4);
  v32 = Swap32(v32);
  uint8_t out32[4];
  std::memcpy(out32, &v32, 4);
  EXPECT_EQ(std::vector<uint8_t>(out32, out32 + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  static_assert(Swap32(Swap32(0xDEADBEEF)) == 0xDEADBEEF);
}

TEST(BitUtils, SignExtend16) {
  struct Row {
    uint32_t in;
    int32_t want;
  } rows[] = {{0xFFFF, -1}, {0x7FFF, 32767}, {0x8000, -32768}, {0x12345678, 0x5678}, {0xABCD8001, -32767}};
  for (const Row& r : rows) EXPECT_EQ(SignExtend16(r.in), r.want) << std::hex << r.in;
}

TEST(BitUtils, BigEndianAfterTheFirstByte) {
  const uint8_t buffer[] = {0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB};
  EXPECT_EQ(ReadUInt32BEFromByte1(buffer), 0x12345678u);
}

namespace one {
class TShape : public TKxObject {
  KX_DECLARE_CLASS(TShape, TKxObject)
};
class TCircle : public TShape {
  KX_DECLARE_CLASS(TCircle, TShape)
};
}  // namespace one
namespace other {
// Same name as one::TShape, different class.
class TShape : public TKxObject {
  KX_DECLARE_CLASS(TShape, TKxObject)
};
}  // namespace other

TEST(BitUtils, IsInstanceOfGoesByClassIdentity) {
  one::TCircle circle;
  one::TShape shape;
  EXPECT_TRUE(IsInstanceOf(&circle, one::TCircle::StaticClass()));
  EXPECT_TRUE(IsInstanceOf(&circle, one::TShape::StaticClass()));
  EXPECT_TRUE(IsInstanceOf(&circle, TKxObject::StaticClass()));
  EXPECT_FALSE(IsInstanceOf(&shape, one::TCircle::StaticClass()));
  EXPECT_FALSE(IsInstanceOf(&circle, other::TShape::StaticClass()));
  EXPECT_FALSE(IsInstanceOf(nullptr, TKxObject::StaticClass()));
}

}  // namespace
}  // namespace kx
