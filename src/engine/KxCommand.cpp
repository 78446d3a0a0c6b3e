/*
 * Keeps a statement's text and settings and frames the array execution that a dialect carries out.
 * SetSQL stores the caller's text and passes it to the dialect's ParseSQL, which fills the
 * parameter list through AddParam; SetSQLWithParams skips parsing and builds that list from given
 * names. ExecuteBatch then checks those parameters, locks an active transaction, runs
 * InternalExecuteBatch and commits or undoes around it. The transaction comes from the connection,
 * so one must be set before a batch runs.
 */
#include "engine/KxCommand.h"

#include <cstdint>

#include "core/CoreUtils.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"

namespace kx {

const TKxCommandClass& TKxCommandClass::Base() {
  // The values follow the field order of TKxCommandClass. Create stays empty because TKxCommand is
  // abstract, so a dialect's copy must fill it before a command is made through it.
  static const TKxCommandClass kBase{
      nullptr,
      [](const TSQLParserClass* parserClass) { return std::make_unique<TSQLInfo>(parserClass); },
      nullptr,
      []() -> std::unique_ptr<TParamDesc> { return std::make_unique<TParamDesc>(); },
      [](TKxTablesInfo* owner) { return std::make_unique<TKxTableInfo>(owner); },
      [] { return std::make_unique<TKxMapRules>(); },
  };
  return kBase;
}

TKxCommand::~TKxCommand() = default;

std::unique_ptr<TSQLInfo> TKxCommand::CreateSQLInfo() {
  const TKxCommandClass& cls = GetClass();
  return cls.SQLInfoClass(cls.ParserClass);
}

void TKxCommand::Prepare() { SetCursorState(csPrepared); }

void TKxCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand) FBatchCommand->Unprepare();
}

void TKxCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  if (!IsValidBatchSQL()) throw Exception(SInvalidBatchOperation);
  // Every parameter is read for each row, so each must hold all of them;
  // a negative count or first row would reach before the rows.
  if (iters < 0 || offset < 0) throw Exception(SInvalidBatchParameters);
  // Widened first, because 2147483647 + 1 does not fit in 32 bits. With iters 3 and offset 2 five
  // rows are needed, so a parameter holding four is refused.
  const int64_t rowsNeeded = static_cast<int64_t>(iters) + offset;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParamDesc* param = FParams.GetItem(i);
    if (param && rowsNeeded > param->GetArraySize()) throw Exception(SInvalidBatchParameters);
  }
  if (!FConnection) AccessAssertionFailure();

  TKxTransaction* transaction = FConnection->GetInternalTransaction();
  // Read before anything runs: it later tells a transaction the execution opened from one the
  // caller already had, and only the former is committed or fully rolled back here.
  const bool wasActive = transaction->GetInTransaction();
  if (wasActive) transaction->Lock();
  // Declared outside the try block, so the lock is still held while the catch block undoes the
  // rows and is released on every way out.
  struct TUnlock {
    TKxTransaction* Transaction;
    bool Locked;
    ~TUnlock() {
      if (Locked) Transaction->Unlock();
    }
  } unlock{transaction, wasActive};

  std::string savepoint;
  // The name stays empty when no savepoint is set, and the catch block relies on that.
  if (NeedBatchSavepoint() && transaction->GetInTransaction()) {
    savepoint = GetSavepointName();
    transaction->Savepoint(savepoint);
  }
  try {
    InternalExecuteBatch(iters, offset);
    if (transaction->GetInTransaction() && !wasActive) transaction->Commit();
  } catch (...) {
    // Undo what the rows did; a failure of the undo must not hide the
    // failure of the execution, which is what the caller is told.
    try {
      // A transaction that was active without a savepoint matches neither branch and is left to
      // its owner.
      if (!savepoint.empty() && transaction->GetInTransaction())
        transaction->RollbackToSavepoint(savepoint);
      else if (!wasActive && transaction->GetInTransaction())
        transaction->Rollback();
    } catch (...) {
    }
    // The inner handler has ended by now, so this rethrows the execution's exception and not that
    // of the undo.
    throw;
  }
}

void TKxCommand::SetSQL(const std::string& value) {
  // Reset before ParseSQL, which sets the kind as it reads; a later reset would lose it.
  FSQLType = qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FUserSQL = value;
  FSQL = FSQLAsIs ? value : ParseSQL(value, &FParams);
}

void TKxCommand::SetSQLWithParams(const std::string& value, std::span<const std::string_view> names,
                                  TParsedSQLType type) {
  FSQLType = type;
  FBatchIters = 1;
  FBatchOffset = 0;
  FUserSQL = value;
  FSQL = value;
  // No parser runs here to replace the former text's occurrences and parameters, so both are
  // emptied by hand.
  FParamsInfo.Clear();
  FParams.Clear();
  for (const std::string_view name : names) AddParam()->SetName(std::string(name));
}

TParamDesc* TKxCommand::AddParam() {
  std::unique_ptr<TParamDesc> param = GetParamDescClass()();
  param->SetOwner(this);
  // Taken before release() empties the smart pointer; the list is the owner from then on.
  TParamDesc* result = param.get();
  FParams.Add(std::unique_ptr<TKxObject>(param.release()));
  return result;
}

bool TKxCommand::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpAutoCommit: FAutoCommit = value.AsBoolean(); return true;
    case prpParamCheck: {
      const bool check = value.AsBoolean();
      if (check == FParamCheck) return true;
      FParamCheck = check;
      // Switching the check off keeps the present text and parameters; only switching it on parses
      // again.
      if (check && !FUserSQL.empty()) ReparseSQL();
      return true;
    }
    case prpSQLAsIs: FSQLAsIs = value.AsBoolean(); return true;
    case prpQuoteNames: FQuoteNames = value.AsBoolean(); return true;
    case prpEnableBCD: FEnableBCD = value.AsBoolean(); return true;
    case prpEnableFMTBCD: FEnableFMTBCD = value.AsBoolean(); return true;
    // Accepted without effect: a command time-out set to 30 still reads back as 0.
    case 29: case 31: case prpRowsProcessed: case prpCommandTimeout: case prpNonBlocking: return true;
    case prpBatchIters: FBatchIters = value.AsInt32(); return true;
    case prpBatchOffset: FBatchOffset = value.AsInt32(); return true;
    default: UnknownPropCode(prop);
  }
}

bool TKxCommand::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpParamCheck: value = TVariant(FParamCheck); return true;
    case prpSQLAsIs: value = TVariant(FSQLAsIs); return true;
    case prpQuoteNames: value = TVariant(FQuoteNames); return true;
    case 29: value = TVariant(true); return true;
    case 32: case 40: case prpNonBlocking: value = TVariant(false); return true;
    case prpRowsProcessed: value = TVariant(FRowsProcessed); return true;
    case prpCommandTimeout: value = TVariant(int32_t{0}); return true;
    default: UnknownPropCode(prop);
  }
}

TSQLInfo* TKxCommand::GetSQLInfo() {
  if (FConnection) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

void TKxCommand::ReparseSQL() { FSQL = ParseSQL(FUserSQL, &FParams); }

std::string TKxCommand::GetSavepointName() const {
  // The name depends on the address alone, so each batch of the same command uses the same
  // savepoint name.
  return SBatchSavepointPrefix + IntToHex(reinterpret_cast<uintptr_t>(this), 16);
}

}  // namespace kx
