// The statement handle: preparation (statement kind, placeholders,
// RETURNING, text rewriting) and the registration of binds and defines.
#include "oracle/direct/OraNetStatement.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxCollation.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetSupport.h"
#include "oracle/engine/OraParser.h"

namespace kx {

namespace {

// Lexeme codes of the Oracle lexer read here besides those its headers name.
constexpr int32_t kTextLexColon = 16;
constexpr int32_t kTextLexBegin = 103;
constexpr int32_t kTextLexDelete = 108;
constexpr int32_t kTextLexInsert = 121;
constexpr int32_t kTextLexReturning = 143;
constexpr int32_t kTextLexUpdate = 153;
// Keyword codes start here; lower positive codes are symbols.
constexpr int32_t kTextLexFirstKeyword = 100;

// The first lexeme that is not "(" decides the kind.
struct TTextKindOf {
  int32_t Lexeme;
  TNetStatementKind Kind;
};
constexpr TTextKindOf kTextKinds[] = {
    {kTextLexBegin, skBegin},   {lxDECLARE, skDeclare}, {kTextLexDelete, skDelete}, {kTextLexInsert, skInsert},
    {lxSELECT, skQuery},        {lxWITH, skQuery},      {kTextLexUpdate, skUpdate}, {lxMERGE, skUpdate},
    {lxALTER, skAlter},         {lxCREATE, skCreate},   {lxEXPLAIN, skExplain},
};

// DML with RETURNING is sent as is from this TTC version on; below, it is
// wrapped into a PL/SQL block.
constexpr uint8_t kTextReturningTtcVersion = 8;
// National literals are rewritten as U'' literals for servers from this
// version number on.
constexpr uint16_t kTextNationalLiteralVersion = 10000;

// A placeholder name or position no bind answers.
constexpr int32_t kTextBadBindCode = 1036;
constexpr const char* STextBadBind = "ORA-01036: illegal variable name/number\n";

// The most columns a select list holds (Oracle's limit with extended
// columns): a define position beyond it can only be a caller's mistake.
constexpr uint32_t kTextMaxDefinePosition = 4096;

// One item the rewriting replaces: a placeholder (offset of its ":" to the
// last character of its name), a national literal (offset of the character
// before its opening quote to its closing quote) or a national q-quoted
// literal (its "n" to its final quote, and where its body lies).
enum class TTextMarkKind { Placeholder, National, NationalQQuote };
struct TTextMark {
  size_t Start;
  size_t End;
  TTextMarkKind Kind;
  size_t BodyStart = 0;
  size_t BodyLength = 0;
};

void SetUpTextParser(TOraParser& parser) {
  parser.SkipComments = true;
  // With the quotes kept a string's text is its source, so its length
  // gives its start.
  parser.KeepQuotes = true;
}

// 0-based offset of the first character of the lexeme just read, whose
// source is `text` long.
size_t TextLexemeStart(const TOraParser& parser, const std::string& text) {
  return static_cast<size_t>(parser.CurrPos()) - text.size();
}

bool IsTextBlank(char ch) { return static_cast<unsigned char>(ch) <= 32; }

// Drops a final ";" (and the blanks around it) of a text about to be
// wrapped into a block, which ends its statement itself.
std::string WithoutFinalTextSemicolon(std::string text) {
  while (!text.empty() && IsTextBlank(text.back())) text.pop_back();
  if (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

bool IsNationalLiteralPrefix(int32_t code, const std::string& text) {
  return code == lkIdent && text.size() == 1 && (text[0] == 'N' || text[0] == 'n');
}

bool IsNationalQQuote(int32_t code, const std::string& text) {
  return code == lkString && text.size() >= 2 && (text[0] == 'N' || text[0] == 'n') &&
         (text[1] == 'Q' || text[1] == 'q');
}

bool IsClosedStringLexeme(int32_t code, const std::string& text) {
  return code == lkString && text.size() >= 2 && text.front() == '\'' && text.back() == '\'';
}

// The contents of a national literal as the server reads a U'' literal:
// every UTF-16 unit above 127, and the backslash that would otherwise start
// an escape, as "\" and four upper-case hexadecimal digits; with
// `doubleQuotes` (the body of a q-quoted literal) each quote is doubled.
void AppendUnicodeEscaped(std::string& out, std::u16string_view units, bool doubleQuotes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char16_t unit : units) {
    if (unit <= 127 && unit != u'\\') {
      out += static_cast<char>(unit);
      if (doubleQuotes && unit == u'\'') out += '\'';
      continue;
    }
    out += '\\';
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  }
}

void AppendTextNumber(std::string& out, size_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

// What the bind calls store on a bind; its character-set choices return to
// the session's.
void StoreCallerBind(TNetBind& bind, void* valuePtr, int32_t valueSize, uint16_t dataType, void* indicatorPtr,
              void* lengthPtr, uint32_t maxArrayLength, uint32_t* currentElementsPtr) {
  bind.DataType = dataType;
  bind.ValuePtr = valuePtr;
  bind.ValueSize = valueSize;
  bind.IndicatorPtr = static_cast<int16_t*>(indicatorPtr);
  bind.LengthPtr = static_cast<uint16_t*>(lengthPtr);
  bind.MaxArrayLength = maxArrayLength;
  bind.CurrentElementsPtr = currentElementsPtr;
  bind.CharsetId = 0;
  bind.CharsetForm = 0;
}

int32_t RefuseUnknownBind(TNetErrorHandle* errorHandle) {
  if (errorHandle) errorHandle->SetError(kTextBadBindCode, STextBadBind);
  return OCI_ERROR;
}

// What the placeholder scan found besides the binds it made.
struct TTextScan {
  std::vector<TTextMark> Marks;
  bool QuotedNames = false;
  bool NationalLiterals = false;
};

// Reads the statement's text from the parser's start: makes a bind per
// placeholder (one per name in PL/SQL) and marks what the rewriting may
// replace.  CREATE ends the scan: DDL and trigger bodies hold none.
TTextScan ScanStatementText(TNetStatement& statement, TOraParser& parser, bool replaceNational) {
  TTextScan scan;
  const bool plsql = statement.IsPlsql();
  // The first bind of each name is a distinct bind: a few are searched in
  // turn, past kLinearNames through names upper-cased (ASCII letters), and
  // then for a quoted name through its unquoted form and the reverse (:"A"
  // and :a are one placeholder).
  constexpr size_t kLinearNames = 16;
  std::unordered_map<std::string, TNetBind*> byName;
  auto firstOfName = [&](const std::string& name) -> TNetBind* {
    if (byName.empty() && statement.DistinctBinds.size() <= kLinearNames) {
      for (TNetBind* bind : statement.DistinctBinds)
        if (OraSamePlaceholderName(bind->Name, name)) return bind;
      return nullptr;
    }
    if (byName.empty())
      for (TNetBind* bind : statement.DistinctBinds) byName.emplace(UpperCaseAscii(bind->Name), bind);
    auto found = byName.find(UpperCaseAscii(name));
    if (found != byName.end()) return found->second;
    const bool quoted = name.front() == '"';
    std::string other = quoted ? name.substr(1, name.size() - (name.size() > 1 && name.back() == '"' ? 2 : 1))
                               : "\"" + UpperCaseAscii(name) + "\"";
    found = byName.find(UpperCaseAscii(other));
    return found != byName.end() && OraSamePlaceholderName(found->second->Name, name) ? found->second : nullptr;
  };
  std::string lexeme;
  int32_t code = parser.GetNext(lexeme);
  while (code != lkEnd && code != lxCREATE) {
    if (code == kTextLexColon) {
      const size_t colonAt = static_cast<size_t>(parser.CurrPos()) - 1;
      code = parser.GetNext(lexeme);
      if (code != lkIdent && code != lkNumber && code < kTextLexFirstKeyword) continue;
      if (plsql) {
        scan.Marks.push_back({colonAt, static_cast<size_t>(parser.CurrPos()) - 1, TTextMarkKind::Placeholder});
        if (lexeme.front() == '"') scan.QuotedNames = true;
      }
      TNetBind* const first = firstOfName(lexeme);
      TNetBind* bind = first;
      if (!bind || !plsql) {
        statement.Binds.push_back(std::make_unique<TNetBind>(&statement));
        bind = statement.Binds.back().get();
        bind->Name = lexeme;
        if (!first) {
          statement.DistinctBinds.push_back(bind);
          if (!byName.empty()) byName.emplace(UpperCaseAscii(lexeme), bind);
        }
      }
      statement.PlaceholderOrder.push_back(bind);
    } else if (IsNationalLiteralPrefix(code, lexeme)) {
      // N'...', and the pieces the lexer splits a literal into at a doubled
      // quote, each starting where the one before ended.
      size_t expectedStart = static_cast<size_t>(parser.CurrPos());
      size_t before = expectedStart - 1;
      code = parser.GetNext(lexeme);
      while (IsClosedStringLexeme(code, lexeme) && TextLexemeStart(parser, lexeme) == expectedStart) {
        if (replaceNational) {
          scan.Marks.push_back({before, static_cast<size_t>(parser.CurrPos()) - 1, TTextMarkKind::National});
          scan.NationalLiterals = true;
        }
        before = static_cast<size_t>(parser.CurrPos()) - 1;
        expectedStart = before + 1;
        code = parser.GetNext(lexeme);
      }
      continue;
    } else if (replaceNational && IsNationalQQuote(code, lexeme)) {
      // nq'<d>...<d>': one literal whatever its body holds; an unclosed one
      // is left as written.
      std::string_view body;
      if (TParser::QQuoteBody(lexeme, body)) {
        const size_t start = TextLexemeStart(parser, lexeme);
        scan.Marks.push_back({start, start + lexeme.size() - 1, TTextMarkKind::NationalQQuote,
                              start + static_cast<size_t>(body.data() - lexeme.data()), body.size()});
        scan.NationalLiterals = true;
      }
    }
    code = parser.GetNext(lexeme);
  }
  return scan;
}

// The statement's text with the marked items replaced: national literals
// as escaped U'' literals, placeholders as :p and their bind's number when
// a name is quoted (else as written).
std::string RewrittenStatementText(const TNetStatement& statement, const TTextScan& scan) {
  const std::string& text = statement.SqlText;
  std::unordered_map<const TNetBind*, size_t> numbers;
  if (scan.QuotedNames)
    for (size_t i = 0; i < statement.Binds.size(); ++i) numbers.emplace(statement.Binds[i].get(), i + 1);
  std::string rewritten;
  size_t from = 0;
  size_t placeholder = 0;
  for (const TTextMark& mark : scan.Marks) {
    // A piece of a split literal starts on the closing quote of the piece
    // before it, which is written already.
    if (mark.Start > from) rewritten.append(text, from, mark.Start - from);
    const char dropped = text[mark.Start];
    if (mark.Kind == TTextMarkKind::National) {
      rewritten += dropped == 'N' || dropped == 'n' ? "U'" : "'";
      const std::string_view contents(text.data() + mark.Start + 2, mark.End - mark.Start - 2);
      AppendUnicodeEscaped(rewritten, DecodeUtf8(contents), false);
      rewritten += '\'';
    } else if (mark.Kind == TTextMarkKind::NationalQQuote) {
      // The same literal as an ordinary U'' one: its quotes doubled.
      rewritten += "U'";
      AppendUnicodeEscaped(rewritten, DecodeUtf8(std::string_view(text).substr(mark.BodyStart, mark.BodyLength)),
                           true);
      rewritten += '\'';
    } else if (scan.QuotedNames) {
      rewritten += ":p";
      AppendTextNumber(rewritten, numbers.at(statement.PlaceholderOrder[placeholder++]));
    } else {
      rewritten.append(text, mark.Start, mark.End - mark.Start + 1);
    }
    from = mark.End + 1;
  }
  if (from < text.size()) rewritten.append(text, from);
  return rewritten;
}

// Texts up to this length are kept for their next preparation: a longer one
// is rarely prepared twice in a row and would be held twice.
constexpr size_t kTextKeptPreparationMax = 32 * 1024;

// The index of each bind of `refs` in `binds`, which holds them all.  The
// k-th is mostly bind k (each placeholder of SQL, each name of PL/SQL has
// a bind of its own), looked at first.
std::vector<uint32_t> BindIndexes(const TNetBindList& binds, const TNetBindRefs& refs) {
  std::vector<uint32_t> indexes;
  indexes.reserve(refs.size());
  for (size_t k = 0; k < refs.size(); ++k) {
    size_t i = k < binds.size() && binds[k].get() == refs[k] ? k : 0;
    while (i + 1 < binds.size() && binds[i].get() != refs[k]) ++i;
    indexes.push_back(static_cast<uint32_t>(i));
  }
  return indexes;
}

// Forgets what an earlier preparation found.
void ClearPreparation(TNetStatement& statement) {
  statement.Columns.clear();
  statement.Defines.clear();
  statement.PlaceholderOrder.clear();
  statement.DistinctBinds.clear();
  statement.Binds.clear();
  statement.RowCache.Reset();
  statement.Parsed = false;
  statement.Returning = false;
  statement.StatementKind = skUnknown;
}

}  // namespace

// ---- Preparation

int32_t TNetStatement::Prepare(TNetErrorHandle* errorHandle) {
  try {
    ClearPreparation(*this);

    const TNetEnvironmentHandle* environment = OwnerEnvironment();
    const bool replaceNational = environment && environment->NCharLiteralReplace && ServiceContext &&
                                 ServiceContext->VersionNumber >= kTextNationalLiteralVersion;
    // Only a text prepared for a session is kept, for that session.
    const bool keep = ServiceContext && SqlText.size() <= kTextKeptPreparationMax;
    if (keep) {
      std::lock_guard<std::mutex> lock(ServiceContext->PreparedTextLock);
      const TNetPreparedText* kept = ServiceContext->LastPreparedText.get();
      if (kept && kept->Source == SqlText && kept->TtcVersion == ServiceContext->TtcVersion &&
          kept->ReplaceNational == replaceNational) {
        SqlText = kept->Text;
        StatementKind = kept->Kind;
        Returning = kept->Returning;
        Binds.reserve(kept->BindNames.size());
        for (const std::string& name : kept->BindNames) {
          Binds.push_back(std::make_unique<TNetBind>(this));
          Binds.back()->Name = name;
        }
        for (const uint32_t i : kept->Distinct) DistinctBinds.push_back(Binds[i].get());
        for (const uint32_t i : kept->Order) PlaceholderOrder.push_back(Binds[i].get());
        return OCI_SUCCESS;
      }
    }
    std::string source = keep ? SqlText : std::string();

    TOraParser parser(SqlText);
    SetUpTextParser(parser);
    bool wrapped = false;
    std::string lexeme;
    int32_t code = parser.GetNext(lexeme);
    while (code == lxLeftBracket) code = parser.GetNext(lexeme);
    for (const TTextKindOf& kind : kTextKinds)
      if (kind.Lexeme == code) StatementKind = kind.Kind;

    if ((StatementKind == skUpdate || StatementKind == skDelete || StatementKind == skInsert) &&
        parser.ToLexem(kTextLexReturning) != 0) {
      // Without a service context (prepared through DirectOCIStmtPrepare
      // before any execution) the session is taken as a current one.
      if (!ServiceContext || ServiceContext->TtcVersion >= kTextReturningTtcVersion) {
        Returning = true;
      } else {
        // The statement's text ends on a line of its own, so that a line
        // comment at its end leaves the block's end alone.
        StatementKind = skBegin;
        SqlText = "begin " + WithoutFinalTextSemicolon(std::move(SqlText)) + "\n; end;";
        wrapped = true;
      }
    }

    // The scan reads the text from its start; a wrapped text anew.
    if (wrapped)
      parser.SetText(SqlText);
    else
      parser.ToBegin();
    const TTextScan scan = ScanStatementText(*this, parser, replaceNational);
    if (!scan.Marks.empty() && (scan.QuotedNames || scan.NationalLiterals)) {
      // The text is UTF-8 whatever the session's set: it is converted on
      // its way to the wire.
      SqlText = RewrittenStatementText(*this, scan);
    }

    if (StatementKind >= skQuery && StatementKind <= skInsert) {
      auto last = std::find_if_not(SqlText.rbegin(), SqlText.rend(), IsTextBlank);
      if (last != SqlText.rend() && *last == ';') *last = ' ';
    }
    if (keep) {
      auto kept = std::make_unique<TNetPreparedText>();
      kept->Source = std::move(source);
      kept->TtcVersion = ServiceContext->TtcVersion;
      kept->ReplaceNational = replaceNational;
      kept->Text = SqlText;
      kept->Kind = StatementKind;
      kept->Returning = Returning;
      kept->BindNames.reserve(Binds.size());
      for (const std::unique_ptr<TNetBind>& bind : Binds) kept->BindNames.push_back(bind->Name);
      kept->Distinct = BindIndexes(Binds, DistinctBinds);
      kept->Order = BindIndexes(Binds, PlaceholderOrder);
      std::lock_guard<std::mutex> lock(ServiceContext->PreparedTextLock);
      ServiceContext->LastPreparedText = std::move(kept);
    }
    return OCI_SUCCESS;
  } catch (...) {
    if (ServiceContext) return ServiceContext->MapException(std::current_exception(), errorHandle, nullptr);
    return MapException(std::current_exception(), errorHandle, {});
  }
}

void TNetStatement::PrepareBlock(std::span<const std::string_view> placeholders) {
  ClearPreparation(*this);
  StatementKind = skBegin;
  // In PL/SQL every occurrence of a name shares the first one's bind.
  for (const std::string_view name : placeholders) {
    const std::string upper = UpperCaseAscii(name);
    auto same = std::find_if(DistinctBinds.begin(), DistinctBinds.end(),
                             [&](const TNetBind* bind) { return UpperCaseAscii(bind->Name) == upper; });
    if (same == DistinctBinds.end()) {
      Binds.push_back(std::make_unique<TNetBind>(this));
      Binds.back()->Name = std::string(name);
      DistinctBinds.push_back(Binds.back().get());
      same = DistinctBinds.end() - 1;
    }
    PlaceholderOrder.push_back(*same);
  }
}

// ---- Registration

int32_t TNetStatement::BindByName(TNetErrorHandle* errorHandle, TNetBind** bind, const void* name,
                                  int32_t nameLength, void* valuePtr, int32_t valueSize, uint16_t dataType,
                                  void* indicatorPtr, void* lengthPtr, uint32_t maxArrayLength,
                                  uint32_t* currentElementsPtr) {
  std::string wanted = ReadCallerText(Utf16(), name, nameLength > 0 ? static_cast<size_t>(nameLength) : 0);
  // Callers may name the placeholder with its colon.
  if (!wanted.empty() && wanted.front() == ':') wanted.erase(0, 1);
  // In SQL every occurrence of the name is a bind position of its own: the
  // later ones follow the first, the one the caller gets (a block has one
  // bind per name).
  TNetBind* first = nullptr;
  for (const std::unique_ptr<TNetBind>& item : Binds) {
    if (!OraSamePlaceholderName(item->Name, wanted)) continue;
    if (!first) {
      first = item.get();
      first->SameNameAs = nullptr;
      StoreCallerBind(*first, valuePtr, valueSize, dataType, indicatorPtr, lengthPtr, maxArrayLength,
                      currentElementsPtr);
    } else {
      item->SameNameAs = first;
    }
  }
  if (!first) return RefuseUnknownBind(errorHandle);
  ExecutedBefore = false;
  if (bind) *bind = first;
  return OCI_SUCCESS;
}

void TNetStatement::FollowNamedBinds() {
  for (const std::unique_ptr<TNetBind>& bind : Binds)
    if (bind->SameNameAs) bind->TakeCallerSettings(*bind->SameNameAs);
}

int32_t TNetStatement::BindByPos(TNetErrorHandle* errorHandle, TNetBind** bind, uint32_t position, void* valuePtr,
                                 int32_t valueSize, uint16_t dataType, void* indicatorPtr, void* lengthPtr,
                                 uint32_t maxArrayLength, uint32_t* currentElementsPtr) {
  if (position == 0 || position > PlaceholderOrder.size()) return RefuseUnknownBind(errorHandle);
  ExecutedBefore = false;
  TNetBind* found = PlaceholderOrder[position - 1];
  found->SameNameAs = nullptr;
  StoreCallerBind(*found, valuePtr, valueSize, dataType, indicatorPtr, lengthPtr, maxArrayLength, currentElementsPtr);
  if (bind) *bind = found;
  return OCI_SUCCESS;
}

int32_t TNetStatement::DefineByPos(TNetDefine** define, uint32_t position, void* valuePtr, int32_t valueSize,
                                   uint16_t dataType, void* indicatorPtr, void* lengthPtr) {
  if (position == 0 || position > kTextMaxDefinePosition) return OCI_ERROR;
  ExecutedBefore = false;
  if (Defines.size() < position) Defines.resize(position);
  std::unique_ptr<TNetDefine>& entry = Defines[position - 1];
  if (!entry) entry = std::make_unique<TNetDefine>(this);
  entry->Discard = false;
  entry->DataType = dataType;
  entry->ValuePtr = valuePtr;
  entry->ValueSize = valueSize;
  entry->IndicatorPtr = static_cast<int16_t*>(indicatorPtr);
  entry->LengthPtr = static_cast<uint16_t*>(lengthPtr);
  // A text define that names no form (the Oracle 7 calls have none) over a
  // national column reads its text as the national text it arrives as.
  const bool text = dataType == kNetTypeVarchar2 || dataType == kNetTypeString ||
                    dataType == kNetTypeChar || dataType == kNetTypeCharZ;
  if (text && entry->CharsetForm == 0 && position <= Columns.size() && Columns[position - 1] &&
      Columns[position - 1]->CharsetForm == 2)
    entry->CharsetForm = 2;
  if (define) *define = entry.get();
  return OCI_SUCCESS;
}

}  // namespace kx
