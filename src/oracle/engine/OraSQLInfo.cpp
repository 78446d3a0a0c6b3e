#include "oracle/engine/OraSQLInfo.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "oracle/engine/OraParser.h"

namespace kx {

namespace {

std::unique_ptr<TOCISQLInfo> gGlobalOraSQLInfo;

// The server's SQL reserved words, sorted: the list of reserved words in
// the server's SQL reference (the database lists them as reserved in its
// V$RESERVED_WORDS).  Unquoted, none is taken as a column name (ORA-01747
// in a SET list) or a bind name (ORA-01745).
constexpr std::string_view kReservedWords[] = {
    "ACCESS",    "ADD",        "ALL",        "ALTER",     "AND",        "ANY",       "AS",
    "ASC",       "AUDIT",      "BETWEEN",    "BY",        "CHAR",       "CHECK",     "CLUSTER",
    "COLUMN",    "COMMENT",    "COMPRESS",   "CONNECT",   "CREATE",     "CURRENT",   "DATE",
    "DECIMAL",   "DEFAULT",    "DELETE",     "DESC",      "DISTINCT",   "DROP",      "ELSE",
    "EXCLUSIVE", "EXISTS",     "FILE",       "FLOAT",     "FOR",        "FROM",      "GRANT",
    "GROUP",     "HAVING",     "IDENTIFIED", "IMMEDIATE", "IN",         "INCREMENT", "INDEX",
    "INITIAL",   "INSERT",     "INTEGER",    "INTERSECT", "INTO",       "IS",        "LEVEL",
    "LIKE",      "LOCK",       "LONG",       "MAXEXTENTS", "MINUS",     "MLSLABEL",  "MODE",
    "MODIFY",    "NOAUDIT",    "NOCOMPRESS", "NOT",       "NOWAIT",     "NULL",      "NUMBER",
    "OF",        "OFFLINE",    "ON",         "ONLINE",    "OPTION",     "OR",        "ORDER",
    "PCTFREE",   "PRIOR",      "PRIVILEGES", "PUBLIC",    "RAW",        "RENAME",    "RESOURCE",
    "REVOKE",    "ROW",        "ROWID",      "ROWNUM",    "ROWS",       "SELECT",    "SESSION",
    "SET",       "SHARE",      "SIZE",       "SMALLINT",  "START",      "SUCCESSFUL", "SYNONYM",
    "SYSDATE",   "TABLE",      "THEN",       "TO",        "TRIGGER",    "UID",       "UNION",
    "UNIQUE",    "UPDATE",     "USER",       "VALIDATE",  "VALUES",     "VARCHAR",   "VARCHAR2",
    "VIEW",      "WHENEVER",   "WHERE",      "WITH",
};
constexpr size_t kLongestReservedWord = 10;  // IDENTIFIED, MAXEXTENTS, NOCOMPRESS, PRIVILEGES, SUCCESSFUL
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));
static_assert(std::all_of(std::begin(kReservedWords), std::end(kReservedWords),
                          [](std::string_view word) { return word.size() <= kLongestReservedWord; }));

constexpr int32_t lxInfoDot = 14;  // "."
constexpr int32_t lxInfoAt = 22;   // "@"

bool IsLinkNameLexeme(int32_t code) { return code == lkIdent || code >= 100; }

// A decimal integer with an optional sign, nothing else.
bool ParseOverloadNumber(std::string_view text, int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

TOCISQLInfo* GlobalOraSQLInfo() { return gGlobalOraSQLInfo.get(); }
void OraSQLInfoStartup() { gGlobalOraSQLInfo = std::make_unique<TOCISQLInfo>(&TOraParser::Class()); }
void OraSQLInfoShutdown() { gGlobalOraSQLInfo.reset(); }

TOCISQLInfo::TOCISQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}

std::unique_ptr<TSQLInfo> TOCISQLInfo::Create(const TSQLParserClass* parserClass) {
  return std::make_unique<TOCISQLInfo>(parserClass);
}

bool TOCISQLInfo::NextCharQuotesNeed(char ch, TIdentCase identCase) const {
  if (ch == '#' || ch == '$' || ch == '_' || (ch >= '0' && ch <= '9')) return false;
  const bool upper = ch >= 'A' && ch <= 'Z';
  const bool lower = ch >= 'a' && ch <= 'z';
  switch (identCase) {
    case icUpper: return !upper;
    case icLower: return !lower;
    default: return !upper && !lower;
  }
}

bool TOCISQLInfo::QuotesNeeded(std::string_view name) const {
  if (TSQLInfo::QuotesNeeded(name)) return true;
  return IsReservedWord(name) && !SameTextAscii(name, "ROWID");
}

bool TOCISQLInfo::IsReservedWord(std::string_view name) {
  if (name.empty() || name.size() > kLongestReservedWord) return false;
  const std::string upper = UpperCaseAscii(name);
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(upper));
}

void TOCISQLInfo::ParseTableSuffix(TSQLParser& lexer, int32_t& code, std::string& text,
                                   std::string& tableName) const {
  if (code == lxInfoAt) {
    std::string link;
    const int32_t linkCode = lexer.GetNext(link);
    if (IsLinkNameLexeme(linkCode)) {
      tableName += '@';
      tableName += link;
      bool afterDot = false;
      for (;;) {
        code = lexer.GetNext(text);
        if (!afterDot && code == lxInfoDot) {
          tableName += '.';
          afterDot = true;
        } else if (afterDot && IsLinkNameLexeme(code)) {
          tableName += text;
          afterDot = false;
        } else {
          break;
        }
      }
    } else {
      // No link follows: the "@" stays the current lexeme.
      lexer.Back();
    }
  }
  if (code == lxPARTITION) {
    code = lexer.GetNext(text);
    if (code != lxLeftBracket) return;
    int32_t depth = 1;
    while (depth > 0) {
      code = lexer.GetNext(text);
      if (code == lkEnd) return;
      if (code == lxLeftBracket) ++depth;
      if (code == lxRightBracket) --depth;
    }
    code = lexer.GetNext(text);
  }
}

std::string TOCISQLInfo::NormalizeNameWith(std::string_view name, char left, char right, bool quote,
                                           bool unquote) const {
  // The parts are taken one after the other rather than by recursion: a
  // name of many parts costs no stack.
  std::string result;
  bool inQuotes = false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size()) {
      const char ch = name[i];
      if (ch == '"') inQuotes = !inQuotes;
      if (inQuotes || (ch != '.' && ch != '@')) continue;
    }
    std::string part(name.substr(start, i - start));
    if (!part.empty()) {
      if (!quote && !IsQuoted(part)) part = AnsiUpperCase(part);
      if (unquote || (!quote && !QuotesNeeded(part)))
        part = UnQuote(part);
      else
        part = Quote(part, left, right);
    }
    result += part;
    if (i < name.size()) result += name[i];
    start = i + 1;
  }
  return result;
}

TSQLObjectName TOCISQLInfo::SplitObjectName(std::string_view name) const {
  TSQLObjectName result;
  bool inQuotes = false;
  bool taken = false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    const bool end = i == name.size();
    if (!end && name[i] == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    const bool dot = !end && !inQuotes && name[i] == '.';
    const bool at = !end && !inQuotes && name[i] == '@';
    if (!end && !dot && !at) continue;
    if (taken) result.Schema = result.Name;
    result.Name = std::string(name.substr(start, i - start));
    taken = true;
    start = i + 1;
    if (at) {
      result.DBLink = std::string(name.substr(i + 1));
      break;
    }
  }
  return result;
}

bool TOCISQLInfo::SplitOverload(std::string_view name, std::string& baseName, int32_t& overload) {
  baseName = std::string(name);
  overload = 0;
  size_t colon = std::string_view::npos;
  for (size_t i = name.size(); i-- > 0;) {
    const char ch = name[i];
    if (ch == '"' || ch == '.') break;
    if (ch != ':') continue;
    if (colon != std::string_view::npos) return false;
    colon = i;
  }
  if (colon == std::string_view::npos) return true;
  int32_t number;
  if (!ParseOverloadNumber(TrimText(name.substr(colon + 1)), number)) return false;
  baseName = TrimText(name.substr(0, colon));
  overload = number;
  return true;
}

std::string TOCISQLInfo::JoinOverload(std::string_view name, int32_t overload) {
  if (name.empty() || overload <= 0) return std::string(name);
  std::string baseName;
  int32_t ignored;
  if (!SplitOverload(name, baseName, ignored)) baseName = std::string(name);
  return baseName + ":" + IntToStr(overload);
}

}  // namespace kx
