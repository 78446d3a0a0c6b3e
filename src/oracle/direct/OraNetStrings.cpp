#include "oracle/direct/OraNetStrings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "core/KxUtf.h"
#include "oracle/call/OraRowid.h"

namespace kx {

namespace {

// Lead bytes of OracleIntArrayEncoding.
constexpr uint8_t kLeadZero = 0;
constexpr uint8_t kLeadLow = 1;
constexpr uint8_t kLeadWide = 2;

std::atomic<OracleIntArrayEncoding*> GIntArrayEncoding{nullptr};

// Clamps a (start, count) range to [0, size).
void ClampRange(int64_t size, int64_t& start, int64_t& count) {
  start = std::clamp<int64_t>(start, 0, size);
  count = std::clamp<int64_t>(count, 0, size - start);
}

}  // namespace

// ---- TNetStringValue

int32_t TNetStringValue::AllocSize() const {
  const size_t t = TerminatorSize();
  return FBytes.size() > t ? static_cast<int32_t>(FBytes.size() - t) : 0;
}

int32_t TNetStringValue::Size() const {
  size_t n = std::min(FLength, static_cast<size_t>(AllocSize()));
  // Half a UTF-16 unit makes no character.
  if (Utf16()) n &= ~size_t{1};
  return static_cast<int32_t>(n);
}

void TNetStringValue::Resize(uint32_t count) {
  const size_t t = TerminatorSize();
  FBytes.resize(count + t);
  std::fill(FBytes.end() - static_cast<ptrdiff_t>(t), FBytes.end(), 0);
  FLength = std::min<size_t>(FLength, count);
}

void TNetStringValue::SetText(const void* text, uint32_t count) {
  const size_t t = TerminatorSize();
  FBytes.assign(count + t, 0);
  if (count > 0) std::memcpy(FBytes.data(), text, count);
  FLength = count;
}

TBytes TNetStringValue::GetBytes() const {
  return TBytes(FBytes.begin(), FBytes.begin() + AllocSize());
}

std::string TNetStringValue::AsText() const {
  const size_t n = static_cast<size_t>(Size());
  if (!Utf16()) return std::string(reinterpret_cast<const char*>(FBytes.data()), n);
  std::u16string units(n / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(FBytes[2 * i] | FBytes[2 * i + 1] << 8);
  return EncodeUtf8(units).Data;
}

// ---- ROWID text

std::string PhysicalRowidText(std::span<const uint8_t, kNetPhysicalRowidSize> rowid) {
  // The wire's physical ROWID has the client library's universal layout.
  return URowIdToText(rowid);
}

std::string UniversalRowidText(const uint8_t* bytes, size_t count, int32_t leadBits) {
  return "*" + EncodeRowIdBase64(bytes, count, leadBits);
}

std::string RowidDescriptorText(const TNetRowidDescriptor& rowid) {
  const TBytes& universal = rowid.UniversalRowid;
  if (!universal.empty()) return UniversalRowidText(universal.data(), universal.size() - 1, 0);
  return PhysicalRowidText(rowid.PhysicalRowid);
}

// ---- OracleIntArrayEncoding

const OracleIntArrayEncoding* OracleIntArrayEncoding::Instance() {
  OracleIntArrayEncoding* current = GIntArrayEncoding.load(std::memory_order_acquire);
  if (current) return current;
  auto* made = new OracleIntArrayEncoding;
  if (GIntArrayEncoding.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
  delete made;
  return current;
}

void OracleIntArrayEncoding::ReleaseInstance() { delete GIntArrayEncoding.exchange(nullptr); }

TBytes OracleIntArrayEncoding::GetBytes(std::u16string_view s) const {
  TBytes out(static_cast<size_t>(GetMaxByteCount(static_cast<int32_t>(s.size()))));
  out.resize(static_cast<size_t>(GetBytesInto(s, 1, static_cast<int32_t>(s.size()), out, 0)));
  return out;
}

int32_t OracleIntArrayEncoding::GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount,
                                             TBytes& bytes, int32_t byteIndex) const {
  int64_t first = static_cast<int64_t>(charIndex) - 1;
  int64_t count = charCount;
  ClampRange(static_cast<int64_t>(chars.size()), first, count);
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) >= bytes.size()) return 0;
  size_t pos = static_cast<size_t>(byteIndex);
  for (int64_t i = first; i < first + count; ++i) {
    const char16_t u = chars[static_cast<size_t>(i)];
    const uint8_t high = static_cast<uint8_t>(u >> 8);
    const size_t need = high == 0 ? 2 : 3;
    if (bytes.size() - pos < need) break;
    if (high == 0) {
      bytes[pos] = kLeadLow;
      bytes[pos + 1] = static_cast<uint8_t>(u);
    } else {
      bytes[pos] = kLeadWide;
      bytes[pos + 1] = high;
      bytes[pos + 2] = static_cast<uint8_t>(u);
    }
    pos += need;
  }
  return static_cast<int32_t>(pos - static_cast<size_t>(byteIndex));
}

WideString OracleIntArrayEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t index,
                                                  int32_t count) const {
  int64_t first = index;
  int64_t n = count;
  ClampRange(static_cast<int64_t>(bytes.size()), first, n);
  const size_t maxUnits = static_cast<size_t>(GetMaxCharCount(static_cast<int32_t>(bytes.size())));
  const size_t end = static_cast<size_t>(first + n);
  WideString out;
  out.reserve(std::min(maxUnits, static_cast<size_t>(n)));
  size_t p = static_cast<size_t>(first);
  while (p < end && out.size() < maxUnits) {
    switch (bytes[p]) {
      case kLeadZero:
        out += u'\0';
        p += 1;
        break;
      case kLeadLow:
        if (end - p < 2) return out;
        out += static_cast<char16_t>(bytes[p + 1]);
        p += 2;
        break;
      case kLeadWide:
        if (end - p < 3) return out;
        out += static_cast<char16_t>(bytes[p + 1] << 8 | bytes[p + 2]);
        p += 3;
        break;
      default:
        throw Exception();
    }
  }
  return out;
}

}  // namespace kx
