// The module's time-of-day data types and their text converters.
//
// dtSQLTime (251) and dtSQLTimeStampTime (252) are engine data types that
// only the Python layer defines, both a time of day; the engine's converter
// manager learns their conversions to and from text when the module
// registers these converters (once per process, at the first import).  The
// converters follow the engine's converter contract (TConvertInfo in,
// TConvertStatus out) and use the process's format settings: short date
// "yyyy-mm-dd", long time "hh:mm:ss".  This unit does not use the
// interpreter, so it is tested on its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/KxTimeStamp.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterManager.h"

namespace kx::python {

inline constexpr uint16_t dtSQLTime = 251;
inline constexpr uint16_t dtSQLTimeStampTime = 252;

// A dtSQLTime value: hour, minute, second as 16-bit values, two bytes of
// padding, then the fraction in microseconds from byte 8: 2 + 2 + 2 + 2 + 4
// = 12 bytes.  dtSQLTimeStampTime is a TSQLTimeStamp of which only the time
// counts.
struct TPySQLTime {
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Reserved;
  uint32_t Fraction;
};
static_assert(sizeof(TPySQLTime) == 12 && offsetof(TPySQLTime, Fraction) == 8);

class TPythonDataConverters : public TDataConverters {
 public:
  // Text (SourceLen bytes, blanks and control characters at both ends
  // ignored) to a time: a text without a blank is read as a time of today;
  // csInvalidDateTimeValue when it does not parse (with IgnoreConvertErrors
  // the destination gets the zero time).
  static TConvertStatus TextToSQLTime(TConvertInfo& info);
  // A time to text "hh:mm:ss", then "." and the first SourceScale digits of
  // the six-digit fraction when SourceScale > 0; csInvalidDateTimeValue for
  // an impossible time, csValueOverflow when the text does not fit.
  static TConvertStatus SQLTimeToText(TConvertInfo& info);
  // As TextToSQLTime into a whole TSQLTimeStamp; with IgnoreConvertErrors a
  // failure gives 1899-12-30 00:00:00.
  static TConvertStatus TextToTimeStampTime(TConvertInfo& info);
  static TConvertStatus WideTextToTimeStampTime(TConvertInfo& info);
  // The time part of the record's text form (Format, cut to DestLen), with
  // the fraction as SQLTimeToText adds it.
  static TConvertStatus TimeStampTimeToText(TConvertInfo& info);
  static TConvertStatus TimeStampTimeToWideText(TConvertInfo& info);
};

class TPythonConverterManager {
 public:
  // Adds the six converters to the manager (a pair present already raises
  // the manager's duplicate error).
  static void RegisterConverters(TConverterManager& manager);
};

}  // namespace kx::python
