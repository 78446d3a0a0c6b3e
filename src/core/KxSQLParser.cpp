#include "core/KxSQLParser.h"

#include <algorithm>

#include "core/KxFunctions.h"

namespace kx {

namespace {

std::unique_ptr<TLexemList> gSQLSymbolLexems;
std::unique_ptr<TLexemList> gSQLKeywordLexems;
std::unique_ptr<TClauseList> gSQLClauses;

// Keywords that begin the tail of a statement in every dialect: locking
// (FOR UPDATE, LOCK IN SHARE MODE) and row limits (LIMIT, OFFSET, FETCH
// FIRST).  They come after every clause of the clause order and end the
// clause in front of them.
bool IsTailKeyword(int32_t code) {
  return code == lxFOR || code == lxFETCH || code == lxLIMIT || code == lxLOCK || code == lxOFFSET;
}

// A lexeme of the outer SELECT as the clause routines see it.  Offsets are
// 0-based; End is one past the last character.
struct TClauseLexeme {
  int32_t Code = lkEnd;
  std::string Text;
  int64_t Start = 0;
  int64_t End = 0;
  // The end of the lexeme before: where the blanks and skipped comments in
  // front of this one begin, and so where a clause before it ends.
  int64_t GapStart = 0;
  // Where the run of blanks right in front of it begins (Start when none):
  // a comment before that run stays when the clause is cut out.
  int64_t BlankStart = 0;
  int32_t PrevCode = lkEnd;  // the code of the lexeme before
  int32_t Depth = 0;         // bracket depth in front of it
  bool AfterMarker = false;  // the lexeme before is the marker
};

// The body of a clause: the lexemes after its keyword (after BY for ORDER
// BY) up to the boundary that ends it.
struct TClauseBody {
  int64_t Open = 0;   // the end of the keyword
  int64_t Start = 0;  // the first character of the first lexeme (of Stop when empty)
  int64_t End = 0;    // one past the last lexeme (Open when empty)
  TClauseLexeme Stop;
  bool Empty() const { return End <= Start; }
};

// Reads the lexemes of the outer SELECT of a text: blanks are read, so the
// offsets are exact, but never handed out; comments are handed out unless
// skipped.  The bracket depth never goes below 0.
class TClauseScanner {
 public:
  TClauseScanner(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                 std::string_view marker = {})
      : FParser(parserClass.Create(sql)), FMarker(marker) {
    FParser->SkipComments = skipComments;
    FParser->SkipBlanks = false;
    // Quotes stay in a string's text, so every text is as long as its run.
    FParser->KeepQuotes = true;
    int32_t code = FParser->ToLexemOf({lxWITH, lxSELECT}, false);
    if (code == lxWITH) code = FParser->ToLexem(lxSELECT, true);
    FFound = code == lxSELECT;
    FLexeme.Code = code;
    FLexeme.Text = FParser->CurrText();
    FLexeme.End = FParser->CurrPos();
  }

  // Whether the text has an outer SELECT: the lexemes are those after it.
  bool Found() const { return FFound; }

  // The next lexeme; the end again once the text is read.
  const TClauseLexeme& Next() {
    if (FPending) {
      FPending = false;
      return FLexeme;
    }
    int64_t blankStart = -1, blankEnd = -1;
    std::string text;
    int32_t code;
    while ((code = FParser->GetNext(text)) == lkBlank) {
      blankEnd = FParser->CurrPos();
      blankStart = blankEnd - static_cast<int64_t>(text.size());
    }
    TClauseLexeme next;
    next.Code = code;
    next.End = FParser->CurrPos();
    next.Start = std::max(FParser->PrevPos(), next.End - static_cast<int64_t>(text.size()));
    next.GapStart = FLexeme.End;
    next.BlankStart = blankEnd == next.Start ? blankStart : next.Start;
    next.PrevCode = FLexeme.Code;
    next.Depth = FDepth;
    next.AfterMarker = !FMarker.empty() && FLexeme.Code != lkString && FLexeme.Text == FMarker;
    next.Text = std::move(text);
    if (code == lxLeftBracket)
      ++FDepth;
    else if (code == lxRightBracket && FDepth > 0)
      --FDepth;
    FLexeme = std::move(next);
    return FLexeme;
  }

  // Reads the next lexeme when it has code; otherwise leaves it for Next.
  bool ReadIf(int32_t code) {
    if (Next().Code == code) return true;
    FPending = true;
    return false;
  }

  // The end of the text, or a ";" at depth 0.
  static bool IsStatementEnd(const TClauseLexeme& lex) {
    return lex.Code == lkEnd || (lex.Code == lxSemicolon && lex.Depth == 0);
  }

  // Whether lex ends the clause in front of it: the statement's end, or at
  // depth 0 a clause keyword of the dialect or a tail keyword.
  bool IsBoundary(const TClauseLexeme& lex) const {
    if (IsStatementEnd(lex)) return true;
    return lex.Depth == 0 && (FParser->IsClauseLexem(lex.Code) || IsTailKeyword(lex.Code));
  }

  // Whether boundary lex comes after clause clauseCode in a statement.  A
  // code outside the clause order (FROM) comes before every clause.
  bool ComesAfter(const TClauseLexeme& lex, int32_t clauseCode) const {
    if (!FParser->IsClauseLexem(lex.Code)) return true;
    int32_t order = FParser->CompareClauses(lex.Code, clauseCode);
    return order == 1 || order == -2;
  }

  // Reads the body of the clause whose keyword was read last.  Its own
  // keyword written again does not end it.
  TClauseBody ReadBody(int32_t clauseCode) {
    TClauseBody body;
    body.Open = FLexeme.End;
    const TClauseLexeme* lex = &Next();
    body.Start = lex->Start;
    while (!IsBoundary(*lex) || (lex->Code == clauseCode && !IsStatementEnd(*lex))) lex = &Next();
    body.Stop = *lex;
    body.End = lex->GapStart;
    return body;
  }

 private:
  std::unique_ptr<TSQLParser> FParser;
  std::string FMarker;
  TClauseLexeme FLexeme;  // the last lexeme read
  int32_t FDepth = 0;
  bool FFound = false;
  bool FPending = false;  // Next gives FLexeme again
};

// Whether a boundary keyword stands right after what is in front of it,
// so that text put there needs a blank after it.
bool IsGluedKeyword(const TClauseLexeme& stop) {
  return stop.GapStart == stop.Start && !TClauseScanner::IsStatementEnd(stop);
}

std::string ClauseText(std::string_view sql, int64_t start, int64_t end) {
  if (end <= start) return std::string();
  return std::string(sql.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
}

// The rewrite of SQLSetWhere and SQLSetOrderBy.  With keyword (the clause
// is there) the body is replaced by text, or the clause is cut out from the
// blanks in front of its keyword when text is empty.  Without it, head and
// text go in where body.Stop's gap begins.
std::string RewriteClause(std::string_view sql, const TClauseLexeme* keyword, const TClauseBody& body,
                          std::string_view head, std::string_view text) {
  std::string result(sql);
  const TClauseLexeme& stop = body.Stop;
  std::string insert;
  int64_t at;
  if (keyword && text.empty()) {
    // The blanks in front of the keyword go with it, unless they hold the
    // line break that ends a comment in front of them.
    at = keyword->BlankStart;
    bool commentInFront = keyword->PrevCode == lkComment || keyword->GapStart < keyword->BlankStart;
    std::string_view blanks = sql.substr(static_cast<size_t>(at), static_cast<size_t>(keyword->Start - at));
    if (commentInFront && blanks.find_first_of("\r\n") != std::string_view::npos) at = keyword->Start;
    result.erase(static_cast<size_t>(at), static_cast<size_t>(body.End - at));
  } else if (keyword) {
    if (!body.Empty()) result.erase(static_cast<size_t>(body.Start), static_cast<size_t>(body.End - body.Start));
    at = body.Empty() ? body.Open : body.Start;
    if (at == body.Open) insert = " ";
    insert += text;
  } else if (!text.empty()) {
    at = stop.GapStart;
    insert = std::string(head) + std::string(text);
    // A carriage return in front asks for a line of its own, and a comment
    // in front may be one that runs to the end of the line.
    bool crInFront = result.find('\r') <= static_cast<size_t>(at);
    if (crInFront || stop.PrevCode == lkComment) insert = "\n " + insert;
  } else {
    return result;
  }
  if (IsGluedKeyword(stop)) insert += ' ';
  result.insert(static_cast<size_t>(at), insert);
  return result;
}

}  // namespace

// --- lists ----------------------------------------------------------------

int32_t TClauseList::IndexOf(int32_t code) const {
  auto it = std::find(FItems.begin(), FItems.end(), code);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

TLexemList* SQLSymbolLexems() { return gSQLSymbolLexems.get(); }
TLexemList* SQLKeywordLexems() { return gSQLKeywordLexems.get(); }
TClauseList* SQLClauses() { return gSQLClauses.get(); }

void LexerListsStartup() {
  ParserListsStartup();
  gSQLSymbolLexems = MakeLexemList({{"(", 8}, {")", 9}, {"*", 10}, {",", 12}, {".", 14}, {"/", 15},
                                    {":", 16}, {";", 17}, {"=", 19}, {"?", 21}, {"@", 22}});
  gSQLKeywordLexems = MakeLexemList({
      {"ALL", 100},       {"AND", 101},         {"AS", 102},        {"BEGIN", 103},     {"BY", 104},
      {"CASE", 105},      {"COMMIT", 106},      {"DELETE", 108},    {"DESC", 109},      {"DISTINCT", 110},
      {"ELSE", 111},      {"END", 112},         {"EXECUTE", 113},   {"FETCH", 114},     {"FOR", 115},
      {"FROM", 116},      {"FULL", 117},        {"GROUP", 118},     {"HAVING", 119},    {"INNER", 120},
      {"INSERT", 121},    {"INTO", 123},        {"IS", 124},        {"JOIN", 125},      {"LEFT", 126},
      {"LIMIT", 127},     {"LOCK", 128},        {"MINUS", 129},     {"NOT", 130},       {"OFFSET", 131},
      {"ON", 132},        {"OR", 134},          {"ORDER", 135},     {"OUTER", 137},     {"RELEASE", 142},
      {"RETURNING", 143}, {"RIGHT", 144},       {"ROLLBACK", 145},  {"SAVEPOINT", 146}, {"SELECT", 147},
      {"SET", 148},       {"THEN", 149},        {"TO", 150},        {"TRANSACTION", 151}, {"UNION", 152},
      {"UPDATE", 153},    {"WHEN", 154},        {"WHERE", 155},     {"WITH", 156},      {"VALUES", 157},
      {"CONFLICT", 161},
  });
  gSQLClauses = std::make_unique<TClauseList>();
  // 122 holds a place in the order although no SQL word carries it.
  for (int32_t code : {lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER}) gSQLClauses->Add(code);
}

void LexerListsShutdown() {
  gSQLClauses.reset();
  gSQLKeywordLexems.reset();
  gSQLSymbolLexems.reset();
  ParserListsShutdown();
}

// --- TSQLParser -----------------------------------------------------------

TSQLParser::TSQLParser(std::string_view text) : TParser(text) { TSQLParser::InitParser(); }

TSQLParser::TSQLParser(TStream* stream, int64_t size, const Encoding* encoding) : TParser(stream, size, encoding) {
  TSQLParser::InitParser();
}

std::unique_ptr<TSQLParser> TSQLParser::Create(std::string_view text) {
  return std::make_unique<TSQLParser>(text);
}

const TSQLParserClass& TSQLParser::Class() {
  static const TSQLParserClass kClass{&TSQLParser::Create, &TSQLParser::IsFunctionOrConst,
                                      &TSQLParser::IsQuasiColumn};
  return kClass;
}

void TSQLParser::InitParser() {
  TParser::InitParser();
  KeywordList = SQLKeywordLexems();
  SymbolList = SQLSymbolLexems();
  ClauseList = SQLClauses();
  DecimalChar = '.';
}

bool TSQLParser::IsAlpha(char ch) { return TParser::IsAlpha(ch) || ch == '#' || ch == '$'; }

bool TSQLParser::IsStringQuote(char ch) { return ch == '\''; }

bool TSQLParser::IsIdentQuote(char ch) { return ch == '"'; }

bool TSQLParser::IsInlineComment(char ch, int32_t position) {
  return ch == '-' && GetChar(position + 1) == '-';
}

bool TSQLParser::IsSignificantLexem(int32_t code) { return code != lkString; }

bool TSQLParser::IsSelectModifier(int32_t code) { return code == lxALL || code == lxDISTINCT; }

bool TSQLParser::IsDialectOptionSet() { return false; }

bool TSQLParser::IsFunctionOrConst(std::string_view name) { return name == "NULL"; }

bool TSQLParser::IsQuasiColumn(std::string_view) { return false; }

int32_t TSQLParser::CompareClauses(int32_t a, int32_t b) const {
  int32_t ia = ClauseList ? ClauseList->IndexOf(a) : -1;
  int32_t ib = ClauseList ? ClauseList->IndexOf(b) : -1;
  if (ia < 0 || ib < 0) return -2;
  return ia > ib ? 1 : ia < ib ? -1 : 0;
}

// --- clause routines ------------------------------------------------------

std::string SQLGetClause(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                         int32_t clauseCode, std::string_view marker) {
  TClauseScanner scanner(sql, parserClass, skipComments, marker);
  if (!scanner.Found()) return std::string();
  for (;;) {
    const TClauseLexeme& lex = scanner.Next();
    if (lex.Code == clauseCode && lex.Depth == 0 && !lex.AfterMarker) {
      TClauseBody body = scanner.ReadBody(clauseCode);
      return ClauseText(sql, body.Start, body.End);
    }
    if (scanner.IsBoundary(lex) && scanner.ComesAfter(lex, clauseCode)) return std::string();
  }
}

std::string SQLGetFrom(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                       std::string_view marker) {
  return SQLGetClause(sql, parserClass, skipComments, lxFROM, marker);
}

std::string SQLGetWhere(std::string_view sql, const TSQLParserClass& parserClass, bool skipComments,
                        std::string_view marker) {
  return SQLGetClause(sql, parserClass, skipComments, lxWHERE, marker);
}

std::string SQLGetOrderBy(std::string_view sql, const TSQLParserClass& parserClass) {
  TClauseScanner scanner(sql, parserClass, true);
  if (!scanner.Found()) return std::string();
  for (;;) {
    const TClauseLexeme& lex = scanner.Next();
    if (lex.Code == lxORDER && lex.Depth == 0) {
      if (!scanner.ReadIf(lxBY)) continue;
      TClauseBody body = scanner.ReadBody(lxORDER);
      return TrimText(ClauseText(sql, body.Start, body.End));
    }
    if (scanner.IsBoundary(lex) && scanner.ComesAfter(lex, lxORDER)) return std::string();
  }
}

void SQLWhereInsertPoint(std::string_view sql, std::string& condition, const TSQLParserClass& parserClass,
                         bool skipComments, std::string_view marker, int64_t& bracketPos, int64_t& insertPos) {
  TClauseScanner scanner(sql, parserClass, skipComments, marker);
  if (!scanner.Found()) {
    bracketPos = insertPos = -1;
    return;
  }
  bool fromSeen = false;
  for (;;) {
    const TClauseLexeme& lex = scanner.Next();
    bool counts = lex.Depth == 0 && !lex.AfterMarker;
    if (counts && lex.Code == lxWHERE) {
      TClauseBody body = scanner.ReadBody(lxWHERE);
      insertPos = body.End;
      bracketPos = body.Start + 1;
      if (body.Stop.PrevCode == lkComment) {
        // The condition ends in a comment: close its bracket on a new line.
        condition = "\n) AND " + condition + " ";
      } else if (body.Empty()) {
        condition = " " + condition;
        bracketPos = insertPos + 1;
      } else {
        condition = ") AND " + condition + " ";
      }
      return;
    }
    if (counts && lex.Code == lxFROM) fromSeen = true;
    // WHERE, also one after the marker, is no place to stop at.
    if (TClauseScanner::IsStatementEnd(lex) || (fromSeen && lex.Code != lxWHERE && scanner.IsBoundary(lex))) {
      insertPos = lex.GapStart;
      condition = "\nWHERE " + condition + " ";
      bracketPos = insertPos + 1;
      return;
    }
  }
}

std::string SQLAddWhere(std::string_view sql, std::string_view condition, const TSQLParserClass& parserClass,
                        bool skipComments, std::string_view marker) {
  std::string result(sql);
  if (IsBlankText(condition)) return result;
  std::string dressed(condition);
  int64_t bracketPos, insertPos;
  SQLWhereInsertPoint(sql, dressed, parserClass, skipComments, marker, bracketPos, insertPos);
  if (bracketPos == -1) return result;
  // The condition goes in behind the bracket's place, which stays valid.
  result.insert(static_cast<size_t>(insertPos), dressed);
  if (insertPos >= bracketPos) result.insert(static_cast<size_t>(bracketPos - 1), "(");
  return result;
}

std::string SQLSetWhere(std::string_view sql, std::string_view condition, const TSQLParserClass& parserClass,
                        bool skipComments) {
  TClauseScanner scanner(sql, parserClass, skipComments);
  if (!scanner.Found()) return std::string(sql);
  const TClauseLexeme* lex = &scanner.Next();
  while (!scanner.IsBoundary(*lex)) lex = &scanner.Next();
  if (lex->Code != lxWHERE) {
    TClauseBody place;
    place.Stop = *lex;
    return RewriteClause(sql, nullptr, place, " WHERE ", condition);
  }
  TClauseLexeme where = *lex;
  return RewriteClause(sql, &where, scanner.ReadBody(lxWHERE), {}, condition);
}

std::string SQLSetOrderBy(std::string_view sql, std::string_view fieldList, const TSQLParserClass& parserClass) {
  std::string fields(fieldList);
  std::replace(fields.begin(), fields.end(), ';', ',');
  TClauseScanner scanner(sql, parserClass, true);
  if (!scanner.Found()) return std::string(sql);
  for (;;) {
    const TClauseLexeme& lex = scanner.Next();
    if (lex.Code == lxORDER && lex.Depth == 0) {
      TClauseLexeme order = lex;
      if (!scanner.ReadIf(lxBY)) continue;
      return RewriteClause(sql, &order, scanner.ReadBody(lxORDER), {}, fields);
    }
    if (scanner.IsBoundary(lex) && scanner.ComesAfter(lex, lxORDER)) {
      TClauseBody place;
      place.Stop = lex;
      return RewriteClause(sql, nullptr, place, " ORDER BY ", fields);
    }
  }
}

}  // namespace kx
