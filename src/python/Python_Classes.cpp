/*
 * Sorts Python objects and types into the module's value kinds and moves text between Python str
 * and UTF-8 std::string. ClassifyPythonObject settles null and None itself, leaves the rest to
 * ClassifyPythonType, and looks for a call attribute only when that finds nothing. PyToGivenText
 * builds on PyToText, turning its encoding failure into a module error. Apart from the constant
 * name table, no state is kept here.
 */
#include "python/Python_Classes.h"

#include "python/Python_Error.h"
#include "python/Python_Module.h"

namespace kx::python {

namespace {

// Indexed by TPythonType, so the entries must keep the enum's order: ptBool is 11 and finds
// "bool".
constexpr const char* kPythonTypeNames[] = {
    "Unknown", "None", "type", "int", "float", "Unicode", "bytes", "binary", "datetime.date", "datetime.time",
    "datetime.datetime", "bool", "tuple", "list", "dict", "array.array", "dbtype", "description", "callable",
    "iterator", "specific", "NaN", "Infinity", "-Infinity",
};

// A base that is null or not a type matches nothing, so the caller simply goes on to its next
// test.
bool IsSubtypeOf(PyTypeObject* type, PyObject* base) {
  return base && PyType_Check(base) && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(base));
}

}  // namespace

const char* PythonTypeName(TPythonType kind) {
  return kind < std::size(kPythonTypeNames) ? kPythonTypeNames[kind] : kPythonTypeNames[ptUnknown];
}

TPythonType ClassifyPythonType(PyTypeObject* type) {
  // The order matters: bool before int, datetime before date.
  const TImportedClasses& imported = ImportedClasses();
  if (PyType_IsSubtype(type, &PyType_Type)) return ptType;
  if (PyType_IsSubtype(type, &PyBool_Type)) return ptBool;
  if (PyType_IsSubtype(type, &PyLong_Type)) return ptLong;
  if (PyType_IsSubtype(type, &PyUnicode_Type)) return ptUnicode;
  if (PyType_IsSubtype(type, &PyFloat_Type)) return ptFloat;
  if (PyType_IsSubtype(type, &PyTuple_Type)) return ptTuple;
  if (PyType_IsSubtype(type, &PyList_Type)) return ptList;
  if (PyType_IsSubtype(type, &PyDict_Type)) return ptDict;
  if (PyType_IsSubtype(type, &PyBytes_Type)) return ptBytes;
  if (PyType_IsSubtype(type, &BinaryType)) return ptBinary;
  if (IsSubtypeOf(type, imported.Array)) return ptArray;
  if (IsSubtypeOf(type, imported.DateTime)) return ptDateTime;
  if (IsSubtypeOf(type, imported.Date)) return ptDate;
  if (IsSubtypeOf(type, imported.Time)) return ptTime;
  if (PyType_IsSubtype(type, &DbTypesType)) return ptDbType;
  // The interpreter puts _PyObject_NextNotImplemented in the slot of a type that cannot iterate,
  // so a filled slot alone proves nothing.
  if (type->tp_iternext && type->tp_iternext != &_PyObject_NextNotImplemented) return ptIterator;
  return ptUnknown;
}

TPythonType ClassifyPythonObject(PyObject* object) {
  if (!object) return ptUnknown;
  if (object == Py_None) return ptNone;
  TPythonType kind = ClassifyPythonType(Py_TYPE(object));
  // The lookup can run a __getattr__ of the program, hence RunCallerCode. A callable iterator
  // stays ptIterator.
  if (kind == ptUnknown && RunCallerCode(PyObject_HasAttrString, object, "__call__")) kind = ptCallable;
  return kind;
}

Py_ssize_t CountArguments(PyObject* args, PyObject* kwargs) {
  Py_ssize_t count = 0;
  if (args && args != Py_None) count += PyTuple_Size(args);
  if (kwargs && kwargs != Py_None) count += PyDict_Size(kwargs);
  return count;
}

PyObject* TextToPy(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool PyToText(PyObject* object, std::string& text) {
  if (!PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "a str is required");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (!data) return false;
  // The bytes belong to the str object, so they are copied; the explicit size keeps embedded
  // zeros.
  text.assign(data, static_cast<size_t>(size));
  return true;
}

void PyToGivenText(PyObject* object, std::string& text, std::string_view what) {
  if (PyToText(object, text)) return;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw EPythonError();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Fetching clears the pending error, so PyObject_Str runs with none set, and hands over three
  // references, released below.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef reason(value ? PyObject_Str(value) : nullptr);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  std::string message = std::string(what) + " cannot be encoded";
  std::string detail;
  if (reason && PyToText(reason.Get(), detail)) message += ": " + detail;
  // Drops an error that reading the reason may have set; the message then goes out without the
  // detail.
  PyErr_Clear();
  throw EPythonModuleError("DataError", message);
}

}  // namespace kx::python
