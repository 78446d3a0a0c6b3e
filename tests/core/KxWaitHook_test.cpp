// The host's wait hook: what a blocking wait lets go and takes back, nested
// waits, waits on threads that hold nothing, and a lock taken letting go
// only when another thread holds it, in slices that ask the host.
#include "core/KxWaitHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/KxSync.h"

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
  std::timed_mutex shared;
  {
    // Free: taken at once, nothing let go.
    auto lock = LockLettingGo(shared);
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_EQ(Host.Leaves, 0);
  EXPECT_EQ(Host.Asked, 0);
  // Held by a thread that needs the host's lock before it lets go: without
  // letting go, the two would wait on each other for ever.
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::timed_mutex> held(shared);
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

// What a wait for a lock another thread holds asks of the host, per kind of
// lock: one slice after another while the holder keeps it, each followed
// by the host's answer; an interrupt ends the wait with the lock not taken
// and the host's lock held again.
template <class Mutex>
void AwaitInSlices(THost& host, Mutex& shared, const char* label) {
  SCOPED_TRACE(label);
  TEvent release;
  TEvent held;
  std::thread holder([&] {
    std::lock_guard<Mutex> lock(shared);
    held.SetEvent();
    release.WaitFor();
  });
  held.WaitFor();
  // Asked between slices while the holder keeps it; taken once let go.
  const int asked = host.Asked;
  std::thread letGo([&] {
    while (host.Asked < asked + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.SetEvent();
  });
  {
    auto lock = LockLettingGo(shared);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(tHolds);
  }
  letGo.join();
  holder.join();
  EXPECT_GE(host.Asked, asked + 2);
  // An interrupt: the lock is not taken, the host's lock is held again.
  release.ResetEvent();
  held.ResetEvent();
  std::thread again([&] {
    std::lock_guard<Mutex> lock(shared);
    held.SetEvent();
    release.WaitFor();
  });
  held.WaitFor();
  host.Interrupt = true;
  const int leaves = host.Leaves;
  EXPECT_THROW(LockLettingGo(shared), EKxWaitInterrupted);
  EXPECT_TRUE(tHolds);
  EXPECT_EQ(host.Leaves, leaves + 1);
  EXPECT_EQ(host.Enters.load(), host.Leaves.load());
  host.Interrupt = false;
  release.SetEvent();
  again.join();
  EXPECT_TRUE(shared.try_lock());
  shared.unlock();
}

TEST_F(WaitHook, ALockHeldElsewhereIsAwaitedInSlicesThatAskTheHost) {
  std::timed_mutex plain;
  AwaitInSlices(Host, plain, "std::timed_mutex");
  TOwnedMutex owned("held here");
  AwaitInSlices(Host, owned, "TOwnedMutex");
}

TEST_F(WaitHook, ATakeByTheHolderOfAnOwnedMutexIsRefusedBeforeAnyWait) {
  TOwnedMutex owned("held here");
  owned.lock();
  try {
    (void)LockLettingGo(owned);
    ADD_FAILURE() << "the holder's second take went through";
  } catch (const ELockHeldByThisThread& e) {
    EXPECT_STREQ(e.what(), "held here");
  }
  EXPECT_EQ(Host.Leaves, 0);
  EXPECT_EQ(Host.Asked, 0);
  EXPECT_TRUE(owned.HeldByThisThread());
  owned.unlock();
}

TEST_F(WaitHook, WithoutSlicesALockIsAwaitedWhole) {
  // A host that asks for no slices (no Interrupted) is never asked.
  const TKxWaitHooks unsliced{HostLeave, HostEnter, nullptr, HostRetake, HostRelease};
  SetWaitHooks(&unsliced);
  std::timed_mutex shared;
  TEvent held;
  std::thread holder([&] {
    std::lock_guard<std::timed_mutex> lock(shared);
    held.SetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWaitSliceMs));
  });
  held.WaitFor();
  {
    auto lock = LockLettingGo(shared);
    EXPECT_TRUE(lock.owns_lock());
  }
  holder.join();
  EXPECT_EQ(Host.Asked, 0);
  EXPECT_EQ(Host.Leaves, 1);
  EXPECT_EQ(Host.Enters, 1);
}

}  // namespace
}  // namespace kx
