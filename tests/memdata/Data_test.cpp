/*
 * Exercises the data object without real records behind it: opening and closing, building the
 * field list, expanding object types, bookmarks, record hooks, and clones that borrow a source's
 * storage. Tests set public state such as RecordCount, Bof or Active by hand and then check how a
 * call changes it. Small subclasses make a step fail, count its calls or log them. Clones share
 * the source's field list and string heap by pointer, so the order in which sources and clones
 * close or are destroyed is part of what is checked.
 */
#include "memdata/Data.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataTestUtil.h"
#include "memdata/ObjectType.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TOneRowData;
using testing::TRecBuf;

TEST(DataLifeCycle, ANewDataIsClosedUnpreparedAndAtBothEnds) {
  TOneRowData data;
  EXPECT_FALSE(data.Active);
  EXPECT_FALSE(data.Prepared);
  EXPECT_TRUE(data.Bof);
  EXPECT_TRUE(data.Eof);
  EXPECT_TRUE(data.AutoInitFields);
  // The field list and string heap exist from construction, so fields can be added before the data
  // is ever opened, as later tests do.
  EXPECT_NE(data.Fields, nullptr);
  EXPECT_NE(data.StringHeap, nullptr);
  EXPECT_EQ(data.Source, nullptr);
  EXPECT_EQ(data.GetRecordNo(), -1);
  EXPECT_STREQ(data.ClassName(), "TData");
}

TEST(DataLifeCycle, OpenRunsOnceAndCloseAlwaysEndsClosed) {
  TOneRowData data;
  data.Open();
  // Opening an active data must not reach the statement a second time, hence one counted open
  // below.
  data.Open();
  EXPECT_TRUE(data.Active);
  EXPECT_EQ(data.Opens, 1);
  data.RecordCount = 5;
  // Forced away from their closed values, so the checks after Close prove that it resets them.
  data.Bof = data.Eof = false;
  data.Close();
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.Closes, 1);
  EXPECT_EQ(data.RecordCount, 0);
  EXPECT_TRUE(data.Bof && data.Eof);
  data.Close();
  EXPECT_EQ(data.Closes, 1);
}

TEST(DataLifeCycle, AFailedOpenLeavesTheDataClosedWithItsRowsFreed) {
  TOneRowData data;
  data.FailOpen = true;
  // A stale count that only the failure path of Open can clear here.
  data.RecordCount = 3;
  EXPECT_THROW(data.Open(), Exception);
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.RecordCount, 0);
  data.FailOpen = false;
  // The same object opens normally afterwards, so a failed open must not leave it half open.
  data.Open();
  EXPECT_TRUE(data.Active);
}

// Makes the statement's close step throw, to check that the rest of Close still runs and that the
// error still reaches the caller.
class TFailingClose : public TOneRowData {
 protected:
  void InternalClose() override { throw Exception("close failed"); }
};

TEST(DataLifeCycle, CloseEndsInactiveEvenWhenTheStatementFailsToClose) {
  TFailingClose data;
  AddField(data, "A", dtInt32);
  data.Open();
  data.RecordCount = 2;
  try {
    data.Close();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "close failed");
  }
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.RecordCount, 0);
  // AutoInitFields is on by default and the data is not prepared, so the fields go with Close even
  // on the failing path.
  EXPECT_EQ(data.Fields->Count(), 0);
}

// Two flags decide how long fields live. With AutoInitFields on, Close clears them unless the data
// is prepared, in which case they stay until UnPrepare. With it off, they belong to the caller and
// neither call removes them.
TEST(DataLifeCycle, FieldsItBuiltGoWithCloseAndUnPrepareUnlessPrepared) {
  struct Row {
    const char* label;
    bool autoInit, prepared;
    int32_t afterClose;
  } rows[] = {
      {"own fields, not prepared", true, false, 0},
      {"own fields, prepared", true, true, 1},
      {"fields built by the caller", false, false, 1},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    data.AutoInitFields = r.autoInit;
    if (r.prepared) data.Prepare();
    AddField(data, "A", dtInt32);
    data.Open();
    data.Close();
    EXPECT_EQ(data.Fields->Count(), r.afterClose) << r.label;
    // Traced through the rows, the field count after Close and then after UnPrepare goes 0 and 0,
    // 1 and 0, 1 and 1.
    data.UnPrepare();
    EXPECT_EQ(data.Fields->Count(), r.autoInit ? 0 : 1) << r.label;
    EXPECT_FALSE(data.Prepared) << r.label;
  }
}

// Counts how often UnPrepare gets as far as its virtual step.
class TCountingPrepare : public TOneRowData {
 public:
  int UnPrepares = 0;

 protected:
  void InternalUnPrepare() override { ++UnPrepares; }
};

TEST(DataLifeCycle, UnPrepareOfAnUnpreparedDataDoesNothing) {
  TCountingPrepare data;
  AddField(data, "A", dtInt32);
  data.UnPrepare();
  EXPECT_EQ(data.UnPrepares, 0);
  // The field survives although AutoInitFields is on: without a Prepare to undo, UnPrepare must
  // not clear the list either.
  EXPECT_EQ(data.Fields->Count(), 1);
  data.Prepare();
  data.UnPrepare();
  EXPECT_EQ(data.UnPrepares, 1);
}

// Describes the given fields when the data builds its own field list.
class TDescribingData : public TOneRowData {
 public:
  struct Column {
    std::string Name;
    uint16_t DataType;
  };
  std::vector<Column> Columns;
  int FieldsChanged = 0;
  // Stays at -1 if the describing step never runs; otherwise it holds the number of notifications
  // sent before that step.
  int FieldsChangedWhileDescribing = -1;

 protected:
  void InternalInitFieldDescs() override {
    FieldsChangedWhileDescribing = FieldsChanged;
    for (const Column& c : Columns) AddField(*this, c.Name, c.DataType, 10);
  }
};

// Names are compared without regard to case. The first holder keeps its name and later ones get a
// numbered suffix in their own spelling, counted separately for each group. A number already in
// use is skipped: with A, a, a_1 the second field becomes a_2. The second empty name sits at index
// 2 yet becomes _1, so those numbers do not follow field positions.
TEST(DataFields, DuplicateAndEmptyNamesAreMadeUnique) {
  struct Row {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } rows[] = {
      {"case differs", {"A", "a", "B"}, {"A", "a_1", "B"}},
      {"a taken name is skipped", {"A", "a", "a_1"}, {"A", "a_2", "a_1"}},
      {"empty names", {"", "X", ""}, {"_0", "X", "_1"}},
      {"three of a kind", {"N", "N", "n", "M"}, {"N", "N_1", "n_2", "M"}},
      {"two groups", {"B", "A", "b", "a"}, {"B", "A", "b_1", "a_1"}},
      {"no duplicates", {"ID", "NAME"}, {"ID", "NAME"}},
  };
  for (const Row& r : rows) {
    TDescribingData data;
    for (const std::string& n : r.names) data.Columns.push_back({n, dtInt32});
    data.InitFieldDescs();
    ASSERT_EQ(data.Fields->Count(), static_cast<int32_t>(r.expected.size())) << r.label;
    for (int32_t i = 0; i < data.Fields->Count(); ++i)
      EXPECT_EQ(data.Fields->Items(i)->Name, r.expected[static_cast<size_t>(i)])
          << r.label << ", field " << i;
  }
}

TEST(DataFields, InitFieldsRebuildsTheListAndSetsTheFlags) {
  TDescribingData data;
  data.OnFieldsChanged = [&] { ++data.FieldsChanged; };
  data.Columns = {{"ID", dtInt32}, {"NAME", dtExtString}};
  data.InitFields();
  EXPECT_EQ(data.FieldsChangedWhileDescribing, 0);  // the clearing step is quiet
  EXPECT_EQ(data.FieldsChanged, 1);
  EXPECT_TRUE(data.HasComplexFields);
  EXPECT_FALSE(data.HasBlobFields);
  // ID takes 4 bytes and NAME 10, which is the slot of a heap string and not its declared length,
  // although that is 10 here too. The record has 2 more bytes beyond the fields, giving 16.
  EXPECT_EQ(data.RecordSize, 4 + 10 + 2);
  data.Columns = {{"PIC", dtBlob}};
  data.InitFields();
  // One field, not three: the earlier ID and NAME are replaced, not added to.
  EXPECT_EQ(data.Fields->Count(), 1);
  EXPECT_TRUE(data.HasBlobFields);
  // A blob field counts as complex too, so both flags are set.
  EXPECT_TRUE(data.HasComplexFields);
  EXPECT_EQ(data.FieldsChanged, 2);
  data.ClearFields();
  // ClearFields called directly does notify, unlike the clearing inside InitFields.
  EXPECT_EQ(data.FieldsChanged, 3);
  // A failing field-change hook still leaves the hook in place.
  data.OnFieldsChanged = [&] {
    ++data.FieldsChanged;
    throw Exception("hook");
  };
  EXPECT_THROW(data.InitFields(), Exception);
  EXPECT_TRUE(static_cast<bool>(data.OnFieldsChanged));
  // Removed before the data is destroyed, since this hook throws and an exception leaving a
  // destructor would end the program.
  data.OnFieldsChanged = nullptr;
}

TEST(DataFields, LookupsAndTypeSets) {
  TOneRowData data;
  AddField(data, "ID", dtInt32);
  AddField(data, "Name", dtString, 5);
  EXPECT_EQ(data.FindField("id"), data.Fields->Items(0));
  EXPECT_EQ(data.FindField("nope"), nullptr);
  try {
    // FieldByName throws for an unknown name where FindField returns null.
    data.FieldByName("nope");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field nope not found");
  }
  TFieldTypeSet types;
  types.set(dtString);
  EXPECT_TRUE(data.HasFieldOfTypes(types));
  EXPECT_FALSE(data.HasFieldOfTypes(TFieldTypeSet().set(dtMemo)));
  // The element name needs only the index, so a null object type is accepted.
  EXPECT_EQ(data.GetArrayElementName(nullptr, 7), "[7]");
  std::unique_ptr<TFieldDesc> made = data.CreateFieldDesc();
  EXPECT_EQ(made->RecordSetClass(), data.GetRecordSetClass());
  EXPECT_EQ(made->ActualFieldNo, -1);
}

// Adopt takes over the one reference a new TObjectType starts with. For an array type, size is its
// number of elements.
TSharedRef<TObjectType> MakeType(const std::string& name, uint16_t dataType, int32_t size = 0) {
  auto t = TSharedRef<TObjectType>::Adopt(new TObjectType);
  t->Name = name;
  t->DataType = dataType;
  t->Size = size;
  return t;
}

// Builds an attribute and hands its ownership to the type. Size is derived from the base traits,
// so a dtString of length 30 gets 33 bytes.
void AddAttribute(TObjectType& type, const std::string& name, uint16_t dataType,
                  TObjectType* objectType = nullptr, uint16_t length = 0) {
  auto a = std::make_unique<TAttribute>();
  a->Name = name;
  a->DataType = dataType;
  a->Length = length;
  a->Size = TDataTypeTraits::Base()->GetBufferSize(dataType, length);
  // Only a two-character string is marked fixed. CITY is declared that way so that the test can
  // see the flag carried over to its field.
  a->Fixed = dataType == dtString && length == 2;
  a->SetObjectType(objectType);
  type.AddAttribute(std::move(a));
}

// The type tree is PERSON with ID and ADDR, ADDR with CITY and LINES, and LINES with string
// elements. Each parent comes before its children in the list, and a child's own children come
// before its next sibling.
TEST(DataFields, ObjectTypesExpandIntoChildFieldsDepthFirst) {
  auto lines = MakeType("LINES", dtArray, 250);
  AddAttribute(*lines, "ELEMENT", dtString, nullptr, 30);
  auto address = MakeType("ADDRESS", dtObject);
  AddAttribute(*address, "CITY", dtString, nullptr, 2);
  AddAttribute(*address, "LINES", dtArray, lines.Get());
  auto person = MakeType("PERSON", dtObject);
  AddAttribute(*person, "ID", dtInt32);
  AddAttribute(*person, "ADDR", dtObject, address.Get());

  TOneRowData data;
  TFieldDesc* top = AddField(data, "P", dtObject);
  // Differs from the name P, so the expected paths show that children build on the actual name:
  // OWNER.ID, not P.ID.
  top->ActualName = "OWNER";
  // Set on the top field alone; the loop below expects every sampled descendant to inherit it.
  top->ReadOnly = true;
  top->SetObjectType(person.Get());
  data.CreateObjectFields(person.Get(), top);

  // P, ID, ADDR, CITY, LINES, then 100 of the 250 elements.
  ASSERT_EQ(data.Fields->Count(), 5 + MaxArrayElementFields);
  // The array's elements start at index 5, so element 99, the last one created, is at 5 + 99 =
  // 104. Attributes join the path with a dot, while elements append their bracketed index
  // directly.
  struct Row {
    int32_t index;
    const char* name;
    const char* actualName;
    uint16_t dataType;
    const char* parent;
  } rows[] = {
      {1, "ID", "OWNER.ID", dtInt32, "P"},
      {2, "ADDR", "OWNER.ADDR", dtObject, "P"},
      {3, "CITY", "OWNER.ADDR.CITY", dtString, "ADDR"},
      {4, "LINES", "OWNER.ADDR.LINES", dtArray, "ADDR"},
      {5, "[0]", "OWNER.ADDR.LINES[0]", dtString, "LINES"},
      {104, "[99]", "OWNER.ADDR.LINES[99]", dtString, "LINES"},
  };
  for (const Row& r : rows) {
    TFieldDesc* f = data.Fields->Items(r.index);
    EXPECT_EQ(f->Name, r.name) << r.index;
    EXPECT_EQ(f->ActualName, r.actualName) << r.index;
    EXPECT_EQ(f->DataType, r.dataType) << r.index;
    EXPECT_EQ(f->ParentField()->Name, r.parent) << r.index;
    // Field numbers count from 1, list indexes from 0.
    EXPECT_EQ(f->FieldNo, r.index + 1) << r.index;
    EXPECT_TRUE(f->ReadOnly) << r.index;
  }
  EXPECT_EQ(data.Fields->Items(2)->ObjectType(), address.Get());
  EXPECT_TRUE(data.Fields->Items(3)->Fixed);
  EXPECT_EQ(data.Fields->Items(5)->Length, 30);
  EXPECT_EQ(data.Fields->Items(5)->Size, 33);
  LayOut(data);
  // Only the top-level object field takes space in the record, 8 bytes; its 104 descendants add
  // nothing.
  EXPECT_EQ(data.DataSize, 8);
}

TEST(DataBookmarks, BareDataBookmarksAreRecordNumbers) {
  TOneRowData data;
  TRecBookmark b;
  // Any value other than -1 will do; GetBookmark has to overwrite it, as there is no current
  // record.
  b.Order = 12;
  data.GetBookmark(&b);
  EXPECT_EQ(b.Order, -1);
  EXPECT_FALSE(data.BookmarkValid(&b));
  EXPECT_FALSE(data.BookmarkValid(nullptr));
  // Neither an invalid bookmark nor a null one may raise an error.
  data.SetToBookmark(&b);
  data.SetToBookmark(nullptr);
  TRecBookmark one, two;
  one.Order = 1;
  two.Order = 2;
  EXPECT_TRUE(data.BookmarkValid(&one));
  // Real bookmarks compare by Order. A null one sorts after any real one, and two nulls are equal.
  struct Row {
    const TRecBookmark* b1;
    const TRecBookmark* b2;
    int expected;
  } rows[] = {
      {nullptr, &one, 1}, {&one, nullptr, -1}, {nullptr, nullptr, 0},
      {&one, &two, -1},   {&two, &one, 1},     {&one, &one, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(data.CompareBookmarks(r.b1, r.b2), r.expected)
        << (r.b1 ? r.b1->Order : 0) << " vs " << (r.b2 ? r.b2->Order : 0);
  // The two flags move as a pair: going to one end sets its flag and clears the other, even
  // without records.
  data.SetToEnd();
  EXPECT_TRUE(data.Eof);
  EXPECT_FALSE(data.Bof);
  data.SetToBegin();
  EXPECT_TRUE(data.Bof);
  EXPECT_FALSE(data.Eof);
}

TEST(DataHooks, RecordHooksAreCalledWhenSet) {
  TOneRowData data;
  // No hook is set yet, so this call must simply do nothing.
  data.InternalAppend();
  std::string log;
  data.OnAppendRecord = [&] { log += "a"; };
  data.OnDeleteRecord = [&] { log += "d"; };
  data.OnUpdateRecord = [&] { log += "u"; };
  data.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
    log += "p" + std::to_string(kind) + (last ? "L" : "");
    action = urApplied;
  };
  data.InternalAppend();
  data.InternalDelete();
  data.InternalUpdate();
  // Starts as a failure, so finding urApplied afterwards proves that the hook's answer came back
  // through the reference.
  TUpdateRecAction action = urFail;
  data.DoApplyRecord(ukDelete, action, true);
  EXPECT_EQ(log, "adup2L");
  EXPECT_EQ(action, urApplied);
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(data.GetUpdateResult(), urNone);
}

// ---- shared storage ----

TEST(DataClones, AClonesSharesTheSourcesStorageAndState) {
  TOneRowData source, clone;
  AddField(source, "A", dtExtString, 5);
  LayOut(source);
  source.Open();
  source.RecordCount = 4;
  source.Bof = false;
  clone.AttachToSource(&source);
  EXPECT_EQ(clone.Source, &source);
  EXPECT_TRUE(clone.IsSharedStorage());
  // Pointers are compared here: the clone uses the very list of the source, not a copy of it.
  EXPECT_EQ(clone.Fields, source.Fields);
  EXPECT_EQ(clone.StringHeap, source.StringHeap);
  EXPECT_EQ(clone.RecordSize, source.RecordSize);
  EXPECT_TRUE(clone.HasComplexFields);
  EXPECT_EQ(clone.RecordCount, 4);
  EXPECT_EQ(source.CloneCount(), 1);

  source.RecordCount = 6;
  source.Eof = false;
  // RecordCount, Bof and Eof are separate members in each object, so changes in the source reach a
  // clone when they are synchronised.
  source.SyncClones();
  EXPECT_EQ(clone.RecordCount, 6);
  EXPECT_FALSE(clone.Eof);

  // Set by hand because the clone was attached, not opened; otherwise Close would find nothing to
  // close.
  clone.Active = true;
  clone.Close();
  EXPECT_EQ(clone.Source, nullptr);
  // Detaching gives the clone a new, empty list of its own, which leaves the source's field
  // untouched.
  EXPECT_NE(clone.Fields, source.Fields);
  EXPECT_EQ(clone.Fields->Count(), 0);
  EXPECT_EQ(source.CloneCount(), 0);
  EXPECT_EQ(source.Fields->Count(), 1);
}

TEST(DataClones, ClosingASourceDetachesItsClonesAndClosesItsOwnStatement) {
  std::vector<std::string> log;
  TOneRowData source, first, second;
  source.Tag = "source";
  first.Tag = "first";
  second.Tag = "second";
  for (TOneRowData* d : {&source, &first, &second}) d->CloseLog = &log;
  source.Open();
  first.AttachToSource(&source);
  second.AttachToSource(&source);
  // Marked active by hand so that closing the source has open clones to close.
  first.Active = second.Active = true;
  source.Close();
  // A clone's close detaches it: its own statement is not closed.
  EXPECT_EQ(log, std::vector<std::string>{"source"});
  EXPECT_FALSE(first.Active);
  EXPECT_FALSE(second.Active);
  EXPECT_EQ(first.Source, nullptr);
  EXPECT_EQ(second.Source, nullptr);
  EXPECT_EQ(source.CloneCount(), 0);
}

// Records the order in which clones close.
class TLoggingClone : public TOneRowData {
 public:
  // Logs on detaching, not on the statement's close, because a clone's close never reaches its own
  // statement. The base call must follow, as it is what takes the clone off its source.
  void DetachFromSource() override {
    if (CloseLog) CloseLog->push_back(Tag);
    TOneRowData::DetachFromSource();
  }
};

TEST(DataClones, ClonesCloseFromTheLastToTheFirstBeforeTheSource) {
  std::vector<std::string> log;
  TOneRowData source;
  TLoggingClone first, second, third;
  source.Tag = "source";
  first.Tag = "first";
  second.Tag = "second";
  third.Tag = "third";
  // The list type is spelled out because the pointers have two different types, from which the
  // loop could not deduce one.
  for (TOneRowData* d : std::initializer_list<TOneRowData*>{&source, &first, &second, &third})
    d->CloseLog = &log;
  source.Open();
  for (TLoggingClone* c : {&first, &second, &third}) {
    c->AttachToSource(&source);
    c->Active = true;
  }
  // From here on the log holds only what Close writes.
  log.clear();
  source.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"third", "second", "first", "source"}));
}

TEST(DataClones, TheClonesLockIsHeldWhileClonesClose) {
  TOneRowData source;
  TLoggingClone clone;
  source.Open();
  clone.AttachToSource(&source);
  clone.Active = true;
  // Stays at -1 if the probe never runs, which the final check would also reject.
  int lockFreeInside = -1;
  std::vector<std::string> log;
  clone.CloseLog = &log;
  // Detaching changes the clone's fields, so this hook gives the test a foothold in the middle of
  // the source's Close.
  clone.OnFieldsChanged = [&] {
    // Probed from another thread: a recursive lock is always free to its
    // owner.
    std::recursive_mutex* lock = source.LockClones();
    ASSERT_NE(lock, nullptr);
    // LockClones returns the lock already taken. Releasing that one level leaves only the level
    // Close itself should hold, so the other thread's attempt must fail.
    lock->unlock();
    std::thread t([&] {
      lockFreeInside = lock->try_lock() ? 1 : 0;
      if (lockFreeInside) lock->unlock();
    });
    // Joined inside the hook, so the probe finishes while Close is still running and the captured
    // locals are still alive.
    t.join();
  };
  source.Close();
  EXPECT_EQ(lockFreeInside, 0);
}

TEST(DataClones, DestroyingASourceDetachesItsInactiveClones) {
  // Declared outside the inner scope so that it outlives its source.
  TOneRowData clone;
  {
    TOneRowData source;
    AddField(source, "A", dtInt32);
    clone.AttachToSource(&source);
    EXPECT_EQ(clone.Fields, source.Fields);
  }
  // Without this detaching, the clone would be left pointing at the destroyed source and its field
  // list.
  EXPECT_EQ(clone.Source, nullptr);
  EXPECT_EQ(clone.Fields->Count(), 0);
  AddField(clone, "B", dtInt32);
}

TEST(DataClones, DestroyingAnInactiveCloneLeavesTheSourcesList) {
  TOneRowData source;
  {
    TOneRowData clone;
    clone.AttachToSource(&source);
    EXPECT_EQ(source.CloneCount(), 1);
  }
  // The clone was never active or closed, so its destructor alone has to remove it from the
  // source.
  EXPECT_EQ(source.CloneCount(), 0);
}

TEST(DataClones, MovingTheStorageHandsTheFieldsToTheDestination) {
  // Held by pointer so that the source can be destroyed before the destination.
  auto source = std::make_unique<TOneRowData>();
  TOneRowData dest;
  AddField(*source, "A", dtInt32);
  LayOut(*source);
  // Noted before the move, to tell the original objects from the new ones the source gets.
  TFieldDescs* fields = source->Fields;
  TStringHeap* heap = source->StringHeap;
  source->MoveStorageTo(&dest);
  // The destination ends up as the owner of the storage, not as a clone of the source.
  EXPECT_EQ(dest.Source, nullptr);
  EXPECT_EQ(dest.Fields, fields);
  EXPECT_EQ(dest.StringHeap, heap);
  EXPECT_EQ(dest.RecordSize, 6);
  EXPECT_EQ(source->CloneCount(), 0);
  EXPECT_NE(source->Fields, fields);
  EXPECT_EQ(source->Fields->Count(), 0);
  source.reset();
  // Reading a field after the source is gone shows that the list no longer depends on it.
  EXPECT_EQ(dest.Fields->Items(0)->Name, "A");
}

}  // namespace
}  // namespace kx
