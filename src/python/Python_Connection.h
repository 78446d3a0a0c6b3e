// The `connection` object: one database session seen from Python.
//
// The interpreter object holds the connect text as shown to people (the
// member `connectstring`, password values left out) and owns its twin
// TPythonConnection, which owns the engine connection (TOCIConnection for
// the Oracle variant), the connect-text builder and the transaction flags.
// Close frees the twin; a closed connection has no twin.  While pooling is
// on (Python_Pool) the engine connection may come from a pool, or join one
// when none was idle; closing then hands it back to that pool instead of
// logging off.  Direct mode is
// given the process's TLS handler, so that TCPS addresses work, checking
// certificates against the system's trust store unless the SSL keys say
// otherwise.  Everything runs under the interpreter lock, but for the
// engine's network waits and a client library's calls that wait on the
// server (Python_Wait.h), and every entry point that may
// reach the engine holds the object's call lock.  A connection belongs to
// the process that made it: in a process forked from that one every call
// on it or on its cursors raises InterfaceError before its lock is looked
// at, and freeing it there sends nothing and frees nothing of its session.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/KxFork.h"
#include "core/KxVariant.h"
#include "engine/KxConnection.h"
#include "engine/KxConnectionPool.h"
#include "engine/KxConnectionString.h"
#include "python/Python_Classes.h"
#include "python/Python_Wait.h"

namespace kx::python {

class TPythonConnection;
class TPythonCursor;

struct TPyConnectionObject {
  PyObject_HEAD
  char* ConnectText;  // PyMem_Malloc'd; null until init
  TPythonConnection* Twin;  // owned; null once closed
  // One engine call at a time on the connection and its cursors
  // (TCallLock); owned, made with the object.
  std::recursive_timed_mutex* CallLock;
  // The calls of the connection and of its cursors in progress
  // (TConnectionCall), all on the thread holding the call lock: the
  // caller's code run inside one (a value's method, a finalizer) cannot
  // close the connection or initialize it again.
  int32_t Calls;
  // The fork generation of the process that made the object
  // (core/KxFork.h).  A process forked from it does not use the object:
  // its session, cursors and pooled sessions are the other process's.
  uint32_t Generation;
};

// Whether the `connection` object was made by this process (and not by a
// process this one was forked from).
inline bool OwnedHere(PyObject* connection) {
  return reinterpret_cast<TPyConnectionObject*>(connection)->Generation == ForkGeneration();
}
// InterfaceError: the object was made by another process.
[[noreturn]] void RaiseOwnedElsewhere();
// In a forked child: a new I/O handler for the secure layers of direct
// mode, the inherited one (its list of connections, its lock) left as it is.
void RenewHostIOHandler();

// The call lock of a `connection` object; null for null.  A connection of
// another process is refused before its lock is looked at: a thread of
// that process may have held it at the fork.
inline std::recursive_timed_mutex* CallLockOf(PyObject* connection) {
  if (!connection) return nullptr;
  if (!OwnedHere(connection)) RaiseOwnedElsewhere();
  return reinterpret_cast<TPyConnectionObject*>(connection)->CallLock;
}

// One call of a connection object or of one of its cursors: holds the
// connection's call lock and a reference to it, and counts the call in
// progress until it returns.
class TConnectionCall {
 public:
  // `connection`: the `connection` object, or null for none.
  explicit TConnectionCall(PyObject* connection);
  ~TConnectionCall();
  TConnectionCall(const TConnectionCall&) = delete;
  TConnectionCall& operator=(const TConnectionCall&) = delete;
  // Refuses with ProgrammingError when another call of the connection or
  // of one of its cursors is in progress (this one runs inside it): what
  // `action` names would pull the connection from under that call.
  void RefuseInsideCall(const char* action) const;

 private:
  // The reference outlives the lock: the lock is the object's own.
  TPyRef FConnection;
  TCallLock FLock;
};

class TPythonConnection {
 public:
  // A new twin of the Oracle variant for the object (borrowed, not counted).
  static std::unique_ptr<TPythonConnection> Create(PyObject* object);
  virtual ~TPythonConnection();
  TPythonConnection(const TPythonConnection&) = delete;
  TPythonConnection& operator=(const TPythonConnection&) = delete;

  // Codes 50002-50004 from and into this object, the others to the engine
  // connection; false for a code neither takes.
  bool GetProp(int32_t code, TVariant& value);
  bool SetProp(int32_t code, const TVariant& value);
  // The builder applies the text (keys to their defaults first).
  void SetConnectString(const std::string& text);
  // After the text was applied: while pooling is enabled and not disabled
  // for this connection, takes an idle engine connection of the pool of
  // the text and the pool id, or else makes the own one join that pool.
  void ApplyPooling();
  // Connects the engine connection and installs the default type casts.
  // When the connect fails without Direct=True while `text` (the connect
  // text applied) gives keys that count only in direct mode, the error
  // names them and says so.
  void Open(std::string_view text);
  // Closes the cursors, rolls back an open transaction, then hands the
  // engine connection back to its pool, or disconnects and frees it; the
  // twin stays until its owner frees it.
  void Close();

  // The cursors on this connection, each closed before the engine
  // connection goes (add, or remove when `add` is false).  The list borrows
  // the cursors' twins: a cursor leaves it when it closes.
  void RegisterCursor(TPythonCursor* cursor, bool add);
  // A statement that changes data ran to its end: while autocommit is off,
  // commit and rollback have work to end from now on; with autocommit on the
  // server committed it, together with anything a failed statement left.
  void StartImplicitTransaction();
  // A statement that changes data failed once it reached the server: what
  // it did before failing (the rows of an array before the failing one)
  // stays in the session's transaction, autocommit on or off, so commit
  // and rollback have work to end.
  void FailedImplicitTransaction() { FPendingWork = true; }

  // The session's decimal character (the first of NLS_NUMERIC_CHARACTERS),
  // with which the server reads number text: the value the logon read,
  // read again after SessionSettingsChanged; '.' where the session does
  // not tell.  May run a round trip.
  virtual char SessionDecimalCharacter() { return '.'; }
  // A statement that may change session settings (ALTER SESSION) ran on
  // this connection.
  void SessionSettingsChanged() { FSessionSettingsChanged = true; }

  virtual bool AlwaysInTransaction() const { return false; }
  // Bounds the round trips of a close on the engine connection (on), or
  // ends that bound for a session handed back to its pool; nothing where
  // the engine has no bound of its own.
  virtual void BoundClose(TKxConnection&, bool) {}
  // Ends the engine connection's session; `settled`: the close rolled it
  // back, or knows that nothing is open (autocommit, no failed statement),
  // so the engine does not roll it back again before the logoff.
  virtual void Disconnect(TKxConnection& connection, bool) { connection.Disconnect(); }
  bool InTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  void SetAutocommit(bool value);
  bool Autocommit() const { return FAutocommit; }
  bool SupportsAutocommit() const;

  // Type casts: rules of the engine connection's mapping rules.
  virtual void ResetTypeCasts();
  void AddTypeCast(int32_t dbType, uint16_t dataType, int32_t length);
  void AddTypeCastForColumn(const std::string& column, uint16_t dataType, int32_t length);
  void ClearTypeCast();
  // Grows with every change of the type casts (cursors prepare again).
  uint32_t CastsVersion() const { return FCastsVersion; }

  bool Connected() const { return FEngineConnection && FEngineConnection->GetConnected(); }
  TKxConnection* EngineConnection() const { return FEngineConnection.get(); }
  TConnectionStringBuilder& Builder() { return *FBuilder; }
  bool Pooled() const { return FPooled; }
  int32_t PoolId() const { return FPoolId; }
  PyObject* Object() const { return FObject; }
  // The classes of the object values fetched on this connection: a dict
  // of type name to class (Python_Objects.cpp); null until the first.
  TPyRef ObjectClasses;

 protected:
  explicit TPythonConnection(PyObject* object);
  virtual std::unique_ptr<TKxConnection> CreateEngineConnection() = 0;
  virtual std::unique_ptr<TConnectionStringBuilder> CreateBuilder() = 0;
  // Makes the engine connection and the builder (virtual calls, so not in
  // the constructor).
  void Init();
  void AddRule(const std::string& column, int32_t dbType, uint16_t dataType, int32_t length);
  void CloseCursors();
  // Whether the session's settings may have changed since the last call.
  bool TakeSessionSettingsChanged() { return std::exchange(FSessionSettingsChanged, false); }

 private:
  PyObject* FObject;
  std::unique_ptr<TConnectionStringBuilder> FBuilder;
  // Owned; one that belongs to a pool leaves only through ReturnToPool.
  std::unique_ptr<TKxConnection> FEngineConnection;
  TKxConnectionParameters FPoolParameters;
  bool FPooled = false;
  bool FDisablePooling = false;
  int32_t FPoolId = 0;
  bool FAutocommit = true;
  int32_t FDefaultRuleCount = 0;
  bool FPendingWork = false;
  bool FSessionSettingsChanged = false;
  uint32_t FCastsVersion = 0;
  std::recursive_mutex FCursorsLock;
  std::vector<TPythonCursor*> FCursors;
};

// A type cast to decimal.Decimal asks for dtNumber: NUMBER values whole.
// For BINARY_FLOAT and BINARY_DOUBLE, whose values NUMBER cannot always hold
// (infinities, NaN, -0, magnitudes beyond 10^126 or below 10^-130, the
// hundreds of digits of a double's exact value), the rule keeps the double
// and carries this format as its mark: the cursor hands out the Decimal of
// the double's exact value.
inline constexpr const char* kExactDecimalFormat = "decimal.Decimal";
// The mark of the default rule for a NUMBER without precision, which the
// record set describes with this many digits and this scale: the cursor
// hands out a whole value as the exact int, any other as a float.
inline constexpr const char* kIntegerOrFloatFormat = "int or float";
inline constexpr int32_t kUnconstrainedNumberDigits = 39;
// A type cast to str of the number types: NUMBER, INTEGER and FLOAT keep
// dtNumber and BINARY_FLOAT and BINARY_DOUBLE the double, with this format
// as the mark; the cursor hands out the text of the exact value (every
// digit of the NUMBER, written out without an exponent; the shortest text
// that reads back as the same double), where the engine's own conversion
// to text would go through a double and keep 15 digits.
inline constexpr const char* kNumberTextFormat = "str";
// A type cast to int of the number types, marked the same way: the cursor
// hands out the exact int of a whole value (every digit of the NUMBER; a
// double's exact whole value) and refuses a value with a fraction, where
// the engine's own conversion to a 64-bit integer would go through a
// double and stop at 2^63.
inline constexpr const char* kNumberIntFormat = "int";
// Adds the rules of one type cast (column empty: by database type) at the
// end of the rules, conversion errors not ignored, with the mark above
// where it applies; a column's cast to int adds one rule of its name for
// each number type before the rule for any type.  Rules the collection
// refuses to take are left out.
void AddTypeCastRule(TKxMapRules& rules, const std::string& column, int32_t dbType, uint16_t dataType,
                     int32_t length);

// Reads the arguments of addtypecast (key or keys, target type) and hands
// each rule to `add`: a database type code with no column, or a column name.
using TTypeCastSink = std::function<void(int32_t dbType, const std::string* column, uint16_t dataType, int32_t length)>;
void ReadTypeCastArguments(PyObject* args, const TTypeCastSink& add);

// The kind of value a Python kind maps to in the engine (Oracle variant);
// 0 when none.  `size` decides between text and LOB forms.
uint16_t GetDataTypeOfKind(TPythonType kind, Py_ssize_t size);

}  // namespace kx::python
