#include "typemap/ConverterManager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "memdata/FieldDesc.h"

namespace kx {
namespace {

using TPair = std::pair<uint16_t, uint16_t>;
using TCodes = std::vector<uint16_t>;

struct TSizes {
  TCalcSizeFunc Length = nullptr;
  TCalcSizeFunc Scale = nullptr;
  bool operator==(const TSizes&) const = default;
};

const TCodes kIntegers = {dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64};
const TCodes kFloats = {dtSingle, dtFloat, dtCurrency, dtExtended};
const TCodes kTexts = {dtString, dtExtString, dtWideString, dtExtWideString};
const TCodes kDates = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
const TCodes kBytes = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};
// Byte destinations of most families: every byte type but dtExtBytes.
const TCodes kByteDests = {dtBytes, dtVarBytes, dtExtVarBytes};

constexpr TSizes kNoSize{};
constexpr TSizes kZero{&TSizeConverters::ZeroSize, &TSizeConverters::ZeroSize};
constexpr TSizes kSame{&TSizeConverters::SameSize, &TSizeConverters::SameSize};
constexpr TSizes kSameLength{&TSizeConverters::SameSize, nullptr};
constexpr TSizes kDoubleLength{&TSizeConverters::DoubleSize, nullptr};
constexpr TSizes kHalfLength{&TSizeConverters::HalfSize, nullptr};
constexpr TSizes kGuidLength{&TSizeConverters::GuidSize, nullptr};

// The generic pairs described family by family, as the converter families
// list their destinations: an independent account of the registration
// table (sizes included), which the manager must match exactly.
std::map<TPair, TSizes> ExpectedPairs() {
  std::map<TPair, TSizes> pairs;
  auto add = [&](uint16_t source, const TCodes& dests, TSizes sizes = kNoSize) {
    for (uint16_t d : dests)
      if (!pairs.emplace(TPair{source, d}, sizes).second) ADD_FAILURE() << "listed twice: " << source << "," << d;
  };
  auto without = [](TCodes codes, uint16_t code) {
    std::erase(codes, code);
    return codes;
  };
  // Numbers and booleans: to each other, to both decimals (no size limit),
  // to text, to the inline and heap byte forms and to variants.
  for (uint16_t s : kIntegers) add(s, without(kIntegers, s));
  for (uint16_t s : kFloats) add(s, without(kFloats, s));
  for (uint16_t s : kIntegers) add(s, kFloats);
  for (uint16_t s : kFloats) add(s, kIntegers);
  add(dtBoolean, kIntegers);
  add(dtBoolean, kFloats);
  for (uint16_t s : {dtBCD, dtFMTBCD}) {
    add(s, kIntegers);
    add(s, kFloats);
    add(s, {dtBCD, dtFMTBCD}, kSame);
  }
  for (uint16_t s : TCodes{dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64,
                           dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFMTBCD}) {
    if (s != dtBoolean) add(s, {dtBoolean});
    if (s != dtBCD && s != dtFMTBCD) add(s, {dtBCD, dtFMTBCD}, kZero);
    add(s, kTexts);
    add(s, kByteDests);
    add(s, {dtVariant});
  }
  // Dates, times and timestamps: among themselves (no date <-> time), to
  // text and bytes; variants only from the three double-based forms.
  add(dtDate, {dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset});
  add(dtTime, {dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset});
  add(dtDateTime, {dtDate, dtTime, dtSQLTimeStamp, dtSQLTimeStampOffset});
  add(dtSQLTimeStamp, {dtDate, dtTime, dtDateTime, dtSQLTimeStampOffset});
  add(dtSQLTimeStampOffset, {dtDate, dtTime, dtDateTime, dtSQLTimeStamp});
  for (uint16_t s : kDates) {
    add(s, kTexts);
    add(s, kByteDests);
  }
  for (uint16_t s : {dtDate, dtTime, dtDateTime}) add(s, {dtVariant});
  // Text: to everything scalar, text keeping its length, both memos, bytes
  // (UTF-16 doubling the count), variants and GUIDs.
  for (uint16_t s : kTexts) {
    const bool wide = s == dtWideString || s == dtExtWideString;
    add(s, {dtBoolean});
    add(s, kIntegers);
    add(s, kFloats);
    add(s, {dtBCD, dtFMTBCD}, kZero);
    add(s, kDates);
    add(s, kTexts, kSameLength);
    add(s, {dtMemo, dtWideMemo});
    add(s, kByteDests, wide ? kDoubleLength : kSameLength);
    add(s, {dtVariant});
    add(s, {dtGuid}, kGuidLength);
  }
  // Blobs and memos: read into every scalar, text and byte type, no sizes.
  for (uint16_t s : {dtBlob, dtMemo, dtWideMemo}) {
    add(s, {dtBoolean});
    add(s, kIntegers);
    add(s, kFloats);
    add(s, {dtBCD, dtFMTBCD});
    add(s, kDates);
    add(s, kTexts);
  }
  add(dtMemo, {dtWideMemo});
  add(dtWideMemo, {dtMemo});
  add(dtBlob, {dtMemo, dtWideMemo});
  add(dtMemo, kBytes);
  add(dtWideMemo, kBytes);
  add(dtBlob, kByteDests);
  add(dtBlob, {dtVariant});
  // Bytes: to every scalar, to text (UTF-16 halving the count), among
  // themselves keeping the length, to variants, blobs and GUIDs.
  for (uint16_t s : kBytes) {
    add(s, {dtBoolean});
    add(s, kIntegers);
    add(s, kFloats);
    add(s, {dtBCD, dtFMTBCD}, kZero);
    add(s, kDates);
    add(s, {dtString, dtExtString}, kSameLength);
    add(s, {dtWideString, dtExtWideString}, kHalfLength);
    add(s, kBytes, kSameLength);
    add(s, {dtVariant, dtBlob});
    add(s, {dtGuid}, kGuidLength);
  }
  // Variants: to every scalar but the timestamps, text and bytes.
  add(dtVariant, {dtBoolean});
  add(dtVariant, kIntegers);
  add(dtVariant, kFloats);
  add(dtVariant, {dtBCD, dtFMTBCD, dtDate, dtTime, dtDateTime});
  add(dtVariant, kTexts);
  add(dtVariant, kByteDests);
  // GUIDs: their 38-character text and bytes.
  add(dtGuid, kTexts, kGuidLength);
  add(dtGuid, kByteDests, kGuidLength);
  return pairs;
}

TEST(ConverterManager, RegistersExactlyTheGenericPairsWithTheirSizes) {
  TConverterManager manager;
  const std::map<TPair, TSizes> expected = ExpectedPairs();
  ASSERT_EQ(expected.size(), 756u);
  EXPECT_EQ(manager.OnDemandConverters().Count(), 756);
  for (const auto& [pair, sizes] : expected) {
    const TOnDemandConverter* c = manager.FindOnDemandConverter(pair.first, pair.second);
    ASSERT_NE(c, nullptr) << DataTypeName(pair.first) << " -> " << DataTypeName(pair.second);
    EXPECT_EQ(c->SourceDataType, pair.first);
    EXPECT_EQ(c->DestDataType, pair.second);
    EXPECT_TRUE((TSizes{c->CalcLength, c->CalcScale} == sizes))
        << "sizes of " << DataTypeName(pair.first) << " -> " << DataTypeName(pair.second);
    EXPECT_NE(c->Converter, nullptr);
    EXPECT_NE(c->ReverseConverter, nullptr);
  }
  // Nothing else is registered (the counts agree and every bucket entry
  // is expected).
  for (int32_t i = 0; i < manager.OnDemandConverters().BucketCount(); ++i) {
    const auto& bucket = manager.OnDemandConverters().Bucket(i);
    if (bucket.Key == 0) continue;
    EXPECT_TRUE(expected.count({bucket.Value->SourceDataType, bucket.Value->DestDataType}))
        << bucket.Value->SourceDataType << " -> " << bucket.Value->DestDataType;
  }
  EXPECT_EQ(manager.FetchConverters().Count(), 0);
  EXPECT_EQ(manager.FetchConverters().BucketCount(), 512);
  EXPECT_EQ(manager.OnDemandConverters().BucketCount(), 2048);
}

// Destinations per source as the family descriptions count them, and the
// order in which the sources are registered.
TEST(ConverterManager, TableRowsInRegistrationOrder) {
  const std::vector<std::pair<uint16_t, int>> rows = {
      {dtBoolean, 22}, {dtInt8, 22},   {dtUInt8, 22},   {dtInt16, 22},     {dtUInt16, 22},
      {dtInt32, 22},   {dtUInt32, 22}, {dtInt64, 22},   {dtUInt64, 22},    {dtSingle, 22},
      {dtFloat, 22},   {dtCurrency, 22}, {dtExtended, 22}, {dtBCD, 23},    {dtFMTBCD, 23},
      {dtDate, 11},    {dtTime, 11},   {dtDateTime, 12}, {dtSQLTimeStamp, 11}, {dtSQLTimeStampOffset, 11},
      {dtString, 31},  {dtWideString, 31}, {dtExtString, 31}, {dtExtWideString, 31}, {dtMemo, 29},
      {dtWideMemo, 29}, {dtBlob, 30},  {dtBytes, 31},   {dtVarBytes, 31},  {dtExtBytes, 31},
      {dtExtVarBytes, 31}, {dtVariant, 25}, {dtGuid, 7},
  };
  std::vector<std::pair<uint16_t, int>> actual;
  for (const TGenericPair& p : GenericPairs()) {
    if (actual.empty() || actual.back().first != p.Source) actual.push_back({p.Source, 0});
    ++actual.back().second;
  }
  EXPECT_EQ(actual, rows);
  // Within a row the order is the table's too: dtInt16 lists dtInt32 before dtUInt16.
  std::vector<uint16_t> int16Row;
  for (const TGenericPair& p : GenericPairs())
    if (p.Source == dtInt16 && int16Row.size() < 6) int16Row.push_back(p.Dest);
  EXPECT_EQ(int16Row, (std::vector<uint16_t>{dtBoolean, dtInt8, dtUInt8, dtInt32, dtUInt16, dtUInt32}));
}

// The reverse routine of (A, B) is the routine of (B, A), or for the
// exceptions the routine of another registered pair.  Where (B, A) is not
// registered, the source A is one of the four types few pairs lead to.
TEST(ConverterManager, ReverseRoutines) {
  TConverterManager manager;
  std::map<TPair, TPair> exceptions = {
      {{dtBlob, dtString}, {dtString, dtMemo}},
      {{dtBlob, dtExtString}, {dtExtString, dtMemo}},
      {{dtBCD, dtCurrency}, {dtFloat, dtBCD}},
  };
  for (uint16_t memo : {dtMemo, dtWideMemo})
    for (uint16_t b : kBytes) exceptions[{memo, b}] = {b, dtBlob};
  int reverseOnly = 0;
  for (const TGenericPair& p : GenericPairs()) {
    const TOnDemandConverter* c = manager.FindOnDemandConverter(p.Source, p.Dest);
    const std::string label = DataTypeName(p.Source) + " -> " + DataTypeName(p.Dest);
    ASSERT_NE(c, nullptr) << label;
    EXPECT_EQ(c->Converter, GenericRoutine(p.Source, p.Dest)) << label;
    if (auto e = exceptions.find({p.Source, p.Dest}); e != exceptions.end()) {
      const TOnDemandConverter* other = manager.FindOnDemandConverter(e->second.first, e->second.second);
      ASSERT_NE(other, nullptr) << label;
      EXPECT_EQ(c->ReverseConverter, other->Converter) << label;
    } else if (const TOnDemandConverter* back = manager.FindOnDemandConverter(p.Dest, p.Source)) {
      EXPECT_EQ(c->ReverseConverter, back->Converter) << label;
    } else {
      ++reverseOnly;
      EXPECT_TRUE(p.Source == dtMemo || p.Source == dtWideMemo || p.Source == dtBlob || p.Source == dtExtBytes)
          << label;
      EXPECT_EQ(c->ReverseConverter, GenericRoutine(p.Dest, p.Source)) << label;
    }
  }
  EXPECT_GT(reverseOnly, 0);
  // Each routine key once: the pairs' own, then the reverse-only ones.
  std::set<TPair> keys;
  for (TRoutineKey k : GenericRoutineKeys()) EXPECT_TRUE(keys.insert({k.From, k.To}).second) << k.From << "," << k.To;
  EXPECT_EQ(keys.size(), size_t{756} + reverseOnly);
  EXPECT_EQ(GenericRoutine(dtInt8, dtExtBytes) != nullptr, true);  // into a heap byte buffer, reverse only
  EXPECT_EQ(GenericRoutine(dtDate, dtTime), nullptr);              // no such conversion
}

// Pairs that share their routines once the families provide them; until
// then each has a pending routine of its own, and the check waits.
TEST(ConverterManager, SharedRoutinesOnceBuilt) {
  TConverterManager manager;
  auto same = [&](std::vector<TPair> pairs, bool reverseToo, const char* rule) {
    std::vector<const TOnDemandConverter*> entries;
    for (TPair p : pairs) {
      entries.push_back(manager.FindOnDemandConverter(p.first, p.second));
      ASSERT_NE(entries.back(), nullptr) << rule << ": " << p.first << "," << p.second;
    }
    for (const TOnDemandConverter* c : entries) {
      if (!IsPendingRoutine(c->Converter) && !IsPendingRoutine(entries[0]->Converter)) {
        EXPECT_EQ(c->Converter, entries[0]->Converter) << rule;
      }
      if (reverseToo && !IsPendingRoutine(c->ReverseConverter) && !IsPendingRoutine(entries[0]->ReverseConverter)) {
        EXPECT_EQ(c->ReverseConverter, entries[0]->ReverseConverter) << rule;
      }
    }
  };
  for (const TGenericPair& p : GenericPairs()) {
    if (p.Dest == dtFloat && p.Source != dtCurrency)
      same({{p.Source, dtFloat}, {p.Source, dtCurrency}}, true, "(X, dtFloat) and (X, dtCurrency)");
    if (p.Source == dtFloat && p.Dest != dtCurrency && p.Dest != dtBCD)
      same({{dtFloat, p.Dest}, {dtCurrency, p.Dest}}, true, "(dtFloat, X) and (dtCurrency, X)");
  }
  same({{dtFloat, dtCurrency}, {dtCurrency, dtFloat}}, true, "the 8-byte copy");
  same({{dtMemo, dtWideMemo}, {dtWideMemo, dtMemo}, {dtBlob, dtMemo}, {dtBlob, dtWideMemo}}, true, "slot copy");
  for (uint16_t x : {dtString, dtExtString}) same({{dtMemo, x}, {dtBlob, x}}, false, "memo and blob as 8-bit text");
  for (uint16_t x : kByteDests) same({{dtMemo, x}, {dtWideMemo, x}, {dtBlob, x}}, false, "large values as bytes");
  same({{dtMemo, dtExtBytes}, {dtWideMemo, dtExtBytes}}, false, "memos into heap bytes");
}

// The pairs whose forward or reverse routine is still pending.  The value
// converter families replace pending routines; what is left converts from a
// text, byte, blob, memo, variant or GUID value, so every pending routine
// has one of those as its source.  When they are complete the list is empty
// and this count is 0.
TEST(ConverterManager, PairsStillOnPendingRoutines) {
  constexpr size_t kPendingPairs = 0;
  const std::set<uint16_t> pendingSources = {dtString, dtExtString, dtWideString, dtExtWideString, dtBytes,
                                             dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob, dtMemo,
                                             dtWideMemo, dtVariant, dtGuid};
  TConverterManager manager;
  std::string listing;
  size_t pending = 0;
  for (const TGenericPair& p : GenericPairs()) {
    const TOnDemandConverter* c = manager.FindOnDemandConverter(p.Source, p.Dest);
    ASSERT_NE(c, nullptr);
    const bool forward = IsPendingRoutine(c->Converter), reverse = IsPendingRoutine(c->ReverseConverter);
    if (forward) {
      EXPECT_EQ(pendingSources.count(p.Source), 1u) << p.Source << " -> " << p.Dest;
    }
    if (reverse) {
      EXPECT_EQ(pendingSources.count(ReverseRoutineKey(p.Source, p.Dest).From), 1u) << p.Source << " <- " << p.Dest;
    }
    if (!forward && !reverse) continue;
    ++pending;
    listing += DataTypeName(p.Source) + " -> " + DataTypeName(p.Dest) + (forward ? "" : " (reverse only)") + "\n";
  }
  EXPECT_EQ(pending, kPendingPairs) << listing;
}

TEST(ConverterManager, PendingRoutineNamesItsConversion) {
  for (TRoutineKey key : GenericRoutineKeys()) {
    const TConvertProcedure routine = GenericRoutine(key.From, key.To);
    if (!IsPendingRoutine(routine)) continue;
    TConvertInfo info;
    try {
      routine(info);
      ADD_FAILURE() << "no error from " << key.From << " -> " << key.To;
    } catch (const EUnsupportedDataTypeMapping& e) {
      EXPECT_EQ(e.Message(), "No converter routine from " + DataTypeName(key.From) + " to " +
                                 DataTypeName(key.To) + " is implemented");
    }
  }
}

TEST(ConverterManager, LookupsOfPairsAndSizeRoutines) {
  TConverterManager manager;
  EXPECT_EQ(manager.FindOnDemandConverter(dtInt8, dtExtBytes), nullptr);
  EXPECT_NE(manager.FindOnDemandConverter(dtExtBytes, dtInt8), nullptr);
  EXPECT_EQ(manager.FindOnDemandConverter(dtDate, dtTime), nullptr);
  EXPECT_EQ(manager.FindOnDemandConverter(0, 0), nullptr);
  EXPECT_EQ(manager.GetDBTypeBase(), 0);
  EXPECT_EQ(manager.GetDateFormat(), "");
  EXPECT_EQ(manager.GetTimeFormat(), "");
  EXPECT_EQ(manager.GetDateTimeFormat(), "");
  struct Row {
    TCalcSizeFunc f;
    int32_t in, out;
  } rows[] = {{TSizeConverters::SameSize, 17, 17},  {TSizeConverters::DoubleSize, 17, 34},
              {TSizeConverters::HalfSize, 17, 8},   {TSizeConverters::HalfSize, 16, 8},
              {TSizeConverters::HalfSize, -2, 0x7FFFFFFF}, {TSizeConverters::ZeroSize, 17, 0},
              {TSizeConverters::GuidSize, 5, 38}};
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].f(rows[i].in), rows[i].out) << "row " << i;
}

TEST(ConverterManager, AddAndRemovePairs) {
  TConverterManager manager;
  auto routine = [](TConvertInfo&) { return csSuccess; };
  try {
    manager.AddOnDemandConverter(dtInt8, dtUInt8, routine, routine);
    ADD_FAILURE() << "no error";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
  EXPECT_EQ(manager.OnDemandConverters().Count(), 756);
  manager.AddOnDemandConverter(dtSQLTime, dtString, routine, nullptr);
  const TOnDemandConverter* added = manager.FindOnDemandConverter(dtSQLTime, dtString);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->CalcLength, nullptr);
  EXPECT_EQ(added->CalcScale, nullptr);

  // Removing a generic pair and putting another routine in its place, as a
  // provider does for its blob copies; every other pair stays reachable.
  EXPECT_TRUE(manager.RemoveOnDemandConverter(dtBlob, dtMemo));
  EXPECT_FALSE(manager.RemoveOnDemandConverter(dtBlob, dtMemo));
  EXPECT_EQ(manager.FindOnDemandConverter(dtBlob, dtMemo), nullptr);
  manager.AddOnDemandConverter(dtBlob, dtMemo, routine, routine);
  EXPECT_EQ(manager.FindOnDemandConverter(dtBlob, dtMemo)->Converter, +routine);
  for (const TGenericPair& p : GenericPairs())
    EXPECT_NE(manager.FindOnDemandConverter(p.Source, p.Dest), nullptr) << p.Source << "," << p.Dest;
  // Removing every generic pair leaves the added one alone.
  for (const TGenericPair& p : GenericPairs()) EXPECT_TRUE(manager.RemoveOnDemandConverter(p.Source, p.Dest));
  EXPECT_EQ(manager.OnDemandConverters().Count(), 1);
  EXPECT_NE(manager.FindOnDemandConverter(dtSQLTime, dtString), nullptr);
}

TEST(ConverterManager, TypeAliasCopiesEveryPairOfTheType) {
  TConverterManager manager;
  constexpr uint16_t kAlias = dtOraBlob;
  std::vector<TOnDemandConverter> originals;
  for (const TGenericPair& p : GenericPairs())
    if (p.Source == dtBlob || p.Dest == dtBlob) originals.push_back(*manager.FindOnDemandConverter(p.Source, p.Dest));
  ASSERT_EQ(originals.size(), 34u);  // 30 from dtBlob, 4 into it
  manager.AddTypeAlias(dtBlob, kAlias);
  EXPECT_EQ(manager.OnDemandConverters().Count(), 756 + 34);
  for (const TOnDemandConverter& o : originals) {
    const bool fromBlob = o.SourceDataType == dtBlob;
    const TOnDemandConverter* copy = manager.FindOnDemandConverter(fromBlob ? kAlias : o.SourceDataType,
                                                                   fromBlob ? o.DestDataType : kAlias);
    ASSERT_NE(copy, nullptr) << o.SourceDataType << "," << o.DestDataType;
    EXPECT_EQ(copy->Converter, o.Converter);
    EXPECT_EQ(copy->ReverseConverter, o.ReverseConverter);
    EXPECT_EQ(copy->CalcLength, o.CalcLength);
    EXPECT_EQ(copy->CalcScale, o.CalcScale);
  }
  // A pair of the type with itself gets the alias as source only, and the
  // copies are not aliased again.
  manager.AddTypeAlias(dtBytes, dtRowId);
  EXPECT_NE(manager.FindOnDemandConverter(dtRowId, dtBytes), nullptr);
  EXPECT_EQ(manager.FindOnDemandConverter(dtBytes, dtRowId), nullptr);
  EXPECT_EQ(manager.FindOnDemandConverter(dtRowId, dtRowId), nullptr);
  EXPECT_NE(manager.FindOnDemandConverter(dtVarBytes, dtRowId), nullptr);

  manager.AddSourceAlias(dtMemo, dtString, dtOraClob);
  manager.AddDestAlias(dtString, dtMemo, dtOraClob);
  manager.AddSourceAlias(dtInt8, dtExtBytes, dtOraClob);  // no such pair: nothing
  EXPECT_EQ(manager.FindOnDemandConverter(dtOraClob, dtString)->Converter,
            manager.FindOnDemandConverter(dtMemo, dtString)->Converter);
  EXPECT_EQ(manager.FindOnDemandConverter(dtString, dtOraClob)->ReverseConverter,
            manager.FindOnDemandConverter(dtString, dtMemo)->ReverseConverter);
  EXPECT_EQ(manager.FindOnDemandConverter(dtOraClob, dtExtBytes), nullptr);
  EXPECT_THROW(manager.AddDestAlias(dtString, dtMemo, dtOraClob), EDataTypeMappingError);
}

// A provider's worth of aliases takes the table past its first size.
TEST(ConverterManager, AliasesGrowTheTable) {
  TConverterManager manager;
  const uint16_t aliases[][2] = {{dtBlob, dtOraBlob},   {dtBlob, dtBFile},       {dtBlob, dtCFile},
                                 {dtMemo, dtOraClob},   {dtWideMemo, dtWideOraClob}, {dtMemo, dtNClob},
                                 {dtBytes, dtRowId},    {dtBytes, dtURowId},     {dtVarBytes, dtLabel},
                                 {dtString, dtFixedChar}};
  int32_t expected = 756;
  for (const auto& a : aliases) {
    int32_t matches = 0;
    for (int32_t i = 0; i < manager.OnDemandConverters().BucketCount(); ++i) {
      const auto& b = manager.OnDemandConverters().Bucket(i);
      if (b.Key != 0 && (b.Value->SourceDataType == a[0] || b.Value->DestDataType == a[0])) ++matches;
    }
    manager.AddTypeAlias(a[0], a[1]);
    expected += matches;
    EXPECT_EQ(manager.OnDemandConverters().Count(), expected) << a[0] << " as " << a[1];
  }
  EXPECT_GT(expected, 1024);
  EXPECT_EQ(manager.OnDemandConverters().BucketCount(), 4096);
  for (const TGenericPair& p : GenericPairs()) EXPECT_NE(manager.FindOnDemandConverter(p.Source, p.Dest), nullptr);
  EXPECT_NE(manager.FindOnDemandConverter(dtOraBlob, dtString), nullptr);
  EXPECT_NE(manager.FindOnDemandConverter(dtFixedChar, dtGuid), nullptr);
}

TEST(ConverterManager, FetchConverterForms) {
  TConverterManager manager;
  constexpr uint16_t kNumber = 105, kChar = 101, kTimeStamp = 112;
  manager.AddFetchConverter(kChar, dtString);
  manager.AddFetchConverter(kChar, dtFixedChar, dtString);
  manager.AddFetchConverter(kNumber, 1, 4, 0, 0, dtInt16);
  manager.AddFetchConverter(kNumber, 5, 9, 0, 0, dtInt16, dtInt32);
  manager.AddFetchConverter(kNumber, -1, 14, -1, 4, dtBCD);
  manager.AddFetchConverter(kNumber, dtBCD, dtFMTBCD);
  manager.AddFetchConverter(kTimeStamp, dtDate, dtDateTime);
  EXPECT_EQ(manager.FetchConverters().Count(), 7);
  struct Row {
    uint16_t dbType;
    int32_t length, scale;
    uint16_t dest;
    int expectedMap;  // 0: none
  } rows[] = {
      {kChar, 10, -1, dtString, dtString},     {kChar, -1, -1, dtFixedChar, dtString},
      {kNumber, -1, 0, dtInt16, dtInt16},      {kNumber, 4, 0, dtInt16, dtInt16},
      {kNumber, 6, 0, dtInt16, dtInt32},       {kNumber, 10, 0, dtInt16, 0},
      {kNumber, 6, 1, dtInt16, 0},             {kNumber, 12, 2, dtBCD, dtBCD},
      {kNumber, 20, 2, dtBCD, dtFMTBCD},       {kTimeStamp, -1, -1, dtDate, dtDateTime},
      {kTimeStamp, -1, -1, dtTime, 0},         {kChar, 10, -1, dtWideString, 0},
  };
  for (const Row& r : rows) {
    const TFetchConverter* f = manager.FindFetchConverter(r.dbType, r.length, r.scale, r.dest);
    EXPECT_EQ(f ? f->MapDataType : 0, r.expectedMap)
        << "db " << r.dbType << " length " << r.length << " scale " << r.scale << " dest " << r.dest;
    if (f) {
      EXPECT_EQ(f->DBType, r.dbType);
      EXPECT_EQ(f->DestDataType, r.dest);
    }
  }
  try {
    manager.AddFetchConverter(kNumber, 5, 9, 0, 0, dtInt16, dtInt64);
    ADD_FAILURE() << "no error";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
}

}  // namespace
}  // namespace kx
