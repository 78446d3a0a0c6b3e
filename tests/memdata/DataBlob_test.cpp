#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataTestUtil.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TOneRowData;
using testing::TRecBuf;

// UTF-16 text as the bytes a UTF-16 blob holds (little-endian units).
std::string WideBlobBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

TSharedRef<TBlob> BlobHolding(bool isUnicode, const std::string& bytes) {
  auto blob = TSharedRef<TBlob>::Adopt(TCompressedBlob::Create(isUnicode).Detach());
  blob->SetAsBytes(bytes.data(), bytes.size());
  return blob;
}

std::string BlobBytes(TBlob& blob) {
  const TBytes bytes = blob.GetAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

bool DefaultCodePageIsUtf8() { return DefaultSystemCodePage() == 65001; }

// One data object with a memo field and one record holding its blob.
struct TBlobFieldRecord {
  explicit TBlobFieldRecord(uint16_t dataType = dtMemo) {
    Field = AddField(Data, "M", dataType);
    Other = AddField(Data, "I", dtInt32);
    LayOut(Data);
    Rec = std::make_unique<TRecBuf>(Data);
    Data.InitRecord(Rec->Buf);
    Data.CreateComplexFields(Rec->Buf, true);
  }
  ~TBlobFieldRecord() { Data.FreeComplexFields(Rec->Buf, true); }
  TBlob* Blob() { return Data.GetBlob(Field, Rec->Buf); }
  bool IsNull() { return Data.GetNull(Field, Rec->Buf); }
  // The null indicator byte itself (GetNull also asks the blob).
  uint8_t Indicator() const { return Rec->Bytes()[Data.DataSize + Field->FieldNo - 1]; }

  TOneRowData Data;
  TFieldDesc* Field;
  TFieldDesc* Other;
  std::unique_ptr<TRecBuf> Rec;
};

// Sizes in the other form from Python: "abc" is 3 bytes of 8-bit text and 6
// of UTF-16; "héllo" is 6 bytes of UTF-8 and 10 of UTF-16.
TEST(DataBlob, SizesAreGivenInEitherTextForm) {
  struct Row {
    const char* label;
    bool isUnicode;
    std::string content;
    bool wantUnicode;
    uint32_t size;
    bool needsUtf8;
  } rows[] = {
      {"8-bit as 8-bit", false, "abc", false, 3, false},
      {"8-bit as UTF-16", false, "abc", true, 6, false},
      {"UTF-16 as UTF-16", true, WideBlobBytes(u"abc"), true, 6, false},
      {"UTF-16 as 8-bit", true, WideBlobBytes(u"abc"), false, 3, false},
      {"UTF-8 as UTF-16", false, "h\xC3\xA9llo", true, 10, true},
      {"UTF-16 as UTF-8", true, WideBlobBytes(u"h\u00E9llo"), false, 6, true},
      {"empty", true, "", false, 0, false},
  };
  for (const Row& r : rows) {
    if (r.needsUtf8 && !DefaultCodePageIsUtf8()) continue;
    TOneRowData data;
    TSharedRef<TBlob> blob = BlobHolding(r.isUnicode, r.content);
    EXPECT_EQ(data.GetBlobSizeAs(blob.Get(), false, r.wantUnicode), r.size) << r.label;
  }

  TBlobFieldRecord rec(dtWideMemo);
  rec.Blob()->SetAsWideString(u"abcd");
  rec.Data.SetNull(rec.Field, rec.Rec->Buf, false);
  EXPECT_EQ(rec.Data.GetBlobSize(rec.Field, rec.Rec->Buf), 4u);
  EXPECT_EQ(rec.Data.GetBlobSize(rec.Field, rec.Rec->Buf, false, true), 8u);
}

TEST(DataBlob, ANullFieldHasSizeZeroEvenWithOldContent) {
  TBlobFieldRecord rec;
  rec.Data.WriteBlobField(rec.Field, rec.Rec->Buf, 0, 3, "old", false);
  rec.Blob()->Commit();
  rec.Data.TruncateBlobField(rec.Field, rec.Rec->Buf, 0, false);
  ASSERT_TRUE(rec.IsNull());
  ASSERT_TRUE(rec.Blob()->HasRollback());
  EXPECT_EQ(rec.Data.GetBlobSize(rec.Field, rec.Rec->Buf, true, false), 0u);
  EXPECT_EQ(rec.Data.GetBlobSizeAs(rec.Blob(), true, false), 3u);
}

// Expected bytes from Python's codecs (UTF-16-LE, UTF-8).  Each read goes
// into a buffer of exactly destSize bytes, so a longer delivery is caught.
TEST(DataBlob, ReadsDeliverTheWantedForm) {
  struct Row {
    const char* label;
    bool isUnicode;
    std::string content;
    uint32_t position, count;
    bool wantUnicode;
    size_t destSize;
    std::string expected;
    bool needsUtf8;
  } rows[] = {
      {"8-bit as 8-bit", false, "abcdef", 1, 3, false, 3, "bcd", false},
      {"UTF-16 as UTF-16", true, WideBlobBytes(u"abc"), 2, 2, true, 2, WideBlobBytes(u"b"), false},
      {"3 bytes as UTF-16, count 0", false, "abc", 0, 0, true, 6, WideBlobBytes(u"abc"), false},
      {"8-bit range as UTF-16", false, "abcdef", 2, 4, true, 4, WideBlobBytes(u"bc"), false},
      {"8-bit past the end as UTF-16", false, "abc", 8, 0, true, 1, "", false},
      {"8-bit count past the end", false, "abc", 2, 100, true, 100, WideBlobBytes(u"bc"), false},
      {"UTF-16 range as 8-bit", true, WideBlobBytes(u"abcdef"), 1, 3, false, 3, "bcd", false},
      {"UTF-16 rest as 8-bit", true, WideBlobBytes(u"abcd"), 2, 0, false, 2, "cd", false},
      {"UTF-16 at the end as 8-bit", true, WideBlobBytes(u"ab"), 2, 0, false, 1, "", false},
      {"UTF-16 far past the end", true, WideBlobBytes(u"ab"), 0x80000000u, 5, false, 1, "", false},
      {"UTF-16 count past the end", true, WideBlobBytes(u"ab"), 0, 0xFFFFFFFFu, false, 2, "ab",
       false},
      {"UTF-8 as UTF-16", false, "h\xC3\xA9", 0, 0, true, 6, WideBlobBytes(u"h\u00E9"), true},
      {"UTF-16 as UTF-8, count 0", true, WideBlobBytes(u"a\u00E9"), 0, 0, false, 3, "a\xC3\xA9",
       true},
      // Two characters take three bytes: a counted read stops at its count.
      {"UTF-16 as UTF-8, counted", true, WideBlobBytes(u"a\u00E9"), 0, 2, false, 2, "a\xC3", true},
  };
  for (const Row& r : rows) {
    if (r.needsUtf8 && !DefaultCodePageIsUtf8()) continue;
    TOneRowData data;
    TSharedRef<TBlob> blob = BlobHolding(r.isUnicode, r.content);
    std::vector<char> dest(r.destSize);
    const uint32_t n = data.ReadBlob(blob.Get(), r.position, r.count, dest.data(), false, r.wantUnicode);
    EXPECT_EQ(std::string(dest.data(), n), r.expected) << r.label;
  }
}

TEST(DataBlob, WritesTakeEitherFormAndCanBeCancelled) {
  struct Row {
    const char* label;
    bool isUnicode;
    std::string initial;
    uint32_t position;
    std::string source;
    bool sourceIsUnicode;
    std::string expected;
    bool needsUtf8;
  } rows[] = {
      {"8-bit into 8-bit", false, "abcd", 1, "XY", false, "aXYd", false},
      {"UTF-16 into UTF-16", true, WideBlobBytes(u"abcd"), 2, WideBlobBytes(u"XY"), true,
       WideBlobBytes(u"aXYd"), false},
      {"8-bit into UTF-16", true, WideBlobBytes(u"abcd"), 1, "XY", false, WideBlobBytes(u"aXYd"),
       false},
      {"UTF-16 into 8-bit", false, "abcd", 2, WideBlobBytes(u"XY"), true, "aXYd", false},
      {"8-bit past the end of UTF-16", true, WideBlobBytes(u"ab"), 100, "XY", false,
       WideBlobBytes(u"abXY"), false},
      {"8-bit far past the end of UTF-16", true, WideBlobBytes(u"ab"), 0xFFFFFFFFu, "XY", false,
       WideBlobBytes(u"abXY"), false},
      {"odd UTF-16 byte count", false, "abcd", 0, WideBlobBytes(u"XY") + "Z", true, "XYcd", false},
      {"UTF-8 into UTF-16", true, "", 0, "h\xC3\xA9", false, WideBlobBytes(u"h\u00E9"), true},
      {"UTF-16 into UTF-8", false, "ab", 4, WideBlobBytes(u"\u00E9"), true, "ab\xC3\xA9", true},
  };
  for (const Row& r : rows) {
    if (r.needsUtf8 && !DefaultCodePageIsUtf8()) continue;
    TOneRowData data;
    TSharedRef<TBlob> blob = BlobHolding(r.isUnicode, r.initial);
    ASSERT_FALSE(blob->Cached());
    data.WriteBlob(blob.Get(), r.position, static_cast<uint32_t>(r.source.size()), r.source.data(),
                   r.sourceIsUnicode);
    EXPECT_EQ(BlobBytes(*blob), r.expected) << r.label;
    EXPECT_TRUE(blob->Cached()) << r.label;
    blob->Cancel();
    EXPECT_EQ(BlobBytes(*blob), r.initial) << r.label;
  }
}

TEST(DataBlob, TruncatesConvertTheSizeAndCanBeCancelled) {
  struct Row {
    const char* label;
    bool isUnicode;
    std::string initial;
    uint32_t size;
    bool sizeIsUnicode;
    uint32_t used;
    std::string expected;
  } rows[] = {
      {"8-bit size of 8-bit", false, "abcdef", 4, false, 4, "abcd"},
      {"UTF-16 size of 8-bit", false, "abcdef", 4, true, 2, "ab"},
      {"8-bit size of UTF-16", true, WideBlobBytes(u"abcdef"), 2, false, 4, WideBlobBytes(u"ab")},
      {"8-bit size past what UTF-16 can hold", true, WideBlobBytes(u"ab"), 0x80000000u, false,
       0xFFFFFFFFu, WideBlobBytes(u"ab")},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    TSharedRef<TBlob> blob = BlobHolding(r.isUnicode, r.initial);
    EXPECT_EQ(data.TruncateBlob(blob.Get(), r.size, r.sizeIsUnicode), r.used) << r.label;
    EXPECT_EQ(BlobBytes(*blob), r.expected) << r.label;
    blob->Cancel();
    EXPECT_EQ(BlobBytes(*blob), r.initial) << r.label;
  }
}

TEST(DataBlob, ResizesConvertTheSize) {
  const std::string zeros(4, '\0');
  struct Row {
    const char* label;
    bool isUnicode;
    std::string initial;
    uint32_t newSize;
    bool sizeIsUnicode;
    std::string expected;
  } rows[] = {
      {"8-bit grows", false, "abc", 5, false, "abc" + zeros.substr(2)},
      {"8-bit shrinks", false, "abc", 2, false, "ab"},
      // "abc" is 6 UTF-16 bytes: 10 of them are 2 more 8-bit bytes.
      {"8-bit grows by a UTF-16 size", false, "abc", 10, true, "abc" + zeros.substr(2)},
      {"8-bit shrinks by a UTF-16 size", false, "abc", 4, true, "ab"},
      {"UTF-16 grows by an 8-bit size", true, WideBlobBytes(u"abc"), 5, false,
       WideBlobBytes(u"abc") + zeros},
      {"UTF-16 shrinks by an 8-bit size", true, WideBlobBytes(u"abc"), 2, false, WideBlobBytes(u"ab")},
      {"UTF-16 keeps its 8-bit size", true, WideBlobBytes(u"abc"), 3, false, WideBlobBytes(u"abc")},
  };
  for (const Row& r : rows) {
    TOneRowData data;
    TSharedRef<TBlob> blob = BlobHolding(r.isUnicode, r.initial);
    data.SetBlobSize(blob.Get(), r.newSize, false, r.sizeIsUnicode);
    EXPECT_EQ(BlobBytes(*blob), r.expected) << r.label;
  }

  TOneRowData data;
  TSharedRef<TBlob> blob = BlobHolding(true, WideBlobBytes(u"a"));
  try {
    data.SetBlobSize(blob.Get(), 0xFFFFFFFFu, false, false);
    ADD_FAILURE() << "no error";
  } catch (const EIntOverflow& e) {
    EXPECT_STREQ(e.what(), "Blob size would exceed 4294967295 bytes");
  }
  EXPECT_EQ(BlobBytes(*blob), WideBlobBytes(u"a"));
}

TEST(DataBlob, FieldOperationsKeepTheNullFlagInStep) {
  TBlobFieldRecord rec;
  ASSERT_TRUE(rec.IsNull());
  rec.Data.WriteBlobField(rec.Field, rec.Rec->Buf, 0, 5, "hello", false);
  EXPECT_EQ(rec.Indicator(), 0);
  char buf[5];
  EXPECT_EQ(rec.Data.ReadBlobField(rec.Field, rec.Rec->Buf, 1, 3, buf, false, false), 3u);
  EXPECT_EQ(std::string(buf, 3), "ell");

  rec.Data.TruncateBlobField(rec.Field, rec.Rec->Buf, 2, false);
  EXPECT_EQ(rec.Indicator(), 0);
  EXPECT_EQ(rec.Blob()->GetAsString(), "he");
  rec.Data.TruncateBlobField(rec.Field, rec.Rec->Buf, 0, false);
  EXPECT_EQ(rec.Indicator(), 1);
  EXPECT_TRUE(rec.IsNull());

  rec.Data.SetBlobFieldSize(rec.Field, rec.Rec->Buf, 3, false, false);
  EXPECT_EQ(rec.Indicator(), 0);
  EXPECT_EQ(rec.Blob()->GetSize(), 3u);
  rec.Data.TruncateBlobField(rec.Field, rec.Rec->Buf, 0, false);
  rec.Data.SetBlobFieldSize(rec.Field, rec.Rec->Buf, 0, false, false);
  EXPECT_EQ(rec.Indicator(), 0);
}

TEST(DataBlob, OldValueOperationsWorkOnTheSavedContent) {
  TBlobFieldRecord rec;
  TBlob* blob = rec.Blob();
  rec.Data.WriteBlobField(rec.Field, rec.Rec->Buf, 0, 3, "old", false);
  blob->Commit();
  // Without saved content the current one is read.
  char buf[16];
  EXPECT_EQ(rec.Data.ReadBlob(blob, 0, 0, buf, true, false), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  rec.Data.WriteBlobField(rec.Field, rec.Rec->Buf, 3, 8, " content", false);
  ASSERT_TRUE(blob->HasRollback());

  EXPECT_EQ(rec.Data.GetBlobSize(rec.Field, rec.Rec->Buf, true, false), 3u);
  EXPECT_EQ(rec.Data.GetBlobSize(rec.Field, rec.Rec->Buf, false, false), 11u);
  EXPECT_EQ(rec.Data.GetBlobSizeAs(blob, true, true), 6u);
  EXPECT_EQ(rec.Data.ReadBlobField(rec.Field, rec.Rec->Buf, 0, 0, buf, true, false), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(rec.Data.ReadBlob(blob, 0, 0, buf, true, true), 6u);
  EXPECT_EQ(std::string(buf, 6), WideBlobBytes(u"old"));
  EXPECT_FALSE(blob->IsShowingRollback());
  EXPECT_EQ(blob->GetAsString(), "old content");

  // A resize of the old value changes the saved content only.
  rec.Data.SetBlobSize(blob, 2, true, false);
  EXPECT_FALSE(blob->IsShowingRollback());
  EXPECT_EQ(blob->GetAsString(), "old content");
  EXPECT_EQ(rec.Data.ReadBlob(blob, 0, 0, buf, true, false), 2u);
  EXPECT_EQ(std::string(buf, 2), "ol");

  // An outer reader that shows the saved content keeps showing it.
  blob->ShowRollback(true);
  EXPECT_EQ(rec.Data.GetBlobSizeAs(blob, true, false), 2u);
  EXPECT_TRUE(blob->IsShowingRollback());
  blob->ShowRollback(false);
  blob->Cancel();
  EXPECT_EQ(blob->GetAsString(), "ol");

  // A failure switches back as well: the saved u"ab" cannot grow past
  // 4294967295 bytes.
  TSharedRef<TBlob> wide = BlobHolding(true, WideBlobBytes(u"ab"));
  rec.Data.WriteBlob(wide.Get(), 4, 2, "cd", false);
  ASSERT_TRUE(wide->HasRollback());
  EXPECT_THROW(rec.Data.SetBlobSize(wide.Get(), 0xFFFFFFFFu, true, false), EIntOverflow);
  EXPECT_FALSE(wide->IsShowingRollback());
  EXPECT_EQ(BlobBytes(*wide), WideBlobBytes(u"abcd"));
}

TEST(DataBlob, FieldsWithoutTheBlobTraitAreRefused) {
  TBlobFieldRecord rec;
  TFieldDesc* f = rec.Other;
  void* r = rec.Rec->Buf;
  char buf[4] = {};
  const std::function<void()> ops[] = {
      [&] { rec.Data.GetBlobSize(f, r); },
      [&] { rec.Data.ReadBlobField(f, r, 0, 1, buf, false, false); },
      [&] { rec.Data.WriteBlobField(f, r, 0, 1, "x", false); },
      [&] { rec.Data.TruncateBlobField(f, r, 0, false); },
      [&] { rec.Data.SetBlobFieldSize(f, r, 1, false, false); },
  };
  int i = 0;
  for (const auto& op : ops) {
    try {
      op();
      ADD_FAILURE() << "operation " << i << ": no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Field is not BLOB") << "operation " << i;
    }
    EXPECT_TRUE(rec.Data.GetNull(f, r)) << "operation " << i;
    ++i;
  }
}

}  // namespace
}  // namespace kx
