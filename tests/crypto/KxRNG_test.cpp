#include "crypto/KxRNG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "core/KxExceptions.h"
#include "core/KxStreams.h"
#include "crypto/KxBase64.h"
#include "crypto/KxCipher.h"

namespace kx {
namespace {

const TBytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                     0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11};
const TBytes kIV = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr int32_t kBlock = 8;  // Blowfish, the generator's whitening cipher

// Generators whose cipher key and IV the test knows, so that a separate
// Blowfish object can take the encryption off their output.
template <class Base>
class TProbe : public Base {
 public:
  TProbe() {
    this->FCipher->SetKey(kKey);
    this->FCipher->SetIV(kIV);
  }
  uint32_t Seed() const { return this->FSeed; }
};
using TProbeLFSR = TProbe<TLqRandomLFSR>;
using TProbeBase = TProbe<TLqRandom>;

// Blowfish-CBC from kIV, as the generator applies it to every call.
TBytes Decrypt(TBytes data) {
  TCipher_Blowfish cipher;
  cipher.SetKey(kKey);
  cipher.SetIV(kIV);
  cipher.Decrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}
TBytes Encrypt(TBytes data) {
  TCipher_Blowfish cipher;
  cipher.SetKey(kKey);
  cipher.SetIV(kIV);
  cipher.Encrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// The register bytes of one Random call, in the order the register gave
// them (the call fills its buffer from the last byte to the first).
TBytes RegisterBytes(TLqRandom& random, int32_t count) {
  TBytes out(static_cast<size_t>(count));
  random.Random(out.data(), count);
  out = Decrypt(out);
  std::reverse(out.begin(), out.end());
  return out;
}

TEST(RandomLFSR, NonPositiveCountLeavesTheBufferAlone) {
  TLqRandomLFSR random;
  TBytes buffer(8, 0xAA);
  random.Random(buffer.data(), 0);
  random.Random(buffer.data(), -5);
  random.RandomRange(buffer, 2, 0);
  EXPECT_EQ(buffer, TBytes(8, 0xAA));
  EXPECT_EQ(random.GeneratedCount(), 0u);
  random.Random(buffer.data(), 8);
  EXPECT_NE(buffer, TBytes(8, 0xAA));
  EXPECT_EQ(random.GeneratedCount(), 8u);
  EXPECT_EQ(random.RegisterBits(), 128);
}

// Read most significant bit first, the register's output bits obey the
// recurrence of its feedback polynomial x^128 + x^7 + x^2 + x + 1:
// b[j + 128] = b[j + 7] ^ b[j + 2] ^ b[j + 1] ^ b[j], across calls of any
// length.  A call of a cipher block or more is the register's bytes in CBC,
// a partial last block included, so decryption shows them; a shorter call
// steps the register by a whole block whose bytes it does not show, so the
// check skips the bits that depend on those.
TEST(RandomLFSR, OutputFollowsTheFeedbackPolynomial) {
  TProbeLFSR random;
  random.RandomizeBytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::vector<int> bits;  // -1: a bit the test cannot see
  for (int32_t count : {7, 64, 1, 300, 13, 8}) {
    if (count < kBlock) {
      TBytes out(static_cast<size_t>(count));
      random.Random(out.data(), count);
      bits.insert(bits.end(), 8 * kBlock, -1);
      continue;
    }
    for (uint8_t b : RegisterBytes(random, count))
      for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  }
  size_t checked = 0;
  for (size_t j = 0; j + 128 < bits.size(); ++j) {
    const int taps[] = {bits[j + 128], bits[j + 7], bits[j + 2], bits[j + 1], bits[j]};
    if (std::count(std::begin(taps), std::end(taps), -1) > 0) continue;
    ASSERT_EQ(taps[0], taps[1] ^ taps[2] ^ taps[3] ^ taps[4]) << "bit " << j;
    ++checked;
  }
  // Inside the 64-byte call; from its last bits across the 1-byte call's
  // block into the next call (this tells that a short call steps the register
  // by exactly one block); inside the 321 bytes of the last calls.
  EXPECT_EQ(checked, (64u * 8 - 128) + (569u - 512u) + (321u * 8 - 128));
  EXPECT_EQ(random.GeneratedCount(), 393u);
}

// A draw shorter than one cipher block is the head of the whitened block that
// a whole-block draw would have given, and moves the register on as far.
TEST(RandomLFSR, ShortDrawIsTheHeadOfAWholeBlock) {
  for (int32_t count = 1; count < kBlock; ++count) {
    TProbeLFSR whole, part;
    whole.RandomizeBytes({7, 7, 7});
    part.RandomizeBytes({7, 7, 7});
    TBytes block(kBlock), head(static_cast<size_t>(count));
    whole.Random(block.data(), kBlock);
    part.Random(head.data(), count);
    EXPECT_EQ(head, TBytes(block.begin(), block.begin() + count)) << "count " << count;
    EXPECT_EQ(part.GeneratedCount(), static_cast<uint32_t>(count));
    TBytes next1(20), next2(20);
    whole.Random(next1.data(), 20);
    part.Random(next2.data(), 20);
    EXPECT_EQ(next1, next2) << "count " << count;
  }
}

// An observer of short draws who knows neither key nor IV: were a short draw
// the register's bytes XOR a fixed mask (the encrypted IV), the XOR of two
// consecutive 4-byte draws would be a stream of the register's own
// recurrence, and six draws would give the next one exactly.  No draw may
// come out as that prediction.
TEST(RandomLFSR, ShortDrawsDoNotPredictTheNext) {
  TLqRandomLFSR random;
  constexpr int kDraws = 40;
  std::vector<TBytes> draws(kDraws, TBytes(4));
  for (TBytes& d : draws) random.Random(d.data(), 4);
  // Register order: each call fills its buffer from the last byte to the first.
  auto registerOrder = [](TBytes d) {
    std::reverse(d.begin(), d.end());
    return d;
  };
  int predicted = 0;
  for (int first = 0; first + 6 < kDraws; ++first) {
    std::vector<int> bits;  // bits of r[k] ^ r[k + 1], most significant first
    for (int k = first; k < first + 5; ++k) {
      const TBytes a = registerOrder(draws[k]), b = registerOrder(draws[k + 1]);
      for (int i = 0; i < 4; ++i)
        for (int bit = 7; bit >= 0; --bit) bits.push_back(((a[i] ^ b[i]) >> bit) & 1);
    }
    for (size_t j = 32; j < 64; ++j) bits.push_back(bits[j + 7] ^ bits[j + 2] ^ bits[j + 1] ^ bits[j]);
    TBytes guess = registerOrder(draws[first + 5]);
    for (int i = 0; i < 4; ++i)
      for (int bit = 0; bit < 8; ++bit) guess[i] ^= static_cast<uint8_t>(bits[160 + 8 * i + (7 - bit)] << bit);
    if (registerOrder(guess) == draws[first + 6]) ++predicted;
  }
  EXPECT_EQ(predicted, 0);
}

// Randomize sums the data into the 16 register bytes, scrambles the 256-byte
// pool from the seed and encrypts it; the output starts again at register
// byte 0.
TEST(RandomLFSR, RandomizeLoadsTheRegister) {
  TProbeLFSR random;
  for (size_t length : {16u, 20u, 3u}) {
    TBytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0xF0 + 7 * i);
    TBytes pool(256, 0);
    for (size_t i = 0; i < length; ++i) pool[i % 16] = static_cast<uint8_t>(pool[i % 16] + data[i]);
    LcgScramble(random.Seed(), pool.data(), 256);
    const TBytes reg = Encrypt(pool);

    RegisterBytes(random, 5);  // moves the output index on
    random.RandomizeBytes(data);
    // Bytes 0-14 come out unchanged; feedback reaches byte 15 first.
    const TBytes got = RegisterBytes(random, 15);
    EXPECT_EQ(got, TBytes(reg.begin(), reg.begin() + 15)) << "length " << length;
  }
}

TEST(RandomLFSR, GeneratorsDifferUnderTheSameSeedBytes) {
  TLqRandomLFSR a, b;
  a.RandomizeBytes({1, 2, 3});
  b.RandomizeBytes({1, 2, 3});
  TBytes x(32), y(32);
  a.Random(x, 0, 32);
  b.Random(y, 0, 32);
  EXPECT_NE(x, y);
}

TEST(RandomLFSR, StreamSeedsLikeBytes) {
  const TBytes data = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 20, 30, 40, 50, 60, 70, 80};
  TProbeLFSR a, b;
  test::TInMemoryStream stream(data);
  stream.Seek(5, soBeginning);
  a.RandomizeFromStream(stream);
  b.RandomizeBytes(data);
  TBytes x(40), y(40);
  a.Random(x.data(), 40);
  b.Random(y.data(), 40);
  EXPECT_EQ(x, y);
}

TEST(RandomLFSR, RangeOutsideTheBufferIsRefused) {
  TLqRandomLFSR random;
  TBytes buffer(8);
  EXPECT_THROW(random.RandomRange(buffer, 4, 5), Exception);
  EXPECT_THROW(random.RandomRange(buffer, -1, 2), Exception);
  random.RandomRange(buffer, 4, 4);
}

// Threads drawing from one generator at once each get a whole run of the
// register for every call: together their calls are exactly the calls of one
// thread making them all in turn, each run once, and every thread's runs in
// the order it drew them.  A call that shared register steps or the cipher's
// chaining with another would give bytes found nowhere in that sequence.
TEST(RandomLFSR, SharedBetweenThreads) {
  constexpr int kThreads = 4, kCalls = 500;
  constexpr int32_t kSize = 37;
  const TBytes seed = {5, 4, 3, 2, 1};
  TProbeLFSR shared, alone;
  shared.RandomizeBytes(seed);
  alone.RandomizeBytes(seed);

  std::map<TBytes, int> position;  // the output of call i of one thread
  for (int i = 0; i < kThreads * kCalls; ++i) {
    TBytes out(kSize);
    alone.Random(out.data(), kSize);
    ASSERT_TRUE(position.emplace(out, i).second) << "call " << i << " repeats an earlier one";
  }

  std::vector<std::vector<TBytes>> drawn(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);  // all threads draw at the same time
  for (auto& mine : drawn)
    threads.emplace_back([&shared, &mine, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kCalls; ++i) {
        TBytes out(kSize);
        shared.Random(out.data(), kSize);
        mine.push_back(std::move(out));
      }
    });
  for (auto& th : threads) th.join();

  std::vector<int> times(kThreads * kCalls, 0);
  for (int t = 0; t < kThreads; ++t) {
    int last = -1;
    for (int i = 0; i < kCalls; ++i) {
      const auto it = position.find(drawn[t][i]);
      ASSERT_TRUE(it != position.end()) << "thread " << t << ", call " << i << ": not a run of the register";
      EXPECT_GT(it->second, last) << "thread " << t << ", call " << i << ": out of the thread's order";
      last = it->second;
      ++times[it->second];
    }
  }
  EXPECT_EQ(times, std::vector<int>(kThreads * kCalls, 1));
  EXPECT_EQ(shared.GeneratedCount(), alone.GeneratedCount());
  EXPECT_EQ(shared.GeneratedCount(), uint32_t{kThreads * kCalls * kSize});
}

// The 32-bit generator: Randomize sums the bytes into the state (byte i
// shifted by 8 * (i mod 4)) and encrypts its four bytes; Random scrambles a
// zeroed buffer from the state and encrypts it.
TEST(Random32, ScramblesFromTheEncryptedState) {
  TProbeBase random;
  EXPECT_EQ(random.RegisterBits(), 32);
  const TBytes data = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02};
  random.RandomizeBytes(data);
  uint32_t state = 0x40302010u + 0x0201u;
  TBytes stateBytes(4);
  for (int i = 0; i < 4; ++i) stateBytes[i] = static_cast<uint8_t>(state >> (8 * i));
  stateBytes = Encrypt(stateBytes);
  state = stateBytes[0] | stateBytes[1] << 8 | stateBytes[2] << 16 | uint32_t(stateBytes[3]) << 24;

  TBytes expected(21, 0);
  LcgScramble(state, expected.data(), 21);
  TBytes got(21);
  random.Random(got.data(), 21);
  EXPECT_EQ(Decrypt(got), expected);
}

}  // namespace
}  // namespace kx
