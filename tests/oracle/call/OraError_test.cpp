// Oracle errors: status to code and text, and which statuses raise.
#include "oracle/call/OraError.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/KxExceptions.h"

using namespace kx;

namespace oracall_error_test {

// What the fake OCIErrorGet answers and what it was asked.
struct TFakeErrorGet {
  // The status the fake returns, which is separate from the status that made the code under test
  // ask for the error.
  int32_t Result = OCI_SUCCESS;
  int32_t Code = 0;
  std::vector<uint8_t> Text;  // copied into the buffer as given, then a zero unit
  bool Throw = false;
  bool FillWholeBuffer = false;  // no terminator at all

  int Calls = 0;
  void* Handle = nullptr;
  uint32_t Record = 0;
  uint32_t BufferSize = 0;
  uint32_t HandleType = 0;
  // Whether the first two bytes were zero on entry, enough for an empty string in 8-bit and in
  // UTF-16 form.
  bool BufferCleared = false;
};
// The fake is passed as a plain function and has no context argument, so its script and its record
// live in this global. Each test assigns a fresh value before a call, or counts and texts would
// carry over.
TFakeErrorGet Fake;

int32_t FakeErrorGet(void* handle, uint32_t record, void* sqlState, int32_t* errorCode, void* buffer,
                     uint32_t bufferSize, uint32_t handleType) {
  (void)sqlState;
  ++Fake.Calls;
  Fake.Handle = handle;
  Fake.Record = record;
  Fake.BufferSize = bufferSize;
  Fake.HandleType = handleType;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Has to be looked at before anything is written to the buffer below.
  Fake.BufferCleared = bytes[0] == 0 && bytes[1] == 0;
  // Leaves before the code or the text is written, so the caller sees its outputs as it had set
  // them.
  if (Fake.Throw) throw Exception("error-get failed");
  if (Fake.FillWholeBuffer) {
    std::memset(buffer, 'A', bufferSize);
  } else {
    // The size is not checked against bufferSize: a test text must leave at least two bytes for
    // the terminator. An empty text skips the copy, since its data pointer may be null.
    if (!Fake.Text.empty()) std::memcpy(buffer, Fake.Text.data(), Fake.Text.size());
    // Two zero bytes end the text in either form, as one UTF-16 unit or as an 8-bit terminator
    // with a spare byte.
    bytes[Fake.Text.size()] = 0;
    bytes[Fake.Text.size() + 1] = 0;
  }
  *errorCode = Fake.Code;
  return Fake.Result;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// UTF-16LE of an ASCII text.
std::vector<uint8_t> Utf16Ascii(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    // The low byte comes first and the high byte is zero, which is right only for characters below
    // 0x80.
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace oracall_error_test

using oracall_error_test::Bytes;
using oracall_error_test::Fake;
using oracall_error_test::FakeErrorGet;
using oracall_error_test::TFakeErrorGet;
using oracall_error_test::Utf16Ascii;

// Covers the two stages of the translation: the status decides whether the error handle is asked
// at all, and the result of that call decides which code and text are used.
TEST(OraError, StatusToCodeAndText) {
  struct TCase {
    const char* Label;
    int32_t Status;
    int32_t Result;  // of the error-get call
    int32_t Code;    // written by it
    std::vector<uint8_t> Text;
    bool Unicode;
    int32_t ExpectedCode;
    std::string ExpectedText;
    bool ErrorGetCalled;
  };
  // The closing newline is part of the expected text because GetErrorText returns what the client
  // gave. Trimming happens only when an exception is raised.
  const std::string ora1017 = "ORA-01017: invalid username/password; logon denied\n";
  // Statuses -1, 1 and 100 ask the error handle; the others get a fixed text or "Unknown error:
  // ORA-" followed by the status, hence the double dash in "ORA--3123". Codes are returned without
  // their sign, and INT32_MIN, which has no positive counterpart, becomes INT32_MAX. When the
  // error call itself fails, digits after "ORA-" win over the reported code: "ORA-00942" gives 942
  // instead of 5, while "ORA-x1234" has none and -5 becomes 5.
  const TCase cases[] = {
      {"success", 0, 0, 0, {}, false, 0, "(unchanged)", false},
      {"server error", -1, 0, 1017, Bytes(ora1017), false, 1017, ora1017, true},
      {"server error, UTF-16", -1, 0, 1017, Utf16Ascii(ora1017), true, 1017, ora1017, true},
      {"no text", -1, 0, 904, {}, false, 904, "ORA-904", true},
      {"info", 1, 0, 24344, Bytes("ORA-24344: success with compilation error"), false, 24344,
       "ORA-24344: success with compilation error", true},
      {"no data status", 100, 0, 1403, Bytes("ORA-01403: no data found"), false, 1403, "ORA-01403: no data found",
       true},
      {"error-get says info", -1, 1, 7, Bytes("x"), false, 7, "OCI_SUCCESS_WITH_INFO", true},
      {"error-get has no record", -1, 100, 0, {}, false, 0, "OCI_NO_DATA", true},
      {"error-get fails, ORA text", -1, -1, 5, Bytes("ORA-00942: table or view does not exist"), false, 942,
       "ORA-00942: table or view does not exist", true},
      {"error-get fails, other text", -1, -1, -5, Bytes("ORA-x1234"), false, 5, "ORA-x1234", true},
      {"error-get fails, short text", -1, -1, 5, Bytes("ORA-"), false, 5, "ORA-", true},
      {"error-get invalid handle", -1, -2, 12, Bytes("kept"), false, 12, "kept", true},
      {"need data", 99, 0, 0, {}, false, 99, "OCI_NEED_DATA", false},
      {"invalid handle", -2, 0, 0, {}, false, 2, "OCI_INVALID_HANDLE", false},
      {"unexpected negative", -3123, 0, 0, {}, false, 3123, "Unknown error: ORA--3123", false},
      {"unexpected positive", 7, 0, 0, {}, false, 7, "Unknown error: ORA-7", false},
      {"lowest status", INT32_MIN, 0, 0, {}, false, INT32_MAX, "Unknown error: ORA--2147483648", false},
  };
  // Only its address matters: the fake records the pointer, and the test compares it to see that
  // the handle is passed through unchanged.
  int handle = 0;
  for (const TCase& c : cases) {
    Fake = TFakeErrorGet();
    Fake.Result = c.Result;
    Fake.Code = c.Code;
    Fake.Text = c.Text;
    // A recognisable start value, so that the success row can show that the message is not even
    // cleared.
    std::string message = "(unchanged)";
    const int32_t code = TOraError::GetErrorText(FakeErrorGet, c.Status, c.Unicode, &handle, message);
    EXPECT_EQ(code, c.ExpectedCode) << c.Label;
    EXPECT_EQ(message, c.ExpectedText) << c.Label;
    EXPECT_EQ(Fake.Calls, c.ErrorGetCalled ? 1 : 0) << c.Label;
    // The recorded arguments mean something only if the fake ran; otherwise they still hold their
    // defaults.
    if (Fake.Calls) {
      EXPECT_EQ(Fake.Handle, &handle) << c.Label;
      EXPECT_EQ(Fake.Record, 1u) << c.Label;
      EXPECT_EQ(Fake.HandleType, OCI_HTYPE_ERROR) << c.Label;
      // Both sizes are in bytes and hold 1024 units: 1024 x 1 for 8-bit and 1024 x 2 for UTF-16.
      EXPECT_EQ(Fake.BufferSize, c.Unicode ? 2048u : 1024u) << c.Label;
      EXPECT_TRUE(Fake.BufferCleared) << c.Label;
    }
  }
}

// A client that fills the buffer to the last byte leaves no terminator to stop at, so the length
// must be bounded by the buffer size.
TEST(OraError, TextWithoutTerminatorStaysInTheBuffer) {
  for (bool unicode : {false, true}) {
    Fake = TFakeErrorGet();
    Fake.FillWholeBuffer = true;
    std::string message;
    // The null handle is fine here because the fake only records it.
    TOraError::GetErrorText(FakeErrorGet, OCI_ERROR, unicode, nullptr, message);
    // 8-bit: 1024 "A"; UTF-16: 1024 units of 0x4141, three UTF-8 bytes each.
    EXPECT_EQ(message.size(), unicode ? 3072u : 1024u) << unicode;
  }
}

// Statuses 0 and 1 pass and each failing status becomes an EOraError with the translated code and
// text.
TEST(OraError, OnlyFailuresRaise) {
  int handle = 0;
  for (int32_t status : {0, 1}) {
    Fake = TFakeErrorGet();
    // An answer is prepared even though nothing may be raised, so a check that wrongly reported
    // success with information would show up with this code.
    Fake.Code = 24344;
    Fake.Text = Bytes("ORA-24344: success with compilation error");
    EXPECT_NO_THROW(TOraError::CheckStatus(FakeErrorGet, status, false, &handle)) << status;
    EXPECT_NO_THROW(TOraError::Check(FakeErrorGet, status, false, &handle)) << status;
  }
  struct TCase {
    int32_t Status;
    std::string Text;
    int32_t Code;
    std::string Expected;
    int32_t ExpectedCode;
  };
  // The first row ends in a carriage return, newline, space and tab, all of which must be gone
  // from the exception text. The row for 100 expects code 0, since the code comes from the error
  // call and not from the status.
  const TCase raising[] = {
      {-1, "ORA-01017: invalid username/password; logon denied\r\n \t", 1017,
       "ORA-01017: invalid username/password; logon denied", 1017},
      {100, "", 0, "OCI_NO_DATA", 0},
      {-2, "", 0, "OCI_INVALID_HANDLE", 2},
      {99, "", 0, "OCI_NEED_DATA", 99},
      {-3123, "", 0, "Unknown error: ORA--3123", 3123},
  };
  for (const TCase& c : raising) {
    Fake = TFakeErrorGet();
    // An empty text in the table makes the fake report that it has no record. This matters for
    // status 100; the three rows below it get their text without asking the fake.
    Fake.Result = c.Text.empty() ? OCI_NO_DATA : OCI_SUCCESS;
    Fake.Code = c.Code;
    Fake.Text = Bytes(c.Text);
    try {
      TOraError::Check(FakeErrorGet, c.Status, false, &handle);
      ADD_FAILURE() << c.Status << ": no exception";
    } catch (const EOraError& e) {
      EXPECT_EQ(e.Message(), c.Expected) << c.Status;
      EXPECT_STREQ(e.ClassName(), "EOraError");
      EXPECT_EQ(e.ErrorCode, c.ExpectedCode) << c.Status;
    }
  }
}

// An exception out of the error call is passed on as it is, not wrapped in an EOraError.
TEST(OraError, ErrorGetExceptionPassesOut) {
  Fake = TFakeErrorGet();
  Fake.Throw = true;
  std::string message = "before";
  try {
    TOraError::GetErrorText(FakeErrorGet, OCI_ERROR, true, nullptr, message);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "error-get failed");
  }
  // The output is assigned only once a text has been obtained, so the caller's string survives the
  // failure.
  EXPECT_EQ(message, "before");
}

// Separates the two ways to raise: one carries an Oracle code, the other is a plain Exception with
// only a text.
TEST(OraError, RaisingRoutines) {
  try {
    RaiseOraError(12154, "ORA-12154: TNS:could not resolve the connect identifier specified");
    ADD_FAILURE() << "RaiseOraError: no exception";
  } catch (const EOraError& e) {
    EXPECT_EQ(e.ErrorCode, 12154);
    EXPECT_EQ(e.Message(), "ORA-12154: TNS:could not resolve the connect identifier specified");
  }
  try {
    RaiseOCIException("OCI is not loaded.");
    // The handler for EKxError must stand before the one for Exception; in the other order the
    // base handler would catch a coded exception as well and hide the difference.
    ADD_FAILURE() << "RaiseOCIException: no exception";
  } catch (const EKxError&) {
    ADD_FAILURE() << "a plain exception carries no code";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "OCI is not loaded.");
  }
}
