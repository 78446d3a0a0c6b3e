// The SQLite test dialect as the SQL generator, smart fetch and encrypted
// values need it.
//
// TPlainParamSQLInfo takes no quoted parameter names (SQLite's ":name"
// markers are plain identifiers).  TGeneratorRecordSet knows no key of a
// table beyond KeyFields and its identity field (GetDBKeyList answers none,
// as a dialect without a key lookup does), and runs its queries on a
// TSmartFetchCommand: a query command that prepares its processed SQL again
// whenever it stands inactive (smart fetch replaces the processed SQL of a
// data-by-key statement without SetSQL) and records every statement it
// executes.  TNamedGenerator writes named markers, as a dialect whose
// server binds by name.  TBufferService hands the generator buffers and
// statements the test sets.  TGeneratorSetup: a database, a connection of
// this dialect and record sets on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RecordSetTestUtil.h"
#include "SQLiteRecordSet.h"
#include "engine/KxProps.h"
#include "engine/KxSQLInfo.h"
#include "engine/WvSQLGenerator.h"

namespace kx::gen_test {

using sqlite_test::TSQLiteDatabase;
using sqlite_test::TSQLiteQueryCommand;
using sqlite_test::TSQLiteRecordSet;
using sqlite_test::TSQLiteRecordSetConnection;
using sqlite_test::TSQLiteSetup;

class TPlainParamSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  bool QuotedParamNames() const override { return false; }
};

class TSmartFetchCommand : public TSQLiteQueryCommand {
 public:
  static const TKxCommandClass& Class() {
    static const TKxCommandClass cls = [] {
      TKxCommandClass c = TSQLiteQueryCommand::Class();
      c.Create = [] { return std::unique_ptr<TKxCommand>(new TSmartFetchCommand); };
      return c;
    }();
    return cls;
  }
  const TKxCommandClass& GetClass() const override { return Class(); }

  void SetSQL(const std::string& value) override {
    const bool changed = value != FUserSQL;
    TSQLiteQueryCommand::SetSQL(value);
    if (changed) FState = csInactive;
  }
  void Execute() override {
    if (FState == csInactive) Prepare();
    Executed.push_back(FSQL);
    TSQLiteQueryCommand::Execute();
  }

  // The processed SQL of every execution, in order.
  std::vector<std::string> Executed;
};

class TGeneratorRecordSet : public TSQLiteRecordSet {
 public:
  TGeneratorRecordSet() { SetCommand(TSmartFetchCommand::Class().Create()); }
  void GetDBKeyList(std::vector<TKxFieldDesc*>& list, bool) override { list.clear(); }
  TSmartFetchCommand& Smart() const { return static_cast<TSmartFetchCommand&>(*GetCommand()); }
};

class TGeneratorConnection : public TSQLiteRecordSetConnection {
 public:
  // Named parameters may be quoted (the base SQL info) unless plainParams.
  bool PlainParams = true;

  std::unique_ptr<TSQLInfo> CreateSQLInfo() override {
    if (PlainParams) return std::make_unique<TPlainParamSQLInfo>(&TSQLParser::Class());
    return std::make_unique<TSQLInfo>(&TSQLParser::Class());
  }
  const TKxCommandClass& GetCommandClass() override { return TSmartFetchCommand::Class(); }
  TKxRecordSetClass GetRecordSetClass() override {
    return [] { return std::unique_ptr<TKxRecordSet>(new TGeneratorRecordSet); };
  }
};

class TBufferService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return OldBuf; }
  void* GetNewRecBuf() override { return NewBuf; }
  std::string GetOriginalSQL() override { return OriginalSQL; }
  std::string GetFinalSQL() override { return FinalSQL.empty() ? OriginalSQL : FinalSQL; }
  bool BlobFieldModified(TKxFieldDesc*) override { return BlobModified; }
  std::string GetUpdatingTableName() override { return UpdatingTableName; }

  void* OldBuf = nullptr;
  void* NewBuf = nullptr;
  std::string OriginalSQL;
  std::string FinalSQL;
  std::string UpdatingTableName;
  bool BlobModified = false;
};

inline TSQLGeneratorServiceClass BufferServiceClass() {
  return [] { return std::make_unique<TBufferService>(); };
}

class TNamedGenerator : public TWvSQLGenerator {
 public:
  explicit TNamedGenerator(TSQLGeneratorServiceClass serviceClass = BufferServiceClass())
      : TWvSQLGenerator(std::move(serviceClass)) {}
  std::unique_ptr<TWvSQLGenerator> NewInstance(TSQLGeneratorServiceClass serviceClass) const override {
    auto clone = std::make_unique<TNamedGenerator>(std::move(serviceClass));
    clone->MaxNameLength = MaxNameLength;
    return clone;
  }
  bool GetUnnamedParams() override { return false; }
  int32_t MaxParamNameLength() override { return MaxNameLength; }
  TBufferService& Service() const { return static_cast<TBufferService&>(*GetService()); }

  int32_t MaxNameLength = INT32_MAX;
};

// A record buffer that copies a record (borrowing its heap values) and is
// freed raw: the record keeps them.
class TRecordCopy {
 public:
  TRecordCopy(TKxRecordSet& rs, PItemHeader item) : Buf(rs.AllocRecBuf()) {
    std::memcpy(Buf, TBlockManager::GetRecordBuffer(item), static_cast<size_t>(rs.RecordSize));
  }
  ~TRecordCopy() { TData::FreeRecBuf(Buf); }
  TRecordCopy(const TRecordCopy&) = delete;
  TRecordCopy& operator=(const TRecordCopy&) = delete;

  void* Buf;
};

struct TGeneratorSetup {
  // A database of its own per test, and per suffix within a test.
  explicit TGeneratorSetup(const std::string& suffix = std::string())
      : Database(TSQLiteSetup::TestDatabaseName() + suffix) {
    Connection.SetProp(prpServer, TVariant::FromUtf8(Database.Uri));
    Connection.Connect(std::string());
  }
  std::unique_ptr<TGeneratorRecordSet> NewRecordSet(const std::string& sql = std::string()) {
    std::unique_ptr<TKxRecordSet> made = Connection.GetRecordSetClass()();
    auto rs = std::unique_ptr<TGeneratorRecordSet>(static_cast<TGeneratorRecordSet*>(made.release()));
    rs->SetConnection(&Connection);
    if (!sql.empty()) rs->SetSQL(sql);
    return rs;
  }
  // Executes generated SQL with the occurrences' values taken from the
  // buffers; the rows it changed, or for a query the rows it returned.
  int32_t RunGenerated(TKxRecordSet& rs, const std::string& text, const TWvParamsInfo& params, void* oldBuf,
                       void* newBuf) {
    auto command = std::make_unique<sqlite_test::TSQLiteCommand>();
    command->SetConnection(&Connection);
    command->SetSQL(text);
    const TSQLInfo& sqlInfo = *Connection.GetSQLInfo();
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TWvParamInfo& occurrence = *params.GetItem(i);
      TParamDesc* param = command->Params().FindParam(sqlInfo.UnQuote(occurrence.ParamName));
      if (!param) throw Exception("no parameter " + occurrence.ParamName);
      TVariant value;
      rs.GetFieldAsVariant(occurrence.FieldDesc, occurrence.OldValue ? oldBuf : newBuf, value);
      param->SetValue(value);
    }
    command->Execute();
    TVariant rows;
    command->GetProp(prpRowsProcessed, rows);
    TKxTransaction* transaction = Connection.GetInternalTransaction();
    if (transaction->GetInTransaction()) transaction->Commit();
    if (command->GetSQLType() == qtSelect) return static_cast<int32_t>(command->Rows().size());
    return rows.AsInt32();
  }

  TSQLiteDatabase Database;
  TGeneratorConnection Connection;
};

// The text each occurrence covers: in its builder when it names one, else
// in the statement.
inline std::vector<std::string> MarkerTexts(const std::string& text, const TWvParamsInfo& params) {
  std::vector<std::string> markers;
  for (int32_t i = 0; i < params.Count(); ++i) {
    const TWvParamInfo& p = *params.GetItem(i);
    const std::string source = p.SB ? std::string(p.SB->Text()) : text;
    markers.push_back(source.substr(static_cast<size_t>(p.StartPosition - 1),
                                    static_cast<size_t>(p.EndPosition - p.StartPosition)));
  }
  return markers;
}

inline std::vector<std::string> ParamNames(const TWvParamsInfo& params) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params.GetItem(i)->ParamName);
  return names;
}

}  // namespace kx::gen_test
