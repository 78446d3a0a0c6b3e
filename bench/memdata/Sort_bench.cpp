// The index sort's cost per row: 1M rows of (ID int32 in 0..999, NAME
// string(20) of 6 to 12 random letters) sorted by "ID; NAME" with each text
// comparison kind, against std::stable_sort of the same keys held in a
// std::vector of {int32_t, std::string}, timed in the same iteration from
// the same unsorted order.  Counters: ns_per_row of the data object's sort
// (its relinking and renumbering included), stable_sort_ns_per_row, and
// their ratio.  Text collates in the environment's locale (C.UTF-8 orders
// by code point, the vector's std::string order); run with LANG=C.UTF-8 to
// compare like with like.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchTable.h"
#include "core/KxStartup.h"
#include "memdata/MemData.h"
#include "memdata/MemDataStartup.h"

namespace {

using namespace kx;

constexpr int32_t kSortRows = 1000000;

struct TKeyRow {
  int32_t Id;
  std::string Name;
};

struct SortTable {
  SortTable() {
    data.AutoInitFields = false;
    id = bench::AddField(data, "ID", dtInt32);
    name = bench::AddField(data, "NAME", dtString, 20);
    data.InitFields();
    data.Open();
    std::mt19937 random(42);
    std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize));
    rows.reserve(kSortRows);
    for (int32_t i = 0; i < kSortRows; ++i) {
      TKeyRow row{static_cast<int32_t>(random() % 1000), {}};
      for (size_t n = 6 + random() % 7; n > 0; --n) row.Name += static_cast<char>('a' + random() % 26);
      data.InitRecord(buf.data());
      data.PutField(id, buf.data(), &row.Id, 4);
      data.PutField(name, buf.data(), row.Name.data(), static_cast<uint16_t>(row.Name.size()));
      data.AppendRecord(buf.data());
      rows.push_back(std::move(row));
    }
  }
  // Whether the list is in (ID, NAME) order by bytes.
  bool Sorted() {
    PItemHeader prev = nullptr;
    for (PItemHeader i = data.GetFirstItem(); i; prev = i, i = i->Next) {
      if (!prev) continue;
      const uint8_t* a = TBlockManager::GetRecordBuffer(prev);
      const uint8_t* b = TBlockManager::GetRecordBuffer(i);
      int32_t x, y;
      std::memcpy(&x, a + id->DataOffset, 4);
      std::memcpy(&y, b + id->DataOffset, 4);
      if (x != y) {
        if (x > y) return false;
        continue;
      }
      if (std::strcmp(reinterpret_cast<const char*>(a + name->DataOffset),
                      reinterpret_cast<const char*>(b + name->DataOffset)) > 0)
        return false;
    }
    return true;
  }

  TMemData data;
  TFieldDesc *id, *name;
  std::vector<TKeyRow> rows;
};

// The index text is read by the filter lexer, whose word lists the data
// model's start-up builds.
SortTable& SharedSortTable() {
  RunStartup({CoreStartupSteps(), MemDataStartupSteps()});
  static SortTable table;
  return table;
}

double SecondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void SortBench(benchmark::State& state, const char* index) {
  SortTable& t = SharedSortTable();
  double sortSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    t.data.SetIndexFieldNames("");  // back to the fetch order
    std::vector<TKeyRow> keys = t.rows;

    auto start = std::chrono::steady_clock::now();
    t.data.SetIndexFieldNames(index);
    const double sorted = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    std::stable_sort(keys.begin(), keys.end(), [](const TKeyRow& a, const TKeyRow& b) {
      return a.Id != b.Id ? a.Id < b.Id : a.Name < b.Name;
    });
    const double baseline = SecondsSince(start);
    benchmark::DoNotOptimize(keys.data());

    state.SetIterationTime(sorted);
    sortSeconds += sorted;
    baselineSeconds += baseline;
  }
  if (std::string(index).find("CIS") == std::string::npos && !t.Sorted())
    state.SkipWithError("rows out of order");
  const double rows = static_cast<double>(state.iterations()) * kSortRows;
  state.counters["ns_per_row"] = sortSeconds * 1e9 / rows;
  state.counters["stable_sort_ns_per_row"] = baselineSeconds * 1e9 / rows;
  state.counters["ratio"] = sortSeconds / baselineSeconds;
}

BENCHMARK_CAPTURE(SortBench, IdName, "ID; NAME")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SortBench, IdNameBinary, "ID; NAME BIN")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SortBench, IdNameIgnoringCase, "ID; NAME CIS")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
