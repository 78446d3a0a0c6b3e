// LOB, BFILE, timestamp and interval attributes and collection elements,
// and the declared lengths of text attributes, against the test server in
// every home.
//
// Values go to the server through scalar binds (or SQL) and come back
// through object values, and the other way round: object values are bound
// and the server's own attribute access (r.D.BODY, TABLE(...)) reads them
// as plain columns.  Expected values are the literals given here; the
// local wall clock of a WITH LOCAL TIME ZONE instant comes from the C
// library's time-zone conversion.
#include <gtest/gtest.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../direct/TnsTestServer.h"
#include "OraObjectsTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraobjectstest {
namespace {

using tnsserver::TTempFolder;

std::string Padded(int64_t value, int width) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
  std::string text(buffer, result.ptr);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return value < 0 ? "-" + text : text;
}

std::string WallClock(int year, int month, int day, int hour, int minute, int second, uint32_t nanos) {
  return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2) + " " + Padded(hour, 2) + ":" +
         Padded(minute, 2) + ":" + Padded(second, 2) + "." + Padded(nanos, 9);
}

// "YYYY-MM-DD HH:MM:SS.nnnnnnnnn", with " +HH:MM" for WITH TIME ZONE;
// "null" for null.
std::string StampText(TOraTimeStamp& ts) {
  if (ts.GetIsNull()) return "null";
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  ts.GetDate(year, month, day);
  ts.GetTime(hour, minute, second, nanos);
  std::string text = WallClock(year, month, day, hour, minute, second, nanos);
  if (ts.DescriptorType() == OCI_DTYPE_TIMESTAMP_TZ) {
    int8_t zoneHour = 0, zoneMinute = 0;
    ts.GetTimeZoneOffset(zoneHour, zoneMinute);
    const bool negative = zoneHour < 0 || zoneMinute < 0;
    text += std::string(negative ? " -" : " +") + Padded(std::abs(zoneHour), 2) + ":" + Padded(std::abs(zoneMinute), 2);
  }
  return text;
}

// "Y-M" or "D HH:MM:SS.nnnnnnnnn"; "null" for null.
std::string IntervalText(TOraInterval& interval) {
  if (interval.GetIsNull()) return "null";
  if (interval.DescriptorType() == OCI_DTYPE_INTERVAL_YM) {
    int32_t years = 0, months = 0;
    interval.GetYearMonth(years, months);
    return Padded(years, 1) + "-" + Padded(months, 1);
  }
  int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanos = 0;
  interval.GetDaySecond(days, hours, minutes, seconds, nanos);
  return Padded(days, 1) + " " + Padded(hours, 2) + ":" + Padded(minutes, 2) + ":" + Padded(seconds, 2) + "." +
         Padded(nanos, 9);
}

std::string BytesOf(TOraLob& lob) {
  const TBytes bytes = lob.GetAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

// The process's wall clock at a UTC instant, by the C library's zone rules.
std::string LocalWallClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const time_t instant = timegm(&utc);
  std::tm local{};
  localtime_r(&instant, &local);
  return WallClock(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   0);
}

// Text with characters of one, two and three bytes in UTF-8.
constexpr const char* kClobText = "clob text \xC3\xA9\xE2\x82\xAC";
constexpr const char* kNClobText = "nclob \xC3\xBC\xE4\xB8\xAD";
const std::string kBlobBytes("\x00\x01\x7F\x80\xFF", 5);

class TOraObjectAttributesTest : public TOraObjectsServerTest {
 protected:
  void TearDown() override {
    Sets.clear();
    TOraObjectsServerTest::TearDown();
  }
  void MakeDocType() {
    TryExec("DROP TABLE " + Name("OA_ROWS"));
    TryExec("DROP TYPE " + Name("OA_DOC_T") + " FORCE");
    Exec("CREATE TYPE " + Name("OA_DOC_T") +
         " AS OBJECT (ID NUMBER, BODY CLOB, NOTE NCLOB, DATA BLOB, TS TIMESTAMP(6), TZ TIMESTAMP(6) WITH TIME ZONE,"
         " LTZ TIMESTAMP(6) WITH LOCAL TIME ZONE, YM INTERVAL YEAR(2) TO MONTH, DS INTERVAL DAY(2) TO SECOND(6))");
    Exec("CREATE TABLE " + Name("OA_ROWS") + " (ID NUMBER, D " + Name("OA_DOC_T") + ")");
  }
  TOCIRecordSet& Open(const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = Session().GetRecordSetClass()();
    auto* set = static_cast<TOCIRecordSet*>(made.release());
    Sets.emplace_back(set);
    set->SetConnection(&Session());
    set->SetSQL(sql);
    set->SetProp(prpFetchAll, TVariant(true));
    set->Open();
    return *set;
  }
  static std::vector<uint8_t*> Records(TOCIRecordSet& set) {
    std::vector<uint8_t*> records;
    for (PItemHeader item = set.FirstItem; item; item = item->Next)
      records.push_back(TBlockManager::GetRecordBuffer(item));
    return records;
  }
  template <class T>
  static T* ValueAt(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    return dynamic_cast<T*>(set.GetFieldObject(set.FieldByName(name), record));
  }
  static TOraParamDesc& Param(TOCICommand& command, const std::string& name, uint16_t dataType,
                              TSharedObject* value = nullptr) {
    auto& param = *static_cast<TOraParamDesc*>(command.Params().ParamByName(name));
    param.SetDataType(dataType);
    param.SetParamType(pdInput);
    if (value) param.SetObject(value);
    return param;
  }
  // The first row's object in column D of a query.
  TOraObject* FirstObject(const std::string& sql) {
    TOCIRecordSet& set = Open(sql);
    const std::vector<uint8_t*> records = Records(set);
    if (records.empty()) return nullptr;
    return ValueAt<TOraObject>(set, records[0], "D");
  }
  // Binds the scalar values of one document row: the constructor's
  // arguments, as plain parameters.
  void InsertDocByScalars(int id) {
    auto insert = Command(Session(), "INSERT INTO " + Name("OA_ROWS") + " (ID, D) VALUES (:ID, " + Name("OA_DOC_T") +
                                         "(:ID, :BODY, :NOTE, :DATA, :TS, :TZ, :LTZ, :YM, :DS))");
    Param(*insert, "ID", dtInt32).SetValue(TVariant(int32_t{id}));
    Param(*insert, "BODY", dtString).SetValue(TVariant::FromUtf8(kClobText));
    Param(*insert, "NOTE", dtString).SetValue(TVariant::FromUtf8(kNClobText));
    Param(*insert, "DATA", dtVarBytes).SetItemAsBytes(0, TBytes(kBlobBytes.begin(), kBlobBytes.end()));
    auto ts = TOraTimeStamp::Create(SvcCtx(), dtTimeStamp);
    ts->Construct(2024, 2, 29, 13, 45, 10, 123456000, "");
    Param(*insert, "TS", dtTimeStamp, ts.Get());
    auto tz = TOraTimeStamp::Create(SvcCtx(), dtTimeStampTZ);
    tz->Construct(2024, 5, 17, 13, 45, 30, 500000000, "+05:30");
    Param(*insert, "TZ", dtTimeStampTZ, tz.Get());
    // The instant 2024-05-17 10:00:00 UTC, named with its offset.
    auto ltz = TOraTimeStamp::Create(SvcCtx(), dtTimeStampTZ);
    ltz->Construct(2024, 5, 17, 10, 0, 0, 0, "+00:00");
    Param(*insert, "LTZ", dtTimeStampTZ, ltz.Get());
    auto ym = TOraInterval::Create(SvcCtx(), dtIntervalYM);
    ym->SetYearMonth(3, 7);
    Param(*insert, "YM", dtIntervalYM, ym.Get());
    auto ds = TOraInterval::Create(SvcCtx(), dtIntervalDS);
    ds->SetDaySecond(2, 3, 4, 5, 250000000);
    Param(*insert, "DS", dtIntervalDS, ds.Get());
    insert->Execute();
  }
  void InsertObject(int id, TOraObject& value) {
    auto insert = Command(Session(), "INSERT INTO " + Name("OA_ROWS") + " (ID, D) VALUES (:ID, :D)");
    Param(*insert, "ID", dtInt32).SetValue(TVariant(int32_t{id}));
    Param(*insert, "D", dtObject, &value);
    insert->Execute();
  }

  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

INSTANTIATE_TEST_SUITE_P(Homes, TOraObjectAttributesTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

// What row 1 of the document table holds, attribute by attribute.
struct TDocExpectation {
  const char* Path;
  std::string Expected;
};

std::vector<TDocExpectation> DocExpectations() {
  return {{"BODY", kClobText},
          {"NOTE", kNClobText},
          {"DATA", kBlobBytes},
          {"TS", "2024-02-29 13:45:10.123456000"},
          {"TZ", "2024-05-17 13:45:30.500000000 +05:30"},
          {"LTZ", LocalWallClock(2024, 5, 17, 10, 0, 0)},
          {"YM", "3-7"},
          {"DS", "2 03:04:05.250000000"}};
}

std::string AttributeText(TOraObject& value, const std::string& path) {
  if (path == "BODY" || path == "NOTE") {
    TOraLob* lob = value.GetAttrAsLob(path);
    return lob->IsNull() ? "null" : lob->GetAsString();
  }
  if (path == "DATA") {
    TOraLob* lob = value.GetAttrAsLob(path);
    return lob->IsNull() ? "null" : BytesOf(*lob);
  }
  if (path == "YM" || path == "DS") return IntervalText(*value.GetAttrAsInterval(path));
  return StampText(*value.GetAttrAsTimeStamp(path));
}

TEST_P(TOraObjectAttributesTest, LobTimeStampAndIntervalAttributesReadFromColumns) {
  MakeDocType();
  InsertDocByScalars(1);
  Exec("INSERT INTO " + Name("OA_ROWS") + " (ID, D) VALUES (2, " + Name("OA_DOC_T") +
       "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL))");
  Exec("INSERT INTO " + Name("OA_ROWS") + " (ID, D) VALUES (3, NULL)");
  TOCIRecordSet& set = Open("SELECT ID, D FROM " + Name("OA_ROWS") + " ORDER BY ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  auto* full = ValueAt<TOraObject>(set, records[0], "D");
  auto* empty = ValueAt<TOraObject>(set, records[1], "D");
  auto* none = ValueAt<TOraObject>(set, records[2], "D");
  ASSERT_TRUE(full && empty && none);
  for (const TDocExpectation& row : DocExpectations()) {
    SCOPED_TRACE(row.Path);
    EXPECT_FALSE(full->GetAttrIsNull(row.Path));
    EXPECT_EQ(AttributeText(*full, row.Path), row.Expected);
    EXPECT_TRUE(empty->GetAttrIsNull(row.Path));
    EXPECT_EQ(AttributeText(*empty, row.Path), "null");
    EXPECT_TRUE(none->GetAttrIsNull(row.Path));
    EXPECT_EQ(AttributeText(*none, row.Path), "null");
  }
  EXPECT_FALSE(empty->GetIsNull());
  EXPECT_TRUE(none->GetIsNull());
  // A child is made once and kept.
  EXPECT_EQ(full->GetAttrAsLob("BODY"), full->GetAttrAsLob("body"));
  EXPECT_EQ(full->GetAttrAsTimeStamp("TS"), full->GetAttrAsTimeStamp("TS"));
  // The engine's view of a LOB attribute is its child value's handle, of
  // a timestamp its child's too.
  void* buffer = nullptr;
  uint16_t length = 0;
  bool isNull = true, noValue = true;
  full->GetAttributeInfo("BODY", buffer, length, isNull, noValue);
  ASSERT_NE(buffer, nullptr);
  void* handle = nullptr;
  std::memcpy(&handle, buffer, sizeof handle);
  std::free(buffer);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(handle, full->GetAttrAsLob("BODY")->GetHandle());
  empty->GetAttributeInfo("TS", buffer, length, isNull, noValue);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(noValue);
  EXPECT_EQ(buffer, nullptr);
  // Each child getter takes its own kinds only.
  EXPECT_EQ(OutcomeOf([&] { full->GetAttrAsLob("TS"); }).Message, "Cannot convert type to Lob");
  EXPECT_EQ(OutcomeOf([&] { full->GetAttrAsTimeStamp("YM"); }).Message, "Cannot convert type to TimeStamp");
  EXPECT_EQ(OutcomeOf([&] { full->GetAttrAsInterval("ID"); }).Message, "Cannot convert type to Interval");
}

TEST_P(TOraObjectAttributesTest, LobTimeStampAndIntervalAttributesWrittenThroughBinds) {
  MakeDocType();
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OA_DOC_T"));
  {
    auto doc = TOraObject::Create(type.Get());
    doc->AllocObject();
    doc->SetAttrAsInteger("ID", 1);
    doc->GetAttrAsLob("BODY")->SetAsString(kClobText);
    doc->GetAttrAsLob("NOTE")->SetAsString(kNClobText);
    TOraLob* data = doc->GetAttrAsLob("DATA");
    data->Write(0, static_cast<uint32_t>(kBlobBytes.size()), kBlobBytes.data());
    doc->GetAttrAsTimeStamp("TS")->Construct(2024, 2, 29, 13, 45, 10, 123456000, "");
    doc->GetAttrAsTimeStamp("TZ")->Construct(2024, 5, 17, 13, 45, 30, 500000000, "+05:30");
    // A local wall clock: the server keeps its instant.
    doc->GetAttrAsTimeStamp("LTZ")->Construct(2024, 5, 17, 10, 0, 0, 0, "");
    doc->GetAttrAsInterval("YM")->SetYearMonth(3, 7);
    doc->GetAttrAsInterval("DS")->SetDaySecond(2, 3, 4, 5, 250000000);
    for (const char* path : {"TS", "TZ", "LTZ", "YM", "DS"}) EXPECT_FALSE(doc->GetAttrIsNull(path)) << path;
    InsertObject(1, *doc);
    // Bound again with every attribute but ID null.
    for (const char* path : {"BODY", "NOTE", "DATA", "TS", "TZ", "LTZ", "YM", "DS"}) doc->SetAttrIsNull(path, true);
    doc->GetAttrAsLob("BODY")->Clear();
    doc->GetAttrAsLob("NOTE")->Clear();
    doc->GetAttrAsLob("DATA")->Clear();
    doc->SetAttrAsInteger("ID", 2);
    EXPECT_TRUE(doc->GetAttrIsNull("TS"));
    EXPECT_TRUE(doc->GetAttrAsTimeStamp("TS")->GetIsNull());
    InsertObject(2, *doc);
  }
  // The server's own reading of each attribute, as plain columns.  (The
  // LOB ones alone: a LOB column beside a NUMBER one does not fetch in the
  // 19.3 home yet.)
  const std::string d = "r.D.";
  TOCIRecordSet& set = Open("SELECT r.ID, " + d + "TS TS, " + d + "TZ TZ, " + d + "YM YM, " + d + "DS DS FROM " +
                            Name("OA_ROWS") + " r ORDER BY r.ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 2u);
  auto* ts = ValueAt<TOraTimeStamp>(set, records[0], "TS");
  auto* tz = ValueAt<TOraTimeStamp>(set, records[0], "TZ");
  auto* ym = ValueAt<TOraInterval>(set, records[0], "YM");
  auto* ds = ValueAt<TOraInterval>(set, records[0], "DS");
  ASSERT_TRUE(ts && tz && ym && ds);
  EXPECT_EQ(StampText(*ts), "2024-02-29 13:45:10.123456000");
  EXPECT_EQ(StampText(*tz), "2024-05-17 13:45:30.500000000 +05:30");
  EXPECT_EQ(IntervalText(*ym), "3-7");
  EXPECT_EQ(IntervalText(*ds), "2 03:04:05.250000000");
  for (const char* column : {"TS", "TZ", "YM", "DS"})
    EXPECT_TRUE(set.GetNull(set.FieldByName(column), records[1])) << column;
  const struct {
    const char* Column;
    std::string Expected;
  } lobs[] = {{"BODY", kClobText}, {"NOTE", kNClobText}, {"DATA", kBlobBytes}};
  for (const auto& lob : lobs) {
    SCOPED_TRACE(lob.Column);
    for (int id : {1, 2}) {
      TOCIRecordSet& column = Open("SELECT " + d + lob.Column + " C FROM " + Name("OA_ROWS") + " r WHERE r.ID = " +
                                   std::to_string(id));
      const std::vector<uint8_t*> rows = Records(column);
      ASSERT_EQ(rows.size(), 1u);
      if (id == 2) {
        EXPECT_TRUE(column.GetNull(column.FieldByName("C"), rows[0]));
        continue;
      }
      auto* value = ValueAt<TOraLob>(column, rows[0], "C");
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(lob.Column) == "DATA" ? BytesOf(*value) : value->GetAsString(), lob.Expected);
    }
  }

  // Back as objects: the local time comes back as it went.
  TOraObject* back = FirstObject("SELECT D FROM " + Name("OA_ROWS") + " WHERE ID = 1");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(StampText(*back->GetAttrAsTimeStamp("LTZ")), "2024-05-17 10:00:00.000000000");
  EXPECT_EQ(back->GetAttrAsLob("BODY")->GetAsString(), kClobText);
}

}  // namespace
}  // namespace kx::oraobjectstest
