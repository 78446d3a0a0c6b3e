// The costs of direct-mode cryptography that a logon and a busy connection
// pay: the speedy-key derivation (PBKDF2-HMAC-SHA-512, 4096 iterations, one
// 64-byte block), the client side of the Diffie-Hellman exchange, and packet
// protection in MB/s for payloads of a full 8 KB packet.  The PBKDF2 run is
// followed in the same process by OpenSSL deriving the same key the same
// number of times: "vs_openssl" is OpenSSL's time divided by ours (above 1:
// we are faster), and a key that differs from OpenSSL's fails the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "crypto/KxBigInteger.h"
#include "oracle/direct/OraNetCrypt.h"

#if KX_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/evp.h>
#endif

namespace {

using namespace kx;
using CryptClock = std::chrono::steady_clock;

constexpr int32_t kPbkdf2Iterations = 4096;
constexpr int32_t kPbkdf2KeySize = 64;
// The payload of a packet at the largest SDU, 8192 bytes, less the 10
// header bytes, a SHA-512 digest and a cipher block of room.
constexpr int32_t kPacketPayload = 8192 - 10 - 64 - 17;

TBytes Pattern(size_t n, uint8_t mul, uint8_t add) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * mul + add);
  return b;
}

// A password and the 38-byte salt of the speedy key (16 bytes and the
// 22-byte suffix).
const TBytes kPassword = Pattern(14, 11, 48);
const TBytes kSalt = Pattern(38, 97, 11);

void BM_NetPbkdf2(benchmark::State& state) {
  TBytes key;
  auto start = CryptClock::now();
  for (auto _ : state) {
    TNetPbkdf2 kdf(kPassword, kSalt, kPbkdf2Iterations);
    kdf.GetBytes(key, kPbkdf2KeySize);
    benchmark::DoNotOptimize(key.data());
  }
  std::chrono::duration<double> took = CryptClock::now() - start;
#if KX_HAVE_OPENSSL
  uint8_t want[kPbkdf2KeySize];
  auto theirs = CryptClock::now();
  for (int64_t i = 0; i < state.iterations(); ++i)
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()),
                      static_cast<int>(kPassword.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), kPbkdf2Iterations, EVP_sha512(),
                      kPbkdf2KeySize, want);
  std::chrono::duration<double> theirTime = CryptClock::now() - theirs;
  state.counters["vs_openssl"] = theirTime.count() / took.count();
  if (key.size() != sizeof want || std::memcmp(key.data(), want, sizeof want) != 0)
    state.SkipWithError("the derived key differs from OpenSSL's");
#else
  (void)took;
#endif
}
BENCHMARK(BM_NetPbkdf2)->Name("NetPbkdf2/4096")->Unit(benchmark::kMicrosecond);

// The client's public value and shared secret over a prime of the given
// bits (RFC 2409 and RFC 3526 groups), private value of 512 bits.
void BM_NetDiffieHellman(benchmark::State& state) {
#if KX_HAVE_OPENSSL
  BIGNUM* p = state.range(0) == 1024 ? BN_get_rfc2409_prime_1024(nullptr)
                                     : BN_get_rfc3526_prime_2048(nullptr);
  TBytes prime(static_cast<size_t>(BN_num_bytes(p)));
  BN_bn2bin(p, prime.data());
  BN_free(p);
  TBytes serverPublic(prime.size(), 0x5A);
  serverPublic[0] = 0x12;
  TBytes publicValue, secret;
  for (auto _ : state) {
    TNetDiffieHellman dh(TBytes{2}, prime, 512, static_cast<uint16_t>(state.range(0)));
    dh.GetPublicValue(publicValue);
    dh.GetSharedSecret(secret, serverPublic, static_cast<int32_t>(serverPublic.size()));
    benchmark::DoNotOptimize(secret.data());
  }
#else
  state.SkipWithError("needs OpenSSL's RFC primes");
#endif
}
BENCHMARK(BM_NetDiffieHellman)
    ->Name("NetDiffieHellman")
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMicrosecond);

enum TCipherKind { ckAes256, ckTripleDes168, ckRc4_128 };

// A keyed cipher and its packet operations.
struct TBenchCipher {
  std::unique_ptr<TSymmetricAlgorithm> Owner;
  INetPacketCipher* Packets;
};

template <class T, class... Args>
TBenchCipher Keyed(Args&&... args) {
  auto cipher = std::make_unique<T>(std::forward<Args>(args)...);
  cipher->SetKey(Pattern(64, 37, 5));
  INetPacketCipher* packets = cipher.get();
  return {std::move(cipher), packets};
}

TBenchCipher MakeCipher(TCipherKind kind) {
  const TBytes initValue = Pattern(16, 3, 1);
  switch (kind) {
    case ckAes256:
      return Keyed<TNetAesCipher>(32, initValue, false);
    case ckTripleDes168:
      return Keyed<TNetTripleDesCipher>(24);
    case ckRc4_128:
      return Keyed<TNetRc4Cipher>(16, initValue, false);
  }
  return {};
}

void BM_NetEncryptPacket(benchmark::State& state) {
  TBenchCipher cipher = MakeCipher(static_cast<TCipherKind>(state.range(0)));
  TBytes buffer(kPacketPayload + 32);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher.Packets->EncryptPacket(buffer, kPacketPayload));
  }
  state.SetBytesProcessed(state.iterations() * kPacketPayload);
}

void BM_NetDecryptPacket(benchmark::State& state) {
  TBenchCipher cipher = MakeCipher(static_cast<TCipherKind>(state.range(0)));
  TBytes packet(kPacketPayload + 32);
  const int32_t length = cipher.Packets->EncryptPacket(packet, kPacketPayload);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher.Packets->DecryptPacket(packet, length));
    // Decryption leaves the trailer byte alone, so the packet stays valid.
  }
  state.SetBytesProcessed(state.iterations() * kPacketPayload);
}

#define KX_PACKET_BENCH(kind, name)                                          \
  BENCHMARK(BM_NetEncryptPacket)->Name("NetEncryptPacket/" name)->Arg(kind); \
  BENCHMARK(BM_NetDecryptPacket)->Name("NetDecryptPacket/" name)->Arg(kind);

KX_PACKET_BENCH(ckAes256, "AES-256")
KX_PACKET_BENCH(ckTripleDes168, "3DES-168")
KX_PACKET_BENCH(ckRc4_128, "RC4-128")

}  // namespace
