// The converters of the byte sources: raw images against tables made with
// Python's struct and datetime, GUID text against Python's uuid, and the
// text, byte, variant and blob copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvertTestSupport.h"
#include "TextConvertVectors.h"

namespace kx {
namespace {

using namespace kx::testing;
using namespace kx::textvectors;

// Looping over all four checks that a converter gives the same result whether the bytes have a
// length word or not, and whether they lie in the record or behind a pointer.
constexpr uint16_t kByteTypes[] = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

// A byte value in one of the four byte forms.
class TBytesValue {
 public:
  // Builds the image a record would hold. The variable forms get a two-byte length in the
  // machine's byte order ahead of the payload, so on a little-endian machine "AB" as dtVarBytes
  // becomes 02 00 41 42; the fixed forms hold the payload alone. FCount counts the payload without
  // that word.
  TBytesValue(uint16_t type, std::string_view bytes) : FType(type) {
    const bool var = type == dtVarBytes || type == dtExtVarBytes;
    if (var) {
      const uint16_t n = static_cast<uint16_t>(bytes.size());
      FStorage.assign(reinterpret_cast<const char*>(&n), 2);
    }
    FStorage.append(bytes);
    FCount = static_cast<int32_t>(bytes.size());
    if (IsExtType(type)) {
      // The extra byte keeps the request above zero when a fixed heap value is empty.
      FBuffer = FHeap.NewBuf(static_cast<int32_t>(FStorage.size()) + 1);
      std::memcpy(FBuffer, FStorage.data(), FStorage.size());
    }
  }
  // Runs before the members are destroyed, so FHeap still exists when its buffer is given back.
  ~TBytesValue() {
    if (FBuffer) FHeap.DisposeBuf(FBuffer);
  }
  // A copy would hold the same FBuffer and dispose of it a second time.
  TBytesValue(const TBytesValue&) = delete;
  TBytesValue& operator=(const TBytesValue&) = delete;

  void Fill(TConvertInfo& info) {
    // A heap form passes the address of the pointer, not the buffer, because the record slot
    // itself holds only a pointer. Either way Source points into this object, which must therefore
    // outlive the conversion. SourceLen is the payload count even for the variable forms, which
    // also carry their own length word.
    info.Source = IsExtType(FType) ? static_cast<const void*>(&FBuffer) : FStorage.data();
    info.SourceLen = FCount;
  }
  // Overwrites the stored length of a variable form, as a corrupt record
  // would hold it; the bytes stay as they are.
  void SetLengthWord(uint16_t n) {
    // Both images are patched because Fill hands out FStorage for dtVarBytes and FBuffer for
    // dtExtVarBytes. On a fixed form this would overwrite the first two payload bytes. FCount
    // keeps the true count, so the length word and SourceLen disagree afterwards.
    std::memcpy(FStorage.data(), &n, 2);
    if (FBuffer) std::memcpy(FBuffer, &n, 2);
  }

 private:
  uint16_t FType;
  std::string FStorage;
  int32_t FCount;
  TStringHeap FHeap;
  void* FBuffer = nullptr;
};

TEST(ConvertBytes, RawImages) {
  for (const RawImageRow& r : kRawImageRows)
    for (uint16_t from : kByteTypes) {
      TBytesValue source(from, r.image);
      uint8_t dest[40];
      // The pattern makes unwritten bytes recognizable: a refused conversion must leave every
      // compared byte at AA.
      std::memset(dest, 0xAA, sizeof dest);
      TConvertInfo info;
      source.Fill(info);
      info.Dest = dest;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = DataTypeName(from) + " " + HexText(r.image) + " -> " + DataTypeName(r.dest) +
                                (r.ignore ? " ignoring errors" : "");
      EXPECT_EQ(Convert(from, r.dest, info), r.status) << label;
      // A row whose out has a null data pointer expects no write at all. Then 34 bytes are
      // compared, which print as 68 times the letter A; otherwise only as many bytes as the row
      // expects are looked at.
      const std::string_view got(reinterpret_cast<const char*>(dest), r.out.data() ? r.out.size() : 34);
      if (r.out.data() == nullptr) {
        EXPECT_EQ(HexText(got), std::string(68, 'A')) << label;
      } else {
        EXPECT_EQ(HexText(got), HexText(r.out)) << label;
      }
    }
}

// 16 bytes in their order as GUID text, as Python's uuid reads them.
TEST(ConvertBytes, BytesToGuid) {
  for (const GuidBytesRow& r : kGuidBytesRows)
    for (uint16_t from : kByteTypes) {
      TBytesValue source(from, r.bytes);
      char dest[40];
      std::memset(dest, 'x', sizeof dest);
      TConvertInfo info;
      source.Fill(info);
      info.Dest = dest;
      // Two braces, 32 hex digits and four hyphens make 38 characters. The comparison below takes
      // 39 to include the terminating zero, which DestLen does not count.
      info.DestLen = 38;
      ASSERT_EQ(Convert(from, dtGuid, info), csSuccess) << HexText(r.bytes);
      EXPECT_EQ(std::string_view(dest, 39), std::string(r.guid) + '\0') << DataTypeName(from);
      EXPECT_EQ(info.DestLen, 38);
    }
  for (uint16_t from : kByteTypes)
    for (bool ignore : {false, true}) {
      // One byte short of a GUID. The status is the same in both modes; only with errors ignored
      // is the all-zero GUID written over the x's.
      TBytesValue source(from, std::string(15, '\1'));
      char dest[40];
      std::memset(dest, 'x', sizeof dest);
      TConvertInfo info;
      source.Fill(info);
      info.Dest = dest;
      info.DestLen = 38;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(Convert(from, dtGuid, info), csInvalidGUIDValue) << DataTypeName(from);
      EXPECT_EQ(std::string_view(dest, 38),
                ignore ? "{00000000-0000-0000-0000-000000000000}" : std::string(38, 'x'))
          << DataTypeName(from);
    }
}

TEST(ConvertBytes, BytesToText) {
  struct Row {
    uint16_t from, to;
    std::string_view bytes;
    // Counted in the destination's units, not in bytes: offset 1 in the dtExtWideString row skips
    // the two bytes of "A". That leaves "B\0C", whose odd last byte is completed with a zero to a
    // whole unit.
    int32_t sourceOffset;
    std::string_view text;  // in the destination's units
  } rows[] = {
      // The fixed forms lose trailing zero bytes (units); the variable forms keep all.
      {dtBytes, dtString, std::string_view("AB\0\0", 4), 0, "AB"},
      {dtExtBytes, dtString, std::string_view("AB\0\0", 4), 0, "AB"},
      {dtVarBytes, dtString, std::string_view("AB\0\0", 4), 0, std::string_view("AB\0\0", 4)},
      {dtExtVarBytes, dtExtString, std::string_view("AB\0\0", 4), 0, std::string_view("AB\0\0", 4)},
      {dtBytes, dtWideString, std::string_view("A\0B", 3), 0, std::string_view("A\0B\0", 4)},
      {dtBytes, dtWideString, std::string_view("A\0\0", 3), 0, std::string_view("A\0", 2)},
      {dtBytes, dtWideString, std::string_view("A\0B\0\0\0", 6), 0, std::string_view("A\0B\0", 4)},
      {dtVarBytes, dtWideString, std::string_view("A\0\0", 3), 0, std::string_view("A\0\0\0", 4)},
      {dtExtVarBytes, dtExtWideString, std::string_view("A\0B\0C", 5), 1, std::string_view("B\0C\0", 4)},
      {dtBytes, dtString, "abcdef", 2, "cdef"},
      {dtBytes, dtString, std::string_view("\0\0", 2), 0, ""},
  };
  for (const Row& r : rows) {
    TBytesValue source(r.from, r.bytes);
    TTextDest dest(r.to, 16);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    info.SourceOffset = r.sourceOffset;
    info.DestLen = 16;
    const std::string label = DataTypeName(r.from) + " " + HexText(r.bytes) + " -> " + DataTypeName(r.to);
    ASSERT_EQ(Convert(r.from, r.to, info), csSuccess) << label;
    // Rows give their text as bytes while DestLen counts characters, so the four bytes "A\0B\0"
    // are two wide units.
    const int32_t units = static_cast<int32_t>(r.text.size()) / (IsWideTextType(r.to) ? 2 : 1);
    EXPECT_EQ(info.DestLen, units) << label;
    EXPECT_EQ(HexText(dest.Bytes(units)), HexText(r.text)) << label;
    // The text must be terminated right after its last unit, also where zero units belong to the
    // value.
    EXPECT_EQ(dest.UnitAfter(units), 0) << label;
  }
}

// Every pair of byte forms copies from SourceOffset to DestOffset.
TEST(ConvertBytes, BytesToBytes) {
  // destLen is the room measured from the start of the destination, and DestLen comes back as the
  // end of the data: ten bytes written at offset 2 give 12. A source offset equal to the length is
  // valid and copies nothing. An empty but non-null written means success with no bytes, which
  // differs from the null of a refusal.
  struct Row {
    int32_t sourceOffset, destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    std::string_view written;  // from DestOffset on; null: untouched
    int32_t destLenAfter;
  } rows[] = {
      {0, 0, 16, false, csSuccess, "0123456789", 10},
      {3, 0, 16, false, csSuccess, "3456789", 7},
      {0, 2, 16, false, csSuccess, "0123456789", 12},
      {0, 0, 4, false, csBinaryTruncated, {}, 4},
      {0, 0, 4, true, csBinaryTruncated, "0123", 4},
      {10, 0, 16, false, csSuccess, "", 0},
  };
  for (const Row& r : rows)
    for (uint16_t from : kByteTypes)
      for (uint16_t to : kByteTypes) {
        TBytesValue source(from, "0123456789");
        TTextDest dest(to, 16);
        TConvertInfo info;
        source.Fill(info);
        dest.Fill(info);
        info.SourceOffset = r.sourceOffset;
        info.DestOffset = r.destOffset;
        info.DestLen = r.destLen;
        info.IgnoreConvertErrors = r.ignore;
        const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " offsets " +
                                  std::to_string(r.sourceOffset) + "/" + std::to_string(r.destOffset) + " room " +
                                  std::to_string(r.destLen);
        EXPECT_EQ(Convert(from, to, info), r.status) << label;
        // After a refusal only the untouched destination is checked; the row's destLenAfter is not
        // compared.
        if (r.written.data() == nullptr) {
          EXPECT_TRUE(dest.Untouched()) << label;
          continue;
        }
        EXPECT_EQ(info.DestLen, r.destLenAfter) << label;
        // The bytes in front of DestOffset are cut off before comparing, so nothing is required of
        // them here.
        EXPECT_EQ(dest.Bytes(r.destLenAfter).substr(static_cast<size_t>(r.destOffset)), r.written) << label;
        if (to == dtVarBytes || to == dtExtVarBytes) {
          // The length word covers the gap before DestOffset as well, so it equals DestLen and not
          // the number of bytes copied.
          EXPECT_EQ(dest.VarLength(), r.destLenAfter) << label;
        }
      }
}

TEST(ConvertBytes, BytesToVariantArray) {
  for (uint16_t from : kByteTypes)
    for (int32_t offset : {0, 2, 5}) {
      TBytesValue source(from, "\1\2\3\4\5");
      TVariantSlot variant;
      TConvertInfo info;
      source.Fill(info);
      info.SourceOffset = offset;
      info.Dest = variant.Slot();
      const std::string label = DataTypeName(from) + " offset " + std::to_string(offset);
      ASSERT_EQ(Convert(from, dtVariant, info), csSuccess) << label;
      ASSERT_TRUE(variant.Value().IsArray()) << label;
      EXPECT_EQ(variant.Value().ElementType(), varByte) << label;
      EXPECT_EQ(variant.Value().Bound(1).LowBound, 0) << label;
      EXPECT_EQ(variant.Value().Bound(1).HighBound, 4 - offset) << label;
      const TBytes data = variant.Value().AsBytes();
      EXPECT_EQ(std::string(data.begin(), data.end()), std::string("\1\2\3\4\5").substr(offset)) << label;
      // SourceLen is also an output here: it comes back as the number of bytes that went into the
      // array.
      EXPECT_EQ(info.SourceLen, 5 - offset) << label;
    }
}

TEST(ConvertBytes, BytesToBlob) {
  // A destLen of 0 sets no limit. At offset 0 the old content is replaced, so a limit of 4 leaves
  // just "0123". At a later offset the bytes are laid over the old ones and the tail stays: limit
  // 5 at offset 3 has room for two bytes, giving "ABC01FGHIJKL".
  struct Row {
    int32_t destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    std::string_view content;  // the blob afterwards (it held "ABCDEFGHIJKL")
  } rows[] = {
      {0, 0, false, csSuccess, "0123456789"},
      {0, 4, false, csBinaryTruncated, "ABCDEFGHIJKL"},
      {0, 4, true, csBinaryTruncated, "0123"},
      {3, 0, false, csSuccess, "ABC0123456789"},
      {3, 5, true, csBinaryTruncated, "ABC01FGHIJKL"},
  };
  for (const Row& r : rows)
    for (uint16_t from : kByteTypes) {
      TBytesValue source(from, "0123456789");
      TBlobSlot blob;
      // Twelve bytes, two more than the source, so that a tail left standing after a full
      // replacement would show.
      blob.Blob().Write(0, 12, "ABCDEFGHIJKL");
      TConvertInfo info;
      source.Fill(info);
      info.Dest = blob.Slot();
      info.DestOffset = r.destOffset;
      info.DestLen = r.destLen;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = DataTypeName(from) + " offset " + std::to_string(r.destOffset) + " limit " +
                                std::to_string(r.destLen);
      EXPECT_EQ(Convert(from, dtBlob, info), r.status) << label;
      EXPECT_EQ(blob.Content(), r.content) << label;
      // A conversion that wrote to the blob must have kept its earlier state for a rollback;
      // nothing is asked of a refused one.
      if (r.status == csSuccess || r.ignore) {
        EXPECT_TRUE(blob.Blob().HasRollback()) << label;
      }
    }
}

// The stored length is signed and at most 32767.  Words 0x8000-0xFFFF
// (negative) are refused with csInvalidBinaryValue: nothing is written, or,
// with errors ignored, the value converts as empty.  Read as unsigned they
// would send the copies past the four bytes the value holds.
TEST(ConvertBytes, NegativeStoredLengthIsRefused) {
  constexpr uint16_t kTextAndByteTypes[] = {dtString, dtExtString, dtWideString, dtExtWideString,
                                            dtBytes,  dtVarBytes,  dtExtBytes,   dtExtVarBytes};
  for (uint16_t from : {dtVarBytes, dtExtVarBytes})
    for (uint16_t word : {0x8000, 0xC000, 0xFFFF})
      for (bool ignore : {false, true}) {
        TBytesValue source(from, "ABCD");
        source.SetLengthWord(word);
        const std::string label = DataTypeName(from) + " length word " + std::to_string(word) +
                                  (ignore ? " ignoring errors" : "") + " -> ";
        // Makes a fresh info for each conversion, since Convert changes fields such as DestLen and
        // a leftover value would affect the next call.
        auto infoFor = [&](void* dest, int32_t destLen) {
          TConvertInfo info;
          source.Fill(info);
          info.Dest = dest;
          info.DestLen = destLen;
          info.IgnoreConvertErrors = ignore;
          return info;
        };

        for (uint16_t to : kTextAndByteTypes) {
          TTextDest dest(to, 16);
          TConvertInfo info = infoFor(nullptr, 16);
          dest.Fill(info);
          EXPECT_EQ(Convert(from, to, info), csInvalidBinaryValue) << label << DataTypeName(to);
          if (ignore) {
            EXPECT_EQ(info.DestLen, 0) << label << DataTypeName(to);
          } else {
            EXPECT_TRUE(dest.Untouched()) << label << DataTypeName(to);
          }
        }

        int32_t number = 7;
        TConvertInfo info = infoFor(&number, 0);
        EXPECT_EQ(Convert(from, dtInt32, info), csInvalidBinaryValue) << label << "dtInt32";
        // The number stays 7 in both modes: an empty value has no four bytes to copy, so ignoring
        // the error writes nothing to this destination.
        EXPECT_EQ(number, 7) << label << "dtInt32";

        TBlobSlot blob;
        blob.Blob().Write(0, 3, "old");
        info = infoFor(blob.Slot(), 0);
        EXPECT_EQ(Convert(from, dtBlob, info), csInvalidBinaryValue) << label << "dtBlob";
        EXPECT_EQ(blob.Content(), ignore ? "" : "old") << label << "dtBlob";

        TVariantSlot variant;
        // The integer put in beforehand tells the outcomes apart: it survives a refusal, while
        // ignoring the error replaces it with an empty byte array.
        variant.Value() = TVariant(int32_t{7});
        info = infoFor(variant.Slot(), 0);
        EXPECT_EQ(Convert(from, dtVariant, info), csInvalidBinaryValue) << label << "dtVariant";
        if (ignore) {
          EXPECT_TRUE(variant.Value().IsArray()) << label << "dtVariant";
          EXPECT_TRUE(variant.Value().AsBytes().empty()) << label << "dtVariant";
        } else {
          EXPECT_FALSE(variant.Value().IsArray()) << label << "dtVariant";
        }

        char guid[40];
        std::memset(guid, 'x', sizeof guid);
        info = infoFor(guid, 38);
        EXPECT_EQ(Convert(from, dtGuid, info), csInvalidBinaryValue) << label << "dtGuid";
        EXPECT_EQ(std::string_view(guid, 38),
                  ignore ? "{00000000-0000-0000-0000-000000000000}" : std::string(38, 'x'))
            << label << "dtGuid";
      }
}

// 32767, the largest length, is a whole value.
TEST(ConvertBytes, LargestStoredLengthIsWhole) {
  // The word 0x7FFF is the last one before the sign bit, so it must not be caught by the check for
  // negative lengths.
  const std::string bytes(32767, 'b');
  for (uint16_t from : {dtVarBytes, dtExtVarBytes}) {
    TBytesValue source(from, bytes);
    TBlobSlot blob;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = blob.Slot();
    EXPECT_EQ(Convert(from, dtBlob, info), csSuccess) << DataTypeName(from);
    EXPECT_EQ(blob.Content(), bytes) << DataTypeName(from);
  }
}

// A heap slot without a buffer holds an empty value.
TEST(ConvertBytes, EmptyHeapSlotIsNoBytes) {
  for (uint16_t from : {dtExtBytes, dtExtVarBytes}) {
    void* slot = nullptr;
    TTextDest dest(dtString, 8);
    TConvertInfo info;
    // Source is the address of a null pointer, as for any heap form; it is not null itself.
    info.Source = &slot;
    info.SourceLen = 0;
    dest.Fill(info);
    info.DestLen = 8;
    EXPECT_EQ(Convert(from, dtString, info), csSuccess) << DataTypeName(from);
    EXPECT_EQ(info.DestLen, 0);
    int32_t value = 7;
    // The same info is reused with another destination. No bytes are a valid text but not a valid
    // integer, so this call fails and leaves the 7.
    info.Dest = &value;
    EXPECT_EQ(Convert(from, dtInt32, info), csInvalidBinaryValue) << DataTypeName(from);
    EXPECT_EQ(value, 7);
  }
}

}  // namespace
}  // namespace kx
