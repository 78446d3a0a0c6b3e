#include "core/KxUtf.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

constexpr char32_t kBad = 0xFFFFFFFF;
constexpr const char* SArgumentOutOfRange_StringIndex =
    "String index out of range (%d).  Must be >= %d and <= %d";

// The UTF-8 character at P (Avail > 0 bytes there); Len := the bytes it
// spans.  A malformed sequence gives kBad and spans its lead byte and the
// continuation bytes read before the fault (a stray byte alone).
char32_t ReadUtf8(const uint8_t* p, size_t avail, size_t& len) {
  const uint8_t b = p[0];
  if (b < 0x80) {
    len = 1;
    return b;
  }
  char32_t c;
  size_t need;
  char32_t least;
  if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F, need = 2, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F, need = 3, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07, need = 4, least = 0x10000;
  } else {
    len = 1;
    return kBad;
  }
  size_t k = 1;
  for (; k < need && k < avail && (p[k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[k] & 0x3F);
  len = k;
  if (k < need || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBad;
  return c;
}

// The UTF-16 character at P (Avail > 0 units there); Len := 1 or 2 units.
// An unpaired surrogate gives kBad.
char32_t ReadUtf16(const char16_t* p, size_t avail, size_t& len) {
  const char32_t c = ReadUtf16CodePoint(p, avail, len);
  return IsHighSurrogate(c) || IsLowSurrogate(c) ? kBad : c;
}

size_t Utf8Size(char32_t c) {
  return c == kBad ? 0 : c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 bytes of C (kBad writes nothing); returns their number.
size_t PutUtf8(char32_t c, uint8_t* out) {
  switch (Utf8Size(c)) {
    case 1:
      out[0] = static_cast<uint8_t>(c);
      return 1;
    case 2:
      out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      return 2;
    case 3:
      out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      return 3;
    case 4:
      out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      return 4;
  }
  return 0;
}

// The UTF-16 units a conversion reads: native char16_t, or bytes in either
// order (a wire buffer, neither aligned nor in the host's order).  Ascii4
// tests four units at I at once and, when all are below 0x80, writes them as
// four bytes to Out.
struct TNativeUnits {
  const char16_t* P;
  char16_t operator[](size_t i) const { return P[i]; }
  bool Ascii4(size_t i, uint8_t* out) const {
    if ((P[i] | P[i + 1] | P[i + 2] | P[i + 3]) >= 0x80) return false;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(P[i + k]);
    return true;
  }
};

template <bool BigEndian>
struct TByteUnits {
  const uint8_t* P;
  char16_t operator[](size_t i) const {
    const uint8_t first = P[2 * i], second = P[2 * i + 1];
    return static_cast<char16_t>(BigEndian ? first << 8 | second : second << 8 | first);
  }
  bool Ascii4(size_t i, uint8_t* out) const {
    const uint8_t* p = P + 2 * i;
    // The high bytes must be 0 and the low bytes below 0x80.
    const int high = BigEndian ? 0 : 1;
    if ((p[high] | p[high + 2] | p[high + 4] | p[high + 6]) != 0 ||
        ((p[1 - high] | p[3 - high] | p[5 - high] | p[7 - high]) & 0x80) != 0)
      return false;
    for (int k = 0; k < 4; ++k) out[k] = p[2 * k + 1 - high];
    return true;
  }
};

// The character at unit I of Units (I < Count); Len := 1 or 2 units.  An
// unpaired surrogate gives kBad.
template <class Units>
char32_t ReadUnits(const Units& src, size_t i, size_t count, size_t& len) {
  const char32_t c = src[i];
  len = 1;
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (IsHighSurrogate(c) && count - i >= 2 && IsLowSurrogate(src[i + 1])) {
    len = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
  }
  return kBad;
}

// UTF-16 -> UTF-8 of whole characters into at most Room bytes of Dst (null:
// count only), stopping before the first that does not fit; unpaired
// surrogates give nothing.  Returns the bytes written (or needed).
template <class Units>
size_t PutUtf8Prefix(uint8_t* dst, size_t room, const Units& src, size_t units) {
  size_t n = 0;
  for (size_t i = 0; i < units;) {
    if (dst) {
      // ASCII runs four units at a time while four bytes still fit.
      while (units - i >= 4 && room - n >= 4 && src.Ascii4(i, dst + n)) i += 4, n += 4;
      if (i == units) break;
    }
    size_t len;
    const char32_t c = ReadUnits(src, i, units, len);
    const size_t size = Utf8Size(c);
    if (dst) {
      if (size > room - n) break;
      PutUtf8(c, dst + n);
    }
    n += size;
    i += len;
  }
  return n;
}

// Utf16ToUtf8Buffer over any unit source.
template <class Units>
uint32_t PutUtf8Buffer(uint8_t* dst, uint32_t dstSize, const Units& src, uint32_t srcChars) {
  if (!dst) return static_cast<uint32_t>(PutUtf8Prefix(nullptr, 0, src, srcChars));
  if (srcChars == 0 || dstSize == 0) return 0;
  // The last character goes after the others even when some of them had to
  // be left out, so a text cut short still ends as it did.
  const size_t lastUnits =
      srcChars >= 2 && IsHighSurrogate(src[srcChars - 2]) && IsLowSurrogate(src[srcChars - 1]) ? 2 : 1;
  const size_t head = srcChars - lastUnits;
  size_t n = PutUtf8Prefix(dst, dstSize - 1, src, head);
  size_t len;
  uint8_t last[4];
  const size_t size = PutUtf8(ReadUnits(src, head, srcChars, len), last);
  if (dstSize - n < size) {
    dst[n++] = '?';
  } else {
    std::memcpy(dst + n, last, size);
    n += size;
  }
  return static_cast<uint32_t>(n);
}

// UTF-8 -> UTF-16 of whole characters into at most Room units of Dst (null:
// count only), stopping before the first that does not fit; each malformed
// sequence gives one "?".  Returns the units written (or needed).
size_t PutUtf16Prefix(char16_t* dst, size_t room, const uint8_t* src, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes;) {
    size_t len;
    char32_t c = ReadUtf8(src + i, bytes - i, len);
    if (c == kBad) c = u'?';
    const size_t size = c < 0x10000 ? 1 : 2;
    if (dst) {
      if (size > room - n) break;
      WriteUtf16CodePoint(c, dst + n);
    }
    n += size;
    i += len;
  }
  return n;
}

// Whether the n bytes at p are a proper beginning of a well-formed UTF-8
// sequence (Unicode Table 3-7): a lead byte C2..F4, then fewer continuation
// bytes than it announces, the first of them in the range that lead byte
// allows (so overlong forms, surrogates and values above U+10FFFF are not).
bool IsCutUtf8Sequence(const uint8_t* p, size_t n) {
  const uint8_t b = p[0];
  size_t need;
  uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  if (n >= need) return false;
  for (size_t k = 1; k < n; ++k, low = 0x80, high = 0xBF)
    if (p[k] < low || p[k] > high) return false;
  return true;
}

// The last character of a buffer conversion: the n bytes from the last start
// byte on, read as one character.  Writes its units to out (room for 2) and
// returns their number: 0 for a sequence cut short by the end of the buffer
// (the direct mode's conversions of a value cut inside a character rely on
// it being left out), one "?" when the bytes are not exactly one well-formed
// character.
size_t DecodeLastUtf8Char(const uint8_t* p, size_t n, char16_t* out) {
  size_t len;
  const char32_t c = ReadUtf8(p, n, len);
  if (c != kBad && len == n) return WriteUtf16CodePoint(c, out);
  if (IsCutUtf8Sequence(p, n)) return 0;
  out[0] = u'?';
  return 1;
}

const uint8_t* AsBytePtr(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string Utf16ToUtf8Replacing(std::u16string_view w, char32_t replacement) {
  // At most 3 bytes per unit (a pair takes 4 for its 2 units), unless the
  // replacement of a lone unit is itself above U+FFFF.
  std::string out((replacement > 0xFFFF ? 4 : 3) * w.size(), '\0');
  uint8_t* const start = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* p = start;
  for (size_t i = 0; i < w.size();) {
    if (w[i] < 0x80) {
      *p++ = static_cast<uint8_t>(w[i++]);
      continue;
    }
    size_t len;
    char32_t c = ReadUtf16(w.data() + i, w.size() - i, len);
    i += len;
    if (c == kBad) c = replacement ? replacement : kBad;
    p += PutUtf8(c, p);
  }
  out.resize(p - start);
  return out;
}

WideString Utf8ToUtf16Replacing(std::string_view s, char16_t replacement) {
  // At most one unit per byte: a pair takes 2 for its 4 bytes.
  WideString out(s.size(), u'\0');
  char16_t* p = out.data();
  const uint8_t* in = AsBytePtr(s);
  for (size_t i = 0; i < s.size();) {
    if (in[i] < 0x80) {
      *p++ = in[i++];
      continue;
    }
    size_t len;
    const char32_t c = ReadUtf8(in + i, s.size() - i, len);
    i += len;
    if (c != kBad)
      p += WriteUtf16CodePoint(c, p);
    else if (replacement)
      *p++ = replacement;
  }
  out.resize(p - out.data());
  return out;
}

namespace {

template <bool BigEndian>
size_t PutUtf16Bytes(uint8_t* out, const uint8_t* in, size_t bytes) {
  uint8_t* p = out;
  const auto put = [&p](char16_t unit) {
    p[BigEndian ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
    p[BigEndian ? 1 : 0] = static_cast<uint8_t>(unit);
    p += 2;
  };
  for (size_t i = 0; i < bytes;) {
    if (in[i] < 0x80) {
      put(in[i++]);
      continue;
    }
    size_t len;
    const char32_t c = ReadUtf8(in + i, bytes - i, len);
    i += len;
    char16_t units[2] = {u'?', 0};
    const size_t n = c == kBad ? 1 : WriteUtf16CodePoint(c, units);
    for (size_t k = 0; k < n; ++k) put(units[k]);
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

void DecodeUtf8Bytes(std::string_view s, bool bigEndian, TBytes& out) {
  // At most one unit per byte, as in Utf8ToUtf16Replacing.
  out.resize(2 * s.size());
  const size_t n = bigEndian ? PutUtf16Bytes<true>(out.data(), AsBytePtr(s), s.size())
                             : PutUtf16Bytes<false>(out.data(), AsBytePtr(s), s.size());
  out.resize(n);
}

AnsiString EncodeUtf8(std::u16string_view w) { return AnsiString(Utf16ToUtf8Replacing(w, 0), CP_UTF8); }

WideString DecodeUtf8(std::string_view s) { return Utf8ToUtf16Replacing(s, u'?'); }

uint32_t Utf16ToUtf8Raw(uint8_t* dst, uint32_t dstSize, const char16_t* src, uint32_t srcChars) {
  const TNativeUnits units{src};
  if (!dst) return static_cast<uint32_t>(PutUtf8Prefix(nullptr, 0, units, srcChars)) + 1;
  if (dstSize == 0) return 0;
  const size_t n = PutUtf8Prefix(dst, dstSize - 1, units, srcChars);
  dst[n] = 0;
  return static_cast<uint32_t>(n) + 1;
}

uint32_t Utf16ToUtf8Buffer(uint8_t* dst, uint32_t dstSize, const char16_t* src, uint32_t srcChars) {
  return PutUtf8Buffer(dst, dstSize, TNativeUnits{src}, srcChars);
}

uint32_t Utf16BytesToUtf8Buffer(uint8_t* dst, uint32_t dstSize, const uint8_t* src, uint32_t srcChars,
                                bool bigEndian) {
  return bigEndian ? PutUtf8Buffer(dst, dstSize, TByteUnits<true>{src}, srcChars)
                   : PutUtf8Buffer(dst, dstSize, TByteUnits<false>{src}, srcChars);
}

namespace {

// Utf16BytesToUtf8's loop: out has room for 3 bytes per unit.
template <bool BigEndian>
size_t PutUtf8OfUnitBytes(const uint8_t* src, size_t units, uint8_t* out) {
  const TByteUnits<BigEndian> in{src};
  uint8_t* p = out;
  for (size_t i = 0; i < units;) {
    const char32_t c = in[i];
    if (c < 0x80) {
      *p++ = static_cast<uint8_t>(c);
      ++i;
    } else if (c < 0x800) {
      p[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      p[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      p += 2;
      ++i;
    } else if (c < 0xD800 || c > 0xDFFF) {
      p[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      p[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      p += 3;
      ++i;
    } else {
      size_t len;
      p += PutUtf8(ReadUnits(in, i, units, len), p);
      i += len;
    }
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

void Utf16BytesToUtf8(const uint8_t* src, size_t bytes, bool bigEndian, TBytes& out) {
  const size_t units = bytes / 2;
  // At most 3 bytes per unit; a pair takes 4 for its 2 units.
  out.resize(3 * units);
  const size_t n = bigEndian ? PutUtf8OfUnitBytes<true>(src, units, out.data())
                             : PutUtf8OfUnitBytes<false>(src, units, out.data());
  out.resize(n);
}

uint32_t Utf8ToUtf16Buffer(char16_t* dst, uint32_t dstChars, const uint8_t* src, uint32_t srcBytes) {
  if (srcBytes == 0) return 0;
  const size_t tail = static_cast<size_t>(Utf8LastCharStart(src, srcBytes));
  char16_t last[2];
  const size_t lastUnits = DecodeLastUtf8Char(src + tail, srcBytes - tail, last);
  if (!dst) return static_cast<uint32_t>(PutUtf16Prefix(nullptr, 0, src, tail) + lastUnits);
  size_t n = PutUtf16Prefix(dst, dstChars, src, tail);
  if (lastUnits <= dstChars - n) {
    std::copy_n(last, lastUnits, dst + n);
    n += lastUnits;
  }
  return static_cast<uint32_t>(n);
}

int32_t Utf8LastCharStart(const uint8_t* buf, uint32_t len) {
  if (len == 0) return -1;
  const uint32_t look = len < 7 ? len : 6;
  for (uint32_t k = 1; k <= look; ++k) {
    const uint8_t b = buf[len - k];
    if (b < 0x80 || b > 0xBF) return static_cast<int32_t>(len - k);
  }
  return static_cast<int32_t>(len - 1);
}

size_t Utf8CharLength(const uint8_t* p, size_t avail) {
  size_t len;
  return ReadUtf8(p, avail, len) == kBad ? 0 : len;
}

uint32_t Utf8IncompleteTail(const uint8_t* buf, uint32_t len) {
  const uint32_t look = len <= 6 ? len : 6;
  for (uint32_t have = 1; have <= look; ++have) {
    const uint8_t b = buf[len - have];
    if (b < 0x80) return 0;
    if (b & 0x40) {
      const uint32_t announced = !(b & 0x20) ? 2 : !(b & 0x10) ? 3 : !(b & 0x08) ? 4 : (b & 0x04) ? 6 : 5;
      return have < announced ? have : 0;
    }
  }
  return 0;
}

void SwapUtf16InPlace(void* buf, uint32_t byteCount) { SwapUtf16Copy(buf, buf, byteCount); }

void SwapUtf16Copy(const void* src, void* dst, uint32_t byteCount) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const size_t n = byteCount & ~1u;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, s + i, 8);
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(d + i, &x, 8);
  }
  for (; i < n; i += 2) {
    const uint8_t a = s[i];
    d[i] = s[i + 1];
    d[i + 1] = a;
  }
}

char16_t Utf16UnitsSummary(const char16_t* src, size_t units, bool& surrogates) {
  size_t i = 0;
  uint32_t any = 0;
  bool found = false;
#if defined(__SSE2__)
  __m128i anyUnits = _mm_setzero_si128();
  __m128i hits = _mm_setzero_si128();
  const __m128i mask = _mm_set1_epi16(static_cast<int16_t>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<int16_t>(0xD800));
  for (; i + 8 <= units; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    anyUnits = _mm_or_si128(anyUnits, x);
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(x, mask), surrogate));
  }
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), anyUnits);
  for (const uint16_t lane : lanes) any |= lane;
  found = _mm_movemask_epi8(hits) != 0;
#endif
  for (; i < units; ++i) {
    any |= src[i];
    found = found || IsHighSurrogate(src[i]) || IsLowSurrogate(src[i]);
  }
  if (found) surrogates = true;
  return static_cast<char16_t>(any);
}

void NarrowUtf16Units(const char16_t* src, uint8_t* dst, size_t units) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; i + 16 <= units; i += 16) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < units; ++i) dst[i] = static_cast<uint8_t>(src[i]);
}

void WidenToUtf16Units(const uint8_t* src, char16_t* dst, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(x, zero));
  }
#endif
  for (; i < count; ++i) dst[i] = src[i];
}

#if defined(__SSE2__)
// From element 8 - n on: a mask of the first n of eight 16-bit lanes.
constexpr uint16_t kLeadingLanes[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
#endif

bool DecodeUtf8Bmp(const uint8_t* src, size_t size, char16_t* dst, size_t& units, char16_t& bits) {
  const uint8_t* p = src;
  const uint8_t* const end = src + size;
  char16_t* out = dst;
  uint32_t any = 0;
#if defined(__SSE2__)
  __m128i anyUnits = _mm_setzero_si128();
#endif
  while (p < end) {
    uint32_t c = *p;
    if (c < 0x80) {
      // A run of ASCII eight bytes at a time.
      uint64_t word;
#if defined(__SSE2__)
      // All eight widened, and as many taken as lead the word (this one at
      // least): in text that mixes ASCII with other characters a run costs
      // one step, not one a byte.  The units past them are written again.
      // A unit is never written beyond its byte: out - dst <= p - src.
      if (end - p >= 8) {
        std::memcpy(&word, p, 8);
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        const uint64_t high = word & 0x8080808080808080ULL;
        const size_t taken = high == 0 ? 8 : static_cast<size_t>(std::countr_zero(high)) / 8;
        p += taken;
        out += taken;
        continue;
      }
#else
      if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
        for (int k = 0; k < 8; ++k) out[k] = p[k];
        p += 8;
        out += 8;
        continue;
      }
#endif
      *out++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    if (c < 0xE0) {
#if defined(__SSE2__)
      // Up to eight 2-byte characters at once: the lanes (16 bits, lead
      // byte low) that lead the block and are each 110xxxxx 10xxxxxx with a
      // lead above C1.  All eight units are stored, those of the lanes
      // taken count (the rest are written again).
      if (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i form = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(static_cast<int16_t>(0xC0E0))),
                                             _mm_set1_epi16(static_cast<int16_t>(0x80C0)));
        const __m128i overlong = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(0x001E)), _mm_setzero_si128());
        const auto good = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(overlong, form)));
        const int lanes = std::countr_one(good) / 2;
        if (lanes > 0) {
          const __m128i high = _mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0x001F)), 6);
          const __m128i low = _mm_and_si128(_mm_srli_epi16(x, 8), _mm_set1_epi16(0x003F));
          const __m128i units8 = _mm_or_si128(high, low);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units8);
          const __m128i taken = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingLanes + 8 - lanes));
          anyUnits = _mm_or_si128(anyUnits, _mm_and_si128(units8, taken));
          p += 2 * lanes;
          out += lanes;
          continue;
        }
      }
#endif
      // C0 and C1 lead only overlong forms; 80..BF are stray continuations.
      if (c < 0xC2 || end - p < 2) return false;
      const uint32_t c1 = p[1] ^ 0x80u;
      if (c1 > 0x3F) return false;
      c = (c & 0x1F) << 6 | c1;
      p += 2;
    } else if (c < 0xF0) {
      if (end - p < 3) return false;
      const uint32_t c1 = p[1] ^ 0x80u, c2 = p[2] ^ 0x80u;
      if ((c1 | c2) > 0x3F) return false;
      c = (c & 0x0F) << 12 | c1 << 6 | c2;
      if (c < 0x800 || c - 0xD800 < 0x800) return false;
      p += 3;
    } else {
      return false;
    }
    any |= c;
    *out++ = static_cast<char16_t>(c);
  }
#if defined(__SSE2__)
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), anyUnits);
  for (const uint16_t lane : lanes) any |= lane;
#endif
  units = static_cast<size_t>(out - dst);
  bits = static_cast<char16_t>(any);
  return true;
}

AnsiString AnsiBytesToUtf8(const TBytes& bytes) {
  if (bytes.empty()) return AnsiString("", CP_UTF8);
  WideString w;
  LocaleAnsiEncoding().Decode(bytes, w);
  return EncodeUtf8(w);
}

AnsiString Utf8ToAnsiString(std::string_view s) {
  const TCodePageConverter& ansi = LocaleAnsiEncoding();
  const auto codePage = static_cast<uint16_t>(ansi.CodePage());
  std::string out;
  if (!s.empty()) ansi.Encode(DecodeUtf8(s), out);
  return AnsiString(std::move(out), codePage);
}

int32_t CodePointAt(std::string_view s, int32_t index, int32_t& charLen) {
  if (index < 1 || static_cast<size_t>(index) > s.size())
    throw EArgumentOutOfRangeException(
        Format(SArgumentOutOfRange_StringIndex, {index, 1, static_cast<int64_t>(s.size())}));
  charLen = 1;
  return static_cast<uint8_t>(s[index - 1]);
}

int32_t NextCharIndex(std::string_view s, int32_t index) {
  if (index < 1 || static_cast<size_t>(index) > s.size())
    AssertionFailure(kFunctionLibraryUnit);
  const TCodePageConverter& locale = CodePageConverter(DefaultSystemCodePage());
  if (locale.IsSingleByte()) return index + 1;
  return index + static_cast<int32_t>(locale.CharLength(AsBytePtr(s) + index - 1, s.size() - index + 1));
}

}  // namespace kx
