// Record blocks: the items that hold the rows of an in-memory data object.
//
// A row is an item: a TItemHeader followed by one record buffer of
// RecordSize bytes.  TBlockManager allocates items in blocks (one
// allocation for many rows), keeps the free items of its blocks on a free
// list, gives a block back to the allocator when its last used item is
// freed, and copies records into and out of items.  The record sets also
// take whole blocks on their fetch path (AllocBlock), fill the records in
// place with an item stride of ItemHeaderSize + RecordSize, and link the
// items themselves; so both headers below are a fixed shared format.
//
// Ownership: the manager owns every block in its block list and frees them
// when destroyed.  A stand-alone block (AllocBlock with standAlone) is in
// neither list; its owner manages its items and gives it back with
// FreeBlock(block, true).  Listed blocks that are freed are kept for the
// next blocks of the same size, up to KeptBlockBytes in all (TKeptMemory):
// a data object filled again takes them back instead of asking the system
// for memory; ReleaseKeptBlocks and the destructor give them back.
//
// Not thread-safe: a manager belongs to one data object, used by one thread
// at a time.
//
// Both headers are packed: pointers inside them are not aligned, and the
// record of an item is only as aligned as ItemHeaderSize + RecordSize
// allows (2 bytes for the even record sizes of a data object).  Read records
// through memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "memdata/KeptMemory.h"

namespace kx {

// Block header, native byte order, packed (2 + 2 + 8 + 8 = 20 bytes):
//   offset  0  ItemCount  uint16   items in the block
//   offset  2  UsedItems  uint16   items handed out and not yet freed
//   offset  4  Prev       pointer  previous block of the block list, or null
//   offset 12  Next       pointer  next block, or null
//   offset 20  ItemCount items of ItemHeaderSize + RecordSize bytes each
struct __attribute__((packed)) TBlockHeader {
  uint16_t ItemCount;
  uint16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};
using PBlockHeader = TBlockHeader*;

// Item header, native byte order, packed (4 * 8 + 1 + 1 + 4 + 4 + 1 + 1 = 44):
//   offset  0  Block         pointer  header of the item's block
//   offset  8  Prev          pointer  previous item: free list while free,
//                                     the data object's record list while used
//   offset 16  Next          pointer  next item, the same two uses
//   offset 24  Rollback      pointer  copy kept for cached updates, or null
//   offset 32  Status        uint8    TItemStatus (Data.h)
//   offset 33  UpdateResult  uint8    TUpdateRecAction (Data.h)
//   offset 34  Order         int32    record number within the list
//   offset 38  SortOrder     int32    list position before the first sort
//   offset 42  Flag          uint8    ItemFlagUsed / ItemFlagFree
//   offset 43  FilterResult  uint8    TItemFilterState (MemData.h)
//   offset 44  the record, RecordSize bytes
struct __attribute__((packed)) TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  uint8_t Status;
  uint8_t UpdateResult;
  int32_t Order;
  int32_t SortOrder;
  uint8_t Flag;
  uint8_t FilterResult;
};
using PItemHeader = TItemHeader*;

inline constexpr int32_t BlockHeaderSize = 20;
inline constexpr int32_t ItemHeaderSize = 44;
static_assert(sizeof(void*) == 8, "the block and item layouts assume 8-byte pointers");
static_assert(sizeof(TBlockHeader) == BlockHeaderSize);
static_assert(offsetof(TBlockHeader, Prev) == 4 && offsetof(TBlockHeader, Next) == 12);
static_assert(sizeof(TItemHeader) == ItemHeaderSize);
static_assert(offsetof(TItemHeader, Rollback) == 24 && offsetof(TItemHeader, Status) == 32 &&
              offsetof(TItemHeader, UpdateResult) == 33 && offsetof(TItemHeader, Order) == 34 &&
              offsetof(TItemHeader, SortOrder) == 38 && offsetof(TItemHeader, Flag) == 42 &&
              offsetof(TItemHeader, FilterResult) == 43);

inline constexpr uint8_t ItemFlagUsed = 0xEE;
inline constexpr uint8_t ItemFlagFree = 0xDD;
// The largest block, header included: 2^31 - 1 bytes.
inline constexpr int64_t MaxBlockSize = 2147483647;
// The most bytes of freed blocks a manager keeps for its next blocks: the
// blocks of some 50,000 rows of a few columns.  A larger result gives the
// rest back as it is freed.
inline constexpr size_t KeptBlockBytes = size_t{4} << 20;

class TBlockManager {
 public:
  TBlockManager() = default;
  ~TBlockManager() { FreeAllBlocks(); }
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // Bytes of a block of `itemCount` items (header included) at the current
  // RecordSize; raises Exception "Memory can't be allocated for %s rows, size
  // of %s each" when that passes MaxBlockSize or RecordSize is negative.
  size_t SizeOfBlock(uint16_t itemCount) const;

  // A new block of `itemCount` items, not zeroed, UsedItems 0; linked at the
  // head of the block list unless `standAlone`.  Raises as SizeOfBlock (the
  // manager is then unchanged), EOutOfMemory when the allocator fails.
  PBlockHeader AllocBlock(uint16_t itemCount, bool standAlone);
  // Resizes `block` to `itemCount` items in a new allocation; the block keeps
  // its place in the block list (FirstBlock follows only a block that was
  // FirstBlock).  The records of the items both sizes hold are carried over
  // with their Block links updated; further items are not initialised.
  // Precondition: no item of the block is linked into the free list or a
  // record list.  Raises as AllocBlock; `block` is then unchanged.
  void ReAllocBlock(PBlockHeader& block, uint16_t itemCount);
  // Unlinks the block from the block list (unless `standAlone`) and frees it
  // (a listed one is kept for reuse, within KeptBlockBytes).  Its items must
  // not be on the free list.
  void FreeBlock(PBlockHeader block, bool standAlone);
  // Frees every listed block, as FreeBlock, and empties the free list.
  void FreeAllBlocks();
  // Gives the kept blocks back to the system.
  void ReleaseKeptBlocks() { FKept.Release(); }
  size_t KeptBytes() const { return FKept.KeptBytes(); }
  // Bytes of the listed blocks.
  size_t ListedBytes() const;
  // A listed block of DefaultItemCount items, all put on the free list with
  // the first item at its head (AllocItem hands them out in address order).
  void AddFreeBlock();

  // The first free item, marked used; a new block when none is free.
  // EAssertionFailed when the head of the free list is not marked free.
  PItemHeader AllocItem();
  // Gives an item back; its block is freed (and its other items taken off
  // the free list) when this was its last used item.  EAssertionFailed for an
  // item not marked used, or a last item whose block holds another item not
  // marked free; the lists are then unchanged.
  void FreeItem(PItemHeader item);

  // Copies RecordSize bytes from `recBuf` into the item's record.
  void PutRecord(PItemHeader item, const void* recBuf) const {
    std::memcpy(GetRecordBuffer(item), recBuf, static_cast<size_t>(RecordSize));
  }
  // Copies the item's record into `recBuf` (RecordSize bytes).
  void GetRecord(PItemHeader item, void* recBuf) const {
    std::memcpy(recBuf, GetRecordBuffer(item), static_cast<size_t>(RecordSize));
  }
  void CopyRecord(PItemHeader fromItem, PItemHeader toItem) const {
    std::memcpy(GetRecordBuffer(toItem), GetRecordBuffer(fromItem), static_cast<size_t>(RecordSize));
  }

  // A walk through the list reads its items one after the other, each
  // address known only once the item before has come in.  Items added one by
  // one and fetch blocks lie in memory in list order, so after a move from
  // `from` to an item next to it in memory (or across the header between two
  // blocks) the header PrefetchItems items further that way is worth asking
  // for: its address, or null for any other move.  Addresses only: neither
  // item is read, and the address may be no item at all (a prefetch hint).
  // The caller prefetches: a call that only prefetches is dropped by the
  // optimizer as one without effect.
  const void* AheadOfStep(const void* from, const void* to) const {
    const auto delta = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
    const auto itemSize = static_cast<intptr_t>(ItemSize());
    const intptr_t reach = itemSize + StepSlack;
    if (delta == 0 || delta > reach || delta < -reach) return nullptr;
    const intptr_t distance = (delta > 0 ? PrefetchItems : -PrefetchItems) * itemSize;
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(to) + static_cast<uintptr_t>(distance));
  }

  static uint8_t* GetRecordBuffer(PItemHeader item) {
    return reinterpret_cast<uint8_t*>(item) + ItemHeaderSize;
  }
  // The item `index` (0-based) of a block.
  PItemHeader BlockItem(PBlockHeader block, int32_t index) const {
    return reinterpret_cast<PItemHeader>(reinterpret_cast<uint8_t*>(block) + BlockHeaderSize +
                                         static_cast<size_t>(index) * ItemSize());
  }
  size_t ItemSize() const { return static_cast<size_t>(ItemHeaderSize) + static_cast<size_t>(RecordSize); }

  // Whether `item`, an item pointer of this manager kept since the last
  // ForgetFreedBlocks (a bookmark, a saved position), still points at an
  // item of a listed block, so that its header may be read.  Constant time
  // until a listed block is freed or moved; from then on a lookup among the
  // listed blocks, skipped while items of the block last found come in (the
  // bookmarks of a walk).  The item's Flag is not looked at.
  bool IsLiveItem(const void* item) const {
    return !FBlockGone || InBlock(FLastProved, item) || ItemOfListedBlock(item);
  }
  void ForgetFreedBlocks() { FBlockGone = false; }

  // Set by the owner whenever its record layout changes.
  int32_t RecordSize = 0;
  PItemHeader FirstFreeItem = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;

 private:
  // Items ahead of a walk worth asking for (about 3 KB of 92-byte items):
  // far enough to cover the memory latency at the pace of a bare walk.
  static constexpr intptr_t PrefetchItems = 32;
  // A step between neighbours in memory may cross a block header and the
  // allocator's own header and padding before the next block (at most 32
  // bytes with the common allocators).
  static constexpr intptr_t StepSlack = BlockHeaderSize + 32;

  // Whether `item` is the address of an item of `block` (null: none).
  bool InBlock(PBlockHeader block, const void* item) const;
  bool ItemOfListedBlock(const void* item) const;
  // Takes the block out of FListed: its size, 0 when it was not there.
  size_t Unlist(PBlockHeader block);

  // Freed listed blocks, kept for the next ones.
  TKeptMemory FKept{KeptBlockBytes};
  // The listed blocks by address with their sizes in bytes (RecordSize may
  // change while a block lives), and whether one was freed or moved since
  // ForgetFreedBlocks.
  std::map<PBlockHeader, size_t> FListed;
  bool FBlockGone = false;
  // The block of the last item ItemOfListedBlock proved, while listed.
  mutable PBlockHeader FLastProved = nullptr;
};

}  // namespace kx
