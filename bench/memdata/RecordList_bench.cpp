// The record list's cost per row: 1M rows of (int32, double, 20-character
// string, date-time) appended to a data object, then walked by record number,
// by bookmark and by step.  The counters give the memory the rows take
// (blocks, headers included) against the 40 raw value bytes of a row.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData.h"

namespace {

using namespace kx;

constexpr int32_t kRows = 1000000;
constexpr double kRawBytesPerRow = 4 + 8 + 20 + 8;

TFieldDesc* AddField(TData& data, const char* name, uint16_t dataType, uint16_t length = 0) {
  std::unique_ptr<TFieldDesc> f = data.CreateFieldDesc();
  f->Name = name;
  f->SetDataType(dataType);
  f->Length = length;
  f->Size = data.GetBufferSize(dataType, length);
  f->FieldNo = static_cast<uint16_t>(data.Fields->Count() + 1);
  TFieldDesc* result = f.get();
  data.Fields->Add(std::move(f));
  return result;
}

struct Table {
  Table() {
    id = AddField(data, "ID", dtInt32);
    amount = AddField(data, "AMOUNT", dtFloat);
    name = AddField(data, "NAME", dtString, 20);
    when = AddField(data, "WHEN", dtDateTime);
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

void BM_Append1M(benchmark::State& state) {
  double bytesPerRow = 0;
  for (auto _ : state) {
    auto table = std::make_unique<Table>();
    RowWriter writer(*table);
    for (int32_t i = 1; i <= kRows; ++i) table->data.AppendRecord(writer.Row(i));
    state.PauseTiming();
    bytesPerRow = table->BytesPerRow();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_row"] = bytesPerRow;
  state.counters["raw_bytes_per_row"] = kRawBytesPerRow;
}
BENCHMARK(BM_Append1M)->Unit(benchmark::kMillisecond);

// The same rows through PutField (the date-time in its field-data form).
void BM_Append1MPutField(benchmark::State& state) {
  for (auto _ : state) {
    auto table = std::make_unique<Table>();
    TData& d = table->data;
    std::vector<uint8_t> buf(static_cast<size_t>(d.RecordSize));
    char text[] = "twenty characters 00";
    for (int32_t i = 1; i <= kRows; ++i) {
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
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append1MPutField)->Unit(benchmark::kMillisecond);

// One table of 1M rows and a bookmark per row, shared by the walks.
struct Walked {
  Walked() {
    RowWriter writer(table);
    for (int32_t i = 1; i <= kRows; ++i) table.data.AppendRecord(writer.Row(i));
    marks.resize(kRows);
    table.data.SetToBegin();
    for (auto& m : marks) {
      table.data.GetNextRecord(nullptr);
      table.data.GetBookmark(&m);
    }
  }
  static Walked& Get() {
    static Walked walked;
    return walked;
  }
  Table table;
  std::vector<TRecBookmark> marks;
};

template <typename Move>
void Walk(benchmark::State& state, Move move) {
  Walked& w = Walked::Get();
  TMemData& d = w.table.data;
  std::vector<uint8_t> buf(static_cast<size_t>(d.RecordSize));
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 1; i <= kRows; ++i) {
      move(w, i);
      d.GetRecord(buf.data());
      int32_t id;
      std::memcpy(&id, buf.data(), 4);
      sum += id;
    }
  }
  benchmark::DoNotOptimize(sum);
  if (sum != static_cast<int64_t>(state.iterations()) * kRows * (kRows + 1) / 2)
    state.SkipWithError("rows out of order");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WalkByRecordNo(benchmark::State& state) {
  Walk(state, [](Walked& w, int32_t i) { w.table.data.SetRecordNo(i); });
}
BENCHMARK(BM_WalkByRecordNo)->Unit(benchmark::kMillisecond);

void BM_WalkByBookmark(benchmark::State& state) {
  Walk(state, [](Walked& w, int32_t i) { w.table.data.SetToBookmark(&w.marks[static_cast<size_t>(i - 1)]); });
}
BENCHMARK(BM_WalkByBookmark)->Unit(benchmark::kMillisecond);

void BM_WalkByStep(benchmark::State& state) {
  Walk(state, [](Walked& w, int32_t i) {
    if (i == 1) w.table.data.SetToBegin();
    w.table.data.GetNextRecord(nullptr);
  });
}
BENCHMARK(BM_WalkByStep)->Unit(benchmark::kMillisecond);

}  // namespace
