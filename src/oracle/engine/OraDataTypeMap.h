// The Oracle data-type map: the Oracle database-type codes (ora*), the
// translation of described external type codes (SQLT) into them, the
// Oracle map-rules collection, and the process-wide Oracle converter
// manager with its fetch map and the converters between the Oracle value
// objects (TOraNumber, TOraInterval) and the engine's other data types.
//
// The ora* codes are the provider block 100-199 of the database-type
// registry; they are what Python sees as a column's type_code, so the
// numbers are fixed.  The start-up step (OraDataTypeMapStartup) registers
// the codes and makes the one manager; afterwards both are only read, from
// any thread.  The manager owns its converters; OraConverterManager()
// lends it until the shut-down step.
//
// A record-buffer cell of a value-object type (dtNumber, dtIntervalYM,
// dtIntervalDS) holds a pointer to the object; the converters read and
// write the object through that slot and never take a reference.
#pragma once

#include <cstdint>

#include "typemap/Convert.h"
#include "typemap/ConverterManager.h"
#include "typemap/MapRules.h"

namespace kx {

inline constexpr uint16_t oraChar = 101, oraVarchar2 = 102, oraNChar = 103, oraNVarchar2 = 104,
                          oraNumber = 105, oraInteger = 106, oraFloat = 107, oraBinaryFloat = 108,
                          oraBinaryDouble = 109, oraDate = 111, oraTimeStamp = 112, oraTimeStampTZ = 113,
                          oraTimeStampLTZ = 114, oraIntervalYM = 115, oraIntervalDS = 116, oraBlob = 117,
                          oraClob = 118, oraNClob = 119, oraBFile = 120, oraCFile = 121, oraLong = 122,
                          oraRaw = 123, oraLongRaw = 124, oraRowID = 125, oraURowID = 126, oraCursor = 127,
                          oraObject = 128, oraReference = 129, oraXML = 130, oraAnyData = 131,
                          oraLabel = 132, oraUndefined = 133, oraDecimal = 153;

// The first code of the Oracle block of the database-type registry.
inline constexpr uint16_t kOraDBTypeBase = 100;

// Registers the 33 ora* codes in the process registry (which must exist).
void RegisterOraDBTypes();

class TOraConverterManager : public TConverterManager {
 public:
  // The generic pairs, then the Oracle fetch map and on-demand converters.
  TOraConverterManager();

  uint16_t GetDBTypeBase() const override { return kOraDBTypeBase; }

  // The ora* code of a described column's external type; 0 for a code
  // with no database type.  `objectDataType` is the data type of the
  // column's object type (used for SQLT_NTY only); `national` is the
  // column's national character-set form.
  static uint16_t OCITypeToDBType(uint16_t sqltCode, uint16_t objectDataType, bool national);
};

// The process-wide Oracle manager; null outside start-up and shut-down.
TOraConverterManager* OraConverterManager();

// The rules collection of the Oracle command and connection.
class TOraMapRules : public TKxMapRules {
 public:
  TConverterManager* GetConverterManager() const override;
};

// The Oracle converter routines (the engine's converter contract).  The
// forward ones read the source object through the slot at Source, the
// reverse ones write the object in the slot at Dest.
struct TOraDataConverters {
  // Integer destinations: outside the destination's range
  // csValueOutOfRange and, when ignored, the bound on the value's side.
  // dtInt32 and dtInt64 take the value as it is (a value beyond their
  // width raises the number's overflow error).
  static TConvertStatus NumberToInt8(TConvertInfo& info);
  static TConvertStatus NumberToUInt8(TConvertInfo& info);
  static TConvertStatus NumberToInt16(TConvertInfo& info);
  static TConvertStatus NumberToUInt16(TConvertInfo& info);
  static TConvertStatus NumberToInt32(TConvertInfo& info);
  static TConvertStatus NumberToUInt32(TConvertInfo& info);
  static TConvertStatus NumberToInt64(TConvertInfo& info);
  // dtFloat and dtCurrency: the nearest double; dtSingle: that rounded.
  static TConvertStatus NumberToFloat(TConvertInfo& info);
  static TConvertStatus NumberToSingle(TConvertInfo& info);
  // The value times 10000, exact (scaled on the decimal digits, never
  // through a double): a fraction left gives csFractionTruncated (stops
  // unless ignored; the value is cut toward zero).  With a positive DestLen
  // or DestScale and a scale of 0-3, digits below the scale give
  // csInvalidValueScale (stops unless ignored; the digits are cut).  A
  // value beyond the 64-bit range gives csValueOutOfRange (the bound when
  // ignored).  The first status met is returned.
  static TConvertStatus NumberToBCD(TConvertInfo& info);
  // The packed decimal, then the precision and scale rule of a dtFMTBCD
  // destination.
  static TConvertStatus NumberToFMTBCD(TConvertInfo& info);
  // The number's text; see NumberToText for the status.
  template <uint16_t Code>
  static TConvertStatus NumberToString(TConvertInfo& info);

  static TConvertStatus Int8ToNumber(TConvertInfo& info);
  static TConvertStatus UInt8ToNumber(TConvertInfo& info);
  static TConvertStatus Int16ToNumber(TConvertInfo& info);
  static TConvertStatus UInt16ToNumber(TConvertInfo& info);
  static TConvertStatus Int32ToNumber(TConvertInfo& info);
  static TConvertStatus UInt32ToNumber(TConvertInfo& info);
  static TConvertStatus Int64ToNumber(TConvertInfo& info);
  static TConvertStatus FloatToNumber(TConvertInfo& info);
  static TConvertStatus SingleToNumber(TConvertInfo& info);
  static TConvertStatus BCDToNumber(TConvertInfo& info);
  static TConvertStatus FMTBCDToNumber(TConvertInfo& info);
  // Text that is no number gives csInvalidNumericValue and, when ignored,
  // the number 0.
  template <uint16_t Code>
  static TConvertStatus StringToNumber(TConvertInfo& info);

  // An XMLType value's document text (the object layer's), and the value
  // set from a text; without the object layer csInvalidDataMapping.
  template <uint16_t Code>
  static TConvertStatus XMLToString(TConvertInfo& info);
  template <uint16_t Code>
  static TConvertStatus StringToXML(TConvertInfo& info);

  // Both interval types; a text that is no interval raises the interval's
  // own error.
  template <uint16_t Code>
  static TConvertStatus IntervalToString(TConvertInfo& info);
  template <uint16_t Code>
  static TConvertStatus StringToInterval(TConvertInfo& info);

  // The status of putting the number text `text` into `destLen` units
  // before the copy: csValueOverflow when the integer part does not fit,
  // csFractionTruncated when only fraction digits are lost, else
  // csSuccess.
  static TConvertStatus NumberToText(std::string_view text, int32_t destLen);
};

// The start-up step of the map (after the type-map subsystem's registry)
// and its shut-down.
void OraDataTypeMapStartup();
void OraDataTypeMapShutdown();

}  // namespace kx
