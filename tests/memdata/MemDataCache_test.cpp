/*
 * Exercises cached updates on an in-memory table: changes are queued with their old values and
 * later applied, restored, committed or cancelled. The fixture loads three rows, turns caching on
 * and installs a hook. Applying walks the queue in order, puts each record's new and old values
 * into two buffers, calls the hook and stores its answer on the item. Tests edit rows through the
 * helpers, script the answers, and compare the log of hook calls and a one-line picture of all
 * rows, the queue and the record count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TNewRec;
using testing::TRecBuf;

// The names are listed in the numeric order of the actions, so the two must stay in step; a value
// of 7 or more gives a question mark.
const char* ActionName(uint8_t a) {
  static const char* const kNames[] = {"fail", "abort", "skip", "retry", "applied", "none", "suspended"};
  return a < 7 ? kNames[a] : "?";
}

// Rows of (ID int32, NAME heap string(20)) in cached-updates mode; the
// hook answers from a script and logs what it was given.
class MemDataCacheTest : public ::testing::Test {
 protected:
  // The order matters: fields are laid out before opening, and the rows are added before caching
  // is turned on, so they start unmodified and outside the queue.
  void SetUp() override {
    Id = AddField(data, "ID", dtInt32);
    Name = AddField(data, "NAME", dtExtString, 20);
    LayOut(data);
    data.Open();
    for (int32_t i = 1; i <= 3; ++i) Append(i, std::string(1, static_cast<char>('a' + i - 1)));
    data.SetCachedUpdates(true);
    data.OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
      // The kind picks its letter by position: 0 is U, 1 is I, 2 is D. Updating row 1 from a to x
      // logs U1(x<a), with an exclamation mark when lastItem is set.
      std::string entry = std::string("UID").substr(kind, 1) + std::to_string(IdOf(data.NewCacheRecBuf));
      entry += "(" + NameOf(data.NewCacheRecBuf) + "<" + NameOf(data.OldCacheRecBuf) + ")";
      if (lastItem) entry += "!";
      Log.push_back(entry);
      // Thrown after logging but before any answer is given. Row ids start at 1, so the default of
      // 0 matches none.
      if (Throws == IdOf(data.NewCacheRecBuf)) throw Exception("apply failed");
      if (OnApply) OnApply();
      // Scripted answers are used up one per call; once they run out, every record is applied.
      if (!Script.empty()) {
        action = Script.front();
        Script.pop_front();
      } else {
        action = urApplied;
      }
    };
    NewBuf = std::make_unique<TRecBuf>(data);
    OldBuf = std::make_unique<TRecBuf>(data);
    // Applying fills these buffers and the hook reads them, so they must live as long as records
    // can be applied.
    data.SetCacheRecBuf(NewBuf->Buf, OldBuf->Buf);
  }

  void Fill(TRecBuf& buf, int32_t id, const std::string& name) {
    data.InitRecord(buf.Buf);
    data.PutField(Id, buf.Buf, &id, 4);
    data.PutField(Name, buf.Buf, name.data(), static_cast<uint16_t>(name.size()));
  }
  void Append(int32_t id, const std::string& name) {
    TRecBuf buf(data);
    Fill(buf, id, name);
    data.AppendRecord(buf.Buf);
  }
  void MoveToId(int32_t id) {
    // Walks all items, hidden ones included, so a test can also move to a row that is already
    // deleted.
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next)
      if (IdOf(TBlockManager::GetRecordBuffer(i)) == id) {
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(data.SetCurrentItem(i));
        return;
      }
    FAIL() << "no row " << id;
  }
  // Gives the current row a new name through the update path, releasing
  // the old name as a record set's post does.
  void Rename(int32_t id, const std::string& name) {
    MoveToId(id);
    // The old record is read before the update, because afterwards the row holds the new name.
    TRecBuf old(data), buf(data);
    data.GetRecord(old.Buf);
    Fill(buf, id, name);
    data.UpdateRecord(buf.Buf);
    data.FreeComplexFields(old.Buf, false);
  }
  void Delete(int32_t id) {
    MoveToId(id);
    data.DeleteRecord();
  }

  int32_t IdOf(void* rec) {
    int32_t v;
    // Copied byte by byte, since a field's offset in the record need not suit an aligned integer
    // read.
    std::memcpy(&v, static_cast<uint8_t*>(rec) + Id->DataOffset, 4);
    return v;
  }
  std::string NameOf(void* rec) {
    char text[32];
    uint16_t len;
    bool blank;
    data.GetField(Name, rec, text, len, false, blank);
    // The text is built from the reported length, so it does not rely on a terminator.
    return blank ? "null" : std::string(text, len);
  }
  // The whole content: each item as id=name, then /U, /A or /D for its
  // status, !result when applied or failed, (old name) from its rollback;
  // hidden items in brackets; then the queue and RecordCount.
  std::string View() {
    std::string s;
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next) {
      void* rec = TBlockManager::GetRecordBuffer(i);
      std::string row = std::to_string(IdOf(rec)) + "=" + NameOf(rec);
      // Status 1 gives U, 2 gives A and 3 gives D; unmodified rows are left out before the index
      // is computed.
      if (i->Status != isUnmodified) row += std::string("/") + "UAD"[i->Status - 1];
      if (i->UpdateResult != urNone) row += std::string("!") + ActionName(i->UpdateResult);
      if (i->Rollback) row += "(" + NameOf(TBlockManager::GetRecordBuffer(i->Rollback)) + ")";
      if (data.OmitRecord(i)) row = "[" + row + "]";
      s += row + " ";
    }
    s += "| queue";
    // The queue keeps the order in which rows were first changed, not their order in the table.
    // The name in parentheses is the old value saved when the entry was applied.
    for (TCacheItem* e = data.CacheHead; e; e = e->Next) {
      s += " " + std::to_string(IdOf(TBlockManager::GetRecordBuffer(e->Item)));
      if (e->SavedItem) s += "(" + NameOf(TBlockManager::GetRecordBuffer(e->SavedItem)) + ")";
    }
    return s + " | count " + std::to_string(data.GetRecordCount());
  }

  TMemData data;
  TFieldDesc *Id, *Name;
  // Declared after data, so they are destroyed before the object they were built from.
  std::unique_ptr<TRecBuf> NewBuf, OldBuf;
  std::vector<std::string> Log;
  std::deque<TUpdateRecAction> Script;
  std::function<void()> OnApply;
  int32_t Throws = 0;
};

TEST_F(MemDataCacheTest, InsertThenDeleteLeavesNoTrace) {
  data.SetToEnd();
  TRecBuf buf(data);
  Fill(buf, 4, "d");
  data.InsertRecord(buf.Buf);
  EXPECT_EQ(View(), "1=a 2=b 3=c 4=d/A | queue 4 | count 4");
  EXPECT_TRUE(data.GetUpdatesPending());
  // The row exists only in the cache, so deleting it removes both the item and its queue entry
  // instead of marking it deleted.
  data.DeleteRecord();
  EXPECT_EQ(View(), "1=a 2=b 3=c | queue | count 3");
  EXPECT_FALSE(data.GetUpdatesPending());
  EXPECT_EQ(data.GetRecordNo(), 3);
}

TEST_F(MemDataCacheTest, DeletingAnUpdatedRowRestoresItsValuesAndCancelBringsItBack) {
  Rename(2, "B");
  EXPECT_EQ(View(), "1=a 2=B/U(b) 3=c | queue 2 | count 3");
  EXPECT_TRUE(data.HasPendingUpdatesOrDeletes());
  TRecBuf old(data);
  data.GetOldRecord(old.Buf);
  EXPECT_EQ(NameOf(old.Buf), "b");
  // The entry turns from an update into a deletion. The old name b goes back into the row first,
  // so no rollback remains, and the count drops from 3 to 2.
  Delete(2);
  EXPECT_EQ(View(), "1=a [2=b/D] 3=c | queue 2 | count 2");
  EXPECT_EQ(data.GetUpdateStatus(), isDeleted);
  Delete(3);
  EXPECT_EQ(View(), "1=a [2=b/D] [3=c/D] | queue 2 3 | count 1");
  Delete(3);  // already deleted: nothing
  EXPECT_EQ(View(), "1=a [2=b/D] [3=c/D] | queue 2 3 | count 1");
  data.CancelUpdates();
  EXPECT_EQ(View(), "1=a 2=b 3=c | queue | count 3");
  EXPECT_FALSE(data.HasPendingUpdatesOrDeletes());
}

TEST_F(MemDataCacheTest, ApplyRestoreAndCommit) {
  Rename(1, "A1");
  data.SetToEnd();
  TRecBuf buf(data);
  Fill(buf, 4, "d");
  data.InsertRecord(buf.Buf);
  Delete(3);
  EXPECT_EQ(View(), "1=A1/U(a) 2=b [3=c/D] 4=d/A | queue 1 4 3 | count 3");

  // The argument is a set of bits, one for each kind: 1 + 2 + 4 = 7 asks for updates, inserts and
  // deletes.
  data.ApplyUpdates(7);
  // Inserted and deleted rows have no rollback record, so their old values equal the new ones.
  EXPECT_EQ(Log, (std::vector<std::string>{"U1(A1<a)!", "I4(d<d)!", "D3(c<c)!"}));
  // The applied values are the old values now; the ones before are saved.
  EXPECT_EQ(View(), "1=A1/U!applied(A1) 2=b [3=c/D!applied] 4=d/A!applied | queue 1(a) 4 3 | count 3");
  // Applied entries stay in the queue until they are committed, but no longer count as pending.
  EXPECT_FALSE(data.GetUpdatesPending());

  // Changing an applied row makes it pending again. Its rollback is now A1, while the queue entry
  // still saves the original a.
  Rename(1, "A2");
  EXPECT_EQ(View(), "1=A2/U(A1) 2=b [3=c/D!applied] 4=d/A!applied | queue 1(a) 4 3 | count 3");
  // Brings back the saved a as the rollback and clears the results; the row itself keeps A2.
  data.RestoreUpdates();
  EXPECT_EQ(View(), "1=A2/U(a) 2=b [3=c/D] 4=d/A | queue 1 4 3 | count 3");

  Log.clear();
  // Commit first applies what is pending, so the hook sees all three again, then empties the queue
  // and drops the deleted row.
  data.CommitUpdates();
  EXPECT_EQ(Log, (std::vector<std::string>{"U1(A2<a)!", "I4(d<d)!", "D3(c<c)!"}));
  EXPECT_EQ(View(), "1=A2 2=b 4=d | queue | count 3");
}

TEST_F(MemDataCacheTest, SuspendedRecordsTakeTheAnswerOfTheNextOne) {
  Rename(1, "x");
  Rename(2, "y");
  Rename(3, "z");
  // Rows 1 and 2 wait, and the answer for row 3 then settles all three.
  Script = {urSuspended, urSuspended, urApplied};
  data.ApplyUpdates(7);
  EXPECT_EQ(View(), "1=x/U!applied(x) 2=y/U!applied(y) 3=z/U!applied(z) | queue 1(a) 2(b) 3(c) | count 3");

  data.RestoreUpdates();
  Log.clear();
  // A retry goes back to the first suspended record.
  Script = {urSuspended, urRetry, urApplied, urFail, urApplied};
  // Row 1 is suspended and row 2 asks for a retry, so the walk returns to row 1. That is applied,
  // row 2 fails and row 3 is applied: five calls for three rows.
  data.ApplyUpdates(7);
  // The suspended and retried applications already made their values the
  // old ones.
  EXPECT_EQ(Log, (std::vector<std::string>{"U1(x<a)", "U2(y<b)", "U1(x<x)", "U2(y<y)", "U3(z<c)!"}));
  EXPECT_EQ(View(), "1=x/U!applied(x) 2=y/U!fail(y) 3=z/U!applied(z) | queue 1(a) 2(b) 3(c) | count 3");
}

TEST_F(MemDataCacheTest, CommitKeepsOnlyTheFailedRecordsQueued) {
  Rename(1, "x");
  Rename(2, "y");
  Rename(3, "z");
  Script = {urApplied, urFail, urApplied};
  data.CommitUpdates();
  EXPECT_EQ(View(), "1=x 2=y/U!fail(y) 3=z | queue 2(b) | count 3");
  // With rows 1 and 3 unlinked, the one remaining entry must be both ends of the queue.
  EXPECT_EQ(data.CacheTail, data.CacheHead);
  // The record reverts to the values from before the failed apply.
  data.RestoreUpdates();
  MoveToId(2);
  // The failed apply left y as the rollback and b in the queue entry, so the restore has to come
  // first for the revert to reach b.
  data.RevertRecord();
  EXPECT_EQ(View(), "1=x 2=b 3=z | queue | count 3");
}

TEST_F(MemDataCacheTest, AFailingHookStopsTheWalkOnItsRecord) {
  Rename(1, "x");
  Rename(2, "y");
  Rename(3, "z");
  MoveToId(3);
  Throws = 2;
  EXPECT_THROW(data.ApplyUpdates(7), Exception);
  // Unlike a failure answered by the hook, the exception leaves row 2 with its rollback b and
  // nothing saved in the queue. Row 3 was never reached.
  EXPECT_EQ(View(), "1=x/U!applied(x) 2=y/U!fail(b) 3=z/U(c) | queue 1(a) 2 3 | count 3");
  EXPECT_EQ(data.GetRecordNo(), 2);
  // The flag must be reset even when the walk ends in an exception.
  EXPECT_FALSE(data.InCacheProcessing);
  Throws = 0;
  MoveToId(3);
  // The failed row is applied again without a restore in between.
  data.ApplyUpdates(7);
  EXPECT_EQ(View(), "1=x/U!applied(x) 2=y/U!applied(y) 3=z/U!applied(z) | queue 1(a) 2(b) 3(c) | count 3");
  EXPECT_EQ(data.GetRecordNo(), 3);  // back where it was before the walk
}

TEST_F(MemDataCacheTest, AHookMayRevertOrCancelWhileTheWalkGoesOn) {
  Rename(1, "x");
  data.SetToEnd();
  TRecBuf buf(data);
  Fill(buf, 4, "d");
  data.InsertRecord(buf.Buf);
  Rename(2, "y");
  // Reverting the appended record deletes it while it is being applied.
  OnApply = [this] {
    // The entry being applied disappears under the walk, which must still find its way to row 2.
    if (IdOf(data.NewCacheRecBuf) == 4) data.RevertRecord();
  };
  data.ApplyUpdates(7);
  // U1 lacks the mark because another update follows later in the queue; I4 is the only insert and
  // U2 the last update.
  EXPECT_EQ(Log, (std::vector<std::string>{"U1(x<a)", "I4(d<d)!", "U2(y<b)!"}));
  EXPECT_EQ(View(), "1=x/U!applied(x) 2=y/U!applied(y) 3=c | queue 1(a) 2(b) | count 3");

  data.RestoreUpdates();
  // Cancelling in the first call empties the whole queue, so the walk has nothing left to continue
  // with.
  OnApply = [this] { data.CancelUpdates(); };
  data.ApplyUpdates(7);
  EXPECT_EQ(View(), "1=a 2=b 3=c | queue | count 3");
}

TEST_F(MemDataCacheTest, OnlyTheRequestedKindsReachTheHook) {
  Rename(1, "x");
  Delete(2);
  // Only the delete bit is set, 1 << 2 = 4.
  data.ApplyUpdates(1 << ukDelete);
  EXPECT_EQ(Log, (std::vector<std::string>{"D2(b<b)!"}));
  // The update that was not asked for is marked as failed without a call to the hook, and keeps
  // its rollback.
  EXPECT_EQ(View(), "1=x/U!fail(a) [2=b/D!applied] 3=c | queue 1 2 | count 2");
}

TEST_F(MemDataCacheTest, SwitchingTheModeOffCancelsAndShowsEveryRow) {
  Rename(1, "x");
  Delete(3);
  // Cancels first: x returns to a, and the hidden row 3 becomes visible again.
  data.SetCachedUpdates(false);
  EXPECT_EQ(View(), "1=a 2=b 3=c | queue | count 3");
  Rename(2, "y");  // straight to the row now
  EXPECT_EQ(View(), "1=a 2=y 3=c | queue | count 3");
}

TEST_F(MemDataCacheTest, SortedRowsFollowTheirRevertedValues) {
  data.SetIndexFieldNames("NAME DESC");
  EXPECT_EQ(View(), "3=c 2=b 1=a | queue | count 3");
  // The new name puts the row first in descending order.
  Rename(1, "z");
  EXPECT_EQ(View(), "1=z/U(a) 3=c 2=b | queue 1 | count 3");
  // Deleting restores the name a, so the row moves to its old place at the end even though it is
  // now hidden.
  Delete(1);
  EXPECT_EQ(View(), "3=c 2=b [1=a/D] | queue 1 | count 2");
  data.CancelUpdates();
  EXPECT_EQ(View(), "3=c 2=b 1=a | queue | count 3");
}

// A memo changed in cached mode: the rollback record gets the old content
// in a blob of its own, and cancelling puts it back into the row's blob.
TEST(MemDataCacheBlobs, TheRollbackKeepsTheOldContent) {
  TMemData data;
  AddField(data, "ID", dtInt32);
  TFieldDesc* memo = AddField(data, "MEMO", dtMemo);
  LayOut(data);
  data.Open();
  {
    TNewRec rec(data, true);
    data.GetBlob(memo, rec.Buf)->SetAsString("old");
    // Clears the null flag so that the memo counts as a value.
    data.SetNull(memo, rec.Buf, false);
    data.AppendRecord(rec.Buf);
  }
  data.SetCachedUpdates(true);
  data.SetToBegin();
  TRecBuf buf(data);
  data.GetNextRecord(buf.Buf);
  // This is the row's own blob object, not a copy; the check after cancelling relies on that
  // identity.
  TBlob* blob = data.GetBlob(memo, buf.Buf);
  blob->SetAsString("new");
  data.PostRecord(buf.Buf);

  PItemHeader item = data.GetCurrentItem();
  ASSERT_NE(item->Rollback, nullptr);
  EXPECT_EQ(data.GetBlob(memo, TBlockManager::GetRecordBuffer(item))->GetAsString(), "new");
  // Posting has moved the old content out of the blob and into the rollback record's own blob.
  EXPECT_FALSE(blob->HasRollback());
  TRecBuf old(data);
  data.GetOldRecord(old.Buf);
  EXPECT_NE(data.GetBlob(memo, old.Buf), blob);
  EXPECT_EQ(data.GetBlob(memo, old.Buf)->GetAsString(), "old");

  data.CancelUpdates();
  EXPECT_EQ(item->Rollback, nullptr);
  EXPECT_EQ(data.GetBlob(memo, TBlockManager::GetRecordBuffer(item)), blob);
  EXPECT_EQ(blob->GetAsString(), "old");
  // Only the row still refers to the blob, so neither the rollback nor the cancel left a reference
  // behind.
  EXPECT_EQ(blob->RefCount(), 1);
}

}  // namespace
}  // namespace kx
