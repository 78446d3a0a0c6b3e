// Oracle's identifier rules for the engine's SQL tools.
//
// TOCISQLInfo is the SQL info of the Oracle commands: unquoted names are
// upper case, "#", "$", "_" and digits may follow the first letter without
// quotes, a reserved word of the server's SQL is a name only quoted, a name
// may end in "@" and a database link (dotted), and a name splits into
// schema, object and link.  The FROM-list reader takes no AS
// before a table alias, keeps a table's "@link" in its name and steps over
// a PARTITION (...) clause.  Stored procedures that share a name are told
// apart by a ":n" after it (SplitOverload, JoinOverload).
//
// Like TSQLInfo it holds only its lexer class, so one object serves any
// number of commands and threads.  GlobalOraSQLInfo, made with the Oracle
// lexer, lives from the Oracle engine's start-up to its shut-down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/KxSQLInfo.h"

namespace kx {

class TOCISQLInfo : public TSQLInfo {
 public:
  explicit TOCISQLInfo(const TSQLParserClass* parserClass);

  // The SQL-info class of the Oracle commands.
  static std::unique_ptr<TSQLInfo> Create(const TSQLParserClass* parserClass);

  // False for "#", "$", "_", digits and the letters of the case (A-Z for
  // icUpper, a-z for icLower, both otherwise); true for anything else,
  // bytes above 127 included.
  bool NextCharQuotesNeed(char ch, TIdentCase identCase) const override;
  // Also true for a reserved word of the server's SQL (IsReservedWord),
  // which the server refuses unquoted as a column or bind name, except
  // ROWID: that name always means the pseudo-column (no column may be
  // called ROWID), which is only ever written unquoted.
  bool QuotesNeeded(std::string_view name) const override;
  bool AsBeforeTableAlias() const override { return false; }
  // After a table name: "@" and a (dotted) link name join the table name;
  // "PARTITION (...)" is stepped over.  code and text are left on the
  // lexeme after what was taken.
  void ParseTableSuffix(TSQLParser& lexer, int32_t& code, std::string& text, std::string& tableName) const override;
  TIdentCase IdentCase() const override { return icUpper; }
  // Each part between "." and "@" (outside double quotes) on its own: an
  // unquoted part is upper-cased (by the locale) unless quote is set; then
  // it loses its quotes when unquote is set or, without quote, when it
  // needs none; otherwise it is quoted with left and right.  The separators
  // stay.
  std::string NormalizeNameWith(std::string_view name, char left, char right, bool quote,
                                bool unquote) const override;
  // schema.name@link; of more dotted parts before the link only the last
  // two count.  Catalog stays empty; quotes stay in the parts.
  TSQLObjectName SplitObjectName(std::string_view name) const override;

  // Whether the name, its ASCII letters compared without case, is one of
  // the reserved words of the server's SQL (a fixed list).
  static bool IsReservedWord(std::string_view name);

  // "name:n" → base name "name" (trimmed) and n, true.  A name without ":"
  // after its last "." or double quote gives itself, 0 and true; two such
  // colons, or a non-integer after the colon, give the whole name, 0 and
  // false.
  static bool SplitOverload(std::string_view name, std::string& baseName, int32_t& overload);
  // The base name + ":" + overload when overload is above 0, else the name.
  static std::string JoinOverload(std::string_view name, int32_t overload);
};

// The process-wide Oracle SQL info; null outside start-up and shut-down.
TOCISQLInfo* GlobalOraSQLInfo();
void OraSQLInfoStartup();
void OraSQLInfoShutdown();

}  // namespace kx
