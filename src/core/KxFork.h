// What a process made by fork() inherits from this library, and how the
// child makes it sound.
//
// fork() copies the whole memory of the process into the child but only the
// thread that called it.  Every lock another thread of the parent held at
// that moment stays locked in the child for good, every list may be caught
// half changed, and every thread object names a thread that does not exist
// there.  Sessions opened by the parent share their sockets with it: what
// the child sends on them the parent's server session receives.
//
// The fork generation counts the forks between the process that loaded the
// library and this one (0 in that process).  A child handler registered
// with pthread_atfork once per process (InstallForkHandler, the core's
// start-up) bumps it and runs the child hooks, also for forks made outside
// the host's own fork wrapper.  The handler and the hooks run in the child
// before anything else of it, and may do only what is async-signal-safe:
// stores to plain variables and lock-free atomics.  No prepare handler
// exists: the locks of this library are held across network waits, so
// taking them before a fork would stall it.
//
// The follow-ups run once per generation, on the first entry of the host
// module after the fork (SettleAfterFork), on one thread: they put fresh
// locks and lists in place of the inherited ones.  What the parent left in
// them is leaked as it is: never locked, unlocked, joined, signalled or
// destroyed, since a lock may be held, a list may be mid-change and a
// thread object may name a thread of the parent.
//
// An object that belongs to one process (a session, a pool) records the
// generation that made it; a later generation refuses to use it.
//
// TForkRenewed<T> is the storage of one process-wide object that the child
// replaces: a pointer that Renew points at a new, default-made T, the old
// one leaked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kx {

namespace detail {
extern std::atomic<uint32_t> gForkGeneration;
extern uint32_t gSettledGeneration;
void RunForkFollowUps();
}  // namespace detail

// 0 in the process that loaded the library; one more in each fork below it.
inline uint32_t ForkGeneration() { return detail::gForkGeneration.load(std::memory_order_relaxed); }

// Start-up step: registers the child handler, once per process.
void InstallForkHandler();

// A routine run inside the child handler: async-signal-safe only.  At most
// a few; registering the same routine again does nothing.
void AddForkChildHook(void (*hook)());
// A routine of SettleAfterFork, run in registration order; registering
// the same routine again does nothing.
void AddForkFollowUp(void (*followUp)());

// In a child not yet settled, the follow-ups of its generation; nothing
// otherwise.  Call with the host's lock held (one thread at a time).
inline void SettleAfterFork() {
  if (detail::gSettledGeneration != ForkGeneration()) detail::RunForkFollowUps();
}

template <class T>
class TForkRenewed {
 public:
  // Made on first use; two threads that meet there agree on one object.
  T& operator*() {
    T* object = FObject.load(std::memory_order_acquire);
    if (!object) {
      auto made = std::make_unique<T>();
      if (FObject.compare_exchange_strong(object, made.get(), std::memory_order_acq_rel)) object = made.release();
    }
    return *object;
  }
  T* operator->() { return &**this; }
  // A new object in place of the current one, which is left as it is.
  void Renew() { FObject.store(new T, std::memory_order_release); }

 private:
  // Never freed: a process-wide object lives as long as the process, and
  // one inherited over a fork may be in use by a thread of the parent.
  std::atomic<T*> FObject{nullptr};
};

}  // namespace kx
