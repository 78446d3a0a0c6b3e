// Code pages: the platform converter behind the Encoding classes, and the
// code pages the locale implies.
//
// TCodePageConverter converts between one code page and UTF-16 through the C
// library's iconv, addressed by a table of code page number -> iconv name.
// It never fails mid-string: bytes the code page does not define (or an
// incomplete character at the end) decode to U+FFFD, and characters it cannot
// hold (or unpaired surrogates) encode to "?".  Each call flushes the
// converter, so no character is held back between calls.  A converter is
// thread-safe: it keeps a small pool of iconv descriptors, one per
// concurrent call.  A code page with no iconv equivalent gives a converter
// whose conversions raise EConvertError.
//
// CodePageConverter() hands out the process-wide converter of a code page,
// made on first request and kept until FreeCodePageConverters() (the
// encodings' shut-down step); callers never free it.
//
// The locale comes from the environment (LC_ALL, then LC_CTYPE, then LANG;
// the first that is set and not empty), read as "language_TERRITORY
// .codeset@modifier".  Two code pages derive from it: the ANSI code page of
// its language (LocaleAnsiCodePage, 1252 for a language without one) and the
// process's default 8-bit code page, the one its codeset names
// (DefaultSystemCodePage, UTF-8 when none or an unknown one is named).
// Nothing here calls setlocale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/KxTypes.h"

namespace kx {

class TCodePageConverter {
 public:
  explicit TCodePageConverter(uint32_t codePage);
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  uint32_t CodePage() const { return FCodePage; }
  // False when the platform has no converter for the code page.
  bool Supported() const { return FSupported; }
  // Whether every character is one byte (false for an unsupported one).
  bool IsSingleByte() const { return FSingleByte; }
  // The most bytes one UTF-16 unit can need in this code page.
  int32_t MaxBytesPerChar() const { return FMaxBytesPerChar; }
  // Whether b alone is an incomplete character (it starts a multi-byte one).
  bool IsLeadByte(uint8_t b) const { return (FLeadBytes[b >> 6] >> (b & 63)) & 1; }
  // The length of the character that starts at p (avail > 0 bytes there):
  // the length of a valid multi-byte character, else 1.
  size_t CharLength(const uint8_t* p, size_t avail) const;
  // The number of bytes at the end of the given bytes that begin a character not
  // finished there (0 for a single-byte or unsupported code page): what a
  // reader of text in pieces keeps for the next piece.
  size_t IncompleteTail(std::span<const uint8_t> bytes) const;

  // Append the conversion of bytes / chars to out.
  void Decode(std::span<const uint8_t> bytes, WideString& out) const;
  void Encode(std::u16string_view chars, TBytes& out) const;
  void Encode(std::u16string_view chars, std::string& out) const;

 private:
  class TPool;

  void CheckSupported() const;

  uint32_t FCodePage;
  bool FSupported = false;
  bool FSingleByte = false;
  int32_t FMaxBytesPerChar = 0;
  uint64_t FLeadBytes[4] = {};
  std::unique_ptr<TPool> FToUtf16;
  std::unique_ptr<TPool> FFromUtf16;
};

// The process-wide converter of codePage (CP_ACP gives the default code
// page's).  Thread-safe; valid until FreeCodePageConverters.
const TCodePageConverter& CodePageConverter(uint32_t codePage);
// Frees every converter, the locale's ANSI converter included, and forgets
// the default code page.  Shut-down only, when no conversion runs.
void FreeCodePageConverters();
// In a forked child: new converters from here on, the inherited ones left
// as they are (a thread of the parent may have been using their locks).
void RenewCodePageConverters();

// The current locale identifier without its ".codeset" and "@modifier"
// (en_US for "en_US.UTF-8"), at most 255 bytes; empty when none is set.
std::string GetLocaleIdentifier();

// One row of a language -> code page table.
struct TCodePageName {
  std::string_view Name;
  uint32_t CodePage;
};
// Exact, case-sensitive search of table; codePage is set on a match.
bool LookupCodePage(std::string_view name, std::span<const TCodePageName> table, uint32_t& codePage);
// The ANSI code page of the current locale's language (1252 when it has
// none), read from the environment now.
uint32_t LocaleAnsiCodePage();
// The converter of LocaleAnsiCodePage, made on the first call and returned by
// every later one (the locale is read once).  Thread-safe.
const TCodePageConverter& LocaleAnsiEncoding();

// The code page of the codeset the locale names, read from the environment
// now: 65001 when it names none or one this library does not know.
uint32_t LocaleCodesetCodePage();
// The process's default 8-bit code page, the one CP_ACP stands for: the
// LocaleCodesetCodePage of the environment at start-up.  Thread-safe.
uint32_t DefaultSystemCodePage();
// Reads the locale again: called by the encodings' start-up step.
void InitDefaultSystemCodePage();

}  // namespace kx
