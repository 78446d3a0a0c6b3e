// The statement handle: execution, the statement calls and their replies,
// describe and close.
#include "oracle/direct/OraNetStatement.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetSettings.h"
#include "oracle/direct/OraNetSupport.h"

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// The 13 integers of call 94 and the 7 of call 71.
constexpr uint32_t kAllInOneIntegerCount = 13;
constexpr uint32_t kLegacyIntegerCount = 7;
// Call 94 without the plain-SQL option: row limit 0 and this buffer size.
constexpr uint32_t kAllInOneLongBuffer = 32760;
// Call 94 with the plain-SQL option: the row limit that means none.
constexpr uint32_t kAllInOneNoRowLimit = 0x7FFFFFFF;
// Integer [9] of call 94: a query, and a cursor executed scrollable
// (tests/server/README.md gives the source of the second).
constexpr uint32_t kAllInOneQueryFlag = 0x8000;
constexpr uint32_t kAllInOneScrollableFlag = 0x02;

// Call 98's first byte and its describe options.
constexpr uint8_t kDescribeByTextMode = 7;
constexpr uint32_t kDescribeByTextOptions = 2;
// Call 43: the describe buffers asked for, and the longest names block a
// reply may bring.
constexpr uint32_t kDescribeByPositionItems = 32;
constexpr uint32_t kDescribeNamesLimit = 960;


// Reply messages of the statement calls beyond those of the service context.
constexpr uint8_t kMessageRowHeader = 6;
constexpr uint8_t kMessageIoVector = 11;
constexpr uint8_t kMessageDescribeInfo = 16;
constexpr uint8_t kMessageBitVector = 21;
constexpr uint8_t kMessageImplicitResults = 27;

// Return parameter key of the session time zone (its value a TIMESTAMP WITH
// TIME ZONE image).
constexpr uint16_t kReturnKeySessionTimeZone = 163;

// Bits of the I/O vector.
constexpr uint8_t kBindIn = 0x20;

// The character-length-semantics bit of a column's second flags.
constexpr uint32_t kColumnCharSemantics = 0x1000;

constexpr int32_t kOracleNoData = 1403;

// Execute mode bits of the caller.
constexpr uint32_t kModeCommitOnSuccess = 0x20;
constexpr uint32_t kModeBatchErrors = 0x80;
constexpr uint32_t kModeScrollableReadOnly = 0x08;

// The server's command code of a query.
constexpr uint16_t kCommandQuery = 3;

// Release numbers from which describe replies carry more fields.
constexpr uint16_t kVersion8000 = 8000;
constexpr uint16_t kVersion8100 = 8100;

// Wire types of a column description stored as another external type.
struct TTypeAlias {
  uint8_t Wire;
  uint16_t External;
};
constexpr TTypeAlias kColumnTypeAliases[] = {
    {109, 108},  // object
    {111, 110},  // REF
    {180, 187},  // TIMESTAMP
    {181, 188},  // TIMESTAMP WITH TIME ZONE
    {182, 189},  // INTERVAL YEAR TO MONTH
    {183, 190},  // INTERVAL DAY TO SECOND
    {208, 104},  // universal ROWID
    {231, 232},  // TIMESTAMP WITH LOCAL TIME ZONE
};
constexpr uint16_t kColumnTypeNumber = 2;
constexpr uint16_t kColumnTypeIntervalDs = 190;

// Server command codes whose SQL function code differs; codes of
// kSqlFunctionSame map to themselves, all others (and those above 199) to 0.
struct TCommandCode {
  uint8_t Command;
  uint8_t Function;
};
constexpr TCommandCode kSqlFunctionCodes[] = {
    {1, 1},   {2, 3},   {3, 4},   {6, 5},   {7, 9},   {12, 8},  {17, 28}, {18, 29},
    {24, 24}, {25, 25}, {26, 35}, {28, 37}, {29, 38}, {30, 39}, {31, 40}, {42, 52},
    {44, 54}, {45, 55}, {46, 56}, {47, 34}, {48, 33}, {51, 27}, {55, 2},
};
constexpr uint8_t kSqlFunctionSame[] = {59, 60, 62, 63, 64, 77, 79, 80, 81, 82,
                                        85, 86, 91, 92, 94, 95, 97, 98, 170, 192};

uint16_t SqlFunctionCode(uint16_t command) {
  for (const TCommandCode& code : kSqlFunctionCodes)
    if (code.Command == command) return code.Function;
  for (uint8_t same : kSqlFunctionSame)
    if (same == command) return same;
  return 0;
}

// Column types whose cells a fetch ahead of the defines may hold: not
// LONG or LONG RAW (read in pieces by their define), LOBs (their prefetch is
// asked in the define), REF cursors, objects and REFs.
bool IsPlainRowColumnType(uint16_t type) {
  switch (type) {
    case kNetTypeLong:
    case kNetTypeLongRaw:
    case 102:  // REF CURSOR
    case 108:  // object
    case 110:  // REF
    case 112:  // CLOB, NCLOB
    case 113:  // BLOB
    case 114:  // BFILE
    case 115:  // CFILE
    case 116:  // result set
      return false;
    default:
      return true;
  }
}

template <class T>
int32_t WriteStatementAttr(void* value, uint32_t* size, T field) {
  if (value) std::memcpy(value, &field, sizeof(T));
  if (size) *size = sizeof(T);
  return OCI_SUCCESS;
}

// A count from the wire used as a byte count.
int32_t ByteCount(uint32_t count) { return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)); }

void WriteTextPointer(TNetMarshaller& m, std::string_view text) {
  m.WriteBool(!text.empty());
  m.WriteUB4(static_cast<uint32_t>(text.size()));
}

void WriteText(TNetMarshaller& m, std::string_view text) {
  if (!text.empty()) m.WriteCLR(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

// The session zone as SessionTimeZone holds it: the zone-table row (-1 for
// a plain offset) in the low half, the offset in minutes in the high half.
int64_t SessionZoneValue(int32_t offsetMinutes, int32_t row) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(offsetMinutes)) << 32 |
                              static_cast<uint32_t>(row));
}

std::string SessionText(TNetServiceContext& context, std::span<const uint8_t> bytes) {
  return context.Charsets.WireToText(bytes);
}

}  // namespace

TNetStatement::TNetStatement(TNetHandle* owner) : TNetHandle(owner) {}

TNetStatement::~TNetStatement() {
  if (ParentStatement) {
    auto& siblings = ParentStatement->ImplicitResults;
    for (auto& sibling : siblings)
      if (sibling.get() == this) (void)sibling.release();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), nullptr), siblings.end());
  }
  FreeImplicitResults();
  const auto* marshaller = static_cast<const TNetMarshaller*>(ConnectionRef.Target());
  if (CursorId != 0 && ServiceContext && marshaller && marshaller->IsConnected()) CloseCursor(nullptr);
  EndCellRun();
}

TNetBindRefs TNetStatement::BindRefs() const {
  TNetBindRefs refs;
  refs.reserve(Binds.size());
  for (const auto& bind : Binds) refs.push_back(bind.get());
  return refs;
}

// ---- Attributes

int32_t TNetStatement::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrRowCount: {
      const int64_t count = RowCache.AdjustRowCount(static_cast<int64_t>(RowCount));
      return WriteStatementAttr(value, size, static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX)));
    }
    case kNetAttrSqlFunctionCode:
      return WriteStatementAttr(value, size, SqlFunctionCode(SqlCommand));
    case kNetAttrParamCount:
      // A cursor that arrived as a value has been described by nobody yet.
      if (CursorId != 0 && !ConnectionRef.Get()) {
        const int32_t status = DescribeOnly(errorHandle);
        if (status != OCI_SUCCESS) {
          WriteStatementAttr(value, size, uint32_t{0});
          return status;
        }
      }
      return WriteStatementAttr(value, size, static_cast<uint32_t>(Columns.size()));
    case kNetAttrRowid: {
      if (!value) return OCI_ERROR;
      auto* rowid = TNetHandle::HandleAs<TNetRowidDescriptor>(value);
      std::copy(LastRowid.begin(), LastRowid.end(), rowid->PhysicalRowid.begin());
      rowid->UniversalRowid = LastUrowid;
      return OCI_SUCCESS;
    }
    case kNetAttrStatementType:
      return WriteStatementAttr(value, size, StatementKind);
    case kNetAttrParseErrorOffset:
      return WriteStatementAttr(value, size, ErrorOffset);
    case kNetAttrStatementState:
      return WriteStatementAttr(value, size, State);
    case kNetAttrRowsFetched:
      return WriteStatementAttr(value, size, DefineRow);
    case kNetAttrImplicitResultCount:
      return WriteStatementAttr(value, size, static_cast<uint32_t>(ImplicitResults.size()));
    default:
      return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetStatement::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrPrefetchRows: {
      uint32_t rows = 0;
      if (value) std::memcpy(&rows, value, sizeof rows);
      RowCache.PrefetchRows = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
      return OCI_SUCCESS;
    }
    case kNetAttrPrefetchMemory:
      return OCI_SUCCESS;
    default:
      return TNetHandle::SetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetStatement::GetParam(TNetErrorHandle*, void** descriptor, uint32_t position) {
  if (position == 0) throw EListError(Format(SListIndexError, {-1}));
  if (position > Columns.size()) return OCI_NO_DATA;
  if (descriptor) *descriptor = Columns[position - 1]->AsHandle();
  return OCI_SUCCESS;
}

// ---- Execution

void TNetStatement::AttachConnection() {
  ConnectionRef = ServiceContext->MarshallerRef;
  Marshaller = &ServiceContext->GetMarshaller();
  SessionTimeZone = SessionZoneValue(ServiceContext->UtcOffsetMinutes, ServiceContext->StatementDefault);
}

void TNetStatement::TakeCell(TNetStatement& cell) {
  if (!FCellRun) {
    FCellRun = std::make_shared<TNetCellRun>();
    FCellRun->Outer = ParentRun;
  }
  cell.ParentRun = FCellRun;
}

void TNetStatement::EndCellRun() {
  if (!FCellRun) return;
  FCellRun->Ended = true;
  FCellRun.reset();
}

bool TNetStatement::RefuseEndedCell(TNetErrorHandle* errorHandle) const {
  if (!ParentRun || !ParentRun->EndedHere()) return false;
  if (errorHandle) errorHandle->SetError(kNetInvalidCursorCode, SNetInvalidCursor);
  return true;
}

void TNetStatement::FreeImplicitResults() {
  // Detached first: a result that goes looks for itself in its parent's
  // list otherwise.
  std::vector<std::unique_ptr<TNetStatement>> results = std::move(ImplicitResults);
  ImplicitResults.clear();
  for (auto& result : results) result->ParentStatement = nullptr;
}

TNetStatementStatus TNetStatement::StatusFields() const {
  TNetStatementStatus status;
  status.RowCount = RowCount;
  status.CursorId = CursorId;
  status.State = State;
  status.ErrorOffset = ErrorOffset;
  status.SqlCommand = static_cast<uint8_t>(SqlCommand);
  status.LastRowid = LastRowid;
  status.LastUrowid = LastUrowid;
  return status;
}

void TNetStatement::TakeStatusFields(TNetStatementStatus& status) {
  RowCount = status.RowCount;
  CursorId = status.CursorId;
  State = status.State;
  ErrorOffset = status.ErrorOffset;
  SqlCommand = status.SqlCommand;
  LastRowid = status.LastRowid;
  LastUrowid = std::move(status.LastUrowid);
}

int32_t TNetStatement::ReadStatus(TNetErrorHandle* errorHandle, int32_t& errorCode) {
  TNetStatementStatus status = StatusFields();
  const int32_t result = ServiceContext->ReadCallStatus(errorHandle, errorCode, &status);
  TakeStatusFields(status);
  return result;
}

int32_t TNetStatement::MapFailure(std::exception_ptr error, TNetErrorHandle* errorHandle) {
  TNetStatementStatus status = StatusFields();
  const int32_t result = ServiceContext->MapException(error, errorHandle, &status);
  TakeStatusFields(status);
  return result;
}

bool TNetStatement::UsesAllInOne() const {
  const uint8_t ttc = TtcVersion();
  if (ttc < 8) return false;
  const TDirectModeSettings& settings = DirectModeSettings();
  switch (StatementKind) {
    case skUpdate:
    case skDelete:
    case skInsert:
    case skBegin:
    case skDeclare:
    case skExplain:
      return true;
    case skQuery:
      return ttc >= 9 && settings.CombinedQueryCalls;
    default:
      return ttc >= 9 && !settings.DisableCombinedCalls;
  }
}

// A row offset at or past the iterations runs nothing rather than wrapping.
uint32_t TNetStatement::ExecutionCount() const { return Iterations > RowOffset ? Iterations - RowOffset : 0; }

int32_t TNetStatement::Execute(TNetErrorHandle* errorHandle, uint32_t iterations, uint32_t rowOffset,
                               uint32_t mode) {
  if (!ServiceContext) return OCI_INVALID_HANDLE;
  try {
    AttachConnection();
    FreeImplicitResults();
    EndCellRun();
    FExecuteIterations = iterations;
    FExecuteRowOffset = rowOffset;
    FExecuteMode = mode;
    FExecutionRowsUnchecked = false;
    Iterations = iterations == 0 ? 1 : iterations;
    RowOffset = iterations == 0 ? 0 : rowOffset;
    uint32_t options = 0;
    if (mode & kModeCommitOnSuccess) options |= kNetOptionCommit;
    if (mode & kModeBatchErrors) options |= kNetOptionBatchErrors;
    Scrollable = (mode & kModeScrollableReadOnly) != 0 && IsQuery();
    FRowsByDefine = false;
    RowsRequested = 0;
    DefineRow = BindRow = RowOffset;
    FConversionError = nullptr;
    RowCache.Clear();
    FTruncated = false;
    FollowNamedBinds();
    RequireBoundBinds();
    CompleteDefines();
    int32_t status = UsesAllInOne() ? ExecuteAllInOne(errorHandle, options) : ExecuteLegacy(errorHandle, options);
    if (status == OCI_SUCCESS) status = DescribeAfterExecute(errorHandle);
    if (status == OCI_SUCCESS && FTruncated) {
      if (errorHandle) errorHandle->SetError(kNetTruncatedCode, SNetTruncated);
      status = OCI_SUCCESS_WITH_INFO;
    }
    return status;
  } catch (...) {
    return MapFailure(std::current_exception(), errorHandle);
  }
}

int32_t TNetStatement::ExecuteAllInOne(TNetErrorHandle* errorHandle, uint32_t options) {
  CallMode = 1;
  options |= kNetOptionExecute;
  uint32_t repeats = 1;
  if (IsPlsql()) {
    // A block runs once per bind row; the server takes one row per call.
    repeats = std::max<uint32_t>(ExecutionCount(), 1);
    Iterations = 1;
  }
  // The reply's I/O vector and out values go by the bind positions sent.
  TNetBindRefs binds = BindRefs();
  int32_t status = OCI_SUCCESS;
  for (uint32_t done = 0; done < repeats; ++done) {
    // An array's rows fill many packets: they go in a few large sends.
    if (Iterations > 1) ServiceContext->GetMarshaller().BatchSends();
    if (Parsed) {
      // Call 4 carries no options: a scrollable execution says so in
      // call 94's integers, and batch errors in its options word, as other
      // clients send a batch-error execution of a parsed cursor.
      // A query asks for its first prefetch block with the execution, as
      // the call's fetch option allows: execute and first rows in one
      // exchange.  The rows come in the columns' own types (no define goes
      // with the call) and wait in the row cache for the first fetch.
      const bool rowsAhead = WantsRowsWithExecution();
      if (rowsAhead)
        ServiceContext->WriteCall([&] { SendCall(options | kNetOptionFetch, {}, nullptr, &binds); });
      else if (!ExecutedBefore || TtcVersion() < 9 || !Defines.empty() || Scrollable ||
               (options & kNetOptionBatchErrors))
        ServiceContext->WriteCall([&] { SendCall(options, {}, &Defines, &binds); });
      else
        ServiceContext->WriteCall([&] { SendExecute(options); });
      status = ReadReply(errorHandle, rowsAhead ? options | kNetOptionFetch : options, &Defines, &binds);
      if (rowsAhead) status = KeepExecutionRows(errorHandle, status);
    } else {
      ServiceContext->WriteCall([&] { SendCall(options | kNetOptionParse, SqlText, nullptr, &binds); });
      status = ReadReply(errorHandle, options | kNetOptionParse, nullptr, &binds);
    }
    if (CursorId > 0) Parsed = ExecutedBefore = true;
    // The first failing row ends the array: its error is the one reported,
    // and the row count says how many rows ran before it.
    if (status == OCI_ERROR && repeats > 1) {
      RowCount = done;
      break;
    }
  }
  return status;
}

bool TNetStatement::DefinesTakeColumnRows() {
  if (Defines.empty() || Defines.size() != Columns.size()) return false;
  for (size_t i = 0; i < Defines.size(); ++i) {
    const TNetDefine* define = Defines[i].get();
    const TNetColumnDescriptor* column = Columns[i].get();
    if (!define || !column || !IsPlainRowColumnType(column->DataType)) return false;
    if (define->IsLongType() || define->OutCallback || define->LobPrefetch != 0 || define->LobPrefetchSize != 0)
      return false;
  }
  return !RowCache.CheckDefineTypes(&Defines, &Columns);
}

bool TNetStatement::WantsRowsWithExecution() {
  if (!IsQuery() || Scrollable || RowCache.PrefetchRows <= 0 || TtcVersion() < 9) return false;
  if (!DefinesTakeColumnRows()) return false;
  RowCache.UpdatePrefetchAllowed(&Defines);
  return RowCache.PrefetchAllowed;
}

int32_t TNetStatement::KeepExecutionRows(TNetErrorHandle* errorHandle, int32_t status) {
  FExecutionRowsUnchecked = true;
  if (status == OCI_NO_DATA) {
    RowCache.LastStatus = kNetStatusNoData;
    State = 2;
    return OCI_SUCCESS;
  }
  // An error behind rows is the fetch's that reaches it, as the rows go
  // first; with no row before it, it is the execution's.
  if (status == OCI_ERROR && RowCache.HasBufferedRows() && errorHandle) {
    FKeptErrorCode = errorHandle->Code;
    FKeptErrorMessage = errorHandle->Message;
    errorHandle->SetError(0, {});
    RowCache.LastStatus = kNetStatusError;
    State = 2;
    return OCI_SUCCESS;
  }
  return status;
}

int32_t TNetStatement::ExecuteLegacy(TNetErrorHandle* errorHandle, uint32_t options) {
  if (CallMode != 0) {
    Parsed = false;
    CallMode = 0;
  }
  if (CursorId == 0 && (TtcVersion() < 8 || IsQuery())) {
    const int32_t status = OpenCursor(errorHandle);
    if (status != OCI_SUCCESS) return status;
  }
  if (IsQuery() && Iterations > RowOffset + 1) options |= kNetOptionFetch;
  options |= kNetOptionExecute;
  // The reply's I/O vector and out values go by the bind positions sent.
  TNetBindRefs binds = BindRefs();
  if (Parsed) {
    ServiceContext->WriteCall([&] { SendCall(options, {}, &Defines, &binds); });
  } else {
    options |= kNetOptionParse;
    ServiceContext->WriteCall([&] { SendCall(options, SqlText, &Defines, &binds); });
  }
  const int32_t status = ReadReply(errorHandle, options, &Defines, &binds);
  if (CursorId > 0) Parsed = true;
  return status;
}

int32_t TNetStatement::DescribeAfterExecute(TNetErrorHandle* errorHandle) {
  if (SqlCommand != kCommandQuery) {
    Columns.clear();
    return OCI_SUCCESS;
  }
  if (VersionNumber() < kVersion8000) {
    Columns.clear();
    return DescribeByPosition(errorHandle);
  }
  if (Columns.empty()) return DescribeByText(errorHandle, SqlText);
  return OCI_SUCCESS;
}

int32_t TNetStatement::DescribeOnly(TNetErrorHandle* errorHandle) {
  if (!ServiceContext) return OCI_INVALID_HANDLE;
  if (RefuseEndedCell(errorHandle)) return OCI_ERROR;
  try {
    AttachConnection();
    Columns.clear();
    if (VersionNumber() >= kVersion8000) return DescribeByText(errorHandle, SqlText);
    if (CursorId == 0) {
      const int32_t status = OpenCursor(errorHandle);
      if (status != OCI_SUCCESS) return status;
    }
    if (!SqlText.empty()) {
      SendCall(kNetOptionParse, SqlText, nullptr, nullptr);
      const int32_t status = ReadReply(errorHandle, kNetOptionParse, nullptr, nullptr);
      if (status != OCI_SUCCESS) return status;
    }
    return DescribeByPosition(errorHandle);
  } catch (...) {
    return MapFailure(std::current_exception(), errorHandle);
  }
}

int32_t TNetStatement::CloseCursor(TNetErrorHandle* errorHandle) {
  int32_t status = OCI_SUCCESS;
  // A cell's cursor closed by the server with the run that handed it out
  // is not this statement's any more; the cursor's own cells close with
  // it.
  if (ParentRun && ParentRun->EndedHere()) {
    CursorId = 0;
    State = 1;
  }
  ParentRun.reset();
  EndCellRun();
  if (CursorId != 0 && ServiceContext) {
    if (CallMode != 0) {
      ServiceContext->AddCursorToClose(CursorId);
      CursorId = 0;
      State = 1;
    } else {
      try {
        Marshaller = &ServiceContext->GetMarshaller();
        status = SendCloseCursor(errorHandle);
      } catch (...) {
        status = MapFailure(std::current_exception(), errorHandle);
      }
    }
  }
  Columns.clear();
  Defines.clear();
  PlaceholderOrder.clear();
  DistinctBinds.clear();
  Binds.clear();
  RowCache.Reset();
  BindDirections.clear();
  Parsed = false;
  ExecutedBefore = false;
  return status;
}

// ---- The calls

void TNetStatement::SendCall(uint32_t options, std::string_view text, TNetDefineList* defines, TNetBindRefs* binds) {
  BindDirections.clear();
  uint32_t defineCount = 0;
  uint32_t bindCount = 0;
  if ((options & kNetOptionFetch) && defines && !defines->empty()) {
    defineCount = static_cast<uint32_t>(defines->size());
    options |= kNetOptionDefine;
  }
  if ((options & kNetOptionExecute) && binds && !binds->empty() && StatementKind != skExplain) {
    bindCount = static_cast<uint32_t>(binds->size());
    options |= kNetOptionBind;
  }
  if (!IsPlsql())
    options |= Returning && bindCount != 0 ? kNetOptionPlsqlBinds : kNetOptionNotPlsql;
  else if ((options & kNetOptionExecute) && bindCount != 0)
    options |= kNetOptionPlsqlBinds;

  // Converted before anything is written, so that a character the session
  // set lacks refuses the call whole.
  const TBytes wire = ServiceContext->Charsets.TextToWire(text);
  const std::string_view wireText(reinterpret_cast<const char*>(wire.data()), wire.size());
  if (CallMode == 1)
    SendAllInOne(options, wireText, defineCount, bindCount);
  else
    SendLegacyExecute(options, wireText, defineCount, bindCount);

  if (defineCount != 0)
    for (auto& define : *defines) WriteParamMetadata(*define);
  if (bindCount != 0)
    for (TNetBind* bind : *binds) WriteParamMetadata(*bind);
  // The legacy sequence sends the values when the I/O vector asks for them.
  if (bindCount == 0 || CallMode != 1) return;
  if (IsPlsql()) {
    WriteBindRow(*binds);
    return;
  }
  BindRow = RowOffset;
  // A query's iterations are rows to fetch: it has one row of bind values.
  const uint32_t rows = defineCount == 0 && !IsQuery() ? ExecutionCount() : 1;
  WriteBindRows(*binds, rows);
}

void TNetStatement::SendAllInOne(uint32_t options, std::string_view text, uint32_t defineCount, uint32_t bindCount) {
  TNetMarshaller& m = *Marshaller;
  const uint8_t ttc = TtcVersion();
  const bool parseOnly = (options & kNetOptionParse) && !(options & kNetOptionFetch);
  // A scrollable cursor is read row for row as asked: nothing ahead.
  const uint32_t fetchCount = parseOnly    ? 0
                              : Scrollable ? RowsRequested
                                           : static_cast<uint32_t>(RowCache.RowsToRequest(static_cast<int32_t>(RowsRequested)));
  ServiceContext->SendPiggybacks();
  ServiceContext->SendFunction(kNetFunctionAllInOne);
  m.WriteUB4(options);
  m.WriteUB4(CursorId);
  WriteTextPointer(m, text);
  m.WritePointer();
  m.WriteUB4(kAllInOneIntegerCount);
  m.WriteUB1(0);
  m.WriteUB1(0);
  m.WriteUB4(0);
  if (options & kNetOptionNotPlsql) {
    m.WriteUB4(IsQuery() ? fetchCount : 0);
    m.WriteUB4(kAllInOneNoRowLimit);
  } else {
    m.WriteUB4(0);
    m.WriteUB4(kAllInOneLongBuffer);
  }
  m.WriteBool(bindCount != 0);
  m.WriteUB4(bindCount);
  m.WriteZeros(5);
  if (ttc >= 7) {
    m.WriteBool(defineCount != 0);
    m.WriteUB4(defineCount);
  }
  if (ttc >= 10) {
    m.WriteUB4(0);
    m.WriteUB1(0);
    m.WriteUB1(1);
  }
  if (ttc >= 11) m.WriteZeros(5);
  if (ttc >= 13) m.WriteZeros(3);
  WriteText(m, text);

  uint32_t integers[kAllInOneIntegerCount] = {};
  integers[0] = (options & kNetOptionParse) ? 1 : 0;
  integers[1] = IsPlsql() ? 1 : IsQuery() ? fetchCount : ExecutionCount();
  integers[7] = IsQuery() ? 1 : 0;
  integers[9] = IsQuery() || ttc >= 13 ? kAllInOneQueryFlag : 0;
  if (Scrollable) integers[9] |= kAllInOneScrollableFlag;
  integers[10] = FScrollOrientation;
  integers[11] = static_cast<uint32_t>(FScrollOffset);
  for (uint32_t value : integers) m.WriteUB4(value);
}

void TNetStatement::SendLegacyExecute(uint32_t options, std::string_view text, uint32_t defineCount,
                                      uint32_t bindCount) {
  TNetMarshaller& m = *Marshaller;
  ServiceContext->SendFunction(kNetFunctionLegacyExecute);
  m.WriteUB4(options);
  m.WriteUB4(CursorId);
  WriteTextPointer(m, text);
  m.WriteUB1(0);
  m.WriteUB4(0);
  m.WritePointer();
  m.WriteUB4(kLegacyIntegerCount);
  m.WriteUB1(1);
  m.WriteUB4(2);
  m.WriteUB1(0);
  m.WriteBool(defineCount != 0);
  m.WriteUB4(defineCount);
  m.WriteBool(bindCount != 0);
  m.WriteUB4(bindCount);
  WriteText(m, text);

  uint32_t integers[kLegacyIntegerCount] = {};
  integers[0] = 1;
  if (options & kNetOptionFetch)
    integers[1] = static_cast<uint32_t>(RowCache.RowsToRequest(static_cast<int32_t>(RowsRequested)));
  else if (options & kNetOptionExecute)
    integers[1] = ExecutionCount();
  for (uint32_t value : integers) m.WriteUB4(value);
}

void TNetStatement::SendExecute(uint32_t options) {
  TNetMarshaller& m = *Marshaller;
  const uint32_t count = IsPlsql() ? 1 : ExecutionCount();
  ServiceContext->SendFunction(kNetFunctionExecute);
  m.WriteUB4(CursorId);
  m.WriteUB4(count);
  m.WriteUB4(0);
  m.WriteUB4((options & kNetOptionCommit) ? 1 : 0);
  if (Binds.empty()) return;
  TNetBindRefs binds = BindRefs();
  if (!IsPlsql()) BindRow = RowOffset;
  WriteBindRows(binds, count);
}

int32_t TNetStatement::OpenCursor(TNetErrorHandle* errorHandle) {
  TNetMarshaller& m = *Marshaller;
  ServiceContext->SendFunction(kNetFunctionOpenCursor);
  m.WritePointer();
  m.WriteUB4(0);
  for (;;) {
    switch (m.ReadMessageType()) {
      case mtParameters:
        CursorId = m.ReadUB4();
        break;
      case mtStatus: {
        int32_t code = 0;
        return ReadStatus(errorHandle, code);
      }
      case mtEndOfCall:
        NetReadEndOfCall(m);
        return OCI_SUCCESS;
      default:
        m.RaiseProtocolError();
    }
  }
}

int32_t TNetStatement::SendCloseCursor(TNetErrorHandle* errorHandle) {
  TNetMarshaller& m = *Marshaller;
  ServiceContext->SendFunction(kNetFunctionCloseCursor);
  m.WriteUB4(CursorId);
  State = 1;
  switch (m.ReadMessageType()) {
    case mtStatus: {
      int32_t code = 0;
      const int32_t status = ReadStatus(errorHandle, code);
      if (status == OCI_SUCCESS) CursorId = 0;
      return status;
    }
    case mtEndOfCall:
      NetReadEndOfCall(m);
      CursorId = 0;
      return OCI_SUCCESS;
    default:
      Marshaller->RaiseProtocolError();
  }
}

// ---- Describe

int32_t TNetStatement::DescribeByText(TNetErrorHandle* errorHandle, std::string_view sql) {
  TNetMarshaller& m = *Marshaller;
  const TBytes wire = ServiceContext->Charsets.TextToWire(sql);
  const std::string_view text(reinterpret_cast<const char*>(wire.data()), wire.size());
  ServiceContext->SendFunction(kNetFunctionDescribeByText);
  m.WriteUB1(kDescribeByTextMode);
  m.WriteUB4(CursorId);
  WriteTextPointer(m, text);
  m.WriteUB4(kDescribeByTextOptions);
  m.WriteUB1(1);
  m.WriteUB1(1);
  WriteText(m, text);
  for (;;) {
    switch (m.ReadMessageType()) {
      case mtParameters:
        ReadColumnList(Columns, false);
        break;
      case mtStatus: {
        int32_t code = 0;
        return ReadStatus(errorHandle, code);
      }
      case mtEndOfCall:
        NetReadEndOfCall(m);
        return OCI_SUCCESS;
      default:
        m.RaiseProtocolError();
    }
  }
}

int32_t TNetStatement::DescribeByPosition(TNetErrorHandle* errorHandle) {
  uint32_t position = 1;
  while (position != 0) {
    const int32_t status = ReadPositionDescribe(errorHandle, position);
    if (status != OCI_SUCCESS) return status;
  }
  return OCI_SUCCESS;
}

int32_t TNetStatement::ReadPositionDescribe(TNetErrorHandle* errorHandle, uint32_t& position) {
  TNetMarshaller& m = *Marshaller;
  ServiceContext->SendFunction(kNetFunctionDescribeByPosition);
  m.WriteUB4(CursorId);
  m.WriteUB4(position);
  m.WriteUB1(1);
  m.WriteUB1(1);
  m.WriteUB4(kDescribeByPositionItems);
  m.WriteUB1(1);
  m.WriteUB1(1);
  m.WriteUB4(kDescribeNamesLimit);
  m.WriteUB1(1);
  const uint32_t start = position;
  for (;;) {
    switch (m.ReadMessageType()) {
      case mtParameters: {
        const uint16_t count = m.ReadUB2();
        const uint16_t total = m.ReadUB2();
        std::vector<TNetColumnDescriptor*> added;
        std::vector<uint8_t> nameLengths;
        for (uint16_t i = 0; i < count; ++i) {
          Columns.push_back(std::make_unique<TNetColumnDescriptor>(this));
          TNetColumnDescriptor& column = *Columns.back();
          ReadColumnMetadata(column);
          column.IsNull = m.ReadUB1();
          nameLengths.push_back(m.ReadUB1());
          added.push_back(&column);
        }
        const uint16_t namesLength = m.ReadUB2();
        if (namesLength > kDescribeNamesLimit) Marshaller->RaiseProtocolError();
        if (namesLength == 0 && (count > 0 || total > 0)) Marshaller->RaiseProtocolError();
        const TBytes names = m.ReadBytes(namesLength);
        // Each name is followed by one separator byte.
        size_t at = 0;
        for (size_t i = 0; i < added.size(); ++i) {
          if (at + nameLengths[i] > names.size()) Marshaller->RaiseProtocolError();
          added[i]->Name = SessionText(*ServiceContext, std::span(names).subspan(at, nameLengths[i]));
          at += nameLengths[i] + 1u;
        }
        position += count;
        if (position == static_cast<uint32_t>(total) + 1) position = 0;
        break;
      }
      case mtStatus: {
        int32_t code = 0;
        const int32_t status = ReadStatus(errorHandle, code);
        if (status == OCI_SUCCESS && position == start) Marshaller->RaiseProtocolError();
        return status;
      }
      case mtEndOfCall:
        NetReadEndOfCall(m);
        // A reply that moves the position nowhere would be asked again
        // forever.
        if (position == start) m.RaiseProtocolError();
        return OCI_SUCCESS;
      default:
        Marshaller->RaiseProtocolError();
    }
  }
}

void TNetStatement::ReadDescribeInformation(TNetColumnList& columns, bool listFlag, TNetHandle* owner) {
  TNetMarshaller& m = *Marshaller;
  const uint8_t ttc = TtcVersion();
  m.ReadUB4();
  ReadColumnList(columns, listFlag, owner);
  m.ReadLengthAndBytes();
  if (ttc >= 9) {
    m.ReadUB4();
    m.ReadUB4();
  }
  if (ttc >= 10) {
    m.ReadUB4();
    m.ReadUB4();
  }
  if (ttc >= 11) m.ReadLengthAndBytes();
}

void TNetStatement::ReadColumnList(TNetColumnList& columns, bool listFlag, TNetHandle* owner) {
  TNetMarshaller& m = *Marshaller;
  const uint8_t ttc = TtcVersion();
  const uint16_t count = m.ReadUB2();
  if (listFlag && count > 0) m.ReadUB1();
  for (uint16_t i = 0; i < count; ++i) {
    columns.push_back(std::make_unique<TNetColumnDescriptor>(owner ? owner : this));
    TNetColumnDescriptor& column = *columns.back();
    ReadColumnMetadata(column);
    column.IsNull = m.ReadUB1();
    m.ReadUB1();
    column.Name = EncodeUtf8(m.ReadTextWithEncoding(ServiceContext->Charsets.GetTextEncoding())).Data;
    m.ReadLengthAndBytes();
    m.ReadLengthAndBytes();
    if (ttc >= 9) m.ReadUB2();
    if (ttc >= 12) m.ReadUB4();
  }
}

void TNetStatement::ReadColumnMetadata(TNetParamDescriptor& param) {
  TNetMarshaller& m = *Marshaller;
  const uint8_t wireType = m.ReadUB1();
  param.DataType = wireType;
  for (const TTypeAlias& alias : kColumnTypeAliases)
    if (alias.Wire == wireType) param.DataType = alias.External;
  m.ReadUB1();
  param.Precision = m.ReadUB1();
  const uint16_t scaleOrFraction = m.ReadUB2();
  if (param.DataType == kColumnTypeNumber || param.DataType == kColumnTypeIntervalDs)
    param.Scale = static_cast<int8_t>(static_cast<uint8_t>(scaleOrFraction));
  else
    param.FsPrecision = scaleOrFraction;
  param.DataSize = m.ReadUB4();
  m.ReadUB4();
  param.CharUsed = (m.ReadUB4() & kColumnCharSemantics) ? 1 : 0;
  if (VersionNumber() >= kVersion8000) {
    param.TypeOid = m.ReadLengthAndBytes();
    m.ReadUB2();
    param.DescribedCharsetId = m.ReadUB2();
    param.CharsetForm = m.ReadUB1();
    if (TtcVersion() >= 7) param.CharSize = static_cast<uint16_t>(std::min<uint32_t>(m.ReadUB4(), UINT16_MAX));
  }
}

// ---- The reply loop

int32_t TNetStatement::ReadReply(TNetErrorHandle* errorHandle, uint32_t options, TNetDefineList* defines,
                                 TNetBindRefs* binds) {
  TNetMarshaller& m = *Marshaller;
  const bool hasDefines = defines && !defines->empty();
  const bool hasBinds = binds && !binds->empty();
  TReplyState state;
  FDeferConversionErrors = true;
  // Results a second message 27 replaces are freed once the reply is read:
  // freeing closes their cursors, which cannot go on the wire mid-reply.
  std::vector<std::unique_ptr<TNetStatement>> replaced;
  // A value too long for the client fails the call once the reply is read
  // to its end: the connection stays in step.
  TNetValueErrorDeferral valueErrors(m);
  // A reply that brings a query's rows: its row count must advance by the
  // rows it holds (see RowsFollowCount).
  const bool bringsRows = (options & kNetOptionFetch) != 0 && !Scrollable && !IsPlsql();
  const bool executes = (options & kNetOptionExecute) != 0;
  const uint64_t countBefore = executes ? 0 : RowCount;
  const uint32_t defineRowBefore = DefineRow;
  const int32_t cachedBefore = RowCache.LastRow;
  // The caller's defines, set aside while the rows of a reshaped result
  // are read (see message 16).
  std::optional<TNetDefineList> callerDefines;
  for (bool more = true; more;) {
    const uint8_t type = m.ReadMessageType();
    switch (type) {
      case mtStatus:
        more = false;
        break;
      case kMessageRowHeader:
        ReadRowHeader(state, defines);
        break;
      case kMessageRowData:
        if (hasDefines) {
          if (!state.RowHeaderSeen) Marshaller->RaiseProtocolError();
          ReadRow(state.HasBitVector ? &state.BitVector : nullptr);
          // A bit vector describes the one row behind it.
          state.HasBitVector = false;
        } else if (hasBinds) {
          if (BindDirections.empty()) Marshaller->RaiseProtocolError();
          ReadOutBinds(*binds);
        }
        break;
      case mtParameters:
        ReadReturnParameters(state);
        break;
      case kMessageIoVector:
        ReadIoVector(binds);
        break;
      case kMessageDescribeInfo: {
        // Only a parse or an execute describes: describe information in a
        // fetch's reply is another call's reply (a copy that came late).
        if ((options & (kNetOptionParse | kNetOptionExecute)) == 0) m.RaiseProtocolError();
        m.Skip(m.ReadUB1());
        TNetColumnList before = std::exchange(Columns, {});
        ReadDescribeInformation(Columns, CallMode == 1);
        // A query run again on its parsed cursor after its table was made
        // anew: the rows that follow have the new columns, which the
        // caller's defines were not made for.  They are read in the
        // columns' own types and dropped, and the execution fails once
        // the reply is read to its end; the caller describes anew.
        if (hasDefines && executes && !callerDefines && ColumnsReshaped(before, Columns)) {
          callerDefines.emplace(std::exchange(Defines, {}));
          for (const auto& column : Columns) Defines.push_back(column ? DiscardDefineOf(*column) : nullptr);
          RowCache.Reset();
          state.HasBitVector = false;
        }
        break;
      }
      case mtBreakAck:
        m.SendMessage19();
        break;
      case kMessageBitVector:
        m.ReadUB2();
        if (hasDefines) {
          state.BitVector = m.ReadBytes(static_cast<int32_t>((defines->size() + 7) / 8));
          state.HasBitVector = true;
        }
        break;
      case kMessageImplicitResults:
        ReadImplicitResults(replaced);
        break;
      default:
        Marshaller->RaiseProtocolError();
    }
  }
  int32_t code = 0;
  int32_t status = ReadStatus(errorHandle, code);
  if (bringsRows && (code == 0 || code == kOracleNoData) && !callerDefines) {
    if ((executes || RowCountKnown) &&
        !RowsFollowCount(countBefore, DefineRow - defineRowBefore, RowCache.LastRow - cachedBefore))
      m.RaiseProtocolError();
    RowCountKnown = true;
  }
  // A value that could not be converted fails the call, now that its reply
  // has been read to its end.
  FDeferConversionErrors = false;
  if (callerDefines) {
    const bool countChanged = Columns.size() != callerDefines->size();
    Defines = std::move(*callerDefines);
    FRowPlan.clear();
    RowCache.Reset();
    DefineRow = defineRowBefore;
    FConversionError = nullptr;
    if (status != OCI_ERROR || code == kOracleNoData) {
      // The server cursor is left to the next call to close: the statement
      // parses its text anew when it runs again.
      if (CursorId != 0) {
        ServiceContext->AddCursorToClose(static_cast<uint32_t>(CursorId));
        CursorId = 0;
      }
      Parsed = ExecutedBefore = false;
      State = 1;
      if (countChanged) RaiseDBError(kNetNotInSelectListCode, SNetNotInSelectList);
      RaiseDBError(kNetInconsistentTypesCode, SNetInconsistentTypes);
    }
  }
  valueErrors.RaiseDeferred();
  if (FConversionError) std::rethrow_exception(std::exchange(FConversionError, nullptr));
  if (status == OCI_ERROR && code == kOracleNoData && !IsPlsql()) status = OCI_NO_DATA;
  if (status == OCI_SUCCESS && (options & kNetOptionExecute)) State = 2;
  return status;
}

// A query's row count is the rows the server has sent for the execution so
// far: a fetch's reply that holds rows moves it on by exactly those rows.
// One that does not (a copy of the last fetch's reply read as this one's)
// is another call's reply, and its rows would stand in for rows the caller
// never sees.  The count's low 32 bits are compared, all a narrow status
// carries.  A cursor opened elsewhere (a REF cursor, an implicit result)
// may have had rows taken before it came here: its first reply sets the
// count to go by.
bool TNetStatement::RowsFollowCount(uint64_t countBefore, uint32_t rowsStored, int32_t rowsCached) const {
  if (rowsCached < 0) return true;  // the cache started afresh: nothing to count by
  const uint64_t rows = static_cast<uint64_t>(rowsStored) + static_cast<uint64_t>(rowsCached);
  return static_cast<uint32_t>(RowCount - countBefore) == static_cast<uint32_t>(rows);
}

void TNetStatement::ReadRowHeader(TReplyState& state, TNetDefineList* defines) {
  TNetMarshaller& m = *Marshaller;
  const bool since8000 = VersionNumber() >= kVersion8000;
  m.ReadUB1();
  if (since8000)
    m.ReadUB2();
  else
    m.ReadUB1();
  m.ReadUB2();
  m.ReadUB2();
  if (m.ReadUB2() != 0) Marshaller->RaiseProtocolError();
  const bool hasDefines = defines && !defines->empty();
  if (since8000 && VersionNumber() >= kVersion8100) {
    TBytes bitVector = m.ReadLengthAndBytes();
    m.ReadLengthAndBytes();
    if (hasDefines && !bitVector.empty()) {
      // One bit per define: a shorter vector cannot say which cells came.
      if (bitVector.size() < (defines->size() + 7) / 8) Marshaller->RaiseProtocolError();
      state.BitVector = std::move(bitVector);
      state.HasBitVector = true;
    }
  }
  state.RowHeaderSeen = true;
  if (hasDefines)
    RowCache.Prepare(defines);
  else
    RowCache.Reset();
}

void TNetStatement::ReadReturnParameters(TReplyState& state) {
  TNetMarshaller& m = *Marshaller;
  if (state.ParametersSeen) Marshaller->RaiseProtocolError();
  state.ParametersSeen = true;
  // Counts and lengths are never negative: one that is belongs to bytes of
  // another reply (a describe reply's, read by an execute).
  const uint32_t count = m.ReadCount(1);
  for (uint32_t i = 0; i < count; ++i) m.ReadUB4();
  if (CallMode != 1) return;
  m.Skip(static_cast<int32_t>(m.ReadCount(1)));
  const uint32_t pairs = m.ReadCount(1);
  for (uint32_t i = 0; i < pairs; ++i) {
    m.ReadLengthAndBytes();
    const TBytes value = m.ReadLengthAndBytes();
    if (m.ReadUB2() != kReturnKeySessionTimeZone) continue;
    const TOCIZoneValue zone = TimeZoneOffsetOf(value);
    SessionTimeZone = SessionZoneValue(zone.OffsetMinutes, zone.Row);
    ServiceContext->StatementDefault = zone.Row;
    ServiceContext->UtcOffsetMinutes = zone.OffsetMinutes;
  }
  if (TtcVersion() >= 10) m.Skip(ByteCount(m.ReadCount(2)));
}

void TNetStatement::ReadIoVector(TNetBindRefs* binds) {
  TNetMarshaller& m = *Marshaller;
  uint32_t count;
  m.ReadUB1();
  if (VersionNumber() >= kVersion8000) {
    const uint16_t low = m.ReadUB2();
    const uint16_t high = m.ReadUB2();
    count = static_cast<uint32_t>(high) * 256 + low;
    m.ReadUB2();
    m.ReadUB2();
    if (VersionNumber() >= kVersion8100) {
      m.ReadLengthAndBytes();
      m.ReadLengthAndBytes();
    }
  } else {
    // Before release 8.0: UB1 count, three UB2.
    count = m.ReadUB1();
    m.ReadUB2();
    m.ReadUB2();
    m.ReadUB2();
  }
  // The vector has one direction for each bind the call sent.  Another
  // count is another call's reply (a block's reply that came late and was
  // read as the next block's), whose values would fill the wrong binds.
  if (binds && count != binds->size()) Marshaller->RaiseProtocolError();
  // One byte each, read as they come: a count the stream cannot back ends
  // with the stream.
  BindDirections.clear();
  bool anyInput = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t direction = m.ReadUB1();
    if (direction == 0) Marshaller->RaiseProtocolError();
    anyInput = anyInput || (direction & kBindIn) != 0;
    BindDirections.push_back(direction);
  }
  if (CallMode == 1 || count == 0 || !binds) return;
  if (anyInput) {
    BindRow = RowOffset;
    // The server waits for these rows: a failure among them breaks the call.
    ServiceContext->WriteCall(
        [&] {
          if (Iterations > RowOffset) WriteBindRows(*binds, Iterations - RowOffset);
        },
        true);
    return;
  }
  if (m.ReadMessageType() != kMessageRowData) Marshaller->RaiseProtocolError();
  ReadOutBinds(*binds);
}

void TNetStatement::ReadImplicitResults(std::vector<std::unique_ptr<TNetStatement>>& replaced) {
  TNetMarshaller& m = *Marshaller;
  for (auto& result : ImplicitResults) {
    result->ParentStatement = nullptr;
    replaced.push_back(std::move(result));
  }
  ImplicitResults.clear();
  const uint32_t count = m.ReadUB4();
  for (uint32_t i = 0; i < count; ++i) {
    m.ReadUB1();
    // Owned by the list from the start, so a reply that fails half-way
    // frees what it made.
    ImplicitResults.push_back(std::make_unique<TNetStatement>(Owner()));
    TNetStatement& result = *ImplicitResults.back();
    result.ParentStatement = this;
    result.ServiceContext = ServiceContext;
    result.Marshaller = Marshaller;
    result.ConnectionRef = ConnectionRef;
    result.SessionTimeZone = SessionTimeZone;
    result.CallMode = CallMode;
    result.State = 2;
    result.StatementKind = skQuery;
    result.ReadDescribeInformation(result.Columns, CallMode == 1);
    result.CursorId = m.ReadUB2();
    result.CallMode = 0;
  }
}

}  // namespace kx
