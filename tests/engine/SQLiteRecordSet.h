// The record set of the SQLite test dialect: a query's rows read step by
// step into fetch blocks, the way a server dialect reads array fetches.
//
// Database types (block 900 of the type registry, registered by the
// connection): a column's declared type picks one by SQLite's affinity
// words, with "(n)" or "(p, s)" as its length and scale:
//   INT...            sqlInteger   dtInt64
//   REAL, FLOA, DOUB  sqlReal      dtFloat
//   CHAR, CLOB, TEXT  sqlText      dtString of the length (dtExtString when
//                                  FlatBuffers is off and the buffer passes
//                                  31 bytes; dtMemo without a length, or
//                                  above 255 with LongStrings off)
//   BLOB              sqlBlob      dtVarBytes of the length (dtExtVarBytes
//                                  as for text; dtBlob without a length)
//   DATETIME, TIMESTAMP sqlDateTime dtDateTime
//   DATE              sqlDate      dtDate
//   anything else     sqlNumeric   dtFloat
//   none (an expression) dtString of 255, rowid/oid/_rowid_ sqlInteger.
// A DATE or DATETIME value is a number (the date-time double, days since
// 1899-12-30) or a text "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]".  A value that does
// not fit its field (text longer than the declared length, a number out of
// range, text in a number column) fails the fetch with EKxError.
//
// The converter manager of the dialect carries fetch converters modelled on
// a server's: integer columns fetched as dtInt64 for every integer or
// boolean rule, NUMERIC(p, 0) as dtInt16, dtInt32 or dtInt64 by precision,
// DATETIME as dtDateTime for dtDate and dtTime rules, and so on (see
// SQLiteConverterManager); a rule's type other than the fetched one is
// reached through the on-demand converter.
//
// The record set looks up origins (OmitExtFieldsInfo false) and, when the
// select list leaves them open, asks the database (PRAGMA table_info) which
// table has an unqualified column.  Its identity field is a rowid column of
// the updating table.
#pragma once

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "SQLiteDialect.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "engine/KxRecordSet.h"
#include "memdata/Blob.h"
#include "typemap/ConverterManager.h"
#include "typemap/DBTypes.h"
#include "typemap/MapRules.h"

namespace kx::sqlite_test {

inline constexpr uint16_t sqlInteger = 901, sqlReal = 902, sqlText = 903, sqlBlob = 904, sqlDate = 905,
                          sqlDateTime = 906, sqlNumeric = 907;
// A value that does not fit its field.
inline constexpr int32_t kBadValue = SQLITE_MISMATCH;

inline void RegisterSQLiteDBTypes() {
  TDBTypeInfos& types = *DBTypeInfos();
  types.Add(sqlInteger, "Integer", false, false);
  types.Add(sqlReal, "Real", false, false);
  types.Add(sqlText, "Text", true, false);
  types.Add(sqlBlob, "Blob", true, false);
  types.Add(sqlDate, "Date", false, false);
  types.Add(sqlDateTime, "DateTime", false, false);
  types.Add(sqlNumeric, "Numeric", true, true);
}

class TSQLiteConverterManager : public TConverterManager {
 public:
  TSQLiteConverterManager() {
    static constexpr uint16_t kWholeTypes[] = {dtBoolean, dtInt8,   dtUInt8,  dtInt16,
                                               dtUInt16,  dtInt32,  dtUInt32, dtInt64};
    for (uint16_t type : kWholeTypes) {
      AddFetchConverter(sqlInteger, type, dtInt64);
      AddFetchConverter(sqlNumeric, 1, 4, 0, 0, type, dtInt16);
      AddFetchConverter(sqlNumeric, 5, 9, 0, 0, type, dtInt32);
      AddFetchConverter(sqlNumeric, 10, -1, 0, 0, type, dtInt64);
    }
    AddFetchConverter(sqlNumeric, dtFloat);
    AddFetchConverter(sqlReal, dtFloat);
    AddFetchConverter(sqlReal, dtSingle, dtFloat);
    AddFetchConverter(sqlText, dtString);
    AddFetchConverter(sqlText, dtExtString);
    AddFetchConverter(sqlText, dtMemo);
    AddFetchConverter(sqlBlob, dtVarBytes);
    AddFetchConverter(sqlBlob, dtBlob);
    AddFetchConverter(sqlDate, dtDate);
    AddFetchConverter(sqlDate, dtDateTime);
    AddFetchConverter(sqlDateTime, dtDateTime);
    AddFetchConverter(sqlDateTime, dtDate, dtDateTime);
    AddFetchConverter(sqlDateTime, dtTime, dtDateTime);
  }
  uint16_t GetDBTypeBase() const override { return 900; }
  std::string GetDateFormat() const override { return "yyyy-mm-dd"; }
};

// Made on first use, after the type-mapping start-up; lives to the end.
inline TSQLiteConverterManager& SQLiteConverterManager() {
  static TSQLiteConverterManager* manager = new TSQLiteConverterManager;
  return *manager;
}

class TSQLiteMapRules : public TKxMapRules {
 public:
  TConverterManager* GetConverterManager() const override { return Manager; }

  // A test may hand a collection a manager of its own.
  TConverterManager* Manager = &SQLiteConverterManager();
};

// The dialect's command with a query read row by row: Execute runs the
// statement to its first row, NextRow hands out one row after the other.
class TSQLiteQueryCommand : public TSQLiteCommand {
 public:
  static const TKxCommandClass& Class() {
    static const TKxCommandClass cls = [] {
      TKxCommandClass c = TSQLiteCommand::Class();
      c.Create = [] { return std::unique_ptr<TKxCommand>(new TSQLiteQueryCommand); };
      c.MapRulesClass = [] { return std::unique_ptr<TKxMapRules>(new TSQLiteMapRules); };
      return c;
    }();
    return cls;
  }
  const TKxCommandClass& GetClass() const override { return Class(); }

  void Prepare() override {
    TSQLiteCommand::Prepare();
    CommandType = sqlite3_column_count(FStmt) > 0 ? ctCursor : ctStatement;
  }

  void Execute() override {
    if (FSQLType != qtSelect || FInBatch) {
      TSQLiteCommand::Execute();
      return;
    }
    TSQLiteConnection& conn = Connection();
    conn.CheckLive();
    if (!FStmt || FStmtSession != conn.Session) Prepare();
    FState = csExecuting;
    FRows.clear();
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    Bind(0);
    FPending = FDone = false;
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
      FPending = true;
    } else if (rc == SQLITE_DONE) {
      FDone = true;
    } else {
      FState = csPrepared;
      const std::string text = std::string("SQLite: ") + sqlite3_errmsg(conn.Db());
      sqlite3_reset(FStmt);
      conn.RaiseError(rc, text);
    }
    FRowsProcessed = 0;
    FState = csExecuted;
    if (AfterExecute) AfterExecute(true);
  }

  // Whether a row stands in the statement now; at the end the cursor state
  // becomes csFetched.
  bool NextRow() {
    if (FPending) {
      FPending = false;
      return true;
    }
    if (FDone) {
      FState = csFetched;
      return false;
    }
    if (!FStmt || !FStmtSession->Db) Connection().RaiseError(kConnectionLost, SConnectionLost);
    if (BeforeFetchRow) BeforeFetchRow(++FFetchedRows);
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    FDone = true;
    FState = csFetched;
    if (rc != SQLITE_DONE) {
      const std::string text = std::string("SQLite: ") + sqlite3_errmsg(Connection().Db());
      sqlite3_reset(FStmt);
      Connection().RaiseError(rc, text);
    }
    return false;
  }
  sqlite3_stmt* Stmt() const { return FStmt; }
  sqlite3* Db() { return Connection().Db(); }

  // Runs before each row a fetch steps to (not the first, which Execute
  // read), with the count of rows asked for so far.
  std::function<void(int32_t row)> BeforeFetchRow;

 private:
  bool FPending = false;
  bool FDone = false;
  int32_t FFetchedRows = 1;
};

class TSQLiteRecordSet : public TKxRecordSet {
 public:
  TSQLiteRecordSet() : TKxRecordSet(TSQLiteQueryCommand::Class()) { FetchRows = 25; }
  ~TSQLiteRecordSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

  TSQLiteQueryCommand& Query() const { return static_cast<TSQLiteQueryCommand&>(*GetCommand()); }

  // What the data-dictionary lookup was asked, for the tests.
  int32_t FillCalls = 0;

 protected:
  bool OmitExtFieldsInfo() override { return false; }

  void InternalOpen(bool keepFields) override {
    TKxRecordSet::InternalOpen(keepFields);
    if (IsSelectCommand()) InitExtFieldsInfo();
  }

  void InternalClose() override {
    TKxRecordSet::InternalClose();
    GetCommand()->Close();
  }

  void DetectIdentityField() override {
    IdentityField = nullptr;
    const TKxTableInfo* updating = GetUpdatingTableInfo();
    for (int32_t i = 0; i < Fields->Count() && updating; ++i) {
      auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
      if (IsRowIdName(field->ActualName) && field->TableInfo == updating) {
        IdentityField = field;
        return;
      }
    }
  }

  // Settles unqualified columns: the first table of the statement that has
  // a column of that name.
  void FillExtFieldsInfo(TSQLObjectsInfo& tables, TKxColumnsInfo& columns) override {
    ++FillCalls;
    for (int32_t c = 0; c < columns.Count(); ++c) {
      TKxColumnInfo& column = *columns.GetItem(c);
      if (column.TableIndex != -1 || column.Name.empty() || column.Name == "*") continue;
      for (size_t t = 0; t < tables.size() && column.TableIndex == -1; ++t)
        if (TableHasColumn(tables[t].TableName, column.Name)) column.TableIndex = static_cast<int32_t>(t);
      column.Described = true;
    }
  }

  void InternalInitFieldDescs() override {
    TSQLiteQueryCommand& query = Query();
    FWriters.clear();
    if (query.GetCursorState() == csInactive) query.Prepare();
    sqlite3_stmt* stmt = query.Stmt();
    const int count = stmt ? sqlite3_column_count(stmt) : 0;
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<TFieldDesc> owned = CreateFieldDesc();
      auto& field = static_cast<TKxFieldDesc&>(*owned);
      field.Name = sqlite3_column_name(stmt, i);
      field.ActualName = field.Name;
      field.ActualFieldNo = i + 1;
      field.FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      const char* declared = sqlite3_column_decltype(stmt, i);
      Describe(field, declared ? std::string_view(declared) : std::string_view());
      Fields->Add(std::move(owned));
    }
    GetTablesInfo()->Clear();
    if (count > 0) GetCommand()->GetSQLInfo()->ParseTablesInfo(GetCommand()->GetSQL(), *GetTablesInfo());
  }

  void FetchRowsIntoBlock(PBlockHeader block, bool, int32_t& rows) override {
    TSQLiteQueryCommand& query = Query();
    rows = 0;
    if (!IsSelectCommand()) return;
    PrepareWriters();
    sqlite3_stmt* stmt = query.Stmt();
    while (rows < block->ItemCount && query.NextRow()) {
      uint8_t* record = TBlockManager::GetRecordBuffer(BlockManager->BlockItem(block, rows));
      // Counted first: a failing row's values belong to the block and are
      // freed with it.
      ++rows;
      for (const TWriter& w : FWriters) WriteValue(w, stmt, record);
    }
  }

 private:
  enum TWriterKind : uint8_t { wkInt16, wkInt32, wkInt64, wkFloat, wkString, wkExtString, wkMemo,
                               wkVarBytes, wkExtVarBytes, wkBlob, wkDate, wkDateTime };
  struct TWriter {
    TWriterKind Kind;
    int Column;
    int32_t Offset;
    int32_t DataOffset;
    int32_t Indicator;
    int32_t Length;
    TFieldDesc* Field;
  };

  static bool IsRowIdName(std::string_view name) {
    return SameTextAscii(name, "rowid") || SameTextAscii(name, "oid") || SameTextAscii(name, "_rowid_");
  }

  bool TableHasColumn(const std::string& table, const std::string& column) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "PRAGMA table_info(" + GetCommand()->GetSQLInfo()->QuoteDefault(table) + ")";
    bool found = false;
    if (sqlite3_prepare_v2(Query().Db(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (!found && sqlite3_step(stmt) == SQLITE_ROW)
        found = SameTextAscii(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), column);
    }
    sqlite3_finalize(stmt);
    return found;
  }

  // "(n)" or "(p, s)" after the type word; -1 for what is not given.
  static void ReadSize(std::string_view declared, int32_t& length, int32_t& scale) {
    length = scale = -1;
    const size_t open = declared.find('(');
    if (open == std::string_view::npos) return;
    const char* p = declared.data() + open + 1;
    const char* end = declared.data() + declared.size();
    while (p < end && *p == ' ') ++p;
    p = std::from_chars(p, end, length).ptr;
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    std::from_chars(p, end, scale);
  }

  void Describe(TKxFieldDesc& field, std::string_view declared) {
    const std::string word = UpperCaseAscii(declared);
    const auto has = [&word](const char* part) { return word.find(part) != std::string::npos; };
    int32_t length, scale;
    ReadSize(word, length, scale);
    uint16_t dbType;
    if (word.empty())
      dbType = IsRowIdName(field.Name) ? sqlInteger : sqlText;
    else if (has("INT"))
      dbType = sqlInteger;
    else if (has("CHAR") || has("CLOB") || has("TEXT"))
      dbType = sqlText;
    else if (has("BLOB"))
      dbType = sqlBlob;
    else if (has("REAL") || has("FLOA") || has("DOUB"))
      dbType = sqlReal;
    else if (has("DATETIME") || has("TIMESTAMP"))
      dbType = sqlDateTime;
    else if (has("DATE"))
      dbType = sqlDate;
    else
      dbType = sqlNumeric;
    if (word.empty() && dbType == sqlText) length = 255;
    field.DBType = dbType;
    field.DBLength = length;
    field.DBScale = scale;

    uint16_t dataType;
    if (const TFetchConverter* fetch = GetFetchConverter(field.Name, dbType, length, scale))
      dataType = fetch->MapDataType;
    else
      dataType = DefaultType(dbType, length);
    field.SetDataType(dataType);
    field.Length = dataType == dtString || dataType == dtExtString || dataType == dtVarBytes ||
                           dataType == dtExtVarBytes
                       ? static_cast<uint16_t>(length < 0 ? 255 : std::min(length, 65535))
                       : 0;
    field.Scale = static_cast<uint16_t>(scale < 0 ? 0 : scale);
    field.Size = GetBufferSize(dataType, field.Length);
  }

  uint16_t DefaultType(uint16_t dbType, int32_t length) const {
    switch (dbType) {
      case sqlInteger: return dtInt64;
      case sqlReal: case sqlNumeric: return dtFloat;
      case sqlDate: return dtDate;
      case sqlDateTime: return dtDateTime;
      case sqlText:
        if (length < 0 || (!LongStrings && length > 255)) return dtMemo;
        return !FlatBuffers && GetBufferSize(dtString, length) > 31 ? dtExtString : dtString;
      default:
        if (length < 0) return dtBlob;
        return !FlatBuffers && GetBufferSize(dtVarBytes, length) > 31 ? dtExtVarBytes : dtVarBytes;
    }
  }

  void PrepareWriters() {
    if (!FWriters.empty() || Fields->Count() == 0) return;
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      TWriterKind kind;
      switch (f->DataType) {
        case dtInt16: kind = wkInt16; break;
        case dtInt32: kind = wkInt32; break;
        case dtInt64: kind = wkInt64; break;
        case dtFloat: kind = wkFloat; break;
        case dtString: kind = wkString; break;
        case dtExtString: kind = wkExtString; break;
        case dtMemo: kind = wkMemo; break;
        case dtVarBytes: kind = wkVarBytes; break;
        case dtExtVarBytes: kind = wkExtVarBytes; break;
        case dtBlob: kind = wkBlob; break;
        case dtDate: kind = wkDate; break;
        case dtDateTime: kind = wkDateTime; break;
        default: throw EKxError(kBadValue, Format("SQLite: no fetch for data type %d", {f->DataType}));
      }
      FWriters.push_back({kind, f->ActualFieldNo - 1, f->Offset, f->DataOffset, DataSize + f->FieldNo - 1,
                          f->Length, f});
    }
  }

  [[noreturn]] static void BadValue(const TWriter& w, const char* what) {
    throw EKxError(kBadValue, Format("SQLite: value of column %s %s", {w.Field->Name, what}));
  }

  static int64_t WholeNumber(const TWriter& w, sqlite3_stmt* stmt, int type) {
    if (type != SQLITE_INTEGER) BadValue(w, "is not an integer");
    return sqlite3_column_int64(stmt, w.Column);
  }

  static double DateTimeOf(const TWriter& w, sqlite3_stmt* stmt, int type) {
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return sqlite3_column_double(stmt, w.Column);
    if (type != SQLITE_TEXT) BadValue(w, "is not a date");
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, w.Column));
    double value;
    if (!ParseIsoDateTime(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, w.Column))), value))
      BadValue(w, "is not a date");
    return value;
  }

  // "yyyy-mm-dd", optionally followed by " " or "T" and "hh:nn[:ss[.zzz]]".
  static bool ParseIsoDateTime(std::string_view text, double& value) {
    const auto number = [&text](size_t at, size_t digits, int& out) {
      if (at + digits > text.size()) return false;
      const char* first = text.data() + at;
      auto [end, ec] = std::from_chars(first, first + digits, out);
      return ec == std::errc() && end == first + digits;
    };
    int year, month, day, hour = 0, minute = 0, second = 0, msec = 0;
    if (!number(0, 4, year) || text.size() < 10 || text[4] != '-' || !number(5, 2, month) || text[7] != '-' ||
        !number(8, 2, day))
      return false;
    size_t at = 10;
    if (at < text.size()) {
      if ((text[at] != ' ' && text[at] != 'T') || !number(at + 1, 2, hour) || at + 3 >= text.size() ||
          text[at + 3] != ':' || !number(at + 4, 2, minute))
        return false;
      at += 6;
      if (at < text.size()) {
        if (text[at] != ':' || !number(at + 1, 2, second)) return false;
        at += 3;
        if (at < text.size()) {
          if (text[at] != '.' || !number(at + 1, 3, msec) || at + 4 != text.size()) return false;
        }
      }
    }
    double date, time;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) return false;
    value = date + time;
    return true;
  }

  void WriteValue(const TWriter& w, sqlite3_stmt* stmt, uint8_t* record) {
    const int type = sqlite3_column_type(stmt, w.Column);
    const bool isNull = type == SQLITE_NULL;
    record[w.Indicator] = isNull ? 1 : 0;
    uint8_t* value = record + w.DataOffset;
    if (w.Kind == wkMemo || w.Kind == wkBlob) {
      // Every row holds its blob, an empty one for null.
      CreateComplexField(record, w.Field);
      if (isNull) return;
      const void* data = w.Kind == wkMemo ? static_cast<const void*>(sqlite3_column_text(stmt, w.Column))
                                          : sqlite3_column_blob(stmt, w.Column);
      const int n = sqlite3_column_bytes(stmt, w.Column);
      if (n > 0) {
        PPieceHeader piece = TBlob::AllocPiece(n);
        std::memcpy(PieceData(piece), data, static_cast<size_t>(n));
        piece->Used = n;
        GetBlob(w.Field, record)->AppendPiece(piece);
      }
      return;
    }
    if (isNull) return;
    switch (w.Kind) {
      case wkInt16: {
        const int64_t v = WholeNumber(w, stmt, type);
        if (v < INT16_MIN || v > INT16_MAX) BadValue(w, "is out of range");
        const auto n = static_cast<int16_t>(v);
        std::memcpy(value, &n, sizeof n);
        break;
      }
      case wkInt32: {
        const int64_t v = WholeNumber(w, stmt, type);
        if (v < INT32_MIN || v > INT32_MAX) BadValue(w, "is out of range");
        const auto n = static_cast<int32_t>(v);
        std::memcpy(value, &n, sizeof n);
        break;
      }
      case wkInt64: {
        const int64_t v = WholeNumber(w, stmt, type);
        std::memcpy(value, &v, sizeof v);
        break;
      }
      case wkFloat: {
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) BadValue(w, "is not a number");
        const double v = sqlite3_column_double(stmt, w.Column);
        std::memcpy(value, &v, sizeof v);
        break;
      }
      case wkString:
      case wkExtString: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, w.Column));
        const int n = sqlite3_column_bytes(stmt, w.Column);
        if (n > w.Length) BadValue(w, "is longer than its field");
        WriteLengthWord(record + w.Offset, static_cast<uint16_t>(n));
        if (w.Kind == wkString) {
          std::memcpy(value, text, static_cast<size_t>(n));
          value[n] = 0;
        } else {
          WriteSlot(value, StringHeap->AllocStr(text, n));
        }
        break;
      }
      case wkVarBytes:
      case wkExtVarBytes: {
        const void* data = sqlite3_column_blob(stmt, w.Column);
        const int n = sqlite3_column_bytes(stmt, w.Column);
        if (n > w.Length) BadValue(w, "is longer than its field");
        WriteLengthWord(record + w.Offset, static_cast<uint16_t>(n));
        if (w.Kind == wkVarBytes) {
          std::memcpy(value, data, static_cast<size_t>(n));
        } else if (n > 0) {
          auto* buf = static_cast<uint8_t*>(StringHeap->NewBuf(n + 2));
          WriteLengthWord(buf, static_cast<uint16_t>(n));
          std::memcpy(buf + 2, data, static_cast<size_t>(n));
          WriteSlot(value, buf);
        }
        break;
      }
      case wkDate:
      case wkDateTime: {
        const double v = DateTimeOf(w, stmt, type);
        std::memcpy(value, &v, sizeof v);
        break;
      }
      default:
        break;
    }
  }

  // Built at the first fetch after a describe (the offsets come later).
  std::vector<TWriter> FWriters;
};

// A connection whose commands read queries row by row and whose record-set
// class is TSQLiteRecordSet.
class TSQLiteRecordSetConnection : public TSQLiteConnection {
 public:
  TSQLiteRecordSetConnection() { RegisterSQLiteDBTypes(); }
  const TKxCommandClass& GetCommandClass() override { return TSQLiteQueryCommand::Class(); }
  TKxRecordSetClass GetRecordSetClass() override {
    return [] { return std::unique_ptr<TKxRecordSet>(new TSQLiteRecordSet); };
  }
  TMapRulesClass GetMapRulesClass() override { return TSQLiteQueryCommand::Class().MapRulesClass; }
};

// A database named after the running test, a connection to it and new
// record sets on that connection.
struct TRecordSetSetup {
  TRecordSetSetup() : Database(TSQLiteSetup::TestDatabaseName()) {
    Connection.SetProp(prpServer, TVariant::FromUtf8(Database.Uri));
    Connection.Connect(std::string());
  }
  std::unique_ptr<TSQLiteRecordSet> NewRecordSet(const std::string& sql = std::string()) {
    std::unique_ptr<TKxRecordSet> made = Connection.GetRecordSetClass()();
    auto rs = std::unique_ptr<TSQLiteRecordSet>(static_cast<TSQLiteRecordSet*>(made.release()));
    rs->SetConnection(&Connection);
    if (!sql.empty()) rs->SetSQL(sql);
    return rs;
  }

  TSQLiteDatabase Database;
  TSQLiteRecordSetConnection Connection;
};

}  // namespace kx::sqlite_test
