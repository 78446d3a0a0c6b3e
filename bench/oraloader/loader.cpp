// The Oracle loader (TOCILoader) in direct mode beside the array INSERT of
// the same rows, on loopback against the TNS test server (tests/server/):
//
//   BM_Loader1M        one iteration loads 1,000,000 rows (NUMBER,
//                      VARCHAR2(20), NUMBER) into bench_load through the
//                      loader: columns read from the table, Prepare, one
//                      PutColumnData per value, the final DoLoad and Finish.
//                      In direct mode the loader sends array INSERTs of 200
//                      rows (the direct path is the client library's only).
//   BM_ArrayInsert1M   one iteration sets the same rows into the items of
//                      three array parameters of "insert into bench_load
//                      (id, name, amount) values (:id, :name, :amount)" and
//                      runs one array execution: the command's path under
//                      the Python module's executemany.
//
// Each repetition is checked (count and sum of id, untimed) and rolled back
// (the session's auto-commit is off, so the loader's batches stay in its
// transaction).  The values are made before the clock starts; handing them
// to the loader or the parameters is timed.
//
// Times are process CPU time (every thread), in milliseconds per
// iteration; rows_per_s is the rows of an iteration over that CPU time.
// The server is Python on the same machine and bounds the wall time:
// compare CPU.  The server is started once, on first use, as in
// bench/oracommand (KX_BENCH_TNS_PORT and KX_BENCH_TNS_SERVER as there).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../common/BenchEngineSession.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"
#include "oracle/engine/OraLoader.h"
#include "oracle/engine/OraParamDesc.h"

namespace {

using namespace kx;
using namespace kx::bench;

// Seconds the server lives, and waits for a client's next message.
constexpr const char* kServerLifetime = "3600";
constexpr const char* kServerReadTimeout = "1200";
constexpr int32_t kRows = 1000000;
constexpr int32_t kTextSize = 20;  // VARCHAR2(20)
constexpr double kAmountFraction = 0.25;
constexpr std::string_view kCreate = "create table bench_load (id number, name varchar2(20), amount number)";
constexpr std::string_view kInsert = "insert into bench_load (id, name, amount) values (:id, :name, :amount)";
constexpr std::string_view kCheck = "select count(*), sum(id) from bench_load";

const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(
      kBenchUsersTable, "oraloader", ServiceServerArgs(kServerLifetime, kServerReadTimeout));
  return server;
}

// After an iteration (untimed): every row there, then rolled back.
void CheckAndRollBack(TOCIConnection& connection) {
  const auto [count, sum] = QueryPair(connection, kCheck);
  connection.GetInternalTransaction()->Rollback();
  constexpr double kExpectedSum = static_cast<double>(int64_t{kRows} * (kRows + 1) / 2);
  if (count != kRows || sum != kExpectedSum)
    throw TStepFailure{"bench_load holds " + std::to_string(count) + " rows with ids summing to " +
                       std::to_string(sum)};
}

struct TRows {
  std::vector<std::string> Names;
  std::vector<double> Amounts;
};

const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    r.Names.reserve(kRows);
    r.Amounts.reserve(kRows);
    for (int32_t i = 1; i <= kRows; ++i) {
      r.Names.push_back("name " + std::to_string(i));
      r.Amounts.push_back(i + kAmountFraction);
    }
    return r;
  }();
  return rows;
}

// The benchmark around a connected session with bench_load made.
template <typename TBody>
void WithSession(benchmark::State& state, TBody body) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    Run(connection, kCreate, kNameInUse);
    body(connection);
  });
  state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Loader1M(benchmark::State& state) {
  WithSession(state, [&](TOCIConnection& connection) {
    const TRows& rows = Rows();
    std::vector<TVariant> names;
    names.reserve(kRows);
    for (const std::string& name : rows.Names) names.push_back(TVariant::FromUtf8(name));
    for (auto _ : state) {
      auto loader = TKxLoader::Create<TOCILoader>();
      loader->SetConnection(&connection);
      loader->TableName = "bench_load";
      loader->SetProp(prpDirectPath, TVariant(false));
      loader->CreateColumns();
      loader->Prepare();
      for (int32_t i = 0; i < kRows; ++i) {
        loader->PutColumnData(0, i + 1, TVariant(i + 1));
        loader->PutColumnData(1, i + 1, names[static_cast<size_t>(i)]);
        loader->PutColumnData(2, i + 1, TVariant(rows.Amounts[static_cast<size_t>(i)]));
      }
      loader->DoLoad();
      loader->Finish();
      state.PauseTiming();
      CheckAndRollBack(connection);
      state.ResumeTiming();
    }
  });
}

void BM_ArrayInsert1M(benchmark::State& state) {
  WithSession(state, [&](TOCIConnection& connection) {
    const TRows& rows = Rows();
    auto command = NewCommand(connection, kInsert);
    TOraParamDesc& id = Param(*command, "id", dtInt64);
    TOraParamDesc& name = Param(*command, "name", dtString, kTextSize);
    TOraParamDesc& amount = Param(*command, "amount", dtFloat);
    for (TOraParamDesc* p : {&id, &name, &amount}) p->SetArraySize(kRows);
    command->Prepare();
    for (auto _ : state) {
      for (int32_t i = 0; i < kRows; ++i) {
        id.SetItemAsLargeInt(i, i + 1);
        name.SetItemAsAnsiString(i, rows.Names[static_cast<size_t>(i)]);
        amount.SetItemAsFloat(i, rows.Amounts[static_cast<size_t>(i)]);
      }
      command->InternalExecuteBatch(kRows, 0);
      state.PauseTiming();
      CheckAndRollBack(connection);
      state.ResumeTiming();
    }
    command->Unprepare();
  });
}

constexpr int kRepetitions = 3;

BENCHMARK(BM_Loader1M)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ArrayInsert1M)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->MeasureProcessCPUTime();

}  // namespace
