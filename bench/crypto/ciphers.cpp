// Cipher throughput on 16 KiB buffers, each beside the same operation through
// OpenSSL's EVP interface.  The counter "vs_openssl" of each kx_ benchmark is
// its throughput divided by OpenSSL's, both timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "crypto/KxCipher.h"

#if KX_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

using namespace kx;

// A whole number of cipher blocks (1024 of AES's 16 bytes, 2048 of DES's 8), as CBC without
// padding needs.
constexpr size_t kBufferSize = 16 * 1024;

// One case drives both runners. Mode reaches only the kx cipher; for OpenSSL the mode is part of
// OpenSslName, so the two must agree.
struct TCase {
  TSymmetricAlgorithmClass Class;
  size_t KeyBytes;
  TCipherMode Mode;
  bool Encrypt;
  const char* OpenSslName;
};

const TCase kAes128CbcEnc{&TCipher_Rijndael::Create, 16, cmCBC, true, "AES-128-CBC"};
const TCase kAes128CbcDec{&TCipher_Rijndael::Create, 16, cmCBC, false, "AES-128-CBC"};
const TCase kAes256CbcEnc{&TCipher_Rijndael::Create, 32, cmCBC, true, "AES-256-CBC"};
const TCase kAes256CbcDec{&TCipher_Rijndael::Create, 32, cmCBC, false, "AES-256-CBC"};
const TCase k3DesCbcEnc{&TCipher_3DES::Create, 24, cmCBC, true, "DES-EDE3-CBC"};
const TCase k3DesCbcDec{&TCipher_3DES::Create, 24, cmCBC, false, "DES-EDE3-CBC"};
// RC4 in ECB mode is the plain key stream.
const TCase kRc4{&TCipher_RC4::Create, 16, cmECB, true, "RC4"};

class TKxRunner {
 public:
  explicit TKxRunner(const TCase& c)
      : FCipher(c.Class()), FEncrypt(c.Encrypt), FBuf(kBufferSize, 0x5A) {
    FCipher->SetMode(c.Mode);
    FCipher->SetKey(TBytes(c.KeyBytes, 0x11));
    // ECB takes no IV, so RC4 skips this; CBC needs exactly one block, 16 bytes for AES and 8 for
    // 3DES.
    if (c.Mode != cmECB) FCipher->SetIV(TBytes(FCipher->GetBlockSize(), 0x22));
  }
  // Works in place, so each run's output is the next run's input.
  void Run() {
    if (FEncrypt)
      FCipher->Encrypt(FBuf.data(), FBuf.data(), int32_t(FBuf.size()));
    else
      FCipher->Decrypt(FBuf.data(), FBuf.data(), int32_t(FBuf.size()));
    benchmark::DoNotOptimize(FBuf.data());
  }

 private:
  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  bool FEncrypt;
  TBytes FBuf;
};

#if KX_HAVE_OPENSSL
class TEvpRunner {
 public:
  explicit TEvpRunner(const TCase& c) : FIn(kBufferSize, 0x5A), FOut(kBufferSize + 64) {
    // Loaded once per process. RC4 lives in the legacy provider, and loading a provider explicitly
    // turns off the automatic loading of the default one, so both are named.
    static const bool loaded =
        OSSL_PROVIDER_load(nullptr, "legacy") && OSSL_PROVIDER_load(nullptr, "default");
    (void)loaded;
    FCipher = EVP_CIPHER_fetch(nullptr, c.OpenSslName, nullptr);
    FCtx = EVP_CIPHER_CTX_new();
    // 32 bytes cover every case; EVP reads only as many as the cipher's IV length.
    TBytes key(c.KeyBytes, 0x11), iv(32, 0x22);
    // The cipher is set first without a key, because the key length, variable for RC4, must be
    // fixed before the key is given below.
    EVP_CipherInit_ex2(FCtx, FCipher, nullptr, nullptr, c.Encrypt, nullptr);
    EVP_CIPHER_CTX_set_key_length(FCtx, int(c.KeyBytes));
    EVP_CipherInit_ex2(FCtx, nullptr, key.data(), iv.data(), c.Encrypt, nullptr);
    // With padding on, a decrypting update holds back its last block; off, each update yields the
    // full 16384 bytes.
    EVP_CIPHER_CTX_set_padding(FCtx, 0);
  }
  ~TEvpRunner() {
    EVP_CIPHER_CTX_free(FCtx);
    EVP_CIPHER_free(FCipher);
  }
  bool Ok() const { return FCipher != nullptr; }
  // No final call or new IV: CBC chaining and the RC4 stream carry on from run to run, and key
  // setup stays untimed.
  void Run() {
    int len = 0;
    EVP_CipherUpdate(FCtx, FOut.data(), &len, FIn.data(), int(FIn.size()));
    benchmark::DoNotOptimize(FOut.data());
  }

 private:
  EVP_CIPHER* FCipher = nullptr;
  EVP_CIPHER_CTX* FCtx = nullptr;
  TBytes FIn, FOut;
};

// Bytes per second of Runner over about 100 ms.
template <class Runner>
double Rate(Runner& r) {
  using Clock = std::chrono::steady_clock;
  size_t n = 0;
  auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  // The clock is read once per 16 runs (256 KiB) to keep its cost small. Dividing by the real
  // elapsed time accounts for the overshoot past 0.1 s.
  do {
    for (int i = 0; i < 16; ++i) r.Run();
    n += 16;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < 0.1);
  return double(n * kBufferSize) / elapsed.count();
}
#endif

void BM_Kx(benchmark::State& state, const TCase& c) {
  TKxRunner runner(c);
  for (auto _ : state) runner.Run();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
#if KX_HAVE_OPENSSL
  TEvpRunner evp(c);
  // Measured after the state loop, so it does not touch the reported time. 2.0 means kx is twice
  // as fast; the counter is absent when OpenSSL lacks the cipher.
  if (evp.Ok()) state.counters["vs_openssl"] = Rate(runner) / Rate(evp);
#endif
}

#if KX_HAVE_OPENSSL
void BM_OpenSsl(benchmark::State& state, const TCase& c) {
  TEvpRunner runner(c);
  if (!runner.Ok()) {
    state.SkipWithError("cipher not available in OpenSSL");
    return;
  }
  for (auto _ : state) runner.Run();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}
// One name gives a pair of rows, such as BM_Kx/rc4 and BM_OpenSsl/rc4.
#define KX_CIPHER_BENCH(name, c)          \
  BENCHMARK_CAPTURE(BM_Kx, name, c);      \
  BENCHMARK_CAPTURE(BM_OpenSsl, name, c);
#else
#define KX_CIPHER_BENCH(name, c) BENCHMARK_CAPTURE(BM_Kx, name, c);
#endif

KX_CIPHER_BENCH(aes128_cbc_encrypt, kAes128CbcEnc)
KX_CIPHER_BENCH(aes128_cbc_decrypt, kAes128CbcDec)
KX_CIPHER_BENCH(aes256_cbc_encrypt, kAes256CbcEnc)
KX_CIPHER_BENCH(aes256_cbc_decrypt, kAes256CbcDec)
KX_CIPHER_BENCH(3des_cbc_encrypt, k3DesCbcEnc)
KX_CIPHER_BENCH(3des_cbc_decrypt, k3DesCbcDec)
KX_CIPHER_BENCH(rc4, kRc4)

}  // namespace
