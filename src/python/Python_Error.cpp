/*
 * Builds the module's exception classes from a table, publishes them in the module, and turns a
 * class name plus a message or a C++ exception into the interpreter's pending error. Creation
 * fills two parallel arrays, classes and bare names, which every later lookup reads, so
 * InitErrorClasses has to run before AddErrorClasses and before a module class is raised. Both
 * raising functions resolve the name through ClassOrImportError; an unknown name therefore ends as
 * an ImportError, not as silence.
 */
#include "python/Python_Error.h"

#include <charconv>
#include <iterator>

#include "core/KxFork.h"
#include "core/KxSync.h"
#include "python/Python_Module.h"

namespace kx::python {

namespace {

// The classes in the order they are made: each base is made before its
// descendants.  Docs follow the module's layout (CR LF line ends).
struct TErrorClassDef {
  const char* Name;
  const char* Base;  // null: Exception
  const char* Doc;
};

// A row's index is also its slot in gErrorClasses and gErrorNames, and InitErrorClasses picks the
// OperationalError doc by index, so reordering rows affects more than creation order.
constexpr TErrorClassDef kErrorClassDefs[] = {
    {"Warning", nullptr,
     "This exception is raised for important warnings like data truncations while\n"
     "inserting, etc.\n"},
    {"Error", nullptr,
     "This exception is the base class of all error exceptions. You can use\n"
     "this to catch all errors with one single `except` statement.\n"},
    {"InterfaceError", "Error",
     "This exception is raised for errors that are related to the database interface\n"
     "rather than the database itself.\n"},
    {"DatabaseError", "Error", "This exception is raised for errors that are related to the database.\n"},
    {"DataError", "DatabaseError",
     "This exception is raised for errors caused by issues with the processed data\n"
     "like division by zero, numeric value out of range, etc.\n"},
    {"OperationalError", "DatabaseError",
     "This exception is raised for errors that are related to the database operation\n"
     "and not necessarily under the control of the programmer.\n"},
    {"IntegrityError", "DatabaseError",
     "This exception raised when the relational integrity of the database\n"
     "is affected, e.g. a foreign key check fails.\n"},
    {"InternalError", "DatabaseError",
     "This exception is raised when the database encounters an internal error,\n"
     "e.g. the cursor is not valid anymore.\n"},
    {"ProgrammingError", "DatabaseError",
     "This exception is raised for programming errors, for example, table not found\n"
     "or already exists, syntax error in the SQL statement, wrong number of parameters.\n"},
    {"NotSupportedError", "DatabaseError",
     "This exception is raised when a method or database API isn't supported\n"
     "by the database.\n"},
};

constexpr const char* kDBMSPrefix = "Ora";
constexpr size_t kStandardCount = std::size(kErrorClassDefs);

// The classes made, standard ones first, then OraOperationalError; one
// counted reference each, kept for the life of the process.
PyObject* gErrorClasses[kStandardCount + 1] = {};
// Bare names without the module prefix, serving both as lookup keys and as the attribute names in
// the module.
std::string gErrorNames[kStandardCount + 1];

// Ignores case for ASCII letters only and consults no locale: 'E' (69) becomes 'e' (101), other
// bytes must match exactly.
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

PyObject* FindExact(std::string_view name) {
  // The bound is inclusive because the Oracle class sits in the slot after the standard ones.
  // Empty slots are skipped, which lets InitErrorClasses search while it is still filling the
  // array.
  for (size_t i = 0; i <= kStandardCount; ++i)
    if (gErrorClasses[i] && NameEquals(gErrorNames[i], name)) return gErrorClasses[i];
  return nullptr;
}

bool MakeClass(size_t index, const char* name, PyObject* base, const char* doc) {
  const std::string fullName = std::string(kModuleName) + "." + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(fullName.c_str(), doc, base, nullptr);  // new reference
  if (!cls) return false;
  // The array keeps the new reference; lookups hand out borrowed pointers to it.
  gErrorClasses[index] = cls;
  gErrorNames[index] = name;
  return true;
}

// The class of a name, or ImportError set and null.
PyObject* ClassOrImportError(std::string_view name) {
  // ImportError is the interpreter's class and has no slot in the arrays, so it is answered before
  // the search; this comparison is case-sensitive.
  if (name == "ImportError") return PyExc_ImportError;
  if (PyObject* cls = FindErrorClass(name)) return cls;
  const std::string message = "exception class \"" + std::string(name) + "\" does not exist";
  PyErr_SetString(PyExc_ImportError, message.c_str());
  return nullptr;
}

}  // namespace

bool InitErrorClasses() {
  if (gErrorClasses[0]) return true;
  for (size_t i = 0; i < kStandardCount; ++i) {
    const TErrorClassDef& def = kErrorClassDefs[i];
    // A base listed after its descendant would be null here, and the interpreter would then
    // quietly derive the class from Exception.
    PyObject* base = def.Base ? FindExact(def.Base) : PyExc_Exception;
    if (!MakeClass(i, def.Name, base, def.Doc)) return false;
  }
  const std::string oraName = std::string(kDBMSPrefix) + "OperationalError";
  PyObject* operational = FindExact("OperationalError");
  // Index 5 is the OperationalError row, whose doc the Oracle class shares.
  return MakeClass(kStandardCount, oraName.c_str(), operational, kErrorClassDefs[5].Doc);
}

bool AddErrorClasses(PyObject* module) {
  for (size_t i = 0; i <= kStandardCount; ++i) {
    // The module takes a reference of its own, so the array's stays valid even if the attribute is
    // deleted.
    if (PyModule_AddObjectRef(module, gErrorNames[i].c_str(), gErrorClasses[i]) < 0) return false;
  }
  return true;
}

PyObject* FindErrorClass(std::string_view name) {
  // "OperationalError" matches OraOperationalError here. "DataError" becomes "OraDataError",
  // matches nothing and falls to the plain search, as does a name already carrying the prefix.
  if (PyObject* cls = FindExact(std::string(kDBMSPrefix) + std::string(name))) return cls;
  return FindExact(name);
}

PyObject* FindExactErrorClass(std::string_view name) { return FindExact(name); }

void RaiseError(const char* className, std::string_view message) {
  PyObject* cls = ClassOrImportError(className);
  // The ImportError about the unknown name is already set and stands in place of the message.
  if (!cls) return;
  TPyRef text(TextToPy(message));
  if (!text) return;
  PyErr_SetObject(cls, text.Get());
}

void RaiseEngineError(const char* className, const std::exception& error) {
  // An engine lock this thread holds across a wait, asked for again by the
  // program's code that wait ran (a signal handler): the program's error.
  if (dynamic_cast<const ELockHeldByThisThread*>(&error)) className = "ProgrammingError";
  // A session of the process this one was forked from, refused.
  if (dynamic_cast<const EForkedAway*>(&error)) className = "InterfaceError";
  const std::string_view message = error.what();
  PyObject* cls = ClassOrImportError(className);
  if (!cls) return;
  // Takes the plain route, without an error_code.
  if (cls == PyExc_ImportError) {
    RaiseError("ImportError", message);
    return;
  }
  TPyRef text(TextToPy(message));
  if (!text) return;
  // The instance is made here, not left to the interpreter, because error_code has to be attached
  // before the error is set.
  TPyRef instance(PyObject_CallOneArg(cls, text.Get()));
  if (!instance) {
    // Drops the constructor's own error so that the engine's message is still reported, though
    // without error_code.
    PyErr_Clear();
    PyErr_SetObject(cls, text.Get());
    return;
  }
  if (const auto* engineError = dynamic_cast<const EKxError*>(&error)) {
    char digits[16];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), engineError->ErrorCode);
    // to_chars writes no terminating zero, so the length comes from its end pointer. The attribute
    // is a str: code 942 gives "942", length 3.
    TPyRef code(PyUnicode_FromStringAndSize(digits, result.ptr - digits));
    // A code that cannot be attached leaves the instance without it.
    if (!code || PyObject_SetAttrString(instance.Get(), "error_code", code.Get()) < 0) PyErr_Clear();
  }
  PyErr_SetObject(cls, instance.Get());
}

}  // namespace kx::python
