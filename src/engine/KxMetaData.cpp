/*
 * Answers requests for schema information by kind name with an in-memory table of fixed columns.
 * GetMetaData closes the previous result, brings the kind name to one form and dispatches it
 * through a table of member functions. The kinds answered here set a layout, open the result, fill
 * one record buffer again and again, and rewind; the others raise until a dialect supplies them.
 * The tools at the end help with that: they copy fields from a query's record to the result and
 * turn restriction texts into flags, lists and SQL conditions. AfterConstruction must run before
 * the first request, since it creates the record set and both helpers.
 */
#include "engine/KxMetaData.h"

#include <algorithm>
#include <array>

#include "core/KxCollation.h"
#include "core/KxFunctions.h"
#include "engine/KxCommand.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"
#include "memdata/MemData.h"

namespace kx {

namespace {

// The kind tables hold lower-case names and are compared exactly, so " Tables " has to become
// "tables" first.
std::string PrepareKindName(const std::string& kind) { return LowerCaseAscii(TrimText(kind)); }

[[noreturn]] void RaiseUnsupportedKind() { throw Exception(SUnsupportedMetaDataKind); }
[[noreturn]] void RaiseAbstract() { throw EAbstractError(SAbstractError); }

// The sort is stable: names that CompareValueNames finds equal keep their order.
void SortNames(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return CompareValueNames(a, b) < 0; });
}

using TLayoutColumn = TKxMetaData::TLayoutColumn;

// The order of the columns in a layout fixes their field numbers, counted from 1, by which the
// rows are filled. Moving a column means changing the numbers used for that kind.
constexpr TLayoutColumn kMetaDataKindsLayout[] = {{"METADATA_NAME", dtString, 50}};
constexpr TLayoutColumn kRestrictionsLayout[] = {{"METADATA_NAME", dtString, 50}, {"RESTRICTION_NAME", dtString, 50}};
constexpr TLayoutColumn kTablesLayout[] = {{"TABLE_CATALOG", dtString, 100},
                                           {"TABLE_SCHEMA", dtString, 100},
                                           {"TABLE_NAME", dtString, 100},
                                           {"TABLE_TYPE", dtString, 50}};
constexpr TLayoutColumn kColumnsLayout[] = {
    {"TABLE_CATALOG", dtString, 100}, {"TABLE_SCHEMA", dtString, 100}, {"TABLE_NAME", dtString, 100},
    {"COLUMN_NAME", dtString, 100},   {"POSITION", dtInt32, 0},        {"DATA_TYPE", dtString, 50},
    {"DATA_LENGTH", dtInt32, 0},      {"DATA_PRECISION", dtInt32, 0},  {"DATA_SCALE", dtInt32, 0},
    {"NULLABLE", dtInt32, 0},         {"DEFAULT_VALUE", dtMemo, 0}};
constexpr TLayoutColumn kProceduresLayout[] = {{"PROCEDURE_CATALOG", dtString, 100},
                                               {"PROCEDURE_SCHEMA", dtString, 100},
                                               {"PROCEDURE_NAME", dtString, 100},
                                               {"PROCEDURE_TYPE", dtString, 50}};
constexpr TLayoutColumn kProcedureParametersLayout[] = {
    {"PROCEDURE_CATALOG", dtString, 100}, {"PROCEDURE_SCHEMA", dtString, 100}, {"PROCEDURE_NAME", dtString, 100},
    {"PARAMETER_NAME", dtString, 100},    {"POSITION", dtInt32, 0},            {"DIRECTION", dtString, 10},
    {"DATA_TYPE", dtString, 50},          {"DATA_LENGTH", dtInt32, 0},         {"DATA_PRECISION", dtInt32, 0},
    {"DATA_SCALE", dtInt32, 0}};
constexpr TLayoutColumn kIndexesLayout[] = {
    {"TABLE_CATALOG", dtString, 100}, {"TABLE_SCHEMA", dtString, 100}, {"TABLE_NAME", dtString, 100},
    {"INDEX_CATALOG", dtString, 100}, {"INDEX_SCHEMA", dtString, 100}, {"INDEX_NAME", dtString, 100},
    {"UNIQUE", dtInt32, 0}};
constexpr TLayoutColumn kIndexColumnsLayout[] = {
    {"TABLE_CATALOG", dtString, 100}, {"TABLE_SCHEMA", dtString, 100}, {"TABLE_NAME", dtString, 100},
    {"INDEX_CATALOG", dtString, 100}, {"INDEX_SCHEMA", dtString, 100}, {"INDEX_NAME", dtString, 100},
    {"COLUMN_NAME", dtString, 100},   {"COLUMN_POSITION", dtInt32, 0}, {"SORT_ORDER", dtString, 4}};
constexpr TLayoutColumn kConstraintsLayout[] = {
    {"TABLE_CATALOG", dtString, 100},   {"TABLE_SCHEMA", dtString, 100},    {"TABLE_NAME", dtString, 100},
    {"CONSTRAINT_NAME", dtString, 100}, {"CONSTRAINT_TYPE", dtString, 100}, {"INDEX_CATALOG", dtString, 100},
    {"INDEX_SCHEMA", dtString, 100},    {"INDEX_NAME", dtString, 100}};
constexpr TLayoutColumn kConstraintColumnsLayout[] = {
    {"TABLE_CATALOG", dtString, 100},   {"TABLE_SCHEMA", dtString, 100}, {"TABLE_NAME", dtString, 100},
    {"CONSTRAINT_NAME", dtString, 100}, {"COLUMN_NAME", dtString, 100},  {"COLUMN_POSITION", dtInt32, 0}};
constexpr TLayoutColumn kDatabasesLayout[] = {{"DATABASE_NAME", dtString, 100}};

// The restriction names of each kind, in order.
struct TKindRestrictions {
  const char* Kind;
  // A kind with fewer than five names leaves null pointers at the end, which GetRestrictionsList
  // skips.
  std::array<const char*, 5> Names;
};
// A kind without an entry, such as "databases" or "users", has an empty list of restrictions, not
// an error.
constexpr TKindRestrictions kRestrictionNames[] = {
    {"restrictions", {"METADATA_NAME"}},
    {"tables", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
    {"columns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"}},
    {"procedures", {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
    {"procedureparameters", {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"}},
    {"indexes", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
    {"indexcolumns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
    {"constraints", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
    {"constraintcolumns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}},
};

// Lower-casing a display name must give the name used for dispatch, because GetRestrictions
// derives one from the other. The kinds from "databases" to "packages" are dispatched but not
// listed here.
constexpr const char* kKindDisplayNames[] = {"MetaDataKinds", "Restrictions",        "Tables",  "Columns",
                                             "Procedures",    "ProcedureParameters", "Indexes", "IndexColumns",
                                             "Constraints",   "ConstraintColumns"};

// The restriction that names the kind whose restrictions are listed.
constexpr const char* kMetaInfoNameRestriction = "METAINFO_NAME";

}  // namespace

// ---- data helper ----

void TDataHelper::AllocRecordBuffer() {
  // Frees the earlier buffer first, so a helper can be used for one result after another.
  FreeRecordBuffer();
  Data->AllocRecBuf(RecordBuffer);
}

void TDataHelper::FreeRecordBuffer() {
  if (!RecordBuffer) return;
  TData::FreeRecBuf(RecordBuffer);
  // Reset to null so that a second call does not free the buffer twice.
  RecordBuffer = nullptr;
}

// Needs a buffer from AllocRecordBuffer. Fields of complex types get their objects here, before a
// value is put into them.
void TDataHelper::InitRecord() {
  Data->InitRecord(RecordBuffer);
  if (Data->HasComplexFields) Data->CreateComplexFields(RecordBuffer, true);
}

void TDataHelper::AppendRecord() { Data->AppendRecord(RecordBuffer); }

// Reads the next record into the shared buffer, overwriting the one before. False means the end
// was reached and the buffer holds no new record.
bool TDataHelper::NextRecord() {
  Data->GetNextRecord(RecordBuffer);
  return !Data->GetEof();
}

void TDataHelper::GetFieldValue(int32_t fieldNo, TVariant& value) {
  value.Clear();
  // Field numbers count from 1 and the list from 0, so field 1 is Items(0).
  TFieldDesc* field = Data->Fields->Items(fieldNo - 1);
  Data->GetFieldAsVariant(field, RecordBuffer, value, false);
  // An empty variant is turned into null, so callers have one form of "no value" to handle.
  if (value.IsEmpty()) value = TVariant::Null();
}

void TDataHelper::SetFieldValue(int32_t fieldNo, const TVariant& value) {
  TFieldDesc* field = Data->Fields->Items(fieldNo - 1);
  Data->PutRecordFieldAsVariant(field, RecordBuffer, value, false);
}

// ---- metadata ----

TKxMetaData::TKxMetaData() {
  ResultData = std::make_unique<TMemData>();
  // SetLayout calls InitFields itself once the columns of a kind are in place.
  ResultData->AutoInitFields = false;
}

TKxMetaData::~TKxMetaData() {
  // The helpers were given plain pointers to the two data sets, so they go before the data they
  // point to.
  ResultHelper.reset();
  RecordSetHelper.reset();
  RecordSet.reset();
  ResultData.reset();
}

void TKxMetaData::AfterConstruction() {
  RecordSet = CreateRecordSet();
  RecordSet->GetMapRules()->Enabled = false;
  // Has the record set fetch its rows in full on opening, not in portions.
  RecordSet->SetProp(prpFetchAll, TVariant(true));
  RecordSet->SetProp(prpFlatBuffers, TVariant(false));
  ResultHelper = std::make_unique<TDataHelper>(ResultData.get());
  RecordSetHelper = std::make_unique<TDataHelper>(RecordSet.get());
}

// The kinds answered here return ResultData, which this object owns: the caller must not delete it
// and must finish reading before the next call closes it.
TData* TKxMetaData::GetMetaData(TKxConnection* connection, TKxTransaction* transaction, const std::string& kind,
                                const TStrValueStringList& restrictions) {
  // Both data sets are closed before the record set moves to another connection and before the
  // result gets a new layout.
  ResultData->Close();
  RecordSet->Close();
  RecordSet->SetConnection(connection);
  RecordSet->SetTransaction(transaction);
  return InternalGetMetaData(PrepareKindName(kind), restrictions);
}

void TKxMetaData::ListMetaDataKinds(std::vector<std::string>& list) {
  // Filled through a local list, so an exception leaves the caller's list as it was.
  std::vector<std::string> names;
  GetMetaDataKindsList(names);
  list = std::move(names);
}

void TKxMetaData::ListRestrictions(std::vector<std::string>& list, const std::string& kind) {
  std::vector<std::string> names;
  GetRestrictionsList(names, PrepareKindName(kind));
  list = std::move(names);
}

// Expects a name already passed through PrepareKindName; with other casing the comparison fails
// and the kind counts as unsupported.
TData* TKxMetaData::InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) {
  using TKindOperation = TData* (TKxMetaData::*)(const TStrValueStringList&);
  struct TKind {
    const char* Name;
    TKindOperation Operation;
  };
  // A new kind needs an entry here, and also in kKindDisplayNames and kRestrictionNames if it is
  // to be listed and to have restrictions.
  static constexpr TKind kKinds[] = {
      {"restrictions", &TKxMetaData::GetRestrictions},
      {"tables", &TKxMetaData::GetTables},
      {"columns", &TKxMetaData::GetColumns},
      {"procedures", &TKxMetaData::GetProcedures},
      {"procedureparameters", &TKxMetaData::GetProcedureParameters},
      {"indexes", &TKxMetaData::GetIndexes},
      {"indexcolumns", &TKxMetaData::GetIndexColumns},
      {"constraints", &TKxMetaData::GetConstraints},
      {"constraintcolumns", &TKxMetaData::GetConstraintColumns},
      {"databases", &TKxMetaData::GetDatabases},
      {"datatypes", &TKxMetaData::GetDataTypes},
      {"users", &TKxMetaData::GetUsers},
      {"roles", &TKxMetaData::GetRoles},
      {"userdefinedtypes", &TKxMetaData::GetUserDefinedTypes},
      {"packages", &TKxMetaData::GetPackages},
  };
  // An empty kind asks for the list of kinds, the same as "metadatakinds".
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  for (const TKind& entry : kKinds)
    if (kind == entry.Name) return (this->*entry.Operation)(restrictions);
  RaiseUnsupportedKind();
}

// ---- layouts ----

void TKxMetaData::SetLayout(std::span<const TLayoutColumn> columns) {
  // The result must be closed at this point, which GetMetaData sees to. The old fields go first
  // because kinds differ in their columns.
  ResultData->Fields->Clear();
  for (const TLayoutColumn& column : columns) AddField(column.Name, column.DataType, column.Length);
  ResultData->InitFields();
}

void TKxMetaData::CreateMetaDataKindsFields() { SetLayout(kMetaDataKindsLayout); }
void TKxMetaData::CreateRestrictionsFields() { SetLayout(kRestrictionsLayout); }
void TKxMetaData::CreateTablesFields() { SetLayout(kTablesLayout); }
void TKxMetaData::CreateColumnsFields() { SetLayout(kColumnsLayout); }
void TKxMetaData::CreateProceduresFields() { SetLayout(kProceduresLayout); }
void TKxMetaData::CreateProcedureParametersFields() { SetLayout(kProcedureParametersLayout); }
void TKxMetaData::CreateIndexesFields() { SetLayout(kIndexesLayout); }
void TKxMetaData::CreateIndexColumnsFields() { SetLayout(kIndexColumnsLayout); }
void TKxMetaData::CreateConstraintsFields() { SetLayout(kConstraintsLayout); }
void TKxMetaData::CreateConstraintColumnsFields() { SetLayout(kConstraintColumnsLayout); }
void TKxMetaData::CreateDatabasesFields() { SetLayout(kDatabasesLayout); }

void TKxMetaData::AddField(const std::string& name, uint16_t dataType, int32_t length) {
  auto field = std::make_unique<TFieldDesc>(RecordSet->GetRecordSetClass());
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  // The size of the value in the record depends on the type and, for strings, on the declared
  // length.
  field->Size = ResultData->GetBufferSize(dataType, length);
  // The layouts give 0 for integers and memos, and for these Length keeps its default.
  if (length > 0) field->Length = static_cast<uint16_t>(length);
  // The plain pointer stays valid after the move, because the list takes over the same object.
  TFieldDesc* added = field.get();
  ResultData->Fields->Add(std::move(field));
  // The count is taken after the add, so the first field gets number 1, as the helpers' field
  // numbers expect.
  added->FieldNo = static_cast<uint16_t>(ResultData->Fields->Count());
}

// ---- the kinds the base answers ----

void TKxMetaData::BeginResult(void (TKxMetaData::*layout)()) {
  (this->*layout)();
  // The order matters: the layout defines the fields, opening uses them, and the record buffer is
  // allocated for that finished layout.
  ResultData->Open();
  ResultHelper->AllocRecordBuffer();
}

TData* TKxMetaData::EndResult() {
  // Appending leaves the position at the rows just added; rewinding lets the caller read from the
  // first one.
  ResultData->SetToBegin();
  return ResultData.get();
}

void TKxMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  list.assign(std::begin(kKindDisplayNames), std::end(kKindDisplayNames));
  SortNames(list);
}

TData* TKxMetaData::GetMetaDataKinds() {
  std::vector<std::string> names;
  // Goes through the same list that ListMetaDataKinds gives callers, so the table and the list
  // agree.
  ListMetaDataKinds(names);
  BeginResult(&TKxMetaData::CreateMetaDataKindsFields);
  for (const std::string& name : names) {
    // One buffer serves all the rows, so it is initialised for each; otherwise values of the
    // previous row could remain in it.
    ResultHelper->InitRecord();
    ResultHelper->SetFieldValue(1, TVariant::FromUtf8(name));
    ResultHelper->AppendRecord();
  }
  return EndResult();
}

void TKxMetaData::GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) {
  // An unknown kind returns with this empty list and raises nothing.
  list.clear();
  for (const TKindRestrictions& entry : kRestrictionNames) {
    if (kind != entry.Kind) continue;
    for (const char* name : entry.Names)
      if (name) list.emplace_back(name);
    return;
  }
}

// With a kind given, lists the restrictions of that kind; without one, those of all the listed
// kinds. The rows hold the kind's name and one restriction name each.
TData* TKxMetaData::GetRestrictions(const TStrValueStringList& restrictions) {
  const std::string kind = PrepareKindName(restrictions.GetValueOf(kMetaInfoNameRestriction));
  BeginResult(&TKxMetaData::CreateRestrictionsFields);
  // The two arguments differ because the text shown in the first column may keep its capitals
  // while the lookup needs lower case.
  const auto addRows = [this](const std::string& kindText, const std::string& kindName) {
    std::vector<std::string> names;
    ListRestrictions(names, kindName);
    for (const std::string& name : names) {
      ResultHelper->InitRecord();
      ResultHelper->SetFieldValue(1, TVariant::FromUtf8(kindText));
      ResultHelper->SetFieldValue(2, TVariant::FromUtf8(name));
      ResultHelper->AppendRecord();
    }
  };
  if (!kind.empty()) {
    // Here the first column shows the prepared name, such as "tables", whereas the full listing
    // shows "Tables".
    addRows(kind, kind);
  } else {
    std::vector<std::string> kinds;
    ListMetaDataKinds(kinds);
    // A listed kind without restrictions, such as MetaDataKinds, adds no rows.
    for (const std::string& display : kinds) addRows(display, LowerCaseAscii(display));
  }
  return EndResult();
}

// ---- the kinds left to a dialect ----

TData* TKxMetaData::GetTables(const TStrValueStringList&) { RaiseAbstract(); }
// The kinds from tables to constraints raise the abstract error when a dialect does not supply
// them, which sets them apart from the optional kinds below.
TData* TKxMetaData::GetColumns(const TStrValueStringList&) { RaiseAbstract(); }
TData* TKxMetaData::GetProcedures(const TStrValueStringList&) { RaiseAbstract(); }
TData* TKxMetaData::GetProcedureParameters(const TStrValueStringList&) { RaiseAbstract(); }
TData* TKxMetaData::GetIndexes(const TStrValueStringList&) { RaiseAbstract(); }
TData* TKxMetaData::GetIndexColumns(const TStrValueStringList&) { RaiseAbstract(); }
TData* TKxMetaData::GetConstraints(const TStrValueStringList&) { RaiseAbstract(); }
// From here on a kind that a dialect does not supply raises the same error as an unknown kind
// name.
TData* TKxMetaData::GetConstraintColumns(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetDatabases(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetDataTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetUsers(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetRoles(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetUserDefinedTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TKxMetaData::GetPackages(const TStrValueStringList&) { RaiseUnsupportedKind(); }

// ---- tools ----

void TKxMetaData::CopyRecord(const std::vector<int32_t>& sourceFields, const std::vector<int32_t>& destFields) {
  // The lists are paired by position. The destination list may be longer, and its extra entries
  // are ignored; a shorter one would be read past its end.
  if (destFields.size() < sourceFields.size()) AccessAssertionFailure();
  TVariant value;
  for (size_t i = 0; i < sourceFields.size(); ++i) {
    // Works on the current record buffers of both helpers, so the source record must have been
    // read and the result record initialised before the call. Appending the record is left to the
    // caller.
    RecordSetHelper->GetFieldValue(sourceFields[i], value);
    ResultHelper->SetFieldValue(destFields[i], value);
  }
}

void TKxMetaData::ParseRestrictions(const std::vector<std::string>& names, std::vector<bool>& flags,
                                    const std::string& text) {
  // An empty text means no restriction and sets every flag. Otherwise the flags start as false:
  // with names TABLE and VIEW, the text "view, x" gives false and true, and the unknown "x" is
  // ignored.
  flags.assign(names.size(), text.empty());
  if (text.empty()) return;
  std::vector<std::string> upperNames;
  // Both sides are upper-cased, so the comparison does not depend on case.
  for (const std::string& name : names) upperNames.push_back(AnsiUpperCase(name));
  std::vector<std::string> pieces;
  SplitByDelimiters(pieces, text, ",");
  for (const std::string& piece : pieces) {
    const std::string item = AnsiUpperCase(TrimText(piece));
    for (size_t i = 0; i < upperNames.size(); ++i) {
      if (item != upperNames[i]) continue;
      flags[i] = true;
      // If a name occurs twice in names, only its first flag is set.
      break;
    }
  }
}

// Turns a comma list into trimmed, upper-cased, sorted names without blanks or duplicates: "b,
// a,,B" gives A and B.
void TKxMetaData::SplitCommaList(const std::string& text, std::vector<std::string>& list) {
  list.clear();
  std::vector<std::string> pieces;
  SplitByDelimiters(pieces, text, ",");
  for (const std::string& piece : pieces) {
    const std::string item = AnsiUpperCase(TrimText(piece));
    if (item.empty()) continue;
    // Duplicates are judged by CompareValueNames, the same comparison the sort uses.
    const bool present = std::any_of(list.begin(), list.end(),
                                     [&item](const std::string& other) { return CompareValueNames(other, item) == 0; });
    if (!present) list.push_back(item);
  }
  SortNames(list);
  // The list is never left empty: a text without names gives one empty string, so a loop over the
  // list still runs once, with no restriction value.
  if (list.empty()) list.emplace_back();
}

// Appends one condition to a WHERE text under construction. The column goes in as it stands, so it
// must already be valid SQL; the value is normalised and quoted here.
void TKxMetaData::AddRestrictionCondition(std::string& where, const std::string& column, const std::string& value,
                                          bool force) {
  // Without force an empty value means the restriction was not given, and the text stays as it is.
  if (value.empty() && !force) return;
  const std::string normalized = RecordSet->GetCommand()->GetSQLInfo()->NormalizeName(value, false, true);
  // A value that normalises to nothing is dropped as well, unless force is set.
  if (!force && normalized.empty()) return;
  // The joining word is added only after an earlier condition, so the caller can start with an
  // empty string and call this once per restriction.
  if (!where.empty()) where += " AND ";
  // Reached with an empty value only under force, where it asks for rows whose column is null.
  if (value.empty()) {
    where += column + " IS NULL";
    return;
  }
  where += column + " " + ConditionOperator + " '";
  for (char ch : normalized) {
    where += ch;
    // A quote inside the value is doubled to keep the literal intact: a normalised O'HARA is
    // written as 'O''HARA'.
    if (ch == '\'') where += '\'';
  }
  where += "'";
}

}  // namespace kx
