// Fetching a query result into the data model through the record set,
// beside a plain sqlite3_step loop reading the same columns of the same
// rows in the same run: the difference per row is the engine's own cost
// (blocks, items, record writes) on top of the database's.
//
// 1,000,000 rows of (INTEGER, REAL, VARCHAR(20) holding 20 characters,
// DATE holding the date-time number) in a shared in-memory database; both
// sides open it the same way.  ns_per_row is reported for each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "SQLiteRecordSet.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;

constexpr int64_t kRows = 1000000;
constexpr const char* kQuery = "SELECT i, d, s, dt FROM t";

struct BenchDatabase {
  BenchDatabase() : Database("recordset_bench") {
    Database.Exec("CREATE TABLE t(i INTEGER, d REAL, s VARCHAR(20), dt DATE)");
    Database.Exec("WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + std::to_string(kRows) +
                  ") INSERT INTO t SELECT k, k * 0.5, printf('%020d', k), 45000 + k % 1000 FROM c");
  }
  sqlite_test::TSQLiteDatabase Database;
};

BenchDatabase& SharedDatabase() {
  RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
              TypeMapStartupSteps(), EngineStartupSteps()});
  static BenchDatabase* db = new BenchDatabase;
  return *db;
}

void ReportRows(benchmark::State& state, int64_t rowsPerIteration) {
  state.SetItemsProcessed(state.iterations() * rowsPerIteration);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(rowsPerIteration) / 1e9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The database's own cost: step through the rows and read every column,
// telling null from a value as any reader must.
void BM_PlainStepLoop(benchmark::State& state) {
  BenchDatabase& db = SharedDatabase();
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.Database.Uri.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, kQuery, -1, &stmt, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_reset(stmt);
    int64_t sum = 0;
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) sum += sqlite3_column_int64(stmt, 0);
      if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) sum += static_cast<int64_t>(sqlite3_column_double(stmt, 1));
      if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
        const unsigned char* text = sqlite3_column_text(stmt, 2);
        sum += sqlite3_column_bytes(stmt, 2) + text[0];
      }
      if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) sum += static_cast<int64_t>(sqlite3_column_double(stmt, 3));
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  if (rows != kRows) state.SkipWithError("wrong row count");
  ReportRows(state, kRows);
}
BENCHMARK(BM_PlainStepLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The record set reading every row (fetch-all) into its blocks; the rows
// are freed by the close, outside the timing.
void BM_RecordSetFetchAll(benchmark::State& state) {
  BenchDatabase& db = SharedDatabase();
  sqlite_test::TSQLiteRecordSetConnection connection;
  connection.SetProp(prpServer, TVariant::FromUtf8(db.Database.Uri));
  connection.Connect(std::string());
  std::unique_ptr<TKxRecordSet> rs = connection.GetRecordSetClass()();
  rs->SetConnection(&connection);
  rs->SetSQL(kQuery);
  rs->SetProp(prpFetchRows, TVariant(static_cast<int32_t>(state.range(0))));
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Prepare();
  int64_t rows = 0;
  for (auto _ : state) {
    rs->Open();
    rows = rs->GetRecordCount();
    state.PauseTiming();
    rs->Close();
    state.ResumeTiming();
  }
  if (rows != kRows) state.SkipWithError("wrong row count");
  ReportRows(state, kRows);
}
BENCHMARK(BM_RecordSetFetchAll)->Arg(25)->Arg(800)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
