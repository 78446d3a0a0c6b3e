// Fixed-size values read from the memory image of their storage: what the
// byte and blob sources give an integer, floating, decimal, boolean, date,
// time or time-stamp destination.
//
// The image sizes, in bytes (the storage of each type, Convert.h):
//   dtInt8, dtUInt8 1; dtInt16, dtUInt16, dtBoolean 2; dtInt32, dtUInt32,
//   dtSingle, dtDate, dtTime 4; dtInt64, dtUInt64, dtFloat, dtCurrency,
//   dtBCD, dtDateTime 8; dtExtended 10; dtSQLTimeStamp 16;
//   dtSQLTimeStampOffset 20; dtFMTBCD 34.
// Stateless and reentrant.
#pragma once

#include <cstdint>

#include "typemap/Convert.h"

namespace kx {

// 0 for a type without a fixed-size image.
int32_t RawImageSize(uint16_t destType);

// Stores `count` bytes as the image of destType at Dest.  Exactly the image
// size succeeds; any other count gives `wrongSize` and, with errors ignored,
// the bytes that fit are stored over the destination's first bytes.  Then:
// dtBoolean is -1 for a non-zero word, else 0; a negative dtDate or dtTime
// (left in the destination unless errors are ignored: then 693594 or 0) and
// a dtDateTime whose parts are negative give csInvalidDateTimeValue (the
// date-time 1899-12-30 00:00 replaces any failure when errors are ignored);
// time stamps are read into a zeroed record and checked, an invalid one
// (or offset minute) giving csInvalidSQLTimeStampValue, and are written
// when valid or errors are ignored.  A wrong size reports before a check.
TConvertStatus StoreRawImage(uint16_t destType, const void* bytes, int32_t count, TConvertStatus wrongSize,
                             TConvertInfo& info);

}  // namespace kx
