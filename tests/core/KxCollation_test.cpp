#include "core/KxCollation.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(WideUpperCase(u"\U0001D41A"), u"\U0001D41A");  // surrogate pairs survive
}

}  // namespace
}  // namespace kx
