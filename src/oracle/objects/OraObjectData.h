// Object values presented as records: the object a REF points to
// (TRefData) and the elements of a collection (TTableData), so that code
// written against the data model's records (field descriptions, record
// buffers, navigation, posting) reads and edits them.
//
// Both take their fields from the object type instead of a query and the
// Oracle record set's type traits; empty text is stored as null.
//
// TRefData has at most one record.  Its one top field "REF" (dtObject,
// FieldNo 1) holds the REF value itself, not a reference of its own: the
// data set's REF is the record's object, and the referenced type's
// attributes are its child fields, read and written through the pinned
// object.  Posting marks the object for update and flushes it through the
// object cache (which direct mode does not have: "OCI function is not
// linked" there).
//
// TTableData has one record per existing element, fetched from the
// collection on demand (CurrentIndex, the last element index fetched, only
// grows while reading) and written back element by element.  Object
// elements: one field "ELEMENT" (dtObject) with the element type's
// attributes as child fields; the record's object borrows the element's
// instance, so edits of child fields go straight into the collection.
// Other elements: one field named after the element attribute, holding
// the value in the record itself (the expansion of a VARRAY type would
// give one field per possible element; only the first is kept).
//
// TTableData record buffer (native byte order):
//   data area and indicators   as TData lays them out (Data.h)
//   element index              int32 in the last 4 bytes (ElementIndexOffset
//                              = RecordSize - 4): the collection index of
//                              the record's element
//   field 0 by element type    dtString: len:uint16 | bytes | 0 (Length + 3)
//                              dtWideString: len:uint16 | UTF-16 | 0 (2 x
//                              Length + 4), len in units
//                              dtInt32 4; dtInt64, dtFloat 8; dtDateTime 8
//                              (double days since 1899-12-30)
//                              dtObject, dtReference, dtArray, dtTable: the
//                              value object (8), the item holding one
//                              counted reference
// Text longer than the element's declared length is cut to it, at a
// character boundary.
//
// Ownership: each data set holds one counted reference to its REF or
// collection.  Items of TTableData hold one reference to each value object
// in them; GetRecord copies a record without adding references.  A data
// set is used by one thread at a time, the thread of its connection.
#pragma once

#include <cstdint>

#include "memdata/MemData.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

inline constexpr const char* SRefNotDefined = "Reference is not defined";

class TRefData : public TData {
  KX_DECLARE_CLASS(TRefData, TData)

 public:
  TRefData();
  ~TRefData() override;

  TOraRef* GetRef() const { return FRef; }
  // Holds value with a counted reference and lets the previous one go; the
  // same REF changes nothing.
  void SetRef(TOraRef* value);

  TRecordSetClass GetRecordSetClass() const override;
  void Reopen() override;

  // One record while the REF is not null; GetRecord puts the REF into the
  // "REF" slot.
  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  // Nothing to copy: the record is the REF's object.  EAssertionFailed
  // when the buffer holds another object.
  void PutRecord(void* recBuf) override;
  // A REF's object is neither added nor deleted: both do nothing.
  void AppendRecord(void*) override {}
  void InsertRecord(void* recBuf) override { AppendRecord(recBuf); }
  // MarkUpdate and Flush of the referenced object; "Reference is not
  // defined" without a REF.
  void UpdateRecord(void* recBuf) override;
  void DeleteRecord() override {}

  void CreateComplexField(void* recBuf, TFieldDesc* field) override;
  void FreeComplexField(void* recBuf, TFieldDesc* field) override;
  void CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) override;

  void GetBookmark(TRecBookmark*) override {}
  void SetToBookmark(const TRecBookmark*) override {
    Bof = false;
    Eof = false;
  }

 protected:
  // "Reference is not defined" without a REF.
  void InternalPrepare() override;
  void InternalOpen(bool keepFields) override;
  void InternalInitFieldDescs() override;

 private:
  // Pins a REF not pinned yet; a REF whose object is gone reads null.
  bool RefIsNull();

  TOraRef* FRef = nullptr;
};

class TTableData : public TMemData {
  KX_DECLARE_CLASS(TTableData, TMemData)

 public:
  TTableData();
  ~TTableData() override;

  TOraArray* GetTable() const { return FTable; }
  // As TRefData::SetRef.
  void SetTable(TOraArray* value);
  // The last element index fetched (or appended); -1 after open.
  int32_t CurrentIndex() const { return FCurrentIndex; }
  // The element index a record buffer belongs to.
  int32_t GetElementIndex(const void* recBuf) const;

  TRecordSetClass GetRecordSetClass() const override;
  int32_t GetIndicatorSize() override { return TMemData::GetIndicatorSize() + 4; }
  // CurrentIndex + 1: the elements fetched so far, deleted ones included.
  int32_t GetRecordCount() override { return FCurrentIndex + 1; }
  void Reopen() override;
  void InitFields() override;
  // Reads the next existing element into a new last item; false at the
  // end, without a collection or for a null one.
  bool Fetch(bool fetchBack) override;

  // The current item's record, field 0 read from its element.  Raises
  // EAssertionFailed "Unknown data type" for an element type without a
  // record form.
  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  // The record into the current item and its value into the element.
  void PutRecord(void* recBuf) override;
  // A record always goes in after the last element: the elements not yet
  // fetched are fetched first, so none is passed over.
  void InsertRecord(void* recBuf) override;
  // The base step, then an object element takes the current item's object
  // back (SetItemAsObject).
  void CancelRecord(void* recBuf) override;

  void CreateComplexField(void* recBuf, TFieldDesc* field) override;
  void FreeComplexField(void* recBuf, TFieldDesc* field) override;
  void CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) override;

  // Appends an element for the record being inserted.
  void InternalAppend() override;
  // Deletes the current record's element (nested tables only).
  void InternalDelete() override;
  void InternalUpdate() override {}

 protected:
  void InternalOpen(bool keepFields) override;
  void InternalInitFieldDescs() override;

 private:
  uint16_t ElementType() const;
  void SetElementIndex(void* recBuf, int32_t index) const;
  void CheckStatus(int32_t status) const;
  // The value objects of a fetched object, REF or collection element.
  void CreateItemComplexFields(void* recBuf);
  void ReadElement(void* recBuf, int32_t index);
  void WriteElement(void* recBuf, int32_t index);
  // Shifts the element indexes down after a delete that renumbered the
  // collection (a collection without holes).
  void ElementsShifted(int32_t deleted);

  TOraArray* FTable = nullptr;
  int32_t FCurrentIndex = -1;
  int32_t FElementIndexOffset = 0;
  // The buffer of the record InsertRecord is putting in (InternalAppend
  // reads its object and writes its element index).
  void* FInsertBuf = nullptr;
};

}  // namespace kx
