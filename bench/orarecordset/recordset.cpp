// The Oracle record set (TOCIRecordSet) in direct mode on loopback against
// the TNS test server (tests/server/), opened over the engine connection
// (TOCIConnection with Direct on) as the Python module will read a query:
//
//   BM_RecordSetFetch/fetch_all  one iteration opens "select n, s, d from
//                   fetch_rows" with FetchAll on: every one of its 1,000,000
//                   rows (NUMBER, VARCHAR2(20), DATE) into the records of
//                   the set, the block size doubling from FetchRows (25)
//                   up to 800 rows, all rows held until the set closes.
//   BM_RecordSetFetch/fetch_all_heap_text  the same with FlatBuffers off, as
//                   the Python cursor reads: the VARCHAR2(20) (80 bytes of
//                   UTF-8) is held in a string-heap buffer of its own.
//   BM_RecordSetFetch/blocks     the same query with UniDirectional on and
//                   FetchRows 1000 (the array size of the direct routines'
//                   BM_FetchRows and of python-oracledb in the compare
//                   script): one block of records, refilled by each Fetch.
//   BM_RecordSetReopenByKey  one iteration opens the prepared query
//                   "select 'row ' || :n from dual" with FetchAll on 1000
//                   times, n = 1 .. 1000, as the module runs execute and
//                   fetchone of a one-row lookup: the re-execution with a
//                   new value, the fetch of its row and the close.  Each
//                   row's text is checked.
//   BM_SelectBindAgain  one iteration opens the prepared "select :a from
//                   dual" with FetchAll on 1000 times, a = 1 .. 1000 bound as
//                   an int, as the module re-executes a query on one cursor
//                   and takes its row; each row's value is checked.
//   BM_SelectBindFresh  the same 1000 queries, each on a set of its own
//                   made, prepared, opened, read and dropped, as the module
//                   runs them on a fresh cursor each time (direct mode keeps
//                   no statement cache, so each is described again).
//   BM_CallProc     one iteration makes 1000 calls of bench_proc (three IN
//                   arguments, NUMBER, VARCHAR2 and DATE, and two OUT,
//                   NUMBER and VARCHAR2; made once, untimed) as the module's
//                   callproc does: the procedure described, the call block
//                   made and prepared, the values set (the OUT text with
//                   PL/SQL's largest text's room), the block run and both
//                   OUT values checked.
//   bench/python_fetch_compare.py's cases dual again, dual fresh and
//   callproc set the same operations from Python beside python-oracledb.
//   BM_ClobWrite    one iteration inserts a row of 100,000,000 characters of
//                   ASCII text into clob_rows through a CLOB parameter
//                   written as a temporary LOB (the text set into the
//                   parameter's value, the LOB made and written, the row
//                   inserted), then checks its length and rolls back
//                   (untimed).
//   BM_ClobRead     one iteration opens "select c from clob_rows where id =
//                   1" with the default settings, which read the whole body
//                   at the fetch, and the body is compared with the text
//                   (untimed).
//
// Checks: every fetch run counts the rows and sums n over every row (read
// from the record in its field-data form), and checks the first row of
// every block in full (text and date as the set's variants give them); a
// difference fails the run.  fetch_rows is made as bench/directfetch/
// fetch.cpp makes it (the compare script shares it between the three
// clients); clob_rows holds row 1 with the text, made once, untimed.
//
// Counters:
//   cpu_per_row          process CPU time per row (fetch, reopen by key;
//                        per query or call for the small operations)
//   peak_rss_growth_MB   the rise of the process's peak resident memory
//                        over one iteration, the largest of the iterations:
//                        before each, free heap pages go back to the system
//                        (malloc_trim) and the peak is reset to the current
//                        resident size by writing "5" to /proc/self/
//                        clear_refs (Linux 4.0 and later); after it, VmHWM
//                        of /proc/self/status less the resident size the
//                        iteration started with.  Where the reset is
//                        refused, the growth of getrusage's ru_maxrss over
//                        the iteration stands in (it sees only a rise above
//                        the process's earlier peak); the run's label says
//                        which method gave the figure.
//   page_faults          the minor page faults of an iteration (getrusage's
//                        ru_minflt): each first touch of a fresh page, which
//                        costs tens of microseconds on some virtual machines.
//   peak_rss_MB          the process's whole peak resident memory over the
//                        iterations (VmHWM, or ru_maxrss).  The reset
//                        lowers getrusage's ru_maxrss too, so that the
//                        parent's figure for this process is not its peak.
//   MB_per_s, MB_per_s_wall  CLOB bytes (10^6) per second of process CPU
//                        time and of wall time.
//
// Times are process CPU time (every thread, as time.process_time counts it
// on the Python side); the wall time is in the JSON output as real_time.
// The server is Python on the same machine and bounds the wall time:
// compare CPU.  bench/recordset_compare.py sets these beside the direct
// routines' BM_FetchRows and python-oracledb against the same server in the
// same run.
//
// The server is started once, on first use, as its own process, and
// stopped when the program exits.  Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead of starting one; it must know the
//                        user below
//   KX_BENCH_TNS_SERVER  path of tns_server.py (default: found from the
//                        program's own path, <build>/../tests/server/)
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../common/BenchEngineSession.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "oracle/call/OraLob.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace {

using namespace kx;
using namespace kx::bench;

// Seconds the server lives, and waits for a client's next message (a
// session idles while Google Benchmark reports).
constexpr const char* kServerLifetime = "3600";
constexpr const char* kServerReadTimeout = "600";

// The figures the compare script uses too.
constexpr int32_t kBlockRows = 1000;
constexpr int64_t kClobChars = 100000000;
constexpr int64_t kReadId = 1;
constexpr int64_t kWriteId = 2;

constexpr std::string_view kCreateClobRows = "create table clob_rows (id number, c clob)";
constexpr std::string_view kInsertClob = "insert into clob_rows (id, c) values (:id, :c)";
constexpr std::string_view kReadClob = "select c from clob_rows where id = 1";
constexpr std::string_view kClobLength = "select length(c) from clob_rows where id = ";

constexpr double kBytesPerMB = 1e6;

const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(
      kBenchUsersTable, "orarecordset", ServiceServerArgs(kServerLifetime, kServerReadTimeout));
  return server;
}

// ---- peak memory ----

// A "Vm...:   <n> kB" line of /proc/self/status, in kB; -1 when missing.
int64_t StatusKb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ':') continue;
    const char* p = line.data() + key.size() + 1;
    const char* end = line.data() + line.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    int64_t kb = -1;
    std::from_chars(p, end, kb);
    return kb;
  }
  return -1;
}

int64_t MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The rise of the peak resident memory over a stretch of the run (see the
// head of the file), its minor page faults and its wall time.
class TPeakMemory {
 public:
  // Untimed: call with the timing paused.
  void Start() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    FHighWaterReset = clear.good() && StatusKb("VmHWM") >= 0;
    FBaseKb = FHighWaterReset ? StatusKb("VmRSS") : MaxRssKb();
    FFaultsAtStart = MinorFaults();
  }
  void Stop() {
    const int64_t peak = FHighWaterReset ? StatusKb("VmHWM") : MaxRssKb();
    FLargestKb = std::max(FLargestKb, peak - FBaseKb);
    FPeakKb = std::max(FPeakKb, peak);
    FFaults += MinorFaults() - FFaultsAtStart;
    ++FStretches;
  }
  // The timed stretch of an iteration, measured between Begin and End;
  // End leaves the timing paused for the iteration's untimed checks.
  void Begin(benchmark::State& state) {
    state.PauseTiming();
    Start();
    FWallStart = std::chrono::steady_clock::now();
    state.ResumeTiming();
  }
  void End(benchmark::State& state) {
    state.PauseTiming();
    FWallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - FWallStart).count();
    Stop();
  }
  // The wall time of the stretches between Begin and End.
  double WallSeconds() const { return FWallSeconds; }

  void Report(benchmark::State& state) const {
    state.counters["peak_rss_growth_MB"] = static_cast<double>(FLargestKb) * 1024 / kBytesPerMB;
    state.counters["peak_rss_MB"] = static_cast<double>(FPeakKb) * 1024 / kBytesPerMB;
    state.counters["page_faults"] = FStretches > 0 ? static_cast<double>(FFaults) / static_cast<double>(FStretches) : 0;
    state.SetLabel(FHighWaterReset ? "peak: VmHWM after clear_refs reset" : "peak: ru_maxrss growth");
  }

 private:
  bool FHighWaterReset = false;
  int64_t FBaseKb = 0;
  int64_t FLargestKb = 0;
  int64_t FPeakKb = 0;
  int64_t FFaultsAtStart = 0;
  int64_t FFaults = 0;
  int64_t FStretches = 0;
  std::chrono::steady_clock::time_point FWallStart;
  double FWallSeconds = 0;
};

// ---- the session ----

std::unique_ptr<TOCIRecordSet> NewSet(TOCIConnection& connection, std::string_view sql) {
  std::unique_ptr<TKxRecordSet> made = connection.GetRecordSetClass()();
  std::unique_ptr<TOCIRecordSet> set(static_cast<TOCIRecordSet*>(made.release()));
  set->SetConnection(&connection);
  set->SetSQL(std::string(sql));
  return set;
}

TVariant Value(TOCIRecordSet& set, TFieldDesc* field, void* record) {
  TVariant value;
  set.GetFieldAsVariant(field, record, value);
  return value;
}

// The integer a one-row query of one column answers (-1 for none or NULL).
int64_t QueryInteger(TOCIConnection& connection, std::string_view sql) {
  auto set = NewSet(connection, sql);
  set->SetProp(prpFetchAll, TVariant(true));
  set->Open();
  int64_t result = -1;
  if (set->FirstItem) {
    const TVariant value = Value(*set, set->Fields->Items(0), TBlockManager::GetRecordBuffer(set->FirstItem));
    if (!value.IsNull()) result = value.AsInt64();
  }
  set->Close();
  return result;
}

// ---- the fetch ----

void EnsureFetchTable(TOCIConnection& connection) {
  try {
    QueryInteger(connection, kCountFetchRows);
  } catch (const EOraError& e) {
    if (e.ErrorCode != kTableMissing) throw;
    Run(connection, kCreateFetchRows);
    Run(connection, kFillFetchRows);
    connection.GetInternalTransaction()->Commit();
  }
  CheckFetchRowCount(QueryInteger(connection, kCountFetchRows));
}

// n of a record in its field-data form: the NUMBER column comes as a
// double or an integer, depending on the connection's number settings.
int64_t NumberOf(TOCIRecordSet& set, TFieldDesc* field, void* record) {
  bool blank = true;
  switch (field->DataType) {
    case dtFloat: {
      double value = 0;
      set.GetField(field, record, &value, blank);
      return blank ? -1 : static_cast<int64_t>(value);
    }
    case dtInt64: {
      int64_t value = 0;
      set.GetField(field, record, &value, blank);
      return blank ? -1 : value;
    }
    case dtInt32: {
      int32_t value = 0;
      set.GetField(field, record, &value, blank);
      return blank ? -1 : value;
    }
    default: {
      const TVariant value = Value(set, field, record);
      return value.IsNull() ? -1 : value.AsInt64();
    }
  }
}

struct TFetchCheck {
  TFieldDesc* N;
  TFieldDesc* S;
  TFieldDesc* D;
  int64_t Rows = 0;
  int64_t Sum = 0;

  explicit TFetchCheck(TOCIRecordSet& set) : N(set.FieldByName("N")), S(set.FieldByName("S")), D(set.FieldByName("D")) {
    if (!N || !S || !D) throw TStepFailure{"the record set lacks a field of N, S, D"};
  }

  // The records first..last of a block; the first checked in full.
  void Block(TOCIRecordSet& set, PItemHeader first, PItemHeader last) {
    CheckRow(set, TBlockManager::GetRecordBuffer(first));
    for (PItemHeader item = first; item; item = item->Next) {
      Sum += NumberOf(set, N, TBlockManager::GetRecordBuffer(item));
      ++Rows;
      if (item == last) break;
    }
  }

  void CheckRow(TOCIRecordSet& set, void* record) const {
    const int64_t n = NumberOf(set, N, record);
    const TVariant s = Value(set, S, record);
    const TVariant d = Value(set, D, record);
    const std::string text = s.IsNull() ? std::string("(null)") : s.AsString();
    const double expectedDay = EngineDateTime(CycleDay(kFetchBaseDay, n));
    if (n < 1 || n > kFetchRows || text != FetchRowText(n) || d.IsNull() || d.AsDouble() != expectedDay)
      throw TStepFailure{"row with n " + std::to_string(n) + " came back with text '" + text +
                         "' or its date wrong"};
  }

  void Finish() const { CheckFetchTotals(Rows, Sum); }
};

enum class TFetchWay { FetchAll, FetchAllHeapText, Blocks };

// One run of the query over every row; the rows fetched.
int64_t FetchThrough(TOCIConnection& connection, TFetchWay way) {
  auto set = NewSet(connection, kSelectFetchRows);
  if (way != TFetchWay::Blocks) {
    set->SetProp(prpFetchAll, TVariant(true));
    if (way == TFetchWay::FetchAllHeapText) set->SetProp(prpFlatBuffers, TVariant(false));
  } else {
    set->SetProp(prpUniDirectional, TVariant(true));
    set->SetProp(prpFetchRows, TVariant(kBlockRows));
  }
  set->Open();
  TFetchCheck check(*set);
  if (way == TFetchWay::FetchAllHeapText && check.S->DataType != dtExtString)
    throw TStepFailure{"the text column is not held in the string heap"};
  if (way != TFetchWay::Blocks) {
    if (set->FirstItem) check.Block(*set, set->FirstItem, set->LastItem);
  } else {
    // Open brought the first block; each Fetch refills the one block.
    if (set->FirstItem) check.Block(*set, set->FirstItem, set->LastItem);
    while (set->Fetch(false)) check.Block(*set, set->FirstItem, set->LastItem);
  }
  set->Close();
  check.Finish();
  return check.Rows;
}

void BM_RecordSetFetch(benchmark::State& state, TFetchWay way) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    EnsureFetchTable(connection);
    TPeakMemory memory;
    int64_t rows = 0;
    for (auto _ : state) {
      memory.Begin(state);
      rows = FetchThrough(connection, way);
      memory.End(state);
      state.ResumeTiming();
    }
    ReportRows(state, static_cast<double>(rows));
    memory.Report(state);
  });
}

// ---- reopen by key ----

constexpr int32_t kReopens = 1000;
constexpr std::string_view kSelectByKey = "select 'row ' || :n from dual";

void BM_RecordSetReopenByKey(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    auto set = NewSet(connection, kSelectByKey);
    set->SetProp(prpFetchAll, TVariant(true));
    TParamDesc* key = set->GetCommand()->Params().ParamByName("n");
    if (!key) throw TStepFailure{"the lookup lacks its parameter"};
    key->SetDataType(dtInt64);
    key->SetParamType(pdInput);
    set->Prepare();
    for (auto _ : state) {
      for (int32_t n = 1; n <= kReopens; ++n) {
        key->SetValue(TVariant(int64_t{n}));
        set->Open();
        if (!set->FirstItem || set->FirstItem->Next) throw TStepFailure{"the lookup brought no single row"};
        const TVariant text = Value(*set, set->Fields->Items(0), TBlockManager::GetRecordBuffer(set->FirstItem));
        if (text.IsNull() || text.AsString() != FetchRowText(n))
          throw TStepFailure{"the lookup of " + std::to_string(n) + " came back wrong"};
        set->Close();
      }
    }
    ReportRows(state, kReopens);
    set->UnPrepare();
  });
}

// ---- the small operations of a web request ----

constexpr std::string_view kSelectBind = "select :a from dual";
constexpr std::string_view kCreateProc =
    "create or replace procedure bench_proc(a in number, b in varchar2, c in date, x out number, "
    "y out varchar2) is begin x := a + 1; y := b || 'x'; end;";
constexpr std::string_view kProcName = "bench_proc";
constexpr std::string_view kProcText = "text";
constexpr int32_t kLongestPlsqlText = 32767;
constexpr std::chrono::year_month_day kProcDay{std::chrono::year(2024), std::chrono::January, std::chrono::day(1)};

// The bind of "select :a from dual" as an int, as the module binds a
// Python int.
TParamDesc& BindOfSelect(TOCIRecordSet& set) {
  TParamDesc* bind = set.GetCommand()->Params().ParamByName("a");
  if (!bind) throw TStepFailure{"the query lacks its parameter"};
  bind->SetDataType(dtInt64);
  bind->SetParamType(pdInput);
  return *bind;
}

// The one row of the open query must hold n.
void CheckSelectedRow(TOCIRecordSet& set, int64_t n) {
  if (!set.FirstItem || set.FirstItem->Next) throw TStepFailure{"the query brought no single row"};
  const TVariant value = Value(set, set.Fields->Items(0), TBlockManager::GetRecordBuffer(set.FirstItem));
  if (value.IsNull() || value.AsString() != std::to_string(n))
    throw TStepFailure{"the query of " + std::to_string(n) + " came back wrong"};
}

// One iteration: the prepared query opened with a new value, its row
// read and the set closed, kReopens times (execute and fetchone on one
// cursor).
void BM_SelectBindAgain(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    auto set = NewSet(connection, kSelectBind);
    set->SetProp(prpFetchAll, TVariant(true));
    TParamDesc& bind = BindOfSelect(*set);
    set->Prepare();
    for (auto _ : state) {
      for (int32_t n = 1; n <= kReopens; ++n) {
        bind.SetValue(TVariant(int64_t{n}));
        set->Open();
        CheckSelectedRow(*set, n);
        set->Close();
      }
    }
    ReportRows(state, kReopens);
    set->UnPrepare();
  });
}

// One iteration: kReopens times a new set of the query, prepared, opened
// with its value, its row read and the set closed and dropped (a fresh
// cursor's execute, fetchone and close; no statement cache).
void BM_SelectBindFresh(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    for (auto _ : state) {
      for (int32_t n = 1; n <= kReopens; ++n) {
        auto set = NewSet(connection, kSelectBind);
        set->SetProp(prpFetchAll, TVariant(true));
        BindOfSelect(*set).SetValue(TVariant(int64_t{n}));
        set->Prepare();
        set->Open();
        CheckSelectedRow(*set, n);
        set->Close();
        set->UnPrepare();
      }
    }
    ReportRows(state, kReopens);
  });
}

TOraParamDesc& ProcParam(TOCIRecordSet& set, const char* name) {
  auto* param = dynamic_cast<TOraParamDesc*>(set.GetCommand()->Params().ParamByName(name));
  if (!param) throw TStepFailure{std::string("the procedure's description lacks ") + name};
  return *param;
}

// One iteration: kReopens calls of a procedure of three IN (NUMBER,
// VARCHAR2, DATE) and two OUT (NUMBER, VARCHAR2) arguments as the module's
// callproc makes them: the procedure described, the call block made and
// prepared, the values set, the block run and both OUT values read.
void BM_CallProc(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    Run(connection, kCreateProc);
    auto set = NewSet(connection, "");
    const double day = EngineDateTime(kProcDay);
    for (auto _ : state) {
      for (int32_t n = 1; n <= kReopens; ++n) {
        set->Close();
        set->UnPrepare();
        set->GetCommand()->CreateProcCall(std::string(kProcName), true);
        set->Prepare();
        ProcParam(*set, "A").SetValue(TVariant(int64_t{n}));
        ProcParam(*set, "B").SetValue(TVariant::FromUtf8(std::string(kProcText)));
        ProcParam(*set, "C").SetItemAsDateTime(0, day);
        // OUT text gets PL/SQL's largest text's room, as the module gives it.
        ProcParam(*set, "Y").SetSize(kLongestPlsqlText);
        set->ExecCommand(1, 0);
        const TVariant x = ProcParam(*set, "X").GetValue();
        const TVariant y = ProcParam(*set, "Y").GetValue();
        if (x.IsNull() || x.AsString() != std::to_string(n + 1) || y.IsNull() ||
            y.AsString() != std::string(kProcText) + "x")
          throw TStepFailure{"the call of " + std::to_string(n) + " gave back wrong values"};
      }
    }
    ReportRows(state, kReopens);
    set->UnPrepare();
  });
}

// ---- the CLOB ----

// Character i of the CLOB text: 61 printable ASCII characters in turn, so
// that a piece moved, lost or doubled shows (61 divides no power of two).
char ClobChar(int64_t i) { return static_cast<char>('0' + i % 61); }

const std::string& ClobText() {
  static const std::string text = [] {
    std::string t(static_cast<size_t>(kClobChars), '\0');
    for (int64_t i = 0; i < kClobChars; ++i) t[static_cast<size_t>(i)] = ClobChar(i);
    return t;
  }();
  return text;
}

// Inserts row `id` of clob_rows with the text through a temporary LOB.
void InsertClob(TOCIConnection& connection, int64_t id, const std::string& text) {
  auto command = NewCommand(connection, kInsertClob);
  command->SetProp(prpTemporaryLobUpdate, TVariant(true));
  auto* idParam = dynamic_cast<TOraParamDesc*>(command->Params().ParamByName("id"));
  auto* clobParam = dynamic_cast<TOraParamDesc*>(command->Params().ParamByName("c"));
  if (!idParam || !clobParam) throw TStepFailure{"the insert lacks its parameters"};
  idParam->SetDataType(dtInt64);
  idParam->SetParamType(pdInput);
  idParam->SetItemAsLargeInt(0, id);
  clobParam->SetDataType(dtOraClob);
  clobParam->SetParamType(pdInput);
  clobParam->AllocBuffer();
  auto* lob = dynamic_cast<TOraLob*>(clobParam->GetObject());
  if (!lob) throw TStepFailure{"the CLOB parameter holds no LOB value"};
  lob->SetAsString(text);
  command->Execute();
  if (command->RowsProcessed() != 1)
    throw TStepFailure{"the CLOB insert counted " + std::to_string(command->RowsProcessed()) + " rows"};
}

void EnsureClobTable(TOCIConnection& connection) {
  Run(connection, kCreateClobRows, kNameInUse);
  const std::string lengthOfRead = std::string(kClobLength) + std::to_string(kReadId);
  if (QueryInteger(connection, lengthOfRead) != kClobChars) {
    Run(connection, "delete from clob_rows where id = " + std::to_string(kReadId));
    InsertClob(connection, kReadId, ClobText());
    connection.GetInternalTransaction()->Commit();
  }
}

// The body of a LOB against the text, a megabyte at a time.
void CheckClobBody(TOraLob& lob, const std::string& text) {
  const uint32_t size = lob.GetSize();
  if (size != text.size())
    throw TStepFailure{"the CLOB came back with " + std::to_string(size) + " bytes, not " +
                       std::to_string(text.size())};
  std::vector<char> chunk(1 << 20);
  for (uint32_t at = 0; at < size;) {
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), size - at);
    if (lob.Read(at, count, chunk.data()) != count || std::memcmp(chunk.data(), text.data() + at, count) != 0)
      throw TStepFailure{"the CLOB's bytes differ from the text in the megabyte at " + std::to_string(at)};
    at += count;
  }
}

void ReportClobRate(benchmark::State& state, double wallSeconds) {
  const double megabytes = static_cast<double>(kClobChars) / kBytesPerMB;
  state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB_per_s_wall"] = wallSeconds > 0 ? megabytes * static_cast<double>(state.iterations()) / wallSeconds : 0;
}

void BM_ClobWrite(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    Run(connection, kCreateClobRows, kNameInUse);
    const std::string& text = ClobText();
    const std::string lengthOfWritten = std::string(kClobLength) + std::to_string(kWriteId);
    TPeakMemory memory;
    for (auto _ : state) {
      memory.Begin(state);
      InsertClob(connection, kWriteId, text);
      memory.End(state);
      const int64_t length = QueryInteger(connection, lengthOfWritten);
      connection.GetInternalTransaction()->Rollback();
      if (length != kClobChars)
        throw TStepFailure{"the written CLOB holds " + std::to_string(length) + " characters, not " +
                           std::to_string(kClobChars)};
      state.ResumeTiming();
    }
    ReportClobRate(state, memory.WallSeconds());
    memory.Report(state);
  });
}

void BM_ClobRead(benchmark::State& state) {
  WithEngineSession(state, SharedServer(), [&](TOCIConnection& connection) {
    EnsureClobTable(connection);
    const std::string& text = ClobText();
    TPeakMemory memory;
    for (auto _ : state) {
      memory.Begin(state);
      auto set = NewSet(connection, kReadClob);
      set->SetProp(prpFetchAll, TVariant(true));
      set->Open();
      memory.End(state);
      if (!set->FirstItem || set->FirstItem->Next) throw TStepFailure{"clob_rows has no single row 1"};
      auto* lob = dynamic_cast<TOraLob*>(set->GetBlob(set->Fields->Items(0),
                                                       TBlockManager::GetRecordBuffer(set->FirstItem)));
      if (!lob) throw TStepFailure{"the CLOB column holds no LOB value"};
      if (lob->NeedRead) throw TStepFailure{"the fetch left the CLOB's body unread"};
      CheckClobBody(*lob, text);
      set->Close();
      set.reset();
      state.ResumeTiming();
    }
    ReportClobRate(state, memory.WallSeconds());
    memory.Report(state);
  });
}

// Fixed iterations, so that the other clients run the same counts; process
// CPU time, so that both count every thread of their client.
BENCHMARK_CAPTURE(BM_RecordSetFetch, fetch_all, TFetchWay::FetchAll)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_RecordSetFetch, fetch_all_heap_text, TFetchWay::FetchAllHeapText)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_RecordSetFetch, blocks, TFetchWay::Blocks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RecordSetReopenByKey)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_SelectBindAgain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_SelectBindFresh)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_CallProc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_ClobWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_ClobRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime();

}  // namespace
