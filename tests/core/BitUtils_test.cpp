/*
 * Checks the bit, rotation, byte-order and class-identity helpers of core/BitUtils.h against
 * values worked out by hand. The typed tests run the same body for signed and unsigned words of 32
 * and 64 bits, writing counts in terms of the width. The byte-order tests work from tables of
 * expected layouts, and RoundTrips, which runs both at compile time and at run time, ties the
 * writers to the readers. The small class families near the end serve the instance test alone. No
 * state passes from one test to another.
 */
#include "core/BitUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kx {
namespace {

// An empty fixture: it exists to give GoogleTest a template to instantiate once per word type,
// which the test bodies see as TypeParam.
template <typename T>
class BitWordTest : public ::testing::Test {};
using BitWords = ::testing::Types<uint32_t, int32_t, uint64_t, int64_t>;
TYPED_TEST_SUITE(BitWordTest, BitWords);

TYPED_TEST(BitWordTest, RotationsTakeTheCountModuloTheWidth) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  // The cast keeps the low word, so the 32-bit types test with 0xDEADBEEF and the 64-bit ones with
  // the whole constant.
  const T x = static_cast<T>(0xF00DCAFEDEADBEEFull);
  // These counts all reduce to 0. In C++ a plain shift by the full width is undefined, so the
  // reduction has to happen before any shift.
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
    // At n = 0 the right-hand side rotates by the full width w, so this line too relies on the
    // count being reduced.
    EXPECT_EQ(RotateRight(x, n), RotateLeft(x, w - n)) << n;
  }
}

TYPED_TEST(BitWordTest, ShiftsAreLogicalAndTakeTheCountModuloTheWidth) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  const T allOnes = static_cast<T>(-1);
  // A logical shift brings in zeros even for a negative signed value.
  EXPECT_EQ(ShiftRight(allOnes, w - 1), T{1});
  // A count of w means 0, so the value comes back unchanged rather than shifted out to zero.
  EXPECT_EQ(ShiftRight(allOnes, w), allOnes);
  EXPECT_EQ(ShiftLeft(T{1}, w + 3), T{8});
  EXPECT_EQ(ShiftLeft(T{3}, 0), T{3});
}

TYPED_TEST(BitWordTest, SingleBits) {
  using T = TypeParam;
  constexpr unsigned w = kBitWidth<T>;
  T x = 0;
  // Bit w - 1 is the sign bit of the signed types, so x is negative there until that bit is
  // cleared again.
  SetBit(x, w - 1);
  SetBit(x, w + 2);  // bit 2
  EXPECT_TRUE(TestBit(x, w - 1));
  EXPECT_TRUE(TestBit(x, 2));
  EXPECT_TRUE(TestBit(x, 2 + w));
  EXPECT_FALSE(TestBit(x, 1));
  ClearBit(x, w - 1);
  // Bit 2 alone is left, hence 4: clearing one bit must not disturb the other.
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
  // Going through memory in both directions makes the expected bytes independent of the host's
  // byte order: a swap reverses them either way.
  std::memcpy(&v32, in32, 4);
  v32 = Swap32(v32);
  uint8_t out32[4];
  std::memcpy(out32, &v32, 4);
  EXPECT_EQ(std::vector<uint8_t>(out32, out32 + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  static_assert(Swap32(Swap32(0xDEADBEEF)) == 0xDEADBEEF);
}

// The low 16 bits alone decide the result. 0x12345678 gives 0x5678, and 0xABCD8001 gives 0x8001 -
// 0x10000 = -32767.
TEST(BitUtils, SignExtend16) {
  struct Row {
    uint32_t in;
    int32_t want;
  } rows[] = {{0xFFFF, -1}, {0x7FFF, 32767}, {0x8000, -32768}, {0x12345678, 0x5678}, {0xABCD8001, -32767}};
  for (const Row& r : rows) EXPECT_EQ(SignExtend16(r.in), r.want) << std::hex << r.in;
}

// The value lies in bytes 1 to 4; 0xAA before and 0xBB after would show up in the result if the
// read began or ended one byte off.
TEST(BitUtils, BigEndianAfterTheFirstByte) {
  const uint8_t buffer[] = {0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB};
  EXPECT_EQ(ReadUInt32BEFromByte1(buffer), 0x12345678u);
  static_assert(ReadUInt32BEFromByte1(std::array<uint8_t, 5>{0, 0xDE, 0xAD, 0xBE, 0xEF}.data()) == 0xDEADBEEF);
}

// The bytes 01 02 .. 08, read from an odd address: most significant byte
// first they are 0x0102..., least significant first ...0201.
TEST(BitUtils, ByteOrderReads) {
  const uint8_t buffer[] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  const uint8_t* p = buffer + 1;
  const struct {
    const char* name;
    // Both values are held in 64 bits, so a narrower result that was sign-extended would differ in
    // its upper bits.
    uint64_t got, want;
  } rows[] = {
      {"GetUInt16BE", GetUInt16BE(p), 0x0102},
      {"GetUInt32BE", GetUInt32BE(p), 0x01020304},
      {"GetUInt64BE", GetUInt64BE(p), 0x0102030405060708},
      {"GetUInt16LE", GetUInt16LE(p), 0x0201},
      {"GetUInt32LE", GetUInt32LE(p), 0x04030201},
      {"GetUInt64LE", GetUInt64LE(p), 0x0807060504030201},
      {"GetBigEndian<uint32_t>", GetBigEndian<uint32_t>(p + 4), 0x05060708},
      {"GetLittleEndian<uint16_t>", GetLittleEndian<uint16_t>(p + 6), 0x0807},
      // The top bit set: no sign extension on the way.
      {"GetUInt16BE high", GetUInt16BE(std::array<uint8_t, 2>{0xFF, 0xFE}.data()), 0xFFFE},
      {"GetUInt32LE high", GetUInt32LE(std::array<uint8_t, 4>{0, 0, 0, 0x80}.data()), 0x80000000},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
}

// Each write lays its bytes out as expected, at an odd address, and touches
// nothing around them.
TEST(BitUtils, ByteOrderWrites) {
  using TWrite = void (*)(uint8_t*, uint64_t);
  // Lambdas without captures convert to the one function pointer type. The narrower ones cut the
  // value to its low bytes, so from 0x0102030405060708 a 16-bit write sees 0x0708.
  const struct {
    const char* name;
    TWrite write;
    std::vector<uint8_t> want;
  } rows[] = {
      {"PutUInt16BE", [](uint8_t* p, uint64_t v) { PutUInt16BE(p, static_cast<uint16_t>(v)); }, {7, 8}},
      {"PutUInt32BE", [](uint8_t* p, uint64_t v) { PutUInt32BE(p, static_cast<uint32_t>(v)); }, {5, 6, 7, 8}},
      {"PutUInt64BE", [](uint8_t* p, uint64_t v) { PutUInt64BE(p, v); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"PutUInt16LE", [](uint8_t* p, uint64_t v) { PutUInt16LE(p, static_cast<uint16_t>(v)); }, {8, 7}},
      {"PutUInt32LE", [](uint8_t* p, uint64_t v) { PutUInt32LE(p, static_cast<uint32_t>(v)); }, {8, 7, 6, 5}},
      {"PutUInt64LE", [](uint8_t* p, uint64_t v) { PutUInt64LE(p, v); }, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& row : rows) {
    // Eleven bytes leave one guard byte before the write and at least two after the longest;
    // comparing the whole buffer checks them as well.
    std::vector<uint8_t> buffer(11, 0xEE);
    row.write(buffer.data() + 1, 0x0102030405060708);
    std::vector<uint8_t> want(11, 0xEE);
    std::copy(row.want.begin(), row.want.end(), want.begin() + 1);
    EXPECT_EQ(buffer, want) << row.name;
  }
}

// Written in one order and read back; the two orders are each other's
// reverse.  Also checked in constant evaluation, where no memcpy runs.
template <TByteOrderWord T>
constexpr bool RoundTrips(T v) {
  std::array<uint8_t, sizeof(T)> big{}, little{};
  PutBigEndian(big.data(), v);
  PutLittleEndian(little.data(), v);
  // For 0xABCD, big holds AB CD and little CD AB. This shows that the orders mirror each other;
  // which one is which is settled by the fixed layouts in the read and write tests.
  for (size_t i = 0; i < sizeof(T); ++i)
    if (big[i] != little[sizeof(T) - 1 - i]) return false;
  return GetBigEndian<T>(big.data()) == v && GetLittleEndian<T>(little.data()) == v;
}
static_assert(RoundTrips<uint16_t>(0xABCD) && RoundTrips<uint32_t>(0x89ABCDEF) &&
              RoundTrips<uint64_t>(0xFEDCBA9876543210));

TEST(BitUtils, ByteOrderRoundTrips) {
  // The narrower calls see the low bits of each value: 0x8000000000000001 becomes 1 in 16 and 32
  // bits.
  for (uint64_t v : {0ull, 1ull, 0x8000000000000001ull, 0xFEDCBA9876543210ull, ~0ull}) {
    EXPECT_TRUE(RoundTrips(static_cast<uint16_t>(v))) << std::hex << v;
    EXPECT_TRUE(RoundTrips(static_cast<uint32_t>(v))) << std::hex << v;
    EXPECT_TRUE(RoundTrips(v)) << std::hex << v;
  }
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

// An object counts as an instance of its own class and of its ancestors, but a base object is not
// one of a derived class. Sharing the name TShape is not enough, and a null object is an instance
// of nothing.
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
