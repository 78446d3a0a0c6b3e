#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DataTestUtil.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TNewRec;
using testing::TOneRowData;
using testing::TRecBuf;

void* Slot(const TRecBuf& rec, const TFieldDesc* f) { return ReadSlot(rec.Bytes() + f->DataOffset); }
void SetSlot(const TRecBuf& rec, const TFieldDesc* f, const void* p) {
  WriteSlot(rec.Bytes() + f->DataOffset, p);
}
uint16_t LengthWord(const TRecBuf& rec, const TFieldDesc* f) {
  return ReadLengthWord(rec.Bytes() + f->Offset);
}

TEST(DataComplex, CreateMakesEmptyHeapReferencesAndCachedBlobsWhenAsked) {
  TOneRowData data;
  TFieldDesc* memo = AddField(data, "M", dtMemo);
  TFieldDesc* text = AddField(data, "T", dtExtString, 20);
  TFieldDesc* wide = AddField(data, "W", dtWideMemo);
  TFieldDesc* var = AddField(data, "V", dtVariant);
  LayOut(data);
  ASSERT_TRUE(data.HasComplexFields);
  ASSERT_TRUE(data.HasBlobFields);
  TRecBuf rec(data);
  std::memset(rec.Buf, 0x5A, static_cast<size_t>(data.RecordSize));
  void* marker = rec.Bytes() + 1;
  SetSlot(rec, memo, marker);

  data.CreateComplexFields(rec.Buf, false);
  EXPECT_EQ(Slot(rec, text), nullptr);
  EXPECT_EQ(Slot(rec, memo), marker);
  ASSERT_NE(Slot(rec, var), nullptr);
  EXPECT_STREQ(TData::GetObjectAt(rec.Bytes() + var->DataOffset)->ClassName(), "TVariantObject");
  data.FreeComplexFields(rec.Buf, false);
  EXPECT_EQ(Slot(rec, var), nullptr);

  data.CreateComplexFields(rec.Buf, true);
  TBlob* blob = data.GetBlob(memo, rec.Buf);
  EXPECT_STREQ(blob->ClassName(), "TCompressedBlob");
  EXPECT_TRUE(blob->Cached());
  EXPECT_FALSE(blob->IsUnicode());
  EXPECT_EQ(blob->RefCount(), 1);
  EXPECT_TRUE(data.GetBlob(wide, rec.Buf)->IsUnicode());
  data.FreeComplexFields(rec.Buf, true);
  EXPECT_EQ(Slot(rec, memo), nullptr);
  EXPECT_EQ(Slot(rec, wide), nullptr);
}

TEST(DataComplex, AddRefCreatesMissingObjectsOnlyWhenAsked) {
  TOneRowData data;
  TFieldDesc* memo = AddField(data, "M", dtBlob);
  TFieldDesc* text = AddField(data, "T", dtExtString, 20);
  LayOut(data);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  data.AddRefComplexFields(rec.Buf, false);
  EXPECT_EQ(Slot(rec, memo), nullptr);
  EXPECT_EQ(Slot(rec, text), nullptr);
  data.AddRefComplexFields(rec.Buf, true);
  ASSERT_NE(Slot(rec, memo), nullptr);
  EXPECT_EQ(data.GetBlob(memo, rec.Buf)->RefCount(), 1);
  // A second image of the record: one more holder of each value.
  data.PutField(text, rec.Buf, "abc", 3);
  void* buf = Slot(rec, text);
  data.AddRefComplexFields(rec.Buf, true);
  EXPECT_EQ(data.GetBlob(memo, rec.Buf)->RefCount(), 2);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), 102);
  data.FreeComplexFields(rec.Buf, true);
  EXPECT_EQ(data.GetBlob(memo, rec.Buf)->RefCount(), 1);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), 101);
  EXPECT_EQ(Slot(rec, text), buf);
  data.FreeComplexFields(rec.Buf, true);
  EXPECT_EQ(Slot(rec, memo), nullptr);
  EXPECT_EQ(Slot(rec, text), nullptr);
}

TEST(DataComplex, AHeapBufferHeldByTwoRecordsGoesBackWithTheLastOne) {
  TOneRowData data;
  TFieldDesc* text = AddField(data, "T", dtExtString, 20);
  LayOut(data);
  TNewRec first(data, true);
  TRecBuf second(data);
  data.PutField(text, first.Buf, "shared", 6);
  std::memcpy(second.Buf, first.Buf, static_cast<size_t>(data.RecordSize));
  data.AddRefComplexFields(second.Buf, false);
  void* buf = Slot(first, text);
  ASSERT_EQ(TStringHeap::BufUseCount(buf), 102);

  data.FreeComplexField(first.Buf, text);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), 101);
  EXPECT_EQ(Slot(first, text), buf);
  data.FreeComplexField(second.Buf, text);
  EXPECT_EQ(TStringHeap::BufUseCount(buf), TStringHeap::kFreeUseCount);
  EXPECT_EQ(Slot(second, text), nullptr);
  // The freed buffer is refused a further release.
  EXPECT_THROW(data.FreeComplexField(first.Buf, text), EAssertionFailed);
}

TEST(DataComplex, CopiesAreIndependentValues) {
  TOneRowData data;
  TFieldDesc* s = AddField(data, "S", dtExtString, 20);
  TFieldDesc* w = AddField(data, "W", dtExtWideString, 20);
  TFieldDesc* vb = AddField(data, "VB", dtExtVarBytes, 20);
  TFieldDesc* v = AddField(data, "V", dtVariant);
  TFieldDesc* m = AddField(data, "M", dtMemo);
  LayOut(data);
  TNewRec src(data, true), dst(data, true);
  TBlob* dstBlob = data.GetBlob(m, dst.Buf);

  data.PutField(s, src.Buf, "abc", 3);
  data.PutField(w, src.Buf, u"xyz", 3);
  const uint8_t bytes[] = {3, 0, 9, 8, 7};
  data.PutField(vb, src.Buf, bytes, 0);
  TVariant value(int32_t(42));
  data.PutField(v, src.Buf, &value, 0);

  // The destination's own heap references are overwritten, not released:
  // it has none yet.
  data.CopyComplexFields(src.Buf, dst.Buf, true);
  void* ws = Slot(src, w);
  void* wd = Slot(dst, w);
  ASSERT_NE(wd, nullptr);
  EXPECT_NE(wd, ws);
  EXPECT_EQ(LengthWord(dst, w), 3);
  // 3 code units and the zero unit: 8 bytes.
  EXPECT_EQ(TStringHeap::BufSize(wd), 8);
  EXPECT_EQ(std::memcmp(wd, u"xyz", 8), 0);
  EXPECT_NE(Slot(dst, s), Slot(src, s));
  EXPECT_STREQ(static_cast<char*>(Slot(dst, s)), "abc");
  // A var-bytes buffer holds its length word and the bytes.
  EXPECT_EQ(std::memcmp(Slot(dst, vb), bytes, 5), 0);
  EXPECT_EQ(LengthWord(dst, vb), 3);
  auto* dv = static_cast<TVariantObject*>(TData::GetObjectAt(dst.Bytes() + v->DataOffset));
  auto* sv = static_cast<TVariantObject*>(TData::GetObjectAt(src.Bytes() + v->DataOffset));
  EXPECT_NE(dv, sv);
  EXPECT_EQ(dv->Value.AsInt32(), 42);
  sv->Value = TVariant(int32_t(7));
  EXPECT_EQ(dv->Value.AsInt32(), 42);
  // Blobs are not copied by the base data object.
  EXPECT_EQ(data.GetBlob(m, dst.Buf), dstBlob);

  data.FreeComplexFields(src.Buf, true);
  EXPECT_STREQ(static_cast<char*>(Slot(dst, s)), "abc");
  data.FreeComplexFields(dst.Buf, true);
}

TEST(DataComplex, EmptyAndMissingHeapValuesCopyAsNull) {
  TOneRowData data;
  TFieldDesc* vb = AddField(data, "VB", dtExtVarBytes, 20);
  TFieldDesc* s = AddField(data, "S", dtExtString, 20);
  LayOut(data);
  TNewRec src(data, true);
  TRecBuf dst(data);
  // A buffer in the converters' form holding no bytes.
  void* empty = data.StringHeap->NewBuf(2);
  WriteLengthWord(empty, 0);
  SetSlot(src, vb, empty);
  SetSlot(dst, vb, &dst);
  data.CopyComplexField(src.Buf, dst.Buf, vb);
  EXPECT_EQ(Slot(dst, vb), nullptr);
  EXPECT_EQ(LengthWord(dst, vb), 0);
  WriteLengthWord(src.Bytes() + s->Offset, 5);
  data.CopyComplexField(src.Buf, dst.Buf, s);
  EXPECT_EQ(Slot(dst, s), nullptr);
  EXPECT_EQ(LengthWord(dst, s), 0);
  data.FreeComplexFields(src.Buf, true);
}

TEST(DataComplex, StoringAHeapValueReleasesTheOneItReplaces) {
  TOneRowData data;
  TFieldDesc* s = AddField(data, "S", dtExtString, 20);
  TFieldDesc* vb = AddField(data, "VB", dtExtVarBytes, 20);
  LayOut(data);
  TNewRec rec(data, true);
  data.PutField(s, rec.Buf, "abc", 3);
  void* old = Slot(rec, s);
  data.PutField(s, rec.Buf, "defg", 4);
  EXPECT_EQ(TStringHeap::BufUseCount(old), TStringHeap::kFreeUseCount);
  EXPECT_STREQ(static_cast<char*>(Slot(rec, s)), "defg");
  const uint8_t two[] = {2, 0, 1, 2};
  data.PutField(vb, rec.Buf, two, 0);
  old = Slot(rec, vb);
  // An empty value keeps no buffer.
  const uint8_t none[] = {0, 0};
  data.PutField(vb, rec.Buf, none, 0);
  EXPECT_EQ(Slot(rec, vb), nullptr);
  EXPECT_EQ(TStringHeap::BufUseCount(old), TStringHeap::kFreeUseCount);
  data.FreeComplexFields(rec.Buf, true);
}

TEST(DataComplex, VariantStoresAndCopiesMakeAMissingHolder) {
  TOneRowData data;
  TFieldDesc* v = AddField(data, "V", dtVariant);
  LayOut(data);
  TRecBuf src(data), dst(data);
  data.InitRecord(src.Buf);
  data.InitRecord(dst.Buf);
  TVariant value(u"held");
  data.PutField(v, src.Buf, &value, 0);
  ASSERT_NE(Slot(src, v), nullptr);
  data.CopyComplexField(src.Buf, dst.Buf, v);
  ASSERT_NE(Slot(dst, v), nullptr);
  // The copy carries the value, not the null flag.
  TVariant out;
  bool isBlank;
  data.SetNull(v, dst.Buf, false);
  data.GetField(v, dst.Buf, &out, isBlank);
  EXPECT_EQ(out.AsWideString(), u"held");
  data.FreeComplexFields(src.Buf, true);
  data.FreeComplexFields(dst.Buf, true);
}

TEST(DataComplex, ExtBytesBuffersAreCountedCopiedAndReleased) {
  TOneRowData data;
  TFieldDesc* eb = AddField(data, "EB", dtExtBytes);
  LayOut(data);
  ASSERT_TRUE(eb->IsComplex);
  ASSERT_TRUE(data.HasComplexFields);
  TNewRec rec(data, true);
  TRecBuf copy(data);
  // A large buffer lives outside the heap's blocks: only its users free it.
  std::string big(5000, 'q');
  void* buf = data.StringHeap->NewBuf(static_cast<int32_t>(big.size()) + 1);
  std::memcpy(buf, big.data(), big.size());
  data.PutField(eb, rec.Buf, &buf, 0);
  EXPECT_EQ(Slot(rec, eb), buf);
  data.InitRecord(copy.Buf);
  data.CopyComplexField(rec.Buf, copy.Buf, eb);
  ASSERT_NE(Slot(copy, eb), buf);
  EXPECT_EQ(std::memcmp(Slot(copy, eb), big.data(), big.size()), 0);
  // Storing another buffer releases the one held.
  void* other = data.StringHeap->NewBuf(10);
  data.PutField(eb, copy.Buf, &other, 0);
  data.FreeComplexFields(rec.Buf, true);
  data.FreeComplexFields(copy.Buf, true);
  EXPECT_EQ(Slot(rec, eb), nullptr);
  EXPECT_EQ(Slot(copy, eb), nullptr);
}

TEST(DataComplex, AfterTheHeapIsClearedOnlyObjectsAreReleased) {
  TOneRowData data;
  TFieldDesc* memo = AddField(data, "M", dtMemo);
  TFieldDesc* text = AddField(data, "T", dtExtString, 20);
  LayOut(data);
  TNewRec rec(data, true);
  data.PutField(text, rec.Buf, "abc", 3);
  void* stale = Slot(rec, text);
  data.StringHeap->Clear();
  data.FreeComplexFields(rec.Buf, true);
  EXPECT_EQ(Slot(rec, memo), nullptr);
  EXPECT_EQ(Slot(rec, text), stale);
}

TEST(DataComplex, DataSharingAnotherStorageLeavesTheValuesToItsOwner) {
  TOneRowData source, clone;
  TFieldDesc* memo = AddField(source, "M", dtMemo);
  LayOut(source);
  source.Open();
  clone.AttachToSource(&source);
  TRecBuf rec(source);
  source.InitRecord(rec.Buf);
  clone.CreateComplexFields(rec.Buf, true);
  EXPECT_EQ(Slot(rec, memo), nullptr);
  source.CreateComplexFields(rec.Buf, true);
  clone.FreeComplexFields(rec.Buf, true);
  EXPECT_NE(Slot(rec, memo), nullptr);
  source.FreeComplexFields(rec.Buf, true);
}

// Traits under which dtBlob is complex but not a blob.
class TNoBlobTraits : public TDataTypeTraits {
 public:
  bool IsBlobDataType(uint16_t) const override { return false; }
  bool IsComplexDataType(uint16_t dataType) const override {
    return dataType == dtBlob || TDataTypeTraits::IsComplexDataType(dataType);
  }
};

class TNoBlobData : public TOneRowData {
 public:
  TRecordSetClass GetRecordSetClass() const override {
    static const TNoBlobTraits traits;
    return &traits;
  }
};

TEST(DataComplex, BlobAccessRefusesFieldsWithoutTheBlobTrait) {
  TNoBlobData data;
  TFieldDesc* b = AddField(data, "B", dtBlob);
  LayOut(data);
  ASSERT_FALSE(b->IsBlob);
  ASSERT_TRUE(b->IsComplex);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  try {
    data.CreateComplexFields(rec.Buf, true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field is not BLOB");
  }
  EXPECT_EQ(Slot(rec, b), nullptr);
  EXPECT_THROW(data.GetBlob(b, rec.Buf), Exception);
  EXPECT_THROW(data.SetBlob(b, rec.Buf, nullptr), Exception);
}

TEST(DataComplex, AnEmptyBlobSlotNamesTheField) {
  TOneRowData data;
  AddField(data, "A", dtInt32);
  TFieldDesc* b = AddField(data, "Pic", dtBlob);
  LayOut(data);
  TRecBuf rec(data);
  data.InitRecord(rec.Buf);
  try {
    data.GetBlob(b, rec.Buf);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Object for field Pic (1) = nil");
  }
}

TEST(DataComplex, FieldObjectsAreTheSlotsObjects) {
  TOneRowData data;
  TFieldDesc* v = AddField(data, "V", dtVariant);
  TFieldDesc* m = AddField(data, "M", dtMemo);
  LayOut(data);
  TNewRec rec(data, true);
  EXPECT_EQ(data.GetFieldObject(v, rec.Buf), TData::GetObjectAt(rec.Bytes() + v->DataOffset));
  EXPECT_EQ(data.GetFieldObject(m, rec.Buf), data.GetBlob(m, rec.Buf));
  data.FreeComplexFields(rec.Buf, true);
}

// ---- edit, post and cancel over a one-row data object ----

class DataEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    text = AddField(data, "T", dtExtString, 20);
    memo = AddField(data, "M", dtMemo);
    LayOut(data);
    TNewRec fresh(data, true);
    data.PutField(text, fresh.Buf, "old", 3);
    data.GetBlob(memo, fresh.Buf)->SetAsString("old memo");
    data.GetBlob(memo, fresh.Buf)->Commit();
    data.AppendRecord(fresh.Buf);
  }
  void TearDown() override { data.FreeComplexFields(data.Row(), true); }

  // The caller's copy of the current row: after EditRecord the copy holds
  // the row's heap values and the row holds copies of them (blobs stay
  // shared).
  void Edit(TRecBuf& edit) {
    data.GetRecord(edit.Buf);
    data.EditRecord(edit.Buf);
  }

  TOneRowData data;
  TFieldDesc* text = nullptr;
  TFieldDesc* memo = nullptr;
};

TEST_F(DataEditing, PostStoresTheEditedValuesAndCommitsTheBlob) {
  TRecBuf edit(data);
  Edit(edit);
  // The row now holds its own copy of the text.
  EXPECT_NE(ReadSlot(static_cast<uint8_t*>(data.Row()) + text->DataOffset), Slot(edit, text));
  data.PutField(text, edit.Buf, "new", 3);
  TBlob* blob = data.GetBlob(memo, edit.Buf);
  blob->SetAsString("new memo");
  EXPECT_TRUE(blob->HasRollback());
  data.PostRecord(edit.Buf);
  EXPECT_FALSE(data.ReadBlobRollback);
  EXPECT_FALSE(blob->HasRollback());
  EXPECT_EQ(blob->GetAsString(), "new memo");
  EXPECT_STREQ(static_cast<char*>(ReadSlot(static_cast<uint8_t*>(data.Row()) + text->DataOffset)),
               "new");
  // The row took over the edited values; the copy holds nothing of its own.
}

TEST_F(DataEditing, CancelPutsTheBlobBack) {
  TRecBuf edit(data);
  Edit(edit);
  TBlob* blob = data.GetBlob(memo, edit.Buf);
  blob->SetAsString("changed");
  data.CancelRecord(edit.Buf);
  EXPECT_EQ(blob->GetAsString(), "old memo");
  EXPECT_STREQ(static_cast<char*>(ReadSlot(static_cast<uint8_t*>(data.Row()) + text->DataOffset)),
               "old");
}

}  // namespace
}  // namespace kx
