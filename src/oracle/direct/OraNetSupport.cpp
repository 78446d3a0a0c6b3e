// Support routines of direct mode.
#include "oracle/direct/OraNetSupport.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/CLREncoding.h"
#include "core/KxUtf.h"
#include "oracle/call/OraError.h"
#include "oracle/direct/OraNetCalls.h"

namespace kx {

namespace {

std::string NetDecimalText(int32_t value) {
  char text[16];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  (void)ec;
  return std::string(text, end);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpperText(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
  return result;
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsUtf16HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// ORA-12713, character data loss in conversion: Oracle's code for a
// character that the target character set cannot hold.
constexpr int32_t kNetCharacterLoss = 12713;

// One character (one or two UTF-16 units) as its text and "U+XXXX": not in
// the set, or (noCodePage) not ASCII, the only text sent to a set that no
// code page here stands for.
[[noreturn]] void RaiseCharacterLoss(std::u16string_view character, std::string_view setName, bool noCodePage,
                                     const TCharacterSetRole& role) {
  char32_t point = character[0];
  if (character.size() == 2) point = 0x10000 + ((point - 0xD800) << 10) + (character[1] - 0xDC00);
  char hex[8];
  const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<uint32_t>(point), 16);
  (void)ec;
  std::string code = AsciiUpperText({hex, end});
  if (code.size() < 4) code.insert(0, 4 - code.size(), '0');
  const std::string what = "The character \"" + EncodeUtf8(character).Data + "\" (U+" + code + ")";
  const std::string set = " the " + std::string(role.Kind) + " character set " + std::string(setName);
  const std::string where = role.Where.empty() ? std::string() : " (" + std::string(role.Where) + ")";
  if (noCodePage)
    RaiseNetErrorText(kNetCharacterLoss, what + " cannot be sent in" + set +
                                             ": no code page here stands for it, so only ASCII text is sent" + where);
  RaiseNetErrorText(kNetCharacterLoss, what + " is not in" + set + where);
}

}  // namespace

// ---- exceptions ----

void RaiseNetErrorText(const std::string& message) { throw Exception(message); }

void RaiseNetErrorText(int32_t code, const std::string& message) { throw EDBError(code, "NET: " + message); }

void RaiseNetProtocolText(const std::string& message) { RaiseNetErrorText(kNetProtocolError, message); }

void RaiseDBError(int32_t code, std::string message) { throw EDBError(code, std::move(message)); }

void RaiseNetError(int32_t code, std::string_view reason) {
  std::string text = "Net error " + NetDecimalText(code);
  if (!reason.empty()) text.append(": ").append(reason);
  throw ENetError(code, text);
}

void RaiseNotSupported() { RaiseNetErrorText(SNetFunctionNotSupported); }

void RaiseErrorHandleError(int32_t status, bool utf16, void* errorHandle) {
  if (status == OCI_SUCCESS) return;
  TOraError::CheckStatus(DirectOCIErrorGet, status, utf16, errorHandle);
}

// ---- text ----

std::string ReadCallerText(bool utf16, const void* text, size_t length) {
  if (!text || length == 0) return {};
  if (!utf16) return std::string(static_cast<const char*>(text), length);
  std::u16string units(length / 2, u'\0');
  std::memcpy(units.data(), text, units.size() * 2);
  return std::move(EncodeUtf8(units).Data);
}

std::string WireBytesToText(const Encoding* wire, const void* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  const std::span<const uint8_t> view(static_cast<const uint8_t*>(bytes), length);
  if (wire == Encoding::UTF8()) return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  return std::move(EncodeUtf8(wire->GetString(view)).Data);
}

std::string WireBytesToTextAt(const Encoding* wire, std::span<const uint8_t> bytes, size_t offset) {
  if (offset >= bytes.size()) return {};
  return WireBytesToText(wire, bytes.data() + offset, bytes.size() - offset);
}

TBytes TextToWireBytes(const Encoding* wire, std::string_view setName, std::string_view text,
                       const TCharacterSetRole& role) {
  if (wire == Encoding::UTF8()) return TBytes(text.begin(), text.end());
  const WideString wide = DecodeUtf8(text);
  TBytes bytes = wire->GetBytes(wide);
  // The code page writes a character it lacks as a stand-in ("?", or a
  // look-alike): the text read back differs there.
  if (wire->GetString(bytes) == wide) return bytes;
  for (size_t i = 0; i < wide.size();) {
    const size_t units = IsUtf16HighSurrogate(wide[i]) && i + 1 < wide.size() ? 2 : 1;
    const std::u16string_view one(wide.data() + i, units);
    if (wire->GetString(wire->GetBytes(one)) != one) RaiseCharacterLoss(one, setName, false, role);
    i += units;
  }
  return bytes;
}

TBytes AsciiTextToWireBytes(std::string_view setName, std::string_view text, std::string_view refused,
                            const TCharacterSetRole& role) {
  const auto sent = [refused](char c) {
    return static_cast<unsigned char>(c) < 0x80 && refused.find(c) == std::string_view::npos;
  };
  const auto stray = std::find_if_not(text.begin(), text.end(), sent);
  if (stray == text.end()) return TBytes(text.begin(), text.end());
  if (static_cast<unsigned char>(*stray) < 0x80)
    RaiseCharacterLoss(std::u16string(1, char16_t(*stray)), setName, false, role);
  // The character that starts there; bytes that are no UTF-8 read as none.
  const WideString rest = DecodeUtf8(text.substr(static_cast<size_t>(stray - text.begin())));
  std::u16string_view first = u"\uFFFD";
  if (!rest.empty() && rest[0] >= 0x80)
    first = std::u16string_view(rest).substr(0, IsUtf16HighSurrogate(rest[0]) && rest.size() > 1 ? 2 : 1);
  RaiseCharacterLoss(first, setName, true, role);
}

size_t CopyBytesOut(std::span<const uint8_t> bytes, void* buffer, size_t size, bool utf16) {
  const size_t terminator = utf16 ? 2 : 1;
  if (!buffer || size < terminator) return 0;
  size_t count = bytes.size();
  if (size - terminator < count) count = utf16 ? (size - terminator) & ~size_t{1} : size - terminator;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (count > 0) std::memcpy(out, bytes.data(), count);
  std::memset(out + count, 0, terminator);
  return count;
}

size_t CopyTextOut(std::string_view text, void* buffer, size_t size, bool utf16) {
  if (!utf16)
    return CopyBytesOut({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, buffer, size, false);
  const TBytes encoded = Encoding::Unicode()->GetBytes(DecodeUtf8(text));
  return CopyBytesOut(encoded, buffer, size, true);
}

// ---- names ----

TDescribeName SplitDescribeName(std::string_view text) {
  TDescribeName parts;
  const size_t n = text.size();
  size_t start = 0;
  bool quoted = false;
  // i runs one past the end, where the last part is taken.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && text[i] == '"') quoted = !quoted;
    if (i == n || (!quoted && text[i] == '.')) {
      if (start > 0) parts.Schema = std::move(parts.Name);
      parts.Name = std::string(text.substr(start, i - start));
      start = i + 1;
    } else if (!quoted && text[i] == '@') {
      if (start > 0) parts.Schema = std::move(parts.Name);
      parts.Name = std::string(text.substr(start, i - start));
      parts.Link = std::string(text.substr(i + 1));
      break;
    }
  }
  return parts;
}

std::string UnquoteName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    return std::string(name.substr(1, name.size() - 2));
  return AsciiUpperText(name);
}

std::string ExtractDescriptorValue(std::string_view text, std::string_view key) {
  if (key.empty()) return {};
  const std::string upper = AsciiUpperText(text);
  size_t p = 0;
  while (p < upper.size()) {
    const size_t found = upper.find(key, p);
    if (found == std::string::npos) return {};
    p = found + key.size();
    while (p < upper.size() && upper[p] == ' ') ++p;
    if (p >= upper.size() || upper[p] != '=') continue;
    const size_t valueStart = p + 1;
    size_t valueEnd = valueStart;
    while (valueEnd < text.size() && text[valueEnd] != ')' && text[valueEnd] != '\0') ++valueEnd;
    std::string_view value = text.substr(valueStart, valueEnd - valueStart);
    while (!value.empty() && IsTrimmed(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsTrimmed(value.back())) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

// ---- character-set ids ----

uint16_t Utf8CharsetIdForVersion(uint16_t serverVersion) {
  if (serverVersion > 9999) return 873;
  if (serverVersion < 8000) return 870;
  return 871;
}

}  // namespace kx
