#include "core/KxCollation.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kx
