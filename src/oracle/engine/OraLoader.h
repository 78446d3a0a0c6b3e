// The Oracle loader: many rows into one table, by the client library's
// direct path or by array INSERTs.
//
// TOCILoader is the loader class the Oracle connection names.  With
// property 1059 (prpDirectPath) on, rows go into a column array of the
// client library's direct-path interface, are converted into a stream and
// loaded by the server without SQL; only a client library has that
// interface, so in direct mode Prepare raises "Direct path loading is not
// supported in Direct mode".  With it off, an internal command runs "INSERT
// INTO t(c, ...) VALUES (:C1, ...)" once per batch of 200 rows, its
// parameters holding arrays, with batch errors on, so a failing row never
// stops the rows after it.
//
// Numbers: a column the table describes as a NUMBER (whatever type maps it
// for reading) or one typed dtNumber takes each value as an exact NUMBER:
// integers and number text digit for digit, decimal records as they are, a
// float as the shortest decimal that reads back as it.  The array INSERT
// binds such a column as a NUMBER; the direct path sends its values, and
// those of dtInt64, dtBCD and dtFMTBCD columns, as NUMBER bytes (SQLT_NUM),
// never as a double.  A value NUMBER cannot hold is refused for its row.
//
// Names: the table name ([schema.]name) and the column names reach the
// server only after CheckLoaderName accepted them (plain identifiers, or
// double-quoted parts without a quote or zero byte inside; with QuoteNames
// any text without those); the INSERT's markers are numbered, not named
// after the columns.
//
// Failed rows: a value that cannot be stored (a text longer than its
// column, a value the column's type cannot take) and each row the server or
// the client library refuses go to the error event (OnError) with the row
// number, the action preset to _dpFail: _dpFail raises the error, _dpIgnore
// skips the row and loads the others, _dpAbort ends the load with
// EOraAbort.  Without an event every failure raises.  A text is never cut.
//
// Ownership: the loader owns its command, the direct-path handles, the row
// buffer and the LOB buffers of the pending rows until Finish; the
// connection is borrowed.  One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KxLoader.h"

namespace kx {

class TOCICommand;
class TOCIConnection;
class TOCISvcCtx;
class TOCI8API;
class TOCI7API;

inline constexpr int32_t prpDirectPath = 1059;

inline constexpr const char* SDirectPathNotSupported = "Direct path loading is not supported in Direct mode";
inline constexpr const char* SCannotConvertColumn = "Cannot convert data for %s column";
inline constexpr const char* SLoaderValueTooLong = "Value of %d characters is too long for %s column of %d";
inline constexpr const char* SInvalidLoaderName = "Invalid name for loading: %s";

// Whether `name` may stand in the loader's SQL or direct-path attributes:
// `parts` dot-separated parts at most (1 for a column), each a plain
// identifier (a letter, then letters, digits, "_", "$", "#"; bytes above
// 127 count as letters) or double-quoted text without a quote or zero byte
// inside.  With anyText a single part may be any text without a double
// quote or zero byte (the loader then quotes it).
bool CheckLoaderName(std::string_view name, int32_t parts, bool anyText);

class TOCILoaderColumn : public TKxLoaderColumn {
  KX_DECLARE_CLASS(TOCILoaderColumn, TKxLoaderColumn)

 public:
  // Between two date-time types the current one stays.
  void SetDataType(uint16_t value) override;
  // Raises Size to the minimum of the data type (4, 8, 7, or 20 for an
  // unsized column of any other type).
  void AdjustSize();

  uint32_t OCIType = 0;    // the SQLT code the direct path uses
  std::string DateFormat;  // an Oracle date format; may be empty
  bool IsNational = false;
  bool IsLob = false;
  bool IsUnicode = false;  // travels as UTF-16 in the direct path
  int32_t Offset = 0;      // byte offset of the slot in a row buffer row
  int32_t SlotSize = 0;    // bytes of the slot
};

class TOCILoader : public TKxLoader {
  KX_DECLARE_CLASS(TOCILoader, TKxLoader)

 public:
  ~TOCILoader() override;

  void SetConnection(TKxConnection* connection) override;
  // The base fill, then the date formats, NUMBER precision and scale and
  // the national flag.
  void FillColumn(TKxLoaderColumn& column, TFieldDesc& field) override;
  // 1059 (prpDirectPath); other codes go to the base.
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;
  TKxLoaderColumnClass GetColumnClass() override;
  // "TableName must be defined"; the names checked ("Invalid name for
  // loading: <name>"); then the direct-path handles and row buffer, or the
  // INSERT command prepared.  In direct mode the direct path raises
  // "Direct path loading is not supported in Direct mode".
  void Prepare() override;
  using TKxLoader::Prepare;
  // No row pending; columns sized; the column array and stream reset.
  void Reset() override;
  // Loads the pending rows (see the purpose paragraph for failed rows).
  void DoLoad() override;
  // Releases what Prepare made; Prepare may follow again.
  void Finish() override;
  // A row past the batch loads the batch first; the base checks; the value
  // goes into the row's slot or parameter item.  A value that cannot be
  // stored goes to the error event for its row.
  void PutColumnData(int32_t column, int32_t row, const TVariant& value) override;

  TOCIConnection* GetOraConnection() const { return FOraConnection; }
  TOCISvcCtx* GetSvcCtx() const;
  TOCI8API* GetOCI8API() const;
  TOCI7API* GetOCI7API() const;
  TOCICommand* GetCommand() const { return FCommand.get(); }
  bool GetDirectPath() const { return FDirectPath; }
  int32_t GetRowsPerBatch() const { return FRowsPerBatch; }
  // Rows already sent (loaded, or skipped after an error event).
  int32_t GetLoadedRows() const { return FirstPendingRow; }

 protected:
  friend class TKxLoader;  // Create<TOCILoader>
  TOCILoader();
  void AfterConstruction() override;

 private:
  void CheckStatus(int32_t status);
  void PrepareDirectPath();
  void PrepareArrayInsert();
  void DescribeDirectColumn(TOCILoaderColumn& column, void* descriptor, TOCI8API& api);
  void PutDirectPath(TOCILoaderColumn& column, int32_t columnIndex, int32_t rowIndex, const TVariant& value);
  void PutArrayInsert(int32_t columnIndex, int32_t rowIndex, const TVariant& value);
  void LoadDirectPath();
  void LoadArrayInsert();
  // The error event for `row` (1-based): returns for _dpIgnore (the row is
  // skipped), raises the error for _dpFail and EOraAbort for _dpAbort.
  void OfferError(const Exception& error, int32_t column, int32_t row);
  bool IsUnicodeColumn(const TOCILoaderColumn& column) const;
  void FreeLobBuffers();
  void FreeDirectHandles();

  TOCIConnection* FOraConnection = nullptr;
  std::unique_ptr<TOCICommand> FCommand;
  bool FDirectPath = true;
  bool FPrepared = false;
  void* FContext = nullptr;
  void* FColumnArray = nullptr;
  void* FStream = nullptr;
  int32_t FRowsPerBatch = 0;
  uint16_t FColumnCount = 0;
  int32_t FRowSize = 0;
  std::vector<uint8_t> FRowBuffer;
  std::vector<std::unique_ptr<uint8_t[]>> FLobBuffers;
  // Rows of the pending batch (index from the batch start) that the error
  // event skipped.
  std::vector<bool> FSkipped;
};

// The loader class of the Oracle connection, registered by the Oracle
// engine's start-up.
void RegisterOCILoaderClass();

}  // namespace kx
