/*
 * Gives the library small helpers for raw buffers, byte arrays, text, hexadecimal, dates and
 * variants. Most buffer helpers trust the caller's length and do not check it against the source
 * or destination, so the caller must provide the room. Narrow and wide variants share templates
 * for trimming and hex, while comparisons go to the collation functions. AnsiBufferToBytes uses
 * the default encoding and so needs the encodings to have been started.
 */
#include "core/CoreUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/CLREncoding.h"
#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

// The decoders read characters '0' (48) .. 'f' (102); those of that range
// that are no hex digit count as 0.
constexpr unsigned kHexFirst = '0';
constexpr unsigned kHexLast = 'f';

// One UTF-16 unit in the process's default 8-bit code page: its byte when
// it has a single-byte form there, else '?'.
unsigned NarrowChar(WideChar c) {
  std::string narrow;
  CodePageConverter(CP_ACP).Encode(std::u16string_view(&c, 1), narrow);
  // A unit that needs two or more bytes becomes '?' (63), which lies inside the decoders' range:
  // it counts as 0 and does not end the decoding.
  return narrow.size() == 1 ? static_cast<uint8_t>(narrow[0]) : unsigned{'?'};
}

bool InHexRange(unsigned c) { return c >= kHexFirst && c <= kHexLast; }

// The values of that range, indexed by code - kHexFirst.
constexpr auto kHexNibbles = [] {
  // Holds 102 - 48 + 1 = 55 entries, computed at compile time: '9' is at index 9 with value 9, 'a'
  // at index 49 with value 10, and 'G' at index 23 with value 0.
  std::array<uint8_t, kHexLast - kHexFirst + 1> t{};
  for (unsigned c = kHexFirst; c <= kHexLast; ++c)
    t[c - kHexFirst] = static_cast<uint8_t>(HexDigitValue(c) < 0 ? 0 : HexDigitValue(c));
  return t;
}();

// Decodes up to len bytes from 2 * len characters, stopping at the first character outside '0' to
// 'f', and returns the whole bytes written. "414G/" gives 4 * 16 + 1 = 65, then 4 * 16 + 0 = 64,
// then stops at '/' and returns 2.
template <typename Char, typename ToByte>
int32_t DecodeHex(const Char* src, uint8_t* dst, int32_t len, ToByte toByte) {
  int32_t j = 0;
  for (; j < len; ++j) {
    unsigned hi = toByte(src[2 * j]);
    if (!InHexRange(hi)) break;
    // Read only after the first digit passed, so a terminating zero in that place ends the loop
    // before anything beyond it is read.
    unsigned lo = toByte(src[2 * j + 1]);
    if (!InHexRange(lo)) break;
    dst[j] = static_cast<uint8_t>(kHexNibbles[hi - kHexFirst] * 16 + kHexNibbles[lo - kHexFirst]);
  }
  return j;
}

// Writes 2 * len characters, high nibble first, and no terminating zero; dst must have that room.
template <typename Char>
void EncodeHex(const uint8_t* src, Char* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    dst[2 * i] = static_cast<Char>(kHexDigits[src[i] >> 4]);
    dst[2 * i + 1] = static_cast<Char>(kHexDigits[src[i] & 0x0F]);
  }
}

// Number of characters kept when trailing blanks are cut.  A zero
// character is text like any other: CHAR(6) holding 'a' and a zero keeps
// both.
template <typename Char>
int32_t KeptLength(const Char* p, int32_t len) {
  while (len > 0 && p[len - 1] == Char(' ')) --len;
  return len;
}

// Text of at most `limit` characters up to its first zero.
std::string_view Bounded(const char* p, size_t limit) { return std::string_view(p, strnlen(p, limit)); }

bool IsWideText(const TVariant& v) {
  return v.VarType() == varOleStr || v.VarType() == varUString;
}

bool IsEmptyText(const TVariant& v) { return v.IsText() && v.AsWideString().empty(); }

// Arrays of more than one dimension do not count, so VariantsEqual does not compare them as flat
// bytes.
bool IsByteArray(const TVariant& v) {
  return v.VarType() == (varArray | varByte) && v.DimCount() == 1;
}

}  // namespace

// ---- memory and byte arrays ----

void CopyBuffer(const void* src, void* dst, int32_t len) {
  // memmove allows src and dst to overlap.
  if (len > 0) std::memmove(dst, src, static_cast<size_t>(len));
}

void CopyStringBytes(std::string_view s, void* dst, int32_t len) {
  // Takes len as given, without cutting it to s.size(), so s must hold at least len bytes; dst
  // must not overlap it.
  if (len > 0) std::memcpy(dst, s.data(), static_cast<size_t>(len));
}

void CopyArrayBytes(const TBytes& a, void* dst, int32_t len) {
  if (len > 0) std::memcpy(dst, a.data(), static_cast<size_t>(len));
}

void SetBytesFrom(TBytes& a, const void* src, int32_t len) {
  if (len <= 0) {
    a.clear();
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(src);
  // src must not point into a itself, because assign may overwrite or free the storage it is
  // reading.
  a.assign(p, p + len);
}

// Takes the byte after the text as well, normally its terminator: len 3 gives 4 bytes. src must be
// readable for len + 1 bytes.
void SetBytesZ(TBytes& a, const void* src, int32_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  a.assign(p, p + len + 1);
}

void FillBuffer(void* p, int32_t len, int32_t value) {
  if (len > 0) std::memset(p, value & 0xFF, static_cast<size_t>(len));
}

// Offsets are not checked and dst is not grown, so both ranges must already lie inside their
// arrays. src and dst may be the same array.
void CopyBytesRange(const TBytes& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                    int32_t count) {
  if (count > 0) std::memmove(dst.data() + dstOffset, src.data() + srcOffset, static_cast<size_t>(count));
}

// Tests for emptiness because data() of an empty vector need not be null.
uint8_t* GetBytesPtr(TBytes& a) { return a.empty() ? nullptr : a.data(); }
const uint8_t* GetBytesPtr(const TBytes& a) { return a.empty() ? nullptr : a.data(); }

void AnsiBufferToBytes(TBytes& a, const char* src, int32_t len) {
  // Looks at up to len + 1 characters and stops at the first zero: with len 3, "abcd" gives 4
  // bytes and "ab" gives 2. A negative len reads nothing.
  size_t n = len < 0 ? 0 : strnlen(src, static_cast<size_t>(len) + 1);
  // The default encoding is UTF-8, which passes 8-bit text through, so the bytes arrive unchanged.
  a = Encoding::Default()->GetAnsiBytes(AnsiString(std::string(src, n)));
}

bool SameBytes16(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

// ---- text ----

int32_t WideStrLength(const WideChar* s) {
  if (!s) return 0;
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

WideChar* WideStrCopy(WideChar* dst, const WideChar* src) {
  WideChar* d = dst;
  // The zero is copied before the test ends the loop, so dst needs room for the text plus one
  // unit.
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

WideChar* WideStrLCopy(WideChar* dst, const WideChar* src, int32_t count) {
  int32_t i = 0;
  for (; i < count && src[i]; ++i) dst[i] = src[i];
  // Comes on top of the count units, so dst needs count + 1: "abcd" with count 2 writes 'a', 'b'
  // and a zero.
  dst[i] = 0;
  return dst;
}

int32_t TrimmedLength(const char* p, int32_t len) { return KeptLength(p, len); }
int32_t TrimmedLength(const WideChar* p, int32_t len) { return KeptLength(p, len); }

int32_t TrimRightBufferA(char* p, int32_t len) {
  int32_t kept = KeptLength(p, len);
  // When no blank is cut this writes at p[len], so the buffer needs room for one character beyond
  // len.
  p[kept] = 0;
  return kept;
}

int32_t TrimRightBufferW(WideChar* p, int32_t len) {
  int32_t kept = KeptLength(p, len);
  p[kept] = 0;
  return kept;
}

void TrimRightToStringA(std::string& s, const char* src, int32_t len) {
  // A len of -1 means zero-terminated text. With an explicit len, zeros inside the text are kept.
  if (len == -1) len = static_cast<int32_t>(std::strlen(src));
  s.assign(src, static_cast<size_t>(KeptLength(src, len)));
}

void TrimRightToStringW(WideString& s, const WideChar* src, int32_t len) {
  if (len == -1) len = WideStrLength(src);
  s.assign(src, static_cast<size_t>(KeptLength(src, len)));
}

int CompareAnsiBuffers(const char* p, const char* q, int32_t len) {
  if (len <= 0) return 0;
  // The comparison covers up to 2 * len characters of each buffer, or up to its first zero: len 3
  // looks at 6 at most.
  size_t limit = 2 * static_cast<size_t>(len);
  return AnsiCompareStr(Bounded(p, limit), Bounded(q, limit));
}

int CompareAnsiBuffersIgnoreCase(const char* p, const char* q, int32_t len) {
  if (len <= 0) return 0;
  size_t limit = 2 * static_cast<size_t>(len);
  return AnsiCompareText(Bounded(p, limit), Bounded(q, limit));
}

int CompareWideStrings(const WideChar* p, const WideChar* q) { return WideCompareStr(p, q); }

int CompareWideStringsIgnoreCase(const WideChar* p, const WideChar* q) { return WideCompareText(p, q); }

int CompareAnsiText(const char* p, const char* q) { return AnsiCompareStr(p, q); }

int CompareAnsiTextIgnoreCase(const char* p, const char* q) { return AnsiCompareText(p, q); }

int CompareAnsiStrings(std::string_view a, std::string_view b) { return AnsiCompareStr(a, b); }

int CompareAnsiStringsIgnoreCase(std::string_view a, std::string_view b) { return AnsiCompareText(a, b); }

// ---- hexadecimal ----

std::string IntToHex(uint64_t v, int digits) {
  int count = 1;  // 16 digits hold any 64-bit value
  while (count < 16 && (v >> (4 * count)) != 0) ++count;
  std::string text(static_cast<size_t>(std::max(count, digits)), '0');
  // Fills from the right until v is used up, leaving the leading zeros: 0x123 with digits 5 gives
  // "00123", and with digits 2 still gives "123".
  for (size_t i = text.size(); v != 0; v >>= 4) text[--i] = kHexDigits[v & 15];
  return text;
}

void BytesToHexA(const uint8_t* src, char* dst, int32_t len) { EncodeHex(src, dst, len); }

void BytesToHexW(const uint8_t* src, WideChar* dst, int32_t len) { EncodeHex(src, dst, len); }

int32_t HexToBytesA(const char* src, uint8_t* dst, int32_t len) {
  // Going through uint8_t keeps a character above 0x7F at 128 to 255 where char is signed; that is
  // outside the hex range and ends the decoding.
  return DecodeHex(src, dst, len, [](char c) { return static_cast<unsigned>(static_cast<uint8_t>(c)); });
}

int32_t HexToBytesW(const WideChar* src, uint8_t* dst, int32_t len) {
  // Units below 0x80 skip the code page conversion; the others are judged by their byte in the
  // default code page.
  return DecodeHex(src, dst, len, [](WideChar c) { return c < 0x80 ? unsigned{c} : NarrowChar(c); });
}

// ---- dates and times ----

double TimeStampToDateTime(TTimeStamp ts) {
  // Day 0 is refused along with negative days, while a Time of 0, midnight, is accepted.
  if (ts.Time < 0 || ts.Date <= 0)
    throw EConvertError(Format("'%d.%d' is not a valid timestamp", {ts.Date, ts.Time}));
  // DateDelta moves the day count to the origin of the date-time value, and the milliseconds
  // become a fraction of a day.
  return ComposeDateTime(static_cast<double>(ts.Date) - DateDelta,
                         static_cast<double>(ts.Time) / MSecsPerDay);
}

bool TryEncodeDateYmd(uint16_t year, uint16_t month, uint16_t day, double& date) {
  return TryEncodeDate(year, month, day, date);
}

bool TryEncodeTimeMs(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, double& time) {
  return TryEncodeTime(hour, min, sec, msec, time);
}

bool TryEncodeDateTimeMs(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                         uint16_t min, uint16_t sec, uint16_t msec, double& dateTime) {
  double date, time;
  // Both parts must be valid before dateTime is assigned, so on failure the caller's value is
  // unchanged.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time))
    return false;
  dateTime = ComposeDateTime(date, time);
  return true;
}

double EncodeDateTimeChecked(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                             uint16_t min, uint16_t sec, uint16_t msec) {
  double dateTime;
  if (!TryEncodeDateTimeMs(year, month, day, hour, min, sec, msec, dateTime))
    throw EConvertError("Invalid argument to date encode");
  return dateTime;
}

// ---- variants ----

bool VariantsEqual(const TVariant& v1, const TVariant& v2) {
  // Wide text against any text is settled here, before the null and empty checks, so both sides
  // are compared as UTF-16 whatever their storage.
  if ((IsWideText(v1) && v2.IsText()) || (IsWideText(v2) && v1.IsText()))
    return v1.AsWideString() == v2.AsWideString();
  if (v1.IsNull() || v2.IsNull()) return v1.IsNull() && v2.IsNull();
  // Empty text equals only empty text; settling it here keeps it away from the general comparison
  // with numbers and other types.
  if (IsEmptyText(v1)) return IsEmptyText(v2);
  if (IsEmptyText(v2)) return false;
  bool bytes1 = IsByteArray(v1), bytes2 = IsByteArray(v2);
  if (bytes1 || bytes2) {
    // A byte array equals only another byte array of the same size; the sizes must match before
    // memcmp may use one count for both.
    if (!bytes1 || !bytes2 || v1.ByteCount() != v2.ByteCount()) return false;
    return v1.ByteCount() == 0 || std::memcmp(v1.ByteData(), v2.ByteData(), v1.ByteCount()) == 0;
  }
  return v1.Equals(v2);
}

void SetVariantEmpty(TVariant& v) { v.Clear(); }

void AssignVariant(TVariant& v1, const TVariant& v2) { v1 = v2; }

}  // namespace kx
