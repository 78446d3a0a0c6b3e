#include "crypto/KxRNG.h"

#include <sys/time.h>

#include <cstring>

#include "core/KxExceptions.h"
#include "core/KxStreams.h"
#include "crypto/KxBase64.h"
#include "crypto/KxCipher.h"
#include "crypto/KxCryptoMessages.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

namespace {

// The generator's built-in seed: any fixed value serves, the secret is the
// cipher's key.
constexpr uint32_t kBuiltInSeed = 0x6A09E667u;

constexpr int32_t kPoolSize = 256;

// The wall clock in milliseconds (seconds * 1000 + microseconds / 1000),
// wrapping in 32 bits.
uint32_t WallClockMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

uint8_t ReverseBits(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>((r << 1) | ((v >> i) & 1));
  return r;
}

}  // namespace

// ---- TLqRandom

TLqRandom::TLqRandom(TNoInit) : FCipher(std::make_unique<TCipher_Blowfish>()) {
  // A 56-byte key and an 8-byte IV from the operating system's random source.
  FCipher->SetMode(cmCBC);
  FCipher->GenerateKey();
  FCipher->GenerateIV();
  FSeed = kBuiltInSeed;
}

TLqRandom::TLqRandom() : TLqRandom(TNoInit{}) {
  InitRegister();
  Randomize(nullptr, 0, -1);
}

TLqRandom::~TLqRandom() { SecureWipe(&FState, sizeof(FState)); }

void TLqRandom::InitRegister() { FRegisterBits = 32; }

uint32_t TLqRandom::ClockState() const { return WallClockMs() + FGeneratedCount + 1; }

void TLqRandom::Randomize(const uint8_t* data, int32_t offset, int32_t count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (count > 0 && data) {
    FState = 0;
    for (int32_t i = 0; i < count; ++i) FState += uint32_t(data[offset + i]) << (8 * (i % 4));
  } else if (count < 0) {
    FState = ClockState();
  } else {
    FState = FSeed;
  }
  uint8_t bytes[4];
  PutUInt32LE(bytes, FState);
  FCipher->EncryptAndReset(bytes, 4);
  FState = GetUInt32LE(bytes);
  SecureWipe(bytes, sizeof(bytes));
}

template <class Fill>
void TLqRandom::Draw(void* buffer, int32_t count, Fill fill) {
  if (count < 1) return;
  std::lock_guard<std::mutex> guard(FLock);
  // CBC's partial-block rule would XOR a short draw with one fixed block
  // (the encrypted IV), leaving the generator's own bytes in plain sight:
  // a short draw is cut from a whole encrypted block instead.
  uint8_t block[kWhiteningBlock];
  const bool shortDraw = count < kWhiteningBlock;
  uint8_t* out = shortDraw ? block : static_cast<uint8_t*>(buffer);
  const int32_t n = shortDraw ? kWhiteningBlock : count;
  fill(out, n);
  FCipher->EncryptAndReset(out, n);
  if (shortDraw) {
    std::memcpy(buffer, block, static_cast<size_t>(count));
    SecureWipe(block, sizeof(block));
  }
  FGeneratedCount += static_cast<uint32_t>(count);
}

void TLqRandom::Random(void* buffer, int32_t count) {
  Draw(buffer, count, [this](uint8_t* out, int32_t n) {
    std::memset(out, 0, static_cast<size_t>(n));
    FState = LcgScramble(FState, out, n);
  });
}

void TLqRandom::RandomizeBytes(const TBytes& data) {
  Randomize(data.data(), 0, static_cast<int32_t>(data.size()));
}

void TLqRandom::RandomizeFromStream(TStream& stream) {
  stream.SetPosition(0);
  TBytes data(static_cast<size_t>(stream.GetSize()));
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
  RandomizeBytes(data);
  SecureWipe(data.data(), data.size());
}

void TLqRandom::RandomRange(TBytes& buffer, int32_t offset, int32_t count) {
  if (count < 1) return;
  if (offset < 0 || int64_t(offset) + count > int64_t(buffer.size()))
    throw Exception(SInvalidInputArgs);
  Random(buffer.data() + offset, count);
}

// ---- TLqRandomLFSR

TLqRandomLFSR::TLqRandomLFSR() : TLqRandom(TNoInit{}) {
  InitRegister();
  Randomize(nullptr, 0, -1);
}

TLqRandomLFSR::~TLqRandomLFSR() { SecureWipe(FPool, sizeof(FPool)); }

void TLqRandomLFSR::InitRegister() {
  if (FRegisterBits == kRegisterBits) return;
  FRegisterBits = kRegisterBits;
  FRegisterMask = kRegisterBits / 8 - 1;
  // T[v] = v * t carry-less, t the tap byte with its bits reversed: the
  // feedback of x^128 = x^7 + x^2 + x + 1 for the byte v shifted out.
  const uint16_t t = ReverseBits(kTapByte);
  for (int v = 0; v < 256; ++v) {
    uint16_t a = 0;
    for (int bit = 7; bit >= 0; --bit) {
      a = static_cast<uint16_t>(a << 1);
      if ((v >> bit) & 1) a ^= t;
    }
    FFeedback[v] = a;
  }
  Randomize(nullptr, 0, 0);
}

void TLqRandomLFSR::Step128(uint8_t* out, int32_t count) {
  int32_t i = FOutputIndex;
  for (int32_t p = count - 1; p >= 0; --p) {
    const uint8_t c = FPool[i];
    out[p] = c;
    const uint16_t a = FFeedback[c];
    FPool[i] = static_cast<uint8_t>(a);
    FPool[(i - 1) & FRegisterMask] ^= static_cast<uint8_t>(a >> 8);
    i = (i + 1) & FRegisterMask;
  }
  FOutputIndex = i;
}

void TLqRandomLFSR::Random(void* buffer, int32_t count) {
  Draw(buffer, count, [this](uint8_t* out, int32_t n) { Step128(out, n); });
}

void TLqRandomLFSR::Randomize(const uint8_t* data, int32_t offset, int32_t count) {
  std::lock_guard<std::mutex> guard(FLock);
  FOutputIndex = 0;
  if (count > 0 && data) {
    std::memset(FPool, 0, sizeof(FPool));
    for (int32_t i = 0; i < count; ++i) FPool[i % 16] = static_cast<uint8_t>(FPool[i % 16] + data[offset + i]);
  } else if (count < 0) {
    LcgScramble(ClockState(), FPool, kPoolSize);
  } else {
    std::memset(FPool, 0, sizeof(FPool));
  }
  LcgScramble(FSeed, FPool, kPoolSize);
  FCipher->EncryptAndReset(FPool, kPoolSize);
}

}  // namespace kx
