// Hex conversion, SQL time-stamp text and HTTP date throughput: the paths
// that run once per value on fetch and conversion.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/CoreUtils.h"
#include "core/KxStartup.h"
#include "core/KxTime.h"
#include "core/KxTimeStamp.h"

namespace {

using namespace kx;

// Each benchmark prepares its input before the timed loop, calls one kx routine per iteration and
// hands the result to DoNotOptimize, so the call cannot be dropped as unused. The two SQL
// time-stamp benchmarks call Start first to run the core start-up steps; the hex and HTTP date
// ones do without it.
void Start() { RunStartup({CoreStartupSteps()}); }

void BM_BytesToHexA(benchmark::State& state) {
  std::vector<uint8_t> src(4096);
  // Since 7 is odd, the low byte of i * 7 takes all 256 values in each run of 256 indexes; i = 37
  // gives 259, stored as 3.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::string dst(2 * src.size(), '\0');
  for (auto _ : state) {
    BytesToHexA(src.data(), dst.data(), static_cast<int32_t>(src.size()));
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_BytesToHexA);

void BM_HexToBytesA(benchmark::State& state) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::string hex(2 * bytes.size(), '\0');
  BytesToHexA(bytes.data(), hex.data(), static_cast<int32_t>(bytes.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(HexToBytesA(hex.c_str(), bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  // The rate counts decoded bytes, 4096 per iteration, not the 8192 hex digits read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HexToBytesA);

void BM_FormatSQLTimeStamp(benchmark::State& state) {
  Start();
  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 8123};
  for (auto _ : state)
    benchmark::DoNotOptimize(FormatSQLTimeStamp("yyyy-mm-dd hh:nn:ss.zzzzzz", ts));
}
BENCHMARK(BM_FormatSQLTimeStamp);

void BM_TryStrToSQLTimeStamp(benchmark::State& state) {
  Start();
  TSQLTimeStamp ts{};
  for (auto _ : state)
    benchmark::DoNotOptimize(TryStrToSQLTimeStamp("2021-03-04 05:06:07.008123", ts));
}
BENCHMARK(BM_TryStrToSQLTimeStamp);

void BM_ParseHttpDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
}
BENCHMARK(BM_ParseHttpDate);

}  // namespace
