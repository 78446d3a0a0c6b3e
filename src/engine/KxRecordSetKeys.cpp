// The record set's updating table, key fields and field origins.
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"

namespace kx {

// Works out, once per description of the fields, which table generated statements write to, which
// table and column each field comes from, and which fields serve as keys or data. The updating
// table comes first, because the origin search needs a filled table list and reads
// UpdatingTableAdded. Origins pass from the parsed select list to the fields' TableInfo, which the
// data-field list then filters on. Key and data lists are built on demand and cached as borrowed
// field pointers, so ClearFieldsCaches must run when the fields change. The ready flag is set
// last, so a step that throws is run again.
void TKxRecordSet::InitExtFieldsInfo() {
  if (ExtFieldsInfoReady) return;
  DetectUpdatingTable();
  GetExtFieldsInfo([this](TSQLObjectsInfo& tables, TKxColumnsInfo& columns) { FillExtFieldsInfo(tables, columns); });
  DetectIdentityField();
  ExtFieldsInfoReady = true;
}

void TKxRecordSet::DetectUpdatingTable() {
  const std::string name = GetCommand()->GetSQLInfo()->NormalizeName(UpdatingTable, false, false);
  UpdatingTableAdded = false;
  TKxTablesInfo& tables = *GetTablesInfo();
  if (tables.Count() > 0) {
    // With tables but no name given, the statement's first table is the updating table. A given
    // name is tried as a table name, then as an alias, then through the dialect's
    // FindTableInfoIndex.
    int32_t index = 0;
    if (!name.empty()) {
      index = tables.IndexByName(name);
      if (index < 0) index = tables.IndexByAlias(name);
      if (index < 0) index = FindTableInfoIndex(name);
      if (index < 0) throw Exception(Format(SBadUpdatingTable, {name}));
    }
    UpdatingTableIndex = index;
  } else if (!name.empty()) {
    // The statement yielded no tables, so the named one becomes the only entry. UpdatingTableAdded
    // records that column prefixes can't be matched against a list parsed from the text.
    tables.Add()->SetTableName(name);
    UpdatingTableIndex = 0;
    UpdatingTableAdded = true;
  } else {
    UpdatingTableIndex = -1;
  }
}

void TKxRecordSet::DetectIdentityField() { IdentityField = nullptr; }

TKxTableInfo* TKxRecordSet::GetUpdatingTableInfo() const {
  if (GetTablesInfo()->Count() == 0 || UpdatingTableIndex < 0) return nullptr;
  return GetTablesInfo()->GetItem(UpdatingTableIndex);
}

int32_t TKxRecordSet::FindTableInfoIndex(const std::string&) { return -1; }

void TKxRecordSet::GetExtFieldsInfo(const TRequestFieldsInfoProc& fill) {
  TKxTablesInfo& tables = *GetTablesInfo();
  if (OmitExtFieldsInfo() || tables.Count() == 0) return;
  TSQLInfo& sqlInfo = *GetCommand()->GetSQLInfo();

  // Slot three of a record takes the third part of the name (a catalog
  // where the dialect has one); the dialect fills SynonymName and Flags.
  TSQLObjectsInfo records(static_cast<size_t>(tables.Count()));
  // records[i] describes tables[i]; the prefix match below relies on this pairing.
  for (int32_t i = 0; i < tables.Count(); ++i) {
    const TSQLObjectName parts = sqlInfo.SplitObjectName(tables.GetItem(i)->TableName);
    TSQLObjectInfo& record = records[static_cast<size_t>(i)];
    record.TableName = sqlInfo.NormalizeName(parts.Name, false, true);
    record.Schema = sqlInfo.NormalizeName(parts.Schema, false, true);
    record.Alias = sqlInfo.NormalizeName(parts.Catalog, false, true);
    record.DBLink = sqlInfo.NormalizeName(parts.DBLink, false, true);
  }

  TKxColumnsInfo columns;
  const std::string& sql = GetCommand()->GetSQL();
  if (FParsedColumnsInfo != &sqlInfo || FParsedColumnsSQL != sql) {
    // Cleared before parsing and set again last, so a parse that throws can't leave a half-filled
    // cache that looks valid.
    FParsedColumnsInfo = nullptr;
    sqlInfo.ParseColumnsInfo(sql, columns);
    FParsedColumns.clear();
    // The copy is taken before the loop below upper-cases Expr, fills in Alias and resolves
    // TableIndex, so a reused entry starts from the raw parse.
    for (int32_t c = 0; c < columns.Count(); ++c) {
      const TKxColumnInfo& column = *columns.GetItem(c);
      FParsedColumns.push_back({column.Name, column.Table, column.Expr, column.Alias});
    }
    FParsedColumnsSQL = sql;
    FParsedColumnsInfo = &sqlInfo;
  } else {
    for (const TParsedColumn& parsed : FParsedColumns) {
      TKxColumnInfo& column = *columns.Add();
      column.Name = parsed.Name;
      column.Table = parsed.Table;
      column.Expr = parsed.Expr;
      column.Alias = parsed.Alias;
      column.TableIndex = -1;
    }
  }
  const TSQLParserClass* parserClass = GetCommand()->GetParserClass();

  bool ambiguous = UpdatingTableAdded;
  int32_t starCount = 0;
  int32_t firstTable = -1;
  for (int32_t c = 0; c < columns.Count(); ++c) {
    TKxColumnInfo& column = *columns.GetItem(c);
    // An alias hides the table's name: with "emp e", prefix E matches but EMP does not. Without an
    // alias the bare name also counts, so EMP finds "scott.emp". A prefix that matches nothing
    // leaves the column's TableIndex as it was.
    if (!column.Table.empty() && !UpdatingTableAdded) {
      for (int32_t j = 0; j < tables.Count(); ++j) {
        const TKxTableInfo& table = *tables.GetItem(j);
        const std::string& known = table.TableAlias.empty() ? table.TableName : table.TableAlias;
        if (sqlInfo.NormalizeName(known, false, true) == column.Table ||
            (table.TableAlias.empty() && records[static_cast<size_t>(j)].TableName == column.Table)) {
          column.TableIndex = j;
          break;
        }
      }
    }
    column.Expr = AnsiUpperCase(column.Expr);
    // Expr is upper-cased first because it may become the alias. A star keeps an empty alias,
    // since it stands for many fields.
    if (column.Alias.empty() && column.Name != "*") column.Alias = column.Name.empty() ? column.Expr : column.Name;
    if (column.Name == "*") {
      ++starCount;
      // "a.*, b.*" is ambiguous because the second star's table 1 differs from firstTable 0; "a.*,
      // a.*" is not.
      if (column.Table.empty() || (starCount > 1 && column.TableIndex != firstTable)) ambiguous = true;
      if (starCount == 1) firstTable = column.Table.empty() || UpdatingTableAdded ? 0 : column.TableIndex;
    } else if (column.Table.empty() && parserClass && parserClass->IsQuasiColumn &&
               parserClass->IsQuasiColumn(column.Name)) {
      // A quasi column has no owning table to look up, so it takes table 0 and doesn't make the
      // statement ambiguous.
      column.TableIndex = 0;
    } else if (column.Table.empty() && !column.Name.empty()) {
      ambiguous = true;
    }
  }
  // Unless origins were asked for, ambiguity is dropped and the dictionary lookup avoided;
  // unqualified columns then simply fall to the first table.
  ambiguous = ambiguous && (FieldOrigins || AllTablesFieldsInfo != 0);
  if (ambiguous || ExtendedFieldsInfo) fill(records, columns);
  AssignFieldOrigins(columns, ambiguous, firstTable, starCount);
}

// Pairs each data field with the first unused column whose alias equals its ActualName, ignoring
// case only for icMixed dialects.
void TKxRecordSet::AssignFieldOrigins(TKxColumnsInfo& columns, bool ambiguous, int32_t firstTable, int32_t) {
  const bool foldCase = GetCommand()->GetSQLInfo()->IdentCase() == icMixed;
  TKxTablesInfo& tables = *GetTablesInfo();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    if (field->FieldDescKind != fdkData) continue;
    const std::string actualName = field->ActualName;
    bool matched = false;
    for (int32_t c = 0; c < columns.Count(); ++c) {
      TKxColumnInfo& column = *columns.GetItem(c);
      // Two fields both named ID, from "a.id, b.id", thus take the first and second column in
      // turn.
      if (column.Used) continue;
      const bool same = foldCase ? SameTextAscii(column.Alias, actualName) : column.Alias == actualName;
      if (!same || (ambiguous && column.TableIndex == -1)) continue;
      matched = true;
      // A nameless expression still counts as matched, which keeps the field from being credited
      // to the star's table below.
      if (!column.Name.empty()) {
        column.Used = true;
        if (column.TableIndex != -1)
          field->TableInfo = tables.GetItem(column.TableIndex);
        else if (!ambiguous && column.Table.empty() && !field->TableInfo && tables.Count() > 0)
          field->TableInfo = tables.GetItem(0);
        // For "name as n" the field's ActualName changes from N to NAME, the real column.
        if (!column.Alias.empty()) field->ActualName = column.Name;
        field->ExprText = column.Expr;
      }
      break;
    }
    // Fields no column explains are taken to come from the star, hence from firstTable; -1 means
    // there was no star or its prefix was unknown.
    if (!matched && !ambiguous && firstTable != -1 && !field->TableInfo && firstTable < tables.Count())
      field->TableInfo = tables.GetItem(firstTable);
  }
}

void TKxRecordSet::GetKeyAndDataFields(std::vector<TKxFieldDesc*>& keyFields,
                                       std::vector<TKxFieldDesc*>& dataFields, bool forRefresh) {
  GetKeyFields(keyFields, forRefresh);
  // A refresh reads fields of all tables, while an update is limited to the updating table.
  GetDataFields(dataFields, forRefresh);
}

void TKxRecordSet::GetKeyFields(std::vector<TKxFieldDesc*>& list, bool forRefresh) {
  // Slot 1 is used only if the dialect wants separate refresh keys; otherwise both requests share
  // slot 0.
  const size_t form = forRefresh && KeyFieldsForRefresh() ? 1 : 0;
  if (FKeyFieldsCacheValid[form]) {
    list = FKeyFieldsCache[form];
    return;
  }
  if (!KeyFields.empty()) {
    ParseFieldNames(KeyFields, list, true);
  } else if (IdentityField) {
    list.assign(1, IdentityField);
  } else {
    list.clear();
    GetDBKeyList(list, form == 1);
  }
  FKeyFieldsCache[form] = list;
  FKeyFieldsCacheValid[form] = true;
}

void TKxRecordSet::GetDataFields(std::vector<TKxFieldDesc*>& list, bool allTables) {
  const size_t form = allTables ? 1 : 0;
  if (FDataFieldsCacheValid[form]) {
    list = FDataFieldsCache[form];
    return;
  }
  list.clear();
  GetKeyFieldDescs(list, allTables);
  FDataFieldsCache[form] = list;
  FDataFieldsCacheValid[form] = true;
}

void TKxRecordSet::ParseFieldNames(const std::string& text, std::vector<TKxFieldDesc*>& list, bool raiseIfMissing) {
  list.clear();
  const TSQLInfo& sqlInfo = *GetCommand()->GetSQLInfo();
  // The position is 1-based and advanced by ExtractFieldName. Empty names are skipped and repeated
  // ones kept.
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(text.size())) {
    const std::string name = sqlInfo.NormalizeName(ExtractFieldName(text, pos), false, true);
    if (name.empty()) continue;
    if (TFieldDesc* field = FindField(name))
      list.push_back(static_cast<TKxFieldDesc*>(field));
    else if (raiseIfMissing)
      throw Exception(Format(SRecordSetFieldNotFound, {name}));
  }
}

void TKxRecordSet::GetDBKeyList(std::vector<TKxFieldDesc*>& list, bool) {
  list.clear();
  if (GetUpdatingTableInfo()) AccessAssertionFailure();
}

void TKxRecordSet::GetKeyFieldDescs(std::vector<TKxFieldDesc*>& list, bool allTables) {
  const TKxTableInfo* updatingTable = GetUpdatingTableInfo();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    if (field->HasParent) {
      while (field->ParentField()) field = field->ParentField();
      // Child fields are replaced by their topmost parent. Only the last entry is compared, so a
      // parent is listed once as long as its children are adjacent.
      if (!list.empty() && list.back() == field) continue;
    }
    auto* desc = static_cast<TKxFieldDesc*>(field);
    if (desc->FieldDescKind != fdkData || desc->ReadOnly) continue;
    // The null test matters when there is no updating table: two null pointers would otherwise
    // compare equal and admit fields of unknown origin.
    if (!allTables && (!desc->TableInfo || desc->TableInfo != updatingTable)) continue;
    if (desc == IdentityField && !IdentityFieldIsData()) continue;
    list.push_back(desc);
  }
}

void TKxRecordSet::ClearKeyFieldsCache() {
  for (size_t i = 0; i < 2; ++i) {
    FKeyFieldsCache[i].clear();
    FKeyFieldsCacheValid[i] = false;
  }
}

void TKxRecordSet::ClearFieldsCaches() {
  ExtFieldsInfoReady = false;
  ClearKeyFieldsCache();
  for (size_t i = 0; i < 2; ++i) {
    FDataFieldsCache[i].clear();
    FDataFieldsCacheValid[i] = false;
  }
  // GetUpdatingTableInfo answers null until detection runs again. The parsed select list is kept,
  // as it depends only on the text and dialect.
  UpdatingTableIndex = -1;
  IdentityField = nullptr;
}

}  // namespace kx
