#include "core/KxSQLParser.h"

#include <algorithm>

#include "core/KxFunctions.h"

namespace kx {

namespace {

std::unique_ptr<TLexemList> gSQLSymbolLexems;
std::unique_ptr<TLexemList> gSQLKeywordLexems;
std::unique_ptr<TClauseList> gSQLClauses;

// Moves the lexer to the lexeme after the outer SELECT (reading a leading
// WITH clause); false when the text has none at depth 0.
bool ToOuterSelect(TSQLParser& parser) {
  int32_t code = parser.ToLexemOf({lxWITH, lxSELECT}, false);
  if (code == lxWITH) code = parser.ToLexem(lxSELECT, true);
  return code == lxSELECT;
}

// Reads the next lexeme when it is a blank run; otherwise leaves it to be
// read again.  True when a blank was read.
bool ReadBlank(TSQLParser& parser) {
  std::string text;
  if (parser.GetNext(text) == lkBlank) return true;
  parser.Back();
  return false;
}

bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
}

// The characters at 1-based indexes first .. last of sql.
std::string Slice(std::string_view sql, int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int64_t>(sql.size())) last = static_cast<int64_t>(sql.size());
  if (last < first) return std::string();
  return std::string(sql.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1)));
}

// Deletes the characters at 1-based indexes first .. last.
void DeleteRange(std::string& s, int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int64_t>(s.size())) last = static_cast<int64_t>(s.size());
  if (last >= first) s.erase(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

// Inserts text before the 1-based index at.
void InsertAt(std::string& s, int64_t at, std::string_view text) {
  size_t offset = static_cast<size_t>(std::clamp<int64_t>(at - 1, 0, static_cast<int64_t>(s.size())));
  s.insert(offset, text);
}

bool HoldsCarriageReturn(std::string_view s, int64_t upTo) {
  size_t n = static_cast<size_t>(std::clamp<int64_t>(upTo, 0, static_cast<int64_t>(s.size())));
  return s.substr(0, n).find('\r') != std::string_view::npos;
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
  for (int32_t code : {155, 118, 119, 152, 122, 129, 135}) gSQLClauses->Add(code);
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
  std::unique_ptr<TSQLParser> parser = parserClass.Create(sql);
  parser->SkipComments = skipComments;
  if (!ToOuterSelect(*parser)) return std::string();
  int64_t start = 0;
  int32_t depth = 0;
  bool afterMarker = false;
  std::string text;
  for (;;) {
    int32_t code = parser->GetNext(text);
    if (code == clauseCode && !afterMarker && depth == 0)
      start = parser->CurrPos() + 2;
    else if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    afterMarker = code != lkString && text == marker;
    if (depth == 0 && code != clauseCode && parser->IsClauseLexem(code)) {
      parser->Back();
      break;
    }
    if (code == lkEnd) break;
  }
  if (start <= 0) return std::string();
  return Slice(sql, start, parser->CurrPos());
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
  std::unique_ptr<TSQLParser> parser = parserClass.Create(sql);
  parser->SkipComments = true;
  if (!ToOuterSelect(*parser)) return std::string();
  if (parser->ToLexem(lxORDER, true) != lxORDER || parser->GetNextCode() != lxBY) return std::string();
  int64_t start = parser->CurrPos() + 2;
  int32_t depth = 0;
  for (;;) {
    int32_t code = parser->GetNextCode();
    if (code == lkEnd) break;
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    } else if (depth == 0 && (parser->IsClauseLexem(code) || code == lxOFFSET)) {
      parser->Back();
      break;
    }
  }
  return TrimText(Slice(sql, start, parser->CurrPos()));
}

void SQLWhereInsertPoint(std::string_view sql, std::string& condition, const TSQLParserClass& parserClass,
                         bool skipComments, std::string_view marker, int64_t& bracketPos, int64_t& insertPos) {
  std::unique_ptr<TSQLParser> parser = parserClass.Create(sql);
  parser->SkipComments = skipComments;
  if (!ToOuterSelect(*parser)) {
    bracketPos = insertPos = -1;
    return;
  }
  bool whereSeen = false, fromSeen = false, afterMarker = false;
  int64_t wherePos = 0;
  int32_t depth = 0, code = 0, prevCode = 0;
  std::string text;
  for (;;) {
    prevCode = code;
    code = parser->GetNext(text);
    if (code == lxWHERE && !afterMarker && depth == 0) {
      whereSeen = true;
      wherePos = parser->CurrPos() + 2;
    } else if (code == lxFROM && !afterMarker && depth == 0) {
      fromSeen = true;
    } else if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    }
    afterMarker = code != lkString && text == marker;
    if (fromSeen && depth == 0 && code != lxWHERE && parser->IsClauseLexem(code)) break;
    if (code == lkEnd) break;
  }
  // A text that ends with ";" gets the condition in front of it.
  insertPos = (code == lkEnd && prevCode == lxSemicolon) ? parser->PrevPrevPos() : parser->PrevPos();
  if (whereSeen) {
    bracketPos = wherePos;
    if (prevCode == lkComment) {
      // The existing condition ends in a comment: close its bracket on a
      // new line.
      condition = "\n) AND " + condition + " ";
    } else if (insertPos < bracketPos) {
      // Nothing follows WHERE.
      condition = " " + condition;
      bracketPos = insertPos + 1;
    } else {
      condition = ") AND " + condition + " ";
    }
  } else {
    condition = "\nWHERE " + condition + " ";
    bracketPos = insertPos + 1;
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
  InsertAt(result, insertPos + 1, dressed);
  if (insertPos >= bracketPos) InsertAt(result, bracketPos, "(");
  return result;
}

std::string SQLSetWhere(std::string_view sql, std::string_view condition, const TSQLParserClass& parserClass,
                        bool skipComments) {
  std::string result(sql);
  std::unique_ptr<TSQLParser> parser = parserClass.Create(sql);
  parser->SkipComments = skipComments;
  parser->SkipBlanks = false;
  if (!ToOuterSelect(*parser)) return result;
  int64_t whereStart = 0, blankStart = 0;
  int32_t depth = 0, prevCode = 0;
  bool glueBlank = false;    // WHERE is directly followed by its condition
  bool clauseGlued = false;  // the next clause directly follows the condition
  std::string text;
  int32_t code = parser->GetNext(text);
  for (;;) {
    if (code != lkBlank) blankStart = 0;
    if (code == lxWHERE && depth == 0) {
      if (!condition.empty()) {
        glueBlank = !ReadBlank(*parser);
        whereStart = parser->CurrPos() + 1;
      } else {
        whereStart = (prevCode == lkBlank ? parser->PrevPrevPos() : parser->PrevPos()) + 1;
      }
    } else if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    }
    if (code == lkBlank && blankStart == 0) blankStart = parser->PrevPos();
    prevCode = code;
    code = parser->GetNext(text);
    if (code == lkEnd) break;
    if (depth == 0 && code != lxWHERE && parser->IsClauseLexem(code)) {
      // A clause written right after the condition, with no blank between:
      // the condition ends where reading of the clause began, and a blank
      // must separate what goes there from the clause.
      if (blankStart == 0) {
        blankStart = parser->PrevPos();
        clauseGlued = true;
      }
      break;
    }
  }
  // A text that ends with ";" keeps it at the end.
  if (code == lkEnd && prevCode == lxSemicolon && blankStart == 0) blankStart = parser->PrevPrevPos();
  if (blankStart == 0) blankStart = static_cast<int64_t>(result.size());
  if (whereStart > 0) DeleteRange(result, whereStart, blankStart);
  if (!condition.empty()) {
    std::string insert(condition);
    if (whereStart == 0) {
      whereStart = blankStart + 1;
      insert = " WHERE " + insert;
      if (HoldsCarriageReturn(result, whereStart)) insert = "\n " + insert;
    } else if (glueBlank) {
      insert = " " + insert;
    }
    if (clauseGlued) insert += " ";
    InsertAt(result, whereStart, insert);
  } else if (whereStart > 0 && clauseGlued) {
    InsertAt(result, whereStart, " ");
  }
  return result;
}

std::string SQLSetOrderBy(std::string_view sql, std::string_view fieldList, const TSQLParserClass& parserClass) {
  std::string result(sql);
  std::string fields(fieldList);
  std::replace(fields.begin(), fields.end(), ';', ',');
  std::unique_ptr<TSQLParser> parser = parserClass.Create(sql);
  parser->SkipComments = true;
  parser->SkipBlanks = false;
  if (!ToOuterSelect(*parser)) return result;
  int64_t orderStart = 0, blankStart = 0;
  int32_t depth = 0, prevCode = 0;
  bool glueBlank = false;    // BY is directly followed by the list
  bool clauseGlued = false;  // a later clause directly follows the text
  std::string text;
  int32_t code = parser->GetNext(text);
  // Reads the next lexeme, keeping the code before it.
  auto next = [&] {
    prevCode = code;
    code = parser->GetNext(text);
    return code;
  };
  for (;;) {
    if (code == lkBlank) {
      if (blankStart == 0) blankStart = parser->PrevPos();
    } else {
      blankStart = 0;
      if (code == lxLeftBracket)
        ++depth;
      else if (code == lxRightBracket && depth > 0)
        --depth;
    }
    if (code == lxORDER && depth == 0) {
      if (fields.empty()) orderStart = (prevCode == lkBlank ? parser->PrevPrevPos() : parser->PrevPos()) + 1;
      if (next() == lkBlank) next();
      if (code == lxBY) {
        if (!fields.empty()) {
          glueBlank = !ReadBlank(*parser);
          orderStart = parser->CurrPos() + 1;
        }
        int32_t caseDepth = 0;
        bool endedAtKeyword = false;
        while (next() != lkEnd) {
          if (code == lxLeftBracket) {
            ++depth;
          } else if (code == lxRightBracket) {
            --depth;
          } else if (code == lxCASE) {
            ++caseDepth;
          } else if (code == lxEND) {
            --caseDepth;
          } else if (code >= 100 && code != lxDESC && caseDepth == 0 && depth == 0) {
            endedAtKeyword = true;
            break;
          }
        }
        // Keep the one character (normally a blank) in front of the keyword.
        if (endedAtKeyword) blankStart = parser->PrevPos() - 1;
        break;
      }
      orderStart = 0;
      continue;  // the lexeme after ORDER is looked at like any other
    }
    next();
    if (code == lkEnd) break;
    if (depth == 0 && parser->CompareClauses(code, lxORDER) > 0) {
      if (blankStart == 0) {
        blankStart = parser->PrevPos();
        clauseGlued = true;
      }
      break;
    }
  }
  if (code == lkEnd && prevCode == lxSemicolon) blankStart = parser->PrevPrevPos();
  if (blankStart == 0) blankStart = static_cast<int64_t>(result.size());
  if (orderStart > 0) DeleteRange(result, orderStart, blankStart);
  if (!fields.empty()) {
    if (orderStart == 0) {
      orderStart = blankStart + 1;
      fields = " ORDER BY " + fields;
      if (HoldsCarriageReturn(result, orderStart)) fields = "\n " + fields;
    } else if (glueBlank) {
      fields = " " + fields;
    }
    if (clauseGlued) fields += " ";
    InsertAt(result, orderStart, fields);
  }
  return result;
}

}  // namespace kx
