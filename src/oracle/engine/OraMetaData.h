// The Oracle metadata provider: catalogue questions answered from the
// server's dictionary views.
//
// TOCIMetaData answers every kind the engine's metadata base leaves to a
// dialect, plus sequences and synonyms, with one query over the SYS.ALL_
// views run in its own Oracle record set; the open record set is the
// answer, its columns those of the query.  Restriction values and the
// connection's current schema travel as bind values (normalised as
// Oracle names first: quotes removed, unquoted names upper-cased), never
// inside the SQL text, so a value cannot change the statement.  The
// record set maps integer NUMBER columns up to 39 digits to integer
// fields, so positions, lengths and precisions arrive as integers.
//
// Databases, data types and roles are not answered ("Unsupported metadata
// kind"), although the kinds list names DataTypes.
//
// Ownership and threads as the base: the metadata object owns its record
// set; one caller at a time, on the connection's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/KxConnection.h"
#include "engine/KxMetaData.h"

namespace kx {

class TOCIConnection;

class TOCIMetaData : public TKxMetaData {
  KX_DECLARE_CLASS(TOCIMetaData, TKxMetaData)

 public:
  // The class reference the Oracle connection names.
  static std::unique_ptr<TKxMetaData> Create() { return TKxMetaData::Create<TOCIMetaData>(); }

 protected:
  // An Oracle record set whose command maps integer NUMBER columns (up to
  // 39 digits) to integer fields.
  std::unique_ptr<TKxRecordSet> CreateRecordSet() override;
  // "sequences" and "synonyms", then the base kinds.
  TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) override;
  void GetMetaDataKindsList(std::vector<std::string>& list) override;
  void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetProcedures(const TStrValueStringList& restrictions) override;
  TData* GetProcedureParameters(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;
  TData* GetUsers(const TStrValueStringList& restrictions) override;
  TData* GetUserDefinedTypes(const TStrValueStringList& restrictions) override;
  TData* GetPackages(const TStrValueStringList& restrictions) override;
  virtual TData* GetSequences(const TStrValueStringList& restrictions);
  virtual TData* GetSynonyms(const TStrValueStringList& restrictions);

 private:
  // One query being built: its conditions, ORDER BY items and the values
  // of its bind markers (:P1, :P2, ... in the order they were made).
  struct TQuery {
    std::string Where;
    std::string Order;
    std::vector<std::string> Values;
    // A new marker holding value.
    std::string Bind(const std::string& value);
  };

  TOCIConnection* Connection() const;
  // The owner value of a kind: the current schema when SCOPE is LOCAL
  // (compared upper-cased unless exactCase), else the schema restriction.
  // local tells which.
  std::string ReadOwner(const TStrValueStringList& restrictions, const char* schemaRestriction, bool exactCase,
                        bool& local);
  // Appends "column = :Pn" (the value normalised as a name) with " AND "
  // before it; an empty value adds nothing, or "column IS NULL" when
  // forced.
  void AddCondition(TQuery& query, const std::string& column, const std::string& value, bool force = false);
  void AddOrderItem(TQuery& query, const std::string& item);
  // The DECODE item that puts the current schema's rows first, then
  // PUBLIC's; only when the scope is not local and no schema was given.
  void AddOwnerFirst(TQuery& query, const std::string& ownerColumn, bool local, const std::string& schema);
  // The allowed names the comma list selects, quoted, joined by ", ", in
  // the order of `allowed`; "''" when none is.
  std::string BuildTypeList(const std::vector<std::string>& allowed, const std::string& text);
  // Gives the record set the SQL and the bind values and opens it.
  TData* OpenQuery(const std::string& sql, const TQuery& query);
};

// The metadata class reference of the Oracle connection.
const TKxMetaDataClass& OCIMetaDataClass();

}  // namespace kx
