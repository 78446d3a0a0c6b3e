#include "oracle/engine/OraConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <optional>

#include "core/KxWaitHook.h"
#include "engine/KxConnectionString.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraCharset.h"
#include "oracle/engine/OraEngineStartup.h"
#include "oracle/engine/OraMetaData.h"
#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraSessionSQL.h"
#include "oracle/engine/OraSQLInfo.h"
#include "oracle/engine/OraTimeoutThread.h"
#include "oracle/engine/OraTransaction.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

// Attributes and modes of the published call interface that only this unit
// passes.
constexpr uint32_t kAttrServer = 6;          // OCI_ATTR_SERVER
constexpr uint32_t kAttrSession = 7;         // OCI_ATTR_SESSION
constexpr uint32_t kAttrCharset = 20;        // OCI_ATTR_CHARSET (direct mode: by name)
constexpr uint32_t kAttrInternalName = 25;   // OCI_ATTR_INTERNAL_NAME
constexpr uint32_t kAttrCharsetId = 31;      // OCI_ATTR_CHARSET_ID
constexpr uint32_t kAttrFailoverCallback = 43;  // OCI_ATTR_FOCBK
constexpr uint32_t kCredRdbms = 1;           // OCI_CRED_RDBMS
constexpr uint32_t kCredExt = 2;             // OCI_CRED_EXT
constexpr uint32_t kStmtCacheMode = 64;      // OCI_STMT_CACHE
constexpr uint32_t kAuthMode = 8;            // OCI_AUTH
constexpr uint32_t kFailoverEnd = 1;         // OCI_FO_END
// UTF-16 client text, as direct mode takes it for attribute 31.
constexpr uint16_t kUtf16CharsetId = 1000;
// Direct-mode transport attributes of the service-context handle.
constexpr uint32_t kDirectAttrConnectTimeout = 10001;
constexpr uint32_t kDirectAttrIPVersion = 10002;
constexpr uint32_t kDirectAttrIOHandler = 10004;
constexpr uint32_t kDirectAttrSSLOptions = 10005;
constexpr uint32_t kDirectAttrHttpOptions = 10007;
constexpr uint32_t kDirectAttrProxyOptions = 10008;
// Milliseconds within which every wait on the server ends (0: no bound).
constexpr uint32_t kDirectAttrOpeningLeft = 10009;
// The lowest logon scheme, int32 (prpMinLogonScheme's position).
constexpr uint32_t kDirectAttrMinLogonScheme = 10010;
// The bound of a close's round trips in direct mode, the rollback and the
// logoff together: as long as a break's answer is waited for, so that a
// server gone silent holds a program that closes or ends no longer than a
// cancelled call.
constexpr int32_t kDirectCloseBoundMs = 5000;
// OCISessionRelease's mode that ends the session instead of keeping it in
// its pool (OCI_SESSRLS_DROP).
constexpr uint32_t kSessionReleaseDrop = 0x0001;

// Hands the Charset key's set name to direct mode (`set` sets the
// attribute); a name it does not know, or a set that cannot be a session's,
// fails as the key's value, naming the key and the set.
template <class Set>
void SetDirectCharsetName(const std::string& name, Set&& set) {
  try {
    set();
  } catch (const EOraError&) {
    throw;
  } catch (const Exception& e) {
    throw InvalidConnectParamValue("Character Set", name, e.what());
  }
}

// The logon lock for a client library's attach or session begin, which
// go one at a time in the process; none in direct mode, whose attach and
// logon (the transport's connect, negotiation and logon) change only their
// own session and caches that have locks of their own, so that a connect
// never waits for another thread's connect to some other server.
std::unique_lock<TOwnedMutex> LogonLockFor(const TOracleHome& home) {
  if (home.IsDirect()) return {};
  return LockLettingGo(LogonLock());
}

// Errors after which the session is gone or its stream out of step: the
// end of the stream (3113), not connected (3114), lost contact (3135), a
// protocol error (3106), the transport's failures (12152 break not sent,
// 12170 time-out, 12537 closed, 12547 lost contact, 12560 adapter error,
// 12571 packet writer failure).  Direct mode reports its other network and
// protocol failures with a negative code.
constexpr int32_t kConnectionLostCodes[] = {3106, 3113, 3114, 3135, 12152, 12170, 12537, 12547, 12560, 12571};

// In direct mode the connect time-out bounds the whole connect: the session
// set-up after the logon (the NLS settings, the session information block,
// the optimizer mode, the schema) runs against what the logon left of it,
// and a wait past it ends the connect as the opening's time-out does
// (12170).  The bound ends with the object.
class TDirectOpeningRest {
 public:
  TDirectOpeningRest(TOCISvcCtx& ctx, int64_t leftMs) : FCtx(ctx) {
    Set(static_cast<int32_t>(std::clamp<int64_t>(leftMs, 1, INT32_MAX)));
  }
  ~TDirectOpeningRest() {
    try {
      Set(0);
    } catch (...) {  // a service context gone has no bound left to end
    }
  }
  TDirectOpeningRest(const TDirectOpeningRest&) = delete;
  TDirectOpeningRest& operator=(const TDirectOpeningRest&) = delete;

 private:
  // Direct mode's attribute call; its status says nothing worth acting on
  // (a service context that cannot take it has no bound to end).
  void Set(int32_t milliseconds) {
    FCtx.OCI8API->OCIAttrSet(FCtx.Handle, OCI_HTYPE_SVCCTX, &milliseconds, sizeof milliseconds,
                             kDirectAttrOpeningLeft, FCtx.ErrorHandle);
  }
  TOCISvcCtx& FCtx;
};

// Session modes by TConnectMode: OCI_DEFAULT, OCI_SYSOPER, OCI_SYSDBA,
// OCI_SYSASM, OCI_SYSBKP, OCI_SYSDGD, OCI_SYSKMT.
constexpr uint32_t kSessionModes[] = {0, 4, 2, 32768, 131072, 262144, 524288};

// The failover call-back record of attribute 43: the routine, then its
// context.
struct TFailoverRecord {
  int32_t (*Callback)(void* svcCtx, void* envHandle, void* context, uint32_t type, uint32_t event);
  void* Context;
};

int32_t FailoverCallback(void*, void*, void* context, uint32_t, uint32_t event) {
  // The client library calls back inside whatever call met the failover,
  // which let the host's lock go; the settings are SQL of the engine.
  const TKxHostLockRetaken host;
  if (event == kFailoverEnd && context) {
    try {
      static_cast<TOCIConnection*>(context)->ApplyNlsSettings();
    } catch (...) {
    }
  }
  return 0;
}

TKxCommandClass& CommandClassSlot() {
  static TKxCommandClass cls = [] {
    TKxCommandClass c = TKxCommandClass::Base();
    c.Create = nullptr;
    c.SQLInfoClass = TOCISQLInfo::Create;
    c.ParserClass = &TOraParser::Class();
    return c;
  }();
  return cls;
}

}  // namespace

const TKxCommandClass& OCICommandClass() { return CommandClassSlot(); }
void SetOCICommandClass(const TKxCommandClass& commandClass) { CommandClassSlot() = commandClass; }

namespace {

TKxRecordSetClass& RecordSetClassSlot() {
  static TKxRecordSetClass cls;
  return cls;
}

}  // namespace

TKxRecordSetClass OCIRecordSetClass() { return RecordSetClassSlot(); }
void SetOCIRecordSetClass(TKxRecordSetClass recordSetClass) { RecordSetClassSlot() = std::move(recordSetClass); }

namespace {

TKxLoaderClass& LoaderClassSlot() {
  static TKxLoaderClass cls;
  return cls;
}

}  // namespace

TKxLoaderClass OCILoaderClass() { return LoaderClassSlot(); }
void SetOCILoaderClass(TKxLoaderClass loaderClass) { LoaderClassSlot() = std::move(loaderClass); }

TKxTransactionClass OCITransactionClass() {
  return [] { return std::unique_ptr<TKxTransaction>(std::make_unique<TOCITransaction>()); };
}

TKxMetaDataClass TOCIConnection::GetMetaDataClass() { return OCIMetaDataClass(); }

bool IsOraConnectionLostCode(int32_t code) {
  return code < 0 || std::find(std::begin(kConnectionLostCodes), std::end(kConnectionLostCodes), code) !=
                         std::end(kConnectionLostCodes);
}

// ---- construction ----

TOCIConnection::TOCIConnection() {
  AutoCommit = true;
  if (TConnectionList* list = ConnectionList()) list->Add(this);
}

TOCIConnection::~TOCIConnection() {
  try {
    Disconnect();
  } catch (...) {
  }
  if (TConnectionList* list = ConnectionList()) list->Remove(this);
  EndTimeoutThread();
}

void TOCIConnection::InitInternalCommand(TKxCommand* command) { command->SetProp(prpAutoCommit, TVariant(false)); }

TSharedObject* TOCIConnection::CreateObject(uint16_t dataType) {
  switch (dataType) {
    case dtObject: case dtReference: case dtArray: case dtTable: case dtXML: case dtAnyData: {
      TOraObjectLayer* layer = OraObjectLayer();
      if (!layer) throw Exception(SOperationNotSupported);
      return layer->CreateValue(FSvcCtx, dataType, nullptr).Detach();
    }
    default: throw Exception(SInvalidObjectType);
  }
}

// ---- errors ----

void TOCIConnection::RaiseError(const std::string& message) { throw Exception(message); }

void TOCIConnection::CheckOCI() {
  if (FCallStyle != TOCICallStyle::OCI73 && FCallStyle != TOCICallStyle::OCI80) RaiseError(SOCINotInited);
}

void TOCIConnection::CheckOCI73() {
  if (FCallStyle != TOCICallStyle::OCI73) RaiseError(SNeedOCI73);
}

void TOCIConnection::CheckOCI80() {
  if (FCallStyle != TOCICallStyle::OCI80) RaiseError(SNeedOCI80);
}

void TOCIConnection::Check(int32_t status) {
  if (status != OCI_SUCCESS) OraError(FCallStyle, status, true);
}

void TOCIConnection::OraError(TOCICallStyle callStyle, int32_t status, bool useLostConnection) {
  std::string message;
  int32_t code = 0;
  switch (callStyle) {
    case TOCICallStyle::OCI73: {
      code = status == -9 ? -1 : status;
      char buffer[513] = {};
      GetOCI7API()->oerhms(GetLDA(), static_cast<int16_t>(code), buffer, 512);
      message = buffer;
      code = std::abs(code);
      break;
    }
    case TOCICallStyle::OCI80:
      if (!FSvcCtx || !FSvcCtx->OCI8API) RaiseError(SOCINotInited);
      code = FSvcCtx->OCI8API->GetOraErrorText(status, FSvcCtx, message);
      break;
    default: CheckOCI();
  }
  FLastError = code;
  if (callStyle == TOCICallStyle::OCI80 && status == OCI_SUCCESS_WITH_INFO && code != 24344) return;
  while (!message.empty() && static_cast<unsigned char>(message.back()) < 33) message.pop_back();
  // Such a session is never handed out again, whatever becomes of this
  // error: a pool drops it when it comes back.
  if (status != OCI_SUCCESS_WITH_INFO && IsOraConnectionLostCode(code)) IsValid = false;
  EOraError error(code, message);
  bool fail = true;
  // A failure while the session is being opened is the connect's own: the
  // dialogue would reconnect from inside the connect that failed.
  if (useLostConnection && !FConnecting) HandleLostConnection(error, fail);
  if (fail) throw error;
  throw EOraAbort();
}

// ---- home, environment, call style ----

TOracleHome* TOCIConnection::GetHome() {
  if (FSvcCtx && FSvcCtx->Home) return FSvcCtx->Home;
  TOracleHomes* homes = OracleHomes();
  if (!homes) RaiseOCIException(SOCINotInited);
  TOracleHome* home = FDirect ? homes->GetDirectHome() : homes->GetHome(FHomeName);
  home->LoadOCI();
  return home;
}

TOCIEnvironment* TOCIConnection::AcquireEnvironment() {
  TOracleHome* home = GetHome();
  return home->GetEnvironment(false, FUnicodeEnvironment, FDirect ? 0 : FNotificationPort);
}

void TOCIConnection::PrepareCallStyle() {
  FServerVersionFull.clear();
  FServerVersion.clear();
  FServerVersionNumber = 0;
  TOracleHome* home = FSvcCtx->Home;
  if (FCallStyle == TOCICallStyle::None || !HasCallStyle(home->Flags, FCallStyle)) FCallStyle = home->CallStyle;
  FCallStyleCommand = FCallStyle;
  TSSLOptions& ssl = SSLOptions();
  for (std::string* path : {&ssl.CA, &ssl.Cert, &ssl.Key})
    for (char& ch : *path)
      if (ch == '\\') ch = '/';
}

void TOCIConnection::SetCallStyle(TOCICallStyle value) {
  if (value == FCallStyle) return;
  Disconnect();
  FCallStyle = value;
}

void TOCIConnection::SetConnectionType(TConnectionType value) {
  if (FConnected) AccessAssertionFailure();
  FConnectionType = value;
}

// ---- connect ----

void TOCIConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  TOCIEnvironment* environment = AcquireEnvironment();
  FSvcCtx = new TOCISvcCtx(environment, FUseUnicode);
  FSvcCtx->AddRef();
  FConnecting = true;
  const auto started = std::chrono::steady_clock::now();
  try {
    PrepareCallStyle();
    switch (FCallStyle) {
      case TOCICallStyle::OCI73: Logon73(); break;
      case TOCICallStyle::OCI80:
        if (FConnectionType == ctOCIPooled)
          LogonPooled(connectString);
        else
          Logon8();
        break;
      default: CheckOCI();
    }
    FConnected = true;
    {
      std::optional<TDirectOpeningRest> rest;
      if (FDirect && FConnectionTimeout > 0 && FCallStyle == TOCICallStyle::OCI80 && FSvcCtx->OCI8API) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 started);
        rest.emplace(*FSvcCtx, int64_t{FConnectionTimeout} * 1000 - spent.count());
      }
      SetStatementCacheSize();
      TOracleHome* home = FSvcCtx->Home;
      if (HasCallStyle(home->Flags, TOCICallStyle::OCI73) && FCallStyle == TOCICallStyle::OCI80 &&
          FConnectionType == ctDefault && GetServerVersionNumber() >= 8000) {
        TFailoverRecord record{FailoverCallback, this};
        Check(FSvcCtx->OCI8API->OCIAttrSet(FServerHandle, OCI_HTYPE_SERVER, &record, 0, kAttrFailoverCallback,
                                           FSvcCtx->ErrorHandle));
      }
      ApplyNlsSettings();
      LoadSessionInfo();
      SetOptimizerMode();
      if (!FClientIdentifier.empty() && home->Version < 9000) SetClientIdentifierSQL();
      if (!FSchema.empty()) SetCurrentSchema(FSchema);
    }
    FConnecting = false;
    TKxConnection::Connect(connectString);
  } catch (...) {
    FConnecting = false;
    if (FConnected) {
      try {
        Disconnect();
      } catch (...) {
      }
    } else {
      ReleaseSvcCtx();
    }
    throw;
  }
}

void TOCIConnection::ApplyNlsSettings() {
  for (const TNlsSessionParam& nls : FNls)
    if (nls.UserSet) SetSessionParameter(nls.Name, nls.Value);
}

void TOCIConnection::Logon73() {
  TOCI7API* api = GetOCI7API();
  if (!api) RaiseError(SNeedOCI73);
  if (!FLDA) FLDA = std::make_unique<uint8_t[]>(kLDASize);
  if (!FHDA) FHDA = std::make_unique<uint8_t[]>(kHDASize);
  std::memset(FHDA.get(), 0, kHDASize);
  try {
    const int32_t status = api->olog(
        FLDA.get(), FHDA.get(), FUsername.c_str(), -1, FPassword.c_str(), -1, FServer.c_str(), -1, 0);
    Check(status);
    if (FThreadSafety && !IsOCI7ProcessInited.load()) api->InitProcess(true);
  } catch (...) {
    FLDA.reset();
    FHDA.reset();
    throw;
  }
}

void* TOCIConnection::GetLDA() {
  if (FBorrowedLDA) return FBorrowedLDA;
  if (FCallStyle == TOCICallStyle::OCI80 && !FLDA && FConnected && FSvcCtx) {
    auto area = std::make_unique<uint8_t[]>(kLDASize);
    FSvcCtx->GetLda(area.get());
    FLDA = std::move(area);
  }
  return FLDA.get();
}

void TOCIConnection::SetDirectAttributes(void* svcCtxHandle, void* errorHandle, TOCI8API& api) {
  auto set = [&](void* value, uint32_t size, uint32_t attribute) {
    Check(api.OCIAttrSet(svcCtxHandle, OCI_HTYPE_SVCCTX, value, size, attribute, errorHandle));
  };
  int32_t timeout = FConnectionTimeout;
  set(&timeout, sizeof timeout, kDirectAttrConnectTimeout);
  // The name goes first even under "Use Unicode", whose UTF-16 id then
  // replaces the set it named: a name that could not be the session's set
  // is refused either way.
  if (!FCharset.empty())
    SetDirectCharsetName(FCharset, [&] {
      set(const_cast<char*>(FCharset.data()), static_cast<uint32_t>(FCharset.size()), kAttrCharset);
    });
  if (FUseUnicode) {
    int32_t id = kUtf16CharsetId;
    set(&id, sizeof id, kAttrCharsetId);
  } else if (FCharset.empty()) {
    int32_t id = FCharsetId;
    set(&id, sizeof id, kAttrCharsetId);
  }
  int32_t ipVersion = FIPVersion;
  set(&ipVersion, sizeof ipVersion, kDirectAttrIPVersion);
  int32_t scheme = FMinLogonScheme;
  set(&scheme, sizeof scheme, kDirectAttrMinLogonScheme);
  set(IOHandler, 0, kDirectAttrIOHandler);
  set(&HttpOptions(), 0, kDirectAttrHttpOptions);
  set(&ProxyOptions(), 0, kDirectAttrProxyOptions);
  set(&SSLOptions(), 0, kDirectAttrSSLOptions);
}

void TOCIConnection::Logon8() {
  TOCISvcCtx& ctx = *FSvcCtx;
  TOCI8API& api = *ctx.OCI8API;
  TOracleHome* home = ctx.Home;
  if (ctx.Unicode && !FUseUnicode) RaiseError(SUseUnicodeRequired);
  ctx.AllocSvcCtx();
  try {
    if (!FServerHandle) Check(api.OCIHandleAlloc(ctx.EnvHandle, &FServerHandle, OCI_HTYPE_SERVER, 0, nullptr));
    if (!FSessionHandle) Check(api.OCIHandleAlloc(ctx.EnvHandle, &FSessionHandle, OCI_HTYPE_SESSION, 0, nullptr));
    if (!FClientIdentifier.empty() && home->Version >= 9000) {
      const TOCIText text = StringToOCIText(FClientIdentifier, ctx.Unicode);
      Check(api.OCIAttrSet(FSessionHandle, OCI_HTYPE_SESSION, const_cast<void*>(text.Ptr()), text.Size(),
                           OCI_ATTR_CLIENT_IDENTIFIER, ctx.ErrorHandle));
    }
    // LogonLock covers the two calls alone; their statuses are checked after
    // it is left, so that the lost-connection dialogue may connect again.
    int32_t status;
    {
      const TOCIText server = StringToOCIText(FServer, ctx.Unicode);
      const auto logon = LogonLockFor(*home);
      const TOCIBlockingCall call(ctx);
      status = api.OCIServerAttach(FServerHandle, ctx.ErrorHandle, server.Ptr(), static_cast<int32_t>(server.Size()),
                                   0);
    }
    Check(status);
    try {
      if (HasCallStyle(home->Flags, TOCICallStyle::OCI73)) {
        const TOCIText name = StringToOCIText(FInternalName, ctx.Unicode);
        Check(api.OCIAttrSet(FServerHandle, OCI_HTYPE_SERVER, const_cast<void*>(name.Ptr()), name.Size(),
                             kAttrInternalName, ctx.ErrorHandle));
      }
      Check(api.OCIAttrSet(ctx.Handle, OCI_HTYPE_SVCCTX, FServerHandle, 0, kAttrServer, ctx.ErrorHandle));
      uint32_t credentials = kCredExt;
      if (!FUsername.empty()) {
        const TOCIText user = StringToOCIText(FUsername, ctx.Unicode);
        Check(api.OCIAttrSet(FSessionHandle, OCI_HTYPE_SESSION, const_cast<void*>(user.Ptr()), user.Size(),
                             OCI_ATTR_USERNAME, ctx.ErrorHandle));
        const TOCIText password = StringToOCIText(FPassword, ctx.Unicode);
        Check(api.OCIAttrSet(FSessionHandle, OCI_HTYPE_SESSION, const_cast<void*>(password.Ptr()), password.Size(),
                             OCI_ATTR_PASSWORD, ctx.ErrorHandle));
        credentials = kCredRdbms;
      }
      uint32_t mode = FConnectMode < std::size(kSessionModes) ? kSessionModes[FConnectMode] : 0;
      if (FStatementCache && HasCallStyle(home->Flags, TOCICallStyle::OCI73) && home->Version > 9200)
        mode |= kStmtCacheMode;
      if (FDirect) SetDirectAttributes(ctx.Handle, ctx.ErrorHandle, api);
      {
        const auto logon = LogonLockFor(*home);
        const TOCIBlockingCall call(ctx);
        status = api.OCISessionBegin(ctx.Handle, ctx.ErrorHandle, FSessionHandle, credentials, mode);
      }
      Check(status);
      Check(api.OCIAttrSet(ctx.Handle, OCI_HTYPE_SVCCTX, FSessionHandle, 0, kAttrSession, ctx.ErrorHandle));
      if (HasCallStyle(home->Flags, TOCICallStyle::OCI73) && GetServerVersionNumber() < 8000)
        FCallStyleCommand = TOCICallStyle::OCI73;
    } catch (...) {
      if (FServerHandle) OCIBlocking(ctx, [&] { return api.OCIServerDetach(FServerHandle, ctx.ErrorHandle, 0); });
      throw;
    }
  } catch (...) {
    if (FSessionHandle) api.OCIHandleFree(FSessionHandle, OCI_HTYPE_SESSION);
    if (FServerHandle) api.OCIHandleFree(FServerHandle, OCI_HTYPE_SERVER);
    FSessionHandle = nullptr;
    FServerHandle = nullptr;
    ctx.FreeSvcCtx();
    throw;
  }
}

void TOCIConnection::LogonPooled(const std::string& poolName) {
  CheckOCI80();
  TOCISvcCtx& ctx = *FSvcCtx;
  TOCI8API& api = *ctx.OCI8API;
  FPoolName = poolName;
  if (ctx.Unicode && !FUseUnicode) RaiseError(SUseUnicodeRequired);
  try {
    if (!FAuthHandle) Check(api.OCIHandleAlloc(ctx.EnvHandle, &FAuthHandle, OCI_HTYPE_SESSION, 0, nullptr));
    const TOCIText user = StringToOCIText(FUsername, ctx.Unicode);
    Check(api.OCIAttrSet(FAuthHandle, OCI_HTYPE_SESSION, const_cast<void*>(user.Ptr()), user.Size(),
                         OCI_ATTR_USERNAME, ctx.ErrorHandle));
    const TOCIText password = StringToOCIText(FPassword, ctx.Unicode);
    Check(api.OCIAttrSet(FAuthHandle, OCI_HTYPE_SESSION, const_cast<void*>(password.Ptr()), password.Size(),
                         OCI_ATTR_PASSWORD, ctx.ErrorHandle));
    ctx.AllocPooledSvcCtx(FPoolName, FAuthHandle);
  } catch (...) {
    if (FAuthHandle) api.OCIHandleFree(FAuthHandle, OCI_HTYPE_SESSION);
    FAuthHandle = nullptr;
    throw;
  }
}

// ---- disconnect ----

void TOCIConnection::BeginCloseBound() {
  if (FCloseBound || !FConnected || !FSvcCtx || !FSvcCtx->Home || !FSvcCtx->Home->IsDirect() || !FSvcCtx->Handle)
    return;
  int32_t milliseconds = kDirectCloseBoundMs;
  FCloseBound = FSvcCtx->OCI8API->OCIAttrSet(FSvcCtx->Handle, OCI_HTYPE_SVCCTX, &milliseconds, sizeof milliseconds,
                                             kDirectAttrOpeningLeft, FSvcCtx->ErrorHandle) == OCI_SUCCESS;
}

void TOCIConnection::EndCloseBound() {
  if (!FCloseBound) return;
  FCloseBound = false;
  if (!FSvcCtx || !FSvcCtx->Handle) return;
  int32_t none = 0;
  // A service context that cannot take it has no bound left to end.
  FSvcCtx->OCI8API->OCIAttrSet(FSvcCtx->Handle, OCI_HTYPE_SVCCTX, &none, sizeof none, kDirectAttrOpeningLeft,
                               FSvcCtx->ErrorHandle);
}

void TOCIConnection::Disconnect() { EndConnection(false); }

void TOCIConnection::DisconnectAfterRollback() { EndConnection(true); }

void TOCIConnection::EndConnection(bool settled) {
  if (!FConnected) return;
  // The bound goes with the service context the disconnect frees: nothing
  // is left for EndCloseBound to end.
  BeginCloseBound();
  FCloseBound = false;
  FConnected = false;
  std::exception_ptr failure;
  if (TOraObjectLayer* layer = OraObjectLayer(); layer && FSvcCtx) layer->ClearTypes(FSvcCtx, FDetachTypesOnDisconnect);
  if (FSvcCtx) {
    try {
      EndSession(settled);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ReleaseSvcCtx();
  NativeConnection = true;
  ClearSessionFacts();
  if (failure) std::rethrow_exception(failure);
}

bool TOCIConnection::RollbackBeforeLogoff() {
  TOCISvcCtx& ctx = *FSvcCtx;
  try {
    int32_t status = OCI_ERROR;
    if (FCallStyle == TOCICallStyle::OCI73) {
      TOCI7API* api = GetOCI7API();
      if (api && api->orol && FLDA) status = api->orol(FLDA.get());
    } else if (ctx.OCI8API && ctx.Handle && ctx.ErrorHandle) {
      TOCI8API& api = *ctx.OCI8API;
      status = OCIBlocking(ctx, [&] { return api.OCITransRollback(ctx.Handle, ctx.ErrorHandle, 0); });
    }
    return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO;
  } catch (...) {
    return false;
  }
}

void TOCIConnection::EndSession(bool settled) {
  TOCISvcCtx& ctx = *FSvcCtx;
  // A logoff commits what the session left open: only a session rolled
  // back (here or by the caller) is logged off; any other is dropped, and
  // the server rolls back a session whose connection went away.
  auto rolledBackNow = [&] { return NativeConnection && IsValid && (settled || RollbackBeforeLogoff()); };
  switch (FCallStyle) {
    case TOCICallStyle::OCI73: {
      // The Oracle 7 interface has no detach: its logoff is the only call
      // that frees a session.  A session whose line is lost commits nothing
      // at its logoff, so that one still goes; one still reachable that
      // was not rolled back is left as it is and ends with the process's
      // connection.
      const bool logoff = rolledBackNow() || (NativeConnection && !IsValid && IsOraConnectionLostCode(FLastError));
      try {
        if (logoff && FLDA)
          Check(GetOCI7API()->ologof(FLDA.get()));
      } catch (...) {
        FHDA.reset();
        FLDA.reset();
        FBorrowedLDA = nullptr;
        throw;
      }
      FHDA.reset();
      FLDA.reset();
      FBorrowedLDA = nullptr;
      break;
    }
    case TOCICallStyle::OCI80: {
      StopTimeoutThread();
      const bool logoff = rolledBackNow();
      TOCI8API& api = *ctx.OCI8API;
      std::exception_ptr failure;
      // A session that ends is not to be reconnected: its statuses skip the
      // lost-connection dialogue.
      auto check = [&](int32_t status) {
        if (status != OCI_SUCCESS) OraError(FCallStyle, status, false);
      };
      auto blocking = [&ctx](auto&& call) { return OCIBlocking(ctx, call); };
      try {
        if (FConnectionType == ctOCIPooled) {
          // A session that was not rolled back leaves its pool for good.
          const uint32_t mode = logoff ? 0 : kSessionReleaseDrop;
          check(blocking([&] { return api.OCISessionRelease(ctx.Handle, ctx.ErrorHandle, nullptr, 0, mode); }));
          ctx.FreeSvcCtx();
        } else if (NativeConnection) {
          // A session end that failed (a server that did not answer in
          // time) still detaches and frees what the connection holds.
          // Detaching without the session end drops the session.
          std::exception_ptr ended;
          try {
            if (ctx.ErrorHandle && logoff)
              check(blocking([&] { return api.OCISessionEnd(ctx.Handle, ctx.ErrorHandle, FSessionHandle, 0); }));
          } catch (...) {
            ended = std::current_exception();
          }
          if (FServerHandle) check(blocking([&] { return api.OCIServerDetach(FServerHandle, ctx.ErrorHandle, 0); }));
          ctx.FreeSvcCtx();
          if (ended) std::rethrow_exception(ended);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      for (auto [handle, type] : {std::pair{&FAuthHandle, OCI_HTYPE_SESSION}, std::pair{&FSessionHandle, OCI_HTYPE_SESSION},
                                  std::pair{&FServerHandle, OCI_HTYPE_SERVER}}) {
        if (*handle) {
          try {
            api.OCIHandleFree(*handle, type);
          } catch (...) {
          }
          *handle = nullptr;
        }
      }
      FLDA.reset();
      if (failure) std::rethrow_exception(failure);
      break;
    }
    default: CheckOCI();
  }
}

void TOCIConnection::ReleaseSvcCtx() {
  if (!FSvcCtx) return;
  TOCISvcCtx* ctx = FSvcCtx;
  FSvcCtx = nullptr;
  ctx->ReleaseRef();
}

void TOCIConnection::ClearSessionFacts() {
  FServerVersionFull.clear();
  FServerVersion.clear();
  FServerVersionNumber = 0;
  FCachedSchema.clear();
  FCachedSessionUser.clear();
  FMaxStringSize = 0;
  FCharsetId = 0;
  FSessionCharsetId = 0;
  if (FCharLengthAuto) FCharLength = 0;
  for (TNlsSessionParam& nls : FNls)
    if (!nls.UserSet) nls.Value.clear();
}

// ---- sharing ----

void TOCIConnection::SetSvcCtx(TOCISvcCtx* value) {
  if (value == FSvcCtx) return;
  Disconnect();
  ReleaseSvcCtx();
  if (value) value->AddRef();
  FSvcCtx = value;
  NativeConnection = value == nullptr;
  FConnected = value != nullptr && value->Handle != nullptr;
  FCallStyleCommand = FCallStyle;
}

void TOCIConnection::SetLDA(void* area) {
  if (area && area == GetLDA()) return;
  Disconnect();
  FBorrowedLDA = area;
  NativeConnection = area == nullptr;
  FCallStyleCommand = FCallStyle;
  if (!area) {
    FConnected = false;
    return;
  }
  // The Oracle 7 calls reach their table through a service context.
  if (!FSvcCtx) {
    FSvcCtx = new TOCISvcCtx(AcquireEnvironment(), FUseUnicode);
    FSvcCtx->AddRef();
  }
  if (FCallStyle == TOCICallStyle::OCI80) {
    if (!FSvcCtx->Handle) FSvcCtx->AllocSvcCtx();
    FSvcCtx->SetLda(area);
  }
  FConnected = true;
}

void TOCIConnection::SetNonBlocking(bool value) {
  if (!FConnected) return;
  if (FCallStyle != TOCICallStyle::OCI73) {
    CheckOCI();
    return;
  }
  TOCI7API* api = GetOCI7API();
  if (!api) RaiseError(SNeedOCI73);
  Check(value ? api->onbset(GetLDA()) : api->onbclr(GetLDA()));
}

void TOCIConnection::Assign(TKxConnection* source) {
  TKxConnection::Assign(source);
  auto* other = dynamic_cast<TOCIConnection*>(source);
  if (!other) return;
  FThreadSafety = other->FThreadSafety;
  FConnectMode = other->FConnectMode;
  FEnableIntegers = other->FEnableIntegers;
  FEnableLargeInt = other->FEnableLargeInt;
  FEnableOraNumber = other->FEnableOraNumber;
  FUnicodeClob = other->FUnicodeClob;
  FConnectionTimeout = other->FConnectionTimeout;
  FStatementCache = other->FStatementCache;
  FStatementCacheSize = other->FStatementCacheSize;
  FHomeName = other->FHomeName;
  FDirect = other->FDirect;
  FIPVersion = other->FIPVersion;
  FMinLogonScheme = other->FMinLogonScheme;
  FConnectionType = other->FConnectionType;
  FClientIdentifier = other->FClientIdentifier;
  FOptimizerMode = other->FOptimizerMode;
  FSchema = other->FSchema;
  FTimeStampAsString = other->FTimeStampAsString;
  FIntervalAsString = other->FIntervalAsString;
  FIntegerPrecision = other->FIntegerPrecision;
  FFloatPrecision = other->FFloatPrecision;
  FSmallIntPrecision = other->FSmallIntPrecision;
  FLargeIntPrecision = other->FLargeIntPrecision;
  FBCDPrecision = other->FBCDPrecision;
  FFmtBCDPrecision = other->FFmtBCDPrecision;
  FCharset = other->FCharset;
  FCharLength = other->FCharLength;
  FCharLengthAuto = other->FCharLengthAuto;
  FUseUnicode = other->FUseUnicode;
  FUnicodeAsNational = other->FUnicodeAsNational;
  for (size_t i = 0; i < FNls.size(); ++i) {
    FNls[i].Value = other->FNls[i].Value;
    FNls[i].UserSet = other->FNls[i].UserSet;
  }
}

void TOCIConnection::AssignConnect(TKxConnection* source) {
  if (source == this) return;
  Disconnect();
  auto* other = dynamic_cast<TOCIConnection*>(source);
  if (!other) {
    SetSvcCtx(nullptr);
    return;
  }
  FCallStyle = other->FCallStyle;
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: SetSvcCtx(other->FSvcCtx); break;
    case TOCICallStyle::OCI73:
      SetSvcCtx(other->FSvcCtx);
      SetLDA(other->GetLDA());
      break;
    default: CheckOCI();
  }
  Assign(other);
  FCachedSchema = other->FCachedSchema;
  FCachedSessionUser = other->FCachedSessionUser;
  FCharsetId = other->FCharsetId;
  FMaxStringSize = other->FMaxStringSize;
  GetInternalTransaction()->AssignConnect(other->GetInternalTransaction());
}

// ---- password ----

void TOCIConnection::ChangePassword(const std::string& newPassword) {
  TOCISvcCtx* ctx = FSvcCtx;
  const bool temporary = !FConnected || !ctx;
  void* serverHandle = FServerHandle;
  void* sessionHandle = FSessionHandle;
  if (temporary) {
    ctx = new TOCISvcCtx(AcquireEnvironment(), FUseUnicode);
    ctx->AddRef();
    serverHandle = sessionHandle = nullptr;
  }
  TOCI8API& api = *ctx->OCI8API;
  auto check = [&](int32_t status) { api.CheckOCIStatus(status, ctx); };
  auto blocking = [ctx](auto&& call) { return OCIBlocking(*ctx, call); };
  std::exception_ptr failure;
  try {
    const bool unicode = ctx->Unicode;
    if (temporary) {
      ctx->AllocSvcCtx();
      check(api.OCIHandleAlloc(ctx->EnvHandle, &serverHandle, OCI_HTYPE_SERVER, 0, nullptr));
      check(api.OCIHandleAlloc(ctx->EnvHandle, &sessionHandle, OCI_HTYPE_SESSION, 0, nullptr));
      const TOCIText server = StringToOCIText(FServer, unicode);
      check(blocking([&] {
        return api.OCIServerAttach(serverHandle, ctx->ErrorHandle, server.Ptr(), static_cast<int32_t>(server.Size()),
                                   0);
      }));
      check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, serverHandle, 0, kAttrServer, ctx->ErrorHandle));
      check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, sessionHandle, 0, kAttrSession, ctx->ErrorHandle));
      if (ctx->Home->IsDirect()) {
        int32_t timeout = FConnectionTimeout;
        check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, &timeout, 4, kDirectAttrConnectTimeout,
                             ctx->ErrorHandle));
        if (!FCharset.empty())
          SetDirectCharsetName(FCharset, [&] {
            check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, const_cast<char*>(FCharset.data()),
                                 static_cast<uint32_t>(FCharset.size()), kAttrCharset, ctx->ErrorHandle));
          });
        if (FUseUnicode) {
          int32_t id = kUtf16CharsetId;
          check(api.OCIAttrSet(ctx->Handle, OCI_HTYPE_SVCCTX, &id, 4, kAttrCharsetId, ctx->ErrorHandle));
        }
      }
    }
    const TOCIText user = StringToOCIText(FUsername, unicode);
    const TOCIText oldPassword = StringToOCIText(FPassword, unicode);
    const TOCIText password = StringToOCIText(newPassword, unicode);
    check(blocking([&] {
      return api.OCIPasswordChange(ctx->Handle, ctx->ErrorHandle, user.Ptr(), user.Size(), oldPassword.Ptr(),
                                   oldPassword.Size(), password.Ptr(), password.Size(), kAuthMode);
    }));
  } catch (...) {
    failure = std::current_exception();
  }
  if (temporary) {
    try {
      if (sessionHandle && ctx->Handle)
        blocking([&] { return api.OCISessionEnd(ctx->Handle, ctx->ErrorHandle, sessionHandle, 0); });
      if (serverHandle) blocking([&] { return api.OCIServerDetach(serverHandle, ctx->ErrorHandle, 0); });
      if (sessionHandle) api.OCIHandleFree(sessionHandle, OCI_HTYPE_SESSION);
      if (serverHandle) api.OCIHandleFree(serverHandle, OCI_HTYPE_SERVER);
    } catch (...) {
    }
    ctx->ReleaseRef();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- lock ----

void TOCIConnection::Lock() {
  if (FThreadSafety) FConnectionLock.lock();
}

void TOCIConnection::Unlock() {
  if (FThreadSafety) FConnectionLock.unlock();
}

// ---- ping, validity, break, time-out ----

bool TOCIConnection::CanPing() {
  // An Oracle 7 session has no service-context handle to ping.
  if (FCallStyle != TOCICallStyle::OCI80) return false;
  TOracleHome* home = GetHome();
  return home->Flags != CallStyleBit(TOCICallStyle::OCI80) && home->Version >= 10200 &&
         FServerVersionNumber >= 10200;
}

void TOCIConnection::OCIPingSession() {
  TOCISvcCtx& ctx = *FSvcCtx;
  Check(OCIBlocking(ctx, [&] { return ctx.OCI8API->OCIPing(ctx.Handle, ctx.ErrorHandle, 0); }));
}

void TOCIConnection::Ping() {
  if (!FConnected || !FSvcCtx) RaiseError(SConnectionClosed);
  GetServerVersionNumber();
  if (CanPing())
    OCIPingSession();
  else
    ExecSessionSQL(kOraPingSQL);
}

void TOCIConnection::CheckIsValid() {
  if (!IsValid) return;
  try {
    if (!FConnected || !FSvcCtx) throw Exception(SConnectionClosed);
    if (CanPing())
      OCIPingSession();
    else
      GetInternalTransaction()->Commit();
  } catch (...) {
    IsValid = false;
  }
}

void TOCIConnection::BreakExec() {
  if (!FConnected || !FSvcCtx) return;
  switch (FCallStyle) {
    case TOCICallStyle::OCI73:
      Check(GetOCI7API()->obreak(GetLDA()));
      break;
    case TOCICallStyle::OCI80: {
      TOCISvcCtx& ctx = *FSvcCtx;
      Check(OCIBlocking(ctx, [&] { return ctx.OCI8API->OCIBreak(ctx.Handle, ctx.ErrorHandle); }));
      break;
    }
    default: CheckOCI();
  }
}

void TOCIConnection::StartTimeoutThread(int32_t seconds) {
  if (FCallStyle != TOCICallStyle::OCI80) return;
  if (!FTimeoutThread)
    FTimeoutThread = std::make_unique<TTimeoutThread>([this] {
      // Runs under the thread's lock, which the disconnect's disarm waits
      // for: the service context cannot go while this runs.
      TOCISvcCtx* ctx = FSvcCtx;
      if (ctx && ctx->Handle) ctx->OCI8API->OCIBreak(ctx->Handle, ctx->ErrorHandle);
    });
  FTimeoutThread->Start(seconds);
}

void TOCIConnection::StopTimeoutThread() {
  if (FTimeoutThread) FTimeoutThread->Stop();
}

void TOCIConnection::EndTimeoutThread() { FTimeoutThread.reset(); }

}  // namespace kx
