// The database-neutral SQL statement.
//
// TKxCommand keeps the SQL text twice (as the caller gave it and as the
// server receives it), its parameter descriptions and marker occurrences,
// the statement kind and the settings that record sets, SQL generators,
// loaders and the Python layer set through property codes.  It fixes what
// happens around the server work: setting the text (re-parsed when the
// parameter check is switched on), the cursor-state steps of prepare and
// unprepare, and the frame of an array execution: every parameter's row
// count checked, a savepoint inside an active transaction, commit of a
// transaction the execution opened, rollback on failure.  A dialect (the
// Oracle command) supplies what depends on the server: finding markers,
// classifying the statement, the cursor and its state, prepare, execute.
//
// Class references: a command class is named by a TKxCommandClass, which
// makes commands and answers the class-level questions (SQL-info, lexer,
// parameter, table-info and mapping-rules classes) without an instance.
//
// A command owns its parameters, occurrences and, without a connection, its
// own SQL info; it borrows its connection.  It is used by one thread at a
// time.  ExecuteBatch holds the connection's internal transaction's lock for
// the whole execution when that transaction was already active.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/KxVariant.h"
#include "engine/KxParamDesc.h"
#include "engine/KxSQLInfo.h"
#include "engine/KxTableInfo.h"
#include "memdata/SharedObject.h"
#include "typemap/MapRules.h"

namespace kx {

class TKxCommand;
class TKxConnection;
class TKxTransaction;

inline constexpr const char* SInvalidBatchOperation = "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParameters = "Invalid batch parameters count";
// The prefix of the savepoint an array execution sets.
inline constexpr const char* SBatchSavepointPrefix = "SAVEPOINT_BU_";

enum TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };

enum TParsedSQLType : uint8_t {
  qtUnparsed, qtUnknown, qtSelect, qtCursor, qtInsert, qtUpdate, qtDelete, qtInsertReturning,
  qtUpdateReturning, qtExecuteBlock, qtCreate, qtDrop, qtCallProc, qtSelectProc, qtSelectInto,
  qtDeleteReturning, qtInsertOnConflict, qtUpdateOrInsert, qtInsertOnConflictReturning,
};

enum TCursorState : uint8_t {
  csInactive, csOpen, csParsed, csPrepared, csBound, csExecuteFetchAll, csExecuting, csExecuted,
  csFetching, csFetchingAll, csFetched,
};

// A server cursor as a shared value (a REF cursor parameter or field).
class TKxCursor : public TSharedObject {
  KX_DECLARE_CLASS(TKxCursor, TSharedObject)

 public:
  // Whether rows can be fetched from the cursor now.
  virtual bool CanFetch() = 0;
};

using TMapRulesClass = std::function<std::unique_ptr<TKxMapRules>()>;

// A command class reference.  Base() answers the base classes' choices; a
// dialect copies it and replaces what it changes.
struct TKxCommandClass {
  std::function<std::unique_ptr<TKxCommand>()> Create;
  TSQLInfoClass SQLInfoClass;                   // TSQLInfo in the base
  const TSQLParserClass* ParserClass = nullptr;  // the dialect's lexer
  TParamDescClass ParamDescClass = nullptr;      // TParamDesc in the base
  TTableInfoClass TableInfoClass;               // TKxTableInfo in the base
  TMapRulesClass MapRulesClass;                 // TKxMapRules in the base

  static const TKxCommandClass& Base();
};

class TKxCommand : public TKxObject {
  KX_DECLARE_CLASS(TKxCommand, TKxObject)

 public:
  // Parameter check on, batch iterations 1, offset 0, all other flags off.
  TKxCommand() = default;
  ~TKxCommand() override;
  TKxCommand(const TKxCommand&) = delete;
  TKxCommand& operator=(const TKxCommand&) = delete;

  // The class reference of this command's class.
  virtual const TKxCommandClass& GetClass() const = 0;

  // A new SQL info of the class's SQL-info class with its lexer class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Makes the command that runs array executions for this one, if the
  // dialect uses one; nothing here.
  virtual void CreateBatchCommand() {}
  // Whether an array execution inside an active transaction is guarded by
  // a savepoint.
  virtual bool NeedBatchSavepoint() = 0;
  // Executes the processed SQL for rows offset .. offset + iters - 1.
  virtual void InternalExecuteBatch(int32_t iters, int32_t offset) = 0;

  TTableInfoClass GetTableInfoClass() const { return GetClass().TableInfoClass; }
  TSQLInfoClass GetSQLInfoClass() const { return GetClass().SQLInfoClass; }
  const TSQLParserClass* GetParserClass() const { return GetClass().ParserClass; }
  TParamDescClass GetParamDescClass() const { return GetClass().ParamDescClass; }
  TMapRulesClass GetMapRulesClass() const { return GetClass().MapRulesClass; }

  // The cursor state becomes csPrepared; a dialect prepares first, then
  // calls this.
  virtual void Prepare();
  // The cursor state becomes csInactive and the batch command is unprepared.
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  // An array execution of iters rows from row offset; see the header text.
  // Raises "The SQL statement is not allowable for a bulk operation" when
  // the dialect refuses the statement and "Invalid batch parameters count"
  // when a parameter has fewer than iters + offset rows or either is
  // negative (nothing executed, no lock held).  A failure of the execution
  // passes on unchanged.
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void Close() = 0;
  // An empty step at the end of a dialect's Close.
  virtual void AfterClose() {}
  virtual void SetConnection(TKxConnection* value) { FConnection = value; }
  virtual void SetTransaction(TKxTransaction* value) { (void)value; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState value) = 0;
  // Statement kind qtUnparsed, batch iterations 1, offset 0; then the
  // processed SQL is the text itself (SQL as is: parameters untouched) or
  // what ParseSQL makes of it.
  virtual void SetSQL(const std::string& value);
  // SetSQL for a fixed text of the program's own whose placeholders are
  // known: `names` (each once, in order of first use; no "?" markers) make
  // the parameters and `type` is the statement kind, without reading the
  // text.  The text is sent as it is.
  void SetSQLWithParams(const std::string& value, std::span<const std::string_view> names, TParsedSQLType type);
  // Empties the occurrences; with the parameter check on builds `params`
  // (may be null) from the markers (new ones through AddParam); sets the SQL
  // type as it reads; answers the text to send.
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params) = 0;
  // Classifies the processed SQL into the SQL type.
  virtual void ParseSQLType() = 0;
  virtual bool IsValidBatchSQL() = 0;
  // The call text of a stored procedure, with its parameters described when
  // needDescribe is set.
  virtual std::string CreateProcCall(const std::string& name, bool needDescribe) = 0;
  // Whether a procedure may be called with positional parameters.
  virtual bool AllowsPositionalCall() { return false; }
  // The data-type codes below 34 (dtUnknown to dtWideMemo).
  virtual bool IsSupportedDataType(uint16_t dataType) { return dataType < 34; }
  // A new parameter of the parameter class, appended and owned by this
  // command.
  virtual TParamDesc* AddParam();
  virtual TKxCursor* GetCursor() = 0;
  // Null goes back to the command's own cursor.
  virtual void SetCursor(TKxCursor* value) = 0;
  // The command codes (KxProps.h); any other code fails an assertion.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  virtual bool GetProp(int32_t prop, TVariant& value);
  // Interrupts a running server call.
  virtual void BreakExec() = 0;

  TKxConnection* GetConnection() const { return FConnection; }
  // The connection's SQL info; without a connection the command's own.
  TSQLInfo* GetSQLInfo();
  // Runs ParseSQL on the user SQL and stores its result.
  void ReparseSQL();
  // "SAVEPOINT_BU_" and this object's address as 16 upper-case hexadecimal
  // digits: two live commands never share it.
  std::string GetSavepointName() const;

  const std::string& GetSQL() const { return FSQL; }
  // The processed SQL replaced as it stands: no parsing, the parameters
  // and markers left as they are (smart fetch's data-by-key statement).
  void SetProcessedSQL(const std::string& value) { FSQL = value; }
  const std::string& GetUserSQL() const { return FUserSQL; }
  TParsedSQLType GetSQLType() const { return FSQLType; }
  TParamDescs& Params() { return FParams; }
  TWvParamsInfo& ParamsInfo() { return FParamsInfo; }
  bool AutoCommit() const { return FAutoCommit; }
  bool ParamCheck() const { return FParamCheck; }
  // Codes 93 and 94 (not readable through GetProp).
  int32_t BatchIters() const { return FBatchIters; }
  int32_t BatchOffset() const { return FBatchOffset; }

  TCommandType CommandType = ctUnknown;
  bool TrimFixedChar = false;
  bool Executing = false;
  // Called by the dialect after each execution with its success.
  std::function<void(bool success)> AfterExecute;
  // The owner handed to the connection's lost-connection handling.
  TKxObject* Component = nullptr;

 protected:
  std::unique_ptr<TSQLInfo> FSQLInfo;
  TKxConnection* FConnection = nullptr;
  std::string FSQL;
  std::string FUserSQL;
  TParsedSQLType FSQLType = qtUnparsed;
  TParamDescs FParams;
  TWvParamsInfo FParamsInfo;
  bool FAutoCommit = false;
  bool FParamCheck = true;
  bool FSQLAsIs = false;
  bool FQuoteNames = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int32_t FRowsProcessed = 0;
  std::unique_ptr<TKxCommand> FBatchCommand;
};

}  // namespace kx
