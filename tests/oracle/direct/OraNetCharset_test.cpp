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
      {1, 20127}, {38, 38598}, {31, 28591}, {178, 1252}, {171, 1251}, {832, 932}, {854, 54936},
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
      {873, Encoding::UTF8(), "AL32UTF8"},         {870, Encoding::UTF8(), "AL24UTFFSS"},
      {31, Encoding::GetEncoding(28591), "WE8ISO8859P1"}, {852, Encoding::GetEncoding(936), "ZHS16GBK"},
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

TEST(NetCharsetTest, NationalEncodingFollowsTheTtcVersion) {
  struct Row {
    uint8_t TtcVersion;
    const Encoding* Expected;
  };
  const Row rows[] = {
      {7, Encoding::Default()},  // the session's 178
      {8, Encoding::UTF8()},     // the server's national 871
      {12, Encoding::UTF8()},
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
