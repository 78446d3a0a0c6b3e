// The Oracle connection of the engine.
//
// TOCIConnection opens an Oracle session through the function table of a
// home: the client library's, or direct mode's (the connection does not
// know which serves it, except for the transport attributes it sets before
// a direct-mode session begins).  It chooses the home and a shared
// environment, holds one reference to the session's TOCISvcCtx (which its
// commands and values share), begins the session in the OCI 8 call style
// (server, session and service-context handles; or a session of a client
// pool) or in the Oracle 7 style on a logon data area, and applies the
// session settings: NLS values, optimizer mode, client identifier, current
// schema.  It keeps the settings of its property codes (OraProps.h), which
// survive a disconnect, and the session facts read from the server, which
// do not.  It is the factory of the Oracle command, record-set and
// transaction classes.
//
// Errors: every status of a call goes to Check, which raises EOraError
// after the engine's lost-connection dialogue (a reconnect may turn the
// error into EFailOver).  A failed connect leaves no handle, service
// context, session or socket behind.  Session statements run on the
// connection's internal command; until the Oracle command class is
// registered (SetOCICommandClass) those statements raise "Operation is not
// supported by the database", and the reads of session information drop
// that error as they drop any other, but for a lost connection
// (IsOraConnectionLostCode), which ends the connect.  In direct mode a
// positive connect time-out bounds the whole connect, the session set-up
// after the logon included.
//
// Threads: a connection is used by one thread at a time, except for
// BreakExec and the time-out thread, which interrupt a call from another
// thread.  Its lock (recursive) is held by commands and transactions around
// their calls when thread safety is on.  Every connection is listed in
// ConnectionList (OraEngineStartup.h) from construction to destruction.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KxConnection.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraProps.h"

namespace kx {

class TTimeoutThread;

// Whether an error code says the session is gone or its stream out of step
// (the end of the stream, not connected, a protocol error, the transport's
// failures and time-outs; direct mode's negative codes).
bool IsOraConnectionLostCode(int32_t code);

inline constexpr const char* SOCINotInited = "OCI is not inizialized";
inline constexpr const char* SNeedOCI73 = "Need Oracle 7.3 Call Interface";
inline constexpr const char* SRefCursorOCI73 =
    "A REF cursor opened elsewhere cannot be read in the Oracle 7.3 call style: its cursor data area does not hold "
    "the rows taken before it came";
inline constexpr const char* SUseUnicodeRequired = "UseUnicode option must be set to True for Unicode OCI environment";
inline constexpr const char* SConnectionClosed = "Operation is not allowed when the connection is closed";
inline constexpr const char* SInvalidObjectType = "Invalid object type";
inline constexpr const char* SSchemaDoesNotExist = "Schema does not exist\n";
inline constexpr const char* SOperationAborted = "Operation aborted";

// The silent abort: ends the current operation without an error report
// (the error callback cleared the fail flag).
struct EOraAbort : TExceptionClass<EOraAbort, Exception, "EOraAbort"> {
  EOraAbort() : TExceptionClass(SOperationAborted) {}
};

// The Oracle command class's reference, registered by the command unit.
// Until then it names the Oracle SQL info and lexer and makes no command.
const TKxCommandClass& OCICommandClass();
void SetOCICommandClass(const TKxCommandClass& commandClass);
// The Oracle record-set class's reference, registered by the record-set
// unit; null until then.
TKxRecordSetClass OCIRecordSetClass();
void SetOCIRecordSetClass(TKxRecordSetClass recordSetClass);
// The Oracle loader class, registered by the loader unit; null until then.
TKxLoaderClass OCILoaderClass();
void SetOCILoaderClass(TKxLoaderClass loaderClass);
// The transaction class of the Oracle connection.
TKxTransactionClass OCITransactionClass();

// One parameter of a session statement: in, out or both, as text or a
// 32-bit integer; Value carries the input, and the output afterwards
// (null when the server gave none).
struct TOraSessionParam {
  std::string Name;
  TParamDirection Direction = pdOutput;
  uint16_t DataType = 0;  // dtString when 0
  int32_t Size = 0;
  TVariant Value;
};

class TOCIConnection : public TKxConnection {
  KX_DECLARE_CLASS(TOCIConnection, TKxConnection)

 public:
  // The defaults of the settings, auto-commit on, call style None; the
  // connection enters ConnectionList.
  TOCIConnection();
  // Disconnects (errors dropped), leaves ConnectionList when it still
  // exists, ends the time-out thread.
  ~TOCIConnection() override;

  void InitInternalCommand(TKxCommand* command) override;
  const TKxCommandClass& GetCommandClass() override { return OCICommandClass(); }
  TKxRecordSetClass GetRecordSetClass() override { return OCIRecordSetClass(); }
  TKxTransactionClass GetTransactionClass() override { return OCITransactionClass(); }
  TKxLoaderClass GetLoaderClass() override { return OCILoaderClass(); }
  TKxMetaDataClass GetMetaDataClass() override;
  TMapRulesClass GetMapRulesClass() override { return OCICommandClass().MapRulesClass; }
  // Object values of codes 35-38, 41 and 123 need the object layer, which
  // is not part of this build: "Operation is not supported by the
  // database"; any other code raises "Invalid object type".
  TSharedObject* CreateObject(uint16_t dataType) override;
  // Opens the session; nothing when connected.  The text is the pool name
  // of a pooled logon.  A failure leaves the connection disconnected with
  // no service context.
  void Connect(const std::string& connectString) override;
  // Ends the session; nothing when not connected.  A session of its own
  // is rolled back before its logoff, since a logoff commits the open
  // transaction; when that rollback does not succeed, or the session is no
  // longer valid (IsValid cleared: lost, or its owner's rollback failed),
  // it is dropped without a logoff (the server detached, the transport
  // closed), so that the server rolls it back.  A borrowed session is
  // neither rolled back nor logged off.  The service context goes and the
  // session facts are cleared also when a call fails; an error of the
  // logoff is raised afterwards (one of the rollback is not: the session
  // is dropped instead).
  void Disconnect() override;
  // Disconnect for a caller that has just rolled the session back itself,
  // or knows that it has nothing open: the logoff follows without a
  // rollback of its own.  A session no longer valid is still dropped.
  void DisconnectAfterRollback();
  // Direct mode: from here on, every wait on the server of this connection
  // ends within kDirectCloseBoundMs of this call, all of them together (the
  // rollback of a close and the logoff); past it the connection is dropped
  // and the call waiting fails as the transport's time-out (12170).  A
  // client library's calls keep their own time-outs: nothing there, and
  // nothing when a bound runs already.  Disconnect starts one itself.
  void BeginCloseBound();
  // Ends the bound BeginCloseBound started (a session handed back to its
  // pool goes on without one).
  void EndCloseBound();
  // OCIPing where the client has it (not direct mode, client and server
  // 10.2 or later); otherwise "Begin Null; End;" on the internal command.
  void Ping() override;
  void Assign(TKxConnection* source) override;
  void AssignConnect(TKxConnection* source) override;
  // When usable: a commit of the internal transaction, or OCIPing where the
  // client has it; any error clears IsValid and is dropped.
  void CheckIsValid() override;
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;

  // A plain exception with the message.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  // The error of a failed call: the last error recorded, success-with-info
  // dropped (except code 24344), the lost-connection dialogue when asked,
  // then EOraError (or EOraAbort when the dialogue cleared the fail flag).
  virtual void OraError(TOCICallStyle callStyle, int32_t status, bool useLostConnection);

  // Nothing for status 0, else OraError with lost-connection handling.
  void Check(int32_t status);
  void CheckOCI();
  void CheckOCI73();
  void CheckOCI80();

  // Interrupts the running call of this session (OCIBreak); nothing when
  // not connected.
  void BreakExec();
  // Only in the OCI 8 call style: arms the time-out thread (made on first
  // use) for `seconds`.
  void StartTimeoutThread(int32_t seconds);
  void StopTimeoutThread();
  // Ends the time-out thread, if any (the destructor and unload).
  void EndTimeoutThread();
  // Whether the time-out thread exists (tests).
  bool HasTimeoutThread() const { return FTimeoutThread != nullptr; }

  // The service context of the session; null when disconnected.
  TOCISvcCtx* GetSvcCtx() const { return FSvcCtx; }
  // Shares an outside service context: disconnects, adds a reference; the
  // session is then not this connection's own (null: back to owning).
  void SetSvcCtx(TOCISvcCtx* value);
  TOCI8API* GetOCI8API() const { return FSvcCtx ? FSvcCtx->OCI8API : nullptr; }
  TOCI7API* GetOCI7API() const { return FSvcCtx ? FSvcCtx->OCI7API : nullptr; }
  TOCICallStyle GetCallStyle() const { return FCallStyle; }
  // Disconnects first when the style changes.
  void SetCallStyle(TOCICallStyle value);
  TOCICallStyle GetCallStyleCommand() const { return FCallStyleCommand; }
  // The Oracle 7 logon data area: the logon's in that call style; in the
  // OCI 8 style one filled from the service context (OCISvcCtxToLda) on
  // first use and kept until the session ends; null while disconnected.
  void* GetLDA();
  // Takes an outside logon data area (not owned): disconnects, keeps the
  // area, and the connection is connected on it (null: back to owning its
  // session, disconnected).  In the OCI 8 style the service context is
  // filled from the area (OCILdaToSvcCtx).
  void SetLDA(void* area);
  // The Oracle 7 session's non-blocking mode (onbset, onbclr); nothing when
  // not connected; "OCI is not inizialized" without a call style.
  void SetNonBlocking(bool value);
  int32_t GetLastError() const { return FLastError; }
  void SetLastError(int32_t value) { FLastError = value; }
  TConnectionType GetConnectionType() const { return FConnectionType; }
  // Only while disconnected (an assertion failure otherwise).
  void SetConnectionType(TConnectionType value);
  // The new password through OCIPasswordChange (on the session, or on a
  // temporary one when disconnected); the stored password stays.
  void ChangePassword(const std::string& newPassword);
  // The connection's lock, when thread safety is on.
  void Lock();
  void Unlock();
  // The home the connection would use (or uses).
  TOracleHome* GetHome();
  bool IsDirect() const { return FDirect; }
  bool ThreadSafety() const { return FThreadSafety; }

  // ---- session settings (OraConnectionSession.cpp) ----

  // SetSessionParameter for each NLS value the user set, in the order of
  // TNlsParamType (at logon and after a completed failover).
  void ApplyNlsSettings();

  // ALTER SESSION SET name='value' when connected.
  void SetSessionParameter(const std::string& name, const std::string& value);
  // Character lengths, NLS values and the session character set from the
  // server; errors are dropped.
  void LoadSessionInfo();
  void SetStatementCacheSize();
  void SetOptimizerMode();
  void SetClientIdentifierSQL();
  void SetCurrentSchema(const std::string& schema);
  std::string GetCurrentSchema();
  std::string ReadCurrentSchema();
  std::string GetDefaultSchema();
  std::string GetSessionUser();
  std::string ReadSessionUser();
  uint16_t GetServerVersionNumber();
  int32_t GetMaxStringSize();
  // The key columns of a table (name, schema.name; parts quoted or not):
  // its primary key's in key order, else those of its first unique index,
  // joined with ';'; empty when it has neither or does not exist.  A name
  // without schema is looked up in the current schema.
  std::string GetKeyList(const std::string& tableName);
  // The column names of a table or view, in column order, into `columns`
  // (cleared first).  Synonyms are followed (a chain at most 32 long); a
  // name that is neither a table nor a view, nor leads to one, raises
  // EOraError 4043.  Empty, without a call, in the Oracle 7 call style and
  // on an 8.0.5 server.
  void GetObjectColumns(const std::string& name, std::vector<std::string>& columns);
  // Runs one session statement on the internal command: the parameters are
  // set by name before and read back after the execution.  "Operation is
  // not supported by the database" until the Oracle command class is
  // registered.
  // With `placeholders` (a fixed block's, in order) the text is not read
  // for its parameters.
  void ExecSessionSQL(const std::string& sql, std::vector<TOraSessionParam>* params = nullptr,
                      std::span<const std::string_view> placeholders = {});

  // Session facts (cached; cleared by disconnect).
  uint16_t CharsetId() const { return FCharsetId; }
  uint16_t SessionCharsetId() const { return FSessionCharsetId; }
  int32_t CharLength() const { return FCharLength; }
  // The longest character of the session's character set in bytes, as the
  // server answered after the logon (0 before).
  uint16_t MaxCharLength() const { return FMaxCharLength; }
  bool UseUnicode() const { return FUseUnicode; }
  const std::string& NlsValue(TNlsParamType type) const { return FNls[type].Value; }
  bool NlsUserSet(TNlsParamType type) const { return FNls[type].UserSet; }
  // The settings that commands read as their defaults.
  int32_t IntegerPrecision() const { return FIntegerPrecision; }
  int32_t FloatPrecision() const { return FFloatPrecision; }
  int32_t SmallIntPrecision() const { return FSmallIntPrecision; }
  int32_t LargeIntPrecision() const { return FLargeIntPrecision; }
  bool EnableIntegers() const { return FEnableIntegers; }
  bool EnableLargeInt() const { return FEnableLargeInt; }
  bool EnableOraNumber() const { return FEnableOraNumber; }
  bool TimeStampAsString() const { return FTimeStampAsString; }
  bool IntervalAsString() const { return FIntervalAsString; }
  bool UnicodeClob() const { return FUnicodeClob; }
  bool UnicodeAsNational() const { return FUnicodeAsNational; }
  bool StatementCache() const { return FStatementCache; }
  // The precision and scale limits of dtBCD and dtFMTBCD columns.
  int32_t BCDPrecision() const { return static_cast<int32_t>(FBCDPrecision.Precision); }
  int32_t BCDScale() const { return static_cast<int32_t>(FBCDPrecision.Scale); }
  int32_t FmtBCDPrecision() const { return static_cast<int32_t>(FFmtBCDPrecision.Precision); }
  int32_t FmtBCDScale() const { return static_cast<int32_t>(FFmtBCDPrecision.Scale); }
  bool DetachTypesOnDisconnect() const { return FDetachTypesOnDisconnect; }

 private:
  struct TNlsSessionParam {
    const char* Name;
    std::string Value;
    bool UserSet = false;
  };
  struct TPrecisionPair {
    uint32_t Precision;
    uint32_t Scale;
  };

  TOCIEnvironment* AcquireEnvironment();
  void PrepareCallStyle();
  void Logon73();
  void Logon8();
  void LogonPooled(const std::string& poolName);
  // The direct-mode transport attributes on the service-context handle.
  void SetDirectAttributes(void* svcCtxHandle, void* errorHandle, TOCI8API& api);
  // Disconnect and DisconnectAfterRollback.
  void EndConnection(bool settled);
  // The steps of Disconnect by call style; the caller releases the service
  // context and clears the facts.
  void EndSession(bool settled);
  // The rollback before a logoff, on a session of its own that is still
  // valid: whether it succeeded (every failure, an exception included,
  // answers false).
  bool RollbackBeforeLogoff();
  void ClearSessionFacts();
  void ReleaseSvcCtx();
  bool CanPing();
  void OCIPingSession();
  static TPrecisionPair ParsePrecisionPair(const std::string& text);

  TOCISvcCtx* FSvcCtx = nullptr;
  TOCICallStyle FCallStyle = TOCICallStyle::None;
  TOCICallStyle FCallStyleCommand = TOCICallStyle::None;
  void* FServerHandle = nullptr;
  void* FSessionHandle = nullptr;
  void* FAuthHandle = nullptr;
  // The Oracle 7 logon data area and host data area (kLDASize, kHDASize).
  std::unique_ptr<uint8_t[]> FLDA;
  // An outside logon data area taken by SetLDA; null when the area is the
  // connection's own.
  void* FBorrowedLDA = nullptr;
  std::unique_ptr<uint8_t[]> FHDA;
  std::string FPoolName;
  TConnectionType FConnectionType = ctDefault;
  int32_t FLastError = 0;
  // Set while Connect opens the session.
  bool FConnecting = false;
  // Set while BeginCloseBound's bound runs.
  bool FCloseBound = false;
  std::recursive_mutex FConnectionLock;
  std::unique_ptr<TTimeoutThread> FTimeoutThread;

  // Settings.
  int32_t FConnectionTimeout = 0;
  TIPVersion FIPVersion = ivIPv4;
  int32_t FMinLogonScheme = kDefaultMinLogonScheme;
  bool FUseUnicode = false;
  bool FThreadSafety = true;
  TConnectMode FConnectMode = cmNormal;
  int32_t FCharLength = 0;
  bool FCharLengthAuto = true;
  bool FEnableIntegers = true;
  std::string FInternalName;
  std::string FCharset;
  bool FEnableOraNumber = false;
  int32_t FIntegerPrecision = 9;
  int32_t FFloatPrecision = 15;
  bool FDetachTypesOnDisconnect = false;
  bool FStatementCache = false;
  int32_t FStatementCacheSize = 0;
  std::string FHomeName;
  bool FDirect = false;
  std::string FClientIdentifier;
  TOptimizerMode FOptimizerMode = omDefault;
  std::string FSchema;
  bool FTimeStampAsString = false;
  bool FIntervalAsString = false;
  int32_t FSmallIntPrecision = 0;
  int32_t FLargeIntPrecision = 0;
  TPrecisionPair FBCDPrecision{14, 4};
  TPrecisionPair FFmtBCDPrecision{39, 39};
  bool FEnableLargeInt = false;
  bool FUnicodeEnvironment = false;
  bool FUnicodeClob = true;
  bool FUnicodeAsNational = false;
  int32_t FNotificationPort = 0;
  std::array<TNlsSessionParam, kNlsParamCount> FNls{{{"NLS_DATE_LANGUAGE", {}, false},
                                                      {"NLS_DATE_FORMAT", {}, false},
                                                      {"NLS_NUMERIC_CHARACTERS", {}, false},
                                                      {"NLS_TIMESTAMP_FORMAT", {}, false},
                                                      {"NLS_TIMESTAMP_TZ_FORMAT", {}, false}}};

  // Session facts.
  std::string FServerVersionFull;
  std::string FServerVersion;
  uint16_t FServerVersionNumber = 0;
  bool FServerVersionRead = false;
  std::string FCachedSchema;
  std::string FCachedSessionUser;
  int32_t FMaxStringSize = 0;
  uint16_t FCharsetId = 0;
  uint16_t FSessionCharsetId = 0;
  uint16_t FMaxCharLength = 0;
  uint16_t FMinCharLength = 0;
};

}  // namespace kx
