#include "core/KxFork.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace kx {
namespace {

std::atomic<int> gHookRuns{0};
int gFollowUpRuns = 0;
TForkRenewed<std::mutex> gHeldAtFork;

void CountHook() { gHookRuns.fetch_add(1); }
void RenewHeld() {
  ++gFollowUpRuns;
  gHeldAtFork.Renew();
}

// What the child finds, as its exit status: 0 when all holds, else the
// number of the first check that failed.
int ChildChecks(uint32_t parentGeneration, std::mutex* inherited) {
  if (ForkGeneration() != parentGeneration + 1) return 1;
  if (gHookRuns.load() != 1) return 2;
  if (gFollowUpRuns != 0) return 3;
  SettleAfterFork();
  SettleAfterFork();
  if (gFollowUpRuns != 1) return 4;
  // A new lock, free; the inherited one is still held (by no thread here).
  if (&*gHeldAtFork == inherited) return 5;
  if (!gHeldAtFork->try_lock()) return 6;
  gHeldAtFork->unlock();
  if (inherited->try_lock()) return 7;
  return 0;
}

TEST(KxFork, AChildOfAThreadHoldingALockSettlesWithNewOnes) {
  InstallForkHandler();
  InstallForkHandler();
  AddForkChildHook(CountHook);
  AddForkChildHook(CountHook);
  AddForkFollowUp(RenewHeld);
  AddForkFollowUp(RenewHeld);
  SettleAfterFork();
  gHookRuns = 0;
  gFollowUpRuns = 0;
  const uint32_t generation = ForkGeneration();
  std::mutex* inherited = &*gHeldAtFork;
  // Another thread holds the lock while the main thread forks.
  std::mutex go;
  go.lock();
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard held(*inherited);
    holding = true;
    std::lock_guard wait(go);
  });
  while (!holding) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) _exit(ChildChecks(generation, inherited));
  go.unlock();
  holder.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent is untouched.
  EXPECT_EQ(ForkGeneration(), generation);
  EXPECT_EQ(gHookRuns.load(), 0);
  EXPECT_EQ(&*gHeldAtFork, inherited);
}

}  // namespace
}  // namespace kx
