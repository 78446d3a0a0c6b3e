// Small routines shared by the whole engine: memory and byte-array copies,
// right-trimming of fixed-width text buffers, wide-text length and
// comparison, hexadecimal encoding and decoding, date and time encoding with
// range tests, the day-number time stamp and variant equality.  The byte
// swaps Swap16/32/64 come from BitUtils.h.
//
// The routines sit on the fetch and conversion paths of every row: they work
// in place on caller buffers and check no bounds.  Lengths, offsets and
// buffer sizes are preconditions the caller meets; only the date and time
// routines test their arguments.  All routines are stateless and reentrant.
//
// The text comparisons are the library's locale-aware ones (KxCollation.h);
// 8-bit text is compared as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/BitUtils.h"
#include "core/KxDateTime.h"
#include "core/KxTypes.h"
#include "core/KxVariant.h"

namespace kx {

// ---- memory and byte arrays ----

// Copies len bytes; the areas may overlap.
void CopyBuffer(const void* src, void* dst, int32_t len);
// Copies the first len bytes of s (len <= s.size()).
void CopyStringBytes(std::string_view s, void* dst, int32_t len);
// Copies the first len bytes of a (len <= a.size()).
void CopyArrayBytes(const TBytes& a, void* dst, int32_t len);
// a becomes len bytes copied from src (empty for len <= 0).
void SetBytesFrom(TBytes& a, const void* src, int32_t len);
// a becomes len + 1 bytes copied from src: the text and its terminating zero.
void SetBytesZ(TBytes& a, const void* src, int32_t len);
// Sets len bytes at p to the low 8 bits of value.
void FillBuffer(void* p, int32_t len, int32_t value);
// Copies count bytes from src[srcOffset] to dst[dstOffset] (overlap-safe);
// both ranges lie inside their arrays.
void CopyBytesRange(const TBytes& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                    int32_t count);
// Address of the first element; null for an empty array.
uint8_t* GetBytesPtr(TBytes& a);
const uint8_t* GetBytesPtr(const TBytes& a);
// a becomes the 8-bit text at src (up to len + 1 characters or its first
// zero) in the default encoding (UTF-8).  Needs the encodings' start-up.
void AnsiBufferToBytes(TBytes& a, const char* src, int32_t len);
// Whether two 16-byte areas are equal byte for byte.
bool SameBytes16(const void* a, const void* b);

// ---- text ----

// Units before the first zero; 0 for null.
int32_t WideStrLength(const WideChar* s);
// Copies src with its terminating zero; returns dst.
WideChar* WideStrCopy(WideChar* dst, const WideChar* src);
// Copies src up to its zero or count units, then writes a zero; returns dst.
WideChar* WideStrLCopy(WideChar* dst, const WideChar* src, int32_t count);

// The number of the len characters at p left once trailing blanks are cut
// (zero characters are text and stay).
int32_t TrimmedLength(const char* p, int32_t len);
int32_t TrimmedLength(const WideChar* p, int32_t len);
// Cuts trailing blanks of the len characters at p by writing a zero
// after the last character kept (p holds len + 1 characters); returns the
// number kept.
int32_t TrimRightBufferA(char* p, int32_t len);
int32_t TrimRightBufferW(WideChar* p, int32_t len);
// s becomes the len characters at src without trailing blanks;
// len = -1 means up to the first zero.
void TrimRightToStringA(std::string& s, const char* src, int32_t len);
void TrimRightToStringW(WideString& s, const WideChar* src, int32_t len);

// Locale-aware comparison of two zero-terminated 8-bit texts, looking at no
// more than 2 * len characters of each; -1, 0 or 1.
int CompareAnsiBuffers(const char* p, const char* q, int32_t len);
int CompareAnsiBuffersIgnoreCase(const char* p, const char* q, int32_t len);
// Locale-aware comparison of two zero-terminated wide texts; the sign counts.
int CompareWideStrings(const WideChar* p, const WideChar* q);
int CompareWideStringsIgnoreCase(const WideChar* p, const WideChar* q);
// Locale-aware comparisons of zero-terminated 8-bit texts and of strings;
// -1, 0 or 1.
int CompareAnsiText(const char* p, const char* q);
int CompareAnsiTextIgnoreCase(const char* p, const char* q);
int CompareAnsiStrings(std::string_view a, std::string_view b);
int CompareAnsiStringsIgnoreCase(std::string_view a, std::string_view b);

// ---- hexadecimal ----
//
// The library's one home of hexadecimal text: every unit that writes or
// reads hex digits uses these.

// Digit values 0-15 as upper-case characters.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
// 0-15 for '0'-'9', 'A'-'F' and 'a'-'f'; -1 for any other character.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}
// Upper-case digits of v, high digit first, with leading zeros up to
// `digits` digits; more when v needs them.
std::string IntToHex(uint64_t v, int digits);
// Writes 2 * len upper-case digits, high nibble first; no terminator.
void BytesToHexA(const uint8_t* src, char* dst, int32_t len);
void BytesToHexW(const uint8_t* src, WideChar* dst, int32_t len);
// Decodes up to len character pairs into dst; stops at the first character
// outside '0' (48) .. 'f' (102), a terminating zero included.  Characters in
// that range that are no hex digit count as 0.  Returns the bytes written.
int32_t HexToBytesA(const char* src, uint8_t* dst, int32_t len);
// The same for wide text, each character first narrowed to one byte of the
// process's default 8-bit code page ('?' when it has no single-byte form
// there, so it decodes as 0).
int32_t HexToBytesW(const WideChar* src, uint8_t* dst, int32_t len);

// ---- dates and times ----

// The date-time of a day number and time of day.  A negative Time or a Date
// of 0 or less raises EConvertError "'%d.%d' is not a valid timestamp" (Date,
// then Time).  Time is not compared with the length of a day.
double TimeStampToDateTime(TTimeStamp ts);
// As TryEncodeDate / TryEncodeTime; false leaves the output untouched.
bool TryEncodeDateYmd(uint16_t year, uint16_t month, uint16_t day, double& date);
bool TryEncodeTimeMs(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, double& time);
// Both encodings; the date plus the time, or minus it for a negative date.
bool TryEncodeDateTimeMs(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                         uint16_t min, uint16_t sec, uint16_t msec, double& dateTime);
// TryEncodeDateTimeMs; failure raises EConvertError
// "Invalid argument to date encode".
double EncodeDateTimeChecked(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                             uint16_t min, uint16_t sec, uint16_t msec);

// ---- variants ----

// Equality with the engine's rules for text, nulls, empty text and byte
// arrays ahead of the variant system's own equality.
bool VariantsEqual(const TVariant& v1, const TVariant& v2);
void SetVariantEmpty(TVariant& v);
void AssignVariant(TVariant& v1, const TVariant& v2);

}  // namespace kx
