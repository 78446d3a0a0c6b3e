#include "memdata/RecycledBlocks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what it has handed out (its own malloc
// statistics stay empty).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kx {
namespace {

struct TRecycledProbe : TRecycled<TRecycledProbe> {
  explicit TRecycledProbe(int value) : Value(value) {}
  virtual ~TRecycledProbe() = default;
  int Value;
  char Room[52] = {};
};

// A derived class of another size takes the global operators.
struct TLargerRecycled : TRecycledProbe {
  TLargerRecycled() : TRecycledProbe(7) {}
  char More[100] = {};
};

using TRecycledProbeBlocks = TRecycledBlocks<sizeof(TRecycledProbe)>;
constexpr size_t kPerSlab = TRecycledProbeBlocks::BlocksPerSlab;

// Blocks of `count` slabs' worth, taken.
std::vector<void*> TakeSlabs(size_t count) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < count * kPerSlab; ++i) blocks.push_back(TRecycledProbeBlocks::Take());
  return blocks;
}

// Objects are whole, 16-byte aligned and apart while they live; a slab
// whose blocks all came back serves again, and only then.
TEST(RecycledBlocks, SlabsServeAgainWhenEmpty) {
  std::vector<std::unique_ptr<TRecycledProbe>> made;
  for (int i = 0; i < static_cast<int>(3 * kPerSlab); ++i) made.push_back(std::make_unique<TRecycledProbe>(i));
  std::set<const void*> addresses;
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i]->Value, static_cast<int>(i));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(made[i].get()) % 16, 0u);
    addresses.insert(made[i].get());
  }
  EXPECT_EQ(addresses.size(), made.size());

  const size_t keptBefore = TRecycledProbeBlocks::KeptSlabs();
  // One block back of each slab: none is empty, nothing is reused.
  const void* held = made[kPerSlab].get();
  made[kPerSlab].reset();
  EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), keptBefore);
  made.clear();
  // At least the two slabs cut whole are empty now.
  const size_t kept = TRecycledProbeBlocks::KeptSlabs();
  EXPECT_GE(kept, keptBefore + 2);
  size_t reused = 0;
  for (int i = 0; i < static_cast<int>(3 * kPerSlab); ++i) {
    made.push_back(std::make_unique<TRecycledProbe>(i));
    reused += addresses.count(made.back().get());
  }
  EXPECT_GE(reused, 2 * kPerSlab);
  EXPECT_LT(TRecycledProbeBlocks::KeptSlabs(), kept);
  (void)held;

  // Through a base pointer with a virtual destructor, the derived size counts.
  const size_t keptNow = TRecycledProbeBlocks::KeptSlabs();
  std::unique_ptr<TRecycledProbe> larger = std::make_unique<TLargerRecycled>();
  EXPECT_EQ(addresses.count(larger.get()), 0u);
  larger.reset();
  EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), keptNow);
}

// Empty slabs beyond KeptBytes go back to the allocator.
TEST(RecycledBlocks, KeepsAtMostItsLimit) {
  const size_t limit = TRecycledProbeBlocks::KeptBytes / TRecycledProbeBlocks::SlabBytes;
  std::vector<void*> blocks = TakeSlabs(limit + 10);
  for (void* block : blocks) TRecycledProbeBlocks::Give(block);
  EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), limit);
}

// Bytes the allocator has handed out and not had back.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A block made on one thread may go back on another.  The thread that gives
// a slab's last block keeps the empty slab only when it cuts blocks of that
// size itself; a thread that only gives blocks back hands the slabs to the
// allocator.  A thread's slabs are freed when it ends (LeakSanitizer sees
// any left), the uncut rest of its slab included.
TEST(RecycledBlocks, ThreadsGiveBackEachOthersBlocks) {
  struct TCase {
    const char* Label;
    bool GiverCuts;  // the giving thread takes a block of its own first
    size_t Kept;     // empty slabs the giving thread keeps
  };
  const TCase cases[] = {
      // The two slabs cut whole, and the third, whose rest its thread gave
      // back when it ended.
      {"giver cuts too", true, 3},
      {"giver only gives", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<void*> made;
    std::thread([&] {
      EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), 0u);
      made = TakeSlabs(2);
      made.push_back(TRecycledProbeBlocks::Take());
    }).join();
    std::thread([&] {
      void* own = c.GiverCuts ? TRecycledProbeBlocks::Take() : nullptr;
      EXPECT_EQ(TRecycledProbeBlocks::Cuts(), c.GiverCuts);
      const size_t before = AllocatedBytes();
      for (void* block : made) TRecycledProbeBlocks::Give(block);
      EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), c.Kept);
      const size_t freed = before - std::min(before, AllocatedBytes());
      if (c.Kept == 0)
        EXPECT_GE(freed, 3 * TRecycledProbeBlocks::SlabBytes);
      else
        EXPECT_LT(freed, TRecycledProbeBlocks::SlabBytes);
      TRecycledProbeBlocks::Give(own);
      if (!c.GiverCuts) return;
      void* again = TRecycledProbeBlocks::Take();
      EXPECT_EQ(TRecycledProbeBlocks::KeptSlabs(), c.Kept);  // still cutting its own slab
      TRecycledProbeBlocks::Give(again);
    }).join();
  }
}

}  // namespace
}  // namespace kx
