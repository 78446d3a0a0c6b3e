// What the engine learns about a result set's origin: the tables of a
// SELECT's FROM list, its select-list items, and the field description that
// carries a column's database type, its type mapping and its table.
//
// TKxTablesInfo owns its TKxTableInfo items (in order of addition; an item's
// Index is its position) and keeps two sorted indexes, by name and by alias,
// rebuilt after every change unless an update (BeginUpdate) is open; while
// one is open the lookups search linearly.  Names and aliases compare with
// the ASCII letters folded unless the list is case sensitive.
// TKxColumnsInfo owns its TKxColumnInfo items in select-list order.  Both
// are filled by TSQLInfo (KxSQLInfo.h) and belong to one record set.
//
// TKxFieldDesc extends the data model's TFieldDesc: while a mapping
// converter is set it answers the mapped data type and length, and it
// caches its quoted actual name.  Its table link is a borrowed reference;
// the mapping rule that decided it is its own copy, so that its values
// read as described while the rules change.  TSQLObjectsInfo is the
// per-table record list the record set hands to the dialect's
// data-dictionary lookup.
// None of these classes locks: they belong to one record set, used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/KxLists.h"
#include "crypto/KxEncryptor.h"
#include "memdata/FieldDesc.h"
#include "typemap/MapRules.h"

namespace kx {

class TKxTablesInfo;
class TSQLInfo;
class TOnDemandConverter;

inline constexpr const char* SListIndexOutOfBounds = "List index (%d) out of bounds";

class TKxTableInfo : public TKxObject {
  KX_DECLARE_CLASS(TKxTableInfo, TKxObject)

 public:
  explicit TKxTableInfo(TKxTablesInfo* owner) : FOwner(owner) {}

  // The name generated SQL writes for the table: the stored name here.
  virtual std::string GetTableNameForSQL() const { return TableName; }

  TKxTablesInfo* Owner() const { return FOwner; }
  // Store the text and rebuild the owner's name (alias) index.
  void SetTableName(const std::string& value);
  void SetTableAlias(const std::string& value);

  int32_t Index = -1;
  std::string TableName;
  std::string TableAlias;

 private:
  TKxTablesInfo* FOwner;
};

// Makes an item of a table list's item class (a command's GetTableInfoClass).
using TTableInfoClass = std::function<std::unique_ptr<TKxTableInfo>(TKxTablesInfo* owner)>;

class TKxTablesInfo {
 public:
  // A null item class makes plain TKxTableInfo items.
  explicit TKxTablesInfo(TTableInfoClass itemClass = nullptr);
  virtual ~TKxTablesInfo();
  TKxTablesInfo(const TKxTablesInfo&) = delete;
  TKxTablesInfo& operator=(const TKxTablesInfo&) = delete;

  virtual void BeginUpdate() { ++FUpdateCount; }
  // Closes one update, then rebuilds both indexes (unless another is open).
  virtual void EndUpdate();

  // A new item of the item class, appended with its Index set; the indexes
  // are rebuilt when its name or alias is set, not here.
  TKxTableInfo* Add();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EListError "List index (<index>) out of bounds" out of range.
  TKxTableInfo* GetItem(int32_t index) const;
  // The Index of the item with that name (alias), or -1.
  int32_t IndexByName(const std::string& name) const;
  int32_t IndexByAlias(const std::string& alias) const;
  // The first item whose name matches and whose alias matches too or, when
  // not strict, is empty; null when none.
  TKxTableInfo* FindByNameAndAlias(const std::string& name, const std::string& alias, bool strict) const;
  // Frees every item and rebuilds the indexes.
  void Clear();
  bool CaseSensitive() const { return FCaseSensitive; }
  // Changes how names compare; the indexes are rebuilt.
  void SetCaseSensitive(bool value);
  int32_t UpdateCount() const { return FUpdateCount; }

  // Rebuild one index from the items (skipped while an update is open).
  void RebuildNameIndex();
  void RebuildAliasIndex();

 private:
  using TIndex = std::vector<std::pair<std::string, TKxTableInfo*>>;
  bool SameName(const std::string& a, const std::string& b) const;
  void Rebuild(TIndex& index, std::string TKxTableInfo::* key);
  int32_t Lookup(const TIndex& index, std::string TKxTableInfo::* key, const std::string& value) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TKxTableInfo>> FItems;
  int32_t FUpdateCount = 0;
  TTableInfoClass FItemClass;
  TIndex FNameIndex;
  TIndex FAliasIndex;
};

// One item of a select list.  A column that is no plain column has an
// expression text and no name.
class TKxColumnInfo : public TKxObject {
  KX_DECLARE_CLASS(TKxColumnInfo, TKxObject)

 public:
  std::string Name;   // a column name or "*"; empty for an expression
  std::string Table;  // the qualifier written in the SQL
  int32_t TableIndex = -1;
  std::string Expr;
  std::string Alias;
  bool Used = false;  // matched to a field by the record set
  // Filled by the dialect's data-dictionary lookup.
  std::string DefaultValue;
  std::string ActualName;
  uint8_t SecondFlag = 0;
  bool Described = false;
};

class TKxColumnsInfo : public TKxObjectList {
  KX_DECLARE_CLASS(TKxColumnsInfo, TKxObjectList)

 public:
  TKxColumnInfo* GetItem(int32_t index) const { return ItemAs<TKxColumnInfo>(index); }
  TKxColumnInfo* Add() {
    auto* column = new TKxColumnInfo;
    TKxObjectList::Add(std::unique_ptr<TKxObject>(column));
    return column;
  }
};

// One table of a statement for the dialect's lookup of field origins, at
// the table's index.  Flags bits: 1 to be looked up, 2 handled in the
// current pass, 8 schema taken from a synonym.
struct TSQLObjectInfo {
  std::string TableName;
  std::string Schema;
  std::string Alias;
  std::string DBLink;
  std::string SynonymName;
  uint8_t Flags = 0;
};
using TSQLObjectsInfo = std::vector<TSQLObjectInfo>;

class TKxFieldDesc : public TFieldDesc {
  KX_DECLARE_CLASS(TKxFieldDesc, TFieldDesc)

 public:
  explicit TKxFieldDesc(TRecordSetClass recordSetClass) : TFieldDesc(recordSetClass) {}

  std::unique_ptr<TFieldDesc> NewInstance(TRecordSetClass recordSetClass) const override {
    return std::make_unique<TKxFieldDesc>(recordSetClass);
  }
  // MapLength (DataType of the converter's destination) while a mapping
  // converter is set; the base length (type) otherwise.
  uint16_t GetLength() const override;
  uint16_t GetDataType() const override;
  // The base copy, then the database and mapping fields; the source must be
  // a TKxFieldDesc (assertion failure after the base part otherwise).  The
  // table link, name cache and expression text are not copied.
  void Assign(const TFieldDesc& source) override;

  // The actual name quoted with the SQL info's quotes when `force` or when
  // it needs quotes, else unchanged; cached per value of `force`.
  const std::string& GetActualNameQuoted(const TSQLInfo& sqlInfo, bool force);
  // A data field of another table than `table` (or of none) becomes
  // read-only with flag set; with flag clear it is writable again and such
  // a field is no longer required.  Other kinds of field are left alone.
  virtual void SetKeyFlags(bool flag, const TKxTableInfo* table);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  // Smart fetch: a column of the key-only result; readable without the
  // record's row (set with the former when data fields are read with the
  // keys).  Neither is copied by Assign.
  bool InKeyOnlyResult = false;
  bool ReadableWithoutData = false;
  // The rule that decided the field when it was described (none when no
  // rule applied), and whether it maps the field to another type
  // (MapConverter then converts, unless no converter pairs the types).
  std::optional<TFieldMapRule> DescribedRule;
  bool RuleMapsType = false;
  // That rule when it maps the field's type; null otherwise.
  const TFieldMapRule* MapRule() const { return RuleMapsType && DescribedRule ? &*DescribedRule : nullptr; }
  int32_t MapLength = -1;
  int32_t MapScale = -1;
  bool MapHasLength = false;
  const TOnDemandConverter* MapConverter = nullptr;
  // An encrypted field: the encryptor's methods, and where its flag is in
  // a record: byte index * 256 + bit mask; -1 for none.
  TEncryptionMethod EncryptionMethod;
  TDecryptionMethod DecryptionMethod;
  int32_t EncryptedFlag = -1;
  bool IsNational = false;
  TKxTableInfo* TableInfo = nullptr;
  std::string ExprText;

 private:
  std::string FActualNameQuoted[2];
  bool FActualNameQuotedSet[2] = {false, false};
};

}  // namespace kx
