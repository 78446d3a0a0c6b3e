// Binding the Oracle command's parameters, against the TNS test server in
// direct mode and through the stand-in client libraries of 19.3 and 9.2:
// the command executes (Execute), then the parameters are read, so what is
// tested is the values the server receives and the values it writes back.
#include "oracle/engine/OraCommand.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTypeCodes.h"
#include "OraEngineTestServer.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;

std::string BindMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---- which parameters are bound ----

TEST(OraCommandBindRules, IsParamPassed) {
  // Option flag, default, direction, PassParamsWithoutDefault -> passed.
  const struct {
    bool Option;
    bool HasDefault;
    TParamDirection Direction;
    bool PassWithoutDefault;
    bool Passed;
  } cases[] = {
      {true, true, pdInput, false, true},       {false, false, pdInput, true, true},
      {false, false, pdInput, false, false},    {false, true, pdInput, true, false},
      {false, true, pdOutput, false, true},     {false, true, pdInputOutput, false, true},
      {false, true, pdResult, false, true},     {false, true, pdUnknown, false, true},
  };
  for (const auto& c : cases) {
    TOCICommand command;
    command.SetProp(prpPassParamsWithoutDefault, TVariant(c.PassWithoutDefault));
    TOraParamDesc param;
    param.SetOptionFlag(c.Option);
    param.SetHasDefault(c.HasDefault);
    param.SetParamType(c.Direction);
    EXPECT_EQ(command.IsParamPassed(&param), c.Passed)
        << c.Option << c.HasDefault << int(c.Direction) << c.PassWithoutDefault;
  }
}

TEST(OraCommandBindRules, GetParamByIndexChecksTheIndex) {
  TOCICommand command;
  command.SetSQL("begin :a := :b; end;");
  ASSERT_EQ(command.Params().Count(), 2);
  EXPECT_EQ(command.GetParamByIndex(1)->GetName(), "b");
  EXPECT_THROW(command.GetParamByIndex(2), ERangeError);
  EXPECT_THROW(command.GetParamByIndex(-1), ERangeError);
}

// ---- against the test server ----

class OraCommandBindTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    Connection = MakeConnection(ServerText());
  }
  void TearDown() override {
    Command.reset();
    if (Connection && Connection->GetConnected()) Connection->Disconnect();
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  void Connect() {
    if (!Connection->GetConnected()) Connection->Connect("");
  }
  // A new command of `sql` on the connection (connected first).
  TOCICommand& NewCommand(const std::string& sql) {
    Connect();
    Command = std::make_unique<TOCICommand>();
    Command->SetConnection(Connection.get());
    Command->SetSQL(sql);
    return *Command;
  }
  TOraParamDesc& Param(const std::string& name) {
    return *static_cast<TOraParamDesc*>(Command->Params().ParamByName(name));
  }
  TOraParamDesc& Param(const std::string& name, uint16_t dataType, TParamDirection direction, int32_t size = 0) {
    TOraParamDesc& p = Param(name);
    p.SetDataType(dataType);
    p.SetParamType(direction);
    if (size) p.SetSize(size);
    return p;
  }
  // The command's own execution: it prepares, binds, executes and, when it
  // prepared, unprepares; the parameters keep what the server wrote.
  void Run() { Command->Execute(); }
  // One statement without parameters.
  void RunSQL(const std::string& sql) {
    NewCommand(sql);
    Run();
    Command.reset();
  }
  TOCI8API& API() { return *Connection->GetSvcCtx()->OCI8API; }

  std::unique_ptr<TOCIConnection> Connection;
  std::unique_ptr<TOCICommand> Command;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandBindTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

// ---- renderings of a parameter's value for the expectations ----

std::string Two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string FloatText(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

std::string HexOf(const TBytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string Utf8Of(const std::u16string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 63));
      s += static_cast<char>(0x80 | (c & 63));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 63));
      s += static_cast<char>(0x80 | ((c >> 6) & 63));
      s += static_cast<char>(0x80 | (c & 63));
    }
  }
  return s;
}

// "YYYY-MM-DD HH:MI:SS" of a DATE item (days since 1899-12-30).
std::string DateText(double value) {
  int y, mo, d, h, mi, se, ms;
  DecodeDateTime(value, y, mo, d, h, mi, se, ms);
  return std::to_string(y) + "-" + Two(mo) + "-" + Two(d) + " " + Two(h) + ":" + Two(mi) + ":" + Two(se);
}

// "YYYY-MM-DD HH:MI:SS.FFFFFFFFF[ +HH:MI]" of a timestamp.
std::string TimeStampText(TOraTimeStamp& ts) {
  int16_t y = 0;
  uint8_t mo = 0, d = 0, h = 0, mi = 0, se = 0;
  uint32_t ns = 0;
  ts.GetDate(y, mo, d);
  ts.GetTime(h, mi, se, ns);
  std::string frac = std::to_string(ns);
  frac.insert(0, 9 - frac.size(), '0');
  std::string s = std::to_string(y) + "-" + Two(mo) + "-" + Two(d) + " " + Two(h) + ":" + Two(mi) + ":" + Two(se) +
                  "." + frac;
  if (ts.DescriptorType() == OCI_DTYPE_TIMESTAMP_TZ) {
    int8_t oh = 0, om = 0;
    ts.GetTimeZoneOffset(oh, om);
    s += (oh < 0 || om < 0 ? " -" : " +") + Two(std::abs(oh)) + ":" + Two(std::abs(om));
  }
  return s;
}

std::string IntervalText(TOraInterval& iv) {
  if (iv.DescriptorType() == static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM)) {
    int32_t y = 0, m = 0;
    iv.GetYearMonth(y, m);
    return std::to_string(y) + "-" + std::to_string(m);
  }
  int32_t d = 0, h = 0, mi = 0, s = 0, ns = 0;
  iv.GetDaySecond(d, h, mi, s, ns);
  std::string frac = std::to_string(ns);
  frac.insert(0, 9 - frac.size(), '0');
  return std::to_string(d) + " " + Two(h) + ":" + Two(mi) + ":" + Two(s) + "." + frac;
}

// ---- every bindable type in and out ----

struct TBindCase {
  const char* Label;
  uint16_t DataType;
  int32_t Size;
  std::function<void(TOraParamDesc&)> Set;
  std::function<std::string(TOraParamDesc&)> Get;
  // Hand-computed, or written down from Python's decimal and datetime.
  std::string Expected;
};

std::string IntOf(TOraParamDesc& p) { return std::to_string(p.GetItemAsLargeInt(0)); }
std::string FloatOf(TOraParamDesc& p) { return FloatText(p.GetItemAsFloat(0)); }
std::string TextOf(TOraParamDesc& p) { return p.GetItemAsAnsiString(0); }

const std::vector<TBindCase>& BindCases() {
  static const std::vector<TBindCase> cases = {
      {"int16", dtInt16, 0, [](TOraParamDesc& p) { p.SetItemAsLargeInt(0, -32768); }, IntOf, "-32768"},
      {"int32", dtInt32, 0, [](TOraParamDesc& p) { p.SetItemAsLargeInt(0, INT32_MIN); }, IntOf, "-2147483648"},
      {"uint32", dtUInt32, 0, [](TOraParamDesc& p) { p.SetItemAsLargeInt(0, 4294967295); }, IntOf, "4294967295"},
      {"int64", dtInt64, 0, [](TOraParamDesc& p) { p.SetItemAsLargeInt(0, INT64_MAX); }, IntOf,
       "9223372036854775807"},
      // Beyond 64 bits and beyond a double: Python's Decimal of the text.
      {"NUMBER", dtNumber, 0,
       [](TOraParamDesc& p) {
         auto n = TOraNumber::CreateLocal();
         n->SetAsString("-12345678901234567890123456789.123456789");
         p.SetObject(n.Get());
       },
       [](TOraParamDesc& p) { return p.GetAsNumber()->GetAsString(); }, "-12345678901234567890123456789.123456789"},
      {"double", dtFloat, 0, [](TOraParamDesc& p) { p.SetItemAsFloat(0, 6.02214076e23); }, FloatOf,
       "6.02214076e+23"},
      {"single", dtSingle, 0, [](TOraParamDesc& p) { p.SetItemAsFloat(0, -1.5); }, FloatOf, "-1.5"},
      {"text", dtString, 20, [](TOraParamDesc& p) { p.SetItemAsAnsiString(0, "hello"); }, TextOf, "hello"},
      {"multi-byte text", dtString, 40, [](TOraParamDesc& p) { p.SetItemAsAnsiString(0, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"); },
       TextOf, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
      // Size 5, a value of 36: the parameter grows and the whole value
      // goes; the output parameter is sized for it.
      {"text longer than the size", dtString, 5,
       [](TOraParamDesc& p) { p.SetItemAsAnsiString(0, "abcdefghijklmnopqrstuvwxyz0123456789"); }, TextOf,
       "abcdefghijklmnopqrstuvwxyz0123456789"},
      {"wide text", dtWideString, 20, [](TOraParamDesc& p) { p.SetItemAsWideString(0, u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"); },
       [](TOraParamDesc& p) { return Utf8Of(p.GetItemAsWideString(0)); },
       "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"bytes", dtVarBytes, 8, [](TOraParamDesc& p) { p.SetItemAsBytes(0, TBytes{0x00, 0x01, 0x7F, 0x80, 0xFF}); },
       [](TOraParamDesc& p) { return HexOf(p.GetItemAsBytes(0)); }, "00017f80ff"},
      // (datetime(2024,2,29,13,45,10) - datetime(1899,12,30)) in days.
      {"DATE", dtDateTime, 0, [](TOraParamDesc& p) { p.SetItemAsDateTime(0, 45351.57303240741); },
       [](TOraParamDesc& p) { return DateText(p.GetItemAsDateTime(0)); }, "2024-02-29 13:45:10"},
      {"TIMESTAMP", dtTimeStamp, 0,
       [](TOraParamDesc& p) { p.GetAsTimeStamp()->Construct(2024, 2, 29, 13, 45, 10, 123456000, ""); },
       [](TOraParamDesc& p) { return TimeStampText(*p.GetAsTimeStamp()); }, "2024-02-29 13:45:10.123456000"},
      {"TIMESTAMP WITH TIME ZONE", dtTimeStampTZ, 0,
       [](TOraParamDesc& p) { p.GetAsTimeStamp()->Construct(2024, 2, 29, 13, 45, 10, 999999000, "+05:30"); },
       [](TOraParamDesc& p) { return TimeStampText(*p.GetAsTimeStamp()); }, "2024-02-29 13:45:10.999999000 +05:30"},
      // Bound as a plain TIMESTAMP of the session's time: the wall time
      // comes back as it went.
      {"TIMESTAMP WITH LOCAL TIME ZONE", dtTimeStampLTZ, 0,
       [](TOraParamDesc& p) { p.GetAsTimeStamp()->Construct(1999, 12, 31, 23, 59, 59, 1000, ""); },
       [](TOraParamDesc& p) { return TimeStampText(*p.GetAsTimeStamp()); }, "1999-12-31 23:59:59.000001000"},
      {"INTERVAL YEAR TO MONTH", dtIntervalYM, 0, [](TOraParamDesc& p) { p.GetAsInterval()->SetYearMonth(2, 11); },
       [](TOraParamDesc& p) { return IntervalText(*p.GetAsInterval()); }, "2-11"},
      // timedelta(days=3, hours=4, minutes=5, seconds=6, microseconds=789001)
      {"INTERVAL DAY TO SECOND", dtIntervalDS, 0,
       [](TOraParamDesc& p) { p.GetAsInterval()->SetDaySecond(3, 4, 5, 6, 789001000); },
       [](TOraParamDesc& p) { return IntervalText(*p.GetAsInterval()); }, "3 04:05:06.789001000"},
  };
  return cases;
}

TOraParamDesc& PrepareTyped(TOraParamDesc& p, const TBindCase& c, TParamDirection direction) {
  p.SetDataType(c.DataType);
  p.SetParamType(direction);
  if (c.Size) p.SetSize(c.Size);
  p.AllocObjects();
  if (!p.GetObject()) {
    if (c.DataType == dtTimeStamp || c.DataType == dtTimeStampTZ || c.DataType == dtTimeStampLTZ)
      p.SetObject(TOraTimeStamp::CreateLocal(c.DataType).Get());
    else if (c.DataType == dtIntervalYM || c.DataType == dtIntervalDS)
      p.SetObject(TOraInterval::CreateLocal(c.DataType).Get());
  }
  return p;
}

TEST_P(OraCommandBindTest, EveryTypeGoesInAndComesBackWhole) {
  for (const TBindCase& c : BindCases()) {
    SCOPED_TRACE(c.Label);
    NewCommand("begin :o := :i; end;");
    c.Set(PrepareTyped(Param("i"), c, pdInput));
    TBindCase out = c;
    out.Size = std::max(c.Size, 40);
    if (c.DataType != dtString && c.DataType != dtWideString && c.DataType != dtVarBytes) out.Size = 0;
    PrepareTyped(Param("o"), out, pdOutput);
    ASSERT_NO_THROW(Run());
    EXPECT_FALSE(Param("o").GetNull());
    EXPECT_EQ(c.Get(Param("o")), c.Expected);
    Command.reset();
  }
}

// A server sends a NULL OUT value as an empty value followed by the
// indicator -1, or (scenario word nullout-empty) followed by 0.
const char* const kNullOutForms[] = {"", "nullout-empty"};

TEST_P(OraCommandBindTest, NullsOfEveryTypeComeBackNull) {
  for (const char* form : kNullOutForms) {
    SCOPED_TRACE(form);
    Connection = MakeConnection(ServerText(form));
    for (const TBindCase& c : BindCases()) {
      SCOPED_TRACE(c.Label);
      NewCommand("begin :o := :i; end;");
      PrepareTyped(Param("i"), c, pdInput).SetNull(true);
      // The output starts with a value that the null must replace.
      c.Set(PrepareTyped(Param("o"), c, pdOutput));
      ASSERT_NO_THROW(Run());
      EXPECT_TRUE(Param("o").GetNull());
      Command.reset();
    }
    Connection->Disconnect();
  }
  Connection = MakeConnection(ServerText());
  // A parameter never given a type goes as a null text.
  NewCommand("begin :o := nvl(:i, 'was null'); end;");
  Param("o", dtString, pdOutput, 20);
  Run();
  EXPECT_EQ(Param("o").GetItemAsAnsiString(0), "was null");
}

TEST_P(OraCommandBindTest, ReturningIntoGivesNullsInEitherForm) {
  const std::string t = std::string("bind_retnull_") + Case().Label;
  RunSQL("create table " + t + " (k number, n number, s varchar2(20), d date, r raw(8))");
  RunSQL("insert into " + t + " (k) values (1)");
  for (const char* form : kNullOutForms) {
    SCOPED_TRACE(form);
    Connection = MakeConnection(ServerText(form));
    NewCommand("update " + t + " set k = k + 1 returning n, s, d, r, k into :n, :s, :d, :r, :k");
    // Each output starts with a value that the null must replace; :k,
    // read after them, must keep its place.
    Param("n", dtFloat, pdOutput).SetItemAsFloat(0, 1.5);
    Param("s", dtString, pdOutput, 20).SetItemAsAnsiString(0, "was set");
    Param("d", dtDateTime, pdOutput).SetItemAsDateTime(0, 45351.5);
    Param("r", dtVarBytes, pdOutput, 8).SetItemAsBytes(0, TBytes{1, 2});
    Param("k", dtInt32, pdOutput);
    ASSERT_NO_THROW(Run());
    for (const char* name : {"n", "s", "d", "r"}) EXPECT_TRUE(Param(name).GetNull()) << name;
    EXPECT_EQ(Param("k").GetItemAsLargeInt(0), std::string(form).empty() ? 2 : 3);
    Command.reset();
    Connection->Disconnect();
  }
  Connection = MakeConnection(ServerText());
  RunSQL("drop table " + t);
}

// ---- refusals ----

TEST_P(OraCommandBindTest, RefusalsAreClearErrors) {
  NewCommand("begin :o := :i; end;");
  Param("o", dtString, pdOutput, 10);
  // A value without a data type.
  Param("i").SetIndicator(0, 0);
  Command->Prepare();
  EXPECT_EQ(BindMessageOf([&] { Command->BindParams(); }), "Unknown data type of parameter i");
  // A text beyond what a bind takes: refused by the parameter, which keeps
  // its value.
  TOraParamDesc& i = Param("i", dtString, pdInput, 10);
  i.SetItemAsAnsiString(0, "kept");
  EXPECT_EQ(BindMessageOf([&] { i.SetItemAsAnsiString(0, std::string(70000, 'x')); }),
            "Parameter 'i': value  is too long");
  EXPECT_EQ(i.GetItemAsAnsiString(0), "kept");
  // An output text longer than its parameter: the block fails as on a
  // database (ORA-06502, character string buffer too small), and nothing
  // comes back cut.
  NewCommand("begin :o := :i; end;");
  Param("i", dtString, pdInput, 40).SetItemAsAnsiString(0, std::string(30, 'y'));
  Param("o", dtString, pdOutput, 10);
  EXPECT_NE(BindMessageOf([&] { Run(); }).find("ORA-06502"), std::string::npos);
  EXPECT_NE(Param("o").GetItemAsAnsiString(0), std::string(10, 'y'));
  // A LOB binds its locator (OraCommandLob_test.cpp runs LOB parameters).
  NewCommand("begin :o := :i; end;");
  Param("i", dtOraClob, pdInput);
  Param("o", dtString, pdOutput, 10);
  Command->Prepare();
  EXPECT_EQ(BindMessageOf([&] { Command->BindParams(); }), "(no error)");
}

TEST_P(OraCommandBindTest, BCDatesAreNeverReadAsAD) {
  NewCommand("begin :o := :i; end;");
  TOraParamDesc& in = Param("i", dtDateTime, pdInput);
  // 15 March 44 BC, 12:30:00: century 100 - 0, year 100 - 44, then month,
  // day and the time fields plus one.
  const uint8_t bc[7] = {100, 56, 3, 15, 13, 31, 1};
  in.SetItemAsDateTime(0, 0);
  std::memcpy(in.GetItemBuffer(0), bc, sizeof bc);
  Param("o", dtDateTime, pdOutput);
  const std::string message = BindMessageOf([&] { Run(); });
  if (message == "(no error)") {
    EXPECT_EQ(std::memcmp(Param("o").GetItemBuffer(0), bc, sizeof bc), 0);
  } else {
    // The server keeps years 1 to 9999 and refuses the value (ORA-01841,
    // or ORA-03120 from its conversion of the bind).
    EXPECT_TRUE(message.find("ORA-01841") != std::string::npos || message.find("ORA-03120") != std::string::npos)
        << message;
  }
}

// ---- arrays ----

TEST_P(OraCommandBindTest, ArrayInsertSendsEveryRow) {
  const std::string table = std::string("bind_rows_") + Case().Label;
  RunSQL("create table " + table + " (n number, s varchar2(20), t timestamp)");
  NewCommand("insert into " + table + " (n, s, t) values (:n, :s, :t)");
  TOraParamDesc& n = Param("n", dtInt64, pdInput);
  TOraParamDesc& s = Param("s", dtString, pdInput, 4);
  TOraParamDesc& t = Param("t", dtTimeStamp, pdInput);
  for (TOraParamDesc* p : {&n, &s, &t}) p->SetArraySize(4);
  const int64_t values[4] = {1, -20, 300000000000, 4};
  for (int32_t r = 0; r < 4; ++r) {
    n.SetItemAsLargeInt(r, values[r]);
    // Row 2 is longer than the size: the items grow.
    s.SetItemAsAnsiString(r, r == 2 ? "a longer row" : "r" + std::to_string(r));
    // Made client-side: the bind moves the items into the session.
    auto ts = TOraTimeStamp::CreateLocal(dtTimeStamp);
    ts->Construct(2024, 1, static_cast<uint8_t>(r + 1), 0, 0, 0, static_cast<uint32_t>(r) * 1000, "");
    t.SetItemObject(r, ts.Get());
  }
  s.SetItemNull(3, true);
  Command->SetProp(prpBatchIters, TVariant(int32_t{4}));
  Run();
  Command.reset();
  // 1 - 20 + 300000000000 + 4; the non-null texts; the last time stamp.
  NewCommand("begin select count(*), sum(n), count(s), max(s), max(t) into :c, :sum, :cs, :ms, :mt from " + table +
             "; end;");
  Param("c", dtInt32, pdOutput);
  Param("sum", dtInt64, pdOutput);
  Param("cs", dtInt32, pdOutput);
  Param("ms", dtString, pdOutput, 20);
  Param("mt", dtTimeStamp, pdOutput).SetObject(TOraTimeStamp::CreateLocal(dtTimeStamp).Get());
  Run();
  EXPECT_EQ(Param("c").GetItemAsLargeInt(0), 4);
  EXPECT_EQ(Param("sum").GetItemAsLargeInt(0), 299999999985);
  EXPECT_EQ(Param("cs").GetItemAsLargeInt(0), 3);
  EXPECT_EQ(Param("ms").GetItemAsAnsiString(0), "r1");
  EXPECT_EQ(TimeStampText(*Param("mt").GetAsTimeStamp()), "2024-01-04 00:00:00.000003000");
  Command.reset();
  RunSQL("drop table " + table);
}

// A timestamp array's own items take their values through the array's
// routine table and are bound in one pass, at each execution; items put in
// from elsewhere (client-side, or of the zone type) are made ready by the
// bind, keeping their wall time; an item someone else holds outlives the
// parameter with its value.
TEST_P(OraCommandBindTest, TimeStampArrayItemsTravelAndAnItemHeldElsewhereOutlivesThem) {
  const std::string table = std::string("bind_ts_items_") + Case().Label;
  RunSQL("create table " + table + " (k number, t timestamp)");
  NewCommand("insert into " + table + " (k, t) values (:k, :t)");
  TOraParamDesc& k = Param("k", dtInt64, pdInput);
  TOraParamDesc& t = Param("t", dtSQLTimeStamp, pdInput);
  k.SetArraySize(5);
  t.SetArraySize(5);
  for (int32_t r = 0; r < 5; ++r) k.SetItemAsLargeInt(r, r);
  t.SetItemAsSQLTimeStamp(0, TSQLTimeStamp{2024, 2, 29, 13, 45, 10, 123456});
  t.SetItemAsSQLTimeStamp(1, TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0});
  t.SetItemNull(2, true);
  auto local = TOraTimeStamp::CreateLocal(dtTimeStamp);
  local->Construct(1999, 12, 31, 23, 59, 59, 999999000, "");
  t.SetItemObject(3, local.Get());
  auto zoned = TOraTimeStamp::Create(Connection->GetSvcCtx(), dtTimeStampTZ);
  zoned->Construct(2000, 6, 15, 8, 30, 0, 0, "+05:30");
  t.SetItemObject(4, zoned.Get());
  const auto held = TSharedRef<TSharedObject>::Share(t.GetItemObject(0));
  Command->SetProp(prpBatchIters, TVariant(int32_t{5}));
  Run();
  // The second execution finds every item ready.
  t.SetItemAsSQLTimeStamp(1, TSQLTimeStamp{1, 1, 2, 0, 0, 0, 1});
  Command->SetProp(prpBatchIters, TVariant(int32_t{5}));
  Run();
  Command.reset();
  auto* kept = dynamic_cast<TOraTimeStamp*>(held.Get());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(TimeStampText(*kept), "2024-02-29 13:45:10.123456000");
  const struct {
    int32_t Key;
    const char* Text;  // max(t) of the key's two rows
  } rows[] = {
      {0, "2024-02-29 13:45:10.123456000"},
      {1, "1-01-02 00:00:00.000001000"},
      {3, "1999-12-31 23:59:59.999999000"},
      {4, "2000-06-15 08:30:00.000000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Key);
    NewCommand("begin select max(t) into :mt from " + table + " where k = " + std::to_string(row.Key) + "; end;");
    Param("mt", dtTimeStamp, pdOutput).SetObject(TOraTimeStamp::CreateLocal(dtTimeStamp).Get());
    Run();
    EXPECT_EQ(TimeStampText(*Param("mt").GetAsTimeStamp()), row.Text);
  }
  NewCommand("begin select count(*), count(t) into :c, :ct from " + table + "; end;");
  Param("c", dtInt32, pdOutput);
  Param("ct", dtInt32, pdOutput);
  Run();
  EXPECT_EQ(Param("c").GetItemAsLargeInt(0), 10);
  EXPECT_EQ(Param("ct").GetItemAsLargeInt(0), 8);
  Command.reset();
  RunSQL("drop table " + table);
}

TEST_P(OraCommandBindTest, ArrayExecutionNeedsItemsForEveryRow) {
  // 5 rows from offset 3: an array of 7 is short by one, 8 binds.
  NewCommand("begin :a := 1; end;");
  TOraParamDesc& a = Param("a", dtInt32, pdInput);
  a.SetArraySize(7);
  Command->SetProp(prpBatchIters, TVariant(int32_t{5}));
  Command->SetProp(prpBatchOffset, TVariant(int32_t{3}));
  Command->Prepare();
  EXPECT_EQ(BindMessageOf([&] { Command->BindParams(); }), "a parameter must be array with length 5");
  a.SetArraySize(8);
  EXPECT_NO_THROW(Command->BindParams());
  EXPECT_NE(a.GetBindHandle(), nullptr);
}

TEST_P(OraCommandBindTest, ArrayOutputNumbersReachTheirItems) {
  // SyncArrayParamItems hands the NUMBER bytes the server wrote into the
  // slots back to the item objects.
  NewCommand("begin :a := 1; end;");
  TOraParamDesc& a = Param("a", dtInt64, pdOutput);
  a.SetArraySize(3);
  a.AllocBuffer();
  a.SyncIndicators();
  // Row values as a server leaves them: 7, null, -300.
  const int64_t rows[3] = {7, 0, -300};
  for (int32_t r = 0; r < 3; ++r) {
    auto written = TOraNumber::CreateLocal();
    written->SetAsLargeInt(rows[r]);
    const TOCINumberValue bytes = written->GetOCINumber();
    std::memcpy(a.GetItemBuffer(r), &bytes, OraNumberItemSize);
    a.GetIndicatorPtr()[r] = r == 1 ? -1 : 0;
  }
  Command->SyncArrayParamItems(&a, 3);
  EXPECT_EQ(a.GetItemAsLargeInt(0), 7);
  EXPECT_TRUE(a.GetItemNull(1));
  EXPECT_EQ(a.GetItemAsLargeInt(2), -300);
}

// ---- LONG values in pieces ----

TEST_P(OraCommandBindTest, LongValuesTravelInPieces) {
  const std::string table = std::string("bind_long_") + Case().Label;
  RunSQL("create table " + table + " (id number, l long)");
  // Three input pieces.
  NewCommand("insert into " + table + " (id, l) values (1, :l)");
  TOraParamDesc& l = Param("l", dtMemo, pdInput);
  l.AllocBuffer();
  TBlob* blob = l.GetAsBlob();
  ASSERT_NE(blob, nullptr);
  for (const std::string piece : {"first piece, ", "second piece, ", "third piece"}) {
    PPieceHeader p = TBlob::AllocPiece(static_cast<int32_t>(piece.size()));
    std::memcpy(PieceData(p), piece.data(), piece.size());
    p->Used = static_cast<int32_t>(piece.size());
    blob->AppendPiece(p);
  }
  Run();
  Command.reset();
  // 70000 bytes in, and out again in pieces of the blob's piece size.
  std::string big(70000, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  NewCommand("insert into " + table + " (id, l) values (2, :l)");
  Param("l", dtMemo, pdInput).AllocBuffer();
  Param("l").GetAsBlob()->SetAsString(big);
  Run();
  Command.reset();
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    NewCommand("begin select l into :o from " + table + " where id = " + std::to_string(id) + "; end;");
    TOraParamDesc& o = Param("o", dtMemo, pdOutput);
    Run();
    TBlob* out = o.GetAsBlob();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetAsString(), id == 1 ? "first piece, second piece, third piece" : big);
    if (id == 2) {
      int pieces = 0;
      for (PPieceHeader p = out->FirstPiece(); p; p = PieceNext(p)) ++pieces;
      // 70000 bytes in pieces of 65502.
      EXPECT_EQ(pieces, 2);
    }
    Command.reset();
  }
  RunSQL("drop table " + table);
}

TEST_P(OraCommandBindTest, InBindCallbackHandsOutThePiecesInOrder) {
  NewCommand("begin :o := :l; end;");
  TOraParamDesc& l = Param("l", dtMemo, pdInput);
  Param("o", dtString, pdOutput, 40);
  l.AllocBuffer();
  const std::string pieces[3] = {"one", "two", "three"};
  for (const std::string& piece : pieces) {
    PPieceHeader p = TBlob::AllocPiece(static_cast<int32_t>(piece.size()));
    std::memcpy(PieceData(p), piece.data(), piece.size());
    p->Used = static_cast<int32_t>(piece.size());
    l.GetAsBlob()->AppendPiece(p);
  }
  Command->Prepare();
  Command->BindParams();
  void* bind = l.GetBindHandle();
  ASSERT_NE(bind, nullptr);
  // Piece codes: 1 first, 2 next, 3 last; the call interface asks with 1
  // for the first piece and with 2 for the later ones.
  uint8_t piece = 1;
  const uint8_t expectedCodes[3] = {1, 2, 3};
  for (int k = 0; k < 3; ++k) {
    piece = k == 0 ? 1 : 2;
    void* buffer = nullptr;
    uint32_t length = 0;
    void* indicator = nullptr;
    EXPECT_EQ(Command->InBindCallback(bind, 0, 0, &buffer, &length, &piece, &indicator), -24200);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer), length), pieces[k]);
    EXPECT_EQ(piece, expectedCodes[k]);
    EXPECT_EQ(indicator, l.GetIndicatorPtr());
  }
  // Nothing left: no buffer, length 0, last piece.
  void* buffer = &piece;
  uint32_t length = 9;
  void* indicator = &piece;
  piece = 2;
  EXPECT_EQ(Command->InBindCallback(bind, 0, 0, &buffer, &length, &piece, &indicator), -24200);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(indicator, nullptr);
  EXPECT_EQ(piece, 3);
  // A new first request starts over.
  piece = 1;
  EXPECT_EQ(Command->InBindCallback(bind, 0, 0, &buffer, &length, &piece, &indicator), -24200);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), length), "one");
}

// ---- REF cursors ----

TEST_P(OraCommandBindTest, RefCursorParameterGetsAStatementOfItsOwn) {
  // Bound only (the execution and fetch are the REF cursor tests' own).
  NewCommand("begin open :c for select 1 from dual; end;");
  TOraParamDesc& c = Param("c", dtCursor, pdOutput);
  TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
  c.SetObject(cursor.Get());
  Command->Prepare();
  Command->BindParams();
  EXPECT_NE(c.GetBindHandle(), nullptr);
  EXPECT_EQ(cursor->GetStatementMode(), smAllocated);
  EXPECT_EQ(cursor->GetSvcCtx(), Command->GetSvcCtx());
  EXPECT_NE(cursor->GetStmtHandle(), nullptr);
  EXPECT_NE(cursor->GetStmtHandle(), Command->OwnCursor()->GetStmtHandle());
  // A cursor parameter without its cursor is a fault of the caller.
  NewCommand("begin open :c for select 1 from dual; end;");
  Param("c", dtCursor, pdOutput);
  Command->Prepare();
  EXPECT_THROW(Command->BindParams(), EAssertionFailed);
}

// ---- attributes of the bind ----

// Attribute `attribute` of the bind handle of `param`, as a 32-bit cell.
uint32_t BindAttr(TOCICommand& command, TOraParamDesc& param, uint32_t attribute) {
  uint32_t value = 0;
  uint32_t size = 0;
  TOCISvcCtx* ctx = command.GetSvcCtx();
  command.Check(ctx->OCI8API->OCIAttrGet(param.GetBindHandle(), OCI_HTYPE_BIND, &value, &size, attribute,
                                         ctx->ErrorHandle));
  return value;
}

TEST_P(OraCommandBindTest, CharsetFormAndSizeAttributes) {
  constexpr uint32_t kForm = 32, kMaxDataSize = 33, kMaxCharSize = 163;
  NewCommand("begin :o := :i || :w || :u; end;");
  TOraParamDesc& i = Param("i", dtString, pdInput, 10);
  i.SetItemAsAnsiString(0, "x");
  i.SetNational(true);
  Param("w", dtString, pdInput, 10).SetItemAsAnsiString(0, "y");
  Param("u", dtWideString, pdInput, 10).SetItemAsWideString(0, u"z");
  Param("o", dtString, pdOutput, 10);
  Command->Prepare();
  Command->BindParams();
  // A national parameter is bound in the national form (2); the others
  // keep the implicit one while the connection's property 1065 is off.
  EXPECT_EQ(BindAttr(*Command, Param("i"), kForm) & 0xFF, 2u);
  EXPECT_NE(BindAttr(*Command, Param("w"), kForm) & 0xFF, 2u);
  EXPECT_NE(BindAttr(*Command, Param("u"), kForm) & 0xFF, 2u);
  if (!IsDirectHome()) {
    // Client mode only: an input text of size 10 (item size 11) has
    // maximum data size 11 x 3 and, against a server past 10.0, maximum
    // character size 11; an output text of size 10 has 10.
    EXPECT_EQ(BindAttr(*Command, Param("w"), kMaxDataSize), 33u);
    EXPECT_EQ(BindAttr(*Command, Param("w"), kMaxCharSize), 11u);
    EXPECT_EQ(BindAttr(*Command, Param("o"), kMaxDataSize), 10u);
    // UTF-16 of size 10 (item size 22): 22 x 3.
    EXPECT_EQ(BindAttr(*Command, Param("u"), kMaxDataSize), 66u);
  }
  Command->Execute();
  EXPECT_EQ(Param("o").GetItemAsAnsiString(0), "xyz");
  Command.reset();
  // With property 1065 on, UTF-16 in host order (character set 1000) goes
  // in the national form too; the big-endian form of old clients does not.
  Connection->Disconnect();
  Connection->SetProp(prpUnicodeAsNational, TVariant(true));
  NewCommand("begin :o := :u; end;");
  Param("u", dtWideString, pdInput, 10).SetItemAsWideString(0, u"z");
  Param("o", dtString, pdOutput, 10);
  Command->Prepare();
  Command->BindParams();
  if (GetParam() == THome::Client92)
    EXPECT_NE(BindAttr(*Command, Param("u"), kForm) & 0xFF, 2u);
  else
    EXPECT_EQ(BindAttr(*Command, Param("u"), kForm) & 0xFF, 2u);
}

// ---- reuse of the binds ----

// The bind calls made while a counter is installed in the table.
TOCIBindByName SavedBindByName = nullptr;
int BindCalls = 0;
int32_t CountingBindByName(void* statement, void** bind, void* errorHandle, const void* placeholder,
                           int32_t placeholderLength, void* value, int32_t valueSize, uint16_t dataType,
                           void* indicator, uint16_t* length, uint16_t* returnCode, uint32_t maxArrayLength,
                           uint32_t* currentArrayLength, uint32_t mode) {
  ++BindCalls;
  return SavedBindByName(statement, bind, errorHandle, placeholder, placeholderLength, value, valueSize, dataType,
                         indicator, length, returnCode, maxArrayLength, currentArrayLength, mode);
}

class TBindCounter {
 public:
  explicit TBindCounter(TOCI8API& api) : FApi(api) {
    SavedBindByName = api.OCIBindByName;
    BindCalls = 0;
    api.OCIBindByName = CountingBindByName;
  }
  ~TBindCounter() { FApi.OCIBindByName = SavedBindByName; }
  TBindCounter(const TBindCounter&) = delete;
  TBindCounter& operator=(const TBindCounter&) = delete;

 private:
  TOCI8API& FApi;
};

TEST_P(OraCommandBindTest, ASecondExecutionKeepsItsBinds) {
  const std::string table = std::string("bind_again_") + Case().Label;
  RunSQL("create table " + table + " (n number, s varchar2(10))");
  NewCommand("insert into " + table + " (n, s) values (:n, :s)");
  // Prepared here, the statement stays prepared across the executions.
  Command->Prepare();
  TBindCounter counter(API());
  TOraParamDesc& n = Param("n", dtInt32, pdInput);
  TOraParamDesc& s = Param("s", dtString, pdInput, 10);
  n.SetItemAsLargeInt(0, 21);
  s.SetItemAsAnsiString(0, "first");
  Run();
  EXPECT_EQ(BindCalls, 2);
  // Same types and sizes, new values: no bind call, the new values go.
  n.SetItemAsLargeInt(0, 50);
  s.SetItemAsAnsiString(0, "second");
  Run();
  EXPECT_EQ(BindCalls, 2);
  // A new data type frees the buffers and forces a new bind of that one.
  n.SetDataType(dtFloat);
  n.SetItemAsFloat(0, 1.25);
  Run();
  EXPECT_EQ(BindCalls, 3);
  // A new prepare forgets every bind.
  Command->Unprepare();
  n.SetItemAsFloat(0, 1000);
  Run();
  EXPECT_EQ(BindCalls, 5);
  Command.reset();
  NewCommand("begin select sum(n), count(distinct s) into :sum, :c from " + table + "; end;");
  Param("sum", dtFloat, pdOutput);
  Param("c", dtInt32, pdOutput);
  Run();
  // 21 + 50 + 1.25 + 1000; "first", "second".
  EXPECT_EQ(Param("sum").GetItemAsFloat(0), 1072.25);
  EXPECT_EQ(Param("c").GetItemAsLargeInt(0), 2);
  Command.reset();
  RunSQL("drop table " + table);
}

// Calls of the server's log that executed a parsed cursor again (calls 4
// and 78).
int ReexecuteCalls(const std::string& log) {
  int count = 0;
  for (size_t at = log.find(" kind=reexecute "); at != std::string::npos; at = log.find(" kind=reexecute ", at + 1))
    ++count;
  return count;
}

TEST_P(OraCommandBindTest, ABlockRunsAgainWithItsBinds) {
  // A prepared block executed again keeps its binds: each later execution
  // is the server's execute-again call with the new inputs, and the
  // outputs come back each time.  Then a block of OUT binds alone, whose
  // later executions carry no input at all.
  NewCommand("begin :o := :i || '!'; :n := :n * 2; end;");
  Command->Prepare();
  TOraParamDesc& i = Param("i", dtString, pdInput, 10);
  TOraParamDesc& o = Param("o", dtString, pdOutput, 20);
  TOraParamDesc& n = Param("n", dtInt64, pdInputOutput);
  n.SetItemAsLargeInt(0, 3);
  // n doubles each time, its output being the next input: 3 x 2^k.
  const struct {
    const char* In;
    const char* Out;
    int64_t N;
  } runs[] = {{"one", "one!", 6}, {"two", "two!", 12}, {"three", "three!", 24}, {"four", "four!", 48}};
  const int before = ReexecuteCalls(Server->Log());
  for (const auto& run : runs) {
    SCOPED_TRACE(run.In);
    i.SetItemAsAnsiString(0, run.In);
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(o.GetItemAsAnsiString(0), run.Out);
    EXPECT_EQ(n.GetItemAsLargeInt(0), run.N);
  }
  EXPECT_EQ(ReexecuteCalls(Server->Log()) - before, 3);
  NewCommand("begin :a := 7; :b := 'seven'; end;");
  Command->Prepare();
  TOraParamDesc& a = Param("a", dtInt32, pdOutput);
  TOraParamDesc& b = Param("b", dtString, pdOutput, 10);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    a.SetItemAsLargeInt(0, 0);
    b.SetItemAsAnsiString(0, "none");
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(a.GetItemAsLargeInt(0), 7);
    EXPECT_EQ(b.GetItemAsAnsiString(0), "seven");
  }
  EXPECT_EQ(ReexecuteCalls(Server->Log()) - before, 5);
}


// ---- a placeholder named more than once ----

// One value of a case: an integer in, or an integer out (its expected
// value), for every row of the execution.
struct TRepeatedParam {
  const char* Name;
  TParamDirection Direction;
  std::vector<int64_t> Values;
};

// The rows of integers a query returns, each column fetched into a 32-bit
// integer define; -1 for NULL.
using TIntegerRows = std::vector<std::vector<int32_t>>;

TIntegerRows FetchIntegerRows(TOCICommand& command, int32_t columns) {
  std::vector<int32_t> values(static_cast<size_t>(columns));
  std::vector<int16_t> indicators(static_cast<size_t>(columns));
  std::vector<std::unique_ptr<TOCIFieldDesc>> fields;
  for (int32_t c = 0; c < columns; ++c) {
    fields.push_back(std::make_unique<TOCIFieldDesc>(TDataTypeTraits::Base()));
    fields.back()->DataType = dtInt32;
    fields.back()->Size = 4;
    fields.back()->ActualFieldNo = c + 1;
    command.DefineData(*fields.back(), &values[static_cast<size_t>(c)], &indicators[static_cast<size_t>(c)], nullptr,
                       0, 0, 0);
  }
  TIntegerRows rows;
  while (command.Fetch(1) == 1) {
    rows.emplace_back();
    for (int32_t c = 0; c < columns; ++c)
      rows.back().push_back(indicators[static_cast<size_t>(c)] == 0 ? values[static_cast<size_t>(c)] : -1);
  }
  return rows;
}

TEST_P(OraCommandBindTest, APlaceholderNamedTwiceTakesItsValueEverywhere) {
  // Each statement names a placeholder more than once.  The expectations
  // are what python-oracledb (thin) gets for the same statements and
  // values from the same server, each case starting from the rows
  // (1, 1), (2, 2), (3, 3); the session must go on after each.
  const std::string t = std::string("bind_twice_") + Case().Label;
  RunSQL("create table " + t + " (x number, y number)");
  const struct {
    const char* Label;
    std::string Sql;
    std::vector<TRepeatedParam> Params;
    // Rows of the statement itself when it is a query, else of the table.
    int32_t Columns;
    TIntegerRows Rows;
  } cases[] = {
      {"select list and where", "select :a, :b from dual where :a = 2",
       {{"a", pdInput, {2}}, {"b", pdInput, {3}}}, 2, {{2, 3}}},
      {"where fails", "select :a, :b from dual where :a = 2",
       {{"a", pdInput, {1}}, {"b", pdInput, {3}}}, 2, {}},
      {"sum of one name", "select :a + :a, :b from dual where :a = 2",
       {{"a", pdInput, {2}}, {"b", pdInput, {3}}}, 2, {{4, 3}}},
      {"update set and where", "update " + t + " set x = :v * 10 where y = :v",
       {{"v", pdInput, {2}}}, 2, {{1, 1}, {20, 2}, {3, 3}}},
      {"insert values", "insert into " + t + " values (:a, :a)",
       {{"a", pdInput, {7}}}, 2, {{1, 1}, {2, 2}, {3, 3}, {7, 7}}},
      {"returning into", "update " + t + " set x = :v + 100 where y = :v returning x into :r",
       {{"v", pdInput, {3}}, {"r", pdOutput, {103}}}, 2, {{1, 1}, {2, 2}, {103, 3}}},
      {"block", "begin :r := :a * 10 + :a; end;",
       {{"a", pdInput, {4}}, {"r", pdOutput, {44}}}, 0, {}},
      {"block reads and writes", "begin :a := :a * 2 + 1; end;",
       {{"a", pdInputOutput, {5}}}, 0, {}},
      {"array insert", "insert into " + t + " values (:a, :a + :b)",
       {{"a", pdInput, {10, 11, 12}}, {"b", pdInput, {100, 100, 100}}}, 2,
       {{1, 1}, {2, 2}, {3, 3}, {10, 110}, {11, 111}, {12, 112}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    RunSQL("delete from " + t);
    RunSQL("insert into " + t + " select level, level from dual connect by level <= 3");
    NewCommand(c.Sql);
    Command->Prepare();
    const int32_t rows = static_cast<int32_t>(c.Params.front().Values.size());
    for (const TRepeatedParam& p : c.Params) {
      TOraParamDesc& param = Param(p.Name, dtInt32, p.Direction);
      if (rows > 1) param.SetArraySize(rows);
      if (p.Direction == pdOutput) continue;
      for (int32_t r = 0; r < rows; ++r) param.SetItemAsLargeInt(r, p.Values[static_cast<size_t>(r)]);
    }
    if (rows > 1) Command->SetProp(prpBatchIters, TVariant(rows));
    const bool query = c.Sql.rfind("select", 0) == 0;
    ASSERT_NO_THROW(Command->Execute());
    if (query) {
      EXPECT_EQ(FetchIntegerRows(*Command, c.Columns), c.Rows);
    }
    for (const TRepeatedParam& p : c.Params) {
      if (p.Direction == pdOutput) {
        EXPECT_EQ(Param(p.Name).GetItemAsLargeInt(0), p.Values.front());
      }
    }
    // 5 * 2 + 1.
    if (c.Sql.rfind("begin :a := :a", 0) == 0) {
      EXPECT_EQ(Param("a").GetItemAsLargeInt(0), 11);
    }
    Command->Unprepare();
    Command.reset();
    if (!query && c.Columns > 0) {
      NewCommand("select x, y from " + t + " order by y, x");
      Command->Prepare();
      Command->Execute();
      EXPECT_EQ(FetchIntegerRows(*Command, 2), c.Rows);
      Command->Unprepare();
      Command.reset();
    }
    NewCommand("select 1 from dual");
    Command->Prepare();
    Command->Execute();
    EXPECT_EQ(FetchIntegerRows(*Command, 1), TIntegerRows{{1}});
    Command->Unprepare();
    Command.reset();
  }
  RunSQL("drop table " + t);
}

TEST_P(OraCommandBindTest, APlaceholderLeftUnboundIsRefusedAndTheSessionGoesOn) {
  // ":1" is no parameter of the command (a colon before a number is not a
  // marker), but the server's block has it as a placeholder: unbound, like
  // the placeholder of a parameter that is not passed.  Each is refused
  // with ORA-01008 before anything is sent, and the session goes on.  The
  // block bound in full gives 7 * 10 + 5 = 75, as python-oracledb gets
  // from the same server for ":1, :b, :1" bound by position ([5, 7]) or by
  // name ({"1": 5, "b": 7}).
  const struct {
    const char* Label;
    const char* Sql;
    bool PassB;
    int32_t Code;  // -1: runs
  } cases[] = {
      {"all bound", "begin :a := :b * 10 + :a; end;", true, -1},
      {":1 is no parameter", "begin :1 := :b * 10 + :1; end;", true, 1008},
      {":b not passed", "begin :a := :b * 10 + :a; end;", false, 1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    NewCommand(c.Sql);
    const bool numbered = std::string(c.Sql).find(":1") != std::string::npos;
    ASSERT_EQ(Command->Params().Count(), numbered ? 1 : 2);
    if (!numbered) Param("a", dtInt32, pdInputOutput).SetItemAsLargeInt(0, 5);
    TOraParamDesc& b = Param("b", dtInt32, pdInput);
    b.SetItemAsLargeInt(0, 7);
    if (!c.PassB) {
      b.SetOptionFlag(false);
      b.SetHasDefault(true);
    }
    int32_t code = -1;
    try {
      Run();
    } catch (const EOraError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, c.Code);
    if (c.Code < 0) {
      EXPECT_EQ(Param("a").GetItemAsLargeInt(0), 75);
    }
    Command.reset();
    ASSERT_TRUE(Connection->GetConnected());
    NewCommand("select 1 from dual");
    Command->Prepare();
    Command->Execute();
    EXPECT_EQ(FetchIntegerRows(*Command, 1), TIntegerRows{{1}});
    Command->Unprepare();
    Command.reset();
  }
}

// ---- a value that cannot be converted while the call is written ----

TEST_P(OraCommandBindTest, AValueThatFailsToConvertLeavesTheSessionUsable) {
  // NaN has no NUMBER form: the execution raises and the next statement
  // on the session runs.  The array cases fail at row 5000
  // of 6000, far into a call of several packets.
  const std::string t = std::string("bind_nan_") + Case().Label;
  RunSQL("create table " + t + " (n number)");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* Label;
    double Bad;
    int32_t Rows;
  } cases[] = {
      {"nan", nan, 1},
      {"negative nan", -nan, 1},
      {"nan in row 5000", nan, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const int breaks = tnsserver::CountEvents(Server->Log(), "break");
    NewCommand("insert into " + t + " values (:n)");
    TOraParamDesc& n = Param("n", dtFloat, pdInput);
    if (c.Rows > 1) {
      n.SetArraySize(c.Rows);
      for (int32_t r = 0; r < c.Rows; ++r) n.SetItemAsFloat(r, r == 4999 ? c.Bad : r + 0.5);
      Command->SetProp(prpBatchIters, TVariant(c.Rows));
    } else {
      n.SetItemAsFloat(0, c.Bad);
    }
    const std::string message = BindMessageOf([&] { Run(); });
    EXPECT_NE(message.find("NAN' is not a valid Oracle Number value"), std::string::npos) << message;
    Command.reset();
    // A call of one packet never left the client; the first packets of the
    // long one had, and the server was told to drop it.
    EXPECT_EQ(tnsserver::CountEvents(Server->Log(), "break") - breaks, c.Rows > 1 ? 1 : 0);
    ASSERT_TRUE(Connection->GetConnected());
    // The session goes on: a query, and a row written and read back.
    NewCommand("insert into " + t + " values (:n)");
    Param("n", dtFloat, pdInput).SetItemAsFloat(0, 2.5);
    ASSERT_NO_THROW(Run());
    Command.reset();
    NewCommand("select count(*), sum(n) * 2 from " + t);
    Command->Prepare();
    Command->Execute();
    EXPECT_EQ(FetchIntegerRows(*Command, 2), (TIntegerRows{{1, 5}}));
    Command->Unprepare();
    Command.reset();
    RunSQL("delete from " + t);
  }
  RunSQL("drop table " + t);
}

TEST_P(OraCommandBindTest, AFloatInfinityHasNoNumberButABinaryDoubleKeepsIt) {
  // python-oracledb refuses an infinity for a NUMBER ("invalid number")
  // and sends it whole as a BINARY_DOUBLE: a float bound for a NUMBER
  // raises before it is sent and the session goes on; one bound as a
  // BINARY_DOUBLE comes back as the same infinity (homes with BINARY_DOUBLE
  // binds: a 9.2 client has none).
  const std::string t = std::string("bind_inf_") + Case().Label;
  RunSQL("create table " + t + " (n number, d binary_double)");
  const double inf = std::numeric_limits<double>::infinity();
  for (const double value : {inf, -inf}) {
    SCOPED_TRACE(value);
    NewCommand("insert into " + t + " (n) values (:n)");
    Param("n", dtFloat, pdInput).SetItemAsFloat(0, value);
    const std::string message = BindMessageOf([&] { Run(); });
    EXPECT_NE(message.find(value > 0 ? "'INF' is not a valid Oracle Number value"
                                     : "'-INF' is not a valid Oracle Number value"),
              std::string::npos)
        << message;
    Command.reset();
    ASSERT_TRUE(Connection->GetConnected());
    if (GetParam() == THome::Client92) continue;
    NewCommand("insert into " + t + " (d) values (:d)");
    TOraParamDesc& d = Param("d", dtFloat, pdInput);
    d.SetSubDataType(dtBinaryDouble);
    d.SetItemAsFloat(0, value);
    ASSERT_NO_THROW(Run());
    Command.reset();
    NewCommand("begin select d into :o from " + t + " where d is not null; end;");
    Param("o", dtFloat, pdOutput).SetSubDataType(dtBinaryDouble);
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(Param("o").GetItemAsFloat(0), value);
    Command.reset();
    RunSQL("delete from " + t);
  }
  NewCommand("select count(*) from " + t);
  Command->Prepare();
  Command->Execute();
  EXPECT_EQ(FetchIntegerRows(*Command, 1), TIntegerRows{{0}});
  Command->Unprepare();
  Command.reset();
  RunSQL("drop table " + t);
}

// Values in named time-zone regions: the server sends the region's zone
// bytes, the value reads at the offset in force at its instant (zoneinfo:
// London +01:00 in July and +00:00 in January, St. John's -02:30 in
// summer, Kathmandu +05:45), and bound back it reaches the server in its
// region, which EXTRACT names.
TEST_P(OraCommandBindTest, RegionValuesComeAndGoInTheirRegion) {
  const struct {
    const char* Literal;
    const char* Text;
    const char* Region;
  } cases[] = {
      {"2024-07-15 12:00:00.25 Europe/London", "2024-07-15 12:00:00.250000000 +01:00", "Europe/London"},
      {"2024-01-15 12:00:00 Europe/London", "2024-01-15 12:00:00.000000000 +00:00", "Europe/London"},
      {"2024-07-01 23:45:00 America/St_Johns", "2024-07-01 23:45:00.000000000 -02:30", "America/St_Johns"},
      {"2024-05-01 00:10:00 Asia/Kathmandu", "2024-05-01 00:10:00.000000000 +05:45", "Asia/Kathmandu"},
  };
  auto timestampParam = [this](const std::string& name, TParamDirection direction) -> TOraTimeStamp& {
    TOraParamDesc& p = Param(name, dtTimeStampTZ, direction);
    p.AllocObjects();
    if (!p.GetObject()) p.SetObject(TOraTimeStamp::CreateLocal(dtTimeStampTZ).Get());
    return *p.GetAsTimeStamp();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Literal);
    NewCommand(std::string("begin :o := timestamp '") + c.Literal + "'; end;");
    TOraTimeStamp& fetched = timestampParam("o", pdOutput);
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(TimeStampText(fetched), c.Text);
    std::unique_ptr<TOCICommand> first = std::move(Command);

    // The value itself is bound, in its own environment: its bytes go as
    // they came.
    NewCommand("begin :o := :i; :r := extract(timezone_region from :i); end;");
    Param("i", dtTimeStampTZ, pdInput).SetObject(&fetched);
    TOraTimeStamp& back = timestampParam("o", pdOutput);
    Param("r", dtString, pdOutput, 64);
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(TimeStampText(back), c.Text);
    EXPECT_EQ(Param("r").GetItemAsAnsiString(0), c.Region);
    Command.reset();
  }
}

}  // namespace
}  // namespace kx
