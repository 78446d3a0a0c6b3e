#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxBcdVariant.h"
#include "core/KxExceptions.h"
#include "core/KxTimeStamp.h"
#include "core/KxUnicode.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/MemData.h"
#include "memdata/SharedObject.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TNewRec;
using testing::TOneRowData;
using testing::TRecBuf;

// One value as CompareFieldValue takes it: its bytes (for the heap, blob
// and variant types the slot), its length and its type.
struct TValue {
  uint16_t Type;
  std::vector<uint8_t> Bytes;
  int32_t Len = 0;
};

// Values of every kind; heap texts live in the data object's heap, shared
// objects as long as the maker.
class TValueMaker {
 public:
  explicit TValueMaker(TData& data) : FData(data) {}

  TValue Str(const std::string& s, uint16_t type = dtString) {
    TValue v{type, std::vector<uint8_t>(s.begin(), s.end()), static_cast<int32_t>(s.size())};
    v.Bytes.push_back(0);
    return v;
  }
  TValue WStr(const std::u16string& s) {
    TValue v{dtWideString, std::vector<uint8_t>((s.size() + 1) * 2), static_cast<int32_t>(s.size())};
    std::memcpy(v.Bytes.data(), s.data(), s.size() * 2);
    return v;
  }
  TValue ExtStr(const std::string& s) {
    void* buf = FData.StringHeap->NewBuf(static_cast<int32_t>(s.size() + 1));
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return Slot(dtExtString, buf, static_cast<int32_t>(s.size()));
  }
  TValue ExtWStr(const std::u16string& s) {
    void* buf = FData.StringHeap->NewBuf(static_cast<int32_t>((s.size() + 1) * 2));
    std::memcpy(buf, s.c_str(), (s.size() + 1) * 2);
    return Slot(dtExtWideString, buf, static_cast<int32_t>(s.size()));
  }
  template <typename T>
  static TValue Num(uint16_t type, T x) {
    TValue v{type, std::vector<uint8_t>(sizeof(T))};
    std::memcpy(v.Bytes.data(), &x, sizeof(T));
    return v;
  }
  static TValue Bytes(uint16_t type, std::vector<uint8_t> b) {
    const auto n = static_cast<int32_t>(b.size());
    return {type, std::move(b), n};
  }
  TValue ExtBytes(const std::vector<uint8_t>& b) {
    auto* buf = static_cast<uint8_t*>(FData.StringHeap->NewBuf(static_cast<int32_t>(b.size() + 2)));
    WriteLengthWord(buf, static_cast<uint16_t>(b.size()));
    std::memcpy(buf + 2, b.data(), b.size());
    return Slot(dtExtVarBytes, buf, static_cast<int32_t>(b.size()));
  }
  TValue Var(const TVariant& x) {
    auto holder = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
    holder->Value = x;
    FHolders.push_back(holder);
    return Slot(dtVariant, holder->GetHandle(), 0);
  }
  TValue Memo(const std::string& text, bool unicode) {
    TSharedRef<TBlob> blob = TBlob::Create(unicode);
    if (unicode)
      blob->SetAsWideString(Utf8ToUtf16(text));
    else
      blob->SetAsString(text);
    FBlobs.push_back(blob);
    return Slot(unicode ? dtWideMemo : dtMemo, blob->GetHandle(), 0);
  }
  static TValue Slot(uint16_t type, void* p, int32_t len) {
    TValue v{type, std::vector<uint8_t>(8), len};
    WriteSlot(v.Bytes.data(), p);
    return v;
  }

 private:
  TData& FData;
  std::vector<TSharedRef<TVariantObject>> FHolders;
  std::vector<TSharedRef<TBlob>> FBlobs;
};

constexpr int kConvertError = 100;
constexpr int kAssertion = 101;

int Compare(TData& data, const TValue& a, const TValue& b, TCompareOptions options,
            bool fixed = false) {
  try {
    return data.CompareFieldValue(a.Bytes.data(), a.Len, a.Type, b.Bytes.data(), b.Len, b.Type,
                                  false, fixed, options);
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot convert type");
    return kConvertError;
  } catch (const EAssertionFailed&) {
    return kAssertion;
  }
}

TBcd Bcd(const char* text) { return StrToBcd(text); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TSQLTimeStamp Stamp(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                    uint32_t us) {
  return TSQLTimeStamp{y, mo, d, h, mi, s, us};
}

// The test main runs under C.UTF-8: the collation orders by code point and
// folds case by Unicode.  Day numbers and date-time values are Python's
// (date(2024, 1, 15) - date(1899, 12, 30)).days and the fraction of the day.
TEST(DataCompare, CompareFieldValueByTypeAndOption) {
  TOneRowData data;
  TValueMaker m(data);
  const TCompareOptions none = 0, ci = coCaseInsensitive, key = coPartialKey,
                        part = coPartialCompare, ord = coOrdinalCompare;
  const double day = 45306;  // 2024-01-15
  const double afternoon = 45306.57326388889;  // 2024-01-15 13:45:30
  struct Row {
    const char* Label;
    TValue A, B;
    TCompareOptions Options;
    int Expected;
  } rows[] = {
      // 8-bit text: collation, case, ordinal, partial forms.
      {"abc / ABC", m.Str("abc"), m.Str("ABC"), none, 1},
      {"abc / ABC ignoring case", m.Str("abc"), m.Str("ABC"), ci, 0},
      {"abc / abd ordinal", m.Str("abc"), m.Str("abd"), ord, -1},
      {"ab / abc", m.Str("ab"), m.Str("abc"), none, -1},
      {"e-acute / z by code point", m.Str("\xC3\xA9"), m.Str("z"), none, 1},
      {"E-acute / e-acute ignoring case", m.Str("\xC3\x89"), m.Str("\xC3\xA9"), ci, 0},
      {"ordinal bytes are unsigned", m.Str("\xC3\xA9"), m.Str("z"), ord, 1},
      {"key ab / abc", m.Str("ab"), m.Str("abc"), key, 0},
      {"key abc / ab", m.Str("abc"), m.Str("ab"), key, 1},
      {"key ac / abc", m.Str("ac"), m.Str("abc"), key, 1},
      {"empty key / x", m.Str(""), m.Str("x"), key, -1},
      {"empty key / empty", m.Str(""), m.Str(""), key, 0},
      {"key AB / abc ignoring case", m.Str("AB"), m.Str("abc"), key | ci, 0},
      {"b in abc", m.Str("b"), m.Str("abc"), part, 0},
      {"d in abc", m.Str("d"), m.Str("abc"), part, 1},
      {"empty in abc", m.Str(""), m.Str("abc"), part, 1},
      {"B in abc ignoring case", m.Str("B"), m.Str("abc"), part | ci, 0},
      {"B in abc", m.Str("B"), m.Str("abc"), part, 1},
      {"heap text / inline text", m.ExtStr("abc"), m.Str("abc"), none, 0},
      {"inline text / heap text", m.Str("abd"), m.ExtStr("abc"), none, 1},
      {"trailing blanks count untrimmed", m.Str("abc  "), m.Str("abc"), none, 1},
      // The second value rendered as text.
      {"5 / int32 5", m.Str("5"), m.Num(dtInt32, int32_t{5}), none, 0},
      {"-7 / int8 -7", m.Str("-7"), m.Num(dtInt8, int16_t{-7}), none, 0},
      {"uint64 max", m.Str("18446744073709551615"), m.Num(dtUInt64, ~uint64_t{0}), none, 0},
      {"10 / float 10.5", m.Str("10"), m.Num(dtFloat, 10.5), none, -1},
      {"0.1 / single 0.1", m.Str("0.100000001490116"), m.Num(dtSingle, 0.1f), none, 0},
      {"date text", m.Str("2024-01-15"), m.Num(dtDate, day), none, 0},
      {"date-time text", m.Str("2024-01-15 13:45:30"), m.Num(dtDateTime, afternoon), none, 0},
      {"time text", m.Str("13:45:30"), m.Num(dtTime, afternoon - day), none, 0},
      {"time-stamp text", m.Str("2024-01-15 13:45:30.250"),
       m.Num(dtSQLTimeStamp, Stamp(2024, 1, 15, 13, 45, 30, 250000)), none, 0},
      {"currency text, case ignored", m.Str("1.5"), m.Num(dtBCD, int64_t{15000}), none, 0},
      {"decimal text", m.Str("1.25"), m.Num(dtFMTBCD, Bcd("1.25")), none, 0},
      {"guid text ignores case", m.Str("{0A}", dtGuid), m.Str("{0a}", dtGuid), none, 0},
      {"variant text", m.Str("xyz"), m.Var(TVariant("xyz")), none, 0},
      {"memo text", m.Str("memo"), m.Memo("memo", false), none, 0},
      {"text / bytes", m.Str("a"), m.Bytes(dtBytes, {1}), none, kConvertError},
      // UTF-16 text.
      {"wide abc / ABC ignoring case", m.WStr(u"abc"), m.WStr(u"ABC"), ci, 0},
      {"wide a / b ordinal", m.WStr(u"a"), m.WStr(u"b"), ord, -1},
      {"wide surrogate / U+FFFF ordinal", m.WStr(u"\U0001F600"), m.WStr(u"\uFFFF"), ord, -1},
      {"wide empty key / x", m.WStr(u""), m.WStr(u"x"), key, 0},
      {"wide key ab / abc", m.WStr(u"ab"), m.WStr(u"abc"), key, 0},
      {"wide key abcd / abc", m.WStr(u"abcd"), m.WStr(u"abc"), key, 1},
      {"wide / 8-bit", m.WStr(u"\u00e9"), m.Str("\xC3\xA9"), none, 0},
      {"heap wide / wide", m.ExtWStr(u"abc"), m.WStr(u"abd"), none, -1},
      {"wide / int16", m.WStr(u"-12"), m.Num(dtInt16, int16_t{-12}), none, 0},
      {"wide / guid", m.WStr(u"{0A}"), m.Str("{0A}", dtGuid), none, kConvertError},
      // Numbers.
      {"int32 -1 / 1", m.Num(dtInt32, int32_t{-1}), m.Num(dtInt32, int32_t{1}), none, -1},
      {"int8 by its byte", m.Num(dtInt8, int16_t{-1}), m.Num(dtInt8, int16_t{1}), none, -1},
      {"uint8 by its byte", m.Num(dtUInt8, uint16_t{255}), m.Num(dtUInt8, uint16_t{1}), none, 1},
      {"int64 extremes", m.Num(dtInt64, INT64_MIN), m.Num(dtInt64, INT64_MAX), none, -1},
      {"uint64 2^63 / 1", m.Num(dtUInt64, uint64_t{1} << 63), m.Num(dtUInt64, uint64_t{1}), none, 1},
      {"uint32 equal", m.Num(dtUInt32, 7u), m.Num(dtUInt32, 7u), none, 0},
      {"single 1.5 / 2.5", m.Num(dtSingle, 1.5f), m.Num(dtSingle, 2.5f), none, -1},
      {"float has no tolerance", m.Num(dtFloat, 1.0), m.Num(dtFloat, 1.0 + 1e-15), none, -1},
      {"currency", m.Num(dtCurrency, 2.5), m.Num(dtCurrency, -2.5), none, 1},
      {"int32 / int64 by value", m.Num(dtInt32, int32_t{-5}), m.Num(dtInt64, int64_t{3}), none, -1},
      {"int64 -1 / uint64 max", m.Num(dtInt64, int64_t{-1}), m.Num(dtUInt64, ~uint64_t{0}), none, -1},
      {"int32 / float", m.Num(dtInt32, int32_t{2}), m.Num(dtFloat, 1.5), none, 1},
      {"int32 / text", m.Num(dtInt32, int32_t{2}), m.Str("2"), none, kConvertError},
      {"float / date-time within tolerance", m.Num(dtFloat, afternoon),
       m.Num(dtDateTime, afternoon + 0.5e-8), none, 0},
      // NaN after every number, +infinity included, and equal to itself.
      {"float NaN / 1", m.Num(dtFloat, kNaN), m.Num(dtFloat, 1.0), none, 1},
      {"float 1 / NaN", m.Num(dtFloat, 1.0), m.Num(dtFloat, kNaN), none, -1},
      {"float NaN / NaN", m.Num(dtFloat, kNaN), m.Num(dtFloat, -kNaN), none, 0},
      {"float NaN / +infinity", m.Num(dtFloat, kNaN), m.Num(dtFloat, kInf), none, 1},
      {"float -infinity / NaN", m.Num(dtFloat, -kInf), m.Num(dtFloat, kNaN), none, -1},
      {"float -0 / 0", m.Num(dtFloat, -0.0), m.Num(dtFloat, 0.0), none, 0},
      {"single NaN / +infinity", m.Num(dtSingle, float(kNaN)), m.Num(dtSingle, float(kInf)), none, 1},
      {"single 0 / NaN", m.Num(dtSingle, 0.0f), m.Num(dtSingle, float(kNaN)), none, -1},
      {"currency NaN / 0", m.Num(dtCurrency, kNaN), m.Num(dtCurrency, 0.0), none, 1},
      {"float NaN / int64 max", m.Num(dtFloat, kNaN), m.Num(dtInt64, INT64_MAX), none, 1},
      {"uint64 max / float NaN", m.Num(dtUInt64, ~uint64_t{0}), m.Num(dtFloat, kNaN), none, -1},
      {"single NaN / float NaN", m.Num(dtSingle, float(kNaN)), m.Num(dtFloat, kNaN), none, 0},
      {"bcd 1.2345 / 1.2346", m.Num(dtBCD, int64_t{12345}), m.Num(dtBCD, int64_t{12346}), none, -1},
      {"bcd / int32", m.Num(dtBCD, int64_t{25000}), m.Num(dtInt32, int32_t{2}), none, 1},
      {"fmtbcd 1.5 / 2", m.Num(dtFMTBCD, Bcd("1.5")), m.Num(dtFMTBCD, Bcd("2")), none, -1},
      {"fmtbcd -3 / -3.0", m.Num(dtFMTBCD, Bcd("-3")), m.Num(dtFMTBCD, Bcd("-3.0")), none, 0},
      {"boolean false / true", m.Num(dtBoolean, int16_t{0}), m.Num(dtBoolean, int16_t{2}), none, -1},
      {"boolean true / true", m.Num(dtBoolean, int16_t{1}), m.Num(dtBoolean, int16_t{2}), none, 0},
      // Dates and time stamps.
      {"0.5e-8 days apart", m.Num(dtDateTime, day), m.Num(dtDateTime, day + 0.5e-8), none, 0},
      {"2e-8 days apart", m.Num(dtDateTime, day), m.Num(dtDateTime, day + 2e-8), none, -1},
      {"date / time", m.Num(dtDate, day), m.Num(dtTime, 0.5), none, 1},
      {"date / int32", m.Num(dtDate, day), m.Num(dtInt32, int32_t{1}), none, kConvertError},
      {"time stamps by fraction", m.Num(dtSQLTimeStamp, Stamp(2024, 1, 15, 0, 0, 0, 1)),
       m.Num(dtSQLTimeStamp, Stamp(2024, 1, 15, 0, 0, 0, 0)), none, 1},
      {"time stamps by year", m.Num(dtSQLTimeStamp, Stamp(2023, 12, 31, 23, 59, 59, 0)),
       m.Num(dtSQLTimeStamp, Stamp(2024, 1, 1, 0, 0, 0, 0)), none, -1},
      // Bytes.
      {"fixed bytes ignore trailing zeros", m.Bytes(dtBytes, {1, 2, 0, 0}), m.Bytes(dtBytes, {1, 2}),
       none, 0},
      {"fixed bytes keep the shorter length", m.Bytes(dtBytes, {1, 2}), m.Bytes(dtBytes, {1, 2, 0, 1}),
       none, -1},
      {"varbytes count every byte", m.Bytes(dtVarBytes, {1, 2, 0, 0}), m.Bytes(dtVarBytes, {1, 2}),
       none, 1},
      {"bytes are unsigned", m.Bytes(dtVarBytes, {0x80}), m.Bytes(dtVarBytes, {0x7F}), none, 1},
      {"bytes contained", m.Bytes(dtVarBytes, {2, 3}), m.Bytes(dtVarBytes, {1, 2, 3}), part, 0},
      {"bytes not contained", m.Bytes(dtVarBytes, {3, 2}), m.Bytes(dtVarBytes, {1, 2, 3}), part, 1},
      {"equal bytes contained", m.Bytes(dtVarBytes, {1, 2}), m.Bytes(dtVarBytes, {1, 2}), part, 0},
      {"byte key", m.Bytes(dtVarBytes, {1}), m.Bytes(dtVarBytes, {1, 2}), key, 0},
      {"byte key too long", m.Bytes(dtVarBytes, {1, 2, 3}), m.Bytes(dtVarBytes, {1, 2}), key, 1},
      {"heap bytes / bytes", m.ExtBytes({1, 2}), m.Bytes(dtVarBytes, {1, 3}), none, -1},
      {"bytes / heap bytes", m.Bytes(dtVarBytes, {1, 2}), m.ExtBytes({1, 2}), none, 0},
      // Variants.
      {"variant 1 / 2", m.Var(TVariant(int32_t{1})), m.Var(TVariant(int32_t{2})), none, -1},
      {"variant 2 / 1.5", m.Var(TVariant(int32_t{2})), m.Var(TVariant(1.5)), none, 1},
      {"variant a / 1 as text", m.Var(TVariant("a")), m.Var(TVariant(int32_t{1})), none, 1},
      {"same-kind variants ignore the options", m.Var(TVariant("A")), m.Var(TVariant("a")), ci, -1},
      {"variant null / 1 by type code", m.Var(TVariant::Null()), m.Var(TVariant(int32_t{1})), none, -1},
      {"byte arrays by length", m.Var(TVariant::FromBytes({9})), m.Var(TVariant::FromBytes({1, 2})),
       none, -1},
      {"byte arrays by bytes", m.Var(TVariant::FromBytes({1, 3})), m.Var(TVariant::FromBytes({1, 2})),
       none, 1},
      {"byte array / null", m.Var(TVariant::FromBytes({1})), m.Var(TVariant::Null()), none, 1},
      {"byte array / empty array", m.Var(TVariant::FromBytes({})), m.Var(TVariant::FromBytes({1})),
       none, -1},
      // Blobs as the first value, and types without a comparison.
      {"memo / text", m.Memo("abc", false), m.Str("abd"), none, -1},
      {"wide memo / text", m.Memo("\xC3\xA9", true), m.Str("\xC3\xA9"), none, 0},
      {"memo / int32", m.Memo("12", false), m.Num(dtInt32, int32_t{12}), none, 0},
      {"cursor", m.Num(dtCursor, int64_t{0}), m.Num(dtCursor, int64_t{0}), none, kAssertion},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Compare(data, r.A, r.B, r.Options), r.Expected) << r.Label;
  }
}

TEST(DataCompare, TrimFlagsFollowTheSecondFieldsKind) {
  TOneRowData data;
  TValueMaker m(data);
  const TValue padded = m.Str("abc  "), bare = m.Str("abc"), wide = m.WStr(u"abc  ");
  struct Row {
    const char* Label;
    bool TrimFixed, TrimVar, Fixed;
    int Expected;
  } rows[] = {
      {"no trimming", false, false, false, 1},
      {"variable text trimmed", false, true, false, 0},
      {"fixed flag, variable text", true, false, false, 1},
      {"fixed text trimmed", true, false, true, 0},
  };
  for (const Row& r : rows) {
    data.TrimFixedChar = r.TrimFixed;
    data.TrimVarChar = r.TrimVar;
    EXPECT_EQ(Compare(data, padded, bare, 0, r.Fixed), r.Expected) << r.Label;
    EXPECT_EQ(Compare(data, bare, padded, 0, r.Fixed), -r.Expected) << r.Label << " reversed";
    EXPECT_EQ(Compare(data, wide, bare, 0, r.Fixed), r.Expected) << r.Label << " UTF-16";
  }
}

// Rows of (N int32, S string(10)): the wrappers read the field and decide
// nulls, first by default, last with coInvertNullOrder.
TEST(DataCompare, WrappersReadTheFieldAndOrderNulls) {
  TOneRowData data;
  TFieldDesc* n = AddField(data, "N", dtInt32);
  TFieldDesc* s = AddField(data, "S", dtString, 10);
  LayOut(data);
  TNewRec five(data, false), null(data, false);
  const int32_t v = 5;
  data.PutField(n, five.Buf, &v, 4);
  data.PutField(s, five.Buf, "abc", 3);

  const int32_t four = 4, six = 6;
  EXPECT_EQ(data.CompareFields(&four, 0, dtInt32, n, five.Buf, 0, false), -1);
  EXPECT_EQ(data.CompareFields(&six, 0, dtInt32, n, five.Buf, 0, true), 1);
  EXPECT_EQ(data.CompareFields("ABC", 3, dtString, s, five.Buf, coCaseInsensitive, false), 0);
  EXPECT_EQ(data.CompareFields("ab", 2, dtString, s, five.Buf, coPartialKey, true), 0);

  struct Row {
    const char* Label;
    bool ValueNull;
    void* Rec;
    TCompareOptions Options;
    int Expected;
  } rows[] = {
      {"both null", true, null.Buf, 0, 0},
      {"both null inverted", true, null.Buf, coInvertNullOrder, 0},
      {"value null", true, five.Buf, 0, -1},
      {"value null inverted", true, five.Buf, coInvertNullOrder, 1},
      {"field null", false, null.Buf, 0, 1},
      {"field null inverted", false, null.Buf, coInvertNullOrder, -1},
      {"neither null", false, five.Buf, coInvertNullOrder, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(data.CompareFieldWithValue(&six, r.ValueNull, 0, dtInt32, n, r.Rec, r.Options, false),
              r.Expected)
        << r.Label;

  EXPECT_EQ(data.CompareRecordFieldValues(null.Buf, five.Buf, n, 0, false), -1);
  EXPECT_EQ(data.CompareRecordFieldValues(null.Buf, five.Buf, n, coInvertNullOrder, false), 1);
  EXPECT_EQ(data.CompareRecordFieldValues(five.Buf, null.Buf, s, 0, true), 1);
  EXPECT_EQ(data.CompareRecordFieldValues(null.Buf, null.Buf, s, 0, false), 0);
  EXPECT_EQ(data.CompareRecordFieldValues(five.Buf, five.Buf, s, 0, false), 0);
}

TEST(DataCompare, SortTypesMapToOptions) {
  TOneRowData data;
  TSortColumn column;
  const std::pair<TSortType, TCompareOptions> rows[] = {
      {stCaseSensitive, 0}, {stCaseInsensitive, coCaseInsensitive}, {stBinary, coOrdinalCompare}};
  for (const auto& [type, options] : rows) {
    column.SortType = type;
    EXPECT_EQ(data.GetCompareOptions(&column), options) << int(type);
  }
}

// CompareItems: the columns in turn, each by its direction; a null key
// sorts first ascending and last descending.
TEST(DataCompare, CompareItemsAppliesDirectionAndNullOrderPerColumn) {
  TMemData data;
  TFieldDesc* a = AddField(data, "A", dtInt32);
  TFieldDesc* b = AddField(data, "B", dtString, 10);
  LayOut(data);
  data.Open();
  auto make = [&](TNewRec& rec, const int32_t* x, const char* y) {
    if (x) data.PutField(a, rec.Buf, x, 4);
    if (y) data.PutField(b, rec.Buf, y, static_cast<uint16_t>(std::strlen(y)));
  };
  const int32_t one = 1, two = 2;
  TNewRec r1(data, false), r2(data, false), r3(data, false), r4(data, false);
  make(r1, &one, "x");
  make(r2, &one, "y");
  make(r3, &two, "x");
  make(r4, nullptr, "x");
  struct Row {
    const char* Index;
    void* Left;
    void* Right;
    int Expected;
  } rows[] = {
      {"A", r1.Buf, r2.Buf, 0},       {"A;B", r1.Buf, r2.Buf, -1},
      {"A;B DESC", r1.Buf, r2.Buf, 1}, {"A DESC;B", r1.Buf, r3.Buf, 1},
      {"A", r4.Buf, r1.Buf, -1},      {"A DESC", r4.Buf, r1.Buf, 1},
      {"A DESC", r4.Buf, r4.Buf, 0},  {"B CIS", r1.Buf, r3.Buf, 0},
  };
  for (const Row& r : rows) {
    data.SetIndexFieldNames(r.Index);
    EXPECT_EQ(data.CompareItems(r.Left, r.Right), r.Expected) << r.Index;
    EXPECT_EQ(data.CompareItems(r.Right, r.Left), -r.Expected) << r.Index << " reversed";
  }
}

}  // namespace
}  // namespace kx
