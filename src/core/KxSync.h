// Threads, events and reference counts.
//
// TEvent is a manual- or auto-reset event over a mutex and a condition
// variable.  TThread runs a function on a new thread with a chosen stack size
// (pthread, since std::thread cannot set one).  TRefCount is the atomic
// counter of values that several threads may hold.  TOwnedMutex is a mutex
// that refuses a second take by the thread holding it.  All are
// thread-safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/KxExceptions.h"

namespace kx {

class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  bool IsSet() const;
  // Waits until signalled; a negative timeout (or one too long for the clock,
  // past about 146 years) waits without limit, 0 polls.
  // True when the event was signalled.  An auto-reset event is reset by the
  // wait that sees it.
  bool WaitFor(int64_t timeoutMs = -1);

 private:
  const bool FManualReset;
  bool FSignaled;
  mutable std::mutex FLock;
  std::condition_variable FCond;
};

class TThread {
 public:
  // Starts `body` on a new thread; stackSize 0 takes the platform default.
  // Raises Exception when the thread cannot be created.
  explicit TThread(std::function<void()> body, size_t stackSize = 0);
  ~TThread();  // joins if still joinable
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Join();
  bool Joinable() const { return FStarted && !FJoined; }
  pthread_t Handle() const { return FHandle; }

 private:
  static void* Entry(void* arg);

  std::function<void()> FBody;
  pthread_t FHandle{};
  bool FStarted = false;
  bool FJoined = false;
};

class TRefCount {
 public:
  explicit TRefCount(int32_t initial = 0) : FCount(initial) {}
  int32_t Increment() { return FCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the decrement; acquire-release so that the thread that
  // drops the last reference sees every write made under the others.
  int32_t Decrement() { return FCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t Get() const { return FCount.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> FCount;
};

// A take of a TOwnedMutex by the thread that holds it.
struct ELockHeldByThisThread : TExceptionClass<ELockHeldByThisThread, Exception, "ELockHeldByThisThread"> {
  using TExceptionClass::TExceptionClass;
};

// A mutex held across waits in which the host runs code of its own on the
// waiting thread (a signal handler, core/KxWaitHook.h): that code may ask
// for the same mutex, which a plain mutex would have its thread wait for
// for ever.  Here any take (lock or try_lock) by the thread holding it
// raises ELockHeldByThisThread with the refusal text given, changing
// nothing; other threads wait as on any mutex, also in bounded slices
// (try_lock_for), so that a waiter can look up between them.  Not
// recursive.
class TOwnedMutex {
 public:
  explicit TOwnedMutex(const char* refusal) : FRefusal(refusal) {}
  TOwnedMutex(const TOwnedMutex&) = delete;
  TOwnedMutex& operator=(const TOwnedMutex&) = delete;

  void lock() {
    RefuseOwner();
    FMutex.lock();
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    RefuseOwner();
    if (!FMutex.try_lock()) return false;
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    RefuseOwner();
    if (!FMutex.try_lock_for(timeout)) return false;
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    FOwner.store(std::thread::id(), std::memory_order_relaxed);
    FMutex.unlock();
  }
  bool HeldByThisThread() const { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  // Only the holder stores its own id, and clears it before letting go: a
  // thread reads its own id here only while it holds the mutex.
  void RefuseOwner() const {
    if (HeldByThisThread()) throw ELockHeldByThisThread(FRefusal);
  }

  std::timed_mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  const char* FRefusal;
};

}  // namespace kx
