// Text conversion throughput on 16 KiB texts: UTF-8 <-> UTF-16 (ASCII and
// mixed-script text) and code-page conversions through the platform
// converter (single-byte 1252, double-byte 932).
#include <benchmark/benchmark.h>

#include <string>

#include "core/KxCodePage.h"
#include "core/KxUtf.h"

namespace {

using namespace kx;

constexpr size_t kTextUnits = 16 * 1024;

std::u16string Repeat(std::u16string_view piece) {
  std::u16string out;
  while (out.size() < kTextUnits) out += piece;
  return out;
}

const std::u16string& Text(int kind) {
  static const std::u16string ascii = Repeat(u"SELECT name, value FROM settings WHERE id = 42; ");
  static const std::u16string mixed = Repeat(u"caf\u00e9 \u65e5\u672c\u8a9e \u0416\u0443\u043a \U0001F600 ");
  static const std::u16string latin = Repeat(u"d\u00e9j\u00e0 vu, na\u00efve fa\u00e7ade \u20ac5 ");
  static const std::u16string japanese = Repeat(u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 ABC ");
  switch (kind) {
    case 0: return ascii;
    case 1: return mixed;
    case 2: return latin;
    default: return japanese;
  }
}

void BM_EncodeUtf8(benchmark::State& state) {
  const std::u16string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EncodeUtf8(text));
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_EncodeUtf8)->Arg(0)->Arg(1);

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string utf8 = EncodeUtf8(Text(static_cast<int>(state.range(0)))).Data;
  for (auto _ : state) benchmark::DoNotOptimize(DecodeUtf8(utf8));
  state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_DecodeUtf8)->Arg(0)->Arg(1);

// National text as it arrives (UTF-16, most significant byte first) to
// UTF-8 in one pass, value by value (values of 30 units, as a fetched
// NVARCHAR2 column's); Arg as Text.
void BM_Utf16BytesToUtf8(benchmark::State& state) {
  const std::u16string& text = Text(static_cast<int>(state.range(0)));
  TBytes units(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    units[2 * i] = static_cast<uint8_t>(text[i] >> 8);
    units[2 * i + 1] = static_cast<uint8_t>(text[i]);
  }
  constexpr size_t kValueBytes = 60;
  for (auto _ : state) {
    for (size_t at = 0; at + kValueBytes <= units.size(); at += kValueBytes) {
      TBytes out;
      Utf16BytesToUtf8(units.data() + at, kValueBytes, true, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * units.size());
}
BENCHMARK(BM_Utf16BytesToUtf8)->Arg(0)->Arg(1)->Arg(2);

// Arg: 2 = code page 1252, 3 = code page 932.
void BM_CodePageEncode(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const TCodePageConverter& converter = CodePageConverter(kind == 2 ? 1252 : 932);
  const std::u16string& text = Text(kind);
  for (auto _ : state) {
    TBytes out;
    converter.Encode(text, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_CodePageEncode)->Arg(2)->Arg(3);

void BM_CodePageDecode(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const TCodePageConverter& converter = CodePageConverter(kind == 2 ? 1252 : 932);
  TBytes bytes;
  converter.Encode(Text(kind), bytes);
  for (auto _ : state) {
    WideString out;
    converter.Decode(bytes, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_CodePageDecode)->Arg(2)->Arg(3);

}  // namespace
