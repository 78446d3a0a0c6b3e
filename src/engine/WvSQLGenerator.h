// The engine's SQL generator: the statements that change or re-read the
// rows of a record set.
//
// TWvSQLGenerator writes INSERT, UPDATE, DELETE and refresh statements for
// the current record of one record set, its row-count, whole-table,
// value-select and empty-table statements, and the statements of smart fetch
// (KxSmartFetch.h).  Each statement comes out as text plus the parameter
// markers it holds (TWvParamsInfo): which field, old or new value, which
// name, and where the marker stands.  A statement is built in six text
// builders, concatenated in the order Header, FieldList, Middle, ValueList,
// Condition, Tail.  The generator asks its owner, through a
// TSQLGeneratorService, for the record buffers of the current record and for
// the user's SQL.  A dialect (the Oracle generator) derives from it.
//
// Names: every table and field name the generator writes goes through the
// SQL info's quoting (TSQLInfo::Quote, NormalizeName): a field's actual name
// is quoted when property 21 of the command is on or when the SQL info says
// it needs quotes, and table names are normalised the same way.  Parameter
// names are the field names (blanks become "_" where the dialect takes no
// quoted parameter names), prefixed by "Old_" for old values and "P_<n>_"
// for an index, and replaced by the field number when too long; within one
// statement a name never stands for two values: a name that equals
// (letters folded) one already given to another field or value gets
// "_2", "_3" ... appended.
//
// Ownership: the generator owns its service; the record set and its command
// are borrowed and must outlive their use.  One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KxStreams.h"
#include "engine/KxParamDesc.h"
#include "engine/KxSQLGenerator.h"

namespace kx {

class TKxCommand;
class TKxConnection;
class TKxRecordSet;
class TKxTableInfo;
class TSQLInfo;

inline constexpr const char* SBadTableInfoName = "TableInfo name must be provided";
inline constexpr const char* SBadStatementType = "Bad statement type";
inline constexpr const char* SEmptySQLStatement = "No SQL statement provided";

enum _TStatementType : uint8_t {
  stQuery, stInsert, stUpdate, stDelete, stLock, stRefresh, stCustom, stRefreshQuick, stRefreshCheckDeleted,
  stBatchUpdate, stRecCount,
};

// The owner's side of a generator: the buffers of the current record and
// the statement the user gave.
class TSQLGeneratorService {
 public:
  TSQLGeneratorService() = default;
  virtual ~TSQLGeneratorService() = default;
  TSQLGeneratorService(const TSQLGeneratorService&) = delete;
  TSQLGeneratorService& operator=(const TSQLGeneratorService&) = delete;

  // Raises Exception with the message: the generator's errors go here.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  // The record buffers with the current record's old and new values.
  virtual void* GetOldRecBuf() = 0;
  virtual void* GetNewRecBuf() = 0;
  // Whether a blob field without a rollback copy was changed; false here.
  virtual bool BlobFieldModified(TKxFieldDesc* field);
  // What the owner may offer a dialect's generator; no generator here asks
  // these three.  The record set the owner shows and the connection its
  // changes go through, when they are not those the generator is attached
  // to: none here.
  virtual TKxRecordSet* GetOwnerRecordSet();
  virtual TKxConnection* GetOwnerConnection();
  // The key-field names the owner knows for a table; empty here.
  virtual std::string GetTableKeyFields(const std::string& tableName);
  // Whether the refresh statement names this parameter with index 1.
  virtual bool UseRefreshParamIndex(const std::string& paramName);
  // The statement as the user wrote it, and as processed for execution.
  virtual std::string GetOriginalSQL() = 0;
  virtual std::string GetFinalSQL() = 0;
  // The table the owner's changes go to, as the owner names it; empty for
  // the table the statement reads.
  virtual std::string GetUpdatingTableName() = 0;
};

// Makes a service of a service class.
using TSQLGeneratorServiceClass = std::function<std::unique_ptr<TSQLGeneratorService>()>;

class TWvSQLGenerator : public TSQLGenerator {
  KX_DECLARE_CLASS(TWvSQLGenerator, TSQLGenerator)

 public:
  // Makes its service from the service class; unnamed markers.
  explicit TWvSQLGenerator(TSQLGeneratorServiceClass serviceClass);
  ~TWvSQLGenerator() override;

  // The virtual constructor: a new generator of this object's class.
  virtual std::unique_ptr<TWvSQLGenerator> NewInstance(TSQLGeneratorServiceClass serviceClass) const;

  // Attaches the record set (and its command) to generate for.
  void SetRecordSet(TKxRecordSet* recordSet);
  TKxRecordSet* GetRecordSet() const { return FRecordSet; }
  TKxCommand* GetCommand() const { return FCommand; }
  TKxConnection* GetConnection() const;
  TSQLGeneratorService* GetService() const { return FService.get(); }
  // The command's SQL info, else the process-wide default one.
  TSQLInfo* GetSQLInfo() const;
  // The command's property 21; false without a command.
  bool GetQuoteNames() const;
  // The actual name by the quoted-name rule; with qualify, a statement of
  // other than one table and a field that knows its table, the table's
  // alias (or name) and "." in front.
  std::string GetActualFieldName(TKxFieldDesc* field, bool qualify);
  // A table name normalised by the quoted-name rule.
  std::string NormalizedTableName(const std::string& name);
  // sql with its ORDER BY list replaced by fields (removed when empty).
  void SetOrderBy(std::string& text, const std::string& sql, const std::string& fields);
  // The six builders in concatenation order.
  std::string GetText() const;

  // ---- TSQLGenerator ----

  std::unique_ptr<TSQLGenerator> Clone() override;
  void GenerateTableSQL(std::string& text, const std::string& tableName, const std::string& orderFields) override;
  // "SELECT COUNT(*) FROM (" + the statement + ")"; "No SQL statement
  // provided" through the service when the statement is empty.
  void GenerateRecCountSQL(std::string& text, bool useUserSQL) override;
  void GenerateSelectValues(std::string& text, const std::string& values) override;
  void GenerateEmptyTableSQL(std::string& text, const std::string& tableName) override;
  // The statement with the condition 1=0.
  void GenerateSmartFetchMetaInfoSQL(std::string& text) override;
  // The statement's select list replaced by the key fields and then the
  // data fields that are no key field; ESmartFetchError "Key fields not
  // found" without key fields; empty when SELECT or FROM is not found.
  void GenerateSmartFetchKeyOnlySQL(std::string& text, const std::vector<TKxFieldDesc*>& dataFields) override;
  // Head, the key condition of `count` records, tail; params := the user's
  // markers and one per non-null key value, the command gets a parameter
  // for each of the latter.
  void GenerateSmartFetchDataByKeySQL(std::string& text, TSmartFetchInfo& info, TWvParamsInfo& params,
                                      PItemHeader firstItem, int32_t count) override;
  // Splits sql where the condition goes into info's head and tail and
  // re-bases info's markers; ESmartFetchError "Only SELECT statement is
  // allowed" when sql has no SELECT at bracket depth 0.
  void PrepareSmartFetchSQL(const std::string& sql, TSmartFetchInfo& info) override;

  // ---- statement parts ----

  // Empties the builders and forgets the cached record buffers.
  virtual void Clear();
  virtual bool IsFieldNullIn(TKxFieldDesc* field, bool useOld, TKxRecordSet& recordSet, void* oldBuf, void* newBuf);
  virtual bool IsFieldNull(TKxFieldDesc* field, bool useOld);
  virtual bool IsFieldModifiedIn(TKxFieldDesc* field, TKxRecordSet& recordSet, void* oldBuf, void* newBuf);
  virtual bool IsFieldModified(TKxFieldDesc* field);
  virtual std::string GetFieldTableName(TKxFieldDesc* field);
  // "_" + text.
  virtual std::string MakeIndexSuffix(const std::string& text);
  virtual int32_t MaxParamNameLength();
  virtual char ParamMarker();
  // True: markers are written as UnnamedParamText.
  virtual bool GetUnnamedParams();
  virtual std::string UnnamedParamText();
  // Writes a marker for field into sb and records it in params (see the
  // header text for the name); without alwaysNew an occurrence of the same
  // field and name is reused (its direction raised to pdInputOutput when
  // that is asked).
  virtual void AddParam(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field, _TStatementType kind,
                        TParamDirection direction, int32_t index, bool old, bool alwaysNew);
  virtual void AddFieldToInsertSQL(TWvParamsInfo& params, TKxFieldDesc* field, int32_t index);
  virtual void AddFieldToUpdateSQL(TWvParamsInfo& params, TKxFieldDesc* field, bool modifiedOnly, int32_t index);
  virtual void AddFieldToRefreshSQL(TKxFieldDesc* field);
  virtual void AddFieldToCondition(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field,
                                   _TStatementType kind, int32_t index);
  virtual void GenerateInsertSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                 const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly, int32_t index);
  virtual void GenerateUpdateSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                 const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly, int32_t index);
  virtual void GenerateDeleteSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                 const std::vector<TKxFieldDesc*>& dataFields, int32_t index);
  // Nothing here.
  virtual void GenerateLockSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                               const std::vector<TKxFieldDesc*>& dataFields, int32_t index);
  virtual void GenerateRefreshSelectSQL(const std::vector<TKxFieldDesc*>& keyFields,
                                        const std::vector<TKxFieldDesc*>& dataFields);
  virtual void GenerateRefreshFromSQL();
  virtual void GenerateRefreshSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                  const std::vector<TKxFieldDesc*>& dataFields);
  virtual void GenerateRefreshQuickSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                       const std::vector<TKxFieldDesc*>& dataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const std::vector<TKxFieldDesc*>& keyFields,
                                              const std::vector<TKxFieldDesc*>& dataFields);
  // The key fields, else the identity field, else every non-blob data
  // field; "Key fields not found" when none of them gives a condition.
  virtual void GenerateConditions(TWvParamsInfo& params, AnsiStringBuilder& sb, _TStatementType kind,
                                  const std::vector<TKxFieldDesc*>& keyFields,
                                  const std::vector<TKxFieldDesc*>& dataFields, int32_t index);
  // N of a text "_N", else -1.
  virtual int32_t DecodeIndexSuffix(const std::string& text);
  // The entry point: text is empty when the record set has no updating
  // table or an UPDATE has nothing to set.  Errors go through the service.
  virtual void GenerateSQL(std::string& text, TWvParamsInfo& params, _TStatementType kind, bool modifiedOnly,
                           int32_t index = -1);

  // True at creation; the base answer of GetUnnamedParams.
  bool UnnamedParams = true;

 protected:
  // Refresh statements read the user's statement (record-set property 81
  // or 30).
  bool RefreshFromSQL() const;
  int32_t TablesCount() const;
  void* OldRecBuf();
  void* NewRecBuf();
  // The statement smart fetch works on: the user's statement while the
  // command carries a stage's statement, else the command's.
  std::string SmartFetchSourceSQL() const;

  std::unique_ptr<TSQLGeneratorService> FService;
  TSQLGeneratorServiceClass FServiceClass;
  TKxRecordSet* FRecordSet = nullptr;
  TKxCommand* FCommand = nullptr;
  TKxTableInfo* FTableInfo = nullptr;
  AnsiStringBuilder Header{100};
  AnsiStringBuilder FieldList{100};
  AnsiStringBuilder Middle{100};
  AnsiStringBuilder ValueList{100};
  AnsiStringBuilder Condition{100};
  AnsiStringBuilder Tail{100};
  void* FOldRecBuf = nullptr;
  void* FNewRecBuf = nullptr;

 private:
  // A name for a marker that no other field or value of params uses.
  std::string UniqueParamName(const TWvParamsInfo& params, TKxFieldDesc* field, bool old, const std::string& name);
  void AddSelectItem(TKxFieldDesc* field, bool first);
  // Header := sql with prefix + the condition added to its WHERE clause;
  // the condition's markers move along into the header.
  void AddConditionToStatement(const std::string& sql, const std::string& prefix, TWvParamsInfo& params);
};

}  // namespace kx
