// Converter lookups as a record set and the Python layer make them: one
// FindOnDemandConverter per mapped field or bound parameter, and one
// FindFetchConverter per described column.  Each benchmark counts the calls
// of the global operator new made inside its timed loop and fails when a
// lookup allocated; the "allocs" counter shows the count per lookup (0).
// A std::unordered_map of the same pairs runs beside them for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "AllocCounter.h"
#include "memdata/FieldDesc.h"
#include "typemap/ConverterManager.h"

namespace {

using kx::TConverterManager;
using kx::TGenericPair;

struct TPairCodes {
  uint16_t Source, Dest;
};

const TConverterManager& Manager() {
  static const TConverterManager manager;
  return manager;
}

std::vector<TPairCodes> RegisteredPairs() {
  std::vector<TPairCodes> pairs;
  for (const TGenericPair& p : kx::GenericPairs()) pairs.push_back({p.Source, p.Dest});
  return pairs;
}

// Pairs of codes in the table's range that are not registered.
std::vector<TPairCodes> MissingPairs() {
  std::vector<TPairCodes> pairs;
  for (uint16_t s = 0; s < 64; ++s)
    for (uint16_t d = 0; d < 64; ++d)
      if (!Manager().FindOnDemandConverter(s, d)) pairs.push_back({s, d});
  return pairs;
}

// Runs `lookup` over `pairs` round robin, one lookup per iteration.
template <class TLookup>
void RunLookups(benchmark::State& state, const std::vector<TPairCodes>& pairs, TLookup lookup) {
  size_t i = 0;
  const uint64_t before = kx::bench::NewCalls();
  for (auto _ : state) {
    const TPairCodes& p = pairs[i];
    benchmark::DoNotOptimize(lookup(p.Source, p.Dest));
    if (++i == pairs.size()) i = 0;
  }
  const uint64_t allocations = kx::bench::NewCalls() - before;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0) state.SkipWithError("a lookup allocated");
}

void BM_FindOnDemandConverterHit(benchmark::State& state) {
  const auto pairs = RegisteredPairs();
  const TConverterManager& manager = Manager();
  RunLookups(state, pairs, [&](uint16_t s, uint16_t d) { return manager.FindOnDemandConverter(s, d); });
}
BENCHMARK(BM_FindOnDemandConverterHit);

void BM_FindOnDemandConverterMiss(benchmark::State& state) {
  const auto pairs = MissingPairs();
  const TConverterManager& manager = Manager();
  RunLookups(state, pairs, [&](uint16_t s, uint16_t d) { return manager.FindOnDemandConverter(s, d); });
}
BENCHMARK(BM_FindOnDemandConverterMiss);

// The floor to compare with: the standard library's hash map over the same
// pairs (keyed by source * 65536 + destination).
void BM_UnorderedMapHit(benchmark::State& state) {
  const auto pairs = RegisteredPairs();
  std::unordered_map<uint32_t, const kx::TOnDemandConverter*> map;
  for (const TPairCodes& p : pairs)
    map.emplace(uint32_t{p.Source} << 16 | p.Dest, Manager().FindOnDemandConverter(p.Source, p.Dest));
  RunLookups(state, pairs, [&](uint16_t s, uint16_t d) { return map.find(uint32_t{s} << 16 | d)->second; });
}
BENCHMARK(BM_UnorderedMapHit);

// A provider's fetch map: three length ranges of one numeric type sharing
// a key per destination, and one entry per destination of a text type.
void BM_FindFetchConverter(benchmark::State& state) {
  static const std::unique_ptr<TConverterManager> manager = [] {
    auto m = std::make_unique<TConverterManager>();
    constexpr uint16_t kNumber = 105, kChar = 101;
    for (uint16_t dest : {kx::dtBoolean, kx::dtInt8, kx::dtUInt8, kx::dtInt16, kx::dtUInt16, kx::dtInt32,
                          kx::dtUInt32, kx::dtInt64}) {
      m->AddFetchConverter(kNumber, 1, 4, 0, 0, dest, kx::dtInt16);
      m->AddFetchConverter(kNumber, 5, 9, 0, 0, dest, kx::dtInt32);
      m->AddFetchConverter(kNumber, 10, -1, 0, 0, dest, kx::dtInt64);
    }
    for (uint16_t dest : {kx::dtString, kx::dtWideString}) m->AddFetchConverter(kChar, dest);
    return m;
  }();
  // (db type * 256 + length) in Source, destination in Dest.
  std::vector<TPairCodes> columns;
  for (uint16_t length : {3, 7, 12})
    for (uint16_t dest : {kx::dtInt16, kx::dtInt32, kx::dtInt64, kx::dtBoolean})
      columns.push_back({static_cast<uint16_t>(105 * 256 + length), dest});
  columns.push_back({101 * 256 + 20, kx::dtString});
  RunLookups(state, columns, [&](uint16_t column, uint16_t dest) {
    return manager->FindFetchConverter(column >> 8, column & 0xFF, 0, dest);
  });
}
BENCHMARK(BM_FindFetchConverter);

// Building a manager: the 756 registrations at start-up.  Its "allocs"
// counter (one per entry and per table) shows that the count works.
void BM_CreateConverterManager(benchmark::State& state) {
  const uint64_t before = kx::bench::NewCalls();
  for (auto _ : state) {
    TConverterManager manager;
    benchmark::DoNotOptimize(&manager);
  }
  const uint64_t allocations = kx::bench::NewCalls() - before;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CreateConverterManager)->Unit(benchmark::kMicrosecond);

}  // namespace
