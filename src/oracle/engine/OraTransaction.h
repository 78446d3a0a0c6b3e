// The Oracle transaction of the engine.
//
// TOCITransaction is the internal transaction of every Oracle connection
// and the transaction that spans several.  With one connection and no
// global transaction id it runs a local transaction: commit and rollback
// are single calls on the session, and the SET TRANSACTION options
// (rollback segment, read only, serializable, a name) go as statements on
// the connection's internal command.  With several connections, or a
// global id, it runs a distributed transaction through OCI transaction
// handles (an XID or a name per branch) with a two-phase commit; the
// client library alone offers that, so direct mode refuses it.  Savepoints
// are statements on every connection; their names must be identifiers.
//
// The transaction borrows its connections; the local commit holds the
// connection's lock when thread safety is on.  Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/KxTypes.h"
#include "engine/KxTransaction.h"

namespace kx {

class TOCIConnection;

inline constexpr const char* SNoConnectionsInTransaction = "There are no connections in the transaction";
inline constexpr const char* SDistributedNeedsName = "Cannot start distributed transaction without transaction name or XID";
inline constexpr const char* SConnectionNotActive = "One of the connections in the transaction is not active";
inline constexpr const char* SDistributedInDirect = "Distributed transactions are not supported in Direct mode";
inline constexpr const char* STooManyElements = "%s cannot contain more than 64 elements";

enum TOraTransactionState : uint8_t { tsInactive, tsActive, tsPrepared, tsFinished };

class TOCITransaction : public TKxTransaction {
  KX_DECLARE_CLASS(TOCITransaction, TKxTransaction)

 public:
  // A transaction handle still held when the object goes is freed with its
  // environment: the connections may be gone already.
  TOCITransaction() = default;

  // 1028, 1029, 1030, 1040, 1041; the others go to the base.
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;
  // With a kept local id: whether the session still has it; without one and
  // asked to: whether the session has a transaction now (its id kept).
  bool DetectInTransaction(bool canActivate) override;
  void AssignConnect(TKxTransaction* source) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;
  void Reset() override;

  // Ends the active branches without committing (OCITransDetach).
  void Detach();
  // The session's local transaction id through the first connection; empty
  // when it has none.
  std::string GetLocalTransactionId(bool create);
  void SetTransactionId(const TBytes& value) { FTransactionId = value; }
  // The branch qualifier of connection `index`; the branch list grows.
  void SetBranchQualifier(int32_t index, const TBytes& value);

 private:
  struct TBranch {
    TOraTransactionState State = tsInactive;
    TBytes BranchQualifier;
    void* Handle = nullptr;
  };

  TOCIConnection* ConnectionAt(int32_t index);
  // Nothing for status 0, else the connection's error with lost-connection
  // handling.
  void Check(int32_t status, TOCIConnection* connection);
  bool IsLocal();
  void LocalEnd(bool commit);
  void StartDistributed();
  void CommitDistributed();
  void RollbackDistributed();
  void FreeFinishedBranches();

  std::string FLocalTransactionId;
  std::string FTransactionName;
  std::string FRollbackSegment;
  std::vector<TBranch> FBranches;
  int32_t FTransactionTimeout = 0;
  int32_t FResumeTimeout = 0;
  TBytes FTransactionId;
  bool FResume = false;
};

}  // namespace kx
