// A data object driven by random appends, inserts, deletes, edits,
// navigation by step, record number and bookmark, filter switches and
// reopens, checked after every step against a plain vector of rows.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "memdata/MemData.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TRecBuf;

struct ModelRow {
  int32_t id;
  std::string text;              // dtString(12)
  double v;                      // dtFloat; the filter hides v < 0
  std::optional<std::string> ext;  // dtExtString(20), null when empty optional
};

// The record list as a vector: positions are indexes, -1 for none, with the
// same Bof/Eof flags as the data object keeps.
struct ListModel {
  std::vector<ModelRow> rows;
  int cur = -1;
  bool bof = true, eof = true, filter = false;

  int Size() const { return static_cast<int>(rows.size()); }
  bool Visible(int i) const { return !filter || rows[static_cast<size_t>(i)].v >= 0; }
  bool AtEof() const { return eof && cur < 0; }
  bool AtBof() const { return bof && cur < 0; }
  int VisibleCount() const {
    int n = 0;
    for (int i = 0; i < Size(); ++i) n += Visible(i);
    return n;
  }
  int RankOf(int index) const {
    int n = 0;
    for (int i = 0; i <= index; ++i) n += Visible(i);
    return n;
  }
  int IndexOf(int32_t id) const {
    for (int i = 0; i < Size(); ++i)
      if (rows[static_cast<size_t>(i)].id == id) return i;
    return -1;
  }
  void Place(int i) {
    cur = i;
    bof = eof = false;
  }
  void Next() {
    if (AtEof()) return;
    int i;
    if (AtBof()) {
      bof = false;
      i = 0;
    } else {
      i = cur >= 0 ? cur + 1 : 0;
    }
    while (i < Size() && !Visible(i)) ++i;
    if (i >= Size()) {
      cur = -1;
      eof = true;
    } else {
      Place(i);
    }
  }
  void Prior() {
    if (AtBof()) return;
    int i;
    if (AtEof()) {
      eof = false;
      i = Size() - 1;
    } else {
      i = cur >= 0 ? cur - 1 : Size() - 1;
    }
    while (i >= 0 && !Visible(i)) --i;
    if (i < 0) {
      cur = -1;
      bof = true;
    } else {
      Place(i);
    }
  }
  void ToBegin() {
    cur = -1;
    bof = true;
    if (Size() > 0) eof = false;
  }
  void ToEnd() {
    cur = -1;
    eof = true;
    if (Size() > 0) bof = false;
  }
  void SetRecordNo(int no) {
    if (Size() == 0 || no < 1) return;
    for (int i = 0, rank = 0; i < Size(); ++i)
      if (Visible(i) && ++rank == no) return Place(i);
  }
  void Insert(const ModelRow& r) {
    int at = Size();
    if (!AtEof()) {
      if (AtBof()) cur = Size() > 0 ? 0 : -1;
      if (cur >= 0) at = cur;
    }
    rows.insert(rows.begin() + at, r);
    Place(at);
  }
  void Delete() {
    rows.erase(rows.begin() + cur);
    if (rows.empty()) {
      cur = -1;
      bof = eof = true;
    } else if (cur == Size()) {
      cur = Size() - 1;
    }
  }
};

struct ModelMark {
  TRecBookmark bookmark;
  int32_t id;   // 0: taken without a current row
  int order;    // -1 without a current row
  bool dead;    // its row was deleted (its item may be reused by the next insert)
  bool oldGeneration;
};

class ModelDriver {
 public:
  explicit ModelDriver(uint32_t seed) : FRng(seed) {
    FId = AddField(FData, "ID", dtInt32);
    FText = AddField(FData, "TEXT", dtString, 12);
    FV = AddField(FData, "V", dtFloat);
    FExt = AddField(FData, "EXT", dtExtString, 20);
    LayOut(FData);
    FData.Open();
  }

  void Run(int steps) {
    for (FStep = 0; FStep < steps; ++FStep) {
      Step();
      CheckPosition();
      if (FStep % 250 == 0) CheckList();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "stopped at step " << FStep << ", last op " << FOp << "\n" << Dump();
        return;
      }
    }
    CheckList();
  }

 private:
  uint32_t Rand(uint32_t n) { return FRng() % n; }

  ModelRow NewRow() {
    ModelRow r;
    r.id = ++FNextId;
    r.text = std::string(Rand(13), static_cast<char>('a' + Rand(26)));
    r.v = static_cast<double>(static_cast<int>(Rand(801)) - 200) / 4;
    if (Rand(5) != 0) r.ext = "e" + std::to_string(r.id) + std::string(Rand(12), 'x');
    return r;
  }

  // A buffer with its own values, as a caller hands it to the data object.
  void Fill(TRecBuf& buf, const ModelRow& r) {
    FData.InitRecord(buf.Buf);
    FData.CreateComplexFields(buf.Buf, false);
    FData.PutField(FId, buf.Buf, &r.id, 4);
    FData.PutField(FText, buf.Buf, r.text.data(), static_cast<uint16_t>(r.text.size()));
    FData.PutField(FV, buf.Buf, &r.v, 8);
    if (r.ext) FData.PutField(FExt, buf.Buf, r.ext->data(), static_cast<uint16_t>(r.ext->size()));
  }

  void Step() {
    const uint32_t roll = Rand(1000);
    const bool crowded = FModel.Size() > 300;
    if (roll < (crowded ? 60u : 160u)) {
      FOp = "append";
      ModelRow r = NewRow();
      TRecBuf buf(FData);
      Fill(buf, r);
      FData.AppendRecord(buf.Buf);
      FModel.ToEnd();
      FModel.Insert(r);
      DropDeadMarks();
    } else if (roll < (crowded ? 120u : 320u)) {
      FOp = "insert";
      ModelRow r = NewRow();
      TRecBuf buf(FData);
      Fill(buf, r);
      FData.InsertRecord(buf.Buf);
      FModel.Insert(r);
      DropDeadMarks();
    } else if (roll < 440) {
      FOp = "delete";
      if (FModel.cur < 0) return;
      const int32_t id = FModel.rows[static_cast<size_t>(FModel.cur)].id;
      for (ModelMark& m : FMarks)
        if (m.id == id) m.dead = true;
      FData.DeleteRecord();
      FModel.Delete();
    } else if (roll < 540) {
      FOp = "edit";
      // Editing goes through GetRecord, which moves off a hidden row.
      if (FModel.cur < 0 || !FModel.Visible(FModel.cur)) return;
      ModelRow& row = FModel.rows[static_cast<size_t>(FModel.cur)];
      ModelRow changed = NewRow();
      --FNextId;
      changed.id = row.id;
      TRecBuf buf(FData);
      Fill(buf, changed);
      if (Rand(2)) {
        FData.PostRecord(buf.Buf);
      } else {
        TRecBuf old(FData);
        FData.GetRecord(old.Buf);
        FData.UpdateRecord(buf.Buf);
        FData.FreeComplexFields(old.Buf, false);
      }
      row = changed;
    } else if (roll < 640) {
      FOp = "next";
      FData.GetNextRecord(nullptr);
      FModel.Next();
    } else if (roll < 720) {
      FOp = "prior";
      FData.GetPriorRecord(nullptr);
      FModel.Prior();
    } else if (roll < 840) {
      FOp = "set record number";
      const int no = static_cast<int>(Rand(static_cast<uint32_t>(FModel.VisibleCount() + 3))) - 1;
      FData.SetRecordNo(no);
      FModel.SetRecordNo(no);
    } else if (roll < 890) {
      FOp = "take bookmark";
      if (FModel.cur >= 0 && !FModel.Visible(FModel.cur)) return;
      ModelMark m{};
      FData.GetBookmark(&m.bookmark);
      m.id = FModel.cur >= 0 ? FModel.rows[static_cast<size_t>(FModel.cur)].id : 0;
      m.order = FModel.cur >= 0 ? FModel.RankOf(FModel.cur) : -1;
      if (FMarks.size() >= 40) FMarks.erase(FMarks.begin());
      FMarks.push_back(m);
    } else if (roll < 960) {
      FOp = "go to bookmark";
      if (FMarks.empty()) return;
      const ModelMark& m = FMarks[Rand(static_cast<uint32_t>(FMarks.size()))];
      FData.SetToBookmark(&m.bookmark);
      const int index = m.id ? FModel.IndexOf(m.id) : -1;
      if (!m.oldGeneration && index >= 0)
        FModel.Place(index);
      else if (m.order != -1)
        FModel.SetRecordNo(m.order);
    } else if (roll < 975) {
      FOp = "to begin";
      FData.SetToBegin();
      FModel.ToBegin();
    } else if (roll < 990) {
      FOp = "to end";
      FData.SetToEnd();
      FModel.ToEnd();
    } else if (roll < 998) {
      FOp = "switch filter";
      FModel.filter = !FModel.filter;
      if (FModel.filter)
        FData.FilterFunc = [this](void* rec) {
          double v;
          std::memcpy(&v, static_cast<uint8_t*>(rec) + FV->DataOffset, 8);
          return v >= 0;
        };
      else
        FData.FilterFunc = nullptr;
      FData.FilterUpdated();
      FModel.eof = FModel.VisibleCount() == 0;
    } else {
      FOp = "reopen";
      FData.Close();
      FData.Open();
      FModel.rows.clear();
      FModel.cur = -1;
      FModel.bof = FModel.eof = true;
      for (ModelMark& m : FMarks) m.oldGeneration = true;
    }
  }

  // A freed item may come back for the next new row; bookmarks of deleted
  // rows are dropped before that happens.
  void DropDeadMarks() {
    std::erase_if(FMarks, [](const ModelMark& m) { return m.dead && !m.oldGeneration; });
  }

  void CheckPosition() {
    EXPECT_EQ(FData.GetRecordCount(), FModel.VisibleCount());
    EXPECT_EQ(FData.GetEof(), FModel.AtEof());
    EXPECT_EQ(FData.GetBof(), FModel.AtBof());
    PItemHeader item = FData.GetCurrentItem();
    ASSERT_EQ(item != nullptr, FModel.cur >= 0);
    if (!item) {
      EXPECT_EQ(FData.GetRecordNo(), 0);
      return;
    }
    CheckRow(item, FModel.cur);
    if (FModel.Visible(FModel.cur)) {
      EXPECT_EQ(FData.GetRecordNo(), FModel.RankOf(FModel.cur));
    }
  }

  void CheckRow(PItemHeader item, int index) {
    const ModelRow& r = FModel.rows[static_cast<size_t>(index)];
    void* rec = TBlockManager::GetRecordBuffer(item);
    int32_t id = 0;
    double v = 0;
    char text[13] = {}, ext[21] = {};
    uint16_t len = 0;
    bool blank = false;
    FData.GetField(FId, rec, &id, len, false, blank);
    ASSERT_EQ(id, r.id) << "row at " << index;
    FData.GetField(FText, rec, text, len, false, blank);
    EXPECT_EQ(std::string(text, len), r.text) << "row " << r.id;
    FData.GetField(FV, rec, &v, len, false, blank);
    EXPECT_EQ(v, r.v) << "row " << r.id;
    FData.GetField(FExt, rec, ext, len, false, blank);
    EXPECT_EQ(blank, !r.ext.has_value()) << "row " << r.id;
    if (r.ext) {
      EXPECT_EQ(std::string(ext, len), *r.ext) << "row " << r.id;
    }
  }

  // The list as (id, hidden mark, Order), the offset, count and position.
  std::string Dump() {
    std::string out = "offset " + std::to_string(FData.RecordNoOffset) + " count " +
                      std::to_string(FData.GetRecordCount()) + " current " +
                      std::to_string(FModel.cur) + ":";
    int index = 0;
    for (PItemHeader i = FData.GetFirstItem(); i && index < 400; i = i->Next, ++index) {
      int32_t id;
      std::memcpy(&id, TBlockManager::GetRecordBuffer(i), 4);
      out += " " + std::to_string(id) + (index < FModel.Size() && !FModel.Visible(index) ? "h" : "") +
             "/" + std::to_string(i->Order);
    }
    return out;
  }

  // The whole list: links both ways, rows, and the numbers of visible rows.
  void CheckList() {
    PItemHeader prev = nullptr;
    int index = 0, rank = 0;
    for (PItemHeader i = FData.GetFirstItem(); i; prev = i, i = i->Next, ++index) {
      ASSERT_LT(index, FModel.Size());
      ASSERT_EQ(i->Prev, prev);
      ASSERT_EQ(i->Flag, ItemFlagUsed);
      CheckRow(i, index);
      if (FModel.Visible(index))
        EXPECT_EQ(i->Order + FData.RecordNoOffset, ++rank) << "row at " << index;
      else
        EXPECT_EQ(i->Order, 0) << "hidden row at " << index;
    }
    EXPECT_EQ(index, FModel.Size());
    EXPECT_EQ(FData.GetLastItem(), prev);
  }

  std::mt19937 FRng;
  TMemData FData;
  TFieldDesc *FId, *FText, *FV, *FExt;
  ListModel FModel;
  std::vector<ModelMark> FMarks;
  int32_t FNextId = 0;
  int FStep = 0;
  const char* FOp = "";
};

TEST(MemDataModel, RandomOperations) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModelDriver driver(seed);
    driver.Run(30000);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kx
