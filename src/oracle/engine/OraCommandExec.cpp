// Execution of the Oracle command: prepare-bind-execute with its clean-up,
// the execute call, LONG pieces, output values, the commit, the ROWID of
// the last row, implicit results and the break of a running call.
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "engine/KxTransaction.h"
#include "memdata/Blob.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraRowid.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

constexpr const char* SExecNotRows = "SQL statement doesn't return rows";
constexpr const char* SExecUnknownResultType = "Unknown result set rtype.";
constexpr const char* SExecPieceWithoutParam = "LONG piece requested for an unknown parameter";

// Execute modes of OCIStmtExecute.
constexpr uint32_t kExecDefault = 0;
constexpr uint32_t kExecScrollableReadOnly = 8;
constexpr uint32_t kExecDescribeOnly = 16;
constexpr uint32_t kExecCommitOnSuccess = 32;
constexpr uint32_t kExecBatchErrors = 128;
// Error-handle attributes of a batch-error execution: the count of failed
// rows (OCI_ATTR_NUM_DML_ERRORS) and, on the handle of one failed row, its
// offset (OCI_ATTR_DML_ROW_OFFSET).
constexpr uint32_t kExecAttrNumDmlErrors = 73;
constexpr uint32_t kExecAttrDmlRowOffset = 74;
// Statement attributes: rows processed, the SQL function code, the ROWID
// of the last row, the parse error offset (clients 8.0.5 to 8.0, from 8.1),
// the count of implicit results.
constexpr uint32_t kExecAttrRowCount = 9;
constexpr uint32_t kExecAttrSqlFunctionCode = 10;
constexpr uint32_t kExecAttrRowId = 19;
constexpr uint32_t kExecAttrParseErrorOffset80 = 128;
constexpr uint32_t kExecAttrParseErrorOffset81 = 129;
constexpr uint32_t kExecAttrImplicitResultCount = 463;
// The statement state (OCI_ATTR_STMT_STATE, client 9.1 on): 1 initialised,
// 2 executed, 3 at the end of its fetch.
constexpr uint32_t kExecAttrStmtState = 182;
constexpr uint32_t kExecStmtStateExecuted = 2;
// OCIStmtGetNextResult's result type for a statement.
constexpr uint32_t kExecResultStatement = 1;
// Oracle error 3123: the call would block (non-blocking sessions only).
constexpr int32_t kExecWouldBlock = 3123;
// ORA-24381: error(s) in array DML.
constexpr int32_t kExecArrayDmlErrors = 24381;
// Piece codes of the piecewise calls: one piece, first, next, last.
constexpr uint8_t kPieceOne = 0;
constexpr uint8_t kPieceFirst = 1;
constexpr uint8_t kPieceLast = 3;
// Directions GetPieceInfo reports.
constexpr uint8_t kPieceDirectionIn = 1;
constexpr uint8_t kPieceDirectionOut = 2;
// The work buffer of the piece exchange: empty last pieces are sent from
// it.
constexpr size_t kPieceWorkSize = 101;
// ROWID text from OCIRowidToChar: room for the longest universal ROWID.
constexpr uint16_t kRowIdTextSize = 4000;
constexpr uint16_t kExecClient805 = 8050;
constexpr uint16_t kExecClient81 = 8100;
constexpr uint16_t kExecClient90 = 9000;
constexpr uint16_t kExecClient91 = 9100;
constexpr uint16_t kExecClient120 = 12000;

bool IsLobParamType(uint16_t dataType) {
  return dataType == dtOraBlob || dataType == dtOraClob || dataType == dtWideOraClob || dataType == dtNClob;
}

bool IsObjectParamType(uint16_t t) {
  return t == dtObject || t == dtReference || t == dtArray || t == dtTable || t == dtXML || t == dtAnyData;
}

bool IsOutputDirection(TParamDirection direction) {
  return direction == pdOutput || direction == pdInputOutput || direction == pdResult;
}

// The connection lock and the time-out thread around one server call: the
// thread is armed when a time-out is set and disarmed after the call,
// whether it failed or not.
class TExecCallGuard {
 public:
  TExecCallGuard(TOCIConnection* connection, int32_t timeout) : FConnection(connection) {
    FConnection->Lock();
    if (timeout > 0) {
      FConnection->StartTimeoutThread(timeout);
      FArmed = true;
    }
  }
  ~TExecCallGuard() {
    if (FArmed) FConnection->StopTimeoutThread();
    FConnection->Unlock();
  }
  TExecCallGuard(const TExecCallGuard&) = delete;
  TExecCallGuard& operator=(const TExecCallGuard&) = delete;

 private:
  TOCIConnection* FConnection;
  bool FArmed = false;
};

// A ROWID descriptor freed when the read is over, on failure too.
class TExecRowIdDescriptor {
 public:
  explicit TExecRowIdDescriptor(TOCISvcCtx& ctx) : FApi(*ctx.OCI8API) {
    FStatus = FApi.OCIDescriptorAlloc(ctx.EnvHandle, &FHandle, OCI_DTYPE_ROWID, 0, nullptr);
  }
  ~TExecRowIdDescriptor() {
    if (FHandle) FApi.OCIDescriptorFree(FHandle, OCI_DTYPE_ROWID);
  }
  TExecRowIdDescriptor(const TExecRowIdDescriptor&) = delete;
  TExecRowIdDescriptor& operator=(const TExecRowIdDescriptor&) = delete;

  int32_t Status() const { return FStatus; }
  void* Get() const { return FHandle; }

 private:
  TOCI8API& FApi;
  void* FHandle = nullptr;
  int32_t FStatus = OCI_SUCCESS;
};

}  // namespace

// ---- the entries ----

void TOCICommand::Execute() {
  if (GetCursorState() == csExecuting) return;
  Executing = true;
  try {
    DoExecute();
  } catch (...) {
    EndExecute(std::current_exception());
    throw;
  }
  EndExecute(nullptr);
}

void TOCICommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  FBatchIters = iters;
  FBatchOffset = offset;
  FRowsProcessed = 0;
  Execute();
}

void TOCICommand::DoExecute() {
  const bool wasPrepared = GetPrepared();
  std::exception_ptr failure;
  try {
    if (!wasPrepared) Prepare();
    // A query runs once: its first parameter row would be executed and
    // the others dropped.
    if (FOraSQLType == kOraSQLSelect && (FBatchIters > 1 || FBatchOffset > 0)) RaiseError(SInvalidBatchOperation);
    if (FOraSQLType != kOraSQLCall) BindParams();
    Exec();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if ((!wasPrepared || UnprepareAfterExecute) && GetCursorState() != csInactive) Unprepare();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  UnprepareAfterExecute = false;
  FBatchIters = 1;
  FBatchOffset = 0;
  if (failure) std::rethrow_exception(failure);
}

void TOCICommand::Exec() {
  const bool bothAutoCommit = FAutoCommit && FOraConnection->AutoCommit;
  bool commitOnSuccess = FCallStyle == TOCICallStyle::OCI80 && FOraSQLType != kOraSQLSelect && bothAutoCommit;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TOraParamDesc* param = GetParamByIndex(i);
    if (IsLobParamType(param->GetDataType())) PrepareLobParam(*param, commitOnSuccess);
  }

  uint32_t mode = kExecDefault;
  if (FOraSQLType == kOraSQLSelect && FCurrentCursor->Scrollable)
    mode = kExecScrollableReadOnly;
  else if (commitOnSuccess)
    mode = kExecCommitOnSuccess;
  const bool batchErrors = FBatchErrors && FCallStyle == TOCICallStyle::OCI80 && FOraSQLType != kOraSQLSelect &&
                           FOraSQLType != kOraSQLPLSQL && FOraSQLType != kOraSQLCall;
  if (batchErrors) mode |= kExecBatchErrors;

  FBatchErrorList.clear();
  int32_t status = InternalExecute(mode, 0);
  // Failed rows of a batch-error execution are its result, not a failure:
  // the other rows ran, and what follows a success follows.
  if (batchErrors && status == OCI_SUCCESS_WITH_INFO) {
    ReadBatchErrors();
    status = OCI_SUCCESS;
  }
  FLastRowId = FReturnRowId ? GetRowId() : std::string();
  if (FCallStyle == TOCICallStyle::OCI80) GetImplicitResults();
  if (status != OCI_SUCCESS) {
    if (FCallStyle == TOCICallStyle::OCI73)
      ExecLongPieces7(status);
    else
      ExecLongPieces(status);
  }
  if (status == OCI_SUCCESS && FCallStyle == TOCICallStyle::OCI80 && FOraRowsProcessed > 0) ProcessOutputParams();
  if (status == OCI_SUCCESS && FOraSQLType != kOraSQLSelect && bothAutoCommit && !commitOnSuccess)
    FOraConnection->GetInternalTransaction()->Commit();
}

void TOCICommand::ExecLongPieces(int32_t status) {
  if (FCallStyle != TOCICallStyle::OCI80) RaiseError(SOperationNotSupported);
  std::vector<uint8_t> work(kPieceWorkSize);
  void* handle = nullptr;
  uint32_t handleType = 0;
  uint8_t piece = 0;
  uint32_t iteration = 0;
  uint32_t index = 0;
  uint8_t direction = 0;
  GetPieceInfo(handle, handleType, piece, iteration, index, direction);
  while (status != OCI_SUCCESS) {
    TOraParamDesc* param = nullptr;
    for (int32_t i = 0; i < FParams.Count() && !param; ++i) {
      TOraParamDesc* candidate = GetParamByIndex(i);
      if (candidate->GetBindHandle() == handle) param = candidate;
    }
    TBlob* blob = param ? param->GetAsBlob() : nullptr;
    if (!blob) RaiseError(SExecPieceWithoutParam);
    auto askAgain = [&] {
      status = InternalExecute(kExecDefault, 0);
      if (status != OCI_SUCCESS) GetPieceInfo(handle, handleType, piece, iteration, index, direction);
    };
    const uint32_t pieceSize = static_cast<uint32_t>(std::max(blob->GetData()->PieceSize(), 1));
    if (direction == kPieceDirectionIn) {
      const uint32_t size = blob->GetSize();
      if (size == 0) {
        uint32_t length = 0;
        SetPieceInfo(handle, OCI_HTYPE_BIND, kPieceLast, work.data(), length, nullptr);
        askAgain();
        continue;
      }
      std::vector<uint8_t> buffer(std::min(size, pieceSize));
      uint32_t position = 0;
      do {
        uint32_t length = blob->Read(position, static_cast<uint32_t>(buffer.size()), buffer.data());
        position += length;
        const uint8_t code = position >= size ? kPieceLast : piece;
        SetPieceInfo(handle, OCI_HTYPE_BIND, code, buffer.data(), length, nullptr);
        askAgain();
      } while (status != OCI_SUCCESS && piece != kPieceOne && piece != kPieceFirst && position < size);
    } else if (direction == kPieceDirectionOut) {
      blob->Clear();
      std::vector<uint8_t> buffer(pieceSize);
      do {
        uint32_t length = pieceSize;
        SetPieceInfo(handle, OCI_HTYPE_BIND, piece, buffer.data(), length, nullptr);
        status = InternalExecute(kExecDefault, 0);
        blob->Write(blob->GetSize(), std::min(length, pieceSize), buffer.data());
        if (status != OCI_SUCCESS) GetPieceInfo(handle, handleType, piece, iteration, index, direction);
      } while (status != OCI_SUCCESS && piece != kPieceOne && piece != kPieceFirst);
    } else {
      RaiseError(SExecPieceWithoutParam);
    }
  }
}

void TOCICommand::ReadBatchErrors() {
  TOCI8API& api = *FSvcCtx->OCI8API;
  void* errorHandle = FSvcCtx->ErrorHandle;
  uint32_t count = 0;
  Check(api.OCIAttrGet(errorHandle, OCI_HTYPE_ERROR, &count, nullptr, kExecAttrNumDmlErrors, errorHandle));
  if (count == 0) return;
  // Each failed row is read through an error handle of its own that
  // OCIParamGet fills (or replaces by one the parent error handle owns).
  void* allocated = nullptr;
  Check(api.OCIHandleAlloc(FSvcCtx->EnvHandle, &allocated, OCI_HTYPE_ERROR, 0, nullptr));
  struct TFree {
    TOCI8API& Api;
    void* Handle;
    ~TFree() { Api.OCIHandleFree(Handle, OCI_HTYPE_ERROR); }
  } release{api, allocated};
  std::vector<TOraBatchError> errors;
  for (uint32_t i = 0; i < count; ++i) {
    void* row = allocated;
    Check(api.OCIParamGet(errorHandle, OCI_HTYPE_ERROR, errorHandle, &row, i));
    uint32_t offset = 0;
    Check(api.OCIAttrGet(row, OCI_HTYPE_ERROR, &offset, nullptr, kExecAttrDmlRowOffset, errorHandle));
    TOraBatchError error;
    error.RowOffset = static_cast<int32_t>(offset);
    error.Code = TOraError::GetErrorText(api.OCIErrorGet, OCI_ERROR, FSvcCtx->Unicode, row, error.Message);
    while (!error.Message.empty() && static_cast<unsigned char>(error.Message.back()) < 33) error.Message.pop_back();
    errors.push_back(std::move(error));
  }
  FBatchErrorList = std::move(errors);
}

void TOCICommand::PrepareLobParam(TOraParamDesc& param, bool& commitOnSuccess) {
  // The LOB bodies are written after the execute call, so the commit must
  // come after them.
  if (!FTemporaryLobUpdate) commitOnSuccess = false;
  const int32_t count = std::max(param.GetArraySize(), 1);
  if (FOraConnection->IsDirect()) {
    for (int32_t i = 0; i < count; ++i) {
      auto* lob = dynamic_cast<TOraLob*>(param.GetItemObject(i));
      if (!lob) continue;
      const int32_t charLength = FOraConnection->CharLength();
      if (charLength > 0) lob->MaxCharSize = static_cast<uint8_t>(std::min(charLength, 255));
      uint16_t charsetId = FOraConnection->CharsetId();
      if (charsetId == 0 && !lob->IsUnicode() && FOraConnection->UseUnicode())
        charsetId = FOraConnection->SessionCharsetId();
      lob->CharsetId = charsetId;
      // An interrupt during the writes ends them, and the statement never
      // runs: nothing of it is done.
      lob->StopOnInterrupt = true;
    }
  }
  const TParamDirection direction = param.GetParamType();
  if (direction != pdUnknown && direction != pdInput && direction != pdInputOutput) return;
  if (!FTemporaryLobUpdate) {
    WriteLobParamValues(&param, count, true);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* lob = dynamic_cast<TOraLob*>(param.GetItemObject(i));
    if (lob && !lob->IsNull()) WriteTempLob(&param, lob);
  }
  if (count > 1) param.SyncIndicators();
}

void TOCICommand::ProcessOutputParams() {
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TOraParamDesc* param = GetParamByIndex(i);
    if (IsLobParamType(param->GetDataType())) {
      const TParamDirection direction = param->GetParamType();
      const int32_t count = std::max(param->GetArraySize(), 1);
      if (!FTemporaryLobUpdate && (direction == pdUnknown || direction == pdInput || direction == pdInputOutput))
        WriteLobParamValues(param, count, false);
      if (direction == pdUnknown || IsOutputDirection(direction)) ReadLobParamValues(param, count);
      continue;
    }
    if (param && IsObjectParamType(param->GetDataType()) && IsOutputDirection(param->GetParamType())) {
      if (TOraObjectLayer* layer = OraObjectLayer(); layer && param->GetObject()) layer->AfterExecute(param->GetObject());
      continue;
    }
    if (!param || !TrimFixedChar || !IsOutputDirection(param->GetParamType())) continue;
    const uint16_t dataType = param->GetDataType();
    const uint16_t subType = param->GetSubDataType();
    if (dataType == dtFixedChar || subType == dtFixedChar || subType == dtFixedNChar)
      param->TrimFixedChar();
    else if (dataType == dtFixedWideChar || subType == dtFixedWideChar || subType == dtFixedWideNChar)
      param->TrimFixedWideChar();
  }
}

int32_t TOCICommand::InternalExecute(uint32_t mode, int32_t rows) {
  CheckActive();
  const TCursorState oldState = GetCursorState();
  SetCursorState(csExecuting);
  // The rows fetched by the statement before count nothing of this
  // execution, a failed one included (property 9 reads them first).
  FFetchedRows = 0;
  int32_t status = OCI_SUCCESS;
  try {
    switch (FCallStyle) {
      case TOCICallStyle::OCI80: {
        TOCI8API& api = *FSvcCtx->OCI8API;
        void* stmt = FCurrentCursor->GetOCIStmt();
        const bool select = FOraSQLType == kOraSQLSelect;
        const uint32_t iterations =
            select ? static_cast<uint32_t>(rows) : static_cast<uint32_t>(FBatchIters + FBatchOffset);
        const uint32_t rowOffset = select ? 0 : static_cast<uint32_t>(FBatchOffset);
        {
          TExecCallGuard guard(FOraConnection, FCommandTimeout);
          const TOCIBlockingCall released(*FSvcCtx, CallsBack());
          status = api.OCIStmtExecute(FSvcCtx->Handle, stmt, FSvcCtx->ErrorHandle, iterations, rowOffset, nullptr,
                                      nullptr, mode);
        }
        if (mode != kExecDescribeOnly) {
          FOraRowsProcessed = ReadRowCount();
          if (FBatchIters > 1 || FBatchOffset > 0) FRowsProcessed = FBatchIters;
        }
        if (FOraSQLType == 0) {
          uint16_t functionCode = 0;
          Check(api.OCIAttrGet(stmt, OCI_HTYPE_STMT, &functionCode, nullptr, kExecAttrSqlFunctionCode,
                               FSvcCtx->ErrorHandle));
          FOraSQLType = functionCode;
          FPreparedSQLType = functionCode;
        }
        if (status != OCI_SUCCESS && status != OCI_NEED_DATA && !(status == OCI_NO_DATA && select)) {
          const int32_t code = api.GetOraErrorCode(status, FSvcCtx);
          if (code == kExecWouldBlock)
            status = kExecWouldBlock;
          else if (code == kExecArrayDmlErrors && (mode & kExecBatchErrors))
            // Some rows of a batch-error execution failed: a client
            // library says so with success-with-info, direct mode with
            // the error status; both leave the rows on the error handle.
            status = OCI_SUCCESS_WITH_INFO;
          else {
            Check(status);
            // A warning Check let pass: the call succeeded.
            if (status == OCI_SUCCESS_WITH_INFO) status = OCI_SUCCESS;
          }
        }
        break;
      }
      case TOCICallStyle::OCI73: status = InternalExecute7(mode); break;
      default: CheckOCI();
    }
  } catch (...) {
    if (GetCursorState() != csInactive) SetCursorState(oldState);
    try {
      ReadParseErrorOffset();
    } catch (...) {
    }
    throw;
  }
  if (mode == kExecDescribeOnly) {
    SetCursorState(oldState);
  } else {
    SetCursorState(csExecuted);
    // The REF cursors the statement opened can be fetched; one it left
    // unopened has nothing to fetch.
    for (int32_t i = 0; i < FParams.Count(); ++i) {
      auto* param = static_cast<TOraParamDesc*>(FParams.GetItem(i));
      if (param->GetDataType() != dtCursor) continue;
      if (auto* cursor = dynamic_cast<TOraCursor*>(param->GetItemObject(0)))
        cursor->State = RefCursorOpened(*param, *cursor) ? csExecuted : csInactive;
    }
  }
  ReadParseErrorOffset();
  FFetchedRows = 0;
  return status;
}

bool TOCICommand::RefCursorOpened(TOraParamDesc& param, TOraCursor& cursor) {
  // A cursor the server never opened may come back as NULL, or not NULL
  // with no server cursor behind it: where the client can tell, the
  // statement's own state decides.
  const uint16_t clientVersion = FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  if (cursor.GetCallStyle() == TOCICallStyle::OCI80 && clientVersion >= kExecClient91 && FSvcCtx->OCI8API) {
    if (!cursor.GetStmtHandle()) return false;
    uint32_t state = 0;
    Check(FSvcCtx->OCI8API->OCIAttrGet(cursor.GetStmtHandle(), OCI_HTYPE_STMT, &state, nullptr, kExecAttrStmtState,
                                       FSvcCtx->ErrorHandle));
    return state >= kExecStmtStateExecuted;
  }
  const int16_t* indicator = param.GetIndicatorPtr();
  return !indicator || *indicator != -1;
}

void TOCICommand::ReadParseErrorOffset() {
  if (GetCursorState() == csInactive || FCallStyle != TOCICallStyle::OCI80) return;
  const uint16_t clientVersion = FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  if (clientVersion < kExecClient805) return;
  const uint32_t attribute = clientVersion < kExecClient81 ? kExecAttrParseErrorOffset80 : kExecAttrParseErrorOffset81;
  uint16_t offset = 0;
  Check(FSvcCtx->OCI8API->OCIAttrGet(FCurrentCursor->GetOCIStmt(), OCI_HTYPE_STMT, &offset, nullptr, attribute,
                                     FSvcCtx->ErrorHandle));
  FParseErrorOffset = offset;
}

void TOCICommand::EndExecute(const std::exception_ptr& error) {
  Executing = false;
  if (AfterExecute) AfterExecute(error == nullptr);
}

// ---- implicit results ----

void TOCICommand::GetImplicitResults() {
  const bool direct = FOraConnection->IsDirect();
  const uint16_t clientVersion = FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  if (!direct && clientVersion < kExecClient120) return;
  FreeImplicitResults();
  TOCI8API& api = *FSvcCtx->OCI8API;
  void* stmt = FCurrentCursor->GetOCIStmt();
  uint32_t count = 0;
  Check(api.OCIAttrGet(stmt, OCI_HTYPE_STMT, &count, nullptr, kExecAttrImplicitResultCount, FSvcCtx->ErrorHandle));
  for (uint32_t i = 0; i < count; ++i) {
    auto cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
    cursor->Init(FSvcCtx, FCurrentCursor->GetCallStyle());
    void* handle = nullptr;
    uint32_t resultType = 0;
    // The handle belongs to the parent statement: the cursor keeps mode
    // smUnknown and never frees it.
    Check(api.OCIStmtGetNextResult(stmt, FSvcCtx->ErrorHandle, &handle, &resultType, direct ? i : 0));
    if (resultType != kExecResultStatement) throw Exception(SExecUnknownResultType);
    cursor->SetOCIStmt(handle);
    cursor->State = csExecuted;
    FImplicitResults.push_back(std::move(cursor));
  }
}

void TOCICommand::FreeImplicitResults() { FImplicitResults.clear(); }

// ---- ROWID, break, rows ----

std::string TOCICommand::GetRowId() {
  if (GetCursorState() == csInactive) return FLastRowId;
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      TOCI8API& api = *FSvcCtx->OCI8API;
      const uint16_t clientVersion = FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
      const bool asksClient = FOraConnection->IsDirect() || clientVersion >= kExecClient90;
      // A client of 8.1 keeps the ROWID's bytes behind its descriptor at a
      // place nothing tells: its ROWID is not read, and stays empty (the
      // statement it belongs to has run; reading it must not fail it).
      if (!asksClient && clientVersion >= kExecClient81) return std::string();
      TExecRowIdDescriptor rowid(*FSvcCtx);
      Check(rowid.Status());
      const int32_t status = api.OCIAttrGet(FCurrentCursor->GetOCIStmt(), OCI_HTYPE_STMT, rowid.Get(), nullptr,
                                            kExecAttrRowId, FSvcCtx->ErrorHandle);
      if (status == OCI_NO_DATA) return std::string();
      Check(status);
      // A client below 8.1: its record behind the descriptor's head.
      if (!asksClient)
        return RowIdRecToText(std::span<const uint8_t>(static_cast<const uint8_t*>(rowid.Get()) + kOci80RowIdRecordAt,
                                                       kOci80RowIdRecordSize));
      std::vector<char> buffer(kRowIdTextSize);
      uint16_t length = kRowIdTextSize;
      Check(api.OCIRowidToChar(rowid.Get(), buffer.data(), &length, FSvcCtx->ErrorHandle));
      return std::string(buffer.data(), std::min(length, kRowIdTextSize));
    }
    case TOCICallStyle::OCI73: return GetRowId7();
    default: CheckOCI();
  }
  return std::string();
}

void TOCICommand::BreakExec() {
  if (GetCursorState() != csInactive && FOraConnection) FOraConnection->BreakExec();
}

bool TOCICommand::ReturnsRows() {
  return FOraSQLType == kOraSQLSelect || (FCurrentCursor != FOwnCursor && GetCursorState() >= csExecuted);
}

void TOCICommand::CheckReturnsRows() {
  if (!ReturnsRows()) RaiseError(SExecNotRows);
}

TOraCursor* TOCICommand::GetNextCursor() {
  std::vector<TOraCursor*> cursors;
  for (const TSharedRef<TOraCursor>& cursor : FImplicitResults) cursors.push_back(cursor.Get());
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParamDesc* param = FParams.GetItem(i);
    if (param->GetDataType() != dtCursor) continue;
    if (auto* cursor = dynamic_cast<TOraCursor*>(param->GetItemObject(0))) cursors.push_back(cursor);
  }
  auto it = std::find(cursors.begin(), cursors.end(), FCurrentCursor);
  it = it == cursors.end() ? cursors.begin() : it + 1;
  for (; it != cursors.end(); ++it)
    if ((*it)->CanFetch()) return *it;
  return nullptr;
}

}  // namespace kx
