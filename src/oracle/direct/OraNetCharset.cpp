#include "oracle/direct/OraNetCharset.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "core/CLREncoding.h"
#include "core/KxCodePage.h"
#include "core/KxLists.h"
#include "oracle/call/OraCharset.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {


struct TCharsetCodePage {
  uint16_t Id;
  uint16_t CodePage;
};

// Oracle character-set id -> code page, sorted by id.
constexpr TCharsetCodePage kCharsetCodePages[] = {
    {1, 20127}, {4, 437}, {5, 37}, {6, 500}, {7, 1140}, {8, 20285}, {9, 1146}, {10, 850}, {11, 20106},
    {15, 20107}, {27, 1148}, {28, 858}, {31, 28591}, {32, 28592}, {33, 28593}, {34, 28594}, {35, 28595},
    {36, 28596}, {37, 28597}, {38, 38598}, {39, 28599}, {41, 874}, {45, 1258}, {46, 28605}, {47, 28603},
    {51, 21866}, {70, 20420}, {90, 37}, {91, 500}, {92, 20424}, {93, 1026}, {94, 20871}, {95, 20284},
    {97, 1140}, {98, 1145}, {99, 1148}, {101, 20924}, {150, 852}, {152, 866}, {154, 862}, {155, 855},
    {156, 857}, {160, 860}, {161, 861}, {170, 1250}, {171, 1251}, {174, 1253}, {175, 1255}, {177, 1254},
    {178, 1252}, {179, 1257}, {180, 20273}, {181, 20280}, {182, 20277}, {183, 20278}, {184, 870},
    {186, 20297}, {189, 1141}, {190, 865}, {196, 20866}, {198, 1142}, {199, 1143}, {200, 1144}, {204, 20108},
    {205, 20108}, {207, 20106}, {208, 1147}, {301, 870}, {312, 1026}, {315, 20424}, {316, 870}, {320, 20420},
    {327, 20423}, {351, 10000}, {352, 10000}, {385, 869}, {390, 863}, {560, 1256}, {829, 51932},
    {830, 51932}, {831, 51932}, {832, 932}, {834, 932}, {837, 51932}, {838, 932}, {840, 51949}, {846, 51949},
    {850, 936}, {852, 936}, {854, 54936}, {865, 950}, {867, 950}, {868, 950}, {871, 65001}, {873, 65001},
    {1000, 1200}, {2000, 1201},
};

static_assert(std::is_sorted(std::begin(kCharsetCodePages), std::end(kCharsetCodePages),
                             [](const TCharsetCodePage& a, const TCharsetCodePage& b) { return a.Id < b.Id; }));

std::unique_ptr<TIntValueStringList> GCharsetNames;

}  // namespace

const TIntValueStringList& OraCharsetNames() { return *GCharsetNames; }

void OraCharsetNamesStartup() {
  auto names = std::make_unique<TIntValueStringList>();
  for (const TOraCharsetName& n : OraCharsetNameTable()) names->Add(n.Name, n.Id);
  names->Sort();
  GCharsetNames = std::move(names);
}

void OraCharsetNamesShutdown() { GCharsetNames.reset(); }

std::string OraCharsetName(uint16_t id) {
  const std::span<const TOraCharsetName> table = OraCharsetNameTable();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->Id == id) return std::string(it->Name);
  char text[8];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, id);
  (void)ec;
  return std::string(text, end);
}

namespace {

// US7ASCII's text by its own code page: the shared ASCII encoding converts
// through the locale's page (UTF-8 bytes under a UTF-8 locale), which would
// send a character the set lacks instead of refusing it.
const Encoding* StrictAsciiEncoding() {
  static const CodePageEncoding ascii(CP_ASCII);
  return &ascii;
}

}  // namespace

// ---- TNetSessionCharsets

void TNetSessionCharsets::DropEncodings() {
  FEncoding = FSessionEncoding = FServerEncoding = FNcharEncoding = FTextEncoding = nullptr;
}

void TNetSessionCharsets::SetServerCharsetId(uint16_t id) {
  FServerCharsetId = id;
  DropEncodings();
}

void TNetSessionCharsets::SetServerNcharCharsetId(uint16_t id) {
  FServerNcharCharsetId = id;
  DropEncodings();
}

void TNetSessionCharsets::SetSessionCharsetId(uint16_t id) {
  FSessionCharsetId = id;
  FClientCharsetId = 0;
  DropEncodings();
}

void TNetSessionCharsets::SetCompatibilityVersion(uint16_t version) {
  FCompatibilityVersion = version;
  FClientCharsetId = 0;
  DropEncodings();
}

void TNetSessionCharsets::SetTtcVersion(uint8_t version) {
  FTtcVersion = version;
  DropEncodings();
}

uint16_t TNetSessionCharsets::GetCharsetId() {
  return FSessionCharsetId != 0 ? FSessionCharsetId : GetClientCharsetId();
}

uint16_t TNetSessionCharsets::GetClientCharsetId() {
  // Kept only once known: an id worked out before the session's is set
  // would otherwise stay 0 for good.
  if (FClientCharsetId == 0) FClientCharsetId = CharsetIdForCodePage(ClientCodePage(), FSessionCharsetId);
  return FClientCharsetId;
}

const Encoding* TNetSessionCharsets::GetEncoding() {
  if (!FEncoding) FEncoding = EncodingForCharset(GetClientCharsetId());
  return FEncoding;
}

const Encoding* TNetSessionCharsets::GetSessionEncoding() {
  if (!FSessionEncoding) FSessionEncoding = EncodingForCharset(GetCharsetId());
  return FSessionEncoding;
}

const Encoding* TNetSessionCharsets::GetServerEncoding() {
  if (!FServerEncoding) FServerEncoding = EncodingForCharset(FServerCharsetId);
  return FServerEncoding;
}

const Encoding* TNetSessionCharsets::GetNcharEncoding() {
  if (!FNcharEncoding) {
    if (FTtcVersion >= 13)
      FNcharEncoding = Encoding::BigEndianUnicode();
    else if (FTtcVersion >= 8)
      FNcharEncoding = EncodingForCharset(FServerNcharCharsetId);
    else
      FNcharEncoding = EncodingForCharset(GetCharsetId());
  }
  return FNcharEncoding;
}

const Encoding* TNetSessionCharsets::GetTextEncoding() {
  if (!FTextEncoding) {
    const uint16_t id = GetCharsetId();
    const uint32_t codePage = CodePageForCharset(id);
    const bool asIs = IsUtf8CharsetId(id) || codePage == 0 || id == kOraCharsetUtf16 || id == kOraCharsetAl16Utf16 ||
                      !CodePageConverter(codePage).Supported();
    FTextEncoding = asIs                   ? Encoding::UTF8()
                    : codePage == CP_ASCII ? StrictAsciiEncoding()
                                           : Encoding::GetEncoding(codePage);
  }
  return FTextEncoding;
}

TBytes TNetSessionCharsets::TextToWire(std::string_view text) {
  const Encoding* wire = GetTextEncoding();
  const uint16_t id = GetCharsetId();
  if (wire != Encoding::UTF8()) return TextToWireBytes(wire, OraCharsetName(id), text);
  // A set that no code page here stands for takes its ASCII characters as
  // they are, as every ASCII-based set does; any other character would
  // reach the server as UTF-8 bytes it reads as other characters, so it is
  // refused.
  const bool unknownSet = id != 0 && !IsUtf8CharsetId(id) && id != kOraCharsetUtf16 && id != kOraCharsetAl16Utf16;
  if (unknownSet) return AsciiTextToWireBytes(OraCharsetName(id), text);
  return TBytes(text.begin(), text.end());
}

std::string TNetSessionCharsets::WireToText(std::span<const uint8_t> bytes) {
  return WireBytesToText(GetTextEncoding(), bytes.data(), bytes.size());
}

const Encoding* TNetSessionCharsets::EncodingForCharset(uint16_t id) {
  if (IsUtf8CharsetId(id)) return Encoding::UTF8();
  if (id == GetCharsetId()) return Encoding::Default();
  if (id == kOraCharsetUtf16) return Encoding::Unicode();
  if (id == kOraCharsetAl16Utf16) return Encoding::BigEndianUnicode();
  return Encoding::GetEncoding(CodePageForCharset(id));
}

uint32_t TNetSessionCharsets::CodePageForCharset(uint16_t id) {
  const auto* end = std::end(kCharsetCodePages);
  const auto* it = std::lower_bound(std::begin(kCharsetCodePages), end, id,
                                    [](const TCharsetCodePage& c, uint16_t v) { return c.Id < v; });
  return it != end && it->Id == id ? it->CodePage : 0;
}

uint16_t TNetSessionCharsets::CharsetIdForCodePage(uint32_t codePage, uint16_t fallback) const {
  const uint16_t id = CodePageToOraCharsetId(codePage, FCompatibilityVersion);
  return id != 0 ? id : fallback;
}

}  // namespace kx
