// Server-side TTC bytes for the direct-mode tests, written from the value
// forms of the protocol without the marshaller, and a service context over
// the in-memory transport.
//
// TTtcStream appends values the way a server sends them once the data-type
// negotiation is done: variable-length integers (a length byte, then the
// significant bytes big-endian; 0 is the single byte 0) and byte strings
// behind a length byte (from 253 bytes: FE, chunks of at most 255 bytes
// each behind its length, and 00).  TNetContextWire connects a service
// context to a TNetMemoryVio.  Header-only; one thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "NetMemoryVio.h"
#include "TestHex.h"
#include "core/KxTypes.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::test {

class TTtcStream {
 public:
  TTtcStream& UB1(uint8_t value) {
    Bytes.push_back(value);
    return *this;
  }
  // Any UB2, UB4 or UB8 in the variable form.
  TTtcStream& Var(uint64_t value) {
    uint8_t digits[8];
    int count = 0;
    for (uint64_t v = value; v != 0; v >>= 8) digits[count++] = static_cast<uint8_t>(v);
    Bytes.push_back(static_cast<uint8_t>(count));
    while (count > 0) Bytes.push_back(digits[--count]);
    return *this;
  }
  TTtcStream& Hex(std::string_view hex) { return Raw(FromHex(hex)); }
  TTtcStream& Raw(std::span<const uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TTtcStream& Clr(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    if (text.size() <= 252) {
      Bytes.push_back(static_cast<uint8_t>(text.size()));
      return Raw({p, text.size()});
    }
    Bytes.push_back(0xFE);
    for (size_t at = 0; at < text.size(); at += 255) {
      const size_t n = std::min<size_t>(255, text.size() - at);
      Bytes.push_back(static_cast<uint8_t>(n));
      Raw({p + at, n});
    }
    Bytes.push_back(0);
    return *this;
  }
  // A UB4 length, then the CLR when there are bytes.
  TTtcStream& LengthAndClr(std::string_view text) {
    Var(text.size());
    return text.empty() ? *this : Clr(text);
  }

  TBytes Bytes;
};

// a followed by b.
inline TBytes Joined(TBytes a, std::span<const uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The payload of consecutive DATA packets; a failure for anything else.
inline TBytes NetPayloadOf(const TBytes& packets) {
  TBytes payload;
  size_t at = 0;
  while (at + 10 <= packets.size()) {
    const size_t length = static_cast<size_t>(packets[at] << 8 | packets[at + 1]);
    EXPECT_EQ(packets[at + 4], 6) << "packet type at " << at;
    if (length < 10 || at + length > packets.size()) {
      ADD_FAILURE() << "bad packet length " << length << " at " << at;
      return payload;
    }
    payload.insert(payload.end(), packets.begin() + static_cast<ptrdiff_t>(at + 10),
                   packets.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  EXPECT_EQ(at, packets.size()) << "trailing bytes";
  return payload;
}

// The call status the replies of these tests carry from TTC version 13: the
// fullest layout a server of release 12.1 to 19 sends, the one a client gets
// that announced the end-of-call status, as the direct-mode client does
// (checked in OraNetServiceContext_test.cpp and against the test server).
inline constexpr uint8_t kTestStatusFields13 = kNetStatusEndOfCall | kNetStatusSequence | kNetStatusWide;

// Message 9 (end of call) as a server sends it where kTestStatusFields13
// are in force: the end-of-call status (0x20) and the sequence (7) behind
// the type, not 0 so that a reader that skips them is seen.
inline TBytes EndOfCall13() { return FromHex("09 01 20 01 07"); }

// A service context whose marshaller talks to a memory transport, in the
// representation after the data-type negotiation unless told otherwise.
struct TNetContextWire {
  explicit TNetContextWire(uint8_t ttcVersion, std::array<uint8_t, 4> rep = {0, 1, 1, 1})
      : Environment(0), Context(&Environment) {
    TNetMarshaller& m = Context.GetMarshaller();
    m.SetTransport(&Vio);
    m.IntRep = rep;
    m.ClrRep = 2;
    m.TtcVersion = ttcVersion;
    m.CallStatusFields = ttcVersion >= 13 ? kTestStatusFields13 : 0;
    Context.TtcVersion = ttcVersion;
  }
  // The server's reply, in DATA packets of at most chunk payload bytes.
  void Serve(const TBytes& payload, size_t chunk = 8000) { Vio.Input = NetDataPackets(payload, chunk); }
  // Everything written so far, as payload; flushes what is pending.
  TBytes Sent() {
    TNetMarshaller& m = Context.GetMarshaller();
    if (m.WritePos > kNetDataHeaderSize) m.FlushData(0);
    return NetPayloadOf(Vio.Output);
  }
  // Whether the reply was read to its last byte.
  bool ReplyConsumed() {
    const TNetMarshaller& m = Context.GetMarshaller();
    return m.ReadPos == m.ReadSize && Vio.InputPos == Vio.Input.size();
  }

  TNetMemoryVio Vio;
  TNetEnvironmentHandle Environment;
  TNetServiceContext Context;
};

}  // namespace kx::test
