// Oracle character-set names, the code pages behind the ids and the
// encodings of a session.
#include "oracle/direct/OraNetCharset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "core/CLREncoding.h"
#include "core/KxLists.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

// The wire encoding of UTF8 and AL24UTFFSS, surrogate pairs of 3-byte halves.
const Encoding* PairUtf8() {
  static TNetSessionCharsets charsets;
  return charsets.WireEncodingForCharset(871);
}

TEST(NetCharsetTest, NamesAreFoundWithoutCase) {
  const TIntValueStringList& names = OraCharsetNames();
  EXPECT_EQ(names.Count(), 224);
  EXPECT_TRUE(names.Sorted());
  struct Row {
    const char* Name;
    bool Found;
    int32_t Id;
  };
  const Row rows[] = {
      {"AL32UTF8", true, 873},      {"al32utf8", true, 873},      {"Al32Utf8", true, 873},
      {"DEFAULT", true, -1},        {"default", true, -1},        {"UTF8", true, 871},
      {"UNICODE_2", true, 871},     {"AL24UTFFSS", true, 870},    {"UNICODE_1", true, 870},
      {"US7ASCII", true, 1},        {"ASCII", true, 1},           {"WE8ISO8859P1", true, 31},
      {"ISO_LATIN_1", true, 31},    {"ZHS32GB18030", true, 854},  {"ZHS16MSWIN936", true, 854},
      {"WE8MSWIN1252", true, 178},  {"AL16UTF16", true, 2000},    {"AL16UTF16LE", true, 2002},
      {"JA16SJISTILDE", true, 838}, {"ZHT16BIG5FIXED", true, 1865}, {"NOSUCH", false, 0},
      {"", false, 0},               {"AL32UTF8 ", false, 0},      {"AL32UTF", false, 0},
  };
  for (const Row& row : rows) {
    int32_t id = 12345;
    EXPECT_EQ(names.TryGetValue(row.Name, id), row.Found) << row.Name;
    EXPECT_EQ(id, row.Id) << row.Name;
  }
}

TEST(NetCharsetTest, CodePagesOfIds) {
  struct Row {
    uint16_t Id;
    uint32_t CodePage;
  };
  const Row rows[] = {
      {1, 20127}, {38, 38598}, {31, 28591}, {178, 1252}, {171, 1251}, {832, 932}, {838, 932}, {854, 54936},
      {846, 949}, {840, 51949}, {850, 20936}, {852, 936},
      {871, 65001}, {873, 65001}, {870, 0}, {872, 0}, {1000, 1200}, {2000, 1201}, {0, 0}, {2, 0}, {9999, 0},
      {65535, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(TNetSessionCharsets::CodePageForCharset(row.Id), row.CodePage) << row.Id;
}

TEST(NetCharsetTest, EncodingsOfIds) {
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(178);
  struct Row {
    uint16_t Id;
    const Encoding* Expected;
  };
  const Row rows[] = {
      {873, Encoding::UTF8()},
      {870, Encoding::UTF8()},
      {178, Encoding::Default()},
      {1000, Encoding::Unicode()},
      {2000, Encoding::BigEndianUnicode()},
      {1, Encoding::GetEncoding(20127)},
      {31, Encoding::GetEncoding(28591)},
      {171, Encoding::GetEncoding(1251)},
      {9999, Encoding::GetEncoding(0)},
  };
  for (const Row& row : rows) EXPECT_EQ(charsets.EncodingForCharset(row.Id), row.Expected) << row.Id;
  // Encoding of a single-byte id is that code page's, not the session's.
  const WideString text = charsets.EncodingForCharset(31)->GetString(std::vector<uint8_t>{0xE9});
  EXPECT_EQ(text, u"\u00e9");
}

// Texts without a label of their own go in the session set's code page;
// a set no code page stands for (WE8DEC, 2) reads them as they are and
// sends ASCII only.
TEST(NetCharsetTest, TextEncodingFollowsTheSessionSet) {
  struct Row {
    uint16_t SessionId;
    const Encoding* Expected;
    const char* Name;
  };
  const Row rows[] = {
      {873, Encoding::UTF8(), "AL32UTF8"},         {870, PairUtf8(), "AL24UTFFSS"},
      {871, PairUtf8(), "UNICODE_2"},
      {31, Encoding::GetEncoding(28591), "WE8ISO8859P1"}, {171, Encoding::GetEncoding(1251), "CL8MSWIN1251"},
      {2, Encoding::UTF8(), "WE8DEC"},             {2000, Encoding::UTF8(), "AL16UTF16"},
      {9999, Encoding::UTF8(), "9999"},
  };
  for (const Row& row : rows) {
    TNetSessionCharsets charsets;
    charsets.SetSessionCharsetId(row.SessionId);
    EXPECT_EQ(charsets.GetTextEncoding(), row.Expected) << row.SessionId;
    EXPECT_EQ(OraCharsetName(row.SessionId), row.Name) << row.SessionId;
  }
  // A new session id drops the encoding worked out for the old one.
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(31);
  EXPECT_EQ(test::ToHex(charsets.TextToWire("caf\xC3\xA9")), "636166e9");
  charsets.SetSessionCharsetId(873);
  EXPECT_EQ(test::ToHex(charsets.TextToWire("caf\xC3\xA9")), "636166c3a9");
  EXPECT_EQ(charsets.WireToText(std::vector<uint8_t>{0x61, 0xFF}), "a\xFF");
  charsets.SetSessionCharsetId(852);
  EXPECT_EQ(charsets.WireToText(std::vector<uint8_t>{0xD6, 0xD0}), "\xE4\xB8\xAD");
  EXPECT_THROW(charsets.TextToWire("\xE2\x82\xAC\xF0\x9F\x98\x80"), EDBError);
  // US7ASCII takes seven bits whatever the process's locale: 'é' is refused,
  // not sent as the locale's bytes for it.
  charsets.SetSessionCharsetId(1);
  EXPECT_EQ(test::ToHex(charsets.TextToWire("cafe")), "63616665");
  EXPECT_EQ(charsets.WireToText(std::vector<uint8_t>{0x61, 0x62}), "ab");
  EXPECT_THROW(charsets.TextToWire("caf\xC3\xA9"), EDBError);
  // WE8DEC and an id without a name: ASCII goes as it is, 'é' is refused
  // (its UTF-8 bytes would be two other characters there).
  for (const uint16_t id : {uint16_t{2}, uint16_t{9999}}) {
    charsets.SetSessionCharsetId(id);
    EXPECT_EQ(test::ToHex(charsets.TextToWire("cafe")), "63616665") << id;
    EXPECT_EQ(charsets.WireToText(std::vector<uint8_t>{0x61, 0x62}), "ab") << id;
    EXPECT_THROW(charsets.TextToWire("caf\xC3\xA9"), EDBError) << id;
    EXPECT_THROW(charsets.TextToWire("a\x80\xFF" "b"), EDBError) << id;
  }
  try {
    charsets.SetSessionCharsetId(2);
    charsets.TextToWire("a\xF0\x9F\x98\x80" "b");
    ADD_FAILURE() << "sent";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.Code, 12713);
    EXPECT_EQ(e.Message(),
                 "NET: The character \"\xF0\x9F\x98\x80\" (U+1F600) cannot be sent in the session character set "
                 "WE8DEC: no code page here stands for it, so only ASCII text is sent");
  }
}

// Text to each set by the set's own table: the code page's bytes, the
// set's own code where its published mapping differs (JA16SJIS 0x8160 is
// WAVE DASH, JA16SJISTILDE's FULLWIDTH TILDE), and a refusal (ORA-12713
// naming the character) where the code page writes a character as a code
// the published mapping reads otherwise or not at all, or a single-byte set
// as a letter and marks.  Seven-bit national sets send the ASCII they share
// and refuse the positions that hold their own letters.
TEST(NetCharsetTest, EachSetTakesTextByItsOwnTable) {
  struct Row {
    uint16_t Id;
    const char* Text;
    const char* Hex;      // the bytes sent, or
    const char* Refused;  // the character refused
  };
  const Row rows[] = {
      // UHC's Hangul beyond KS X 1001's 2,350; EUC-KR has none of them.
      {846, "\uAC02\uB620\uD58F", "81418c63c164", nullptr},
      {846, "a\uAC00", "61b0a1", nullptr},
      {840, "\uAC00", "b0a1", nullptr},
      {840, "\uB620", nullptr, "\uB620"},
      {840, "\u20AC", "a2e6", nullptr},
      {840, "\u327E", nullptr, "\u327E"},
      // JA16SJIS and JA16SJISTILDE: one code, two characters.
      {832, "\u301C", "8160", nullptr},
      {832, "\uFF5E", nullptr, "\uFF5E"},
      {838, "\uFF5E", "8160", nullptr},
      {838, "\u301C", nullptr, "\u301C"},
      {832, "a\\\u3042", "615c82a0", nullptr},
      {832, "\u2225", nullptr, "\u2225"},
      {832, "\uFF0D", nullptr, "\uFF0D"},
      {832, "\uFFE0", nullptr, "\uFFE0"},
      {832, "\uFFE1", nullptr, "\uFFE1"},
      {832, "\uFFE2", nullptr, "\uFFE2"},
      {832, "\u2016", nullptr, "\u2016"},
      {832, "\u2460", nullptr, "\u2460"},
      {832, "\u2170", nullptr, "\u2170"},
      {832, "\uE000", nullptr, "\uE000"},
      {838, "\u2225", nullptr, "\u2225"},
      {838, "\u2460", nullptr, "\u2460"},
      {838, "a\\\u3042\uFF5E", "615c82a08160", nullptr},
      {834, "\\", nullptr, "\\"},
      {834, "\u301C", "8160", nullptr},
      {830, "\u301C", "a1c1", nullptr},
      {830, "\uFF5E", nullptr, "\uFF5E"},
      {837, "\uFF5E", "a1c1", nullptr},
      {837, "\u301C", nullptr, "\u301C"},
      {831, "a\\", nullptr, "\\"},
      // Chinese sets.
      {852, "\u4E2D", "d6d0", nullptr},
      {852, "\u20AC", nullptr, "\u20AC"},
      {850, "\u4E2D", "d6d0", nullptr},
      {850, "\u4E02", nullptr, "\u4E02"},
      {854, "\u4E2D\U0001F600", "d6d09439fc36", nullptr},
      {854, "\u1E3F", nullptr, "\u1E3F"},
      {854, "\uFE10", nullptr, "\uFE10"},
      {854, "\u9FB4", nullptr, "\u9FB4"},
      {854, "\U00020087", nullptr, "\U00020087"},
      {865, "\u4E2D", "a4a4", nullptr},
      {865, "\u2295", nullptr, "\u2295"},
      {865, "\u20AC", nullptr, "\u20AC"},
      {865, "\u2554", nullptr, "\u2554"},
      {865, "\u00AF", nullptr, "\u00AF"},
      {867, "\u20AC\u2295", "a3e1a1f2", nullptr},
      {867, "\uF6B1", nullptr, "\uF6B1"},
      // Single-byte sets.
      {45, "\u00E0", "e0", nullptr},
      {45, "\u00C3", nullptr, "\u00C3"},
      {175, "\u05D0", "e0", nullptr},
      {175, "\uFB2C", nullptr, "\uFB2C"},
      {351, "\u03A9", "bd", nullptr},
      {351, "\u0394", nullptr, "\u0394"},
      {31, "caf\u00E9", "636166e9", nullptr},
      // Seven-bit national sets without a code page.
      {12, "select $1 from dual", "73656c6563742024312066726f6d206475616c", nullptr},
      {12, "a#b", nullptr, "#"},
      {12, "{", nullptr, "{"},
      {14, "a~^`", "617e5e60", nullptr},
      {14, "|", nullptr, "|"},
      {19, "a_b", nullptr, "_"},
      {21, "#@", "2340", nullptr},
      {21, "\\", nullptr, "\\"},
      {23, "SELECT 1 FROM DUAL", "53454c45435420312046524f4d204455414c", nullptr},
      {23, "SELECT x", nullptr, "x"},
      {201, "$", nullptr, "$"},
      {2, "a#$@[\\]^`{|}~", "612324405b5c5d5e607b7c7d7e", nullptr},
  };
  for (const Row& row : rows) {
    TNetSessionCharsets charsets;
    charsets.SetSessionCharsetId(row.Id);
    const std::string where = std::to_string(row.Id) + " " + row.Text;
    if (row.Hex) {
      EXPECT_EQ(test::ToHex(charsets.TextToWire(row.Text)), row.Hex) << where;
      continue;
    }
    try {
      charsets.TextToWire(row.Text);
      ADD_FAILURE() << "sent: " << where;
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, 12713) << where;
      const std::string expected =
          "NET: The character \"" + std::string(row.Refused) + "\" (U+";
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected) << where;
      EXPECT_NE(e.Message().find(" the session character set " + OraCharsetName(row.Id)), std::string::npos)
          << e.Message();
    }
  }
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(832);
  try {
    charsets.TextToWire("a\xE2\x88\xA5");
    ADD_FAILURE() << "sent";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.Message(), "NET: The character \"\xE2\x88\xA5\" (U+2225) is not in the session character set JA16SJIS");
  }
}

// What comes back (column names, error texts) reads the set's own codes.
TEST(NetCharsetTest, EachSetReadsTextByItsOwnTable) {
  struct Row {
    uint16_t Id;
    std::vector<uint8_t> Bytes;
    const char* Text;
  };
  const Row rows[] = {
      {832, {0x61, 0x81, 0x60, 0x82, 0xA0, 0x62}, "a\u301C\u3042b"},
      {834, {0x81, 0x60}, "\u301C"},
      {838, {0x61, 0x81, 0x60, 0x82, 0xA0, 0x62}, "a\uFF5E\u3042b"},
      {830, {0xA1, 0xC1, 0x61}, "\u301Ca"},
      {837, {0xA1, 0xC1, 0x61}, "\uFF5Ea"},
      {846, {0x43, 0x8C, 0x63}, "C\uB620"},
      {840, {0xB0, 0xA1}, "\uAC00"},
      {850, {0xD6, 0xD0}, "\u4E2D"},
  };
  for (const Row& row : rows) {
    TNetSessionCharsets charsets;
    charsets.SetSessionCharsetId(row.Id);
    EXPECT_EQ(charsets.WireToText(row.Bytes), row.Text) << row.Id;
  }
}

// Sets that cannot be a session's own: the UTF-16 ones, and EBCDIC sets no
// code page here converts.
TEST(NetCharsetTest, SessionSetRefusals) {
  struct Row {
    uint16_t Id;
    const char* Refusal;
  };
  const Row rows[] = {
      {2000, "AL16UTF16 is a UTF-16 character set: statement text and names never travel in one"},
      {2002, "AL16UTF16LE is a UTF-16 character set: statement text and names never travel in one"},
      {96, "WE8EBCDIC1047 is an EBCDIC character set that no code page here stands for: no text could be sent in it"},
      {835, "JA16EBCDIC930 is an EBCDIC character set that no code page here stands for: no text could be sent in it"},
      {226, "S8BS2000 is an EBCDIC character set that no code page here stands for: no text could be sent in it"},
      {5, ""},  {6, ""},  {93, ""}, {31, ""}, {12, ""}, {2, ""}, {873, ""}, {846, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(OraSessionCharsetRefusal(row.Id), row.Refusal) << row.Id;
}

TEST(NetCharsetTest, NationalEncodingFollowsTheTtcVersion) {
  struct Row {
    uint8_t TtcVersion;
    const Encoding* Expected;
  };
  const Row rows[] = {
      {7, Encoding::Default()},  // the session's 178
      {8, PairUtf8()},           // the server's national 871
      {12, PairUtf8()},
      {13, Encoding::BigEndianUnicode()},
  };
  for (const Row& row : rows) {
    TNetSessionCharsets charsets;
    charsets.SetSessionCharsetId(178);
    charsets.SetServerNcharCharsetId(871);
    charsets.SetTtcVersion(row.TtcVersion);
    EXPECT_EQ(charsets.GetNcharEncoding(), row.Expected) << int{row.TtcVersion};
  }
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(873);
  charsets.SetServerNcharCharsetId(2000);
  charsets.SetTtcVersion(10);
  EXPECT_EQ(charsets.GetNcharEncoding(), Encoding::BigEndianUnicode());
}

TEST(NetCharsetTest, SessionAndClientIds) {
  TNetSessionCharsets none;
  EXPECT_EQ(none.GetCharsetId(), 0);
  EXPECT_EQ(none.GetClientCharsetId(), 0);

  // The client knows no code page here, so its id is the session's, also
  // when it was asked for before the session's was set.
  TNetSessionCharsets charsets;
  EXPECT_EQ(charsets.GetClientCharsetId(), 0);
  charsets.SetServerCharsetId(31);
  charsets.SetSessionCharsetId(873);
  EXPECT_EQ(charsets.GetCharsetId(), 873);
  EXPECT_EQ(charsets.GetClientCharsetId(), 873);
  EXPECT_EQ(charsets.GetEncoding(), Encoding::UTF8());
  EXPECT_EQ(charsets.GetSessionEncoding(), Encoding::UTF8());
  EXPECT_EQ(charsets.GetServerEncoding(), Encoding::GetEncoding(28591));

  // Code pages of the client interface's table; UTF-8 by the version.
  struct Row {
    uint16_t Version;
    uint32_t CodePage;
    uint16_t Id;
  };
  const Row rows[] = {
      {8170, 850, 10}, {8170, 437, 4}, {8170, 932, 832}, {8170, 65001, 871}, {10000, 65001, 873},
      {7300, 65001, 870}, {10000, 1234, 5}, {10000, 0, 5},
  };
  for (const Row& row : rows) {
    charsets.SetCompatibilityVersion(row.Version);
    EXPECT_EQ(charsets.CharsetIdForCodePage(row.CodePage, 5), row.Id) << row.CodePage << " " << row.Version;
  }
}

// UTF8 and AL24UTFFSS on the wire: a character beyond U+FFFF as its two
// surrogates, 3 bytes each; the caller's buffers labelled with those ids
// hold UTF-8.  The bytes are Python's: '\U0001F600'.encode('utf-16-be')
// gives D83D DE00, and '\ud83d\ude00'.encode('utf-8', 'surrogatepass')
// ED A0 BD ED B8 80.
TEST(NetCharsetTest, Utf8SurrogatePairForm) {
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(871);
  charsets.SetServerCharsetId(871);
  EXPECT_EQ(charsets.EncodingForCharset(871), Encoding::UTF8());
  EXPECT_EQ(charsets.WireEncodingForCharset(873), Encoding::UTF8());
  for (const uint16_t id : {uint16_t{870}, uint16_t{871}})
    EXPECT_EQ(charsets.WireEncodingForCharset(id), PairUtf8()) << id;
  EXPECT_EQ(charsets.GetSessionEncoding(), PairUtf8());
  EXPECT_EQ(charsets.GetServerEncoding(), PairUtf8());
  EXPECT_EQ(charsets.GetDatabaseTextEncoding(), PairUtf8());
  const Encoding* pairs = PairUtf8();
  struct Row {
    std::u16string Text;
    const char* Hex;
  };
  const Row rows[] = {
      {u"a\u00e9\u20ac", "61c3a9e282ac"},
      {u"\U0001F600", "eda0bdedb880"},
      {u"x\U0010FFFF\U00010000", "78edafbfedbfbfeda080edb080"},
      {u"\uFFFF\uE000", "efbfbfee8080"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(test::ToHex(pairs->GetBytes(row.Text)), row.Hex) << row.Hex;
    EXPECT_EQ(pairs->GetString(test::FromHex(row.Hex)), row.Text) << row.Hex;
    TBytes into(std::string_view(row.Hex).size() / 2 + 1, 0xAA);
    EXPECT_EQ(pairs->GetBytesInto(row.Text, 1, static_cast<int32_t>(row.Text.size()), into, 1),
              static_cast<int32_t>(into.size() - 1)) << row.Hex;
    EXPECT_EQ(test::ToHex(into), std::string("aa") + row.Hex) << row.Hex;
  }
  TBytes small(3);
  EXPECT_THROW(pairs->GetBytesInto(u"\U0001F600", 1, 2, small, 0), Exception);
  // Read too: the 4-byte form; a surrogate without its partner, and other
  // ill-formed bytes, each as "?".
  const std::pair<const char*, std::u16string> reads[] = {
      {"f09f9880", u"\U0001F600"},       {"eda0bd61", u"?a"},       {"edb880", u"?"},
      {"edb880eda0bd", u"??"},            {"eda0bdeda0bdedb880", u"?\U0001F600"},
      {"61ff62", u"a?b"},                 {"eda0", u"?"},
  };
  for (const auto& [hex, text] : reads) EXPECT_EQ(pairs->GetString(test::FromHex(hex)), text) << hex;
  // An unpaired surrogate of the caller's is dropped, as UTF-8 drops it.
  EXPECT_EQ(test::ToHex(pairs->GetBytes(std::u16string(u"a") + char16_t(0xD83D) + u"b")), "6162");
  // Statement text and names go in that form and come back to UTF-8.
  EXPECT_EQ(test::ToHex(charsets.TextToWire("'\xF0\x9F\x98\x80'")), "27eda0bdedb88027");
  EXPECT_EQ(charsets.WireToText(test::FromHex("eda0bdedb880")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(test::ToHex(charsets.TextToDatabase("\xF0\x9F\x98\x80", "V")), "eda0bdedb880");
  // Converting between a caller's UTF-8 and the wire keeps every character.
  const std::string mixed = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  const TBytes utf8(mixed.begin(), mixed.end());
  EXPECT_EQ(Encoding::Convert(pairs, Encoding::UTF8(), Encoding::Convert(Encoding::UTF8(), pairs, utf8)), utf8);
}

TEST(NetCharsetTest, Utf8Ids) {
  struct Row {
    const char* Name;
    bool Utf8;
  };
  const Row rows[] = {
      {"AL24UTFFSS", true}, {"UTF8", true},       {"UTFE", true},        {"AL32UTF8", true},
      {"AL16UTF16", false}, {"ZHT32TRIS", false}, {"KO16TSTSET", false}, {"WE8MSWIN1252", false},
      {"ZHT16MSWIN950", false},
  };
  for (const Row& row : rows) {
    int32_t id = 0;
    ASSERT_TRUE(OraCharsetNames().TryGetValue(row.Name, id)) << row.Name;
    EXPECT_EQ(IsUtf8CharsetId(static_cast<uint16_t>(id)), row.Utf8) << row.Name;
  }
}

}  // namespace
}  // namespace kx
