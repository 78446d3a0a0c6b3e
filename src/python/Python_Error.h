// The DB API exception classes and the module's one error boundary.
//
// The classes (Warning, Error and its eight descendants, and the Oracle
// class OraOperationalError below OperationalError) are made once per
// process, on the first import, and live until the interpreter exits.
// Errors are raised by class name: "OperationalError" resolves to
// OraOperationalError (the Oracle prefix is tried first), every other name
// to its standard class.
//
// Every entry point of the module (method, attribute accessor, type slot,
// module function) runs its work inside Guarded, which catches every C++
// exception and turns it into a Python exception, so that none unwinds
// through an interpreter frame.  An engine error (EKxError, EOraError...)
// becomes the class the entry point names for engine failures, carrying the
// error code as `error_code` and the engine's message unchanged; an engine
// lock refused to the thread holding it (ELockHeldByThisThread) becomes
// ProgrammingError, and a session of another process refused (EForkedAway,
// core/KxFork.h) InterfaceError.
// EPythonError means the interpreter's error indicator is set already (an
// error of a call into the interpreter, a callback's error): it passes on
// untouched, never replaced by a module class.
//
// The interpreter lock is let go only around the engine's network waits and
// a client library's calls that wait on the server (Python_Wait.h); an
// interrupt heard during a network wait is raised here, in place of the
// call's result or error.
#pragma once
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "core/KxExceptions.h"
#include "python/Python_Classes.h"
#include "python/Python_Wait.h"

namespace kx::python {

// The interpreter's error indicator is set; pass it on.
struct EPythonError : TExceptionClass<EPythonError, Exception, "EPythonError"> {
  EPythonError() : TExceptionClass(std::string()) {}
};

// An error the module raises itself (bad arguments, closed objects):
// raised as the module class of that name with the message.
struct EPythonModuleError : TExceptionClass<EPythonModuleError, Exception, "EPythonModuleError"> {
  EPythonModuleError(const char* className, std::string msg)
      : TExceptionClass(std::move(msg)), ClassName(className) {}
  const char* ClassName;
};

// Makes the classes; once per process; false with the interpreter's error
// set on failure.
bool InitErrorClasses();
// Adds every class to the module under its name; false with the error set.
bool AddErrorClasses(PyObject* module);
// The class of a name, the Oracle prefix tried first; null (borrowed) when
// the module has none.
PyObject* FindErrorClass(std::string_view name);
// The class of exactly that name (no prefix tried); null when none.
PyObject* FindExactErrorClass(std::string_view name);

// Sets the interpreter's error: the class of the name with the message.  An
// unknown name raises ImportError "exception class "<name>" does not exist".
void RaiseError(const char* className, std::string_view message);
// Sets the interpreter's error from an engine or run-time exception: the
// class of the name, its message, and `error_code` when it carries a code.
void RaiseEngineError(const char* className, const std::exception& error);

// Runs body and answers its result; on any exception the interpreter's
// error is set (see above) and `failure` is answered.  engineClass names
// the class of engine failures at this entry point.
template <class R, class F>
R Guarded(const char* engineClass, R failure, F&& body) noexcept {
  const detail::TEntryPoint entry;
  try {
    R result = body();
    if (!RaisePendingInterrupt()) return result;
    if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
    return failure;
  } catch (const EPythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error indicator lost");
  } catch (const EPythonModuleError& e) {
    RaiseError(e.ClassName, e.Message());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    RaiseEngineError(engineClass, e);
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    // The interpreter ended the thread inside code RunCallerCode does not
    // wrap: it never comes back (see there).
    detail::StopForGood();
#endif
  } catch (...) {
    RaiseError(engineClass, "unknown error");
  }
  RaisePendingInterrupt();
  return failure;
}

// Raises EPythonError when the interpreter's error indicator is set by the
// call that answered `result` (null answers).
inline PyObject* CheckPy(PyObject* result) {
  if (!result) throw EPythonError();
  return result;
}
inline void CheckPy(int status) {
  if (status < 0) throw EPythonError();
}

}  // namespace kx::python
