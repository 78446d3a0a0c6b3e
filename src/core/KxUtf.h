// UTF-8 <-> UTF-16 conversions and 8-bit text helpers.
//
// The single-character steps every UTF-16 walk of the library uses (the
// surrogate tests, reading one code point, writing one) are the inline
// routines at the bottom.
//
// Whole-string conversions (EncodeUtf8, DecodeUtf8) and bounded conversions
// into caller buffers without terminators (Utf16ToUtf8Buffer,
// Utf8ToUtf16Buffer), the UTF-8 boundary tests used to avoid splitting a
// character between two reads, byte swaps of UTF-16 text, conversions between
// UTF-8 and the locale's ANSI code page, and two 8-bit index routines.
//
// Ill-formed input never fails: a malformed UTF-8 sequence (a lead byte and
// the continuation bytes read before the fault, or a stray byte) becomes one
// "?", and an unpaired surrogate is dropped when converting to UTF-8.  UTF-16
// units are native (little-endian) char16_t.  Buffer sizes and counts are
// unsigned 32-bit: bytes for UTF-8, units for UTF-16; the buffer routines
// never write past the size they are given.  Everything here is stateless
// and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxTypes.h"

namespace kx {

// The UTF-8 form of W, tagged CP_UTF8; unpaired surrogates produce nothing.
AnsiString EncodeUtf8(std::u16string_view W);
// The UTF-16 form of S read as UTF-8; characters above U+FFFF become
// surrogate pairs and every malformed sequence becomes one "?".
WideString DecodeUtf8(std::string_view S);

// The converters behind both the routines above and the U+FFFD-replacing
// pair of KxUnicode.h: a malformed UTF-8 sequence becomes Replacement, an
// unpaired surrogate becomes the UTF-8 form of Replacement (nothing when
// Replacement is 0).
std::string Utf16ToUtf8Replacing(std::u16string_view W, char32_t Replacement);
WideString Utf8ToUtf16Replacing(std::string_view S, char16_t Replacement);

// Converts whole characters while their bytes fit in DstSize - 1, writes a
// zero byte after them and returns their number + 1.  With a null Dst returns
// the bytes all SrcChars units need + 1.  DstSize 0 writes nothing and
// returns 0.
uint32_t Utf16ToUtf8Raw(uint8_t* Dst, uint32_t DstSize, const char16_t* Src, uint32_t SrcChars);

// Converts SrcChars units into at most DstSize bytes and returns the bytes
// written (no terminator).  The characters before the last one fill at most
// DstSize - 1 bytes (stopping before the first that does not fit); the last
// character is then written after them, or one "?" when it does not fit in
// what is left.  With a null Dst returns the bytes all units need.
uint32_t Utf16ToUtf8Buffer(uint8_t* Dst, uint32_t DstSize, const char16_t* Src, uint32_t SrcChars);

// Converts SrcBytes bytes into at most DstChars units and returns the units
// written (no terminator).  The characters before the last one (the one that
// starts at Utf8LastCharStart) stop before the first that does not fit; the
// last one is written after them when its units fit.  With a null Dst
// returns the units all bytes decode to.
uint32_t Utf8ToUtf16Buffer(char16_t* Dst, uint32_t DstChars, const uint8_t* Src, uint32_t SrcBytes);

// The 0-based index of the last byte among the final six (all of them when
// Len < 7) that is not a continuation byte; Len - 1 when there is none; -1
// for Len 0.
int32_t Utf8LastCharStart(const uint8_t* Buf, uint32_t Len);
// The number of bytes of an unfinished UTF-8 sequence at the end of Buf (0
// when it ends on a whole character); looks back at most six bytes and
// accepts the 5- and 6-byte lead bytes.
uint32_t Utf8IncompleteTail(const uint8_t* Buf, uint32_t Len);

// Swap the two bytes of every 16-bit unit of the first ByteCount & ~1 bytes;
// an odd last byte is left alone (InPlace) or not copied (Copy).  Src and Dst
// may be the same buffer.
void SwapUtf16InPlace(void* Buf, uint32_t ByteCount);
void SwapUtf16Copy(const void* Src, void* Dst, uint32_t ByteCount);

// Bytes in the locale's ANSI code page -> UTF-8 text (tagged CP_UTF8).
AnsiString AnsiBytesToUtf8(const TBytes& Bytes);
// UTF-8 text -> 8-bit text in the locale's ANSI code page, tagged with it.
AnsiString Utf8ToAnsiString(std::string_view S);

// The byte at the 1-based Index, with CharLen set to 1.  An Index outside 1
// to S.size() raises EArgumentOutOfRangeException.
int32_t CodePointAt(std::string_view S, int32_t Index, int32_t& CharLen);
// The 1-based index of the character after the one at Index: Index + 1, or,
// when the process's default code page is a multi-byte one and the byte at
// Index starts a valid multi-byte character, Index + its length.  An Index
// outside 1 to S.size() raises EAssertionFailed (a broken precondition).
int32_t NextCharIndex(std::string_view S, int32_t Index);

// ---- single UTF-16 characters ----

constexpr bool IsHighSurrogate(char32_t C) { return C >= 0xD800 && C <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// The code point at P (Avail > 0 units there); Len := the units it spans, 2
// for a surrogate pair and 1 otherwise.  An unpaired surrogate comes back as
// itself: callers that refuse it test the result with the two tests above.
constexpr char32_t ReadUtf16CodePoint(const char16_t* P, size_t Avail, size_t& Len) {
  const char32_t c = P[0];
  if (IsHighSurrogate(c) && Avail >= 2 && IsLowSurrogate(P[1])) {
    Len = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (P[1] - 0xDC00);
  }
  Len = 1;
  return c;
}

// Writes the UTF-16 form of the code point C (at most U+10FFFF) to Out: one
// unit below U+10000, else a surrogate pair.  Returns the units written.
constexpr size_t WriteUtf16CodePoint(char32_t C, char16_t* Out) {
  if (C < 0x10000) {
    Out[0] = static_cast<char16_t>(C);
    return 1;
  }
  C -= 0x10000;
  Out[0] = static_cast<char16_t>(0xD800 + (C >> 10));
  Out[1] = static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  return 2;
}

}  // namespace kx
