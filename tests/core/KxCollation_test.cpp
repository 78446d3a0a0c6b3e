#include "core/KxCollation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/KxUnicode.h"

namespace kx {
namespace {

TEST(Collation, CompareAndCase) {
  struct Row {
    int got, want;
  } rows[] = {
      {AnsiCompareText("id", "ID"), 0},
      {AnsiCompareStr("a", "b"), -1},
      {AnsiCompareStr("b", "a"), 1},
      {AnsiCompareStr("abc", "abc"), 0},
      {AnsiCompareStr("ab", "abc"), -1},
      {AnsiCompareText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0},  // été / ÉTÉ
      {WideCompareText(u"stra\u00dfe", u"STRA\u00dfE"), 0},
      {WideCompareStr(std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3)), -1},
      {WideCompareStr(std::u16string(u"a\0", 2), u"a"), 1},
      {CompareTextAscii("Name", "NAME"), 0},
      {CompareTextAscii("a", "B"), -1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
  EXPECT_EQ(AnsiUpperCase("address.city"), "ADDRESS.CITY");
  EXPECT_EQ(AnsiUpperCase("\xC3\xA9"), "\xC3\x89");
  EXPECT_EQ(WideLowerCase(u"\u00c9A"), u"\u00e9a");
  EXPECT_EQ(UpperCaseAscii("ab\xC3\xA9"), "AB\xC3\xA9");
}

TEST(Collation, AsciiFoldingLeavesOtherBytesAlone) {
  struct Row {
    const char* a;
    const char* b;
    int compare;
    bool same, startsWith;
  } rows[] = {
      {"Name", "NAME", 0, true, true},
      {"a", "B", -1, false, false},
      {"_", "a", 1, false, false},  // letters fold up: 'a' is 'A' (65), below '_' (95)
      {"ab", "A", 1, false, true},
      {"", "", 0, true, true},
      {"x", "", 1, false, true},
      {"\xC3\xA9", "\xC3\x89", 1, false, false},  // only ASCII letters fold
      {"\xE9", "e", 1, false, false},              // bytes above 127 sort last
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(CompareTextAscii(r.a, r.b), r.compare);
    EXPECT_EQ(CompareTextAscii(r.b, r.a), -r.compare);
    EXPECT_EQ(SameTextAscii(r.a, r.b), r.same);
    EXPECT_EQ(StartsWithTextAscii(r.a, r.b), r.startsWith);
  }
  EXPECT_EQ(LowerCaseAscii("AbC\xC3\x89"), "abc\xC3\x89");
  static_assert(UpperAscii('z') == 'Z' && UpperAscii('{') == '{' && LowerAscii('@') == '@');
  EXPECT_EQ(WideUpperCase(u"\U0001D41A"), u"\U0001D41A");  // surrogate pairs survive
}

int KeyOrder(const std::string& a, const std::string& b) {
  const int r = a.compare(b);  // unsigned bytes (char_traits<char>), shorter first
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Sort keys order texts as the comparisons do, in whatever collation the
// process runs (the test main's C.UTF-8 unless LC_ALL names another).  The
// texts mix cases, accents, a character beyond the BMP, blanks and zero
// characters, which the comparisons treat as part boundaries.
TEST(Collation, SortKeysOrderAsTheComparisons) {
  const std::u16string alphabet = u"aAbBzZ \u00e9\u00c9\u00df\u03a9\U0001F600" + std::u16string(1, u'\0');
  std::vector<std::u16string> units;  // the supplementary character is one unit of two
  for (size_t i = 0; i < alphabet.size(); ++i) {
    const size_t n = (alphabet[i] >= 0xD800 && alphabet[i] < 0xDC00) ? 2 : 1;
    units.push_back(alphabet.substr(i, n));
    i += n - 1;
  }
  std::mt19937 random(20240611);
  auto text = [&] {
    std::u16string s;
    for (size_t n = random() % 5; n > 0; --n) s += units[random() % units.size()];
    return s;
  };
  std::string keyA, keyB;
  for (int i = 0; i < 4000; ++i) {
    const std::u16string a = text(), b = i % 7 == 0 ? a : text();
    const std::string a8 = Utf16ToUtf8(a), b8 = Utf16ToUtf8(b);
    for (bool ignoreCase : {false, true}) {
      SCOPED_TRACE(testing::Message() << "pair " << i << (ignoreCase ? " ignoring case" : ""));
      WideSortKey(a, ignoreCase, keyA);
      WideSortKey(b, ignoreCase, keyB);
      EXPECT_EQ(KeyOrder(keyA, keyB), ignoreCase ? WideCompareText(a, b) : WideCompareStr(a, b));
      const std::string* ka = &a8;
      const std::string* kb = &b8;
      if (AnsiSortKey(a8, ignoreCase, keyA)) ka = &keyA;
      if (AnsiSortKey(b8, ignoreCase, keyB)) kb = &keyB;
      EXPECT_EQ(KeyOrder(*ka, *kb), ignoreCase ? AnsiCompareText(a8, b8) : AnsiCompareStr(a8, b8));
    }
  }
}

}  // namespace
}  // namespace kx
