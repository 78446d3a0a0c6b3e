// The converters out of text, memos, bytes, blobs, variants and GUIDs, two
// million values per pair: the time per value and the calls of operator new
// per value ("allocs").  Text parsing is measured per source form (8-bit
// inline, 8-bit in the string heap, UTF-16 inline) and per destination
// family; the pairs whose destination lives in the record and whose parse
// has no reason to allocate (numbers, booleans, GUIDs, raw images) fail
// when a conversion allocated.  std::from_chars on the same texts runs
// beside the integer and floating parses as their floor.
//
// Each benchmark converts a ring of 1024 prepared values through the
// routine the registration table holds for its pair.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "core/CoreUtils.h"
#include "core/KxStartup.h"
#include "core/KxUnicode.h"
#include "crypto/CryptoStartup.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "memdata/MemDataStartup.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"
#include "net/NetStartup.h"
#include "typemap/ConverterTable.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;

// Times converters whose sources are text, blobs, raw bytes or variants. A TTextRing keeps the
// same texts in three source forms, and the ring functions build one per kind of text on first use
// and share it. RunTextPair, RunMemoPair and RunVariantPair fetch a routine, aim a TConvertInfo at
// each source in turn and leave looping and allocation counting to RunTextValues. StartLibrary has
// to run before the first conversion; the TTextRing constructor and the blob, byte and variant
// benchmarks see to that.
constexpr int64_t kTextValues = 2'000'000;
constexpr size_t kTextRing = 1024;

// A generator of its own, with a fixed seed. Since the text rings are built on first use, their
// contents depend on which benchmark asks first.
std::mt19937_64& TextRandom() {
  static std::mt19937_64 generator(20240229);
  return generator;
}

// The library's start-up steps up to the converters' (their code page and
// format settings), run once before the first of these benchmarks.
void StartLibrary() {
  // The comma expression runs the steps and then yields true to initialise the static, so later
  // calls find it set and do nothing. The steps are listed from the core up to the type map.
  static const bool started = (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(),
                                           NetStartupSteps(), TypeMapStartupSteps()}),
                               true);
  benchmark::DoNotOptimize(started);
}

// Runs `step(i)` once per value and reports the allocations per value.
template <class TStep>
void RunTextValues(benchmark::State& state, bool noAllocations, TStep step) {
  // Taken after the ring and other sources exist, so building them is not counted.
  const uint64_t before = bench::NewCalls();
  size_t i = 0;
  for (auto _ : state) {
    step(i);
    // Needs kTextRing to be a power of two; index 1023 wraps to 0.
    i = (i + 1) & (kTextRing - 1);
  }
  const uint64_t allocations = bench::NewCalls() - before;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (noAllocations && allocations != 0) state.SkipWithError("a conversion into the record allocated");
}

// A ring of texts in the three source forms.
class TTextRing {
 public:
  // Start-up comes before the conversion to UTF-16. All three containers are filled in the same
  // order, so index i names the same text in each form.
  explicit TTextRing(std::vector<std::string> texts) : FAnsi(std::move(texts)) {
    StartLibrary();
    for (const std::string& t : FAnsi) {
      FWide.push_back(Utf8ToUtf16(t));
      FSlots.push_back(FHeap.AllocStr(t.data(), static_cast<int32_t>(t.size())));
    }
  }
  ~TTextRing() {
    // The slots go back to the heap here in the destructor body, which runs before the members,
    // FHeap among them, are destroyed.
    for (void* slot : FSlots) FHeap.DisposeBuf(slot);
  }
  // Wide and plain sources point at the characters themselves, while a dtExtString source points
  // at the slot that holds the pointer. Any form other than dtWideString and dtExtString gets the
  // 8-bit text.
  void Fill(uint16_t form, size_t i, TConvertInfo& info) const {
    switch (form) {
      case dtWideString: info.Source = FWide[i].data(); break;
      case dtExtString: info.Source = &FSlots[i]; break;
      default: info.Source = FAnsi[i].data(); break;
    }
    // The length is in characters and is taken from the 8-bit text for all forms. That holds
    // because the rings contain only ASCII: "True" is 4 bytes in one form and 4 UTF-16 units in
    // the other.
    info.SourceLen = static_cast<int32_t>(FAnsi[i].size());
  }
  const std::string& Text(size_t i) const { return FAnsi[i]; }

 private:
  std::vector<std::string> FAnsi;
  std::vector<std::u16string> FWide;
  // FHeap owns the memory behind FSlots, so the pointers are good only as long as this object
  // lives.
  TStringHeap FHeap;
  std::vector<void*> FSlots;
};

// make receives the shared generator by reference and advances it, so each call gives a new text.
template <class TMake>
std::vector<std::string> MakeTexts(TMake make) {
  std::vector<std::string> texts(kTextRing);
  for (std::string& t : texts) t = make(TextRandom());
  return texts;
}

// Pads to two digits, 7 to "07" and 12 to "12"; a value of 100 or more would keep all its digits.
std::string Pad2(uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The static ring is built on the first call, so the String, ExtString and WideString benchmarks
// of a pair parse identical texts. The shift of 0 to 30 bits varies the number of digits.
const TTextRing& Int32Ring() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    return std::to_string(static_cast<int32_t>(r()) >> (r() % 31));
  }));
  return ring;
}
const TTextRing& Int64Ring() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    return std::to_string(static_cast<int64_t>(r()) >> (r() % 63));
  }));
  return ring;
}
// Magnitudes run from tiny fractions up to 10^15 with 15 significant digits, so some texts carry
// an exponent.
const TTextRing& FloatRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    std::uniform_real_distribution<double> mantissa(-1, 1);
    const double v = mantissa(r) * std::pow(10.0, static_cast<int>(r() % 24) - 8);
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
  }));
  return ring;
}
// Joins a whole part from -10^9 to 10^9 - 1 with one to four decimals. The decimals are not
// padded, so a draw of 25 gives ".25" and not ".0025".
const TTextRing& DecimalRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    return std::to_string(static_cast<int64_t>(r() % 2000000000) - 1000000000) + "." + std::to_string(r() % 10000);
  }));
  return ring;
}
// Mixes words in different case, words with blanks around them and numbers, so that the parser's
// different paths all get timed.
const TTextRing& BooleanRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    static const char* const kWords[] = {"True", "false", "0", "1", " TRUE ", "2.5"};
    return std::string(kWords[r() % 6]);
  }));
  return ring;
}
// Builds texts such as 2017-10-05. Days stop at 28, so no month gets a day it lacks.
std::string DateTextOf(std::mt19937_64& r) {
  return std::to_string(1950 + r() % 100) + "-" + Pad2(1 + r() % 12) + "-" + Pad2(1 + r() % 28);
}
std::string TimeTextOf(std::mt19937_64& r) {
  return Pad2(r() % 24) + ":" + Pad2(r() % 60) + ":" + Pad2(r() % 60);
}
const TTextRing& DateRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) { return DateTextOf(r); }));
  return ring;
}
const TTextRing& DateTimeRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) { return DateTextOf(r) + " " + TimeTextOf(r) + ".250"; }));
  return ring;
}
// Starting at 100000 makes the fraction exactly six digits without padding: the range is 100000 to
// 999999.
const TTextRing& TimeStampRing() {
  static const TTextRing ring(
      MakeTexts([](std::mt19937_64& r) { return DateTextOf(r) + " " + TimeTextOf(r) + "." + std::to_string(100000 + r() % 900000); }));
  return ring;
}
// Offsets run from 00:00 to 11:45 on either side. The minutes are (r() % 4) * 15, that is 0, 15,
// 30 or 45.
const TTextRing& OffsetRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    return DateTextOf(r) + " " + TimeTextOf(r) + (r() % 2 ? " +" : " -") + Pad2(r() % 12) + ":" + Pad2(r() % 4 * 15);
  }));
  return ring;
}
// Dashes before digits 8, 12, 16 and 20 give groups of 8-4-4-4-12. With the braces that makes 32 +
// 4 + 2 = 38 characters, the length the ToGuid pair passes as destLen.
const TTextRing& GuidRing() {
  static const TTextRing ring(MakeTexts([](std::mt19937_64& r) {
    std::string t = "{";
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) t += '-';
      t += kHexDigits[r() % 16];
    }
    return t + "}";
  }));
  return ring;
}

// A text pair's routine over the ring in one source form.
void RunTextPair(benchmark::State& state, const TTextRing& ring, uint16_t from, uint16_t to, bool noAllocations,
                 int32_t destLen = 0) {
  // The from code picks the routine here and the source form in Fill below, so the two always
  // agree.
  const TConvertProcedure routine = GenericRoutine(from, to);
  alignas(16) std::array<uint8_t, 64> dest{};
  TConvertInfo info;
  info.IgnoreConvertErrors = true;
  RunTextValues(state, noAllocations, [&](size_t i) {
    ring.Fill(from, i, info);
    info.Dest = dest.data();
    // Set anew for each value because info is reused and a routine may change it.
    info.DestLen = destLen;
    benchmark::DoNotOptimize(routine(info));
    benchmark::DoNotOptimize(dest.data());
  });
}

// ---- text sources ----

#define KX_TEXT_PAIR(name, ring, to, noAllocations, destLen)                                                     \
  void BM_String##name(benchmark::State& s) { RunTextPair(s, ring(), dtString, to, noAllocations, destLen); }    \
  void BM_ExtString##name(benchmark::State& s) { RunTextPair(s, ring(), dtExtString, to, noAllocations, destLen); } \
  void BM_WideString##name(benchmark::State& s) { RunTextPair(s, ring(), dtWideString, to, noAllocations, destLen); } \
  BENCHMARK(BM_String##name)->Iterations(kTextValues);                                                           \
  BENCHMARK(BM_ExtString##name)->Iterations(kTextValues);                                                        \
  BENCHMARK(BM_WideString##name)->Iterations(kTextValues);

// Each line defines and registers three benchmarks, here BM_StringToInt32, BM_ExtStringToInt32 and
// BM_WideStringToInt32. The fourth argument is false for the date and time destinations, whose
// allocations are only reported. The last is the destination length, 0 where none is given.
KX_TEXT_PAIR(ToInt32, Int32Ring, dtInt32, true, 0)
KX_TEXT_PAIR(ToInt64, Int64Ring, dtInt64, true, 0)
KX_TEXT_PAIR(ToFloat, FloatRing, dtFloat, true, 0)
KX_TEXT_PAIR(ToExtended, FloatRing, dtExtended, true, 0)
KX_TEXT_PAIR(ToBCD, DecimalRing, dtBCD, true, 0)
KX_TEXT_PAIR(ToFMTBCD, DecimalRing, dtFMTBCD, true, 20)
KX_TEXT_PAIR(ToBoolean, BooleanRing, dtBoolean, true, 0)
KX_TEXT_PAIR(ToGuid, GuidRing, dtGuid, true, 38)
KX_TEXT_PAIR(ToDate, DateRing, dtDate, false, 0)
KX_TEXT_PAIR(ToDateTime, DateTimeRing, dtDateTime, false, 0)
KX_TEXT_PAIR(ToSQLTimeStamp, TimeStampRing, dtSQLTimeStamp, false, 0)
KX_TEXT_PAIR(ToSQLTimeStampOffset, OffsetRing, dtSQLTimeStampOffset, false, 0)
KX_TEXT_PAIR(ToString, FloatRing, dtString, true, 40)
KX_TEXT_PAIR(ToWideString, FloatRing, dtWideString, true, 30)

// The floors: std::from_chars on the same 8-bit texts.
void BM_FromCharsInt64TextFloor(benchmark::State& s) {
  // The ring is fetched before timing, since the first call may have to build it.
  const TTextRing& ring = Int64Ring();
  int64_t value = 0;
  RunTextValues(s, true, [&](size_t i) {
    const std::string& t = ring.Text(i);
    benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), value));
    benchmark::DoNotOptimize(value);
  });
}
void BM_FromCharsDoubleTextFloor(benchmark::State& s) {
  const TTextRing& ring = FloatRing();
  double value = 0;
  RunTextValues(s, true, [&](size_t i) {
    const std::string& t = ring.Text(i);
    benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), value));
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_FromCharsInt64TextFloor)->Iterations(kTextValues);
BENCHMARK(BM_FromCharsDoubleTextFloor)->Iterations(kTextValues);

// ---- memos, bytes, blobs, variants, GUIDs ----

// A ring of blobs holding the texts (UTF-16 for a wide memo).
void RunMemoPair(benchmark::State& state, const TTextRing& ring, uint16_t from, uint16_t to) {
  StartLibrary();
  // blobs holds the references that keep the objects alive, and slots holds the bare pointers the
  // routines read. Both must last until the loop ends.
  std::vector<TSharedRef<TBlob>> blobs;
  std::vector<TBlob*> slots;
  for (size_t i = 0; i < kTextRing; ++i) {
    const std::string& t = ring.Text(i);
    blobs.push_back(TBlob::Create(from == dtWideMemo));
    if (from == dtWideMemo) {
      const std::u16string u = Utf8ToUtf16(t);
      // Write takes a size in bytes, so a wide text counts two per unit: "12345" is 10 bytes.
      blobs.back()->Write(0, static_cast<uint32_t>(u.size() * 2), u.data());
    } else {
      blobs.back()->Write(0, static_cast<uint32_t>(t.size()), t.data());
    }
    slots.push_back(blobs.back().Get());
  }
  const TConvertProcedure routine = GenericRoutine(from, to);
  alignas(16) std::array<uint8_t, 64> dest{};
  TConvertInfo info;
  info.IgnoreConvertErrors = true;
  RunTextValues(state, true, [&](size_t i) {
    // The source is the address of the slot, a pointer to the blob pointer, as a record field
    // would hold it.
    info.Source = &slots[i];
    info.Dest = dest.data();
    benchmark::DoNotOptimize(routine(info));
  });
}
void BM_MemoToInt64(benchmark::State& s) { RunMemoPair(s, Int64Ring(), dtMemo, dtInt64); }
void BM_WideMemoToFloat(benchmark::State& s) { RunMemoPair(s, FloatRing(), dtWideMemo, dtFloat); }

// Raw images: 8 bytes as a dtVarBytes value and as a blob.
void BM_VarBytesToInt64(benchmark::State& s) {
  StartLibrary();
  std::vector<std::array<uint8_t, 10>> values(kTextRing);
  for (auto& v : values) {
    const uint64_t r = TextRandom()();
    // The value starts with a two-byte length, low byte first, here 8, and the eight data bytes
    // follow, which makes the 10 bytes of the array.
    v[0] = 8;
    v[1] = 0;
    // The data starts at offset 2, where a uint64_t might be misaligned, so it is copied bytewise.
    std::memcpy(v.data() + 2, &r, 8);
  }
  const TConvertProcedure routine = GenericRoutine(dtVarBytes, dtInt64);
  int64_t dest = 0;
  TConvertInfo info;
  RunTextValues(s, true, [&](size_t i) {
    info.Source = values[i].data();
    info.Dest = &dest;
    benchmark::DoNotOptimize(routine(info));
    benchmark::DoNotOptimize(dest);
  });
}
void BM_BlobToInt64(benchmark::State& s) {
  StartLibrary();
  std::vector<TSharedRef<TBlob>> blobs;
  std::vector<TBlob*> slots;
  for (size_t i = 0; i < kTextRing; ++i) {
    const uint64_t r = TextRandom()();
    blobs.push_back(TBlob::Create());
    // Stores the eight bytes of r as they lie in memory, a raw image and not digits.
    blobs.back()->Write(0, 8, &r);
    slots.push_back(blobs.back().Get());
  }
  const TConvertProcedure routine = GenericRoutine(dtBlob, dtInt64);
  int64_t dest = 0;
  TConvertInfo info;
  RunTextValues(s, true, [&](size_t i) {
    info.Source = &slots[i];
    info.Dest = &dest;
    benchmark::DoNotOptimize(routine(info));
  });
}
void BM_GuidToBytes(benchmark::State& s) {
  const TTextRing& ring = GuidRing();
  const TConvertProcedure routine = GenericRoutine(dtGuid, dtBytes);
  uint8_t dest[16];
  TConvertInfo info;
  RunTextValues(s, true, [&](size_t i) {
    // The dtGuid source is the 38-character text in 8-bit form, so the dtString form is asked for
    // although the routine was looked up for dtGuid.
    ring.Fill(dtString, i, info);
    info.Dest = dest;
    // 32 hex digits make 16 bytes, which is also the size of dest.
    info.DestLen = 16;
    benchmark::DoNotOptimize(routine(info));
  });
}

// Variants holding numbers.
void RunVariantPair(benchmark::State& state, uint16_t to, bool noAllocations) {
  StartLibrary();
  std::vector<TSharedRef<TVariantObject>> objects;
  std::vector<TVariantObject*> slots;
  for (size_t i = 0; i < kTextRing; ++i) {
    objects.push_back(TSharedRef<TVariantObject>::Adopt(new TVariantObject));
    // Odd indexes hold an int32_t and even ones a double, so the routine meets both kinds in turn.
    // Dividing by 8 gives fractions a double holds exactly, such as 13 / 8 = 1.625.
    objects.back()->Value = i % 2 ? TVariant(static_cast<int32_t>(TextRandom()() % 100000))
                                  : TVariant(static_cast<double>(TextRandom()() % 100000) / 8);
    slots.push_back(objects.back().Get());
  }
  const TConvertProcedure routine = GenericRoutine(dtVariant, to);
  alignas(16) std::array<uint8_t, 64> dest{};
  TConvertInfo info;
  info.IgnoreConvertErrors = true;
  RunTextValues(state, noAllocations, [&](size_t i) {
    info.Source = &slots[i];
    info.Dest = dest.data();
    // Only the text destination needs the length; it is below the 64 bytes of dest.
    info.DestLen = 40;
    benchmark::DoNotOptimize(routine(info));
  });
}
void BM_VariantToInt32(benchmark::State& s) { RunVariantPair(s, dtInt32, true); }
void BM_VariantToFloat(benchmark::State& s) { RunVariantPair(s, dtFloat, true); }
// Passes false because turning a variant into text may allocate; the count is still reported.
void BM_VariantToString(benchmark::State& s) { RunVariantPair(s, dtString, false); }

// 2,000,000 / 1024 is 1953.125, so each prepared source is converted 1953 or 1954 times.
BENCHMARK(BM_MemoToInt64)->Iterations(kTextValues);
BENCHMARK(BM_WideMemoToFloat)->Iterations(kTextValues);
BENCHMARK(BM_VarBytesToInt64)->Iterations(kTextValues);
BENCHMARK(BM_BlobToInt64)->Iterations(kTextValues);
BENCHMARK(BM_GuidToBytes)->Iterations(kTextValues);
BENCHMARK(BM_VariantToInt32)->Iterations(kTextValues);
BENCHMARK(BM_VariantToFloat)->Iterations(kTextValues);
BENCHMARK(BM_VariantToString)->Iterations(kTextValues);

}  // namespace
