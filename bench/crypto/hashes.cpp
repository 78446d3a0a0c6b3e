// Throughput of the hash classes on 1 KiB, 16 KiB and 1 MiB buffers, each
// beside OpenSSL's
// EVP implementation of the same digest.  The "kx" runs carry a counter
// "vs_openssl": their throughput divided by OpenSSL's, measured right after
// them in the same process.  SHA-1, SHA-256 and SHA-512 also run on their
// AVX2 code alone ("kx-avx2": neither the SHA instructions nor AVX-512, where
// the processor has AVX2) and SHA-1 and SHA-256 on the portable code
// ("kx-portable").  OpenSSL chooses its own code: to compare with its AVX2
// code on a processor with the SHA instructions, hide them from it with
// OPENSSL_ia32cap=":~0x20000000" (callgrind hides them from both).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "HashBench.h"
#include "crypto/KxHash.h"

namespace {

using namespace kx;

constexpr int32_t kHashBufferSize = 1024 * 1024;

// Whole messages of each benchmark's size are taken from the start of it.
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> b(kHashBufferSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 17);
    return b;
  }();
  return buf;
}

#if KX_HAVE_OPENSSL
// Bytes per second of OpenSSL over Iterations messages of Size bytes.
double OpenSslRate(const char* name, int64_t iterations, int32_t size) {
  bench::TOpenSslDigest h(name);
  const auto& buf = Buffer();
  const double took = bench::SecondsFor(iterations, [&] { h.Hash(buf.data(), size); });
  return static_cast<double>(iterations) * size / took;
}

void BM_HashOpenSsl(benchmark::State& state, const char* name) {
  bench::TOpenSslDigest h(name);
  const auto size = static_cast<int32_t>(state.range(0));
  const auto& buf = Buffer();
  for (auto _ : state) h.Hash(buf.data(), size);
  state.SetBytesProcessed(state.iterations() * size);
}
#endif

template <class T>
void BM_HashKx(benchmark::State& state, const char* openSslName, THashCpuLevel level) {
  SetHashCpuLevel(level);
  T hash;
  const auto size = static_cast<int32_t>(state.range(0));
  const double took = bench::TimeHashLoop(state, hash, Buffer().data(), size);
  SetHashCpuLevel(THashCpuLevel::Best);
#if KX_HAVE_OPENSSL
  double ours = static_cast<double>(state.iterations()) * size / took;
  state.counters["vs_openssl"] = ours / OpenSslRate(openSslName, state.iterations(), size);
#else
  (void)openSslName;
  (void)took;
#endif
}

template <class T>
void Register(const char* label, const char* openSslName, bool vectorToo, bool portableToo) {
  std::string name = label;
  auto sizes = [](benchmark::internal::Benchmark* b) { b->Arg(1024)->Arg(16 * 1024)->Arg(kHashBufferSize); };
  sizes(benchmark::RegisterBenchmark((name + "/kx").c_str(), BM_HashKx<T>, openSslName, THashCpuLevel::Best));
  if (vectorToo && HashCpuHasVectorSha())
    sizes(benchmark::RegisterBenchmark((name + "/kx-avx2").c_str(), BM_HashKx<T>, openSslName, THashCpuLevel::Vector));
  if (portableToo)
    sizes(benchmark::RegisterBenchmark((name + "/kx-portable").c_str(), BM_HashKx<T>, openSslName,
                                       THashCpuLevel::Portable));
#if KX_HAVE_OPENSSL
  sizes(benchmark::RegisterBenchmark((name + "/openssl").c_str(), BM_HashOpenSsl, openSslName));
#endif
}

// Registered while the program loads, as the BENCHMARK macros do.
const bool kRegistered = [] {
  Register<THash_MD5>("MD5", "MD5", false, false);
  Register<THash_SHA1>("SHA-1", "SHA1", true, true);
  Register<THash_SHA2_256>("SHA-256", "SHA256", true, true);
  Register<THash_SHA2_512>("SHA-512", "SHA512", true, false);
  return true;
}();

}  // namespace
