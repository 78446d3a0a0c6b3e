#include "core/KxFork.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kx {

namespace detail {
std::atomic<uint32_t> gForkGeneration{0};
uint32_t gSettledGeneration = 0;
}  // namespace detail

namespace {

// Fixed room: the child handler walks these without any lock, so they never
// move; registration happens at start-up, on one thread.
constexpr size_t kChildHookRoom = 8;
constexpr size_t kFollowUpRoom = 32;
void (*gChildHooks[kChildHookRoom])() = {};
std::atomic<size_t> gChildHookCount{0};
void (*gFollowUps[kFollowUpRoom])() = {};
size_t gFollowUpCount = 0;
bool gHandlerInstalled = false;

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "the child handler relies on lock-free atomics");

void ForkChild() {
  detail::gForkGeneration.fetch_add(1, std::memory_order_relaxed);
  const size_t count = gChildHookCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) gChildHooks[i]();
}

template <size_t N>
bool Append(void (*(&table)[N])(), size_t count, void (*routine)()) {
  if (std::find(table, table + count, routine) != table + count) return false;
  if (count >= N) throw std::length_error("too many fork routines");
  table[count] = routine;
  return true;
}

}  // namespace

void RaiseForkedAway() { throw EForkedAway(SForkedAway); }

void InstallForkHandler() {
  if (gHandlerInstalled) return;
  if (pthread_atfork(nullptr, nullptr, ForkChild) != 0) throw std::bad_alloc();
  gHandlerInstalled = true;
}

void AddForkChildHook(void (*hook)()) {
  const size_t count = gChildHookCount.load(std::memory_order_relaxed);
  if (Append(gChildHooks, count, hook)) gChildHookCount.store(count + 1, std::memory_order_release);
}

void AddForkFollowUp(void (*followUp)()) {
  if (Append(gFollowUps, gFollowUpCount, followUp)) ++gFollowUpCount;
}

namespace detail {

void RunForkFollowUps() {
  // Settled first: a follow-up that reaches a routine checking again does
  // not start the round over.  A fork during the round (another thread of
  // the child) bumps the generation, and the next entry runs it again.
  gSettledGeneration = ForkGeneration();
  for (size_t i = 0; i < gFollowUpCount; ++i) gFollowUps[i]();
}

}  // namespace detail

}  // namespace kx
