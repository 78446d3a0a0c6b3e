#include "core/KxSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kx {
namespace {

TEST(Event, ManualResetStaysSignalled) {
  TEvent e(true, false);
  EXPECT_FALSE(e.WaitFor(0));
  e.SetEvent();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_TRUE(e.WaitFor(-1));
  e.ResetEvent();
  EXPECT_FALSE(e.WaitFor(10));
}

TEST(Event, TimeoutBeyondTheClockWaitsForTheSignal) {
  // A timeout too long to add to the clock is no limit: the wait ends with
  // the signal, not at once.
  TEvent e(true, false);
  TThread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.SetEvent();
  });
  EXPECT_TRUE(e.WaitFor(INT64_MAX));
}

TEST(Event, AutoResetReleasesOneWait) {
  TEvent e(false, true);
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(0));
}

TEST(Thread, RunsWithChosenStackAndSignals) {
  TEvent done;
  std::atomic<int> ran{0};
  TThread t([&] {
    ran = 1;
    done.SetEvent();
  }, 256 * 1024);
  EXPECT_TRUE(done.WaitFor(-1));
  t.Join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(RefCount, CountsAcrossThreads) {
  TRefCount rc(1);
  {
    TThread a([&] { for (int i = 0; i < 10000; ++i) rc.Increment(); });
    TThread b([&] { for (int i = 0; i < 10000; ++i) rc.Increment(); });
  }
  EXPECT_EQ(rc.Get(), 20001);
  EXPECT_EQ(rc.Decrement(), 20000);
}

}  // namespace
}  // namespace kx
