// The module's side of the engine's wait hook (core/KxWaitHook.h): the
// interpreter lock let go around every blocking network wait of direct mode
// and around a client library's calls that wait on the server
// (oracle/call/OraCall.h), Ctrl-C heard during a direct-mode wait, and one
// engine call at a time per connection.  A client library's call is not cut
// into slices: a SIGINT that comes during it is handled by the interpreter
// once the call has returned, or, in a call made of many library calls (a
// query's fetches and LOB reads), when the engine asks between them
// (OCICallInterrupted, oracle/call/OraCall.h), which ends that call.
//
// A thread that comes back from a wait once the interpreter is finalizing
// never takes the lock again: it stays blocked, holding whatever it held,
// until the process ends (see Abandon in Python_Wait.cpp).  So does a
// thread that the interpreter ends while it runs the program's code inside
// a call (RunCallerCode, Python_Classes.h).  Finalizers run during the
// finalization leave a cursor or connection whose call lock such a thread
// holds as it is (TCallLock::Owns): the process is ending, and its sockets
// close with it.
//
// While a thread waits on the network with the lock let go, other Python
// threads run; the engine touches nothing the lock protects during the wait
// itself.  Between slices of a wait, the main thread takes the lock back
// for a moment to run the interpreter's pending signal handlers: when one
// raises (KeyboardInterrupt for a SIGINT), the wait reports an interrupt
// (direct mode then breaks the call as its time-out would, and the session
// stays usable), and the handler's exception is kept for that call until
// the entry point that made it returns, where it replaces the call's
// result or error (RaisePendingInterrupt).  The interrupt is the call's,
// not the thread's: a call the handlers make later in that wait sees none
// of it (it neither reports it nor stops for it), and its own result is
// its own.  Once a call keeps one, only a KeyboardInterrupt or SystemExit
// of a later handler run cuts its wait short (dropping the connection); an
// exception of any other class goes to sys.unraisablehook and the wait
// goes on.  No signal handler is installed.
//
// TCallLock is the lock of one connection and its cursors: every entry
// point that may reach the engine holds it for the call, so a connection is
// usable from several threads (threadsafety 2).  It is taken with the
// interpreter lock let go, so that a thread waiting for it never holds up
// the thread holding it; the same thread may take it again (a callback of a
// call entering the module).  Ctrl-C is heard while a thread waits for it.
//
// Signal handlers the main thread runs during a direct-mode wait may call
// the module.  A call on a connection whose call lock this thread held when
// the handler began (a round trip of it under way, or a call of it in
// progress below that one, however deep the handlers nest) is refused with
// ProgrammingError: the engine is in the middle of that call.  A call on
// any other connection works; its own waits let the interpreter lock go as
// any wait does.  So does a connect: direct mode's connects hold no lock of
// the process, and a pooled take holds its pool's lock only through its
// wait for room, where a take from that pool is refused the same way.  A
// client library's attach and session begin hold the engine's logon lock,
// which a connect of another thread waits for as for a call lock, Ctrl-C
// heard and the handlers run (core/KxWaitHook.h, LockLettingGo); so does a
// take waiting for its pool's lock.
//
// A signal handler run during a wait, or any code of the program a call
// runs (RunCallerCode, Python_Classes.h), may fork: the child, on the
// thread that forked, is then inside a call of the parent's on the
// parent's session.  Where the module gets control back (after the
// handlers, after the program's code) it ends such a call at once: with
// what the code raised (a handler's sys.exit or KeyboardInterrupt), else
// InterfaceError, the connection being another process's.  A wait ends
// without a break (core/KxWaitHook.h), and nothing of the call reaches the
// session on its way out (the transport's and the call layer's refusals,
// core/KxFork.h).
//
// A direct-mode wait interrupted by Ctrl-C sends a break (once the request
// is out) and goes on waiting for the server's answer; after
// kBreakAnswerWait (5 seconds) in which no byte moved either way, no break
// went out and the peer took nothing in of what the socket still held (the
// transports' send-queue watch, net/KxSocketRoutines.h), the interrupt is
// heard again, which ends the wait and drops the connection (ORA-03113
// afterwards), and KeyboardInterrupt is raised.  Time the handlers take
// does not count toward that bound.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "python/Python_Classes.h"

namespace kx::python {

// Installs the hooks; on import, from the thread importing the module.
void InstallWaitHooks();

// Whether a thread is inside a wait (or a client library's call) with the
// interpreter lock let go, was kept from taking it back because the
// interpreter was finalizing, or holds a call lock (another thread than the
// one ending the interpreter: one the interpreter's end stopped inside the
// program's code, or is stopping): such a thread may be in the middle of a
// call on any connection, so the engine must not be shut down under it.
bool ThreadsOutside();

class TCallLock;

namespace detail {
// The call locks the calling thread holds through TCallLock, each linked to
// the one below it: Held after taking one, Released before letting it go.
void Held(TCallLock* call);
void Released(TCallLock* call);
// How many of those locks the thread held when the signal handler running
// on it during a wait began (0: none running, or none held then); the
// refusal of such a lock (EPythonModuleError).
extern thread_local uint32_t tHandlerFloor;
void RefuseHeldInHandler(std::recursive_timed_mutex* lock);
// Whether some call keeps an interrupt (only the main thread's ever do),
// also one whose wait runs the handlers making the current call: the other
// calls, every entry point's on its way out, skip the lookup.
extern std::atomic<bool> gInterruptKept;
bool RaiseKeptInterrupt();
// How many entry points (Guarded) the thread is inside.  An interrupt is
// kept for the innermost one at the time, and only that one (or one it is
// inside) hands it over: not an entry point that the call runs on its way
// out, as the finalizer of an object it lets go.
extern thread_local uint32_t tEntryDepth;
struct TEntryPoint {
  TEntryPoint() { ++tEntryDepth; }
  ~TEntryPoint() { --tEntryDepth; }
  TEntryPoint(const TEntryPoint&) = delete;
  TEntryPoint& operator=(const TEntryPoint&) = delete;
};
// How many call locks are held (TCallLock), on every thread.
extern std::atomic<int> gCallsHeld;
}  // namespace detail

// When a wait of the calling thread's current call (not one whose wait runs
// the handlers making it, nor one the current call runs inside it) was
// interrupted, sets the interpreter's error to what the signal handler
// raised (replacing any error set) and answers true; false otherwise.
inline bool RaisePendingInterrupt() {
  return detail::gInterruptKept.load(std::memory_order_relaxed) && detail::RaiseKeptInterrupt();
}

class TCallLock {
 public:
  // lock: the connection's call lock, or null for none.  interruptible: a
  // wait for the lock hears Ctrl-C as a network wait does (it raises, and
  // the entry point raises KeyboardInterrupt); false where nothing may be
  // raised (closing at deallocation).  Once the interpreter finalizes, a
  // lock another thread holds is not waited for (that thread never lets it
  // go): OperationalError, or for the close at deallocation the lock not
  // taken (Owns).
  // Inline, as every entry point takes it: uncontended, one try; else the
  // wait with the interpreter lock let go.
  // From a signal handler run during a wait, a lock this thread already
  // held is refused (not at closing at deallocation, which is never
  // refused).
  explicit TCallLock(std::recursive_timed_mutex* lock, bool interruptible = true) {
    if (!lock) return;
    if (detail::tHandlerFloor != 0 && interruptible) detail::RefuseHeldInHandler(lock);
    if (lock->try_lock())
      FLock = std::unique_lock(*lock, std::adopt_lock);
    else if (!Wait(*lock, interruptible))
      return;
    detail::Held(this);
    detail::gCallsHeld.fetch_add(1, std::memory_order_relaxed);
  }
  ~TCallLock() {
    if (!FLock.owns_lock()) return;
    detail::gCallsHeld.fetch_sub(1, std::memory_order_relaxed);
    detail::Released(this);
  }
  TCallLock(const TCallLock&) = delete;
  TCallLock& operator=(const TCallLock&) = delete;
  // Whether the lock is held (always, but for one not waited for).
  bool Owns() const { return FLock.owns_lock(); }

 private:
  friend void detail::Held(TCallLock* call);
  friend void detail::Released(TCallLock* call);
  friend void detail::RefuseHeldInHandler(std::recursive_timed_mutex* lock);
  friend bool detail::CallForkedAway();

  // False: not taken, as it would never be let go.
  bool Wait(std::recursive_timed_mutex& lock, bool interruptible);

  std::unique_lock<std::recursive_timed_mutex> FLock;
  // The lock held below this one on the thread, and how many are below.
  TCallLock* FBelow = nullptr;
  uint32_t FDepth = 0;
  // The fork generation it was taken in (core/KxFork.h).
  uint32_t FGeneration = 0;
};

}  // namespace kx::python
