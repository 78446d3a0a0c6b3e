// Modular exponentiation (the Diffie-Hellman step of the network layer) on
// 512- to 2048-bit values, beside OpenSSL's BN_mod_exp on the same values
// when OpenSSL is installed.  Counter "vs_openssl": our processor time /
// OpenSSL's, both measured on this thread's clock, so that other processes
// on the machine do not tilt the ratio.
#include <benchmark/benchmark.h>

#include <time.h>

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

// Processor seconds per BN_mod_exp on the operands, over at least
// `minSeconds`.
double OpenSslSecondsPerOp(const TOperands& o, double minSeconds) {
  BIGNUM *b = ToBn(o.Base), *e = ToBn(o.Exp), *m = ToBn(o.Mod), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  const double start = ThreadSeconds();
  int64_t ops = 0;
  double elapsed = 0;
  do {
    BN_mod_exp(r, b, e, m, ctx);
    ++ops;
    elapsed = ThreadSeconds() - start;
  } while (elapsed < minSeconds);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
  return elapsed / static_cast<double>(ops);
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
  const double theirs = OpenSslSecondsPerOp(o, 0.3);
  state.counters["openssl_us"] = theirs * 1e6;
  state.counters["vs_openssl"] = ours / theirs;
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
