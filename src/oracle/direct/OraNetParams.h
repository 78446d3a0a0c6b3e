// Bind and define descriptors of direct mode and a statement's prefetch row
// cache.
//
// Every bind variable, define (output buffer) and described select-list
// column of a statement is a TNetParamDescriptor: what the caller handed
// over through the function table (value, indicator and length arrays with
// their array-of-structure skips, dynamic callbacks, character-set choices,
// LOB prefetch settings) and what the statement's describe filled in (type,
// size, precision, scale, name).  Descriptors do no wire work: the
// statement reads them to describe binds and defines, to write bind values
// and to place fetched values.  The statement owns its descriptors; the
// function table hands them out as handles.
//
// TNetCursorList is the statement's row cache: row 0 is the working row,
// rows FirstRow .. LastRow are rows the server sent ahead of the caller's
// requests.  A row is one TNetCell per define.
//
// Neither is locked: one thread runs a statement at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/KxTypes.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx {

class TNetTypeDescriptor;

// External type codes the descriptors and the row cache look at.
inline constexpr uint16_t kNetTypeVarchar2 = 1;
inline constexpr uint16_t kNetTypeNumber = 2;
inline constexpr uint16_t kNetTypeString = 5;
inline constexpr uint16_t kNetTypeLong = 8;
inline constexpr uint16_t kNetTypeRowid = 11;
inline constexpr uint16_t kNetTypeLongRaw = 24;
inline constexpr uint16_t kNetTypeChar = 96;
inline constexpr uint16_t kNetTypeCharZ = 97;

// Descriptor attributes.
inline constexpr uint32_t kNetAttrDataSize = 1;
inline constexpr uint32_t kNetAttrDataType = 2;
inline constexpr uint32_t kNetAttrName = 4;
inline constexpr uint32_t kNetAttrPrecision = 5;
inline constexpr uint32_t kNetAttrScale = 6;
inline constexpr uint32_t kNetAttrIsNull = 7;
inline constexpr uint32_t kNetAttrTypeName = 8;
inline constexpr uint32_t kNetAttrSchemaName = 9;
inline constexpr uint32_t kNetAttrFsPrecision = 16;
inline constexpr uint32_t kNetAttrCharsetForm = 32;
inline constexpr uint32_t kNetAttrCharUsed = 285;
inline constexpr uint32_t kNetAttrCharSize = 286;
inline constexpr uint32_t kNetAttrLobPrefetchSize = 439;
inline constexpr uint32_t kNetAttrLobPrefetchLength = 440;

class TNetParamDescriptor : public TNetHandle {
  KX_DECLARE_CLASS(TNetParamDescriptor, TNetHandle)

 public:
  using TNetHandle::TNetHandle;

  // Attributes 1, 2, 4 to 9, 16, 31, 32, 285 and 286, each written at its own
  // width; 8 and 9 name the object type (loaded by TypeOid on first use,
  // OCI_ERROR when there is none).  Others go to TNetHandle.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  // Attributes 31, 32, 439 and 440.
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  // The character types a define may fetch into (1, 5, 96, 97).
  bool IsCharacterType() const;
  // LONG or LONG RAW (8, 24).
  bool IsLongType() const;

  std::string Name;
  uint16_t DataType = 0;
  uint32_t DataSize = 0;
  uint16_t CharSize = 0;
  uint16_t CharUsed = 0;
  uint16_t Precision = 0;
  int8_t Scale = 0;
  uint16_t FsPrecision = 0;
  uint8_t IsNull = 0;
  void* ValuePtr = nullptr;
  int32_t ValueSize = 0;
  int16_t* IndicatorPtr = nullptr;
  uint16_t* LengthPtr = nullptr;
  // The caller's return-code array (the rcodep of the bind and define
  // routines), per row: 0, or 1406 for a value cut to its buffer.
  uint16_t* ReturnCodePtr = nullptr;
  uint32_t ValueSkip = 0;
  uint32_t IndicatorSkip = 0;
  uint32_t LengthSkip = 0;
  uint32_t ReturnCodeSkip = 0;
  void* InContext = nullptr;
  void* InCallback = nullptr;
  void* OutContext = nullptr;
  void* OutCallback = nullptr;
  uint32_t MaxArrayLength = 0;
  uint32_t* CurrentElementsPtr = nullptr;
  uint16_t CharsetId = 0;
  uint8_t CharsetForm = 0;
  // A described column's own set (the database's or the national one), as
  // its metadata names it; attribute 31 reads it.  CharsetId is the set the
  // caller asks its values in.
  uint16_t DescribedCharsetId = 0;
  uint16_t LobPrefetch = 0;
  uint32_t LobPrefetchSize = 0;
  TBytes TypeOid;
  // Held from the type cache, not owned.
  TNetTypeDescriptor* TypeDescriptor = nullptr;
  // An object define: where the caller wants the fetched value's
  // indicator array (its pointer is set there, no indicator is written).
  void** ObjectIndicatorAddress = nullptr;
};

// A bind variable.
class TNetBind : public TNetParamDescriptor {
  KX_DECLARE_CLASS(TNetBind, TNetParamDescriptor)

 public:
  using TNetParamDescriptor::TNetParamDescriptor;

  // DirectOCIBindArrayOfStruct: the strides of the value, indicator,
  // length and return-code arrays.
  void SetArrayOfStruct(uint32_t valueSkip, uint32_t indicatorSkip, uint32_t lengthSkip, uint32_t returnCodeSkip);
  // DirectOCIBindDynamic.
  void SetDynamic(void* inContext, void* inCallback, void* outContext, void* outCallback);
  // What the caller gave `leader` through the bind routines (value,
  // indicator, length and return-code arrays with their skips, callbacks,
  // array lengths, character-set choices, object type); not what a call
  // describes.
  void TakeCallerSettings(const TNetBind& leader);
  // The bind the caller holds for this one: its leader, or itself.
  TNetBind& CallerBind() { return SameNameAs ? *SameNameAs : *this; }

  // A later occurrence of a SQL placeholder bound by name: it is its own
  // bind position on the wire with the value of the first occurrence,
  // whose settings it takes before each execution.  Null when the
  // occurrence was bound by position, or is the first.
  TNetBind* SameNameAs = nullptr;
};

// An output buffer of a query.
class TNetDefine : public TNetParamDescriptor {
  KX_DECLARE_CLASS(TNetDefine, TNetParamDescriptor)

 public:
  using TNetParamDescriptor::TNetParamDescriptor;

  // DirectOCIDefineArrayOfStruct: as for a bind.
  void SetArrayOfStruct(uint32_t valueSkip, uint32_t indicatorSkip, uint32_t lengthSkip, uint32_t returnCodeSkip);
  void SetDynamic(void* outContext, void* outCallback);

  // A define the statement made for a column the caller left without one:
  // its values are read in the column's own type and kept nowhere.
  bool Discard = false;
};

// A select-list column of a described statement.
class TNetColumnDescriptor : public TNetParamDescriptor {
  KX_DECLARE_CLASS(TNetColumnDescriptor, TNetParamDescriptor)

 public:
  using TNetParamDescriptor::TNetParamDescriptor;
};

// What a LOB column brings with its row when LOB prefetch is on: the LOB's
// length and chunk size, for a CLOB the character set of its data (0 when
// absent) and, within the prefetch size, its data; or the length of the
// last length call.
struct TNetLobPrefetch {
  uint64_t Length = 0;
  uint32_t ChunkSize = 0;
  uint16_t CharsetId = 0;
  TBytes Data;
};

// One column value of one row.
struct TNetCell {
  // The most bytes a value held in Short may have.
  static constexpr size_t kShortCapacity = 32;

  // -1 null.
  int16_t Indicator = -1;
  // The value equals the same column of the previous row and was not sent.
  bool Duplicate = false;
  // The value is the first ShortSize bytes of Short and Value is stale: the
  // reader of plain rows keeps a short value so, with a copy of fixed size.
  // Only Bytes() sees it; KeepInValue moves it into Value.
  bool InShort = false;
  uint8_t ShortSize = 0;
  std::array<uint8_t, kShortCapacity> Short{};
  TBytes Value;
  std::unique_ptr<TNetLobPrefetch> Prefetch;
  // A REF cursor value's select list, sent with its cursor id; it goes to
  // the statement that takes the cursor.
  std::vector<std::unique_ptr<TNetColumnDescriptor>> CursorColumns;

  // Empty value, no prefetch record, no cursor columns (the indicator and
  // the duplicate flag are the reader's to set).
  void Clear() {
    Value.clear();
    InShort = false;
    Prefetch.reset();
    CursorColumns.clear();
  }
  std::span<const uint8_t> Bytes() const {
    return InShort ? std::span<const uint8_t>(Short.data(), ShortSize) : std::span<const uint8_t>(Value);
  }
  void KeepInValue() {
    if (!InShort) return;
    Value.assign(Short.begin(), Short.begin() + ShortSize);
    InShort = false;
  }
};

using TNetRow = std::vector<TNetCell>;

// The defines or columns the row cache compares; entries may be null (a
// define position never registered).
using TNetDefineList = std::vector<std::unique_ptr<TNetDefine>>;
using TNetColumnList = std::vector<std::unique_ptr<TNetColumnDescriptor>>;

class TNetCursorList : public TKxObject {
  KX_DECLARE_CLASS(TNetCursorList, TKxObject)

 public:
  // Only when no row exists: the working row with a cell per define.
  void Prepare(const TNetDefineList* defines);
  void UpdatePrefetchAllowed(const TNetDefineList* defines);
  // Whether fetching ahead is forbidden because a character define sits
  // over a column that is not character data, or the lists differ in
  // length; stored in DefineTypesDiffer.
  bool CheckDefineTypes(const TNetDefineList* defines, const TNetColumnList* columns);
  // CheckDefineTypes when no row exists yet; then DefineTypesDiffer.
  bool DefineTypesDifferNow(const TNetDefineList* defines, const TNetColumnList* columns);

  TNetRow& WorkingRow() { return *Rows[0]; }
  TNetRow& Row(int32_t index) { return *Rows[static_cast<size_t>(index)]; }
  // The next buffered row (LastRow grows by 1), made as needed.
  TNetRow& AppendRow();
  // Empties rows FirstRow .. upTo; drained, the cache returns to its
  // working row and keeps PrefetchRows row buffers for reuse.
  void Consume(int32_t upTo);
  void Clear();
  void Reset();

  // Rows to ask the server for when the caller wants count: with prefetch,
  // count + PrefetchRows less the rows still buffered, at most INT32_MAX.
  int32_t RowsToRequest(int32_t count) const;
  // The server's row count less the rows still buffered.
  int64_t AdjustRowCount(int64_t count) const;
  // Whether count rows are buffered, or the server has no more to send
  // (LastStatus 100 or -1).
  bool HasRows(int32_t count) const;
  bool HasBufferedRows() const { return LastRow >= FirstRow; }
  int32_t RowCount() const { return static_cast<int32_t>(Rows.size()); }

  std::vector<std::unique_ptr<TNetRow>> Rows;
  // Statement attribute 11; a negative value (an unsigned count past
  // INT32_MAX) fetches nothing ahead.
  int32_t PrefetchRows = 0;
  int32_t ColumnCount = 0;
  bool PrefetchAllowed = false;
  int32_t FirstRow = 1;
  int32_t LastRow = 0;
  // The status that ended the server's rows: 100, or -1 for an error the
  // statement keeps for the fetch that reaches it; 0 while rows may come.
  int32_t LastStatus = 0;
  bool DefineTypesDiffer = true;

 private:
  std::unique_ptr<TNetRow> NewRow() const;
};

}  // namespace kx
