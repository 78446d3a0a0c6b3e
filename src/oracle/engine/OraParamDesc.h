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
// Storage is in OraParamDesc.cpp; the value interface (variants and typed
// values in and out, the data type a first value chooses, text layout and
// line breaks) is in OraParamValues.cpp.
//
// Ownership: the descriptor owns its buffers and one reference to each
// value object it stores; objects it makes itself start with that single
// reference.  A descriptor belongs to one command and is used by one thread
// at a time; it has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/KxFunctions.h"
#include "core/KxTimeStamp.h"
#include "core/KxTypes.h"
#include "engine/KxParamDesc.h"

namespace kx {

class TBlob;
class TOCI8API;
class TOCIEnvironment;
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
  // A new sub data type can bind as another external type (a float as
  // BINARY_DOUBLE): the next execution binds the parameter anew.
  void SetSubDataType(uint16_t value) override {
    if (value != GetSubDataType()) ClearBindHandle();
    TParamDesc::SetSubDataType(value);
  }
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
  // The same for a timestamp array bound in `environment`, each item
  // looked at once: its timestamp first made ready for the bind there
  // (TOraTimeStamp::PrepareBind; type 69 for dtTimeStampTZ, else 68), an
  // interval or NUMBER item moved there.
  void SyncIndicators(TOCIEnvironment* environment);
  // An array item (a timestamp, interval or NUMBER) moved into
  // `environment` before its descriptor or bytes go into its slot: an item
  // made client-side would otherwise go as a null descriptor.  A timestamp
  // becomes `timeStampDescriptorType` with its descriptor allocated, an
  // interval gets its descriptor; anything else is left as it is.
  static void PrepareBindItem(TSharedObject* item, TOCIEnvironment* environment, int32_t timeStampDescriptorType);
  // Blank-padded CHAR output: trailing blanks of each item cut (zero
  // characters are text and stay).
  void TrimFixedChar();
  void TrimFixedWideChar();

  // ---- value interface (OraParamValues.cpp) ----
  //
  // Every index is checked first (ERangeError).  A setter fixes the data
  // type as its comment says (a new type frees the buffers), allocates,
  // writes the item and clears its null state.  A getter answers the zero
  // value of its type (empty text, 0, the zero BCD record, the all-zero
  // time-stamp record) for a null item and for a data type it does not
  // serve.  A value the data type cannot take raises EConvertError and
  // leaves the item as it was.

  // Null and empty store a null item.  Data type 0 is first chosen from the
  // variant's kind (EConvertError "Unknown data type" for a kind that
  // chooses none); then the value is converted by the data type
  // (EConvertError "Cannot convert type" for a kind the type does not take,
  // the parser's EConvertError for text that is no number or date, an
  // out-of-range EConvertError for an integer the item cannot hold).
  void SetItemValue(int32_t index, const TVariant& value) override;
  // The blob or LOB content of a LOB item, marked not null, for a caller
  // that writes the whole value into it (the item keeps the content object
  // it has, or gets a new one of the data type).
  TBlob& ItemBlobToFill(int32_t index);
  // Null for a null item, empty for data type 0; text, integer, float,
  // currency, BCD, date, SQL time-stamp, boolean, byte-array or blob-content
  // variants by data type; the object reference for the other object types.
  TVariant GetItemValue(int32_t index) override;
  // A single value is item 0; an array, a variant array 0..ArraySize-1.
  TVariant GetValue() override;
  // A variant array held by reference goes to SetValueArray; a
  // one-dimensional variant array sets ArraySize to its high bound + 1 and
  // element i into item i; a byte array, or anything else, is the single
  // value.  Every store goes through SetItemFromVariant.
  void SetValue(const TVariant& value) override;
  // ArraySize := the element count, element low + i into item i.
  void SetValueArray(const TVariant& values) override;
  // ArraySize := values.size(); the caller's variants hold the items'
  // objects and must outlive their use here.
  void SetValueArrayRef(std::vector<TVariant>& values) override;
  // SetItemValue, after the encryption method (when set) has turned the
  // value into what the parameter stores; national and fixed text types are
  // encrypted as their plain forms.
  void SetItemFromVariant(int32_t index, const TVariant& value);

  // Text.  With ConvertEOL set, CR LF is stored as LF and every LF is read
  // back as CR LF.  Longer than Size grows the size, keeping the other
  // items, up to OraParamMaxAnsiLength bytes or OraParamMaxWideLength
  // characters; beyond that Exception "Parameter '<name>': value  is too
  // long" and nothing changes.  An empty text stores a null item.
  // 8-bit text is UTF-8.  The ANSI setter keeps dtFixedChar, else sets
  // dtString, and writes through the UTF-16 setter when the type is (or
  // becomes, on a UTF-16 service context) a UTF-16 one; the UTF-16 setter
  // keeps dtFixedWideChar, else sets dtWideString.  Each getter serves both
  // text kinds, converting.
  void SetItemAsAnsiString(int32_t index, const std::string& value);
  std::string GetItemAsAnsiString(int32_t index);
  void SetItemAsString(int32_t index, const std::string& value) { SetItemAsAnsiString(index, value); }
  std::string GetItemAsString(int32_t index) { return GetItemAsAnsiString(index); }
  void SetItemAsWideString(int32_t index, const std::u16string& value);
  // Reads the buffer whatever the indicator.
  std::u16string GetItemAsWideString(int32_t index);
  // dtBytes and dtVarBytes only (EConvertError otherwise); no terminator;
  // limit OraParamMaxAnsiLength bytes as above.
  void SetItemAsBytes(int32_t index, const TBytes& value);
  TBytes GetItemAsBytes(int32_t index);

  // dataType is one of dtInt8..dtInt32, dtUInt8..dtUInt32 and becomes the
  // parameter's; a value the type cannot hold raises EConvertError instead
  // of losing its high bits.  The getter reads the buffer whatever the
  // indicator, sign-extending the signed types.
  void SetItemAsInteger(int32_t index, int64_t value, uint16_t dataType);
  int64_t GetItemAsInteger(int32_t index);
  // dtInt64 (kept by the 8- to 32-bit integer types, stored as above, and by
  // dtBoolean, stored as 0/1), else dtInt64 in a NUMBER object.  The getter
  // also serves those types.
  void SetItemAsLargeInt(int32_t index, int64_t value);
  int64_t GetItemAsLargeInt(int32_t index);
  // dtFloat; the getter serves dtFloat, dtCurrency, dtSingle and NUMBER
  // objects.
  void SetItemAsFloat(int32_t index, double value);
  double GetItemAsFloat(int32_t index);
  // dtSingle.
  void SetItemAsSingle(int32_t index, float value);
  float GetItemAsSingle(int32_t index);
  // dtBoolean, a 32-bit 0 or 1.
  void SetItemAsBoolean(int32_t index, bool value);
  bool GetItemAsBoolean(int32_t index);
  // Days since 1899-12-30.  Timestamp types keep their type and the value
  // to the nearest microsecond; anything else becomes dtDateTime, a DATE of
  // whole seconds.  The getter serves DATEs and timestamps.
  void SetItemAsDateTime(int32_t index, double value);
  double GetItemAsDateTime(int32_t index);
  // dtBCD in a NUMBER object; the amount x 10000, exact.
  void SetItemAsCurrency(int32_t index, int64_t value);
  int64_t GetItemAsCurrency(int32_t index);
  // dtFMTBCD in a NUMBER object, exact up to the NUMBER's 40 digits.
  void SetItemAsBCD(int32_t index, const TBcd& value);
  TBcd GetItemAsBCD(int32_t index);
  // Timestamp objects, microseconds kept.  The setter keeps dtSQLTimeStamp
  // and dtTimeStamp..dtTimeStampLTZ, else sets dtSQLTimeStamp; the offset
  // setter keeps those, else sets dtTimeStampTZ (dtSQLTimeStampOffset has
  // no item storage).  The all-zero record stores null.  The getters also
  // read dtDateTime items (zone 0).
  void SetItemAsSQLTimeStamp(int32_t index, const TSQLTimeStamp& value);
  TSQLTimeStamp GetItemAsSQLTimeStamp(int32_t index);
  void SetItemAsSQLTimeStampOffset(int32_t index, const TSQLTimeStampOffset& value);
  TSQLTimeStampOffset GetItemAsSQLTimeStampOffset(int32_t index);

 private:
  // ERangeError "Array index out of range" unless 0 <= index and (index == 0
  // or index < ArraySize).
  void CheckIndex(int32_t index) const;
  bool IsArray() const { return FArraySize > 1; }
  // The item's entry of the item list (array) or null for a single value.
  TVariant* ItemEntry(int32_t index);
  // A new object for an item of an object-held type; null for the types
  // whose objects come from the caller.
  TSharedRef<TSharedObject> CreateItemObject() { return CreateItemObject(GetSvcCtx()); }
  TSharedRef<TSharedObject> CreateItemObject(TOCISvcCtx* svcCtx);
  // Reallocates text or byte items to newSize, keeping stored items.
  void GrowSize(int32_t newSize);
  // The item's timestamp when the descriptor is an allocated timestamp
  // array with its own item list and the item's object is of that class
  // exactly (the items it makes); else null, for the general paths.
  // Defined in OraParamItems.h.
  TOraTimeStamp* OwnTimeStampItem(int32_t index);
  // Keeps the table of `environment` for the array's timestamps, read once
  // (the environment held by one reference meanwhile); null forgets it.
  void KeepItemCalls(TOCIEnvironment* environment);
  // SyncIndicators' work on array item `index`.
  void SyncItem(int32_t index, bool output);
  int16_t& IndicatorCell(int32_t index);

  // value interface helpers (OraParamValues.cpp)
  // "Parameter '<name>': value  is too long" unless length <= limit; else
  // grows the size to length.
  void FitLength(int32_t length, int32_t limit);
  // The item's value object of class T, made (of the data type) and stored
  // first when the item has none.
  template <class T>
  T& ItemValueObject(int32_t index);
  // The item's blob or LOB content, made first when missing.
  TBlob& ItemBlob(int32_t index);
  // Data type 0: the type the variant's kind chooses.
  void ChooseDataType(const TVariant& value);
  void StoreConverted(int32_t index, const TVariant& value);

  // FArraySize (at least 1) items of FItemSize bytes; empty while
  // FItemSize is 0.
  std::unique_ptr<uint8_t[]> FValueBuffer;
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
  // KeepItemCalls: the environment and its table.
  TOCIEnvironment* FItemEnvironment = nullptr;
  TOCI8API* FItemAPI = nullptr;
};

}  // namespace kx
