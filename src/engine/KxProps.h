// Property codes of the data access engine and the checks shared by its
// classes.
//
// Engine objects are configured from outside through SetProp(code, value) and
// read through GetProp(code, value): a 32-bit code with a TVariant value.
// Codes below 1000 are generic and named here; the Oracle engine adds
// 1000-1073, the Python layer 50002-50004, and the Oracle connection-string
// builder uses -101 to -104 inside itself.  Each class answers its own codes
// and hands the others to its base class.  The codes travel between units and
// layers by number: they are fixed.
//
// The classes of this subsystem report broken preconditions (an unknown code
// where no caller may send one, a missing owner) through the assertion
// helpers below, whose texts name the unit "KxAccess".  Everything here is
// constant; any thread may read it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx {

// Connection (codes 1-5, 16, 19, 22, 26-28, 34, 50-69, 97), transaction
// (22, 23), command (5, 7, 20, 21, 27-29, 31, 32, 40, 88, 89, 92-94), record
// set (10-12, 14, 15, 17, 30, 33, 36-39, 42, 48, 81-84, 86, 87, 91), loader
// (21, 95) and alerter (5) codes.
inline constexpr int32_t prpUsername = 1;
inline constexpr int32_t prpPassword = 2;
inline constexpr int32_t prpServer = 3;
inline constexpr int32_t prpConnectionTimeout = 4;
inline constexpr int32_t prpAutoCommit = 5;
inline constexpr int32_t prpParamCheck = 7;
inline constexpr int32_t prpSQLType = 8;
inline constexpr int32_t prpUniDirectional = 10;
inline constexpr int32_t prpFetchRows = 11;
inline constexpr int32_t prpFetchAll = 12;
inline constexpr int32_t prpLongStrings = 14;
inline constexpr int32_t prpFlatBuffers = 15;
inline constexpr int32_t prpConvertEOL = 16;
inline constexpr int32_t prpIndexFieldNames = 17;
inline constexpr int32_t prpShareObjectInstances = 19;
inline constexpr int32_t prpSQLAsIs = 20;
inline constexpr int32_t prpQuoteNames = 21;
inline constexpr int32_t prpIsolationLevel = 22;
inline constexpr int32_t prpTransactionReadOnly = 23;
inline constexpr int32_t prpMaxStringSize = 26;
inline constexpr int32_t prpEnableBCD = 27;
inline constexpr int32_t prpEnableFMTBCD = 28;
inline constexpr int32_t prpReadOnlyData = 30;
inline constexpr int32_t prpLockFetchAll = 33;
inline constexpr int32_t prpDefaultSortType = 34;
inline constexpr int32_t prpFieldsAsString = 36;
inline constexpr int32_t prpFieldOrigins = 37;
inline constexpr int32_t prpExtendedFieldsInfo = 38;
inline constexpr int32_t prpAllTablesFieldsInfo = 39;
inline constexpr int32_t prpEncryptedFields = 42;
inline constexpr int32_t prpPrefetchRows = 48;
inline constexpr int32_t prpUseHttp = 50;
inline constexpr int32_t prpHttpUrl = 51;
inline constexpr int32_t prpHttpUsername = 52;
inline constexpr int32_t prpHttpPassword = 53;
inline constexpr int32_t prpHttpTrustServerCertificate = 54;
inline constexpr int32_t prpProxyHostname = 55;
inline constexpr int32_t prpProxyPort = 56;
inline constexpr int32_t prpProxyUsername = 57;
inline constexpr int32_t prpProxyPassword = 58;
inline constexpr int32_t prpProxySocksVersion = 59;
inline constexpr int32_t prpProxyResolveDNS = 60;
inline constexpr int32_t prpUseSSL = 61;
inline constexpr int32_t prpSSLCA = 62;
inline constexpr int32_t prpSSLCert = 63;
inline constexpr int32_t prpSSLKey = 64;
inline constexpr int32_t prpSSLCipher = 65;
inline constexpr int32_t prpSSLIgnoreServerCertificateValidity = 66;
inline constexpr int32_t prpSSLIgnoreServerCertificateConstraints = 67;
inline constexpr int32_t prpSSLTrustServerCertificate = 68;
inline constexpr int32_t prpSSLIgnoreServerCertificateInsecurity = 69;
inline constexpr int32_t prpIPVersion = 80;
inline constexpr int32_t prpRefreshBySQL = 81;
inline constexpr int32_t prpMarkReadOnlyFields = 82;
inline constexpr int32_t prpKeyFields = 83;
inline constexpr int32_t prpUpdatingTable = 84;
inline constexpr int32_t prpSmartFetchDataFields = 86;
inline constexpr int32_t prpLiveBlock = 87;
inline constexpr int32_t prpRowsProcessed = 88;
inline constexpr int32_t prpCommandTimeout = 89;
inline constexpr int32_t prpUseUnicode = 90;
inline constexpr int32_t prpChangedFieldFlags = 91;
inline constexpr int32_t prpNonBlocking = 92;
inline constexpr int32_t prpBatchIters = 93;
inline constexpr int32_t prpBatchOffset = 94;
inline constexpr int32_t prpClearParamsAfterSend = 95;
inline constexpr int32_t prpTimeKind = 97;

// How date-time values without a zone are read (code 97).
enum TTimeKind : uint8_t { tkLocal, tkUTC };

// The unit the engine classes name in their assertion failures.
inline constexpr std::string_view kAccessUnit = "KxAccess";

// A broken precondition of the engine classes: EAssertionFailed with
// "<text> (KxAccess)", or "Assertion failure (KxAccess)" for an empty text.
[[noreturn]] void AccessAssertionFailure(std::string_view text = {});
// A property code that no class of an object's chain takes: the assertion
// failure whose text is the code in decimal.
[[noreturn]] void UnknownPropCode(int32_t code);

}  // namespace kx
