// Call text and character-set tables.
#include "oracle/call/OraCharset.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "core/KxCollation.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

// Stands in for an empty non-Unicode string, so that the pointer handed out by TOCIText is
// non-null and leads to a terminator. Its static storage keeps that pointer valid after the source
// string is gone.
const char kEmptyCallText[1] = {0};

// Names a session may give its character set by; several names share an id,
// and messages name an id by the last of them (ZHS32GB18030 for 854).
constexpr TOraCharsetName kCharsetNames[] = {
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
    {"ZHS16GBK", 852}, {"ZHS16DBCS", 853}, {"ZHS16MSWIN936", 854}, {"ZHS32GB18030", 854}, {"ZHT32EUC", 860},
    {"ZHT32SOPS", 861}, {"ZHT16DBT", 862}, {"ZHT32TRIS", 863}, {"ZHT16DBCS", 864}, {"ZHT16BIG5", 865},
    {"ZHT16CCDC", 866}, {"ZHT16MSWIN950", 867}, {"AL24UTFFSS", 870}, {"UTF8", 871}, {"UTFE", 872},
    {"AL32UTF8", 873}, {"KO16TSTSET", 996}, {"JA16TSTSET2", 997}, {"JA16TSTSET", 998},
    {"US16TSTFIXED", 1001}, {"JA16EUCFIXED", 1830}, {"JA16SJISFIXED", 1832}, {"JA16DBCSFIXED", 1833},
    {"KO16KSC5601FIXED", 1840}, {"KO16DBCSFIXED", 1842}, {"ZHS16CGB231280FIXED", 1850},
    {"ZHS16GBKFIXED", 1852}, {"ZHS16DBCSFIXED", 1853}, {"ZHT32EUCFIXED", 1860}, {"ZHT32TRISFIXED", 1863},
    {"ZHT16DBCSFIXED", 1864}, {"ZHT16BIG5FIXED", 1865}, {"AL16UTF16", 2000}, {"AL16UTF16LE", 2002},
    {"UNICODE_2", 871},
};

// Code page -> Oracle character-set id, by code page.
struct TCodePageCharset {
  uint32_t CodePage;
  // Some ids here have no entry in kCharsetNames, such as 28 for code page 858 and 1000 for 1200,
  // so a search of the name table for an id from this table can come up empty.
  uint16_t CharsetId;
};

// Rows must stay in strictly ascending code page order, because CodePageToOraCharsetId finds them
// by binary search. A new row goes in its sorted place, not at the end.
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

// Checked at compile time by the assertion below. The comparison is >=, so a code page listed
// twice fails the build just as a misplaced one does.
constexpr bool CodePagesAscending() {
  for (size_t i = 1; i < std::size(kCodePageCharsets); ++i)
    if (kCodePageCharsets[i - 1].CodePage >= kCodePageCharsets[i].CodePage) return false;
  return true;
}
static_assert(CodePagesAscending());

// A version part as a decimal integer (an optional sign and digits, nothing
// else), or 0.
int32_t VersionPartValue(std::string_view part) {
  // std::from_chars accepts a leading minus but not a plus, so the plus has to be removed first.
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The number must fill the whole part: "2" gives 2, while "2a", an empty part or a value too
  // large for int32_t gives 0.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Whether a set holds characters beyond U+FFFF: the UTF-8 and UTF-16 sets
// and GB18030 (and HKSCS, whose newer characters are there); an unknown set
// (0) may.
bool HasCharsBeyondBmp(uint16_t id) {
  // OraTextRoom uses this to choose between 3 and 6 bytes as the widest character in sets 870 and
  // 871. Id 0 answers true so that an unknown source gets the larger room.
  switch (id) {
    case 0: case 854: case 868: case 870: case 871: case 872: case 873: case 1000: case 2000: case 2002:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Without Unicode the object only borrows the bytes of s, so s must outlive it and stay unchanged
// while the pointer is in use. With Unicode it owns a UTF-16 copy in FWide. FSize counts bytes
// without the terminator in both cases: "AB" gives 2, or 4 as Unicode.
TOCIText::TOCIText(const std::string& s, bool unicode) {
  if (!unicode) {
    FPtr = s.empty() ? static_cast<const void*>(kEmptyCallText) : s.c_str();
    FSize = static_cast<uint32_t>(s.size());
    return;
  }
  const WideString wide = DecodeUtf8(s);
  // The extra unit holds the terminating zero, so an empty string still yields a valid pointer to
  // a terminator, with FSize 0.
  FWide = std::make_unique<char16_t[]>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), FWide.get());
  FWide[wide.size()] = 0;
  FPtr = FWide.get();
  FSize = static_cast<uint32_t>(wide.size() * 2);
}

// The text must end with a zero byte, or with a zero 16-bit unit when unicode is set, since no
// length is passed to stop the scan. Null gives an empty string. Non-Unicode bytes are copied as
// they are, without conversion.
std::string OCITextPtrToString(const void* ptr, bool unicode) {
  if (!ptr) return std::string();
  if (!unicode) return std::string(static_cast<const char*>(ptr));
  // Read unit by unit: the caller's text need not be aligned.
  const auto* bytes = static_cast<const uint8_t*>(ptr);
  std::u16string units;
  for (;; bytes += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes, 2);
    // Only a whole zero unit ends the text. A single zero byte does not, as it is half of every
    // unit below U+0100.
    if (unit == 0) break;
    units.push_back(unit);
  }
  return EncodeUtf8(units).Data;
}

// Counterpart of OCITextPtrToString for text with a known length: it needs no terminator and keeps
// embedded zeros. The size is in bytes for Unicode text too, not in characters.
std::string OCITextToString(const void* ptr, uint32_t byteSize, bool unicode) {
  if (!ptr || byteSize == 0) return std::string();
  if (!unicode) return std::string(static_cast<const char*>(ptr), byteSize);
  // The division drops an odd last byte: a byteSize of 5 makes 2 units, and the copy below then
  // takes 4 bytes, staying within both buffers.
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
    // Missing parts still shift the result, which keeps short versions comparable with full ones:
    // "9.2" becomes 9200, not 92.
    if (rest.empty()) {
      result = static_cast<uint16_t>(result * 10);
      continue;
    }
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // After the last part there is no dot, and rest must become empty so that the remaining steps
    // only shift.
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    result = static_cast<uint16_t>(result * 10 + static_cast<uint32_t>(VersionPartValue(part)));
  }
  return result;
}

// Gives the most bytes one character can take in the set. Ids not listed count as single-byte
// below 800 and as double-byte from there on, so a new set that breaks this split needs its own
// case.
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

// Returns an upper bound in bytes for text converted between two sets. Ten bytes of set 178 going
// into 871 need 10 * 3 = 30, but with chars given as 5 the limit is 5 * 3 = 15. A chars value of 0
// or less means no character limit, and negative bytes count as 0.
int32_t OraTextRoom(int32_t bytes, uint16_t from, int32_t chars, uint16_t to) {
  // Growth as a fraction: a UTF-16 character of 2 bytes is 3 in UTF-8 (4
  // bytes stay 4, or become 6 in UTF8, whose supplementary characters are
  // two 3-byte halves), as is a character of AL32UTF8's 4 in UTF8; a
  // character of any other set takes at most 3 bytes of UTF-8 however few
  // it takes there (one-byte accented letters, JA16SJIS's one-byte
  // half-width kana).  Into a set other than UTF-8 a byte becomes at most
  // one of that set's widest characters.
  int64_t num = 1;
  // The ratio stays 1/1 for equal sets, for single-byte targets and for UTF-8 pairs that cannot
  // grow, such as 871 into 873.
  int64_t den = 1;
  const bool fromUnicode16 = from == 1000 || from == 2000;
  if (from != to) {
    if (IsOraUTF8CharsetId(to)) {
      if (IsOraUTF8CharsetId(from)) {
        if ((to == 870 || to == 871) && (from == 872 || from == 873)) num = 3, den = 2;
      } else if (fromUnicode16) {
        num = 3, den = 2;
      } else {
        num = 3;
      }
    } else if (OraCharsetMaxCharSize(to) > 1) {
      // Converting 10 bytes of set 178 into 852, whose characters take up to 2 bytes, therefore
      // reserves 20.
      num = OraCharsetMaxCharSize(to);
    }
  }
  // Rounds up, so a fraction never loses a byte: 5 bytes at 3/2 give (15 + 1) / 2 = 8. The 64-bit
  // product cannot overflow for any int32_t size.
  int64_t room = (int64_t{std::max(bytes, 0)} * num + den - 1) / den;
  // A character beyond U+FFFF takes two of UTF8's 3-byte halves.
  const int64_t widest = (to == 870 || to == 871) && HasCharsBeyondBmp(from) ? 6 : OraCharsetMaxCharSize(to);
  if (chars > 0) room = std::min(room, int64_t{chars} * widest);
  // Room beyond the int32_t range is capped at INT32_MAX instead of wrapping to a negative size.
  return static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX));
}

// This is the size of a code unit, not of a character: set 873 has 1-byte units although its
// characters take up to 4 bytes by OraCharsetMaxCharSize.
int32_t OraCharsetUnitSize(int32_t charsetId) {
  if (charsetId >= 0 && charsetId <= 999) return 1;
  if (charsetId == 1860 || charsetId == 1863) return 4;
  return 2;
}

// Expects a version in the form OraVersionToNumber builds: 9200 gives 873, 8174 gives 871 and 7300
// gives 870. The tests must run from newest to oldest, since each one checks only a lower bound.
// Versions below 7000, including 0, give 0.
uint16_t OraUTF8CharsetId(uint16_t version) {
  if (version >= 9000) return 873;
  if (version >= 8000) return 871;
  if (version >= 7000) return 870;
  return 0;
}

// The span views a static constant table, so callers may keep it.
std::span<const TOraCharsetName> OraCharsetNameTable() { return kCharsetNames; }

// Ignores blanks around the name and takes the first matching entry. A result of 0 covers both an
// unknown name and DEFAULT, whose table id of -1 is not passed on.
uint16_t OraCharsetIdOfName(std::string_view name) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  for (const TOraCharsetName& entry : kCharsetNames)
    if (SameTextAscii(entry.Name, name)) return entry.Id > 0 ? static_cast<uint16_t>(entry.Id) : 0;
  return 0;
}

// The server version matters only for 65001, which has no row in the table because its set depends
// on the server release. Other code pages are looked up directly, and 0 means there is no matching
// set.
uint16_t CodePageToOraCharsetId(uint32_t codePage, uint16_t serverVersion) {
  if (codePage == 65001) return OraUTF8CharsetId(serverVersion);
  const auto* end = std::end(kCodePageCharsets);
  const auto* it = std::lower_bound(std::begin(kCodePageCharsets), end, codePage,
                                    [](const TCodePageCharset& item, uint32_t key) { return item.CodePage < key; });
  // The search stops at the first row not below the code page, which need not be equal: 1252 finds
  // its own row and gives 178, while 1259 lands on the row for 10000 and must give 0.
  return it != end && it->CodePage == codePage ? it->CharsetId : 0;
}

}  // namespace kx
