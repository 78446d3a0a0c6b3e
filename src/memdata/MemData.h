// TMemData: a data object whose rows live in memory.
//
// Every row is an item of the data object's TBlockManager (an item header,
// then one record buffer) and the items form one doubly linked list,
// FirstItem to LastItem, in row order.  The engine record set fetches blocks
// of rows into it and links them itself (InitItem, RenumberItems,
// ReorderItems); the Python cursor walks it through GetCurrentItem and
// SetCurrentItem.
//
// Position: CurrentItem, or, when that is null, before the first row (Bof)
// or after the last (Eof).  Navigation skips hidden rows: a row is hidden
// when OmitRecord says so (the filter hooks and the filter expression; in
// cached-updates mode the item types), and its answer is kept in the item until the row or the filter
// changes.
//
// Record numbers: a visible row's number is its item's Order +
// RecordNoOffset, 1 to RecordCount in list order; a hidden row has Order 0.
// An insert or delete renumbers only the shorter side of the list, and
// RecordNoOffset absorbs the shift when the front side is renumbered.
//
// Bookmarks hold the generation of the list content (RefreshIteration, new
// at every InitData), the item and its record number.  In the same
// generation a bookmark returns to its row while that row exists, wherever
// inserts and deletes have moved it; otherwise it goes to its record number.
// An item pointer is proven (a used item of a live block) before it is read.
//
// Ownership: the data object owns its items and their out-of-buffer values.
// GetRecord copies a row's bytes: the copy borrows the row's heap texts and
// objects.  PutRecord, InsertRecord and AppendRecord take over the values a
// buffer refers to.  Clones (AttachToSource) share the source's fields,
// heap, block manager and list, and never free them; every row change made
// through any of them is seen by all, and a row deleted through one is left
// by the others' positions.
//
// Thread safety: a data object and its clones are used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KxLists.h"
#include "memdata/BlockManager.h"
#include "memdata/Data.h"

namespace kx {

// Item FilterResult: OmitRecord's kept answer.
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };
enum TReorderOption : uint8_t { roInsert = 0, roDelete = 1, roFull = 2 };
// Items by record number - 1.
using TRecordNoCache = std::vector<PItemHeader>;

// One field of the index (IndexFieldNames): the field, its direction and
// how its text compares (GetCompareOptions).
enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };
class TSortColumn : public TKxObject {
  KX_DECLARE_CLASS(TSortColumn, TKxObject)

 public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

// An entry of the cached-updates queue: a changed item, and the copy of
// its rollback record from before the last apply (SavedItem, an item of
// the same block manager, or null).  The queue owns its entries.
class TCacheItem : public TKxObject {
  KX_DECLARE_CLASS(TCacheItem, TKxObject)

 public:
  PItemHeader Item = nullptr;
  PItemHeader SavedItem = nullptr;
  TCacheItem* Next = nullptr;
};

class TMemData : public TData {
  KX_DECLARE_CLASS(TMemData, TData)

 public:
  TMemData();
  ~TMemData() override;

  // ---- introduced operations ----

  // Resets a fresh item's header: no rollback, isUnmodified, urNone,
  // fsNotChecked, Order and SortOrder 0.
  virtual void InitItem(PItemHeader item);
  // Unlinks an item (null: nothing), moves every position that stood on it
  // to its next item (or the new last), frees its values and gives it back.
  // Record numbers are not touched (RemoveRecord renumbers).
  virtual void DeleteItem(PItemHeader item);
  virtual void CheckIndexFieldNames() {}
  // Whether values of the type can be compared; none here.
  virtual bool IsComparableDataType(uint16_t) const { return false; }
  // False here, with dataType 0, an empty name, length and scale -1.
  virtual bool ParseTypeName(const std::string& typeName, uint16_t& dataType, std::string& name,
                             int32_t& length, int32_t& scale);
  // Reads more rows into the list; whether any came.  Nothing here.
  virtual bool Fetch(bool /*fetchBack*/) { return false; }

  // ---- list operations ----

  // A new item before the current row (at Bof before the first, at Eof or
  // without a current row after the last); its Order is 0 until renumbered.
  PItemHeader InsertItem();
  // A new last item numbered after the old last one.
  PItemHeader AppendItem();
  // Renumbers after an insert or delete at `item`, or the whole list (roFull).
  void ReorderItems(PItemHeader item, TReorderOption option);
  // Numbers the visible items from `item` to the end (backward: to the
  // start, counting down from item's Order); forward and without noCount the
  // numbered items are added to RecordCount.
  void RenumberItems(PItemHeader item, bool noCount, bool backward);
  // OnGetCachedBuffer(record, null) for every item from `fromItem` (null:
  // the first) to `toItem` (null: the last), when set and CalcRecordSize <= 0.
  void CalcFieldsOfItems(PItemHeader fromItem = nullptr, PItemHeader toItem = nullptr);
  // Deletes the current row from the list and renumbers.
  void RemoveRecord();
  // Makes a used item current; false for null or an item given back since
  // (deleted).  The item must be of the current generation.
  bool SetCurrentItem(PItemHeader item);
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  // The generation of the list content (a clone's is its source's).
  int32_t GetRefreshIteration() const;
  // PutRecord with the row marked unmodified.  Needs a current row.
  void PutRecordUnmodified(void* recBuf);
  // Fills RecordNoCache with the visible items unless it holds any;
  // SetRecordNo then looks rows up there.
  void BuildRecordNoCache();

  // Whether the item is hidden (null: hidden).  Filter hooks' errors pass on
  // and leave the item's kept answer as it was.
  bool OmitRecord(PItemHeader item) {
    if (item && item->FilterResult != fsNotChecked && !NoFilterResultCache)
      return item->FilterResult == fsOmitted;
    return CheckOmitted(item);
  }
  // Whether rows may be hidden: cached updates, a record filter hook
  // (FilterFunc3 alone does not count) or a parsed filter expression.
  bool IsFiltered() const;
  void ClearFilterResults();

  // ---- overrides ----

  bool GetEof() override { return Eof && !CurrentItem; }
  bool GetBof() override { return Bof && !CurrentItem; }
  int32_t GetRecordNo() override;
  // Nothing for a number below 1 or not in the list.
  void SetRecordNo(int32_t recNo) override;
  void SetToBegin() override;
  void SetToEnd() override;

  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  // Needs a current row (EAssertionFailed "Assertion failure (MemData)").
  void PutRecord(void* recBuf) override;
  void AppendRecord(void* recBuf) override;
  void InsertRecord(void* recBuf) override;
  // Needs a current row.
  void UpdateRecord(void* recBuf) override;
  // Needs a current row.
  void DeleteRecord() override;
  // Both change the current row, also a hidden one, and need one; the row
  // is counted again when the change shows or hides it.
  void EditRecord(void* recBuf) override;
  void PostRecord(void* recBuf) override;
  void GetOldRecord(void* recBuf) override;

  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) override;

  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes value) override;
  void SetEvalRecBuf(void* recBuf) override;

  void Reopen() override;
  // Takes src's rows and position state too; src must be a TMemData.
  void AttachToSource(TData* src) override;
  void DetachFromSource() override;
  void CopyParentState() override;
  void InitFields() override;
  void ClearFields() override;

  // ---- index sort (MemDataSort.cpp) ----
  //
  // With sort columns the list is kept in index order: the sort relinks
  // items (records never move; items with equal keys keep their list
  // order), inserts and updates move the changed row by neighbour
  // exchanges.  Without them the rows go back to the order they had before
  // the first sort, rows added since then last.  Text, integer and float
  // columns of the base types are read by the sort itself (once per row and
  // sort); other columns compare through CompareItems.

  // Nothing when text equals IndexFieldNames; else stores it, parses it
  // when prepared or active, and sorts when active.  A malformed text raises
  // "Invalid IndexFieldNames format!", an unknown field "Field %s not found"
  // (the columns parsed before it stay).
  virtual void SetIndexFieldNames(const std::string& text);
  const std::string& GetIndexFieldNames() const { return IndexFieldNames; }
  // Rebuilds the sort columns from IndexFieldNames: entries separated by
  // ";" or ",", each a field name (bare, quoted or in square brackets) and
  // at most one of ASC / DESC and one of CS / CIS / BIN.
  void ParseIndexFieldNames();
  // A new column's defaults: ascending, stCaseSensitive.
  virtual void InitSortColumn(TSortColumn* column);
  // Sorts by the columns, or restores the pre-sort order without them.
  virtual void SortItems();
  // -1, 0, 1 by all sort columns in turn; nulls first (last when
  // descending).
  int CompareItems(void* recBuf1, void* recBuf2);
  // Moves CurrentItem towards the end (direction > 0) or the start (< 0)
  // while its neighbour there sorts before (after) it.
  void RepositionCurrentItem(int direction);
  // Swaps the list places of a and b (a before b; adjacent allowed).
  void ExchangeItems(PItemHeader a, PItemHeader b);
  TSortColumn* GetSortColumn(int32_t index) const { return SortColumns->ItemAs<TSortColumn>(index); }
  int32_t GetSortColumnCount() const { return SortColumns ? SortColumns->Count() : 0; }
  // Empties the sort columns and frees the calculated-field scratch buffers.
  void ClearSortColumns();

  // Shared with the clones; in text order.
  std::shared_ptr<TKxObjectList> SortColumns;
  std::string IndexFieldNames;

  // ---- cached updates (MemDataCache.cpp) ----
  //
  // In cached-updates mode inserts, updates and deletes are not passed to
  // the owner's hooks: items are marked (Status), updated ones keep their
  // old values in a Rollback item, and the changed items are queued in the
  // order of their first change, to be applied through OnApplyRecord.

  // Switching off cancels the pending changes first; either way the item
  // types isUnmodified, isUpdated and isAppended are shown.
  void SetCachedUpdates(bool value);
  bool GetUpdatesPending() override;
  bool HasPendingUpdatesOrDeletes() override;
  void SetCacheRecBuf(void* newBuf, void* oldBuf) override;
  // Walks the queue, calling OnApplyRecord for each entry of the kinds not
  // yet applied; the hook's action becomes the item's UpdateResult.  A
  // failing hook stops the walk on its row (the failure passes on).
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  // Applies what is pending, then settles the applied entries: deleted rows
  // go, the others become unmodified.  Entries not applied stay queued.
  void CommitUpdates() override;
  // Reverts and dequeues every entry.
  void CancelUpdates() override;
  // Gives every entry its rollback values from before the last apply back,
  // and marks the queue not applied.
  void RestoreUpdates() override;
  // Reverts and dequeues the current row's entry (nothing when not queued).
  void RevertRecord() override;
  void AddCacheItem(TCacheItem* entry);
  // Dequeues and frees the entry of `item`; nothing when it is not queued.
  void RemoveCacheItem(PItemHeader item);
  // Frees the entry's saved copy (its values released), then the entry.
  void FreeCacheItem(TCacheItem* entry);

  // The queue; a clone shares its source's.
  TCacheItem* CacheHead = nullptr;
  TCacheItem* CacheTail = nullptr;

  // ---- state ----

  int32_t RefreshIteration = 0;
  // Zeroed by InitData; a record set's fetch adds the rows it reads.
  int32_t FetchedRows = 0;
  bool SortOrderSaved = false;
  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  // Owned unless the storage is shared.
  TBlockManager* BlockManager = nullptr;
  // Shared with the clones; empty unless built.
  std::shared_ptr<TRecordNoCache> RecordNoCache;
  // Scratch records with the calculated area, sized on use.
  std::vector<uint8_t> CalcCompareBuf1, CalcCompareBuf2;

 protected:
  void InitData() override;
  void FreeData() override;
  void CreateOwnedObjects() override;
  void FreeOwnedObjects() override;
  void HandOverOwnedObjects(TData& dest) override;

 private:
  void CreateListObjects();
  // An item from the block manager, InitItem run on it (given back when
  // that fails); not linked.
  PItemHeader NewItem();
  // OmitRecord without a kept answer: asks the filters and keeps the answer.
  bool CheckOmitted(PItemHeader item);
  void ClearRecordNoCache() {
    if (RecordNoCache) RecordNoCache->clear();
  }
  // CurrentItem := item; a row position ends Bof and Eof.
  void PlaceAt(PItemHeader item);
  // PlaceAt(item) for a row (not null) reached by navigation: a move to a
  // neighbour in memory asks for the rows further on (a walk goes on).
  void MoveTo(PItemHeader item);
  // GetNextRecord (Forward) and GetPriorRecord.
  template <bool Forward>
  void StepToVisible(void* recBuf);
  PItemHeader WalkToRecordNo(PItemHeader item, int32_t recNo, bool forward);
  // The bookmark's item when it is of this generation and still a row.
  PItemHeader BookmarkItem(const TRecBookmark* bookmark) const;
  // Counts and renumbers a changed row that was shown and is now hidden, or
  // the other way round.
  void VisibilityChanged(PItemHeader item, bool wasVisible);
  // Runs TData's edit or post on the current row (FilterFunc set aside when
  // asked), then counts the row again from its visibility before the step.
  template <typename F>
  void ChangeCurrentRow(bool setFilterFuncAside, F&& step);
  bool IsSharing() { return Source || CloneCount() > 0; }
  // Every data object sharing this storage (the owner and all clones), this
  // one included.
  void ForEachSharer(const std::function<void(TMemData&)>& action);
  // Gives the other sharers this object's list ends, numbering and count.
  void ShareListState() {
    if (IsSharing()) CopyListStateToSharers();
  }
  void CopyListStateToSharers();

  // ---- cached updates and sort (MemDataCache.cpp, MemDataSort.cpp) ----

  struct TApplyWalk;
  // The cached-updates steps of InsertRecord, UpdateRecord, DeleteRecord
  // and RemoveRecord (the last: whether it removed the row itself).
  void CacheInsertedItem(PItemHeader item);
  void CacheUpdatedItem(PItemHeader item);
  void CachedDeleteRecord();
  bool RemoveCachedRecord();
  // Undoes an item's cached change; with renumber the record numbers follow
  // at once.  Whether the item still exists.
  bool RevertItem(PItemHeader item, bool renumber);
  // Puts the rollback values back into the item and frees its rollback
  // item; whether the item moved to another sorted place.
  bool RevertItemFields(PItemHeader item);
  // The entry of `item`, and the one before it (null at the head).
  TCacheItem* FindCacheItem(PItemHeader item, TCacheItem** previous = nullptr) const;
  // Takes the entry out of the queue (not freed), telling the walks.
  void UnlinkCacheItem(TCacheItem* entry, TCacheItem* previous);
  void ForgetCacheEntry(TCacheItem* entry);
  // An item holding a copy of `from`'s record with its values held once
  // more.
  PItemHeader CopyItemForCache(PItemHeader from);
  void FreeCacheCopy(PItemHeader item);
  // Frees the whole queue (FreeData).
  void FreeCacheQueue();
  // SortOrder := each item's list position (1, 2, ...): the order to go
  // back to when the index is removed.
  void SaveSortOrder();
  // Set by UpdateRecord within ChangeCurrentRow when the row moved to its
  // sorted place: the whole list is renumbered afterwards.
  bool FRowMoved = false;
  // The ApplyUpdates walks under way (innermost first): a dequeued entry
  // is passed on by them instead of being read after it is freed.
  TApplyWalk* FApplyWalk = nullptr;

  // Set while ChangeCurrentRow runs: GetRecord then copies the current row
  // even when it is hidden (instead of moving on to the next visible one),
  // so that the row read is the row written, and UpdateRecord leaves the
  // counting to ChangeCurrentRow, which alone knows the row's visibility
  // from before the step.
  bool FChangingCurrentRow = false;
  std::unique_ptr<TBlockManager> FOwnedBlockManager;
  // The most bytes of record blocks one FreeData has freed: the destructor
  // gives a large result's memory back to the system (TrimHeapAfterFree).
  size_t FLargestFreedBytes = 0;
};

}  // namespace kx
