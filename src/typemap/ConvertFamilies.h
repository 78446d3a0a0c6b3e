// The routine tables of the converter families, one per source family and
// source file, which the generic registration table (ConverterTable.cpp)
// draws its routines from.  Each table lists {from, to, routine} for the
// keys its family fills; the tables are constant and safe to read from any
// thread.
#pragma once

#include <span>

#include "typemap/ConverterTable.h"

namespace kx {

// dtInt8 .. dtUInt64, dtSingle, dtFloat, dtCurrency, dtExtended, dtBoolean.
std::span<const TConverterRoutine> NumberSourceRoutines();
// dtBCD, dtFMTBCD.
std::span<const TConverterRoutine> DecimalSourceRoutines();
// dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset.
std::span<const TConverterRoutine> DateSourceRoutines();
// dtString, dtExtString, dtWideString, dtExtWideString.
std::span<const TConverterRoutine> TextSourceRoutines();
// dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes.
std::span<const TConverterRoutine> ByteSourceRoutines();
// dtBlob, dtMemo, dtWideMemo.
std::span<const TConverterRoutine> BlobSourceRoutines();
// dtVariant, dtGuid.
std::span<const TConverterRoutine> VariantSourceRoutines();

}  // namespace kx
