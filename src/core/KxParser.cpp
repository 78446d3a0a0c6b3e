#include "core/KxParser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxStreams.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

// Stream text is read in blocks of this many bytes.
constexpr int32_t kBlockBytes = 65536;
constexpr int64_t kMaxPos = std::numeric_limits<int32_t>::max();
const char kTextTooLong[] = "Parser: the text is too long";

std::unique_ptr<TLexemList> gSymbolLexems;
std::unique_ptr<TLexemList> gKeywordLexems;

// Character classes of the base lexer, by code.
struct TCharClasses {
  bool Alpha[256] = {};
  bool Symbol[256] = {};
  constexpr TCharClasses() {
    for (int c = 0; c < 256; ++c) {
      Alpha[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
      Symbol[c] = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
                  (c >= 123 && c <= 127);
    }
  }
};
constexpr TCharClasses kClasses;

[[noreturn]] void BrokenBookkeeping() { throw EAssertionFailed("Parser: lexeme bookkeeping is broken"); }

// The converter behind an encoding of an 8-bit code page; null for the
// UTF-8 and UTF-16 forms.
const TCodePageConverter* ConverterOf(const Encoding* encoding) {
  if (const auto* codePage = dynamic_cast<const CodePageEncoding*>(encoding))
    return &CodePageConverter(codePage->CodePage());
  if (dynamic_cast<const ANSIEncoding*>(encoding)) return &LocaleAnsiEncoding();
  return nullptr;
}

}  // namespace

// --- TLexemList -----------------------------------------------------------

TLexemList::~TLexemList() { delete FByLength.load(std::memory_order_relaxed); }

const TLexemList::TByLength& TLexemList::BuildByLength() {
  std::lock_guard<std::mutex> lock(FLock);
  if (const TByLength* index = FByLength.load(std::memory_order_acquire)) return *index;
  auto index = std::make_unique<TByLength>();
  index->Entries.resize(1);  // entry 0 stays empty
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& word = GetName(i);
    size_t n = word.size();
    if (n == 0) continue;
    if (index->Entries.size() < n + 1) index->Entries.resize(n + 1);
    TWordsOfLength& entry = index->Entries[n];
    entry.Indexes.push_back(i);
    entry.Words += word;
    entry.Values.push_back(GetValue(i));
  }
  index->MaxLength = static_cast<int32_t>(index->Entries.size()) - 1;
  TByLength* published = index.release();
  FByLength.store(published, std::memory_order_release);
  return *published;
}

const std::vector<int32_t>* TLexemList::GetLexemsByLength(int32_t length) {
  const TByLength& index = ByLength();
  if (length <= 0 || length > index.MaxLength) return nullptr;
  const TWordsOfLength& entry = index.Entries[length];
  return entry.Indexes.empty() ? nullptr : &entry.Indexes;
}

int32_t TLexemList::MaxLength() { return ByLength().MaxLength; }

int32_t TLexemList::FindLexem(const char* key, int32_t length, int32_t* value) {
  const TByLength& index = ByLength();
  if (length <= 0 || length > index.MaxLength) return -1;
  const TWordsOfLength& entry = index.Entries[length];
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(entry.Indexes.size()) - 1;
  while (low <= high) {
    int32_t middle = (low + high) / 2;
    const char* word = entry.Words.data() + static_cast<size_t>(middle) * length;
    int32_t i = 0;
    for (; i < length; ++i) {
      uint8_t w = static_cast<uint8_t>(word[i]);
      uint8_t k = static_cast<uint8_t>(UpperAscii(key[i]));
      if (w != k) break;
    }
    if (i == length) {
      if (value) *value = entry.Values[middle];
      return entry.Indexes[middle];
    }
    if (static_cast<uint8_t>(word[i]) < static_cast<uint8_t>(UpperAscii(key[i])))
      low = middle + 1;
    else
      high = middle - 1;
  }
  return -1;
}

void TLexemList::Changed() {
  std::lock_guard<std::mutex> lock(FLock);
  delete FByLength.exchange(nullptr, std::memory_order_acq_rel);
}

// --- process-wide lists ---------------------------------------------------

std::unique_ptr<TLexemList> MakeLexemList(std::initializer_list<std::pair<const char*, int32_t>> words) {
  auto list = std::make_unique<TLexemList>();
  for (const auto& [word, code] : words) list->Add(word, code);
  list->Sort();
  return list;
}

TLexemList* SymbolLexems() { return gSymbolLexems.get(); }
TLexemList* KeywordLexems() { return gKeywordLexems.get(); }

void ParserListsStartup() {
  gSymbolLexems = MakeLexemList({{"!", 1},  {"\"", 2}, {"#", 3},  {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},
                                 {"(", 8},  {")", 9},  {"*", 10}, {"+", 11}, {",", 12}, {"-", 13}, {".", 14},
                                 {"/", 15}, {":", 16}, {";", 17}, {"<", 18}, {"=", 19}, {">", 20}, {"?", 21},
                                 {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}});
  gKeywordLexems = MakeLexemList({{"AND", 29}, {"NOT", 30}, {"OR", 31}});
}

void ParserListsShutdown() {
  gKeywordLexems.reset();
  gSymbolLexems.reset();
}

// --- TParser: creation ----------------------------------------------------

TParser::TParser(std::string_view text) : FText(text) {
  if (FText.size() > static_cast<size_t>(kMaxPos)) throw Exception(kTextTooLong);
  FTextEnd = FBlockLength = static_cast<int32_t>(FText.size());
  TParser::InitParser();
}

TParser::TParser(TStream* stream, int64_t size, const Encoding* encoding) : FStream(stream) {
  FStreamEncoding = encoding ? encoding : Encoding::Default();
  FStreamStart = stream->GetPosition();
  if (size < 0) size = std::max<int64_t>(stream->GetSize() - FStreamStart, 0);
  FStreamSize = size;
  FTotalChars = FStreamEncoding == Encoding::Unicode() ? size / 2 : size;
  FReadBuffer.resize(kBlockBytes);
  FText.clear();
  TParser::InitParser();
}

TParser::~TParser() = default;

void TParser::InitParser() {
  SymbolList = SymbolLexems();
  KeywordList = KeywordLexems();
  CommentBegin = "/*";
  CommentEnd = "*/";
  DecimalChar = FormatSettings().DecimalSeparator;
  SkipBlanks = true;
  UpperKeywords = true;
  KeepQuotes = false;
  ToBegin();
}

void TParser::ToBegin() {
  FPos = FLexemPos = FLineStart = FLexemLineStart = FBlockBase = 1;
  FPrevLexemOffset = 1;
  FLine = FLexemLine = FDroppedChars = 0;
  if (StreamMode()) {
    // The stream is not rewound: what follows is read as the new start.
    FBlockLength = 0;
    FBlocks.clear();
    SetTextEndFromTotal();
  }
  FCurrCode = lkBlank;
  FCurrText.clear();
}

void TParser::SetText(std::string_view text) {
  if (text.size() > static_cast<size_t>(kMaxPos)) throw Exception(kTextTooLong);
  FStream = nullptr;
  FBlocks.clear();
  FText.assign(text);
  FTextEnd = FBlockLength = static_cast<int32_t>(FText.size());
  ToBegin();
}

// --- character classes ----------------------------------------------------

bool TParser::IsSymbol(char ch) { return kClasses.Symbol[static_cast<uint8_t>(ch)]; }

bool TParser::IsAlpha(char ch) { return kClasses.Alpha[static_cast<uint8_t>(ch)]; }

bool TParser::IsNumber(char ch) { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(char ch) { return ch == '\'' || ch == '"'; }

bool TParser::IsIdentQuote(char) { return false; }

bool TParser::IsInlineComment(char ch, int32_t position) {
  return ch == '/' && GetChar(position + 1) == '/';
}

void TParser::SkipToChar(char ch) {
  while (FPos <= FTextEnd) {
    char c = GetChar(FPos);
    if (c == ch) return;
    if (c == '\n' || c == '\r')
      StepLineBreak();
    else
      ++FPos;
  }
}

void TParser::FindChar(char ch) {
  if (LinesInStrings || StreamMode()) {
    SkipToChar(ch);
    return;
  }
  if (FPos > FTextEnd) return;
  const char* begin = FText.data() + (FPos - 1);
  const void* hit = std::memchr(begin, ch, static_cast<size_t>(FTextEnd - FPos + 1));
  FPos = hit ? FPos + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : FTextEnd + 1;
}

// --- reading --------------------------------------------------------------

void TParser::StepLineBreak() {
  char c = GetChar(FPos);
  ++FPos;
  if (c == '\r' && GetChar(FPos) == '\n') ++FPos;
  ++FLine;
  FLineStart = FPos;
}

bool TParser::MatchAt(int32_t position, std::string_view s) {
  if (s.empty() || int64_t{position} + static_cast<int64_t>(s.size()) - 1 > FTextEnd) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (GetChar(position + static_cast<int32_t>(i)) != s[i]) return false;
  return true;
}

void TParser::UnknownSymbol(char ch) {
  throw Exception("Parser: The unknown symbol $" + IntToHex(static_cast<uint8_t>(ch), 2) + "  '" +
                  std::string(1, ch) + "'");
}

int32_t TParser::ReadLexem() {
  FPrevLexemOffset = FDroppedChars + FLexemPos;
  FLexemPos = FPos;
  FLexemLine = FLine;
  FLexemLineStart = FLineStart;
  if (StreamMode()) DropBlocks();
  FTextStart = -1;
  FTextLength = 0;

  // Blanks and comments.
  for (;;) {
    if (FPos > FTextEnd) return lkEnd;
    FTextStart = -1;
    FTextLength = 0;
    int32_t start = FPos;
    for (;;) {
      char c = GetChar(FPos);
      if (c == ' ' || c == '\t')
        ++FPos;
      else if (c == '\n' || c == '\r')
        StepLineBreak();
      else
        break;
    }
    if (FPos > start) {
      AddText(start, FPos - start);
      if (!SkipBlanks) return lkBlank;
    }
    if (FPos > FTextEnd) {
      FTextStart = -1;
      FTextLength = 0;
      return lkEnd;
    }
    FTextStart = -1;
    FTextLength = 0;
    start = FPos;
    char ch = GetChar(FPos);
    bool comment = false;
    if (!NoInlineComments && IsInlineComment(ch, FPos)) {
      for (;;) {
        char c = GetChar(FPos);
        if (FPos > FTextEnd || c == '\n' || c == '\r') break;
        ++FPos;
      }
      comment = true;
    } else if (!CommentBegin.empty() && ch == CommentBegin[0] && MatchAt(FPos, CommentBegin)) {
      // Unless CommentEndAfterBegin, the search for the closing delimiter
      // starts on the opening one, so "/*/" is a whole comment.
      if (CommentEndAfterBegin) FPos += static_cast<int32_t>(CommentBegin.size());
      const char endFirst = CommentEnd.empty() ? '\0' : CommentEnd[0];
      while (FPos <= FTextEnd) {
        char c = GetChar(FPos);
        if (c == '\n' || c == '\r') {
          StepLineBreak();
        } else if (c == endFirst && MatchAt(FPos, CommentEnd)) {
          FPos += static_cast<int32_t>(CommentEnd.size());
          break;
        } else {
          ++FPos;
        }
      }
      comment = true;
    }
    if (!comment) break;
    AddText(start, FPos - start);
    if (!SkipComments) return lkComment;
  }

  FTextStart = -1;
  FTextLength = 0;
  const int32_t start = FPos;
  const char ch = GetChar(FPos);

  if (IsAlpha(ch)) {
    ++FPos;
    for (;;) {
      char c = GetChar(FPos);
      if (IsAlpha(c) || IsNumber(c) || c == '$')
        ++FPos;
      else
        break;
    }
    if (AllowQQuote && IsQQuoteWord(start, FPos - start) && FPos <= FTextEnd && IsStringQuote(GetChar(FPos)) &&
        !IsQQuoteBlank(GetChar(FPos + 1)))
      return ReadQQuote(start);
    AddText(start, FPos - start);
    return lkIdent;
  }

  if (IsNumber(ch)) {
    ++FPos;
    while (IsNumber(GetChar(FPos))) ++FPos;
    if (FPos <= FTextEnd && GetChar(FPos) == DecimalChar && FPos + 1 <= FTextEnd && IsNumber(GetChar(FPos + 1))) {
      FPos += 2;
      while (IsNumber(GetChar(FPos))) ++FPos;
    }
    AddText(start, FPos - start);
    return lkNumber;
  }

  if (!IsSymbol(ch)) UnknownSymbol(ch);

  if (IsStringQuote(ch)) {
    if (KeepQuotes) AddText(start, 1);
    ++FPos;
    int32_t bodyStart = FPos;
    FindChar(ch);
    AddText(bodyStart, FPos - bodyStart);
    if (FPos <= FTextEnd) {
      if (KeepQuotes) AddText(FPos, 1);
      ++FPos;
    }
    return lkString;
  }

  if (IsIdentQuote(ch)) {
    ++FPos;
    FindChar(ch);
    if (FPos <= FTextEnd) ++FPos;
    AddText(start, FPos - start);
    return lkIdent;
  }

  if (AllowDollarQuote && ch == '$' && FPos + 1 <= FTextEnd && !IsNumber(GetChar(FPos + 1)))
    return ReadDollarQuote(start);

  return ReadSymbol(start);
}

int32_t TParser::ReadSymbol(int32_t start) {
  int32_t code = lkSymbol;
  int32_t returnPos = start + 1;
  TLexemList& list = *SymbolList;
  const int32_t maxLength = list.MaxLength();
  for (int32_t length = 1; length <= maxLength; ++length) {
    int32_t index = FindLexem(start, length, list);
    if (index >= 0) {
      code = list.GetValue(index);
      FCurrText = list.GetName(index);
      returnPos = start + length;
    }
    int32_t next = start + length;
    if (length == maxLength || next > FTextEnd || !IsSymbol(GetChar(next))) break;
  }
  if (code == lkSymbol) AddText(start, 1);
  FPos = returnPos;
  return code;
}

bool TParser::IsQQuoteWord(int32_t start, int32_t length) {
  const char last = GetChar(start + length - 1);
  if (last != 'q' && last != 'Q') return false;
  if (length == 1) return true;
  const char first = GetChar(start);
  return length == 2 && (first == 'n' || first == 'N');
}

bool TParser::IsQQuoteBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

std::string TParser::QQuoteCloser(std::string_view opening) {
  switch (opening.empty() ? '\0' : opening[0]) {
    case '(': return ")";
    case '<': return ">";
    case '[': return "]";
    case '{': return "}";
    default: return std::string(opening);
  }
}

bool TParser::QQuoteBody(std::string_view source, std::string_view& body) {
  const size_t prefix = !source.empty() && (source[0] == 'n' || source[0] == 'N') ? 2 : 1;
  if (source.size() < prefix + 2) return false;
  const char quote = source[prefix];
  const std::string_view rest = source.substr(prefix + 1);
  const size_t openLength =
      std::max<size_t>(1, Utf8CharLength(reinterpret_cast<const uint8_t*>(rest.data()), std::min<size_t>(rest.size(), 4)));
  const std::string closing = QQuoteCloser(rest.substr(0, openLength)) + quote;
  if (rest.size() < openLength + closing.size() || !rest.ends_with(closing)) return false;
  body = rest.substr(openLength, rest.size() - openLength - closing.size());
  return true;
}

int32_t TParser::ReadQQuote(int32_t start) {
  const int32_t prefix = FPos - start;  // "q", or "nq" for a national literal
  const char quote = GetChar(FPos);
  ++FPos;  // the quote; FPos is now on the opening delimiter
  // The delimiter is one character: the whole of a UTF-8 sequence (a byte
  // that starts none is a character of its own).
  char open[4] = {};
  size_t openLength = 1;
  if (FPos <= FTextEnd) {
    size_t avail = 0;
    while (avail < sizeof(open) && FPos + static_cast<int32_t>(avail) <= FTextEnd) {
      open[avail] = GetChar(FPos + static_cast<int32_t>(avail));
      ++avail;
    }
    openLength = std::max<size_t>(1, Utf8CharLength(reinterpret_cast<const uint8_t*>(open), avail));
  }
  std::string closing = QQuoteCloser(std::string_view(open, openLength));
  closing += quote;
  const int32_t delimiter = static_cast<int32_t>(openLength);
  bool closed = false;
  if (FPos <= FTextEnd) {
    FPos += delimiter;
    while (FPos <= FTextEnd) {
      char c = GetChar(FPos);
      if (c == closing[0] && MatchAt(FPos, closing)) {
        FPos += static_cast<int32_t>(closing.size());
        closed = true;
        break;
      }
      if (c == '\n' || c == '\r')
        StepLineBreak();
      else
        ++FPos;
    }
  }
  const int32_t bodyStart = std::min(start + prefix + 1 + delimiter, FPos);
  if (KeepQuotes) {
    AddText(start, FPos - start);
  } else if (closed) {
    AddText(bodyStart, FPos - bodyStart - static_cast<int32_t>(closing.size()));
  } else {
    // Unterminated: the text runs to the end.
    AddText(bodyStart, FPos - bodyStart);
  }
  return lkString;
}

int32_t TParser::ReadDollarQuote(int32_t start) {
  const bool countLines = LinesInStrings || StreamMode();
  auto advance = [&] {
    char c = GetChar(FPos);
    if (countLines && (c == '\n' || c == '\r'))
      StepLineBreak();
    else
      ++FPos;
  };
  ++FPos;
  while (FPos <= FTextEnd && GetChar(FPos) != '$') advance();
  std::string tag = "$" + GetStreamText(start + 1, FPos - start - 1) + "$";
  if (FPos <= FTextEnd) ++FPos;  // the "$" that ends the opening tag
  const int32_t bodyStart = FPos;
  int32_t bodyEnd = -1;
  while (FPos <= FTextEnd) {
    if (GetChar(FPos) == '$' && MatchAt(FPos, tag)) {
      bodyEnd = FPos;
      FPos += static_cast<int32_t>(tag.size());
      break;
    }
    advance();
  }
  if (KeepQuotes)
    AddText(start, FPos - start);
  else
    AddText(bodyStart, (bodyEnd < 0 ? FPos : bodyEnd) - bodyStart);
  return lkString;
}

int32_t TParser::FindLexem(int32_t position, int32_t length, TLexemList& list) {
  int32_t offset = position - FBlockBase;
  if (offset >= 0 && offset + length <= FBlockLength) return list.FindLexem(FText.data() + offset, length);
  std::string key = GetStreamText(position, length);
  return list.FindLexem(key.data(), static_cast<int32_t>(key.size()));
}

int32_t TParser::GetNextCode() {
  int32_t code = ReadLexem();
  FCurrCode = code;
  if (code <= 0) {
    if (FTextLength > 0) {
      if (FTextStart < 0) BrokenBookkeeping();
      int32_t offset = FTextStart - FBlockBase;
      if (offset >= 0 && offset + FTextLength <= FBlockLength)
        FCurrText.assign(FText, static_cast<size_t>(offset), static_cast<size_t>(FTextLength));
      else
        FCurrText = GetStreamText(FTextStart, FTextLength);
    } else {
      FCurrText.clear();
    }
  } else if (FCurrText.empty()) {
    BrokenBookkeeping();
  }
  if (!NoKeywordLookup && code == lkIdent && KeywordList) {
    int32_t value;
    int32_t index =
        KeywordList->FindLexem(FCurrText.data(), static_cast<int32_t>(FCurrText.size()), &value);
    if (index >= 0) {
      code = FCurrCode = value;
      if (UpperKeywords) FCurrText = KeywordList->GetName(index);
    }
  }
  return code;
}

int32_t TParser::GetNext(std::string& text) {
  int32_t code = GetNextCode();
  text = FCurrText;
  return code;
}

void TParser::Back() {
  FPos = FLexemPos;
  FLine = FLexemLine;
  FLineStart = FLexemLineStart;
}

int32_t TParser::ToLexem(int32_t code, bool atDepthZero) {
  int32_t depth = 0;
  for (;;) {
    int32_t c = GetNextCode();
    if (c == lxLeftBracket)
      ++depth;
    else if (c == lxRightBracket)
      --depth;
    if (c == code && (!atDepthZero || depth == 0)) return c;
    if (c == lkEnd) return lkEnd;
  }
}

int32_t TParser::ToLexemOf(std::span<const int32_t> codes, bool stopAtUnmatchedClose) {
  int32_t depth = 0;
  for (;;) {
    int32_t c = GetNextCode();
    if (c == lkEnd) return lkEnd;
    if (c == lxLeftBracket) {
      ++depth;
    } else if (c == lxRightBracket) {
      --depth;
      if (stopAtUnmatchedClose && depth < 0) return c;
    }
    if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) return c;
  }
}

bool TParser::FindText(std::string_view word) {
  struct TClearSearch {
    TParser* P;
    ~TClearSearch() {
      P->FSearchWord.clear();
      P->FWordFound = false;
    }
  } clear{this};
  FSearchWord.assign(word);
  for (char& c : FSearchWord) c = UpperAscii(c);
  for (;;) {
    int32_t code = ReadLexem();
    FCurrCode = code;
    if (code <= 0) FCurrText = FTextLength > 0 ? GetStreamText(FTextStart, FTextLength) : std::string();
    if (code == lkEnd) return false;
    if ((code == lkIdent || code == lkNumber || code == lkSymbol || code > 0) &&
        SameTextAscii(FCurrText, FSearchWord)) {
      FWordFound = true;
      return FWordFound;
    }
  }
}

std::string TParser::CodeToText(int32_t code) const {
  if (!SymbolList) return std::string();
  for (int32_t i = 0; i < SymbolList->Count(); ++i)
    if (SymbolList->GetValue(i) == code) return SymbolList->GetName(i);
  return std::string();
}

// --- text access and stream mode ------------------------------------------

char TParser::GetCharSlow(int32_t position) {
  if (position > FTextEnd || !StreamMode() || position < 1) return 0;
  while (position >= FBlockBase + FBlockLength) {
    ReadNextBlock();
    if (FBlockLength == 0 || position > FTextEnd) return 0;
  }
  if (position >= FBlockBase) return FText[position - FBlockBase];
  int32_t blockStart = 1;
  for (const std::string& block : FBlocks) {
    int32_t length = static_cast<int32_t>(block.size());
    if (position < blockStart + length) return block[position - blockStart];
    blockStart += length;
  }
  BrokenBookkeeping();
}

void TParser::SetTextEndFromTotal() {
  FTextEnd = static_cast<int32_t>(std::min<int64_t>(FTotalChars - FDroppedChars, kMaxPos));
}

void TParser::ReadNextBlock() {
  if (FBlockLength > 0) {
    FBlockBase += FBlockLength;
    FBlocks.push_back(std::move(FText));
  }
  FText.clear();
  FBlockLength = 0;

  int64_t remaining = FStreamSize - FStreamRead;
  int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, kBlockBytes));
  int32_t got = 0;
  if (want > 0) {
    FReadBuffer.resize(FPendingBytes.size() + static_cast<size_t>(want));
    std::copy(FPendingBytes.begin(), FPendingBytes.end(), FReadBuffer.begin());
    uint8_t* dest = FReadBuffer.data() + FPendingBytes.size();
    while (got < want) {
      int32_t n = FStream->Read(dest + got, want - got);
      if (n <= 0) break;
      got += n;
    }
    FStreamRead += got;
  }
  if (got == 0) {
    // The stream ended before the size given at creation: the text ends
    // with the characters received.
    FStreamSize = FStreamRead;
    FTotalChars = FDroppedChars + FBlockBase - 1;
    FPendingBytes.clear();
    SetTextEndFromTotal();
    return;
  }
  if (got < want) FStreamSize = FStreamRead;

  size_t count = FPendingBytes.size() + static_cast<size_t>(got);
  FPendingBytes.clear();
  if (FStreamEncoding == Encoding::Default()) {
    FText.assign(reinterpret_cast<const char*>(FReadBuffer.data()), count);
  } else {
    const bool utf16 = FStreamEncoding == Encoding::Unicode() || FStreamEncoding == Encoding::BigEndianUnicode();
    size_t decode = count;
    if (FStreamRead < FStreamSize) {
      // Keep the bytes of a character that the next block finishes (an odd
      // byte, a high surrogate whose pair lies in the next block, the lead
      // bytes of a multi-byte character) for the next block, so that no
      // character is cut in two.
      if (utf16) {
        decode &= ~size_t{1};
        if (decode >= 2) {
          const uint8_t* last = FReadBuffer.data() + decode - 2;
          uint16_t unit = FStreamEncoding == Encoding::Unicode() ? static_cast<uint16_t>(last[0] | last[1] << 8)
                                                               : static_cast<uint16_t>(last[0] << 8 | last[1]);
          if (IsHighSurrogate(unit)) decode -= 2;
        }
      } else if (const TCodePageConverter* converter = ConverterOf(FStreamEncoding)) {
        decode -= converter->IncompleteTail(std::span<const uint8_t>(FReadBuffer.data(), count));
      }
      FPendingBytes.assign(FReadBuffer.begin() + static_cast<std::ptrdiff_t>(decode),
                           FReadBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    FText = FStreamEncoding->GetAnsiStringRange(FReadBuffer, 0, static_cast<int32_t>(decode)).Data;
    // The character count was estimated from the byte count; correct it by
    // what this block really holds.
    int64_t expected = utf16 ? static_cast<int64_t>(decode / 2) : static_cast<int64_t>(decode);
    if (static_cast<int64_t>(FText.size()) != expected) {
      FTotalChars += static_cast<int64_t>(FText.size()) - expected;
      SetTextEndFromTotal();
    }
  }
  FBlockLength = static_cast<int32_t>(FText.size());
}

void TParser::DropBlocks() {
  int64_t dropped = 0;
  while (!FBlocks.empty()) {
    int64_t length = static_cast<int64_t>(FBlocks.front().size());
    if (dropped + length >= FLexemPos) break;
    dropped += length;
    FBlocks.pop_front();
  }
  if (dropped == 0) return;
  int32_t d = static_cast<int32_t>(dropped);
  FLexemLineStart -= d;
  FLineStart -= d;
  FLexemPos -= d;
  FPos -= d;
  FBlockBase -= d;
  FDroppedChars += dropped;
  SetTextEndFromTotal();
}

std::string TParser::GetStreamText(int32_t position, int32_t length) {
  if (length <= 0) return std::string();
  if (!StreamMode() || position >= FBlockBase) {
    int64_t offset = int64_t{position} - FBlockBase;
    if (offset < 0 || offset >= static_cast<int64_t>(FText.size())) return std::string();
    return FText.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  AnsiStringBuilder result(length);
  int32_t blockStart = 1;
  int32_t need = length;
  int32_t at = position;
  for (const std::string& block : FBlocks) {
    int32_t blockLength = static_cast<int32_t>(block.size());
    if (at < blockStart + blockLength) {
      int32_t from = at - blockStart;
      int32_t n = std::min(need, blockLength - from);
      result.Append(std::string_view(block), from, n);
      need -= n;
      at += n;
      if (need == 0) break;
    }
    blockStart += blockLength;
  }
  if (need > 0) result.Append(std::string_view(FText), 0, std::min(need, static_cast<int32_t>(FText.size())));
  return std::string(result.Text());
}

}  // namespace kx
