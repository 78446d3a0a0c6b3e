// The DB type objects STRING, BINARY, NUMBER, DATETIME and ROWID: each an
// object of the type `dbtype` holding a dictionary from database type code
// to the registry's name of that type.  The objects are made by each import
// (AddDbTypes) and live as module attributes.
#pragma once
#include "python/Python_Classes.h"

namespace kx::python {

struct TPyDbTypesObject {
  PyObject_HEAD
  const char* Name;  // the family name, a constant; not owned
  PyObject* Values;  // dict, counted reference
};

// The kind of Python value a parameter binds as when setinputsizes gives it
// one of the five objects: STRING and ROWID str, BINARY bytes, DATETIME
// datetime, NUMBER float; ptUnknown for any other object.
TPythonType DbTypeBindKind(PyObject* object);

}  // namespace kx::python
