// The Oracle command's type-code mappings: engine data types to the
// external type codes of bind and define calls (SQLT codes for OCI 8 and
// direct mode, Oracle 7 codes), Oracle database-type codes (ora*) to sub
// data types, and a described column's ora* code to its default data type
// under the mapping settings of the command and its connection.
//
// The functions keep no state and take every setting they read as an
// argument, so they serve any thread; the command's members of the same
// names (OraCommand.h) gather the settings and call them.  The only failure
// is "Data type is not supported", a plain exception.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr const char* SDataTypeNotSupported = "Data type is not supported";

// External type codes: Oracle's published SQLT numbers (the Oracle 7 codes
// share them).
inline constexpr uint16_t SQLT_CHR = 1, SQLT_INT = 3, SQLT_FLT = 4, SQLT_STR = 5, SQLT_VNU = 6, SQLT_LNG = 8,
                          SQLT_RID = 11, SQLT_DAT = 12, SQLT_BFLOAT = 21, SQLT_BDOUBLE = 22, SQLT_BIN = 23,
                          SQLT_LBI = 24, SQLT_UIN = 68, SQLT_AFC = 96, SQLT_CUR = 102, SQLT_RDD = 104,
                          SQLT_OSL = 106, SQLT_NTY = 108, SQLT_REF = 110, SQLT_CLOB = 112, SQLT_BLOB = 113,
                          SQLT_BFILEE = 114, SQLT_CFILEE = 115, SQLT_RSET = 116, SQLT_TIMESTAMP = 187,
                          SQLT_TIMESTAMP_TZ = 188, SQLT_INTERVAL_YM = 189, SQLT_INTERVAL_DS = 190;

// The versions an external type depends on (major * 1000 + minor * 100).
struct TOraTypeVersions {
  uint16_t Client = 0;
  uint16_t Server = 0;
  bool Direct = false;
};

// The settings a described column's default data type depends on; the
// precisions are already resolved (the command's, else the connection's).
struct TOraFieldTypeRules {
  uint16_t ClientVersion = 0;
  bool UseUnicode = false;
  bool FieldsAsString = false;
  bool RawAsString = true;
  bool NumberAsString = false;
  bool IntegersOnly = false;
  bool EnableIntegers = true;
  bool EnableOraNumber = false;
  bool TimeStampAsString = false;
  bool IntervalAsString = false;
  bool UnicodeClob = true;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  int32_t SmallIntPrecision = 0;
  int32_t IntegerPrecision = 9;
  int32_t LargeIntPrecision = 0;
  int32_t FloatPrecision = 15;
  int32_t BCDPrecision = 14;
  int32_t BCDScale = 4;
  int32_t FmtBCDPrecision = 39;
  int32_t FmtBCDScale = 39;
};

// The SQLT code of a bind (forDefine false) or define of `dataType`.
uint16_t OraOCI8Type(uint16_t dataType, uint16_t subDataType, bool forDefine, const TOraTypeVersions& versions);
// The Oracle 7 code of a bind or define of `dataType`.
uint16_t OraOCI7Type(uint16_t dataType, uint16_t subDataType);
// The sub data type of an ora* code; 0 for codes without one.
uint16_t OraSubDataTypeOfOraType(uint16_t oraType);
// The default data type of a column of `oraType`; `objectDataType` is the
// data type of the column's object type (128, 129), `longStrings` the
// record set's option that keeps long text columns as text.
uint16_t OraFieldDataType(uint16_t oraType, int32_t precision, int32_t scale, uint16_t objectDataType,
                          bool longStrings, const TOraFieldTypeRules& rules);
// The data types the Oracle engine accepts: below 34, 103-105, 109-122.
bool OraIsSupportedDataType(uint16_t dataType);

}  // namespace kx
