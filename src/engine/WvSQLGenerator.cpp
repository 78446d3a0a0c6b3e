/*
 * Writes the SQL that inserts, updates, deletes, refreshes or counts rows of a record set.
 * GenerateSQL is the main entry: it picks the key and data fields, empties the six part builders,
 * lets one method per statement kind fill them, and GetText joins them in a fixed order. Each
 * parameter marker written is also noted in the params list with its builder and its position
 * there, so text that moves to another builder needs its markers moved too. The old and new row
 * buffers come from the service on first use and are kept until Clear.
 */
#include "engine/WvSQLGenerator.h"

#include <charconv>
#include <climits>
#include <cstdlib>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxSQLParser.h"
#include "engine/KxCommand.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"
#include "memdata/Blob.h"

namespace kx {

namespace {

// The macro character of the clause routines: a clause keyword right after
// it is none.
constexpr std::string_view kMacroChar = "&";

void SetBuilder(AnsiStringBuilder& sb, std::string_view text) {
  sb.SetLength(0);
  sb.Append(text);
}

}  // namespace

// ---- service ----

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }

// With this answer a blob outside cache processing counts as modified only when it holds rollback
// data (see IsFieldModifiedIn).
bool TSQLGeneratorService::BlobFieldModified(TKxFieldDesc*) { return false; }

TKxRecordSet* TSQLGeneratorService::GetOwnerRecordSet() { return nullptr; }

TKxConnection* TSQLGeneratorService::GetOwnerConnection() { return nullptr; }

std::string TSQLGeneratorService::GetTableKeyFields(const std::string&) { return std::string(); }

bool TSQLGeneratorService::UseRefreshParamIndex(const std::string&) { return false; }

// ---- generator ----

TWvSQLGenerator::TWvSQLGenerator(TSQLGeneratorServiceClass serviceClass) : FServiceClass(std::move(serviceClass)) {
  // Without a service class no service is made, and the methods that go through FService, such as
  // OldRecBuf and GenerateRecCountSQL, cannot be used.
  if (FServiceClass) FService = FServiceClass();
}

TWvSQLGenerator::~TWvSQLGenerator() = default;

std::unique_ptr<TWvSQLGenerator> TWvSQLGenerator::NewInstance(TSQLGeneratorServiceClass serviceClass) const {
  return std::make_unique<TWvSQLGenerator>(std::move(serviceClass));
}

void TWvSQLGenerator::SetRecordSet(TKxRecordSet* recordSet) {
  FRecordSet = recordSet;
  // The command follows the record set. With null both are cleared, and names, quoting and parsing
  // fall back to the defaults that need no command.
  FCommand = recordSet ? recordSet->GetCommand() : nullptr;
}

TKxConnection* TWvSQLGenerator::GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }

TSQLInfo* TWvSQLGenerator::GetSQLInfo() const { return FCommand ? FCommand->GetSQLInfo() : DefaultSQLInfo(); }

bool TWvSQLGenerator::GetQuoteNames() const {
  if (!FCommand) return false;
  TVariant value;
  FCommand->GetProp(prpQuoteNames, value);
  return value.AsBoolean();
}

namespace {

const TSQLParserClass& ParserClassOf(const TKxCommand* command) {
  const TSQLParserClass* parserClass = command ? command->GetParserClass() : nullptr;
  return parserClass ? *parserClass : TSQLParser::Class();
}

// A name other than a field's actual name, by the quoted-name rule.
std::string QuotedByRule(const TSQLInfo& sqlInfo, bool quoteNames, const std::string& name) {
  return quoteNames ? sqlInfo.QuoteDefault(name) : sqlInfo.QuoteIfNeed(name);
}

}  // namespace

std::string TWvSQLGenerator::GetActualFieldName(TKxFieldDesc* field, bool qualify) {
  TSQLInfo& sqlInfo = *GetSQLInfo();
  const bool quoteNames = GetQuoteNames();
  std::string name = field->GetActualNameQuoted(sqlInfo, quoteNames);
  // Qualified unless there is exactly one table, so a count of 0 (no record set) qualifies as
  // well. The alias goes before the table name because SQL lets a table that has an alias in FROM
  // be named only by it.
  if (qualify && TablesCount() != 1 && field->TableInfo) {
    const TKxTableInfo& table = *field->TableInfo;
    const std::string& qualifier = table.TableAlias.empty() ? table.TableName : table.TableAlias;
    name = sqlInfo.NormalizeName(qualifier, quoteNames) + "." + name;
  }
  return name;
}

std::string TWvSQLGenerator::NormalizedTableName(const std::string& name) {
  return GetSQLInfo()->NormalizeName(name, GetQuoteNames());
}

void TWvSQLGenerator::SetOrderBy(std::string& text, const std::string& sql, const std::string& fields) {
  text = SQLSetOrderBy(sql, fields, ParserClassOf(FCommand));
}

std::string TWvSQLGenerator::GetText() const {
  std::string text;
  text.reserve(static_cast<size_t>(Header.Length() + FieldList.Length() + Middle.Length() + ValueList.Length() +
                                   Condition.Length() + Tail.Length()));
  // The order is what makes the parts fit: for an insert, Header ends with the opening bracket,
  // FieldList holds the columns, Middle closes them and opens VALUES, ValueList holds the markers
  // and Tail closes the list. An unused part is empty and adds nothing.
  for (const AnsiStringBuilder* sb : {&Header, &FieldList, &Middle, &ValueList, &Condition, &Tail})
    text += sb->Text();
  return text;
}

bool TWvSQLGenerator::RefreshFromSQL() const { return FRecordSet->RefreshBySQL || FRecordSet->ReadOnlyData; }

int32_t TWvSQLGenerator::TablesCount() const { return FRecordSet ? FRecordSet->GetTablesInfo()->Count() : 0; }

void* TWvSQLGenerator::OldRecBuf() {
  // A null answer is not remembered, so the service is asked again on the next call.
  if (!FOldRecBuf) FOldRecBuf = FService->GetOldRecBuf();
  return FOldRecBuf;
}

void* TWvSQLGenerator::NewRecBuf() {
  if (!FNewRecBuf) FNewRecBuf = FService->GetNewRecBuf();
  return FNewRecBuf;
}

std::string TWvSQLGenerator::SmartFetchSourceSQL() const {
  if (FRecordSet && !FRecordSet->SavedSQL.empty()) return FRecordSet->SavedSQL;
  return FCommand ? FCommand->GetSQL() : std::string();
}

// ---- TSQLGenerator ----

std::unique_ptr<TSQLGenerator> TWvSQLGenerator::Clone() {
  // The clone gets a service of its own, made by the same class, and shares the record set and
  // command. The statement parts and row buffers are not carried over.
  std::unique_ptr<TWvSQLGenerator> clone = NewInstance(FServiceClass);
  clone->SetRecordSet(FRecordSet);
  return clone;
}

void TWvSQLGenerator::GenerateTableSQL(std::string& text, const std::string& tableName,
                                       const std::string& orderFields) {
  text = "SELECT * FROM " + NormalizedTableName(tableName) + "\n";
  const std::string order = TrimText(orderFields);
  if (!order.empty()) text += "ORDER BY " + order + "\n";
}

void TWvSQLGenerator::GenerateRecCountSQL(std::string& text, bool useUserSQL) {
  const std::string sql = useUserSQL ? FService->GetOriginalSQL() : FService->GetFinalSQL();
  if (sql.empty()) FService->RaiseError(SEmptySQLStatement);
  // Empties the parts so that text left from an earlier statement cannot mix in. For SELECT * FROM
  // EMP the result is SELECT COUNT(*) FROM (SELECT * FROM EMP).
  Clear();
  Header.Append("SELECT COUNT(*) FROM (");
  Middle.Append(sql);
  Tail.Append(")");
  text = GetText();
}

void TWvSQLGenerator::GenerateSelectValues(std::string& text, const std::string& values) { text = "SELECT " + values; }

void TWvSQLGenerator::GenerateEmptyTableSQL(std::string& text, const std::string& tableName) {
  text = "DELETE FROM " + NormalizedTableName(tableName);
}

// ---- statement parts ----

void TWvSQLGenerator::Clear() {
  for (AnsiStringBuilder* sb : {&Header, &FieldList, &Middle, &ValueList, &Condition, &Tail}) sb->SetLength(0);
  // Forgets the buffers so that the next statement asks the service for those of the row being
  // handled then.
  FOldRecBuf = FNewRecBuf = nullptr;
}

bool TWvSQLGenerator::IsFieldNullIn(TKxFieldDesc* field, bool useOld, TKxRecordSet& recordSet, void* oldBuf,
                                    void* newBuf) {
  void* buf = useOld ? oldBuf : newBuf;
  if (!field->IsObject) return recordSet.GetNull(field, buf);
  // An object is null when every attribute is.
  TFieldDescs& fields = *recordSet.Fields;
  // Relies on attributes standing after their object in the field list. The loop runs to the end
  // instead of stopping at the first stranger, because attributes of nested objects, which have
  // another parent, may lie between. Nested objects are answered by the recursion, and an object
  // with no attributes counts as null.
  for (int32_t i = fields.IndexOf(field) + 1; i < fields.Count(); ++i) {
    auto* attribute = static_cast<TKxFieldDesc*>(fields.Items(i));
    if (attribute->ParentField() != field) continue;
    if (!IsFieldNullIn(attribute, useOld, recordSet, oldBuf, newBuf)) return false;
  }
  return true;
}

bool TWvSQLGenerator::IsFieldNull(TKxFieldDesc* field, bool useOld) {
  return IsFieldNullIn(field, useOld, *FRecordSet, OldRecBuf(), NewRecBuf());
}

bool TWvSQLGenerator::IsFieldModifiedIn(TKxFieldDesc* field, TKxRecordSet& recordSet, void* oldBuf, void* newBuf) {
  if (field->IsBlob && !field->HasParent) {
    TSharedObject* oldValue = TData::GetObjectAt(static_cast<uint8_t*>(oldBuf) + field->DataOffset);
    TSharedObject* newValue = TData::GetObjectAt(static_cast<uint8_t*>(newBuf) + field->DataOffset);
    // While the cache is processed the two rows are compared by the blob object they point to, not
    // by content: two objects with equal bytes still count as a change.
    if (recordSet.InCacheProcessing) return oldValue != newValue;
    if (auto* blob = static_cast<TBlob*>(newValue); blob && blob->HasRollback()) return true;
    return FService->BlobFieldModified(field);
  }
  if (field->IsObject) {
    TFieldDescs& fields = *recordSet.Fields;
    for (int32_t i = fields.IndexOf(field) + 1; i < fields.Count(); ++i) {
      auto* attribute = static_cast<TKxFieldDesc*>(fields.Items(i));
      if (attribute->ParentField() == field && IsFieldModifiedIn(attribute, recordSet, oldBuf, newBuf)) return true;
    }
    return false;
  }

  void* value;
  uint16_t length = 0;
  bool oldIsNull;
  bool ownValue = false;
  if (field->HasParent) {
    bool nativeBuffer = true;
    // nativeBuffer comes back false when the value was allocated for this call. It then belongs to
    // this method, which frees it on the normal path and on an exception alike.
    recordSet.GetChildFieldValue(field, oldBuf, value, length, oldIsNull, nativeBuffer);
    ownValue = !nativeBuffer;
  } else {
    oldIsNull = recordSet.GetNull(field, oldBuf);
    value = static_cast<uint8_t*>(oldBuf) + field->DataOffset;
    // The length word sits at Offset, apart from the data at DataOffset; it is read only for
    // fields that carry one, and length stays 0 for the rest.
    if (field->HasValueLen) length = ReadLengthWord(static_cast<uint8_t*>(oldBuf) + field->Offset);
  }
  bool modified;
  try {
    const bool newIsNull = recordSet.GetNull(field, newBuf);
    // Values are compared only when both sides have one. Null against a value is a change, null
    // against null is not.
    if (oldIsNull || newIsNull)
      modified = oldIsNull != newIsNull;
    else
      modified = recordSet.CompareFields(value, length, field->DataType, field, newBuf, 0, false) != 0;
  } catch (...) {
    if (ownValue) std::free(value);
    throw;
  }
  if (ownValue) std::free(value);
  return modified;
}

bool TWvSQLGenerator::IsFieldModified(TKxFieldDesc* field) {
  return IsFieldModifiedIn(field, *FRecordSet, OldRecBuf(), NewRecBuf());
}

std::string TWvSQLGenerator::GetFieldTableName(TKxFieldDesc* field) {
  return field->TableInfo ? field->TableInfo->TableName : std::string();
}

// Makes the column alias that DecodeIndexSuffix reads back: 3 becomes _3 and then 3 again.
// Changing one form requires changing the other.
std::string TWvSQLGenerator::MakeIndexSuffix(const std::string& text) { return "_" + text; }

int32_t TWvSQLGenerator::MaxParamNameLength() { return INT32_MAX; }

char TWvSQLGenerator::ParamMarker() { return ':'; }

bool TWvSQLGenerator::GetUnnamedParams() { return UnnamedParams; }

std::string TWvSQLGenerator::UnnamedParamText() { return "?"; }

std::string TWvSQLGenerator::UniqueParamName(const TWvParamsInfo& params, TKxFieldDesc* field, bool old,
                                             const std::string& name) {
  const TSQLInfo& sqlInfo = *GetSQLInfo();
  // Markers of one name bind one value: only the same value of the same
  // field may share a name.  Names compare with the letters folded, as
  // parameter lists and case-insensitive servers compare them.
  const auto taken = [&](const std::string& candidate) {
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TWvParamInfo& other = *params.GetItem(i);
      if (!SameTextAscii(sqlInfo.UnQuote(other.ParamName), candidate)) continue;
      if (field && other.FieldDesc == field && other.OldValue == old) continue;
      return true;
    }
    return false;
  };
  if (!taken(name)) return name;
  const int64_t maxLength = MaxParamNameLength();
  for (int32_t n = 2;; ++n) {
    const std::string suffix = "_" + IntToStr(n);
    std::string candidate = name;
    const auto room = maxLength - static_cast<int64_t>(suffix.size());
    // Cuts the name, never the suffix. With a limit of 30 and a name of 30 characters, _2 leaves
    // room for 28, so the candidate is again 30 long. When the suffix alone fills the limit the
    // name is left whole.
    if (static_cast<int64_t>(candidate.size()) > room && room > 0) candidate.resize(static_cast<size_t>(room));
    candidate += suffix;
    if (!taken(candidate)) return candidate;
  }
}

void TWvSQLGenerator::AddParam(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field,
                               _TStatementType kind, TParamDirection direction, int32_t index, bool old,
                               bool alwaysNew) {
  const TSQLInfo& sqlInfo = *GetSQLInfo();
  const bool quotedAllowed = sqlInfo.QuotedParamNames();
  std::string name = field->Name;
  if (!quotedAllowed && !GetUnnamedParams())
    for (char& ch : name)
      if (ch == ' ') ch = '_';
  std::string prefix = old ? "Old_" : "";
  if (kind == stRefresh && FService->UseRefreshParamIndex(name)) index = 1;
  // The index goes in front of the Old_ part. Index 3, an old value and the field DEPT NO give
  // P_3_Old_DEPT_NO where quoted names are not allowed; an index of -1 adds nothing.
  if (index >= 0) prefix = "P_" + IntToStr(index) + "_" + prefix;
  bool nameKept = true;
  if (static_cast<int64_t>(prefix.size() + name.size()) > MaxParamNameLength() ||
      (!quotedAllowed && sqlInfo.QuotesNeeded(name))) {
    // A name too long with its prefix, or one that would need quotes where none are allowed, is
    // replaced by the field's number. The prefix stays: field 4 with an old value becomes Old_4.
    name = IntToStr(field->FieldNo);
    nameKept = false;
  }
  std::string fullName = UniqueParamName(params, field, old, prefix + name);
  if (quotedAllowed && (GetQuoteNames() || (nameKept && sqlInfo.QuotesNeeded(name))))
    fullName = sqlInfo.QuoteDefault(fullName);

  // Positions count from 1, and the end is one past the marker. If sb holds the 5 characters of
  // "ID = " and :ID is added, the marker runs from 6 to 9.
  const int32_t start = sb.Length() + 1;
  if (!GetUnnamedParams()) {
    sb.AppendChar(ParamMarker());
    sb.Append(fullName);
  } else {
    sb.Append(UnnamedParamText());
  }
  // Without alwaysNew a repeated marker is still written to the text but shares the first entry,
  // which widens to input-output if this use needs it. The callers here pass true, so that each
  // marker has an entry with its own position.
  if (!alwaysNew) {
    for (int32_t i = 0; i < params.Count(); ++i) {
      TWvParamInfo& other = *params.GetItem(i);
      if (other.FieldDesc != field || other.ParamName != fullName) continue;
      if (direction == pdInputOutput) other.ParamType = pdInputOutput;
      return;
    }
  }
  TWvParamInfo& info = *params.Add();
  info.FieldDesc = field;
  info.OldValue = old;
  info.ParamName = fullName;
  info.ParamType = direction;
  info.SB = &sb;
  info.StartPosition = start;
  info.EndPosition = sb.Length() + 1;
}

void TWvSQLGenerator::AddFieldToInsertSQL(TWvParamsInfo& params, TKxFieldDesc* field, int32_t index) {
  // Both lists grow together, so one test serves for both separators and the n-th marker stands
  // for the n-th column.
  if (FieldList.Length() > 0) {
    FieldList.Append(", ");
    ValueList.Append(", ");
  }
  FieldList.Append(GetActualFieldName(field, false));
  AddParam(params, ValueList, field, stInsert, pdInput, index, false, true);
}

void TWvSQLGenerator::AddFieldToUpdateSQL(TWvParamsInfo& params, TKxFieldDesc* field, bool, int32_t index) {
  if (FieldList.Length() > 0) FieldList.Append(", ");
  FieldList.Append(GetActualFieldName(field, false));
  FieldList.Append(" = ");
  // The marker goes into FieldList beside its column, so its position counts within that builder
  // and ValueList stays empty.
  AddParam(params, FieldList, field, stUpdate, pdInput, index, false, true);
}

void TWvSQLGenerator::AddFieldToRefreshSQL(TKxFieldDesc* field) {
  if (FieldList.Length() > 0) FieldList.Append(", ");
  FieldList.Append(GetActualFieldName(field, false));
  FieldList.Append(" AS ");
  // The alias carries the field's position in the record set's list, not in this statement, so a
  // received column can be matched to its field even when only some fields are selected.
  FieldList.Append(MakeIndexSuffix(IntToStr(FRecordSet->Fields->IndexOf(field))));
}

void TWvSQLGenerator::AddFieldToCondition(TWvParamsInfo& params, AnsiStringBuilder& sb, TKxFieldDesc* field,
                                          _TStatementType kind, int32_t index) {
  if (sb.Length() > 0) sb.Append(" AND ");
  if (!field) AccessAssertionFailure();
  const bool refresh = kind == stRefresh;
  sb.Append(GetActualFieldName(field, refresh && RefreshFromSQL()));
  // A comparison with = NULL is never true in SQL, so a null value is written as IS NULL and adds
  // no parameter. The params list may therefore be shorter than the list of condition fields, and
  // the text differs from row to row.
  if (IsFieldNull(field, !refresh)) {
    sb.Append(" IS NULL");
    return;
  }
  sb.Append(" = ");
  // Inserted markers aside, a condition has to carry the value the stored row still has. Updates
  // and deletes therefore bind the old value, and so does a refresh while edits are held back by
  // cached updates.
  const bool old = !refresh || (FRecordSet->CachedUpdates && !FRecordSet->InCacheProcessing);
  AddParam(params, sb, field, kind, pdInput, index, old, true);
}

void TWvSQLGenerator::GenerateInsertSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>&,
                                        const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly,
                                        int32_t index) {
  for (TKxFieldDesc* field : dataFields) {
    // A null field is left out only if it was not changed, so that the server can apply the
    // column's default. A field set to null on purpose is still written.
    if (modifiedOnly && IsFieldNull(field, false) && !FRecordSet->GetChanged(field, NewRecBuf())) continue;
    AddFieldToInsertSQL(params, field, index);
  }
  SetBuilder(Header, "INSERT INTO " + NormalizedTableName(FTableInfo->GetTableNameForSQL()) + "\n  (");
  SetBuilder(Middle, ")\nVALUES\n  (");
  SetBuilder(Tail, ")");
}

void TWvSQLGenerator::GenerateUpdateSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                        const std::vector<TKxFieldDesc*>& dataFields, bool modifiedOnly,
                                        int32_t index) {
  for (TKxFieldDesc* field : dataFields) {
    if (modifiedOnly && !IsFieldModified(field)) continue;
    AddFieldToUpdateSQL(params, field, modifiedOnly, index);
  }
  // No field to set means no statement: all parts are still empty, GenerateSQL returns empty text,
  // and the caller has to take that as nothing to do.
  if (FieldList.Length() == 0) return;
  SetBuilder(Header, "UPDATE " + NormalizedTableName(FTableInfo->GetTableNameForSQL()) + "\nSET\n  ");
  SetBuilder(Middle, "\nWHERE\n  ");
  GenerateConditions(params, Condition, stUpdate, keyFields, dataFields, index);
}

void TWvSQLGenerator::GenerateDeleteSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                        const std::vector<TKxFieldDesc*>& dataFields, int32_t index) {
  SetBuilder(Header, "DELETE FROM " + NormalizedTableName(FTableInfo->GetTableNameForSQL()) + "\nWHERE\n  ");
  GenerateConditions(params, Condition, stDelete, keyFields, dataFields, index);
}

// Adds no parts, so GenerateSQL returns empty text for stLock when this version runs.
void TWvSQLGenerator::GenerateLockSQL(TWvParamsInfo&, const std::vector<TKxFieldDesc*>&,
                                      const std::vector<TKxFieldDesc*>&, int32_t) {}

void TWvSQLGenerator::GenerateRefreshSelectSQL(const std::vector<TKxFieldDesc*>& keyFields,
                                               const std::vector<TKxFieldDesc*>& dataFields) {
  SetBuilder(Header, "SELECT ");
  // Falls back to the key fields when there are no data fields, so that the select list has
  // columns.
  for (TKxFieldDesc* field : dataFields.empty() ? keyFields : dataFields) AddFieldToRefreshSQL(field);
}

void TWvSQLGenerator::GenerateRefreshFromSQL() {
  Middle.Append(NormalizedTableName(FTableInfo->GetTableNameForSQL()));
  if (!FTableInfo->TableAlias.empty()) {
    Middle.Append(" ");
    Middle.Append(GetSQLInfo()->NormalizeName(FTableInfo->TableAlias, GetQuoteNames()));
  }
}

void TWvSQLGenerator::GenerateRefreshSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                         const std::vector<TKxFieldDesc*>& dataFields) {
  // Comes first because the choice below depends on whether Condition holds anything. The index -1
  // keeps the P_ prefix off the parameter names.
  GenerateConditions(params, Condition, stRefresh, keyFields, dataFields, -1);
  if (!RefreshFromSQL()) {
    GenerateRefreshSelectSQL(keyFields, dataFields);
    Middle.Append(" FROM ");
    GenerateRefreshFromSQL();
    // Condition follows Middle in the joined text, with the unused ValueList between them. A
    // refresh of EMP by ID thus ends in FROM EMP, WHERE and the comparison of ID with its marker.
    Middle.Append("\nWHERE\n  ");
  } else if (Condition.Length() > 0) {
    AddConditionToStatement(FService->GetOriginalSQL(), "\n  ", params);
  } else {
    SetBuilder(Header, FService->GetFinalSQL());
  }
}

void TWvSQLGenerator::GenerateRefreshQuickSQL(TWvParamsInfo& params, const std::vector<TKxFieldDesc*>& keyFields,
                                              const std::vector<TKxFieldDesc*>& dataFields) {
  GenerateConditions(params, Condition, stRefreshQuick, keyFields, dataFields, -1);
  AddConditionToStatement(FService->GetFinalSQL(), "", params);
}

void TWvSQLGenerator::AddConditionToStatement(const std::string& sql, const std::string& prefix,
                                              TWvParamsInfo& params) {
  const TSQLParserClass& parserClass = ParserClassOf(FCommand);
  const std::string condition = prefix + std::string(Condition.Text());
  std::string dressed = condition;
  int64_t bracketPos = -1, insertPos = -1;
  // Works on a copy, since the call may wrap the condition in further text. What it hands back
  // serves only to find where the markers end up; the statement itself is made by the next call
  // from the plain condition.
  SQLWhereInsertPoint(sql, dressed, parserClass, false, kMacroChar, bracketPos, insertPos);
  SetBuilder(Header, SQLAddWhere(sql, condition, parserClass, false, kMacroChar));
  // The condition's markers now stand in the header: where the dressed
  // condition went, behind the bracket put in front of an old condition.
  const size_t inDressed = dressed.find(condition);
  if (insertPos >= 0 && inDressed != std::string::npos) {
    // Turns a position in Condition into one in Header. With insertPos 30, bracketPos 20, the
    // condition found at 5 in the dressed text and a prefix of 3, the offset is 30 + 1 + 5 + 3 =
    // 39, and a marker that started at 6 now starts at 45.
    const auto offset = static_cast<int32_t>(insertPos + (insertPos >= bracketPos ? 1 : 0) +
                                             static_cast<int64_t>(inDressed + prefix.size()));
    for (int32_t i = 0; i < params.Count(); ++i) {
      TWvParamInfo& occurrence = *params.GetItem(i);
      // Markers written to other builders have not moved. The test must come before SB is changed,
      // as it is what tells the two apart.
      if (occurrence.SB != &Condition) continue;
      occurrence.SB = &Header;
      occurrence.StartPosition += offset;
      occurrence.EndPosition += offset;
    }
  }
  // The text now stands in Header; left here, GetText would add it a second time.
  Condition.SetLength(0);
}

void TWvSQLGenerator::GenerateRefreshCheckDeletedSQL(const std::vector<TKxFieldDesc*>& keyFields,
                                                     const std::vector<TKxFieldDesc*>&) {
  const TSQLInfo& sqlInfo = *GetSQLInfo();
  SetBuilder(Header, "SELECT ");
  for (TKxFieldDesc* field : keyFields) {
    if (FieldList.Length() > 0) {
      FieldList.Append(", ");
      Tail.Append(", ");
    }
    const std::string name = GetActualFieldName(field, true);
    FieldList.Append(name);
    // Tail repeats the key columns for the ORDER BY that ends Middle, so the rows arrive sorted by
    // key. It takes the name without the alias, which FieldList adds only when the field's name
    // differs from the column's by more than letter case.
    Tail.Append(name);
    if (!SameTextAscii(field->Name, field->ActualName)) {
      FieldList.Append(" AS ");
      FieldList.Append(QuotedByRule(sqlInfo, GetQuoteNames(), field->Name));
    }
  }
  const std::string sql = FService->GetFinalSQL();
  const TSQLParserClass& parserClass = ParserClassOf(FCommand);
  // Only the FROM and WHERE clauses of the final statement are reused, which keeps its row filter
  // while the select list shrinks to the keys.
  std::string middle = " FROM " + SQLGetFrom(sql, parserClass, false, kMacroChar);
  const std::string where = SQLGetWhere(sql, parserClass, false, kMacroChar);
  if (!where.empty()) middle += " WHERE " + where;
  middle += " ORDER BY ";
  SetBuilder(Middle, middle);
}

void TWvSQLGenerator::GenerateConditions(TWvParamsInfo& params, AnsiStringBuilder& sb, _TStatementType kind,
                                         const std::vector<TKxFieldDesc*>& keyFields,
                                         const std::vector<TKxFieldDesc*>& dataFields, int32_t index) {
  // The first source that applies is used alone: the key fields, then the identity field, then the
  // data fields. Blobs are skipped in the last case only, and if nothing but blobs was there the
  // check at the end raises instead of leaving a statement without a condition.
  if (!keyFields.empty()) {
    for (TKxFieldDesc* field : keyFields) AddFieldToCondition(params, sb, field, kind, index);
    return;
  }
  if (TKxFieldDesc* identity = FRecordSet->IdentityField) {
    AddFieldToCondition(params, sb, identity, kind, index);
    return;
  }
  // No key: the row is found by all its values (blobs cannot be compared).
  if (dataFields.empty()) FService->RaiseError(SNoKeyFields);
  for (TKxFieldDesc* field : dataFields)
    if (!field->IsBlob) AddFieldToCondition(params, sb, field, kind, index);
  if (sb.Length() == 0) FService->RaiseError(SNoKeyFields);
}

int32_t TWvSQLGenerator::DecodeIndexSuffix(const std::string& text) {
  if (text.size() < 2 || text[0] != '_') return -1;
  int32_t value = 0;
  const char* first = text.data() + 1;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole rest must be a number that fits: _12 gives 12, while _1x, a lone underscore and a
  // number too large for int32 all give -1.
  return ec == std::errc() && end == last ? value : -1;
}

void TWvSQLGenerator::GenerateSQL(std::string& text, TWvParamsInfo& params, _TStatementType kind,
                                  bool modifiedOnly, int32_t index) {
  if (!FRecordSet) AccessAssertionFailure();
  // Cleared before the early returns, so that a record set with no updating table yields empty
  // text rather than the caller's old one.
  text.clear();
  if (FRecordSet->UpdatingTableIndex < 0) return;
  // An updating-table index with no table behind it is no updating table.
  TKxTableInfo* table = FRecordSet->GetUpdatingTableInfo();
  if (!table) return;
  std::vector<TKxFieldDesc*> keyFields, dataFields;
  FRecordSet->GetKeyAndDataFields(keyFields, dataFields, kind == stRefresh && RefreshFromSQL() && TablesCount() != 1);
  if (table->TableName.empty()) FService->RaiseError(SBadTableInfoName);
  // Parts, buffers and params are reset together before the kind is handled, since the methods
  // below append to them and read the row through fresh buffers. FTableInfo must also be set by
  // then, as they take the table name from it.
  Clear();
  params.Clear();
  FTableInfo = table;
  switch (kind) {
    case stInsert: GenerateInsertSQL(params, keyFields, dataFields, modifiedOnly, index); break;
    case stUpdate: GenerateUpdateSQL(params, keyFields, dataFields, modifiedOnly, index); break;
    case stDelete: GenerateDeleteSQL(params, keyFields, dataFields, index); break;
    case stLock: GenerateLockSQL(params, keyFields, dataFields, index); break;
    case stRefresh: GenerateRefreshSQL(params, keyFields, dataFields); break;
    case stRefreshQuick: GenerateRefreshQuickSQL(params, keyFields, dataFields); break;
    case stRefreshCheckDeleted: GenerateRefreshCheckDeletedSQL(keyFields, dataFields); break;
    // This method writes text itself; the join after the switch produces the same text from the
    // same parts.
    case stRecCount: GenerateRecCountSQL(text, true); break;
    default: FService->RaiseError(SBadStatementType);
  }
  text = GetText();
}

}  // namespace kx
