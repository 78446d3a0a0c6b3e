#include "oracle/engine/OraParser.h"

#include <utility>

#include "core/KxExceptions.h"

namespace kx {

namespace {

std::unique_ptr<TLexemList> gOraKeywordLexems;
std::unique_ptr<TClauseList> gOraClauses;

constexpr int32_t lxOraSlash = 15;  // "/" of the SQL symbol list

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
  CommentBegin = "/*";
  CommentEnd = "*/";
  AllowQQuote = true;
}

void TOraParser::ToBegin() {
  TSQLParser::ToBegin();
  FWrappedPending = false;
}

int32_t TOraParser::GetNext(std::string& text) {
  if (FWrappedPending) return ReadWrappedBody(text);
  const int32_t code = TSQLParser::GetNext(text);
  if (code == lxWRAPPED) FWrappedPending = true;
  return code;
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

// --- TTNSParser -----------------------------------------------------------

bool TTNSParser::IsInlineComment(char ch, int32_t) { return ch == '#'; }

}  // namespace kx
