/*
 * Converts and tests packed-decimal numbers, parses and prints GUID text, edits and splits 8-bit
 * strings and computes hashes. The decimal routines read digits through DigitsOf, except
 * BcdIsZero, which tests the raw bytes, and CurrencyToBcd, which only writes. BcdNormalize,
 * CurrencyToBcd and TryStrToGuid build their record in a local and store it at the end, so the
 * caller's record is not left half-written.
 */
#include "core/KxFunctions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/BitUtils.h"
#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

constexpr double kPowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// DigitCount bounded by the record's 64 positions, so that a damaged record
// is never read past its end.
int DigitsOf(const TBcd& bcd) { return std::min<int>(bcd.DigitCount, TBcd::kMaxDigits); }

[[noreturn]] void BcdOverflow() { throw EConvertError(SBcdOverflow); }

// Value of the NDigits hexadecimal digits at Text[Pos]; false on a non-digit.
template <typename T>
bool ParseHex(std::string_view text, size_t pos, size_t nDigits, T& value) {
  // Value is stored only after all digits have been accepted. The caller checks that the range
  // lies inside Text and passes as many digits as T can hold.
  uint64_t v = 0;
  for (size_t i = pos; i < pos + nDigits; ++i) {
    const int d = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  value = static_cast<T>(v);
  return true;
}

// lookup3's mixing and final steps.
void HashMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  // Each step uses what the previous ones left in the three words, so the order and the rotation
  // counts are part of the hash: changing one changes the results.
  a -= c; a ^= RotateLeft(c, 4);  c += b;
  b -= a; b ^= RotateLeft(a, 6);  a += c;
  c -= b; c ^= RotateLeft(b, 8);  b += a;
  a -= c; a ^= RotateLeft(c, 16); c += b;
  b -= a; b ^= RotateLeft(a, 19); a += c;
  c -= b; c ^= RotateLeft(b, 4);  b += a;
}

void HashFinal(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= RotateLeft(b, 14);
  a ^= c; a -= RotateLeft(c, 11);
  b ^= a; b -= RotateLeft(a, 25);
  c ^= b; c -= RotateLeft(b, 16);
  a ^= c; a -= RotateLeft(c, 4);
  b ^= a; b -= RotateLeft(a, 14);
  c ^= b; c -= RotateLeft(b, 24);
}

}  // namespace

// ---- Numbers ----

double PowerOfTen(uint32_t n) {
  if (n <= 18) return kPowersOfTen[n];
  double result = kPowersOfTen[18];
  n -= 18;
  while (n > 18) {
    result *= kPowersOfTen[18];
    n -= 18;
  }
  return result * kPowersOfTen[n];
}

int BcdSignificantDigits(const TBcd& bcd) {
  int first = -1, last = -1;
  for (int i = 0, n = DigitsOf(bcd); i < n; ++i) {
    if (bcd.Digit(i) == 0) continue;
    if (first < 0) first = i;
    last = i;
  }
  return first < 0 ? 0 : last - first + 1;
}

int BcdSignificantScale(const TBcd& bcd) {
  const int n = DigitsOf(bcd), scale = bcd.Scale();
  if (scale > n) return 0;
  const int point = n - scale;
  // Digits 123400 with scale 4 are 12.3400: point is 2, the last non-zero digit is at 3, and the
  // result is 2.
  for (int i = n - 1; i >= point; --i)
    if (bcd.Digit(i) != 0) return i - point + 1;
  return 0;
}

bool BcdIsWhole(const TBcd& bcd) {
  const int n = DigitsOf(bcd);
  // With a scale above the digit count all digits lie after the point, so the start is held at 0.
  for (int i = std::max(0, n - bcd.Scale()); i < n; ++i)
    if (bcd.Digit(i) != 0) return false;
  return true;
}

bool BcdIsZero(const TBcd& bcd) {
  // Looks past DigitCount too, so it relies on unused half-bytes being 0.
  return std::all_of(std::begin(bcd.Digits), std::end(bcd.Digits), [](uint8_t b) { return b == 0; });
}

bool BcdNormalize(const TBcd& in, TBcd& out, int precision, int scale) {
  // A scale above 63 does not fit the record's six scale bits.
  if (precision < 0 || precision > TBcd::kMaxDigits || scale < 0 || scale > TBcd::kScaleMask) return false;
  const int inCount = DigitsOf(in);
  // Digit i of In lands on digit i - shift of Out: shift is how many more
  // digits In has before its point than Out has room for.
  const int shift = (inCount - in.Scale()) - (precision - scale);
  TBcd result{};  // all half-bytes 0
  bool exact = true;
  for (int i = 0; i < inCount; ++i) {
    const int d = in.Digit(i);
    if (d == 0) continue;
    // For 12.345 (5 digits, scale 3) into precision 6, scale 2, shift is -2: the 1 lands on
    // position 2, the 5 would land on 6 and is dropped, and Out holds 001234, or 12.34, with false
    // returned.
    const int j = i - shift;
    if (j < 0 || j >= precision) exact = false;
    else result.SetDigit(j, d);
  }
  result.DigitCount = static_cast<uint8_t>(precision);
  result.SignScale = static_cast<uint8_t>((in.SignScale & TBcd::kSignBit) | scale);
  out = result;  // In and Out may be the same record
  return exact;
}

void CurrencyToBcd(int64_t value, TBcd& bcd) {
  constexpr int kPrecision = 32, kScale = 4;
  TBcd result{};
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (int i = kPrecision - 1; i >= 0 && magnitude != 0; --i, magnitude /= 10)
    result.SetDigit(i, static_cast<int>(magnitude % 10));
  result.DigitCount = kPrecision;
  result.SignScale = static_cast<uint8_t>((value < 0 ? TBcd::kSignBit : 0) | kScale);
  bcd = result;
}

int64_t BcdToCurrency(const TBcd& bcd) {
  const int n = DigitsOf(bcd), scale = bcd.Scale();
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const uint64_t limit = bcd.IsNegative() ? uint64_t{1} << 63 : std::numeric_limits<int64_t>::max();
  uint64_t acc = 0;  // magnitude in ten-thousandths
  auto push = [&](uint64_t d) {
    if (acc > (limit - d) / 10) BcdOverflow();
    acc = acc * 10 + d;
  };
  for (int i = 0; i < n; ++i) {
    // Digit i counts 10^e ten-thousandths.
    const int e = n - scale + 3 - i;
    const int d = bcd.Digit(i);
    if (e >= 0) {
      push(static_cast<uint64_t>(d));
    } else {
      // The first digit past the fourth decimal alone decides the rounding, and on the magnitude,
      // so halves go away from zero: 1.23456 gives 12345, then 12346 for the 6.
      if (e == -1 && d >= 5) {
        if (acc >= limit) BcdOverflow();
        ++acc;
      }
      break;
    }
  }
  // Fewer than four decimals are filled up with zeros: 1.5 has acc = 15 and scale 1, and three
  // pushes give 15000.
  for (int k = scale; k < 4; ++k) push(0);
  return bcd.IsNegative() ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
}

// ---- GUIDs ----

bool TryStrToGuid(std::string_view text, TGUID& guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 1 + 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12 + 1 = 38
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  TGUID g{};
  bool ok = ParseHex(text, 1, 8, g.D1) && ParseHex(text, 10, 4, g.D2) && ParseHex(text, 15, 4, g.D3) &&
            ParseHex(text, 20, 2, g.D4[0]) && ParseHex(text, 22, 2, g.D4[1]);
  for (size_t i = 0; ok && i < 6; ++i) ok = ParseHex(text, 25 + 2 * i, 2, g.D4[2 + i]);
  if (ok) guid = g;
  return ok;
}

void GuidToString(std::string& result, const TGUID& guid, bool withBraces) {
  std::string text;
  text.reserve(38);
  auto hex = [&text](uint64_t value, int digits) { text += IntToHex(value, digits); };
  text += '{';
  hex(guid.D1, 8);
  text += '-';
  hex(guid.D2, 4);
  text += '-';
  hex(guid.D3, 4);
  text += '-';
  hex(guid.D4[0], 2);
  hex(guid.D4[1], 2);
  text += '-';
  for (size_t i = 2; i < 8; ++i) hex(guid.D4[i], 2);
  text += '}';
  result = withBraces ? std::move(text) : text.substr(1, 36);
}

// ---- Text ----

int PosFrom(std::string_view subStr, std::string_view s, int offset) {
  if (subStr.empty() || offset < 1) return 0;
  // The search counts from 0 and accepts a start past the end, so a large Offset just gives 0. "a"
  // in "banana" from 3 is found at index 3, position 4.
  const size_t pos = s.find(subStr, static_cast<size_t>(offset - 1));
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

void UnquoteStr(std::string& result, std::string_view s, char quote) {
  // The quoted text at the start of S, and whether taking it used up all of S.
  std::string extract;
  bool consumedAll = false;
  if (!s.empty() && s[0] == quote) {
    size_t i = 1;
    while (i < s.size()) {
      if (s[i] == quote) {
        if (i + 1 < s.size() && s[i + 1] == quote) {
          extract += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      extract += s[i++];
    }
    consumedAll = i >= s.size();
  }
  // With ' as Quote: 'a''b' gives a'b, an unclosed 'ab gives ab, 'ab'cd stays whole, and 'ab'cd'
  // gives ab. Each branch assigns a separate string, so S may refer to Result's own text.
  if (!extract.empty() && consumedAll) result = std::move(extract);
  else if (!s.empty() && (s.front() != quote || s.back() != quote)) result = std::string(s);
  else result = std::move(extract);
}

std::string TrimText(std::string_view s) {
  // The cast keeps bytes of 0x80 and above from comparing as negative, and so being trimmed, where
  // char is signed.
  auto trimmed = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
  size_t b = 0, e = s.size();
  while (b < e && trimmed(s[b])) ++b;
  while (e > b && trimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string LeftChars(std::string_view s, int count) {
  if (count <= 0) return {};
  return std::string(s.substr(0, static_cast<size_t>(count)));
}

std::string RightChars(std::string_view s, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= s.size()) return std::string(s);
  return std::string(s.substr(s.size() - static_cast<size_t>(count)));
}

int IndexOfString(std::string_view text, std::span<const std::string> values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == text) return static_cast<int>(i);
  return -1;
}

// A negative Count is raised to 0 before the cast, which would turn it into a huge size.
void MakeCharString(std::string& s, char ch, int count) { s.assign(static_cast<size_t>(std::max(count, 0)), ch); }

void MakeWideCharString(WideString& w, char16_t ch, int count) {
  w.assign(static_cast<size_t>(std::max(count, 0)), ch);
}

void SplitByDelimiters(std::vector<std::string>& parts, std::string_view s, std::string_view delimiters) {
  parts.clear();
  if (s.empty()) return;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (delimiters.find(s[i]) == std::string_view::npos) continue;
    parts.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
  // The piece after the last delimiter is added even when empty: "a,," split at ',' gives "a" and
  // two empty pieces.
  parts.emplace_back(s.substr(start));
}

bool CharInArray(char ch, std::span<const char> chars) {
  return std::find(chars.begin(), chars.end(), ch) != chars.end();
}

int StringLengthOf(std::string_view s) { return static_cast<int>(s.size()); }

void SetStringLength(std::string& s, int len) { s.resize(static_cast<size_t>(std::max(len, 0))); }

void CreateVariantArray(TVariant& v, std::span<const int32_t> bounds, uint16_t varType) {
  constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
  if (bounds.empty() || bounds.size() % 2 != 0) SafeArrayRaise(kInvalidArg);
  std::vector<TVarArrayBound> dims;
  dims.reserve(bounds.size() / 2);
  for (size_t i = 0; i < bounds.size(); i += 2) dims.push_back({bounds[i], bounds[i + 1]});
  v = TVariant::CreateArray(dims, varType);
}

// ---- Hashing ----

uint32_t HashBytes(const void* data, size_t len, uint32_t initVal) {
  const uint8_t* k = static_cast<const uint8_t*>(data);
  uint32_t a, b, c;
  // The length enters the start value, so inputs that differ only in trailing zero bytes start
  // differently although the tail is zero-padded.
  a = b = c = 0xDEADBEEFu + static_cast<uint32_t>(len) + initVal;
  // A full last block of 12 is left for HashFinal: 24 bytes take one round here, 25 take two. So
  // len is 0 below only for an empty input, and Data is then not read.
  while (len > 12) {
    a += GetUInt32LE(k);
    b += GetUInt32LE(k + 4);
    c += GetUInt32LE(k + 8);
    HashMix(a, b, c);
    len -= 12;
    k += 12;
  }
  if (len == 0) return c;
  // The last 1 to 12 bytes, zero-padded to three words.
  uint8_t tail[12] = {};
  std::memcpy(tail, k, len);
  a += GetUInt32LE(tail);
  b += GetUInt32LE(tail + 4);
  c += GetUInt32LE(tail + 8);
  HashFinal(a, b, c);
  return c;
}

uint32_t HashAnsiString(std::string_view s, uint32_t initVal) { return HashBytes(s.data(), s.size(), initVal); }

uint32_t HashWideString(std::u16string_view w, uint32_t initVal) {
  return HashBytes(w.data(), w.size() * sizeof(char16_t), initVal);
}

int LargestFactorBelow(int a, int b) {
  int64_t rest = a, result = 1;
  for (int64_t prime : {7, 5, 3, 2}) {
    while (rest > 1 && rest % prime == 0) {
      // For 84 and 20: 7 is taken, 3 would give 21 and is passed over, 2 gives 14, 28 is too
      // large, and the result is 14. The break leaves only the inner loop, so smaller primes still
      // get their turn.
      const int64_t next = prime * result;
      if (next == b) return b;
      if (next > b) break;
      rest /= prime;
      result = next;
    }
    if (rest <= 1) break;
  }
  return static_cast<int>(result);
}

}  // namespace kx
