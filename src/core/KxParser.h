// The lexer base and its keyword lists.
//
// TParser turns SQL-like text, given as a string or read from a TStream,
// into lexemes: an integer code and a text each, with the position, line and
// column where reading of the lexeme began.  Codes: 0 (lkEnd) at the end of
// the text, negative codes for kinds of lexeme (lkIdent, lkNumber ...),
// positive codes for the words of the lexer's symbol and keyword lists.  The
// engine above relies on the codes and positions: they are fixed.
//
// Dialects (the SQL layer, the filter, connection-string, Oracle SQL and
// connect-descriptor lexers) derive from TParser and change only the
// character classes (virtual), the word lists and the public switches.
// Each constructor runs its own class's InitParser; an override of
// InitParser calls its parent's first and then changes what it needs.
//
// Word lists are TLexemLists built by the library's start-up step (see
// ParserListsStartup) and shared read-only by every lexer of one kind; the
// only mutable part of a list is its by-length index, built once on first
// use under the list's lock.  A lexer object belongs to one thread at a
// time; the stream it reads stays with its owner.
//
// Positions are 1-based character indexes; CurrPos, PrevPos and PrevPrevPos
// are 0-based offsets from the start of the whole text.  In stream mode the
// text is read in blocks of 65536 bytes, and blocks that end before the
// current lexeme are dropped, so memory stays bounded whatever the stream's
// length; positions then count from the first character not dropped, while
// the offsets still count from the start of the stream text.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/KxLists.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

class Encoding;
class TStream;

// Lexeme kinds (the negative codes) and the end code.
inline constexpr int32_t lkEnd = 0;
inline constexpr int32_t lkSymbol = -102;   // a symbol character the symbol list does not hold
inline constexpr int32_t lkIdent = -103;    // unquoted word that is no keyword, or a quoted identifier
inline constexpr int32_t lkNumber = -105;   // digits [DecimalChar digits]
inline constexpr int32_t lkString = -106;   // a quoted string
inline constexpr int32_t lkBlank = -107;    // a run of blanks (only when not skipped)
inline constexpr int32_t lkComment = -108;  // a comment with its delimiters (only when not skipped)

// Codes of the base lists that callers test directly.
inline constexpr int32_t lxLeftBracket = 8;   // "("
inline constexpr int32_t lxRightBracket = 9;  // ")"
inline constexpr int32_t lxSemicolon = 17;    // ";"

// A sorted list of upper-case words and their codes.  Fill it with Add,
// then Sort once; after that it must not change while lexers use it.
class TLexemList : public TIntValueStringList {
  KX_DECLARE_CLASS(TLexemList, TIntValueStringList)

 public:
  TLexemList() = default;
  ~TLexemList() override;

  // The item indexes of the words of exactly `length` characters, in list
  // order; null when no word has that length.
  const std::vector<int32_t>* GetLexemsByLength(int32_t length);
  // The length of the longest word.
  int32_t MaxLength();
  // The item index of the word equal to the `length` bytes at key, with
  // a-z folded to A-Z, and its code in *value; -1 when there is none.
  int32_t FindLexem(const char* key, int32_t length, int32_t* value = nullptr);

 protected:
  // Drops the by-length index: the next lookup rebuilds it.
  void Changed() override;

 private:
  struct TWordsOfLength {
    std::vector<int32_t> Indexes;  // item indexes, in list order
    std::string Words;             // their words, back to back
    std::vector<int32_t> Values;   // their codes
  };
  struct TByLength {
    std::vector<TWordsOfLength> Entries;  // entry n: words of n characters
    int32_t MaxLength = 0;
  };

  const TByLength& ByLength() {
    if (const TByLength* index = FByLength.load(std::memory_order_acquire)) return *index;
    return BuildByLength();
  }
  const TByLength& BuildByLength();

  std::atomic<TByLength*> FByLength{nullptr};  // owned
  std::mutex FLock;
};

// A new list of the given words and codes, sorted: how the start-up steps of
// the lexers build their lists.
std::unique_ptr<TLexemList> MakeLexemList(std::initializer_list<std::pair<const char*, int32_t>> words);

// The process-wide lists of the base lexer, built by ParserListsStartup:
// SymbolLexems holds the symbols 1-28 ("!" 1 ... "(" 8, ")" 9 ... backquote
// 28), KeywordLexems AND 29, NOT 30, OR 31.  Null before start-up.
TLexemList* SymbolLexems();
TLexemList* KeywordLexems();
// Builds and frees the base lists (the lexer-lists start-up step runs these
// together with the SQL lists).
void ParserListsStartup();
void ParserListsShutdown();

class TParser : public TKxObject {
  KX_DECLARE_CLASS(TParser, TKxObject)

 public:
  // String mode over text.
  explicit TParser(std::string_view text);
  // Stream mode: `size` bytes from the stream's position (-1: to its end),
  // decoded by `encoding` (null: UTF-8, whose bytes are taken as they are).
  TParser(TStream* stream, int64_t size = -1, const Encoding* encoding = nullptr);
  ~TParser() override;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Switches, set right after creation.
  bool SkipBlanks = true;         // false: blank runs come back as lkBlank
  bool SkipComments = false;      // true: comments are stepped over
  bool NoInlineComments = false;  // true: inline comments are not recognised
  bool UpperKeywords = true;      // a recognised keyword's text is its listed word
  bool KeepQuotes = false;        // a string's text keeps its quotes
  bool LinesInStrings = false;    // count line breaks inside strings (always in stream mode)
  bool AllowQQuote = false;       // q'<delim>...<delim>' and nq'<delim>...<delim>' strings
  bool AllowDollarQuote = false;  // $tag$...$tag$ strings
  bool NoKeywordLookup = false;   // identifiers are not looked up in KeywordList
  char DecimalChar = '.';
  std::string CommentBegin = "/*";
  std::string CommentEnd = "*/";
  // true: the closing delimiter is looked for after the whole opening one,
  // so "/*/" opens a comment; false: from the opening delimiter's first
  // character on, so "/*/" is a whole comment.
  bool CommentEndAfterBegin = false;

  // The lists this lexer reads words from (shared, not owned).
  TLexemList* SymbolList = nullptr;
  TLexemList* KeywordList = nullptr;

  // Back to the first character: positions 1, line 0, no current lexeme.
  // In stream mode the stream is not rewound.
  virtual void ToBegin();
  // String mode: lexes text from its beginning.
  void SetText(std::string_view text);

  // Reads the next lexeme: its code, and its text into `text`.
  virtual int32_t GetNext(std::string& text);
  // Reads the next lexeme and returns its code (the text is CurrText()).
  int32_t GetNextCode();
  // The last lexeme will be read again (one step only).
  void Back();
  // Reads until `code` (with atDepthZero, at bracket depth 0 as well) or the
  // end; the code found, or 0.
  int32_t ToLexem(int32_t code, bool atDepthZero = false);
  // Reads until one of `codes` at bracket depth 0 or the end; with
  // stopAtUnmatchedClose a ")" that closes no "(" ends the search and is
  // returned.  The code found, or 0.
  int32_t ToLexemOf(std::span<const int32_t> codes, bool stopAtUnmatchedClose = false);
  int32_t ToLexemOf(std::initializer_list<int32_t> codes, bool stopAtUnmatchedClose = false) {
    return ToLexemOf(std::span<const int32_t>(codes.begin(), codes.size()), stopAtUnmatchedClose);
  }
  // Reads until an identifier, number or symbol whose text equals word
  // (a-z folded) or the end, without resolving keywords; true when found.
  bool FindText(std::string_view word);

  int32_t CurrCode() const { return FCurrCode; }
  const std::string& CurrText() const { return FCurrText; }

  static bool IsSymbolCode(int32_t code) { return code >= 1 && code <= 28; }
  // The body of a q-quoted string read with KeepQuotes (its whole source,
  // "q" or "nq" to the final quote); false when the string is not closed.
  static bool QQuoteBody(std::string_view source, std::string_view& body);
  // The closing delimiter of a q-quoted string for its opening one: the
  // pair of "(", "<", "[" and "{", else the same character.
  static std::string QQuoteCloser(std::string_view opening);
  // The word of SymbolList with this code; empty when there is none.
  std::string CodeToText(int32_t code) const;

  // 0-based offsets in the whole text: the current position, where reading
  // of the last lexeme began (before its leading blanks and comments), and
  // the same for the lexeme before it.
  int64_t CurrPos() const { return FDroppedChars + FPos - 1; }
  int64_t PrevPos() const { return FDroppedChars + FLexemPos - 1; }
  int64_t PrevPrevPos() const { return FPrevLexemOffset - 1; }
  // Lines count from 0; columns from 0 at the first character of a line.
  int64_t CurrLine() const { return FLine; }
  int64_t PrevLine() const { return FLexemLine; }
  int32_t CurrCol() const { return FPos - FLineStart; }
  int32_t PrevCol() const { return FLexemPos - FLexemLineStart; }

  // The character at a 1-based position; 0 beyond the end of the text.
  char GetChar(int32_t position);
  // The `length` characters from a 1-based position.
  std::string GetStreamText(int32_t position, int32_t length);
  // The stream of stream mode; null in string mode.
  TStream* GetStream() const { return FStream; }

 protected:
  // Sets the lists, delimiters and switches of this class, then ToBegin.
  virtual void InitParser();
  // Character classes.
  virtual bool IsSymbol(char ch);
  virtual bool IsAlpha(char ch);
  virtual bool IsNumber(char ch);
  virtual bool IsStringQuote(char ch);
  // Moves to the next ch (or past the end), counting line breaks.
  virtual void SkipToChar(char ch);
  // Moves to the next ch (or past the end); counts line breaks (through
  // SkipToChar) only with LinesInStrings or in stream mode.
  virtual void FindChar(char ch);
  virtual bool IsIdentQuote(char ch);
  // Whether an inline comment starts with ch at position.
  virtual bool IsInlineComment(char ch, int32_t position);

  // Reads one lexeme without the keyword lookup: the code, with the text
  // left in FTextStart / FTextLength (FCurrText for a listed symbol).
  int32_t ReadLexem();
  // The item index in `list` of the word spelt by the `length` characters
  // at position (a-z folded); -1 when there is none.
  int32_t FindLexem(int32_t position, int32_t length, TLexemList& list);
  // Steps over the line break at FPos (CR, LF or CR LF), counting one line.
  void StepLineBreak();
  // Whether the characters of s stand at position, all before the end.
  bool MatchAt(int32_t position, std::string_view s);
  bool StreamMode() const { return FStream != nullptr; }

  int32_t FLexemPos = 1;
  int64_t FPrevLexemOffset = 1;
  int64_t FLine = 0;
  int64_t FLexemLine = 0;
  int32_t FLineStart = 1;
  int32_t FLexemLineStart = 1;
  int32_t FTextStart = -1;
  int32_t FTextLength = 0;
  int32_t FCurrCode = lkBlank;
  std::string FCurrText;
  std::string FText;  // the whole text; in stream mode the current block
  int32_t FBlockBase = 1;
  int32_t FBlockLength = 0;
  int32_t FTextEnd = 0;
  int32_t FPos = 1;
  int64_t FDroppedChars = 0;
  std::string FSearchWord;  // FindText's word, upper case; empty otherwise
  bool FWordFound = false;

 private:
  // Adds the run start .. start + length - 1 to the lexeme's text.
  void AddText(int32_t start, int32_t length) {
    if (length <= 0) return;
    if (FTextStart < 0) FTextStart = start;
    FTextLength += length;
  }
  [[noreturn]] void UnknownSymbol(char ch);
  // A q-quoted string starts with the word "q", or "nq" for a national
  // one (either letter in either case), then a quote and a delimiter that
  // is no blank, tab or carriage return.
  bool IsQQuoteWord(int32_t start, int32_t length);
  static bool IsQQuoteBlank(char ch);
  int32_t ReadQQuote(int32_t start);
  int32_t ReadDollarQuote(int32_t start);
  int32_t ReadSymbol(int32_t start);
  char GetCharSlow(int32_t position);
  void ReadNextBlock();
  void DropBlocks();
  void SetTextEndFromTotal();

  const Encoding* FStreamEncoding = nullptr;
  TStream* FStream = nullptr;
  int64_t FStreamStart = 0;
  int64_t FStreamSize = 0;
  int64_t FStreamRead = 0;          // bytes taken from the stream so far
  std::deque<std::string> FBlocks;  // kept blocks before FText, oldest first
  std::vector<uint8_t> FReadBuffer;
  std::vector<uint8_t> FPendingBytes;  // a split UTF-16 pair, kept for the next block
  int64_t FTotalChars = 0;
};

inline char TParser::GetChar(int32_t position) {
  if (position > FTextEnd) return 0;
  uint32_t offset = static_cast<uint32_t>(position - FBlockBase);
  if (offset < static_cast<uint32_t>(FBlockLength)) return FText[offset];
  return GetCharSlow(position);
}

}  // namespace kx
