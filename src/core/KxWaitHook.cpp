#include "core/KxWaitHook.h"

#include <atomic>

namespace kx {

namespace {

std::atomic<const TKxWaitHooks*> gHooks{nullptr};

}  // namespace

void SetWaitHooks(const TKxWaitHooks* hooks) { gHooks.store(hooks, std::memory_order_release); }

bool KxWaitSliced() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks && hooks->Interrupted;
}

bool KxWaitInterrupted() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks && hooks->Interrupted && hooks->Interrupted();
}

bool KxInterruptKept() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks && hooks->InterruptKept && hooks->InterruptKept();
}

void KxWaitProgress() {
  const TKxWaitHooks* hooks = gHooks.load(std::memory_order_acquire);
  if (hooks && hooks->Progress) hooks->Progress();
}

TKxBlockingWait::TKxBlockingWait() : FHooks(gHooks.load(std::memory_order_acquire)) {
  if (FHooks && FHooks->Leave) FToken = FHooks->Leave();
}

TKxBlockingWait::~TKxBlockingWait() {
  if (FToken) FHooks->Enter(FToken);
}

TKxHostLockRetaken::TKxHostLockRetaken() : FHooks(gHooks.load(std::memory_order_acquire)) {
  if (FHooks && FHooks->Retake && FHooks->Release) FToken = FHooks->Retake();
}

TKxHostLockRetaken::~TKxHostLockRetaken() {
  if (FToken) FHooks->Release(FToken);
}

}  // namespace kx
