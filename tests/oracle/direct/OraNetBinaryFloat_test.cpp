// BINARY_FLOAT and BINARY_DOUBLE wire bytes against Python's struct module
// (BinaryFloatCases.inc, from gen_binary_float_cases.py), and the order the
// wire form keeps.
#include "oracle/direct/OraNetBinaryFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "TestHex.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;

struct FloatRow {
  const char* Name;
  uint32_t Bits;
  const char* Wire;
};
struct DoubleRow {
  const char* Name;
  uint64_t Bits;
  const char* Wire;
};

#include "BinaryFloatCases.inc"

template <class Codec, class Row>
void CheckRows(std::span<const Row> rows) {
  using T = decltype(Codec::FromBytes(std::declval<typename Codec::TWire>()));
  for (const Row& row : rows) {
    const T value = std::bit_cast<T>(row.Bits);
    const auto wire = Codec::ToBytes(value);
    EXPECT_EQ(ToHex(wire), row.Wire) << row.Name;
    const TBytes bytes = FromHex(row.Wire);
    ASSERT_EQ(bytes.size(), Codec::Size) << row.Name;
    const T back = Codec::FromBytes(std::span<const uint8_t, Codec::Size>(bytes.data(), Codec::Size));
    EXPECT_EQ(std::bit_cast<decltype(row.Bits)>(back), row.Bits) << row.Name;
  }
}

TEST(NetBinaryFloatTest, WireBytes) {
  CheckRows<TNetBinaryFloat>(std::span<const FloatRow>(kFloatRows));
  CheckRows<TNetBinaryDouble>(std::span<const DoubleRow>(kDoubleRows));
}

// The wire bytes compare like the numbers they hold.
template <class Codec, class T>
void CheckOrder(std::mt19937_64& rng) {
  std::vector<T> values = {0, -0.0, std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                           std::numeric_limits<T>::denorm_min(), -std::numeric_limits<T>::denorm_min()};
  using TBits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  while (values.size() < 2000) {
    const T v = std::bit_cast<T>(static_cast<TBits>(rng()));
    if (!std::isnan(v)) values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  for (size_t i = 1; i < values.size(); ++i) {
    const auto a = Codec::ToBytes(values[i - 1]);
    const auto b = Codec::ToBytes(values[i]);
    if (values[i - 1] < values[i]) {
      EXPECT_LT(a, b) << values[i - 1] << " < " << values[i];
    } else if (std::signbit(values[i - 1]) == std::signbit(values[i])) {
      EXPECT_EQ(a, b) << values[i];
    }
  }
}

TEST(NetBinaryFloatTest, WireBytesSortLikeTheValues) {
  std::mt19937_64 rng(7);
  CheckOrder<TNetBinaryFloat, float>(rng);
  CheckOrder<TNetBinaryDouble, double>(rng);
}

}  // namespace
}  // namespace kx
