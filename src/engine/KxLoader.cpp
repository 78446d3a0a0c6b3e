/*
 * Checks and routes the values of a bulk load, and sends them row by row through a prepared
 * INSERT. The base class keeps the columns, which it can read from the table through a query
 * without rows, and two row counters that decide which row may be filled and whether one is still
 * unsent. Prepare resets those counters before the derived class builds its statement, and each
 * value then passes the checks before it is stored. In the simple loader the first value of a new
 * row sends the previous one, so the last row needs DoLoad before Finish.
 */
#include "engine/KxLoader.h"

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFunctions.h"
#include "core/KxStreams.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"
#include "memdata/SharedObject.h"

namespace kx {

namespace {

// The integer, float, currency and decimal types: a column of these has a
// precision and scale.
bool HasPrecision(uint16_t dataType) {
  // The ranges rest on the numeric order of the type codes.
  return (dataType >= dtInt8 && dataType <= dtFloat) || (dataType >= dtCurrency && dataType <= dtFMTBCD);
}

}  // namespace

// ---- columns ----

int32_t TKxLoaderColumns::IndexOf(std::string_view name) const {
  const std::string wanted = UpperCaseAscii(name);
  for (int32_t i = 0; i < Count(); ++i)
    if (UpperCaseAscii(GetItem(i)->Name) == wanted) return i;
  return -1;
}

TKxLoaderColumn* TKxLoaderColumns::FindColumn(std::string_view name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : GetItem(index);
}

TKxLoaderColumn* TKxLoaderColumns::ColumnByName(std::string_view name) const {
  TKxLoaderColumn* column = FindColumn(name);
  if (!column) throw Exception(SInvalidColumnName);
  return column;
}

// ---- loader ----

TKxLoader::TKxLoader() : Columns(std::make_unique<TKxLoaderColumns>()) {}

TKxLoader::~TKxLoader() = default;

void TKxLoader::FillColumn(TKxLoaderColumn& column, TFieldDesc& field) {
  column.ActualFieldNo = field.ActualFieldNo;
  column.Name = field.Name;
  column.SetDataType(field.DataType);
  column.SubDataType = field.SubDataType;
  // For these types the field's Length is its precision, so Size and DataSize are left untouched.
  if (HasPrecision(field.DataType)) {
    column.Precision = field.Length;
    column.Scale = field.Scale;
  } else {
    column.Size = field.Length;
    column.DataSize = field.Size;
  }
}

bool TKxLoader::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpQuoteNames: QuoteNames = value.AsBoolean(); return true;
    case prpClearParamsAfterSend: ClearParamsAfterSend = value.AsBoolean(); return true;
    default: UnknownPropCode(prop);
  }
}

bool TKxLoader::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpQuoteNames: value = TVariant(QuoteNames); return true;
    case prpClearParamsAfterSend: value = TVariant(ClearParamsAfterSend); return true;
    default: UnknownPropCode(prop);
  }
}

// CreateColumns makes its columns through this factory, so a derived loader can supply its own
// column class by overriding it.
TKxLoaderColumnClass TKxLoader::GetColumnClass() {
  return [] { return std::make_unique<TKxLoaderColumn>(); };
}

void TKxLoader::Prepare() {
  HasObjectValues = false;
  CheckTableName();
  // Reset comes before DoPrepare because the simple loader's Reset drops the command's parameters,
  // which DoPrepare then adds anew for the current columns.
  Reset();
  DoPrepare();
}

void TKxLoader::Prepare(int32_t) { Prepare(); }

void TKxLoader::Reset() {
  LastRow = -1;
  FirstPendingRow = 0;
}

void TKxLoader::CheckPutColumnData(int32_t column, int32_t row) {
  if (column >= Columns->Count()) throw Exception(SInvalidColumnNumber);
  Columns->GetItem(column);  // a negative index: the list's own error
  // LastRow counts from 0 and row from 1. With LastRow -1 only row 1 passes; with LastRow 4 rows 5
  // (being filled) and 6 (the next) pass.
  if (row < LastRow + 1 || row < 1 || row > LastRow + 2) throw Exception(SInvalidRowNumber);
  if (!IsPutColumnDataAllowed(column, row)) throw Exception(SPutDataOutsideEvent);
}

void TKxLoader::PutColumnData(int32_t column, int32_t row, const TVariant& value) {
  CheckPutColumnData(column, row);
  LastRow = row - 1;
  DoPutColumnData(column, row, value);
}

void TKxLoader::CheckTableName() {
  if (TrimText(TableName).empty()) throw Exception(STableNameNotDefined);
}

void TKxLoader::WithTableFields(const std::function<void(TKxRecordSet&)>& use) {
  CheckTableName();
  if (!Connection) AccessAssertionFailure();
  std::unique_ptr<TKxRecordSet> recordSet = Connection->GetRecordSetClass()();
  recordSet->SetConnection(Connection);
  recordSet->SetTransaction(Transaction);
  recordSet->SetProp(prpFetchAll, TVariant(true));
  // The name goes through the dialect's normalisation, as in the INSERT:
  // a name that needs quotes gets them and cannot carry SQL of its own.
  const std::string table = recordSet->GetCommand()->GetSQLInfo()->NormalizeName(TableName, false);
  recordSet->SetSQL("SELECT * FROM " + table + " WHERE 1=0");
  try {
    recordSet->Open();
    use(*recordSet);
  } catch (...) {
    // A second error from Close is swallowed so that the caller gets the first one.
    try {
      recordSet->Close();
    } catch (...) {
    }
    throw;
  }
  recordSet->Close();
}

void TKxLoader::CreateColumns() {
  CheckTableName();
  // The old columns go before the query runs, so a failing query leaves the list empty.
  Columns->Clear();
  WithTableFields([this](TKxRecordSet& recordSet) {
    const TKxLoaderColumnClass columnClass = GetColumnClass();
    for (int32_t i = 0; i < recordSet.Fields->Count(); ++i) {
      TFieldDesc* field = recordSet.Fields->Items(i);
      if (SkipReadOnlyFieldDescs && field->ReadOnly) continue;
      std::unique_ptr<TKxLoaderColumn> column = columnClass();
      FillColumn(*column, *field);
      Columns->Add(std::move(column));
    }
  });
}

void TKxLoader::MatchColumnFields() {
  WithTableFields([this](TKxRecordSet& recordSet) {
    for (int32_t i = 0; i < Columns->Count(); ++i) {
      TKxLoaderColumn* column = Columns->GetItem(i);
      // A number that is already set is kept, and a name the table lacks leaves the column at -1.
      if (column->ActualFieldNo >= 0) continue;
      if (TFieldDesc* field = recordSet.FindField(column->Name)) column->ActualFieldNo = field->ActualFieldNo;
    }
  });
}

// ---- simple loader ----

TKxSimpleLoader::~TKxSimpleLoader() {
  // Releases the references of a row that was filled but not sent.
  for (TSharedObject* obj : FHeldObjects) ReleaseRef(obj);
}

// CreateCommand must have stored a command by the time it returns, because the next line uses it,
// as do Reset and DoPrepare later.
void TKxSimpleLoader::AfterConstruction() {
  TKxLoader::AfterConstruction();
  CreateCommand();
  FCommand->SetProp(prpSQLAsIs, TVariant(true));
}

void TKxSimpleLoader::DoPrepare() {
  FCommand->Unprepare();
  FCommand->SetConnection(Connection);
  const TSQLInfo& sqlInfo = *FCommand->GetSQLInfo();
  AnsiStringBuilder sql(1024);
  sql.Append("INSERT INTO ");
  sql.Append(sqlInfo.NormalizeName(TableName, false));
  sql.Append("(");
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    if (i > 0) sql.Append(",");
    sql.Append(sqlInfo.NormalizeName(Columns->GetItem(i)->Name, QuoteNames));
  }
  sql.Append(") VALUES (");
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    if (i > 0) sql.Append(",");
    sql.Append("?");
  }
  sql.Append(")");
  TParamDescs& params = FCommand->Params();
  // Starts at the existing count, so parameters already there are kept. After Prepare there are
  // none, and one is made per column in column order, which lets a column index serve as a
  // parameter index.
  for (int32_t i = params.Count(); i < Columns->Count(); ++i) {
    const TKxLoaderColumn& column = *Columns->GetItem(i);
    TParamDesc* param = FCommand->AddParam();
    param->SetDataType(column.DataType);
    param->SetSize(column.Size);
    param->SetParamType(pdInput);
  }
  FCommand->SetSQL(std::string(sql.Text()));
  FCommand->Prepare();
}

bool TKxSimpleLoader::IsPutColumnDataAllowed(int32_t, int32_t) { return !FCommand->GetSQL().empty(); }

void TKxSimpleLoader::PutColumnData(int32_t column, int32_t row, const TVariant& value) {
  // An invalid call sends nothing: the checks come before the row is sent.
  CheckPutColumnData(column, row);
  // With row 1 being filled LastRow is 0: another value for row 1 gives 1 > 1 and sends nothing,
  // while row 2 gives 2 > 1 and sends row 1 first.
  if (LastRow != -1 && row > LastRow + 1) FlushRows();
  TKxLoader::PutColumnData(column, row, value);
}

void TKxSimpleLoader::DoPutColumnData(int32_t column, int32_t, const TVariant& value) {
  FCommand->Params().GetItem(column)->SetValue(value);
  if (value.VarType() != varByRef) return;
  if (TSharedObject* obj = VariantToSharedObject(value)) {
    // The extra reference keeps the object alive until the row is executed, even if the caller
    // lets go of it earlier.
    obj->AddRef();
    FHeldObjects.push_back(obj);
    HasObjectValues = true;
  }
}

void TKxSimpleLoader::DoLoad() {
  // Before the first value this is -1 >= 0, and after a flush FirstPendingRow is LastRow + 1, so
  // an empty or repeated call sends nothing.
  if (LastRow >= FirstPendingRow) FlushRows();
}

void TKxSimpleLoader::FlushRows() {
  // If this raises, the steps below are not reached: the row still counts as pending and its
  // objects stay held.
  FCommand->Execute();
  FirstPendingRow = LastRow + 1;
  std::vector<TSharedObject*> held;
  held.swap(FHeldObjects);
  for (TSharedObject* obj : held) ReleaseRef(obj);
  if (ClearParamsAfterSend) {
    TParamDescs& params = FCommand->Params();
    // A column given no value in the next row is then sent as null. With the property off it
    // repeats the value of the row before.
    for (int32_t i = 0; i < params.Count(); ++i) params.GetItem(i)->SetNull(true);
  }
}

void TKxSimpleLoader::Reset() {
  TKxLoader::Reset();
  FCommand->Params().Clear();
}

void TKxSimpleLoader::Finish() {
  // Sends nothing itself: a row still pending is dropped by the Reset below, so DoLoad has to come
  // first.
  FCommand->Unprepare();
  Reset();
  FinishLoad();
}

}  // namespace kx
