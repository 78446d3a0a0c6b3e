#include "core/KxParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "core/CLREncoding.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "core/KxSQLParser.h"
#include "core/KxStreams.h"

namespace kx {
namespace {

struct Lexeme {
  int32_t Code;
  std::string Text;
  bool operator==(const Lexeme&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lexeme& l) { return os << "{" << l.Code << ", \"" << l.Text << "\"}"; }

std::vector<Lexeme> LexAll(TParser& p) {
  std::vector<Lexeme> out;
  std::string text;
  for (;;) {
    int32_t code = p.GetNext(text);
    out.push_back({code, text});
    if (code == lkEnd) return out;
  }
}

template <class P = TSQLParser>
std::vector<Lexeme> Lex(std::string_view text, bool skipBlanks = true, bool skipComments = false) {
  P p(text);
  p.SkipBlanks = skipBlanks;
  p.SkipComments = skipComments;
  return LexAll(p);
}

// Hands out at most `maxRead` bytes per Read, as a pipe or socket would.
using TChunkedStream = test::TInMemoryStream;

TEST(Parser, SqlLexemes) {
  struct Row {
    const char* text;
    std::vector<Lexeme> want;
  } rows[] = {
      {"select A from B", {{147, "SELECT"}, {lkIdent, "A"}, {116, "FROM"}, {lkIdent, "B"}, {0, ""}}},
      {"x.y", {{lkIdent, "x"}, {14, "."}, {lkIdent, "y"}, {0, ""}}},
      {"1.5", {{lkNumber, "1.5"}, {0, ""}}},
      {"1.", {{lkNumber, "1"}, {14, "."}, {0, ""}}},
      {".5", {{14, "."}, {lkNumber, "5"}, {0, ""}}},
      {"1e5", {{lkNumber, "1"}, {lkIdent, "e5"}, {0, ""}}},
      {"a<=b", {{lkIdent, "a"}, {lkSymbol, "<"}, {19, "="}, {lkIdent, "b"}, {0, ""}}},
      {"SYS$A#1 $x", {{lkIdent, "SYS$A#1"}, {lkIdent, "$x"}, {0, ""}}},
      {"\"select\" \"a\"\"b\"", {{lkIdent, "\"select\""}, {lkIdent, "\"a\""}, {lkIdent, "\"b\""}, {0, ""}}},
      {"'it''s'", {{lkString, "it"}, {lkString, "s"}, {0, ""}}},
      {"'open", {{lkString, "open"}, {0, ""}}},
      {"\"open", {{lkIdent, "\"open"}, {0, ""}}},
      {"a -- note", {{lkIdent, "a"}, {lkComment, "-- note"}, {0, ""}}},
      {"a -- note\r\nb", {{lkIdent, "a"}, {lkComment, "-- note"}, {lkIdent, "b"}, {0, ""}}},
      {"/*/ x", {{lkComment, "/*/"}, {lkIdent, "x"}, {0, ""}}},
      {"/* never closed", {{lkComment, "/* never closed"}, {0, ""}}},
      {"a // not a comment", {{lkIdent, "a"}, {15, "/"}, {15, "/"}, {130, "NOT"}, {lkIdent, "a"},
                              {lkIdent, "comment"}, {0, ""}}},
      {"(*),:;?@", {{8, "("}, {10, "*"}, {9, ")"}, {12, ","}, {16, ":"}, {17, ";"}, {21, "?"}, {22, "@"}, {0, ""}}},
      {"{|}~`\x7f", {{lkSymbol, "{"}, {lkSymbol, "|"}, {lkSymbol, "}"}, {lkSymbol, "~"}, {lkSymbol, "`"},
                     {lkSymbol, "\x7f"}, {0, ""}}},
      {"caf\xC3\xA9 b", {{lkIdent, "caf\xC3\xA9"}, {lkIdent, "b"}, {0, ""}}},
      {"", {{0, ""}}},
      {"  \t\r\n  ", {{0, ""}}},
      {" /* c */ -- d", {{lkComment, "/* c */"}, {lkComment, "-- d"}, {0, ""}}},
  };
  for (const Row& r : rows) EXPECT_EQ(Lex(r.text), r.want) << "text: " << r.text;

  EXPECT_EQ(Lex(" /* c */ -- d\n", true, true), (std::vector<Lexeme>{{0, ""}}));
  EXPECT_EQ(Lex("a  \t b", false),
            (std::vector<Lexeme>{{lkIdent, "a"}, {lkBlank, "  \t "}, {lkIdent, "b"}, {0, ""}}));
  EXPECT_EQ(Lex("a /*x*/\n", false, false),
            (std::vector<Lexeme>{{lkIdent, "a"}, {lkBlank, " "}, {lkComment, "/*x*/"}, {lkBlank, "\n"}, {0, ""}}));
}

TEST(Parser, BaseLexemes) {
  struct Row {
    const char* text;
    std::vector<Lexeme> want;
  } rows[] = {
      {"'it''s'", {{lkString, "it"}, {lkString, "s"}, {0, ""}}},
      {"\"q\"", {{lkString, "q"}, {0, ""}}},
      {"a and Not or_x", {{lkIdent, "a"}, {29, "AND"}, {30, "NOT"}, {lkIdent, "or_x"}, {0, ""}}},
      {"x // c\ny", {{lkIdent, "x"}, {lkComment, "// c"}, {lkIdent, "y"}, {0, ""}}},
      {"a--b", {{lkIdent, "a"}, {13, "-"}, {13, "-"}, {lkIdent, "b"}, {0, ""}}},
      {"#$", {{3, "#"}, {4, "$"}, {0, ""}}},
      {"_a1$", {{lkIdent, "_a1$"}, {0, ""}}},
  };
  for (const Row& r : rows) EXPECT_EQ(Lex<TParser>(r.text), r.want) << "text: " << r.text;

  // Every base symbol, in code order.
  const std::string symbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
  TParser p("");
  for (int32_t code = 1; code <= 28; ++code) {
    EXPECT_EQ(p.CodeToText(code), std::string(1, symbols[code - 1])) << code;
    EXPECT_TRUE(TParser::IsSymbolCode(code));
  }
  EXPECT_FALSE(TParser::IsSymbolCode(0));
  EXPECT_FALSE(TParser::IsSymbolCode(29));
  EXPECT_EQ(p.CodeToText(29), "");  // keywords are not searched
}

TEST(Parser, Switches) {
  {
    TSQLParser p("Select 'a' x");
    p.UpperKeywords = false;
    p.KeepQuotes = true;
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{147, "Select"}, {lkString, "'a'"}, {lkIdent, "x"}, {0, ""}}));
  }
  {
    TSQLParser p("select");
    p.NoKeywordLookup = true;
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkIdent, "select"}, {0, ""}}));
  }
  {
    TSQLParser p("a --b");
    p.NoInlineComments = true;
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkIdent, "a"}, {lkSymbol, "-"}, {lkSymbol, "-"}, {lkIdent, "b"}, {0, ""}}));
  }
  {
    TParser p("1,5 2.5");
    p.DecimalChar = ',';
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkNumber, "1,5"}, {lkNumber, "2"}, {14, "."}, {lkNumber, "5"}, {0, ""}}));
  }
  {
    TParser p("'open");
    p.KeepQuotes = true;
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkString, "'open"}, {0, ""}}));
  }
}

TEST(Parser, QQuoteAndDollarQuote) {
  struct Row {
    const char* text;
    bool keepQuotes;
    std::vector<Lexeme> want;
  } rows[] = {
      {"q'[a]b]'", false, {{lkString, "a]b"}, {0, ""}}},
      {"Q'(x)' y", false, {{lkString, "x"}, {lkIdent, "y"}, {0, ""}}},
      {"q'<>'", false, {{lkString, ""}, {0, ""}}},
      {"q'!a'b!'", true, {{lkString, "q'!a'b!'"}, {0, ""}}},
      {"q'{never", false, {{lkString, "never"}, {0, ""}}},
      {"q", false, {{lkIdent, "q"}, {0, ""}}},
      {"qq'a'", false, {{lkIdent, "qq"}, {lkString, "a"}, {0, ""}}},
      // The national form: n or N before the q, one literal whatever its
      // body holds.
      {"nq'[a' N'b]' x", false, {{lkString, "a' N'b"}, {lkIdent, "x"}, {0, ""}}},
      {"NQ'!a!'", true, {{lkString, "NQ'!a!'"}, {0, ""}}},
      {"Nq'{}'", false, {{lkString, ""}, {0, ""}}},
      {"nq'[ab", false, {{lkString, "ab"}, {0, ""}}},
      {"nnq'a'", false, {{lkIdent, "nnq"}, {lkString, "a"}, {0, ""}}},
      {"xq'a'", false, {{lkIdent, "xq"}, {lkString, "a"}, {0, ""}}},
      // The delimiter is one character: e-acute (C3 A9), U+4E2D (E4 B8 AD).
      {"q'\xC3\xA9" "a\xC3\xA9' y", false, {{lkString, "a"}, {lkIdent, "y"}, {0, ""}}},
      {"q'\xE4\xB8\xAD" "a\xE4\xB8\xAD'", true, {{lkString, "q'\xE4\xB8\xAD" "a\xE4\xB8\xAD'"}, {0, ""}}},
      {"q'\xC3\xA9'\xC3\xA9\xC3\xA9'", false, {{lkString, "'\xC3\xA9"}, {0, ""}}},
      {"q'\xC3\xA9" "ab", false, {{lkString, "ab"}, {0, ""}}},
      // A byte that starts no UTF-8 character is a delimiter of its own.
      {"q'\xFF" "a\xFF'", false, {{lkString, "a"}, {0, ""}}},
      // A blank, tab or carriage return is no delimiter: q is a word.
      {"q' a' b", false, {{lkIdent, "q"}, {lkString, " a"}, {lkIdent, "b"}, {0, ""}}},
      {"nq'\ta'", false, {{lkIdent, "nq"}, {lkString, "\ta"}, {0, ""}}},
      {"q'\ra'", false, {{lkIdent, "q"}, {lkString, "\ra"}, {0, ""}}},
  };
  for (const Row& r : rows) {
    TSQLParser p(r.text);
    p.AllowQQuote = true;
    p.KeepQuotes = r.keepQuotes;
    EXPECT_EQ(LexAll(p), r.want) << r.text;
  }
  // The body of a whole q-quoted source, as the rewriting of national
  // literals reads it.
  struct BodyRow {
    const char* source;
    bool closed;
    const char* body;
  } bodies[] = {
      {"q'[a]b]'", true, "a]b"},    {"nq'!a'b!'", true, "a'b"}, {"NQ'<>'", true, ""},
      {"q'\xC3\xA9x\xC3\xA9'", true, "x"}, {"nq'[ab", false, ""},  {"q'aa'", true, ""}, {"q'a'", false, ""},
      {"q'", false, ""},
  };
  for (const BodyRow& r : bodies) {
    std::string_view body;
    EXPECT_EQ(TParser::QQuoteBody(r.source, body), r.closed) << r.source;
    if (r.closed) {
      EXPECT_EQ(body, r.body) << r.source;
    }
  }
  // A line break before the closing delimiter is counted; the string still
  // ends at "]'".
  TSQLParser p("q'[a\n]' b");
  p.AllowQQuote = true;
  std::string text;
  EXPECT_EQ(p.GetNext(text), lkString);
  EXPECT_EQ(text, "a\n");
  EXPECT_EQ(p.CurrLine(), 1);
  EXPECT_EQ(p.GetNext(text), lkIdent);
  EXPECT_EQ(text, "b");

  TParser d("$tag$a $ b$tag$ x $$y$$ $1");
  d.AllowDollarQuote = true;
  EXPECT_EQ(LexAll(d), (std::vector<Lexeme>{{lkString, "a $ b"}, {lkIdent, "x"}, {lkString, "y"}, {4, "$"},
                                            {lkNumber, "1"}, {0, ""}}));
}

TEST(Parser, UnknownSymbol) {
  struct Row {
    std::string text;
    std::string message;
  } rows[] = {
      {"a \x01", std::string("Parser: The unknown symbol $01  '\x01'")},
      {std::string("x\0y", 3), std::string("Parser: The unknown symbol $00  '") + '\0' + "'"},
      {"\x1f", "Parser: The unknown symbol $1F  '\x1f'"},
      {"a\fb", "Parser: The unknown symbol $0C  '\f'"},
  };
  for (const Row& r : rows) {
    TSQLParser p(r.text);
    try {
      LexAll(p);
      ADD_FAILURE() << "no error for " << r.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), r.message);
      EXPECT_STREQ(e.ClassName(), "Exception");
    }
  }
  // A tab is a blank.
  EXPECT_EQ(Lex("\tword"), (std::vector<Lexeme>{{lkIdent, "word"}, {0, ""}}));
}

TEST(Parser, LinesAndColumns) {
  struct Row {
    const char* text;
    int64_t lines;
  } rows[] = {
      {"a\r\nb", 1}, {"a\n\rb", 2}, {"a\n\nb", 2}, {"a\rb", 1}, {"a\r\r\nb", 2},
  };
  for (const Row& r : rows) {
    TSQLParser p(r.text);
    std::string text;
    p.GetNext(text);
    EXPECT_EQ(p.GetNext(text), lkIdent) << r.text;
    EXPECT_EQ(text, "b");
    EXPECT_EQ(p.PrevLine(), 0) << r.text;  // reading began before the breaks
    EXPECT_EQ(p.CurrLine(), r.lines) << r.text;
    EXPECT_EQ(p.CurrCol(), 1) << r.text;  // just after "b", which is in column 0
  }
  // Inside strings, lines are counted only when asked.
  for (bool linesInStrings : {false, true}) {
    TSQLParser p("'a\r\nb\n\rc' x");
    p.LinesInStrings = linesInStrings;
    std::string text;
    EXPECT_EQ(p.GetNext(text), lkString);
    EXPECT_EQ(text, "a\r\nb\n\rc");
    EXPECT_EQ(p.CurrLine(), linesInStrings ? 3 : 0);
  }
  // Positions, lines and columns of each lexeme.
  TSQLParser p("select a,\n  b from t");
  struct Pos {
    int32_t code;
    int64_t prevPos, currPos, prevLine, currLine;
    int32_t prevCol, currCol;
  } want[] = {
      {147, 0, 6, 0, 0, 0, 6},    {lkIdent, 6, 8, 0, 0, 6, 8}, {12, 8, 9, 0, 0, 8, 9},
      {lkIdent, 9, 13, 0, 1, 9, 3}, {116, 13, 18, 1, 1, 3, 8}, {lkIdent, 18, 20, 1, 1, 8, 10},
      {0, 20, 20, 1, 1, 10, 10},
  };
  int64_t lastPrev = -1;
  for (const Pos& w : want) {
    EXPECT_EQ(p.GetNextCode(), w.code);
    EXPECT_EQ(p.PrevPos(), w.prevPos) << w.code;
    EXPECT_EQ(p.CurrPos(), w.currPos) << w.code;
    EXPECT_EQ(p.PrevLine(), w.prevLine) << w.code;
    EXPECT_EQ(p.CurrLine(), w.currLine) << w.code;
    EXPECT_EQ(p.PrevCol(), w.prevCol) << w.code;
    EXPECT_EQ(p.CurrCol(), w.currCol) << w.code;
    if (lastPrev >= 0) {
      EXPECT_EQ(p.PrevPrevPos(), lastPrev) << w.code;
    }
    lastPrev = p.PrevPos();
  }
  EXPECT_EQ(p.GetNextCode(), 0);  // reading past the end is harmless
  EXPECT_EQ(p.GetChar(100), '\0');
  EXPECT_EQ(p.GetChar(1), 's');
}

TEST(Parser, BackAndSearch) {
  TSQLParser p("select (a, (b)) , c from t where x = 'c'");
  EXPECT_EQ(p.GetNextCode(), 147);
  EXPECT_EQ(p.ToLexem(12, true), 12);  // the "," at depth 0
  EXPECT_EQ(p.PrevPos(), 15);
  EXPECT_EQ(p.GetNextCode(), lkIdent);
  p.Back();
  EXPECT_EQ(p.CurrText(), "c");  // Back keeps the current lexeme
  EXPECT_EQ(p.GetNextCode(), lkIdent);
  EXPECT_EQ(p.CurrText(), "c");
  EXPECT_EQ(p.PrevPrevPos(), p.PrevPos());  // read again from the same start
  EXPECT_TRUE(p.FindText("X"));
  EXPECT_EQ(p.CurrText(), "x");
  EXPECT_FALSE(p.FindText("c"));  // strings do not match
  EXPECT_EQ(p.GetNextCode(), 0);

  TSQLParser q("select ( from ) from");
  EXPECT_EQ(q.ToLexemOf({116, 155}), 116);
  EXPECT_EQ(q.PrevPos(), 15);
  TSQLParser r("a ) b from");
  EXPECT_EQ(r.ToLexemOf({116}, true), 9);
  TSQLParser s("a ) b from");
  EXPECT_EQ(s.ToLexemOf({116}, false), 0);  // depth -1 at FROM
  TSQLParser t("where ( where )");
  EXPECT_EQ(t.GetNextCode(), 155);
  EXPECT_EQ(t.ToLexem(155, true), 0);
  TSQLParser u("a from");
  EXPECT_TRUE(u.FindText("FROM"));  // keywords are not resolved on this road
  EXPECT_EQ(u.CurrCode(), lkIdent);

  p.SetText("x y");
  EXPECT_EQ(p.CurrCode(), lkBlank);
  EXPECT_EQ(p.CurrText(), "");
  EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkIdent, "x"}, {lkIdent, "y"}, {0, ""}}));
  p.ToBegin();
  EXPECT_EQ(LexAll(p).size(), 3u);
}

TEST(Parser, KeywordAndSymbolCodes) {
  // Every list the lexer looks words up in: the lookup's binary search needs
  // the words sorted as unsigned bytes and in upper case, and a code must
  // name one word only.
  struct ListRow {
    const char* name;
    TLexemList* list;
    int32_t count, lowest, highest;
  } lists[] = {
      {"SymbolLexems", SymbolLexems(), 28, 1, 28},
      {"KeywordLexems", KeywordLexems(), 3, 29, 31},
      {"SQLSymbolLexems", SQLSymbolLexems(), 11, 8, 22},
      {"SQLKeywordLexems", SQLKeywordLexems(), 51, 100, 161},
  };
  for (const ListRow& l : lists) {
    ASSERT_NE(l.list, nullptr) << l.name;
    EXPECT_EQ(l.list->Count(), l.count) << l.name;
    std::set<int32_t> codes;
    for (int32_t i = 0; i < l.list->Count(); ++i) {
      const std::string& word = l.list->GetName(i);
      const int32_t code = l.list->GetValue(i);
      EXPECT_TRUE(codes.insert(code).second) << l.name << ": code " << code << " twice";
      EXPECT_TRUE(code >= l.lowest && code <= l.highest) << l.name << ": " << word << " " << code;
      EXPECT_EQ(word.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << l.name << ": " << word;
      if (i > 0) {
        EXPECT_LT(l.list->GetName(i - 1), word) << l.name << ": not sorted at " << word;
      }
    }
  }

  // Every SQL keyword, in lower case, comes back as its word and code.
  TLexemList* list = SQLKeywordLexems();
  std::set<int32_t> sqlCodes;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const std::string& word = list->GetName(i);
    sqlCodes.insert(list->GetValue(i));
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(Lex(lower), (std::vector<Lexeme>{{list->GetValue(i), word}, {0, ""}})) << word;
  }
  // Codes left free for the dialects' own words (the Oracle lexer's DECLARE
  // is 107); with the range and the count they fix the set of codes.
  for (int32_t code : {107, 122, 133, 136, 138, 139, 140, 141, 158, 159, 160})
    EXPECT_EQ(sqlCodes.count(code), 0u) << code << " is taken";

  // Anchors: the codes the engine tests, by the names it tests them with.
  struct Anchor {
    const char* word;
    int32_t code, named;
  } anchors[] = {
      {"all", 100, lxALL},        {"by", 104, lxBY},         {"case", 105, lxCASE},
      {"desc", 109, lxDESC},      {"distinct", 110, lxDISTINCT}, {"end", 112, lxEND},
      {"fetch", 114, lxFETCH},    {"for", 115, lxFOR},       {"from", 116, lxFROM},
      {"group", 118, lxGROUP},    {"having", 119, lxHAVING}, {"limit", 127, lxLIMIT},
      {"lock", 128, lxLOCK},      {"minus", 129, lxMINUS},   {"offset", 131, lxOFFSET},
      {"order", 135, lxORDER},    {"select", 147, lxSELECT}, {"union", 152, lxUNION},
      {"where", 155, lxWHERE},    {"with", 156, lxWITH},
  };
  for (const Anchor& a : anchors) {
    EXPECT_EQ(Lex(a.word).front().Code, a.code) << a.word;
    EXPECT_EQ(a.named, a.code) << a.word;
  }
  EXPECT_EQ(Lex("DECLARE"), (std::vector<Lexeme>{{lkIdent, "DECLARE"}, {0, ""}}));

  // Only a-z fold: a non-ASCII letter is never the same as its upper case.
  EXPECT_EQ(list->FindLexem("sElEcT", 6) >= 0, true);
  EXPECT_EQ(list->FindLexem("SELEC", 5), -1);
  EXPECT_EQ(list->MaxLength(), 11);  // TRANSACTION
  const std::vector<int32_t>* two = list->GetLexemsByLength(2);
  ASSERT_NE(two, nullptr);
  std::vector<std::string> words;
  for (int32_t i : *two) words.push_back(list->GetName(i));
  EXPECT_EQ(words, (std::vector<std::string>{"AS", "BY", "IS", "ON", "OR", "TO"}));
  EXPECT_EQ(list->GetLexemsByLength(12), nullptr);
  EXPECT_EQ(list->GetLexemsByLength(0), nullptr);
}

TEST(LexemList, IndexFollowsChanges) {
  TLexemList list;
  list.Add("B\xC3\x89", 1);
  list.Add("XY", 2);
  list.Sort();
  int32_t value = 0;
  EXPECT_EQ(list.FindLexem("xy", 2, &value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(list.FindLexem("b\xC3\x89", 3), 0);
  EXPECT_EQ(list.FindLexem("B\xC3\xA9", 3), -1);
  EXPECT_EQ(list.MaxLength(), 3);
  list.Add("LONGER", 3);  // drops the index; the next lookup rebuilds it
  EXPECT_EQ(list.MaxLength(), 6);
  EXPECT_EQ(list.FindLexem("longer", 6, &value), list.IndexOf("LONGER"));
  EXPECT_EQ(value, 3);
  list.Clear();
  EXPECT_EQ(list.MaxLength(), 0);
  EXPECT_EQ(list.FindLexem("XY", 2), -1);
}

TEST(LexemList, ConcurrentFirstLookups) {
  for (int round = 0; round < 20; ++round) {
    TLexemList list;
    for (int i = 0; i < 200; ++i) list.Add("W" + std::to_string(i), i);
    list.Sort();
    std::vector<std::thread> threads;
    std::atomic<int> misses{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          std::string w = "w" + std::to_string(i);
          int32_t value = -1;
          if (list.FindLexem(w.data(), static_cast<int32_t>(w.size()), &value) < 0 || value != i) ++misses;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(misses.load(), 0);
  }
}

// --- stream mode ----------------------------------------------------------

struct Snapshot {
  int32_t Code;
  std::string Text;
  int64_t PrevPos, CurrPos, PrevPrevPos, PrevLine, CurrLine;
  int32_t PrevCol, CurrCol;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  return os << "{" << s.Code << " \"" << s.Text.substr(0, 40) << "\" prev " << s.PrevPos << " curr " << s.CurrPos
            << " pp " << s.PrevPrevPos << " lines " << s.PrevLine << "/" << s.CurrLine << " cols " << s.PrevCol
            << "/" << s.CurrCol << "}";
}

std::vector<Snapshot> Snapshots(TParser& p) {
  std::vector<Snapshot> out;
  std::string text;
  for (;;) {
    int32_t code = p.GetNext(text);
    out.push_back({code, text, p.PrevPos(), p.CurrPos(), p.PrevPrevPos(), p.PrevLine(), p.CurrLine(), p.PrevCol(),
                   p.CurrCol()});
    if (code == lkEnd) return out;
  }
}

// A text of about `bytes` bytes mixing every kind of lexeme, with line
// breaks of all three kinds, strings and comments spanning lines, and long
// lexemes, so that block boundaries fall inside all of them.
std::string BigSql(size_t bytes) {
  std::string s;
  int i = 0;
  const char* breaks[] = {"\n", "\r\n", "\r"};
  while (s.size() < bytes) {
    std::string n = std::to_string(i);
    s += "SELECT a" + n + ", \"Quoted Name " + n + "\", 12." + n + " FROM t" + n + breaks[i % 3];
    s += "  WHERE x = 'multi" + std::string(breaks[(i + 1) % 3]) + "line ''" + n + "''' -- note " + n + "\n";
    s += "\t/* block" + std::string(breaks[(i + 2) % 3]) + " comment */ ORDER BY a" + n + ";" + breaks[i % 3];
    if (i % 50 == 7) s += "'" + std::string(70000 + i, 'L') + "' " + std::string(3000, 'w') + "\n";
    if (i % 97 == 3) s += std::string(66000, ' ') + "\n";
    ++i;
  }
  return s;
}

TEST(ParserStream, SameLexemesAsStringMode) {
  const std::string sql = BigSql(300 * 1024);
  ASSERT_GT(sql.size(), 200u * 1024);
  for (bool skipBlanks : {true, false}) {
    for (bool skipComments : {true, false}) {
      TSQLParser byString(sql);
      byString.LinesInStrings = true;  // as stream mode always does
      byString.SkipBlanks = skipBlanks;
      byString.SkipComments = skipComments;
      std::vector<Snapshot> want = Snapshots(byString);

      for (int32_t chunk : {1 << 30, 1000}) {
        TChunkedStream stream(sql, chunk);
        TSQLParser byStream(&stream);
        byStream.SkipBlanks = skipBlanks;
        byStream.SkipComments = skipComments;
        std::vector<Snapshot> got = Snapshots(byStream);
        ASSERT_EQ(got.size(), want.size()) << skipBlanks << skipComments << chunk;
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << "lexeme " << i << " blanks " << skipBlanks << " comments " << skipComments;
      }
    }
  }
}

TEST(ParserStream, WordAcrossBlockBoundary) {
  std::string text(65530, ' ');
  text += "straddling_word x";
  TChunkedStream stream(text);
  TSQLParser p(&stream);
  std::string lexeme;
  EXPECT_EQ(p.GetNext(lexeme), lkIdent);
  EXPECT_EQ(lexeme, "straddling_word");
  EXPECT_EQ(p.PrevPos(), 0);
  EXPECT_EQ(p.CurrPos(), 65530 + 15);
  EXPECT_EQ(p.GetNext(lexeme), lkIdent);
  EXPECT_EQ(p.PrevPos(), 65545);  // counted from the start of the stream text
  EXPECT_EQ(p.CurrCol(), 65547);
  EXPECT_EQ(p.GetNext(lexeme), lkEnd);
}

TEST(ParserStream, LexemesAtTheBlockBoundary) {
  // Each piece is placed so that its marked character ("|", removed) is the
  // last one of the first 65536-byte block.
  const char* pieces[] = {
      "12.|x",       // the look-ahead for a fraction reads into the next block
      "a\r|\nb",     // CR LF split by the boundary: one line
      "a|\r\nb",     // the break starts the next block
      "x -|- c\ny",  // an inline comment's opener split
      "x /|* c */y", "x /* c *|/y", "'it'|'s'", "\"quo|ted\" q", "x|",
  };
  for (const char* piece : pieces) {
    std::string p = piece;
    size_t mark = p.find('|');
    p.erase(mark, 1);
    std::string text = std::string(65536 - mark, ' ') + p;
    for (bool skipBlanks : {true, false}) {
      TSQLParser byString(text);
      byString.LinesInStrings = true;
      byString.SkipBlanks = skipBlanks;
      TChunkedStream stream(text);
      TSQLParser byStream(&stream);
      byStream.SkipBlanks = skipBlanks;
      EXPECT_EQ(Snapshots(byStream), Snapshots(byString)) << piece << " blanks " << skipBlanks;
    }
  }
}

TEST(ParserStream, SizeAndPosition) {
  // Lexes `size` bytes from the stream's position and reads no further.
  TChunkedStream stream("skip select a from b trailing");
  stream.Seek(5, soBeginning);
  TSQLParser p(&stream, 15);
  EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{147, "SELECT"}, {lkIdent, "a"}, {116, "FROM"}, {lkIdent, "b"}, {0, ""}}));
  EXPECT_EQ(stream.GetPosition(), 5 + 15);
  EXPECT_EQ(p.GetStream(), &stream);

  // A stream that delivers less than announced ends the text there.
  class TShortStream : public TChunkedStream {
   public:
    using TChunkedStream::TChunkedStream;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      return origin == soEnd ? 1 << 20 : TChunkedStream::Seek(offset, origin);
    }
  } shortStream("select 'abc");
  TSQLParser q(&shortStream);
  EXPECT_EQ(LexAll(q), (std::vector<Lexeme>{{147, "SELECT"}, {lkString, "abc"}, {0, ""}}));
  EXPECT_EQ(q.GetChar(12), '\0');
}

TEST(ParserStream, Utf16Text) {
  // UTF-16 text is lexed in the process's default 8-bit code page, UTF-8
  // here; a surrogate pair that straddles the block boundary stays whole.
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default 8-bit code page is not UTF-8";
  std::u16string wide(32767, u' ');
  wide += u"\U0001F600x \u00e9t\u00e9 'caf\u00e9'";
  for (bool bigEndian : {false, true}) {
    std::string bytes;
    for (char16_t u : wide) {
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    TChunkedStream stream(bytes);
    TSQLParser p(&stream, -1, bigEndian ? Encoding::BigEndianUnicode() : Encoding::Unicode());
    EXPECT_EQ(LexAll(p), (std::vector<Lexeme>{{lkIdent, "\xF0\x9F\x98\x80x"},
                                              {lkIdent, "\xC3\xA9t\xC3\xA9"},
                                              {lkString, "caf\xC3\xA9"},
                                              {0, ""}}))
        << bigEndian;
  }
}

TEST(ParserStream, MultiByteCharacterAcrossBlockBoundary) {
  // Characters of two to four bytes (bytes from Python's codecs) placed so
  // that the block boundary falls after each of their bytes in turn: each
  // comes back whole.  The second byte of the cp932 one is "[" in ASCII.
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default 8-bit code page is not UTF-8";
  struct Row {
    uint32_t codePage;
    std::string bytes;
    const char* utf8;
  } rows[] = {
      {932, "\x81\x5B\x88\xEA\x93\xF1", "\u30FC\u4E00\u4E8C"},
      {936, "\xD2\xBB\xB6\xFE", "\u4E00\u4E8C"},
      {54936, "\x81\x30\x89\x38\xD2\xBB", "\u00DF\u4E00"},
      {51932, "\x8F\xB0\xA1\xB0\xEC", "\u4E02\u4E00"},
  };
  for (const Row& row : rows) {
    for (size_t split = 1; split < row.bytes.size(); ++split) {
      std::string text = std::string(65536 - split - 1, 'a') + " " + row.bytes + " b";
      TChunkedStream stream(text);
      TSQLParser p(&stream, -1, Encoding::GetEncoding(row.codePage));
      std::vector<Lexeme> got = LexAll(p);
      ASSERT_EQ(got.size(), 4u) << row.codePage << " split " << split;
      EXPECT_EQ(got[1], (Lexeme{lkIdent, row.utf8})) << row.codePage << " split " << split;
      EXPECT_EQ(got[2], (Lexeme{lkIdent, "b"})) << row.codePage << " split " << split;
    }
  }
}

}  // namespace
}  // namespace kx
