// An in-memory byte transport for the direct-mode tests, fuzz targets and
// benchmarks, and the framing of payload into TNS DATA packets written
// independently of the marshaller.
//
// TNetMemoryVio serves Input to the reader (at most MaxRead bytes per
// receive when MaxRead is positive, to exercise short reads; from the start
// again at its end when Cycle is set) and collects what is written in
// Output.  Header-only; one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/KxTypes.h"
#include "net/KxVio.h"

namespace kx::test {

class TNetMemoryVio : public TKxVio {
 public:
  TNetMemoryVio() = default;
  explicit TNetMemoryVio(TBytes input) : Input(std::move(input)) {}
  ~TNetMemoryVio() override { CloseQuietly(); }

  void Connect() override { TryConnect(); }
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    if (Cycle && InputPos == Input.size()) InputPos = 0;
    size_t n = std::min(static_cast<size_t>(std::max(count, 0)), Input.size() - InputPos);
    if (MaxRead > 0) n = std::min(n, static_cast<size_t>(MaxRead));
    if (n > 0) std::memcpy(buffer + offset, Input.data() + InputPos, n);
    InputPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override {
    Output.insert(Output.end(), buffer + offset, buffer + offset + count);
    return count;
  }

  TBytes Input;
  size_t InputPos = 0;
  int32_t MaxRead = 0;
  bool Cycle = false;
  TBytes Output;
};

// One TNS packet: the 8-byte header (big-endian length, zero checksums, the
// type, zero flags) and the body.
inline TBytes NetPacket(uint8_t type, std::span<const uint8_t> body) {
  const size_t length = 8 + body.size();
  TBytes out = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, type, 0, 0, 0};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The payload as DATA packets (type 6, data flags 0) of at most chunk
// payload bytes each.
inline TBytes NetDataPackets(std::span<const uint8_t> payload, size_t chunk) {
  TBytes out;
  for (size_t at = 0; at < payload.size(); at += chunk) {
    TBytes body = {0, 0};
    const size_t n = std::min(chunk, payload.size() - at);
    body.insert(body.end(), payload.begin() + at, payload.begin() + at + n);
    const TBytes packet = NetPacket(6, body);
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

}  // namespace kx::test
