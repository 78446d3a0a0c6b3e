// Fuzz target: the replies of the LOB function call (function 96) read by a
// locator's operations, and the LOB prefetch record of a row, over a
// server's byte stream.
//
// Input: a configuration byte (bits 0-2 the operation: 0 length, 1 read of
// 16 characters, 2 piecewise read, 3 write, 4 create temporary, 5 file
// exists, 6 the prefetch reader, 7 piecewise read in a UTF-16 environment;
// bits 3-4 the DATA packet size; bit 5 short transport reads; bit 6 the
// locator marks a variable-width character set; bit 7 TTC version 8 and
// release 8.1.7 instead of 11 and 19c), the read buffer size in units of 16
// bytes (the prefetch size for operation 6), then the stream framed into
// DATA packets.  Every operation runs until it returns; its status, the
// amount it reports against the buffer and the locator image are checked.
#include <cstring>
#include <memory>
#include <vector>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::lobreply {

constexpr size_t kLobChunks[] = {1, 7, 255, 8000};
constexpr size_t kLobImage = 40;

bool KnownStatus(int32_t status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_NEED_DATA || status == OCI_ERROR ||
         status == OCI_NO_DATA;
}

}  // namespace kx::fuzz::lobreply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::lobreply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint32_t bufferSize = static_cast<uint32_t>(input.Byte()) * 16;
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kLobChunks[(config >> 3) & 3]));
  vio.MaxRead = (config & 0x20) ? 3 : 0;
  const bool old = (config & 0x80) != 0;
  const uint8_t op = config & 7;
  TNetEnvironmentHandle environment(0);
  environment.Utf16 = op == 7;
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = old ? 8 : 11;
  context.TtcVersion = m.TtcVersion;
  context.ServerVersion = old ? 8170 : 19000;
  context.Charsets.SetServerCharsetId(873);
  context.Charsets.SetSessionCharsetId(873);
  context.Charsets.SetServerNcharCharsetId(2000);
  context.Charsets.SetTtcVersion(m.TtcVersion);
  TNetErrorHandle error(&environment);

  if (op == 6) {
    try {
      auto record = TNetLobLocator::ReadPrefetch(m, kNetLobClob, bufferSize);
      KX_FUZZ_CHECK(record != nullptr);
      // Data is kept only for a LOB that fits the prefetch size.
      KX_FUZZ_CHECK(record->Data.empty() || record->Length <= bufferSize);
    } catch (const Exception&) {
    }
    return 0;
  }

  TNetLobLocator lob(&environment, op == 5 ? kNetLobBfile : kNetLobClob, 1);
  lob.Locator.assign(kLobImage, 0x30);
  lob.Locator[0] = 0;
  lob.Locator[1] = kLobImage - 2;
  lob.Locator[6] = (config & 0x40) ? kLobImageVariableWidth : 0;
  // The caller's buffer, exactly as large as said, so that a write past it
  // is caught.
  std::vector<uint8_t> buffer(bufferSize);
  uint8_t* bufferData = bufferSize > 0 ? buffer.data() : nullptr;
  int32_t status = OCI_SUCCESS;
  switch (op) {
    case 0: {
      uint32_t length = 0;
      status = lob.GetLength(&context, &error, length);
      break;
    }
    case 1: {
      uint32_t amount = 16;
      status = lob.Read(&context, &error, amount, 1, bufferData, bufferSize, 0, 0);
      if (status == OCI_SUCCESS) KX_FUZZ_CHECK(amount <= bufferSize);
      break;
    }
    case 2:
    case 7:
      for (int piece = 0; piece < 64; ++piece) {
        uint32_t amount = 0;
        status = lob.Read(&context, &error, amount, 0, bufferData, bufferSize, 0, 0);
        if (status == OCI_SUCCESS || status == OCI_NEED_DATA)
          KX_FUZZ_CHECK(static_cast<uint64_t>(amount) * (op == 7 ? 2 : 1) <= bufferSize);
        if (status != OCI_NEED_DATA) break;
      }
      KX_FUZZ_CHECK(status != OCI_NEED_DATA || lob.PollOffset != 0);
      break;
    case 3: {
      const uint8_t text[] = "written";
      uint32_t amount = 7;
      status = lob.Write(&context, &error, amount, 1, text, 7, 0, 0);
      break;
    }
    case 4:
      status = lob.CreateTemporary(&context, &error, 0, 1, 2, true, 10);
      KX_FUZZ_CHECK(lob.Locator.size() == kLobImage);
      break;
    default: {
      bool exists = false;
      status = lob.FileExists(&context, &error, exists);
      KX_FUZZ_CHECK(lob.Locator.size() == kLobFileImageSize);
      break;
    }
  }
  KX_FUZZ_CHECK(KnownStatus(status));
  KX_FUZZ_CHECK(status != OCI_ERROR || error.Code != 0);
  if (op != 4 && op != 5) KX_FUZZ_CHECK(lob.Locator.size() == kLobImage);
  KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize && m.ReadSize <= static_cast<int32_t>(m.ReadBuffer.size()));
  return 0;
}
