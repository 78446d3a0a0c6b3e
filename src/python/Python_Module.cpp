// The module entry: PyInit_oracle builds the module object `oracle`.
//
// The first import in a process runs the library's start-up steps (through
// the ordered tables of the subsystems, lowest first; shut down in reverse
// when the interpreter exits), registers the module's time-of-day
// converters and readies the type objects; every import then makes a new module object
// with the exception classes, the DB type objects, the `connection_pool`
// object and the constants.  The engine's pools are freed at the exit.  No
// C++ exception leaves this file: a failure during import becomes
// ImportError carrying its message.
#include "python/Python_Module.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/KxFork.h"
#include "core/KxProcess.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/objects/OraObjectTypes.h"
#include "python/Python_Connection.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "oracle/engine/OraEngineStartup.h"
#include "python/Python_Error.h"
#include "python/Python_Pool.h"
#include "python/Python_Wait.h"
#include "typemap/TypeMapStartup.h"

namespace kx::python {

namespace {

void LibraryStartup() {
  kx::RunStartup({
      kx::CoreStartupSteps(),
      kx::MemDataStartupSteps(),
      kx::CryptoStartupSteps(),
      kx::NetStartupSteps(),
      kx::TypeMapStartupSteps(),
      kx::EngineStartupSteps(),
      kx::OraCallStartupSteps(),
      // Direct mode before the engine: the engine's shut-down, which logs
      // off every live connection, runs first and still finds direct
      // mode's routines in the function table.
      kx::OraDirectStartupSteps(),
      kx::OraEngineStartupSteps(),
      // Object values register their layer with the engine.
      kx::OraObjectsStartupSteps(),
  });
}

#if defined(__GLIBC__)
// Run by exit() before the static destructors: the buffered output written,
// the process ends with the status exit() was given.
void EndAsIs(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}
#endif

// Called by Py_AtExit: RunShutdown never throws, so nothing unwinds into the
// interpreter's exit.  A thread still inside a call (a daemon thread, or one
// the exit stopped waiting for after Ctrl-C) may be in the middle of any
// connection's call, inside the client library or direct mode, and stays
// there (Python_Wait.h): the library is then not torn down under it, neither
// here nor by the static destructors at the process's exit, which ends it
// without them.  The server sees the sockets close, as when a client dies.
void LibraryShutdown() noexcept {
  // A forked child that never used the module leaves the parent's pools and
  // connections behind before the shut-down could reach them.
  kx::SettleAfterFork();
  if (ThreadsOutside()) {
#if defined(__GLIBC__)
    on_exit(EndAsIs, nullptr);
#endif
    return;
  }
  // The pools' idle sessions log off while the engine below them stands.
  try {
    kx::FreePoolManagerList();
  } catch (...) {
  }
  kx::RunShutdown();
}

TImportedClasses gImported;
// The references behind gImported, replaced by every import.
TPyRef gImportedRefs[7];
bool gTypesReady = false;
bool gConvertersRegistered = false;

constexpr const char* kIntroduction =
    "Quorvel is a connectivity solution for accessing Oracle databases from Python.\n"
    "\n"
    "Direct connection\n"
    "\n"
    "    In direct mode the module talks to the server over TCP/IP itself: no Oracle\n"
    "    client libraries are needed.\n"
    "\n"
    "Secure communication\n"
    "\n"
    "    In direct mode connections can be protected with SSL/TLS, SSH and HTTP/HTTPS\n"
    "    tunnelling, each chosen by the protocol of the DSN:\n"
    "\n"
    "    - SSL/TLS: DSN=tcps://host:port/service, or PROTOCOL=TCPS in a connect\n"
    "      descriptor; keys SSL CA Cert, SSL Cert, SSL Key, SSL Cipher List and\n"
    "      SSL ServerCertDN.\n"
    "    - SSH: DSN=ssh://host:port/service, or PROTOCOL=SSH in a connect\n"
    "      descriptor. The SSH server is the database host itself, and the tunnel\n"
    "      goes from it to localhost:port. No connect key sets SSH options:\n"
    "      the SSH user is \"opc\"; the SSH port (default 22), key files and the\n"
    "      like come from ~/.ssh/config; the keys are the SSH agent's and\n"
    "      ~/.ssh/id_ed25519, id_ecdsa or id_rsa (without a passphrase); the host\n"
    "      key must be listed in ~/.ssh/known_hosts or /etc/ssh/ssh_known_hosts.\n"
    "    - HTTP/HTTPS: DSN=http://host:port/service or https://...; keys Http Url,\n"
    "      Http User Name, Http Password and Http Trust Server Certificate.\n";

constexpr const char* kHomePage = "https://www.halvorn.example/python/oracle";

std::string ModuleDescription() {
  return std::string("Halvorn Quorvel") + "\n\n" + kIntroduction + "\n\nVersion: " + kModuleVersion +
         "\n\nHomepage:\n    " + kHomePage;
}

constexpr const char* kConnectDoc =
    "connect(connectstring='', /, **params)\n"
    "--\n"
    "\n"
    "Creates a new connection to the database.\n"
    "\n"
    "SYNTAX\n"
    "\n"
    "    connect(connectstring='', **params)\n"
    "\n"
    "ARGUMENTS\n"
    "\n"
    "    `connectstring`: connection parameters as \"Name=value\" items separated by ';'.\n"
    "    `params`: connection parameters as keyword arguments; each is added to the\n"
    "    text as one item, its value quoted as needed.\n"
    "\n"
    "CONNECTION PARAMETERS\n"
    "\n"
    "    `Direct`: connect without client libraries (default `False`).\n"
    "    `DSN`: the server, as `host:port/service` or `host:port:SID`.\n"
    "    `Host`: the server's host name or address (direct mode only).\n"
    "    `HomeName`: the Oracle home to use (client mode only).\n"
    "    `Port`: the listener's port (default `1521`; direct mode only).\n"
    "    `ServiceName`: the service name (direct mode only).\n"
    "    `SID`: the instance's system identifier (direct mode only).\n"
    "    `UserName`: the user name.\n"
    "    `Password`: the password.\n"
    "    `ConnectMode`: `Normal` (default), `SysOper`, `SysDBA`, `SysASM`,\n"
    "    `SysBackup`, `SysDG` or `SysKM`.\n"
    "    `Schema`: the schema made current after logon.\n"
    "\n"
    "RETURN VALUE\n"
    "\n"
    "    A `connection` object.\n";

PyMethodDef gModuleFunctions[] = {
    {"connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ModuleConnect)),
     METH_VARARGS | METH_KEYWORDS, kConnectDoc},
    {"Date", ModuleDate, METH_VARARGS, "Date(year, month, day, /)\n--\n\nCreates an object that holds a date value.\n"},
    {"Time", ModuleTime, METH_VARARGS, "Time(hour, minute, second, tzinfo=None, /)\n--\n\n"
     "Creates an object that holds a time value.\n"},
    {"Timestamp", ModuleTimestamp, METH_VARARGS, "Timestamp(year, month, day, hour=0, minute=0, second=0.0, tzinfo=None, /)\n--\n\n"
     "Creates an object that holds a timestamp value.\n"},
    {"DateFromTicks", ModuleDateFromTicks, METH_VARARGS,
     "DateFromTicks(ticks, /)\n--\n\n"
     "Creates an object that holds a date value from the given ticks value\n"
     "(number of seconds since the epoch), in local time.\n"},
    {"TimeFromTicks", ModuleTimeFromTicks, METH_VARARGS,
     "TimeFromTicks(ticks, /)\n--\n\n"
     "Creates an object that holds a time value from the given ticks value (number\n"
     "of seconds since the epoch), in local time.\n"},
    {"TimestampFromTicks", ModuleTimestampFromTicks, METH_VARARGS,
     "TimestampFromTicks(ticks, /)\n--\n\n"
     "Creates an object that holds a timestamp value from the given ticks value\n"
     "(number of seconds since the epoch), in local time.\n"},
    {"Binary", ModuleBinary, METH_VARARGS,
     "Binary(value, /)\n--\n\nCreates an object that holds binary data.\n"
     "\n"
     "ARGUMENTS\n"
     "\n"
     "    `value`: a `str`, `bytes`, `bytearray`, `array.array` or `binary` object.\n"},
    {nullptr, nullptr, 0, nullptr},
};

std::string gDescription;

PyModuleDef gModuleDef = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,  // set from gDescription before the first module is made
    -1,
    gModuleFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The type objects, readied in this order; a failure names the type.
struct TTypeToReady {
  PyTypeObject* Type;
  const char* Failure;
};

void InitTypes() {
  if (!InitErrorClasses()) throw EPythonError();
  FillConnectionType();
  FillDescriptionType();
  FillCursorType();
  FillBinaryType();
  FillDbTypesType();
  FillConnectionPoolTypes();
  const TTypeToReady types[] = {
      {&ConnectionType, "connection type object initialization failed"},
      {&CursorType, "cursor type object initialization failed"},
      {&DescriptionType, "description type object initialization failed"},
      {&BinaryType, "binary type object initialization failed"},
      {&DbTypesType, "typecast type object initialization failed"},
      {&ConnectionPoolType, "connection_pool type object initialization failed"},
      {&ConnectionPoolingType, "connection_pool type object initialization failed"},
  };
  for (const TTypeToReady& t : types)
    if (PyType_Ready(t.Type) < 0) {
      PyErr_Clear();
      throw Exception(t.Failure);
    }
}

// Imports `datetime` and `array` and keeps the classes the module calls.
void ImportClasses() {
  TPyRef datetime(CheckPy(PyImport_ImportModule("datetime")));
  const char* names[] = {"date", "datetime", "time", "timedelta", "tzinfo", "timezone"};
  PyObject** cells[] = {&gImported.Date,      &gImported.DateTime, &gImported.Time,
                        &gImported.TimeDelta, &gImported.TzInfo,   &gImported.TimeZone};
  TPyRef found[7];
  for (size_t i = 0; i < std::size(names); ++i) found[i] = TPyRef(CheckPy(PyObject_GetAttrString(datetime.Get(), names[i])));
  TPyRef array(CheckPy(PyImport_ImportModule("array")));
  found[6] = TPyRef(CheckPy(PyObject_GetAttrString(array.Get(), "array")));
  for (size_t i = 0; i < std::size(names); ++i) *cells[i] = found[i].Get();
  gImported.Array = found[6].Get();
  for (size_t i = 0; i < 7; ++i) gImportedRefs[i] = std::move(found[i]);
}

PyObject* CreateModule() {
  TPyRef module(CheckPy(PyModule_Create(&gModuleDef)));
  if (!AddErrorClasses(module.Get())) throw EPythonError();
  AddDbTypes(module.Get());
  AddConnectionPool(module.Get());
  // The connection and cursor classes, so that help() shows them and their
  // methods; connect() and connection.cursor() make their objects.
  CheckPy(PyModule_AddObjectRef(module.Get(), "connection", reinterpret_cast<PyObject*>(&ConnectionType)));
  CheckPy(PyModule_AddObjectRef(module.Get(), "cursor", reinterpret_cast<PyObject*>(&CursorType)));
  CheckPy(PyModule_AddStringConstant(module.Get(), "apilevel", "2.0"));
  CheckPy(PyModule_AddIntConstant(module.Get(), "threadsafety", 2));
  CheckPy(PyModule_AddStringConstant(module.Get(), "paramstyle", "named"));
  CheckPy(PyModule_AddStringConstant(module.Get(), "version", kModuleVersion));
  return module.Release();
}

PyObject* InitModule() {
  // A forked child first puts new process-wide locks in place of the
  // inherited ones (the queue below has one); then every call into the
  // module first runs what other threads handed to the main thread.
  kx::SettleAfterFork();
  kx::CheckSynchronize();
  if (!kx::LibraryStarted()) {
    LibraryStartup();
    Py_AtExit(LibraryShutdown);
  }
  kx::CreatePoolManagerList();
  // A forked child's own I/O handler and pool manager (the engine's list
  // of managers is new there).
  kx::AddForkFollowUp(RenewHostIOHandler);
  kx::AddForkFollowUp([] { TPythonConnectionPoolManager::SetPoolManagerIndex(-1); });
  InstallWaitHooks();
  ImportClasses();
  if (!gConvertersRegistered) {
    TPythonConverterManager::RegisterConverters(*OraConverterManager());
    gConvertersRegistered = true;
  }
  if (!gTypesReady) {
    InitTypes();
    gDescription = ModuleDescription();
    gModuleDef.m_doc = gDescription.c_str();
    gTypesReady = true;
  }
  return CreateModule();
}

}  // namespace

const TImportedClasses& ImportedClasses() { return gImported; }

}  // namespace kx::python

PyMODINIT_FUNC PyInit_oracle() {
  try {
    return kx::python::InitModule();
  } catch (const kx::python::EPythonError&) {
    // The interpreter's error becomes ImportError with its text.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    kx::python::TPyRef text(value ? PyObject_Str(value) : nullptr);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
    const char* message = text ? PyUnicode_AsUTF8(text.Get()) : nullptr;
    if (!message) PyErr_Clear();
    PyErr_SetString(PyExc_ImportError, message ? message : "oracle: import failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "oracle: library start-up failed");
  }
  return nullptr;
}
