// The `description` object: one column of a result as the DB API's
// seven-item sequence (name, type_code, display_size, internal_size,
// precision, scale, null_ok), the same values also as read-only members.
// The cursor makes one per column after an execution that returns rows
// (Python_Cursor.cpp); addtypecast takes one in place of its type code.
// Everything runs under the interpreter lock.
#pragma once
#include "python/Python_Classes.h"

namespace kx::python {

struct TPyDescriptionObject {
  PyObject_HEAD
  char* Name;  // PyMem_Malloc'd; null when absent
  int32_t TypeCode;
  PyObject* DisplaySize;  // int or None; owned, as the four below
  PyObject* InternalSize;
  PyObject* Precision;
  PyObject* Scale;
  PyObject* NullOk;
};

}  // namespace kx::python
