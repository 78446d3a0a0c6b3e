#include "python/Python_Wait.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <utility>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "core/KxFork.h"
#include "core/KxWaitHook.h"
#include "python/Python_Error.h"

namespace kx::python {

namespace {

// The thread state saved by this thread's outermost Leave; null while the
// thread holds the lock (or never had it).
thread_local PyThreadState* tReleased = nullptr;
// What a signal handler raised during a wait of a call (new references),
// until RaisePendingInterrupt hands it over; At: when it came, or, after
// it, when the wait last moved bytes or sent the break (Progress).
struct TKeptInterrupt {
  PyObject* Type = nullptr;
  PyObject* Value = nullptr;
  PyObject* Traceback = nullptr;
  std::chrono::steady_clock::time_point At;
  // The entry point it is kept for (detail::tEntryDepth then); 0: any.
  uint32_t Entry = 0;
};
// The current call's on this thread: while the handlers run during a wait,
// the interrupt of the call waiting is set aside (Interrupted), and this
// is that of the calls the handlers make.
thread_local TKeptInterrupt tKept;

// How long a wait goes on after an interrupt was reported to it (direct
// mode sends a break, once the request is out, and waits for the server's
// answer) with nothing moving on the connection, before the interrupt is
// heard again, as a second Ctrl-C would be: the wait then ends and the
// connection is dropped.  A request still going out (also one the server
// still takes in from the socket's send queue) or a reply still coming
// keeps the wait going however long it takes; a server that answers
// nothing holds the program no longer than this.
constexpr auto kBreakAnswerWait = std::chrono::seconds(5);

// The innermost call lock this thread holds (TCallLock), each linked to the
// one below it, and how many it holds.
thread_local TCallLock* tHeldTop = nullptr;
thread_local uint32_t tHeldCount = 0;

// Signal handlers run only on the interpreter's main thread.
unsigned long gMainThread = 0;

// Threads that let the lock go for a wait and have not taken it back.
std::atomic<int> gOutside{0};

bool InterpreterRunning() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() && !Py_IsFinalizing();
#else
  return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

// A thread that would take the lock back while the interpreter finalizes
// must never run Python again.  CPython 3.11 ends such a thread inside
// PyEval_RestoreThread with pthread_exit, whose forced unwind ends the
// process where it meets a frame that may not throw (the destructor of a
// wait, a catch-all that does not rethrow).  Such a thread stays here
// instead, holding no lock of the interpreter, touching nothing, until the
// process ends.
[[noreturn]] void Abandon() {
  for (;;) pause();
}

// PyEval_RestoreThread, or Abandon when the interpreter is (or starts)
// finalizing.  gOutside counts the thread until it has the lock back.
void TakeBack(PyThreadState* state) {
  if (!InterpreterRunning()) Abandon();
#if defined(__GLIBCXX__)
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // Finalization began while the thread waited for the lock: the thread
    // has let it go again and leaves no handler (the unwind is not
    // rethrown, but the handler never ends either).
    Abandon();
  }
#else
  PyEval_RestoreThread(state);
#endif
  gOutside.fetch_sub(1, std::memory_order_acq_rel);
}

PyThreadState* LetGo() {
  gOutside.fetch_add(1, std::memory_order_acq_rel);
  return PyEval_SaveThread();
}

void* Leave() {
  if (tReleased || !InterpreterRunning() || !PyGILState_Check()) return nullptr;
  tReleased = LetGo();
  return tReleased;
}

void Enter(void* token) {
  tReleased = nullptr;
  TakeBack(static_cast<PyThreadState*>(token));
}

bool Interrupted() {
  if (!tReleased || PyThread_get_thread_ident() != gMainThread) return false;
  // While the handlers run, the thread holds the interpreter lock as in
  // any call: a call they make waits as its own, letting the lock go and
  // taking it back; the calls of this thread in progress refuse them.
  PyThreadState* state = std::exchange(tReleased, nullptr);
  TakeBack(state);
  // The interrupt this call keeps is set aside while the handlers run: the
  // calls they make neither report it nor stop for it, and its bound on the
  // break's answer does not run meanwhile (this wait is not watching).
  TKeptInterrupt kept = std::exchange(tKept, TKeptInterrupt());
  const auto began = std::chrono::steady_clock::now();
  const uint32_t floor = std::exchange(detail::tHandlerFloor, tHeldCount);
  int checked = PyErr_CheckSignals();
  detail::tHandlerFloor = floor;
  if (detail::CallForkedAway()) {
    // A handler forked, and this is the child: the call waiting is the
    // parent's, and ends here (the wait ends, as the wait hook answers a
    // wait of an earlier generation).  What the handler raised is what the
    // call raises; otherwise InterfaceError.
    if (checked == 0) RaiseError("InterfaceError", SForkedAway);
    for (TKeptInterrupt* dropped : {&kept, &tKept}) {
      Py_XDECREF(dropped->Type);
      Py_XDECREF(dropped->Value);
      Py_XDECREF(dropped->Traceback);
      *dropped = TKeptInterrupt();
    }
    PyErr_Fetch(&tKept.Type, &tKept.Value, &tKept.Traceback);
    tKept.At = std::chrono::steady_clock::now();
    tKept.Entry = detail::tEntryDepth;
    detail::gInterruptKept.store(true, std::memory_order_relaxed);
    tReleased = LetGo();
    return true;
  }
  const auto ended = std::chrono::steady_clock::now();
  // Every entry point hands its call's interrupt over on its way out; one
  // left all the same counts as raised by the handlers.
  if (TKeptInterrupt left = std::exchange(tKept, TKeptInterrupt()); left.Type) {
    if (checked < 0) {
      Py_DECREF(left.Type);
      Py_XDECREF(left.Value);
      Py_XDECREF(left.Traceback);
    } else {
      PyErr_Restore(left.Type, left.Value, left.Traceback);
      checked = -1;
    }
  }
  if (kept.Type) {
    kept.At += ended - began;
    tKept = kept;
    detail::gInterruptKept.store(true, std::memory_order_relaxed);
  }
  bool interrupted = false;
  if (checked < 0) {
    if (!tKept.Type) {
      PyErr_Fetch(&tKept.Type, &tKept.Value, &tKept.Traceback);
      tKept.At = ended;
      tKept.Entry = detail::tEntryDepth;
      detail::gInterruptKept.store(true, std::memory_order_relaxed);
      interrupted = true;
    } else if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) {
      // A second interrupt of the same call ends the wait: the first one
      // is reported.
      PyErr_Clear();
      interrupted = true;
    } else {
      // Not an interrupt: the call goes on, and the error is not lost.
#if PY_VERSION_HEX >= 0x030D0000
      PyErr_FormatUnraisable("Exception ignored in a signal handler while a call waited to end");
#else
      _PyErr_WriteUnraisableMsg("in a signal handler while a call waited to end", nullptr);
#endif
    }
  }
  if (!interrupted && tKept.Type && ended - tKept.At >= kBreakAnswerWait) interrupted = true;
  tReleased = LetGo();
  return interrupted;
}

void Progress() {
  if (tKept.Type) tKept.At = std::chrono::steady_clock::now();
}

void* Retake() {
  PyThreadState* state = std::exchange(tReleased, nullptr);
  if (state) TakeBack(state);
  return state;
}

void Release(void*) { tReleased = LetGo(); }

bool InterruptKept() { return tKept.Type != nullptr; }

const TKxWaitHooks kHooks{Leave, Enter, Interrupted, Retake, Release, InterruptKept, Progress};

// In a forked child, inside the fork (async-signal-safe only): the threads
// counted outside and the call locks counted held were the parent's (but
// for those of the thread that forked, the only one here), and that thread
// is the child's main thread, whose signal handlers the interpreter runs.
void ForkChild() {
  gOutside.store(0, std::memory_order_relaxed);
  detail::gCallsHeld.store(static_cast<int>(tHeldCount), std::memory_order_relaxed);
  gMainThread = PyThread_get_thread_ident();
}

}  // namespace

void InstallWaitHooks() {
  kx::AddForkChildHook(ForkChild);
  if (!gMainThread) {
    // The module may be imported first on another thread.
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
    gMainThread = ident ? PyLong_AsUnsignedLong(ident) : PyThread_get_thread_ident();
    Py_XDECREF(ident);
    Py_XDECREF(main);
    Py_XDECREF(threading);
    PyErr_Clear();
  }
  SetWaitHooks(&kHooks);
}

bool ThreadsOutside() {
  return gOutside.load(std::memory_order_acquire) > 0 || detail::gCallsHeld.load(std::memory_order_acquire) > 0;
}

namespace detail {

void StopForGood() {
  gOutside.fetch_add(1, std::memory_order_acq_rel);
  Abandon();
}

std::atomic<bool> gInterruptKept{false};
std::atomic<int> gCallsHeld{0};
thread_local uint32_t tHandlerFloor = 0;

void Held(TCallLock* call) {
  call->FBelow = tHeldTop;
  call->FDepth = tHeldCount++;
  call->FGeneration = ForkGeneration();
  tHeldTop = call;
}

bool CallForkedAway() {
  // A call of a handler's own, or none: nothing to end.  The call a
  // handler interrupted is below the handler's floor.
  return tHeldTop && tHeldTop->FDepth >= tHandlerFloor && tHeldTop->FGeneration != ForkGeneration();
}

void EndForkedCall() {
  if (PyErr_Occurred()) throw EPythonError();
  throw EPythonModuleError("InterfaceError", SForkedAway);
}

void Released(TCallLock* call) {
  tHeldTop = call->FBelow;
  --tHeldCount;
}

void RefuseHeldInHandler(std::recursive_timed_mutex* lock) {
  for (const TCallLock* call = tHeldTop; call; call = call->FBelow)
    if (call->FDepth < tHandlerFloor && call->FLock.mutex() == lock)
      throw EPythonModuleError("ProgrammingError",
                               "the connection is busy: a call of it is in progress on this thread (a signal "
                               "handler run while it waits on the server cannot use it)");
}

thread_local uint32_t tEntryDepth = 0;

bool RaiseKeptInterrupt() {
  if (!tKept.Type) return false;
  // An entry point run inside the call that keeps it (a finalizer of an
  // object the call let go on its way out) leaves it to that call.
  if (tKept.Entry > 0 && tEntryDepth > tKept.Entry) return false;
  PyErr_Restore(tKept.Type, tKept.Value, tKept.Traceback);
  tKept = TKeptInterrupt();
  gInterruptKept.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace detail

bool TCallLock::Wait(std::recursive_timed_mutex& lock, bool interruptible) {
  // Once the interpreter finalizes, no other thread lets a call lock go:
  // it is stopped for good, or will be as it comes back from its wait.
  if (!InterpreterRunning()) {
    if (!interruptible) return false;
    throw EPythonModuleError("OperationalError",
                             "the connection is held by a thread the interpreter's end stopped inside a call");
  }
  FLock = std::unique_lock(lock, std::defer_lock);
  TKxBlockingWait released;
  if (!interruptible || !KxWaitSliced()) {
    FLock.lock();
    return true;
  }
  // In slices, as the network waits, so that Ctrl-C is heard while another
  // thread's call holds the connection.
  while (!FLock.try_lock_for(std::chrono::milliseconds(kWaitSliceMs)))
    if (KxWaitInterrupted()) throw EPythonModuleError("OperationalError", "interrupted while waiting for the connection");
  return true;
}

}  // namespace kx::python
