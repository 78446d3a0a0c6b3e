// The `binary` type: a holder of one bytes value, exported read-only through
// the buffer protocol.  The object keeps a buffer view whose `obj` is the
// bytes holder (a counted reference); the holder is never changed in place,
// so a view handed out stays valid while its own reference lives.
#include <cstring>

#include "python/Python_Error.h"
#include "python/Python_Module.h"

namespace kx::python {

namespace {

struct TPyBinaryObject {
  PyObject_HEAD
  Py_buffer* Value;  // owned; null when the object holds no value
};

void ReleaseValue(TPyBinaryObject* object) {
  Py_buffer* value = object->Value;
  object->Value = nullptr;
  if (value) {
    Py_XDECREF(value->obj);
    PyMem_Free(value);
  }
}

// The bytes holder a value becomes: a str's whole UTF-8 text, zero
// characters included; a bytes object itself; a copy of any other object
// offering a buffer.  New reference.
PyObject* HolderOf(PyObject* value) {
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) throw EPythonError();
    return CheckPy(PyBytes_FromStringAndSize(data, size));
  }
  if (PyBytes_CheckExact(value)) return Py_NewRef(value);
  if (PyObject_CheckBuffer(value)) {
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_ND) < 0) throw EPythonError();
    PyObject* holder = PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len);
    PyBuffer_Release(&view);
    return CheckPy(holder);
  }
  PyObject* cls = PyExc_BufferError;
  PyErr_SetString(cls, "incorrect argument type");
  throw EPythonError();
}

void SetValue(TPyBinaryObject* object, PyObject* value) {
  ReleaseValue(object);
  TPyRef holder(HolderOf(value));
  auto* view = static_cast<Py_buffer*>(PyMem_Calloc(1, sizeof(Py_buffer)));
  if (!view) throw std::bad_alloc();
  view->obj = holder.Release();
  view->buf = PyBytes_AS_STRING(view->obj);
  view->len = PyBytes_GET_SIZE(view->obj);
  view->itemsize = 1;
  view->readonly = 1;
  view->ndim = 1;
  object->Value = view;
}

// The bytes a comparison sees: a str's whole UTF-8 text, bytes, or another
// binary object's value; false for any other operand.
bool ComparedBytes(PyObject* other, const char*& data, Py_ssize_t& size) {
  if (PyUnicode_Check(other)) {
    data = PyUnicode_AsUTF8AndSize(other, &size);
    if (!data) throw EPythonError();
    return true;
  }
  if (PyBytes_Check(other)) {
    data = PyBytes_AS_STRING(other);
    size = PyBytes_GET_SIZE(other);
    return true;
  }
  if (PyObject_TypeCheck(other, &BinaryType)) {
    const Py_buffer* value = reinterpret_cast<TPyBinaryObject*>(other)->Value;
    data = value ? static_cast<const char*>(value->buf) : "";
    size = value ? value->len : 0;
    return true;
  }
  return false;
}

PyObject* BinaryNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (self) reinterpret_cast<TPyBinaryObject*>(self)->Value = nullptr;
  return self;
}

int BinaryInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded<int>("ProgrammingError", -1, [&] {
    if (CountArguments(args, kwargs) != 1)
      throw EPythonModuleError("ProgrammingError", "incorrect number of arguments");
    PyObject* value = PyTuple_Size(args) == 1 ? PyTuple_GetItem(args, 0) : PyDict_GetItemString(kwargs, "value");
    if (!value) throw EPythonModuleError("ProgrammingError", "incorrect number of arguments");
    SetValue(reinterpret_cast<TPyBinaryObject*>(self), value);
    return 0;
  });
}

void BinaryDealloc(PyObject* self) {
  ReleaseValue(reinterpret_cast<TPyBinaryObject*>(self));
  Py_TYPE(self)->tp_free(self);
}

PyObject* BinaryStr(PyObject* self) {
  const Py_buffer* value = reinterpret_cast<TPyBinaryObject*>(self)->Value;
  if (!value) return PyUnicode_FromString("b''");
  return PyObject_Str(value->obj);
}

PyObject* BinaryRepr(PyObject* self) {
  const Py_buffer* value = reinterpret_cast<TPyBinaryObject*>(self)->Value;
  if (!value) return PyUnicode_FromFormat("<%s object at %p; value=b''>", Py_TYPE(self)->tp_name, self);
  return PyUnicode_FromFormat("<%s object at %p; value=%S>", Py_TYPE(self)->tp_name, self, value->obj);
}

PyObject* BinaryCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!ComparedBytes(other, data, size)) Py_RETURN_NOTIMPLEMENTED;
    const char* own = nullptr;
    Py_ssize_t ownSize = 0;
    ComparedBytes(self, own, ownSize);
    const bool equal = size == ownSize && (own == data || std::memcmp(own, data, static_cast<size_t>(size)) == 0);
    return PyBool_FromLong(equal == (op == Py_EQ));
  });
}

int BinaryGetBuffer(PyObject* self, Py_buffer* view, int) {
  if (!view) {
    PyErr_SetObject(PyExc_BufferError, self);
    return -1;
  }
  const Py_buffer* value = reinterpret_cast<TPyBinaryObject*>(self)->Value;
  // A binary without a value exports an empty buffer of its own.
  *view = Py_buffer{};
  view->obj = Py_NewRef(value ? value->obj : self);
  view->buf = value ? value->buf : const_cast<char*>("");
  view->len = value ? value->len : 0;
  view->itemsize = 1;
  view->readonly = 1;
  view->ndim = 1;
  return 0;
}

PyObject* GetValueAttr(PyObject* self, void*) {
  const Py_buffer* value = reinterpret_cast<TPyBinaryObject*>(self)->Value;
  if (!value) Py_RETURN_NONE;
  return Py_NewRef(value->obj);
}

int SetValueAttr(PyObject* self, PyObject* value, void*) {
  return Guarded<int>("ProgrammingError", -1, [&] {
    if (!value) throw EPythonModuleError("ProgrammingError", "the value of a binary object cannot be deleted");
    SetValue(reinterpret_cast<TPyBinaryObject*>(self), value);
    return 0;
  });
}

PyGetSetDef gBinaryGetSet[] = {
    {"value", GetValueAttr, SetValueAttr,
     "The bytes the object holds; assigning a `str` (its UTF-8), `bytes`,\n"
     "`bytearray`, `array.array` or `binary` object replaces them.\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyBufferProcs gBinaryBuffer = {BinaryGetBuffer, nullptr};

}  // namespace

PyObject* ModuleBinary(PyObject*, PyObject* args) {
  return PyObject_CallObject(reinterpret_cast<PyObject*>(&BinaryType), args);
}

PyTypeObject BinaryType{};

void FillBinaryType() {
  PyTypeObject& t = BinaryType;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.binary";
  t.tp_basicsize = sizeof(TPyBinaryObject);
  t.tp_itemsize = 0;
  t.tp_dealloc = BinaryDealloc;
  t.tp_repr = BinaryRepr;
  t.tp_str = BinaryStr;
  t.tp_as_buffer = &gBinaryBuffer;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "This type object describes an object that holds binary data. By default, this\n"
              "object is used for the values of binary columns; `Binary` makes one from `str`,\n"
              "`bytes`, `bytearray`, `array.array` or another `binary` object.\n";
  t.tp_richcompare = BinaryCompare;
  t.tp_getset = gBinaryGetSet;
  t.tp_init = BinaryInit;
  t.tp_new = BinaryNew;
}

}  // namespace kx::python
