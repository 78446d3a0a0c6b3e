// ANYDATA values against the test server in every home: contents of each
// kind read from a column, written by a bind and read back, an output bind,
// and the value's own conversions.
//
// Expected values are the literals the server was given, hand-computed day
// counts, and what the server's own ANYDATA functions (GetTypeName, the
// AccessX functions) say of the same column.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraObjectsTestSupport.h"
#include "core/KxUnicode.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraobjectstest {
namespace {

// 1969-07-20 10:56:15 by hand: 25404 days after 1899-12-30, and
// 39375 seconds of 86400.
constexpr double kLandingDay = 25404;
constexpr double kLandingTime = 39375.0 / 86400.0;
// "Grüße €" in UTF-8: ü C3 BC, ß C3 9F, € E2 82 AC.
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";

class TOraAnyDataTest : public TOraObjectsServerTest {
 protected:
  void MakeTable() {
    TryExec("DROP TABLE " + Name("AD_ROWS"));
    TryExec("DROP TYPE " + Name("AD_POINT_T") + " FORCE");
    TryExec("DROP TYPE " + Name("AD_NUMS_T") + " FORCE");
    Exec("CREATE TYPE " + Name("AD_POINT_T") + " AS OBJECT (X NUMBER(5), LABEL VARCHAR2(20))");
    Exec("CREATE TYPE " + Name("AD_NUMS_T") + " AS VARRAY(5) OF NUMBER");
    Exec("CREATE TABLE " + Name("AD_ROWS") + " (ID NUMBER, A SYS.ANYDATA)");
  }
  static TVariant Field(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    TVariant value;
    set.GetFieldAsVariant(set.FieldByName(name), record, value);
    return value;
  }
  static TOraAnyData* AnyAt(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    return dynamic_cast<TOraAnyData*>(set.GetFieldObject(set.FieldByName(name), record));
  }
  TSharedRef<TOraAnyData> NewAnyData() { return TOraAnyData::Create(SvcCtx(), nullptr); }
  // The server's GetTypeName and its text access of every row's A, by ID.
  std::vector<std::pair<std::string, std::string>> ServerView() {
    TOCIRecordSet& set = Open("SELECT ID, SYS.ANYDATA.GetTypeName(A) T, SYS.ANYDATA.AccessVarchar2(A) S, "
                              "SYS.ANYDATA.AccessNumber(A) N FROM " +
                              Name("AD_ROWS") + " ORDER BY ID");
    std::vector<std::pair<std::string, std::string>> view;
    for (uint8_t* record : Records(set)) {
      const TVariant type = Field(set, record, "T");
      const TVariant text = Field(set, record, "S");
      const TVariant number = Field(set, record, "N");
      view.emplace_back(type.IsNull() ? "NULL" : type.AsString(),
                        !text.IsNull() ? text.AsString() : number.IsNull() ? "NULL" : number.AsString());
    }
    return view;
  }
  std::string PointType() { return Name("AD_POINT_T"); }
  // The full name the server gives the point type (its owner and name).
  std::string PointTypeName() {
    TOCIRecordSet& set = Open("SELECT SYS.ANYDATA.GetTypeName(SYS.ANYDATA.ConvertObject(" + PointType() +
                              "(1, 'x'))) T FROM SYS.DUAL");
    return Field(set, Records(set).at(0), "T").AsString();
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, TOraAnyDataTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         HomeName);

// What one row of contents must read as.
struct TAnyDataCase {
  const char* Label;
  std::string Sql;  // the value of column A; empty for the point object
  uint16_t TypeCode;
  std::function<void(TOraAnyData&)> Check;
};

TEST_P(TOraAnyDataTest, ContentsOfEachKindReadFromAColumn) {
  MakeTable();
  const std::vector<TAnyDataCase> cases = {
      {"number", "SYS.ANYDATA.ConvertNumber(42)", 2,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetAsInteger(), 42);
         EXPECT_EQ(a.GetAsLargeInt(), 42);
         EXPECT_DOUBLE_EQ(a.GetAsVariant().AsDouble(), 42.0);
       }},
      {"fraction", "SYS.ANYDATA.ConvertNumber(-1.5)", 2,
       [](TOraAnyData& a) { EXPECT_DOUBLE_EQ(a.GetAsFloat(), -1.5); }},
      {"multi-byte text", "SYS.ANYDATA.ConvertVarchar2('" + kGreeting + "')", 9,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetAsAnsiString(), kGreeting);
         EXPECT_EQ(a.GetAsWideString(), u"Gr\u00FC\u00DFe \u20AC");
         EXPECT_EQ(a.GetAsVariant().AsString(), kGreeting);
       }},
      {"date", "SYS.ANYDATA.ConvertDate(TO_DATE('1969-07-20 10:56:15', 'YYYY-MM-DD HH24:MI:SS'))", 12,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetValueType(), dtDateTime);
         EXPECT_NEAR(a.GetAsDateTime(), kLandingDay + kLandingTime, 1e-9);
         EXPECT_EQ(a.GetAsVariant().VarType(), varDate);
       }},
      {"timestamp",
       "SYS.ANYDATA.ConvertTimestamp(TIMESTAMP '2001-02-03 04:05:06.5')", 187,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetValueType(), dtTimeStamp);
         TOraTimeStamp* ts = a.GetAsTimeStamp();
         ASSERT_NE(ts, nullptr);
         int16_t year = 0;
         uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
         uint32_t nanos = 0;
         ts->GetDate(year, month, day);
         ts->GetTime(hour, minute, second, nanos);
         EXPECT_EQ(year, 2001);
         EXPECT_EQ(month, 2);
         EXPECT_EQ(day, 3);
         EXPECT_EQ(hour, 4);
         EXPECT_EQ(minute, 5);
         EXPECT_EQ(second, 6);
         EXPECT_EQ(nanos, 500000000u);
         EXPECT_EQ(a.GetAsTimeStamp(), ts);
         EXPECT_THROW(a.GetAsLob(), EConvertError);
       }},
      {"raw", "SYS.ANYDATA.ConvertRaw('00FF10')", 95,
       [](TOraAnyData& a) { EXPECT_EQ(a.GetAsBytes(), (TBytes{0x00, 0xFF, 0x10})); }},
      {"object", "", 108,
       [this](TOraAnyData& a) {
         EXPECT_EQ(a.GetValueType(), dtObject);
         TOraObject* point = a.GetAsObject();
         ASSERT_NE(point, nullptr);
         EXPECT_EQ(point->GetAttrAsInteger("X"), 3);
         EXPECT_EQ(point->GetAttrAsString("LABEL"), "three");
         EXPECT_EQ(a.GetValueTypeName(), PointTypeName());
         EXPECT_THROW(a.GetAsVariant(), EConvertError);
       }},
      {"null number", "SYS.ANYDATA.ConvertNumber(NULL)", 0,
       [](TOraAnyData& a) {
         EXPECT_FALSE(a.GetIsNull());
         EXPECT_TRUE(a.GetValueIsNull());
         EXPECT_TRUE(a.GetAsVariant().IsNull());
       }},
      {"null anydata", "NULL", 0,
       [](TOraAnyData& a) {
         EXPECT_TRUE(a.GetIsNull());
         EXPECT_EQ(a.GetValueType(), 0);
         EXPECT_TRUE(a.GetAsVariant().IsNull());
       }},
      {"timestamp with zone", "SYS.ANYDATA.ConvertTimestampTZ(TIMESTAMP '2001-02-03 04:05:06 +02:00')", 188,
       [](TOraAnyData& a) {
         TOraTimeStamp* ts = a.GetAsTimeStamp();
         ASSERT_NE(ts, nullptr);
         EXPECT_EQ(a.GetValueType(), dtTimeStampTZ);
         int8_t hour = 0, minute = 0;
         ts->GetTimeZoneOffset(hour, minute);
         EXPECT_EQ(hour, 2);
         EXPECT_EQ(minute, 0);
       }},
      {"interval", "SYS.ANYDATA.ConvertIntervalDS('1 02:03:04.5')", 190,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetValueType(), dtIntervalDS);
         TOraInterval* interval = a.GetAsInterval();
         ASSERT_NE(interval, nullptr);
         int32_t days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
         interval->GetDaySecond(days, hours, minutes, seconds, fraction);
         EXPECT_EQ(days, 1);
         EXPECT_EQ(hours, 2);
         EXPECT_EQ(minutes, 3);
         EXPECT_EQ(seconds, 4);
         EXPECT_EQ(fraction, 500000000);
         EXPECT_THROW(a.GetAsTimeStamp(), EConvertError);
       }},
      {"char", "SYS.ANYDATA.ConvertChar('ab')", 96, [](TOraAnyData& a) { EXPECT_EQ(a.GetAsAnsiString(), "ab"); }},
      {"nvarchar2", "SYS.ANYDATA.ConvertNVarchar2('" + kGreeting + "')", 287,
       [](TOraAnyData& a) { EXPECT_EQ(a.GetAsAnsiString(), kGreeting); }},
      {"binary float", "SYS.ANYDATA.ConvertBFloat(1.5)", 100,
       [](TOraAnyData& a) { EXPECT_EQ(a.GetAsFloat(), 1.5); }},
      {"binary double", "SYS.ANYDATA.ConvertBDouble(-2.25)", 101,
       [](TOraAnyData& a) { EXPECT_EQ(a.GetAsVariant().AsDouble(), -2.25); }},
      {"collection", "SYS.ANYDATA.ConvertCollection(" + Name("AD_NUMS_T") + "(1, 2, 3))", 122,
       [](TOraAnyData& a) {
         EXPECT_EQ(a.GetValueType(), dtArray);
         TOraArray* nums = a.GetAsArray();
         ASSERT_NE(nums, nullptr);
         ASSERT_EQ(nums->GetSize(), 3);
         EXPECT_EQ(nums->GetItemAsInteger(2), 3);
         EXPECT_THROW(a.GetAsObject(), EConvertError);
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string value =
        cases[i].Sql.empty() ? "SYS.ANYDATA.ConvertObject(" + PointType() + "(3, 'three'))" : cases[i].Sql;
    Exec("INSERT INTO " + Name("AD_ROWS") + " (ID, A) VALUES (" + std::to_string(i) + ", " + value + ")");
  }
  TOCIRecordSet& set = Open("SELECT ID, A FROM " + Name("AD_ROWS") + " ORDER BY ID");
  EXPECT_EQ(set.FieldByName("A")->DataType, dtAnyData);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Label);
    TOraAnyData* a = AnyAt(set, records[i], "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetValueTypeCode(), cases[i].TypeCode);
    cases[i].Check(*a);
  }
  // The record set hands out the contents of scalar columns.
  EXPECT_EQ(Field(set, records[0], "A").AsInt64(), 42);
  EXPECT_EQ(Field(set, records[2], "A").AsString(), kGreeting);
  EXPECT_TRUE(Field(set, records[8], "A").IsNull());

  // What the server says of the same rows.
  const auto view = ServerView();
  ASSERT_EQ(view.size(), cases.size());
  EXPECT_EQ(view[0], (std::pair<std::string, std::string>{"SYS.NUMBER", "42"}));
  EXPECT_EQ(view[2], (std::pair<std::string, std::string>{"SYS.VARCHAR2", kGreeting}));
  EXPECT_EQ(view[6].first, PointTypeName());
}

TEST_P(TOraAnyDataTest, RefContentsPinTheirObject) {
  MakeTable();
  TryExec("DROP TABLE " + Name("AD_NODES"));
  Exec("CREATE TABLE " + Name("AD_NODES") + " OF " + PointType());
  Exec("INSERT INTO " + Name("AD_NODES") + " VALUES (" + PointType() + "(4, 'four'))");
  TOCIRecordSet& set = Open("SELECT SYS.ANYDATA.ConvertRef(REF(n)) A FROM " + Name("AD_NODES") + " n");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  TOraAnyData* a = AnyAt(set, records[0], "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetValueType(), dtReference);
  TOraRef* ref = a->GetAsRef();
  ASSERT_NE(ref, nullptr);
  EXPECT_FALSE(ref->GetIsNull());
  EXPECT_EQ(ref->GetAttrAsInteger("X"), 4);
  EXPECT_EQ(ref->GetAttrAsString("LABEL"), "four");
  EXPECT_THROW(a->GetAsArray(), EConvertError);
}

TEST_P(TOraAnyDataTest, ContentsWrittenByABindReadBackByTheServer) {
  MakeTable();
  TSharedRef<TOraType> pointType = TOraType::Create(SvcCtx(), PointType());
  auto point = TOraObject::Create(pointType.Get());
  point->SetOCISvcCtx(SvcCtx());
  point->AllocObject();
  point->SetAttrAsInteger("X", 8);
  point->SetAttrAsString("LABEL", kGreeting);
  auto stamp = TOraTimeStamp::Create(SvcCtx(), dtTimeStamp);
  stamp->Construct(2001, 2, 3, 4, 5, 6, 500000000, "");

  // 2^40 does not fit 32 bits.
  constexpr int64_t kBig = int64_t{1} << 40;
  struct TWrite {
    const char* Label;
    std::function<void(TOraAnyData&)> Set;
    std::pair<std::string, std::string> Server;  // GetTypeName, AccessVarchar2 or AccessNumber
  };
  const std::vector<TWrite> writes = {
      {"integer", [](TOraAnyData& a) { a.SetAsInteger(42); }, {"SYS.NUMBER", "42"}},
      {"large", [](TOraAnyData& a) { a.SetAsLargeInt(kBig); }, {"SYS.NUMBER", "1099511627776"}},
      {"float", [](TOraAnyData& a) { a.SetAsFloat(-1.5); }, {"SYS.NUMBER", "-1.5"}},
      {"text", [](TOraAnyData& a) { a.SetAsAnsiString(kGreeting); }, {"SYS.VARCHAR2", kGreeting}},
      {"wide text", [](TOraAnyData& a) { a.SetAsWideString(u"\u20AC1"); }, {"SYS.VARCHAR2", "\xE2\x82\xAC" "1"}},
      {"date", [](TOraAnyData& a) { a.SetAsDateTime(kLandingDay + kLandingTime); }, {"SYS.DATE", "NULL"}},
      {"raw", [](TOraAnyData& a) { a.SetAsBytes({0x00, 0xFF, 0x10}); }, {"SYS.RAW", "NULL"}},
      {"timestamp", [&](TOraAnyData& a) { a.SetAsTimeStamp(stamp.Get()); }, {"SYS.TIMESTAMP", "NULL"}},
      {"object", [&](TOraAnyData& a) { a.SetAsObject(point.Get()); }, {"", "NULL"}},
      {"null", [](TOraAnyData&) {}, {"NULL", "NULL"}},
  };
  {
    auto insert = Command(Session(), "INSERT INTO " + Name("AD_ROWS") + " (ID, A) VALUES (:ID, :A)");
    for (size_t i = 0; i < writes.size(); ++i) {
      SCOPED_TRACE(writes[i].Label);
      auto value = NewAnyData();
      writes[i].Set(*value);
      Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(static_cast<int32_t>(i)));
      Param(*insert, "A", dtAnyData, pdInput, value.Get());
      insert->Execute();
    }
  }
  const std::string pointName = PointTypeName();
  const auto view = ServerView();
  ASSERT_EQ(view.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(writes[i].Label);
    std::pair<std::string, std::string> expected = writes[i].Server;
    if (expected.first.empty()) expected.first = pointName;
    EXPECT_EQ(view[i], expected);
  }
  // And the record set reads back what was written.
  TOCIRecordSet& set = Open("SELECT ID, A FROM " + Name("AD_ROWS") + " ORDER BY ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), writes.size());
  EXPECT_EQ(AnyAt(set, records[1], "A")->GetAsLargeInt(), kBig);
  EXPECT_NEAR(AnyAt(set, records[5], "A")->GetAsDateTime(), kLandingDay + kLandingTime, 1e-9);
  EXPECT_EQ(AnyAt(set, records[6], "A")->GetAsBytes(), (TBytes{0x00, 0xFF, 0x10}));
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  AnyAt(set, records[7], "A")->GetAsTimeStamp()->GetTime(hour, minute, second, nanos);
  EXPECT_EQ(nanos, 500000000u);
  TOraObject* back = AnyAt(set, records[8], "A")->GetAsObject();
  EXPECT_EQ(back->GetAttrAsInteger("X"), 8);
  EXPECT_EQ(back->GetAttrAsString("LABEL"), kGreeting);
  EXPECT_TRUE(AnyAt(set, records[9], "A")->GetIsNull());
  // The object given is the caller's still.
  EXPECT_EQ(point->GetAttrAsInteger("X"), 8);
}

TEST_P(TOraAnyDataTest, AnOutputBindTakesTheServersValue) {
  auto out = NewAnyData();
  auto block = Command(Session(), "BEGIN :A := SYS.ANYDATA.ConvertVarchar2('out'); END;");
  Param(*block, "A", dtAnyData, pdOutput, out.Get());
  block->Execute();
  EXPECT_FALSE(out->GetIsNull());
  EXPECT_EQ(out->GetAsAnsiString(), "out");

  // In and out: the value given goes in, the server's comes back.
  auto both = NewAnyData();
  both->SetAsInteger(7);
  auto swap = Command(Session(), "BEGIN :N := SYS.ANYDATA.AccessNumber(:A); "
                                 ":A := SYS.ANYDATA.ConvertVarchar2('back'); END;");
  Param(*swap, "A", dtAnyData, pdInputOutput, both.Get());
  TOraParamDesc& n = Param(*swap, "N", dtInt32, pdOutput, nullptr);
  swap->Execute();
  EXPECT_EQ(n.GetValue().AsInt32(), 7);
  EXPECT_EQ(both->GetValueType(), dtString);
  EXPECT_EQ(both->GetAsAnsiString(), "back");

  // A NULL value goes in as NULL and may come back NULL.
  auto none = NewAnyData();
  auto keep = Command(Session(), "BEGIN :T := SYS.ANYDATA.GetTypeName(:A); :A := NULL; END;");
  Param(*keep, "A", dtAnyData, pdInputOutput, none.Get());
  TOraParamDesc& t = Param(*keep, "T", dtString, pdOutput, nullptr);
  t.SetSize(100);
  keep->Execute();
  EXPECT_TRUE(t.GetValue().IsNull());
  EXPECT_TRUE(none->GetIsNull());
}

TEST_P(TOraAnyDataTest, TheValuesOwnConversions) {
  auto a = NewAnyData();
  EXPECT_TRUE(a->GetIsNull());
  EXPECT_TRUE(a->GetAsVariant().IsNull());
  EXPECT_EQ(a->GetValueType(), 0);

  a->SetAsVariant(TVariant(int32_t{42}));
  EXPECT_EQ(a->GetValueType(), dtInt32);
  EXPECT_EQ(a->GetAsVariant().VarType(), varInteger);
  EXPECT_EQ(a->GetAsVariant().AsInt32(), 42);
  EXPECT_FALSE(a->GetIsNull());
  try {
    a->GetAsLob();
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot convert type to Lob");
  }

  // 2000-01-02 03:04:05.678: 36527 days, and 11045.678 s of 86400; the
  // milliseconds do not go into a DATE.
  a->SetAsVariant(TVariant::FromDate(36527 + 11045.678 / 86400));
  EXPECT_EQ(a->GetValueType(), dtDateTime);
  EXPECT_NEAR(a->GetAsVariant().AsDateTime(), 36527 + 11045.0 / 86400, 1e-9);

  a->SetAsVariant(TVariant(uint64_t{1} << 40));
  EXPECT_EQ(a->GetValueType(), dtInt64);
  EXPECT_EQ(a->GetAsLargeInt(), int64_t{1} << 40);

  a->SetAsVariant(TVariant::FromOleStr(u"wide"));
  EXPECT_EQ(a->GetAsAnsiString(), "wide");
  try {
    a->SetAsVariant(TVariant(std::u16string(u"not an OLE string")));
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot convert type");
  }

  // Clearing the null state drops only what was read of the contents.
  a->SetAsInteger(5);
  a->SetIsNull(false);
  EXPECT_FALSE(a->GetIsNull());
  EXPECT_EQ(a->GetAsInteger(), 5);

  auto copy = NewAnyData();
  copy->AssignObject(a.Get());
  a->SetAsInteger(6);
  EXPECT_EQ(copy->GetAsInteger(), 5);
  EXPECT_EQ(a->GetAsInteger(), 6);

  a->SetIsNull(true);
  EXPECT_TRUE(a->GetIsNull());
  copy->AssignObject(a.Get());
  EXPECT_TRUE(copy->GetIsNull());
}

}  // namespace
}  // namespace kx::oraobjectstest
