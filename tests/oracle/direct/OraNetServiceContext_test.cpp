// TTC calls and replies of the service context: the function header and the
// piggy-backed calls as bytes, the end of a reply, the call status with its
// error block in each layout the capability vectors in force give (and the
// flags two vectors promise), batch errors, warnings, how exceptions become statuses, the version
// call and the session setup block.  The server's bytes are written from
// the field tables (NetTtcStream.h), a few of them as literal images.
#include "oracle/direct/OraNetServiceContext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "NetTtcStream.h"
#include "NetOutcome.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "net/KxVio.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using test::FromHex;
using test::NetOutcome;
using test::kNetProtocolFaultOutcome;
using test::Joined;
using test::TNetContextWire;
using test::ToHex;
using test::TTtcStream;

const std::string kNoDataText = "ORA-01403: no data found\n";
const std::string kNoTableText = "ORA-00942: table or view does not exist\n";

// The fields of an error block a test sets; the others are 0.
struct TStatusFields {
  uint64_t RowCount = 0;
  uint16_t Code = 0;
  uint16_t CursorId = 0;
  uint16_t ErrorOffset = 0;
  uint8_t SqlCommand = 0;
  uint8_t WarningFlags = 0;
  // The ROWID record in wire order: UB4, UB2, UB1, UB4, UB2.
  std::array<uint32_t, 5> Rowid{};
  // Fields 19-22 (TTC version 6 on): empty universal ROWID and batch
  // lists unless set.
  TBytes Continuation = test::FromHex("00 00 00 00");
  // With the wide fields only: the wide error code.
  uint32_t WideCode = 0;
  std::string Message;
};

// Before6: fields 1-18; Old: 1-22 (servers below 12.1, or a server
// without the status bits that leaves out the wide fields too); WideOnly:
// 1-22 and the wide fields (a server of 12.1 on whose vector promises
// neither the end-of-call status nor the sequence); Since12c: every field of a 12.1 to 19 server for a client that
// announced the end-of-call status (test::kTestStatusFields13); Full20c:
// those and the 20c fields.
enum class TStatusLayout { Before6, Old, WideOnly, Since12c, Full20c };

uint8_t FieldsOf(TStatusLayout layout) {
  switch (layout) {
    case TStatusLayout::WideOnly: return kNetStatusWide;
    case TStatusLayout::Since12c: return test::kTestStatusFields13;
    case TStatusLayout::Full20c: return test::kTestStatusFields13 | kNetStatus20c;
    default: return 0;
  }
}

// The error block behind its message type, field by field as the layout
// tables give it.  The end-of-call status, the sequence and the 20c fields
// are not 0, so a reader that skips too few or too many bytes is seen.
TBytes StatusBlock(const TStatusFields& f, TStatusLayout layout) {
  const uint8_t fields = FieldsOf(layout);
  TTtcStream s;
  if (fields & kNetStatusEndOfCall) s.Var(0x20);
  if (fields & kNetStatusSequence) s.Var(7);
  const uint64_t rowCount32 = (fields & kNetStatusWide) ? (f.RowCount & 0xFFFFFFFF) : f.RowCount;
  s.Var(rowCount32).Var(f.Code).Var(0).Var(0).Var(f.CursorId).Var(f.ErrorOffset);
  s.UB1(f.SqlCommand).UB1(0).Var(0).Var(0).UB1(0).UB1(f.WarningFlags);
  s.Var(f.Rowid[0]).Var(f.Rowid[1]).UB1(static_cast<uint8_t>(f.Rowid[2])).Var(f.Rowid[3]).Var(f.Rowid[4]);
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0);
  if (layout != TStatusLayout::Before6) s.Raw(f.Continuation);
  if (fields & kNetStatusWide) s.Var(f.WideCode).Var(f.RowCount);
  if (fields & kNetStatus20c) s.Var(3).Var(0x12345678);
  if (f.Code != 0 || f.WideCode != 0) s.Clr(f.Message);
  return s.Bytes;
}

// A context wire whose call status holds the fields of the layout.
struct TLayoutWire : TNetContextWire {
  TLayoutWire(uint8_t ttcVersion, TStatusLayout layout) : TNetContextWire(ttcVersion) {
    Context.GetMarshaller().CallStatusFields = FieldsOf(layout);
  }
};

std::string ErrorState(const TNetErrorHandle& error) {
  return std::to_string(error.Code) + " [" + error.Message + "]";
}

// ---- Call status

struct StatusRow {
  const char* Name;
  uint8_t TtcVersion;
  TStatusLayout Layout;
  TBytes Reply;  // behind the message type
  int32_t Status;
  int32_t Code;        // returned
  std::string Handle;  // ErrorState afterwards
};

std::vector<StatusRow> StatusRows() {
  std::vector<StatusRow> rows;
  // Row count 0, code 1403 (02 05 7B), fields 3-12 (10 zeros), the ROWID
  // record (5), fields 14-18 (5), the message behind its length 0x19 = 25.
  rows.push_back({"older layout before TTC 6, literal", 5, TStatusLayout::Before6,
                  Joined(FromHex("00 02057b  00000000000000000000  0000000000  0000000000  19"),
                         TBytes(kNoDataText.begin(), kNoDataText.end())),
                  OCI_ERROR, 1403, "1403 [" + kNoDataText + "]"});
  {
    TStatusFields f;
    f.Code = 942;
    f.Message = kNoTableText;
    rows.push_back({"older layout, TTC 12", 12, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_ERROR, 942,
                     "942 [" + kNoTableText + "]"});
    rows.push_back({"announced status, TTC 13", 13, TStatusLayout::Since12c, StatusBlock(f, TStatusLayout::Since12c), OCI_ERROR, 942,
                     "942 [" + kNoTableText + "]"});
    rows.push_back({"wide fields without the status, TTC 13", 13, TStatusLayout::WideOnly,
                    StatusBlock(f, TStatusLayout::WideOnly), OCI_ERROR, 942, "942 [" + kNoTableText + "]"});
    f.WideCode = 942;
    rows.push_back({"wide fields without the status, wide code as well, TTC 21", 21, TStatusLayout::WideOnly,
                    StatusBlock(f, TStatusLayout::WideOnly), OCI_ERROR, 942, "942 [" + kNoTableText + "]"});
    rows.push_back({"20c fields after the wide ones, TTC 21", 21, TStatusLayout::Full20c,
                    StatusBlock(f, TStatusLayout::Full20c), OCI_ERROR, 942, "942 [" + kNoTableText + "]"});
    rows.push_back({"announced status, wide code as well, TTC 21", 21, TStatusLayout::Since12c, StatusBlock(f, TStatusLayout::Since12c),
                     OCI_ERROR, 942, "942 [" + kNoTableText + "]"});
  }
  {
    // A code past 16 bits only fits the wide field.
    TStatusFields f;
    f.WideCode = 70000;
    f.Message = "ORA-70000: wide\n";
    rows.push_back({"announced status, code only in the wide field", 18, TStatusLayout::Since12c, StatusBlock(f, TStatusLayout::Since12c),
                     OCI_ERROR, 70000, "70000 [ORA-70000: wide\n]"});
  }
  {
    TStatusFields f;
    f.WarningFlags = 0x21;
    rows.push_back({"compile warning 0x21", 12, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_SUCCESS_WITH_INFO, 0,
                     "24344 [ORA-24344: success with compilation error\n]"});
    rows.push_back({"compile warning 0x21, announced status", 19, TStatusLayout::Since12c, StatusBlock(f, TStatusLayout::Since12c),
                     OCI_SUCCESS_WITH_INFO, 0, "24344 [ORA-24344: success with compilation error\n]"});
    f.WarningFlags = 0x20;
    rows.push_back({"warning flag 0x20 alone", 12, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_SUCCESS, 0, "0 []"});
    f.WarningFlags = 0x01;
    rows.push_back({"warning flag 0x01 alone", 9, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_SUCCESS, 0, "0 []"});
  }
  {
    TStatusFields f;
    f.Code = 6550;
    f.Message = std::string("ORA-06550: ") + std::string(400, 'x') + "\n";
    rows.push_back({"message in chunks", 12, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_ERROR, 6550,
                     "6550 [" + f.Message + "]"});
    f.Message = "ORA-06550: \xff\xfe\n";
    rows.push_back({"message not UTF-8", 12, TStatusLayout::Old, StatusBlock(f, TStatusLayout::Old), OCI_ERROR, 6550,
                     "6550 [ORA-06550: ??\n]"});
  }
  return rows;
}

TEST(NetCallStatusTest, ErrorBlockLayouts) {
  for (const StatusRow& row : StatusRows()) {
    for (size_t chunk : {size_t{8000}, size_t{3}}) {
      SCOPED_TRACE(std::string(row.Name) + ", chunk " + std::to_string(chunk));
      TLayoutWire wire(row.TtcVersion, row.Layout);
      wire.Serve(row.Reply, chunk);
      TNetErrorHandle error(&wire.Environment);
      error.SetError(-1, "stale");
      int32_t code = -7;
      EXPECT_EQ(wire.Context.ReadCallStatus(&error, code, nullptr), row.Status);
      EXPECT_EQ(code, row.Code);
      EXPECT_EQ(ErrorState(error), row.Handle);
      EXPECT_EQ(error.Errors.Count(), 0);
      EXPECT_TRUE(wire.ReplyConsumed());
    }
  }
}

TEST(NetCallStatusTest, WithoutErrorHandleTheMessageIsStillRead) {
  TStatusFields f;
  f.Code = 1403;
  f.Message = kNoDataText;
  TTtcStream next;
  next.UB1(mtEndOfCall);
  TNetContextWire wire(12);
  wire.Serve(Joined(StatusBlock(f, TStatusLayout::Old), next.Bytes));
  int32_t code = 0;
  EXPECT_EQ(wire.Context.ReadCallStatus(nullptr, code, nullptr), OCI_ERROR);
  EXPECT_EQ(code, 1403);
  EXPECT_EQ(wire.Context.GetMarshaller().ReadUB1(), mtEndOfCall);
}

TEST(NetCallStatusTest, StatementFields) {
  TStatusFields f;
  f.RowCount = 5;
  f.CursorId = 42;
  f.ErrorOffset = 17;
  f.SqlCommand = 3;
  f.Rowid = {0x00012345, 0x0006, 0x01, 0x000000AB, 0x0002};
  // Universal ROWID of kind 2 (UB4 length 4, CLR of 4 bytes), empty lists.
  f.Continuation = FromHex("01 04 04 02aabbcc 00 00 00");

  struct Row {
    const char* Name;
    uint32_t CursorBefore;
    int32_t StateBefore;
    uint16_t CursorInReply;
    uint32_t CursorAfter;
    int32_t StateAfter;
  };
  const Row rows[] = {
      {"new cursor takes the reply's id", 0, 0, 42, 42, 0},
      {"open cursor keeps its id", 7, 2, 42, 7, 2},
      {"reply without cursor marks the statement", 0, 0, 0, 0, 1},
      {"reply without cursor leaves an open one", 7, 2, 0, 7, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    f.CursorId = row.CursorInReply;
    TNetContextWire wire(12);
    wire.Serve(StatusBlock(f, TStatusLayout::Old));
    TNetStatementStatus statement;
    statement.CursorId = row.CursorBefore;
    statement.State = row.StateBefore;
    EXPECT_EQ(wire.Context.ReadCallStatusNoCode(nullptr, &statement), OCI_SUCCESS);
    EXPECT_EQ(statement.CursorId, row.CursorAfter);
    EXPECT_EQ(statement.State, row.StateAfter);
    EXPECT_EQ(statement.RowCount, 5u);
    EXPECT_EQ(statement.ErrorOffset, 17);
    EXPECT_EQ(statement.SqlCommand, 3);
    // Record order: the UB1, then the UB4, UB2, UB4, UB2.
    EXPECT_EQ(ToHex(statement.LastRowid), "01000123450006000000ab0002");
    EXPECT_EQ(ToHex(statement.LastUrowid), "aabbcc00");
  }
}

TEST(NetCallStatusTest, UniversalRowidOfKindOneReplacesTheRecord) {
  TStatusFields f;
  f.Rowid = {1, 2, 3, 4, 5};
  // Length 13: the kind 1 and 12 record bytes.
  f.Continuation = FromHex("01 0d 0d 01 0a0b0c0d 0e0f 1011 1213 1415 00 00 00");
  TNetContextWire wire(10);
  wire.Serve(StatusBlock(f, TStatusLayout::Old));
  TNetStatementStatus statement;
  statement.LastUrowid = {9, 9};
  EXPECT_EQ(wire.Context.ReadCallStatusNoCode(nullptr, &statement), OCI_SUCCESS);
  EXPECT_EQ(ToHex(statement.LastRowid), "000a0b0c0d0e0f101112131415");
  EXPECT_EQ(ToHex(statement.LastUrowid), "");
}

TEST(NetCallStatusTest, RowCountPast32BitsIn12cLayout) {
  TStatusFields f;
  f.RowCount = 0x100000005ULL;
  TNetContextWire wire(13);
  wire.Serve(StatusBlock(f, TStatusLayout::Since12c));
  TNetStatementStatus statement;
  EXPECT_EQ(wire.Context.ReadCallStatusNoCode(nullptr, &statement), OCI_SUCCESS);
  EXPECT_EQ(statement.RowCount, 0x100000005ULL);
  EXPECT_TRUE(wire.ReplyConsumed());
}

// Fields 20-22 as servers send them: each integer list opens with FE and
// holds, per value, a one-byte chunk length (no big CLR chunks are
// negotiated) and the value, closed by a byte 0; the message list is one
// byte, then per message a UB4 length, the text as a CLR and two bytes.
// Row offsets are UB4 values and may be 0.
TBytes BatchContinuation(const std::vector<uint16_t>& codes, const std::vector<uint32_t>& offsets,
                         const std::vector<std::string>& messages) {
  const auto chunk = [](TTtcStream& s, uint64_t value) {
    TTtcStream v;
    v.Var(value);
    s.UB1(static_cast<uint8_t>(v.Bytes.size())).Raw(v.Bytes);
  };
  TTtcStream s;
  s.Var(0);  // universal ROWID: none
  s.Var(codes.size());
  if (!codes.empty()) {
    s.UB1(0xFE);
    for (uint16_t code : codes) chunk(s, code);
    s.UB1(0);
  }
  s.Var(offsets.size());
  if (!offsets.empty()) {
    s.UB1(0xFE);
    for (uint32_t offset : offsets) chunk(s, offset);
    s.UB1(0);
  }
  s.Var(messages.size());
  if (!messages.empty()) {
    s.UB1(0);
    for (const std::string& message : messages) s.LengthAndClr(message).UB1(0).UB1(0);
  }
  return s.Bytes;
}

TEST(NetCallStatusTest, BatchErrorsReachTheErrorHandle) {
  const std::string unique = "ORA-00001: unique constraint (S.PK) violated\n";
  const std::string notNull = "ORA-01400: cannot insert NULL\n";
  struct Expected {
    int32_t RowOffset;
    int32_t Code;
    std::string Message;
  };
  struct Row {
    const char* Name;
    TBytes Continuation;
    std::vector<Expected> Entries;
  };
  // A row offset of 0 is the byte 0 on the wire, which a reading "values
  // up to a byte 0" takes for the end of its list.
  const Row rows[] = {
      {"row offset 0 and a later row", BatchContinuation({1, 1400}, {0, 3}, {unique, notNull}),
       {{0, 1, unique}, {3, 1400, notNull}}},
      {"offsets past 16 bits", BatchContinuation({1}, {70000}, {unique}), {{70000, 1, unique}}},
      // Universal ROWID 00; codes: count 01 01, FE, chunk 01, value 00, end
      // 00; offsets the same; messages: count 01 01, a byte 00.
      {"literal image, row offset 0",
       Joined(FromHex("00  0101 FE 01 00 00  0101 FE 01 00 00  0101 00"), [&] {
         TTtcStream m;
         m.LengthAndClr(unique).UB1(0).UB1(0);
         return m.Bytes;
       }()),
       {{0, 0, unique}}},
      {"no entries", BatchContinuation({}, {}, {}), {}},
  };
  for (const Row& row : rows) {
    for (TStatusLayout layout : {TStatusLayout::Old, TStatusLayout::WideOnly, TStatusLayout::Since12c}) {
      SCOPED_TRACE(std::string(row.Name) + ", layout " + std::to_string(static_cast<int>(layout)));
      TStatusFields f;
      f.Code = 24381;
      f.Message = "ORA-24381: error(s) in array DML\n";
      f.Continuation = row.Continuation;
      TLayoutWire wire(layout == TStatusLayout::Old ? 12 : 13, layout);
      wire.Serve(StatusBlock(f, layout), 5);
      TNetErrorHandle error(&wire.Environment);
      error.Errors.Add(std::make_unique<TNetErrorEntry>(1, 1, "stale"));
      int32_t code = 0;
      EXPECT_EQ(wire.Context.ReadCallStatus(&error, code, nullptr), OCI_ERROR);
      EXPECT_EQ(ErrorState(error), "24381 [ORA-24381: error(s) in array DML\n]");
      ASSERT_EQ(error.Errors.Count(), static_cast<int32_t>(row.Entries.size()));
      // First integer the row offset, second the error code.
      for (size_t i = 0; i < row.Entries.size(); ++i) {
        const TNetErrorEntry* entry = error.Errors.Item(static_cast<int32_t>(i));
        EXPECT_EQ(entry->FirstValue, row.Entries[i].RowOffset) << "entry " << i;
        EXPECT_EQ(entry->SecondValue, row.Entries[i].Code) << "entry " << i;
        EXPECT_EQ(entry->Message, row.Entries[i].Message) << "entry " << i;
      }
      EXPECT_TRUE(wire.ReplyConsumed());
    }
  }
}

TEST(NetCallStatusTest, MalformedBatchListsRaise) {
  struct Row {
    const char* Name;
    TBytes Continuation;
  };
  const Row rows[] = {
      // The list is not closed by its byte 0.
      {"code list without its end byte", FromHex("00  01 FE 01 00 07  00  00")},
      {"offset list cut short", FromHex("00  00  02 FE 01 00")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TStatusFields f;
    f.Continuation = row.Continuation;
    TNetContextWire wire(12);
    wire.Serve(StatusBlock(f, TStatusLayout::Old));
    TNetErrorHandle error(&wire.Environment);
    int32_t code = 0;
    EXPECT_THROW(wire.Context.ReadCallStatus(&error, code, nullptr), EDBError);
  }
}

TEST(NetCallStatusTest, MalformedBlocksRaise) {
  struct Row {
    const char* Name;
    uint8_t TtcVersion;
    TBytes Reply;
    std::string Expected;
  };
  TStatusFields ok;
  const TBytes full = StatusBlock(ok, TStatusLayout::Old);
  const Row rows[] = {
      {"cut short", 12, TBytes(full.begin(), full.end() - 2),
       "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
      {"integer of five bytes", 12, FromHex("05 0102030405"), kNetProtocolFaultOutcome},
      {"wide row count of nine bytes", 13,
       [&] {
         TBytes b = StatusBlock(ok, TStatusLayout::Since12c);
         b.pop_back();  // the row count 0
         return Joined(b, FromHex("09 010203040506070809"));
       }(),
       kNetProtocolFaultOutcome},
      {"message CLR with byte 253", 12, [] {
         TStatusFields f;
         f.Code = 1;
         TBytes b = StatusBlock(f, TStatusLayout::Old);
         b.back() = 0xFD;  // the empty message's length byte
         return b;
       }(),
       kNetProtocolFaultOutcome},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(row.TtcVersion);
    wire.Serve(row.Reply);
    EXPECT_EQ(NetOutcome([&] {
                int32_t code = 0;
                return std::to_string(wire.Context.ReadCallStatus(nullptr, code, nullptr));
              }),
              row.Expected);
  }
}

// What two compile-time vectors promise.  c13 is the client's vector of
// TTC version 13 (byte 15 = 0x29 as SetCaps15 makes it, 0x01 without,
// byte 16 = 0, byte 7 = 7, byte 37 = 0x1A); the other client vector is the one python-oracledb
// 1.2.1 sends (observed: byte 7 = 12, byte 15 = 0x29, byte 16 = 0x90, byte
// 37 = 0xB0): it announces the end-of-call status but not byte 16's bit,
// and still reads the sequence, so that bit cannot be the client's to give.
TEST(NetCallStatusTest, FieldsFromBothCapabilityVectors) {
  const auto caps = [](size_t size, uint8_t fieldVersion, uint8_t ttc1, uint8_t oci1, uint8_t ttc3) {
    TBytes c(size, 0);
    if (size > 7) c[7] = fieldVersion;
    if (size > 15) c[15] = ttc1;
    if (size > 16) c[16] = oci1;
    if (size > 37) c[37] = ttc3;
    return c;
  };
  const TBytes c13 = caps(38, 7, 0x29, 0x00, 0x1A);
  const TBytes c13NoCaps15 = caps(38, 7, 0x01, 0x00, 0x1A);
  const TBytes c12 = caps(24, 7, 0x29, 0x00, 0);
  const TBytes oldVector = caps(38, 7, 0x28, 0x00, 0x1A);
  constexpr uint8_t kOpen = kNetStatusWide | kNetStatusWideUnsettled;
  const TBytes pyo = caps(45, 12, 0x29, 0x90, 0xB0);
  const TBytes all20c = caps(45, 15, 0x01, 0x01, 0x20);
  struct Row {
    const char* Name;
    TBytes Client;
    TBytes Server;
    uint8_t Fields;
  };
  const Row rows[] = {
      {"client vector, server 19c with every bit", c13, caps(38, 12, 0x01, 0x01, 0x20), test::kTestStatusFields13},
      {"client vector without SetCaps15", c13NoCaps15, caps(38, 12, 0x01, 0x01, 0x20),
       test::kTestStatusFields13},
      {"client vector, server 12.1", c13, caps(38, 7, 0x01, 0x01, 0x20), test::kTestStatusFields13},
      {"client vector, server 11.2", c12, caps(38, 6, 0x01, 0x01, 0x20), kNetStatusEndOfCall | kNetStatusSequence},
      {"client vector, server 21c", c13, caps(38, 15, 0x01, 0x01, 0x20), test::kTestStatusFields13},
      {"client vector, server without the status bits", c13, caps(38, 12, 0x00, 0x00, 0x20), kOpen},
      {"client vector, server with the sequence bit alone", c13, caps(38, 12, 0x00, 0x01, 0x20),
       kOpen | kNetStatusSequence},
      {"client vector, server 11.2 without the status bits", c12, caps(38, 6, 0x00, 0x00, 0x20), 0},
      {"a vector without the status bit, server with it", oldVector, caps(38, 12, 0x01, 0x01, 0x20),
       kOpen | kNetStatusSequence},
      {"announced status, server with both bits", pyo, caps(38, 12, 0x01, 0x01, 0x20),
       kNetStatusEndOfCall | kNetStatusSequence | kNetStatusWide | kNetStatusBigChunks},
      {"announced status, server without the sequence bit", pyo, caps(38, 12, 0x01, 0x00, 0x00),
       kNetStatusEndOfCall | kNetStatusWide},
      {"announced status, server without the status bit", pyo, caps(38, 12, 0x00, 0x01, 0x20),
       kOpen | kNetStatusSequence | kNetStatusBigChunks},
      {"20c on both sides", all20c, caps(45, 14, 0x01, 0x01, 0x20), test::kTestStatusFields13 | kNetStatus20c |
       kNetStatusBigChunks},
      {"20c on the server only", pyo, caps(45, 15, 0x01, 0x01, 0x00), test::kTestStatusFields13},
      {"server vector of 8 bytes", pyo, caps(8, 12, 0, 0, 0), kOpen},
      {"server vector of 7 bytes", pyo, caps(7, 12, 0, 0, 0), 0},
      {"no vectors (below TTC 6)", {}, {}, 0},
      {"no server vector", c13, {}, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(static_cast<int>(NetCallStatusFields(row.Client, row.Server)), static_cast<int>(row.Fields)) << row.Name;
}

// A server without the status bits at field version 7 or more: the first
// call status (the first logon reply's, which ends its packet) shows whether
// the wide fields follow the batch lists, and the answer holds for the
// connection's later call statuses.
TEST(NetCallStatusTest, FirstStatusSettlesTheWideFields) {
  TStatusFields ok;
  TStatusFields refused;
  refused.Code = 1017;
  refused.Message = "ORA-01017: invalid username/password; logon denied\n";
  struct Row {
    const char* Name;
    uint8_t TtcVersion;
    uint8_t Open;  // the flags before the first status
    TStatusLayout Sent;
    const TStatusFields* Fields;
    int32_t Code;
    uint8_t Settled;  // the flags afterwards
  };
  constexpr uint8_t kOpen = kNetStatusWide | kNetStatusWideUnsettled;
  const Row rows[] = {
      {"wide fields, no error", 13, kOpen, TStatusLayout::WideOnly, &ok, 0, kNetStatusWide},
      {"no wide fields, no error", 13, kOpen, TStatusLayout::Old, &ok, 0, 0},
      {"wide fields, an error", 13, kOpen, TStatusLayout::WideOnly, &refused, 1017, kNetStatusWide},
      {"no wide fields, an error", 13, kOpen, TStatusLayout::Old, &refused, 1017, 0},
      {"no wide fields at 20c, an error", 21, kOpen | kNetStatus20c, TStatusLayout::Old, &refused, 1017, 0},
      {"sequence kept", 13, kOpen | kNetStatusSequence, TStatusLayout::Old, &ok, 0, kNetStatusSequence},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TStatusFields f = *row.Fields;
    if (row.Sent == TStatusLayout::WideOnly) f.WideCode = f.Code;
    TBytes block = StatusBlock(f, row.Sent);
    // The sequence goes first, before the row count.
    if (row.Open & kNetStatusSequence) block.insert(block.begin(), 0);
    TNetContextWire wire(row.TtcVersion);
    wire.Context.GetMarshaller().CallStatusFields = row.Open;
    for (int round = 0; round < 2; ++round) {
      wire.Serve(block);
      wire.Vio.InputPos = 0;
      int32_t code = -1;
      EXPECT_EQ(wire.Context.ReadCallStatus(nullptr, code, nullptr), row.Code ? OCI_ERROR : OCI_SUCCESS);
      EXPECT_EQ(code, row.Code);
      EXPECT_TRUE(wire.ReplyConsumed());
      EXPECT_EQ(static_cast<int>(wire.Context.GetMarshaller().CallStatusFields), static_cast<int>(row.Settled));
    }
  }
}

// ---- End of a call and warnings

TEST(NetCallEndTest, MessageTypes) {
  TStatusFields f;
  f.Code = 1403;
  f.Message = kNoDataText;
  const std::string endOfFile = "EDBError 3113: ORA-03113: end-of-file on communication channel\n";
  struct Row {
    const char* Name;
    uint8_t TtcVersion;  // 13: the end of call carries the status and sequence
    TBytes Reply;
    std::string Expected;  // status and the handle, or what was raised
  };
  const Row rows[] = {
      {"end of call", 12, FromHex("09"), "0 stale"},
      {"end of call with its fields", 13, FromHex("09 00 00"), "0 stale"},
      {"end of call, its fields cut short", 13, FromHex("09 00"), endOfFile},
      {"call status", 12, Joined(FromHex("04"), StatusBlock(f, TStatusLayout::Old)),
       "-1 1403 [" + kNoDataText + "]"},
      {"return parameters", 12, FromHex("08"), kNetProtocolFaultOutcome},
      {"warning", 12, FromHex("0f"), kNetProtocolFaultOutcome},
      {"nothing", 12, TBytes{}, endOfFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(row.TtcVersion);
    wire.Serve(row.Reply);
    TNetErrorHandle error(&wire.Environment);
    error.SetError(5, "stale");
    EXPECT_EQ(NetOutcome([&] {
                const int32_t status = wire.Context.ReadCallEnd(&error);
                return std::to_string(status) + " " + (status == 0 ? error.Message : ErrorState(error));
              }),
              row.Expected);
    // A protocol fault leaves nothing of the connection to go on with.
    if (row.Expected == kNetProtocolFaultOutcome) {
      EXPECT_FALSE(wire.Context.GetMarshaller().IsConnected());
    }
  }
}

TEST(NetWarningTest, CodeMessageAndTheRestOfThePacket) {
  const std::string text = "ORA-28002: the password will expire within 7 days\n";
  struct Row {
    const char* Name;
    TBytes Reply;
    int32_t Status;
    std::string Handle;
  };
  // The text's bytes behind its length, with no length byte of their own
  // (as python-oracledb reads them).
  TTtcStream withCode;
  withCode.Var(28002).Var(text.size()).Var(0).Raw({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  withCode.Hex("01 02 03");
  const Row rows[] = {
      {"code and message, trailing bytes dropped", withCode.Bytes, OCI_SUCCESS_WITH_INFO, "28002 [" + text + "]"},
      {"no code", FromHex("00 00 00 aa bb"), OCI_SUCCESS, "0 [stale]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(13);
    wire.Serve(row.Reply);
    TNetErrorHandle error(&wire.Environment);
    error.SetError(-1, "stale");
    EXPECT_EQ(wire.Context.ReadWarning(&error), row.Status);
    EXPECT_EQ(ErrorState(error), row.Handle);
    EXPECT_TRUE(wire.ReplyConsumed());
  }
}

// ---- Piggy-backs, commit and rollback

TEST(NetPiggybackTest, CommitWithThreeClosedCursors) {
  TNetContextWire wire(12);
  wire.Context.LoggedOn = true;
  for (uint32_t id : {5u, 300u, 70000u}) wire.Context.AddCursorToClose(id);
  wire.Serve(FromHex("09"));
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(wire.Context.Commit(&error), OCI_SUCCESS);
  // 17 105 0, pointer, count 3, ids 5, 300 (01 2C), 70000 (01 11 70); then
  // the commit: 3 14 0.
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(FromHex("11 69 00 01 0103 0105 02012c 03011170  03 0e 00")));
  EXPECT_TRUE(wire.Context.CursorsToClose.empty());
}

TEST(NetPiggybackTest, RollbackReturnsTheServerError) {
  TStatusFields f;
  f.Code = 1013;
  f.Message = "ORA-01013: user requested cancel of current operation\n";
  TNetContextWire wire(13);
  wire.Context.LoggedOn = true;
  wire.Serve(Joined(FromHex("04"), StatusBlock(f, TStatusLayout::Since12c)));
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(wire.Context.Rollback(&error), OCI_ERROR);
  EXPECT_EQ(ErrorState(error), "1013 [" + f.Message + "]");
  EXPECT_EQ(ToHex(wire.Sent()), "030f00");
}

TEST(NetPiggybackTest, TransactionCallsNeedASession) {
  TNetContextWire wire(12);
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(wire.Context.Commit(&error), OCI_ERROR);
  EXPECT_EQ(ErrorState(error), "12560 [NET: Assertion failure (OraNetServiceContext)]");
  EXPECT_TRUE(wire.Vio.Output.empty());
}

// The free-temporary-LOBs header for a batch of the given summed size, as
// the layout lists it (variable-length integers).
std::string FreeLobsHeaderHex(uint32_t totalSize) {
  TTtcStream s;
  s.UB1(17).UB1(96).UB1(0).UB1(1).Var(totalSize);
  s.UB1(0).Var(0).Var(0).Var(0).UB1(0).UB1(0).UB1(0);
  s.Var(524561).UB1(0).Var(0).Var(0).Var(0).UB1(0);
  for (int i = 0; i < 3; ++i) s.UB1(0).Var(0);
  return ToHex(s.Bytes);
}

TEST(NetPiggybackTest, FreeTemporaryLobs) {
  // Summed size 5 + 3 = 8; the operation 524561 = 0x080111.
  EXPECT_EQ(FreeLobsHeaderHex(8), ToHex(FromHex("11 60 00 01 0108 00 00 00 00 00 00 00 03080111 00 00 00 00 00 "
                                                "00 00 00 00 00 00")));
  TNetContextWire wire(12);
  wire.Context.LoggedOn = true;
  wire.Context.AddLobToFree(FromHex("0003 aabbcc"));
  wire.Context.AddLobToFree(FromHex("0001 dd ee"));  // the byte past its length is not part of it
  wire.Context.AddCursorToClose(9);
  wire.Serve(FromHex("09"));
  EXPECT_EQ(wire.Context.Commit(nullptr), OCI_SUCCESS);
  EXPECT_EQ(ToHex(wire.Sent()), FreeLobsHeaderHex(8) + "0003aabbcc0001dd" + "1169000101010109" + "030e00");
  EXPECT_TRUE(wire.Context.LobsToFree.empty());
}

TEST(NetPiggybackTest, LocatorsThatDoNotHoldTheirLengthAreNotQueued) {
  TNetContextWire wire(12);
  for (const char* hex : {"", "00", "0003 aabb", "ffff 00"}) wire.Context.AddLobToFree(FromHex(hex));
  EXPECT_TRUE(wire.Context.LobsToFree.empty());
  wire.Context.AddLobToFree(FromHex("0000"));
  ASSERT_EQ(wire.Context.LobsToFree.size(), 1u);
  EXPECT_EQ(ToHex(wire.Context.LobsToFree[0]), "0000");
}

TEST(NetPiggybackTest, MoreThan25000LobsGoInTwoBatches) {
  TNetContextWire wire(12);
  std::string locators;
  for (uint32_t i = 0; i < 25001; ++i) {
    const TBytes locator = {0, 1, static_cast<uint8_t>(i)};
    wire.Context.AddLobToFree(locator);
    locators += ToHex(locator);
  }
  wire.Context.SendPiggybacks();
  // 25000 locators of 3 bytes, then one.
  const std::string expected =
      FreeLobsHeaderHex(75000) + locators.substr(0, 25000 * 6) + FreeLobsHeaderHex(3) + locators.substr(25000 * 6);
  EXPECT_EQ(ToHex(wire.Sent()), expected);
  EXPECT_TRUE(wire.Context.LobsToFree.empty());
}

TEST(NetPiggybackTest, NothingQueuedSendsNothing) {
  TNetContextWire wire(12);
  wire.Context.SendPiggybacks();
  EXPECT_TRUE(wire.Vio.Output.empty());
  wire.Context.AddCursorToClose(1);
  wire.Context.ClearCursorsToClose();
  wire.Context.AddLobToFree(FromHex("0000"));
  wire.Context.FreeLobsToFree();
  wire.Context.SendPiggybacks();
  EXPECT_TRUE(wire.Vio.Output.empty());
}

// ---- Exceptions to statuses

TEST(NetMapExceptionTest, ClassesCodesAndTexts) {
  TStatusFields noData;
  noData.Code = 1403;
  noData.Message = kNoDataText;
  TStatusFields cancelled;
  cancelled.Code = 1013;
  cancelled.Message = "ORA-01013: user requested cancel of current operation\n";
  struct Row {
    const char* Name;
    std::exception_ptr Error;
    TBytes Reply;  // the call status a break leaves to be read
    int32_t Status;
    std::string Handle;
  };
  const Row rows[] = {
      {"server error", std::make_exception_ptr(EDBError(942, "ORA-00942: table or view does not exist\n")), {},
       OCI_ERROR, "942 [ORA-00942: table or view does not exist\n]"},
      // The end of the stream is the transport's finding, not a server's.
      {"end of file", std::make_exception_ptr(EDBError(3113, "ORA-03113: end-of-file on communication channel\n")),
       {}, OCI_ERROR, "3113 [ORA-03113: end-of-file on communication channel\n<Host = db1:1521,db2:1522> ]"},
      {"network error 0", std::make_exception_ptr(ENetError(0, "Net error 0")), {}, OCI_ERROR,
       "12571 [ORA-12571: TNS:packet writer failure\n<Host = db1:1521,db2:1522> ]"},
      {"network error 205", std::make_exception_ptr(ENetError(205, "Net error 205")), {}, OCI_ERROR,
       "3106 [NET: Net error 205\n<Host = db1:1521,db2:1522> ]"},
      // A refusal of the client's own: never -1, which reads as 1 (ORA-00001).
      {"other exception", std::make_exception_ptr(Exception("Too many redirects")), {}, OCI_ERROR,
       "12560 [NET: Too many redirects\n<Host = db1:1521,db2:1522> ]"},
      {"invalid redirect", std::make_exception_ptr(EDBError(12533, "NET: Invalid redirect adress")), {}, OCI_ERROR,
       "12533 [NET: Invalid redirect adress\n<Host = db1:1521,db2:1522> ]"},
      // Socket failures by their errno, with the connection's address text.
      {"connection reset", std::make_exception_ptr(SocketException("Connection reset by peer", ECONNRESET)), {},
       OCI_ERROR, "3113 [ORA-03113: end-of-file on communication channel\n<Host = db1:1521,db2:1522> ]"},
      {"connection refused", std::make_exception_ptr(SocketException("Connection refused", ECONNREFUSED)), {},
       OCI_ERROR, "12541 [NET: Service unavailable (Connection refused)\n<Host = db1:1521,db2:1522> ]"},
      {"break ending in no data", std::make_exception_ptr(ENetBreak()), StatusBlock(noData, TStatusLayout::Old),
       OCI_NO_DATA, "1403 [" + kNoDataText + "]"},
      {"break ending in an error", std::make_exception_ptr(ENetBreak()),
       StatusBlock(cancelled, TStatusLayout::Old), OCI_ERROR, "1013 [" + cancelled.Message + "]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TNetContextWire wire(12);
    wire.Serve(row.Reply);
    wire.Context.GetMarshaller().AddressText = "db1:1521,db2:1522";
    TNetErrorHandle error(&wire.Environment);
    error.SetError(77, "stale");
    EXPECT_EQ(wire.Context.MapException(row.Error, &error, nullptr), row.Status);
    EXPECT_EQ(ErrorState(error), row.Handle);

    TNetContextWire bare(12);
    bare.Serve(row.Reply);
    EXPECT_EQ(bare.Context.MapException(row.Error, nullptr, nullptr), row.Status);
  }
}

TEST(NetMapExceptionTest, BreakWhoseStatusCannotBeReadPassesOn) {
  TNetContextWire wire(12);
  TNetErrorHandle error(&wire.Environment);
  EXPECT_THROW(wire.Context.MapException(std::make_exception_ptr(ENetBreak()), &error, nullptr), EDBError);
}

TEST(NetLeadingCodeTest, ReadsUpToTheErrorCodeInEitherLayout) {
  TStatusFields f;
  f.RowCount = 3;
  f.Code = 1403;
  f.Message = kNoDataText;
  for (TStatusLayout layout :
       {TStatusLayout::Old, TStatusLayout::WideOnly, TStatusLayout::Since12c, TStatusLayout::Full20c}) {
    TLayoutWire wire(layout == TStatusLayout::Old ? 12 : 13, layout);
    wire.Serve(StatusBlock(f, layout));
    EXPECT_EQ(NetReadLeadingErrorCode(wire.Context.GetMarshaller()), 1403) << static_cast<int>(layout);
  }
}

// ---- The holder of the packet layer

TEST(NetServiceContextTest, StatementsKeepAnEmptyHolderOnceTheContextIsGone) {
  TNetEnvironmentHandle environment(0);
  TNetSharedRefPtr held;
  {
    TNetServiceContext context(&environment);
    EXPECT_EQ(context.StatementDefault, -1);
    EXPECT_TRUE(context.SetCaps15);
    held = context.MarshallerRef;
    EXPECT_EQ(held.Get()->RefCount(), 2);
    EXPECT_EQ(held.Target(), context.Marshaller);
  }
  EXPECT_EQ(held.Target(), nullptr);
  EXPECT_EQ(held.Get()->RefCount(), 1);
}

TEST(NetServiceContextTest, MarshallerTakesTheEnvironmentsUtf16Flag) {
  for (const uint32_t mode : {0u, OCI_UTF16}) {
    TNetEnvironmentHandle environment(mode);
    TNetServiceContext context(&environment);
    EXPECT_EQ(context.GetMarshaller().WideApi, mode == OCI_UTF16 ? 1 : 0) << mode;
  }
}

TEST(NetServiceContextTest, GetMarshallerOnAnEmptyHolder) {
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  context.MarshallerRef.ReleaseAndClear();
  EXPECT_EQ(NetOutcome([&] {
              context.GetMarshaller();
              return std::string("no exception");
            }),
            "EDBError 12571: ORA-12571: TNS:packet writer failure\n");
}

// ---- The version call

TEST(NetVersionCallTest, ReleaseNumbers) {
  // One nibble or byte per component: 11.2.0.4 and 19.0.0.
  EXPECT_EQ(TNetServiceContext::ServerVersionOf(0x0B200400), 11204);
  EXPECT_EQ(TNetServiceContext::ServerVersionOf(0x13000000), 19000);
  EXPECT_EQ(TNetServiceContext::ServerVersionOf(0x0C102000), 12120);
}

TEST(NetVersionCallTest, RequestAndReply) {
  TNetContextWire wire(13);
  const std::string banner = "Oracle Database 19c \xc3\xa9" "dition";
  TTtcStream reply;
  reply.UB1(8).LengthAndClr(banner).Var(0x13300000).Raw(test::EndOfCall13());
  wire.Serve(reply.Bytes);
  TNetErrorHandle errors(nullptr);
  EXPECT_EQ(wire.Context.VersionCall(&errors), OCI_SUCCESS);
  // Header 03 3B 00; banner buffer pointer and size 256; two pointers.
  EXPECT_EQ(ToHex(wire.Sent()), "033b0001020100" "0101");
  EXPECT_EQ(wire.Context.Banner, banner);
  EXPECT_EQ(wire.Context.ServerVersion, 19300);
  EXPECT_TRUE(wire.ReplyConsumed());
}

TEST(NetVersionCallTest, ServerErrorIsTheStatus) {
  TNetContextWire wire(13);
  TStatusFields f;
  f.Code = 1012;
  f.Message = "ORA-01012: not logged on\n";
  wire.Serve(Joined(FromHex("04"), StatusBlock(f, TStatusLayout::Since12c)));
  TNetErrorHandle errors(nullptr);
  EXPECT_EQ(wire.Context.VersionCall(&errors), OCI_ERROR);
  EXPECT_EQ(errors.Code, 1012);
  EXPECT_EQ(wire.Context.ServerVersion, 0);
}

TEST(NetVersionCallTest, OtherMessageIsAProtocolError) {
  TNetContextWire wire(13);
  wire.Serve(FromHex("07 00"));
  TNetErrorHandle errors(nullptr);
  EXPECT_EQ(NetOutcome([&] {
              wire.Context.VersionCall(&errors);
              return std::string("returned");
            }),
            kNetProtocolFaultOutcome);
}

TEST(NetVersionCallTest, BannerIntoCallerBuffers) {
  struct Row {
    bool Utf16;
    uint16_t VersionNumber;
    uint32_t Size;
    std::string Expected;  // hex of the buffer's bytes up to and with the terminator
  };
  // "Oracle7" below 8001; UTF-16 into 10 bytes: 4 characters and a 2-byte 0.
  const Row rows[] = {
      {false, 8000, 100, "4f7261636c653700"},
      {false, 12000, 4, "42616e00"},
      {true, 12000, 10, "420061006e006e000000"},
      {true, 12000, 11, "420061006e006e000000"},
      {true, 12000, 2, "0000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Size);
    TNetEnvironmentHandle environment(row.Utf16 ? OCI_UTF16 : 0);
    TNetServiceContext context(&environment);
    context.VersionNumber = row.VersionNumber;
    context.Banner = "Banner";
    std::vector<uint8_t> buffer(row.Size + 4, 0xEE);
    EXPECT_EQ(context.GetVersionBanner(buffer.data(), row.Size), OCI_SUCCESS);
    EXPECT_EQ(ToHex(std::span<const uint8_t>(buffer.data(), row.Expected.size() / 2)), row.Expected);
    EXPECT_EQ(buffer[row.Expected.size() / 2], 0xEE);
  }
}

// ---- Session setup

// The pieces of the setup block, written out from their documented
// concatenations (the client identifier's is ours: a call of
// DBMS_SESSION.SET_IDENTIFIER with a bind, in the same frame).
const std::string kSetupIdentifierText =
    " BEGIN   DBMS_SESSION.SET_IDENTIFIER(:ClientIdentifier);  EXCEPTION   WHEN OTHERS THEN    NULL;  END; ";
const std::string kSetupDbZoneText =
    " BEGIN   SELECT TZ_OFFSET(DBTIMEZONE) INTO :TimeZone FROM SYS.DUAL;  EXCEPTION   WHEN OTHERS THEN    "
    ":TimeZone := '+00:00';  END; ";
const std::string kSetupMaxStringText =
    " BEGIN   SELECT LENGTH(RPAD('X', 32767, 'X')) INTO :MaxStrLen FROM DUAL;  EXCEPTION   WHEN OTHERS THEN    "
    "NULL;  END; ";
std::string SetupZoneText(const std::string& offset) {
  return " BEGIN   EXECUTE IMMEDIATE 'alter session set TIME_ZONE = ''" + offset +
         "''';  EXCEPTION   WHEN OTHERS THEN    NULL;  END; ";
}
std::string SetupBlock(const std::string& pieces) { return "BEGIN " + pieces + " END;"; }

// Bind descriptions (UB1 type, flags, precision, scale, UB4 size, UB4 array
// length, UB4 flags2, UB1 + UB4 no object type, UB4 charset + UB1 form,
// UB4 character size): VARCHAR2 of n bytes, VARCHAR (9) of 30 and of 4000,
// INTEGER as NUMBER of 22.
std::string SetupVarchar2Description(uint8_t size) {
  return "01 01 00 00 01 " + ToHex(std::span<const uint8_t>(&size, 1)) + " 00 00 00 00 02 03 69 01 00";
}
// Text binds name the set of their bytes: AL32UTF8 (873).
const std::string kSetupZoneDescription = "09 01 00 00 01 1E 00 00 00 00 02 03 69 01 00";
const std::string kSetupVersionTextDescription = "09 01 00 00 02 0F A0 00 00 00 00 02 03 69 01 00";
const std::string kSetupIntegerDescription = "02 01 00 00 01 16 00 00 00 00 00 01 00";

// Call 94 from TTC version 13 for a PL/SQL block run for the first time:
// options parse and execute, with binds also bind (0x08) and PL/SQL binds
// (0x400); cursor 0; the PL/SQL row limits 0 and 32760; integers [0] parse,
// [1] one run, [9] 0x8000; then the descriptions and one bind row.
TBytes SetupCallImage(const std::string& text, const std::vector<std::string>& descriptions,
                      const std::string& bindRow) {
  const bool binds = !descriptions.empty();
  TTtcStream s;
  s.Hex("03 5E 00").Var(binds ? 0x429 : 0x21).Hex("00");
  s.UB1(1).Var(text.size());
  s.Hex("01 01 0D  00 00 00  00 02 7F F8");
  s.UB1(binds ? 1 : 0).Var(descriptions.size());
  s.Hex("00 00 00 00 00  00 00  00 00 01  00 00 00 00 00  00 00 00");
  s.Clr(text);
  s.Hex("01 01  01 01  00 00 00 00 00  00 00  02 80 00  00 00 00");
  for (const std::string& description : descriptions) s.Hex(description);
  if (binds) s.Hex("07").Hex(bindRow);
  return s.Bytes;
}

// The reply of a PL/SQL block from release 8.1: the I/O vector (UB1, UB2
// count, UB2 0, two UB2, two empty byte strings, a direction byte per bind),
// the out-bind row (each value and its UB2 indicator), the call status.
TBytes SetupReply(const std::string& directions, const std::string& outValues, uint16_t cursorId) {
  const TBytes bytes = FromHex(directions);
  TTtcStream s;
  s.Hex("0B 00").Var(bytes.size()).Hex("00 00 00 00 00").Raw(bytes);
  s.Hex("07").Hex(outValues);
  TStatusFields f;
  f.CursorId = cursorId;
  s.Hex("04").Raw(StatusBlock(f, TStatusLayout::Since12c));
  return s.Bytes;
}

// A service context on the memory transport with an AL32UTF8 session, a
// session handle and the negotiated limits before the setup.
struct TSetupWire : TNetContextWire {
  TSetupWire(uint8_t ttc, uint16_t versionNumber, int32_t serverVersion)
      : TNetContextWire(ttc), Session(&Environment) {
    TNetServiceContext& c = Context;
    c.VersionNumber = versionNumber;
    c.ServerVersion = serverVersion;
    c.MaxVarchar = 2000;
    c.MaxStringSize = 32767;
    c.Charsets.SetSessionCharsetId(873);
    c.Charsets.SetServerCharsetId(873);
    c.Charsets.SetTtcVersion(ttc);
    c.Session = &Session;
  }
  TNetSessionHandle Session;
};

TEST(NetSessionSetupTest, PiecesBindsAndWhatTheOutBindsSet) {
  struct Row {
    const char* Name;
    int32_t ServerVersion;
    uint8_t Ttc;
    std::string Identifier;
    int32_t OffsetMinutes;
    std::string Text;
    std::vector<std::string> Descriptions;
    std::string BindRow;
    std::string Directions;
    std::string OutValues;
    int32_t DbZoneMinutes;
    uint32_t MaxVarchar;
  };
  // Out values: "+05:30" 06 2B 30 35 3A 33 30; NUMBER 32767 = 3|27|67 in
  // base 100: exponent byte 0xC3, digits + 1: 04 1C 44; a null is an empty
  // value with indicator -1 (FFFF).
  const Row rows[] = {
      {"release 19, TTC 13, identifier: every piece", 19000, 13, "app-user", 330,
       SetupBlock(kSetupIdentifierText + SetupZoneText("+5:30") + kSetupDbZoneText + kSetupMaxStringText),
       {SetupVarchar2Description(8), kSetupZoneDescription, kSetupIntegerDescription},
       "08 61 70 70 2D 75 73 65 72  00  00", "20 10 10", "06 2B 30 35 3A 33 30 00  04 C3 04 1C 44 00", 330, 32767},
      {"TTC 17 takes the negotiated size without asking", 12100, 17, "", -210,
       SetupBlock(SetupZoneText("-3:30") + kSetupDbZoneText), {kSetupZoneDescription}, "00", "10",
       "06 2D 30 33 3A 33 30 00", -210, 32767},
      {"release 11.2 is not asked for the string size; identifier in UTF-8", 11204, 13, "Zo\xC3\xAB", 0,
       SetupBlock(kSetupIdentifierText + SetupZoneText("+0:00") + kSetupDbZoneText),
       {SetupVarchar2Description(4), kSetupZoneDescription}, "04 5A 6F C3 AB  00", "20 10",
       "06 2B 30 30 3A 30 30 00", 0, 2000},
      {"TTC 16: a null string size is raised to 4000; half an hour west", 18000, 16, "", -30,
       SetupBlock(SetupZoneText("-0:30") + kSetupDbZoneText + kSetupMaxStringText),
       {kSetupZoneDescription, kSetupIntegerDescription}, "00 00", "10 10", "06 2D 30 30 3A 33 30 00  00 02 FF FF",
       -30, 4000},
  };
  // A UTF-16 environment sends the same: the block's bind names are its
  // own, not caller text.
  for (const bool utf16 : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.Name) + (utf16 ? ", UTF-16 environment" : ""));
      TSetupWire wire(row.Ttc, 12100, row.ServerVersion);
      wire.Environment.Utf16 = utf16;
      wire.Session.ClientIdentifier = row.Identifier;
      wire.Context.UtcOffsetMinutes = row.OffsetMinutes;
      wire.Serve(SetupReply(row.Directions, row.OutValues, 9));
      TNetErrorHandle errors(&wire.Environment);
      ASSERT_NO_THROW(wire.Context.SetUpSession(&errors));
      EXPECT_EQ(ToHex(wire.Sent()), ToHex(SetupCallImage(row.Text, row.Descriptions, row.BindRow)));
      EXPECT_TRUE(wire.ReplyConsumed());
      EXPECT_EQ(wire.Context.DbTimeZoneMinutes, row.DbZoneMinutes);
      EXPECT_EQ(wire.Context.MaxVarchar, row.MaxVarchar);
      // The block's cursor closes with the next call.
      EXPECT_EQ(wire.Context.CursorsToClose, std::vector<uint32_t>{9});
    }
  }
}

TEST(NetSessionSetupTest, OldServersGetOnlyTheTimeZoneOrNothing) {
  // Release 8.1.5 at TTC 7 with a client identifier: identifiers need 9.0
  // and the database zone TTC 8, so only the time-zone piece runs, through
  // the legacy calls: open cursor (2), call 71, close (8).
  TSetupWire wire(7, 8150, 8150);
  wire.Session.ClientIdentifier = "app-user";
  wire.Context.UtcOffsetMinutes = 60;
  TStatusFields f;
  f.CursorId = 5;
  // One DATA packet per reply.
  for (const TBytes& reply : {FromHex("08 01 05 09"), Joined(FromHex("04"), StatusBlock(f, TStatusLayout::Old)),
                              FromHex("09")}) {
    const TBytes packets = test::NetDataPackets(reply, 8000);
    wire.Vio.Input.insert(wire.Vio.Input.end(), packets.begin(), packets.end());
  }
  TNetErrorHandle errors(&wire.Environment);
  ASSERT_NO_THROW(wire.Context.SetUpSession(&errors));
  const std::string text = SetupBlock(SetupZoneText("+1:00"));
  TTtcStream call;
  call.Hex("03 02 00  01 00");                 // open cursor: pointer, UB4 0
  call.Hex("03 47 00  01 21  01 05").UB1(1).Var(text.size());  // call 71: parse | execute, cursor 5, text
  call.Hex("00 00  01 01 07  01 01 02  00  00 00  00 00");       // 7 integers; no defines, no binds
  call.Clr(text).Hex("01 01  01 01  00 00 00 00 00");            // [0] 1, [1] one run
  call.Hex("03 08 00  01 05");                                    // close cursor 5
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(call.Bytes));
  EXPECT_TRUE(wire.ReplyConsumed());
  EXPECT_EQ(wire.Context.DbTimeZoneMinutes, 0);
  EXPECT_EQ(wire.Context.MaxVarchar, 2000u);

  // Release 8.0.5: not even the time zone; nothing is sent.
  TSetupWire older(7, 8050, 8050);
  older.Session.ClientIdentifier = "app-user";
  ASSERT_NO_THROW(older.Context.SetUpSession(&errors));
  EXPECT_TRUE(older.Sent().empty());
}

TEST(NetSessionSetupTest, FailedBlockRaisesItsError) {
  TSetupWire wire(13, 12100, 19000);
  TStatusFields f;
  f.Code = 6550;
  f.Message = "ORA-06550: line 1, column 7:\n";
  wire.Serve(Joined(FromHex("04"), StatusBlock(f, TStatusLayout::Since12c)));
  TNetErrorHandle errors(&wire.Environment);
  EXPECT_EQ(NetOutcome([&] {
              wire.Context.SetUpSession(&errors);
              return std::string("returned");
            }),
            "EDBError 6550: ORA-06550: line 1, column 7:\n");
}

TEST(NetSessionSetupTest, ServerVersionFromTheVersionTextWhenTheCallGaveNone) {
  TSetupWire wire(13, 12100, 0);
  const std::string text =
      "begin   SELECT Product, Version INTO :Product, :Version     FROM SYS.PRODUCT_COMPONENT_VERSION     "
      "WHERE Upper(Product) LIKE '%ORACLE%'; end;";
  TTtcStream out;
  out.Clr("Oracle Database 12c Enterprise Edition").Hex("00").Clr("12.2.0.1.0").Hex("00");
  wire.Serve(SetupReply("10 10", ToHex(out.Bytes), 3));
  TNetErrorHandle errors(&wire.Environment);
  EXPECT_EQ(wire.Context.GetServerVersion(&errors), 12201);
  EXPECT_EQ(wire.Context.ServerVersion, 12201);
  EXPECT_EQ(ToHex(wire.Sent()),
            ToHex(SetupCallImage(text, {kSetupVersionTextDescription, kSetupVersionTextDescription}, "00 00")));
  EXPECT_TRUE(wire.ReplyConsumed());
  // Known: no call.
  EXPECT_EQ(wire.Context.GetServerVersion(&errors), 12201);
  EXPECT_EQ(wire.Sent().size(), SetupCallImage(text, {kSetupVersionTextDescription, kSetupVersionTextDescription},
                                               "00 00").size());
}

TEST(NetSessionSetupTest, VersionTexts) {
  struct Row {
    const char* Text;
    int32_t Version;
  };
  // The numbers before each "." are the digits; the last one never counts.
  const Row rows[] = {
      {"19.0.0.0.0", 19000}, {"11.2.0.4.0", 11204}, {"12.1.0.2.0", 12102}, {"9.2.0.8.0", 9208},
      {"8.1.7", 81},         {"19", 0},             {"", 0},               {"19.x.0.0", 0},
      {"19.0.0.0.0 Production", 19000},             {"-1.0", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(TNetServiceContext::ServerVersionOfText(row.Text), row.Version) << row.Text;
}

TEST(NetSessionSetupTest, ZoneOffsetTexts) {
  struct Row {
    int32_t Minutes;
    const char* Text;
  };
  // Sign ("+" for zero), hours without a leading zero, two-digit minutes.
  const Row rows[] = {
      {330, "+5:30"},   {-210, "-3:30"},   {0, "+0:00"},     {-30, "-0:30"}, {345, "+5:45"},
      {840, "+14:00"},  {-720, "-12:00"},  {60, "+1:00"},    {-1, "-0:01"},  {24 * 60, "+0:00"},
      {-24 * 60, "+0:00"},
  };
  for (const Row& row : rows) EXPECT_EQ(TNetServiceContext::SessionZoneText(row.Minutes), row.Text) << row.Minutes;

  struct Back {
    const char* Text;
    int32_t Minutes;
  };
  // "TZH:TZM": the sign of the hours covers the minutes.
  const Back back[] = {
      {"+05:30", 330}, {"-03:30", -210}, {"-00:30", -30}, {" +00:00 ", 0}, {"+14:00", 840},
      {"05:45", 345},  {"", 0},          {"UTC", 0},      {"+5", 0},       {"+05:75", 0},
      {"+0a:00", 0},   {":30", 0},
  };
  for (const Back& row : back)
    EXPECT_EQ(TNetServiceContext::ZoneOffsetMinutesOf(row.Text), row.Minutes) << "[" << row.Text << "]";
}

}  // namespace
}  // namespace kx
