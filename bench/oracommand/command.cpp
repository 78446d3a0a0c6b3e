// The Oracle command (TOCICommand) in direct mode on loopback against the
// TNS test server (tests/server/), through the engine connection
// (TOCIConnection with Direct on) as the Python module drives it:
//
//   BM_PreparedInsertOne   one iteration executes the prepared
//                   "insert into bench_one (id, name, amount) values
//                   (:id, :name, :amount)" once with new values set into
//                   the same parameters (the binds are kept from one
//                   execution to the next); each execution must report one
//                   row.  Every repetition is checked (count and sum of
//                   id, untimed) and rolled back.
//   BM_PreparedSelectByKey/execute_fetch  one iteration sets a new key into
//                   the prepared "select name, amount from bench_one where
//                   id = :id", binds and fetches one row: the first Fetch
//                   of a bound query executes it.  The row is compared
//                   with what the key holds.
//   BM_PreparedSelectByKey/execute_then_fetch  the same through Execute,
//                   then Fetch(1).
//                   Either way direct mode sends two calls: its execution
//                   of a query brings no rows, they come with the fetch.
//   BM_ArrayInsertDateTimes/kept  one iteration sets 100,000 rows (a DATE
//                   and a TIMESTAMP with microseconds, from day numbers and
//                   SQL time-stamp records) into the items of two array parameters and runs
//                   one array execution of "insert into bench_dates (d, t)
//                   values (:d, :t)": the per-row cost of date-time binds.
//                   The parameters stay allocated from one iteration to
//                   the next, so their timestamps are made once.
//   BM_ArrayInsertDateTimes/fresh  the same with the arrays made anew in
//                   every iteration, as a new statement makes them: one
//                   timestamp per TIMESTAMP row made and freed in each.
//                   Both check the count (untimed) and roll back.
//   BM_ArrayInsert100k     one iteration sets 100,000 rows (NUMBER,
//                   VARCHAR2(20), DATE) into the items of three array
//                   parameters and runs one array execution of "insert
//                   into bench_many (id, name, d) values (:id, :name, :d)";
//                   checked (count, sum of id, one whole row; untimed) and
//                   rolled back after each repetition.
//
// bench_one holds kKeyRows rows (id 1..kKeyRows as primary key, 'name <id>',
// amount id + 0.25), made once, untimed, when the server has none.  The
// single-row inserts use ids above kInsertIdBase, so they never meet those
// rows.  The parameter values are computed before the clock starts; setting
// them into the parameters is timed, as the Python module does it for
// every call (python-oracledb likewise converts its objects inside the
// timed calls).
//
// Times are process CPU time (every thread, as time.process_time counts
// it on the Python side), in microseconds per iteration, so per call for
// the single-row cases; the wall time is in the JSON output as real_time.
// The server is Python on the same machine and bounds the wall time:
// compare CPU.  bench/command_compare.py sets these beside python-oracledb
// doing the same against the same server in the same run.
//
// The server is started once, on first use, as its own process
// (/usr/bin/python3 tests/server/tns_server.py --port 0 --users FILE, the
// file in a temporary folder written here), and stopped when the program
// exits.  Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead of starting one; it must know the
//                        user below
//   KX_BENCH_TNS_SERVER  path of tns_server.py (default: found from the
//                        program's own path, <build>/../tests/server/)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../common/BenchEngineSession.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"

namespace {

using namespace kx;
using namespace kx::bench;

// Seconds the server lives, and waits for a client's next message (a
// session idles while Google Benchmark reports).
constexpr const char* kServerLifetime = "1800";
constexpr const char* kServerReadTimeout = "600";

// The figures the compare script uses too.
constexpr int64_t kKeyRows = 10000;
constexpr int64_t kInsertIdBase = 1000000;
constexpr int32_t kArrayRows = 100000;
constexpr int32_t kTextSize = 20;  // VARCHAR2(20)
constexpr double kAmountFraction = 0.25;
// The keys of successive selects: a stride prime to kKeyRows walks every
// key before it repeats.
constexpr int64_t kKeyStride = 7919;
// The dates of bench_many: a base day plus (id mod 3650) days.
constexpr std::chrono::year_month_day kArrayBaseDay{std::chrono::year(2021), std::chrono::January,
                                                    std::chrono::day(1)};
// The row of bench_many checked in full after each array insert.
constexpr int64_t kSampleId = 54321;

constexpr std::string_view kCreateOne =
    "create table bench_one (id number primary key, name varchar2(20), amount number)";
constexpr std::string_view kFillOne =
    "insert into bench_one select level, 'name ' || level, level + 0.25 from dual connect by level <= 10000";
constexpr std::string_view kCountOne = "select count(*), sum(id) from bench_one";
constexpr std::string_view kInsertOne = "insert into bench_one (id, name, amount) values (:id, :name, :amount)";
constexpr std::string_view kCheckInsertOne = "select count(*), sum(id) from bench_one where id > 1000000";
constexpr std::string_view kSelectByKey = "select name, amount from bench_one where id = :id";
constexpr std::string_view kCreateMany = "create table bench_many (id number, name varchar2(20), d date)";
constexpr std::string_view kInsertMany = "insert into bench_many (id, name, d) values (:id, :name, :d)";
constexpr std::string_view kCheckMany = "select count(*), sum(id) from bench_many";
constexpr std::string_view kSampleMany = "select name, d from bench_many where id = 54321";
constexpr std::string_view kCreateDates = "create table bench_dates (d date, t timestamp)";
constexpr std::string_view kInsertDates = "insert into bench_dates (d, t) values (:d, :t)";
constexpr std::string_view kCheckDates = "select count(*), count(t) from bench_dates";

// The server every case of this program uses.
const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(
      kBenchUsersTable, "oracommand", ServiceServerArgs(kServerLifetime, kServerReadTimeout));
  return server;
}

// bench_one with its kKeyRows rows, and bench_many, when the server has
// none.
void EnsureTables(TOCIConnection& connection) {
  if (Run(connection, kCreateOne, kNameInUse) == 0) {
    Run(connection, kFillOne);
    connection.GetInternalTransaction()->Commit();
  }
  const auto [count, sum] = QueryPair(connection, kCountOne);
  if (count != kKeyRows || sum != kKeyRows * (kKeyRows + 1) / 2)
    throw TStepFailure{"bench_one holds " + std::to_string(count) + " rows with ids summing to " +
                       std::to_string(sum)};
  Run(connection, kCreateMany, kNameInUse);
  Run(connection, kCreateDates, kNameInUse);
}

// The benchmark around a connected session with both tables there.
template <typename TBody>
void WithSession(benchmark::State& state, TBody body) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    EnsureTables(connection);
    body(connection);
  });
}

std::string NameOf(int64_t id) { return "name " + std::to_string(id); }

void BM_PreparedInsertOne(benchmark::State& state) {
  WithSession(state, [&](TOCIConnection& connection) {
    auto command = NewCommand(connection, kInsertOne);
    TOraParamDesc& id = Param(*command, "id", dtInt64);
    TOraParamDesc& name = Param(*command, "name", dtString, kTextSize);
    TOraParamDesc& amount = Param(*command, "amount", dtFloat);
    command->Prepare();
    // Every repetition inserts the same ids, rolled back in between.
    const auto rows = static_cast<int64_t>(state.max_iterations);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(rows));
    for (int64_t i = 1; i <= rows; ++i) names.push_back(NameOf(kInsertIdBase + i));
    int64_t next = 0;
    for (auto _ : state) {
      const int64_t key = kInsertIdBase + next + 1;
      id.SetItemAsLargeInt(0, key);
      name.SetItemAsAnsiString(0, names[static_cast<size_t>(next)]);
      amount.SetItemAsFloat(0, static_cast<double>(key) + kAmountFraction);
      command->Execute();
      if (command->RowsProcessed() != 1)
        throw TStepFailure{"the insert of id " + std::to_string(key) + " counted " +
                           std::to_string(command->RowsProcessed()) + " rows"};
      ++next;
    }
    const auto [count, sum] = QueryPair(connection, kCheckInsertOne);
    connection.GetInternalTransaction()->Rollback();
    const double expectedSum = static_cast<double>(rows * kInsertIdBase + rows * (rows + 1) / 2);
    if (count != static_cast<double>(rows) || sum != expectedSum)
      throw TStepFailure{"bench_one holds " + std::to_string(count) + " new rows with ids summing to " +
                         std::to_string(sum) + ", expected " + std::to_string(rows)};
    command->Unprepare();
  });
}

enum class TSelectWay { ExecuteFetch, ExecuteThenFetch };

void BM_PreparedSelectByKey(benchmark::State& state, TSelectWay way) {
  WithSession(state, [&](TOCIConnection& connection) {
    auto command = NewCommand(connection, kSelectByKey);
    TOraParamDesc& id = Param(*command, "id", dtInt64);
    command->Prepare();
    auto name = Column(1, dtString, kTextSize, kTextSize + 1);
    auto amount = Column(2, dtFloat, 0, 8);
    char nameValue[kTextSize + 1] = {};
    uint16_t nameLength = 0;
    double amountValue = 0;
    int16_t indicators[2] = {-1, -1};
    command->DefineData(*name, nameValue, &indicators[0], &nameLength, 0, 0, 0);
    command->DefineData(*amount, &amountValue, &indicators[1], nullptr, 0, 0, 0);
    std::vector<std::string> names(static_cast<size_t>(kKeyRows) + 1);
    for (int64_t k = 1; k <= kKeyRows; ++k) names[static_cast<size_t>(k)] = NameOf(k);
    int64_t next = 0;
    for (auto _ : state) {
      const int64_t key = next * kKeyStride % kKeyRows + 1;
      id.SetItemAsLargeInt(0, key);
      int32_t fetched = 0;
      if (way == TSelectWay::ExecuteFetch) {
        command->BindParams();
        fetched = command->Fetch(1);
      } else {
        command->Execute();
        fetched = command->Fetch(1);
      }
      if (fetched != 1 || indicators[0] != 0 || indicators[1] != 0 ||
          std::string_view(nameValue, nameLength) != names[static_cast<size_t>(key)] ||
          amountValue != static_cast<double>(key) + kAmountFraction)
        throw TStepFailure{"key " + std::to_string(key) + " fetched " + std::to_string(fetched) + " rows: '" +
                           std::string(nameValue, std::min<size_t>(nameLength, kTextSize)) + "', " +
                           std::to_string(amountValue)};
      ++next;
    }
    command->Unprepare();
  });
}

std::chrono::year_month_day ArrayDay(int64_t id) { return CycleDay(kArrayBaseDay, id); }

// The row of kSampleId as bench_many holds it.
void CheckSampleRow(TOCIConnection& connection) {
  auto command = NewCommand(connection, kSampleMany);
  command->Prepare();
  auto name = Column(1, dtString, kTextSize, kTextSize + 1);
  auto date = Column(2, dtDateTime, 0, 7);
  char nameValue[kTextSize + 1] = {};
  uint16_t nameLength = 0;
  std::array<uint8_t, kDateSize> dateValue{};
  int16_t indicators[2] = {-1, -1};
  command->DefineData(*name, nameValue, &indicators[0], &nameLength, 0, 0, 0);
  command->DefineData(*date, dateValue.data(), &indicators[1], nullptr, 0, 0, 0);
  const int32_t fetched = command->Fetch(1);
  command->Unprepare();
  if (fetched != 1 || indicators[0] != 0 || indicators[1] != 0 ||
      std::string_view(nameValue, nameLength) != NameOf(kSampleId) || dateValue != DateBytes(ArrayDay(kSampleId)))
    throw TStepFailure{"bench_many's row " + std::to_string(kSampleId) + " came back as '" +
                       std::string(nameValue, std::min<size_t>(nameLength, kTextSize)) + "' or its date wrong"};
}

void BM_ArrayInsert100k(benchmark::State& state) {
  WithSession(state, [&](TOCIConnection& connection) {
    auto command = NewCommand(connection, kInsertMany);
    TOraParamDesc& id = Param(*command, "id", dtInt64);
    TOraParamDesc& name = Param(*command, "name", dtString, kTextSize);
    TOraParamDesc& date = Param(*command, "d", dtDateTime);
    for (TOraParamDesc* p : {&id, &name, &date}) p->SetArraySize(kArrayRows);
    command->Prepare();
    std::vector<std::string> names(kArrayRows);
    std::vector<double> dates(kArrayRows);
    for (int32_t i = 0; i < kArrayRows; ++i) {
      names[static_cast<size_t>(i)] = NameOf(i + 1);
      dates[static_cast<size_t>(i)] = EngineDateTime(ArrayDay(i + 1));
    }
    constexpr double kExpectedSum = static_cast<double>(int64_t{kArrayRows} * (kArrayRows + 1) / 2);
    for (auto _ : state) {
      for (int32_t i = 0; i < kArrayRows; ++i) {
        id.SetItemAsLargeInt(i, i + 1);
        name.SetItemAsAnsiString(i, names[static_cast<size_t>(i)]);
        date.SetItemAsDateTime(i, dates[static_cast<size_t>(i)]);
      }
      command->InternalExecuteBatch(kArrayRows, 0);
      state.PauseTiming();
      if (command->RowsProcessed() != kArrayRows)
        throw TStepFailure{"the array insert counted " + std::to_string(command->RowsProcessed()) + " rows"};
      const auto [count, sum] = QueryPair(connection, kCheckMany);
      CheckSampleRow(connection);
      connection.GetInternalTransaction()->Rollback();
      if (count != kArrayRows || sum != kExpectedSum)
        throw TStepFailure{"bench_many holds " + std::to_string(count) + " rows with ids summing to " +
                           std::to_string(sum) + " after the insert"};
      state.ResumeTiming();
    }
    ReportRows(state, kArrayRows);
    command->Unprepare();
  });
}

enum class TDateArrays { Kept, Fresh };

void BM_ArrayInsertDateTimes(benchmark::State& state, TDateArrays arrays) {
  WithSession(state, [&](TOCIConnection& connection) {
    auto command = NewCommand(connection, kInsertDates);
    TOraParamDesc& date = Param(*command, "d", dtDateTime);
    TOraParamDesc& stamp = Param(*command, "t", dtSQLTimeStamp);
    for (TOraParamDesc* p : {&date, &stamp}) p->SetArraySize(kArrayRows);
    command->Prepare();
    // A second a row from the base day; the timestamps with a fraction.
    std::vector<double> dates(kArrayRows);
    std::vector<TSQLTimeStamp> stamps(kArrayRows);
    const double base = EngineDateTime(kArrayBaseDay);
    for (int32_t i = 0; i < kArrayRows; ++i) {
      dates[static_cast<size_t>(i)] = base + i / 86400.0;
      stamps[static_cast<size_t>(i)] = {2021, 1, static_cast<uint16_t>(1 + i / 86400),
                                        static_cast<uint16_t>(i / 3600 % 24), static_cast<uint16_t>(i / 60 % 60),
                                        static_cast<uint16_t>(i % 60), static_cast<uint32_t>(i % 999999 + 1)};
    }
    for (auto _ : state) {
      if (arrays == TDateArrays::Fresh)
        for (TOraParamDesc* p : {&date, &stamp}) {
          p->SetArraySize(1);
          p->SetArraySize(kArrayRows);
        }
      for (int32_t i = 0; i < kArrayRows; ++i) {
        date.SetItemAsDateTime(i, dates[static_cast<size_t>(i)]);
        stamp.SetItemAsSQLTimeStamp(i, stamps[static_cast<size_t>(i)]);
      }
      command->InternalExecuteBatch(kArrayRows, 0);
      state.PauseTiming();
      if (command->RowsProcessed() != kArrayRows)
        throw TStepFailure{"the array insert counted " + std::to_string(command->RowsProcessed()) + " rows"};
      const auto [count, stamped] = QueryPair(connection, kCheckDates);
      connection.GetInternalTransaction()->Rollback();
      if (count != kArrayRows || stamped != kArrayRows)
        throw TStepFailure{"bench_dates holds " + std::to_string(count) + " rows, " + std::to_string(stamped) +
                           " of them with a timestamp, after the insert"};
      state.ResumeTiming();
    }
    ReportRows(state, kArrayRows);
    command->Unprepare();
  });
}

// Fixed iterations, so that the Python side runs the same counts; process
// CPU time, so that both count every thread of their client.
constexpr int kSingleRowCalls = 2000;
constexpr int kRepetitions = 5;

BENCHMARK(BM_PreparedInsertOne)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kSingleRowCalls)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreparedSelectByKey, execute_fetch, TSelectWay::ExecuteFetch)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kSingleRowCalls)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreparedSelectByKey, execute_then_fetch, TSelectWay::ExecuteThenFetch)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kSingleRowCalls)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ArrayInsertDateTimes, kept, TDateArrays::Kept)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ArrayInsertDateTimes, fresh, TDateArrays::Fresh)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ArrayInsert100k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();

}  // namespace
