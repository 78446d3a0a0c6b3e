// TTC values read off the DATA stream of an in-memory transport: integers
// and short byte strings per value ("ns/value"), long chunked byte strings
// (CLR) in bytes per second, and the writers for comparison.  The transport
// serves the same DATA packets (8192 bytes, as a server's SDU) over and over,
// and each iteration reads one pass of them, so the figures include packet
// framing and the transport's buffered reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../../tests/oracle/direct/NetMemoryVio.h"
#include "oracle/direct/OraNetMarshal.h"

namespace {

using kx::TBytes;
using kx::TNetMarshaller;
using kx::test::NetDataPackets;
using kx::test::TNetMemoryVio;

constexpr size_t kPayloadPerPacket = 8192 - 10;
constexpr int kValuesPerPass = 100000;

// A marshaller reading stage-`rep` integers from a transport that repeats
// the payload's packets.
struct TStream {
  TStream(const TBytes& payload, std::array<uint8_t, 4> rep) {
    Vio.Input = NetDataPackets(payload, kPayloadPerPacket);
    Vio.Cycle = true;
    M.SetTransport(&Vio);
    M.IntRep = rep;
    M.ClrRep = 2;
    M.TtcVersion = 12;
  }
  TNetMemoryVio Vio;
  TNetMarshaller M;
};

constexpr std::array<uint8_t, 4> kVariable = {0, 1, 1, 1};
constexpr std::array<uint8_t, 4> kFixed = {0, 0, 0, 0};

// Values with 0 to 4 significant bytes in equal shares.
std::vector<uint32_t> MixedValues() {
  std::mt19937 rng(5);
  std::vector<uint32_t> values(kValuesPerPass);
  for (auto& v : values) {
    const int bytes = static_cast<int>(rng() % 5);
    v = bytes == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - 8 * bytes) | 1u << (8 * bytes - 1);
  }
  return values;
}

// The payload a writer in representation rep makes of the values.
template <class Write>
TBytes Written(std::array<uint8_t, 4> rep, Write write) {
  TNetMemoryVio vio;
  TNetMarshaller m;
  m.SetTransport(&vio);
  m.IntRep = rep;
  m.ClrRep = 2;
  write(m);
  m.FlushData(0);
  // Unframe: the writer's packets are of its own size; the benchmark
  // frames the payload again at the server's.
  TBytes payload;
  for (size_t at = 0; at < vio.Output.size();) {
    const size_t length = static_cast<size_t>(vio.Output[at] << 8 | vio.Output[at + 1]);
    payload.insert(payload.end(), vio.Output.begin() + static_cast<ptrdiff_t>(at + 10),
                   vio.Output.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  return payload;
}

void SetPerValue(benchmark::State& state, int values) {
  state.counters["ns/value"] = benchmark::Counter(static_cast<double>(state.iterations()) * values,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadUB4Variable(benchmark::State& state) {
  const auto values = MixedValues();
  TStream s(Written(kVariable, [&](TNetMarshaller& m) { for (uint32_t v : values) m.WriteUB4(v); }), kVariable);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < kValuesPerPass; ++i) sum += s.M.ReadUB4();
    benchmark::DoNotOptimize(sum);
  }
  SetPerValue(state, kValuesPerPass);
}
BENCHMARK(BM_ReadUB4Variable);

void BM_ReadUB4Fixed(benchmark::State& state) {
  const auto values = MixedValues();
  TStream s(Written(kFixed, [&](TNetMarshaller& m) { for (uint32_t v : values) m.WriteUB4(v); }), kFixed);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < kValuesPerPass; ++i) sum += s.M.ReadUB4();
    benchmark::DoNotOptimize(sum);
  }
  SetPerValue(state, kValuesPerPass);
}
BENCHMARK(BM_ReadUB4Fixed);

void BM_ReadUB2Variable(benchmark::State& state) {
  const auto values = MixedValues();
  TStream s(Written(kVariable,
                    [&](TNetMarshaller& m) { for (uint32_t v : values) m.WriteUB2(static_cast<uint16_t>(v)); }),
            kVariable);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < kValuesPerPass; ++i) sum += s.M.ReadUB2();
    benchmark::DoNotOptimize(sum);
  }
  SetPerValue(state, kValuesPerPass);
}
BENCHMARK(BM_ReadUB2Variable);

// Short strings of 1 to 30 bytes into a column buffer, as row data arrives.
void BM_ReadShortCLRInto(benchmark::State& state) {
  std::mt19937 rng(9);
  std::vector<TBytes> strings(kValuesPerPass);
  for (auto& b : strings) b.assign(1 + rng() % 30, 'x');
  TStream s(Written(kVariable, [&](TNetMarshaller& m) { for (const auto& b : strings) m.WriteBytesCLR(b); }),
            kVariable);
  uint8_t buffer[32];
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < kValuesPerPass; ++i) sum += s.M.ReadCLRInto(buffer, sizeof buffer);
    benchmark::DoNotOptimize(sum);
  }
  SetPerValue(state, kValuesPerPass);
}
BENCHMARK(BM_ReadShortCLRInto);

// Long values in chunks of 255 bytes, each read into a new array (ReadCLR)
// or into a fixed buffer (ReadCLRInto).
void ReadLongClr(benchmark::State& state, bool intoBuffer) {
  const size_t length = static_cast<size_t>(state.range(0));
  const int perPass = static_cast<int>(std::max<size_t>(1, (4u << 20) / length));
  TBytes value(length);
  for (size_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(i * 31);
  TStream s(Written(kVariable,
                    [&](TNetMarshaller& m) {
                      for (int i = 0; i < perPass; ++i) m.WriteCLR(value.data(), static_cast<int32_t>(length));
                    }),
            kVariable);
  TBytes buffer(length);
  for (auto _ : state) {
    for (int i = 0; i < perPass; ++i) {
      if (intoBuffer) {
        benchmark::DoNotOptimize(s.M.ReadCLRInto(buffer.data(), static_cast<int32_t>(length)));
      } else {
        TBytes got = s.M.ReadCLR();
        benchmark::DoNotOptimize(got.data());
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * perPass * static_cast<int64_t>(length));
}

void BM_ReadCLR(benchmark::State& state) { ReadLongClr(state, false); }
void BM_ReadCLRInto(benchmark::State& state) { ReadLongClr(state, true); }
BENCHMARK(BM_ReadCLR)->Arg(1000)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ReadCLRInto)->Arg(1000)->Arg(65536)->Arg(1 << 20);

// The writers, into packets that the transport collects and drops.
void BM_WriteUB4Variable(benchmark::State& state) {
  const auto values = MixedValues();
  TNetMemoryVio vio;
  TNetMarshaller m;
  m.SetTransport(&vio);
  m.IntRep = kVariable;
  for (auto _ : state) {
    for (uint32_t v : values) m.WriteUB4(v);
    m.FlushData(0);
    vio.Output.clear();
  }
  SetPerValue(state, kValuesPerPass);
}
BENCHMARK(BM_WriteUB4Variable);

void BM_WriteCLR(benchmark::State& state) {
  const TBytes value(1 << 20, 0x5A);
  TNetMemoryVio vio;
  TNetMarshaller m;
  m.SetTransport(&vio);
  for (auto _ : state) {
    m.WriteCLR(value.data(), static_cast<int32_t>(value.size()));
    m.FlushData(0);
    vio.Output.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_WriteCLR);

}  // namespace
