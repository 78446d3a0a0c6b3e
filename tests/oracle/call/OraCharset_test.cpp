// Call text and the character-set tables.
#include "oracle/call/OraCharset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kx;

TEST(OraCharset, CallTextOfStrings) {
  // 8-bit: the string's own characters, nothing allocated.
  const std::string text = "select 1 from dual";
  const TOCIText narrow = StringToOCIText(text, false);
  EXPECT_EQ(narrow.Ptr(), static_cast<const void*>(text.c_str()));
  EXPECT_EQ(narrow.Size(), text.size());
  const std::string empty;
  const TOCIText narrowEmpty = StringToOCIText(empty, false);
  ASSERT_NE(narrowEmpty.Ptr(), nullptr);
  EXPECT_EQ(*static_cast<const char*>(narrowEmpty.Ptr()), '\0');
  EXPECT_EQ(narrowEmpty.Size(), 0u);

  // Unicode: UTF-8 read into UTF-16 units, a zero unit after them.
  struct TCase {
    std::string Utf8;
    std::vector<char16_t> Units;
  };
  const TCase cases[] = {
      {"", {}},
      {"abc", {u'a', u'b', u'c'}},
      {"\xE2\x82\xAC", {0x20AC}},                                // EURO SIGN
      {"a\xF0\x9D\x84\x9E", {u'a', 0xD834, 0xDD1E}},            // MUSICAL SYMBOL G CLEF: a surrogate pair
      {"\xC3\xA9t\xC3\xA9", {0x00E9, u't', 0x00E9}},            // été
  };
  for (const TCase& c : cases) {
    const TOCIText wide = StringToOCIText(c.Utf8, true);
    EXPECT_EQ(wide.Size(), c.Units.size() * 2) << c.Utf8;
    std::vector<char16_t> units(c.Units.size() + 1);
    std::memcpy(units.data(), wide.Ptr(), units.size() * 2);
    EXPECT_EQ(units.back(), 0) << c.Utf8;
    units.pop_back();
    EXPECT_EQ(units, c.Units) << c.Utf8;
    // And back again.
    EXPECT_EQ(OCITextPtrToString(wide.Ptr(), true), c.Utf8);
    EXPECT_EQ(OCITextToString(wide.Ptr(), wide.Size(), true), c.Utf8);
  }
}

TEST(OraCharset, CallTextToStrings) {
  const char16_t units[] = {u'O', u'K', 0x20AC, 0};
  // An odd byte count drops the last byte.
  EXPECT_EQ(OCITextToString(units, 5, true), "OK");
  EXPECT_EQ(OCITextToString(units, 6, true), "OK\xE2\x82\xAC");
  EXPECT_EQ(OCITextPtrToString(units, true), "OK\xE2\x82\xAC");
  // 8-bit: exactly the bytes, zero bytes included.
  const char bytes[] = {'a', 0, 'b'};
  EXPECT_EQ(OCITextToString(bytes, 3, false), std::string(bytes, 3));
  EXPECT_EQ(OCITextPtrToString(bytes, false), "a");
  EXPECT_EQ(OCITextPtrToString(nullptr, true), "");
  EXPECT_EQ(OCITextToString(nullptr, 4, false), "");
  EXPECT_EQ(OCICharSize(true), 2);
  EXPECT_EQ(OCICharSize(false), 1);
}

TEST(OraCharset, VersionNumbers) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"9.2.0.1.0", 9201}, {"8.1.7", 8170},    {"10.2.0.4.0", 10204}, {"11.2.0.4.0", 11204},
      {"19.3.0.0.0", 19300}, {"12.1", 12100},  {"23.4.0.24.5", 23424}, {"", 0},
      {"abc", 0},          {" 9.2 ", 9200},    {"9.x.1", 9010},       {"8.0.0.0.0", 8000},
      {"9.2.", 9200},      {"65.5.3.5", 65535}, {"65.5.3.6", 0},      {"70", 4464},  // 70000 - 65536
  };
  for (auto [text, number] : cases) EXPECT_EQ(OraVersionToNumber(text), number) << '"' << text << '"';
}

TEST(OraCharset, CharacterSetTables) {
  const std::pair<int32_t, int32_t> maxSizes[] = {
      {1, 1}, {871, 3}, {2000, 2}, {850, 2}, {873, 4}, {1000, 2}, {830, 3}, {1863, 4}, {799, 1}, {178, 1},
  };
  for (auto [id, size] : maxSizes) EXPECT_EQ(OraCharsetMaxCharSize(id), size) << id;
  const std::pair<int32_t, int32_t> unitSizes[] = {{0, 1}, {999, 1}, {1000, 2}, {1860, 4}, {1863, 4}, {2000, 2}};
  for (auto [id, size] : unitSizes) EXPECT_EQ(OraCharsetUnitSize(id), size) << id;
  const std::pair<uint16_t, uint16_t> utf8Ids[] = {
      {19300, 873}, {9000, 873}, {8999, 871}, {8000, 871}, {7999, 870}, {7000, 870}, {6999, 0}, {0, 0},
  };
  for (auto [version, id] : utf8Ids) EXPECT_EQ(OraUTF8CharsetId(version), id) << version;
  struct TCodePageCase {
    uint32_t CodePage;
    uint16_t ServerVersion;
    uint16_t Id;
  };
  const TCodePageCase codePages[] = {
      {65001, 8170, 871}, {65001, 9200, 873}, {65001, 7300, 870}, {1252, 9200, 178}, {999, 9200, 0},
      {37, 0, 5},         {54936, 0, 854},    {1200, 0, 1000},    {1201, 0, 2000},   {28591, 0, 31},
      {932, 0, 832},      {20127, 0, 1},      {0, 0, 0},          {65000, 0, 0},
  };
  for (const TCodePageCase& c : codePages)
    EXPECT_EQ(CodePageToOraCharsetId(c.CodePage, c.ServerVersion), c.Id) << c.CodePage << " " << c.ServerVersion;
}

// The bytes a text column's value may take where it arrives: its described
// bytes grown from the column's set, no more than its characters at the
// arriving set's widest.
TEST(OraCharset, TextRoom) {
  struct TRoomCase {
    int32_t Bytes;
    uint16_t From;
    int32_t Chars;
    uint16_t To;
    int32_t Room;
  };
  const TRoomCase cases[] = {
      {4000, 873, 0, 873, 4000},   // AL32UTF8 VARCHAR2(4000 BYTE) read in UTF-8
      {4000, 873, 4000, 873, 4000},  // VARCHAR2(4000 CHAR) there
      {52, 873, 13, 873, 52},      // VARCHAR2(13 CHAR)
      {10, 2000, 5, 873, 15},      // NVARCHAR2(5): '€€€€€' is 15 bytes of UTF-8
      {10, 2000, 0, 873, 15},      // the same without a character count
      {5, 31, 5, 873, 15},         // WE8ISO8859P1 VARCHAR2(5)
      {5, 31, 0, 873, 15},         // ... described by bytes alone
      {20, 31, 20, 873, 60},       // CHAR(20 BYTE)
      {4000, 31, 4000, 873, 12000},
      {5, 31, 2, 873, 8},          // two characters at AL32UTF8's widest
      {10, 832, 0, 873, 30},       // JA16SJIS: half-width kana take 3 bytes of UTF-8
      {8, 873, 0, 871, 12},        // AL32UTF8 into UTF8: 4-byte characters take 6
      {16, 873, 4, 871, 24},       // VARCHAR2(4 CHAR): four U+1F600 take 24 bytes of UTF8
      {16, 873, 4, 870, 24},       // ... and of AL24UTFFSS
      {10, 2000, 5, 871, 15},      // NVARCHAR2(5): five characters below U+10000, or two pairs and one
      {8, 854, 2, 871, 12},        // GB18030 has characters beyond U+FFFF too
      {10, 0, 2, 871, 12},
      {12, 871, 4, 871, 12},       // UTF8's own VARCHAR2(4 CHAR): its bytes bound it
      {5, 31, 5, 871, 15},         // WE8ISO8859P1: no character past 3 bytes
      {10, 832, 4, 871, 12},       // nor JA16SJIS
      {6, 871, 0, 873, 6},
      {10, 0, 0, 873, 30},         // a set the describe did not name
      {10, 873, 0, 31, 10},        // into a one-byte set
      {10, 31, 0, 852, 20},        // into ZHS16GBK: a byte at that set's widest
      {0, 873, 0, 873, 0},
      {-1, 873, 0, 873, 0},
  };
  for (const TRoomCase& c : cases)
    EXPECT_EQ(OraTextRoom(c.Bytes, c.From, c.Chars, c.To), c.Room) << c.Bytes << " " << c.From << " " << c.To;
}

TEST(OraCharset, IdOfName) {
  const std::pair<const char*, uint16_t> names[] = {
      {"AL32UTF8", 873}, {"we8iso8859p1", 31}, {"  UTF8 ", 871}, {"ZHS16GBK", 852}, {"AL16UTF16", 2000},
      {"DEFAULT", 0},    {"NOSUCHSET", 0},     {"", 0},
  };
  for (auto [name, id] : names) EXPECT_EQ(OraCharsetIdOfName(name), id) << name;
}
