// The engine's abstract result set.
//
// TKxRecordSet is an in-memory data object (TMemData) that owns one command
// and drives the life of a query through it: prepare and describe, execute,
// read rows block by block (or all of them at once), navigate, close and
// unprepare.  A dialect (the Oracle record set) derives from it and fills
// what talks to the server: the describe (InternalInitFieldDescs), reading a
// block of rows (FetchRowsIntoBlock, or its own InternalFetch built from
// InitFetchedItems and FreeFetchedComplexFields) and its fetch buffer.
//
// Five concerns live in separate units: this one (KxRecordSet.cpp) opens,
// fetches, navigates and answers the property codes; KxRecordSetKeys.cpp
// works out the updating table, the key fields and where each field comes
// from; KxRecordSetMapping.cpp gives fields another data type through the
// mapping rules and converts their values on every read and write;
// KxRecordSetSmartFetch.cpp reads a query in stages (KxSmartFetch.h);
// KxEncryptedValues.cpp decrypts the values of encrypted fields as their
// rows arrive.
//
// Record buffer: TData's data area and null indicators, then, with
// ChangedFieldFlags on, ((field count - 1) div 8) + 1 bytes of changed bits
// at ChangedFlagsOffset (bit (FieldNo - 1) mod 8 of byte (FieldNo - 1) div
// 8); then, for n encrypted fields, ((n - 1) div 8) + 1 bytes of
// encrypted-value flags at EncryptedFlagsOffset (none for n = 0; the k-th
// encrypted field has bit k mod 8 of byte k div 8); then, while smart
// fetch is on, the fetched status (1 byte at FetchedStatusOffset), the
// reference-count index (int32 at RefIndexOffset) and the item reference
// (pointer at ItemRefOffset); RecordSize rounded up to even.
//
// Fetch blocks: a block holds FetchRows items (1 to 65535: the block
// header counts items in 16 bits, so larger values are refused rather than
// cut).  FetchRowsIntoBlock writes at most the block's ItemCount rows.
//
// Construction takes the command class: a constructor cannot reach the
// derived class's command factory.  Destruction closes through this class
// only; a dialect whose closing matters (its InternalClose) calls Close in
// its own destructor, as TData's rule says.
//
// Ownership: the record set owns its command, table list, mapping rules and
// fetch buffer; the command borrows the connection.  A record set is used by
// one thread at a time; Fetch holds the clones lock of the data while clones
// share its rows.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/KxVariant.h"
#include "engine/KxCommand.h"
#include "engine/KxSmartFetch.h"
#include "engine/KxTableInfo.h"
#include "memdata/MemData.h"
#include "memdata/MemDataMessages.h"
#include "typemap/Convert.h"
#include "typemap/MapRules.h"

namespace kx {

class TKxConnection;
class TKxTransaction;
class TKxMapRule;
class TOnDemandConverter;
class TFetchConverter;
class TKxEncryptor;
class TSQLGenerator;

inline constexpr const char* SOpeningWasCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SIndexFieldNamesWithUniDirectional =
    "IndexFieldNames must be empty when UniDirectional is True";
inline constexpr const char* SBadUpdatingTable = "Wrong UpdatingTable value - table %s is unknown";
inline constexpr const char* SRecordSetFieldNotFound = SFieldNotFound;
inline constexpr const char* SInvalidFetchRows = "FetchRows must be between 1 and %d";
// What EDataMappingError says: the field's name, CR LF, then the status
// message with the failing value.
inline constexpr const char* SFieldMappingError = "Field: %s\r\n%s";
// Raises EDataMappingError for a value of field `fieldName` that a
// conversion refused with `status`, `shown` the value as the message shows
// it.
[[noreturn]] void RaiseFieldMappingError(const std::string& fieldName, TConvertStatus status,
                                         const std::string& shown);

// The largest fetch block: its item count is a 16-bit field.
inline constexpr int32_t MaxFetchRows = 65535;

// The record set's share of a data-dictionary lookup: one record per table
// of the statement and one column info per select-list item, completed in
// place by the dialect.
using TRequestFieldsInfoProc = std::function<void(TSQLObjectsInfo& tables, TKxColumnsInfo& columns)>;

// A date or time value in the converters' form (int32 day, int32 ms, double
// ms), kept beside a record value while it is converted.
struct TDateTimeScratch {
  alignas(8) uint8_t Bytes[8];
};

class TKxRecordSet : public TMemData {
  KX_DECLARE_CLASS(TKxRecordSet, TMemData)

 public:
  // Closes (this class's InternalClose), frees the fetch buffer, the
  // command and the table list.
  ~TKxRecordSet() override;

  // ---- statement and command ----

  TKxCommand* GetCommand() const { return FCommand.get(); }
  // Takes the command (its class names the table-info and map-rules
  // classes of this record set).
  virtual void SetCommand(std::unique_ptr<TKxCommand> command);
  virtual void SetConnection(TKxConnection* connection);
  virtual void SetTransaction(TKxTransaction* transaction);
  virtual void SetSQL(const std::string& text);
  // The command's type is ctCursor.
  virtual bool IsSelectCommand();
  bool HasCursorResult();
  // An array execution when iterations is not 1, offset not 0 or the first
  // parameter holds more than one row; else codes 93 := 1, 94 := 0 and a
  // plain execution.  FetchCanceled is cleared after success.
  virtual void ExecCommand(int32_t iterations = 1, int32_t offset = 0);
  // Executes (with the command's batch settings), describes the result
  // unless keepFields, then fetches all rows or the first block.
  virtual void ExecuteCommand(bool keepFields);

  // ---- life cycle (overrides) ----

  void SetTrimFixedChar(bool value) override;
  // Nothing when prepared; else prepares and, for a query, describes; a
  // failed describe unprepares again.
  void Prepare() override;
  // The base unprepare; the table list is emptied also when it fails.
  void UnPrepare() override;
  // True while smart fetch is on: a reopen closes and opens again.
  bool IsFullReopen() override;
  // Re-executes in place (fields kept) unless IsFullReopen.
  void Reopen() override;
  // The connection's ConvertEOL; false without one.
  bool NeedConvertEOL() override;
  const TFieldDesc* GetFieldDescClass() const override;
  void InitRecordSize() override;
  void InitRecord(void* recBuf) override;
  // New or no fields: their origins are found again at the next open.
  void InitFields() override;
  void ClearFields() override;
  bool GetChanged(TFieldDesc* field, void* recBuf) override;
  void SetChanged(TFieldDesc* field, void* recBuf, bool value) override;
  // A copy of a record takes (gives up) its own hold on the record's heap
  // texts and shared objects; in the data-by-key stage of smart fetch the
  // holds of a record and its copies are counted in one table entry.
  void AddRefItemComplexFields(void* recBuf) override;
  void FreeItemComplexFields(void* recBuf) override { FreeItemComplexFields(recBuf, false, true); }
  void FreeItemComplexFields(void* recBuf, bool keep, bool withBlobs);

  // ---- fetching ----

  // The only entry to reading rows: under the clones lock, through the
  // source for a clone; nothing while the cursor is csInactive or
  // csFetched.  A failure sets Bof (backward) or Eof and passes on.
  bool Fetch(bool fetchBack) override;
  // Fetch(false) until it answers false.
  virtual void FetchAll();
  // Links `count` rows just read into the block's first items into the
  // row list (forward: after LastItem; backward: before FirstItem), gives
  // the rest of the block to the free list and counts the rows.
  void InitFetchedItems(PBlockHeader block, int32_t count, bool fetchBack);
  // Releases the complex values of every item of the block.
  void FreeFetchedComplexFields(PBlockHeader block);

  // ---- navigation (overrides) ----

  // Moves on, fetching the next block when the list ends.
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void DeleteRecord() override;
  void CheckIndexFieldNames() override;
  void InitSortColumn(TSortColumn* column) override;
  // Fetches every row first.
  void SortItems() override;
  void FilterUpdated() override;

  // ---- property codes ----

  // The record-set codes (KxProps.h); any other code fails an assertion
  // naming it.  prpFetchRows outside 1 .. 65535 raises Exception.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  // The readable codes 12, 30, 37, 38, 39, 81, 82, 83, 91.
  virtual bool GetProp(int32_t prop, TVariant& value);

  // ---- key fields, updating table, field origins (KxRecordSetKeys.cpp) ----

  // Once per description of the fields: the updating table, the origins
  // of the fields, the identity field.  A prepared statement that opens
  // again keeps its fields and what was found for them.
  void InitExtFieldsInfo();
  // Raises "Wrong UpdatingTable value - table %s is unknown".
  void DetectUpdatingTable();
  // None here; a dialect names its row-identity field.
  virtual void DetectIdentityField();
  // The origins from the statement's select list; `fill` is asked when the
  // text alone cannot settle them (or ExtendedFieldsInfo is on).
  void GetExtFieldsInfo(const TRequestFieldsInfoProc& fill);
  virtual void AssignFieldOrigins(TKxColumnsInfo& columns, bool ambiguous, int32_t firstTable,
                                  int32_t starCount);
  // Null without an updating table.
  TKxTableInfo* GetUpdatingTableInfo() const;
  void GetKeyAndDataFields(std::vector<TKxFieldDesc*>& keyFields, std::vector<TKxFieldDesc*>& dataFields,
                           bool forRefresh);
  // KeyFields, else the identity field, else GetDBKeyList; cached.
  void GetKeyFields(std::vector<TKxFieldDesc*>& list, bool forRefresh);
  // The fields generated statements write; cached.
  void GetDataFields(std::vector<TKxFieldDesc*>& list, bool allTables);
  // The fields named in a ';'-separated text; an unknown name raises
  // "Field %s not found" when raiseIfMissing, else is skipped.
  void ParseFieldNames(const std::string& text, std::vector<TKxFieldDesc*>& list, bool raiseIfMissing);
  // Empty without an updating table; with one the base knows no key and
  // fails an assertion.
  virtual void GetDBKeyList(std::vector<TKxFieldDesc*>& list, bool forRefresh);
  virtual void GetKeyFieldDescs(std::vector<TKxFieldDesc*>& list, bool allTables);
  virtual int32_t FindTableInfoIndex(const std::string& name);
  void ClearKeyFieldsCache();
  // Also forgets the origins, the updating table and the identity field.
  void ClearFieldsCaches();

  // ---- field mapping and data access (KxRecordSetMapping.cpp) ----

  // Describes (base), then gives each field a copy of its mapping rule and
  // its converter.
  void InitFieldDescs() override;
  const TOnDemandConverter* FindFieldMapRuleFor(TKxFieldDesc* field, TKxMapRule*& rule);
  // The rule of the column and the converter that maps a field of
  // `dataType` by it; both null when the rule asks for the field's own
  // type (RuleAsksOwnType), the converter null when none pairs the types.
  const TOnDemandConverter* FindFieldMapRule(const std::string& name, uint16_t dataType, uint16_t dbType,
                                             int32_t dbLength, int32_t dbScale, TKxMapRule*& rule);
  // The rule asks for a field of `dataType` (dtString of a heap text field
  // and the like included) at the column's own length and scale.
  static bool RuleAsksOwnType(const TFieldMapRule& rule, uint16_t dataType, int32_t dbLength, int32_t dbScale);
  // The on-demand converter that maps a field of `dataType` by the rule;
  // null when the rule asks for the field's own type or none pairs them.
  const TOnDemandConverter* MapConverterOf(const TFieldMapRule& rule, uint16_t dataType, int32_t dbLength,
                                           int32_t dbScale);
  // The rule that decides a column: field rules (own, connection's), then
  // type rules (own, connection's); null when none.
  TKxMapRule* FindMapRule(const std::string& name, uint16_t dbType, int32_t dbLength, int32_t dbScale);
  // The fetch converter of the column's rule, or null.  A describing
  // dialect fetches the column as the entry's MapDataType: the on-demand
  // converter from that type to the rule's FieldType (found when the
  // fields are described) then delivers the type the rule asks for.
  const TFetchConverter* GetFetchConverter(const std::string& name, uint16_t dbType, int32_t dbLength,
                                           int32_t dbScale);
  // The same for the rule a field was described with.
  const TFetchConverter* FetchConverterOf(const TFieldMapRule& rule, uint16_t dbType, int32_t dbLength,
                                          int32_t dbScale);
  bool RuleKeepsFieldType(const TKxFieldDesc* field, const TFieldMapRule& rule) const;
  // With mapping and a converter: the stored value at src converted to the
  // mapped type at dest (dataLen in: the stored length; out: the mapped
  // length, 0 for types without one).  A failed conversion raises
  // EDataMappingError unless the rule ignores errors.
  void GetFieldData(TFieldDesc* field, void* src, uint16_t& dataLen, void* dest, bool mapValue) override;
  // With mapping and a converter: the mapped value at source converted back
  // to the stored type.
  void PutFieldData(TFieldDesc* field, void* dest, void* destLen, const void* source, uint16_t sourceLen,
                    bool mapValue, bool exactFloat) override;
  // For a mapped field a new raw block (std::free) holding the value in the
  // mapped type, dates as date-time doubles; dataType becomes the mapped
  // type.  Otherwise valueBuf.
  void* DecryptFieldBuf(TFieldDesc* field, void* valueBuf, uint16_t& dataLen, uint16_t& dataType,
                        bool& hasParent, bool& isFixed, bool& nativeBuffer) override;

  TKxMapRules* GetMapRules() const { return FMapRules.get(); }
  TKxTablesInfo* GetTablesInfo() const { return FTablesInfo.get(); }

  // ---- smart fetch (KxRecordSetSmartFetch.cpp) ----
  //
  // Off (sfNone) unless an owner gives the record set an SQL generator and
  // sets SmartFetchState to sfMetaInfo before it opens; every hook below
  // then behaves as the plain record set.

  // Puts the current stage's statement into the command; firstItem and
  // count are the records a data-by-key statement asks for.
  void SetSmartFetchSQL(PItemHeader firstItem, int32_t count);
  // Describes the result of the current stage (InitFields with sfNone).
  void ProcessSmartFetch();
  // Compare a stage's description with the fields; ESmartFetchError.
  virtual void CheckSmartFetchFields(TFieldDescs& newFields, TFieldDescs& fields);
  virtual void CheckSmartFetchDataFields(TFieldDescs& newFields, TFieldDescs& fields);
  virtual bool ActualNamesCaseSensitive() { return true; }
  // Completes a key-only record before a field that needs its row is read.
  void EnsureRecordData(void* recBuf, TFieldDesc* field) override;
  // Fetches the block of key-only records around item; item becomes its
  // replacement when its row vanished.
  void FetchDataByKeys(PItemHeader& item, bool& removed);
  void FetchByKey(PItemHeader firstItem, int32_t count);
  void MergeFetchedByKey(PItemHeader firstItem, int32_t count);
  void ResetCursorForFetchByKey();
  void RemoveDataByKeyParams();
  bool IsKeyOnlyField(TKxFieldDesc* field) const;
  // The per-record areas; fsFetched, -1 and null (nothing written) while
  // smart fetch is off.
  TFetchedStatus GetFetchedStatus(const void* recBuf) const;
  void SetFetchedStatus(void* recBuf, TFetchedStatus value);
  int32_t GetRefIndex(const void* recBuf) const;
  void SetRefIndex(void* recBuf, int32_t value);
  PItemHeader GetItemRef(const void* recBuf) const;
  void SetItemRef(void* recBuf, PItemHeader value);
  // Takes a free entry of the reference-count table (the caller sets its
  // count); gives one back.
  int32_t AllocRefCount();
  void ReleaseRefCount(int32_t index);
  void InitItem(PItemHeader item) final;
  void DeleteItem(PItemHeader item) override;
  void PutRecord(void* recBuf) override;
  bool GetNull(TFieldDesc* field, void* recBuf) override;
  void SyncWithParent() override;
  virtual void UnprepareData();
  // FirstKeyField := the first field KeyFields names, or null.
  virtual void DetectKeyFields();
  virtual void BreakFetch() { FetchCanceled = true; }
  virtual bool IsFetchFinished();

  // ---- encrypted values (KxEncryptedValues.cpp) ----
  //
  // Off unless an owner gives the record set an Encryptor and names the
  // fields in EncryptedFields (property 42).

  // Text and variable-length byte types, blobs and memos: the types that
  // can be encrypted.
  virtual bool IsVarLengthDataType(uint16_t dataType) const;
  // The base type whose value layout a dialect's type shares.
  virtual uint16_t MapToBaseDataType(uint16_t dataType) const { return dataType; }
  int32_t EncryptedFlagsSize() const;
  void SetFieldFlag(TKxFieldDesc* field, void* recBuf, bool flag);
  // Whether an encryptor is set and EncryptedFields names the column.
  bool IsEncryptedField(const std::string& name);
  // The field's registered database type name, else its data type code.
  std::string EncryptionTypeName(TKxFieldDesc* field);
  // Decrypts the encrypted fields of one record in place.
  void DecryptRecord(void* recBuf);
  // DecryptRecord for `count` items from first on.
  void DecryptFetchedItems(PItemHeader first, int32_t count);
  void SetNull(TFieldDesc* field, void* recBuf, bool value) override;

  // ---- state (the dialects read and write it) ----

  bool UniDirectional = false;   // property 10
  int32_t FetchRows = 0;         // property 11; the dialect sets its default
  bool FetchAllFlag = false;     // property 12
  bool LockFetchAll = false;     // property 33
  // A forward fetch brought fewer rows than its block holds: RecordCount
  // and FetchedRows stop growing.
  bool AllRowsCounted = false;
  bool LongStrings = true;       // property 14
  bool FlatBuffers = true;       // property 15
  bool FieldOrigins = false;     // property 37
  bool ExtendedFieldsInfo = false;  // property 38
  uint8_t AllTablesFieldsInfo = 0;  // property 39
  bool ReadOnlyData = false;     // property 30
  bool RefreshBySQL = false;     // property 81
  std::string KeyFields;         // property 83
  std::string UpdatingTable;     // property 84
  // Codes of smart fetch and encrypted values: 41, 82, 86, 87, 42.
  bool MarkReadOnlyFields = false;
  std::string SmartFetchDataFields;
  bool LiveBlock = true;
  std::string EncryptedFields;
  // Borrowed; nothing in the engine sets them.
  TSQLGenerator* SQLGenerator = nullptr;
  TKxEncryptor* Encryptor = nullptr;
  // The smart-fetch stage and its state (see above).
  TSmartFetchState SmartFetchState = sfNone;
  std::unique_ptr<TFieldDescs> SmartFetchFields;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  std::string SavedSQL;
  bool DataFieldsChecked = false;
  bool FetchingByKey = false;
  // Set while FetchRowsIntoBlock runs: reading a null flag then completes
  // no record.
  bool InBlockFetch = false;
  // The stand-alone block that receives the rows of a fetch by key.
  PBlockHeader DataByKeyBlock = nullptr;
  std::vector<TItemRefCount> ItemRefCounts;
  int32_t FirstFreeRefCount = 0;
  PItemHeader LiveBlockFirst = nullptr;
  TKxFieldDesc* FirstKeyField = nullptr;
  int32_t EncryptedFlagsOffset = 0;
  int32_t FetchedStatusOffset = 0;
  int32_t RefIndexOffset = 0;
  int32_t ItemRefOffset = 0;
  // Owner hooks, all optional: around a fetch by key; rows vanished during
  // one (also replaces TData::SyncWithParent); the key-only statement;
  // origins after the meta-info describe (replaces GetExtFieldsInfo).
  std::function<void()> OnBeforeFetchByKey;
  std::function<void()> OnAfterFetchByKey;
  std::function<void()> OnDataChanged;
  std::function<void(std::string& sql)> OnGetKeyOnlySQL;
  std::function<void()> OnGetExtFieldsInfo;
  // The dialect's buffer for one block of rows (raw memory, std::free).
  void* FetchBuffer = nullptr;
  int32_t FetchBufferSize = 0;
  bool FetchCanceled = false;
  int32_t RowsObtained = 0;
  bool ChangedFieldFlags = false;  // property 91
  int32_t ChangedFlagsOffset = 0;
  // Reused by every mapped read and write.
  TConvertInfo ConvertInfo;
  // Origins and the updating table (KxRecordSetKeys.cpp).
  bool UpdatingTableAdded = false;
  int32_t UpdatingTableIndex = 0;
  TKxFieldDesc* IdentityField = nullptr;
  bool ExtFieldsInfoReady = false;

 protected:
  explicit TKxRecordSet(const TKxCommandClass& commandClass);

  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool keepFields) override;
  void InternalClose() override;
  void FreeData() override;

  // Whether the origins are left alone (true here).
  virtual bool OmitExtFieldsInfo() { return true; }
  virtual bool KeyFieldsForRefresh() { return false; }
  virtual bool IdentityFieldIsData() { return false; }
  // The dialect's data-dictionary lookup; nothing here.
  virtual void FillExtFieldsInfo(TSQLObjectsInfo& tables, TKxColumnsInfo& columns) {
    (void)tables;
    (void)columns;
  }

  // The dialect's fetch buffer; the base only frees it.
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Reads up to the block's ItemCount rows into its items' records; rows
  // := how many came.  The base reads none.
  virtual void FetchRowsIntoBlock(PBlockHeader block, bool fetchBack, int32_t& rows) {
    (void)block;
    (void)fetchBack;
    rows = 0;
  }
  // Completes the values of the rows just read; nothing here.
  virtual void FetchBlock(PBlockHeader block, bool fetchBack) {
    (void)block;
    (void)fetchBack;
  }
  // A fetch brought no rows; nothing here.
  virtual void DoFetchEnd(bool fetchBack) { (void)fetchBack; }
  // True swallows the fetch failure (the fetch then answers false).
  virtual bool HandleFetchError(const std::exception_ptr& error) {
    (void)error;
    return false;
  }
  virtual bool CanFetch(bool fetchBack) {
    (void)fetchBack;
    return true;
  }
  // The default block fetch.
  virtual bool InternalFetch(bool fetchBack);
  // Clears the complex-value slots of the block's items before rows come.
  virtual void ProcessFetchedBlock(PBlockHeader block);
  virtual bool ReuseFetchBlock() { return false; }
  // Takes the block's free items off the manager's free list.
  void TakeFreeItemsBack(PBlockHeader block);
  // Unlinks the block's rows from the list, then frees the block.
  void DropFetchBlock(PBlockHeader block);
  virtual void AddFetchedBlock(PBlockHeader block, int32_t count, bool fetchBack);
  // Raises "Query opening was canceled during data fetching" while
  // FetchCanceled is set.
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch() { SyncClones(); }
  // True when the record set has no fields.
  virtual bool IsFetchFinishedOrEmpty() { return Fields->Count() == 0; }
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool ForceInitFields() { return false; }

 private:
  // The smart-fetch steps of InternalOpen, InternalClose and InternalFetch.
  void SmartFetchOpen();
  void SmartFetchClose();
  bool InternalFetchDataByKey();
  // Links the rows of a fetch by key in DataByKeyBlock to each other only.
  void InitDataByKeyItems(PBlockHeader block, int32_t count);
  // Drops the values the data-by-key block still holds.
  void ClearDataByKeyBlock();
  // Gives a copy's values back, and the item's when it holds the last hold.
  void ReleaseItemValues(void* itemRec, void* recBuf, bool withBlobs);
  // The encrypted fields' methods and flags, at the end of InitFieldDescs.
  void InitEncryptedFields();
  // Builds and raises EDataMappingError for a failed status.
  [[noreturn]] void RaiseMappingError(TKxFieldDesc* field, TConvertStatus status, const void* value,
                                      uint16_t dataType, int32_t length, bool converterForm);
  void FillConvertInfo(TKxFieldDesc* field);

  std::unique_ptr<TKxCommand> FCommand;
  std::unique_ptr<TKxTablesInfo> FTablesInfo;
  std::unique_ptr<TKxMapRules> FMapRules;
  // Key and data field caches: [plain, refresh] and [updating table, all
  // tables].
  std::vector<TKxFieldDesc*> FKeyFieldsCache[2];
  bool FKeyFieldsCacheValid[2] = {false, false};
  std::vector<TKxFieldDesc*> FDataFieldsCache[2];
  bool FDataFieldsCacheValid[2] = {false, false};
  // The select list GetExtFieldsInfo parsed last, with the text and the
  // dialect it came from: a statement opened again is not parsed again.
  struct TParsedColumn {
    std::string Name, Table, Expr, Alias;
  };
  std::string FParsedColumnsSQL;
  const TSQLInfo* FParsedColumnsInfo = nullptr;
  std::vector<TParsedColumn> FParsedColumns;
};

// The converters' form of a date or time stored in a record (dtDate,
// dtTime, dtDateTime): with convert the record value at value is
// translated into scratch, without it scratch is only handed out; any other
// type answers value itself.
void* PutDateTimeValue(const TData& data, void* value, uint16_t dataType, bool convert, TDateTimeScratch& scratch);
// Writes a converter-form date or time back at dest as a date-time double;
// other types are left alone.
void GetDateTimeValue(const TData& data, const void* source, void* dest, uint16_t dataType);

}  // namespace kx
