// Text encodings: conversions between the library's two string kinds (8-bit
// AnsiString carrying its code page, UTF-16 WideString) and byte arrays.
//
// Encoding is the abstract base; its subclasses are ANSI (the locale's ANSI
// code page, taking and giving 8-bit text as UTF-8), ASCII (the same
// conversions, flagged single-byte), Unicode (UTF-16LE), BigEndianUnicode
// (UTF-16BE), UTF8, and CodePageEncoding for any other code page.  The five
// singletons (Encoding::ASCII() ... Encoding::UTF8(), and Default(), which is
// UTF8()) exist from the encodings' start-up step to their shut-down step;
// GetEncoding() hands out the singleton or the cached CodePageEncoding of a
// code page.  Callers never free what these return.  Encoding objects are
// immutable and keep no per-call state: any thread may use them.
//
// Conventions of the operations: charIndex (into wide or 8-bit text) is
// 1-based; byteIndex and index (into byte arrays) are 0-based; counts are
// signed 32-bit.  Ranges must lie inside their text or array (a range that
// does not is cut to fit).  Writing into a caller's array never goes past
// its end: GetMaxByteCount(charCount) bytes from byteIndex are always
// enough, and a write that would not fit raises "Invalid buffer length"
// before writing anything.  To widen an 8-bit string is to convert it to
// UTF-16 by its own code page; to narrow is to convert UTF-16 to the
// process's default 8-bit code page (see KxCodePage.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

class TCodePageConverter;

class Encoding : public TKxObject {
  KX_DECLARE_CLASS(Encoding, TKxObject)

 public:
  // 8-bit text -> bytes; by default the text is widened and encoded as wide
  // text (GetBytes).
  virtual TBytes GetAnsiBytes(const AnsiString& s) const;
  // charCount characters of chars from charIndex -> bytes written into bytes
  // at byteIndex; returns the number written.  By default through
  // GetBytesInto of the widened text.
  virtual int32_t GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount,
                                   TBytes& bytes, int32_t byteIndex) const;
  // Wide text -> bytes.
  virtual TBytes GetBytes(std::u16string_view s) const = 0;
  virtual int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                               TBytes& bytes, int32_t byteIndex) const = 0;
  // The bytes (all, or count from index) -> 8-bit text.  All bytes is the range
  // form from 0 over the whole array.  By default the wide text of
  // GetStringRange, narrowed.
  virtual AnsiString GetAnsiString(std::span<const uint8_t> bytes) const;
  virtual AnsiString GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const;
  // The bytes (all, or count from index) -> wide text; all bytes as above.
  virtual WideString GetString(std::span<const uint8_t> bytes) const;
  virtual WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const = 0;
  // The most bytes charCount UTF-16 units can need; the most units byteCount
  // bytes can hold.
  virtual int32_t GetMaxByteCount(int32_t charCount) const { return charCount; }
  virtual int32_t GetMaxCharCount(int32_t byteCount) const { return byteCount; }

  // Whether one byte is one character.
  bool IsSingleByte() const { return FIsSingleByte; }

  static const Encoding* Default();  // the UTF-8 singleton
  static const Encoding* ASCII();
  static const Encoding* ANSI();
  static const Encoding* Unicode();
  static const Encoding* BigEndianUnicode();
  static const Encoding* UTF8();
  // 1200, 1201, 20127, 65001 -> their singletons; the default 8-bit code page
  // (CP_ACP stands for it) -> the ANSI singleton when that converts through
  // the same code page; any other code page -> its CodePageEncoding, made on
  // the first request and kept until shut-down.  Thread-safe.
  static const Encoding* GetEncoding(uint32_t codePage);
  // The bytes in src's encoding -> bytes in dst's (the same object: a copy).
  static TBytes Convert(const Encoding* src, const Encoding* dst, std::span<const uint8_t> bytes);
  static TBytes ConvertRange(const Encoding* src, const Encoding* dst, std::span<const uint8_t> bytes,
                             int32_t index, int32_t count);

 protected:
  bool FIsSingleByte = false;
};

// The locale's ANSI code page (LocaleAnsiEncoding).  8-bit text given to it
// is read as UTF-8 whatever code page it carries, and the 8-bit text it
// makes is UTF-8.
class ANSIEncoding : public Encoding {
  KX_DECLARE_CLASS(ANSIEncoding, Encoding)

 public:
  ANSIEncoding();

  TBytes GetAnsiBytes(const AnsiString& s) const override;
  int32_t GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override;
  AnsiString GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override;

 private:
  const TCodePageConverter* FConverter;
};

// Converts exactly like ANSIEncoding (through the locale's ANSI code page, not
// restricted to 7 bits) but reports itself single-byte.
class ASCIIEncoding : public ANSIEncoding {
  KX_DECLARE_CLASS(ASCIIEncoding, ANSIEncoding)

 public:
  ASCIIEncoding();
};

// UTF-16 little-endian.  8-bit text given to it is widened; the 8-bit text
// it makes is narrowed.  An odd last byte is ignored when decoding.
class UnicodeEncoding : public Encoding {
  KX_DECLARE_CLASS(UnicodeEncoding, Encoding)

 public:
  UnicodeEncoding() : UnicodeEncoding(false) {}

  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override;
  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override;
  int32_t GetMaxCharCount(int32_t byteCount) const override;

 protected:
  explicit UnicodeEncoding(bool bigEndian) : FBigEndian(bigEndian) {}

 private:
  bool SwapsHostOrder() const;

  bool FBigEndian;
};

// UTF-16 big-endian: UnicodeEncoding with each unit's bytes the other way.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
  KX_DECLARE_CLASS(BigEndianUnicodeEncoding, UnicodeEncoding)

 public:
  BigEndianUnicodeEncoding() : UnicodeEncoding(true) {}
};

// UTF-8.  8-bit text passes through as bytes, whatever code page it carries;
// the 8-bit text it makes is UTF-8.  Malformed input follows DecodeUtf8 and
// EncodeUtf8 (KxUtf.h).
class UTF8Encoding : public Encoding {
  KX_DECLARE_CLASS(UTF8Encoding, Encoding)

 public:
  TBytes GetAnsiBytes(const AnsiString& s) const override;
  int32_t GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const override;
  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override;
  AnsiString GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override;
};

// Any other code page, through the platform converter (KxCodePage.h).  8-bit
// text given to it is widened; the 8-bit text it makes is narrowed.  For a
// code page the platform cannot convert, conversions of non-empty input raise
// EConvertError.
class CodePageEncoding : public Encoding {
  KX_DECLARE_CLASS(CodePageEncoding, Encoding)

 public:
  explicit CodePageEncoding(uint32_t codePage);

  uint32_t CodePage() const { return FCodePage; }

  TBytes GetBytes(std::u16string_view s) const override;
  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override;
  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override;

 private:
  uint32_t FCodePage;
  const TCodePageConverter* FConverter;
};

// Widens s: its bytes converted to UTF-16 by its own code page (CP_ACP: the
// default 8-bit code page).  Undefined bytes become U+FFFD; for UTF-8, each
// malformed sequence becomes "?".
WideString AnsiStringToWide(const AnsiString& s);
// w in codePage (CP_ACP, the default: narrowing), tagged with that code page;
// characters it cannot hold become "?".
AnsiString WideToAnsiString(std::u16string_view w, uint32_t codePage = CP_ACP);

// The encodings' start-up step (reads the locale, makes the singletons) and
// shut-down step (frees them, the cached encodings and the converters).
void EncodingsStartup();
void EncodingsShutdown();

}  // namespace kx
