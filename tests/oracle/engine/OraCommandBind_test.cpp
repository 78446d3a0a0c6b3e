// Binding the Oracle command's parameters, against the TNS test server in
// direct mode and through the stand-in client libraries.  The execution
// itself goes straight through the function table (OCIStmtExecute on the
// command's statement) after BindParams, so that what is tested is the
// bind: the values the server receives and the values it writes back.
#include "oracle/engine/OraCommand.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraValues.h"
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
    // The connection decides the call style of its statements from the
    // server version before it counts as connected, reads version 0 and so
    // picks the Oracle 7 calls on every client that has them, whatever the
    // server.  The stand-in clients are taken as OCI 8-only clients here,
    // which is what a client of 9.2 or 19.3 uses against a 19c server.
    if (Case().Library) {
      FSavedFlags = Home()->Flags;
      Home()->Flags = static_cast<TOCICallStyleSet>(FSavedFlags & ~CallStyleBit(TOCICallStyle::OCI73));
    }
    Connection = MakeConnection(ServerText());
  }
  void TearDown() override {
    Command.reset();
    if (Connection && Connection->GetConnected()) Connection->Disconnect();
    Connection.reset();
    if (Case().Library) Home()->Flags = FSavedFlags;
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
  // Prepares when needed, binds, and runs the statement `iterations` times
  // through the function table.
  void Run(uint32_t iterations = 1, uint32_t offset = 0) {
    if (!Command->GetPrepared()) Command->Prepare();
    Command->BindParams();
    TOCISvcCtx* ctx = Command->GetSvcCtx();
    Command->Check(ctx->OCI8API->OCIStmtExecute(ctx->Handle, Command->OwnCursor()->GetStmtHandle(),
                                                ctx->ErrorHandle, iterations, offset, nullptr, nullptr, 0));
  }
  // One statement without parameters.
  void RunSQL(const std::string& sql) {
    NewCommand(sql);
    Run();
    Command.reset();
  }
  TOCI8API& API() { return *Connection->GetSvcCtx()->OCI8API; }

  std::unique_ptr<TOCIConnection> Connection;
  std::unique_ptr<TOCICommand> Command;

 private:
  TOCICallStyleSet FSavedFlags = 0;
};

// The 19.3 stand-in cannot prepare: the command prepares through
// OCIStmtPrepare2 from client 12.0 on, which the stand-in hands to direct
// mode's routine, and that one wants a statement handle already made.
INSTANTIATE_TEST_SUITE_P(Homes, OraCommandBindTest, ::testing::Values(THome::Direct, THome::Client92),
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
    if (c.DataType == dtTimeStamp || c.DataType == dtTimeStampTZ)
      p.SetObject(TOraTimeStamp::CreateLocal(c.DataType).Get());
    else if (c.DataType == dtIntervalYM || c.DataType == dtIntervalDS)
      p.SetObject(TOraInterval::CreateLocal(c.DataType).Get());
  }
  return p;
}

TEST_P(OraCommandBindTest, EveryTypeGoesInAndComesBackWhole) {
  for (const TBindCase& c : BindCases()) {
    SCOPED_TRACE(c.Label);
    // Direct mode reads the lengths of a big-endian UTF-16 bind (character
    // set 2000) as characters, where a client before 12.2 gives bytes: the
    // 9.2 stand-in cannot take such a value.
    if (c.DataType == dtWideString && GetParam() == THome::Client92) continue;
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

TEST_P(OraCommandBindTest, NullsOfEveryTypeComeBackNull) {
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
  // A parameter never given a type goes as a null text.
  NewCommand("begin :o := nvl(:i, 'was null'); end;");
  Param("o", dtString, pdOutput, 20);
  Run();
  EXPECT_EQ(Param("o").GetItemAsAnsiString(0), "was null");
}

}  // namespace
}  // namespace kx
