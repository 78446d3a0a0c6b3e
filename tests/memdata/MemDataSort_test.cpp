#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxExceptions.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TRecBuf;

// One row of the test table; an empty optional is a null.
struct TRow {
  int32_t Id;
  std::optional<std::string> Name;
  std::optional<double> Score;
  std::optional<std::u16string> WideName;
};

// Rows of (ID int32, NAME string(20), SCORE float, WNAME heap UTF-16(20),
// "Order Date" int32, DATE int32), identified by ID.
class MemDataSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Id = AddField(data, "ID", dtInt32);
    Name = AddField(data, "NAME", dtString, 20);
    Score = AddField(data, "SCORE", dtFloat);
    WideName = AddField(data, "WNAME", dtExtWideString, 20);
    AddField(data, "Order Date", dtInt32);
    AddField(data, "DATE", dtInt32);
    LayOut(data);
    data.Open();
  }

  void Fill(TRecBuf& buf, const TRow& r) {
    data.InitRecord(buf.Buf);
    data.PutField(Id, buf.Buf, &r.Id, 4);
    if (r.Name) data.PutField(Name, buf.Buf, r.Name->data(), static_cast<uint16_t>(r.Name->size()));
    if (r.Score) data.PutField(Score, buf.Buf, &*r.Score, 8, false, true);
    if (r.WideName)
      data.PutField(WideName, buf.Buf, r.WideName->data(), static_cast<uint16_t>(r.WideName->size()));
  }
  void Append(const TRow& r) {
    TRecBuf buf(data);
    Fill(buf, r);
    data.AppendRecord(buf.Buf);
  }
  void Insert(const TRow& r) {
    TRecBuf buf(data);
    Fill(buf, r);
    data.InsertRecord(buf.Buf);
  }
  // Overwrites the current row (UpdateRecord).
  void Update(const TRow& r) {
    TRecBuf buf(data);
    Fill(buf, r);
    data.UpdateRecord(buf.Buf);
  }
  void AppendIds(std::initializer_list<int32_t> ids) {
    for (int32_t i : ids) Append({i, "row" + std::to_string(i), {}, {}});
  }
  static int32_t ItemId(PItemHeader item) {
    int32_t v;
    std::memcpy(&v, TBlockManager::GetRecordBuffer(item), 4);
    return v;
  }
  int32_t CurrentId() { return data.GetCurrentItem() ? ItemId(data.GetCurrentItem()) : 0; }
  // IDs in list order, each row's record number checked against its place.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    PItemHeader last = nullptr;
    for (PItemHeader i = data.GetFirstItem(); i; last = i, i = i->Next) {
      EXPECT_EQ(i->Prev, last);
      ids.push_back(ItemId(i));
      EXPECT_EQ(i->Order + data.RecordNoOffset, static_cast<int32_t>(ids.size())) << "row " << ids.back();
    }
    EXPECT_EQ(data.GetLastItem(), last);
    EXPECT_EQ(data.GetRecordCount(), static_cast<int32_t>(ids.size()));
    return ids;
  }
  TRow ReadRow(PItemHeader item) {
    void* rec = TBlockManager::GetRecordBuffer(item);
    TRow r{ItemId(item), {}, {}, {}};
    bool blank;
    uint16_t len;
    char text[64];
    data.GetField(Name, rec, text, len, false, blank);
    if (!blank) r.Name = std::string(text, len);
    double score;
    data.GetField(Score, rec, &score, blank);
    if (!blank) r.Score = score;
    char16_t wide[64];
    data.GetField(WideName, rec, wide, len, false, blank);
    if (!blank) r.WideName = std::u16string(wide, len);
    return r;
  }
  // "NAME DESC CIS, ID ASC CS"
  std::string Columns() {
    static const char* const kTypes[] = {"CS", "CIS", "BIN"};
    std::string s;
    for (int32_t i = 0; i < data.GetSortColumnCount(); ++i) {
      const TSortColumn* c = data.GetSortColumn(i);
      if (i) s += ", ";
      s += c->FieldDesc->Name + (c->DescendingOrder ? " DESC " : " ASC ") + kTypes[c->SortType];
    }
    return s;
  }
  void MoveToId(int32_t id) {
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next)
      if (ItemId(i) == id) {
        ASSERT_TRUE(data.SetCurrentItem(i));
        return;
      }
    FAIL() << "no row " << id;
  }

  TMemData data;
  TFieldDesc *Id, *Name, *Score, *WideName;
};

TEST_F(MemDataSortTest, IndexTextsParseIntoColumnsOrRaiseTheirMessage) {
  struct Row {
    const char* Text;
    const char* Columns;  // expected columns, or the expected message
    bool Fails;
  } rows[] = {
      {"NAME DESC; ID", "NAME DESC CS, ID ASC CS", false},
      {"name desc , id cis", "NAME DESC CS, ID ASC CIS", false},
      {"NAME,,ID", "NAME ASC CS, ID ASC CS", false},
      {";,NAME;", "NAME ASC CS", false},
      {"[Order Date] CIS", "Order Date ASC CIS", false},
      {"[order  date]", "Field order  date not found", true},
      {"[Order Date]", "Order Date ASC CS", false},
      {"'NAME' BIN DESC", "NAME DESC BIN", false},
      {"\"NAME\" ASC", "NAME ASC CS", false},
      {"[DATE] DESC", "DATE DESC CS", false},
      {"  ", "", false},
      {"NAME ASC DESC", "Invalid IndexFieldNames format!", true},
      {"NAME CS BIN", "Invalid IndexFieldNames format!", true},
      {"NAME DESC DESC", "Invalid IndexFieldNames format!", true},
      {"NAME UP", "Invalid IndexFieldNames format!", true},
      {"NAME 1", "Invalid IndexFieldNames format!", true},
      {"NAME = ID", "Invalid IndexFieldNames format!", true},
      {"DATE", "Invalid IndexFieldNames format!", true},
      {"ID, IN", "Invalid IndexFieldNames format!", true},
      {"(NAME)", "Invalid IndexFieldNames format!", true},
      {"NOPE", "Field NOPE not found", true},
      {"'NOPE'", "Field 'NOPE' not found", true},
  };
  for (const Row& r : rows) {
    data.SetIndexFieldNames("");
    try {
      data.SetIndexFieldNames(r.Text);
      EXPECT_FALSE(r.Fails) << r.Text;
      EXPECT_EQ(Columns(), r.Columns) << r.Text;
    } catch (const Exception& e) {
      EXPECT_TRUE(r.Fails) << r.Text << ": " << e.what();
      EXPECT_STREQ(e.what(), r.Columns) << r.Text;
    }
    EXPECT_EQ(data.IndexParser, nullptr) << r.Text;
  }
  // The columns parsed before the error stay.
  EXPECT_THROW(data.SetIndexFieldNames("ID DESC; NOPE"), Exception);
  EXPECT_EQ(Columns(), "ID DESC CS");
}

TEST_F(MemDataSortTest, SortingAndRemovingTheIndexRestoresTheFetchOrder) {
  const int32_t ids[] = {5, 3, 9, 1, 7, 2, 8};
  for (int32_t i : ids) Append({i, "n" + std::to_string(10 - i % 3), {}, {}});
  const std::vector<int32_t> fetched(std::begin(ids), std::end(ids));

  data.SetIndexFieldNames("ID");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3, 5, 7, 8, 9}));
  // Names n10 (ids 3, 9), n9 (1, 7), n8 (5, 2, 8), by character: n9, n8,
  // n10 descending, then the IDs.
  data.SetIndexFieldNames("NAME DESC, ID");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 7, 2, 5, 8, 3, 9}));
  data.SetIndexFieldNames("");
  EXPECT_EQ(Walk(), fetched);
  EXPECT_FALSE(data.SortOrderSaved);

  // Rows inserted while sorted follow every fetched row once the index
  // goes, in the order they stand in then.
  data.SetIndexFieldNames("ID DESC");
  MoveToId(5);
  Insert({4, "x", {}, {}});
  EXPECT_EQ(CurrentId(), 4);
  Append({6, "y", {}, {}});
  EXPECT_EQ(Walk(), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  data.SetIndexFieldNames("");
  std::vector<int32_t> expected = fetched;
  expected.push_back(6);
  expected.push_back(4);
  EXPECT_EQ(Walk(), expected);
}

// Rows inserted into the front half before the first sort have record
// numbers carried by RecordNoOffset (their Order may be 0 or less); the
// order they are restored to is still their place in the list.
TEST_F(MemDataSortTest, TheSavedOrderIsTheListOrderAlsoAfterFrontInserts) {
  AppendIds({10, 20, 30, 40, 50, 60});
  MoveToId(20);
  Insert({15, "a", {}, {}});
  MoveToId(15);
  Insert({12, "b", {}, {}});
  ASSERT_NE(data.RecordNoOffset, 0);
  const std::vector<int32_t> before = Walk();
  data.SetIndexFieldNames("ID DESC");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{60, 50, 40, 30, 20, 15, 12, 10}));
  data.SetIndexFieldNames("");
  EXPECT_EQ(Walk(), before);
}

TEST_F(MemDataSortTest, SettingTheSameTextDoesNotSortAgain) {
  AppendIds({3, 1, 2});
  data.SetIndexFieldNames("ID");
  ASSERT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3}));
  // A change that bypasses the index: the list is out of order.
  MoveToId(1);
  TRecBuf buf(data);
  data.GetRecord(buf.Buf);
  const int32_t four = 4;
  data.PutField(Id, buf.Buf, &four, 4);
  data.PutRecord(buf.Buf);
  data.SetIndexFieldNames("ID");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{4, 2, 3}));
  data.SetIndexFieldNames("id");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(MemDataSortTest, NullKeysComeFirstAscendingAndLastDescending) {
  Append({1, "b", 2.0, {}});
  Append({2, {}, {}, {}});
  Append({3, "a", {}, {}});
  Append({4, {}, 1.0, {}});
  data.SetIndexFieldNames("NAME");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 4, 3, 1}));
  data.SetIndexFieldNames("NAME DESC");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 3, 2, 4}));
  data.SetIndexFieldNames("SCORE DESC; NAME");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 4, 2, 3}));
}

// Rows a filter hides move with the sort but take no record number.
TEST_F(MemDataSortTest, HiddenRowsAreSortedButNotNumbered) {
  AppendIds({6, 1, 5, 2, 4, 3});
  data.FilterFunc = [this](void* rec) {
    int32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(rec) + Id->DataOffset, 4);
    return v % 2 == 0;
  };
  data.FilterUpdated();
  ASSERT_EQ(data.GetRecordCount(), 3);
  data.SetIndexFieldNames("ID DESC");
  std::vector<int32_t> all, visible;
  for (PItemHeader i = data.GetFirstItem(); i; i = i->Next) {
    all.push_back(ItemId(i));
    if (!data.OmitRecord(i)) {
      visible.push_back(ItemId(i));
      EXPECT_EQ(i->Order + data.RecordNoOffset, static_cast<int32_t>(visible.size()));
    } else {
      EXPECT_EQ(i->Order, 0);
    }
  }
  EXPECT_EQ(all, (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(visible, (std::vector<int32_t>{6, 4, 2}));
  EXPECT_EQ(data.GetRecordCount(), 3);
  data.FilterFunc = nullptr;
  data.FilterUpdated();
  data.SetIndexFieldNames("");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 1, 5, 2, 4, 3}));
}

// Equal keys keep the order the rows had in the list.
TEST_F(MemDataSortTest, RowsWithEqualKeysKeepTheirListOrder) {
  for (int32_t i = 1; i <= 12; ++i) Append({i, i % 3 == 0 ? "A" : (i % 3 == 1 ? "b" : "a"), {}, {}});
  data.SetIndexFieldNames("NAME CIS");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 3, 5, 6, 8, 9, 11, 12, 1, 4, 7, 10}));
  data.SetIndexFieldNames("NAME CIS DESC");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 4, 7, 10, 2, 3, 5, 6, 8, 9, 11, 12}));
}

TEST_F(MemDataSortTest, InsertsAndUpdatesKeepTheRowsSorted) {
  AppendIds({10, 20, 30});
  data.SetIndexFieldNames("ID");
  struct Step {
    const char* Label;
    int32_t At;  // the current row before the insert (0: Bof, -1: Eof)
    int32_t NewId;
    std::vector<int32_t> Expected;
  } steps[] = {
      {"at Bof", 0, 25, {10, 20, 25, 30}},
      {"at Eof", -1, 5, {5, 10, 20, 25, 30}},
      {"before a larger row", 20, 15, {5, 10, 15, 20, 25, 30}},
      {"before a smaller row", 10, 40, {5, 10, 15, 20, 25, 30, 40}},
      {"an equal key", 30, 30, {5, 10, 15, 20, 25, 30, 30, 40}},
  };
  for (const Step& s : steps) {
    if (s.At == 0)
      data.SetToBegin();
    else if (s.At < 0)
      data.SetToEnd();
    else
      MoveToId(s.At);
    Insert({s.NewId, "new", {}, {}});
    EXPECT_EQ(CurrentId(), s.NewId) << s.Label;
    EXPECT_EQ(Walk(), s.Expected) << s.Label;
  }
  MoveToId(5);
  Update({35, "moved", {}, {}});
  EXPECT_EQ(CurrentId(), 35);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{10, 15, 20, 25, 30, 30, 35, 40}));
  EXPECT_EQ(data.GetRecordNo(), 7);
  // Posting an edited buffer moves the row as well.
  MoveToId(40);
  TRecBuf buf(data);
  data.GetRecord(buf.Buf);
  const int32_t one = 1;
  data.PutField(Id, buf.Buf, &one, 4);
  data.PostRecord(buf.Buf);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 10, 15, 20, 25, 30, 30, 35}));
  EXPECT_EQ(data.GetRecordNo(), 1);
}

// A model of the index rules, written from their description: nulls first
// in an ascending column, texts by code point (the test main's C.UTF-8;
// CIS folds ASCII letters, the only ones the data holds), BIN by byte.
int ModelCompare(const TRow& a, const TRow& b, const std::vector<std::pair<std::string, bool>>& columns) {
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [key, descending] : columns) {
    int r = 0;
    auto nulls = [&](bool an, bool bn) { return an == bn ? 0 : (an ? -1 : 1); };
    if (key == "ID") {
      r = a.Id < b.Id ? -1 : (a.Id > b.Id ? 1 : 0);
    } else if (key == "SCORE") {
      r = (!a.Score || !b.Score) ? nulls(!a.Score, !b.Score)
                                 : (*a.Score < *b.Score ? -1 : (*a.Score > *b.Score ? 1 : 0));
    } else if (key == "WNAME") {
      r = (!a.WideName || !b.WideName) ? nulls(!a.WideName, !b.WideName) : a.WideName->compare(*b.WideName);
    } else {
      const bool cis = key == "NAME CIS";
      r = (!a.Name || !b.Name) ? nulls(!a.Name, !b.Name)
                               : (cis ? fold(*a.Name).compare(fold(*b.Name)) : a.Name->compare(*b.Name));
    }
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    if (r != 0) return descending ? -r : r;
  }
  return 0;
}

TEST_F(MemDataSortTest, RandomRowsSortAsTheModelSays) {
  std::mt19937 random(7);
  std::vector<TRow> rows;
  const char letters[] = "aAbBz ";
  for (int32_t i = 0; i < 600; ++i) {
    TRow r{static_cast<int32_t>(random() % 50), {}, {}, {}};
    if (random() % 8) {
      // Some texts share their first 7 or 8 bytes, past what the sort keeps
      // of them beside its keys.
      std::string s = random() % 2 ? (random() % 2 ? "abcdefgh" : "abcdefg") : "";
      for (size_t n = random() % 5; n > 0; --n) s += letters[random() % 6];
      r.Name = s;
      r.WideName = std::u16string(s.begin(), s.end());
    }
    if (random() % 8) r.Score = static_cast<double>(random() % 20) / 4;
    rows.push_back(r);
    Append(r);
  }
  struct Index {
    const char* Text;
    std::vector<std::pair<std::string, bool>> Columns;
  } indexes[] = {
      {"NAME; ID DESC", {{"NAME", false}, {"ID", true}}},
      {"ID DESC; NAME CIS", {{"ID", true}, {"NAME CIS", false}}},
      {"NAME BIN DESC; SCORE; ID", {{"NAME", true}, {"SCORE", false}, {"ID", false}}},
      {"SCORE DESC; WNAME; ID", {{"SCORE", true}, {"WNAME", false}, {"ID", false}}},
      {"WNAME BIN; ID", {{"WNAME", false}, {"ID", false}}},
  };
  for (const Index& index : indexes) {
    data.SetIndexFieldNames(index.Text);
    std::vector<TRow> model = rows;
    std::stable_sort(model.begin(), model.end(),
                     [&](const TRow& a, const TRow& b) { return ModelCompare(a, b, index.Columns) < 0; });
    // Rows equal under the model may stand in any order: compare the keys.
    size_t n = 0;
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next, ++n) {
      ASSERT_LT(n, model.size());
      EXPECT_EQ(ModelCompare(ReadRow(i), model[n], index.Columns), 0) << index.Text << " place " << n;
      // The keys the sort read agree with CompareItems.
      if (i->Next) {
        EXPECT_LE(data.CompareItems(TBlockManager::GetRecordBuffer(i), TBlockManager::GetRecordBuffer(i->Next)), 0)
            << index.Text << " place " << n;
      }
    }
    EXPECT_EQ(n, model.size());
  }
}

// Floats with NaN, infinities, both zeros and a subnormal: the numbers in
// order and every NaN in one place after +infinity (where the server puts
// BINARY_DOUBLE NaN), ascending and descending, whether the sort reads its
// keys beside its entries or (a third column) through the records, and when
// rows are inserted into the sorted list.  The reference is a plain sort.
TEST_F(MemDataSortTest, NaNSortsAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::optional<double> scores[] = {3,   nan, 1,    2,   -1, nan, 0,      5,  4, inf,
                                          -inf, -0.0, {}, 2, -nan, 4.9e-324, nan, -2.5};
  std::vector<TRow> rows;
  for (const auto& s : scores) {
    rows.push_back({static_cast<int32_t>(rows.size() + 1), {}, s, {}});
    Append(rows.back());
  }
  // Nulls first, then the numbers, then NaN.
  const auto less = [](const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && b;
    if (std::isnan(*a)) return false;
    return std::isnan(*b) || *a < *b;
  };
  const auto same = [&](const std::optional<double>& a, const std::optional<double>& b) {
    return !less(a, b) && !less(b, a);
  };
  // The two zeros are equal keys and print alike.
  const auto text = [](const std::optional<double>& s) {
    if (!s) return std::string("null");
    if (std::isnan(*s)) return std::string("nan");
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, *s + 0.0).ptr);
  };
  const std::pair<const char*, bool> indexes[] = {
      {"SCORE", false}, {"SCORE DESC", true}, {"NAME; WNAME; SCORE", false}, {"NAME; WNAME; SCORE DESC", true}};
  for (const auto& [index, descending] : indexes) {
    data.SetIndexFieldNames(index);
    std::vector<TRow> model = rows;
    std::stable_sort(model.begin(), model.end(), [&](const TRow& a, const TRow& b) {
      return descending ? less(b.Score, a.Score) : less(a.Score, b.Score);
    });
    std::string got, want;
    for (const TRow& r : model) want += text(r.Score) + " ";
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next) {
      const TRow row = ReadRow(i);
      got += text(row.Score) + " ";
      if (i->Next) {
        const int expected = same(row.Score, ReadRow(i->Next).Score) ? 0 : -1;
        EXPECT_EQ(data.CompareItems(TBlockManager::GetRecordBuffer(i), TBlockManager::GetRecordBuffer(i->Next)), expected)
            << index << " after " << text(row.Score);
        EXPECT_EQ(data.CompareItems(TBlockManager::GetRecordBuffer(i->Next), TBlockManager::GetRecordBuffer(i)), -expected)
            << index << " after " << text(row.Score);
      }
    }
    EXPECT_EQ(got, want) << index;
  }
  // Rows inserted into the sorted list find their place, a NaN included.
  data.SetIndexFieldNames("SCORE");
  const std::pair<int32_t, std::optional<double>> inserts[] = {{1, nan}, {9, 2.5}, {2, -inf}, {10, nan}, {6, 0.5}};
  int32_t id = 100;
  for (const auto& [at, score] : inserts) {
    MoveToId(at);
    Insert({++id, {}, score, {}});
    EXPECT_EQ(CurrentId(), id);
    Walk();
    for (PItemHeader i = data.GetFirstItem(); i && i->Next; i = i->Next)
      EXPECT_FALSE(less(ReadRow(i->Next).Score, ReadRow(i).Score))
          << "after inserting " << id << ": " << text(ReadRow(i).Score) << " before " << text(ReadRow(i->Next).Score);
  }
}

// A calculated column is read from the scratch buffers the record set's
// hook fills: TWICE = 2 * ID here.
TEST(MemDataSortCalculated, CalculatedColumnsSortThroughTheHook) {
  TMemData data;
  TFieldDesc* id = AddField(data, "ID", dtInt32);
  TFieldDesc* twice = AddField(data, "TWICE", dtInt32, 0, fdkCalculated);
  LayOut(data);
  ASSERT_GT(data.CalcRecordSize, 0);
  int calls = 0;
  data.OnGetCachedBuffer = [&](void* buffer, void* source) {
    ++calls;
    std::memcpy(buffer, source, static_cast<size_t>(data.RecordSize));
    int32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(source) + id->DataOffset, 4);
    v = v % 2 ? -2 * v : 2 * v;  // odd IDs sort first, descending
    data.PutField(twice, buffer, &v, 4);
  };
  data.Open();
  for (int32_t i : {1, 2, 3, 4, 5}) {
    TRecBuf buf(data);
    data.InitRecord(buf.Buf);
    data.PutField(id, buf.Buf, &i, 4);
    data.AppendRecord(buf.Buf);
  }
  data.SetIndexFieldNames("TWICE");
  std::vector<int32_t> ids;
  for (PItemHeader i = data.GetFirstItem(); i; i = i->Next) {
    int32_t v;
    std::memcpy(&v, TBlockManager::GetRecordBuffer(i) + id->DataOffset, 4);
    ids.push_back(v);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 3, 1, 2, 4}));
  EXPECT_GT(calls, 0);
  data.SetIndexFieldNames("");
  EXPECT_TRUE(data.CalcCompareBuf1.empty());  // freed with the columns
}

}  // namespace
}  // namespace kx
