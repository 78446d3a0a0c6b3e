#include "python/Python_Connection.h"

#include <structmember.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/KxTypes.h"
#include "crypto/KxSecureWipe.h"
#include "engine/KxProps.h"
#include "memdata/FieldDesc.h"
#include "net/KxHostIOHandler.h"
#include "oracle/call/OraConnectionString.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "python/Python_ConnectionString.h"
#include "python/Python_Cursor.h"
#include "python/Python_DbTypes.h"
#include "python/Python_Error.h"
#include "python/Python_Module.h"
#include "python/Python_Pool.h"
#include "typemap/DBTypes.h"

namespace kx::python {

namespace {

constexpr const char* kConnectionClosed = "connection is closed";

// The secure layers direct mode reaches: TLS for TCPS addresses, SSH for
// SSH ones.  It holds only settings, so one serves every connection of the
// process.  A forked child makes a new one (RenewHostIOHandler): the list
// of connections the inherited one keeps, and its lock, are the parent's.
TForkRenewed<TKxHostIOHandler> gHostIOHandler;
TKxIOHandler* HostIOHandler() { return &*gHostIOHandler; }

// The Oracle variant: a TOCIConnection, the Oracle keys, the engine
// connection's autocommit standing in for explicit transactions, and the
// default type casts.
class TPythonOracleConnection : public TPythonConnection {
 public:
  explicit TPythonOracleConnection(PyObject* object) : TPythonConnection(object) {}
  bool AlwaysInTransaction() const override { return true; }
  void BoundClose(TKxConnection& connection, bool on) override {
    auto* oracle = dynamic_cast<TOCIConnection*>(&connection);
    if (!oracle) return;
    if (on)
      oracle->BeginCloseBound();
    else
      oracle->EndCloseBound();
  }
  void Disconnect(TKxConnection& connection, bool settled) override {
    auto* oracle = dynamic_cast<TOCIConnection*>(&connection);
    if (oracle && settled)
      oracle->DisconnectAfterRollback();
    else
      connection.Disconnect();
  }
  char SessionDecimalCharacter() override {
    auto* oracle = dynamic_cast<TOCIConnection*>(EngineConnection());
    if (!oracle || !oracle->GetConnected()) return '.';
    if (TakeSessionSettingsChanged()) oracle->LoadSessionInfo();
    const std::string& characters = oracle->NlsValue(nlsNumericCharacters);
    return characters.empty() ? '.' : characters.front();
  }
  void ResetTypeCasts() override {
    TPythonConnection::ResetTypeCasts();
    // The most digits of a whole NUMBER column: NUMBER(38, -84).
    static constexpr int32_t kWholeNumberDigits = 38 + 84;
    struct TDefaultRule {
      uint16_t DBType;
      int32_t LengthMin, LengthMax, ScaleMin, ScaleMax;
      uint16_t DataType;
      const char* Format;
    };
    // NUMBER(1) to NUMBER(18) of scale 0 need no rule: the cursor's
    // commands fetch them as 64-bit integers (TPythonCursor::InitRecordSet).
    // Whole NUMBERs too wide for 64 bits (precision 19 to 38, and a
    // negative scale's NUMBER(p, -k), which the record set describes as
    // whole numbers of p + k digits, up to 38 + 84) fetch as the NUMBER
    // itself, an exact int, where a double would lose their last digits.
    // A NUMBER without precision (described with 39 digits and scale 39)
    // fetches as the NUMBER too, marked: a whole value as the exact int,
    // any other as a float.
    static constexpr TDefaultRule kDefaultRules[] = {
        {112, -1, -1, -1, -1, dtSQLTimeStamp, ""},
        {113, -1, -1, -1, -1, dtSQLTimeStamp, ""},
        {114, -1, -1, -1, -1, dtSQLTimeStamp, ""},
        {105, 19, kWholeNumberDigits, 0, 0, dtNumber, ""},
        {105, kUnconstrainedNumberDigits, kUnconstrainedNumberDigits, kUnconstrainedNumberDigits,
         kUnconstrainedNumberDigits, dtNumber, kIntegerOrFloatFormat},
    };
    TKxMapRules* rules = EngineConnection()->GetMapRules();
    for (const TDefaultRule& r : kDefaultRules)
      rules->AddRule("", r.DBType, r.LengthMin, r.LengthMax, r.ScaleMin, r.ScaleMax, r.DataType, -1, -1, false,
                     r.Format);
  }

 protected:
  std::unique_ptr<TKxConnection> CreateEngineConnection() override {
    auto connection = std::make_unique<TOCIConnection>();
    connection->IOHandler = HostIOHandler();
    return connection;
  }
  std::unique_ptr<TConnectionStringBuilder> CreateBuilder() override {
    return TConnectionStringBuilder::Create<TPythonOracleConnectionStringBuilder>(
        [this](int32_t code) {
          TVariant value;
          GetProp(code, value);
          return value;
        },
        [this](int32_t code, const TVariant& value) {
          if (!SetProp(code, value)) throw Exception("unknown connection property " + std::to_string(code));
        });
  }
};

// Text read as a boolean: true and false in any letter case, or a number
// (non-zero is true); `ok` false for other text.
bool TextToBoolean(const TVariant& value, bool& ok) {
  ok = true;
  if (value.VarType() == varBoolean) return value.AsBoolean();
  std::string text = value.AsString();
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lower == "true") return true;
  if (lower == "false") return false;
  try {
    return TVariant::FromUtf8(text).AsDouble() != 0;
  } catch (const Exception&) {
    ok = false;
    return false;
  }
}

TPythonConnection* TwinOf(PyObject* self) { return reinterpret_cast<TPyConnectionObject*>(self)->Twin; }

// The twin of an open connection, else EPythonModuleError InterfaceError.
TPythonConnection& CheckConnected(PyObject* self) {
  TPythonConnection* twin = TwinOf(self);
  if (!twin || !twin->Connected()) throw EPythonModuleError("InterfaceError", kConnectionClosed);
  return *twin;
}

void SetConnectText(TPyConnectionObject* object, const std::string& text) {
  char* copy = static_cast<char*>(PyMem_Malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  PyMem_Free(object->ConnectText);
  object->ConnectText = copy;
}

// Close: the object counts as closed from the first step; the twin goes
// whatever the engine answers.
void CloseObject(TPyConnectionObject* object) {
  std::unique_ptr<TPythonConnection> twin(object->Twin);
  object->Twin = nullptr;
  if (twin) twin->Close();
}

// ---- the type's slots ----

PyObject* ConnectionNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (!self) return nullptr;
  auto* object = reinterpret_cast<TPyConnectionObject*>(self);
  object->ConnectText = nullptr;
  object->Twin = nullptr;
  object->Calls = 0;
  // A forked child's first connection puts new process-wide locks and
  // lists in place of the inherited ones.
  SettleAfterFork();
  object->Generation = ForkGeneration();
  object->CallLock = new (std::nothrow) std::recursive_timed_mutex;
  if (!object->CallLock) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    TPyRef owner(self);
    object->Twin = TPythonConnection::Create(self).release();
    return owner.Release();
  });
}

int ConnectionInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto* object = reinterpret_cast<TPyConnectionObject*>(self);
  // The connect text carries the password: wiped on every way out.
  std::string text;
  TWipeOnExit textWipe(text);
  const bool argumentsRead = Guarded<bool>("ProgrammingError", false, [&] {
    const Py_ssize_t positional = args ? PyTuple_Size(args) : 0;
    if (CountArguments(args, kwargs) == 0) throw EPythonModuleError("ProgrammingError", "no arguments specified");
    if (positional >= 2) throw EPythonModuleError("ProgrammingError", "incorrect number of arguments");
    if (positional == 1) {
      PyObject* first = PyTuple_GetItem(args, 0);  // borrowed
      if (!PyUnicode_Check(first)) {
        PyErr_Format(PyExc_TypeError, "connect() argument 1 must be str, not %.200s", Py_TYPE(first)->tp_name);
        throw EPythonError();
      }
      PyToGivenText(first, text, "the connect text");
    }
    if (kwargs && kwargs != Py_None) {
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {  // borrowed
        std::string name, valueText, item;
        TWipeOnExit valueWipe(valueText), itemWipe(item);
        TPyRef valueStr(CheckPy(RunCallerCode(PyObject_Str, value)));
        PyToGivenText(key, name, "a connect key's name");
        PyToGivenText(valueStr.Get(), valueText, "the value of " + name);
        item = KeywordItem(name, valueText);
        if (!text.empty()) AppendSecret(text, ";");
        AppendSecret(text, item);
      }
    }
    return true;
  });
  if (!argumentsRead) return -1;
  return Guarded<int>("OperationalError", -1, [&] {
    const TConnectionCall call(self);
    call.RefuseInsideCall("initialize it again");
    // A second init on the same object starts from a new twin.
    if (object->Twin && object->Twin->EngineConnection() && object->Twin->Connected()) CloseObject(object);
    if (!object->Twin) object->Twin = TPythonConnection::Create(self).release();
    SetConnectText(object, DisplayConnectText(object->Twin->Builder(), text));
    object->Twin->SetConnectString(text);
    object->Twin->ApplyPooling();
    object->Twin->Open(text);
    return 0;
  });
}

// The close of a connection that is being freed.  A connection already
// lost (its server gone: nothing is left for us to roll back, the server
// does it) ends quietly; any other failure is reported to the unraisable
// hook with `reported` (the object, or none once it cannot be handed out).
// A connection whose call lock a thread stopped for good holds, as the
// interpreter ends, is left as it is: the twin stays, never freed.
void CloseAtDeallocation(TPyConnectionObject* object, PyObject* reported) {
  if (!object->Twin) return;
  if (!OwnedHere(reinterpret_cast<PyObject*>(object))) {
    // Another process's session: nothing goes to its server, and nothing
    // of it is freed (its engine objects may be mid-call in a thread of
    // that process, and the client library's handles are that process's).
    object->Twin = nullptr;
    return;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!Guarded<bool>("OperationalError", false, [&] {
        const TCallLock call(CallLockOf(reinterpret_cast<PyObject*>(object)), false);
        if (!call.Owns()) return true;
        try {
          CloseObject(object);
        } catch (const EKxError& e) {
          if (!IsOraConnectionLostCode(e.ErrorCode)) throw;
        }
        return true;
      }))
    PyErr_WriteUnraisable(reported);
  PyErr_Restore(type, value, traceback);
}

// The close at deallocation runs here, on a live object: the report of a
// close that failed hands the object to the unraisable hook, which takes a
// reference of its own (and may keep it, resurrecting the object).
void ConnectionFinalize(PyObject* self) {
  CloseAtDeallocation(reinterpret_cast<TPyConnectionObject*>(self), self);
}

void ConnectionDealloc(PyObject* self) {
  if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  auto* object = reinterpret_cast<TPyConnectionObject*>(self);
  // A subclass whose __del__ does not call the base's leaves the session
  // open: it ends here all the same (rolled back), not at the process's
  // end.  The object cannot be handed to the unraisable hook any more.
  CloseAtDeallocation(object, nullptr);
  PyMem_Free(object->ConnectText);
  object->ConnectText = nullptr;
  // A twin left in place is in a call that holds the lock for good; another
  // process's lock may be held by a thread of that process.
  if (!object->Twin && OwnedHere(self)) delete object->CallLock;
  object->CallLock = nullptr;
  Py_TYPE(self)->tp_free(self);
}

PyObject* ConnectionRepr(PyObject* self) {
  auto* object = reinterpret_cast<TPyConnectionObject*>(self);
  const char* text = object->ConnectText && *object->ConnectText ? object->ConnectText : "<unintialized>";
  const bool connected = object->Twin && object->Twin->Connected();
  return PyUnicode_FromFormat("<connection object at %p; connectstring=\"%s\", connected=%s>", self, text,
                              connected ? "True" : "False");
}

// ---- methods ----

PyObject* ConnectionClose(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TConnectionCall call(self);
    call.RefuseInsideCall("close it");
    auto* object = reinterpret_cast<TPyConnectionObject*>(self);
    if (!object->Twin) throw EPythonModuleError("InterfaceError", kConnectionClosed);
    CloseObject(object);
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionCursor(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&]() -> PyObject* {
    const TConnectionCall call(self);
    static const char* keywords[] = {"name", nullptr};
    PyObject* name = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:cursor", const_cast<char**>(keywords), &name))
      throw EPythonError();
    CheckConnected(self);
    return CheckPy(NewCursor(self, name));
  });
}

PyObject* ConnectionCommit(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TConnectionCall call(self);
    TPythonConnection& twin = CheckConnected(self);
    if (twin.InTransaction()) twin.CommitTransaction();
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionRollback(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TConnectionCall call(self);
    TPythonConnection& twin = CheckConnected(self);
    if (twin.InTransaction()) twin.RollbackTransaction();
    Py_RETURN_NONE;
  });
}

// The data type and length a target of addtypecast names; false when it
// names none.
bool TypeCastTarget(PyObject* target, uint16_t& dataType, int32_t& length) {
  if (PyLong_Check(target) && !PyBool_Check(target)) {
    const long value = PyLong_AsLong(target);
    if (value == -1 && PyErr_Occurred()) throw EPythonError();
    dataType = dtString;
    length = static_cast<int32_t>(value);
    return true;
  }
  if (PyType_Check(target)) {
    // decimal.Decimal: NUMBER values kept whole, as int or Decimal.
    if (std::string_view(reinterpret_cast<PyTypeObject*>(target)->tp_name) == "decimal.Decimal") {
      dataType = dtNumber;
      length = -1;
      return true;
    }
    dataType = GetDataTypeOfKind(ClassifyPythonType(reinterpret_cast<PyTypeObject*>(target)), 0);
    length = -1;
    return dataType != 0;
  }
  return false;
}

// Whether a value of the database type becomes a value of the data type
// at all.  A number has no bytes, date or time of its own and a date-time
// no number or bytes: a rule for such a pair would hand out the engine's
// in-memory cell (a NUMBER's, a packed date-time record), or leave the
// value as it was.
bool TypeCastConverts(uint16_t dbType, uint16_t dataType) {
  if (dbType >= oraNumber && dbType <= oraBinaryDouble)
    return dataType != dtBytes && dataType != dtOraBlob && dataType != dtDate && dataType != dtTime &&
           dataType != dtSQLTimeStamp;
  if (dbType >= oraDate && dbType <= oraTimeStampLTZ)
    return dataType != dtBytes && dataType != dtOraBlob && dataType != dtInt64 && dataType != dtFloat &&
           dataType != dtNumber && dataType != dtBoolean;
  return true;
}

// The refusal of a pair without a conversion: the database type (or the
// family) and the target by name.
[[noreturn]] void RaiseNoTypeCast(const std::string& source, PyObject* target) {
  std::string name = "that type";
  if (target && PyType_Check(target)) name = reinterpret_cast<PyTypeObject*>(target)->tp_name;
  throw EPythonModuleError("ProgrammingError",
                           "invalid python type: " + source + " values cannot be cast to " + name);
}

// One key of addtypecast: a type code, a column name, or a description
// (its type code).  A code whose values the target cannot take is refused;
// inside a family (`family` set) it is left out and answers false.
bool AddTypeCastItem(const TTypeCastSink& add, PyObject* item, uint16_t dataType, int32_t length,
                     PyObject* target, bool family = false) {
  const bool description = Py_TYPE(item) == &DescriptionType;
  switch (description ? ptDescription : ClassifyPythonObject(item)) {
    case ptLong:
    case ptDescription: {
      TPyRef codeObject(description ? CheckPy(RunCallerCode(PySequence_GetItem, item, 1)) : Py_NewRef(item));
      const long code = PyLong_AsLong(codeObject.Get());
      if (code == -1 && PyErr_Occurred()) throw EPythonError();
      const TDBTypeInfo* info =
          code < 0 || code > 0xFFFF ? nullptr : DBTypeInfos()->FindTypeInfo(static_cast<uint16_t>(code));
      if (!info) throw EPythonModuleError("ProgrammingError", "invalid database type");
      if (!TypeCastConverts(static_cast<uint16_t>(code), dataType)) {
        if (family) return false;
        RaiseNoTypeCast(info->Name, target);
      }
      add(static_cast<int32_t>(code), nullptr, dataType, length);
      break;
    }
    case ptUnicode: {
      std::string column;
      PyToGivenText(item, column, "the column name");
      add(0, &column, dataType, length);
      break;
    }
    default:
      throw EPythonModuleError("ProgrammingError", "incorrect argument type");
  }
  return true;
}

PyObject* ConnectionAddTypeCast(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TConnectionCall call(self);
    TPythonConnection& twin = CheckConnected(self);
    ReadTypeCastArguments(args, [&](int32_t dbType, const std::string* column, uint16_t dataType, int32_t length) {
      if (column)
        twin.AddTypeCastForColumn(*column, dataType, length);
      else
        twin.AddTypeCast(dbType, dataType, length);
    });
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionClearTypeCast(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TConnectionCall call(self);
    CheckConnected(self).ClearTypeCast();
    Py_RETURN_NONE;
  });
}

// ---- attributes ----

PyObject* GetAutocommit(PyObject* self, void*) {
  TPythonConnection* twin = TwinOf(self);
  if (!twin) Py_RETURN_NONE;
  return PyBool_FromLong(twin->Autocommit());
}

int SetAutocommitAttr(PyObject* self, PyObject* value, void*) {
  return Guarded<int>("OperationalError", -1, [&] {
    const TConnectionCall call(self);
    if (!value || !PyBool_Check(value)) throw EPythonModuleError("ProgrammingError", "invalid param type");
    TPythonConnection& twin = CheckConnected(self);
    if (!twin.SupportsAutocommit()) throw EPythonModuleError("NotSupportedError", "autocommit is not supported");
    twin.SetAutocommit(value == Py_True);
    return 0;
  });
}

PyObject* GetId(PyObject* self, void*) {
  TPythonConnection* twin = TwinOf(self);
  if (!twin || !twin->EngineConnection()) Py_RETURN_NONE;
  return PyLong_FromVoidPtr(twin->EngineConnection());
}

PyObject* GetPooled(PyObject* self, void*) {
  TPythonConnection* twin = TwinOf(self);
  if (!twin) Py_RETURN_NONE;
  return PyBool_FromLong(twin->Pooled());
}

PyObject* GetPoolId(PyObject* self, void*) {
  TPythonConnection* twin = TwinOf(self);
  if (!twin) Py_RETURN_NONE;
  return PyLong_FromLong(twin->PoolId());
}

PyObject* GetServerVersion(PyObject* self, void*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&]() -> PyObject* {
    const TConnectionCall call(self);
    TPythonConnection* twin = TwinOf(self);
    if (!twin || !twin->Connected()) Py_RETURN_NONE;
    return CheckPy(TextToPy(twin->EngineConnection()->GetServerVersionFull()));
  });
}

// The exception attributes: the closure is the class name.
PyObject* GetErrorClass(PyObject* self, void* closure) {
  if (!TwinOf(self)) Py_RETURN_NONE;
  PyObject* cls = FindExactErrorClass(static_cast<const char*>(closure));
  if (!cls) Py_RETURN_NONE;
  return Py_NewRef(cls);
}

#define KX_DOC(text) const_cast<char*>(text)

PyMethodDef gConnectionMethods[] = {
    {"close", ConnectionClose, METH_NOARGS, "close($self, /)\n--\n\nCloses the connection.\n"},
    {"cursor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ConnectionCursor)),
     METH_VARARGS | METH_KEYWORDS,
     "cursor($self, name=None)\n--\n\n"
     "Creates a new cursor object, which is used to manage the context of fetch\noperations.\n"},
    {"commit", ConnectionCommit, METH_NOARGS, "commit($self, /)\n--\n\nCommits any pending transaction to the database.\n"},
    {"rollback", ConnectionRollback, METH_NOARGS, "rollback($self, /)\n--\n\n"
     "Causes the database to roll back any pending transaction.\n"},
    {"addtypecast", ConnectionAddTypeCast, METH_VARARGS,
     "addtypecast($self, types, target=None, /)\n--\n\n"
     "Defines a data type cast rule to use when fetching data from the cursor.\n"},
    {"cleartypecast", ConnectionClearTypeCast, METH_NOARGS,
     "cleartypecast($self, /)\n--\n\n"
     "Removes all data type cast rules defined for the connection.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef gConnectionMembers[] = {
    {"connectstring", T_STRING, offsetof(TPyConnectionObject, ConnectText), READONLY,
     "A read-only attribute that returns a string literal of the form\n"
     "\"key1=value1;key2=value2...\", the connect text with password values left out.\n"},
    {nullptr, 0, 0, 0, nullptr},
};

#define KX_ERROR_ATTR(name)                                                                          \
  {#name, GetErrorClass, nullptr, "The module's `" #name "` exception class (oracle." #name ").\n", \
   const_cast<char*>(#name)}

PyGetSetDef gConnectionGetSet[] = {
    {"autocommit", GetAutocommit, SetAutocommitAttr,
     "Whether every statement is committed as it ends (`True` by default, or the\n"
     "`Autocommit` connect key); set it to `True` or `False` to change it.\n",
     nullptr},
    {"id", GetId, nullptr,
     "A number that identifies the connection's engine connection while it is\n"
     "open; `None` when closed.\n",
     nullptr},
    {"pooled", GetPooled, nullptr, "Whether the connection came from a connection pool.\n", nullptr},
    {"pool_id", GetPoolId, nullptr,
     "The pool the connection belongs to (the `PoolId` connect key, an index of\n"
     "`connection_pool`); 0 for the default pool.\n",
     nullptr},
    {"server_version", GetServerVersion, nullptr,
     "The version banner of the server the connection is open to; `None` when closed.\n", nullptr},
    KX_ERROR_ATTR(Warning), KX_ERROR_ATTR(Error), KX_ERROR_ATTR(InterfaceError), KX_ERROR_ATTR(DatabaseError),
    KX_ERROR_ATTR(DataError), KX_ERROR_ATTR(OperationalError), KX_ERROR_ATTR(IntegrityError),
    KX_ERROR_ATTR(InternalError), KX_ERROR_ATTR(ProgrammingError), KX_ERROR_ATTR(NotSupportedError),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void ReadTypeCastArguments(PyObject* args, const TTypeCastSink& add) {
  const Py_ssize_t count = PyTuple_Size(args);
  if (count < 1 || count > 2) throw EPythonModuleError("ProgrammingError", "incorrect number of arguments");
  PyObject* first = PyTuple_GetItem(args, 0);                          // borrowed
  PyObject* second = count == 2 ? PyTuple_GetItem(args, 1) : Py_None;  // borrowed
  uint16_t dataType = 0;
  int32_t length = -1;
  TPythonType kind = ClassifyPythonObject(first);
  if (Py_TYPE(first) == &DescriptionType) kind = ptDescription;
  if (!TypeCastTarget(second, dataType, length) && kind != ptDict)
    throw EPythonModuleError("ProgrammingError", "invalid python type");
  switch (kind) {
    case ptLong:
    case ptUnicode:
    case ptDescription:
      AddTypeCastItem(add, first, dataType, length, second);
      break;
    case ptTuple:
    case ptList: {
      TPyRef items(CheckPy(RunCallerCode(PySequence_Fast, first, "")));
      for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.Get()); ++i)
        AddTypeCastItem(add, PySequence_Fast_GET_ITEM(items.Get(), i), dataType, length, second);
      break;
    }
    case ptDict: {
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(first, &pos, &key, &value)) {  // borrowed
        if (!TypeCastTarget(value, dataType, length))
          throw EPythonModuleError("ProgrammingError", "invalid python type");
        AddTypeCastItem(add, key, dataType, length, value);
      }
      break;
    }
    case ptDbType: {
      // The codes of the family that the target cannot take are left out;
      // a family none of whose codes it can take is refused.
      const auto* family = reinterpret_cast<TPyDbTypesObject*>(first);
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      bool added = false;
      while (family->Values && PyDict_Next(family->Values, &pos, &key, &value))
        added = AddTypeCastItem(add, key, dataType, length, second, true) || added;
      if (!added && family->Values && PyDict_Size(family->Values) > 0) RaiseNoTypeCast(family->Name, second);
      break;
    }
    default:
      throw EPythonModuleError("ProgrammingError", "incorrect argument type");
  }
}

void RenewHostIOHandler() { gHostIOHandler.Renew(); }

void RaiseOwnedElsewhere() {
  throw EPythonModuleError("InterfaceError", SForkedAway);
}

// ---- TConnectionCall ----

TConnectionCall::TConnectionCall(PyObject* connection)
    : FConnection(TPyRef::Borrow(connection)), FLock(CallLockOf(connection)) {
  if (connection) ++reinterpret_cast<TPyConnectionObject*>(connection)->Calls;
}

TConnectionCall::~TConnectionCall() {
  if (PyObject* connection = FConnection.Get()) --reinterpret_cast<TPyConnectionObject*>(connection)->Calls;
}

void TConnectionCall::RefuseInsideCall(const char* action) const {
  PyObject* connection = FConnection.Get();
  if (connection && reinterpret_cast<TPyConnectionObject*>(connection)->Calls > 1)
    throw EPythonModuleError("ProgrammingError",
                             std::string("the connection is busy: a call of it or of one of its cursors is in "
                                         "progress, and code run inside that call cannot ") +
                                 action);
}

// ---- TPythonConnection ----

std::unique_ptr<TPythonConnection> TPythonConnection::Create(PyObject* object) {
  std::unique_ptr<TPythonConnection> twin(new TPythonOracleConnection(object));
  twin->Init();
  return twin;
}

TPythonConnection::TPythonConnection(PyObject* object) : FObject(object) {}

TPythonConnection::~TPythonConnection() {
  // The builder's reader and writer point here: it goes first.
  FBuilder.reset();
  CloseCursors();
  if (FEngineConnection) {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report; close() is how errors are seen.
    }
  }
}

void TPythonConnection::Init() {
  FEngineConnection = CreateEngineConnection();
  FBuilder = CreateBuilder();
}

bool TPythonConnection::GetProp(int32_t code, TVariant& value) {
  switch (code) {
    case prpPyAutocommit:
      value = TVariant(FAutocommit ? "True" : "False");
      return true;
    case prpPyDisablePooling:
      value = TVariant(FDisablePooling ? "True" : "False");
      return true;
    case prpPyPoolId:
      value = TVariant(FPoolId);
      return true;
    default:
      return FEngineConnection && FEngineConnection->GetProp(code, value);
  }
}

bool TPythonConnection::SetProp(int32_t code, const TVariant& value) {
  bool ok = true;
  switch (code) {
    case prpPyAutocommit: {
      const bool flag = TextToBoolean(value, ok);
      SetAutocommit(ok ? flag : true);
      return true;
    }
    case prpPyDisablePooling: {
      const bool flag = TextToBoolean(value, ok);
      FDisablePooling = ok && flag;
      return true;
    }
    case prpPyPoolId:
      FPoolId = value.AsInt32();
      return true;
    default:
      return FEngineConnection && FEngineConnection->SetProp(code, value);
  }
}

void TPythonConnection::SetConnectString(const std::string& text) { FBuilder->AssignConnectionString(text); }

bool TPythonConnection::SupportsAutocommit() const {
  const auto* builder = dynamic_cast<const TPythonConnectionStringBuilder*>(FBuilder.get());
  return builder && builder->SupportsAutocommit();
}

void TPythonConnection::Open(std::string_view text) {
  try {
    FEngineConnection->Connect("");
  } catch (Exception& e) {
    TVariant direct;
    if (FEngineConnection->GetProp(prpDirect, direct) && direct.AsBoolean()) throw;
    const std::string keys = DirectOnlyKeysGiven(*FBuilder, text);
    if (keys.empty()) throw;
    std::string message = e.Message();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // The names come joined by ", ": one key counts, several count.
    const char* verb = keys.find(',') == std::string::npos ? " counts" : " count";
    e.SetMessage(message + "\n(" + keys + verb + " only in direct mode (Direct=True); without it the client " +
                 "library connects to the server that DSN names, e.g. DSN=host:port/service)");
    throw;
  }
  ResetTypeCasts();
  FDefaultRuleCount = FEngineConnection->GetMapRules()->Count();
}

void TPythonConnection::ApplyPooling() {
  TPythonConnectionPooling* pooling = CurrentPooling();
  if (!pooling || !pooling->Enabled || FDisablePooling) return;
  const TPythonConnectionPool& settings = pooling->Pools().Get(FPoolId);
  std::string key = FBuilder->GetConnectionString();
  AssignSecret(FPoolParameters.ConnectionString, key);
  SecureWipe(key);
  FPoolParameters.PoolId = FPoolId;
  FPoolParameters.MinPoolSize = settings.MinPoolSize;
  FPoolParameters.MaxPoolSize = settings.MaxPoolSize;
  FPoolParameters.ConnectionLifeTime = settings.ConnectionLifetime;
  FPoolParameters.Validate = settings.Validate;
  TKxConnection* pooled = TKxConnectionPoolManager::GetConnection(
      *PoolManagerClassOf<TPythonConnectionPoolManager>(), FPoolParameters);
  if (pooled) {
    FEngineConnection.reset(pooled);
    FPooled = true;
    // An earlier owner may have changed the session's settings.
    SessionSettingsChanged();
    return;
  }
  // Counted in use in that pool from here: whether Open succeeds or not,
  // Close hands the connection back, which evens the count.
  FEngineConnection->Pool = FPoolParameters.ResultPool;
  FEngineConnection->PoolVersion = FPoolParameters.ResultPoolVersion;
}

void TPythonConnection::RegisterCursor(TPythonCursor* cursor, bool add) {
  std::lock_guard<std::recursive_mutex> lock(FCursorsLock);
  auto found = std::find(FCursors.begin(), FCursors.end(), cursor);
  if (add && found == FCursors.end()) FCursors.push_back(cursor);
  if (!add && found != FCursors.end()) FCursors.erase(found);
}

void TPythonConnection::StartImplicitTransaction() { FPendingWork = !FAutocommit; }

void TPythonConnection::CloseCursors() {
  // Every cursor lets go of this connection, also when closing one fails:
  // none may keep a pointer to it.  The first failure is raised after.
  // One cursor at a time leaves the list, first to last: closing one lets
  // go of Python objects whose finalizers may free another cursor, which
  // then leaves the list itself.
  std::exception_ptr failure;
  for (;;) {
    TPythonCursor* cursor;
    {
      std::lock_guard<std::recursive_mutex> lock(FCursorsLock);
      if (FCursors.empty()) break;
      cursor = FCursors.front();
      FCursors.erase(FCursors.begin());
    }
    try {
      cursor->ConnectionClosed();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TPythonConnection::Close() {
  CloseCursors();
  if (!FEngineConnection) return;
  std::exception_ptr failure;
  try {
    // The rollback and the logoff end within one bound, so that a server
    // gone silent cannot hold a close (nor the program's end) for ever.
    if (Connected()) BoundClose(*FEngineConnection, true);
    if (Connected() && InTransaction()) RollbackTransaction();
  } catch (...) {
    failure = std::current_exception();
  }
  std::unique_ptr<TKxConnection> connection = std::move(FEngineConnection);
  // A logoff commits the open transaction: a session whose rollback failed
  // is dropped without one (the server then rolls it back), and never
  // given to the next user of its pool.
  if (failure) connection->IsValid = false;
  if (connection->Pool) {
    try {
      BoundClose(*connection, false);
    } catch (...) {
    }
    connection.release()->ReturnToPool();
  } else if (failure) {
    try {
      connection->Disconnect();
    } catch (...) {
    }
  } else {
    // Rolled back above, or nothing open: the logoff commits nothing.
    Disconnect(*connection, true);
  }
  if (failure) std::rethrow_exception(failure);
}

bool TPythonConnection::InTransaction() {
  if (FPendingWork) return true;
  if (AlwaysInTransaction() && !FEngineConnection->AutoCommit) return true;
  return FEngineConnection->GetInternalTransaction()->GetInTransaction();
}

void TPythonConnection::CommitTransaction() {
  FEngineConnection->GetInternalTransaction()->Commit();
  FPendingWork = false;
}

void TPythonConnection::RollbackTransaction() {
  FEngineConnection->GetInternalTransaction()->Rollback();
  FPendingWork = false;
}

void TPythonConnection::SetAutocommit(bool value) {
  if (value == FAutocommit) return;
  if (value && FEngineConnection && Connected() && InTransaction()) {
    if (AlwaysInTransaction()) FEngineConnection->AutoCommit = true;
    CommitTransaction();
  }
  FAutocommit = value;
}

void TPythonConnection::ResetTypeCasts() { FEngineConnection->GetMapRules()->Clear(); }

namespace {

// One rule of a type cast, at the end of the rules.
void AddOneTypeCastRule(TKxMapRules& rules, const std::string& column, int32_t dbType, uint16_t dataType,
                        int32_t length) {
  const bool binary = dbType == oraBinaryFloat || dbType == oraBinaryDouble;
  const bool number = dbType == oraNumber || dbType == oraInteger || dbType == oraFloat;
  const bool exactDouble = dataType == dtNumber && binary;
  // `str` itself (a length asks for the engine's text of that length).
  const bool exactText = dataType == dtString && length < 0 && (binary || number);
  // `int` itself.
  const bool exactInt = dataType == dtInt64 && (binary || number);
  const bool marked = exactText || exactInt;
  const uint16_t fieldType = exactDouble || (marked && binary) ? dtFloat : marked ? dtNumber : dataType;
  const char* format = exactDouble ? kExactDecimalFormat
                       : exactText ? kNumberTextFormat
                       : exactInt  ? kNumberIntFormat
                                   : "";
  // Conversion errors are not ignored: a value the cast cannot convert
  // raises when it is fetched instead of becoming a zero value.
  rules.AddRule(column, static_cast<uint16_t>(dbType), -1, -1, -1, -1, fieldType, length, -1, false, format);
}

}  // namespace

void AddTypeCastRule(TKxMapRules& rules, const std::string& column, int32_t dbType, uint16_t dataType,
                     int32_t length) {
  // A column named for `int` learns its type only when a query runs: the
  // rules of that name narrowed to each number type come first (the first
  // rule of a name that matches decides), so that a number column takes
  // the exact int as the type's cast gives it, and any other column the
  // engine's conversion.
  if (!column.empty() && dbType == 0 && dataType == dtInt64)
    for (const int32_t numberType : {oraNumber, oraInteger, oraFloat, oraBinaryFloat, oraBinaryDouble})
      AddOneTypeCastRule(rules, column, numberType, dataType, length);
  AddOneTypeCastRule(rules, column, dbType, dataType, length);
}

void TPythonConnection::AddRule(const std::string& column, int32_t dbType, uint16_t dataType, int32_t length) {
  ++FCastsVersion;
  TKxMapRules* rules = FEngineConnection->GetMapRules();
  const int32_t added = rules->Count();
  AddTypeCastRule(*rules, column, dbType, dataType, length);
  // User rules stand before the defaults, in the order they were added.
  for (int32_t i = added; i < rules->Count(); ++i) rules->Items(i)->SetIndex(i - FDefaultRuleCount);
}

void TPythonConnection::AddTypeCast(int32_t dbType, uint16_t dataType, int32_t length) {
  AddRule("", dbType, dataType, length);
}

void TPythonConnection::AddTypeCastForColumn(const std::string& column, uint16_t dataType, int32_t length) {
  AddRule(column, 0, dataType, length);
}

void TPythonConnection::ClearTypeCast() {
  ++FCastsVersion;
  FEngineConnection->GetMapRules()->Clear();
  ResetTypeCasts();
  FDefaultRuleCount = FEngineConnection->GetMapRules()->Count();
}

uint16_t GetDataTypeOfKind(TPythonType kind, Py_ssize_t size) {
  switch (kind) {
    case ptLong: return dtInt64;
    case ptFloat: return dtFloat;
    case ptUnicode: return size < 4001 ? dtString : dtOraClob;
    case ptBytes:
    case ptBinary: return size < 4001 ? dtBytes : dtOraBlob;
    case ptDate: return dtDate;
    case ptTime: return dtTime;
    case ptDateTime: return dtSQLTimeStamp;
    case ptBool: return dtBoolean;
    default: return 0;
  }
}

PyObject* ModuleConnect(PyObject*, PyObject* args, PyObject* kwargs) {
  return PyObject_Call(reinterpret_cast<PyObject*>(&ConnectionType), args, kwargs);
}

PyTypeObject ConnectionType{};

void FillConnectionType() {
  PyTypeObject& t = ConnectionType;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.connection";
  t.tp_basicsize = sizeof(TPyConnectionObject);
  t.tp_itemsize = 0;
  t.tp_dealloc = ConnectionDealloc;
  t.tp_finalize = ConnectionFinalize;
  t.tp_repr = ConnectionRepr;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "The `connection` class encapsulates a database session. It provides methods\n"
              "for creating cursors, committing and rolling back transactions.\n";
  t.tp_methods = gConnectionMethods;
  t.tp_members = gConnectionMembers;
  t.tp_getset = gConnectionGetSet;
  t.tp_init = ConnectionInit;
  t.tp_new = ConnectionNew;
}

}  // namespace kx::python
