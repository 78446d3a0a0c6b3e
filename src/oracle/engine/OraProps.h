// Property codes and setting kinds of the Oracle connection and transaction.
//
// The Oracle classes take codes 1000 to 1073 besides the generic codes of
// engine/KxProps.h; the codes that the connection-string keys also name
// (1008, 1015, 1042, 1043, 1047, 1058, 1073) live with those keys in
// oracle/call/OraConnectionString.h.  A code shared by the connection and
// the command (1024, 1025, 1033, 1050-1053) is the connection's default for
// its commands.  The numbers travel between layers: they are fixed, and no
// two meanings share one.  The enumerations' member order is their value.
#pragma once

#include <cstdint>

#include "oracle/call/OraConnectionString.h"

namespace kx {

// TOCIConnection.
inline constexpr int32_t prpThreadSafety = 1002;
inline constexpr int32_t prpNlsDateFormat = 1006;
inline constexpr int32_t prpCharLength = 1009;
inline constexpr int32_t prpEnableIntegers = 1011;
inline constexpr int32_t prpInternalName = 1012;
inline constexpr int32_t prpNlsDateLanguage = 1016;
inline constexpr int32_t prpNlsTimeStampFormat = 1017;
inline constexpr int32_t prpNlsTimeStampTZFormat = 1018;
inline constexpr int32_t prpNlsNumericCharacters = 1021;
inline constexpr int32_t prpEnableOraNumber = 1022;
inline constexpr int32_t prpIntegerPrecision = 1024;
inline constexpr int32_t prpFloatPrecision = 1025;
inline constexpr int32_t prpDetachTypesOnDisconnect = 1027;
inline constexpr int32_t prpStatementCache = 1033;
inline constexpr int32_t prpStatementCacheSize = 1034;
inline constexpr int32_t prpClientIdentifier = 1044;
inline constexpr int32_t prpOptimizerMode = 1045;
inline constexpr int32_t prpUseOCI7 = 1046;
inline constexpr int32_t prpTimeStampAsString = 1048;
inline constexpr int32_t prpIntervalAsString = 1049;
inline constexpr int32_t prpSmallIntPrecision = 1050;
inline constexpr int32_t prpLargeIntPrecision = 1051;
inline constexpr int32_t prpBCDPrecision = 1052;
inline constexpr int32_t prpFmtBCDPrecision = 1053;
inline constexpr int32_t prpEnableLargeInt = 1057;
inline constexpr int32_t prpUnicodeClob = 1060;
inline constexpr int32_t prpUnicodeAsNational = 1065;
inline constexpr int32_t prpNotificationPort = 1067;

// TOCITransaction.
inline constexpr int32_t prpTransactionTimeout = 1028;
inline constexpr int32_t prpResumeTimeout = 1029;
inline constexpr int32_t prpTransactionName = 1030;
inline constexpr int32_t prpTransactionResume = 1040;
inline constexpr int32_t prpRollbackSegment = 1041;

// TOCIAlerter.
inline constexpr int32_t prpAlerterTimeout = 1061;
inline constexpr int32_t prpAlerterInterval = 1062;
inline constexpr int32_t prpAlerterEventType = 1063;
inline constexpr int32_t prpAlerterSelfEvents = 1064;

// The optimizer goal of the session (code 1045).
enum TOptimizerMode : uint8_t {
  omDefault, omFirstRows1000, omFirstRows100, omFirstRows10, omFirstRows1, omFirstRows, omAllRows, omChoose, omRule,
};

// How a connection gets its session.
enum TConnectionType : uint8_t { ctDefault, ctOCIPooled };

// The five NLS settings a connection applies at logon (codes 1016, 1006,
// 1021, 1017, 1018 in this order).
enum TNlsParamType : uint8_t {
  nlsDateLanguage, nlsDateFormat, nlsNumericCharacters, nlsTimeStampFormat, nlsTimeStampTZFormat,
};
inline constexpr int kNlsParamCount = 5;

}  // namespace kx
