#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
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

// A data object that records which fields were marked changed.
class TVarTestData : public TOneRowData {
 public:
  void SetChanged(TFieldDesc* field, void*, bool value) override {
    if (value) Changed.push_back(field->Name);
  }
  std::vector<std::string> Changed;
};

// One data object with one field and one fresh record holding its values.
struct TVarOneField {
  TVarOneField(uint16_t dataType, uint16_t length = 0, uint16_t scale = 0) {
    Field = AddField(Data, "F", dataType, length);
    Field->Scale = scale;
    LayOut(Data);
    Rec = std::make_unique<TNewRec>(Data, true);
  }
  ~TVarOneField() { Data.FreeComplexFields(Rec->Buf, true); }

  void Put(const TVariant& v, bool exactFloat = false) {
    Data.PutRecordFieldAsVariant(Field, Rec->Buf, v, exactFloat);
  }
  TVariant Get(bool useRollback = false) {
    TVariant v;
    Data.GetFieldAsVariant(Field, Rec->Buf, v, useRollback);
    return v;
  }
  bool IsNull() { return Data.GetNull(Field, Rec->Buf); }
  uint8_t* Value() const { return Rec->Bytes() + Field->DataOffset; }

  TVarTestData Data;
  TFieldDesc* Field;
  std::unique_ptr<TNewRec> Rec;
};

bool SameVariant(const TVariant& a, const TVariant& b) {
  return a.VarType() == b.VarType() && a.Equals(b);
}

std::string ShowVariant(const TVariant& v) {
  std::string text;
  try {
    text = v.IsArray() ? std::to_string(v.ByteCount()) + " bytes" : v.AsString();
  } catch (const std::exception&) {
    text = "?";
  }
  return VarTypeName(v.VarType()) + " " + text;
}

enum class TVarError { Convert, Variant, Assertion };

// Runs f; it must raise the kind of error with exactly `message`.
void ExpectVarFailure(const std::function<void()>& f, TVarError kind, const std::string& message,
                      const std::string& label) {
  try {
    f();
    ADD_FAILURE() << label << ": no error";
  } catch (const Exception& e) {
    const bool rightKind = (kind == TVarError::Convert && dynamic_cast<const EConvertError*>(&e)) ||
                           (kind == TVarError::Variant && dynamic_cast<const EVariantError*>(&e)) ||
                           (kind == TVarError::Assertion && dynamic_cast<const EAssertionFailed*>(&e));
    EXPECT_TRUE(rightKind) << label << ": " << e.ClassName();
    EXPECT_EQ(std::string(e.what()), message) << label;
  }
}

TSQLTimeStamp VarStamp(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  return TSQLTimeStamp{y, mo, d, h, mi, s, 0};
}

TVariant Ansi(const std::string& s) { return TVariant(AnsiString(s, CP_ACP)); }

// ---- every type code ----

// Date-time values (days since 1899-12-30) from Python's datetime:
// 2000-01-01 is 36526, 2024-02-29 is 45351.
TEST(DataVariant, EveryTypeCodeRoundTripsOrIsRefusedBothWays) {
  struct Row {
    uint16_t dataType;
    uint16_t length;
    TVariant in, out;
  } rows[] = {
      {dtString, 10, TVariant(u"abc"), Ansi("abc")},
      {dtExtString, 20, TVariant(u"heap text"), Ansi("heap text")},
      {dtWideString, 10, TVariant(u"wide"), TVariant(u"wide")},
      {dtExtWideString, 20, Ansi("heap wide"), TVariant(u"heap wide")},
      {dtInt8, 0, TVariant(int8_t(-5)), TVariant(int8_t(-5))},
      {dtInt16, 0, TVariant(int16_t(-300)), TVariant(int16_t(-300))},
      {dtInt32, 0, TVariant(int32_t(123456)), TVariant(int32_t(123456))},
      {dtInt64, 0, TVariant(int64_t(-5000000000000)), TVariant(int64_t(-5000000000000))},
      {dtUInt8, 0, TVariant(uint8_t(200)), TVariant(uint8_t(200))},
      {dtUInt16, 0, TVariant(uint16_t(60000)), TVariant(uint16_t(60000))},
      {dtUInt32, 0, TVariant(uint32_t(4000000000u)), TVariant(uint32_t(4000000000u))},
      {dtUInt64, 0, TVariant(uint64_t(18000000000000000000u)),
       TVariant(uint64_t(18000000000000000000u))},
      {dtSingle, 0, TVariant(1.5), TVariant(1.5)},
      {dtFloat, 0, TVariant(1.25), TVariant(1.25)},
      {dtExtended, 0, TVariant(-2.75), TVariant(-2.75)},
      {dtCurrency, 0, TVariant::FromCurrency(35000), TVariant(3.5)},
      {dtBCD, 0, TVariant::FromCurrency(12345678), TVariant::FromCurrency(12345678)},
      {dtFMTBCD, 0, MakeBcdVariant(StrToBcd("-1234.5678")), MakeBcdVariant(StrToBcd("-1234.5678"))},
      {dtDate, 0, TVariant::FromDate(36526.0), TVariant::FromDate(36526.0)},
      {dtTime, 0, TVariant::FromDate(0.75), TVariant::FromDate(0.75)},
      {dtDateTime, 0, TVariant::FromDate(45351.5), TVariant::FromDate(45351.5)},
      {dtSQLTimeStamp, 0, MakeSQLTimeStampVariant(VarStamp(2024, 2, 29, 13, 45, 30)),
       MakeSQLTimeStampVariant(VarStamp(2024, 2, 29, 13, 45, 30))},
      {dtSQLTimeStampOffset, 0, MakeSQLTimeStampVariant(VarStamp(1899, 12, 29, 6, 0, 0)),
       MakeSQLTimeStampVariant(VarStamp(1899, 12, 29, 6, 0, 0))},
      {dtBoolean, 0, TVariant(true), TVariant(true)},
      {dtBytes, 4, TVariant::FromBytes({1, 2, 3}), TVariant::FromBytes({1, 2, 3})},
      {dtVarBytes, 4, TVariant::FromBytes({4, 0, 6}), TVariant::FromBytes({4, 0, 6})},
      {dtExtVarBytes, 0, TVariant::FromBytes({9, 8, 7, 6, 5}), TVariant::FromBytes({9, 8, 7, 6, 5})},
      {dtBlob, 0, TVariant::FromBytes({0, 1, 2, 255}), TVariant::FromBytes({0, 1, 2, 255})},
      {dtMemo, 0, Ansi("memo text"), Ansi("memo text")},
      {dtWideMemo, 0, TVariant(u"wide memo"), TVariant(u"wide memo")},
      {dtVariant, 0, TVariant(int32_t(7)), TVariant(int32_t(7))},
      {dtGuid, GuidTextLength, Ansi("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
       Ansi("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
  };
  std::map<uint16_t, const Row*> byType;
  for (const Row& r : rows) byType[r.dataType] = &r;
  std::vector<uint16_t> codes;
  for (uint16_t c = 0; c <= dtXML; ++c) codes.push_back(c);
  for (uint16_t c = dtUndefined; c <= dtAnyData; ++c) codes.push_back(c);
  codes.push_back(dtSQLTime);
  codes.push_back(dtSQLTimeStampTime);

  // One data object with a field of every code.
  TVarTestData data;
  std::vector<TFieldDesc*> fields;
  for (uint16_t c : codes) {
    auto it = byType.find(c);
    fields.push_back(AddField(data, "F" + std::to_string(c), c, it == byType.end() ? 0 : it->second->length));
  }
  LayOut(data);
  TNewRec rec(data, true);

  for (size_t i = 0; i < codes.size(); ++i) {
    TFieldDesc* f = fields[i];
    const std::string label = "type " + std::to_string(codes[i]);
    auto it = byType.find(codes[i]);
    data.Changed.clear();
    if (it == byType.end()) {
      ExpectVarFailure([&] { data.PutRecordFieldAsVariant(f, rec.Buf, TVariant(int32_t(1))); },
                       TVarError::Convert, "Cannot convert type", label + ", put");
      EXPECT_TRUE(data.GetNull(f, rec.Buf)) << label;
      EXPECT_TRUE(data.Changed.empty()) << label;
      data.SetNull(f, rec.Buf, false);
      TVariant v;
      ExpectVarFailure([&] { data.GetFieldAsVariant(f, rec.Buf, v); }, TVarError::Convert,
                       "Cannot convert type " + std::to_string(codes[i]), label + ", get");
      data.SetNull(f, rec.Buf, true);
      continue;
    }
    const Row& r = *it->second;
    data.PutRecordFieldAsVariant(f, rec.Buf, r.in);
    EXPECT_FALSE(data.GetNull(f, rec.Buf)) << label;
    EXPECT_EQ(data.Changed, std::vector<std::string>{f->Name}) << label;
    TVariant out;
    data.GetFieldAsVariant(f, rec.Buf, out);
    EXPECT_TRUE(SameVariant(out, r.out)) << label << ": " << ShowVariant(out);
    TVariant viaPointer;
    data.GetRecordFieldAsVariant(f, rec.Buf, viaPointer);
    EXPECT_TRUE(SameVariant(viaPointer, r.out)) << label << ": " << ShowVariant(viaPointer);

    // Null and empty both make the field null and mark it changed.
    for (const TVariant& none : {TVariant::Null(), TVariant()}) {
      data.Changed.clear();
      data.PutRecordFieldAsVariant(f, rec.Buf, none);
      EXPECT_TRUE(data.GetNull(f, rec.Buf)) << label;
      EXPECT_EQ(data.Changed, std::vector<std::string>{f->Name}) << label;
      data.GetFieldAsVariant(f, rec.Buf, out);
      EXPECT_TRUE(out.IsNull()) << label;
      data.GetRecordFieldAsVariant(f, rec.Buf, out);
      EXPECT_TRUE(out.IsNull()) << label;
      data.PutRecordFieldAsVariant(f, rec.Buf, r.in);
    }
  }
  data.FreeComplexFields(rec.Buf, true);
}

// ---- conversions on store ----

TEST(DataVariant, StoresConvertTheVariantsTheirTypeAccepts) {
  struct Row {
    const char* label;
    uint16_t dataType, length, scale;
    bool exactFloat;
    TVariant in, out;
  } rows[] = {
      {"text into int32", dtInt32, 0, 0, false, TVariant(u"12"), TVariant(int32_t(12))},
      {"double into int16, half to even", dtInt16, 0, 0, false, TVariant(2.5), TVariant(int16_t(2))},
      {"double into int16, other half", dtInt16, 0, 0, false, TVariant(3.5), TVariant(int16_t(4))},
      {"currency into int32, half to even", dtInt32, 0, 0, false, TVariant::FromCurrency(25000),
       TVariant(int32_t(2))},
      {"text into int64", dtInt64, 0, 0, false, TVariant(u"-7"), TVariant(int64_t(-7))},
      {"text past 32 bits into int64", dtInt64, 0, 0, false, TVariant(u"5000000000"),
       TVariant(int64_t(5000000000))},
      {"text past 31 bits into uint32", dtUInt32, 0, 0, false, TVariant(u"4000000000"),
       TVariant(uint32_t(4000000000u))},
      {"text into uint8", dtUInt8, 0, 0, false, TVariant(u"200"), TVariant(uint8_t(200))},
      {"uint64 into uint64", dtUInt64, 0, 0, false, TVariant(uint64_t(18446744073709551615u)),
       TVariant(uint64_t(18446744073709551615u))},
      {"double into float, scale 2", dtFloat, 0, 2, false, TVariant(1.23456), TVariant(1.23)},
      {"double into float, exact", dtFloat, 0, 2, true, TVariant(1.23456), TVariant(1.23456)},
      {"double into float, scale 0", dtFloat, 0, 0, false, TVariant(1.23456), TVariant(1.23456)},
      {"integer into float is not rounded", dtFloat, 0, 2, false, TVariant(int32_t(7)), TVariant(7.0)},
      {"currency into currency field", dtCurrency, 0, 1, false, TVariant::FromCurrency(12345),
       TVariant(1.2)},
      {"double into single, rounded first", dtSingle, 0, 2, false, TVariant(1.23456),
       TVariant(static_cast<double>(1.23f))},
      {"text into float", dtFloat, 0, 0, false, TVariant(u" 2.5 "), TVariant(2.5)},
      {"text with exponent into float", dtFloat, 0, 0, false, TVariant(u"1e3"), TVariant(1000.0)},
      {"text with plus into float", dtFloat, 0, 0, false, TVariant(u"+2"), TVariant(2.0)},
      {"text into float, rounded", dtFloat, 0, 1, false, TVariant(u"0.25"), TVariant(0.3)},
      {"text into extended through the variant", dtExtended, 0, 0, false, TVariant(u"2.5"),
       TVariant(2.5)},
      {"boolean into boolean", dtBoolean, 0, 0, false, TVariant(false), TVariant(false)},
      {"text TRUE into boolean", dtBoolean, 0, 0, false, TVariant(u"TRUE"), TVariant(true)},
      {"text 0 into boolean", dtBoolean, 0, 0, false, TVariant(u"0"), TVariant(false)},
      {"text 0.5 into boolean", dtBoolean, 0, 0, false, TVariant(u"0.5"), TVariant(true)},
      {"integer 2 into boolean", dtBoolean, 0, 0, false, TVariant(int32_t(2)), TVariant(true)},
      {"date text into datetime", dtDateTime, 0, 0, false, TVariant(u"2000-01-01 12:00"),
       TVariant::FromDate(36526.5)},
      {"integer into datetime", dtDateTime, 0, 0, false, TVariant(int32_t(2)), TVariant::FromDate(2.0)},
      {"time stamp into datetime", dtDateTime, 0, 0, false,
       MakeSQLTimeStampVariant(VarStamp(2000, 1, 1, 12, 0, 0)), TVariant::FromDate(36526.5)},
      {"date with a time into date", dtDate, 0, 0, false, TVariant(36526.75),
       TVariant::FromDate(36526.0)},
      {"double into BCD", dtBCD, 0, 0, false, TVariant(1.23456), TVariant::FromCurrency(12346)},
      {"text into BCD", dtBCD, 0, 0, false, TVariant(u"12.34565"), TVariant::FromCurrency(123457)},
      {"double into FMTBCD", dtFMTBCD, 0, 0, false, TVariant(0.1), MakeBcdVariant(StrToBcd("0.1"))},
      {"text into FMTBCD", dtFMTBCD, 0, 0, false, TVariant(u"-00012.500"),
       MakeBcdVariant(StrToBcd("-12.5"))},
      {"date into time stamp", dtSQLTimeStamp, 0, 0, false, TVariant::FromDate(36526.5),
       MakeSQLTimeStampVariant(VarStamp(2000, 1, 1, 12, 0, 0))},
      {"text cut to the length", dtString, 3, 0, false, TVariant(u"abcdef"), Ansi("abc")},
      {"number into text", dtString, 3, 0, false, TVariant(int32_t(42)), Ansi("42")},
      {"heap text cut to the length", dtExtString, 3, 0, false, Ansi("abcdef"), Ansi("abc")},
      {"wide text cut to the length", dtWideString, 2, 0, false, TVariant(u"wxyz"), TVariant(u"wx")},
      {"heap wide text cut", dtExtWideString, 2, 0, false, TVariant(u"wxyz"), TVariant(u"wx")},
      {"empty text", dtString, 3, 0, false, TVariant(u""), Ansi("")},
      {"heap bytes past the length", dtExtVarBytes, 4, 0, false,
       TVariant::FromBytes({1, 2, 3, 4, 5}), TVariant::FromBytes({1, 2, 3, 4, 5})},
      {"empty heap bytes", dtExtVarBytes, 4, 0, false, TVariant::FromBytes({}), TVariant::FromBytes({})},
      {"bytes to the length", dtBytes, 4, 0, false, TVariant::FromBytes({1, 2, 3, 4}),
       TVariant::FromBytes({1, 2, 3, 4})},
      {"text into blob", dtBlob, 0, 0, false, TVariant(u"bytes"),
       TVariant::FromBytes({'b', 'y', 't', 'e', 's'})},
      {"number into memo", dtMemo, 0, 0, false, TVariant(int32_t(5)), Ansi("5")},
      {"empty text into memo", dtMemo, 0, 0, false, Ansi(""), Ansi("")},
      {"8-bit text into wide memo", dtWideMemo, 0, 0, false, Ansi("abc"), TVariant(u"abc")},
      {"any variant into variant", dtVariant, 0, 0, false, TVariant::FromBytes({7}),
       TVariant::FromBytes({7})},
  };
  for (const Row& r : rows) {
    TVarOneField one(r.dataType, r.length, r.scale);
    one.Put(r.in, r.exactFloat);
    EXPECT_FALSE(one.IsNull()) << r.label;
    const TVariant out = one.Get();
    EXPECT_TRUE(SameVariant(out, r.out)) << r.label << ": " << ShowVariant(out);
  }
}

TEST(DataVariant, RefusedStoresRaiseAndLeaveTheValue) {
  struct Row {
    const char* label;
    uint16_t dataType, length;
    TVariant seed, in;
    TVarError kind;
    const char* message;
  } rows[] = {
      {"text 1.5 into int32", dtInt32, 0, TVariant(int32_t(3)), TVariant(u"1.5"), TVarError::Convert,
       "'1.5' is not a valid integer value"},
      {"date into int32", dtInt32, 0, TVariant(int32_t(3)), TVariant::FromDate(1.0),
       TVarError::Convert, "Cannot convert type"},
      {"boolean into int32", dtInt32, 0, TVariant(int32_t(3)), TVariant(true), TVarError::Convert,
       "Cannot convert type"},
      {"byte array into int16", dtInt16, 0, TVariant(int16_t(3)), TVariant::FromBytes({1}),
       TVarError::Convert, "Cannot convert type"},
      {"int32 -1 into uint16", dtUInt16, 0, TVariant(uint16_t(3)), TVariant(int32_t(-1)),
       TVarError::Convert, "Value is out of range: -1"},
      {"int64 past 32 bits into uint32", dtUInt32, 0, TVariant(uint32_t(3)),
       TVariant(int64_t(0x100000005)), TVarError::Convert, "Value is out of range: 4294967301"},
      {"text past 64 bits into int64", dtInt64, 0, TVariant(int64_t(3)), TVariant(u"99999999999999999999"),
       TVarError::Convert, "Value is out of range: 99999999999999999999"},
      {"text with a blank inside into int64", dtInt64, 0, TVariant(int64_t(3)), TVariant(u"5 0"),
       TVarError::Convert, "'5 0' is not a valid integer value"},
      {"currency into uint64", dtUInt64, 0, TVariant(uint64_t(3)), TVariant::FromCurrency(10000),
       TVarError::Convert, "Cannot convert type"},
      {"comma text into float", dtFloat, 0, TVariant(3.0), TVariant(u"1,5"), TVarError::Convert,
       "'1,5' is not a valid floating point value"},
      {"inf text into float", dtFloat, 0, TVariant(3.0), TVariant(u"inf"), TVarError::Convert,
       "'inf' is not a valid floating point value"},
      {"two signs into float", dtFloat, 0, TVariant(3.0), TVariant(u"+-1"), TVarError::Convert,
       "'+-1' is not a valid floating point value"},
      {"boolean into float", dtFloat, 0, TVariant(3.0), TVariant(true), TVarError::Convert,
       "Cannot convert type"},
      {"date into float", dtFloat, 0, TVariant(3.0), TVariant::FromDate(2.0), TVarError::Convert,
       "Cannot convert type"},
      {"comma text into extended", dtExtended, 0, TVariant(3.0), TVariant(u"1,5"),
       TVarError::Variant, "Could not convert variant of type (UnicodeString) into type (Double)"},
      {"yes into boolean", dtBoolean, 0, TVariant(true), TVariant(u"yes"), TVarError::Convert,
       "'yes' is not a valid boolean value"},
      {"date into boolean", dtBoolean, 0, TVariant(true), TVariant::FromDate(1.0),
       TVarError::Convert, "Cannot convert type"},
      {"no date text into datetime", dtDateTime, 0, TVariant::FromDate(5.0), TVariant(u"not a date"),
       TVarError::Variant, "Could not convert variant of type (UnicodeString) into type (Date)"},
      {"bad text into FMTBCD", dtFMTBCD, 0, MakeBcdVariant(StrToBcd("3")), TVariant(u"abc"),
       TVarError::Convert, "'abc' is not a valid BCD value"},
      {"text into time stamp", dtSQLTimeStamp, 0,
       MakeSQLTimeStampVariant(VarStamp(2000, 1, 1, 0, 0, 0)), TVariant(u"2000-01-01"),
       TVarError::Variant, "Invalid variant type cast"},
      {"5 bytes into 4", dtVarBytes, 4, TVariant::FromBytes({3}), TVariant::FromBytes({1, 2, 3, 4, 5}),
       TVarError::Assertion, "Invalid data size"},
      {"5 fixed bytes into 4", dtBytes, 4, TVariant::FromBytes({3}),
       TVariant::FromBytes({1, 2, 3, 4, 5}), TVarError::Assertion, "Invalid data size"},
      {"text into bytes", dtVarBytes, 4, TVariant::FromBytes({3}), TVariant(u"ab"),
       TVarError::Assertion, "Invalid VType"},
      {"two-dimensional byte array", dtVarBytes, 4, TVariant::FromBytes({3}),
       TVariant::CreateArray({{0, 1}, {0, 1}}, varByte), TVarError::Assertion, "Invalid VType"},
      {"text into heap bytes", dtExtVarBytes, 4, TVariant::FromBytes({3}), TVariant(u"ab"),
       TVarError::Assertion, "Invalid VType"},
      {"heap bytes past what the length word counts", dtExtVarBytes, 4, TVariant::FromBytes({3}),
       TVariant::FromBytes(TBytes(65536, 1)), TVarError::Assertion, "Invalid data size"},
      {"byte array into text", dtString, 4, Ansi("x"), TVariant::FromBytes({1}), TVarError::Variant,
       "Could not convert variant of type (Array Byte) into type (String)"},
      {"byte array into wide memo", dtWideMemo, 0, TVariant(u"x"), TVariant::FromBytes({1}),
       TVarError::Variant, "Could not convert variant of type (Array Byte) into type (String)"},
  };
  for (const Row& r : rows) {
    TVarOneField one(r.dataType, r.length);
    one.Put(r.seed);
    one.Data.Changed.clear();
    ExpectVarFailure([&] { one.Put(r.in); }, r.kind, r.message, r.label);
    EXPECT_FALSE(one.IsNull()) << r.label;
    EXPECT_TRUE(one.Data.Changed.empty()) << r.label;
    const TVariant out = one.Get();
    EXPECT_TRUE(SameVariant(out, r.seed)) << r.label << ": " << ShowVariant(out);
  }
}

// The ranges of the two's-complement and unsigned integers of each width.
// A value outside its field's range is refused, whatever variant brings it;
// at the bounds it reads back as it was given.  Null `read`: refused, with
// "Value is out of range: " and `shown`, or (null `shown`) some conversion
// error.
TEST(DataVariant, IntegerStoresRefuseValuesOutsideTheFieldsRange) {
  struct Row {
    uint16_t dataType;
    TVariant in;
    const char* read;
    const char* shown;
  } rows[] = {
      {dtInt8, TVariant(int32_t(-128)), "-128", nullptr},
      {dtInt8, TVariant(int32_t(127)), "127", nullptr},
      {dtInt8, TVariant(int32_t(128)), nullptr, "128"},
      {dtInt8, TVariant(u"-129"), nullptr, "-129"},
      {dtUInt8, TVariant(int32_t(255)), "255", nullptr},
      {dtUInt8, TVariant(u"256"), nullptr, "256"},
      {dtUInt8, TVariant(int32_t(-1)), nullptr, "-1"},
      {dtInt16, TVariant(int32_t(-32768)), "-32768", nullptr},
      {dtInt16, TVariant(u" 32767 "), "32767", nullptr},
      {dtInt16, TVariant(int32_t(70000)), nullptr, "70000"},
      {dtInt16, TVariant(u"-32769"), nullptr, "-32769"},
      {dtInt16, TVariant(32767.4), "32767", nullptr},
      {dtInt16, TVariant(32767.5), nullptr, "32767.5"},
      {dtUInt16, TVariant(int32_t(65535)), "65535", nullptr},
      {dtUInt16, TVariant(int32_t(65536)), nullptr, "65536"},
      {dtUInt16, TVariant(int16_t(-1)), nullptr, "-1"},
      {dtInt32, TVariant(int64_t(-2147483648)), "-2147483648", nullptr},
      {dtInt32, TVariant(u"2147483647"), "2147483647", nullptr},
      {dtInt32, TVariant(3e9), nullptr, "3000000000"},
      {dtInt32, TVariant(int64_t(2147483648)), nullptr, "2147483648"},
      {dtInt32, TVariant(u"-2147483649"), nullptr, "-2147483649"},
      {dtInt32, TVariant(uint64_t(18446744073709551615u)), nullptr, "18446744073709551615"},
      {dtUInt32, TVariant(int64_t(4294967295)), "4294967295", nullptr},
      {dtUInt32, TVariant(u"4294967295"), "4294967295", nullptr},
      {dtUInt32, TVariant(int64_t(4294967296)), nullptr, "4294967296"},
      {dtUInt32, TVariant(int32_t(-1)), nullptr, "-1"},
      {dtInt64, TVariant(u"-9223372036854775808"), "-9223372036854775808", nullptr},
      {dtInt64, TVariant(int64_t(9223372036854775807)), "9223372036854775807", nullptr},
      {dtInt64, TVariant(u"5000000000"), "5000000000", nullptr},
      {dtInt64, TVariant(uint64_t(9223372036854775808u)), nullptr, "9223372036854775808"},
      {dtInt64, TVariant(u"9223372036854775808"), nullptr, "9223372036854775808"},
      {dtInt64, TVariant(u"-9223372036854775809"), nullptr, "-9223372036854775809"},
      {dtInt64, TVariant(1e19), nullptr, "1E19"},
      {dtInt64, TVariant(std::numeric_limits<double>::quiet_NaN()), nullptr, nullptr},
      {dtInt64, TVariant(-std::numeric_limits<double>::infinity()), nullptr, nullptr},
      {dtUInt64, TVariant(uint64_t(18446744073709551615u)), "18446744073709551615", nullptr},
      {dtUInt64, TVariant(u"+18446744073709551615"), "18446744073709551615", nullptr},
      {dtUInt64, TVariant(1.5e19), "15000000000000000000", nullptr},
      {dtUInt64, TVariant(u"18446744073709551616"), nullptr, "18446744073709551616"},
      {dtUInt64, TVariant(int64_t(-1)), nullptr, "-1"},
      {dtUInt64, TVariant(u"-1"), nullptr, "-1"},
      {dtUInt64, TVariant(2e19), nullptr, "2E19"},
      {dtBoolean, TVariant(int32_t(32767)), "True", nullptr},
      {dtBoolean, TVariant(int32_t(-32768)), "True", nullptr},
      {dtBoolean, TVariant(int32_t(65536)), nullptr, "65536"},
      {dtBoolean, TVariant(-32769.0), nullptr, "-32769"},
  };
  for (const Row& r : rows) {
    const std::string label = std::string(VarTypeName(r.in.VarType())) + " " +
                              (r.shown ? r.shown : r.read ? r.read : "?") + " into type " +
                              std::to_string(r.dataType);
    TVarOneField one(r.dataType);
    if (r.read) {
      EXPECT_NO_THROW(one.Put(r.in)) << label;
      EXPECT_EQ(one.IsNull() ? "null" : one.Get().AsString(), r.read) << label;
      continue;
    }
    // A zero stays in place of a refused value.
    one.Put(TVariant(int32_t(0)));
    const TVariant before = one.Get();
    if (r.shown)
      ExpectVarFailure([&] { one.Put(r.in); }, TVarError::Convert,
                       std::string("Value is out of range: ") + r.shown, label);
    else
      EXPECT_THROW(one.Put(r.in), Exception) << label;
    EXPECT_TRUE(SameVariant(one.Get(), before)) << label;
  }
}

TEST(DataVariant, OneByteIntegersTakeTheirWidthFromTheLength) {
  TVarOneField one(dtInt8);
  uint8_t buf[3] = {0xAA, 0xAA, 0xAA};
  one.Data.PutDataAsVariant(buf, nullptr, dtInt8, 1, 0, false, TVariant(int32_t(-2)), false);
  EXPECT_EQ(buf[0], 0xFE);
  EXPECT_EQ(buf[1], 0xAA);
  one.Data.PutDataAsVariant(buf, nullptr, dtInt8, 2, 0, false, TVariant(int32_t(-3)), false);
  EXPECT_EQ(buf[0], 0xFD);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[2], 0xAA);
  one.Data.PutDataAsVariant(buf, nullptr, dtUInt8, 2, 0, false, TVariant(int32_t(200)), false);
  EXPECT_EQ(buf[0], 0xC8);
  EXPECT_EQ(buf[1], 0x00);
  EXPECT_EQ(buf[2], 0xAA);
  ExpectVarFailure(
      [&] { one.Data.PutDataAsVariant(buf, nullptr, dtInt8, 3, 0, false, TVariant(int32_t(1)), false); },
      TVarError::Assertion, "Assertion failure (MemData)", "length 3");
  EXPECT_EQ(buf[0], 0xC8);
}

// ---- reads ----

TEST(DataVariant, DateTimesReadAtTheirTypesPrecision) {
  // 1.6 ms and 0.4 ms past 2000-01-01 00:00; -1.25 is 1899-12-29 06:00.
  struct Row {
    const char* label;
    uint16_t dataType;
    double stored, read;
  } rows[] = {
      {"datetime to the nearest millisecond", dtDateTime, 36526.0 + 1.6 / 86400000,
       36526.0 + 2.0 / 86400000},
      {"datetime below half a millisecond", dtDateTime, 36526.0 + 0.4 / 86400000, 36526.0},
      {"datetime before 1899-12-30", dtDateTime, -1.25, -1.25},
      {"date drops the time", dtDate, 36526.75, 36526.0},
      {"date before 1899-12-30", dtDate, -1.25, -1.0},
      {"time keeps the time of day", dtTime, 36526.25, 0.25},
      {"time before 1899-12-30", dtTime, -1.25, 0.25},
  };
  for (const Row& r : rows) {
    TVarOneField one(r.dataType);
    one.Put(TVariant::FromDate(r.stored));
    double raw;
    std::memcpy(&raw, one.Value(), 8);
    EXPECT_EQ(raw, r.stored) << r.label << ": stored as given";
    const TVariant out = one.Get();
    EXPECT_EQ(out.VarType(), varDate) << r.label;
    EXPECT_DOUBLE_EQ(out.AsDouble(), r.read) << r.label;
  }
}

TEST(DataVariant, AnEmptyGuidReadsAsTheZeroGuid) {
  TVarOneField one(dtGuid, GuidTextLength);
  one.Put(Ansi(""));
  EXPECT_FALSE(one.IsNull());
  EXPECT_TRUE(SameVariant(one.Get(), Ansi("{00000000-0000-0000-0000-000000000000}")));
}

TEST(DataVariant, TextIsTrimmedByTheFlagOfItsKind) {
  struct Row {
    const char* label;
    uint16_t dataType;
    bool fixed, trimFixed, trimVar;
    TVariant in, out;
  } rows[] = {
      {"var text, var trim", dtString, false, false, true, Ansi(std::string("ab \0 ", 5)),
       Ansi(std::string("ab \0", 4))},
      {"var text, fixed trim only", dtString, false, true, false, Ansi("ab  "), Ansi("ab  ")},
      {"fixed text, fixed trim", dtString, true, true, false, Ansi("ab  "), Ansi("ab")},
      {"fixed text, var trim only", dtString, true, false, true, Ansi("ab  "), Ansi("ab  ")},
      {"heap text", dtExtString, false, false, true, Ansi("cd  "), Ansi("cd")},
      {"wide text", dtWideString, false, false, true, TVariant(u"ef  "), TVariant(u"ef")},
      {"heap wide text", dtExtWideString, true, true, false, TVariant(std::u16string(u"gh\0 ", 4)),
       TVariant(std::u16string(u"gh\0", 3))},
      {"all blanks", dtString, false, false, true, Ansi("   "), Ansi("")},
  };
  for (const Row& r : rows) {
    TVarOneField one(r.dataType, 10);
    one.Field->Fixed = r.fixed;
    one.Data.TrimFixedChar = r.trimFixed;
    one.Data.TrimVarChar = r.trimVar;
    one.Put(r.in);
    EXPECT_TRUE(SameVariant(one.Get(), r.out)) << r.label << ": " << ShowVariant(one.Get());
  }
}

// A blob whose reads fail on demand.
class TVarFailingBlob : public TCompressedBlob {
 public:
  using TCompressedBlob::TCompressedBlob;
  uint32_t Read(uint32_t position, uint32_t count, void* dest) override {
    if (Fail) throw Exception("read failed");
    return TCompressedBlob::Read(position, count, dest);
  }
  bool Fail = false;
};

TEST(DataVariant, BlobFieldsReadTheirOldContentWhenAsked) {
  struct Row {
    uint16_t dataType;
    TVariant before, after;
  } rows[] = {
      {dtMemo, Ansi("before"), Ansi("after")},
      {dtWideMemo, TVariant(u"before"), TVariant(u"after")},
      {dtBlob, TVariant::FromBytes({1, 2}), TVariant::FromBytes({3})},
  };
  for (const Row& r : rows) {
    const std::string label = "type " + std::to_string(r.dataType);
    TVarOneField one(r.dataType);
    TBlob* blob = one.Data.GetBlob(one.Field, one.Rec->Buf);
    ASSERT_TRUE(blob->Cached()) << label;
    one.Put(r.before);
    blob->Commit();
    // Without a rollback copy the current content is read either way.
    EXPECT_TRUE(SameVariant(one.Get(true), r.before)) << label;
    one.Put(r.after);
    EXPECT_TRUE(SameVariant(one.Get(true), r.before)) << label;
    EXPECT_FALSE(blob->IsShowingRollback()) << label;
    EXPECT_TRUE(SameVariant(one.Get(false), r.after)) << label;
    TVariant viaPointer;
    one.Data.GetRecordFieldAsVariant(one.Field, one.Rec->Buf, viaPointer, true);
    EXPECT_TRUE(SameVariant(viaPointer, r.before)) << label;
    // An outer reader that shows the old content keeps showing it.
    blob->ShowRollback(true);
    EXPECT_TRUE(SameVariant(one.Get(true), r.before)) << label;
    EXPECT_TRUE(blob->IsShowingRollback()) << label;
    blob->ShowRollback(false);
  }

  // A failing read still switches back to the current content.
  TVarOneField one(dtBlob);
  auto failing = TSharedRef<TVarFailingBlob>::Adopt(new TVarFailingBlob(false));
  failing->SetCached();
  // The record's hold moves from its own blob to the failing one.
  one.Data.GetBlob(one.Field, one.Rec->Buf)->Release();
  one.Data.SetBlob(one.Field, one.Rec->Buf, failing.Get());
  failing->AddRef();
  one.Put(TVariant::FromBytes({1}));
  failing->Commit();
  one.Put(TVariant::FromBytes({2}));
  failing->Fail = true;
  TVariant v;
  EXPECT_THROW(one.Data.GetFieldAsVariant(one.Field, one.Rec->Buf, v, true), Exception);
  EXPECT_FALSE(failing->IsShowingRollback());
}

TEST(DataVariant, ANullBlobReadsAsNull) {
  TVarOneField one(dtMemo);
  TBlob* blob = one.Data.GetBlob(one.Field, one.Rec->Buf);
  one.Data.SetNull(one.Field, one.Rec->Buf, false);
  EXPECT_TRUE(one.Get().IsNull());
  TVariant v;
  TData::BlobToByteArrayVariant(blob, v);
  EXPECT_TRUE(v.IsNull());
  blob->SetAsString("x");
  TData::BlobToByteArrayVariant(blob, v);
  EXPECT_TRUE(SameVariant(v, TVariant::FromBytes({'x'})));
}

// A data object whose stored values are kept "encrypted" (each byte + 1) and
// read through a decrypted copy it allocates.
class TVarDecryptingData : public TVarTestData {
 public:
  void* DecryptFieldBuf(TFieldDesc*, void* valueBuf, uint16_t& dataLen, uint16_t&, bool&, bool&,
                        bool& nativeBuffer) override {
    auto* copy = static_cast<uint8_t*>(std::malloc(dataLen + 1u));
    for (uint16_t i = 0; i < dataLen; ++i) copy[i] = static_cast<uint8_t>(static_cast<uint8_t*>(valueBuf)[i] - 1);
    ++Decrypted;
    nativeBuffer = false;
    return copy;
  }
  int Decrypted = 0;
};

TEST(DataVariant, PointerReadsGoThroughTheDecryptedBuffer) {
  TVarDecryptingData data;
  TFieldDesc* f = AddField(data, "S", dtString, 10);
  LayOut(data);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  data.PutRecordFieldAsVariant(f, rec.Buf, Ansi("IBM"));
  TVariant v;
  data.GetFieldAsVariant(f, rec.Buf, v);
  EXPECT_TRUE(SameVariant(v, Ansi("IBM")));
  EXPECT_EQ(data.Decrypted, 0);
  data.GetRecordFieldAsVariant(f, rec.Buf, v);
  EXPECT_TRUE(SameVariant(v, Ansi("HAL")));
  char stored[3] = {'I', 'B', 'M'};
  data.GetFieldDataAsVariant(f, stored, 3, v);
  EXPECT_TRUE(SameVariant(v, Ansi("HAL")));
  EXPECT_EQ(data.Decrypted, 2);
}

TEST(DataVariant, ValuesOutsideRecordsAndInlineHeapValues) {
  TVarTestData data;
  TFieldDesc* i = AddField(data, "I", dtInt32);
  TFieldDesc* s = AddField(data, "S", dtExtString, 10);
  TFieldDesc* w = AddField(data, "W", dtExtWideString, 10);
  TFieldDesc* b = AddField(data, "B", dtExtVarBytes, 10);
  LayOut(data);
  TVariant v;
  int32_t n = -9;
  data.GetFieldDataAsVariant(i, &n, 0, v);
  EXPECT_TRUE(SameVariant(v, TVariant(int32_t(-9))));

  char text[] = "hello";
  data.GetFieldDataAsVariant(s, text, 5, v, false, true);
  EXPECT_TRUE(SameVariant(v, Ansi("hello")));
  char16_t wide[] = u"hi";
  data.GetFieldDataAsVariant(w, wide, 2, v, false, true);
  EXPECT_TRUE(SameVariant(v, TVariant(u"hi")));
  uint8_t bytes[] = {5, 6};
  data.GetFieldDataAsVariant(b, bytes, 2, v, false, true);
  EXPECT_TRUE(SameVariant(v, TVariant::FromBytes({5, 6})));

  // The same inline values read through a record's value pointer.
  TNewRec rec(data, true);
  data.PutRecordFieldAsVariant(s, rec.Buf, Ansi("abc"));
  data.GetRecordFieldAsVariant(s, rec.Buf, v);
  EXPECT_TRUE(SameVariant(v, Ansi("abc")));
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataVariant, HeapValuesReplaceTheirBuffer) {
  TVarOneField one(dtExtString, 10);
  one.Put(Ansi("first"));
  void* first = ReadSlot(one.Value());
  EXPECT_EQ(TStringHeap::BufUseCount(first), TStringHeap::kOneUser);
  one.Put(Ansi("second"));
  void* second = ReadSlot(one.Value());
  EXPECT_EQ(TStringHeap::BufUseCount(first), TStringHeap::kFreeUseCount);
  EXPECT_NE(second, nullptr);
  EXPECT_STREQ(static_cast<char*>(second), "second");
  EXPECT_EQ(ReadLengthWord(one.Rec->Bytes() + one.Field->Offset), 6);

  TVarOneField bytes(dtExtVarBytes, 10);
  bytes.Put(TVariant::FromBytes({1, 2}));
  const uint8_t* buf = static_cast<uint8_t*>(ReadSlot(bytes.Value()));
  ASSERT_NE(buf, nullptr);
  // The buffer holds its length word, then the bytes.
  EXPECT_EQ(ReadLengthWord(buf), 2);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(buf[3], 2);
  bytes.Put(TVariant::FromBytes({}));
  EXPECT_EQ(ReadSlot(bytes.Value()), nullptr);
  EXPECT_FALSE(bytes.IsNull());
}

TEST(DataVariant, TextInAnotherCodePageIsStoredInTheDefaultOne) {
  if (DefaultSystemCodePage() != 65001) GTEST_SKIP() << "needs UTF-8 as the default code page";
  // 0xE9 is e-acute in code page 1252; UTF-8 C3 A9 (Python's codecs).
  TVarOneField one(dtString, 10);
  one.Put(TVariant(AnsiString("\xE9", 1252)));
  EXPECT_TRUE(SameVariant(one.Get(), Ansi("\xC3\xA9")));
  TVarOneField wide(dtWideString, 10);
  wide.Put(TVariant(AnsiString("\xE9", 1252)));
  EXPECT_TRUE(SameVariant(wide.Get(), TVariant(u"\u00E9")));
  TVarOneField narrow(dtString, 10);
  narrow.Put(TVariant(u"\u00E9"));
  EXPECT_TRUE(SameVariant(narrow.Get(), Ansi("\xC3\xA9")));
}

// Text longer than its field keeps the whole characters that fit: an 8-bit
// field counts bytes (UTF-8 here: e-acute is C3 A9, U+1F600 is F0 9F 98 80,
// from Python's codecs) and a wide one UTF-16 units (U+1F600 is D83D DE00).
// Bytes that start no character each count as one, and text that fits is
// stored as given.
TEST(DataVariant, TextIsCutToItsFieldAtACharacterBoundary) {
  if (DefaultSystemCodePage() != 65001) GTEST_SKIP() << "needs UTF-8 as the default code page";
  struct Row {
    uint16_t Type;
    uint16_t Length;
    const char* Text;  // 8-bit fields
    const char* Stored;
  } rows[] = {
      {dtString, 5, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {dtString, 4, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {dtString, 5, "ab\xF0\x9F\x98\x80", "ab"},
      {dtString, 6, "ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
      {dtString, 5, "abcd\xC3\xA9", "abcd"},
      {dtString, 5, "abcdef", "abcde"},
      {dtString, 3, "a\x80\x80\x80", "a\x80\x80"},
      {dtString, 2, "a\xC3z", "a\xC3"},
      {dtExtString, 5, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {dtExtString, 1, "\xC3\xA9", ""},
  };
  for (const Row& r : rows) {
    const std::string label = std::string(r.Type == dtString ? "dtString" : "dtExtString") + "(" +
                              std::to_string(r.Length) + ") " + r.Text;
    TVarOneField one(r.Type, r.Length);
    one.Put(Ansi(r.Text));
    EXPECT_TRUE(SameVariant(one.Get(), Ansi(r.Stored))) << label << ": " << ShowVariant(one.Get());
    EXPECT_EQ(ReadLengthWord(one.Rec->Bytes() + one.Field->Offset), std::strlen(r.Stored)) << label;
  }
  struct WideRow {
    uint16_t Type;
    uint16_t Length;
    std::u16string Text, Stored;
  } wideRows[] = {
      {dtWideString, 3, u"ab\U0001F600", u"ab"},
      {dtWideString, 4, u"ab\U0001F600", u"ab\U0001F600"},
      {dtWideString, 3, u"abc\U0001F600", u"abc"},
      {dtExtWideString, 3, u"ab\U0001F600", u"ab"},
      {dtExtWideString, 1, u"\U0001F600", u""},
      // A lone high surrogate that fits was given so and is kept.
      {dtWideString, 2, u"a\xD83D" u"bc", u"a\xD83D"},
  };
  for (const WideRow& r : wideRows) {
    const std::string label = std::string(r.Type == dtWideString ? "dtWideString" : "dtExtWideString") +
                              "(" + std::to_string(r.Length) + ") of " + std::to_string(r.Text.size()) + " units";
    TVarOneField one(r.Type, r.Length);
    one.Put(TVariant(r.Text));
    EXPECT_TRUE(SameVariant(one.Get(), TVariant(r.Stored))) << label;
    EXPECT_EQ(ReadLengthWord(one.Rec->Bytes() + one.Field->Offset), r.Stored.size()) << label;
  }
}

// ---- child fields ----

// An object whose attributes are 8-byte slots; reads hand out the slot
// itself (native) or a malloc'd copy.
class TVarSlotObject : public TDBObject {
 public:
  bool GetIsNull() override { return false; }
  bool GetAttrIsNull(const std::string& name) override { return !Slots.contains(name); }
  void GetAttributeInfo(const std::string& name, void*& buffer, uint16_t& length, bool& isNull,
                        bool& noValue) override {
    auto it = Slots.find(name);
    if (it == Slots.end()) {
      buffer = nullptr;
      isNull = noValue = true;
      return;
    }
    length = 0;
    isNull = false;
    noValue = Native;
    if (Native) {
      buffer = it->second.data();
    } else {
      buffer = std::malloc(8);
      std::memcpy(buffer, it->second.data(), 8);
    }
  }
  std::map<std::string, std::vector<uint8_t>> Slots;
  bool Native = true;
};

TEST(DataVariant, ChildFieldsAreReadAndWrittenThroughTheObjectsBuffer) {
  TVarTestData data;
  TFieldDesc* top = AddField(data, "O", dtObject);
  TFieldDesc* child = AddField(data, "N", dtInt32);
  child->SetParentField(top);
  LayOut(data);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  auto obj = TSharedRef<TVarSlotObject>::Adopt(new TVarSlotObject);
  TData::PutObjectAt(rec.Bytes() + top->DataOffset, obj.Get());

  TVariant v;
  data.GetFieldAsVariant(child, rec.Buf, v);
  EXPECT_TRUE(v.IsNull());
  obj->Slots["N"] = std::vector<uint8_t>(8, 0);
  for (bool native : {true, false}) {
    obj->Native = native;
    data.Changed.clear();
    data.PutRecordFieldAsVariant(child, rec.Buf, TVariant(int32_t(native ? 41 : 99)));
    EXPECT_EQ(data.Changed, std::vector<std::string>{"N"});
    data.GetFieldAsVariant(child, rec.Buf, v);
    // A copy takes the write and is dropped: the object keeps 41.
    EXPECT_TRUE(SameVariant(v, TVariant(int32_t(41)))) << native << ": " << ShowVariant(v);
    data.GetRecordFieldAsVariant(child, rec.Buf, v);
    EXPECT_TRUE(SameVariant(v, TVariant(int32_t(41)))) << native;
  }
  TData::PutObjectAt(rec.Bytes() + top->DataOffset, nullptr);
  data.GetFieldAsVariant(child, rec.Buf, v);
  EXPECT_TRUE(v.IsNull());
}

}  // namespace
}  // namespace kx
