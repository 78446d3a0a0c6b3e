// Describing schema objects in direct mode: the describe call's bytes, the
// reply trees of procedures, functions, packages with overloads and
// synonyms read off scripted server bytes, the attribute and parameter
// answers, malformed replies, and the same end to end through the function
// table against the TNS test server.
//
// The scripted replies are written here item by item from the documented
// reply layout (each body in the client's reading order), not by the
// reader under test; type codes (NUMBER 2, VARCHAR2 1, DATE 12, BINARY_FLOAT
// 100, REF CURSOR 102), parameter modes (0 IN, 1 OUT, 2 IN OUT), PTYPE and
// list-type codes and ORA-04043 are the call interface's and the server's
// published values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "NetTtcStream.h"
#include "OraNetSqlFixture.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetDescribe.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx {
namespace oranet_describe_test {

using test::TNetContextWire;
using test::TTtcStream;
using test::ToHex;

// Published codes of the call interface.
constexpr uint8_t kPtypeProc = 3;
constexpr uint8_t kPtypeFunc = 4;
constexpr uint8_t kPtypePkg = 5;
constexpr uint8_t kPtypeSyn = 7;
constexpr uint8_t kPtypeArg = 10;
constexpr uint8_t kLtypeArgProc = 2;
constexpr uint8_t kLtypeArgFunc = 3;
constexpr uint8_t kLtypeSubprg = 4;
constexpr uint32_t kAttrDataSize = 1;
constexpr uint32_t kAttrDataType = 2;
constexpr uint32_t kAttrName = 4;
constexpr uint32_t kAttrPrecision = 5;
constexpr uint32_t kAttrScale = 6;
constexpr uint32_t kAttrTypeName = 8;
constexpr uint32_t kAttrSchemaName = 9;
constexpr uint32_t kAttrLink = 10;
constexpr uint32_t kAttrCharsetId = 31;
constexpr uint32_t kAttrCharsetForm = 32;
constexpr uint32_t kAttrNumCols = 102;
constexpr uint32_t kAttrListColumns = 103;
constexpr uint32_t kAttrListArguments = 108;
constexpr uint32_t kAttrListSubprograms = 109;
constexpr uint32_t kAttrNumParams = 121;
constexpr uint32_t kAttrPtype = 123;
constexpr uint32_t kAttrParam = 124;
constexpr uint32_t kAttrLtype = 128;
constexpr uint32_t kAttrHasDefault = 212;
constexpr uint32_t kAttrIoMode = 213;
constexpr uint32_t kAttrDescPublic = 250;
constexpr uint16_t kTypeVarchar2 = 1;
constexpr uint16_t kTypeNumber = 2;
constexpr uint16_t kTypeDate = 12;
constexpr uint16_t kTypeBinaryFloat = 100;
constexpr uint16_t kTypeRefCursor = 102;

// ---- the reply, written from its layout

TTtcStream& Zeros(TTtcStream& s, size_t n) { return s.Raw(TBytes(n)); }

// A text or byte string of the bodies: UB4 length, then the CLR.
TTtcStream& Text(TTtcStream& s, std::string_view text) { return s.LengthAndClr(text); }

// An optional object that is there: UB2 1; then UB1, UB1 kind, an empty
// byte string (UB4 0), UB2 header word.
TTtcStream& ObjectHead(TTtcStream& s, uint8_t kind, uint16_t header = 0) {
  return s.Var(1).UB1(0).UB1(kind).Var(0).Var(header);
}

// An optional list that is there: UB2 1; UB1, UB1 11, empty bytes, UB2;
// raw 8, UB1 list type, UB2, UB1 items flag.  The items follow, then UB2 0.
TTtcStream& ListHead(TTtcStream& s, uint8_t listType, bool items = true) {
  s.Var(1).UB1(0).UB1(11).Var(0).Var(0);
  return Zeros(s, 8).UB1(listType).Var(0).UB1(items ? 1 : 0);
}
TTtcStream& ListEnd(TTtcStream& s) { return s.Var(0); }

// Placeholder body: raw 18; raw 6 from TTC 9.
void Placeholder(TTtcStream& s, uint8_t ttc) {
  ObjectHead(s, 0);
  Zeros(s, 18);
  if (ttc >= 9) Zeros(s, 6);
}

struct TArg {
  std::string Name;
  uint16_t Type;
  uint32_t Size = 0;
  uint8_t Precision = 0;
  uint16_t Scale = 0;
  uint8_t Mode = 0;
  uint8_t Default = 0;
  uint16_t CharsetId = 0;
  uint8_t Form = 0;
};

// Argument body: raw 13; UB1; UB2; UB2; UB4 size; UB1; UB1 type; text name;
// UB1 precision; UB2 scale; UB2; UB1; UB1 mode; UB1; UB1 default; UB2
// charset id; UB1 form; text schema; text type name; text; UB1; bytes; UB2;
// UB1 0 (no attribute list); raw 3; raw 6 from TTC 9.
void Argument(TTtcStream& s, const TArg& a, uint8_t ttc) {
  ObjectHead(s, kPtypeArg);
  Zeros(s, 13).UB1(0).Var(7).Var(0).Var(a.Size).UB1(0).UB1(static_cast<uint8_t>(a.Type));
  Text(s, a.Name).UB1(a.Precision).Var(a.Scale).Var(0).UB1(0).UB1(a.Mode).UB1(0).UB1(a.Default);
  s.Var(a.CharsetId).UB1(a.Form);
  Text(s, "");
  Text(s, "");
  Text(s, "extra");
  s.UB1(0).Var(0).Var(0).UB1(0);
  Zeros(s, 3);
  if (ttc >= 9) Zeros(s, 6);
}

// Procedure (kind 3) or function (kind 4).  Long header (flag 0): text,
// text name, UB4, raw 5 (6), UB2, UB1, UB2, UB4, UB2; short (flag not 0):
// raw 11 (12), text name, UB4, UB2.  Then UB1 list flag, the list, raw 20
// (19), raw 12 from TTC 9.
void Subprogram(TTtcStream& s, uint8_t kind, uint16_t header, std::string_view name, uint8_t listType,
                const std::vector<TArg>& args, bool placeholder, uint8_t ttc) {
  const bool function = kind == kPtypeFunc;
  ObjectHead(s, kind, header);
  if (header != 0) {
    Zeros(s, function ? 12 : 11);
  } else {
    Text(s, "SCOTT");
  }
  Text(s, name).Var(0);
  if (header == 0) {
    Zeros(s, function ? 6 : 5);
    s.Var(0).UB1(0).Var(0).Var(0);
  }
  s.Var(0).UB1(1);
  ListHead(s, listType);
  if (placeholder) Placeholder(s, ttc);
  for (const TArg& a : args) Argument(s, a, ttc);
  ListEnd(s);
  Zeros(s, function ? 19 : 20);
  if (ttc >= 9) Zeros(s, 12);
}

// A reply: message 8 with UB2 1 and the object, then the call status.
TBytes Reply(const TTtcStream& object, uint8_t ttc, uint16_t code = 0, std::string_view message = {}) {
  TTtcStream s;
  s.UB1(8).Var(1).Raw(object.Bytes);
  // The call status: from TTC 13 with the fields of kTestStatusFields13,
  // else the older layout.
  s.UB1(4);
  if (ttc >= 13) s.Var(0).Var(0);
  s.Var(0).Var(code).Var(0).Var(0).Var(0).Var(0);
  s.UB1(0).UB1(0).Var(0).Var(0).UB1(0).UB1(0);
  s.Var(0).Var(0).UB1(0).Var(0).Var(0);
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0);
  s.Hex("00000000");
  if (ttc >= 13) s.Var(code).Var(0);
  if (code != 0) s.Clr(message);
  return s.Bytes;
}

// ---- walking the tree

template <class T>
T Attr(void* handle, uint32_t attribute) {
  T value{};
  EXPECT_EQ(DirectOCIAttrGet(handle, OCI_DTYPE_PARAM, &value, nullptr, attribute, nullptr), OCI_SUCCESS)
      << "attribute " << attribute;
  return value;
}

std::string TextAttr(void* handle, uint32_t attribute) {
  void* text = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(DirectOCIAttrGet(handle, OCI_DTYPE_PARAM, &text, &size, attribute, nullptr), OCI_SUCCESS);
  return text ? std::string(static_cast<const char*>(text), size) : std::string();
}

void* Param(void* list, uint32_t position) {
  void* item = nullptr;
  EXPECT_EQ(DirectOCIParamGet(list, OCI_DTYPE_PARAM, nullptr, &item, position), OCI_SUCCESS) << position;
  return item;
}

// Name, type, mode and default flag of the arguments from position `first`
// of a list, "A:2:0:1" each.
std::vector<std::string> ArgumentRows(void* list, uint32_t first, uint32_t count) {
  std::vector<std::string> rows;
  for (uint32_t i = first; i < first + count; ++i) {
    void* arg = Param(list, i);
    if (!arg) break;
    rows.push_back(TextAttr(arg, kAttrName) + ":" + std::to_string(Attr<uint16_t>(arg, kAttrDataType)) + ":" +
                   std::to_string(Attr<uint8_t>(arg, kAttrIoMode)) + ":" +
                   std::to_string(Attr<uint16_t>(arg, kAttrHasDefault)));
  }
  return rows;
}

class NetDescribeWireTest : public ::testing::Test {
 protected:
  // Serves the reply and describes `name`; the status.
  int32_t Describe(TNetContextWire& wire, const TBytes& reply, std::string_view name = "P", uint8_t kind = 0) {
    wire.Serve(reply, Chunk);
    return Handle.DescribeByName(wire.Context, name, kind, &Error);
  }
  void* Root() {
    void* root = nullptr;
    EXPECT_EQ(Handle.GetAttr(&root, nullptr, kAttrParam, &Error), OCI_SUCCESS);
    return root;
  }

  size_t Chunk = 7;  // replies split across many packets
  TNetEnvironmentHandle Environment{0};
  TNetErrorHandle Error{&Environment};
  TNetDescribeHandle Handle{&Environment};
};

// ---- the call

TEST_F(NetDescribeWireTest, CallCarriesTheNameItsLengthAndTheKind) {
  struct TCase {
    const char* Name;
    uint8_t Kind;
    const char* Payload;
  };
  // UB1 3, UB1 119, UB1 0; pointer; UB4 length; kind; UB4 0, UB4 0, UB4 2
  // (variable form: 00, 00, 01 02); the name's CLR when there is one.
  const TCase cases[] = {
      {"SCOTT.P", 3, "03 77 00 01 01 07 03 00 00 01 02 07 53 43 4F 54 54 2E 50"},
      {"PKG", 5, "03 77 00 01 01 03 05 00 00 01 02 03 50 4B 47"},
      {"", 0, "03 77 00 00 00 00 00 00 01 02"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TNetContextWire wire(18);
    Handle.SendDescribeByName(wire.Context, c.Name, c.Kind);
    EXPECT_EQ(ToHex(wire.Sent()), ToHex(test::FromHex(c.Payload)));
  }
}

// ---- reply trees

TEST_F(NetDescribeWireTest, ProcedureListStartsWithAPlaceholderTheCountsLeaveOut) {
  const std::vector<TArg> args = {
      {"A", kTypeNumber, 22, 10, 2, 0, 0},
      {"B", kTypeVarchar2, 0, 0, 0, 1, 0, 873, 1},
      {"C", kTypeDate, 7, 0, 0, 2, 1},
  };
  for (uint8_t ttc : {uint8_t{8}, uint8_t{9}, uint8_t{13}, uint8_t{18}}) {
    SCOPED_TRACE(ttc);
    TNetContextWire wire(ttc);
    TTtcStream object;
    Subprogram(object, kPtypeProc, 0, "P", kLtypeArgProc, args, true, ttc);
    ASSERT_EQ(Describe(wire, Reply(object, ttc)), OCI_SUCCESS) << Error.Message;
    EXPECT_TRUE(wire.ReplyConsumed());
    void* root = Root();
    EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), kPtypeProc);
    EXPECT_EQ(TextAttr(root, kAttrName), "P");
    EXPECT_EQ(Attr<uint16_t>(root, kAttrNumParams), 3);
    void* list = Attr<void*>(root, kAttrListArguments);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Attr<uint8_t>(list, kAttrLtype), kLtypeArgProc);
    EXPECT_EQ(Attr<uint16_t>(list, kAttrNumParams), 3);
    EXPECT_EQ(Attr<uint8_t>(Param(list, 0), kAttrPtype), 0);
    EXPECT_EQ(ArgumentRows(list, 1, 3), (std::vector<std::string>{"A:2:0:0", "B:1:1:0", "C:12:2:1"}));
    void* a = Param(list, 1);
    EXPECT_EQ(Attr<uint32_t>(a, kAttrDataSize), 22u);
    EXPECT_EQ(Attr<uint16_t>(a, kAttrPrecision), 10);
    EXPECT_EQ(Attr<int8_t>(a, kAttrScale), 2);
    void* b = Param(list, 2);
    EXPECT_EQ(Attr<uint16_t>(b, kAttrCharsetId), 873);
    EXPECT_EQ(Attr<uint8_t>(b, kAttrCharsetForm), 1);
    void* past = nullptr;
    EXPECT_EQ(DirectOCIParamGet(list, OCI_DTYPE_PARAM, nullptr, &past, 4), OCI_ERROR);
  }
}

TEST_F(NetDescribeWireTest, FunctionResultIsItemZeroAndCounted) {
  // Short header (flag 1): the leading text is not sent.
  const std::vector<TArg> args = {
      {"", kTypeNumber, 22, 0, 0, 1, 0},
      {"X", kTypeBinaryFloat, 4, 0, 0, 0, 1},
  };
  TNetContextWire wire(11);
  TTtcStream object;
  Subprogram(object, kPtypeFunc, 1, "F", kLtypeArgFunc, args, false, 11);
  ASSERT_EQ(Describe(wire, Reply(object, 11), "F", 4), OCI_SUCCESS) << Error.Message;
  EXPECT_TRUE(wire.ReplyConsumed());
  void* root = Root();
  EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), kPtypeFunc);
  void* list = Attr<void*>(root, kAttrListArguments);
  EXPECT_EQ(Attr<uint8_t>(list, kAttrLtype), kLtypeArgFunc);
  EXPECT_EQ(Attr<uint16_t>(list, kAttrNumParams), 2);
  EXPECT_EQ(ArgumentRows(list, 0, 2), (std::vector<std::string>{":2:1:0", "X:100:0:1"}));
}

TEST_F(NetDescribeWireTest, PackageSubprogramsWithOverloadsAndADroppedSecondList) {
  // Package body: text, text name, UB4, raw 7, UB2, UB1; UB2 1 {UB1 1, the
  // subprogram list, raw 17}; UB2 1 {UB1 1, a list read and dropped, raw
  // 18}; raw 12 from TTC 9.
  constexpr uint8_t ttc = 18;
  TTtcStream object;
  ObjectHead(object, kPtypePkg);
  Text(object, "SCOTT");
  Text(object, "PKG").Var(0);
  Zeros(object, 7).Var(0).UB1(0);
  object.Var(1).UB1(1);
  ListHead(object, kLtypeSubprg);
  Subprogram(object, kPtypeProc, 1, "P", kLtypeArgProc, {{"A", kTypeNumber}}, true, ttc);
  Subprogram(object, kPtypeProc, 1, "P", kLtypeArgProc, {{"A", kTypeNumber}, {"B", kTypeVarchar2}}, true, ttc);
  Subprogram(object, kPtypeFunc, 1, "F", kLtypeArgFunc, {{"", kTypeRefCursor, 0, 0, 0, 1}}, false, ttc);
  ListEnd(object);
  Zeros(object, 17);
  object.Var(1).UB1(1);
  ListHead(object, 1);
  Placeholder(object, ttc);
  ListEnd(object);
  Zeros(object, 18);
  Zeros(object, 12);

  TNetContextWire wire(ttc);
  ASSERT_EQ(Describe(wire, Reply(object, ttc), "PKG", 5), OCI_SUCCESS) << Error.Message;
  EXPECT_TRUE(wire.ReplyConsumed());
  void* root = Root();
  EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), kPtypePkg);
  EXPECT_EQ(TextAttr(root, kAttrName), "PKG");
  void* subprograms = Attr<void*>(root, kAttrListSubprograms);
  ASSERT_NE(subprograms, nullptr);
  EXPECT_EQ(Attr<uint16_t>(subprograms, kAttrNumParams), 3);
  const uint16_t counts[] = {1, 2, 1};
  const char* names[] = {"P", "P", "F"};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    void* sub = Param(subprograms, i);
    EXPECT_EQ(TextAttr(sub, kAttrName), names[i]);
    EXPECT_EQ(Attr<uint16_t>(sub, kAttrNumParams), counts[i]);
  }
  EXPECT_EQ(ArgumentRows(Attr<void*>(Param(subprograms, 1), kAttrListArguments), 1, 2),
            (std::vector<std::string>{"A:2:0:0", "B:1:0:0"}));
}

TEST_F(NetDescribeWireTest, SynonymAnswersTheObjectItStandsFor) {
  // Synonym body: text, text name, UB4, raw 8, UB1, UB2, UB4, text schema,
  // text name of the target, raw 7, raw 6 from TTC 9.
  TTtcStream object;
  ObjectHead(object, kPtypeSyn);
  Text(object, "PUBLIC");
  Text(object, "S").Var(0);
  Zeros(object, 8).UB1(0).Var(0).Var(0);
  Text(object, "SCOTT");
  Text(object, "PKG");
  Zeros(object, 7 + 6);
  TNetContextWire wire(18);
  ASSERT_EQ(Describe(wire, Reply(object, 18), "S"), OCI_SUCCESS) << Error.Message;
  void* root = Root();
  EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), kPtypeSyn);
  EXPECT_EQ(TextAttr(root, kAttrName), "PKG");
  EXPECT_EQ(TextAttr(root, kAttrSchemaName), "SCOTT");
  EXPECT_EQ(TextAttr(root, kAttrTypeName), "PKG");
  // The reply names no database link: the synonym has none.
  EXPECT_EQ(TextAttr(root, kAttrLink), "");
}

TEST(NetDescribeUtf16, NamesGoOutAndComeBackInTheEnvironmentsForm) {
  // A UTF-16 environment: the caller's name is UTF-16LE, the wire carries
  // the session's UTF-8 (AL32UTF8, id 873), attributes answer UTF-16LE.
  TNetContextWire wire(18);
  wire.Environment.Utf16 = true;
  wire.Context.Charsets.SetSessionCharsetId(873);
  TNetErrorHandle error(&wire.Environment);
  void* describe = nullptr;
  ASSERT_EQ(DirectOCIHandleAlloc(&wire.Environment, &describe, OCI_HTYPE_DESCRIBE, 0, nullptr), OCI_SUCCESS);
  TTtcStream object;
  ObjectHead(object, kPtypeSyn);
  Text(object, "");
  Text(object, "S\u00c9").Var(0);
  Zeros(object, 8).UB1(0).Var(0).Var(0);
  Text(object, "SCOTT");
  Text(object, "P\u00c9");
  Zeros(object, 7 + 6);
  wire.Serve(Reply(object, 18), 8000);
  const char16_t name[] = u"S\u00c9";
  ASSERT_EQ(DirectOCIDescribeAny(wire.Context.AsHandle(), error.AsHandle(), const_cast<char16_t*>(name), 4, 1, 0, 0,
                                 describe),
            OCI_SUCCESS)
      << error.Message;
  // UB1 1, UB4 3 (the UTF-8 bytes of S and E-acute), kind 0, the tail, the CLR.
  EXPECT_EQ(ToHex(wire.Sent()), ToHex(test::FromHex("03 77 00 01 01 03 00 00 00 01 02 03 53 C3 89")));
  void* root = nullptr;
  ASSERT_EQ(DirectOCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &root, nullptr, kAttrParam, error.AsHandle()),
            OCI_SUCCESS);
  EXPECT_EQ(ToHex(TextAttr(root, kAttrName)), ToHex(test::FromHex("50 00 C9 00")));
  EXPECT_EQ(ToHex(TextAttr(root, kAttrSchemaName)), ToHex(test::FromHex("53 00 43 00 4F 00 54 00 54 00")));
  EXPECT_EQ(DirectOCIHandleFree(describe, OCI_HTYPE_DESCRIBE), OCI_SUCCESS);
}

TEST_F(NetDescribeWireTest, ColumnBodyReadsItsTailByTtcVersion) {
  // Column body: raw 12; UB1; UB2; UB4 size; UB1; UB1 type; text name; UB1
  // precision; UB2 scale; UB1; text; text; bytes; UB2 charset; UB1 form;
  // text; bytes; bytes; bytes; UB2; raw 4 from 8; raw 7 from 9; UB1 from 11.
  for (uint8_t ttc : {uint8_t{7}, uint8_t{8}, uint8_t{9}, uint8_t{11}, uint8_t{18}}) {
    SCOPED_TRACE(ttc);
    TTtcStream object;
    ObjectHead(object, 9);
    Zeros(object, 12).UB1(0).Var(0).Var(40).UB1(0).UB1(kTypeVarchar2);
    Text(object, "COL").UB1(0).Var(0).UB1(0);
    Text(object, "");
    Text(object, "");
    Text(object, "").Var(873).UB1(1);
    Text(object, "VARCHAR2");
    Text(object, "");
    Text(object, "");
    Text(object, "").Var(0);
    if (ttc >= 8) Zeros(object, 4);
    if (ttc >= 9) Zeros(object, 7);
    if (ttc >= 11) object.UB1(0);
    TNetContextWire wire(ttc);
    ASSERT_EQ(Describe(wire, Reply(object, ttc)), OCI_SUCCESS) << Error.Message;
    EXPECT_TRUE(wire.ReplyConsumed());
    void* root = Root();
    EXPECT_EQ(TextAttr(root, kAttrName), "COL");
    EXPECT_EQ(Attr<uint32_t>(root, kAttrDataSize), 40u);
    EXPECT_EQ(TextAttr(root, kAttrTypeName), "VARCHAR2");
  }
}

TEST_F(NetDescribeWireTest, ManyArgumentsAllArrive) {
  // The list grows with the reply: 150 and more entries are all kept.
  for (uint32_t count : {149u, 150u, 151u, 400u}) {
    SCOPED_TRACE(count);
    std::vector<TArg> args;
    for (uint32_t i = 1; i <= count; ++i) args.push_back({"A" + std::to_string(i), kTypeNumber});
    TTtcStream object;
    Subprogram(object, kPtypeProc, 0, "P", kLtypeArgProc, args, true, 18);
    TNetContextWire wire(18);
    ASSERT_EQ(Describe(wire, Reply(object, 18)), OCI_SUCCESS) << Error.Message;
    void* list = Attr<void*>(Root(), kAttrListArguments);
    EXPECT_EQ(Attr<uint16_t>(list, kAttrNumParams), count);
    EXPECT_EQ(TextAttr(Param(list, count), kAttrName), "A" + std::to_string(count));
  }
}

TEST_F(NetDescribeWireTest, ServerErrorIsTheStatusAndLeavesNoTree) {
  TTtcStream s;
  s.UB1(4).Var(0).Var(0).Var(0).Var(4043).Var(0).Var(0).Var(0).Var(0);
  s.UB1(0).UB1(0).Var(0).Var(0).UB1(0).UB1(0).Var(0).Var(0).UB1(0).Var(0).Var(0);
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0).Hex("00000000").Var(4043).Var(0);
  s.Clr("ORA-04043: object NOPE does not exist\n");
  TNetContextWire wire(18);
  EXPECT_EQ(Describe(wire, s.Bytes, "NOPE"), OCI_ERROR);
  EXPECT_EQ(Error.Code, 4043);
  EXPECT_EQ(Error.Message, "ORA-04043: object NOPE does not exist\n");
  EXPECT_EQ(Handle.Described, nullptr);
  void* root = nullptr;
  EXPECT_EQ(Handle.GetAttr(&root, nullptr, kAttrParam, &Error), OCI_INVALID_HANDLE);
}

TEST_F(NetDescribeWireTest, MalformedRepliesGiveAClearStatusAndFreeTheTree) {
  TTtcStream good;
  Subprogram(good, kPtypeProc, 0, "P", kLtypeArgProc, {{"A", kTypeNumber}}, true, 18);
  // Lists nested 40 deep: argument -> attribute list -> argument ...
  TTtcStream deep;
  ObjectHead(deep, kPtypeArg);
  for (int level = 0; level < 40; ++level) {
    Zeros(deep, 13).UB1(0).Var(0).Var(0).Var(0).UB1(0).UB1(2);
    Text(deep, "X").UB1(0).Var(0).Var(0).UB1(0).UB1(0).UB1(0).UB1(0).Var(0).UB1(0);
    Text(deep, "");
    Text(deep, "");
    Text(deep, "");
    deep.UB1(0).Var(0).Var(0).UB1(1);
    ListHead(deep, 1);
    ObjectHead(deep, kPtypeArg);
  }
  struct TCase {
    const char* Label;
    TBytes Reply;
    int32_t Code;
  };
  const TBytes full = Reply(good, 18);
  const TCase cases[] = {
      {"message type 5", {5}, kNetProtocolError},
      {"optional word 2", TTtcStream().UB1(8).Var(1).Var(2).Bytes, kNetProtocolError},
      {"object kind 11", TTtcStream().UB1(8).Var(1).Var(1).UB1(0).UB1(11).Var(0).Var(0).Bytes, kNetProtocolError},
      {"object kind 200", TTtcStream().UB1(8).Var(1).Var(1).UB1(0).UB1(200).Var(0).Var(0).Bytes, kNetProtocolError},
      {"list kind 12", [&] {
         TBytes b = full;
         // The list head follows the procedure's leading items: find "0B"
         // after the item flag 01 01 and corrupt it.
         for (size_t i = 2; i < b.size(); ++i)
           if (b[i] == 11 && b[i - 1] == 0 && b[i - 2] == 1) {
             b[i] = 12;
             break;
           }
         return b;
       }(), kNetProtocolError},
      {"cut in the middle", TBytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(full.size() / 2)), 3113},
      {"nested 40 deep", TTtcStream().UB1(8).Var(1).Raw(deep.Bytes).Bytes, kNetProtocolError},
  };
  const int64_t handles = TNetHandle::InstanceCount();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TNetContextWire wire(18);
    Error.SetError(0, "");
    EXPECT_EQ(Describe(wire, c.Reply), OCI_ERROR);
    EXPECT_EQ(Error.Code, c.Code) << Error.Message;
    EXPECT_FALSE(Error.Message.empty());
    EXPECT_EQ(Handle.Described, nullptr);
  }
  EXPECT_EQ(TNetHandle::InstanceCount(), handles);
}

// ---- attributes without a wire

TEST(NetDescribeAttributes, MissingListsAndCounts) {
  TNetEnvironmentHandle environment(0);
  TNetDescribeHandle handle(&environment);
  handle.Described = std::make_unique<TNetDescribedObject>(&handle, kPtypeProc, 0);
  TNetDescribedObject& object = *handle.Described;
  void* root = handle.Described->AsHandle();
  // 102/121 without a list: 0 in two bytes; 108: a null handle.
  uint32_t wide = 0xFFFFFFFF;
  EXPECT_EQ(object.GetAttr(&wide, nullptr, kAttrNumParams, nullptr), OCI_SUCCESS);
  EXPECT_EQ(wide, 0xFFFF0000u);
  EXPECT_EQ(Attr<void*>(root, kAttrListArguments), nullptr);
  // 103 makes an empty list once and keeps it.
  void* first = Attr<void*>(root, kAttrListColumns);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Attr<void*>(root, kAttrListColumns), first);
  EXPECT_EQ(Attr<uint16_t>(first, kAttrNumCols), 0);
  EXPECT_EQ(Attr<uint8_t>(first, kAttrLtype), 0);
  // A list whose item 0 is an argument counts it.
  auto& items = object.Params->Items;
  items.push_back(std::make_unique<TNetDescribedObject>(object.Params.get(), kPtypeArg, 0));
  items.push_back(std::make_unique<TNetDescribedObject>(object.Params.get(), kPtypeArg, 0));
  EXPECT_EQ(Attr<uint16_t>(root, kAttrNumParams), 2);
  // Widths: scale one byte, has-default two, PTYPE one.
  uint32_t word = 0xFFFFFFFF;
  uint32_t size = 0;
  EXPECT_EQ(object.GetAttr(&word, &size, kAttrScale, nullptr), OCI_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(word, 0xFFFFFF00u);
  EXPECT_EQ(object.GetAttr(&word, &size, kAttrHasDefault, nullptr), OCI_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(object.GetAttr(&word, &size, kAttrPtype, nullptr), OCI_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(word, 0xFFFF0003u);
  EXPECT_EQ(object.GetAttr(&word, &size, 999, nullptr), OCI_INVALID_HANDLE);
  // A link is a synonym's attribute only.
  EXPECT_EQ(object.GetAttr(&word, &size, kAttrLink, nullptr), OCI_INVALID_HANDLE);
}

// A dictionary of one type, HR."Point" (one NUMBER); any other name is
// missing.
struct TDescribeTypeSource : TNetTypeSource {
  TNetTypeShape GetTypeShape(const std::string& schema, const std::string& name) override {
    Asked = schema + "." + name;
    TNetTypeShape shape;
    shape.Result = Asked == "HR.Point" ? 0 : 1;
    shape.Oid.assign(16, 7);
    shape.Version = 1;
    // Head of 18 bytes (version 1), NUMBER(0,0), end.
    shape.Description.assign(18, 0);
    shape.Description[5] = 1;
    shape.Description.insert(shape.Description.end(), {3, 0, 0, 42});
    shape.Layout.assign(8, 0);
    return shape;
  }
  TNetTypeNames LoadNames(std::span<const uint8_t>) override { return {"HR", "Point", "", ""}; }
  std::vector<TNetTypeAttrRow> LoadAttributes(const std::string&, const std::string&, int32_t) override {
    return {{"X", "", "", "", ""}};
  }
  std::pair<std::string, std::string> LoadElementType(const std::string&, const std::string&) override { return {}; }

  std::string Asked;
};

TEST(NetDescribeAttributes, DescribeAnyDispatchesByKindAndForm) {
  TNetEnvironmentHandle environment(0);
  TNetErrorHandle error(&environment);
  TNetContextWire wire(18);
  void* describe = nullptr;
  ASSERT_EQ(DirectOCIHandleAlloc(&environment, &describe, OCI_HTYPE_DESCRIBE, 0, nullptr), OCI_SUCCESS);
  uint8_t yes = 1;
  EXPECT_EQ(DirectOCIAttrSet(describe, OCI_HTYPE_DESCRIBE, &yes, 1, kAttrDescPublic, error.AsHandle()), OCI_SUCCESS);
  void* context = wire.Context.AsHandle();
  char name[] = "T";
  // Tables, views, synonyms, sequences by name and type forms other than 1
  // and 3: -2, nothing sent.
  for (uint8_t kind : {uint8_t{1}, uint8_t{2}, uint8_t{7}, uint8_t{8}, uint8_t{9}})
    EXPECT_EQ(DirectOCIDescribeAny(context, error.AsHandle(), name, 1, 1, 0, kind, describe), OCI_INVALID_HANDLE) << +kind;
  EXPECT_EQ(DirectOCIDescribeAny(context, error.AsHandle(), name, 1, 2, 0, 6, describe), OCI_INVALID_HANDLE);
  EXPECT_TRUE(wire.Sent().empty());
  // A type handle is kept and answered by attribute 124.
  TNetDescribedObject type(&environment, 6, 0);
  EXPECT_EQ(DirectOCIDescribeAny(context, error.AsHandle(), type.AsHandle(), 0, 3, 0, 6, describe), OCI_SUCCESS);
  void* param = nullptr;
  EXPECT_EQ(DirectOCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, kAttrParam, error.AsHandle()), OCI_SUCCESS);
  EXPECT_EQ(param, type.AsHandle());
  // A type by name comes from the type cache, its name split and unquoted
  // as other names are; nothing is described on the wire.
  auto* source = new TDescribeTypeSource;
  wire.Context.TypeCache().SetSource(std::unique_ptr<TNetTypeSource>(source));
  char typeName[] = "hr.\"Point\"";
  EXPECT_EQ(DirectOCIDescribeAny(context, error.AsHandle(), typeName, sizeof typeName - 1, 1, 0, 6, describe),
            OCI_SUCCESS);
  EXPECT_EQ(source->Asked, "HR.Point");
  EXPECT_EQ(DirectOCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, kAttrParam, error.AsHandle()), OCI_SUCCESS);
  EXPECT_EQ(param, wire.Context.LoadTypeByName("HR", "Point")->AsHandle());
  // A type the dictionary lacks: its error, as a status.
  char missing[] = "NOPE";
  EXPECT_EQ(DirectOCIDescribeAny(context, error.AsHandle(), missing, 4, 1, 0, 6, describe), OCI_ERROR);
  EXPECT_EQ(error.Code, 4043) << error.Message;
  EXPECT_TRUE(wire.Sent().empty());
  EXPECT_EQ(DirectOCIHandleFree(describe, OCI_HTYPE_DESCRIBE), OCI_SUCCESS);
}

// ---- end to end against the test server

class NetDescribeServerTest : public netsql::TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // Describes name through the function table; the root, or null.
  void* DescribeAny(netsql::TSqlSession& session, void* describe, const std::string& name, uint8_t kind = 0) {
    LastStatus = DirectOCIDescribeAny(session.Context, session.Error, const_cast<char*>(name.data()),
                                      static_cast<uint32_t>(name.size()), 1, 0, kind, describe);
    if (LastStatus != OCI_SUCCESS) return nullptr;
    void* root = nullptr;
    EXPECT_EQ(DirectOCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &root, nullptr, kAttrParam, session.Error),
              OCI_SUCCESS);
    return root;
  }

  int32_t LastStatus = 0;
};

// A describe handle freed with the test.
struct TDescribeHandle {
  explicit TDescribeHandle(netsql::TSqlSession& session) {
    DirectOCIHandleAlloc(session.Environment, &Handle, OCI_HTYPE_DESCRIBE, 0, nullptr);
  }
  ~TDescribeHandle() { DirectOCIHandleFree(Handle, OCI_HTYPE_DESCRIBE); }
  TDescribeHandle(const TDescribeHandle&) = delete;
  TDescribeHandle& operator=(const TDescribeHandle&) = delete;
  void* Handle = nullptr;
};

TEST_F(NetDescribeServerTest, ProceduresFunctionsPackagesAndSynonyms) {
  netsql::TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const char* sql : {
           "CREATE OR REPLACE PROCEDURE DESC_P(A IN NUMBER, B OUT VARCHAR2, C IN OUT DATE, "
           "D NUMBER DEFAULT 5) IS BEGIN NULL; END;",
           "CREATE OR REPLACE FUNCTION DESC_F(X BINARY_FLOAT := 1) RETURN NUMBER AS BEGIN RETURN 1; END;",
           "CREATE OR REPLACE PACKAGE DESC_PKG AS PROCEDURE P(A NUMBER); PROCEDURE P(A NUMBER, B VARCHAR2); "
           "FUNCTION RC RETURN SYS_REFCURSOR; END DESC_PKG;",
           "CREATE OR REPLACE PUBLIC SYNONYM DESC_SYN FOR SCOTT.DESC_PKG",
       })
    ASSERT_EQ(netsql::RunSql(session, sql), OCI_SUCCESS) << sql << ": " << session.LastError();
  TDescribeHandle describe(session);

  struct TCase {
    const char* Name;
    uint8_t Kind;
    uint8_t Ptype;
    uint8_t ListType;
    uint32_t First;  // first real position of the argument list
    std::vector<std::string> Arguments;
  };
  const TCase cases[] = {
      {"DESC_P", 0, kPtypeProc, kLtypeArgProc, 1, {"A:2:0:0", "B:1:1:0", "C:12:2:0", "D:2:0:1"}},
      {"scott.desc_p", 3, kPtypeProc, kLtypeArgProc, 1, {"A:2:0:0", "B:1:1:0", "C:12:2:0", "D:2:0:1"}},
      {"DESC_F", 4, kPtypeFunc, kLtypeArgFunc, 0, {":2:1:0", "X:100:0:1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    void* root = DescribeAny(session, describe.Handle, c.Name, c.Kind);
    ASSERT_NE(root, nullptr) << session.LastError();
    EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), c.Ptype);
    void* list = Attr<void*>(root, kAttrListArguments);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Attr<uint8_t>(list, kAttrLtype), c.ListType);
    EXPECT_EQ(Attr<uint16_t>(list, kAttrNumParams), c.Arguments.size());
    EXPECT_EQ(ArgumentRows(list, c.First, static_cast<uint32_t>(c.Arguments.size())), c.Arguments);
  }

  // The package: overloads are entries of the same name, numbered from 0.
  void* package = DescribeAny(session, describe.Handle, "DESC_PKG", 5);
  ASSERT_NE(package, nullptr) << session.LastError();
  EXPECT_EQ(Attr<uint8_t>(package, kAttrPtype), kPtypePkg);
  void* subprograms = Attr<void*>(package, kAttrListSubprograms);
  ASSERT_EQ(Attr<uint16_t>(subprograms, kAttrNumParams), 3);
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < 3; ++i) {
    void* sub = Param(subprograms, i);
    const uint8_t ptype = Attr<uint8_t>(sub, kAttrPtype);
    void* args = Attr<void*>(sub, kAttrListArguments);
    entries.push_back(TextAttr(sub, kAttrName) + "/" + std::to_string(ptype) + "/" +
                      std::to_string(Attr<uint16_t>(args, kAttrNumParams)));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"P/3/1", "P/3/2", "RC/4/1"}));
  void* refCursor = Attr<void*>(Param(subprograms, 2), kAttrListArguments);
  EXPECT_EQ(ArgumentRows(refCursor, 0, 1), (std::vector<std::string>{":102:1:0"}));

  // The public synonym names its package.
  void* synonym = DescribeAny(session, describe.Handle, "DESC_SYN");
  ASSERT_NE(synonym, nullptr) << session.LastError();
  EXPECT_EQ(Attr<uint8_t>(synonym, kAttrPtype), kPtypeSyn);
  EXPECT_EQ(TextAttr(synonym, kAttrSchemaName), "SCOTT");
  EXPECT_EQ(TextAttr(synonym, kAttrName), "DESC_PKG");

  for (const char* sql : {"DROP PROCEDURE DESC_P", "DROP FUNCTION DESC_F", "DROP PACKAGE DESC_PKG",
                          "DROP PUBLIC SYNONYM DESC_SYN"})
    EXPECT_EQ(netsql::RunSql(session, sql), OCI_SUCCESS) << sql << ": " << session.LastError();
  EXPECT_EQ(DescribeAny(session, describe.Handle, "DESC_P"), nullptr);
}

TEST_F(NetDescribeServerTest, TreesReadAlikeAtEveryTtcVersion) {
  // The bodies grow with the TTC version; the server writes each version's
  // form and the walk must not change.
  netsql::TSqlSession owner(Text());
  ASSERT_TRUE(owner.LoggedOn()) << owner.LastError();
  ASSERT_EQ(netsql::RunSql(owner, "CREATE OR REPLACE PACKAGE DESC_TTC AS PROCEDURE P(A IN OUT NUMBER); "
                                  "FUNCTION F(B DATE DEFAULT NULL) RETURN VARCHAR2; END;"),
            OCI_SUCCESS)
      << owner.LastError();
  for (const char* scenario : {"ttc-7", "ttc-8", "ttc-9", "ttc-11", "ttc-13", "ttc-21"}) {
    SCOPED_TRACE(scenario);
    netsql::TSqlSession session(Text(scenario));
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    TDescribeHandle describe(session);
    void* package = DescribeAny(session, describe.Handle, "DESC_TTC");
    ASSERT_NE(package, nullptr) << session.LastError();
    void* subprograms = Attr<void*>(package, kAttrListSubprograms);
    ASSERT_EQ(Attr<uint16_t>(subprograms, kAttrNumParams), 2);
    EXPECT_EQ(ArgumentRows(Attr<void*>(Param(subprograms, 0), kAttrListArguments), 1, 1),
              (std::vector<std::string>{"A:2:2:0"}));
    EXPECT_EQ(ArgumentRows(Attr<void*>(Param(subprograms, 1), kAttrListArguments), 0, 2),
              (std::vector<std::string>{":1:1:0", "B:12:0:1"}));
  }
  EXPECT_EQ(netsql::RunSql(owner, "DROP PACKAGE DESC_TTC"), OCI_SUCCESS);
}

// Name, type code, size, precision, scale (signed), character set id and
// form of the columns of a table or view, "A:2:22:10:0:0:0" each.
std::vector<std::string> ColumnRows(void* object) {
  void* list = Attr<void*>(object, kAttrListColumns);
  const uint16_t count = Attr<uint16_t>(list, kAttrNumCols);
  std::vector<std::string> rows;
  // Entry 0 is the list's placeholder: columns count from 1.
  for (uint32_t i = 1; i <= count; ++i) {
    void* column = Param(list, i);
    if (!column) break;
    EXPECT_EQ(Attr<uint8_t>(column, kAttrPtype), 9);
    rows.push_back(TextAttr(column, kAttrName) + ":" + std::to_string(Attr<uint16_t>(column, kAttrDataType)) + ":" +
                   std::to_string(Attr<uint32_t>(column, kAttrDataSize)) + ":" +
                   std::to_string(Attr<uint16_t>(column, kAttrPrecision)) + ":" +
                   std::to_string(Attr<int8_t>(column, kAttrScale)) + ":" +
                   std::to_string(Attr<uint16_t>(column, kAttrCharsetId)) + ":" +
                   std::to_string(Attr<uint8_t>(column, kAttrCharsetForm)));
  }
  return rows;
}

TEST_F(NetDescribeServerTest, TablesAndViewsListTheirColumns) {
  // Expected rows: Oracle's type codes (VARCHAR2 1, NUMBER 2, DATE 12, RAW
  // 23, CHAR 96, BLOB 113), the internal sizes of NUMBER (22) and DATE (7),
  // FLOAT as precision 126 scale -127, lengths in bytes of AL32UTF8 (873)
  // and of AL16UTF16 (2000) for national text, LOBs described with 4000.
  netsql::TSqlSession owner(Text());
  ASSERT_TRUE(owner.LoggedOn()) << owner.LastError();
  netsql::RunSql(owner, "DROP VIEW DESC_TV");
  netsql::RunSql(owner, "DROP TABLE DESC_TT");
  ASSERT_EQ(netsql::RunSql(owner, "CREATE TABLE DESC_TT (ID NUMBER(10) NOT NULL, NAME VARCHAR2(20), "
                                  "PRICE NUMBER(8,2), F FLOAT, D DATE, N NVARCHAR2(10), C CHAR(5), "
                                  "R RAW(16), B BLOB)"),
            OCI_SUCCESS)
      << owner.LastError();
  ASSERT_EQ(netsql::RunSql(owner, "CREATE VIEW DESC_TV AS SELECT NAME, ID FROM DESC_TT"), OCI_SUCCESS)
      << owner.LastError();
  const std::vector<std::string> table{"ID:2:22:10:0:0:0",      "NAME:1:20:0:0:873:1", "PRICE:2:22:8:2:0:0",
                                       "F:2:22:126:-127:0:0",   "D:12:7:0:0:0:0",      "N:1:20:0:0:2000:2",
                                       "C:96:5:0:0:873:1",      "R:23:16:0:0:0:0",     "B:113:4000:0:0:0:0"};
  const std::vector<std::string> view{"NAME:1:20:0:0:873:1", "ID:2:22:10:0:0:0"};
  // Every TTC version's bodies read alike.
  for (const char* scenario : {"", "ttc-7", "ttc-8", "ttc-9", "ttc-11", "ttc-13", "ttc-21"}) {
    SCOPED_TRACE(scenario);
    netsql::TSqlSession session(Text(scenario));
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    TDescribeHandle describe(session);
    const struct {
      const char* Name;
      uint8_t Ptype;
      const std::vector<std::string>& Columns;
    } cases[] = {{"DESC_TT", 1, table}, {"scott.desc_tv", 2, view}, {"\"SCOTT\".\"DESC_TT\"", 1, table}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      void* root = DescribeAny(session, describe.Handle, c.Name);
      ASSERT_NE(root, nullptr) << session.LastError();
      EXPECT_EQ(Attr<uint8_t>(root, kAttrPtype), c.Ptype);
      EXPECT_EQ(Attr<uint16_t>(root, kAttrNumCols), c.Columns.size());
      EXPECT_EQ(ColumnRows(root), c.Columns);
    }
    // A table is no procedure.
    EXPECT_EQ(DescribeAny(session, describe.Handle, "DESC_TT", 3), nullptr);
    EXPECT_EQ(session.LastError(), "4043 ORA-04043: object DESC_TT does not exist");
  }
  EXPECT_EQ(netsql::RunSql(owner, "DROP VIEW DESC_TV"), OCI_SUCCESS);
  EXPECT_EQ(netsql::RunSql(owner, "DROP TABLE DESC_TT"), OCI_SUCCESS);
}

TEST_F(NetDescribeServerTest, MissingObjectGivesTheServersError) {
  netsql::TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  TDescribeHandle describe(session);
  for (const std::string name : {"NO_SUCH_PROC", "SCOTT.NO_SUCH_PROC", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DescribeAny(session, describe.Handle, name), nullptr);
    EXPECT_EQ(LastStatus, OCI_ERROR);
    EXPECT_EQ(session.LastError(), "4043 ORA-04043: object " + name + " does not exist");
  }
  // The session goes on.
  EXPECT_EQ(netsql::RunSql(session, "SELECT 1 FROM DUAL"), OCI_SUCCESS) << session.LastError();
}

TEST_F(NetDescribeServerTest, ProcedureWithHundredsOfArguments) {
  netsql::TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  constexpr uint32_t kCount = 160;
  std::string sql = "CREATE OR REPLACE PROCEDURE DESC_MANY(";
  for (uint32_t i = 1; i <= kCount; ++i) sql += (i > 1 ? ", P" : "P") + std::to_string(i) + " IN OUT NUMBER";
  sql += ") IS BEGIN NULL; END;";
  ASSERT_EQ(netsql::RunSql(session, sql), OCI_SUCCESS) << session.LastError();
  TDescribeHandle describe(session);
  void* root = DescribeAny(session, describe.Handle, "DESC_MANY", 3);
  ASSERT_NE(root, nullptr) << session.LastError();
  void* list = Attr<void*>(root, kAttrListArguments);
  EXPECT_EQ(Attr<uint16_t>(list, kAttrNumParams), kCount);
  const std::vector<std::string> rows = ArgumentRows(list, 1, kCount);
  ASSERT_EQ(rows.size(), kCount);
  EXPECT_EQ(rows.front(), "P1:2:2:0");
  EXPECT_EQ(rows.back(), "P160:2:2:0");
  EXPECT_EQ(netsql::RunSql(session, "DROP PROCEDURE DESC_MANY"), OCI_SUCCESS);
}

}  // namespace oranet_describe_test
}  // namespace kx
