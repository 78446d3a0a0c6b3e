#include "memdata/MemData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/SharedObject.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TNewRec;
using testing::TRecBuf;

// Rows of (ID int32, NAME string(10)); every row is identified by its ID.
class MemDataTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(data); }

  void Build(TMemData& d) {
    AddField(d, "ID", dtInt32);
    AddField(d, "NAME", dtString, 10);
    LayOut(d);
    d.Open();
  }
  TFieldDesc* Id(TMemData& d) { return d.Fields->Items(0); }

  void Fill(TRecBuf& buf, TMemData& d, int32_t id) {
    d.InitRecord(buf.Buf);
    d.PutField(Id(d), buf.Buf, &id, 4);
    const std::string name = "row" + std::to_string(id);
    d.PutField(d.Fields->Items(1), buf.Buf, name.data(), static_cast<uint16_t>(name.size()));
  }
  void Append(int32_t id, TMemData* d = nullptr) {
    TMemData& t = d ? *d : data;
    TRecBuf buf(t);
    Fill(buf, t, id);
    t.AppendRecord(buf.Buf);
  }
  void Insert(int32_t id) {
    TRecBuf buf(data);
    Fill(buf, data, id);
    data.InsertRecord(buf.Buf);
  }
  void AppendRange(int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) Append(i);
  }
  static int32_t ItemId(PItemHeader item) {
    int32_t v;
    std::memcpy(&v, TBlockManager::GetRecordBuffer(item), 4);
    return v;
  }
  // The current row's ID, 0 without one.
  int32_t CurrentId(TMemData* d = nullptr) {
    TMemData& t = d ? *d : data;
    return t.GetCurrentItem() ? ItemId(t.GetCurrentItem()) : 0;
  }
  // IDs in list order through GetNextRecord, each checked against its
  // record number.
  std::vector<int32_t> Walk(TMemData* d = nullptr) {
    TMemData& t = d ? *d : data;
    std::vector<int32_t> ids;
    TRecBuf buf(t);
    t.SetToBegin();
    for (t.GetNextRecord(buf.Buf); !t.GetEof(); t.GetNextRecord(buf.Buf)) {
      int32_t v;
      bool blank;
      t.GetField(Id(t), buf.Buf, &v, blank);
      ids.push_back(v);
      EXPECT_EQ(t.GetRecordNo(), static_cast<int32_t>(ids.size())) << "row " << v;
    }
    EXPECT_EQ(t.GetRecordCount(), static_cast<int32_t>(ids.size()));
    return ids;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  TMemData data;
};

TEST_F(MemDataTest, EmptyListPositions) {
  EXPECT_TRUE(data.GetBof());
  EXPECT_TRUE(data.GetEof());
  EXPECT_EQ(data.GetRecordNo(), 0);
  data.Eof = false;
  data.SetToBegin();  // an empty list leaves Eof as it was
  EXPECT_FALSE(data.Eof);
  data.SetToEnd();
  EXPECT_TRUE(data.GetEof());
  data.GetNextRecord(nullptr);
  EXPECT_TRUE(data.GetEof());
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
  data.SetRecordNo(1);
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
}

TEST_F(MemDataTest, AppendAndWalkBothWays) {
  AppendRange(1, 5);
  EXPECT_EQ(Walk(), Range(1, 5));
  EXPECT_TRUE(data.GetEof());
  EXPECT_FALSE(data.GetBof());
  std::vector<int32_t> back;
  for (data.GetPriorRecord(nullptr); !data.GetBof(); data.GetPriorRecord(nullptr)) {
    back.push_back(CurrentId());
    EXPECT_EQ(data.GetRecordNo(), 6 - static_cast<int32_t>(back.size()));
  }
  EXPECT_EQ(back, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  EXPECT_FALSE(data.GetEof());
  // At Bof GetRecord leaves the buffer alone.
  TRecBuf buf(data);
  std::memset(buf.Buf, 0x5A, static_cast<size_t>(data.RecordSize));
  data.GetRecord(buf.Buf);
  EXPECT_EQ(buf.Bytes()[0], 0x5A);
  // After SetToEnd, GetPriorRecord lands on the last row.
  data.SetToEnd();
  EXPECT_TRUE(data.GetEof());
  data.GetPriorRecord(nullptr);
  EXPECT_EQ(CurrentId(), 5);
}

TEST_F(MemDataTest, InsertPositions) {
  AppendRange(1, 3);
  struct Row {
    const char* label;
    void (*position)(TMemData&);
    int32_t id;
    std::vector<int32_t> expected;
  } rows[] = {
      {"at Eof appends", [](TMemData& d) { d.SetToEnd(); }, 10, {1, 2, 3, 10}},
      {"at Bof goes first", [](TMemData& d) { d.SetToBegin(); }, 11, {11, 1, 2, 3, 10}},
      {"on a row goes before it", [](TMemData& d) { d.SetRecordNo(3); }, 12, {11, 1, 12, 2, 3, 10}},
      {"on the first row", [](TMemData& d) { d.SetRecordNo(1); }, 13, {13, 11, 1, 12, 2, 3, 10}},
      {"on the last row", [](TMemData& d) { d.SetRecordNo(7); }, 14, {13, 11, 1, 12, 2, 3, 14, 10}},
  };
  for (const auto& r : rows) {
    r.position(data);
    Insert(r.id);
    EXPECT_EQ(CurrentId(), r.id) << r.label;
    const int32_t no = data.GetRecordNo();
    EXPECT_EQ(Walk(), r.expected) << r.label;
    EXPECT_EQ(r.expected[static_cast<size_t>(no - 1)], r.id) << r.label;
  }
}

// Numbers stay 1-based positions while inserts and deletes move them; only
// the shorter side is renumbered, the offset absorbs a front-side shift.
TEST_F(MemDataTest, NumbersSurviveInsertsAndDeletes) {
  AppendRange(1, 101);
  std::vector<int32_t> model = Range(1, 101);
  EXPECT_EQ(data.RecordNoOffset, 0);

  data.SetRecordNo(10);
  Insert(1000);  // first half: the front is renumbered
  model.insert(model.begin() + 9, 1000);
  EXPECT_EQ(data.RecordNoOffset, 1);
  EXPECT_EQ(data.GetRecordNo(), 10);
  EXPECT_EQ(data.GetFirstItem()->Order, 0);
  EXPECT_EQ(Walk(), model);

  data.SetRecordNo(90);
  Insert(1001);  // second half: the back is renumbered
  model.insert(model.begin() + 89, 1001);
  EXPECT_EQ(data.RecordNoOffset, 1);
  EXPECT_EQ(Walk(), model);

  for (int32_t no : {5, 1, 2, 60, 99, 98, 50}) {
    data.SetRecordNo(no);
    ASSERT_EQ(CurrentId(), model[static_cast<size_t>(no - 1)]) << no;
    data.DeleteRecord();
    model.erase(model.begin() + (no - 1));
    const size_t next = std::min<size_t>(static_cast<size_t>(no - 1), model.size() - 1);
    EXPECT_EQ(CurrentId(), model[next]) << "after deleting " << no;
    EXPECT_EQ(Walk(), model) << "after deleting " << no;
  }
  EXPECT_EQ(data.GetRecordCount(), 96);
}

TEST_F(MemDataTest, SetRecordNoFromEitherEnd) {
  AppendRange(1, 60);
  data.SetRecordNo(3);
  Insert(500);  // offset 1: numbers no longer equal Order
  std::vector<int32_t> model = Range(1, 60);
  model.insert(model.begin() + 2, 500);
  struct Row {
    int32_t from;  // 0: at Bof, -1: at Eof
    int32_t to;
  } rows[] = {{0, 1},   {0, 61},  {0, 30}, {-1, 1}, {-1, 61}, {-1, 45}, {30, 29},
              {30, 31}, {61, 1},  {1, 61}, {2, 3},  {60, 59}, {45, 44}, {5, 58}};
  for (const auto& r : rows) {
    if (r.from == 0)
      data.SetToBegin();
    else if (r.from == -1)
      data.SetToEnd();
    else
      data.SetRecordNo(r.from);
    data.SetRecordNo(r.to);
    EXPECT_EQ(CurrentId(), model[static_cast<size_t>(r.to - 1)]) << r.from << " -> " << r.to;
    EXPECT_EQ(data.GetRecordNo(), r.to) << r.from << " -> " << r.to;
    EXPECT_FALSE(data.GetBof() || data.GetEof());
  }
  // Numbers that do not exist leave the position alone.
  data.SetRecordNo(7);
  for (int32_t no : {0, -3, 62, 1000}) {
    data.SetRecordNo(no);
    EXPECT_EQ(data.GetRecordNo(), 7) << no;
  }
}

TEST_F(MemDataTest, DeletingTheOnlyRow) {
  Append(1);
  data.SetRecordNo(1);
  data.DeleteRecord();
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
  EXPECT_EQ(data.GetFirstItem(), nullptr);
  EXPECT_EQ(data.GetLastItem(), nullptr);
  EXPECT_TRUE(data.GetBof());
  EXPECT_TRUE(data.GetEof());
  EXPECT_EQ(data.GetRecordCount(), 0);
  EXPECT_EQ(data.BlockManager->FirstBlock, nullptr);  // its block went back
  Append(2);
  EXPECT_EQ(Walk(), std::vector<int32_t>{2});
}

TEST_F(MemDataTest, ChangesNeedACurrentRow) {
  const std::string kAssert = "Assertion failure (MemData)";
  TRecBuf buf(data);
  Fill(buf, data, 1);
  auto expectAssert = [&](const char* label, auto&& op) {
    try {
      op();
      ADD_FAILURE() << label;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), kAssert) << label;
    }
  };
  expectAssert("PutRecord", [&] { data.PutRecord(buf.Buf); });
  expectAssert("UpdateRecord", [&] { data.UpdateRecord(buf.Buf); });
  expectAssert("DeleteRecord", [&] { data.DeleteRecord(); });
  expectAssert("PutRecordUnmodified", [&] { data.PutRecordUnmodified(buf.Buf); });
  expectAssert("EditRecord", [&] { data.EditRecord(buf.Buf); });
  expectAssert("PostRecord", [&] { data.PostRecord(buf.Buf); });
  EXPECT_EQ(data.GetRecordCount(), 0);
  // Rows exist, but the position is before the first: no row is taken.
  Append(1);
  data.SetToBegin();
  expectAssert("EditRecord at Bof", [&] { data.EditRecord(buf.Buf); });
  expectAssert("PostRecord at Bof", [&] { data.PostRecord(buf.Buf); });
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1}));
}

TEST_F(MemDataTest, UpdateAndHooks) {
  int appended = 0, updated = 0, deleted = 0;
  data.OnAppendRecord = [&] { ++appended; };
  data.OnUpdateRecord = [&] { ++updated; };
  data.OnDeleteRecord = [&] { ++deleted; };
  AppendRange(1, 3);
  data.SetRecordNo(2);
  TRecBuf buf(data);
  data.GetRecord(buf.Buf);
  const int32_t changed = 20;
  data.PutField(Id(data), buf.Buf, &changed, 4);
  data.UpdateRecord(buf.Buf);
  data.DeleteRecord();
  EXPECT_EQ(appended, 3);
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(data.GetUpdateResult(), urNone);
}

TEST_F(MemDataTest, BookmarksAfterChanges) {
  AppendRange(1, 60);
  TRecBookmark at40, at3, none;
  data.SetRecordNo(40);
  data.GetBookmark(&at40);
  EXPECT_EQ(at40.Order, 40);
  EXPECT_EQ(at40.RefreshIteration, data.GetRefreshIteration());
  data.SetRecordNo(3);
  data.GetBookmark(&at3);
  data.SetToBegin();
  data.GetBookmark(&none);
  EXPECT_EQ(none.Order, -1);
  EXPECT_EQ(none.Item, nullptr);

  // Rows before 40 deleted and inserted: the bookmark follows its row.
  data.SetRecordNo(10);
  data.DeleteRecord();
  data.DeleteRecord();
  data.SetRecordNo(1);
  Insert(100);
  data.SetToBookmark(&at40);
  EXPECT_EQ(CurrentId(), 40);
  EXPECT_EQ(data.GetRecordNo(), 39);
  EXPECT_TRUE(data.BookmarkValid(&at40));

  // The bookmarked row deleted: its record number is used.
  data.SetToBookmark(&at3);
  data.DeleteRecord();
  data.SetToEnd();
  data.SetToBookmark(&at3);
  EXPECT_EQ(data.GetRecordNo(), 3);
  EXPECT_EQ(CurrentId(), 2);  // 100, 1, 2, 4, ...

  // Bookmarks into a block that went back to the allocator are not read:
  // the first block of 25 held rows 1 to 25 (row 100 took row 11's item).
  TRecBookmark at20;
  data.SetRecordNo(18);
  ASSERT_EQ(CurrentId(), 20);
  data.GetBookmark(&at20);
  data.SetRecordNo(1);
  while (data.GetRecordCount() > 35) data.DeleteRecord();  // leaves 26 .. 60
  EXPECT_FALSE(data.BlockManager->IsLiveItem(at20.Item));
  data.SetToBookmark(&at20);
  EXPECT_EQ(data.GetRecordNo(), 18);
  EXPECT_EQ(CurrentId(), 43);

  // Nothing current: a bookmark without order does nothing.
  data.SetRecordNo(5);
  data.SetToBookmark(&none);
  EXPECT_EQ(data.GetRecordNo(), 5);
  data.SetToBookmark(nullptr);
  EXPECT_EQ(data.GetRecordNo(), 5);
}

TEST_F(MemDataTest, BookmarksAcrossGenerations) {
  AppendRange(1, 10);
  TRecBookmark at7;
  data.SetRecordNo(7);
  data.GetBookmark(&at7);
  const int32_t generation = data.GetRefreshIteration();
  data.Close();
  data.Open();
  EXPECT_NE(data.GetRefreshIteration(), generation);
  AppendRange(21, 25);
  EXPECT_FALSE(data.BookmarkValid(&at7));  // 7 > RecordCount
  data.SetToBegin();
  data.SetToBookmark(&at7);
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
  AppendRange(26, 30);
  EXPECT_TRUE(data.BookmarkValid(&at7));
  data.SetToBookmark(&at7);
  EXPECT_EQ(CurrentId(), 27);
}

TEST(MemData, GenerationsCountFromTheStartUpValue) {
  const int32_t saved = RefreshCounter;
  RefreshCounter = 1;  // as after start-up
  {
    TMemData d;
    EXPECT_EQ(d.GetRefreshIteration(), 2);
    d.Open();
    EXPECT_EQ(d.GetRefreshIteration(), 3);
    TMemData clone;
    clone.AttachToSource(&d);
    EXPECT_EQ(clone.GetRefreshIteration(), 3);
  }
  RefreshCounter = saved;
}

TEST_F(MemDataTest, CompareBookmarks) {
  AppendRange(1, 5);
  TRecBookmark b2, b4, b4again, old;
  data.SetRecordNo(2);
  data.GetBookmark(&b2);
  data.SetRecordNo(4);
  data.GetBookmark(&b4);
  data.GetBookmark(&b4again);
  old = b2;
  old.RefreshIteration = data.GetRefreshIteration() - 1;  // another generation: by Order
  old.Order = 5;
  struct Row {
    const char* label;
    const TRecBookmark *b1, *b2;
    int expected;
  } rows[] = {
      {"nil, B", nullptr, &b2, 1},     {"B, nil", &b2, nullptr, -1}, {"nil, nil", nullptr, nullptr, 0},
      {"2, 4", &b2, &b4, -1},          {"4, 2", &b4, &b2, 1},        {"same item", &b4, &b4again, 0},
      {"old 5, 4", &old, &b4, 1},      {"4, old 5", &b4, &old, -1},
  };
  for (const auto& r : rows) EXPECT_EQ(data.CompareBookmarks(r.b1, r.b2), r.expected) << r.label;
  // Items keep their order through a renumbering front insert.
  data.SetRecordNo(1);
  Insert(9);
  EXPECT_EQ(data.CompareBookmarks(&b2, &b4), -1);
  EXPECT_FALSE(data.BookmarkValid(nullptr));
}

TEST_F(MemDataTest, SetCurrentItemRefusesFreedItems) {
  AppendRange(1, 30);
  data.SetRecordNo(2);
  PItemHeader second = data.GetCurrentItem();
  data.SetRecordNo(28);
  PItemHeader late = data.GetCurrentItem();  // in the second block
  data.SetRecordNo(2);
  data.DeleteRecord();
  EXPECT_EQ(second->Flag, ItemFlagFree);
  EXPECT_FALSE(data.SetCurrentItem(second));
  EXPECT_FALSE(data.SetCurrentItem(nullptr));
  EXPECT_EQ(CurrentId(), 3);
  data.SetRecordNo(26);
  for (int i = 0; i < 5; ++i) data.DeleteRecord();  // the whole second block
  EXPECT_FALSE(data.SetCurrentItem(late));
  EXPECT_TRUE(data.SetCurrentItem(data.GetFirstItem()));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_FALSE(data.GetBof() || data.GetEof());
}

TEST_F(MemDataTest, ReorderSingleItem) {
  Append(1);
  data.RecordNoOffset = 4;
  data.GetFirstItem()->Order = 9;
  data.ReorderItems(data.GetFirstItem(), roInsert);
  EXPECT_EQ(data.GetFirstItem()->Order, 1);
  EXPECT_EQ(data.RecordNoOffset, 0);
  data.FilterFunc = [](void*) { return false; };
  data.ClearFilterResults();
  data.ReorderItems(data.GetFirstItem(), roDelete);
  EXPECT_EQ(data.GetFirstItem()->Order, 0);
}

// A record filter hook hides rows; numbers count visible rows only, and an
// edit that hides or shows a row renumbers the rest.
TEST_F(MemDataTest, HiddenRows) {
  AppendRange(1, 40);
  bool hideOdd = true;
  data.FilterFunc = [&](void* rec) {
    int32_t v;
    std::memcpy(&v, rec, 4);
    return !(hideOdd && v % 2 == 1);
  };
  EXPECT_TRUE(data.IsFiltered());
  data.FilterUpdated();
  std::vector<int32_t> even;
  for (int32_t i = 2; i <= 40; i += 2) even.push_back(i);
  EXPECT_EQ(Walk(), even);

  data.SetRecordNo(15);
  EXPECT_EQ(CurrentId(), 30);
  TRecBuf buf(data);
  data.GetRecord(buf.Buf);
  const int32_t odd = 31;  // a duplicate ID, now hidden
  data.PutField(Id(data), buf.Buf, &odd, 4);
  data.UpdateRecord(buf.Buf);
  EXPECT_EQ(data.GetRecordCount(), 19);
  even.erase(even.begin() + 14);
  EXPECT_EQ(Walk(), even);

  // The edited row (now 31) stands between 29 and 32; all three are hidden.
  auto toEdited = [&] {
    data.SetRecordNo(14);
    data.SetCurrentItem(data.GetCurrentItem()->Next->Next);
    ASSERT_EQ(CurrentId(), 31);
  };
  toEdited();
  data.GetRecord(buf.Buf);  // a hidden current row reads the next visible one
  EXPECT_EQ(CurrentId(), 32);
  EXPECT_EQ(ItemId(data.GetCurrentItem()), 32);

  // From a hidden current row SetRecordNo finds rows on both sides.
  for (int32_t target : {2, 19, 13, 15}) {
    toEdited();
    data.SetRecordNo(target);
    EXPECT_EQ(data.GetRecordNo(), target);
    EXPECT_EQ(CurrentId(), even[static_cast<size_t>(target - 1)]);
  }

  // Shown again by an edit.
  toEdited();
  std::memcpy(buf.Buf, TBlockManager::GetRecordBuffer(data.GetCurrentItem()),
              static_cast<size_t>(data.RecordSize));
  const int32_t back = 30;
  data.PutField(Id(data), buf.Buf, &back, 4);
  data.UpdateRecord(buf.Buf);
  EXPECT_EQ(data.GetRecordNo(), 15);
  even.insert(even.begin() + 14, 30);
  EXPECT_EQ(Walk(), even);

  // A hidden row deleted: the numbers of the others stay.
  data.SetRecordNo(14);
  data.GetNextRecord(nullptr);
  data.SetCurrentItem(data.GetCurrentItem()->Prev);  // the hidden 29
  ASSERT_EQ(CurrentId(), 29);
  data.DeleteRecord();
  EXPECT_EQ(CurrentId(), 30);
  EXPECT_EQ(data.GetRecordCount(), 20);
  EXPECT_EQ(Walk(), even);

  hideOdd = false;
  data.FilterUpdated();
  EXPECT_EQ(data.GetRecordCount(), 39);
}

// A row hidden by the filter can still be the current row (an edit hid it,
// or the cursor placed itself there); editing and posting change that row,
// not the next visible one.
TEST_F(MemDataTest, EditAndPostChangeAHiddenCurrentRow) {
  // Without the kept filter answers, every count asks the filter again.
  for (bool noCache : {false, true}) {
    SCOPED_TRACE(noCache ? "filter asked every time" : "filter answers kept");
    TMemData d;
    TFieldDesc* id = AddField(d, "ID", dtInt32);
    TFieldDesc* ext = AddField(d, "EXT", dtExtString, 20);
    LayOut(d);
    d.Open();
    auto put = [&](TRecBuf& buf, int32_t v, const std::string& text) {
      d.PutField(id, buf.Buf, &v, 4);
      d.PutField(ext, buf.Buf, text.data(), static_cast<uint16_t>(text.size()));
    };
    for (int32_t v = 1; v <= 6; ++v) {
      TNewRec buf(d, false);
      put(buf, v, "row" + std::to_string(v));
      d.AppendRecord(buf.Buf);
    }
    d.FilterFunc = [](void* rec) {
      int32_t v;
      std::memcpy(&v, rec, 4);
      return v % 2 == 0;
    };
    d.NoFilterResultCache = noCache;
    d.FilterUpdated();
    ASSERT_EQ(d.GetRecordCount(), 3);
    auto row = [&](int index) {
      PItemHeader item = d.GetFirstItem();
      for (int i = 0; i < index; ++i) item = item->Next;
      return item;
    };
    auto rowText = [&](PItemHeader item) {
      char out[21] = {};
      uint16_t len = 0;
      bool blank = true;
      d.GetField(ext, TBlockManager::GetRecordBuffer(item), out, len, false, blank);
      return std::string(out, len);
    };
    auto idsShown = [&] {
      std::vector<int32_t> ids;
      d.SetToBegin();
      for (d.GetNextRecord(nullptr); !d.GetEof(); d.GetNextRecord(nullptr)) {
        ids.push_back(ItemId(d.GetCurrentItem()));
        EXPECT_EQ(d.GetRecordNo(), static_cast<int32_t>(ids.size()));
      }
      EXPECT_EQ(d.GetRecordCount(), static_cast<int32_t>(ids.size()));
      return ids;
    };
    const PItemHeader hidden = row(2), next = row(3);
    TRecBuf buf(d);

    // Edit: the row takes copies of the buffer's values and keeps its place.
    ASSERT_TRUE(d.SetCurrentItem(hidden));
    std::memcpy(buf.Buf, TBlockManager::GetRecordBuffer(hidden), static_cast<size_t>(d.RecordSize));
    d.EditRecord(buf.Buf);
    EXPECT_EQ(d.GetCurrentItem(), hidden);
    EXPECT_EQ(rowText(hidden), "row3");
    EXPECT_NE(ReadSlot(TBlockManager::GetRecordBuffer(hidden) + ext->DataOffset),
              ReadSlot(buf.Bytes() + ext->DataOffset));

    // Post, the row staying hidden.
    put(buf, 3, "posted");
    d.PostRecord(buf.Buf);
    EXPECT_EQ(d.GetCurrentItem(), hidden);
    EXPECT_EQ(ItemId(hidden), 3);
    EXPECT_EQ(rowText(hidden), "posted");
    EXPECT_EQ(ItemId(next), 4);
    EXPECT_EQ(rowText(next), "row4");
    EXPECT_EQ(idsShown(), (std::vector<int32_t>{2, 4, 6}));

    // Post that shows the row.
    ASSERT_TRUE(d.SetCurrentItem(hidden));
    std::memcpy(buf.Buf, TBlockManager::GetRecordBuffer(hidden), static_cast<size_t>(d.RecordSize));
    d.EditRecord(buf.Buf);
    put(buf, 30, "shown");
    d.PostRecord(buf.Buf);
    EXPECT_EQ(d.GetCurrentItem(), hidden);
    EXPECT_EQ(d.GetRecordNo(), 2);
    EXPECT_EQ(rowText(hidden), "shown");
    EXPECT_EQ(idsShown(), (std::vector<int32_t>{2, 30, 4, 6}));

    // Post that hides a shown row, which stays current.
    ASSERT_TRUE(d.SetCurrentItem(next));
    d.GetRecord(buf.Buf);
    d.EditRecord(buf.Buf);
    put(buf, 41, "hidden");
    d.PostRecord(buf.Buf);
    EXPECT_EQ(d.GetCurrentItem(), next);
    EXPECT_EQ(rowText(next), "hidden");
    EXPECT_EQ(idsShown(), (std::vector<int32_t>{2, 30, 6}));
  }
}

// Blob and heap values of rows are released when rows go (LeakSanitizer
// sees a value that is not).
TEST(MemData, RowValuesReleased) {
  TMemData d;
  TFieldDesc* text = AddField(d, "T", dtExtString, 40);
  TFieldDesc* memo = AddField(d, "M", dtMemo);
  LayOut(d);
  d.Open();
  for (int i = 0; i < 60; ++i) {
    TNewRec buf(d, true);
    const std::string s = "text value " + std::to_string(i);
    d.PutField(text, buf.Buf, s.data(), static_cast<uint16_t>(s.size()));
    d.GetBlob(memo, buf.Buf)->Write(0, 5, "memo!");
    d.AppendRecord(buf.Buf);
  }
  EXPECT_EQ(d.GetRecordCount(), 60);
  d.SetRecordNo(30);
  TRecBuf buf(d);
  d.GetRecord(buf.Buf);
  TBlob* blob = d.GetBlob(memo, buf.Buf);
  EXPECT_FALSE(blob->HasRollback());  // committed when the row was stored
  for (int i = 0; i < 30; ++i) d.DeleteRecord();
  EXPECT_EQ(d.GetRecordCount(), 30);
  d.SetRecordNo(1);
  d.GetRecord(buf.Buf);
  char out[41] = {};
  uint16_t len = 0;
  bool blank = true;
  d.GetField(text, buf.Buf, out, len, false, blank);
  EXPECT_EQ(std::string(out, len), "text value 0");
  d.Close();
}

TEST_F(MemDataTest, ClonesShareRows) {
  AppendRange(1, 30);
  TMemData clone;
  clone.AttachToSource(&data);
  EXPECT_TRUE(clone.Active);
  EXPECT_TRUE(clone.IsSharedStorage());
  EXPECT_EQ(clone.GetRefreshIteration(), data.GetRefreshIteration());
  EXPECT_EQ(Walk(&clone), Range(1, 30));

  // Positions are each one's own.
  data.SetRecordNo(5);
  clone.SetRecordNo(6);
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_EQ(CurrentId(&clone), 6);

  // A row deleted through the source: the clone's position leaves it.
  data.SetRecordNo(6);
  data.DeleteRecord();
  EXPECT_EQ(CurrentId(&clone), 7);
  EXPECT_EQ(clone.GetRecordNo(), 6);

  // A front insert through the source renumbers the clone's view too.
  data.SetRecordNo(2);
  Insert(100);
  EXPECT_EQ(clone.GetRecordNo(), 7);

  // Rows appended through the clone are the source's rows.
  Append(200, &clone);
  std::vector<int32_t> model = Range(1, 30);
  model.erase(model.begin() + 5);
  model.insert(model.begin() + 1, 100);
  model.push_back(200);
  EXPECT_EQ(Walk(), model);
  EXPECT_EQ(Walk(&clone), model);

  // A bookmark taken on the clone works on the source.
  TRecBookmark bm;
  clone.SetRecordNo(10);
  clone.GetBookmark(&bm);
  data.SetToBookmark(&bm);
  EXPECT_EQ(CurrentId(), CurrentId(&clone));

  // Closing the source closes the clone first; the clone then owns nothing.
  data.Close();
  EXPECT_FALSE(clone.Active);
  EXPECT_FALSE(clone.IsSharedStorage());
  EXPECT_EQ(clone.GetFirstItem(), nullptr);
  EXPECT_NE(clone.BlockManager, data.BlockManager);
}

TEST_F(MemDataTest, StorageMovesToAnotherDataObject) {
  AppendRange(1, 30);
  TRecBookmark at5;
  data.SetRecordNo(5);
  data.GetBookmark(&at5);
  TMemData dest;
  data.MoveStorageTo(&dest);
  EXPECT_FALSE(dest.IsSharedStorage());
  EXPECT_EQ(data.CloneCount(), 0);
  EXPECT_EQ(Walk(&dest), Range(1, 30));
  dest.SetToBookmark(&at5);
  EXPECT_EQ(CurrentId(&dest), 5);
  // The giver is left empty, with objects and a generation of its own.
  EXPECT_EQ(data.GetFirstItem(), nullptr);
  EXPECT_EQ(data.GetRecordCount(), 0);
  EXPECT_NE(data.BlockManager, dest.BlockManager);
  EXPECT_NE(data.GetRefreshIteration(), dest.GetRefreshIteration());
  Build(data);
  Append(7);
  EXPECT_EQ(Walk(), std::vector<int32_t>{7});
  dest.Close();
}

TEST_F(MemDataTest, OnlyAnotherRecordListIsASource) {
  testing::TOneRowData bare;
  TMemData clone;
  EXPECT_THROW(clone.AttachToSource(&bare), EAssertionFailed);
  EXPECT_FALSE(clone.IsSharedStorage());
  EXPECT_EQ(bare.CloneCount(), 0);
}

TEST_F(MemDataTest, ClonesCloseUnderTheSourceLock) {
  AppendRange(1, 3);
  TMemData clone;
  clone.AttachToSource(&data);
  std::atomic<bool> otherGotLock{false};
  bool heldDuringClose = false;
  std::thread other;
  clone.AutoInitFields = true;  // so that closing the clone reports OnFieldsChanged
  clone.OnFieldsChanged = [&] {
    other = std::thread([&] {
      std::recursive_mutex* lock = data.LockClones();
      otherGotLock = true;
      if (lock) lock->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    heldDuringClose = !otherGotLock;
  };
  data.Close();
  other.join();
  clone.OnFieldsChanged = nullptr;
  EXPECT_TRUE(heldDuringClose);
  EXPECT_TRUE(otherGotLock);
}

}  // namespace
}  // namespace kx
