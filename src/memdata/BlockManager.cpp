/*
 * Carves malloc'd blocks into record items of one fixed stride and recycles both: items through a
 * doubly linked free list, whole listed blocks through FKept. AllocItem takes the head of the free
 * list, after AddFreeBlock when the list is empty; FreeItem pushes items back until a block's last
 * used item goes, and then hands the whole block to FreeBlock. FListed mirrors the block list with
 * the byte size of each block, which also lets a saved item pointer be tested without reading
 * memory that may be gone.
 */
#include "memdata/BlockManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

[[noreturn]] void BrokenItemFlag() { AssertionFailure("MemData"); }

void* AllocBlockMemory(size_t size) {
  void* p = std::malloc(size);
  if (!p) throw EOutOfMemory(SOutOfMemory);
  return p;
}

}  // namespace

size_t TBlockManager::SizeOfBlock(uint16_t itemCount) const {
  // At most 65535 * (2^31 - 1 + 44) + 20: no overflow in 64 bits.
  const int64_t size =
      static_cast<int64_t>(itemCount) * (static_cast<int64_t>(RecordSize) + ItemHeaderSize) + BlockHeaderSize;
  // A negative RecordSize needs its own test because the sum can still look valid: -44 gives items
  // of 0 bytes and a size of 20. With 65535 items the largest RecordSize that passes is 32724.
  if (RecordSize < 0 || size > MaxBlockSize)
    throw Exception(Format("Memory can't be allocated for %s rows, size of %s each",
                           {IntToStr(itemCount), IntToStr(RecordSize)}));
  return static_cast<size_t>(size);
}

PBlockHeader TBlockManager::AllocBlock(uint16_t itemCount, bool standAlone) {
  const size_t size = SizeOfBlock(itemCount);
  void* memory = standAlone ? nullptr : FKept.Take(size);
  auto block = static_cast<PBlockHeader>(memory ? memory : AllocBlockMemory(size));
  block->ItemCount = itemCount;
  block->UsedItems = 0;
  block->Prev = nullptr;
  if (standAlone) {
    block->Next = nullptr;
  } else {
    // The map entry is made before the block is linked, so when emplace throws, the block can be
    // freed with no list pointing at it.
    try {
      FListed.emplace(block, size);
    } catch (...) {
      std::free(block);
      throw;
    }
    block->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = block;
    FirstBlock = block;
  }
  return block;
}

void TBlockManager::ReAllocBlock(PBlockHeader& block, uint16_t itemCount) {
  const uint16_t kept = std::min(block->ItemCount, itemCount);
  const bool wasFirst = block == FirstBlock;
  // A listed block is either FirstBlock or has a Prev; AllocBlock leaves a stand-alone block with
  // neither.
  const bool listed = wasFirst || block->Prev;
  const size_t size = SizeOfBlock(itemCount);
  // Unlisted first: the old address must not be looked up once it is freed.
  const size_t oldSize = listed ? Unlist(block) : 0;
  auto fresh = static_cast<PBlockHeader>(std::realloc(block, size));
  if (!fresh) {
    // A failed realloc leaves the old block intact, so its entry goes back under its old size.
    if (listed) FListed.emplace(block, oldSize);
    throw EOutOfMemory(SOutOfMemory);
  }
  fresh->ItemCount = itemCount;
  fresh->UsedItems = 0;
  // realloc carried the block's own Prev and Next over, but its neighbours still hold the old
  // address.
  if (fresh->Prev) fresh->Prev->Next = fresh;
  if (fresh->Next) fresh->Next->Prev = fresh;
  if (wasFirst) FirstBlock = fresh;
  for (int32_t i = 0; i < kept; ++i) BlockItem(fresh, i)->Block = fresh;
  block = fresh;
  if (listed) FListed.emplace(fresh, size);
}

void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
  if (standAlone) {
    std::free(block);
    return;
  }
  if (block->Prev)
    block->Prev->Next = block->Next;
  else if (block == FirstBlock)
    FirstBlock = block->Next;
  if (block->Next) block->Next->Prev = block->Prev;
  // Size 0: a block not in FListed (none should be), not kept.
  if (const size_t size = Unlist(block))
    FKept.Give(block, size);
  else
    std::free(block);
}

void TBlockManager::FreeAllBlocks() {
  FirstBlock = nullptr;
  for (const auto& [block, size] : FListed) FKept.Give(block, size);
  FirstFreeItem = nullptr;
  FListed.clear();
  FLastProved = nullptr;
  FBlockGone = true;
}

size_t TBlockManager::ListedBytes() const {
  size_t bytes = 0;
  for (const auto& [block, size] : FListed) bytes += size;
  return bytes;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block = AllocBlock(DefaultItemCount, false);
  // Chained in address order ahead of the old free items, so that rows added
  // one by one lie in memory in list order, which walks read faster.
  PItemHeader rest = FirstFreeItem;
  PItemHeader prev = nullptr;
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = BlockItem(block, i);
    item->Block = block;
    item->Flag = ItemFlagFree;
    item->Prev = prev;
    if (prev)
      prev->Next = item;
    else
      FirstFreeItem = item;
    prev = item;
  }
  // Block memory is not zeroed, so the last item's Next must be set here even when rest is null.
  if (prev) {
    prev->Next = rest;
    if (rest) rest->Prev = prev;
  }
}

PItemHeader TBlockManager::AllocItem() {
  if (!FirstFreeItem) AddFreeBlock();
  PItemHeader item = FirstFreeItem;
  if (item->Flag != ItemFlagFree) BrokenItemFlag();
  item->Flag = ItemFlagUsed;
  FirstFreeItem = item->Next;
  // A null Prev marks the head of the free list; FreeItem relies on it when it unlinks items.
  if (FirstFreeItem) FirstFreeItem->Prev = nullptr;
  ++item->Block->UsedItems;
  return item;
}

void TBlockManager::FreeItem(PItemHeader item) {
  if (item->Flag != ItemFlagUsed) BrokenItemFlag();
  PBlockHeader block = item->Block;
  if (block->UsedItems == 1) {
    // Every flag is checked before anything is changed, so a failed check leaves the lists and the
    // item as they were.
    for (int32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader other = BlockItem(block, i);
      if (other != item && other->Flag != ItemFlagFree) BrokenItemFlag();
    }
    item->Flag = ItemFlagFree;
    // The block's other items may be scattered over the free list, so each is unlinked through its
    // own links before the block goes.
    for (int32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader other = BlockItem(block, i);
      if (other == item) continue;
      if (other->Prev)
        other->Prev->Next = other->Next;
      else
        FirstFreeItem = other->Next;
      if (other->Next) other->Next->Prev = other->Prev;
    }
    FreeBlock(block, false);
    return;
  }
  item->Flag = ItemFlagFree;
  item->Prev = nullptr;
  item->Next = FirstFreeItem;
  if (FirstFreeItem) FirstFreeItem->Prev = item;
  FirstFreeItem = item;
  --block->UsedItems;
}

bool TBlockManager::InBlock(PBlockHeader block, const void* item) const {
  if (!block) return false;
  // Below the first item the offset wraps round and fails the range test;
  // within it the offset is below MaxBlockSize and ItemSize below 2^32, so
  // the (cheaper) 32-bit remainder is exact.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(item) - (reinterpret_cast<uintptr_t>(block) + BlockHeaderSize);
  const size_t itemSize = ItemSize();
  // With RecordSize 48 an item takes 92 bytes: in a block of 25, offset 184 is item 2, 190 fails
  // the remainder test and 2300 is past the end.
  return offset < block->ItemCount * itemSize &&
         static_cast<uint32_t>(offset) % static_cast<uint32_t>(itemSize) == 0;
}

bool TBlockManager::ItemOfListedBlock(const void* item) const {
  // upper_bound finds the first block above the address, so only the block before it can contain
  // the item.
  auto it = FListed.upper_bound(static_cast<PBlockHeader>(const_cast<void*>(item)));
  if (it == FListed.begin()) return false;
  PBlockHeader block = std::prev(it)->first;
  if (!InBlock(block, item)) return false;
  FLastProved = block;
  return true;
}

size_t TBlockManager::Unlist(PBlockHeader block) {
  size_t size = 0;
  if (auto it = FListed.find(block); it != FListed.end()) {
    size = it->second;
    FListed.erase(it);
  }
  // From here on IsLiveItem looks pointers up instead of accepting them at once.
  FBlockGone = true;
  // InBlock reads the block's header, so FLastProved must not outlive the block's listing.
  if (block == FLastProved) FLastProved = nullptr;
  return size;
}

}  // namespace kx
