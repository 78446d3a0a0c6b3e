// The Oracle record set: the engine's result set bound to an Oracle
// command.
//
// TOCIRecordSet executes its command, chooses the cursor that supplies the
// rows (the statement itself, its first executed implicit result, or the
// first executed REF CURSOR parameter), describes the columns into
// TOCIFieldDesc entries, and fetches blocks of rows into the record buffers
// of the in-memory data model: simple values straight into the records,
// values fetched in an Oracle form (NUMBER as a 64-bit integer, BCD or
// packed decimal; timestamps, intervals and numbers as value objects)
// through a fetch buffer and converted afterwards, LONG and LONG RAW
// columns piece by piece into blobs.  The fetch-all loop doubles its block
// size while blocks come back full, from FetchRows (25) up to 800 rows; a
// prepared query that runs again starts with a block sized by the rows its
// last run read.
//
// A scrollable cursor is read one row per call instead (RowByRowFetch):
// the record set then holds a window of at most FetchRows rows (two at
// least; one when UniDirectional) of the result, moved a row at a time
// in either direction by absolute positions, and the items of a row that
// leaves the window go back to the block manager.  An item's Order is its
// row's number in the result; RecordCount is the highest row number seen
// until the last row was asked for, then the rows of the result.  A cursor
// that is read row by row is one that was scrollable when the statement
// executed; one made scrollable afterwards (the command's Scrollable set on
// the cursor it reads) is read by blocks of FetchRows rows instead, the
// window then holding two blocks at most, moved a block at a time: a block
// after the window is read from the row after it, one before the window
// from its first row back, and the block at the far end goes.
//
// Units: OraRecordSet.cpp (object, settings, open, execute, close),
// OraRecordSetDescribe.cpp (field descriptions), OraRecordSetFetch.cpp
// (fetch buffer, array fetch, fetch-all), OraRecordSetScroll.cpp (the
// row-by-row fetch and the window of a scrollable cursor),
// OraRecordSetValues.cpp (complex values, 16-bit indicators, the Oracle
// DATE in dtDateTime fields), OraRecordSetOrigins.cpp (field origins from
// the data dictionary, worked out once per description of a query).
//
// Record buffer: the base data area; every field has a 16-bit indicator
// (-1 null, 0 not null) at DataSize + 2 x (FieldNo - 1), which is what the
// defines hand OCI as the indicator array; a dtDateTime field holds the
// 7-byte Oracle DATE; a complex field's slot holds its value object with
// one reference owned by the record.
//
// The Oracle 7.3 call style's describe and LONG piece loop are in
// OraRecordSet7.cpp.
//
// Ownership: the record set owns its command (and through it the cursors),
// its fetch buffer and the LOB body piece it keeps from a close to the next
// open; it borrows the connection and holds a counted reference to the
// service context from open to close.  One thread at a time; with the
// connection's thread safety on, defines and fetches hold the connection's
// lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/KxRecordSet.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraFieldDesc.h"

namespace kx {

class TOraInterval;
class TOraLob;
class TOraNumber;
struct TPieceHeader;

inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
inline constexpr const char* SReopenNotAllowed = "Reopen is not allowed";
inline constexpr const char* SUnsupportedDisconnectedType = "Unsupported Disconnected mode type";

// Record-set property codes of the Oracle record set.
inline constexpr int32_t prpAutoClose = 1003;
inline constexpr int32_t prpDeferredLobRead = 1007;
inline constexpr int32_t prpHasObjectFields = 1032;
inline constexpr int32_t prpRecordSetFlag1069 = 1069;

// The largest block the fetch-all loop grows to.
inline constexpr int32_t kMaxFetchAllRows = 800;

// The five type traits and buffer sizes of the Oracle record set.
class TOCIRecordSetTraits : public TDataTypeTraits {
 public:
  static const TOCIRecordSetTraits* Instance();

  // dtBlob, dtMemo, dtWideMemo, the LOB and BFILE kinds (103-107), dtNClob.
  bool IsBlobDataType(uint16_t dataType) const override;
  // dtObject, dtReference, dtArray, dtTable, dtXML, dtAnyData.
  bool IsObjectDataType(uint16_t dataType) const override;
  // The two above, dtCursor, and the timestamps, intervals and dtNumber
  // (109-114): every type whose record slot holds a value object.
  bool IsOraBlobOrObjectDataType(uint16_t dataType) const;
  // dtExtString, dtExtWideString, dtExtVarBytes, or a value object; not
  // dtVariant.
  bool IsComplexDataType(uint16_t dataType) const override;
  // 7 for dtDateTime (the Oracle DATE), the length for dtUndefined, else
  // the base sizes.
  int32_t GetBufferSize(uint16_t dataType, int32_t length) const override;

  // dtInt64, dtUInt64, dtBCD, dtFMTBCD, dtSQLTimeStamp.
  static bool NeedsFetchConversion(uint16_t dataType);
};

class TOCIRecordSet : public TKxRecordSet {
  KX_DECLARE_CLASS(TOCIRecordSet, TKxRecordSet)

 public:
  // EmptyStringIsNull on, FetchRows 25.
  TOCIRecordSet();
  ~TOCIRecordSet() override;

  // The class reference the Oracle connection names.
  static std::unique_ptr<TKxRecordSet> Create() { return std::make_unique<TOCIRecordSet>(); }

  TOCICommand* OraCommand() const { return FOraCommand; }
  TOCIConnection* OraConnection() const { return FOraConnection; }
  TOraCursor* GetResultCursor() const { return FResultCursor; }

  // ---- object and settings (OraRecordSet.cpp) ----

  TRecordSetClass GetRecordSetClass() const override { return TOCIRecordSetTraits::Instance(); }
  const TFieldDesc* GetFieldDescClass() const override;
  void SetCommand(std::unique_ptr<TKxCommand> command) override;
  void SetConnection(TKxConnection* connection) override;
  // The base answer, or the command has a dtCursor parameter.
  bool IsSelectCommand() override;
  // A PL/SQL block with a dtCursor parameter or implicit results.
  bool CheckResultKind() override;
  // Prepares an unprepared statement for the run and unprepares it again.
  void ExecCommand(int32_t iterations = 1, int32_t offset = 0) override;
  // Executes (unless the first fetch does), chooses the result cursor,
  // describes, and fetches all rows when FetchAll is on.  "SQL statement
  // doesn't return rows" when there is no result cursor.
  void ExecuteCommand(bool keepFields) override;
  bool IsFullReopen() override;
  // "Reopen is not allowed" for a full reopen of an unclassified statement.
  void Reopen() override;
  // Codes 36, 43, 89, 1003, 1007, 1032 (read only), 1069; the rest go to
  // the base.
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;
  // Disconnects the value objects of the blob fields from the server.
  void UnprepareData() override;
  // The first field named ROWID (any case) of the updating table.
  void DetectIdentityField() override;
  void GetKeyFieldDescs(std::vector<TKxFieldDesc*>& list, bool allTables) override;
  bool IsVarLengthDataType(uint16_t dataType) const override;
  uint16_t MapToBaseDataType(uint16_t dataType) const override;

  // ---- describe (OraRecordSetDescribe.cpp) ----

  int32_t GetIndicatorItemSize() override { return 2; }
  // Fills one field description from the result column at `position`
  // (1-based) of the command's current cursor; false when there is none.
  bool DescribeField(int32_t position, TOCIFieldDesc& field);
  // DataType, SubDataType, Length, Scale and Fixed of a described column
  // from its DBType, DBLength and DBScale under the record set's and the
  // connection's settings; byteSize: the bytes a text column is described
  // to hold in its own set, columnCharsetId (0 unknown).
  void GetFieldTypes(TOCIFieldDesc& field, bool charLengthSemantics, int32_t byteSize, uint16_t columnCharsetId);
  // A column of a named type or a REF, described by the object layer.
  bool DescribeObjectField(TOCIFieldDesc& field, void* param, uint16_t sqlt);
  // The length of the text of one of the connection's NLS formats (index
  // 0-4 as TNlsParamType) when a value is fetched as text in it.
  int32_t DateFormatLength(int32_t index);
  bool IsComparableDataType(uint16_t dataType) const override;

  // ---- fetch (OraRecordSetFetch.cpp) ----

  // Fetches the remaining rows, block size doubling while blocks come back
  // full (FetchRows up to 800), then FetchRows again.  Read from the start
  // again, the first block is one row more than the last such read (when
  // that is under FetchRows).  Row by row: the last row only (SetToEnd,
  // then one backward fetch).
  void FetchAll() override;
  // Row by row: asks for the last row, which gives the rows of the result,
  // and empties the window (unless it already ends there).
  void SetToEnd() override;
  // The dynamic-define callback of LONG and LONG RAW columns: one new
  // piece of the field's blob per call.  Answers -24200 (continue).
  int32_t DynamicDefineCallback(void* define, uint32_t iteration, void** buffer, uint32_t** length,
                                uint8_t* piece, void** indicator, uint16_t** returnCode);

  // ---- row by row (OraRecordSetScroll.cpp) ----

  // One row into a new item of the window, after its last item or, when
  // backward, before its first; true when a row came.  Backward reads the
  // row before the window (none before row 1); forward the row after it,
  // positioned absolutely after a backward read.  A full window lets its
  // far end go.
  bool FetchRow(bool backward);
  // Gives the window's items back to the block manager.
  void DropWindow();
  void SetToBegin() override;
  // Walks back through the window, reading the rows before it as needed.
  void GetPriorRecord(void* recBuf) override;
  // A bookmark holds the item and its row number (the base bookmark); a
  // row that left the window is read again from the server.
  void SetToBookmark(const TRecBookmark* bookmark) override;
  // The window: the row before its first item and its last item's row.
  int32_t WindowFirstRow() const { return FWindowFirstRow; }
  int32_t WindowLastRow() const { return FWindowLastRow; }

  // ---- values (OraRecordSetValues.cpp) ----

  bool GetNull(TFieldDesc* field, void* recBuf) override;
  // Where the null indicator of a top-level data field sits in a record
  // (bytes from the record's start) when that word alone is its null
  // state, as GetNull reads it; -1 for a value object, an object kind, a
  // blob, a child field, or records read by key.  Readers of many records
  // take it once instead of calling GetNull per value.
  int32_t PlainNullOffset(const TFieldDesc* field) const;
  void SetNull(TFieldDesc* field, void* recBuf, bool value) override;
  void CreateComplexField(void* recBuf, TFieldDesc* field) override;
  void FreeComplexField(void* recBuf, TFieldDesc* field) override;
  void CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) override;
  // The 7-byte Oracle DATE of a record to the other date forms; an invalid
  // stored date gives a fixed substitute instead of an error.
  void DateTimeToBuffer(const void* dateTime, void* buffer, bool hasParent, TDateFormat format) const override;
  void BufferToDateTime(void* dateTime, const void* buffer, bool hasParent, TDateFormat format) const override;
  // Timestamps as date-times, intervals as text, dtNumber as a double.
  void GetDataAsVariant(void* dataBuf, uint16_t dataLen, uint16_t dataType, uint16_t subDataType, bool hasParent,
                        bool isFixed, TVariant& value, bool useRollback) override;
  void PutDataAsVariant(void* dataBuf, void* lenPtr, uint16_t dataType, uint16_t length, uint16_t scale,
                        bool hasParent, const TVariant& value, bool exactFloat) override;

  // ---- state ----

  bool AutoClose = false;         // property 1003
  bool DeferredLobRead = false;   // property 1007
  // CLOB and NCLOB values hold their bodies as UTF-16 in host order, as
  // the wide CLOB type does, for a reader that makes its own text of UTF-16.
  bool Utf16LobText = false;
  // A dtInt64 field whose fetched NUMBER is whole but outside 64 bits (a
  // server described the column narrower than the value it sends) keeps
  // the value for a reader that asks WideInteger instead of failing the
  // fetch: the slot then holds kWideIntegerMark.  Off: such a value fails
  // the fetch naming its field.
  bool KeepWideIntegers = false;
  static constexpr int64_t kWideIntegerMark = INT64_MIN;
  // The decimal text ("-" and digits) of the value kept for the dtInt64
  // slot `slot` (a record's field) under KeepWideIntegers; null when the
  // slot holds its own value (a slot holding kWideIntegerMark may hold that
  // very value).  Valid until the records are freed.
  const std::string* WideInteger(const void* slot) const {
    if (FWideIntegers.empty()) return nullptr;
    const auto found = FWideIntegers.find(slot);
    return found == FWideIntegers.end() ? nullptr : &found->second;
  }
  bool RowByRowFetch = false;
  bool NeedsConversion = false;
  bool HasObjectFields = false;   // property 1032
  bool Flag1069 = true;           // property 1069
  std::unique_ptr<TFieldDescs> ExtraKeyFields;
  // Bytes per row of the fetch buffer (cells of the fields that are not
  // fetched straight into the records).
  int32_t FetchBufferRowSize = 0;

 protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool keepFields) override;
  void InternalClose() override;
  void InternalInitFieldDescs() override;

  void AllocFetchBuffer() override;
  void FreeFetchBuffer() override;
  void ProcessFetchedBlock(PBlockHeader block) override;
  // Remembers the cursor state: a query that is not executed yet runs with
  // its first fetch, which the base step would hide.
  bool InternalFetch(bool fetchBack) override;
  void FetchRowsIntoBlock(PBlockHeader block, bool fetchBack, int32_t& rows) override;
  // Forgets the wide integers with the records.
  void FreeData() override;
  void DoBeforeFetch(bool& cancel) override;
  bool IsFetchFinishedOrEmpty() override;
  bool NeedUnPrepareAfterFetch() override { return AutoClose; }

  // ---- field origins (OraRecordSetOrigins.cpp) ----

  bool OmitExtFieldsInfo() override { return false; }
  // Completes the statement's tables and select list from the server's
  // data dictionary: one query per database link and pass; the names
  // travel as bind values.
  void FillExtFieldsInfo(TSQLObjectsInfo& tables, TKxColumnsInfo& columns) override;

 private:
  // ---- OraRecordSet.cpp ----
  void AcquireSvcCtx();
  void ReleaseSvcCtx();
  void ChooseResultCursor();
  void SetCommandType();
  bool IsExecutedCursor(TOraCursor* cursor);
  void DoExecute();
  // The command reads a cursor other than its own statement.
  bool ReadsOtherCursor() const;
  void RefreshConnectionSettings();

  // ---- OraRecordSetDescribe.cpp ----
  bool DescribeField8(int32_t position, TOCIFieldDesc& field);

  // ---- the Oracle 7 call style (OraRecordSet7.cpp) ----
  // One column through odescr; false past the last one.  "Data type is not
  // supported" for a type the Oracle 7 interface does not know.
  bool DescribeField7(int32_t position, TOCIFieldDesc& field);
  // Whether the command uses the Oracle 7 call style and the result has a
  // LONG or LONG RAW column: its rows are then fetched one per call.
  bool HasLongFields7() const;
  // The rows of a block one per call, each LONG read in pieces; `rows` the
  // rows placed.
  void FetchRowsIntoBlock7(PBlockHeader block, int32_t& rows);
  // The piece loop over the LONG columns of one row after a fetch that
  // answered -3130; the final status (0, or 4 for no more rows).
  int32_t ReadLongPieces7(uint8_t* record);

  // ---- OraRecordSetValues.cpp ----
  // The LOB or BFILE value of a new record: its locator allocated, its
  // body caching after the command's CacheLobs.
  TSharedRef<TOraLob> CreateLobValue(const TFieldDesc& field);
  // The interval value of a new record, of the field's kind and precisions:
  // in the session's environment, or client-side (`clientSide`, and
  // without a session).  A fetched interval is a client-side value: the
  // fetch reads it out of the fetch buffer's descriptor.
  TSharedRef<TOraInterval> CreateIntervalValue(const TFieldDesc& field, bool clientSide) const;

  // ---- OraRecordSetFetch.cpp ----
  void DefineBlock(PBlockHeader block);
  // Defines every fetched column into the record `first` and those after
  // it (item stride), or the fetch buffer's rows.
  // `fetchRow`: the fetch-buffer row of `first` (a block's rows defined
  // one at a time).
  void DefineRecords(uint8_t* first, int32_t fetchRow = 0);
  // The value objects of a record whose slots are clear, and their handles
  // in the record's fetch-buffer row (may be null); a field fetched into
  // the buffer's own descriptors gets a client-side value instead.
  void PrepareRecordValues(uint8_t* record, uint8_t* fetchRow);
  void ConvertFetchedRecord(uint8_t* record, uint8_t* fetchRow, TSharedRef<TOraNumber>& number);
  // A whole NUMBER outside 64 bits fetched for the dtInt64 slot `slot`:
  // kept under KeepWideIntegers (answers kWideIntegerMark), else refused
  // naming the field, as is an infinity either way.
  int64_t KeepWideInteger(const TFieldDesc& field, const void* slot, std::span<const uint8_t> number);
  // After a fetch or a conversion that failed: frees the instances and
  // REFs the fetch left in the record's object cells, which no value took
  // (a cell is cleared when its value takes it).  Never raises: the
  // failure being reported is the fetch's.
  void DropFetchedObjects(uint8_t* record, uint8_t* fetchRow) noexcept;
  // A fetched field whose record form takes work after the fetch, with the
  // offsets of its indicator, value, length word (-1: none) and fetch-buffer
  // cell (-1: none).
  struct TFetchStep {
    TOCIFieldDesc* Field;
    uint16_t DataType;
    int32_t Indicator;
    int32_t Value;
    int32_t LengthWord;
    int32_t Cell;
  };
  // The fetch steps of the fetched fields: the copies of text into heap
  // buffers, which only take memory and are made a column at a time, and
  // the other steps, taken a record at a time.
  struct TFetchPlan {
    std::vector<TFetchStep> HeapText;
    std::vector<TFetchStep> Steps;
  };
  // The same for the fields that hold value objects (PrepareRecordValues)
  // or take work after the fetch (ConvertFetchedRecord), worked out once
  // for a whole block.
  void PrepareRecordValues(uint8_t* record, uint8_t* fetchRow, const std::vector<TOCIFieldDesc*>& valueFields);
  // `count` records from `first` on (item stride) and their fetch-buffer
  // rows from `firstFetchRow` on (may be null).
  void ConvertFetchedRecords(uint8_t* first, uint8_t* firstFetchRow, int32_t count, TSharedRef<TOraNumber>& number,
                             const TFetchPlan& plan);
  void CopyFetchedText(const TFetchStep& step, uint8_t* first, uint8_t* firstFetchRow, int32_t count);
  // The top-level, not calculated complex fields whose record holds a value
  // object (heap text and bytes need none: their slots start clear).
  std::vector<TOCIFieldDesc*> ValueObjectFields() const;
  TFetchPlan FetchPlan() const;
  // Moves the fetched values of `rows` records of the block into their
  // record form (text lengths, heap copies, conversions, value objects).
  void ConvertFetchedRows(PBlockHeader block, int32_t rows);
  // A fetched LOB or BFILE: cleared when null, else marked unread and,
  // unless DeferredLobRead or the command's CacheLobs says otherwise, its
  // body read now.
  void ReadFetchedLob(const TOCIFieldDesc& field, TOraLob& lob, bool isNull);
  // A LOB value going with its last holder gives its largest piece to
  // FKeptLobPiece when that piece is a large body's and larger than the
  // one kept; a content another blob shares keeps its pieces.
  void KeepLobPiece(TOraLob& lob) noexcept;
  void FreeKeptLobPiece() noexcept;
  uint8_t* FetchRowOf(int32_t row) const;
  uint8_t* RecordOfRow(PBlockHeader block, int32_t row) const;

  // ---- the scrollable window read by blocks (OraRecordSetFetch.cpp) ----
  // The cursor read became scrollable after the statement executed (and
  // the record set is not UniDirectional).
  bool ScrollsByBlocks() const;
  // Whether a window of either kind is kept.
  bool KeepsWindow() const { return RowByRowFetch || ScrollsByBlocks(); }
  // The block after the window, or before it when backward; true when rows
  // came.
  bool FetchWindowBlock(bool backward);
  // `want` rows from row `start` read with the orientation into a new
  // block; the rows that came, the block then holding them (freed, and
  // null, when none came).
  int32_t FetchScrollBlock(uint16_t orientation, int32_t start, int32_t want, PBlockHeader& block);
  // Frees every block of the window.
  void DropWindowBlocks();
  // Asks for the last row, which gives the rows of the result, and empties
  // the window (SetToEnd of the window read by blocks).
  void FindLastRowByBlock();
  int16_t* IndicatorOf(TFieldDesc* field, void* recBuf) const;
  int32_t IndicatorOffset(const TFieldDesc* field) const;

  TOCICommand* FOraCommand = nullptr;
  TOCIConnection* FOraConnection = nullptr;
  TOCISvcCtx* FSvcCtx = nullptr;
  // Not owned: the command's own cursor, an implicit result or a parameter
  // value.
  TOraCursor* FResultCursor = nullptr;
  bool FKeepFields = false;
  PBlockHeader FFetchingBlock = nullptr;
  // The record a row-by-row fetch reads into (the dynamic define's row 0).
  uint8_t* FFetchingRecord = nullptr;
  // KeepWideIntegers: the text of each kept value by its record slot.
  std::unordered_map<const void*, std::string> FWideIntegers;

  // ---- OraRecordSetScroll.cpp ----
  // A new item holding the row the orientation and offset give, values
  // complete and InitItem run, not linked; null when no row came.
  PItemHeader FetchRowItem(uint16_t orientation, int32_t offset);
  void FreeRowItem(PItemHeader item);
  void ResetWindow();
  int32_t WindowLimit() const;
  int32_t FWindowFirstRow = 0;
  int32_t FWindowLastRow = 0;
  bool FFetchedBackward = false;
  // The last row was asked for: FScrollRowCount is the rows of the result.
  bool FScrollAtEnd = false;
  int32_t FScrollRowCount = 0;
  TCursorState FStateBeforeFetch = csInactive;
  // The rows the last fetch-all of the prepared statement read from the
  // start of its result; -1 before one.  Sizes the next first block.
  int32_t FLastFetchAllRows = -1;
  // The largest body piece of the LOBs the last close freed, kept for the
  // LOBs the next result reads: a query run again reads a large LOB into
  // memory the process already has instead of pages fresh from the system
  // (the allocator gives a block that large back when it is freed).  Freed
  // once the next open is over, on unprepare and with the record set.
  TPieceHeader* FKeptLobPiece = nullptr;
  // Copies of the connection's settings for use without a connection.
  bool FCachedUseUnicode = false;
  int32_t FCachedCharLength = 0;
};

// Registers the Oracle record-set class with the connection.
void RegisterOCIRecordSetClass();

}  // namespace kx
