// The cost per row of hiding rows by a filter expression: 1M rows of
// (I int32, S 10-character string) filtered by "I > 500000 AND S LIKE 'A%'",
// each pass asking every row again (FilterUpdated).  For scale, the same
// test written as a record filter hook in C++.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchTable.h"
#include "core/KxStartup.h"
#include "memdata/MemData.h"
#include "memdata/MemDataStartup.h"

namespace {

using namespace kx;

constexpr int32_t kFilterRows = 1000000;

struct FilterTable {
  FilterTable() {
    // The filter lexer's word lists.
    RunStartup({CoreStartupSteps(), MemDataStartupSteps()});
    i = bench::AddField(data, "I", dtInt32);
    s = bench::AddField(data, "S", dtString, 10);
    data.AutoInitFields = false;
    data.InitFields();
    data.Open();
    std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize));
    data.InitRecord(buf.data());
    char text[11] = "A000000000";
    for (int32_t n = 0; n < kFilterRows; ++n) {
      // Every fourth name starts with A; I runs through the rows once.
      text[0] = static_cast<char>('A' + n % 4);
      text[1] = static_cast<char>('0' + n % 10);
      data.PutField(i, buf.data(), &n, 4);
      data.PutField(s, buf.data(), text, 10);
      data.AppendRecord(buf.data());
    }
  }

  TMemData data;
  TFieldDesc *i, *s;
};

FilterTable& SharedFilterTable() {
  static FilterTable table;
  return table;
}

void SetFilterCounters(benchmark::State& state, int32_t visible) {
  bench::SetPerRowCounters(state, kFilterRows);
  state.counters["visible"] = visible;
}

void BM_FilterExpression(benchmark::State& state) {
  FilterTable& t = SharedFilterTable();
  t.data.FilterFunc = nullptr;
  t.data.SetFilterText("I > 500000 AND S LIKE 'A%'");
  for (auto _ : state) t.data.FilterUpdated();
  SetFilterCounters(state, t.data.GetRecordCount());
  t.data.SetFilterText("");
}
BENCHMARK(BM_FilterExpression)->Unit(benchmark::kMillisecond);

void BM_FilterHook(benchmark::State& state) {
  FilterTable& t = SharedFilterTable();
  const int32_t iOffset = t.i->DataOffset, sOffset = t.s->DataOffset;
  t.data.SetFilterText("");
  t.data.FilterFunc = [iOffset, sOffset](void* recBuf) {
    const auto* rec = static_cast<const uint8_t*>(recBuf);
    int32_t v;
    std::memcpy(&v, rec + iOffset, 4);
    return v > 500000 && rec[sOffset] == 'A';
  };
  for (auto _ : state) t.data.FilterUpdated();
  SetFilterCounters(state, t.data.GetRecordCount());
  t.data.FilterFunc = nullptr;
}
BENCHMARK(BM_FilterHook)->Unit(benchmark::kMillisecond);

}  // namespace
