/*
 * Calls the copy and read helpers of TDataConverters directly, without going through the converter
 * table, and checks status, stored bytes and lengths. Most helpers take their lengths by
 * reference: the caller passes the source length and the room, and reads back what was taken and
 * where the written value ends, so the tests set the lengths anew between calls. Several tests
 * pass one heap slot or blob through successive calls, so each step relies on the content left by
 * the one before. A strict call that does not fit leaves the destination alone; an ignoring call
 * writes what fits and still returns the error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KxVariant.h"
#include "memdata/Blob.h"
#include "memdata/StringHeap.h"
#include "typemap/ConvertHelpers.h"

namespace kx {
namespace {

using DC = TDataConverters;

// SourceLen and DestLen both count from the start of their buffer, offsets included. In the first
// row 5 - 2 = 3 characters are copied to offset 4, so DestLen comes back as 4 + 3 = 7. With
// DestOffset 2 and DestLen 4 only two characters fit, giving "ABab". With DestOffset 5 past a room
// of 3 not even the terminating zero may be written.
TEST(ConvertTextHelpers, InlineTextCopies) {
  struct Row {
    const char* source;
    int32_t sourceOffset, sourceLen, destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    const char* dest;  // the destination buffer afterwards (it starts as "ABCDEFGHIJ")
    int32_t sourceLenAfter, destLenAfter;
  } rows[] = {
      {"abcde", 2, 5, 4, 10, false, csSuccess, "ABCDcde", 3, 7},
      {"abcde", 0, -1, 0, 10, false, csSuccess, "abcde", 5, 5},
      {"abcde", 2, -1, 0, 10, false, csSuccess, "cde", 3, 3},
      {"abcde", 0, 5, 0, 3, false, csStringTruncated, "ABCDEFGHIJ", 5, 3},
      {"abcde", 0, 5, 0, 3, true, csStringTruncated, "abc", 5, 3},
      {"abcde", 0, 5, 2, 4, true, csStringTruncated, "ABab", 5, 4},
      {"abcde", 0, 5, 5, 3, true, csStringTruncated, "ABCDEFGHIJ", 5, 3},
  };
  for (const Row& r : rows) {
    char dest[16] = "ABCDEFGHIJ";
    int32_t sourceLen = r.sourceLen, destLen = r.destLen;
    EXPECT_EQ(DC::CopyAnsiText(r.source, r.sourceOffset, sourceLen, dest, r.destOffset, destLen, r.ignore), r.status)
        << r.dest;
    EXPECT_STREQ(dest, r.dest);
    EXPECT_EQ(sourceLen, r.sourceLenAfter) << r.dest;
    EXPECT_EQ(destLen, r.destLenAfter) << r.dest;
  }
  // The room of 7 leaves the eighth unit for the terminating zero, which DestLen does not count.
  char16_t wide[8] = u"xxxxxxx";
  int32_t sourceLen = -1, destLen = 7;
  EXPECT_EQ(DC::CopyWideText(u"-42", 0, sourceLen, wide, 0, destLen, false), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"-42");
  EXPECT_EQ(destLen, 3);
}

TEST(ConvertTextHelpers, HeapTextKeepsThePrefix) {
  TStringHeap heap;
  void* slot = nullptr;
  int32_t sourceLen = 7, destLen = 100;
  ASSERT_EQ(DC::CopyAnsiTextToHeap(&heap, "abcdefg", 0, sourceLen, &slot, 0, destLen, false), csSuccess);
  void* old = slot;
  // Writing at offset 4 builds a new buffer from the first four old characters plus the new text,
  // so "efg" is dropped and DestLen is 4 + 2 = 6. The pointer in the slot changes, so a copy of it
  // taken earlier must not be read.
  sourceLen = 2;
  destLen = 100;
  ASSERT_EQ(DC::CopyAnsiTextToHeap(&heap, "XY", 0, sourceLen, &slot, 4, destLen, false), csSuccess);
  EXPECT_NE(slot, old);
  EXPECT_STREQ(static_cast<const char*>(slot), "abcdXY");
  EXPECT_EQ(destLen, 6);
  // A prefix longer than the old text is kept as far as the buffer goes.
  void* wideSlot = nullptr;
  sourceLen = 2;
  destLen = 100;
  ASSERT_EQ(DC::CopyWideTextToHeap(&heap, u"hi", 0, sourceLen, &wideSlot, 0, destLen, false), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wideSlot)), u"hi");
  heap.DisposeBuf(slot);
  heap.DisposeBuf(wideSlot);
}

TEST(ConvertTextHelpers, ByteCopies) {
  const uint8_t source[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t dest[12] = {};
  int32_t sourceLen = 10, destLen = 4;
  EXPECT_EQ(DC::CopyBytes(source, 0, sourceLen, dest, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0);
  // This call reuses both lengths, so the refused call before it must have left them usable. The
  // fifth byte stays 0 because bytes carry no terminator.
  EXPECT_EQ(DC::CopyBytes(source, 0, sourceLen, dest, 0, destLen, true), csBinaryTruncated);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0}));
  EXPECT_EQ(destLen, 4);
  uint8_t var[12] = {};
  sourceLen = 3;
  destLen = 10;
  EXPECT_EQ(DC::CopyVarBytes(source, 0, sourceLen, var, 0, destLen, false), csSuccess);
  EXPECT_EQ(std::vector<uint8_t>(var, var + 5), (std::vector<uint8_t>{3, 0, 1, 2, 3}));

  TStringHeap heap;
  void* slot = nullptr;
  sourceLen = 5;
  destLen = 100;
  ASSERT_EQ(DC::CopyVarBytesToHeap(&heap, source, 0, sourceLen, &slot, 0, destLen, false), csSuccess);
  const uint8_t more[3] = {0xA, 0xB, 0xC};
  sourceLen = 3;
  destLen = 100;
  // The offset counts data bytes and not the length word in front of them: bytes 1 and 2 stay,
  // three follow, and the word is rewritten to 2 + 3 = 5.
  ASSERT_EQ(DC::CopyVarBytesToHeap(&heap, more, 0, sourceLen, &slot, 2, destLen, false), csSuccess);
  const uint8_t* buffer = static_cast<const uint8_t*>(slot);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 7), (std::vector<uint8_t>{5, 0, 1, 2, 0xA, 0xB, 0xC}));
  EXPECT_EQ(destLen, 5);
  heap.DisposeBuf(slot);

  uint8_t exact[4] = {9, 9, 9, 9};
  EXPECT_EQ(DC::CopyExactBytes(source, 3, exact, 4, false), csInvalidBinaryValue);
  EXPECT_EQ(exact[0], 9);
  // Ignoring errors copies the three bytes there are and leaves the fourth as it was; there is no
  // zero fill.
  EXPECT_EQ(DC::CopyExactBytes(source, 3, exact, 4, true), csInvalidBinaryValue);
  EXPECT_EQ(std::vector<uint8_t>(exact, exact + 4), (std::vector<uint8_t>{1, 2, 3, 9}));
}

TEST(ConvertTextHelpers, BlobWritesAndReads) {
  TSharedRef<TBlob> blob = TBlob::Create();
  TBlob* raw = blob.Get();
  void* slot = &raw;
  int32_t sourceLen = 0, destLen = 3;
  // A positive DestLen limits the text, so five characters against 3 are refused and the blob
  // stays empty. Zero, as in the next call, means no limit.
  EXPECT_EQ(DC::CopyAnsiTextToBlob("12345", 0, sourceLen, slot, 0, destLen, false), csStringTruncated);
  EXPECT_EQ(blob->GetSize(), 0u);
  destLen = 0;
  EXPECT_EQ(DC::CopyAnsiTextToBlob("12345", 1, sourceLen, slot, 0, destLen, false), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "2345");
  EXPECT_EQ(destLen, 4);
  EXPECT_FALSE(blob->IsUnicode());
  EXPECT_TRUE(blob->Cached());
  destLen = 0;
  // The blob now holds 8-bit text, so writing UTF-16 text into it breaks a precondition and throws
  // instead of returning a status.
  EXPECT_THROW(DC::CopyWideTextToBlob(u"x", 0, sourceLen, slot, 0, destLen, false, true), EAssertionFailed);

  std::string text;
  int32_t sourceOffset = 1;
  // Offset 1 leaves "345", which SourceLen reports as 3, and the limit of 2 cuts the result to
  // "34". The offset comes back as 0, so the next call reads from the start of the blob.
  EXPECT_EQ(DC::BlobToAnsiText(slot, sourceOffset, sourceLen, 0, 2, text), csStringTruncated);
  EXPECT_EQ(text, "34");
  EXPECT_EQ(sourceLen, 3);
  EXPECT_EQ(sourceOffset, 0);
  EXPECT_EQ(DC::BlobToAnsiText(slot, sourceOffset, sourceLen, 0, -1, text), csSuccess);
  EXPECT_EQ(text, "2345");

  uint8_t bytes[4] = {};
  EXPECT_EQ(DC::ReadBlobExact(slot, bytes, 4, false), csSuccess);
  EXPECT_EQ(std::memcmp(bytes, "2345", 4), 0);
  // The size must match exactly: a blob of four bytes is refused for three even when errors are
  // ignored. An empty blob, below, is no error and fills the destination with zeros.
  EXPECT_EQ(DC::ReadBlobExact(slot, bytes, 3, true), csInvalidBlobValue);
  blob->Clear();
  std::memset(bytes, 7, sizeof bytes);
  EXPECT_EQ(DC::ReadBlobExact(slot, bytes, 4, false), csSuccess);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0}));

  TBlob* none = nullptr;
  destLen = 0;
  EXPECT_THROW(DC::CopyBytesToBlob("a", 0, sourceLen, &none, 0, destLen, false), EAssertionFailed);
}

TEST(ConvertTextHelpers, BytesAsText) {
  const uint8_t bytes[] = {0x41, 0x00, 0x42};
  std::u16string wide;
  int32_t len = 3;
  // The length goes in as bytes and comes out as units. Bytes 41 00 form the first unit, and the
  // odd last byte 42 is widened to a unit of its own.
  DC::BytesToWideText(bytes, len, wide);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(wide, (std::u16string{u'A', u'B'}));
  const uint8_t padded[] = {'a', 'b', 0, 0};
  std::string ansi;
  len = 4;
  DC::BytesToAnsiText(padded, len, ansi);
  EXPECT_EQ(ansi, "ab");
  EXPECT_EQ(len, 2);
  const uint8_t zeros[] = {0x41, 0, 0, 0};
  len = 4;
  DC::BytesToWideText(zeros, len, wide);
  EXPECT_EQ(wide, u"A");
  const uint8_t var[] = {3, 0, 0x41, 0x00, 0x00};
  // Var bytes carry their own length, so the trailing zero unit is kept here, while the plain byte
  // readers above drop trailing zeros.
  EXPECT_TRUE(DC::VarBytesToWideText(var, wide, len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(wide, (std::u16string{u'A', u'\0'}));
}

// A stored length word of 0x8000-0xFFFF is negative, no count of bytes:
// the var readers take nothing (the value holds two bytes).
TEST(ConvertTextHelpers, NegativeVarLengthReadsNothing) {
  for (uint16_t word : {0x8000, 0xFFFF}) {
    uint8_t var[4] = {0, 0, 'a', 'b'};
    std::memcpy(var, &word, 2);
    const std::string label = "length word " + std::to_string(word);
    std::string ansi = "old";
    int32_t len = 5;
    EXPECT_FALSE(DC::VarBytesToAnsiText(var, ansi, len)) << label;
    EXPECT_EQ(ansi, "") << label;
    EXPECT_EQ(len, 0) << label;
    std::u16string wide = u"old";
    len = 5;
    EXPECT_FALSE(DC::VarBytesToWideText(var, wide, len)) << label;
    EXPECT_EQ(wide, u"") << label;
    EXPECT_EQ(len, 0) << label;
    // Ignoring errors changes nothing here, unlike a value that is merely too short, whose bytes
    // are copied.
    for (bool ignore : {false, true}) {
      uint8_t exact[4] = {9, 9, 9, 9};
      EXPECT_EQ(DC::CopyExactVarBytes(var, exact, 4, ignore), csInvalidBinaryValue) << label;
      EXPECT_EQ(std::vector<uint8_t>(exact, exact + 4), (std::vector<uint8_t>{9, 9, 9, 9})) << label;
    }
  }
}

TEST(ConvertTextHelpers, Guids) {
  char dest[40] = {};
  int32_t sourceLen = 0, destLen = 0;
  // Blanks around the text are dropped, missing braces are added and the case of the digits is
  // kept. The 38 characters are 32 digits, 4 hyphens and 2 braces.
  EXPECT_EQ(DC::CopyGuidText(" 00112233-4455-6677-8899-aabbccddeeff ", sourceLen, dest, destLen, false), csSuccess);
  EXPECT_STREQ(dest, "{00112233-4455-6677-8899-aabbccddeeff}");
  EXPECT_EQ(destLen, 38);
  EXPECT_EQ(DC::CopyGuidText("no guid", sourceLen, dest, destLen, false), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00112233-4455-6677-8899-aabbccddeeff}");
  // Ignoring errors replaces the old text with the zero GUID, but the status still reports the
  // failure.
  EXPECT_EQ(DC::CopyGuidText("no guid", sourceLen, dest, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00000000-0000-0000-0000-000000000000}");

  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  sourceLen = 16;
  // The digits follow the order of the bytes, with no swapping of the leading groups.
  EXPECT_EQ(DC::GuidBytesToText(bytes, sourceLen, dest, destLen, false), csSuccess);
  EXPECT_STREQ(dest, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  sourceLen = 15;
  EXPECT_EQ(DC::GuidBytesToText(bytes, sourceLen, dest, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00000000-0000-0000-0000-000000000000}");

  const char* text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  uint8_t out[16] = {};
  EXPECT_EQ(DC::GuidTextToBytes(text, 38, out, 16, false), csSuccess);
  EXPECT_EQ(std::memcmp(out, bytes, 16), 0);
  // A bad digit is no error for this helper. The third byte held 0x22 from the call before, so its
  // 0 shows that it was overwritten.
  EXPECT_EQ(DC::GuidTextToBytes("{0011Z}", 7, out, 16, false), csSuccess);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x00, 0x11, 0x00}));
  uint8_t small[8];
  std::memset(small, 5, sizeof small);
  // Too small a destination is zeroed, not given the leading bytes: a plain cut would have left
  // 0x77 in the last place.
  EXPECT_EQ(DC::GuidTextToBytes(text, 38, small, 8, true), csBinaryTruncated);
  EXPECT_EQ(small[7], 0);
}

TEST(ConvertTextHelpers, VariantData) {
  TVariantData data;
  // The size of text includes its terminator: 3 + 1 bytes here, and (2 + 1) * 2 = 6 for the UTF-16
  // text below.
  EXPECT_EQ(DC::VariantDataPtr(TVariant(AnsiString("abc")), data), csSuccess);
  EXPECT_EQ(data.Size, 4);
  EXPECT_EQ(DC::VariantDataPtr(TVariant(u"ab"), data), csSuccess);
  EXPECT_EQ(data.Size, 6);
  // The variant is a temporary that is gone after this statement, so the number read through Ptr
  // afterwards has to be stored outside it. That is why data must stay alive while Ptr is in use.
  EXPECT_EQ(DC::VariantDataPtr(TVariant(int16_t{-2}), data), csSuccess);
  ASSERT_EQ(data.Size, 2);
  int16_t i16;
  std::memcpy(&i16, data.Ptr, 2);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(DC::VariantDataPtr(TVariant(2.5), data), csSuccess);
  double d;
  std::memcpy(&d, data.Ptr, 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(DC::VariantDataPtr(TVariant(1.5f), data), csSuccess);
  float f;
  ASSERT_EQ(data.Size, 4);
  std::memcpy(&f, data.Ptr, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(DC::VariantDataPtr(TVariant::FromBytes({1, 2, 3}), data), csSuccess);
  EXPECT_EQ(data.Size, 3);
  // Null is a valid value of size 0, while a by-reference variant has no mapping at all.
  EXPECT_EQ(DC::VariantDataPtr(TVariant::Null(), data), csSuccess);
  EXPECT_EQ(data.Size, 0);
  EXPECT_EQ(DC::VariantDataPtr(TVariant::FromByRef(nullptr), data), csInvalidDataMapping);
}

}  // namespace
}  // namespace kx
