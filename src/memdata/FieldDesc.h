// Internal data-type codes, their record-buffer sizes and traits, and the
// field description of a record set.
//
// Every value held in memory is typed by a dt code (16-bit).  The record
// buffer form of each code is fixed (the fetch paths write it directly):
//   dtString       len:uint16 | up to Length bytes | 0          = Length + 3
//   dtWideString   len:uint16 | up to Length UTF-16 units | 0   = 2*Length + 4
//   dtExt*String / dtExtVarBytes  len:uint16 | heap reference   = 2 + 8
//   dtExtBytes     heap reference (the bytes; no length kept)   = 8
//   dtBytes / dtVarBytes          len:uint16 | up to Length bytes = Length + 2
//   dtGuid         len:uint16 | 38-char braced text | 0         = 2 + 38 + 1
//   dtFMTBCD 34, dtSQLTimeStamp 16, dtSQLTimeStampOffset 20, dtSQLTime 12,
//   dtExtended 10, 16-bit forms for dtInt8/dtUInt8/dtBoolean, 8 bytes for
//   references to blobs, variant objects and database-layer values.
// Codes not listed take 8 bytes and no trait.
//
// TDataTypeTraits plays the part of a record-set class: it answers the five
// type traits and the buffer size for a code, and a derived record-set class
// widens them by overriding.  TFieldDesc remembers the traits object that
// made it.  Field descriptions belong to their TFieldDescs list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/KxLists.h"
#include "memdata/ObjectType.h"

namespace kx {

inline constexpr uint16_t dtUnknown = 0, dtString = 1, dtExtString = 2, dtWideString = 3,
                          dtExtWideString = 4, dtFixedChar = 5, dtFixedWideChar = 6, dtInt8 = 7,
                          dtInt16 = 8, dtInt32 = 9, dtInt64 = 10, dtUInt8 = 11, dtUInt16 = 12,
                          dtUInt32 = 13, dtUInt64 = 14, dtSingle = 15, dtFloat = 16,
                          dtExtended = 17, dtCurrency = 18, dtBCD = 19, dtFMTBCD = 20, dtDate = 21,
                          dtTime = 22, dtDateTime = 23, dtSQLTimeStamp = 24,
                          dtSQLTimeStampOffset = 25, dtBoolean = 26, dtBytes = 27, dtVarBytes = 28,
                          dtExtBytes = 29, dtExtVarBytes = 30, dtBlob = 31, dtMemo = 32,
                          dtWideMemo = 33, dtVariant = 34, dtObject = 35, dtReference = 36,
                          dtArray = 37, dtTable = 38, dtGuid = 39, dtCursor = 40, dtXML = 41,
                          dtSQLTime = 251, dtSQLTimeStampTime = 252;

// Codes of the Oracle layers; the base data object gives each 8 bytes and no
// trait.
inline constexpr uint16_t dtUndefined = 100, dtRowId = 101, dtURowId = 102, dtOraBlob = 103,
                          dtOraClob = 104, dtWideOraClob = 105, dtBFile = 106, dtCFile = 107,
                          dtLabel = 108, dtTimeStamp = 109, dtTimeStampTZ = 110,
                          dtTimeStampLTZ = 111, dtIntervalYM = 112, dtIntervalDS = 113,
                          dtNumber = 114, dtNumberFloating = 115, dtBinaryFloat = 116,
                          dtBinaryDouble = 117, dtFixedNChar = 118, dtFixedWideNChar = 119,
                          dtNString = 120, dtNWideString = 121, dtNClob = 122, dtAnyData = 123;

// Length of the braced GUID text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
inline constexpr int32_t GuidTextLength = 38;

class TDataTypeTraits {
 public:
  virtual ~TDataTypeTraits() = default;

  // The traits of the base data object.
  static const TDataTypeTraits* Base();

  virtual bool IsBlobDataType(uint16_t dataType) const;
  virtual bool IsObjectDataType(uint16_t dataType) const;
  bool IsBlobOrObjectDataType(uint16_t dataType) const {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
  }
  virtual bool IsComplexDataType(uint16_t dataType) const;
  virtual bool HasValueLenDataType(uint16_t dataType) const;
  // Bytes a field of the type with declared length `length` takes in a record.
  virtual int32_t GetBufferSize(uint16_t dataType, int32_t length) const;
};

using TRecordSetClass = const TDataTypeTraits*;

enum TFieldDescKind : uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2, fdkInternalCalc = 3 };

class TFieldDesc : public TKxObject {
  KX_DECLARE_CLASS(TFieldDesc, TKxObject)

 public:
  explicit TFieldDesc(TRecordSetClass recordSetClass);
  ~TFieldDesc() override;
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  // A new description of the same class made for `recordSetClass`.
  virtual std::unique_ptr<TFieldDesc> NewInstance(TRecordSetClass recordSetClass) const {
    return std::make_unique<TFieldDesc>(recordSetClass);
  }
  virtual uint16_t GetLength() const { return Length; }
  virtual uint16_t GetDataType() const { return DataType; }
  // Sets the code and the five traits as the record-set class answers them.
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { SubDataType = value; }
  // Copies names, type, sizes, layout and the source's traits (see below).
  virtual void Assign(const TFieldDesc& source);

  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* value);
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* value) {
    FParentField = value;
    HasParent = value != nullptr;
  }
  TRecordSetClass RecordSetClass() const { return FRecordSetClass; }

  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = dtUnknown;
  std::string Name;
  std::string ActualName;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t FieldNo = 0;
  int32_t ActualFieldNo = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Fixed = false;
  bool HasDuplicateName = false;
  TFieldDescKind FieldDescKind = fdkData;
  bool IsBlob = false;
  bool IsObject = false;
  bool IsBlobOrObject = false;
  bool IsComplex = false;
  bool HasValueLen = false;
  bool HasParent = false;
  // The database layer's define handle for the column (not owned, not
  // copied by Assign).
  void* DefineHandle = nullptr;

 private:
  TRecordSetClass FRecordSetClass;
  TObjectType* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
};

// The owned list of the field descriptions of one data object.
class TFieldDescs : public TKxObjectList {
  KX_DECLARE_CLASS(TFieldDescs, TKxObjectList)

 public:
  TFieldDesc* Items(int32_t index) const { return ItemAs<TFieldDesc>(index); }
  // Top-level fields by Name first, then child fields by Name or any field
  // by ActualName; case-insensitive.  Null when none matches.
  TFieldDesc* FindField(const std::string& name) const;
  // FindField, raising "Field %s not found".
  TFieldDesc* FieldByName(const std::string& name) const;
  TFieldDesc* FindFieldByActualNo(int32_t no) const;
  // Sort comparator of the unique-name step: equal names mark both fields
  // HasDuplicateName and order them by FieldNo.
  static int CompareByName(TFieldDesc* a, TFieldDesc* b);
};

}  // namespace kx
