// Identifier quoting and SELECT analysis for one SQL dialect.
//
// TSQLInfo answers the dialect questions of the engine: the identifier
// quotes, the case the server gives unquoted names, whether a name must be
// quoted, how to quote, unquote and normalise (possibly qualified) names,
// how an object name splits into its parts, and which tables and select-list
// items a SELECT has.  A dialect derives from it and changes the virtual
// operations (the Oracle SQL info: upper case, "#" in names, database links).
//
// Quoting is safe for any text: Quote doubles every closing quote character
// inside the name, and a name counts as quoted only when its inner text has
// every closing quote doubled, so no name can end the quoting early and
// carry SQL of its own.  Every place of the engine that writes a name into
// SQL text goes through Quote (QuoteDefault, QuoteIfNeed, NormalizeName).
//
// The statement analysis runs a lexer of the parser class given at creation
// (none: ParseTablesInfo and ParseColumnsInfo fail an assertion), one per
// call, freed also on failure.  A TSQLInfo holds nothing else, so one
// object may serve several commands and threads.  Each connection owns one;
// DefaultSQLInfo (no lexer) lives from the engine's start-up to its
// shut-down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxSQLParser.h"

namespace kx {

class TKxTablesInfo;
class TKxColumnsInfo;

enum TIdentCase : uint8_t { icUpper, icLower, icMixed, icMixedCaseSensitive };

// The parts of an object name, filled from its end; quotes stay in them.
struct TSQLObjectName {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string DBLink;  // left empty by the base
};

class TSQLInfo {
 public:
  explicit TSQLInfo(const TSQLParserClass* parserClass) : FParserClass(parserClass) {}
  virtual ~TSQLInfo() = default;
  TSQLInfo(const TSQLInfo&) = delete;
  TSQLInfo& operator=(const TSQLInfo&) = delete;

  // Hook after a select-list column name; nothing here.
  virtual void ParseColumnSuffix(TSQLParser& lexer, int32_t& code, std::string& text) const;
  // Whether a character forces quotes as the first (any later) character of
  // a name under the given case.
  virtual bool FirstCharQuotesNeed(char ch, TIdentCase identCase) const;
  virtual bool NextCharQuotesNeed(char ch, TIdentCase identCase) const;
  // Whether AS may stand between a table name and its alias.
  virtual bool AsBeforeTableAlias() const { return true; }
  // Hook after a table name of a FROM list; nothing here.
  virtual void ParseTableSuffix(TSQLParser& lexer, int32_t& code, std::string& text, std::string& tableName) const;
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  // Whether generated SQL may use quoted parameter names.
  virtual bool QuotedParamNames() const { return true; }

  // The name unchanged when it is already quoted with left and right (see
  // above), else left + the name with each right quote doubled + right.
  virtual std::string Quote(std::string_view name, char left, char right) const;
  // A quoted name without its quotes, its doubled quotes made single; any
  // other name unchanged.
  virtual std::string UnQuote(std::string_view name) const;
  // At least two characters, LeftQuote first, RightQuote last, and every
  // RightQuote between them doubled.
  virtual bool IsQuoted(std::string_view name) const;
  // False for an empty name; else whether any character forces quotes.
  virtual bool QuotesNeeded(std::string_view name) const;
  // NormalizeNameWith with LeftQuote and RightQuote.
  virtual std::string NormalizeName(std::string_view name, bool quote = false, bool unquote = false) const;
  // Each part of a qualified name alone: unquoted parts take the server's
  // case unless quote is set; then the part is unquoted (unquote, or no
  // quotes needed and none asked for), and quoted again when quote is set
  // and it needs quotes; otherwise it is quoted.
  virtual std::string NormalizeNameWith(std::string_view name, char left, char right, bool quote,
                                        bool unquote) const;
  // Object name, schema and the part before it; further parts are dropped.
  virtual TSQLObjectName SplitObjectName(std::string_view name) const;
  // Adds the plain tables of the outer SELECT's FROM list (joins, bracketed
  // join lists; sub-selects and table functions are stepped over) to
  // `tables`, inside one update of it.
  virtual void ParseTablesInfo(std::string_view sql, TKxTablesInfo& tables) const;
  // Appends one column info per item of the outer select list.
  virtual void ParseColumnsInfo(std::string_view sql, TKxColumnsInfo& columns) const;
  // The parts joined by the separator; with normalize each part first goes
  // through NormalizeName.
  virtual std::string NormalizeNameParts(const std::vector<std::string>& parts, bool normalize,
                                         std::string_view separator) const;
  // The trimmed text cut at every "," and ";" into `list` (emptied first):
  // trimmed non-empty pieces, with normalize unquoted by NormalizeName.
  virtual void SplitAndNormalizeName(std::string_view text, std::vector<std::string>& list, bool normalize) const;

  std::string QuoteDefault(std::string_view name) const { return Quote(name, LeftQuote(), RightQuote()); }
  std::string QuoteIfNeed(std::string_view name) const {
    return QuotesNeeded(name) ? QuoteDefault(name) : std::string(name);
  }
  const TSQLParserClass* ParserClass() const { return FParserClass; }

 protected:
  // Whether name is quoted with left and right, as IsQuoted describes.
  static bool IsQuotedWith(std::string_view name, char left, char right);
  // Reads a FROM list from the current lexeme (code, text) to its end.
  virtual void ParseTableList(TSQLParser& lexer, int32_t& code, std::string& text, bool insideBrackets,
                              TKxTablesInfo& tables) const;
  // From the lexeme after a "(", reads up to and including its ")".
  static void SkipBracketed(TSQLParser& lexer, int32_t& code, std::string& text);

 private:
  std::unique_ptr<TSQLParser> NewLexer(std::string_view sql) const;

  const TSQLParserClass* FParserClass;
};

// Makes an SQL info of a command class's SQL-info class for a lexer class.
using TSQLInfoClass = std::function<std::unique_ptr<TSQLInfo>(const TSQLParserClass* parserClass)>;

// The process-wide SQL info without lexer; null outside start-up and
// shut-down.
TSQLInfo* DefaultSQLInfo();
void SQLInfoStartup();
void SQLInfoShutdown();

}  // namespace kx
