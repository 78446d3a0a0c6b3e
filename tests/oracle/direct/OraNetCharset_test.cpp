// Oracle character-set names, the code pages behind the ids and the
// encodings of a session.
#include "oracle/direct/OraNetCharset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxLists.h"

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

// A stand-in for the client interface's code page table.
uint16_t StandInCodePageToCharsetId(uint32_t codePage, uint16_t version) {
  if (codePage == 850) return 10;
  if (codePage == 65001) return version >= 9000 ? 873 : 871;
  return 0;
}

TEST(NetCharsetTest, SessionAndClientIds) {
  TNetSessionCharsets none(StandInCodePageToCharsetId);
  EXPECT_EQ(none.GetCharsetId(), 0);
  EXPECT_EQ(none.GetClientCharsetId(), 0);

  // The client knows no code page here, so its id is the session's, also
  // when it was asked for before the session's was set.
  TNetSessionCharsets charsets(StandInCodePageToCharsetId);
  EXPECT_EQ(charsets.GetClientCharsetId(), 0);
  charsets.SetServerCharsetId(31);
  charsets.SetSessionCharsetId(873);
  EXPECT_EQ(charsets.GetCharsetId(), 873);
  EXPECT_EQ(charsets.GetClientCharsetId(), 873);
  EXPECT_EQ(charsets.GetEncoding(), Encoding::UTF8());
  EXPECT_EQ(charsets.GetSessionEncoding(), Encoding::UTF8());
  EXPECT_EQ(charsets.GetServerEncoding(), Encoding::GetEncoding(28591));

  charsets.SetCompatibilityVersion(8170);
  EXPECT_EQ(charsets.CharsetIdForCodePage(850, 5), 10);
  EXPECT_EQ(charsets.CharsetIdForCodePage(65001, 5), 871);
  charsets.SetCompatibilityVersion(10000);
  EXPECT_EQ(charsets.CharsetIdForCodePage(65001, 5), 873);
  EXPECT_EQ(charsets.CharsetIdForCodePage(1234, 5), 5);
  EXPECT_EQ(TNetSessionCharsets().CharsetIdForCodePage(850, 7), 7);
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
