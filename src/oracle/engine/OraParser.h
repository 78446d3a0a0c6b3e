// The Oracle SQL lexer and the connect-descriptor lexer.
//
// TOraParser is the SQL lexer with Oracle's words (the SQL keywords plus
// ALTER 1000 ... CLASS 1035, DECLARE taking the SQL code 107), Oracle's
// clause order (WHERE, START WITH, CONNECT BY, GROUP BY ... FOR, EXEC),
// q'<delim>...<delim>' literals, block comments read as the server reads
// them ("/*/" opens a comment), and one more rule: the text of a wrapped
// PL/SQL unit, from after the word WRAPPED to the end of the line that
// holds only "/", comes back from GetNext as one lkString lexeme.  A
// wrapped unit is a text that opens with its header:
//   CREATE [OR REPLACE] [EDITIONABLE | NONEDITIONABLE]
//   PACKAGE [BODY] | PROCEDURE | FUNCTION | TYPE [BODY] | TRIGGER | LIBRARY
//   [IF NOT EXISTS] [schema.]name [OID '...' | TIMESTAMP '...' |
//   SHARING = word]... WRAPPED
// Anywhere else WRAPPED is a word like any other.  That rule lives in
// GetNext only: GetNextCode and the searches built on it (ToLexem,
// ToLexemOf) read such a body lexeme by lexeme.
//
// TTNSParser is the base lexer with one change: "#" starts a comment that
// runs to the end of the line.  Direct mode reads connect descriptors
// ("(DESCRIPTION=(ADDRESS=...))") with it.
//
// The Oracle word and clause lists are built by the Oracle engine's
// start-up step (OraParserListsStartup, after the core lexer lists, whose
// SQL words it copies) and shared read-only by every TOraParser.  A lexer
// object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxParser.h"
#include "core/KxSQLParser.h"

namespace kx {

// Oracle keyword codes that callers test.  The codes are fixed: the engine
// and direct mode compare lexeme codes with them.
inline constexpr int32_t lxDECLARE = 107;
inline constexpr int32_t lxALTER = 1000;
inline constexpr int32_t lxCONNECT = 1002;
inline constexpr int32_t lxCREATE = 1003;
inline constexpr int32_t lxEXEC = 1008;
inline constexpr int32_t lxEXPLAIN = 1010;
inline constexpr int32_t lxMERGE = 1013;
inline constexpr int32_t lxPARTITION = 1016;
inline constexpr int32_t lxSTART = 1024;
inline constexpr int32_t lxTRIGGER = 1025;
inline constexpr int32_t lxWRAPPED = 1029;

// The Oracle lists; null outside start-up and shut-down.
TLexemList* OraKeywordLexems();
TClauseList* OraClauses();
// Builds the lists (the core lexer lists must exist) and frees them.
void OraParserListsStartup();
void OraParserListsShutdown();

class TOraParser : public TSQLParser {
  KX_DECLARE_CLASS(TOraParser, TSQLParser)

 public:
  explicit TOraParser(std::string_view text);
  TOraParser(TStream* stream, int64_t size = -1, const Encoding* encoding = nullptr);

  static std::unique_ptr<TSQLParser> Create(std::string_view text);
  static const TSQLParserClass& Class();
  const TSQLParserClass& ParserClass() const override { return Class(); }

  // Also forgets a pending wrapped body.
  void ToBegin() override;
  // The next lexeme; after WRAPPED, the whole wrapped body as one lkString
  // (its text from the end of WRAPPED through the blanks after the "/"
  // line, or to the end of the text).
  int32_t GetNext(std::string& text) override;
  // False while a wrapped body is pending, else the SQL answer.
  bool IsSignificantLexem(int32_t code) override;
  bool IsDialectOptionSet() override { return true; }
  // Class-level: NULL, SYSDATE, USER and UID (upper-case names).
  static bool IsFunctionOrConst(std::string_view name);
  // Class-level: ROWID.
  static bool IsQuasiColumn(std::string_view name);
  // The 0-based offset right after the word WRAPPED of a wrapped unit's
  // header, or npos when the text is no wrapped unit (a text the lexer
  // refuses before the end of its header is none either).
  static size_t WrappedBodyStart(std::string_view text);

 protected:
  void InitParser() override;

 private:
  int32_t ReadWrappedBody(std::string& text);
  // Moves the header's reading on by one significant lexeme.
  void ReadHeaderLexeme(int32_t code, const std::string& text);

  bool FWrappedPending = false;
  // Where the reading of a wrapped unit's header stands (OraParser.cpp);
  // and the offset of the last lexeme it read, so that a lexeme read again
  // after Back is not read twice.
  int32_t FHeaderState = 0;
  int64_t FHeaderLexemeAt = -1;
};

// Whether two placeholder names, as the lexer reads them (a quoted one with
// its quotes), name one placeholder: two unquoted names, or two quoted
// ones, when they are equal without regard to the case of ASCII letters; a
// quoted and an unquoted one when the quoted one's inside equals the
// unquoted one upper-cased, as the server reads an unquoted name.
bool OraSamePlaceholderName(std::string_view a, std::string_view b);

class TTNSParser : public TParser {
  KX_DECLARE_CLASS(TTNSParser, TParser)

 public:
  explicit TTNSParser(std::string_view text) : TParser(text) {}

 protected:
  bool IsInlineComment(char ch, int32_t position) override;
};

}  // namespace kx
