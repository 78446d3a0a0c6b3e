// Data-model hot paths: string-heap buffers against the C allocator, and
// filling a blob the way fetch code appends long values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "memdata/Blob.h"
#include "memdata/StringHeap.h"

namespace {

// One buffer taken and given back per operation.
void BM_StringHeapNewDispose(benchmark::State& state) {
  kx::TStringHeap heap;
  const int32_t size = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    void* p = heap.NewBuf(size);
    benchmark::DoNotOptimize(p);
    heap.DisposeBuf(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringHeapNewDispose)->Arg(16)->Arg(200)->Arg(2000)->Arg(4000);

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(200)->Arg(2000)->Arg(4000);

// A fetch's worth of values: 1024 buffers taken, then all given back.
constexpr int kBatch = 1024;

void BM_StringHeapBatch(benchmark::State& state) {
  kx::TStringHeap heap;
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<void*> bufs(kBatch);
  for (auto _ : state) {
    for (auto& p : bufs) p = heap.NewBuf(size);
    benchmark::DoNotOptimize(bufs.data());
    for (void* p : bufs) heap.DisposeBuf(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StringHeapBatch)->Arg(16)->Arg(200)->Arg(2000);

void BM_MallocBatch(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<void*> bufs(kBatch);
  for (auto _ : state) {
    for (auto& p : bufs) p = std::malloc(size);
    benchmark::DoNotOptimize(bufs.data());
    for (void* p : bufs) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocBatch)->Arg(16)->Arg(200)->Arg(2000);

// 100 MB appended to a new blob in 64 KiB writes.
void BM_BlobAppend100MB(benchmark::State& state) {
  constexpr uint32_t kChunk = 64 * 1024;
  constexpr uint32_t kTotal = 100u * 1024 * 1024;
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  for (auto _ : state) {
    auto blob = kx::TBlob::Create();
    for (uint32_t pos = 0; pos < kTotal; pos += kChunk) blob->Write(pos, kChunk, chunk.data());
    benchmark::DoNotOptimize(blob->FirstPiece());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_BlobAppend100MB)->Unit(benchmark::kMillisecond);

// The floor under the blob figure: the same bytes copied into 64 KiB blocks
// of the C allocator (first touch of fresh pages dominates both).
void BM_MallocAppend100MB(benchmark::State& state) {
  constexpr uint32_t kChunk = 64 * 1024;
  constexpr uint32_t kTotal = 100u * 1024 * 1024;
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  std::vector<void*> blocks;
  for (auto _ : state) {
    for (uint32_t pos = 0; pos < kTotal; pos += kChunk) {
      void* p = std::malloc(kChunk);
      std::memcpy(p, chunk.data(), kChunk);
      blocks.push_back(p);
    }
    benchmark::DoNotOptimize(blocks.data());
    for (void* p : blocks) std::free(p);
    blocks.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_MallocAppend100MB)->Unit(benchmark::kMillisecond);

}  // namespace
