// The `dbtype` type and the five DB type objects.
#include "python/Python_DbTypes.h"

#include <structmember.h>

#include <initializer_list>
#include <string>

#include "python/Python_Error.h"
#include "python/Python_Module.h"
#include "typemap/DBTypes.h"

namespace kx::python {

namespace {

// The families and their Oracle database type codes, in the order the
// codes are added (and iterated); BindsAs: the Python type whose values a
// parameter binds as when setinputsizes gives it the family's object (for
// NUMBER a number: the binding keeps an int or Decimal exact).
struct TDbTypeFamily {
  const char* Name;
  std::initializer_list<uint16_t> Codes;
  TPythonType BindsAs;
};

const TDbTypeFamily kDbTypeFamilies[] = {
    {"STRING", {101, 102, 103, 104, 122, 118, 119, 121}, ptUnicode},
    {"BINARY", {123, 124, 117, 120}, ptBytes},
    {"NUMBER", {105, 106, 107, 108, 109}, ptFloat},
    {"DATETIME", {111, 112, 113, 114}, ptDateTime},
    {"ROWID", {125, 126}, ptUnicode},
};

TPyDbTypesObject* AsDbTypes(PyObject* self) { return reinterpret_cast<TPyDbTypesObject*>(self); }

PyObject* DbTypesNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (self) {
    AsDbTypes(self)->Name = "";
    AsDbTypes(self)->Values = nullptr;
  }
  return self;
}

void DbTypesDealloc(PyObject* self) {
  Py_CLEAR(AsDbTypes(self)->Values);
  Py_TYPE(self)->tp_free(self);
}

PyObject* DbTypesStr(PyObject* self) {
  PyObject* values = AsDbTypes(self)->Values;
  return values ? PyObject_Str(values) : PyUnicode_FromString("{}");
}

Py_ssize_t DbTypesLength(PyObject* self) {
  PyObject* values = AsDbTypes(self)->Values;
  return values ? PyDict_Size(values) : 0;
}

PyObject* DbTypesItem(PyObject* self, Py_ssize_t index) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    PyObject* values = AsDbTypes(self)->Values;
    if (!values || index < 0 || index >= PyDict_Size(values)) {
      PyErr_SetString(PyExc_IndexError, "index out of range");
      throw EPythonError();
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    for (Py_ssize_t i = 0; PyDict_Next(values, &pos, &key, &value); ++i)  // borrowed
      if (i == index) return CheckPy(PyTuple_Pack(2, key, value));
    PyErr_SetString(PyExc_IndexError, "index out of range");
    throw EPythonError();
  });
}

int DbTypesContains(PyObject* self, PyObject* item) {
  return Guarded<int>("ProgrammingError", -1, [&] {
    PyObject* values = AsDbTypes(self)->Values;
    if (!values) return 0;
    if (PyLong_Check(item)) {
      const int found = PyDict_Contains(values, item);
      CheckPy(found);
      return found;
    }
    if (PyUnicode_Check(item)) {
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(values, &pos, &key, &value)) {  // borrowed
        const int equal = RunCallerCode(PyObject_RichCompareBool, value, item, Py_EQ);
        CheckPy(equal);
        if (equal) return 1;
      }
      return 0;
    }
    throw EPythonModuleError("NotSupportedError", "incorrect argument type");
  });
}

PySequenceMethods gDbTypesSequence{};

PyMemberDef gDbTypesMembers[] = {
    {"name", T_STRING, offsetof(TPyDbTypesObject, Name), READONLY, nullptr},
    {"values", T_OBJECT, offsetof(TPyDbTypesObject, Values), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

void AddDbTypes(PyObject* module) {
  for (const TDbTypeFamily& family : kDbTypeFamilies) {
    TPyRef object(CheckPy(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&DbTypesType))));
    TPyRef values(CheckPy(PyDict_New()));
    for (uint16_t code : family.Codes) {
      const TDBTypeInfo* info = DBTypeInfos() ? DBTypeInfos()->FindTypeInfo(code) : nullptr;
      if (!info) throw Exception("cannot find type info for " + std::to_string(code));
      TPyRef key(CheckPy(PyLong_FromLong(code)));
      TPyRef name(CheckPy(TextToPy(info->Name)));
      CheckPy(PyDict_SetItem(values.Get(), key.Get(), name.Get()));
    }
    AsDbTypes(object.Get())->Values = values.Release();
    AsDbTypes(object.Get())->Name = family.Name;
    CheckPy(PyModule_AddObjectRef(module, family.Name, object.Get()));
  }
  CheckPy(PyModule_AddObjectRef(module, "binary", reinterpret_cast<PyObject*>(&BinaryType)));
}

TPythonType DbTypeBindKind(PyObject* object) {
  if (!object || !PyObject_TypeCheck(object, &DbTypesType)) return ptUnknown;
  // The family is known by its name, a constant of the table (a dbtype
  // made by the user has the empty name).
  for (const TDbTypeFamily& family : kDbTypeFamilies)
    if (AsDbTypes(object)->Name == family.Name) return family.BindsAs;
  return ptUnknown;
}

PyTypeObject DbTypesType{};

void FillDbTypesType() {
  PyTypeObject& t = DbTypesType;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.dbtype";
  t.tp_basicsize = sizeof(TPyDbTypesObject);
  t.tp_itemsize = 0;
  t.tp_dealloc = DbTypesDealloc;
  gDbTypesSequence.sq_length = DbTypesLength;
  gDbTypesSequence.sq_item = DbTypesItem;
  gDbTypesSequence.sq_contains = DbTypesContains;
  t.tp_as_sequence = &gDbTypesSequence;
  t.tp_str = DbTypesStr;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "Type objects are used to establish type correspondence between the columns of\n"
              "a result and the values a program works with.\n"
              "\n"
              "    STRING: This type object describes columns in a database that are string-based.\n"
              "    BINARY: This type object describes binary columns in a database.\n"
              "    NUMBER: This type object describes numeric columns in a database.\n"
              "    DATETIME: This type object describes date/time columns in a database.\n"
              "    ROWID: This type object describes the `row ID` column in a database.\n";
  t.tp_members = gDbTypesMembers;
  t.tp_new = DbTypesNew;
}

}  // namespace kx::python
