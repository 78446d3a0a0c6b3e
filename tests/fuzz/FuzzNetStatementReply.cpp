// Fuzz target: a statement's execution and describe over a server's byte
// stream: the reply loop of the statement calls (row headers, return
// parameters, I/O vectors, bit vectors, describe information, implicit
// results), open and close cursor, and the describe calls by text and by
// position.
//
// Input: a configuration byte (bits 0-2 the TTC version; bit 3 a release
// below 8000; bits 4-5 the operation: execute once, execute three
// iterations from row 1, describe only, the parameter count of a cursor
// received as a value; bits 6-7 the DATA packet size), a byte whose value
// modulo 11 is the statement kind, then the stream framed into DATA
// packets.  The statement has no binds and no defines.  After the operation
// its attributes are read, and it goes with its implicit results, whose
// cursors are closed over the rest of the stream; no handle may outlive it.
#include <cstdint>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx::fuzz::statementreply {

constexpr uint8_t kTtcVersions[] = {5, 7, 8, 9, 10, 11, 13, 21};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
constexpr uint16_t kOldRelease = 7300;
constexpr uint16_t kRelease = 12100;

bool IsStatus(int32_t status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_NO_DATA || status == OCI_ERROR;
}

void Run(TNetStatement& statement, TNetErrorHandle& error, uint8_t operation) {
  switch (operation) {
    case 0:
      KX_FUZZ_CHECK(IsStatus(statement.Execute(&error, 1, 0, 0)));
      break;
    case 1:
      KX_FUZZ_CHECK(IsStatus(statement.Execute(&error, 3, 1, 0x80)));
      break;
    case 2:
      KX_FUZZ_CHECK(IsStatus(statement.DescribeOnly(&error)));
      break;
    default: {
      statement.CursorId = 9;
      uint32_t count = 0;
      KX_FUZZ_CHECK(IsStatus(statement.GetAttr(&count, nullptr, kNetAttrParamCount, &error)));
      KX_FUZZ_CHECK(count == statement.Columns.size() || count == 0);
      break;
    }
  }
  uint32_t results = 0;
  KX_FUZZ_CHECK(statement.GetAttr(&results, nullptr, kNetAttrImplicitResultCount, &error) == OCI_SUCCESS);
  KX_FUZZ_CHECK(results == statement.ImplicitResults.size());
  for (const auto& result : statement.ImplicitResults) {
    KX_FUZZ_CHECK(result->ParentStatement == &statement);
    KX_FUZZ_CHECK(result->CallMode == 0 || result->CursorId == 0);
  }
  uint32_t rowCount = 0;
  KX_FUZZ_CHECK(statement.GetAttr(&rowCount, nullptr, kNetAttrRowCount, &error) == OCI_SUCCESS);
}

}  // namespace kx::fuzz::statementreply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::statementreply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t kind = input.Byte() % 11;
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[config >> 6]));
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = kTtcVersions[config & 7];
  // What the client's own capability vector yields (NetCallStatusFields).
  m.CallStatusFields = m.TtcVersion >= 13 ? kNetStatusWide : 0;
  context.TtcVersion = m.TtcVersion;
  context.VersionNumber = (config & 0x08) ? kOldRelease : kRelease;
  TNetErrorHandle error(&environment);
  const int64_t handles = TNetHandle::InstanceCount();
  {
    TNetStatement statement(&environment);
    statement.ServiceContext = &context;
    statement.StatementKind = kind;
    statement.SqlText = "X";
    // Nothing may raise: the operations map every failure to a status.
    Run(statement, error, (config >> 4) & 3);
  }
  KX_FUZZ_CHECK(TNetHandle::InstanceCount() == handles);
  return 0;
}
