// Field mapping of the record set over the SQLite dialect.
//
// The mechanics (which rule and converter a field gets, what the converter
// is handed, the date and time forms, the error texts) run through probe
// converters installed in a manager of the test's own, so they do not rest
// on the converter families.  The conversions themselves run through the
// real routines; while a family is not built its pairs raise the pending
// error and those tests are skipped.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "RecordSetTestUtil.h"
#include "SQLiteRecordSet.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxRecordSet.h"
#include "typemap/ConverterTable.h"

namespace kx {
namespace {

using namespace rs_test;
using sqlite_test::sqlInteger;
using sqlite_test::sqlNumeric;
using sqlite_test::sqlText;
using sqlite_test::TSQLiteMapRules;

// What the last probe call was handed.
struct TProbeCall {
  const void* Source = nullptr;
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  bool Ignore = false;
  std::string Format;
  const TStringHeap* Heap = nullptr;
  // Counts calls since the last reset, while the other fields just hold the values of the latest
  // call. A test that checks the count or wants no leftovers assigns `gProbe = {}` first.
  int32_t Calls = 0;
};
// Shared by all the probe converters and by the tests of this file, so it still holds the last
// call of an earlier test until it is reset or a probe runs again.
TProbeCall gProbe;

// A probe must call this before it writes its result: PutText overwrites info.DestLen with the
// length of the text, and the tests want the room that was offered (10 for a dtString rule of
// length 10). The format is copied into a string so that it can be compared after the call is
// over.
void Record(const TConvertInfo& info) {
  gProbe.Source = info.Source;
  gProbe.SourceLen = info.SourceLen;
  gProbe.SourceScale = info.SourceScale;
  gProbe.DestLen = info.DestLen;
  gProbe.DestScale = info.DestScale;
  gProbe.Ignore = info.IgnoreConvertErrors;
  gProbe.Format = std::string(info.Format);
  gProbe.Heap = info.StringHeap;
  ++gProbe.Calls;
}

// Copies the bytes out instead of dereferencing a cast pointer, because a value inside a packed
// record need not lie at an address aligned for T.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// On a failure that is not ignored the destination stays untouched. Otherwise the text, a closing
// zero and the new length are written, and the status is still handed back: an ignored 13 leaves
// "#ovf" in Dest and returns csValueOverflow. The caller must provide text.size() + 1 bytes, since
// the incoming DestLen is not consulted.
TConvertStatus PutText(TConvertInfo& info, const std::string& text, TConvertStatus status) {
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  std::memcpy(info.Dest, text.data(), text.size());
  static_cast<char*>(info.Dest)[text.size()] = 0;
  info.DestLen = static_cast<int32_t>(text.size());
  return status;
}

// The number after `prefix` in a text source; false when there is none.
bool TakeNumber(const TConvertInfo& info, std::string_view prefix, int64_t& n) {
  // A negative SourceLen is taken as 0; cast straight to size_t it would become a huge length.
  std::string_view text(static_cast<const char*>(info.Source), static_cast<size_t>(std::max(info.SourceLen, 0)));
  if (text.substr(0, prefix.size()) != prefix) return false;
  const char* first = text.data() + prefix.size();
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
  // The whole rest must be a number: "#77" gives 77, "#" and "#7x" fail. A source without the
  // prefix returns before n is touched, but "#7x" has already set n to 7 when false is returned,
  // so callers go by the result and not by n.
  return ec == std::errc() && end == text.data() + text.size() && first != end;
}

// dtInt64 <-> dtString: "#<n>"; 13 does not fit ("#ovf" when ignored).
TConvertStatus IntToText(TConvertInfo& info) {
  Record(info);
  const auto v = Load<int64_t>(info.Source);
  return v == 13 ? PutText(info, "#ovf", csValueOverflow) : PutText(info, "#" + IntToStr(v), csSuccess);
}
TConvertStatus TextToInt(TConvertInfo& info) {
  Record(info);
  int64_t n = 0;
  const bool ok = TakeNumber(info, "#", n);
  // With errors ignored the number is stored although the status reports the failure. For "bad"
  // that is the 0 set above, because TakeNumber gives up at the missing "#".
  if (!ok && !info.IgnoreConvertErrors) return csInvalidIntegerValue;
  std::memcpy(info.Dest, &n, sizeof n);
  return ok ? csSuccess : csInvalidIntegerValue;
}

// dtDate <-> dtString: "day <n>"; day 738946 (2024-03-01) is refused.
TConvertStatus DateToText(TConvertInfo& info) {
  Record(info);
  const auto day = Load<int32_t>(info.Source);
  return PutText(info, "day " + IntToStr(day), day == 738946 ? csInvalidDataMapping : csSuccess);
}
TConvertStatus TextToDate(TConvertInfo& info) {
  Record(info);
  int64_t n;
  // n has no value until TakeNumber succeeds, so the return here must come before its first use.
  if (!TakeNumber(info, "day ", n)) return csInvalidDateTimeValue;
  const auto day = static_cast<int32_t>(n);
  std::memcpy(info.Dest, &day, sizeof day);
  return csSuccess;
}

// dtDateTime <-> dtFloat: the milliseconds as they come.
TConvertStatus DateTimeToFloat(TConvertInfo& info) {
  Record(info);
  // Both sides are eight-byte doubles, so a plain copy is right in either direction, and the
  // manager below registers this one routine as forward and as reverse.
  std::memcpy(info.Dest, info.Source, 8);
  return csSuccess;
}

// dtInt64 <-> dtDate: the number is the day; days below 2 are refused.
TConvertStatus IntToDate(TConvertInfo& info) {
  Record(info);
  const auto day = static_cast<int32_t>(Load<int64_t>(info.Source));
  std::memcpy(info.Dest, &day, sizeof day);
  return csSuccess;
}
TConvertStatus DateToInt(TConvertInfo& info) {
  Record(info);
  const int64_t day = Load<int32_t>(info.Source);
  // The limit leaves two kinds of refused day for the error texts: 1 is a real date (0001-01-01),
  // 0 is no date at all. The return comes before the copy, so a refused day leaves the stored
  // number as it was.
  if (day < 2) return csInvalidDateTimeValue;
  std::memcpy(info.Dest, &day, sizeof day);
  return csSuccess;
}

// Writes nothing to Dest. The dtBCD pair that uses it is there for the lengths and scales handed
// over, not for a value.
TConvertStatus JustRecord(TConvertInfo& info) {
  Record(info);
  return csSuccess;
}

// Serves as the scale routine of the dtInt64 to dtBCD pair. A source scale of 0 gives 1, a result
// that can't be mistaken for a scale passed through unchanged.
int32_t PlusOne(int32_t value) { return value + 1; }

class TProbeManager : public sqlite_test::TSQLiteConverterManager {
 public:
  TProbeManager() {
    Replace(dtInt64, dtString, IntToText, TextToInt, nullptr);
    Replace(dtDate, dtString, DateToText, TextToDate, nullptr);
    Replace(dtDateTime, dtFloat, DateTimeToFloat, DateTimeToFloat, nullptr);
    Replace(dtInt64, dtDate, IntToDate, DateToInt, nullptr);
    Replace(dtInt64, dtBCD, JustRecord, JustRecord, PlusOne);
  }

 private:
  void Replace(uint16_t from, uint16_t to, TConvertProcedure forward, TConvertProcedure reverse,
               TCalcSizeFunc scale) {
    // Removed first, so that a lookup of the pair finds the probe routines and not an entry the
    // base class may hold for the same two types.
    RemoveOnDemandConverter(from, to);
    AddOnDemandConverter(from, to, forward, reverse, nullptr, scale);
  }
};

TProbeManager& ProbeManager() {
  // Built on the first call and not destroyed, so the pointer that a record set's map rules keep
  // stays valid however long they live.
  static TProbeManager* manager = new TProbeManager;
  return *manager;
}

// m(n INTEGER, d DATE, t DATETIME): 42, 2024-02-29, 2024-02-29 10:30; 13,
// 2024-03-01; 738945.
void MakeMapTable(TRecordSetSetup& s) {
  s.Database.Exec("CREATE TABLE m(n INTEGER, d DATE, t DATETIME)");
  // The values are picked for the probes. 42 converts; 13 is refused by IntToText; 2024-03-01 is
  // day 738946, refused by DateToText; and 738945 as a number is the day of 2024-02-29, for the
  // test that maps n to a date. The NULLs give blank fields.
  s.Database.Exec("INSERT INTO m VALUES (42, '2024-02-29', '2024-02-29 10:30:00'), (13, '2024-03-01', NULL), "
                  "(738945, NULL, NULL)");
}

std::unique_ptr<sqlite_test::TSQLiteRecordSet> ProbedRecordSet(TRecordSetSetup& s) {
  // The order by rowid is the order of insertion, which the row indexes 0 to 2 in the tests rely
  // on.
  auto rs = s.NewRecordSet("SELECT n, d, t FROM m ORDER BY rowid");
  // The manager has to be in place before the fields are described, since that is when rule and
  // converter are looked up. The record set is therefore returned closed, and the tests add their
  // rules before Open.
  static_cast<TSQLiteMapRules*>(rs->GetMapRules())->Manager = &ProbeManager();
  rs->SetProp(prpFetchAll, TVariant(true));
  return rs;
}

TKxFieldDesc* Field(TKxRecordSet& rs, const char* name) { return static_cast<TKxFieldDesc*>(rs.FieldByName(name)); }

// The index counts from 0 and must be below the number of fetched records: the walk follows Next
// without checking for the end of the list.
PItemHeader Row(TKxRecordSet& rs, int32_t index) {
  PItemHeader item = rs.GetFirstItem();
  while (index-- > 0) item = item->Next;
  return item;
}

// The mapped value of a field as text (for text destinations).
std::string MappedText(TKxRecordSet& rs, const char* name, PItemHeader item) {
  // The buffer has to hold the longest mapped text plus its zero; the rules used with it ask for
  // 32 characters at most. Starting from zeros and a length of 0 keeps the result defined when a
  // converter such as JustRecord writes nothing.
  char dest[128] = {};
  uint16_t len = 0;
  bool blank = false;
  // The fifth argument asks for the mapped value, so this read goes through the rule's converter
  // where the field has one.
  rs.GetField(rs.FieldByName(name), TBlockManager::GetRecordBuffer(item), dest, len, true, blank);
  return blank ? "NULL" : std::string(dest, len);
}

TEST(KxRecordSetMapping, ReadsAndWritesGoThroughTheConverterPair) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  // The arguments are the field name, the SQL type, the lowest and highest precision, the lowest
  // and highest scale, then the mapped type, its length and scale, whether conversion errors are
  // ignored, and the format. -1 leaves a limit or size open, and an empty name or a type of 0
  // leaves that condition out. "N" finds the column n, so names match without regard to case.
  rs->GetMapRules()->AddRule("N", 0, -1, -1, -1, -1, dtString, 10, -1, false, "fmt");
  rs->Open();
  TKxFieldDesc* n = Field(*rs, "n");
  EXPECT_EQ(n->DataType, dtInt64);
  EXPECT_EQ(n->GetDataType(), dtString);
  EXPECT_EQ(n->GetLength(), 10);
  EXPECT_TRUE(n->MapHasLength);
  ASSERT_NE(n->MapRule(), nullptr);

  gProbe = {};
  EXPECT_EQ(MappedText(*rs, "n", Row(*rs, 0)), "#42");
  EXPECT_EQ(gProbe.Calls, 1);
  // The converter reads straight from the record: the source is the record's address plus the
  // field's offset, not a copy.
  EXPECT_EQ(gProbe.Source, TBlockManager::GetRecordBuffer(Row(*rs, 0)) + n->DataOffset);
  EXPECT_EQ(gProbe.SourceLen, n->Length);
  // The room offered is the length of the rule, 10, not the 128 bytes of the buffer in MappedText.
  EXPECT_EQ(gProbe.DestLen, 10);
  EXPECT_EQ(gProbe.Format, "fmt");
  EXPECT_EQ(gProbe.Heap, rs->StringHeap);
  EXPECT_FALSE(gProbe.Ignore);
  // Row 1 holds 13. The message names the field and shows the source value, not the text that
  // could not be made from it.
  EXPECT_EQ(ErrorText([&] { MappedText(*rs, "n", Row(*rs, 1)); }), "Field: n\r\nValue is too long: 13");

  // Written in the mapped type, stored in the fetched one.
  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
  rs->InitRecord(buf.data());
  // Writing runs the reverse routine, so the roles swap: the three characters of "#77" are the
  // source and the stored integer is the destination.
  rs->PutField(n, buf.data(), "#77", 3, true);
  EXPECT_EQ(gProbe.SourceLen, 3);
  EXPECT_EQ(gProbe.DestLen, n->Length);
  TVariant v;
  // GetFieldAsVariant gives the stored value, 77, and not the mapped "#77". The mapped counterpart
  // is GetRecordFieldAsVariant, used in the tests of mapped dates and narrow numerics.
  rs->GetFieldAsVariant(n, buf.data(), v);
  EXPECT_EQ(v.AsInt64(), 77);
  EXPECT_EQ(ErrorText([&] { rs->PutField(n, buf.data(), "bad", 3, true); }),
            "Field: n\r\nbad is an invalid integer value");
  // The same field read without mapping: the stored value.
  rs->GetFieldAsVariant(n, TBlockManager::GetRecordBuffer(Row(*rs, 0)), v);
  EXPECT_EQ(v.AsInt64(), 42);
}

// A described field, and a copy of it, map by the rule as it was when the
// field was described: the collections cleared (or given other rules)
// while the result is open change nothing until it is described again.
TEST(KxRecordSetMapping, DescribedFieldsOutliveTheirRules) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  // This rule sits in the connection's collection and differs from the later ones in length,
  // format and error handling, so the checks below can tell which rule was used.
  s.Connection.GetMapRules()->AddRule("N", 0, -1, -1, -1, -1, dtString, 10, -1, true, "fmt");
  rs->Open();
  TKxFieldDesc* n = Field(*rs, "n");
  std::unique_ptr<TFieldDesc> copy = rs->CreateFieldDesc();
  copy->Assign(*n);
  s.Connection.GetMapRules()->Clear();
  s.Connection.GetMapRules()->AddRule("N", 0, -1, -1, -1, -1, dtString, 12, -1, false, "other");
  rs->GetMapRules()->AddRule("", sqlInteger, -1, -1, -1, -1, dtString, 14, -1, false, "other");

  gProbe = {};
  // A fresh lookup would now give "other", errors not ignored and a length of 12 or 14. The old
  // "fmt", true and 10 show that the open field works from what it took over when it was
  // described.
  EXPECT_EQ(MappedText(*rs, "n", Row(*rs, 0)), "#42");
  EXPECT_EQ(gProbe.Format, "fmt");
  EXPECT_TRUE(gProbe.Ignore);
  EXPECT_EQ(gProbe.DestLen, 10);
  // The rule ignores conversion errors: 13 is too long, and no error.
  EXPECT_NO_THROW(MappedText(*rs, "n", Row(*rs, 1)));
  const auto* copied = static_cast<TKxFieldDesc*>(copy.get());
  ASSERT_NE(copied->MapRule(), nullptr);
  EXPECT_EQ(copied->MapRule()->Format, "fmt");
  EXPECT_EQ(copied->GetLength(), 10);
}

TEST(KxRecordSetMapping, IgnoredErrorsGiveTheNearestValue) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  rs->GetMapRules()->AddRule("n", 0, -1, -1, -1, -1, dtString, -1, -1, true, "");
  rs->Open();
  // Neither the rule nor the probe pair names a length, and the mapped text field then gets 32.
  EXPECT_EQ(Field(*rs, "n")->GetLength(), 32);
  EXPECT_EQ(MappedText(*rs, "n", Row(*rs, 1)), "#ovf");
  EXPECT_TRUE(gProbe.Ignore);
}

// The record keeps dates as date-time doubles; the converters see day
// numbers (0001-01-01 is day 1) and milliseconds.
TEST(KxRecordSetMapping, DatesCrossInTheConvertersForm) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  // Two rules for two stored forms: d reaches its converter as a 32-bit day number, t as a double
  // of milliseconds.
  rs->GetMapRules()->AddRule("d", 0, -1, -1, -1, -1, dtString, 20, -1, false, "");
  rs->GetMapRules()->AddRule("t", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, "");
  rs->Open();
  // 738945: Python's date(2024, 2, 29).toordinal().
  EXPECT_EQ(MappedText(*rs, "d", Row(*rs, 0)), "day 738945");
  // Row 1 is 2024-03-01, the day DateToText refuses. The converter saw 738946, yet the message
  // shows the date.
  EXPECT_EQ(ErrorText([&] { MappedText(*rs, "d", Row(*rs, 1)); }), "Field: d\r\nValue can't be converted: 2024-03-01");
  double ms = 0;
  uint16_t len;
  bool blank;
  rs->GetField(Field(*rs, "t"), TBlockManager::GetRecordBuffer(Row(*rs, 0)), &ms, len, true, blank);
  // The day number times the milliseconds of a day, plus 10:30 as 10 * 3600000 + 30 * 60000 =
  // 37800000.
  EXPECT_EQ(ms, 738945.0 * 86400000 + 37800000);

  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
  rs->InitRecord(buf.data());
  rs->PutField(Field(*rs, "d"), buf.data(), "day 738946", 10, true);
  TVariant v;
  rs->GetFieldAsVariant(Field(*rs, "d"), buf.data(), v);
  // The record counts days from 1899-12-30, which is day 693594 in the converters' count: 738946 -
  // 693594 = 45352.
  EXPECT_EQ(v.AsDouble(), 45352.0);
  EXPECT_EQ(ErrorText([&] { rs->PutField(Field(*rs, "d"), buf.data(), "soon", 4, true); }),
            "Field: d\r\nsoon is an invalid date or time value");
}

// A field mapped to a date: read as a variant it is a date; a date written
// and refused is shown as a date, or as its number when it is no day.
TEST(KxRecordSetMapping, MappedDatesReadAsDatesAndShowInErrors) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  rs->GetMapRules()->AddRule("n", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "");
  rs->Open();
  TKxFieldDesc* n = Field(*rs, "n");
  TVariant v;
  // This call maps, so the integer 738945 comes back as a date variant, again in days from
  // 1899-12-30: 738945 - 693594 = 45351.
  rs->GetRecordFieldAsVariant(n, TBlockManager::GetRecordBuffer(Row(*rs, 2)), v);
  EXPECT_EQ(v.VarType(), varDate);
  EXPECT_EQ(v.AsDouble(), 45351.0);
  int32_t day = 0;
  uint16_t len;
  bool blank;
  // GetField hands out the converter's own form, a 32-bit day number, with no step to a date-time
  // double. The length is 0 because the mapped type has a fixed size.
  rs->GetField(n, TBlockManager::GetRecordBuffer(Row(*rs, 2)), &day, len, true, blank);
  EXPECT_EQ(day, 738945);
  EXPECT_EQ(len, 0);

  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
  rs->InitRecord(buf.data());
  struct Case {
    int32_t Day;
    const char* Error;
  };
  const Case cases[] = {
      {738946, "(no exception)"},
      {1, "Field: n\r\n0001-01-01 is an invalid date or time value"},
      {0, "Field: n\r\n0 is an invalid date or time value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Day);
    EXPECT_EQ(ErrorText([&] { rs->PutField(n, buf.data(), &c.Day, 4, true); }), c.Error);
  }
  // The two refused writes went into the same buffer after the accepted one, so 738946 here also
  // shows that a failed write leaves the stored value alone.
  rs->GetFieldAsVariant(n, buf.data(), v);
  EXPECT_EQ(v.AsInt64(), 738946);
}

TEST(KxRecordSetMapping, MappedScaleAndLengthFromTheRuleOrTheConverter) {
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = ProbedRecordSet(s);
  // With no scale in this rule the converter's scale routine decides, PlusOne(0) = 1. The rule for
  // t below states 12 and 3, and those are taken as given.
  rs->GetMapRules()->AddRule("n", 0, -1, -1, -1, -1, dtBCD, -1, -1, false, "");
  rs->GetMapRules()->AddRule("t", 0, -1, -1, -1, -1, dtFloat, 12, 3, false, "");
  rs->Open();
  EXPECT_EQ(Field(*rs, "n")->MapScale, 1);  // the converter's scale routine of 0
  EXPECT_EQ(Field(*rs, "n")->MapLength, 0);
  EXPECT_FALSE(Field(*rs, "n")->MapHasLength);
  EXPECT_EQ(Field(*rs, "t")->MapScale, 3);
  EXPECT_EQ(Field(*rs, "t")->MapLength, 12);
  // JustRecord writes no text, so the result is empty; the read is needed to fill gProbe for the
  // two checks that follow.
  EXPECT_EQ(MappedText(*rs, "n", Row(*rs, 0)), "");
  EXPECT_EQ(gProbe.DestScale, 1);
  EXPECT_EQ(gProbe.SourceScale, 0);
}

// Which rule a field takes, and when a rule maps nothing.
TEST(KxRecordSetMapping, RuleLookup) {
  struct Case {
    const char* Name;
    // The first collection belongs to the record set, the second to its connection; a case may
    // fill either or both, in any order.
    std::function<void(TKxMapRules& own, TKxMapRules& connection)> Rules;
    const char* Column;
    uint16_t Stored;  // the fetched type
    uint16_t Mapped;  // GetDataType
    bool HasRule;
    bool Converted;
  };
  const auto fieldRule = [](const char* name, uint16_t type, int32_t length = -1) {
    // Captures by value, because the returned function runs long after fieldRule and its
    // parameters are gone.
    return [=](TKxMapRules& own, TKxMapRules&) { own.AddRule(name, 0, -1, -1, -1, -1, type, length, -1, false, ""); };
  };
  // Stored is the type in the record, Mapped the type the field shows. The case without a
  // converter is the one where HasRule and Converted differ: the rule is kept, but the field stays
  // a date. NUMERIC(3, 0) falls into the range of precision 1 to 4 and scale 0, so p is fetched as
  // dtInt16 and then mapped to dtInt32. A rule for dtString of length 5 needs a conversion
  // although the column is text already, since the column has 40.
  const Case cases[] = {
      {"no rule", [](TKxMapRules&, TKxMapRules&) {}, "n", dtInt64, dtInt64, false, false},
      {"the field's own type", fieldRule("n", dtInt64), "n", dtInt64, dtInt64, false, false},
      {"no converter for the pair", fieldRule("d", dtInt16), "d", dtDate, dtDate, true, false},
      {"a fetch converter fetches the map type", fieldRule("n", dtInt16), "n", dtInt64, dtInt16, true, true},
      {"a fetch converter of the rule's own type", fieldRule("e", dtMemo), "e", dtMemo, dtMemo, false, false},
      {"a text rule of another length", fieldRule("e", dtString, 5), "e", dtString, dtString, true, true},
      {"numeric precision picks the fetched type",
       [](TKxMapRules& own, TKxMapRules&) { own.AddRule("", sqlNumeric, 1, 4, 0, 0, dtInt32, -1, -1, false, ""); },
       "p", dtInt16, dtInt32, true, true},
      {"the connection's rules",
       [](TKxMapRules&, TKxMapRules& c) { c.AddRule("n", 0, -1, -1, -1, -1, dtInt16, -1, -1, false, ""); }, "n",
       dtInt64, dtInt16, true, true},
      {"own field rule before the connection's",
       [](TKxMapRules& own, TKxMapRules& c) {
         // Both rules name the field, so the owner decides: the record set's dtInt32 wins although
         // the connection's rule was added first.
         c.AddRule("n", 0, -1, -1, -1, -1, dtInt16, -1, -1, false, "");
         own.AddRule("n", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
       },
       "n", dtInt64, dtInt32, true, true},
      {"the connection's field rule before an own type rule",
       [](TKxMapRules& own, TKxMapRules& c) {
         // A rule that names the field beats one that gives just an SQL type, even when the type
         // rule is the record set's own.
         own.AddRule("", sqlInteger, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
         c.AddRule("n", 0, -1, -1, -1, -1, dtInt16, -1, -1, false, "");
       },
       "n", dtInt64, dtInt16, true, true},
      {"rules switched off",
       [](TKxMapRules& own, TKxMapRules& c) {
         c.AddRule("", sqlNumeric, 1, 4, 0, 0, dtInt32, -1, -1, false, "");
         // Switching off the record set's own collection also shuts out the connection's rules.
         // Without the numeric rule p is fetched as dtFloat, not as dtInt16.
         own.Enabled = false;
       },
       "p", dtFloat, dtFloat, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordSetSetup s;
    s.Database.Exec("CREATE TABLE r(n INTEGER, e VARCHAR(40), d DATE, p NUMERIC(3, 0))");
    auto rs = s.NewRecordSet("SELECT n, e, d, p FROM r");
    rs->SetProp(prpFlatBuffers, TVariant(false));
    c.Rules(*rs->GetMapRules(), *s.Connection.GetMapRules());
    // Describing the fields is enough here: Prepare does it without rows, and the rules had to be
    // in both collections before it.
    rs->Prepare();
    TKxFieldDesc* f = Field(*rs, c.Column);
    EXPECT_EQ(f->DataType, c.Stored);
    EXPECT_EQ(f->GetDataType(), c.Mapped);
    EXPECT_EQ(f->MapRule() != nullptr, c.HasRule);
    EXPECT_EQ(f->MapConverter != nullptr, c.Converted);
  }
}

// dtString asked of a heap-text field is the same type; byte fields are
// looked up by the form their record holds.
TEST(KxRecordSetMapping, EquivalentTypesMapNothing) {
  TRecordSetSetup s;
  auto rs = s.NewRecordSet();
  rs->GetMapRules()->AddRule("e", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  rs->GetMapRules()->AddRule("w", 0, -1, -1, -1, -1, dtWideString, 40, -1, false, "");
  rs->GetMapRules()->AddRule("b", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  TKxMapRule* rule = nullptr;
  // Calls the lookup directly with stored types and lengths of the test's choosing, so no
  // statement or table is needed. With nothing to map, both the converter and the rule come back
  // null.
  EXPECT_EQ(rs->FindFieldMapRule("e", dtExtString, sqlText, 40, -1, rule), nullptr);
  EXPECT_EQ(rule, nullptr);
  EXPECT_EQ(rs->FindFieldMapRule("w", dtExtWideString, sqlText, 40, -1, rule), nullptr);
  EXPECT_EQ(rule, nullptr);
  // The rule asks for 40 characters. A stored length of 40 maps nothing, as above, while 30
  // differs and brings in a converter, even though the text type is equivalent.
  const TOnDemandConverter* conv = rs->FindFieldMapRule("w", dtExtWideString, sqlText, 30, -1, rule);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->SourceDataType, dtExtWideString);
  // A dtVarBytes field finds the pair registered for dtBytes, while the dtExtVarBytes field below
  // finds a pair of its own type.
  conv = rs->FindFieldMapRule("b", dtVarBytes, sqlite_test::sqlBlob, 8, -1, rule);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->SourceDataType, dtBytes);
  conv = rs->FindFieldMapRule("b", dtExtVarBytes, sqlite_test::sqlBlob, 80, -1, rule);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->SourceDataType, dtExtVarBytes);
}

// ---- through the real converters ----

// Skips the test while the pair's routine is still the pending one.
#define REQUIRE_CONVERTER(from, to)                                                              \
  do {                                                                                           \
    const TOnDemandConverter* conv = sqlite_test::SQLiteConverterManager().FindOnDemandConverter(from, to); \
    ASSERT_NE(conv, nullptr);                                                                    \
    if (IsPendingRoutine(conv->Converter) || IsPendingRoutine(conv->ReverseConverter))           \
      GTEST_SKIP() << "the converters of " << DataTypeName(from) << " and " << DataTypeName(to)  \
                   << " are not built yet";                                                      \
  } while (0)

TEST(KxRecordSetMapping, ValueOutOfRangeRaisesUnlessIgnored) {
  // The macro returns from the function it stands in when the pair is missing or pending, so it
  // belongs in the test body itself, ahead of any work that depends on the pair.
  REQUIRE_CONVERTER(dtInt64, dtInt16);
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    TRecordSetSetup s;
    s.Database.Exec("CREATE TABLE big(n INTEGER)");
    s.Database.Exec("INSERT INTO big VALUES (100000), (-7)");
    auto rs = s.NewRecordSet("SELECT n FROM big ORDER BY rowid");
    rs->GetMapRules()->AddRule("", sqlInteger, -1, -1, -1, -1, dtInt16, -1, -1, ignore, "");
    rs->SetProp(prpFetchAll, TVariant(true));
    rs->Open();
    int16_t v = 0;
    uint16_t len;
    bool blank;
    auto read = [&](int32_t row) {
      rs->GetField(rs->FieldByName("n"), TBlockManager::GetRecordBuffer(Row(*rs, row)), &v, len, true, blank);
    };
    if (ignore) {
      read(0);
      // 100000 is above the range of a 16-bit integer, and ignoring the error gives the nearest
      // value that fits, 32767.
      EXPECT_EQ(v, 32767);
    } else {
      EXPECT_EQ(ErrorText([&] { read(0); }), "Field: n\r\nValue is out of range: 100000");
    }
    read(1);
    EXPECT_EQ(v, -7);
    // Written back through the reverse routine.
    std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
    rs->InitRecord(buf.data());
    // The lowest 16-bit value fits the 64-bit field exactly, so it must come back unchanged, sign
    // included, with errors ignored or not.
    const int16_t w = -32768;
    rs->PutField(rs->FieldByName("n"), buf.data(), &w, 2, true);
    TVariant stored;
    rs->GetFieldAsVariant(rs->FieldByName("n"), buf.data(), stored);
    EXPECT_EQ(stored.AsInt64(), -32768);
  }
}

TEST(KxRecordSetMapping, NumericFetchedNarrowReadsWide) {
  REQUIRE_CONVERTER(dtInt16, dtInt32);
  TRecordSetSetup s;
  s.Database.Exec("CREATE TABLE p(k NUMERIC(3, 0))");
  s.Database.Exec("INSERT INTO p VALUES (123), (-45)");
  auto rs = s.NewRecordSet("SELECT k FROM p ORDER BY rowid");
  rs->GetMapRules()->AddRule("", sqlNumeric, 1, 4, 0, 0, dtInt32, -1, -1, false, "");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Open();
  EXPECT_EQ(rs->FieldByName("k")->DataType, dtInt16);
  const int32_t expected[] = {123, -45};
  for (int32_t i = 0; i < 2; ++i) {
    TVariant v;
    rs->GetRecordFieldAsVariant(rs->FieldByName("k"), TBlockManager::GetRecordBuffer(Row(*rs, i)), v);
    EXPECT_EQ(v.AsInt64(), expected[i]) << i;
  }
}

TEST(KxRecordSetMapping, DateReadAsTextInTheRulesFormat) {
  REQUIRE_CONVERTER(dtDate, dtString);
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = s.NewRecordSet("SELECT d FROM m ORDER BY rowid");
  rs->GetMapRules()->AddRule("d", 0, -1, -1, -1, -1, dtString, 20, -1, false, "dd.mm.yyyy");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Open();
  EXPECT_EQ(MappedText(*rs, "d", Row(*rs, 0)), "29.02.2024");
  // The date of row 2 is NULL: the blank flag reports it, and no formatted text is made.
  EXPECT_EQ(MappedText(*rs, "d", Row(*rs, 2)), "NULL");
  std::vector<uint8_t> buf(static_cast<size_t>(rs->RecordSize));
  rs->InitRecord(buf.data());
  // Writing parses with the same format, so "01.03.2024" is the first of March. Read month first
  // it would be 3 January and the stored number would differ.
  rs->PutField(rs->FieldByName("d"), buf.data(), "01.03.2024", 10, true);
  TVariant v;
  rs->GetFieldAsVariant(rs->FieldByName("d"), buf.data(), v);
  EXPECT_EQ(v.AsDouble(), 45352.0);  // Python: date(2024, 3, 1) - date(1899, 12, 30)
  EXPECT_EQ(ErrorText([&] { rs->PutField(rs->FieldByName("d"), buf.data(), "abc", 3, true); }),
            "Field: d\r\nabc is an invalid date or time value");
}

// A number or a date mapped to fixed bytes reads as its own bytes and then
// zeros to the mapped length, whatever the destination held before.
TEST(KxRecordSetMapping, FixedBytesOfANumberOrADateEndInZeros) {
  REQUIRE_CONVERTER(dtInt64, dtBytes);
  REQUIRE_CONVERTER(dtDateTime, dtBytes);
  TRecordSetSetup s;
  MakeMapTable(s);
  auto rs = s.NewRecordSet("SELECT n, t FROM m ORDER BY rowid");
  rs->GetMapRules()->AddRule("n", 0, -1, -1, -1, -1, dtBytes, -1, -1, false, "");
  rs->GetMapRules()->AddRule("t", 0, -1, -1, -1, -1, dtBytes, -1, -1, false, "");
  rs->SetProp(prpFetchAll, TVariant(true));
  rs->Open();
  // Python: struct.pack("<q", 42), and struct.pack("<d", ms) with ms the
  // milliseconds of 2024-02-29 10:30 counted as the converters do (day
  // 738945 from 0001-01-01 as day 1, then 37800000).
  const std::vector<uint8_t> number = {0x2a, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> stamp = {0x00, 0x20, 0x92, 0xde, 0x85, 0x08, 0xcd, 0x42};
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Value;
  } cases[] = {{"n", number}, {"t", stamp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Field(*rs, c.Name)->GetLength(), 32);
    // The fill is neither zero nor part of the expected bytes, so a byte the read leaves out shows
    // up as 0xa5 instead of passing for padding.
    std::vector<uint8_t> dest(64, 0xa5);
    uint16_t len = 0;
    // Starts as true, so that the check for false proves the read has set it.
    bool blank = true;
    rs->GetField(rs->FieldByName(c.Name), TBlockManager::GetRecordBuffer(Row(*rs, 0)), dest.data(), len, true,
                 blank);
    EXPECT_FALSE(blank);
    ASSERT_EQ(len, 32);
    std::vector<uint8_t> expected = c.Value;
    expected.resize(32, 0);
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 32), expected);
    // Byte 32 is the first one past the mapped length and must still hold the fill, which shows
    // that the zeros stop at the field's end.
    EXPECT_EQ(dest[32], 0xa5);
  }
}

}  // namespace
}  // namespace kx
