// LOB, BFILE, timestamp and interval attributes and collection elements,
// and the declared lengths of text attributes, against the test server in
// every home.
//
// Values go to the server through scalar binds (or SQL) and come back
// through object values, and the other way round: object values are bound
// and the server's own attribute access (r.D.BODY, TABLE(...)) reads them
// as plain columns.  Expected values are the literals given here; the
// session's wall clock of a WITH LOCAL TIME ZONE instant comes from the C
// library's offset of the process's zone.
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

// The session's wall clock at a UTC instant: the session's zone is the
// process's offset from UTC at the logon (now, by the C library's zone
// rules), a fixed offset whatever the instant's own.
std::string SessionWallClock(int year, int month, int day, int hour, int minute, int second) {
  const time_t now = std::time(nullptr);
  std::tm here{};
  localtime_r(&now, &here);
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const time_t shifted = timegm(&utc) + here.tm_gmtoff / 60 * 60;
  std::tm clock{};
  gmtime_r(&shifted, &clock);
  return WallClock(clock.tm_year + 1900, clock.tm_mon + 1, clock.tm_mday, clock.tm_hour, clock.tm_min, clock.tm_sec,
                   0);
}

// Text with characters of one, two and three bytes in UTF-8.
constexpr const char* kClobText = "clob text \xC3\xA9\xE2\x82\xAC";
constexpr const char* kNClobText = "nclob \xC3\xBC\xE4\xB8\xAD";
const std::string kBlobBytes("\x00\x01\x7F\x80\xFF", 5);

class TOraObjectAttributesTest : public TOraObjectsServerTest {
 protected:
  void MakeDocType() {
    TryExec("DROP TABLE " + Name("OA_ROWS"));
    TryExec("DROP TYPE " + Name("OA_DOC_T") + " FORCE");
    Exec("CREATE TYPE " + Name("OA_DOC_T") +
         " AS OBJECT (ID NUMBER, BODY CLOB, NOTE NCLOB, DATA BLOB, TS TIMESTAMP(6), TZ TIMESTAMP(6) WITH TIME ZONE,"
         " LTZ TIMESTAMP(6) WITH LOCAL TIME ZONE, YM INTERVAL YEAR(2) TO MONTH, DS INTERVAL DAY(2) TO SECOND(6))");
    Exec("CREATE TABLE " + Name("OA_ROWS") + " (ID NUMBER, D " + Name("OA_DOC_T") + ")");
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
  void InsertObject(int id, TOraObject& value, const std::string& table = "OA_ROWS") {
    auto insert = Command(Session(), "INSERT INTO " + Name(table) + " (ID, D) VALUES (:ID, :D)");
    Param(*insert, "ID", dtInt32).SetValue(TVariant(int32_t{id}));
    Param(*insert, "D", dtObject, &value);
    insert->Execute();
  }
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
          {"LTZ", SessionWallClock(2024, 5, 17, 10, 0, 0)},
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
  // The engine writes a timestamp attribute from a value object (the
  // WITH TIME ZONE value's wall clock into a TIMESTAMP), and NULL.
  auto zoned = TOraTimeStamp::Create(SvcCtx(), dtTimeStampTZ);
  zoned->Construct(2001, 2, 3, 4, 5, 6, 7000, "-03:30");
  TSharedObject* source = zoned.Get();
  empty->SetAttributeValue("TS", &source, sizeof source);
  EXPECT_FALSE(empty->GetAttrIsNull("TS"));
  EXPECT_EQ(StampText(*empty->GetAttrAsTimeStamp("TS")), "2001-02-03 04:05:06.000007000");
  full->SetAttributeValue("TS", nullptr, 0);
  EXPECT_TRUE(full->GetAttrIsNull("TS"));
  EXPECT_TRUE(full->GetAttrAsTimeStamp("TS")->GetIsNull());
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
    // Bound again as it is: the LOBs go again.
    doc->SetAttrAsInteger("ID", 3);
    doc->GetAttrAsLob("BODY")->SetAsString(std::string(kClobText) + "!");
    InsertObject(3, *doc);
    // And with shorter bodies: each replaces the whole of the last one.
    doc->SetAttrAsInteger("ID", 4);
    doc->GetAttrAsLob("BODY")->SetAsString("ab");
    doc->GetAttrAsLob("DATA")->SetAsBytes(TBytes{0x7F});
    InsertObject(4, *doc);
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
                            Name("OA_ROWS") + " r WHERE r.ID < 3 ORDER BY r.ID");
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
  {
    TOCIRecordSet& again = Open("SELECT r.D.BODY C FROM " + Name("OA_ROWS") + " r WHERE r.ID = 3");
    const std::vector<uint8_t*> rows = Records(again);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ValueAt<TOraLob>(again, rows[0], "C")->GetAsString(), std::string(kClobText) + "!");
    TOCIRecordSet& shorter =
        Open("SELECT r.D.BODY C, r.D.DATA B FROM " + Name("OA_ROWS") + " r WHERE r.ID = 4");
    const std::vector<uint8_t*> shorterRows = Records(shorter);
    ASSERT_EQ(shorterRows.size(), 1u);
    EXPECT_EQ(ValueAt<TOraLob>(shorter, shorterRows[0], "C")->GetAsString(), "ab");
    EXPECT_EQ(BytesOf(*ValueAt<TOraLob>(shorter, shorterRows[0], "B")), std::string("\x7F"));
  }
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

TEST_P(TOraObjectAttributesTest, BFileAttributesNameAFileAndReadIt) {
  TTempFolder folder("kxoafile");
  const std::string content("\x89PNG\r\n\x1A\n\x00\x01", 10);
  std::ofstream(folder.Path() + "/pic.bin", std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  const std::string dir = Name("OA_DIR");
  Exec("CREATE OR REPLACE DIRECTORY " + dir + " AS '" + folder.Path() + "'");
  TryExec("DROP TABLE " + Name("OA_FILES"));
  TryExec("DROP TYPE " + Name("OA_FILE_T") + " FORCE");
  Exec("CREATE TYPE " + Name("OA_FILE_T") + " AS OBJECT (ID NUMBER, PIC BFILE)");
  Exec("CREATE TABLE " + Name("OA_FILES") + " (ID NUMBER, F " + Name("OA_FILE_T") + ")");
  const std::string insert = "INSERT INTO " + Name("OA_FILES") + " (ID, F) VALUES (";
  Exec(insert + "1, " + Name("OA_FILE_T") + "(1, BFILENAME('" + dir + "', 'pic.bin')))");
  Exec(insert + "2, " + Name("OA_FILE_T") + "(2, BFILENAME('" + dir + "', 'gone.bin')))");
  Exec(insert + "3, " + Name("OA_FILE_T") + "(3, NULL))");
  {
    TOCIRecordSet& set = Open("SELECT ID, F FROM " + Name("OA_FILES") + " ORDER BY ID");
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 3u);
    const struct {
      const char* Name;
      bool Exists;
      std::string Body;
    } rows[] = {{"pic.bin", true, content}, {"gone.bin", false, ""}};
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(rows[k].Name);
      auto* value = ValueAt<TOraObject>(set, records[k], "F");
      ASSERT_NE(value, nullptr);
      EXPECT_FALSE(value->GetAttrIsNull("PIC"));
      auto* file = dynamic_cast<TOraFile*>(value->GetAttrAsLob("PIC"));
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->GetFileDir(), dir);
      EXPECT_EQ(file->GetFileName(), rows[k].Name);
      EXPECT_EQ(file->Exists(), rows[k].Exists);
      EXPECT_EQ(BytesOf(*file), rows[k].Body);
    }
    auto* none = ValueAt<TOraObject>(set, records[2], "F");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->GetAttrIsNull("PIC"));
    EXPECT_TRUE(none->GetAttrAsLob("PIC")->IsNull());
  }

  // A new object names the file; the server's BFILE column of the
  // attribute names it too.
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OA_FILE_T"));
  auto made = TOraObject::Create(type.Get());
  made->AllocObject();
  made->SetAttrAsInteger("ID", 4);
  auto* file = dynamic_cast<TOraFile*>(made->GetAttrAsLob("PIC"));
  ASSERT_NE(file, nullptr);
  file->AllocLob();
  file->SetFileLocation(dir, "pic.bin");
  auto bind = Command(Session(), insert + "4, :F)");
  Param(*bind, "F", dtObject, made.Get());
  bind->Execute();
  TOCIRecordSet& column = Open("SELECT r.F.PIC C FROM " + Name("OA_FILES") + " r WHERE r.ID = 4");
  const std::vector<uint8_t*> rows = Records(column);
  ASSERT_EQ(rows.size(), 1u);
  auto* named = ValueAt<TOraFile>(column, rows[0], "C");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->GetFileDir(), dir);
  EXPECT_EQ(named->GetFileName(), "pic.bin");
  EXPECT_EQ(BytesOf(*named), content);
}

TEST_P(TOraObjectAttributesTest, LobTimeStampAndIntervalElements) {
  TryExec("DROP TABLE " + Name("OA_BAGS"));
  for (const char* stem : {"OA_TSS_T", "OA_DSS_T", "OA_CLOBS_T", "OA_BLOBS_T"}) TryExec("DROP TYPE " + Name(stem) + " FORCE");
  Exec("CREATE TYPE " + Name("OA_TSS_T") + " AS VARRAY(5) OF TIMESTAMP(6)");
  Exec("CREATE TYPE " + Name("OA_DSS_T") + " AS VARRAY(5) OF INTERVAL DAY(2) TO SECOND(6)");
  Exec("CREATE TYPE " + Name("OA_CLOBS_T") + " AS TABLE OF CLOB");
  Exec("CREATE TYPE " + Name("OA_BLOBS_T") + " AS VARRAY(3) OF BLOB");
  Exec("CREATE TABLE " + Name("OA_BAGS") + " (ID NUMBER, T " + Name("OA_TSS_T") + ", I " + Name("OA_DSS_T") + ", C " +
       Name("OA_CLOBS_T") + ", B " + Name("OA_BLOBS_T") + ") NESTED TABLE C STORE AS " + Name("OA_BAGS_C"));
  {
    auto insert = Command(Session(), "INSERT INTO " + Name("OA_BAGS") + " (ID, T, I, C, B) VALUES (1, " +
                                         Name("OA_TSS_T") + "(:T0, NULL), " + Name("OA_DSS_T") + "(:I0), " +
                                         Name("OA_CLOBS_T") + "(:C0, NULL), " + Name("OA_BLOBS_T") + "(:B0))");
    auto ts = TOraTimeStamp::Create(SvcCtx(), dtTimeStamp);
    ts->Construct(2024, 2, 29, 13, 45, 10, 123456000, "");
    Param(*insert, "T0", dtTimeStamp, ts.Get());
    auto ds = TOraInterval::Create(SvcCtx(), dtIntervalDS);
    ds->SetDaySecond(2, 3, 4, 5, 250000000);
    Param(*insert, "I0", dtIntervalDS, ds.Get());
    Param(*insert, "C0", dtString).SetValue(TVariant::FromUtf8(kClobText));
    Param(*insert, "B0", dtVarBytes).SetItemAsBytes(0, TBytes(kBlobBytes.begin(), kBlobBytes.end()));
    insert->Execute();
  }
  {
    TOCIRecordSet& set = Open("SELECT ID, T, I, C, B FROM " + Name("OA_BAGS"));
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 1u);
    auto* stamps = ValueAt<TOraArray>(set, records[0], "T");
    auto* intervals = ValueAt<TOraArray>(set, records[0], "I");
    auto* clobs = ValueAt<TOraArray>(set, records[0], "C");
    auto* blobs = ValueAt<TOraArray>(set, records[0], "B");
    ASSERT_TRUE(stamps && intervals && clobs && blobs);
    ASSERT_EQ(stamps->GetSize(), 2);
    EXPECT_EQ(StampText(*stamps->GetItemAsTimeStamp(0)), "2024-02-29 13:45:10.123456000");
    EXPECT_TRUE(stamps->GetItemIsNull(1));
    EXPECT_EQ(StampText(*stamps->GetItemAsTimeStamp(1)), "null");
    EXPECT_EQ(IntervalText(*intervals->GetItemAsInterval(0)), "2 03:04:05.250000000");
    ASSERT_EQ(clobs->GetSize(), 2);
    EXPECT_EQ(clobs->GetItemAsLob(0)->GetAsString(), kClobText);
    EXPECT_TRUE(clobs->GetItemIsNull(1));
    EXPECT_TRUE(clobs->GetItemAsLob(1)->IsNull());
    EXPECT_EQ(BytesOf(*blobs->GetItemAsLob(0)), kBlobBytes);
    EXPECT_EQ(OutcomeOf([&] { stamps->GetItemAsLob(0); }).Message, "Cannot convert type to Lob");
    EXPECT_EQ(OutcomeOf([&] { clobs->GetItemAsInterval(0); }).Message, "Cannot convert type to OraInterval");
  }

  // Written element by element and bound; the server's TABLE() reads them.
  TSharedRef<TOraType> tssType = TOraType::Create(SvcCtx(), Name("OA_TSS_T"));
  TSharedRef<TOraType> dssType = TOraType::Create(SvcCtx(), Name("OA_DSS_T"));
  TSharedRef<TOraType> clobsType = TOraType::Create(SvcCtx(), Name("OA_CLOBS_T"));
  TSharedRef<TOraType> blobsType = TOraType::Create(SvcCtx(), Name("OA_BLOBS_T"));
  auto stamps = TOraArray::Create(tssType.Get());
  auto intervals = TOraArray::Create(dssType.Get());
  auto clobs = TOraNestTable::Create(clobsType.Get());
  auto blobs = TOraArray::Create(blobsType.Get());
  for (TOraObject* value : std::initializer_list<TOraObject*>{stamps.Get(), intervals.Get(), clobs.Get(), blobs.Get()})
    value->AllocObject();
  // A WITH TIME ZONE value goes into a TIMESTAMP element as its wall clock.
  auto zoned = TOraTimeStamp::Create(SvcCtx(), dtTimeStampTZ);
  zoned->Construct(2024, 5, 17, 13, 45, 30, 500000000, "+05:30");
  stamps->SetItemAsTimeStamp(0, zoned.Get());
  stamps->SetItemAsTimeStamp(2, nullptr);
  auto plain = TOraTimeStamp::Create(SvcCtx(), dtTimeStamp);
  plain->Construct(1999, 12, 31, 23, 59, 59, 1000, "");
  stamps->SetItemAsTimeStamp(1, plain.Get());
  auto ds = TOraInterval::Create(SvcCtx(), dtIntervalDS);
  ds->SetDaySecond(0, 0, 0, 1, 500000000);
  intervals->SetItemAsInterval(0, ds.Get());
  auto ym = TOraInterval::Create(SvcCtx(), dtIntervalYM);
  ym->SetYearMonth(1, 2);
  EXPECT_EQ(OutcomeOf([&] { intervals->SetItemAsInterval(1, ym.Get()); }).Message, SOra01870);
  intervals->SetSize(1);
  auto text = TOraLob::Create(SvcCtx());
  text->SetIsUnicode(true);
  text->SetAsString(kNClobText);
  clobs->SetItemAsLob(0, text.Get());
  clobs->GetItemAsLob(1)->SetAsString(kClobText);
  TOraLob* bytes = blobs->GetItemAsLob(0);
  bytes->Write(0, static_cast<uint32_t>(kBlobBytes.size()), kBlobBytes.data());
  blobs->SetItemIsNull(1, true);
  {
    auto insert = Command(Session(), "INSERT INTO " + Name("OA_BAGS") + " (ID, T, I, C, B) VALUES (2, :T, :I, :C, :B)");
    Param(*insert, "T", dtArray, stamps.Get());
    Param(*insert, "I", dtArray, intervals.Get());
    Param(*insert, "C", dtTable, clobs.Get());
    Param(*insert, "B", dtArray, blobs.Get());
    insert->Execute();
  }
  const auto elements = [&](const char* column) {
    return "SELECT x.COLUMN_VALUE V FROM TABLE(SELECT r." + std::string(column) + " FROM " + Name("OA_BAGS") +
           " r WHERE r.ID = 2) x";
  };
  {
    TOCIRecordSet& set = Open(elements("T"));
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(StampText(*ValueAt<TOraTimeStamp>(set, records[0], "V")), "2024-05-17 13:45:30.500000000");
    EXPECT_EQ(StampText(*ValueAt<TOraTimeStamp>(set, records[1], "V")), "1999-12-31 23:59:59.000001000");
    EXPECT_TRUE(set.GetNull(set.FieldByName("V"), records[2]));
  }
  {
    TOCIRecordSet& set = Open(elements("I"));
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(IntervalText(*ValueAt<TOraInterval>(set, records[0], "V")), "0 00:00:01.500000000");
  }
  {
    TOCIRecordSet& set = Open(elements("C"));
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ValueAt<TOraLob>(set, records[0], "V")->GetAsString(), kNClobText);
    EXPECT_EQ(ValueAt<TOraLob>(set, records[1], "V")->GetAsString(), kClobText);
  }
  {
    TOCIRecordSet& set = Open(elements("B"));
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(BytesOf(*ValueAt<TOraLob>(set, records[0], "V")), kBlobBytes);
    EXPECT_TRUE(set.GetNull(set.FieldByName("V"), records[1]));
  }
}

// The declared lengths of text attributes and elements, in the terms they
// were declared in: ten bytes, ten characters (at most 40 bytes in UTF-8),
// ten national characters (20 bytes of UTF-16), three bytes.  A value of
// exactly that length goes in; one character more is refused by the
// server (ORA-22814, a value larger than its type allows).
TEST_P(TOraObjectAttributesTest, TextAttributeLengthsFollowTheirDeclaredSemantics) {
  TryExec("DROP TABLE " + Name("OA_TEXTS"));
  TryExec("DROP TYPE " + Name("OA_TEXT_T") + " FORCE");
  TryExec("DROP TYPE " + Name("OA_CODES_T") + " FORCE");
  Exec("CREATE TYPE " + Name("OA_TEXT_T") +
       " AS OBJECT (B VARCHAR2(10 BYTE), C VARCHAR2(10 CHAR), N NVARCHAR2(10), F CHAR(3))");
  Exec("CREATE TYPE " + Name("OA_CODES_T") + " AS VARRAY(3) OF VARCHAR2(10 BYTE)");
  Exec("CREATE TABLE " + Name("OA_TEXTS") + " (ID NUMBER, D " + Name("OA_TEXT_T") + ")");
  std::string tenE, elevenE, tenU, elevenU;
  for (int k = 0; k < 10; ++k) tenE += "\xC3\xA9", tenU += "\xC3\xBC";
  elevenE = tenE + "\xC3\xA9";
  elevenU = tenU + "\xC3\xBC";
  const struct {
    const char* Name;
    uint16_t Length;
    std::string Fits;
    std::string TooLong;
  } rows[] = {{"B", 10, "0123456789", "0123456789x"}, {"C", 10, tenE, elevenE}, {"N", 10, tenU, elevenU},
              {"F", 3, "abc", "abcd"}};
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OA_TEXT_T"));
  ASSERT_EQ(type->AttributeCount(), 4);
  for (int32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(rows[k].Name);
    EXPECT_EQ(type->GetAttribute(k)->Name, rows[k].Name);
    EXPECT_EQ(type->GetAttribute(k)->Length, rows[k].Length);
  }
  TSharedRef<TOraType> codes = TOraType::Create(SvcCtx(), Name("OA_CODES_T"));
  ASSERT_NE(codes->Element(), nullptr);
  EXPECT_EQ(codes->Element()->Length, 10);

  auto fits = TOraObject::Create(type.Get());
  fits->AllocObject();
  for (const auto& row : rows) fits->SetAttrAsString(row.Name, row.Fits);
  InsertObject(1, *fits, "OA_TEXTS");
  EXPECT_EQ(Integers(Session(), "SELECT r.ID FROM " + Name("OA_TEXTS") + " r WHERE r.D.B = '" + rows[0].Fits +
                                    "' AND r.D.C = '" + rows[1].Fits + "' AND r.D.N = N'" + rows[2].Fits +
                                    "' AND r.D.F = '" + rows[3].Fits + "'"),
            std::vector<int32_t>{1});
  TOraObject* back = FirstObject("SELECT D FROM " + Name("OA_TEXTS") + " WHERE ID = 1");
  ASSERT_NE(back, nullptr);
  for (const auto& row : rows) EXPECT_EQ(back->GetAttrAsString(row.Name), row.Fits) << row.Name;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto longer = TOraObject::Create(type.Get());
    longer->AllocObject();
    longer->SetAttrAsString(row.Name, row.TooLong);
    EXPECT_EQ(OutcomeOf([&] { InsertObject(2, *longer, "OA_TEXTS"); }).Code, 22814);
  }
  EXPECT_EQ(Integers(Session(), "SELECT ID FROM " + Name("OA_TEXTS")), std::vector<int32_t>{1});
}

// An output object's LOB, timestamp and interval children asked for before
// the execution read what the server returned after it.
TEST_P(TOraObjectAttributesTest, OutputObjectsRefreshTheirChildren) {
  MakeDocType();
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OA_DOC_T"));
  auto out = TOraObject::Create(type.Get());
  out->AllocObject();
  out->GetAttrAsLob("BODY")->SetAsString("before");
  out->GetAttrAsTimeStamp("TS")->Construct(2000, 1, 1, 0, 0, 0, 0, "");
  auto block = Command(Session(), "BEGIN :O := " + Name("OA_DOC_T") +
                                      "(7, :BODY, NULL, NULL, :TS, NULL, NULL, NULL, NULL); END;");
  auto& param = Param(*block, "O", dtObject, out.Get());
  param.SetParamType(pdOutput);
  Param(*block, "BODY", dtString).SetValue(TVariant::FromUtf8(kClobText));
  auto ts = TOraTimeStamp::Create(SvcCtx(), dtTimeStamp);
  ts->Construct(2024, 2, 29, 13, 45, 10, 123456000, "");
  Param(*block, "TS", dtTimeStamp, ts.Get());
  block->Execute();
  EXPECT_EQ(out->GetAttrAsInteger("ID"), 7);
  EXPECT_EQ(out->GetAttrAsLob("BODY")->GetAsString(), kClobText);
  EXPECT_EQ(StampText(*out->GetAttrAsTimeStamp("TS")), "2024-02-29 13:45:10.123456000");
  EXPECT_TRUE(out->GetAttrIsNull("NOTE"));
  EXPECT_TRUE(out->GetAttrAsLob("NOTE")->IsNull());
  EXPECT_TRUE(out->GetAttrIsNull("DS"));
}

}  // namespace
}  // namespace kx::oraobjectstest
