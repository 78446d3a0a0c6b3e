// The hashing of a password logon: SHA-512 and HMAC-SHA-512 on 64-byte
// messages, and PBKDF2-HMAC-SHA-512 (RFC 8018) at 4096 iterations for one
// 64-byte block, the key derivation the password verifier runs.  Each "kx"
// run is followed in the same process by OpenSSL doing the same work the
// same number of times; the counter "vs_openssl" is OpenSSL's time divided
// by ours (above 1: we are faster).  The PBKDF2 run also checks that both
// derive the same key.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>

#include "HashBench.h"
#include "crypto/KxHMAC.h"
#include "crypto/KxHash.h"

#if KX_HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#endif

namespace {

using namespace kx;
using LogonClock = std::chrono::steady_clock;

constexpr int32_t kLogonMessageSize = 64;
constexpr int32_t kPbkdf2Iterations = 4096;
constexpr int32_t kPbkdf2KeySize = 64;  // one block of HMAC-SHA-512

const uint8_t* LogonMessage() {
  static const auto bytes = [] {
    std::array<uint8_t, kLogonMessageSize> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 29 + 3);
    return b;
  }();
  return bytes.data();
}

// A password, and a salt of 16 random bytes followed by a 22-byte suffix as
// the verifier builds it.
const TBytes kPassword = {'p', 'a', 's', 's', '-', 'p', 'h', 'r', 'a', 's', 'e', '-', '4', '2'};
const TBytes kSalt = [] {
  TBytes s(38);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 97 + 11);
  return s;
}();

// PBKDF2 over THMAC as a caller of the hash classes writes it: block 1 of
// the derived key, U1 = HMAC(P, S || INT(1)), Ui = HMAC(P, Ui-1), T = XOR of
// all Ui.
void KxPbkdf2(THMAC& hmac, const TBytes& salt, int32_t iterations, uint8_t* key) {
  static const uint8_t blockIndex[4] = {0, 0, 0, 1};
  hmac.Initialize();
  hmac.Update(salt.data(), 0, static_cast<int32_t>(salt.size()));
  hmac.TransformFinalBlock(blockIndex, 0, 4);
  uint8_t u[kPbkdf2KeySize];
  std::memcpy(u, hmac.HashValue().data(), sizeof u);
  std::memcpy(key, u, sizeof u);
  for (int32_t i = 1; i < iterations; ++i) {
    hmac.Initialize();
    hmac.TransformFinalBlock(u, 0, kPbkdf2KeySize);
    std::memcpy(u, hmac.HashValue().data(), sizeof u);
    for (size_t j = 0; j < sizeof u; ++j) key[j] ^= u[j];
  }
}

#if KX_HAVE_OPENSSL
// HMAC through EVP_MAC with the key set once; each message re-initialises
// the context from the kept key, as THMAC does.
struct TOpenSslHmac {
  explicit TOpenSslHmac(const TBytes& key)
      : Mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)), Ctx(EVP_MAC_CTX_new(Mac)) {
    char digest[] = "SHA512";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    EVP_MAC_init(Ctx, key.data(), key.size(), params);
  }
  ~TOpenSslHmac() {
    EVP_MAC_CTX_free(Ctx);
    EVP_MAC_free(Mac);
  }
  void Mac64(const uint8_t* data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    EVP_MAC_init(Ctx, nullptr, 0, nullptr);
    EVP_MAC_update(Ctx, data, kLogonMessageSize);
    EVP_MAC_final(Ctx, out, &len, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC* Mac;
  EVP_MAC_CTX* Ctx;
};

void OpenSslPbkdf2(uint8_t* key) {
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()), static_cast<int>(kPassword.size()),
                    kSalt.data(), static_cast<int>(kSalt.size()), kPbkdf2Iterations, EVP_sha512(),
                    kPbkdf2KeySize, key);
}
#endif

void SetRatio(benchmark::State& state, double ourSeconds, double theirSeconds) {
  state.counters["vs_openssl"] = theirSeconds / ourSeconds;
}

void BM_Sha512Kx(benchmark::State& state) {
  THash_SHA2_512 hash;
  const double took = bench::TimeHashLoop(state, hash, LogonMessage(), kLogonMessageSize);
#if KX_HAVE_OPENSSL
  bench::TOpenSslDigest h("SHA512");
  SetRatio(state, took, bench::SecondsFor(state.iterations(), [&] { h.Hash(LogonMessage(), kLogonMessageSize); }));
#else
  (void)took;
#endif
}

void BM_HmacSha512Kx(benchmark::State& state) {
  THMAC hmac(HashClassOf<THash_SHA2_512>(), kPassword);
  const double took = bench::TimeHashLoop(state, hmac, LogonMessage(), kLogonMessageSize);
#if KX_HAVE_OPENSSL
  TOpenSslHmac h(kPassword);
  SetRatio(state, took, bench::SecondsFor(state.iterations(), [&] { h.Mac64(LogonMessage()); }));
#else
  (void)took;
#endif
}

void BM_Pbkdf2Sha512Kx(benchmark::State& state) {
  THMAC hmac(HashClassOf<THash_SHA2_512>(), kPassword);
  uint8_t key[kPbkdf2KeySize];
  auto start = LogonClock::now();
  for (auto _ : state) {
    KxPbkdf2(hmac, kSalt, kPbkdf2Iterations, key);
    benchmark::DoNotOptimize(key);
  }
  std::chrono::duration<double> took = LogonClock::now() - start;
#if KX_HAVE_OPENSSL
  uint8_t want[kPbkdf2KeySize];
  SetRatio(state, took.count(), bench::SecondsFor(state.iterations(), [&] { OpenSslPbkdf2(want); }));
  if (std::memcmp(key, want, sizeof key) != 0) state.SkipWithError("the derived keys differ from OpenSSL's");
#else
  (void)took;
#endif
}

#if KX_HAVE_OPENSSL
void BM_Sha512OpenSsl(benchmark::State& state) {
  bench::TOpenSslDigest h("SHA512");
  for (auto _ : state) h.Hash(LogonMessage(), kLogonMessageSize);
  state.SetBytesProcessed(state.iterations() * kLogonMessageSize);
}

void BM_HmacSha512OpenSsl(benchmark::State& state) {
  TOpenSslHmac h(kPassword);
  for (auto _ : state) h.Mac64(LogonMessage());
  state.SetBytesProcessed(state.iterations() * kLogonMessageSize);
}

void BM_Pbkdf2Sha512OpenSsl(benchmark::State& state) {
  uint8_t key[kPbkdf2KeySize];
  for (auto _ : state) {
    OpenSslPbkdf2(key);
    benchmark::DoNotOptimize(key);
  }
}
#endif

#if KX_HAVE_OPENSSL
#define KX_LOGON_BENCH(fn, name, unit)                              \
  BENCHMARK(BM_##fn##Kx)->Name(name "/kx")->Unit(unit);             \
  BENCHMARK(BM_##fn##OpenSsl)->Name(name "/openssl")->Unit(unit);
#else
#define KX_LOGON_BENCH(fn, name, unit) BENCHMARK(BM_##fn##Kx)->Name(name "/kx")->Unit(unit);
#endif

KX_LOGON_BENCH(Sha512, "SHA-512/64B", benchmark::kNanosecond)
KX_LOGON_BENCH(HmacSha512, "HMAC-SHA-512/64B", benchmark::kNanosecond)
KX_LOGON_BENCH(Pbkdf2Sha512, "PBKDF2-HMAC-SHA-512/4096", benchmark::kMicrosecond)

}  // namespace
