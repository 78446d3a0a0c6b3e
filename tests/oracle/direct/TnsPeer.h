// A scripted TNS peer for the packet-layer tests: the listener or server end
// of a connection, driven by a test's handler on a loopback socket, and the
// packets it sends, built field by field from the protocol's layouts
// (written out here independently of the code under test).
//
// TTnsPeer wraps one accepted connection of kx::test::TLoopbackServer: every
// receive is bounded by a time-out, so a client that stops talking ends the
// handler instead of hanging the test.  Header-only; the packet builders are
// pure functions.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../../net/NetTestUtil.h"
#include "core/KxTypes.h"

namespace kx::tnspeer {

// One packet as it went over the wire, header included; Type 0 when the
// client went away, stopped talking, or sent something unreadable.
struct TPeerPacket {
  uint8_t Type = 0;
  TBytes Bytes;

  // The big-endian 16-bit field at offset.
  uint32_t Field16(size_t offset) const {
    return offset + 2 <= Bytes.size() ? static_cast<uint32_t>(Bytes[offset] << 8 | Bytes[offset + 1]) : 0xFFFFFFFF;
  }
  std::string Text(size_t offset) const {
    return offset <= Bytes.size() ? std::string(Bytes.begin() + static_cast<ptrdiff_t>(offset), Bytes.end()) : "";
  }
};

class TTnsPeer {
 public:
  TTnsPeer(int fd, int stopFd, int timeoutSeconds = 5) : FFd(fd), FStopFd(stopFd) {
    timeval limit{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // The next packet; large: the length takes header bytes 0-3.
  TPeerPacket Read(bool large = false) {
    TPeerPacket packet;
    uint8_t header[8];
    if (!test::WaitReadable(FFd, FStopFd) || !test::ReceiveAll(FFd, header, sizeof header)) return packet;
    const size_t length = large ? (size_t{header[0]} << 24 | size_t{header[1]} << 16 | size_t{header[2]} << 8 | header[3])
                                : (size_t{header[0]} << 8 | header[1]);
    if (length < 8 || length > (1u << 20)) return packet;
    packet.Bytes.assign(header, header + 8);
    packet.Bytes.resize(length);
    if (!test::ReceiveAll(FFd, packet.Bytes.data() + 8, length - 8)) return packet;
    packet.Type = header[4];
    return packet;
  }
  bool Send(std::span<const uint8_t> bytes) { return test::SendAll(FFd, bytes.data(), bytes.size()); }
  int Fd() const { return FFd; }

 private:
  int FFd;
  int FStopFd;
};

inline void PutBE(TBytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 8-byte header (length in bytes 0-1, or 0-3 when large) and the body.
inline TBytes Packet(uint8_t type, std::span<const uint8_t> body, bool large = false) {
  TBytes out;
  const size_t length = 8 + body.size();
  if (large) {
    PutBE(out, length, 4);
  } else {
    PutBE(out, length, 2);
    PutBE(out, 0, 2);
  }
  out.push_back(type);
  out.push_back(0);
  PutBE(out, 0, 2);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline TBytes TextBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

// ACCEPT: version, service options 0, SDU, TDU, value of one in hardware
// 0x0100, accept data length and offset 0, connect flags 0 and 1; from
// version 315 on 8 reserved bytes and the 4-byte SDU and TDU at 32 and 36.
// Flags 0x04/0x04 ask for no network services.
inline TBytes Accept(uint16_t version, uint16_t sdu, uint16_t tdu, uint32_t largeSdu = 0, uint32_t largeTdu = 0,
                     uint8_t flags0 = 0x04, uint8_t flags1 = 0x04) {
  TBytes body;
  PutBE(body, version, 2);
  PutBE(body, 0, 2);
  PutBE(body, sdu, 2);
  PutBE(body, tdu, 2);
  PutBE(body, 0x0100, 2);
  PutBE(body, 0, 2);
  PutBE(body, 0, 2);
  body.push_back(flags0);
  body.push_back(flags1);
  if (version >= 315) {
    PutBE(body, 0, 8);
    PutBE(body, largeSdu, 4);
    PutBE(body, largeTdu, 4);
  }
  return Packet(2, body);
}

// REFUSE: user reason, system reason, text length, text.
inline TBytes Refuse(std::string_view text) {
  TBytes body = {0x22, 0x00};
  PutBE(body, text.size(), 2);
  body.insert(body.end(), text.begin(), text.end());
  return Packet(4, body);
}

// REDIRECT: data length, then the data (address, zero byte, connect data).
inline TBytes Redirect(std::string_view data) {
  TBytes body;
  PutBE(body, data.size(), 2);
  body.insert(body.end(), data.begin(), data.end());
  return Packet(5, body);
}

inline TBytes Resend() { return Packet(11, {}); }

// MARKER: marker type, reserved, value (1 break, 2 reset).
inline TBytes Marker(uint8_t markerType, uint8_t value, bool large = false) {
  const uint8_t body[] = {markerType, 0, value};
  return Packet(12, body, large);
}

// DATA: data flags, payload.
inline TBytes Data(std::span<const uint8_t> payload, uint16_t dataFlags = 0, bool large = false) {
  TBytes body;
  PutBE(body, dataFlags, 2);
  body.insert(body.end(), payload.begin(), payload.end());
  return Packet(6, body, large);
}

}  // namespace kx::tnspeer
