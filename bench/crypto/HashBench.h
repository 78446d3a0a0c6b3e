// What the hash benchmarks share: the timed loop of a hash class, the time
// of the same work done another way, and OpenSSL's EVP digest fetched once by
// name to do it.  Each
// TOpenSslDigest owns its digest and context; one instance serves one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#if KX_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace kx::bench {

// Hashes the `size` bytes at `data` once per iteration of `state` with
// `hash` (a hash class or THMAC, started afresh each time); sets the bytes
// processed and returns the seconds the loop took.
template <class THashObject>
double TimeHashLoop(benchmark::State& state, THashObject& hash, const uint8_t* data, int32_t size) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    hash.Initialize();
    hash.ComputeHashOfBuffer(data, size);
    benchmark::DoNotOptimize(hash.HashValue().data());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(state.iterations() * size);
  return took.count();
}

// The seconds `iterations` calls of fn take.
template <class Fn>
double SecondsFor(int64_t iterations, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#if KX_HAVE_OPENSSL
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
#endif

}  // namespace kx::bench
