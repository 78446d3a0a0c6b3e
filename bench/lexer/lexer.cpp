// Lexer throughput in bytes per second over a large SQL script (about
// 8 MiB): string mode, stream mode (65536-byte blocks) and string mode with
// blanks and comments returned as lexemes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/KxSQLParser.h"
#include "core/KxStartup.h"
#include "core/KxStreams.h"

namespace {

using namespace kx;

// A script of ordinary statements: keywords, quoted names, numbers,
// strings, comments and line breaks in the proportions of hand-written SQL.
const std::string& Script() {
  // Built on the first call and shared by the benchmarks, which all fetch it before their timed
  // loops, so building it is not measured.
  static const std::string script = [] {
    std::string s;
    // The size is tested only between whole groups, so the script ends on a complete statement and
    // runs past 8 MiB by less than one group.
    for (int i = 0; s.size() < (8u << 20); ++i) {
      std::string n = std::to_string(i);
      s += "-- statement " + n + "\n";
      s += "SELECT e.employee_id, e.\"Last Name\", d.department_name, e.salary * 1.05 AS raised\n";
      s += "  FROM employees e INNER JOIN departments d ON d.department_id = e.department_id\n";
      // The day stays within 1 to 28: i = 27 gives 28, and i = 28 starts again at 1.
      s += "  WHERE e.hire_date > DATE '2001-01-" + std::to_string(i % 28 + 1) + "' AND e.job_id IN ('IT_PROG', 'SA_REP')\n";
      s += "  /* keep the order stable */ ORDER BY e.salary DESC, e.employee_id;\n";
      s += "UPDATE accounts SET balance = balance - " + n + ".25 WHERE account_no = :acc" + n + ";\n";
    }
    return s;
  }();
  return script;
}

void Start() { RunStartup({CoreStartupSteps()}); }

// A read-only stream over the script.
class TScriptStream : public TStream {
 public:
  explicit TScriptStream(const std::string& s) : FData(s) {}
  int32_t Read(void* buffer, int32_t count) override {
    // The last block may be short, and a position at or past the end gives n <= 0, reported as 0
    // bytes. With 100 bytes left, a request for 65536 returns 100.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPos);
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : static_cast<int64_t>(FData.size()) + offset;
    return FPos;
  }

 private:
  // Held by reference, so the string must outlive the stream; the static in Script() does.
  const std::string& FData;
  int64_t FPos = 0;
};

// Runs the parser to its end, leaving it used up; the lkEnd code itself is not counted.
int64_t LexAll(TParser& p) {
  int64_t count = 0;
  while (p.GetNextCode() != lkEnd) ++count;
  return count;
}

void BM_LexString(benchmark::State& state) {
  Start();
  const std::string& sql = Script();
  int64_t lexemes = 0;
  for (auto _ : state) {
    TSQLParser p(sql);
    // Overwritten on each pass, so the counter shows the lexemes of one script, not a sum over
    // iterations.
    lexemes = LexAll(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
  state.counters["lexemes"] = static_cast<double>(lexemes);
}
BENCHMARK(BM_LexString)->Unit(benchmark::kMillisecond);

void BM_LexStream(benchmark::State& state) {
  Start();
  const std::string& sql = Script();
  for (auto _ : state) {
    // A new stream per pass starts at position 0; one already read to its end would return 0 bytes
    // at once.
    TScriptStream stream(sql);
    TSQLParser p(&stream);
    benchmark::DoNotOptimize(LexAll(p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
}
BENCHMARK(BM_LexStream)->Unit(benchmark::kMillisecond);

void BM_LexStringAllLexemes(benchmark::State& state) {
  Start();
  const std::string& sql = Script();
  for (auto _ : state) {
    TSQLParser p(sql);
    // Set before LexAll takes the first lexeme, so the whole pass runs in this mode.
    p.SkipBlanks = false;
    benchmark::DoNotOptimize(LexAll(p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
}
BENCHMARK(BM_LexStringAllLexemes)->Unit(benchmark::kMillisecond);

}  // namespace
