// The bulk loader base: many rows into one table, value by value.
//
// The caller names a table (TableName), defines its columns or reads them
// from the table (CreateColumns), calls Prepare, hands over the values with
// PutColumnData (column index from 0, rows numbered from 1, row after row:
// only the row being filled or the next one), then DoLoad for the last row
// and Finish.  TKxLoader checks the order of the calls and keeps the
// columns; how rows reach the server is the dialect's (the Oracle loader:
// direct-path load or array INSERT).  TKxSimpleLoader sends each row through
// an INSERT of its own command, made by a derived class (CreateCommand).
//
// Loaders are made through Create<T>(), which runs AfterConstruction: the
// step where a class's own construction may call virtual operations.
//
// Ownership: a loader owns its columns and (simple loader) its command; the
// connection and transaction are borrowed.  One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxLists.h"
#include "core/KxVariant.h"
#include "engine/KxCommand.h"

namespace kx {

class TKxConnection;
class TKxTransaction;
class TFieldDesc;
class TSharedObject;

inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
inline constexpr const char* SPutDataOutsideEvent =
    "The PutColumnData method must be called from the OnPutData event only";
inline constexpr const char* SInvalidColumnName = "Invalid column name";

class TKxLoaderColumn : public TKxObject {
  KX_DECLARE_CLASS(TKxLoaderColumn, TKxObject)

 public:
  TKxLoaderColumn() = default;
  virtual void SetDataType(uint16_t value) { DataType = value; }

  int32_t ActualFieldNo = -1;
  std::string Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;
  uint16_t Scale = 0;
};

// What a loader's error event answers for a row it could not load: end
// the load (silently), raise the error, or skip the row and go on.
enum TDPErrorAction : uint8_t { _dpAbort, _dpFail, _dpIgnore };

// The loader's error event: the error, the column index (-1 when the
// server names no column), the 1-based row and the action, preset to
// _dpFail, which the event may change.
using TKxLoaderErrorEvent =
    std::function<void(const Exception& error, int32_t column, int32_t row, TDPErrorAction& action)>;

// Makes a column of a loader's column class.
using TKxLoaderColumnClass = std::function<std::unique_ptr<TKxLoaderColumn>()>;

class TKxLoaderColumns : public TKxObjectList {
  KX_DECLARE_CLASS(TKxLoaderColumns, TKxObjectList)

 public:
  using TKxObjectList::IndexOf;
  TKxLoaderColumn* GetItem(int32_t index) const { return ItemAs<TKxLoaderColumn>(index); }
  // The first column whose name equals `name` with the ASCII letters of
  // both upper-cased; -1 (null) when none.
  int32_t IndexOf(std::string_view name) const;
  TKxLoaderColumn* FindColumn(std::string_view name) const;
  // FindColumn, raising "Invalid column name".
  TKxLoaderColumn* ColumnByName(std::string_view name) const;
};

class TKxLoader : public TKxObject {
  KX_DECLARE_CLASS(TKxLoader, TKxObject)

 public:
  // A loader of class T, constructed and then AfterConstruction.
  template <class T>
  static std::unique_ptr<T> Create() {
    std::unique_ptr<T> loader(new T);
    static_cast<TKxLoader*>(loader.get())->AfterConstruction();
    return loader;
  }

  ~TKxLoader() override;
  TKxLoader(const TKxLoader&) = delete;
  TKxLoader& operator=(const TKxLoader&) = delete;

  virtual void SetConnection(TKxConnection* connection) { Connection = connection; }
  virtual void SetTransaction(TKxTransaction* transaction) { Transaction = transaction; }
  // The column from a field of the table: its number, name and types; a
  // precision and scale for the integer, float, currency and decimal types
  // (dtExtended not among them), a size for every other type.
  virtual void FillColumn(TKxLoaderColumn& column, TFieldDesc& field);
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(int32_t column, int32_t row, const TVariant& value) {
    (void)column;
    (void)row;
    (void)value;
  }
  virtual bool IsPutColumnDataAllowed(int32_t column, int32_t row) {
    (void)column;
    (void)row;
    return true;
  }
  // Codes 21 (QuoteNames) and 95 (ClearParamsAfterSend); any other code
  // fails an assertion naming it.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  virtual bool GetProp(int32_t prop, TVariant& value);
  virtual TKxLoaderColumnClass GetColumnClass();
  // CheckTableName, Reset, DoPrepare.
  virtual void Prepare();
  // The same for a caller that knows how many rows it means to load: the
  // loaders here do not need the number, and this only calls Prepare.
  virtual void Prepare(int32_t rowCount);
  // No row is being filled and none is pending.
  virtual void Reset();
  // Sends the pending rows; nothing here.
  virtual void DoLoad() {}
  virtual void Finish() {}
  // Stores a value of row `row` (from 1): the row being filled or the next
  // one.  Raises "Invalid column number", "Invalid row number" or "The
  // PutColumnData method must be called from the OnPutData event only"
  // before anything changes; a negative column index raises the column
  // list's index error.
  virtual void PutColumnData(int32_t column, int32_t row, const TVariant& value);

  // "TableName must be defined" for a table name that is blank.
  void CheckTableName();
  // The columns of the table (read-only fields skipped), from a query that
  // returns none of its rows.
  void CreateColumns();
  // Columns without a field number take the number of the table's field of
  // their name.
  void MatchColumnFields();
  // An empty step derived loaders call at the end of Finish.
  void FinishLoad() {}

  TKxConnection* Connection = nullptr;
  TKxTransaction* Transaction = nullptr;
  std::string TableName;
  std::unique_ptr<TKxLoaderColumns> Columns;
  // The row being filled, from 0; -1 before the first.
  int32_t LastRow = -1;
  // The first row not yet sent.
  int32_t FirstPendingRow = 0;
  bool SkipReadOnlyFieldDescs = true;
  bool HasObjectValues = false;
  bool QuoteNames = false;            // property 21
  bool ClearParamsAfterSend = true;   // property 95
  // Told of each row a dialect's loader fails to load; may be empty (every
  // failure then raises).
  TKxLoaderErrorEvent OnError;

 protected:
  TKxLoader();
  // The construction step that may call virtual operations; nothing here.
  virtual void AfterConstruction() {}
  // Raises for a PutColumnData call that may not go through.
  void CheckPutColumnData(int32_t column, int32_t row);

 private:
  // Runs "SELECT * FROM <table> WHERE 1=0" on a record set of the
  // connection's class and hands it to `use`.
  void WithTableFields(const std::function<void(class TKxRecordSet&)>& use);
};

class TKxSimpleLoader : public TKxLoader {
  KX_DECLARE_CLASS(TKxSimpleLoader, TKxLoader)

 public:
  ~TKxSimpleLoader() override;

  // Builds "INSERT INTO <table>(<columns>) VALUES (?, ...)" on the loader's
  // connection, one input parameter per column, and prepares it.
  void DoPrepare() override;
  // Once the command holds its statement.
  bool IsPutColumnDataAllowed(int32_t column, int32_t row) override;
  // A value of the next row first sends the row being filled.
  void PutColumnData(int32_t column, int32_t row, const TVariant& value) override;
  void DoPutColumnData(int32_t column, int32_t row, const TVariant& value) override;
  void DoLoad() override;
  // The base reset; the command's parameters go.
  void Reset() override;
  void Finish() override;

  // Makes the command (stored with SetCommand).
  virtual void CreateCommand() = 0;
  // Executes the command once with the row being filled.
  virtual void FlushRows();

  TKxCommand* GetCommand() const { return FCommand.get(); }

 protected:
  TKxSimpleLoader() = default;
  // CreateCommand; the command takes its SQL as it is (property 20).
  void AfterConstruction() override;
  void SetCommand(std::unique_ptr<TKxCommand> command) { FCommand = std::move(command); }

 private:
  std::unique_ptr<TKxCommand> FCommand;
  // The objects that took one more reference for the row being filled.
  std::vector<TSharedObject*> FHeldObjects;
};

}  // namespace kx
