// Statement execution on the wire: which call a statement makes and its
// bytes, the reply loop and its protocol faults, PL/SQL arrays, batch
// errors, implicit results and their lifetime, describe, close and the
// statement's attributes.  The server's bytes and the expected calls are
// written by hand from the message layouts (NetTtcStream.h); the statements
// carry no binds or defines, whose wire forms are tested with their own
// files.
#include "oracle/direct/OraNetStatement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "NetTtcStream.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetStatementCalls.h"

namespace kx {
namespace {

using test::FromHex;
using test::Joined;
using test::TNetContextWire;
using test::ToHex;
using test::TTtcStream;

// Release numbers of the describe layouts: from 8100 row headers and I/O
// vectors carry two more fields, below 8000 columns lack their type and
// character-set fields.
constexpr uint16_t kRelease12 = 12100;
constexpr uint16_t kRelease7 = 7300;

// A service context on the memory transport at a release.
struct TExecWire : TNetContextWire {
  TExecWire(uint8_t ttcVersion, uint16_t versionNumber) : TNetContextWire(ttcVersion) {
    Context.VersionNumber = versionNumber;
  }
  // One reply per call, each in DATA packets of its own.
  void ServeReplies(std::initializer_list<TBytes> replies) {
    Vio.Input.clear();
    Vio.InputPos = 0;
    for (const TBytes& reply : replies) {
      const TBytes packets = test::NetDataPackets(reply, 8000);
      Vio.Input.insert(Vio.Input.end(), packets.begin(), packets.end());
    }
  }
  // What was sent since the last call of this.
  TBytes SentSinceLast() {
    const TBytes all = Sent();
    TBytes recent(all.begin() + static_cast<ptrdiff_t>(SeenSent), all.end());
    SeenSent = all.size();
    return recent;
  }
  size_t SeenSent = 0;
};

struct TExecStatus {
  uint64_t RowCount = 0;
  uint16_t Code = 0;
  uint16_t CursorId = 0;
  uint16_t ErrorOffset = 0;
  uint8_t SqlCommand = 0;
  // Fields 19-22: no universal ROWID, no batch lists.
  TBytes Continuation = FromHex("00 00 00 00");
  std::string Message;
};

// Message 4 with its error block in the layout of the TTC version.
TBytes ExecStatusMessage(uint8_t ttc, const TExecStatus& f) {
  TTtcStream s;
  s.UB1(4);
  if (ttc >= 13) s.Var(0).Var(0);
  s.Var(ttc >= 13 ? (f.RowCount & 0xFFFFFFFF) : f.RowCount).Var(f.Code).Var(0).Var(0).Var(f.CursorId);
  s.Var(f.ErrorOffset).UB1(f.SqlCommand).UB1(0).Var(0).Var(0).UB1(0).UB1(0);
  s.Var(0).Var(0).UB1(0).Var(0).Var(0);  // ROWID record
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0);
  if (ttc >= 6) s.Raw(f.Continuation);
  if (ttc >= 13) s.Var(f.Code).Var(f.RowCount);
  if (f.Code != 0) s.Clr(f.Message);
  return s.Bytes;
}

TBytes ExecOk(uint8_t ttc, uint16_t cursorId, uint64_t rowCount = 0, uint8_t command = 0) {
  TExecStatus f;
  f.CursorId = cursorId;
  f.RowCount = rowCount;
  f.SqlCommand = command;
  return ExecStatusMessage(ttc, f);
}

TBytes ExecError(uint8_t ttc, uint16_t code, const std::string& message, uint16_t cursorId = 0) {
  TExecStatus f;
  f.Code = code;
  f.Message = message;
  f.CursorId = cursorId;
  return ExecStatusMessage(ttc, f);
}

std::unique_ptr<TNetStatement> NewStatement(TExecWire& wire, TNetStatementKind kind, std::string text) {
  auto statement = std::make_unique<TNetStatement>(&wire.Environment);
  statement->ServiceContext = &wire.Context;
  statement->StatementKind = kind;
  statement->SqlText = std::move(text);
  return statement;
}

// The first count bytes, as hex.
std::string HexPrefix(const TBytes& bytes, size_t count) {
  return ToHex(std::span(bytes).first(std::min(count, bytes.size())));
}

const std::string kValueError = "ORA-06502: PL/SQL: numeric or value error\n";

// ---- The calls

// Call 94 at TTC 13 as its layout gives it, for a statement without binds
// or defines, cursor 0, text present.
TBytes AllInOneImage13(const std::string& options, const std::string& rowLimits, const std::string& text,
                       const std::string& integers) {
  TTtcStream s;
  s.Hex("03 5E 00").Hex(options).Hex("00");        // header, options, cursor 0
  s.UB1(1).Var(text.size());                        // text pointer and length
  s.Hex("01 01 0D  00 00 00").Hex(rowLimits);       // 13 integers follow; UB1 0, UB1 0, UB4 0; limits
  s.Hex("00 00  00 00 00 00 00  00 00");            // binds: none; five zeros; defines: none
  s.Hex("00 00 01  00 00 00 00 00  00 00 00");      // TTC 10, 11 and 13 fields
  s.Clr(text).Hex(integers);
  return s.Bytes;
}

TEST(NetStatementCallTest, AllInOneCallOfAnInsert) {
  // Iterations 0 runs once from row 0, whatever the row offset says.
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skInsert, "INSERT INTO T VALUES (1)");
  wire.ServeReplies({ExecOk(13, 5, 1, 2)});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Execute(&error, 0, 7, 0), OCI_SUCCESS);
  // Options 0x8021: parse, execute, plain SQL.  Row limits: fetch count 0,
  // 0x7FFFFFFF.  Integers: [0] parse 1, [1] one execution, [9] 0x8000.
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(AllInOneImage13("02 80 21", "00 04 7F FF FF FF", statement->SqlText,
                                                       "01 01  01 01  00 00 00 00 00  00 00  02 80 00  00 00 00")));
  EXPECT_TRUE(wire.ReplyConsumed());
  EXPECT_EQ(statement->CursorId, 5u);
  EXPECT_TRUE(statement->Parsed);
  EXPECT_TRUE(statement->ExecutedBefore);
  EXPECT_EQ(statement->State, 2);
  EXPECT_EQ(statement->CallMode, 1);
  EXPECT_EQ(statement->Iterations, 1u);
  EXPECT_EQ(statement->RowOffset, 0u);
  uint32_t rowCount = 0;
  EXPECT_EQ(statement->GetAttr(&rowCount, nullptr, kNetAttrRowCount, &error), OCI_SUCCESS);
  EXPECT_EQ(rowCount, 1u);
}

TEST(NetStatementCallTest, SessionAndKindChooseTheCall) {
  struct Row {
    const char* Name;
    uint8_t Ttc;
    TNetStatementKind Kind;
    const char* FirstCall;
  };
  // 2 open cursor, 0x47 = 71 the legacy call, 0x5E = 94 the all-in-one call.
  const Row rows[] = {
      {"query at TTC 8 opens a cursor", 8, skQuery, "03 02 00"},
      {"insert at TTC 8", 8, skInsert, "03 5E 00"},
      {"PL/SQL at TTC 8", 8, skBegin, "03 5E 00"},
      {"query at TTC 9", 9, skQuery, "03 5E 00"},
      {"create at TTC 8: legacy call without a cursor", 8, skCreate, "03 47 00"},
      {"create at TTC 9", 9, skCreate, "03 5E 00"},
      {"insert at TTC 7 opens a cursor", 7, skInsert, "03 02 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TExecWire wire(row.Ttc, 9200);
    auto statement = NewStatement(wire, row.Kind, "X");
    wire.ServeReplies({ExecError(row.Ttc, 942, "ORA-00942: table or view does not exist\n")});
    TNetErrorHandle error(&wire.Environment);
    EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_ERROR);
    EXPECT_EQ(error.Code, 942);
    EXPECT_EQ(HexPrefix(wire.Sent(), 3), ToHex(FromHex(row.FirstCall)));
    EXPECT_TRUE(wire.ReplyConsumed());
  }
}

TEST(NetStatementCallTest, ParsedStatementWithoutDefinesIsExecutedByCall4) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skUpdate, "UPDATE T SET A = 1");
  wire.ServeReplies({ExecOk(13, 5, 3, 5)});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  wire.SentSinceLast();
  // Commit on success (mode 0x20): cursor 5, one execution, 0, commit 1.
  wire.ServeReplies({ExecOk(13, 5, 3, 5)});
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0x20), OCI_SUCCESS);
  EXPECT_EQ(ToHex(wire.SentSinceLast()), ToHex(FromHex("03 04 00  01 05  01 01  00  01 01")));
  EXPECT_TRUE(wire.ReplyConsumed());
}

// ---- PL/SQL arrays

// A PL/SQL block at TTC 13: call 94 with the text, then call 4 per row.
TBytes PlsqlFirstCall(const std::string& text) {
  // Options 0x21: parse, execute.  Row limits 0 and 32760 (0x7FF8).
  // Integers: [0] parse 1, [1] one execution, [9] 0x8000.
  return AllInOneImage13("01 21", "00 02 7F F8", text, "01 01  01 01  00 00 00 00 00  00 00  02 80 00  00 00 00");
}
const char* const kPlsqlNextCall = "03 04 00  01 05  01 01  00  00";

TEST(NetStatementPlsqlTest, ArrayRunsOnceForEachRowFromTheOffset) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skBegin, "BEGIN NULL; END;");
  wire.ServeReplies({ExecOk(13, 5, 1), ExecOk(13, 5, 1), ExecOk(13, 5, 1)});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->Execute(&error, 5, 2, 0), OCI_SUCCESS);
  EXPECT_EQ(ToHex(wire.Sent()),
            ToHex(Joined(Joined(PlsqlFirstCall(statement->SqlText), FromHex(kPlsqlNextCall)), FromHex(kPlsqlNextCall))));
  EXPECT_TRUE(wire.ReplyConsumed());
}

TEST(NetStatementPlsqlTest, ArrayStopsAtTheFirstFailingRow) {
  // Rows 0 and 2 would succeed; row 1 fails.  The error of row 1 is the
  // result, row 2 never runs, and the row count says one row ran before.
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skBegin, "BEGIN P(:A); END;");
  wire.ServeReplies({ExecOk(13, 5, 1), ExecError(13, 6502, kValueError, 5), ExecOk(13, 5, 1)});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->Execute(&error, 3, 0, 0), OCI_ERROR);
  EXPECT_EQ(error.Code, 6502);
  EXPECT_EQ(error.Message, kValueError);
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(Joined(PlsqlFirstCall(statement->SqlText), FromHex(kPlsqlNextCall))));
  uint32_t rowCount = 99;
  EXPECT_EQ(statement->GetAttr(&rowCount, nullptr, kNetAttrRowCount, &error), OCI_SUCCESS);
  EXPECT_EQ(rowCount, 1u);
}

// ---- Out binds

TEST(NetStatementOutBindTest, CutValueSucceedsWithInformationAsAFetchDoes) {
  TExecWire wire(13, kRelease12);
  wire.Context.Charsets.SetSessionCharsetId(873);
  auto statement = NewStatement(wire, skBegin, "BEGIN :V := F; END;");
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Prepare(&error), OCI_SUCCESS);
  char value[4] = {};
  int16_t indicator = 0;
  uint16_t length = 0;
  uint16_t returnCode = 0xEEEE;
  ASSERT_EQ(DirectOCIBindByName(statement->AsHandle(), nullptr, error.AsHandle(), "V", 1, value, sizeof value,
                                kNetTypeVarchar2, &indicator, &length, &returnCode, 0, nullptr, 0),
            OCI_SUCCESS);
  statement->Binds[0]->CharsetId = 873;
  // The I/O vector (one output bind, 0x10), the out-bind row (value and
  // its UB2 indicator), the status; the second run is call 4 and its reply
  // brings the row again.
  TTtcStream first;
  first.Hex("0B 00 01 01 00 00 00 00 00 10  07").Clr("TOOLONG").Hex("00");
  TTtcStream second;
  second.Hex("07").Clr("OK").Hex("00");
  wire.ServeReplies({Joined(first.Bytes, ExecOk(13, 5)), Joined(second.Bytes, ExecOk(13, 5))});

  // ORA-01406 with status 1; the buffer holds what fits, the indicator the
  // full length, the return code 1406.
  EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(error.Code, 1406);
  EXPECT_EQ(error.Message, "ORA-01406: fetched column value was truncated\n");
  EXPECT_EQ(std::string(value, 4), "TOOL");
  EXPECT_EQ(indicator, 7);
  EXPECT_EQ(returnCode, 1406);

  // A value that fits: plain success, nothing left of the cut before.
  EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(std::string(value, length), "OK");
  EXPECT_EQ(indicator, 0);
  EXPECT_EQ(returnCode, 0);
  EXPECT_TRUE(wire.ReplyConsumed());
}

// A server before release 8.0 (TTC 4) runs a block with binds by the legacy
// sequence: open cursor, call 71 with the bind descriptions and no values,
// its I/O vector in the short form (UB1 0, UB1 count, three UB2 0, a
// direction byte per bind), then the values of the input binds, or at once
// the out values when there are none.
TEST(NetStatementOutBindTest, LegacySequenceFollowsTheShortIoVector) {
  struct Row {
    const char* Name;
    const char* CallReply;    // the reply to call 71 up to its status
    const char* ValuesReply;  // the reply to the values, up to its status; none: no values are sent
    const char* SentLast;     // the last bytes the client sent
    const char* Expected;     // the bind's value after the execution
  };
  // The bind holds "IN"; out values come as a CLR and a UB2 indicator.  A
  // call that sends no values ends with its bind description (UB4 870, the
  // UTF-8 set of release 7, form 1); the values are a row: 07 and the CLR
  // of "IN".
  const Row rows[] = {
      {"output only: the values come with the vector", "0B 00 01 00 00 00 10  07 03 4F 55 54 00", nullptr,
       "02 03 66 01", "OUT"},
      {"input only: the value goes after the vector", "0B 00 01 00 00 00 20", "", "07 02 49 4E", "IN"},
      {"input and output", "0B 00 01 00 00 00 30", "07 03 4F 55 54 00", "07 02 49 4E", "OUT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TExecWire wire(4, 7230);
    auto statement = NewStatement(wire, skBegin, "BEGIN :V := :V; END;");
    TNetErrorHandle error(&wire.Environment);
    ASSERT_EQ(statement->Prepare(&error), OCI_SUCCESS);
    char value[8] = {'I', 'N'};
    int16_t indicator = 0;
    uint16_t length = 2;
    ASSERT_EQ(DirectOCIBindByName(statement->AsHandle(), nullptr, error.AsHandle(), "V", 1, value, sizeof value,
                                  kNetTypeVarchar2, &indicator, &length, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    const TBytes opened = Joined(FromHex("08 01 05"), ExecOk(4, 5));
    if (row.ValuesReply)
      wire.ServeReplies({opened, FromHex(row.CallReply), Joined(FromHex(row.ValuesReply), ExecOk(4, 5, 1))});
    else
      wire.ServeReplies({opened, Joined(FromHex(row.CallReply), ExecOk(4, 5, 1))});
    ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS) << error.Message;
    // The open-cursor call, then call 71 (options 0x429: parse, bind,
    // execute, PL/SQL with binds; cursor 5) and, last, the values.
    const TBytes sent = wire.Sent();
    EXPECT_EQ(HexPrefix(sent, 13), ToHex(FromHex("03 02 00 01 00  03 47 00 02 04 29 01 05")));
    const TBytes last = FromHex(row.SentLast);
    ASSERT_GE(sent.size(), last.size());
    EXPECT_EQ(ToHex(std::span(sent).last(last.size())), ToHex(last));
    EXPECT_EQ(std::string(value, length), row.Expected);
    EXPECT_TRUE(wire.ReplyConsumed());
  }
}

// ---- Batch errors

TEST(NetStatementBatchTest, ArrayInsertReportsEachFailingRow) {
  const std::string unique = "ORA-00001: unique constraint (S.PK) violated\n";
  const std::string notNull = "ORA-01400: cannot insert NULL into (\"S\".\"T\".\"A\")\n";
  // Rows 0 and 2 of three fail: codes 1 and 1400, offsets 0 and 2, each
  // value behind its one-byte chunk length, each list closed by 00.
  TTtcStream batch;
  batch.Hex("00  01 02 FE 02 01 01 03 02 05 78 00  01 02 FE 01 00 02 01 02 00  01 02 00");
  batch.LengthAndClr(unique).UB1(0).UB1(0).LengthAndClr(notNull).UB1(0).UB1(0);
  TExecStatus f;
  f.Code = 24381;
  f.Message = "ORA-24381: error(s) in array DML\n";
  f.CursorId = 5;
  f.RowCount = 1;
  f.Continuation = batch.Bytes;

  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skInsert, "INSERT INTO T VALUES (1)");
  wire.ServeReplies({ExecStatusMessage(13, f)});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->Execute(&error, 3, 0, 0x80), OCI_ERROR);
  // Options 0x88021: batch errors, plain SQL, execute, parse.
  EXPECT_EQ(HexPrefix(wire.Sent(), 7), ToHex(FromHex("03 5E 00  03 08 80 21")));
  EXPECT_TRUE(wire.ReplyConsumed());
  EXPECT_EQ(error.Code, 24381);
  ASSERT_EQ(error.Errors.Count(), 2);
  EXPECT_EQ(error.Errors.Item(0)->FirstValue, 0);
  EXPECT_EQ(error.Errors.Item(0)->SecondValue, 1);
  EXPECT_EQ(error.Errors.Item(0)->Message, unique);
  EXPECT_EQ(error.Errors.Item(1)->FirstValue, 2);
  EXPECT_EQ(error.Errors.Item(1)->SecondValue, 1400);
  EXPECT_EQ(error.Errors.Item(1)->Message, notNull);
}

// ---- The reply loop

TEST(NetStatementReplyTest, ProtocolFaultsBecomeTheStatus) {
  struct Row {
    const char* Name;
    TBytes Reply;
    int32_t Code;  // what the status reports: a protocol fault, the connection closed
    size_t Defines = 1;
  };
  const TBytes ok = ExecOk(13, 5);
  const Row rows[] = {
      {"message type 5", Joined(FromHex("05"), ok), kNetProtocolError},
      {"row data without a row header", Joined(FromHex("07"), ok), kNetProtocolError},
      // UB1, three UB2, buffer length 1.
      {"row header with a buffer", Joined(FromHex("06 00 00 00 00 01 01 00 00"), ok), kNetProtocolError},
      {"two return parameter messages", Joined(FromHex("08 00 00 00 00  08 00 00 00 00"), ok), kNetProtocolError},
      // UB1, count low 1, high 0, two UB2, two empty CLRs, direction 0.
      {"I/O vector with direction 0", Joined(FromHex("0B 00 01 01 00 00 00 00 00 00"), ok), kNetProtocolError},
      // The same with direction 0x10: an output bind the call never sent
      // (another call's reply).
      {"I/O vector of a bind the call did not send", Joined(FromHex("0B 00 01 01 00 00 00 00 00 10"), ok),
       kNetProtocolError},
      // Row header whose bit vector (UB4 length 1, CLR FF) covers 8 of 9
      // defines.
      {"bit vector shorter than the defines", Joined(FromHex("06 00 00 00 00 00  01 01 01 FF  00"), ok), kNetProtocolError, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TExecWire wire(13, kRelease12);
    auto statement = NewStatement(wire, skInsert, "INSERT INTO T VALUES (1)");
    // Parsed already, with a define: the reply is read with defines.
    statement->Parsed = true;
    statement->CursorId = 5;
    for (size_t i = 0; i < row.Defines; ++i) statement->Defines.push_back(std::make_unique<TNetDefine>(statement.get()));
    wire.ServeReplies({row.Reply});
    TNetErrorHandle error(&wire.Environment);
    EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_ERROR);
    EXPECT_EQ(error.Code, row.Code) << error.Message;
    EXPECT_FALSE(wire.Context.GetMarshaller().IsConnected());
  }
}

TEST(NetStatementReplyTest, ReplyWithoutDefinesPassesOverRowsAndReadsParameters) {
  // A row header, row data with neither defines nor binds, return
  // parameters (no values, no pairs, TTC 10 block of 0 bytes), an I/O
  // vector of the call's binds (none), a bit vector: all read, then the
  // status.
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skInsert, "INSERT INTO T VALUES (1)");
  wire.ServeReplies({Joined(FromHex("06 00 00 00 00 00 00 00  07  08 00 00 00 00  0B 00 00 00 00 00 00 00  15 00"),
                            ExecOk(13, 5, 1))});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  EXPECT_TRUE(wire.ReplyConsumed());
  EXPECT_EQ(ToHex(statement->BindDirections), "");
}

TEST(NetStatementReplyTest, ReturnParametersCarryTheSessionTimeZone) {
  // Key 163's value read as a zone value: byte 2 without the region bit,
  // bytes 4 and 5 the hours and minutes plus 60: +05:30 is 330 minutes.
  TExecWire wire(13, kRelease12);
  wire.Context.StatementDefault = 12;
  wire.Context.UtcOffsetMinutes = -60;
  auto statement = NewStatement(wire, skBegin, "BEGIN NULL; END;");
  TTtcStream parameters;
  parameters.UB1(8).Var(0);                  // no UB4 values
  parameters.Var(0).Var(1);                  // CallMode 1: no raw bytes, one pair
  parameters.Var(0).Var(6).Hex("06  00 00 00 00 41 5A").Var(163);  // no key text, the value, key 163
  parameters.Var(0);                         // TTC 10: no raw bytes
  wire.ServeReplies({Joined(parameters.Bytes, ExecOk(13, 5, 1))});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  EXPECT_TRUE(wire.ReplyConsumed());
  EXPECT_EQ(wire.Context.UtcOffsetMinutes, 330);
  EXPECT_EQ(wire.Context.StatementDefault, -1);
  EXPECT_EQ(static_cast<uint64_t>(statement->SessionTimeZone), 330ull << 32 | 0xFFFFFFFFull);
}

// ---- Implicit results

// Describe information at TTC 13 with one NUMBER(10) column named name, in
// a reply of an all-in-one call.
TBytes DescribeInfoOneNumber(const std::string& name) {
  TTtcStream s;
  s.Var(0);                                   // skipped UB4
  s.Var(1).UB1(0);                            // one column; CallMode 1 adds a byte
  s.UB1(2).UB1(0).UB1(10).Var(0).Var(22).Var(0).Var(0);  // type, flags, precision, scale, size, -, flags
  s.Var(0).Var(0).Var(0).UB1(0).Var(0);       // type OID none, version, charset, form, char size
  s.UB1(1).UB1(0).LengthAndClr(name);         // nullable, -, name
  s.Var(0).Var(0).Var(0).Var(0);              // two empty CLRs, UB2 (TTC 9), UB4 (TTC 12)
  s.Var(0).Var(0).Var(0).Var(0).Var(0).Var(0);  // CLR; two UB4 (TTC 9); two UB4 (TTC 10); CLR (TTC 11)
  return s.Bytes;
}

TBytes ImplicitResultsMessage(std::initializer_list<uint16_t> cursors) {
  TTtcStream s;
  s.UB1(27).Var(cursors.size());
  for (uint16_t cursor : cursors) s.UB1(0).Raw(DescribeInfoOneNumber("ID")).Var(cursor);
  return s.Bytes;
}

uint32_t ImplicitCount(TNetStatement& statement) {
  uint32_t count = 99;
  EXPECT_EQ(statement.GetAttr(&count, nullptr, kNetAttrImplicitResultCount, nullptr), OCI_SUCCESS);
  return count;
}

TEST(NetStatementImplicitTest, ResultsAreHandedOutFreedAndReplaced) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skBegin, "BEGIN P; END;");
  wire.ServeReplies({Joined(ImplicitResultsMessage({21, 22}), ExecOk(13, 5, 1))});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  ASSERT_EQ(ImplicitCount(*statement), 2u);
  wire.SentSinceLast();

  void* handles[2] = {};
  uint32_t type = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(DirectOCIStmtGetNextResult(statement->AsHandle(), nullptr, &handles[i], &type, i), OCI_SUCCESS);
    EXPECT_EQ(type, 1u);
    const TNetStatement& result = *TNetHandle::HandleAs<TNetStatement>(handles[i]);
    EXPECT_EQ(result.CursorId, 21u + i);
    EXPECT_EQ(result.CallMode, 0);
    EXPECT_EQ(result.State, 2);
    EXPECT_EQ(result.ParentStatement, statement.get());
    ASSERT_EQ(result.Columns.size(), 1u);
    EXPECT_EQ(result.Columns[0]->Name, "ID");
    EXPECT_EQ(result.Columns[0]->DataType, 2);
    EXPECT_EQ(result.Columns[0]->Precision, 10);
  }
  void* none = nullptr;
  EXPECT_EQ(DirectOCIStmtGetNextResult(statement->AsHandle(), nullptr, &none, &type, 2), OCI_NO_DATA);

  // The caller frees the first: it closes its cursor (call 8, cursor 21)
  // and leaves its parent's list.
  wire.ServeReplies({test::EndOfCall13()});
  DirectOCIHandleFree(handles[0], 4);
  EXPECT_EQ(ToHex(wire.SentSinceLast()), ToHex(FromHex("03 08 00 01 15")));
  EXPECT_EQ(ImplicitCount(*statement), 1u);

  // Executing again frees the other first (cursor 22), then runs.
  wire.ServeReplies({test::EndOfCall13(), ExecOk(13, 5, 1)});
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(HexPrefix(wire.SentSinceLast(), 5), ToHex(FromHex("03 08 00 01 16")));
  EXPECT_EQ(ImplicitCount(*statement), 0u);
  EXPECT_TRUE(wire.ReplyConsumed());
}

TEST(NetStatementImplicitTest, ParentGoesWithItsResults) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skBegin, "BEGIN P; END;");
  wire.ServeReplies({Joined(ImplicitResultsMessage({21, 22}), ExecOk(13, 5, 1))});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->Execute(&error, 1, 0, 0), OCI_SUCCESS);
  wire.SentSinceLast();
  const int64_t alive = TNetHandle::InstanceCount();
  // Each result closes its cursor by call 8; the parent's own cursor waits
  // for the next call's piggy-back.
  wire.ServeReplies({test::EndOfCall13(), test::EndOfCall13()});
  statement.reset();
  EXPECT_EQ(ToHex(wire.SentSinceLast()), ToHex(FromHex("03 08 00 01 15  03 08 00 01 16")));
  EXPECT_EQ(wire.Context.CursorsToClose, std::vector<uint32_t>{5});
  // The parent, its two results and their two columns.
  EXPECT_EQ(TNetHandle::InstanceCount(), alive - 5);
}

TEST(NetStatementImplicitTest, ReplyFailingHalfWayFreesWhatItMade) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skBegin, "BEGIN P; END;");
  TBytes reply = ImplicitResultsMessage({21, 22});
  reply.resize(reply.size() - 10);
  wire.ServeReplies({reply});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->Execute(&error, 1, 0, 0), OCI_ERROR);
  EXPECT_EQ(error.Code, 3113);
  statement.reset();  // ASan: nothing leaked, nothing freed twice
}

// ---- Describe

TEST(NetStatementDescribeTest, CursorValueIsDescribedByCall98ForItsParameterCount) {
  // A cursor that arrived as a value: no connection reference yet.
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skUnknown, "");
  statement->CursorId = 9;
  // Message 8: a column list of three columns (CallMode 0: no extra byte).
  TTtcStream list;
  list.UB1(8).Var(3);
  const auto column = [&](uint8_t type, uint16_t scaleOrFraction, uint32_t size, uint32_t flags,
                          const std::string& name) {
    list.UB1(type).UB1(0).UB1(0).Var(scaleOrFraction).Var(size).Var(0).Var(flags);
    list.Var(0).Var(0).Var(0).UB1(1).Var(0);
    list.UB1(1).UB1(0).LengthAndClr(name).Var(0).Var(0).Var(0).Var(0);
  };
  column(180, 6, 11, 0, "T");           // TIMESTAMP(6)
  column(2, 0x81, 22, 0, "F");          // NUMBER with scale -127 (a FLOAT)
  column(1, 0, 40, 0x1000, "NAME");     // VARCHAR2 in characters
  list.Raw(test::EndOfCall13());
  wire.ServeReplies({list.Bytes});
  TNetErrorHandle error(&wire.Environment);
  uint32_t count = 0;
  ASSERT_EQ(statement->GetAttr(&count, nullptr, kNetAttrParamCount, &error), OCI_SUCCESS);
  EXPECT_EQ(count, 3u);
  // Call 98: mode 7, cursor 9, no text, options 2, 1, 1.
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(FromHex("03 62 00 07  01 09  00 00  01 02  01 01")));
  EXPECT_EQ(statement->Columns[0]->DataType, 187);
  EXPECT_EQ(statement->Columns[0]->FsPrecision, 6);
  EXPECT_EQ(statement->Columns[1]->DataType, 2);
  EXPECT_EQ(statement->Columns[1]->Scale, -127);
  EXPECT_EQ(statement->Columns[2]->CharUsed, 1);
  EXPECT_EQ(statement->Columns[2]->DataSize, 40u);
  EXPECT_EQ(statement->Columns[2]->Name, "NAME");
}

TEST(NetStatementDescribeTest, OldServersDescribeByPosition) {
  TExecWire wire(7, kRelease7);
  auto statement = NewStatement(wire, skQuery, "");
  statement->CursorId = 3;
  // Message 8: 2 columns of 2, each metadata, nullable and name length;
  // names block of 8 bytes "ID" 00 "NAME" 00.
  TTtcStream reply;
  reply.UB1(8).Var(2).Var(2);
  reply.UB1(2).UB1(0).UB1(10).Var(0).Var(22).Var(0).Var(0).UB1(0).UB1(2);
  reply.UB1(1).UB1(0).UB1(0).Var(0).Var(30).Var(0).Var(0).UB1(1).UB1(4);
  reply.Var(8).Hex("49 44 00 4E 41 4D 45 00").UB1(9);
  wire.ServeReplies({reply.Bytes});
  TNetErrorHandle error(&wire.Environment);
  ASSERT_EQ(statement->DescribeOnly(&error), OCI_SUCCESS);
  // Call 43: cursor 3, position 1, 1, 1, 32, 1, 1, 960 (0x3C0), 1.
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(FromHex("03 2B 00  01 03  01 01  01 01  01 20  01 01  02 03 C0  01")));
  ASSERT_EQ(statement->Columns.size(), 2u);
  EXPECT_EQ(statement->Columns[0]->Name, "ID");
  EXPECT_EQ(statement->Columns[1]->Name, "NAME");
  EXPECT_EQ(statement->Columns[1]->DataType, 1);
  EXPECT_EQ(statement->Columns[1]->DataSize, 30u);
}

TEST(NetStatementDescribeTest, DescribeByPositionThatMakesNoProgressFails) {
  // A reply without columns would be asked again forever.
  TExecWire wire(7, kRelease7);
  auto statement = NewStatement(wire, skQuery, "");
  statement->CursorId = 3;
  wire.ServeReplies({FromHex("09")});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(statement->DescribeOnly(&error), OCI_ERROR);
  EXPECT_EQ(error.Code, kNetProtocolError) << error.Message;
}

// ---- A query run again after its table was made again

struct TWireColumn {
  uint8_t Type;
  uint32_t Size;
  std::string Name;
};

// Describe information at TTC 13 in a reply of an all-in-one call.
TBytes DescribeInfoOf(std::initializer_list<TWireColumn> columns) {
  TTtcStream s;
  s.UB1(16).UB1(0);                           // message 16, no leading bytes
  s.Var(0).Var(columns.size()).UB1(0);        // skipped UB4; the count (above 0); CallMode 1 adds a byte
  for (const TWireColumn& c : columns) {
    s.UB1(c.Type).UB1(0).UB1(0).Var(0).Var(c.Size).Var(0).Var(0);
    s.Var(0).Var(0).Var(0).UB1(1).Var(c.Type == 1 ? c.Size : 0);
    s.UB1(1).UB1(0).LengthAndClr(c.Name).Var(0).Var(0).Var(0).Var(0);
  }
  s.Var(0).Var(0).Var(0).Var(0).Var(0).Var(0);
  return s.Bytes;
}

TEST(NetStatementReshapeTest, RowsOfOtherColumnsAreReadAndDroppedAndTheRunFails) {
  struct TRow {
    const char* Name;
    TBytes Describe;
    TBytes Row;
    int32_t Status;
    int32_t Code;
  };
  // The statement was described with one NUMBER column A (size 22).
  const TRow rows[] = {
      {"a column added", DescribeInfoOf({{2, 22, "A"}, {1, 20, "B"}}), FromHex("07 02 C1 03 03 74 77 6F"), OCI_ERROR,
       kNetNotInSelectListCode},
      {"the type changed", DescribeInfoOf({{1, 20, "A"}}), FromHex("07 03 74 77 6F"), OCI_ERROR,
       kNetInconsistentTypesCode},
      {"the width changed", DescribeInfoOf({{2, 21, "A"}}), FromHex("07 02 C1 03"), OCI_ERROR,
       kNetInconsistentTypesCode},
      {"the name changed", DescribeInfoOf({{2, 22, "Z"}}), FromHex("07 02 C1 03"), OCI_ERROR,
       kNetInconsistentTypesCode},
      {"the same columns", DescribeInfoOf({{2, 22, "A"}}), FromHex("07 02 C1 03"), OCI_SUCCESS, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TExecWire wire(13, kRelease12);
    auto statement = NewStatement(wire, skQuery, "SELECT * FROM T");
    statement->Parsed = statement->ExecutedBefore = true;
    statement->CursorId = 5;
    statement->CallMode = 1;
    auto column = std::make_unique<TNetColumnDescriptor>(statement.get());
    column->DataType = 2;
    column->DataSize = 22;
    column->IsNull = 1;
    column->CharsetForm = 1;
    column->Name = "A";
    statement->Columns.push_back(std::move(column));
    auto define = std::make_unique<TNetDefine>(statement.get());
    define->Discard = true;
    define->DataType = 2;
    define->DataSize = define->ValueSize = 22;
    TNetDefine* const callers = define.get();
    statement->Defines.push_back(std::move(define));
    const TBytes rowHeader = FromHex("06 00 00 00 00 00 00 00");
    wire.ServeReplies({Joined(Joined(Joined(row.Describe, rowHeader), row.Row), ExecOk(13, 5, 1, 3))});
    TNetErrorHandle error(&wire.Environment);
    EXPECT_EQ(statement->Execute(&error, 1, 0, 0), row.Status) << error.Message;
    EXPECT_EQ(error.Code, row.Code) << error.Message;
    // The reply was read to its end; the connection goes on.
    EXPECT_TRUE(wire.ReplyConsumed());
    EXPECT_TRUE(wire.Context.GetMarshaller().IsConnected());
    // The caller's define stays; the columns are the reply's.
    ASSERT_EQ(statement->Defines.size(), 1u);
    EXPECT_EQ(statement->Defines[0].get(), callers);
    if (row.Status == OCI_SUCCESS) {
      EXPECT_EQ(statement->CursorId, 5u);
      EXPECT_TRUE(wire.Context.CursorsToClose.empty());
      continue;
    }
    // The server cursor goes with the next call; the text is parsed anew.
    EXPECT_EQ(statement->CursorId, 0u);
    EXPECT_FALSE(statement->Parsed);
    EXPECT_EQ(wire.Context.CursorsToClose, std::vector<uint32_t>{5});
    EXPECT_EQ(statement->RowCache.LastRow, 0);
  }
}

// ---- Close

TEST(NetStatementCloseTest, CloseQueuesOrSendsByCallMode) {
  TExecWire wire(13, kRelease12);
  {
    auto statement = NewStatement(wire, skInsert, "X");
    statement->CursorId = 5;
    statement->CallMode = 1;
    statement->Parsed = true;
    statement->Columns.push_back(std::make_unique<TNetColumnDescriptor>(statement.get()));
    EXPECT_EQ(statement->CloseCursor(nullptr), OCI_SUCCESS);
    EXPECT_EQ(wire.Context.CursorsToClose, std::vector<uint32_t>{5});
    EXPECT_EQ(statement->CursorId, 0u);
    EXPECT_FALSE(statement->Parsed);
    EXPECT_TRUE(statement->Columns.empty());
    EXPECT_TRUE(wire.SentSinceLast().empty());
  }
  {
    auto statement = NewStatement(wire, skQuery, "X");
    statement->CursorId = 7;
    statement->ConnectionRef = wire.Context.MarshallerRef;
    statement->Marshaller = &wire.Context.GetMarshaller();
    wire.ServeReplies({test::EndOfCall13()});
    EXPECT_EQ(statement->CloseCursor(nullptr), OCI_SUCCESS);
    EXPECT_EQ(ToHex(wire.SentSinceLast()), ToHex(FromHex("03 08 00 01 07")));
    EXPECT_EQ(statement->CursorId, 0u);
    EXPECT_EQ(statement->State, 1);
  }
}

TEST(NetStatementCloseTest, StatementOfAClosedSessionSendsNothing) {
  TNetContextWire wire(13);
  auto statement = std::make_unique<TNetStatement>(&wire.Environment);
  statement->ServiceContext = &wire.Context;
  statement->CursorId = 7;
  statement->ConnectionRef = wire.Context.MarshallerRef;
  statement->Marshaller = &wire.Context.GetMarshaller();
  wire.Context.GetMarshaller().SetTransport(nullptr);  // the session's transport is gone
  statement.reset();
  EXPECT_TRUE(wire.Vio.Output.empty());
  EXPECT_TRUE(wire.Context.CursorsToClose.empty());
}

// ---- Attributes

TEST(NetStatementAttrTest, SqlFunctionCodeOfTheServersCommand) {
  // Command code to SQL function code, as the attribute table gives it.
  const std::pair<uint16_t, uint16_t> rows[] = {
      {1, 1},   {2, 3},   {3, 4},   {6, 5},   {7, 9},     {12, 8},    {47, 34}, {55, 2},
      {59, 59}, {98, 98}, {170, 170}, {192, 192}, {4, 0}, {100, 0}, {200, 0},  {0, 0},
  };
  TNetEnvironmentHandle environment(0);
  TNetStatement statement(&environment);
  for (const auto& [command, function] : rows) {
    statement.SqlCommand = command;
    uint16_t value = 0xFFFF;
    uint32_t size = 0;
    EXPECT_EQ(statement.GetAttr(&value, &size, kNetAttrSqlFunctionCode, nullptr), OCI_SUCCESS);
    EXPECT_EQ(value, function) << "command " << command;
    EXPECT_EQ(size, 2u);
  }
}

TEST(NetStatementAttrTest, AttributesAtTheirWidths) {
  TNetEnvironmentHandle environment(0);
  TNetStatement statement(&environment);
  statement.StatementKind = skDeclare;
  statement.ErrorOffset = 17;
  statement.State = 3;
  statement.RowCount = 10;
  // Rows 1 to 3 still wait in the row cache: 10 - 3 reached the caller.
  statement.RowCache.FirstRow = 1;
  statement.RowCache.LastRow = 3;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  EXPECT_EQ(statement.GetAttr(&u32, nullptr, kNetAttrRowCount, nullptr), OCI_SUCCESS);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(statement.GetAttr(&u16, nullptr, kNetAttrStatementType, nullptr), OCI_SUCCESS);
  EXPECT_EQ(u16, skDeclare);
  EXPECT_EQ(statement.GetAttr(&u16, nullptr, kNetAttrParseErrorOffset, nullptr), OCI_SUCCESS);
  EXPECT_EQ(u16, 17);
  EXPECT_EQ(statement.GetAttr(&i32, nullptr, kNetAttrStatementState, nullptr), OCI_SUCCESS);
  EXPECT_EQ(i32, 3);
  EXPECT_EQ(statement.GetAttr(&u32, nullptr, kNetAttrImplicitResultCount, nullptr), OCI_SUCCESS);
  EXPECT_EQ(u32, 0u);
  u32 = 25;
  EXPECT_EQ(statement.SetAttr(&u32, 4, kNetAttrPrefetchRows, nullptr), OCI_SUCCESS);
  EXPECT_EQ(statement.RowCache.PrefetchRows, 25);
  EXPECT_EQ(statement.SetAttr(&u32, 4, kNetAttrPrefetchMemory, nullptr), OCI_SUCCESS);
  EXPECT_EQ(statement.GetAttr(&u32, nullptr, 999, nullptr), OCI_INVALID_HANDLE);

  statement.LastRowid = {1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 4, 0, 5};
  statement.LastUrowid = {9, 9, 0};
  TNetRowidDescriptor rowid(&environment);
  EXPECT_EQ(statement.GetAttr(rowid.AsHandle(), nullptr, kNetAttrRowid, nullptr), OCI_SUCCESS);
  EXPECT_EQ(ToHex(TBytes(rowid.PhysicalRowid.begin(), rowid.PhysicalRowid.end())), "01000000020003000000040005");
  EXPECT_EQ(ToHex(rowid.UniversalRowid), "090900");
}

TEST(NetStatementAttrTest, ParametersByPosition) {
  TNetEnvironmentHandle environment(0);
  TNetStatement statement(&environment);
  statement.Columns.push_back(std::make_unique<TNetColumnDescriptor>(&statement));
  void* descriptor = nullptr;
  EXPECT_EQ(DirectOCIParamGet(statement.AsHandle(), 4, nullptr, &descriptor, 1), OCI_SUCCESS);
  EXPECT_EQ(descriptor, statement.Columns[0]->AsHandle());
  EXPECT_EQ(DirectOCIParamGet(statement.AsHandle(), 4, nullptr, &descriptor, 2), OCI_NO_DATA);
  EXPECT_THROW(DirectOCIParamGet(statement.AsHandle(), 4, nullptr, &descriptor, 0), EListError);
}

TEST(NetStatementAttrTest, ExecuteRoutineDescribesOnlyWithMode0x10) {
  TExecWire wire(13, kRelease12);
  auto statement = NewStatement(wire, skQuery, "SELECT 1 FROM DUAL");
  statement->ServiceContext = nullptr;
  wire.ServeReplies({Joined(FromHex("08 00"), test::EndOfCall13())});
  TNetErrorHandle error(&wire.Environment);
  EXPECT_EQ(DirectOCIStmtExecute(wire.Context.AsHandle(), statement->AsHandle(), error.AsHandle(), 0, 0, nullptr,
                                 nullptr, 0x10),
            OCI_SUCCESS);
  EXPECT_EQ(statement->ServiceContext, &wire.Context);
  EXPECT_EQ(HexPrefix(wire.Sent(), 3), "036200");
  EXPECT_EQ(statement->State, 1);
}

}  // namespace
}  // namespace kx
