#include "oracle/direct/OraNetAno.h"

#include "oracle/direct/OraNetSupport.h"

namespace kx {

void TNetAnoNegotiator::SetConnectInfo(uint16_t version, uint16_t options, uint16_t byteOrder, uint8_t flags0,
                                       uint8_t flags1) {
  Version = version;
  ServiceOptions = options;
  ByteOrder = byteOrder;
  Flags0 = flags0;
  Flags1 = flags1;
}

bool TNetAnoNegotiator::IsRequired() const {
  return (Flags0 & kAnoFlags0Mask) == kAnoFlags0Wanted && (Flags1 & kAnoFlags1Disabled) == 0;
}

void TNetAnoNegotiator::Negotiate() { RaiseNetErrorText(SNetAnoNotAvailable); }

int32_t TNetAnoNegotiator::EncryptPacket(std::span<uint8_t>, int32_t length) { return length; }

int32_t TNetAnoNegotiator::DecryptPacket(std::span<uint8_t>, int32_t length) { return length; }

}  // namespace kx
