/*
 * Keeps one process-wide pointer to the host's hook table and, for each thread, the fork
 * generation its innermost wait began in. The guard objects load the pointer once and finish
 * through that same table, even if another is installed meanwhile; the query functions load it
 * afresh on each call. Nested waits stack through the generation each guard saves.
 */
#include "core/KxWaitHook.h"

#include <atomic>
#include <limits>
#include <utility>

#include "core/KxFork.h"

namespace kx {

namespace {

std::atomic<const TKxWaitHooks*> gHooks{nullptr};

// The fork generation the calling thread's innermost wait began in.
constexpr uint32_t kNoWait = std::numeric_limits<uint32_t>::max();
thread_local uint32_t tWaitGeneration = kNoWait;

}  // namespace

void SetWaitHooks(const TKxWaitHooks* hooks) { gHooks.store(hooks, std::memory_order_release); }

bool KxWaitSliced() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks && hooks->Interrupted;
}

bool KxWaitInterrupted() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  // The host's answer first: its handlers are where a fork would come from.
  const bool interrupted = hooks && hooks->Interrupted && hooks->Interrupted();
  return interrupted || KxWaitForkedAway();
}

bool KxWaitForkedAway() { return tWaitGeneration != kNoWait && tWaitGeneration != ForkGeneration(); }

bool KxInterruptKept() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks && hooks->InterruptKept && hooks->InterruptKept();
}

void KxWaitProgress() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  if (hooks && hooks->Progress) hooks->Progress();
}

// The generation is recorded before Leave runs, so a fork from there on already counts as inside
// the wait.
TKxBlockingWait::TKxBlockingWait()
    : FHooks(gHooks.load(std::memory_order_acquire)),
      FOuterGeneration(std::exchange(tWaitGeneration, ForkGeneration())) {
  if (FHooks && FHooks->Leave) FToken = FHooks->Leave();
}

TKxBlockingWait::~TKxBlockingWait() {
  tWaitGeneration = FOuterGeneration;
  if (FToken) FHooks->Enter(FToken);
}

TKxHostLockRetaken::TKxHostLockRetaken() : FHooks(gHooks.load(std::memory_order_acquire)) {
  // Retake is called only when Release is there too: without it the destructor could not let the
  // lock go again.
  if (FHooks && FHooks->Retake && FHooks->Release) FToken = FHooks->Retake();
}

TKxHostLockRetaken::~TKxHostLockRetaken() {
  if (FToken) FHooks->Release(FToken);
}

}  // namespace kx
