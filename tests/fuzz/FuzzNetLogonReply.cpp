// Fuzz target: the server's replies to the logon messages (the positional
// 'R'/'Q' and the key/value 'v'/'s' rounds, the flagged session begin and
// the password change), over a server's byte stream.
//
// Input: a configuration byte (bits 0-1 the exchange: 0 the positional
// rounds, 1 the key/value rounds, 2 the flagged message, 3 the password
// change; bits 2-3 the TTC version of the key/value forms; bits 4-5 the DATA
// packet size; bit 6 short transport reads; bit 7 a SYSDBA logon), the
// server's logon flags (byte 4 of its compile-time capabilities), then the
// stream framed into DATA packets.  The client's random bytes are a fixed
// stream, so a run repeats.  Every exchange returns a call status or raises
// one of the library's exceptions; the reader never runs past what it read.
#include <memory>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLogon.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::logonreply {

constexpr uint8_t kKeyValueTtcVersions[] = {5, 6, 9, 13};
constexpr size_t kChunks[] = {1, 7, 255, 8000};

void FixedRandom(uint8_t* data, size_t size) {
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(37 * k + 11);
}

int32_t RunExchange(TNetServiceContext& context, TNetErrorHandle& error, uint8_t exchange, uint32_t mode) {
  if (exchange == 0) {
    TNetPositionalLogonMessage m(context);
    m.Random = FixedRandom;
    m.SendFirst("SCOTT", mode);
    const int32_t status = m.ReceiveFirst(&error);
    if (status != 0 && status != 1) return status;
    m.SendSecond("SCOTT", "tiger", mode);
    return m.ReceiveSecond(&error);
  }
  TNetKeyValueLogonMessage m(context);
  m.Random = FixedRandom;
  if (exchange == 2) {
    m.SendFlagged();
    return m.ReceiveFlagged(&error);
  }
  m.SendFirst("SCOTT", mode);
  int32_t status = m.ReceiveFirst(&error);
  if (status != 0 && status != 1) return status;
  if (exchange == 3) {
    m.SendWithNewPassword("SCOTT", "tiger", "lion", mode);
    status = m.ReceiveWithNewPassword(&error);
  } else {
    m.SendSecond("SCOTT", "tiger", mode);
    status = m.ReceiveSecond(&error);
  }
  return status;
}

}  // namespace kx::fuzz::logonreply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::logonreply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t logonFlags = input.Byte();
  const std::span<const uint8_t> stream = input.Rest();

  const uint8_t exchange = config & 3;
  const uint8_t ttc = exchange == 0 ? 4 : kKeyValueTtcVersions[(config >> 2) & 3];
  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[(config >> 4) & 3]));
  vio.MaxRead = (config & 0x40) ? 3 : 0;
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = ttc;
  context.TtcVersion = ttc;
  // Every form the replies can lead to, the DES-based ones included.
  context.MinLogonScheme = lsPositional;
  context.ServerCompileCaps = {0, 0, 0, 0, logonFlags, 0};
  TNetErrorHandle error(&environment);
  try {
    const int32_t status = RunExchange(context, error, exchange, (config & 0x80) ? kNetModeSysDba : 0);
    KX_FUZZ_CHECK(status != OCI_ERROR || error.Code != 0);
  } catch (const Exception&) {
  }
  KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize && m.ReadSize <= static_cast<int32_t>(m.ReadBuffer.size()));
  return 0;
}
