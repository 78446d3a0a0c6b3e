// The value converters, 10 million values per pair class: the time per
// value, and the calls of operator new per value ("allocs").  The numeric
// pair classes fail when a conversion allocated.  Number-to-text and
// text-to-number run beside std::to_chars and std::from_chars doing the
// same work (the text written into the same destination), the floor they
// are measured against.
//
// Each benchmark converts a ring of 1024 prepared values through the
// routine the registration table holds for its pair, as a record set does
// once it has looked the pair up.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "memdata/FieldDesc.h"
#include "memdata/StringHeap.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterTable.h"

namespace {

using namespace kx;

// Times converter routines on prepared values. A maker such as Int64s or Stamps fills a ring
// before timing starts, RunPair fetches the routine for a pair of type codes and points a
// TConvertInfo at one source after another, and RunValues drives the loop and compares the
// operator new count before and after. The floor and text benchmarks call RunValues directly with
// their own step. All rings draw from one seeded generator, so their contents depend on which
// benchmarks ran earlier.
constexpr int64_t kValues = 10'000'000;
constexpr size_t kRing = 1024;

// The seed is fixed, so a run with the same selection and order of benchmarks draws the same
// numbers. Leaving a benchmark out shifts the draws of those after it.
std::mt19937_64& Random() {
  static std::mt19937_64 generator(20240101);
  return generator;
}

// Runs `step(i)` once per value and reports the allocations per value.
template <class TStep>
void RunValues(benchmark::State& state, bool numeric, TStep step) {
  // Read after the caller has built its ring, so only allocations made from here to the second
  // reading count.
  const uint64_t before = bench::NewCalls();
  size_t i = 0;
  for (auto _ : state) {
    step(i);
    // The mask replaces a modulo and works only while kRing is a power of two: 1023 + 1 = 1024,
    // and 1024 & 1023 is 0.
    i = (i + 1) & (kRing - 1);
  }
  const uint64_t allocations = bench::NewCalls() - before;
  // kAvgIterations divides the total by the iterations, so 10,000,000 allocations in a full run
  // show as 1 per value.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  // A single allocation in the whole run is enough to fail a benchmark that passed true, even
  // where the rounded average would read as 0.
  if (numeric && allocations != 0) state.SkipWithError("a numeric conversion allocated");
}

// A pair's routine over a ring of sources of type TSource.
template <typename TSource, typename TDest = std::array<uint8_t, 64>>
void RunPair(benchmark::State& state, uint16_t from, uint16_t to, const std::vector<TSource>& sources,
             TConvertInfo info, bool numeric) {
  // Looked up once, outside the loop, so the time per value holds the conversion and the indirect
  // call but not the table lookup.
  const TConvertProcedure routine = GenericRoutine(from, to);
  alignas(16) TDest dest{};
  // One info serves every call, so the length is kept aside and put back before each one; a change
  // a routine made to DestLen would otherwise carry over to the next value.
  const int32_t destLen = info.DestLen;
  RunValues(state, numeric, [&](size_t i) {
    info.Source = &sources[i];
    info.Dest = &dest;
    info.DestLen = destLen;
    benchmark::DoNotOptimize(routine(info));
    benchmark::DoNotOptimize(&dest);
  });
}

// T cannot be deduced and has to be named by the caller, while the type of make follows from the
// argument. make runs kRing times, in ring order.
template <typename T>
std::vector<T> Ring(auto make) {
  std::vector<T> values(kRing);
  for (T& v : values) v = make();
  return values;
}

// The right shift by 0 to 62 bits keeps the sign and spreads the magnitudes, so short and long
// numbers both occur. Without it nearly all values would have 18 or 19 digits. A shift of 62
// leaves only -2 to 1.
std::vector<int64_t> Int64s() {
  return Ring<int64_t>([] { return static_cast<int64_t>(Random()()) >> (Random()() % 63); });
}
// The cast keeps the low 32 bits of the draw, and the shift stops at 30 for the narrower type,
// which again leaves -2 to 1 at the far end.
std::vector<int32_t> Int32s() {
  return Ring<int32_t>([] { return static_cast<int32_t>(Random()()) >> (Random()() % 31); });
}
// The exponent runs from 0 - 8 = -8 to 23 - 8 = 15, so the magnitudes reach from tiny fractions up
// to 10^15. Many values are therefore far outside the int32_t range.
std::vector<double> Doubles() {
  return Ring<double>([] {
    std::uniform_real_distribution<double> mantissa(-1, 1);
    return mantissa(Random()) * std::pow(10.0, static_cast<int>(Random()() % 24) - 8);
  });
}
// Yields whole numbers from -10^12 to 10^12 - 1. The dtBCD benchmarks pass them as sources
// directly, since that type is read here from an int64_t.
std::vector<int64_t> Scaled() {
  return Ring<int64_t>([] { return static_cast<int64_t>(Random()() % 2000000000000) - 1000000000000; });
}
// Packs a fresh Scaled ring into TBcd, so the dtFMTBCD sources cover the same range as the dtBCD
// ones. The packing happens before timing.
std::vector<TBcd> Packed() {
  const std::vector<int64_t> scaled = Scaled();
  std::vector<TBcd> values;
  for (int64_t v : scaled) values.push_back(TDataConverters::ScaledToBcd(v));
  return values;
}
// Day numbers from 693594 to 753593.
std::vector<int32_t> Days() {
  return Ring<int32_t>([] { return 693594 + static_cast<int32_t>(Random()() % 60000); });
}
// A day number from the same range as Days times 86400000 milliseconds, plus a time within the
// day. Day 693594 at midnight gives 59,926,521,600,000, far below 2^53, so the double holds each
// value exactly.
std::vector<double> DateTimes() {
  return Ring<double>([] { return (693594.0 + static_cast<double>(Random()() % 60000)) * 86400000 + Random()() % 86400000; });
}
// One draw is cut into fields by dividing by the product of the ranges already used: 100, then 100
// * 12 = 1200, then 1200 * 28 = 33600, and so on. The fraction comes from the top 24 bits. For r =
// 1234567 the result is 2017-10-21 12:01:00 with fraction 0. Days stop at 28, so each date exists
// in its month.
std::vector<TSQLTimeStamp> Stamps() {
  return Ring<TSQLTimeStamp>([] {
    const uint64_t r = Random()();
    return TSQLTimeStamp{static_cast<uint16_t>(1950 + r % 100), static_cast<uint16_t>(1 + r / 100 % 12),
                         static_cast<uint16_t>(1 + r / 1200 % 28),  static_cast<uint16_t>(r / 33600 % 24),
                         static_cast<uint16_t>(r / 806400 % 60),    static_cast<uint16_t>(r / 48384000 % 60),
                         static_cast<uint32_t>(r >> 40) % 1000000};
  });
}

// Errors are ignored because several rings hold values that do not fit the destination, such as a
// large int64_t going to dtInt16. Fields not set here keep the defaults of TConvertInfo.
TConvertInfo Ignoring(int32_t destLen = 0, int32_t destScale = 0) {
  TConvertInfo info;
  info.IgnoreConvertErrors = true;
  info.DestLen = destLen;
  info.DestScale = destScale;
  return info;
}

// ---- integer sources ----

void BM_Int64ToInt16(benchmark::State& s) { RunPair(s, dtInt64, dtInt16, Int64s(), Ignoring(), true); }
void BM_Int64ToUInt32(benchmark::State& s) { RunPair(s, dtInt64, dtUInt32, Int64s(), Ignoring(), true); }
void BM_Int32ToInt64(benchmark::State& s) { RunPair(s, dtInt32, dtInt64, Int32s(), Ignoring(), true); }
void BM_Int64ToFloat(benchmark::State& s) { RunPair(s, dtInt64, dtFloat, Int64s(), Ignoring(), true); }
void BM_Int64ToSingle(benchmark::State& s) { RunPair(s, dtInt64, dtSingle, Int64s(), Ignoring(), true); }
void BM_Int32ToBCD(benchmark::State& s) { RunPair(s, dtInt32, dtBCD, Int32s(), Ignoring(), true); }
// The destination gets length 10 and scale 2, and the source ring still holds numbers of up to 19
// digits.
void BM_Int64ToFMTBCD(benchmark::State& s) { RunPair(s, dtInt64, dtFMTBCD, Int64s(), Ignoring(10, 2), true); }
void BM_Int32ToBoolean(benchmark::State& s) { RunPair(s, dtInt32, dtBoolean, Int32s(), Ignoring(), true); }
// A length of 8 matches the size of the int64_t source.
void BM_Int64ToBytes(benchmark::State& s) { RunPair(s, dtInt64, dtBytes, Int64s(), Ignoring(8), true); }
// Counts as numeric although the result is text: the characters go into the local 64-byte buffer,
// so there is no reason to allocate.
void BM_Int64ToString(benchmark::State& s) { RunPair(s, dtInt64, dtString, Int64s(), Ignoring(40), true); }
void BM_Int64ToWideString(benchmark::State& s) { RunPair(s, dtInt64, dtWideString, Int64s(), Ignoring(30), true); }
// The floor: the digits written by std::to_chars and a zero after them.
void BM_Int64ToCharsFloor(benchmark::State& s) {
  const std::vector<int64_t> values = Int64s();
  char dest[64];
  RunValues(s, true, [&](size_t i) {
    // to_chars writes no terminator and returns the end of the digits. The longest int64_t text
    // has 20 characters, so the 40-byte limit is not reached and the zero always fits.
    char* end = std::to_chars(dest, dest + 40, values[i]).ptr;
    *end = 0;
    benchmark::DoNotOptimize(dest);
  });
}
// The text lives in a TStringHeap and the destination is only a pointer to it, so RunPair with its
// plain buffer does not serve here. It passes false: allocations are reported but do not fail the
// run.
void BM_Int64ToExtString(benchmark::State& s) {
  const std::vector<int64_t> values = Int64s();
  TStringHeap heap;
  void* slot = nullptr;
  TConvertInfo info = Ignoring(40);
  info.StringHeap = &heap;
  const TConvertProcedure routine = GenericRoutine(dtInt64, dtExtString);
  RunValues(s, false, [&](size_t i) {
    info.Source = &values[i];
    info.Dest = &slot;
    info.DestLen = 40;
    benchmark::DoNotOptimize(routine(info));
  });
  // Gives back the text the slot still points to after the last step, while the heap is alive.
  heap.DisposeBuf(slot);
}

// ---- floating sources ----

void BM_FloatToInt32(benchmark::State& s) { RunPair(s, dtFloat, dtInt32, Doubles(), Ignoring(), true); }
void BM_FloatToSingle(benchmark::State& s) { RunPair(s, dtFloat, dtSingle, Doubles(), Ignoring(), true); }
void BM_FloatToBCD(benchmark::State& s) { RunPair(s, dtFloat, dtBCD, Doubles(), Ignoring(), true); }
// The dtCurrency source is fed from the same ring of doubles as dtFloat.
void BM_CurrencyToBCD(benchmark::State& s) { RunPair(s, dtCurrency, dtBCD, Doubles(), Ignoring(), true); }
void BM_FloatToFMTBCD(benchmark::State& s) { RunPair(s, dtFloat, dtFMTBCD, Doubles(), Ignoring(), true); }
void BM_FloatToCurrency(benchmark::State& s) { RunPair(s, dtFloat, dtCurrency, Doubles(), Ignoring(), true); }
void BM_FloatToString(benchmark::State& s) { RunPair(s, dtFloat, dtString, Doubles(), Ignoring(40), true); }
// The floor: 15 significant digits by std::to_chars.
void BM_FloatToCharsFloor(benchmark::State& s) {
  const std::vector<double> values = Doubles();
  char dest[64];
  RunValues(s, true, [&](size_t i) {
    // The general form with 15 digits needs at most 21 characters here, a sign, 15 digits, a point
    // and an exponent such as e-10, so the limit of 40 leaves room for the zero.
    char* end = std::to_chars(dest, dest + 40, values[i], std::chars_format::general, 15).ptr;
    *end = 0;
    benchmark::DoNotOptimize(dest);
  });
}

// ---- decimal and boolean sources ----

void BM_BCDToInt32(benchmark::State& s) { RunPair(s, dtBCD, dtInt32, Scaled(), Ignoring(), true); }
void BM_BCDToFloat(benchmark::State& s) { RunPair(s, dtBCD, dtFloat, Scaled(), Ignoring(), true); }
void BM_BCDToBCD(benchmark::State& s) { RunPair(s, dtBCD, dtBCD, Scaled(), Ignoring(10, 2), true); }
void BM_BCDToFMTBCD(benchmark::State& s) { RunPair(s, dtBCD, dtFMTBCD, Scaled(), Ignoring(12, 2), true); }
void BM_BCDToString(benchmark::State& s) { RunPair(s, dtBCD, dtString, Scaled(), Ignoring(40), true); }
void BM_FMTBCDToInt64(benchmark::State& s) { RunPair(s, dtFMTBCD, dtInt64, Packed(), Ignoring(), true); }
void BM_FMTBCDToFloat(benchmark::State& s) { RunPair(s, dtFMTBCD, dtFloat, Packed(), Ignoring(), true); }
void BM_FMTBCDToBCD(benchmark::State& s) { RunPair(s, dtFMTBCD, dtBCD, Packed(), Ignoring(), true); }
void BM_FMTBCDToFMTBCD(benchmark::State& s) { RunPair(s, dtFMTBCD, dtFMTBCD, Packed(), Ignoring(10, 2), true); }
void BM_FMTBCDToString(benchmark::State& s) { RunPair(s, dtFMTBCD, dtString, Packed(), Ignoring(40), true); }
// Boolean sources are two bytes wide here, hence the ring of int16_t holding 0 or 1.
void BM_BooleanToInt32(benchmark::State& s) {
  RunPair(s, dtBoolean, dtInt32, Ring<int16_t>([] { return static_cast<int16_t>(Random()() % 2); }), Ignoring(), true);
}
void BM_BooleanToString(benchmark::State& s) {
  RunPair(s, dtBoolean, dtString, Ring<int16_t>([] { return static_cast<int16_t>(Random()() % 2); }), Ignoring(8),
          true);
}

// ---- dates, times and time stamps ----

void BM_DateToDateTime(benchmark::State& s) { RunPair(s, dtDate, dtDateTime, Days(), Ignoring(), true); }
void BM_DateTimeToDate(benchmark::State& s) { RunPair(s, dtDateTime, dtDate, DateTimes(), Ignoring(), true); }
void BM_DateToSQLTimeStamp(benchmark::State& s) { RunPair(s, dtDate, dtSQLTimeStamp, Days(), Ignoring(), true); }
void BM_SQLTimeStampToDateTime(benchmark::State& s) {
  RunPair(s, dtSQLTimeStamp, dtDateTime, Stamps(), Ignoring(), true);
}
void BM_SQLTimeStampToOffset(benchmark::State& s) {
  RunPair(s, dtSQLTimeStamp, dtSQLTimeStampOffset, Stamps(), Ignoring(), true);
}
// This and the two benchmarks after it pass false, so allocations made while formatting dates are
// shown in the counter without failing the run.
void BM_DateToString(benchmark::State& s) { RunPair(s, dtDate, dtString, Days(), Ignoring(40), false); }
void BM_DateTimeToString(benchmark::State& s) { RunPair(s, dtDateTime, dtString, DateTimes(), Ignoring(40), false); }
void BM_SQLTimeStampToString(benchmark::State& s) {
  TConvertInfo info = Ignoring(40);
  // The fractions from Stamps lie below 1000000, that is six decimal digits, and the scale tells
  // the routine so.
  info.SourceScale = 6;
  RunPair(s, dtSQLTimeStamp, dtString, Stamps(), info, false);
}

// ---- text to numbers (the helpers the text sources use) ----

std::vector<std::string> IntegerTexts() {
  std::vector<std::string> texts;
  for (int64_t v : Int64s()) texts.push_back(std::to_string(v));
  return texts;
}
std::vector<std::string> FloatTexts() {
  std::vector<std::string> texts;
  for (double v : Doubles()) {
    char buf[40];
    // to_chars leaves the buffer unterminated, so the string is built from the start and the
    // returned end pointer.
    texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
  }
  return texts;
}

void BM_TextToInt64(benchmark::State& s) {
  const std::vector<std::string> texts = IntegerTexts();
  int64_t value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(TDataConverters::TextToInteger(texts[i], value, true));
    // The parsed number is handed over as well as the return value, so that storing it counts as
    // needed work.
    benchmark::DoNotOptimize(value);
  });
}
void BM_FromCharsInt64Floor(benchmark::State& s) {
  const std::vector<std::string> texts = IntegerTexts();
  int64_t value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), value));
    benchmark::DoNotOptimize(value);
  });
}
// The texts come from 64-bit values, and about half of them exceed int32_t. The time therefore
// mixes successful parses with out-of-range ones.
void BM_TextToInt32(benchmark::State& s) {
  const std::vector<std::string> texts = IntegerTexts();
  int32_t value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(TDataConverters::TextToInteger(texts[i], value, true));
    benchmark::DoNotOptimize(value);
  });
}
void BM_TextToDouble(benchmark::State& s) {
  const std::vector<std::string> texts = FloatTexts();
  double value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(TDataConverters::TextToDouble(texts[i], value, true));
    benchmark::DoNotOptimize(value);
  });
}
void BM_FromCharsDoubleFloor(benchmark::State& s) {
  const std::vector<std::string> texts = FloatTexts();
  double value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), value));
    benchmark::DoNotOptimize(value);
  });
}
// Reuses the floating texts, exponents included, and receives the result as an int64_t.
void BM_TextToBCD(benchmark::State& s) {
  const std::vector<std::string> texts = FloatTexts();
  int64_t value = 0;
  RunValues(s, true, [&](size_t i) {
    benchmark::DoNotOptimize(TDataConverters::TextToBCD(texts[i], value, 0, 0, true));
    benchmark::DoNotOptimize(value);
  });
}

// A fixed count stops the library from choosing its own, so the benchmarks all do the same amount
// of work. 10,000,000 / 1024 is 9765.625, so each ring value is converted 9765 or 9766 times.
#define KX_VALUES(name) BENCHMARK(name)->Iterations(kValues)

// By default benchmarks run in the order of registration, so moving a line also changes which part
// of the shared random sequence later rings receive.
KX_VALUES(BM_Int64ToInt16);
KX_VALUES(BM_Int64ToUInt32);
KX_VALUES(BM_Int32ToInt64);
KX_VALUES(BM_Int64ToFloat);
KX_VALUES(BM_Int64ToSingle);
KX_VALUES(BM_Int32ToBCD);
KX_VALUES(BM_Int64ToFMTBCD);
KX_VALUES(BM_Int32ToBoolean);
KX_VALUES(BM_Int64ToBytes);
KX_VALUES(BM_Int64ToString);
KX_VALUES(BM_Int64ToWideString);
KX_VALUES(BM_Int64ToCharsFloor);
KX_VALUES(BM_Int64ToExtString);
KX_VALUES(BM_FloatToInt32);
KX_VALUES(BM_FloatToSingle);
KX_VALUES(BM_FloatToBCD);
KX_VALUES(BM_CurrencyToBCD);
KX_VALUES(BM_FloatToFMTBCD);
KX_VALUES(BM_FloatToCurrency);
KX_VALUES(BM_FloatToString);
KX_VALUES(BM_FloatToCharsFloor);
KX_VALUES(BM_BCDToInt32);
KX_VALUES(BM_BCDToFloat);
KX_VALUES(BM_BCDToBCD);
KX_VALUES(BM_BCDToFMTBCD);
KX_VALUES(BM_BCDToString);
KX_VALUES(BM_FMTBCDToInt64);
KX_VALUES(BM_FMTBCDToFloat);
KX_VALUES(BM_FMTBCDToBCD);
KX_VALUES(BM_FMTBCDToFMTBCD);
KX_VALUES(BM_FMTBCDToString);
KX_VALUES(BM_BooleanToInt32);
KX_VALUES(BM_BooleanToString);
KX_VALUES(BM_DateToDateTime);
KX_VALUES(BM_DateTimeToDate);
KX_VALUES(BM_DateToSQLTimeStamp);
KX_VALUES(BM_SQLTimeStampToDateTime);
KX_VALUES(BM_SQLTimeStampToOffset);
KX_VALUES(BM_DateToString);
KX_VALUES(BM_DateTimeToString);
KX_VALUES(BM_SQLTimeStampToString);
KX_VALUES(BM_TextToInt64);
KX_VALUES(BM_TextToInt32);
KX_VALUES(BM_FromCharsInt64Floor);
KX_VALUES(BM_TextToDouble);
KX_VALUES(BM_FromCharsDoubleFloor);
KX_VALUES(BM_TextToBCD);

}  // namespace
