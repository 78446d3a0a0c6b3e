// Stored-procedure calls of the Oracle command: the call block built from a
// parameter list, the names it refuses, and, against the test server in
// each home, the description of procedures, functions, packages and
// synonyms and the execution of the blocks.
#include "oracle/engine/OraCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraEngineTestServer.h"
#include "core/KxDateTime.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTypeCodes.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;
using tnsserver::CountEvents;

// The message (and Oracle code, 0 without one, -1 without error) that
// `action` raises.
struct TProcOutcome {
  int32_t Code = -1;
  std::string Message = "(no error)";
};

TProcOutcome ProcOutcomeOf(const std::function<void()>& action) {
  TProcOutcome outcome;
  try {
    action();
  } catch (const EOraError& e) {
    outcome.Code = e.ErrorCode;
    outcome.Message = e.Message();
  } catch (const Exception& e) {
    outcome.Code = 0;
    outcome.Message = e.Message();
  }
  return outcome;
}

// One parameter of a hand-made list: name, data type, direction, the
// described default flag and the caller's option flag.
struct TProcParamSpec {
  const char* Name;
  uint16_t DataType;
  TParamDirection Direction;
  bool HasDefault = false;
  bool Option = false;
};

void AddProcParams(TOCICommand& command, const std::vector<TProcParamSpec>& specs) {
  for (const TProcParamSpec& spec : specs) {
    auto* p = static_cast<TOraParamDesc*>(command.AddParam());
    p->SetName(spec.Name);
    p->SetDataType(spec.DataType);
    p->SetParamType(spec.Direction);
    p->SetHasDefault(spec.HasDefault);
    p->SetOptionFlag(spec.Option);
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
    std::vector<TProcParamSpec> Params;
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
    const TProcOutcome outcome = ProcOutcomeOf([&] { command.CreateProcCall(name, false); });
    EXPECT_EQ(outcome.Code, 0);
    EXPECT_EQ(outcome.Message, "Invalid stored procedure name: " + name);
    EXPECT_EQ(command.GetSQL(), "");
  }
  // Accepted: the forms of the name and the characters of identifiers.
  for (const char* name : {"p", "P_1$#", "scott.p", "pkg.p", "scott.pkg.p", "p@far", "scott.pkg.p@far.example.com",
                           "\"select * from t\"", "\"a.b\".\"c@d\"", "p:2", " p "}) {
    SCOPED_TRACE(name);
    TOCICommand accepted;
    EXPECT_EQ(ProcOutcomeOf([&] { accepted.CreateProcCall(name, false); }).Message, "(no error)");
  }
}

TEST(OraCommandProcText, ParameterNamesInTheBlockMustBeIdentifiers) {
  // A caller's parameter list (no description) names the markers.
  for (const char* name : {"A); drop table t; --", "A B", "", "1A", "\"A\""}) {
    SCOPED_TRACE(name);
    TOCICommand command;
    AddProcParams(command, {{name, dtFloat, pdOutput}});
    const TProcOutcome outcome = ProcOutcomeOf([&] { command.CreateProcCall("P", false); });
    EXPECT_EQ(outcome.Message, std::string("Invalid stored procedure name: ") + name);
  }
}

// ---- against the test server ----

class OraCommandProcTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    // As in the bind cases: the stand-in clients are taken as OCI 8-only
    // clients, which is what 9.2 and 19.3 clients use against a 19c server.
    if (Case().Library) {
      FSavedFlags = Home()->Flags;
      Home()->Flags = static_cast<TOCICallStyleSet>(FSavedFlags & ~CallStyleBit(TOCICallStyle::OCI73));
    }
    Connection = MakeConnection(ServerText());
    Connection->Connect("");
  }
  void TearDown() override {
    Command.reset();
    if (Connection && Connection->GetConnected()) Connection->Disconnect();
    Connection.reset();
    if (Case().Library) Home()->Flags = FSavedFlags;
    TOraEngineServerTest::TearDown();
  }
  // A name of this home: the homes share the server's one database.
  std::string Name(const std::string& stem) const { return stem + "_" + Case().Label; }
  void Run(const std::string& sql) {
    TOCICommand command;
    command.SetConnection(Connection.get());
    command.SetSQL(sql);
    command.Execute();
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
  // name:datatype:direction:default for each parameter.
  std::string Shape() {
    std::string out;
    for (int32_t i = 0; i < Command->Params().Count(); ++i) {
      auto* p = static_cast<TOraParamDesc*>(Command->Params().GetItem(i));
      if (!out.empty()) out += " ";
      out += p->GetName() + ":" + std::to_string(p->GetDataType()) + ":" + std::to_string(p->GetParamType()) + ":" +
             (p->GetHasDefault() ? "d" : "-");
    }
    return out;
  }
  int Calls() const { return CountEvents(Server->Log(), "call"); }

  std::unique_ptr<TOCIConnection> Connection;
  std::unique_ptr<TOCICommand> Command;

 private:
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
  const std::string proc = Name("proc_types");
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
  // Object and LOB arguments wait for their value classes.
  for (const char* type : {"clob", "blob", "nclob", "bfile", "scott.some_type"}) {
    SCOPED_TRACE(type);
    Run("create or replace procedure " + proc + "(a in " + std::string(type) + ") is begin null; end;");
    EXPECT_EQ(ProcOutcomeOf([&] { Describe(proc); }).Message, "Data type is not supported");
  }
  Run("drop procedure " + proc);
}

TEST_P(OraCommandProcTest, DescriptionsGiveNamesDirectionsDefaultsAndBlocks) {
  const std::string p = Name("proc_shape");
  const std::string f = Name("func_shape");
  const std::string pk = Name("pkg_shape");
  const std::string syn = Name("syn_shape");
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
  for (const std::string& name : {Name("no_such_proc"), pk + ".nothing", pk + ".q:3", syn + ".nothing"}) {
    SCOPED_TRACE(name);
    const TProcOutcome outcome = ProcOutcomeOf([&] { Describe(name); });
    EXPECT_EQ(outcome.Code, 4043);
  }
  Run("drop synonym " + syn);
  Run("drop package " + pk);
  Run("drop function " + f);
  Run("drop procedure " + p);
}

TEST_P(OraCommandProcTest, ARefusedNameSendsNothing) {
  const int before = Calls();
  for (const char* name : {"p; drop table t", "p(1)--", "\"a\"\"b\""}) {
    SCOPED_TRACE(name);
    Command = std::make_unique<TOCICommand>();
    Command->SetConnection(Connection.get());
    EXPECT_EQ(ProcOutcomeOf([&] { Command->CreateProcCall(name, true); }).Message,
              std::string("Invalid stored procedure name: ") + name);
  }
  EXPECT_EQ(Calls(), before);
}

}  // namespace
}  // namespace kx
