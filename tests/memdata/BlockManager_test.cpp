#include "memdata/BlockManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

// The nodes of a doubly linked list from its head, each checked to link
// back to the one before.
template <typename Node>
std::vector<Node*> LinkedFrom(Node* head) {
  std::vector<Node*> nodes;
  Node* prev = nullptr;
  for (Node* n = head; n; n = n->Next) {
    EXPECT_EQ(n->Prev, prev);
    prev = n;
    nodes.push_back(n);
  }
  return nodes;
}

std::vector<PBlockHeader> ListedBlocksOf(const TBlockManager& bm) { return LinkedFrom(bm.FirstBlock); }
std::vector<PItemHeader> FreeItemsOf(const TBlockManager& bm) { return LinkedFrom(bm.FirstFreeItem); }

// Every item of every listed block is used or on the free list, never both;
// UsedItems counts the used ones; free items point at their block.
void CheckBlockInvariants(const TBlockManager& bm, const std::set<PItemHeader>& used) {
  std::set<PItemHeader> freeSet;
  for (PItemHeader i : FreeItemsOf(bm)) {
    EXPECT_EQ(i->Flag, ItemFlagFree);
    EXPECT_TRUE(freeSet.insert(i).second) << "item twice on the free list";
  }
  size_t allItems = 0;
  for (PBlockHeader b : ListedBlocksOf(bm)) {
    int usedInBlock = 0;
    for (int32_t k = 0; k < b->ItemCount; ++k) {
      PItemHeader item = bm.BlockItem(b, k);
      EXPECT_EQ(item->Block, b);
      if (used.count(item)) {
        EXPECT_EQ(item->Flag, ItemFlagUsed);
        ++usedInBlock;
      } else {
        EXPECT_EQ(freeSet.count(item), 1u) << "a free item is lost";
      }
    }
    EXPECT_EQ(b->UsedItems, usedInBlock);
    EXPECT_GT(usedInBlock, 0) << "a block without used items is kept";
    allItems += b->ItemCount;
  }
  EXPECT_EQ(allItems, used.size() + freeSet.size());
}

TEST(BlockManager, Sizes) {
  struct Row {
    int32_t recordSize;
    uint16_t itemCount;
    int64_t size;  // -1: the limit error
  } rows[] = {
      {20, 25, 20 + 25 * 64},                      // the default block of a small record
      {0, 0, 20},
      {0, 1, 64},
      {862053, 2491, 2147483647},                 // 2491 * (862053 + 44) + 20: exactly the limit
      {862054, 2491, -1},                         // 2491 bytes over
      {2147483583, 1, 2147483647},
      {2147483584, 1, -1},
      {11000000, 200, -1},                        // 2200008820: checked below 201 items too
      {11000000, 201, -1},
      {2147483647, 65535, -1},                    // the largest product must not wrap
      {-1, 1, -1},
  };
  for (const auto& r : rows) {
    TBlockManager bm;
    bm.RecordSize = r.recordSize;
    std::string label = std::to_string(r.recordSize) + " x " + std::to_string(r.itemCount);
    if (r.size >= 0) {
      EXPECT_EQ(bm.SizeOfBlock(r.itemCount), static_cast<size_t>(r.size)) << label;
      continue;
    }
    std::string want = "Memory can't be allocated for " + std::to_string(r.itemCount) +
                       " rows, size of " + std::to_string(r.recordSize) + " each";
    try {
      bm.AllocBlock(r.itemCount, false);
      ADD_FAILURE() << label;
    } catch (const EAssertionFailed&) {
      ADD_FAILURE() << label;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), want) << label;
      EXPECT_STREQ(e.ClassName(), "Exception") << label;
    }
    EXPECT_EQ(bm.FirstBlock, nullptr) << label;
  }
}

TEST(BlockManager, BlockLayout) {
  TBlockManager bm;
  bm.RecordSize = 20;
  PItemHeader first = bm.AllocItem();
  PBlockHeader block = bm.FirstBlock;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->ItemCount, 25);
  EXPECT_EQ(block->UsedItems, 1);
  // Items are handed out in address order, 44 + 20 bytes apart.
  auto* base = reinterpret_cast<uint8_t*>(block);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(first), base + 20);
  EXPECT_EQ(TBlockManager::GetRecordBuffer(first), reinterpret_cast<uint8_t*>(first) + 44);
  PItemHeader second = bm.AllocItem();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(second), base + 20 + 64);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(bm.FirstFreeItem), base + 20 + 2 * 64);
  // Header fields at their fixed offsets.
  uint16_t used;
  std::memcpy(&used, base + 2, 2);
  EXPECT_EQ(used, 2);
  void* linked;
  std::memcpy(&linked, reinterpret_cast<uint8_t*>(first), 8);
  EXPECT_EQ(linked, block);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(first)[42], 0xEE);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(bm.FirstFreeItem)[42], 0xDD);
}

TEST(BlockManager, BlocksComeAndGo) {
  TBlockManager bm;
  bm.RecordSize = 6;
  std::set<PItemHeader> used;
  for (int i = 0; i < 25; ++i) used.insert(bm.AllocItem());
  EXPECT_EQ(ListedBlocksOf(bm).size(), 1u);
  EXPECT_EQ(bm.FirstFreeItem, nullptr);
  PBlockHeader a = bm.FirstBlock;
  PItemHeader extra = bm.AllocItem();
  used.insert(extra);
  ASSERT_EQ(ListedBlocksOf(bm).size(), 2u);
  PBlockHeader b = bm.FirstBlock;
  EXPECT_NE(b, a);
  EXPECT_EQ(extra->Block, b);
  EXPECT_EQ(FreeItemsOf(bm).size(), 24u);
  CheckBlockInvariants(bm, used);

  // One item of the first block back: it heads the free list.
  PItemHeader fromA = bm.BlockItem(a, 3);
  bm.FreeItem(fromA);
  used.erase(fromA);
  EXPECT_EQ(bm.FirstFreeItem, fromA);
  CheckBlockInvariants(bm, used);

  // The second block's only used item back: the block goes, and its 24 free
  // items leave the free list (ASan sees any that stayed).
  EXPECT_TRUE(bm.IsLiveItem(extra));
  bm.FreeItem(extra);
  used.erase(extra);
  EXPECT_EQ(ListedBlocksOf(bm), std::vector<PBlockHeader>{a});
  EXPECT_EQ(FreeItemsOf(bm), std::vector<PItemHeader>{fromA});
  CheckBlockInvariants(bm, used);

  // Kept pointers: those into the freed block are told apart without being read.
  EXPECT_FALSE(bm.IsLiveItem(extra));
  EXPECT_TRUE(bm.IsLiveItem(fromA));
  EXPECT_TRUE(bm.IsLiveItem(bm.BlockItem(a, 24)));
  EXPECT_FALSE(bm.IsLiveItem(reinterpret_cast<uint8_t*>(fromA) + 2));  // between items
  EXPECT_FALSE(bm.IsLiveItem(reinterpret_cast<uint8_t*>(a) + 4));      // the header
  EXPECT_FALSE(bm.IsLiveItem(bm.BlockItem(a, 25)));                    // past the end

  // Emptying the first block as well leaves nothing; the next item needs a new block.
  for (PItemHeader i : std::vector<PItemHeader>(used.begin(), used.end())) {
    bm.FreeItem(i);
    used.erase(i);
  }
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFreeItem, nullptr);
  // The block of the last item proved is not trusted once it is gone.
  EXPECT_FALSE(bm.IsLiveItem(fromA));
  PItemHeader again = bm.AllocItem();
  EXPECT_NE(bm.FirstBlock, nullptr);
  EXPECT_EQ(again->Block, bm.FirstBlock);
  EXPECT_EQ(FreeItemsOf(bm).size(), 24u);
}

TEST(BlockManager, FlagChecks) {
  const std::string kAssert = "Assertion failure (MemData)";
  TBlockManager bm;
  bm.RecordSize = 4;
  PItemHeader x = bm.AllocItem();
  PItemHeader y = bm.AllocItem();
  bm.FreeItem(y);
  std::vector<PItemHeader> before = FreeItemsOf(bm);

  try {  // freed twice
    bm.FreeItem(y);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), kAssert);
  }
  EXPECT_EQ(FreeItemsOf(bm), before);
  EXPECT_EQ(bm.FirstBlock->UsedItems, 1);

  // The last used item of a block whose other item is marked in use.
  PItemHeader other = bm.BlockItem(bm.FirstBlock, 5);
  ASSERT_NE(other, x);
  other->Flag = ItemFlagUsed;
  try {
    bm.FreeItem(x);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), kAssert);
  }
  EXPECT_EQ(x->Flag, ItemFlagUsed);
  EXPECT_EQ(FreeItemsOf(bm), before);
  other->Flag = ItemFlagFree;

  // The head of the free list handed out twice.
  bm.FirstFreeItem->Flag = ItemFlagUsed;
  try {
    bm.AllocItem();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), kAssert);
  }
  EXPECT_EQ(FreeItemsOf(bm), before);
  bm.FirstFreeItem->Flag = ItemFlagFree;
  bm.FreeItem(x);
  EXPECT_EQ(bm.FirstBlock, nullptr);
}

TEST(BlockManager, CopiesRecords) {
  TBlockManager bm;
  bm.RecordSize = 10;
  const uint8_t rec[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  PItemHeader a = bm.AllocItem();
  PItemHeader b = bm.AllocItem();
  std::memset(TBlockManager::GetRecordBuffer(b), 0xAB, 10);
  bm.PutRecord(a, rec);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(a) + 44, rec, 10), 0);
  bm.CopyRecord(a, b);
  uint8_t out[12];
  std::memset(out, 0x55, sizeof out);
  bm.GetRecord(b, out);
  EXPECT_EQ(std::memcmp(out, rec, 10), 0);
  EXPECT_EQ(out[10], 0x55);  // exactly RecordSize bytes
  EXPECT_EQ(b->Flag, ItemFlagUsed);
  EXPECT_EQ(b->Block, bm.FirstBlock);
}

TEST(BlockManager, StandAloneBlocks) {
  TBlockManager bm;
  bm.RecordSize = 8;
  PBlockHeader listedOld = bm.AllocBlock(3, false);
  PBlockHeader listedMid = bm.AllocBlock(3, false);
  PBlockHeader listedHead = bm.AllocBlock(3, false);
  EXPECT_EQ(ListedBlocksOf(bm), (std::vector<PBlockHeader>{listedHead, listedMid, listedOld}));

  PBlockHeader alone = bm.AllocBlock(2, true);
  EXPECT_EQ(alone->Prev, nullptr);
  EXPECT_EQ(alone->Next, nullptr);
  EXPECT_EQ(alone->ItemCount, 2);
  EXPECT_EQ(bm.FirstBlock, listedHead);

  // A resized stand-alone block keeps its records and stays out of the list.
  for (int k = 0; k < 2; ++k) {
    PItemHeader item = bm.BlockItem(alone, k);
    item->Block = alone;
    const uint64_t v = 1000 + k;
    bm.PutRecord(item, &v);
  }
  bm.ReAllocBlock(alone, 500);
  EXPECT_EQ(alone->ItemCount, 500);
  EXPECT_EQ(alone->UsedItems, 0);
  EXPECT_EQ(alone->Prev, nullptr);
  EXPECT_EQ(alone->Next, nullptr);
  EXPECT_EQ(ListedBlocksOf(bm), (std::vector<PBlockHeader>{listedHead, listedMid, listedOld}));
  for (int k = 0; k < 2; ++k) {
    uint64_t v = 0;
    bm.GetRecord(bm.BlockItem(alone, k), &v);
    EXPECT_EQ(v, 1000u + k);
    EXPECT_EQ(bm.BlockItem(alone, k)->Block, alone);
  }
  bm.ReAllocBlock(alone, 1);
  EXPECT_EQ(alone->ItemCount, 1);

  // Listed blocks keep their place; FirstBlock follows the head only.
  bm.ReAllocBlock(listedMid, 40);
  bm.ReAllocBlock(listedHead, 40);
  bm.ReAllocBlock(listedOld, 40);
  EXPECT_EQ(ListedBlocksOf(bm), (std::vector<PBlockHeader>{listedHead, listedMid, listedOld}));

  // Too large: the block stays as it was.
  bm.RecordSize = 2000000;
  PBlockHeader keep = listedMid;
  EXPECT_THROW(bm.ReAllocBlock(listedMid, 2000), Exception);
  EXPECT_EQ(listedMid, keep);
  EXPECT_EQ(listedMid->ItemCount, 40);
  bm.RecordSize = 8;

  bm.FreeBlock(alone, true);
  EXPECT_EQ(ListedBlocksOf(bm).size(), 3u);
  bm.FreeBlock(listedMid, false);
  EXPECT_EQ(ListedBlocksOf(bm), (std::vector<PBlockHeader>{listedHead, listedOld}));
  bm.FreeBlock(listedHead, false);
  EXPECT_EQ(ListedBlocksOf(bm), std::vector<PBlockHeader>{listedOld});
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFreeItem, nullptr);
}

// Freed listed blocks come back for the next blocks of their size, within
// KeptBlockBytes; stand-alone blocks are neither kept nor taken from them.
// ListedBytes (what a freed result gives up, which decides the heap's trim)
// counts the listed blocks alone.
TEST(BlockManager, FreedBlocksComeBack) {
  TBlockManager bm;
  bm.RecordSize = 28;
  std::set<PBlockHeader> first;
  for (int i = 0; i < 5; ++i) first.insert(bm.AllocBlock(1000, false));
  const size_t blockBytes = bm.SizeOfBlock(1000);
  EXPECT_EQ(bm.ListedBytes(), 5 * blockBytes);
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.ListedBytes(), 0u);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.KeptBytes(), 5 * blockBytes);

  PBlockHeader alone = bm.AllocBlock(1000, true);
  EXPECT_EQ(first.count(alone), 0u);
  EXPECT_EQ(bm.ListedBytes(), 0u);
  bm.FreeBlock(alone, true);
  EXPECT_EQ(bm.KeptBytes(), 5 * blockBytes);

  std::set<PBlockHeader> second;
  for (int i = 0; i < 5; ++i) {
    PBlockHeader b = bm.AllocBlock(1000, false);
    EXPECT_EQ(b->ItemCount, 1000);
    EXPECT_EQ(b->UsedItems, 0);
    second.insert(b);
  }
  EXPECT_EQ(second, first);
  EXPECT_EQ(bm.KeptBytes(), 0u);
  EXPECT_EQ(ListedBlocksOf(bm).size(), 5u);
  // A block taken back is a live block like any other.
  EXPECT_TRUE(bm.IsLiveItem(bm.BlockItem(bm.FirstBlock, 999)));

  // One freed on its own is kept too; a block of another size is not taken from them.
  PBlockHeader head = bm.FirstBlock;
  bm.FreeBlock(head, false);
  EXPECT_EQ(bm.KeptBytes(), blockBytes);
  PBlockHeader small = bm.AllocBlock(10, false);
  EXPECT_NE(small, head);
  EXPECT_EQ(bm.KeptBytes(), blockBytes);
  EXPECT_EQ(bm.ListedBytes(), 4 * blockBytes + bm.SizeOfBlock(10));
  bm.ReAllocBlock(small, 20);
  EXPECT_EQ(bm.ListedBytes(), 4 * blockBytes + bm.SizeOfBlock(20));
  bm.FreeAllBlocks();
  EXPECT_LE(bm.KeptBytes(), KeptBlockBytes);
  bm.ReleaseKeptBlocks();
  EXPECT_EQ(bm.KeptBytes(), 0u);

  // A large result: what passes the limit goes back to the system.
  bm.RecordSize = 1000;
  const size_t bigBytes = bm.SizeOfBlock(1000);
  const size_t blocks = KeptBlockBytes / bigBytes + 3;
  for (size_t i = 0; i < blocks; ++i) bm.AllocBlock(1000, false);
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.KeptBytes(), KeptBlockBytes / bigBytes * bigBytes);
}

// Random allocations and frees against the set of items handed out, with the
// list invariants checked as the state changes.
TEST(BlockManager, RandomAllocFree) {
  std::mt19937 rng(9104);
  TBlockManager bm;
  bm.RecordSize = 12;
  bm.DefaultItemCount = 7;
  std::vector<std::pair<PItemHeader, uint32_t>> used;  // item and the tag in its record
  auto check = [&] {
    std::set<PItemHeader> items;
    for (auto [item, tag] : used) {
      items.insert(item);
      uint32_t got;
      std::memcpy(&got, TBlockManager::GetRecordBuffer(item), 4);
      EXPECT_EQ(got, tag);
    }
    CheckBlockInvariants(bm, items);
  };
  for (uint32_t step = 0; step < 20000; ++step) {
    // Phases of growth and shrinkage, so that blocks fill and empty.
    const bool grow = used.empty() || rng() % 100 < (step % 4000 < 2000 ? 60u : 35u);
    if (grow) {
      PItemHeader item = bm.AllocItem();
      std::memcpy(TBlockManager::GetRecordBuffer(item), &step, 4);
      used.emplace_back(item, step);
    } else {
      size_t k = rng() % used.size();
      bm.FreeItem(used[k].first);
      used[k] = used.back();
      used.pop_back();
    }
    if (step % 97 == 0) check();
  }
  check();
  for (auto [item, tag] : used) bm.FreeItem(item);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFreeItem, nullptr);
}

}  // namespace
}  // namespace kx
