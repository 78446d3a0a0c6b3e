// Stored-procedure calls of the Oracle command: the call block built from a
// parameter list, the names it refuses, and, against the test server in
// each home, the description of procedures, functions, packages and
// synonyms and the execution of the blocks.
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraMarkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "OraSessionTestSupport.h"
#include "core/KxDateTime.h"
#include "engine/KxProps.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTypeCodes.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::OutcomeOf;
using oraenginetest::TOutcome;
using oraenginetest::TOraSessionServerTest;
using tnsserver::CountEvents;
using tnsserver::TTempFolder;

// One parameter of a hand-made list: name, data type, direction, the
// described default flag and the caller's option flag.
struct TProcParamShape {
  const char* Name;
  uint16_t DataType;
  TParamDirection Direction;
  bool HasDefault = false;
  bool Option = false;
};

void AddProcParams(TOCICommand& command, const std::vector<TProcParamShape>& shapes) {
  for (const TProcParamShape& shape : shapes) {
    auto* p = static_cast<TOraParamDesc*>(command.AddParam());
    p->SetName(shape.Name);
    p->SetDataType(shape.DataType);
    p->SetParamType(shape.Direction);
    p->SetHasDefault(shape.HasDefault);
    p->SetOptionFlag(shape.Option);
  }
}

// ---- the block from a parameter list (no server) ----

TEST(OraCommandProcText, BlocksFollowTheDocumentedLayout) {
  // Expected texts written from the block's rules: "begin", CR, two blanks,
  // the result's marker and " := ", the name, the passed arguments, ";",
  // CR, "end;"; BOOLEAN arguments through local variables converted with
  // sys.DIUTIL; named notation once a passed argument follows one left out.
  const struct {
    const char* Label;
    const char* Name;
    bool Named;
    std::vector<TProcParamShape> Params;
    const char* Expected;
  } cases[] = {
      {"no arguments", "P", false, {}, "begin\r  P;\rend;"},
      {"in, out, in out", "p", false,
       {{"A", dtFloat, pdInput}, {"B", dtString, pdOutput}, {"C", dtDateTime, pdInputOutput}},
       "begin\r  p(:A, :B, :C);\rend;"},
      {"function result first", "F", false, {{"RESULT", dtFloat, pdResult}, {"A", dtInt32, pdInput}},
       "begin\r  :RESULT := F(:A);\rend;"},
      {"function result last in the list", "F", false, {{"A", dtInt32, pdInput}, {"RESULT", dtFloat, pdResult}},
       "begin\r  :RESULT := F(:A);\rend;"},
      {"function without arguments", "F", false, {{"RESULT", dtFloat, pdResult}}, "begin\r  :RESULT := F;\rend;"},
      // B has a default and no option flag: left out; C follows it.
      {"a default left out before a passed argument", "P", false,
       {{"A", dtFloat, pdInput}, {"B", dtFloat, pdInput, true}, {"C", dtFloat, pdOutput}},
       "begin\r  P(A => :A, C => :C);\rend;"},
      {"a trailing default left out", "P", false, {{"A", dtFloat, pdInput}, {"B", dtFloat, pdInput, true}},
       "begin\r  P(:A);\rend;"},
      {"a default given by the caller", "P", false,
       {{"A", dtFloat, pdInput}, {"B", dtFloat, pdInput, true, true}, {"C", dtFloat, pdOutput}},
       "begin\r  P(:A, :B, :C);\rend;"},
      {"every default left out", "P", false, {{"A", dtFloat, pdInput, true}}, "begin\r  P;\rend;"},
      {"a defaulted out argument is passed", "P", false, {{"A", dtFloat, pdOutput, true}},
       "begin\r  P(:A);\rend;"},
      {"named notation asked for", "P", true,
       {{"RESULT", dtFloat, pdResult}, {"A", dtFloat, pdInput}, {"B", dtFloat, pdOutput}},
       "begin\r  :RESULT := P(A => :A, B => :B);\rend;"},
      // The six-line example: F(A NUMBER, B IN OUT BOOLEAN) RETURN NUMBER.
      {"boolean in out", "F", false,
       {{"RESULT", dtFloat, pdResult}, {"A", dtFloat, pdInput}, {"B", dtBoolean, pdInputOutput}},
       "declare\r  v_B boolean := sys.DIUTIL.INT_TO_BOOL(:B);\rbegin\r  :RESULT := F(:A, v_B);\r"
       "  :B := sys.DIUTIL.BOOL_TO_INT(v_B);\rend;"},
      {"boolean out: no initial value", "P", false, {{"B", dtBoolean, pdOutput}},
       "declare\r  v_B boolean;\rbegin\r  P(v_B);\r  :B := sys.DIUTIL.BOOL_TO_INT(v_B);\rend;"},
      {"boolean in: no conversion back", "P", true, {{"B", dtBoolean, pdInput}},
       "declare\r  v_B boolean := sys.DIUTIL.INT_TO_BOOL(:B);\rbegin\r  P(B => v_B);\rend;"},
      {"boolean result", "F", false, {{"RESULT", dtBoolean, pdResult}},
       "declare\r  v_RESULT boolean;\rbegin\r  v_RESULT := F;\r  :RESULT := sys.DIUTIL.BOOL_TO_INT(v_RESULT);\rend;"},
      // A name beyond ASCII (P-E-acute) stands quoted, as argument and as
      // bind; its BOOLEAN local is named by its position.
      {"a name beyond ASCII", "P", true,
       {{"A", dtFloat, pdInput}, {"P\xC3\x89", dtString, pdInputOutput}},
       "begin\r  P(A => :A, \"P\xC3\x89\" => :\"P\xC3\x89\");\rend;"},
      {"a boolean named beyond ASCII", "P", false, {{"A", dtFloat, pdInput}, {"B\xC3\x96", dtBoolean, pdInputOutput}},
       "declare\r  v_2 boolean := sys.DIUTIL.INT_TO_BOOL(:\"B\xC3\x96\");\rbegin\r  P(:A, v_2);\r"
       "  :\"B\xC3\x96\" := sys.DIUTIL.BOOL_TO_INT(v_2);\rend;"},
      {"overload suffix dropped", "scott.pkg.p:2", false, {{"A", dtFloat, pdInput}},
       "begin\r  scott.pkg.p(:A);\rend;"},
      {"quoted parts and a link", "\"My Pkg\".\"p$1\"@far.example.com", false, {},
       "begin\r  \"My Pkg\".\"p$1\"@far.example.com;\rend;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TOCICommand command;
    command.SetProp(prpNamedProcParams, TVariant(c.Named));
    AddProcParams(command, c.Params);
    std::string block;
    ASSERT_NO_THROW(block = command.CreateProcCall(c.Name, false));
    EXPECT_EQ(block, c.Expected);
    EXPECT_EQ(command.GetSQL(), c.Expected);
    EXPECT_EQ(command.GetUserSQL(), c.Expected);
    EXPECT_EQ(command.GetSQLType(), OraClassifySQL(c.Expected));
    EXPECT_EQ(command.AllowsPositionalCall(), !c.Named);
  }
}

TEST(OraCommandProcText, PassParamsWithoutDefaultPassesPlainInputs) {
  // On (the default), an input without default is passed even without its
  // option flag; a defaulted one still is not.
  TOCICommand command;
  AddProcParams(command, {{"A", dtFloat, pdInput}, {"B", dtFloat, pdInput, true}});
  EXPECT_EQ(command.CreateProcCall("P", false), "begin\r  P(:A);\rend;");
  command.SetProp(prpPassParamsWithoutDefault, TVariant(false));
  EXPECT_EQ(command.CreateProcCall("P", false), "begin\r  P;\rend;");
}

TEST(OraCommandProcText, NamesThatAreNoDottedIdentifiersAreRefused) {
  // Each would put its own SQL into the block.
  const std::string refused[] = {
      "p; drop table t",
      "p(1); --",
      "p --",
      "p/*x*/",
      "p\nq",
      "p q",
      "1p",
      "_p",
      "p'x",
      "a..b",
      ".p",
      "p.",
      "a.b.c.d",
      "p@",
      "p@far;x",
      "p@far@near",
      "\"\"",
      "\"open",
      "\"a\"\"b\"",
      "\"a\"b",
      "p:1:2",
      "p:x",
      "",
      std::string("p\0q", 3),
      std::string("\"p\0q\"", 5),
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    TOCICommand command;
    const TOutcome outcome = OutcomeOf([&] { command.CreateProcCall(name, false); });
    EXPECT_EQ(outcome.Code, 0);
    EXPECT_EQ(outcome.Message, "Invalid stored procedure name: " + name);
    EXPECT_EQ(command.GetSQL(), "");
  }
  // Accepted: the forms of the name and the characters of identifiers.
  for (const char* name : {"p", "P_1$#", "scott.p", "pkg.p", "scott.pkg.p", "p@far", "scott.pkg.p@far.example.com",
                           "\"select * from t\"", "\"a.b\".\"c@d\"", "p:2", " p "}) {
    SCOPED_TRACE(name);
    TOCICommand accepted;
    EXPECT_EQ(OutcomeOf([&] { accepted.CreateProcCall(name, false); }).Message, "(no error)");
  }
}

TEST(OraCommandProcText, ParameterNamesStandQuotedUnlessTheyCannot) {
  // A name other than a plain ASCII identifier stands quoted as argument
  // and as bind, so nothing in it is read as SQL; the BOOLEAN local of
  // such a name is named by its position.
  const struct {
    const char* Name;
    uint16_t DataType;
    const char* Expected;
  } quoted[] = {
      {"1ST", dtFloat, "begin\r  P(A => :A, \"1ST\" => :\"1ST\");\rend;"},
      {"A.B", dtFloat, "begin\r  P(A => :A, \"A.B\" => :\"A.B\");\rend;"},
      {"A:B", dtFloat, "begin\r  P(A => :A, \"A:B\" => :\"A:B\");\rend;"},
      {"A); drop table t; --", dtFloat,
       "begin\r  P(A => :A, \"A); drop table t; --\" => :\"A); drop table t; --\");\rend;"},
      {"A'/*B", dtFloat, "begin\r  P(A => :A, \"A'/*B\" => :\"A'/*B\");\rend;"},
      {"A B", dtFloat, "begin\r  P(A => :A, \"A B\" => :\"A B\");\rend;"},
      {"_A", dtFloat, "begin\r  P(A => :A, \"_A\" => :\"_A\");\rend;"},
      {"A;B", dtBoolean,
       "declare\r  v_2 boolean := sys.DIUTIL.INT_TO_BOOL(:\"A;B\");\rbegin\r  P(A => :A, \"A;B\" => v_2);\r"
       "  :\"A;B\" := sys.DIUTIL.BOOL_TO_INT(v_2);\rend;"},
      // A plain identifier stays as it is, whatever its case.
      {"b_1$#", dtFloat, "begin\r  P(A => :A, b_1$# => :b_1$#);\rend;"},
  };
  for (const auto& c : quoted) {
    SCOPED_TRACE(c.Name);
    TOCICommand command;
    command.SetProp(prpNamedProcParams, TVariant(true));
    AddProcParams(command, {{"A", dtFloat, pdInput}, {c.Name, c.DataType, pdInputOutput}});
    std::string block;
    ASSERT_NO_THROW(block = command.CreateProcCall("P", false));
    EXPECT_EQ(block, c.Expected);
  }
  // A name no quotes can hold is refused, naming the argument, before any
  // block is made.
  for (const std::string& name : {std::string(""), std::string("\"A\""), std::string("A\"); --"),
                                  std::string("A\0B", 3)}) {
    SCOPED_TRACE(name);
    TOCICommand command;
    AddProcParams(command, {{"A", dtFloat, pdInput}, {name.c_str(), dtFloat, pdOutput}});
    command.Params().GetItem(1)->SetName(name);
    const TOutcome outcome = OutcomeOf([&] { command.CreateProcCall("P", false); });
    EXPECT_EQ(outcome.Message, "Invalid stored procedure argument name: " + name);
    EXPECT_EQ(command.GetSQL(), "");
  }
}

// ---- against the test server ----

class OraCommandProcTest : public TOraSessionServerTest {
 protected:
  void BeforeConnect() override {
    // As in the bind cases: the stand-in clients are taken as OCI 8-only
    // clients, which is what 9.2 and 19.3 clients use against a 19c server.
    if (Case().Library) {
      FSavedFlags = Home()->Flags;
      if (Oci8Only())
        Home()->Flags = static_cast<TOCICallStyleSet>(FSavedFlags & ~CallStyleBit(TOCICallStyle::OCI73));
    }
  }
  // Whether a client home loses its Oracle 7 entries for the test.
  virtual bool Oci8Only() const { return true; }
  void TearDown() override {
    Command.reset();
    TOraSessionServerTest::TearDown();
    if (Case().Library) Home()->Flags = FSavedFlags;
  }
  // A new command with the call of `name` described.
  std::string Describe(const std::string& name) {
    Command = std::make_unique<TOCICommand>();
    Command->SetConnection(Connection.get());
    return Command->CreateProcCall(name, true);
  }
  TOraParamDesc& Param(const std::string& name) {
    return *static_cast<TOraParamDesc*>(Command->Params().ParamByName(name));
  }
  // name:datatype:direction:default for each parameter, and ":t" after an
  // index-by table.
  std::string Shape() {
    std::string out;
    for (int32_t i = 0; i < Command->Params().Count(); ++i) {
      auto* p = static_cast<TOraParamDesc*>(Command->Params().GetItem(i));
      if (!out.empty()) out += " ";
      out += p->GetName() + ":" + std::to_string(p->GetDataType()) + ":" + std::to_string(p->GetParamType()) + ":" +
             (p->GetHasDefault() ? "d" : "-") + (p->GetIsTable() ? ":t" : "");
    }
    return out;
  }
  int Calls() const { return CountEvents(Server->Log(), "call"); }

  std::unique_ptr<TOCICommand> Command;
  TOCICallStyleSet FSavedFlags{};
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandProcTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraCommandProcTest, ArgumentTypesBecomeParameterTypes) {
  // The documented mapping of argument type codes, under the connection's
  // defaults (no unicode, integers up to 9 digits, floats up to 15).
  const struct {
    const char* Type;
    uint16_t DataType;
    uint16_t SubDataType;
    int32_t Size;
    bool National;
  } cases[] = {
      {"varchar2", dtString, 0, 0, false},
      {"nvarchar2", dtString, 0, 0, true},
      {"char", dtFixedChar, 0, 0, false},
      {"nchar", dtFixedChar, 0, 0, true},
      // NUMBER without precision: 39 digits, more than a double holds.
      {"number", dtFloat, dtNumberFloating, 0, false},
      {"integer", dtFloat, dtNumber, 0, false},
      {"float", dtFloat, dtFloat, 0, false},
      {"pls_integer", dtInt32, dtInt32, 0, false},
      {"binary_integer", dtInt32, dtInt32, 0, false},
      {"long", dtMemo, 0, 0, false},
      {"rowid", dtString, 0, 19, false},
      {"urowid", dtString, 0, 19, false},
      {"date", dtDateTime, 0, 0, false},
      {"raw", dtVarBytes, 0, 0, false},
      {"long raw", dtBlob, 0, 0, false},
      {"binary_float", dtFloat, dtBinaryFloat, 0, false},
      {"binary_double", dtFloat, dtBinaryDouble, 0, false},
      {"sys_refcursor", dtCursor, 0, 0, false},
      {"timestamp", dtTimeStamp, 0, 0, false},
      {"timestamp with time zone", dtTimeStampTZ, 0, 0, false},
      {"timestamp with local time zone", dtTimeStampLTZ, 0, 0, false},
      {"interval year to month", dtIntervalYM, 0, 0, false},
      {"interval day to second", dtIntervalDS, 0, 0, false},
      {"boolean", dtBoolean, 0, 0, false},
  };
  const std::string proc = Table("proc_types");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    Run("create or replace procedure " + proc + "(a in " + c.Type + ") is begin null; end;");
    ASSERT_NO_THROW(Describe(proc));
    ASSERT_EQ(Command->Params().Count(), 1);
    TOraParamDesc& a = Param("A");
    EXPECT_EQ(a.GetDataType(), c.DataType);
    if (c.SubDataType) {
      EXPECT_EQ(a.GetSubDataType(), c.SubDataType);
    }
    EXPECT_EQ(a.GetSize(), c.Size);
    EXPECT_EQ(a.GetNational(), c.National);
    EXPECT_EQ(a.GetParamType(), pdInput);
    if (c.DataType == dtCursor) {
      EXPECT_NE(dynamic_cast<TOraCursor*>(a.GetObject()), nullptr);
    }
  }
  // LOB arguments hold a LOB value; NCLOB is a CLOB of the national
  // character set.
  const struct {
    const char* Type;
    uint16_t DataType;
    bool National;
  } lobs[] = {{"clob", dtOraClob, false}, {"nclob", dtOraClob, true}, {"blob", dtOraBlob, false}};
  for (const auto& c : lobs) {
    SCOPED_TRACE(c.Type);
    Run("create or replace procedure " + proc + "(a in out " + c.Type + ") is begin null; end;");
    ASSERT_EQ(OutcomeOf([&] { Describe(proc); }).Message, "(no error)");
    TOraParamDesc& a = Param("A");
    EXPECT_EQ(a.GetDataType(), c.DataType);
    EXPECT_EQ(a.GetNational(), c.National);
    EXPECT_EQ(a.GetParamType(), pdInputOutput);
    EXPECT_NE(dynamic_cast<TOraLob*>(a.GetObject()), nullptr);
  }
  // A file argument holds a file value.
  Run("create or replace procedure " + proc + "(a in out bfile) is begin null; end;");
  ASSERT_EQ(OutcomeOf([&] { Describe(proc); }).Message, "(no error)");
  EXPECT_EQ(Param("A").GetDataType(), dtBFile);
  EXPECT_NE(dynamic_cast<TOraFile*>(Param("A").GetObject()), nullptr);
  // Object arguments wait for their value classes.
  for (const char* type : {"scott.some_type"}) {
    SCOPED_TRACE(type);
    Run("create or replace procedure " + proc + "(a in " + std::string(type) + ") is begin null; end;");
    EXPECT_EQ(OutcomeOf([&] { Describe(proc); }).Message, "Data type is not supported");
  }
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, DescriptionsGiveNamesDirectionsDefaultsAndBlocks) {
  const std::string p = Table("proc_shape");
  const std::string f = Table("func_shape");
  const std::string pk = Table("pkg_shape");
  const std::string syn = Table("syn_shape");
  Run("create or replace procedure " + p +
      "(a in number, b in varchar2 default 'x', c out date, d in out pls_integer) is begin null; end;");
  Run("create or replace function " + f + "(x in number) return varchar2 is begin return 'y'; end;");
  Run("create or replace package " + pk +
      " as procedure q(a in number); procedure q(a in number, b out number); function r return number; end;");
  Run("create or replace synonym " + syn + " for " + pk);
  const struct {
    std::string Name;
    std::string Shape;
    std::string Block;
  } cases[] = {
      // New parameters carry the option flag: every one is passed.
      {p, "A:16:1:- B:1:1:d C:23:2:- D:9:3:-", "begin\r  " + p + "(:A, :B, :C, :D);\rend;"},
      {"scott." + p, "A:16:1:- B:1:1:d C:23:2:- D:9:3:-", "begin\r  scott." + p + "(:A, :B, :C, :D);\rend;"},
      {f, "RESULT:1:4:- X:16:1:-", "begin\r  :RESULT := " + f + "(:X);\rend;"},
      {pk + ".q", "A:16:1:-", "begin\r  " + pk + ".q(:A);\rend;"},
      {pk + ".q:1", "A:16:1:-", "begin\r  " + pk + ".q(:A);\rend;"},
      {pk + ".q:2", "A:16:1:- B:16:2:-", "begin\r  " + pk + ".q(:A, :B);\rend;"},
      {"SCOTT." + pk + ".Q:2", "A:16:1:- B:16:2:-", "begin\r  SCOTT." + pk + ".Q(:A, :B);\rend;"},
      {pk + ".r", "RESULT:16:4:-", "begin\r  :RESULT := " + pk + ".r;\rend;"},
      {syn + ".q:2", "A:16:1:- B:16:2:-", "begin\r  " + syn + ".q(:A, :B);\rend;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string block;
    ASSERT_NO_THROW(block = Describe(c.Name));
    EXPECT_EQ(Shape(), c.Shape);
    EXPECT_EQ(block, c.Block);
  }
  // B has a default; without its option flag it is left out, and as C
  // follows it, the call names its arguments.
  Describe(p);
  Param("B").SetOptionFlag(false);
  EXPECT_EQ(Command->CreateProcCall(p, false), "begin\r  " + p + "(A => :A, C => :C, D => :D);\rend;");
  // Not there: the server's ORA-04043, or the package's missing entry.
  for (const std::string& name : {Table("no_such_proc"), pk + ".nothing", pk + ".q:3", syn + ".nothing"}) {
    SCOPED_TRACE(name);
    const TOutcome outcome = OutcomeOf([&] { Describe(name); });
    EXPECT_EQ(outcome.Code, 4043);
  }
  Run("drop synonym " + syn);
  Run("drop package " + pk);
  Run("drop function " + f);
  Run("drop procedure " + p);
}

// ---- running the calls ----

std::string ProcUpperText(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string ProcTwo(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string ProcDateItem(TOraParamDesc& p, int32_t i) {
  int y, mo, d, h, mi, se, ms;
  DecodeDateTime(p.GetItemAsDateTime(i), y, mo, d, h, mi, se, ms);
  return std::to_string(y) + "-" + ProcTwo(mo) + "-" + ProcTwo(d) + " " + ProcTwo(h) + ":" + ProcTwo(mi) + ":" +
         ProcTwo(se);
}
std::string ProcDateText(TOraParamDesc& p) { return ProcDateItem(p, 0); }

std::string ProcTimeStampText(TOraParamDesc& p) {
  TOraTimeStamp& ts = *p.GetAsTimeStamp();
  int16_t y = 0;
  uint8_t mo = 0, d = 0, h = 0, mi = 0, se = 0;
  uint32_t ns = 0;
  ts.GetDate(y, mo, d);
  ts.GetTime(h, mi, se, ns);
  std::string frac = std::to_string(ns);
  frac.insert(0, 9 - frac.size(), '0');
  return std::to_string(y) + "-" + ProcTwo(mo) + "-" + ProcTwo(d) + " " + ProcTwo(h) + ":" + ProcTwo(mi) + ":" +
         ProcTwo(se) + "." + frac;
}

std::string ProcIntervalText(TOraParamDesc& p) {
  TOraInterval& iv = *p.GetAsInterval();
  if (p.GetDataType() == dtIntervalYM) {
    int32_t y = 0, m = 0;
    iv.GetYearMonth(y, m);
    return std::to_string(y) + "-" + std::to_string(m);
  }
  int32_t d = 0, h = 0, mi = 0, se = 0, ns = 0;
  iv.GetDaySecond(d, h, mi, se, ns);
  return std::to_string(d) + " " + ProcTwo(h) + ":" + ProcTwo(mi) + ":" + ProcTwo(se) + "." + std::to_string(ns);
}

// The shortest text that reads back as the same double.
std::string ProcFloatItem(TOraParamDesc& p, int32_t i) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, p.GetItemAsFloat(i));
  return std::string(buffer, result.ptr);
}
std::string ProcFloatText(TOraParamDesc& p) { return ProcFloatItem(p, 0); }
std::string ProcIntText(TOraParamDesc& p) { return std::to_string(p.GetItemAsLargeInt(0)); }
std::string ProcAnsiText(TOraParamDesc& p) { return p.GetItemAsAnsiString(0); }
std::string ProcHexText(TOraParamDesc& p) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : p.GetItemAsBytes(0)) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A scalar type through P(I IN T, O OUT T, IO IN OUT T), whose body swaps:
// O := IO; IO := I.  Set gives I its value (item 0 of the parameter) when
// `first`, else IO its own.
struct TProcScalarCase {
  const char* Type;
  std::function<void(TOraParamDesc&, bool first)> Set;
  std::function<std::string(TOraParamDesc&)> Get;
  std::string First;
  std::string Second;
};

std::vector<TProcScalarCase> ProcScalarCases() {
  return {
      {"number", [](TOraParamDesc& p, bool first) { p.SetItemAsFloat(0, first ? 2.5 : -7.25); }, ProcFloatText, "2.5",
       "-7.25"},
      {"pls_integer", [](TOraParamDesc& p, bool first) { p.SetItemAsLargeInt(0, first ? INT32_MIN : INT32_MAX); },
       ProcIntText, "-2147483648", "2147483647"},
      {"binary_double", [](TOraParamDesc& p, bool first) { p.SetItemAsFloat(0, first ? 0.5 : -1.25e100); },
       ProcFloatText, "0.5", "-1.25e+100"},
      {"binary_float", [](TOraParamDesc& p, bool first) { p.SetItemAsFloat(0, first ? 1.5 : -0.25); },
       ProcFloatText, "1.5", "-0.25"},
      {"varchar2", [](TOraParamDesc& p, bool first) { p.SetItemAsAnsiString(0, first ? "hello" : "it's"); },
       ProcAnsiText, "hello", "it's"},
      {"raw", [](TOraParamDesc& p, bool first) { p.SetItemAsBytes(0, first ? TBytes{0, 1, 0xFF} : TBytes{0x7F}); },
       ProcHexText, "0001ff", "7f"},
      // (datetime(2024,2,29,13,45,10) - datetime(1899,12,30)) in days, and
      // of datetime(1999,12,31,23,59,59): 36525.999988425925.
      {"date",
       [](TOraParamDesc& p, bool first) { p.SetItemAsDateTime(0, first ? 45351.57303240741 : 36525.999988425925); },
       ProcDateText, "2024-02-29 13:45:10", "1999-12-31 23:59:59"},
      {"timestamp",
       [](TOraParamDesc& p, bool first) {
         if (first)
           p.GetAsTimeStamp()->Construct(2024, 2, 29, 13, 45, 10, 123456000, "");
         else
           p.GetAsTimeStamp()->Construct(1970, 1, 1, 0, 0, 0, 1000, "");
       },
       ProcTimeStampText, "2024-02-29 13:45:10.123456000", "1970-01-01 00:00:00.000001000"},
      {"interval year to month",
       [](TOraParamDesc& p, bool first) {
         if (first)
           p.GetAsInterval()->SetYearMonth(2, 11);
         else
           p.GetAsInterval()->SetYearMonth(-1, -6);
       },
       ProcIntervalText, "2-11", "-1--6"},
      {"interval day to second",
       [](TOraParamDesc& p, bool first) {
         if (first)
           p.GetAsInterval()->SetDaySecond(3, 4, 5, 6, 789001000);
         else
           p.GetAsInterval()->SetDaySecond(0, 0, 0, 1, 0);
       },
       ProcIntervalText, "3 04:05:06.789001000", "0 00:00:01.0"},
  };
}

TEST_P(OraCommandProcTest, ScalarArgumentsGoInAndComeOut) {
  const std::string proc = Table("proc_swap");
  for (const TProcScalarCase& c : ProcScalarCases()) {
    SCOPED_TRACE(c.Type);
    const std::string type = c.Type;
    Run("create or replace procedure " + proc + "(i in " + type + ", o out " + type + ", io in out " + type +
        ") is begin o := io; io := i; end;");
    ASSERT_NO_THROW(Describe(proc));
    // Text and bytes of a PL/SQL argument have no described length: the
    // caller sizes the outputs.
    for (const char* name : {"O", "IO"})
      if (Param(name).GetDataType() == dtString || Param(name).GetDataType() == dtVarBytes) Param(name).SetSize(40);
    c.Set(Param("I"), true);
    c.Set(Param("IO"), false);
    const TOutcome outcome = OutcomeOf([&] { Command->Execute(); });
    ASSERT_EQ(outcome.Message, "(no error)");
    ASSERT_FALSE(Param("O").GetNull());
    EXPECT_EQ(c.Get(Param("O")), c.Second);
    EXPECT_EQ(c.Get(Param("IO")), c.First);
    EXPECT_EQ(c.Get(Param("I")), c.First);
  }
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, DefaultsOverloadsPackagesAndSynonymsRun) {
  const std::string add = Table("proc_add");
  const std::string twice = Table("func_twice");
  const std::string pk = Table("pkg_run");
  const std::string pkSyn = Table("syn_pkg");
  const std::string addSyn = Table("syn_add");
  Run("create or replace procedure " + add +
      "(a in number, b in number default 10, c out number) is begin c := a + b; end;");
  Run("create or replace function " + twice + "(x in number) return number is begin return x * 2; end;");
  Run("create or replace package " + pk +
      " as procedure q(a out number); procedure q(a out number, b in number); function r return number; end;");
  Run("create or replace package body " + pk +
      " as procedure q(a out number) is begin a := 1; end; "
      "procedure q(a out number, b in number) is begin a := b + 1; end q; "
      "function r return number is begin return 42; end; end;");
  Run("create or replace public synonym " + pkSyn + " for " + pk);
  Run("create or replace synonym " + addSyn + " for " + add);

  // Each: the name called, the inputs set (name, value; a name with no
  // value clears that parameter's option flag), the output read, and the
  // value computed by hand from the body.
  const struct {
    std::string Name;
    std::vector<std::pair<std::string, double>> Inputs;
    std::vector<std::string> LeftOut;
    std::string Output;
    double Expected;
  } cases[] = {
      {add, {{"A", 5}}, {"B"}, "C", 15},  // B's default 10
      {add, {{"A", 5}, {"B", 1}}, {}, "C", 6},
      {"scott." + add, {{"A", -2}, {"B", 0.5}}, {}, "C", -1.5},
      {addSyn, {{"A", 1}}, {"B"}, "C", 11},
      {twice, {{"X", 21}}, {}, "RESULT", 42},
      {pk + ".q", {}, {}, "A", 1},
      {pk + ".q:2", {{"B", 41}}, {}, "A", 42},
      {"SCOTT." + pk + ".Q:2", {{"B", -1}}, {}, "A", 0},
      {pk + ".r", {}, {}, "RESULT", 42},
      {pkSyn + ".q:2", {{"B", 9}}, {}, "A", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_THROW(Describe(c.Name));
    for (const std::string& name : c.LeftOut) Param(name).SetOptionFlag(false);
    for (const auto& [name, value] : c.Inputs) Param(name).SetItemAsFloat(0, value);
    Command->CreateProcCall(c.Name, false);
    const TOutcome outcome = OutcomeOf([&] { Command->Execute(); });
    ASSERT_EQ(outcome.Message, "(no error)") << Command->GetSQL();
    EXPECT_EQ(Param(c.Output).GetItemAsFloat(0), c.Expected);
  }
  Run("drop synonym " + addSyn);
  Run("drop public synonym " + pkSyn);
  Run("drop package " + pk);
  Run("drop function " + twice);
  Run("drop procedure " + add);
}

TEST_P(OraCommandProcTest, MissingProceduresAndWrongCallsGetTheServersErrors) {
  // Described: ORA-04043 from the describe call; called without a
  // description: the block's ORA-06550 (PLS-00201).
  const std::string missing = Table("proc_missing");
  EXPECT_EQ(OutcomeOf([&] { Describe(missing); }).Code, 4043);
  Command = std::make_unique<TOCICommand>();
  Command->SetConnection(Connection.get());
  Command->CreateProcCall(missing, false);
  const TOutcome outcome = OutcomeOf([&] { Command->Execute(); });
  EXPECT_EQ(outcome.Code, 6550);
  EXPECT_NE(outcome.Message.find("PLS-00201"), std::string::npos) << outcome.Message;
  // A caller's list of the wrong length: PLS-00306.
  const std::string proc = Table("proc_one");
  Run("create or replace procedure " + proc + "(a in number) is begin null; end;");
  Command = std::make_unique<TOCICommand>();
  Command->SetConnection(Connection.get());
  AddProcParams(*Command, {{"A", dtFloat, pdInput}, {"B", dtFloat, pdInput}});
  Param("A").SetItemAsFloat(0, 1);
  Param("B").SetItemAsFloat(0, 2);
  Command->CreateProcCall(proc, false);
  const TOutcome wrong = OutcomeOf([&] { Command->Execute(); });
  EXPECT_EQ(wrong.Code, 6550);
  EXPECT_NE(wrong.Message.find("PLS-00306"), std::string::npos) << wrong.Message;
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, AHundredAndSixtyArgumentsAreDescribedAndPassed) {
  // More entries than a fixed describe array of 150 holds.  S = A1 + ...
  // + A160 with Ai = i: 160 x 161 / 2 = 12880.
  const std::string proc = Table("proc_wide");
  std::string args;
  std::string sum;
  for (int i = 1; i <= 160; ++i) {
    args += "a" + std::to_string(i) + " in number, ";
    sum += " s := s + a" + std::to_string(i) + ";";
  }
  Run("create or replace procedure " + proc + "(" + args + "s out number) is begin s := 0;" + sum + " end;");
  ASSERT_NO_THROW(Describe(proc));
  ASSERT_EQ(Command->Params().Count(), 161);
  EXPECT_EQ(Command->Params().GetItem(159)->GetName(), "A160");
  for (int i = 1; i <= 160; ++i) Param("A" + std::to_string(i)).SetItemAsFloat(0, i);
  const TOutcome outcome = OutcomeOf([&] { Command->Execute(); });
  ASSERT_EQ(outcome.Message, "(no error)");
  EXPECT_EQ(Param("S").GetItemAsFloat(0), 12880);
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, ARefCursorOutArgument) {
  // The procedure opens its OUT cursor on n, 2n, 3n; the cursor comes back
  // executed and its rows are fetched after the call, for two calls in turn.
  const std::string proc = Table("proc_rc");
  Run("create or replace procedure " + proc + "(n in number, c out sys_refcursor) is begin "
      "open c for select level * n as v from dual connect by level <= 3; end;");
  ASSERT_EQ(Describe(proc), "begin\r  " + proc + "(:N, :C);\rend;");
  EXPECT_EQ(Param("C").GetParamType(), pdOutput);
  auto* cursor = dynamic_cast<TOraCursor*>(Param("C").GetObject());
  ASSERT_NE(cursor, nullptr);
  // The cursor parameter gets a statement of its own on the command's
  // session.
  Command->Prepare();
  Command->BindParams();
  EXPECT_NE(Param("C").GetBindHandle(), nullptr);
  EXPECT_EQ(cursor->GetSvcCtx(), Command->GetSvcCtx());
  EXPECT_NE(cursor->GetStmtHandle(), nullptr);
  Command->Unprepare();
  for (int32_t n : {4, -7}) {
    SCOPED_TRACE(n);
    Param("N").SetItemAsFloat(0, n);
    ASSERT_EQ(OutcomeOf([&] { Command->Execute(); }).Message, "(no error)");
    EXPECT_EQ(cursor->State, csExecuted);
    TOCICommand reader;
    reader.SetConnection(Connection.get());
    reader.SetCursor(cursor);
    const std::vector<int32_t> values = oraenginetest::FetchIntegers(reader);
    reader.SetCursor(nullptr);
    EXPECT_EQ(values, (std::vector<int32_t>{n, 2 * n, 3 * n}));
  }
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, LobArgumentsGoInAndComeOut) {
  // The procedure copies each IN LOB to its OUT twin; 70000 bytes span more
  // than one LOB write piece, and the text has 3-byte UTF-8 characters
  // (U+20AC) across the piece ends.
  const std::string proc = Table("proc_lob");
  Run("create or replace procedure " + proc + "(ci in clob, co out clob, bi in blob, bo out blob) is begin "
      "co := ci; bo := bi; end;");
  ASSERT_EQ(OutcomeOf([&] { Describe(proc); }).Message, "(no error)");
  EXPECT_EQ(Shape(), "CI:" + std::to_string(dtOraClob) + ":1:- CO:" + std::to_string(dtOraClob) + ":2:- BI:" +
                         std::to_string(dtOraBlob) + ":1:- BO:" + std::to_string(dtOraBlob) + ":2:-");
  std::string text = "a";
  while (text.size() + 3 <= 70000) text += "\xE2\x82\xAC";
  TBytes bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  for (bool temporaryLobUpdate : {true, false}) {
    SCOPED_TRACE(temporaryLobUpdate);
    Command->SetProp(prpTemporaryLobUpdate, TVariant(temporaryLobUpdate));
    auto* ci = dynamic_cast<TOraLob*>(Param("CI").GetObject());
    auto* bi = dynamic_cast<TOraLob*>(Param("BI").GetObject());
    ASSERT_NE(ci, nullptr);
    ASSERT_NE(bi, nullptr);
    if (!temporaryLobUpdate) {
      // Off: the caller makes the LOBs temporary.
      ci->SetOCISvcCtx(Connection->GetSvcCtx());
      ci->CreateTemporary(ltClob);
      bi->SetOCISvcCtx(Connection->GetSvcCtx());
      bi->CreateTemporary(ltBlob);
    }
    ci->SetAsString(text);
    bi->SetAsBytes(bytes);
    ASSERT_EQ(OutcomeOf([&] { Command->Execute(); }).Message, "(no error)");
    auto* co = dynamic_cast<TOraLob*>(Param("CO").GetObject());
    auto* bo = dynamic_cast<TOraLob*>(Param("BO").GetObject());
    ASSERT_NE(co, nullptr);
    ASSERT_NE(bo, nullptr);
    EXPECT_FALSE(Param("CO").GetNull());
    // 1 + 69999 / 3 characters.
    EXPECT_EQ(co->GetLength(), 23334u);
    EXPECT_TRUE(co->GetAsString() == text);
    EXPECT_TRUE(bo->GetAsBytes() == bytes);
  }
  Run("drop procedure " + proc);
}

// ---- index-by tables and files ----

// Items of a table parameter as text ("-" for a NULL item), as many as the
// server reported.
std::string ProcTableText(TOraParamDesc& p, const std::function<std::string(TOraParamDesc&, int32_t)>& item) {
  std::string out;
  for (int32_t i = 0; i < static_cast<int32_t>(p.GetTableLength()); ++i) {
    if (i) out += ",";
    out += p.GetItemNull(i) ? "-" : item(p, i);
  }
  return out;
}

// One item of a table parameter: a number (or a date in days), a text, or
// NULL.
struct TProcItem {
  double Number = 0;
  std::string Text;
  bool Null = false;
};
TProcItem ProcNum(double value) { return {value, std::string(), false}; }
TProcItem ProcText(const std::string& value) { return {0, value, false}; }
const TProcItem kProcNull{0, std::string(), true};

void SetProcTable(TOraParamDesc& p, const std::vector<TProcItem>& items) {
  p.SetArraySize(static_cast<int32_t>(std::max<size_t>(items.size(), 1)));
  for (size_t i = 0; i < items.size(); ++i) {
    const auto at = static_cast<int32_t>(i);
    if (items[i].Null)
      p.SetItemNull(at, true);
    else if (p.GetDataType() == dtDateTime)
      p.SetItemAsDateTime(at, items[i].Number);
    else if (p.GetDataType() == dtString || p.GetDataType() == dtWideString)
      p.SetItemAsAnsiString(at, items[i].Text);
    else
      p.SetItemAsFloat(at, items[i].Number);
  }
}

TEST_P(OraCommandProcTest, TableAndFileArgumentsGoInAndComeOut) {
  // One package of index-by table types and file arguments; each row calls
  // one of its procedures.  Expected values are worked out by hand from the
  // bodies: NULL items are counted, not summed; || takes a NULL as empty
  // text; UPPER of "é" is "É" (U+00C9); 2024-02-28 + 1 day is 2024-02-29.
  const std::string pk = Table("pkg_tab");
  const std::string dir = Table("kxproc_dir");
  TTempFolder folder("kxprocfile");
  const std::string content = "file body \xE2\x82\xAC";
  std::ofstream(folder.Path() + "/data.txt", std::ios::binary) << content;
  Run("create or replace directory " + dir + " as '" + folder.Path() + "'");
  Run("create or replace package " + pk +
      " as\n"
      "  type nt is table of number index by binary_integer;\n"
      "  type vt is table of varchar2(20) index by pls_integer;\n"
      "  type dt is table of date index by binary_integer;\n"
      "  procedure total(a in nt, s out number, n out number);\n"
      "  procedure fill(a out nt, k in number);\n"
      "  procedure twice(a in out nt);\n"
      "  procedure shout(a in out vt);\n"
      "  procedure later(a in out dt);\n"
      "  procedure copy_file(i in bfile, o out bfile);\n"
      "  function pick_file(n in varchar2) return bfile;\n"
      "  function tens(k in number) return nt;\n"
      "end;");
  Run("create or replace package body " + pk +
      " as\n"
      "  procedure total(a in nt, s out number, n out number) is begin s := 0; n := 0;\n"
      "    for i in 1 .. a.count loop if a(i) is null then n := n + 1; else s := s + a(i); end if; end loop; end;\n"
      "  procedure fill(a out nt, k in number) is begin for i in 1 .. k loop a(i) := i * 10; end loop; end;\n"
      "  procedure twice(a in out nt) is begin for i in 1 .. a.count loop a(i) := a(i) * 2; end loop; end;\n"
      "  procedure shout(a in out vt) is begin\n"
      "    for i in 1 .. a.count loop a(i) := upper(a(i)) || '!'; end loop; end;\n"
      "  procedure later(a in out dt) is begin for i in 1 .. a.count loop a(i) := a(i) + 1; end loop; end;\n"
      "  procedure copy_file(i in bfile, o out bfile) is begin o := i; end;\n"
      "  function pick_file(n in varchar2) return bfile is begin return bfilename('" + ProcUpperText(dir) +
      "', n); end;\n"
      "  function tens(k in number) return nt is t nt; begin\n"
      "    for i in 1 .. k loop t(i) := i * 10; end loop; return t; end;\n"
      "end;");

  const double feb28 = 45350.57303240741;  // datetime(2024,2,28,13,45,10) in days
  auto file = [&](const std::string& name) { return dynamic_cast<TOraFile*>(Param(name).GetObject()); };
  auto fileText = [&](const std::string& name) {
    TOraFile* f = file(name);
    if (!f || Param(name).GetNull()) return std::string("(null)");
    f->NeedRead = true;
    const TBytes bytes = f->GetAsBytes();
    return f->GetFileDir() + "/" + f->GetFileName() + "=" + std::string(bytes.begin(), bytes.end());
  };
  const std::string fileExpected = ProcUpperText(dir) + "/data.txt=" + content;

  const struct {
    const char* Label;
    const char* Proc;
    // The parameters' shape after the description: name:datatype:direction,
    // T for a table of that many items bound at most.
    std::string Shape;
    std::function<void()> Set;
    std::function<std::string()> Get;
    std::string Expected;
    int32_t Error = 0;
    bool Unicode = false;
  } cases[] = {
      {"number table in, with a NULL item", "total", "A:16:1:T S:16:2 N:16:2",
       [&] { SetProcTable(Param("A"), {ProcNum(1), ProcNum(2), kProcNull, ProcNum(4)}); },
       [&] { return ProcFloatText(Param("S")) + "/" + ProcFloatText(Param("N")); }, "7/1"},
      {"empty number table", "total", "A:16:1:T S:16:2 N:16:2",
       [&] {
         SetProcTable(Param("A"), {ProcNum(99)});
         // The current count is the bind's cell: none of the one item bound.
         Command->Prepare();
         Command->BindParams();
         Param("A").SetTableLength(0);
       },
       [&] { return ProcFloatText(Param("S")) + "/" + ProcFloatText(Param("N")); }, "0/0"},
      {"number table out, fewer than the maximum", "fill", "A:16:2:T K:16:1",
       [&] {
         SetProcTable(Param("A"), std::vector<TProcItem>(5));
         Param("K").SetItemAsFloat(0, 3);
       },
       [&] { return std::to_string(Param("A").GetTableLength()) + ":" + ProcTableText(Param("A"), ProcFloatItem); },
       "3:10,20,30"},
      {"number table out, more than the maximum", "fill", "A:16:2:T K:16:1",
       [&] {
         SetProcTable(Param("A"), std::vector<TProcItem>(2));
         Param("K").SetItemAsFloat(0, 3);
       },
       nullptr, "", 6513},
      {"number table as a function result", "tens", "RESULT:16:4:T K:16:1",
       [&] {
         SetProcTable(Param("RESULT"), std::vector<TProcItem>(4));
         Param("K").SetItemAsFloat(0, 3);
       },
       [&] {
         return std::to_string(Param("RESULT").GetTableLength()) + ":" +
                ProcTableText(Param("RESULT"), ProcFloatItem);
       },
       "3:10,20,30"},
      {"number table in out", "twice", "A:16:3:T",
       [&] { SetProcTable(Param("A"), {ProcNum(1.5), kProcNull, ProcNum(-3)}); },
       [&] { return ProcTableText(Param("A"), ProcFloatItem); }, "3,-,-6"},
      {"text table in out, multi-byte", "shout", "A:1:3:T",
       [&] { SetProcTable(Param("A"), {ProcText("caf\xC3\xA9"), ProcText("\xE2\x82\xACuro"), kProcNull}); },
       [&] {
         return std::to_string(Param("A").GetSize()) + ":" +
                ProcTableText(Param("A"), [](TOraParamDesc& p, int32_t i) { return p.GetItemAsAnsiString(i); });
       },
       "20:CAF\xC3\x89!,\xE2\x82\xACURO!,!"},
      {"text table in out, UTF-16 items", "shout", "A:3:3:T",
       [&] {
         Param("A").SetArraySize(2);
         Param("A").SetItemAsWideString(0, u"caf\u00E9");
         Param("A").SetItemAsWideString(1, u"\u20ACuro");
       },
       [&] {
         std::u16string out;
         for (int32_t i = 0; i < static_cast<int32_t>(Param("A").GetTableLength()); ++i)
           out += Param("A").GetItemAsWideString(i) + u"|";
         return std::string(out == u"CAF\u00C9!|\u20ACURO!|" ? "same" : "different");
       },
       "same", 0, true},
      {"date table in out", "later", "A:23:3:T", [&] { SetProcTable(Param("A"), {ProcNum(feb28)}); },
       [&] { return ProcTableText(Param("A"), ProcDateItem); }, "2024-02-29 13:45:10"},
      {"file in and out", "copy_file", "I:106:1 O:106:2",
       [&] {
         TOraFile* f = file("I");
         f->SetOCISvcCtx(Connection->GetSvcCtx());
         f->AllocLob();
         f->SetFileLocation(ProcUpperText(dir), "data.txt");
       },
       [&] { return fileText("O"); }, fileExpected},
      {"file from BFILENAME", "pick_file", "RESULT:106:4 N:1:1",
       [&] { Param("N").SetItemAsAnsiString(0, "data.txt"); }, [&] { return fileText("RESULT"); }, fileExpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Connection->SetProp(prpUseUnicode, TVariant(c.Unicode));
    ASSERT_EQ(OutcomeOf([&] { Describe(pk + "." + c.Proc); }).Message, "(no error)");
    std::string shape;
    for (int32_t i = 0; i < Command->Params().Count(); ++i) {
      auto* p = static_cast<TOraParamDesc*>(Command->Params().GetItem(i));
      if (!shape.empty()) shape += " ";
      shape += p->GetName() + ":" + std::to_string(p->GetDataType()) + ":" + std::to_string(p->GetParamType()) +
               (p->GetIsTable() ? ":T" : "");
      if (p->GetIsTable()) {
        EXPECT_EQ(p->GetArraySize(), 1) << p->GetName();
      }
    }
    EXPECT_EQ(shape, c.Shape);
    c.Set();
    const TOutcome outcome = OutcomeOf([&] { Command->Execute(); });
    if (c.Error) {
      EXPECT_EQ(outcome.Code, c.Error) << outcome.Message;
      continue;
    }
    ASSERT_EQ(outcome.Message, "(no error)") << Command->GetSQL();
    EXPECT_EQ(c.Get(), c.Expected);
  }
  Connection->SetProp(prpUseUnicode, TVariant(false));
  Command.reset();
  Run("drop package " + pk);
  Run("drop directory " + dir);
}

TEST_P(OraCommandProcTest, ARefusedNameSendsNothing) {
  const int before = Calls();
  for (const char* name : {"p; drop table t", "p(1)--", "\"a\"\"b\""}) {
    SCOPED_TRACE(name);
    Command = std::make_unique<TOCICommand>();
    Command->SetConnection(Connection.get());
    EXPECT_EQ(OutcomeOf([&] { Command->CreateProcCall(name, true); }).Message,
              std::string("Invalid stored procedure name: ") + name);
  }
  EXPECT_EQ(Calls(), before);
}

// ---- a release 8.0.5 server: the describe_procedure method ----

// Sessions with a server that reports 8.0.5 (the test server's `v805`):
// their procedures are described by DBMS_DESCRIBE, never by the describe
// call.  Direct mode runs the block itself; a client-library home calls
// odessp when the client has the Oracle 7 entries, and runs the block as
// direct mode does when it has not: the client homes run both.
class OraCommandProc805Test : public OraCommandProcTest {
 protected:
  std::string Scenario() const override { return "v805"; }
  bool Oci8Only() const override { return false; }
  void SetUp() override {
    OraCommandProcTest::SetUp();
    if (!Case().Library) FSavedFlags = Home()->Flags;
  }
  void TearDown() override {
    Home()->Flags = FSavedFlags;
    OraCommandProcTest::TearDown();
  }
  // The methods the home has: (label, the home's flags for it).
  std::vector<std::pair<std::string, TOCICallStyleSet>> Methods() const {
    std::vector<std::pair<std::string, TOCICallStyleSet>> methods{
        {"block", static_cast<TOCICallStyleSet>(FSavedFlags & ~CallStyleBit(TOCICallStyle::OCI73))}};
    if (HasCallStyle(FSavedFlags, TOCICallStyle::OCI73)) methods.emplace_back("odessp", FSavedFlags);
    return methods;
  }
  int DescribeCalls() const {
    const std::string log = Server->Log();
    int count = 0;
    for (size_t at = log.find("kind=describe"); at != std::string::npos; at = log.find("kind=describe", at + 1))
      ++count;
    return count;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandProc805Test,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraCommandProc805Test, ArgumentsAreDescribedFromTheDescribeArrays) {
  EXPECT_EQ(Connection->GetServerVersionNumber(), 8050);
  const std::string p = Table("p805");
  const std::string f = Table("f805");
  const std::string pk = Table("pk805");
  Run("create or replace procedure " + p +
      "(a in number, b in out varchar2, c out date, d in pls_integer default 3, e in rowid, g in clob, "
      "h in out boolean, i out raw) is begin null; end;");
  Run("create or replace function " + f + "(x in char) return binary_double is begin return 1; end;");
  Run("create or replace package " + pk +
      " as type nums is table of number index by binary_integer; procedure q(a out number); "
      "procedure q(a out number, t in nums); end;");
  const std::string text = std::to_string(dtString);
  const std::string flt = std::to_string(dtFloat);
  // (name, the parameters' shape): NUMBER is dtFloat (this method knows no
  // other NUMBER rule than the 32-bit integer one), ROWID plain text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p, "A:" + flt + ":1:- B:" + text + ":3:- C:" + std::to_string(dtDateTime) + ":2:- D:" +
              std::to_string(dtInt32) + ":1:d E:" + text + ":1:- G:" + std::to_string(dtOraClob) + ":1:- H:" +
              std::to_string(dtBoolean) + ":3:- I:" + std::to_string(dtVarBytes) + ":2:-"},
      {f, "RESULT:" + flt + ":4:- X:" + std::to_string(dtFixedChar) + ":1:-"},
      {pk + ".q", "A:" + flt + ":2:-"},
      {pk + ".q:2", "A:" + flt + ":2:- T:" + flt + ":1:-:t"},
  };
  const int before = DescribeCalls();
  for (const auto& [label, flags] : Methods()) {
    Home()->Flags = flags;
    for (const auto& [name, shape] : cases) {
      SCOPED_TRACE(label + " " + name);
      ASSERT_EQ(OutcomeOf([&, &name = name] { Describe(name); }).Message, "(no error)");
      EXPECT_EQ(Shape(), shape);
    }
    EXPECT_EQ(Param("T").GetArraySize(), 1);
    // The overload past the last is "does not exist", as with the describe
    // call.
    EXPECT_EQ(OutcomeOf([&] { Describe(pk + ".q:3"); }).Code, 4043);
  }
  EXPECT_EQ(DescribeCalls(), before);
  Run("drop package " + pk);
  Run("drop function " + f);
  Run("drop procedure " + p);
}

TEST_P(OraCommandProc805Test, ObjectArgumentsWaitForTheObjectLayer) {
  // Without the object layer (this program has none) an object-like
  // argument is refused as with the describe call; with it the types come
  // from ALL_ARGUMENTS (tests/pytest/test_python_callproc805.py).
  const std::string type = Table("t805");
  const std::string p = Table("po805");
  Run("create type " + type + " as object (a number, b varchar2(10))");
  Run("create or replace procedure " + p + "(a in " + type + ") is begin null; end;");
  for (const auto& [label, flags] : Methods()) {
    Home()->Flags = flags;
    SCOPED_TRACE(label);
    EXPECT_EQ(OutcomeOf([&] { Describe(p); }).Message, "Data type is not supported");
  }
  Command.reset();
  Run("drop procedure " + p);
  Run("drop type " + type);
}

TEST_P(OraCommandProc805Test, NamesThatDescribeNothingAreTheServersErrors) {
  const std::string pk = Table("pkm805");
  Run("create or replace package " + pk + " as procedure q(a out number); end;");
  // (name, the package's error code)
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {Table("nothing805"), 6564}, {pk, 20000}, {pk + ".nothing", 20001}};
  for (const auto& [label, flags] : Methods()) {
    Home()->Flags = flags;
    for (const auto& [name, code] : cases) {
      SCOPED_TRACE(label + " " + name);
      const oraenginetest::TOutcome outcome = OutcomeOf([&, &name = name] { Describe(name); });
      EXPECT_EQ(outcome.Code, code) << outcome.Message;
      const std::string digits = std::to_string(code);
      EXPECT_EQ(outcome.Message.rfind("ORA-" + std::string(5 - digits.size(), '0') + digits, 0), 0u)
          << outcome.Message;
    }
  }
  Run("drop package " + pk);
}

}  // namespace
}  // namespace kx
