#include "crypto/KxBase64.h"

#include <array>

#include "core/KxExceptions.h"
#include "core/KxStreams.h"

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

// Reads until Count bytes arrived or the stream ends; returns the bytes read.
// A stream may hand out fewer bytes than asked without being at its end, and
// a short chunk in the middle would put a fill character inside the text.
int32_t ReadChunk(TStream* Source, uint8_t* Buffer, int32_t Count) {
  int32_t got = 0;
  while (got < Count) {
    int32_t n = Source->Read(Buffer + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void CheckStreams(TStream* Source, TStream* Dest) {
  if (!Source || !Dest || Source == Dest) throw Exception(SInvalidInputArgs);
}

}  // namespace

// ---- TBase64 ----------------------------------------------------------------

TBytes TBase64::Encode(const TBytes& Data) {
  return EncodeRange(Data, 0, static_cast<int32_t>(Data.size()));
}

TBytes TBase64::EncodeRange(const TBytes& Data, int32_t Offset, int32_t Count) {
  // In size_t: Count + 2 overflows 32 bits near the top of the range, and a
  // negative Count encodes nothing.
  const size_t count = Count > 0 ? static_cast<size_t>(Count) : 0;
  TBytes out((count + 2) / 3 * 4);
  int32_t n = 0;
  EncodeBlock(Data.data(), Offset, Count, out.data(), 0, n);
  return out;
}

void TBase64::EncodeBlock(const uint8_t* Data, int32_t Offset, int32_t Count, uint8_t* Output,
                          int32_t OutOffset, int32_t& OutCount) {
  OutCount = 0;
  if (Count <= 0) return;
  const uint8_t* in = Data + Offset;
  uint8_t* out = Output + OutOffset;
  int32_t i = 0;
  for (; i <= Count - 3; i += 3) {  // i + 3 could overflow
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (int32_t rest = Count - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : kFill;
    *out++ = kFill;
  }
  OutCount = static_cast<int32_t>(out - (Output + OutOffset));
}

TBytes TBase64::Decode(const TBytes& Data) {
  return DecodeRange(Data, 0, static_cast<int32_t>(Data.size()));
}

TBytes TBase64::DecodeRange(const TBytes& Data, int32_t Offset, int32_t Count) {
  TBytes out(Count > 0 ? static_cast<size_t>(Count) * 3 / 4 : 0);
  int32_t n = 0, remaining = 0;
  bool end = true;
  DecodeBlock(Data.data(), Offset, Count, out.data(), 0, n, remaining, end);
  if (static_cast<size_t>(n) < out.size()) out.resize(static_cast<size_t>(n));
  return out;
}

void TBase64::DecodeBlock(const uint8_t* Data, int32_t Offset, int32_t Count, uint8_t* Output,
                          int32_t OutOffset, int32_t& OutCount, int32_t& Remaining,
                          bool& EndReached) {
  OutCount = 0;
  Remaining = 0;
  if (Count <= 0) return;
  const uint8_t* in = Data + Offset;
  uint8_t* out = Output + OutOffset;
  uint32_t bits = 0;       // accumulator, lowest `held` bits valid
  int held = 0;            // bits in the accumulator
  int digits = 0;          // digits of the current group
  int32_t produced = 0;    // bytes written
  int32_t grouped = 0;     // bytes of the completed groups
  int32_t afterGroup = 0;  // index of the character after the last completed group
  for (int32_t i = 0; i < Count; ++i) {
    uint8_t c = in[i];
    if (c >= 128) continue;
    if (c == kFill) {
      EndReached = true;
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
  OutCount = EndReached ? produced : grouped;
  Remaining = Count - afterGroup;
}

void TBase64::EncodeStream(TStream* Source, TStream* Dest) {
  CheckStreams(Source, Dest);
  TBytes in(kStreamChunk), out(kEncodedChunk);
  for (;;) {
    int32_t n = ReadChunk(Source, in.data(), kStreamChunk);
    if (n == 0) break;
    int32_t outCount = 0;
    EncodeBlock(in.data(), 0, n, out.data(), 0, outCount);
    Dest->WriteBuffer(out.data(), outCount);
    if (n < kStreamChunk) break;
  }
}

void TBase64::DecodeStream(TStream* Source, TStream* Dest) {
  CheckStreams(Source, Dest);
  TBytes in(kStreamChunk), out(kStreamChunk);
  int32_t carried = 0;  // digits of an unfinished group, at the front of `in`
  for (;;) {
    int32_t want = kStreamChunk - carried;
    int32_t got = ReadChunk(Source, in.data() + carried, want);
    int32_t n = carried + got;
    bool last = got < want;
    if (n == 0) break;
    bool end = last;
    int32_t outCount = 0, remaining = 0;
    DecodeBlock(in.data(), 0, n, out.data(), 0, outCount, remaining, end);
    Dest->WriteBuffer(out.data(), outCount);
    if (last || end) break;
    // The characters after the last completed group hold at most 3 digits;
    // only those are kept, so every chunk makes progress even when it is
    // made almost entirely of skipped characters.
    carried = 0;
    for (int32_t i = n - remaining; i < n; ++i)
      if (IsDigit(in[i])) in[carried++] = in[i];
  }
  Dest->SetSize(Dest->GetPosition());
}

// ---- Byte routines ----------------------------------------------------------

uint32_t Reverse4Bits(uint32_t Value) {
  return (Value & 1) << 3 | (Value & 2) << 1 | (Value & 4) >> 1 | (Value & 8) >> 3;
}

void ByteSwap32Array(const void* Source, void* Dest, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    detail::StoreRaw(ByteSwap32(detail::LoadRaw<uint32_t>(Source, 4 * i)), Dest, 4 * i);
}

void ByteSwap64Array(const void* Source, void* Dest, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    detail::StoreRaw(ByteSwap64(detail::LoadRaw<uint64_t>(Source, 8 * i)), Dest, 8 * i);
}

int32_t CompareBytes(const void* A, const void* B, int32_t Count) {
  // Every byte is visited and no branch depends on the data: `found` turns
  // all-ones at the first difference and keeps `result` from changing after.
  const uint8_t* a = static_cast<const uint8_t*>(A);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint32_t result = 0, found = 0;
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t diff = static_cast<uint32_t>(int32_t(b[i]) - int32_t(a[i]));
    uint32_t nonzero = static_cast<uint32_t>(-static_cast<int32_t>((diff | (0u - diff)) >> 31));
    uint32_t take = nonzero & ~found;
    result |= diff & take;
    found |= take;
  }
  return static_cast<int32_t>(result);
}

void ReverseBytes(void* Buffer, int32_t Offset, int32_t Count) {
  uint8_t* p = static_cast<uint8_t*>(Buffer) + Offset;
  for (int32_t i = 0, j = Count - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

uint32_t LcgScramble(uint32_t State, void* Buffer, int32_t Count) {
  if (!Buffer) return State;
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i < Count; ++i) {
    State = (State ^ p[i]) * kLcgMultiplier + kLcgAddend;
    p[i] = static_cast<uint8_t>(State >> 24);
  }
  return State;
}

}  // namespace kx
