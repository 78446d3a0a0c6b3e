// The Oracle command: one SQL or PL/SQL text, its parameters and the server
// cursor that runs it.
//
// TOCICommand is the Oracle form of the engine's TKxCommand.  It finds the
// parameter markers and the statement kind (OraMarkers.h), prepares the text
// through the function table of the connection's service context (so the
// same code serves the client library and direct mode), using the
// session's statement cache where the connection and the command both ask
// for it, and keeps the cursor state in its TOraCursor.  The service
// context is held (counted) from prepare to Close.
//
// Errors: every status goes to the connection's check (EOraError); the
// command's own refusals are plain exceptions raised through RaiseError.  A
// failed prepare leaves the command inactive, without handle or service
// context.
//
// A command belongs to one thread.  With the connection's thread safety on,
// its calls run inside the connection lock.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KxCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraFieldDesc.h"

namespace kx {

inline constexpr const char* SSessionNotDefined = "Session is not defined";
inline constexpr const char* SSessionNotConnected = "Session is not connected";
inline constexpr const char* SCursorNotOpened = "Cursor must be opened";
inline constexpr const char* SCursorOpened = "Cursor has been opened";
inline constexpr const char* SStmtCacheNotSupportedWithDirect = "Statement cache is not supported in Direct mode";

// Command property codes of the Oracle command (the connection's share
// their numbers where both have one).
inline constexpr int32_t prpRowsProcessedOra = 9;
inline constexpr int32_t prpParseErrorOffset = 1004;
inline constexpr int32_t prpCacheLobs = 1010;
inline constexpr int32_t prpScrollable = 1013;
inline constexpr int32_t prpReturnRowId = 1014;
inline constexpr int32_t prpRawAsString = 1019;
inline constexpr int32_t prpNumberAsString = 1020;
inline constexpr int32_t prpTemporaryLobUpdate = 1026;
inline constexpr int32_t prpPassParamsWithoutDefault = 1054;
inline constexpr int32_t prpIntegersOnly = 1056;
inline constexpr int32_t prpNamedProcParams = 1068;
inline constexpr int32_t prpLobPrefetchSize = 1070;
// Codes from 1100 are this engine's own; the numbered range up to 1073 is
// fixed by the property tables of the layers above.
// On: an array DML execution runs every row and reports the rows that
// failed (BatchErrors) instead of stopping at the first.
inline constexpr int32_t prpBatchErrors = 1100;

// One failed row of an array DML run with batch errors: its index among
// the rows sent (0 for the row at the execution's offset), its Oracle code
// and message.
struct TOraBatchError {
  int32_t RowOffset = 0;
  int32_t Code = 0;
  std::string Message;
};

// The statement kinds the command stores after an OCI 8 prepare (the
// Oracle 7 function codes of the same statements).
inline constexpr uint16_t kOraSQLInsert = 3;
inline constexpr uint16_t kOraSQLSelect = 4;
inline constexpr uint16_t kOraSQLUpdate = 5;
inline constexpr uint16_t kOraSQLDelete = 9;
inline constexpr uint16_t kOraSQLCall = 27;
inline constexpr uint16_t kOraSQLPLSQL = 34;

// Return codes of the Oracle 7 routines the command reads (the cursor data
// area's v2 code): no more rows, a piece of a piecewise bind is wanted, a
// piece is ready to be taken; ORA-03123 (the call would block) negated.
inline constexpr int32_t kOci7NoData = 4;
inline constexpr int32_t kOci7SendPiece = -3129;
inline constexpr int32_t kOci7TakePiece = -3130;
inline constexpr int32_t kOci7WouldBlock = 3123;
// Piece codes of ogetpi and osetpi: the only piece, the first, a next one,
// the last.
inline constexpr uint8_t kOci7OnePiece = 0;
inline constexpr uint8_t kOci7FirstPiece = 1;
inline constexpr uint8_t kOci7NextPiece = 2;
inline constexpr uint8_t kOci7LastPiece = 3;

// The SQLType of an OCI statement type (attribute 24 of the statement); 0
// for kinds the command does not tell apart.
uint16_t OraSQLTypeOfStmtType(uint16_t stmtType);

// A procedure argument's name as a call block writes it (and binds it): a
// plain ASCII identifier as it is, any other name double-quoted, as the
// server's description spells it.  The caller has checked that the name
// can stand quoted (OraProcArgumentSendable).
std::string OraProcArgumentName(const std::string& name);
// Whether an argument's name can stand in a call block: not empty, no
// double quote and no zero byte (nothing else can end a quoted name).
bool OraProcArgumentSendable(std::string_view name);

// The text with carriage returns outside string literals removed (a CR LF
// pair becomes LF, a lone CR becomes LF).  Comments, quoted names and
// literals are read as the server reads them; in a wrapped unit (see
// TOraParser) every CR after the header's WRAPPED is converted.  When
// `position` is not -1 it is read as an offset in the result and replaced
// by the offset of the same character in `text`.
std::string OraRemoveCR(const std::string& text, int32_t& position);
inline std::string OraRemoveCR(const std::string& text) {
  int32_t none = -1;
  return OraRemoveCR(text, none);
}

// The describe_procedure arrays (OraCommandProc.cpp).
struct TProcDescribeArrays;
class TOraParamDesc;

class TOCICommand : public TKxCommand {
  KX_DECLARE_CLASS(TOCICommand, TKxCommand)

 public:
  // Auto-commit on, cursor state csInactive, call style None.
  TOCICommand();
  // Closes an active cursor (errors dropped) and releases the cursors.
  ~TOCICommand() override;

  // The class reference: the Oracle SQL info, lexer, parameter and mapping
  // rules classes.
  static const TKxCommandClass& Class();
  const TKxCommandClass& GetClass() const override { return Class(); }

  // ---- data model, prepare and the statement cache (OraCommand.cpp) ----

  bool NeedBatchSavepoint() override { return FAutoCommit; }
  // Nothing when already prepared or open; otherwise prepares the processed
  // SQL (through the statement cache when the connection's and the
  // command's property 1033 are both on).  A failure leaves the cursor
  // inactive and the command without service context.
  void Prepare() override;
  // Close, then the base step.
  void Unprepare() override;
  bool GetPrepared() override { return GetCursorState() > csParsed; }
  // Frees the implicit results and the statement, and releases the service
  // context; the cursor becomes csInactive.
  void Close() override;
  void SetConnection(TKxConnection* value) override;
  TCursorState GetCursorState() override { return FCurrentCursor->State; }
  void SetCursorState(TCursorState value) override { FCurrentCursor->State = value; }
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override;
  void ParseSQLType() override;
  // Every statement may run as an array execution; a query with more than
  // one row of parameters is refused by the execution.
  bool IsValidBatchSQL() override { return true; }
  TKxCursor* GetCursor() override { return FCurrentCursor; }
  // Null (or the own cursor) makes the own cursor current again; another
  // cursor becomes current with a counted reference.
  void SetCursor(TKxCursor* value) override;
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;

  [[noreturn]] virtual void RaiseError(const std::string& message);

  void CheckSession();
  void CheckActive();
  void CheckInactive();
  void CheckOCI();
  void CheckOCI73();
  void CheckOCI80();
  // Nothing for status 0, else the connection's error with lost-connection
  // handling; a warning passes unless it says a value was cut (ORA-01406,
  // raised).
  void Check(int32_t status);
  // Takes a counted reference to the connection's current service context.
  void TakeSvcCtx();
  void ReleaseSvcCtx();

  TOCIConnection* OraConnection() const { return FOraConnection; }
  TOCISvcCtx* GetSvcCtx() const { return FSvcCtx; }
  TOCICallStyle GetCallStyle() const { return FCallStyle; }
  void SetCallStyle(TOCICallStyle value);
  TOraCursor* OwnCursor() const { return FOwnCursor; }
  uint16_t SQLType() const { return FOraSQLType; }
  uint16_t GetPreparedSQLType() const { return FPreparedSQLType; }
  uint16_t ParseErrorOffset() const { return FParseErrorOffset; }
  bool StatementCacheEnabled() const { return FStatementCache; }
  void SetParamsArraySize(int32_t value);

  bool KeepPrepared = false;
  bool UnprepareAfterExecute = false;

  // ---- binding parameters (OraCommandBind.cpp) ----

  static constexpr const char* SUnknownParamDataType = "Unknown data type of parameter %s";
  static constexpr const char* SArrayParam = "%s parameter must be array with length %d";
  static constexpr const char* SNeedParamType = "Lob parameter should be Input or Output";

  // Binds every parameter in list order under the connection lock; the
  // cursor state becomes csBound.  The Oracle 7 call style binds through
  // its cursor data area (BindParam7).
  void BindParams();
  // Binds `param` when IsParamPassed says so.  A parameter still bound from
  // the previous execution (and not a LONG bound in pieces) is left alone.
  // "Unknown data type of parameter <name>" for a non-null parameter of
  // data type 0; "<name> parameter must be array with length <n>" when an
  // array execution runs past its items; object types raise "Data type is
  // not supported" until their value classes exist.  A single LOB or BFILE
  // binds the cell of its locator (made on first bind).
  void BindParam(class TOraParamDesc* param);
  // The option flag, or no default while PassParamsWithoutDefault is on,
  // or any direction but pdInput.
  bool IsParamPassed(TParamDesc* param);
  // The dynamic-bind callbacks of LONG values sent and received in pieces
  // (the value is the parameter's blob of that iteration); both answer
  // -24200 (continue).  An unknown bind handle is an assertion failure.
  int32_t InBindCallback(void* bind, uint32_t iteration, uint32_t index, void** buffer, uint32_t* length,
                         uint8_t* piece, void** indicator);
  int32_t OutBindCallback(void* bind, uint32_t iteration, uint32_t index, void** buffer, uint32_t** length,
                          uint8_t* piece, void** indicator, uint16_t** returnCode);
  // The process entry points handed to OCIBindDynamic; the context is the
  // command.
  static int32_t OCIInBindEntry(void* context, void* bind, uint32_t iteration, uint32_t index, void** buffer,
                                uint32_t* length, uint8_t* piece, void** indicator);
  static int32_t OCIOutBindEntry(void* context, void* bind, uint32_t iteration, uint32_t index, void** buffer,
                                 uint32_t** length, uint8_t* piece, void** indicator, uint16_t** returnCode);
  // LOB and object values around the execution (called by Exec).  The
  // object steps raise "Data type is not supported" until the object value
  // classes exist.  WriteTempLob makes the item a temporary LOB holding its
  // body; WriteLobParamValues writes the bodies into the items' locators
  // (temporary ones, or those the statement returned) and
  // ReadLobParamValues reads the output bodies whole; both raise "Lob
  // parameter should be Input or Output" for pdUnknown, and for
  // pdInputOutput without TemporaryLobUpdate.
  void WriteTempLob(TOraParamDesc* param, TSharedObject* lob);
  void WriteLobParamValues(TOraParamDesc* param, int32_t count, bool temporaryOnes);
  void ReadLobParamValues(TOraParamDesc* param, int32_t count);
  void ReadObjectParamValues(TOraParamDesc* param, int32_t count);
  void ReadXMLParamValues(TOraParamDesc* param, int32_t count);
  // After an array execution: each item's NUMBER, timestamp or interval
  // object takes its indicator (and a dtNumber item its NUMBER bytes) from
  // the bound buffers.
  void SyncArrayParamItems(TOraParamDesc* param, int32_t count);
  // The parameter at `index`; ERangeError past the list.
  TOraParamDesc* GetParamByIndex(int32_t index);

  // ---- execute, break and implicit results (OraCommandExec.cpp) ----

  // Runs the statement once, or as one array execution of Iters rows from
  // Offset; nothing when the cursor is already executing.  The executing
  // flag is cleared and the after-execute hook called on success and
  // failure alike.
  void Execute() override;
  // Iters := iters, Offset := offset, the base rows-processed count := 0,
  // then Execute.
  void InternalExecuteBatch(int32_t iters, int32_t offset) override;
  // Prepares when not prepared, binds, runs Exec.  A command it prepared
  // (or one marked UnprepareAfterExecute) is unprepared again; Iters and
  // Offset go back to 1 and 0.  A query with more than one parameter row
  // raises "The SQL statement is not allowable for a bulk operation"
  // before anything is sent.
  void DoExecute();
  // The execute call, the LONG piece exchange, the output values and the
  // commit of an auto-commit statement.
  void Exec();
  // One execute call in `mode` (0, 8 scrollable, 16 describe only, 32
  // commit on success); a query fetches `rows` rows with it.  Answers 0,
  // 99 (pieces wanted), 100 (a query without rows) or 3123; raises
  // EOraError otherwise, with the cursor state put back.
  int32_t InternalExecute(uint32_t mode, int32_t rows);
  // Executing flag := false; the after-execute hook learns whether `error`
  // is empty.
  void EndExecute(const std::exception_ptr& error);
  // The implicit result sets of the statement just executed (direct mode,
  // or a client from 12.0), each an executed cursor of this command's
  // service context.
  void GetImplicitResults();
  void FreeImplicitResults();
  const std::vector<TSharedRef<TOraCursor>>& ImplicitResults() const { return FImplicitResults; }
  // The ROWID text of the last processed row; empty when there is none.
  // The descriptor it reads through is freed before it returns.
  std::string GetRowId();
  // Interrupts the running call of the session; nothing when the cursor is
  // inactive.
  void BreakExec() override;
  // A select, or a cursor other than the own one that was executed.
  bool ReturnsRows();
  // "SQL statement doesn't return rows" unless ReturnsRows.
  void CheckReturnsRows();
  // The next fetchable cursor after the current one among the implicit
  // results, then among the REF-cursor parameters; null when none.
  TOraCursor* GetNextCursor();
  const std::string& LastRowId() const { return FLastRowId; }
  // The failed rows of the last execution with prpBatchErrors on, in the
  // order the server reported them; empty after any other execution.
  const std::vector<TOraBatchError>& BatchErrors() const { return FBatchErrorList; }
  int32_t RowsProcessed() const { return FOraRowsProcessed; }
  int32_t FetchedRows() const { return FFetchedRows; }

  // ---- stored-procedure calls (OraCommandProc.cpp) ----

  static constexpr const char* SObjectNotExist = "Object %s does not exist";
  static constexpr const char* SUnsupportedDataType = "Unsupported data type";
  static constexpr const char* SInvalidProcName = "Invalid stored procedure name: %s";
  static constexpr const char* SInvalidProcArgumentName = "Invalid stored procedure argument name: %s";

  // The anonymous block that calls the stored procedure or function `name`
  // (an overload number may follow after ":"); with needDescribe the
  // parameter list is first rebuilt from the server's description.  The
  // block becomes the command's SQL.  A name that is not a dotted
  // identifier (plain or double-quoted parts, an optional "@link") and a
  // parameter name that cannot stand quoted are refused before anything
  // is sent: both stand in the block's text.  A parameter name other than
  // a plain ASCII identifier (a character beyond ASCII, punctuation, a
  // leading digit) stands there quoted (its bind too), so that it reads as
  // the description spells it.
  std::string CreateProcCall(const std::string& name, bool needDescribe) override;
  bool AllowsPositionalCall() override { return !FNamedProcParams; }
  // Empties the parameter list and makes one parameter per described
  // argument (the function result first, named RESULT).  The service
  // context is held for the call and released after it, also on failure.
  // EOraError 4043 "Object <name> does not exist" when no procedure,
  // function or package subprogram of that name and overload is found.
  void InitProcParams(const std::string& name, int32_t overload);

  // ---- define and fetch (OraCommandFetch.cpp) ----

  // Defines column field.ActualFieldNo of the current cursor into `value`
  // (with the row strides in bytes; 0 for a one-row define); the field
  // keeps the define handle.
  void DefineData(TOCIFieldDesc& field, void* value, int16_t* indicators, uint16_t* lengths, int32_t valueSkip,
                  int32_t indicatorSkip, int32_t lengthSkip);
  // The bytes a define of the field offers for one value.
  static int32_t DefineBufferSize(const TOCIFieldDesc& field);
  // Oracle 7 piecewise define of a LONG column.
  void DefinePiece7(TOCIFieldDesc& field, void* value, int16_t* indicator);
  // OCI 8 dynamic define of a LONG column: OCI asks `callback` for the
  // pieces.
  void DefineDynamic(TOCIFieldDesc& field, void* context, TOCICallbackDefine callback, uint16_t charsetId);
  // Fetches up to `rows` rows (orientation 2 next, 4 first, 8 last, 16
  // prior, 32 absolute, 64 relative); answers the rows this call brought.
  // A query not yet executed is executed by it.  "Cursor must be opened"
  // on an inactive cursor.
  int32_t Fetch(int32_t rows, uint16_t orientation = kFetchNext, int32_t offset = 0);
  // One row for piecewise reading: 0, 99 (a piece waits) or 100.  On a
  // scrollable cursor FetchedRows then holds the statement's row count,
  // the number of the current row (after orientation last, the rows of
  // the result).
  int32_t FetchPiece(uint16_t orientation, int32_t offset);
  void GetPieceInfo(void*& handle, uint32_t& handleType, uint8_t& piece, uint32_t& iteration, uint32_t& index,
                    uint8_t& direction);
  void SetPieceInfo(void* handle, uint32_t handleType, uint8_t piece, void* buffer, uint32_t& length,
                    int16_t* indicator);
  // The end of the rows: the cursor becomes csFetched.
  void FinishFetch();
  // Frees the cursor's statement; csInactive, SQLType 0.
  void InternalClose();
  bool UsesOwnCursor() const { return FCurrentCursor == FOwnCursor; }
  // Whether a LOB column is defined with a LOB prefetch length.
  bool UseLobPrefetch(bool fieldFlag, bool isWideClob);

  static constexpr uint16_t kFetchNext = 2;
  static constexpr uint16_t kFetchLast = 8;
  static constexpr uint16_t kFetchAbsolute = 32;

  // ---- type-code mappings (OraTypeCodes.cpp) ----

  // The external type of a bind or define by call style; "OCI is not
  // inizialized" without one, "Data type is not supported" for a type the
  // style cannot exchange.
  uint16_t GetOCIType(uint16_t dataType, uint16_t subDataType, bool forDefine);
  uint16_t GetOCI8Type(uint16_t dataType, uint16_t subDataType, bool forDefine);
  uint16_t GetOCI7Type(uint16_t dataType, uint16_t subDataType);
  static uint16_t GetSubDataTypeOfOraType(uint16_t oraType);
  // The default data type of a described column (OraFieldDataType) under
  // this command's and its connection's settings.
  uint16_t GetFieldDataType(uint16_t oraType, int32_t precision, int32_t scale, uint16_t objectDataType,
                            bool longStrings);
  bool IsSupportedDataType(uint16_t dataType) override;
  // Each the command's value when set (not -1), else the connection's.
  int32_t GetSmallIntPrecision() const;
  int32_t GetIntegerPrecision() const;
  int32_t GetLargeIntPrecision() const;
  int32_t GetFloatPrecision() const;
  // The pair is the command's when its precision is set, else the
  // connection's.
  void GetBCDPrecision(int32_t& precision, int32_t& scale) const;
  void GetFmtBCDPrecision(int32_t& precision, int32_t& scale) const;

 protected:
  // ---- the Oracle 7 call style (OraCommand7.cpp) ----

  // The Oracle 7 table of the service context ("Need Oracle 7.3 Call
  // Interface" without one) and the current cursor's data area.
  TOCI7API& Api7();
  void* CursorArea7();
  // oopen on the connection's logon data area; csOpen.
  void OpenCursor7();
  // oparse of the processed text; SQLType from the data area, csPrepared.
  // ParseErrorOffset is read whatever happened.
  void InternalPrepare7();
  // oclose; csInactive, then the status checked.
  void InternalClose7();
  // The Oracle 7 binds: an index-by table by obindps with strides, a LONG
  // piecewise (obindps opcode 0), others by obndra (with lengths) or
  // obndrv.  `size` and `value` as the shared steps adjusted them; `skip`
  // the distance of a table's items.
  void BindParam7(TOraParamDesc& param, uint16_t dty, int32_t size, uint32_t skip, void* value, uint16_t* lengths);
  // oexn of Iters + Offset rows from Offset (mode 0 only; other modes do
  // nothing).  Answers 0, -3129, -3130 or -3123; raises otherwise.
  int32_t InternalExecute7(uint32_t mode);
  // The LONG piece exchange after an oexn that asked for pieces.
  void ExecLongPieces7(int32_t status);
  std::string GetRowId7();
  void DefineData7(TOCIFieldDesc& field, uint16_t dty, int32_t size, void* value, int16_t* indicators,
                   uint16_t* lengths, int32_t valueSkip, int32_t indicatorSkip, int32_t lengthSkip);
  int32_t InternalFetch7(int32_t rows);
  // The rows a cursor handed to this command (a REF cursor) had given
  // before: its data area's row count; refuses a cursor without one.
  int32_t HandedOverRows7(const TOraCursor& cursor);
  // ofen of one row: 0, -3130 (a piece waits) or 4 (no more rows).
  int32_t FetchPiece7();
  void GetPieceInfo7(uint8_t& piece, uint32_t& iteration, uint32_t& index);
  void SetPieceInfo7(uint8_t piece, void* buffer, uint32_t& length);
  // ocan: the rest of the rows are not read.
  void FinishFetch7();

  void InternalPrepare8();
  void PrepareStmt(const std::string& text);

  // ---- stored-procedure calls (OraCommandProc.cpp) ----

  void InitProcParams8(const std::string& name, int32_t overload);
  // The describe_procedure method, for an 8.0.5 server: odessp on the
  // connection's logon data area when the home has the Oracle 7 entries,
  // else the server's DBMS_DESCRIBE block (CallDescribeProcedure); the
  // server's error through the connection.  Object-like arguments are
  // named from the dictionary (FillObjectParamTypes).
  void InitProcParams7(const std::string& name, int32_t overload);
  // Runs the DBMS_DESCRIBE block into the arrays; the first status that is
  // not success, else success.  The statement handle is freed on every path.
  int32_t CallDescribeProcedure(const std::string& name, TProcDescribeArrays& arrays);
  // Gives each object-like parameter (with its described argument name)
  // the type ALL_ARGUMENTS or USER_ARGUMENTS names for that argument.
  void FillObjectParamTypes(const std::string& name, int32_t overload,
                            const std::vector<std::pair<TOraParamDesc*, std::string>>& objectParams);
  // The name of a described argument: blanks become "_", and "_1", "_2"
  // ... is added while another parameter has the name.
  void NameProcParam(TOraParamDesc& param, std::string argName);
  // The data type, size, sub data type and national flag of a parameter
  // from a described argument type (Oracle internal type code), then its
  // buffer.  "Unsupported data type [<code>]" for a code outside the
  // table; "Data type is not supported" for object and LOB types.
  // An object-typed argument takes its type (described or cached) and a
  // new value of it from the object layer.
  void SetParamObjectType(TOraParamDesc& param, const std::string& typeName, bool isRef);
  // describeProcedure: the describe_procedure method's rules (its NUMBER
  // rule, ROWID as dtString, object-like types named afterwards).
  void SetProcParamType(TOraParamDesc& param, uint16_t code, int32_t length, int32_t precision, int32_t scale,
                        uint8_t charsetForm, bool describeProcedure);
  // The data type of a NUMBER(precision, scale) argument under this
  // command's and its connection's settings.
  uint16_t ProcNumberDataType(int32_t precision, int32_t scale);

  // ---- execute, break and implicit results (OraCommandExec.cpp) ----

  void ExecLongPieces(int32_t status);
  // Before the execute call: a LOB parameter's character set (direct mode)
  // and its bodies written to temporary LOBs; the commit waits for bodies
  // written after the call.
  void PrepareLobParam(TOraParamDesc& param, bool& commitOnSuccess);
  void ProcessOutputParams();
  void ReadParseErrorOffset();
  // Whether the execution opened the REF cursor of `param` on the server:
  // by the statement's state from client 9.1 on, else by its indicator.
  bool RefCursorOpened(TOraParamDesc& param, TOraCursor& cursor);
  // Fills BatchErrors from the error handle after an execution with batch
  // errors that reported failed rows.
  void ReadBatchErrors();

  // ---- define and fetch (OraCommandFetch.cpp) ----

  int32_t InternalFetch8(int32_t rows, uint16_t orientation, int32_t offset);
  // Whether the client counts the rows of each fetch call (statement
  // attribute 197) for this cursor: not a scrollable one, whose count the
  // record set reads as its position.
  bool CountsRowsFetched() const;
  // Statement attribute 197: the rows the last fetch call placed.
  int32_t ReadRowsFetched();
  int32_t InternalExecuteFetch(int32_t rows);
  // The row count of the statement (attribute 9).
  int32_t ReadRowCount();

  TOCIConnection* FOraConnection = nullptr;
  TOCISvcCtx* FSvcCtx = nullptr;
  TOCICallStyle FCallStyle = TOCICallStyle::None;
  int32_t FCommandTimeout = 0;
  TOraCursor* FOwnCursor = nullptr;
  TOraCursor* FCurrentCursor = nullptr;
  std::vector<TSharedRef<TOraCursor>> FImplicitResults;
  uint16_t FOraSQLType = 0;
  uint16_t FPreparedSQLType = 0;
  int32_t FOraRowsProcessed = 0;
  int32_t FFetchedRows = 0;
  uint16_t FParseErrorOffset = 0;
  bool FFieldsAsString = false;
  bool FCacheLobs = true;
  bool FReturnRowId = false;
  std::string FLastRowId;
  bool FBatchErrors = false;
  std::vector<TOraBatchError> FBatchErrorList;
  bool FRawAsString = true;
  bool FNumberAsString = false;
  bool FIntegersOnly = false;
  bool FNamedProcParams = false;
  // The block CreateProcCall made last; while it is the command's SQL its
  // arguments bind by the names it wrote.
  std::string FProcCallSQL;
  int32_t FSmallIntPrecision = -1;
  int32_t FIntegerPrecision = -1;
  int32_t FLargeIntPrecision = -1;
  int32_t FFloatPrecision = -1;
  int32_t FBCDPrecision = -1;
  int32_t FBCDScale = 0;
  int32_t FFmtBCDPrecision = -1;
  int32_t FFmtBCDScale = 0;
  bool FTemporaryLobUpdate = false;
  int32_t FLobPrefetchSize = 0;
  bool FStatementCache = false;
  bool FPassParamsWithoutDefault = true;

  // ---- binding parameters (OraCommandBind.cpp) ----

  // The value a null parameter without data type is bound to.
  uint8_t FScratchCell[8] = {};
  // The indicators of a null array parameter bound row by row: each -1.
  std::vector<int16_t> FNullIndicators;
  // Per LONG parameter: the pieces of its blob the in-bind callback has
  // handed out in the current execution.
  std::vector<std::pair<const TOraParamDesc*, uint32_t>> FPieceIndexes;
  // Whether the current statement has had a dynamic bind (cleared by each
  // prepare: a bind stays on its statement until then, also through an
  // execution that does not pass its parameter) or its cursor a dynamic
  // define (TOraCursor::DefinesCallBack): its executions and fetches may
  // then run the engine's call-backs, so they keep the host's lock
  // (TOCIBlockingCall).
  bool FBindsCallBack = false;
  bool CallsBack() const { return FBindsCallBack || FCurrentCursor->DefinesCallBack; }
};

// Registers the Oracle command class with the connection.
void RegisterOCICommandClass();

}  // namespace kx
