// The network encryption and integrity negotiator of one TNS connection, as
// far as the packet layer calls it.
//
// The packet layer asks it whether the CONNECT offers network services
// (Enabled), hands it the ACCEPT values (SetConnectInfo), asks whether the
// server requires the exchange (IsRequired) and runs it (Negotiate), and
// passes every packet but markers through EncryptPacket and DecryptPacket
// while protection is Active.  This version protects nothing: it never
// becomes Active, its packet operations leave the packet as it is, and
// Negotiate refuses with a clear error, so a server that requires the
// exchange fails the connect instead of receiving requests it cannot read.
//
// Owned by its TNetMarshaller, which it does not own; used by the thread
// that drives the connection only.
#pragma once

#include <cstdint>
#include <span>

#include "core/KxObject.h"

namespace kx {

class TNetMarshaller;

inline constexpr const char* SNetAnoNotAvailable =
    "The server requires network encryption or integrity, which this client does not provide yet";

// The two ACCEPT flag bits that ask for the exchange: bit 0 of connect
// flags 0 set with bit 2 clear, and bit 3 of connect flags 1 clear.
inline constexpr uint8_t kAnoFlags0Mask = 0x05;
inline constexpr uint8_t kAnoFlags0Wanted = 0x01;
inline constexpr uint8_t kAnoFlags1Disabled = 0x08;

class TNetAnoNegotiator : public TKxObject {
  KX_DECLARE_CLASS(TNetAnoNegotiator, TKxObject)

 public:
  explicit TNetAnoNegotiator(TNetMarshaller& marshaller) : FMarshaller(marshaller) {}

  // The ACCEPT's version (bytes 8-9), service options (10-11), value of one
  // in hardware (16-17) and connect flags (22, 23).
  void SetConnectInfo(uint16_t version, uint16_t options, uint16_t byteOrder, uint8_t flags0, uint8_t flags1);
  // True when the ACCEPT asks for the exchange.
  bool IsRequired() const;
  // Runs the exchange; raises SNetAnoNotAvailable in this version.
  void Negotiate();
  // buffer holds a whole packet of length bytes, payload from offset 10;
  // returns the packet's new length.  Unchanged while not Active.
  int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length);
  int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length);
  // After a break and reset exchange.
  void ResetCiphers() {}

  TNetMarshaller& Marshaller() const { return FMarshaller; }

  // The CONNECT offers network services (connect flags 1) or not (4).
  bool Enabled = false;
  // Packets are protected.
  bool Active = false;
  uint16_t Version = 0;
  uint16_t ServiceOptions = 0;
  uint16_t ByteOrder = 0;
  uint8_t Flags0 = 0;
  uint8_t Flags1 = 0;

 private:
  TNetMarshaller& FMarshaller;
};

}  // namespace kx
