// NUMBER value bytes from and to int64, double and text, per value, beside
// std::to_chars / std::from_chars on the same values in the same run.  Each
// benchmark walks 1024 values; "ns/value" is the time of one conversion and
// "allocs" the operator new calls per value, which must stay 0 (a benchmark
// that allocates fails).
//
// Doubles come in two sets: "decimal" values of up to fifteen digits, as
// amounts and measurements are typed, and "random" doubles that need
// seventeen digits to read back.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NewCounter.h"
#include "oracle/call/OraNumber.h"

namespace {

using kx::TOCINumber;
using kx::TOCINumberValue;
using kx::TOraNumberText;

constexpr size_t kNumberBenchValues = 1024;

std::vector<int64_t> NumberBenchInts() {
  std::mt19937_64 rng(7);
  std::vector<int64_t> values;
  for (size_t i = 0; i < kNumberBenchValues; ++i) {
    // Magnitudes spread over 1 to 19 digits.
    const int bits = 1 + static_cast<int>(rng() % 63);
    const int64_t v = static_cast<int64_t>(rng() >> (64 - bits));
    values.push_back(rng() & 1 ? -v : v);
  }
  return values;
}

std::vector<double> NumberBenchDoubles(bool decimal) {
  std::mt19937_64 rng(decimal ? 11 : 13);
  std::vector<double> values;
  for (size_t i = 0; i < kNumberBenchValues; ++i) {
    double v;
    if (decimal) {
      // Up to fifteen digits with up to six after the point.
      const int64_t digits = static_cast<int64_t>(rng() % 1000000000000000);
      char text[40];
      char* end = std::to_chars(text, text + sizeof text, digits).ptr;
      const int point = static_cast<int>(rng() % 7);
      std::from_chars(text, end, v);
      v /= std::pow(10.0, point);
    } else {
      v = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0 + 0.5,
                     static_cast<int>(rng() % 200) - 100);
    }
    values.push_back(rng() & 1 ? -v : v);
  }
  return values;
}

std::vector<TOCINumberValue> NumberBenchFromDoubles(const std::vector<double>& values) {
  std::vector<TOCINumberValue> numbers(values.size());
  for (size_t i = 0; i < values.size(); ++i) TOCINumber::FromDouble(values[i], numbers[i]);
  return numbers;
}

std::vector<TOCINumberValue> NumberBenchFromInts(const std::vector<int64_t>& values) {
  std::vector<TOCINumberValue> numbers(values.size());
  for (size_t i = 0; i < values.size(); ++i) TOCINumber::FromInt64(values[i], numbers[i]);
  return numbers;
}

// The texts of the values, as std::to_chars writes them.
template <class T>
std::vector<std::string> NumberBenchTexts(const std::vector<T>& values) {
  std::vector<std::string> texts;
  for (T v : values) {
    char text[64];
    texts.emplace_back(text, std::to_chars(text, text + sizeof text, v).ptr);
  }
  return texts;
}

// The texts NUMBER writes, which have no exponent.
std::vector<std::string> NumberBenchPlainTexts(const std::vector<TOCINumberValue>& numbers) {
  std::vector<std::string> texts;
  for (const TOCINumberValue& n : numbers) texts.push_back(TOCINumber::ToText(n.Value()));
  return texts;
}

// Runs body(i) for every value index per iteration and reports the counters.
template <class Body>
void NumberBenchRun(benchmark::State& state, size_t count, Body body) {
  const uint64_t before = kx::bench::NewCalls();
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i) body(i);
  const uint64_t allocs = kx::bench::NewCalls() - before;
  const double values = static_cast<double>(state.iterations()) * static_cast<double>(count);
  state.counters["ns/value"] = benchmark::Counter(values, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(allocs) / values;
  if (allocs != 0) state.SkipWithError("the timed loop allocated");
}

// ---- int64 ----

void BM_NumberFromInt64(benchmark::State& state) {
  const std::vector<int64_t> values = NumberBenchInts();
  TOCINumberValue number;
  NumberBenchRun(state, values.size(), [&](size_t i) {
    TOCINumber::FromInt64(values[i], number);
    benchmark::DoNotOptimize(number);
  });
}
BENCHMARK(BM_NumberFromInt64);

void BM_NumberToInt64(benchmark::State& state) {
  const std::vector<TOCINumberValue> numbers = NumberBenchFromInts(NumberBenchInts());
  NumberBenchRun(state, numbers.size(),
                 [&](size_t i) { benchmark::DoNotOptimize(TOCINumber::ToInt64(numbers[i].Value())); });
}
BENCHMARK(BM_NumberToInt64);

void BM_StdToCharsInt64(benchmark::State& state) {
  const std::vector<int64_t> values = NumberBenchInts();
  char text[32];
  NumberBenchRun(state, values.size(), [&](size_t i) {
    benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, values[i]).ptr);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_StdToCharsInt64);

void BM_StdFromCharsInt64(benchmark::State& state) {
  const std::vector<std::string> texts = NumberBenchTexts(NumberBenchInts());
  NumberBenchRun(state, texts.size(), [&](size_t i) {
    int64_t v = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), v);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_StdFromCharsInt64);

// ---- double ----

void BM_NumberFromDouble(benchmark::State& state, bool decimal) {
  const std::vector<double> values = NumberBenchDoubles(decimal);
  TOCINumberValue number;
  NumberBenchRun(state, values.size(), [&](size_t i) {
    TOCINumber::FromDouble(values[i], number);
    benchmark::DoNotOptimize(number);
  });
}
BENCHMARK_CAPTURE(BM_NumberFromDouble, decimal, true);
BENCHMARK_CAPTURE(BM_NumberFromDouble, random, false);

void BM_NumberToDouble(benchmark::State& state, bool decimal) {
  const std::vector<TOCINumberValue> numbers = NumberBenchFromDoubles(NumberBenchDoubles(decimal));
  NumberBenchRun(state, numbers.size(),
                 [&](size_t i) { benchmark::DoNotOptimize(TOCINumber::ToDouble(numbers[i].Value())); });
}
BENCHMARK_CAPTURE(BM_NumberToDouble, decimal, true);
BENCHMARK_CAPTURE(BM_NumberToDouble, random, false);

void BM_StdToCharsDouble(benchmark::State& state, bool decimal) {
  const std::vector<double> values = NumberBenchDoubles(decimal);
  char text[64];
  NumberBenchRun(state, values.size(), [&](size_t i) {
    benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, values[i]).ptr);
    benchmark::ClobberMemory();
  });
}
BENCHMARK_CAPTURE(BM_StdToCharsDouble, decimal, true);
BENCHMARK_CAPTURE(BM_StdToCharsDouble, random, false);

void BM_StdFromCharsDouble(benchmark::State& state, bool decimal) {
  const std::vector<std::string> texts = NumberBenchTexts(NumberBenchDoubles(decimal));
  NumberBenchRun(state, texts.size(), [&](size_t i) {
    double v = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), v);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK_CAPTURE(BM_StdFromCharsDouble, decimal, true);
BENCHMARK_CAPTURE(BM_StdFromCharsDouble, random, false);

// ---- text ----

void BM_NumberFromText(benchmark::State& state, bool decimal) {
  const std::vector<std::string> texts = NumberBenchPlainTexts(NumberBenchFromDoubles(NumberBenchDoubles(decimal)));
  TOCINumberValue number;
  NumberBenchRun(state, texts.size(), [&](size_t i) {
    TOCINumber::FromText(texts[i], number);
    benchmark::DoNotOptimize(number);
  });
}
BENCHMARK_CAPTURE(BM_NumberFromText, decimal, true);
BENCHMARK_CAPTURE(BM_NumberFromText, random, false);

void BM_NumberToText(benchmark::State& state, bool decimal) {
  const std::vector<TOCINumberValue> numbers = NumberBenchFromDoubles(NumberBenchDoubles(decimal));
  TOraNumberText buffer;
  NumberBenchRun(state, numbers.size(), [&](size_t i) {
    benchmark::DoNotOptimize(TOCINumber::ToText(numbers[i].Value(), buffer).data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK_CAPTURE(BM_NumberToText, decimal, true);
BENCHMARK_CAPTURE(BM_NumberToText, random, false);

void BM_NumberFromTextInt64(benchmark::State& state) {
  const std::vector<std::string> texts = NumberBenchTexts(NumberBenchInts());
  TOCINumberValue number;
  NumberBenchRun(state, texts.size(), [&](size_t i) {
    TOCINumber::FromText(texts[i], number);
    benchmark::DoNotOptimize(number);
  });
}
BENCHMARK(BM_NumberFromTextInt64);

void BM_NumberToTextInt64(benchmark::State& state) {
  const std::vector<TOCINumberValue> numbers = NumberBenchFromInts(NumberBenchInts());
  TOraNumberText buffer;
  NumberBenchRun(state, numbers.size(), [&](size_t i) {
    benchmark::DoNotOptimize(TOCINumber::ToText(numbers[i].Value(), buffer).data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_NumberToTextInt64);

}  // namespace
