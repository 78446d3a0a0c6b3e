#include "core/KxCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "core/KxFormat.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

// Code pages the library converts, with their iconv names.  MaxBytes is the
// most bytes one character of the code page takes (1 for the single-byte code
// pages).  Codesets lists the spellings of the code page as a locale codeset,
// normalised to upper-case letters and digits; the first row that lists a
// spelling wins.  EncodeMaxBytes, when set, is the most bytes one UTF-16 unit
// can need where that exceeds MaxBytes: the converter writes a precomposed
// character the code page lacks as its base letter and combining marks
// (U+FB2C is three bytes in 1255, U+1EA0 two in 1258).  A surrogate pair never
// needs more than two units' worth.
struct TIconvCodePage {
  uint32_t CodePage;
  const char* IconvName;
  int32_t MaxBytes;
  const char* Codesets;
  int32_t EncodeMaxBytes = 0;
};

const TIconvCodePage kIconvCodePages[] = {
    {37, "IBM037", 1, ""},
    {437, "IBM437", 1, "IBM437 CP437"},
    {500, "IBM500", 1, ""},
    {850, "IBM850", 1, "IBM850 CP850"},
    {852, "IBM852", 1, "IBM852 CP852"},
    {855, "IBM855", 1, "IBM855 CP855"},
    {857, "IBM857", 1, "IBM857 CP857"},
    {858, "IBM858", 1, "IBM858 CP858"},
    {860, "IBM860", 1, "IBM860 CP860"},
    {861, "IBM861", 1, "IBM861 CP861"},
    {862, "IBM862", 1, "IBM862 CP862"},
    {863, "IBM863", 1, "IBM863 CP863"},
    {865, "IBM865", 1, "IBM865 CP865"},
    {866, "IBM866", 1, "IBM866 CP866"},
    {869, "IBM869", 1, "IBM869 CP869"},
    {870, "IBM870", 1, ""},
    {874, "CP874", 1, "CP874 WINDOWS874 TIS620"},
    {932, "CP932", 2, "CP932 MS932 WINDOWS31J SJIS SHIFTJIS"},
    {936, "CP936", 2, "CP936 GBK GB2312 EUCCN"},
    {949, "CP949", 2, "CP949 UHC"},
    {950, "CP950", 2, "CP950 BIG5"},
    {1026, "IBM1026", 1, ""},
    {1140, "IBM1140", 1, ""},
    {1141, "IBM1141", 1, ""},
    {1142, "IBM1142", 1, ""},
    {1143, "IBM1143", 1, ""},
    {1144, "IBM1144", 1, ""},
    {1145, "IBM1145", 1, ""},
    {1146, "IBM1146", 1, ""},
    {1147, "IBM1147", 1, ""},
    {1148, "IBM1148", 1, ""},
    {1200, "UTF-16LE", 2, ""},
    {1201, "UTF-16BE", 2, ""},
    {1250, "CP1250", 1, "CP1250 WINDOWS1250"},
    {1251, "CP1251", 1, "CP1251 WINDOWS1251"},
    {1252, "CP1252", 1, "CP1252 WINDOWS1252"},
    {1253, "CP1253", 1, "CP1253 WINDOWS1253"},
    {1254, "CP1254", 1, "CP1254 WINDOWS1254"},
    {1255, "CP1255", 1, "CP1255 WINDOWS1255", 3},
    {1256, "CP1256", 1, "CP1256 WINDOWS1256"},
    {1257, "CP1257", 1, "CP1257 WINDOWS1257"},
    {1258, "CP1258", 1, "CP1258 WINDOWS1258", 2},
    {1361, "JOHAB", 2, "JOHAB"},
    {10000, "MACINTOSH", 1, "MACINTOSH MACROMAN"},
    {20106, "DIN_66003", 1, ""},
    {20107, "SEN_850200_B", 1, ""},
    {20108, "NS_4551-1", 1, ""},
    {20127, "ANSI_X3.4-1968", 1, "ANSIX341968 ASCII USASCII"},
    {20273, "IBM273", 1, ""},
    {20277, "IBM277", 1, ""},
    {20278, "IBM278", 1, ""},
    {20280, "IBM280", 1, ""},
    {20284, "IBM284", 1, ""},
    {20285, "IBM285", 1, ""},
    {20297, "IBM297", 1, ""},
    {20420, "IBM420", 1, ""},
    {20423, "IBM423", 1, ""},
    {20424, "IBM424", 1, ""},
    {20866, "KOI8-R", 1, "KOI8R"},
    {20871, "IBM871", 1, ""},
    {20932, "EUC-JP", 3, ""},
    {20936, "EUC-CN", 2, ""},
    {21866, "KOI8-U", 1, "KOI8U"},
    {28591, "ISO-8859-1", 1, "ISO88591"},
    {28592, "ISO-8859-2", 1, "ISO88592"},
    {28593, "ISO-8859-3", 1, "ISO88593"},
    {28594, "ISO-8859-4", 1, "ISO88594"},
    {28595, "ISO-8859-5", 1, "ISO88595"},
    {28596, "ISO-8859-6", 1, "ISO88596"},
    {28597, "ISO-8859-7", 1, "ISO88597"},
    {28598, "ISO-8859-8", 1, "ISO88598"},
    {28599, "ISO-8859-9", 1, "ISO88599"},
    {28603, "ISO-8859-13", 1, "ISO885913"},
    {28605, "ISO-8859-15", 1, "ISO885915"},
    {38598, "ISO-8859-8", 1, ""},
    {51932, "EUC-JP", 3, "EUCJP UJIS"},
    {51949, "EUC-KR", 2, "EUCKR"},
    {54936, "GB18030", 4, "GB18030"},
    {65001, "UTF-8", 3, "UTF8"},
};

const TIconvCodePage* FindIconvCodePage(uint32_t codePage) {
  for (const TIconvCodePage& row : kIconvCodePages)
    if (row.CodePage == codePage) return &row;
  return nullptr;
}

constexpr const char* kUtf16 = "UTF-16LE";
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Moves what Cd makes of the input into Out (a flush of the converter's state
// when In is null), growing Out as needed; Used counts the bytes of Out in
// use.  Returns 0 when all input was taken, else the errno of the bad
// sequence at *In (EILSEQ, or EINVAL for an incomplete one at the end).
template <class S>
int Pump(iconv_t cd, char** in, size_t* inLeft, S& out, size_t& used) {
  constexpr size_t kUnit = sizeof(typename S::value_type);
  size_t want = used + (in ? 2 * *inLeft : 0) + 16;
  for (;;) {
    if (out.size() * kUnit < want) out.resize(std::max((want + kUnit - 1) / kUnit, 2 * out.size()));
    char* op = reinterpret_cast<char*>(out.data()) + used;
    size_t room = out.size() * kUnit - used;
    size_t r = iconv(cd, in, inLeft, &op, &room);
    used = op - reinterpret_cast<char*>(out.data());
    if (r != static_cast<size_t>(-1)) return 0;
    if (errno != E2BIG) return errno;
    want = 2 * out.size() * kUnit;
  }
}

template <class S>
void PutRaw(S& out, size_t& used, const void* bytes, size_t n) {
  constexpr size_t kUnit = sizeof(typename S::value_type);
  if (out.size() * kUnit < used + n) out.resize((used + n + kUnit - 1) / kUnit);
  std::memcpy(reinterpret_cast<char*>(out.data()) + used, bytes, n);
  used += n;
}

std::string NormaliseCodeset(std::string_view name) {
  std::string out;
  for (char c : name) {
    c = UpperAscii(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

bool ListsCodeset(const char* list, std::string_view name) {
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The locale variable in force: the first of LC_ALL, LC_CTYPE and LANG that
// is set and not empty.
std::string_view LocaleVariable() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// Language tables of the ANSI code page, chosen by the identifier's first
// letter.  Names are lower case; a script follows the language after "-".
const TCodePageName kAnsiA[] = {{"ar", 1256}, {"az-cyrl", 1251}, {"az-latn", 1254}};
const TCodePageName kAnsiBC[] = {{"be", 1251}, {"bg", 1251}, {"cs", 1250}};
const TCodePageName kAnsiEF[] = {{"el", 1253}, {"et", 1257}, {"fa", 1256}};
const TCodePageName kAnsiH[] = {{"he", 1255}, {"hr", 1250}, {"hu", 1250}};
const TCodePageName kAnsiJK[] = {{"ja", 932}, {"kk", 1251}, {"ko", 949}};
const TCodePageName kAnsiLM[] = {{"lt", 1257}, {"lv", 1257}, {"mk", 1251}};
const TCodePageName kAnsiP[] = {{"pa-arab", 1256}, {"pl", 1250}};
const TCodePageName kAnsiR[] = {{"ro", 1250}, {"ru", 1251}};
const TCodePageName kAnsiS[] = {
    {"sk", 1250}, {"sl", 1250}, {"sq", 1250}, {"sr-cyrl", 1251}, {"sr-latn", 1250}};
const TCodePageName kAnsiT[] = {{"th", 874}, {"tr", 1254}};
const TCodePageName kAnsiUV[] = {{"uk", 1251},      {"ur", 1256},      {"uz-arab", 1256},
                                 {"uz-cyrl", 1251}, {"uz-latn", 1254}, {"vi", 1258}};
// Chinese keeps the territory: the whole identifier up to its modifier.
const TCodePageName kAnsiZ[] = {{"zh_cn", 936},      {"zh_hk", 950}, {"zh-hans_hk", 936},
                                {"zh_mo", 950},      {"zh-hans_mo", 936},
                                {"zh_sg", 936},      {"zh_tw", 950}};

std::span<const TCodePageName> AnsiTable(char first) {
  switch (first) {
    case 'a': return kAnsiA;
    case 'b': case 'c': return kAnsiBC;
    case 'e': case 'f': return kAnsiEF;
    case 'h': return kAnsiH;
    case 'j': case 'k': return kAnsiJK;
    case 'l': case 'm': return kAnsiLM;
    case 'p': return kAnsiP;
    case 'r': return kAnsiR;
    case 's': return kAnsiS;
    case 't': return kAnsiT;
    case 'u': case 'v': return kAnsiUV;
    default: return {};
  }
}

// Process-wide converters, by code page, and the locale's ANSI converter.
// A forked child starts new ones (RenewCodePageConverters): the
// converters handed out before stay where they are.
struct TConverters {
  std::mutex Lock;
  std::vector<std::unique_ptr<TCodePageConverter>> Items;
  const TCodePageConverter* LocaleAnsi = nullptr;
};
TForkRenewed<TConverters> gConverters;
std::atomic<uint32_t> gDefaultCodePage{0};

const TCodePageConverter& FindOrMakeConverter(uint32_t codePage) {
  for (const auto& c : gConverters->Items)
    if (c->CodePage() == codePage) return *c;
  gConverters->Items.push_back(std::make_unique<TCodePageConverter>(codePage));
  return *gConverters->Items.back();
}

}  // namespace

// A pool of iconv descriptors for one direction: a call takes one (opening a
// new one when all are in use) and gives it back reset to the initial state.
class TCodePageConverter::TPool {
 public:
  TPool(uint32_t codePage, const char* to, const char* from)
      : FCodePage(codePage), FTo(to), FFrom(from) {}
  ~TPool() {
    for (iconv_t cd : FFree) iconv_close(cd);
  }

  iconv_t Take() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FFree.empty()) {
        iconv_t cd = FFree.back();
        FFree.pop_back();
        return cd;
      }
    }
    iconv_t cd = iconv_open(FTo, FFrom);
    if (cd == kNoIconv)
      throw EConvertError(Format("Cannot open the converter of code page %d", {FCodePage}));
    return cd;
  }
  void Give(iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(FLock);
    FFree.push_back(cd);
  }

 private:
  uint32_t FCodePage;
  const char* FTo;
  const char* FFrom;
  std::mutex FLock;
  std::vector<iconv_t> FFree;
};

namespace {

template <class Pool>
class TLease {
 public:
  explicit TLease(Pool& pool) : FPool(pool), FCd(pool.Take()) {}
  ~TLease() { FPool.Give(FCd); }
  TLease(const TLease&) = delete;
  TLease& operator=(const TLease&) = delete;
  operator iconv_t() const { return FCd; }

 private:
  Pool& FPool;
  iconv_t FCd;
};

template <class Pool, class S>
void EncodeWith(Pool& pool, std::u16string_view chars, S& out) {
  if (chars.empty()) return;
  TLease cd(pool);
  size_t used = out.size();
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(chars.data()));
  size_t left = chars.size() * 2;
  while (left > 0 && Pump(cd, &in, &left, out, used) != 0) {
    // A character the code page cannot hold (a whole surrogate pair), or an
    // unpaired surrogate: one "?", written by the converter itself so that
    // any shift state stays right.
    char16_t unit[2] = {};
    std::memcpy(unit, in, std::min<size_t>(left, 4));
    size_t skip = left >= 4 && IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1]) ? 4 : 2;
    char16_t question = u'?';
    char* q = reinterpret_cast<char*>(&question);
    size_t qLeft = 2;
    if (Pump(cd, &q, &qLeft, out, used) != 0) PutRaw(out, used, "?", 1);
    skip = std::min(skip, left);
    in += skip;
    left -= skip;
  }
  Pump(cd, nullptr, nullptr, out, used);
  out.resize(used);
}

}  // namespace

TCodePageConverter::TCodePageConverter(uint32_t codePage) : FCodePage(codePage) {
  const TIconvCodePage* row = FindIconvCodePage(codePage);
  if (!row) return;
  iconv_t probe = iconv_open(kUtf16, row->IconvName);
  if (probe == kNoIconv) return;
  FToUtf16 = std::make_unique<TPool>(codePage, kUtf16, row->IconvName);
  FFromUtf16 = std::make_unique<TPool>(codePage, row->IconvName, kUtf16);
  FSupported = true;
  FSingleByte = row->MaxBytes == 1;
  FMaxBytesPerChar = std::max(row->MaxBytes, row->EncodeMaxBytes);
  if (!FSingleByte) {
    // A lead byte is one that the converter finds incomplete by itself.
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      char* in = &byte;
      size_t inLeft = 1;
      char out[16];
      char* op = out;
      size_t room = sizeof out;
      if (iconv(probe, &in, &inLeft, &op, &room) == static_cast<size_t>(-1) && errno == EINVAL)
        FLeadBytes[b >> 6] |= uint64_t{1} << (b & 63);
      iconv(probe, nullptr, nullptr, nullptr, nullptr);
    }
  }
  FToUtf16->Give(probe);
}

TCodePageConverter::~TCodePageConverter() = default;

void TCodePageConverter::CheckSupported() const {
  if (!FSupported) throw EConvertError(Format("Code page %d is not supported", {FCodePage}));
}

size_t TCodePageConverter::CharLength(const uint8_t* p, size_t avail) const {
  if (!FSupported || avail == 0 || !IsLeadByte(p[0])) return 1;
  TLease cd(*FToUtf16);
  // The shortest prefix that the converter takes whole is the character; an
  // invalid sequence counts as its lead byte alone.
  for (size_t n = 2; n <= std::min<size_t>(avail, 4); ++n) {
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
    size_t inLeft = n;
    char out[16];
    char* op = out;
    size_t room = sizeof out;
    size_t r = iconv(cd, &in, &inLeft, &op, &room);
    int err = errno;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (r != static_cast<size_t>(-1)) return inLeft == 0 ? n : 1;
    if (err != EINVAL) return 1;
  }
  return 1;
}

size_t TCodePageConverter::IncompleteTail(std::span<const uint8_t> bytes) const {
  if (!FSupported || FSingleByte || bytes.empty()) return 0;
  TLease cd(*FToUtf16);
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
  size_t left = bytes.size();
  while (left > 0) {
    char out[1024];
    char* op = out;
    size_t room = sizeof out;
    if (iconv(cd, &in, &left, &op, &room) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // The converter stops at an incomplete character only at the end; a bad
    // byte is passed over as Decode does.
    if (errno == EINVAL) return left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (left == 0) break;
    ++in;
    --left;
  }
  return 0;
}

void TCodePageConverter::Decode(std::span<const uint8_t> bytes, WideString& out) const {
  CheckSupported();
  if (bytes.empty()) return;
  TLease cd(*FToUtf16);
  size_t used = out.size() * 2;
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
  size_t left = bytes.size();
  while (left > 0 && Pump(cd, &in, &left, out, used) != 0) {
    // A byte the code page does not define, or an incomplete character at the
    // end.  What the converter holds back (some keep a base letter waiting
    // for a combining mark) comes out first, then one U+FFFD for the byte.
    Pump(cd, nullptr, nullptr, out, used);
    const char16_t replacement = 0xFFFD;
    PutRaw(out, used, &replacement, 2);
    // Some converters (the C library's UHC) report a bad sequence after
    // taking the last byte: there is then no byte left to pass over.
    if (left == 0) break;
    ++in;
    --left;
  }
  Pump(cd, nullptr, nullptr, out, used);
  out.resize(used / 2);
}

void TCodePageConverter::Encode(std::u16string_view chars, TBytes& out) const {
  CheckSupported();
  EncodeWith(*FFromUtf16, chars, out);
}

void TCodePageConverter::Encode(std::u16string_view chars, std::string& out) const {
  CheckSupported();
  EncodeWith(*FFromUtf16, chars, out);
}

const TCodePageConverter& CodePageConverter(uint32_t codePage) {
  if (codePage == CP_ACP) codePage = DefaultSystemCodePage();
  std::lock_guard<std::mutex> guard(gConverters->Lock);
  return FindOrMakeConverter(codePage);
}

void RenewCodePageConverters() { gConverters.Renew(); }

void FreeCodePageConverters() {
  std::lock_guard<std::mutex> guard(gConverters->Lock);
  gConverters->LocaleAnsi = nullptr;
  gConverters->Items.clear();
  gDefaultCodePage = 0;
}

std::string GetLocaleIdentifier() {
  std::string_view v = LocaleVariable();
  v = v.substr(0, v.find_first_of(".@"));
  return std::string(v.substr(0, 255));
}

bool LookupCodePage(std::string_view name, std::span<const TCodePageName> table, uint32_t& codePage) {
  for (const TCodePageName& row : table)
    if (row.Name == name) {
      codePage = row.CodePage;
      return true;
    }
  return false;
}

uint32_t LocaleAnsiCodePage() {
  const std::string id = LowerCaseAscii(GetLocaleIdentifier());
  std::string language = id.substr(0, id.find('_'));
  if (language.empty()) return 1252;
  uint32_t codePage = 1252;
  if (language[0] == 'z') {
    // The identifier carries no modifier any more, so the whole of it is
    // searched: language, script and territory.
    if (LookupCodePage(id, kAnsiZ, codePage)) return codePage;
    return id.size() >= 2 && id[1] == 'h' ? 936 : 1252;
  }
  LookupCodePage(language, AnsiTable(language[0]), codePage);
  return codePage;
}

const TCodePageConverter& LocaleAnsiEncoding() {
  std::lock_guard<std::mutex> guard(gConverters->Lock);
  const TCodePageConverter*& localeAnsi = gConverters->LocaleAnsi;
  if (!localeAnsi) localeAnsi = &FindOrMakeConverter(LocaleAnsiCodePage());
  return *localeAnsi;
}

uint32_t LocaleCodesetCodePage() {
  std::string_view v = LocaleVariable();
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return CP_UTF8;
  v.remove_prefix(dot + 1);
  const std::string codeset = NormaliseCodeset(v.substr(0, v.find('@')));
  if (codeset.empty()) return CP_UTF8;
  for (const TIconvCodePage& row : kIconvCodePages)
    if (ListsCodeset(row.Codesets, codeset)) return row.CodePage;
  return CP_UTF8;
}

uint32_t DefaultSystemCodePage() {
  uint32_t codePage = gDefaultCodePage.load(std::memory_order_acquire);
  if (codePage == 0) {
    codePage = LocaleCodesetCodePage();
    gDefaultCodePage.store(codePage, std::memory_order_release);
  }
  return codePage;
}

void InitDefaultSystemCodePage() {
  gDefaultCodePage.store(LocaleCodesetCodePage(), std::memory_order_release);
}

}  // namespace kx
