// The converters of the variant and GUID sources.  GUID bytes come from the
// table made with Python's uuid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvertTestSupport.h"
#include "TextConvertVectors.h"
#include "core/KxBcdVariant.h"
#include "core/KxDateTime.h"

namespace kx {
namespace {

using namespace kx::testing;
using namespace kx::textvectors;

// A variant source slot.
class TVariantSource {
 public:
  // The slot lives inside this object and Fill hands out a pointer to it, so a source must outlive
  // each Convert call made with a record it filled.
  explicit TVariantSource(TVariant value) { FSlot.Value() = std::move(value); }
  void Fill(TConvertInfo& info) { info.Source = FSlot.Slot(); }

 private:
  TVariantSlot FSlot;
};

// Two failures are kept apart. A number that was read but does not fit gives csValueOutOfRange,
// and with errors ignored the nearest bound is stored: 300 to dtInt8 stores 127, -5 to dtUInt8
// stores 0. A value that cannot be read as an integer at all gives csInvalidIntegerValue and
// stores 0. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A dtUInt32 target
// reads 4294967296 and clamps it, while dtInt8 and dtInt32 refuse 5000000000 as unreadable.
TEST(ConvertVariants, VariantToIntegers) {
  struct Row {
    TVariant value;
    uint16_t to;
    bool ignore;
    TConvertStatus status;
    // False means the destination must keep its filler; in this table that is each failing row
    // that does not ignore errors.
    bool written;
    // Holds the bit pattern for unsigned targets too, so the largest uint64_t is written here as
    // -1.
    int64_t expected;
  } rows[] = {
      {TVariant(int32_t{300}), dtInt8, false, csValueOutOfRange, false, 0},
      {TVariant(int32_t{300}), dtInt8, true, csValueOutOfRange, true, 127},
      {TVariant(int32_t{-300}), dtInt8, true, csValueOutOfRange, true, -128},
      {TVariant(int32_t{-5}), dtUInt8, true, csValueOutOfRange, true, 0},
      {TVariant(int32_t{70000}), dtUInt16, true, csValueOutOfRange, true, 65535},
      {TVariant(int64_t{4294967296}), dtUInt32, true, csValueOutOfRange, true, 4294967295},
      {TVariant(int64_t{4294967295}), dtUInt32, false, csSuccess, true, 4294967295},
      {TVariant(int64_t{-1}), dtUInt32, true, csValueOutOfRange, true, 0},
      {TVariant("not a number"), dtInt32, false, csInvalidIntegerValue, false, 0},
      {TVariant("not a number"), dtInt32, true, csInvalidIntegerValue, true, 0},
      {TVariant("42"), dtInt16, false, csSuccess, true, 42},
      {TVariant(2.5), dtInt32, false, csSuccess, true, 2},
      {TVariant(3.5), dtInt64, false, csSuccess, true, 4},
      {TVariant(true), dtInt32, false, csSuccess, true, -1},
      // The 32-bit conversion refuses what 32 bits cannot hold.
      {TVariant(int64_t{5000000000}), dtInt8, false, csInvalidIntegerValue, false, 0},
      {TVariant(int64_t{5000000000}), dtInt32, true, csInvalidIntegerValue, true, 0},
      {TVariant(int64_t{5000000000}), dtInt64, false, csSuccess, true, 5000000000},
      {TVariant(uint64_t{18446744073709551615u}), dtUInt64, false, csSuccess, true, -1},
      {TVariant(uint64_t{18446744073709551615u}), dtInt64, false, csInvalidIntegerValue, false, 0},
      {TVariant(1.5e19), dtUInt64, false, csSuccess, true, static_cast<int64_t>(15000000000000000000u)},
      {TVariant(int32_t{-1}), dtUInt64, true, csInvalidIntegerValue, true, 0},
      {TVariant::Null(), dtInt32, false, csInvalidIntegerValue, false, 0},
  };
  for (const Row& r : rows) {
    TVariantSource source(r.value);
    // The filler shows both a write that should not happen and one that runs past the target's
    // width.
    int64_t dest = 0x5A5A5A5A5A5A5A5A;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &dest;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = VarTypeName(r.value.VarType()) + " -> " + DataTypeName(r.to) +
                              (r.ignore ? " ignoring errors" : "");
    EXPECT_EQ(Convert(dtVariant, r.to, info), r.status) << label;
    // Width in bytes of the target integer; types not named here take 8.
    const size_t n = r.to == dtInt8 || r.to == dtUInt8 ? 1 : r.to == dtInt16 || r.to == dtUInt16 ? 2
                     : r.to == dtInt32 || r.to == dtUInt32 ? 4 : 8;
    int64_t untouched = 0x5A5A5A5A5A5A5A5A;
    int64_t expected = untouched;
    // Only the first n bytes are replaced, which are the low ones on a little-endian machine. For
    // 300 clamped to dtInt8 the whole expected value is 0x5A5A5A5A5A5A5A7F, so a converter that
    // wrote four bytes would fail.
    if (r.written) std::memcpy(&expected, &r.expected, n);
    EXPECT_EQ(dest, expected) << label;
  }
}

TEST(ConvertVariants, VariantToFloatsDecimalsAndBoolean) {
  {
    // dtBCD is an int64_t scaled by 10000. 12.34567 becomes 123456.7, and the digits past the
    // fourth place are cut, not rounded, which gives 123456 and not 123457. Without
    // IgnoreConvertErrors the 7 stays.
    TVariantSource source(TVariant(12.34567));
    int64_t bcd = 7;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &bcd;
    EXPECT_EQ(Convert(dtVariant, dtBCD, info), csFractionTruncated);
    EXPECT_EQ(bcd, 7);
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert(dtVariant, dtBCD, info), csFractionTruncated);
    EXPECT_EQ(bcd, 123456);
  }
  {
    // Unreadable text with errors ignored stores 0 over the 7, but the status still reports the
    // failure.
    TVariantSource source(TVariant("abc"));
    int64_t bcd = 7;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &bcd;
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert(dtVariant, dtBCD, info), csInvalidNumericValue);
    EXPECT_EQ(bcd, 0);
  }
  {
    TVariantSource source(TVariant(12.5));
    TBcd packed{};
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &packed;
    ASSERT_EQ(Convert(dtVariant, dtFMTBCD, info), csSuccess);
    EXPECT_EQ(BcdToStr(packed), "12.5");
  }
  // Both targets receive a double here. 2.75 is exact in binary, so plain equality is enough.
  for (uint16_t to : {dtFloat, dtCurrency}) {
    TVariantSource source(TVariant("2.75"));
    double value = 0;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &value;
    ASSERT_EQ(Convert(dtVariant, to, info), csSuccess);
    EXPECT_EQ(value, 2.75);
  }
  {
    TVariantSource source(TVariant(int32_t{3}));
    float single = 0;
    uint8_t extended[10] = {};
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &single;
    ASSERT_EQ(Convert(dtVariant, dtSingle, info), csSuccess);
    EXPECT_EQ(single, 3.0f);
    info.Dest = extended;
    ASSERT_EQ(Convert(dtVariant, dtExtended, info), csSuccess);
    // Copying ten bytes into a long double works only where that type keeps the 80-bit extended
    // format in its first ten bytes. The variable starts at zero so that the bytes beyond those
    // ten are set as well.
    long double value = 0;
    std::memcpy(&value, extended, 10);
    EXPECT_EQ(value, 3.0L);
  }
  {
    // Null is an error for a number, unlike for text and bytes, where it converts to an empty
    // value with csSuccess.
    TVariantSource source(TVariant::Null());
    double value = 9;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &value;
    EXPECT_EQ(Convert(dtVariant, dtFloat, info), csInvalidNumericValue);
    EXPECT_EQ(value, 9);
  }
  // True is stored as -1 in 16 bits, and a nonzero number such as 2.5 counts as true. Errors are
  // ignored for the whole table, so "maybe" reports its status and still stores 0.
  struct BoolRow {
    TVariant value;
    TConvertStatus status;
    int16_t expected;
  } bools[] = {{TVariant(true), csSuccess, -1}, {TVariant(int32_t{0}), csSuccess, 0},
               {TVariant("False"), csSuccess, 0}, {TVariant(2.5), csSuccess, -1},
               {TVariant("maybe"), csInvalidBooleanValue, 0}};
  for (const BoolRow& r : bools) {
    TVariantSource source(r.value);
    // 5 is neither of the two stored values, so a converter that wrote nothing would be noticed
    // even where 0 is expected.
    int16_t dest = 5;
    TConvertInfo info;
    source.Fill(info);
    info.Dest = &dest;
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert(dtVariant, dtBoolean, info), r.status) << VarTypeName(r.value.VarType());
    EXPECT_EQ(dest, r.expected) << VarTypeName(r.value.VarType());
  }
}

// Each target has its own unit: dtDate an int32_t day number, dtTime an int32_t of milliseconds
// since midnight, dtDateTime a double of milliseconds that joins both. 10:30:15.250 is 36000000 +
// 1800000 + 15000 + 250 = 37815250. Losing either part counts as csDataTruncated, so a date with a
// time fails for dtDate and for dtTime, while a bare date or a bare time passes.
TEST(ConvertVariants, VariantToDatesAndTimes) {
  const double withTime = EncodeDate(2024, 2, 29) + EncodeTime(10, 30, 15, 250);
  const int32_t day = 738945;  // Python: date(2024, 2, 29).toordinal()
  struct Row {
    TVariant value;
    uint16_t to;
    bool ignore;
    TConvertStatus status;
    bool written;
    // A double holds all three target forms exactly: the largest value, 738945 * 86400000 +
    // 37815250, is far below 2 to the 53rd.
    double expected;
  } rows[] = {
      {TVariant::FromDate(withTime), dtDate, false, csDataTruncated, false, 0},
      {TVariant::FromDate(withTime), dtDate, true, csDataTruncated, true, day},
      {TVariant::FromDate(EncodeDate(2024, 2, 29)), dtDate, false, csSuccess, true, day},
      {TVariant::FromDate(withTime), dtTime, false, csDataTruncated, false, 0},
      {TVariant::FromDate(withTime), dtTime, true, csDataTruncated, true, 37815250},
      {TVariant::FromDate(EncodeTime(10, 30, 15, 250)), dtTime, false, csSuccess, true, 37815250},
      {TVariant::FromDate(withTime), dtDateTime, false, csSuccess, true, day * 86400000.0 + 37815250},
      {TVariant("not a date"), dtDateTime, true, csInvalidDateTimeValue, true, 0},
      {TVariant("not a date"), dtDate, false, csInvalidDateTimeValue, false, 0},
  };
  for (const Row& r : rows) {
    TVariantSource source(r.value);
    uint8_t dest[8];
    std::memset(dest, 0xAA, sizeof dest);
    TConvertInfo info;
    source.Fill(info);
    info.Dest = dest;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = VarTypeName(r.value.VarType()) + " -> " + DataTypeName(r.to) +
                              (r.ignore ? " ignoring errors" : "");
    EXPECT_EQ(Convert(dtVariant, r.to, info), r.status) << label;
    if (!r.written) {
      // Only the first byte is looked at, which is enough to notice a stored value only if its low
      // byte is not 0xAA.
      EXPECT_EQ(dest[0], 0xAA) << label;
    } else if (r.to == dtDateTime) {
      double value;
      // The bytes are copied out because dest is a plain byte array with no promise of alignment
      // for a double.
      std::memcpy(&value, dest, 8);
      EXPECT_EQ(value, r.expected) << label;
    } else {
      int32_t value;
      std::memcpy(&value, dest, 4);
      EXPECT_EQ(value, static_cast<int32_t>(r.expected)) << label;
    }
  }
}

// Each value goes to each text type. Null and an unassigned variant both give empty text with
// csSuccess, and a boolean gives its word, not -1.
TEST(ConvertVariants, VariantToText) {
  struct Row {
    TVariant value;
    std::u16string_view text;
  } rows[] = {
      {TVariant::Null(), u""},
      {TVariant(), u""},
      {TVariant(int32_t{-42}), u"-42"},
      {TVariant(true), u"True"},
      {TVariant(u"w\u00E9de"), u"w\u00E9de"},
      {TVariant(AnsiString("plain")), u"plain"},
      {TVariant(2.5), u"2.5"},
  };
  for (const Row& r : rows)
    for (uint16_t to : kTextTypes) {
      TVariantSource source(r.value);
      TTextDest dest(to, 16);
      TConvertInfo info;
      source.Fill(info);
      dest.Fill(info);
      // DestLen goes in as the room available and comes back as the length stored, so it has to be
      // set anew before each call.
      info.DestLen = 16;
      const std::string label = VarTypeName(r.value.VarType()) + " -> " + DataTypeName(to);
      ASSERT_EQ(Convert(dtVariant, to, info), csSuccess) << label;
      const bool wide = IsWideTextType(to);
      // Both forms are compared as raw bytes, the wide one as UTF-16 and the other as UTF-8.
      const std::string expected = wide ? std::string(reinterpret_cast<const char*>(r.text.data()), r.text.size() * 2)
                                        : Utf16ToUtf8(r.text);
      // Lengths count units of the target type. The word with the accented letter is 4 units in a
      // wide type (8 bytes) but 5 in an 8-bit one, because that letter takes two bytes in UTF-8.
      const int32_t units = static_cast<int32_t>(expected.size() / (wide ? 2 : 1));
      EXPECT_EQ(info.DestLen, units) << label;
      EXPECT_EQ(dest.Bytes(units), expected) << label;
    }
  // SourceOffset and truncation follow the copy rule.
  TVariantSource source(TVariant(u"abcdef"));
  TTextDest dest(dtString, 8);
  TConvertInfo info;
  source.Fill(info);
  dest.Fill(info);
  // The offset is taken off before the room is compared: "abcdef" from 2 leaves "cdef", four
  // characters for a room of three. That fails and writes nothing, or stores "cde" when errors are
  // ignored.
  info.SourceOffset = 2;
  info.DestLen = 3;
  EXPECT_EQ(Convert(dtVariant, dtString, info), csStringTruncated);
  EXPECT_TRUE(dest.Untouched());
  info.IgnoreConvertErrors = true;
  info.DestLen = 3;
  EXPECT_EQ(Convert(dtVariant, dtString, info), csStringTruncated);
  EXPECT_EQ(dest.Bytes(3), "cde");
  // A variant without a text form.
  TVariantSource array(TVariant::FromBytes({1, 2}));
  TTextDest other(dtWideString, 8);
  TConvertInfo refused;
  array.Fill(refused);
  other.Fill(refused);
  refused.DestLen = 8;
  EXPECT_EQ(Convert(dtVariant, dtWideString, refused), csInvalidDataMapping);
  EXPECT_TRUE(other.Untouched());
  // Ignoring errors changes the status itself here: the variant then counts as empty text and the
  // call succeeds, whereas a truncation still returns its status.
  refused.IgnoreConvertErrors = true;
  EXPECT_EQ(Convert(dtVariant, dtWideString, refused), csSuccess);
  EXPECT_EQ(refused.DestLen, 0);
}

TEST(ConvertVariants, VariantToBytes) {
  {
    // Five bytes into a room of three: the stored length must be that of the cut data, 3, and not
    // that of the source.
    TVariantSource source(TVariant::FromBytes({1, 2, 3, 4, 5}));
    TTextDest dest(dtVarBytes, 8);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    info.DestLen = 3;
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert(dtVariant, dtVarBytes, info), csBinaryTruncated);
    EXPECT_EQ(dest.VarLength(), 3);
    EXPECT_EQ(dest.Bytes(3), "\1\2\3");
  }
  for (uint16_t to : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes}) {
    TVariantSource source(TVariant::Null());
    TTextDest dest(to, 8);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    // With no bytes to copy, the reported length equals the offset, 2, and the destination is left
    // alone.
    info.DestOffset = 2;
    info.DestLen = 8;
    EXPECT_EQ(Convert(dtVariant, to, info), csSuccess) << DataTypeName(to);
    EXPECT_EQ(info.DestLen, 2) << DataTypeName(to);
    EXPECT_TRUE(dest.Untouched()) << DataTypeName(to);
  }
  {
    // An 8-bit text gives its characters and the zero after them.
    TVariantSource source(TVariant(AnsiString("abc")));
    TTextDest dest(dtExtBytes, 8);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    // The source counts as four bytes, "abc" and its zero, so starting at 1 leaves three.
    info.SourceOffset = 1;
    info.DestLen = 8;
    ASSERT_EQ(Convert(dtVariant, dtExtBytes, info), csSuccess);
    EXPECT_EQ(info.DestLen, 3);
    // The explicit length keeps the final zero in the comparison; without it the view would end
    // after "bc".
    EXPECT_EQ(dest.Bytes(3), std::string_view("bc\0", 3));
  }
  {
    // The integer is passed on as its bytes in memory, which on a little-endian machine run 1, 2,
    // 3, 4.
    TVariantSource source(TVariant(int32_t{0x04030201}));
    TBlobSlot blob;
    // The old content is longer than the new, so the check also proves that the blob is replaced
    // and not just overwritten at its start.
    blob.Blob().Write(0, 6, "xxxxxx");
    TConvertInfo info;
    source.Fill(info);
    info.Dest = blob.Slot();
    ASSERT_EQ(Convert(dtVariant, dtBlob, info), csSuccess);
    EXPECT_EQ(blob.Content(), "\1\2\3\4");
    EXPECT_EQ(info.DestLen, 4);
  }
  {
    // A kind without a byte form.
    TVariantSource source(MakeBcdVariant(StrToBcd("1.5")));
    TTextDest dest(dtBytes, 8);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    info.DestLen = 8;
    EXPECT_EQ(Convert(dtVariant, dtBytes, info), csInvalidDataMapping);
    EXPECT_TRUE(dest.Untouched());
  }
}

// GUID text to bytes and back, against Python's uuid.
TEST(ConvertVariants, GuidTextToBytes) {
  for (const GuidBytesRow& r : kGuidBytesRows)
    for (uint16_t to : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes}) {
      const std::string text(r.guid);
      TTextDest dest(to, 20);
      TConvertInfo info;
      info.Source = text.c_str();
      // 38 is the length of the braced form: 32 hex digits, 4 hyphens and 2 braces. It yields 16
      // bytes.
      info.SourceLen = 38;
      dest.Fill(info);
      info.DestLen = 20;
      ASSERT_EQ(Convert(dtGuid, to, info), csSuccess) << text << " -> " << DataTypeName(to);
      EXPECT_EQ(HexText(dest.Bytes(16)), HexText(r.bytes)) << text << " -> " << DataTypeName(to);
      EXPECT_EQ(info.DestLen, 16) << DataTypeName(to);
      // Only the variable-length types carry a length of their own next to the data; for the fixed
      // ones DestLen alone reports it.
      if (to == dtVarBytes || to == dtExtVarBytes) {
        EXPECT_EQ(dest.VarLength(), 16) << DataTypeName(to);
      }
    }
  const std::string zero = "{00000000-0000-0000-0000-000000000000}";
  // Eight bytes of room are too few for a GUID's 16. dtVarBytes then has length 0 whether or not
  // errors are ignored, unlike the variant source, which keeps the part that fits. dtBytes keeps
  // its filler unless errors are ignored.
  for (bool ignore : {false, true}) {
    TTextDest dest(dtVarBytes, 20);
    TConvertInfo info;
    info.Source = zero.c_str();
    info.SourceLen = 38;
    dest.Fill(info);
    info.DestLen = 8;
    info.IgnoreConvertErrors = ignore;
    EXPECT_EQ(Convert(dtGuid, dtVarBytes, info), csBinaryTruncated);
    EXPECT_EQ(dest.VarLength(), 0);
    TTextDest bytes(dtBytes, 20);
    bytes.Fill(info);
    EXPECT_EQ(Convert(dtGuid, dtBytes, info), csBinaryTruncated);
    EXPECT_EQ(bytes.Bytes(8), ignore ? std::string(8, '\0') : std::string(8, 'x'));
  }
  TTextDest heap(dtExtVarBytes, 20);
  TConvertInfo info;
  info.Source = zero.c_str();
  info.SourceLen = 38;
  heap.Fill(info);
  info.DestLen = 8;
  // Errors are not ignored in this record, and the destination must be left entirely as it was.
  EXPECT_EQ(Convert(dtGuid, dtExtVarBytes, info), csBinaryTruncated);
  EXPECT_TRUE(heap.Untouched());
}

TEST(ConvertVariants, GuidToText) {
  const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  for (uint16_t to : kTextTypes)
    for (int32_t sourceLen : {38, -1}) {
      TTextDest dest(to, 40);
      TConvertInfo info;
      info.Source = guid.c_str();
      info.SourceLen = sourceLen;
      dest.Fill(info);
      info.DestLen = 40;
      const std::string label = DataTypeName(to) + " length " + std::to_string(sourceLen);
      ASSERT_EQ(Convert(dtGuid, to, info), csSuccess) << label;
      // A negative length is measured only into 8-bit text.
      const int32_t units = sourceLen < 0 && IsWideTextType(to) ? 0 : 38;
      EXPECT_EQ(info.DestLen, units) << label;
      // The temporary UTF-16 string lives until the end of this full expression, long enough for
      // its bytes to be copied into expected.
      const std::string expected =
          IsWideTextType(to) ? std::string(reinterpret_cast<const char*>(Utf8ToUtf16(guid).data()), units * 2)
                             : guid.substr(0, units);
      EXPECT_EQ(dest.Bytes(units), expected) << label;
    }
  for (bool ignore : {false, true}) {
    TTextDest dest(dtString, 40);
    TConvertInfo info;
    info.Source = guid.c_str();
    info.SourceLen = 38;
    dest.Fill(info);
    info.DestLen = 10;
    info.IgnoreConvertErrors = ignore;
    EXPECT_EQ(Convert(dtGuid, dtString, info), csStringTruncated);
    if (ignore) {
      // The zero is stored after the ten characters that DestLen allows, so the buffer needs room
      // for DestLen + 1 bytes. The text kept is "{6F9619FF-".
      EXPECT_EQ(dest.Bytes(11), guid.substr(0, 10) + '\0');
    } else {
      EXPECT_TRUE(dest.Untouched());
    }
  }
}

}  // namespace
}  // namespace kx
