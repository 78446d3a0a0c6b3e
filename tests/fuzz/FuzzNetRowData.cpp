// Fuzz target: row data and out-bind values from server bytes, read and
// converted into define and bind buffers.
//
// Input: a header, then the server's bytes.  Header: call mode (mod 3), a
// column count (mod 4 + 1), per column a wire type, a define type (both
// indices into the tables below) and a buffer size byte, then a byte whose
// low bit asks for a bit vector (the next byte) on rows after the first and
// whose bit 1 reads out binds instead of rows.  Every buffer is a heap block
// of exactly its size, so the sanitizer sees any write past it; descriptor
// and handle types get a real descriptor.
#include <memory>
#include <optional>
#include <vector>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx::fuzz::rowdata {

constexpr uint16_t kWireTypes[] = {1, 2, 8, 11, 12, 21, 22, 23, 24, 96, 100, 101, 102, 104, 108,
                                   112, 113, 180, 181, 182, 183, 187, 188, 189, 190, 208, 231, 232};
constexpr uint16_t kDefineTypes[] = {1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 21, 22, 23, 24, 68, 96, 97,
                                     100, 101, 102, 104, 187, 188, 189, 190, 232};

// One define's buffer: raw bytes, or a pointer to a descriptor it owns.
struct TBuffer {
  std::unique_ptr<uint8_t[]> Bytes;
  std::unique_ptr<TNetHandle> Descriptor;
  void* Handle = nullptr;
  int16_t Indicator[2] = {};
  uint16_t Length[2] = {};
  uint16_t ReturnCode[2] = {};
};

void Run(TFuzzInput& input) {
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  context.TtcVersion = 10 + input.Byte() % 4;
  context.VersionNumber = 12000;
  context.DbTimeZoneMinutes = static_cast<int8_t>(input.Byte()) * 15;
  context.Charsets.SetSessionCharsetId(input.Byte() % 2 ? 873 : 31);
  // Declared before the statements: the end of one with a cursor closes it
  // over the transport.
  std::optional<test::TNetMemoryVio> vio;
  TNetStatement statement(&environment);
  statement.ServiceContext = &context;
  statement.CallMode = static_cast<uint8_t>(input.Byte() % 3);
  const size_t columns = input.Byte() % 4 + 1;
  std::vector<std::unique_ptr<TBuffer>> buffers;
  std::vector<std::unique_ptr<TNetStatement>> cursors;
  for (size_t i = 0; i < columns; ++i) {
    const uint16_t wireType = kWireTypes[input.Byte() % std::size(kWireTypes)];
    const uint16_t defineType = kDefineTypes[input.Byte() % std::size(kDefineTypes)];
    const int32_t size = input.Byte() % 48;
    auto column = std::make_unique<TNetColumnDescriptor>(&statement);
    column->DataType = wireType;
    column->DataSize = input.Byte();
    statement.Columns.push_back(std::move(column));
    auto buffer = std::make_unique<TBuffer>();
    auto define = std::make_unique<TNetDefine>(&statement);
    define->DataType = defineType;
    define->CharsetId = input.Byte() % 2 ? 1000 : 0;
    switch (defineType) {
      case 187:
      case 188:
      case 232:
        buffer->Descriptor = CreateNetDescriptor(defineType == 187 ? 68 : defineType == 188 ? 69 : 70, &environment);
        break;
      case 189:
      case 190:
        buffer->Descriptor = CreateNetDescriptor(defineType == 189 ? OCI_DTYPE_INTERVAL_YM : OCI_DTYPE_INTERVAL_DS,
                                                 &environment);
        break;
      case 104:
        buffer->Descriptor = CreateNetDescriptor(OCI_DTYPE_ROWID, &environment);
        break;
      case 102:
        cursors.push_back(std::make_unique<TNetStatement>(&environment));
        buffer->Handle = cursors.back()->AsHandle();
        break;
      default:
        break;
    }
    if (buffer->Descriptor) buffer->Handle = buffer->Descriptor->AsHandle();
    if (buffer->Handle) {
      // Two rows of handles: the same one twice.
      buffer->Bytes.reset(new uint8_t[2 * sizeof(void*)]);
      std::memcpy(buffer->Bytes.get(), &buffer->Handle, sizeof(void*));
      std::memcpy(buffer->Bytes.get() + sizeof(void*), &buffer->Handle, sizeof(void*));
      define->ValueSize = sizeof(void*);
    } else {
      buffer->Bytes.reset(new uint8_t[static_cast<size_t>(2 * size) + 1]);
      define->ValueSize = size;
    }
    define->ValuePtr = buffer->Bytes.get();
    define->IndicatorPtr = buffer->Indicator;
    define->LengthPtr = buffer->Length;
    define->ReturnCodePtr = buffer->ReturnCode;
    statement.Defines.push_back(std::move(define));
    buffers.push_back(std::move(buffer));
  }
  const uint8_t flags = input.Byte();
  const TBytes bitVector{input.Byte()};

  vio.emplace(test::NetDataPackets(input.Rest(), 64));
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&*vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = context.TtcVersion;
  statement.Marshaller = &m;
  try {
    if (flags & 2) {
      for (size_t i = 0; i < columns; ++i) {
        auto bind = std::make_unique<TNetBind>(&statement);
        const TNetDefine& define = *statement.Defines[i];
        bind->DataType = define.DataType;
        bind->ValuePtr = define.ValuePtr;
        bind->ValueSize = define.ValueSize;
        bind->IndicatorPtr = define.IndicatorPtr;
        bind->LengthPtr = define.LengthPtr;
        bind->MaxArrayLength = (flags & 4) ? 2 : 0;
        statement.Binds.push_back(std::move(bind));
        statement.BindDirections.push_back(0x10);
      }
      statement.Returning = (flags & 8) != 0;
      TNetBindRefs binds = statement.BindRefs();
      statement.ReadOutBinds(binds);
      return;
    }
    statement.RowCache.PrefetchRows = 4;
    statement.RowCache.Prepare(&statement.Defines);
    statement.RowsRequested = 2;
    for (int row = 0; row < 6; ++row) statement.ReadRow(row > 0 && (flags & 1) ? &bitVector : nullptr);
  } catch (const Exception&) {
    return;
  }
  // Rows the reads buffered go out through a fetch that needs no wire.
  statement.RowCache.LastStatus = 100;
  statement.RowCache.PrefetchAllowed = true;
  TNetErrorHandle error(&environment);
  const int32_t status = statement.Fetch(&error, 2);
  KX_FUZZ_CHECK(status == 0 || status == 1 || status == 100 || status == -1);
}

}  // namespace kx::fuzz::rowdata

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput input(data, size);
  kx::fuzz::rowdata::Run(input);
  return 0;
}
