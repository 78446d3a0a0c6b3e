#include "typemap/ConverterTable.h"

#include <array>
#include <string_view>
#include <utility>

#include "memdata/FieldDesc.h"
#include "typemap/ConvertFamilies.h"

namespace kx {

namespace {

// One row per source type: "source: destinations in registration order".
// A bracket after a destination gives its size routines, length then
// scale: "=" same size, "x2" double, "/2" half, "0" zero, "38" GUID text.
constexpr std::string_view kGenericRows[] = {
    "26: 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",  // dtBoolean
    "7: 26 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtInt8
    "11: 26 7 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtUInt8
    "8: 26 7 11 9 12 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtInt16
    "12: 26 7 11 8 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtUInt16
    "9: 26 7 11 8 12 13 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtInt32
    "13: 26 7 11 8 12 9 10 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtUInt32
    "10: 26 7 11 8 12 9 13 14 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtInt64
    "14: 26 7 11 8 12 9 13 10 15 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtUInt64
    "15: 26 7 11 8 12 9 13 10 14 16 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtSingle
    "16: 26 7 11 8 12 9 13 10 14 15 18 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtFloat
    "18: 26 7 11 8 12 9 13 10 14 15 16 17 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtCurrency
    "17: 26 7 11 8 12 9 13 10 14 15 16 18 19[0,0] 20[0,0] 1 2 3 4 27 28 30 34",   // dtExtended
    "19: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[=,=] 20[=,=] 1 2 3 4 27 28 30 34",  // dtBCD
    "20: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[=,=] 20[=,=] 1 2 3 4 27 28 30 34",  // dtFMTBCD
    "21: 23 24 25 1 2 3 4 27 28 30 34",      // dtDate
    "22: 23 24 25 1 2 3 4 27 28 30 34",      // dtTime
    "23: 21 22 24 25 1 2 3 4 27 28 30 34",   // dtDateTime
    "24: 21 22 23 25 1 2 3 4 27 28 30",      // dtSQLTimeStamp
    "25: 21 22 23 24 1 2 3 4 27 28 30",      // dtSQLTimeStampOffset
    "1: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[=] 4[=] 32 33 27[=] 28[=] 30[=] 34 39[38]",  // dtString
    "3: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[=] 4[=] 32 33 27[x2] 28[x2] 30[x2] 34 39[38]",  // dtWideString
    "2: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[=] 4[=] 32 33 27[=] 28[=] 30[=] 34 39[38]",  // dtExtString
    "4: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[=] 4[=] 32 33 27[x2] 28[x2] 30[x2] 34 39[38]",  // dtExtWideString
    "32: 26 7 11 8 12 9 13 10 14 15 16 18 17 19 20 21 22 23 24 25 1 2 3 4 33 27 28 29 30",     // dtMemo
    "33: 26 7 11 8 12 9 13 10 14 15 16 18 17 19 20 21 22 23 24 25 1 2 3 4 32 27 28 29 30",     // dtWideMemo
    "31: 26 7 11 8 12 9 13 10 14 15 16 18 17 19 20 21 22 23 24 25 1 2 3 4 32 33 27 28 30 34",  // dtBlob
    "27: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[/2] 4[/2] 27[=] 28[=] 29[=] 30[=] 34 31 39[38]",  // dtBytes
    "28: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[/2] 4[/2] 27[=] 28[=] 29[=] 30[=] 34 31 39[38]",  // dtVarBytes
    "29: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[/2] 4[/2] 27[=] 28[=] 29[=] 30[=] 34 31 39[38]",  // dtExtBytes
    "30: 26 7 11 8 12 9 13 10 14 15 16 18 17 19[0,0] 20[0,0] 21 22 23 24 25 "
    "1[=] 2[=] 3[/2] 4[/2] 27[=] 28[=] 29[=] 30[=] 34 31 39[38]",  // dtExtVarBytes
    "34: 26 7 11 8 12 9 13 10 14 15 16 18 17 19 20 21 22 23 1 2 3 4 27 28 30",  // dtVariant
    "39: 1[38] 2[38] 3[38] 4[38] 27[38] 28[38] 30[38]",                          // dtGuid
};

// The table's codes are below this, so pairs index a square matrix.
constexpr uint16_t kCodeLimit = 64;

// Reads the rows; a malformed row stops the compilation (a throw during
// constant evaluation).
class TRowReader {
 public:
  constexpr explicit TRowReader(std::string_view row) : FRow(row) {}

  constexpr bool AtEnd() {
    SkipBlanks();
    return FPos >= FRow.size();
  }
  constexpr uint16_t ReadCode() {
    SkipBlanks();
    uint32_t code = 0;
    const size_t start = FPos;
    while (FPos < FRow.size() && FRow[FPos] >= '0' && FRow[FPos] <= '9') code = code * 10 + (FRow[FPos++] - '0');
    if (FPos == start || code == 0 || code >= kCodeLimit) throw "bad type code in a converter row";
    return static_cast<uint16_t>(code);
  }
  constexpr void Expect(char c) {
    if (FPos >= FRow.size() || FRow[FPos] != c) throw "malformed converter row";
    ++FPos;
  }
  constexpr bool Next(char c) {
    if (FPos < FRow.size() && FRow[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  constexpr TSizeRoutine ReadSize() {
    constexpr std::pair<std::string_view, TSizeRoutine> kSizes[] = {
        {"=", srSameSize}, {"x2", srDoubleSize}, {"/2", srHalfSize}, {"38", srGuidSize}, {"0", srZeroSize}};
    for (const auto& [text, size] : kSizes)
      if (FRow.substr(FPos, text.size()) == text) {
        FPos += text.size();
        return size;
      }
    throw "bad size routine in a converter row";
  }

 private:
  constexpr void SkipBlanks() {
    while (FPos < FRow.size() && FRow[FPos] == ' ') ++FPos;
  }

  std::string_view FRow;
  size_t FPos = 0;
};

template <size_t N>
struct TParsedPairs {
  std::array<TGenericPair, N> Pairs{};
  size_t Count = 0;
};

template <size_t N>
consteval TParsedPairs<N> ParseGenericRows() {
  TParsedPairs<N> parsed;
  for (std::string_view row : kGenericRows) {
    TRowReader reader(row);
    const uint16_t source = reader.ReadCode();
    reader.Expect(':');
    while (!reader.AtEnd()) {
      TGenericPair pair{source, reader.ReadCode(), srNone, srNone};
      if (reader.Next('[')) {
        pair.CalcLength = reader.ReadSize();
        if (reader.Next(',')) pair.CalcScale = reader.ReadSize();
        reader.Expect(']');
      }
      if (parsed.Count < N) parsed.Pairs[parsed.Count] = pair;
      ++parsed.Count;
    }
  }
  return parsed;
}

constexpr size_t kParsedPairCount = ParseGenericRows<0>().Count;
static_assert(kParsedPairCount == kGenericPairCount, "the registration table has 756 pairs");

constexpr std::array<TGenericPair, kGenericPairCount> kGenericPairs = ParseGenericRows<kGenericPairCount>().Pairs;

using TPairMatrix = std::array<bool, kCodeLimit * kCodeLimit>;

consteval bool PairsAreUnique() {
  TPairMatrix registered{};
  for (const TGenericPair& p : kGenericPairs) {
    bool& cell = registered[p.Source * kCodeLimit + p.Dest];
    if (cell) return false;
    cell = true;
  }
  return true;
}
static_assert(PairsAreUnique(), "no pair is listed twice");

constexpr TRoutineKey ReverseKeyOf(uint16_t source, uint16_t dest) {
  if ((source == dtMemo || source == dtWideMemo) && dest >= dtBytes && dest <= dtExtVarBytes)
    return {dest, dtBlob};
  if (source == dtBlob && (dest == dtString || dest == dtExtString)) return {dest, dtMemo};
  if (source == dtBCD && dest == dtCurrency) return {dtFloat, dtBCD};
  return {dest, source};
}

template <size_t N>
struct TCollectedKeys {
  std::array<TRoutineKey, N> Keys{};
  size_t Count = 0;
};

// The pairs' keys, then every reverse key that is no pair, once each.
template <size_t N>
consteval TCollectedKeys<N> CollectRoutineKeys() {
  TCollectedKeys<N> collected;
  TPairMatrix seen{};
  auto add = [&](TRoutineKey key) {
    if (seen[key.From * kCodeLimit + key.To]) return;
    seen[key.From * kCodeLimit + key.To] = true;
    if (collected.Count < N) collected.Keys[collected.Count] = key;
    ++collected.Count;
  };
  for (const TGenericPair& p : kGenericPairs) add({p.Source, p.Dest});
  for (const TGenericPair& p : kGenericPairs) add(ReverseKeyOf(p.Source, p.Dest));
  return collected;
}

constexpr size_t kRoutineKeyCount = CollectRoutineKeys<0>().Count;
constexpr std::array<TRoutineKey, kRoutineKeyCount> kRoutineKeys = CollectRoutineKeys<kRoutineKeyCount>().Keys;

[[noreturn]] void RaiseConverterNotImplemented(uint16_t from, uint16_t to) {
  throw EUnsupportedDataTypeMapping(Format(SConverterNotImplemented, {DataTypeName(from), DataTypeName(to)}));
}

template <uint16_t From, uint16_t To>
TConvertStatus PendingRoutine(TConvertInfo&) {
  RaiseConverterNotImplemented(From, To);
}

template <size_t... I>
constexpr std::array<TConvertProcedure, sizeof...(I)> MakePendingRoutines(std::index_sequence<I...>) {
  return {&PendingRoutine<kRoutineKeys[I].From, kRoutineKeys[I].To>...};
}

// kPendingRoutines[i] stands in for the routine keyed kRoutineKeys[i].
constexpr std::array<TConvertProcedure, kRoutineKeyCount> kPendingRoutines =
    MakePendingRoutines(std::make_index_sequence<kRoutineKeyCount>());

// The converter families' routine tables, one line per family.
using TFamilyTable = std::span<const TConverterRoutine> (*)();
constexpr TFamilyTable kConverterFamilies[] = {
    &NumberSourceRoutines,
    &DecimalSourceRoutines,
    &DateSourceRoutines,
    &TextSourceRoutines,
    &ByteSourceRoutines,
    &BlobSourceRoutines,
    &VariantSourceRoutines,
};

struct TRoutineMatrix {
  std::array<TConvertProcedure, kCodeLimit * kCodeLimit> At{};

  TRoutineMatrix() {
    for (size_t i = 0; i < kRoutineKeyCount; ++i)
      At[kRoutineKeys[i].From * kCodeLimit + kRoutineKeys[i].To] = kPendingRoutines[i];
    TPairMatrix filled{};
    for (TFamilyTable family : kConverterFamilies)
      for (const TConverterRoutine& r : family()) {
        if (r.From >= kCodeLimit || r.To >= kCodeLimit || !r.Routine) AssertionFailure(kDataTypeMapUnit);
        const size_t cell = r.From * kCodeLimit + r.To;
        if (!At[cell] || filled[cell]) AssertionFailure(kDataTypeMapUnit);
        filled[cell] = true;
        At[cell] = r.Routine;
      }
  }
};

const TRoutineMatrix& RoutineMatrix() {
  static const TRoutineMatrix matrix;
  return matrix;
}

}  // namespace

std::span<const TGenericPair> GenericPairs() { return kGenericPairs; }

TCalcSizeFunc SizeRoutine(TSizeRoutine routine) {
  switch (routine) {
    case srNone: return nullptr;
    case srSameSize: return &TSizeConverters::SameSize;
    case srDoubleSize: return &TSizeConverters::DoubleSize;
    case srHalfSize: return &TSizeConverters::HalfSize;
    case srZeroSize: return &TSizeConverters::ZeroSize;
    case srGuidSize: return &TSizeConverters::GuidSize;
  }
  return nullptr;
}

TRoutineKey ReverseRoutineKey(uint16_t source, uint16_t dest) { return ReverseKeyOf(source, dest); }

std::span<const TRoutineKey> GenericRoutineKeys() { return kRoutineKeys; }

TConvertProcedure GenericRoutine(uint16_t from, uint16_t to) {
  if (from >= kCodeLimit || to >= kCodeLimit) return nullptr;
  return RoutineMatrix().At[from * kCodeLimit + to];
}

bool IsPendingRoutine(TConvertProcedure routine) {
  for (TConvertProcedure pending : kPendingRoutines)
    if (pending == routine) return true;
  return false;
}

}  // namespace kx
