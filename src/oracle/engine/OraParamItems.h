// How the Oracle parameter descriptor keeps the items of each data type:
// the storage kind behind its item sizes, null rules and value accessors.
// Shared by the descriptor's storage (OraParamDesc.cpp) and its value
// interface (OraParamValues.cpp); nothing else includes it.  Stateless.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraParamDesc.h"

namespace kx {

// How a data type keeps its items.
enum class TOraItemKind : uint8_t {
  Unknown,     // no item size: allocation refuses the type
  Text,        // ANSI text, Size + 1 bytes
  WideText,    // UTF-16 text, (Size + 1) x 2 bytes
  Bytes,       // raw bytes, Size bytes
  Scalar,      // fixed-size native value
  Date,        // 7-byte Oracle DATE
  Number,      // TOraNumber per item; an array slot holds its 22 bytes
  Descriptor,  // timestamp, interval or blob per item; an array slot holds an address
  ObjectOnly,  // the value object alone, no buffer
};

struct TOraItemTraits {
  TOraItemKind Kind;
  int32_t ScalarSize;
};

inline TOraItemTraits OraItemTraits(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtFixedChar:
      return {TOraItemKind::Text, 0};
    case dtWideString:
    case dtFixedWideChar:
      return {TOraItemKind::WideText, 0};
    case dtInt8:
    case dtUInt8:
      return {TOraItemKind::Scalar, 1};
    case dtInt16:
    case dtUInt16:
      return {TOraItemKind::Scalar, 2};
    case dtInt32:
    case dtUInt32:
    case dtSingle:
    case dtBoolean:
      return {TOraItemKind::Scalar, 4};
    case dtFloat:
    case dtCurrency:
      return {TOraItemKind::Scalar, 8};
    case dtExtended:
      return {TOraItemKind::Scalar, 10};
    case dtDate:
    case dtTime:
    case dtDateTime:
      return {TOraItemKind::Date, OraDateItemSize};
    case dtBytes:
    case dtVarBytes:
      return {TOraItemKind::Bytes, 0};
    case dtInt64:
    case dtUInt64:
    case dtBCD:
    case dtFMTBCD:
    case dtNumber:
      return {TOraItemKind::Number, 0};
    case dtSQLTimeStamp:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtOraBlob:
    case dtOraClob:
    case dtWideOraClob:
    case dtBFile:
    case dtCFile:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ:
    case dtIntervalYM:
    case dtIntervalDS:
      return {TOraItemKind::Descriptor, 0};
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
    case dtCursor:
    case dtXML:
    case dtLabel:
    case dtAnyData:
      return {TOraItemKind::ObjectOnly, 0};
    default:
      return {TOraItemKind::Unknown, 0};
  }
}

inline bool IsOraNumberType(uint16_t t) {
  return t == dtInt64 || t == dtUInt64 || t == dtBCD || t == dtFMTBCD || t == dtNumber;
}
inline bool IsOraTimeStampType(uint16_t t) {
  return t == dtSQLTimeStamp || t == dtTimeStamp || t == dtTimeStampTZ || t == dtTimeStampLTZ;
}
inline bool IsOraIntervalType(uint16_t t) { return t == dtIntervalYM || t == dtIntervalDS; }
inline bool IsOraBlobType(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
inline bool IsOraLobType(uint16_t t) { return t == dtOraBlob || t == dtOraClob || t == dtWideOraClob || t == dtNClob; }
// Types whose array items live in the item list.
inline bool IsOraItemListType(uint16_t t) {
  return IsOraNumberType(t) || IsOraTimeStampType(t) || IsOraIntervalType(t) || IsOraBlobType(t) || IsOraLobType(t);
}
// Types whose null state is the object's: no object reads as null.
inline bool IsOraObjectNullType(uint16_t t) {
  return IsOraNumberType(t) || IsOraTimeStampType(t) || IsOraIntervalType(t) || t == dtObject || t == dtReference ||
         t == dtArray || t == dtTable || t == dtXML || t == dtAnyData;
}

// The object an item-list entry carries, or null.
inline TSharedObject* OraEntryObject(const TVariant& entry) {
  return entry.VarType() == varByRef ? VariantToSharedObject(entry) : nullptr;
}

// The object as a timestamp when it is of that class exactly (no walk of
// the class tree); else null.
inline TOraTimeStamp* OraExactTimeStamp(TSharedObject* obj) {
  return obj && typeid(*obj) == typeid(TOraTimeStamp) ? static_cast<TOraTimeStamp*>(obj) : nullptr;
}

inline TOraTimeStamp* TOraParamDesc::OwnTimeStampItem(int32_t index) {
  if (!FAllocated || FArraySize <= 1 || FRowsRef || !IsOraTimeStampType(FDataType) || index < 0 ||
      static_cast<size_t>(index) >= FRows.size())
    return nullptr;
  return OraExactTimeStamp(OraEntryObject(FRows[static_cast<size_t>(index)]));
}

}  // namespace kx
