// OpenSSL's EVP digest, fetched once by name, as the crypto benchmarks time
// it beside the hash classes.  Each instance owns its digest and context; one
// instance is used by one thread.
#pragma once

#if KX_HAVE_OPENSSL
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace kx::bench {

struct TOpenSslDigest {
  explicit TOpenSslDigest(const char* name) : Md(EVP_MD_fetch(nullptr, name, nullptr)), Ctx(EVP_MD_CTX_new()) {}
  ~TOpenSslDigest() {
    EVP_MD_CTX_free(Ctx);
    EVP_MD_free(Md);
  }
  TOpenSslDigest(const TOpenSslDigest&) = delete;
  TOpenSslDigest& operator=(const TOpenSslDigest&) = delete;

  // One whole message digested from a fresh start.
  void Hash(const uint8_t* data, size_t n) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestInit_ex2(Ctx, Md, nullptr);
    EVP_DigestUpdate(Ctx, data, n);
    EVP_DigestFinal_ex(Ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }

  EVP_MD* Md;
  EVP_MD_CTX* Ctx;
};

}  // namespace kx::bench
#endif
