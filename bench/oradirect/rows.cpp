// Row data of a fetch reply read into define arrays, without a server: the
// row reader and the conversions of direct mode on the DATA stream of an
// in-memory transport.  Each iteration reads one batch of kBatchRows rows of
// three columns, as BM_FetchRows of bench/directfetch/ defines them (NUMBER,
// VARCHAR2(20) as text with lengths, DATE as its 7 bytes):
//
//   BM_ReadRows/integer  NUMBER into 64-bit integers (type 3)
//   BM_ReadRows/varnum   NUMBER as its own bytes after a length byte
//                        (type 6, 22 bytes)
//
// The counter ns/row is the time per row; the difference to BM_FetchRows
// is the server's share, the calls and the transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/oracle/direct/NetMemoryVio.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/call/OraNumber.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;

constexpr uint32_t kBatchRows = 1000;
constexpr size_t kRowsPayloadPerPacket = 8192 - 10;
// External types of the defines.
constexpr uint16_t kRowsInteger = 3;
constexpr uint16_t kRowsVarnum = 6;
constexpr uint16_t kRowsDate = 12;
constexpr int32_t kRowsVarnumSize = 22;
constexpr int32_t kRowsTextSize = 20;
constexpr int32_t kRowsDateSize = 7;

void StartRowsLibrary() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraEngineStartupSteps(),
                   OraDirectStartupSteps()}),
       true);
  benchmark::DoNotOptimize(started);
}

void PutClr(TBytes& out, std::span<const uint8_t> value) {
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Rows n = 1 .. kBatchRows: n, 'row ' || n, a DATE in 2020, each column a
// short CLR.
TBytes RowsPayload() {
  TBytes payload;
  for (uint32_t n = 1; n <= kBatchRows; ++n) {
    PutClr(payload, TOCINumber::FromInt64(n));
    const std::string text = "row " + std::to_string(n);
    PutClr(payload, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const std::array<uint8_t, 7> date{120, 120, 1, static_cast<uint8_t>(1 + n % 28), 1, 1, 1};
    PutClr(payload, date);
  }
  return payload;
}

// A statement described with the three columns and defined over arrays of
// kBatchRows rows, reading from a transport that repeats one batch.
struct TRowsReader {
  explicit TRowsReader(uint16_t numberType) : Environment(0), Context(&Environment), Statement(&Environment) {
    TNetMarshaller& m = Context.GetMarshaller();
    Vio.Input = test::NetDataPackets(RowsPayload(), kRowsPayloadPerPacket);
    Vio.Cycle = true;
    m.SetTransport(&Vio);
    m.IntRep = {0, 1, 1, 1};
    m.ClrRep = 2;
    m.TtcVersion = 12;
    Context.TtcVersion = 12;
    Context.Charsets.SetSessionCharsetId(873);
    Statement.ServiceContext = &Context;
    Statement.Marshaller = &m;
    Statement.CallMode = 1;
    const int32_t numberSize = numberType == kRowsInteger ? 8 : kRowsVarnumSize;
    Numbers.resize(static_cast<size_t>(numberSize) * kBatchRows);
    Texts.resize(static_cast<size_t>(kRowsTextSize) * kBatchRows);
    Dates.resize(static_cast<size_t>(kRowsDateSize) * kBatchRows);
    Add(kNetTypeNumber, numberType, Numbers.data(), numberSize);
    Add(kNetTypeVarchar2, kNetTypeVarchar2, Texts.data(), kRowsTextSize);
    Add(kRowsDate, kRowsDate, Dates.data(), kRowsDateSize);
    Statement.RowCache.Prepare(&Statement.Defines);
  }

  void Add(uint16_t columnType, uint16_t defineType, void* values, int32_t size) {
    auto column = std::make_unique<TNetColumnDescriptor>(&Statement);
    column->DataType = columnType;
    column->DataSize = 22;
    Statement.Columns.push_back(std::move(column));
    auto define = std::make_unique<TNetDefine>(&Statement);
    define->DataType = defineType;
    define->ValuePtr = values;
    define->ValueSize = size;
    define->CharsetId = 873;
    Indicators.emplace_back(kBatchRows);
    Lengths.emplace_back(kBatchRows);
    define->IndicatorPtr = Indicators.back().data();
    define->LengthPtr = Lengths.back().data();
    Statement.Defines.push_back(std::move(define));
  }

  void ReadBatch() {
    Statement.RowsRequested = kBatchRows;
    Statement.DefineRow = 0;
    for (uint32_t r = 0; r < kBatchRows; ++r) Statement.ReadRow(nullptr);
  }

  test::TNetMemoryVio Vio;
  TNetEnvironmentHandle Environment;
  TNetServiceContext Context;
  TNetStatement Statement;
  std::vector<uint8_t> Numbers, Texts, Dates;
  std::vector<std::vector<int16_t>> Indicators;
  std::vector<std::vector<uint16_t>> Lengths;
};

void ReadRows(benchmark::State& state, uint16_t numberType) {
  StartRowsLibrary();
  TRowsReader reader(numberType);
  for (auto _ : state) {
    reader.ReadBatch();
    benchmark::DoNotOptimize(reader.Numbers.data());
  }
  // The last row of the batch, n = kBatchRows, in full.
  const size_t last = kBatchRows - 1;
  const TBytes expected = TOCINumber::FromInt64(kBatchRows);
  const std::string text = "row " + std::to_string(kBatchRows);
  bool right = std::string(reinterpret_cast<const char*>(&reader.Texts[last * kRowsTextSize]), text.size()) == text &&
               reader.Lengths[1][last] == text.size() && reader.Dates[last * kRowsDateSize + 3] == 1 + kBatchRows % 28;
  if (numberType == kRowsInteger) {
    int64_t n = 0;
    std::memcpy(&n, &reader.Numbers[last * 8], sizeof(n));
    right = right && n == kBatchRows;
  } else {
    const uint8_t* number = &reader.Numbers[last * kRowsVarnumSize];
    right = right && number[0] == expected.size() && std::equal(expected.begin(), expected.end(), number + 1);
  }
  if (!right) state.SkipWithError("the last row of the batch differs from the one sent");
  state.counters["ns/row"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatchRows,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadRowsInteger(benchmark::State& state) { ReadRows(state, kRowsInteger); }
void BM_ReadRowsVarnum(benchmark::State& state) { ReadRows(state, kRowsVarnum); }

}  // namespace

BENCHMARK(BM_ReadRowsInteger)->Name("BM_ReadRows/integer");
BENCHMARK(BM_ReadRowsVarnum)->Name("BM_ReadRows/varnum");
