#include "oracle/engine/OraParser.h"

#include <utility>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"

namespace kx {

namespace {

std::unique_ptr<TLexemList> gOraKeywordLexems;
std::unique_ptr<TClauseList> gOraClauses;

constexpr int32_t lxOraDot = 14;    // "." of the SQL symbol list
constexpr int32_t lxOraSlash = 15;  // "/" of the SQL symbol list
constexpr int32_t lxOraEquals = 19; // "=" of the SQL symbol list
constexpr int32_t lxOraFirstKeyword = 100;

// Where the reading of a wrapped unit's header stands: each state names
// what was read last.  hsNone: the text is no wrapped unit, or its header
// was read to the end.
enum THeaderState : int32_t {
  hsNone,
  hsStart,        // nothing yet: CREATE must come
  hsCreate,       // CREATE
  hsOr,           // CREATE OR
  hsReplace,      // CREATE OR REPLACE
  hsEdition,      // EDITIONABLE or NONEDITIONABLE
  hsKindOrBody,   // PACKAGE or TYPE, which BODY may follow
  hsKind,         // the unit's kind (with its BODY)
  hsIf,           // IF
  hsIfNot,        // IF NOT
  hsExists,       // IF NOT EXISTS: the name must come
  hsName,         // the first part of the name
  hsSchemaDot,    // schema "."
  hsClauses,      // the whole name, or a clause after it
  hsClauseString, // OID or TIMESTAMP: a string must come
  hsSharing,      // SHARING
  hsSharingIs,    // SHARING =
  hsExtended,     // SHARING = EXTENDED
};

// An unquoted word, keyword or not.
bool IsPlainWord(int32_t code, const std::string& text) {
  return code >= lxOraFirstKeyword || (code == lkIdent && !text.empty() && text.front() != '"');
}

// A part of a unit's name: a word, keyword or not, or a quoted name.
bool IsNamePart(int32_t code) { return code >= lxOraFirstKeyword || code == lkIdent; }

// The state after the unit's kind; hsNone when the word names no kind.
THeaderState KindState(int32_t code, const std::string& text) {
  if (!IsPlainWord(code, text)) return hsNone;
  if (SameTextAscii(text, "PACKAGE") || SameTextAscii(text, "TYPE")) return hsKindOrBody;
  for (const char* kind : {"PROCEDURE", "FUNCTION", "TRIGGER", "LIBRARY"})
    if (SameTextAscii(text, kind)) return hsKind;
  return hsNone;
}

// The words Oracle adds to the SQL keywords.  1004 and 1028 belong to no
// word.
constexpr std::pair<const char*, int32_t> kOraWords[] = {
    {"ALTER", lxALTER},      {"BODY", 1001},       {"CONNECT", lxCONNECT}, {"CREATE", lxCREATE},
    {"DECLARE", lxDECLARE},  {"DEFINE", 1005},     {"DISCONNECT", 1006},   {"EDITIONABLE", 1007},
    {"EXEC", lxEXEC},        {"EXIT", 1009},       {"EXPLAIN", lxEXPLAIN}, {"FUNCTION", 1011},
    {"JAVA", 1012},          {"MERGE", lxMERGE},   {"NONEDITIONABLE", 1014}, {"PACKAGE", 1015},
    {"PARTITION", lxPARTITION}, {"PAUSE", 1017},   {"PROCEDURE", 1018},    {"PROMPT", 1019},
    {"QUIT", 1020},          {"REM", 1021},        {"REMARK", 1022},       {"REPLACE", 1023},
    {"START", lxSTART},      {"TRIGGER", lxTRIGGER}, {"TYPE", 1026},       {"UNDEFINE", 1027},
    {"WRAPPED", lxWRAPPED},  {"ACCEPT", 1030},     {"GRANT", 1031},        {"REVOKE", 1032},
    {"SOURCE", 1033},        {"RESOURCE", 1034},   {"CLASS", 1035},
};

// 122 keeps its place in the order although no word carries it.
constexpr int32_t kOraClauseOrder[] = {lxWHERE, lxSTART, lxCONNECT, lxGROUP, lxHAVING, lxUNION,
                                       122,     lxMINUS, lxORDER,   lxFOR,   lxEXEC};

}  // namespace

// --- lists ----------------------------------------------------------------

TLexemList* OraKeywordLexems() { return gOraKeywordLexems.get(); }
TClauseList* OraClauses() { return gOraClauses.get(); }

void OraParserListsStartup() {
  TLexemList* sqlWords = SQLKeywordLexems();
  if (!sqlWords) throw EAssertionFailed("Oracle lexer lists: the SQL lexer lists are not built");
  auto words = std::make_unique<TLexemList>();
  words->Assign(*sqlWords);
  for (const auto& [word, code] : kOraWords) words->Add(word, code);
  words->Sort();
  auto clauses = std::make_unique<TClauseList>();
  for (int32_t code : kOraClauseOrder) clauses->Add(code);
  gOraKeywordLexems = std::move(words);
  gOraClauses = std::move(clauses);
}

void OraParserListsShutdown() {
  gOraClauses.reset();
  gOraKeywordLexems.reset();
}

// --- TOraParser -----------------------------------------------------------

TOraParser::TOraParser(std::string_view text) : TSQLParser(text) { TOraParser::InitParser(); }

TOraParser::TOraParser(TStream* stream, int64_t size, const Encoding* encoding)
    : TSQLParser(stream, size, encoding) {
  TOraParser::InitParser();
}

std::unique_ptr<TSQLParser> TOraParser::Create(std::string_view text) {
  return std::make_unique<TOraParser>(text);
}

const TSQLParserClass& TOraParser::Class() {
  static const TSQLParserClass kClass{&TOraParser::Create, &TOraParser::IsFunctionOrConst,
                                      &TOraParser::IsQuasiColumn};
  return kClass;
}

void TOraParser::InitParser() {
  TSQLParser::InitParser();
  KeywordList = OraKeywordLexems();
  ClauseList = OraClauses();
  FWrappedPending = false;
  FHeaderState = hsStart;
  FHeaderLexemeAt = -1;
  CommentBegin = "/*";
  CommentEnd = "*/";
  // The server reads "/*/" as the opening of a comment.
  CommentEndAfterBegin = true;
  AllowQQuote = true;
}

void TOraParser::ToBegin() {
  TSQLParser::ToBegin();
  FWrappedPending = false;
  FHeaderState = hsStart;
  FHeaderLexemeAt = -1;
}

int32_t TOraParser::GetNext(std::string& text) {
  if (FWrappedPending) return ReadWrappedBody(text);
  const int32_t code = TSQLParser::GetNext(text);
  if (FHeaderState != hsNone && code != lkBlank && code != lkComment && CurrPos() > FHeaderLexemeAt) {
    FHeaderLexemeAt = CurrPos();
    ReadHeaderLexeme(code, text);
  }
  return code;
}

void TOraParser::ReadHeaderLexeme(int32_t code, const std::string& text) {
  const auto word = [&](const char* w) { return IsPlainWord(code, text) && SameTextAscii(text, w); };
  const auto edition = [&] { return word("EDITIONABLE") || word("NONEDITIONABLE"); };
  THeaderState next = hsNone;
  switch (FHeaderState) {
    case hsStart: next = code == lxCREATE ? hsCreate : hsNone; break;
    case hsCreate: next = word("OR") ? hsOr : edition() ? hsEdition : KindState(code, text); break;
    case hsOr: next = word("REPLACE") ? hsReplace : hsNone; break;
    case hsReplace: next = edition() ? hsEdition : KindState(code, text); break;
    case hsEdition: next = KindState(code, text); break;
    case hsKindOrBody:
    case hsKind:
      if (FHeaderState == hsKindOrBody && word("BODY")) next = hsKind;
      else if (word("IF")) next = hsIf;
      else if (IsNamePart(code)) next = hsName;
      break;
    case hsIf: next = word("NOT") ? hsIfNot : hsNone; break;
    case hsIfNot: next = word("EXISTS") ? hsExists : hsNone; break;
    case hsExists: next = IsNamePart(code) ? hsName : hsNone; break;
    case hsSchemaDot: next = IsNamePart(code) ? hsClauses : hsNone; break;
    case hsName:
    case hsClauses:
      if (FHeaderState == hsName && code == lxOraDot) next = hsSchemaDot;
      else if (code == lxWRAPPED) FWrappedPending = true;
      else if (word("OID") || word("TIMESTAMP")) next = hsClauseString;
      else if (word("SHARING")) next = hsSharing;
      break;
    case hsClauseString: next = code == lkString ? hsClauses : hsNone; break;
    case hsSharing: next = code == lxOraEquals ? hsSharingIs : hsNone; break;
    case hsSharingIs: next = word("EXTENDED") ? hsExtended : IsPlainWord(code, text) ? hsClauses : hsNone; break;
    case hsExtended: next = IsPlainWord(code, text) ? hsClauses : hsNone; break;
    default: break;
  }
  FHeaderState = next;
}

size_t TOraParser::WrappedBodyStart(std::string_view text) {
  try {
    TOraParser parser(text);
    parser.SkipComments = true;
    std::string lexeme;
    while (parser.FHeaderState != hsNone) {
      parser.GetNext(lexeme);
      if (parser.FWrappedPending) return static_cast<size_t>(parser.CurrPos());
    }
  } catch (const Exception&) {
  }
  return std::string_view::npos;
}

int32_t TOraParser::ReadWrappedBody(std::string& text) {
  // Blanks and comments are read as lexemes of their own so that the line
  // breaks they hold are seen; the caller's switches come back afterwards,
  // also when the body cannot be read.
  struct TSwitches {
    TOraParser& P;
    bool Blanks = P.SkipBlanks;
    bool Comments = P.SkipComments;
    ~TSwitches() {
      P.SkipBlanks = Blanks;
      P.SkipComments = Comments;
      P.FWrappedPending = false;
    }
  } restore{*this};
  SkipBlanks = false;
  SkipComments = false;

  // The body is gathered lexeme by lexeme from the characters read, so a
  // streamed text may drop the blocks behind it as usual.
  std::string body;
  bool atLineStart = false;
  bool slashSeen = false;
  for (;;) {
    const int64_t lineBefore = CurrLine();
    const int32_t code = GetNextCode();
    body += GetStreamText(FLexemPos, FPos - FLexemPos);
    if (code == lkEnd) break;
    if (code == lkBlank || code == lkComment) {
      if (CurrLine() > lineBefore) {
        if (slashSeen) break;
        atLineStart = true;
      }
      continue;
    }
    if (code == lxOraSlash && atLineStart) {
      slashSeen = true;
      continue;
    }
    atLineStart = slashSeen = false;
  }
  FCurrCode = lkString;
  FCurrText = std::move(body);
  text = FCurrText;
  return lkString;
}

bool TOraParser::IsSignificantLexem(int32_t code) {
  return !FWrappedPending && TSQLParser::IsSignificantLexem(code);
}

bool TOraParser::IsFunctionOrConst(std::string_view name) {
  return TSQLParser::IsFunctionOrConst(name) || name == "SYSDATE" || name == "USER" || name == "UID";
}

bool TOraParser::IsQuasiColumn(std::string_view name) { return name == "ROWID"; }

bool OraSamePlaceholderName(std::string_view a, std::string_view b) {
  const auto quoted = [](std::string_view name) { return !name.empty() && name.front() == '"'; };
  if (quoted(a) == quoted(b)) return SameTextAscii(a, b);
  std::string_view inside = quoted(a) ? a : b;
  const std::string_view plain = quoted(a) ? b : a;
  inside.remove_prefix(1);
  if (!inside.empty() && inside.back() == '"') inside.remove_suffix(1);
  return inside == UpperCaseAscii(plain);
}

// --- TTNSParser -----------------------------------------------------------

bool TTNSParser::IsInlineComment(char ch, int32_t) { return ch == '#'; }

}  // namespace kx
