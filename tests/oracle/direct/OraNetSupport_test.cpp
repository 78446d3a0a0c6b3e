// Tests of the direct-mode support routines: text conversions and copies,
// object names, descriptor values, the exception raisers and the UTF-8
// character-set ids.  Encoded forms are the published UTF-8, UTF-16LE and
// Windows-1252 byte values of the characters used.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestHex.h"
#include "core/CLREncoding.h"
#include "core/KxCodePage.h"
#include "oracle/call/OraError.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetSupport.h"

using namespace kx;
using kx::test::FromHex;
using kx::test::ToHex;

namespace oranet_support_test {

std::string TextOfHex(std::string_view hex) {
  const TBytes bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace oranet_support_test

using namespace oranet_support_test;

TEST(OraNetSupport, ReadCallerText) {
  struct TCase {
    bool Utf16;
    const char* Bytes;  // hex of the caller's buffer
    size_t Length;
    const char* Expected;  // hex of the internal text
  };
  const TCase cases[] = {
      {false, "616263", 3, "616263"},
      {false, "63 61 66 E9", 4, "636166E9"},  // 8-bit bytes stay as they are
      {false, "616263", 2, "6162"},
      {true, "6100 6200 6300 64", 7, "616263"},     // an odd last byte is ignored
      {true, "6300 E900", 4, "63C3A9"},             // U+00E9
      {true, "AC20", 2, "E282AC"},                  // U+20AC
      {true, "3DD8 00DE", 4, "F09F9880"},           // U+1F600, a surrogate pair
      {true, "6100", 1, ""},
      {true, "", 0, ""},
  };
  for (const TCase& c : cases) {
    const TBytes bytes = FromHex(c.Bytes);
    EXPECT_EQ(ToHex(ReadCallerText(c.Utf16, bytes.data(), c.Length)), ToHex(FromHex(c.Expected)))
        << c.Bytes << " utf16=" << c.Utf16 << " length " << c.Length;
  }
  EXPECT_EQ(ReadCallerText(false, nullptr, 5), "");
  EXPECT_EQ(ReadCallerText(true, nullptr, 4), "");
}

TEST(OraNetSupport, CopyBytesOutCutsAndTerminates) {
  struct TCase {
    size_t Count;  // bytes 1, 2, 3 ... offered
    size_t Size;   // the caller's buffer
    bool Utf16;
    size_t Written;
  };
  const TCase cases[] = {
      {10, 6, false, 5}, {10, 7, true, 4}, {3, 100, false, 3}, {3, 100, true, 3}, {4, 5, false, 4},
      {4, 6, true, 4},   {4, 5, true, 2},  {0, 1, false, 0},   {0, 2, true, 0},   {5, 1, false, 0},
      {5, 2, true, 0},   {5, 3, true, 0},  {5, 0, false, 0},   {5, 1, true, 0},
  };
  for (const TCase& c : cases) {
    TBytes source(c.Count);
    for (size_t i = 0; i < c.Count; ++i) source[i] = static_cast<uint8_t>(i + 1);
    // Guard bytes after the caller's buffer must stay.
    TBytes buffer(c.Size + 4, 0xAA);
    const size_t written = CopyBytesOut(source, buffer.data(), c.Size, c.Utf16);
    const std::string label = std::to_string(c.Count) + " bytes into " + std::to_string(c.Size) +
                              (c.Utf16 ? " (UTF-16)" : "");
    EXPECT_EQ(written, c.Written) << label;
    const size_t terminator = c.Utf16 ? 2 : 1;
    TBytes expected(c.Size + 4, 0xAA);
    if (c.Size >= terminator) {
      for (size_t i = 0; i < c.Written; ++i) expected[i] = static_cast<uint8_t>(i + 1);
      for (size_t i = 0; i < terminator; ++i) expected[c.Written + i] = 0;
    }
    EXPECT_EQ(ToHex(buffer), ToHex(expected)) << label;
  }
}

TEST(OraNetSupport, CopyTextOutEncodesForTheCaller) {
  struct TCase {
    const char* Text;  // hex of the internal text
    size_t Size;
    bool Utf16;
    const char* Expected;  // hex of what the buffer holds, terminator included
  };
  const TCase cases[] = {
      {"61C3A9", 10, false, "61C3A900"},       // 8-bit: the bytes as they are
      {"61C3A9", 3, false, "61C300"},          // cut inside a character: cut, not refused
      {"61C3A9", 10, true, "6100E9000000"},    // UTF-16LE
      {"61C3A9", 5, true, "61000000"},         // 3 bytes left for text: one unit
      {"F09F9880", 10, true, "3DD800DE0000"},  // a surrogate pair
      {"", 4, true, "0000"},
  };
  for (const TCase& c : cases) {
    TBytes buffer(c.Size, 0xAA);
    const TBytes expected = FromHex(c.Expected);
    const size_t written = CopyTextOut(TextOfHex(c.Text), buffer.data(), c.Size, c.Utf16);
    EXPECT_EQ(written, expected.size() - (c.Utf16 ? 2 : 1)) << c.Text << " into " << c.Size;
    EXPECT_EQ(ToHex(std::span(buffer.data(), expected.size())), ToHex(expected)) << c.Text << " into " << c.Size;
  }
}

// Expected bytes from Python's codecs ("latin-1", "gbk").
TEST(OraNetSupport, TextToAndFromTheWire) {
  struct TCase {
    uint32_t CodePage;  // 65001: the session set is a UTF-8 one
    const char* Text;   // hex of the internal (UTF-8) text
    const char* Wire;   // hex of the bytes on the wire
  };
  const TCase cases[] = {
      {65001, "636166C3A9E282AC", "636166C3A9E282AC"},
      {65001, "61FF", "61FF"},  // not UTF-8: kept as it is
      {28591, "636166C3A9", "636166E9"},
      {936, "78E4B8ADE69687", "78D6D0CEC4"},
      {28591, "", ""},
  };
  for (const TCase& c : cases) {
    const Encoding* wire = Encoding::GetEncoding(c.CodePage);
    const std::string text = TextOfHex(c.Text);
    const TBytes bytes = FromHex(c.Wire);
    EXPECT_EQ(ToHex(TextToWireBytes(wire, "SET", text)), ToHex(bytes)) << c.Text;
    EXPECT_EQ(ToHex(WireBytesToText(wire, bytes.data(), bytes.size())), ToHex(text)) << c.Wire;
  }
  const TBytes name = FromHex("00 00 45 4D 50");
  EXPECT_EQ(WireBytesToTextAt(Encoding::UTF8(), name, 2), "EMP");
  EXPECT_EQ(WireBytesToTextAt(Encoding::UTF8(), name, 5), "");
  EXPECT_EQ(WireBytesToTextAt(Encoding::UTF8(), name, 9), "");
  EXPECT_EQ(WireBytesToText(Encoding::GetEncoding(28591), nullptr, 3), "");
}

// A character the set lacks is refused, named, never sent as a stand-in.
TEST(OraNetSupport, TextToTheWireRefusesACharacterTheSetLacks) {
  struct TCase {
    uint32_t CodePage;
    const char* Text;  // hex of UTF-8
    const char* Message;
  };
  const TCase cases[] = {
      {28591, "6162E282AC", "NET: The character \"\xE2\x82\xAC\" (U+20AC) is not in the session character set SET"},
      {936, "61F09F9880", "NET: The character \"\xF0\x9F\x98\x80\" (U+1F600) is not in the session character set SET"},
      {28591, "E4B8AD", "NET: The character \"\xE4\xB8\xAD\" (U+4E2D) is not in the session character set SET"},
  };
  for (const TCase& c : cases) {
    try {
      TextToWireBytes(Encoding::GetEncoding(c.CodePage), "SET", TextOfHex(c.Text));
      ADD_FAILURE() << c.Text << " was sent";
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, 12713) << c.Text;
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Text;
    }
  }
  // "?" itself is a character of the set.
  EXPECT_EQ(ToHex(TextToWireBytes(Encoding::GetEncoding(28591), "SET", "a?")), "613f");
}

TEST(OraNetSupport, SplitDescribeName) {
  struct TCase {
    const char* Text;
    TDescribeName Expected;
  };
  const TCase cases[] = {
      {"SCOTT.EMP", {"SCOTT", "EMP", ""}},
      {"EMP", {"", "EMP", ""}},
      {"EMP@REMOTE", {"", "EMP", "REMOTE"}},
      {"SCOTT.EMP@DB.WORLD", {"SCOTT", "EMP", "DB.WORLD"}},
      {"A.B.C", {"B", "C", ""}},
      {"@LINK", {"", "", "LINK"}},
      {"", {"", "", ""}},
      {"\"a.b\".EMP", {"\"a.b\"", "EMP", ""}},
      {"SCOTT.\"E@P\"", {"SCOTT", "\"E@P\"", ""}},
      {"SCOTT.", {"SCOTT", "", ""}},
      {".EMP", {"", "EMP", ""}},
  };
  for (const TCase& c : cases) {
    const TDescribeName parts = SplitDescribeName(c.Text);
    EXPECT_EQ(parts.Schema, c.Expected.Schema) << c.Text;
    EXPECT_EQ(parts.Name, c.Expected.Name) << c.Text;
    EXPECT_EQ(parts.Link, c.Expected.Link) << c.Text;
  }
}

TEST(OraNetSupport, UnquoteName) {
  const std::pair<const char*, const char*> cases[] = {
      {"emp", "EMP"},        {"\"Emp\"", "Emp"},   {"\"", "\""},   {"", ""},
      {"a", "A"},            {"\"a", "\"A"},       {"\"\"", ""},   {"Scott_1$#", "SCOTT_1$#"},
      {"gr\xC3\xBCn", "GR\xC3\xBCN"},  // only ASCII letters change
  };
  for (auto [name, expected] : cases) EXPECT_EQ(UnquoteName(name), expected) << name;
}

TEST(OraNetSupport, ExtractDescriptorValue) {
  struct TCase {
    const char* Text;
    const char* Key;
    const char* Expected;
  };
  const std::string withZero("(HOST=ab\0cd)", 12);
  const TCase cases[] = {
      {"(DESCRIPTION=(ERR=12514)(VSNNUM=318767104))", "ERR", "12514"},
      {"(description=(err = 1153 )(vsnnum=0))", "ERR", "1153"},
      {"(ADDRESS=(PROTOCOL=TCP)(HOST=Db.Example.com)(PORT=1521))", "HOST", "Db.Example.com"},
      {"(ADDRESS=(PROTOCOL=TCP)(HOST=Db.Example.com)(PORT=1521))", "PORT", "1521"},
      {"(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521))", "SID", ""},
      // A key not followed by "=" is passed over; the search goes on.
      {"(ERRNO)(ERR=5)", "ERR", "5"},
      {"(ERROR_STACK=(ERROR=(CODE=12514)))", "ERR", ""},
      {"(SERVICE_NAME=)", "SERVICE_NAME", ""},
      {"HOST=  spaced name  ", "HOST", "spaced name"},
      {"HOST", "HOST", ""},
      {"", "HOST", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ExtractDescriptorValue(c.Text, c.Key), c.Expected) << c.Text << " " << c.Key;
  EXPECT_EQ(ExtractDescriptorValue(withZero, "HOST"), "ab");
}

TEST(OraNetSupport, RaisersRaiseTheirClassCodeAndMessage) {
  struct TCase {
    std::function<void()> Raise;
    const char* ClassName;
    int32_t Code;  // of ENetError and EDBError
    const char* Message;
  };
  const TCase cases[] = {
      {[] { RaiseNetError(204); }, "ENetError", 204, "Net error 204"},
      {[] { RaiseNetError(-3); }, "ENetError", -3, "Net error -3"},
      {[] { RaiseNetErrorText(12533, "Invalid redirect adress"); }, "EDBError", 12533,
       "NET: Invalid redirect adress"},
      {[] { RaiseDBError(12571, "ORA-12571: TNS:packet writer failure\n"); }, "EDBError", 12571,
       "ORA-12571: TNS:packet writer failure\n"},
      {[] { RaiseNetErrorText("IOHandler is not specified"); }, "Exception", 0, "IOHandler is not specified"},
      {[] { RaiseNotSupported(); }, "Exception", 0, "Function is not supported"},
  };
  for (const TCase& c : cases) {
    try {
      c.Raise();
      ADD_FAILURE() << c.Message << ": nothing raised";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.ClassName) << c.Message;
      EXPECT_EQ(e.Message(), c.Message);
      if (auto* net = dynamic_cast<const ENetError*>(&e)) {
        EXPECT_EQ(net->Code, c.Code) << c.Message;
      }
      if (auto* db = dynamic_cast<const EDBError*>(&e)) {
        EXPECT_EQ(db->Code, c.Code) << c.Message;
      }
    }
  }
  EXPECT_TRUE(ENetBreak().Message().empty());
}

TEST(OraNetSupport, Utf8CharsetIds) {
  for (int id : {0, 1, 31, 178, 869, 874, 1000, 2000})
    EXPECT_FALSE(IsUtf8CharsetId(static_cast<uint16_t>(id))) << id;
  for (int id = 870; id <= 873; ++id) EXPECT_TRUE(IsUtf8CharsetId(static_cast<uint16_t>(id))) << id;
  const std::pair<uint16_t, uint16_t> versions[] = {
      {0, 870}, {7340, 870}, {7999, 870}, {8000, 871}, {8170, 871},
      {9200, 871}, {9999, 871}, {10000, 873}, {19000, 873},
  };
  for (auto [version, id] : versions) EXPECT_EQ(Utf8CharsetIdForVersion(version), id) << version;
}

TEST(OraNetSupport, RaiseErrorHandleError) {
  struct TCase {
    bool Utf16;
    int32_t StoredCode;  // 0: the handle holds nothing
    const char* StoredMessage;
    int32_t Status;
    bool Raises;
    int32_t Code;
    const char* Message;
  };
  const TCase cases[] = {
      {false, 1017, "ORA-01017: invalid username/password; logon denied\n", OCI_SUCCESS, false, 0, ""},
      {false, 24344, "ORA-24344: success with compilation error\n", OCI_SUCCESS_WITH_INFO, false, 0, ""},
      {false, 1017, "ORA-01017: invalid username/password; logon denied\n", OCI_ERROR, true, 1017,
       "ORA-01017: invalid username/password; logon denied"},
      {true, 1017, "ORA-01017: invalid username/password; logon denied\n", OCI_ERROR, true, 1017,
       "ORA-01017: invalid username/password; logon denied"},
      {true, -1, "NET: Network error (caf\xC3\xA9)", OCI_ERROR, true, 1, "NET: Network error (caf\xC3\xA9)"},
      {false, 0, "", OCI_NO_DATA, true, 0, "OCI_NO_DATA"},
      {false, 0, "", OCI_INVALID_HANDLE, true, 2, "OCI_INVALID_HANDLE"},
  };
  for (const TCase& c : cases) {
    TNetEnvironmentHandle environment(c.Utf16 ? OCI_UTF16 : 0);
    TNetErrorHandle error(&environment);
    if (c.StoredCode != 0) error.SetError(c.StoredCode, c.StoredMessage);
    const std::string label = std::to_string(c.Status) + " " + c.StoredMessage;
    try {
      RaiseErrorHandleError(c.Status, c.Utf16, error.AsHandle());
      EXPECT_FALSE(c.Raises) << label << ": nothing raised";
    } catch (const EOraError& e) {
      EXPECT_TRUE(c.Raises) << label;
      EXPECT_EQ(e.ErrorCode, c.Code) << label;
      EXPECT_EQ(e.Message(), c.Message) << label;
    }
  }
}
