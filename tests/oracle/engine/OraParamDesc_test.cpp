// The Oracle parameter descriptor's storage: item sizes per data type,
// indicators, lengths, value objects, growing text and bytes, and the life
// cycle of its buffers.  Item sizes are worked out by hand from what the
// call interface binds (a zero-terminated text item, a 7-byte DATE, a 22-byte
// NUMBER, an 8-byte descriptor address); DATE bytes from Oracle's DATE
// layout (century + 100, year of century + 100, month, day, hour + 1,
// minute + 1, second + 1); date-time doubles from Python's datetime as days
// since 1899-12-30 (a negative value's fraction counting forward from its
// date part).
#include "oracle/engine/OraParamDesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraValues.h"

namespace kx {
namespace {

// Each row gives the expected item size for a single value and for an array. Zero-terminated text
// takes Size + 1 characters, and a size of 0 counts as 1: a dtString of 10 needs 11 bytes and one
// of 0 needs 2, while a dtWideString doubles that, (10 + 1) * 2 = 22 and (0 + 1) * 2 = 4. Byte
// types have no terminator. Types held in value objects have size 0 as a single value and take
// slots only in an array, 22 bytes for a NUMBER or 8 for a descriptor address.
TEST(OraParamDesc, ItemSizeByDataType) {
  struct TRow {
    uint16_t DataType;
    int32_t Size;
    int32_t Single, Array;  // -1: refused
  };
  const TRow rows[] = {
      {dtString, 10, 11, 11},
      {dtString, 0, 2, 2},
      {dtFixedChar, 4, 5, 5},
      {dtWideString, 10, 22, 22},
      {dtWideString, 0, 4, 4},
      {dtFixedWideChar, 3, 8, 8},
      {dtInt8, 0, 1, 1},
      {dtUInt8, 0, 1, 1},
      {dtInt16, 0, 2, 2},
      {dtUInt16, 0, 2, 2},
      {dtInt32, 0, 4, 4},
      {dtUInt32, 0, 4, 4},
      {dtSingle, 0, 4, 4},
      {dtBoolean, 0, 4, 4},
      {dtFloat, 0, 8, 8},
      {dtCurrency, 0, 8, 8},
      {dtExtended, 0, 10, 10},
      {dtDate, 0, 7, 7},
      {dtTime, 0, 7, 7},
      {dtDateTime, 0, 7, 7},
      {dtBytes, 16, 16, 16},
      {dtVarBytes, 5, 5, 5},
      {dtInt64, 0, 0, 22},
      {dtUInt64, 0, 0, 22},
      {dtBCD, 0, 0, 22},
      {dtFMTBCD, 0, 0, 22},
      {dtNumber, 0, 0, 22},
      {dtSQLTimeStamp, 0, 0, 8},
      {dtBlob, 0, 0, 8},
      {dtMemo, 0, 0, 8},
      {dtWideMemo, 0, 0, 8},
      {dtOraBlob, 0, 0, 8},
      {dtOraClob, 0, 0, 8},
      {dtWideOraClob, 0, 0, 8},
      {dtBFile, 0, 0, 8},
      {dtCFile, 0, 0, 8},
      {dtTimeStamp, 0, 0, 8},
      {dtTimeStampTZ, 0, 0, 8},
      {dtTimeStampLTZ, 0, 0, 8},
      {dtIntervalYM, 0, 0, 8},
      {dtIntervalDS, 0, 0, 8},
      {dtObject, 0, 0, 0},
      {dtReference, 0, 0, 0},
      {dtArray, 0, 0, 0},
      {dtTable, 0, 0, 0},
      {dtCursor, 0, 0, 0},
      {dtXML, 0, 0, 0},
      {dtLabel, 0, 0, 0},
      {dtAnyData, 0, 0, 0},
      {dtExtString, 5, -1, -1},
      {dtExtWideString, 5, -1, -1},
      {dtSQLTimeStampOffset, 0, -1, -1},
      {dtExtBytes, 5, -1, -1},
      {dtExtVarBytes, 5, -1, -1},
      {dtVariant, 0, -1, -1},
      {dtGuid, 0, -1, -1},
      {dtUndefined, 0, -1, -1},
      {dtRowId, 0, -1, -1},
      {dtURowId, 0, -1, -1},
      {dtNumberFloating, 0, -1, -1},
      {dtBinaryDouble, 0, -1, -1},
      {dtNClob, 0, -1, -1},
  };
  for (const TRow& row : rows) {
    // The trace names the row, because the two expectations below report only the sizes that
    // differ.
    SCOPED_TRACE(testing::Message() << "data type " << row.DataType << " size " << row.Size);
    EXPECT_EQ(TOraParamDesc::ItemSizeOf(row.DataType, row.Size, false), row.Single);
    EXPECT_EQ(TOraParamDesc::ItemSizeOf(row.DataType, row.Size, true), row.Array);
  }
}

// Every scalar and text type: three items at ItemSize strides, all null at
// first; a present item reads as present, and null again clears it.
TEST(OraParamDesc, ArrayBuffersAndIndicators) {
  struct TRow {
    uint16_t DataType;
    int32_t Size;
    int32_t ItemSize;
    bool HasValueLen;
  };
  // The item size of a text row includes the terminator, so dtWideString of 6 gives (6 + 1) * 2 =
  // 14. HasValueLen is true just for the text and byte rows, whose values can be shorter than
  // their item.
  const TRow rows[] = {
      {dtString, 6, 7, true},    {dtFixedChar, 2, 3, true},  {dtWideString, 6, 14, true}, {dtBytes, 9, 9, true},
      {dtVarBytes, 9, 9, true},  {dtInt8, 0, 1, false},      {dtInt16, 0, 2, false},      {dtInt32, 0, 4, false},
      {dtUInt32, 0, 4, false},   {dtSingle, 0, 4, false},    {dtBoolean, 0, 4, false},    {dtFloat, 0, 8, false},
      {dtCurrency, 0, 8, false}, {dtExtended, 0, 10, false}, {dtDateTime, 0, 7, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "data type " << row.DataType);
    TOraParamDesc param;
    param.SetDataType(row.DataType);
    param.SetSize(row.Size);
    param.SetArraySize(3);
    param.AllocBuffer();
    ASSERT_TRUE(param.GetAllocated());
    EXPECT_EQ(param.GetItemSize(), row.ItemSize);
    EXPECT_EQ(param.GetHasValueLen(), row.HasValueLen);
    // The length array exists only for types with a variable length; for the scalar rows the
    // pointer is null, so code that reads lengths has to check GetHasValueLen or the pointer
    // first.
    EXPECT_EQ(param.GetValueLens() != nullptr, row.HasValueLen);
    // Items lie back to back with no padding between them: for dtString of 6, item 2 starts 2 * 7
    // = 14 bytes after item 0. A bind that passes ItemSize as its stride depends on this.
    EXPECT_EQ(param.GetItemBuffer(2) - param.GetItemBuffer(0), 2 * row.ItemSize);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(param.GetItemNull(i));
      // An indicator of -1 means null and 0 means present, the convention of the Oracle call
      // interface. The raw array is checked next to GetItemNull because a bind reads the array and
      // not the method.
      EXPECT_EQ(param.GetIndicatorPtr()[i], -1);
    }
    param.SetItemNull(1, false);
    EXPECT_EQ(param.GetIndicator(1), 0);
    EXPECT_FALSE(param.GetItemNull(1));
    EXPECT_TRUE(param.GetItemNull(0));
    param.SetItemNull(1, true);
    EXPECT_EQ(param.GetIndicator(1), -1);
    // Valid indexes for three items are 0 to 2. Both the getter and the setter check the range, so
    // 3 and -1 raise instead of touching memory outside the indicator array.
    EXPECT_THROW(param.GetItemNull(3), ERangeError);
    EXPECT_THROW(param.SetItemNull(-1, true), ERangeError);
  }
}

// A descriptor that has no data type and no buffers yet already has an array size of 1 and a
// readable indicator, which starts as null.
TEST(OraParamDesc, SingleValueUsesInlineIndicator) {
  TOraParamDesc param;
  EXPECT_EQ(param.GetArraySize(), 1);
  EXPECT_TRUE(param.GetReturningFlag());
  EXPECT_EQ(*param.GetIndicatorPtr(), -1);
  param.SetDataType(dtInt32);
  // No AllocBuffer call comes first: the setter allocates the buffer on demand and marks the item
  // present, which moves the indicator from -1 to 0.
  param.SetItemAsLargeInt(0, 7);
  EXPECT_FALSE(param.GetNull());
  EXPECT_EQ(*param.GetIndicatorPtr(), 0);
  param.SetNull(true);
  EXPECT_TRUE(param.GetNull());
  // Index 0 always passes; 1 on a single value does not.
  EXPECT_THROW(param.GetItemNull(1), ERangeError);
}

// The data type is accepted by SetDataType and refused only in AllocBuffer, so the error appears
// when storage is first needed. After the failure the descriptor still counts as not allocated.
TEST(OraParamDesc, UnknownDataTypeRefused) {
  for (const uint16_t type : {dtExtString, dtGuid, dtRowId, dtNClob, dtBinaryFloat}) {
    SCOPED_TRACE(type);
    TOraParamDesc param;
    param.SetDataType(type);
    try {
      param.AllocBuffer();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Calling rfind with position 0 can match only at the start of the string, so this is a
      // prefix test; whatever text follows the prefix is printed on failure but not compared.
      EXPECT_EQ(std::string(e.what()).rfind("Unknown data type", 0), 0u) << e.what();
    }
    EXPECT_FALSE(param.GetAllocated());
  }
}

// Null zeroes what the call interface would otherwise send.
TEST(OraParamDesc, NullClearsItemContent) {
  struct TRow {
    uint16_t DataType;
    size_t Zeroed;  // bytes set to zero by null
  };
  const TRow rows[] = {{dtInt32, 4}, {dtSingle, 4}, {dtFloat, 8}, {dtDateTime, 7}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.DataType);
    TOraParamDesc param;
    param.SetDataType(row.DataType);
    param.SetArraySize(2);
    param.AllocBuffer();
    // The item is filled with 0xAB so that the zeros found later must have been written by the
    // null call and cannot be left over from allocation.
    std::memset(param.GetItemBuffer(1), 0xAB, static_cast<size_t>(param.GetItemSize()));
    // A fresh item is already null. Marking it present first makes the next call a real change
    // from present to null.
    param.SetItemNull(1, false);
    param.SetItemNull(1, true);
    for (size_t i = 0; i < row.Zeroed; ++i) EXPECT_EQ(param.GetItemBuffer(1)[i], 0) << i;
  }
  TOraParamDesc text;
  text.SetDataType(dtString);
  text.SetSize(4);
  text.SetItemAsAnsiString(0, "abcd");
  text.SetNull(true);
  // For text, null writes a terminator to the first byte and sets the length to 0, so the old
  // value is gone whether a reader goes by terminator or by length.
  EXPECT_EQ(text.GetItemBuffer(0)[0], 0);
  EXPECT_EQ(text.GetValueLens()[0], 0);
}

TEST(OraParamDesc, ScalarsAreNativeLittleEndian) {
  struct TRow {
    uint16_t DataType;
    int64_t Value;
    std::vector<uint8_t> Bytes;
  };
  // The expected bytes are the two's complement value, lowest byte first: -2 is FE in one byte and
  // FE FF in two, and 0x1234 becomes 34 12. The boolean row stores 5 to show that a nonzero value
  // is normalised to 1 in a 4-byte item.
  const TRow rows[] = {
      {dtInt8, -2, {0xFE}},
      {dtUInt8, 200, {0xC8}},
      {dtInt16, -2, {0xFE, 0xFF}},
      {dtUInt16, 0x1234, {0x34, 0x12}},
      {dtInt32, 0x01020304, {0x04, 0x03, 0x02, 0x01}},
      {dtUInt32, 0xFFFFFFFE, {0xFE, 0xFF, 0xFF, 0xFF}},
      {dtBoolean, 5, {0x01, 0x00, 0x00, 0x00}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.DataType);
    TOraParamDesc param;
    param.SetDataType(row.DataType);
    param.SetItemAsLargeInt(0, row.Value);
    EXPECT_EQ(std::vector<uint8_t>(param.GetItemBuffer(0), param.GetItemBuffer(0) + row.Bytes.size()), row.Bytes);
    // Reading back must respect the sign of the type: the dtUInt32 item FE FF FF FF comes back as
    // 4294967294 and not as -2. The boolean returns the normalised 1, not the 5 that was stored.
    EXPECT_EQ(param.GetItemAsLargeInt(0), row.DataType == dtBoolean ? 1 : row.Value);
  }
  TOraParamDesc real;
  real.SetDataType(dtFloat);
  real.SetItemAsFloat(0, 0.1);
  // Exact comparison is right here, because the item holds the same 8-byte double that was passed
  // in and no conversion rounds it.
  EXPECT_EQ(real.GetItemAsFloat(0), 0.1);
}

// The fault: a longer text, byte or UTF-16 value grows the item
// size and keeps every item already stored; nothing is cut.
TEST(OraParamDesc, LongerValueGrowsAndKeepsOtherItems) {
  TOraParamDesc text;
  text.SetName("P");
  text.SetDataType(dtString);
  text.SetSize(3);
  text.SetArraySize(3);
  text.SetItemAsAnsiString(0, "abc");
  // A non-null handle is what makes the descriptor count as bound; the test needs only that, so
  // that the growth below has a bind to drop.
  text.SetBindHandle(reinterpret_cast<void*>(0x10));
  EXPECT_TRUE(text.GetBound());
  // Growing from size 3 to 10 widens the stride from 4 to 11 bytes, so item 1 moves from offset 4
  // to offset 11 and item 2 from 8 to 22. Stored items must therefore be carried over one by one
  // at the new stride; copying the old block as a whole would misplace all but the first.
  text.SetItemAsAnsiString(1, "abcdefghij");
  EXPECT_EQ(text.GetSize(), 10);
  EXPECT_EQ(text.GetItemSize(), 11);
  EXPECT_EQ(text.GetItemAsAnsiString(0), "abc");
  EXPECT_EQ(text.GetItemAsAnsiString(1), "abcdefghij");
  EXPECT_TRUE(text.GetItemNull(2));
  // Index 10 is the last byte of the 11-byte item, so the grown item still has room for its
  // terminator.
  EXPECT_EQ(text.GetItemBuffer(1)[10], 0);
  // The bind's buffer address and stride are stale.
  EXPECT_FALSE(text.GetBound());
  EXPECT_EQ(text.GetBindHandle(), nullptr);

  TOraParamDesc wide;
  wide.SetDataType(dtWideString);
  wide.SetSize(2);
  wide.SetArraySize(2);
  wide.SetItemAsWideString(0, u"\u00e9t");
  // Size counts UTF-16 units and not visible characters: three letters, a space and a surrogate
  // pair for the last character make 3 + 1 + 2 = 6.
  wide.SetItemAsWideString(1, u"\u00e9t\u00e9 \U0001F600");
  EXPECT_EQ(wide.GetSize(), 6);
  EXPECT_EQ(wide.GetItemAsWideString(0), u"\u00e9t");
  EXPECT_EQ(wide.GetItemAsWideString(1), u"\u00e9t\u00e9 \U0001F600");

  TOraParamDesc bytes;
  bytes.SetDataType(dtVarBytes);
  bytes.SetSize(2);
  bytes.SetArraySize(2);
  bytes.SetItemAsBytes(0, TBytes{0, 1});
  // The value contains a zero byte, so it comes back whole only if reading goes by the stored
  // length and not by a terminator.
  bytes.SetItemAsBytes(1, TBytes{9, 8, 7, 0, 5});
  EXPECT_EQ(bytes.GetSize(), 5);
  EXPECT_EQ(bytes.GetItemAsBytes(0), (TBytes{0, 1}));
  EXPECT_EQ(bytes.GetItemAsBytes(1), (TBytes{9, 8, 7, 0, 5}));
}

// At the limit the value is stored whole; one past it raises, naming the
// parameter, and leaves size and stored value as they were.
TEST(OraParamDesc, TooLongValueRaisesAndChangesNothing) {
  const std::string tooLong = "Parameter 'P': value  is too long";
  {
    TOraParamDesc param;
    param.SetName("P");
    param.SetDataType(dtString);
    param.SetSize(1);
    param.SetItemAsAnsiString(0, "x");
    // The limit is 65534 bytes of content, with the terminator not counted. The wide case below
    // has the same limit in characters, 32767 * 2 = 65534 bytes, and the byte case reaches it
    // without a terminator.
    param.SetItemAsAnsiString(0, std::string(65534, 'a'));
    EXPECT_EQ(param.GetItemAsAnsiString(0).size(), 65534u);
    // A short value stored after a long one does not shrink the item. The size stays at 65534,
    // which is why the check after the failed call expects that number and not 1.
    param.SetItemAsAnsiString(0, "x");
    try {
      param.SetItemAsAnsiString(0, std::string(65535, 'a'));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), tooLong);
    }
    EXPECT_EQ(param.GetSize(), 65534);
    EXPECT_EQ(param.GetItemAsAnsiString(0), "x");
  }
  {
    TOraParamDesc param;
    param.SetName("P");
    param.SetDataType(dtWideString);
    param.SetItemAsWideString(0, std::u16string(32767, u'\u00e9'));
    EXPECT_EQ(param.GetItemAsWideString(0).size(), 32767u);
    // One character more makes 32768 * 2 = 65536 bytes. The refused value uses a different letter,
    // and the byte case below a different fill value, so that a partly overwritten item could be
    // told from an untouched one.
    EXPECT_THROW(param.SetItemAsWideString(0, std::u16string(32768, u'a')), Exception);
    EXPECT_EQ(param.GetItemAsWideString(0).size(), 32767u);
  }
  {
    TOraParamDesc param;
    param.SetName("P");
    param.SetDataType(dtBytes);
    param.SetItemAsBytes(0, TBytes(65534, 1));
    EXPECT_THROW(param.SetItemAsBytes(0, TBytes(65535, 2)), Exception);
    EXPECT_EQ(param.GetItemAsBytes(0), TBytes(65534, 1));
  }
}

TEST(OraParamDesc, TextLayout) {
  TOraParamDesc param;
  param.SetDataType(dtString);
  param.SetSize(5);
  param.SetItemAsAnsiString(0, "ab");
  EXPECT_EQ(param.GetValueLens()[0], 2);
  // Three bytes are compared so that the terminator is checked as well; the length of 2 above
  // leaves it out.
  EXPECT_EQ(std::memcmp(param.GetItemBuffer(0), "ab\0", 3), 0);
  // An empty text is a null item.
  param.SetItemAsAnsiString(0, "");
  EXPECT_TRUE(param.GetNull());
  EXPECT_EQ(param.GetValueLens()[0], 0);

  // Without a client UTF-16 is in host order, lengths in characters.
  TOraParamDesc wide;
  wide.SetDataType(dtWideString);
  EXPECT_TRUE(wide.IsHostOrderUtf16());
  wide.SetItemAsWideString(0, u"\u0102b");
  EXPECT_EQ(wide.GetValueLens()[0], 2);
  // U+0102 is stored low byte first as 02 01 on a little-endian host, then 'b' as 62 00, then a
  // two-byte terminator. That is six bytes, while the recorded length is 2 characters.
  const uint8_t expected[] = {0x02, 0x01, 'b', 0, 0, 0};
  EXPECT_EQ(std::memcmp(wide.GetItemBuffer(0), expected, sizeof expected), 0);
}

TEST(OraParamDesc, TrimBlankPaddedChar) {
  TOraParamDesc param;
  param.SetDataType(dtFixedChar);
  param.SetSize(4);
  param.SetArraySize(4);
  param.SetItemAsAnsiString(0, "ab  ");
  param.SetItemAsAnsiString(1, "    ");
  param.SetItemAsAnsiString(2, "a b ");
  // The explicit length of 4 keeps the zero character and the two blanks; without it the string
  // would end at the zero and hold only "a".
  param.SetItemAsAnsiString(3, std::string("a\0  ", 4));
  // One call trims every item of the array by lowering its recorded length. "ab  " goes from 4 to
  // 2 and an all-blank item goes to 0, while the blank inside "a b " stays, since only trailing
  // blanks are padding.
  param.TrimFixedChar();
  EXPECT_EQ(param.GetValueLens()[0], 2);
  EXPECT_EQ(param.GetItemAsAnsiString(0), "ab");
  EXPECT_EQ(param.GetValueLens()[1], 0);
  EXPECT_EQ(param.GetItemAsAnsiString(2), "a b");
  // A zero character is text: only the padding blanks go.
  EXPECT_EQ(param.GetValueLens()[3], 2);
  EXPECT_EQ(param.GetItemAsAnsiString(3), std::string("a\0", 2));

  TOraParamDesc wide;
  wide.SetDataType(dtFixedWideChar);
  wide.SetSize(4);
  wide.SetArraySize(2);
  wide.SetItemAsWideString(0, u"ab  ");
  // The same rule holds in UTF-16: the two leading zero characters are part of the value, so the
  // trimmed item has length 2 and not 0.
  wide.SetItemAsWideString(1, std::u16string(u"\0\0  ", 4));
  wide.TrimFixedWideChar();
  EXPECT_EQ(wide.GetItemAsWideString(0), u"ab");
  EXPECT_EQ(wide.GetItemAsWideString(1), std::u16string(u"\0\0", 2));
}

// DATE items keep whole seconds in Oracle's 7-byte layout.
TEST(OraParamDesc, DateItems) {
  TOraParamDesc param;
  param.SetDataType(dtDateTime);
  param.SetItemAsDateTime(0, 45351.57326388889);  // 2024-02-29 13:45:30
  // The year 2024 splits into 20 + 100 = 120 and 24 + 100 = 124. Month and day are stored as they
  // are, and the time 13:45:30 becomes 14, 46, 31.
  const uint8_t expected[] = {120, 124, 2, 29, 14, 46, 31};
  EXPECT_EQ(std::memcmp(param.GetItemBuffer(0), expected, 7), 0);
  // The tolerance of 1e-9 days is about 0.09 milliseconds, enough for rounding in the double but
  // far less than the one second that the format can resolve.
  EXPECT_NEAR(param.GetItemAsDateTime(0), 45351.57326388889, 1e-9);
}

// Timestamp items carry the microseconds of the value.
TEST(OraParamDesc, TimeStampItemsKeepMicroseconds) {
  struct TRow {
    double Value;
    int Year, Month, Day, Hour, Minute, Second;
    uint32_t Nanoseconds;
  };
  // The second row is negative: its date part -1 is 1899-12-29, and the fraction .2500028935
  // counts forward from there, giving 06:00:00.250001. The third lies about 1.3 microseconds
  // before midnight and must stay on 1999-12-31 at 23:59:59.999999 instead of rounding up into the
  // next day.
  const TRow rows[] = {
      {45351.52426068815, 2024, 2, 29, 12, 34, 56, 123456000},
      {-1.2500028935300926, 1899, 12, 29, 6, 0, 0, 250001000},
      {36525.999999999985, 1999, 12, 31, 23, 59, 59, 999999000},
  };
  for (const uint16_t type : {dtSQLTimeStamp, dtTimeStamp}) {
    // A single value and an array keep their objects in different places, so both sizes are run.
    // Using the last index means that the array case also reaches a slot other than 0.
    for (const int32_t arraySize : {1, 2}) {
      for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << type << " array " << arraySize << " value " << row.Value);
        TOraParamDesc param;
        param.SetDataType(type);
        param.SetArraySize(arraySize);
        param.SetItemAsDateTime(arraySize - 1, row.Value);
        auto* ts = dynamic_cast<TOraTimeStamp*>(param.GetItemObject(arraySize - 1));
        ASSERT_NE(ts, nullptr);
        int16_t year = 0;
        uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
        uint32_t ns = 0;
        ts->GetDate(year, month, day);
        ts->GetTime(hour, minute, second, ns);
        EXPECT_EQ(year, row.Year);
        EXPECT_EQ(month, row.Month);
        EXPECT_EQ(day, row.Day);
        EXPECT_EQ(hour, row.Hour);
        EXPECT_EQ(minute, row.Minute);
        EXPECT_EQ(second, row.Second);
        EXPECT_EQ(ns, row.Nanoseconds);
        EXPECT_FALSE(param.GetItemNull(arraySize - 1));
        // One microsecond is about 1.16e-11 days, just above this tolerance, so losing a single
        // microsecond on the way through the timestamp would fail the check.
        EXPECT_NEAR(param.GetItemAsDateTime(arraySize - 1), row.Value, 1e-11);
      }
    }
  }
}

// NUMBER-backed arrays: dtInt64 items get their objects at allocation;
// dtNumber items only for output, before the bind.
TEST(OraParamDesc, NumberArrays) {
  TOraParamDesc int64s;
  int64s.SetDataType(dtInt64);
  int64s.SetArraySize(2);
  int64s.AllocBuffer();
  ASSERT_NE(dynamic_cast<TOraNumber*>(int64s.GetItemObject(0)), nullptr);
  ASSERT_NE(dynamic_cast<TOraNumber*>(int64s.GetItemObject(1)), nullptr);
  // The smallest 64-bit value is written as a subtraction because the literal 9223372036854775808
  // does not fit in a signed 64-bit integer. A NUMBER must carry all 19 digits, which a double
  // could not.
  int64s.SetItemAsLargeInt(1, -9223372036854775807LL - 1);
  EXPECT_EQ(int64s.GetItemAsLargeInt(1), -9223372036854775807LL - 1);
  EXPECT_TRUE(int64s.GetItemNull(0));
  // The objects keep their own null state, and the indicator array gets it through SyncIndicators.
  // The call therefore belongs after the values are set and before the array is handed to a bind.
  int64s.SyncIndicators();
  EXPECT_EQ(int64s.GetIndicator(0), -1);
  EXPECT_EQ(int64s.GetIndicator(1), 0);
  // The slot holds the NUMBER's 22 bytes.
  const TOCINumberValue bytes = dynamic_cast<TOraNumber*>(int64s.GetItemObject(1))->GetOCINumber();
  EXPECT_EQ(std::memcmp(int64s.GetItemBuffer(1), &bytes, 22), 0);

  for (const TParamDirection direction : {pdInput, pdOutput, pdInputOutput}) {
    SCOPED_TRACE(direction);
    TOraParamDesc numbers;
    numbers.SetDataType(dtNumber);
    numbers.SetParamType(direction);
    numbers.SetArraySize(2);
    numbers.AllocBuffer();
    // For dtNumber, allocation leaves the slots without objects whatever the direction.
    // SyncIndicators then creates them for pdOutput and pdInputOutput, where the server needs
    // somewhere to write; a missing input object is simply reported as null.
    EXPECT_EQ(numbers.GetItemObject(0), nullptr);
    numbers.SyncIndicators();
    const bool created = direction != pdInput;
    EXPECT_EQ(numbers.GetItemObject(0) != nullptr, created);
    EXPECT_EQ(numbers.GetItemObject(1) != nullptr, created);
    // Both cases end in -1: a newly created number starts as null, and a slot without an object
    // counts as null.
    EXPECT_EQ(numbers.GetIndicator(0), -1);
    EXPECT_EQ(numbers.GetIndicator(1), -1);
  }
}

TEST(OraParamDesc, SingleObjectOwnsIndicator) {
  TOraParamDesc param;
  param.SetDataType(dtNumber);
  TSharedRef<TOraNumber> number = TOraNumber::CreateLocal();
  // The descriptor takes its own reference, so the count becomes 2, and for a single value it uses
  // the object's indicator in place of its inline one. This is why SetAsInteger on the number
  // changes GetNull at once, without SyncIndicators, and why SetNull on the descriptor shows in
  // the number.
  param.SetObject(number.Get());
  EXPECT_EQ(number->RefCount(), 2);
  EXPECT_EQ(param.GetIndicatorPtr(), number->IndicatorPtr());
  EXPECT_TRUE(param.GetNull());
  number->SetAsInteger(5);
  EXPECT_FALSE(param.GetNull());
  EXPECT_EQ(param.GetAsNumber(), number.Get());
  param.SetNull(true);
  EXPECT_TRUE(number->GetIsNull());
  // A new data type frees the buffers and the reference.
  param.SetDataType(dtInt32);
  // Only the test's own reference remains, so the number outlives the descriptor's use of it. The
  // indicator pointer has to fall back to the inline one, which reads null again; otherwise it
  // would still point into an object the descriptor no longer holds.
  EXPECT_EQ(number->RefCount(), 1);
  EXPECT_EQ(*param.GetIndicatorPtr(), -1);
}

TEST(OraParamDesc, BlobItemsAndCursor) {
  TOraParamDesc blobs;
  blobs.SetDataType(dtBlob);
  blobs.SetArraySize(2);
  blobs.AllocBuffer();
  auto* blob = dynamic_cast<TBlob*>(blobs.GetItemObject(1));
  ASSERT_NE(blob, nullptr);
  const uint8_t data[] = {1, 2, 3};
  // Three bytes are written at offset 0 directly on the blob, without going through the
  // descriptor, so the indicator array learns of them only from the SyncIndicators call that
  // follows.
  blob->Write(0, 3, data);
  blobs.SyncIndicators();
  EXPECT_EQ(blobs.GetIndicator(0), -1);
  EXPECT_EQ(blobs.GetIndicator(1), 0);
  // Setting null through the descriptor reaches the object in that slot, so the blob itself
  // reports null as well.
  blobs.SetItemNull(1, true);
  EXPECT_TRUE(blob->IsNull());

  TOraParamDesc cursor;
  cursor.SetDataType(dtCursor);
  // A cursor parameter is reported as present with indicator 0 even though no value or object has
  // been assigned to it.
  EXPECT_FALSE(cursor.GetNull());
  EXPECT_EQ(cursor.GetIndicator(0), 0);
}

// Variant values go to the item buffers and come back unchanged.
TEST(OraParamDesc, VariantValuesRoundTrip) {
  struct TRow {
    uint16_t DataType;
    TVariant Value;
  };
  // The integer rows sit at the edges of their types, such as -32768 for dtInt16 and 4294967295
  // for dtUInt32, where a wrong width or sign would show. The byte row includes 0 and 255.
  const TRow rows[] = {
      {dtString, TVariant(u"h\u00e9llo")},
      {dtWideString, TVariant(u"\u65e5\u672c")},
      {dtBytes, TVariant::FromBytes(TBytes{0, 255, 7})},
      {dtInt16, TVariant(int64_t{-32768})},
      {dtInt32, TVariant(int64_t{2147483647})},
      {dtUInt32, TVariant(int64_t{4294967295})},
      {dtInt64, TVariant(int64_t{-9223372036854775807LL - 1})},
      {dtFloat, TVariant(1.0 / 3.0)},
      {dtBoolean, TVariant(true)},
      {dtDateTime, TVariant::FromDate(45351.57326388889)},
      {dtTimeStamp, TVariant::FromDate(45351.52426068815)},
  };
  for (const TRow& row : rows) {
    for (const int32_t arraySize : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "data type " << row.DataType << " array " << arraySize);
      TOraParamDesc param;
      param.SetDataType(row.DataType);
      param.SetArraySize(arraySize);
      param.SetItemValue(arraySize - 1, row.Value);
      const TVariant back = param.GetItemValue(arraySize - 1);
      // The comparison depends on the kind of value. Dates pass through a calendar form and may
      // round in the last digits, doubles must match exactly, and bytes are compared as bytes. The
      // rest are compared as text, so the returned variant may have another integer type than the
      // one stored.
      if (row.Value.VarType() == varDate)
        EXPECT_NEAR(back.AsDouble(), row.Value.AsDouble(), 1e-11);
      else if (row.Value.VarType() == varDouble)
        EXPECT_EQ(back.AsDouble(), row.Value.AsDouble());
      else if (row.DataType == dtBytes)
        EXPECT_EQ(back.AsBytes(), row.Value.AsBytes());
      else
        EXPECT_EQ(back.AsString(), row.Value.AsString());
      // With an array of 3 only item 2 was set, so item 0 must still be null; with a single value,
      // item 0 is the one just stored and must not be.
      EXPECT_TRUE(param.GetItemValue(0).IsEmptyOrNull() == (arraySize > 1));
      param.SetItemValue(arraySize - 1, TVariant::Null());
      EXPECT_TRUE(param.GetItemNull(arraySize - 1));
    }
  }
}

// A variant array whose later element is longer than the earlier ones
// keeps every element whole.
TEST(OraParamDesc, VariantArrayGrowsText) {
  TOraParamDesc param;
  param.SetDataType(dtString);
  // The bounds 0 and 2 are both inclusive, which gives three elements.
  TVariant values = TVariant::CreateArray({{0, 2}}, varVariant);
  values.SetElement(0, TVariant(u"a"));
  values.SetElement(1, TVariant(u"abcdefghijklmnopqrstuvwxyz"));
  values.SetElement(2, TVariant::Null());
  // SetValue takes the array size from the variant, so the descriptor goes from 1 item to 3
  // without a SetArraySize call. No size was set either: the 26 letters of element 1 widen the
  // items after "a" has already been stored.
  param.SetValue(values);
  EXPECT_EQ(param.GetArraySize(), 3);
  const TVariant back = param.GetValue();
  EXPECT_EQ(back.GetElement(0).AsString(), "a");
  EXPECT_EQ(back.GetElement(1).AsString(), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_TRUE(back.GetElement(2).IsEmptyOrNull());
  // Unlike SetValue, SetItemValue does not extend the array: index 3 is outside 0 to 2 and raises.
  EXPECT_THROW(param.SetItemValue(3, TVariant(1)), ERangeError);
  TOraParamDesc interval;
  interval.SetDataType(dtIntervalDS);
  // An interval has no conversion from a plain integer, so the value is refused with an error
  // instead of being stored as something else.
  EXPECT_THROW(interval.SetValue(TVariant(1)), EConvertError);
}

TEST(OraParamDesc, LifeCycle) {
  TOraParamDesc param;
  param.SetDataType(dtString);
  param.SetSize(4);
  param.SetItemAsAnsiString(0, "abcd");
  param.SetBindHandle(reinterpret_cast<void*>(0x10));
  EXPECT_TRUE(param.GetBound());
  // Unchanged size: nothing happens.
  param.SetSize(4);
  EXPECT_TRUE(param.GetAllocated());
  EXPECT_TRUE(param.GetBound());
  // A new size of a text type, a new data type, a new array size each free.
  param.SetSize(8);
  EXPECT_FALSE(param.GetAllocated());
  EXPECT_FALSE(param.GetBound());
  // After the buffers are freed, the next setter allocates them again, so each following change
  // starts from an allocated descriptor and its effect can be seen.
  param.SetItemAsAnsiString(0, "abcd");
  param.SetDataType(dtFixedChar);
  EXPECT_FALSE(param.GetAllocated());
  param.SetItemAsAnsiString(0, "abcd");
  param.SetArraySize(2);
  // Changing the array size drops the stored values too: the "abcd" that was in item 0 is gone and
  // the item reads as null.
  EXPECT_TRUE(param.GetItemNull(0));

  // A size change of a fixed type keeps the buffers.
  TOraParamDesc fixed;
  fixed.SetDataType(dtInt32);
  fixed.SetItemAsLargeInt(0, 1);
  // The item size of dtInt32 is 4 whatever Size says, so the buffer still fits and the stored
  // value can stay.
  fixed.SetSize(9);
  EXPECT_TRUE(fixed.GetAllocated());
  EXPECT_EQ(fixed.GetItemAsLargeInt(0), 1);

  // An array of NUMBER objects turned into a scalar array holds no objects.
  TOraParamDesc reshaped;
  reshaped.SetDataType(dtInt64);
  reshaped.SetArraySize(2);
  reshaped.AllocBuffer();
  // The change of type must release the NUMBER objects along with their slots. If references were
  // left behind, item 1 would still report an object although its slot now holds a plain 4-byte
  // integer.
  reshaped.SetDataType(dtInt32);
  reshaped.SetItemAsLargeInt(1, 3);
  EXPECT_EQ(reshaped.GetItemObject(1), nullptr);
  EXPECT_EQ(reshaped.GetItemValue(1).AsInt64(), 3);

  // A result parameter stays one when asked to be output.
  fixed.SetParamType(pdResult);
  fixed.SetParamType(pdOutput);
  EXPECT_EQ(fixed.GetParamType(), pdResult);
  // Only the change from pdResult to pdOutput is ignored; asking for pdInput does replace the
  // direction.
  fixed.SetParamType(pdInput);
  EXPECT_EQ(fixed.GetParamType(), pdInput);
}

}  // namespace
}  // namespace kx
