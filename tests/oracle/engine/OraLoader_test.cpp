// The Oracle loader against the test server, in each home: array INSERTs
// in every home, the direct path in the client-library homes (checked
// through what the stand-in library's direct-path entries recorded), and
// its refusal in direct mode.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../standin/StandInControls.h"
#include "OraCommandTestSupport.h"
#include "core/KxCollation.h"
#include "engine/KxProps.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraLoader.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;
using oraenginetest::TOutcome;

// One failed row as the error event saw it.
struct TFailedRow {
  int32_t Row = 0;
  int32_t Code = 0;  // the Oracle code, 0 for a client-side refusal
  std::string Message;
};

class OraLoaderTest : public TOraCommandServerTest {
 protected:
  std::unique_ptr<TOCILoader> Loader(TOCIConnection& connection, const std::string& table, bool directPath) {
    auto loader = TKxLoader::Create<TOCILoader>();
    loader->SetConnection(&connection);
    loader->TableName = table;
    loader->SetProp(prpDirectPath, TVariant(directPath));
    return loader;
  }
  // A column defined by the caller instead of read from the table.
  static void AddColumn(TKxLoader& loader, const std::string& name, uint16_t dataType, int32_t size = 0) {
    auto column = std::make_unique<TOCILoaderColumn>();
    column->Name = name;
    column->SetDataType(dataType);
    column->Size = size;
    loader.Columns->Add(std::move(column));
  }
  // Every failure goes to `failed` with the given action.
  static void Collect(TKxLoader& loader, std::vector<TFailedRow>& failed, TDPErrorAction answer) {
    loader.OnError = [&failed, answer](const Exception& e, int32_t, int32_t row, TDPErrorAction& action) {
      const auto* oraError = dynamic_cast<const EOraError*>(&e);
      failed.push_back({row, oraError ? oraError->ErrorCode : 0, e.Message()});
      action = answer;
    };
  }
  // The rows of a one-column query as python-oracledb (thin mode, written
  // apart from this project) reads them on a connection of its own, each
  // value as Python's str() of it (decimals for numbers, "None" for NULL):
  // the witness of what the server stored.
  std::vector<std::string> OracledbTexts(const std::string& sql) const {
    tnsserver::TTempFolder folder("kxloadwitness");
    const std::string output = folder.Path() + "/rows.txt";
    const char* script =
        "import sys, oracledb\n"
        "oracledb.defaults.fetch_decimals = True\n"
        "with oracledb.connect(user='scott', password='tiger', dsn=sys.argv[1]) as c:\n"
        "    for (v,) in c.cursor().execute(sys.argv[2]): print(v)\n";
    const pid_t pid = tnsserver::SpawnProcess(
        {"/usr/bin/python3", "-c", script, "127.0.0.1:" + std::to_string(Server->Port()) + "/test", sql}, output);
    const int status = tnsserver::ReapProcess(pid, tnsserver::TClock::now() + std::chrono::seconds(60));
    std::vector<std::string> rows;
    std::istringstream lines(tnsserver::ReadWholeFile(output));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rows.insert(rows.begin(), "python-oracledb failed:");
    return rows;
  }
  int32_t Count(TOCIConnection& connection, const std::string& sql) {
    const std::vector<int32_t> values = Integers(connection, sql);
    return values.size() == 1 ? values[0] : -1;
  }

  // ---- the stand-in library's direct-path record ----

  template <class Proc>
  Proc Control(const char* name) const {
    void* handle = dlopen(Case().Library, RTLD_LAZY | RTLD_NOLOAD);
    auto proc = handle ? reinterpret_cast<Proc>(dlsym(handle, name)) : nullptr;
    if (handle) dlclose(handle);
    return proc;
  }
  void ResetRecord(const char* rejectText = nullptr) const {
    Control<TStandInDirPathResetProc>("StandInDirPathReset")(rejectText);
  }
  TStandInDirPathCounts Counts() const {
    TStandInDirPathCounts counts;
    Control<TStandInDirPathCountsProc>("StandInDirPathCounts")(&counts);
    return counts;
  }
  std::string Description() const {
    auto proc = Control<TStandInDirPathDescriptionProc>("StandInDirPathDescription");
    std::string text(static_cast<size_t>(proc(nullptr, 0)), '\0');
    proc(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }
  std::string LoadedRow(int64_t index) const {
    auto proc = Control<TStandInDirPathRowProc>("StandInDirPathRow");
    const int64_t length = proc(index, nullptr, 0);
    if (length < 0) return "(none)";
    std::string text(static_cast<size_t>(length), '\0');
    proc(index, text.data(), length);
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraLoaderTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

// 100,000 rows, of which every thousandth from 500 has no text (ORA-01400
// at the server), every thousandth from 700 a text of 11 characters for a
// column of 10, and every thousandth from 900 the key of the row before it
// (ORA-00001).  Each of those rows reaches the error event, the others are
// loaded.
constexpr int32_t kManyRows = 100000;

enum class TRowFault { None, NoText, TooLong, DuplicateKey };

TRowFault FaultOf(int32_t row) {
  switch (row % 1000) {
    case 500: return TRowFault::NoText;
    case 700: return TRowFault::TooLong;
    case 900: return TRowFault::DuplicateKey;
    default: return TRowFault::None;
  }
}

void PutManyRows(TKxLoader& loader) {
  for (int32_t row = 1; row <= kManyRows; ++row) {
    const TRowFault fault = FaultOf(row);
    loader.PutColumnData(0, row, TVariant(fault == TRowFault::DuplicateKey ? row - 1 : row));
    if (fault == TRowFault::NoText) continue;
    const std::string text = fault == TRowFault::TooLong ? "ABCDEFGHIJK" : "r" + std::to_string(row % 997);
    loader.PutColumnData(1, row, TVariant::FromUtf8(text));
  }
  loader.DoLoad();
}

TEST_P(OraLoaderTest, ArrayInsertLoadsEveryRowButTheFailedOnesAndReportsEach) {
  auto connection = Connected();
  const std::string t = Table("load_many");
  Run(*connection, "create table " + t + " (n number(10) primary key, s varchar2(10) not null)");
  auto loader = Loader(*connection, t, false);
  loader->CreateColumns();
  ASSERT_EQ(loader->Columns->Count(), 2);
  std::vector<TFailedRow> failed;
  Collect(*loader, failed, _dpIgnore);
  loader->Prepare();
  PutManyRows(*loader);
  loader->Finish();

  // The model: which rows fail and with which server error.
  std::vector<TFailedRow> expected;
  int64_t keySum = 0;
  for (int32_t row = 1; row <= kManyRows; ++row) {
    switch (FaultOf(row)) {
      case TRowFault::None: keySum += row; break;
      case TRowFault::NoText: expected.push_back({row, 1400, ""}); break;
      case TRowFault::TooLong: expected.push_back({row, 12899, ""}); break;
      case TRowFault::DuplicateKey: expected.push_back({row, 1, ""}); break;
    }
  }
  ASSERT_EQ(failed.size(), expected.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].Row, expected[i].Row) << i;
    EXPECT_EQ(failed[i].Code, expected[i].Code) << failed[i].Row << " " << failed[i].Message;
  }
  EXPECT_EQ(Count(*connection, "select count(*) from " + t), kManyRows - static_cast<int32_t>(expected.size()));
  // Sums in thousands: the sum of the keys overflows 32 bits.
  EXPECT_EQ(Count(*connection, "select trunc(sum(n) / 1000) from " + t), static_cast<int32_t>(keySum / 1000));
  EXPECT_EQ(Count(*connection, "select mod(sum(n), 1000) from " + t), static_cast<int32_t>(keySum % 1000));
  // The long texts were not cut to fit.
  EXPECT_EQ(Count(*connection, "select count(*) from " + t + " where s like 'ABCDEFGHIJ%'"), 0);
  // The loaded rows are committed: another session sees them.
  auto other = Connected();
  EXPECT_EQ(Count(*other, "select count(*) from " + t), kManyRows - static_cast<int32_t>(expected.size()));
  other->Disconnect();
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraLoaderTest, ErrorEventActionsOfTheArrayInsert) {
  // Rows 2 and 4 of 5 break the primary key.  Without an event the first
  // failed row raises; _dpAbort ends the load silently; _dpIgnore goes on.
  auto connection = Connected();
  const std::string t = Table("load_actions");
  Run(*connection, "create table " + t + " (n number(10) primary key)");
  const int32_t keys[5] = {1, 1, 3, 3, 5};
  auto load = [&](bool withEvent, TDPErrorAction answer, std::vector<TFailedRow>& failed) {
    Run(*connection, "delete from " + t);
    auto loader = Loader(*connection, t, false);
    loader->CreateColumns();
    if (withEvent) Collect(*loader, failed, answer);
    loader->Prepare();
    const TOutcome outcome = OutcomeOf([&] {
      for (int32_t row = 1; row <= 5; ++row) loader->PutColumnData(0, row, TVariant(keys[row - 1]));
      loader->DoLoad();
    });
    loader->Finish();
    return outcome;
  };
  std::vector<TFailedRow> failed;
  TOutcome outcome = load(false, _dpFail, failed);
  EXPECT_EQ(outcome.Code, 1) << outcome.Message;
  outcome = load(true, _dpAbort, failed);
  EXPECT_EQ(outcome.Message, "Operation aborted");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Row, 2);
  failed.clear();
  outcome = load(true, _dpIgnore, failed);
  EXPECT_EQ(outcome.Message, "(no error)");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].Row, 2);
  EXPECT_EQ(failed[1].Row, 4);
  EXPECT_EQ(Count(*connection, "select count(*) from " + t), 3);
  EXPECT_EQ(Count(*connection, "select sum(n) from " + t), 9);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraLoaderTest, ArrayInsertTakesEveryColumnType) {
  // One row of every kind of column the loader feeds by array INSERT, read
  // back through SQL.  29 February 2024 13:45:30 is day 45351 after
  // 1899-12-30 (Python: datetime(2024,2,29) - datetime(1899,12,30)).
  auto connection = Connected();
  const std::string t = Table("load_types");
  Run(*connection, "create table " + t +
                       " (i number(9), f binary_double, s varchar2(20), d date, ts timestamp, c clob, x number(12,2))");
  auto loader = Loader(*connection, t, false);
  loader->CreateColumns();
  ASSERT_EQ(loader->Columns->Count(), 7);
  loader->Prepare();
  const double when = 45351.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  const TVariant values[7] = {TVariant(int32_t{-42}),
                              TVariant(2.5),
                              TVariant::FromUtf8("h\xC3\xA9llo"),
                              TVariant::FromDate(when),
                              TVariant::FromDate(when),
                              TVariant::FromUtf8(std::string(5000, 'c')),
                              TVariant(1234.25)};
  for (int32_t c = 0; c < 7; ++c) loader->PutColumnData(c, 1, values[c]);
  for (int32_t c = 0; c < 7; ++c) loader->PutColumnData(c, 2, TVariant::Null());
  loader->DoLoad();
  loader->Finish();
  const std::string where = " from " + t + " where i is not null";
  EXPECT_EQ(Count(*connection, "select i" + where), -42);
  EXPECT_EQ(Count(*connection, "select f * 10" + where), 25);
  EXPECT_EQ(Count(*connection, "select length(s)" + where), 5);
  EXPECT_EQ(Count(*connection, "select count(*) from " + t + " where s = unistr('h\\00E9llo')"), 1);
  EXPECT_EQ(Count(*connection, "select to_number(to_char(d, 'YYYYMMDD'))" + where), 20240229);
  EXPECT_EQ(Count(*connection, "select to_number(to_char(d, 'HH24MISS'))" + where), 134530);
  EXPECT_EQ(Count(*connection, "select to_number(to_char(ts, 'HH24MISS'))" + where), 134530);
  EXPECT_EQ(Count(*connection, "select length(c)" + where), 5000);
  EXPECT_EQ(Count(*connection, "select x * 100" + where), 123425);
  EXPECT_EQ(Count(*connection, "select count(*) from " + t + " where i is null and s is null and c is null"), 1);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

// Values for NUMBER columns, each with the text python-oracledb reads back
// (Python's str() of the Decimal the value is: int and Decimal arithmetic,
// not this code) and the NUMBER bytes the direct path hands the client
// (exponent byte 0xC1 + e, then each base-100 digit + 1; negative: 0x3E - e,
// 101 - digit, terminator 102).  A float is its shortest decimal, as
// Python's repr writes it.
struct TNumberCase {
  const char* Label;
  TVariant Value;
  const char* Stored;  // nullptr: refused for its row
  const char* Bytes;
};

std::vector<TNumberCase> NumberCases() {
  return {
      {"2**53 + 1", TVariant(int64_t{9007199254740993}), "9007199254740993", "C85B08145D374B0A5E"},
      {"2**63 - 1", TVariant(std::numeric_limits<int64_t>::max()), "9223372036854775807",
       "CA0A1722490445374E3B08"},
      {"2**64 - 1", TVariant(std::numeric_limits<uint64_t>::max()), "18446744073709551615",
       "CA132D442D08260A381110"},
      {"38 digits of text", TVariant::FromUtf8("12345678901234567890123456789012345678"),
       "12345678901234567890123456789012345678", "D30D23394F5B0D23394F5B0D23394F5B0D23394F"},
      {"text with an exponent", TVariant::FromUtf8("1.5E+3"), "1500", "C210"},
      {"negative integer", TVariant(int32_t{-5}), "-5", "3E6066"},
      {"float 0.1", TVariant(0.1), "0.1", "C00B"},
      {"float -1234.5", TVariant(-1234.5), "-1234.5", "3D59433366"},
      {"float 1e20", TVariant(1e20), "100000000000000000000", "CB02"},
      {"text that is no number", TVariant::FromUtf8("12a"), nullptr, nullptr},
      {"float infinity", TVariant(std::numeric_limits<double>::infinity()), nullptr, nullptr},
  };
}

TEST_P(OraLoaderTest, ArrayInsertStoresEveryNumberExactly) {
  // An unconstrained NUMBER column maps to a double for reading; the load
  // stores each value whole, as python-oracledb's executemany does.  A value
  // NUMBER cannot hold goes to the error event and its row is skipped.
  auto connection = Connected();
  const std::string t = Table("load_numbers");
  Run(*connection, "create table " + t + " (k number(5), n number)");
  auto loader = Loader(*connection, t, false);
  loader->CreateColumns();
  ASSERT_EQ(loader->Columns->Count(), 2);
  EXPECT_EQ(loader->Columns->GetItem(1)->DataType, dtFloat);
  std::vector<TFailedRow> failed;
  Collect(*loader, failed, _dpIgnore);
  loader->Prepare();
  const std::vector<TNumberCase> cases = NumberCases();
  std::vector<std::string> expected;
  std::vector<int32_t> refused;
  for (int32_t row = 1; row <= static_cast<int32_t>(cases.size()); ++row) {
    const TNumberCase& c = cases[static_cast<size_t>(row - 1)];
    loader->PutColumnData(0, row, TVariant(row));
    loader->PutColumnData(1, row, c.Value);
    if (c.Stored)
      expected.push_back(c.Stored);
    else
      refused.push_back(row);
  }
  loader->DoLoad();
  loader->Finish();
  ASSERT_EQ(failed.size(), refused.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].Row, refused[i]) << failed[i].Message;
    EXPECT_EQ(failed[i].Code, 0) << failed[i].Message;
  }
  EXPECT_EQ(OracledbTexts("select n from " + t + " order by k"), expected);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraLoaderTest, NamesWithQuotesOrSQLAreRefusedBeforeAnythingIsSent) {
  auto connection = Connected();
  const std::string t = Table("load_names");
  Run(*connection, "create table " + t + " (n number(10))");
  const struct {
    std::string Table;
    std::string Column;
  } cases[] = {
      {t + "(n) select 1 from dual --", "N"},
      {t + " where 1=1", "N"},
      {"\"" + t + "\"\"x\"", "N"},
      {t + "\"", "N"},
      {"a.b.c", "N"},
      {"a..b", "N"},
      {".a", "N"},
      {t, "n) select 1 from dual --"},
      {t, "\"n\"\")"},
      {t, "a.n"},
      {t, std::string("n\0x", 3)},
  };
  // The server's log is read once per pass, not once per case: reading it
  // is slow under load, and the session would sit idle past the server's
  // read time-out.
  for (bool directPath : {false, true}) {
    const int calls = tnsserver::CountEvents(Server->Log(), "call");
    for (const auto& c : cases) {
      auto loader = Loader(*connection, c.Table, directPath);
      AddColumn(*loader, c.Column, dtInt32);
      const TOutcome outcome = OutcomeOf([&] { loader->Prepare(); });
      EXPECT_EQ(outcome.Code, 0) << c.Table << " / " << c.Column;
      EXPECT_EQ(outcome.Message.rfind("Invalid name for loading: ", 0), 0u) << outcome.Message;
    }
    EXPECT_EQ(tnsserver::CountEvents(Server->Log(), "call"), calls) << "direct path: " << directPath;
  }
  // Quoted names and, with QuoteNames, any name without a quote are taken.
  auto loader = Loader(*connection, "\"" + UpperCaseAscii(t) + "\"", false);
  AddColumn(*loader, "N", dtInt32);
  loader->Prepare();
  loader->PutColumnData(0, 1, TVariant(int32_t{7}));
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(Count(*connection, "select sum(n) from " + t), 7);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraLoaderTest, DirectPathInDirectModeIsNotSupported) {
  if (!IsDirectHome()) GTEST_SKIP() << "the client library has the direct path";
  auto connection = Connected();
  const std::string t = Table("load_direct");
  Run(*connection, "create table " + t + " (n number(10))");
  auto loader = Loader(*connection, t, true);
  TVariant directPath;
  loader->GetProp(prpDirectPath, directPath);
  EXPECT_TRUE(directPath.AsBoolean());
  loader->CreateColumns();
  const TOutcome outcome = OutcomeOf([&] { loader->Prepare(); });
  EXPECT_EQ(outcome.Code, 0);
  EXPECT_EQ(outcome.Message, "Direct path loading is not supported in Direct mode");
  // Property 1059 off: the same loader loads by array INSERT.
  loader->SetProp(prpDirectPath, TVariant(false));
  loader->Prepare();
  loader->PutColumnData(0, 1, TVariant(int32_t{5}));
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(Count(*connection, "select sum(n) from " + t), 5);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

// ---- the direct path (client-library homes)

TEST_P(OraLoaderTest, DirectPathHandsTheClientEveryColumnType) {
  if (IsDirectHome()) GTEST_SKIP() << "no direct path in direct mode";
  auto connection = Connected();
  ResetRecord();
  auto loader = Loader(*connection, "scott.load_kinds", true);
  // The columns and what the client is told of each: the SQLT code and
  // buffer size of the published call interface, and the bytes of one value
  // (integers little-endian; 2.5 as an IEEE double, Python's
  // struct.pack('<d', 2.5); the DATE record: century + 100, year + 100,
  // month, day, hour + 1, minute + 1, second + 1).
  const double when = 45351.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  const struct {
    const char* Name;
    uint16_t DataType;
    int32_t Size;
    TVariant Value;
    const char* Described;
    const char* Bytes;
  } cases[] = {
      {"I8", dtInt8, 0, TVariant(int32_t{-2}), "I8 type=3 size=4", "FEFFFFFF"},
      {"I32", dtInt32, 0, TVariant(int32_t{42}), "I32 type=3 size=4", "2A000000"},
      // A 64-bit integer goes as its NUMBER bytes (7: exponent 0xC1, digit
      // 7 + 1), not as a double.
      {"I64", dtInt64, 0, TVariant(int64_t{7}), "I64 type=2 size=22", "C108"},
      {"F", dtFloat, 0, TVariant(2.5), "F type=4 size=8", "0000000000000440"},
      {"U32", dtUInt32, 0, TVariant(int32_t{7}), "U32 type=68 size=4", "07000000"},
      {"D", dtDateTime, 0, TVariant::FromDate(when), "D type=12 size=8", "787C021D0E2E1F"},
      {"TS", dtTimeStamp, 0, TVariant::FromDate(when), "TS type=187 size=20",
       "32392E30322E323032342031333A34353A3330"},
      {"S", dtString, 10, TVariant::FromUtf8("abc"), "S type=1 size=", "616263"},
      {"SI", dtString, 10, TVariant(int32_t{-15}), "SI type=1 size=", "2D3135"},
      {"C", dtMemo, 0, TVariant::FromUtf8("hello"), "C type=1 size=4", "68656C6C6F"},
      {"B", dtBlob, 0, TVariant::FromBytes(TBytes{0x01, 0xFF, 0x00}), "B type=1 size=4", "01FF00"},
  };
  std::string described = "SCOTT.LOAD_KINDS columns=" + std::to_string(std::size(cases)) + " buffer=131072\n";
  std::string row1;
  std::string row2;
  for (const auto& c : cases) {
    AddColumn(*loader, c.Name, c.DataType, c.Size);
    // A text slot holds the column's characters at the session's longest
    // character.
    described += std::string(c.Described);
    if (c.DataType == dtString) described += std::to_string(c.Size * std::max<int32_t>(connection->MaxCharLength(), 1));
    described += "\n";
    row1 += (row1.empty() ? "" : "|") + std::string(c.Bytes);
    row2 += row2.empty() ? "NULL" : "|NULL";
  }
  loader->Prepare();
  for (int32_t col = 0; col < static_cast<int32_t>(std::size(cases)); ++col)
    loader->PutColumnData(col, 1, cases[col].Value);
  // Null and empty values both become null entries.
  for (int32_t col = 0; col < static_cast<int32_t>(std::size(cases)); ++col)
    loader->PutColumnData(col, 2, col % 2 ? TVariant::Null() : TVariant());
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(Description(), described);
  EXPECT_EQ(LoadedRow(0), row1);
  EXPECT_EQ(LoadedRow(1), row2);
  EXPECT_EQ(LoadedRow(2), "(none)");
  const TStandInDirPathCounts counts = Counts();
  EXPECT_EQ(counts.Prepares, 1);
  EXPECT_EQ(counts.Finishes, 1);
  EXPECT_EQ(counts.RowsLoaded, 2);
  connection->Disconnect();
}

TEST_P(OraLoaderTest, DirectPathSendsEveryNumberAsItsNumberBytes) {
  // A column described as an unconstrained NUMBER (data type dtFloat, sub
  // type dtNumberFloating) and one typed dtNumber take the values' NUMBER
  // bytes; a dtFloat column the table does not describe as a NUMBER (it may
  // be a BINARY_DOUBLE) still takes a double.
  if (IsDirectHome()) GTEST_SKIP() << "no direct path in direct mode";
  auto connection = Connected();
  ResetRecord();
  auto loader = Loader(*connection, "load_number_bytes", true);
  AddColumn(*loader, "N", dtFloat);
  loader->Columns->GetItem(0)->SubDataType = dtNumberFloating;
  AddColumn(*loader, "M", dtNumber);
  AddColumn(*loader, "F", dtFloat);
  std::vector<TFailedRow> failed;
  Collect(*loader, failed, _dpIgnore);
  loader->Prepare();
  const std::vector<TNumberCase> cases = NumberCases();
  std::vector<std::string> loaded;
  std::vector<int32_t> refused;
  for (int32_t row = 1; row <= static_cast<int32_t>(cases.size()); ++row) {
    const TNumberCase& c = cases[static_cast<size_t>(row - 1)];
    loader->PutColumnData(0, row, c.Value);
    loader->PutColumnData(1, row, c.Value);
    // 2.5 as an IEEE double, Python's struct.pack('<d', 2.5).
    loader->PutColumnData(2, row, TVariant(2.5));
    if (c.Bytes)
      loaded.push_back(std::string(c.Bytes) + "|" + c.Bytes + "|0000000000000440");
    else
      refused.push_back(row);
  }
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(Description(), "SCOTT.LOAD_NUMBER_BYTES columns=3 buffer=131072\n"
                           "N type=2 size=22\nM type=2 size=22\nF type=4 size=8\n");
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(LoadedRow(static_cast<int64_t>(i)), loaded[i]) << i;
  EXPECT_EQ(LoadedRow(static_cast<int64_t>(loaded.size())), "(none)");
  // Each refused row is offered once, for its first NUMBER column.
  ASSERT_EQ(failed.size(), refused.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].Row, refused[i]) << failed[i].Message;
    EXPECT_EQ(failed[i].Code, 0) << failed[i].Message;
  }
  connection->Disconnect();
}

TEST_P(OraLoaderTest, DirectPathNeverCutsAText) {
  // A text longer than its column goes to the error event for its row and
  // is loaded neither whole nor cut; without an event it raises.  In
  // UTF-16 the slot holds the column's characters, two bytes each.
  if (IsDirectHome()) GTEST_SKIP() << "no direct path in direct mode";
  for (bool unicode : {false, true}) {
    auto connection = MakeConnection(ServerText());
    connection->SetProp(prpUseUnicode, TVariant(unicode));
    connection->Connect("");
    const bool wide = unicode && GetParam() == THome::Client19;
    ResetRecord();
    auto loader = Loader(*connection, "load_cut", true);
    AddColumn(*loader, "S", dtString, 5);
    std::vector<TFailedRow> failed;
    Collect(*loader, failed, _dpIgnore);
    loader->Prepare();
    const char* texts[] = {"abcde", "abcdef", "\xE2\x82\xAC\xE2\x82\xAC", "abcdefghijklmnopqrstuvwxyz", "xy"};
    for (int32_t row = 1; row <= 5; ++row) loader->PutColumnData(0, row, TVariant::FromUtf8(texts[row - 1]));
    loader->DoLoad();
    ASSERT_EQ(failed.size(), 2u) << unicode;
    EXPECT_EQ(failed[0].Row, 2);
    EXPECT_EQ(failed[0].Message, "Value of 6 characters is too long for S column of 5");
    EXPECT_EQ(failed[1].Row, 4);
    const std::string euros = wide ? "AC20AC20" : "E282ACE282AC";
    const std::string loaded[] = {wide ? "6100620063006400650" "0" : "6162636465", euros, wide ? "78007900" : "7879"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadedRow(i), loaded[i]) << unicode << " " << i;
    EXPECT_EQ(LoadedRow(3), "(none)");
    loader->OnError = nullptr;
    const TOutcome outcome = OutcomeOf([&] { loader->PutColumnData(0, 6, TVariant::FromUtf8("123456")); });
    EXPECT_EQ(outcome.Message, "Value of 6 characters is too long for S column of 5");
    loader->Finish();
    connection->Disconnect();
  }
}

TEST_P(OraLoaderTest, DirectPathLoads100kRowsAndReportsEachFailedRow) {
  // The client refuses rows whose text is "bad" (as an invalid number);
  // the loader refuses texts longer than the column.  Each such row reaches
  // the event, every other row is loaded, batch after batch.
  if (IsDirectHome()) GTEST_SKIP() << "no direct path in direct mode";
  auto connection = Connected();
  ResetRecord("bad");
  auto loader = Loader(*connection, "load_many_direct", true);
  AddColumn(*loader, "N", dtInt32);
  AddColumn(*loader, "S", dtString, 10);
  std::vector<TFailedRow> failed;
  Collect(*loader, failed, _dpIgnore);
  loader->Prepare();
  const int32_t batch = loader->GetRowsPerBatch();
  ASSERT_GT(batch, 1);
  std::vector<TFailedRow> expected;
  for (int32_t row = 1; row <= kManyRows; ++row) {
    std::string text = "r" + std::to_string(row);
    if (row % 1000 == 300) {
      text = "bad";
      expected.push_back({row, 1722, ""});
    } else if (row % 1000 == 600) {
      text = "ABCDEFGHIJK";
      expected.push_back({row, 0, ""});
    }
    loader->PutColumnData(0, row, TVariant(row));
    loader->PutColumnData(1, row, TVariant::FromUtf8(text));
    // The batch is loaded when the row after it is put.
    if (row == batch + 1) {
      EXPECT_EQ(Counts().RowsLoaded, batch);
    }
  }
  loader->DoLoad();
  loader->Finish();
  ASSERT_EQ(failed.size(), expected.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].Row, expected[i].Row) << i;
    EXPECT_EQ(failed[i].Code, expected[i].Code) << failed[i].Message;
  }
  const TStandInDirPathCounts counts = Counts();
  EXPECT_EQ(counts.RowsLoaded, kManyRows - static_cast<int64_t>(expected.size()));
  // Row 299 is the 299th loaded, row 301 the 300th: row 300 was skipped.
  EXPECT_EQ(LoadedRow(298), "2B010000|72323939");
  EXPECT_EQ(LoadedRow(299), "2D010000|72333031");
  connection->Disconnect();
}

TEST_P(OraLoaderTest, DirectPathErrorActions) {
  if (IsDirectHome()) GTEST_SKIP() << "no direct path in direct mode";
  auto connection = Connected();
  const char* texts[] = {"a", "bad", "c"};
  for (int answer = -1; answer <= 2; ++answer) {
    ResetRecord("bad");
    auto loader = Loader(*connection, "load_actions_direct", true);
    AddColumn(*loader, "S", dtString, 5);
    std::vector<TFailedRow> failed;
    if (answer >= 0) Collect(*loader, failed, static_cast<TDPErrorAction>(answer));
    loader->Prepare();
    const TOutcome outcome = OutcomeOf([&] {
      for (int32_t row = 1; row <= 3; ++row) loader->PutColumnData(0, row, TVariant::FromUtf8(texts[row - 1]));
      loader->DoLoad();
    });
    loader->Finish();
    const int64_t loaded = Counts().RowsLoaded;
    switch (answer) {
      case -1:
      case _dpFail:
        EXPECT_EQ(outcome.Code, 1722) << outcome.Message;
        EXPECT_EQ(loaded, 1);
        break;
      case _dpAbort:
        EXPECT_EQ(outcome.Message, "Operation aborted");
        EXPECT_EQ(loaded, 1);
        break;
      case _dpIgnore:
        EXPECT_EQ(outcome.Message, "(no error)");
        EXPECT_EQ(loaded, 2);
        EXPECT_EQ(LoadedRow(1), "63");
        break;
    }
    if (answer >= 0) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].Row, 2);
    }
  }
  connection->Disconnect();
}

}  // namespace
}  // namespace kx
