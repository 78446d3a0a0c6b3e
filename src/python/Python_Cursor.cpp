#include "python/Python_Cursor.h"

#include <structmember.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/KxCollation.h"
#include "engine/KxProps.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraSQLInfo.h"
#include "python/Python_Connection.h"
#include "python/Python_Error.h"
#include "python/Python_Module.h"
#include "python/Python_Objects.h"

namespace kx::python {

namespace {

constexpr const char* kCursorStateTexts[] = {
    "NEW", "PREPARED", "PARAMETERS SET", "EXECUTED", "FETCHING", "FETCHED", "CLOSING", "CLOSED",
};

TPyCursorObject* CursorOf(PyObject* self) { return reinterpret_cast<TPyCursorObject*>(self); }

// The server's "object does not exist": an overload number past the last.
constexpr int32_t kCursorNoSuchObject = 4043;
// Overloads tried for a fitting parameter count; a package rarely declares
// more of one name.
constexpr int32_t kCursorMaxOverloads = 64;

// The number of values in a tuple or list of procedure values, -1 for any
// other parameters (a mapping, a single value, none).
Py_ssize_t ProcValueCount(PyObject* params) {
  if (params && (PyTuple_Check(params) || PyList_Check(params))) return PySequence_Size(params);
  return -1;
}

// Whether the described parameters take `values` values: as many, or fewer
// when every parameter after them is IN with a default.
bool ProcParamsFit(TParamDescs& params, Py_ssize_t values) {
  const Py_ssize_t count = params.Count();
  if (values == count) return true;
  if (values > count) return false;
  for (Py_ssize_t i = values; i < count; ++i) {
    auto* param = dynamic_cast<TOraParamDesc*>(params.GetItem(static_cast<int32_t>(i)));
    if (!param || param->GetParamType() != pdInput || !param->GetHasDefault()) return false;
  }
  return true;
}

// Names, modes and types of the described parameters: a name that is no
// package subprogram describes the same for every overload number.
std::string ProcSignature(TParamDescs& params) {
  std::string signature;
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc* param = params.GetItem(i);
    signature += param->GetName() + ":" + std::to_string(param->GetParamType()) + ":" +
                 std::to_string(param->GetDataType()) + ",";
  }
  return signature;
}

// ORA-01406: an OUT or RETURNING value cut to its bound buffer.
constexpr int32_t kCursorValueTruncated = 1406;
// What a query run again on its parsed cursor meets when its table was made
// anew since it was described: ORA-01007 (variable not in select list) or
// ORA-00932 (inconsistent datatypes).
constexpr int32_t kCursorNotInSelectList = 1007;
constexpr int32_t kCursorInconsistentTypes = 932;
// The 7.3 call style reports an error by the v2 return code its routines
// answer, which for ORA-01007 is 303.
constexpr int32_t kCursorNotInSelectListV2 = 303;

bool RefusesReshapedQuery(TKxCommand* command, const EOraError& error) {
  if (error.ErrorCode == kCursorNotInSelectList || error.ErrorCode == kCursorInconsistentTypes) return true;
  auto* oracle = dynamic_cast<TOCICommand*>(command);
  return error.ErrorCode == kCursorNotInSelectListV2 && oracle && oracle->GetCallStyle() == TOCICallStyle::OCI73;
}

// Whether the prepared statement is a PL/SQL block (a procedure's call
// included).
bool IsPlsqlBlock(TKxCommand* command) {
  auto* oracle = dynamic_cast<TOCICommand*>(command);
  return oracle && oracle->SQLType() == kOraSQLPLSQL;
}

// Whether a statement's text is ALTER SESSION, after any comments.
bool IsAlterSession(const std::string& sql) {
  TOraParser parser(sql);
  parser.SkipComments = true;
  std::string word;
  if (parser.GetNext(word) != lxALTER) return false;
  parser.GetNext(word);
  return SameTextAscii(word, "SESSION");
}

constexpr const char* kCursorBusy =
    "the cursor is busy: a call of it is in progress, and code run inside that call cannot use it";

// A call of the connection a cursor object is on (TConnectionCall).  The
// lock is picked from the cursor's `connection` before the wait for it,
// and a closed cursor may be initialized on another connection during that
// wait: once the lock is held the cursor is checked to still be on that
// connection, and else that lock is let go and the new connection's taken.
// Under the first connection's lock the call would reach the new
// connection's engine unguarded, beside that connection's own calls on
// other threads.
class TCursorConnectionCall {
 public:
  explicit TCursorConnectionCall(PyObject* self) {
    const TPyCursorObject* object = CursorOf(self);
    for (;;) {
      PyObject* connection = object->Connection;
      FCall.emplace(connection);
      if (object->Connection == connection) return;
      FCall.reset();
    }
  }

 private:
  std::optional<TConnectionCall> FCall;
};

// One call of a cursor object: a call of its connection (TConnectionCall)
// with the cursor busy until it returns.  Python code of the caller's runs
// inside the module's calls (a value's methods while it is bound, the
// finalizers the garbage collector runs at an allocation or that letting go
// of a value runs): every call on a busy cursor is refused, so that such
// code cannot run a statement on it, close it or change its input sizes
// under the call that runs it.  Its attributes stay readable.
class TCursorCall {
 public:
  explicit TCursorCall(PyObject* self) : FCall(self), FObject(CursorOf(self)) {
    if (FObject->Busy) throw EPythonModuleError("ProgrammingError", kCursorBusy);
    FObject->Busy = 1;
  }
  ~TCursorCall() { FObject->Busy = 0; }
  TCursorCall(const TCursorCall&) = delete;
  TCursorCall& operator=(const TCursorCall&) = delete;

 private:
  TCursorConnectionCall FCall;
  TPyCursorObject* FObject;
};

// The twin of an object that is not closed; InterfaceError otherwise.
TPythonCursor& OpenCursor(PyObject* self) {
  TPythonCursor* twin = CursorOf(self)->Twin;
  if (!twin) throw EPythonModuleError("InterfaceError", "the cursor already closed");
  return *twin;
}

// The operation's text trimmed of bytes below 33 at both ends.
std::string TrimmedText(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  return std::string(text.substr(begin, end - begin));
}

// The operation of execute and callproc: a non-empty str, else
// ProgrammingError with `invalid`; text UTF-8 cannot hold DataError naming
// `what`.
std::string OperationText(PyObject* operation, const char* invalid, const char* what) {
  std::string text;
  if (!PyUnicode_Check(operation)) throw EPythonModuleError("ProgrammingError", invalid);
  PyToGivenText(operation, text, what);
  text = TrimmedText(text);
  if (text.empty()) throw EPythonModuleError("ProgrammingError", invalid);
  return text;
}

// The parameters of execute and callproc: none for one argument, the second
// for two, a tuple of the second and later ones for more (new reference).
PyObject* ParametersOf(PyObject* args) {
  const Py_ssize_t count = PyTuple_Size(args);
  if (count < 2) return nullptr;
  if (count == 2) return Py_NewRef(PyTuple_GET_ITEM(args, 1));
  return CheckPy(PyTuple_GetSlice(args, 1, count));
}

// execute and callproc share everything but their texts and the kind of
// call.
PyObject* ExecuteLike(PyObject* self, PyObject* args, bool procedure) {
  TPythonCursor& twin = OpenCursor(self);
  twin.CheckState(coExecute);
  if (PyTuple_Size(args) == 0)
    throw EPythonModuleError("ProgrammingError", procedure ? "no procedure specified" : "no query specified");
  const std::string text =
      OperationText(PyTuple_GET_ITEM(args, 0), procedure ? "invalid procedure specified" : "invalid query specified",
                    procedure ? "the procedure name" : "the statement text");
  auto* object = CursorOf(self);
  Py_XSETREF(object->Description, Py_NewRef(Py_None));
  TPyRef params(ParametersOf(args));
  TPyRef result(twin.DoExecute(text, procedure, params.Get(), false));
  if (PyObject* description = twin.Description()) Py_XSETREF(object->Description, Py_NewRef(description));
  if (procedure) return result.Release();
  return Py_NewRef(self);
}

// ---- the type's slots ----

PyObject* CursorNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (!self) return nullptr;
  auto* object = CursorOf(self);
  object->Description = Py_NewRef(Py_None);
  object->Twin = nullptr;
  object->Connection = nullptr;
  object->ArraySize = 1;
  object->Closed = 0;
  object->Busy = 0;
  object->CellOf = nullptr;
  object->CellKey = nullptr;
  return self;
}

int CursorInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"conn", "name", nullptr};
  PyObject* connection = nullptr;
  PyObject* name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:cursor", const_cast<char**>(keywords), &ConnectionType,
                                   &connection, &name))
    return -1;
  return Guarded<int>("OperationalError", -1, [&] {
    const TConnectionCall call(connection);
    auto* object = CursorOf(self);
    if (object->Busy) throw EPythonModuleError("ProgrammingError", kCursorBusy);
    if (object->Twin) throw EPythonModuleError("ProgrammingError", "the cursor is initialized already");
    std::string text;
    if (name != Py_None) PyToGivenText(name, text, "the cursor name");
    auto* connectionObject = reinterpret_cast<TPyConnectionObject*>(connection);
    if (!connectionObject->Twin || !connectionObject->Twin->Connected())
      throw EPythonModuleError("InterfaceError", "connection is closed");
    Py_XSETREF(object->Connection, Py_NewRef(connection));
    object->Twin = new TPythonCursor(self, *connectionObject->Twin, std::move(text));
    object->Closed = 0;
    return 0;
  });
}

// As the connection's: the cursor is closed while the object still lives,
// so that a failed close can be reported with it.  One whose connection a
// thread stopped for good holds, as the interpreter ends, is left as it is
// (its twin is never freed).
void CursorFinalize(PyObject* self) {
  auto* object = CursorOf(self);
  if (!object->Twin) return;
  if (object->Connection && !OwnedHere(object->Connection)) {
    // A cursor of another process's session: left as it is, as its
    // connection is (CloseAtDeallocation).
    object->Twin = nullptr;
    return;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!Guarded<bool>("ProgrammingError", false, [&] {
        const TCallLock call(CallLockOf(object->Connection), false);
        if (!call.Owns()) return true;
        // Taken again while the close waited for the call lock (a cursor
        // cell's row read again on another thread): the object lives on,
        // and is closed when it goes for good.  Only an object of no
        // collected type is finalized at each deallocation (with a count of
        // 1); the collector finalizes one once, whatever its count.
        if (!PyType_IS_GC(Py_TYPE(self)) && Py_REFCNT(self) > 1) return true;
        std::unique_ptr<TPythonCursor> twin(object->Twin);
        object->Twin = nullptr;
        twin->CloseCursor();
        return true;
      }))
    PyErr_WriteUnraisable(self);
  PyErr_Restore(type, value, traceback);
}

void CursorDealloc(PyObject* self) {
  if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  auto* object = CursorOf(self);
  // Not before: a row read while the finalizer runs gives this object
  // again, which then lives on.
  if (object->CellOf) object->CellOf->ForgetCell(object->CellKey, self);
  Py_CLEAR(object->Description);
  Py_CLEAR(object->Connection);
  Py_TYPE(self)->tp_free(self);
}

PyObject* CursorRepr(PyObject* self) {
  const TPythonCursor* twin = CursorOf(self)->Twin;
  const TCursorStateKind state = twin ? twin->State() : csClosed;
  return PyUnicode_FromFormat("<cursor object at %p; cursor state: %s>", self, CursorStateText(state));
}

PyObject* CursorIter(PyObject* self) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    OpenCursor(self).CheckState(coFetch);
    return Py_NewRef(self);
  });
}

PyObject* CursorIterNext(PyObject* self) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&]() -> PyObject* {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckFetchState();
    TPyRef row(twin.FetchOne());
    // No row and no error ends the iteration; a failed fetch raises.
    if (row.Get() == Py_None) return nullptr;
    return row.Release();
  });
}

// ---- methods ----

PyObject* CursorExecute(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    return ExecuteLike(self, args, false);
  });
}

PyObject* CursorCallProc(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    return ExecuteLike(self, args, true);
  });
}

PyObject* CursorExecuteMany(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coExecute);
    PyObject* operation;
    PyObject* rows;
    if (!PyArg_ParseTuple(args, "OO:executemany", &operation, &rows)) throw EPythonError();
    auto* object = CursorOf(self);
    Py_XSETREF(object->Description, Py_NewRef(Py_None));
    std::string text;
    if (PyUnicode_Check(operation)) {
      PyToGivenText(operation, text, "the statement text");
    } else if (PyBytes_Check(operation)) {
      text.assign(PyBytes_AS_STRING(operation), static_cast<size_t>(PyBytes_GET_SIZE(operation)));
    }
    text = TrimmedText(text);
    if (text.empty()) throw EPythonModuleError("ProgrammingError", "cannot execute a cursor with an empty query");
    TPyRef ignored(twin.DoExecute(text, false, rows, true));
    if (PyObject* description = twin.Description()) Py_XSETREF(object->Description, Py_NewRef(description));
    return Py_NewRef(self);
  });
}

PyObject* CursorSetInputSizes(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coOther);
    PyObject* sizes = nullptr;
    if (PyTuple_Size(args) > 0) {
      PyObject* first = PyTuple_GET_ITEM(args, 0);
      sizes = PyTuple_Check(first) ? first : args;
    }
    twin.SetInputSizes(sizes);
    Py_RETURN_NONE;
  });
}

PyObject* CursorSetOutputSize(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorConnectionCall call(self);
    OpenCursor(self).CheckState(coOther);
    int size = 0, column = 0;
    if (!RunCallerCode(PyArg_ParseTuple, args, "i|i:setoutputsize", &size, &column)) throw EPythonError();
    Py_RETURN_NONE;
  });
}

PyObject* CursorClose(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coOther);
    twin.CloseCursor();
    auto* object = CursorOf(self);
    std::unique_ptr<TPythonCursor> owned(object->Twin);
    object->Twin = nullptr;
    object->Closed = 1;
    Py_RETURN_NONE;
  });
}

PyObject* CursorFetchOne(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coFetch);
    return twin.FetchOne();
  });
}

PyObject* CursorFetchMany(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coFetch);
    int size = 0;
    if (!RunCallerCode(PyArg_ParseTuple, args, "|i:fetchmany", &size)) throw EPythonError();
    auto* object = CursorOf(self);
    if (size == 0) {
      if (object->ArraySize <= 0) object->ArraySize = 1;
      size = object->ArraySize;
    }
    if (size <= 0) size = 1;
    return twin.FetchMany(size);
  });
}

PyObject* CursorFetchAll(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coFetch);
    return twin.FetchMany(-1);
  });
}

PyObject* CursorNext(PyObject* self, PyObject*) {
  PyObject* row = CursorIterNext(self);
  // A failed fetch raises its own error; only the end of the rows becomes
  // StopIteration, with the cursor as its value.
  if (row || PyErr_Occurred()) return row;
  PyErr_SetObject(PyExc_StopIteration, self);
  return nullptr;
}

PyObject* CursorScroll(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coFetch);
    static const char* keywords[] = {"value", "mode", nullptr};
    int value = 0;
    const char* mode = nullptr;
    if (!RunCallerCode(PyArg_ParseTupleAndKeywords, args, kwargs, "i|s:scroll", const_cast<char**>(keywords), &value,
                       &mode))
      throw EPythonError();
    bool absolute = false;
    const auto equals = [](const char* a, const char* b) {
      for (; *a && *b; ++a, ++b) {
        const char la = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        if (la != *b) return false;
      }
      return *a == *b;
    };
    if (mode && equals(mode, "absolute"))
      absolute = true;
    else if (mode && !equals(mode, "relative"))
      throw EPythonModuleError("ProgrammingError", "invalid scroll mode");
    if (!twin.Scroll(value, absolute)) {
      PyErr_SetString(PyExc_IndexError, "invalid scroll value");
      throw EPythonError();
    }
    return Py_NewRef(self);
  });
}

PyObject* CursorAddTypeCast(PyObject* self, PyObject* args) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coOther);
    ReadTypeCastArguments(args, [&](int32_t dbType, const std::string* column, uint16_t dataType, int32_t length) {
      if (column)
        twin.AddTypeCastForColumn(*column, dataType, length);
      else
        twin.AddTypeCast(dbType, dataType, length);
    });
    Py_RETURN_NONE;
  });
}

PyObject* CursorClearTypeCast(PyObject* self, PyObject*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorCall call(self);
    TPythonCursor& twin = OpenCursor(self);
    twin.CheckState(coOther);
    twin.ClearTypeCast();
    Py_RETURN_NONE;
  });
}

// ---- attributes ----

PyObject* GetConnection(PyObject* self, void*) {
  PyObject* connection = CursorOf(self)->Connection;
  return Py_NewRef(connection ? connection : Py_None);
}

PyObject* GetRowNumber(PyObject* self, void*) {
  const TPythonCursor* twin = CursorOf(self)->Twin;
  if (!twin || twin->State() == csNew) Py_RETURN_NONE;
  // Once executed, the position the next fetch starts from: a scroll
  // before the first fetch moves it too.
  if (twin->State() < csExecuted) return PyLong_FromLong(0);
  return PyLong_FromLong(twin->RowNumber());
}

PyObject* GetRowCount(PyObject* self, void*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TCursorConnectionCall call(self);
    TPythonCursor* twin = CursorOf(self)->Twin;
    if (!twin || twin->State() >= csClosing) return PyLong_FromLong(-1);
    return PyLong_FromLong(twin->GetRowCount());
  });
}

PyObject* GetLastRowId(PyObject*, void*) { Py_RETURN_NONE; }

#define KX_METHOD(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef gCursorMethods[] = {
    {"setinputsizes", CursorSetInputSizes, METH_VARARGS,
     "setinputsizes($self, /, *sizes)\n--\n\n"
     "Predefines the types of the parameters of the next execute call; an item may\n"
     "be the name of an object type (\"SCHEMA.TYPE\").  The sizes stay on the cursor\n"
     "for later statements until setinputsizes is called again (with no arguments\n"
     "to clear them).\n"},
    {"execute", CursorExecute, METH_VARARGS, "execute($self, operation, parameters=None, /)\n--\n\n"
     "Prepares and executes a database operation.\n"},
    {"executemany", CursorExecuteMany, METH_VARARGS,
     "executemany($self, operation, seq_of_parameters, /)\n--\n\n"
     "Prepares a database operation and executes it against every parameter set of\na sequence.\n"},
    {"callproc", CursorCallProc, METH_VARARGS,
     "callproc($self, procname, parameters=None, /)\n--\n\n"
     "Calls a stored database procedure or function with the given name.\n"},
    {"close", CursorClose, METH_NOARGS, "close($self, /)\n--\n\nCloses the cursor.\n"},
    {"fetchone", CursorFetchOne, METH_NOARGS,
     "fetchone($self, /)\n--\n\n"
     "Fetches the next row of a query result set, returning a single tuple, or\nNone when no more data is "
     "available.\n"},
    {"fetchmany", CursorFetchMany, METH_VARARGS,
     "fetchmany($self, size=0, /)\n--\n\n"
     "Fetches the next set of rows of a query result, returning a list of tuples.\n"},
    {"fetchall", CursorFetchAll, METH_NOARGS,
     "fetchall($self, /)\n--\n\n"
     "Fetches all (remaining) rows of a query result, returning them as a list of\ntuples.\n"},
    {"next", CursorNext, METH_NOARGS, "next($self, /)\n--\n\n"
     "Returns the next row from the currently executing SQL statement.\n"},
    {"scroll", KX_METHOD(CursorScroll), METH_VARARGS | METH_KEYWORDS,
     "scroll($self, value, mode='relative')\n--\n\n"
     "Scrolls the cursor in the result set to a new position according to mode.\n"},
    {"setoutputsize", CursorSetOutputSize, METH_VARARGS, "setoutputsize($self, size, column=0, /)\n--\n\nDoes nothing; kept for the DB API.\n"},
    {"addtypecast", CursorAddTypeCast, METH_VARARGS,
     "addtypecast($self, types, target=None, /)\n--\n\n"
     "Defines a data type cast rule to use when fetching data from the cursor.\n"},
    {"cleartypecast", CursorClearTypeCast, METH_NOARGS,
     "cleartypecast($self, /)\n--\n\nRemoves all data type cast rules defined for the cursor.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef gCursorMembers[] = {
    {"arraysize", T_INT, offsetof(TPyCursorObject, ArraySize), 0,
     "The number of rows to fetch at a time with fetchmany(); 1 by default.\n"},
    {"description", T_OBJECT, offsetof(TPyCursorObject, Description), READONLY,
     "A sequence of `description` objects, one per result column; None when the\nlast operation returned no "
     "rows.\n"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef gCursorGetSet[] = {
    {"connection", GetConnection, nullptr, "The connection object on which the cursor was created.\n", nullptr},
    {"rownumber", GetRowNumber, nullptr,
     "The 0-based index of the cursor in the result set; None when not known.\n", nullptr},
    {"rowcount", GetRowCount, nullptr,
     "The number of rows the last execute produced (queries) or affected (DML);\n-1 when not known.\n",
     nullptr},
    {"lastrowid", GetLastRowId, nullptr, "Always None.\n", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const char* CursorStateText(TCursorStateKind state) {
  return state < std::size(kCursorStateTexts) ? kCursorStateTexts[state] : "UNKNOWN";
}

// ---- TPythonCursor ----

uint8_t* TPythonCursor::ValueBuffer(size_t room) {
  if (FValueBufferSize < room || !FValueBuffer) {
    // Not zeroed: a text column's room is tens of kilobytes, and each read
    // writes what it hands out.
    const size_t size = std::max<size_t>(room, 1024);
    FValueBuffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    FValueBufferSize = size;
  }
  return FValueBuffer.get();
}

TPythonCursor::TPythonCursor(PyObject* object, TPythonConnection& connection, std::string name)
    : FObject(object), FConnection(&connection), FName(std::move(name)) {
  std::unique_ptr<TKxRecordSet> made = connection.EngineConnection()->GetRecordSetClass()();
  auto* oracle = dynamic_cast<TOCIRecordSet*>(made.get());
  if (!oracle) throw Exception("the connection's record sets are not Oracle record sets");
  made.release();
  FRecordSet.reset(oracle);
  FRecordSet->SetConnection(connection.EngineConnection());
  InitRecordSet();
  connection.RegisterCursor(this, true);
}

TPythonCursor::~TPythonCursor() {
  try {
    CloseCursor();
  } catch (...) {
    // close() is where errors of closing are seen.
  }
  DetachCells();
}

void TPythonCursor::InitRecordSet() {
  // Text fields keep their blanks out; text of any length stays text (no
  // memo) in its own heap buffer; the whole result is read on open.
  FRecordSet->SetTrimFixedChar(true);
  FRecordSet->SetProp(prpFlatBuffers, TVariant(false));
  FRecordSet->SetProp(prpLongStrings, TVariant(true));
  FRecordSet->SetProp(prpFetchAll, TVariant(true));
  // CLOB bodies arrive as UTF-16, which the str is made of in one pass.
  FRecordSet->Utf16LobText = true;
  TKxCommand* command = FRecordSet->GetCommand();
  command->SetProp(prpRawAsString, TVariant(false));
  command->SetProp(prpTemporaryLobUpdate, TVariant(true));
  // NUMBER(1) to NUMBER(18) of scale 0 fetch as 64-bit integers made from
  // the NUMBER's bytes by the record set, which refuses a fraction (a
  // server that does not round may send one), where a 32-bit integer
  // define would cut it unseen.
  command->SetProp(prpIntegerPrecision, TVariant(0));
  command->SetProp(prpLargeIntPrecision, TVariant(18));
  // A whole value beyond 64 bits in such a column (its server described it
  // narrower than the value) is kept for the exact int, as a wider NUMBER
  // gives it.
  FRecordSet->KeepWideIntegers = true;
}

TPythonConnection& TPythonCursor::LiveConnection() {
  if (!FConnection) throw EPythonModuleError("InterfaceError", "connection is closed");
  return *FConnection;
}

void TPythonCursor::CheckState(TCursorOperation operation) {
  if (FConnectionGone) throw EPythonModuleError("InterfaceError", "connection is closed");
  if (FState == csClosed) throw EPythonModuleError("InterfaceError", "the cursor already closed");
  switch (operation) {
    case coExecute:
      if (!FName.empty() && FState > csParametersSet)
        throw EPythonModuleError("ProgrammingError", "named cursor can not be executed more than once");
      break;
    case coFetch:
      // A failed execute leaves no result, whatever ran before it.
      if (FExecuteFailed) throw EPythonModuleError("ProgrammingError", "the cursor does not return rows");
      if (FState <= csParametersSet)
        throw EPythonModuleError("ProgrammingError", "cannot fetch from a cursor which is not executed yet");
      if (FNeverOpened)
        throw EPythonModuleError("ProgrammingError",
                                 "cannot fetch from a REF cursor that the call returning it never opened");
      if (FCellLetGo)
        throw EPythonModuleError("ProgrammingError",
                                 "cannot fetch from this cursor cell: its cursor was closed when the cursor object "
                                 "first read from its row was let go");
      if (!HasResultSet()) throw EPythonModuleError("ProgrammingError", "the cursor does not return rows");
      break;
    case coOther:
      break;
  }
}

bool TPythonCursor::HasResultSet() {
  if (!FRecordSet || FRowsHandedOut) return false;
  if (FRecordSet->HasCursorResult()) return true;
  const TParsedSQLType kind = FRecordSet->GetCommand()->GetSQLType();
  return kind == qtSelect || kind == qtCursor || kind == qtSelectProc;
}

void TPythonCursor::CloseCursor() {
  if (FState == csClosing || FState == csClosed) return;
  FState = csClosing;
  if (FConnection) {
    FConnection->RegisterCursor(this, false);
    FConnection = nullptr;
  }
  std::unique_ptr<TOCIRecordSet> recordSet = std::move(FRecordSet);
  // The Python objects the cursor lets go are dropped only once its state
  // is final and nothing of it is used any more: their finalizers may run
  // any code, free this twin included.
  TPyRef description = std::move(FDescription);
  TPyRef inputSizes = std::move(FInputSizes);
  TBinding spare = std::move(FSpareBinding);
  ResetFetch();
  FState = csClosed;
  if (recordSet) {
    recordSet->Close();
    recordSet->UnPrepare();
  }
}

void TPythonCursor::ConnectionClosed() {
  FConnectionGone = true;
  FConnection = nullptr;
  CloseCursor();
}

void TPythonCursor::SetInputSizes(PyObject* sizes) {
  if (!sizes) {
    FInputSizes.Reset();
    return;
  }
  FInputSizes = TPyRef(CheckPy(RunCallerCode(PySequence_Tuple, sizes)));
}

PyObject* TPythonCursor::DoExecute(const std::string& sql, bool procedure, PyObject* params, bool many) {
  TPythonConnection& connection = LiveConnection();
  // Until the statement has run, the cursor holds no result and the call
  // has done nothing: a failure on the way leaves it so (ExecutePrepared
  // counts rows done before a failure).
  FExecuteFailed = true;
  FRowCount = 0;
  FRowCountKnown = true;
  FRowNumber = 0;
  bool implicitStarted = false;
  const Py_ssize_t values = procedure ? ProcValueCount(params) : -1;
  const bool kept = PrepareStatement(sql, procedure, implicitStarted, values);
  // Parameters left out of a procedure call bind as absent values.
  TPyRef padded;
  const Py_ssize_t count = FRecordSet->GetCommand()->Params().Count();
  if (values >= 0 && values < count && ProcParamsFit(FRecordSet->GetCommand()->Params(), values)) {
    padded = TPyRef(CheckPy(RunCallerCode(PySequence_List, params)));
    for (Py_ssize_t i = values; i < count; ++i)
      if (PyList_Append(padded.Get(), Py_None) < 0) throw EPythonError();
    params = padded.Get();
  }
  // A call with parameters takes the room the last one left.  Nothing
  // else uses it meanwhile: a statement on this cursor from code the call
  // runs (a value's __str__) is refused as the cursor is busy.
  TBinding binding;
  struct TKeepRoom {
    TBinding* Binding;
    TBinding& Spare;
    ~TKeepRoom() {
      if (!Binding) return;
      Binding->KeepRoomOnly();
      Spare = std::move(*Binding);
    }
  } keepRoom{params ? &binding : nullptr, FSpareBinding};
  if (params) {
    binding = std::move(FSpareBinding);
    FSpareBinding = TBinding();
    BindParameters(binding, params, many);
  }
  // The command commits its own work only while the connection does.
  FRecordSet->GetCommand()->SetProp(prpAutoCommit, TVariant(connection.Autocommit()));
  if (FSQLAltersSession) connection.SessionSettingsChanged();
  try {
    ExecutePrepared(binding);
  } catch (const EOraError& e) {
    // A query kept prepared whose table was made anew since it was
    // described: the server refuses the run (or the client the rows, in
    // columns its defines were not made for).  The query is described and
    // run once more with the same values.
    if (!kept || !RefusesReshapedQuery(FRecordSet->GetCommand(), e)) throw;
    PrepareQueryAgain();
    ExecutePrepared(binding);
  }
  if (implicitStarted) connection.StartImplicitTransaction();
  if (!procedure) return nullptr;
  TPyRef output(GetOutputParams(binding));
  if (padded && PyTuple_Check(output.Get())) return CheckPy(PyTuple_GetSlice(output.Get(), 0, values));
  return output.Release();
}

bool TPythonCursor::PrepareStatement(const std::string& sql, bool procedure, bool& implicitStarted,
                                     Py_ssize_t values) {
  FRowsHandedOut = false;
  FNeverOpened = false;
  FCellLetGo = false;
  // The same query again keeps its preparation and description, unless a
  // type cast changed since, the statement was closed (a failed fetch
  // closes it) or a column's object type was made again: it only runs
  // again.
  const uint32_t castsVersion = FConnection->CastsVersion();
  const bool sameQuery = sql == FSQL && !procedure && !FSQLIsProcedure && !FCastsChanged &&
                         castsVersion == FPreparedCastsVersion && FRecordSet->Prepared &&
                         FRecordSet->GetCommand()->GetPrepared() &&
                         FRecordSet->GetCommand()->GetSQLType() == qtSelect &&
                         !(FRecordSet->Fields && HoldsReplacedType(*FRecordSet->Fields));
  FCastsChanged = false;
  FPreparedCastsVersion = castsVersion;
  if (sameQuery) {
    ResetFetch();
    FRecordSet->Close();
  } else if (sql != FSQL || procedure != FSQLIsProcedure || procedure || HasResultSet()) {
    ResetFetch();
    FRecordSet->Close();
    FRecordSet->UnPrepare();
    FRecordSet->GetCommand()->SetCursor(nullptr);
    FDescription.Reset();
    FSQL = sql;
    FSQLIsProcedure = procedure;
    FSQLAltersSession = !procedure && IsAlterSession(sql);
    TKxCommand* command = FRecordSet->GetCommand();
    command->SetProp(prpSQLAsIs, TVariant(false));
    if (procedure) {
      // The call block and its parameters come from the server's
      // description of the procedure.
      command->CreateProcCall(sql, true);
      if (values >= 0) FitProcCall(sql, values);
    } else {
      FRecordSet->SetSQL(sql);
    }
    FRecordSet->Prepare();
  }
  implicitStarted = !HasResultSet();
  FState = csPrepared;
  return sameQuery;
}

void TPythonCursor::PrepareQueryAgain() {
  ResetFetch();
  FRecordSet->Close();
  // The statement failed: its handle is released, not kept for its text.
  FRecordSet->UnPrepare();
  FRecordSet->GetCommand()->SetCursor(nullptr);
  FDescription.Reset();
  FRecordSet->SetSQL(FSQL);
  FRecordSet->Prepare();
  FState = csPrepared;
}

void TPythonCursor::FitProcCall(const std::string& name, Py_ssize_t values) {
  TKxCommand* command = FRecordSet->GetCommand();
  std::string baseName;
  int32_t overload = 0;
  const bool numbered = TOCISQLInfo::SplitOverload(name, baseName, overload) && overload > 0;
  std::string fitting = name;
  if (!ProcParamsFit(command->Params(), values)) {
    if (numbered) return;
    // The other overloads of the name, in declaration order.
    const std::string first = ProcSignature(command->Params());
    fitting.clear();
    for (int32_t next = 2; next <= kCursorMaxOverloads && fitting.empty(); ++next) {
      const std::string candidate = TOCISQLInfo::JoinOverload(baseName, next);
      try {
        command->CreateProcCall(candidate, true);
      } catch (const EOraError& e) {
        if (e.ErrorCode != kCursorNoSuchObject) throw;
        break;
      }
      if (ProcSignature(command->Params()) == first) break;
      if (ProcParamsFit(command->Params(), values)) fitting = candidate;
    }
    if (fitting.empty()) {
      // None fits: the first description, whose count the binding reports.
      command->CreateProcCall(name, true);
      return;
    }
  }
  TParamDescs& params = command->Params();
  if (values >= params.Count()) return;
  for (int32_t i = static_cast<int32_t>(values); i < params.Count(); ++i) params.GetItem(i)->SetOptionFlag(false);
  command->CreateProcCall(fitting, false);
}

void TPythonCursor::ExecutePrepared(TBinding& binding) {
  FRowCount = 0;
  FRowCountKnown = true;
  FRowNumber = 0;
  ResetFetch();
  TKxCommand* command = FRecordSet->GetCommand();
  const int32_t rows = std::max(binding.Rows, 1);
  int32_t count = 0;
  TVariant processed;
  const bool changesData = !HasResultSet();
  // A PL/SQL block counts one row per execution, whatever count the server
  // gives it (servers differ: 1 or 0).
  const bool block = IsPlsqlBlock(command);
  const auto processedRows = [&](int32_t iterations) {
    if (block) return iterations;
    return command->GetProp(prpRowsProcessedOra, processed) ? processed.AsInt32() : 0;
  };
  // A failed execution still tells how many rows it processed before the
  // row that failed; the rows it did are the transaction's.
  const auto failed = [&] {
    if (changesData && FConnection) FConnection->FailedImplicitTransaction();
    FRowCount = count + (block ? 0 : processedRows(0));
  };
  const auto run = [&](int32_t iterations) {
    try {
      FRecordSet->ExecCommand(iterations, 0);
    } catch (const EOraError& e) {
      // execute hands no OUT or RETURNING value back (only callproc does):
      // a value cut to the Python value's room is dropped anyway, and the
      // statement's work is done (under autocommit, committed).  An error
      // now would report a failure after the fact.
      if (e.ErrorCode != kCursorValueTruncated || FSQLIsProcedure || !changesData) {
        failed();
        throw;
      }
    } catch (...) {
      failed();
      throw;
    }
    count += processedRows(iterations);
  };
  if (binding.Rows == 0) {
    // executemany of no rows: nothing to run.
  } else if (rows >= 2 && command->IsValidBatchSQL()) {
    WriteParameters(binding, -1);
    run(rows);
  } else {
    for (int32_t row = 0; row < rows; ++row) {
      WriteParameters(binding, row);
      run(1);
    }
  }
  // REF cursor parameters went to cursors of their own: the statement's
  // own rows are a query's or an implicit result's.
  TParamDescs& params = command->Params();
  for (const auto& [target, index] : binding.CursorTargets) {
    auto* cursor = dynamic_cast<TOraCursor*>(params.GetItem(index)->GetItemObject(0));
    TPythonCursor* twin = CursorOf(target)->Twin;
    if (cursor && twin) twin->OpenRefCursor(cursor);
  }
  for (int32_t i = 0; i < params.Count(); ++i)
    if (params.GetItem(i)->GetDataType() == dtCursor &&
        params.GetItem(i)->GetItemObject(0) == FRecordSet->GetResultCursor())
      FRowsHandedOut = true;
  if (HasResultSet()) {
    FRecordSet->Open();
    CollectRecords();
    if (!FDescription) BuildDescription();
    // Counted on demand from the result (GetRowCount).
    FRowCount = -1;
    FRowCountKnown = false;
  } else {
    FRowCount = count;
  }
  FExecuteFailed = false;
  FState = csExecuted;
}

PyObject* TPythonCursor::CursorOfRefCursor(TOraCursor* cursor) {
  TPyRef made(CheckPy(NewCursor(CursorOf(FObject)->Connection, nullptr)));
  CursorOf(made.Get())->Twin->OpenRefCursor(cursor);
  return made.Release();
}

PyObject* TPythonCursor::CursorOfCell(TOraCursor* cursor) {
  // A second object on the engine cursor would find its rows gone to the
  // first and answer an empty result.
  const auto kept = FCellCursors.find(cursor);
  if (kept != FCellCursors.end()) return Py_NewRef(kept->second);
  TPyRef made(CheckPy(NewCursor(CursorOf(FObject)->Connection, nullptr)));
  TPythonCursor* twin = CursorOf(made.Get())->Twin;
  // A cell's cursor is open from its row's fetch until the object first
  // read from it closes it.
  if (RefCursorOpened(cursor))
    twin->OpenRefCursor(cursor);
  else
    twin->OpenLetGoCell();
  FCellCursors.emplace(cursor, made.Get());
  CursorOf(made.Get())->CellOf = this;
  CursorOf(made.Get())->CellKey = cursor;
  return made.Release();
}

void TPythonCursor::ForgetCell(const TOraCursor* key, PyObject* object) {
  const auto kept = FCellCursors.find(key);
  if (kept != FCellCursors.end() && kept->second == object) FCellCursors.erase(kept);
}

void TPythonCursor::DetachCells() {
  for (const auto& [key, object] : FCellCursors) CursorOf(object)->CellOf = nullptr;
  // Its room goes too: a result of many held cells leaves no large table.
  decltype(FCellCursors)().swap(FCellCursors);
}

bool TPythonCursor::RefCursorOpened(const TOraCursor* cursor) { return cursor && cursor->State >= kx::csExecuted; }

void TPythonCursor::OpenRefCursor(TOraCursor* cursor) { OpenGivenCursor(cursor, false); }

void TPythonCursor::OpenLetGoCell() { OpenGivenCursor(nullptr, true); }

void TPythonCursor::OpenGivenCursor(TOraCursor* cursor, bool letGoCell) {
  ResetFetch();
  FRecordSet->Close();
  FRecordSet->UnPrepare();
  FDescription.Reset();
  FSQL.clear();
  FRowCount = -1;
  FRowCountKnown = false;
  FRowNumber = 0;
  FRowsHandedOut = false;
  FCellLetGo = letGoCell;
  FNeverOpened = !letGoCell && !RefCursorOpened(cursor);
  if (FNeverOpened || FCellLetGo) {
    FRecordSet->GetCommand()->SetCursor(nullptr);
    Py_XSETREF(CursorOf(FObject)->Description, Py_NewRef(Py_None));
    FExecuteFailed = false;
    FState = csExecuted;
    return;
  }
  FRecordSet->GetCommand()->SetCursor(cursor);
  FRecordSet->Open();
  CollectRecords();
  BuildDescription();
  Py_XSETREF(CursorOf(FObject)->Description, Py_NewRef(FDescription.Get()));
  FExecuteFailed = false;
  FState = csExecuted;
}

void TPythonCursor::BuildDescription() {
  // A collection these allocations start runs the program's finalizers.
  TPyRef tuple(CheckPy(RunCallerCode(PyTuple_New, static_cast<Py_ssize_t>(FFields.size()))));
  for (size_t i = 0; i < FFields.size(); ++i) {
    TPyRef item(CheckPy(RunCallerCode(PyObject_CallNoArgs, reinterpret_cast<PyObject*>(&DescriptionType))));
    FillDescriptionItem(item.Get(), *FFields[i]);
    PyTuple_SET_ITEM(tuple.Get(), static_cast<Py_ssize_t>(i), item.Release());
  }
  FDescription = std::move(tuple);
}

// As the connection's rules, the cursor's do not ignore conversion errors:
// a value a cast cannot convert raises when fetched.
void TPythonCursor::AddTypeCast(int32_t dbType, uint16_t dataType, int32_t length) {
  FCastsChanged = true;
  AddTypeCastRule(*FRecordSet->GetMapRules(), "", dbType, dataType, length);
}

void TPythonCursor::AddTypeCastForColumn(const std::string& column, uint16_t dataType, int32_t length) {
  FCastsChanged = true;
  AddTypeCastRule(*FRecordSet->GetMapRules(), column, 0, dataType, length);
}

void TPythonCursor::ClearTypeCast() {
  FCastsChanged = true;
  FRecordSet->GetMapRules()->Clear();
}

// ---- the module's side ----

PyObject* NewCursor(PyObject* connection, PyObject* name) {
  PyObject* type = reinterpret_cast<PyObject*>(&CursorType);
  if (name && name != Py_None) return PyObject_CallFunctionObjArgs(type, connection, name, nullptr);
  return PyObject_CallOneArg(type, connection);
}

PyTypeObject CursorType{};

void FillCursorType() {
  PyTypeObject& t = CursorType;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.cursor";
  t.tp_basicsize = sizeof(TPyCursorObject);
  t.tp_itemsize = 0;
  t.tp_dealloc = CursorDealloc;
  t.tp_finalize = CursorFinalize;
  t.tp_repr = CursorRepr;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "The `cursor` class represents a database cursor, which is used to manage the\n"
             "context of fetch operations.\n";
  t.tp_iter = CursorIter;
  t.tp_iternext = CursorIterNext;
  t.tp_methods = gCursorMethods;
  t.tp_members = gCursorMembers;
  t.tp_getset = gCursorGetSet;
  t.tp_init = CursorInit;
  t.tp_new = CursorNew;
}

}  // namespace kx::python
