#include "core/KxLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/KxExceptions.h"

namespace kx {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareValueNames, FoldsAsciiLettersOnly) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  } rows[] = {
      {"", "", 0},
      {"alpha", "ALPHA", 0},
      {"Content-Type", "content-type", 0},
      {"A", "B", -1},
      {"b", "A", 1},
      {"A", "AB", -1},
      {"ab", "A", 1},
      // Letters fold to upper case, so "_" (0x5F) sorts after every letter.
      {"_", "a", 1},
      {"[", "z", 1},
      {"@", "a", -1},
      // Bytes compare unsigned.
      {"\x80", "z", 1},
      // Non-ASCII letters are not folded: Latin-1 and UTF-8 E-acute vs e-acute.
      {"\xC9", "\xE9", -1},
      {"\xC3\x89", "\xC3\xA9", -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Sign(CompareValueNames(r.a, r.b)), r.want) << r.a << " vs " << r.b;
    EXPECT_EQ(Sign(CompareValueNames(r.b, r.a)), -r.want) << r.b << " vs " << r.a;
  }
}

// ---- TIntValueStringList

class TCountingIntList : public TIntValueStringList {
 public:
  int ChangedCalls = 0;

 protected:
  void Changed() override { ++ChangedCalls; }
};

TEST(IntValueStringList, UnsortedKeepsDuplicatesInOrder) {
  TIntValueStringList list;
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.Add("Alpha", 1), 0);
  EXPECT_EQ(list.Add("Alpha", 2), 1);
  EXPECT_EQ(list.Add("beta", 3), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  int32_t index = 7;
  EXPECT_FALSE(list.Find("gamma", index));
  EXPECT_EQ(index, -1);
  int32_t value = 99;
  EXPECT_TRUE(list.TryGetValue("BETA", value));
  EXPECT_EQ(value, 3);
  value = 99;
  EXPECT_FALSE(list.TryGetValue("missing", value));
  EXPECT_EQ(value, 0);
}

TEST(IntValueStringList, SortedDuplicateRaisesAndLeavesList) {
  TIntValueStringList list;
  list.Add("Alpha", 1);
  list.Sort();
  try {
    list.Add("alpha", 2);
    FAIL() << "duplicate accepted";
  } catch (const EListError&) {
    FAIL() << "raised the list-index class instead of the plain exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "String \"alpha\" is already in the list");
  }
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetName(0), "Alpha");
  EXPECT_EQ(list.GetValue(0), 1);
}

TEST(IntValueStringList, SortedFindGivesMatchOrInsertionPoint) {
  TIntValueStringList list;
  list.Add("C", 3);
  list.Add("A", 1);
  list.Sort();
  struct Row {
    const char* name;
    bool found;
    int32_t index;
  } rows[] = {
      {"B", false, 1}, {"c", true, 1}, {"a", true, 0}, {"0", false, 0}, {"D", false, 2},
      {"", false, 0},  {"AA", false, 1},
  };
  for (const Row& r : rows) {
    int32_t index = 42;
    EXPECT_EQ(list.Find(r.name, index), r.found) << r.name;
    EXPECT_EQ(index, r.index) << r.name;
  }
}

TEST(IntValueStringList, SortedAddKeepsOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string n = "k" + std::to_string(i * 7919 % 1000);
    if (i % 3 == 0) std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    names.push_back(n);
  }
  std::mt19937 rng(12345);
  std::shuffle(names.begin(), names.end(), rng);
  TIntValueStringList list;
  list.Sort();
  for (size_t i = 0; i < names.size(); ++i) list.Add(names[i], static_cast<int32_t>(i));
  ASSERT_EQ(list.Count(), 200);
  for (int32_t i = 1; i < list.Count(); ++i)
    EXPECT_LT(CompareValueNames(list.GetName(i - 1), list.GetName(i)), 0) << "at " << i;
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t value = -1;
    EXPECT_TRUE(list.TryGetValue(names[i], value)) << names[i];
    EXPECT_EQ(value, static_cast<int32_t>(i)) << names[i];
  }
}

TEST(IntValueStringList, ChangedAfterEveryStructuralChange) {
  TCountingIntList list;
  list.Add("b", 2);
  list.Insert(0, "a", 1);
  EXPECT_EQ(list.ChangedCalls, 2);
  list.SetValue(0, 10);
  EXPECT_EQ(list.ChangedCalls, 2);
  list.Sort();
  EXPECT_EQ(list.ChangedCalls, 3);
  list.Delete(1);
  EXPECT_EQ(list.ChangedCalls, 4);
  list.Clear();
  EXPECT_EQ(list.ChangedCalls, 5);
  EXPECT_TRUE(list.Sorted()) << "Clear keeps Sorted";
}

TEST(IntValueStringList, AssignIntoSortedStopsAtDuplicate) {
  TIntValueStringList source;
  source.Add("x", 1);
  source.Add("y", 2);
  source.Add("X", 3);
  source.Add("z", 4);
  TCountingIntList target;
  target.Add("old", 0);
  target.Sort();
  target.ChangedCalls = 0;
  EXPECT_THROW(target.Assign(source), Exception);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.GetName(0), "x");
  EXPECT_EQ(target.GetName(1), "y");
  EXPECT_EQ(target.ChangedCalls, 3);  // Clear and two inserts

  TIntValueStringList copy;
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.GetValue(2), 3);
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 4) << "assigning a list to itself keeps its items";
}

TEST(IntValueStringList, IndexOutOfRangeRaisesListError) {
  TIntValueStringList list;
  list.Add("a", 1);
  struct Row {
    const char* what;
    std::function<void()> call;
    const char* message;
  } rows[] = {
      {"GetName", [&] { list.GetName(1); }, "List index out of bounds (1)"},
      {"GetValue", [&] { list.GetValue(-1); }, "List index out of bounds (-1)"},
      {"SetValue", [&] { list.SetValue(5, 0); }, "List index out of bounds (5)"},
      {"Delete", [&] { list.Delete(1); }, "List index out of bounds (1)"},
      {"Insert", [&] { list.Insert(2, "b", 0); }, "List index out of bounds (2)"},
  };
  for (const Row& r : rows) {
    try {
      r.call();
      ADD_FAILURE() << r.what << " accepted a bad index";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), r.message) << r.what;
    }
  }
  list.Insert(1, "b", 2);  // Count itself is a valid insertion index
  EXPECT_EQ(list.Count(), 2);
}

// ---- TStrValueStringList

class TGuardedList : public TStrValueStringList {
  KX_DECLARE_CLASS(TGuardedList, TStrValueStringList)

 protected:
  void CheckName(std::string_view name, std::string_view) override {
    if (CompareValueNames(name, "Host") == 0) throw Exception("reserved");
  }
};

class TOtherPersistent : public TPersistent {
  KX_DECLARE_CLASS(TOtherPersistent, TPersistent)
};

TEST(StrValueStringList, AnnouncesOncePerUpdateAndNotOnDestroy) {
  int calls = 0;
  TStrValueStringList* seen = nullptr;
  {
    TStrValueStringList list;
    list.OnChange = [&](TStrValueStringList* sender) {
      ++calls;
      seen = sender;
    };
    list.BeginUpdate();
    list.Add("a", "1");
    list.Add("b", "2");
    list.Add("c", "3");
    EXPECT_EQ(calls, 0);
    list.EndUpdate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &list);

    struct Row {
      const char* what;
      std::function<void()> call;
      int announced;
    } rows[] = {
        {"Sort", [&] { list.Sort(); }, 0},
        {"SetValue", [&] { list.SetValue(0, "x"); }, 1},
        {"SetValueOf existing", [&] { list.SetValueOf("B", "y"); }, 1},
        {"SetValueOf new", [&] { list.SetValueOf("d", "4"); }, 1},
        {"Remove missing", [&] { list.Remove("zz"); }, 0},
        {"Remove present", [&] { list.Remove("D"); }, 1},
        {"Delete", [&] { list.Delete(0); }, 1},
        {"nested update", [&] {
           list.BeginUpdate();
           list.BeginUpdate();
           list.Add("e", "5");
           list.EndUpdate();
           list.Clear();
           list.EndUpdate();
         }, 1},
    };
    for (const Row& r : rows) {
      const int before = calls;
      r.call();
      EXPECT_EQ(calls - before, r.announced) << r.what;
    }
    list.Add("left", "over");
    calls = 0;
  }
  EXPECT_EQ(calls, 0) << "destruction announced a change";
}

TEST(StrValueStringList, Lookups) {
  TStrValueStringList list;
  list.Add("Content-Type", "text/plain");
  list.Add("content-type", "dup");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetValueOf("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(list.GetValueOf("Accept"), "");
  std::string value = "stale";
  EXPECT_FALSE(list.TryGetValue("Accept", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(list.TryGetValue("content-TYPE", value));
  EXPECT_EQ(value, "text/plain");
  list.Sort();
  EXPECT_THROW(list.Add("CONTENT-TYPE", "x"), Exception);
  EXPECT_EQ(list.Count(), 2);
}

TEST(StrValueStringList, AssignStringsSplitsNameAndValue) {
  TStrValueStringList list;
  int calls = 0;
  list.OnChange = [&](TStrValueStringList*) { ++calls; };
  list.AssignStrings({"a=1", "b=x=y", "c", "=v", "k:v=w"});
  EXPECT_EQ(calls, 1);
  struct Row {
    const char* name;
    const char* value;
  } want[] = {{"a", "1"}, {"b", "x=y"}, {"", ""}, {"", "v"}, {"k:v", "w"}};
  ASSERT_EQ(list.Count(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.GetName(i), want[i].name) << "line " << i;
    EXPECT_EQ(list.GetValue(i), want[i].value) << "line " << i;
  }
  TStrValueStringList colon;
  colon.AssignStrings({"k:v=w", "plain"}, ':');
  EXPECT_EQ(colon.GetName(0), "k");
  EXPECT_EQ(colon.GetValue(0), "w");
  EXPECT_EQ(colon.GetName(1), "");
  EXPECT_EQ(colon.GetValue(1), "");
}

TEST(StrValueStringList, CheckNameRefusesBeforeInserting) {
  TGuardedList list;
  int calls = 0;
  list.OnChange = [&](TStrValueStringList*) { ++calls; };
  list.Add("Accept", "*/*");
  calls = 0;
  EXPECT_THROW(list.Add("HOST", "example"), Exception);
  EXPECT_THROW(list.SetValueOf("host", "example"), Exception);
  EXPECT_THROW(list.Insert(0, "Host", "example"), Exception);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(calls, 0);
  list.BeginUpdate();
  EXPECT_THROW(list.AssignStrings({"a=1", "Host=x", "b=2"}), Exception);
  EXPECT_EQ(list.UpdateCount(), 1) << "the bulk operation restores the count it raised";
  list.EndUpdate();
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetName(1), "a");
}

TEST(StrValueStringList, AssignCopiesIntoListsOnly) {
  TStrValueStringList source;
  source.Add("b", "2");
  source.Add("a", "1");
  source.Add("B", "3");

  TStrValueStringList dest;
  dest.Add("old", "x");
  int calls = 0;
  dest.OnChange = [&](TStrValueStringList*) { ++calls; };
  dest.Assign(&source);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(dest.Count(), 3);
  EXPECT_EQ(dest.GetName(2), "B");
  EXPECT_EQ(dest.GetValue(2), "3");

  TStrValueStringList sorted;
  sorted.Sort();
  EXPECT_THROW(sorted.Assign(&source), Exception);
  EXPECT_EQ(sorted.UpdateCount(), 0);
  EXPECT_EQ(sorted.Count(), 2);

  dest.Assign(&dest);
  EXPECT_EQ(dest.Count(), 3) << "assigning a list to itself keeps its items";

  struct Row {
    TPersistent* target;
    const TPersistent* from;
    const char* message;
  } rows[] = {
      {nullptr, &source, "Cannot assign a TStrValueStringList to a TOtherPersistent"},
      {&dest, nullptr, "Cannot assign a nil to a TStrValueStringList"},
  };
  TOtherPersistent other;
  rows[0].target = &other;
  for (const Row& r : rows) {
    try {
      r.target->Assign(r.from);
      ADD_FAILURE() << r.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), r.message);
    }
  }
}

TEST(StrValueStringList, AddStringsOfItself) {
  TStrValueStringList list;
  for (int i = 0; i < 40; ++i) list.Add("name" + std::to_string(i), std::string(64, 'v'));
  int calls = 0;
  list.OnChange = [&](TStrValueStringList*) { ++calls; };
  list.AddStrings(list);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(list.Count(), 80);
  EXPECT_EQ(list.GetName(79), "name39");
  EXPECT_EQ(list.GetValue(79), std::string(64, 'v'));
}

// ---- TKxObjectList

class TTracked : public TKxObject {
  KX_DECLARE_CLASS(TTracked, TKxObject)

 public:
  explicit TTracked(int& alive) : FAlive(alive) { ++FAlive; }
  ~TTracked() override { --FAlive; }

 private:
  int& FAlive;
};

class TRecordingList : public TKxObjectList {
 public:
  std::vector<std::pair<const TKxObject*, TListNotification>> Log;
  ~TRecordingList() override { Clear(); }

 protected:
  void Notify(TKxObject* obj, TListNotification action) override {
    Log.emplace_back(obj, action);
    TKxObjectList::Notify(obj, action);
  }
};

TEST(KxObjectList, OwnsWhatItHolds) {
  int alive = 0;
  {
    TKxObjectList list;
    for (int i = 0; i < 5; ++i) list.Add(std::make_unique<TTracked>(alive));
    EXPECT_EQ(alive, 5);
    list.Delete(0);
    EXPECT_EQ(alive, 4);

    TKxObject* second = list.GetItem(1);
    EXPECT_EQ(list.Remove(second), 1);
    EXPECT_EQ(alive, 3);
    EXPECT_EQ(list.Remove(second), -1);

    TKxObject* first = list.GetItem(0);
    std::unique_ptr<TKxObject> taken = list.Extract(first);
    EXPECT_EQ(taken.get(), first);
    EXPECT_EQ(alive, 3) << "extract freed the object";
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Extract(first), nullptr);
    taken.reset();
    EXPECT_EQ(alive, 2);

    list.SetItem(0, std::make_unique<TTracked>(alive));
    EXPECT_EQ(alive, 2) << "the replaced object is freed";
    list.Add(nullptr);
    EXPECT_EQ(list.IndexOf(nullptr), 2);
    EXPECT_EQ(list.ItemAs<TTracked>(2), nullptr);
  }
  EXPECT_EQ(alive, 0) << "destroying the list frees the rest";

  TKxObjectList list;
  list.Add(std::make_unique<TTracked>(alive));
  list.Add(std::make_unique<TTracked>(alive));
  list.Clear();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.GetItem(0), EListError);
  EXPECT_THROW(list.Insert(1, nullptr), EListError);
}

TEST(KxObjectList, NotifiesAfterEachChange) {
  int alive = 0;
  TRecordingList list;
  auto a = std::make_unique<TTracked>(alive);
  auto b = std::make_unique<TTracked>(alive);
  auto c = std::make_unique<TTracked>(alive);
  const TKxObject* pa = a.get();
  const TKxObject* pb = b.get();
  const TKxObject* pc = c.get();
  list.Add(std::move(a));
  list.Insert(0, std::move(b));
  list.Add(nullptr);
  list.SetItem(0, std::move(c));      // b deleted, c added
  auto back = list.Extract(pa);       // a extracted
  list.Clear();                       // null entry, then c
  using Entry = std::pair<const TKxObject*, TListNotification>;
  const std::vector<Entry> want = {
      {pa, lnAdded}, {pb, lnAdded},     {pb, lnDeleted},
      {pc, lnAdded}, {pa, lnExtracted}, {pc, lnDeleted},
  };
  EXPECT_EQ(list.Log, want);
  EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace kx
