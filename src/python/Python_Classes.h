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
// they answer is new or borrowed.  Everything in this unit runs on a thread
// that holds the interpreter lock; nothing here has a lock of its own.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::python {

// One owned reference; empty when null.  Move-only.
class TPyRef {
 public:
  TPyRef() = default;
  // Takes over a new reference (null allowed).
  explicit TPyRef(PyObject* owned) : FObject(owned) {}
  ~TPyRef() { Py_XDECREF(FObject); }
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
    Py_XDECREF(old);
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
