/*
 * Holds a result's rows as a doubly linked list of items in blocks, with a cursor made of
 * CurrentItem, Bof and Eof. A row's number is its Order plus RecordNoOffset, and rows that
 * OmitRecord hides are not counted. An insert or delete changes the list first, then RecordCount,
 * and then has ReorderItems renumber. Clones attached through Source use the owner's block manager
 * but hold their own copies of the list ends and counters, which CopyListStateToSharers brings in
 * line. RefreshIteration tells one filling of the data from the next, so that old bookmarks are
 * recognised.
 */
#include "memdata/MemData.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/KxExceptions.h"
#include "memdata/DataInternal.h"

namespace kx {

namespace {

[[noreturn]] void NoCurrentItem() { AssertionFailure("MemData"); }

uint8_t* ItemRec(PItemHeader item) { return TBlockManager::GetRecordBuffer(item); }

// Adds in 64 bits, so that Order plus offset cannot overflow.
int64_t RecNoOf(PItemHeader item, int32_t offset) {
  return static_cast<int64_t>(item->Order) + offset;
}

// Visits the data itself, then its clones depth first, since a clone may have clones of its own.
void VisitSharers(TMemData& data, const std::function<void(TMemData&)>& action) {
  action(data);
  for (int32_t i = 0; i < data.CloneCount(); ++i)
    if (auto* clone = dynamic_cast<TMemData*>(data.GetClone(i))) VisitSharers(*clone, action);
}

}  // namespace

TMemData::TMemData() {
  CreateListObjects();
  InitData();
}

TMemData::~TMemData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  // Its owner is closed for good: a large result's memory goes back to the
  // system now, not when it is freed, since a data object run again fills
  // the same memory without faulting it in anew.  The few MB of blocks kept
  // for the next rows go first.
  if (FLargestFreedBytes >= HeapTrimBytes) {
    if (FOwnedBlockManager) FOwnedBlockManager->ReleaseKeptBlocks();
    TrimHeapAfterFree(FLargestFreedBytes);
  }
}

// ---- introduced operations ----

void TMemData::InitItem(PItemHeader item) {
  // Prev and Next are left alone here; InsertItem and AppendItem set both.
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  item->Order = 0;
  item->SortOrder = 0;
}

// Unlinks the item, moves cursors off it and frees it. RecordCount and the Order of the other rows
// are not touched: RemoveRecord adjusts them afterwards.
void TMemData::DeleteItem(PItemHeader item) {
  if (!item) return;
  ClearRecordNoCache();
  // The other sharers' cursors move while the item's links are still intact; left alone, they
  // would point at a freed item.
  if (IsSharing()) {
    ForEachSharer([this, item](TMemData& d) {
      if (&d == this || d.CurrentItem != item) return;
      d.CurrentItem = item->Next ? item->Next : item->Prev;
      if (!d.CurrentItem) d.Bof = d.Eof = true;
    });
  }
  if (item == FirstItem && item == LastItem) {
    FirstItem = LastItem = CurrentItem = nullptr;
    Bof = Eof = true;
  } else if (item == FirstItem) {
    FirstItem = item->Next;
    FirstItem->Prev = nullptr;
    if (CurrentItem == item) CurrentItem = FirstItem;
  } else if (item == LastItem) {
    LastItem = item->Prev;
    LastItem->Next = nullptr;
    if (CurrentItem == item) CurrentItem = LastItem;
  } else {
    if (CurrentItem == item) CurrentItem = item->Next;
    item->Prev->Next = item->Next;
    item->Next->Prev = item->Prev;
  }
  ShareListState();
  // The values are reached through the record buffer, so they must be freed before the item that
  // holds it.
  FreeComplexFields(ItemRec(item), true);
  BlockManager->FreeItem(item);
}

// Recognises no type name here; the outputs are still reset, with -1 for length and scale, so that
// a caller reads no leftover values.
bool TMemData::ParseTypeName(const std::string&, uint16_t& dataType, std::string& name,
                             int32_t& length, int32_t& scale) {
  dataType = 0;
  name.clear();
  length = -1;
  scale = -1;
  return false;
}

// ---- list operations ----

PItemHeader TMemData::InsertItem() {
  // Past the end there is no row to insert before, so the item is appended. At the beginning it
  // goes before FirstItem; in an empty list that is null and the next test appends. CurrentItem is
  // not moved to the new item: InsertRecord does that with PlaceAt.
  if (GetEof()) return AppendItem();
  if (GetBof()) CurrentItem = FirstItem;
  if (!CurrentItem) return AppendItem();
  PItemHeader item = NewItem();
  item->Next = CurrentItem;
  item->Prev = CurrentItem->Prev;
  if (CurrentItem->Prev)
    CurrentItem->Prev->Next = item;
  else
    FirstItem = item;
  CurrentItem->Prev = item;
  ShareListState();
  return item;
}

PItemHeader TMemData::AppendItem() {
  PItemHeader item = NewItem();
  item->Prev = LastItem;
  item->Next = nullptr;
  if (LastItem) {
    LastItem->Next = item;
    item->Order = LastItem->Order + 1;
  } else {
    FirstItem = item;
    item->Order = 1;
  }
  LastItem = item;
  ShareListState();
  return item;
}

// Renumbers after a change at `item`, walking towards whichever end looks nearer. Except for
// roFull, the caller must already have adjusted RecordCount, because the direction and the
// backward numbering are derived from it. With roFull, `item` is ignored and RecordCount is
// counted anew.
void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  ClearRecordNoCache();
  // Without an item a roInsert or roDelete has nothing to renumber and only syncs, as does roFull
  // on an empty list; roFull with rows goes on below.
  if (!item) {
    if (option == roFull && !FirstItem) RecordCount = 0;
    if (option != roFull || !FirstItem) {
      SyncClones();
      ShareListState();
      return;
    }
  }
  int32_t n = 1;
  if (option == roFull) {
    item = FirstItem;
  } else if (item->Next) {
    n = item->Next->Order;
  } else if (item->Prev) {
    n = item->Prev->Order;
  } else {
    // The item is the only row, so its number is known and any offset left from earlier changes is
    // void.
    item->Order = OmitRecord(item) ? 0 : 1;
    RecordNoOffset = 0;
    ShareListState();
    return;
  }
  // Deleting row 2 of 10: `item` is the row with Order 3, its next has Order 4, so n = 4 and sum =
  // 9. As 9 / 2 = 4 is not below 4, the walk goes backward: `item` keeps 3, the first row gets 2,
  // and RecordNoOffset becomes -1. The Orders 2 to 10 then read as numbers 1 to 9, with two rows
  // written instead of eight.
  const int64_t sum = static_cast<int64_t>(RecordCount) + RecordNoOffset;
  const bool forward = option == roFull || (sum >= 0 && sum / 2 < n);
  if (forward) {
    PItemHeader before = item->Prev;
    while (before && OmitRecord(before)) before = before->Prev;
    int32_t no = 1;
    // Numbering continues from the nearest visible row before, whose Order already fits the offset
    // in force. With none before, every visible row is renumbered from 1 and the offset must go.
    if (before)
      no = before->Order + 1;
    else
      RecordNoOffset = 0;
    for (PItemHeader i = item; i; i = i->Next) i->Order = OmitRecord(i) ? 0 : no++;
    if (option == roFull) RecordCount = no - 1;
  } else {
    PItemHeader after = item->Next;
    while (after && OmitRecord(after)) after = after->Next;
    int32_t no;
    if (after) {
      // The rows after the item keep their Order, so the offset takes up the shift by one. A
      // visible row may thus get Order 0 or less, and Order 0 alone does not mean hidden.
      no = after->Order - 1;
      if (option == roDelete)
        --RecordNoOffset;
      else if (option == roInsert && !OmitRecord(item))
        ++RecordNoOffset;
    } else {
      // No visible row follows, so counting down from RecordCount numbers all visible rows afresh
      // and no offset is needed.
      no = RecordCount;
      RecordNoOffset = 0;
    }
    for (PItemHeader i = item; i; i = i->Prev) i->Order = OmitRecord(i) ? 0 : no--;
  }
  SyncClones();
  ShareListState();
}

// Numbers the rows from `item` to one end of the list. Forward, it continues after the nearest
// visible row: if that has Order 5, three visible rows get 6, 7 and 8. Backward, it counts down
// from the Order `item` already has, so the caller must have set that. Hidden rows are skipped and
// keep their old Order.
void TMemData::RenumberItems(PItemHeader item, bool noCount, bool backward) {
  if (!item) return;
  ClearRecordNoCache();
  int32_t no = item->Order;
  if (!backward) {
    PItemHeader before = item->Prev;
    while (before && OmitRecord(before)) before = before->Prev;
    no = before ? before->Order + 1 : 1;
  }
  int32_t numbered = 0;
  for (PItemHeader i = item; i; i = backward ? i->Prev : i->Next) {
    if (OmitRecord(i)) continue;
    i->Order = backward ? no-- : no++;
    ++numbered;
  }
  // Adds to the count and does not replace it, so rows that are already counted need noCount.
  if (!noCount && !backward) RecordCount += numbered;
  ShareListState();
}

// Both bounds are included, and a null bound means that end of the list.
void TMemData::CalcFieldsOfItems(PItemHeader fromItem, PItemHeader toItem) {
  if (!OnGetCachedBuffer || CalcRecordSize > 0) return;
  if (!fromItem) fromItem = FirstItem;
  if (!toItem) toItem = LastItem;
  for (PItemHeader i = fromItem; i; i = i->Next) {
    OnGetCachedBuffer(ItemRec(i), nullptr);
    if (i == toItem) break;
  }
}

void TMemData::RemoveRecord() {
  if (!CurrentItem) NoCurrentItem();
  if (CachedUpdates && RemoveCachedRecord()) return;
  // Must be read before DeleteItem, which frees the item and moves CurrentItem to a neighbour;
  // that neighbour is where the renumbering starts.
  const bool visible = !OmitRecord(CurrentItem);
  DeleteItem(CurrentItem);
  if (visible) {
    --RecordCount;
    ReorderItems(CurrentItem, roDelete);
  } else {
    // A hidden row had no number: the others keep theirs.
    SyncClones();
  }
}

bool TMemData::SetCurrentItem(PItemHeader item) {
  // IsLiveItem is asked first, so that Flag is read only from an item the block manager still
  // knows.
  if (!item || !BlockManager->IsLiveItem(item) || item->Flag != ItemFlagUsed) return false;
  MoveTo(item);
  return true;
}

// A clone answers with the number of the data at the top of its Source chain, so bookmarks can be
// exchanged between data sharing the same rows.
int32_t TMemData::GetRefreshIteration() const {
  const TMemData* owner = this;
  while (owner->Source) owner = static_cast<const TMemData*>(owner->Source);
  return owner->RefreshIteration;
}

void TMemData::PutRecordUnmodified(void* recBuf) {
  if (!CurrentItem) NoCurrentItem();
  RemoveCacheItem(CurrentItem);
  if (PItemHeader rollback = CurrentItem->Rollback) {
    // The link is cut before the copy is freed, so the row does not point at freed memory
    // meanwhile.
    CurrentItem->Rollback = nullptr;
    FreeCacheCopy(rollback);
  }
  CurrentItem->Status = isUnmodified;
  CurrentItem->UpdateResult = urNone;
  PutRecord(recBuf);
}

void TMemData::BuildRecordNoCache() {
  if (!RecordNoCache) RecordNoCache = std::make_shared<TRecordNoCache>();
  // A filled cache is taken as correct, so whatever changes the rows or their visibility has to
  // call ClearRecordNoCache. Entry k holds the row numbered k + 1.
  if (!RecordNoCache->empty()) return;
  RecordNoCache->reserve(static_cast<size_t>(std::max(GetRecordCount(), 0)));
  for (PItemHeader i = FirstItem; i; i = i->Next)
    if (!OmitRecord(i)) RecordNoCache->push_back(i);
}

void TMemData::ClearFilterResults() {
  for (PItemHeader i = FirstItem; i; i = i->Next) i->FilterResult = fsNotChecked;
}

// ---- overrides ----

int32_t TMemData::GetRecordNo() {
  return CurrentItem ? CurrentItem->Order + RecordNoOffset : 0;
}

// Moves to the visible row with the number, trying the neighbours, then the cache, then a walk
// from the nearest known place. If no row has the number, the cursor stays where it is.
void TMemData::SetRecordNo(int32_t recNo) {
  if (!FirstItem || recNo < 1) return;
  // A walk by number asks for the current row or a neighbour: visible rows
  // have distinct numbers, so a visible neighbour with the number is the row.
  if (CurrentItem) {
    const int64_t current = RecNoOf(CurrentItem, RecordNoOffset);
    PItemHeader near = recNo == current + 1   ? CurrentItem->Next
                       : recNo == current - 1 ? CurrentItem->Prev
                       : recNo == current     ? CurrentItem
                                              : nullptr;
    if (near && RecNoOf(near, RecordNoOffset) == recNo && !OmitRecord(near)) {
      MoveTo(near);
      return;
    }
  }
  if (RecordNoCache && !RecordNoCache->empty()) {
    if (static_cast<size_t>(recNo) <= RecordNoCache->size())
      MoveTo((*RecordNoCache)[static_cast<size_t>(recNo) - 1]);
    return;
  }
  PItemHeader start = CurrentItem ? CurrentItem : FirstItem;
  PItemHeader last = LastItem;
  while (last && OmitRecord(last)) last = last->Prev;
  if (!last) return;
  auto distance = [&](PItemHeader x) {
    const int64_t d = RecNoOf(x, RecordNoOffset) - recNo;
    return d < 0 ? -d : d;
  };
  PItemHeader from = start;
  bool forward;
  // Starts from the first row when that is nearer than the other two. With 100 rows and the cursor
  // on 90, row 10 is 90 from the last and 80 from the cursor, both over 10, so the walk starts at
  // the front. From row 10 to row 95 the last row is 5 away, so it starts there and goes back.
  if (distance(last) > recNo && distance(start) > recNo) {
    from = FirstItem;
    forward = true;
  } else {
    if (distance(last) < distance(start)) from = last;
    forward = RecNoOf(from, RecordNoOffset) < recNo;
  }
  PItemHeader found = WalkToRecordNo(from, recNo, forward);
  // A hidden start item's number (0 + offset) says nothing about the way.
  if (!found && OmitRecord(from)) found = WalkToRecordNo(from, recNo, !forward);
  if (found) MoveTo(found);
}

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  Bof = true;
  // In an empty list Eof stays as it was, so both ends can hold at once; SetToEnd mirrors this.
  if (FirstItem) Eof = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

void TMemData::GetRecord(void* recBuf) {
  if (GetEof() || GetBof()) return;
  // While ChangeCurrentRow is at work the row is read even if the filter now hides it; otherwise
  // the cursor would slip to the next row in the middle of an edit.
  if (!CurrentItem || (!FChangingCurrentRow && OmitRecord(CurrentItem))) {
    GetNextRecord(recBuf);
    return;
  }
  BlockManager->GetRecord(CurrentItem, recBuf);
}

void TMemData::GetNextRecord(void* recBuf) { StepToVisible<true>(recBuf); }

void TMemData::GetPriorRecord(void* recBuf) { StepToVisible<false>(recBuf); }

void TMemData::PutRecord(void* recBuf) {
  if (!CurrentItem) NoCurrentItem();
  // New values may change whether the filter shows the row, so the number cache and the stored
  // filter result are both dropped.
  ClearRecordNoCache();
  CurrentItem->FilterResult = fsNotChecked;
  BlockManager->PutRecord(CurrentItem, recBuf);
}

void TMemData::AppendRecord(void* recBuf) {
  // Setting Eof is what makes InsertItem append.
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::InsertRecord(void* recBuf) {
  // Runs before the list is touched, so that an exception from it leaves the rows as they were.
  if (!CachedUpdates) InternalAppend();
  PlaceAt(InsertItem());
  if (CachedUpdates) CacheInsertedItem(CurrentItem);
  PutRecord(recBuf);
  if (HasBlobFields)
    data_internal::ForEachRecordBlob(*this, ItemRec(CurrentItem), [](TBlob& blob) { blob.Commit(); });
  // Against the row it went in front of (none: it went last).
  if (GetSortColumnCount() > 0)
    RepositionCurrentItem(CurrentItem->Next ? CompareItems(recBuf, ItemRec(CurrentItem->Next)) : -1);
  // Counted before ReorderItems, which works from the new RecordCount.
  if (!OmitRecord(CurrentItem)) ++RecordCount;
  ReorderItems(CurrentItem, roInsert);
}

void TMemData::UpdateRecord(void* recBuf) {
  if (!CurrentItem) NoCurrentItem();
  const bool wasVisible = FChangingCurrentRow || !OmitRecord(CurrentItem);
  if (CachedUpdates)
    CacheUpdatedItem(CurrentItem);
  else
    InternalUpdate();
  ReadBlobRollback = false;
  // Compared before PutRecord overwrites the old values: negative means the new values sort before
  // them, 0 that the row can stay in place.
  const int direction = GetSortColumnCount() > 0 ? CompareItems(recBuf, ItemRec(CurrentItem)) : 0;
  PutRecord(recBuf);
  if (direction != 0) RepositionCurrentItem(direction);
  // Inside EditRecord or PostRecord only the move is noted; ChangeCurrentRow renumbers once when
  // the whole step is done.
  if (FChangingCurrentRow)
    FRowMoved = FRowMoved || direction != 0;
  else if (direction != 0)
    ReorderItems(nullptr, roFull);
  else
    VisibilityChanged(CurrentItem, wasVisible);
}

void TMemData::DeleteRecord() {
  if (!CurrentItem) NoCurrentItem();
  // More rows are asked for while the last one still exists, so that DeleteItem can move the
  // cursor forward to a next row instead of back.
  if (CurrentItem == LastItem) Fetch(false);
  if (CachedUpdates) {
    CachedDeleteRecord();
    return;
  }
  EnsureRecordData(ItemRec(CurrentItem), nullptr);
  InternalDelete();
  RemoveRecord();
}

void TMemData::EditRecord(void* recBuf) {
  ChangeCurrentRow(false, [&] { TData::EditRecord(recBuf); });
}

void TMemData::PostRecord(void* recBuf) {
  ChangeCurrentRow(true, [&] { TData::PostRecord(recBuf); });
}

void TMemData::GetOldRecord(void* recBuf) {
  if (GetEof() || GetBof() || !CurrentItem) return;
  if (OmitRecord(CurrentItem)) {
    GetNextRecord(recBuf);
    if (!CurrentItem) return;
  }
  // Rollback holds the row as it was before its cached change; a row without one is its own old
  // version.
  BlockManager->GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, recBuf);
}

// Item leads straight to the row while RefreshIteration still matches; Order holds the row's
// number, offset included, or -1 when there is no current row.
void TMemData::GetBookmark(TRecBookmark* bookmark) {
  bookmark->RefreshIteration = GetRefreshIteration();
  bookmark->Item = CurrentItem;
  bookmark->Order = CurrentItem ? CurrentItem->Order + RecordNoOffset : -1;
}

void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  if (PItemHeader item = BookmarkItem(bookmark)) {
    MoveTo(item);
    return;
  }
  TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  PItemHeader item = BookmarkItem(bookmark);
  bool valid = (bookmark->Order != -1 && bookmark->Order <= RecordCount) ||
               (item && item->Order != -1 && item->Order <= RecordCount);
  // Under a filter a number within range proves nothing about this bookmark's row, so within the
  // same filling the row itself must be live and visible.
  if (IsFiltered() && bookmark->RefreshIteration == GetRefreshIteration())
    valid = item && !OmitRecord(item);
  return valid;
}

int TMemData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (b1 && b2 && b1->RefreshIteration == b2->RefreshIteration) {
    if (b1->Item == b2->Item) return 0;
    PItemHeader i1 = BookmarkItem(b1);
    PItemHeader i2 = BookmarkItem(b2);
    // The offset can be left out, as it is the same for both rows.
    if (i1 && i2) return i1->Order < i2->Order ? -1 : (i1->Order > i2->Order ? 1 : 0);
  }
  return TData::CompareBookmarks(b1, b2);
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? static_cast<TItemStatus>(CurrentItem->Status) : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? static_cast<TUpdateRecAction>(CurrentItem->UpdateResult) : urNone;
}

void TMemData::FilterUpdated() {
  // The stored results must go first, since ReorderItems asks OmitRecord for each row again.
  ClearFilterResults();
  ReorderItems(nullptr, roFull);
  Eof = GetRecordCount() == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FilterItemTypes) return;
  FilterItemTypes = value;
  if (Active) FilterUpdated();
}

void TMemData::SetEvalRecBuf(void* recBuf) {
  EvalRecBuf = recBuf ? recBuf : (CurrentItem ? ItemRec(CurrentItem) : nullptr);
}

void TMemData::Reopen() {
  TData::Reopen();
  ClearRecordNoCache();
  if (!GetFilterText().empty()) FilterUpdated();
  if (GetSortColumnCount() > 0) SortItems();
}

void TMemData::AttachToSource(TData* src) {
  auto* source = dynamic_cast<TMemData*>(src);
  // Checked before the base attaches, so a source of the wrong class changes nothing.
  if (src && !source) AssertionFailure("MemData");
  TData::AttachToSource(src);
  if (!source) return;
  // The block manager is borrowed, while the number cache and sort columns are shared objects. The
  // list ends are only copies and need CopyListStateToSharers after a change. The cursor is this
  // data's own and starts without a row.
  BlockManager = source->BlockManager;
  FirstItem = source->FirstItem;
  LastItem = source->LastItem;
  RecordNoCache = source->RecordNoCache;
  SortOrderSaved = source->SortOrderSaved;
  SortColumns = source->SortColumns;
  IndexFieldNames = source->IndexFieldNames;
  CacheHead = source->CacheHead;
  CacheTail = source->CacheTail;
  CurrentItem = nullptr;
  Active = true;
}

void TMemData::DetachFromSource() {
  Active = false;
  if (Source) {
    // The source's rows must not be taken for this data's own by FreeData.
    FirstItem = LastItem = CurrentItem = nullptr;
    BlockManager = nullptr;
    RecordNoCache.reset();
    CacheHead = CacheTail = nullptr;
  }
  TData::DetachFromSource();
}

void TMemData::CopyParentState() {
  if (auto* source = dynamic_cast<TMemData*>(Source)) {
    SortOrderSaved = source->SortOrderSaved;
    FirstItem = source->FirstItem;
    LastItem = source->LastItem;
    RecordNoOffset = source->RecordNoOffset;
    CacheHead = source->CacheHead;
    CacheTail = source->CacheTail;
  }
  TData::CopyParentState();
}

void TMemData::InitFields() {
  TData::InitFields();
  // The block manager has its own copy of RecordSize, which must follow each new field layout
  // before rows are allocated.
  if (BlockManager) BlockManager->RecordSize = RecordSize;
  ParseIndexFieldNames();
}

void TMemData::ClearFields() {
  ClearSortColumns();
  TData::ClearFields();
}

// ---- life cycle ----

void TMemData::InitData() {
  TData::InitData();
  FirstItem = LastItem = CurrentItem = nullptr;
  CacheHead = CacheTail = nullptr;
  FetchedRows = 0;
  SortOrderSaved = false;
  if (!Source) {
    // The rows were given back by FreeData; blocks still listed belong to no
    // row any more.
    if (BlockManager) {
      BlockManager->FreeAllBlocks();
      BlockManager->ForgetFreedBlocks();
    }
    // Goes through unsigned arithmetic so that the counter wraps after its highest value, where
    // signed overflow would be undefined. The new number makes bookmarks of the previous filling
    // fail in BookmarkItem.
    RefreshCounter = static_cast<int32_t>(static_cast<uint32_t>(RefreshCounter) + 1);
    RefreshIteration = RefreshCounter;
    ClearRecordNoCache();
  }
}

void TMemData::FreeData() {
  if (!Source && BlockManager) {
    // Read now, because FreeAllBlocks below empties what it measures.
    const size_t rowBytes = BlockManager->ListedBytes();
    FreeCacheQueue();
    // Heap-held values die with the cleared heap; the others need a pass over
    // the rows.
    bool pass = HasComplexFields;
    // With large buffers in the heap, the rows are visited whenever HasComplexFields is set.
    // Without them, one stored top-level field that is complex but not held in the heap is enough
    // to need the pass, and the search stops at the first.
    if (!StringHeap->HasLargeBuffers()) {
      pass = false;
      for (int32_t i = 0; i < Fields->Count() && !pass; ++i) {
        const TFieldDesc* f = Fields->Items(i);
        pass = f->IsComplex && !f->HasParent && f->FieldDescKind != fdkCalculated &&
               !data_internal::IsHeapDataType(f->DataType);
      }
      StringHeap->Clear();
    }
    if (pass) {
      for (PItemHeader i = FirstItem; i; i = i->Next) {
        FreeComplexFields(ItemRec(i), true);
        // A rollback copy is a record of its own, with values that must be freed as well.
        if (i->Rollback) FreeComplexFields(ItemRec(i->Rollback), true);
      }
    }
    StringHeap->Clear();
    BlockManager->FreeAllBlocks();
    // Keeps the largest amount over the object's life, which the destructor compares with
    // HeapTrimBytes; a small last result does not hide an earlier large one.
    FLargestFreedBytes = std::max(FLargestFreedBytes, rowBytes);
  }
  InitData();
}

void TMemData::CreateOwnedObjects() {
  TData::CreateOwnedObjects();
  CreateListObjects();
}

void TMemData::FreeOwnedObjects() {
  // A clone only borrows these objects, so just the owner destroys them.
  if (!Source) {
    FOwnedBlockManager.reset();
    BlockManager = nullptr;
    RecordNoCache.reset();
    SortColumns.reset();
    CalcCompareBuf1 = {};
    CalcCompareBuf2 = {};
  }
  TData::FreeOwnedObjects();
}

void TMemData::HandOverOwnedObjects(TData& dest) {
  auto* target = dynamic_cast<TMemData*>(&dest);
  if (!target) AssertionFailure("MemData");
  TData::HandOverOwnedObjects(dest);
  target->FOwnedBlockManager = std::move(FOwnedBlockManager);
  // With the rows goes their generation number, so bookmarks taken here still match them in the
  // target.
  target->RefreshIteration = RefreshIteration;
  // The rows went with the storage: this data starts a new, empty generation
  // once it has its fresh objects.
  BlockManager = nullptr;
  FirstItem = LastItem = CurrentItem = nullptr;
  CacheHead = CacheTail = nullptr;
  RecordNoCache.reset();
  TData::InitData();
  RefreshCounter = static_cast<int32_t>(static_cast<uint32_t>(RefreshCounter) + 1);
  RefreshIteration = RefreshCounter;
}

// ---- private helpers ----

void TMemData::CreateListObjects() {
  FOwnedBlockManager = std::make_unique<TBlockManager>();
  BlockManager = FOwnedBlockManager.get();
  BlockManager->RecordSize = RecordSize;
  RecordNoCache = std::make_shared<TRecordNoCache>();
  SortColumns = std::make_shared<TKxObjectList>();
}

PItemHeader TMemData::NewItem() {
  PItemHeader item = BlockManager->AllocItem();
  // The item is not linked yet, so nothing else would give it back if InitItem threw.
  try {
    InitItem(item);
  } catch (...) {
    BlockManager->FreeItem(item);
    throw;
  }
  return item;
}

void TMemData::PlaceAt(PItemHeader item) {
  CurrentItem = item;
  if (item) Bof = Eof = false;
}

void TMemData::MoveTo(PItemHeader item) {
  // The prefetch only warms the processor cache for the likely next step in the same direction; it
  // has no effect on the result.
  if (const void* ahead = BlockManager->AheadOfStep(CurrentItem, item)) __builtin_prefetch(ahead);
  CurrentItem = item;
  Bof = Eof = false;
}

PItemHeader TMemData::WalkToRecordNo(PItemHeader item, int32_t recNo, bool forward) {
  while (item) {
    // The number alone is not enough: with an offset of 5, a hidden row with Order 0 also reads as
    // number 5.
    if (RecNoOf(item, RecordNoOffset) == recNo && !OmitRecord(item)) return item;
    if (forward) {
      // At the end of the list more rows are asked for, so a number beyond the rows held so far
      // can still be found. If none come, Next stays null and the walk ends.
      if (!item->Next) Fetch(false);
      item = item->Next;
    } else {
      item = item->Prev;
    }
  }
  return nullptr;
}

// Gives the bookmark's row only if it belongs to the present filling and its item is still in use.
// The generation is compared before the pointer is followed; callers fall back on the row number
// when this returns null.
PItemHeader TMemData::BookmarkItem(const TRecBookmark* bookmark) const {
  if (!bookmark || !bookmark->Item || bookmark->RefreshIteration != GetRefreshIteration())
    return nullptr;
  PItemHeader item = bookmark->Item;
  if (!BlockManager->IsLiveItem(item) || item->Flag != ItemFlagUsed) return nullptr;
  return item;
}

void TMemData::VisibilityChanged(PItemHeader item, bool wasVisible) {
  const bool visible = !OmitRecord(item);
  if (visible == wasVisible) return;
  // Numbered like a row that left or joined the list at the item's place.
  RecordCount += visible ? 1 : -1;
  ReorderItems(item, visible ? roInsert : roDelete);
}

// Moves to the next visible row in one direction and copies it to recBuf unless that is null.
// Running off the list clears CurrentItem and sets the flag of the end reached; a further call in
// the same direction then does nothing.
template <bool Forward>
void TMemData::StepToVisible(void* recBuf) {
  // Forward from Bof towards Eof; backward the mirror image.
  bool& leftEnd = Forward ? Bof : Eof;
  bool& reachedEnd = Forward ? Eof : Bof;
  const auto step = [](PItemHeader i) { return Forward ? i->Next : i->Prev; };
  const PItemHeader first = Forward ? FirstItem : LastItem;
  if (Forward ? GetEof() : GetBof()) return;
  PItemHeader item;
  if (Forward ? GetBof() : GetEof()) {
    // Cleared even if no visible row follows, so a fully hidden list ends up at the far end only.
    leftEnd = false;
    item = first;
  } else {
    item = CurrentItem ? step(CurrentItem) : first;
  }
  while (item && OmitRecord(item)) item = step(item);
  if (!item) {
    CurrentItem = nullptr;
    reachedEnd = true;
    return;
  }
  MoveTo(item);
  if (recBuf) BlockManager->GetRecord(item, recBuf);
}

// Runs an edit or post step with the current row held in place, then corrects the count and
// numbers once. Visibility is taken before the step, with the filter function still set, and
// compared again after it is restored. PostRecord sets that function aside for the step;
// EditRecord leaves it active.
template <typename F>
void TMemData::ChangeCurrentRow(bool setFilterFuncAside, F&& step) {
  if (!CurrentItem) NoCurrentItem();
  const PItemHeader item = CurrentItem;
  const bool wasVisible = !OmitRecord(item);
  TFilterFunc saved;
  if (setFilterFuncAside) saved = std::exchange(FilterFunc, nullptr);
  // The old value tells a nested call from the outer one and is put back afterwards, so the flag
  // stays set until the outermost step ends.
  const bool outer = std::exchange(FChangingCurrentRow, true);
  std::exception_ptr failure;
  try {
    step();
  } catch (...) {
    // The exception is held back so that flag, filter function and numbering are restored first.
    failure = std::current_exception();
  }
  FChangingCurrentRow = outer;
  if (setFilterFuncAside) FilterFunc = std::move(saved);
  // A failed step may have written the row already: it is counted again
  // either way.  A nested call leaves that to the outer one.
  if (!outer) {
    item->FilterResult = fsNotChecked;
    try {
      // A row moved to its sorted place renumbers the whole list.
      if (std::exchange(FRowMoved, false))
        ReorderItems(nullptr, roFull);
      else
        VisibilityChanged(item, wasVisible);
    } catch (...) {
      // If the step had already failed, its exception is the one reported and this later one is
      // dropped.
      if (!failure) throw;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Climbs to the owner of the rows first, so siblings are reached as well as clones. The calling
// data is visited too, and the actions have to skip it themselves.
void TMemData::ForEachSharer(const std::function<void(TMemData&)>& action) {
  TMemData* owner = this;
  while (auto* source = dynamic_cast<TMemData*>(owner->Source)) owner = source;
  VisitSharers(*owner, action);
}

// CurrentItem, Bof and Eof are left out on purpose of sharing: each sharer keeps its own position
// in the common list.
void TMemData::CopyListStateToSharers() {
  ForEachSharer([this](TMemData& d) {
    if (&d == this) return;
    d.FirstItem = FirstItem;
    d.LastItem = LastItem;
    d.RecordCount = RecordCount;
    d.RecordNoOffset = RecordNoOffset;
    d.SortOrderSaved = SortOrderSaved;
    d.CacheHead = CacheHead;
    d.CacheTail = CacheTail;
  });
}

}  // namespace kx
