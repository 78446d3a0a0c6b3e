// The conversion contract: the argument record every value converter takes,
// the statuses it answers with and their messages, and the mapping errors.
//
// A converter is a plain routine over one TConvertInfo: it reads the value
// at Source, writes the value at Dest and returns a TConvertStatus.  It
// keeps no state, so any number of callers may share one; two calls may run
// at once only on different destinations (and, where a string heap takes
// part, on a heap that is not shared or is thread-safe).  The record does
// not own what it points at: the caller keeps the source, the destination,
// the string heap, the format text and the format settings alive for the
// call.
//
// Where a converter finds and puts each value:
//   dtString, dtWideString, dtGuid   the characters (a destination gets a
//                                    zero after the text: DestLen + 1 units)
//   numbers, dates, times, booleans, the value in its native form:
//   timestamps, dtBCD, dtFMTBCD        dtDate    int32 day number, day 1 =
//                                                0001-01-01 (1899-12-30 is
//                                                day 693594)
//                                      dtTime    int32 ms since midnight
//                                      dtDateTime double, day * 86400000 + ms
//                                      dtBCD     int64, value * 10000
//                                      dtBoolean int16, -1 true, 0 false
//   dtBytes                          the bytes (no length, no terminator)
//   dtVarBytes                       int16 length (<= 32767), then the bytes
//   dtExtString, dtExtWideString,    a pointer slot holding a string-heap
//   dtExtBytes, dtExtVarBytes          buffer (null: none yet); the
//                                      dtExtVarBytes buffer starts with an
//                                      int16 length
//   dtBlob, dtMemo, dtWideMemo       a slot holding the TBlob; a converter
//                                      rewrites the blob, not the slot
//   dtVariant                        a slot holding the TVariantObject
//
// The message texts are shown to users as they stand; each has one "%s"
// that takes the source value as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

class TStringHeap;

// One byte; the value indexes the message table.  The list is closed.
enum TConvertStatus : uint8_t {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};
inline constexpr int kConvertStatusCount = 18;

// The message format of a status: empty for csSuccess, otherwise a text
// with one "%s".  A value outside the list gives the empty text.
std::string_view ConvertStatusMessage(TConvertStatus status);

// The argument record of every converter; the caller fills all twelve
// fields before each call (lengths and offsets count characters for text,
// bytes otherwise).
struct TConvertInfo {
  // Heap of the data the destination belongs to; string-heap destinations
  // take their new buffers from it and give back the ones they replace.
  TStringHeap* StringHeap = nullptr;
  const void* Source = nullptr;
  // First unit of a text, byte or blob source taking part in a copy.
  int32_t SourceOffset = 0;
  // In: the source's length from its start; negative asks the same-width
  // text copies to measure up to the zero.  Out: what the converter took.
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  // Where text, bytes or blob content is written; what lies before stays.
  int32_t DestOffset = 0;
  // In: the destination's capacity (dtFMTBCD: the precision; dtBCD: a
  // positive value turns the scale check on; blobs: a limit when positive).
  // Out: the total length of a text, byte or blob destination.
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  // False: a value that does not convert exactly is reported and, as a
  // rule, the destination is left alone.  True: the nearest value is
  // written and the status still reported.
  bool IgnoreConvertErrors = false;
  // Date, time or date-time format of a text form; empty for the default
  // form.  Not owned.
  std::string_view Format;
  // Never null.  Not owned.
  const TFormatSettings* FormatSettings = &kx::FormatSettings();
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& convertInfo);

// A mapped field's length or scale from its source field's.
using TCalcSizeFunc = int32_t (*)(int32_t value);

// "dtInt8", "dtWideString", ...: the code's name, or its decimal digits for
// a code without one.
std::string DataTypeName(uint16_t dataType);

// The mapping errors.  None of them carries an error code.
inline constexpr const char* SUnexpectedDataTypeMapping = "Unexpected data type mapping error";
inline constexpr const char* SListCapacityOutOfBounds = "List capacity out of bounds";
inline constexpr const char* SListDoesNotAllowDuplicates = "List does not allow duplicates";
inline constexpr const char* SNotDefinedDBType = "Database type is not defined";
inline constexpr const char* SUnsupportedDBType = "Unsupported database type: %s";
inline constexpr const char* SInvalidDBLength = "Length can't be specified for the \"%s\" database type";
inline constexpr const char* SInvalidDBScale = "Scale can't be specified for the \"%s\" database type";
// A pair registered before its converter routine exists: the two type names.
inline constexpr const char* SConverterNotImplemented = "No converter routine from %s to %s is implemented";
// The unit a broken precondition of this subsystem names.
inline constexpr std::string_view kDataTypeMapUnit = "KxDataTypeMap";

struct EDataTypeMappingError
    : TExceptionClass<EDataTypeMappingError, Exception, "EDataTypeMappingError"> {
  using TExceptionClass::TExceptionClass;
  EDataTypeMappingError() : TExceptionClass(std::string(SUnexpectedDataTypeMapping)) {}
};
// A mapping rule naming a database type the registry refuses.
struct EInvalidDBTypeMapping
    : TExceptionClass<EInvalidDBTypeMapping, EDataTypeMappingError, "EInvalidDBTypeMapping"> {
  using TExceptionClass::TExceptionClass;
};
// A field value that failed to convert ("Field: <name>\r\n<message>").
struct EDataMappingError
    : TExceptionClass<EDataMappingError, EDataTypeMappingError, "EDataMappingError"> {
  using TExceptionClass::TExceptionClass;
};
struct EInvalidFieldTypeMapping
    : TExceptionClass<EInvalidFieldTypeMapping, EDataTypeMappingError, "EInvalidFieldTypeMapping"> {
  using TExceptionClass::TExceptionClass;
};
// Raised by the routine of a registered pair whose conversion is not built.
struct EUnsupportedDataTypeMapping
    : TExceptionClass<EUnsupportedDataTypeMapping, EDataTypeMappingError,
                      "EUnsupportedDataTypeMapping"> {
  using TExceptionClass::TExceptionClass;
};
struct EInvalidMapRuleExpression
    : TExceptionClass<EInvalidMapRuleExpression, EDataTypeMappingError, "EInvalidMapRuleExpression"> {
  using TExceptionClass::TExceptionClass;
};

}  // namespace kx
