// DATE and TIMESTAMP values between the server's bytes and the SQL time-stamp
// record, and WITH LOCAL TIME ZONE values between the database's zone and a
// session's named zone, as a fetch or a bind does once per value: ns per
// value over 4096 values, and the C allocator's calls counted inside each timed loop (the
// "allocs" counter; a loop that allocates fails).
//
// Allocations are counted where every one of them ends, at the C library's
// malloc, calloc and realloc, which this program replaces with counting
// forwarders; that leaves the global operator new free for other benchmarks
// of this program to replace.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "core/KxTimeStamp.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraTimeZone.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {

std::atomic<uint64_t> gDateTimeAllocations{0};

}  // namespace

extern "C" {
[[gnu::visibility("default")]] void* malloc(size_t size) {
  gDateTimeAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
[[gnu::visibility("default")]] void* calloc(size_t count, size_t size) {
  gDateTimeAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
[[gnu::visibility("default")]] void* realloc(void* p, size_t size) {
  gDateTimeAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {

using namespace kx;

constexpr size_t kValues = 4096;

// Valid records from year 1 to 9999, a fraction in most of them.
std::vector<TSQLTimeStamp> Records() {
  std::mt19937 rng(20240105);
  std::vector<TSQLTimeStamp> records(kValues);
  for (TSQLTimeStamp& r : records) {
    r.Year = static_cast<uint16_t>(1 + rng() % 9999);
    r.Month = static_cast<uint16_t>(1 + rng() % 12);
    r.Day = static_cast<uint16_t>(1 + rng() % DaysInMonth(r.Year, r.Month));
    r.Hour = static_cast<uint16_t>(rng() % 24);
    r.Minute = static_cast<uint16_t>(rng() % 60);
    r.Second = static_cast<uint16_t>(rng() % 60);
    r.Fractions = rng() % 4 == 0 ? 0 : rng() % 1000000;
  }
  return records;
}

// Runs `step` once per value per iteration; reports ns per value and the
// allocations made inside the loop.
template <class TStep>
void Run(benchmark::State& state, TStep step) {
  const uint64_t before = gDateTimeAllocations.load(std::memory_order_relaxed);
  for (auto _ : state)
    for (size_t i = 0; i < kValues; ++i) step(i);
  const uint64_t allocations = gDateTimeAllocations.load(std::memory_order_relaxed) - before;
  const auto values = static_cast<double>(state.iterations() * kValues);
  state.counters["ns/value"] =
      benchmark::Counter(values, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations) / values);
  if (allocations != 0) state.SkipWithError("a conversion allocated");
}

void PutRecord(const TSQLTimeStamp& r, std::span<uint8_t> bytes) {
  SetDateBytes(bytes, r.Year, r.Month, r.Day);
  SetTimeBytes(bytes, r.Hour, r.Minute, r.Second, r.Fractions * 1000);
}

TSQLTimeStamp GetRecord(std::span<const uint8_t> bytes) {
  TOCIDateTimeParts p = GetDateTimeBytes(bytes);
  return {static_cast<uint16_t>(p.Year), static_cast<uint16_t>(p.Month), static_cast<uint16_t>(p.Day),
          static_cast<uint16_t>(p.Hour), static_cast<uint16_t>(p.Minute), static_cast<uint16_t>(p.Second),
          p.Nanoseconds / 1000};
}

TSQLTimeStamp LocalRecord(const TOCIDateTime& v) {
  TOCIDateTimeParts p = v.GetLocalParts();
  return {static_cast<uint16_t>(p.Year), static_cast<uint16_t>(p.Month), static_cast<uint16_t>(p.Day),
          static_cast<uint16_t>(p.Hour), static_cast<uint16_t>(p.Minute), static_cast<uint16_t>(p.Second),
          p.Nanoseconds / 1000};
}

void BM_DateBytesToRecord(benchmark::State& state) {
  const auto records = Records();
  std::vector<std::array<uint8_t, OraDateSize>> dates(kValues);
  for (size_t i = 0; i < kValues; ++i) PutRecord(records[i], dates[i]);
  std::vector<TSQLTimeStamp> out(kValues);
  Run(state, [&](size_t i) { out[i] = GetRecord(dates[i]); });
  benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_DateBytesToRecord);

void BM_DateBytesFromRecord(benchmark::State& state) {
  const auto records = Records();
  std::vector<std::array<uint8_t, OraDateSize>> dates(kValues);
  Run(state, [&](size_t i) { PutRecord(records[i], dates[i]); });
  benchmark::DoNotOptimize(dates.data());
}
BENCHMARK(BM_DateBytesFromRecord);

// TIMESTAMP, TIMESTAMP WITH TIME ZONE (+05:30, so every value is moved by
// its zone) and WITH LOCAL TIME ZONE (the local zone's offset at each
// value's instant) through the value object.
void TimeStampToRecord(benchmark::State& state, int32_t type, const char* zone) {
  const auto records = Records();
  std::vector<TOCIDateTime> values(kValues, TOCIDateTime(type));
  for (size_t i = 0; i < kValues; ++i) {
    const TSQLTimeStamp& r = records[i];
    values[i].Construct(r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Fractions * 1000, zone);
  }
  std::vector<TSQLTimeStamp> out(kValues);
  Run(state, [&](size_t i) { out[i] = LocalRecord(values[i]); });
  benchmark::DoNotOptimize(out.data());
}

void TimeStampFromRecord(benchmark::State& state, int32_t type, const char* zone) {
  const auto records = Records();
  std::vector<TOCIDateTime> values(kValues, TOCIDateTime(type));
  Run(state, [&](size_t i) {
    const TSQLTimeStamp& r = records[i];
    values[i].Construct(r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Fractions * 1000, zone);
  });
  benchmark::DoNotOptimize(values.data());
}

void BM_TimeStampToRecord(benchmark::State& state) { TimeStampToRecord(state, OCI_DTYPE_TIMESTAMP, ""); }
void BM_TimeStampFromRecord(benchmark::State& state) { TimeStampFromRecord(state, OCI_DTYPE_TIMESTAMP, ""); }
void BM_TimeStampTZToRecord(benchmark::State& state) {
  TimeStampToRecord(state, OCI_DTYPE_TIMESTAMP_TZ, "+05:30");
}
void BM_TimeStampTZFromRecord(benchmark::State& state) {
  TimeStampFromRecord(state, OCI_DTYPE_TIMESTAMP_TZ, "+05:30");
}
void BM_TimeStampLTZToRecord(benchmark::State& state) {
  TimeStampToRecord(state, OCI_DTYPE_TIMESTAMP_LTZ, "");
}
void BM_TimeStampLTZFromRecord(benchmark::State& state) {
  TimeStampFromRecord(state, OCI_DTYPE_TIMESTAMP_LTZ, "");
}
BENCHMARK(BM_TimeStampToRecord);
BENCHMARK(BM_TimeStampFromRecord);
BENCHMARK(BM_TimeStampTZToRecord);
BENCHMARK(BM_TimeStampTZFromRecord);
BENCHMARK(BM_TimeStampLTZToRecord);
BENCHMARK(BM_TimeStampLTZFromRecord);

// WITH LOCAL TIME ZONE values between the database's zone (+00:00) and the
// clock of a session in a named zone (Europe/Prague), as a fetch and a bind
// move each one: the values of a month, a few a minute apart, so that most
// share their zone's day with the one before.
void LocalTimeZoneValues(benchmark::State& state, bool toSession) {
  int row = -1;
  const auto zones = OCITimeZones();
  for (size_t i = 0; i < zones.size(); ++i)
    if (std::string_view(zones[i].Name) == "Europe/Prague") row = static_cast<int>(i);
  if (row < 0) {
    state.SkipWithError("no Europe/Prague in the zone table");
    return;
  }
  const TOCIZoneValue session{0, row};
  std::vector<TOCIDateTimeBytes> values(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    values[i].Resize(OraTimeStampSize);
    const auto minutes = static_cast<int>(i * 7);
    SetDateBytes(values[i].Bytes(), 2024, 3, 1 + minutes / 1440 % 28);
    SetTimeBytes(values[i].Bytes(), minutes / 60 % 24, minutes % 60, static_cast<int>(i % 60), 123456000);
  }
  std::vector<TOCIDateTimeBytes> out(kValues);
  if (toSession)
    Run(state, [&](size_t i) { LocalTimeZoneToSession(out[i], values[i].Bytes(), session, 0); });
  else
    Run(state, [&](size_t i) { SessionToLocalTimeZone(out[i], values[i].Bytes(), session, 0); });
  benchmark::DoNotOptimize(out.data());
}
BENCHMARK_CAPTURE(LocalTimeZoneValues, fetch_to_session_clock, true);
BENCHMARK_CAPTURE(LocalTimeZoneValues, bind_from_session_clock, false);

}  // namespace
