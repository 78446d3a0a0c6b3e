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

#include "../common/BenchTnsServer.h"
#include "core/KxExceptions.h"
#include "core/KxStartup.h"
#include "core/KxVariant.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraEngineStartup.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraLoader.h"
#include "oracle/engine/OraParamDesc.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;

constexpr const char* kServiceName = "test";
constexpr int32_t kConnectTimeout = 10;
// Seconds the server lives, and waits for a client's next message.
constexpr const char* kServerLifetime = "3600";
constexpr const char* kServerReadTimeout = "1200";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "tiger";
constexpr const char* kUsersTable = R"({"users": [
  {"name": "bench", "password": "tiger", "verifier": 18453}
]})";
constexpr int32_t kRows = 1000000;
constexpr int32_t kTextSize = 20;  // VARCHAR2(20)
constexpr double kAmountFraction = 0.25;
constexpr std::string_view kCreate = "create table bench_load (id number, name varchar2(20), amount number)";
constexpr std::string_view kInsert = "insert into bench_load (id, name, amount) values (:id, :name, :amount)";
constexpr std::string_view kCheck = "select count(*), sum(id) from bench_load";
// Oracle's error number for a name already in use.
constexpr int32_t kNameInUse = 955;

struct TStepFailure {
  std::string Text;
};

const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(
      kUsersTable, "oraloader",
      {"--service", kServiceName, "--timeout", kServerLifetime, "--read-timeout", kServerReadTimeout});
  return server;
}

void StartLibrary() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraDirectStartupSteps(),
                   OraEngineStartupSteps()}),
       true);
  benchmark::DoNotOptimize(started);
}

std::unique_ptr<TOCIConnection> Connect(int port) {
  TOracleHome* home = OracleHomes()->GetDirectHome();
  home->LoadOCI();
  home->GetEnvironment(false, false, 0)->Init();
  auto connection = std::make_unique<TOCIConnection>();
  connection->SetProp(prpDirect, TVariant(true));
  connection->SetProp(prpServer, TVariant::FromUtf8("127.0.0.1:" + std::to_string(port) + "/" + kServiceName));
  connection->SetProp(prpUsername, TVariant::FromUtf8(kUser));
  connection->SetProp(prpPassword, TVariant::FromUtf8(kPassword));
  connection->SetProp(prpConnectionTimeout, TVariant(kConnectTimeout));
  connection->Connect("");
  connection->AutoCommit = false;
  return connection;
}

std::unique_ptr<TOCICommand> NewCommand(TOCIConnection& connection, std::string_view sql) {
  auto command = std::make_unique<TOCICommand>();
  command->SetConnection(&connection);
  command->SetSQL(std::string(sql));
  return command;
}

void Run(TOCIConnection& connection, std::string_view sql, int32_t accepted = 0) {
  try {
    NewCommand(connection, sql)->Execute();
  } catch (const EOraError& e) {
    if (e.ErrorCode != accepted || accepted == 0) throw;
  }
}

// Count and sum of id of bench_load, read as doubles (exact below 2^53).
std::array<double, 2> CountAndSum(TOCIConnection& connection) {
  auto command = NewCommand(connection, kCheck);
  command->Prepare();
  std::array<double, 2> values{-1, -1};
  std::array<int16_t, 2> indicators{-1, -1};
  for (int i = 0; i < 2; ++i) {
    TOCIFieldDesc field(TDataTypeTraits::Base());
    field.DataType = dtFloat;
    field.SubDataType = dtFloat;
    field.Size = 8;
    field.ActualFieldNo = i + 1;
    command->DefineData(field, &values[static_cast<size_t>(i)], &indicators[static_cast<size_t>(i)], nullptr, 0, 0,
                        0);
  }
  if (command->Fetch(1) != 1) throw TStepFailure{"no count"};
  command->Unprepare();
  if (indicators[1] != 0) values[1] = 0;
  return values;
}

// After an iteration (untimed): every row there, then rolled back.
void CheckAndRollBack(TOCIConnection& connection) {
  const auto [count, sum] = CountAndSum(connection);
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

template <typename TBody>
void WithSession(benchmark::State& state, TBody body) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  std::unique_ptr<TOCIConnection> connection;
  try {
    connection = Connect(server.Port());
    Run(*connection, kCreate, kNameInUse);
    body(*connection);
  } catch (const TStepFailure& failure) {
    state.SkipWithError(failure.Text.c_str());
  } catch (const Exception& e) {
    state.SkipWithError((std::string(e.ClassName()) + ": " + e.Message()).c_str());
  }
  try {
    if (connection && connection->GetConnected()) connection->Disconnect();
  } catch (const Exception&) {
  }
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
    auto param = [&](const char* name, uint16_t dataType, int32_t size) -> TOraParamDesc& {
      auto* p = dynamic_cast<TOraParamDesc*>(command->Params().ParamByName(name));
      if (!p) throw TStepFailure{std::string("no parameter ") + name};
      p->SetDataType(dataType);
      p->SetParamType(pdInput);
      if (size) p->SetSize(size);
      p->SetArraySize(kRows);
      return *p;
    };
    TOraParamDesc& id = param("id", dtInt64, 0);
    TOraParamDesc& name = param("name", dtString, kTextSize);
    TOraParamDesc& amount = param("amount", dtFloat, 0);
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
