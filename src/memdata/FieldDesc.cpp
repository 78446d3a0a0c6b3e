/*
 * Answers, for a 16-bit type code, how many bytes its value takes in a record and which traits it
 * has, and finds field descriptions by name or number. A field asks its record-set class for the
 * five traits in SetDataType and keeps the answers as plain flags, so later readers make no
 * virtual call. Writing DataType directly would leave those flags stale. Searches walk the owned
 * list in order and return the first match.
 */
#include "memdata/FieldDesc.h"

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

// Buffer size of a code: a fixed byte count, or a form of the declared length.
enum class TSizeRule : uint8_t { Fixed, Length3, WideLength4, Length2 };

struct TTypeRow {
  uint16_t Code;
  TSizeRule Rule;
  int32_t Bytes;  // for TSizeRule::Fixed
};

// Every code with a size other than 8 or a length-derived size.
constexpr TTypeRow kTypeRows[] = {
    {dtString, TSizeRule::Length3, 0},      {dtExtString, TSizeRule::Fixed, 10},
    {dtWideString, TSizeRule::WideLength4, 0}, {dtExtWideString, TSizeRule::Fixed, 10},
    {dtInt8, TSizeRule::Fixed, 2},          {dtInt16, TSizeRule::Fixed, 2},
    {dtInt32, TSizeRule::Fixed, 4},         {dtUInt8, TSizeRule::Fixed, 2},
    {dtUInt16, TSizeRule::Fixed, 2},        {dtUInt32, TSizeRule::Fixed, 4},
    {dtSingle, TSizeRule::Fixed, 4},        {dtExtended, TSizeRule::Fixed, 10},
    {dtFMTBCD, TSizeRule::Fixed, 34},       {dtSQLTimeStamp, TSizeRule::Fixed, 16},
    {dtSQLTimeStampOffset, TSizeRule::Fixed, 20}, {dtBoolean, TSizeRule::Fixed, 2},
    {dtBytes, TSizeRule::Length2, 0},       {dtVarBytes, TSizeRule::Length2, 0},
    {dtExtVarBytes, TSizeRule::Fixed, 10},  {dtGuid, TSizeRule::Fixed, 2 + GuidTextLength + 1},
    {dtSQLTime, TSizeRule::Fixed, 12},      {dtSQLTimeStampTime, TSizeRule::Fixed, 16},
};

// Null means the code has no row, which GetBufferSize turns into the default of 8 bytes.
const TTypeRow* FindRow(uint16_t code) {
  for (const TTypeRow& row : kTypeRows)
    if (row.Code == code) return &row;
  return nullptr;
}

}  // namespace

const TDataTypeTraits* TDataTypeTraits::Base() {
  static const TDataTypeTraits base;
  return &base;
}

bool TDataTypeTraits::IsBlobDataType(uint16_t dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TDataTypeTraits::IsObjectDataType(uint16_t) const { return false; }

// The default branch goes through the virtual blob and object tests, so a derived class that
// widens either of them widens this trait too without overriding it.
bool TDataTypeTraits::IsComplexDataType(uint16_t dataType) const {
  switch (dataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtExtBytes:  // a string-heap buffer the record must release
    case dtVariant:
      return true;
    default:
      return IsBlobOrObjectDataType(dataType);
  }
}

bool TDataTypeTraits::HasValueLenDataType(uint16_t dataType) const {
  // The range covers codes 1 to 6, so it depends on how the header numbers the string codes.
  return (dataType >= dtString && dataType <= dtFixedWideChar) || dataType == dtBytes ||
         dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtGuid;
}

int32_t TDataTypeTraits::GetBufferSize(uint16_t dataType, int32_t length) const {
  const TTypeRow* row = FindRow(dataType);
  if (!row) return 8;
  // For a declared length of 20, dtString takes 23 bytes, dtWideString 44 and dtBytes 22; dtGuid
  // ignores the length and takes 41.
  switch (row->Rule) {
    case TSizeRule::Length3: return length + 3;
    case TSizeRule::WideLength4: return 2 * length + 4;
    case TSizeRule::Length2: return length + 2;
    case TSizeRule::Fixed: break;
  }
  return row->Bytes;
}

TFieldDesc::TFieldDesc(TRecordSetClass recordSetClass)
    : FRecordSetClass(recordSetClass ? recordSetClass : TDataTypeTraits::Base()) {}

TFieldDesc::~TFieldDesc() { ReleaseRef(FObjectType); }

void TFieldDesc::SetDataType(uint16_t value) {
  DataType = value;
  IsBlob = FRecordSetClass->IsBlobDataType(value);
  IsObject = FRecordSetClass->IsObjectDataType(value);
  IsBlobOrObject = FRecordSetClass->IsBlobOrObjectDataType(value);
  IsComplex = FRecordSetClass->IsComplexDataType(value);
  HasValueLen = FRecordSetClass->HasValueLenDataType(value);
}

// ObjectType, ParentField, ActualFieldNo, ReadOnly, Fixed and FieldDescKind keep the target's
// values; a caller that needs them copied must set them itself.
void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.DataType);
  SetSubDataType(source.SubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  // The copy carries the source's traits even where its own class differs.
  IsBlob = source.IsBlob;
  IsObject = source.IsObject;
  IsBlobOrObject = source.IsBlobOrObject;
  IsComplex = source.IsComplex;
  HasValueLen = source.HasValueLen;
}

void TFieldDesc::SetObjectType(TObjectType* value) { AssignRef(FObjectType, value); }

// Two passes, so that a top-level field wins over a child field or an ActualName match that stands
// earlier in the list.
TFieldDesc* TFieldDescs::FindField(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = Items(i);
    if (!f->ParentField() && AnsiCompareText(f->Name, name) == 0) return f;
  }
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = Items(i);
    if ((f->ParentField() && AnsiCompareText(f->Name, name) == 0) ||
        AnsiCompareText(f->ActualName, name) == 0)
      return f;
  }
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(const std::string& name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(Format(SFieldNotFound, {name}));
  return f;
}

// Fields without a number hold -1, so a search for -1 returns the first of those.
TFieldDesc* TFieldDescs::FindFieldByActualNo(int32_t no) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->ActualFieldNo == no) return Items(i);
  return nullptr;
}

int TFieldDescs::CompareByName(TFieldDesc* a, TFieldDesc* b) {
  // A sort may compare an element with itself; without this test the field would be marked as its
  // own duplicate.
  if (a == b) return 0;
  int r = AnsiCompareText(a->Name, b->Name);
  if (r) return r;
  a->HasDuplicateName = true;
  b->HasDuplicateName = true;
  return a->FieldNo - b->FieldNo;
}

}  // namespace kx
