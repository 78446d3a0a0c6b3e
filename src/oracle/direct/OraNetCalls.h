// The direct-mode routines behind the function table: handles and
// descriptors, attributes, the error handle, and the NUMBER, date-time and
// interval values.
//
// Each routine has the calling shape of the call-interface function whose
// entry it fills (OraCallProto.h) and works on the handle objects of
// OraNetHandles.h, taking every handle it receives as the object it stands
// for (no check).  RegisterDirectOCIRoutines, a start-up step, stores them in
// the registration table of the direct-mode function table
// (DirectOCIRoutines(), OraDirectAPI.h), from which TDirectAPI fills its
// entries; entries of routines not registered here keep their placeholder.
//
// Texts cross these routines in the form the environment chose: UTF-16LE
// with byte lengths in a UTF-16 environment, otherwise 8-bit bytes.  The
// value routines take the environment from the owner of the error handle.
// Text handed back is cut to the caller's buffer less its terminator and
// terminated; the caller's length becomes the bytes written.
//
// Failures: an unsupported handle type, descriptor type or attribute gives
// OCI_INVALID_HANDLE and records nothing.  The value routines let the
// exceptions of the value formats through to the engine (their ORA texts
// are the value formats'), except DirectOCIDateTimeToText, which records a
// conversion failure as ORA-01877 and returns OCI_ERROR.  The routines keep
// no state and take no lock; a handle must not be used by two threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oracle/call/OraCallProto.h"

namespace kx {

inline constexpr int32_t kNetStringTooLongCode = 1877;
inline constexpr const char* SNetStringTooLong = "ORA-01877: string is too long for internal buffer\n";

// ---- handles, descriptors, attributes ----

int32_t DirectOCIAttrGet(const void* handle, uint32_t handleType, void* value, uint32_t* size, uint32_t attribute,
                         void* errorHandle);
// The first 4 bytes of the value are cleared first.
int32_t DirectOCIAttrGetInt(const void* handle, uint32_t handleType, void* value, uint32_t* size,
                            uint32_t attribute, void* errorHandle);
int32_t DirectOCIAttrSet(void* handle, uint32_t handleType, void* value, uint32_t size, uint32_t attribute,
                         void* errorHandle);
int32_t DirectOCIAttrSetInt(void* handle, uint32_t handleType, void* value, uint32_t size, uint32_t attribute,
                            void* errorHandle);
int32_t DirectOCIDescriptorAlloc(const void* parent, void** descriptor, uint32_t type, size_t extraMemorySize,
                                 void** userMemory);
// Descriptors of type 53 (OCI_DTYPE_PARAM) belong to their maker and are
// left alone.
int32_t DirectOCIDescriptorFree(void* descriptor, uint32_t type);
// Reports the handle's one current error whatever the record number: its
// code, and its message cut to the buffer and terminated; OCI_NO_DATA (the
// buffer untouched) when there is none; OCI_INVALID_HANDLE for a handle
// type other than 2.  Reading does not clear the error.
int32_t DirectOCIErrorGet(void* handle, uint32_t recordNumber, void* sqlState, int32_t* errorCode, void* buffer,
                          uint32_t bufferSize, uint32_t handleType);
// The out argument is left as it was for an unsupported type.
int32_t DirectOCIHandleAlloc(const void* parent, void** handle, uint32_t type, size_t extraMemorySize,
                             void** userMemory);
// Frees any handle object, whatever the type argument says.
int32_t DirectOCIHandleFree(void* handle, uint32_t type);
int32_t DirectOCIParamGet(const void* handle, uint32_t handleType, void* errorHandle, void** descriptor,
                          uint32_t position);
// Stores the connect text in the server handle; nothing goes on the network.
int32_t DirectOCIServerAttach(void* server, void* errorHandle, const void* connectText, int32_t connectTextLength,
                              uint32_t mode);
// Nothing: the logoff closes the transport.
int32_t DirectOCIServerDetach(void* server, void* errorHandle, uint32_t mode);

// ---- session and transaction (the service context, OraNetServiceContext.h) ----

// Stores the session handle in the service context, then its Logon with the
// mode (connect, negotiate, network services, authenticate); the
// credentials type is not used.
int32_t DirectOCISessionBegin(void* serviceContext, void* errorHandle, void* session, uint32_t credentials,
                              uint32_t mode);
// The service context's Logoff (function 9, then disconnect).
int32_t DirectOCISessionEnd(void* serviceContext, void* errorHandle, void* session, uint32_t mode);
// The service context's ChangePassword; texts in the environment's form
// (UTF-16 or UTF-8), lengths in bytes.
int32_t DirectOCIPasswordChange(void* serviceContext, void* errorHandle, const void* userName,
                                uint32_t userNameLength, const void* oldPassword, uint32_t oldPasswordLength,
                                const void* newPassword, uint32_t newPasswordLength, uint32_t mode);
// Commit (function 14) and rollback (15); the flags are not used.
int32_t DirectOCITransCommit(void* serviceContext, void* errorHandle, uint32_t flags);
int32_t DirectOCITransRollback(void* serviceContext, void* errorHandle, uint32_t flags);
// The service context's Break, from any thread while a call of the session
// runs.
int32_t DirectOCIBreak(void* serviceContext, void* errorHandle);
// The server's banner (GetVersionBanner) of a service context; the handle
// type is not checked.
int32_t DirectOCIServerVersion(void* handle, void* errorHandle, void* buffer, uint32_t bufferSize,
                               uint8_t handleType);
int32_t DirectOCIEnvCreate(void** environment, uint32_t mode, void* context, TOCIMalloc mallocCallback,
                           TOCIRealloc reallocCallback, TOCIMfree freeCallback, size_t extraMemorySize,
                           void** userMemory);

// ---- NUMBER (OCINumber: a length byte and up to 21 value bytes) ----

int32_t DirectOCINumberAssign(void* errorHandle, const void* from, void* to);
int32_t DirectOCINumberCmp(void* errorHandle, const void* number1, const void* number2, int32_t* result);
// Signed integers of 1, 2, 4 or 8 bytes; another length gives OCI_ERROR.
int32_t DirectOCINumberFromInt(void* errorHandle, const void* integer, uint32_t integerLength, uint32_t signFlag,
                               void* number);
// A float of 4 bytes or a double of 8; another length gives OCI_ERROR.
int32_t DirectOCINumberFromReal(void* errorHandle, const void* real, uint32_t realLength, void* number);
int32_t DirectOCINumberFromText(void* errorHandle, const void* text, uint32_t textLength, const void* format,
                                uint32_t formatLength, const void* nlsParams, uint32_t nlsParamsLength,
                                void* number);
// Writes exactly resultLength bytes (1, 2, 4 or 8; another length gives
// OCI_ERROR); a value that does not fit raises the NUMBER overflow error.
int32_t DirectOCINumberToInt(void* errorHandle, const void* number, uint32_t resultLength, uint32_t signFlag,
                             void* result);
int32_t DirectOCINumberToReal(void* errorHandle, const void* number, uint32_t resultLength, void* result);
int32_t DirectOCINumberToText(void* errorHandle, const void* number, const void* format, uint32_t formatLength,
                              const void* nlsParams, uint32_t nlsParamsLength, uint32_t* bufferSize,
                              void* buffer);

// ---- date-time descriptors ----

int32_t DirectOCIDateTimeConstruct(void* handle, void* errorHandle, void* dateTime, int16_t year, uint8_t month,
                                   uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint32_t fraction,
                                   const void* timeZone, size_t timeZoneLength);
int32_t DirectOCIDateTimeCheck(void* handle, void* errorHandle, const void* dateTime, uint32_t* valid);
int32_t DirectOCIDateTimeFromText(void* handle, void* errorHandle, const void* text, size_t textLength,
                                  const void* format, uint8_t formatLength, const void* language,
                                  size_t languageLength, void* dateTime);
int32_t DirectOCIDateTimeToText(void* handle, void* errorHandle, const void* dateTime, const void* format,
                                uint8_t formatLength, uint8_t fractionPrecision, const void* language,
                                size_t languageLength, uint32_t* bufferSize, void* buffer);
int32_t DirectOCIDateTimeGetDate(void* handle, void* errorHandle, const void* dateTime, int16_t* year,
                                 uint8_t* month, uint8_t* day);
int32_t DirectOCIDateTimeGetTime(void* handle, void* errorHandle, void* dateTime, uint8_t* hour, uint8_t* minute,
                                 uint8_t* second, uint32_t* fraction);
int32_t DirectOCIDateTimeGetTimeZoneOffset(void* handle, void* errorHandle, const void* dateTime, int8_t* hour,
                                           int8_t* minute);
int32_t DirectOCIDateTimeGetTimeZoneName(void* handle, void* errorHandle, const void* dateTime, uint8_t* buffer,
                                         uint32_t* bufferLength);
int32_t DirectOCIDateTimeAssign(void* handle, void* errorHandle, const void* from, void* to);
int32_t DirectOCIDateTimeCompare(void* handle, void* errorHandle, const void* dateTime1, const void* dateTime2,
                                 int32_t* result);

// ---- interval descriptors ----

int32_t DirectOCIIntervalFromText(void* handle, void* errorHandle, const void* text, size_t textLength,
                                  void* interval);
int32_t DirectOCIIntervalToText(void* handle, void* errorHandle, const void* interval, uint8_t leadingPrecision,
                                uint8_t fractionPrecision, void* buffer, size_t bufferLength,
                                size_t* resultLength);
int32_t DirectOCIIntervalCheck(void* handle, void* errorHandle, const void* interval, uint32_t* valid);
int32_t DirectOCIIntervalAssign(void* handle, void* errorHandle, const void* from, void* to);
int32_t DirectOCIIntervalCompare(void* handle, void* errorHandle, void* interval1, void* interval2,
                                 int32_t* result);
int32_t DirectOCIIntervalSetYearMonth(void* handle, void* errorHandle, int32_t years, int32_t months,
                                      void* interval);
int32_t DirectOCIIntervalGetYearMonth(void* handle, void* errorHandle, int32_t* years, int32_t* months,
                                      const void* interval);
int32_t DirectOCIIntervalSetDaySecond(void* handle, void* errorHandle, int32_t days, int32_t hours,
                                      int32_t minutes, int32_t seconds, int32_t fraction, void* interval);
int32_t DirectOCIIntervalGetDaySecond(void* handle, void* errorHandle, int32_t* days, int32_t* hours,
                                      int32_t* minutes, int32_t* seconds, int32_t* fraction,
                                      const void* interval);
// The interval set from the NUMBER: years (YEAR TO MONTH) or days (DAY TO
// SECOND), rounded to whole months or nanoseconds.
int32_t DirectOCIIntervalFromNumber(void* handle, void* errorHandle, void* interval, void* number);

// ---- registration ----

// Start-up step: stores the routines above in the direct-mode registration
// table; shut-down step: puts the placeholders back.
void RegisterDirectOCIRoutines();
void UnregisterDirectOCIRoutines();

}  // namespace kx
