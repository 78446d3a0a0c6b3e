#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "core/KxFunctions.h"
#include "core/KxSync.h"
#include "memdata/Condition.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TRecBuf;

struct TFilterField {
  const char* Name;
  uint16_t DataType;
  uint16_t Length;
};
// Rows: the ids of the visible rows in list order, joined by blanks; Error:
// the message raised instead (null when none).
struct TFilterCase {
  const char* Text;
  const char* Rows;
  const char* Error;
};

#include "FilterCases.inc"

int32_t CellInt(const char* text) {
  int32_t v = 0;
  std::from_chars(text, text + std::strlen(text), v);
  return v;
}

double CellDouble(const char* text) {
  double v = 0;
  std::from_chars(text, text + std::strlen(text), v);
  return v;
}

// The value a generated cell stands for in a field of the type.
TVariant CellValue(uint16_t dataType, const char* text) {
  if (!text) return TVariant::Null();
  switch (dataType) {
    case dtString: return TVariant(AnsiString(text, CP_ACP));
    case dtWideString: return TVariant::FromUtf8(text);
    case dtInt32: return TVariant(CellInt(text));
    case dtFloat: return TVariant(CellDouble(text));
    case dtDate:
    case dtDateTime: return TVariant::FromDate(CellDouble(text));
    case dtBoolean: return TVariant(std::strcmp(text, "1") == 0);
    default: ADD_FAILURE() << "cell type " << dataType; return TVariant();
  }
}

// The generated rows in a record list; each row is named by its first
// field (Id).
class FilterRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TFilterField& f : kFilterFields) AddField(data, f.Name, f.DataType, f.Length);
    LayOut(data);
    data.Open();
    for (const auto& row : kFilterRows) {
      TRecBuf buf(data);
      data.InitRecord(buf.Buf);
      for (int32_t i = 0; i < data.Fields->Count(); ++i) {
        TFieldDesc* field = data.Fields->Items(i);
        data.PutRecordFieldAsVariant(field, buf.Buf, CellValue(field->DataType, row[i]), true);
      }
      data.AppendRecord(buf.Buf);
    }
  }

  static int32_t RowId(const void* recBuf) {
    int32_t id;
    std::memcpy(&id, recBuf, 4);
    return id;
  }
  // The visible rows' ids, each checked against its record number.
  std::string Visible() {
    std::string ids;
    TRecBuf buf(data);
    int32_t count = 0;
    data.SetToBegin();
    for (data.GetNextRecord(buf.Buf); !data.GetEof(); data.GetNextRecord(buf.Buf)) {
      ids += (ids.empty() ? "" : " ") + std::to_string(RowId(buf.Buf));
      EXPECT_EQ(data.GetRecordNo(), ++count);
    }
    EXPECT_EQ(data.GetRecordCount(), count);
    return ids;
  }
  // The rows a filter text leaves, or "error: " and its message.
  std::string Apply(const std::string& text) {
    try {
      data.SetFilterText(text);
      data.FilterUpdated();
      return Visible();
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
  }
  static std::string AllRows() {
    std::string ids;
    for (const auto& row : kFilterRows) ids += (ids.empty() ? "" : " ") + std::string(row[0]);
    return ids;
  }
  // The ids of AllRows not in `rows`.
  static std::string Complement(const std::string& rows) {
    std::string out;
    const std::string padded = " " + rows + " ";
    for (const auto& row : kFilterRows)
      if (padded.find(" " + std::string(row[0]) + " ") == std::string::npos)
        out += (out.empty() ? "" : " ") + std::string(row[0]);
    return out;
  }
  PItemHeader ItemOfRow(int32_t id) {
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next)
      if (RowId(TBlockManager::GetRecordBuffer(i)) == id) return i;
    return nullptr;
  }
  TFieldDesc* Field(const char* name) { return data.FieldByName(name); }

  TMemData data;
};

TEST_F(FilterRowsTest, ExpressionsShowTheRowsOfTheModel) {
  for (const TFilterCase& c : kFilterCases) {
    const std::string expected = c.Error ? "error: " + std::string(c.Error) : std::string(c.Rows);
    EXPECT_EQ(Apply(c.Text), expected) << "filter: " << c.Text;
  }
}

TEST_F(FilterRowsTest, NotShowsTheOtherRows) {
  // Whatever nulls an expression meets, NOT (e) shows exactly the rows e
  // hides.
  for (const TFilterCase& c : kFilterCases) {
    if (c.Error || TrimText(c.Text).empty()) continue;
    EXPECT_EQ(Apply("NOT (" + std::string(c.Text) + ")"), Complement(c.Rows)) << "filter: " << c.Text;
  }
}

TEST_F(FilterRowsTest, NotLikeShowsTheOtherRowsOfLike) {
  // NOT x LIKE m shows exactly the rows x LIKE m hides, whatever x holds
  // (and raises what it raises).
  const char* const operands[] = {"Qty",  "Amount",      "Flag",      "Birth", "Stamp",
                                  "Name", "UPPER(Name)", "(Qty + 1)", "Note",  "NOT Qty"};
  const char* const masks[] = {"5", "NULL", "TRUE", "'5%'", "'2000-01-15'", "'A%'", "10.5", "''"};
  for (const char* x : operands) {
    for (const char* m : masks) {
      for (const char* like : {" LIKE ", " NOT LIKE "}) {
        const std::string text = std::string(x) + like + m;
        const std::string rows = Apply(text);
        const std::string expected = rows.rfind("error: ", 0) == 0 ? rows : Complement(rows);
        EXPECT_EQ(Apply("NOT " + text), expected) << "filter: NOT " << text;
      }
    }
  }
}

TEST_F(FilterRowsTest, DeepTreesEvaluate) {
  std::string nested = "Qty > 5";
  for (int i = 0; i < 400; ++i) nested = "(" + nested + ")";
  std::string orChain = "Id = 0";
  for (int i = 1; i < 300; ++i) orChain += " OR Id = " + std::to_string(i % 3 == 0 ? i : 1000 + i);
  const std::pair<std::string, std::string> cases[] = {
      {nested, Apply("Qty > 5")}, {orChain, "3 6 9 12"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(Apply(text), expected) << text.substr(0, 40);
}

TEST_F(FilterRowsTest, LongChainsEvaluateInLittleStack) {
  // Rows 3, 6, 9 and 12 by an OR chain of 5000 terms; all rows but 2 and 5
  // by an AND chain of 5000.  Past the nesting bound, and on a stack that
  // one frame per term would overflow.
  std::string orChain = "Id = 0";
  for (int i = 1; i < 5000; ++i) orChain += " OR Id = " + std::to_string(i % 3 == 0 ? i : 1000 + i);
  std::string andChain = "Id <> 2";
  for (int i = 1; i < 4999; ++i) andChain += " AND Id <> " + std::to_string(1000 + i);
  andChain += " AND Id <> 5";
  const std::pair<std::string, std::string> cases[] = {
      {orChain, "3 6 9 12"},
      {andChain, "1 3 4 6 7 8 9 10 11 12"},
      {"(" + orChain + ") AND (" + andChain + ")", "3 6 9 12"},
      {"(" + andChain + ") AND NOT (" + orChain + ")", "1 4 7 8 10 11"},
      {"Id = 7 OR " + andChain, "1 3 4 6 7 8 9 10 11 12"},
  };
  constexpr size_t kLittleStack = 256 * 1024;
  for (const auto& [text, expected] : cases) {
    std::string rows;
    TThread([&] { rows = Apply(text); }, kLittleStack).Join();
    EXPECT_EQ(rows, expected) << text.substr(0, 40);
  }
}

TEST_F(FilterRowsTest, HooksAndExpressionInTheirOrder) {
  std::string asked;
  const auto hook = [&asked](const char* name, bool answer) {
    return [&asked, name, answer](void*) {
      asked += name;
      return answer;
    };
  };
  data.SetFilterText("Id = 1");
  data.FilterFunc3 = hook("3", true);
  // FilterFunc3 alone makes no filtered data, but it is asked.
  data.SetFilterText("");
  data.ClearFilterResults();
  EXPECT_FALSE(data.IsFiltered());
  EXPECT_FALSE(data.OmitRecord(ItemOfRow(1)));
  EXPECT_EQ(asked, "3");

  struct Case {
    bool Func, Func2, Func3;
    const char* Filter;
    const char* Asked;
    bool Hidden;
  };
  const Case cases[] = {
      {true, true, true, "Id = 1", "123", false},
      {false, true, true, "Id = 1", "1", true},
      {true, false, true, "Id = 1", "12", true},
      {true, true, true, "Id = 2", "12", true},
      {true, true, false, "Id = 1", "123", true},
      {true, true, true, "", "123", false},
  };
  for (const Case& c : cases) {
    data.FilterFunc = hook("1", c.Func);
    data.FilterFunc2 = hook("2", c.Func2);
    data.FilterFunc3 = hook("3", c.Func3);
    data.SetFilterText(c.Filter);
    data.ClearFilterResults();
    asked.clear();
    EXPECT_EQ(data.OmitRecord(ItemOfRow(1)), c.Hidden) << c.Asked << " " << c.Filter;
    EXPECT_EQ(asked, c.Asked) << c.Filter;
    EXPECT_TRUE(data.IsFiltered());
  }
  data.FilterFunc = data.FilterFunc2 = data.FilterFunc3 = nullptr;
  data.SetFilterText("Id = 1");
  EXPECT_TRUE(data.IsFiltered());
  EXPECT_NE(data.GetFilterExpression(), nullptr);
}

TEST_F(FilterRowsTest, KeptAnswersUntilFilterUpdated) {
  EXPECT_EQ(Apply("Qty > 5"), "4 5 6 9 12");
  // A value changed in the row itself, past PutRecord: the kept answer holds.
  PItemHeader row1 = ItemOfRow(1);
  data.PutRecordFieldAsVariant(Field("Qty"), TBlockManager::GetRecordBuffer(row1), TVariant(int32_t{50}));
  EXPECT_EQ(Visible(), "4 5 6 9 12");
  data.DisableFilterResultCache();
  EXPECT_FALSE(data.OmitRecord(row1));
  data.EnableFilterResultCache();
  data.FilterUpdated();
  EXPECT_EQ(Visible(), "1 4 5 6 9 12");
  // Through UpdateRecord the row is asked again at once.
  data.SetCurrentItem(row1);
  TRecBuf buf(data);
  data.GetRecord(buf.Buf);
  data.PutRecordFieldAsVariant(Field("Qty"), buf.Buf, TVariant(int32_t{1}));
  data.UpdateRecord(buf.Buf);
  EXPECT_EQ(Visible(), "4 5 6 9 12");
}

TEST_F(FilterRowsTest, EvaluationErrorsLeaveTheAnswerUnknown) {
  EXPECT_EQ(Apply("Birth > 'soon'").rfind("error: ", 0), 0u);
  EXPECT_EQ(ItemOfRow(1)->FilterResult, fsNotChecked);
  EXPECT_THROW(data.OmitRecord(ItemOfRow(1)), EVariantError);
}

TEST_F(FilterRowsTest, FilterTextFollowsTheDataObject) {
  data.SetFilterText("Qty > 5");
  ASSERT_NE(data.GetFilterExpression(), nullptr);
  data.Close();
  // Closed: the text stays, its tree is gone; opening parses it again.
  EXPECT_EQ(data.GetFilterText(), "Qty > 5");
  EXPECT_EQ(data.GetFilterExpression(), nullptr);
  data.SetFilterText("Qty >");
  EXPECT_EQ(data.GetFilterExpression(), nullptr);
  EXPECT_THROW(data.Open(), Exception);
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.GetFilterText(), "Qty >");
  data.SetFilterText("Qty < 5");
  data.Open();
  EXPECT_NE(data.GetFilterExpression(), nullptr);
  // A text that does not parse while open: the error passes on, the text
  // stays and nothing is hidden.
  EXPECT_THROW(data.SetFilterText("Qty <"), Exception);
  EXPECT_EQ(data.GetFilterText(), "Qty <");
  EXPECT_EQ(data.GetFilterExpression(), nullptr);
}

TEST_F(FilterRowsTest, ClonesShareTheFilter) {
  data.SetFilterText("Qty > 5");
  data.FilterUpdated();
  TMemData clone;
  clone.AttachToSource(&data);
  clone.SetFilterText("Id = 1");
  EXPECT_EQ(clone.GetFilterText(), "Qty > 5");
  int32_t visible = 0;
  for (PItemHeader i = clone.GetFirstItem(); i; i = i->Next) visible += clone.OmitRecord(i) ? 0 : 1;
  EXPECT_EQ(visible, 5);
  clone.DetachFromSource();
}

TEST_F(FilterRowsTest, Constraints) {
  TConstraint positive(&data, "Qty > 0", "Qty must be positive", true);
  TConstraint named(&data, "Name IS NOT NULL", "Name is required", true);
  TConstraint* list[] = {&positive, nullptr, &named};
  const std::pair<int32_t, std::string> cases[] = {
      {1, ""}, {2, "Qty must be positive"}, {3, "Qty must be positive"}, {5, "Name is required"}};
  for (const auto& [id, message] : cases) {
    std::string raised;
    try {
      data.CheckConstraints(TBlockManager::GetRecordBuffer(ItemOfRow(id)), list);
    } catch (const Exception& e) {
      raised = e.Message();
    }
    EXPECT_EQ(raised, message) << "row " << id;
  }

  TFieldConstraint small(&data, "VALUE BETWEEN 1 AND 10", "out of range", Field("Qty"), true);
  EXPECT_FALSE(small.UsesOtherFields);
  EXPECT_NO_THROW(data.CheckFieldConstraint(TBlockManager::GetRecordBuffer(ItemOfRow(1)), &small));
  EXPECT_THROW(data.CheckFieldConstraint(TBlockManager::GetRecordBuffer(ItemOfRow(4)), &small),
               Exception);
}

// A calculated field filled by the cached-buffer hook: Twice = 2 * Id, null
// for row 3.
TEST(FilterCalcFields, ExpressionsReadTheCalculatedCopy) {
  TMemData data;
  TFieldDesc* id = AddField(data, "Id", dtInt32);
  TFieldDesc* twice = AddField(data, "Twice", dtInt32, 0, fdkCalculated);
  LayOut(data);
  data.Open();
  for (int32_t i = 1; i <= 5; ++i) {
    TRecBuf buf(data);
    data.InitRecord(buf.Buf);
    data.PutRecordFieldAsVariant(id, buf.Buf, TVariant(i));
    data.AppendRecord(buf.Buf);
  }
  int calls = 0;
  data.OnGetCachedBuffer = [&](void* buffer, void* source) {
    ++calls;
    std::memcpy(buffer, source, static_cast<size_t>(data.RecordSize));
    TVariant v;
    data.GetRecordFieldAsVariant(id, buffer, v);
    data.PutRecordFieldAsVariant(twice, buffer,
                                 v.AsInt32() == 3 ? TVariant::Null() : TVariant(2 * v.AsInt32()));
  };
  const std::pair<const char*, int32_t> cases[] = {
      {"Twice > 4", 2}, {"Twice <= 4 OR Id = 3", 3}, {"Twice IS NULL", 1}, {"Id > 3", 2}};
  for (const auto& [text, visible] : cases) {
    calls = 0;
    data.SetFilterText(text);
    data.FilterUpdated();
    EXPECT_EQ(data.GetRecordCount(), visible) << text;
    // Only expressions that read a calculated field need the copy.
    EXPECT_EQ(calls > 0, std::string(text).find("Twice") != std::string::npos) << text;
  }
}

// Number literals compare exactly with integer and decimal fields, also
// where no double tells them apart (2^64 - 2 from 2^64 - 1, 30 digits from
// their 17-digit rounding); "_" takes one character of 8-bit UTF-8 text as
// of UTF-16 text.  UTF-8 bytes from Python's codecs (e-acute C3 A9).
TEST(FilterLiterals, NumbersCompareExactlyAndUnderscoreTakesOneCharacter) {
  if (DefaultSystemCodePage() != 65001) GTEST_SKIP() << "needs UTF-8 as the default code page";
  TMemData data;
  TFieldDesc* id = AddField(data, "Id", dtInt32);
  TFieldDesc* u = AddField(data, "U", dtUInt64);
  TFieldDesc* i = AddField(data, "I", dtInt64);
  TFieldDesc* dec = AddField(data, "Dec", dtFMTBCD, 30);
  TFieldDesc* s = AddField(data, "S", dtString, 20);
  TFieldDesc* w = AddField(data, "W", dtWideString, 20);
  LayOut(data);
  data.Open();
  struct Row {
    uint64_t U;
    int64_t I;
    const char* Dec;
    const char* S;
    std::u16string W;
  } rows[] = {
      {UINT64_MAX, INT64_MAX, "123456789012345678901234567891", "\xC3\xA9" "b", u"\u00E9b"},
      {UINT64_MAX - 1, INT64_MIN, "123456789012345678901234567890", "xb", u"xb"},
      {uint64_t{1} << 63, -1, "-123456789012345678901234567890", "b", u"\U0001F600" u"b"},
      {0, 9007199254740993, "0.1", "\xC3\xA9\xC3\xA9" "b", u"b"},
  };
  int32_t n = 0;
  for (const Row& r : rows) {
    TRecBuf buf(data);
    data.InitRecord(buf.Buf);
    data.PutRecordFieldAsVariant(id, buf.Buf, TVariant(++n));
    data.PutRecordFieldAsVariant(u, buf.Buf, TVariant(r.U));
    data.PutRecordFieldAsVariant(i, buf.Buf, TVariant(r.I));
    data.PutRecordFieldAsVariant(dec, buf.Buf, MakeBcdVariant(StrToBcd(r.Dec)));
    data.PutRecordFieldAsVariant(s, buf.Buf, TVariant(AnsiString(r.S, CP_ACP)));
    data.PutRecordFieldAsVariant(w, buf.Buf, TVariant(r.W));
    data.AppendRecord(buf.Buf);
  }
  const std::pair<const char*, const char*> cases[] = {
      {"U = 18446744073709551614", "2"},
      {"U > 18446744073709551614", "1"},
      {"U >= 18446744073709551615", "1"},
      {"U <> 18446744073709551615", "2 3 4"},
      {"U = 18446744073709551616", ""},
      {"U < 18446744073709551616", "1 2 3 4"},
      {"U = 9223372036854775808", "3"},
      {"U < 9223372036854775808", "4"},
      {"U IN (18446744073709551615, 0)", "1 4"},
      {"U = -1", ""},
      {"I < 9223372036854775807.5", "1 2 3 4"},
      {"I > -9223372036854775808.5", "1 2 3 4"},
      {"I = 9007199254740993", "4"},
      {"I = -9223372036854775808", "2"},
      {"I + 123456789012345678901234567890 > 0", "1 2 3 4"},
      {"Dec > 123456789012345678901234567890", "1"},
      {"Dec = 123456789012345678901234567890", "2"},
      {"Dec >= 123456789012345678901234567890.5", "1"},
      {"Dec < -123456789012345678901234567889", "3"},
      {"Dec IN (123456789012345678901234567891, 5)", "1"},
      {"Dec = 0.1", "4"},
      {"Dec = 18446744073709551615", ""},
      {"S LIKE '_b'", "1 2"},
      {"S LIKE '__b'", "4"},
      {"S = '_b'", "1 2"},
      {"S LIKE '%_b'", "1 2 4"},
      {"S LIKE '\xC3\xA9_'", "1"},
      {"S NOT LIKE '_b'", "3 4"},
      {"W LIKE '_b'", "1 2 3"},
  };
  for (const auto& [text, visible] : cases) {
    std::string ids;
    try {
      data.SetFilterText(text);
      data.FilterUpdated();
      TRecBuf buf(data);
      data.SetToBegin();
      for (data.GetNextRecord(buf.Buf); !data.GetEof(); data.GetNextRecord(buf.Buf)) {
        int32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(buf.Buf) + id->DataOffset, 4);
        ids += (ids.empty() ? "" : " ") + std::to_string(v);
      }
    } catch (const Exception& e) {
      ids = "error: " + e.Message();
    }
    EXPECT_EQ(ids, visible) << text;
  }
}

}  // namespace
}  // namespace kx
