#include "oracle/engine/OraCommand.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/KxUtf.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraMarkers.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraSQLInfo.h"

namespace kx {

namespace {

// The statement type of a statement handle (OCI_ATTR_STMT_TYPE).
constexpr uint32_t kAttrStmtType = 24;
// Native syntax for OCIStmtPrepare*.
constexpr uint32_t kNativeSyntax = 1;
// Client versions (major * 1000 + minor * 100) that change the prepare.
constexpr uint16_t kClient102 = 10200;
constexpr uint16_t kClient110 = 11000;
constexpr uint16_t kClient120 = 12000;
// ORA-01406: a fetched or returned value was cut to its buffer.  The call
// interface reports it as a warning (OCI_SUCCESS_WITH_INFO).
constexpr int32_t kValueTruncated = 1406;

// "precision,scale" of properties 1052 and 1053; a missing or unreadable
// scale reads as 0.
void ReadPrecisionPair(const std::string& text, int32_t& precision, int32_t& scale) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const size_t comma = text.find(',');
  const char* precisionEnd = comma == std::string::npos ? end : begin + comma;
  int32_t p = 0;
  if (std::from_chars(begin, precisionEnd, p).ec != std::errc()) throw Exception("Invalid precision: " + text);
  int32_t s = 0;
  if (comma != std::string::npos) std::from_chars(begin + comma + 1, end, s);
  precision = p;
  scale = s;
}

bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '$' ||
         b == '#' || b >= 0x80;
}

// True when the quote at `quoteAt` follows the word "q" or "nq" (either
// letter in either case): a q-quoted literal's opening.
bool FollowsQQuoteWord(const std::string& text, size_t quoteAt) {
  if (quoteAt < 1 || (text[quoteAt - 1] != 'q' && text[quoteAt - 1] != 'Q')) return false;
  if (quoteAt < 2 || !IsWordByte(text[quoteAt - 2])) return true;
  return (text[quoteAt - 2] == 'n' || text[quoteAt - 2] == 'N') && (quoteAt < 3 || !IsWordByte(text[quoteAt - 3]));
}

// The guard of the connection lock around one call.
class TConnectionLockGuard {
 public:
  explicit TConnectionLockGuard(TOCIConnection* connection) : FConnection(connection) { FConnection->Lock(); }
  ~TConnectionLockGuard() { FConnection->Unlock(); }
  TConnectionLockGuard(const TConnectionLockGuard&) = delete;
  TConnectionLockGuard& operator=(const TConnectionLockGuard&) = delete;

 private:
  TOCIConnection* FConnection;
};

}  // namespace

uint16_t OraSQLTypeOfStmtType(uint16_t stmtType) {
  switch (stmtType) {
    case 1: return kOraSQLSelect;
    case 2: return kOraSQLUpdate;
    case 3: return kOraSQLDelete;
    case 4: return kOraSQLInsert;
    case 8: case 9: return kOraSQLPLSQL;
    case 14: case 15: return kOraSQLCall;
    default: return 0;
  }
}

std::string OraRemoveCR(const std::string& text, int32_t& position) {
  // Without a carriage return the text comes back as it is.
  if (position < 0 && text.find('\r') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size());
  const size_t n = text.size();
  // Without a character that opens a comment, a quoted name or a literal
  // the whole text is code (the procedure call block is such a text): each
  // line end but a last character becomes one line feed.
  if (position < 0 && text.find_first_of("-/\"'") == std::string::npos) {
    size_t from = 0;
    for (size_t at = text.find('\r'); at != std::string::npos && at + 1 < n; at = text.find('\r', from)) {
      result.append(text, from, at - from);
      if (text[at + 1] != '\n') result += '\n';
      from = at + 1;
    }
    result.append(text, from, n - from);
    return result;
  }
  enum { stCode, stLineComment, stBlockComment, stIdentifier, stLiteral } state = stCode;
  // A q-quoted literal's closing delimiter (one character, maybe several
  // bytes), and the first index past its opening one.
  std::string closer;
  size_t bodyFrom = 0;
  // From the end of a wrapped unit's header on quotes no longer count: the
  // encoded body cannot open a literal, and every later CR is converted.
  const size_t wrappedFrom = TOraParser::WrappedBodyStart(text);
  // The second character of a comment's delimiter, already read with the
  // first: it neither closes nor opens anything.
  size_t delimiterEnd = 0;
  for (size_t i = 0; i < n; ++i) {
    if (position >= 0 && result.size() == static_cast<size_t>(position)) {
      position = static_cast<int32_t>(i);
      return result;
    }
    const char c = text[i];
    if (i + 1 == n) {
      result += c;
      break;
    }
    const bool wrapped = i >= wrappedFrom;
    const char next = text[i + 1];
    if (c == '\r' && (state != stLiteral || wrapped)) {
      if (next != '\n') result += '\n';
      // The server sees the line end there: a line comment ends.
      if (state == stLineComment) state = stCode;
      continue;
    }
    result += c;
    if (wrapped || i < delimiterEnd) continue;
    switch (state) {
      case stCode:
        if (c == '-' && next == '-') state = stLineComment;
        else if (c == '/' && next == '*') {
          // "/*/" opens a comment: the "*" closes nothing.
          state = stBlockComment;
          delimiterEnd = i + 2;
        }
        else if (c == '"') state = stIdentifier;
        else if (c == '\'') {
          state = stLiteral;
          closer.clear();
          if (FollowsQQuoteWord(text, i) && next != ' ' && next != '\t' && next != '\r') {
            const size_t length = std::max<size_t>(
                1, Utf8CharLength(reinterpret_cast<const uint8_t*>(text.data()) + i + 1, std::min<size_t>(n - i - 1, 4)));
            closer = TParser::QQuoteCloser(std::string_view(text).substr(i + 1, length));
            bodyFrom = i + 1 + length;
          }
        }
        break;
      case stLineComment:
        if (c == '\n') state = stCode;
        break;
      case stBlockComment:
        if (c == '*' && next == '/') {
          // "*/*" does not open another comment.
          state = stCode;
          delimiterEnd = i + 2;
        }
        break;
      case stIdentifier:
        if (c == '"') state = stCode;
        break;
      case stLiteral:
        if (c == '\'' && (closer.empty() || (i >= bodyFrom + closer.size() &&
                                             text.compare(i - closer.size(), closer.size(), closer) == 0)))
          state = stCode;
        break;
    }
  }
  if (position >= 0 && result.size() == static_cast<size_t>(position)) position = static_cast<int32_t>(n);
  return result;
}

// ---- construction ----

TOCICommand::TOCICommand() {
  FOwnCursor = new TOraCursor;
  FCurrentCursor = FOwnCursor;
  FAutoCommit = true;
}

TOCICommand::~TOCICommand() {
  try {
    if (GetCursorState() != csInactive) Close();
  } catch (...) {
  }
  if (FCurrentCursor != FOwnCursor) ReleaseRef(FCurrentCursor);
  ReleaseRef(FOwnCursor);
  ReleaseSvcCtx();
}

const TKxCommandClass& TOCICommand::Class() {
  static const TKxCommandClass cls = [] {
    TKxCommandClass c = TKxCommandClass::Base();
    c.Create = [] { return std::unique_ptr<TKxCommand>(std::make_unique<TOCICommand>()); };
    c.SQLInfoClass = TOCISQLInfo::Create;
    c.ParserClass = &TOraParser::Class();
    c.ParamDescClass = [] { return std::unique_ptr<TParamDesc>(std::make_unique<TOraParamDesc>()); };
    c.MapRulesClass = [] { return std::unique_ptr<TKxMapRules>(std::make_unique<TOraMapRules>()); };
    return c;
  }();
  return cls;
}

void RegisterOCICommandClass() { SetOCICommandClass(TOCICommand::Class()); }

// ---- checks ----

void TOCICommand::RaiseError(const std::string& message) { throw Exception(message); }

void TOCICommand::CheckSession() {
  if (!FOraConnection) RaiseError(SSessionNotDefined);
  if (!FOraConnection->GetConnected()) RaiseError(SSessionNotConnected);
}

void TOCICommand::CheckActive() {
  if (GetCursorState() == csInactive) RaiseError(SCursorNotOpened);
}

void TOCICommand::CheckInactive() {
  if (GetCursorState() != csInactive) RaiseError(SCursorOpened);
}

void TOCICommand::CheckOCI() {
  if (FCallStyle != TOCICallStyle::OCI73 && FCallStyle != TOCICallStyle::OCI80) RaiseError(SOCINotInited);
}

void TOCICommand::CheckOCI73() {
  if (FCallStyle != TOCICallStyle::OCI73) RaiseError(SNeedOCI73);
}

void TOCICommand::CheckOCI80() {
  if (FCallStyle != TOCICallStyle::OCI80) RaiseError(SNeedOCI80);
}

void TOCICommand::Check(int32_t status) {
  if (status == OCI_SUCCESS) return;
  // The connection lets warnings pass; a cut value must never pass for a
  // whole one, so that warning is an error here.
  if (status == OCI_SUCCESS_WITH_INFO && FCallStyle == TOCICallStyle::OCI80 && FSvcCtx && FSvcCtx->OCI8API) {
    std::string message;
    const int32_t code = FSvcCtx->OCI8API->GetOraErrorText(status, FSvcCtx, message);
    if (code == kValueTruncated) {
      while (!message.empty() && static_cast<unsigned char>(message.back()) < 33) message.pop_back();
      throw EOraError(code, message);
    }
  }
  try {
    FOraConnection->OraError(FCallStyle, status, true);
  } catch (...) {
    // A statement that failed is not handed to the next prepare of its
    // text: its server cursor may no longer match the text.
    FCurrentCursor->SetKeepInCache(false);
    throw;
  }
}

void TOCICommand::TakeSvcCtx() {
  TOCISvcCtx* current = FOraConnection ? FOraConnection->GetSvcCtx() : nullptr;
  if (current == FSvcCtx) return;
  ReleaseSvcCtx();
  if (current) current->AddRef();
  FSvcCtx = current;
}

void TOCICommand::ReleaseSvcCtx() {
  if (FSvcCtx) std::exchange(FSvcCtx, nullptr)->ReleaseRef();
}

// ---- prepare ----

void TOCICommand::Prepare() {
  CheckSession();
  if (GetCursorState() != csInactive) return;
  TakeSvcCtx();
  try {
    FCallStyle = FOraConnection->GetCallStyleCommand();
    FCurrentCursor->Init(FSvcCtx, FCallStyle);
    FOraRowsProcessed = 0;
    FParseErrorOffset = 0;
    const bool cached = FOraConnection->StatementCache() && FStatementCache;
    FCurrentCursor->AllocCursor(cached ? smCached : smUnknown);
    try {
      switch (FCallStyle) {
        case TOCICallStyle::OCI80: InternalPrepare8(); break;
        case TOCICallStyle::OCI73:
          OpenCursor7();
          try {
            InternalPrepare7();
          } catch (...) {
            try {
              InternalClose7();
            } catch (...) {
              // The prepare's failure is the one to report.
            }
            throw;
          }
          break;
        default: CheckOCI();
      }
    } catch (...) {
      FCurrentCursor->FreeCursor();
      FCurrentCursor->State = csInactive;
      throw;
    }
  } catch (...) {
    ReleaseSvcCtx();
    throw;
  }
  TKxCommand::Prepare();
}

void TOCICommand::InternalPrepare8() {
  CheckOCI80();
  CheckSession();
  TakeSvcCtx();
  for (int32_t i = 0; i < FParams.Count(); ++i)
    GetParamByIndex(i)->ClearBindHandle();
  FBindsCallBack = false;
  FCurrentCursor->DefinesCallBack = false;
  PrepareStmt(FSQL);
  TOCI8API& api = *FSvcCtx->OCI8API;
  uint16_t stmtType = 0;
  Check(api.OCIAttrGet(FCurrentCursor->GetStmtHandle(), OCI_HTYPE_STMT, &stmtType, nullptr, kAttrStmtType,
                       FSvcCtx->ErrorHandle));
  FOraSQLType = OraSQLTypeOfStmtType(stmtType);
  FPreparedSQLType = FOraSQLType;
  const bool dml = FOraSQLType == kOraSQLInsert || FOraSQLType == kOraSQLSelect ||
                   FOraSQLType == kOraSQLUpdate || FOraSQLType == kOraSQLDelete;
  if (!FOraConnection->IsDirect() && dml && !FSQL.empty() && FSQL.back() == ';') {
    if (FCurrentCursor->GetStatementMode() == smCached) {
      void* const stmt = FCurrentCursor->GetStmtHandle();
      Check(OCIBlocking(*FSvcCtx, [&] { return api.OCIStmtRelease(stmt, FSvcCtx->ErrorHandle, nullptr, 0, 0); }));
      FCurrentCursor->SetOCIStmt(nullptr);
    }
    std::string text = FSQL;
    text.back() = ' ';
    PrepareStmt(text);
  }
  SetCursorState(csPrepared);
}

void TOCICommand::PrepareStmt(const std::string& text) {
  std::string sent = OraRemoveCR(text);
  if (sent.empty()) sent = " ";
  const uint16_t clientVersion = FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  if (FSvcCtx->Unicode && clientVersion >= kClient102 && clientVersion < kClient110 && sent.back() == 'n')
    sent += ' ';
  const TOCIText callText = StringToOCIText(sent, FSvcCtx->Unicode);
  TOCI8API& api = *FSvcCtx->OCI8API;
  TOraCursor& cursor = *FCurrentCursor;
  const bool direct = FOraConnection->IsDirect();
  int32_t status = OCI_SUCCESS;
  {
    TConnectionLockGuard lock(FOraConnection);
    if (cursor.GetStatementMode() == smCached || (!direct && clientVersion >= kClient120)) {
      if (direct) RaiseError(SStmtCacheNotSupportedWithDirect);
      // Both switches on: the statement goes back into the cache when it
      // is released.  The connection's alone still gives a handle of the
      // cache, which its release drops.
      const bool keep = cursor.GetStatementMode() == smCached;
      const TStatementMode mode = keep || FOraConnection->StatementCache() ? smCached : smPrepared;
      cursor.FreeStmtHandle();
      void* handle = nullptr;
      status = api.OCIStmtPrepare2(FSvcCtx->Handle, &handle, FSvcCtx->ErrorHandle, callText.Ptr(), callText.Size(),
                                   nullptr, 0, kNativeSyntax, 0);
      cursor.SetOCIStmt(handle);
      cursor.SetStatementMode(mode);
      cursor.SetKeepInCache(keep && status == OCI_SUCCESS);
    } else if (direct) {
      status = api.OCIStmtPrepareDirect(FSvcCtx->Handle, cursor.GetOCIStmt(), FSvcCtx->ErrorHandle, callText.Ptr(),
                                        callText.Size(), kNativeSyntax, 0);
    } else {
      status = api.OCIStmtPrepare(cursor.GetOCIStmt(), FSvcCtx->ErrorHandle, callText.Ptr(), callText.Size(),
                                  kNativeSyntax, 0);
    }
  }
  Check(status);
}

void TOCICommand::Unprepare() {
  Close();
  TKxCommand::Unprepare();
}

void TOCICommand::Close() {
  FreeImplicitResults();
  // An Oracle 7 cursor still open on the server is closed there first: its
  // data area alone going would leave the server's cursor behind.
  if (FCallStyle == TOCICallStyle::OCI73 && GetCursorState() != csInactive && FSvcCtx && FSvcCtx->OCI7API &&
      FOraConnection && FOraConnection->GetConnected()) {
    try {
      InternalClose7();
    } catch (...) {
      // Closing goes on: the data area is freed below.
    }
  }
  FCurrentCursor->FreeCursor();
  FCurrentCursor->State = csInactive;
  ReleaseSvcCtx();
}

void TOCICommand::SetConnection(TKxConnection* value) {
  if (value == FConnection) return;
  if (GetCursorState() != csInactive) Close();
  TKxCommand::SetConnection(value);
  FOraConnection = dynamic_cast<TOCIConnection*>(value);
}

void TOCICommand::SetCallStyle(TOCICallStyle value) {
  if (value == FCallStyle) return;
  if (GetCursorState() != csInactive) Close();
  FCallStyle = value;
  FCurrentCursor->SetCallStyle(value);
}

void TOCICommand::SetParamsArraySize(int32_t value) {
  for (int32_t i = 0; i < FParams.Count(); ++i) FParams.GetItem(i)->SetArraySize(value);
}

// ---- markers and kind ----

std::string TOCICommand::ParseSQL(const std::string& sql, TParamDescs* params) {
  FParamsInfo.Clear();
  TAddOraParam addParam;
  if (params == &FParams) addParam = [this] { return AddParam(); };
  return OraParseSQLMarkers(sql, params, FParamCheck, FSQLType, addParam);
}

void TOCICommand::ParseSQLType() { FSQLType = OraClassifySQL(FSQL); }

// ---- cursor ----

void TOCICommand::SetCursor(TKxCursor* value) {
  auto* cursor = static_cast<TOraCursor*>(value);
  if (cursor == FCurrentCursor) return;
  // The count of the Oracle 7 style goes by the data area's, which counts
  // the rows taken before the cursor came here.
  const bool other = cursor && cursor != FOwnCursor;
  const int32_t fetchedBefore = other && cursor->GetCallStyle() == TOCICallStyle::OCI73 ? HandedOverRows7(*cursor) : 0;
  if (FCurrentCursor != FOwnCursor) ReleaseRef(FCurrentCursor);
  if (other) {
    cursor->AddRef();
    FCurrentCursor = cursor;
    if (!FSvcCtx && cursor->GetSvcCtx()) {
      FSvcCtx = cursor->GetSvcCtx();
      FSvcCtx->AddRef();
    }
    FCallStyle = cursor->GetCallStyle();
    FFetchedRows = fetchedBefore;
  } else {
    FCurrentCursor = FOwnCursor;
  }
}

// ---- properties ----

bool TOCICommand::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpFieldsAsString: FFieldsAsString = value.AsBoolean(); return true;
    case prpPrefetchRows: FOwnCursor->SetPrefetchRows(value.AsInt32()); return true;
    case prpCommandTimeout: FCommandTimeout = value.AsInt32(); return true;
    // The non-blocking mode has no road in.
    case prpNonBlocking: return true;
    case prpCacheLobs: FCacheLobs = value.AsBoolean(); return true;
    case prpScrollable: FCurrentCursor->Scrollable = value.AsBoolean(); return true;
    case prpReturnRowId: FReturnRowId = value.AsBoolean(); return true;
    case prpBatchErrors: FBatchErrors = value.AsBoolean(); return true;
    case prpRawAsString: FRawAsString = value.AsBoolean(); return true;
    case prpNumberAsString: FNumberAsString = value.AsBoolean(); return true;
    case prpIntegerPrecision: FIntegerPrecision = value.AsInt32(); return true;
    case prpFloatPrecision: FFloatPrecision = value.AsInt32(); return true;
    case prpTemporaryLobUpdate: FTemporaryLobUpdate = value.AsBoolean(); return true;
    case prpStatementCache: FStatementCache = value.AsBoolean(); return true;
    case prpSmallIntPrecision: FSmallIntPrecision = value.AsInt32(); return true;
    case prpLargeIntPrecision: FLargeIntPrecision = value.AsInt32(); return true;
    case prpBCDPrecision: ReadPrecisionPair(value.AsString(), FBCDPrecision, FBCDScale); return true;
    case prpFmtBCDPrecision: ReadPrecisionPair(value.AsString(), FFmtBCDPrecision, FFmtBCDScale); return true;
    case prpPassParamsWithoutDefault: FPassParamsWithoutDefault = value.AsBoolean(); return true;
    case prpIntegersOnly: FIntegersOnly = value.AsBoolean(); return true;
    case prpNamedProcParams: FNamedProcParams = value.AsBoolean(); return true;
    case prpLobPrefetchSize: FLobPrefetchSize = value.AsInt32(); return true;
    default: return TKxCommand::SetProp(prop, value);
  }
}

bool TOCICommand::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpSQLType: value = TVariant(int32_t{FOraSQLType}); return true;
    case prpRowsProcessedOra: value = TVariant(FFetchedRows > 0 ? FFetchedRows : FOraRowsProcessed); return true;
    case prpFieldsAsString: value = TVariant(FFieldsAsString); return true;
    case prpCommandTimeout: value = TVariant(FCommandTimeout); return true;
    case prpNonBlocking: value = TVariant(false); return true;
    case prpParseErrorOffset: {
      int32_t position = FParseErrorOffset;
      OraRemoveCR(FSQL, position);
      value = TVariant(position);
      return true;
    }
    case prpCacheLobs: value = TVariant(FCacheLobs); return true;
    case prpReturnRowId: value = TVariant(FReturnRowId); return true;
    case prpBatchErrors: value = TVariant(FBatchErrors); return true;
    case prpRawAsString: value = TVariant(FRawAsString); return true;
    case prpNumberAsString: value = TVariant(FNumberAsString); return true;
    case prpTemporaryLobUpdate: value = TVariant(FTemporaryLobUpdate); return true;
    case prpNamedProcParams: value = TVariant(FNamedProcParams); return true;
    case prpLobPrefetchSize: value = TVariant(FLobPrefetchSize); return true;
    default: return TKxCommand::GetProp(prop, value);
  }
}

}  // namespace kx
