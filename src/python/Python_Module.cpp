// The module entry: PyInit_oracle builds the module object `oracle`.
//
// The library's start-up steps run once, on the first import, through the
// ordered tables of the subsystems (lowest first); they are shut down in
// reverse when the interpreter exits.  No C++ exception leaves this file:
// a failure during import becomes ImportError carrying its message.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>

#include "core/KxProcess.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace {

void LibraryStartup() {
  kx::RunStartup({
      kx::CoreStartupSteps(),
      kx::MemDataStartupSteps(),
      kx::CryptoStartupSteps(),
      kx::NetStartupSteps(),
      kx::TypeMapStartupSteps(),
      kx::EngineStartupSteps(),
      kx::OraCallStartupSteps(),
      // Direct mode before the engine: the engine's shut-down, which logs
      // off every live connection, runs first and still finds direct
      // mode's routines in the function table.
      kx::OraDirectStartupSteps(),
      kx::OraEngineStartupSteps(),
  });
}

// Called by Py_AtExit: RunShutdown never throws, so nothing unwinds into the
// interpreter's exit.
void LibraryShutdown() noexcept { kx::RunShutdown(); }

PyModuleDef gModuleDef = {
    PyModuleDef_HEAD_INIT,
    "oracle",
    "Python DB API 2.0 driver for Oracle Database.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds the DB API constants; false with a Python error set on failure.
bool AddConstants(PyObject* module) {
  return PyModule_AddStringConstant(module, "apilevel", "2.0") == 0 &&
         PyModule_AddIntConstant(module, "threadsafety", 2) == 0 &&
         PyModule_AddStringConstant(module, "paramstyle", "named") == 0 &&
         PyModule_AddStringConstant(module, "version", "1.0.1") == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_oracle() {
  try {
    // Every call into the module first runs what other threads handed to
    // the main thread.
    kx::CheckSynchronize();
    if (!kx::LibraryStarted()) {
      LibraryStartup();
      Py_AtExit(LibraryShutdown);
    }
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "oracle: library start-up failed");
    return nullptr;
  }
  PyObject* module = PyModule_Create(&gModuleDef);  // new reference
  if (!module) return nullptr;
  if (!AddConstants(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
