// Fuzz target: the network encryption and integrity negotiation's reader of
// the server's reply, then the packet verification it sets up.  The first
// input byte picks the client's encryption and integrity levels (two bits
// each); a big-endian 16-bit length and that many bytes are the server's
// reply; the rest is cut into received packets (a 16-bit length each).
// Every step must end in success or an Exception; besides crashes the
// target aborts when protection is active without a session key, or when a
// verified packet reports a payload end outside the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetMarshal.h"

namespace kx::fuzz::ano {

struct TReplyChannel final : INetAnoChannel {
  std::span<const uint8_t> Reply;
  size_t Pos = 0;
  void SendMessage(std::span<const uint8_t>) override {}
  void Receive(uint8_t* data, int32_t count) override {
    if (count < 0 || Pos + size_t(count) > Reply.size()) throw Exception("end of reply");
    std::memcpy(data, Reply.data() + Pos, size_t(count));
    Pos += size_t(count);
  }
};

void Run(TFuzzInput& in) {
  const uint8_t levels = in.Byte();
  TNetMarshaller marshaller;
  TNetAnoNegotiator ano(marshaller);
  ano.SetLevels(static_cast<TSecurityLevel>(levels & 3), static_cast<TSecurityLevel>(levels >> 2 & 3));
  ano.DiffieHellmanRandom = [](uint8_t* data, size_t size) { std::memset(data, 0x5B, size); };
  TReplyChannel channel;
  channel.Reply = in.Take(in.Word());
  try {
    ano.Negotiate(channel);
  } catch (const Exception&) {
    KX_FUZZ_CHECK(!ano.Active);
    return;
  }
  if (!ano.Active) return;
  KX_FUZZ_CHECK(!ano.SessionKey.empty());
  for (int i = 0; i < 8; ++i) {
    const std::span<const uint8_t> body = in.Take(in.Word());
    if (body.empty()) return;
    TBytes packet(10, 0);
    packet.insert(packet.end(), body.begin(), body.end());
    try {
      const int32_t end = ano.DecryptPacket(packet, int32_t(packet.size()));
      KX_FUZZ_CHECK(end >= 10 && size_t(end) <= packet.size());
    } catch (const Exception&) {
    }
  }
}

}  // namespace kx::fuzz::ano

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput in(data, size);
  kx::fuzz::ano::Run(in);
  return 0;
}
