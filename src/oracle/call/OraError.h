// Oracle errors: the status of a call-interface function turned into text
// and, when it is a failure, into an exception.
//
// Calls through the function table return a status and leave their error in
// an error handle; GetErrorText reads that error through the table's
// OCIErrorGet entry (a client-library function or a direct-mode routine),
// and CheckStatus raises it as EOraError, whose code is the positive Oracle
// error number (1017 for ORA-01017).  A success (0) or success-with-info (1)
// status never raises here; the engine's own check decides what to do with
// the information of status 1.  Failures of the client-interface set-up
// (home, library, version, environment) are plain exceptions without a code,
// raised with RaiseOCIException.
//
// Everything here is stateless; the error text is read into a buffer of the
// call's own, so any thread may check its own statuses.
#pragma once

#include <cstdint>
#include <string>

#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"

namespace kx {

// The Oracle error: ErrorCode is the positive Oracle error number.
struct EOraError : TExceptionClass<EOraError, EKxError, "EOraError"> {
  using TExceptionClass::TExceptionClass;
};

// The error-text buffer handed to OCIErrorGet holds this many characters
// (bytes in an 8-bit environment, UTF-16 units in a UTF-16 one).
inline constexpr uint32_t kOraErrorTextChars = 1024;

class TOraError {
 public:
  // The error code of a status (0 for status 0, otherwise positive) and its
  // message.  Status 0 leaves the message as it was.  Statuses 1, 100 and -1
  // read record 1 of the error handle through errorGet (UTF-16 text when
  // unicode, converted to UTF-8); the others have fixed texts:
  // "OCI_NEED_DATA" (99), "OCI_INVALID_HANDLE" (-2, code 2) and
  // "Unknown error: ORA-<status>".  An exception of errorGet passes out.
  static int32_t GetErrorText(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle,
                              std::string& message);
  // Nothing for statuses 0 and 1; otherwise raises EOraError with the code
  // and the message less its trailing characters below 33.
  static void CheckStatus(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle);
  // Nothing for status 0, else CheckStatus.
  static void Check(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle);
};

[[noreturn]] void RaiseOraError(int32_t errorCode, const std::string& message);
// A plain exception (no error code) with the message.
[[noreturn]] void RaiseOCIException(const std::string& message);

}  // namespace kx
