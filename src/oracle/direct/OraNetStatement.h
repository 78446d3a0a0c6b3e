// The statement handle of direct mode (OCI handle type 4).
//
// A TNetStatement holds one SQL or PL/SQL text, the server cursor it is
// parsed into, its binds, defines and described columns, its prefetch row
// cache and the outcome of its last execution and fetch.  No call goes to
// the server at prepare time: the client reads the text itself (statement
// kind, placeholders, RETURNING) and rewrites it where the server needs
// that.  Execution uses the all-in-one call (function 94) when the session
// allows it, else the legacy sequence (open cursor, function 71); rows come
// back in row-data messages and are placed into the caller's define
// buffers, or kept in the row cache when they arrive ahead of the caller's
// requests.
//
// The work is spread over four source files, one per concern:
//   OraNetStatement.cpp     the handle, execution, the calls and their
//                           replies, describe, close;
//   OraNetStatementText.cpp preparation, placeholders, text rewriting and
//                           the registration of binds and defines;
//   OraNetBindWire.cpp      bind and define descriptions and bind values;
//   OraNetFetch.cpp         fetch, row data and the conversion of values
//                           into the caller's buffers.
//
// Exceptions never leave Execute, DescribeOnly, Fetch, CloseCursor or
// Prepare: MapException of the service context turns them into an OCI
// status and one error in the error handle.  A statement is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxTypes.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetParams.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx {

class TNetTypeDescriptor;

// Statement kinds found at prepare time.
enum TNetStatementKind : uint16_t {
  skUnknown = 0,
  skQuery = 1,
  skUpdate = 2,  // UPDATE or MERGE
  skDelete = 3,
  skInsert = 4,
  skCreate = 5,
  skAlter = 7,
  skBegin = 8,    // PL/SQL block starting with BEGIN
  skDeclare = 9,  // PL/SQL block starting with DECLARE
  skExplain = 10,
};

// Function codes of the statement calls.
inline constexpr uint8_t kNetFunctionOpenCursor = 2;
inline constexpr uint8_t kNetFunctionExecute = 4;
inline constexpr uint8_t kNetFunctionFetch = 5;
inline constexpr uint8_t kNetFunctionCloseCursor = 8;
inline constexpr uint8_t kNetFunctionDescribeByPosition = 43;
inline constexpr uint8_t kNetFunctionLegacyExecute = 71;
inline constexpr uint8_t kNetFunctionAllInOne = 94;
inline constexpr uint8_t kNetFunctionDescribeByText = 98;

// Option bits of calls 94 and 71.
inline constexpr uint32_t kNetOptionParse = 0x01;
inline constexpr uint32_t kNetOptionBind = 0x08;
inline constexpr uint32_t kNetOptionDefine = 0x10;
inline constexpr uint32_t kNetOptionExecute = 0x20;
inline constexpr uint32_t kNetOptionFetch = 0x40;
inline constexpr uint32_t kNetOptionCommit = 0x100;
inline constexpr uint32_t kNetOptionPlsqlBinds = 0x400;
inline constexpr uint32_t kNetOptionNotPlsql = 0x8000;
inline constexpr uint32_t kNetOptionBatchErrors = 0x80000;

// Fetch orientations of OCIStmtFetch2, sent as they are in integer [10] of
// call 94 (the server takes the call interface's numbers).
inline constexpr uint16_t kNetFetchCurrent = 0x01;
inline constexpr uint16_t kNetFetchNext = 0x02;
inline constexpr uint16_t kNetFetchFirst = 0x04;
inline constexpr uint16_t kNetFetchLast = 0x08;
inline constexpr uint16_t kNetFetchPrior = 0x10;
inline constexpr uint16_t kNetFetchAbsolute = 0x20;
inline constexpr uint16_t kNetFetchRelative = 0x40;
// A scroll orientation on a cursor that does not scroll, or one not known.
inline constexpr int32_t kNetInvalidFetchCode = 24391;
inline constexpr const char* SNetInvalidFetch = "ORA-24391: invalid fetch operation\n";
// A fetch of a statement that no execution gave a server cursor: one never
// executed, or a REF cursor the server handed back unopened (cursor id 0).
inline constexpr int32_t kNetNotExecutedCode = 24338;
inline constexpr const char* SNetNotExecuted = "ORA-24338: statement handle not executed\n";
// A fetch or describe of a cursor cell whose parent ran again or closed:
// the server closed the cell's cursor with it, and its number may name
// another cursor since.
inline constexpr int32_t kNetInvalidCursorCode = 1001;
inline constexpr const char* SNetInvalidCursor = "ORA-01001: invalid cursor\n";

// Statement attributes.
inline constexpr uint32_t kNetAttrRowCount = 9;
inline constexpr uint32_t kNetAttrSqlFunctionCode = 10;
inline constexpr uint32_t kNetAttrPrefetchRows = 11;
inline constexpr uint32_t kNetAttrPrefetchMemory = 13;
inline constexpr uint32_t kNetAttrParamCount = 18;
inline constexpr uint32_t kNetAttrRowid = 19;
inline constexpr uint32_t kNetAttrStatementType = 24;
inline constexpr uint32_t kNetAttrParseErrorOffset = 129;
inline constexpr uint32_t kNetAttrStatementState = 182;
// The rows the last fetch placed in the define buffers.
inline constexpr uint32_t kNetAttrRowsFetched = 197;
inline constexpr uint32_t kNetAttrImplicitResultCount = 463;

// A value cut to its buffer: the return code of its row, and the error a
// fetch or an execution that cut one reports with status 1.
inline constexpr int32_t kNetTruncatedCode = 1406;
inline constexpr const char* SNetTruncated = "ORA-01406: fetched column value was truncated\n";

// A query run again on its parsed cursor whose reply describes columns
// other than those its defines were made for (its table was made anew
// since): ORA-01007 when the number of columns changed, else ORA-00932, as
// servers that refuse such an execution answer it.
inline constexpr int32_t kNetNotInSelectListCode = 1007;
inline constexpr const char* SNetNotInSelectList = "ORA-01007: variable not in select list\n";
inline constexpr int32_t kNetInconsistentTypesCode = 932;
inline constexpr const char* SNetInconsistentTypes = "ORA-00932: inconsistent datatypes\n";

using TNetBindList = std::vector<std::unique_ptr<TNetBind>>;
using TNetBindRefs = std::vector<TNetBind*>;

// The cursors that one run of a statement handed out as cells of its rows
// (a query's CURSOR(...) columns): the server closes them with that run,
// when the statement runs again or its cursor closes, and may give their
// numbers to other cursors from then on.  Each cell's statement holds its
// run; Outer is the run that handed out the statement of this run when
// that is a cell too, whose end ends this one.
struct TNetCellRun {
  bool Ended = false;
  std::shared_ptr<TNetCellRun> Outer;
  bool EndedHere() const {
    for (const TNetCellRun* run = this; run; run = run->Outer.get())
      if (run->Ended) return true;
    return false;
  }
};

// What TNetStatement::Prepare made of a text: Source and the session values
// the reading depends on are the key, the rest its result (binds as their
// names; Distinct and Order index BindNames).
struct TNetPreparedText {
  std::string Source;
  uint8_t TtcVersion = 0;
  bool ReplaceNational = false;
  std::string Text;
  uint16_t Kind = skUnknown;
  bool Returning = false;
  std::vector<std::string> BindNames;
  std::vector<uint32_t> Distinct;
  std::vector<uint32_t> Order;
};

class TNetStatement : public TNetHandle {
  KX_DECLARE_CLASS(TNetStatement, TNetHandle)

 public:
  // owner: the environment handle (not owned).  State 1, CallMode 0, no
  // cursor.
  explicit TNetStatement(TNetHandle* owner);
  // Leaves its parent's implicit results; closes its cursor when the
  // connection is still there.
  ~TNetStatement() override;

  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  int32_t GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) override;

  // ---- Execution (OraNetStatement.cpp)

  // OCI status: 0, 1 (success with information: ORA-01406 for an out-bind
  // or fetched value cut to its buffer), 100 (no data), -1.  Mode bit 0x20
  // commits on success, 0x80 asks for batch errors.  A PL/SQL
  // block runs once per bind row from rowOffset and stops at the first row
  // that fails: its error is the result and RowCount the rows run before it.
  int32_t Execute(TNetErrorHandle* errorHandle, uint32_t iterations, uint32_t rowOffset, uint32_t mode);
  // Fills Columns without executing.
  int32_t DescribeOnly(TNetErrorHandle* errorHandle);
  // Releases the server cursor (queued for the next call's piggy-back in
  // the all-in-one modes, sent at once in the legacy one) and clears the
  // binds, defines and columns.  errorHandle may be null.
  int32_t CloseCursor(TNetErrorHandle* errorHandle);

  // ---- Preparation and registration (OraNetStatementText.cpp)

  // Analyses SqlText (set by the caller, trailing characters of code 0 to
  // 32 removed): kind, placeholders, RETURNING, rewriting.
  int32_t Prepare(TNetErrorHandle* errorHandle);
  // What Prepare makes of a PL/SQL block of the driver's own whose
  // placeholders are known (names as written, in text order, repeats
  // included), without reading SqlText: kind skBegin, one bind per name.
  // The text must hold no quoted placeholder name and no national literal.
  void PrepareBlock(std::span<const std::string_view> placeholders);
  // Status 0 with *bind set, or -1 with ORA-01036 in the error handle.
  int32_t BindByName(TNetErrorHandle* errorHandle, TNetBind** bind, const void* name, int32_t nameLength,
                     void* valuePtr, int32_t valueSize, uint16_t dataType, void* indicatorPtr, void* lengthPtr,
                     uint32_t maxArrayLength, uint32_t* currentElementsPtr);
  // The later occurrences of names bound by name take the first one's
  // settings (called at each execution).
  void FollowNamedBinds();
  int32_t BindByPos(TNetErrorHandle* errorHandle, TNetBind** bind, uint32_t position, void* valuePtr,
                    int32_t valueSize, uint16_t dataType, void* indicatorPtr, void* lengthPtr,
                    uint32_t maxArrayLength, uint32_t* currentElementsPtr);
  int32_t DefineByPos(TNetDefine** define, uint32_t position, void* valuePtr, int32_t valueSize, uint16_t dataType,
                      void* indicatorPtr, void* lengthPtr);
  int32_t BindObject(TNetBind* bind, TNetTypeDescriptor* type, void** objectPtrAddress, void** indicatorPtrAddress);
  int32_t DefineObject(TNetDefine* define, TNetTypeDescriptor* type, void** objectPtrAddress,
                       void** indicatorPtrAddress);

  // ---- Fetch (OraNetFetch.cpp)

  // Status 0, 100 (no more rows), 1 or -1; fills up to rows rows from
  // buffer row 0.  A scrollable statement reads on from its current row
  // (FetchOriented with kNetFetchNext).
  int32_t Fetch(TNetErrorHandle* errorHandle, uint32_t rows);
  // OCIStmtFetch2: up to rows rows from the row that the orientation and
  // offset give, from buffer row 0.  A statement executed scrollable asks
  // the server for exactly those rows (call 94, the orientation and offset
  // in integers [10] and [11]) and keeps none ahead, so the server's
  // current row is the caller's; its row count (attribute 9) is then the
  // current row.  Other statements take kNetFetchNext only (Fetch); any
  // other orientation, or a scroll through the legacy calls, is status -1
  // with ORA-24391.  Status 100 when fewer rows than asked were there; a
  // scrollable cursor stays open for fetches in any direction.
  int32_t FetchOriented(TNetErrorHandle* errorHandle, uint32_t rows, uint16_t orientation, int32_t offset);

  // ---- State

  TNetServiceContext* ServiceContext = nullptr;
  // Set only on a statement made from an implicit-results message.
  TNetStatement* ParentStatement = nullptr;
  // The run whose rows handed this statement's cursor out as a cell; null
  // for other statements.  Once it ended the cursor is the server's no
  // more: no close is sent for it, and fetches are refused.
  std::shared_ptr<TNetCellRun> ParentRun;
  std::vector<std::unique_ptr<TNetStatement>> ImplicitResults;
  TNetMarshaller* Marshaller = nullptr;
  TNetSharedRefPtr ConnectionRef;
  TNetCursorList RowCache;
  // Indexed by position - 1; entries may be null.
  TNetDefineList Defines;
  // One per placeholder occurrence outside PL/SQL, one per distinct name in
  // PL/SQL.
  TNetBindList Binds;
  TNetBindRefs DistinctBinds;
  TNetBindRefs PlaceholderOrder;
  TNetColumnList Columns;
  // The I/O vector of the last reply: bit 0x20 input, 0x10 output.
  TBytes BindDirections;
  // The text after rewriting, in the session character set's bytes as the
  // preparation routines store it.
  std::string SqlText;
  uint32_t CursorId = 0;
  uint16_t StatementKind = skUnknown;
  uint16_t SqlCommand = 0;
  uint64_t RowCount = 0;
  // RowCount is this statement's own count of the rows sent: an execution
  // here, or a reply to a fetch of a cursor opened elsewhere, has set it.
  bool RowCountKnown = false;
  uint16_t ErrorOffset = 0;
  uint32_t RowsRequested = 0;
  uint32_t Iterations = 1;
  uint32_t RowOffset = 0;
  uint32_t DefineRow = 0;
  uint32_t BindRow = 0;
  TNetRowid LastRowid{};
  TBytes LastUrowid;
  bool Parsed = false;
  bool ExecutedBefore = false;
  // Executed with the scrollable read-only mode (a query only).
  bool Scrollable = false;
  int32_t State = 1;
  uint8_t CallMode = 0;
  bool Returning = false;
  // Region row in the low 32 bits (-1 for a plain offset), offset minutes
  // in the high 32 bits; UTC until a connection is attached.
  int64_t SessionTimeZone = 0xFFFFFFFF;
  TOCIZoneValue SessionZone() const {
    return {static_cast<int32_t>(SessionTimeZone >> 32), static_cast<int32_t>(SessionTimeZone & 0xFFFFFFFF)};
  }

  // Binds as a plain list, in order.
  TNetBindRefs BindRefs() const;

  bool IsPlsql() const { return StatementKind == skBegin || StatementKind == skDeclare; }
  bool IsQuery() const { return StatementKind == skQuery; }
  TNetEnvironmentHandle* OwnerEnvironment() const { return Environment(); }

  // ---- Wire pieces shared by the four files

  // Call 94 or 71 with its descriptions and bind rows (OraNetStatement.cpp).
  void SendCall(uint32_t options, std::string_view text, TNetDefineList* defines, TNetBindRefs* binds);
  // Once the caller has defined some columns: a discarding define for
  // every described column left without one, since the server sends every
  // column of a row.
  void CompleteDefines();
  // A define that reads a column's values in the column's own type and
  // keeps them nowhere.
  std::unique_ptr<TNetDefine> DiscardDefineOf(const TNetColumnDescriptor& column);
  // Whether a reply's describe information (now) tells of columns other
  // than those described before, for which the defines were made.
  bool ColumnsReshaped(const TNetColumnList& before, const TNetColumnList& now) const;
  // The reply loop of calls 94, 71, 4 and 5; status (OraNetStatement.cpp).
  int32_t ReadReply(TNetErrorHandle* errorHandle, uint32_t options, TNetDefineList* defines, TNetBindRefs* binds);

  // One parameter description (OraNetBindWire.cpp).
  void WriteParamMetadata(TNetParamDescriptor& param);
  // ORA-01008 when a placeholder was never bound (it has no type, so no
  // value could follow its description); called before the call is
  // written, so nothing of it reaches the server (OraNetBindWire.cpp).
  void RequireBoundBinds() const;
  // The values of row BindRow of binds; BindRow advances (OraNetBindWire.cpp).
  void WriteBindRow(TNetBindRefs& binds);
  // WriteBindRow `rows` times; the same bytes.  What each bind needs is
  // settled once for all the rows: a row whose values are all the caller's
  // NUMBER, DATE or RAW bytes or plain TIMESTAMP descriptors, and that fits
  // the packet, goes straight into it (OraNetBindWire.cpp).
  void WriteBindRows(TNetBindRefs& binds, uint32_t rows);
  bool IsDeferredBind(const TNetBind& bind) const;

  // Message 7 with defines, and the out-bind values (OraNetFetch.cpp).
  // ReadRow of plain rows also takes the messages 7 that follow in the
  // packet: the reply loop calls it, behind a row comes a message code.
  void ReadRow(const TBytes* bitVector);
  void ReadOutBinds(TNetBindRefs& binds);

 private:
  // The reply message of one row (the reply loop's, and the row reader's
  // for the rows that follow one).
  static constexpr uint8_t kMessageRowData = 7;

  // ---- OraNetStatement.cpp

  // The cells of this statement's current run, made with the first one
  // (the outer run: this statement's ParentRun); null before that.
  std::shared_ptr<TNetCellRun> FCellRun;
  // The statement given `cell`'s cursor in a row of this run holds the run.
  void TakeCell(TNetStatement& cell);
  // The run's cells are the server's to close from now on (it runs again,
  // or its cursor closes).
  void EndCellRun();
  // A cell whose run ended: ORA-01001 in the error handle, true.
  bool RefuseEndedCell(TNetErrorHandle* errorHandle) const;

  // What one reply loop has seen so far.
  struct TReplyState {
    bool RowHeaderSeen = false;
    bool ParametersSeen = false;
    bool HasBitVector = false;
    TBytes BitVector;
  };

  // Whether the row count a reply ended with advanced from countBefore by
  // the rows it held (stored in the defines, and kept in the cache).
  bool RowsFollowCount(uint64_t countBefore, uint32_t rowsStored, int32_t rowsCached) const;
  uint8_t TtcVersion() const { return ServiceContext->TtcVersion; }
  uint16_t VersionNumber() const { return ServiceContext->VersionNumber; }
  // Execute step 1: the connection reference, the marshaller and the
  // session zone.
  void AttachConnection();
  // The statement's outcome fields as a call status sees them, and back.
  TNetStatementStatus StatusFields() const;
  void TakeStatusFields(TNetStatementStatus& status);
  // ReadCallStatus into the statement's fields.
  int32_t ReadStatus(TNetErrorHandle* errorHandle, int32_t& errorCode);
  // MapException of the service context with the statement's fields.
  int32_t MapFailure(std::exception_ptr error, TNetErrorHandle* errorHandle);

  bool UsesAllInOne() const;
  int32_t ExecuteAllInOne(TNetErrorHandle* errorHandle, uint32_t options);
  int32_t ExecuteLegacy(TNetErrorHandle* errorHandle, uint32_t options);
  // Whether rows sent in the columns' own types can go into the current
  // defines on this side alone (no server conversion, no LONG pieces, no
  // LOB, cursor or object cells).  Sets RowCache.DefineTypesDiffer.
  bool DefinesTakeColumnRows();
  // Whether an execution of the parsed query asks for its first prefetch
  // block too.
  bool WantsRowsWithExecution();
  // The status of an execution that asked for rows: the end of the rows
  // (100) and an error that follows some rows are kept in the row cache
  // for the fetch that reaches them.
  int32_t KeepExecutionRows(TNetErrorHandle* errorHandle, int32_t status);

  int32_t DescribeAfterExecute(TNetErrorHandle* errorHandle);
  uint32_t ExecutionCount() const;
  void SendAllInOne(uint32_t options, std::string_view text, uint32_t defineCount, uint32_t bindCount);
  void SendLegacyExecute(uint32_t options, std::string_view text, uint32_t defineCount, uint32_t bindCount);
  // Function 4 with its bind rows.
  void SendExecute(uint32_t options);
  // Functions 2 and 8 with their replies.
  int32_t OpenCursor(TNetErrorHandle* errorHandle);
  int32_t SendCloseCursor(TNetErrorHandle* errorHandle);
  // Functions 98 and 43 (repeated), filling Columns.
  int32_t DescribeByText(TNetErrorHandle* errorHandle, std::string_view text);
  int32_t DescribeByPosition(TNetErrorHandle* errorHandle);
  // One reply of function 43 from position; the next position (0 at the
  // end) or the status.
  int32_t ReadPositionDescribe(TNetErrorHandle* errorHandle, uint32_t& position);

  // Reply messages.
  void ReadRowHeader(TReplyState& state, TNetDefineList* defines);
  void ReadReturnParameters(TReplyState& state);
  void ReadIoVector(TNetBindRefs* binds);
  void ReadImplicitResults(std::vector<std::unique_ptr<TNetStatement>>& replaced);
  // The columns are made with `owner` as their parent handle (this
  // statement when null); listFlag as ReadColumnList's.
  void ReadDescribeInformation(TNetColumnList& columns, bool listFlag, TNetHandle* owner = nullptr);
  // The count, then the columns.  listFlag: a byte follows a count above 0
  // (the describe information of the all-in-one calls).  The reply to the
  // describe by text (function 98) has no such byte, whatever call the
  // statement's cursor ran before.
  void ReadColumnList(TNetColumnList& columns, bool listFlag, TNetHandle* owner = nullptr);
  void ReadColumnMetadata(TNetParamDescriptor& param);
  void FreeImplicitResults();

  // ---- OraNetStatementText.cpp

  // ---- OraNetBindWire.cpp

  // The wire bytes of one scalar value whose element starts at value
  // (length: its entry of the length array, or null), in BindValueBytes
  // until the next call, or where the value or its descriptor holds them
  // (valid while they are unchanged).  A value longer than the caller or the description
  // allows raises (ORA-01480, ORA-03146), never goes out cut.
  std::span<const uint8_t> EncodeBindValue(const TNetBind& bind, const uint8_t* value, const uint8_t* length);
  std::span<const uint8_t> EncodeBindText(const TNetBind& bind, const uint8_t* value, const uint8_t* length);
  // Timestamp (187, 188, 232) and interval (189, 190) descriptors.
  std::span<const uint8_t> EncodeBindDateTime(const TNetBind& bind, const uint8_t* value);
  // A LONG or LONG RAW value, gathered from the bind's input callback (or
  // taken from its buffer when it has none), written as a CLR.
  void WriteDynamicBindValue(TNetBind& bind, const uint8_t* value, const uint8_t* indicator,
                             const uint8_t* length);
  // Writes element index of a bind (the row, or the array element); a value
  // that goes after every other value of the row is queued instead.
  struct TDeferredBindValue;
  void WriteBindElement(TNetBind& bind, uint32_t index, std::vector<TDeferredBindValue>& deferred);
  // The described maximum length of a character and of a LONG parameter;
  // whether a bind's size passes a long-value limit.
  uint32_t CharacterMaxLength(const TNetParamDescriptor& param, bool isBind) const;
  uint32_t LongMaxLength(const TNetParamDescriptor& param) const;
  // The character set a bind's bytes are in, named in its description.
  uint16_t BindCharsetLabel(const TNetParamDescriptor& param, uint8_t wireType);
  // The encoding of a text bind's bytes (not national): the session's, but
  // in a session of a UTF-8 set that of the UTF-8 set the label names (a
  // UTF8 session's text goes as AL32UTF8 where the server's version has it).
  const Encoding* BindTextEncoding() const;
  bool ExceedsLongLimit(const TNetBind& bind, uint32_t limit) const;

  // Reused by the bind encoders, so that a value costs no allocation once
  // the buffers have grown.
  TBytes BindValueBytes;
  std::u16string BindUnits;

  // WriteBindRows: one bind of a row written straight into the packet,
  // with the positions of its row 0 and the strides of its arrays.
  struct TBindRowDirect {
    enum class TKind : uint8_t { CallerBytes, TimeStamp };
    TKind Kind;
    const uint8_t* Value;
    const uint8_t* Indicator;
    const uint8_t* Length;
    size_t ValueSkip;
    size_t IndicatorSkip;
    size_t LengthSkip;
    // The caller's buffer size of one value.
    size_t Size;
    // The longest value sent this way.
    size_t MaxBytes;
  };
  // Whether every row of binds can go by WriteBindRowDirect; fills
  // BindRowPlan, BindRowMaxBytes and BindRowStarts: a row writes its
  // message code (some bind carries a value in).
  bool PlanBindRows(const TNetBindRefs& binds);
  // Row BindRow by the plan; false, with nothing written, when one of its
  // values needs the general writer (a descriptor of another kind, a value
  // past its limits, a long one) or the packet may not take the row whole.
  bool WriteBindRowDirect();
  std::vector<TBindRowDirect> BindRowPlan;
  size_t BindRowMaxBytes = 0;
  bool BindRowStarts = false;

  // ---- OraNetFetch.cpp

  // The fetch call (function 5), or the all-in-one or legacy call when the
  // defines must be described again; SendFetchNow also sends it at once.
  void SendFetchRequest();
  void SendFetchNow();
  void SendFetch();
  // The cells of one row message into row; a clear bit of bitVector marks a
  // duplicate (nothing read).
  void ReadRowCells(TNetRow& row, const TBytes* bitVector);
  // One cell value by wire type; column: the described column, when the
  // type is the column's.
  void ReadCell(TNetCell& cell, uint16_t wireType, const TNetParamDescriptor* column);
  // A cursor value with its select list: a length byte, the cursor's
  // describe information, its two-byte number.
  void ReadCursorCell(TNetCell& cell);
  // The type the server sent for define or column index.
  uint16_t WireTypeAt(size_t index) const;
  // The working row (or a delivered row) into buffer row DefineRow.
  void StoreRowCells(TNetRow& row);
  void DeliverCachedRows();
  // One value into row `row` of param's buffers; indicator and length are
  // what the caller writes back.  forBind: param is an out bind.
  // An object or REF cell into the value the define or out bind holds
  // (made for a define that holds none); the indicator and the value's own
  // indicator follow the cell.  Image errors raise.
  void ConvertObject(TNetParamDescriptor& param, TNetCell& cell, uint8_t* buffer, int16_t& indicator, bool forBind);
  void ConvertCell(TNetParamDescriptor& param, TNetCell& cell, uint16_t wireType, uint32_t row, int16_t& indicator,
                   uint32_t& length, bool forBind);
  void ConvertScalar(TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType, uint8_t* buffer,
                     int16_t& indicator, uint32_t& length);
  void ConvertText(TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType, uint8_t* buffer,
                   int16_t& indicator, uint32_t& length);
  void ConvertRowid(TNetParamDescriptor& param, const TNetCell& cell, uint16_t wireType, uint8_t* buffer,
                    int16_t& indicator, uint32_t& length);
  void ConvertTimestamp(const TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType,
                        TOCIDateTimeBytes& out) const;
  // ConvertTimestamp into the timestamp descriptor whose handle the buffer holds.
  void StoreTimestamp(const TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType,
                      const uint8_t* buffer) const;
  void DeliverLongValue(TNetParamDescriptor& param, const TNetCell& cell, uint32_t row, bool forBind);
  // A value longer than its buffer: the indicator takes the full length
  // (-2 past 16 bits), the return code 1406, and the fetch reports it.
  // The row is the one ConvertCell works on.
  void MarkTruncated(TNetParamDescriptor& param, size_t fullLength, int16_t& indicator);

  // ---- The row plan (OraNetFetch.cpp)
  //
  // How each column of the defines in force is read and converted, worked
  // out once for those defines and columns instead of cell by cell.  When
  // every column is a plain one (a CLR cell of a scalar wire type into a
  // scalar define, or a column nobody stores), rows take TakePlainRow (or
  // ReadPlainRow into the cache and StorePlainRow from it); any other row
  // keeps ReadRowCells and StoreRowCells.  The
  // plan records what it was made from and is made again when a define or
  // column differs (RowPlanHolds); the character sets it takes are the
  // session's, fixed once it is logged on.  Defines and columns change only
  // between calls, and a call's reply starts in a packet of its own: within
  // the packet the plan was last checked in, it needs no check.

  // The conversion of a plain column's value into its define's buffer.
  enum class TRowConvert : uint8_t {
    Scalar,    // ConvertScalar: the wire type and define type say how
    Text,      // character data into a define of the same 8-bit character set
    Integer,   // NUMBER into a signed (3) or unsigned (68) integer define
    Number,    // NUMBER into NUMBER bytes (2) or length and bytes (6)
    Date,      // DATE into its 7 bytes (12)
    Bytes,     // RAW into RAW (23)
    Double,    // NUMBER, BINARY_FLOAT or BINARY_DOUBLE into a double (4, 22, 101)
    Timestamp, // into a timestamp descriptor (187, 188, 232)
  };
  struct TRowPlanColumn {
    // What the plan was made from (compared at each row).
    TNetDefine* Define = nullptr;
    const TNetColumnDescriptor* Column = nullptr;
    TNetTypeDescriptor* TypeDescriptor = nullptr;
    uint16_t DataType = 0;
    uint16_t CharsetId = 0;
    uint8_t CharsetForm = 0;
    bool Discard = false;
    uint16_t ColumnType = 0;
    uint32_t ColumnSize = 0;
    // What it decided.
    uint16_t WireType = 0;
    TRowConvert Convert = TRowConvert::Scalar;
    // Read and converted by the plain routines.
    bool Plain = false;
    // The column is described with size 0: its cells carry no bytes.
    bool NoValue = false;
    // A define takes the value (not missing, not discarding).
    bool Store = false;
    // Text: a terminator follows the value; a cut keeps whole UTF-8
    // characters.
    bool Terminated = false;
    bool Utf8Tail = false;
  };
  // Whether the plan still describes the defines, columns and modes.
  bool RowPlanHolds() const;
  void BuildRowPlan();
  // The plan made current; whether every column of it is plain.
  bool PlainRows();
  // ReadRowCells and StoreRowCells of a plain row, and both in one pass,
  // each cell stored as soon as it is read.
  void ReadPlainRow(TNetRow& row, const TBytes* bitVector);
  void StorePlainRow(TNetRow& row);
  void TakePlainRow(TNetRow& row, const TBytes* bitVector);
  // TakePlainRow into buffer row DefineRow, then for the rows that follow
  // in the packet as long as the caller wants rows.
  void TakePlainRows(TNetRow& row, const TBytes* bitVector);
  // TakePlainRow's cells from the first while they are of the commonest
  // kind (a value of at most kShortCapacity bytes whole in the packet,
  // under the all-in-one calls): returns the count taken, the cell of that
  // index not yet read.  A failure stops it after the cell that failed.
  size_t TakeShortCells(TNetRow& row, const TBytes* bitVector, std::exception_ptr& failure);
  // StorePlainCell of a short value where it is a plain copy or integer
  // (nothing cut, no error possible); false elsewhere, with nothing written
  // but maybe the return code 0 that StorePlainCell writes first too.
  bool StoreShortValue(const TRowPlanColumn& plan, const uint8_t* value, size_t size);
  // TakePlainRow's general steps, for the cells from first on; failure as
  // StorePlainCell's (cells after a failure are read, not stored).
  void TakePlainCells(TNetRow& row, const TBytes* bitVector, size_t first, std::exception_ptr& failure);
  // inShort: a short value may go to the cell's Short (the working row's
  // cells only: the cached rows are read by their Value).
  void ReadPlainCell(const TRowPlanColumn& plan, TNetCell& cell, int32_t limit, bool inShort);
  void StorePlainCell(const TRowPlanColumn& plan, const TNetCell& cell, std::exception_ptr& failure);
  // One non-null value of a plain column into buffer row DefineRow.
  void ConvertPlainValue(TNetDefine& define, const TRowPlanColumn& plan, std::span<const uint8_t> value,
                         int16_t& indicator, uint32_t& length);

  std::vector<TRowPlanColumn> FRowPlan;
  TNetServiceContext* FRowPlanContext = nullptr;
  size_t FRowPlanColumns = 0;
  uint8_t FRowPlanCallMode = 0;
  bool FRowPlanByDefine = false;
  bool FRowPlanPlain = false;
  // The marshaller's PacketsRead when the plan was last checked.
  uint64_t FRowPlanPacket = 0;

  // A value of the current fetch or out-bind read was cut.
  bool FTruncated = false;
  // While a reply is read, the first value that could not be converted
  // (ORA-01455, ORA-03115 ...) is kept here and raised once the reply has
  // been read to its end, so the connection stays in step with the server.
  bool FDeferConversionErrors = false;
  std::exception_ptr FConversionError;
  uint32_t FConvertRow = 0;
  // Integers [10] and [11] of the next call 94: the orientation (0 for
  // none) and offset of a scroll fetch.
  uint32_t FScrollOrientation = 0;
  int32_t FScrollOffset = 0;
  // The last fetch sent its defines: its rows come in their types.
  bool FRowsByDefine = false;
  // The rows an execution brought wait for a first fetch that has not yet
  // checked them against the defines the caller made since.
  bool FExecutionRowsUnchecked = false;
  // The error that ended the rows an execution brought (RowCache.LastStatus
  // -1), given by the fetch that reaches it.
  int32_t FKeptErrorCode = 0;
  std::string FKeptErrorMessage;
  // Execute's arguments, for running the execution again when the rows it
  // brought do not suit the defines made after it.
  uint32_t FExecuteIterations = 0;
  uint32_t FExecuteRowOffset = 0;
  uint32_t FExecuteMode = 0;
};

class TNetObjectValue;

// One PL/SQL block on a context, for the routines that run the server's
// own methods (XMLType's): its statement prepared, values, texts and
// caller's buffers bound by position.  Status is the first failure's; the
// steps after one do nothing.
class TNetBlockRun {
 public:
  TNetBlockRun(TNetServiceContext& context, const char* text, TNetErrorHandle* errorHandle);

  // A value object at position, in or out.
  void BindValue(uint32_t position, TNetObjectValue& value);
  // A copy of text (VARCHAR2) at position; empty text binds a null.
  void BindText(uint32_t position, std::string text);
  void Bind(uint32_t position, void* value, int32_t size, uint16_t dataType, int16_t* indicator, uint16_t* length);
  int32_t Execute();

  int32_t Status = OCI_SUCCESS;

 private:
  TNetErrorHandle* FErrors;
  TNetStatement FStatement;
  // Node-based, so the addresses bound stay put.
  std::list<void*> FValues;
  std::list<void*> FIndicators;
  std::list<std::string> FTexts;
  std::list<int16_t> FTextIndicators;
  std::list<uint16_t> FTextLengths;
};

}  // namespace kx
