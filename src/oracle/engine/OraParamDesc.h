// The Oracle form of a command parameter: its value kept in the shape the
// call interface binds directly.
//
// A TOraParamDesc holds one value (ArraySize 1) or ArraySize items for an
// array execution or a PL/SQL index-by table, as
//   - one item buffer of ArraySize x ItemSize bytes at fixed strides,
//   - one 16-bit null indicator per item (-1 null, 0 present; a negative
//     indicator reads as null): the inline cell for a single value, an
//     indicator array for an array, or the value object's own cell,
//   - one 16-bit length per item for text and raw bytes (HasValueLen),
//   - counted value objects (TOraNumber, TOraTimeStamp, TOraInterval, blobs)
//     for the types that need them: the single value's object is the base's
//     kept object; an array's objects sit in an item list of variants, the
//     descriptor's own or the caller's (SetValueArrayRef), which the
//     descriptor then never frees.
// Item sizes per data type are in ItemSizeOf.  Storage is made on first use
// and dropped by any change of shape (data type, array size, the size of a
// text or byte type, a new value object), which also forces a new bind.
// The text and byte setters grow the size themselves, keeping the other
// items, up to the limits below; beyond them they raise and change nothing.
//
// Ownership: the descriptor owns its buffers and one reference to each
// value object it stores; objects it makes itself start with that single
// reference.  A descriptor belongs to one command and is used by one thread
// at a time; it has no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/KxFunctions.h"
#include "core/KxTypes.h"
#include "engine/KxParamDesc.h"

namespace kx {

class TBlob;
class TOCI8API;
class TOCISvcCtx;
class TOraInterval;
class TOraNumber;
class TOraTimeStamp;

// Longest value the text and byte setters take: 65534 bytes keeps an ANSI or
// raw length in its 16-bit length cell with 65535 unused; UTF-16 text counts
// 32767 characters, whose big-endian length in bytes (65534) fits the same.
inline constexpr int32_t OraParamMaxAnsiLength = 65534;
inline constexpr int32_t OraParamMaxWideLength = 32767;
// The first client version (major x 1000 + minor x 100) that takes UTF-16
// binds in host byte order with lengths in characters.
inline constexpr uint16_t OraHostOrderUtf16Version = 12200;
inline constexpr int32_t OraNumberItemSize = 22;
// An array item of a descriptor-backed type holds the descriptor's address.
inline constexpr int32_t OraPointerItemSize = 8;
inline constexpr int32_t OraDateItemSize = 7;

class TOraParamDesc : public TParamDesc {
  KX_DECLARE_CLASS(TOraParamDesc, TParamDesc)

 public:
  // Unallocated, array size 1, null inline indicator, ReturningFlag set.
  TOraParamDesc();
  // FreeBuffer of this class; the base then has nothing left to free.
  ~TOraParamDesc() override;

  // Item buffer, lengths, indicators and the value objects of the current
  // data type and array size; nothing while allocated or of data type 0.
  // "Unknown data type <code>" for a type without an item size.
  void AllocBuffer() override;
  // Drops all of that, the bind handle and the Bound flag.
  void FreeBuffer() override;
  bool GetItemNull(int32_t index) override;
  // Allocates first; null also clears the item's value (its first byte or
  // unit and length for text, its bytes for fixed types, its object).
  void SetItemNull(int32_t index, bool value) override;
  // The item's object (the kept object of a single value), or null.
  TSharedObject* GetItemObject(int32_t index) override;
  // Allocates first; the item holds obj (one counted reference); null
  // empties it.
  void SetItemObject(int32_t index, TSharedObject* obj) override;
  // The connection's maximum string size, except 1999 for an index-by table
  // on a unicode connection of a client before 10.2 outside direct mode.
  int32_t GetMaxStringSize(TKxConnection* connection) override;
  // A new type frees the buffers; text and memo types become their UTF-16
  // forms on a service context that works in UTF-16.
  void SetDataType(uint16_t value) override;
  // pdOutput on a pdResult parameter is ignored.
  void SetParamType(TParamDirection value) override;
  // A new size of a text or byte type frees the buffers.
  void SetSize(int32_t value) override;
  // Allocates (the objects come with it); dtNClob as sub data type sets the
  // national flag.
  void AllocObjects() override;
  void ReleaseObjects() override { FreeBuffer(); }
  bool IsObjectDataType() override;
  TSharedObject* GetObject() override { return FObject; }
  // Frees the buffers, holds obj as the single value and, for NUMBER,
  // timestamp and interval types, uses the object's indicator.
  void SetObject(TSharedObject* obj) override;
  // Variant access through the typed accessors below: null and empty store
  // a null item, an object reference stores the object; any other value is
  // converted by the parameter's data type (text as UTF-8 in 8-bit items).
  // EConvertError for a value the data type cannot hold.
  TVariant GetItemValue(int32_t index) override;
  void SetItemValue(int32_t index, const TVariant& value) override;
  // A single value is item 0; an array, a variant array of the items.
  TVariant GetValue() override;
  // A variant array (other than bytes) sets the items; anything else
  // becomes the single value.
  void SetValue(const TVariant& value) override;
  bool GetNull() override { return GetItemNull(0); }
  void SetNull(bool value) override { SetItemNull(0, value); }

  // The owner command's connection's service context, or null for a
  // free-standing descriptor (whose new objects are then client-side).
  TOCISvcCtx* GetSvcCtx() const;
  TOCI8API* GetOCI8API() const;
  // UTF-16 items in host order with lengths in characters: direct mode, a
  // client from 12.2 on, or no client at all.  Otherwise big-endian with
  // lengths in bytes.
  bool IsHostOrderUtf16() const;

  // Bytes per item for `dataType` and whether the descriptor is an array;
  // -1 for a type without an item size.
  static int32_t ItemSizeOf(uint16_t dataType, int32_t size, bool isArray);

  int16_t* GetIndicatorPtr() const { return FIndicatorPtr; }
  // 0 for dtCursor.  Indexes are checked (ERangeError).
  int16_t GetIndicator(int32_t index);
  void SetIndicator(int32_t index, int16_t value);
  bool GetIsTable() const { return FIsTable; }
  void SetIsTable(bool value) { FIsTable = value; }
  uint32_t GetTableLength() const { return FTableLength; }
  void SetTableLength(uint32_t value) { FTableLength = value; }
  // The cell an index-by table's bind has the server write its count into.
  uint32_t* TableLengthPtr() { return &FTableLength; }
  bool GetHasDefault() const { return FHasDefault; }
  void SetHasDefault(bool value) { FHasDefault = value; }
  bool GetReturningFlag() const { return FReturningFlag; }
  void SetReturningFlag(bool value) { FReturningFlag = value; }
  int32_t GetArrayLength() const { return FArraySize; }
  void* GetBindHandle() const { return FBindHandle; }
  // The bind sets the handle; Bound only while allocated.
  void SetBindHandle(void* handle) {
    FBindHandle = handle;
    FBound = FAllocated;
  }
  void ClearBindHandle() {
    FBindHandle = nullptr;
    FBound = false;
  }
  bool GetBound() const { return FBound; }
  bool GetAllocated() const { return FAllocated; }
  bool GetHasValueLen() const { return FHasValueLen; }
  int32_t GetItemSize() const { return FItemSize; }
  // Item i's bytes in the item buffer; null without a buffer.
  uint8_t* GetItemBuffer(int32_t index);
  // The lengths the bind passes (one per item); null without a length.
  uint16_t* GetValueLens() { return FValueLens.empty() ? nullptr : FValueLens.data(); }

  TBlob* GetAsBlob();
  TOraTimeStamp* GetAsTimeStamp();
  TOraInterval* GetAsInterval();
  TOraNumber* GetAsNumber();

  // Before each bind and execution: indicators from the value objects, and
  // for an array the NUMBER bytes and descriptor addresses in the slots.
  // Output NUMBER items get an object of their own.
  void SyncIndicators();
  // Blank-padded CHAR output: trailing blanks and zeros of each item cut.
  void TrimFixedChar();
  void TrimFixedWideChar();

  // Typed item access.  Text and bytes longer than the size grow it (the
  // other items kept); beyond OraParamMaxAnsiLength bytes or
  // OraParamMaxWideLength characters they raise "Parameter '<name>': value
  // is too long" and change nothing.  An empty text stores a null item.
  void SetItemAsAnsiString(int32_t index, const std::string& value);
  std::string GetItemAsAnsiString(int32_t index);
  void SetItemAsWideString(int32_t index, const std::u16string& value);
  std::u16string GetItemAsWideString(int32_t index);
  void SetItemAsBytes(int32_t index, const TBytes& value);
  TBytes GetItemAsBytes(int32_t index);
  // Integers, booleans, floats and NUMBER-backed types.
  void SetItemAsLargeInt(int32_t index, int64_t value);
  int64_t GetItemAsLargeInt(int32_t index);
  void SetItemAsFloat(int32_t index, double value);
  double GetItemAsFloat(int32_t index);
  // Days since 1899-12-30.  DATE items keep whole seconds; timestamp items
  // keep the value to the nearest microsecond.
  void SetItemAsDateTime(int32_t index, double value);
  double GetItemAsDateTime(int32_t index);

 private:
  // ERangeError "Array index out of range" unless 0 <= index and (index == 0
  // or index < ArraySize).
  void CheckIndex(int32_t index) const;
  bool IsArray() const { return FArraySize > 1; }
  // The item's entry of the item list (array) or null for a single value.
  TVariant* ItemEntry(int32_t index);
  // A new object for an item of an object-held type; null for the types
  // whose objects come from the caller.
  TSharedRef<TSharedObject> CreateItemObject();
  // Reallocates text or byte items to newSize, keeping stored items.
  void GrowSize(int32_t newSize);
  // "Parameter '<name>': value  is too long" unless length <= limit; else
  // grows the size to length.
  void FitLength(int32_t length, int32_t limit);
  int16_t& IndicatorCell(int32_t index);

  std::vector<uint8_t> FValueBuffer;
  int32_t FItemSize = 0;
  bool FHasValueLen = false;
  std::vector<uint16_t> FValueLens;
  int16_t FInlineIndicator = -1;
  int16_t* FIndicatorPtr;
  std::vector<int16_t> FIndicatorArray;
  bool FIsTable = false;
  uint32_t FTableLength = 0;
  void* FBindHandle = nullptr;
  bool FHasDefault = false;
  bool FAllocated = false;
  bool FBound = false;
  bool FReturningFlag = true;
};

}  // namespace kx
