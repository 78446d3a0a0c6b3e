// Blob appends the way fetch and converter code make them: many small
// writes at the end of one value, and loose pieces appended one by one.  The
// time per append should not grow with the number of pieces already held.
// Also the price of a shared object's life (the live-object registry).
#include <benchmark/benchmark.h>

#include <cstring>

#include "memdata/Blob.h"
#include "memdata/SharedObject.h"

namespace {

// n writes of 10 bytes at the end, the position kept by the caller: each
// write makes a 10-byte piece.
void BM_BlobSmallWrites(benchmark::State& state) {
  const int64_t n = state.range(0);
  const char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (auto _ : state) {
    auto blob = kx::TBlob::Create();
    for (uint32_t pos = 0; pos < n * 10; pos += 10) blob->Write(pos, 10, bytes);
    benchmark::DoNotOptimize(blob->FirstPiece());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BlobSmallWrites)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

// n filled pieces of 10 bytes appended, as a piecewise fetch does.
void BM_BlobAppendPieces(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    auto blob = kx::TBlob::Create();
    for (int64_t i = 0; i < n; ++i) {
      kx::PPieceHeader p = kx::TBlob::AllocPiece(10);
      std::memset(kx::PieceData(p), 'x', 10);
      *kx::PieceUsedPtr(p) = 10;
      blob->AppendPiece(p);
    }
    benchmark::DoNotOptimize(blob->FirstPiece());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BlobAppendPieces)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

// One shared object made and released: the allocation plus its entry in the
// live-object registry.
void BM_SharedObjectLife(benchmark::State& state) {
  for (auto _ : state) {
    auto* obj = new kx::TVariantObject;
    benchmark::DoNotOptimize(obj);
    obj->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedObjectLife);

// The floor under it: a plain object of about the same size.
void BM_PlainObjectLife(benchmark::State& state) {
  struct TPlain {
    char bytes[sizeof(kx::TVariantObject)];
  };
  for (auto _ : state) {
    auto* obj = new TPlain;
    benchmark::DoNotOptimize(obj);
    delete obj;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainObjectLife);

// Checking a variant's payload: a lookup in the registry.
void BM_VariantToSharedObject(benchmark::State& state) {
  auto obj = kx::TSharedRef<kx::TVariantObject>::Adopt(new kx::TVariantObject);
  kx::TVariant v;
  kx::SharedObjectToVariant(obj.Get(), v);
  for (auto _ : state) benchmark::DoNotOptimize(kx::VariantToSharedObject(v));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VariantToSharedObject);

}  // namespace
