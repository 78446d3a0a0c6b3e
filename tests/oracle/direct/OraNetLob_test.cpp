// LOB locators on the wire: the LOB function call's request bytes, its reply
// loop and its faults, piecewise reads, the character handling of CLOB data,
// writes, temporary LOBs and BFILE names.  The server's bytes and the
// expected requests are written by hand from the message layout (call 96:
// header, locator pointers, offsets, flags, operation, the locator bytes,
// the character set and the amount), never taken from the code's output.
// Then the LOB routines end to end against the TNS test server: values
// written through temporary LOBs, bound into INSERT, fetched as locators
// and read back, with lengths counted as the server documents them (CLOB
// lengths in UTF-16 units: Python's len(s.encode("utf-16-be")) // 2).
#include "oracle/direct/OraNetLob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NetTtcStream.h"
#include "OraNetSqlFixture.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetCalls.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;
using test::TTtcStream;

constexpr uint8_t kLobTtc = 11;
// AL32UTF8, the session character set of these tests.
constexpr uint16_t kLobUtf8Id = 873;

// A service context on the memory transport that knows its character sets
// and server release.
struct TLobWire : test::TNetContextWire {
  explicit TLobWire(uint8_t ttc = kLobTtc, int32_t serverVersion = 19000) : TNetContextWire(ttc) {
    Context.ServerVersion = serverVersion;
    Context.VersionNumber = static_cast<uint16_t>(serverVersion);
    Context.Charsets.SetServerCharsetId(kLobUtf8Id);
    Context.Charsets.SetSessionCharsetId(kLobUtf8Id);
    Context.Charsets.SetServerNcharCharsetId(2000);
    Context.Charsets.SetTtcVersion(ttc);
  }
  void ServeAll(const std::vector<TBytes>& replies) {
    Vio.Input.clear();
    Vio.InputPos = 0;
    for (const TBytes& reply : replies) {
      const TBytes packets = test::NetDataPackets(reply, 8000);
      Vio.Input.insert(Vio.Input.end(), packets.begin(), packets.end());
    }
  }
  // What was sent since the last call of this.
  TBytes SentNow() {
    const TBytes all = Sent();
    TBytes recent(all.begin() + static_cast<ptrdiff_t>(Seen), all.end());
    Seen = all.size();
    return recent;
  }
  size_t Seen = 0;
  TNetErrorHandle Error{&Environment};
};

// A server locator image of n bytes: its length less 2 in bytes 0-1, byte 6
// as given, the rest a recognisable pattern.
TBytes LobImage(size_t n, uint8_t flags3 = 0) {
  TBytes image(n);
  for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(0x30 + i % 40);
  image[0] = static_cast<uint8_t>((n - 2) >> 8);
  image[1] = static_cast<uint8_t>(n - 2);
  image[4] = 0;
  image[6] = flags3;
  image[7] = 0;
  return image;
}

struct TLobRequest {
  uint32_t Operation = 0;
  TBytes Locator;
  uint32_t SourceOffset = 0;
  uint32_t DestOffset = 0;
  uint32_t DestLength = 0;
  uint16_t CharsetId = 0;
  bool SendAmount = false;
  uint32_t Amount = 0;
  bool WantFlag = false;
  TBytes Scn;
};

// Call 96 as a server reads it, from TTC version 10 on.
TBytes LobRequestBytes(const TLobRequest& r) {
  TTtcStream s;
  s.UB1(3).UB1(96).UB1(0);
  s.UB1(r.Locator.empty() ? 0 : 1).Var(r.Locator.size());
  s.UB1(0).Var(r.DestLength);
  s.Var(0).Var(0);
  s.UB1(r.CharsetId ? 1 : 0).UB1(0).UB1(r.WantFlag ? 1 : 0);
  s.Var(r.Operation);
  s.UB1(r.Scn.empty() ? 0 : 1).Var(r.Scn.size());
  s.Var(r.SourceOffset).Var(r.DestOffset).UB1(r.SendAmount ? 1 : 0);
  s.Hex("00 00 00 00 00 00");
  s.Raw(r.Locator);
  if (r.CharsetId) s.Var(r.CharsetId);
  for (uint8_t b : r.Scn) s.Var(b);
  if (r.SendAmount) s.Var(r.Amount);
  return s.Bytes;
}

// The end of a reply without a status.
TBytes LobEnd() { return FromHex("09"); }

// Message 8: the locator back, the character set, the amount, the flag.
TBytes LobReturn(const TBytes& locator, int64_t amount, bool withAmount = true, int32_t charsetId = -1,
                 int32_t flag = -1) {
  TTtcStream s;
  s.UB1(8).Raw(locator);
  if (charsetId >= 0) s.Var(static_cast<uint64_t>(charsetId));
  if (withAmount) s.Var(static_cast<uint64_t>(amount));
  if (flag >= 0) s.Var(static_cast<uint64_t>(flag));
  return s.Bytes;
}

TBytes LobData(std::string_view data) {
  TTtcStream s;
  s.UB1(14).Clr(data);
  return s.Bytes;
}

TBytes LobReply(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Message 4 with an error, in the layout below TTC version 13.
TBytes LobErrorStatus(uint16_t code, const std::string& message) {
  TTtcStream s;
  s.UB1(4).Var(0).Var(code).Var(0).Var(0).Var(0).Var(0).UB1(0).UB1(0).Var(0).Var(0).UB1(0).UB1(0);
  s.Var(0).Var(0).UB1(0).Var(0).Var(0);
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0);
  s.Hex("00 00 00 00");
  s.Clr(message);
  return s.Bytes;
}

std::string LobText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- length

TEST(OraNetLob, LengthCallBytesAndOneExchangeUntilAWrite) {
  TLobWire wire;
  const TBytes image = LobImage(40);
  TNetLobLocator lob(&wire.Environment, kNetLobBlob, 0);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 70000), LobEnd()}), LobReply({LobReturn(image, 3), LobEnd()}),
                 LobReply({LobReturn(image, 3), LobEnd()})});
  uint32_t length = 0;
  ASSERT_EQ(lob.GetLength(&wire.Context, &wire.Error, length), OCI_SUCCESS);
  EXPECT_EQ(length, 70000u);
  TLobRequest expected;
  expected.Operation = 1;
  expected.Locator = image;
  expected.SendAmount = true;
  EXPECT_EQ(ToHex(wire.SentNow()), ToHex(LobRequestBytes(expected)));
  length = 0;
  ASSERT_EQ(lob.GetLength(&wire.Context, &wire.Error, length), OCI_SUCCESS);
  EXPECT_EQ(length, 70000u);
  EXPECT_TRUE(wire.SentNow().empty()) << "the second length call went to the server";

  uint32_t amount = 3;
  ASSERT_EQ(lob.Write(&wire.Context, &wire.Error, amount, 1, reinterpret_cast<const uint8_t*>("abc"), 3, 0, 0),
            OCI_SUCCESS);
  wire.SentNow();
  ASSERT_EQ(lob.GetLength(&wire.Context, &wire.Error, length), OCI_SUCCESS);
  EXPECT_EQ(length, 3u);
  EXPECT_FALSE(wire.SentNow().empty()) << "the length after a write was not asked";
  EXPECT_TRUE(wire.ReplyConsumed());
}

TEST(OraNetLob, TrimmingAnEmptyLobSendsOnlyTheLengthCall) {
  TLobWire wire;
  const TBytes image = LobImage(40);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 0), LobEnd()})});
  EXPECT_EQ(lob.Trim(&wire.Context, &wire.Error, 0), OCI_SUCCESS);
  TLobRequest length;
  length.Operation = 1;
  length.Locator = image;
  length.SendAmount = true;
  EXPECT_EQ(ToHex(wire.SentNow()), ToHex(LobRequestBytes(length)));
  EXPECT_TRUE(wire.ReplyConsumed());
}

// ---- piecewise reads

TEST(OraNetLob, PiecewiseBlobReadAsksFromEachOffsetAndEndsWithSuccess) {
  TLobWire wire;
  const TBytes image = LobImage(40);
  TNetLobLocator lob(&wire.Environment, kNetLobBlob, 0);
  lob.Locator = image;
  const std::string a(4000, 'a'), b(4000, 'b'), c(2000, 'c');
  wire.ServeAll({LobReply({LobReturn(image, 10000), LobEnd()}),
                 LobReply({LobData(a), LobReturn(image, 4000), LobEnd()}),
                 LobReply({LobData(b), LobReturn(image, 4000), LobEnd()}),
                 LobReply({LobData(c), LobReturn(image, 2000), LobEnd()})});
  std::vector<uint8_t> buffer(4000);
  const struct {
    int32_t Status;
    uint32_t Offset;
    std::string Data;
  } steps[] = {{OCI_NEED_DATA, 1, a}, {OCI_NEED_DATA, 4001, b}, {OCI_SUCCESS, 8001, c}};
  wire.SentNow();
  bool first = true;
  for (const auto& step : steps) {
    uint32_t amount = 0;
    EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 0, buffer.data(), 4000, 0, 0), step.Status) << step.Offset;
    EXPECT_EQ(amount, step.Data.size()) << step.Offset;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + amount), step.Data) << step.Offset;
    TLobRequest read;
    read.Operation = 2;
    read.Locator = image;
    read.SendAmount = true;
    read.Amount = 4000;
    read.SourceOffset = step.Offset;
    TBytes sent = wire.SentNow();
    if (first) {
      TLobRequest length;
      length.Operation = 1;
      length.Locator = image;
      length.SendAmount = true;
      const TBytes lengthBytes = LobRequestBytes(length);
      ASSERT_GE(sent.size(), lengthBytes.size());
      EXPECT_EQ(ToHex({sent.data(), lengthBytes.size()}), ToHex(lengthBytes));
      sent.erase(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(lengthBytes.size()));
      first = false;
    }
    EXPECT_EQ(ToHex(sent), ToHex(LobRequestBytes(read))) << step.Offset;
  }
  EXPECT_EQ(lob.PollOffset, 0u);
  EXPECT_TRUE(wire.ReplyConsumed());
}

// Text of n UTF-16 units 'a' in big-endian (as the wire has it) or
// little-endian order (as a UTF-16 caller gets it).
std::string Utf16Units(size_t n, bool big) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += big ? std::string("\0a", 2) : std::string("a\0", 2);
  return text;
}

TEST(OraNetLob, PiecewiseReadGoesOnWhileTheServerSendsMoreThanItStated) {
  // (label, text or bytes, stated length, data that came with the row or
  // none, the pieces the server sends, an empty one ending the value):
  // past the stated length, or for text at it with a full piece (its
  // length may count characters where UTF-16 units are meant), the read
  // goes on until a piece moves nothing; data that came with the row but
  // is longer than the stated length is dropped for reads.  A UTF-16
  // caller's 4000-byte buffer asks for 2000 units a piece.
  const std::string a(4000, 'a'), b(4000, 'b'), c(1000, 'c');
  const std::string units = Utf16Units(2000, true);
  const struct {
    const char* Label;
    bool Text;
    uint32_t Stated;
    const char* Prefetched;
    std::vector<std::string> Pieces;
  } cases[] = {
      {"past the length", false, 6000, nullptr, {a, b, c, ""}},
      {"a full piece of bytes at the length", false, 8000, nullptr, {a, b}},
      {"row data past the length", false, 5, "0123456789", {"0123456789", ""}},
      {"a full piece of text at the length", true, 4000, nullptr, {units, units, ""}},
      {"text past the length", true, 3000, nullptr, {units, units, ""}},
  };
  for (const auto& k : cases) {
    TLobWire wire;
    wire.Environment.Utf16 = k.Text;
    const TBytes image = LobImage(40, k.Text ? kLobImageVariableWidth : 0);
    TNetLobLocator lob(&wire.Environment, k.Text ? kNetLobClob : kNetLobBlob, 1);
    lob.Locator = image;
    std::vector<TBytes> replies;
    if (k.Prefetched) {
      TTtcStream row;
      row.Var(k.Stated).Var(8132).Clr(k.Prefetched);
      wire.ServeAll({row.Bytes});
      lob.Prefetch = TNetLobLocator::ReadPrefetch(wire.Context.GetMarshaller(), kNetLobBlob, 100);
      ASSERT_EQ(LobText(lob.Prefetch->Data), k.Prefetched) << k.Label;
    } else {
      replies.push_back(LobReply({LobReturn(image, k.Stated), LobEnd()}));
    }
    std::string expected;
    for (const std::string& piece : k.Pieces) {
      const size_t moved = k.Text ? piece.size() / 2 : piece.size();
      expected += k.Text ? Utf16Units(moved, false) : piece;
      const TBytes returned = LobReturn(image, static_cast<int64_t>(moved), true, k.Text ? kLobUtf8Id : -1);
      replies.push_back(piece.empty() ? LobReply({returned, LobEnd()})
                                      : LobReply({LobData(piece), returned, LobEnd()}));
    }
    wire.ServeAll(replies);
    std::vector<uint8_t> buffer(4000);
    std::string got;
    for (size_t i = 0; i < k.Pieces.size(); ++i) {
      uint32_t amount = 0;
      const int32_t status = lob.Read(&wire.Context, &wire.Error, amount, 0, buffer.data(), 4000, 0, 0);
      EXPECT_EQ(status, i + 1 < k.Pieces.size() ? OCI_NEED_DATA : OCI_SUCCESS)
          << k.Label << " " << i << " " << wire.Error.Message;
      got.append(buffer.begin(), buffer.begin() + amount * (k.Text ? 2 : 1));
    }
    EXPECT_EQ(got, expected) << k.Label;
    EXPECT_EQ(lob.PollOffset, 0u) << k.Label;
    EXPECT_TRUE(wire.ReplyConsumed()) << k.Label;
  }
}

// ---- character data

// "aé€😀" in UTF-8 (Python: "aé€😀".encode("utf-8")) and UTF-16BE
// ("aé€😀".encode("utf-16-be")): 5 UTF-16 units, 10 UTF-8 bytes.
const char* const kLobTextUtf8 = "61 c3 a9 e2 82 ac f0 9f 98 80";
const char* const kLobTextUtf16Be = "00 61 00 e9 20 ac d8 3d de 00";
const char* const kLobTextUtf16Le = "61 00 e9 00 ac 20 3d d8 00 de";

TEST(OraNetLob, VariableWidthClobTravelsAsUtf16ByServerRelease) {
  const struct {
    int32_t ServerVersion;
    uint8_t Ttc;
    const char* Wire;
  } cases[] = {
      {8170, 8, kLobTextUtf16Le},
      {19000, 11, kLobTextUtf16Be},
  };
  for (const auto& c : cases) {
    TLobWire wire(c.Ttc, c.ServerVersion);
    const TBytes image = LobImage(40, kLobImageVariableWidth);
    TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
    lob.Locator = image;
    const TBytes data = FromHex(c.Wire);
    wire.ServeAll({LobReply({LobData(LobText(data)), LobReturn(image, 5, true, kLobUtf8Id), LobEnd()})});
    uint8_t buffer[64] = {};
    uint32_t amount = 5;
    ASSERT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 1, buffer, sizeof buffer, 0, 0), OCI_SUCCESS)
        << c.ServerVersion << " " << wire.Error.Message;
    EXPECT_EQ(ToHex({buffer, amount}), ToHex(FromHex(kLobTextUtf8))) << c.ServerVersion;
  }
}

TEST(OraNetLob, Utf16CallerGetsUnitsSwappedAndAmountInCharacters) {
  TLobWire wire;
  wire.Environment.Utf16 = true;
  const TBytes image = LobImage(40, kLobImageVariableWidth);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  const TBytes data = FromHex(kLobTextUtf16Be);
  wire.ServeAll({LobReply({LobData(LobText(data)), LobReturn(image, 5, true, kLobUtf8Id), LobEnd()})});
  uint8_t buffer[64] = {};
  uint32_t amount = 5;
  ASSERT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 1, buffer, sizeof buffer, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(amount, 5u);
  EXPECT_EQ(ToHex({buffer, 10}), ToHex(FromHex(kLobTextUtf16Le)));
}

// Each piece of a converted read gives only its own bytes: a shorter piece
// after a longer one, then a reply without data, which ends the read with
// nothing.
TEST(OraNetLob, ConvertedPiecesGiveOnlyTheirOwnBytes) {
  TLobWire wire;
  const TBytes image = LobImage(40, kLobImageVariableWidth);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 10), LobEnd()}),
                 LobReply({LobData(LobText(FromHex(kLobTextUtf16Be))), LobReturn(image, 5, true, kLobUtf8Id),
                           LobEnd()}),
                 LobReply({LobData(LobText(FromHex("00 62"))), LobReturn(image, 1, true, kLobUtf8Id), LobEnd()}),
                 LobReply({LobReturn(image, 0, true, kLobUtf8Id), LobEnd()})});
  const struct {
    int32_t Status;
    const char* Utf8;
  } steps[] = {{OCI_NEED_DATA, kLobTextUtf8}, {OCI_NEED_DATA, "62"}, {OCI_SUCCESS, ""}};
  for (const auto& step : steps) {
    uint8_t buffer[64] = {};
    uint32_t amount = 0;
    EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 0, buffer, sizeof buffer, 0, 0), step.Status)
        << step.Utf8 << " " << wire.Error.Message;
    EXPECT_EQ(ToHex({buffer, amount}), ToHex(FromHex(step.Utf8)));
  }
  EXPECT_EQ(lob.PollOffset, 0u);
  EXPECT_TRUE(wire.ReplyConsumed());
}

// One read of a variable-width CLOB into an 8-bit caller's buffer gathers
// the whole UTF-16 piece before converting it: a piece past the bound the
// marshaller keeps for values of unknown size is still the amount asked
// for, and arrives whole.  The bound (64 MiB) is lowered to 1000 bytes so
// that 1001 characters "a" (2002 bytes of UTF-16, 1001 of UTF-8) pass it.
TEST(OraNetLob, ConvertedReadLongerThanTheMarshallersBoundArrivesWhole) {
  constexpr uint32_t kUnits = 1001;
  struct TLoweredBound {
    TLoweredBound() { SetNetDefaultValueLimit(1000); }
    ~TLoweredBound() { SetNetDefaultValueLimit(0); }
  } lowered;
  TLobWire wire;
  const TBytes image = LobImage(40, kLobImageVariableWidth);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  std::string text(size_t{kUnits} * 2, '\0');
  for (size_t i = 1; i < text.size(); i += 2) text[i] = 'a';
  wire.ServeAll({LobReply({LobData(text), LobReturn(image, kUnits, true, kLobUtf8Id), LobEnd()})});
  std::vector<uint8_t> buffer(kUnits);
  uint32_t amount = kUnits;
  ASSERT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 1, buffer.data(), kUnits, 0, 0), OCI_SUCCESS)
      << wire.Error.Message;
  EXPECT_EQ(amount, kUnits);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), uint8_t{'a'}), ptrdiff_t{kUnits});
  EXPECT_TRUE(wire.ReplyConsumed());
}

// A caller's buffer of 0 bytes receives nothing and is told so, whether
// the data is converted or copied.
TEST(OraNetLob, EmptyBufferReceivesNothing) {
  for (const uint8_t flags3 : {uint8_t{0}, kLobImageVariableWidth}) {
    TLobWire wire;
    const TBytes image = LobImage(40, flags3);
    TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
    lob.Locator = image;
    const TBytes data = FromHex(flags3 ? kLobTextUtf16Be : kLobTextUtf8);
    wire.ServeAll({LobReply({LobData(LobText(data)), LobReturn(image, 5, true, kLobUtf8Id), LobEnd()})});
    uint32_t amount = 5;
    EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 1, nullptr, 0, 0, 0), OCI_SUCCESS) << int{flags3};
    EXPECT_EQ(amount, 0u) << int{flags3};
  }
}

// Converted text that does not fit the caller's buffer gives the whole
// characters that do, and nothing after them: no character is left out or
// replaced.  A read of "a\u00e9\u20ac\U0001F600" (5 units) into buffers of
// each size from 1 to 10 bytes.
TEST(OraNetLob, AConvertedReadGivesTheWholeCharactersThatFit) {
  const struct {
    uint32_t Buffer;
    const char* Utf8;
  } cases[] = {{1, "61"},
               {2, "61"},
               {3, "61 c3 a9"},
               {5, "61 c3 a9"},
               {6, "61 c3 a9 e2 82 ac"},
               {9, "61 c3 a9 e2 82 ac"},
               {10, kLobTextUtf8}};
  for (const auto& c : cases) {
    TLobWire wire;
    const TBytes image = LobImage(40, kLobImageVariableWidth);
    TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
    lob.Locator = image;
    wire.ServeAll({LobReply({LobData(LobText(FromHex(kLobTextUtf16Be))), LobReturn(image, 5, true, kLobUtf8Id),
                             LobEnd()})});
    std::vector<uint8_t> buffer(c.Buffer);
    uint32_t amount = 5;
    ASSERT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 1, buffer.data(), c.Buffer, 0, 0), OCI_SUCCESS)
        << c.Buffer << " " << wire.Error.Message;
    EXPECT_EQ(ToHex({buffer.data(), amount}), ToHex(FromHex(c.Utf8))) << c.Buffer;
  }
}

// A piece of a piecewise read that does not fit once converted (a server
// sent more than asked) gives what fits, and the next piece is asked from
// the first character it left.
TEST(OraNetLob, APieceLeftPartlyUnconvertedIsReadOnFromWhereItStopped) {
  TLobWire wire;
  const TBytes image = LobImage(40, kLobImageVariableWidth);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 5), LobEnd()}),
                 LobReply({LobData(LobText(FromHex(kLobTextUtf16Be))), LobReturn(image, 5, true, kLobUtf8Id),
                           LobEnd()}),
                 LobReply({LobData(LobText(FromHex("d8 3d de 00"))), LobReturn(image, 2, true, kLobUtf8Id), LobEnd()}),
                 LobReply({LobReturn(image, 0, true, kLobUtf8Id), LobEnd()})});
  const struct {
    const char* Utf8;
    uint32_t Next;
  } steps[] = {{"61 c3 a9 e2 82 ac", 4}, {"f0 9f 98 80", 6}, {"", 0}};
  for (const auto& step : steps) {
    uint8_t buffer[6] = {};
    uint32_t amount = 0;
    const int32_t status = lob.Read(&wire.Context, &wire.Error, amount, 0, buffer, sizeof buffer, 0, 0);
    EXPECT_EQ(status, step.Next ? OCI_NEED_DATA : OCI_SUCCESS) << step.Utf8 << " " << wire.Error.Message;
    EXPECT_EQ(ToHex({buffer, amount}), ToHex(FromHex(step.Utf8)));
    EXPECT_EQ(lob.PollOffset, step.Next) << step.Utf8;
  }
  EXPECT_TRUE(wire.ReplyConsumed());
}

TEST(OraNetLob, ClobWriteConvertsToTheWireAndCountsWhatTheServerWrote) {
  TLobWire wire;
  const TBytes image = LobImage(40, kLobImageVariableWidth);
  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 5, true, kLobUtf8Id), LobEnd()})});
  const TBytes text = FromHex(kLobTextUtf8);
  uint32_t amount = static_cast<uint32_t>(text.size());
  ASSERT_EQ(lob.Write(&wire.Context, &wire.Error, amount, 1, text.data(), static_cast<uint32_t>(text.size()), 0, 0),
            OCI_SUCCESS);
  EXPECT_EQ(amount, 5u);
  TLobRequest write;
  write.Operation = 0x40;
  write.Locator = image;
  write.SendAmount = true;
  write.SourceOffset = 1;
  write.CharsetId = kLobUtf8Id;
  TTtcStream data;
  data.UB1(14).Clr(LobText(FromHex(kLobTextUtf16Be)));
  EXPECT_EQ(ToHex(wire.SentNow()), ToHex(test::Joined(LobRequestBytes(write), data.Bytes)));
}

TEST(OraNetLob, BlobWriteSendsTheBytesAsTheyAre) {
  TLobWire wire;
  const TBytes image = LobImage(40);
  TNetLobLocator lob(&wire.Environment, kNetLobBlob, 0);
  lob.Locator = image;
  wire.ServeAll({LobReply({LobReturn(image, 3), LobEnd()})});
  const TBytes bytes = FromHex("00 ff 80");
  uint32_t amount = 3;
  ASSERT_EQ(lob.Write(&wire.Context, &wire.Error, amount, 7, bytes.data(), 3, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(amount, 3u);
  TLobRequest write;
  write.Operation = 0x40;
  write.Locator = image;
  write.SendAmount = true;
  write.SourceOffset = 7;
  EXPECT_EQ(ToHex(wire.SentNow()), ToHex(test::Joined(LobRequestBytes(write), FromHex("0e 03 00 ff 80"))));
}

// ---- replies that go wrong

TEST(OraNetLob, MalformedRepliesGiveAClearErrorStatus) {
  const TBytes image = LobImage(40);
  const struct {
    const char* Label;
    TBytes Reply;
    int32_t Code;
  } cases[] = {
      {"unknown message type", FromHex("07 00"), kNetProtocolError},
      {"amount wider than 4 bytes", LobReply({FromHex("08"), image, FromHex("05 01 02 03 04 05")}),
       kNetProtocolError},
      {"reply cut inside the locator", LobReply({FromHex("08"), TBytes(image.begin(), image.begin() + 10)}), -1},
      {"server error", LobErrorStatus(22922, "ORA-22922: nonexistent LOB value\n"), 22922},
  };
  for (const auto& c : cases) {
    TLobWire wire;
    TNetLobLocator lob(&wire.Environment, kNetLobBlob, 0);
    lob.Locator = image;
    wire.ServeAll({c.Reply});
    uint32_t length = 0;
    EXPECT_EQ(lob.GetLength(&wire.Context, &wire.Error, length), OCI_ERROR) << c.Label;
    if (c.Code != -1) {
      EXPECT_EQ(wire.Error.Code, c.Code) << c.Label;
    }
    EXPECT_FALSE(wire.Error.Message.empty()) << c.Label;
    EXPECT_EQ(lob.Prefetch, nullptr) << c.Label;
  }
}

// ---- temporary LOBs

TEST(OraNetLob, TemporaryLobCreatedThenQueuedForTheNextCall) {
  TLobWire wire;
  TNetLobLocator lob(&wire.Environment, kNetDescriptorLob);
  TBytes made = LobImage(40);
  made[4] = 0x80;
  made[7] = 0x01;
  wire.ServeAll({LobReply({LobReturn(made, 10, true, kLobUtf8Id, 0), LobEnd()})});
  ASSERT_EQ(lob.CreateTemporary(&wire.Context, &wire.Error, 0, 1, 2, true, 10), OCI_SUCCESS);
  TLobRequest create;
  create.Operation = 0x110;
  create.Locator.assign(40, 0);
  create.Locator[1] = 84;
  create.SendAmount = true;
  create.Amount = 10;
  create.SourceOffset = 1;
  create.DestOffset = 112;
  create.DestLength = 10;
  create.WantFlag = true;
  create.CharsetId = kLobUtf8Id;
  create.Scn = {1};
  EXPECT_EQ(ToHex(wire.SentNow()), ToHex(LobRequestBytes(create)));
  EXPECT_EQ(ToHex(lob.Locator), ToHex(made));
  EXPECT_EQ(lob.LobType, kNetLobClob);
  int32_t temporary = 0;
  EXPECT_EQ(DirectOCILobIsTemporary(nullptr, nullptr, lob.AsHandle(), &temporary), OCI_SUCCESS);
  EXPECT_EQ(temporary, -1);

  ASSERT_EQ(lob.FreeTemporary(&wire.Context, &wire.Error), OCI_SUCCESS);
  EXPECT_TRUE(wire.SentNow().empty());
  EXPECT_TRUE(lob.Locator.empty());
  EXPECT_EQ(lob.IsTemporary, 1);
  ASSERT_EQ(wire.Context.LobsToFree.size(), 1u);
  EXPECT_EQ(ToHex(wire.Context.LobsToFree[0]), ToHex(made));

  TNetLobLocator plain(&wire.Environment, kNetLobBlob, 0);
  EXPECT_EQ(plain.FreeTemporary(&wire.Context, &wire.Error), OCI_ERROR);
}

// ---- BFILE names

TEST(OraNetLob, FileNamesBuildAndReadTheImage) {
  TLobWire wire;
  TNetLobLocator file(&wire.Environment, kNetDescriptorFile);
  ASSERT_EQ(file.SetFileName(reinterpret_cast<const uint8_t*>("D"), 1, reinterpret_cast<const uint8_t*>("a.txt"), 5),
            OCI_SUCCESS);
  // 15 bytes of the empty image, a 0, 2 + 1 for the alias, 2 + 5 for the
  // name: 26 bytes, 24 in the length bytes.
  ASSERT_EQ(file.Locator.size(), 26u);
  EXPECT_EQ(ToHex({file.Locator.data(), 2}), "0018");
  EXPECT_EQ(ToHex({file.Locator.data() + 15, 11}), ToHex(FromHex("00 00 01 44 00 05 61 2e 74 78 74")));

  ASSERT_EQ(file.SetFileName(reinterpret_cast<const uint8_t*>("DIR"), 3, nullptr, 0), OCI_SUCCESS);
  char directory[8] = {};
  char name[8] = {};
  uint16_t directoryLength = sizeof directory;
  uint16_t nameLength = sizeof name;
  ASSERT_EQ(file.GetFileName(reinterpret_cast<uint8_t*>(directory), &directoryLength, reinterpret_cast<uint8_t*>(name),
                             &nameLength),
            OCI_SUCCESS);
  EXPECT_EQ(std::string(directory, directoryLength), "DIR");
  EXPECT_EQ(std::string(name, nameLength), "a.txt");

  directoryLength = 2;
  EXPECT_EQ(file.GetFileName(reinterpret_cast<uint8_t*>(directory), &directoryLength, nullptr, nullptr), OCI_ERROR);
  EXPECT_EQ(directoryLength, 3u);

  TNetLobLocator blob(&wire.Environment, kNetLobBlob, 0);
  bool exists = true;
  EXPECT_EQ(blob.FileExists(&wire.Context, &wire.Error, exists), OCI_ERROR);
  int32_t open = 0;
  EXPECT_EQ(DirectOCILobFileIsOpen(nullptr, nullptr, blob.AsHandle(), &open), OCI_ERROR);
  void* none = nullptr;
  EXPECT_EQ(DirectOCILobFileSetName(nullptr, nullptr, &none, "D", 1, "f", 1), OCI_ERROR);
}

// ---- prefetched values and images that hold the value

TEST(OraNetLob, PrefetchedValueIsReadWithoutTheServerOnce) {
  TLobWire wire;
  TTtcStream row;
  // Length 3, chunk size 8132, the character-set flag and AL32UTF8, a
  // byte, the data.
  row.Var(3).Var(8132).UB1(1).Var(kLobUtf8Id).UB1(0).Clr("xyz");
  wire.ServeAll({row.Bytes});
  auto record = TNetLobLocator::ReadPrefetch(wire.Context.GetMarshaller(), kNetLobClob, 100);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Length, 3u);
  EXPECT_EQ(record->CharsetId, kLobUtf8Id);
  EXPECT_EQ(LobText(record->Data), "xyz");

  TNetLobLocator lob(&wire.Environment, kNetLobClob, 1);
  lob.Locator = LobImage(40);
  lob.Prefetch = std::move(record);
  uint8_t buffer[16] = {};
  uint32_t amount = 0;
  EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 0, buffer, sizeof buffer, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), amount), "xyz");
  EXPECT_TRUE(wire.SentNow().empty());
  ASSERT_NE(lob.Prefetch, nullptr);
  EXPECT_TRUE(lob.Prefetch->Data.empty());

  // Longer than the prefetch size: the length stays, the data does not.
  TTtcStream longer;
  longer.Var(500).Var(8132).Clr("0123456789");
  wire.ServeAll({longer.Bytes});
  record = TNetLobLocator::ReadPrefetch(wire.Context.GetMarshaller(), kNetLobBlob, 10);
  EXPECT_EQ(record->Length, 500u);
  EXPECT_TRUE(record->Data.empty());
}

TEST(OraNetLob, ValueInsideTheImageIsCopiedFromItsOffset) {
  TLobWire wire;
  TBytes image = LobImage(110);
  image[94] = 0;
  image[95] = 5;
  image[101] = 1;
  std::memcpy(image.data() + 102, "hello", 5);
  TNetLobLocator lob(&wire.Environment, kNetLobBlob, 0);
  lob.Locator = image;
  uint8_t buffer[8] = {};
  uint32_t amount = 3;
  EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, 2, buffer, sizeof buffer, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), amount), "ell");
  // An offset past the value's end is the caller's: ORA-24801; an image
  // whose stated value runs past its own end is the server's: ORA-22275.
  // Neither is a code of some other error (code 1 is ORA-00001).
  const struct {
    uint8_t Held;
    uint32_t Offset;
    int32_t Code;
  } faults[] = {{5, 7, 24801}, {9, 1, 22275}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.Code);
    lob.Locator[95] = f.Held;
    amount = 1;
    EXPECT_EQ(lob.Read(&wire.Context, &wire.Error, amount, f.Offset, buffer, sizeof buffer, 0, 0), OCI_ERROR);
    EXPECT_EQ(wire.Error.Code, f.Code) << wire.Error.Message;
  }
  EXPECT_TRUE(wire.SentNow().empty());
}

// ---- fetched cells

TEST(OraNetLob, FetchedCellGivesTheLocatorOrANullIndicator) {
  TNetEnvironmentHandle environment(0);
  const struct {
    const char* Label;
    TBytes Image;
    int16_t Indicator;
    uint8_t Temporary;
  } cases[] = {
      {"server image", LobImage(40), 0, 0},
      {"temporary image",
       [] {
         TBytes t = LobImage(40);
         t[4] = 0x80;
         t[7] = 0x01;
         return t;
       }(),
       0, 1},
      {"zeros after the length", FromHex("00 04 00 00 00 00"), -1, 0},
      {"length past the image", FromHex("00 20 01 01 01"), 0, 0},
      {"three bytes", FromHex("00 01 01"), -1, 0},
  };
  for (const auto& c : cases) {
    TNetLobLocator lob(&environment, kNetDescriptorLob);
    TNetCell cell;
    cell.Value = c.Image;
    cell.Prefetch = std::make_unique<TNetLobPrefetch>();
    int16_t indicator = 0;
    uint32_t length = 0;
    lob.TakeCell(kNetLobClob, 0, cell, indicator, length);
    EXPECT_EQ(indicator, c.Indicator) << c.Label;
    EXPECT_EQ(length, c.Indicator == -1 ? 0u : c.Image.size()) << c.Label;
    EXPECT_EQ(lob.IsTemporary, c.Temporary) << c.Label;
    EXPECT_EQ(lob.CharsetForm, 1) << c.Label;
    EXPECT_EQ(lob.LobType, kNetLobClob) << c.Label;
    EXPECT_NE(lob.Prefetch, nullptr) << c.Label;
  }
}

}  // namespace

// ---- end to end

namespace netsql {
namespace {

// "aé€😀": 10 UTF-8 bytes, 5 UTF-16 units (Python: len(s.encode()),
// len(s.encode("utf-16-be")) // 2).
const std::string kLobMixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
constexpr uint32_t kLobMixedUnits = 5;
constexpr uint16_t kSqltClob = 112;
constexpr uint16_t kSqltBlob = 113;
constexpr uint16_t kSqltBfile = 114;
constexpr uint32_t kAttrLobPrefetchSize = 439;

// Equality of long values, reported by length and first difference.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at;
}

std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

class NetLobSqlTest : public TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // A LOB locator (descriptor type 50 or 56) freed at the end of the test.
  void* Locator(TSqlSession& session, uint32_t type = kNetDescriptorLob) {
    void* locator = nullptr;
    EXPECT_EQ(DirectOCIDescriptorAlloc(session.Environment, &locator, type, 0, nullptr), OCI_SUCCESS);
    FLocators.push_back(locator);
    return locator;
  }
  void TearDown() override {
    for (void* locator : FLocators) DirectOCIDescriptorFree(locator, kNetDescriptorLob);
    FLocators.clear();
    TSqlServerTest::TearDown();
  }

  // A temporary LOB of lobKind (2 CLOB, 1 BLOB) holding bytes, written in
  // pieces of at most piece bytes that end on whole characters.
  void* Temporary(TSqlSession& session, uint8_t lobKind, const std::string& bytes, size_t piece) {
    void* lob = Locator(session);
    EXPECT_EQ(DirectOCILobCreateTemporary(session.Context, session.Error, lob, 0, 1, lobKind, 0, 10), OCI_SUCCESS)
        << session.LastError();
    uint32_t offset = 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      uint32_t amount = static_cast<uint32_t>(n);
      EXPECT_EQ(
          DirectOCILobWrite(session.Context, session.Error, lob, &amount, offset, const_cast<char*>(bytes.data() + at),
                            static_cast<uint32_t>(n), 0, nullptr, nullptr, 0, 0),
          OCI_SUCCESS)
          << session.LastError();
      offset += amount;
    }
    return lob;
  }

  // Every piece of a piecewise read with a buffer of size bytes; statuses
  // into statuses.
  static std::string ReadAll(TSqlSession& session, void* lob, uint32_t size, std::vector<int32_t>* statuses) {
    std::string out;
    std::vector<char> buffer(size);
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t amount = 0;
      const int32_t status = DirectOCILobRead(session.Context, session.Error, lob, &amount, 0, buffer.data(), size,
                                              nullptr, nullptr, 0, 0);
      if (statuses) statuses->push_back(status);
      if (status != OCI_NEED_DATA && status != OCI_SUCCESS) {
        ADD_FAILURE() << "read: " << status << " " << session.LastError();
        return out;
      }
      out.append(buffer.data(), amount);
      if (status == OCI_SUCCESS) return out;
    }
    ADD_FAILURE() << "the read never ended";
    return out;
  }

  // Inserts lob as row id of a fresh table (id, c clob, b blob) column.
  static void Insert(TSqlSession& session, const std::string& table, int id, const char* column, void* lob,
                     uint16_t type) {
    TSqlStatement insert(session, "insert into " + table + " (id, " + column + ") values (:1, :2)");
    insert.BindByPos(1, &id, sizeof id, kSqltInt);
    insert.BindByPos(2, &lob, sizeof lob, type);
    EXPECT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
  }

  // Selects the column of row id into a new locator.
  void* Select(TSqlSession& session, const std::string& table, int id, const char* column, uint16_t type,
               int16_t* indicator = nullptr, uint32_t prefetch = 0) {
    void* lob = Locator(session);
    TSqlStatement select(session,
                         std::string("select ") + column + " from " + table + " where id = " + std::to_string(id));
    void* define = select.Define(1, &lob, sizeof lob, type, indicator);
    if (prefetch)
      DirectOCIAttrSet(define, OCI_HTYPE_DEFINE, &prefetch, sizeof prefetch, kAttrLobPrefetchSize, session.Error);
    EXPECT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
    EXPECT_EQ(select.Fetch(), OCI_SUCCESS) << select.LastError();
    return lob;
  }

  static std::string NewTable(TSqlSession& session) {
    static int counter = 0;
    const std::string name = "lob_t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    EXPECT_EQ(RunSql(session, "create table " + name + " (id number, c clob, b blob)"), OCI_SUCCESS)
        << session.LastError();
    return name;
  }

 private:
  std::vector<void*> FLocators;
};

TEST_F(NetLobSqlTest, MultiByteClobOf70000BytesReadInPieces) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  const std::string table = NewTable(session);
  const std::string text = Repeat(kLobMixed, 7000);
  ASSERT_EQ(text.size(), 70000u);
  Insert(session, table, 1, "c", Temporary(session, 2, text, 5000 * kLobMixed.size()), kSqltClob);

  void* lob = Select(session, table, 1, "c", kSqltClob);
  uint32_t length = 0;
  ASSERT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 7000 * kLobMixedUnits);
  // 8000 bytes: 2000 units (four bytes each at most) a piece, 400 whole
  // repetitions.
  std::vector<int32_t> statuses;
  EXPECT_TRUE(SameBytes(ReadAll(session, lob, 8000, &statuses), text));
  ASSERT_EQ(statuses.size(), 18u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), OCI_NEED_DATA), 17);
  EXPECT_EQ(statuses.back(), OCI_SUCCESS);
}

TEST_F(NetLobSqlTest, PiecesThatEndInsideACharacterLoseNothing) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  const std::string table = NewTable(session);
  const std::string text = Repeat(kLobMixed, 7000);
  Insert(session, table, 1, "c", Temporary(session, 2, text, text.size()), kSqltClob);
  // Buffers whose unit counts (size / 4) cut the surrogate pair of the
  // last character of a repetition at some piece boundary.
  for (uint32_t size : {8192u, 4100u, 1000u, 16u}) {
    void* lob = Select(session, table, 1, "c", kSqltClob);
    EXPECT_TRUE(SameBytes(ReadAll(session, lob, size, nullptr), text)) << size;
  }
}

TEST_F(NetLobSqlTest, BlobRoundTripsByteForByte) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  const std::string table = NewTable(session);
  // Every byte value, then a 32-bit linear congruential sequence
  // (Numerical Recipes constants) for 100000 bytes.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  uint32_t x = 1;
  while (bytes.size() < 100000) {
    x = x * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  Insert(session, table, 1, "b", Temporary(session, 1, bytes, 30000), kSqltBlob);
  void* lob = Select(session, table, 1, "b", kSqltBlob);
  uint32_t length = 0;
  ASSERT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, bytes.size());
  std::vector<int32_t> statuses;
  EXPECT_TRUE(SameBytes(ReadAll(session, lob, 4000, &statuses), bytes));
  EXPECT_EQ(statuses.size(), 25u);
  // One read at an offset, with an amount.
  std::vector<char> buffer(10);
  uint32_t amount = 10;
  ASSERT_EQ(
      DirectOCILobRead(session.Context, session.Error, lob, &amount, 99991, buffer.data(), 10, nullptr, nullptr, 0, 0),
      OCI_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), amount), bytes.substr(99990));
}

TEST_F(NetLobSqlTest, WriteAppendAndTrimATemporaryLob) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  void* lob = Temporary(session, 2, "hello world", 100);
  // Appended: written at the length + 1.
  const std::string more = " and " + kLobMixed;
  uint32_t length = 0;
  ASSERT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 11u);
  uint32_t amount = static_cast<uint32_t>(more.size());
  ASSERT_EQ(DirectOCILobWrite(session.Context, session.Error, lob, &amount, length + 1, const_cast<char*>(more.data()),
                              amount, 0, nullptr, nullptr, 0, 0),
            OCI_SUCCESS);
  EXPECT_EQ(amount, 5 + kLobMixedUnits);
  EXPECT_EQ(ReadAll(session, lob, 100, nullptr), "hello world" + more);
  // Overwritten in the middle.
  amount = 5;
  ASSERT_EQ(DirectOCILobWrite(session.Context, session.Error, lob, &amount, 7, const_cast<char*>("WORLD"), 5, 0,
                              nullptr, nullptr, 0, 0),
            OCI_SUCCESS);
  EXPECT_EQ(ReadAll(session, lob, 100, nullptr), "hello WORLD" + more);
  ASSERT_EQ(DirectOCILobTrim(session.Context, session.Error, lob, 5), OCI_SUCCESS) << session.LastError();
  ASSERT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ReadAll(session, lob, 100, nullptr), "hello");
  // Past the end is the server's ORA-22926.
  EXPECT_EQ(DirectOCILobTrim(session.Context, session.Error, lob, 50), OCI_ERROR);
  EXPECT_EQ(ErrorCodeOf(session.Error), 22926) << session.LastError();
}

TEST_F(NetLobSqlTest, TemporaryLobIsFreedWithTheNextCall) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  void* lob = Temporary(session, 1, "abc", 3);
  int32_t temporary = 0;
  ASSERT_EQ(DirectOCILobIsTemporary(session.Environment, session.Error, lob, &temporary), OCI_SUCCESS);
  EXPECT_EQ(temporary, -1);
  TNetLobLocator* locator = TNetHandle::HandleAs<TNetLobLocator>(lob);
  const TBytes image = locator->Locator;
  ASSERT_EQ(DirectOCILobFreeTemporary(session.Context, session.Error, lob), OCI_SUCCESS);
  int32_t initialized = 1;
  DirectOCILobLocatorIsInit(session.Environment, session.Error, lob, &initialized);
  EXPECT_EQ(initialized, 0);
  EXPECT_EQ(session.Commit(), OCI_SUCCESS);
  EXPECT_EQ(tnsserver::LastEventField(Server->Log(), "piggyback", "freed"), "1");
  // The freed LOB is gone from the server.
  locator->Locator = image;
  uint32_t length = 0;
  locator->Prefetch.reset();
  EXPECT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_ERROR);
  EXPECT_EQ(ErrorCodeOf(session.Error), 22275) << session.LastError();
}

TEST_F(NetLobSqlTest, NullLobAndPrefetchedValue) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  const std::string table = NewTable(session);
  ASSERT_EQ(RunSql(session, "insert into " + table + " (id) values (1)"), OCI_SUCCESS);
  int16_t indicator = 0;
  Select(session, table, 1, "c", kSqltClob, &indicator);
  EXPECT_EQ(indicator, -1);

  const std::string text = Repeat(kLobMixed, 3);
  Insert(session, table, 2, "c", Temporary(session, 2, text, text.size()), kSqltClob);
  indicator = -1;
  void* lob = Select(session, table, 2, "c", kSqltClob, &indicator, 100);
  EXPECT_EQ(indicator, 0);
  const std::string before = Server->Log();
  uint32_t length = 0;
  ASSERT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 3 * kLobMixedUnits);
  EXPECT_TRUE(SameBytes(ReadAll(session, lob, 100, nullptr), text));
  EXPECT_EQ(Server->Log(), before) << "the prefetched value went to the server";
}

TEST_F(NetLobSqlTest, ANumberDefinedAsADoubleBesideAPrefetchedLob) {
  // A LOB define asking for its prefetch sends the defines with each fetch,
  // so the server sends the NUMBER column as the binary double its define
  // asks for; the rows are read in the defines' types, in either column
  // order and on every fetch of the cursor.  Expected: the inserted
  // literals as the compiler reads them, the CLOB text as inserted.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  const std::string table = NewTable(session);
  const struct {
    const char* Literal;
    double Value;
    const char* Text;
  } rows[] = {{"1.5", 1.5, "one"}, {"-123.456", -123.456, "two"}, {"0.1", 0.1, "three"}};
  for (const auto& row : rows)
    ASSERT_EQ(RunSql(session, "insert into " + table + " (id, c) values (" + row.Literal + ", '" + row.Text + "')"),
              OCI_SUCCESS)
        << session.LastError();
  for (const bool numberFirst : {true, false}) {
    SCOPED_TRACE(numberFirst ? "id, c" : "c, id");
    TSqlStatement select(session, std::string("select ") + (numberFirst ? "id, c" : "c, id") + " from " + table +
                                      " order by id desc");
    double number = 0;
    void* lob = Locator(session);
    int16_t numberIndicator = -5;
    int16_t lobIndicator = -5;
    select.Define(numberFirst ? 1 : 2, &number, sizeof number, kSqltBdouble, &numberIndicator);
    void* define = select.Define(numberFirst ? 2 : 1, &lob, sizeof lob, kSqltClob, &lobIndicator);
    uint32_t prefetch = 100;
    ASSERT_EQ(DirectOCIAttrSet(define, OCI_HTYPE_DEFINE, &prefetch, sizeof prefetch, kAttrLobPrefetchSize,
                               session.Error),
              OCI_SUCCESS);
    ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
    // Descending: 1.5, 0.1, -123.456.
    for (const size_t at : {size_t{0}, size_t{2}, size_t{1}}) {
      SCOPED_TRACE(rows[at].Literal);
      ASSERT_EQ(select.Fetch(), OCI_SUCCESS) << select.LastError();
      EXPECT_EQ(numberIndicator, 0);
      EXPECT_EQ(number, rows[at].Value);
      EXPECT_EQ(lobIndicator, 0);
      EXPECT_TRUE(SameBytes(ReadAll(session, lob, 100, nullptr), rows[at].Text));
    }
    EXPECT_EQ(select.Fetch(), OCI_NO_DATA);
  }
}

TEST_F(NetLobSqlTest, BfileReadFromADirectoryTheTestMade) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  tnsserver::TTempFolder folder("kxlobdir");
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::ofstream(folder.Path() + "/f.bin", std::ios::binary) << bytes;
  ASSERT_EQ(RunSql(session, "create or replace directory KX_LOB_DIR as '" + folder.Path() + "'"), OCI_SUCCESS)
      << session.LastError();

  void* file = Locator(session, kNetDescriptorFile);
  TSqlStatement select(session, "select bfilename('KX_LOB_DIR', 'f.bin') from dual");
  select.Define(1, &file, sizeof file, kSqltBfile);
  ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
  ASSERT_EQ(select.Fetch(), OCI_SUCCESS) << select.LastError();

  char directory[32] = {};
  char name[32] = {};
  uint16_t directoryLength = sizeof directory;
  uint16_t nameLength = sizeof name;
  ASSERT_EQ(
      DirectOCILobFileGetName(session.Environment, session.Error, file, directory, &directoryLength, name, &nameLength),
      OCI_SUCCESS);
  EXPECT_EQ(std::string(directory, directoryLength), "KX_LOB_DIR");
  EXPECT_EQ(std::string(name, nameLength), "f.bin");
  int32_t flag = 0;
  ASSERT_EQ(DirectOCILobFileExists(session.Context, session.Error, file, &flag), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(flag, 1);
  // Unopened: the server refuses the read.
  std::vector<char> buffer(2000);
  uint32_t amount = 10;
  EXPECT_EQ(
      DirectOCILobRead(session.Context, session.Error, file, &amount, 1, buffer.data(), 2000, nullptr, nullptr, 0, 0),
      OCI_ERROR);
  EXPECT_EQ(ErrorCodeOf(session.Error), 22289) << session.LastError();
  ASSERT_EQ(DirectOCILobFileOpen(session.Context, session.Error, file, 0), OCI_SUCCESS) << session.LastError();
  DirectOCILobFileIsOpen(session.Context, session.Error, file, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(SameBytes(ReadAll(session, file, 2000, nullptr), bytes));
  ASSERT_EQ(DirectOCILobFileClose(session.Context, session.Error, file), OCI_SUCCESS);
  DirectOCILobFileIsOpen(session.Context, session.Error, file, &flag);
  EXPECT_EQ(flag, 0);

  // A name set on the client for a file that is not there.
  void* missing = Locator(session, kNetDescriptorFile);
  ASSERT_EQ(DirectOCILobFileSetName(session.Environment, session.Error, &missing, "KX_LOB_DIR", 10, "none.bin", 8),
            OCI_SUCCESS);
  flag = 1;
  ASSERT_EQ(DirectOCILobFileExists(session.Context, session.Error, missing, &flag), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(RunSql(session, "drop directory KX_LOB_DIR"), OCI_SUCCESS);
}

TEST_F(NetLobSqlTest, LocatorTheServerNeverMadeGetsItsError) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  void* lob = Locator(session);
  TNetLobLocator* locator = TNetHandle::HandleAs<TNetLobLocator>(lob);
  locator->LobType = kNetLobBlob;
  locator->Locator.assign(40, 0);
  locator->Locator[1] = 38;
  uint32_t length = 7;
  EXPECT_EQ(DirectOCILobGetLength(session.Context, session.Error, lob, &length), OCI_ERROR);
  EXPECT_EQ(ErrorCodeOf(session.Error), 22275) << session.LastError();
  // The connection goes on.
  EXPECT_EQ(RunSql(session, "select 1 from dual"), OCI_SUCCESS);
}

}  // namespace
}  // namespace netsql
}  // namespace kx
