// Direct mode's statement routines on loopback against the TNS test server
// (tests/server/), through the function-table routines a caller of the
// call interface uses (DirectOCIStmtPrepare2, DirectOCIDefineByPos,
// DirectOCIBindByPos, DirectOCIStmtExecute, DirectOCIStmtFetch):
//
//   BM_FetchRows/integer  one iteration runs "select n, s, d from
//                   fetch_rows" and fetches every row, 1000 rows per fetch
//                   call, into define arrays: NUMBER as a 64-bit integer
//                   (type 3), VARCHAR2(20) as text with lengths (type 1),
//                   DATE as its 7 bytes (type 12).
//   BM_FetchRows/varnum   the same with NUMBER defined as its own bytes
//                   after a length byte (type 6, 22 bytes): no conversion
//                   of the number, the floor under the integer case.
//   BM_InsertRows   one iteration inserts 100,000 rows into insert_rows in
//                   one execution of "insert ... values (:1, :2, :3)" with
//                   iterations 100,000 over bound arrays of the same three
//                   types, then rolls back (untimed).
//
// fetch_rows holds kFetchRows rows made by the server itself, once, with
//   insert into fetch_rows select level, 'row ' || level,
//     date '2020-01-01' + mod(level, 3650) from dual connect by level <= N
// so that every fetched row can be checked from its own n.  Each fetch run
// checks the row count, the sum of n (no row lost or doubled) and the
// first row of every batch in full; each insert run checks the row count
// of the execution and, untimed, the table's count and sum of n before the
// rollback.  A difference fails the run with what was found.
//
// Times are per iteration in milliseconds of process CPU time (every
// thread, as time.process_time counts it on the Python side); the wall time
// is in the JSON output as real_time.  The server is Python and runs on the
// same machine, so it bounds the wall time: compare CPU.  The counter
// cpu_per_row is the CPU time per row.  bench/direct_fetch_compare.py sets
// these beside python-oracledb's fetch (arraysize 1000) and executemany()
// against the same server in the same run.
//
// The server is started once, on first use, as its own process
// (/usr/bin/python3 tests/server/tns_server.py --port 0 --users FILE, the
// file in a temporary folder written here), and stopped when the program
// exits.  Both tables are made on first use when the server has none.
// Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead of starting one; it must know the
//                        user below
//   KX_BENCH_TNS_SERVER  path of tns_server.py (default: found from the
//                        program's own path, <build>/../tests/server/)
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../common/BenchOracle.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatementCalls.h"

namespace {

using namespace kx;
using namespace kx::bench;

// Seconds the server lives: making fetch_rows takes about half a minute,
// each fetch run about 10 to 15 s of the server's time.
constexpr const char* kServerLifetime = "1800";
// The server waits this long for a client's next message; the session of a
// benchmark idles while Google Benchmark reports.
constexpr const char* kServerReadTimeout = "600";

// The rows of the fetch table and of one array insert; the compare script
// uses the same figures.
constexpr uint32_t kInsertRows = 100000;
constexpr uint32_t kFetchArray = 1000;

constexpr std::string_view kCreateInsertRows = "create table insert_rows (n number, s varchar2(20), d date)";
constexpr std::string_view kInsertRowsSql = "insert into insert_rows (n, s, d) values (:1, :2, :3)";
constexpr std::string_view kCheckInsertRows = "select count(*), sum(n) from insert_rows";

// Handle type of a statement; external types of the defines and binds.
constexpr uint32_t kHandleStatement = 4;
constexpr uint16_t kTypeText = 1;      // VARCHAR2: bytes, length apart
constexpr uint16_t kTypeInteger = 3;   // native signed integer
constexpr uint16_t kTypeVarnum = 6;    // length byte, then the NUMBER bytes
constexpr int32_t kVarnumSize = 22;    // 1 + the longest NUMBER, 21 bytes
constexpr uint16_t kTypeDate = 12;     // the 7 bytes of a DATE
constexpr uint16_t kFetchNext = 2;     // orientation of DirectOCIStmtFetch
constexpr uint32_t kAttrRowCount = 9;  // OCI_ATTR_ROW_COUNT
constexpr int32_t kNoData = 100;       // OCI_NO_DATA
constexpr int32_t kTextSize = 20;      // VARCHAR2(20) of ASCII text

// The dates of insert_rows are their own base day plus (n mod 3650) days.
constexpr std::chrono::year_month_day kInsertBaseDay{std::chrono::year(2021), std::chrono::January,
                                                     std::chrono::day(1)};

// The server every case of this program uses.
const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(
      kBenchUsersTable, "directfetch", ServiceServerArgs(kServerLifetime, kServerReadTimeout));
  return server;
}

// What a routine's status and the error handle say, as one line.
std::string Outcome(std::string_view step, int32_t status, const TNetErrorHandle& error) {
  std::string text = std::string(step) + ": status " + std::to_string(status);
  if (!error.Message.empty()) {
    text += ", ";
    text += error.Message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text;
}

// The Oracle error number at the head of the error handle's message
// ("ORA-00942: ..."), or 0.
int32_t OracleCode(const TNetErrorHandle& error) {
  const std::string_view text = error.Message;
  if (text.substr(0, 4) != "ORA-") return 0;
  int32_t code = 0;
  std::from_chars(text.data() + 4, text.data() + text.size(), code);
  return code;
}

// One logged-on session, from Logon to Logoff.
class TSession {
 public:
  explicit TSession(int port)
      : FEnvironment(0), FServer(&FEnvironment), FSession(&FEnvironment), FContext(&FEnvironment),
        FError(&FEnvironment) {
    FServer.ServerText = ServerText(port);
    FContext.Server = &FServer;
    FContext.Session = &FSession;
    FContext.ConnectTimeout = kConnectTimeout;
    FSession.UserName = kBenchUser;
    FSession.Password = kBenchPassword;
    std::string failure;
    try {
      const int32_t status = FContext.Logon(&FError, 0);
      if (status != OCI_SUCCESS) failure = Outcome("logon", status, FError);
    } catch (const Exception& e) {
      failure = "logon: " + Describe(e);
    }
    if (failure.empty()) return;
    // A refused logon leaves the transport connected.
    try {
      FContext.Disconnect();
    } catch (const Exception&) {
    }
    throw TStepFailure{failure};
  }
  ~TSession() {
    try {
      FContext.Logoff(&FError);
      FContext.Disconnect();
    } catch (const Exception&) {
    }
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  void* Environment() { return FEnvironment.AsHandle(); }
  void* Context() { return FContext.AsHandle(); }
  void* ErrorHandle() { return FError.AsHandle(); }
  const TNetErrorHandle& Error() const { return FError; }
  void ClearError() { FError.Message.clear(); }

  void Check(std::string_view step, int32_t status) {
    if (status != OCI_SUCCESS) throw TStepFailure{Outcome(step, status, FError)};
  }

  void Rollback() { Check("rollback", DirectOCITransRollback(Context(), ErrorHandle(), 0)); }
  void Commit() { Check("commit", DirectOCITransCommit(Context(), ErrorHandle(), 0)); }

 private:
  TNetEnvironmentHandle FEnvironment;
  TNetServerHandle FServer;
  TNetSessionHandle FSession;
  TNetServiceContext FContext;
  TNetErrorHandle FError;
};

// A statement handle of a session, prepared with one text; freed with it.
class TStatement {
 public:
  TStatement(TSession& session, std::string_view sql) : FSession(session) {
    session.Check("statement handle",
                  DirectOCIHandleAlloc(session.Environment(), &FHandle, kHandleStatement, 0, nullptr));
    session.Check("prepare", DirectOCIStmtPrepare2(session.Context(), &FHandle, session.ErrorHandle(), sql.data(),
                                                   static_cast<uint32_t>(sql.size()), nullptr, 0, 1, 0));
  }
  ~TStatement() {
    if (FHandle) DirectOCIHandleFree(FHandle, kHandleStatement);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void* Handle() const { return FHandle; }

  // The status, for callers that accept some errors.
  int32_t TryExecute(uint32_t iterations) {
    FSession.ClearError();
    return DirectOCIStmtExecute(FSession.Context(), FHandle, FSession.ErrorHandle(), iterations, 0, nullptr,
                                nullptr, 0);
  }
  void Execute(uint32_t iterations) { FSession.Check("execute", TryExecute(iterations)); }

  void Define(uint32_t position, void* values, int32_t size, uint16_t type, int16_t* indicators,
              uint16_t* lengths) {
    void* define = nullptr;
    FSession.Check("define", DirectOCIDefineByPos(FHandle, &define, FSession.ErrorHandle(), position, values, size,
                                                  type, indicators, lengths, nullptr, 0));
  }
  void Bind(uint32_t position, void* values, int32_t size, uint16_t type, uint16_t* lengths) {
    void* bind = nullptr;
    FSession.Check("bind", DirectOCIBindByPos(FHandle, &bind, FSession.ErrorHandle(), position, values, size, type,
                                              nullptr, lengths, nullptr, 0, nullptr, 0));
  }
  // 0, or kNoData after the last rows; anything else fails.
  int32_t Fetch(uint32_t rows) {
    // OraNetStatementCalls.h does not declare DirectOCIStmtFetch; its entry
    // in the direct-mode function table is the same routine.
    const int32_t status = DirectOCIRoutines().OCIStmtFetch(FHandle, FSession.ErrorHandle(), rows, kFetchNext, 0);
    if (status != OCI_SUCCESS && status != kNoData) throw TStepFailure{Outcome("fetch", status, FSession.Error())};
    return status;
  }
  uint32_t RowCount() {
    uint32_t count = 0;
    uint32_t size = sizeof(count);
    FSession.Check("row count",
                   DirectOCIAttrGet(FHandle, kHandleStatement, &count, &size, kAttrRowCount, FSession.ErrorHandle()));
    return count;
  }

 private:
  TSession& FSession;
  void* FHandle = nullptr;
};

// A query of one row whose columns are integers.
template <size_t Columns>
std::array<int64_t, Columns> QueryIntegers(TSession& session, std::string_view sql) {
  TStatement statement(session, sql);
  statement.Execute(0);
  std::array<int64_t, Columns> values{};
  std::array<int16_t, Columns> indicators{};
  for (uint32_t i = 0; i < Columns; ++i)
    statement.Define(i + 1, &values[i], sizeof(int64_t), kTypeInteger, &indicators[i], nullptr);
  if (statement.Fetch(1) == kNoData || statement.RowCount() != 1)
    throw TStepFailure{"no row from: " + std::string(sql)};
  return values;
}

std::array<uint8_t, kDateSize> CycleDate(std::chrono::year_month_day base, int64_t n) {
  return DateBytes(CycleDay(base, n));
}

// Makes fetch_rows when the server has none, and checks its row count.
void EnsureFetchTable(TSession& session) {
  TStatement count(session, kCountFetchRows);
  const int32_t status = count.TryExecute(0);
  if (status != OCI_SUCCESS) {
    if (OracleCode(session.Error()) != kTableMissing)
      throw TStepFailure{Outcome(kCountFetchRows, status, session.Error())};
    TStatement(session, kCreateFetchRows).Execute(1);
    TStatement fill(session, kFillFetchRows);
    fill.Execute(1);
    session.Commit();
  }
  CheckFetchRowCount(QueryIntegers<1>(session, kCountFetchRows)[0]);
}

// Makes insert_rows when the server has none.
void EnsureInsertTable(TSession& session) {
  TStatement create(session, kCreateInsertRows);
  const int32_t status = create.TryExecute(1);
  if (status != OCI_SUCCESS && OracleCode(session.Error()) != kNameInUse)
    throw TStepFailure{Outcome(kCreateInsertRows, status, session.Error())};
}

// How the NUMBER column is defined.
struct TNumberDefine {
  uint16_t Type;
  int32_t Size;
};

// The positive integer a VARNUM holds: a length byte, the exponent byte
// (193 + the power of 100 of the first digit for a positive number), then
// base-100 digits each stored plus 1.  -1 for anything else.
int64_t VarnumInteger(const uint8_t* varnum) {
  const int length = varnum[0];
  if (length < 2 || length > kVarnumSize - 1 || varnum[1] < 193) return -1;
  int exponent = varnum[1] - 193;
  int64_t value = 0;
  for (int i = 2; i <= length; ++i, --exponent) {
    if (varnum[i] < 1 || varnum[i] > 100 || exponent < 0) return -1;
    value = value * 100 + (varnum[i] - 1);
  }
  for (; exponent >= 0; --exponent) value *= 100;
  return value;
}

// The define arrays of one fetch call.
struct TFetchBuffers {
  explicit TFetchBuffers(TNumberDefine number)
      : Number(number), Numbers(static_cast<size_t>(kFetchArray) * number.Size) {}

  int64_t NumberAt(uint32_t row) const {
    const uint8_t* at = &Numbers[static_cast<size_t>(row) * Number.Size];
    if (Number.Type == kTypeVarnum) return VarnumInteger(at);
    int64_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
  }

  TNumberDefine Number;
  std::vector<uint8_t> Numbers;
  std::vector<char> Texts = std::vector<char>(static_cast<size_t>(kFetchArray) * kTextSize);
  std::vector<uint8_t> Dates = std::vector<uint8_t>(static_cast<size_t>(kFetchArray) * kDateSize);
  std::vector<int16_t> Indicators = std::vector<int16_t>(3 * kFetchArray);
  std::vector<uint16_t> TextLengths = std::vector<uint16_t>(kFetchArray);
};

// Row `row` of the buffers against what fetch_rows holds for its n.
void CheckFetchedRow(const TFetchBuffers& b, uint32_t row) {
  const int64_t n = b.NumberAt(row);
  const std::string text = FetchRowText(n);
  const std::string_view got(&b.Texts[static_cast<size_t>(row) * kTextSize], b.TextLengths[row]);
  const auto date = CycleDate(kFetchBaseDay, n);
  const bool nulls = b.Indicators[row] != 0 || b.Indicators[kFetchArray + row] != 0 ||
                     b.Indicators[2 * kFetchArray + row] != 0;
  if (n < 1 || n > kFetchRows || nulls || got != text ||
      std::memcmp(&b.Dates[static_cast<size_t>(row) * kDateSize], date.data(), kDateSize) != 0)
    throw TStepFailure{"row with n " + std::to_string(n) + " came back with text '" + std::string(got) +
                       "' or its date or indicators wrong"};
}

// One run of the query over every row; returns the rows fetched.
int64_t FetchAll(TSession& session, TFetchBuffers& b) {
  TStatement query(session, kSelectFetchRows);
  query.Execute(0);
  query.Define(1, b.Numbers.data(), b.Number.Size, b.Number.Type, &b.Indicators[0], nullptr);
  query.Define(2, b.Texts.data(), kTextSize, kTypeText, &b.Indicators[kFetchArray], b.TextLengths.data());
  query.Define(3, b.Dates.data(), kDateSize, kTypeDate, &b.Indicators[2 * kFetchArray], nullptr);
  int64_t rows = 0;
  int64_t sum = 0;
  for (;;) {
    const int32_t status = query.Fetch(kFetchArray);
    const int64_t total = query.RowCount();
    const int64_t batch = total - rows;
    if (batch < 0 || batch > kFetchArray)
      throw TStepFailure{"the row count went from " + std::to_string(rows) + " to " + std::to_string(total)};
    if (batch > 0) CheckFetchedRow(b, 0);
    for (uint32_t i = 0; i < batch; ++i) sum += b.NumberAt(i);
    rows = total;
    if (status == kNoData) break;
  }
  CheckFetchTotals(rows, sum);
  return rows;
}

void BM_FetchRows(benchmark::State& state, TNumberDefine number) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  try {
    TSession session(server.Port());
    EnsureFetchTable(session);
    TFetchBuffers buffers(number);
    int64_t rows = 0;
    for (auto _ : state) rows = FetchAll(session, buffers);
    ReportRows(state, static_cast<double>(rows));
  } catch (const TStepFailure& failure) {
    state.SkipWithError(failure.Text.c_str());
  }
}

// The bound arrays of one array insert: row i holds n = i + 1,
// 'ins <n>' and the insert base day plus (n mod 3650) days.
struct TInsertArrays {
  std::vector<int64_t> Numbers;
  std::vector<char> Texts;
  std::vector<uint16_t> TextLengths;
  std::vector<uint8_t> Dates;

  TInsertArrays()
      : Numbers(kInsertRows), Texts(static_cast<size_t>(kInsertRows) * kTextSize), TextLengths(kInsertRows),
        Dates(static_cast<size_t>(kInsertRows) * kDateSize) {
    for (uint32_t i = 0; i < kInsertRows; ++i) {
      const int64_t n = i + 1;
      Numbers[i] = n;
      const std::string text = "ins " + std::to_string(n);
      std::memcpy(&Texts[static_cast<size_t>(i) * kTextSize], text.data(), text.size());
      TextLengths[i] = static_cast<uint16_t>(text.size());
      const auto date = CycleDate(kInsertBaseDay, n);
      std::memcpy(&Dates[static_cast<size_t>(i) * kDateSize], date.data(), kDateSize);
    }
  }
};

void InsertAll(TSession& session, TInsertArrays& a) {
  TStatement insert(session, kInsertRowsSql);
  insert.Bind(1, a.Numbers.data(), sizeof(int64_t), kTypeInteger, nullptr);
  insert.Bind(2, a.Texts.data(), kTextSize, kTypeText, a.TextLengths.data());
  insert.Bind(3, a.Dates.data(), kDateSize, kTypeDate, nullptr);
  insert.Execute(kInsertRows);
  if (insert.RowCount() != kInsertRows)
    throw TStepFailure{"the insert's row count is " + std::to_string(insert.RowCount()) + ", not " +
                       std::to_string(kInsertRows)};
}

void BM_InsertRows(benchmark::State& state) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  try {
    TSession session(server.Port());
    EnsureInsertTable(session);
    TInsertArrays arrays;
    constexpr int64_t kExpectedSum = int64_t{kInsertRows} * (kInsertRows + 1) / 2;
    for (auto _ : state) {
      InsertAll(session, arrays);
      state.PauseTiming();
      const auto [count, sum] = QueryIntegers<2>(session, kCheckInsertRows);
      session.Rollback();
      if (count != kInsertRows || sum != kExpectedSum)
        throw TStepFailure{"insert_rows holds " + std::to_string(count) + " rows with n summing to " +
                           std::to_string(sum) + " after the insert, expected " + std::to_string(kInsertRows) +
                           " and " + std::to_string(kExpectedSum)};
      state.ResumeTiming();
    }
    ReportRows(state, kInsertRows);
  } catch (const TStepFailure& failure) {
    state.SkipWithError(failure.Text.c_str());
  }
}

// Fixed iterations, so that the Python side runs the same counts; process
// CPU time, so that both count every thread of their client.  Rates (and
// so cpu_per_row) are over the CPU time since real time is not the one
// reported.
BENCHMARK_CAPTURE(BM_FetchRows, integer, TNumberDefine{kTypeInteger, sizeof(int64_t)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_FetchRows, varnum, TNumberDefine{kTypeVarnum, kVarnumSize})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_InsertRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();

}  // namespace
