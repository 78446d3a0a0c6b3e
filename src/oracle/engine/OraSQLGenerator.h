// The Oracle statement generator and the parameter type detector.
//
// TCustomOraSQLGenerator is the engine's generator (WvSQLGenerator.h) in
// Oracle's words: the row count of a query drops its ORDER BY and FOR ...
// parts; a table select also fetches ROWID unless the record set has other
// key fields; values are selected FROM SYS.Dual; an empty table is
// truncated; refresh-select aliases are quoted ("_n": an Oracle name may
// not begin with "_"); markers are always named, ':' + name, at most 30
// characters (Oracle's name limit; a longer one becomes the field number);
// a lock is a refresh select ending in FOR UPDATE NOWAIT.  Unless the
// command's prpTemporaryLobUpdate is on, LOB columns (dtOraBlob, dtOraClob,
// dtWideOraClob) are written as EMPTY_BLOB()/EMPTY_CLOB() and returned with
// RETURNING ... INTO, so that their content goes through the returned
// locators afterwards.  Table and column names go through the SQL info's
// quoting like the base's.  Text layout (fixed: callers compare it): the
// row count uses bare CR, the table select, the returning clause and the
// lock use CR LF.
//
// TOraParamDataTypeDetector tells the Python cursor which column a named
// parameter of an INSERT or UPDATE is written into, so that a long text or
// byte value goes with the column's own text or blob type rather than as a
// LOB.  It lexes the statement once, describes the named columns once
// (select <columns> from <table> prepared on a record set of the command's
// connection) and answers from that list until ClearParamInfos.  A failed
// describe, or a statement it cannot read, leaves nothing to match.
//
// Ownership: the generator as its base; the detector owns its list and
// borrows the command for one call.  One thread at a time for each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/WvSQLGenerator.h"

namespace kx {

class TKxCommand;
class TParamDesc;

class TCustomOraSQLGenerator : public TWvSQLGenerator {
  KX_DECLARE_CLASS(TCustomOraSQLGenerator, TWvSQLGenerator)

 public:
  // Oracle's limit on the length of a name.
  static constexpr int32_t kMaxOraNameLength = 30;

  explicit TCustomOraSQLGenerator(TSQLGeneratorServiceClass serviceClass);

  std::unique_ptr<TWvSQLGenerator> NewInstance(TSQLGeneratorServiceClass serviceClass) const override;

  // "SELECT T.RowId, T.*" (or "SELECT T.*" when the record set is read-only
  // or has key fields other than ROWID) CR LF "FROM " table " T" CR LF, then
  // "ORDER BY " orderFields (';' read as ',') CR LF when that is not blank.
  // Without key fields the service's key fields for the table, when it
  // knows some, become the record set's.
  void GenerateTableSQL(std::string& text, const std::string& tableName, const std::string& orderFields) override;
  // "SELECT Count(*) FROM (" CR statement CR ")", the statement without its
  // ORDER BY list and cut before its first FOR at bracket depth 0; "No SQL
  // statement provided" through the service when it is empty.
  void GenerateRecCountSQL(std::string& text, bool useUserSQL) override;
  void GenerateSelectValues(std::string& text, const std::string& values) override;
  void GenerateEmptyTableSQL(std::string& text, const std::string& tableName) override;
  // The record set's statement unchanged.
  void GenerateSmartFetchMetaInfoSQL(std::string& text) override;

  // '"_' + text + '"'.
  std::string MakeIndexSuffix(const std::string& text) override;
  int32_t MaxParamNameLength() override { return kMaxOraNameLength; }
  bool GetUnnamedParams() override { return false; }
  // A LOB field's marker is an input whatever was asked (the locator
  // returned into it is written afterwards); the identity field's marker
  // always takes the old value.
  void AddParam(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field, _TStatementType kind,
                TParamDirection direction, int32_t index, bool old, bool alwaysNew) override;
  // A LOB: the column, and EMPTY_BLOB() or EMPTY_CLOB() as its value.
  void AddFieldToInsertSQL(TWvParamsInfo& params, TKxFieldDesc* field, int32_t index) override;
  // A LOB: column=NULL when only modified fields are written and it is
  // null, else column=EMPTY_BLOB() / EMPTY_CLOB().
  void AddFieldToUpdateSQL(TWvParamsInfo& params, TKxFieldDesc* field, bool modifiedOnly, int32_t index) override;
  // The base statements, then the returned LOB columns (see the header).
  void GenerateInsertSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                         const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly, int32_t index) override;
  void GenerateUpdateSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                         const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly, int32_t index) override;
  // Refresh select list " FROM " table CR LF "WHERE" CR LF "  " key
  // conditions CR LF "FOR UPDATE NOWAIT".
  void GenerateLockSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                       const std::vector<TKxFieldDesc*>& dataFields, int32_t index) override;

  // The command's prpTemporaryLobUpdate; the generator must have a command.
  bool IsTemporaryLobUpdate() const;

 private:
  // Appends CR LF "RETURNING" ... "INTO" ... for the given LOB fields.
  void AddReturning(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& fields, _TStatementType kind,
                    int32_t index);
};

// One named parameter of the statement and the column it is written into.
struct TOraParamInfo {
  std::string ColumnName;  // normalised; empty when no column is named
  std::string ParamName;   // as written after ':'
  uint16_t DataType = 0;   // 0 until the column is described
  uint16_t SubDataType = 0;
};
using TOraParamInfos = std::vector<TOraParamInfo>;

// A described column of the detector's select.
struct TOraDescribedColumn {
  std::string Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
};

class TOraParamDataTypeDetector {
 public:
  TOraParamDataTypeDetector() = default;
  virtual ~TOraParamDataTypeDetector() = default;
  TOraParamDataTypeDetector(const TOraParamDataTypeDetector&) = delete;
  TOraParamDataTypeDetector& operator=(const TOraParamDataTypeDetector&) = delete;

  // For an INSERT or UPDATE (with or without RETURNING): when param names
  // a text, blob or national-text column, dataType and subDataType become
  // that column's; otherwise they stay.  The statement is read on the
  // first call after ClearParamInfos.
  void DetectDataType(TKxCommand& command, const TParamDesc& param, uint16_t& dataType, uint16_t& subDataType);
  // Forgets the statement's list; the next detection reads it again.
  void ClearParamInfos() { FParamInfos.reset(); }
  // The list of the current statement; null before the first detection.
  const TOraParamInfos* GetParamInfos() const { return FParamInfos.get(); }

 protected:
  // Prepares sql on a record set of the command's connection and lists its
  // fields; false when there is none or the prepare fails.
  virtual bool DescribeColumns(TKxCommand& command, const std::string& sql, std::vector<TOraDescribedColumn>& columns);

 private:
  void BuildParamInfos(TKxCommand& command);

  std::unique_ptr<TOraParamInfos> FParamInfos;
};

}  // namespace kx
