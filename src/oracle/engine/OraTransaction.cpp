#include "oracle/engine/OraTransaction.h"

#include <array>
#include <cstring>

#include "core/KxFormat.h"
#include "engine/KxProps.h"
#include "oracle/call/OraCharset.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraSessionSQL.h"

namespace kx {

namespace {

// Flags and attributes of the published transaction calls.
constexpr uint32_t kTransNew = 1;               // OCI_TRANS_NEW
constexpr uint32_t kTransResume = 4;            // OCI_TRANS_RESUME
constexpr uint32_t kTransReadOnly = 256;        // OCI_TRANS_READONLY
constexpr uint32_t kTransReadWrite = 512;       // OCI_TRANS_READWRITE
constexpr uint32_t kTransSerializable = 1024;   // OCI_TRANS_SERIALIZABLE
constexpr uint32_t kTransTwoPhase = 16777216;   // OCI_TRANS_TWOPHASE
constexpr uint32_t kHTypeTrans = 10;            // OCI_HTYPE_TRANS
constexpr uint32_t kAttrTrans = 8;              // OCI_ATTR_TRANS
constexpr uint32_t kAttrXid = 27;               // OCI_ATTR_XID
constexpr uint32_t kAttrTransName = 29;         // OCI_ATTR_TRANS_NAME

// The XID as the client library reads it, native byte order:
//   format id (4) + id length (4) + qualifier length (4) + data (128) = 140,
// the data being the global id followed by the branch qualifier, each at
// most 64 bytes.
constexpr size_t kXidPartMax = 64;
struct TXid {
  int32_t FormatId = 0;
  int32_t IdLength = 0;
  int32_t QualifierLength = 0;
  uint8_t Data[2 * kXidPartMax] = {};
};
static_assert(sizeof(TXid) == 4 + 4 + 4 + 128);

// The status of an Oracle 7 call on a logon data area.
int32_t CallLda(TOci7AreaCall proc, void* lda) {
  if (!proc) OCIFunctionNotLinked();
  return proc(lda);
}

}  // namespace

bool TOCITransaction::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpTransactionTimeout: FTransactionTimeout = value.AsInt32(); return true;
    case prpResumeTimeout: FResumeTimeout = value.AsInt32(); return true;
    case prpTransactionName: FTransactionName = value.AsString(); return true;
    case prpTransactionResume: FResume = value.AsBoolean(); return true;
    case prpRollbackSegment: FRollbackSegment = value.AsString(); return true;
    default: return TKxTransaction::SetProp(prop, value);
  }
}

bool TOCITransaction::GetProp(int32_t prop, TVariant& value) { return TKxTransaction::GetProp(prop, value); }

TOCIConnection* TOCITransaction::ConnectionAt(int32_t index) {
  if (FConnections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  return static_cast<TOCIConnection*>(FConnections.GetItem(index));
}

void TOCITransaction::Check(int32_t status, TOCIConnection* connection) {
  if (status != OCI_SUCCESS) connection->OraError(connection->GetCallStyle(), status, true);
}

bool TOCITransaction::IsLocal() { return FConnections.Count() <= 1 && FTransactionId.empty(); }

// ---- local transactions ----

void TOCITransaction::LocalEnd(bool commit) {
  TOCIConnection* connection = ConnectionAt(0);
  FLocalTransactionId.clear();
  FActive = false;
  if (FOwnTransaction) {
    int32_t status = OCI_SUCCESS;
    switch (connection->GetCallStyle()) {
      case TOCICallStyle::OCI73: {
        TOCI7API* api = connection->GetOCI7API();
        if (!api || !connection->GetLDA()) throw Exception(SConnectionClosed);
        if (commit) {
          connection->Lock();
          try {
            status = CallLda(api->ocom, connection->GetLDA());
          } catch (...) {
            connection->Unlock();
            throw;
          }
          connection->Unlock();
        } else {
          status = CallLda(api->orol, connection->GetLDA());
        }
        break;
      }
      case TOCICallStyle::OCI80: {
        TOCISvcCtx* ctx = connection->GetSvcCtx();
        if (!ctx || !ctx->Handle) throw Exception(SConnectionClosed);
        if (commit) {
          connection->Lock();
          try {
            status = OCIBlocking(
                *ctx, [ctx] { return ctx->OCI8API->OCITransCommit(ctx->Handle, ctx->ErrorHandle, 0); });
          } catch (...) {
            connection->Unlock();
            throw;
          }
          connection->Unlock();
        } else {
          status = OCIBlocking(
              *ctx, [ctx] { return ctx->OCI8API->OCITransRollback(ctx->Handle, ctx->ErrorHandle, 0); });
        }
        break;
      }
      default: connection->GetHome()->CheckOCI();
    }
    Check(status, connection);
  }
  FOwnTransaction = true;
}

void TOCITransaction::StartTransaction() {
  const int32_t count = FConnections.Count();
  if (count == 0) throw Exception(SNoConnectionsInTransaction);
  if (count > 1 && FTransactionName.empty() && FTransactionId.empty()) throw Exception(SDistributedNeedsName);
  for (int32_t i = 0; i < count; ++i)
    if (!ConnectionAt(i)->GetConnected()) throw Exception(SConnectionNotActive);
  if (!IsLocal()) {
    StartDistributed();
    return;
  }
  LocalEnd(true);
  TOCIConnection* connection = ConnectionAt(0);
  for (const std::string& block : OraLocalTransactionSQL(FRollbackSegment, FTransactionName, FReadOnly,
                                                         FIsolationLevel))
    connection->ExecSessionSQL(block);
  FLocalTransactionId = GetLocalTransactionId(true);
  FActive = true;
  FOwnTransaction = true;
}

void TOCITransaction::Commit() {
  if (IsLocal())
    LocalEnd(true);
  else
    CommitDistributed();
}

void TOCITransaction::Rollback() {
  if (IsLocal())
    LocalEnd(false);
  else
    RollbackDistributed();
}

void TOCITransaction::Reset() {
  TKxTransaction::Reset();
  FLocalTransactionId.clear();
}

void TOCITransaction::Savepoint(const std::string& name) {
  const std::string sql = OraSavepointSQL(name);
  for (int32_t i = 0; i < FConnections.Count(); ++i) ConnectionAt(i)->ExecSessionSQL(sql);
}

void TOCITransaction::RollbackToSavepoint(const std::string& name) {
  const std::string sql = OraRollbackToSavepointSQL(name);
  for (int32_t i = 0; i < FConnections.Count(); ++i) ConnectionAt(i)->ExecSessionSQL(sql);
}

std::string TOCITransaction::GetLocalTransactionId(bool create) {
  std::vector<TOraSessionParam> params{{"result", pdOutput, 0, 4000, TVariant()}};
  ConnectionAt(0)->ExecSessionSQL(OraLocalTransactionIdSQL(create), &params);
  return params[0].Value.IsNull() ? std::string() : params[0].Value.AsString();
}

bool TOCITransaction::DetectInTransaction(bool canActivate) {
  if (FActive && !FLocalTransactionId.empty()) {
    FActive = GetLocalTransactionId(false) == FLocalTransactionId;
    if (!FActive) FLocalTransactionId.clear();
  } else if (!FActive && canActivate) {
    FLocalTransactionId = GetLocalTransactionId(false);
    FActive = !FLocalTransactionId.empty();
  }
  return FActive;
}

void TOCITransaction::AssignConnect(TKxTransaction* source) {
  TKxTransaction::AssignConnect(source);
  if (auto* other = dynamic_cast<TOCITransaction*>(source)) FLocalTransactionId = other->FLocalTransactionId;
}

void TOCITransaction::SetBranchQualifier(int32_t index, const TBytes& value) {
  if (index < 0) return;
  if (static_cast<size_t>(index) >= FBranches.size()) FBranches.resize(static_cast<size_t>(index) + 1);
  FBranches[static_cast<size_t>(index)].BranchQualifier = value;
}

// ---- distributed transactions ----

void TOCITransaction::StartDistributed() {
  CheckInactive();
  const int32_t count = FConnections.Count();
  if (FBranches.size() < static_cast<size_t>(count)) FBranches.resize(static_cast<size_t>(count));
  TXid xid;
  if (!FTransactionId.empty()) {
    if (FTransactionId.size() > kXidPartMax) throw Exception(Format(STooManyElements, {"TransactionId"}));
    xid.IdLength = static_cast<int32_t>(FTransactionId.size());
    std::memcpy(xid.Data, FTransactionId.data(), FTransactionId.size());
  }
  uint32_t flags;
  if (FReadOnly)
    flags = kTransReadOnly;
  else if (FIsolationLevel == ilReadCommitted)
    flags = kTransReadWrite;
  else if (FIsolationLevel == ilSnapshot)
    flags = kTransSerializable;
  else
    throw Exception(SUnsupportedIsolationLevel);
  FActive = true;
  FLocalTransactionId.clear();
  try {
    for (int32_t i = 0; i < count; ++i) {
      TOCIConnection* connection = ConnectionAt(i);
      TOracleHome* home = connection->GetHome();
      if (home->CallStyle == TOCICallStyle::OCI80 && !HasCallStyle(home->Flags, TOCICallStyle::OCI73))
        throw Exception(SDistributedInDirect);
      home->CheckOCI80();
      TOCISvcCtx* ctx = connection->GetSvcCtx();
      TOCI8API& api = *ctx->OCI8API;
      TBranch& branch = FBranches[static_cast<size_t>(i)];
      Check(api.OCIHandleAlloc(ctx->EnvHandle, &branch.Handle, kHTypeTrans, 0, nullptr), connection);
      try {
        if (!FTransactionId.empty()) {
          if (branch.BranchQualifier.size() > kXidPartMax)
            throw Exception(Format(STooManyElements, {"BranchQualifier"}));
          xid.QualifierLength = static_cast<int32_t>(branch.BranchQualifier.size());
          std::memcpy(xid.Data + FTransactionId.size(), branch.BranchQualifier.data(), branch.BranchQualifier.size());
          Check(api.OCIAttrSet(branch.Handle, kHTypeTrans, &xid, sizeof xid, kAttrXid, ctx->ErrorHandle), connection);
        } else {
          const TOCIText name = StringToOCIText(FTransactionName, ctx->Unicode);
          Check(api.OCIAttrSet(branch.Handle, kHTypeTrans, const_cast<void*>(name.Ptr()), name.Size(),
                               kAttrTransName, ctx->ErrorHandle),
                connection);
        }
        Check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, branch.Handle, 0, kAttrTrans, ctx->ErrorHandle),
              connection);
        const uint32_t timeout = static_cast<uint16_t>(FResume ? FResumeTimeout : FTransactionTimeout);
        Check(api.OCITransStart(ctx->Handle, ctx->ErrorHandle, timeout, flags | (FResume ? kTransResume : kTransNew)),
              connection);
      } catch (...) {
        api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, nullptr, 0, kAttrTrans, ctx->ErrorHandle);
        api.OCIHandleFree(branch.Handle, kHTypeTrans);
        branch.Handle = nullptr;
        throw;
      }
      branch.State = tsActive;
    }
  } catch (...) {
    try {
      if (FResume)
        Detach();
      else
        RollbackDistributed();
    } catch (...) {
    }
    FActive = false;
    throw;
  }
}

void TOCITransaction::CommitDistributed() {
  CheckActive();
  const int32_t count = FConnections.Count();
  if (count > 1) {
    for (int32_t i = 0; i < count && static_cast<size_t>(i) < FBranches.size(); ++i) {
      TBranch& branch = FBranches[static_cast<size_t>(i)];
      if (branch.State != tsActive) continue;
      TOCIConnection* connection = ConnectionAt(i);
      TOCISvcCtx* ctx = connection->GetSvcCtx();
      const int32_t status = ctx->OCI8API->OCITransPrepare(ctx->Handle, ctx->ErrorHandle, 0);
      if (status == OCI_SUCCESS) {
        branch.State = tsPrepared;
      } else if (status == OCI_SUCCESS_WITH_INFO) {
        branch.State = tsFinished;
      } else {
        try {
          RollbackDistributed();
        } catch (...) {
        }
        Check(status, connection);
      }
    }
    for (int32_t i = 0; i < count && static_cast<size_t>(i) < FBranches.size(); ++i) {
      TBranch& branch = FBranches[static_cast<size_t>(i)];
      if (branch.State != tsPrepared) continue;
      TOCIConnection* connection = ConnectionAt(i);
      TOCISvcCtx* ctx = connection->GetSvcCtx();
      Check(ctx->OCI8API->OCITransCommit(ctx->Handle, ctx->ErrorHandle, kTransTwoPhase), connection);
      branch.State = tsFinished;
    }
  } else if (!FBranches.empty() && FBranches[0].State == tsActive) {
    TOCIConnection* connection = ConnectionAt(0);
    TOCISvcCtx* ctx = connection->GetSvcCtx();
    Check(ctx->OCI8API->OCITransCommit(ctx->Handle, ctx->ErrorHandle, 0), connection);
    FBranches[0].State = tsFinished;
  }
  FreeFinishedBranches();
}

void TOCITransaction::RollbackDistributed() {
  CheckActive();
  for (int32_t i = 0; i < FConnections.Count() && static_cast<size_t>(i) < FBranches.size(); ++i) {
    TBranch& branch = FBranches[static_cast<size_t>(i)];
    if (branch.State != tsActive && branch.State != tsPrepared) continue;
    TOCIConnection* connection = ConnectionAt(i);
    TOCISvcCtx* ctx = connection->GetSvcCtx();
    Check(ctx->OCI8API->OCITransRollback(ctx->Handle, ctx->ErrorHandle, 0), connection);
    branch.State = tsFinished;
  }
  FreeFinishedBranches();
}

void TOCITransaction::Detach() {
  CheckActive();
  for (int32_t i = 0; i < FConnections.Count() && static_cast<size_t>(i) < FBranches.size(); ++i) {
    TBranch& branch = FBranches[static_cast<size_t>(i)];
    if (branch.State != tsActive) continue;
    TOCIConnection* connection = ConnectionAt(i);
    TOCISvcCtx* ctx = connection->GetSvcCtx();
    Check(ctx->OCI8API->OCITransDetach(ctx->Handle, ctx->ErrorHandle, 0), connection);
    branch.State = tsFinished;
  }
  FreeFinishedBranches();
}

void TOCITransaction::FreeFinishedBranches() {
  for (int32_t i = 0; i < FConnections.Count() && static_cast<size_t>(i) < FBranches.size(); ++i) {
    TBranch& branch = FBranches[static_cast<size_t>(i)];
    if (branch.State != tsFinished) continue;
    TOCISvcCtx* ctx = ConnectionAt(i)->GetSvcCtx();
    if (ctx && ctx->OCI8API) {
      ctx->OCI8API->OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, nullptr, 0, kAttrTrans, ctx->ErrorHandle);
      ctx->OCI8API->OCIHandleFree(branch.Handle, kHTypeTrans);
    }
    branch.Handle = nullptr;
    branch.State = tsInactive;
  }
  FActive = false;
}

}  // namespace kx
