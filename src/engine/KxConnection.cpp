/*
 * Holds a connection's settings and the objects made for it on demand, and runs the reconnect
 * dialogue after a lost session. SetProp and GetProp treat a few codes themselves and send the
 * rest through PropField, which maps a code to a pointer into the connection or its option
 * objects. HandleLostConnection loops between OnError and Connect until the callback gives up or
 * the session is back. Internal commands circulate through a single cache slot under FLock, and
 * ReturnToPool gives up the connection itself.
 */
#include "engine/KxConnection.h"

#include <algorithm>
#include <variant>

#include "core/KxFunctions.h"
#include "core/KxTime.h"

namespace kx {

// A setting that SetProp and GetProp move as it stands: its field, and
// whether GetProp answers it.
struct TKxConnection::TPropField {
  // The empty alternative means that the code is unknown. The pointers reach into live objects, so
  // a TPropField is to be used at once and not kept.
  std::variant<std::monostate, std::string*, bool*, int32_t*, uint8_t*> Field;
  bool Readable = true;
};

namespace {

using TPropField = TKxConnection::TPropField;

void SetField(const TPropField& f, const TVariant& value) {
  // get_if answers null for all but the held alternative, so at most one of these four lines
  // writes.
  if (auto p = std::get_if<std::string*>(&f.Field)) **p = value.AsString();
  if (auto p = std::get_if<bool*>(&f.Field)) **p = value.AsBoolean();
  if (auto p = std::get_if<int32_t*>(&f.Field)) **p = value.AsInt32();
  // Enumerations keep the low 8 bits of the value.
  if (auto p = std::get_if<uint8_t*>(&f.Field)) **p = static_cast<uint8_t>(value.AsInt64());
}

TVariant GetField(const TPropField& f) {
  if (auto p = std::get_if<std::string*>(&f.Field)) return TVariant::FromUtf8(**p);
  if (auto p = std::get_if<bool*>(&f.Field)) return TVariant(**p);
  if (auto p = std::get_if<int32_t*>(&f.Field)) return TVariant(**p);
  if (auto p = std::get_if<uint8_t*>(&f.Field)) return TVariant(static_cast<int32_t>(**p));
  return TVariant();
}

// The one-byte view of an 8-bit enumeration field.
template <typename E>
uint8_t* ByteOf(E& field) {
  // The field is read and written through a byte pointer, so a wider enumeration would be changed
  // only in part; this stops it at compile time.
  static_assert(sizeof(E) == 1);
  return reinterpret_cast<uint8_t*>(&field);
}

}  // namespace

std::string ExtractFieldName(const std::string& fields, int32_t& pos) {
  const int32_t length = static_cast<int32_t>(fields.size());
  // For "ID; NAME" and position 1 the scan stops at 3, giving "ID" and position 4; the next call
  // gives "NAME" and position 9, one past the end. A caller can therefore loop while the position
  // is within the length. A start below 1 counts as 1, and one past the end gives an empty name.
  const int32_t start = std::max(pos, 1);
  int32_t i = start;
  while (i <= length && fields[static_cast<size_t>(i - 1)] != ';') ++i;
  std::string result =
      start <= length ? TrimText(std::string_view(fields).substr(static_cast<size_t>(start - 1),
                                                                 static_cast<size_t>(i - start)))
                      : std::string();
  pos = i <= length ? i + 1 : i;
  return result;
}

TKxConnection::TKxConnection()
    : FHttpOptions(std::make_unique<THttpOptions>()),
      FProxyOptions(std::make_unique<TProxyOptions>()),
      FSSLOptions(std::make_unique<TSSLOptions>()) {}

TKxConnection::~TKxConnection() {
  // In the order of the design: the transaction first, the cached command
  // last.
  FInternalTransaction.reset();
  // The explicit resets are needed because members would otherwise be destroyed in reverse order
  // of declaration, the option objects first.
  FSQLInfo.reset();
  FSSLOptions.reset();
  FHttpOptions.reset();
  FProxyOptions.reset();
  FMapRules.reset();
  FCachedCommand.reset();
  SecureWipe(FPassword);
}

std::unique_ptr<TSQLInfo> TKxConnection::CreateSQLInfo() {
  const TKxCommandClass& cls = GetCommandClass();
  return cls.SQLInfoClass(cls.ParserClass);
}

std::unique_ptr<TKxMapRules> TKxConnection::CreateMapRules() { return GetMapRulesClass()(); }

TKxTransaction* TKxConnection::GetInternalTransaction() {
  if (!FInternalTransaction) {
    FInternalTransaction = GetTransactionClass()();
    FInternalTransaction->AddConnection(this);
  }
  return FInternalTransaction.get();
}

TKxMapRules* TKxConnection::GetMapRules() {
  if (!FMapRules) FMapRules = CreateMapRules();
  return FMapRules.get();
}

TSQLInfo* TKxConnection::GetSQLInfo() {
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

void TKxConnection::HandleLostConnection(const Exception& e, bool& fail) {
  // Set while a callback, Disconnect or Connect runs, so that an error inside them does not start
  // a second dialogue.
  if (InProcessError) return;
  int32_t attempt = 0;
  for (;;) {
    // These locals start afresh each round, so the callback must set reexecute and cause again
    // every time. If it asks for a reconnect at attempt 0 and Connect fails, it is asked again
    // with attempt 1 and reconnect already true; clearing it then leads to OnReconnectError and
    // the end of the loop.
    bool reconnect = attempt > 0;
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
    if (OnError) {
      InProcessError = true;
      try {
        OnError(e, fail, reconnect, reexecute, attempt, cause);
      } catch (...) {
        InProcessError = false;
        throw;
      }
      InProcessError = false;
    }
    if (reconnect) {
      Reconnected = false;
      InProcessError = true;
      if (attempt == 0) {
        try {
          TVariant timeout;
          // The old value is put back on both paths, as the shortened time-out is meant for the
          // disconnect alone. The base SetProp ignores this code, so it takes effect only where a
          // dialect overrides it.
          GetProp(prpConnectionTimeout, timeout);
          SetProp(prpConnectionTimeout, TVariant(int32_t{1}));
          try {
            Disconnect();
          } catch (...) {
            SetProp(prpConnectionTimeout, timeout);
            throw;
          }
          SetProp(prpConnectionTimeout, timeout);
        } catch (...) {
        }
      }
      try {
        Connect(std::string());
        if (OnReconnectSuccess) OnReconnectSuccess();
        // Set last: an exception from OnReconnectSuccess also counts as a failed attempt, and the
        // loop goes on.
        Reconnected = true;
      } catch (...) {
      }
      InProcessError = false;
      // Thrown outside the try blocks, whose handlers would swallow it, and after InProcessError
      // is cleared, so that a loss during the repeated operation is handled again.
      if (reexecute && Reconnected) throw EFailOver(cause);
      ++attempt;
    }
    if (!reconnect && attempt > 0 && !Reconnected && OnReconnectError) {
      InProcessError = true;
      // GetConnected answers true for the length of the callback and false afterwards, whatever
      // the callback did.
      FConnected = true;
      try {
        OnReconnectError();
      } catch (...) {
      }
      FConnected = false;
      InProcessError = false;
    }
    if (!reconnect || Reconnected) break;
  }
}

void TKxConnection::Connect(const std::string&) {
  FConnectTime = GetTickCountMs();
  IsValid = true;
}

// The isolation level, AutoCommit, ConvertEOL and the two reconnect callbacks are not copied and
// keep their present values here.
void TKxConnection::Assign(TKxConnection* source) {
  FServer = source->FServer;
  FUsername = source->FUsername;
  AssignSecret(FPassword, source->FPassword);
  FEnableBCD = source->FEnableBCD;
  FEnableFMTBCD = source->FEnableFMTBCD;
  FTimeKind = source->FTimeKind;
  OnError = source->OnError;
  IOHandler = source->IOHandler;
  FHttpOptions->Assign(source->FHttpOptions.get());
  FProxyOptions->Assign(source->FProxyOptions.get());
  FSSLOptions->Assign(source->FSSLOptions.get());
}

void TKxConnection::ReturnToPool() {
  if (!Pool) AccessAssertionFailure();
  // Dropped before the hand-over, so the former user's callback is not called for the next one.
  OnError = nullptr;
  // Once the pool has the connection, another caller may take it out and
  // free it at once: nothing of it is read after the hand-over.
  TKxIOHandler* handler = IOHandler;
  const bool kept = Pool->ReturnConnection(this);
  // A pooled connection comes back many times: listed once, the handler's
  // list does not grow with every hand-back.
  if (kept && handler) {
    const std::vector<TKxObject*> listed = handler->Clients();
    if (std::find(listed.begin(), listed.end(), this) == listed.end())
      TKxIOHandlerUtils::RegisterClient(handler, this);
  }
}

TKxConnection::TPropField TKxConnection::PropField(int32_t prop) {
  TPropField f;
  THttpOptions& http = *FHttpOptions;
  TProxyOptions& proxy = *FProxyOptions;
  TSSLOptions& ssl = *FSSLOptions;
  switch (prop) {
    case prpAutoCommit: f.Field = &AutoCommit; break;
    case prpConvertEOL: f.Field = &ConvertEOL; break;
    case prpShareObjectInstances: f.Field = &FShareObjectInstances; break;
    // Not readable: SetProp stores the value, but GetProp answers false for this code and leaves
    // the caller's variant unchanged. The accessor EnableBCD reads it.
    case prpEnableBCD: f = {&FEnableBCD, false}; break;
    case prpEnableFMTBCD: f = {&FEnableFMTBCD, false}; break;
    case prpDefaultSortType: f = {&FDefaultSortType, false}; break;
    case prpUseHttp: f.Field = &http.Enabled; break;
    case prpHttpUrl: f.Field = &http.Url; break;
    case prpHttpUsername: f.Field = &http.Username; break;
    case prpHttpPassword: f.Field = &http.Password; break;
    case prpHttpTrustServerCertificate: f.Field = &http.TrustServerCertificate; break;
    case prpProxyHostname: f.Field = &proxy.Hostname; break;
    case prpProxyPort: f.Field = &proxy.Port; break;
    case prpProxyUsername: f.Field = &proxy.Username; break;
    case prpProxyPassword: f.Field = &proxy.Password; break;
    case prpProxySocksVersion: f.Field = ByteOf(proxy.SocksVersion); break;
    case prpProxyResolveDNS: f.Field = &proxy.ResolveDNS; break;
    case prpUseSSL: f.Field = &ssl.Enabled; break;
    case prpSSLCA: f.Field = &ssl.CA; break;
    case prpSSLCert: f.Field = &ssl.Cert; break;
    case prpSSLKey: f.Field = &ssl.Key; break;
    case prpSSLCipher: f.Field = &ssl.Cipher; break;
    case prpSSLIgnoreServerCertificateValidity: f.Field = &ssl.IgnoreServerCertificateValidity; break;
    case prpSSLIgnoreServerCertificateConstraints: f.Field = &ssl.IgnoreServerCertificateConstraints; break;
    case prpSSLTrustServerCertificate: f.Field = &ssl.TrustServerCertificate; break;
    case prpSSLIgnoreServerCertificateInsecurity: f.Field = &ssl.IgnoreServerCertificateInsecurity; break;
    case prpTimeKind: f.Field = ByteOf(FTimeKind); break;
    default: break;
  }
  return f;
}

bool TKxConnection::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    // These codes go through the virtual setters instead of PropField, so a dialect's override
    // sees the change.
    case prpUsername: SetUsername(value.AsString()); return true;
    case prpPassword: {
      std::string text = value.AsString();
      // Declared after text and so destroyed before it, while the characters still exist, even
      // when SetPassword throws.
      TWipeOnExit textWipe(text);
      SetPassword(text);
      return true;
    }
    case prpServer: SetServer(value.AsString()); return true;
    case prpConnectionTimeout: return true;
    case prpIsolationLevel:
      // Only the low 8 bits count: 258 becomes 2.
      SetIsolationLevel(static_cast<TKxIsolationLevel>(static_cast<uint8_t>(value.AsInt64())));
      return true;
    default: break;
  }
  const TPropField f = PropField(prop);
  if (std::holds_alternative<std::monostate>(f.Field)) return false;
  SetField(f, value);
  return true;
}

bool TKxConnection::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpUsername: value = TVariant::FromUtf8(FUsername); return true;
    case prpPassword: value = TVariant::FromUtf8(FPassword); return true;
    case prpServer: value = TVariant::FromUtf8(FServer); return true;
    case prpConnectionTimeout: case prpMaxStringSize: value = TVariant(int32_t{0}); return true;
    case prpIsolationLevel: value = TVariant(static_cast<int32_t>(FIsolationLevel)); return true;
    default: break;
  }
  const TPropField f = PropField(prop);
  if (std::holds_alternative<std::monostate>(f.Field) || !f.Readable) return false;
  value = GetField(f);
  return true;
}

std::unique_ptr<TKxCommand> TKxConnection::CreateInternalCommand() {
  std::unique_ptr<TKxCommand> command = GetInternalCommandClass().Create();
  // The connection is set first, so an InitInternalCommand override can already use it.
  command->SetConnection(this);
  InitInternalCommand(command.get());
  return command;
}

std::unique_ptr<TKxCommand> TKxConnection::GetInternalCommand() {
  // The lock stays held while a new command is created and initialised. std::mutex is not
  // recursive, so an override called from here must not get or release an internal command on the
  // same thread.
  std::lock_guard<std::mutex> guard(FLock);
  if (FCachedCommand) {
    // Moving out empties the slot, so a cached command has one user at a time.
    if (IsInternalCommandReusable(FCachedCommand.get())) return std::move(FCachedCommand);
    FCachedCommand.reset();
  }
  return CreateInternalCommand();
}

void TKxConnection::ReleaseInternalCommand(std::unique_ptr<TKxCommand>& command) {
  if (!command) return;
  std::lock_guard<std::mutex> guard(FLock);
  // The first command returned fills the slot; a second one returned before the slot is emptied is
  // freed here, with the lock held.
  if (FCachedCommand)
    command.reset();
  else
    FCachedCommand = std::move(command);
}

}  // namespace kx
