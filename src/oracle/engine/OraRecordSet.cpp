// The Oracle record set: type traits, settings, and the open, execute,
// close and unprepare life cycle with the choice of the result cursor.
#include "oracle/engine/OraRecordSet.h"

#include <algorithm>
#include <cstring>

#include "core/KxCollation.h"
#include "engine/KxTransaction.h"
#include "engine/KxProps.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraConnection.h"

namespace kx {

namespace {

// The statement-state attribute and its "executed" answer; asked from
// client 9.1 on.
constexpr uint32_t kAttrStmtState = 182;
constexpr uint32_t kStmtStateExecuted = 2;
constexpr uint16_t kRsVersion91 = 9100;
// The command's KeepPrepared flag, written through the record set.
constexpr int32_t kPropKeepPrepared = 43;

// The test is a plain range, so it holds only while the codes from dtTimeStamp to dtNumber stay
// consecutive. A type numbered between them is treated as a value object everywhere the traits are
// asked.
bool IsOraValueType(uint16_t dataType) { return dataType >= dtTimeStamp && dataType <= dtNumber; }

}  // namespace

// ---- type traits ----

const TOCIRecordSetTraits* TOCIRecordSetTraits::Instance() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. Every caller gets the same stateless object.
  static const TOCIRecordSetTraits traits;
  return &traits;
}

bool TOCIRecordSetTraits::IsBlobDataType(uint16_t dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo ||
         (dataType >= dtOraBlob && dataType <= dtCFile) || dataType == dtNClob;
}

bool TOCIRecordSetTraits::IsObjectDataType(uint16_t dataType) const {
  return (dataType >= dtObject && dataType <= dtTable) || dataType == dtXML || dataType == dtAnyData;
}

bool TOCIRecordSetTraits::IsOraBlobOrObjectDataType(uint16_t dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType) || dataType == dtCursor || IsOraValueType(dataType);
}

bool TOCIRecordSetTraits::IsComplexDataType(uint16_t dataType) const {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
         IsOraBlobOrObjectDataType(dataType);
}

int32_t TOCIRecordSetTraits::GetBufferSize(uint16_t dataType, int32_t length) const {
  // An Oracle DATE is seven bytes: century, year, month, day, hour, minute and second. The base
  // size for dtDateTime must not be used, because the fetch writes this form straight into the
  // record.
  if (dataType == dtDateTime) return 7;
  if (dataType == dtUndefined) return length;
  return TDataTypeTraits::GetBufferSize(dataType, length);
}

bool TOCIRecordSetTraits::NeedsFetchConversion(uint16_t dataType) {
  return dataType == dtInt64 || dataType == dtUInt64 || dataType == dtBCD || dataType == dtFMTBCD ||
         dataType == dtSQLTimeStamp;
}

// ---- the field description ----

void TOCIFieldDesc::SetDataType(uint16_t value) {
  // The base step comes first, then the flags derived from the type are worked out once here, so
  // the fetch need not classify the type for each row. When the record set class is not the Oracle
  // one, IsBlobOrObject keeps the value it had.
  TKxFieldDesc::SetDataType(value);
  NeedsConversion = TOCIRecordSetTraits::NeedsFetchConversion(value);
  if (const auto* traits = dynamic_cast<const TOCIRecordSetTraits*>(RecordSetClass()))
    IsBlobOrObject = traits->IsOraBlobOrObjectDataType(value);
}

void TOCIFieldDesc::SetSubDataType(uint16_t value) {
  TKxFieldDesc::SetSubDataType(value);
  SubTypeIsBlob = RecordSetClass()->IsBlobDataType(value);
  // National types are recognised by range as well, so the codes from dtFixedNChar to dtNClob must
  // stay together.
  IsNational = value >= dtFixedNChar && value <= dtNClob;
}

// ---- object ----

TOCIRecordSet::TOCIRecordSet() : TKxRecordSet(TOCICommand::Class()) {
  // The static cast holds because the base constructor was handed TOCICommand's class to create
  // the command from.
  FOraCommand = static_cast<TOCICommand*>(GetCommand());
  ServerEmptyStrIsNull = true;
  FetchRows = 25;
  ExtraKeyFields = std::make_unique<TFieldDescs>();
}

TOCIRecordSet::~TOCIRecordSet() {
  try {
    // Close has to run in this destructor: once the base destructor starts, virtual calls no
    // longer reach this class's InternalClose, and the cursor and service context steps would be
    // skipped.
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  // These run again after Close because a Close that raised may have stopped before them. Each has
  // to accept that there is nothing left to free.
  FreeKeptLobPiece();
  FreeFetchBuffer();
  ReleaseSvcCtx();
}

const TFieldDesc* TOCIRecordSet::GetFieldDescClass() const {
  static const TOCIFieldDesc prototype(TOCIRecordSetTraits::Instance());
  return &prototype;
}

void TOCIRecordSet::SetCommand(std::unique_ptr<TKxCommand> command) {
  // The typed pointer is taken before the move, since the unique_ptr is empty afterwards. It
  // becomes null for a null command or one of another class.
  TOCICommand* typed = dynamic_cast<TOCICommand*>(command.get());
  TKxRecordSet::SetCommand(std::move(command));
  FOraCommand = typed;
  // A command without a connection leaves the record set's own connection as it was.
  if (typed && typed->OraConnection()) FOraConnection = typed->OraConnection();
}

void TOCIRecordSet::SetConnection(TKxConnection* connection) {
  TKxRecordSet::SetConnection(connection);
  FOraConnection = dynamic_cast<TOCIConnection*>(connection);
  RefreshConnectionSettings();
}

void TOCIRecordSet::RefreshConnectionSettings() {
  // Without a connection the last copies stay in force, so a disconnected record set still reads
  // its data under the settings it was fetched with.
  if (!FOraConnection) return;
  FCachedUseUnicode = FOraConnection->UseUnicode();
  FCachedCharLength = FOraConnection->CharLength();
}

bool TOCIRecordSet::IsSelectCommand() {
  if (TKxRecordSet::IsSelectCommand()) return true;
  TParamDescs& params = FOraCommand->Params();
  for (int32_t i = 0; i < params.Count(); ++i)
    if (params.GetItem(i)->GetDataType() == dtCursor) return true;
  return false;
}

bool TOCIRecordSet::CheckResultKind() {
  // Unlike IsSelectCommand, this accepts PL/SQL only. A dtCursor parameter is enough here whether
  // or not its cursor was opened; ChooseResultCursor checks that after the run.
  if (!FOraCommand || FOraCommand->SQLType() != kOraSQLPLSQL) return false;
  if (!FOraCommand->ImplicitResults().empty()) return true;
  TParamDescs& params = FOraCommand->Params();
  for (int32_t i = 0; i < params.Count(); ++i)
    if (params.GetItem(i)->GetDataType() == dtCursor) return true;
  return false;
}

bool TOCIRecordSet::ReadsOtherCursor() const { return !FOraCommand->UsesOwnCursor(); }

bool TOCIRecordSet::IsFetchFinishedOrEmpty() {
  // The rows then come from a cursor that the statement's own fetch state does not describe, so
  // DoExecute must not take the statement for a half-read result.
  if (ReadsOtherCursor()) return true;
  return TKxRecordSet::IsFetchFinishedOrEmpty();
}

// ---- service context ----

void TOCIRecordSet::AcquireSvcCtx() {
  TOCISvcCtx* current = FOraConnection ? FOraConnection->GetSvcCtx() : nullptr;
  // Asking again for the context already held takes no second reference, so one ReleaseSvcCtx
  // balances any number of calls. A changed context replaces the old one, and a lost connection
  // leaves none.
  if (current == FSvcCtx) return;
  ReleaseSvcCtx();
  if (current) {
    current->AddRef();
    FSvcCtx = current;
  }
}

void TOCIRecordSet::ReleaseSvcCtx() {
  if (!FSvcCtx) return;
  // The member is cleared before the reference is dropped, so it never points at a context that
  // the release may have destroyed.
  TOCISvcCtx* svcCtx = std::exchange(FSvcCtx, nullptr);
  svcCtx->ReleaseRef();
}

// ---- the result cursor ----

bool TOCIRecordSet::IsExecutedCursor(TOraCursor* cursor) {
  // An Oracle 7 cursor data area has no statement state to ask: the
  // execution that filled it marked it.
  if (cursor && cursor->GetCallStyle() == TOCICallStyle::OCI73) return cursor->CanFetch();
  if (!cursor || !cursor->GetStmtHandle()) return false;
  AcquireSvcCtx();
  TOCISvcCtx* svcCtx = FSvcCtx ? FSvcCtx : cursor->GetSvcCtx();
  // When the state cannot be asked, having a statement handle counts as executed. With client 9.0
  // (below 9100), for example, the first REF CURSOR parameter that has a handle is chosen.
  if (!svcCtx || !svcCtx->Home || svcCtx->Home->Version < kRsVersion91 || !svcCtx->OCI8API) return true;
  uint32_t state = 0;
  FOraCommand->Check(svcCtx->OCI8API->OCIAttrGet(cursor->GetStmtHandle(), OCI_HTYPE_STMT, &state, nullptr,
                                                  kAttrStmtState, svcCtx->ErrorHandle));
  return state == kStmtStateExecuted;
}

void TOCIRecordSet::ChooseResultCursor() {
  // This default stands for a plain query and for a command that already reads another cursor.
  // Only a PL/SQL block running on its own statement goes on to the search below.
  FResultCursor = static_cast<TOraCursor*>(FOraCommand->GetCursor());
  if (ReadsOtherCursor() || FOraCommand->SQLType() != kOraSQLPLSQL) return;
  FResultCursor = nullptr;
  // Implicit results take precedence over parameters, and the first executed one wins. If the
  // first was not executed and the second was, the second supplies the rows and no REF CURSOR
  // parameter is looked at.
  for (const TSharedRef<TOraCursor>& cursor : FOraCommand->ImplicitResults()) {
    if (IsExecutedCursor(cursor.Get())) {
      FResultCursor = cursor.Get();
      break;
    }
  }
  TParamDescs& params = FOraCommand->Params();
  // The loop condition on FResultCursor skips the parameters when an implicit result was found and
  // stops at the first executed parameter.
  for (int32_t i = 0; !FResultCursor && i < params.Count(); ++i) {
    TParamDesc* param = params.GetItem(i);
    if (param->GetDataType() != dtCursor) continue;
    auto* cursor = dynamic_cast<TOraCursor*>(param->GetItemObject(0));
    if (IsExecutedCursor(cursor)) FResultCursor = cursor;
  }
  // A block that opened no cursor becomes a plain statement here, which is what lets ExecCommand
  // unprepare it afterwards.
  FOraCommand->CommandType = FResultCursor ? ctCursor : ctStatement;
}

void TOCIRecordSet::SetCommandType() {
  const uint16_t kind = FOraCommand->SQLType();
  // A statement not yet classified stays unknown only while the command uses its own cursor. With
  // kind 0 and another cursor already executed, the next branch makes it ctCursor.
  if (kind == 0 && FOraCommand->UsesOwnCursor()) {
    FOraCommand->CommandType = ctUnknown;
  } else if (kind == kOraSQLSelect || (ReadsOtherCursor() && FOraCommand->GetCursorState() >= csExecuted) ||
             (kind == kOraSQLPLSQL && FResultCursor)) {
    FOraCommand->CommandType = ctCursor;
  } else {
    FOraCommand->CommandType = ctStatement;
  }
}

// ---- life cycle ----

void TOCIRecordSet::InternalPrepare() {
  RefreshConnectionSettings();
  // The count belongs to the previous statement; kept, it would size the first block of a
  // different query.
  FLastFetchAllRows = -1;
  // Another cursor was prepared by whoever opened it, so only the command's own statement is
  // prepared. The cursor choice must precede SetCommandType, which reads FResultCursor for PL/SQL.
  if (FOraCommand->UsesOwnCursor()) FOraCommand->Prepare();
  ChooseResultCursor();
  SetCommandType();
}

void TOCIRecordSet::InternalUnPrepare() {
  FLastFetchAllRows = -1;
  FreeKeptLobPiece();
  // With KeepPrepared the cursors and the command type stay untouched; only the row count and the
  // kept LOB piece are dropped.
  if (FOraCommand->KeepPrepared) return;
  std::exception_ptr failure;
  // The other cursor goes first and the command lets go of it, so that the state asked for below
  // is no longer that cursor's. A failure is held back until the command type is reset, and it
  // skips the second close.
  if (ReadsOtherCursor()) {
    try {
      if (FOraCommand->GetCursorState() != csInactive) FOraCommand->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    FOraCommand->SetCursor(nullptr);
    FResultCursor = nullptr;
  }
  if (!failure) {
    try {
      if (FOraCommand->GetCursorState() != csInactive) FOraCommand->Close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FOraCommand->CommandType = ctUnknown;
  if (failure) std::rethrow_exception(failure);
}

void TOCIRecordSet::InternalOpen(bool keepFields) {
  // The context is held before the base step starts calling the server. If opening fails it is
  // released here, so a failed open leaves no reference behind.
  AcquireSvcCtx();
  try {
    TKxRecordSet::InternalOpen(keepFields);
  } catch (...) {
    FreeKeptLobPiece();
    ReleaseSvcCtx();
    throw;
  }
  // The new result has had its chance to take the piece during the open; what is left would only
  // hold memory.
  FreeKeptLobPiece();
}

void TOCIRecordSet::InternalClose() {
  std::exception_ptr failure;
  // This runs before the base close, while FResultCursor still tells which cursor was read.
  // Afterwards the command is detached from it, so the steps below deal with the command's own
  // statement.
  if (ReadsOtherCursor() && FOraCommand->GetCursorState() != csInactive) {
    try {
      TOraCursor* own = FOraCommand->OwnCursor();
      if (own->State != csInactive)
        FOraCommand->InternalClose();
      else
        FOraCommand->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    // The own cursor is excluded because the statement must survive the close to be run again.
    if (FResultCursor && FResultCursor != FOraCommand->OwnCursor()) FResultCursor->FreeCursor();
    FOraCommand->SetCursor(nullptr);
    FResultCursor = nullptr;
  }
  // A state past csPrepared is lowered to it, so the next open executes the statement again.
  // Without this, DoExecute would find csExecuted and skip the run. The comparison relies on the
  // order of the cursor states.
  if (FOraCommand->GetCursorState() > csPrepared) FOraCommand->SetCursorState(csPrepared);
  try {
    TKxRecordSet::InternalClose();
    FreeFetchBuffer();
    // An unprepared record set gives up its statement with the close, and InternalUnPrepare also
    // frees the kept LOB piece. So the piece carries over to the next open only while the record
    // set stays prepared.
    if (!Prepared) InternalUnPrepare();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // The context goes last, after the steps that may still need the server, and also when one of
  // them failed. The first failure is the one reported.
  ReleaseSvcCtx();
  if (failure) std::rethrow_exception(failure);
}

void TOCIRecordSet::ExecuteCommand(bool keepFields) {
  FOraCommand->Executing = true;
  const bool heapSafety = StringHeap->ThreadSafety();
  // The string heap's locking is switched off for the length of the run and the fetch, and the
  // former setting is put back below on success and failure alike. No other thread may use this
  // heap meanwhile.
  StringHeap->SetThreadSafety(false);
  FKeepFields = keepFields;
  std::exception_ptr failure;
  try {
    DoExecute();
    if (Fields->Count() > 0 && GetTablesInfo()->Count() > 0) InitExtFieldsInfo();
  } catch (...) {
    failure = std::current_exception();
  }
  // The after-execute step: the hook, then the whole fetch.
  try {
    // The hook also runs after a failed execution and is told the outcome. An exception from the
    // hook is reported only when the execution itself succeeded, so it cannot hide the first
    // error.
    if (FOraCommand->AfterExecute) FOraCommand->AfterExecute(!failure);
    // The state test avoids a second fetch-all when the rows have already been read to the end
    // during DoExecute.
    if (!failure && (FetchAllFlag || SmartFetchState != sfNone) && FOraCommand->GetCursorState() < csFetched)
      FetchAll();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FOraCommand->Executing = false;
  StringHeap->SetThreadSafety(heapSafety);
  if (failure) std::rethrow_exception(failure);
}

void TOCIRecordSet::DoExecute() {
  TOCICommand& command = *FOraCommand;
  // A client-library query runs with its first fetch: one round trip less.
  // Not a scrollable one: its rows are read one by one from the first.
  const bool executeOnFetch = command.GetCursorState() == csPrepared && command.SQLType() == kOraSQLSelect &&
                              command.GetCallStyle() == TOCICallStyle::OCI80 && FOraConnection &&
                              !FOraConnection->IsDirect() && !command.OwnCursor()->Scrollable;
  // executeOnFetch was worked out before this point, so a statement still unprepared here had a
  // state below csPrepared and is executed explicitly. Only one that arrives prepared can leave
  // its execution to the first fetch.
  if (command.UsesOwnCursor() && command.GetCursorState() != csExecuted) {
    if (!Prepared) InternalPrepare();
    // Parameters are bound even when the execution is put off, because the first fetch then runs
    // the statement with these binds.
    command.BindParams();
    if (!executeOnFetch) command.Exec();
  }
  if (FKeepFields || (Prepared && !IsFetchFinishedOrEmpty()))
    ChooseResultCursor();
  else
    ProcessSmartFetch();
  // The type is set again because the cursor may have been chosen only after the run, as for a
  // PL/SQL block. The check for a result that follows depends on it.
  SetCommandType();
  if (!HasCursorResult()) throw Exception(SNotRows);
  RowByRowFetch = false;
  ResetWindow();
  if (FResultCursor && FResultCursor->Scrollable) {
    // Scrollable cursors need an Oracle 9.0 client, so the client is checked before any row is
    // asked for.
    if (FSvcCtx && FSvcCtx->Home) FSvcCtx->Home->CheckOCI90();
    RowByRowFetch = true;
    // Blocks are sized to the window, since no more rows than that are held at once. At least one
    // item is needed for a row to be read into.
    BlockManager->DefaultItemCount = static_cast<uint16_t>(std::max(WindowLimit(), 1));
  }
  // The command is pointed at the chosen cursor only now: from here on ReadsOtherCursor may answer
  // true, which would have changed the choices made above.
  command.SetCursor(FResultCursor);
}

void TOCIRecordSet::ExecCommand(int32_t iterations, int32_t offset) {
  bool preparedHere = false;
  // The flag records who prepared the statement, so that one the caller had prepared is not
  // unprepared below.
  if (FOraCommand->CommandType != ctCursor && !Prepared) {
    FOraCommand->Prepare();
    preparedHere = true;
  }
  std::exception_ptr failure;
  try {
    TKxRecordSet::ExecCommand(iterations, offset);
    ChooseResultCursor();
    SetCommandType();
  } catch (...) {
    failure = std::current_exception();
  }
  // A run that gave a cursor keeps its statement, since the rows are still to be read through it.
  // The unprepare also happens after a failed run, and its own error then gives way to the first.
  if (FOraCommand->CommandType != ctCursor && preparedHere && FOraCommand->GetPrepared()) {
    try {
      FOraCommand->Unprepare();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TOCIRecordSet::IsFullReopen() { return TKxRecordSet::IsFullReopen() || ReadsOtherCursor(); }

void TOCIRecordSet::Reopen() {
  // A full reopen runs the statement again, which is impossible to judge as a query while its kind
  // is still 0.
  if (IsFullReopen() && FOraCommand->SQLType() == 0) throw Exception(SReopenNotAllowed);
  TKxRecordSet::Reopen();
}

void TOCIRecordSet::UnprepareData() {
  // The settings are copied now because the data goes on being read after the connection is gone.
  RefreshConnectionSettings();
  if (HasBlobFields) {
    for (PItemHeader item = FirstItem; item; item = item->Next) {
      uint8_t* record = TBlockManager::GetRecordBuffer(item);
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        TFieldDesc* field = Fields->Items(i);
        // Child fields have no slot of their own in the record, and calculated fields hold nothing
        // fetched from the server.
        if (!field->IsBlob || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
        // The object stays in its record and keeps its reference; only its tie to the server is
        // cut. An empty slot is skipped.
        if (TSharedObject* value = GetObjectAt(record + field->DataOffset)) value->Disconnect();
      }
    }
  }
  TKxRecordSet::UnprepareData();
}

// ---- properties ----

bool TOCIRecordSet::SetProp(int32_t prop, const TVariant& value) {
  // prpHasObjectFields has no case here although GetProp answers it: the describe step decides it,
  // so an attempt to set it goes to the base.
  switch (prop) {
    case prpFieldsAsString: FOraCommand->SetProp(prpFieldsAsString, value); return true;
    case kPropKeepPrepared: FOraCommand->KeepPrepared = value.AsBoolean(); return true;
    case prpCommandTimeout: FOraCommand->SetProp(prpCommandTimeout, value); return true;
    case prpAutoClose: AutoClose = value.AsBoolean(); return true;
    case prpDeferredLobRead: DeferredLobRead = value.AsBoolean(); return true;
    case prpRecordSetFlag1069: Flag1069 = value.AsBoolean(); return true;
    default: return TKxRecordSet::SetProp(prop, value);
  }
}

bool TOCIRecordSet::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case kPropKeepPrepared: value = TVariant(FOraCommand->KeepPrepared); return true;
    case prpCommandTimeout: return FOraCommand->GetProp(prpCommandTimeout, value);
    case prpFieldsAsString: return FOraCommand->GetProp(prpFieldsAsString, value);
    case prpAutoClose: value = TVariant(AutoClose); return true;
    case prpDeferredLobRead: value = TVariant(DeferredLobRead); return true;
    case prpHasObjectFields: value = TVariant(HasObjectFields); return true;
    case prpRecordSetFlag1069: value = TVariant(Flag1069); return true;
    default: return TKxRecordSet::GetProp(prop, value);
  }
}

// ---- keys ----

void TOCIRecordSet::DetectIdentityField() {
  // The old field is forgotten first, so a result without an updating table or without its ROWID
  // ends with none.
  IdentityField = nullptr;
  const TKxTableInfo* updating = GetUpdatingTableInfo();
  if (!updating) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    // Both conditions matter in a join: with ROWID selected from two tables, only the one
    // belonging to the updating table identifies the row to change.
    if (SameTextAscii(field->Name, "ROWID") && field->TableInfo == updating) {
      IdentityField = field;
      return;
    }
  }
}

void TOCIRecordSet::GetKeyFieldDescs(std::vector<TKxFieldDesc*>& list, bool allTables) {
  TKxRecordSet::GetKeyFieldDescs(list, allTables);
  // The extra fields follow the base's key fields. Child and read-only fields are left out.
  for (int32_t i = 0; i < ExtraKeyFields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(ExtraKeyFields->Items(i));
    if (!field->HasParent && !field->ReadOnly) list.push_back(field);
  }
}

bool TOCIRecordSet::IsVarLengthDataType(uint16_t dataType) const {
  return (dataType >= dtOraBlob && dataType <= dtWideOraClob) || TKxRecordSet::IsVarLengthDataType(dataType);
}

uint16_t TOCIRecordSet::MapToBaseDataType(uint16_t dataType) const {
  switch (dataType) {
    case dtOraBlob: return dtBlob;
    case dtOraClob: return dtMemo;
    // Both wide forms share one base type, so code that knows only the base types treats an NCLOB
    // as wide text. The BFILE kinds have no case here and take the base's answer.
    case dtWideOraClob: case dtNClob: return dtWideMemo;
    default: return TKxRecordSet::MapToBaseDataType(dataType);
  }
}

// ---- registration ----

void RegisterOCIRecordSetClass() { SetOCIRecordSetClass(&TOCIRecordSet::Create); }

}  // namespace kx
