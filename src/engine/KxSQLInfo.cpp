/*
 * Decides when an SQL identifier needs quotes, converts names between quoted, unquoted and
 * server-case forms, and reads the tables and select items out of a SELECT. The name methods build
 * on IsQuotedWith and Quote and take the quotes and case from virtual methods, so overriding those
 * changes all of them. The two statement methods each take a fresh lexer from NewLexer and hand
 * one current lexeme (code and text) along by reference. What they find goes through NormalizeName
 * before it is stored in the caller's collection.
 */
#include "engine/KxSQLInfo.h"

#include <memory>

#include "core/KxFunctions.h"
#include "engine/KxProps.h"
#include "engine/KxTableInfo.h"

namespace kx {

namespace {

std::unique_ptr<TSQLInfo> gDefaultSQLInfo;

// Plain ASCII ranges, independent of the locale. A byte of an accented or multi-byte character is
// neither upper nor lower, so the base rules below make a name containing one need quotes.
bool IsUpperAscii(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool IsLowerAscii(char ch) { return ch >= 'a' && ch <= 'z'; }

// Both mixed cases return the text unchanged; only icUpper and icLower convert, and only ASCII
// letters.
std::string WithCase(std::string_view s, TIdentCase identCase) {
  std::string result(s);
  for (char& ch : result) {
    if (identCase == icUpper && IsLowerAscii(ch)) ch = static_cast<char>(ch - 'a' + 'A');
    if (identCase == icLower && IsUpperAscii(ch)) ch = static_cast<char>(ch - 'A' + 'a');
  }
  return result;
}

bool IsKeyword(int32_t code) { return code > 0 && !TParser::IsSymbolCode(code); }

bool IsTextIs(std::string_view text, std::string_view word) { return CompareValueNames(text, word) == 0; }

// Words that join the tables of a FROM list.  CROSS and NATURAL are no SQL
// keywords of the lexer and come as identifiers.
bool IsJoinWord(int32_t code, std::string_view text) {
  switch (code) {
    case 117: case 120: case 125: case 126: case 137: case 144:  // FULL INNER JOIN LEFT OUTER RIGHT
      return true;
    case lkIdent:
      return IsTextIs(text, "CROSS") || IsTextIs(text, "NATURAL");
    default:
      return false;
  }
}

constexpr int32_t lxAS = 102, lxON = 132, lxComma = 12, lxDot = 14, lxStar = 10;

// Where a FROM list ends outside brackets: a clause keyword of the dialect,
// a keyword of the statement's tail (FOR UPDATE, FETCH, LIMIT, LOCK,
// OFFSET) or a ";".
bool EndsTableList(const TSQLParser& lexer, int32_t code) {
  switch (code) {
    case lxFOR: case lxFETCH: case lxLIMIT: case lxLOCK: case lxOFFSET: case lxSemicolon:
      return true;
    default:
      return lexer.IsClauseLexem(code);
  }
}

// A lexeme after a table name that is not its alias.
bool IsNoTableAlias(const TSQLParser& lexer, int32_t code, std::string_view text) {
  return IsJoinWord(code, text) || code == lxON || EndsTableList(lexer, code) ||
         (code == lkIdent && IsTextIs(text, "USING"));
}

// The next lexeme; a quoted identifier takes in the quoted pieces that
// follow it without a gap, so that a doubled quote stays inside the name.
int32_t NextLexem(TSQLParser& lexer, std::string& text, char quote) {
  int32_t code = lexer.GetNext(text);
  // For "a""b" the lexer gives two quoted pieces, "a" and "b", which are joined again to "a""b",
  // the form IsQuotedWith accepts. The text must begin and end with the same character, so the
  // loop does nothing for a dialect whose left and right quotes differ.
  while (code == lkIdent && text.size() >= 2 && text.front() == quote && text.back() == quote &&
         lexer.GetChar(static_cast<int32_t>(lexer.CurrPos()) + 1) == quote) {
    std::string more;
    lexer.GetNext(more);
    text += more;
  }
  return code;
}

}  // namespace

TSQLInfo* DefaultSQLInfo() { return gDefaultSQLInfo.get(); }
// A repeated call destroys the former object, so pointers obtained earlier from DefaultSQLInfo
// would dangle.
void SQLInfoStartup() { gDefaultSQLInfo = std::make_unique<TSQLInfo>(nullptr); }
void SQLInfoShutdown() { gDefaultSQLInfo.reset(); }

void TSQLInfo::ParseColumnSuffix(TSQLParser&, int32_t&, std::string&) const {}

// A letter of the other case forces quotes because the server would fold it: under icUpper "Emp"
// needs them and "EMP" does not. Digits, "_" and "$" also force them in first place.
bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase identCase) const {
  switch (identCase) {
    case icUpper: return !IsUpperAscii(ch);
    case icLower: return !IsLowerAscii(ch);
    default: return !IsUpperAscii(ch) && !IsLowerAscii(ch);
  }
}

bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase identCase) const {
  if (ch == '$' || ch == '_' || (ch >= '0' && ch <= '9')) return false;
  // Goes through the virtual method, so a character that a dialect allows in first place is
  // allowed in later places too.
  return FirstCharQuotesNeed(ch, identCase);
}

void TSQLInfo::ParseTableSuffix(TSQLParser&, int32_t&, std::string&, std::string&) const {}

bool TSQLInfo::IsQuotedWith(std::string_view name, char left, char right) {
  if (name.size() < 2 || name.front() != left || name.back() != right) return false;
  const std::string_view inner = name.substr(1, name.size() - 2);
  // Closing quotes must come in pairs: a""b passes, a"b fails at the single one. Empty inner text
  // passes, so two bare quotes count as a quoted empty name.
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != right) continue;
    if (i + 1 >= inner.size() || inner[i + 1] != right) return false;
    ++i;
  }
  return true;
}

std::string TSQLInfo::Quote(std::string_view name, char left, char right) const {
  // Makes a second call harmless, as a name already quoted is not wrapped again. Otherwise a"b
  // becomes "a""b", and an empty name becomes "".
  if (IsQuotedWith(name, left, right)) return std::string(name);
  std::string result(1, left);
  for (char ch : name) {
    result += ch;
    if (ch == right) result += ch;
  }
  result += right;
  return result;
}

std::string TSQLInfo::UnQuote(std::string_view name) const {
  if (!IsQuoted(name)) return std::string(name);
  const char right = RightQuote();
  std::string result;
  const std::string_view inner = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // The skip cannot lose a character, because IsQuoted has already established that each closing
    // quote in here is followed by its twin.
    if (inner[i] == right) ++i;  // the second of a doubled pair
  }
  return result;
}

bool TSQLInfo::IsQuoted(std::string_view name) const { return IsQuotedWith(name, LeftQuote(), RightQuote()); }

bool TSQLInfo::QuotesNeeded(std::string_view name) const {
  if (name.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(name[0], identCase)) return true;
  for (size_t i = 1; i < name.size(); ++i)
    if (NextCharQuotesNeed(name[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::NormalizeName(std::string_view name, bool quote, bool unquote) const {
  return NormalizeNameWith(name, LeftQuote(), RightQuote(), quote, unquote);
}

std::string TSQLInfo::NormalizeNameWith(std::string_view name, char left, char right, bool quote,
                                        bool unquote) const {
  if (name.empty()) return std::string();
  size_t separator = std::string_view::npos;
  if (name[0] == left) {
    // The quoted first part ends at its closing quote; a doubled quote
    // inside it closes nothing.
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] != right) continue;
      if (i + 1 < name.size() && name[i + 1] == right && right != '.') {
        ++i;
        continue;
      }
      if (i + 1 < name.size() && name[i + 1] == '.') separator = i + 1;
      break;
    }
  } else {
    separator = name.find('.');
  }
  // Handles the first part and recurses on the rest, so each call below this point sees one part.
  // Empty parts return empty and keep their dots: db..t stays db..t.
  if (separator != std::string_view::npos)
    return NormalizeNameWith(name.substr(0, separator), left, right, quote, unquote) + "." +
           NormalizeNameWith(name.substr(separator + 1), left, right, quote, unquote);

  std::string part(name);
  // The case is changed before QuotesNeeded is asked. Under icUpper emp becomes EMP and then needs
  // no quotes, while the quoted "emp" keeps its case and its quotes.
  if (!quote && !IsQuoted(part)) part = WithCase(part, IdentCase());
  if (unquote || (!quote && !QuotesNeeded(part))) {
    part = UnQuote(part);
    // With both flags set the quotes are reduced to those needed: under icUpper "EMP" comes out as
    // EMP, but "emp" is quoted again.
    if (quote && QuotesNeeded(part)) part = Quote(part, left, right);
    return part;
  }
  return Quote(part, left, right);
}

TSQLObjectName TSQLInfo::SplitObjectName(std::string_view name) const {
  TSQLObjectName result;
  std::string* parts[] = {&result.Name, &result.Schema, &result.Catalog};
  size_t partIndex = 0;
  bool inQuotes = false;
  size_t end = name.size();  // one past the current part
  // Runs from the end because the object name comes last and the leading parts are optional: s.t
  // fills Name with t, then Schema with s. Going backwards a right quote opens and a left quote
  // closes; a doubled quote closes and reopens at once, so dots inside quotes do not cut.
  for (size_t i = name.size(); i-- > 0;) {
    const char ch = name[i];
    if (!inQuotes && ch == RightQuote())
      inQuotes = true;
    else if (inQuotes && ch == LeftQuote())
      inQuotes = false;
    const bool dot = !inQuotes && ch == '.';
    if (!dot && i != 0) continue;
    const size_t start = dot ? i + 1 : 0;
    if (partIndex < 3) *parts[partIndex++] = std::string(name.substr(start, end - start));
    end = i;
  }
  return result;
}

std::string TSQLInfo::NormalizeNameParts(const std::vector<std::string>& parts, bool normalize,
                                         std::string_view separator) const {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += separator;
    result += normalize ? NormalizeName(parts[i], false, false) : parts[i];
  }
  return result;
}

void TSQLInfo::SplitAndNormalizeName(std::string_view text, std::vector<std::string>& list, bool normalize) const {
  const std::string trimmed = TrimText(text);
  list.clear();
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece like
  // a separator.
  for (size_t i = 0; i <= trimmed.size(); ++i) {
    if (i < trimmed.size() && trimmed[i] != ',' && trimmed[i] != ';') continue;
    std::string piece = TrimText(std::string_view(trimmed).substr(start, i - start));
    if (normalize) piece = NormalizeName(piece, false, true);
    // Tested after normalising, so a piece that is only a pair of quotes is dropped as well.
    if (!piece.empty()) list.push_back(std::move(piece));
    start = i + 1;
  }
}

std::unique_ptr<TSQLParser> TSQLInfo::NewLexer(std::string_view sql) const {
  if (!FParserClass) AccessAssertionFailure();
  std::unique_ptr<TSQLParser> lexer = FParserClass->Create(sql);
  // The parse loops have no case for comment lexemes, so the lexer must leave them out.
  lexer->SkipComments = true;
  return lexer;
}

// Stops with code still on the matching ")", which the caller has to step over, or on lkEnd when
// the brackets do not balance. For "()" it returns at once without reading.
void TSQLInfo::SkipBracketed(TSQLParser& lexer, int32_t& code, std::string& text) {
  int32_t depth = 1;
  while (code != lkEnd) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket && --depth == 0) break;
    code = lexer.GetNext(text);
  }
}

void TSQLInfo::ParseTablesInfo(std::string_view sql, TKxTablesInfo& tables) const {
  // Created before BeginUpdate, so a failure here leaves no update open on the caller's
  // collection.
  std::unique_ptr<TSQLParser> lexer = NewLexer(sql);
  tables.BeginUpdate();
  try {
    int32_t code = lexer->ToLexemOf({lxWITH, lxSELECT});
    if (code == lxWITH) code = lexer->ToLexem(lxSELECT, true);
    if (code == lxSELECT && lexer->ToLexem(lxFROM, true) == lxFROM) {
      std::string text;
      code = NextLexem(*lexer, text, LeftQuote());
      ParseTableList(*lexer, code, text, false, tables);
    }
  } catch (...) {
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
}

void TSQLInfo::ParseTableList(TSQLParser& lexer, int32_t& code, std::string& text, bool insideBrackets,
                              TKxTablesInfo& tables) const {
  // A ")" ends the list at either level, and code stays on the lexeme that ended it. Clause words
  // end it only outside brackets.
  auto endsList = [&] {
    return code == lkEnd || code == lxRightBracket || (!insideBrackets && EndsTableList(lexer, code));
  };
  while (!endsList()) {
    if (code == lxComma || IsJoinWord(code, text)) {
      code = NextLexem(lexer, text, LeftQuote());
      continue;
    }
    if (code == lxLeftBracket) {
      code = NextLexem(lexer, text, LeftQuote());
      if (code == lxSELECT || code == lxWITH) {
        SkipBracketed(lexer, code, text);
      } else {
        ParseTableList(lexer, code, text, true, tables);
      }
      // Both branches above stop on the closing bracket; it is passed here, or the loop would take
      // it for the end of the outer list.
      if (code == lxRightBracket) code = NextLexem(lexer, text, LeftQuote());
    } else {
      std::string name;
      while (code == lkIdent || IsKeyword(code)) {
        // The first part may be any keyword, but after a dot a join or clause word stops the name.
        if (!name.empty() && IsNoTableAlias(lexer, code, text)) break;
        name += text;
        code = NextLexem(lexer, text, LeftQuote());
        if (code != lxDot) break;
        name += '.';
        code = NextLexem(lexer, text, LeftQuote());
      }
      if (AsBeforeTableAlias() && code == lxAS) code = NextLexem(lexer, text, LeftQuote());
      ParseTableSuffix(lexer, code, text, name);
      std::string alias;
      if (code == lkIdent || IsKeyword(code)) {
        if (!IsNoTableAlias(lexer, code, text)) {
          alias = text;
          code = NextLexem(lexer, text, LeftQuote());
        }
      }
      // A "(" here means a table function such as f(x), which is not recorded; its arguments are
      // skipped below.
      if (code != lxLeftBracket && !name.empty()) {
        name = NormalizeName(name, false, false);
        alias = NormalizeName(alias, false, false);
        // Name and alias are compared together and in normalised form, so "emp a, emp b" gives two
        // entries while a repeated pair is added once.
        if (!tables.FindByNameAndAlias(name, alias, true)) {
          TKxTableInfo* table = tables.Add();
          table->SetTableName(name);
          table->SetTableAlias(alias);
        }
      }
    }
    // The rest of this table reference: ON conditions, a table function's
    // arguments, a sub-select's alias.
    while (!endsList() && code != lxComma && !IsJoinWord(code, text)) {
      if (code == lxLeftBracket) {
        code = NextLexem(lexer, text, LeftQuote());
        SkipBracketed(lexer, code, text);
      }
      // Also steps over the ")" that SkipBracketed stopped on, which endsList would otherwise take
      // for the end of the list.
      if (code != lkEnd) code = NextLexem(lexer, text, LeftQuote());
    }
  }
}

void TSQLInfo::ParseColumnsInfo(std::string_view sql, TKxColumnsInfo& columns) const {
  std::unique_ptr<TSQLParser> lexer = NewLexer(sql);
  // The quotes must stay in the text: NextLexem joins doubled quotes by them, and IsQuoted below
  // tells a quoted name from a function.
  lexer->KeepQuotes = true;
  int32_t code = lexer->ToLexemOf({lxWITH, lxSELECT});
  if (code == lkEnd) return;
  // Puts the SELECT back so that the search below finds it; after a WITH the search simply goes on
  // from there.
  if (code != lxWITH) lexer->Back();
  if (lexer->ToLexem(lxSELECT, true) != lxSELECT) return;

  auto isName = [](int32_t c) { return c == lkIdent || (IsKeyword(c) && c != lxFROM); };
  std::string text;
  for (;;) {
    code = NextLexem(*lexer, text, LeftQuote());
    if (lexer->IsSelectModifier(code)) code = NextLexem(*lexer, text, LeftQuote());

    std::string name, table, alias, expr;
    bool isExpr = false;
    int32_t prev = lkEnd;
    if (isName(code) || code == lxStar) {
      name = text;
      int parts = 1;
      prev = code;
      code = NextLexem(*lexer, text, LeftQuote());
      // Each further part moves the former name into table: a.b.c ends with table a.b and name c,
      // and t.* with table t and name *.
      while (code == lxDot && parts < 4) {
        code = NextLexem(*lexer, text, LeftQuote());
        if (!isName(code) && code != lxStar) {
          // "t." followed by something else: an expression.
          expr = (table.empty() ? "" : table + ".") + name + ".";
          isExpr = true;
          break;
        }
        table = table.empty() ? name : table + "." + name;
        name = text;
        ++parts;
        prev = code;
        code = NextLexem(*lexer, text, LeftQuote());
      }
      if (!isExpr) {
        ParseColumnSuffix(*lexer, code, text);
        // AS must be tested first, since isName accepts it as a keyword and would make it the
        // alias.
        if (code == lxAS) {
          code = NextLexem(*lexer, text, LeftQuote());
          alias = text;
          prev = code;
          code = NextLexem(*lexer, text, LeftQuote());
        } else if (isName(code) && !lexer->IsClauseLexem(code)) {
          alias = text;
          prev = code;
          code = NextLexem(*lexer, text, LeftQuote());
        }
      }
    }

    // Anything more before the item's end makes it an expression.
    int32_t depth = 0;
    if (code != lkEnd && code != lxComma && code != lxFROM) {
      if (!isExpr) expr = table.empty() ? name : table + "." + name;
      isExpr = true;
      std::string candidate = alias;
      // Commas and FROM inside brackets belong to the item, as in extract(year from d). Only the
      // outermost brackets reach expr and their contents are dropped, so count(x) n gives expr
      // count() and alias n.
      while (code != lkEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
        if (code == lxLeftBracket) {
          if (depth == 0) expr += candidate + text;
          if (depth == 0) candidate.clear();
          ++depth;
        } else if (code == lxRightBracket) {
          if (depth > 0) --depth;
          if (depth == 0) expr += text;
        } else if (depth == 0 && code != lxAS) {
          // A word can be an alias only after a finished operand. In a+b c, b follows an operator
          // and joins expr, while c follows b and is held in candidate. If more text comes, the
          // candidate is moved into expr; if the item ends, it is the alias.
          const bool follows = prev == lkIdent || prev == lkNumber || prev == lkString || IsKeyword(prev) ||
                               prev == lxRightBracket;
          expr += candidate;
          candidate.clear();
          if ((code == lkIdent || IsKeyword(code)) && follows)
            candidate = text;
          else
            expr += text;
        }
        prev = code;
        code = NextLexem(*lexer, text, LeftQuote());
      }
      alias = candidate;
    }
    // An unquoted, unqualified name may be a function or constant written without brackets; it is
    // then stored as an expression, keeping its alias.
    if (!isExpr && table.empty() && !name.empty() && !IsQuoted(name)) {
      const std::string upper = WithCase(name, icUpper);
      if (ParserClass()->IsFunctionOrConst(upper)) {
        isExpr = true;
        expr = name;
      }
    }

    // Reached only when the item had no lexeme at all, since a literal such as 1 has already
    // become an expression. An empty item between commas adds no column.
    if (!isExpr && name.empty()) {
      if (code != lxComma) break;
      continue;
    }
    TKxColumnInfo* column = columns.Add();
    if (isExpr) {
      column->Expr = expr;
    } else {
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    // Items are not matched to the tables of the FROM list here, so no index is known yet.
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);
    if (code != lxComma) break;
  }
}

}  // namespace kx
