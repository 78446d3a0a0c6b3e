// Tests of the direct-mode routines, called through the Direct home's
// function table as the engine calls them: which entries start-up fills,
// handle and descriptor allocation and freeing (counted), attributes, the
// error handle, and the NUMBER, date-time and interval routines with their
// copy-out rules; a NUMBER value's double read from its bytes against the
// double of its text.  NUMBER bytes are Oracle's published NUMBER format,
// worked out by hand from its definition.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "../call/NotLinkedText.h"
#include "../call/OraNumberCases.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetDescribe.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatementCalls.h"

using namespace kx;
using kx::test::FromHex;
using kx::test::ToHex;

namespace oranet_calls_test {

// The entries start-up fills: the handle, attribute, error and value
// routines.  The other direct-mode entries wait for the units that talk to
// the server.
const std::set<std::string> kRegistered = {
    "OCIAttrGet", "OCIAttrGetInt", "OCIAttrSet", "OCIAttrSetInt", "OCIDescriptorAlloc", "OCIDescriptorFree",
    "OCIErrorGet", "OCIHandleAlloc", "OCIHandleFree", "OCIParamGet", "OCIServerAttach", "OCIServerDetach",
    "OCIEnvCreate", "OCINumberAssign", "OCINumberCmp", "OCINumberFromInt", "OCINumberFromReal",
    "OCINumberFromText", "OCINumberToInt", "OCINumberToReal", "OCINumberToText", "OCIDateTimeConstruct",
    "OCIDateTimeCheck", "OCIDateTimeFromText", "OCIDateTimeToText", "OCIDateTimeGetDate", "OCIDateTimeGetTime",
    "OCIDateTimeGetTimeZoneOffset", "OCIDateTimeGetTimeZoneName", "OCIDateTimeAssign", "OCIDateTimeCompare",
    "OCIIntervalFromText", "OCIIntervalToText", "OCIIntervalCheck", "OCIIntervalAssign", "OCIIntervalCompare",
    "OCIIntervalSetYearMonth", "OCIIntervalGetYearMonth", "OCIIntervalSetDaySecond", "OCIIntervalGetDaySecond",
    "OCIIntervalFromNumber", "OCISessionBegin", "OCISessionEnd", "OCIPasswordChange", "OCITransCommit",
    "OCITransRollback", "OCIBreak",
    "OCIServerVersion",
    // preparation, binds and defines (OraNetStatementCalls.h)
    "OCIStmtPrepare", "OCIStmtPrepare2", "OCIStmtPrepareDirect", "OCIBindByName", "OCIBindByPos",
    "OCIBindArrayOfStruct", "OCIBindDynamic", "OCIDefineByPos", "OCIDefineArrayOfStruct", "OCIDefineDynamic",
    // statements: fetch and ROWID text
    "OCIStmtFetch", "OCIStmtFetch2", "OCIRowidToChar",
    // execution and implicit results (OraNetStatementCalls.h)
    "OCIStmtExecute", "OCIStmtGetNextResult",
    // describe (OraNetDescribe.h)
    "OCIDescribeAny",
    // LOB locators (OraNetLob.h)
    "OCILobCharSetForm", "OCILobCreateTemporary", "OCILobFreeTemporary", "OCILobIsTemporary", "OCILobFileClose",
    "OCILobFileExists", "OCILobFileGetName", "OCILobFileIsOpen", "OCILobFileOpen", "OCILobFileSetName",
    "OCILobGetLength", "OCILobLocatorIsInit", "OCILobRead", "OCILobTrim", "OCILobWrite",
    // objects, collections, types and string values (OraNetObjects.h)
    "OCIObjectNew", "OCIObjectCopy", "OCIObjectFree", "OCIObjectGetValueDirect", "OCIObjectGetInd",
    "OCIObjectGetAttr", "OCIObjectSetAttr", "OCIObjectGetRefDirect", "OCIRefIsNull", "OCITypeByName",
    "OCIObjectGetTypeRef", "OCITypeByRef",
    "OCICollAppend", "OCICollAssign", "OCICollAssignElem", "OCICollGetElem", "OCICollSize", "OCICollTrim",
    "OCITableDelete", "OCITableNext", "OCITableSize", "OCIStringAllocSize", "OCIStringAssign",
    "OCIStringAssignText", "OCIStringPtr", "OCIStringResize", "OCIStringSize", "OCIBindObject", "OCIDefineObject",
    // XMLType values and the XML text stream (OraNetObjects.h)
    "OCIXMLTypeNew", "OCIXMLTypeCreateFromSrc", "OCIPStreamFromXMLType", "OCIPStreamRead", "OCIPStreamClose",
    // ANYDATA contents (OraNetObjects.h)
    "OCIAnyDataAccess", "OCIAnyDataConvert", "OCIAnyDataGetType",
};

// The placeholder of the Direct home's table: its text names the entry
// and direct mode.
template <class F>
void ExpectNotLinked(F f, const std::string& entry) {
  // Only kx::Exception and its subclasses are caught. Any other exception leaves the helper and
  // fails the test as an unexpected one.
  try {
    f();
    // Reached only when f returned normally. ADD_FAILURE records a non-fatal failure, so the
    // calling test carries on with its later checks.
    ADD_FAILURE() << entry << ": nothing raised";
  } catch (const Exception& e) {
    EXPECT_TRUE(oracall_test::IsNotLinkedText(e.Message(), entry, "direct mode"));
  }
}

// Compares the whole message for equality, unlike ExpectNotLinked, which matches a pattern. Value
// errors come out of the routines as exceptions, while refused handles and lengths come back as a
// status, so a test has to pick this helper or a status check according to the kind of failure.
template <class F>
void ExpectRaises(F f, const std::string& message, const std::string& label) {
  try {
    f();
    ADD_FAILURE() << label << ": nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message) << label;
  }
}

// Builds a value straight from its bytes, with no conversion routine involved, so the tests of
// reading do not depend on the tests of writing. The hex holds the NUMBER bytes alone; Length is
// taken from their count, and the caller must keep them within the size of Bytes.
TOCINumberValue NumberOfHex(std::string_view hex) {
  const TBytes bytes = FromHex(hex);
  // Zero-filling the bytes after the value matters to NumberTextAssignAndCompare, which compares
  // whole structures with memcmp.
  TOCINumberValue number{};
  number.Length = static_cast<uint8_t>(bytes.size());
  std::memcpy(number.Bytes, bytes.data(), bytes.size());
  return number;
}

// Upper case on purpose: the expected literals, such as "C20218", are written that way and are
// compared as text.
std::string HexOf(const TOCINumberValue& number) { return ToHex(number.Value(), kx::test::THexCase::Upper); }

// The UTF-16LE bytes of a text, as a caller in a UTF-16 environment passes
// them.
std::string Utf16Bytes(std::u16string_view text) {
  // Copies the code units as they lie in memory, so it yields UTF-16LE only on a little-endian
  // host. No terminator is added: u"scott" gives 10 bytes, and callers pass that byte count as the
  // length.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The Direct home's table and one environment with an error handle made
// through it; the handles are freed through it at the end.
class OraNetCalls : public ::testing::Test {
 protected:
  // LoadOCI has to come before the table is taken. Baseline is read after loading and before the
  // first environment, so TearDown measures only what a test made. A failed ASSERT here makes
  // gtest skip the test body, but TearDown still runs, which is why Env and Err start as null.
  void SetUp() override {
    TOracleHome* home = Homes.GetDirectHome();
    home->LoadOCI();
    Api = home->GetOCI8API();
    ASSERT_NE(Api, nullptr);
    Baseline = TNetHandle::InstanceCount();
    MakeEnvironment(0);
  }
  // Frees the fixture's own pair first and then compares the count, so a handle or descriptor that
  // a test forgot to free fails that test by itself.
  void TearDown() override {
    FreeEnvironment();
    EXPECT_EQ(TNetHandle::InstanceCount(), Baseline) << "handles left behind";
  }

  // Can be called again in the middle of a test to change the mode: the old pair is freed first,
  // so the count stays balanced. Pointers to the earlier Env and Err are dead afterwards. An
  // ASSERT failing here returns from this helper only, not from the test that called it.
  void MakeEnvironment(uint32_t mode) {
    FreeEnvironment();
    ASSERT_EQ(Api->OCIEnvCreate(&Env, mode | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(Api->OCIHandleAlloc(Env, &Err, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  }
  // The error handle goes before the environment, because the environment is its owner. Resetting
  // both pointers to null makes a second call harmless, which MakeEnvironment relies on the first
  // time and TearDown after a failed SetUp.
  void FreeEnvironment() {
    if (Err) Api->OCIHandleFree(Err, OCI_HTYPE_ERROR);
    if (Env) Api->OCIHandleFree(Env, OCI_HTYPE_ENV);
    Err = Env = nullptr;
  }
  // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
  // allocation the caller gets whatever the routine left in the pointer, normally the null it
  // started with. The test must free the result itself.
  void* Descriptor(uint32_t type) {
    void* descriptor = nullptr;
    EXPECT_EQ(Api->OCIDescriptorAlloc(Env, &descriptor, type, 0, nullptr), OCI_SUCCESS) << type;
    return descriptor;
  }
  // Switches the environment's text form through its attribute 209.
  void SetUtf16(bool utf16) {
    // The attribute is one byte wide, so a uint8_t is passed with length 1.
    uint8_t flag = utf16 ? 1 : 0;
    ASSERT_EQ(Api->OCIAttrSet(Env, OCI_HTYPE_ENV, &flag, 1, OCI_ATTR_ENV_UTF16, Err), OCI_SUCCESS);
  }
  // The error handle's current error as DirectOCIErrorGet reports it.
  std::pair<int32_t, std::string> StoredError() {
    // Both outputs are zeroed first and the status is ignored, so a handle without an error gives
    // {0, ""}. The buffer is turned into a string up to its first zero byte; in a UTF-16
    // environment that would cut the text after one character, so there only the code is of use.
    int32_t code = 0;
    char buffer[256] = {};
    Api->OCIErrorGet(Err, 1, nullptr, &code, buffer, sizeof(buffer), OCI_HTYPE_ERROR);
    return {code, buffer};
  }

  // gtest builds a new fixture object for each test, so each test starts with its own set of
  // homes.
  TOracleHomes Homes;
  // Borrowed from the home in Homes, never freed here.
  TOCI8API* Api = nullptr;
  // TNetHandle's instance count as it stood before the fixture made its environment.
  int64_t Baseline = 0;
  void* Env = nullptr;
  void* Err = nullptr;
};

}  // namespace oranet_calls_test

using namespace oranet_calls_test;

// Goes through the entries by number and checks two tables side by side: the home's own and the
// one DirectOCIRoutines returns. Both must be filled for exactly the names in kRegistered and hold
// the same routine for each of them.
TEST_F(OraNetCalls, StartupFillsTheHandleAndValueEntries) {
  std::set<std::string> seen;
  const std::set<int32_t> direct(std::begin(kDirectEntries), std::end(kDirectEntries));
  // Entry numbers start at 1, so Count itself is a valid number and the loop includes it.
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number) {
    const std::string name = TOCI8Entries::EntryName(number);
    const bool registered = kRegistered.count(name) != 0;
    EXPECT_EQ(Api->IsLinked(number), registered) << number << " " << name;
    EXPECT_EQ(DirectOCIRoutines().IsLinked(number), registered) << number << " " << name;
    if (registered) {
      // A routine may be registered only for an entry that kDirectEntries lists, so adding one
      // means extending both lists.
      EXPECT_TRUE(direct.count(number)) << name << " is not a direct-mode entry";
      EXPECT_EQ(Api->GetEntry(number), DirectOCIRoutines().GetEntry(number)) << name;
      seen.insert(name);
    }
  }
  // Catches the opposite mistake to the loop's: a name in kRegistered that EntryName never
  // returns, for example a misspelt one, would otherwise go unnoticed.
  EXPECT_EQ(seen, kRegistered);
  // IsLinked tells only that a slot is filled. These comparisons sample three slots to show that
  // the right routine sits in each.
  EXPECT_EQ(Api->OCIErrorGet, &DirectOCIErrorGet);
  EXPECT_EQ(Api->OCIAttrGetInt, &DirectOCIAttrGetInt);
  EXPECT_EQ(Api->OCIIntervalFromNumber, &DirectOCIIntervalFromNumber);
  // The session and transaction entries are linked and refuse a missing
  // service context, the statement execution likewise a missing statement;
  // the version entry keeps the placeholder for now.
  EXPECT_EQ(Api->OCISessionBegin(nullptr, nullptr, nullptr, 1, 0), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCISessionEnd(nullptr, nullptr, nullptr, 0), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCITransCommit(nullptr, nullptr, 0), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCITransRollback(nullptr, nullptr, 0), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIBreak(nullptr, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIPasswordChange(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIStmtExecute(nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, 0), OCI_INVALID_HANDLE);
  // OCIServerVersion is in kRegistered as well, so the call reaches a routine that answers null
  // handles with a status instead of raising.
  EXPECT_EQ(Api->OCIServerVersion(nullptr, nullptr, nullptr, 0, 3), OCI_INVALID_HANDLE);
  // Entries outside direct mode never get a routine.
  ExpectNotLinked([&] { Api->OCIPing(nullptr, nullptr, 0); }, "OCIPing");
}

// Takes all seven groups of routines out of the shared table, checks that nothing is left in it,
// and puts them back. A new group of routines needs its pair of calls here, or its entries would
// still be linked when the loop looks.
TEST_F(OraNetCalls, ShutdownPutsThePlaceholdersBack) {
  // The table outlives this test, so from here to the last Register call the test must not return
  // early. That is why the loop in between uses EXPECT and not ASSERT.
  UnregisterDirectOCIRoutines();
  UnregisterDirectOCIStatementRoutines();
  UnregisterDirectOCIDescribeRoutines();
  UnregisterDirectOCILobRoutines();
  UnregisterDirectOCIObjectRoutines();
  UnregisterDirectOCIXmlTypeRoutines();
  UnregisterDirectOCIAnyDataRoutines();
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number)
    EXPECT_FALSE(DirectOCIRoutines().IsLinked(number)) << number;
  // Restores the table for the tests that run later in the same process; without it their calls
  // would land on placeholders.
  RegisterDirectOCIRoutines();
  RegisterDirectOCIStatementRoutines();
  RegisterDirectOCIDescribeRoutines();
  RegisterDirectOCILobRoutines();
  RegisterDirectOCIObjectRoutines();
  RegisterDirectOCIXmlTypeRoutines();
  RegisterDirectOCIAnyDataRoutines();
  EXPECT_EQ(DirectOCIRoutines().OCIEnvCreate, &DirectOCIEnvCreate);
}

// Tries each type once and proves by the instance count that a success makes exactly one handle
// and a refusal makes none.
TEST_F(OraNetCalls, HandleAllocation) {
  struct TCase {
    uint32_t Type;
    int32_t Status;
    const char* ClassName;
  };
  // The first five rows can be allocated from an environment, the rest cannot. OCI_HTYPE_ENV is
  // among the refused because an environment comes from OCIEnvCreate, and OCI_DTYPE_LOB because
  // descriptors have their own allocator, tested below.
  const TCase cases[] = {
      {OCI_HTYPE_ERROR, OCI_SUCCESS, "TNetErrorHandle"},
      {OCI_HTYPE_SERVER, OCI_SUCCESS, "TNetServerHandle"},
      {OCI_HTYPE_SESSION, OCI_SUCCESS, "TNetSessionHandle"},
      {OCI_HTYPE_SVCCTX, OCI_SUCCESS, "TNetServiceContext"},
      {OCI_HTYPE_DESCRIBE, OCI_SUCCESS, "TNetDescribeHandle"},
      {0, OCI_INVALID_HANDLE, nullptr},
      {OCI_HTYPE_ENV, OCI_INVALID_HANDLE, nullptr},
      {OCI_HTYPE_BIND, OCI_INVALID_HANDLE, nullptr},
      {OCI_HTYPE_DEFINE, OCI_INVALID_HANDLE, nullptr},
      {10, OCI_INVALID_HANDLE, nullptr},
      {OCI_DTYPE_LOB, OCI_INVALID_HANDLE, nullptr},
  };
  for (const TCase& c : cases) {
    const int64_t before = TNetHandle::InstanceCount();
    // An arbitrary non-null value that is never dereferenced. It shows that a refused call leaves
    // the caller's pointer alone, which a null start could not tell apart from a routine that
    // writes null.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* handle = sentinel;
    EXPECT_EQ(Api->OCIHandleAlloc(Env, &handle, c.Type, 0, nullptr), c.Status) << c.Type;
    if (!c.ClassName) {
      EXPECT_EQ(handle, sentinel) << c.Type;
      EXPECT_EQ(TNetHandle::InstanceCount(), before) << c.Type;
      continue;
    }
    EXPECT_EQ(TNetHandle::InstanceCount(), before + 1) << c.Type;
    EXPECT_STREQ(TNetHandle::FromHandle(handle)->ClassName(), c.ClassName);
    // The new handle records the environment it was allocated from as its owner.
    EXPECT_EQ(TNetHandle::FromHandle(handle)->Owner(), TNetHandle::FromHandle(Env));
    // The type argument of the free is not consulted.
    EXPECT_EQ(Api->OCIHandleFree(handle, OCI_HTYPE_STMT), OCI_SUCCESS);
    EXPECT_EQ(TNetHandle::InstanceCount(), before) << c.Type;
  }
  // Null is treated differently in the two directions: freeing a null handle succeeds, while
  // allocating into a null output pointer is refused.
  EXPECT_EQ(Api->OCIHandleFree(nullptr, OCI_HTYPE_ERROR), OCI_SUCCESS);
  EXPECT_EQ(Api->OCIHandleAlloc(Env, nullptr, OCI_HTYPE_ERROR, 0, nullptr), OCI_INVALID_HANDLE);
}

// The counterpart of HandleAllocation for descriptors. The important difference is in freeing:
// OCIHandleFree ignores its type argument, whereas OCIDescriptorFree looks at it, at least for
// OCI_DTYPE_PARAM.
TEST_F(OraNetCalls, DescriptorAllocationAndFreeing) {
  const int64_t before = TNetHandle::InstanceCount();
  for (uint32_t type : {OCI_DTYPE_ROWID, OCI_DTYPE_INTERVAL_YM, OCI_DTYPE_INTERVAL_DS, 68u, 69u, 70u, OCI_DTYPE_LOB, 56u}) {
    void* descriptor = Descriptor(type);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(TNetHandle::InstanceCount(), before + 1) << type;
    EXPECT_EQ(Api->OCIDescriptorFree(descriptor, type), OCI_SUCCESS);
    EXPECT_EQ(TNetHandle::InstanceCount(), before) << type;
  }
  // Types the allocator refuses, among them OCI_DTYPE_PARAM and a handle type. The pointer must
  // still be null after the refusal.
  for (uint32_t type : {51u, 52u, OCI_DTYPE_PARAM, 55u, 57u, 61u, 64u, 67u, 71u, 73u, 0u, OCI_HTYPE_ERROR}) {
    void* descriptor = nullptr;
    EXPECT_EQ(Api->OCIDescriptorAlloc(Env, &descriptor, type, 0, nullptr), OCI_INVALID_HANDLE) << type;
    EXPECT_EQ(descriptor, nullptr) << type;
  }
  // A parameter descriptor belongs to its maker: freeing it as type 53
  // leaves it alive.
  void* descriptor = Descriptor(OCI_DTYPE_ROWID);
  // The call reports success although nothing is freed, so only the instance count reveals it. The
  // second free, with the descriptor's own type, is what releases it.
  EXPECT_EQ(Api->OCIDescriptorFree(descriptor, OCI_DTYPE_PARAM), OCI_SUCCESS);
  EXPECT_EQ(TNetHandle::InstanceCount(), before + 1);
  EXPECT_EQ(Api->OCIDescriptorFree(descriptor, OCI_DTYPE_ROWID), OCI_SUCCESS);
  EXPECT_EQ(TNetHandle::InstanceCount(), before);
  EXPECT_EQ(Api->OCIDescriptorFree(nullptr, OCI_DTYPE_ROWID), OCI_SUCCESS);
}

// Creates environments the way the engine does, through TOracleHome, and not with OCIEnvCreate as
// the fixture does. The fixture's own pair exists all the while, so the counts are taken relative
// to the start of each round.
TEST_F(OraNetCalls, EnvironmentsOfTheEngine) {
  for (bool unicode : {false, true}) {
    const int64_t before = TNetHandle::InstanceCount();
    TOracleHome* home = Homes.GetDirectHome();
    TOCIEnvironment* environment = home->GetEnvironment(true, unicode, 0);
    ASSERT_STREQ(environment->ClassName(), "TDirectEnvironment");
    environment->Init();
    ASSERT_NE(environment->EnvHandle(), nullptr);
    ASSERT_NE(environment->ErrorHandle(), nullptr);
    // Init makes two handles: the environment and its error handle.
    EXPECT_EQ(TNetHandle::InstanceCount(), before + 2);
    // The engine's own query: attribute 209 read as a byte.
    int32_t value = -1;
    // The attribute is one byte but the variable has four and starts as -1. OCIAttrGetInt clears
    // all four before reading; if it did not, a 1 would arrive as 0xFFFFFF01 and the comparison
    // below would fail.
    ASSERT_EQ(Api->OCIAttrGetInt(environment->EnvHandle(), OCI_HTYPE_ENV, &value, nullptr, OCI_ATTR_ENV_UTF16,
                                 environment->ErrorHandle()),
              OCI_SUCCESS);
    EXPECT_EQ(value, unicode ? 1 : 0);
    auto* net = TNetHandle::HandleAs<TNetEnvironmentHandle>(environment->EnvHandle());
    // The same flag that selects UTF-16 also switches this field on; both must follow the unicode
    // argument.
    EXPECT_EQ(net->NCharLiteralReplace, unicode);
    // Release alone must free both handles, so the count is checked before the home is told to
    // drop the environment object.
    environment->Release();
    EXPECT_EQ(TNetHandle::InstanceCount(), before);
    home->RemoveEnvironment(environment);
  }
}

// Covers the empty handle, then one stored error read back through buffers of different sizes in
// both text forms, then the refusals.
TEST_F(OraNetCalls, ErrorGet) {
  // A fresh handle holds nothing: code 0 and the buffer untouched.
  int32_t code = -5;
  char buffer[64];
  std::memset(buffer, 'x', sizeof(buffer));
  // The code is overwritten with 0 even though there is no error, but the text buffer keeps its
  // filler. A caller therefore must not read the buffer after OCI_NO_DATA.
  EXPECT_EQ(Api->OCIErrorGet(Err, 1, nullptr, &code, buffer, sizeof(buffer), OCI_HTYPE_ERROR), OCI_NO_DATA);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(buffer[0], 'x');

  const std::string message = "ORA-01017: invalid username/password; logon denied\n";
  TNetHandle::HandleAs<TNetErrorHandle>(Err)->SetError(1017, message);
  struct TCase {
    uint32_t Mode;
    uint32_t Size;
    uint32_t Record;
    std::string Expected;  // the buffer up to and with its terminator
  };
  // The text is cut to the size less one terminator, which takes 1 byte in narrow form and 2 in
  // UTF-16. Size 10 leaves 9 characters, "ORA-01017"; in UTF-16 it leaves 8 bytes, "ORA-". Size 11
  // leaves 9 bytes, and as half a code unit is not written, the result is again "ORA-".
  const TCase cases[] = {
      {0, 256, 1, message + '\0'},
      {0, 10, 1, std::string("ORA-01017\0", 10)},
      {0, 10, 2, std::string("ORA-01017\0", 10)},  // every record gives the one error
      {0, 1, 1, std::string(1, '\0')},
      {OCI_UTF16, 10, 1, Utf16Bytes(u"ORA-") + std::string(2, '\0')},
      {OCI_UTF16, 11, 1, Utf16Bytes(u"ORA-") + std::string(2, '\0')},
      {OCI_UTF16, 2, 1, std::string(2, '\0')},
  };
  for (const TCase& c : cases) {
    // OCIErrorGet has no argument for the text form; it follows the environment, so the form is
    // switched before each call.
    SetUtf16(c.Mode != 0);
    // Larger than the biggest Size in the table, and filled with 'x', so the byte just after the
    // terminator can be inspected.
    std::string out(300, 'x');
    code = 0;
    EXPECT_EQ(Api->OCIErrorGet(Err, c.Record, nullptr, &code, out.data(), c.Size, OCI_HTYPE_ERROR), OCI_SUCCESS);
    EXPECT_EQ(code, 1017);
    // Compared as hex so that terminators and the zero halves of UTF-16 units show up in a failure
    // message.
    EXPECT_EQ(ToHex(out.substr(0, c.Expected.size())), ToHex(c.Expected)) << c.Size << " mode " << c.Mode;
    EXPECT_EQ(out[c.Expected.size()], 'x') << "written past the terminator: " << c.Size;
  }
  // Reading does not clear; a handle type other than 2 is refused.
  SetUtf16(false);
  // Needs the narrow form set just before, since StoredError reads its buffer as a zero-terminated
  // string.
  EXPECT_EQ(StoredError(), std::make_pair(1017, message));
  EXPECT_EQ(Api->OCIErrorGet(Err, 1, nullptr, &code, buffer, sizeof(buffer), OCI_HTYPE_SVCCTX), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIErrorGet(nullptr, 1, nullptr, &code, buffer, sizeof(buffer), OCI_HTYPE_ERROR),
            OCI_INVALID_HANDLE);
}

// Checks that the engine's reader and the direct-mode routine agree on the text form. The engine
// is given the function pointer from the table and its own unicode flag, which must match the mode
// the environment was created with.
TEST_F(OraNetCalls, EngineReadsTheErrorThroughTheTable) {
  for (bool unicode : {false, true}) {
    MakeEnvironment(unicode ? OCI_UTF16 : 0);
    TNetHandle::HandleAs<TNetErrorHandle>(Err)->SetError(3113, "ORA-03113: end-of-file on communication channel\n");
    try {
      TOraError::CheckStatus(Api->OCIErrorGet, OCI_ERROR, unicode, Err);
      ADD_FAILURE() << "nothing raised";
    } catch (const EOraError& e) {
      EXPECT_EQ(e.ErrorCode, 3113);
      // The stored message ends in a newline; the exception's message no longer does.
      EXPECT_EQ(e.Message(), "ORA-03113: end-of-file on communication channel");
    }
    std::string text;
    TNetHandle::HandleAs<TNetErrorHandle>(Err)->SetError(-1, "NET: Network error (caf\xC3\xA9)");
    // The stored code -1 comes back as 1. The accented letter, two bytes in UTF-8, must survive in
    // both modes, and in the second one it passes through UTF-16 on the way.
    EXPECT_EQ(TOraError::GetErrorText(Api->OCIErrorGet, OCI_ERROR, unicode, Err, text), 1);
    EXPECT_EQ(text, "NET: Network error (caf\xC3\xA9)");
  }
}

// Shows three things in turn: the width with which attributes are read, the text form in which
// they are written, and the combinations of handle and attribute that are refused.
TEST_F(OraNetCalls, AttributesAndServerAttach) {
  void* server = nullptr;
  void* session = nullptr;
  ASSERT_EQ(Api->OCIHandleAlloc(Env, &server, OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIHandleAlloc(Env, &session, OCI_HTYPE_SESSION, 0, nullptr), OCI_SUCCESS);
  // The value is cleared to 4 bytes before a 1-byte attribute is read.
  uint32_t value = 0xFFFFFFFF;
  EXPECT_EQ(Api->OCIAttrGetInt(Env, OCI_HTYPE_ENV, &value, nullptr, OCI_ATTR_ENV_UTF16, Err), OCI_SUCCESS);
  EXPECT_EQ(value, 0u);
  uint8_t on = 1;
  EXPECT_EQ(Api->OCIAttrSetInt(Env, OCI_HTYPE_ENV, &on, 1, OCI_ATTR_ENV_UTF16, Err), OCI_SUCCESS);
  value = 0xFFFFFFFF;
  EXPECT_EQ(Api->OCIAttrGet(Env, OCI_HTYPE_ENV, &value, nullptr, OCI_ATTR_ENV_UTF16, Err), OCI_SUCCESS);
  // On a little-endian host the written byte is the lowest one, so 0xFFFFFFFF becomes 0xFFFFFF01.
  // A caller with a wider variable must clear it first or use OCIAttrGetInt.
  EXPECT_EQ(value, 0xFFFFFF01u);  // OCIAttrGet writes the one byte only

  // The environment is UTF-16 now: texts arrive as UTF-16LE.
  const std::string user = Utf16Bytes(u"scott");
  EXPECT_EQ(Api->OCIAttrSet(session, OCI_HTYPE_SESSION, const_cast<char*>(user.data()),
                            static_cast<uint32_t>(user.size()), OCI_ATTR_USERNAME, Err),
            OCI_SUCCESS);
  // Stored in the narrow form whatever the environment's form is: 10 bytes came in, 5 characters
  // are kept.
  EXPECT_EQ(TNetHandle::HandleAs<TNetSessionHandle>(session)->UserName, "scott");
  void* text = nullptr;
  uint32_t size = 0;
  // The user name can be set but not read back.
  EXPECT_EQ(Api->OCIAttrGet(session, OCI_HTYPE_SESSION, &text, &size, OCI_ATTR_USERNAME, Err), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIAttrGet(server, OCI_HTYPE_SERVER, &text, &size, 1, Err), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIAttrSet(Err, OCI_HTYPE_ERROR, &on, 1, OCI_ATTR_ENV_UTF16, Err), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIAttrGet(nullptr, OCI_HTYPE_ENV, &value, nullptr, OCI_ATTR_ENV_UTF16, Err), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIAttrSet(nullptr, OCI_HTYPE_ENV, &on, 1, OCI_ATTR_ENV_UTF16, Err), OCI_INVALID_HANDLE);
  void* parameter = nullptr;
  EXPECT_EQ(Api->OCIParamGet(server, OCI_HTYPE_SERVER, Err, &parameter, 1), OCI_INVALID_HANDLE);
  EXPECT_EQ(parameter, nullptr);
  // Refusals are reported by the status alone; the error handle stays empty. Only the code is
  // looked at, because the environment is in UTF-16 here.
  EXPECT_EQ(StoredError().first, 0) << "a refusal recorded an error";

  struct TCase {
    std::string Text;
    int32_t Length;
    const char* Stored;
  };
  // Length counts bytes, not characters: the 24 characters of the first text make 48. An odd
  // length drops the half unit, so 3 bytes give "a", and a negative length gives an empty text.
  // What is stored is UTF-8, as the accented letter in the second row shows.
  const TCase cases[] = {
      {Utf16Bytes(u"db.example.com:1521/orcl"), 48, "db.example.com:1521/orcl"},
      {Utf16Bytes(u"(DESCRIPTION=(ADDRESS=(HOST=h\u00e9)))"), 66, "(DESCRIPTION=(ADDRESS=(HOST=h\xC3\xA9)))"},
      {Utf16Bytes(u"ab"), 3, "a"},
      {Utf16Bytes(u"ab"), -4, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Api->OCIServerAttach(server, Err, c.Text.data(), c.Length, 0), OCI_SUCCESS);
    EXPECT_EQ(TNetHandle::HandleAs<TNetServerHandle>(server)->ServerText, c.Stored);
  }
  // Detaching leaves the connect text; nothing was connected.
  const std::string last = Utf16Bytes(u"db");
  ASSERT_EQ(Api->OCIServerAttach(server, Err, last.data(), 4, 0), OCI_SUCCESS);
  EXPECT_EQ(Api->OCIServerDetach(server, Err, 0), OCI_SUCCESS);
  EXPECT_EQ(TNetHandle::HandleAs<TNetServerHandle>(server)->ServerText, "db");
  // Both are freed here so that the count is back at Baseline when TearDown looks.
  Api->OCIHandleFree(session, OCI_HTYPE_SESSION);
  Api->OCIHandleFree(server, OCI_HTYPE_SERVER);
}

// The service context's character-set attributes: 20 takes a name, 31 an
// id and answers the one in force.  Ids are Oracle's published character-set
// ids (NLS_CHARSET_ID); a UTF-8 family id (870 to 873), and 1000 for 31,
// becomes the UTF-8 id of the server's version number v: 873 above 9999,
// 870 below 8000, 871 between.
TEST_F(OraNetCalls, ServiceContextCharsetAttributes) {
  void* context = nullptr;
  ASSERT_EQ(Api->OCIHandleAlloc(Env, &context, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
  TNetServiceContext& sc = *TNetHandle::HandleAs<TNetServiceContext>(context);
  // One row is one call: Version is the server version in force, Expected the character-set id
  // that attribute 31 must answer afterwards.
  struct TRow {
    uint16_t Version;
    const char* Name;  // attribute 20 with this text; null: attribute 31 with Id
    uint32_t Id;
    uint16_t Expected;
  };
  // Rows sit on both sides of the version limits: 7999 gives 870, 8000 and 9999 give 871, 10000
  // gives 873. " utf8 " and "al32utf8" show that case and surrounding blanks in a name do not
  // matter. Even a family id that is already valid is replaced: 873 with version 9000 becomes 871.
  // Ids outside the family, such as 31 or 2000, pass unchanged.
  const TRow rows[] = {
      {0, "AL32UTF8", 0, 870},       {9999, " utf8 ", 0, 871},   {10000, "al32utf8", 0, 873},
      {8000, "UNICODE_2", 0, 871},   {12000, "UTFE", 0, 873},    {12000, "WE8MSWIN1252", 0, 178},
      {0, "JA16SJIS", 0, 832},       {12000, "DEFAULT", 0, 0},
      {7999, nullptr, 1000, 870},    {12000, nullptr, 1000, 873}, {9000, nullptr, 873, 871},
      {12000, nullptr, 870, 873},    {12000, nullptr, 31, 31},   {12000, nullptr, 2000, 2000},
  };
  for (const TRow& row : rows) {
    const std::string label = std::to_string(row.Version) + " " + (row.Name ? row.Name : std::to_string(row.Id));
    // Must be set before the attribute, because the version decides which UTF-8 id is chosen.
    sc.VersionNumber = row.Version;
    // A start value that no row expects, so a call that changed nothing would be noticed, also in
    // the "DEFAULT" row, which expects 0.
    sc.SessionCharsetId = 1;
    uint32_t id = row.Id;
    const int32_t status =
        row.Name ? Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, const_cast<char*>(row.Name),
                                   static_cast<uint32_t>(std::strlen(row.Name)), 20, Err)
                 : Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &id, 4, 31, Err);
    EXPECT_EQ(status, OCI_SUCCESS) << label;
    // 31 answers a uint16: the upper half of a 4-byte value stays as it was.
    uint32_t answer = 0xFFFFFFFF;
    uint32_t size = 0;
    EXPECT_EQ(Api->OCIAttrGet(context, OCI_HTYPE_SVCCTX, &answer, &size, 31, Err), OCI_SUCCESS) << label;
    // For id 870, which is 0x366, the whole variable must read 0xFFFF0366.
    EXPECT_EQ(answer, 0xFFFF0000u | row.Expected) << label;
    EXPECT_EQ(size, 2u) << label;
  }

  // 31 reads two bytes: a uint16 is all the caller needs to pass.
  const uint16_t narrow = 178;
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, const_cast<uint16_t*>(&narrow), 2, 31, Err), OCI_SUCCESS);
  // The rejected names below rely on this value: 178 must still be there after each of them.
  EXPECT_EQ(sc.SessionCharsetId, 178);
  // An unknown name, and a set that cannot be a session's (a UTF-16 one,
  // an EBCDIC one without a code page), raise and leave the character set
  // as it was.
  const struct {
    std::string Name;
    const char* Message;
  } refused[] = {
      {"KLINGON8", "Unknown charset"},
      {"AL16UTF16", "AL16UTF16 is a UTF-16 character set: statement text and names never travel in one"},
      {"WE8EBCDIC1047",
       "WE8EBCDIC1047 is an EBCDIC character set that no code page here stands for: no text could be sent in it"},
  };
  for (const auto& row : refused) {
    // A bad character set raises an exception, unlike an unknown attribute, which gives a status.
    ExpectRaises(
        [&] {
          Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, const_cast<char*>(row.Name.data()),
                          static_cast<uint32_t>(row.Name.size()), 20, Err);
        },
        row.Message, row.Name);
    EXPECT_EQ(sc.SessionCharsetId, 178) << row.Name;
  }
  // In a UTF-16 environment the name comes as UTF-16LE.
  SetUtf16(true);
  // 24 bytes for 12 characters; the same lookup as in narrow form must follow once the text is
  // converted.
  const std::string wide = Utf16Bytes(u"WE8ISO8859P1");
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, const_cast<char*>(wide.data()),
                            static_cast<uint32_t>(wide.size()), 20, Err),
            OCI_SUCCESS);
  EXPECT_EQ(sc.SessionCharsetId, 31);
  Api->OCIHandleFree(context, OCI_HTYPE_SVCCTX);
}

// The transport options reach the marshaller: 10002 as one byte, the
// objects of 10004, 10005, 10007 and 10008 by reference.  Every attribute
// but 5 and 31 is write-only, and 5 is read-only: the other direction is
// refused as an unknown attribute (OCI_INVALID_HANDLE, -2).
TEST_F(OraNetCalls, ServiceContextTransportAttributes) {
  void* context = nullptr;
  ASSERT_EQ(Api->OCIHandleAlloc(Env, &context, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
  // A reference into the service context, usable only until the context is freed at the end of the
  // test.
  TNetMarshaller& m = TNetHandle::HandleAs<TNetServiceContext>(context)->GetMarshaller();

  const uint8_t ipv6 = ivIPv6;
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, const_cast<uint8_t*>(&ipv6), 1, 10002, Err), OCI_SUCCESS);
  EXPECT_EQ(m.IPVersion, ivIPv6);
  // The engine widens the value to 32 bits; the low byte is the version.
  uint32_t both = ivIPBoth;
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &both, 4, 10002, Err), OCI_SUCCESS);
  EXPECT_EQ(m.IPVersion, ivIPBoth);

  // A handler that is only ever compared, never asked to connect.
  class TIdleHandler : public TKxIOHandler {
   public:
    // Has to be overridden to make the class usable; it returns no connection because nothing here
    // calls it.
    std::unique_ptr<TKxObject> Connect(const std::string&, int32_t, const THttpOptions*, const TProxyOptions*,
                                       const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
      return nullptr;
    }
  } handler;
  TSSLOptions ssl;
  THttpOptions http;
  TProxyOptions proxy;
  // For these attributes the value argument is the object's own address, not a pointer to a
  // variable holding it, and the size is given as 0. The marshaller keeps the reference without
  // owning the object, so the caller must keep the object alive while it is set.
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &handler, 0, 10004, Err), OCI_SUCCESS);
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &ssl, 0, 10005, Err), OCI_SUCCESS);
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &http, 0, 10007, Err), OCI_SUCCESS);
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &proxy, 0, 10008, Err), OCI_SUCCESS);
  // IOHandler is a callable that returns the handler, not a plain pointer. Its being non-empty is
  // asserted first, since the next line calls it.
  ASSERT_TRUE(m.IOHandler);
  EXPECT_EQ(m.IOHandler(), &handler);
  EXPECT_EQ(m.SSLOptions, &ssl);
  EXPECT_EQ(m.HttpOptions, &http);
  EXPECT_EQ(m.ProxyOptions, &proxy);
  // A null value clears the option, and for the handler it leaves the callable itself empty, not
  // one that returns null.
  for (uint32_t attribute : {10004u, 10005u, 10007u, 10008u})
    EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, nullptr, 0, attribute, Err), OCI_SUCCESS) << attribute;
  EXPECT_FALSE(m.IOHandler);
  EXPECT_EQ(m.SSLOptions, nullptr);
  EXPECT_EQ(m.HttpOptions, nullptr);
  EXPECT_EQ(m.ProxyOptions, nullptr);

  // Attributes that can be set but not read. The patterns in value and size prove that a refused
  // read writes to neither output.
  for (uint32_t attribute : {6u, 7u, 20u, 10001u, 10002u, 10004u, 10005u, 10007u, 10008u}) {
    uint64_t value = 0x1122334455667788u;
    uint32_t size = 99;
    EXPECT_EQ(Api->OCIAttrGet(context, OCI_HTYPE_SVCCTX, &value, &size, attribute, Err), OCI_INVALID_HANDLE)
        << attribute;
    EXPECT_EQ(value, 0x1122334455667788u) << attribute;
    EXPECT_EQ(size, 99u) << attribute;
  }
  void* environment = Env;
  EXPECT_EQ(Api->OCIAttrSet(context, OCI_HTYPE_SVCCTX, &environment, 0, 5, Err), OCI_INVALID_HANDLE);
  EXPECT_EQ(StoredError().first, 0) << "a refusal recorded an error";
  Api->OCIHandleFree(context, OCI_HTYPE_SVCCTX);
}

// Converts integers of 1, 2, 4 and 8 bytes and reals of 4 and 8 bytes, and checks the bytes of the
// result. Other widths give OCI_ERROR as a status.
TEST_F(OraNetCalls, NumberFromIntAndReal) {
  struct TCase {
    uint32_t Length;
    int64_t Value;
    const char* Expected;
  };
  // Worked for 123: base-100 digits 1 and 23, each stored plus one, give 02 18 after the exponent
  // byte C2. For -123 each digit is taken from 101, so 100 and 78 give 64 4E, the exponent byte is
  // inverted to 3D, and 66 closes the value. Trailing zero digits are dropped, so 1000000 is just
  // C4 02's value written with its exponent and one digit.
  const TCase cases[] = {
      {4, 0, "80"},         {4, 1, "C102"},           {4, -1, "3E6466"},     {8, 123, "C20218"},
      {8, -123, "3D644E66"}, {2, 100, "C202"},        {1, -5, "3E6066"},     {4, 2147483647, "C51630312530"},
      {8, 1000000, "C402"},  {8, -1000000, "3B6466"},
  };
  for (const TCase& c : cases) {
    TOCINumberValue number{};
    uint8_t integer[8];
    const int64_t value = c.Value;
    const int32_t value32 = static_cast<int32_t>(c.Value);
    const int16_t value16 = static_cast<int16_t>(c.Value);
    const int8_t value8 = static_cast<int8_t>(c.Value);
    // Copies from a variable of exactly the tested width, so the bytes are right on any byte
    // order. The casts give the branches one common type, as the conditional operator requires.
    std::memcpy(integer, c.Length == 8 ? static_cast<const void*>(&value)
                         : c.Length == 4 ? static_cast<const void*>(&value32)
                         : c.Length == 2 ? static_cast<const void*>(&value16)
                                         : static_cast<const void*>(&value8),
                c.Length);
    ASSERT_EQ(Api->OCINumberFromInt(Err, integer, c.Length, 2, &number), OCI_SUCCESS) << c.Value;
    EXPECT_EQ(HexOf(number), c.Expected) << c.Value << " in " << c.Length << " bytes";
  }
  TOCINumberValue number{};
  const int32_t three = 3;
  EXPECT_EQ(Api->OCINumberFromInt(Err, &three, 3, 2, &number), OCI_ERROR);
  const double half = 0.5;
  const float quarter = -0.25f;
  ASSERT_EQ(Api->OCINumberFromReal(Err, &half, 8, &number), OCI_SUCCESS);
  // 0.5 is the base-100 digit 50 in the first place after the point; stored plus one it is 51, or
  // 33 in hex. Below, -0.25 has digit 25, and 101 less 25 is 76, or 4C.
  EXPECT_EQ(HexOf(number), "C033");
  ASSERT_EQ(Api->OCINumberFromReal(Err, &quarter, 4, &number), OCI_SUCCESS);
  EXPECT_EQ(HexOf(number), "3F4C66");
  EXPECT_EQ(Api->OCINumberFromReal(Err, &half, 2, &number), OCI_ERROR);
}

// Reads a NUMBER back into integers of several widths and proves that no byte after the requested
// width is touched. Too large a value raises, while an unsupported width returns OCI_ERROR.
TEST_F(OraNetCalls, NumberToIntWritesExactlyItsWidth) {
  struct TCase {
    const char* Number;
    uint32_t Length;
    const char* Written;  // hex of the result bytes, little-endian; null: overflow
  };
  // The range is that of a signed integer: 100 fits into one byte, 200 does not, as the limit is
  // 127. C533 is 50 times 100 to the fourth power, 5 000 000 000, which exceeds four bytes but
  // fits into eight.
  const TCase cases[] = {
      {"C20218", 4, "7b000000"}, {"C20218", 8, "7b00000000000000"}, {"3E6466", 1, "ff"},
      {"3E6466", 2, "ffff"},     {"C20218", 1, "7b"},                {"C202", 1, "64"},
      {"C203", 1, nullptr},      // 200
      {"C533", 4, nullptr},      // 5 000 000 000
      {"C533", 8, "00f2052a01000000"},
  };
  for (const TCase& c : cases) {
    const TOCINumberValue number = NumberOfHex(c.Number);
    // Four bytes longer than the widest result, so there is always a filler byte behind it to
    // check.
    uint8_t result[12];
    std::memset(result, 0xEE, sizeof(result));
    const std::string label = std::string(c.Number) + " in " + std::to_string(c.Length);
    if (!c.Written) {
      ExpectRaises([&] { Api->OCINumberToInt(Err, &number, c.Length, 2, result); }, "ORA-01426 numeric overflow",
                   label);
      continue;
    }
    ASSERT_EQ(Api->OCINumberToInt(Err, &number, c.Length, 2, result), OCI_SUCCESS) << label;
    // This hex is lower case, unlike the NUMBER hex from HexOf, and the table is written to match.
    EXPECT_EQ(ToHex(result, c.Length), c.Written) << label;
    for (size_t i = c.Length; i < sizeof(result); ++i) EXPECT_EQ(result[i], 0xEE) << label << " byte " << i;
  }
  const TOCINumberValue one = NumberOfHex("C102");
  uint8_t result[8];
  EXPECT_EQ(Api->OCINumberToInt(Err, &one, 3, 2, result), OCI_ERROR);
  double real = 0;
  float single = 0;
  // -0.25 has an exact binary form, so the results can be compared with plain equality.
  const TOCINumberValue quarter = NumberOfHex("3F4C66");
  ASSERT_EQ(Api->OCINumberToReal(Err, &quarter, 8, &real), OCI_SUCCESS);
  EXPECT_EQ(real, -0.25);
  ASSERT_EQ(Api->OCINumberToReal(Err, &quarter, 4, &single), OCI_SUCCESS);
  EXPECT_EQ(single, -0.25f);
  EXPECT_EQ(Api->OCINumberToReal(Err, &quarter, 16, &real), OCI_ERROR);
}

// The text-minimum form (TM9): plain up to 64 characters, else scientific
// with every significant digit; either is cut to the buffer less its
// terminator.  The expected texts are Python's format(Decimal(plain), "E")
// less its trailing zeros.
TEST_F(OraNetCalls, NumberTextPastSixtyFourCharactersIsScientific) {
  MakeEnvironment(0);
  struct TCase {
    std::string Plain;
    uint32_t Size;
    std::string Expected;
  };
  // Followed by 86 zeros in the table, this makes a value of 126 digits, hence the exponent 125.
  const std::string nines40(40, '9');
  // Exactly 64 characters counting the point, the longest text that stays plain. One more zero
  // makes 65 and gives "1E-64".
  const std::string fraction64 = "." + std::string(62, '0') + "1";
  const std::string whole64 = "1" + std::string(63, '0');
  // Size includes the terminator: fraction64 in a buffer of 64 loses its last digit, while whole64
  // in 65 just fits. The cut applies to the finished text and does not cause a change to
  // scientific form. In the "-1" row the plain text is over the limit even without its sign.
  const TCase cases[] = {
      {"." + std::string(129, '0') + "1", 80, "1E-130"},
      {"-." + std::string(69, '0') + "15", 80, "-1.5E-70"},
      {"999" + std::string(123, '0'), 80, "9.99E+125"},
      {nines40 + std::string(86, '0'), 80, "9." + nines40.substr(1) + "E+125"},
      {fraction64, 80, fraction64},
      {fraction64, 64, fraction64.substr(0, 63)},
      {"." + std::string(63, '0') + "1", 80, "1E-64"},
      {whole64, 80, whole64},
      {whole64, 65, whole64},
      {"1" + std::string(64, '0'), 80, "1E+64"},
      {"-1" + std::string(64, '0'), 80, "-1E+64"},
      {"12" + std::string(99, '0'), 80, "1.2E+100"},
  };
  for (const TCase& c : cases) {
    const TOCINumberValue number = [&] {
      TOCINumberValue made{};
      TOCINumber::FromText(c.Plain, made);
      return made;
    }();
    char buffer[80];
    // In and out: the buffer's size going in, the text's length without terminator coming out.
    uint32_t size = c.Size;
    ASSERT_EQ(Api->OCINumberToText(Err, &number, "TM9", 3, nullptr, 0, &size, buffer), OCI_SUCCESS) << c.Plain;
    EXPECT_EQ(std::string(buffer, size), c.Expected) << c.Plain << " in " << c.Size;
  }
}

namespace {

// Random NUMBERs of 1 to 38 significant digits, the first standing for
// 10^-130 to 10^125, made from their plain text.
std::vector<TOCINumberValue> RandomNumbers(size_t count) {
  // A fixed seed keeps the run repeatable, so a failing value turns up again with the same
  // standard library. The distributions' results are not fixed by the standard and may differ with
  // another library.
  std::mt19937 rng(91);
  const char separator = FormatSettings().DecimalSeparator;
  std::vector<TOCINumberValue> numbers;
  while (numbers.size() < count) {
    const int digits = std::uniform_int_distribution<int>(1, 38)(rng);
    const int lead = std::uniform_int_distribution<int>(-130, 125)(rng);
    // Discards a number whose last digit would lie below 10^-130. With lead -120 and 20 digits the
    // last one would stand for 10^-139. Since such draws are repeated, the loop counts accepted
    // numbers, not attempts.
    if (lead - (digits - 1) < -130) continue;
    // The first digit is never 0, otherwise lead would not be the power of the leading significant
    // digit.
    std::string d(1, static_cast<char>('1' + rng() % 9));
    while (static_cast<int>(d.size()) < digits) d += static_cast<char>('0' + rng() % 10);
    std::string text = rng() % 2 ? "-" : "";
    // Three shapes, shown with the digits 123: lead 4 appends zeros and gives 12300, lead 1 puts
    // the separator inside and gives 12.3, lead -2 puts zeros in front and gives .0123.
    if (lead >= digits - 1)
      text += d + std::string(static_cast<size_t>(lead - (digits - 1)), '0');
    else if (lead >= 0)
      text += d.substr(0, static_cast<size_t>(lead + 1)) + separator + d.substr(static_cast<size_t>(lead + 1));
    else
      text += std::string(1, separator) + std::string(static_cast<size_t>(-lead - 1), '0') + d;
    TOCINumberValue number{};
    TOCINumber::FromText(text, number);
    numbers.push_back(number);
  }
  return numbers;
}

// The double a fetch made of a NUMBER's text (plain, or scientific past 64
// characters): std::from_chars of it, as float() reads it; false for a
// whole value's text, which gave an int.
bool DoubleOfNumberText(std::string text, double& value) {
  // The text carries the decimal separator of the format settings, but std::from_chars accepts
  // only a point.
  const size_t point = text.find(FormatSettings().DecimalSeparator);
  if (point != std::string::npos) text[point] = '.';
  const size_t e = text.find('E');
  // Digits between the point and the E or the end of the text. In "1.5E-70" the point is at 1 and
  // the E at 3, which leaves 1.
  const size_t fractionDigits =
      point == std::string::npos ? 0 : (e == std::string::npos ? text.size() : e) - point - 1;
  int exponent = 0;
  // Skips a plus sign after the E, because std::from_chars does not accept one in front of an
  // integer. A minus sign is left for it to read.
  if (e != std::string::npos)
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // The value is whole when the exponent moves the point past the last fraction digit. "9.99E+125"
  // has 2 digits and exponent 125, so it is whole; "12.5" has 1 digit and exponent 0, so it is a
  // fraction. Plain "123" gives 0 against 0 and is whole too.
  if (exponent >= static_cast<int>(fractionDigits)) return false;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed; a conversion that stopped early would supply a wrong expected
  // value.
  EXPECT_TRUE(failed == std::errc() && end == text.data() + text.size()) << text;
  return true;
}

}  // namespace

// A fraction's double read from the bytes is, bit for bit, the double that
// the value's text gives, in the Direct home and client-side; a whole
// value, the infinities and null give none.  Over random values and every
// value of the NUMBER case tables.
TEST_F(OraNetCalls, NumberFractionDoubleIsTheDoubleOfItsText) {
  // The random values give breadth; the tables added after them bring in the chosen edge cases, so
  // a new row there is tested here as well.
  std::vector<TOCINumberValue> numbers = RandomNumbers(20000);
  auto add = [&numbers](const char* hex) {
    // Rows without bytes are passed over, as they hold no NUMBER to read.
    if (*hex) numbers.push_back(NumberOfHex(hex));
  };
  for (const auto& row : test::kNumberTextRows) add(row.Bytes);
  for (const auto& row : test::kNumberDoubleRows) add(row.Bytes);
  for (const auto& row : test::kNumberIntRows) add(row.Bytes);
  for (const auto& row : test::kNumberBcdRows) add(row.Bytes);
  for (const char* row : test::kNumberOrderRows) add(row);
  TOCIEnvironment* environment = Homes.GetDirectHome()->GetEnvironment(true, false, 0);
  environment->Init();
  // Held over both rounds of the loop and given back by ReleaseRef at the end, after the number
  // objects made with the environment are gone.
  environment->AddRef();
  // The null entry selects the client-side form, which works without an environment. Both forms
  // must give the same answers.
  for (TOCIEnvironment* form : {environment, static_cast<TOCIEnvironment*>(nullptr)}) {
    auto n = TOraNumber::CreateWithEnvironment(form);
    size_t fractions = 0;
    for (const TOCINumberValue& number : numbers) {
      n->SetOCINumber(number);
      const std::string text = n->GetAsString();
      double expected = 0, read = 0;
      const bool fraction = DoubleOfNumberText(text, expected);
      // Checks the decision as well as the value: TryGetFractionAsFloat must return false for
      // exactly the numbers whose text is whole.
      ASSERT_EQ(n->TryGetFractionAsFloat(read), fraction) << text;
      if (!fraction) continue;
      ++fractions;
      // Compares bit patterns, so there is no tolerance for a last-bit difference, and zeros of
      // different sign would count as different.
      EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(expected)) << text;
    }
    // Guards against an empty success: if nearly everything were classed as whole, the loop would
    // compare almost no doubles.
    EXPECT_GT(fractions, numbers.size() / 2);
    n->SetIsNull(true);
    double read = 0;
    EXPECT_FALSE(n->TryGetFractionAsFloat(read));
  }
  environment->ReleaseRef();
}

// Runs the conversion to and from text in both text forms, then assignment and comparison, and
// ends with the errors that raise.
TEST_F(OraNetCalls, NumberTextAssignAndCompare) {
  for (bool utf16 : {false, true}) {
    MakeEnvironment(utf16 ? OCI_UTF16 : 0);
    const std::string text = utf16 ? Utf16Bytes(u"-12.5") : std::string("-12.5");
    TOCINumberValue number{};
    // The number's text is in the environment's form and its length in bytes. The format "TM9" is
    // passed as narrow text with length 3 in both rounds.
    ASSERT_EQ(Api->OCINumberFromText(Err, text.data(), static_cast<uint32_t>(text.size()), "TM9", 3, nullptr, 0,
                                     &number),
              OCI_SUCCESS);
    // Digits 12 and 50, each taken from 101, give 89 and 51, or 59 33 in hex, between the exponent
    // byte and the closing 66.
    EXPECT_EQ(HexOf(number), "3E593366");
    // Copy-out: cut to the buffer less the terminator.
    struct TCase {
      uint32_t Size;
      std::string Expected;
    };
    // Size 4 leaves 3 characters, "-12", in narrow form but only 2 bytes, "-", in UTF-16. The last
    // row is the smallest buffer that holds the full text: 5 characters plus a terminator is 6
    // bytes, or 12 in UTF-16.
    const TCase cases[] = {
        {64, utf16 ? Utf16Bytes(u"-12.5") : "-12.5"},
        {4, utf16 ? Utf16Bytes(u"-") : "-12"},
        {utf16 ? 12u : 6u, utf16 ? Utf16Bytes(u"-12.5") : "-12.5"},
    };
    for (const TCase& c : cases) {
      char buffer[80];
      std::memset(buffer, 'x', sizeof(buffer));
      uint32_t size = c.Size;
      ASSERT_EQ(Api->OCINumberToText(Err, &number, "TM9", 3, nullptr, 0, &size, buffer), OCI_SUCCESS);
      EXPECT_EQ(size, c.Expected.size()) << c.Size;
      EXPECT_EQ(ToHex(std::string_view(buffer, size)), ToHex(c.Expected)) << c.Size;
      EXPECT_EQ(buffer[size], '\0');
    }
  }
  // The calls at the end of the test pass narrow text, so the UTF-16 form of the last round has to
  // be switched off.
  SetUtf16(false);
  const TOCINumberValue a = NumberOfHex("C102");
  const TOCINumberValue b = NumberOfHex("3E6466");
  TOCINumberValue copy{};
  ASSERT_EQ(Api->OCINumberAssign(Err, &b, &copy), OCI_SUCCESS);
  // Compares the entire structure, including the bytes beyond Length, so the assignment must carry
  // those over too.
  EXPECT_EQ(std::memcmp(&copy, &b, sizeof(copy)), 0);
  // Starts with a value that no comparison returns, so a result that was never written is noticed.
  int32_t result = 7;
  ASSERT_EQ(Api->OCINumberCmp(Err, &a, &b, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(Api->OCINumberCmp(Err, &b, &a, &result), OCI_SUCCESS);
  EXPECT_EQ(result, -1);
  ASSERT_EQ(Api->OCINumberCmp(Err, &b, &copy, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 0);
  // Value errors reach the engine as exceptions, not statuses.
  TOCINumberValue bad{};
  // A NUMBER has 1 to 21 bytes, so 22 and 0 are the nearest invalid lengths on either side.
  bad.Length = 22;
  ExpectRaises([&] { Api->OCINumberCmp(Err, &a, &bad, &result); }, SOraNumberInvalidBytes, "length 22");
  bad.Length = 0;
  ExpectRaises([&] { Api->OCINumberToText(Err, &bad, nullptr, 0, nullptr, 0, nullptr, nullptr); },
               SOraNumberInvalidBytes, "length 0");
  // The scientific form is produced for long values but not accepted as input under these
  // arguments.
  ExpectRaises([&] { Api->OCINumberFromText(Err, "1e5", 3, nullptr, 0, nullptr, 0, &copy); },
               "'1e5' is not a valid Oracle Number value", "1e5");
}

// Follows one value without a zone and two with a zone through construction, reading, text in both
// forms, comparison and assignment. The narrow part comes first; after SetUtf16 the texts passed
// in and out are UTF-16LE with lengths in bytes.
TEST_F(OraNetCalls, DateTimeRoutines) {
  void* stamp = Descriptor(OCI_DTYPE_TIMESTAMP);
  void* zoned = Descriptor(OCI_DTYPE_TIMESTAMP_TZ);
  void* other = Descriptor(OCI_DTYPE_TIMESTAMP_TZ);
  // 29 February exists because 2024 is a leap year, so OCIDateTimeCheck below must report 0. The
  // fraction is in nanoseconds, and no zone text is given.
  ASSERT_EQ(Api->OCIDateTimeConstruct(Env, Err, stamp, 2024, 2, 29, 13, 45, 30, 123456789, nullptr, 0), OCI_SUCCESS);
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0, valid = 99;
  ASSERT_EQ(Api->OCIDateTimeGetDate(Env, Err, stamp, &year, &month, &day), OCI_SUCCESS);
  EXPECT_EQ(std::make_tuple(year, month, day), std::make_tuple(int16_t{2024}, uint8_t{2}, uint8_t{29}));
  ASSERT_EQ(Api->OCIDateTimeGetTime(Env, Err, stamp, &hour, &minute, &second, &fraction), OCI_SUCCESS);
  EXPECT_EQ(std::make_tuple(hour, minute, second, fraction),
            std::make_tuple(uint8_t{13}, uint8_t{45}, uint8_t{30}, uint32_t{123456789}));
  ASSERT_EQ(Api->OCIDateTimeCheck(Env, Err, stamp, &valid), OCI_SUCCESS);
  EXPECT_EQ(valid, 0u);

  const char* format = "YYYY-MM-DD HH24:MI:SS.FF";
  struct TCase {
    uint32_t Size;
    uint8_t Precision;
    const char* Expected;
  };
  // Precision sets the number of fraction digits, so 3 cuts .123456789 to .123. Size counts the
  // terminator: 11 leaves the 10 characters of the date, and 1 leaves an empty text, still
  // terminated.
  const TCase cases[] = {
      {64, 9, "2024-02-29 13:45:30.123456789"},
      {64, 3, "2024-02-29 13:45:30.123"},
      {11, 9, "2024-02-29"},
      {1, 9, ""},
  };
  for (const TCase& c : cases) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof(buffer));
    uint32_t size = c.Size;
    ASSERT_EQ(Api->OCIDateTimeToText(Env, Err, stamp, format, static_cast<uint8_t>(std::strlen(format)),
                                     c.Precision, nullptr, 0, &size, buffer),
              OCI_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), c.Expected) << c.Size;
    EXPECT_EQ(buffer[size], '\0') << c.Size;
  }

  // Zone text arrives in the caller's form; UTF-16 here.
  SetUtf16(true);
  const std::string zone = Utf16Bytes(u"+05:30");
  // The length is the byte count, 12 for the six characters of the zone.
  ASSERT_EQ(Api->OCIDateTimeConstruct(Env, Err, zoned, 2001, 12, 31, 23, 0, 0, 0, zone.data(), zone.size()),
            OCI_SUCCESS);
  int8_t zoneHour = 0, zoneMinute = 0;
  ASSERT_EQ(Api->OCIDateTimeGetTimeZoneOffset(Env, Err, zoned, &zoneHour, &zoneMinute), OCI_SUCCESS);
  EXPECT_EQ(zoneHour, 5);
  EXPECT_EQ(zoneMinute, 30);
  // The same cutting rule as for numbers: a buffer of 8 bytes keeps 2 for the terminator, and the
  // remaining 6 hold "+05".
  for (auto [size, expected] : {std::pair{64u, Utf16Bytes(u"+05:30")}, std::pair{8u, Utf16Bytes(u"+05")}}) {
    uint8_t buffer[64];
    uint32_t length = size;
    ASSERT_EQ(Api->OCIDateTimeGetTimeZoneName(Env, Err, zoned, buffer, &length), OCI_SUCCESS);
    EXPECT_EQ(ToHex(buffer, length), ToHex(expected)) << size;
  }
  const std::string text = Utf16Bytes(u"2001-12-31 23:00:00 +05:30");
  const std::string model = Utf16Bytes(u"YYYY-MM-DD HH24:MI:SS TZH:TZM");
  // The format's length is passed in a uint8_t and counts bytes, so a UTF-16 format may have at
  // most 127 characters. This one has 29, or 58 bytes.
  ASSERT_EQ(Api->OCIDateTimeFromText(Env, Err, text.data(), text.size(), model.data(),
                                     static_cast<uint8_t>(model.size()), nullptr, 0, other),
            OCI_SUCCESS);
  int32_t result = 9;
  ASSERT_EQ(Api->OCIDateTimeCompare(Env, Err, zoned, other, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 0);
  // Copies stamp into other, and the target takes on the source's kind: a descriptor allocated
  // with a zone holds a value without one afterwards. The comparison that follows depends on it,
  // since values of different kinds cannot be compared.
  ASSERT_EQ(Api->OCIDateTimeAssign(Env, Err, stamp, other), OCI_SUCCESS);
  EXPECT_EQ(TNetHandle::HandleAs<TNetTimestampDescriptor>(other)->Value.DescriptorType(), OCI_DTYPE_TIMESTAMP);
  ASSERT_EQ(Api->OCIDateTimeCompare(Env, Err, stamp, other, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 0);
  // Value errors pass to the engine as exceptions.
  ExpectRaises([&] { Api->OCIDateTimeCompare(Env, Err, stamp, zoned, &result); }, SOra01870, "kinds differ");
  // A value without a zone has no offset, and asking for one raises instead of returning zero.
  ExpectRaises([&] { Api->OCIDateTimeGetTimeZoneOffset(Env, Err, stamp, &zoneHour, &zoneMinute); }, SOra01878,
               "no zone");
  // One type serves for all three, although two were allocated as zoned; TearDown's count confirms
  // that they are freed all the same.
  for (void* descriptor : {stamp, zoned, other}) Api->OCIDescriptorFree(descriptor, OCI_DTYPE_TIMESTAMP);
}

// The exception to the rule that value errors raise: when a stored value cannot be turned into
// text, the routine returns OCI_ERROR, and the reason is left in the error handle for the caller
// to fetch.
TEST_F(OraNetCalls, DateTimeToTextRecordsAConversionFailure) {
  void* stamp = Descriptor(OCI_DTYPE_TIMESTAMP);
  // February 30th, stored as the wire might send it.
  const TBytes bytes = FromHex("78 7B 02 1E 01 01 01");
  // Puts the bytes straight into the descriptor, without going through OCIDateTimeConstruct.
  TNetHandle::HandleAs<TNetTimestampDescriptor>(stamp)->Value.SetBytes(bytes);
  uint32_t valid = 0;
  ASSERT_EQ(Api->OCIDateTimeCheck(Env, Err, stamp, &valid), OCI_SUCCESS);
  // The result is a set of flags, so the one for the day is tested by itself and others may be set
  // as well.
  EXPECT_NE(valid & dtcInvalidDay, 0u);
  char buffer[64] = "untouched";
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(Api->OCIDateTimeToText(Env, Err, stamp, "YYYY-MM-DD", 10, 0, nullptr, 0, &size, buffer), OCI_ERROR);
  EXPECT_EQ(StoredError(), std::make_pair(1877, std::string("ORA-01877: string is too long for internal buffer\n")));
  // No part of a text may be written when the conversion fails.
  EXPECT_STREQ(buffer, "untouched");
  Api->OCIDescriptorFree(stamp, OCI_DTYPE_TIMESTAMP);
}

// Covers both kinds of interval: setting and reading parts, text with its cutting rules,
// comparison and assignment. Using a routine of the wrong kind gives a status, while mixing kinds
// in an assignment or comparison raises.
TEST_F(OraNetCalls, IntervalRoutines) {
  void* ym = Descriptor(OCI_DTYPE_INTERVAL_YM);
  void* ds = Descriptor(OCI_DTYPE_INTERVAL_DS);
  void* ym2 = Descriptor(OCI_DTYPE_INTERVAL_YM);
  int32_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
  ASSERT_EQ(Api->OCIIntervalSetYearMonth(Env, Err, 2, 5, ym), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIIntervalGetYearMonth(Env, Err, &years, &months, ym), OCI_SUCCESS);
  EXPECT_EQ(std::make_pair(years, months), std::make_pair(2, 5));
  ASSERT_EQ(Api->OCIIntervalSetDaySecond(Env, Err, 1, 2, 3, 4, 500000000, ds), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIIntervalGetDaySecond(Env, Err, &days, &hours, &minutes, &seconds, &fraction, ds), OCI_SUCCESS);
  EXPECT_EQ(std::make_tuple(days, hours, minutes, seconds, fraction), std::make_tuple(1, 2, 3, 4, 500000000));
  // The kind of the other routine is refused.
  EXPECT_EQ(Api->OCIIntervalSetYearMonth(Env, Err, 1, 1, ds), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIIntervalGetYearMonth(Env, Err, &years, &months, ds), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIIntervalSetDaySecond(Env, Err, 1, 0, 0, 0, 0, ym), OCI_INVALID_HANDLE);
  EXPECT_EQ(Api->OCIIntervalGetDaySecond(Env, Err, &days, &hours, &minutes, &seconds, &fraction, ym),
            OCI_INVALID_HANDLE);
  // The refused read must leave the outputs alone, so the values from the first successful read
  // are still there.
  EXPECT_EQ(std::make_pair(years, months), std::make_pair(2, 5));

  struct TCase {
    void* Interval;
    uint8_t Leading;
    uint8_t Fraction;
    size_t Size;
    const char* Expected;
  };
  // Leading is the minimum width of the first field, so 4 turns 02 into 0002, and Fraction the
  // number of digits after the seconds. Sizes include the terminator: 4 leaves "+02" and 10 leaves
  // "+01 02:03".
  const TCase cases[] = {
      {ym, 2, 0, 32, "+02-05"},
      {ym, 4, 0, 32, "+0002-05"},
      {ym, 2, 0, 4, "+02"},
      {ds, 2, 6, 32, "+01 02:03:04.500000"},
      {ds, 2, 6, 10, "+01 02:03"},
  };
  for (const TCase& c : cases) {
    char buffer[40];
    std::memset(buffer, 'x', sizeof(buffer));
    // Unlike the number and date-time routines, the buffer size goes in by value and the text's
    // length comes back through a separate output.
    size_t length = 99;
    ASSERT_EQ(Api->OCIIntervalToText(Env, Err, c.Interval, c.Leading, c.Fraction, buffer, c.Size, &length),
              OCI_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), c.Expected) << c.Expected;
    EXPECT_EQ(buffer[length], '\0');
  }
  uint32_t valid = 99;
  ASSERT_EQ(Api->OCIIntervalCheck(Env, Err, ds, &valid), OCI_SUCCESS);
  EXPECT_EQ(valid, 0u);

  SetUtf16(true);
  const std::string text = Utf16Bytes(u"-1-3");
  ASSERT_EQ(Api->OCIIntervalFromText(Env, Err, text.data(), text.size(), ym2), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIIntervalGetYearMonth(Env, Err, &years, &months, ym2), OCI_SUCCESS);
  // The sign belongs to the whole interval, so both parts come back negative.
  EXPECT_EQ(std::make_pair(years, months), std::make_pair(-1, -3));
  char16_t wide[16] = {};
  size_t length = 0;
  ASSERT_EQ(Api->OCIIntervalToText(Env, Err, ym2, 1, 0, wide, sizeof(wide), &length), OCI_SUCCESS);
  // The length is in bytes even for UTF-16, so it is halved to count characters. The months are
  // padded to two digits although "-1-3" was read.
  EXPECT_EQ(std::u16string(wide, length / 2), u"-1-03");
  int32_t result = 9;
  ASSERT_EQ(Api->OCIIntervalCompare(Env, Err, ym, ym2, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 1);
  // Copies ym into ym2, after which the two compare as equal.
  ASSERT_EQ(Api->OCIIntervalAssign(Env, Err, ym, ym2), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIIntervalCompare(Env, Err, ym, ym2, &result), OCI_SUCCESS);
  EXPECT_EQ(result, 0);
  // Assignment does not change the target's kind here, in contrast to OCIDateTimeAssign, which
  // lets the target take the source's.
  ExpectRaises([&] { Api->OCIIntervalAssign(Env, Err, ds, ym); }, SOraIntervalNotComparable, "assign across kinds");
  ExpectRaises([&] { Api->OCIIntervalCompare(Env, Err, ds, ym, &result); }, SOraIntervalNotComparable,
               "compare across kinds");
  // The day-to-second descriptor is freed under the other interval type as well; the type makes no
  // difference for it.
  for (void* descriptor : {ym, ds, ym2}) Api->OCIDescriptorFree(descriptor, OCI_DTYPE_INTERVAL_YM);
}

// One routine serves both kinds: the descriptor decides whether the number counts years or days.
TEST_F(OraNetCalls, IntervalFromNumberSetsTheValue) {
  void* ym = Descriptor(OCI_DTYPE_INTERVAL_YM);
  void* ds = Descriptor(OCI_DTYPE_INTERVAL_DS);
  struct TCase {
    const char* Number;
    int32_t Years, Months;                             // YEAR TO MONTH
    int32_t Days, Hours, Minutes, Seconds, Fraction;  // DAY TO SECOND
  };
  // 1.5 is 1 year and 6 months for one kind, 1 day and 12 hours for the other. The rows run in
  // this order on the same two descriptors, so each also shows that the value left by the row
  // before is replaced in full.
  const TCase cases[] = {
      {"C10233", 1, 6, 1, 12, 0, 0, 0},     // 1.5
      {"3E6466", -1, 0, -1, 0, 0, 0, 0},    // -1
      {"80", 0, 0, 0, 0, 0, 0, 0},          // zero clears a value set before
  };
  // Every part starts as 7, so a part that the first conversion failed to set would show up.
  ASSERT_EQ(Api->OCIIntervalSetYearMonth(Env, Err, 7, 7, ym), OCI_SUCCESS);
  ASSERT_EQ(Api->OCIIntervalSetDaySecond(Env, Err, 7, 7, 7, 7, 7, ds), OCI_SUCCESS);
  for (const TCase& c : cases) {
    TOCINumberValue number = NumberOfHex(c.Number);
    // Left without a start value: the ASSERTs on the reading calls end the test before any of them
    // could be used unset.
    int32_t years, months, days, hours, minutes, seconds, fraction;
    ASSERT_EQ(Api->OCIIntervalFromNumber(Env, Err, ym, &number), OCI_SUCCESS);
    ASSERT_EQ(Api->OCIIntervalGetYearMonth(Env, Err, &years, &months, ym), OCI_SUCCESS);
    EXPECT_EQ(std::make_pair(years, months), std::make_pair(c.Years, c.Months)) << c.Number;
    ASSERT_EQ(Api->OCIIntervalFromNumber(Env, Err, ds, &number), OCI_SUCCESS);
    ASSERT_EQ(Api->OCIIntervalGetDaySecond(Env, Err, &days, &hours, &minutes, &seconds, &fraction, ds), OCI_SUCCESS);
    EXPECT_EQ(std::make_tuple(days, hours, minutes, seconds, fraction),
              std::make_tuple(c.Days, c.Hours, c.Minutes, c.Seconds, c.Fraction))
        << c.Number;
  }
  for (void* descriptor : {ym, ds}) Api->OCIDescriptorFree(descriptor, OCI_DTYPE_INTERVAL_DS);
}
