#include "oracle/engine/OraSQLGenerator.h"

#include <algorithm>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFunctions.h"
#include "engine/KxCommand.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraSQLInfo.h"

namespace kx {

namespace {

bool IsGeneratedLob(const TKxFieldDesc* field) {
  return field->DataType == dtOraBlob || field->DataType == dtOraClob || field->DataType == dtWideOraClob;
}

const char* EmptyLobOf(const TKxFieldDesc* field) {
  return field->DataType == dtOraBlob ? "EMPTY_BLOB()" : "EMPTY_CLOB()";
}

void SetGenBuilder(AnsiStringBuilder& sb, std::string_view text) {
  sb.SetLength(0);
  sb.Append(text);
}

}  // namespace

// ---- TCustomOraSQLGenerator ----

TCustomOraSQLGenerator::TCustomOraSQLGenerator(TSQLGeneratorServiceClass serviceClass)
    : TWvSQLGenerator(std::move(serviceClass)) {}

std::unique_ptr<TWvSQLGenerator> TCustomOraSQLGenerator::NewInstance(TSQLGeneratorServiceClass serviceClass) const {
  return std::make_unique<TCustomOraSQLGenerator>(std::move(serviceClass));
}

void TCustomOraSQLGenerator::GenerateTableSQL(std::string& text, const std::string& tableName,
                                              const std::string& orderFields) {
  const std::string table = NormalizedTableName(tableName);
  bool readOnly = false;
  std::string keyFields;
  if (FRecordSet) {
    TVariant value;
    FRecordSet->GetProp(prpReadOnlyData, value);
    readOnly = value.AsBoolean();
    FRecordSet->GetProp(prpKeyFields, value);
    keyFields = value.IsNull() ? std::string() : value.AsString();
  }
  if (keyFields.empty() && !readOnly) {
    keyFields = FService->GetTableKeyFields(tableName);
    if (!keyFields.empty() && FRecordSet) FRecordSet->SetProp(prpKeyFields, TVariant::FromUtf8(keyFields));
  }
  const bool withRowId = !readOnly && (keyFields.empty() || UpperCaseAscii(keyFields) == "ROWID");
  text = withRowId ? "SELECT T.RowId, T.*" : "SELECT T.*";
  text += "\r\nFROM " + table + " T\r\n";
  std::string order = TrimText(orderFields);
  if (!order.empty()) {
    std::replace(order.begin(), order.end(), ';', ',');
    text += "ORDER BY " + order + "\r\n";
  }
}

void TCustomOraSQLGenerator::GenerateRecCountSQL(std::string& text, bool useUserSQL) {
  Clear();
  const std::string sql = useUserSQL ? FService->GetOriginalSQL() : FService->GetFinalSQL();
  if (sql.empty()) FService->RaiseError(SEmptySQLStatement);
  std::string counted;
  SetOrderBy(counted, sql, std::string());
  // Everything from the first FOR outside brackets on (FOR UPDATE ...)
  // cannot stand in a subquery.
  TOraParser parser(counted);
  parser.SkipComments = true;
  if (parser.ToLexem(lxFOR, true) == lxFOR) counted.resize(static_cast<size_t>(parser.PrevPos()));
  Header.Append("SELECT Count(*) FROM (\r");
  Header.Append(counted);
  Header.Append("\r)");
  text = GetText();
}

void TCustomOraSQLGenerator::GenerateSelectValues(std::string& text, const std::string& values) {
  text = "SELECT " + values + " FROM SYS.Dual";
}

void TCustomOraSQLGenerator::GenerateEmptyTableSQL(std::string& text, const std::string& tableName) {
  text = "TRUNCATE TABLE " + NormalizedTableName(tableName);
}

void TCustomOraSQLGenerator::GenerateSmartFetchMetaInfoSQL(std::string& text) {
  text = FCommand ? FCommand->GetSQL() : std::string();
}

std::string TCustomOraSQLGenerator::MakeIndexSuffix(const std::string& text) { return "\"_" + text + "\""; }

void TCustomOraSQLGenerator::AddParam(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field,
                                      _TStatementType kind, TParamDirection direction, int32_t index, bool old,
                                      bool alwaysNew) {
  if (IsGeneratedLob(field)) direction = pdInput;
  if (FRecordSet && field == FRecordSet->IdentityField) old = true;
  TWvSQLGenerator::AddParam(params, sb, field, kind, direction, index, old, alwaysNew);
}

bool TCustomOraSQLGenerator::IsTemporaryLobUpdate() const {
  if (!FCommand) AccessAssertionFailure();
  TVariant value;
  FCommand->GetProp(prpTemporaryLobUpdate, value);
  return value.AsBoolean();
}

void TCustomOraSQLGenerator::AddFieldToInsertSQL(TWvParamsInfo& params, TKxFieldDesc* field, int32_t index) {
  if (!IsGeneratedLob(field) || IsTemporaryLobUpdate()) {
    TWvSQLGenerator::AddFieldToInsertSQL(params, field, index);
    return;
  }
  if (FieldList.Length() > 0) {
    FieldList.Append(", ");
    ValueList.Append(", ");
  }
  FieldList.Append(GetActualFieldName(field, false));
  ValueList.Append(EmptyLobOf(field));
}

void TCustomOraSQLGenerator::AddFieldToUpdateSQL(TWvParamsInfo& params, TKxFieldDesc* field, bool modifiedOnly,
                                                 int32_t index) {
  if (!IsGeneratedLob(field) || IsTemporaryLobUpdate()) {
    TWvSQLGenerator::AddFieldToUpdateSQL(params, field, modifiedOnly, index);
    return;
  }
  if (FieldList.Length() > 0) FieldList.Append(", ");
  FieldList.Append(GetActualFieldName(field, false));
  FieldList.Append("=");
  FieldList.Append(modifiedOnly && IsFieldNull(field, false) ? "NULL" : EmptyLobOf(field));
}

void TCustomOraSQLGenerator::AddReturning(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& fields,
                                          _TStatementType kind, int32_t index) {
  if (fields.empty()) return;
  Tail.Append("\r\nRETURNING\r\n  ");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) Tail.Append(", ");
    Tail.Append(GetActualFieldName(fields[i], false));
  }
  Tail.Append("\r\nINTO\r\n  ");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) Tail.Append(", ");
    AddParam(params, Tail, fields[i], kind, pdInputOutput, index, false, true);
  }
}

void TCustomOraSQLGenerator::GenerateInsertSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                               const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly,
                                               int32_t index) {
  TWvSQLGenerator::GenerateInsertSQL(params, keyFields, dataFields, modifiedOnly, index);
  if (IsTemporaryLobUpdate() || std::none_of(dataFields.begin(), dataFields.end(), IsGeneratedLob)) return;
  if (FieldList.Length() == 0) {
    // Nothing was set: the row is inserted with every field, so that the
    // LOBs have locators to return.
    Clear();
    params.Clear();
    modifiedOnly = false;
    TWvSQLGenerator::GenerateInsertSQL(params, keyFields, dataFields, false, index);
  }
  std::vector<TKxFieldDesc*> returned;
  for (TKxFieldDesc* field : dataFields)
    if (IsGeneratedLob(field) && !(modifiedOnly && IsFieldNull(field, false))) returned.push_back(field);
  AddReturning(params, returned, stInsert, index);
}

void TCustomOraSQLGenerator::GenerateUpdateSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                               const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly,
                                               int32_t index) {
  TWvSQLGenerator::GenerateUpdateSQL(params, keyFields, dataFields, modifiedOnly, index);
  if (FieldList.Length() == 0 || IsTemporaryLobUpdate()) return;
  std::vector<TKxFieldDesc*> returned;
  for (TKxFieldDesc* field : dataFields)
    if (IsGeneratedLob(field) && (!modifiedOnly || IsFieldModified(field))) returned.push_back(field);
  AddReturning(params, returned, stUpdate, index);
}

void TCustomOraSQLGenerator::GenerateLockSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                             const std::vector<TKxFieldDesc*>& dataFields, int32_t index) {
  GenerateRefreshSelectSQL(keyFields, dataFields);
  SetGenBuilder(Middle, " FROM " + NormalizedTableName(FTableInfo->GetTableNameForSQL()) + "\r\nWHERE\r\n  ");
  GenerateConditions(params, Condition, stLock, keyFields, dataFields, index);
  SetGenBuilder(Tail, "\r\nFOR UPDATE NOWAIT");
}

// ---- TOraParamDataTypeDetector ----

namespace {

// The detector's walk over a statement: blanks and comments skipped,
// names normalised as Oracle reads them (unquoted ones in upper case).
class TDetectorLexer {
 public:
  explicit TDetectorLexer(const std::string& text) : FParser(text) { FParser.SkipComments = true; }

  int32_t Next() { return FParser.GetNext(FText); }
  const std::string& Text() const { return FText; }
  bool IsWord(int32_t code, std::string_view word) const {
    return code != lkEnd && code != lkString && SameTextAscii(FText, word);
  }
  bool IsSymbol(int32_t code, char symbol) const {
    return TParser::IsSymbolCode(code) && FText.size() == 1 && FText[0] == symbol;
  }
  // Steps on to the first word outside brackets; false at the end.
  bool SkipTo(std::string_view word) {
    int32_t depth = 0;
    for (int32_t code = Next(); code != lkEnd; code = Next()) {
      if (IsSymbol(code, '('))
        ++depth;
      else if (IsSymbol(code, ')'))
        --depth;
      else if (depth <= 0 && IsWord(code, word))
        return true;
    }
    return false;
  }
  // After a "(": steps past its ")"; false at the end.
  bool SkipGroup() {
    for (int32_t depth = 1, code = Next(); code != lkEnd; code = Next()) {
      if (IsSymbol(code, '('))
        ++depth;
      else if (IsSymbol(code, ')') && --depth == 0)
        return true;
    }
    return false;
  }
  // An identifier's name as Oracle stores it.
  std::string Normalized() const { return GlobalOraSQLInfo()->NormalizeName(FText, false, true); }
  // A table name at the current lexeme: identifiers joined by "."; the
  // lexeme after it is read into code.  Empty when there is none.
  std::string TableName(int32_t& code) {
    std::string name;
    if (code != lkIdent) return name;
    name = Normalized();
    for (code = Next(); IsSymbol(code, '.'); code = Next()) {
      code = Next();
      if (code != lkIdent) return std::string();
      name += "." + Normalized();
    }
    return name;
  }

 private:
  TOraParser FParser;
  std::string FText;
};

// The name as a quoted identifier, each dotted part on its own: names go
// into the describing select only quoted, whatever the statement held.
std::string QuotedOraName(const std::string& normalized) {
  const TOCISQLInfo& sqlInfo = *GlobalOraSQLInfo();
  std::string quoted;
  size_t start = 0;
  for (;;) {
    const size_t dot = normalized.find('.', start);
    if (!quoted.empty()) quoted += ".";
    quoted += sqlInfo.QuoteDefault(normalized.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return quoted;
    start = dot + 1;
  }
}

bool IsDetectedType(uint16_t dataType, uint16_t subDataType) {
  return (dataType >= 1 && dataType <= 6) || (dataType >= 31 && dataType <= 33) ||
         (subDataType >= 120 && subDataType <= 122);
}

// INSERT: the column list (or all columns), then the markers of the VALUES
// list by position.
bool ParseInsertParams(TDetectorLexer& lexer, TOraParamInfos& infos, std::string& table, bool& allColumns) {
  if (!lexer.SkipTo("INSERT") || !lexer.SkipTo("INTO")) return false;
  int32_t code = lexer.Next();
  table = lexer.TableName(code);
  if (table.empty()) return false;
  if (code == lkIdent) code = lexer.Next();  // an alias
  allColumns = !lexer.IsSymbol(code, '(');
  if (!allColumns) {
    for (code = lexer.Next();; code = lexer.Next()) {
      if (code != lkIdent) return false;
      infos.push_back(TOraParamInfo{lexer.Normalized(), {}, 0, 0});
      code = lexer.Next();
      if (lexer.IsSymbol(code, ')')) break;
      if (!lexer.IsSymbol(code, ',')) return false;
    }
    code = lexer.Next();
  }
  if (!lexer.IsWord(code, "VALUES") || !lexer.IsSymbol(lexer.Next(), '(')) return true;
  size_t position = 0;
  code = lexer.Next();
  while (code != lkEnd && !lexer.IsSymbol(code, ')')) {
    if (lexer.IsSymbol(code, ',')) {
      ++position;
    } else if (lexer.IsSymbol(code, '(')) {
      if (!lexer.SkipGroup()) break;
    } else if (lexer.IsSymbol(code, ':')) {
      // A ':' without a name is no marker; what follows it is read anew.
      code = lexer.Next();
      if (code != lkIdent) continue;
      if (position >= infos.size()) {
        if (!allColumns) break;
        // Values without a marker before this one still take their columns.
        infos.resize(position + 1);
      }
      infos[position].ParamName = lexer.Text();
    }
    code = lexer.Next();
  }
  return true;
}

// UPDATE: each "column = :name" of the SET list.
bool ParseUpdateParams(TDetectorLexer& lexer, TOraParamInfos& infos, std::string& table) {
  if (!lexer.SkipTo("UPDATE")) return false;
  int32_t code = lexer.Next();
  table = lexer.TableName(code);
  if (code == lkIdent) code = lexer.Next();  // an alias
  if (table.empty() || !lexer.IsWord(code, "SET")) return false;
  for (;;) {
    code = lexer.Next();
    if (code != lkIdent) return true;
    infos.push_back(TOraParamInfo{lexer.Normalized(), {}, 0, 0});
    if (!lexer.IsSymbol(lexer.Next(), '=')) return true;
    code = lexer.Next();
    if (lexer.IsSymbol(code, ':')) {
      code = lexer.Next();
      if (code == lkIdent) {
        infos.back().ParamName = lexer.Text();
        code = lexer.Next();
      }
    }
    // The rest of the value, up to the next assignment or the end of the list.
    for (;; code = lexer.Next()) {
      if (code == lkEnd || lexer.IsWord(code, "WHERE") || lexer.IsSymbol(code, ')')) return true;
      if (lexer.IsSymbol(code, ',')) break;
      if (lexer.IsSymbol(code, '(') && !lexer.SkipGroup()) return true;
    }
  }
}

}  // namespace

void TOraParamDataTypeDetector::DetectDataType(TKxCommand& command, const TParamDesc& param, uint16_t& dataType,
                                               uint16_t& subDataType) {
  if (command.GetSQLType() == qtUnparsed) command.ParseSQLType();
  switch (command.GetSQLType()) {
    case qtInsert:
    case qtUpdate:
    case qtInsertReturning:
    case qtUpdateReturning: break;
    default: return;
  }
  if (!FParamInfos) BuildParamInfos(command);
  for (const TOraParamInfo& info : *FParamInfos) {
    if (info.ParamName != param.GetName()) continue;
    dataType = info.DataType;
    subDataType = info.SubDataType;
    return;
  }
}

void TOraParamDataTypeDetector::BuildParamInfos(TKxCommand& command) {
  FParamInfos = std::make_unique<TOraParamInfos>();
  TOraParamInfos& infos = *FParamInfos;
  TDetectorLexer lexer(command.GetSQL());
  std::string table;
  bool allColumns = false;
  const TParsedSQLType kind = command.GetSQLType();
  const bool read = kind == qtInsert || kind == qtInsertReturning
                        ? ParseInsertParams(lexer, infos, table, allColumns)
                        : ParseUpdateParams(lexer, infos, table);
  if (!read) {
    infos.clear();
    return;
  }
  std::string list;
  if (allColumns) {
    list = "*";
  } else {
    for (const TOraParamInfo& info : infos) {
      if (info.ColumnName.empty()) continue;
      if (!list.empty()) list += ",";
      list += QuotedOraName(info.ColumnName);
    }
  }
  std::vector<TOraDescribedColumn> columns;
  if (list.empty() || !DescribeColumns(command, "select " + list + " from " + QuotedOraName(table), columns)) {
    infos.clear();
    return;
  }
  // Infos without a described column have no type to give.
  if (infos.size() > columns.size()) infos.resize(columns.size());
  for (size_t i = std::min(infos.size(), columns.size()); i-- > 0;) {
    TOraParamInfo& info = infos[i];
    const TOraDescribedColumn& column = columns[i];
    bool keep = !info.ParamName.empty();
    if (keep && allColumns)
      info.ColumnName = column.Name;
    else if (keep)
      keep = info.ColumnName == column.Name;
    if (keep && IsDetectedType(column.DataType, column.SubDataType)) {
      info.DataType = column.DataType;
      info.SubDataType = column.SubDataType;
    } else {
      infos.erase(infos.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

bool TOraParamDataTypeDetector::DescribeColumns(TKxCommand& command, const std::string& sql,
                                                std::vector<TOraDescribedColumn>& columns) {
  TKxConnection* connection = command.GetConnection();
  if (!connection) return false;
  const TKxRecordSetClass recordSetClass = connection->GetRecordSetClass();
  if (!recordSetClass) return false;
  try {
    std::unique_ptr<TKxRecordSet> recordSet = recordSetClass();
    recordSet->SetConnection(connection);
    recordSet->SetSQL(sql);
    recordSet->Prepare();
    for (int32_t i = 0; i < recordSet->Fields->Count(); ++i) {
      const TFieldDesc& field = *recordSet->Fields->Items(i);
      columns.push_back(TOraDescribedColumn{field.Name, field.DataType, field.SubDataType});
    }
  } catch (const Exception&) {
    // The statement is then simply not matched: the cursor keeps its types.
    columns.clear();
    return false;
  }
  return true;
}

}  // namespace kx
