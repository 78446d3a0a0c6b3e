// The metadata provider base: catalogue questions answered as data.
//
// TKxMetaData answers a metadata kind ("tables", "columns", ...) with a list
// of name=value restrictions by handing back a TData whose rows describe
// the catalogue objects.  The base answers the list of kinds and the
// restriction names of each kind itself, in an in-memory result
// (ResultData); every kind that needs the server is an operation a dialect
// fills, as a rule with a catalogue query run in its own record set
// (RecordSet, made by CreateRecordSet).  The base fixes the kind names,
// the standard column layout of each kind and a few tools for dialects.
// TDataHelper owns one record buffer of a data object and moves values
// into and out of it by field number.
//
// Metadata objects are made through Create<T>(), which runs
// AfterConstruction (where CreateRecordSet, a virtual operation, is
// called).  A kind the base leaves to the dialect and the dialect does not
// answer raises EAbstractError.
//
// Ownership: the metadata object owns its two data objects and their
// helpers; the TData that GetMetaData returns is one of them, valid until
// the next GetMetaData or the object's end.  The connection and
// transaction are borrowed.  One caller at a time, on the connection's
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxLists.h"
#include "core/KxVariant.h"

namespace kx {

class TData;
class TMemData;
class TKxConnection;
class TKxRecordSet;
class TKxTransaction;

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";
inline constexpr const char* SAbstractError = "Abstract Error";

// An operation a class leaves to its descendants was called on a class
// that does not answer it.
struct EAbstractError : TExceptionClass<EAbstractError, Exception, "EAbstractError"> {
  using TExceptionClass::TExceptionClass;
};

class TDataHelper {
 public:
  // Keeps data (borrowed); no buffer yet.
  explicit TDataHelper(TData* data) : Data(data) {}
  ~TDataHelper() { FreeRecordBuffer(); }
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  // A new buffer of the data's current record size (the old one freed).
  void AllocRecordBuffer();
  void FreeRecordBuffer();
  // Every field null; blob, memo and variant fields get fresh objects.
  void InitRecord();
  // A new last row holding the buffer's values (and taking its objects).
  void AppendRecord();
  // The next row into the buffer; false at the end.
  bool NextRecord();
  // Field numbers from 1.  A null field reads as Null; a Null or empty
  // value makes the field null.
  void GetFieldValue(int32_t fieldNo, TVariant& value);
  void SetFieldValue(int32_t fieldNo, const TVariant& value);

  TData* Data;
  void* RecordBuffer = nullptr;
};

class TKxMetaData : public TKxObject {
  KX_DECLARE_CLASS(TKxMetaData, TKxObject)

 public:
  template <class T>
  static std::unique_ptr<T> Create() {
    std::unique_ptr<T> metaData(new T);
    static_cast<TKxMetaData*>(metaData.get())->AfterConstruction();
    return metaData;
  }

  // Frees the result helper, the record-set helper, the record set and the
  // result data, in this order.
  ~TKxMetaData() override;
  TKxMetaData(const TKxMetaData&) = delete;
  TKxMetaData& operator=(const TKxMetaData&) = delete;

  // Closes the earlier results, attaches the record set, and answers the
  // kind: trimmed of characters up to the blank and lower-cased (A-Z).
  // "Unsupported metadata kind" for a kind no class answers.
  TData* GetMetaData(TKxConnection* connection, TKxTransaction* transaction, const std::string& kind,
                     const TStrValueStringList& restrictions);
  // The display names of the kinds, sorted.
  void ListMetaDataKinds(std::vector<std::string>& list);
  // The restriction names of a kind (prepared as in GetMetaData).
  void ListRestrictions(std::vector<std::string>& list, const std::string& kind);

  // A column of a standard layout: name, data type and length (0: none).
  struct TLayoutColumn {
    const char* Name;
    uint16_t DataType;
    int32_t Length;
  };

  TMemData* GetResultData() const { return ResultData.get(); }
  TKxRecordSet* GetRecordSet() const { return RecordSet.get(); }

  // The comparison operator of restriction conditions.
  std::string ConditionOperator = "=";

 protected:
  TKxMetaData();
  // Makes the record set and the helpers.
  virtual void AfterConstruction();

  virtual std::unique_ptr<TKxRecordSet> CreateRecordSet() = 0;
  // The kind dispatcher; a dialect tests its own names first.
  virtual TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(std::vector<std::string>& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind);
  virtual TData* GetRestrictions(const TStrValueStringList& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrValueStringList& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrValueStringList& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrValueStringList& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrValueStringList& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrValueStringList& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrValueStringList& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrValueStringList& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStrValueStringList& restrictions);
  virtual TData* GetDatabases(const TStrValueStringList& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrValueStringList& restrictions);
  virtual TData* GetUsers(const TStrValueStringList& restrictions);
  virtual TData* GetRoles(const TStrValueStringList& restrictions);
  virtual TData* GetUserDefinedTypes(const TStrValueStringList& restrictions);
  virtual TData* GetPackages(const TStrValueStringList& restrictions);

  // ---- tools for dialects ----

  // Appends a column to the layout of ResultData; Length is set only for a
  // positive length.
  void AddField(const std::string& name, uint16_t dataType, int32_t length);
  // Copies the values of the record-set row into the result row, field
  // sourceFields[i] into destFields[i].
  void CopyRecord(const std::vector<int32_t>& sourceFields, const std::vector<int32_t>& destFields);
  // flags[i]: whether the comma-separated text names names[i] (all true
  // for an empty text).
  void ParseRestrictions(const std::vector<std::string>& names, std::vector<bool>& flags, const std::string& text);
  // The upper-cased, non-empty items of a comma-separated text, sorted,
  // without duplicates; one empty item when there are none.
  void SplitCommaList(const std::string& text, std::vector<std::string>& list);
  // Appends "column <op> 'value'" (the value normalised as a name, quotes
  // doubled) to where, or with force and an empty value "column IS NULL".
  void AddRestrictionCondition(std::string& where, const std::string& column, const std::string& value,
                               bool force);

  // Replaces the field list of ResultData with the columns and lays out
  // its record.
  void SetLayout(std::span<const TLayoutColumn> columns);
  // Builds ResultData anew: the layout, opened, and one buffer for rows.
  void BeginResult(void (TKxMetaData::*layout)());
  // Positions ResultData before its first row and hands it out.
  TData* EndResult();

  std::unique_ptr<TMemData> ResultData;
  std::unique_ptr<TDataHelper> ResultHelper;
  std::unique_ptr<TKxRecordSet> RecordSet;
  std::unique_ptr<TDataHelper> RecordSetHelper;
};

}  // namespace kx
