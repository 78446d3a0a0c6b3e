#include "oracle/direct/OraNetCharset.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxCodePage.h"
#include "core/KxFork.h"
#include "core/KxLists.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCharset.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {


struct TCharsetCodePage {
  uint16_t Id;
  uint16_t CodePage;
};

// Oracle character-set id -> code page, sorted by id.  The source of each
// set's mapping follows its entry.  "Checked" means every character the
// platform's converter writes was read back through the published mapping
// named there (Python's codecs, which follow the Unicode consortium's and
// the national standards' tables); the characters where the two disagree
// are refused (kCharsetRefusedCodes).  The code pages of the other sets are
// the platform's converter of that number, not checked against a second
// table.
constexpr TCharsetCodePage kCharsetCodePages[] = {
    {1, 20127},   // US7ASCII: checked, ascii
    {4, 437},     // US8PC437: checked, cp437
    {5, 37},      // WE8EBCDIC37: checked, cp037
    {6, 500},     // WE8EBCDIC500: checked, cp500
    {7, 1140},    // checked, cp1140
    {8, 20285},   // WE8EBCDIC285
    {9, 1146},
    {10, 850},    // WE8PC850: checked, cp850
    {11, 20106},  // D7DEC: DIN 66003
    {15, 20107},  // SF7ASCII: SEN 850200 B
    {27, 1148},
    {28, 858},    // checked, cp858
    {31, 28591},  // WE8ISO8859P1: checked, latin-1
    {32, 28592},  // EE8ISO8859P2: checked, iso8859-2
    {33, 28593},  // SE8ISO8859P3: checked, iso8859-3
    {34, 28594},  // NEE8ISO8859P4: checked, iso8859-4
    {35, 28595},  // CL8ISO8859P5: checked, iso8859-5
    {36, 28596},  // AR8ISO8859P6: checked, iso8859-6
    {37, 28597},  // EL8ISO8859P7: checked, iso8859-7
    {38, 38598},  // IW8ISO8859P8: checked, iso8859-8
    {39, 28599},  // WE8ISO8859P9: checked, iso8859-9
    {41, 874},    // TH8TISASCII: checked, cp874
    {45, 1258},   // VN8MSWIN1258: checked, cp1258 (one byte a character)
    {46, 28605},  // WE8ISO8859P15: checked, iso8859-15
    {47, 28603},  // BLT8ISO8859P13: checked, iso8859-13
    {51, 21866},  // checked, koi8-u
    {70, 20420},  // AR8EBCDICX
    {90, 37},     // WE8EBCDIC37C: checked, cp037
    {91, 500},    // WE8EBCDIC500C: checked, cp500
    {92, 20424},  // IW8EBCDIC424: checked, cp424
    {93, 1026},   // TR8EBCDIC1026: checked, cp1026
    {94, 20871},  // WE8EBCDIC871
    {95, 20284},  // WE8EBCDIC284
    {97, 1140},   // checked, cp1140
    {98, 1145},
    {99, 1148},
    {101, 20924},
    {150, 852},   // EE8PC852: checked, cp852
    {152, 866},   // RU8PC866: checked, cp866
    {154, 862},   // IW8PC1507: checked, cp862
    {155, 855},   // RU8PC855: checked, cp855
    {156, 857},   // TR8PC857: checked, cp857
    {160, 860},   // WE8PC860: checked, cp860
    {161, 861},   // IS8PC861: checked, cp861
    {170, 1250},  // EE8MSWIN1250: checked, cp1250
    {171, 1251},  // CL8MSWIN1251: checked, cp1251
    {174, 1253},  // EL8MSWIN1253: checked, cp1253
    {175, 1255},  // IW8MSWIN1255: checked, cp1255 (one byte a character)
    {177, 1254},  // TR8MSWIN1254: checked, cp1254
    {178, 1252},  // WE8MSWIN1252: checked, cp1252
    {179, 1257},  // BLT8MSWIN1257: checked, cp1257
    {180, 20273}, // D8EBCDIC273: checked, cp273
    {181, 20280}, // I8EBCDIC280
    {182, 20277}, // DK8EBCDIC277
    {183, 20278}, // S8EBCDIC278
    {184, 870},   // EE8EBCDIC870
    {186, 20297}, // F8EBCDIC297
    {189, 1141},
    {190, 865},   // N8PC865: checked, cp865
    {196, 20866}, // CL8KOI8R: checked, koi8-r
    {198, 1142},
    {199, 1143},
    {200, 1144},
    {204, 20108}, // DK7SIEMENS9780X: NS 4551-1
    {205, 20108}, // N7SIEMENS9780X: NS 4551-1
    {207, 20106}, // D7SIEMENS9780X: DIN 66003
    {208, 1147},
    {301, 870},
    {312, 1026},  // checked, cp1026
    {315, 20424}, // checked, cp424
    {316, 870},
    {320, 20420},
    {327, 20423},
    {351, 10000}, // WE8MACROMAN8: checked, mac-roman
    {352, 10000}, // WE8MACROMAN8S: checked, mac-roman
    {385, 869},   // EL8PC869: checked, cp869
    {390, 863},   // CDN8PC863: checked, cp863
    {560, 1256},  // AR8MSAWIN: checked, cp1256
    {829, 51932}, // JA16VMS: checked, euc_jp
    {830, 51932}, // JA16EUC: checked, euc_jp
    {831, 51932}, // JA16EUCYEN: checked, euc_jp; its 0x5C is the yen sign
    {832, 932},   // JA16SJIS: checked, shift_jis (JIS X 0208 as the Unicode consortium's SHIFTJIS.TXT); 0x8160 U+301C
    {834, 932},   // JA16SJISYEN: as JA16SJIS; its 0x5C is the yen sign
    {837, 51932}, // JA16EUCTILDE: checked, euc_jp; 0xA1C1 U+FF5E, where JA16EUC has U+301C
    {838, 932},   // JA16SJISTILDE: as JA16SJIS, but for 0x8160 U+FF5E (code page 932's own)
    {840, 51949}, // KO16KSC5601: checked, euc_kr
    {846, 949},   // KO16MSWIN949: checked, cp949 (Unified Hangul Code, the Unicode consortium's CP949.TXT)
    {850, 20936}, // ZHS16CGB231280: checked, gb2312 (EUC-CN)
    {852, 936},   // ZHS16GBK: checked, gbk
    {854, 54936}, // ZHS32GB18030: checked, gb18030
    {865, 950},   // ZHT16BIG5: checked, big5 (the Unicode consortium's BIG5.TXT)
    {867, 950},   // ZHT16MSWIN950: checked, cp950 (the Unicode consortium's CP950.TXT)
    {868, 950},
    {871, 65001},
    {873, 65001},
    {1000, 1200},
    {2000, 1201},
};

static_assert(std::is_sorted(std::begin(kCharsetCodePages), std::end(kCharsetCodePages),
                             [](const TCharsetCodePage& a, const TCharsetCodePage& b) { return a.Id < b.Id; }));

// A code (a character's bytes as one big-endian number) that a set gives
// another character than its code page does, in both directions; the
// character the code page gives it is then not in the set.
struct TCharsetCodeMapping {
  uint16_t Id;
  uint32_t Code;
  char16_t Char;
};

constexpr TCharsetCodeMapping kCharsetCodeMappings[] = {
    {832, 0x8160, u'\u301C'},  // WAVE DASH, where code page 932 has FULLWIDTH TILDE
    {834, 0x8160, u'\u301C'},
    {837, 0xA1C1, u'\uFF5E'},  // FULLWIDTH TILDE, where EUC-JP has WAVE DASH
};

// Codes a set's code page writes that its published mapping reads as
// another character or as none: the characters written so are refused,
// until a public source settles which character the set has there.
struct TCharsetCodeRange {
  uint16_t Id;
  uint32_t First;
  uint32_t Last;
};

constexpr TCharsetCodeRange kCharsetRefusedCodes[] = {
    // EUC sets: the C1 controls, which EUC reads as no character; JIS X
    // 0212's tilde, which euc_jp reads as '~'.
    {829, 0x80, 0x9F}, {829, 0x8FA2B7, 0x8FA2B7},
    {830, 0x80, 0x9F}, {830, 0x8FA2B7, 0x8FA2B7},
    {831, 0x5C, 0x5C}, {831, 0x80, 0x9F}, {831, 0x8FA2B7, 0x8FA2B7},
    // Shift-JIS: DOUBLE VERTICAL LINE, MINUS SIGN, CENT, POUND and NOT SIGN
    // are code page 932's fullwidth forms; the NEC row 13 specials, the
    // user-defined area and the IBM extensions are not JIS X 0208.
    {832, 0x8161, 0x8161}, {832, 0x817C, 0x817C}, {832, 0x8191, 0x8192}, {832, 0x81CA, 0x81CA},
    {832, 0x8740, 0x8799}, {832, 0xF040, 0xFC4B},
    {834, 0x5C, 0x5C}, {834, 0x8161, 0x8161}, {834, 0x817C, 0x817C}, {834, 0x8191, 0x8192},
    {834, 0x81CA, 0x81CA}, {834, 0x8740, 0x8799}, {834, 0xF040, 0xFC4B},
    {837, 0x80, 0x9F},
    {838, 0x8161, 0x8161}, {838, 0x817C, 0x817C}, {838, 0x8191, 0x8192}, {838, 0x81CA, 0x81CA},
    {838, 0x8740, 0x8799}, {838, 0xF040, 0xFC4B},
    // The C1 controls, and two of KS X 1001's later additions (U+327E,
    // U+3164) that euc_kr does not read.
    {840, 0x80, 0x9F}, {840, 0xA2E8, 0xA2E8}, {840, 0xA4D4, 0xA4D4},
    // GBK: the euro sign at 0x80 is code page 936's own.
    {852, 0x80, 0x80},
    // GB18030: the characters its 2005 and later editions moved between
    // the two-byte codes and the private use area (U+1E3F, U+9FB4-U+9FBB,
    // U+FE10-U+FE19 and six beyond the BMP).
    {854, 0xA6D9, 0xA6DF}, {854, 0xA6EC, 0xA6ED}, {854, 0xA6F3, 0xA6F3}, {854, 0xA8BC, 0xA8BC},
    {854, 0xFE51, 0xFE53}, {854, 0xFE59, 0xFE59}, {854, 0xFE61, 0xFE61}, {854, 0xFE66, 0xFE67},
    {854, 0xFE6C, 0xFE6D}, {854, 0xFE76, 0xFE76}, {854, 0xFE7E, 0xFE7E}, {854, 0xFE90, 0xFE91},
    {854, 0xFEA0, 0xFEA0}, {854, 0x8135F437, 0x8135F437},
    // Big5: code page 950's readings of symbols (MACRON, CIRCLED PLUS,
    // CIRCLED DOT, DIVISION SLASH, ...), its euro sign and 0x80, the ETEN
    // kana and Cyrillic rows and the box drawing after 0xF9D5.
    {865, 0x80, 0x80}, {865, 0xA145, 0xA145}, {865, 0xA14E, 0xA14E}, {865, 0xA1C2, 0xA1C2},
    {865, 0xA1E3, 0xA1E3}, {865, 0xA1F2, 0xA1F3}, {865, 0xA241, 0xA242}, {865, 0xA244, 0xA244},
    {865, 0xA246, 0xA247}, {865, 0xA3E1, 0xA3E1}, {865, 0xC6A1, 0xC8FE}, {865, 0xF9D6, 0xF9FE},
    {867, 0x80, 0x80}, {867, 0xC6A1, 0xC8FE},
    // Single-byte sets: a symbol the converter writes where the published
    // table has another one.
    {92, 0x78, 0x78}, {93, 0x9D, 0x9D}, {93, 0xBC, 0xBC}, {180, 0xBC, 0xBC},
    {312, 0x9D, 0x9D}, {312, 0xBC, 0xBC}, {315, 0x78, 0x78},
    {351, 0xC6, 0xC6}, {351, 0xF0, 0xF0}, {352, 0xC6, 0xC6}, {352, 0xF0, 0xF0},
};

// RowsOf finds a set's rows as one run.
template <class Row, size_t N>
constexpr bool RowsOfEachSetTogether(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 2; j < N; ++j)
      if (rows[j].Id == rows[i].Id && rows[j - 1].Id != rows[i].Id) return false;
  return true;
}
static_assert(RowsOfEachSetTogether(kCharsetCodeMappings));
static_assert(RowsOfEachSetTogether(kCharsetRefusedCodes));

// Seven-bit national sets that no code page here stands for: the ASCII
// positions where each has letters of its own (the DEC national
// replacement sets of the VT220 reference; for the Siemens sets and
// TR7DEC, every ISO 646 national position; IW7IS960 has Hebrew letters in
// place of '`' and the small letters).  The other ASCII characters are the
// set's own.
struct TNationalPositions {
  uint16_t Id;
  std::string_view Positions;
};

constexpr TNationalPositions kNationalPositions[] = {
    {12, "#@[\\]{|}~"},              // F7DEC
    {13, "@[\\]^`{|}~"},             // S7DEC
    {14, "#@[\\]{|}"},               // E7DEC
    {16, "[\\]^`{|}~"},              // NDK7DEC
    {17, "#@[\\]`{|}~"},             // I7DEC
    {18, "#@[\\]{|}~"},              // NL7DEC
    {19, "#@[\\]^_`{|}~"},           // CH7DEC
    {20, "@[\\]^`{|}~"},             // YUG7ASCII
    {21, "[\\]^`{|}~"},              // SF7DEC
    {22, "#$@[\\]^`{|}~"},           // TR7DEC
    {23, "`abcdefghijklmnopqrstuvwxyz"},  // IW7IS960
    {201, "#$@[\\]^`{|}~"},          // F7SIEMENS9780X
    {202, "#$@[\\]^`{|}~"},          // E7SIEMENS9780X
    {203, "#$@[\\]^`{|}~"},          // S7SIEMENS9780X
    {206, "#$@[\\]^`{|}~"},          // I7SIEMENS9780X
};

// EBCDIC sets: without a converter for them no text can be sent, as not
// even their ASCII letters are ASCII's bytes.
constexpr uint16_t kEbcdicSets[] = {
    5,   6,   8,   42,  70,  90,  91,  92,  93,  94,  95,  96,  180, 181, 182,  183,  184,  185, 186,
    187, 188, 189, 194, 210, 211, 221, 222, 223, 224, 225, 226, 231, 235, 239,  277,  278,  381, 833,
    835, 842, 853, 864, 1833, 1842, 1853, 1864,
};

std::unique_ptr<TIntValueStringList> GCharsetNames;

// In a forked child: a new list of the sets' own encodings (below).
void RenewSetEncodings();

}  // namespace

const TIntValueStringList& OraCharsetNames() { return *GCharsetNames; }

void OraCharsetNamesStartup() {
  auto names = std::make_unique<TIntValueStringList>();
  for (const TOraCharsetName& n : OraCharsetNameTable()) names->Add(n.Name, n.Id);
  names->Sort();
  GCharsetNames = std::move(names);
  AddForkFollowUp(RenewSetEncodings);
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

std::string OraSessionCharsetRefusal(uint16_t id) {
  const std::string name = OraCharsetName(id);
  if (id == kOraCharsetAl16Utf16 || id == kOraCharsetAl16Utf16Le || id == kOraCharsetUtf16)
    return name + " is a UTF-16 character set: statement text and names never travel in one";
  const bool ebcdic = std::find(std::begin(kEbcdicSets), std::end(kEbcdicSets), id) != std::end(kEbcdicSets);
  const uint32_t codePage = TNetSessionCharsets::CodePageForCharset(id);
  if (ebcdic && (codePage == 0 || !CodePageConverter(codePage).Supported()))
    return name + " is an EBCDIC character set that no code page here stands for: no text could be sent in it";
  return {};
}

namespace {

// US7ASCII's text by its own code page: the shared ASCII encoding converts
// through the locale's page (UTF-8 bytes under a UTF-8 locale), which would
// send a character the set lacks instead of refusing it.
const Encoding* StrictAsciiEncoding() {
  static const CodePageEncoding ascii(CP_ASCII);
  return &ascii;
}

template <class Row>
auto RowsOf(std::span<const Row> rows, uint16_t id) {
  const auto first = std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.Id == id; });
  const auto last = std::find_if(first, rows.end(), [id](const Row& r) { return r.Id != id; });
  return std::span<const Row>(first, last);
}

uint32_t CodeOf(std::span<const uint8_t> bytes) {
  uint32_t code = 0;
  for (const uint8_t b : bytes) code = code << 8 | b;
  return code;
}

void AppendCode(uint32_t code, TBytes& out) {
  int shift = 24;
  while (shift > 0 && (code >> shift) == 0) shift -= 8;
  for (; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(code >> shift));
}

// GetBytesInto of an encoding whose GetBytes reads the whole range at once:
// the range's bytes placed at byteIndex (1-based charIndex), refused when
// they do not fit.
int32_t WholeBytesInto(const Encoding& encoding, std::u16string_view chars, int32_t charIndex, int32_t charCount,
                       TBytes& bytes, int32_t byteIndex) {
  if (charCount <= 0 || charIndex < 1 || static_cast<size_t>(charIndex) > chars.size()) return 0;
  const TBytes out = encoding.GetBytes(chars.substr(charIndex - 1, charCount));
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) > bytes.size() || out.size() > bytes.size() - byteIndex)
    throw Exception("Invalid buffer length");
  std::copy(out.begin(), out.end(), bytes.begin() + byteIndex);
  return static_cast<int32_t>(out.size());
}

// A set read through its code page with the set's own mappings: a code the
// set maps otherwise reads and writes as the set's character, and a
// character the code page writes as a refused code, as a code the set maps
// to another character, or (in a single-byte set) as more than one byte
// (a letter and its marks) is written as the code page's "?", as a
// character it lacks is: TextToWireBytes names it.
class TSetEncoding final : public Encoding {
  KX_DECLARE_CLASS(TSetEncoding, Encoding)

 public:
  TSetEncoding(uint16_t id, uint32_t codePage)
      : FId(id),
        FCodePage(codePage),
        FMappings(RowsOf<TCharsetCodeMapping>(kCharsetCodeMappings, id)),
        FRefused(RowsOf<TCharsetCodeRange>(kCharsetRefusedCodes, id)) {
    FIsSingleByte = CodePageConverter(codePage).IsSingleByte();
    const Encoding* base = Base();
    FQuestion = base->GetBytes(u"?");
    // ASCII goes byte for byte where the code page writes it so and no
    // ASCII code is the set's own otherwise.
    char16_t ascii[128];
    for (char16_t c = 0; c < 128; ++c) ascii[c] = c;
    const TBytes bytes = base->GetBytes(std::u16string_view(ascii, 128));
    FAsciiAsIs = bytes.size() == 128;
    for (uint8_t c = 0; FAsciiAsIs && c < 128; ++c) FAsciiAsIs = bytes[c] == c && !Changed(c);
  }

  uint16_t Id() const { return FId; }

  TBytes GetBytes(std::u16string_view s) const override {
    TBytes out;
    out.reserve(s.size());
    const Encoding* base = Base();
    for (size_t i = 0; i < s.size();) {
      if (FAsciiAsIs && s[i] < 0x80) {
        out.push_back(static_cast<uint8_t>(s[i++]));
        continue;
      }
      const size_t units = s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() ? 2 : 1;
      const std::u16string_view one = s.substr(i, units);
      i += units;
      const auto mapped = std::find_if(FMappings.begin(), FMappings.end(),
                                       [&](const TCharsetCodeMapping& m) { return units == 1 && m.Char == one[0]; });
      if (mapped != FMappings.end()) {
        AppendCode(mapped->Code, out);
        continue;
      }
      const TBytes bytes = base->GetBytes(one);
      const bool lost = bytes.empty() || bytes.size() > 4 || (FIsSingleByte && bytes.size() != 1) ||
                        Changed(CodeOf(bytes));
      const TBytes& written = lost ? FQuestion : bytes;
      out.insert(out.end(), written.begin(), written.end());
    }
    return out;
  }

  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override {
    return WholeBytesInto(*this, chars, charIndex, charCount, bytes, byteIndex);
  }

  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override {
    const Encoding* base = Base();
    if (FMappings.empty()) return base->GetStringRange(bytes, index, count);
    if (index < 0 || count <= 0 || static_cast<size_t>(index) >= bytes.size()) return {};
    bytes = bytes.subspan(index, std::min<size_t>(count, bytes.size() - index));
    const TCodePageConverter& converter = CodePageConverter(FCodePage);
    WideString out;
    size_t run = 0;
    for (size_t i = 0; i < bytes.size();) {
      const size_t length = converter.CharLength(bytes.data() + i, bytes.size() - i);
      const uint32_t code = CodeOf(bytes.subspan(i, std::min<size_t>(length, 4)));
      const auto mapped = std::find_if(FMappings.begin(), FMappings.end(),
                                       [code](const TCharsetCodeMapping& m) { return m.Code == code; });
      i += length;
      if (mapped == FMappings.end()) continue;
      out += base->GetString(bytes.subspan(run, i - length - run));
      out += mapped->Char;
      run = i;
    }
    out += base->GetString(bytes.subspan(run));
    return out;
  }

  int32_t GetMaxByteCount(int32_t charCount) const override { return Base()->GetMaxByteCount(charCount); }

 private:
  // The shared encoding of the code page, looked up each time: it lives
  // from the encodings' start-up to their shut-down, this one for good.
  const Encoding* Base() const { return Encoding::GetEncoding(FCodePage); }

  // Whether the code is refused or stands for another character here.
  bool Changed(uint32_t code) const {
    for (const TCharsetCodeMapping& m : FMappings)
      if (m.Code == code) return true;
    for (const TCharsetCodeRange& r : FRefused)
      if (code >= r.First && code <= r.Last) return true;
    return false;
  }

  uint16_t FId;
  uint32_t FCodePage;
  std::span<const TCharsetCodeMapping> FMappings;
  std::span<const TCharsetCodeRange> FRefused;
  TBytes FQuestion;
  bool FAsciiAsIs = false;
};

// The encodings SetEncoding made; never freed (values read with them may
// be kept anywhere).  A forked child starts a new list: a thread of the
// parent may have held the lock.
struct TSetEncodings {
  std::mutex Lock;
  std::vector<std::unique_ptr<TSetEncoding>> Items;
};
TForkRenewed<TSetEncodings> gSetEncodings;

void RenewSetEncodings() { gSetEncodings.Renew(); }

// The encoding of a set read through codePage: the code page's own, or the
// set's where the set has mappings or refusals of its own or the code page
// writes a character as a letter and marks.
const Encoding* SetEncoding(uint16_t id, uint32_t codePage) {
  const TCodePageConverter& converter = CodePageConverter(codePage);
  const bool own = !RowsOf<TCharsetCodeMapping>(kCharsetCodeMappings, id).empty() ||
                   !RowsOf<TCharsetCodeRange>(kCharsetRefusedCodes, id).empty() ||
                   (converter.IsSingleByte() && converter.MaxBytesPerChar() > 1);
  if (!own) return Encoding::GetEncoding(codePage);
  TSetEncodings& made = *gSetEncodings;
  std::lock_guard<std::mutex> guard(made.Lock);
  for (const auto& encoding : made.Items)
    if (encoding->Id() == id) return encoding.get();
  made.Items.push_back(std::make_unique<TSetEncoding>(id, codePage));
  return made.Items.back().get();
}

// UTF8 and AL24UTFFSS as a database of those sets writes them: UTF-8 of
// the UTF-16 units, so a character beyond U+FFFF is its two surrogates, 3
// bytes each (ED A0..AF xx ED B0..BF xx), 6 bytes where AL32UTF8 takes 4.
// Reading also takes the 4-byte form; a surrogate without its partner, like
// any other ill-formed sequence, reads as "?".
class TSurrogatePairUtf8 final : public Encoding {
  KX_DECLARE_CLASS(TSurrogatePairUtf8, Encoding)

 public:
  TBytes GetBytes(std::u16string_view s) const override {
    TBytes out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
      const char16_t unit = s[i];
      const bool paired = IsHighSurrogate(unit) ? i + 1 < s.size() && IsLowSurrogate(s[i + 1])
                                                : !IsLowSurrogate(unit) || (i > 0 && IsHighSurrogate(s[i - 1]));
      if (!paired) continue;
      if (unit < 0x80) {
        out.push_back(static_cast<uint8_t>(unit));
      } else if (unit < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | unit >> 6));
        out.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
      } else {
        out.push_back(static_cast<uint8_t>(0xE0 | unit >> 12));
        out.push_back(static_cast<uint8_t>(0x80 | (unit >> 6 & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
      }
    }
    return out;
  }

  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override {
    return WholeBytesInto(*this, chars, charIndex, charCount, bytes, byteIndex);
  }

  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override {
    if (index < 0 || count <= 0 || static_cast<size_t>(index) >= bytes.size()) return {};
    bytes = bytes.subspan(index, std::min<size_t>(count, bytes.size() - index));
    const auto text = [&bytes](size_t from, size_t to) {
      return std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from);
    };
    WideString units;
    size_t run = 0;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
      if (bytes[i] != 0xED || (bytes[i + 1] & 0xE0) != 0xA0 || (bytes[i + 2] & 0xC0) != 0x80) continue;
      units += DecodeUtf8(text(run, i));
      units.push_back(static_cast<char16_t>(0xD000 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F)));
      i += 2;
      run = i + 1;
    }
    units += DecodeUtf8(text(run, bytes.size()));
    for (size_t i = 0; i < units.size(); ++i) {
      if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1]))
        ++i;
      else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i]))
        units[i] = u'?';
    }
    return units;
  }

  int32_t GetMaxByteCount(int32_t charCount) const override {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(charCount, 0)} * 3, INT32_MAX));
  }
};

const Encoding* SurrogatePairUtf8() {
  static const TSurrogatePairUtf8 encoding;
  return &encoding;
}

std::string_view NationalPositions(uint16_t id) {
  for (const TNationalPositions& set : kNationalPositions)
    if (set.Id == id) return set.Positions;
  return {};
}

}  // namespace

// ---- TNetSessionCharsets

void TNetSessionCharsets::DropEncodings() {
  FEncoding = FSessionEncoding = FServerEncoding = FNcharEncoding = FTextEncoding = FDatabaseTextEncoding = nullptr;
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
  if (!FSessionEncoding) FSessionEncoding = WireEncodingForCharset(GetCharsetId());
  return FSessionEncoding;
}

const Encoding* TNetSessionCharsets::GetServerEncoding() {
  if (!FServerEncoding) FServerEncoding = WireEncodingForCharset(FServerCharsetId);
  return FServerEncoding;
}

const Encoding* TNetSessionCharsets::GetNcharEncoding() {
  if (!FNcharEncoding) {
    if (FTtcVersion >= 13)
      FNcharEncoding = Encoding::BigEndianUnicode();
    else if (FTtcVersion >= 8)
      FNcharEncoding = WireEncodingForCharset(FServerNcharCharsetId);
    else
      FNcharEncoding = WireEncodingForCharset(GetCharsetId());
  }
  return FNcharEncoding;
}

const Encoding* TNetSessionCharsets::TextEncodingOfSet(uint16_t id) {
  const uint32_t codePage = CodePageForCharset(id);
  const bool asIs = IsUtf8CharsetId(id) || codePage == 0 || id == kOraCharsetUtf16 || id == kOraCharsetAl16Utf16 ||
                    !CodePageConverter(codePage).Supported();
  return IsSurrogatePairUtf8Id(id) ? SurrogatePairUtf8()
         : asIs                   ? Encoding::UTF8()
         : codePage == CP_ASCII   ? StrictAsciiEncoding()
                                : SetEncoding(id, codePage);
}

const Encoding* TNetSessionCharsets::GetTextEncoding() {
  if (!FTextEncoding) FTextEncoding = TextEncodingOfSet(GetCharsetId());
  return FTextEncoding;
}

const Encoding* TNetSessionCharsets::GetDatabaseTextEncoding() {
  if (!FDatabaseTextEncoding) FDatabaseTextEncoding = TextEncodingOfSet(FServerCharsetId);
  return FDatabaseTextEncoding;
}

TBytes TNetSessionCharsets::TextToSet(uint16_t id, const Encoding* wire, std::string_view text,
                                      const TCharacterSetRole& role) {
  if (wire != Encoding::UTF8()) return TextToWireBytes(wire, OraCharsetName(id), text, role);
  // A set that no code page here stands for takes its ASCII characters as
  // they are, as every ASCII-based set does; any other character would
  // reach the server as UTF-8 bytes it reads as other characters, so it is
  // refused.
  const bool unknownSet = id != 0 && !IsUtf8CharsetId(id) && id != kOraCharsetUtf16 && id != kOraCharsetAl16Utf16;
  if (unknownSet) return AsciiTextToWireBytes(OraCharsetName(id), text, NationalPositions(id), role);
  return TBytes(text.begin(), text.end());
}

TBytes TNetSessionCharsets::TextToWire(std::string_view text) {
  return TextToSet(GetCharsetId(), GetTextEncoding(), text, {});
}

TBytes TNetSessionCharsets::TextToDatabase(std::string_view text, std::string_view where) {
  return TextToSet(FServerCharsetId, GetDatabaseTextEncoding(), text, {"database", where});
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

const Encoding* TNetSessionCharsets::WireEncodingForCharset(uint16_t id) {
  return IsSurrogatePairUtf8Id(id) ? SurrogatePairUtf8() : EncodingForCharset(id);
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
