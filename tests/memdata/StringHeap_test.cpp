#include "memdata/StringHeap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

TEST(StringHeap, SizeClasses) {
  TStringHeap heap;
  struct Row {
    int32_t request, size;
    bool large;
  } rows[] = {{1, 8, false}, {8, 8, false}, {9, 16, false}, {2000, 2000, false}, {2001, 2001, true}};
  for (const auto& r : rows) {
    void* p = heap.NewBuf(r.request);
    EXPECT_EQ(TStringHeap::BufSize(p), r.size) << r.request;
    EXPECT_EQ(TStringHeap::BufUseCount(p), 101) << r.request;
    EXPECT_EQ(heap.HasLargeBuffers(), r.large) << r.request;
    heap.DisposeBuf(p);
  }
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
}

TEST(StringHeap, FirstBufferAndReuse) {
  TStringHeap heap;
  EXPECT_TRUE(heap.Empty());
  char* p = static_cast<char*>(heap.NewBuf(10));
  EXPECT_EQ(p - static_cast<const char*>(heap.Root()), 14);
  EXPECT_FALSE(heap.Empty());
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::BufUseCount(p), 100);
  void* q = heap.NewBuf(16);
  EXPECT_EQ(q, p);
  EXPECT_EQ(TStringHeap::BufUseCount(q), 101);
}

TEST(StringHeap, UseCounts) {
  TStringHeap heap;
  void* p = heap.NewBuf(20);
  heap.AddRefStr(p);
  EXPECT_EQ(TStringHeap::BufUseCount(p), 102);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::BufUseCount(p), 101);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::BufUseCount(p), 100);
  try {
    heap.DisposeBuf(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "DisposeBuf failed");
  }
  EXPECT_EQ(TStringHeap::BufUseCount(p), 100);
  try {
    heap.AddRefStr(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "AddRefStr failed");
  }
  heap.DisposeBuf(nullptr);
  heap.AddRefStr(nullptr);
}

// Every record copy adds a user of a buffer: the 16-bit count must stop at
// its maximum (65435 users) instead of wrapping to a count no DisposeBuf
// accepts.
TEST(StringHeap, UseCountStopsAtItsMaximum) {
  for (bool threadSafe : {false, true}) {
    TStringHeap heap;
    heap.SetThreadSafety(threadSafe);
    void* p = heap.NewBuf(20);
    for (int i = 1; i < 65435; ++i) heap.AddRefStr(p);
    EXPECT_EQ(TStringHeap::BufUseCount(p), 65535) << threadSafe;
    EXPECT_THROW(heap.AddRefStr(p), EIntOverflow) << threadSafe;
    EXPECT_EQ(TStringHeap::BufUseCount(p), 65535) << threadSafe;
    // Every one of the 65435 users can still give the buffer back.
    for (int i = 0; i < 65435; ++i) heap.DisposeBuf(p);
    EXPECT_EQ(TStringHeap::BufUseCount(p), 100) << threadSafe;
    EXPECT_EQ(heap.NewBuf(20), p) << threadSafe;
  }
}

TEST(StringHeap, FillingABlock) {
  TStringHeap heap;
  const void* first = nullptr;
  void* last = nullptr;
  for (int i = 1; i <= 744; ++i) {
    last = heap.NewBuf(16);
    if (i == 1) first = heap.Root();
  }
  EXPECT_EQ(TStringHeap::BufSize(last), 24);
  EXPECT_NE(heap.Root(), first);  // a new block is current
  EXPECT_EQ(heap.BlockFree(), 16376);
  char* next = static_cast<char*>(heap.NewBuf(16));
  EXPECT_EQ(next - static_cast<const char*>(heap.Root()), 14);
}

TEST(StringHeap, BlockTailBecomesFreeBuffer) {
  TStringHeap heap;
  // Eleven buffers use 16346 bytes (size + 6 each), leaving 30.
  for (int i = 0; i < 8; ++i) heap.NewBuf(2000);
  heap.NewBuf(8);
  heap.NewBuf(8);
  heap.NewBuf(264);
  ASSERT_EQ(heap.BlockFree(), 30);
  const void* old = heap.Root();
  char* tail = static_cast<char*>(const_cast<void*>(old)) + 8 + (16376 - 30) + 6;
  heap.NewBuf(40);
  EXPECT_NE(heap.Root(), old);
  EXPECT_EQ(TStringHeap::BufSize(tail), 24);
  EXPECT_EQ(TStringHeap::BufUseCount(tail), 100);
  EXPECT_EQ(heap.NewBuf(24), tail);  // class 3 hands it out again
}

TEST(StringHeap, BufferNearTheEndOfABlock) {
  // Eight buffers of 2000 bytes and one or two of 8 use 8 x 2006 + 14 or
  // + 28 bytes of the block's 16376, leaving 314 or 300.  A buffer that
  // leaves at least 14 bytes stays beside the room it leaves; one that
  // leaves less takes the whole 8-byte steps of it into its own size and
  // the next buffer opens a new block.
  const struct {
    int Small;
    int32_t Request;
    int32_t Size, BlockFree;
    bool NewBlock;
  } cases[] = {
      {1, 280, 280, 28, false},    // 314 - 286
      {1, 288, 288, 20, false},    // 314 - 294
      {1, 296, 304, 16376, true},  // leaves 12: 8 of it join
      {1, 301, 304, 16376, true},  // size class 38 (304 bytes) leaves 4
      {2, 280, 280, 14, false},    // 300 - 286: just room for one more
      {2, 288, 288, 16376, true},  // leaves 6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Small << " " << c.Request);
    TStringHeap heap;
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);
    for (int i = 0; i < c.Small; ++i) heap.NewBuf(8);
    const int32_t room = 16376 - 8 * 2006 - 14 * c.Small;
    ASSERT_EQ(heap.BlockFree(), room);
    const void* old = heap.Root();
    char* expected = static_cast<char*>(const_cast<void*>(old)) + 8 + (16376 - room) + 6;
    char* p = static_cast<char*>(heap.NewBuf(c.Request));
    EXPECT_EQ(p, expected);
    EXPECT_EQ(TStringHeap::BufSize(p), c.Size);
    EXPECT_EQ(TStringHeap::BufUseCount(p), 101);
    EXPECT_EQ(heap.BlockFree(), c.BlockFree);
    EXPECT_EQ(heap.Root() != old, c.NewBlock);
    std::memset(p, 'x', static_cast<size_t>(c.Size));  // the whole size is the buffer's
    char* next = static_cast<char*>(heap.NewBuf(8));
    if (c.NewBlock)
      EXPECT_EQ(next - static_cast<const char*>(heap.Root()), 14);
    else
      EXPECT_EQ(next, p + c.Size + 6);
  }
}

TEST(StringHeap, ClearAndTrim) {
  TStringHeap heap;
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  int32_t len = 4;
  char* s = static_cast<char*>(heap.AllocTrimmedStr("ab  ", len));
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(s, "ab");
  len = 4;
  s = static_cast<char*>(heap.AllocTrimmedStr("    ", len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(TStringHeap::BufSize(s), 8);
  EXPECT_EQ(s[0], 0);
  EXPECT_STREQ(static_cast<char*>(heap.AllocStr("hello", -1)), "hello");
  EXPECT_EQ(heap.AllocStr(nullptr, 3), nullptr);
  len = -1;
  auto* w = static_cast<char16_t*>(heap.AllocTrimmedWideStr(u"ab \0", len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.Root(), nullptr);
  void* big = heap.NewBuf(5000);
  heap.Clear();  // large buffers are their users' to give back
  heap.DisposeBuf(big);
}

// Cleared blocks come back for the next buffers: a heap filled again asks
// the system for no memory.
TEST(StringHeap, ClearedBlocksComeBack) {
  TStringHeap heap;
  std::vector<const void*> blocks;
  for (int i = 0; i < 40; ++i) {
    heap.NewBuf(1000);
    if (blocks.empty() || blocks.back() != heap.Root()) blocks.push_back(heap.Root());
  }
  ASSERT_GE(blocks.size(), 3u);
  heap.Clear();
  EXPECT_EQ(heap.Root(), nullptr);
  std::vector<const void*> again;
  for (int i = 0; i < 40; ++i) {
    char* s = static_cast<char*>(heap.NewBuf(1000));
    std::memset(s, 'x', 1000);
    if (again.empty() || again.back() != heap.Root()) again.push_back(heap.Root());
  }
  EXPECT_EQ(std::set<const void*>(again.begin(), again.end()), std::set<const void*>(blocks.begin(), blocks.end()));
}

TEST(StringHeap, TextTooLongForABufferIsRefused) {
  // Lengths whose buffer size (with the terminating zero) passes int32 are
  // refused before the source is read.
  TStringHeap heap;
  const char text[] = "abc";
  const char16_t wide[] = u"abc";
  EXPECT_THROW(heap.AllocStr(text, INT32_MAX), EOutOfMemory);
  EXPECT_THROW(heap.AllocWideStr(wide, INT32_MAX / 2), EOutOfMemory);
  EXPECT_THROW(heap.AllocWideStr(wide, INT32_MAX), EOutOfMemory);
  EXPECT_TRUE(heap.Empty());
}

// Four threads take and give back buffers of mixed sizes, holding many at
// once.  Each fills its buffer with a byte that names the thread (top two
// bits) and the buffer's number mod 64, and checks it, with the size and the
// use count, before giving the buffer back and at the end: storage handed to
// two threads at once, or a header overwritten, shows up as a foreign byte.
TEST(StringHeap, ThreadSafeHeapUnderContention) {
  constexpr int kThreads = 4;
  TStringHeap heap;
  heap.SetThreadSafety(true);
  struct TTaken {
    char* data;
    int32_t size;
    uint8_t tag;
  };
  std::vector<std::string> faults[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&heap, &faults, t] {
      auto check = [&](const TTaken& b) {
        if (TStringHeap::BufSize(b.data) < b.size || TStringHeap::BufUseCount(b.data) != TStringHeap::kOneUser)
          faults[t].push_back("header of a buffer of " + std::to_string(b.size));
        for (int32_t k = 0; k < b.size; ++k)
          if (static_cast<uint8_t>(b.data[k]) != b.tag) {
            faults[t].push_back("byte " + std::to_string(k) + " of a buffer of " + std::to_string(b.size));
            break;
          }
      };
      std::vector<TTaken> mine;
      for (int i = 0; i < 2000; ++i) {
        const int32_t size = 1 + (i * 7 + t) % 3000;
        const auto tag = static_cast<uint8_t>(t << 6 | (i & 63));
        auto* p = static_cast<char*>(heap.NewBuf(size));
        std::memset(p, tag, static_cast<size_t>(size));
        mine.push_back({p, size, tag});
        if (i % 3 == 0) {
          check(mine.back());
          heap.DisposeBuf(mine.back().data);
          mine.pop_back();
        }
      }
      for (const TTaken& b : mine) check(b);
      for (const TTaken& b : mine) heap.DisposeBuf(b.data);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].size() << " faults, first: " << faults[t][0];
  }
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
}

}  // namespace
}  // namespace kx
