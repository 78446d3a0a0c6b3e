#include "memdata/RecycledBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kx {
namespace {

struct TRecycledProbe : TRecycled<TRecycledProbe> {
  explicit TRecycledProbe(int value) : Value(value) {}
  virtual ~TRecycledProbe() = default;
  int Value;
  char Room[40] = {};
};

// A derived class of another size takes the global operators.
struct TLargerRecycled : TRecycledProbe {
  TLargerRecycled() : TRecycledProbe(7) {}
  char More[100] = {};
};

using TRecycledProbeBlocks = TRecycledBlocks<sizeof(TRecycledProbe)>;

// Blocks given back come out again, last in first out, up to the limit;
// each object is whole while it lives.
TEST(RecycledBlocks, ObjectsReuseTheirThreadsBlocks) {
  std::vector<std::unique_ptr<TRecycledProbe>> made;
  std::set<void*> addresses;
  for (int i = 0; i < 100; ++i) {
    made.push_back(std::make_unique<TRecycledProbe>(i));
    addresses.insert(made.back().get());
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(made[static_cast<size_t>(i)]->Value, i);
  const size_t keptBefore = TRecycledProbeBlocks::KeptCount();
  made.clear();
  EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), keptBefore + 100);
  for (int i = 0; i < 100; ++i) {
    made.push_back(std::make_unique<TRecycledProbe>(i));
    EXPECT_EQ(addresses.count(made.back().get()), 1u) << i;
  }
  EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), keptBefore);

  // Through a base pointer with a virtual destructor, the derived size counts.
  std::unique_ptr<TRecycledProbe> larger = std::make_unique<TLargerRecycled>();
  EXPECT_EQ(addresses.count(larger.get()), 0u);
  larger.reset();
  EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), keptBefore);
}

TEST(RecycledBlocks, KeepsAtMostItsLimit) {
  const size_t limit = TRecycledProbeBlocks::KeptBytes / sizeof(TRecycledProbe);
  std::vector<void*> blocks;
  for (size_t i = 0; i < limit + 10; ++i) blocks.push_back(TRecycledProbeBlocks::Take());
  for (void* block : blocks) TRecycledProbeBlocks::Give(block);
  EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), limit);
}

// Each thread keeps its own blocks, freed when it ends (LeakSanitizer sees
// any left); a block made on one thread may go back on another.
TEST(RecycledBlocks, ThreadsKeepTheirOwn) {
  auto* crossing = new TRecycledProbe(1);
  std::thread([&] {
    EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), 0u);
    std::vector<std::unique_ptr<TRecycledProbe>> made;
    for (int i = 0; i < 50; ++i) made.push_back(std::make_unique<TRecycledProbe>(i));
    made.clear();
    EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), 50u);
    delete crossing;
    EXPECT_EQ(TRecycledProbeBlocks::KeptCount(), 51u);
  }).join();
}

}  // namespace
}  // namespace kx
