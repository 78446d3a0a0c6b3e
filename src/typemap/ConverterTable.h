// The generic registration table of the converter manager and the routines
// behind it.
//
// The table lists the 756 (source, destination) pairs between the engine's
// internal data types that every converter manager registers, in
// registration order, each with its size routines.  The routines come from
// the converter families: each family publishes a table of
// TConverterRoutine entries, one per conversion it performs, keyed by the
// direction (From, To) the routine converts.  A routine serving several
// pairs is listed under each of their keys.
//
// The forward routine of pair (A, B) is the routine keyed (A, B).  Its
// reverse routine, used to write a mapped value back, is keyed (B, A),
// except where the reverse of a pair is the routine of another pair:
//   (dtMemo or dtWideMemo, X) for X = dtBytes..dtExtVarBytes  (X, dtBlob)
//   (dtBlob, dtString), (dtBlob, dtExtString)                 (X, dtMemo)
//   (dtBCD, dtCurrency)                                       (dtFloat, dtBCD)
// A reverse key (B, A) that is no pair of the table is a routine the family
// of B performs only in that role (B into a blob, a memo or a string-heap
// byte buffer).
//
// A key no family fills yet is served by a pending routine that raises
// EUnsupportedDataTypeMapping naming the two types; IsPendingRoutine tells
// them apart.  Everything here is immutable after first use and safe to
// read from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "typemap/Convert.h"

namespace kx {

// The size routines of the table: class-level routines of shape
// TCalcSizeFunc.
struct TSizeConverters {
  static int32_t SameSize(int32_t value) { return value; }
  static int32_t DoubleSize(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) * 2u); }
  // An odd count loses its half; a negative value is taken as unsigned.
  static int32_t HalfSize(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) >> 1); }
  static int32_t ZeroSize(int32_t) { return 0; }
  // The characters of a GUID text with braces.
  static int32_t GuidSize(int32_t) { return 38; }
};

enum TSizeRoutine : uint8_t { srNone, srSameSize, srDoubleSize, srHalfSize, srZeroSize, srGuidSize };

struct TGenericPair {
  uint16_t Source;
  uint16_t Dest;
  TSizeRoutine CalcLength;
  TSizeRoutine CalcScale;
};

inline constexpr int32_t kGenericPairCount = 756;

// The table, in registration order.
std::span<const TGenericPair> GenericPairs();

// Null for srNone.
TCalcSizeFunc SizeRoutine(TSizeRoutine routine);

struct TRoutineKey {
  uint16_t From;
  uint16_t To;
  friend constexpr bool operator==(TRoutineKey, TRoutineKey) = default;
};

// The key of the reverse routine of the table's pair (source, dest).
TRoutineKey ReverseRoutineKey(uint16_t source, uint16_t dest);

// Every routine key the table needs: the pairs' own keys in table order,
// then the keys of the routines used only as reverse routines.
std::span<const TRoutineKey> GenericRoutineKeys();

// One entry of a converter family's routine table.
struct TConverterRoutine {
  uint16_t From;
  uint16_t To;
  TConvertProcedure Routine;
};

// The routine keyed (from, to): the family's, else the pending routine;
// null for a key the table does not need.  The first call checks the
// families' tables: an entry with a key the table does not need, or a key
// listed twice, fails an assertion.
TConvertProcedure GenericRoutine(uint16_t from, uint16_t to);

// True for the routines that stand in for conversions not built yet.
bool IsPendingRoutine(TConvertProcedure routine);

}  // namespace kx
