// A test dialect of the engine over SQLite: a connection, command,
// transaction and cursor derived from the abstract classes, running real SQL
// on a shared in-memory database.
//
// The database is named by the connection's server text (a "file:...?mode=
// memory&cache=shared" URI) and lives as long as one handle is open on it:
// TSQLiteDatabase keeps one, so the data outlives a dropped connection the
// way a server's data outlives a lost session; the lost session's open
// transaction is rolled back with it.  Test hooks: DropDatabase closes the
// connection's handle behind its back (the next call finds the session
// gone and runs the lost-connection dialogue); FailConnects makes the next
// Connect calls fail; BeforeRow runs before each row of an execution.
//
// The command binds ":name" markers by name; a result column whose name
// equals an output parameter's (pdOutput, pdInputOutput, pdResult) is
// written into it, row by row for an array execution; a query's rows are
// kept for Rows().  DML and CREATE/DROP open the internal transaction when
// none is active, as a server session does; AutoCommit (the command's and
// the connection's) commits after a single execution.
//
// TSQLiteSetup gives a test a database of its own and a connection to it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxSQLParser.h"
#include "engine/KxCommand.h"
#include "engine/KxConnection.h"
#include "engine/KxParamDesc.h"
#include "engine/KxTransaction.h"
#include "memdata/Blob.h"

namespace kx::sqlite_test {

// Error codes of the dialect's EKxError: SQLite's result codes, and this one
// for a session that is gone.
inline constexpr int32_t kConnectionLost = 10054;
inline constexpr const char* SConnectionLost = "SQLite: connection lost";

class TSQLiteConnection;

// Opens a handle on a shared in-memory database and keeps it until
// destroyed; reads run on this handle.
class TSQLiteDatabase {
 public:
  explicit TSQLiteDatabase(const std::string& name)
      : Uri("file:" + name + "?mode=memory&cache=shared") {
    sqlite3_open_v2(Uri.c_str(), &FKeeper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  }
  ~TSQLiteDatabase() { sqlite3_close_v2(FKeeper); }
  TSQLiteDatabase(const TSQLiteDatabase&) = delete;
  TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(FKeeper, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw Exception("keeper: " + text);
    }
  }
  // The rows of a query, each row's columns as text ("NULL" for null).
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FKeeper, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw Exception(std::string("keeper: ") + sqlite3_errmsg(FKeeper));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  const std::string Uri;

 private:
  sqlite3* FKeeper = nullptr;
};

class TSQLiteCommand;

// One open handle.  Closing it finalizes every statement prepared on it and
// sets Db to null; commands that still point at one of those statements see
// the null and only forget it.
struct TSQLiteSession {
  sqlite3* Db = nullptr;

  void Close() {
    if (!Db) return;
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(Db, nullptr)) sqlite3_finalize(stmt);
    sqlite3_close(Db);
    Db = nullptr;
  }
};

class TSQLiteCursor : public TKxCursor {
 public:
  explicit TSQLiteCursor(TSQLiteCommand* owner) : Owner(owner) {}
  bool CanFetch() override;

  TSQLiteCommand* Owner;
};

class TSQLiteTransaction : public TKxTransaction {
 public:
  void StartTransaction() override {
    CheckInactive();
    Run("BEGIN");
    FActive = true;
  }
  void Commit() override {
    CheckActive();
    Run("COMMIT");
    FActive = false;
    FOwnTransaction = true;
  }
  void Rollback() override {
    CheckActive();
    Run("ROLLBACK");
    FActive = false;
    FOwnTransaction = true;
  }
  void Savepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

  // Every statement this transaction ran, in order.
  std::vector<std::string> Log;

 private:
  void Run(const std::string& sql);
};

class TSQLiteConnection : public TKxConnection {
 public:
  TSQLiteConnection() = default;
  ~TSQLiteConnection() override { TSQLiteConnection::Disconnect(); }

  const TKxCommandClass& GetCommandClass() override;
  TKxRecordSetClass GetRecordSetClass() override { return nullptr; }
  TKxTransactionClass GetTransactionClass() override {
    return [] { return std::make_unique<TSQLiteTransaction>(); };
  }
  TKxLoaderClass GetLoaderClass() override { return nullptr; }
  TKxMetaDataClass GetMetaDataClass() override { return nullptr; }
  void InitInternalCommand(TKxCommand* command) override { command->SetProp(prpAutoCommit, TVariant(false)); }

  void Connect(const std::string& connectString) override {
    if (FConnected) return;
    ++ConnectCount;
    if (FailConnects > 0) {
      --FailConnects;
      throw EKxError(SQLITE_CANTOPEN, "SQLite: unable to open database");
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(FServer.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      std::string text = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw EKxError(SQLITE_CANTOPEN, "SQLite: " + text);
    }
    Session = std::make_shared<TSQLiteSession>();
    Session->Db = db;
    FConnected = true;
    TKxConnection::Connect(connectString);
  }
  void Disconnect() override {
    ++DisconnectCount;
    DisconnectTimeouts.push_back(FConnectionTimeout);
    CloseSession();
    FConnected = false;
    // The session's transaction went with it.
    GetInternalTransaction()->Reset();
  }
  void Ping() override { CheckLive(); }
  void AssignConnect(TKxConnection*) override { throw Exception("SQLite: sessions are not shared"); }
  void CheckIsValid() override {
    if (!Db()) IsValid = false;
  }
  std::string GetServerVersion() override { return sqlite3_libversion(); }
  std::string GetServerVersionFull() override { return std::string("SQLite ") + sqlite3_libversion(); }
  std::string GetClientVersion() override { return sqlite3_libversion(); }
  bool SetProp(int32_t prop, const TVariant& value) override {
    if (prop == prpConnectionTimeout) {
      FConnectionTimeout = value.AsInt32();
      return true;
    }
    return TKxConnection::SetProp(prop, value);
  }
  bool GetProp(int32_t prop, TVariant& value) override {
    if (prop == prpConnectionTimeout) {
      value = TVariant(FConnectionTimeout);
      return true;
    }
    return TKxConnection::GetProp(prop, value);
  }

  // The session disappears: the handle closes under the connection.
  void DropDatabase() { CloseSession(); }
  // Raises the dialect's error for rc after the lost-connection handling,
  // as a dialect's status check does.
  [[noreturn]] void RaiseError(int32_t code, const std::string& message) {
    EKxError error(code, message);
    if (code == kConnectionLost) {
      bool fail = true;
      HandleLostConnection(error, fail);
      if (!fail) throw EKxError(0, "");
    }
    throw error;
  }
  void CheckLive() {
    if (!Db()) RaiseError(kConnectionLost, SConnectionLost);
  }
  sqlite3* Db() const { return Session ? Session->Db : nullptr; }

  std::shared_ptr<TSQLiteSession> Session;
  int32_t ConnectCount = 0;
  int32_t DisconnectCount = 0;
  int32_t FailConnects = 0;
  // Code 4 as Disconnect found it, one entry per call.
  std::vector<int32_t> DisconnectTimeouts;

 private:
  void CloseSession() {
    if (Session) Session->Close();
    Session.reset();
  }

  int32_t FConnectionTimeout = 15;
};

class TSQLiteCommand : public TKxCommand {
 public:
  // Auto-commit starts on, as a server dialect's command does; internal
  // commands get it switched off by the connection.
  TSQLiteCommand() {
    FAutoCommit = true;
    ++LiveCount;
  }
  ~TSQLiteCommand() override {
    Finalize();
    --LiveCount;
  }

  static const TKxCommandClass& Class() {
    static const TKxCommandClass cls = [] {
      TKxCommandClass c = TKxCommandClass::Base();
      c.Create = [] { return std::unique_ptr<TKxCommand>(new TSQLiteCommand); };
      c.ParserClass = &TSQLParser::Class();
      return c;
    }();
    return cls;
  }
  const TKxCommandClass& GetClass() const override { return Class(); }

  bool NeedBatchSavepoint() override { return FAutoCommit; }
  void InternalExecuteBatch(int32_t iters, int32_t offset) override {
    FBatchIters = iters;
    FBatchOffset = offset;
    FRowsProcessed = 0;
    FInBatch = true;
    try {
      Execute();
    } catch (...) {
      FInBatch = false;
      throw;
    }
    FInBatch = false;
  }

  void Prepare() override {
    TSQLiteConnection& conn = Connection();
    conn.CheckLive();
    Finalize();
    if (sqlite3_prepare_v2(conn.Db(), FSQL.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      conn.RaiseError(sqlite3_errcode(conn.Db()), std::string("SQLite: ") + sqlite3_errmsg(conn.Db()));
    FStmtSession = conn.Session;
    ParseSQLType();
    TKxCommand::Prepare();
  }
  void Unprepare() override {
    Finalize();
    TKxCommand::Unprepare();
  }
  bool GetPrepared() override { return FStmt != nullptr; }

  void Execute() override {
    TSQLiteConnection& conn = Connection();
    conn.CheckLive();
    // A statement of a session that is gone is prepared again on this one.
    if (!FStmt || FStmtSession != conn.Session) Prepare();
    TKxTransaction* transaction = conn.GetInternalTransaction();
    const bool opensTransaction = FSQLType >= qtInsert && FSQLType <= qtDrop;
    if (opensTransaction && !transaction->GetInTransaction()) transaction->StartTransaction();
    FState = csExecuting;
    FRows.clear();
    int32_t processed = 0;
    const int32_t first = FInBatch ? FBatchOffset : 0;
    const int32_t count = FInBatch ? FBatchIters : 1;
    for (int32_t row = first; row < first + count; ++row) {
      if (BeforeRow) BeforeRow(row);
      conn.CheckLive();
      sqlite3_reset(FStmt);
      sqlite3_clear_bindings(FStmt);
      Bind(row);
      int rc;
      while ((rc = sqlite3_step(FStmt)) == SQLITE_ROW) TakeRow(row);
      if (rc != SQLITE_DONE) {
        FState = csPrepared;
        std::string text = std::string("SQLite: ") + sqlite3_errmsg(conn.Db());
        sqlite3_reset(FStmt);
        conn.RaiseError(rc, text);
      }
      processed += sqlite3_changes(conn.Db());
    }
    FRowsProcessed = processed;
    FState = FSQLType == qtSelect ? csFetched : csExecuted;
    if (!FInBatch && FAutoCommit && conn.AutoCommit && transaction->GetInTransaction()) transaction->Commit();
    if (AfterExecute) AfterExecute(true);
  }

  void Close() override {
    if (FStmt && FStmtSession->Db) sqlite3_reset(FStmt);
    FState = FStmt ? csPrepared : csInactive;
    AfterClose();
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }

  void SetSQL(const std::string& value) override {
    if (value != FUserSQL) Finalize();
    TKxCommand::SetSQL(value);
  }

  // ":name" markers outside strings and comments; the text goes unchanged.
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override {
    ++ParseCount;
    FParamsInfo.Clear();
    std::unique_ptr<TSQLParser> lexer = TSQLParser::Create(sql);
    lexer->SkipComments = true;
    std::string text;
    bool first = true;
    for (int32_t code = lexer->GetNext(text); code != lkEnd; code = lexer->GetNext(text)) {
      if (first) {
        FSQLType = KindOf(code, text, sql);
        first = false;
      }
      if (code != 16) continue;  // ":"
      // CurrPos is the offset after the colon; the name must follow at once.
      const int64_t colon = lexer->CurrPos();
      const char next = lexer->GetChar(static_cast<int32_t>(colon) + 1);
      if (!((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_')) continue;
      if (colon >= 2 && lexer->GetChar(static_cast<int32_t>(colon) - 1) == ':') continue;  // "::" cast
      code = lexer->GetNext(text);
      if (code != lkIdent) {
        lexer->Back();
        continue;
      }
      TWvParamInfo* info = FParamsInfo.Add();
      info->ParamName = text;
      info->StartPosition = static_cast<int32_t>(colon);
      info->EndPosition = static_cast<int32_t>(lexer->CurrPos()) + 1;
      if (params && FParamCheck) {
        TParamDesc* param = params->FindParam(text);
        if (!param) {
          param = AddParam();
          param->SetName(text);
          param->SetParamType(pdInput);
        }
        info->ParamRef = param;
        info->ParamType = param->GetParamType();
      }
    }
    return sql;
  }
  void ParseSQLType() override {
    std::unique_ptr<TSQLParser> lexer = TSQLParser::Create(FSQL);
    lexer->SkipComments = true;
    std::string text;
    const int32_t code = lexer->GetNext(text);
    FSQLType = KindOf(code, text, FSQL);
  }
  bool IsValidBatchSQL() override { return FSQLType >= qtInsert && FSQLType <= qtUpdateReturning; }
  std::string CreateProcCall(const std::string&, bool) override {
    throw Exception("SQLite: no stored procedures");
  }
  TKxCursor* GetCursor() override { return FCursor ? FCursor.Get() : FOwnCursor.Get(); }
  void SetCursor(TKxCursor* value) override { FCursor = TSharedRef<TKxCursor>::Share(value); }
  void BreakExec() override {
    if (Connection().Db()) sqlite3_interrupt(Connection().Db());
  }

  // The rows of the last query.
  const std::vector<std::vector<TVariant>>& Rows() const { return FRows; }

  std::function<void(int32_t row)> BeforeRow;
  int32_t ParseCount = 0;
  inline static std::atomic<int32_t> LiveCount{0};

 protected:
  TSQLiteConnection& Connection() {
    if (!FConnection) throw Exception("SQLite: no connection");
    return static_cast<TSQLiteConnection&>(*FConnection);
  }
  void Finalize() {
    if (FStmt && FStmtSession->Db) sqlite3_finalize(FStmt);
    FStmt = nullptr;
    FStmtSession.reset();
  }
  static TParsedSQLType KindOf(int32_t code, const std::string& word, const std::string& sql) {
    const bool returning = sql.find("RETURNING") != std::string::npos || sql.find("returning") != std::string::npos;
    switch (code) {
      case lxSELECT: return qtSelect;
      case 121: return returning ? qtInsertReturning : qtInsert;   // INSERT
      case 153: return returning ? qtUpdateReturning : qtUpdate;   // UPDATE
      case 108: return returning ? qtDeleteReturning : qtDelete;   // DELETE
      case lkIdent:
        if (CompareValueNames(word, "CREATE") == 0) return qtCreate;
        if (CompareValueNames(word, "DROP") == 0) return qtDrop;
        return qtUnknown;
      default: return qtUnknown;
    }
  }
  // The value a parameter has for an execution row.
  TVariant ValueOf(TParamDesc& param, int32_t row) {
    const int32_t index = param.GetArraySize() > 1 ? row : 0;
    if (param.GetItemNull(index)) return TVariant::Null();
    if (TSharedObject* obj = param.GetItemObject(index)) {
      auto* blob = dynamic_cast<TBlob*>(obj);
      return blob ? TVariant::FromBytes(blob->GetAsBytes()) : TVariant::Null();
    }
    return param.GetItemValue(index);
  }
  void Bind(int32_t row) {
    for (int i = 1; i <= sqlite3_bind_parameter_count(FStmt); ++i) {
      const char* marker = sqlite3_bind_parameter_name(FStmt, i);
      TParamDesc* param = marker ? FParams.FindParam(marker + 1) : nullptr;
      if (!param) continue;
      const TVariant value = ValueOf(*param, row);
      if (value.IsEmptyOrNull()) {
        sqlite3_bind_null(FStmt, i);
      } else if (value.IsArray()) {
        sqlite3_bind_blob(FStmt, i, value.ByteData(), static_cast<int>(value.ByteCount()), SQLITE_TRANSIENT);
      } else if (value.VarType() == varDouble || value.VarType() == varSingle) {
        sqlite3_bind_double(FStmt, i, value.AsDouble());
      } else if (value.IsNumeric() || value.VarType() == varBoolean) {
        sqlite3_bind_int64(FStmt, i, value.AsInt64());
      } else {
        const std::string text = value.AsString();
        sqlite3_bind_text(FStmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }
  static TVariant ColumnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_INTEGER: return TVariant(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
      case SQLITE_FLOAT: return TVariant(sqlite3_column_double(stmt, column));
      case SQLITE_TEXT:
        return TVariant::FromUtf8(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                              static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
      case SQLITE_BLOB: {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
        return TVariant::FromBytes(TBytes(data, data + sqlite3_column_bytes(stmt, column)));
      }
      default: return TVariant::Null();
    }
  }
  void TakeRow(int32_t row) {
    std::vector<TVariant> values;
    for (int i = 0; i < sqlite3_column_count(FStmt); ++i) {
      values.push_back(ColumnValue(FStmt, i));
      TParamDesc* param = FParams.FindParam(sqlite3_column_name(FStmt, i));
      if (!param || param->GetParamType() < pdOutput) continue;
      param->SetItemValue(param->GetArraySize() > 1 ? row : 0, values.back());
    }
    FRows.push_back(std::move(values));
  }

  sqlite3_stmt* FStmt = nullptr;
  std::shared_ptr<TSQLiteSession> FStmtSession;
  TCursorState FState = csInactive;
  bool FInBatch = false;
  std::vector<std::vector<TVariant>> FRows;
  TSharedRef<TKxCursor> FOwnCursor = TSharedRef<TKxCursor>::Adopt(new TSQLiteCursor(this));
  TSharedRef<TKxCursor> FCursor;
};

inline bool TSQLiteCursor::CanFetch() {
  const TCursorState state = Owner->GetCursorState();
  return state == csExecuted || state == csFetching || state == csFetchingAll;
}

inline const TKxCommandClass& TSQLiteConnection::GetCommandClass() { return TSQLiteCommand::Class(); }

inline void TSQLiteTransaction::Run(const std::string& sql) {
  Log.push_back(sql);
  TKxConnection* conn = FConnections.GetItem(0);
  std::unique_ptr<TKxCommand> command = conn->GetInternalCommand();
  try {
    command->SetSQL(sql);
    command->Execute();
  } catch (...) {
    conn->ReleaseInternalCommand(command);
    throw;
  }
  conn->ReleaseInternalCommand(command);
}

inline void TSQLiteTransaction::Savepoint(const std::string& name) {
  Run("SAVEPOINT " + FConnections.GetItem(0)->GetSQLInfo()->QuoteDefault(name));
}

inline void TSQLiteTransaction::RollbackToSavepoint(const std::string& name) {
  Run("ROLLBACK TO SAVEPOINT " + FConnections.GetItem(0)->GetSQLInfo()->QuoteDefault(name));
}

// A database named after the running test, and a connection to it.
struct TSQLiteSetup {
  TSQLiteSetup() : Database(TestDatabaseName()) {
    Connection.SetProp(prpServer, TVariant::FromUtf8(Database.Uri));
    Connection.Connect(std::string());
  }
  static std::string TestDatabaseName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name();
  }
  TSQLiteTransaction& Transaction() {
    return static_cast<TSQLiteTransaction&>(*Connection.GetInternalTransaction());
  }
  // A new command of the connection's command class on the connection.
  std::unique_ptr<TSQLiteCommand> NewCommand(const std::string& sql = std::string()) {
    std::unique_ptr<TKxCommand> command = Connection.GetCommandClass().Create();
    command->SetConnection(&Connection);
    if (!sql.empty()) command->SetSQL(sql);
    return std::unique_ptr<TSQLiteCommand>(static_cast<TSQLiteCommand*>(command.release()));
  }
  // Runs one statement and commits what it opened.
  void Run(const std::string& sql) {
    std::unique_ptr<TSQLiteCommand> command = NewCommand(sql);
    command->Execute();
    if (Transaction().GetInTransaction()) Transaction().Commit();
  }

  TSQLiteDatabase Database;
  TSQLiteConnection Connection;
};

}  // namespace kx::sqlite_test
