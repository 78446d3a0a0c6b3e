// Call text and character-set tables.
#include "oracle/call/OraCharset.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/KxUtf.h"

namespace kx {

namespace {

const char kEmptyCallText[1] = {0};

// Code page -> Oracle character-set id, by code page.
struct TCodePageCharset {
  uint32_t CodePage;
  uint16_t CharsetId;
};

constexpr TCodePageCharset kCodePageCharsets[] = {
    {37, 5},        {437, 4},       {500, 6},       {850, 10},      {852, 150},     {855, 155},
    {857, 156},     {858, 28},      {860, 160},     {861, 161},     {862, 154},     {863, 390},
    {865, 190},     {866, 152},     {869, 385},     {870, 184},     {874, 41},      {921, 176},
    {923, 172},     {932, 832},     {936, 852},     {949, 846},     {950, 867},     {1026, 93},
    {1140, 7},      {1141, 189},    {1142, 198},    {1143, 199},    {1144, 200},    {1145, 98},
    {1146, 9},      {1147, 208},    {1148, 27},     {1200, 1000},   {1201, 2000},   {1250, 170},
    {1251, 171},    {1252, 178},    {1253, 174},    {1254, 177},    {1255, 175},    {1256, 560},
    {1257, 179},    {1258, 45},     {10000, 351},   {20106, 11},    {20107, 15},    {20108, 204},
    {20127, 1},     {20273, 180},   {20277, 182},   {20278, 183},   {20280, 181},   {20284, 95},
    {20285, 8},     {20297, 186},   {20420, 70},    {20423, 327},   {20424, 92},    {20866, 196},
    {20871, 94},    {20924, 101},   {21866, 51},    {28591, 31},    {28592, 32},    {28593, 33},
    {28594, 34},    {28595, 35},    {28596, 36},    {28597, 37},    {28599, 39},    {28603, 47},
    {28605, 46},    {38598, 38},    {51932, 829},   {51949, 840},   {54936, 854},
};

constexpr bool CodePagesAscending() {
  for (size_t i = 1; i < std::size(kCodePageCharsets); ++i)
    if (kCodePageCharsets[i - 1].CodePage >= kCodePageCharsets[i].CodePage) return false;
  return true;
}
static_assert(CodePagesAscending());

// A version part as a decimal integer (an optional sign and digits, nothing
// else), or 0.
int32_t VersionPartValue(std::string_view part) {
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

TOCIText::TOCIText(const std::string& s, bool unicode) {
  if (!unicode) {
    FPtr = s.empty() ? static_cast<const void*>(kEmptyCallText) : s.c_str();
    FSize = static_cast<uint32_t>(s.size());
    return;
  }
  const WideString wide = DecodeUtf8(s);
  FWide = std::make_unique<char16_t[]>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), FWide.get());
  FWide[wide.size()] = 0;
  FPtr = FWide.get();
  FSize = static_cast<uint32_t>(wide.size() * 2);
}

std::string OCITextPtrToString(const void* ptr, bool unicode) {
  if (!ptr) return std::string();
  if (!unicode) return std::string(static_cast<const char*>(ptr));
  // Read unit by unit: the caller's text need not be aligned.
  const auto* bytes = static_cast<const uint8_t*>(ptr);
  std::u16string units;
  for (;; bytes += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes, 2);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return EncodeUtf8(units).Data;
}

std::string OCITextToString(const void* ptr, uint32_t byteSize, bool unicode) {
  if (!ptr || byteSize == 0) return std::string();
  if (!unicode) return std::string(static_cast<const char*>(ptr), byteSize);
  std::u16string units(byteSize / 2, u'\0');
  std::memcpy(units.data(), ptr, units.size() * 2);
  return EncodeUtf8(units).Data;
}

uint16_t OraVersionToNumber(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  std::string_view rest(text.data() + first, last - first);
  uint16_t result = 0;
  for (int step = 0; step < 4; ++step) {
    if (rest.empty()) {
      result = static_cast<uint16_t>(result * 10);
      continue;
    }
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    result = static_cast<uint16_t>(result * 10 + static_cast<uint32_t>(VersionPartValue(part)));
  }
  return result;
}

int32_t OraCharsetMaxCharSize(int32_t charsetId) {
  switch (charsetId) {
    case 830: case 831: case 870: case 871:
      return 3;
    case 854: case 860: case 861: case 863: case 872: case 873: case 1860: case 1863:
      return 4;
    case 1000: case 2000:
      return 2;
    default:
      return charsetId < 800 ? 1 : 2;
  }
}

int32_t OraCharsetUnitSize(int32_t charsetId) {
  if (charsetId >= 0 && charsetId <= 999) return 1;
  if (charsetId == 1860 || charsetId == 1863) return 4;
  return 2;
}

uint16_t OraUTF8CharsetId(uint16_t version) {
  if (version >= 9000) return 873;
  if (version >= 8000) return 871;
  if (version >= 7000) return 870;
  return 0;
}

uint16_t CodePageToOraCharsetId(uint32_t codePage, uint16_t serverVersion) {
  if (codePage == 65001) return OraUTF8CharsetId(serverVersion);
  const auto* end = std::end(kCodePageCharsets);
  const auto* it = std::lower_bound(std::begin(kCodePageCharsets), end, codePage,
                                    [](const TCodePageCharset& item, uint32_t key) { return item.CodePage < key; });
  return it != end && it->CodePage == codePage ? it->CharsetId : 0;
}

}  // namespace kx
