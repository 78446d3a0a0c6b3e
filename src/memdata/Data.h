// TData: the storage of one result set or parameter set.
//
// A data object owns its field descriptions, lays a record buffer out from
// them, reads and writes single field values in a buffer, creates, counts,
// copies and releases the values that live outside the buffer (string-heap
// text and bytes, blobs, variant holders), and keeps the open/prepared state,
// the position flags (Bof, Eof, RecordCount) and the hooks of the storage.
// TMemData keeps the rows themselves; the record sets of the engine and of
// the Oracle layer derive from it and override the virtual operations.
//
// Record buffer (native byte order; the fetch paths write into it at these
// positions, so the layout is fixed):
//   data area        from 0: every field that is neither calculated nor a
//                    child, in list order, at Offset, Size bytes each; a
//                    dtWideString whose start would be odd starts one byte
//                    later (the byte counts into DataSize); DataSize is
//                    rounded up to a multiple of GetIndicatorItemSize().  For a HasValueLen
//                    type a uint16 length (characters for UTF-16 text, else
//                    bytes) stands at Offset and the value at DataOffset =
//                    Offset + 2; otherwise DataOffset = Offset.
//   null indicators  from DataSize: one byte per field of the list (children
//                    and calculated fields included) at DataSize + FieldNo - 1;
//                    1 null, anything else not null.
//   RecordSize       = DataSize + GetIndicatorSize(), + 1 when odd.
//   calculated area  from RecordSize: the calculated fields laid out the same
//                    way (CalcDataSize bytes, rounded up as DataSize), then one indicator per
//                    calculated field n (its ActualFieldNo) at
//                    RecordSize + CalcDataSize + n - 1; CalcRecordSize =
//                    n * GetIndicatorItemSize() + CalcDataSize, + 1 when
//                    positive and odd.  AllocRecBuf leaves it out.
// Example: dtInt32 | dtWideString(3) | dtString(5) gives offsets 0, 4 (value
// 6), 14 (value 16), DataSize 4 + 10 + 8 = 22, indicators at 22..24 and
// RecordSize 26.
//
// Values outside the buffer: an 8-byte slot at DataOffset holds
//   dtExtString, dtExtWideString   the data of a string-heap buffer holding
//                                  the text and a zero unit, or null
//   dtExtVarBytes                  a heap buffer holding the uint16 length and
//                                  the bytes (the converters' form), or null
//                                  for an empty value
//   dtExtBytes                     a heap buffer holding the bytes, or null
//   dtBlob, dtMemo, dtWideMemo     the TBlob (its handle), one counted holder
//   dtVariant                      the TVariantObject, one counted holder
// A record that holds a heap buffer is one of its users (use count 101 for
// one); AddRefComplexFields adds a user, FreeComplexFields drops one.
//
// Buffers handed out by GetChildFieldValue and DecryptFieldBuf with
// nativeBuffer false are raw blocks that the caller frees with std::free.
//
// Construction and destruction run TData's own steps only: a derived class
// whose closing or owned objects matter calls Close in its own destructor and
// makes its own objects in its constructor.
//
// Thread safety: a data object and its clones are used by one thread at a
// time; the clones lock is held only while the clones are closed.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/KxObject.h"
#include "core/KxVariant.h"
#include "memdata/FieldDesc.h"
#include "memdata/StringHeap.h"

namespace kx {

class TBlob;
class TFilter;
class TConstraint;
class TFieldConstraint;
struct TExpressionNode;
class TObjectType;
class TParser;
class TSharedObject;
struct TItemHeader;

// The field-data form of dtDate, dtTime and dtDateTime values (what
// GetFieldData delivers and PutFieldData takes):
//   dfMSecs     double: day number * 86400000 + milliseconds of the day
//   dfDateTime  the date-time double itself
//   dfTime      int32 milliseconds since midnight
//   dfDate      int32 day number, 1 = 0001-01-01 (693594 = 1899-12-30)
enum TDateFormat : uint8_t { dfMSecs = 0, dfDateTime = 1, dfTime = 2, dfDate = 3 };

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
// A set of TItemStatus: bit (1 << status).
using TItemTypes = uint8_t;
inline constexpr TItemTypes ItemTypeBit(TItemStatus status) {
  return static_cast<TItemTypes>(1u << status);
}

enum TUpdateRecAction : uint8_t {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};
enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
// A set of TUpdateRecKind: bit (1 << kind); 7 is all three.
using TUpdateRecKinds = uint8_t;

// Options of a value comparison (CompareFieldValue), a set of these bits.
enum : uint8_t {
  coCaseInsensitive = 1,   // text ignores case
  coPartialKey = 2,        // the first value is a prefix key of the second
  coPartialCompare = 4,    // 0 when the first value occurs in the second, else 1
  coOrdinalCompare = 8,    // text by character code instead of the collation
  coInvertNullOrder = 16,  // nulls after values (the null-aware wrappers)
};
using TCompareOptions = uint8_t;
class TSortColumn;

// Data-type codes 0 .. 255 as a set.
using TFieldTypeSet = std::bitset<256>;

// A position saved by GetBookmark.  Item and RefreshIteration are the
// in-memory list's; a bare data object keeps only the record number.
struct TRecBookmark {
  int32_t RefreshIteration = 0;
  TItemHeader* Item = nullptr;
  int32_t Order = -1;
};

// Hooks: unset by default; calling an unset hook does nothing.
using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord =
    std::function<void(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;
using TFilterFunc = std::function<bool(void* recBuf)>;
// Record-set hooks around fetching and execution.
using TOnBeforeFetch = std::function<void(bool& cancel)>;
using TOnAfterFetch = std::function<void()>;
using TOnAfterExecute = std::function<void(bool result)>;
using TOnFilterChanged = std::function<void()>;

// The 16-bit record-buffer length word at `p`.
inline uint16_t ReadLengthWord(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void WriteLengthWord(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
// The pointer stored in an 8-byte record slot.
inline void* ReadSlot(const void* p) {
  void* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void WriteSlot(void* p, const void* v) { std::memcpy(p, &v, sizeof v); }

class TData : public TKxObject {
  KX_DECLARE_CLASS(TData, TKxObject)

 public:
  TData();
  ~TData() override;
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // ---- class operations ----

  // The traits of this data object's class; a record-set class answers its
  // own traits object to widen the five traits and the buffer sizes.
  virtual TRecordSetClass GetRecordSetClass() const { return TDataTypeTraits::Base(); }
  bool IsBlobDataType(uint16_t dataType) const { return GetRecordSetClass()->IsBlobDataType(dataType); }
  bool IsObjectDataType(uint16_t dataType) const {
    return GetRecordSetClass()->IsObjectDataType(dataType);
  }
  bool IsBlobOrObjectDataType(uint16_t dataType) const {
    return GetRecordSetClass()->IsBlobOrObjectDataType(dataType);
  }
  bool IsComplexDataType(uint16_t dataType) const {
    return GetRecordSetClass()->IsComplexDataType(dataType);
  }
  bool HasValueLenDataType(uint16_t dataType) const {
    return GetRecordSetClass()->HasValueLenDataType(dataType);
  }
  // Record bytes of a field of the type and declared length.
  virtual int32_t GetBufferSize(uint16_t dataType, int32_t length) const {
    return GetRecordSetClass()->GetBufferSize(dataType, length);
  }
  // Stored date-time (at dateTime) -> field-data form (at buffer), and back.
  // hasParent is for overrides.  The back conversion raises EConvertError
  // "'%d.%d' is not a valid timestamp" for a day or time out of range and
  // then leaves the stored value alone; an unknown format stores 0.
  virtual void DateTimeToBuffer(const void* dateTime, void* buffer, bool hasParent,
                                TDateFormat format) const;
  virtual void BufferToDateTime(void* dateTime, const void* buffer, bool hasParent,
                                TDateFormat format) const;

  // ---- life cycle ----

  virtual void SetTrimFixedChar(bool value) { TrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { TrimVarChar = value; }
  virtual void Prepare();
  // Only when prepared: clears the fields it built itself, then
  // InternalUnPrepare.
  virtual void UnPrepare();
  // Nothing when active.  A failure leaves the data closed with its rows
  // freed and passes on.
  void Open();
  // Always ends not active, also when closing the clones or the statement
  // fails (the failure passes on afterwards).
  void Close();
  virtual bool IsFullReopen() { return true; }
  virtual void Reopen();
  virtual bool NeedConvertEOL() { return false; }
  virtual bool CheckResultKind() { return false; }
  virtual bool GetReservedFlag() { return false; }

  // ---- fields ----

  // The prototype whose NewInstance makes this data object's descriptions.
  virtual const TFieldDesc* GetFieldDescClass() const;
  // A new description of that class for this data object's traits; not yet
  // in the list.
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const;
  // InitFieldDescs, InitRecordSize, the calculated-area layout, then
  // OnFieldsChanged.
  virtual void InitFields();
  virtual void RequestInitFields() { InitFields(); }
  // Empties the field list, then OnFieldsChanged.
  virtual void ClearFields();
  virtual void InitFieldDescs();
  TFieldDesc* FindField(const std::string& name) const { return Fields->FindField(name); }
  // Raises "Field %s not found".
  TFieldDesc* FieldByName(const std::string& name) const { return Fields->FieldByName(name); }
  bool HasFieldOfTypes(const TFieldTypeSet& types) const;
  // "[" + index + "]".
  virtual std::string GetArrayElementName(TObjectType* objectType, int32_t index);
  // Appends the child fields of an object, array or table type under
  // parentField (depth first); at most MaxArrayElementFields elements.
  void CreateObjectFields(TObjectType* objectType, TFieldDesc* parentField);

  // ---- record layout (DataRecord.cpp) ----

  virtual int32_t GetIndicatorItemSize() { return 1; }
  // `size` rounded up to a multiple of GetIndicatorItemSize().
  int32_t AlignedIndicatorStart(int32_t size);
  virtual int32_t GetIndicatorSize() { return Fields->Count() * GetIndicatorItemSize(); }
  // Lays out the data area: Offset/DataOffset of the data fields, DataSize
  // and RecordSize.
  virtual void InitRecordSize();
  // Lays out the calculated area: CalcDataSize, CalcRecordSize and the
  // calculated fields' ActualFieldNo.
  void InitCalcDataSize();
  // RecordSize raw bytes (not zeroed; no calculated area); stored into buf
  // and returned.
  void* AllocRecBuf(void*& buf) const;
  void* AllocRecBuf() const {
    void* buf;
    return AllocRecBuf(buf);
  }
  static void FreeRecBuf(void* buf);
  // Zeroes RecordSize bytes when there are complex fields; every field that
  // is neither a child nor calculated becomes null.
  virtual void InitRecord(void* recBuf);

  // ---- field values (DataRecord.cpp) ----

  // A blob field marked null whose blob holds data counts as not null (and
  // loses the mark).
  virtual bool GetNull(TFieldDesc* field, void* recBuf);
  // Null empties a blob field's blob.  A child field writes null into its
  // attribute; not null leaves the attribute alone.
  virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc*, void*) { return false; }
  virtual void SetChanged(TFieldDesc*, void*, bool) {}
  // A blob field marked null whose blob holds data: clears the mark and
  // answers false; else true.
  bool CheckBlobNull(TFieldDesc* field, void* recBuf);
  // The field's value in field-data form at dest (null dest: a pure null
  // test).  Blob and object fields deliver their reference even when null.
  virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, uint16_t& dataLen,
                        bool mapValue, bool& isBlank);
  void GetField(TFieldDesc* field, void* recBuf, void* dest, bool& isBlank) {
    uint16_t dataLen;
    GetField(field, recBuf, dest, dataLen, false, isBlank);
  }
  // Whether GetField hands out a top-level dtString or dtExtString field's
  // stored bytes as they are (no trimming or line-end rule applies), so
  // that StoredText may read them in place.  A subclass that maps values
  // checks its own rule besides.
  bool IsStoredTextPlain(const TFieldDesc* field);
  // The stored text of such a field of a non-null record value, in place
  // (borrowed; null for none): the bytes and length GetField copies out.
  static const char* StoredText(const TFieldDesc* field, const void* recBuf, uint16_t& length);
  // One stored value at src -> field-data form at dest.
  virtual void GetFieldData(TFieldDesc* field, void* src, uint16_t& dataLen, void* dest,
                            bool mapValue);
  // The buffer a value is read from; valueBuf here.
  virtual void* DecryptFieldBuf(TFieldDesc* field, void* valueBuf, uint16_t& dataLen,
                                uint16_t& dataType, bool& hasParent, bool& isFixed,
                                bool& nativeBuffer);
  // Stores a value given in field-data form; a null source makes the field
  // null.  Too long values are cut to the field's Length.
  virtual void PutField(TFieldDesc* field, void* recBuf, const void* source, uint16_t len,
                        bool mapValue = false, bool exactFloat = false);
  // destLen points at the field's length word, or is null for types without.
  virtual void PutFieldData(TFieldDesc* field, void* dest, void* destLen, const void* source,
                            uint16_t sourceLen, bool mapValue, bool exactFloat);
  // The value of a child field, read through its top-level ancestor's object
  // (GetAttributeInfo; its no-buffer answer is nativeBuffer).
  virtual void GetChildFieldValue(TFieldDesc* field, void* recBuf, void*& valuePtr,
                                  uint16_t& dataLen, bool& isBlank, bool& nativeBuffer);
  // The object's null answer for the field's path (from GetAttributeInfo;
  // a buffer it hands out is freed); true without an object.
  virtual bool GetChildFieldIsNull(TFieldDesc* field, void* recBuf);
  // Writes a child field's attribute (null value: null) through the object;
  // nothing without one.
  void PutChildField(TFieldDesc* field, void* recBuf, const void* value, uint16_t len);
  // The attribute path of a child field ("B.C", "ARR[1]") and its top-level
  // ancestor.
  static std::string BuildChildFieldPath(TFieldDesc* field, TFieldDesc*& topField);
  // Locates a field's value for reading; null for a null value (except
  // complex values held by reference).
  void* GetFieldValuePtr(TFieldDesc* field, void* recBuf, uint16_t& dataLen, uint16_t& dataType,
                         bool& hasParent, bool& isFixed, bool& isBlank, bool& nativeBuffer);
  bool FieldsHaveSameLayout(TFieldDesc* a, TFieldDesc* b) const;
  static void* GetFieldBufPtrs(void* recBuf, TFieldDesc* field, void*& lenPtr);
  void* GetFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataLen, bool& isBlank,
                    bool& nativeBuffer);

  // ---- complex values (DataComplex.cpp) ----

  // The initial value of one field: null heap reference, a new cached blob
  // (UTF-16 for dtWideMemo), a new variant holder.
  virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
  // Drops this record's hold on one field's value; the reference becomes
  // null when the value is gone.
  virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
  // Gives destBuf an independent copy (heap types, variants); what destBuf
  // held before is overwritten, not released.
  virtual void CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field);
  void CreateComplexFields(void* recBuf, bool withBlobs);
  // One more holder of every value of the record; missing objects are made
  // when createMissing.
  virtual void AddRefComplexFields(void* recBuf, bool createMissing);
  void FreeComplexFields(void* recBuf, bool withBlobs);
  void CopyComplexFields(void* sourceBuf, void* destBuf, bool withBlobs);
  virtual void AddRefItemComplexFields(void*) {}
  virtual void FreeItemComplexFields(void*) {}

  // ---- blob fields (GetBlob .. PutObjectAt: DataComplex.cpp; the rest:
  // DataBlob.cpp) ----

  // "Field is not BLOB" for a field without IsBlob; an empty slot fails an
  // assertion naming the field.
  TBlob* GetBlob(TFieldDesc* field, void* recBuf);
  // Stores the blob's handle; no reference is added or released.
  void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
  TSharedObject* GetFieldObject(TFieldDesc* field, void* recBuf);
  static TSharedObject* GetObjectAt(const void* address);
  static void PutObjectAt(void* address, TSharedObject* obj);
  uint32_t GetBlobSize(TFieldDesc* field, void* recBuf, bool oldValue = false,
                       bool wantUnicode = false);
  uint32_t GetBlobSizeAs(TBlob* blob, bool oldValue, bool wantUnicode);
  uint32_t ReadBlob(TBlob* blob, uint32_t position, uint32_t count, void* dest, bool oldValue,
                    bool wantUnicode);
  uint32_t ReadBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count,
                         void* dest, bool oldValue, bool wantUnicode);
  void WriteBlob(TBlob* blob, uint32_t position, uint32_t count, const void* source,
                 bool sourceIsUnicode);
  void WriteBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count,
                      const void* source, bool sourceIsUnicode);
  uint32_t TruncateBlob(TBlob* blob, uint32_t size, bool sizeIsUnicode);
  void TruncateBlobField(TFieldDesc* field, void* recBuf, uint32_t size, bool sizeIsUnicode);
  void SetBlobSize(TBlob* blob, uint32_t newSize, bool oldValue, bool sizeIsUnicode);
  void SetBlobFieldSize(TFieldDesc* field, void* recBuf, uint32_t newSize, bool oldValue,
                        bool sizeIsUnicode);

  // ---- values as variants (DataVariant.cpp) ----

  virtual void GetFieldAsVariant(TFieldDesc* field, void* recBuf, TVariant& value,
                                 bool useRollback = false);
  virtual void GetDataAsVariant(void* dataBuf, uint16_t dataLen, uint16_t dataType,
                                uint16_t subDataType, bool hasParent, bool isFixed,
                                TVariant& value, bool useRollback);
  virtual void GetRecordFieldAsVariant(TFieldDesc* field, void* recBuf, TVariant& value,
                                       bool useRollback = false, bool extAsInline = false);
  virtual void GetFieldDataAsVariant(TFieldDesc* field, void* dataBuf, uint16_t dataLen,
                                     TVariant& value, bool useRollback = false,
                                     bool extAsInline = false);
  virtual void PutRecordFieldAsVariant(TFieldDesc* field, void* recBuf, const TVariant& value,
                                       bool exactFloat = false);
  virtual void PutDataAsVariant(void* dataBuf, void* lenPtr, uint16_t dataType, uint16_t length,
                                uint16_t scale, bool hasParent, const TVariant& value,
                                bool exactFloat);
  static void BlobToByteArrayVariant(TBlob* blob, TVariant& value);

  // ---- value comparison (DataCompare.cpp) ----

  // -1, 0 or 1: value1 against value2, each given by its address (for the
  // heap, blob and variant types: of the record slot holding the
  // reference), its length (text in characters, 0 or less: up to its zero
  // unit; bytes in bytes) and its type; the comparison follows dataType1,
  // rendering value2 as text when value1 is text.  hasParent and fixed
  // describe value2's field.  Nulls are the callers' part; a null address
  // reads as a zero value.  A value2 that cannot be compared raises
  // EConvertError "Cannot convert type"; a dataType1 without a comparison
  // fails an assertion.
  virtual int CompareFieldValue(const void* value1, int32_t len1, uint16_t dataType1,
                                const void* value2, int32_t len2, uint16_t dataType2,
                                bool hasParent, bool fixed, TCompareOptions options);
  // A value against the field's value in recBuf (read through
  // GetFieldValuePtr with useDecrypted); the field's null flag is not read.
  int CompareFields(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field,
                    void* recBuf, TCompareOptions options, bool useDecrypted);
  // As CompareFields, with nulls first (last with coInvertNullOrder).
  int CompareFieldWithValue(const void* value, bool valueIsNull, uint16_t len, uint16_t dataType,
                            TFieldDesc* field, void* recBuf, TCompareOptions options,
                            bool useDecrypted);
  // The field of recBuf1 against the same field of recBuf2, nulls as above.
  int CompareRecordFieldValues(void* recBuf1, void* recBuf2, TFieldDesc* field,
                               TCompareOptions options, bool useDecrypted);
  // The options a sort column's text comparison kind stands for.
  virtual TCompareOptions GetCompareOptions(const TSortColumn* column) const;

  // ---- records ----

  virtual void GetRecord(void* recBuf) = 0;
  virtual void GetNextRecord(void* recBuf) = 0;
  virtual void GetPriorRecord(void* recBuf) = 0;
  virtual void PutRecord(void* recBuf) = 0;
  virtual void AppendRecord(void* recBuf) = 0;
  virtual void InsertRecord(void* recBuf) = 0;
  virtual void UpdateRecord(void* recBuf) = 0;
  virtual void DeleteRecord() = 0;
  // Puts the heap and variant values of an edited buffer into the current
  // record.
  virtual void EditRecord(void* recBuf);
  // Updates the current record from recBuf, commits its blobs and releases
  // the old non-blob values.
  virtual void PostRecord(void* recBuf);
  // Cancels the blobs' changes and releases recBuf's non-blob values.
  virtual void CancelRecord(void* recBuf);
  void AppendBlankRecord();
  // A record set that fetches rows by key completes the record here.
  virtual void EnsureRecordData(void*, TFieldDesc*) {}

  // ---- navigation and bookmarks ----

  virtual bool GetEof() { return Eof; }
  virtual bool GetBof() { return Bof; }
  virtual int32_t GetRecordCount() { return RecordCount; }
  virtual int32_t GetRecordNo() { return -1; }
  virtual void SetRecordNo(int32_t) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  // -1, 0, 1; a missing bookmark sorts after a present one.
  virtual int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2);

  // ---- shared storage ----

  // Closes, then uses src's storage (null: stays detached).  A failure
  // detaches again and passes on.
  virtual void AttachToSource(TData* src);
  // Leaves the source (when attached) and takes fresh objects of its own.
  virtual void DetachFromSource();
  virtual void CopyParentState();
  virtual void SyncWithParent() { CopyParentState(); }
  void SyncClones();
  void SyncClonesWithParent();
  void AddClone(TData* data);
  void RemoveClone(TData* data);
  // Closes every clone, the last first, under the clones lock.
  void CloseClones();
  // Null without clones; else the clones lock (made on first need), entered:
  // the caller leaves it.  A record set holds it while it fetches.
  std::recursive_mutex* LockClones();
  // dest takes over this data's storage; this data gets fresh objects.
  void MoveStorageTo(TData* dest);
  bool IsSharedStorage() const { return Source != nullptr; }
  int32_t CloneCount() const { return Clones ? static_cast<int32_t>(Clones->size()) : 0; }
  TData* GetClone(int32_t index) const { return (*Clones)[static_cast<size_t>(index)]; }

  // ---- hooks and cached-update defaults ----

  virtual void InternalAppend() { Call(OnAppendRecord); }
  virtual void InternalDelete() { Call(OnDeleteRecord); }
  virtual void InternalUpdate() { Call(OnUpdateRecord); }
  virtual void DoRevertRecord() { Call(OnRevertRecord); }
  virtual void DoAfterApplyUpdates() { Call(OnAfterApplyUpdates); }
  virtual void DoBeforeCancelUpdates() { Call(OnBeforeCancelUpdates); }
  void DoApplyUpdatesDone() { Call(OnApplyUpdatesDone); }
  virtual void DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
    if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
  }
  virtual bool GetUpdatesPending() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasPendingUpdatesOrDeletes() { return false; }
  virtual void SetCacheRecBuf(void*, void*) {}
  virtual void ApplyUpdates(TUpdateRecKinds) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void GetOldRecord(void*) {}
  virtual void FilterUpdated() {}
  virtual void SetEvalRecBuf(void*) {}
  virtual void SetFilterItemTypes(TItemTypes value) { FilterItemTypes = value; }

  // ---- filter expressions and constraints (DataFilter.cpp) ----

  // Nothing while this data shares another's storage.  Else the filter
  // (made when missing) takes the text and, when active, parses it; a parse
  // error passes on and leaves the text unparsed.  The owner calls
  // FilterUpdated for the rows to follow.
  virtual void SetFilterText(const std::string& text);
  std::string GetFilterText() const;
  // The parsed filter's root; null without one.
  TExpressionNode* GetFilterExpression() const;
  void* GetEvalRecBuf() const { return EvalRecBuf; }
  // The value of a tree over EvalRecBuf.  usesCalc becomes true when a
  // calculated field is read; the result is null only when such a field is
  // null.  Conversion and variant errors pass on.
  void EvaluateNode(TExpressionNode* node, TVariant& result, bool& usesCalc);
  void Evaluate(TExpressionNode* node, TVariant& result, bool& usesCalc);
  void EvaluateExpression(TExpressionNode* node, TVariant& result);
  // EvalRecBuf := recBuf; raises the constraint's ErrorMessage when its tree
  // says false.  The record is read as it stands: a caller checking a new
  // value passes a buffer that holds it.
  void CheckFieldConstraint(void* recBuf, TFieldConstraint* constraint);
  // The same for each constraint of the list (null entries skipped).
  void CheckConstraints(void* recBuf, std::span<TConstraint* const> list);
  void DisableFilterResultCache() { NoFilterResultCache = true; }
  void EnableFilterResultCache() { NoFilterResultCache = false; }

  // ---- state (the record sets and the fetch paths read and write it) ----

  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  bool InCacheProcessing = false;
  void* NewCacheRecBuf = nullptr;
  void* OldCacheRecBuf = nullptr;
  TOnModifyRecord OnAppendRecord, OnDeleteRecord, OnUpdateRecord;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnRevertRecord, OnAfterApplyUpdates, OnBeforeCancelUpdates, OnApplyUpdatesDone;
  // The field list is built by the data itself: InitFieldDescs rebuilds it,
  // Close and UnPrepare clear it.
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  TOnFieldsChanged OnFieldsChanged;
  TFilterFunc FilterFunc, FilterFunc2, FilterFunc3;
  TItemTypes FilterItemTypes = 0;
  // True while PostRecord runs: blobs are then read from their rollback
  // copies.
  bool ReadBlobRollback = false;
  bool NoFilterResultCache = false;
  TParser* IndexParser = nullptr;
  int32_t IndexLexemCode = 0;
  // The filter expression; null until a filter text is set.  Shared with
  // the clones.
  std::shared_ptr<TFilter> Filter;
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  TOnGetCachedFields OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;
  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcRecordSize = 0;
  void* EvalRecBuf = nullptr;
  // Owned while Source is null; a clone points at its source's.
  TStringHeap* StringHeap = nullptr;
  // An empty text stored through PutField makes the field null.
  bool ServerEmptyStrIsNull = false;
  int32_t RecordNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;
  bool Eof = true;
  // Owned while Source is null; a clone points at its source's.
  TFieldDescs* Fields = nullptr;
  TData* Source = nullptr;
  TOnBeforeFetch OnBeforeFetch;
  TOnAfterFetch OnAfterFetch;
  TOnAfterExecute OnAfterExecute;
  TOnFilterChanged OnFilterChanged;

 protected:
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  // Executes and describes; overrides call BeginInternalOpen first.
  virtual void InternalOpen(bool /*keepFields*/) {}
  void BeginInternalOpen() {}
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateOwnedObjects();
  virtual void FreeOwnedObjects();
  virtual void InternalInitFieldDescs() {}
  void MakeFieldNamesUnique();
  // Gives dest the objects this data owns (dest now owns the storage it
  // shares); a class with owned objects of its own hands them over too.
  virtual void HandOverOwnedObjects(TData& dest);

  static void Call(const std::function<void()>& hook) {
    if (hook) hook();
  }

 private:
  // Parses the filter text when there is one / frees the parse.
  void ParseFilter();
  void FreeFilterParse();

  std::unique_ptr<TFieldDescs> FOwnedFields;
  std::unique_ptr<TStringHeap> FOwnedStringHeap;
  std::unique_ptr<std::vector<TData*>> Clones;
  std::unique_ptr<std::recursive_mutex> ClonesLock;
};

// ---- line breaks and rounding (DataRecord.cpp) ----

// Copies srcLen units turning each lone line feed into CR LF (CR LF stays,
// a zero unit ends the copy), at most destLen units, then a zero unit; dest
// holds destLen + 1 units.  Returns the units written.
int32_t AddCRString(const char* src, int32_t srcLen, char* dest, int32_t destLen);
int32_t AddCRWideString(const char16_t* src, int32_t srcLen, char16_t* dest, int32_t destLen);
int32_t AddCRBigEndianWideString(const char16_t* src, int32_t srcLen, char16_t* dest,
                                 int32_t destLen);
// The reverse: each CR LF becomes LF (zero units are copied).
int32_t RemoveCRString(const char* src, int32_t srcLen, char* dest, int32_t destLen);
int32_t RemoveCRWideString(const char16_t* src, int32_t srcLen, char16_t* dest, int32_t destLen);
int32_t RemoveCRBigEndianWideString(const char16_t* src, int32_t srcLen, char16_t* dest,
                                    int32_t destLen);
// x rounded half away from zero to `scale` fraction digits; x itself for
// scale <= 0, zero, denormals and |x| >= 2^50.
double RoundToScale(int32_t scale, double x);

}  // namespace kx
