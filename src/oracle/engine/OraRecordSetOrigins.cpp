// Field origins of the Oracle record set: the statement's tables and
// select list completed from the server's data dictionary (columns, the
// columns behind a star, synonyms, the users of database links, default
// expressions).
//
// Every name taken from the statement (table, schema, synonym, link) goes
// to the server as a bind value; a database link can only stand in the SQL
// text (view@link), so it is written as a checked identifier and refused
// when it cannot be one.  Each lookup runs one query per database link:
// the tables of one link form a batch, the others wait for a further
// batch.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "engine/KxMetaData.h"
#include "engine/KxParamDesc.h"
#include "engine/KxProps.h"
#include "engine/KxTableInfo.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {

namespace {

// TSQLObjectInfo.Flags bits.
constexpr uint8_t kOriginLookUp = 1;
constexpr uint8_t kOriginInPass = 2;
constexpr uint8_t kOriginExactSchema = 8;

// Column and synonym passes before the lookup gives up: each synonym pass
// follows one step of a synonym chain, and a chain may loop.
constexpr int32_t kOriginMaxPasses = 16;

constexpr const char* SInvalidDbLinkName = "Invalid database link name: %s";

bool IsPlainLinkPart(const std::string& part) {
  if (part.empty() || !(part[0] >= 'A' && part[0] <= 'Z')) return false;
  for (char ch : part)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$' || ch == '#'))
      return false;
  return true;
}

// The link as it may stand after "@": dotted parts, each a plain upper-case
// name or put in double quotes; a part that is empty or holds a double
// quote or a control character cannot be written and is refused.
std::string CheckedLinkName(const std::string& link) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t dot = link.find('.', start);
    const std::string part = link.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    bool writable = !part.empty();
    for (unsigned char ch : part)
      if (ch == '"' || ch < 0x20) writable = false;
    if (!writable) throw Exception(Format(SInvalidDbLinkName, {link}));
    if (!out.empty()) out += '.';
    out += IsPlainLinkPart(part) ? part : "\"" + part + "\"";
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string WithDbLink(const std::string& view, const std::string& link) {
  return link.empty() ? view : view + "@" + CheckedLinkName(link);
}

// A dictionary query being built: its text and the values of its markers
// :P1, :P2, ...
struct TOriginQuery {
  std::string Where;
  std::vector<std::string> Values;
  std::string Bind(const std::string& value) {
    Values.push_back(value);
    return ":P" + std::to_string(Values.size());
  }
};

// The rows of one dictionary query as text (NULL as empty), columns by
// their upper-case names.
struct TOriginRows {
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Rows;

  size_t Count() const { return Rows.size(); }
  size_t Column(const char* name) const {
    for (size_t i = 0; i < Names.size(); ++i)
      if (SameTextAscii(Names[i], name)) return i;
    AccessAssertionFailure();
  }
  const std::string& Value(size_t row, const char* name) const { return Rows[row][Column(name)]; }
  // Whether the row's named columns equal the values, ASCII case folded.
  bool Matches(size_t row, std::initializer_list<std::pair<const char*, std::string>> match) const {
    for (const auto& [name, value] : match)
      if (!SameTextAscii(Value(row, name), value)) return false;
    return true;
  }
  // The first matching row; -1 when none does.
  int32_t Locate(std::initializer_list<std::pair<const char*, std::string>> match) const {
    for (size_t row = 0; row < Rows.size(); ++row)
      if (Matches(row, match)) return static_cast<int32_t>(row);
    return -1;
  }
};

// Runs a dictionary query in a record set of its own on the connection;
// the record set is gone on every path.
TOriginRows RunOriginQuery(TOCIConnection* connection, const std::string& sql, const TOriginQuery& query) {
  TOCIRecordSet lookup;
  lookup.SetConnection(connection);
  lookup.SetSQL(sql);
  lookup.SetProp(prpFetchAll, TVariant(true));
  TParamDescs& params = lookup.GetCommand()->Params();
  for (size_t i = 0; i < query.Values.size(); ++i) {
    TParamDesc* param = params.ParamByName("P" + std::to_string(i + 1));
    param->SetDataType(dtString);
    param->SetParamType(pdInput);
    param->SetValue(TVariant::FromUtf8(query.Values[i]));
  }
  lookup.Open();
  TOriginRows rows;
  for (int32_t i = 0; i < lookup.Fields->Count(); ++i) rows.Names.push_back(lookup.Fields->Items(i)->Name);
  TDataHelper helper(&lookup);
  helper.AllocRecordBuffer();
  lookup.SetToBegin();
  TVariant value;
  while (helper.NextRecord()) {
    std::vector<std::string>& row = rows.Rows.emplace_back();
    for (size_t i = 0; i < rows.Names.size(); ++i) {
      helper.GetFieldValue(static_cast<int32_t>(i + 1), value);
      row.push_back(value.IsNull() ? std::string() : value.AsString());
    }
  }
  helper.FreeRecordBuffer();
  lookup.Close();
  return rows;
}

class TOriginLookup {
 public:
  TOriginLookup(TOCIConnection* connection, TSQLObjectsInfo& tables, TKxColumnsInfo& columns, bool allTables,
                bool defaults, int32_t updating, bool updatingInStatement)
      : FConnection(connection),
        FTables(tables),
        FColumns(columns),
        FAllTables(allTables),
        FDefaults(defaults),
        FUpdating(updating),
        FUpdatingInStatement(updatingInStatement) {}

  void Run() {
    for (size_t i = 0; i < FTables.size(); ++i)
      FTables[i].Flags = FAllTables || static_cast<int32_t>(i) == FUpdating ? kOriginLookUp : 0;
    ResolveDbLinkUsers();
    for (TSQLObjectInfo& table : FTables)
      if (table.Schema.empty() && table.DBLink.empty()) table.Schema = FConnection->GetCurrentSchema();
    for (int32_t pass = 0; pass < kOriginMaxPasses; ++pass) {
      if (!ResolveColumns()) break;
      ResolveSynonyms();
    }
  }

 private:
  // Marks the next batch (bit 2): the tables to look up and not yet in
  // this pass that share the link of the first of them.  False when none
  // is left.
  bool NextBatch(std::string& link, std::vector<size_t>& batch) {
    batch.clear();
    for (size_t i = 0; i < FTables.size(); ++i) {
      TSQLObjectInfo& table = FTables[i];
      if (!(table.Flags & kOriginLookUp) || (table.Flags & kOriginInPass)) continue;
      if (batch.empty())
        link = table.DBLink;
      else if (table.DBLink != link)
        continue;
      table.Flags |= kOriginInPass;
      batch.push_back(i);
    }
    return !batch.empty();
  }

  void ClearPassBits() {
    for (TSQLObjectInfo& table : FTables) table.Flags &= static_cast<uint8_t>(~kOriginInPass);
  }

  // The table of the statement with the row's owner and table name, -1
  // when none is.
  int32_t TableOfRow(const TOriginRows& rows, size_t row) const {
    for (size_t i = 0; i < FTables.size(); ++i)
      if (FTables[i].Schema == rows.Value(row, "OWNER") && FTables[i].TableName == rows.Value(row, "TABLE_NAME"))
        return static_cast<int32_t>(i);
    return -1;
  }

  bool RowOfTable(const TOriginRows& rows, size_t row, int32_t table) const {
    const TSQLObjectInfo& info = FTables[static_cast<size_t>(table)];
    return rows.Matches(row, {{"OWNER", info.Schema}, {"TABLE_NAME", info.TableName}});
  }

  // Answers whether a column is still not described (the names may be
  // synonyms: the caller then resolves them and asks again).
  bool ResolveColumns() {
    bool retry = false;
    ClearPassBits();
    std::string link;
    std::vector<size_t> batch;
    while (NextBatch(link, batch)) {
      TOriginQuery query;
      for (size_t i : batch) {
        const TSQLObjectInfo& table = FTables[i];
        if (!query.Where.empty()) query.Where += " OR";
        query.Where += " (table_name = " + query.Bind(table.TableName) + " and owner = " + query.Bind(table.Schema) + ")";
      }
      const std::string sql = "SELECT owner, table_name, column_name" +
                              std::string(FDefaults ? ", data_default, data_type" : "") + " FROM " +
                              WithDbLink("sys.all_tab_columns", link) + " WHERE " + query.Where +
                              " ORDER BY owner, table_name, column_id";
      TOriginRows rows;
      try {
        rows = RunOriginQuery(FConnection, sql, query);
      } catch (const Exception&) {
        // A view the user may not read: the batch finds no columns.
        rows.Rows.clear();
      }
      if (!rows.Names.empty()) WalkColumns(rows);
      for (size_t i : batch) {
        TSQLObjectInfo& table = FTables[i];
        if (!(table.Flags & kOriginLookUp)) continue;
        if (!rows.Names.empty() && rows.Locate({{"OWNER", table.Schema}, {"TABLE_NAME", table.TableName}}) >= 0)
          table.Flags = 0;
        else
          retry = true;
      }
    }
    if (!retry) return false;
    for (int32_t c = 0; c < FColumns.Count(); ++c)
      if (!FColumns.GetItem(c)->Described) return true;
    return false;
  }

  void WalkColumns(const TOriginRows& rows) {
    // The list grows while it is walked: a star's columns follow it.
    for (int32_t c = 0; c < FColumns.Count(); ++c) {
      TKxColumnInfo& column = *FColumns.GetItem(c);
      if (column.Described) continue;
      if ((column.TableIndex == -1 && !column.Table.empty() && FUpdatingInStatement) ||
          (!FAllTables && column.TableIndex != -1 && column.TableIndex != FUpdating)) {
        column.Described = true;
        continue;
      }
      if (column.Name.empty() || SameTextAscii(column.Name, "ROWID")) {
        column.Described = true;
        continue;
      }
      if (column.Name == "*") {
        c += ExpandStar(c, rows);
        continue;
      }
      int32_t row = -1;
      if (column.TableIndex == -1) {
        row = rows.Locate({{"COLUMN_NAME", column.Name}});
      } else if (FDefaults && column.TableIndex == FUpdating) {
        const TSQLObjectInfo& table = FTables[static_cast<size_t>(column.TableIndex)];
        row = rows.Locate({{"OWNER", table.Schema}, {"TABLE_NAME", table.TableName}, {"COLUMN_NAME", column.Name}});
      } else {
        column.Described = true;
        continue;
      }
      if (row < 0) continue;
      column.Described = true;
      if (FDefaults) column.DefaultValue = rows.Value(static_cast<size_t>(row), "DATA_DEFAULT");
      if (column.TableIndex == -1) column.TableIndex = TableOfRow(rows, static_cast<size_t>(row));
      if (column.TableIndex >= 0) FTables[static_cast<size_t>(column.TableIndex)].Flags = 0;
    }
  }

  // Inserts the columns behind the star at `index`; answers how many.
  int32_t ExpandStar(int32_t index, const TOriginRows& rows) {
    TKxColumnInfo& star = *FColumns.GetItem(index);
    int32_t added = 0;
    bool matched = false;
    for (size_t row = 0; row < rows.Count(); ++row) {
      int32_t table = star.TableIndex;
      if (table >= 0) {
        // The rows come ordered by owner and table: the table's rows are
        // one run.
        if (!RowOfTable(rows, row, table)) {
          if (matched) break;
          continue;
        }
      } else {
        table = TableOfRow(rows, row);
      }
      matched = true;
      auto column = std::make_unique<TKxColumnInfo>();
      column->Table = star.Table;
      column->TableIndex = table;
      column->Name = rows.Value(row, "COLUMN_NAME");
      column->ActualName = column->Name;
      // The record set matches its fields to the list by alias.
      column->Alias = column->Name;
      column->SecondFlag = 0;
      column->Described = true;
      if (table >= 0) FTables[static_cast<size_t>(table)].Flags = 0;
      if (FDefaults && table == FUpdating && table >= 0) column->DefaultValue = rows.Value(row, "DATA_DEFAULT");
      FColumns.Insert(index + 1 + added, std::move(column));
      ++added;
    }
    if (star.TableIndex >= 0 && matched) star.Described = true;
    return added;
  }

  void ResolveSynonyms() {
    ClearPassBits();
    std::string link;
    std::vector<size_t> batch;
    while (NextBatch(link, batch)) {
      TOriginQuery query;
      for (size_t i : batch) {
        const TSQLObjectInfo& table = FTables[i];
        if (!query.Where.empty()) query.Where += " OR";
        query.Where += " (synonym_name = " + query.Bind(table.TableName);
        if (table.Flags & kOriginExactSchema)
          query.Where += " AND owner = " + query.Bind(table.Schema) + ")";
        else
          query.Where += " AND owner IN (" + query.Bind(table.Schema) + ",'PUBLIC') )";
      }
      // A user's own synonym comes before a public one of the same name.
      const std::string sql = "SELECT synonym_name, table_owner, table_name, db_link FROM " +
                              WithDbLink("sys.all_synonyms", link) + " WHERE " + query.Where +
                              " ORDER BY decode(owner, 'PUBLIC', 1, 0)";
      const TOriginRows rows = RunOriginQuery(FConnection, sql, query);
      for (size_t i : batch) {
        TSQLObjectInfo& table = FTables[i];
        if (!(table.Flags & kOriginLookUp)) continue;
        const int32_t row = rows.Locate({{"SYNONYM_NAME", table.TableName}});
        if (row < 0) {
          table.Flags = 0;
          continue;
        }
        const std::string& rowLink = rows.Value(static_cast<size_t>(row), "DB_LINK");
        if (!link.empty() && !rowLink.empty()) {
          // A synonym over a link that leads over another link.
          table.Flags = 0;
          continue;
        }
        // A synonym read over a link names an object there.
        table.DBLink = rowLink.empty() ? link : rowLink;
        table.SynonymName = table.TableName;
        table.Schema = rows.Value(static_cast<size_t>(row), "TABLE_OWNER");
        table.TableName = rows.Value(static_cast<size_t>(row), "TABLE_NAME");
        table.Flags |= kOriginExactSchema;
      }
    }
    ResolveDbLinkUsers();
  }

  // The user each database link connects as, one query per link.
  void ResolveDbLinkUsers() {
    const auto pending = [](const TSQLObjectInfo& table) {
      return (table.Flags & kOriginLookUp) && !table.DBLink.empty() && table.Schema.empty();
    };
    std::vector<std::string> links;
    for (const TSQLObjectInfo& table : FTables)
      if (pending(table) && std::find(links.begin(), links.end(), table.DBLink) == links.end())
        links.push_back(table.DBLink);
    for (const std::string& link : links) {
      TOriginQuery query;
      const std::string owner = query.Bind(FConnection->GetCurrentSchema());
      const std::string name = query.Bind(link);
      const std::string sql = "SELECT username, db_link FROM sys.all_db_links WHERE owner IN (" + owner +
                              ", 'PUBLIC') AND db_link = " + name + " ORDER BY decode(owner, 'PUBLIC', 1, 0) ";
      const TOriginRows rows = RunOriginQuery(FConnection, sql, query);
      const int32_t row = rows.Locate({{"DB_LINK", link}});
      if (row < 0) continue;
      for (TSQLObjectInfo& table : FTables)
        if (pending(table) && table.DBLink == link) table.Schema = rows.Value(static_cast<size_t>(row), "USERNAME");
    }
    // A link that connects as the current user.
    for (TSQLObjectInfo& table : FTables)
      if ((table.Flags & kOriginLookUp) && !table.DBLink.empty() &&
          (table.Schema.empty() || table.Schema == "CURRENT_USER"))
        table.Schema = FConnection->GetSessionUser();
  }

  TOCIConnection* FConnection;
  TSQLObjectsInfo& FTables;
  TKxColumnsInfo& FColumns;
  bool FAllTables;
  bool FDefaults;
  int32_t FUpdating;
  bool FUpdatingInStatement;
};

}  // namespace

void TOCIRecordSet::FillExtFieldsInfo(TSQLObjectsInfo& tables, TKxColumnsInfo& columns) {
  if (!FOraConnection || tables.empty()) return;
  TOriginLookup lookup(FOraConnection, tables, columns, AllTablesFieldsInfo != 0, ExtendedFieldsInfo,
                       UpdatingTableIndex, !UpdatingTableAdded && UpdatingTableIndex >= 0);
  lookup.Run();
}

}  // namespace kx
