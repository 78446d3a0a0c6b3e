// A wait whose host forks between its slices (a signal handler the host
// runs there): in the child the wait is another process's and ends as
// interrupted, whatever the host answers; the child's own waits, and the
// parent's, go on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/KxFork.h"
#include "core/KxWaitHook.h"

namespace kx {
namespace {

// The host: holds no lock, answers no interrupt, and forks once when first
// asked.
pid_t gForked = -1;
void* NoLeave() { return nullptr; }
void NoEnter(void*) {}
bool ForkOnce() {
  if (gForked < 0) gForked = fork();
  return false;
}
const TKxWaitHooks kForkingHooks{NoLeave, NoEnter, ForkOnce, nullptr, nullptr};

// What the child finds, as its exit status: 0 when all holds, else the
// number of the first check that failed.
int ChildChecks(bool interrupted) {
  if (!interrupted || !KxWaitForkedAway()) return 1;
  // Asked again: still interrupted.
  if (!KxWaitInterrupted()) return 2;
  {
    // A wait the child begins is its own.
    TKxBlockingWait own;
    if (KxWaitForkedAway() || KxWaitInterrupted()) return 3;
  }
  return KxWaitInterrupted() ? 0 : 4;
}

TEST(KxForkWait, AWaitTheHostForkedInEndsInTheChildAlone) {
  InstallForkHandler();
  SetWaitHooks(&kForkingHooks);
  EXPECT_FALSE(KxWaitForkedAway());
  {
    TKxBlockingWait wait;
    const bool interrupted = KxWaitInterrupted();
    if (gForked == 0) _exit(ChildChecks(interrupted));
    EXPECT_FALSE(interrupted);
    EXPECT_FALSE(KxWaitForkedAway());
  }
  SetWaitHooks(nullptr);
  ASSERT_GT(gForked, 0);
  int status = 0;
  ASSERT_EQ(waitpid(gForked, &status, 0), gForked);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kx
