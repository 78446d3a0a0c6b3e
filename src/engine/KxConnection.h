// The database-neutral server connection.
//
// TKxConnection keeps the credentials, the transport option objects and the
// behaviour flags that commands, record sets and the type mapping read
// through property codes (KxProps.h).  It owns its internal transaction
// (which lists the connection), its SQL info, its data-type mapping rules, a
// lock and a one-slot cache of internal commands; it runs the lost-connection
// dialogue with the error callback; and it hands a pooled connection back to
// its pool.  Everything that talks to a server is abstract: a dialect (the
// Oracle connection) derives from it, and everything above the engine
// reaches a connection only through the operations here.
//
// Class references: a connection class names its command, record-set,
// transaction, loader and metadata classes through the Get...Class
// operations.  The internal transaction and the mapping rules are made from
// them on first use, since a constructor cannot ask its derived class; a
// concrete class calls Disconnect in its own destructor, since this one
// cannot reach the derived Disconnect either.
//
// A connection is used by one thread at a time.  Its lock guards only the
// cached internal command; the SQL info is made on first use without it.
// HandleLostConnection guards against re-entry from the same thread, not
// against other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxVariant.h"
#include "crypto/KxSecureWipe.h"
#include "engine/KxCommand.h"
#include "engine/KxProps.h"
#include "engine/KxSQLInfo.h"
#include "engine/KxTransaction.h"
#include "net/KxVio.h"
#include "typemap/MapRules.h"

namespace kx {

class TKxConnection;
class TKxRecordSet;
class TKxLoader;
class TKxMetaData;

// What interrupted operation lost the connection (as the error callback and
// EFailOver carry it).
enum TConnLostCause : uint8_t {
  clUnknown, clExecute, clOpen, clRefresh, clApply, clServiceQuery, clTransStart, clConnectionApply, clConnect,
};

// Asks the caller to execute the interrupted operation again: the
// connection was lost and has been reconnected.  The message is empty.
struct EFailOver : TExceptionClass<EFailOver, Exception, "EFailOver"> {
  explicit EFailOver(TConnLostCause cause) : ConnLostCause(cause) {}

  TConnLostCause ConnLostCause;
};

// The lost-connection callback: the error; Fail (clear it to make the
// dialect raise a silent abort instead of the error); Reconnect and
// Reexecute (set them to ask for a reconnect and a re-execution); the
// number of the reconnect attempt; the cause, which the callback may set.
using TErrorProc = std::function<void(const Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                      int32_t reconnectAttempt, TConnLostCause& connLostCause)>;
using TNotifyProc = std::function<void()>;

// What a connection needs of the pool that owns it.
class IKxConnectionPool {
 public:
  // True when the pool keeps the connection, false when it discarded it.
  virtual bool ReturnConnection(TKxConnection* connection) = 0;

 protected:
  ~IKxConnectionPool() = default;
};

using TKxRecordSetClass = std::function<std::unique_ptr<TKxRecordSet>()>;
using TKxLoaderClass = std::function<std::unique_ptr<TKxLoader>()>;
using TKxMetaDataClass = std::function<std::unique_ptr<TKxMetaData>()>;

// One name of a ';'-separated list: the text from the 1-based position to
// the next ';' or the end, trimmed of characters below 33; the position
// moves past the ';' (or to one past the end).
std::string ExtractFieldName(const std::string& fields, int32_t& pos);

class TKxConnection : public TKxObject {
  KX_DECLARE_CLASS(TKxConnection, TKxObject)

 public:
  TKxConnection();
  // Frees what the connection owns; a concrete class disconnects first.
  ~TKxConnection() override;
  TKxConnection(const TKxConnection&) = delete;
  TKxConnection& operator=(const TKxConnection&) = delete;

  // The SQL info: the command class's SQL-info class with its lexer class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TKxMapRules> CreateMapRules();
  virtual const TKxCommandClass& GetInternalCommandClass() { return GetCommandClass(); }
  virtual bool IsInternalCommandReusable(TKxCommand* command) {
    (void)command;
    return true;
  }
  // Prepares a new internal command; nothing here.
  virtual void InitInternalCommand(TKxCommand* command) { (void)command; }
  virtual const TKxCommandClass& GetCommandClass() = 0;
  virtual TKxRecordSetClass GetRecordSetClass() = 0;
  virtual TKxTransactionClass GetTransactionClass() = 0;
  virtual TKxLoaderClass GetLoaderClass() = 0;
  virtual TKxMetaDataClass GetMetaDataClass() = 0;
  // The base command class's rules class (TKxMapRules).
  virtual TMapRulesClass GetMapRulesClass() { return TKxCommandClass::Base().MapRulesClass; }
  // An object value of a dialect's object type; nothing here.
  virtual TSharedObject* CreateObject(uint16_t dataType) {
    (void)dataType;
    return nullptr;
  }
  // The lost-connection dialogue, called by the dialect's error check before
  // it raises e.  Without OnError nothing happens.  OnError is asked with
  // attempt 0, 1, ...; while it sets Reconnect the connection reconnects
  // (before the first attempt it disconnects with a 1-second connect
  // time-out, then restores the setting), and the callback is asked again
  // after each failed reconnect, with Reconnect preset, until it clears it;
  // then OnReconnectError runs once.  A successful reconnect that the
  // callback asked to re-execute raises EFailOver with its cause.  An
  // exception of OnError passes out; failures of the disconnect, the
  // reconnect and OnReconnectError do not.  A nested call returns at once.
  virtual void HandleLostConnection(const Exception& e, bool& fail);
  // Records the connect time and marks the connection valid; a dialect logs
  // on first and then calls this.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  // Copies server, user name, password, codes 27, 28 and 97, OnError, the
  // I/O handler and the option objects' contents.
  virtual void Assign(TKxConnection* source);
  // Shares the open session of another connection.
  virtual void AssignConnect(TKxConnection* source) = 0;
  virtual TKxTransaction* GetInternalTransaction();
  virtual void SetIsolationLevel(TKxIsolationLevel value) { FIsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { FUsername = value; }
  virtual void SetPassword(const std::string& value) { AssignSecret(FPassword, value); }
  virtual void SetServer(const std::string& value) { FServer = value; }
  // Probes the session and clears IsValid when it does not answer.
  virtual void CheckIsValid() = 0;
  // Hands the connection back to its pool (an assertion failure without
  // one); registers it with the I/O handler when the pool keeps it.  The
  // connection may be gone when this returns: the caller no longer owns it.
  virtual void ReturnToPool();
  virtual std::string GetServerVersion() = 0;
  virtual std::string GetServerVersionFull() = 0;
  virtual std::string GetClientVersion() = 0;
  // The connection codes (KxProps.h).  A code no class of the chain takes
  // answers false: the Python connection forwards every code it is given.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  virtual bool GetProp(int32_t prop, TVariant& value);

  // Made by CreateSQLInfo on first use.
  TSQLInfo* GetSQLInfo();
  bool GetConnected() const { return FConnected; }
  const std::string& GetUsername() const { return FUsername; }
  const std::string& GetPassword() const { return FPassword; }
  const std::string& GetServer() const { return FServer; }
  // The connection's rules, made on first use.
  TKxMapRules* GetMapRules();
  // A new command of the internal command class on this connection.
  std::unique_ptr<TKxCommand> CreateInternalCommand();
  // The cached command when it may be reused, else a new one.
  std::unique_ptr<TKxCommand> GetInternalCommand();
  // Back into the cache, or freed when the cache is full; the caller's
  // pointer is empty afterwards.  An empty pointer is ignored.
  void ReleaseInternalCommand(std::unique_ptr<TKxCommand>& command);
  // The millisecond tick of the last Connect.
  uint64_t ConnectTime() const { return FConnectTime; }
  bool ShareObjectInstances() const { return FShareObjectInstances; }
  bool EnableBCD() const { return FEnableBCD; }
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  // The TSortType that new sort columns get (0 stCaseSensitive).
  uint8_t DefaultSortType() const { return FDefaultSortType; }
  TTimeKind TimeKind() const { return FTimeKind; }
  TKxIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }
  TSSLOptions& SSLOptions() { return *FSSLOptions; }

  TErrorProc OnError;
  TNotifyProc OnReconnectError;
  TNotifyProc OnReconnectSuccess;
  bool NativeConnection = true;
  bool AutoCommit = false;
  bool ConvertEOL = false;
  bool IsValid = true;
  IKxConnectionPool* Pool = nullptr;
  int32_t PoolVersion = 0;
  bool InProcessError = false;
  bool Reconnected = false;
  TKxIOHandler* IOHandler = nullptr;

 protected:
  bool FConnected = false;
  std::string FUsername;
  std::string FPassword;
  std::string FServer;

 public:
  struct TPropField;

 private:
  // The field behind a code that SetProp and GetProp move as it stands.
  TPropField PropField(int32_t prop);

  uint64_t FConnectTime = 0;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TKxMapRules> FMapRules;
  std::unique_ptr<TKxCommand> FCachedCommand;
  std::mutex FLock;
  std::unique_ptr<TKxTransaction> FInternalTransaction;
  bool FShareObjectInstances = false;
  TKxIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TTimeKind FTimeKind = tkLocal;
  uint8_t FDefaultSortType = 0;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;
};

}  // namespace kx
