// String values under both terminator widths, ROWID texts (base-64 digits
// and Base64 computed with Python) and the integer-array encoding of LOB
// character data.
#include "oracle/call/OraRowid.h"
#include "oracle/direct/OraNetStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;
using test::UnitsFromHex;
using test::UnitsToHex;

// ---- TNetStringValue

// Zero characters inside the text are text: the size is the bytes given.
TEST(NetStringValueTest, SizesFollowTheTerminatorWidth) {
  struct Row {
    const char* Name;
    bool Utf16;
    const char* Text;  // hex
    size_t Held;
    int32_t AllocSize;
    int32_t Size;
  };
  const Row rows[] = {
      {"8-bit abc", false, "616263", 4, 3, 3},
      {"UTF-16 abc", true, "610062006300", 8, 6, 6},
      {"8-bit with a zero inside", false, "610062", 4, 3, 3},
      {"8-bit zeros at the end", false, "780000", 4, 3, 3},
      {"8-bit zero alone", false, "00", 2, 1, 1},
      {"UTF-16 with a zero unit inside", true, "610000006300", 8, 6, 6},
      {"UTF-16 half a unit at the end", true, "61006200", 6, 4, 4},
      {"UTF-16 odd byte count", true, "610062", 5, 3, 2},
      {"UTF-16 zero high byte is no terminator", true, "00410042", 6, 4, 4},
      {"8-bit empty text", false, "", 1, 0, 0},
      {"UTF-16 empty text", true, "", 2, 0, 0},
  };
  for (const Row& row : rows) {
    TNetEnvironmentHandle env(0);
    env.Utf16 = row.Utf16;
    TNetStringValue v(&env);
    const TBytes text = FromHex(row.Text);
    v.SetText(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_NE(v.Ptr(), nullptr) << row.Name;
    EXPECT_EQ(v.AllocSize(), row.AllocSize) << row.Name;
    EXPECT_EQ(v.Size(), row.Size) << row.Name;
    EXPECT_EQ(ToHex(v.GetBytes()), row.Text) << row.Name;
    std::string held = ToHex(v.Ptr(), row.Held);
    EXPECT_EQ(held, std::string(row.Text) + (row.Utf16 ? "0000" : "00")) << row.Name;
  }
}

TEST(NetStringValueTest, NeverSetValue) {
  TNetEnvironmentHandle env(0);
  TNetStringValue v(&env);
  EXPECT_EQ(v.Ptr(), nullptr);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.AllocSize(), 0);
  EXPECT_TRUE(v.GetBytes().empty());
  EXPECT_EQ(v.AsText(), "");
  env.Utf16 = true;
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.AsText(), "");
}

TEST(NetStringValueTest, Resize) {
  TNetEnvironmentHandle env(0);
  TNetStringValue v(&env);
  v.Resize(0);
  ASSERT_NE(v.Ptr(), nullptr);
  EXPECT_EQ(v.Ptr()[0], 0);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.AllocSize(), 0);

  v.SetBytes(FromHex("61626364"));
  v.Resize(2);
  EXPECT_EQ(ToHex(v.Ptr(), 3), "616200");
  EXPECT_EQ(v.Size(), 2);
  v.Resize(5);
  EXPECT_EQ(ToHex(v.Ptr(), 6), "616200000000");
  EXPECT_EQ(v.AllocSize(), 5);
  EXPECT_EQ(v.Size(), 2);

  env.Utf16 = true;
  v.SetBytes(FromHex("61006200"));
  v.Resize(2);
  EXPECT_EQ(ToHex(v.Ptr(), 4), "61000000");
  EXPECT_EQ(v.Size(), 2);
}

TEST(NetStringValueTest, TextAndAssign) {
  TNetEnvironmentHandle utf16(0);
  utf16.Utf16 = true;
  TNetStringValue wide(&utf16);
  wide.SetBytes(FromHex("6100e900ac200000 6200"));  // a, e-acute, euro, then a zero unit
  EXPECT_EQ(ToHex(wide.AsText()), "61c3a9e282ac0062");

  TNetEnvironmentHandle narrow(0);
  TNetStringValue bytes(&narrow);
  bytes.SetBytes(FromHex("61e9006263"));
  EXPECT_EQ(ToHex(bytes.AsText()), "61e9006263");

  TNetStringValue copy(&narrow);
  copy.Assign(bytes);
  EXPECT_EQ(ToHex(copy.GetBytes()), "61e9006263");
  EXPECT_EQ(copy.Size(), 5);
  bytes.SetBytes(FromHex("00"));
  EXPECT_EQ(ToHex(copy.GetBytes()), "61e9006263");
  EXPECT_EQ(copy.Size(), 5);
  copy.Assign(bytes);
  EXPECT_EQ(copy.Size(), 1);
}

TEST(NetStringValueTest, TerminatorWidthChangesWithTheEnvironment) {
  TNetEnvironmentHandle env(0);
  TNetStringValue v(&env);
  v.SetText(nullptr, 0);  // one zero byte
  env.Utf16 = true;
  EXPECT_EQ(v.AllocSize(), 0);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_TRUE(v.GetBytes().empty());
  EXPECT_EQ(v.AsText(), "");
}

// ---- ROWID text

using TRowid = std::array<uint8_t, kNetPhysicalRowidSize>;

TRowid PhysicalRowid(uint32_t object, uint16_t file, uint32_t block, uint16_t row) {
  TRowid r{};
  r[0] = 1;
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(object >> (24 - 8 * i));
  r[5] = static_cast<uint8_t>(file >> 8);
  r[6] = static_cast<uint8_t>(file);
  for (int i = 0; i < 4; ++i) r[7 + i] = static_cast<uint8_t>(block >> (24 - 8 * i));
  r[11] = static_cast<uint8_t>(row >> 8);
  r[12] = static_cast<uint8_t>(row);
  return r;
}

TEST(NetRowidTest, PhysicalRowidTexts) {
  struct Row {
    uint32_t Object;
    uint16_t File;
    uint32_t Block;
    uint16_t RowNumber;
    const char* Text;
  };
  const Row rows[] = {
      {1, 4, 1, 0, "AAAAABAAEAAAAABAAA"},
      {73196, 4, 151, 0, "AAAR3sAAEAAAACXAAA"},
      {123456, 7, 654321, 65, "AAAeJAAAHAACfvxABB"},
      {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, "D/////P//D/////P//"},
      // Restricted form: block.row.file in hexadecimal.
      {0, 2, 0x12, 1, "00000012.0001.0002"},
      {0, 0xABCD, 0xDEADBEEF, 0x0FED, "DEADBEEF.0FED.ABCD"},
      {0, 0, 0, 0, "00000000.0000.0000"},
  };
  for (const Row& row : rows) {
    const TRowid r = PhysicalRowid(row.Object, row.File, row.Block, row.RowNumber);
    EXPECT_EQ(PhysicalRowidText(r), row.Text) << row.Text;
    TNetEnvironmentHandle env(0);
    TNetRowidDescriptor descriptor(&env);
    descriptor.PhysicalRowid = r;
    EXPECT_EQ(RowidDescriptorText(descriptor), row.Text) << row.Text;
  }
}

TEST(NetRowidTest, UniversalRowidTexts) {
  struct Row {
    const char* Bytes;  // as the descriptor holds them, last byte included
    const char* Text;
  };
  const Row rows[] = {
      {"01020304050607 00", "*AQIDBAUGBw"},
      {"0102030405060708090a0b0c0d 00", "*AQIDBAUGBwgJCgsMDQ"},
      {"ffffffffff 00", "*//////8"},
      {"024141 ff", "*AkFB"},
      {"00", "*"},
  };
  TNetEnvironmentHandle env(0);
  TNetRowidDescriptor descriptor(&env);
  descriptor.PhysicalRowid = PhysicalRowid(1, 4, 1, 0);
  for (const Row& row : rows) {
    const TBytes bytes = FromHex(row.Bytes);
    descriptor.UniversalRowid = bytes;
    EXPECT_EQ(RowidDescriptorText(descriptor), row.Text) << row.Bytes;
    EXPECT_EQ(UniversalRowidText(bytes.data(), bytes.size() - 1, 0), row.Text) << row.Bytes;
  }
}

TEST(NetRowidTest, LeadBits) {
  struct Row {
    const char* Bytes;
    int32_t LeadBits;
    const char* Text;
  };
  const Row rows[] = {
      {"00011df0", 4, "AAAR3w"},  // 73200 in six digits
      {"ffffffff", 4, "D/////"},
      {"0004", 2, "AAE"},
      {"ffff", 2, "P//"},
      {"ff", 0, "/w"},
      {"", 0, ""},
  };
  for (const Row& row : rows) {
    const TBytes bytes = FromHex(row.Bytes);
    EXPECT_EQ(EncodeRowIdBase64(bytes.data(), bytes.size(), row.LeadBits), row.Text) << row.Bytes;
  }
}

// ---- OracleIntArrayEncoding

const OracleIntArrayEncoding& IntArray() { return *OracleIntArrayEncoding::Instance(); }

std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ":" + e.Message();
  }
  return "nothing";
}

TEST(NetIntArrayEncodingTest, Encoding) {
  struct Row {
    const char* Units;
    const char* Bytes;
  };
  const Row rows[] = {
      {"0041 00E9 0100", "0141 01e9 020100"},
      {"0000", "0100"},
      {"FFFF D83D DE00", "02ffff 02d83d 02de00"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ToHex(IntArray().GetBytes(UnitsFromHex(row.Units))), ToHex(FromHex(row.Bytes))) << row.Units;
  }
  EXPECT_EQ(ToHex(IntArray().GetAnsiBytes(AnsiString("AB"))), "01410142");
}

TEST(NetIntArrayEncodingTest, EncodingIntoAnArrayStopsBeforeAUnitThatDoesNotFit) {
  struct Row {
    const char* Units;
    int32_t CharIndex;
    int32_t CharCount;
    size_t ArraySize;
    int32_t ByteIndex;
    int32_t Written;
    const char* Array;  // the whole array afterwards, filled with ee at first
  };
  const Row rows[] = {
      {"0041 0100", 1, 2, 5, 0, 5, "0141020100"},
      {"0041 0100", 1, 2, 4, 0, 2, "0141eeee"},
      {"0041 0100", 2, 1, 4, 1, 3, "ee020100"},
      {"0041 0042", 1, 2, 3, 0, 2, "0141ee"},
      {"0041", 1, 1, 3, 2, 0, "eeeeee"},
      {"0041", 1, 1, 2, 5, 0, "eeee"},
      {"0041", 1, 1, 0, 0, 0, ""},
      {"0041 0042", 2, 9, 4, 0, 2, "0142eeee"},
  };
  for (const Row& row : rows) {
    TBytes array(row.ArraySize, 0xEE);
    EXPECT_EQ(IntArray().GetBytesInto(UnitsFromHex(row.Units), row.CharIndex, row.CharCount, array, row.ByteIndex),
              row.Written)
        << row.Units << " into " << row.ArraySize;
    EXPECT_EQ(ToHex(array), row.Array) << row.Units << " into " << row.ArraySize;
  }
}

TEST(NetIntArrayEncodingTest, Decoding) {
  struct Row {
    const char* Bytes;
    int32_t Index;
    int32_t Count;  // -1: the whole array
    const char* Units;
  };
  const Row rows[] = {
      {"00 0141 020100", 0, -1, "0000 0041 0100"},
      {"0141 02", 0, -1, "0041"},              // a unit cut short ends the text
      {"0141 0201", 0, -1, "0041"},
      {"0141 0142 0143", 2, 2, "0042"},
      {"0141 0142 0143", 2, 3, "0042"},         // the range cuts the last unit
      {"0141 0142", 2, 1, ""},                  // a lead byte 1 whose byte lies past the range
      {"00000000", 0, -1, "0000 0000"},          // at most half the array's length in units
      {"00000000 00", 0, -1, "0000 0000 0000"},
      {"0141", 5, 10, ""},                       // ranges past the array are cut to fit
      {"0141", -3, 2, "0041"},
      {"", 0, -1, ""},
  };
  for (const Row& row : rows) {
    const TBytes bytes = FromHex(row.Bytes);
    const int32_t count = row.Count < 0 ? static_cast<int32_t>(bytes.size()) : row.Count;
    EXPECT_EQ(UnitsToHex(IntArray().GetStringRange(bytes, row.Index, count), test::THexCase::Upper, " "),
              row.Units)
        << row.Bytes << " from " << row.Index;
  }
  EXPECT_EQ(IntArray().GetAnsiString(FromHex("0141 0142")).Data, "AB");
  EXPECT_EQ(IntArray().GetAnsiStringRange(FromHex("0141 0142"), 2, 2).Data, "B");
}

TEST(NetIntArrayEncodingTest, UnknownLeadByteRaisesTheRootClassWithoutMessage) {
  for (const char* bytes : {"03", "0141 ff", "0141 0341"}) {
    EXPECT_EQ(Raised([&] { IntArray().GetString(FromHex(bytes)); }), "Exception:") << bytes;
  }
}

TEST(NetIntArrayEncodingTest, Sizes) {
  EXPECT_EQ(IntArray().GetMaxByteCount(0), 3);
  EXPECT_EQ(IntArray().GetMaxByteCount(4), 12);
  EXPECT_EQ(IntArray().GetMaxCharCount(5), 3);
  EXPECT_EQ(IntArray().GetMaxCharCount(4), 2);
  EXPECT_EQ(IntArray().GetMaxCharCount(0), 0);
  EXPECT_EQ(OracleIntArrayEncoding::Instance(), OracleIntArrayEncoding::Instance());
}

}  // namespace
}  // namespace kx
