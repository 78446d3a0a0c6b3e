// The database-neutral transaction.
//
// TKxTransaction knows the connections it spans (borrowed, in TKxConnections),
// whether it is active, its isolation level and read-only mode; a dialect
// (the Oracle transaction) supplies start, commit, rollback and savepoints,
// calling CheckInactive before a start and CheckActive before a commit or
// rollback.  Every connection owns one internal transaction that lists it
// first; the command's array execution locks it, sets savepoints in it and
// commits or rolls it back.
//
// The lock (recursive) serialises the users of one transaction across
// threads; the engine itself takes it only around an array execution inside
// an active transaction.  The active flag is a plain field, read and written
// without the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxObject.h"
#include "core/KxVariant.h"

namespace kx {

class TKxConnection;

inline constexpr const char* SInTransaction = "Can't perform operation on active transaction";
inline constexpr const char* SNotInTransaction = "Can't perform operation on inactive transaction";
inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";

enum TKxIsolationLevel : uint8_t { ilReadCommitted, ilReadUnCommitted, ilRepeatableRead, ilIsolated, ilSnapshot, ilCustom };

// The connections of a transaction, not owned.
class TKxConnections {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EListError "List index out of bounds (<index>)" out of range.
  TKxConnection* GetItem(int32_t index) const;
  int32_t IndexOf(const TKxConnection* connection) const;
  void Add(TKxConnection* connection) { FItems.push_back(connection); }
  void Remove(const TKxConnection* connection);

 private:
  std::vector<TKxConnection*> FItems;
};

class TKxTransaction : public TKxObject {
  KX_DECLARE_CLASS(TKxTransaction, TKxObject)

 public:
  TKxTransaction() = default;
  ~TKxTransaction() override = default;
  TKxTransaction(const TKxTransaction&) = delete;
  TKxTransaction& operator=(const TKxTransaction&) = delete;

  // False when the connection is already (not) in the list.
  virtual bool AddConnection(TKxConnection* connection);
  virtual bool RemoveConnection(TKxConnection* connection);
  // 22 isolation level (low 8 bits), 23 read only; any other code fails an
  // assertion.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  virtual bool GetProp(int32_t prop, TVariant& value);
  virtual bool GetInTransaction() { return FActive; }
  // Whether a transaction is open, asking the server where the dialect can.
  virtual bool DetectInTransaction(bool canActivate) {
    (void)canActivate;
    return GetInTransaction();
  }
  // Takes the other object's active flag; an active one is not this
  // object's own to end.
  virtual void AssignConnect(TKxTransaction* source);
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Savepoint(const std::string& name) = 0;
  // Raises "Operation is not supported by the database".
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name) = 0;
  // Both raise "Operation is not supported by the database".
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  // Inactive without a server call (the session is gone).
  virtual void Reset() { FActive = false; }

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // Raise "Can't perform operation on active (inactive) transaction" when
  // the transaction is (not) active.
  void CheckInactive();
  void CheckActive();

  TKxConnections& Connections() { return FConnections; }
  TKxIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  bool ReadOnly() const { return FReadOnly; }

 protected:
  std::recursive_mutex FLock;
  bool FActive = false;
  TKxConnections FConnections;
  TKxIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  // False while the active transaction was taken over by AssignConnect; the
  // dialect's commit and rollback set it back.
  bool FOwnTransaction = true;
};

// Makes a transaction of a connection class's transaction class.
using TKxTransactionClass = std::function<std::unique_ptr<TKxTransaction>()>;

}  // namespace kx
