/*
 * Turns two kinds of code into text: a conversion status into the message format shown to users,
 * and a data type code into its name. Both lookups read constant tables built at compile time and
 * change nothing, so threads may call them at once. The status table is reached by position and
 * the type table by search, so only the first depends on the order of its rows.
 */
#include "typemap/Convert.h"

#include <array>

#include "memdata/FieldDesc.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

// Indexed by the status; users see these texts.
constexpr std::array<std::string_view, kConvertStatusCount> kConvertStatusMessages = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    SValueOutOfRange,
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

// Pairs a code with its name explicitly, so the codes need be neither contiguous nor sorted.
struct TDataTypeNameEntry {
  uint16_t Code;
  std::string_view Name;
};

// A code missing here still gets an answer from DataTypeName, as digits, so a forgotten row shows
// up only in the text. If two rows had the same code, the earlier one would win.
constexpr TDataTypeNameEntry kDataTypeNames[] = {
    {dtUnknown, "dtUnknown"},
    {dtString, "dtString"},
    {dtExtString, "dtExtString"},
    {dtWideString, "dtWideString"},
    {dtExtWideString, "dtExtWideString"},
    {dtFixedChar, "dtFixedChar"},
    {dtFixedWideChar, "dtFixedWideChar"},
    {dtInt8, "dtInt8"},
    {dtInt16, "dtInt16"},
    {dtInt32, "dtInt32"},
    {dtInt64, "dtInt64"},
    {dtUInt8, "dtUInt8"},
    {dtUInt16, "dtUInt16"},
    {dtUInt32, "dtUInt32"},
    {dtUInt64, "dtUInt64"},
    {dtSingle, "dtSingle"},
    {dtFloat, "dtFloat"},
    {dtExtended, "dtExtended"},
    {dtCurrency, "dtCurrency"},
    {dtBCD, "dtBCD"},
    {dtFMTBCD, "dtFMTBCD"},
    {dtDate, "dtDate"},
    {dtTime, "dtTime"},
    {dtDateTime, "dtDateTime"},
    {dtSQLTimeStamp, "dtSQLTimeStamp"},
    {dtSQLTimeStampOffset, "dtSQLTimeStampOffset"},
    {dtBoolean, "dtBoolean"},
    {dtBytes, "dtBytes"},
    {dtVarBytes, "dtVarBytes"},
    {dtExtBytes, "dtExtBytes"},
    {dtExtVarBytes, "dtExtVarBytes"},
    {dtBlob, "dtBlob"},
    {dtMemo, "dtMemo"},
    {dtWideMemo, "dtWideMemo"},
    {dtVariant, "dtVariant"},
    {dtObject, "dtObject"},
    {dtReference, "dtReference"},
    {dtArray, "dtArray"},
    {dtTable, "dtTable"},
    {dtGuid, "dtGuid"},
    {dtCursor, "dtCursor"},
    {dtXML, "dtXML"},
    {dtUndefined, "dtUndefined"},
    {dtRowId, "dtRowId"},
    {dtURowId, "dtURowId"},
    {dtOraBlob, "dtOraBlob"},
    {dtOraClob, "dtOraClob"},
    {dtWideOraClob, "dtWideOraClob"},
    {dtBFile, "dtBFile"},
    {dtCFile, "dtCFile"},
    {dtLabel, "dtLabel"},
    {dtTimeStamp, "dtTimeStamp"},
    {dtTimeStampTZ, "dtTimeStampTZ"},
    {dtTimeStampLTZ, "dtTimeStampLTZ"},
    {dtIntervalYM, "dtIntervalYM"},
    {dtIntervalDS, "dtIntervalDS"},
    {dtNumber, "dtNumber"},
    {dtNumberFloating, "dtNumberFloating"},
    {dtBinaryFloat, "dtBinaryFloat"},
    {dtBinaryDouble, "dtBinaryDouble"},
    {dtFixedNChar, "dtFixedNChar"},
    {dtFixedWideNChar, "dtFixedWideNChar"},
    {dtNString, "dtNString"},
    {dtNWideString, "dtNWideString"},
    {dtNClob, "dtNClob"},
    {dtAnyData, "dtAnyData"},
    {dtSQLTime, "dtSQLTime"},
    {dtSQLTimeStampTime, "dtSQLTimeStampTime"},
};

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller frees
// nothing.
std::string_view ConvertStatusMessage(TConvertStatus status) {
  // The status type is unsigned, so this one comparison covers both ends: 9 gives "Value is too
  // long: %s", while 18 would read past the last entry and gets the empty view instead. That
  // view's data() is null, unlike the one for csSuccess, so test the length and not the pointer.
  return status < kConvertStatusCount ? kConvertStatusMessages[status] : std::string_view();
}

// Scans the table from the top and returns a copy that the caller owns.
std::string DataTypeName(uint16_t dataType) {
  for (const TDataTypeNameEntry& e : kDataTypeNames)
    if (e.Code == dataType) return std::string(e.Name);
  // Reached only when no row matched; dtUnknown has a row, so it comes back as its name and not as
  // a number.
  return IntToStr(dataType);
}

}  // namespace kx
