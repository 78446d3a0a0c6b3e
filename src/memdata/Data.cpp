/*
 * Runs the life cycle, field list, record editing and storage sharing of a data object, leaving
 * row access to virtual operations. Fields and StringHeap are plain pointers to the objects held
 * in FOwnedFields and FOwnedStringHeap; in a clone those owners are empty and the pointers lead
 * into the source's objects. Open resets the position state, runs InternalOpen and parses the
 * filter, and Close undoes this after closing the clones. EditRecord separates the values of the
 * row and the edit buffer, after which PostRecord or CancelRecord releases one of the two sets.
 */
#include "memdata/Data.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "memdata/Blob.h"
#include "memdata/DataInternal.h"
#include "memdata/ObjectType.h"

namespace kx {

namespace {

using data_internal::ForEachRecordBlob;

// A scratch record buffer freed on every path.
struct TTempRecBuf {
  explicit TTempRecBuf(const TData& data) : Buf(data.AllocRecBuf()) {}
  // Frees the raw bytes only; heap text, blobs and variants that the buffer refers to keep their
  // holders.
  ~TTempRecBuf() { TData::FreeRecBuf(Buf); }
  TTempRecBuf(const TTempRecBuf&) = delete;
  TTempRecBuf& operator=(const TTempRecBuf&) = delete;
  void* Buf;
};

// Counts digits without the sign, so 10 gives 2 and -7 gives 1. The 64-bit copy is needed because
// negating the smallest int32_t would overflow.
int DecimalDigits(int32_t v) {
  int n = 1;
  for (int64_t x = v < 0 ? -static_cast<int64_t>(v) : v; x >= 10; x /= 10) ++n;
  return n;
}

}  // namespace

TData::TData() { CreateOwnedObjects(); }

TData::~TData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  // Inactive clones and an inactive attachment are not undone by Close: no
  // clone may keep pointing at storage that goes away with this object.
  while (Clones && !Clones->empty()) {
    TData* clone = Clones->back();
    try {
      clone->DetachFromSource();
    } catch (...) {
      // Guarantees that the list shrinks even when the detach fails before unlinking, otherwise
      // the loop would not end. It does nothing if the clone is already gone.
      RemoveClone(clone);
    }
  }
  // The source owns these objects, so the pointers are dropped, not freed, and the null Fields
  // makes the next block skip. Resetting Filter gives up just this object's share.
  if (Source) {
    Source->RemoveClone(this);
    Source = nullptr;
    Fields = nullptr;
    StringHeap = nullptr;
    Filter.reset();
  }
  if (Fields) {
    try {
      ClearFields();
    } catch (...) {
    }
  }
  FreeOwnedObjects();
}

// ---- life cycle ----

void TData::Prepare() {
  InternalPrepare();
  Prepared = true;
}

void TData::UnPrepare() {
  if (!Prepared) return;
  Prepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Open() {
  if (Active) return;
  InitData();
  try {
    InternalOpen(false);
    // InternalOpen has already succeeded here, so a filter that does not parse must be answered
    // with InternalClose before the outer handler frees the rows.
    try {
      ParseFilter();
    } catch (...) {
      InternalClose();
      throw;
    }
  } catch (...) {
    FreeData();
    FreeFilterParse();
    throw;
  }
  Active = true;
}

void TData::Close() {
  // The failure is held back so that the remaining cleanup still runs, then it is rethrown at the
  // end.
  std::exception_ptr failure;
  if (Active) {
    try {
      CloseClones();
      if (Source)
        DetachFromSource();
      else
        InternalClose();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Active = false;
  FreeData();
  if (AutoInitFields && !Prepared) ClearFields();
  FreeFilterParse();
  if (failure) std::rethrow_exception(failure);
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::InitData() {
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecordNoOffset = 0;
}

void TData::CreateOwnedObjects() {
  FOwnedFields = std::make_unique<TFieldDescs>();
  Fields = FOwnedFields.get();
  FOwnedStringHeap = std::make_unique<TStringHeap>();
  StringHeap = FOwnedStringHeap.get();
  Filter.reset();
}

void TData::FreeOwnedObjects() {
  // An attached object owns neither the fields nor the heap, so it must leave its source before
  // this has an effect.
  if (Source) return;
  FOwnedFields.reset();
  Fields = nullptr;
  FOwnedStringHeap.reset();
  StringHeap = nullptr;
  Filter.reset();
}

// Moves ownership only. The dest pointers must already lead to these objects, and they stay valid
// because moving a unique_ptr does not relocate what it owns.
void TData::HandOverOwnedObjects(TData& dest) {
  dest.FOwnedFields = std::move(FOwnedFields);
  dest.FOwnedStringHeap = std::move(FOwnedStringHeap);
}

// ---- fields ----

const TFieldDesc* TData::GetFieldDescClass() const {
  static const TFieldDesc prototype(TDataTypeTraits::Base());
  return &prototype;
}

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const {
  return GetFieldDescClass()->NewInstance(GetRecordSetClass());
}

// The order matters: both layouts are computed from the field list, and the calculated area starts
// at RecordSize, which InitRecordSize sets.
void TData::InitFields() {
  InitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  Call(OnFieldsChanged);
}

void TData::ClearFields() {
  Fields->Clear();
  Call(OnFieldsChanged);
}

void TData::InitFieldDescs() {
  if (AutoInitFields) {
    // The hook is taken out while the old list is cleared, so listeners are not called with an
    // empty list halfway through a rebuild; InitFields calls it once the layout is done.
    TOnFieldsChanged saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    // Runs before the names are made unique, so changes the hook makes to the list are covered
    // too.
    Call(OnGetCachedFields);
    MakeFieldNamesUnique();
  }
  HasBlobFields = false;
  HasComplexFields = false;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TFieldDesc* f = Fields->Items(i);
    HasBlobFields = HasBlobFields || f->IsBlob;
    HasComplexFields = HasComplexFields || f->IsComplex;
  }
}

// Numbers repeated and empty names of top-level fields. With "_" as separator, three fields named
// ID become ID, ID_1 and ID_2; sorting puts equal names side by side so that one running counter j
// is enough.
void TData::MakeFieldNamesUnique() {
  std::vector<TFieldDesc*> sorted;
  for (int32_t i = 0; i < Fields->Count(); ++i)
    if (!Fields->Items(i)->HasParent) sorted.push_back(Fields->Items(i));
  // The comparator marks every field whose name equals another's.
  std::sort(sorted.begin(), sorted.end(),
            [](TFieldDesc* a, TFieldDesc* b) { return TFieldDescs::CompareByName(a, b) < 0; });

  int32_t j = 0;
  for (size_t k = 0; k < sorted.size(); ++k) {
    TFieldDesc* f = sorted[k];
    if (!f->HasDuplicateName && !f->Name.empty()) {
      j = 0;
      continue;
    }
    if (j > 1) {
      const std::string& prev = sorted[k - 1]->Name;
      // The previous field may already be renamed, so its suffix is cut off before comparing.
      // After ID_10, j is 11, the cut is 1 + 2 = 3 characters and "ID" remains; a different
      // remainder means a new group and restarts j.
      size_t cut = static_cast<size_t>(1 + DecimalDigits(j - 1));
      std::string_view rest(prev.data(), prev.size() >= cut ? prev.size() - cut : 0);
      if (!SameTextAscii(rest, f->Name)) j = 0;
    }
    if (j != 0 || f->Name.empty()) {
      std::string candidate = f->Name + UniqueFieldNameSeparator + IntToStr(j);
      // Another field may already bear the candidate name, so j advances until a free one is
      // found. The next cut relies on j - 1 being the number actually used.
      while (Fields->FindField(candidate)) {
        ++j;
        candidate = f->Name + UniqueFieldNameSeparator + IntToStr(j);
      }
      f->Name = candidate;
    }
    ++j;
  }
}

bool TData::HasFieldOfTypes(const TFieldTypeSet& types) const {
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    uint16_t dt = Fields->Items(i)->DataType;
    // The range test comes first because bitset::test throws for a position of 256 or more.
    if (dt < 256 && types.test(dt)) return true;
  }
  return false;
}

std::string TData::GetArrayElementName(TObjectType*, int32_t index) {
  return "[" + IntToStr(index) + "]";
}

void TData::CreateObjectFields(TObjectType* objectType, TFieldDesc* parentField) {
  const bool isObject = objectType->DataType == dtObject || objectType->DataType == dtTable;
  // An object or table type yields one field per attribute; other types yield one per element, and
  // a Size of zero or less yields none.
  const int32_t count =
      isObject ? 1 : std::clamp<int32_t>(objectType->Size, 0, MaxArrayElementFields);
  for (int32_t i = 0; i < objectType->AttributeCount(); ++i) {
    TAttribute* attribute = objectType->GetAttribute(i);
    for (int32_t j = 0; j < count; ++j) {
      std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
      field->SetParentField(parentField);
      if (isObject) {
        field->Name = attribute->GetName();
        // Under a parent ADDR, attribute CITY gets the path "ADDR.CITY"; the array branch adds no
        // dot, so element 1 of ARR becomes "ARR[1]".
        field->ActualName = parentField ? parentField->ActualName + "." + field->Name : field->Name;
      } else {
        field->Name = GetArrayElementName(objectType, j);
        field->ActualName = parentField ? parentField->ActualName + field->Name : field->Name;
      }
      field->SetDataType(attribute->DataType);
      field->Size = attribute->DataSize;
      field->Fixed = attribute->Fixed;
      field->Length = attribute->Length;
      // Checked before the number is narrowed to 16 bits. FieldNo is one-based and also selects
      // the field's null indicator, so it has to match the list position.
      if (Fields->Count() >= data_internal::kMaxFieldCount)
        throw EIntOverflow(data_internal::kTooManyFields);
      field->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      field->SetObjectType(attribute->ObjectType());
      if (parentField) field->ReadOnly = parentField->ReadOnly;
      // The plain pointer is kept because the move empties field. Adding before recursing places a
      // parent ahead of its children.
      TFieldDesc* added = field.get();
      Fields->Add(std::move(field));
      if ((added->DataType == dtObject || added->DataType == dtArray) && added->ObjectType())
        CreateObjectFields(added->ObjectType(), added);
    }
  }
}

// ---- records ----

void TData::EditRecord(void* recBuf) {
  TTempRecBuf temp(*this);
  EnsureRecordData(recBuf, nullptr);
  GetRecord(temp.Buf);
  // Gives temp new values first, so the copy does not write into those the row held. Blobs are
  // left out and stay shared; Commit or Cancel settles them later.
  CreateComplexFields(temp.Buf, false);
  CopyComplexFields(recBuf, temp.Buf, false);
  PutRecord(temp.Buf);
}

void TData::PostRecord(void* recBuf) {
  TTempRecBuf temp(*this);
  ReadBlobRollback = true;
  try {
    // Saves the old references before the update overwrites them. They are released only after the
    // update and commits succeed, so a failed update does not leave the row pointing at freed
    // values.
    GetRecord(temp.Buf);
    UpdateRecord(recBuf);
    if (HasBlobFields) ForEachRecordBlob(*this, recBuf, [](TBlob& blob) { blob.Commit(); });
    FreeComplexFields(temp.Buf, false);
  } catch (...) {
    ReadBlobRollback = false;
    throw;
  }
  ReadBlobRollback = false;
}

void TData::CancelRecord(void* recBuf) {
  if (HasBlobFields) ForEachRecordBlob(*this, recBuf, [](TBlob& blob) { blob.Cancel(); });
  FreeComplexFields(recBuf, false);
}

void TData::AppendBlankRecord() {
  TTempRecBuf temp(*this);
  InitRecord(temp.Buf);
  AppendRecord(temp.Buf);
}

// ---- navigation and bookmarks ----

void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::GetBookmark(TRecBookmark* bookmark) { bookmark->Order = GetRecordNo(); }

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  // An Order of -1 marks a bookmark without a position, which is also what the base GetRecordNo
  // yields.
  if (bookmark && bookmark->Order != -1) SetRecordNo(bookmark->Order);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) {
  return bookmark && bookmark->Order != -1;
}

int TData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 || !b2) return (b1 ? -1 : 0) + (b2 ? 1 : 0);
  return b1->Order < b2->Order ? -1 : (b1->Order > b2->Order ? 1 : 0);
}

// ---- shared storage ----

void TData::AttachToSource(TData* src) {
  Close();
  if (!src) return;
  try {
    // Must precede FreeOwnedObjects, which does nothing while Source is set.
    if (Source) DetachFromSource();
    FreeOwnedObjects();
    Fields = src->Fields;
    StringHeap = src->StringHeap;
    Filter = src->Filter;
    Prepared = src->Prepared;
    HasBlobFields = src->HasBlobFields;
    HasComplexFields = src->HasComplexFields;
    DataSize = src->DataSize;
    RecordSize = src->RecordSize;
    CalcDataSize = src->CalcDataSize;
    CalcRecordSize = src->CalcRecordSize;
    RecordNoOffset = src->RecordNoOffset;
    RecordCount = src->RecordCount;
    Bof = src->Bof;
    Eof = src->Eof;
    Source = src;
    src->AddClone(this);
  } catch (...) {
    DetachFromSource();
    throw;
  }
}

void TData::DetachFromSource() {
  std::exception_ptr failure;
  if (Source) {
    try {
      Source->RemoveClone(this);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Source = nullptr;
  // Empty owners mean the pointers still lead into the source's objects, so new ones are made,
  // even when unlinking failed. This also drops the shared filter.
  if (!FOwnedFields) CreateOwnedObjects();
  if (failure) std::rethrow_exception(failure);
}

void TData::CopyParentState() {
  if (Source) {
    Bof = Source->Bof;
    Eof = Source->Eof;
    RecordCount = Source->RecordCount;
  }
  // Passes the state on, so clones of clones follow as well.
  SyncClones();
}

void TData::SyncClones() {
  if (!Clones) return;
  for (size_t i = 0; i < Clones->size(); ++i) (*Clones)[i]->CopyParentState();
}

void TData::SyncClonesWithParent() {
  if (!Clones) return;
  for (size_t i = 0; i < Clones->size(); ++i) (*Clones)[i]->SyncWithParent();
}

void TData::AddClone(TData* data) {
  if (!Clones) Clones = std::make_unique<std::vector<TData*>>();
  Clones->push_back(data);
}

void TData::RemoveClone(TData* data) {
  if (!Clones) return;
  auto it = std::find(Clones->begin(), Clones->end(), data);
  if (it != Clones->end()) Clones->erase(it);
}

std::recursive_mutex* TData::LockClones() {
  if (!Clones) return nullptr;
  if (!ClonesLock) ClonesLock = std::make_unique<std::recursive_mutex>();
  ClonesLock->lock();
  return ClonesLock.get();
}

void TData::CloseClones() {
  if (!Clones) return;
  std::recursive_mutex* lock = LockClones();
  // LockClones returns the mutex already locked, so the guard adopts it and only unlocks.
  std::lock_guard<std::recursive_mutex> guard(*lock, std::adopt_lock);
  // A closing clone leaves the list, so walk a snapshot, last first.
  std::vector<TData*> snapshot = *Clones;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
    if (std::find(Clones->begin(), Clones->end(), *it) != Clones->end()) (*it)->Close();
}

void TData::MoveStorageTo(TData* dest) {
  dest->AttachToSource(this);
  // Clearing Source by hand, instead of detaching, lets dest keep the shared pointers; ownership
  // follows, and this object then starts over with empty objects.
  dest->Source = nullptr;
  RemoveClone(dest);
  HandOverOwnedObjects(*dest);
  CreateOwnedObjects();
}

}  // namespace kx
