// Fuzz target: a parsed query executed again, whose reply brings its first
// rows into the row cache (row headers, row data, bit vectors, describe
// information, the end of the rows or an error behind some rows), then the
// fetches that hand those rows out and ask the server for more.
//
// Input: a configuration byte (bits 0-1 the TTC version; bits 2-3 the DATA
// packet size; bit 4 changes the first define to a text define between the
// execution and the first fetch, so that the execution runs again; bits 5-7
// the prefetch count less one), a column count byte (mod 4 + 1), per column
// a wire type, a define type (indices into the tables below) and a buffer
// size byte, a byte whose low nibble is the rows each fetch asks for (mod 3
// + 1), then the stream framed into DATA packets.  Every buffer is a heap
// block of exactly its size, so the sanitizer sees any write past it; no
// handle may outlive the statement.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx::fuzz::executerows {

constexpr uint8_t kTtcVersions[] = {9, 10, 13, 21};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
// Column types a fetch ahead of the defines may hold, and a LOB and LONG
// that keep it from asking.
constexpr uint16_t kWireTypes[] = {1, 2, 12, 23, 96, 100, 101, 180, 181, 182, 183, 231, 8, 112};
constexpr uint16_t kDefineTypes[] = {1, 2, 3, 4, 5, 6, 12, 23, 68, 96, 97, 100, 101, 8};

bool IsStatus(int32_t status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_NO_DATA || status == OCI_ERROR;
}

struct TBuffer {
  std::unique_ptr<uint8_t[]> Bytes;
  int16_t Indicator[3] = {};
  uint16_t Length[3] = {};
  uint16_t ReturnCode[3] = {};
};

void Run(TFuzzInput& input) {
  const uint8_t config = input.Byte();
  const size_t columns = input.Byte() % 4 + 1;
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = kTtcVersions[config & 3];
  // What the client's own capability vector yields (NetCallStatusFields).
  m.CallStatusFields = m.TtcVersion >= 13 ? kNetStatusWide : 0;
  context.TtcVersion = m.TtcVersion;
  context.VersionNumber = 12100;
  TNetErrorHandle error(&environment);
  std::vector<std::unique_ptr<TBuffer>> buffers;
  // Declared before the statement: its end closes the cursor over the
  // transport.
  std::optional<test::TNetMemoryVio> vio;
  const int64_t handles = TNetHandle::InstanceCount();
  {
    TNetStatement statement(&environment);
    statement.ServiceContext = &context;
    statement.StatementKind = skQuery;
    statement.SqlText = "X";
    statement.CursorId = 5;
    statement.Parsed = statement.ExecutedBefore = true;
    statement.RowCache.PrefetchRows = (config >> 5) + 1;
    for (size_t i = 0; i < columns; ++i) {
      auto column = std::make_unique<TNetColumnDescriptor>(&statement);
      column->DataType = kWireTypes[input.Byte() % std::size(kWireTypes)];
      const uint16_t defineType = kDefineTypes[input.Byte() % std::size(kDefineTypes)];
      const int32_t size = input.Byte() % 48;
      column->DataSize = static_cast<uint32_t>(size);
      statement.Columns.push_back(std::move(column));
      auto buffer = std::make_unique<TBuffer>();
      // Three rows a fetch at most.
      buffer->Bytes.reset(new uint8_t[static_cast<size_t>(3 * size) + 1]);
      auto define = std::make_unique<TNetDefine>(&statement);
      define->DataType = defineType;
      define->ValuePtr = buffer->Bytes.get();
      define->ValueSize = size;
      define->IndicatorPtr = buffer->Indicator;
      define->LengthPtr = buffer->Length;
      define->ReturnCodePtr = buffer->ReturnCode;
      statement.Defines.push_back(std::move(define));
      buffers.push_back(std::move(buffer));
    }
    const uint32_t rows = input.Byte() % 3 + 1;
    vio.emplace(test::NetDataPackets(input.Rest(), kChunks[(config >> 2) & 3]));
    m.SetTransport(&*vio);
    // Nothing may raise: the operations map every failure to a status.
    int32_t status = statement.Execute(&error, 0, 0, 0);
    KX_FUZZ_CHECK(IsStatus(status));
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
      if (config & 0x10) statement.Defines[0]->DataType = 1;
      for (int fetch = 0; fetch < 8; ++fetch) {
        status = statement.Fetch(&error, rows);
        KX_FUZZ_CHECK(IsStatus(status));
        if (status == OCI_NO_DATA || status == OCI_ERROR) break;
      }
    }
    uint32_t rowCount = 0;
    KX_FUZZ_CHECK(statement.GetAttr(&rowCount, nullptr, kNetAttrRowCount, &error) == OCI_SUCCESS);
  }
  KX_FUZZ_CHECK(TNetHandle::InstanceCount() == handles);
}

}  // namespace kx::fuzz::executerows

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput input(data, size);
  kx::fuzz::executerows::Run(input);
  return 0;
}
