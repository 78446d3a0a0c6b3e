// Modular exponentiation (the Diffie-Hellman step of the network layer) on
// 512- and 2048-bit values, beside OpenSSL's BN_mod_exp on the same values
// when OpenSSL is installed.  Counter "vs_openssl": our time / OpenSSL's.
#include <benchmark/benchmark.h>

#include <chrono>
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

#ifdef KX_HAVE_OPENSSL
BIGNUM* ToBn(const TBigInteger& v) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, v.ToStringRadix(16).c_str());
  return b;
}

// Seconds per BN_mod_exp on the operands, over at least `minSeconds`.
double OpenSslSecondsPerOp(const TOperands& o, double minSeconds) {
  BIGNUM *b = ToBn(o.Base), *e = ToBn(o.Exp), *m = ToBn(o.Mod), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t ops = 0;
  double elapsed = 0;
  do {
    BN_mod_exp(r, b, e, m, ctx);
    ++ops;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < minSeconds);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
  return elapsed / static_cast<double>(ops);
}
#endif

void BM_ModPow(benchmark::State& state) {
  const TOperands o = MakeOperands(static_cast<int>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t ops = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(o.Base.ModPow(o.Exp, o.Mod));
    ++ops;
  }
  const double ours = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(ops);
#ifdef KX_HAVE_OPENSSL
  const double theirs = OpenSslSecondsPerOp(o, 0.3);
  state.counters["openssl_us"] = theirs * 1e6;
  state.counters["vs_openssl"] = ours / theirs;
#else
  (void)ours;
#endif
}
BENCHMARK(BM_ModPow)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_ModPowOpenSsl)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
