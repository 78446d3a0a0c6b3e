// The command time-out thread, with a counting break routine in place of
// OCIBreak.  Times are wall-clock seconds, the unit the thread takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "oracle/engine/OraTimeoutThread.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

TEST(OraTimeoutThread, DisarmInTimeSendsNoBreak) {
  std::atomic<int> breaks{0};
  TTimeoutThread thread([&] { ++breaks; });
  thread.Start(1);
  std::this_thread::sleep_for(300ms);
  thread.Stop();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(breaks.load(), 0);
  EXPECT_EQ(thread.BreakCount(), 0);
}

TEST(OraTimeoutThread, OverrunSendsExactlyOneBreakAndTheNextArmWaitsAfresh) {
  std::atomic<int> breaks{0};
  TTimeoutThread thread([&] { ++breaks; });
  thread.Start(1);
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(breaks.load(), 1);
  thread.Stop();
  thread.Start(1);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(breaks.load(), 1) << "the second arm broke before its own time";
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(breaks.load(), 2);
}

TEST(OraTimeoutThread, RearmBeforeTheThreadWakesStartsAFreshWait) {
  std::atomic<int> breaks{0};
  TTimeoutThread thread([&] { ++breaks; });
  thread.Start(1);
  std::this_thread::sleep_for(700ms);
  // Disarmed and armed again at once: the new wait is a full second.
  thread.Stop();
  thread.Start(1);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(breaks.load(), 0);
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(breaks.load(), 1);
}

TEST(OraTimeoutThread, EndsAtOnceWhileArmedOrIdle) {
  for (bool armed : {false, true}) {
    std::atomic<int> breaks{0};
    auto thread = std::make_unique<TTimeoutThread>([&] { ++breaks; });
    if (armed) thread->Start(3600);
    std::this_thread::sleep_for(50ms);
    const auto start = TClock::now();
    thread.reset();
    EXPECT_LT(TClock::now() - start, 1s) << armed;
    EXPECT_EQ(breaks.load(), 0) << armed;
  }
}

TEST(OraTimeoutThread, AFailingBreakDoesNotEndTheThread) {
  std::atomic<int> calls{0};
  TTimeoutThread thread([&] {
    ++calls;
    throw std::runtime_error("no session");
  });
  thread.Start(0);
  std::this_thread::sleep_for(200ms);
  thread.Start(0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace kx
