// TTC protocol and data-type negotiation: the version table, the reply of
// message 1 at each server TTC version, message 2 as bytes at TTC versions
// 4, 5, 6, 9, 12, 13 and 18 (capability vectors, time-zone block, both forms
// of the representation list), its reply, and the settled state.  The
// representation lists are expanded here from the notation in which the
// protocol documentation lists them, not from the code's tables.
#include "oracle/direct/OraNetNegotiation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NetOutcome.h"
#include "NetTtcStream.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using test::FromHex;
using test::NetOutcome;
using test::kNetProtocolFaultOutcome;
using test::Joined;
using test::TNetContextWire;
using test::ToHex;

// ---- The lists as documented

// "a-b": types a..b each converted to itself; "t:c": type t, conversion c;
// "x:0 to y:0": types x..y without conversion; a bare "t" is t:t; "/10"
// after an item: representation 10 instead of 1.
constexpr std::string_view kListTtc13 =
    "1, 2/10, 8, 12/10, 23-33, 10-11, 40-41, 117, 120, 290-294, 298-313, 315-323, 327-329, 331, 333-346, "
    "348-349, 354-355, 359, 363, 380-391, 393-401, 404-407, 413-427, 429-433, 449-450, 454-463, 466-486, "
    "490-496, 498-502, 509-510, 513-514, 516-543, 560, 565, 572-576, 578, 580-585, 3:2/10, 4:2/10, 5:1, 6:2/10, "
    "7:2/10, 9:1, 13:0, 14:0, 15:23, 16:0 to 22:0, 39:120, 58:0, 68:2/10, 69:0, 70:0, 74:0, 76:0, 91:2/10, 94:1, "
    "95:23, 96, 97:96, 100-102, 104:11, 105:0, 106, 108:109, 109, 110:111, 111-115, 116:102, 118:0, 119:0, "
    "121:0, 122:0, 123:0, 136:0, 146, 147:0, 152:2/10, 153:2/10, 154:2/10, 155:1, 156:12/10, 172:2/10, 178-183, "
    "184:12/10, 185-190, 191:0, 192:0, 195:112, 196:113, 197:114, 208, 209:0, 231, 232:231, 233, 241:109, 515:0, "
    "590-592, 613-616, 611, 593-605, 622-632";
// The TTC 4 image: this, the bytes 27 78 01 5D, then the second part.
constexpr std::string_view kListTtc4Head =
    "1, 2/10, 8, 12/10, 23-33, 10-11, 34-38, 40-67, 71-73, 75, 77-87, 89-90, 92-93, 98-99, 103, 107, 117, 120, "
    "124-145, 148-151, 157-171, 173-177, 180-183, 231, 3:2/10, 4:2/10, 5:1, 6:2/10, 7:2/10, 9:1, 13:0, 14:0, "
    "15:23, 16:0 to 22:0";
constexpr std::string_view kListTtc4Tail =
    "1:38, 58:0, 68:2/10, 69:0, 70:0, 74:0, 76:0, 88:0, 91:2/10, 94:1, 95:23, 96, 97:96, 100:0, 101:0, 102, "
    "104:0, 105:0, 106, 107:0, 108:109, 109, 110:111, 111-115, 116:102, 118:0, 119:0, 121:0, 122:0, 123:0, 136:0, "
    "146, 147:0, 152:2/10, 153:2/10, 154:2/10, 155:1, 156:12/10, 172:2/10, 174:0";

int ParseNumber(std::string_view text) {
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << "not a number: " << text;
  return value;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The entries of the notation, each as its values.
std::vector<std::vector<int>> NotationEntries(std::string_view text) {
  std::vector<std::vector<int>> entries;
  auto add = [&](int type, int conversion, int representation) {
    if (conversion == 0)
      entries.push_back({type, 0});
    else
      entries.push_back({type, conversion, representation, 0});
  };
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = Trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    int representation = 1;
    if (item.ends_with("/10")) {
      representation = 10;
      item.remove_suffix(3);
    }
    if (const size_t to = item.find(" to "); to != std::string_view::npos) {
      const int first = ParseNumber(item.substr(0, item.find(':')));
      const std::string_view last = item.substr(to + 4);
      for (int t = first; t <= ParseNumber(last.substr(0, last.find(':'))); ++t) add(t, 0, 0);
    } else if (const size_t colon = item.find(':'); colon != std::string_view::npos) {
      add(ParseNumber(item.substr(0, colon)), ParseNumber(item.substr(colon + 1)), representation);
    } else if (const size_t dash = item.find('-'); dash != std::string_view::npos) {
      for (int t = ParseNumber(item.substr(0, dash)); t <= ParseNumber(item.substr(dash + 1)); ++t)
        add(t, t, representation);
    } else {
      const int t = ParseNumber(item);
      add(t, t, representation);
    }
  }
  return entries;
}

std::vector<int> Flattened(const std::vector<std::vector<int>>& entries, size_t count = SIZE_MAX) {
  std::vector<int> values;
  for (size_t i = 0; i < entries.size() && i < count; ++i) values.insert(values.end(), entries[i].begin(), entries[i].end());
  return values;
}

TBytes LowBytes(const std::vector<int>& values) {
  TBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TBytes DocumentedImageTtc4() {
  const auto head = NotationEntries(kListTtc4Head);
  const auto tail = NotationEntries(kListTtc4Tail);
  EXPECT_EQ(head.size() + 1 + tail.size(), 187u);
  TBytes image = Joined(LowBytes(Flattened(head)), FromHex("27 78 01 5d"));
  image = Joined(image, LowBytes(Flattened(tail)));
  image.push_back(0);
  return image;
}

TBytes DocumentedImageTtc5() {
  TBytes image = LowBytes(Flattened(NotationEntries(kListTtc13), 296));
  image.push_back(0);
  return image;
}

TBytes DocumentedImageTtc13() {
  const auto entries = NotationEntries(kListTtc13);
  EXPECT_EQ(entries.size(), 325u);
  std::vector<int> values = Flattened(entries);
  EXPECT_EQ(values.size(), 1248u);
  values.push_back(0);
  TBytes image;
  for (int v : values) {
    image.push_back(static_cast<uint8_t>(v >> 8));
    image.push_back(static_cast<uint8_t>(v));
  }
  return image;
}

TEST(NetTypeImageTest, ImagesFollowTheDocumentedLists) {
  const TBytes image4 = DocumentedImageTtc4();
  const TBytes image5 = DocumentedImageTtc5();
  const TBytes image13 = DocumentedImageTtc13();
  EXPECT_EQ(image4.size(), 693u);
  EXPECT_EQ(image5.size(), 1133u);
  EXPECT_EQ(image13.size(), 2u * 1249u);
  struct Row {
    uint8_t TtcVersion;
    const TBytes& Expected;
  };
  const Row rows[] = {{4, image4}, {5, image5}, {6, image5}, {9, image5}, {12, image5}, {13, image13}, {21, image13}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.TtcVersion));
    EXPECT_EQ(ToHex(NetTypeRepresentationImage(row.TtcVersion)), ToHex(row.Expected));
  }
  // The first entries, by hand: 1:1/1, 2:2/10, 8:8/1.
  EXPECT_EQ(ToHex(image13).substr(0, 48), "000100010001000000020002000a00000008000800010000");
  EXPECT_EQ(ToHex(image4).substr(0, 24), "0101010002020a0008080100");
}

// ---- Versions

TEST(NetTtcVersionTest, TableOfVersions) {
  struct Row {
    uint8_t Server;
    uint8_t FieldVersion;
    int TtcVersion;
    int VersionNumber;
  };
  const Row rows[] = {
      {4, 0, 4, 7230},    {4, 9, 4, 7230},    {5, 3, 5, 8030},    {6, 0, 6, 8100},    {6, 1, 7, 8200},
      {6, 2, 8, 9020},    {6, 3, 9, 10100},   {6, 4, 10, 10200},  {6, 5, 11, 11100},  {6, 6, 12, 11200},
      {6, 7, 13, 12000},  {6, 8, 14, 12100},  {6, 9, 15, 12200},  {6, 10, 16, 12200}, {6, 11, 17, 18000},
      {6, 12, 18, 19000}, {6, 13, 19, 19000}, {6, 14, 20, 19000}, {6, 15, 21, 20000}, {6, 20, 21, 20000},
      {6, 255, 21, 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Server) + "/" + std::to_string(row.FieldVersion));
    const TNetTtcVersion v = NetTtcVersionOf(row.Server, row.FieldVersion);
    EXPECT_EQ(v.TtcVersion, row.TtcVersion);
    EXPECT_EQ(v.VersionNumber, row.VersionNumber);
  }
  for (uint8_t server : {0, 3, 7, 255}) {
    SCOPED_TRACE(static_cast<int>(server));
    EXPECT_EQ(NetOutcome([&] {
                NetTtcVersionOf(server, 0);
                return std::string("no exception");
              }),
              kNetProtocolFaultOutcome);
  }
}

// ---- Message 1

// "NET_TTC-8.1.0" and its 0.
constexpr std::string_view kProtocolRequestHex = "01 06050403020100 4e45545f5454432d382e312e3000";

struct TProtocolReply {
  uint8_t Server = 6;
  std::string Banner = "x86_64/Linux 2.4.xx";
  uint16_t Charset = 873;
  uint16_t Elements = 0;
  std::string DescriptorHex;  // empty: a block of 11 bytes with the national set at 9-10
  std::string CompileCapsHex;
  std::string RuntimeCapsHex = "02 00 00 00 00 00 00";
};

// The reply as its layout lists it; 2-byte integers little-endian.
TBytes ProtocolReplyBytes(const TProtocolReply& r) {
  test::TTtcStream s;
  s.UB1(1).UB1(r.Server).UB1(0);
  s.Raw({reinterpret_cast<const uint8_t*>(r.Banner.data()), r.Banner.size()}).UB1(0);
  s.UB1(static_cast<uint8_t>(r.Charset)).UB1(static_cast<uint8_t>(r.Charset >> 8)).UB1(1);
  s.UB1(static_cast<uint8_t>(r.Elements)).UB1(static_cast<uint8_t>(r.Elements >> 8));
  for (uint32_t i = 0; i < r.Elements * 5u; ++i) s.UB1(static_cast<uint8_t>(i + 1));
  if (r.Server > 4) {
    const TBytes block = FromHex(r.DescriptorHex.empty() ? "0000000000 0000 00 00 07d0" : r.DescriptorHex);
    s.UB1(static_cast<uint8_t>(block.size() >> 8)).UB1(static_cast<uint8_t>(block.size())).Raw(block);
  }
  if (r.Server > 5) {
    const TBytes compile = FromHex(r.CompileCapsHex);
    const TBytes runtime = FromHex(r.RuntimeCapsHex);
    s.UB1(static_cast<uint8_t>(compile.size())).Raw(compile).UB1(static_cast<uint8_t>(runtime.size())).Raw(runtime);
  }
  return s.Bytes;
}

// 38 compile-time capability bytes with byte 4 = logon and byte 7 = h.
std::string ServerCaps(uint8_t logon, uint8_t h, size_t size = 38) {
  TBytes caps(size);
  if (size > 4) caps[4] = logon;
  if (size > 7) caps[7] = h;
  return ToHex(caps);
}

// A context whose marshaller is as the TNS connect leaves it.
void ResetToConnected(TNetContextWire& wire) {
  TNetMarshaller& m = wire.Context.GetMarshaller();
  m.IntRep = {0, 0, 0, 1};
  m.ClrRep = 0;
  m.TtcVersion = 0;
  wire.Context.TtcVersion = 0;
}

TEST(NetProtocolReplyTest, ServerVersionsAndCapabilities) {
  struct Row {
    const char* Name;
    TProtocolReply Reply;
    int TtcVersion;
    int VersionNumber;
    int Ncharset;
  };
  auto v6 = [](uint8_t h, size_t size = 38) {
    TProtocolReply r;
    r.CompileCapsHex = ServerCaps(0xFF, h, size);
    return r;
  };
  TProtocolReply v4;
  v4.Server = 4;
  v4.Charset = 31;
  TProtocolReply v5;
  v5.Server = 5;
  v5.Elements = 2;
  // Bytes 5 and 6 are 2 and 1: the national set sits at 12 and 13.
  v5.DescriptorHex = "0000000000 02 01 0000000000 07d0";
  const Row rows[] = {
      {"TTC 4", v4, 4, 7230, 0},
      {"TTC 5 with elements and a longer descriptor", v5, 5, 8030, 2000},
      {"TTC 6, field version 0", v6(0), 6, 8100, 2000},
      {"TTC 6, field version 6", v6(6), 12, 11200, 2000},
      {"TTC 6, field version 7", v6(7), 13, 12000, 2000},
      {"TTC 6, field version 8", v6(8), 14, 12100, 2000},
      {"TTC 6, field version 11", v6(11), 17, 18000, 2000},
      {"TTC 6, field version 12", v6(12), 18, 19000, 2000},
      {"TTC 6, field version 20 counts as 15", v6(20), 21, 20000, 2000},
      {"TTC 6, 7 capability bytes: no field version", v6(9, 7), 6, 8100, 2000},
      {"TTC 6, 8 capability bytes", v6(9, 8), 15, 12200, 2000},
  };
  for (const Row& row : rows) {
    for (size_t chunk : {size_t{8000}, size_t{4}}) {
      SCOPED_TRACE(std::string(row.Name) + ", chunk " + std::to_string(chunk));
      TNetContextWire wire(0);
      ResetToConnected(wire);
      TNetMarshaller& m = wire.Context.GetMarshaller();
      m.IntRep[1] = 2;
      wire.Serve(ProtocolReplyBytes(row.Reply), chunk);
      ReadProtocolReply(wire.Context);
      EXPECT_EQ(wire.Context.TtcVersion, row.TtcVersion);
      EXPECT_EQ(m.TtcVersion, row.TtcVersion);
      EXPECT_EQ(wire.Context.VersionNumber, row.VersionNumber);
      EXPECT_EQ(wire.Context.ServerCharsetId, row.Reply.Charset);
      EXPECT_EQ(wire.Context.ServerNcharsetId, row.Ncharset);
      EXPECT_EQ(ToHex(wire.Context.ServerCompileCaps), row.Reply.Server > 5 ? row.Reply.CompileCapsHex : "");
      EXPECT_EQ(ToHex(wire.Context.ServerRuntimeCaps), row.Reply.Server > 5 ? "02000000000000" : "");
      EXPECT_TRUE(wire.ReplyConsumed());
    }
  }
}

TEST(NetProtocolReplyTest, LiteralReplyOfAFieldVersion6Server) {
  // 01, TTC 6, 0, banner "ab" and 0, character set 873 (69 03), flags 01,
  // no elements, an 11-byte descriptor (national set 2000 = 07 D0), 8
  // compile-time capability bytes (byte 7 = 6), one runtime byte.
  TNetContextWire wire(0);
  ResetToConnected(wire);
  wire.Context.GetMarshaller().IntRep[1] = 2;
  wire.Serve(FromHex("01 06 00 616200 6903 01 0000 000b 0000000000000000 0007d0 08 0000000000000006 01 02"));
  ReadProtocolReply(wire.Context);
  EXPECT_EQ(wire.Context.TtcVersion, 12);
  EXPECT_EQ(wire.Context.VersionNumber, 11200);
  EXPECT_EQ(wire.Context.ServerCharsetId, 873);
  EXPECT_EQ(wire.Context.ServerNcharsetId, 2000);
}

TEST(NetProtocolReplyTest, MalformedReplies) {
  TProtocolReply good;
  good.CompileCapsHex = ServerCaps(0xFF, 7);
  TProtocolReply v7 = good;
  v7.Server = 7;
  TProtocolReply shortBlock = good;
  shortBlock.DescriptorHex = "0000000000 00";
  TProtocolReply farBlock = good;
  farBlock.DescriptorHex = "0000000000 01 01 00000000 07";  // set at 11-12, block of 12
  TBytes wrongType = ProtocolReplyBytes(good);
  wrongType[0] = 2;
  TBytes cut = ProtocolReplyBytes(good);
  cut.resize(cut.size() - 3);
  struct Row {
    const char* Name;
    TBytes Reply;
    std::string Expected;
  };
  const Row rows[] = {
      {"message type 2", wrongType, kNetProtocolFaultOutcome},
      {"TTC version 7", ProtocolReplyBytes(v7), kNetProtocolFaultOutcome},
      {"descriptor shorter than 7 bytes", ProtocolReplyBytes(shortBlock), kNetProtocolFaultOutcome},
      {"national set past the descriptor", ProtocolReplyBytes(farBlock), kNetProtocolFaultOutcome},
      {"cut short", cut, "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(0);
    ResetToConnected(wire);
    wire.Context.GetMarshaller().IntRep[1] = 2;
    wire.Serve(row.Reply);
    EXPECT_EQ(NetOutcome([&] {
                ReadProtocolReply(wire.Context);
                return std::string("no exception");
              }),
              row.Expected);
  }
}

// ---- Message 2

TEST(NetCapabilitiesTest, CompileTimeBytes) {
  // The 38 bytes of TTC 13 as documented, with byte 15's end-of-call
  // status bit (0x01) that every public client announces; the rows give
  // what changes.
  const std::string base = "000000000f00000700000000000000010003000000000001000005010000000000000000021a";
  struct Row {
    const char* Name;
    uint8_t TtcVersion;
    std::string ServerCaps;
    bool PasswordChange;
    bool SetCaps15;
    bool Legacy;
    std::string Expected;
  };
  auto with = [&](size_t size, std::initializer_list<std::pair<size_t, const char*>> changes) {
    std::string hex = base.substr(0, size * 2);
    for (const auto& [at, value] : changes) hex.replace(at * 2, 2, value);
    return hex;
  };
  const Row rows[] = {
      {"TTC 5: none", 5, ServerCaps(0xFF, 0), false, true, false, ""},
      {"TTC 6", 6, ServerCaps(0xFF, 0), false, false, false, with(24, {{4, "0f"}})},
      {"TTC 9: byte 23 gains 02", 9, ServerCaps(0xFF, 3), false, false, false, with(24, {{4, "0f"}, {23, "03"}})},
      {"TTC 11: and 40", 11, ServerCaps(0xFF, 5), false, false, false, with(24, {{4, "0f"}, {23, "43"}})},
      {"TTC 12, password change", 12, ServerCaps(0xFF, 6), true, false, false, with(24, {{4, "05"}, {23, "43"}})},
      {"TTC 12, masked by the server", 12, ServerCaps(0x06, 6), false, true, false,
       with(24, {{4, "06"}, {15, "29"}, {23, "43"}})},
      {"TTC 13: 47", 13, ServerCaps(0xFF, 7), false, true, false, with(38, {{4, "2f"}, {15, "29"}, {23, "43"}})},
      {"TTC 13: 47 masked", 13, ServerCaps(0x0F, 7), true, false, false, with(38, {{4, "0f"}, {23, "43"}})},
      {"TTC 13, legacy, password change", 13, ServerCaps(0xFF, 7), true, false, true,
       with(38, {{4, "05"}, {23, "43"}})},
      {"TTC 13, legacy", 13, ServerCaps(0xFF, 7), false, false, true, with(38, {{4, "0f"}, {23, "43"}})},
      {"server sent 4 bytes: byte 4 kept", 13, "ffffffff", false, false, false, with(38, {{23, "43"}})},
      {"server sent 5 bytes", 13, "0000000003", false, false, false, with(38, {{4, "03"}, {23, "43"}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ToHex(NetClientCompileCaps(row.TtcVersion, FromHex(row.ServerCaps), row.PasswordChange, row.SetCaps15,
                                         row.Legacy)),
              row.Expected);
  }
  EXPECT_EQ(ToHex(NetClientRuntimeCaps(5)), "");
  EXPECT_EQ(ToHex(NetClientRuntimeCaps(12)), "02");
  EXPECT_EQ(ToHex(NetClientRuntimeCaps(13)), "02010000000006");
}

TEST(NetTimeZoneTest, BlockAndByte) {
  struct Row {
    const char* Zone;
    int32_t OffsetMinutes;  // local minus UTC, as zoneinfo gives it
    const char* Bytes45;
  };
  const Row rows[] = {
      {"UTC", 0, "3c3c"},
      {"Asia/Kolkata +05:30", 330, "371e"},
      {"Asia/Kathmandu +05:45", 345, "370f"},
      {"America/St_Johns -03:30", -210, "3f5a"},
      {"Pacific/Honolulu -10:00", -600, "463c"},
      {"Europe/Berlin +01:00", 60, "3b3c"},
      {"Pacific/Chatham +13:45", 825, "2f0f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Zone);
    EXPECT_EQ(ToHex(NetTimeZoneBlock(row.OffsetMinutes, 26)), std::string("80000000") + row.Bytes45 + "0080000000000000" + "1a");
  }
  struct ByteRow {
    uint8_t TtcVersion;
    size_t ServerCapsLength;
    int Expected;
  };
  const ByteRow bytes[] = {{12, 50, 0}, {13, 38, 18}, {13, 41, 18}, {13, 42, 26}, {16, 50, 26}, {17, 50, 31},
                           {18, 50, 32}, {18, 41, 18}, {19, 50, 26}, {21, 60, 26}};
  for (const ByteRow& row : bytes) {
    SCOPED_TRACE(std::to_string(row.TtcVersion) + "/" + std::to_string(row.ServerCapsLength));
    EXPECT_EQ(NetTimeZoneByte(row.TtcVersion, row.ServerCapsLength), row.Expected);
  }
}

// ---- Both exchanges

struct SessionRow {
  const char* Name;
  TProtocolReply Reply;
  uint16_t SessionCharsetBefore;
  bool PasswordChange;
  int32_t UtcOffsetMinutes;
  uint8_t ReplyTimeZoneByte;  // byte 14 of the block the server returns
  // Expected
  int TtcVersion;
  int VersionNumber;
  int SessionCharset;
  std::string Message2Head;  // up to the representation list
  const TBytes* Image;
  bool TzMismatch;
  int MaxIdentifierLength;
  uint32_t MaxVarchar;
  uint32_t MaxStringSize;
};

TEST(NetNegotiateSessionTest, BothMessagesAtEachVersion) {
  const TBytes image4 = DocumentedImageTtc4();
  const TBytes image5 = DocumentedImageTtc5();
  const TBytes image13 = DocumentedImageTtc13();
  auto reply = [](uint8_t server, uint16_t charset, std::string caps) {
    TProtocolReply r;
    r.Server = server;
    r.Charset = charset;
    r.CompileCapsHex = std::move(caps);
    return r;
  };
  const SessionRow rows[] = {
      {"TTC 4: no capabilities, 693-byte image", reply(4, 31, ""), 0, false, 330, 0, 4, 7230, 870,
       "02 6603 6603 02", &image4, false, 30, 2000, 2000},
      {"TTC 5: 1133-byte image", reply(5, 871, ""), 0, false, 330, 0, 5, 8030, 871, "02 6703 6703 02", &image5,
       false, 30, 4000, 4000},
      {"TTC 6 from 7 capability bytes", reply(6, 871, ServerCaps(0xFF, 9, 7)), 0, false, 330, 0, 6, 8100, 871,
       "02 6703 6703 02  18 000000000f000007000000000000000100030000000000 01  01 02", &image5, false, 30, 4000,
       4000},
      {"TTC 9, password change, single-byte set kept", reply(6, 31, ServerCaps(0xFF, 3)), 178, true, 330, 0, 9,
       10100, 178, "02 b200 b200 02  18 0000000005000007000000000000002900030000000000 03  01 02", &image5, false,
       30, 4000, 4000},
      {"TTC 12, masked logon byte", reply(6, 873, ServerCaps(0x06, 6, 24)), 0, false, 330, 0, 12, 11200, 873,
       "02 6903 6903 02  18 0000000006000007000000000000002900030000000000 43  01 02", &image5, false, 30, 4000,
       4000},
      {"TTC 13, AL32UTF8 asked, UTF8 server", reply(6, 871, ServerCaps(0xFF, 7)), 873, false, 330, 18, 13, 12000,
       871,
       "02 6703 6703 02  26 000000002f00000700000000000000290003000000000043000005010000000000000000021a"
       "  07 02010000000006  80000000371e0080000000000000 12  d007",
       &image13, false, 30, 4000, 4000},
      {"TTC 13, time-zone byte answered differently", reply(6, 31, ServerCaps(0xFF, 7)), 873, false, 330, 26, 13,
       12000, 873,
       "02 6903 6903 02  26 000000002f00000700000000000000290003000000000043000005010000000000000000021a"
       "  07 02010000000006  80000000371e0080000000000000 12  d007",
       &image13, true, 30, 4000, 4000},
      {"TTC 18, long server capabilities, west of UTC", reply(6, 873, ServerCaps(0x0F, 12, 50)), 0, false, -210, 32,
       18, 19000, 873,
       "02 6903 6903 02  26 000000000f00000700000000000000290003000000000043000005010000000000000000021a"
       "  07 02010000000006  800000003f5a0080000000000000 20  d007",
       &image13, false, 128, 4000, 32767},
  };
  for (const SessionRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(0);
    ResetToConnected(wire);
    TNetServiceContext& context = wire.Context;
    context.SessionCharsetId = row.SessionCharsetBefore;
    context.UtcOffsetMinutes = row.UtcOffsetMinutes;
    context.SetCaps15 = row.PasswordChange || row.TtcVersion >= 12;

    // The data-type reply: the block (from 13), two entries, two zeros.
    test::TTtcStream types;
    types.UB1(2);
    if (row.TtcVersion >= 13) {
      types.Hex("80000000371e0080000000000000").UB1(row.ReplyTimeZoneByte);
      types.Hex("0001 0001 0001 0000  000d 0000  0000");
    } else {
      types.Hex("01 01 01 00  0d 00  00");
    }
    wire.Vio.Input = Joined(test::NetDataPackets(ProtocolReplyBytes(row.Reply), 8000),
                            test::NetDataPackets(types.Bytes, 8000));

    NegotiateSession(context, row.PasswordChange);

    EXPECT_EQ(context.TtcVersion, row.TtcVersion);
    EXPECT_EQ(context.VersionNumber, row.VersionNumber);
    EXPECT_EQ(context.SessionCharsetId, row.SessionCharset);
    EXPECT_EQ(context.TzMismatch, row.TzMismatch);
    EXPECT_EQ(context.MaxIdentifierLength, row.MaxIdentifierLength);
    EXPECT_EQ(context.MaxVarchar, row.MaxVarchar);
    EXPECT_EQ(context.MaxStringSize, row.MaxStringSize);
    const TNetMarshaller& m = context.GetMarshaller();
    EXPECT_EQ(m.TtcVersion, row.TtcVersion);
    EXPECT_EQ(ToHex(m.IntRep), "00010101");
    EXPECT_EQ(m.ClrRep, 2);
    // The vector sent (byte 15 = 0x29, byte 7 = 7) announces the
    // end-of-call status; these servers' vectors have no status bits, so
    // from field version 7 the first call status settles the wide fields.
    EXPECT_EQ(m.CallStatusFields, row.TtcVersion >= 13 ? kNetStatusWide | kNetStatusWideUnsettled : 0);
    EXPECT_TRUE(wire.ReplyConsumed());

    const TBytes head = Joined(FromHex(kProtocolRequestHex), FromHex(row.Message2Head));
    const TBytes sent = wire.Sent();
    ASSERT_EQ(sent.size(), head.size() + row.Image->size());
    EXPECT_EQ(ToHex(std::span(sent).first(head.size())), ToHex(head));
    EXPECT_TRUE(std::equal(row.Image->begin(), row.Image->end(), sent.begin() + static_cast<ptrdiff_t>(head.size())))
        << "representation list";
  }
}

TEST(NetDataTypeReplyTest, EndsAtTwoZerosAndIsBounded) {
  struct Row {
    const char* Name;
    uint8_t TtcVersion;
    TBytes Reply;
    std::string Expected;
  };
  TBytes endless = {2};
  endless.resize(1 + 20000, 1);
  const Row rows[] = {
      {"entry without conversion, then the end", 12, FromHex("02 0d 00 00"), "mismatch 0"},
      {"single zeros apart do not end it", 9, FromHex("02 00 05 00 06 00 00"), "mismatch 0"},
      {"words", 13, FromHex("02 800000003c3c0080000000000000 1a 0000 0001 0000 0000"), "mismatch 1"},
      {"message type 1", 12, FromHex("01 00 00"), kNetProtocolFaultOutcome},
      {"never two zeros", 12, endless, kNetProtocolFaultOutcome},
      {"cut short", 13, FromHex("02 8000000037"), "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(row.TtcVersion, {0, 0, 1, 1});
    wire.Serve(row.Reply);
    EXPECT_EQ(NetOutcome([&] {
                ReadDataTypeReply(wire.Context, 18);
                EXPECT_TRUE(wire.ReplyConsumed());
                return "mismatch " + std::to_string(wire.Context.TzMismatch);
              }),
              row.Expected);
  }
}

}  // namespace
}  // namespace kx
