#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/DataInternal.h"
#include "memdata/MemData.h"

namespace kx {

// An ApplyUpdates walk in progress.  Entries leave the queue (and are freed)
// whenever a hook reverts, cancels or commits; the walk is told instead of
// reading them afterwards: the entry being applied is marked gone, and the
// successor and the first suspended entry move on past a dequeued one.
struct TMemData::TApplyWalk {
  TCacheItem* Entry = nullptr;
  bool EntryGone = false;
  TCacheItem* Next = nullptr;
  TCacheItem* Suspended = nullptr;
  TApplyWalk* Outer = nullptr;
};

namespace {

uint8_t* CacheRec(PItemHeader item) { return TBlockManager::GetRecordBuffer(item); }

constexpr TUpdateRecKinds KindBit(TUpdateRecKind kind) { return static_cast<TUpdateRecKinds>(1u << kind); }

// Whether no entry after `entry` holds an item of the same status: the
// hook's LastItem.  Each scan stops at the next entry of that status, so a
// walk scans the queue about once per status.
bool IsLastOfStatus(const TCacheItem* entry) {
  for (const TCacheItem* e = entry->Next; e; e = e->Next)
    if (e->Item->Status == entry->Item->Status) return false;
  return true;
}

// Moves `item` to its sorted place (direction as RepositionCurrentItem)
// and leaves the current item as it was.
void RepositionItem(TMemData& data, PItemHeader item, int direction) {
  const PItemHeader current = data.CurrentItem;
  data.CurrentItem = item;
  data.RepositionCurrentItem(direction);
  data.CurrentItem = current;
}

// Scratch record buffers for an apply whose owner set none.
struct TApplyBuffers {
  explicit TApplyBuffers(TMemData& data) {
    New = data.NewCacheRecBuf;
    Old = data.OldCacheRecBuf;
    const size_t size = static_cast<size_t>(std::max(data.RecordSize, 1));
    if (!New) {
      OwnNew.resize(size);
      New = OwnNew.data();
    }
    if (!Old) {
      OwnOld.resize(size);
      Old = OwnOld.data();
    }
  }
  void* New;
  void* Old;
  std::vector<uint8_t> OwnNew, OwnOld;
};

}  // namespace

// ---- mode and state ----

void TMemData::SetCachedUpdates(bool value) {
  if (value == CachedUpdates) return;
  if (!value) CancelUpdates();
  CachedUpdates = value;
  SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
}

bool TMemData::GetUpdatesPending() {
  for (TCacheItem* e = CacheHead; e; e = e->Next)
    if (e->Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasPendingUpdatesOrDeletes() {
  for (TCacheItem* e = CacheHead; e; e = e->Next)
    if ((e->Item->Status == isUpdated || e->Item->Status == isDeleted) &&
        e->Item->UpdateResult != urApplied)
      return true;
  return false;
}

void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
  NewCacheRecBuf = newBuf;
  OldCacheRecBuf = oldBuf;
}

// ---- applying ----

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!CachedUpdates) return;
  const PItemHeader remembered = CurrentItem;
  TApplyBuffers buffers(*this);
  TApplyWalk walk;
  walk.Outer = FApplyWalk;
  FApplyWalk = &walk;
  InCacheProcessing = true;
  bool moved = false;
  PItemHeader failedItem = nullptr;
  std::exception_ptr failure;

  // One entry: the hook's action, and whether the item was moved.
  const auto applyEntry = [&](TCacheItem* entry, TUpdateRecAction& action) {
    const PItemHeader item = entry->Item;
    TUpdateRecKind kind;
    switch (item->Status) {
      case isUpdated: kind = ukUpdate; break;
      case isAppended: kind = ukInsert; break;
      case isDeleted: kind = ukDelete; break;
      default: AssertionFailure("MemData");
    }
    if (!(kinds & KindBit(kind))) return;
    const PItemHeader rollback = kind == ukUpdate ? item->Rollback : nullptr;
    BlockManager->GetRecord(item, buffers.New);
    BlockManager->GetRecord(rollback ? rollback : item, buffers.Old);
    DoApplyRecord(kind, action, IsLastOfStatus(entry));
    if (walk.EntryGone || !Active || kind == ukDelete || action == urSkip) return;
    const int direction = GetSortColumnCount() > 0 ? CompareItems(buffers.New, CacheRec(item)) : 0;
    BlockManager->PutRecord(item, buffers.New);
    if (rollback) {
      // The applied values become the old values; the ones they replace
      // are kept for RestoreUpdates.
      if (!entry->SavedItem) entry->SavedItem = CopyItemForCache(rollback);
      FreeComplexFields(CacheRec(rollback), true);
      BlockManager->CopyRecord(item, rollback);
      AddRefComplexFields(CacheRec(rollback), false);
    }
    if (direction != 0) {
      RepositionItem(*this, item, direction);
      moved = true;
    }
  };

  try {
    for (TCacheItem* entry = CacheHead; entry;) {
      if (entry->Item->UpdateResult == urApplied) {
        entry = entry->Next;
        continue;
      }
      walk.Entry = entry;
      walk.EntryGone = false;
      walk.Next = entry->Next;
      const PItemHeader item = entry->Item;
      CurrentItem = item;
      TUpdateRecAction action = urFail;
      try {
        applyEntry(entry, action);
      } catch (...) {
        failure = std::current_exception();
        failedItem = item;
      }
      // A hook that closed the data leaves nothing to record.
      if (!Active) break;
      if (walk.EntryGone) {
        if (failure) break;
        entry = walk.Next;
        continue;
      }
      if (action != urSuspended) {
        // The suspended entries before this one share its answer.
        for (TCacheItem* e = walk.Suspended ? walk.Suspended : entry; e; e = e->Next) {
          e->Item->UpdateResult = action;
          if (e == entry) break;
        }
      }
      TCacheItem* next = walk.Next;
      if (action == urRetry) {
        next = walk.Suspended ? walk.Suspended : entry;
        walk.Suspended = nullptr;
      } else if (action == urSuspended) {
        if (!walk.Suspended) walk.Suspended = entry;
      } else {
        walk.Suspended = nullptr;
      }
      if (failure) break;
      entry = next;
    }
    FApplyWalk = walk.Outer;
    DoApplyUpdatesDone();
  } catch (...) {
    FApplyWalk = walk.Outer;
    InCacheProcessing = false;
    throw;
  }
  InCacheProcessing = false;
  if (Active) {
    const PItemHeader position = failure ? failedItem : remembered;
    if (!position)
      CurrentItem = nullptr;
    else if (BlockManager->IsLiveItem(position) && position->Flag == ItemFlagUsed)
      CurrentItem = position;
    if (moved) ReorderItems(nullptr, roFull);
  }
  DoAfterApplyUpdates();
  if (failure) std::rethrow_exception(failure);
}

void TMemData::CommitUpdates() {
  if (GetUpdatesPending()) ApplyUpdates(KindBit(ukUpdate) | KindBit(ukInsert) | KindBit(ukDelete));
  InCacheProcessing = true;
  bool renumber = false;
  try {
    TCacheItem* previous = nullptr;
    for (TCacheItem* entry = CacheHead; entry;) {
      TCacheItem* next = entry->Next;
      const PItemHeader item = entry->Item;
      if (item->UpdateResult != urApplied) {
        previous = entry;
        entry = next;
        continue;
      }
      UnlinkCacheItem(entry, previous);
      FreeCacheItem(entry);
      if (item->Rollback) {
        FreeCacheCopy(item->Rollback);
        item->Rollback = nullptr;
      }
      const bool wasVisible = !OmitRecord(item);
      if (item->Status == isDeleted) {
        DeleteItem(item);
        renumber = renumber || wasVisible;
      } else {
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
        renumber = renumber || wasVisible == OmitRecord(item);
      }
      entry = next;
    }
  } catch (...) {
    InCacheProcessing = false;
    if (renumber) ReorderItems(nullptr, roFull);
    throw;
  }
  InCacheProcessing = false;
  if (renumber) ReorderItems(nullptr, roFull);
}

void TMemData::CancelUpdates() {
  if (!CacheHead) return;
  DoBeforeCancelUpdates();
  std::exception_ptr failure;
  try {
    while (TCacheItem* entry = CacheHead) {
      const PItemHeader item = entry->Item;
      UnlinkCacheItem(entry, nullptr);
      FreeCacheItem(entry);
      RevertItem(item, false);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ReorderItems(nullptr, roFull);
  if (failure) std::rethrow_exception(failure);
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* e = CacheHead; e; e = e->Next) {
    if (PItemHeader saved = std::exchange(e->SavedItem, nullptr)) {
      PItemHeader rollback = e->Item->Rollback;
      if (rollback) {
        // The saved copy's references move into the rollback record.
        FreeComplexFields(CacheRec(rollback), true);
        BlockManager->CopyRecord(saved, rollback);
        BlockManager->FreeItem(saved);
      } else {
        e->Item->Rollback = saved;
      }
    }
    e->Item->UpdateResult = urNone;
  }
}

void TMemData::RevertRecord() {
  if (!CachedUpdates || !CurrentItem) return;
  TCacheItem* previous;
  TCacheItem* entry = FindCacheItem(CurrentItem, &previous);
  if (!entry) return;
  const PItemHeader item = CurrentItem;
  UnlinkCacheItem(entry, previous);
  FreeCacheItem(entry);
  RevertItem(item, true);
}

// ---- the queue ----

void TMemData::AddCacheItem(TCacheItem* entry) {
  entry->Next = nullptr;
  if (CacheTail)
    CacheTail->Next = entry;
  else
    CacheHead = entry;
  CacheTail = entry;
  ShareListState();
}

void TMemData::RemoveCacheItem(PItemHeader item) {
  TCacheItem* previous;
  if (TCacheItem* entry = FindCacheItem(item, &previous)) {
    UnlinkCacheItem(entry, previous);
    FreeCacheItem(entry);
  }
}

void TMemData::FreeCacheItem(TCacheItem* entry) {
  std::unique_ptr<TCacheItem> owned(entry);
  if (entry->SavedItem) FreeCacheCopy(std::exchange(entry->SavedItem, nullptr));
}

TCacheItem* TMemData::FindCacheItem(PItemHeader item, TCacheItem** previous) const {
  TCacheItem* before = nullptr;
  for (TCacheItem* e = CacheHead; e; before = e, e = e->Next) {
    if (e->Item != item) continue;
    if (previous) *previous = before;
    return e;
  }
  return nullptr;
}

void TMemData::UnlinkCacheItem(TCacheItem* entry, TCacheItem* previous) {
  if (previous)
    previous->Next = entry->Next;
  else
    CacheHead = entry->Next;
  if (CacheTail == entry) CacheTail = previous;
  ForgetCacheEntry(entry);
  ShareListState();
}

void TMemData::ForgetCacheEntry(TCacheItem* entry) {
  for (TApplyWalk* w = FApplyWalk; w; w = w->Outer) {
    if (w->Entry == entry) {
      w->Entry = nullptr;
      w->EntryGone = true;
    }
    if (w->Next == entry) w->Next = entry->Next;
    if (w->Suspended == entry) w->Suspended = entry->Next;
  }
}

void TMemData::FreeCacheQueue() {
  while (TCacheItem* entry = CacheHead) {
    UnlinkCacheItem(entry, nullptr);
    FreeCacheItem(entry);
  }
}

PItemHeader TMemData::CopyItemForCache(PItemHeader from) {
  PItemHeader item = NewItem();
  BlockManager->CopyRecord(from, item);
  AddRefComplexFields(CacheRec(item), false);
  return item;
}

void TMemData::FreeCacheCopy(PItemHeader item) {
  FreeComplexFields(CacheRec(item), true);
  BlockManager->FreeItem(item);
}

// ---- record changes in cached-updates mode ----

void TMemData::CacheInsertedItem(PItemHeader item) {
  item->Status = isAppended;
  item->UpdateResult = urNone;
  auto entry = std::make_unique<TCacheItem>();
  entry->Item = item;
  AddCacheItem(entry.release());
}

void TMemData::CacheUpdatedItem(PItemHeader item) {
  if (item->Status == isUnmodified) {
    auto entry = std::make_unique<TCacheItem>();
    entry->Item = item;
    AddCacheItem(entry.release());
  }
  if (item->Status != isAppended || item->UpdateResult == urApplied) {
    item->Status = isUpdated;
    if (!item->Rollback) item->Rollback = CopyItemForCache(item);
    if (HasBlobFields) {
      // A blob shared with the rollback record and changed since: the
      // rollback record gets the old content in a blob of its own, and the
      // shared blob keeps the new content.
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        TFieldDesc* field = Fields->Items(i);
        if (!field->IsBlob || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
        uint8_t* rollbackSlot = CacheRec(item->Rollback) + field->DataOffset;
        auto* blob = static_cast<TBlob*>(GetObjectAt(CacheRec(item) + field->DataOffset));
        if (!blob || blob != GetObjectAt(rollbackSlot) || !blob->HasRollback()) continue;
        TSharedRef<TBlob> old = blob->Clone(true);
        PutObjectAt(rollbackSlot, old.Detach());
        blob->Release();
        blob->Commit();
      }
    }
  }
  item->UpdateResult = urNone;
}

void TMemData::CachedDeleteRecord() {
  const PItemHeader item = CurrentItem;
  if (item->Status == isDeleted) return;
  const bool wasVisible = !OmitRecord(item);
  if (item->Status == isAppended && item->UpdateResult != urApplied) {
    // Never applied: it leaves no trace.
    RemoveCacheItem(item);
    DeleteItem(item);
    if (wasVisible) {
      --RecordCount;
      ReorderItems(CurrentItem, roDelete);
    } else {
      SyncClones();
    }
    return;
  }
  bool moved = false;
  if (item->Status == isUnmodified) {
    auto entry = std::make_unique<TCacheItem>();
    entry->Item = item;
    AddCacheItem(entry.release());
  } else if (item->Status == isUpdated) {
    moved = RevertItemFields(item);
  }
  item->Status = isDeleted;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  if (moved)
    ReorderItems(nullptr, roFull);
  else
    VisibilityChanged(item, wasVisible);
}

bool TMemData::RemoveCachedRecord() {
  TCacheItem* previous;
  TCacheItem* entry = FindCacheItem(CurrentItem, &previous);
  if (!entry) return false;
  const PItemHeader item = CurrentItem;
  UnlinkCacheItem(entry, previous);
  FreeCacheItem(entry);
  return !RevertItem(item, true);
}

bool TMemData::RevertItem(PItemHeader item, bool renumber) {
  const bool wasVisible = renumber && !OmitRecord(item);
  bool exists = true, moved = false;
  switch (item->Status) {
    case isAppended: {
      const PItemHeader neighbour = item->Next ? item->Next : item->Prev;
      DeleteItem(item);
      exists = false;
      if (renumber && wasVisible) {
        --RecordCount;
        ReorderItems(neighbour, roDelete);
      } else if (renumber) {
        SyncClones();
      }
      break;
    }
    case isUpdated:
      moved = RevertItemFields(item);
      [[fallthrough]];
    default:
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      if (renumber && moved)
        ReorderItems(nullptr, roFull);
      else if (renumber)
        VisibilityChanged(item, wasVisible);
      break;
  }
  DoRevertRecord();
  return exists;
}

bool TMemData::RevertItemFields(PItemHeader item) {
  const PItemHeader rollback = item->Rollback;
  if (!rollback) return false;
  if (HasBlobFields) {
    // The record keeps its blob objects (others may hold them) with the old
    // content.
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* field = Fields->Items(i);
      if (!field->IsBlob || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
      uint8_t* rollbackSlot = CacheRec(rollback) + field->DataOffset;
      auto* blob = static_cast<TBlob*>(GetObjectAt(CacheRec(item) + field->DataOffset));
      auto* old = static_cast<TBlob*>(GetObjectAt(rollbackSlot));
      if (!blob || !old || blob == old) continue;
      blob->Assign(*old);
      blob->AddRef();
      PutObjectAt(rollbackSlot, blob);
      old->Release();
    }
  }
  const int direction = GetSortColumnCount() > 0 ? CompareItems(CacheRec(rollback), CacheRec(item)) : 0;
  FreeComplexFields(CacheRec(item), true);
  BlockManager->CopyRecord(rollback, item);
  BlockManager->FreeItem(rollback);
  item->Rollback = nullptr;
  if (direction == 0) return false;
  RepositionItem(*this, item, direction);
  return true;
}

}  // namespace kx
