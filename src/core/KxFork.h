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
// generation that made it; a later generation refuses to use it, raising
// EForkedAway.  So does a session's transport, whatever road leads a child
// to it: a call of the parent that the child finds itself inside (the
// program's code forked while the call ran it) ends there, and nothing of
// it reaches the parent's session.  A wait begun in an earlier generation
// ends as interrupted (core/KxWaitHook.h).
//
// TForkRenewed<T> is the storage of one process-wide object that the child
// replaces: a pointer that Renew points at a new, default-made T, the old
// one leaked.  The object of the process that made it is freed with the
// library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/KxExceptions.h"

namespace kx {

// The refusal of what another process opened: its text names the
// connection, the object the program sees.
inline constexpr const char* SForkedAway =
    "the connection belongs to another process: it was opened before this process was forked from that one; open "
    "a new connection in this process";

// A session, or a wait, of an earlier fork generation used in a later one.
struct EForkedAway : TExceptionClass<EForkedAway, Exception, "EForkedAway"> {
  using TExceptionClass::TExceptionClass;
};
[[noreturn]] void RaiseForkedAway();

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
  TForkRenewed() = default;
  TForkRenewed(const TForkRenewed&) = delete;
  TForkRenewed& operator=(const TForkRenewed&) = delete;
  // The object this process made goes with the library, as any
  // process-wide object of it (also when a host unloads the library); one
  // inherited over a fork is left as it is.
  ~TForkRenewed() {
    T* object = FObject.load(std::memory_order_acquire);
    if (object && FMadeIn.load(std::memory_order_relaxed) == ForkGeneration()) {
      FObject.store(nullptr, std::memory_order_release);
      delete object;
    }
  }

  // Made on first use; two threads that meet there agree on one object.
  T& operator*() {
    T* object = FObject.load(std::memory_order_acquire);
    if (!object) {
      auto made = std::make_unique<T>();
      FMadeIn.store(ForkGeneration(), std::memory_order_relaxed);
      if (FObject.compare_exchange_strong(object, made.get(), std::memory_order_acq_rel)) object = made.release();
    }
    return *object;
  }
  T* operator->() { return &**this; }
  // A new object in place of the current one, which is left as it is.
  void Renew() {
    FMadeIn.store(ForkGeneration(), std::memory_order_relaxed);
    FObject.store(new T, std::memory_order_release);
  }

 private:
  // One replaced in a child is never freed: a thread of the parent may
  // have been using it at the fork.
  std::atomic<T*> FObject{nullptr};
  // The fork generation that made FObject.
  std::atomic<uint32_t> FMadeIn{0};
};

}  // namespace kx
