#include "memdata/KeptMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace kx {
namespace {

void* Alloc(size_t size) { return std::malloc(size); }

// Kept within the limit, handed back last in first out, one size at a time;
// whatever is not kept is freed (LeakSanitizer sees any that is lost).
TEST(KeptMemory, KeepsOneSizeWithinTheLimit) {
  TKeptMemory kept(3 * 64);
  void* a = Alloc(64);
  void* b = Alloc(64);
  void* c = Alloc(64);
  kept.Give(a, 64);
  kept.Give(b, 64);
  kept.Give(c, 64);
  kept.Give(Alloc(64), 64);  // past the limit: freed
  kept.Give(nullptr, 64);
  EXPECT_EQ(kept.KeptBytes(), 3u * 64);

  EXPECT_EQ(kept.Take(32), nullptr);
  EXPECT_EQ(kept.Take(65), nullptr);
  EXPECT_EQ(kept.Take(64), c);
  EXPECT_EQ(kept.Take(64), b);
  EXPECT_EQ(kept.KeptBytes(), 64u);
  std::free(b);

  // Another size: those kept before go.
  void* d = Alloc(32);
  kept.Give(d, 32);
  EXPECT_EQ(kept.KeptBytes(), 32u);
  EXPECT_EQ(kept.Take(64), nullptr);
  kept.Give(c, 64);
  EXPECT_EQ(kept.Take(32), nullptr);
  EXPECT_EQ(kept.Take(64), c);
  EXPECT_EQ(kept.Take(64), nullptr);
  kept.Give(c, 64);

  kept.Release();
  EXPECT_EQ(kept.KeptBytes(), 0u);
  EXPECT_EQ(kept.Take(64), nullptr);
}

TEST(KeptMemory, NothingKept) {
  struct TCase {
    size_t Limit;
    size_t Size;
  };
  // A limit of 0, an allocation larger than the limit, one too small for the link.
  for (const TCase& c : {TCase{0, 64}, TCase{100, 101}, TCase{100, 4}}) {
    TKeptMemory kept(c.Limit);
    kept.Give(Alloc(c.Size), c.Size);
    EXPECT_EQ(kept.KeptBytes(), 0u) << c.Limit << " " << c.Size;
    EXPECT_EQ(kept.Take(c.Size), nullptr) << c.Limit << " " << c.Size;
  }
}

// The destructor frees what is kept.
TEST(KeptMemory, DestructorFreesKept) {
  TKeptMemory kept(1 << 20);
  std::set<void*> given;
  for (int i = 0; i < 10; ++i) {
    void* p = Alloc(1000);
    given.insert(p);
    kept.Give(p, 1000);
  }
  EXPECT_EQ(kept.KeptBytes(), 10000u);
  std::set<void*> taken;
  for (int i = 0; i < 10; ++i) taken.insert(kept.Take(1000));
  EXPECT_EQ(taken, given);
  for (void* p : taken) kept.Give(p, 1000);
}

}  // namespace
}  // namespace kx
