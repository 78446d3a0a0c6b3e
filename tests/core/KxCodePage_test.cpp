#include "core/KxCodePage.h"

#include <gtest/gtest.h>

#include <string>

#include "ScopedEnvironment.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// Sets the three locale variables for one test and puts them back after.
class LocaleEnvironment {
 public:
  void SetAll(const char* lcAll, const char* lcCtype, const char* lang) {
    FLcAll.Set(lcAll);
    FLcCtype.Set(lcCtype);
    FLang.Set(lang);
  }

 private:
  TScopedEnv FLcAll{"LC_ALL"}, FLcCtype{"LC_CTYPE"}, FLang{"LANG"};
};

TEST(CodePage, LocaleTable) {
  struct Row {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* identifier;
    uint32_t ansi;
    uint32_t codeset;
  } rows[] = {
      {nullptr, nullptr, "en_US", "en_US", 1252, 65001},
      {nullptr, nullptr, "ru_RU", "ru_RU", 1251, 65001},
      {nullptr, nullptr, "ja_JP", "ja_JP", 932, 65001},
      {nullptr, nullptr, "sr-Latn_RS", "sr-Latn_RS", 1250, 65001},
      {nullptr, nullptr, "ca_ES", "ca_ES", 1252, 65001},  // the b/c table has no ca
      {nullptr, nullptr, "zh_TW", "zh_TW", 950, 65001},
      {nullptr, nullptr, "zh-Hans_CN", "zh-Hans_CN", 936, 65001},
      {nullptr, nullptr, "zh-Hant_TW", "zh-Hant_TW", 936, 65001},  // not listed; second letter h
      {nullptr, nullptr, "zu_ZA", "zu_ZA", 1252, 65001},
      {nullptr, nullptr, "de_DE", "de_DE", 1252, 65001},  // no table for d
      {nullptr, nullptr, "th_TH", "th_TH", 874, 65001},
      {nullptr, nullptr, "vi_VN", "vi_VN", 1258, 65001},
      {nullptr, nullptr, "uz-Cyrl_UZ", "uz-Cyrl_UZ", 1251, 65001},
      {nullptr, nullptr, nullptr, "", 1252, 65001},
      // Linux forms: codeset and modifier.
      {nullptr, nullptr, "zh_TW.UTF-8", "zh_TW", 950, 65001},
      {nullptr, nullptr, "zh_CN.GB18030", "zh_CN", 936, 54936},
      {nullptr, nullptr, "zh_HK.big5hkscs", "zh_HK", 950, 65001},  // a codeset without a code page
      {nullptr, nullptr, "ru_RU.KOI8-R", "ru_RU", 1251, 20866},
      {nullptr, nullptr, "ru_RU.CP1251", "ru_RU", 1251, 1251},
      {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "de_DE", 1252, 28605},
      {nullptr, nullptr, "de_DE@euro", "de_DE", 1252, 65001},
      {nullptr, nullptr, "ja_JP.eucJP", "ja_JP", 932, 51932},
      {nullptr, nullptr, "ja_JP.SJIS", "ja_JP", 932, 932},
      {nullptr, nullptr, "ko_KR.euckr", "ko_KR", 949, 51949},
      {nullptr, nullptr, "th_TH.TIS-620", "th_TH", 874, 874},
      {nullptr, nullptr, "en_US.iso88591", "en_US", 1252, 28591},
      {nullptr, nullptr, "sr_RS@latin", "sr_RS", 1252, 65001},  // the script is a modifier here
      {nullptr, nullptr, "C", "C", 1252, 65001},
      {nullptr, nullptr, "POSIX", "POSIX", 1252, 65001},
      {nullptr, nullptr, "C.UTF-8", "C", 1252, 65001},
      {nullptr, nullptr, "en_US.ANSI_X3.4-1968", "en_US", 1252, 20127},
      // Which variable counts: the first that is set and not empty.
      {"pl_PL.ISO-8859-2", "ru_RU.KOI8-R", "ja_JP.SJIS", "pl_PL", 1250, 28592},
      {nullptr, "ru_RU.KOI8-R", "ja_JP.SJIS", "ru_RU", 1251, 20866},
      {"", "", "ja_JP.SJIS", "ja_JP", 932, 932},
  };
  LocaleEnvironment environment;
  for (const Row& row : rows) {
    environment.SetAll(row.lcAll, row.lcCtype, row.lang);
    const std::string label = std::string(row.lcAll ? row.lcAll : "-") + " " + (row.lcCtype ? row.lcCtype : "-") +
                              " " + (row.lang ? row.lang : "-");
    EXPECT_EQ(GetLocaleIdentifier(), row.identifier) << label;
    EXPECT_EQ(LocaleAnsiCodePage(), row.ansi) << label;
    EXPECT_EQ(LocaleCodesetCodePage(), row.codeset) << label;
  }
}

TEST(CodePage, LongIdentifierIsCut) {
  LocaleEnvironment environment;
  environment.SetAll(nullptr, nullptr, (std::string(300, 'x') + ".UTF-8").c_str());
  EXPECT_EQ(GetLocaleIdentifier(), std::string(255, 'x'));
}

TEST(CodePage, ConvertersAreShared) {
  EXPECT_EQ(&CodePageConverter(932), &CodePageConverter(932));
  EXPECT_EQ(&CodePageConverter(CP_ACP), &CodePageConverter(DefaultSystemCodePage()));
  EXPECT_EQ(&LocaleAnsiEncoding(), &LocaleAnsiEncoding());
}

TEST(CodePage, LeadBytesAndCharacterLengths) {
  struct Row {
    uint32_t codePage;
    std::string bytes;
    bool lead;
    size_t length;
  } rows[] = {
      {932, "\x82\xA0", true, 2},
      {932, "\x81\x20", true, 1},  // not a valid trail byte
      {932, "\x82", true, 1},      // cut short
      {932, "A", false, 1},
      {932, "\xB6", false, 1},     // half-width katakana
      {936, "\xD6\xD0", true, 2},
      {54936, std::string("\x81\x30\x81\x30", 4), true, 4},
      {65001, "\xE2\x82\xAC", true, 3},
      {65001, "\xED\xA0\x80", true, 1},  // an encoded surrogate
      {1252, "\xE9", false, 1},
  };
  for (const Row& row : rows) {
    const TCodePageConverter& c = CodePageConverter(row.codePage);
    const auto* p = reinterpret_cast<const uint8_t*>(row.bytes.data());
    EXPECT_EQ(c.IsLeadByte(p[0]), row.lead) << row.codePage << " " << row.bytes;
    EXPECT_EQ(c.CharLength(p, row.bytes.size()), row.length) << row.codePage << " " << row.bytes;
  }
}

// Bytes a fuzz run found: the C library's UHC converter reports a bad
// sequence at the end after taking its last byte.  Decoding stops there,
// each bad sequence one U+FFFD, never stepping past the input.
TEST(CodePage, ABadSequenceAtTheEndEndsTheDecode) {
  const std::string bytes("\xFF\xB8\xBB\xB6\xBA\xB5\xBD\xBE\xBF,\xC1\xC2\xC3\xC4\x81\x80\xA0\0\0\0\0\0\0\xA2\xE8", 25);
  const TCodePageConverter& c = CodePageConverter(949);
  const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  WideString text;
  c.Decode(span, text);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), u'\uFFFD');
  EXPECT_LE(text.size(), bytes.size());
  EXPECT_LE(c.IncompleteTail(span), bytes.size());
}

TEST(CodePage, EveryTableCodePageOpens) {
  for (uint32_t cp : {37u, 437u, 500u, 850u, 852u, 855u, 857u, 858u, 860u, 861u, 862u, 863u, 865u, 866u,
                      869u, 870u, 874u, 932u, 936u, 949u, 950u, 1026u, 1140u, 1141u, 1142u, 1143u, 1144u,
                      1145u, 1146u, 1147u, 1148u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u,
                      1258u, 1361u, 10000u, 20106u, 20107u, 20108u, 20127u, 20273u, 20277u, 20278u, 20280u,
                      20284u, 20285u, 20297u, 20420u, 20423u, 20424u, 20866u, 20871u, 20932u, 20936u, 21866u,
                      28591u, 28592u, 28593u, 28594u, 28595u, 28596u, 28597u, 28598u, 28599u, 28603u,
                      28605u, 38598u, 51932u, 51949u, 54936u, 65001u}) {
    const TCodePageConverter& c = CodePageConverter(cp);
    ASSERT_TRUE(c.Supported()) << cp;
    WideString text;
    c.Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abc"), 3), text);
    // "abc" reads back as itself in every ASCII-based code page; the EBCDIC
    // ones give other letters, but three of them.
    EXPECT_EQ(text.size(), 3u) << cp;
    std::string back;
    c.Encode(text, back);
    EXPECT_EQ(back, "abc") << cp;
  }
  EXPECT_FALSE(CodePageConverter(20924).Supported());
  std::string out;
  EXPECT_THROW(CodePageConverter(20924).Encode(u"a", out), EConvertError);
}

}  // namespace
}  // namespace kx
