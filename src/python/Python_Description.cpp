#include "python/Python_Description.h"

#include <structmember.h>

#include <cstring>

#include "engine/KxTableInfo.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "python/Python_Cursor.h"
#include "python/Python_Error.h"
#include "typemap/DBTypes.h"

namespace kx::python {

namespace {

TPyDescriptionObject* DescriptionOf(PyObject* self) { return reinterpret_cast<TPyDescriptionObject*>(self); }

constexpr Py_ssize_t kDescriptionItems = 7;

void SetName(TPyDescriptionObject* object, const std::string& name) {
  char* copy = static_cast<char*>(PyMem_Malloc(name.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, name.c_str(), name.size() + 1);
  PyMem_Free(object->Name);
  object->Name = copy;
}

PyObject* DescriptionNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (!self) return nullptr;
  auto* object = DescriptionOf(self);
  object->Name = nullptr;
  object->TypeCode = 0;
  for (PyObject** cell : {&object->DisplaySize, &object->InternalSize, &object->Precision, &object->Scale,
                          &object->NullOk})
    *cell = Py_NewRef(Py_None);
  return self;
}

int DescriptionInit(PyObject*, PyObject*, PyObject*) { return 0; }

void DescriptionDealloc(PyObject* self) {
  auto* object = DescriptionOf(self);
  PyMem_Free(object->Name);
  object->Name = nullptr;
  Py_CLEAR(object->DisplaySize);
  Py_CLEAR(object->InternalSize);
  Py_CLEAR(object->Precision);
  Py_CLEAR(object->Scale);
  Py_CLEAR(object->NullOk);
  Py_TYPE(self)->tp_free(self);
}

// An int member's text, "None" for None.
std::string MemberText(PyObject* value) {
  if (!value || value == Py_None) return "None";
  TPyRef text(CheckPy(PyObject_Str(value)));
  std::string result;
  if (!PyToText(text.Get(), result)) throw EPythonError();
  return result;
}

PyObject* DescriptionRepr(PyObject* self) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    auto* object = DescriptionOf(self);
    std::string typeName;
    if (object->TypeCode > 0 && object->TypeCode <= 0xFFFF) {
      if (const TDBTypeInfo* info = DBTypeInfos()->FindTypeInfo(static_cast<uint16_t>(object->TypeCode))) {
        typeName = " (" + info->Name + ")";
        for (char& c : typeName)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    }
    const std::string text = std::string("name=\"") + (object->Name ? object->Name : "") +
                             "\", type_code=" + std::to_string(object->TypeCode) + typeName +
                             ", display_size=" + MemberText(object->DisplaySize) +
                             ", internal_size=" + MemberText(object->InternalSize) +
                             ", precision=" + MemberText(object->Precision) + ", scale=" + MemberText(object->Scale) +
                             ", null_ok=" + (object->NullOk == Py_True ? "True" : "False");
    return CheckPy(PyUnicode_FromFormat("<description object at %p; %s>", self, text.c_str()));
  });
}

Py_ssize_t DescriptionLength(PyObject*) { return kDescriptionItems; }

PyObject* DescriptionItem(PyObject* self, Py_ssize_t index) {
  auto* object = DescriptionOf(self);
  switch (index) {
    case 0: return PyUnicode_DecodeUTF8(object->Name ? object->Name : "", object->Name ? static_cast<Py_ssize_t>(std::strlen(object->Name)) : 0, "replace");
    case 1: return PyLong_FromLong(object->TypeCode);
    case 2: return Py_NewRef(object->DisplaySize);
    case 3: return Py_NewRef(object->InternalSize);
    case 4: return Py_NewRef(object->Precision);
    case 5: return Py_NewRef(object->Scale);
    case 6: return Py_NewRef(object->NullOk);
    default:
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return nullptr;
  }
}

// Subscripts go through here so that a negative index is out of range, as
// every index outside 0..6 is, instead of counting from the end.
PyObject* DescriptionSubscript(PyObject* self, PyObject* key) {
  const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (index == -1 && PyErr_Occurred()) return nullptr;
  if (index < 0) {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return nullptr;
  }
  return DescriptionItem(self, index);
}

PyMappingMethods gDescriptionMapping = {DescriptionLength, DescriptionSubscript, nullptr};

PySequenceMethods gDescriptionSequence = {
    DescriptionLength, nullptr, nullptr, DescriptionItem, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMemberDef gDescriptionMembers[] = {
    {"name", T_STRING, offsetof(TPyDescriptionObject, Name), READONLY, "The name of the column in the rowset."},
    {"type_code", T_INT, offsetof(TPyDescriptionObject, TypeCode), READONLY, "The database type code."},
    {"display_size", T_OBJECT, offsetof(TPyDescriptionObject, DisplaySize), READONLY,
     "The actual length of the column in characters for a character column, None\notherwise.\n"},
    {"internal_size", T_OBJECT, offsetof(TPyDescriptionObject, InternalSize), READONLY,
     "The size in bytes used by the connector to store the column data.\n"},
    {"precision", T_OBJECT, offsetof(TPyDescriptionObject, Precision), READONLY,
     "The total number of significant digits for a numeric column, None otherwise.\n"},
    {"scale", T_OBJECT, offsetof(TPyDescriptionObject, Scale), READONLY,
     "The number of digits in the fractional part for a numeric column, None\notherwise.\n"},
    {"null_ok", T_OBJECT, offsetof(TPyDescriptionObject, NullOk), READONLY,
     "True if NULL values are allowed for the column, False otherwise.\n"},
    {nullptr, 0, 0, 0, nullptr},
};

// The record slot of a number field (an integer, a double, a NUMBER's
// object).
constexpr int32_t kNumberSlotSize = 8;

bool HasDisplaySize(uint16_t dataType) {
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtFixedChar:
    case dtFixedWideChar: case dtBytes: case dtExtBytes: case dtGuid:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsNumberTextField(const TFieldDesc& field) {
  const auto* kxField = dynamic_cast<const TKxFieldDesc*>(&field);
  return kxField && kxField->DBType == oraNumber && (field.DataType == dtString || field.DataType == dtExtString) &&
         (field.SubDataType == dtNumber || field.SubDataType == dtNumberFloating);
}

void FillDescriptionItem(PyObject* item, TFieldDesc& field) {
  auto* object = DescriptionOf(item);
  SetName(object, field.Name);
  auto* engineField = dynamic_cast<TKxFieldDesc*>(&field);
  object->TypeCode = engineField ? engineField->DBType : 0;
  const uint16_t dataType = field.GetDataType();
  const auto set = [](PyObject*& cell, PyObject* value) { Py_XSETREF(cell, CheckPy(value)); };
  // A text column's length in characters is the declared one; the field's
  // is in bytes of the session's character set, unless a type cast set it.
  int32_t displaySize = field.GetLength();
  if (engineField && !engineField->MapConverter && engineField->DBLength > 0 &&
      (dataType == dtString || dataType == dtExtString || dataType == dtWideString || dataType == dtExtWideString ||
       dataType == dtFixedChar || dataType == dtFixedWideChar))
    displaySize = engineField->DBLength;
  // A NUMBER read as its text is described as a NUMBER field: no display
  // size, the size of a number's slot.
  const bool numberText = IsNumberTextField(field);
  set(object->DisplaySize,
      HasDisplaySize(dataType) && !numberText ? PyLong_FromLong(displaySize) : Py_NewRef(Py_None));
  const bool decimal = dataType == dtBCD || dataType == dtFMTBCD;
  set(object->Precision, decimal ? PyLong_FromLong(field.GetLength()) : Py_NewRef(Py_None));
  set(object->Scale, decimal ? PyLong_FromLong(field.Scale) : Py_NewRef(Py_None));
  set(object->InternalSize, PyLong_FromLong(numberText ? kNumberSlotSize : field.Size));
  set(object->NullOk, PyBool_FromLong(!field.Required));
}

PyTypeObject DescriptionType{};

void FillDescriptionType() {
  PyTypeObject& t = DescriptionType;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.description";
  t.tp_basicsize = sizeof(TPyDescriptionObject);
  t.tp_itemsize = 0;
  t.tp_dealloc = DescriptionDealloc;
  t.tp_repr = DescriptionRepr;
  t.tp_as_sequence = &gDescriptionSequence;
  t.tp_as_mapping = &gDescriptionMapping;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "Describes a column in a rowset returned by the cursor.";
  t.tp_members = gDescriptionMembers;
  t.tp_init = DescriptionInit;
  t.tp_new = DescriptionNew;
}

}  // namespace kx::python
