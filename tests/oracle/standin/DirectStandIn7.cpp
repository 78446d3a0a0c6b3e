// The Oracle 7 call interface of the stand-in client library, made of
// direct mode's OCI 8 routines (DirectStandIn.cpp gives the library's lock,
// start-up and the describe odessp).  A client of release 8 and later keeps
// these 37 routines beside its OCI 8 ones; the 7.3 build has only them.
//
// Data areas (88 bytes, the caller's: DirectStandIn.h).  The published
// Oracle 7 interface defines the cursor data area's head; the stand-in
// fills these fields after every call on a cursor (a logon data area takes
// the return codes):
//   v2 return code   sb2 at 0   what the routine answers
//   SQL function     ub2 at 2   the statement's function code (3 INSERT,
//                               4 SELECT, 5 UPDATE, 9 DELETE, 34 PL/SQL)
//   rows processed   ub4 at 4   rows executed (by a failed execution:
//                               the rows done before the failing
//                               one), or fetched so far; a
//                               cursor handed over as a REF CURSOR
//                               counts on from what its area held when
//                               handed over, by the rows each fetch
//                               brings (the rows its block took before
//                               are not the area's)
//   parse error pos  ub2 at 8   offset of the failure in the text
//   return code      ub2 at 12  the ORA number of the last failure
//   warning flags    ub1 at 14  0x01 any warning, 0x20 compiled with errors
//   ROWID            16 bytes at 20, laid out as a 64-bit client aligns
//                    them: object ub4 at 20, file ub2 at 24, one byte at
//                    26, then the block ub4 at 28 and the row ub2 at 32
//                    (the inner part aligned to 8 bytes; host byte order,
//                    the gaps 0); the last row an INSERT, UPDATE or DELETE
//                    touched.
// The stand-in's own record sits behind these fields (DirectStandIn.h).
//
// A logon data area comes from olog (a session of the area's own) or from
// OCISvcCtxToLda (DirectStandIn.cpp): the Oracle 7 routines then run on
// the OCI 8 session of that service context, borrowed until the context
// is freed; ologof does not end such a session.
//
// The routines answer the area's v2 return code: 0 success, 4 no more
// rows (ORA-01403), -303 no such column (ORA-01007), -3129 the next piece
// of a piecewise bind is wanted, -3130 a piece is ready to be taken, and
// for any other failure its ORA number negated; oerhms gives the text of
// the last failure on the logon data area.
//
// How the calls map onto direct mode:
//   olog/ologof        a service context with its own environment, server
//                      and session (the connect text as the server's)
//   oopen/oclose       a statement handle; oparse prepares it, and for a
//                      query describes it on the server at once, as an
//                      Oracle 7 parse does (so odescr and a parse error
//                      come before any execute)
//   obndrv/obndra/     binds by name (obndrn by position); a cursor bind
//   obindps/obndrn     (type 102) binds the statement of the other cursor
//                      data area as a REF CURSOR; obindps with opcode 0
//                      binds a LONG piecewise.  A REF CURSOR the block
//                      left unopened comes back with indicator -1, and
//                      ofen on its area answers ORA-01002
//   oexn               executes (a query without rows: its rows are
//                      fetched by ofen); around it the piece exchange of
//                      piecewise binds (below)
//   odefin/odefinps    defines by position, with strides for odefinps
//                      opcode 1; opcode 0 defines a LONG piecewise
//   ofen               fetches; with piecewise defines one row, then the
//                      piece exchange
//   ocom/orol, ocon/   the transaction calls; ocon makes every later
//   ocof               execute commit on success
//   obreak             the break, beside the library's lock as OCIBreak
//   onbset/onbclr/     the session's non-blocking flag: kept and reported,
//   onbtst             calls still wait (the stand-in's choice)
//
// The piece exchange.  A piecewise bind is sent whole by direct mode, so
// the stand-in gathers it first: oexn answers -3129 while it wants pieces,
// ogetpi names the piece wanted (1 first, 2 next) and the bind's context,
// osetpi hands over a piece (code 3 the last), and the next oexn takes it.
// Binds whose indicator is -1 want no pieces.  When every piecewise bind
// has its value the statement executes; for a PL/SQL block the piecewise
// binds then give their results back the same way: oexn answers -3130,
// ogetpi names the piece, osetpi names the caller's buffer and length, the
// next oexn fills it.  Fetching is alike: ofen reads the row with every
// piecewise LONG whole (a dynamic define), answers -3130, and each ofen
// after an osetpi copies the next piece out; a column that is done moves
// to the next one (ogetpi reports piece 1 again), the last one answers 0.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "DirectStandIn.h"

namespace kx::standin {
namespace {

// ---- the data area's fields ----

constexpr size_t kV2ReturnCodeAt = 0;
constexpr size_t kFunctionTypeAt = 2;
constexpr size_t kRowsProcessedAt = 4;
constexpr size_t kParseErrorAt = 8;
constexpr size_t kReturnCodeAt = 12;
constexpr size_t kWarningFlagsAt = 14;
constexpr size_t kRowIdAt = 20;
// The aligned ROWID: 4 + 2 + 1 + 1 (gap) + 4 + 2 + 2 (gap) = 16 bytes.
constexpr size_t kRowIdObjectAt = kRowIdAt;
constexpr size_t kRowIdFileAt = kRowIdAt + 4;
constexpr size_t kRowIdBlockAt = kRowIdAt + 8;
constexpr size_t kRowIdRowAt = kRowIdAt + 12;
constexpr size_t kRowIdSize = 16;
static_assert(kRowIdAt + kRowIdSize <= kAreaTagAt, "the ROWID ends before the stand-in's record");
// A cursor data area: the pointer is its TCursor7.
constexpr uint64_t kCdaTag = 0x4B58434441303037;  // "KXCDA007"

// ---- return codes ----

constexpr int32_t kNoMoreRows = 4;
constexpr int32_t kNoMoreRowsCode = 1403;
constexpr int32_t kNoSuchColumn = -303;
constexpr int32_t kNoSuchColumnCode = 1007;
constexpr int32_t kNextPieceToSend = -3129;
constexpr int32_t kNextPieceToTake = -3130;
// ORA-01001: invalid cursor; ORA-03128: connection in blocking mode
// (onbtst's answer for a blocking session).
constexpr int32_t kInvalidCursorCode = 1001;
constexpr int32_t kBlockingModeCode = 3128;
// ORA-01406: a fetched value was cut to its buffer.
constexpr int32_t kValueTruncatedCode = 1406;
// Warning flags: some warning, compiled with errors.
constexpr uint8_t kWarningAny = 0x01;
constexpr uint8_t kWarningCompileErrors = 0x20;
// ORA-24344: success with compilation error.
constexpr int32_t kCompileErrorCode = 24344;

// Piece codes of ogetpi and osetpi.
constexpr uint8_t kOnePiece = 0;
constexpr uint8_t kFirstPiece = 1;
constexpr uint8_t kNextPiece = 2;
constexpr uint8_t kLastPiece = 3;

// External types: LONG, the Oracle 7 cursor, and the REF CURSOR direct
// mode binds for it.
constexpr uint16_t kTypeLong = 8;
constexpr int32_t kTypeCursor = 102;
constexpr uint16_t kTypeRefCursor = 116;
// Described types the Oracle 7 interface reports as ROWID.
constexpr uint16_t kTypeRowId = 11;
constexpr uint16_t kTypeRowIdDescriptor = 104;
constexpr uint16_t kTypeURowId = 208;

// Statement attributes and execute modes.
constexpr uint32_t kAttrRowCount = 9;
constexpr uint32_t kAttrRowsFetched = 197;
// The statement state: 1 until an execution (or a REF CURSOR the server
// opened) gives the statement a server cursor.
constexpr uint32_t kAttrStatementState = 182;
constexpr uint32_t kStatementInitialised = 1;
constexpr uint32_t kAttrSqlFunctionCode = 10;
constexpr uint32_t kAttrParamCount = 18;
constexpr uint32_t kAttrStatementType = 24;
constexpr uint32_t kAttrParseErrorOffset = 129;
constexpr uint32_t kAttrDataSize = 1;
constexpr uint32_t kAttrDataType = 2;
constexpr uint32_t kAttrName = 4;
constexpr uint32_t kAttrPrecision = 5;
constexpr uint32_t kAttrScale = 6;
constexpr uint32_t kAttrIsNull = 7;
constexpr uint32_t kAttrRowId = 19;
constexpr uint32_t kExecDescribeOnly = 16;
constexpr uint32_t kExecCommitOnSuccess = 32;
constexpr uint16_t kFetchNext = 2;
constexpr uint32_t kCredentialsRdbms = 1;
constexpr int32_t kOCIContinue = -24200;
// A PL/SQL LONG variable holds at most 32760 bytes: the room a piecewise
// bind of a block gets for its result.
constexpr size_t kPlsqlLongRoom = 32760;
// The chunks a piecewise define reads a LONG in.
constexpr uint32_t kDefineChunk = 65536;

// The first words of DDL, which an Oracle 7 parse runs at once.
constexpr std::string_view kDdlWords[] = {"CREATE", "ALTER",   "DROP",  "TRUNCATE", "GRANT",  "REVOKE",
                                          "RENAME", "COMMENT", "AUDIT", "NOAUDIT",  "ANALYZE"};

bool IsDdl(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '(')) ++at;
  size_t end = at;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  std::string word = text.substr(at, end - at);
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return std::find(std::begin(kDdlWords), std::end(kDdlWords), word) != std::end(kDdlWords);
}

// Function codes by OCI 8 statement type (1 SELECT, 2 UPDATE, 3 DELETE,
// 4 INSERT, 8 BEGIN, 9 DECLARE); the others keep the function code the
// statement reports.
struct TKindCode {
  uint16_t StatementType;
  uint16_t FunctionCode;
};
constexpr TKindCode kKindCodes[] = {{1, 4}, {2, 5}, {3, 9}, {4, 3}, {8, 34}, {9, 34}};

template <class T>
void Put(void* area, size_t at, T value) {
  std::memcpy(static_cast<uint8_t*>(area) + at, &value, sizeof value);
}

template <class T>
T Get(const void* area, size_t at) {
  T value{};
  std::memcpy(&value, static_cast<const uint8_t*>(area) + at, sizeof value);
  return value;
}

std::string CallerText(const char* text, int32_t length) {
  if (!text) return {};
  std::string value = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  const size_t end = value.find('\0');
  if (end != std::string::npos) value.resize(end);
  return value;
}

// ---- records ----

struct TSession7 {
  void* Environment = nullptr;
  void* Error = nullptr;
  void* Server = nullptr;
  void* Session = nullptr;
  void* Context = nullptr;
  bool AutoCommit = false;
  bool NonBlocking = false;
  // The session of an OCI 8 service context (OCISvcCtxToLda): only the
  // error handle is the record's own.
  bool Borrowed = false;
};

// A LONG bound piecewise.
struct TPieceBind {
  std::string Name;
  uint16_t Type = kTypeLong;
  void* Context = nullptr;
  int16_t* Indicator = nullptr;
  std::vector<uint8_t> Value;   // what was sent; the block's result
  uint16_t ResultLength = 0;
  int16_t ResultIndicator = -1;
  bool Wanted = false;          // pieces are asked for
};

// A LONG defined piecewise: the row's value, read whole.
struct TPieceDefine {
  int32_t Position = 0;
  uint16_t Type = kTypeLong;
  void* Context = nullptr;
  int16_t* Indicator = nullptr;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> Chunks;
  int16_t ChunkIndicator = -1;
  std::vector<uint8_t> Value;
};

enum class TPhase { None, Sending, Taking, Fetching };

struct TCursor7 {
  void* Lda = nullptr;
  TSession7* Session = nullptr;
  void* Statement = nullptr;
  uint16_t FunctionCode = 0;
  uint32_t RowsFetched = 0;
  bool Query = false;
  bool Executed = false;
  // A REF CURSOR's area: handed over by an execution of the statement it
  // was bound to; its count goes on from HandedOverCount.
  bool HandedOver = false;
  bool CountTaken = false;
  uint32_t HandedOverCount = 0;
  // A DDL statement runs when it is parsed, as the Oracle 7 parse runs it;
  // the execute that follows has nothing left to do.
  bool RanAtParse = false;
  // The cursor data areas bound as REF CURSORs, with their indicators:
  // executed with the statement.
  std::vector<void*> Children;
  std::vector<int16_t*> ChildIndicators;
  std::vector<std::unique_ptr<TPieceBind>> PieceBinds;
  std::vector<std::unique_ptr<TPieceDefine>> PieceDefines;
  // The piece exchange: what is going on, which bind or define, how far.
  TPhase Phase = TPhase::None;
  size_t Item = 0;
  size_t Offset = 0;
  uint8_t Piece = kFirstPiece;
  uint8_t GivenPiece = kFirstPiece;
  void* Buffer = nullptr;
  uint32_t* Length = nullptr;
  int32_t Iterations = 1;
  int32_t RowOffset = 0;
};

struct TState7 {
  std::mutex Lock;
  std::map<const void*, std::unique_ptr<TSession7>> Sessions;  // by service context
  std::map<const void*, std::unique_ptr<TCursor7>> Cursors;    // by cursor data area
  std::map<const void*, std::string> LdaErrors;
};

TState7& State7() {
  static TState7 state;
  return state;
}

TSession7* SessionOf(const void* lda) {
  void* context = LdaServiceContext(lda);
  if (!context) return nullptr;
  std::lock_guard lock(State7().Lock);
  const auto found = State7().Sessions.find(context);
  return found == State7().Sessions.end() ? nullptr : found->second.get();
}

TCursor7* CursorOf(const void* cda) {
  if (!cda || Get<uint64_t>(cda, kAreaTagAt) != kCdaTag) return nullptr;
  std::lock_guard lock(State7().Lock);
  const auto found = State7().Cursors.find(cda);
  return found == State7().Cursors.end() ? nullptr : found->second.get();
}

// ---- return codes into the areas ----

int32_t V2Code(int32_t code) {
  switch (code) {
    case 0: return 0;
    case kNoMoreRowsCode: return kNoMoreRows;
    case kNoSuchColumnCode: return kNoSuchColumn;
    default: return -code;
  }
}

// Writes the code into the area and answers its v2 form.
int32_t Answer(void* area, int32_t code) {
  const int32_t v2 = V2Code(code);
  Put<int16_t>(area, kV2ReturnCodeAt, static_cast<int16_t>(v2));
  Put<uint16_t>(area, kReturnCodeAt, static_cast<uint16_t>(code));
  return v2;
}

// A failure the stand-in itself reports, with its text.
int32_t Refuse(void* area, const void* lda, int32_t code, const std::string& message) {
  if (lda) RecordLdaError(lda, message);
  return Answer(area, code);
}

// The ORA number of a failed status, its text recorded for oerhms; 0 for
// success and success with information.
int32_t Failure(int32_t status, void* errorHandle, const void* lda) {
  if (status == OCI_SUCCESS) return 0;
  if (status == OCI_NO_DATA) return kNoMoreRowsCode;
  int32_t code = 0;
  char message[1024] = {};
  if (errorHandle) Direct().OCIErrorGet(errorHandle, 1, nullptr, &code, message, sizeof message - 1, OCI_HTYPE_ERROR);
  // A warning is no failure, but a value cut to its buffer is: the Oracle 7
  // interface reports it as the call's return code.
  if (status == OCI_SUCCESS_WITH_INFO && code != kValueTruncatedCode) return 0;
  if (code == 0) code = kInvalidCursorCode;
  if (lda) RecordLdaError(lda, message);
  return code;
}

int32_t CursorAnswer(void* cda, TCursor7& cursor, int32_t status) {
  return Answer(cda, Failure(status, cursor.Session->Error, cursor.Lda));
}

// ---- logon ----

void FreeSession(TSession7& s) {
  if (s.Borrowed) {
    if (s.Error) Direct().OCIHandleFree(s.Error, OCI_HTYPE_ERROR);
    s = TSession7{};
    return;
  }
  if (s.Context) Direct().OCIHandleFree(s.Context, OCI_HTYPE_SVCCTX);
  if (s.Session) Direct().OCIHandleFree(s.Session, OCI_HTYPE_SESSION);
  if (s.Server) Direct().OCIHandleFree(s.Server, OCI_HTYPE_SERVER);
  if (s.Error) Direct().OCIHandleFree(s.Error, OCI_HTYPE_ERROR);
  if (s.Environment) Direct().OCIHandleFree(s.Environment, OCI_HTYPE_ENV);
  s = TSession7{};
}

int32_t Logon(void* lda, const std::string& user, const std::string& password, const std::string& server) {
  std::memset(lda, 0, kDataAreaSize);
  auto s = std::make_unique<TSession7>();
  const TOCI8Entries& d = Direct();
  int32_t status = d.OCIEnvCreate(&s->Environment, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  if (status == OCI_SUCCESS) status = d.OCIHandleAlloc(s->Environment, &s->Error, OCI_HTYPE_ERROR, 0, nullptr);
  if (status != OCI_SUCCESS) {
    FreeSession(*s);
    return Refuse(lda, lda, kInvalidCursorCode, "ORA-01001: the stand-in could not make an environment");
  }
  void* error = s->Error;
  status = d.OCIHandleAlloc(s->Environment, &s->Context, OCI_HTYPE_SVCCTX, 0, nullptr);
  if (status == OCI_SUCCESS) status = d.OCIHandleAlloc(s->Environment, &s->Server, OCI_HTYPE_SERVER, 0, nullptr);
  if (status == OCI_SUCCESS) status = d.OCIHandleAlloc(s->Environment, &s->Session, OCI_HTYPE_SESSION, 0, nullptr);
  if (status == OCI_SUCCESS) status = PrepareServiceContext(s->Environment, s->Context, error);
  if (status == OCI_SUCCESS)
    status = d.OCIServerAttach(s->Server, error, server.data(), static_cast<int32_t>(server.size()), 0);
  if (status == OCI_SUCCESS)
    status = d.OCIAttrSet(s->Context, OCI_HTYPE_SVCCTX, s->Server, 0, kNetAttrServer, error);
  if (status == OCI_SUCCESS)
    status = d.OCIAttrSet(s->Session, OCI_HTYPE_SESSION, const_cast<char*>(user.data()),
                          static_cast<uint32_t>(user.size()), OCI_ATTR_USERNAME, error);
  if (status == OCI_SUCCESS)
    status = d.OCIAttrSet(s->Session, OCI_HTYPE_SESSION, const_cast<char*>(password.data()),
                          static_cast<uint32_t>(password.size()), OCI_ATTR_PASSWORD, error);
  bool attached = status == OCI_SUCCESS;
  if (status == OCI_SUCCESS) status = d.OCISessionBegin(s->Context, error, s->Session, kCredentialsRdbms, 0);
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO)
    status = d.OCIAttrSet(s->Context, OCI_HTYPE_SVCCTX, s->Session, 0, kNetAttrSession, error);
  const int32_t code = Failure(status, error, lda);
  if (code != 0) {
    if (attached) d.OCIServerDetach(s->Server, error, 0);
    FreeSession(*s);
    return Answer(lda, code);
  }
  WriteLdaRecord(lda, s->Context);
  std::lock_guard lock(State7().Lock);
  State7().Sessions[s->Context] = std::move(s);
  return Answer(lda, 0);
}

int32_t Logoff(void* lda) {
  TSession7* s = SessionOf(lda);
  if (!s) return Refuse(lda, nullptr, kInvalidCursorCode, "");
  if (s->Borrowed) return Refuse(lda, lda, kInvalidCursorCode, "ORA-01001: the area's session is an OCI 8 one");
  const TOCI8Entries& d = Direct();
  ForgetContextBorrows(s->Context);
  int32_t status = d.OCISessionEnd(s->Context, s->Error, s->Session, 0);
  const int32_t detached = d.OCIServerDetach(s->Server, s->Error, 0);
  if (status == OCI_SUCCESS) status = detached;
  const int32_t code = Failure(status, s->Error, nullptr);
  std::unique_ptr<TSession7> owned;
  {
    std::lock_guard lock(State7().Lock);
    auto& cursors = State7().Cursors;
    for (auto it = cursors.begin(); it != cursors.end();) {
      if (it->second->Session == s) {
        d.OCIHandleFree(it->second->Statement, OCI_HTYPE_STMT);
        it = cursors.erase(it);
      } else {
        ++it;
      }
    }
    owned = std::move(State7().Sessions[s->Context]);
    State7().Sessions.erase(s->Context);
  }
  FreeSession(*owned);
  ForgetLdaError(lda);
  Put<uint64_t>(lda, kAreaTagAt, 0);
  return Answer(lda, code);
}

// ---- cursors ----

void ForgetCursorPieces(TCursor7& c) {
  c.PieceBinds.clear();
  c.PieceDefines.clear();
  c.Phase = TPhase::None;
}

TCursor7* NewCursor(void* cda, void* lda, TSession7& session) {
  auto cursor = std::make_unique<TCursor7>();
  cursor->Lda = lda;
  cursor->Session = &session;
  if (Direct().OCIHandleAlloc(session.Environment, &cursor->Statement, OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS)
    return nullptr;
  TCursor7* made = cursor.get();
  std::memset(cda, 0, kDataAreaSize);
  Put<uint64_t>(cda, kAreaTagAt, kCdaTag);
  Put<void*>(cda, kAreaRecordAt, made);
  std::unique_ptr<TCursor7> stale;
  {
    std::lock_guard lock(State7().Lock);
    auto& slot = State7().Cursors[cda];
    stale = std::move(slot);
    slot = std::move(cursor);
  }
  // A data area the caller freed without oclose, whose memory came back.
  if (stale) Direct().OCIHandleFree(stale->Statement, OCI_HTYPE_STMT);
  return made;
}

void CloseCursor(void* cda) {
  std::unique_ptr<TCursor7> owned;
  {
    std::lock_guard lock(State7().Lock);
    const auto found = State7().Cursors.find(cda);
    if (found == State7().Cursors.end()) return;
    owned = std::move(found->second);
    State7().Cursors.erase(found);
  }
  Direct().OCIHandleFree(owned->Statement, OCI_HTYPE_STMT);
  Put<uint64_t>(cda, kAreaTagAt, 0);
}

int32_t Open(void* cda, void* lda) {
  TSession7* session = SessionOf(lda);
  if (!session) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  CloseCursor(cda);
  if (!NewCursor(cda, lda, *session)) return Refuse(cda, lda, kInvalidCursorCode, "ORA-01001: invalid cursor");
  return Answer(cda, 0);
}

uint16_t FunctionCodeOf(TCursor7& c) {
  uint16_t type = 0;
  Direct().OCIAttrGet(c.Statement, OCI_HTYPE_STMT, &type, nullptr, kAttrStatementType, c.Session->Error);
  for (const TKindCode& row : kKindCodes)
    if (row.StatementType == type) return row.FunctionCode;
  uint16_t code = 0;
  Direct().OCIAttrGet(c.Statement, OCI_HTYPE_STMT, &code, nullptr, kAttrSqlFunctionCode, c.Session->Error);
  return code;
}

void PutParseError(void* cda, TCursor7& c) {
  uint16_t offset = 0;
  Direct().OCIAttrGet(c.Statement, OCI_HTYPE_STMT, &offset, nullptr, kAttrParseErrorOffset, c.Session->Error);
  Put<uint16_t>(cda, kParseErrorAt, offset);
}

int32_t Parse(void* cda, const std::string& text) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  ForgetCursorPieces(*c);
  c->Children.clear();
  c->ChildIndicators.clear();
  // Each parse gets a statement of its own: the text parsed before may
  // still hold its server cursor.
  void* fresh = nullptr;
  if (Direct().OCIHandleAlloc(c->Session->Environment, &fresh, OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS)
    return Refuse(cda, c->Lda, kInvalidCursorCode, "ORA-01001: invalid cursor");
  Direct().OCIHandleFree(c->Statement, OCI_HTYPE_STMT);
  c->Statement = fresh;
  c->Executed = false;
  c->HandedOver = false;
  c->RowsFetched = 0;
  Put<uint32_t>(cda, kRowsProcessedAt, 0);
  Put<uint16_t>(cda, kParseErrorAt, 0);
  Put<uint8_t>(cda, kWarningFlagsAt, 0);
  int32_t status = Direct().OCIStmtPrepare(c->Statement, c->Session->Error, text.data(),
                                           static_cast<uint32_t>(text.size()), 1, 0);
  if (status == OCI_SUCCESS) {
    c->FunctionCode = FunctionCodeOf(*c);
    c->Query = c->FunctionCode == 4;
    c->RanAtParse = IsDdl(text);
    // An Oracle 7 parse describes a query on the server, and runs DDL.
    if (c->Query)
      status = Direct().OCIStmtExecute(c->Session->Context, c->Statement, c->Session->Error, 0, 0, nullptr, nullptr,
                                       kExecDescribeOnly);
    else if (c->RanAtParse)
      status = Direct().OCIStmtExecute(c->Session->Context, c->Statement, c->Session->Error, 1, 0, nullptr, nullptr,
                                       0);
    if (status != OCI_SUCCESS) c->RanAtParse = false;
    if (c->RanAtParse) c->FunctionCode = FunctionCodeOf(*c);
    Put<uint16_t>(cda, kFunctionTypeAt, c->FunctionCode);
  }
  const int32_t code = Failure(status, c->Session->Error, c->Lda);
  if (code != 0) PutParseError(cda, *c);
  return Answer(cda, code);
}

// ---- binds ----

int32_t BindValue(void* cda, const std::string& name, int32_t number, uint8_t* value, int32_t size, int32_t type,
                  int16_t* indicator, uint16_t* length, uint16_t* returnCode, uint32_t maxCount,
                  uint32_t* currentCount, int32_t valueSkip, int32_t indicatorSkip, int32_t lengthSkip,
                  int32_t returnCodeSkip) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  const TOCI8Entries& d = Direct();
  void* bind = nullptr;
  void* target = value;
  uint16_t dty = static_cast<uint16_t>(type);
  if (type == kTypeCursor) {
    TCursor7* child = CursorOf(value);
    if (!child) child = NewCursor(value, c->Lda, *c->Session);
    if (!child) return Refuse(cda, c->Lda, kInvalidCursorCode, "ORA-01001: invalid cursor");
    child->Query = true;
    child->Executed = false;
    child->FunctionCode = 4;
    const auto known = std::find(c->Children.begin(), c->Children.end(), value);
    if (known == c->Children.end()) {
      c->Children.push_back(value);
      c->ChildIndicators.push_back(indicator);
    } else {
      c->ChildIndicators[static_cast<size_t>(known - c->Children.begin())] = indicator;
    }
    target = &child->Statement;
    size = 0;
    dty = kTypeRefCursor;
    length = nullptr;
  }
  int32_t status =
      name.empty()
          ? d.OCIBindByPos(c->Statement, &bind, c->Session->Error, static_cast<uint32_t>(number), target, size, dty,
                           indicator, length, returnCode, maxCount, currentCount, 0)
          : d.OCIBindByName(c->Statement, &bind, c->Session->Error, name.data(), static_cast<int32_t>(name.size()),
                            target, size, dty, indicator, length, returnCode, maxCount, currentCount, 0);
  if (status == OCI_SUCCESS && (valueSkip > 0 || indicatorSkip > 0))
    status = d.OCIBindArrayOfStruct(bind, c->Session->Error, static_cast<uint32_t>(valueSkip),
                                    static_cast<uint32_t>(indicatorSkip), static_cast<uint32_t>(lengthSkip),
                                    static_cast<uint32_t>(returnCodeSkip));
  return CursorAnswer(cda, *c, status);
}

// obindps opcode 0: the value comes in pieces at execute time.
int32_t BindPieces(void* cda, const std::string& name, void* context, int32_t type, int16_t* indicator) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  auto bind = std::make_unique<TPieceBind>();
  bind->Name = name;
  bind->Type = static_cast<uint16_t>(type);
  bind->Context = context;
  bind->Indicator = indicator;
  for (auto& existing : c->PieceBinds)
    if (existing->Name == name) {
      existing = std::move(bind);
      return Answer(cda, 0);
    }
  c->PieceBinds.push_back(std::move(bind));
  return Answer(cda, 0);
}

// ---- execute ----

void PutRowId(void* cda, TCursor7& c) {
  void* rowid = nullptr;
  if (Direct().OCIDescriptorAlloc(c.Session->Environment, &rowid, OCI_DTYPE_ROWID, 0, nullptr) != OCI_SUCCESS)
    return;
  if (Direct().OCIAttrGet(c.Statement, OCI_HTYPE_STMT, rowid, nullptr, kAttrRowId, c.Session->Error) ==
      OCI_SUCCESS) {
    std::memset(static_cast<uint8_t*>(cda) + kRowIdAt, 0, kRowIdSize);
    WriteRowIdNumbers(rowid, static_cast<uint8_t*>(cda), {kRowIdObjectAt, kRowIdFileAt, kRowIdBlockAt, kRowIdRowAt});
  }
  Direct().OCIDescriptorFree(rowid, OCI_DTYPE_ROWID);
}

bool IsBlock(const TCursor7& c) { return c.FunctionCode == 34; }

// The first piecewise bind from `from` that wants pieces; the count when
// none does.
size_t NextWanted(const TCursor7& c, size_t from) {
  while (from < c.PieceBinds.size() && !c.PieceBinds[from]->Wanted) ++from;
  return from;
}

// Binds the gathered piecewise values, runs the statement and starts
// handing out the block's results.
int32_t RunStatement(void* cda, TCursor7& c) {
  const TOCI8Entries& d = Direct();
  int32_t status = OCI_SUCCESS;
  for (auto& p : c.PieceBinds) {
    if (status != OCI_SUCCESS) break;
    const bool isNull = p->Indicator && *p->Indicator == -1;
    p->ResultIndicator = isNull ? int16_t{-1} : int16_t{0};
    p->ResultLength = static_cast<uint16_t>(std::min<size_t>(p->Value.size(), UINT16_MAX));
    int32_t size = static_cast<int32_t>(p->Value.size());
    uint16_t* length = nullptr;
    if (IsBlock(c)) {
      // Room for the block's result, and its length back.
      p->Value.resize(std::max(p->Value.size(), kPlsqlLongRoom));
      size = static_cast<int32_t>(p->Value.size());
      length = &p->ResultLength;
    }
    void* bind = nullptr;
    status = d.OCIBindByName(c.Statement, &bind, c.Session->Error, p->Name.data(),
                             static_cast<int32_t>(p->Name.size()), p->Value.data(), size, p->Type,
                             &p->ResultIndicator, length, nullptr, 0, nullptr, 0);
  }
  const uint32_t iterations = c.Query ? 0 : static_cast<uint32_t>(std::max(c.Iterations, 1));
  const uint32_t mode = c.Session->AutoCommit && !c.Query ? kExecCommitOnSuccess : 0;
  const bool ran = status == OCI_SUCCESS;
  if (ran)
    status = d.OCIStmtExecute(c.Session->Context, c.Statement, c.Session->Error, iterations,
                              c.Query ? 0 : static_cast<uint32_t>(std::max(c.RowOffset, 0)), nullptr, nullptr, mode);
  Put<uint8_t>(cda, kWarningFlagsAt, 0);
  int32_t code = Failure(status, c.Session->Error, c.Lda);
  if (status == OCI_SUCCESS_WITH_INFO) {
    int32_t info = 0;
    char message[16] = {};
    d.OCIErrorGet(c.Session->Error, 1, nullptr, &info, message, sizeof message - 1, OCI_HTYPE_ERROR);
    if (info == kCompileErrorCode) Put<uint8_t>(cda, kWarningFlagsAt, kWarningAny | kWarningCompileErrors);
  }
  c.Phase = TPhase::None;
  // A failed execution counts the rows done before the failing one; one
  // that never reached the server, none.
  uint32_t rows = 0;
  if (ran) d.OCIAttrGet(c.Statement, OCI_HTYPE_STMT, &rows, nullptr, kAttrRowCount, c.Session->Error);
  Put<uint32_t>(cda, kRowsProcessedAt, rows);
  if (code != 0) {
    PutParseError(cda, c);
    return Answer(cda, code);
  }
  c.Executed = true;
  c.RowsFetched = 0;
  // By the record alone: a child's data area may be gone (its holder may
  // free it without oclose), its record stays until the logoff.
  for (size_t i = 0; i < c.Children.size(); ++i) {
    std::lock_guard lock(State7().Lock);
    const auto found = State7().Cursors.find(c.Children[i]);
    if (found == State7().Cursors.end()) continue;
    // A REF CURSOR the block left unopened comes back NULL, and its area
    // has nothing to fetch.
    uint32_t state = kStatementInitialised;
    d.OCIAttrGet(found->second->Statement, OCI_HTYPE_STMT, &state, nullptr, kAttrStatementState, c.Session->Error);
    if (state == kStatementInitialised) {
      found->second->Executed = false;
      if (c.ChildIndicators[i]) *c.ChildIndicators[i] = -1;
      continue;
    }
    found->second->Executed = true;
    found->second->RowsFetched = 0;
    found->second->HandedOver = true;
    found->second->CountTaken = false;
  }
  if (c.FunctionCode == 3 || c.FunctionCode == 5 || c.FunctionCode == 9) PutRowId(cda, c);
  if (IsBlock(c) && !c.PieceBinds.empty()) {
    c.Phase = TPhase::Taking;
    c.Item = 0;
    c.Offset = 0;
    c.Piece = kFirstPiece;
    Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToTake);
    return kNextPieceToTake;
  }
  return Answer(cda, 0);
}

int32_t AskForPiece(void* cda, TCursor7& c, size_t item, uint8_t piece) {
  c.Phase = TPhase::Sending;
  c.Item = item;
  c.Piece = piece;
  c.Buffer = nullptr;
  c.Length = nullptr;
  Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToSend);
  return kNextPieceToSend;
}

// Copies out of `value` from the cursor's offset into the buffer osetpi
// named; whether `value` is done.
bool CopyPiece(TCursor7& c, const std::vector<uint8_t>& value, size_t size) {
  uint32_t room = c.Length ? *c.Length : 0;
  if (!c.Buffer) room = 0;
  const size_t left = size > c.Offset ? size - c.Offset : 0;
  const size_t n = std::min<size_t>(left, room);
  if (n > 0) std::memcpy(c.Buffer, value.data() + c.Offset, n);
  if (c.Length) *c.Length = static_cast<uint32_t>(n);
  c.Offset += n;
  return c.Offset >= size;
}

int32_t Execute(void* cda, int32_t iterations, int32_t rowOffset) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  switch (c->Phase) {
    case TPhase::Sending: {
      TPieceBind& p = *c->PieceBinds[c->Item];
      if (c->Buffer && c->Length && *c->Length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(c->Buffer);
        p.Value.insert(p.Value.end(), bytes, bytes + *c->Length);
      }
      if (c->GivenPiece != kLastPiece && c->GivenPiece != kOnePiece) return AskForPiece(cda, *c, c->Item, kNextPiece);
      const size_t next = NextWanted(*c, c->Item + 1);
      if (next < c->PieceBinds.size()) return AskForPiece(cda, *c, next, kFirstPiece);
      return RunStatement(cda, *c);
    }
    case TPhase::Taking: {
      TPieceBind& p = *c->PieceBinds[c->Item];
      const size_t size = p.ResultIndicator == -1 ? 0 : p.ResultLength;
      if (p.Indicator) *p.Indicator = p.ResultIndicator;
      if (!CopyPiece(*c, p.Value, size)) {
        c->Piece = kNextPiece;
        Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToTake);
        return kNextPieceToTake;
      }
      if (c->Item + 1 < c->PieceBinds.size()) {
        ++c->Item;
        c->Offset = 0;
        c->Piece = kFirstPiece;
        c->Buffer = nullptr;
        c->Length = nullptr;
        Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToTake);
        return kNextPieceToTake;
      }
      c->Phase = TPhase::None;
      return Answer(cda, 0);
    }
    default: break;
  }
  if (c->RanAtParse) {
    c->RanAtParse = false;
    c->Executed = true;
    return Answer(cda, 0);
  }
  c->Iterations = iterations;
  c->RowOffset = rowOffset;
  for (auto& p : c->PieceBinds) {
    p->Value.clear();
    p->Wanted = !(p->Indicator && *p->Indicator == -1);
  }
  const size_t first = NextWanted(*c, 0);
  if (first < c->PieceBinds.size()) return AskForPiece(cda, *c, first, kFirstPiece);
  return RunStatement(cda, *c);
}

// ---- defines and fetch ----

int32_t DefineChunk(void* context, void*, uint32_t, void** buffer, uint32_t** length, uint8_t* piece,
                    void** indicator, uint16_t** returnCode) {
  auto* define = static_cast<TPieceDefine*>(context);
  define->Chunks.emplace_back(std::vector<uint8_t>(kDefineChunk), kDefineChunk);
  *buffer = define->Chunks.back().first.data();
  *length = &define->Chunks.back().second;
  *piece = kNextPiece;
  *indicator = &define->ChunkIndicator;
  if (returnCode) *returnCode = nullptr;
  return kOCIContinue;
}

int32_t DefineValue(void* cda, uint8_t opcode, int32_t position, uint8_t* value, int32_t size, int32_t type,
                    int16_t* indicator, uint16_t* length, uint16_t* returnCode, int32_t valueSkip,
                    int32_t indicatorSkip, int32_t lengthSkip, int32_t returnCodeSkip) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  const TOCI8Entries& d = Direct();
  void* define = nullptr;
  if (opcode == 0) {
    auto piece = std::make_unique<TPieceDefine>();
    piece->Position = position;
    piece->Type = static_cast<uint16_t>(type);
    piece->Context = value;
    piece->Indicator = indicator;
    int32_t status = d.OCIDefineByPos(c->Statement, &define, c->Session->Error, static_cast<uint32_t>(position),
                                      nullptr, INT32_MAX, piece->Type, nullptr, nullptr, nullptr, 2);
    if (status == OCI_SUCCESS) status = d.OCIDefineDynamic(define, c->Session->Error, piece.get(), DefineChunk);
    if (status == OCI_SUCCESS) {
      auto& defines = c->PieceDefines;
      defines.erase(std::remove_if(defines.begin(), defines.end(),
                                   [&](const auto& existing) { return existing->Position == position; }),
                    defines.end());
      defines.push_back(std::move(piece));
      std::sort(defines.begin(), defines.end(),
                [](const auto& a, const auto& b) { return a->Position < b->Position; });
    }
    return CursorAnswer(cda, *c, status);
  }
  int32_t status = d.OCIDefineByPos(c->Statement, &define, c->Session->Error, static_cast<uint32_t>(position), value,
                                    size, static_cast<uint16_t>(type), indicator, length, returnCode, 0);
  if (status == OCI_SUCCESS && (valueSkip > 0 || indicatorSkip > 0))
    status = d.OCIDefineArrayOfStruct(define, c->Session->Error, static_cast<uint32_t>(valueSkip),
                                      static_cast<uint32_t>(indicatorSkip), static_cast<uint32_t>(lengthSkip),
                                      static_cast<uint32_t>(returnCodeSkip));
  return CursorAnswer(cda, *c, status);
}

int32_t NextPieceColumn(void* cda, TCursor7& c) {
  while (c.Item < c.PieceDefines.size()) {
    c.Offset = 0;
    c.Piece = kFirstPiece;
    c.Buffer = nullptr;
    c.Length = nullptr;
    Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToTake);
    return kNextPieceToTake;
  }
  c.Phase = TPhase::None;
  return Answer(cda, 0);
}

int32_t Fetch(void* cda, int32_t rows) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  if (c->Phase == TPhase::Fetching) {
    TPieceDefine& p = *c->PieceDefines[c->Item];
    if (p.Indicator) *p.Indicator = p.Value.empty() ? int16_t{-1} : int16_t{0};
    if (!CopyPiece(*c, p.Value, p.Value.size())) {
      c->Piece = kNextPiece;
      Put<int16_t>(cda, kV2ReturnCodeAt, kNextPieceToTake);
      return kNextPieceToTake;
    }
    ++c->Item;
    return NextPieceColumn(cda, *c);
  }
  if (!c->Executed) return Refuse(cda, c->Lda, kInvalidCursorCode, "ORA-01002: fetch out of sequence");
  const bool pieces = !c->PieceDefines.empty();
  for (auto& p : c->PieceDefines) {
    p->Chunks.clear();
    p->Value.clear();
    p->ChunkIndicator = -1;
  }
  const uint32_t count = pieces ? 1 : static_cast<uint32_t>(std::max(rows, 1));
  if (c->HandedOver && !c->CountTaken) {
    c->HandedOverCount = Get<uint32_t>(cda, kRowsProcessedAt);
    c->CountTaken = true;
  }
  const int32_t status = Direct().OCIStmtFetch(c->Statement, c->Session->Error, count, kFetchNext, 0);
  uint32_t total = c->RowsFetched;
  if (c->HandedOver) {
    // The server's count holds the rows the block took: the rows this
    // fetch brought go on from the count the area was handed over with.
    uint32_t brought = 0;
    Direct().OCIAttrGet(c->Statement, OCI_HTYPE_STMT, &brought, nullptr, kAttrRowsFetched, c->Session->Error);
    total = (c->RowsFetched += brought) + c->HandedOverCount;
  } else {
    Direct().OCIAttrGet(c->Statement, OCI_HTYPE_STMT, &total, nullptr, kAttrRowCount, c->Session->Error);
    c->RowsFetched = total;
  }
  Put<uint32_t>(cda, kRowsProcessedAt, total);
  const int32_t code = Failure(status, c->Session->Error, c->Lda);
  if (code != 0) return Answer(cda, code);
  if (!pieces) return Answer(cda, 0);
  for (auto& p : c->PieceDefines) {
    if (p->ChunkIndicator == -1) continue;
    for (const auto& [chunk, used] : p->Chunks) p->Value.insert(p->Value.end(), chunk.begin(), chunk.begin() + used);
  }
  c->Phase = TPhase::Fetching;
  c->Item = 0;
  return NextPieceColumn(cda, *c);
}

int32_t PieceInfo(void* cda, uint8_t* piece, void** context, uint32_t* iteration, uint32_t* index) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  void* ctx = nullptr;
  switch (c->Phase) {
    case TPhase::Sending:
    case TPhase::Taking: ctx = c->PieceBinds[c->Item]->Context; break;
    case TPhase::Fetching: ctx = c->PieceDefines[c->Item]->Context; break;
    default: return Refuse(cda, c->Lda, kInvalidCursorCode, "ORA-01001: no piece is pending");
  }
  if (piece) *piece = c->Piece;
  if (context) *context = ctx;
  if (iteration) *iteration = 0;
  if (index) *index = 0;
  return Answer(cda, 0);
}

int32_t SetPiece(void* cda, uint8_t piece, void* buffer, uint32_t* length) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  c->GivenPiece = piece;
  c->Buffer = buffer;
  c->Length = length;
  return Answer(cda, 0);
}

int32_t Describe(void* cda, int32_t position, int32_t* dbSize, int16_t* dbType, char* name, int32_t* nameLength,
                 int32_t* displaySize, int16_t* precision, int16_t* scale, int16_t* nullOk) {
  TCursor7* c = CursorOf(cda);
  if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
  const TOCI8Entries& d = Direct();
  void* error = c->Session->Error;
  uint32_t count = 0;
  int32_t status = d.OCIAttrGet(c->Statement, OCI_HTYPE_STMT, &count, nullptr, kAttrParamCount, error);
  if (status != OCI_SUCCESS) return CursorAnswer(cda, *c, status);
  if (position < 1 || static_cast<uint32_t>(position) > count)
    return Refuse(cda, c->Lda, kNoSuchColumnCode, "ORA-01007: variable not in select list");
  void* param = nullptr;
  status = d.OCIParamGet(c->Statement, OCI_HTYPE_STMT, error, &param, static_cast<uint32_t>(position));
  if (status != OCI_SUCCESS) return CursorAnswer(cda, *c, status);
  auto attribute = [&](uint32_t which, bool isSigned) -> int32_t {
    uint8_t bytes[8] = {};
    uint32_t size = 0;
    d.OCIAttrGet(param, OCI_DTYPE_PARAM, bytes, &size, which, error);
    switch (size) {
      case 1: return isSigned ? static_cast<int8_t>(bytes[0]) : bytes[0];
      case 2: return isSigned ? Get<int16_t>(bytes, 0) : Get<uint16_t>(bytes, 0);
      default: return Get<int32_t>(bytes, 0);
    }
  };
  uint16_t type = static_cast<uint16_t>(attribute(kAttrDataType, false));
  if (type == kTypeRowIdDescriptor || type == kTypeURowId) type = kTypeRowId;
  const int32_t size = attribute(kAttrDataSize, false);
  void* text = nullptr;
  uint32_t textSize = 0;
  d.OCIAttrGet(param, OCI_DTYPE_PARAM, &text, &textSize, kAttrName, error);
  if (dbSize) *dbSize = size;
  if (dbType) *dbType = static_cast<int16_t>(type);
  if (displaySize) *displaySize = size;
  if (precision) *precision = static_cast<int16_t>(attribute(kAttrPrecision, true));
  if (scale) *scale = static_cast<int16_t>(attribute(kAttrScale, true));
  if (nullOk) *nullOk = static_cast<int16_t>(attribute(kAttrIsNull, false) != 0);
  if (name && nameLength) {
    const size_t n = std::min<size_t>(textSize, static_cast<size_t>(std::max(*nameLength, 0)));
    if (n > 0) std::memcpy(name, text, n);
    *nameLength = static_cast<int32_t>(n);
  }
  d.OCIDescriptorFree(param, OCI_DTYPE_PARAM);
  return Answer(cda, 0);
}

int32_t SessionCall(void* lda, int32_t (*call)(TSession7&)) {
  TSession7* s = SessionOf(lda);
  if (!s) return Refuse(lda, nullptr, kInvalidCursorCode, "");
  return Answer(lda, Failure(call(*s), s->Error, lda));
}

// Every export: the library's lock and start-up, and a failure of the
// stand-in itself (memory) reported as an invalid cursor.
template <class F>
int32_t Guarded(void* area, F&& body) {
  const TLibraryCall call;
  try {
    return body();
  } catch (...) {
    return area ? Answer(area, kInvalidCursorCode) : -kInvalidCursorCode;
  }
}

}  // namespace

// ---- the records the two units share ----

void WriteLdaRecord(void* lda, void* serviceContext) {
  Put<uint64_t>(lda, kAreaTagAt, kLdaTag);
  Put<void*>(lda, kAreaRecordAt, serviceContext);
}

void* LdaServiceContext(const void* lda) {
  if (!lda || Get<uint64_t>(lda, kAreaTagAt) != kLdaTag) return nullptr;
  return Get<void*>(lda, kAreaRecordAt);
}

void RecordLdaError(const void* lda, const std::string& message) {
  std::lock_guard lock(State7().Lock);
  State7().LdaErrors[lda] = message;
}

std::string LdaError(const void* lda) {
  std::lock_guard lock(State7().Lock);
  const auto found = State7().LdaErrors.find(lda);
  return found == State7().LdaErrors.end() ? std::string() : found->second;
}

void ForgetLdaError(const void* lda) {
  std::lock_guard lock(State7().Lock);
  State7().LdaErrors.erase(lda);
}

void WriteRowIdNumbers(const void* rowidDescriptor, uint8_t* out, const TRowIdPlaces& places) {
  // Direct mode's physical ROWID: big-endian object at 1, file at 5,
  // block at 7, row at 11.
  const auto& bytes = TNetHandle::HandleAs<TNetRowidDescriptor>(rowidDescriptor)->PhysicalRowid;
  auto number = [&](size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
  };
  Put<uint32_t>(out, places.Object, number(1, 4));
  Put<uint16_t>(out, places.File, static_cast<uint16_t>(number(5, 2)));
  Put<uint32_t>(out, places.Block, number(7, 4));
  Put<uint16_t>(out, places.Row, static_cast<uint16_t>(number(11, 2)));
}

int32_t LendSessionToArea(void* lda, void* serviceContext) {
  {
    std::lock_guard lock(State7().Lock);
    if (!State7().Sessions.count(serviceContext)) {
      auto s = std::make_unique<TSession7>();
      s->Borrowed = true;
      s->Context = serviceContext;
      const TOCI8Entries& d = Direct();
      if (d.OCIAttrGet(serviceContext, OCI_HTYPE_SVCCTX, &s->Environment, nullptr, kNetAttrEnvironment, nullptr) !=
              OCI_SUCCESS ||
          d.OCIHandleAlloc(s->Environment, &s->Error, OCI_HTYPE_ERROR, 0, nullptr) != OCI_SUCCESS)
        return OCI_INVALID_HANDLE;
      State7().Sessions[serviceContext] = std::move(s);
    }
  }
  std::memset(lda, 0, kDataAreaSize);
  WriteLdaRecord(lda, serviceContext);
  return OCI_SUCCESS;
}

void ForgetAreaSession(const void* serviceContext) {
  std::unique_ptr<TSession7> owned;
  std::vector<void*> statements;
  {
    std::lock_guard lock(State7().Lock);
    const auto found = State7().Sessions.find(serviceContext);
    if (found == State7().Sessions.end() || !found->second->Borrowed) return;
    auto& cursors = State7().Cursors;
    for (auto it = cursors.begin(); it != cursors.end();) {
      if (it->second->Session == found->second.get()) {
        statements.push_back(it->second->Statement);
        it = cursors.erase(it);
      } else {
        ++it;
      }
    }
    owned = std::move(found->second);
    State7().Sessions.erase(found);
  }
  for (void* statement : statements) Direct().OCIHandleFree(statement, OCI_HTYPE_STMT);
  FreeSession(*owned);
}

}  // namespace kx::standin

// ---- the exports ----

using namespace kx::standin;
using kx::OCI_SUCCESS;

KX_STANDIN_EXPORT int32_t opinit(uint32_t) {
  EnsureStarted();
  return 0;
}

KX_STANDIN_EXPORT int32_t olog(void* lda, uint8_t* hda, const char* user, int32_t userLength, const char* password,
                               int32_t passwordLength, const char* server, int32_t serverLength, uint32_t) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    if (hda) std::memset(hda, 0, kHostAreaSize);
    return Logon(lda, CallerText(user, userLength), CallerText(password, passwordLength),
                 CallerText(server, serverLength));
  });
}

KX_STANDIN_EXPORT int32_t ologof(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] { return Logoff(lda); });
}

KX_STANDIN_EXPORT int32_t oopen(void* cda, void* lda, const char*, int32_t, int32_t, const char*, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return Open(cda, lda); });
}

KX_STANDIN_EXPORT int32_t oclose(void* cda) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    CloseCursor(cda);
    return Answer(cda, 0);
  });
}

KX_STANDIN_EXPORT int32_t oparse(void* cda, const char* text, int32_t textLength, int32_t, uint32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return Parse(cda, CallerText(text, textLength)); });
}

KX_STANDIN_EXPORT int32_t obndrv(void* cda, const char* name, int32_t nameLength, uint8_t* value, int32_t valueSize,
                                 int32_t dataType, int32_t, int16_t* indicator, const char*, int32_t, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return BindValue(cda, CallerText(name, nameLength), 0, value, valueSize, dataType, indicator, nullptr, nullptr, 0,
                     nullptr, 0, 0, 0, 0);
  });
}

KX_STANDIN_EXPORT int32_t obndrn(void* cda, int32_t number, uint8_t* value, int32_t valueSize, int32_t dataType,
                                 int32_t, int16_t* indicator, const char*, int32_t, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return BindValue(cda, std::string(), number, value, valueSize, dataType, indicator, nullptr, nullptr, 0, nullptr,
                     0, 0, 0, 0);
  });
}

KX_STANDIN_EXPORT int32_t obndra(void* cda, const char* name, int32_t nameLength, uint8_t* value, int32_t valueSize,
                                 int32_t dataType, int32_t, int16_t* indicator, uint16_t* length,
                                 uint16_t* returnCode, uint32_t maxCount, uint32_t* currentCount, const char*, int32_t,
                                 int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return BindValue(cda, CallerText(name, nameLength), 0, value, valueSize, dataType, indicator, length, returnCode,
                     maxCount, currentCount, 0, 0, 0, 0);
  });
}

KX_STANDIN_EXPORT int32_t obindps(void* cda, uint8_t opcode, const char* name, int32_t nameLength, uint8_t* value,
                                  int32_t valueSize, int32_t dataType, int32_t, int16_t* indicator, uint16_t* length,
                                  uint16_t* returnCode, int32_t valueSkip, int32_t indicatorSkip, int32_t lengthSkip,
                                  int32_t returnCodeSkip, uint32_t maxCount, uint32_t* currentCount, const char*,
                                  int32_t, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    if (opcode == 0) return BindPieces(cda, CallerText(name, nameLength), value, dataType, indicator);
    return BindValue(cda, CallerText(name, nameLength), 0, value, valueSize, dataType, indicator, length, returnCode,
                     maxCount, currentCount, valueSkip, indicatorSkip, lengthSkip, returnCodeSkip);
  });
}

KX_STANDIN_EXPORT int32_t oexn(void* cda, int32_t iterations, int32_t rowOffset) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return Execute(cda, iterations, rowOffset); });
}

KX_STANDIN_EXPORT int32_t oexec(void* cda) { return oexn(cda, 1, 0); }

KX_STANDIN_EXPORT int32_t odefin(void* cda, int32_t position, uint8_t* value, int32_t valueSize, int32_t dataType,
                                 int32_t, int16_t* indicator, const char*, int32_t, int32_t, uint16_t* length,
                                 uint16_t* returnCode) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return DefineValue(cda, 1, position, value, valueSize, dataType, indicator, length, returnCode, 0, 0, 0, 0);
  });
}

KX_STANDIN_EXPORT int32_t odefinps(void* cda, uint8_t opcode, int32_t position, uint8_t* value, int32_t valueSize,
                                   int32_t dataType, int32_t, int16_t* indicator, const char*, int32_t, int32_t,
                                   uint16_t* length, uint16_t* returnCode, int32_t valueSkip, int32_t indicatorSkip,
                                   int32_t lengthSkip, int32_t returnCodeSkip) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return DefineValue(cda, opcode, position, value, valueSize, dataType, indicator, length, returnCode, valueSkip,
                       indicatorSkip, lengthSkip, returnCodeSkip);
  });
}

KX_STANDIN_EXPORT int32_t odescr(void* cda, int32_t position, int32_t* dbSize, int16_t* dbType, char* name,
                                 int32_t* nameLength, int32_t* displaySize, int16_t* precision, int16_t* scale,
                                 int16_t* nullOk) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    return Describe(cda, position, dbSize, dbType, name, nameLength, displaySize, precision, scale, nullOk);
  });
}

KX_STANDIN_EXPORT int32_t ofen(void* cda, int32_t rows) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return Fetch(cda, rows); });
}

KX_STANDIN_EXPORT int32_t ofetch(void* cda) { return ofen(cda, 1); }

KX_STANDIN_EXPORT int32_t oexfet(void* cda, uint32_t rows, int32_t, int32_t) {
  const int32_t executed = oexn(cda, 1, 0);
  return executed != 0 ? executed : ofen(cda, static_cast<int32_t>(rows));
}

// A LONG read at an offset: the stand-in reads LONGs in pieces only.
KX_STANDIN_EXPORT int32_t oflng(void* cda, int32_t, uint8_t*, int32_t, int32_t, uint32_t* returned, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    if (returned) *returned = 0;
    const TCursor7* c = CursorOf(cda);
    return Refuse(cda, c ? c->Lda : nullptr, kInvalidCursorCode, "ORA-01001: oflng is not offered by the stand-in");
  });
}

KX_STANDIN_EXPORT int32_t ogetpi(void* cda, uint8_t* piece, void** context, uint32_t* iteration, uint32_t* index) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return PieceInfo(cda, piece, context, iteration, index); });
}

KX_STANDIN_EXPORT int32_t osetpi(void* cda, uint8_t piece, void* buffer, uint32_t* length) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return SetPiece(cda, piece, buffer, length); });
}

// Ends the query: the cursor keeps its statement, the rows left are not
// read.
KX_STANDIN_EXPORT int32_t ocan(void* cda) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] {
    TCursor7* c = CursorOf(cda);
    if (!c) return Refuse(cda, nullptr, kInvalidCursorCode, "");
    c->Phase = TPhase::None;
    c->Executed = false;
    return Answer(cda, 0);
  });
}

KX_STANDIN_EXPORT int32_t oopt(void* cda, int32_t, int32_t) {
  if (!cda) return -kInvalidCursorCode;
  return Guarded(cda, [&] { return Answer(cda, CursorOf(cda) ? 0 : kInvalidCursorCode); });
}

KX_STANDIN_EXPORT int32_t ocom(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) { return Direct().OCITransCommit(s.Context, s.Error, 0); });
  });
}

KX_STANDIN_EXPORT int32_t orol(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) { return Direct().OCITransRollback(s.Context, s.Error, 0); });
  });
}

KX_STANDIN_EXPORT int32_t ocon(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) {
      s.AutoCommit = true;
      return OCI_SUCCESS;
    });
  });
}

KX_STANDIN_EXPORT int32_t ocof(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) {
      s.AutoCommit = false;
      return OCI_SUCCESS;
    });
  });
}

KX_STANDIN_EXPORT int32_t onbset(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) {
      s.NonBlocking = true;
      return OCI_SUCCESS;
    });
  });
}

KX_STANDIN_EXPORT int32_t onbclr(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    return SessionCall(lda, [](TSession7& s) {
      s.NonBlocking = false;
      return OCI_SUCCESS;
    });
  });
}

KX_STANDIN_EXPORT int32_t onbtst(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] {
    TSession7* s = SessionOf(lda);
    if (!s) return Refuse(lda, nullptr, kInvalidCursorCode, "");
    return s->NonBlocking ? Answer(lda, 0)
                          : Refuse(lda, lda, kBlockingModeCode, "ORA-03128: connection is in blocking mode");
  });
}

// The break: beside the library's lock, as direct mode's break is made for
// a thread other than the one whose call it ends.
KX_STANDIN_EXPORT int32_t obreak(void* lda) {
  if (!lda) return -kInvalidCursorCode;
  EnsureStarted();
  TSession7* s = SessionOf(lda);
  if (!s) return -kInvalidCursorCode;
  const int32_t status = Direct().OCIBreak(s->Context, s->Error);
  return status == OCI_SUCCESS ? 0 : -kInvalidCursorCode;
}

KX_STANDIN_EXPORT int32_t oerhms(void* lda, int16_t returnCode, char* buffer, int32_t bufferSize) {
  EnsureStarted();
  if (!buffer || bufferSize <= 0) return 0;
  std::string message = LdaError(lda);
  if (message.empty()) message = "ORA-" + std::to_string(returnCode < 0 ? -returnCode : returnCode);
  const size_t bytes = std::min<size_t>(message.size(), static_cast<size_t>(bufferSize - 1));
  std::memcpy(buffer, message.data(), bytes);
  buffer[bytes] = 0;
  return static_cast<int32_t>(bytes);
}

KX_STANDIN_EXPORT int32_t oermsg(int16_t returnCode, char* buffer) {
  EnsureStarted();
  if (!buffer) return 0;
  const std::string message = "ORA-" + std::to_string(returnCode < 0 ? -returnCode : returnCode);
  std::memcpy(buffer, message.c_str(), message.size() + 1);
  return static_cast<int32_t>(message.size());
}

// The operating system's descriptor of the connection: the stand-in has
// none to give.
KX_STANDIN_EXPORT int32_t ognfd(void* lda, void*) {
  if (!lda) return -kInvalidCursorCode;
  return Guarded(lda, [&] { return Refuse(lda, lda, kInvalidCursorCode, "ORA-01001: no descriptor to give"); });
}

// The precompiler's logon data areas: the stand-in runs no precompiled
// program, so there is none to hand out.
KX_STANDIN_EXPORT void sqllda(void* lda) {
  if (lda) std::memset(lda, 0, kDataAreaSize);
}

KX_STANDIN_EXPORT void sqlld2(void* lda, const char*, int32_t*) {
  if (lda) std::memset(lda, 0, kDataAreaSize);
}

static_assert(std::is_same_v<decltype(&olog), kx::Tolog>);
static_assert(std::is_same_v<decltype(&oparse), kx::Toparse>);
static_assert(std::is_same_v<decltype(&obindps), kx::Tobindps>);
static_assert(std::is_same_v<decltype(&obndra), kx::Tobndra>);
static_assert(std::is_same_v<decltype(&obndrv), kx::Tobndrv>);
static_assert(std::is_same_v<decltype(&obndrn), kx::Tobndrn>);
static_assert(std::is_same_v<decltype(&odefin), kx::Todefin>);
static_assert(std::is_same_v<decltype(&odefinps), kx::Todefinps>);
static_assert(std::is_same_v<decltype(&odescr), kx::Todescr>);
static_assert(std::is_same_v<decltype(&oexn), kx::Toexn>);
static_assert(std::is_same_v<decltype(&ofen), kx::Tofen>);
static_assert(std::is_same_v<decltype(&ogetpi), kx::Togetpi>);
static_assert(std::is_same_v<decltype(&osetpi), kx::Tosetpi>);
static_assert(std::is_same_v<decltype(&oopen), kx::Toopen>);
static_assert(std::is_same_v<decltype(&oopt), kx::Toopt>);
static_assert(std::is_same_v<decltype(&oflng), kx::Toflng>);
static_assert(std::is_same_v<decltype(&oexfet), kx::Toexfet>);
static_assert(std::is_same_v<decltype(&oermsg), kx::Toermsg>);
static_assert(std::is_same_v<decltype(&oerhms), kx::Toerhms>);
static_assert(std::is_same_v<decltype(&opinit), kx::Topinit>);
static_assert(std::is_same_v<decltype(&ocom), kx::Tocom>);
