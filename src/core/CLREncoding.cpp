/*
 * Implements the text encodings, with UTF-16 as the meeting point: a conversion between two
 * different encodings decodes to wide text and encodes that again. The converter-backed classes
 * share a few static helpers that cut the range, convert into a temporary and copy the result into
 * the caller's array. EncodingsStartup must run before the accessors or GetEncoding are used,
 * since it creates the singletons and settles the default code page. Encodings for other code
 * pages are made on demand in a cache guarded by a mutex. The encodings hold plain pointers to
 * converters, so shut-down drops the encodings first and the converters last.
 */
#include "core/CLREncoding.h"

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

// The accessors hand out these raw pointers, so they give null before EncodingsStartup and after
// EncodingsShutdown.
std::unique_ptr<ASCIIEncoding> gASCII;
std::unique_ptr<ANSIEncoding> gANSI;
std::unique_ptr<UnicodeEncoding> gUnicode;
std::unique_ptr<BigEndianUnicodeEncoding> gBigEndianUnicode;
std::unique_ptr<UTF8Encoding> gUTF8;
// The code page gANSI converts through, kept so that GetEncoding can compare it with the default.
// It is 0 while the singletons do not exist.
uint32_t gAnsiCodePage = 0;

// Encodings of the other code pages, in order of creation; only grows.
// A forked child starts a new one (RenewEncodingCache): the encodings
// handed out before stay where they are.
struct TEncodingCache {
  // Held across both the search and the append in GetEncoding, so two threads asking for the same
  // new code page get one object.
  std::mutex Lock;
  // Owned through pointers, so an encoding already handed out keeps its address when the vector
  // grows.
  std::vector<std::unique_ptr<CodePageEncoding>> Items;
};
TForkRenewed<TEncodingCache> gCache;

// Count bytes from Index, cut to the array.
std::span<const uint8_t> Slice(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  if (index < 0 || count <= 0 || static_cast<size_t>(index) >= bytes.size()) return {};
  // With 10 bytes, index 8 and count 5, min(5, 2) leaves the last 2 bytes.
  return bytes.subspan(index, std::min<size_t>(count, bytes.size() - index));
}

// Count units from the 1-based CharIndex, cut to the text.
std::u16string_view Slice(std::u16string_view chars, int32_t charIndex, int32_t count) {
  if (charIndex < 1 || count <= 0 || static_cast<size_t>(charIndex) > chars.size()) return {};
  // substr cuts an overlong count itself: with 5 units, charIndex 4 and count 10 give units 3 and
  // 4, counted from 0.
  return chars.substr(charIndex - 1, count);
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Copies N bytes into Bytes at ByteIndex; nothing is written when they do not
// fit.
int32_t PutBytes(TBytes& bytes, int32_t byteIndex, const void* src, size_t n) {
  // The order of the tests matters: byteIndex is known to be at most size() before the
  // subtraction, which would otherwise wrap. With 10 bytes and byteIndex 8, n = 2 fits and n = 3
  // throws. A byteIndex equal to size() is accepted for n = 0.
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) > bytes.size() || n > bytes.size() - byteIndex)
    throw Exception("Invalid buffer length");
  // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(bytes.data() + byteIndex, src, n);
  return static_cast<int32_t>(n);
}

// 32-bit products as the counts are declared, without overflow traps.
int32_t Times(int32_t n, int32_t k) {
  // Unsigned arithmetic wraps where a signed overflow would be undefined: 1,500,000,000 times 2
  // comes back as -1,294,967,296.
  return static_cast<int32_t>(static_cast<uint32_t>(n) * static_cast<uint32_t>(k));
}

TBytes ConverterBytes(const TCodePageConverter& converter, std::u16string_view chars) {
  TBytes out;
  converter.Encode(chars, out);
  return out;
}

int32_t ConverterBytesInto(const TCodePageConverter& converter, std::u16string_view chars, int32_t charIndex,
                           int32_t charCount, TBytes& bytes, int32_t byteIndex) {
  // Returns before byteIndex is looked at, so a bad byteIndex with nothing to write raises no
  // error.
  if (charCount <= 0) return 0;
  // Encoding into a temporary first means the size is known before the caller's array is touched,
  // so a result that does not fit leaves it unchanged.
  const TBytes out = ConverterBytes(converter, Slice(chars, charIndex, charCount));
  return PutBytes(bytes, byteIndex, out.data(), out.size());
}

WideString ConverterString(const TCodePageConverter& converter, std::span<const uint8_t> bytes, int32_t index,
                           int32_t count) {
  WideString out;
  if (count > 0) converter.Decode(Slice(bytes, index, count), out);
  return out;
}

WideString BytesToWide(std::span<const uint8_t> bytes, uint32_t codePage) {
  // CP_ACP is resolved before the UTF-8 test because the default code page may itself be UTF-8,
  // which goes through DecodeUtf8 and not through a converter.
  if (codePage == CP_ACP) codePage = DefaultSystemCodePage();
  if (codePage == CP_UTF8) return DecodeUtf8(AsText(bytes));
  WideString out;
  CodePageConverter(codePage).Decode(bytes, out);
  return out;
}

}  // namespace

// Encoding

const Encoding* Encoding::Default() { return gUTF8.get(); }
const Encoding* Encoding::ASCII() { return gASCII.get(); }
const Encoding* Encoding::ANSI() { return gANSI.get(); }
const Encoding* Encoding::Unicode() { return gUnicode.get(); }
const Encoding* Encoding::BigEndianUnicode() { return gBigEndianUnicode.get(); }
const Encoding* Encoding::UTF8() { return gUTF8.get(); }

// Resolves CP_ACP, tries the singletons, then searches the cache and appends on a miss. One code
// page therefore yields one pointer while the cache lives, which lets ConvertRange compare
// encodings by address.
const Encoding* Encoding::GetEncoding(uint32_t codePage) {
  const uint32_t defaultCodePage = DefaultSystemCodePage();
  if (codePage == CP_ACP) codePage = defaultCodePage;
  switch (codePage) {
    case CP_UTF16LE: return Unicode();
    case CP_UTF16BE: return BigEndianUnicode();
    case CP_ASCII: return ASCII();
    case CP_UTF8: return UTF8();
  }
  // The ANSI singleton converts through the language's code page, so it
  // stands for the default code page only when the two agree.
  if (codePage == defaultCodePage && codePage == gAnsiCodePage) return ANSI();
  TEncodingCache& cache = *gCache;
  std::lock_guard<std::mutex> guard(cache.Lock);
  for (const auto& encoding : cache.Items)
    if (encoding->CodePage() == codePage) return encoding.get();
  cache.Items.push_back(std::make_unique<CodePageEncoding>(codePage));
  return cache.Items.back().get();
}

TBytes Encoding::Convert(const Encoding* src, const Encoding* dst, std::span<const uint8_t> bytes) {
  return ConvertRange(src, dst, bytes, 0, static_cast<int32_t>(bytes.size()));
}

TBytes Encoding::ConvertRange(const Encoding* src, const Encoding* dst, std::span<const uint8_t> bytes,
                              int32_t index, int32_t count) {
  // The same encoding on both sides copies the range without decoding it, so malformed sequences
  // and an odd last UTF-16 byte survive, which a trip through wide text would not promise.
  if (src == dst) {
    const auto range = Slice(bytes, index, count);
    return TBytes(range.begin(), range.end());
  }
  return dst->GetBytes(src->GetStringRange(bytes, index, count));
}

TBytes Encoding::GetAnsiBytes(const AnsiString& s) const { return GetBytes(AnsiStringToWide(s)); }

// charIndex and charCount count UTF-16 units of the widened text, not bytes of chars: an e-acute
// held as two UTF-8 bytes is one unit here. UTF8Encoding overrides this and counts bytes.
int32_t Encoding::GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                                   int32_t byteIndex) const {
  return GetBytesInto(AnsiStringToWide(chars), charIndex, charCount, bytes, byteIndex);
}

AnsiString Encoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return WideToAnsiString(GetStringRange(bytes, index, count));
}

AnsiString Encoding::GetAnsiString(std::span<const uint8_t> bytes) const {
  return GetAnsiStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

WideString Encoding::GetString(std::span<const uint8_t> bytes) const {
  return GetStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

// ANSIEncoding

ANSIEncoding::ANSIEncoding() : FConverter(&LocaleAnsiEncoding()) { FIsSingleByte = FConverter->IsSingleByte(); }

TBytes ANSIEncoding::GetAnsiBytes(const AnsiString& s) const {
  return ConverterBytes(*FConverter, DecodeUtf8(s.Data));
}

// The range is applied after decoding, so it counts UTF-16 units and not the UTF-8 bytes of chars.
int32_t ANSIEncoding::GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount,
                                       TBytes& bytes, int32_t byteIndex) const {
  // Saves decoding the whole text when nothing is to be written; ConverterBytesInto would return 0
  // as well.
  if (charCount <= 0) return 0;
  return ConverterBytesInto(*FConverter, DecodeUtf8(chars.Data), charIndex, charCount, bytes, byteIndex);
}

TBytes ANSIEncoding::GetBytes(std::u16string_view s) const { return ConverterBytes(*FConverter, s); }

int32_t ANSIEncoding::GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                   TBytes& bytes, int32_t byteIndex) const {
  return ConverterBytesInto(*FConverter, chars, charIndex, charCount, bytes, byteIndex);
}

// Goes from the locale's code page to UTF-16 and on to UTF-8, in place of the base class's
// narrowing to the default code page.
AnsiString ANSIEncoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return EncodeUtf8(ConverterString(*FConverter, bytes, index, count));
}

WideString ANSIEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return ConverterString(*FConverter, bytes, index, count);
}

int32_t ANSIEncoding::GetMaxByteCount(int32_t charCount) const {
  return Times(charCount, FConverter->MaxBytesPerChar());
}

// The base constructor runs first and sets the flag from the converter; this overrides it, even
// where the converter is multi-byte.
ASCIIEncoding::ASCIIEncoding() { FIsSingleByte = true; }

// UnicodeEncoding

// The units' bytes are copied as the host holds them, then swapped where
// the encoding's order is the other one.
bool UnicodeEncoding::SwapsHostOrder() const { return FBigEndian != (std::endian::native == std::endian::big); }

TBytes UnicodeEncoding::GetBytes(std::u16string_view s) const {
  const auto* first = reinterpret_cast<const uint8_t*>(s.data());
  // Each unit is two bytes, so 3 units give 6 bytes, with no byte order mark added.
  TBytes out(first, first + 2 * s.size());
  if (SwapsHostOrder()) SwapUtf16InPlace(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

int32_t UnicodeEncoding::GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                      TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return 0;
  const std::u16string_view units = Slice(chars, charIndex, charCount);
  const int32_t n = PutBytes(bytes, byteIndex, units.data(), 2 * units.size());
  // Swaps just the n bytes written, inside the caller's array. PutBytes has thrown already if they
  // did not fit, so bytes outside the range are not touched.
  if (SwapsHostOrder()) SwapUtf16InPlace(bytes.data() + byteIndex, static_cast<uint32_t>(n));
  return n;
}

WideString UnicodeEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  const auto range = Slice(bytes, index, count);
  // The halving drops an odd last byte: 5 bytes give 2 units.
  WideString out(range.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t first = range[2 * i], second = range[2 * i + 1];
    // Built from byte values, so the host's order plays no part: bytes 41 00 give 0x0041 in
    // little-endian and 0x4100 in big-endian.
    out[i] = static_cast<char16_t>(FBigEndian ? (first << 8) | second : (second << 8) | first);
  }
  return out;
}

int32_t UnicodeEncoding::GetMaxByteCount(int32_t charCount) const { return Times(charCount, 2); }

int32_t UnicodeEncoding::GetMaxCharCount(int32_t byteCount) const {
  return static_cast<int32_t>(static_cast<uint32_t>(byteCount) / 2);
}

// UTF8Encoding

TBytes UTF8Encoding::GetAnsiBytes(const AnsiString& s) const { return TBytes(s.Data.begin(), s.Data.end()); }

int32_t UTF8Encoding::GetAnsiBytesInto(const AnsiString& chars, int32_t charIndex, int32_t charCount,
                                       TBytes& bytes, int32_t byteIndex) const {
  if (charCount <= 0) return charCount;
  // Turns the 1-based charIndex into a 0-based byte index; both it and charCount count bytes of
  // the UTF-8 data. charIndex 3 with charCount 2 copies bytes 2 and 3, and may split a multi-byte
  // character.
  const auto range = Slice(AsBytes(chars.Data), charIndex - 1, charCount);
  return PutBytes(bytes, byteIndex, range.data(), range.size());
}

TBytes UTF8Encoding::GetBytes(std::u16string_view s) const {
  const AnsiString utf8 = EncodeUtf8(s);
  return TBytes(utf8.Data.begin(), utf8.Data.end());
}

int32_t UTF8Encoding::GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                   TBytes& bytes, int32_t byteIndex) const {
  // There is no early return for a count of 0 or less: the slice is then empty, but PutBytes still
  // checks byteIndex and throws when it lies outside the array.
  const AnsiString utf8 = EncodeUtf8(Slice(chars, charIndex, charCount));
  return PutBytes(bytes, byteIndex, utf8.Data.data(), utf8.Data.size());
}

AnsiString UTF8Encoding::GetAnsiStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  // The bytes are copied and tagged as UTF-8 without being decoded, so malformed sequences stay in
  // the result.
  return AnsiString(std::string(AsText(Slice(bytes, index, count))), CP_UTF8);
}

WideString UTF8Encoding::GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return DecodeUtf8(AsText(Slice(bytes, index, count)));
}

// A single UTF-16 unit needs at most 3 bytes in UTF-8. A surrogate pair takes 4 bytes for its two
// units, within the 6 allowed.
int32_t UTF8Encoding::GetMaxByteCount(int32_t charCount) const { return Times(charCount, 3); }

// CodePageEncoding

CodePageEncoding::CodePageEncoding(uint32_t codePage)
    : FCodePage(codePage), FConverter(&CodePageConverter(codePage)) {
  FIsSingleByte = FConverter->IsSingleByte();
}

TBytes CodePageEncoding::GetBytes(std::u16string_view s) const {
  // Empty text returns before the converter is used, so it cannot fail even for a code page the
  // platform does not convert.
  if (s.empty()) return {};
  return ConverterBytes(*FConverter, s);
}

int32_t CodePageEncoding::GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                       TBytes& bytes, int32_t byteIndex) const {
  return ConverterBytesInto(*FConverter, chars, charIndex, charCount, bytes, byteIndex);
}

WideString CodePageEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const {
  return ConverterString(*FConverter, bytes, index, count);
}

int32_t CodePageEncoding::GetMaxByteCount(int32_t charCount) const {
  // The floor of 1 keeps the bound at charCount or more when a converter reports less than one
  // byte per character.
  return Times(charCount, std::max(FConverter->MaxBytesPerChar(), 1));
}

// Widening and narrowing

WideString AnsiStringToWide(const AnsiString& s) { return BytesToWide(AsBytes(s.Data), s.CodePage); }

AnsiString WideToAnsiString(std::u16string_view w, uint32_t codePage) {
  // Resolved first for the same reason as in BytesToWide, and also so that the result is tagged
  // with the real code page and not with CP_ACP.
  if (codePage == CP_ACP) codePage = DefaultSystemCodePage();
  if (codePage == CP_UTF8) return EncodeUtf8(w);
  std::string out;
  CodePageConverter(codePage).Encode(w, out);
  return AnsiString(std::move(out), static_cast<uint16_t>(codePage));
}

// Start-up and shut-down

void EncodingsStartup() {
  InitDefaultSystemCodePage();
  // In a forked child the thread that held the lock may no longer exist, so the child needs a
  // fresh cache and mutex. The start-up list runs the fork-handling step before this one.
  AddForkFollowUp([] { gCache.Renew(); });
  AddForkFollowUp(RenewCodePageConverters);
  gASCII = std::make_unique<ASCIIEncoding>();
  gUnicode = std::make_unique<UnicodeEncoding>();
  gBigEndianUnicode = std::make_unique<BigEndianUnicodeEncoding>();
  gUTF8 = std::make_unique<UTF8Encoding>();
  gANSI = std::make_unique<ANSIEncoding>();
  // Read from the same LocaleAnsiEncoding that the ANSIEncoding constructor uses, so the number
  // matches what gANSI converts through.
  gAnsiCodePage = LocaleAnsiEncoding().CodePage();
  std::lock_guard<std::mutex> guard(gCache->Lock);
  // Start-up begins with an empty cache, so pointers from GetEncoding to cached encodings do not
  // outlive another start-up.
  gCache->Items.clear();
}

void EncodingsShutdown() {
  gANSI.reset();
  gASCII.reset();
  gUnicode.reset();
  gBigEndianUnicode.reset();
  gUTF8.reset();
  gAnsiCodePage = 0;
  {
    std::lock_guard<std::mutex> guard(gCache->Lock);
    gCache->Items.clear();
  }
  // Must come last: the singletons and cached encodings destroyed above hold plain pointers to
  // converters.
  FreeCodePageConverters();
}

}  // namespace kx
