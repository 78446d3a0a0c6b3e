// Fuzz target: the replies of the TTC protocol and data-type negotiation.
//
// Input: a configuration byte (bits 0-1 what runs: the protocol reply, the
// data-type reply, or the whole negotiation; bit 2 a password change; bit 3
// short transport reads; bits 4-5 the DATA packet size), the TTC version
// for a data-type reply read alone, the time-zone byte sent, a session
// character set byte, a 2-byte split point, then the stream.  The whole
// negotiation reads the stream before the split point as the protocol
// reply and the rest as the data-type reply, each in packets of its own.
// What the readers settle is checked against the version table.
#include <algorithm>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetNegotiation.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::negotiation {

constexpr size_t kChunks[] = {1, 7, 255, 8000};
constexpr uint16_t kSessionCharsets[] = {0, 873, 871, 31, 178, 2000, 870, 1};

void CheckVersion(const TNetServiceContext& context) {
  const uint8_t ttc = context.TtcVersion;
  KX_FUZZ_CHECK(ttc >= 4 && ttc <= 21);
  KX_FUZZ_CHECK(context.GetMarshaller().TtcVersion == ttc);
  const TNetTtcVersion row = ttc < 6 ? NetTtcVersionOf(ttc, 0) : NetTtcVersionOf(6, static_cast<uint8_t>(ttc - 6));
  KX_FUZZ_CHECK(row.TtcVersion == ttc && row.VersionNumber == context.VersionNumber);
  KX_FUZZ_CHECK(context.ServerCompileCaps.size() <= 255 && context.ServerRuntimeCaps.size() <= 255);
  KX_FUZZ_CHECK(ttc > 5 || context.ServerCompileCaps.empty());
}

void CheckDataTypes(const TNetServiceContext& context) {
  const TNetMarshaller& m = context.GetMarshaller();
  KX_FUZZ_CHECK(m.IntRep[0] == 0 && m.IntRep[1] == 1 && m.IntRep[2] == 1 && m.IntRep[3] == 1);
  KX_FUZZ_CHECK(context.TtcVersion >= 13 || !context.TzMismatch);
}

}  // namespace kx::fuzz::negotiation

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::negotiation;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t ttcAlone = input.Byte();
  const uint8_t timeZoneByte = input.Byte();
  const uint8_t charset = input.Byte();
  const size_t split = input.Word();
  const std::span<const uint8_t> stream = input.Rest();
  const size_t chunk = kChunks[(config >> 4) & 3];

  test::TNetMemoryVio vio;
  vio.MaxRead = (config & 0x08) ? 3 : 0;
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  context.SessionCharsetId = kSessionCharsets[charset & 7];
  try {
    switch (config & 3) {
      case 0:
        m.IntRep = {0, 2, 1, 1};
        vio.Input = test::NetDataPackets(stream, chunk);
        ReadProtocolReply(context);
        CheckVersion(context);
        break;
      case 1:
        m.IntRep = {0, 0, 1, 1};
        m.ClrRep = 2;
        context.TtcVersion = static_cast<uint8_t>(4 + ttcAlone % 18);
        m.TtcVersion = context.TtcVersion;
        vio.Input = test::NetDataPackets(stream, chunk);
        ReadDataTypeReply(context, timeZoneByte);
        CheckDataTypes(context);
        break;
      default: {
        const size_t at = std::min(split, stream.size());
        vio.Input = test::NetDataPackets(stream.first(at), chunk);
        const TBytes second = test::NetDataPackets(stream.subspan(at), chunk);
        vio.Input.insert(vio.Input.end(), second.begin(), second.end());
        m.IntRep = {0, 0, 0, 1};
        NegotiateSession(context, (config & 4) != 0);
        CheckVersion(context);
        CheckDataTypes(context);
        KX_FUZZ_CHECK(context.SessionCharsetId != 0);
        KX_FUZZ_CHECK(context.MaxStringSize == 32767 || context.MaxStringSize == context.MaxVarchar);
        KX_FUZZ_CHECK(m.ClrRep == 2);
        break;
      }
    }
  } catch (const Exception&) {
  }
  KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize && m.ReadSize <= static_cast<int32_t>(m.ReadBuffer.size()));
  return 0;
}
