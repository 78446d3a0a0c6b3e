#include "crypto/KxBase64.h"

#include <array>

#include "core/KxExceptions.h"
#include "core/KxStreams.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

namespace {

constexpr int8_t kNotADigit = -1;

// Character code -> digit value (0..63), kNotADigit for every other code
// below 128; the fill character is recognised before the table is asked.
constexpr std::array<int8_t, 128> MakeDecodeTable() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = kNotADigit;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(TBase64::kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 128> kDecodeTable = MakeDecodeTable();

bool IsDigit(uint8_t c) { return c < 128 && kDecodeTable[c] != kNotADigit; }

// Stream chunks: 65535 input bytes (a multiple of 3) encode to 87380
// characters; 65535 characters decode to at most 49151 bytes.
constexpr int32_t kStreamChunk = 65535;
constexpr int32_t kEncodedChunk = 87380;

// Reads until `count` bytes arrived or the stream ends; returns the bytes read.
// A stream may hand out fewer bytes than asked without being at its end, and
// a short chunk in the middle would put a fill character inside the text.
int32_t ReadChunk(TStream* source, uint8_t* buffer, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    int32_t n = source->Read(buffer + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// A range that reads anything must lie inside the array.
void CheckRange(const TBytes& data, int32_t offset, int32_t count) {
  if (count > 0 && (offset < 0 || int64_t{offset} + count > static_cast<int64_t>(data.size())))
    throw Exception(SInvalidInputArgs);
}

void CheckStreams(TStream* source, TStream* dest) {
  if (!source || !dest || source == dest) throw Exception(SInvalidInputArgs);
}

}  // namespace

// ---- TBase64 ----------------------------------------------------------------

TBytes TBase64::Encode(const TBytes& data) {
  return EncodeRange(data, 0, static_cast<int32_t>(data.size()));
}

TBytes TBase64::EncodeRange(const TBytes& data, int32_t offset, int32_t count) {
  CheckRange(data, offset, count);
  // In size_t: count + 2 overflows 32 bits near the top of the range, and a
  // negative count encodes nothing.
  const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
  TBytes out((length + 2) / 3 * 4);
  int32_t n = 0;
  EncodeBlock(data.data(), offset, count, out.data(), 0, n);
  return out;
}

void TBase64::EncodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount) {
  outCount = 0;
  if (count <= 0) return;
  const uint8_t* in = data + offset;
  uint8_t* out = output + outOffset;
  int32_t i = 0;
  for (; i <= count - 3; i += 3) {  // i + 3 could overflow
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (int32_t rest = count - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : kFill;
    *out++ = kFill;
  }
  outCount = static_cast<int32_t>(out - (output + outOffset));
}

TBytes TBase64::Decode(const TBytes& data) {
  return DecodeRange(data, 0, static_cast<int32_t>(data.size()));
}

TBytes TBase64::DecodeRange(const TBytes& data, int32_t offset, int32_t count) {
  CheckRange(data, offset, count);
  TBytes out(count > 0 ? static_cast<size_t>(count) * 3 / 4 : 0);
  int32_t n = 0, remaining = 0;
  bool end = true;
  DecodeBlock(data.data(), offset, count, out.data(), 0, n, remaining, end);
  if (static_cast<size_t>(n) < out.size()) out.resize(static_cast<size_t>(n));
  return out;
}

void TBase64::DecodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount, int32_t& remaining,
                          bool& endReached) {
  outCount = 0;
  remaining = 0;
  if (count <= 0) return;
  const uint8_t* in = data + offset;
  uint8_t* out = output + outOffset;
  uint32_t bits = 0;       // accumulator, lowest `held` bits valid
  int held = 0;            // bits in the accumulator
  int digits = 0;          // digits of the current group
  int32_t produced = 0;    // bytes written
  int32_t grouped = 0;     // bytes of the completed groups
  int32_t afterGroup = 0;  // index of the character after the last completed group
  for (int32_t i = 0; i < count; ++i) {
    uint8_t c = in[i];
    if (c >= 128) continue;
    if (c == kFill) {
      endReached = true;
      break;
    }
    int8_t d = kDecodeTable[c];
    if (d == kNotADigit) continue;
    bits = bits << 6 | static_cast<uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[produced++] = static_cast<uint8_t>(bits >> held);
      bits &= (1u << held) - 1;
    }
    if (++digits == 4) {
      digits = 0;
      grouped = produced;
      afterGroup = i + 1;
    }
  }
  outCount = endReached ? produced : grouped;
  remaining = count - afterGroup;
}

void TBase64::EncodeStream(TStream* source, TStream* dest) {
  CheckStreams(source, dest);
  TBytes in(kStreamChunk), out(kEncodedChunk);
  for (;;) {
    int32_t n = ReadChunk(source, in.data(), kStreamChunk);
    if (n == 0) break;
    int32_t outCount = 0;
    EncodeBlock(in.data(), 0, n, out.data(), 0, outCount);
    dest->WriteBuffer(out.data(), outCount);
    if (n < kStreamChunk) break;
  }
}

void TBase64::DecodeStream(TStream* source, TStream* dest) {
  CheckStreams(source, dest);
  TBytes in(kStreamChunk), out(kStreamChunk);
  int32_t carried = 0;  // digits of an unfinished group, at the front of `in`
  for (;;) {
    int32_t want = kStreamChunk - carried;
    int32_t got = ReadChunk(source, in.data() + carried, want);
    int32_t n = carried + got;
    bool last = got < want;
    if (n == 0) break;
    bool end = last;
    int32_t outCount = 0, remaining = 0;
    DecodeBlock(in.data(), 0, n, out.data(), 0, outCount, remaining, end);
    dest->WriteBuffer(out.data(), outCount);
    if (last || end) break;
    // The characters after the last completed group hold at most 3 digits;
    // only those are kept, so every chunk makes progress even when it is
    // made almost entirely of skipped characters.
    carried = 0;
    for (int32_t i = n - remaining; i < n; ++i)
      if (IsDigit(in[i])) in[carried++] = in[i];
  }
  dest->SetSize(dest->GetPosition());
}

// ---- Byte routines ----------------------------------------------------------

uint32_t Reverse4Bits(uint32_t value) {
  return (value & 1) << 3 | (value & 2) << 1 | (value & 4) >> 1 | (value & 8) >> 3;
}

// A word read in one byte order and written in the other has its bytes
// reversed, on any host.
void ByteSwap32Array(const void* source, void* dest, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    PutUInt32BE(cryptobytes::At(dest, 4 * i), GetUInt32LE(cryptobytes::At(source, 4 * i)));
}

void ByteSwap64Array(const void* source, void* dest, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    PutUInt64BE(cryptobytes::At(dest, 8 * i), GetUInt64LE(cryptobytes::At(source, 8 * i)));
}

int32_t CompareBytes(const void* a, const void* b, int32_t count) {
  // Every byte is visited and no branch depends on the data: `found` turns
  // all-ones at the first difference and keeps `result` from changing after.
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  uint32_t result = 0, found = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t diff = static_cast<uint32_t>(int32_t(y[i]) - int32_t(x[i]));
    uint32_t nonzero = static_cast<uint32_t>(-static_cast<int32_t>((diff | (0u - diff)) >> 31));
    uint32_t take = nonzero & ~found;
    result |= diff & take;
    found |= take;
  }
  return static_cast<int32_t>(result);
}

void ReverseBytes(void* buffer, int32_t offset, int32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  for (int32_t i = 0, j = count - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

uint32_t LcgScramble(uint32_t state, void* buffer, int32_t count) {
  if (!buffer) return state;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i) {
    state = (state ^ p[i]) * kLcgMultiplier + kLcgAddend;
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  return state;
}

}  // namespace kx
