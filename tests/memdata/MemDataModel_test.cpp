// A data object driven by random appends, inserts, deletes, edits (a
// posted buffer, an update, or an edit that is posted or cancelled; hidden
// rows too), navigation by step, record number and bookmark, filter
// switches and reopens, checked after every step against a plain vector of
// rows.  Values go in through PutField or PutRecordFieldAsVariant (in
// several variant kinds) and come out through GetField or GetFieldAsVariant,
// chosen at random field by field.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxTypes.h"
#include "core/KxUnicode.h"
#include "core/KxVariant.h"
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
      try {
        Step();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "step " << FStep << ", op " << FOp << " raised: " << e.what() << "\n"
                      << Dump();
        return;
      }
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
    Put(buf, r);
  }

  // Writes every field of r into buf, each through PutField or through a
  // variant of a kind that holds the value exactly.
  void Put(TRecBuf& buf, const ModelRow& r) {
    if (Rand(2)) {
      FData.PutField(FId, buf.Buf, &r.id, 4);
    } else {
      const TVariant ids[] = {TVariant(r.id), TVariant(static_cast<int64_t>(r.id)),
                              TVariant(static_cast<double>(r.id)), AnsiText(std::to_string(r.id))};
      FData.PutRecordFieldAsVariant(FId, buf.Buf, ids[Rand(4)]);
    }
    PutText(buf, FText, r.text);
    if (Rand(2)) {
      FData.PutField(FV, buf.Buf, &r.v, 8);
    } else {
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, r.v).ptr;
      const TVariant vs[] = {TVariant(r.v), TVariant(static_cast<float>(r.v)),
                             AnsiText(std::string(text, end))};
      FData.PutRecordFieldAsVariant(FV, buf.Buf, vs[Rand(3)]);
    }
    if (r.ext)
      PutText(buf, FExt, *r.ext);
    else if (Rand(2))
      FData.PutField(FExt, buf.Buf, nullptr, 0);
    else
      FData.PutRecordFieldAsVariant(FExt, buf.Buf, TVariant::Null());
  }

  static TVariant AnsiText(const std::string& text) { return TVariant(AnsiString(text, CP_ACP)); }

  void PutText(TRecBuf& buf, TFieldDesc* field, const std::string& text) {
    switch (Rand(3)) {
      case 0:
        FData.PutField(field, buf.Buf, text.data(), static_cast<uint16_t>(text.size()));
        break;
      case 1:
        FData.PutRecordFieldAsVariant(field, buf.Buf, AnsiText(text));
        break;
      default:
        FData.PutRecordFieldAsVariant(field, buf.Buf, TVariant(Utf8ToUtf16(text)));
        break;
    }
  }

  // The current row's record, as a caller holds it while editing: the copy
  // borrows the row's values.  GetRecord reads a shown row; it would move
  // on from a hidden one, which is copied from its item.
  void ReadCurrent(TRecBuf& buf) {
    if (FModel.Visible(FModel.cur))
      FData.GetRecord(buf.Buf);
    else
      std::memcpy(buf.Buf, TBlockManager::GetRecordBuffer(FData.GetCurrentItem()),
                  static_cast<size_t>(FData.RecordSize));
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
      if (FModel.cur < 0) return;
      ModelRow& row = FModel.rows[static_cast<size_t>(FModel.cur)];
      ModelRow changed = NewRow();
      --FNextId;
      changed.id = row.id;
      TRecBuf buf(FData);
      switch (Rand(3)) {
        case 0:
          FOp = "post a new buffer";
          Fill(buf, changed);
          FData.PostRecord(buf.Buf);
          break;
        case 1: {
          FOp = "update";
          Fill(buf, changed);
          TRecBuf old(FData);
          ReadCurrent(old);
          FData.UpdateRecord(buf.Buf);
          FData.FreeComplexFields(old.Buf, false);
          break;
        }
        default:
          // The buffer keeps the row's values, the row takes copies; a
          // cancel leaves the row with those.
          ReadCurrent(buf);
          FData.EditRecord(buf.Buf);
          Put(buf, changed);
          if (Rand(4) == 0) {
            FOp = "edit and cancel";
            FData.CancelRecord(buf.Buf);
            changed = row;
          } else {
            FOp = "edit and post";
            FData.PostRecord(buf.Buf);
          }
          break;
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
      int no = static_cast<int>(Rand(static_cast<uint32_t>(FModel.VisibleCount() + 3))) - 1;
      // Walks by number ask for the row beside the current one, or that row.
      if (FModel.cur >= 0 && Rand(2) == 0) {
        FOp = "set record number near";
        no = FModel.RankOf(FModel.cur) + static_cast<int>(Rand(3)) - 1;
      }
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

  // Each field read through GetField or GetFieldAsVariant.
  void CheckRow(PItemHeader item, int index) {
    const ModelRow& r = FModel.rows[static_cast<size_t>(index)];
    void* rec = TBlockManager::GetRecordBuffer(item);
    uint16_t len = 0;
    bool blank = false;
    TVariant value;
    if (Rand(2)) {
      int32_t id = 0;
      FData.GetField(FId, rec, &id, len, false, blank);
      ASSERT_EQ(id, r.id) << "row at " << index;
    } else {
      FData.GetFieldAsVariant(FId, rec, value);
      ASSERT_EQ(value.VarType(), varInteger) << "row at " << index;
      ASSERT_EQ(value.AsInt64(), r.id) << "row at " << index;
    }
    if (Rand(2)) {
      char text[13] = {};
      FData.GetField(FText, rec, text, len, false, blank);
      EXPECT_EQ(std::string(text, len), r.text) << "row " << r.id;
    } else {
      FData.GetFieldAsVariant(FText, rec, value);
      EXPECT_EQ(value.VarType(), varString) << "row " << r.id;
      EXPECT_EQ(value.StrRef(), r.text) << "row " << r.id;
    }
    if (Rand(2)) {
      double v = 0;
      FData.GetField(FV, rec, &v, len, false, blank);
      EXPECT_EQ(v, r.v) << "row " << r.id;
    } else {
      FData.GetFieldAsVariant(FV, rec, value);
      EXPECT_EQ(value.VarType(), varDouble) << "row " << r.id;
      EXPECT_EQ(value.AsDouble(), r.v) << "row " << r.id;
    }
    if (Rand(2)) {
      char ext[21] = {};
      FData.GetField(FExt, rec, ext, len, false, blank);
      EXPECT_EQ(blank, !r.ext.has_value()) << "row " << r.id;
      if (r.ext) {
        EXPECT_EQ(std::string(ext, len), *r.ext) << "row " << r.id;
      }
    } else {
      FData.GetFieldAsVariant(FExt, rec, value);
      EXPECT_EQ(value.IsNull(), !r.ext.has_value()) << "row " << r.id;
      if (r.ext) {
        EXPECT_EQ(value.VarType(), varString) << "row " << r.id;
        EXPECT_EQ(value.StrRef(), *r.ext) << "row " << r.id;
      }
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
