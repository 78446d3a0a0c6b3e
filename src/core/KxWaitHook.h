// The host's hook around blocking waits.
//
// The layers below the host (transports, pools, the alerter) know nothing of
// the program they run in, yet a host with a global lock of its own (an
// interpreter lock) must let other threads run while one of its threads
// waits on the network, and must be able to stop such a wait when the user
// asks (an interrupt).  The host installs one TKxWaitHooks for the process;
// every blocking wait runs inside a TKxBlockingWait, and a wait that can be
// cut into slices asks KxWaitInterrupted between them.  Without a hook all
// of this costs nothing and no wait is ever interrupted.
//
// What runs inside a TKxBlockingWait must touch nothing the host's lock
// protects: only the wait's own descriptor, buffer and clock.  Waits may
// nest and may run on threads the host does not know: the hook decides
// whether there is anything to release (Leave answers null when not).
// Install the hook before the first wait and keep it for the life of the
// process; SetWaitHooks itself is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/KxExceptions.h"

namespace kx {

struct TKxWaitHooks {
  // Lets go of the host's lock held by the calling thread: a token for
  // Enter, or null when the thread held nothing (Enter is then not called).
  void* (*Leave)();
  // Takes the host's lock back.
  void (*Enter)(void* token);
  // Called between slices of a wait, the host's lock not held: true when the
  // user asked the calling thread to stop waiting.  An interrupt is answered
  // once; the host keeps what it needs to report it.
  bool (*Interrupted)();
  // Takes back the host's lock that the calling thread let go for a wait it
  // is inside of (a call-back that runs during the wait): a token for
  // Release, or null when there is nothing to take back.  May be null.
  void* (*Retake)();
  // Lets it go again, for the rest of the wait.
  void (*Release)(void* token);
  // Whether an interrupt that Interrupted answered is still kept for the
  // calling thread's call (not reported yet): a call that runs in several
  // round trips stops at the next one.  May be null (never).
  bool (*InterruptKept)() = nullptr;
  // Called on the waiting thread whenever a wait moved bytes (sent or
  // received some, or the peer took in some of what the socket held) or a
  // break went out: a host that gives up on a wait some
  // time after an interrupt counts that time from here again, so that a
  // connection still moving is never given up.  Touches only the calling
  // thread's own state.  May be null.
  void (*Progress)() = nullptr;
};

// A wait of a call that the program's code forked from (a signal handler
// the host ran between slices) goes on in the child on the thread that
// forked, on a session of the parent: the waits record the fork generation
// they began in (TKxBlockingWait), and KxWaitInterrupted answers true in a
// later one whatever the host says, so that the transport ends the wait
// (core/KxFork.h) without waiting on, or sending, anything more.

// Installs hooks (null: none); the structure must outlive every wait.
void SetWaitHooks(const TKxWaitHooks* hooks);
// Whether a wait should be cut into slices of kWaitSliceMs to ask
// KxWaitInterrupted between them.
bool KxWaitSliced();
// The host's answer (false without a hook); true also, after the host
// answered, when the innermost wait of the calling thread began in an
// earlier fork generation.
bool KxWaitInterrupted();
// Whether the innermost wait of the calling thread (TKxBlockingWait) began
// in an earlier fork generation; false outside any wait.
bool KxWaitForkedAway();
// The host's InterruptKept (false without one).
bool KxInterruptKept();
// The host's Progress (nothing without one).
void KxWaitProgress();

// Slices of an interruptible wait, in milliseconds.
inline constexpr int32_t kWaitSliceMs = 100;

// The host's lock let go for the life of the object, which is the
// calling thread's innermost wait meanwhile.
class TKxBlockingWait {
 public:
  TKxBlockingWait();
  ~TKxBlockingWait();
  TKxBlockingWait(const TKxBlockingWait&) = delete;
  TKxBlockingWait& operator=(const TKxBlockingWait&) = delete;

 private:
  const TKxWaitHooks* FHooks;
  void* FToken = nullptr;
  // The generation the thread's enclosing wait began in, put back at the
  // end (kNoWait: none).
  uint32_t FOuterGeneration;
};

// The host's lock taken back for the life of the object by a call-back that
// runs inside a blocking wait of its thread (a client library calling the
// engine back during a call): the call-back may touch the host's data.
// Nothing when the thread let nothing go.
class TKxHostLockRetaken {
 public:
  TKxHostLockRetaken();
  ~TKxHostLockRetaken();
  TKxHostLockRetaken(const TKxHostLockRetaken&) = delete;
  TKxHostLockRetaken& operator=(const TKxHostLockRetaken&) = delete;

 private:
  const TKxWaitHooks* FHooks;
  void* FToken = nullptr;
};

// A wait of LockLettingGo that the host stopped (KxWaitInterrupted).
struct EKxWaitInterrupted : TExceptionClass<EKxWaitInterrupted, Exception, "EKxWaitInterrupted"> {
  using TExceptionClass::TExceptionClass;
};
inline constexpr const char* SWaitInterrupted = "Interrupted while waiting for another thread to let a lock go";

// Waits with the host's lock let go: where the host slices waits, calls
// trySlice(kWaitSliceMs) until it answers true, asking KxWaitInterrupted
// between the slices, so that the host runs its own code meanwhile and can
// stop the wait, which then raises EKxWaitInterrupted; elsewhere calls
// block() once.
template <class TrySlice, class Block>
void WaitHearingHost(TrySlice&& trySlice, Block&& block) {
  TKxBlockingWait released;
  if (!KxWaitSliced()) {
    block();
    return;
  }
  while (!trySlice(kWaitSliceMs))
    if (KxWaitInterrupted()) throw EKxWaitInterrupted(SWaitInterrupted);
}

// Takes mutex, letting the host's lock go while another thread holds it.  A
// mutex that may be held across a blocking wait must be taken so: a thread
// that waited for it holding the host's lock would wait for ever on the
// holder, which needs that lock back to finish.  The mutex is a timed one
// (std::timed_mutex, TOwnedMutex), waited for in WaitHearingHost's slices:
// the host's code run meanwhile may take the same mutex as any other
// waiter, and an interrupt leaves the mutex not taken.  What a take itself
// raises (TOwnedMutex's refusal to its holder) passes on before any wait.
template <class Mutex>
std::unique_lock<Mutex> LockLettingGo(Mutex& mutex) {
  std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
  if (lock) return lock;
  WaitHearingHost([&](int32_t ms) { return lock.try_lock_for(std::chrono::milliseconds(ms)); },
                  [&] { lock.lock(); });
  return lock;
}

}  // namespace kx
