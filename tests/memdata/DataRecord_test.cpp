#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxTimeStamp.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/ObjectType.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TNewRec;
using testing::TOneRowData;
using testing::TRecBuf;

struct TFieldSpec {
  const char* Name;
  uint16_t DataType;
  uint16_t Length;
  TFieldDescKind Kind;
};

struct TPlace {
  int32_t Offset, DataOffset;
};

// Field lists and the places the layout gives them; sizes come from the
// type table (dtString L+3, dtWideString 2L+4, dtExtString 10, dtVarBytes
// L+2, dtInt8 2, dtInt32 4, dtFloat 8).
TEST(DataLayout, FieldListsGetTheirPlacesIndicatorsAndEvenRecordSizes) {
  struct Row {
    const char* label;
    std::vector<TFieldSpec> fields;
    std::vector<TPlace> places;
    int32_t dataSize, recordSize, calcDataSize, calcRecordSize;
  } rows[] = {
      {"int32, wide(3), string(5)",
       {{"I", dtInt32, 0, fdkData}, {"W", dtWideString, 3, fdkData}, {"S", dtString, 5, fdkData}},
       {{0, 0}, {4, 6}, {14, 16}},
       22, 26, 0, 0},
      {"wide string after an odd running offset starts one byte later",
       {{"S", dtString, 0, fdkData}, {"W", dtWideString, 2, fdkData}, {"B", dtBoolean, 0, fdkData}},
       {{0, 2}, {4, 6}, {12, 12}},
       14, 18, 0, 0},
      {"odd sum of data and indicators is made even",
       {{"A", dtInt8, 0, fdkData}},
       {{0, 0}},
       2, 4, 0, 0},
      {"only a calculated field",
       {{"C", dtFloat, 0, fdkCalculated}},
       {{2, 2}},
       0, 2, 8, 10},
      {"calculated fields are laid out apart, wide strings kept even",
       {{"S", dtString, 2, fdkData},
        {"C1", dtString, 0, fdkCalculated},
        {"C2", dtWideString, 1, fdkCalculated},
        {"N", dtInt32, 0, fdkInternalCalc}},
       {{0, 2}, {14, 16}, {18, 20}, {5, 5}},
       9, 14, 3 + 1 + 6, 2 + 10},
      {"heap and inline byte types",
       {{"E", dtExtString, 0, fdkData}, {"V", dtVarBytes, 3, fdkData}, {"W", dtExtWideString, 0, fdkData}},
       {{0, 2}, {10, 12}, {15, 17}},
       25, 28, 0, 0},
      {"no fields", {}, {}, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    std::vector<TFieldDesc*> fields;
    for (const TFieldSpec& f : r.fields)
      fields.push_back(AddField(data, f.Name, f.DataType, f.Length, f.Kind));
    LayOut(data);
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i]->Offset, r.places[i].Offset) << r.label << ", field " << i;
      EXPECT_EQ(fields[i]->DataOffset, r.places[i].DataOffset) << r.label << ", field " << i;
    }
    EXPECT_EQ(data.DataSize, r.dataSize) << r.label;
    EXPECT_EQ(data.RecordSize, r.recordSize) << r.label;
    EXPECT_EQ(data.CalcDataSize, r.calcDataSize) << r.label;
    EXPECT_EQ(data.CalcRecordSize, r.calcRecordSize) << r.label;
  }
}

// Indicators two bytes wide (a client library's null indicators) start at
// an even offset in both areas, whatever the data before them takes.
TEST(DataLayout, WideIndicatorsStartAtAMultipleOfTheirWidth) {
  struct TWideIndicatorData : TOneRowData {
    int32_t GetIndicatorItemSize() override { return 2; }
  } data;
  AddField(data, "S", dtString, 2);                // 5 bytes
  AddField(data, "C", dtString, 0, fdkCalculated);  // 3 bytes
  LayOut(data);
  EXPECT_EQ(data.DataSize, 6);
  EXPECT_EQ(data.RecordSize, 6 + 2 * 2);
  EXPECT_EQ(data.CalcDataSize, 4);
  EXPECT_EQ(data.CalcRecordSize, 4 + 2);
}

TEST(DataLayout, NullIndicatorsSitAfterTheDataAreaAndInTheCalculatedArea) {
  TOneRowData data;
  TFieldDesc* i = AddField(data, "I", dtInt32);
  TFieldDesc* w = AddField(data, "W", dtWideString, 3);
  TFieldDesc* c = AddField(data, "C", dtFloat, 0, fdkCalculated);
  TFieldDesc* s = AddField(data, "S", dtString, 5);
  LayOut(data);
  // Data 4 + 10 + 8 = 22, four indicators (the calculated field's too) at
  // 22..25, record 26; the calculated value at 26, its indicator at 34.
  ASSERT_EQ(data.DataSize, 22);
  ASSERT_EQ(data.RecordSize, 26);
  EXPECT_EQ(c->Offset, 26);
  EXPECT_EQ(c->ActualFieldNo, 1);
  std::vector<uint8_t> rec(static_cast<size_t>(data.RecordSize + data.CalcRecordSize), 0xAA);
  struct Row {
    TFieldDesc* field;
    size_t indicator;
  } rows[] = {{i, 22}, {w, 23}, {s, 25}, {c, 34}};
  for (const Row& r : rows) {
    data.SetNull(r.field, rec.data(), true);
    EXPECT_EQ(rec[r.indicator], 1) << r.field->Name;
    EXPECT_TRUE(data.GetNull(r.field, rec.data())) << r.field->Name;
    data.SetNull(r.field, rec.data(), false);
    EXPECT_EQ(rec[r.indicator], 0) << r.field->Name;
    EXPECT_FALSE(data.GetNull(r.field, rec.data())) << r.field->Name;
    // Only 1 means null.
    rec[r.indicator] = 7;
    EXPECT_FALSE(data.GetNull(r.field, rec.data())) << r.field->Name;
  }
  // InitRecord marks the data fields null and leaves the calculated one.
  rec[34] = 0;
  data.InitRecord(rec.data());
  EXPECT_EQ(rec[22], 1);
  EXPECT_EQ(rec[23], 1);
  EXPECT_EQ(rec[24], 0xAA);  // the calculated field's byte among the data indicators
  EXPECT_EQ(rec[25], 1);
  EXPECT_EQ(rec[34], 0);
}

// Field lists come from descriptions the server gives: a list whose field
// numbers or offsets would not fit is refused before anything is laid out.
TEST(DataLayout, FieldListsTooLargeForARecordAreRefused) {
  struct Row {
    const char* label;
    int32_t fields;
    int32_t fieldSize;
    const char* message;
  } rows[] = {
      {"65535 fields fit", 65535, 1, nullptr},
      {"65536 fields", 65536, 1, "A record cannot hold more than 65535 fields"},
      {"data area past 2^31 - 1", 3, 1 << 30, "Record size exceeds 2147483647 bytes"},
      {"indicators push the record past 2^31 - 1", 2, (1 << 30) - 1,
       "Record size exceeds 2147483647 bytes"},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    for (int32_t i = 0; i < r.fields; ++i) AddField(data, "F", dtInt8)->Size = r.fieldSize;
    if (!r.message) {
      LayOut(data);
      EXPECT_EQ(data.RecordSize, 2 * r.fields) << r.label;  // data and indicator bytes
      continue;
    }
    try {
      LayOut(data);
      ADD_FAILURE() << r.label << ": no error";
    } catch (const EIntOverflow& e) {
      EXPECT_STREQ(e.what(), r.message) << r.label;
    }
  }
}

// ---- field values ----

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
template <typename T>
std::vector<uint8_t> BytesOf(T v) {
  return Bytes(&v, sizeof v);
}
std::vector<uint8_t> Text(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}
std::vector<uint8_t> Wide(const std::u16string& s) { return Bytes(s.data(), s.size() * 2); }
// A 16-bit length word followed by the bytes.
std::vector<uint8_t> WithLen(uint16_t len, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> v(2 + tail.size());
  std::memcpy(v.data(), &len, 2);
  std::copy(tail.begin(), tail.end(), v.begin() + 2);
  return v;
}

// GetField of a non-null field gives `expected` (field-data form) and
// `expectedLen`, and writes nothing past the form.
void ExpectFieldData(TData& data, TFieldDesc* f, void* recBuf, const std::vector<uint8_t>& expected,
                     uint16_t expectedLen, const std::string& label) {
  std::vector<uint8_t> out(expected.size() + 16, 0xCC);
  uint16_t len = 0xFFFF;
  bool isBlank = true;
  data.GetField(f, recBuf, out.data(), len, false, isBlank);
  EXPECT_FALSE(isBlank) << label;
  EXPECT_EQ(len, expectedLen) << label;
  EXPECT_EQ(Bytes(out.data(), expected.size()), expected) << label;
  EXPECT_EQ(out[expected.size()], 0xCC) << label << ": wrote past the value";
}

// Every type code written in field-data form with PutField and read back
// with GetField.  Day numbers and millisecond counts are Python's:
// date(2000, 1, 1).toordinal() = 730120, 12:00 = 43200000 ms, and the
// dtDateTime form of 2000-01-01 12:00 is 730120 * 86400000 + 43200000.
TEST(DataFieldValues, EveryTypeRoundTripsThroughPutFieldAndGetField) {
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 59, 999999};
  TSQLTimeStampOffset tso{1999, 12, 31, 1, 2, 3, 500000, -3, 30};
  uint8_t bcd[34] = {10, 2, 0x12, 0x34, 0x56};
  uint8_t ext[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  uint8_t sqlTime[12] = {12, 0, 30, 0, 15, 0, 0, 0, 0x40, 0x42, 0x0F, 0};
  struct Row {
    const char* label;
    uint16_t dataType;
    uint16_t length;
    std::vector<uint8_t> in;  // field-data form given to PutField
    uint16_t inLen;
    std::vector<uint8_t> out;  // field-data form GetField gives back
    uint16_t outLen;
  } rows[] = {
      {"string", dtString, 10, Text("hello"), 5, Text(std::string("hello\0", 6)), 5},
      {"string cut to Length", dtString, 3, Text("hello"), 5, Text(std::string("hel\0", 4)), 3},
      {"ext string", dtExtString, 10, Text("hello"), 5, Text(std::string("hello\0", 6)), 5},
      {"ext string cut", dtExtString, 2, Text("hello"), 5, Text(std::string("he\0", 3)), 2},
      {"wide string", dtWideString, 4, Wide(u"h\u00e9"), 2, Wide(std::u16string(u"h\u00e9\0", 3)), 2},
      {"wide string cut", dtWideString, 1, Wide(u"ab"), 2, Wide(std::u16string(u"a\0", 2)), 1},
      {"ext wide string", dtExtWideString, 9, Wide(u"\u4e2d\u6587"), 2,
       Wide(std::u16string(u"\u4e2d\u6587\0", 3)), 2},
      {"int8 (16-bit form)", dtInt8, 0, BytesOf<int16_t>(-5), 0, BytesOf<int16_t>(-5), 0},
      {"int16", dtInt16, 0, BytesOf<int16_t>(-30000), 0, BytesOf<int16_t>(-30000), 0},
      {"int32", dtInt32, 0, BytesOf<int32_t>(-2000000000), 0, BytesOf<int32_t>(-2000000000), 0},
      {"int64", dtInt64, 0, BytesOf<int64_t>(-9000000000000000000), 0,
       BytesOf<int64_t>(-9000000000000000000), 0},
      {"uint8", dtUInt8, 0, BytesOf<uint16_t>(250), 0, BytesOf<uint16_t>(250), 0},
      {"uint16", dtUInt16, 0, BytesOf<uint16_t>(65000), 0, BytesOf<uint16_t>(65000), 0},
      {"uint32 reads zero-extended to 64 bits", dtUInt32, 0, BytesOf<uint32_t>(4000000000u), 0,
       BytesOf<uint64_t>(4000000000u), 0},
      {"uint64", dtUInt64, 0, BytesOf<uint64_t>(18000000000000000000u), 0,
       BytesOf<uint64_t>(18000000000000000000u), 0},
      {"single stored as float, read as double", dtSingle, 0, BytesOf<double>(1.5), 0,
       BytesOf<double>(1.5), 0},
      {"single loses what a float cannot hold", dtSingle, 0, BytesOf<double>(0.1), 0,
       BytesOf<double>(static_cast<float>(0.1)), 0},
      {"float", dtFloat, 0, BytesOf<double>(-2.25e300), 0, BytesOf<double>(-2.25e300), 0},
      {"extended", dtExtended, 0, Bytes(ext, 10), 0, Bytes(ext, 10), 0},
      {"currency", dtCurrency, 0, BytesOf<double>(12.5), 0, BytesOf<double>(12.5), 0},
      {"bcd", dtBCD, 0, BytesOf<int64_t>(123456), 0, BytesOf<int64_t>(123456), 0},
      {"fmtbcd", dtFMTBCD, 0, Bytes(bcd, 34), 0, Bytes(bcd, 34), 0},
      {"date", dtDate, 0, BytesOf<int32_t>(730120), 0, BytesOf<int32_t>(730120), 0},
      {"date 0001-01-01", dtDate, 0, BytesOf<int32_t>(1), 0, BytesOf<int32_t>(1), 0},
      {"time", dtTime, 0, BytesOf<int32_t>(43200000), 0, BytesOf<int32_t>(43200000), 0},
      {"date-time", dtDateTime, 0, BytesOf<double>(730120.0 * 86400000 + 43200000), 0,
       BytesOf<double>(730120.0 * 86400000 + 43200000), 0},
      {"date-time before 1899-12-30", dtDateTime, 0, BytesOf<double>(693593.0 * 86400000 + 21600000),
       0, BytesOf<double>(693593.0 * 86400000 + 21600000), 0},
      {"sql timestamp keeps microseconds", dtSQLTimeStamp, 0, BytesOf(ts), 0, BytesOf(ts), 0},
      {"sql timestamp offset", dtSQLTimeStampOffset, 0, BytesOf(tso), 0, BytesOf(tso), 0},
      {"boolean", dtBoolean, 0, BytesOf<int16_t>(-1), 0, BytesOf<int16_t>(-1), 0},
      {"bytes zero-filled to Length", dtBytes, 5, {1, 2, 3}, 3, {1, 2, 3, 0, 0}, 3},
      {"bytes cut to Length", dtBytes, 2, {1, 2, 3}, 3, {1, 2}, 2},
      {"var bytes", dtVarBytes, 5, WithLen(3, {7, 8, 9}), 99, WithLen(3, {7, 8, 9}), 3},
      {"var bytes cut", dtVarBytes, 2, WithLen(3, {7, 8, 9}), 0, WithLen(2, {7, 8}), 2},
      {"ext var bytes", dtExtVarBytes, 40, WithLen(4, {0, 1, 0, 2}), 0,
       WithLen(4, {0, 1, 0, 2}), 4},
      {"ext var bytes empty", dtExtVarBytes, 40, WithLen(0, {}), 0, WithLen(0, {}), 0},
      {"guid", dtGuid, 38, Text("{12345678-9ABC-DEF0-1234-56789ABCDEF0}"), 38,
       Text(std::string("{12345678-9ABC-DEF0-1234-56789ABCDEF0}\0", 39)), 38},
      {"sql time", dtSQLTime, 0, Bytes(sqlTime, 12), 0, Bytes(sqlTime, 12), 0},
      {"sql timestamp time", dtSQLTimeStampTime, 0, BytesOf(ts), 0, BytesOf(ts), 0},
      {"unknown code: 8 bytes", dtUnknown, 0, BytesOf<uint64_t>(0x0102030405060708u), 0,
       BytesOf<uint64_t>(0x0102030405060708u), 0},
      {"database-layer code: 8 bytes", dtNumber, 0, BytesOf<uint64_t>(42), 0,
       BytesOf<uint64_t>(42), 0},
      {"code outside the tables", 999, 0, BytesOf<uint64_t>(7), 0, BytesOf<uint64_t>(7), 0},
      // 8 bytes with a length word: 6 value bytes, the rest is the next field's.
      {"fixed char kind", dtFixedChar, 0, Text("abcdefgh"), 0, Text("abcdef"), 0},
      {"fixed wide char kind", dtFixedWideChar, 0, Wide(u"wxyz"), 0, Wide(u"wxy"), 0},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    AddField(data, "X", dtInt32);
    TFieldDesc* f = AddField(data, "F", r.dataType, r.length);
    TFieldDesc* after = AddField(data, "Y", dtInt16);
    LayOut(data);
    TNewRec rec(data, true);
    const int16_t guard = 0x3C3C;
    data.PutField(after, rec.Buf, &guard, 0);
    data.PutField(f, rec.Buf, r.in.data(), r.inLen);
    int16_t guardAfter;
    std::memcpy(&guardAfter, rec.Bytes() + after->DataOffset, 2);
    EXPECT_EQ(guardAfter, guard) << r.label << ": wrote into the next field";
    EXPECT_FALSE(data.GetNull(f, rec.Buf)) << r.label;
    ExpectFieldData(data, f, rec.Buf, r.out, r.outLen, r.label);
    data.FreeComplexFields(rec.Buf, true);
  }
}

// The value's bytes as a variant read gives them: text without a zero unit.
std::vector<uint8_t> VariantBytes(const TVariant& v) {
  if (v.VarType() == varString) return Text(v.StrRef());
  if (v.VarType() == varUString || v.VarType() == varOleStr) return Wide(v.WideRef());
  const TBytes b = v.AsBytes();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// A length word larger than the field holds (the fetch paths write it) is
// read as the field's room; heap text ends at its zero unit, heap bytes at
// the end of their buffer.  The field is the last of its record, so that a
// read past it leaves the record.
TEST(DataFieldValues, LengthWordsPastTheFieldAreCutToWhatItHolds) {
  const std::string guid = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
  struct Row {
    const char* label;
    uint16_t dataType;
    uint16_t length;
    std::vector<uint8_t> in;  // field-data form given to PutField
    uint16_t inLen;
    std::vector<uint8_t> out;  // field-data form GetField gives back
    uint16_t outLen;
    std::vector<uint8_t> value;  // what the variant reads hold
  } rows[] = {
      {"string", dtString, 5, Text("abcde"), 5, Text(std::string("abcde\0", 6)), 5, Text("abcde")},
      {"wide string", dtWideString, 3, Wide(u"xyz"), 3, Wide(std::u16string(u"xyz\0", 4)), 3,
       Wide(u"xyz")},
      {"bytes", dtBytes, 4, {1, 2, 3, 4}, 4, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {"var bytes", dtVarBytes, 4, WithLen(4, {1, 2, 3, 4}), 0, WithLen(4, {1, 2, 3, 4}), 4,
       {1, 2, 3, 4}},
      {"guid", dtGuid, 38, Text(guid), 38, Text(guid + std::string(1, '\0')), 38, Text(guid)},
      {"ext string", dtExtString, 20, Text("abc"), 3, Text(std::string("abc\0", 4)), 3, Text("abc")},
      {"ext wide string", dtExtWideString, 20, Wide(u"xy"), 2, Wide(std::u16string(u"xy\0", 3)), 2,
       Wide(u"xy")},
      // 2 + 6 bytes fill a heap buffer (sizes go by 8).
      {"ext var bytes: the buffer's own count", dtExtVarBytes, 20, WithLen(6, {1, 2, 3, 4, 5, 6}),
       0, WithLen(6, {1, 2, 3, 4, 5, 6}), 6, {1, 2, 3, 4, 5, 6}},
  };
  const uint16_t kTooLong = 60000;
  for (const Row& r : rows) {
    TOneRowData data;
    TFieldDesc* f = AddField(data, "F", r.dataType, r.length);
    LayOut(data);
    TNewRec rec(data, true);
    data.PutField(f, rec.Buf, r.in.data(), r.inLen);
    if (r.dataType == dtExtVarBytes)
      WriteLengthWord(ReadSlot(rec.Bytes() + f->DataOffset), kTooLong);
    else
      WriteLengthWord(rec.Bytes() + f->Offset, kTooLong);

    ExpectFieldData(data, f, rec.Buf, r.out, r.outLen, r.label);

    TVariant v;
    data.GetFieldAsVariant(f, rec.Buf, v);
    EXPECT_EQ(VariantBytes(v), r.value) << r.label << ", GetFieldAsVariant";
    data.GetRecordFieldAsVariant(f, rec.Buf, v);
    EXPECT_EQ(VariantBytes(v), r.value) << r.label << ", GetRecordFieldAsVariant";

    if (!data.IsComplexDataType(r.dataType)) {
      uint16_t len, dataType;
      bool hasParent, isFixed, isBlank, native;
      data.GetFieldValuePtr(f, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native);
      EXPECT_EQ(len, r.outLen) << r.label << ", GetFieldValuePtr";
      data.GetFieldBuf(rec.Buf, f, len, isBlank, native);
      EXPECT_EQ(len, r.outLen) << r.label << ", GetFieldBuf";
    } else {
      // A copy holds what the source's buffer held.
      TNewRec copy(data, true);
      data.CopyComplexField(rec.Buf, copy.Buf, f);
      data.SetNull(f, copy.Buf, false);
      ExpectFieldData(data, f, copy.Buf, r.out, r.outLen, std::string(r.label) + ", copy");
      data.FreeComplexFields(copy.Buf, true);
    }
    data.FreeComplexFields(rec.Buf, true);
  }
}

TEST(DataFieldValues, VariantAndBlobSlotsRoundTrip) {
  TOneRowData data;
  TFieldDesc* v = AddField(data, "V", dtVariant);
  TFieldDesc* b = AddField(data, "B", dtBlob);
  LayOut(data);
  TNewRec rec(data, true);

  TVariant in(u"text");
  data.PutField(v, rec.Buf, &in, 0);
  TVariant out;
  bool isBlank;
  data.GetField(v, rec.Buf, &out, isBlank);
  EXPECT_FALSE(isBlank);
  EXPECT_EQ(out.AsWideString(), u"text");

  TBlob* blob = data.GetBlob(b, rec.Buf);
  TSharedRef<TBlob> other = TBlob::Create();
  void* handle = other->GetHandle();
  data.PutField(b, rec.Buf, &handle, 0);
  void* read = nullptr;
  data.GetField(b, rec.Buf, &read, isBlank);
  EXPECT_EQ(read, other.Get());
  // Put the record's own blob back so the record releases what it holds.
  void* own = blob;
  data.PutField(b, rec.Buf, &own, 0);
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataFieldValues, NullsAndPureNullTests) {
  TOneRowData data;
  TFieldDesc* s = AddField(data, "S", dtString, 4);
  TFieldDesc* e = AddField(data, "E", dtExtString, 4);
  TFieldDesc* m = AddField(data, "M", dtMemo);
  LayOut(data);
  TNewRec rec(data, true);

  // A null dest only tests for null.
  uint16_t len = 77;
  bool isBlank = false;
  data.GetField(s, rec.Buf, nullptr, len, false, isBlank);
  EXPECT_TRUE(isBlank);
  EXPECT_EQ(len, 0);
  data.PutField(s, rec.Buf, "ab", 2);
  data.GetField(s, rec.Buf, nullptr, len, false, isBlank);
  EXPECT_FALSE(isBlank);
  EXPECT_EQ(len, 0);

  // A null heap text delivers nothing; a null blob still delivers its blob.
  char buf[8] = "zzzzzzz";
  data.GetField(e, rec.Buf, buf, len, false, isBlank);
  EXPECT_TRUE(isBlank);
  EXPECT_STREQ(buf, "zzzzzzz");
  void* blob = nullptr;
  data.GetField(m, rec.Buf, &blob, len, false, isBlank);
  EXPECT_TRUE(isBlank);
  EXPECT_NE(blob, nullptr);

  // A null source makes the field null.
  data.PutField(s, rec.Buf, nullptr, 0);
  EXPECT_TRUE(data.GetNull(s, rec.Buf));
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataFieldValues, BlobNullMarkFollowsTheBlobsContent) {
  TOneRowData data;
  TFieldDesc* m = AddField(data, "M", dtMemo);
  LayOut(data);
  TNewRec rec(data, true);
  const size_t indicator = static_cast<size_t>(data.DataSize);
  ASSERT_EQ(rec.Bytes()[indicator], 1);

  // Marked null but holding data: not null, and the mark is cleared.
  TBlob* blob = data.GetBlob(m, rec.Buf);
  blob->SetAsString("abc");
  EXPECT_FALSE(data.GetNull(m, rec.Buf));
  EXPECT_EQ(rec.Bytes()[indicator], 0);
  // Setting it null empties the blob.
  data.SetNull(m, rec.Buf, true);
  EXPECT_EQ(blob->GetSize(), 0u);
  EXPECT_TRUE(data.GetNull(m, rec.Buf));
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataFieldValues, TextIsTrimmedByTheFlagOfItsKind) {
  struct Row {
    const char* label;
    uint16_t dataType;
    bool fixed, trimFixed, trimVar;
    uint16_t expectedLen;
  } rows[] = {
      {"var text, no trim", dtString, false, true, false, 6},
      {"var text, trimmed", dtString, false, false, true, 5},
      {"fixed text, trimmed", dtString, true, true, false, 5},
      {"fixed text, var flag only", dtString, true, false, true, 6},
      {"heap text, trimmed", dtExtString, false, false, true, 5},
      {"wide text, trimmed", dtWideString, false, false, true, 5},
      {"heap wide text, trimmed", dtExtWideString, true, true, false, 5},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    TFieldDesc* f = AddField(data, "T", r.dataType, 10);
    f->Fixed = r.fixed;
    data.TrimFixedChar = r.trimFixed;
    data.TrimVarChar = r.trimVar;
    LayOut(data);
    TNewRec rec(data, false);
    const bool wide = r.dataType == dtWideString || r.dataType == dtExtWideString;
    std::u16string wtext(u"ab  \0 ", 6);
    std::string text("ab  \0 ", 6);
    if (wide)
      data.PutField(f, rec.Buf, wtext.data(), 6);
    else
      data.PutField(f, rec.Buf, text.data(), 6);
    char16_t out[16];
    uint16_t len;
    bool isBlank;
    data.GetField(f, rec.Buf, out, len, false, isBlank);
    EXPECT_EQ(len, r.expectedLen) << r.label;
    if (r.expectedLen == 5) {
      // Only the last blank goes: the zero character before it is text.
      // The trim writes a zero after the kept text.
      if (wide)
        EXPECT_EQ(out[5], 0) << r.label;
      else
        EXPECT_EQ(reinterpret_cast<char*>(out)[5], 0) << r.label;
    }
    data.FreeComplexFields(rec.Buf, false);
  }
}

TEST(DataFieldValues, EmptyTextIsNullOnlyWhereTheServerSaysSo) {
  for (bool emptyIsNull : {false, true}) {
    for (uint16_t dt : {dtString, dtExtString, dtWideString, dtExtWideString, dtVarBytes}) {
      TOneRowData data;
      data.ServerEmptyStrIsNull = emptyIsNull;
      TFieldDesc* f = AddField(data, "T", dt, 5);
      LayOut(data);
      TNewRec rec(data, false);
      uint16_t zero = 0;
      data.PutField(f, rec.Buf, &zero, 0);
      const bool expectNull = emptyIsNull && dt != dtVarBytes;
      EXPECT_EQ(data.GetNull(f, rec.Buf), expectNull) << "type " << dt << ", flag " << emptyIsNull;
      data.FreeComplexFields(rec.Buf, false);
    }
  }
}

class TEolData : public TOneRowData {
 public:
  bool NeedConvertEOL() override { return true; }
};

TEST(DataFieldValues, LineFeedsBecomeCrLfWithinTheLengthWhenTheDataAsks) {
  TEolData data;
  TFieldDesc* s = AddField(data, "S", dtString, 4);
  TFieldDesc* w = AddField(data, "W", dtExtWideString, 10);
  LayOut(data);
  TNewRec rec(data, false);
  data.PutField(s, rec.Buf, "a\nbc", 4);
  char out[8];
  uint16_t len;
  bool isBlank;
  data.GetField(s, rec.Buf, out, len, false, isBlank);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(out, 5), std::string("a\r\nb\0", 5));
  data.PutField(w, rec.Buf, u"x\ny", 3);
  char16_t wout[12];
  data.GetField(w, rec.Buf, wout, len, false, isBlank);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::u16string(wout, 5), std::u16string(u"x\r\ny\0", 5));
  data.FreeComplexFields(rec.Buf, false);
}

// Expected values: Python's Decimal(x).quantize(10**-scale, ROUND_HALF_UP)
// of the double, except 2.675: the value is scaled in double arithmetic, and
// 2.675 * 100 is exactly 267.5 there (Python: 2.675 * 100 == 267.5), which
// rounds away from zero.
TEST(DataFieldValues, FloatsAreRoundedToTheFieldsScaleUnlessExact) {
  struct Row {
    double in;
    uint16_t scale;
    bool exact;
    double expected;
  } rows[] = {
      {1.005, 2, false, 1.0},       {1.235, 2, false, 1.24},   {-1.235, 2, false, -1.24},
      {2.675, 2, false, 2.68},      {0.125, 2, false, 0.13},   {-0.125, 2, false, -0.13},
      {123.4567, 3, false, 123.457}, {1.23456, 2, false, 1.23}, {1.005, 0, false, 1.005},
      {1.23456, 2, true, 1.23456},  {4.9e-324, 2, false, 4.9e-324},
      {1125899906842624.5, 2, false, 1125899906842624.5},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    TFieldDesc* f = AddField(data, "F", dtFloat);
    f->Scale = r.scale;
    LayOut(data);
    TRecBuf rec(data);
    data.InitRecord(rec.Buf);
    data.PutField(f, rec.Buf, &r.in, 0, false, r.exact);
    double out;
    bool isBlank;
    data.GetField(f, rec.Buf, &out, isBlank);
    EXPECT_EQ(out, r.expected) << r.in << " scale " << r.scale << " exact " << r.exact;
  }
  EXPECT_EQ(RoundToScale(2, 1e16 + 0.0), 1e16);
  EXPECT_EQ(RoundToScale(3, -0.0), -0.0);
}

// The stored form of the three date types is the date-time double; the
// field-data form is the day number, the milliseconds of the day, or the
// millisecond count from 0001-01-01 (day 1).
TEST(DataFieldValues, DateTimesConvertBetweenStoredAndFieldDataForms) {
  TOneRowData data;
  TFieldDesc* d = AddField(data, "D", dtDate);
  TFieldDesc* t = AddField(data, "T", dtTime);
  TFieldDesc* dt = AddField(data, "DT", dtDateTime);
  LayOut(data);
  TRecBuf rec(data);
  auto stored = [&](TFieldDesc* f) {
    double v;
    std::memcpy(&v, rec.Bytes() + f->DataOffset, 8);
    return v;
  };
  auto store = [&](TFieldDesc* f, double v) { std::memcpy(rec.Bytes() + f->DataOffset, &v, 8); };
  data.InitRecord(rec.Buf);

  // 2000-01-01 is 36526 days after 1899-12-30 (Python date arithmetic).
  store(d, 36526.75);
  int32_t day;
  bool isBlank;
  data.SetNull(d, rec.Buf, false);
  data.GetField(d, rec.Buf, &day, isBlank);
  EXPECT_EQ(day, 730120);
  store(t, 0.5);
  data.SetNull(t, rec.Buf, false);
  int32_t ms;
  data.GetField(t, rec.Buf, &ms, isBlank);
  EXPECT_EQ(ms, 43200000);
  // Sub-millisecond parts round to the millisecond.
  store(dt, 36526.5 + 0.4 / 86400000.0);
  data.SetNull(dt, rec.Buf, false);
  double total;
  data.GetField(dt, rec.Buf, &total, isBlank);
  EXPECT_EQ(total, 730120.0 * 86400000 + 43200000);

  int32_t inDay = 730120;
  data.PutField(d, rec.Buf, &inDay, 0);
  EXPECT_EQ(stored(d), 36526.0);
  int32_t inMs = 21600000;
  data.PutField(t, rec.Buf, &inMs, 0);
  EXPECT_EQ(stored(t), 0.25);
  // 1899-12-29 06:00 is -1.25: the time is taken off the negative day.
  double inTotal = 693593.0 * 86400000 + 21600000;
  data.PutField(dt, rec.Buf, &inTotal, 0);
  EXPECT_EQ(stored(dt), -1.25);
}

TEST(DataFieldValues, DayAndTimeOutOfRangeRaiseAndLeaveTheRecord) {
  TOneRowData data;
  TFieldDesc* d = AddField(data, "D", dtDate);
  TFieldDesc* t = AddField(data, "T", dtTime);
  TFieldDesc* dt = AddField(data, "DT", dtDateTime);
  LayOut(data);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  const double before = 12.5;
  for (TFieldDesc* f : {d, t, dt}) std::memcpy(rec.Bytes() + f->DataOffset, &before, 8);
  struct Row {
    TFieldDesc* field;
    std::vector<uint8_t> in;
    const char* message;
  } rows[] = {
      {d, BytesOf<int32_t>(0), "'0.0' is not a valid timestamp"},
      {d, BytesOf<int32_t>(-3), "'-3.0' is not a valid timestamp"},
      {t, BytesOf<int32_t>(-1), "'693594.-1' is not a valid timestamp"},
      {dt, BytesOf<double>(5.0), "'0.5' is not a valid timestamp"},
      {dt, BytesOf<double>(-86400000.0 * 2), "'-2.0' is not a valid timestamp"},
      {dt, BytesOf<double>(1e300), "'0.0' is not a valid timestamp"},
  };
  for (const Row& r : rows) {
    try {
      data.PutField(r.field, rec.Buf, r.in.data(), 0);
      ADD_FAILURE() << r.message << ": no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    double after;
    std::memcpy(&after, rec.Bytes() + r.field->DataOffset, 8);
    EXPECT_EQ(after, before) << r.message;
  }
}

// ---- child fields ----

// An object value whose attributes live in a map; reads hand out malloc'd
// copies as the database layer does.
class TMapObject : public TDBObject {
 public:
  bool GetIsNull() override { return false; }
  bool GetAttrIsNull(const std::string& name) override { return !Values.contains(name); }
  void GetAttributeInfo(const std::string& name, void*& buffer, uint16_t& length, bool& isNull,
                        bool& noValue) override {
    Reads.push_back(name);
    auto it = Values.find(name);
    if (it == Values.end()) {
      buffer = nullptr;
      isNull = noValue = true;
      return;
    }
    buffer = std::malloc(it->second.size() + 1);
    std::memcpy(buffer, it->second.data(), it->second.size());
    length = static_cast<uint16_t>(it->second.size());
    isNull = noValue = false;
  }
  void SetAttributeValue(const std::string& name, const void* value, uint16_t len) override {
    Writes.push_back(name);
    if (!value)
      Values.erase(name);
    else
      Values[name] = std::string(static_cast<const char*>(value), len);
  }

  std::map<std::string, std::string> Values;
  std::vector<std::string> Reads, Writes;
};

TEST(DataChildFields, ChildFieldsAreReadAndWrittenThroughTheTopLevelObject) {
  TOneRowData data;
  TFieldDesc* a = AddField(data, "A", dtObject);
  TFieldDesc* b = AddField(data, "B", dtObject);
  b->SetParentField(a);
  TFieldDesc* c = AddField(data, "C", dtInt32);
  c->SetParentField(b);
  TFieldDesc* arr = AddField(data, "ARR", dtArray);
  arr->SetParentField(a);
  TFieldDesc* e1 = AddField(data, "[1]", dtString, 10);
  e1->SetParentField(arr);
  LayOut(data);
  // Child fields take no room in the data area, but have indicators.
  EXPECT_EQ(data.DataSize, 8);
  EXPECT_EQ(data.RecordSize, 8 + 5 + 1);

  TFieldDesc* top = nullptr;
  EXPECT_EQ(TData::BuildChildFieldPath(c, top), "B.C");
  EXPECT_EQ(top, a);
  EXPECT_EQ(TData::BuildChildFieldPath(e1, top), "ARR[1]");
  EXPECT_EQ(TData::BuildChildFieldPath(b, top), "B");

  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  TData::PutObjectAt(rec.Bytes() + a->DataOffset, nullptr);
  // Without an object: null, nothing to read, writes go nowhere.
  EXPECT_TRUE(data.GetNull(c, rec.Buf));
  int32_t v = 5;
  data.PutField(c, rec.Buf, &v, 4);

  auto obj = TSharedRef<TMapObject>::Adopt(new TMapObject);
  TData::PutObjectAt(rec.Bytes() + a->DataOffset, obj.Get());
  EXPECT_TRUE(data.GetNull(c, rec.Buf));
  v = 77;
  data.PutField(c, rec.Buf, &v, 4);
  EXPECT_FALSE(data.GetNull(c, rec.Buf));
  int32_t out = 0;
  uint16_t len;
  bool isBlank;
  data.GetField(c, rec.Buf, &out, len, false, isBlank);
  EXPECT_FALSE(isBlank);
  EXPECT_EQ(out, 77);
  data.PutField(e1, rec.Buf, "xy", 2);
  char text[12];
  data.GetField(e1, rec.Buf, text, len, false, isBlank);
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(text, "xy");
  EXPECT_EQ(obj->Values["ARR[1]"], "xy");

  // Null writes a null; not-null leaves the attribute alone.
  obj->Writes.clear();
  data.SetNull(c, rec.Buf, false);
  EXPECT_TRUE(obj->Writes.empty());
  EXPECT_EQ(obj->Values.count("B.C"), 1u);
  data.SetNull(c, rec.Buf, true);
  EXPECT_EQ(obj->Writes, std::vector<std::string>{"B.C"});
  EXPECT_TRUE(data.GetNull(c, rec.Buf));

  // The value pointer of a child field is the object's buffer; the caller
  // frees it.
  uint16_t dataType;
  bool hasParent, isFixed, native;
  void* p = data.GetFieldValuePtr(e1, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(native);
  EXPECT_TRUE(hasParent);
  EXPECT_EQ(std::string(static_cast<char*>(p), len), "xy");
  std::free(p);
}

TEST(DataFieldValues, ValuePointersLocateTheStoredValue) {
  TOneRowData data;
  TFieldDesc* s = AddField(data, "S", dtString, 4);
  TFieldDesc* e = AddField(data, "E", dtExtString, 4);
  TFieldDesc* m = AddField(data, "M", dtMemo);
  LayOut(data);
  TNewRec rec(data, true);
  uint16_t len, dataType;
  bool hasParent, isFixed, isBlank, native;
  EXPECT_EQ(data.GetFieldValuePtr(s, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native),
            nullptr);
  EXPECT_EQ(data.GetFieldValuePtr(e, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native),
            nullptr);
  EXPECT_EQ(data.GetFieldValuePtr(m, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native),
            rec.Bytes() + m->DataOffset);
  EXPECT_TRUE(isBlank);
  data.PutField(s, rec.Buf, "abc", 3);
  EXPECT_EQ(data.GetFieldValuePtr(s, rec.Buf, len, dataType, hasParent, isFixed, isBlank, native),
            rec.Bytes() + s->DataOffset);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(dataType, dtString);
  EXPECT_TRUE(native);
  void* lenPtr;
  EXPECT_EQ(TData::GetFieldBufPtrs(rec.Buf, s, lenPtr), rec.Bytes() + s->DataOffset);
  EXPECT_EQ(lenPtr, rec.Bytes() + s->Offset);
  EXPECT_EQ(TData::GetFieldBufPtrs(rec.Buf, m, lenPtr), rec.Bytes() + m->DataOffset);
  EXPECT_EQ(lenPtr, nullptr);
  EXPECT_EQ(data.GetFieldBuf(rec.Buf, s, len, isBlank, native), rec.Bytes() + s->DataOffset);
  EXPECT_EQ(len, 3);
  EXPECT_FALSE(isBlank);
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataFieldValues, SameLayoutNeedsTheSameTypeAndForBytesTheSameLength) {
  TOneRowData data;
  TFieldDesc* b4 = AddField(data, "B4", dtBytes, 4);
  TFieldDesc* b5 = AddField(data, "B5", dtBytes, 5);
  TFieldDesc* s4 = AddField(data, "S4", dtString, 4);
  TFieldDesc* s9 = AddField(data, "S9", dtString, 9);
  TFieldDesc* m1 = AddField(data, "M1", dtMemo);
  TFieldDesc* m2 = AddField(data, "M2", dtMemo);
  EXPECT_FALSE(data.FieldsHaveSameLayout(b4, b5));
  EXPECT_TRUE(data.FieldsHaveSameLayout(b4, b4));
  EXPECT_TRUE(data.FieldsHaveSameLayout(s4, s9));
  EXPECT_FALSE(data.FieldsHaveSameLayout(s4, b4));
  EXPECT_FALSE(data.FieldsHaveSameLayout(m1, m2));
}

// ---- line breaks ----

TEST(DataLineBreaks, CrLfIsAddedAndRemovedWithinTheDestinationLength) {
  struct Row {
    const char* label;
    bool add;
    std::string src;
    int32_t destLen;
    std::string expected;
  } rows[] = {
      {"lone LF", true, "a\nb", 10, "a\r\nb"},
      {"cut inside the pair", true, "a\nb", 2, "a\r"},
      {"CR LF kept", true, "a\r\nb", 10, "a\r\nb"},
      {"lone CR kept", true, "a\rb", 10, "a\rb"},
      {"zero ends the copy", true, std::string("a\0\nb", 4), 10, "a"},
      {"LF at the end", true, "ab\n", 10, "ab\r\n"},
      {"exact fit", true, "\n\n", 4, "\r\n\r\n"},
      {"remove pairs", false, "a\r\nb\r\n", 10, "a\nb\n"},
      {"remove keeps lone CR and LF", false, "a\rb\nc", 10, "a\rb\nc"},
      {"remove copies zeros", false, std::string("a\0b", 3), 10, std::string("a\0b", 3)},
      {"remove cut", false, "abcdef", 3, "abc"},
  };
  for (const Row& r : rows) {
    char dest[32];
    std::memset(dest, 'X', sizeof dest);
    const int32_t srcLen = static_cast<int32_t>(r.src.size());
    const int32_t n = r.add ? AddCRString(r.src.data(), srcLen, dest, r.destLen)
                            : RemoveCRString(r.src.data(), srcLen, dest, r.destLen);
    EXPECT_EQ(std::string(dest, static_cast<size_t>(n)), r.expected) << r.label;
    EXPECT_EQ(dest[n], 0) << r.label;

    // The same in UTF-16, native and big-endian.
    std::u16string wsrc(r.src.begin(), r.src.end()), wexp(r.expected.begin(), r.expected.end());
    char16_t wdest[32];
    const int32_t wn = r.add ? AddCRWideString(wsrc.data(), srcLen, wdest, r.destLen)
                             : RemoveCRWideString(wsrc.data(), srcLen, wdest, r.destLen);
    EXPECT_EQ(std::u16string(wdest, static_cast<size_t>(wn)), wexp) << r.label << " (UTF-16)";
    EXPECT_EQ(wdest[wn], 0) << r.label;
    auto swap = [](std::u16string s) {
      for (char16_t& c : s) c = static_cast<char16_t>((c << 8) | (c >> 8));
      return s;
    };
    std::u16string bsrc = swap(wsrc);
    const int32_t bn = r.add ? AddCRBigEndianWideString(bsrc.data(), srcLen, wdest, r.destLen)
                             : RemoveCRBigEndianWideString(bsrc.data(), srcLen, wdest, r.destLen);
    EXPECT_EQ(std::u16string(wdest, static_cast<size_t>(bn)), swap(wexp))
        << r.label << " (big-endian)";
  }
  // A native LF is not a big-endian one.
  char16_t out[8];
  EXPECT_EQ(AddCRBigEndianWideString(u"a\nb", 3, out, 8), 3);
}

}  // namespace
}  // namespace kx
