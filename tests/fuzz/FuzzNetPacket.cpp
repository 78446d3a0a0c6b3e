// Fuzz target: the TNS packet layer over a listener's and a server's byte
// stream.
//
// Input: one configuration byte (bit 0: packets start with 4-byte lengths,
// as after an ACCEPT of version 315; bits 1-2: the most bytes one transport
// read gives: all, 1, 7 or 300; bit 3: the DATA stream first), then the
// stream.  The connect phase reads packets and takes ACCEPT, REFUSE and
// REDIRECT apart as the connect exchange does; the stream phase reads
// bytes through the DATA stream, markers and breaks included.  Each phase
// runs until something raises, as a connection would be dropped; the bounds
// of the packet buffers and the data units are checked after each step.
#include <vector>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx::fuzz::packet {

constexpr int32_t kMaxReads[] = {0, 1, 7, 300};

void CheckBounds(const TNetMarshaller& m) {
  KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize);
  KX_FUZZ_CHECK(m.ReadSize >= 0 && static_cast<size_t>(m.ReadSize) <= m.ReadBuffer.size());
  KX_FUZZ_CHECK(m.WriteLimit > kNetDataHeaderSize && static_cast<size_t>(m.WriteLimit) <= m.WriteBuffer.size());
  KX_FUZZ_CHECK(m.WritePos >= kNetDataHeaderSize && m.WritePos <= m.WriteLimit);
}

void ConnectPhase(TNetMarshaller& m) {
  for (int step = 0; step < 64; ++step) {
    uint8_t type = 0;
    uint8_t flags = 0;
    const int32_t length = m.ReadPacket(type, flags);
    KX_FUZZ_CHECK(length >= kNetPacketHeaderSize && static_cast<size_t>(length) <= m.ReadBuffer.size());
    switch (type) {
      case ptAccept:
        m.ReadAccept(length);
        KX_FUZZ_CHECK(m.Sdu >= kNetMinimumSdu && m.Tdu >= m.Sdu);
        m.Ano->IsRequired();
        break;
      case ptRefuse:
        try {
          m.RaiseRefuse(length);
        } catch (const EDBError& e) {
          KX_FUZZ_CHECK(e.Code > 0 && !e.Message().empty());
        }
        break;
      case ptRedirect: {
        const TNetRedirect redirect = m.ReadRedirect(length);
        KX_FUZZ_CHECK(redirect.Address.size() + redirect.ConnectData.size() < static_cast<size_t>(length));
        ExtractDescriptorValue(redirect.Address, "HOST");
        ExtractDescriptorValue(redirect.Address, "PORT");
        break;
      }
      default:
        break;
    }
    CheckBounds(m);
  }
}

void StreamPhase(TNetMarshaller& m) {
  for (int step = 0; step < 65536; ++step) {
    m.ReadUB1();
    CheckBounds(m);
  }
}

}  // namespace kx::fuzz::packet

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::packet;
  fuzz::EnsureStarted();
  if (size < 1) return 0;
  const uint8_t config = data[0];
  test::TNetMemoryVio vio(TBytes(data + 1, data + size));
  vio.MaxRead = kMaxReads[(config >> 1) & 3];
  TNetMarshaller m;
  m.SetTransport(&vio);
  m.LargePacketLengths = (config & 1) != 0;
  const bool streamFirst = (config & 8) != 0;
  for (int phase = 0; phase < 2; ++phase) {
    try {
      if ((phase == 0) != streamFirst)
        ConnectPhase(m);
      else
        StreamPhase(m);
    } catch (const Exception&) {
      // The connection is dropped here; the next phase reads what is left.
    }
    CheckBounds(m);
  }
  return 0;
}
