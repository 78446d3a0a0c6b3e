// The parsers of outside text in the data model (filter expressions, index
// field lists, LIKE masks) fed random texts: each call returns or raises
// the library's exception, never crashes, hangs or reads past its text
// (the test build runs under ASan and UBSan).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "TestRandomText.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "memdata/Condition.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using testing::AddField;
using testing::Escaped;
using testing::LayOut;
using testing::TRandomText;
using testing::TRecBuf;

constexpr int kRobustInputs = 3000;

// A record list of every field kind a filter reads, with nulls, extreme
// numbers and text with broken characters.
class ParserRobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(data, "Id", dtInt32);
    AddField(data, "Name", dtString, 20);
    AddField(data, "WName", dtWideString, 20);
    AddField(data, "Amount", dtFloat);
    AddField(data, "Big", dtInt64);
    AddField(data, "Stamp", dtDateTime);
    AddField(data, "Flag", dtBoolean);
    AddField(data, "Note", dtExtWideString, 20);
    AddField(data, "Order Date", dtDate);
    LayOut(data);
    data.Open();
    const TVariant rows[][9] = {
        {TVariant(int32_t{1}), TVariant(AnsiString("Alice", CP_ACP)), TVariant(u"\xD800x"), TVariant(1.5),
         TVariant(int64_t{INT64_MAX}), TVariant::FromDate(45000.5), TVariant(true), TVariant(u"a\xDC00"),
         TVariant::FromDate(1)},
        {TVariant(int32_t{2}), TVariant(AnsiString("\xC3(%_\\", CP_ACP)), TVariant(u"\xD83D\xDE00_%"),
         TVariant(-1e300), TVariant(int64_t{INT64_MIN}), TVariant::FromDate(-693593), TVariant(false),
         TVariant(u""), TVariant::FromDate(-1)},
        {TVariant(int32_t{3}), TVariant::Null(), TVariant::Null(), TVariant::Null(), TVariant::Null(),
         TVariant::Null(), TVariant::Null(), TVariant::Null(), TVariant::Null()},
        {TVariant(int32_t{4}), TVariant(AnsiString("2024-01-02", CP_ACP)), TVariant(u"12:30"), TVariant(0.0),
         TVariant(int64_t{0}), TVariant::FromDate(2958465.99), TVariant(true), TVariant(u"  x  "),
         TVariant::FromDate(2958465)},
    };
    for (const auto& row : rows) {
      TRecBuf buf(data);
      data.InitRecord(buf.Buf);
      for (int32_t i = 0; i < data.Fields->Count(); ++i)
        data.PutRecordFieldAsVariant(data.Fields->Items(i), buf.Buf, row[i], true);
      data.AppendRecord(buf.Buf);
    }
  }

  // The list stays whole: every row once, links that agree both ways.
  void ExpectListWhole(const std::string& label) {
    int32_t count = 0;
    PItemHeader previous = nullptr;
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next) {
      ASSERT_EQ(i->Prev, previous) << label;
      previous = i;
      ASSERT_LE(++count, 4) << label;
    }
    EXPECT_EQ(count, 4) << label;
  }

  TMemData data;
};

// Filter texts from the grammar of the filter language, half of them then
// broken by a few random edits: a word dropped, doubled or replaced by
// another word or by hostile bytes.
class TRobustFilterText {
 public:
  explicit TRobustFilterText(TRandomText& random) : R(random) {}

  std::string Next() {
    FWords.clear();
    Expression(3);
    if (R.OneIn(2))
      for (size_t edits = 1 + R.Below(3); edits > 0 && !FWords.empty(); --edits) {
        const size_t at = R.Below(FWords.size());
        switch (R.Below(4)) {
          case 0: FWords.erase(FWords.begin() + static_cast<ptrdiff_t>(at)); break;
          case 1: FWords.insert(FWords.begin() + static_cast<ptrdiff_t>(at), FWords[at]); break;
          case 2: FWords[at] = R.HostileBytes(); break;
          default: FWords[at] = R.Pick({"(", ")", "[", "]", "'", "\"", ",", ".", "AND", "NOT", "IN", "-", "/*"});
        }
      }
    std::string text;
    for (const std::string& word : FWords) text += word + R.Pick({" ", " ", " ", "\t", "\n", ""});
    return text;
  }

 private:
  void Word(std::string_view word) { FWords.emplace_back(word); }

  // A constant, as IN lists and BETWEEN bounds take them.
  void Constant() {
    static const std::string kHuge = "1" + std::string(400, '0');
    if (R.OneIn(2)) {
      if (R.OneIn(3)) Word("-");
      Word(R.Pick<std::string_view>({"0", "1", "1.5", "0.000001", "2147483648", "9223372036854775807", "9223372036854775808",
                   "99999999999999999999999", kHuge}));
    } else {
      Word(R.Pick({"'Alice'", "'A%'", "'%_\\%'", "''", "'2024-01-02'", "'12:30'", "'2024-01-02 12:30:00'", "'x''y'",
                   "\"q\"", "'\xC3('", "'1e5'", "'-0'"}));
    }
  }

  void Operand(int depth) {
    switch (R.Below(depth > 0 ? 8 : 5)) {
      case 0:
      case 1:
        Word(R.Pick({"Id", "Name", "WName", "Amount", "Big", "Stamp", "Flag", "Note", "[Order Date]", "Nope"}));
        break;
      case 2:
      case 3:
        Constant();
        break;
      case 4:
        Word(R.Pick({"NULL", "TRUE", "FALSE", "GETDATE"}));
        break;
      case 5:
        Word(R.Pick({"UPPER", "LOWER", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "DATE", "TIME", "TRIM",
                     "TRIMLEFT", "TRIMRIGHT"}));
        Word("(");
        Word(R.Pick({"Name", "WName", "Stamp", "Amount", "Note", "'2024-01-02 12:30'", "'x'", "'\xFF'"}));
        Word(")");
        break;
      case 6:
        Word(R.Pick({"-", "+"}));
        Word(R.Pick({"Id", "Amount", "Big", "Stamp", "1", "2.5"}));
        break;
      default:
        Word("(");
        Operand(depth - 1);
        Word(R.Pick({"+", "-", "*", "/"}));
        Operand(depth - 1);
        Word(")");
    }
  }

  void Condition(int depth) {
    switch (R.Below(depth > 0 ? 9 : 6)) {
      case 0:
      case 1:
        Operand(depth);
        Word(R.Pick({"=", "<>", "<", ">", "<=", ">="}));
        Operand(depth);
        break;
      case 2:
        Operand(depth);
        if (R.OneIn(3)) Word("NOT");
        Word("LIKE");
        Operand(0);
        break;
      case 3:
        Operand(depth);
        if (R.OneIn(3)) Word("NOT");
        Word("IN");
        Word("(");
        for (size_t n = 1 + R.Below(4); n > 0; --n) {
          Constant();
          if (n > 1) Word(",");
        }
        Word(")");
        break;
      case 4:
        Operand(depth);
        if (R.OneIn(3)) Word("NOT");
        Word("BETWEEN");
        Constant();
        Word("AND");
        Constant();
        break;
      case 5:
        Operand(depth);
        Word("IS");
        if (R.OneIn(2)) Word("NOT");
        Word("NULL");
        break;
      case 6:
        Word("NOT");
        Condition(depth - 1);
        break;
      case 7:
        Word("(");
        Expression(depth - 1);
        Word(")");
        break;
      default:
        Operand(depth);
    }
  }

  void Expression(int depth) {
    Condition(depth);
    for (size_t n = R.Below(3); n > 0; --n) {
      Word(R.Pick({"AND", "OR"}));
      Condition(depth);
    }
  }

  TRandomText& R;
  std::vector<std::string> FWords;
};

TEST_F(ParserRobustnessTest, FilterTexts) {
  TRandomText random(0x5EED0001);
  TRobustFilterText filters(random);
  TRecBuf buf(data);
  for (int n = 0; n < kRobustInputs; ++n) {
    const std::string text = filters.Next();
    try {
      data.SetFilterText(text);
      data.FilterUpdated();
      data.SetToBegin();
      for (data.GetNextRecord(buf.Buf); !data.GetEof(); data.GetNextRecord(buf.Buf)) {
      }
    } catch (const Exception&) {
    }
    ExpectListWhole(Escaped(text));
  }
  data.SetFilterText("");
}

// Texts past the nesting or work limits are refused however they nest,
// and texts at the limits' scale parse and evaluate in one pass each.
TEST_F(ParserRobustnessTest, LongFilterTexts) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  std::string sharedChain = "Id";
  for (int i = 0; i < 200; ++i) sharedChain = "NOT (" + sharedChain + " NOT BETWEEN -5 AND -4)";
  const std::string texts[] = {
      sharedChain,
      repeat("(", 5000) + "Id = 1" + repeat(")", 5000),
      repeat("NOT ", 5000) + "Id = 1",
      "Id = " + repeat("-+", 5000) + "1",
      "Id = 1" + repeat(" AND Id = 1", 2000),
      "Id = 1" + repeat(" + 1", 2000),
      "Id IN (" + repeat("1, ", 20000) + "1)",
      "Name LIKE '" + repeat("%a", 20000) + "'",
      "Name = '" + repeat("''", 20000) + "'",
      repeat("[", 20000),
      repeat("'", 20001),
  };
  for (const std::string& text : texts) {
    try {
      data.SetFilterText(text);
      data.FilterUpdated();
      data.GetRecordCount();
    } catch (const Exception&) {
    }
  }
  data.SetFilterText("");
}

TEST_F(ParserRobustnessTest, IndexFieldNames) {
  TRandomText random(0x5EED0002);
  for (int n = 0; n < kRobustInputs; ++n) {
    const std::string text =
        random.Text({"Id", "Name", "WName", "Amount", "Big", "Stamp", "Flag", "Note", "'Name'", "\"Id\"", "'Order Date'",
                     "[Order Date]", "[Name", "[", "]", "'", "\"", "Nope", " ", ";", ",", "ASC", "DESC", "CS", "CIS",
                     "BIN", "asc", "AND", "(", ")", "=", "1", "/*", "*/", "--", "$"},
                    12);
    try {
      data.SetIndexFieldNames(text);
    } catch (const Exception&) {
    }
    ExpectListWhole(Escaped(text));
  }
  data.SetIndexFieldNames("");
  ExpectListWhole("no index");
}

// ---- masks, against a plain recursive matcher ----

// The mask as tokens: a run of any characters, any one character, or a
// literal unit; read as the contract of MatchesMask describes.
template <typename Char>
struct TRobustToken {
  enum : uint8_t { Run, One, Unit } Kind;
  Char Value;
};

template <typename Char>
std::vector<TRobustToken<Char>> RobustMaskTokens(std::basic_string_view<Char> mask) {
  std::vector<TRobustToken<Char>> tokens;
  const auto escapable = [](Char c) { return c == '%' || c == '*' || c == '\\' || c == '_'; };
  for (size_t j = 0; j < mask.size(); ++j) {
    const Char c = mask[j];
    if (c == '%' || c == '*')
      tokens.push_back({TRobustToken<Char>::Run, 0});
    else if (c == '\\' && j + 1 < mask.size() && escapable(mask[j + 1]))
      tokens.push_back({TRobustToken<Char>::Unit, mask[++j]});
    else if (c == '_' && !(j > 0 && mask[j - 1] == '\\'))
      tokens.push_back({TRobustToken<Char>::One, 0});
    else
      tokens.push_back({TRobustToken<Char>::Unit, c});
  }
  return tokens;
}

// The bytes of the well-formed UTF-8 sequence at text[i] (the Unicode
// Standard's table of well-formed byte sequences), 1 when none starts there.
size_t RobustUtf8Units(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  const unsigned b0 = at(0), b1 = at(1);
  size_t n = 1;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (in(b0, 0xC2, 0xDF)) n = 2;
  else if (in(b0, 0xE0, 0xEF)) n = 3;
  else if (in(b0, 0xF0, 0xF4)) n = 4;
  if (b0 == 0xE0) low = 0xA0;
  if (b0 == 0xED) high = 0x9F;
  if (b0 == 0xF0) low = 0x90;
  if (b0 == 0xF4) high = 0x8F;
  if (n == 1 || !in(b1, low, high)) return 1;
  for (size_t k = 2; k < n; ++k)
    if (!in(at(k), 0x80, 0xBF)) return 1;
  return n;
}

// Units of the character at text[i]: a surrogate pair in UTF-16 is one, and
// so is a UTF-8 sequence when that is the default code page.
template <typename Char>
size_t RobustCharUnits(std::basic_string_view<Char> text, size_t i) {
  if constexpr (sizeof(Char) == 2) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      return 2;
  } else {
    if (DefaultSystemCodePage() == CP_UTF8) return RobustUtf8Units(text, i);
  }
  return 1;
}

template <typename Char>
bool RobustMatch(std::basic_string_view<Char> text, size_t i, const std::vector<TRobustToken<Char>>& tokens,
                 size_t t) {
  if (t == tokens.size()) return i == text.size();
  switch (tokens[t].Kind) {
    case TRobustToken<Char>::Run:
      for (size_t k = i;; k += RobustCharUnits(text, k)) {
        if (RobustMatch(text, k, tokens, t + 1)) return true;
        if (k >= text.size()) return false;
      }
    case TRobustToken<Char>::One:
      return i < text.size() && RobustMatch(text, i + RobustCharUnits(text, i), tokens, t + 1);
    default:
      return i < text.size() && text[i] == tokens[t].Value && RobustMatch(text, i + 1, tokens, t + 1);
  }
}

TEST(MaskRobustness, BytesAgainstPlainMatcher) {
  TRandomText random(0x5EED0003);
  for (int n = 0; n < 4 * kRobustInputs; ++n) {
    const std::string text = random.Text({"a", "b", "%", "_", "\\", "*"}, 9, 6);
    const std::string mask = random.Text({"a", "b", "%", "_", "\\", "*", "\\%", "\\_", "\\\\"}, 7, 6);
    const std::string_view t(text), m(mask);
    EXPECT_EQ(MatchesMask(t, m), RobustMatch(t, 0, RobustMaskTokens(m), 0))
        << "text " << Escaped(text) << " mask " << Escaped(mask);
  }
}

TEST(MaskRobustness, Utf8AgainstPlainMatcher) {
  TRandomText random(0x5EED0005);
  for (int n = 0; n < 4 * kRobustInputs; ++n) {
    const std::string text = random.Text({"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "_"}, 9, 4);
    const std::string mask = random.Text({"a", "\xC3\xA9", "%", "_", "\\_", "\xF0\x9F\x98\x80"}, 7, 6);
    const std::string_view t(text), m(mask);
    EXPECT_EQ(MatchesMask(t, m), RobustMatch(t, 0, RobustMaskTokens(m), 0))
        << "text " << Escaped(text) << " mask " << Escaped(mask);
  }
}

TEST(MaskRobustness, UnitsAgainstPlainMatcher) {
  TRandomText random(0x5EED0004);
  for (int n = 0; n < 4 * kRobustInputs; ++n) {
    const std::u16string text = random.WideText({"a", "b", "%", "_", "\\"}, 9, 3);
    const std::u16string mask = random.WideText({"a", "b", "%", "_", "\\", "*", "\\%", "\\_"}, 7, 4);
    const std::u16string_view t(text), m(mask);
    EXPECT_EQ(MatchesMask(t, m), RobustMatch(t, 0, RobustMaskTokens(m), 0))
        << "text " << Escaped(text) << " mask " << Escaped(mask);
  }
}

}  // namespace
}  // namespace kx
