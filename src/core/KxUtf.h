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
// "?" (Utf8ToUtf16Buffer treats its last character apart, see there), and an
// unpaired surrogate is dropped when converting to UTF-8.  UTF-16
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

// The UTF-8 form of w, tagged CP_UTF8; unpaired surrogates produce nothing.
AnsiString EncodeUtf8(std::u16string_view w);
// The UTF-16 form of s read as UTF-8; characters above U+FFFF become
// surrogate pairs and every malformed sequence becomes one "?".
WideString DecodeUtf8(std::string_view s);

// The converters behind both the routines above and the U+FFFD-replacing
// pair of KxUnicode.h: a malformed UTF-8 sequence becomes replacement, an
// unpaired surrogate becomes the UTF-8 form of replacement (nothing when
// replacement is 0).
std::string Utf16ToUtf8Replacing(std::u16string_view w, char32_t replacement);
WideString Utf8ToUtf16Replacing(std::string_view s, char16_t replacement);

// EncodeUtf8 of the UTF-16 units held as bytes (units of two bytes, most
// significant first when bigEndian; an odd last byte is not read) into out,
// which is resized to them (its capacity is kept): one pass, no UTF-16 copy.
void Utf16BytesToUtf8(const uint8_t* src, size_t bytes, bool bigEndian, TBytes& out);

// The UTF-16 units DecodeUtf8 makes of s, as bytes (most significant first
// when bigEndian) in out, which is resized to them (its capacity is kept).
void DecodeUtf8Bytes(std::string_view s, bool bigEndian, TBytes& out);

// Converts whole characters while their bytes fit in dstSize - 1, writes a
// zero byte after them and returns their number + 1.  With a null dst returns
// the bytes all srcChars units need + 1.  dstSize 0 writes nothing and
// returns 0.
uint32_t Utf16ToUtf8Raw(uint8_t* dst, uint32_t dstSize, const char16_t* src, uint32_t srcChars);

// Converts srcChars units into at most dstSize bytes and returns the bytes
// written (no terminator).  The characters before the last one fill at most
// dstSize - 1 bytes (stopping before the first that does not fit); the last
// character is then written after them, or one "?" when it does not fit in
// what is left.  With a null dst returns the bytes all units need.
uint32_t Utf16ToUtf8Buffer(uint8_t* dst, uint32_t dstSize, const char16_t* src, uint32_t srcChars);
// Utf16ToUtf8Buffer over srcChars units held as bytes (2 * srcChars of
// them, no alignment needed), most significant byte first when bigEndian.
uint32_t Utf16BytesToUtf8Buffer(uint8_t* dst, uint32_t dstSize, const uint8_t* src, uint32_t srcChars,
                                bool bigEndian);

// Converts srcBytes bytes into at most dstChars units and returns the units
// written (no terminator).  The bytes before the last start byte (see
// Utf8LastCharStart) are decoded like DecodeUtf8, stopping before the first
// character that does not fit.  The bytes from the last start byte on are
// one final character, written after them when its units fit: a sequence
// cut short by the end of the buffer (61 C3) is left out, so a value cut
// inside a character keeps its whole characters; bytes that are not exactly
// one well-formed character (61 C3 80 80) give one "?".  With a null dst
// returns the units ample room would receive.
uint32_t Utf8ToUtf16Buffer(char16_t* dst, uint32_t dstChars, const uint8_t* src, uint32_t srcBytes);

// The 0-based index of the last byte among the final six (all of them when
// len < 7) that is not a continuation byte; len - 1 when there is none; -1
// for len 0.
int32_t Utf8LastCharStart(const uint8_t* buf, uint32_t len);
// The bytes of the well-formed UTF-8 character at p (avail > 0 bytes there):
// no overlong form, surrogate or value past U+10FFFF; 0 when none starts
// there.
size_t Utf8CharLength(const uint8_t* p, size_t avail);
// The number of bytes of an unfinished UTF-8 sequence at the end of buf (0
// when it ends on a whole character); looks back at most six bytes and
// accepts the 5- and 6-byte lead bytes.
uint32_t Utf8IncompleteTail(const uint8_t* buf, uint32_t len);

// Swap the two bytes of every 16-bit unit of the first byteCount & ~1 bytes;
// an odd last byte is left alone (InPlace) or not copied (Copy).  src and dst
// may be the same buffer.
void SwapUtf16InPlace(void* buf, uint32_t byteCount);
void SwapUtf16Copy(const void* src, void* dst, uint32_t byteCount);

// Bulk steps between native UTF-16 units and one byte a character (the
// Latin-1 range, as the interpreter's compact strings hold it), 16 units at
// a time where the processor allows.  The OR of all units (bounding the
// largest one), with surrogates set when any unit is a surrogate (left as
// it was otherwise); each unit's low byte (meant for units below 0x100);
// each byte as a unit.
char16_t Utf16UnitsSummary(const char16_t* src, size_t units, bool& surrogates);
void NarrowUtf16Units(const char16_t* src, uint8_t* dst, size_t units);
void WidenToUtf16Units(const uint8_t* src, char16_t* dst, size_t count);

// Well-formed UTF-8 of characters below U+10000 -> UTF-16 units, for
// callers that hand anything else to a decoder of their own: false (dst
// left partly written) at the first ill-formed sequence (a stray or missing
// continuation byte, an overlong form, an encoded surrogate, a sequence cut
// short by the end) and at any 4-byte sequence.  Else units := the units
// written (at most size, so dst needs room for size; slots past them may be
// written too) and bits := the OR of the units above U+007F (0 for ASCII),
// which tells whether any is above U+00FF.
bool DecodeUtf8Bmp(const uint8_t* src, size_t size, char16_t* dst, size_t& units, char16_t& bits);

// Bytes in the locale's ANSI code page -> UTF-8 text (tagged CP_UTF8).
AnsiString AnsiBytesToUtf8(const TBytes& bytes);
// UTF-8 text -> 8-bit text in the locale's ANSI code page, tagged with it.
AnsiString Utf8ToAnsiString(std::string_view s);

// The byte at the 1-based index, with charLen set to 1.  An index outside 1
// to s.size() raises EArgumentOutOfRangeException.
int32_t CodePointAt(std::string_view s, int32_t index, int32_t& charLen);
// The 1-based index of the character after the one at index: index + 1, or,
// when the process's default code page is a multi-byte one and the byte at
// index starts a valid multi-byte character, index + its length.  An index
// outside 1 to s.size() raises EAssertionFailed (a broken precondition).
int32_t NextCharIndex(std::string_view s, int32_t index);

// ---- single UTF-16 characters ----

constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at p (avail > 0 units there); len := the units it spans, 2
// for a surrogate pair and 1 otherwise.  An unpaired surrogate comes back as
// itself: callers that refuse it test the result with the two tests above.
constexpr char32_t ReadUtf16CodePoint(const char16_t* p, size_t avail, size_t& len) {
  const char32_t c = p[0];
  if (IsHighSurrogate(c) && avail >= 2 && IsLowSurrogate(p[1])) {
    len = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
  }
  len = 1;
  return c;
}

// Writes the UTF-16 form of the code point c (at most U+10FFFF) to out: one
// unit below U+10000, else a surrogate pair.  Returns the units written.
constexpr size_t WriteUtf16CodePoint(char32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace kx
