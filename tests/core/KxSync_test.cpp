/*
 * Exercises events, threads, a shared count and a mutex that knows its holder. Helper threads
 * capture locals by reference, so each must finish before those locals go out of scope. Short
 * sleeps give the other thread time to act; the results themselves are read through events, joins
 * and atomics.
 */
#include "core/KxSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kx {
namespace {

TEST(Event, ManualResetStaysSignalled) {
  // The first argument selects manual reset, the second the starting state.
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
  // Starts signalled; the first wait uses the signal up, so the second times out.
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
  // Relies on both threads having ended with the scope above: 1 + 2 x 10000 = 20001.
  EXPECT_EQ(rc.Get(), 20001);
  EXPECT_EQ(rc.Decrement(), 20000);
}

TEST(OwnedMutex, ATakeByTheHolderIsRefusedAndChangesNothing) {
  TOwnedMutex m("held here");
  m.lock();
  EXPECT_TRUE(m.HeldByThisThread());
  // Both ways of taking the mutex must raise, even try_lock, which answers false to another
  // thread.
  for (bool attempt : {false, true}) {
    try {
      attempt ? (void)m.try_lock() : m.lock();
      ADD_FAILURE() << "a second take by the holder went through";
    } catch (const ELockHeldByThisThread& e) {
      EXPECT_STREQ(e.what(), "held here");
    }
  }
  // Still held, by this thread alone.
  bool taken = true;
  std::thread([&] { taken = m.try_lock(); }).join();
  EXPECT_FALSE(taken);
  m.unlock();
  EXPECT_FALSE(m.HeldByThisThread());
  // Another thread's take waits for the holder, as on any mutex.
  m.lock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  // A sleep that is too short can hide a wrong early take but cannot fail a correct mutex.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  m.unlock();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace kx
