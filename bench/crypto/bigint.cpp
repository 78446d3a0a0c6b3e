// Modular exponentiation (the Diffie-Hellman step of the network layer) on
// 512- to 2048-bit values, beside OpenSSL's BN_mod_exp on the same values
// when OpenSSL is installed.  Counter "vs_openssl": our processor time /
// OpenSSL's, both measured on this thread's clock in alternating batches,
// the fastest batch of each counting, so that other processes on the
// machine (which share the core and its caches) do not tilt the ratio.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <random>

#include "crypto/KxBigInteger.h"

#ifdef KX_HAVE_OPENSSL
#include <openssl/bn.h>
#endif

namespace {

using kx::TBigInteger;

struct TOperands {
  TBigInteger Base, Exp, Mod;
};

// Fixed pseudo-random operands of `bits` bits; the modulus is odd with its
// top bit set, like a Diffie-Hellman group prime.
TOperands MakeOperands(int bits) {
  std::mt19937_64 gen(static_cast<uint64_t>(bits));
  auto value = [&] {
    kx::TBytes bytes(static_cast<size_t>(bits / 8));
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    return TBigInteger::CreateFromBytes(bytes);
  };
  TOperands o{value(), value(), value()};
  o.Mod.SetBit(bits - 1);
  o.Mod.SetBit(0);
  o.Base = TBigInteger::Modulo(o.Base, o.Mod);
  return o;
}

// Processor seconds this thread has used.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

#ifdef KX_HAVE_OPENSSL
BIGNUM* ToBn(const TBigInteger& v) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, v.ToStringRadix(16).c_str());
  return b;
}

// Processor seconds per operation of ours and of BN_mod_exp on the
// operands: the fastest of `rounds` alternating batches of `batch` calls.
struct TRatio {
  double Ours, Theirs;
};
TRatio CompareWithOpenSsl(const TOperands& o, int rounds, int batch) {
  BIGNUM *b = ToBn(o.Base), *e = ToBn(o.Exp), *m = ToBn(o.Mod), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  TRatio best{1e30, 1e30};
  for (int round = 0; round < rounds; ++round) {
    double start = ThreadSeconds();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(o.Base.ModPow(o.Exp, o.Mod));
    best.Ours = std::min(best.Ours, (ThreadSeconds() - start) / batch);
    start = ThreadSeconds();
    for (int i = 0; i < batch; ++i) BN_mod_exp(r, b, e, m, ctx);
    best.Theirs = std::min(best.Theirs, (ThreadSeconds() - start) / batch);
  }
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
  return best;
}
#endif

void RunModPow(benchmark::State& state) {
  const TOperands o = MakeOperands(static_cast<int>(state.range(0)));
  const double start = ThreadSeconds();
  int64_t ops = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(o.Base.ModPow(o.Exp, o.Mod));
    ++ops;
  }
  const double ours = (ThreadSeconds() - start) / static_cast<double>(ops);
#ifdef KX_HAVE_OPENSSL
  // Batches of about 10 ms: some 0.3 s for both sides at every size.
  const TRatio best = CompareWithOpenSsl(o, 15, static_cast<int>(std::max(1.0, 0.01 / ours)));
  state.counters["ours_us"] = best.Ours * 1e6;
  state.counters["openssl_us"] = best.Theirs * 1e6;
  state.counters["vs_openssl"] = best.Ours / best.Theirs;
#else
  (void)ours;
#endif
}

// The processor's best rows (BMI2/ADX where present).
void BM_ModPow(benchmark::State& state) { RunModPow(state); }
// The portable rows forced.
void BM_ModPowPortable(benchmark::State& state) {
  TBigInteger::SetWideMultiplyEnabled(false);
  RunModPow(state);
  TBigInteger::SetWideMultiplyEnabled(true);
}
BENCHMARK(BM_ModPow)->Arg(512)->Arg(1024)->Arg(1536)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModPowPortable)->Arg(512)->Arg(1024)->Arg(1536)->Arg(2048)->Unit(benchmark::kMicrosecond);

#ifdef KX_HAVE_OPENSSL
void BM_ModPowOpenSsl(benchmark::State& state) {
  const TOperands o = MakeOperands(static_cast<int>(state.range(0)));
  BIGNUM *b = ToBn(o.Base), *e = ToBn(o.Exp), *m = ToBn(o.Mod), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) BN_mod_exp(r, b, e, m, ctx);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
}
BENCHMARK(BM_ModPowOpenSsl)->Arg(512)->Arg(1024)->Arg(1536)->Arg(2048)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
