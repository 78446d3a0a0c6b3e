// Throughput of direct mode's packet protection with AES-256 encryption and
// SHA-256 integrity, as a busy connection pays it: the negotiator's
// EncryptPacket (protect: digest under the send key stream, AES-CBC with the
// trailer, the key-mix byte) and DecryptPacket (verify: the reverse, digest
// compared) over a batch of full packets, beside the bare primitives from
// OpenSSL on the same bytes:
//
//   Protect/AES256_SHA256/ours            TNetAnoNegotiator::EncryptPacket
//   Verify/AES256_SHA256/ours             TNetAnoNegotiator::DecryptPacket
//   AES256_CBC_encrypt/openssl            EVP AES-256-CBC over payload + digest
//   AES256_CBC_decrypt/openssl              (zero IV per packet, as ours)
//   SHA256/openssl                        EVP SHA-256 over payload + 32 key bytes
//   SHA256_then_AES256_CBC/openssl        the two, the bare work of a protect
//
// MB/s counts payload bytes (10^6 per MB): a batch is kBatchPackets packets
// of the largest SDU (8192), each carrying the payload the packet layer puts
// in it once AES-256 and SHA-256 are active (TNetMarshaller::SetWriteLimit:
// 8144 bytes).
//
// The negotiator is set up without a server: Negotiate() reads a reply
// written here that chooses AES-256 (17) and SHA-256 (5) with a
// Diffie-Hellman group of RFC 2409 (the 768-bit prime, generator 2) and a
// server public value of 4.  The packets that Verify reads are sealed by a
// server end built from the same direct-mode ciphers (the server's
// direction of the key stream) and OpenSSL's SHA-256, outside the timed
// part of each iteration: the key streams move on with every packet, so
// each batch is sealed anew.  A packet that does not verify fails the run.
//
// Without OpenSSL this program has no benchmarks.
#include <benchmark/benchmark.h>

#if KX_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxStartup.h"
#include "core/KxTypes.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetCrypt.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;

// 128 packets of 8 KB: about 1 MB per iteration.
constexpr int32_t kBatchPackets = 128;
constexpr int32_t kPacketRoom = kNetMaximumSdu;
constexpr int32_t kSha256Size = 32;
constexpr int32_t kAes256KeySize = 32;
constexpr int32_t kAesBlock = 16;

// The server's reply: the group's sizes, in bits, and the 16-byte
// initialisation value of the integrity service.
constexpr uint16_t kPrivateBits = 160;
constexpr uint16_t kPrimeBits = 768;
constexpr uint8_t kServerPublic = 4;  // 2^2: any value in [2, prime - 2] will do
constexpr int32_t kInitValueSize = 16;

void StartDirectMode() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraEngineStartupSteps(),
                   OraDirectStartupSteps()}),
       true);
  benchmark::DoNotOptimize(started);
}

// ---- The scripted reply (layouts in OraNetAno.h) ------------------------

void PutBig(TBytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
TBytes SubPacket(uint16_t type, const TBytes& value) {
  TBytes b;
  PutBig(b, value.size(), 2);
  PutBig(b, type, 2);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
TBytes NumberSub(uint16_t type, uint32_t v, int n) {
  TBytes value;
  PutBig(value, v, n);
  return SubPacket(type, value);
}
TBytes VersionSub() { return NumberSub(aptVersion, kAnoVersion, 4); }

TBytes ServiceBlock(uint16_t id, const std::vector<TBytes>& subs) {
  TBytes b;
  PutBig(b, id, 2);
  PutBig(b, subs.size(), 2);
  PutBig(b, 0, 4);
  for (const TBytes& s : subs) b.insert(b.end(), s.begin(), s.end());
  return b;
}

TBytes ServerReply(const TBytes& prime, const TBytes& initValue) {
  TBytes serverIds;  // the supervisor's UB2 vector: the services it serves
  PutBig(serverIds, kAnoMagic, 4);
  PutBig(serverIds, kAnoVectorElementType, 2);
  PutBig(serverIds, 2, 4);
  PutBig(serverIds, asSupervisor, 2);
  PutBig(serverIds, asAuthentication, 2);
  TBytes serverPublic(prime.size(), 0);
  serverPublic.back() = kServerPublic;
  const TBytes body[] = {
      ServiceBlock(asSupervisor, {VersionSub(), NumberSub(aptStatus, kAnoSupervisorStatusOk, 2),
                                  SubPacket(aptBytes, serverIds)}),
      ServiceBlock(asAuthentication, {VersionSub(), NumberSub(aptStatus, kAnoAuthStatusNone, 2)}),
      ServiceBlock(asEncryption, {VersionSub(), NumberSub(aptUB1, neAes256, 1)}),
      ServiceBlock(asIntegrity, {VersionSub(), NumberSub(aptUB1, niSha256, 1), NumberSub(aptUB2, kPrivateBits, 2),
                                 NumberSub(aptUB2, kPrimeBits, 2), SubPacket(aptBytes, TBytes{2}),
                                 SubPacket(aptBytes, prime), SubPacket(aptBytes, serverPublic),
                                 SubPacket(aptBytes, initValue)}),
  };
  size_t bodySize = 0;
  for (const TBytes& b : body) bodySize += b.size();
  TBytes m;
  PutBig(m, kAnoMagic, 4);
  PutBig(m, kAnoHeaderSize + bodySize, 2);
  PutBig(m, kAnoVersion, 4);
  PutBig(m, std::size(body), 2);
  PutBig(m, 0, 1);
  for (const TBytes& b : body) m.insert(m.end(), b.begin(), b.end());
  return m;
}

class TReplyChannel final : public INetAnoChannel {
 public:
  explicit TReplyChannel(TBytes reply) : FReply(std::move(reply)) {}
  void SendMessage(std::span<const uint8_t>) override {}
  void Receive(uint8_t* data, int32_t count) override {
    if (count < 0 || FPos + size_t(count) > FReply.size()) throw Exception("the scripted reply ended");
    std::memcpy(data, FReply.data() + FPos, size_t(count));
    FPos += size_t(count);
  }

 private:
  TBytes FReply;
  size_t FPos = 0;
};

TBytes Rfc2409Prime768() {
  BIGNUM* p = BN_get_rfc2409_prime_768(nullptr);
  TBytes out(size_t(BN_num_bytes(p)));
  BN_bn2bin(p, out.data());
  BN_free(p);
  return out;
}

// ---- The connection's two ends -------------------------------------------

// A client negotiator with AES-256 and SHA-256 active, and the payload the
// packet layer puts in one packet under them.
struct TProtectedClient {
  TNetMarshaller Marshaller;
  TNetAnoNegotiator Ano{Marshaller};
  int32_t Payload = 0;
  std::string Error;

  TProtectedClient() {
    TBytes initValue(kInitValueSize);
    for (int32_t i = 0; i < kInitValueSize; ++i) initValue[size_t(i)] = static_cast<uint8_t>(0xA0 + i);
    TReplyChannel channel(ServerReply(Rfc2409Prime768(), initValue));
    try {
      Ano.SetLevels(slRequired, slRequired);
      Ano.Negotiate(channel);
    } catch (const Exception& e) {
      Error = std::string("the negotiation failed: ") + e.Message();
      return;
    }
    if (!Ano.Active || !Ano.HasCipher() || Ano.ChecksumLength() != kSha256Size) {
      Error = "the negotiation did not activate AES-256 and SHA-256";
      return;
    }
    Marshaller.Sdu = kNetMaximumSdu;
    Marshaller.SetWriteLimit(Ano.ChecksumLength(), Ano.HasCipher());
    Payload = Marshaller.WriteLimit - kNetDataHeaderSize;
  }
};

// The server's side of the same keys: seals packets for the client.
struct TServerSealer {
  TNetAesCipher Cipher;
  TNetAesCipher KeyStream;
  EVP_MD_CTX* Md = EVP_MD_CTX_new();

  explicit TServerSealer(const TNetAnoNegotiator& ano)
      : Cipher(kAes256KeySize, ano.InitValue, false), KeyStream(kAesBlock, ano.InitValue, true) {
    Cipher.SetKey(ano.SessionKey);
    KeyStream.SetKey(ano.SessionKey);
  }
  ~TServerSealer() { EVP_MD_CTX_free(Md); }
  TServerSealer(const TServerSealer&) = delete;
  TServerSealer& operator=(const TServerSealer&) = delete;

  // packet: kPacketRoom bytes with the payload from offset 10; returns the
  // sealed packet's length.  The client's receive stream is the server's
  // send stream, which this object's ReceiveKeyStream gives.
  int32_t Seal(std::span<uint8_t> packet, int32_t payload) {
    uint8_t* data = packet.data() + kNetDataHeaderSize;
    TBytes key;
    KeyStream.ReceiveKeyStream(key, kSha256Size);
    unsigned int size = 0;
    EVP_DigestInit_ex(Md, EVP_sha256(), nullptr);
    EVP_DigestUpdate(Md, data, size_t(payload));
    EVP_DigestUpdate(Md, key.data(), key.size());
    EVP_DigestFinal_ex(Md, data + payload, &size);
    const int32_t sealed =
        Cipher.EncryptPacket(packet.subspan(kNetDataHeaderSize, kPacketRoom - kNetDataHeaderSize - 1),
                             payload + kSha256Size);
    data[sealed] = 0;  // the key-mix byte: no logon key mixed in here
    return kNetDataHeaderSize + sealed + 1;
  }

  // The reverse for a packet the client protected: true when its trailer,
  // padding and digest (under the client's send stream) hold and it
  // carries payload bytes equal to expected.
  bool Open(std::span<uint8_t> packet, int32_t length, std::span<const uint8_t> expected) {
    uint8_t* data = packet.data() + kNetDataHeaderSize;
    const int32_t body = length - kNetDataHeaderSize - 1;
    if (body < 1 || data[body] != 0) return false;
    const int32_t opened = Cipher.DecryptPacket(packet.subspan(kNetDataHeaderSize, size_t(body)), body);
    const int32_t payload = opened - kSha256Size;
    if (payload != int32_t(expected.size())) return false;
    TBytes key;
    KeyStream.SendKeyStream(key, kSha256Size);
    uint8_t digest[kSha256Size];
    unsigned int size = 0;
    EVP_DigestInit_ex(Md, EVP_sha256(), nullptr);
    EVP_DigestUpdate(Md, data, size_t(payload));
    EVP_DigestUpdate(Md, key.data(), key.size());
    EVP_DigestFinal_ex(Md, digest, &size);
    return std::equal(expected.begin(), expected.end(), data) &&
           std::memcmp(digest, data + payload, kSha256Size) == 0;
  }
};

// kBatchPackets packet buffers of kPacketRoom bytes.
struct TBatch {
  TBytes Bytes = TBytes(size_t(kBatchPackets) * kPacketRoom);
  std::span<uint8_t> Packet(int32_t i) { return std::span(Bytes).subspan(size_t(i) * kPacketRoom, kPacketRoom); }
  void FillPayloads(int32_t payload) {
    for (int32_t i = 0; i < kBatchPackets; ++i) {
      std::span<uint8_t> p = Packet(i);
      std::fill_n(p.begin(), kNetDataHeaderSize, 0);
      for (int32_t j = 0; j < payload; ++j) p[size_t(kNetDataHeaderSize + j)] = static_cast<uint8_t>(i * 31 + j * 7);
    }
  }
};

void SetThroughput(benchmark::State& state, int32_t payload) {
  const double bytes = double(state.iterations()) * kBatchPackets * payload;
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["payload"] = payload;
}

// ---- Ours -----------------------------------------------------------------

void BM_ProtectOurs(benchmark::State& state) {
  StartDirectMode();
  TProtectedClient client;
  if (!client.Error.empty()) {
    state.SkipWithError(client.Error.c_str());
    return;
  }
  TBatch batch;
  batch.FillPayloads(client.Payload);
  const int32_t length = kNetDataHeaderSize + client.Payload;
  {
    // The server end opens a protected packet: the timed work is the
    // whole protection.
    const TBytes expected(batch.Packet(0).begin() + kNetDataHeaderSize, batch.Packet(0).begin() + length);
    TBytes packet(batch.Packet(0).begin(), batch.Packet(0).end());
    TServerSealer server(client.Ano);
    if (!server.Open(packet, client.Ano.EncryptPacket(packet, length), expected)) {
      state.SkipWithError("the server end cannot open a protected packet");
      return;
    }
  }
  for (auto _ : state) {
    // In place: the next iteration protects the last one's ciphertext,
    // which costs the same.
    for (int32_t i = 0; i < kBatchPackets; ++i) {
      const int32_t sealed = client.Ano.EncryptPacket(batch.Packet(i), length);
      if (sealed > kPacketRoom) {
        state.SkipWithError("a protected packet outgrew the SDU");
        return;
      }
    }
  }
  SetThroughput(state, client.Payload);
}

void BM_VerifyOurs(benchmark::State& state) {
  StartDirectMode();
  TProtectedClient client;
  if (!client.Error.empty()) {
    state.SkipWithError(client.Error.c_str());
    return;
  }
  TServerSealer server(client.Ano);
  TBatch batch;
  int32_t lengths[kBatchPackets];
  for (auto _ : state) {
    state.PauseTiming();
    batch.FillPayloads(client.Payload);
    for (int32_t i = 0; i < kBatchPackets; ++i) lengths[i] = server.Seal(batch.Packet(i), client.Payload);
    state.ResumeTiming();
    for (int32_t i = 0; i < kBatchPackets; ++i) {
      int32_t opened = 0;
      try {
        opened = client.Ano.DecryptPacket(batch.Packet(i), lengths[i]);
      } catch (const Exception& e) {
        state.SkipWithError((std::string("a sealed packet did not verify: ") + e.Message()).c_str());
        return;
      }
      if (opened != kNetDataHeaderSize + client.Payload) {
        state.SkipWithError("a sealed packet opened to another length");
        return;
      }
    }
  }
  SetThroughput(state, client.Payload);
}

// ---- OpenSSL on the same bytes -------------------------------------------

struct TEvpCipher {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  ~TEvpCipher() { EVP_CIPHER_CTX_free(Ctx); }
  TEvpCipher(const TEvpCipher&) = delete;
  TEvpCipher& operator=(const TEvpCipher&) = delete;
  TEvpCipher(const TBytes& key, bool encrypt) {
    EVP_CipherInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(Ctx, 0);
  }
  // In place, from a zero IV; length a multiple of 16.
  void Packet(uint8_t* data, int32_t length) {
    static const uint8_t zeroIV[kAesBlock] = {};
    int outLength = 0;
    EVP_CipherInit_ex(Ctx, nullptr, nullptr, nullptr, zeroIV, -1);
    EVP_CipherUpdate(Ctx, data, &outLength, data, length);
  }
};

struct TEvpSha256 {
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  ~TEvpSha256() { EVP_MD_CTX_free(Ctx); }
  TEvpSha256() = default;
  TEvpSha256(const TEvpSha256&) = delete;
  TEvpSha256& operator=(const TEvpSha256&) = delete;
  // digest := SHA-256(data || key), written after the data.
  void Packet(uint8_t* data, int32_t length, const uint8_t* key) {
    unsigned int size = 0;
    EVP_DigestInit_ex(Ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(Ctx, data, size_t(length));
    EVP_DigestUpdate(Ctx, key, kSha256Size);
    EVP_DigestFinal_ex(Ctx, data + length, &size);
  }
};

enum TBareWork { bwEncrypt, bwDecrypt, bwDigest, bwDigestThenEncrypt };

void BM_Bare(benchmark::State& state, TBareWork work) {
  StartDirectMode();
  TProtectedClient client;
  if (!client.Error.empty()) {
    state.SkipWithError(client.Error.c_str());
    return;
  }
  const TBytes key(client.Ano.SessionKey.begin(), client.Ano.SessionKey.begin() + kAes256KeySize);
  const uint8_t digestKey[kSha256Size] = {};
  TEvpCipher cipher(key, work != bwDecrypt);
  TEvpSha256 digest;
  TBatch batch;
  batch.FillPayloads(client.Payload);
  // What ours encrypts: payload and digest, whole blocks as SetWriteLimit
  // leaves them.
  const int32_t sealed = client.Payload + kSha256Size;
  for (auto _ : state) {
    for (int32_t i = 0; i < kBatchPackets; ++i) {
      uint8_t* data = batch.Packet(i).data() + kNetDataHeaderSize;
      if (work == bwDigest || work == bwDigestThenEncrypt) digest.Packet(data, client.Payload, digestKey);
      if (work != bwDigest) cipher.Packet(data, sealed);
    }
  }
  SetThroughput(state, client.Payload);
}

BENCHMARK(BM_ProtectOurs)->Name("Protect/AES256_SHA256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyOurs)->Name("Verify/AES256_SHA256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Bare, encrypt, bwEncrypt)->Name("AES256_CBC_encrypt/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Bare, decrypt, bwDecrypt)->Name("AES256_CBC_decrypt/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Bare, digest, bwDigest)->Name("SHA256/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Bare, both, bwDigestThenEncrypt)
    ->Name("SHA256_then_AES256_CBC/openssl")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
