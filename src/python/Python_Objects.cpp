// Values of Oracle object types to and from Python (see Python_Objects.h).
//
// Attributes and elements are reached through the object values' paths
// ("ADDR.STREET", "[3]"), whose slots hold the call interface's forms: a
// NUMBER's 22 bytes, a DATE's 7 (16-bit year in host order, month, day,
// hour, minute, second), a string handle.  Numbers are read and written
// from those bytes through their decimal text, so no digit is lost.
#include "python/Python_Objects.h"

#include <datetime.h>

#include <cstring>
#include <string>

#include "core/KxCollation.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/objects/OraObjects.h"
#include "python/Python_Connection.h"
#include "python/Python_Cursor.h"
#include "python/Python_Error.h"

namespace kx::python {

namespace {

[[noreturn]] void ObjDataError(const std::string& message) { throw EPythonModuleError("DataError", message); }
[[noreturn]] void ObjNotSupported(const std::string& message) {
  throw EPythonModuleError("NotSupportedError", message);
}

void ObjNeedDateTimeApi() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw EPythonError();
  }
}

// A module attribute kept for the life of the process (the modules are
// never unloaded).
PyObject* ObjModuleAttr(const char* module, const char* name) {
  TPyRef imported(CheckPy(PyImport_ImportModule(module)));
  return CheckPy(PyObject_GetAttrString(imported.Get(), name));
}

PyObject* ObjDecimalClass() {
  static PyObject* cls = nullptr;
  if (!cls) cls = ObjModuleAttr("decimal", "Decimal");
  return cls;
}

PyObject* ObjNamedTupleFunction() {
  static PyObject* function = nullptr;
  if (!function) function = ObjModuleAttr("collections", "namedtuple");
  return function;
}

std::string ObjTypeName(const TOraType* type) { return type ? type->Name : std::string("object type"); }

std::string ObjPyTypeName(PyObject* object) { return Py_TYPE(object)->tp_name; }

// The path of a collection's element.
std::string ObjElementPath(int32_t index) { return "[" + std::to_string(index) + "]"; }

bool ObjIsRawAttr(const TAttribute& attr) {
  // A RAW attribute's string holds its bytes as the image carries them;
  // character attributes carry their own type as the sub data type.
  return attr.DataType == dtString && attr.SubDataType == 0;
}

// What an attribute of a type no Python value is made of holds.
std::string ObjAttrKind(uint16_t dataType) {
  switch (dataType) {
    case dtTimeStamp: return "a TIMESTAMP";
    case dtTimeStampTZ: return "a TIMESTAMP WITH TIME ZONE";
    case dtTimeStampLTZ: return "a TIMESTAMP WITH LOCAL TIME ZONE";
    case dtIntervalYM: return "an INTERVAL YEAR TO MONTH";
    case dtIntervalDS: return "an INTERVAL DAY TO SECOND";
    case dtOraBlob: return "a BLOB";
    case dtOraClob:
    case dtWideOraClob: return "a CLOB";
    case dtBFile:
    case dtCFile: return "a BFILE";
    case dtXML: return "an XMLType";
    case dtAnyData: return "an ANYDATA";
    default: return "of data type " + std::to_string(dataType);
  }
}

// The call interface's type code of RAW contents (Oracle's published value).
constexpr uint16_t kObjTcRaw = 95;

bool ObjIsBinaryFloat(const TAttribute& attr) {
  return attr.SubDataType == dtBinaryFloat || attr.SubDataType == dtBinaryDouble;
}

// ---- to Python ----

class TObjectReader {
 public:
  explicit TObjectReader(TPythonConnection& connection) : FConnection(connection) {}

  PyObject* Value(TSharedObject* value) {
    if (!value) Py_RETURN_NONE;
    if (auto* xml = dynamic_cast<TOraXML*>(value)) {
      if (xml->GetIsNull()) Py_RETURN_NONE;
      const std::string text = xml->GetAsString();
      return CheckPy(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    }
    if (auto* any = dynamic_cast<TOraAnyData*>(value)) return AnyData(*any);
    auto* object = dynamic_cast<TOraObject*>(value);
    if (!object || object->GetIsNull()) Py_RETURN_NONE;
    if (auto* array = dynamic_cast<TOraArray*>(object)) return Collection(*array);
    return Object(*object);
  }

 private:
  PyObject* AnyData(TOraAnyData& any) {
    if (any.GetIsNull() || any.GetValueIsNull()) Py_RETURN_NONE;
    switch (any.GetValueType()) {
      case dtObject: return Object(*any.GetAsObject());
      case dtReference: {
        TOraRef* ref = any.GetAsRef();
        if (!ref || ref->GetIsNull()) Py_RETURN_NONE;
        return Object(*ref);
      }
      case dtArray:
      case dtTable: return Collection(*any.GetAsArray());
      case dtSQLTimeStamp:
      case dtTimeStamp:
      case dtTimeStampTZ:
      case dtTimeStampLTZ: return TimeStamp(any.GetAsTimeStamp());
      case dtIntervalYM:
      case dtIntervalDS: return Interval(any.GetAsInterval());
      case dtOraBlob:
      case dtOraClob:
      case dtWideOraClob: return Lob(any.GetAsLob());
      default: break;
    }
    if (any.GetValueTypeCode() == kObjTcRaw) {
      const TBytes bytes = any.GetAsBytes();
      return CheckPy(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
    }
    TObjLocation where;
    where.Attribute = const_cast<TAttribute*>(any.GetValueAttribute());
    where.Value = const_cast<void*>(any.GetValueSlot());
    where.IndValue = 0;
    return Scalar(any, where, "of ANYDATA", -1);
  }

  PyObject* Object(TOraObject& object) {
    if (!object.OraType()) throw Exception(SObjTypeNotDefined);
    TOraType& type = *object.OraType();
    const int32_t count = type.AttributeCount();
    TPyRef items(CheckPy(RunCallerCode(PyTuple_New, count)));
    for (int32_t i = 0; i < count; ++i) {
      TAttribute& attr = *type.GetAttribute(i);
      PyTuple_SET_ITEM(items.Get(), i, Attribute(object, attr));
    }
    TPyRef cls(ClassOf(type));
    return CheckPy(RunCallerCode(PyObject_Call, cls.Get(), items.Get(), nullptr));
  }

  PyObject* Attribute(TOraObject& object, TAttribute& attr) {
    const std::string& name = attr.Name;
    switch (attr.DataType) {
      case dtReference: {
        TOraRef* ref = object.GetAttrAsRef(name);
        if (!ref || ref->GetIsNull()) Py_RETURN_NONE;
        return Object(*ref);
      }
      case dtObject:
        if (object.LocateAttribute(name, false, false).IndValue != 0) Py_RETURN_NONE;
        return Object(*object.GetAttrAsObject(name));
      case dtArray:
      case dtTable:
        if (object.LocateAttribute(name, false, false).IndValue != 0) Py_RETURN_NONE;
        return Collection(*object.GetAttrAsArray(name));
      default:
        return Scalar(object, object.LocateAttribute(name, false, false), name, -1);
    }
  }

  PyObject* Collection(TOraArray& array) {
    if (!array.OraType() || !array.OraType()->Element()) throw Exception(SObjTypeNotDefined);
    TAttribute& element = *array.OraType()->Element();
    const int32_t size = array.GetSize();
    TPyRef list(CheckPy(RunCallerCode(PyList_New, size)));
    for (int32_t i = 0; i < size; ++i) PyList_SET_ITEM(list.Get(), i, Element(array, element, i));
    return list.Release();
  }

  PyObject* Element(TOraArray& array, TAttribute& element, int32_t index) {
    switch (element.DataType) {
      case dtReference: {
        TOraRef* ref = array.GetItemAsRef(index);
        if (!ref || ref->GetIsNull()) Py_RETURN_NONE;
        return Object(*ref);
      }
      case dtObject:
        if (array.GetItemIsNull(index)) Py_RETURN_NONE;
        return Object(*array.GetItemAsObject(index));
      case dtArray:
      case dtTable:
        if (array.GetItemIsNull(index)) Py_RETURN_NONE;
        return Collection(*array.GetItemAsArray(index));
      default: {
        const std::string path = ObjElementPath(index);
        return Scalar(array, array.LocateAttribute(path, false, false), path, index);
      }
    }
  }

  // index: the element's for a collection's element, else -1.
  PyObject* Scalar(TOraObject& owner, const TObjLocation& where, const std::string& path, int32_t index) {
    if (where.IndValue != 0 || !where.Value || !where.Attribute) Py_RETURN_NONE;
    const TAttribute& attr = *where.Attribute;
    switch (attr.DataType) {
      case dtString:
      case dtWideString: {
        const std::string text = owner.ReadString(attr, where.Value, where.IndValue);
        if (ObjIsRawAttr(attr)) return CheckPy(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        return CheckPy(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
      }
      case dtInt32:
      case dtInt64:
      case dtFloat: {
        if (ObjIsBinaryFloat(attr)) return CheckPy(PyFloat_FromDouble(owner.ReadFloat(attr, where.Value, 0)));
        TOCINumberValue number;
        std::memcpy(&number, where.Value, sizeof number);
        if (number.Length < 1 || number.Length > kOraNumberMaxBytes)
          ObjDataError("attribute " + path + " holds no valid NUMBER");
        if (TOCINumber::IsInfinity(number.Value()))
          return CheckPy(PyFloat_FromDouble(TOCINumber::ToDouble(number.Value())));
        const std::string text = TOCINumber::ToText(number.Value());
        if (text.find('.') == std::string::npos) return CheckPy(PyLong_FromString(text.c_str(), nullptr, 10));
        return CheckPy(PyObject_CallFunction(ObjDecimalClass(), "s", text.c_str()));
      }
      case dtDateTime: {
        uint8_t b[7];
        std::memcpy(b, where.Value, sizeof b);
        int16_t year;
        std::memcpy(&year, b, sizeof year);
        ObjNeedDateTimeApi();
        // datetime checks every field and raises ValueError for a date
        // that does not exist.
        return CheckPy(PyDateTime_FromDateAndTime(year, b[2], b[3], b[4], b[5], b[6], 0));
      }
      case dtTimeStamp:
      case dtTimeStampTZ:
      case dtTimeStampLTZ:
        return TimeStamp(index < 0 ? owner.GetAttrAsTimeStamp(path)
                                   : static_cast<TOraArray&>(owner).GetItemAsTimeStamp(index));
      case dtIntervalYM:
      case dtIntervalDS:
        return Interval(index < 0 ? owner.GetAttrAsInterval(path)
                                  : static_cast<TOraArray&>(owner).GetItemAsInterval(index));
      case dtOraBlob:
      case dtOraClob:
      case dtWideOraClob:
        return Lob(index < 0 ? owner.GetAttrAsLob(path) : static_cast<TOraArray&>(owner).GetItemAsLob(index));
      default:
        ObjNotSupported("attribute " + path + " of " + ObjTypeName(owner.OraType()) + " is " +
                        ObjAttrKind(attr.DataType) + ", which cannot be read as a Python value yet");
    }
  }

  // As the module gives TIMESTAMP columns: the value's own date and time,
  // microseconds kept, no zone.
  static PyObject* TimeStamp(TOraTimeStamp* value) {
    if (!value || value->GetIsNull()) Py_RETURN_NONE;
    int16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t nanoseconds;
    value->GetDate(year, month, day);
    value->GetTime(hour, minute, second, nanoseconds);
    ObjNeedDateTimeApi();
    return CheckPy(PyDateTime_FromDateAndTime(year, month, day, hour, minute, second,
                                              static_cast<int>(nanoseconds / 1000)));
  }

  // As the module gives INTERVAL columns: DAY TO SECOND as timedelta,
  // YEAR TO MONTH as its text.
  static PyObject* Interval(TOraInterval* value) {
    if (!value || value->GetIsNull()) Py_RETURN_NONE;
    if (value->DescriptorType() == static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM)) {
      const std::string text = value->GetAsString();
      return CheckPy(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    int32_t days, hours, minutes, seconds, nanoseconds;
    value->GetDaySecond(days, hours, minutes, seconds, nanoseconds);
    ObjNeedDateTimeApi();
    const int64_t secondsOfDay = static_cast<int64_t>(hours) * 3600 + minutes * 60 + seconds;
    return CheckPy(PyDelta_FromDSU(days, static_cast<int>(secondsOfDay), nanoseconds / 1000));
  }

  // A CLOB or NCLOB as str, a BLOB as bytes; a BFILE is refused (the
  // module reads no BFILE).
  static PyObject* Lob(TOraLob* lob) {
    if (!lob) Py_RETURN_NONE;
    if (dynamic_cast<TOraFile*>(lob)) ObjNotSupported("BFILE values cannot be read as Python values");
    const uint32_t size = lob->GetSize();
    std::string body(size, '\0');
    if (size) lob->Read(0, size, body.data());
    if (lob->LobType == ltBlob)
      return CheckPy(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
    if (lob->IsUnicode()) {
      int order = -1;  // the engine's UTF-16 is in host order
      return CheckPy(PyUnicode_DecodeUTF16(body.data(), static_cast<Py_ssize_t>(body.size() / 2 * 2), "strict", &order));
    }
    return CheckPy(PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), "strict"));
  }

  // The class of the type's values on this connection; made on first use.
  // It is found by the type's name and attribute names together: a type
  // dropped and made again under its name with other attributes gets a
  // class of its own, and a value keeps the names of the type it was read
  // as.  A new reference: the caller's code run while a value is made may
  // drop the connection's classes.
  PyObject* ClassOf(TOraType& type) {
    if (!FConnection.ObjectClasses) FConnection.ObjectClasses = TPyRef(CheckPy(RunCallerCode(PyDict_New)));
    // Held: an allocation below may run the program's finalizers.
    TPyRef classesRef(Py_NewRef(FConnection.ObjectClasses.Get()));
    PyObject* classes = classesRef.Get();
    const int32_t count = type.AttributeCount();
    TPyRef typeName(CheckPy(PyUnicode_DecodeUTF8(type.Name.data(), static_cast<Py_ssize_t>(type.Name.size()), "replace")));
    TPyRef key(CheckPy(RunCallerCode(PyTuple_New, count + 1)));
    PyTuple_SET_ITEM(key.Get(), 0, Py_NewRef(typeName.Get()));
    for (int32_t i = 0; i < count; ++i) {
      const std::string& name = type.GetAttribute(i)->Name;
      PyTuple_SET_ITEM(key.Get(), i + 1,
                       CheckPy(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace")));
    }
    if (PyObject* found = PyDict_GetItemWithError(classes, key.Get())) return Py_NewRef(found);
    if (PyErr_Occurred()) throw EPythonError();
    TPyRef names(CheckPy(RunCallerCode(PyTuple_GetSlice, key.Get(), 1, count + 1)));
    TPyRef cls(MakeClass(ClassName(type.Name), names.Get()));
    if (!cls) {
      // A name Python does not take for a class (a keyword): a plain one.
      PyErr_Clear();
      cls = TPyRef(MakeClass("Object", names.Get()));
      if (!cls) throw EPythonError();
    }
    CheckPy(PyObject_SetAttrString(cls.Get(), "typename", typeName.Get()));
    CheckPy(PyDict_SetItem(classes, key.Get(), cls.Get()));
    return cls.Release();
  }

  static PyObject* MakeClass(const std::string& name, PyObject* fields) {
    TPyRef args(Py_BuildValue("(sO)", name.c_str(), fields));
    TPyRef kwargs(Py_BuildValue("{s:O}", "rename", Py_True));
    if (!args || !kwargs) return nullptr;
    return RunCallerCode(PyObject_Call, ObjNamedTupleFunction(), args.Get(), kwargs.Get());
  }

  // The type's own name (after the schema) as an identifier.
  static std::string ClassName(const std::string& fullName) {
    const size_t dot = fullName.rfind('.');
    std::string name;
    for (char c : fullName.substr(dot == std::string::npos ? 0 : dot + 1)) {
      if (c == '"') continue;
      const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      name += word ? c : '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(0, "T_");
    return name;
  }

  TPythonConnection& FConnection;
};

// ---- from Python ----

class TObjectWriter {
 public:
  void Fill(TOraObject& value, PyObject* object) {
    if (auto* xml = dynamic_cast<TOraXML*>(&value)) {
      if (!PyUnicode_Check(object)) ObjDataError("an XMLType value is a str, not " + ObjPyTypeName(object));
      xml->SetAsString(Text(object));
      return;
    }
    if (auto* any = dynamic_cast<TOraAnyData*>(&value)) {
      AnyData(*any, object);
      return;
    }
    if (dynamic_cast<TOraRef*>(&value)) ObjDataError("a REF takes None only: a Python value has no REF");
    value.AllocObject();
    if (auto* array = dynamic_cast<TOraArray*>(&value)) {
      Collection(*array, object);
      return;
    }
    Object(value, "", *value.OraType(), object);
    value.SetIsNull(false);
  }

 private:
  static std::string Text(PyObject* text) {
    std::string result;
    if (!PyToText(text, result)) throw EPythonError();
    return result;
  }

  // Writes the attributes of `type` from a tuple or dict into target at
  // the path prefix (an embedded object's "NAME." or "").
  void Object(TOraObject& target, const std::string& prefix, TOraType& type, PyObject* object) {
    const int32_t count = type.AttributeCount();
    const std::string what = prefix.empty() ? type.Name : prefix.substr(0, prefix.size() - 1);
    if (PyTuple_Check(object)) {
      const Py_ssize_t given = PyTuple_GET_SIZE(object);
      if (given != count)
        ObjDataError(what + " takes " + std::to_string(count) + " attribute values, " + std::to_string(given) +
                     " given");
      for (int32_t i = 0; i < count; ++i)
        Attribute(target, prefix, *type.GetAttribute(i), PyTuple_GET_ITEM(object, i));
      return;
    }
    if (PyDict_Check(object)) {
      // A copy is read: an attribute value's own code (a Decimal's
      // __format__) may change the caller's dict while it is written.
      TPyRef items(CheckPy(PyDict_Copy(object)));
      if (PyDict_Size(items.Get()) != count)
        ObjDataError(what + " takes " + std::to_string(count) + " attribute values, " +
                     std::to_string(PyDict_Size(items.Get())) + " given");
      std::vector<bool> seen(static_cast<size_t>(count), false);
      PyObject* key;
      PyObject* item;
      Py_ssize_t pos = 0;
      while (PyDict_Next(items.Get(), &pos, &key, &item)) {  // borrowed from the copy
        if (!PyUnicode_Check(key)) ObjDataError(what + ": attribute names are str, not " + ObjPyTypeName(key));
        const std::string name = Text(key);
        int32_t index = -1;
        for (int32_t i = 0; i < count && index < 0; ++i)
          if (AnsiUpperCase(type.GetAttribute(i)->Name) == AnsiUpperCase(name)) index = i;
        if (index < 0) ObjDataError(what + " has no attribute " + name);
        if (seen[static_cast<size_t>(index)]) ObjDataError(what + ": attribute " + name + " is given twice");
        seen[static_cast<size_t>(index)] = true;
        Attribute(target, prefix, *type.GetAttribute(index), item);
      }
      return;
    }
    ObjDataError(what + " takes a tuple or dict, not " + ObjPyTypeName(object));
  }

  // The contents of an ANYDATA from a Python scalar or named tuple: int
  // and Decimal as NUMBER (exactly), float as BINARY_DOUBLE (NUMBER would
  // round its binary value), str as VARCHAR2, bytes as RAW, datetime and
  // date as TIMESTAMP (WITH TIME ZONE when the datetime is aware), a named
  // tuple of an object class this module made as that object.
  void AnyData(TOraAnyData& any, PyObject* item) {
    any.AllocObject();
    ObjNeedDateTimeApi();
    if (PyBool_Check(item)) ObjDataError("an ANYDATA value takes no bool");
    if (PyLong_Check(item) || RunCallerCode(PyObject_IsInstance, item, ObjDecimalClass()) == 1) {
      TOCINumberValue number{};
      NumberOf(item, number, "ANYDATA");
      any.SetAsNumber(&number);
      return;
    }
    if (PyErr_Occurred()) throw EPythonError();
    if (PyFloat_Check(item)) {
      any.SetAsBinaryDouble(PyFloat_AS_DOUBLE(item));
      return;
    }
    if (PyUnicode_Check(item)) {
      any.SetAsAnsiString(Text(item));
      return;
    }
    if (PyBytes_Check(item)) {
      const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(item));
      any.SetAsBytes(TBytes(data, data + PyBytes_GET_SIZE(item)));
      return;
    }
    if (PyDate_Check(item)) {
      const bool aware = PyDateTime_Check(item) && DateTimeZone(item) != nullptr;
      TSharedRef<TOraTimeStamp> stamp = TOraTimeStamp::Create(any.SvcCtx(), aware ? dtTimeStampTZ : dtTimeStamp);
      WriteTimeStamp(*stamp, item, "ANYDATA");
      any.SetAsTimeStamp(stamp.Get());
      return;
    }
    if (PyTuple_Check(item)) {
      TPyRef name(RunCallerCode(PyObject_GetAttrString, reinterpret_cast<PyObject*>(Py_TYPE(item)), "typename"));
      if (!name || !PyUnicode_Check(name.Get())) {
        PyErr_Clear();
        ObjDataError("an ANYDATA value takes an object only as a named tuple whose class has a typename, not " +
                     ObjPyTypeName(item));
      }
      TSharedRef<TOraType> type = TOraType::FindOrCreate(any.SvcCtx(), Text(name.Get()));
      if (type->DataType != dtObject) ObjDataError(type->Name + " is no object type");
      TSharedRef<TOraObject> contents = CreateOraObjectValue(any.SvcCtx(), dtObject, type.Get());
      Fill(*contents, item);
      any.SetAsObject(contents.Get());
      return;
    }
    ObjDataError("an ANYDATA value takes an int, Decimal, float, str, bytes, datetime, date or object, not " +
                 ObjPyTypeName(item));
  }

  // An int or Decimal as a NUMBER, exactly, from its plain decimal text.
  void NumberOf(PyObject* item, TOCINumberValue& number, const std::string& path) {
    const bool isDecimal = !PyLong_Check(item);
    TPyRef format(CheckPy(PyUnicode_FromString(isDecimal ? "f" : "d")));
    TPyRef text(CheckPy(RunCallerCode(PyObject_Format, item, format.Get())));
    try {
      TOCINumber::FromText(Text(text.Get()), number);
    } catch (const Exception& e) {
      ObjDataError(path + ": " + e.Message());
    }
  }

  // The tzinfo of an aware datetime (borrowed), else null.
  static PyObject* DateTimeZone(PyObject* item) {
    PyObject* zone = reinterpret_cast<PyDateTime_DateTime*>(item)->hastzinfo
                         ? reinterpret_cast<PyDateTime_DateTime*>(item)->tzinfo
                         : nullptr;
    return zone == Py_None ? nullptr : zone;
  }

  // A datetime or date into a timestamp, microseconds kept; an aware
  // datetime's offset becomes the zone (TIMESTAMP WITH TIME ZONE), a naive
  // one takes the session's.
  void WriteTimeStamp(TOraTimeStamp& stamp, PyObject* item, const std::string& path) {
    ObjNeedDateTimeApi();
    if (!PyDate_Check(item)) ObjDataError(path + " takes a datetime or date, not " + ObjPyTypeName(item));
    const bool hasTime = PyDateTime_Check(item);
    std::string zone;
    if (hasTime && DateTimeZone(item)) {
      TPyRef offset(CheckPy(RunCallerCode(PyObject_CallMethod, item, "utcoffset", nullptr)));
      if (offset.Get() != Py_None) {
        int64_t seconds = static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(offset.Get())) * 86400 +
                          PyDateTime_DELTA_GET_SECONDS(offset.Get());
        if (PyDateTime_DELTA_GET_MICROSECONDS(offset.Get()) != 0 || seconds % 60 != 0)
          ObjDataError(path + ": a time zone offset is whole minutes");
        const char sign = seconds < 0 ? '-' : '+';
        if (seconds < 0) seconds = -seconds;
        zone = sign + std::to_string(seconds / 3600) + ":" + std::to_string(seconds / 60 % 60);
      }
    }
    stamp.Construct(static_cast<int16_t>(PyDateTime_GET_YEAR(item)), static_cast<uint8_t>(PyDateTime_GET_MONTH(item)),
                    static_cast<uint8_t>(PyDateTime_GET_DAY(item)),
                    static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_HOUR(item) : 0),
                    static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_MINUTE(item) : 0),
                    static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_SECOND(item) : 0),
                    static_cast<uint32_t>(hasTime ? PyDateTime_DATE_GET_MICROSECOND(item) : 0) * 1000, zone);
  }

  // A timedelta into a DAY TO SECOND interval (every field of one sign),
  // a str of the interval's text into either kind.
  static void WriteInterval(TOraInterval& interval, PyObject* item, const std::string& path) {
    ObjNeedDateTimeApi();
    if (PyUnicode_Check(item)) {
      interval.SetAsString(Text(item));
      return;
    }
    if (!PyDelta_Check(item) || interval.DescriptorType() == static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM))
      ObjDataError(path + " takes " +
                   (interval.DescriptorType() == static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM) ? "a str"
                                                                                             : "a timedelta or str") +
                   ", not " + ObjPyTypeName(item));
    // timedelta keeps days signed and seconds and microseconds positive.
    interval.SetDaySecondOfSpan(PyDateTime_DELTA_GET_DAYS(item), PyDateTime_DELTA_GET_SECONDS(item),
                                PyDateTime_DELTA_GET_MICROSECONDS(item));
  }

  // A str into a CLOB or NCLOB, bytes into a BLOB.
  static void WriteLob(TOraLob& lob, PyObject* item, const std::string& path) {
    if (dynamic_cast<TOraFile*>(&lob)) ObjNotSupported(path + " is a BFILE, which cannot be bound from a Python value");
    std::string body;
    if (lob.LobType == ltBlob) {
      if (!PyBytes_Check(item)) ObjDataError(path + " takes bytes, not " + ObjPyTypeName(item));
      body.assign(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)));
    } else {
      if (!PyUnicode_Check(item)) ObjDataError(path + " takes a str, not " + ObjPyTypeName(item));
      if (lob.IsUnicode()) {
        TPyRef wide(CheckPy(PyUnicode_AsUTF16String(item)));
        // Without its byte-order mark, in host order.
        body.assign(PyBytes_AS_STRING(wide.Get()) + 2, static_cast<size_t>(PyBytes_GET_SIZE(wide.Get()) - 2));
      } else {
        body = Text(item);
      }
    }
    lob.Clear();
    if (!body.empty()) lob.Write(0, static_cast<uint32_t>(body.size()), body.data());
  }

  void Attribute(TOraObject& target, const std::string& prefix, TAttribute& attr, PyObject* item) {
    const std::string path = prefix + attr.Name;
    if (item == Py_None) {
      target.SetAttrIsNull(path, true);
      return;
    }
    switch (attr.DataType) {
      case dtObject: {
        auto* nested = static_cast<TOraType*>(attr.ObjectType());
        if (!nested) ObjNotSupported("attribute " + path + " has no type description");
        target.LocateAttribute(path, true, true);
        Object(target, path + ".", *nested, item);
        return;
      }
      case dtArray:
      case dtTable: {
        if (!PyList_Check(item)) ObjDataError("attribute " + path + " takes a list, not " + ObjPyTypeName(item));
        target.LocateAttribute(path, true, true);
        Collection(*target.GetAttrAsArray(path), item);
        return;
      }
      case dtReference:
        ObjDataError("attribute " + path + " is a REF and takes None only");
      default: {
        const TObjLocation where = target.LocateAttribute(path, true, true);
        Scalar(target, attr, where.Value, item, path, path, -1);
      }
    }
  }

  void Collection(TOraArray& array, PyObject* object) {
    const std::string what = ObjTypeName(array.OraType());
    if (!PyList_Check(object)) ObjDataError(what + " takes a list, not " + ObjPyTypeName(object));
    if (!array.OraType() || !array.OraType()->Element()) throw Exception(SObjTypeNotDefined);
    TAttribute& element = *array.OraType()->Element();
    const Py_ssize_t count = PyList_GET_SIZE(object);
    // A VARRAY's type gives its limit; the call interface refuses the
    // element past it only with a bare status.
    const int32_t limit = array.OraType()->Size;
    if (array.OraType()->DataType == dtArray && limit > 0 && count > limit)
      ObjDataError(what + " is a VARRAY of at most " + std::to_string(limit) + " elements, not " +
                   std::to_string(count));
    array.Clear();
    // A copy is read: an element's own code (a Decimal's __format__) may
    // change the caller's list while it is written.
    TPyRef items(CheckPy(PyList_AsTuple(object)));
    for (Py_ssize_t k = 0; k < count; ++k) {
      const auto i = static_cast<int32_t>(k);
      PyObject* item = PyTuple_GET_ITEM(items.Get(), k);  // borrowed from the copy
      const std::string path = what + ObjElementPath(i);
      if (item == Py_None) {
        array.SetItemIsNull(i, true);
        continue;
      }
      switch (element.DataType) {
        case dtObject: {
          TOraObject* member = array.GetItemAsObject(i);
          Object(*member, "", *member->OraType(), item);
          member->SetIsNull(false);
          break;
        }
        case dtArray:
        case dtTable: {
          // A list, even an empty one, is a collection: only None is NULL.
          TOraArray* member = array.GetItemAsArray(i);
          Collection(*member, item);
          member->SetIsNull(false);
          break;
        }
        case dtReference:
          ObjDataError(path + " is a REF and takes None only");
        default: {
          const TObjLocation where = array.LocateAttribute(ObjElementPath(i), true, true);
          Scalar(array, element, where.Value, item, path, ObjElementPath(i), i);
        }
      }
    }
  }

  // path names the value in messages; where is its path from owner and
  // index its element's index in a collection (else -1).
  void Scalar(TOraObject& owner, const TAttribute& attr, void* slot, PyObject* item, const std::string& path,
              const std::string& where, int32_t index) {
    if (!slot) ObjDataError(path + " has no room for a value");
    switch (attr.DataType) {
      case dtTimeStamp:
      case dtTimeStampTZ:
      case dtTimeStampLTZ:
        WriteTimeStamp(index < 0 ? *owner.GetAttrAsTimeStamp(where)
                                 : *static_cast<TOraArray&>(owner).GetItemAsTimeStamp(index),
                       item, path);
        return;
      case dtIntervalYM:
      case dtIntervalDS:
        WriteInterval(index < 0 ? *owner.GetAttrAsInterval(where)
                                : *static_cast<TOraArray&>(owner).GetItemAsInterval(index),
                      item, path);
        return;
      case dtOraBlob:
      case dtOraClob:
      case dtWideOraClob:
        WriteLob(index < 0 ? *owner.GetAttrAsLob(where) : *static_cast<TOraArray&>(owner).GetItemAsLob(index), item,
                 path);
        return;
      case dtString:
      case dtWideString: {
        if (ObjIsRawAttr(attr)) {
          if (!PyBytes_Check(item)) ObjDataError(path + " takes bytes, not " + ObjPyTypeName(item));
          owner.WriteString(attr, slot, std::string(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item))));
          return;
        }
        if (!PyUnicode_Check(item)) ObjDataError(path + " takes a str, not " + ObjPyTypeName(item));
        owner.WriteString(attr, slot, Text(item));
        return;
      }
      case dtInt32:
      case dtInt64:
      case dtFloat: {
        const bool isDecimal = RunCallerCode(PyObject_IsInstance, item, ObjDecimalClass()) == 1;
        if (PyErr_Occurred()) throw EPythonError();
        const bool isFloat = PyFloat_Check(item);
        if (!isFloat && !isDecimal && (!PyLong_Check(item) || PyBool_Check(item)))
          ObjDataError(path + " takes a number, not " + ObjPyTypeName(item));
        if (isFloat || ObjIsBinaryFloat(attr)) {
          const double value = RunCallerCode(PyFloat_AsDouble, item);
          if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
          owner.WriteFloat(attr, slot, value);
          return;
        }
        // Integers and decimals go exactly, from their plain decimal text.
        TOCINumberValue number{};
        NumberOf(item, number, path);
        std::memcpy(slot, &number, sizeof number);
        return;
      }
      case dtDateTime: {
        ObjNeedDateTimeApi();
        if (!PyDate_Check(item)) ObjDataError(path + " takes a datetime or date, not " + ObjPyTypeName(item));
        const bool hasTime = PyDateTime_Check(item);
        const auto year = static_cast<int16_t>(PyDateTime_GET_YEAR(item));
        uint8_t b[7];
        std::memcpy(b, &year, sizeof year);
        b[2] = static_cast<uint8_t>(PyDateTime_GET_MONTH(item));
        b[3] = static_cast<uint8_t>(PyDateTime_GET_DAY(item));
        b[4] = static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_HOUR(item) : 0);
        b[5] = static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_MINUTE(item) : 0);
        b[6] = static_cast<uint8_t>(hasTime ? PyDateTime_DATE_GET_SECOND(item) : 0);
        std::memcpy(slot, b, sizeof b);
        return;
      }
      default:
        ObjNotSupported(path + " is " + ObjAttrKind(attr.DataType) + ", which cannot be bound from a Python value yet");
    }
  }
};

}  // namespace

PyObject* ObjectValueToPython(TPythonConnection& connection, TSharedObject* value) {
  return TObjectReader(connection).Value(value);
}

bool HoldsReplacedType(const TFieldDescs& fields) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const auto* type = dynamic_cast<const TOraType*>(fields.Items(i)->ObjectType());
    if (type && type->Replaced) return true;
  }
  return false;
}

bool IsObjectInputSize(PyObject* size) { return size && PyUnicode_Check(size); }

bool WriteObjectParameter(TOraParamDesc& param, bool described, PyObject* inputSize,
                          const std::vector<TRowValue>& values, int32_t first, int32_t last) {
  TSharedRef<TOraType> type;
  uint16_t dataType = 0;
  if (IsObjectInputSize(inputSize)) {
    std::string name;
    if (!PyToText(inputSize, name)) throw EPythonError();
    type = TOraType::FindOrCreate(param.GetSvcCtx(), name);
    dataType = static_cast<uint16_t>(type->DataType);
  } else if (described && IsObjectValueType(param.GetDataType())) {
    dataType = param.GetDataType();
    if (auto* current = dynamic_cast<TOraObject*>(param.GetObject()))
      type = TSharedRef<TOraType>::Share(current->OraType());
  } else {
    return false;
  }
  if (!IsObjectValueType(dataType))
    ObjDataError(ObjTypeName(type.Get()) + " is no object, collection or opaque type");
  if (last > first) ObjNotSupported("an object parameter takes one value: object values are not bound as arrays");
  PyObject* object = first <= last ? values[static_cast<size_t>(first)].Object : nullptr;
  TSharedRef<TOraObject> value = CreateOraObjectValue(param.GetSvcCtx(), dataType, type.Get());
  if (object && object != Py_None) {
    TObjectWriter().Fill(*value, object);
  } else if (auto* array = dynamic_cast<TOraArray*>(value.Get())) {
    // A collection never allocated binds as an empty one: NULL needs an
    // instance whose indicator says so.
    array->AllocObject();
    array->SetIsNull(true);
  }
  if (param.GetDataType() != dataType) param.SetDataType(dataType);
  if (param.GetArraySize() != 1) param.SetArraySize(1);
  param.SetObject(value.Get());
  return true;
}

}  // namespace kx::python
