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

struct TCharsetName {
  std::string_view Name;
  int32_t Id;
};

// Names a session may give its character set by; several names share an id.
constexpr TCharsetName kCharsetNames[] = {
    {"DEFAULT", -1}, {"ASCII", 1}, {"ISO_LATIN_1", 31}, {"UNICODE_1", 870}, {"US7ASCII", 1}, {"WE8DEC", 2},
    {"WE8HP", 3}, {"US8PC437", 4}, {"WE8EBCDIC37", 5}, {"WE8EBCDIC500", 6}, {"WE8EBCDIC285", 8},
    {"WE8PC850", 10}, {"D7DEC", 11}, {"F7DEC", 12}, {"S7DEC", 13}, {"E7DEC", 14}, {"SF7ASCII", 15},
    {"NDK7DEC", 16}, {"I7DEC", 17}, {"NL7DEC", 18}, {"CH7DEC", 19}, {"YUG7ASCII", 20}, {"SF7DEC", 21},
    {"TR7DEC", 22}, {"IW7IS960", 23}, {"IN8ISCII", 25}, {"WE8ISO8859P1", 31}, {"EE8ISO8859P2", 32},
    {"SE8ISO8859P3", 33}, {"NEE8ISO8859P4", 34}, {"CL8ISO8859P5", 35}, {"AR8ISO8859P6", 36},
    {"EL8ISO8859P7", 37}, {"IW8ISO8859P8", 38}, {"WE8ISO8859P9", 39}, {"NE8ISO8859P10", 40},
    {"TH8TISASCII", 41}, {"TH8TISEBCDIC", 42}, {"BN8BSCII", 43}, {"VN8VN3", 44}, {"VN8MSWIN1258", 45},
    {"WE8ISO8859P15", 46}, {"BLT8ISO8859P13", 47}, {"CEL8ISO8859P14", 48}, {"CL8ISOIR111", 49},
    {"WE8NEXTSTEP", 50}, {"AR8ASMO708PLUS", 61}, {"AR8EBCDICX", 70}, {"AR8XBASIC", 72}, {"EL8DEC", 81},
    {"TR8DEC", 82}, {"WE8EBCDIC37C", 90}, {"WE8EBCDIC500C", 91}, {"IW8EBCDIC424", 92}, {"TR8EBCDIC1026", 93},
    {"WE8EBCDIC871", 94}, {"WE8EBCDIC284", 95}, {"WE8EBCDIC1047", 96}, {"EEC8EUROASCI", 110},
    {"EEC8EUROPA3", 113}, {"LA8PASSPORT", 114}, {"BG8PC437S", 140}, {"EE8PC852", 150}, {"RU8PC866", 152},
    {"RU8BESTA", 153}, {"IW8PC1507", 154}, {"RU8PC855", 155}, {"TR8PC857", 156}, {"CL8MACCYRILLIC", 158},
    {"CL8MACCYRILLICS", 159}, {"WE8PC860", 160}, {"IS8PC861", 161}, {"EE8MACCES", 162},
    {"EE8MACCROATIANS", 163}, {"TR8MACTURKISHS", 164}, {"IS8MACICELANDICS", 165}, {"EL8MACGREEKS", 166},
    {"IW8MACHEBREWS", 167}, {"EE8MSWIN1250", 170}, {"CL8MSWIN1251", 171}, {"ET8MSWIN923", 172},
    {"BG8MSWIN", 173}, {"EL8MSWIN1253", 174}, {"IW8MSWIN1255", 175}, {"LT8MSWIN921", 176},
    {"TR8MSWIN1254", 177}, {"WE8MSWIN1252", 178}, {"BLT8MSWIN1257", 179}, {"D8EBCDIC273", 180},
    {"I8EBCDIC280", 181}, {"DK8EBCDIC277", 182}, {"S8EBCDIC278", 183}, {"EE8EBCDIC870", 184},
    {"CL8EBCDIC1025", 185}, {"F8EBCDIC297", 186}, {"IW8EBCDIC1086", 187}, {"CL8EBCDIC1025X", 188},
    {"N8PC865", 190}, {"BLT8CP921", 191}, {"LV8PC1117", 192}, {"LV8PC8LR", 193}, {"BLT8EBCDIC1112", 194},
    {"LV8RST104090", 195}, {"CL8KOI8R", 196}, {"BLT8PC775", 197}, {"F7SIEMENS9780X", 201},
    {"E7SIEMENS9780X", 202}, {"S7SIEMENS9780X", 203}, {"DK7SIEMENS9780X", 204}, {"N7SIEMENS9780X", 205},
    {"I7SIEMENS9780X", 206}, {"D7SIEMENS9780X", 207}, {"WE8GCOS7", 210}, {"EL8GCOS7", 211},
    {"US8BS2000", 221}, {"D8BS2000", 222}, {"F8BS2000", 223}, {"E8BS2000", 224}, {"DK8BS2000", 225},
    {"S8BS2000", 226}, {"WE8BS2000", 231}, {"CL8BS2000", 235}, {"WE8BS2000L5", 239}, {"WE8DG", 241},
    {"WE8NCR4970", 251}, {"WE8ROMAN8", 261}, {"EE8MACCE", 262}, {"EE8MACCROATIAN", 263},
    {"TR8MACTURKISH", 264}, {"IS8MACICELANDIC", 265}, {"EL8MACGREEK", 266}, {"IW8MACHEBREW", 267},
    {"US8ICL", 277}, {"WE8ICL", 278}, {"WE8ISOICLUK", 279}, {"WE8MACROMAN8", 351}, {"WE8MACROMAN8S", 352},
    {"TH8MACTHAI", 353}, {"TH8MACTHAIS", 354}, {"HU8CWI2", 368}, {"EL8PC437S", 380}, {"EL8EBCDIC875", 381},
    {"EL8PC737", 382}, {"LT8PC772", 383}, {"LT8PC774", 384}, {"EL8PC869", 385}, {"EL8PC851", 386},
    {"CDN8PC863", 390}, {"HU8ABMOD", 401}, {"AR8ASMO8X", 500}, {"AR8NAFITHA711T", 504},
    {"AR8SAKHR707T", 505}, {"AR8MUSSAD768T", 506}, {"AR8ADOS710T", 507}, {"AR8ADOS720T", 508},
    {"AR8APTEC715T", 509}, {"AR8NAFITHA721T", 511}, {"AR8HPARABIC8T", 514}, {"AR8NAFITHA711", 554},
    {"AR8SAKHR707", 555}, {"AR8MUSSAD768", 556}, {"AR8ADOS710", 557}, {"AR8ADOS720", 558},
    {"AR8APTEC715", 559}, {"AR8MSAWIN", 560}, {"AR8NAFITHA721", 561}, {"AR8SAKHR706", 563},
    {"AR8ARABICMAC", 565}, {"AR8ARABICMACS", 566}, {"AR8ARABICMACT", 567}, {"LA8ISO6937", 590},
    {"US8NOOP", 797}, {"WE8DECTST", 798}, {"JA16VMS", 829}, {"JA16EUC", 830}, {"JA16EUCYEN", 831},
    {"JA16SJIS", 832}, {"JA16DBCS", 833}, {"JA16SJISYEN", 834}, {"JA16EBCDIC930", 835}, {"JA16MACSJIS", 836},
    {"JA16EUCTILDE", 837}, {"JA16SJISTILDE", 838}, {"KO16KSC5601", 840}, {"KO16DBCS", 842},
    {"KO16KSCCS", 845}, {"KO16MSWIN949", 846}, {"ZHS16CGB231280", 850}, {"ZHS16MACCGB231280", 851},
    {"ZHS16GBK", 852}, {"ZHS16DBCS", 853}, {"ZHS32GB18030", 854}, {"ZHS16MSWIN936", 854}, {"ZHT32EUC", 860},
    {"ZHT32SOPS", 861}, {"ZHT16DBT", 862}, {"ZHT32TRIS", 863}, {"ZHT16DBCS", 864}, {"ZHT16BIG5", 865},
    {"ZHT16CCDC", 866}, {"ZHT16MSWIN950", 867}, {"AL24UTFFSS", 870}, {"UTF8", 871}, {"UTFE", 872},
    {"AL32UTF8", 873}, {"KO16TSTSET", 996}, {"JA16TSTSET2", 997}, {"JA16TSTSET", 998},
    {"US16TSTFIXED", 1001}, {"JA16EUCFIXED", 1830}, {"JA16SJISFIXED", 1832}, {"JA16DBCSFIXED", 1833},
    {"KO16KSC5601FIXED", 1840}, {"KO16DBCSFIXED", 1842}, {"ZHS16CGB231280FIXED", 1850},
    {"ZHS16GBKFIXED", 1852}, {"ZHS16DBCSFIXED", 1853}, {"ZHT32EUCFIXED", 1860}, {"ZHT32TRISFIXED", 1863},
    {"ZHT16DBCSFIXED", 1864}, {"ZHT16BIG5FIXED", 1865}, {"AL16UTF16", 2000}, {"AL16UTF16LE", 2002},
    {"UNICODE_2", 871},
};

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
  for (const TCharsetName& n : kCharsetNames) names->Add(n.Name, n.Id);
  names->Sort();
  GCharsetNames = std::move(names);
}

void OraCharsetNamesShutdown() { GCharsetNames.reset(); }

std::string OraCharsetName(uint16_t id) {
  for (auto it = std::rbegin(kCharsetNames); it != std::rend(kCharsetNames); ++it)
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
