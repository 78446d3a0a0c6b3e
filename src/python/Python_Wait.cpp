#include "python/Python_Wait.h"

#include <utility>

#include "core/KxWaitHook.h"

namespace kx::python {

namespace {

// The thread state saved by this thread's outermost Leave; null while the
// thread holds the lock (or never had it).
thread_local PyThreadState* tReleased = nullptr;
// What a signal handler raised during a wait of this thread (new
// references), until RaisePendingInterrupt hands it over.
thread_local PyObject* tInterruptType = nullptr;
thread_local PyObject* tInterruptValue = nullptr;
thread_local PyObject* tInterruptTraceback = nullptr;

// Signal handlers run only on the interpreter's main thread.
unsigned long gMainThread = 0;

bool InterpreterRunning() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() && !Py_IsFinalizing();
#else
  return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

void* Leave() {
  if (tReleased || !InterpreterRunning() || !PyGILState_Check()) return nullptr;
  tReleased = PyEval_SaveThread();
  return tReleased;
}

void Enter(void* token) {
  tReleased = nullptr;
  PyEval_RestoreThread(static_cast<PyThreadState*>(token));
}

bool Interrupted() {
  if (!tReleased || PyThread_get_thread_ident() != gMainThread) return false;
  PyEval_RestoreThread(tReleased);
  bool interrupted = false;
  if (PyErr_CheckSignals() < 0) {
    interrupted = true;
    if (tInterruptType) {
      // A second interrupt of the same call: the first one is reported.
      PyErr_Clear();
    } else {
      PyErr_Fetch(&tInterruptType, &tInterruptValue, &tInterruptTraceback);
      detail::gInterruptKept.store(true, std::memory_order_relaxed);
    }
  }
  tReleased = PyEval_SaveThread();
  return interrupted;
}

void* Retake() {
  PyThreadState* state = std::exchange(tReleased, nullptr);
  if (state) PyEval_RestoreThread(state);
  return state;
}

void Release(void*) { tReleased = PyEval_SaveThread(); }

const TKxWaitHooks kHooks{Leave, Enter, Interrupted, Retake, Release};

}  // namespace

void InstallWaitHooks() {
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

namespace detail {

std::atomic<bool> gInterruptKept{false};

bool RaiseKeptInterrupt() {
  if (!tInterruptType) return false;
  PyErr_Restore(tInterruptType, tInterruptValue, tInterruptTraceback);
  tInterruptType = tInterruptValue = tInterruptTraceback = nullptr;
  gInterruptKept.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace detail


}  // namespace kx::python
