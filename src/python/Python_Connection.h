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
// otherwise.  Everything runs under the interpreter lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxVariant.h"
#include "engine/KxConnection.h"
#include "engine/KxConnectionPool.h"
#include "engine/KxConnectionString.h"
#include "python/Python_Classes.h"

namespace kx::python {

class TPythonConnection;
class TPythonCursor;

struct TPyConnectionObject {
  PyObject_HEAD
  char* ConnectText;  // PyMem_Malloc'd; null until init
  TPythonConnection* Twin;  // owned; null once closed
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
  // A statement changed data while autocommit is off: commit and rollback
  // have work to end from now on.
  void StartImplicitTransaction();

  virtual bool AlwaysInTransaction() const { return false; }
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
  uint32_t FCastsVersion = 0;
  std::recursive_mutex FCursorsLock;
  std::vector<TPythonCursor*> FCursors;
};

// Reads the arguments of addtypecast (key or keys, target type) and hands
// each rule to `add`: a database type code with no column, or a column name.
using TTypeCastSink = std::function<void(int32_t dbType, const std::string* column, uint16_t dataType, int32_t length)>;
void ReadTypeCastArguments(PyObject* args, const TTypeCastSink& add);

// The kind of value a Python kind maps to in the engine (Oracle variant);
// 0 when none.  `size` decides between text and LOB forms.
uint16_t GetDataTypeOfKind(TPythonType kind, Py_ssize_t size);

}  // namespace kx::python
