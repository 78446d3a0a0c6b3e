/*
 * Implements signed integers of any size as 32-bit words, least significant first, in two's
 * complement, with one sign word kept after the FLength significant ones. Addition, subtraction,
 * shifts and bitwise operations work on these words directly; multiplication, division and text
 * work on magnitudes and apply the sign afterwards. Results pass through FromTwosComplement or
 * FromMagnitude, which add the sign word and normalize. The caches belong to one value, so methods
 * that change it in place release them first.
 */
#include "crypto/KxBigInteger.h"

#include <algorithm>

#include "core/KxExceptions.h"
#include "core/KxFunctions.h"
#include "crypto/KxBigIntegerWords.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

namespace {

const char kRadixDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

using bigword::Raise;

// ---- Construction, assignment, destruction

TBigInteger::TBigInteger() : FWords(2, 0u), FLength(1) {}

// Both halves are stored, and Normalize drops the upper one when it only repeats the sign: 5
// becomes the word 5 with sign word 0. With isUnsigned, -1 keeps sign word 0 and so stands for
// 2^64 - 1 in two words.
TBigInteger::TBigInteger(int64_t value, bool isUnsigned) : FWords(3, 0u), FLength(1) {
  const uint64_t bits = static_cast<uint64_t>(value);
  FWords[0] = static_cast<uint32_t>(bits);
  FWords[1] = static_cast<uint32_t>(bits >> 32);
  if (value < 0 && !isUnsigned) FWords[2] = 0xFFFFFFFFu;
  FLength = 2;
  Normalize();
}

TBigInteger::TBigInteger(const TBigInteger& other)
    : TPersistent(), FWords(other.FWords), FLength(other.FLength) {}

TBigInteger::TBigInteger(TBigInteger&& other) noexcept
    : TPersistent(), FWords(std::move(other.FWords)), FLength(other.FLength) {
  FBarrett = std::move(other.FBarrett);
  FMontgomery = std::move(other.FMontgomery);
  FFieldPowers = std::move(other.FFieldPowers);
  // The flag is read and cleared in one step, so the source does not go on claiming the
  // FFieldPowers it has just given away.
  FFieldPrepared.store(other.FFieldPrepared.exchange(false));
  // The source is left as a proper zero, one word and its sign word, since other methods index
  // FWords through FLength.
  other.FWords.assign(2, 0u);
  other.FLength = 1;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& other) {
  if (this != &other) {
    ReleaseCaches();
    FWords = other.FWords;
    FLength = other.FLength;
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& other) noexcept {
  if (this != &other) {
    ReleaseCaches();
    FWords = std::move(other.FWords);
    FLength = other.FLength;
    FBarrett = std::move(other.FBarrett);
    FMontgomery = std::move(other.FMontgomery);
    FFieldPowers = std::move(other.FFieldPowers);
    FFieldPrepared.store(other.FFieldPrepared.exchange(false));
    other.FWords.assign(2, 0u);
    other.FLength = 1;
  }
  return *this;
}

TBigInteger::~TBigInteger() { ReleaseCaches(); }

void TBigInteger::Assign(const TPersistent* source) {
  if (source && source->ClassType()->InheritsFrom(StaticClass()))
    *this = *static_cast<const TBigInteger*>(source);
  else
    TPersistent::Assign(source);
}

TBigInteger::TBigInteger(std::string_view text, int32_t radix) : TBigInteger() {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) < 33) --last;
  if (first == last) return;
  const bool negative = text[first] == '-';
  size_t pos = first + (negative ? 1 : 0);
  while (pos + 1 < last && text[pos] == '0') ++pos;

  TCardinalArray mag(1, 0u);
  for (size_t i = pos; i < last; ++i) {
    const char c = text[i];
    int32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else
      Raise(SInvalidInputArgs);
    if (digit >= radix) Raise(SInvalidInputArgs);
    // Computes mag = mag * radix + digit and grows by a word when a carry comes out. "FF" in radix
    // 16 goes 0, 15, 15 * 16 + 15 = 255.
    const uint32_t carry =
        bigword::MulWordInPlace(mag.data(), mag.size(), static_cast<uint32_t>(radix), digit);
    if (carry) mag.push_back(carry);
  }
  *this = FromMagnitude(std::move(mag));
  if (negative) {
    // Catches "-0" and also a lone "-", for which the digit loop never ran and mag stayed zero.
    if (FLength == 1 && FWords[0] == 0) Raise(SNegativeUnderflow);
    *this = Negate(*this);
  }
}

TBigInteger::TBigInteger(const TBytes& bytes, int32_t offset, int32_t count) : TBigInteger() {
  if (offset < 0 || count < 0 || int64_t(offset) + count > int64_t(bytes.size()))
    Raise(SInvalidInputArgs);
  const size_t n = (static_cast<size_t>(count) + 3) / 4;
  TCardinalArray words(std::max<size_t>(n, 1), 0u);
  const uint8_t* p = bytes.data() + offset;
  for (int32_t i = 0; i < count; ++i) {
    // The bytes are big-endian and unsigned, so the distance from the end picks the word. Of the
    // bytes 01 02 03 04 05, the 01 has fromEnd 4 and goes to words[1]; the others make words[0] =
    // 02030405 hex.
    const size_t fromEnd = static_cast<size_t>(count - 1 - i);
    words[fromEnd / 4] |= uint32_t(p[i]) << (8 * (fromEnd % 4));
  }
  *this = FromMagnitude(std::move(words));
}

TBigInteger TBigInteger::CreateFromBytes(const TBytes& bytes) {
  return TBigInteger(bytes, 0, static_cast<int32_t>(bytes.size()));
}

TBigInteger TBigInteger::CreateFromWords(std::span<const uint32_t> wordsMsbFirst) {
  TCardinalArray words(wordsMsbFirst.rbegin(), wordsMsbFirst.rend());
  if (words.empty()) words.push_back(0);
  return FromMagnitude(std::move(words));
}

TBigInteger::TBigInteger(const TBcd& bcd) : TBigInteger() {
  const int32_t precision = bcd.DigitCount;
  if (precision > TBcd::kMaxDigits) Raise(SInvalidInputArgs);
  TCardinalArray mag(1, 0u);
  // Up to nine digits at a time fit one word.
  for (int32_t i = 0; i < precision;) {
    // Nine is the limit because 10^9 fits 32 bits and 10^10 does not. The digits 123456789012 take
    // two rounds: 123456789 first, then that times 1000 plus 12.
    uint32_t chunk = 0, scale = 1;
    for (int k = 0; k < 9 && i < precision; ++k, ++i) {
      chunk = chunk * 10 + static_cast<uint32_t>(bcd.Digit(i));
      scale *= 10;
    }
    const uint32_t carry = bigword::MulWordInPlace(mag.data(), mag.size(), scale, chunk);
    if (carry) mag.push_back(carry);
  }
  *this = FromMagnitude(std::move(mag));
}

// ---- Private helpers

TBigInteger TBigInteger::FromTwosComplement(TCardinalArray words) {
  TBigInteger result;
  if (words.empty()) words.push_back(0);
  // The top bit of the last word decides the sign, so a caller must pass enough words for that bit
  // to be right. The single word 80000000 hex becomes -2^31 here, but 2^31 in FromMagnitude, which
  // appends a zero sign word whatever the top bit is.
  const uint32_t sign = (words.back() & 0x80000000u) ? 0xFFFFFFFFu : 0u;
  const int32_t length = static_cast<int32_t>(words.size());
  words.push_back(sign);
  result.FWords = std::move(words);
  result.FLength = length;
  result.Normalize();
  return result;
}

TBigInteger TBigInteger::FromMagnitude(TCardinalArray words) {
  TBigInteger result;
  if (words.empty()) words.push_back(0);
  const int32_t length = static_cast<int32_t>(words.size());
  words.push_back(0);
  result.FWords = std::move(words);
  result.FLength = length;
  result.Normalize();
  return result;
}

// Strips high words equal to the sign word, down to one, so that each value has a single form;
// Compare depends on this when it decides by FLength. What resize keeps as the last element is
// still a sign word, because the stripped words equal it.
void TBigInteger::Normalize() {
  const uint32_t sign = SignWord();
  while (FLength > 1 && FWords[FLength - 1] == sign) --FLength;
  FWords.resize(static_cast<size_t>(FLength) + 1);
}

TCardinalArray TBigInteger::Magnitude() const {
  if (!IsNegative()) return TCardinalArray(FWords.begin(), FWords.begin() + FLength);
  // Two's complement negation over the significant words and the sign word.
  TCardinalArray mag(static_cast<size_t>(FLength) + 1);
  // The sign word takes part because the result may need it: -2^32 is stored as word 0 with sign
  // word FFFFFFFF hex and gives the two words 0, 1.
  uint64_t carry = 1;
  for (size_t i = 0; i < mag.size(); ++i) {
    carry += static_cast<uint32_t>(~WordAt(i));
    mag[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  mag.resize(std::max<size_t>(bigword::Trim(mag.data(), mag.size()), 1));
  return mag;
}

void TBigInteger::ReleaseCaches() noexcept {
  FBarrett.reset();
  FMontgomery.reset();
  // Wiped before clear, which drops the elements without overwriting their memory.
  SecureWipe(FFieldPowers.data(), FFieldPowers.size() * sizeof(int32_t));
  FFieldPowers.clear();
  FFieldPrepared.store(false);
}

// ---- Queries and conversions

bool TBigInteger::IsNotPositive() const { return IsNegative() || (FLength == 1 && FWords[0] == 0); }

int64_t TBigInteger::BitCount() const {
  if (IsNegative()) Raise(SNegativeUnderflow);
  const size_t n = bigword::Trim(FWords.data(), static_cast<size_t>(FLength));
  if (n == 0) return 0;
  return static_cast<int64_t>(32 * (n - 1)) + bigword::BitLength(FWords[n - 1]);
}

bool TBigInteger::TestBit(int32_t n) const {
  if (n < 0 || n / 32 >= FLength) return false;
  return (FWords[static_cast<size_t>(n / 32)] >> (n % 32)) & 1;
}

void TBigInteger::SetBit(int32_t n) {
  if (n < 0) return;
  ReleaseCaches();
  const int32_t index = n / 32;
  if (index >= FLength) {
    if (IsNegative()) return;  // the bit is already set by the sign words
    // Makes room for the new top word and a zero sign word after it: setting bit 40 of the value 1
    // gives index 1, three elements and FLength 2. The value is not negative here, so zero is the
    // right filling.
    FWords.resize(static_cast<size_t>(index) + 2, 0u);
    FLength = index + 1;
  }
  FWords[static_cast<size_t>(index)] |= 1u << (n % 32);
  Normalize();
}

int64_t TBigInteger::ToInt64() const {
  if (FLength == 1) {
    return IsNegative() ? static_cast<int64_t>(static_cast<int32_t>(FWords[0]))
                        : static_cast<int64_t>(FWords[0]);
  }
  return static_cast<int64_t>((uint64_t(FWords[1]) << 32) | FWords[0]);
}

// Writes big-endian. A len of -1 takes just the bytes the value needs, one for zero; a larger len
// pads with zeros in front, so 0102 hex with len 4 gives 00 00 01 02. A len too small raises, and
// so does a negative value, through BitCount.
void TBigInteger::ToBytes(TBytes& bytes, int32_t len) const {
  if (len == 0 || len < -1) Raise(SInvalidInputArgs);
  const int64_t bits = BitCount();
  if (bits == 0) {
    bytes.assign(len == -1 ? 1 : static_cast<size_t>(len), 0);
    return;
  }
  // More than 2^31 - 1 bytes have no length in 32 bits.
  if ((bits + 7) / 8 > INT32_MAX) Raise(SInvalidInputArgs);
  const int32_t n = static_cast<int32_t>((bits + 7) / 8);
  if (len == -1) len = n;
  if (len < n) Raise(SInvalidInputArgs);
  bytes.assign(static_cast<size_t>(len), 0);
  for (int32_t i = 0; i < n; ++i)
    bytes[static_cast<size_t>(len - 1 - i)] = static_cast<uint8_t>(FWords[i / 4] >> (8 * (i % 4)));
}

TBytes TBigInteger::ToBytes(int32_t len) const {
  TBytes bytes;
  ToBytes(bytes, len);
  return bytes;
}

TBytes TBigInteger::ToBytesLE() const {
  const size_t n = std::max(static_cast<size_t>((BitCount() + 7) / 8), size_t{1});
  TBytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(FWords[i / 4] >> (8 * (i % 4)));
  return bytes;
}

int32_t TBigInteger::ToBytesLE(TBytes& dest, int32_t offset) const {
  const TBytes bytes = ToBytesLE();
  if (offset < 0 || int64_t(offset) + int64_t(bytes.size()) > int64_t(dest.size()) ||
      bytes.size() > size_t{INT32_MAX})
    Raise(SInvalidInputArgs);
  std::copy(bytes.begin(), bytes.end(), dest.begin() + offset);
  return static_cast<int32_t>(bytes.size());
}

std::vector<uint32_t> TBigInteger::GetWords() const {
  return std::vector<uint32_t>(FWords.begin(), FWords.begin() + FLength);
}

TBytes TBigInteger::BytesLEToBE(const TBytes& src, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || int64_t(offset) + count > int64_t(src.size()))
    Raise(SInvalidInputArgs);
  // High zero bytes stand at the end of little-endian input and are dropped, except a last
  // remaining one: 02 01 00 becomes 01 02. An empty range gives a single zero byte.
  int32_t n = count;
  while (n > 1 && src[static_cast<size_t>(offset + n - 1)] == 0) --n;
  if (n == 0) return TBytes(1, 0);
  TBytes out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = src[static_cast<size_t>(offset + n - 1 - i)];
  return out;
}

TBytes TBigInteger::BytesLEToBE(const TBytes& src) {
  return BytesLEToBE(src, 0, static_cast<int32_t>(src.size()));
}

std::string TBigInteger::ToStringRadix(int32_t radix) const {
  if (radix < 2 || radix > 36) Raise(SInvalidRadix);
  TCardinalArray mag = Magnitude();
  size_t n = bigword::Trim(mag.data(), mag.size());
  if (n == 0) return "0";
  // Divide by the largest power of the radix that fits a word, and turn
  // each remainder into `chunkDigits` digits.
  uint32_t chunk = static_cast<uint32_t>(radix);
  int chunkDigits = 1;
  while (uint64_t(chunk) * static_cast<uint32_t>(radix) <= 0xFFFFFFFFu) {
    chunk *= static_cast<uint32_t>(radix);
    ++chunkDigits;
  }
  std::string reversed;
  while (n > 0) {
    uint32_t rem = bigword::DivWord(mag.data(), mag.data(), n, chunk);
    n = bigword::Trim(mag.data(), n);
    // While higher words remain, all chunkDigits digits are written, zeros included; the last
    // chunk stops when rem is used up, so no leading zeros appear. In radix 10, 1000000005 first
    // leaves rem 5, written as nine digits, then rem 1, written as one.
    for (int k = 0; k < chunkDigits && (n > 0 || rem != 0); ++k) {
      reversed.push_back(kRadixDigits[rem % static_cast<uint32_t>(radix)]);
      rem /= static_cast<uint32_t>(radix);
    }
  }
  if (IsNegative()) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

// ---- Arithmetic

TBigInteger TBigInteger::Add(const TBigInteger& a, const TBigInteger& b) {
  // The extra word gives the result room for its sign: 7FFFFFFF + 1 hex makes the words 80000000,
  // 0, which read as positive; the first word alone would read as negative.
  const size_t n = static_cast<size_t>(std::max(a.FLength, b.FLength)) + 1;
  TCardinalArray r(n);
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    carry += uint64_t(a.WordAt(i)) + b.WordAt(i);
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return FromTwosComplement(std::move(r));
}

TBigInteger TBigInteger::Add(const TBigInteger& a, int64_t b) { return Add(a, TBigInteger(b)); }

TBigInteger TBigInteger::Subtract(const TBigInteger& a, const TBigInteger& b) {
  const size_t n = static_cast<size_t>(std::max(a.FLength, b.FLength)) + 1;
  TCardinalArray r(n);
  uint64_t borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t t = uint64_t(a.WordAt(i)) - b.WordAt(i) - borrow;
    r[i] = static_cast<uint32_t>(t);
    // The 64-bit subtraction wraps when it goes below zero, which sets bit 63. In 0 - 1 both words
    // come out as FFFFFFFF hex, and the result is -1.
    borrow = (t >> 63) & 1;
  }
  return FromTwosComplement(std::move(r));
}

TBigInteger TBigInteger::Subtract(const TBigInteger& a, int64_t b) {
  return Subtract(a, TBigInteger(b));
}

TBigInteger TBigInteger::Negate(const TBigInteger& a) {
  const size_t n = static_cast<size_t>(a.FLength) + 1;
  TCardinalArray r(n);
  uint64_t carry = 1;
  for (size_t i = 0; i < n; ++i) {
    carry += static_cast<uint32_t>(~a.WordAt(i));
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return FromTwosComplement(std::move(r));
}

TBigInteger TBigInteger::Abs(const TBigInteger& a) { return a.IsNegative() ? Negate(a) : a; }

TBigInteger TBigInteger::Multiply(const TBigInteger& a, const TBigInteger& b) {
  const TCardinalArray ma = a.Magnitude(), mb = b.Magnitude();
  TCardinalArray r(ma.size() + mb.size());
  if (&a == &b)
    bigword::Square(r.data(), ma.data(), ma.size());
  else
    bigword::Mul(r.data(), ma.data(), ma.size(), mb.data(), mb.size());
  TBigInteger result = FromMagnitude(std::move(r));
  return a.IsNegative() != b.IsNegative() ? Negate(result) : result;
}

TBigInteger TBigInteger::Multiply(const TBigInteger& a, int64_t b) {
  return Multiply(a, TBigInteger(b));
}

// Divides the magnitudes and then applies the sign, so the quotient is rounded toward zero: -7 / 2
// gives -3, where ShiftRight by 1 gives -4.
TBigInteger TBigInteger::Divide(const TBigInteger& a, const TBigInteger& b) {
  const TCardinalArray ma = a.Magnitude(), mb = b.Magnitude();
  const size_t nb = bigword::Trim(mb.data(), mb.size());
  if (nb == 0) Raise(SDivisionByZero);
  TCardinalArray q;
  bigword::DivMod(ma.data(), ma.size(), mb.data(), nb, &q, nullptr);
  TBigInteger result = FromMagnitude(std::move(q));
  return a.IsNegative() != b.IsNegative() ? Negate(result) : result;
}

TBigInteger TBigInteger::Modulo(const TBigInteger& a, const TBigInteger& b) {
  const TCardinalArray ma = a.Magnitude(), mb = b.Magnitude();
  const size_t nb = bigword::Trim(mb.data(), mb.size());
  if (nb == 0) Raise(SDivisionByZero);
  TCardinalArray r;
  bigword::DivMod(ma.data(), ma.size(), mb.data(), nb, nullptr, &r);
  // The result lies in 0 .. |b| - 1 whatever the signs: for -7 modulo 3 the magnitudes leave 1,
  // which becomes 3 - 1 = 2. A zero remainder is left alone, or it would turn into |b| itself.
  if (a.IsNegative() && bigword::Trim(r.data(), r.size()) != 0)
    bigword::Sub(r.data(), mb.data(), nb, r.data(), r.size());
  return FromMagnitude(std::move(r));
}

TBigInteger TBigInteger::Modulo(const TBigInteger& a, int64_t b) { return Modulo(a, TBigInteger(b)); }

TBigInteger TBigInteger::ShiftLeft(const TBigInteger& a, int32_t n) {
  // Negating INT32_MIN would overflow, so that count is taken as INT32_MAX.
  if (n < 0) return ShiftRight(a, n == INT32_MIN ? INT32_MAX : -n);
  const size_t q = static_cast<size_t>(n / 32);
  const int s = n % 32;
  const size_t len = static_cast<size_t>(a.FLength);
  TCardinalArray r(q + len + 1, 0u);
  // A shift by 35 has q = 1 and s = 3: one zero word, then each word takes in the top 3 bits of
  // the one below. Testing s avoids a shift by 32, which C++ leaves undefined for a 32-bit word.
  for (size_t i = 0; i <= len; ++i)
    r[q + i] = (a.WordAt(i) << s) | (s && i > 0 ? a.WordAt(i - 1) >> (32 - s) : 0);
  return FromTwosComplement(std::move(r));
}

TBigInteger TBigInteger::ShiftRight(const TBigInteger& a, int32_t n) {
  if (n < 0) return ShiftLeft(a, n == INT32_MIN ? INT32_MAX : -n);
  const size_t q = static_cast<size_t>(n / 32);
  const int s = n % 32;
  const size_t len = static_cast<size_t>(a.FLength);
  // Every significant word is shifted out and only the sign is left, -1 or 0, as rounding down
  // requires.
  if (q >= len) return a.IsNegative() ? TBigInteger(-1) : TBigInteger();
  TCardinalArray r(len - q + 1);
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = (a.WordAt(i + q) >> s) | (s ? a.WordAt(i + q + 1) << (32 - s) : 0);
  return FromTwosComplement(std::move(r));
}

void TBigInteger::HalveInPlace() { *this = ShiftRight(*this, 1); }

// ---- Comparison

bool TBigInteger::Equals(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) == 0; }

int TBigInteger::Compare(const TBigInteger& a, const TBigInteger& b) {
  const bool na = a.IsNegative(), nb = b.IsNegative();
  if (na != nb) return na ? -1 : 1;
  // With equal signs, more words mean a larger magnitude, hence a smaller value when both are
  // negative. At equal length, two's complement words order the same way for both signs, so the
  // loop below needs no sign test.
  if (a.FLength != b.FLength) return (a.FLength > b.FLength) != na ? 1 : -1;
  for (size_t i = static_cast<size_t>(a.FLength); i-- > 0;)
    if (a.FWords[i] != b.FWords[i]) return a.FWords[i] < b.FWords[i] ? -1 : 1;
  return 0;
}

TBigInteger TBigInteger::Max(const TBigInteger& a, const TBigInteger& b) {
  return Compare(a, b) > 0 ? a : b;
}

TBigInteger TBigInteger::Min(const TBigInteger& a, const TBigInteger& b) {
  return Compare(a, b) < 0 ? a : b;
}

// ---- Bitwise operations

template <class Op>
TBigInteger TBigInteger::Combine(const TBigInteger& a, const TBigInteger& b, Op op) {
  // One word past both operands holds op(sign, sign), the result's sign.
  const size_t n = static_cast<size_t>(std::max(a.FLength, b.FLength)) + 1;
  TCardinalArray r(n);
  for (size_t i = 0; i < n; ++i) r[i] = op(a.WordAt(i), b.WordAt(i));
  return FromTwosComplement(std::move(r));
}

TBigInteger TBigInteger::BitOr(const TBigInteger& a, const TBigInteger& b) {
  return Combine(a, b, [](uint32_t x, uint32_t y) { return x | y; });
}

TBigInteger TBigInteger::BitAnd(const TBigInteger& a, const TBigInteger& b) {
  return Combine(a, b, [](uint32_t x, uint32_t y) { return x & y; });
}

TBigInteger TBigInteger::BitXor(const TBigInteger& a, const TBigInteger& b) {
  return Combine(a, b, [](uint32_t x, uint32_t y) { return x ^ y; });
}

void TBigInteger::XorInPlace(TBigInteger& a, const TBigInteger& b) { a = BitXor(a, b); }

void TBigInteger::SetZero() {
  ReleaseCaches();
  // Wiped first, because assign writes just two elements and would leave higher words behind in
  // the array's memory.
  SecureWipe(FWords.data(), FWords.size() * sizeof(uint32_t));
  FWords.assign(2, 0u);
  FLength = 1;
}

}  // namespace kx
