// The record list's cost per row: rows of (int32, double, 20-character
// string, date-time) appended to a data object, then walked by record number,
// by bookmark and by step, each walk reading a field of the current row in
// place as the cursor does.  Every case runs at 10k rows (the list in cache)
// and 1M rows (the list in memory).  The counters give ns per row and the
// memory a row takes (its share of the blocks, headers included) against its
// 40 raw value bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchTable.h"
#include "memdata/MemData.h"

namespace {

using namespace kx;

constexpr double kRawBytesPerRow = 4 + 8 + 20 + 8;

void RowCounts(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(1000000); }

void SetRowCounters(benchmark::State& state, int32_t rows, double bytesPerRow) {
  bench::SetPerRowCounters(state, rows);
  state.counters["bytes_per_row"] = bytesPerRow;
  state.counters["raw_bytes_per_row"] = kRawBytesPerRow;
}

struct Table {
  Table() {
    id = bench::AddField(data, "ID", dtInt32);
    amount = bench::AddField(data, "AMOUNT", dtFloat);
    name = bench::AddField(data, "NAME", dtString, 20);
    when = bench::AddField(data, "WHEN", dtDateTime);
    data.AutoInitFields = false;
    data.InitFields();
    data.Open();
  }
  double BytesPerRow() {
    size_t bytes = 0;
    for (PBlockHeader b = data.BlockManager->FirstBlock; b; b = b->Next)
      bytes += data.BlockManager->SizeOfBlock(b->ItemCount);
    return static_cast<double>(bytes) / data.GetRecordCount();
  }

  TMemData data;
  TFieldDesc *id, *amount, *name, *when;
};

// Values written where the fetch paths write them: straight into the buffer,
// indicators cleared once.
struct RowWriter {
  explicit RowWriter(Table& t) : table(t), buf(static_cast<size_t>(t.data.RecordSize)) {
    t.data.InitRecord(buf.data());
    for (TFieldDesc* f : {t.id, t.amount, t.name, t.when}) t.data.SetNull(f, buf.data(), false);
    std::memcpy(text, "twenty characters 00", 20);
  }
  void* Row(int32_t i) {
    uint8_t* b = buf.data();
    const double amount = i * 0.5;
    const double when = 36526.0 + i / 86400.0;
    text[18] = static_cast<char>('0' + i / 10 % 10);
    text[19] = static_cast<char>('0' + i % 10);
    const uint16_t len = 20;
    std::memcpy(b + table.id->DataOffset, &i, 4);
    std::memcpy(b + table.amount->DataOffset, &amount, 8);
    std::memcpy(b + table.name->Offset, &len, 2);
    std::memcpy(b + table.name->DataOffset, text, 21);
    std::memcpy(b + table.when->DataOffset, &when, 8);
    return b;
  }
  Table& table;
  std::vector<uint8_t> buf;
  char text[21] = {};
};

void BM_Append(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  double bytesPerRow = 0;
  for (auto _ : state) {
    auto table = std::make_unique<Table>();
    RowWriter writer(*table);
    for (int32_t i = 1; i <= rows; ++i) table->data.AppendRecord(writer.Row(i));
    state.PauseTiming();
    bytesPerRow = table->BytesPerRow();
    table.reset();
    state.ResumeTiming();
  }
  SetRowCounters(state, rows, bytesPerRow);
}
BENCHMARK(BM_Append)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

// The same rows through PutField (the date-time in its field-data form).
void BM_AppendPutField(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  double bytesPerRow = 0;
  for (auto _ : state) {
    auto table = std::make_unique<Table>();
    TData& d = table->data;
    std::vector<uint8_t> buf(static_cast<size_t>(d.RecordSize));
    char text[] = "twenty characters 00";
    for (int32_t i = 1; i <= rows; ++i) {
      const double amount = i * 0.5;
      const double msecs = (730120.0 + i % 1000) * 86400000.0 + i % 86400000;
      text[19] = static_cast<char>('0' + i % 10);
      d.InitRecord(buf.data());
      d.PutField(table->id, buf.data(), &i, 4);
      d.PutField(table->amount, buf.data(), &amount, 8);
      d.PutField(table->name, buf.data(), text, 20);
      d.PutField(table->when, buf.data(), &msecs, 8);
      d.AppendRecord(buf.data());
    }
    state.PauseTiming();
    bytesPerRow = table->BytesPerRow();
    table.reset();
    state.ResumeTiming();
  }
  SetRowCounters(state, rows, bytesPerRow);
}
BENCHMARK(BM_AppendPutField)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

// One table and a bookmark per row for each row count, shared by the walks.
// With `blockFreed`, a block of rows appended after the others was deleted:
// bookmarks are then proved by a lookup among the blocks.
struct Walked {
  Walked(int32_t rows, bool blockFreed) {
    RowWriter writer(table);
    const int32_t extra = blockFreed ? table.data.BlockManager->DefaultItemCount : 0;
    for (int32_t i = 1; i <= rows + extra; ++i) table.data.AppendRecord(writer.Row(i));
    for (int32_t i = 0; i < extra; ++i) {
      table.data.SetRecordNo(rows + 1);
      table.data.DeleteRecord();
    }
    marks.resize(static_cast<size_t>(rows));
    table.data.SetToBegin();
    for (auto& m : marks) {
      table.data.GetNextRecord(nullptr);
      table.data.GetBookmark(&m);
    }
    bytesPerRow = table.BytesPerRow();
  }
  static Walked& Get(int32_t rows, bool blockFreed = false) {
    static std::map<std::pair<int32_t, bool>, std::unique_ptr<Walked>> walked;
    auto& w = walked[{rows, blockFreed}];
    if (!w) w = std::make_unique<Walked>(rows, blockFreed);
    return *w;
  }
  Table table;
  std::vector<TRecBookmark> marks;
  double bytesPerRow = 0;
};

// The cursor's read: the current row's record in place, one field of it.
int32_t CurrentId(const Table& t) {
  int32_t id;
  std::memcpy(&id, TBlockManager::GetRecordBuffer(t.data.GetCurrentItem()) + t.id->DataOffset, 4);
  return id;
}

void WalkCounters(benchmark::State& state, int32_t rows, int64_t sum, double bytesPerRow) {
  benchmark::DoNotOptimize(sum);
  if (sum != static_cast<int64_t>(state.iterations()) * rows * (rows + 1) / 2)
    state.SkipWithError("rows out of order");
  SetRowCounters(state, rows, bytesPerRow);
}

// Every row visited once per iteration by `move` (row number i, 1-based),
// then read by `read`.
template <typename Move, typename Read>
void Walk(benchmark::State& state, Move move, Read read, bool blockFreed = false) {
  const auto rows = static_cast<int32_t>(state.range(0));
  Walked& w = Walked::Get(rows, blockFreed);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 1; i <= rows; ++i) {
      move(w, i);
      sum += read(w);
    }
  }
  WalkCounters(state, rows, sum, w.bytesPerRow);
}

int32_t ReadInPlace(Walked& w) { return CurrentId(w.table); }

void BM_WalkByRecordNo(benchmark::State& state) {
  Walk(state, [](Walked& w, int32_t i) { w.table.data.SetRecordNo(i); }, ReadInPlace);
}
BENCHMARK(BM_WalkByRecordNo)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

void ToBookmark(Walked& w, int32_t i) { w.table.data.SetToBookmark(&w.marks[static_cast<size_t>(i - 1)]); }

void BM_WalkByBookmark(benchmark::State& state) { Walk(state, ToBookmark, ReadInPlace); }
BENCHMARK(BM_WalkByBookmark)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

void BM_WalkByBookmarkAfterFree(benchmark::State& state) { Walk(state, ToBookmark, ReadInPlace, true); }
BENCHMARK(BM_WalkByBookmarkAfterFree)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

void StepNext(Walked& w, int32_t i) {
  if (i == 1) w.table.data.SetToBegin();
  w.table.data.GetNextRecord(nullptr);
}

void BM_WalkByStep(benchmark::State& state) { Walk(state, StepNext, ReadInPlace); }
BENCHMARK(BM_WalkByStep)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

// The step walk reading through a copy of the record (GetRecord).
void BM_WalkByStepCopy(benchmark::State& state) {
  std::vector<uint8_t> buf;
  Walk(state, StepNext, [&buf](Walked& w) {
    buf.resize(static_cast<size_t>(w.table.data.RecordSize));
    w.table.data.GetRecord(buf.data());
    int32_t id;
    std::memcpy(&id, buf.data() + w.table.id->DataOffset, 4);
    return id;
  });
}
BENCHMARK(BM_WalkByStepCopy)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

// The floor of the layout: the item list followed by hand, no data object
// call, the same field read.
void BM_WalkItemsBare(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  Walked& w = Walked::Get(rows);
  const int32_t offset = w.table.id->DataOffset;
  int64_t sum = 0;
  for (auto _ : state) {
    for (PItemHeader item = w.table.data.GetFirstItem(); item; item = item->Next) {
      int32_t id;
      std::memcpy(&id, TBlockManager::GetRecordBuffer(item) + offset, 4);
      sum += id;
    }
  }
  WalkCounters(state, rows, sum, w.bytesPerRow);
}
BENCHMARK(BM_WalkItemsBare)->Apply(RowCounts)->Unit(benchmark::kMicrosecond);

}  // namespace
