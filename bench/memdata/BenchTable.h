// Helpers the data-model benchmarks share to build their tables and report
// per-row figures.  Fields added here belong to the data object; the helpers
// keep no state of their own.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "memdata/Data.h"

namespace kx::bench {

// A field appended to `data`'s field list, numbered after the others; the
// caller then runs InitFields.
inline TFieldDesc* AddField(TData& data, const char* name, uint16_t dataType, uint16_t length = 0) {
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

// Items per second and "ns_per_row" for `rows` rows handled per iteration.
inline void SetPerRowCounters(benchmark::State& state, int32_t rows) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace kx::bench
