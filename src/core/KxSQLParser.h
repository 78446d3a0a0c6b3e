// The SQL layer of the lexer and the SELECT clause routines.
//
// TSQLParser is TParser with SQL's character classes ("#" and "$" inside
// names, "'" strings, double-quoted identifiers, "--" comments), the SQL
// symbol and keyword lists (keywords 100-161) and the order in which the
// clauses of a SELECT follow each other.  Dialects (the Oracle lexer) derive
// from it and are named to the clause routines and to the engine's SQL
// analysis by a TSQLParserClass, the port of a class reference: its Create
// makes a lexer of that class over a text, and its class-level tests answer
// for that class.
//
// The clause routines read and rewrite the clauses of the outer SELECT of a
// text: they find the FROM, WHERE and ORDER BY texts, add a condition to
// the WHERE clause, and replace the WHERE condition or the ORDER BY list.
// All of them read the statement through one scanner, so they agree on
// where a clause ends: at the next clause keyword of the dialect at bracket
// depth 0, at a keyword of the statement's tail (FOR as in FOR UPDATE,
// FETCH, LIMIT, LOCK, OFFSET), at a ";" at depth 0, or at the end of the
// text.  The ";" ends the statement: what follows it is left alone.  A ")"
// that closes no "(" does not lower the depth below 0, so it cannot hide
// the clauses after it.  A rewrite changes only the clause it is asked for:
// comments and blanks around it and the clauses after it stay.
// Each routine makes one lexer for the call and frees it before returning
// (also on an exception); they keep no state and may run in several threads
// at once.  A text without a SELECT at bracket depth 0 is left alone.  A
// marker text disqualifies the clause keyword a routine looks for when it
// is written right after the marker (the SQL generator passes "&", so
// "&WHERE" is no WHERE clause).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxParser.h"

namespace kx {

// SQL keyword codes that the clause routines and the engine test.
inline constexpr int32_t lxALL = 100;
inline constexpr int32_t lxBY = 104;
inline constexpr int32_t lxCASE = 105;
inline constexpr int32_t lxDESC = 109;
inline constexpr int32_t lxDISTINCT = 110;
inline constexpr int32_t lxEND = 112;
inline constexpr int32_t lxFETCH = 114;
inline constexpr int32_t lxFOR = 115;
inline constexpr int32_t lxFROM = 116;
inline constexpr int32_t lxGROUP = 118;
inline constexpr int32_t lxHAVING = 119;
inline constexpr int32_t lxLIMIT = 127;
inline constexpr int32_t lxLOCK = 128;
inline constexpr int32_t lxMINUS = 129;
inline constexpr int32_t lxOFFSET = 131;
inline constexpr int32_t lxORDER = 135;
inline constexpr int32_t lxSELECT = 147;
inline constexpr int32_t lxUNION = 152;
inline constexpr int32_t lxWHERE = 155;
inline constexpr int32_t lxWITH = 156;

// Clause keyword codes in statement order.
class TClauseList : public TKxObject {
  KX_DECLARE_CLASS(TClauseList, TKxObject)

 public:
  void Add(int32_t code) { FItems.push_back(code); }
  // The index of code, or -1.
  int32_t IndexOf(int32_t code) const;
  int32_t Get(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  void Put(int32_t index, int32_t code) { FItems.at(static_cast<size_t>(index)) = code; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<int32_t> FItems;
};

// The SQL lists, built by LexerListsStartup; null before start-up.
// SQLSymbolLexems: ( ) * , . / : ; = ? @ with their base codes.
TLexemList* SQLSymbolLexems();
TLexemList* SQLKeywordLexems();
// WHERE, GROUP, HAVING, UNION, 122, MINUS, ORDER.
TClauseList* SQLClauses();

// The lexer-lists start-up step: the base lists, then the SQL lists.
void LexerListsStartup();
void LexerListsShutdown();

class TSQLParser;

// A lexer class: the constructor and the class-level tests of TSQLParser
// or a descendant.
struct TSQLParserClass {
  std::unique_ptr<TSQLParser> (*Create)(std::string_view text);
  bool (*IsFunctionOrConst)(std::string_view name);
  bool (*IsQuasiColumn)(std::string_view name);
};

class TSQLParser : public TParser {
  KX_DECLARE_CLASS(TSQLParser, TParser)

 public:
  explicit TSQLParser(std::string_view text);
  TSQLParser(TStream* stream, int64_t size = -1, const Encoding* encoding = nullptr);

  static std::unique_ptr<TSQLParser> Create(std::string_view text);
  // The class reference of TSQLParser.
  static const TSQLParserClass& Class();
  // The class reference of this object's class.
  virtual const TSQLParserClass& ParserClass() const { return Class(); }

  // The clause order of this lexer's dialect (shared, not owned).
  TClauseList* ClauseList = nullptr;

  // False only for lkString.
  virtual bool IsSignificantLexem(int32_t code);
  // ALL and DISTINCT.
  virtual bool IsSelectModifier(int32_t code);
  virtual bool IsDialectOptionSet();
  // Class-level: "NULL".
  static bool IsFunctionOrConst(std::string_view name);
  // Class-level: nothing in this class.
  static bool IsQuasiColumn(std::string_view name);

  // Whether ClauseList holds code.
  bool IsClauseLexem(int32_t code) const { return ClauseList && ClauseList->IndexOf(code) >= 0; }
  // -2 when a or b is no clause; else 1, 0 or -1 as a comes after, is, or
  // comes before b in the clause order.
  int32_t CompareClauses(int32_t a, int32_t b) const;

 protected:
  void InitParser() override;
  bool IsAlpha(char ch) override;
  bool IsStringQuote(char ch) override;
  bool IsIdentQuote(char ch) override;
  bool IsInlineComment(char ch, int32_t position) override;
};

// The body of clause `clauseCode` of the outer SELECT, from its first
// lexeme after the keyword to its last (comments count as lexemes unless
// skipped), or empty.  A clause that comes earlier in the dialect's clause
// order is stepped over on the way (HAVING is found after GROUP BY); one
// that comes later ends the search.
std::string SQLGetClause(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                         int32_t clauseCode, std::string_view marker = {});
std::string SQLGetFrom(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                       std::string_view marker = {});
std::string SQLGetWhere(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                        std::string_view marker = {});
// The ORDER BY list, trimmed, or empty (comments always skipped).
std::string SQLGetOrderBy(std::string_view sql, const TSQLParserClass& parserClass);
// Where a condition goes: insertPos is the 0-based offset to insert the
// dressed condition at (the end of the WHERE condition, or of the FROM
// clause when there is none), bracketPos the 1-based index where "(" goes
// in front of an existing condition; both -1 without an outer SELECT.
// condition is dressed for the place: ") AND cond " after an existing
// condition (a line break first when it ends in a comment), or LF
// "WHERE cond " when there is no WHERE clause.
void SQLWhereInsertPoint(std::string_view sql, std::string& condition, const TSQLParserClass& parserClass,
                         bool skipComments, std::string_view marker, int64_t& bracketPos, int64_t& insertPos);
// The SQL with condition ANDed to its WHERE clause (which is bracketed), or
// added as a new WHERE clause; unchanged for a blank condition.
std::string SQLAddWhere(std::string_view sql, std::string_view condition, const TSQLParserClass& parserClass,
                        bool skipComments, std::string_view marker = {});
// The SQL with its WHERE condition replaced (added when absent, removed
// with WHERE when condition is empty).
std::string SQLSetWhere(std::string_view sql, std::string_view condition, const TSQLParserClass& parserClass,
                        bool skipComments);
// The SQL with its ORDER BY list replaced (added when absent, removed when
// fields is empty); ";" in fields becomes ",".  Comments always skipped.
std::string SQLSetOrderBy(std::string_view sql, std::string_view fields, const TSQLParserClass& parserClass);

}  // namespace kx
