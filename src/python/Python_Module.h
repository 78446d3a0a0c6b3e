// The module's process-wide state: the type objects, the imported
// `datetime` and `array` classes, and the names and texts of the module.
//
// PyInit_oracle (Python_Module.cpp) runs the library's start-up and readies
// the type objects once per process; every import makes a new module object
// and new holders of the imported classes, which replace the previous ones.
// All of it is read and written under the interpreter lock only.
#pragma once
#include "python/Python_Classes.h"

namespace kx::python {

inline constexpr const char* kModuleName = "oracle";
inline constexpr const char* kModuleVersion = "1.0.1";

// The classes of `datetime` the constructors call, and `array.array`;
// borrowed references, null before the first import and when the import
// of `datetime` or `array` failed.
struct TImportedClasses {
  PyObject* Date = nullptr;
  PyObject* DateTime = nullptr;
  PyObject* Time = nullptr;
  PyObject* TimeDelta = nullptr;
  PyObject* TzInfo = nullptr;
  PyObject* TimeZone = nullptr;
  PyObject* Array = nullptr;
};
const TImportedClasses& ImportedClasses();

// The type objects (static, filled and readied by the first import).
extern PyTypeObject ConnectionType;
extern PyTypeObject BinaryType;
extern PyTypeObject DbTypesType;
void FillConnectionType();
void FillBinaryType();
void FillDbTypesType();

// The module functions of the units (Python_DateTime, Python_Binary,
// Python_Connection), gathered into the module's table in the order the
// module documents them.
PyObject* ModuleConnect(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ModuleDate(PyObject* module, PyObject* args);
PyObject* ModuleTime(PyObject* module, PyObject* args);
PyObject* ModuleTimestamp(PyObject* module, PyObject* args);
PyObject* ModuleDateFromTicks(PyObject* module, PyObject* args);
PyObject* ModuleTimeFromTicks(PyObject* module, PyObject* args);
PyObject* ModuleTimestampFromTicks(PyObject* module, PyObject* args);
PyObject* ModuleBinary(PyObject* module, PyObject* args);

// Adds the five DB type objects to the module (Python_DbTypes); a plain
// exception when a family's code is missing from the type registry.
void AddDbTypes(PyObject* module);

}  // namespace kx::python
