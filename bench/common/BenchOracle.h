// What the benchmarks that talk to the TNS test server share: the library
// started once, the server with the "bench" user, the step failure a
// benchmark turns into SkipWithError, the per-row counters, the DATE and
// date-time values of the generated tables, and the description of
// fetch_rows, which the direct routines' and the record set's benchmarks
// (and their compare scripts, with python-oracledb) read alike.
//
// Header-only: each benchmark folder is a program of its own, so the
// helpers are inline and each program holds its own server.  Not
// thread-safe beyond what Google Benchmark's one runner thread needs.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTnsServer.h"
#include "core/KxExceptions.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace kx::bench {

inline constexpr const char* kServiceName = "test";
inline constexpr int32_t kConnectTimeout = 10;

// The compare scripts write the same user for the server they share with
// python-oracledb.
inline constexpr const char* kBenchUser = "bench";
inline constexpr const char* kBenchPassword = "tiger";
inline constexpr const char* kBenchUsersTable = R"({"users": [
  {"name": "bench", "password": "tiger", "verifier": 18453}
]})";

// Oracle's error numbers for a missing table and a name already in use.
inline constexpr int32_t kTableMissing = 942;
inline constexpr int32_t kNameInUse = 955;

// Every subsystem, once per process.  Direct mode starts before the engine,
// as in the module: the engine's shut-down logs off live connections
// through direct mode's routines.  The shut-down runs at exit, before the
// static objects made earlier (the test server) go: without it the
// library's objects would be left to static destruction, in no order the
// library chooses, with sessions a failed benchmark left open.
inline void StartLibrary() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraDirectStartupSteps(),
                   OraEngineStartupSteps()}),
       std::atexit([] { RunShutdown(); }), true);
  benchmark::DoNotOptimize(started);
}

// The options of a server on kServiceName that lives `lifetime` seconds and
// waits `readTimeout` seconds for a client's next message (a session idles
// while Google Benchmark reports).
inline std::vector<std::string> ServiceServerArgs(std::string_view lifetime, std::string_view readTimeout) {
  return {"--service", kServiceName, "--timeout", std::string(lifetime), "--read-timeout", std::string(readTimeout)};
}

// The connect string of the service on a loopback port.
inline std::string ServerText(int port) { return "127.0.0.1:" + std::to_string(port) + "/" + kServiceName; }

// Thrown by a benchmark's steps; the benchmark turns it into SkipWithError.
struct TStepFailure {
  std::string Text;
};

inline std::string Describe(const Exception& e) { return std::string(e.ClassName()) + ": " + e.Message(); }

// The rows of a run and the process CPU time per row (the rate is over the
// time the benchmark measures, process CPU time here).
inline void ReportRows(benchmark::State& state, double rows) {
  state.counters["rows"] = rows;
  state.counters["cpu_per_row"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- dates of the generated tables ----

// The tables' dates are a base day plus (n mod 3650) days.
inline constexpr int kDateCycle = 3650;
inline constexpr int32_t kDateSize = 7;

inline std::chrono::year_month_day CycleDay(std::chrono::year_month_day base, int64_t n) {
  return std::chrono::sys_days(base) + std::chrono::days(n % kDateCycle);
}

// The 7 bytes of an Oracle DATE at midnight: century and year of the
// century plus 100, month, day, then hour, minute and second plus 1.
inline std::array<uint8_t, kDateSize> DateBytes(std::chrono::year_month_day day) {
  const int year = static_cast<int>(day.year());
  return {static_cast<uint8_t>(year / 100 + 100), static_cast<uint8_t>(year % 100 + 100),
          static_cast<uint8_t>(static_cast<unsigned>(day.month())),
          static_cast<uint8_t>(static_cast<unsigned>(day.day())), 1, 1, 1};
}

// The engine's date-time value of a day: days since 1899-12-30.
inline double EngineDateTime(std::chrono::year_month_day day) {
  constexpr std::chrono::year_month_day kEpoch{std::chrono::year(1899), std::chrono::December, std::chrono::day(30)};
  return static_cast<double>((std::chrono::sys_days(day) - std::chrono::sys_days(kEpoch)).count());
}

// ---- fetch_rows ----

// n from 1 to kFetchRows, s 'row <n>', d the base day plus (n mod 3650)
// days; made once per server (about half a minute of its time), untimed.
inline constexpr int64_t kFetchRows = 1000000;
inline constexpr std::chrono::year_month_day kFetchBaseDay{std::chrono::year(2020), std::chrono::January,
                                                           std::chrono::day(1)};
inline constexpr int64_t kFetchSum = kFetchRows * (kFetchRows + 1) / 2;
inline constexpr std::string_view kCountFetchRows = "select count(*) from fetch_rows";
inline constexpr std::string_view kCreateFetchRows = "create table fetch_rows (n number, s varchar2(20), d date)";
inline constexpr std::string_view kFillFetchRows =
    "insert into fetch_rows select level, 'row ' || level, date '2020-01-01' + mod(level, 3650) "
    "from dual connect by level <= 1000000";
inline constexpr std::string_view kSelectFetchRows = "select n, s, d from fetch_rows";

inline std::string FetchRowText(int64_t n) { return "row " + std::to_string(n); }

// After a run over fetch_rows: every row, once.
inline void CheckFetchTotals(int64_t rows, int64_t sum) {
  if (rows != kFetchRows || sum != kFetchSum)
    throw TStepFailure{"fetched " + std::to_string(rows) + " rows with n summing to " + std::to_string(sum) +
                       ", expected " + std::to_string(kFetchRows) + " and " + std::to_string(kFetchSum)};
}

inline void CheckFetchRowCount(int64_t rows) {
  if (rows != kFetchRows)
    throw TStepFailure{"fetch_rows holds " + std::to_string(rows) + " rows, not " + std::to_string(kFetchRows)};
}

}  // namespace kx::bench
