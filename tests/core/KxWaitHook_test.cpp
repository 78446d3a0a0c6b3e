// The host's wait hook: what a blocking wait lets go and takes back, nested
// waits, waits on threads that hold nothing, and a lock taken letting go
// only when another thread holds it.
#include "core/KxWaitHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kx {
namespace {

// A stand-in for a host lock: which thread holds it, and every Leave and
// Enter in order.
struct THost {
  std::mutex Lock;
  std::atomic<int> Leaves{0};
  std::atomic<int> Enters{0};
  std::atomic<int> Asked{0};
  std::atomic<bool> Interrupt{false};
};
THost* gHost = nullptr;
thread_local bool tHolds = false;

// Whether this thread let the host's lock go for a wait it is inside of.
thread_local bool tLetGo = false;

void* HostLeave() {
  if (!tHolds) return nullptr;
  tHolds = false;
  tLetGo = true;
  ++gHost->Leaves;
  gHost->Lock.unlock();
  return gHost;
}

void HostEnter(void* token) {
  static_cast<THost*>(token)->Lock.lock();
  tHolds = true;
  tLetGo = false;
  ++gHost->Enters;
}

void* HostRetake() {
  if (!tLetGo) return nullptr;
  tLetGo = false;
  HostEnter(gHost);
  return gHost;
}

void HostRelease(void*) { HostLeave(); }

bool HostInterrupted() {
  ++gHost->Asked;
  return gHost->Interrupt.load();
}

const TKxWaitHooks kTestHooks{HostLeave, HostEnter, HostInterrupted, HostRetake, HostRelease};

class WaitHook : public ::testing::Test {
 protected:
  void SetUp() override {
    gHost = &Host;
    SetWaitHooks(&kTestHooks);
    Host.Lock.lock();
    tHolds = true;
  }
  void TearDown() override {
    if (tHolds) Host.Lock.unlock();
    tHolds = false;
    SetWaitHooks(nullptr);
    gHost = nullptr;
  }

  THost Host;
};

TEST_F(WaitHook, AWaitLetsTheHostLockGoAndTakesItBack) {
  bool ranMeanwhile = false;
  {
    TKxBlockingWait released;
    EXPECT_FALSE(tHolds);
    // Another thread can take the host's lock while this one waits.
    std::thread other([&] {
      std::lock_guard<std::mutex> lock(Host.Lock);
      ranMeanwhile = true;
    });
    other.join();
  }
  EXPECT_TRUE(tHolds);
  EXPECT_TRUE(ranMeanwhile);
  EXPECT_EQ(Host.Leaves, 1);
  EXPECT_EQ(Host.Enters, 1);
}

TEST_F(WaitHook, NestedWaitsAndThreadsHoldingNothingChangeNothing) {
  {
    TKxBlockingWait outer;
    TKxBlockingWait inner;  // the host answers null: nothing to take back
  }
  std::thread([] { TKxBlockingWait foreign; }).join();
  EXPECT_EQ(Host.Leaves, 1);
  EXPECT_EQ(Host.Enters, 1);
  EXPECT_TRUE(tHolds);
}

TEST_F(WaitHook, ACallBackDuringAWaitTakesTheHostLockBackForItsRun) {
  {
    TKxBlockingWait released;
    {
      TKxHostLockRetaken host;
      EXPECT_TRUE(tHolds);
      // A wait of the call-back lets go again, and takes back.
      { TKxBlockingWait inner; }
      EXPECT_TRUE(tHolds);
    }
    EXPECT_FALSE(tHolds);
  }
  EXPECT_TRUE(tHolds);
  // Outside a wait, and on a thread that let nothing go: nothing to take.
  { TKxHostLockRetaken host; }
  std::thread([] { TKxHostLockRetaken foreign; }).join();
  EXPECT_EQ(Host.Leaves, 3);
  EXPECT_EQ(Host.Enters, 3);
  EXPECT_TRUE(tHolds);
}

TEST_F(WaitHook, WithoutHooksNothingIsLetGoOrInterrupted) {
  SetWaitHooks(nullptr);
  { TKxBlockingWait released; }
  EXPECT_FALSE(KxWaitSliced());
  Host.Interrupt = true;
  EXPECT_FALSE(KxWaitInterrupted());
  EXPECT_EQ(Host.Leaves, 0);
  EXPECT_EQ(Host.Asked, 0);
}

TEST_F(WaitHook, InterruptsComeFromTheHost) {
  EXPECT_TRUE(KxWaitSliced());
  EXPECT_FALSE(KxWaitInterrupted());
  Host.Interrupt = true;
  EXPECT_TRUE(KxWaitInterrupted());
  EXPECT_EQ(Host.Asked, 2);
}

TEST_F(WaitHook, ALockHeldElsewhereIsAwaitedLettingTheHostLockGo) {
  std::mutex shared;
  {
    // Free: taken at once, nothing let go.
    auto lock = LockLettingGo(shared);
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_EQ(Host.Leaves, 0);
  // Held by a thread that needs the host's lock before it lets go: without
  // letting go, the two would wait on each other for ever.
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> held(shared);
    holding = true;
    std::lock_guard<std::mutex> host(Host.Lock);
  });
  while (!holding) std::this_thread::yield();
  {
    auto lock = LockLettingGo(shared);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(tHolds);
  }
  holder.join();
  EXPECT_EQ(Host.Leaves, 1);
  EXPECT_EQ(Host.Enters, 1);
}

}  // namespace
}  // namespace kx
