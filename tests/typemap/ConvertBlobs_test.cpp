// The converters of the large values (dtBlob, dtMemo, dtWideMemo): raw
// images against Python's struct and datetime, memo text against the text
// tables, cuts against Python's codecs, and the slot shared between large
// values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvertTestSupport.h"
#include "TextConvertVectors.h"
#include "core/KxCodePage.h"
#include "core/KxTimeStamp.h"
#include "typemap/ConverterManager.h"

namespace kx {
namespace {

using namespace kx::testing;
using namespace kx::textvectors;

// The bytes go in exactly as given; isUnicode only marks the blob, so the caller must already
// supply UTF-16 bytes for a wide one. The returned reference owns the blob, and the raw slot
// pointers the tests take from it add no reference, so it has to stay in scope during the
// conversion.
TSharedRef<TBlob> MakeBlob(std::string_view bytes, bool isUnicode = false) {
  TSharedRef<TBlob> blob = TBlob::Create(isUnicode);
  if (!bytes.empty()) blob->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  return blob;
}

// The raw image rows of the byte sources hold for a blob too, with
// csInvalidBlobValue for a wrong size; an empty blob is all-zero bytes.
TEST(ConvertBlobs, RawImages) {
  for (const RawImageRow& r : kRawImageRows) {
    // An empty blob does not count as a wrong size but converts to zeros, which
    // EmptyBlobIsAllZeroBytes checks.
    if (r.image.empty()) continue;
    TSharedRef<TBlob> blob = MakeBlob(r.image);
    TBlob* slot = blob.Get();
    uint8_t dest[40];
    std::memset(dest, 0xAA, sizeof dest);
    TConvertInfo info;
    // The source is the address of the slot that holds the blob pointer, not the blob itself;
    // every conversion from a large value in these tests goes through this extra step.
    info.Source = &slot;
    info.Dest = dest;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = HexText(r.image) + " -> " + DataTypeName(r.dest) + (r.ignore ? " ignoring errors" : "");
    // The rows are shared with the byte sources, so their status for a wrong size is translated to
    // the one blobs use; other statuses are compared as they stand.
    EXPECT_EQ(Convert(dtBlob, r.dest, info), r.status == csInvalidBinaryValue ? csInvalidBlobValue : r.status)
        << label;
    // A null out means that nothing may be written. Then 34 bytes, the size of the dtFMTBCD image,
    // must still hold the 0xAA fill, which reads as 68 letters A in hexadecimal.
    const std::string_view got(reinterpret_cast<const char*>(dest), r.out.data() ? r.out.size() : 34);
    EXPECT_EQ(HexText(got), r.out.data() ? HexText(r.out) : std::string(68, 'A')) << label;
  }
}

TEST(ConvertBlobs, EmptyBlobIsAllZeroBytes) {
  for (uint16_t to : {dtInt32, dtFMTBCD, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset,
                      dtBoolean, dtExtended}) {
    TSharedRef<TBlob> blob = MakeBlob("");
    TBlob* slot = blob.Get();
    uint8_t dest[40];
    std::memset(dest, 0xAA, sizeof dest);
    TConvertInfo info;
    info.Source = &slot;
    info.Dest = dest;
    EXPECT_EQ(Convert(dtBlob, to, info), csSuccess) << DataTypeName(to);
    // Size of each destination's image in bytes; the final 4 serves dtInt32, dtDate and dtTime.
    const size_t n = to == dtFMTBCD ? 34 : to == dtSQLTimeStampOffset ? 20 : to == dtSQLTimeStamp ? 16
                     : to == dtExtended ? 10 : to == dtDateTime ? 8 : to == dtBoolean ? 2 : 4;
    EXPECT_EQ(HexText({reinterpret_cast<char*>(dest), n}), std::string(n * 2, '0')) << DataTypeName(to);
    // The byte just behind the image must keep its fill, so a converter that clears more than its
    // own type's size fails here.
    EXPECT_EQ(dest[n], 0xAA) << DataTypeName(to);
  }
}

// A memo's content from SourceOffset goes through the rules of the text
// sources: dtMemo's as a dtString's, dtWideMemo's as a dtWideString's.
TEST(ConvertBlobs, MemoTextThroughTheTextRules) {
  const TConverterSettingsGuard settingsGuard;
  for (const TextIntRow& r : kTextIntRows)
    for (uint16_t from : {dtMemo, dtWideMemo}) {
      const bool wide = from == dtWideMemo;
      std::string content;
      for (char c : r.text) {
        content += c;
        // A zero byte after each character turns ASCII text into little-endian UTF-16: "12"
        // becomes 31 00 32 00.
        if (wide) content += '\0';
      }
      TSharedRef<TBlob> blob = MakeBlob(content, wide);
      TBlob* slot = blob.Get();
      uint8_t dest[8];
      std::memset(dest, 0xAA, sizeof dest);
      TConvertInfo info;
      info.Source = &slot;
      info.Dest = dest;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = DataTypeName(from) + " " + HexText(r.text) + " -> " + DataTypeName(r.dest);
      EXPECT_EQ(Convert(from, r.dest, info), r.status) << label;
      // Width of the integer destination, so that only the bytes belonging to it are compared with
      // the expected bits.
      const size_t n = r.dest == dtInt8 || r.dest == dtUInt8 ? 1 : r.dest == dtInt16 || r.dest == dtUInt16 ? 2
                       : r.dest == dtInt32 || r.dest == dtUInt32 ? 4 : 8;
      if (r.written) {
        EXPECT_EQ(std::memcmp(dest, &r.bits, n), 0) << label;
      } else {
        EXPECT_EQ(dest[0], 0xAA) << label;
      }
    }
  // The date rows run for dtMemo alone and compare only the status; the converted value is not
  // looked at.
  for (const TextDateRow& r : kTextDateRows) {
    TSharedRef<TBlob> blob = MakeBlob(r.text);
    TBlob* slot = blob.Get();
    uint8_t dest[8];
    std::memset(dest, 0xAA, sizeof dest);
    TConvertInfo info;
    info.Source = &slot;
    info.Dest = dest;
    info.Format = r.format;
    info.IgnoreConvertErrors = r.ignore;
    EXPECT_EQ(Convert(dtMemo, r.dest, info), r.status) << HexText(r.text) << " -> " << DataTypeName(r.dest);
  }
  struct Row {
    uint16_t from;
    std::string_view content;
    // Counted in characters of the memo, not in bytes: offset 1 in the wide " 12" skips two bytes
    // and leaves "12", and offset 2 leaves "2". The wide literals are split because "\0" directly
    // followed by a digit would be read as one octal escape, and they carry their length because
    // of the embedded zeros.
    int32_t sourceOffset;
    int8_t value;
  } rows[] = {{dtMemo, " 12 ", 0, 12}, {dtMemo, " 12 ", 2, 2}, {dtWideMemo, std::string_view(" \0" "1\0" "2\0", 6), 1, 12},
              {dtWideMemo, std::string_view(" \0" "1\0" "2\0", 6), 2, 2}};
  for (const Row& r : rows) {
    TSharedRef<TBlob> blob = MakeBlob(r.content, r.from == dtWideMemo);
    TBlob* slot = blob.Get();
    int8_t dest = 0;
    TConvertInfo info;
    info.Source = &slot;
    info.SourceOffset = r.sourceOffset;
    info.Dest = &dest;
    EXPECT_EQ(Convert(r.from, dtInt8, info), csSuccess) << DataTypeName(r.from) << " offset " << r.sourceOffset;
    EXPECT_EQ(dest, r.value) << DataTypeName(r.from) << " offset " << r.sourceOffset;
  }
}

// A dtWideMemo parses a time stamp with the formats of FormatSettings, as a
// dtString does; Format plays no part.
TEST(ConvertBlobs, WideMemoTimeStampUsesTheSettingsFormats) {
  const TConverterSettingsGuard settingsGuard;
  const std::u16string text = u"2024-02-29 10:30:15";
  TSharedRef<TBlob> blob =
      MakeBlob(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2), true);
  TBlob* slot = blob.Get();
  TSQLTimeStamp dest{};
  TConvertInfo info;
  info.Source = &slot;
  info.Dest = &dest;
  // This format does not fit the text, which starts with the year, so the conversion can succeed
  // only if Format is left unused.
  info.Format = "dd.mm.yyyy hh:nn:ss";
  ASSERT_EQ(Convert(dtWideMemo, dtSQLTimeStamp, info), csSuccess);
  EXPECT_EQ(dest.Year * 10000 + dest.Month * 100 + dest.Day, 20240229);
  EXPECT_EQ(dest.Hour * 10000 + dest.Minute * 100 + dest.Second, 103015);
}

// Text that does not fit gives csStringTruncated either way: without IgnoreConvertErrors nothing
// is written, with it the part that fits is. A blob's bytes are taken as destination units without
// translation, so for wide text an odd last byte is dropped (5 bytes give 2 units) and
// SourceOffset 1 skips two bytes. Memos are translated between narrow and wide.
TEST(ConvertBlobs, ContentToText) {
  struct Row {
    uint16_t from, to;
    std::string_view content;
    // destLen is the end of the room counted from the start of the buffer, so the units available
    // are destLen less destOffset: 20 and 2 leave 18.
    int32_t sourceOffset, destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    std::string_view written;  // destination units from DestOffset on; null: untouched
  } rows[] = {
      {dtMemo, dtString, "0123456789", 0, 0, 4, false, csStringTruncated, {}},
      {dtMemo, dtString, "0123456789", 0, 0, 4, true, csStringTruncated, "0123"},
      {dtMemo, dtExtString, "0123456789", 3, 0, 20, false, csSuccess, "3456789"},
      {dtBlob, dtString, "0123456789", 0, 2, 20, false, csSuccess, "0123456789"},
      {dtBlob, dtWideString, std::string_view("A\0B\0C", 5), 0, 0, 20, false, csSuccess, std::string_view("A\0B\0", 4)},
      {dtBlob, dtExtWideString, std::string_view("A\0B\0C\0", 6), 1, 0, 20, false, csSuccess, std::string_view("B\0C\0", 4)},
      {dtMemo, dtWideString, "abc", 0, 0, 20, false, csSuccess, std::string_view("a\0b\0c\0", 6)},
      {dtMemo, dtWideString, "abcdef", 0, 0, 2, true, csStringTruncated, std::string_view("a\0b\0", 4)},
      {dtWideMemo, dtString, std::string_view("a\0b\0c\0", 6), 1, 0, 20, false, csSuccess, "bc"},
      {dtWideMemo, dtExtString, std::string_view("a\0b\0c\0", 6), 0, 0, 2, false, csStringTruncated, {}},
      {dtWideMemo, dtWideString, std::string_view("a\0b\0c\0", 6), 0, 0, 2, true, csStringTruncated,
       std::string_view("a\0b\0", 4)},
      {dtMemo, dtString, "", 0, 0, 4, false, csSuccess, ""},
  };
  for (const Row& r : rows) {
    TSharedRef<TBlob> blob = MakeBlob(r.content, r.from == dtWideMemo);
    TBlob* slot = blob.Get();
    TTextDest dest(r.to, 24);
    TConvertInfo info;
    info.Source = &slot;
    dest.Fill(info);
    info.SourceOffset = r.sourceOffset;
    info.DestOffset = r.destOffset;
    // Set after Fill, so that the row's room is the one Convert sees.
    info.DestLen = r.destLen;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = DataTypeName(r.from) + " " + HexText(r.content) + " -> " + DataTypeName(r.to) + " room " +
                              std::to_string(r.destLen - r.destOffset);
    EXPECT_EQ(Convert(r.from, r.to, info), r.status) << label;
    // Testing data() and not empty() keeps two cases apart: {} has a null pointer and means
    // untouched, while "" means a successful conversion to empty text, as in the last row.
    if (r.written.data() == nullptr) {
      EXPECT_TRUE(dest.Untouched()) << label;
      continue;
    }
    const size_t unit = IsWideTextType(r.to) ? 2 : 1;
    const int32_t units = r.destOffset + static_cast<int32_t>(r.written.size() / unit);
    EXPECT_EQ(HexText(dest.Bytes(units).substr(static_cast<size_t>(r.destOffset) * unit)), HexText(r.written)) << label;
    // A zero unit must follow the text even when it fills the room: "0123" with DestLen 4 has its
    // zero at unit 4. DestLen therefore does not count the terminator, and the buffer needs one
    // unit more.
    EXPECT_EQ(dest.UnitAfter(units), 0) << label;
    // On return DestLen is the end of the text, offset included: ten characters written from
    // offset 2 give 12.
    EXPECT_EQ(info.DestLen, units) << label;
  }
}

// Memo text cut to the room keeps whole characters (Python codecs).
TEST(ConvertBlobs, CutsKeepWholeCharacters) {
  // The narrow contents are built as UTF-8 below, so the rows hold only where narrow text is read
  // in that code page.
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default code page is not UTF-8";
  for (const CutRow& r : kCutRows) {
    if (r.dest == kBytes) continue;
    const uint16_t from = r.wideSource ? dtWideMemo : dtMemo;
    const std::string content = r.wideSource
                                    ? std::string(reinterpret_cast<const char*>(r.text.data()), r.text.size() * 2)
                                    : Utf16ToUtf8(r.text);
    const uint16_t dests[2][2] = {{dtString, dtExtString}, {dtWideString, dtExtWideString}};
    // The comparison picks the row of the table: false (0) the narrow types, true (1) the wide
    // ones. Each cut is thus tried on the plain and the Ext type.
    for (uint16_t to : dests[r.dest == kWide]) {
      TSharedRef<TBlob> blob = MakeBlob(content, r.wideSource);
      TBlob* slot = blob.Get();
      TTextDest dest(to, 40);
      TConvertInfo info;
      info.Source = &slot;
      dest.Fill(info);
      info.DestLen = r.room;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" + Utf16ToUtf8(r.text) +
                                "\" room " + std::to_string(r.room) + (r.ignore ? " ignoring errors" : "");
      EXPECT_EQ(Convert(from, to, info), r.status) << label;
      if (!r.written) {
        EXPECT_TRUE(dest.Untouched()) << label;
        continue;
      }
      // The expected output is stored as bytes, whereas DestLen counts units, hence the halving
      // for wide text.
      const int32_t units = static_cast<int32_t>(r.out.size()) / (IsWideTextType(to) ? 2 : 1);
      EXPECT_EQ(HexText(dest.Bytes(units)), HexText(r.out)) << label;
      EXPECT_EQ(info.DestLen, units) << label;
    }
  }
}

// Bytes from SourceOffset, counted in bytes whatever the content.
TEST(ConvertBlobs, ContentToBytes) {
  for (uint16_t from : {dtBlob, dtMemo, dtWideMemo})
    for (uint16_t to : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes}) {
      TSharedRef<TBlob> blob = MakeBlob(std::string_view("a\0b\0c\0", 6), from == dtWideMemo);
      TBlob* slot = blob.Get();
      TTextDest dest(to, 16);
      TConvertInfo info;
      info.Source = &slot;
      dest.Fill(info);
      // Two bytes even for dtWideMemo: 6 less 2 leaves the 4 bytes "b\0c\0". Were the offset
      // counted in characters, a wide memo would keep only "c\0".
      info.SourceOffset = 2;
      info.DestLen = 16;
      const std::string label = DataTypeName(from) + " -> " + DataTypeName(to);
      ASSERT_EQ(Convert(from, to, info), csSuccess) << label;
      EXPECT_EQ(info.DestLen, 4) << label;
      EXPECT_EQ(dest.Bytes(4), std::string_view("b\0c\0", 4)) << label;
    }
}

TEST(ConvertBlobs, BlobToVariantArray) {
  // Offset 5 is the very end of the blob and still succeeds: the array then has bounds 0 to -1 and
  // no elements. Offset 2 gives bounds 0 to 2 with the bytes 3, 4, 5.
  for (int32_t offset : {0, 2, 5}) {
    TSharedRef<TBlob> blob = MakeBlob("\1\2\3\4\5");
    TBlob* slot = blob.Get();
    TVariantSlot variant;
    TConvertInfo info;
    info.Source = &slot;
    info.SourceOffset = offset;
    info.Dest = variant.Slot();
    ASSERT_EQ(Convert(dtBlob, dtVariant, info), csSuccess);
    EXPECT_EQ(variant.Value().Bound(1).LowBound, 0);
    EXPECT_EQ(variant.Value().Bound(1).HighBound, 4 - offset);
    const TBytes data = variant.Value().AsBytes();
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("\1\2\3\4\5").substr(offset));
  }
}

// Between large values the slots come to share one blob; each slot holds a
// reference of its own, and the blob the destination held is let go.
TEST(ConvertBlobs, LargeValuesShareTheSlot) {
  const uint16_t pairs[][2] = {{dtBlob, dtMemo}, {dtBlob, dtWideMemo}, {dtMemo, dtWideMemo}, {dtWideMemo, dtMemo},
                               {dtMemo, dtBlob}, {dtWideMemo, dtBlob}};
  for (const auto& pair : pairs) {
    TSharedRef<TBlob> source = MakeBlob("abc");
    TSharedRef<TBlob> old = MakeBlob("old");
    TBlob* sourceSlot = source.Get();
    TBlob* destSlot = old.Get();
    // Convert lets go of the blob it finds in the destination slot, so the slot needs a reference
    // it can give up; without this one the release would take the reference that `old` still
    // relies on.
    old->AddRef();  // the destination slot's own reference
    TConvertInfo info;
    info.Source = &sourceSlot;
    info.Dest = &destSlot;
    const std::string label = DataTypeName(pair[0]) + " -> " + DataTypeName(pair[1]);
    ASSERT_EQ(Convert(pair[0], pair[1], info), csSuccess) << label;
    EXPECT_EQ(destSlot, source.Get()) << label;
    // One reference belongs to the test's `source` and one to the destination slot. The old blob
    // is back to the single reference of `old`.
    EXPECT_EQ(source->RefCount(), 2) << label;
    EXPECT_EQ(old->RefCount(), 1) << label;
    // Appending through the source slot's blob must show through the destination, which proves
    // that the content is shared and not copied.
    source->Write(3, 3, "def");
    EXPECT_EQ(destSlot->GetAsString(), "abcdef") << label;
    // Converting again changes nothing.
    ASSERT_EQ(Convert(pair[0], pair[1], info), csSuccess) << label;
    // Here the slot already holds the source blob, so the reference taken and the one let go must
    // balance.
    EXPECT_EQ(source->RefCount(), 2) << label;
    // The slot is a plain pointer, so the reference Convert stored in it has to be given back by
    // hand or the blob would leak.
    destSlot->Release();
  }
}

TEST(ConvertBlobs, BrokenPreconditionsAndMissingPairs) {
  TSharedRef<TBlob> wide = MakeBlob(std::string_view("a\0", 2), true);
  TBlob* slot = wide.Get();
  char dest[8];
  TConvertInfo info;
  info.Source = &slot;
  info.Dest = dest;
  info.DestLen = 4;
  // The blob is marked Unicode but converted as dtMemo. A mismatch between the mark and the source
  // type is a caller's error, so it throws and gives no status, and IgnoreConvertErrors is not
  // involved.
  EXPECT_THROW(Convert(dtMemo, dtString, info), EAssertionFailed);
  TBlob* none = nullptr;
  // The slot exists but holds a null blob pointer, which is refused in the same way; an empty
  // value must be an empty blob, not a null one.
  info.Source = &none;
  EXPECT_THROW(Convert(dtBlob, dtString, info), EAssertionFailed);

  TConverterManager manager;
  // Memos have no converter to a variant, unlike dtBlob, whose bytes BlobToVariantArray turns into
  // an array.
  for (const auto& pair : {std::pair{dtMemo, dtVariant}, std::pair{dtWideMemo, dtVariant}, std::pair{dtBlob, dtGuid},
                           std::pair{dtMemo, dtGuid}, std::pair{dtBlob, dtExtBytes}})
    EXPECT_EQ(manager.FindOnDemandConverter(pair.first, pair.second), nullptr)
        << DataTypeName(pair.first) << " -> " << DataTypeName(pair.second);
}

}  // namespace
}  // namespace kx
