#include "core/KxUtf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "core/KxUnicode.h"

namespace kx {
namespace {

std::string Hex(const void* data, size_t n) { return test::ToHex(data, n, test::THexCase::Upper); }
std::string Hex(std::string_view s) { return Hex(s.data(), s.size()); }
std::string UnitsHex(std::u16string_view w) { return test::UnitsToHex(w, test::THexCase::Upper, " "); }

const uint8_t* U8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// UTF-8 <-> UTF-16 facts from the Unicode standard; the malformed rows give
// "?" here and U+FFFD through KxUnicode.h.
TEST(Utf, DecodeUtf8) {
  struct Row {
    std::string utf8;
    const char* units;  // with "?" standing for the replacement
  } rows[] = {
      {"", ""},
      {"abc", "0061 0062 0063"},
      {"\xC3\xA9", "00E9"},
      {"\xE2\x82\xAC", "20AC"},
      {"\xF0\x9F\x98\x80", "D83D DE00"},
      {"\xF4\x8F\xBF\xBF", "DBFF DFFF"},
      {"\x80", "?"},
      {"\xC0\x80", "?"},                  // overlong: one sequence
      {"\xE0\x80\x80", "?"},
      {"\xED\xA0\x80", "?"},              // an encoded surrogate
      {"\xF4\x90\x80\x80", "?"},          // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "? ? ? ? ?"},  // no 5-byte form: every byte is stray
      {"\xE2\x82" "A", "? 0041"},         // cut short by a non-continuation byte
      {"A\xF0\x9F\x98", "0041 ?"},        // cut short by the end
      {"\xC3\xA9\x80\xC3", "00E9 ? ?"},
      {std::string("a\0b", 3), "0061 0000 0062"},
  };
  for (const Row& row : rows) {
    std::string question = row.units, fffd = row.units;
    for (size_t p; (p = question.find('?')) != std::string::npos;) question.replace(p, 1, "003F");
    for (size_t p; (p = fffd.find('?')) != std::string::npos;) fffd.replace(p, 1, "FFFD");
    EXPECT_EQ(UnitsHex(DecodeUtf8(row.utf8)), question) << Hex(row.utf8);
    EXPECT_EQ(UnitsHex(Utf8ToUtf16(row.utf8)), fffd) << Hex(row.utf8);
  }
}

TEST(Utf, EncodeUtf8) {
  struct Row {
    std::u16string text;
    const char* utf8;      // unpaired surrogates dropped
    const char* unicode;   // KxUnicode: unpaired surrogates -> EF BF BD
  } rows[] = {
      {u"", "", ""},
      {u"A\u00e9", "41C3A9", "41C3A9"},
      {u"\u20ac", "E282AC", "E282AC"},
      {u"\U0001F600", "F09F9880", "F09F9880"},
      {u"\xD83D", "", "EFBFBD"},
      {u"a\xDE00" "b", "6162", "61EFBFBD62"},
      {u"\xD83D\xD83D\xDE00", "F09F9880", "EFBFBDF09F9880"},
  };
  for (const Row& row : rows) {
    const AnsiString utf8 = EncodeUtf8(row.text);
    EXPECT_EQ(Hex(utf8.Data), row.utf8) << UnitsHex(row.text);
    EXPECT_EQ(utf8.CodePage, CP_UTF8);
    EXPECT_EQ(Hex(Utf16ToUtf8(row.text)), row.unicode) << UnitsHex(row.text);
  }
}

// One conversion into a caller buffer: what it writes (hex) within dstSize
// bytes, and that nothing past dstSize is touched.
struct TIntoUtf8Row {
  std::u16string text;
  uint32_t dstSize;
  const char* want;
};

template <size_t N>
void CheckIntoUtf8(uint32_t (*convert)(uint8_t*, uint32_t, const char16_t*, uint32_t),
                   const TIntoUtf8Row (&rows)[N]) {
  for (const TIntoUtf8Row& row : rows) {
    std::vector<uint8_t> dst(row.dstSize + 4, 0xEE);
    const uint32_t n = convert(dst.data(), row.dstSize, row.text.data(), static_cast<uint32_t>(row.text.size()));
    EXPECT_EQ(Hex(dst.data(), n), row.want) << UnitsHex(row.text) << " into " << row.dstSize;
    for (size_t i = row.dstSize; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "overrun at " << i;
  }
}

const TIntoUtf8Row kIntoUtf8BufferRows[] = {
    {u"abcd", 3, "616264"},           // the last character after what fits in size - 1
    {u"ab\u00e9", 3, "61623F"},        // it does not fit in the byte left: "?"
    {u"ab\u00e9", 4, "6162C3A9"},
    {u"\u00e9", 1, "3F"},
    {u"x\U0001F600", 10, "78F09F9880"},
    {u"\u20ac\U0001F600", 4, "E282AC3F"},
    {u"a\xD83D", 5, "61"},             // an unpaired last unit gives nothing
    {u"\xD83D" "a", 5, "61"},
    {u"abc", 0, ""},
    {u"", 5, ""},
};

TEST(Utf, Utf16ToUtf8Buffer) {
  CheckIntoUtf8(Utf16ToUtf8Buffer, kIntoUtf8BufferRows);
  const std::u16string text = u"a\u00e9\xD800\U0001F600";
  EXPECT_EQ(Utf16ToUtf8Buffer(nullptr, 0, text.data(), static_cast<uint32_t>(text.size())), 7u);
}

// The units of text as bytes in the given order, one byte into the array so
// that they are not aligned.
std::vector<uint8_t> UnitBytes(std::u16string_view text, bool bigEndian) {
  std::vector<uint8_t> bytes(1 + 2 * text.size(), 0xEE);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[1 + 2 * i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(text[i] >> 8);
    bytes[1 + 2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(text[i]);
  }
  return bytes;
}

// The same rows with the units held as bytes in either order.
TEST(Utf, Utf16BytesToUtf8Buffer) {
  for (const bool bigEndian : {false, true}) {
    for (const TIntoUtf8Row& row : kIntoUtf8BufferRows) {
      const std::vector<uint8_t> src = UnitBytes(row.text, bigEndian);
      std::vector<uint8_t> dst(row.dstSize + 4, 0xEE);
      const uint32_t n = Utf16BytesToUtf8Buffer(dst.data(), row.dstSize, src.data() + 1,
                                                static_cast<uint32_t>(row.text.size()), bigEndian);
      EXPECT_EQ(Hex(dst.data(), n), row.want) << UnitsHex(row.text) << " into " << row.dstSize << " " << bigEndian;
      for (size_t i = row.dstSize; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "overrun at " << i;
    }
  }
}

// Whole text held as bytes in either order: what EncodeUtf8 makes of the
// units (an unpaired surrogate gives nothing), an odd last byte unread, and
// the output's earlier contents gone.
TEST(Utf, Utf16BytesToUtf8) {
  const std::u16string rows[] = {
      u"", u"abc", u"abcdefghi", u"\u00e9t\u00e9", u"\u20ac1", u"a\U0001F600b",
      std::u16string(u"x\xD800y", 3), std::u16string(u"\xDC00", 1), std::u16string(u"ab\xD83D", 3),
      std::u16string(u"\xD83D\xD83D\xDE00", 3), u"\u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 12345"};
  for (const bool bigEndian : {false, true}) {
    for (const std::u16string& text : rows) {
      const std::vector<uint8_t> units = UnitBytes(text, bigEndian);
      const std::string want = Hex(EncodeUtf8(text).Data);
      TBytes out(7, 0xEE);
      Utf16BytesToUtf8(units.data() + 1, 2 * text.size(), bigEndian, out);
      EXPECT_EQ(Hex(out.data(), out.size()), want) << UnitsHex(text) << " " << bigEndian;
      // One byte more: half a unit, not read.
      Utf16BytesToUtf8(units.data() + 1, 2 * text.size() + 1, bigEndian, out);
      EXPECT_EQ(Hex(out.data(), out.size()), want) << UnitsHex(text) << " " << bigEndian;
    }
  }
}

// ASCII runs of every length around four units between wider characters,
// into every room: the result follows the rule (whole characters within
// size - 1, then the last one or "?") over the characters' UTF-8 forms,
// which come from Python ("...".encode("utf-8")).
TEST(Utf, Utf16ToUtf8BufferAsciiRunsIntoEveryRoom) {
  struct Char {
    std::u16string units;
    const char* utf8;
  };
  const std::vector<Char> chars = {
      {u"a", "61"}, {u"b", "62"}, {u"c", "63"}, {u"d", "64"}, {u"e", "65"}, {u"\u00e9", "C3A9"},
      {u"f", "66"}, {u"g", "67"}, {u"h", "68"}, {u"i", "69"}, {u"j", "6A"}, {u"k", "6B"},
      {u"l", "6C"}, {u"\U0001F600", "F09F9880"}, {u"n", "6E"}, {u"o", "6F"}, {u"\u20ac", "E282AC"},
      {u"q", "71"}, {u"r", "72"}, {u"s", "73"}, {u"t", "74"}, {u"u", "75"}, {u"v", "76"},
      {u"w", "77"}, {u"x", "78"}, {u"y", "79"}, {u"z", "7A"}};
  std::u16string text;
  std::string whole;
  for (const Char& c : chars) text += c.units, whole += c.utf8;
  for (uint32_t size = 0; size <= whole.size() / 2 + 2; ++size) {
    std::string want;
    if (size > 0) {
      size_t used = 0;
      for (size_t k = 0; k + 1 < chars.size(); ++k) {
        const size_t bytes = std::char_traits<char>::length(chars[k].utf8) / 2;
        if (used + bytes > size - 1) break;
        want += chars[k].utf8;
        used += bytes;
      }
      want += std::char_traits<char>::length(chars.back().utf8) / 2 <= size - used ? chars.back().utf8 : "3F";
    }
    std::vector<uint8_t> dst(size + 1, 0xEE);
    uint32_t n = Utf16ToUtf8Buffer(dst.data(), size, text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(Hex(dst.data(), n), want) << "native into " << size;
    EXPECT_EQ(dst[size], 0xEE) << size;
    for (const bool bigEndian : {false, true}) {
      const std::vector<uint8_t> src = UnitBytes(text, bigEndian);
      n = Utf16BytesToUtf8Buffer(dst.data(), size, src.data() + 1, static_cast<uint32_t>(text.size()), bigEndian);
      EXPECT_EQ(Hex(dst.data(), n), want) << bigEndian << " into " << size;
      EXPECT_EQ(dst[size], 0xEE) << size;
    }
  }
}

// The UTF-16 bytes of UTF-8 text (Python: b.decode("utf-8").encode(
// "utf-16-le"/"utf-16-be")), into an array that held more before; each
// malformed sequence is one "?" as DecodeUtf8's rule says (where Python's
// "replace" splits the encoded surrogate into three).
TEST(Utf, DecodeUtf8Bytes) {
  struct Row {
    std::string utf8;
    const char* le;
    const char* be;
  } rows[] = {
      {"", "", ""},
      {"abcdefghi", "610062006300640065006600670068006900", "006100620063006400650066006700680069"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "6100E900AC203DD800DE", "006100E920ACD83DDE00"},
      {"\x80z", "3F007A00", "003F007A"},
      {"A\xF0\x9F\x98", "41003F00", "0041003F"},
      {"\xED\xA0\x80", "3F00", "003F"},
  };
  for (const Row& row : rows) {
    TBytes out(64, 0x55);
    DecodeUtf8Bytes(row.utf8, false, out);
    EXPECT_EQ(Hex(out.data(), out.size()), row.le) << Hex(row.utf8);
    DecodeUtf8Bytes(row.utf8, true, out);
    EXPECT_EQ(Hex(out.data(), out.size()), row.be) << Hex(row.utf8);
  }
}

TEST(Utf, Utf16ToUtf8Raw) {
  const TIntoUtf8Row rows[] = {  // want includes the terminator
      {u"abc", 10, "61626300"},
      {u"abc", 3, "616200"},
      {u"a\u00e9", 3, "6100"},
      {u"abc", 1, "00"},
      {u"abc", 0, ""},
  };
  CheckIntoUtf8(Utf16ToUtf8Raw, rows);
  EXPECT_EQ(Utf16ToUtf8Raw(nullptr, 0, u"a\u00e9", 2), 4u);
}

// The bytes from the last start byte on are one final character: a cut
// sequence is left out, anything else that is not one well-formed character
// is one "?".  Rows marked "Python" give what Python's incremental decoder
// gives (codecs.getincrementaldecoder("utf-8")("replace").decode(b,
// final=False), U+FFFD for "?") when the room is ample; the others differ
// from it only in the last character, which Python splits into the
// character and a replacement, or into one replacement per byte.
TEST(Utf, Utf8ToUtf16Buffer) {
  struct Row {
    std::string utf8;
    uint32_t dstChars;
    const char* want;
  } rows[] = {
      {"ab\xF0\x9F\x98\x80", 10, "0061 0062 D83D DE00"},  // Python
      {"ab\xF0\x9F\x98\x80", 3, "0061 0062"},    // the pair does not fit
      {"abc", 2, "0061 0062"},                    // no room is kept for the last character...
      {"\xF0\x9F\x98\x80" "a", 1, "0061"},         // ...but it follows what fits
      {"a\xE2\x82\xAC", 1, "0061"},
      {"\xE2\x82\xAC\xE2\x82", 1, "20AC"},
      {"a\xC3\x80", 10, "0061 00C0"},             // Python
      // Cut by the end of the buffer: left out.
      {"a\xC3", 10, "0061"},                      // Python
      {"\xC3", 10, ""},                           // Python
      {"ab\xE2\x82", 10, "0061 0062"},            // Python
      {"a\xF0", 10, "0061"},                      // Python
      {"a\xF0\x9F", 10, "0061"},                  // Python
      {"a\xF0\x9F\x98", 10, "0061"},              // Python
      {"a\xC3\x80\xE2\x82", 10, "0061 00C0"},     // Python
      {"a\xE0\xA0", 10, "0061"},                  // Python
      // Not one well-formed character: one "?".
      {"a\xC3\x80\x80", 10, "0061 003F"},         // Python: 00C0 FFFD
      {"A\x80", 10, "003F"},                      // Python: 0041 FFFD
      {"a\xC0", 10, "0061 003F"},                 // Python
      {"a\xE0\x80", 10, "0061 003F"},             // overlong; Python: FFFD FFFD
      {"a\xED\xA0", 10, "0061 003F"},             // a surrogate (Unicode Table 3-7)
      {"a\xF4\x90", 10, "0061 003F"},             // above U+10FFFF; Python: FFFD FFFD
      {"a\xF8\x88\x80", 10, "0061 003F"},         // no 5-byte form; Python: FFFD x3
      {"a\xC3\x80\x80", 1, "0061"},               // the "?" follows what fits only when it fits
      // The last start byte is looked for among the last six bytes only.
      {"\xC3\x80\x80\x80\x80\x80\x80\x80", 10, "00C0 003F 003F 003F 003F 003F 003F"},  // Python
      {"abc", 0, ""},
      {"", 4, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Hex(row.utf8) + " into " + std::to_string(row.dstChars));
    const auto srcBytes = static_cast<uint32_t>(row.utf8.size());
    std::vector<char16_t> dst(row.dstChars + 2, 0xEEEE);
    const uint32_t n = Utf8ToUtf16Buffer(dst.data(), row.dstChars, U8(row.utf8), srcBytes);
    EXPECT_EQ(UnitsHex(std::u16string_view(dst.data(), n)), row.want);
    for (size_t i = row.dstChars; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEEEE) << "overrun at " << i;
    // The count is what ample room receives.
    std::vector<char16_t> ample(row.utf8.size() + 1);
    EXPECT_EQ(Utf8ToUtf16Buffer(nullptr, 0, U8(row.utf8), srcBytes),
              Utf8ToUtf16Buffer(ample.data(), static_cast<uint32_t>(ample.size()), U8(row.utf8), srcBytes));
  }
  const std::string text = "a\xC3\xA9\x80\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8ToUtf16Buffer(nullptr, 0, U8(text), static_cast<uint32_t>(text.size())), 5u);
  EXPECT_EQ(Utf8ToUtf16Buffer(nullptr, 0, U8("a\xC3"), 2), 1u);
}

// Whatever the room, what is written is whole characters from the start of
// the text, then (when it fits) the last character.
TEST(Utf, BufferConversionsAgreeWithWholeStrings) {
  const std::u16string text = u"A\u00e9\u20ac\U0001F600z";
  const std::string whole = EncodeUtf8(text).Data;
  for (uint32_t size = 1; size <= whole.size(); ++size) {
    std::vector<uint8_t> dst(size);
    const uint32_t n = Utf16ToUtf8Buffer(dst.data(), size, text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_LE(n, size);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(dst[n - 1], 'z') << size;
    EXPECT_EQ(whole.compare(0, n - 1, reinterpret_cast<const char*>(dst.data()), n - 1), 0) << size;
    EXPECT_EQ(Utf8IncompleteTail(dst.data(), n - 1), 0u) << size;
  }
  for (uint32_t chars = 1; chars <= text.size(); ++chars) {
    std::vector<char16_t> dst(chars);
    const uint32_t n = Utf8ToUtf16Buffer(dst.data(), chars, U8(whole), static_cast<uint32_t>(whole.size()));
    ASSERT_LE(n, chars);
    ASSERT_GE(n, 1u);
    const uint32_t head = dst[n - 1] == u'z' ? n - 1 : n;
    EXPECT_EQ(text.compare(0, head, dst.data(), head), 0) << chars;
    EXPECT_FALSE(head > 0 && dst[head - 1] >= 0xD800 && dst[head - 1] <= 0xDBFF) << chars;
  }
}

// Surrogate pairs as Python's str.encode("utf-16-le") writes them.
TEST(Utf, SingleUtf16CodePoints) {
  struct Row {
    std::u16string units;
    char32_t codePoint;
    size_t len;
  } rows[] = {
      {u"A", U'A', 1},
      {u"\uFFFF", 0xFFFF, 1},
      {u"\U00010000", 0x10000, 2},
      {u"\U0001F600", 0x1F600, 2},
      {u"\U0010FFFF", 0x10FFFF, 2},
      {u"\xD83D", 0xD83D, 1},         // a high surrogate at the end stays itself
      {u"\xD83D" "A", 0xD83D, 1},
      {u"\xDE00\xD83D", 0xDE00, 1},   // a low surrogate first is no pair
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(UnitsHex(row.units));
    size_t len = 0;
    EXPECT_EQ(ReadUtf16CodePoint(row.units.data(), row.units.size(), len), row.codePoint);
    EXPECT_EQ(len, row.len);
    char16_t out[2] = {};
    ASSERT_EQ(WriteUtf16CodePoint(row.codePoint, out), row.len);
    EXPECT_EQ(std::u16string_view(out, row.len), std::u16string_view(row.units).substr(0, row.len));
  }
  EXPECT_TRUE(IsHighSurrogate(0xDBFF) && !IsHighSurrogate(0xDC00));
  EXPECT_TRUE(IsLowSurrogate(0xDC00) && !IsLowSurrogate(0xE000) && !IsLowSurrogate(0xDBFF));
}

TEST(Utf, Boundaries) {
  struct Row {
    std::string buf;
    int32_t lastStart;
    uint32_t incomplete;
  } rows[] = {
      {"", -1, 0},
      {"ab", 1, 0},
      {"a\xE2\x82\xAC", 1, 0},
      {"a\xE2\x82", 1, 2},
      {"A", 0, 0},
      {"\xC3", 0, 1},
      {"\xF0\x9F\x98", 0, 3},
      {"\xF0\x9F\x98\x80", 0, 0},
      {"\xF8\x88\x80\x80", 0, 4},      // a 5-byte lead
      {"\xFC\x84\x80\x80\x80\x80", 0, 0},
      {std::string(7, '\x80'), 6, 0},   // no lead within six bytes
      {std::string(3, '\x80'), 2, 0},
  };
  for (const Row& row : rows) {
    const auto len = static_cast<uint32_t>(row.buf.size());
    EXPECT_EQ(Utf8LastCharStart(U8(row.buf), len), row.lastStart) << Hex(row.buf);
    EXPECT_EQ(Utf8IncompleteTail(U8(row.buf), len), row.incomplete) << Hex(row.buf);
  }
}

TEST(Utf, Swaps) {
  for (uint32_t count : {0u, 1u, 5u, 8u, 19u, 32u, 47u}) {
    std::vector<uint8_t> src(count);
    for (uint32_t i = 0; i < count; ++i) src[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> want = src;
    for (uint32_t i = 0; i + 1 < count; i += 2) std::swap(want[i], want[i + 1]);

    std::vector<uint8_t> inPlace = src;
    SwapUtf16InPlace(inPlace.data(), count);
    EXPECT_EQ(inPlace, want) << count;

    std::vector<uint8_t> copy(count + 1, 0xEE);
    SwapUtf16Copy(src.data(), copy.data(), count);
    for (uint32_t i = 0; i < (count & ~1u); ++i) EXPECT_EQ(copy[i], want[i]) << count << " at " << i;
    for (uint32_t i = count & ~1u; i <= count; ++i) EXPECT_EQ(copy[i], 0xEE) << count << " at " << i;
  }
}

// The bulk steps against one unit at a time, for lengths around their
// 16-unit blocks, with the largest unit and a surrogate at every place.
TEST(Utf, BulkUnitSteps) {
  for (size_t count : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 40u}) {
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(0x20 + (i * 7) % 0x50);
    for (size_t at = 0; at <= count; ++at) {
      for (const char16_t special : {char16_t{0x00FF}, char16_t{0x20AC}, char16_t{0xD83D}, char16_t{0xDE00}, char16_t{0xF900}}) {
        std::u16string probe = units;
        if (at < count) probe[at] = special;
        char16_t any = 0;
        bool wantSurrogate = false;
        for (const char16_t u : probe) {
          any = static_cast<char16_t>(any | u);
          wantSurrogate = wantSurrogate || IsHighSurrogate(u) || IsLowSurrogate(u);
        }
        bool surrogates = false;
        EXPECT_EQ(Utf16UnitsSummary(probe.data(), count, surrogates), any) << count << " at " << at;
        EXPECT_EQ(surrogates, wantSurrogate) << count << " at " << at;
        // A flag already set stays set.
        surrogates = true;
        Utf16UnitsSummary(probe.data(), count, surrogates);
        EXPECT_TRUE(surrogates);
      }
    }
    std::vector<uint8_t> narrow(count + 1, 0xEE);
    NarrowUtf16Units(units.data(), narrow.data(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(narrow[i], units[i]) << count << " at " << i;
    EXPECT_EQ(narrow[count], 0xEE) << count;

    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0xFF - i * 5);
    std::u16string wide(count + 1, u'\uEEEE');
    WidenToUtf16Units(bytes.data(), wide.data(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(wide[i], bytes[i]) << count << " at " << i;
    EXPECT_EQ(wide[count], u'\uEEEE') << count;
  }
}

// Well-formed UTF-8 below U+10000 decodes; every other sequence is refused
// (the caller's own decoder takes it).  Facts from the Unicode standard.
TEST(Utf, DecodeUtf8Bmp) {
  struct Row {
    std::string utf8;
    const char* units;  // null: refused
  } rows[] = {
      {"", ""},
      {"abc", "0061 0062 0063"},
      {"\xC2\x80", "0080"},
      {"\xC3\xA9" "a", "00E9 0061"},
      {"\xDF\xBF", "07FF"},
      {"\xE0\xA0\x80", "0800"},
      {"\xE2\x82\xAC", "20AC"},
      {"\xED\x9F\xBF", "D7FF"},
      {"\xEE\x80\x80", "E000"},
      {"\xEF\xBF\xBF", "FFFF"},
      {"abcdefgh\xC5\xBE", "0061 0062 0063 0064 0065 0066 0067 0068 017E"},
      {std::string("a\0b", 3), "0061 0000 0062"},
      {"\xF0\x9F\x98\x80", nullptr},  // above U+FFFF
      {"\x80", nullptr},              // a stray continuation byte
      {"\xBF", nullptr},
      {"\xC0\x80", nullptr},          // overlong
      {"\xC1\xBF", nullptr},
      {"\xE0\x9F\xBF", nullptr},
      {"\xED\xA0\x80", nullptr},      // an encoded surrogate
      {"\xED\xBF\xBF", nullptr},
      {"\xC3", nullptr},              // cut short by the end
      {"\xE2\x82", nullptr},
      {"\xC3" "a", nullptr},          // cut short by a non-continuation byte
      {"\xE2\x82" "a", nullptr},
      {"\xE2" "a\x82", nullptr},
      {"\xF8\x88\x80\x80\x80", nullptr},
      {"\xFF", nullptr},
      {"abcdefgh\xC3", nullptr},
      // Eight 2-byte characters at once, and a fault in such a block.
      {"\xC3\xA9\xC5\xBE\xC2\x80\xDF\xBF\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "00E9 017E 0080 07FF 00E9 00E9 00E9 00E9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC1\xBF", nullptr},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3" "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", nullptr},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC",
       "00E9 00E9 00E9 00E9 00E9 00E9 00E9 00E9 20AC"},
      // Runs of ASCII and of 2-byte characters shorter than a step.
      {"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 12\xC3\xA9\xC3\xA9",
       "017E 006C 0075 0165 006F 0075 010D 006B 00FD 0020 006B 016F 0148 0020 0031 0032 00E9 00E9"},
      {"\xC3\xA9" "abcdefghi\xC3\xA9" "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "00E9 0061 0062 0063 0064 0065 0066 0067 0068 0069 00E9 0061 00E9 00E9 00E9 00E9 00E9 00E9 00E9"},
      {"\xC3\xA9\xC3\xA9" "ab\xC3" "cdefghijklmnop", nullptr},
  };
  for (const Row& row : rows) {
    std::u16string units(row.utf8.size() + 1, u'\uEEEE');
    size_t count = 99;
    char16_t bits = 0;
    const bool decoded = DecodeUtf8Bmp(U8(row.utf8), row.utf8.size(), units.data(), count, bits);
    ASSERT_EQ(decoded, row.units != nullptr) << Hex(row.utf8);
    if (!decoded) continue;
    EXPECT_EQ(UnitsHex(std::u16string_view(units.data(), count)), row.units) << Hex(row.utf8);
    char16_t above = 0;
    for (size_t i = 0; i < count; ++i) above |= units[i] > 0x7F ? units[i] : 0;
    EXPECT_EQ(bits, above) << Hex(row.utf8);
  }
}

// Random mixes of ASCII runs (across the eight-byte steps), 2- and 3-byte
// characters and one refused piece at any place: decoded as DecodeUtf8
// decodes them, or refused.
TEST(Utf, DecodeUtf8BmpMixes) {
  struct Piece {
    std::string utf8;
    bool refused;
  };
  const Piece pieces[] = {
      {"a", false}, {"0123456789ABCDEFG", false}, {"\xC3\xA9", false}, {"\xC5\xBE", false},
      {"\xC2\x80\xDF\xBF", false}, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
      {"\xE2\x82\xAC", false}, {"\xEF\xBF\xBF", false}, {"\xF0\x9F\x98\x80", true}, {"\xED\xA0\x80", true},
      {"\xC0\xAF", true}, {"\xC1\xBF", true}, {"\xC3" "a", true}, {"\x80", true},
  };
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    bool refused = false;
    const uint32_t count = next() % 24;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t pick = next() % std::size(pieces);
      // One refused piece in every fourth string.
      if (pieces[pick].refused && round % 4 != 0) continue;
      text += pieces[pick].utf8;
      refused = refused || pieces[pick].refused;
    }
    std::u16string units(text.size(), u'\0');
    size_t got = 0;
    char16_t bits = 0;
    const bool decoded = DecodeUtf8Bmp(U8(text), text.size(), units.data(), got, bits);
    ASSERT_EQ(decoded, !refused) << Hex(text);
    if (decoded) {
      EXPECT_EQ(UnitsHex(units.substr(0, got)), UnitsHex(DecodeUtf8(text))) << Hex(text);
      char16_t above = 0;
      for (size_t i = 0; i < got; ++i) above |= units[i] > 0x7F ? units[i] : 0;
      EXPECT_EQ(bits, above) << Hex(text);
    }
  }
}

TEST(Utf, AnsiCodePageText) {
  if (LocaleAnsiEncoding().CodePage() != 1252) GTEST_SKIP() << "needs the test locale";
  const AnsiString utf8 = AnsiBytesToUtf8({0x41, 0xE9, 0x80});
  EXPECT_EQ(Hex(utf8.Data), "41C3A9E282AC");
  EXPECT_EQ(utf8.CodePage, CP_UTF8);
  EXPECT_TRUE(AnsiBytesToUtf8({}).empty());

  const AnsiString ansi = Utf8ToAnsiString("A\xC3\xA9\xE2\x82\xAC\xE4\xB8\x80");
  EXPECT_EQ(Hex(ansi.Data), "41E9803F");
  EXPECT_EQ(ansi.CodePage, 1252);
  EXPECT_TRUE(Utf8ToAnsiString("").empty());
}

TEST(Utf, CodePointAt) {
  int32_t len = 0;
  EXPECT_EQ(CodePointAt("abc", 3, len), 'c');
  EXPECT_EQ(len, 1);
  EXPECT_EQ(CodePointAt("\xE9", 1, len), 0xE9);
  for (int32_t index : {0, 4}) {
    try {
      CodePointAt("abc", index, len);
      FAIL() << index;
    } catch (const EArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.Message(), "String index out of range (" + std::to_string(index) + ").  Must be >= 1 and <= 3");
    }
  }
}

TEST(Utf, NextCharIndex) {
  ASSERT_EQ(DefaultSystemCodePage(), CP_UTF8) << "needs the test locale";
  struct Row {
    std::string text;
    int32_t index, want;
  } rows[] = {
      {"abc", 1, 2},
      {"a\xC3\xA9z", 2, 4},
      {"\xE2\x82\xAC", 1, 4},
      {"\xF0\x9F\x98\x80", 1, 5},
      {"\xC3" "A", 1, 2},          // not a valid sequence: one byte
      {"\xE2\x82", 1, 2},          // cut short
      {"\xA9", 1, 2},
  };
  for (const Row& row : rows) EXPECT_EQ(NextCharIndex(row.text, row.index), row.want) << Hex(row.text);
  for (int32_t index : {0, 4}) {
    try {
      NextCharIndex("abc", index);
      FAIL() << index;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("KxFunctions"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kx
