// REF and collection data sets.
#include "oracle/objects/OraObjectData.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxUnicode.h"
#include "memdata/BlockManager.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {

namespace {

constexpr const char* SObjDataWrongRef = "Record does not hold the data set's REF";

uint8_t* ObjDataAt(void* recBuf, int32_t offset) { return static_cast<uint8_t*>(recBuf) + offset; }

// Nested collections count as value types here, so the FreeComplexField overrides release them.
// NewObjDataValue builds nothing for them, which is why both CreateComplexField overrides pass
// dtArray and dtTable to the base class first.
bool IsObjDataValueType(uint16_t dataType) {
  return dataType == dtObject || dataType == dtReference || dataType == dtXML || dataType == dtAnyData ||
         dataType == dtArray || dataType == dtTable;
}

// A new value object of an object-like field, allocated in svcCtx; null
// for the other data types.
TSharedRef<TOraObject> NewObjDataValue(TOCISvcCtx* svcCtx, const TFieldDesc& field) {
  auto* type = static_cast<TOraType*>(field.ObjectType());
  switch (field.DataType) {
    case dtObject: {
      auto value = TOraObject::Create(type);
      value->AllocObjectInSvcCtx(svcCtx);
      return value;
    }
    case dtReference: {
      // A REF gets only its type and service context here; no object is allocated for it, unlike
      // the other cases.
      auto value = TOraRef::Create(type);
      value->SetOCISvcCtx(svcCtx);
      // Detach gives up the typed handle's reference and Adopt takes that same reference over, so
      // the count is unchanged by the move to the base type.
      return TSharedRef<TOraObject>::Adopt(value.Detach());
    }
    case dtXML: {
      auto value = TOraXML::Create(svcCtx, type);
      value->AllocObject();
      return TSharedRef<TOraObject>::Adopt(value.Detach());
    }
    case dtAnyData: {
      auto value = TOraAnyData::Create(svcCtx, type);
      value->AllocObject();
      return TSharedRef<TOraObject>::Adopt(value.Detach());
    }
    default: return {};
  }
}

// An element's declared length counts bytes or characters, as its type
// declares; the record holds as many characters of the widest form, so that
// no text the element can hold is cut: 4 bytes of UTF-8 or 2 UTF-16 units
// (a surrogate pair) each.  Text still longer (only a value built in the
// client can be) is cut there.
constexpr int32_t kObjDataUtf8MaxBytes = 4;
constexpr int32_t kObjDataUtf16MaxUnits = 2;
// The largest VARCHAR2 in bytes, for an element that declares no length.
constexpr int32_t kObjDataMaxText = 32767;

// Gives the text capacity in units of the record's form: bytes for UTF-8, 16-bit units for UTF-16.
// A declared length of 10 at 4 bytes each gives 40; 10000 would give 40000 and is capped at 32767,
// which also keeps every length within the 16-bit length word.
uint16_t ObjDataTextCapacity(const TAttribute& element, int32_t perChar) {
  const int32_t length = element.Length > 0 ? element.Length * perChar : kObjDataMaxText;
  return static_cast<uint16_t>(std::min(length, kObjDataMaxText));
}

// The longest prefix of at most maxBytes bytes that ends on a UTF-8
// character boundary.
size_t ObjDataUtf8Cut(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // text[cut] is the first byte left out. For "aé" (61 C3 A9) and a limit of 2, text[2] is the
  // continuation byte A9, so the cut moves back to 1 and the whole "é" is dropped.
  size_t cut = maxBytes;
  // Continuation bytes are 10xxxxxx: step back to the lead byte of the
  // character the cut falls into.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// The same for UTF-16 units: never the first half of a surrogate pair.
size_t ObjDataUtf16Cut(const std::u16string& text, size_t maxUnits) {
  if (text.size() <= maxUnits) return text.size();
  size_t cut = maxUnits;
  // Only the last unit kept needs a look: if it is a high surrogate, its other half lies beyond
  // the cut. A lone pair cut to 1 unit therefore gives length 0.
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return cut;
}

}  // namespace

// ---- TRefData ----

TRefData::TRefData() { ServerEmptyStrIsNull = true; }

// Close has to run in this destructor, while virtual calls still reach this class's overrides, and
// before SetRef(nullptr), because FreeComplexField recognises a borrowed REF by comparing it with
// FRef.
TRefData::~TRefData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  SetRef(nullptr);
}

// Holds one counted reference to the REF. The new one is acquired before the old one is released,
// and FRef is already switched by then, so a release that destroys the old REF cannot leave FRef
// dangling.
void TRefData::SetRef(TOraRef* value) {
  if (value == FRef) return;
  if (value) value->AddRef();
  TOraRef* old = FRef;
  FRef = value;
  if (old) old->Release();
}

TRecordSetClass TRefData::GetRecordSetClass() const { return TOCIRecordSetTraits::Instance(); }

void TRefData::InternalPrepare() {
  if (!FRef) throw Exception(SRefNotDefined);
}

void TRefData::InternalOpen(bool keepFields) {
  BeginInternalOpen();
  Eof = false;
  if (!keepFields) InitFields();
}

// Describes the record as one object field named REF, with the attributes of the referenced type
// as its child fields. GetRecord and PutRecord rely on that field being Items(0).
void TRefData::InternalInitFieldDescs() {
  // Opening without a prepare comes here first.
  if (!FRef) throw Exception(SRefNotDefined);
  FRef->CheckType();
  std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
  field->Name = "REF";
  field->ActualName = field->Name;
  field->SetDataType(dtObject);
  // The record stores only a pointer to the REF in this field, not the object's data.
  field->Size = 8;
  field->SetObjectType(FRef->ObjectType());
  field->FieldNo = 1;
  // Taken before the move: afterwards the unique_ptr is empty, while the descriptor itself lives
  // on in Fields and is needed as the parent below.
  TFieldDesc* top = field.get();
  Fields->Add(std::move(field));
  CreateObjectFields(FRef->ObjectType(), top);
}

// Drops the data and starts again with rebuilt fields, so a REF of another type gets its own
// attribute fields.
void TRefData::Reopen() {
  FreeData();
  InitData();
  InternalOpen(false);
}

bool TRefData::RefIsNull() {
  if (!FRef) return true;
  // A REF not yet pinned is pinned now: one whose object is gone then
  // reads as null, as a fetched one does, instead of giving a record whose
  // attributes cannot be read.
  if (!FRef->GetInstance() && !FRef->GetIsNull()) FRef->AllocObject();
  return FRef->GetIsNull();
}

// Puts the REF itself into the record without adding a reference. FreeComplexField must therefore
// never release a slot that holds FRef. Outside the single record, or with a null REF, the buffer
// is left untouched.
void TRefData::GetRecord(void* recBuf) {
  if (Bof || Eof || RefIsNull()) return;
  TFieldDesc* top = Fields->Items(0);
  WriteSlot(ObjDataAt(recBuf, top->DataOffset), FRef);
  SetNull(top, recBuf, false);
}

// The set holds at most one record, so the position is just Bof, on the record, or Eof. The first
// call moves from Bof onto the record and the second to Eof.
void TRefData::GetNextRecord(void* recBuf) {
  if (Eof) return;
  if (Bof) {
    if (RefIsNull()) {
      // Bof stays set as well: with both flags on, the set reads as empty from either end.
      Eof = true;
    } else {
      Bof = false;
      GetRecord(recBuf);
    }
    return;
  }
  Eof = true;
}

// Mirrors GetNextRecord: from Eof it steps back onto the record, and from the record to Bof.
void TRefData::GetPriorRecord(void* recBuf) {
  if (Bof) return;
  if (Eof) {
    if (RefIsNull()) {
      Bof = true;
    } else {
      Eof = false;
      GetRecord(recBuf);
    }
    return;
  }
  Bof = true;
}

// Nothing is copied back, since the record only points at the REF. The check catches a buffer
// whose slot holds some other object, whose changes would not belong to this REF.
void TRefData::PutRecord(void* recBuf) {
  if (Bof || Eof || RefIsNull()) return;
  if (ReadSlot(ObjDataAt(recBuf, Fields->Items(0)->DataOffset)) != FRef) throw EAssertionFailed(SObjDataWrongRef);
}

// The buffer is ignored because the values live in the REF's object: it is marked as changed
// first, and then flushed.
void TRefData::UpdateRecord(void*) {
  if (!FRef) throw Exception(SRefNotDefined);
  FRef->MarkUpdate();
  FRef->Flush();
}

void TRefData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  if (!IsObjDataValueType(field->DataType) || field->DataType == dtArray || field->DataType == dtTable) {
    TData::CreateComplexField(recBuf, field);
    return;
  }
  // Detach hands the new value's reference to the record slot, and FreeComplexField gives it back
  // later. With no REF set, the value is created with a null service context.
  PutObjectAt(ObjDataAt(recBuf, field->DataOffset), NewObjDataValue(FRef ? FRef->SvcCtx() : nullptr, *field).Detach());
}

void TRefData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  if (!IsObjDataValueType(field->DataType)) {
    TData::FreeComplexField(recBuf, field);
    return;
  }
  void* slot = ObjDataAt(recBuf, field->DataOffset);
  TSharedObject* value = GetObjectAt(slot);
  // A record borrows the data set's own REF (GetRecord adds no reference):
  // freeing the record leaves it alone.
  if (!value || value == FRef) return;
  // The slot is cleared before the release, so the record never points at a destroyed value and a
  // second call finds null and returns.
  WriteSlot(slot, nullptr);
  value->Release();
}

// Copies the contents of the object, not the pointer, so each record keeps its own value. Both
// slots must already be filled; if either is null, nothing is copied. The same pointer on both
// sides, as when two records borrow FRef, needs no copy.
void TRefData::CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) {
  if (field->DataType != dtObject && field->DataType != dtReference) {
    TData::CopyComplexField(sourceBuf, destBuf, field);
    return;
  }
  auto* source = static_cast<TOraObject*>(GetObjectAt(ObjDataAt(sourceBuf, field->DataOffset)));
  auto* dest = static_cast<TOraObject*>(GetObjectAt(ObjDataAt(destBuf, field->DataOffset)));
  if (source && dest && source != dest) dest->AssignObject(source);
}

// ---- TTableData ----

TTableData::TTableData() { ServerEmptyStrIsNull = true; }

// As with the REF data set, closing comes first: the overrides of this class are still in force
// and FTable is still set while the records go.
TTableData::~TTableData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  SetTable(nullptr);
}

// Keeps one counted reference to the collection, acquiring the new one before letting go of the
// old.
void TTableData::SetTable(TOraArray* value) {
  if (value == FTable) return;
  if (value) value->AddRef();
  TOraArray* old = FTable;
  FTable = value;
  if (old) old->Release();
}

TRecordSetClass TTableData::GetRecordSetClass() const { return TOCIRecordSetTraits::Instance(); }

// Each record carries the zero-based index of its element in the collection, which is what ties a
// record to its element. memcpy is used because the offset need not be aligned for an int32_t.
int32_t TTableData::GetElementIndex(const void* recBuf) const {
  int32_t index;
  std::memcpy(&index, static_cast<const uint8_t*>(recBuf) + FElementIndexOffset, sizeof index);
  return index;
}

void TTableData::SetElementIndex(void* recBuf, int32_t index) const {
  std::memcpy(ObjDataAt(recBuf, FElementIndexOffset), &index, sizeof index);
}

uint16_t TTableData::ElementType() const { return FTable->GetItemType(); }

void TTableData::CheckStatus(int32_t status) const {
  if (status != OCI_SUCCESS) FTable->SvcCtx()->OCI8API->CheckOCIResult(status, FTable->SvcCtx());
}

void TTableData::InitFields() {
  TMemData::InitFields();
  // The index sits in the last four bytes of the record. The offset follows RecordSize, so it has
  // to be set again whenever the fields are laid out.
  FElementIndexOffset = RecordSize - 4;
}

void TTableData::InternalOpen(bool keepFields) {
  BeginInternalOpen();
  Eof = false;
  // FCurrentIndex is the index of the last element fetched. Starting at -1 lets the first Fetch
  // find element 0, or the first one that exists.
  FCurrentIndex = -1;
  // With keepFields set, the field layout and FElementIndexOffset of the earlier open stay in use.
  if (!keepFields) InitFields();
}

void TTableData::Reopen() {
  FreeData();
  InitData();
  InternalOpen(false);
}

// An object element becomes one object field with its attributes as children; any other element
// becomes a single value field. Without a collection no fields are made and no error is raised.
void TTableData::InternalInitFieldDescs() {
  if (!FTable) return;
  FTable->CheckType();
  TOraType* type = FTable->OraType();
  TAttribute* element = type->Element();
  if (!element) throw Exception(SObjInvalidAttrName);
  if (element->DataType == dtObject) {
    std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
    field->Name = element->Name;
    field->ActualName = field->Name;
    field->SetDataType(dtObject);
    field->Size = 8;
    field->SetObjectType(element->ObjectType());
    field->FieldNo = 1;
    TFieldDesc* top = field.get();
    Fields->Add(std::move(field));
    CreateObjectFields(element->ObjectType(), top);
    return;
  }
  CreateObjectFields(type, nullptr);
  // A VARRAY expands to one field per possible element; the record keeps
  // its element in the first, so the fields of the others go.
  int32_t keep = 1;
  while (keep < Fields->Count() && Fields->Items(keep)->HasParent) ++keep;
  while (Fields->Count() > keep) Fields->Delete(Fields->Count() - 1);
  TFieldDesc* first = Fields->Items(0);
  first->Name = element->Name;
  first->ActualName = first->Name;
  first->SubDataType = element->SubDataType;
  switch (element->DataType) {
    case dtString:
      first->Length = ObjDataTextCapacity(*element, kObjDataUtf8MaxBytes);
      // Two bytes of length word, the text, and one terminating zero byte: a declared length of 10
      // gives Length 40 and Size 43.
      first->Size = first->Length + 3;
      break;
    case dtWideString:
      first->Length = ObjDataTextCapacity(*element, kObjDataUtf16MaxUnits);
      // Length counts UTF-16 units here, so the size is twice that plus two bytes of length word
      // and a two-byte terminator: a declared length of 10 gives Length 20 and Size 44.
      first->Size = 2 * first->Length + 4;
      break;
    case dtInt32: first->Size = 4; break;
    case dtInt64:
    case dtFloat:
    case dtDateTime: first->Size = 8; break;
    default: break;
  }
}

// ---- fetch ----

bool TTableData::Fetch(bool) {
  if (!FTable) return false;
  // Fetches one element per call and appends one item for it. A collection that has no instance or
  // is null simply yields no records.
  FTable->CheckAllocated(false);
  if (!FTable->GetInstance() || FTable->GetIsNull()) return false;
  TOCISvcCtx* svcCtx = FTable->SvcCtx();
  int32_t next = FCurrentIndex;
  int32_t exists = 0;
  // OCITableNext looks for the next existing element after FCurrentIndex and so skips deleted
  // ones: with elements 0 and 2 left, the call after 0 returns 2. The index in a record can thus
  // differ from the record's position in the list.
  CheckStatus(svcCtx->OCI8API->OCITableNext(svcCtx->EnvHandle, svcCtx->ErrorHandle, FCurrentIndex,
                                            FTable->GetInstance(), &next, &exists));
  if (!exists) return false;
  FCurrentIndex = next;
  PItemHeader item = AppendItem();
  uint8_t* record = TBlockManager::GetRecordBuffer(item);
  // Zeroing makes every object slot null, so that if filling the slots fails, DeleteItem meets no
  // stray pointers.
  std::memset(record, 0, static_cast<size_t>(RecordSize));
  SetElementIndex(record, FCurrentIndex);
  const uint16_t type = ElementType();
  try {
    if (type == dtObject || type == dtReference || type == dtArray || type == dtTable)
      CreateItemComplexFields(record);
  } catch (...) {
    // The half-built item must not stay in the list, where navigation would present it as a
    // record.
    DeleteItem(item);
    throw;
  }
  return true;
}

// Fills the object slots of a fresh item from the element at FCurrentIndex, so it has to run while
// that index still names the item's element.
void TTableData::CreateItemComplexFields(void* recBuf) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    // Child fields are skipped, as their values lie inside the parent's object; calculated fields
    // have no source in the collection.
    if (!field->IsComplex || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
    void* slot = ObjDataAt(recBuf, field->DataOffset);
    TSharedObject* value = nullptr;
    switch (field->DataType) {
      case dtObject:
      case dtXML:
      case dtAnyData: value = FTable->GetItemAsObject(FCurrentIndex); break;
      case dtReference: value = FTable->GetItemAsRef(FCurrentIndex); break;
      // The item holds its own reference to a nested collection too, so
      // that a record written back into it is freed like every other.
      case dtArray:
      case dtTable: value = FTable->GetItemAsArray(FCurrentIndex); break;
      default: CreateComplexField(recBuf, field); continue;
    }
    // This reference belongs to the item and is released by FreeComplexField.
    value->AddRef();
    PutObjectAt(slot, value);
  }
}

// ---- navigation ----

void TTableData::GetNextRecord(void* recBuf) {
  // Records are read on demand: the list of items already fetched is used first, and Fetch is
  // called only when it runs out.
  if (GetEof()) return;
  if (GetBof()) {
    if (FirstItem || Fetch(false)) {
      Bof = false;
      Eof = false;
      CurrentItem = FirstItem;
      GetRecord(recBuf);
    } else {
      Bof = false;
      Eof = true;
    }
    return;
  }
  PItemHeader next = CurrentItem ? CurrentItem->Next : nullptr;
  // A successful Fetch appends at the end of the list, so the new record is LastItem.
  if (!next && Fetch(false)) next = LastItem;
  if (next) {
    CurrentItem = next;
    GetRecord(recBuf);
  } else {
    CurrentItem = nullptr;
    Eof = true;
  }
}

void TTableData::GetRecord(void* recBuf) {
  // The base class handles the cached record first; the element index in the buffer then says
  // which element to read. Simple values are thus read from the collection on each call, not taken
  // from the cached item.
  TMemData::GetRecord(recBuf);
  if (GetBof() || GetEof() || !CurrentItem || !recBuf) return;
  ReadElement(recBuf, GetElementIndex(recBuf));
}

void TTableData::ReadElement(void* recBuf, int32_t index) {
  TFieldDesc* field = Fields->Items(0);
  const bool isNull = FTable->GetItemIsNull(index);
  // The null flag is written in both cases, so a flag left in a reused buffer by another record
  // does not survive.
  SetNull(field, recBuf, isNull);
  if (isNull) return;
  uint8_t* data = ObjDataAt(recBuf, field->DataOffset);
  const size_t declared = field->Length;
  switch (ElementType()) {
    case dtString: {
      const std::string text = FTable->GetItemAsString(index);
      // Length is the capacity set in InternalInitFieldDescs, without the terminator, so the cut
      // text and the zero after it always fit the field.
      const size_t length = ObjDataUtf8Cut(text, declared);
      std::memcpy(data, text.data(), length);
      data[length] = 0;
      WriteLengthWord(ObjDataAt(recBuf, field->Offset), static_cast<uint16_t>(length));
      break;
    }
    case dtWideString: {
      const std::u16string text = Utf8ToUtf16(FTable->GetItemAsString(index));
      const size_t length = ObjDataUtf16Cut(text, declared);
      std::memcpy(data, text.data(), 2 * length);
      std::memset(data + 2 * length, 0, 2);
      // The length word counts UTF-16 units, not bytes; WriteElement doubles it again when
      // copying.
      WriteLengthWord(ObjDataAt(recBuf, field->Offset), static_cast<uint16_t>(length));
      break;
    }
    case dtInt32: {
      const int32_t value = FTable->GetItemAsInteger(index);
      std::memcpy(data, &value, sizeof value);
      break;
    }
    case dtInt64: {
      const int64_t value = FTable->GetItemAsLargeInt(index);
      std::memcpy(data, &value, sizeof value);
      break;
    }
    case dtFloat: {
      const double value = FTable->GetItemAsFloat(index);
      std::memcpy(data, &value, sizeof value);
      break;
    }
    case dtDateTime: {
      const double value = FTable->GetItemAsDateTime(index);
      std::memcpy(data, &value, sizeof value);
      break;
    }
    // The item's value object, copied with the record.
    case dtObject:
    case dtReference: break;
    case dtArray:
    case dtTable: WriteSlot(data, FTable->GetItemAsArray(index)); break;
    default: throw EAssertionFailed(SObjUnknownDataType);
  }
}

// ---- writing ----

void TTableData::PutRecord(void* recBuf) {
  // After the base class has stored the record, the value is also written through to the
  // collection element that the record's index names.
  TMemData::PutRecord(recBuf);
  if (GetBof() || GetEof() || !CurrentItem) return;
  WriteElement(recBuf, GetElementIndex(recBuf));
}

void TTableData::WriteElement(void* recBuf, int32_t index) {
  TFieldDesc* field = Fields->Items(0);
  const uint16_t type = ElementType();
  // Object elements pass this test even when flagged null, and reach the dtObject case below,
  // which writes nothing.
  if (type != dtObject && GetNull(field, recBuf)) {
    FTable->SetItemIsNull(index, true);
    return;
  }
  const uint8_t* data = ObjDataAt(recBuf, field->DataOffset);
  switch (type) {
    case dtString: {
      // The length comes from the length word and not from the terminator, so text with zero
      // characters inside is kept whole.
      const uint16_t length = ReadLengthWord(ObjDataAt(recBuf, field->Offset));
      FTable->SetItemAsString(index, std::string(reinterpret_cast<const char*>(data), length));
      break;
    }
    case dtWideString: {
      const uint16_t length = ReadLengthWord(ObjDataAt(recBuf, field->Offset));
      std::u16string text(length, u'\0');
      std::memcpy(text.data(), data, 2u * length);
      FTable->SetItemAsString(index, Utf16ToUtf8(text));
      break;
    }
    case dtInt32: {
      int32_t value;
      std::memcpy(&value, data, sizeof value);
      FTable->SetItemAsInteger(index, value);
      break;
    }
    case dtInt64: {
      int64_t value;
      std::memcpy(&value, data, sizeof value);
      FTable->SetItemAsLargeInt(index, value);
      break;
    }
    case dtFloat: {
      double value;
      std::memcpy(&value, data, sizeof value);
      FTable->SetItemAsFloat(index, value);
      break;
    }
    case dtDateTime: {
      double value;
      std::memcpy(&value, data, sizeof value);
      FTable->SetItemAsDateTime(index, value);
      break;
    }
    // The record's object borrows the element's instance: its attributes
    // were written into the collection already.
    case dtObject: break;
    default: throw EAssertionFailed(SObjUnknownDataType);
  }
}

void TTableData::InsertRecord(void* recBuf) {
  // The new element goes after the last one: fetch every element before
  // it, or the ones not yet read would be passed over (CurrentIndex moves
  // to the new element).
  while (Fetch(false)) {
  }
  SetToEnd();
  // InternalAppend takes no argument and finds the record being inserted through FInsertBuf. The
  // pointer is valid only during the base class call, so it is cleared on success and on failure
  // alike.
  FInsertBuf = recBuf;
  try {
    TMemData::InsertRecord(recBuf);
  } catch (...) {
    FInsertBuf = nullptr;
    throw;
  }
  FInsertBuf = nullptr;
}

// Adds an element to the collection for the record in FInsertBuf and stores its index there. A
// simple element is appended as a null placeholder; its real value is not read here but can be set
// through WriteElement once the index is known.
void TTableData::InternalAppend() {
  if (!FTable || !FInsertBuf) return;
  TOCISvcCtx* svcCtx = FTable->SvcCtx();
  TOCI8API& api = *svcCtx->OCI8API;
  const TObjectConstants& constants = ObjectConstants();
  FTable->CheckAllocated(true);
  const uint16_t type = ElementType();
  TFieldDesc* field = Fields->Items(0);
  const void* value = nullptr;
  const void* indicator = constants.NullIndicatorBlock;
  TOraObject* object = nullptr;
  switch (type) {
    case dtString:
    case dtWideString: value = constants.EmptyTextValue; break;
    case dtInt32:
    case dtInt64:
    case dtFloat: value = constants.EmptyNumberValue; break;
    case dtDateTime: value = constants.EmptyDateValue; break;
    case dtObject: {
      void* slot = ObjDataAt(FInsertBuf, field->DataOffset);
      // An object element needs an instance to append, so one is created and allocated if the
      // record does not have it yet.
      if (!GetObjectAt(slot)) CreateComplexField(FInsertBuf, field);
      object = static_cast<TOraObject*>(GetObjectAt(slot));
      object->CheckAllocated(true);
      value = object->GetInstance();
      indicator = object->GetIndicator();
      break;
    }
    default: throw EAssertionFailed(SObjUnknownDataType);
  }
  void* collection = FTable->GetInstance();
  CheckStatus(api.OCICollAppend(svcCtx->EnvHandle, svcCtx->ErrorHandle, value, indicator, collection));
  int32_t size = 0;
  CheckStatus(api.OCICollSize(svcCtx->EnvHandle, svcCtx->ErrorHandle, collection, &size));
  // The new element is the last one and indexes start at zero: a size of 4 after the append gives
  // index 3.
  FCurrentIndex = size - 1;
  if (object) {
    int32_t exists = 0;
    void* element = nullptr;
    void* elementIndicator = nullptr;
    // OCICollAppend stores a copy of the object. The record's object is therefore attached to the
    // element inside the collection; otherwise later attribute changes would go to the separate
    // instance and never reach the collection.
    CheckStatus(api.OCICollGetElem(svcCtx->EnvHandle, svcCtx->ErrorHandle, collection, FCurrentIndex, &exists,
                                   &element, &elementIndicator));
    // Direct mode's element slot holds the handle of the element's value.
    void* instance = element;
    if (element && svcCtx->Home && svcCtx->Home->IsDirect()) std::memcpy(&instance, element, sizeof instance);
    object->AttachInstance(instance, static_cast<int16_t*>(elementIndicator));
  }
  SetElementIndex(FInsertBuf, FCurrentIndex);
}

// Only a nested table can lose a single element; any other collection raises SObjMustBeTable
// before anything is changed.
void TTableData::InternalDelete() {
  if (!FTable || !CurrentItem) return;
  auto* table = dynamic_cast<TOraNestTable*>(FTable);
  if (!table) throw Exception(SObjMustBeTable);
  // The index comes from the current record, since FCurrentIndex names the last element fetched,
  // which may be further on.
  const int32_t index = GetElementIndex(TBlockManager::GetRecordBuffer(CurrentItem));
  TOCISvcCtx* svcCtx = FTable->SvcCtx();
  TOCI8API& api = *svcCtx->OCI8API;
  int32_t before = 0;
  int32_t after = 0;
  CheckStatus(api.OCICollSize(svcCtx->EnvHandle, svcCtx->ErrorHandle, FTable->GetInstance(), &before));
  table->DeleteItem(index);
  CheckStatus(api.OCICollSize(svcCtx->EnvHandle, svcCtx->ErrorHandle, FTable->GetInstance(), &after));
  // A collection that keeps the gap keeps every index; one that closes it
  // moves the later elements down by one.
  if (after < before) ElementsShifted(index);
}

// Brings the indexes of the fetched records back in line after the collection closed a gap.
// Deleting 1 from 0, 1, 2, 3 turns 2 into 1 and 3 into 2, and leaves 0 alone.
void TTableData::ElementsShifted(int32_t deleted) {
  for (PItemHeader item = FirstItem; item; item = item->Next) {
    uint8_t* record = TBlockManager::GetRecordBuffer(item);
    const int32_t index = GetElementIndex(record);
    if (index > deleted) SetElementIndex(record, index - 1);
  }
  // Equality counts too: if the deleted element was the last one fetched, its successor now has
  // its index, and Fetch must start one lower or it would skip that successor.
  if (FCurrentIndex >= deleted) --FCurrentIndex;
}

// Attribute edits of an object element go straight into the collection, so restoring the record is
// not enough: the object from the stored item is also written back to its element. Other element
// types reach the collection only through WriteElement.
void TTableData::CancelRecord(void* recBuf) {
  TMemData::CancelRecord(recBuf);
  if (!FTable || !CurrentItem || ElementType() != dtObject) return;
  uint8_t* record = TBlockManager::GetRecordBuffer(CurrentItem);
  auto* object = static_cast<TOraObject*>(GetObjectAt(ObjDataAt(record, Fields->Items(0)->DataOffset)));
  if (!object) return;
  FTable->SetItemAsObject(GetElementIndex(record), object);
}

// ---- value objects ----

void TTableData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  if (!IsObjDataValueType(field->DataType) || field->DataType == dtArray || field->DataType == dtTable) {
    TMemData::CreateComplexField(recBuf, field);
    return;
  }
  PutObjectAt(ObjDataAt(recBuf, field->DataOffset),
              NewObjDataValue(FTable ? FTable->SvcCtx() : nullptr, *field).Detach());
}

// Unlike the REF data set, there is no exception for a borrowed object here: the reference taken
// when the slot was filled is given back.
void TTableData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  if (!IsObjDataValueType(field->DataType)) {
    TMemData::FreeComplexField(recBuf, field);
    return;
  }
  void* slot = ObjDataAt(recBuf, field->DataOffset);
  TSharedObject* value = GetObjectAt(slot);
  if (!value) return;
  WriteSlot(slot, nullptr);
  value->Release();
}

// Assigns object contents into the value the destination already has, so the two records do not
// share one object; a null on either side leaves the destination as it is.
void TTableData::CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) {
  if (field->DataType != dtObject && field->DataType != dtReference) {
    TMemData::CopyComplexField(sourceBuf, destBuf, field);
    return;
  }
  auto* source = static_cast<TOraObject*>(GetObjectAt(ObjDataAt(sourceBuf, field->DataOffset)));
  auto* dest = static_cast<TOraObject*>(GetObjectAt(ObjDataAt(destBuf, field->DataOffset)));
  if (source && dest && source != dest) dest->AssignObject(source);
}

}  // namespace kx
