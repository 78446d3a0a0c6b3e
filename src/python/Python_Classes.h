// The small framework every object of the module is built on.
//
// Type objects are the interpreter's own structures (PyTypeObject with its
// PyMethodDef, PyMemberDef and PyGetSetDef tables), defined statically by
// each unit and readied once per process by the module (Python_Module).
// An instance of the connection or binary type is a pair: the interpreter
// object, whose cells the type's members read, and an engine-side twin
// (a C++ object owned by the interpreter object) that holds the state.
//
// TPyRef owns one counted reference; functions here say when a reference
// they answer is new or borrowed.  RunCallerCode runs a call of the
// interpreter that may run the program's own code.  Everything in this unit
// runs on a thread that holds the interpreter lock; nothing here has a lock
// of its own.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "core/KxFork.h"

namespace kx::python {

namespace detail {
// Stops the calling thread for good, counted by ThreadsOutside
// (Python_Wait.h): it holds no interpreter lock and touches nothing until
// the process ends.
[[noreturn]] void StopForGood();
// Whether the call this thread is inside (its innermost call lock, not one
// below a signal handler running now: Python_Wait.h) was made by a process
// this one was forked from: the program's code it ran forked, and this is
// the child.
bool CallForkedAway();
// Ends such a call: what the program's code raised stays set
// (EPythonError), else InterfaceError, the connection being another
// process's (EPythonModuleError).
[[noreturn]] void EndForkedCall();
}  // namespace detail

// Runs `call` with `args`: a call of the interpreter that runs the
// program's own code (a value's method or property, a mapping's keys(), a
// sequence's items, a tzinfo's utcoffset, a finalizer that a collection
// runs as an allocation starts it or that a release runs), answering what
// it answers.  CPython 3.11 ends a thread that wants the interpreter lock
// back while the interpreter finalizes with pthread_exit, whose unwind
// would run the module's destructors without the lock and end in a handler
// of the module that does not let it pass.  The thread is stopped here
// instead, before any object of the module unwinds, as a wait's thread is
// (Python_Wait.cpp).  `call` is a function of the interpreter's API or a
// lambda making only that call: nothing in it has a destructor.
// Raises nothing of its own: for a release, which a destructor makes.
template <class F, class... A>
[[gnu::always_inline]] inline decltype(auto) RunReleasingCode(F&& call, A&&... args) {
#if defined(__GLIBCXX__)
  try {
    return std::invoke(std::forward<F>(call), std::forward<A>(args)...);
  } catch (abi::__forced_unwind&) {
    detail::StopForGood();
  }
#else
  return std::invoke(std::forward<F>(call), std::forward<A>(args)...);
#endif
}

// RunReleasingCode, then: when the code forked and this is the child, the
// call it ran inside is another process's, and ends here (EndForkedCall)
// before anything of it goes on.  A process that was never forked (fork
// generation 0) runs no call of another: that look costs a load.  What the code answered is then left as
// it is (a row being filled may not be whole yet).
template <class F, class... A>
[[gnu::always_inline]] inline decltype(auto) RunCallerCode(F&& call, A&&... args) {
  using R = std::invoke_result_t<F, A...>;
  if constexpr (std::is_void_v<R>) {
    RunReleasingCode(std::forward<F>(call), std::forward<A>(args)...);
    if (ForkGeneration() != 0 && detail::CallForkedAway()) detail::EndForkedCall();
  } else {
    R result = RunReleasingCode(std::forward<F>(call), std::forward<A>(args)...);
    if (ForkGeneration() != 0 && detail::CallForkedAway()) detail::EndForkedCall();
    return result;
  }
}

// One owned reference; empty when null.  Move-only.
class TPyRef {
 public:
  TPyRef() = default;
  // Takes over a new reference (null allowed).
  explicit TPyRef(PyObject* owned) : FObject(owned) {}
  // The last reference's release may run the program's finalizers.
  ~TPyRef() {
    if (FObject) RunReleasingCode([this] { Py_DECREF(FObject); });
  }
  TPyRef(TPyRef&& other) noexcept : FObject(other.Release()) {}
  TPyRef& operator=(TPyRef&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  TPyRef(const TPyRef&) = delete;
  TPyRef& operator=(const TPyRef&) = delete;

  // A new reference to a borrowed object.
  static TPyRef Borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return TPyRef(borrowed);
  }
  PyObject* Get() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  // Hands the reference to the caller.
  PyObject* Release() {
    PyObject* object = FObject;
    FObject = nullptr;
    return object;
  }
  // Clears the cell first, then drops the old reference (its deallocation
  // may run code that looks at the cell).
  void Reset(PyObject* owned = nullptr) {
    PyObject* old = FObject;
    FObject = owned;
    if (old) RunReleasingCode([old] { Py_DECREF(old); });
  }

 private:
  PyObject* FObject = nullptr;
};

// The value kind of a Python object; the display names are used in
// messages.
enum TPythonType : uint8_t {
  ptUnknown, ptNone, ptType, ptLong, ptFloat, ptUnicode, ptBytes, ptBinary, ptDate, ptTime, ptDateTime,
  ptBool, ptTuple, ptList, ptDict, ptArray, ptDbType, ptDescription, ptCallable, ptIterator,
  ptSpecific, ptNaN, ptInfinity, ptNegInfinity,
};
const char* PythonTypeName(TPythonType kind);
// The kind of the instances of a type object (subtype tests, so subclasses
// classify as their base kind).
TPythonType ClassifyPythonType(PyTypeObject* type);
// The kind of one object: null gives ptUnknown; an object of no listed kind
// with the attribute __call__ gives ptCallable.
TPythonType ClassifyPythonObject(PyObject* object);

// Positional plus keyword arguments; absent or None count 0.
Py_ssize_t CountArguments(PyObject* args, PyObject* kwargs);

// A new str from UTF-8 text; invalid bytes become U+FFFD, so an engine
// message never fails to convert.
PyObject* TextToPy(std::string_view text);
// The UTF-8 text of a str (whole, zero characters included); false with the
// interpreter's error set when the object is not a str or cannot encode.
bool PyToText(PyObject* object, std::string& text);
// PyToText of text a caller hands the module (statement text, names, connect
// keys): a str that UTF-8 cannot hold (a lone surrogate) raises the module's
// DataError "<what> cannot be encoded: <reason>", without the interpreter's
// error as its cause (that holds the whole text, a password perhaps); any
// other failure raises EPythonError with the interpreter's error set.
void PyToGivenText(PyObject* object, std::string& text, std::string_view what);

}  // namespace kx::python
