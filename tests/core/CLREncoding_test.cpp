/*
 * Checks the Encoding objects by running short texts and byte arrays through them and comparing
 * the results with known bytes, known text or a second route to the same answer. The hex helpers
 * at the top let an expected value be written as upper-case digits, and UTF-16 text appears in
 * that form low byte first. Encoding objects are shared: tests fetch them by accessor or by code
 * page number, may compare them by address, and do not free them. Two tests depend on the process
 * locale and skip themselves when TestLocale says no. Table rows carry a code page or row number
 * into the failure message, since one loop covers many cases.
 */
#include "core/CLREncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CodePageTables.h"
#include "TestHex.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

using test::FromHex;
using test::UnitsFromHex;

// Builds UTF-16 units from byte pairs, low byte first whatever the host's byte order: "E900" gives
// the bytes E9 00 and so the unit 0x00E9. The bound i + 1 < size keeps the second read inside the
// array and drops an odd last byte.
WideString Utf16FromHex(std::string_view hex) {
  const TBytes bytes = FromHex(hex);
  WideString out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  return out;
}

// Upper case matters here, because tests compare the digits as strings with upper-case literals.
std::string Hex(std::span<const uint8_t> bytes) { return test::ToHex(bytes, test::THexCase::Upper); }

std::string Hex(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += Hex(std::vector<uint8_t>{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  return out;
}

// The test programs run with LANG=C.UTF-8: UTF-8 is the default code page and
// 1252 the ANSI one.  Tests that rely on it say so.
bool TestLocale() { return DefaultSystemCodePage() == CP_UTF8 && LocaleAnsiEncoding().CodePage() == 1252; }

TEST(Encoding, Singletons) {
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
  // A null className skips the name check. The CP_ACP row needs that, because its object depends
  // on the default code page of the process; the row only says that CP_ACP and the default page's
  // own number lead to the same object.
  struct Row {
    uint32_t codePage;
    const Encoding* want;
    const char* className;
  } rows[] = {
      {65001, Encoding::UTF8(), "UTF8Encoding"},
      {1200, Encoding::Unicode(), "UnicodeEncoding"},
      {1201, Encoding::BigEndianUnicode(), "BigEndianUnicodeEncoding"},
      {20127, Encoding::ASCII(), "ASCIIEncoding"},
      {CP_ACP, Encoding::GetEncoding(DefaultSystemCodePage()), nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Encoding::GetEncoding(row.codePage), row.want) << row.codePage;
    if (row.className) {
      EXPECT_STREQ(row.want->ClassName(), row.className) << row.codePage;
    }
  }
  EXPECT_STREQ(Encoding::ANSI()->ClassName(), "ANSIEncoding");
  // These two relations carry behaviour: ASCII shares the ANSI conversion, so it can give bytes
  // above 7F, and the big-endian form is a kind of the little-endian class. Code that tests for
  // the base class therefore also accepts the derived one.
  EXPECT_TRUE(Encoding::ASCII()->ClassType()->InheritsFrom(ANSIEncoding::StaticClass()));
  EXPECT_TRUE(Encoding::BigEndianUnicode()->ClassType()->InheritsFrom(UnicodeEncoding::StaticClass()));
}

TEST(Encoding, CodePageCacheGivesOneObjectPerCodePage) {
  // The downcast below needs a CodePageEncoding, so the test stops at once if 1252 is the default
  // code page, a case these expectations are not written for.
  ASSERT_NE(DefaultSystemCodePage(), 1252u);
  const Encoding* first = Encoding::GetEncoding(1252);
  EXPECT_EQ(Encoding::GetEncoding(1252), first);
  EXPECT_STREQ(first->ClassName(), "CodePageEncoding");
  EXPECT_EQ(static_cast<const CodePageEncoding*>(first)->CodePage(), 1252u);

  // Concurrent first requests for a code page still make one object.
  std::vector<const Encoding*> got(8);
  std::vector<std::thread> threads;
  // i is captured by value, so each thread writes its own slot, and got already has its final
  // size, so no slot moves. That makes a lock needless here. No earlier test asks for 1257, so in
  // declaration order these are the first requests for it.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&got, i] { got[i] = Encoding::GetEncoding(1257); });
  // The joins must come before the slots are read: they make the threads' writes visible to this
  // one.
  for (auto& t : threads) t.join();
  for (const Encoding* e : got) EXPECT_EQ(e, got[0]);
}

TEST(Encoding, AsciiConvertsThroughTheAnsiCodePage) {
  if (!TestLocale()) GTEST_SKIP() << "needs the test locale";
  // In 1252 the three characters are the single bytes 41, E9 and 80. A strict seven-bit encoder
  // could not give the last two.
  const WideString text = u"A\u00e9\u20ac";
  EXPECT_EQ(Hex(Encoding::ASCII()->GetBytes(text)), "41E980");
  EXPECT_EQ(Encoding::ASCII()->GetBytes(text), Encoding::ANSI()->GetBytes(text));
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
}

TEST(Encoding, IsSingleByte) {
  // The flag is about the encoding, not about a given text: 932 and UTF-8 answer false although
  // they store plain ASCII letters in one byte each.
  struct Row {
    const Encoding* encoding;
    bool want;
  } rows[] = {
      {Encoding::GetEncoding(1251), true}, {Encoding::GetEncoding(874), true},
      {Encoding::GetEncoding(932), false}, {Encoding::GetEncoding(54936), false},
      {Encoding::UTF8(), false},           {Encoding::Unicode(), false},
      {Encoding::ASCII(), true},
  };
  for (const Row& row : rows) EXPECT_EQ(row.encoding->IsSingleByte(), row.want) << row.encoding->ClassName();
}

TEST(Encoding, Utf16Forms) {
  const Encoding* le = Encoding::Unicode();
  const Encoding* be = Encoding::BigEndianUnicode();
  EXPECT_EQ(Hex(le->GetBytes(u"A")), "4100");
  EXPECT_EQ(Hex(be->GetBytes(u"A")), "0041");
  // Both arrays hold "ABC". Offset and count are in bytes, so (2, 4) skips one character and reads
  // two.
  const TBytes leBytes = FromHex("410042004300");
  const TBytes beBytes = FromHex("004100420043");
  EXPECT_EQ(le->GetStringRange(leBytes, 0, 5), u"AB");  // an odd last byte is ignored
  EXPECT_EQ(le->GetStringRange(leBytes, 2, 4), u"BC");
  EXPECT_EQ(be->GetStringRange(beBytes, 2, 4), u"BC");
  EXPECT_EQ(be->GetString(beBytes), u"ABC");
  EXPECT_EQ(le->GetStringRange(leBytes, 0, 0), u"");

  // The EE filler shows which bytes were left alone. The character index starts at 1 and the byte
  // index at 0: (2, 2) picks "yz", which goes to bytes 1 to 4, and the return value is the number
  // of bytes written.
  TBytes out(6, 0xEE);
  EXPECT_EQ(be->GetBytesInto(u"xyz", 2, 2, out, 1), 4);
  EXPECT_EQ(Hex(out), "EE0079007AEE");
  EXPECT_EQ(le->GetBytesInto(u"xyz", 1, 0, out, 0), 0);

  // Python: "aé€😀xyz".encode("utf-16-le"/"utf-16-be"): a pair, and more
  // units than a multiple of four.
  const std::u16string text = u"a\u00e9\u20ac\U0001F600xyz";
  EXPECT_EQ(Hex(le->GetBytes(text)), "6100E900AC203DD800DE780079007A00");
  EXPECT_EQ(Hex(be->GetBytes(text)), "006100E920ACD83DDE0000780079007A");
  // The text has eight units, the pair counting as two. Seven units from the second one make 14
  // bytes at offset 3, so three filler bytes must remain on either side.
  TBytes into(20, 0xEE);
  EXPECT_EQ(be->GetBytesInto(text, 2, 7, into, 3), 14);
  EXPECT_EQ(Hex(into), "EEEEEE00E920ACD83DDE0000780079007AEEEEEE");
}

// The character needs two bytes, C3 A9, and the array has one. The 0x55 must survive, so a refused
// call leaves no half-written character behind.
TEST(Encoding, Utf8GetBytesIntoRefusesAShortArray) {
  TBytes out{0x55};
  try {
    Encoding::UTF8()->GetBytesInto(u"\u00e9", 1, 1, out, 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The name is compared exactly, so a class derived from Exception would fail here although the
    // handler catches it.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Invalid buffer length");
  }
  EXPECT_EQ(out, TBytes{0x55});
  // An exact fit is accepted: one character from position 2 takes bytes 1 and 2 of three.
  TBytes room(3, 0);
  EXPECT_EQ(Encoding::UTF8()->GetBytesInto(u"a\u00e9", 2, 1, room, 1), 2);
  EXPECT_EQ(Hex(room), "00C3A9");
}

TEST(Encoding, WritesIntoShortArraysAreRefused) {
  const Encoding* encodings[] = {Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::ANSI(),
                                 Encoding::GetEncoding(932)};
  for (const Encoding* e : encodings) {
    // Offset 1 leaves one free byte for two characters. Even one byte per character, as with '?'
    // for both, would not fit, so the ANSI row holds for a single-byte locale page too.
    TBytes out(2, 0x55);
    EXPECT_THROW(e->GetBytesInto(u"\u65e5\u672c", 1, 2, out, 1), Exception) << e->ClassName();
    EXPECT_EQ(out, TBytes(2, 0x55)) << e->ClassName();
  }
}

TEST(Encoding, ConvertRange) {
  const Encoding* utf8 = Encoding::UTF8();
  const TBytes bytes = FromHex("41C3A942");
  // With the same encoding on both sides the result is still a separate array. Overwriting its
  // first byte below must not reach the source.
  TBytes copy = Encoding::ConvertRange(utf8, utf8, bytes, 1, 2);
  EXPECT_EQ(Hex(copy), "C3A9");
  copy[0] = 0;
  EXPECT_EQ(Hex(bytes), "41C3A942");

  const Encoding* cp1252 = Encoding::GetEncoding(1252);
  // Convert decodes with its first encoding and encodes with its second, so C3 A9 becomes the one
  // byte E9. The range in the next call counts source bytes.
  EXPECT_EQ(Hex(Encoding::Convert(utf8, cp1252, bytes)), "41E942");
  EXPECT_EQ(Hex(Encoding::ConvertRange(cp1252, Encoding::BigEndianUnicode(), FromHex("41E942"), 1, 1)), "00E9");
}

// Decoding all bytes is the range form over the whole array, for every kind.
TEST(Encoding, WholeArrayIsTheFullRange) {
  // Chosen for awkward spots: nine bytes are an odd count for UTF-16, the zero would end a C
  // string early, and FF is not valid in UTF-8. Both forms have to treat them alike.
  const TBytes bytes = FromHex("41C3A9E2829A0042FF");
  const Encoding* kinds[] = {Encoding::ASCII(), Encoding::ANSI(), Encoding::Unicode(),
                             Encoding::BigEndianUnicode(), Encoding::UTF8(), Encoding::GetEncoding(1251)};
  for (const Encoding* e : kinds) {
    const auto n = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(e->GetString(bytes), e->GetStringRange(bytes, 0, n)) << e->ClassName();
    EXPECT_EQ(e->GetAnsiString(bytes).Data, e->GetAnsiStringRange(bytes, 0, n).Data) << e->ClassName();
    EXPECT_TRUE(e->GetString({}).empty()) << e->ClassName();
  }
}

TEST(Encoding, MaxCounts) {
  // The two limits run in opposite directions: n is a number of characters for maxBytes and a
  // number of bytes for maxChars. For UTF-16, 11 bytes hold 5 whole units. In the row with -2, the
  // value read as unsigned is 0xFFFFFFFE, and half of it is 0x7FFFFFFF. Multi-byte pages still
  // allow one character per byte, because a text may be plain ASCII.
  struct Row {
    const Encoding* encoding;
    int32_t n, maxBytes, maxChars;
  } rows[] = {
      {Encoding::UTF8(), 10, 30, 10},
      {Encoding::Unicode(), 10, 20, 5},
      {Encoding::BigEndianUnicode(), 11, 22, 5},
      {Encoding::Unicode(), -2, -4, 0x7FFFFFFF},  // the char count is taken unsigned
      {Encoding::GetEncoding(1251), 10, 10, 10},
      {Encoding::GetEncoding(932), 10, 20, 10},  // double-byte characters
      {Encoding::GetEncoding(54936), 10, 40, 10},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].encoding->GetMaxByteCount(rows[i].n), rows[i].maxBytes) << "row " << i;
    EXPECT_EQ(rows[i].encoding->GetMaxCharCount(rows[i].n), rows[i].maxChars) << "row " << i;
  }
}

// GetMaxByteCount bytes hold what GetBytesInto writes, also where the
// converter spells a precomposed character the code page lacks as its base
// letter and combining marks (the canonical decompositions, in cp1255 and
// cp1258 bytes).  Single-byte code pages stay single-byte.
TEST(Encoding, MaxByteCountHoldsDecomposedCharacters) {
  struct Row {
    uint32_t codePage;
    const char16_t* text;
    const char* want;
  } rows[] = {
      {1255, u"\uFB2C", "F9CCD1"},  // U+05E9 U+05BC U+05C1
      {1258, u"\u1EA0", "41F2"},    // A U+0323
  };
  for (const Row& row : rows) {
    const Encoding* e = Encoding::GetEncoding(row.codePage);
    const std::u16string_view text(row.text);
    // The array gets exactly the promised maximum for one unit. The 1255 row writes three bytes
    // from that unit, so a limit of one byte per character would make the call below throw.
    TBytes out(static_cast<size_t>(e->GetMaxByteCount(static_cast<int32_t>(text.size()))));
    // Starting from 0 means a throwing call leaves out empty, and the comparison then fails too
    // instead of reading leftover zeros.
    int32_t n = 0;
    EXPECT_NO_THROW(n = e->GetBytesInto(text, 1, static_cast<int32_t>(text.size()), out, 0)) << row.codePage;
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(Hex(out), row.want) << row.codePage;
    EXPECT_TRUE(e->IsSingleByte()) << row.codePage;
  }
}

// What each class makes of 8-bit text and gives back as 8-bit text.
TEST(Encoding, AnsiStrings) {
  if (!TestLocale()) GTEST_SKIP() << "needs the test locale";
  const AnsiString utf8E("\xC3\xA9", CP_UTF8);  // é
  const AnsiString latin1E("\xE9", 1252);
  const Encoding* cp1251 = Encoding::GetEncoding(1251);
  // The results are computed while the array is built. In the second row the 1251 tag is ignored
  // by the ANSI encoding. In the last one CP_ACP stands for the default UTF-8, so C3 A9 is read as
  // one character, which 1251 lacks, and gives the single byte 3F, '?'.
  struct Row {
    TBytes got;
    const char* want;
  } bytes[] = {
      // ANSI reads every 8-bit string as UTF-8.
      {Encoding::ANSI()->GetAnsiBytes(utf8E), "E9"},
      {Encoding::ANSI()->GetAnsiBytes(AnsiString("\xC3\xA9", 1251)), "E9"},
      // UTF-8 passes the bytes through.
      {Encoding::UTF8()->GetAnsiBytes(latin1E), "E9"},
      // The others widen the string by its own code page.
      {Encoding::Unicode()->GetAnsiBytes(latin1E), "E900"},
      {Encoding::BigEndianUnicode()->GetAnsiBytes(utf8E), "00E9"},
      {cp1251->GetAnsiBytes(AnsiString("\xD0\x96", CP_UTF8)), "C6"},
      {cp1251->GetAnsiBytes(AnsiString("\xC6", 1251)), "C6"},
      {cp1251->GetAnsiBytes(AnsiString("\xC3\xA9", CP_ACP)), "3F"},
  };
  for (size_t i = 0; i < std::size(bytes); ++i) EXPECT_EQ(Hex(bytes[i].got), bytes[i].want) << "row " << i;

  // The 8-bit results carry the UTF-8 tag whichever encoding made them. The UTF-8 row hands E9 on
  // unchanged although that byte alone is not valid UTF-8.
  struct TextRow {
    AnsiString got;
    const char* want;
    uint16_t codePage;
  } texts[] = {
      {Encoding::ANSI()->GetAnsiString(FromHex("E9")), "\xC3\xA9", CP_UTF8},
      {Encoding::UTF8()->GetAnsiString(FromHex("E9")), "\xE9", CP_UTF8},
      {Encoding::Unicode()->GetAnsiString(FromHex("E900")), "\xC3\xA9", CP_UTF8},
      {cp1251->GetAnsiString(FromHex("C6")), "\xD0\x96", CP_UTF8},
      {cp1251->GetAnsiStringRange(FromHex("41C642"), 1, 1), "\xD0\x96", CP_UTF8},
      {Encoding::ANSI()->GetAnsiStringRange(FromHex("E9"), 0, 0), "", CP_UTF8},
  };
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(texts[i].got.Data, texts[i].want) << "row " << i;
    EXPECT_EQ(texts[i].got.CodePage, texts[i].codePage) << "row " << i;
  }

  TBytes out(4, 0);
  // Position and count apply to the widened text, not to the UTF-8 bytes: characters 2 and 3 are
  // U+00E9 and 'b', giving E9 62 at offset 1. Counted in bytes, the range would have held only C3
  // A9. The calls below reuse out, so each expected string also shows what the earlier calls left.
  EXPECT_EQ(Encoding::ANSI()->GetAnsiBytesInto(AnsiString("a\xC3\xA9" "b", CP_UTF8), 2, 2, out, 1), 2);
  EXPECT_EQ(Hex(out), "00E96200");
  EXPECT_EQ(Encoding::UTF8()->GetAnsiBytesInto(AnsiString("abc"), 2, 2, out, 0), 2);
  EXPECT_EQ(Hex(out), "62636200");
  EXPECT_EQ(Encoding::Unicode()->GetAnsiBytesInto(latin1E, 1, 1, out, 2), 2);
  EXPECT_EQ(Hex(out), "6263E900");
}

TEST(Encoding, WidenAndNarrow) {
  struct Row {
    AnsiString text;
    const char16_t* wide;
  } rows[] = {
      {AnsiString("\xC3\xA9", CP_UTF8), u"\u00e9"},
      {AnsiString("\xE9", 1252), u"\u00e9"},
      {AnsiString("\xC6", 1251), u"\u0416"},
      {AnsiString("\x82\xA0", 932), u"\u3042"},
      {AnsiString("\xA4\x40", 950), u"\u4e00"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AnsiStringToWide(row.text), row.wide) << row.text.CodePage;
    // Narrowing with the code page of the source string must restore both its bytes and its tag,
    // also for 932 and 950, where one character takes two bytes.
    const AnsiString back = WideToAnsiString(row.wide, row.text.CodePage);
    EXPECT_EQ(back.Data, row.text.Data) << row.text.CodePage;
    EXPECT_EQ(back.CodePage, row.text.CodePage);
  }
  const AnsiString narrowed = WideToAnsiString(u"\u00e9");
  EXPECT_EQ(narrowed.CodePage, DefaultSystemCodePage());
  EXPECT_EQ(AnsiStringToWide(narrowed), u"\u00e9");
  // A character the code page lacks becomes '?' and raises no error.
  EXPECT_EQ(WideToAnsiString(u"\u4e00", 1252).Data, "?");
}

TEST(Encoding, UnsupportedCodePageFailsItsConversions) {
  // Getting the object succeeds and is repeatable; the failure comes only when there is something
  // to convert. Callers therefore have to expect EConvertError from the conversion, not from
  // GetEncoding.
  const Encoding* e = Encoding::GetEncoding(20924);  // no platform converter
  EXPECT_EQ(Encoding::GetEncoding(20924), e);
  EXPECT_FALSE(e->IsSingleByte());
  EXPECT_THROW(e->GetBytes(u"A"), EConvertError);
  EXPECT_THROW(e->GetString(FromHex("41")), EConvertError);
  // Empty input gives an empty result even here, where a conversion of one character throws.
  EXPECT_TRUE(e->GetBytes(u"").empty());
  EXPECT_TRUE(e->GetString({}).empty());
}

// Every byte of the Windows single-byte code pages decodes as Python's codecs
// decode it, and every defined byte comes back from its character.
TEST(Encoding, SingleByteCodePagesMatchPython) {
  for (const test::TSingleByteTable& table : test::kSingleByteTables) {
    const Encoding* e = Encoding::GetEncoding(table.CodePage);
    const WideString units = UnitsFromHex(table.Units);
    // The loop indexes units by byte value, so a table of another size has to stop the test before
    // that.
    ASSERT_EQ(units.size(), 256u);
    TBytes definedBytes;
    WideString definedText;
    for (int b = 0; b < 256; ++b) {
      const char16_t want = units[b];
      const TBytes one{static_cast<uint8_t>(b)};
      ASSERT_EQ(e->GetString(one), WideString(1, want)) << table.CodePage << " byte " << b;
      // U+FFFD marks a byte with no character assigned. Decoding to it is checked above, but it
      // cannot be encoded back to that byte, so such bytes stay out of the reverse check and the
      // collected run.
      if (want == 0xFFFD) continue;
      EXPECT_EQ(e->GetBytes(WideString(1, want)), one) << table.CodePage << " byte " << b;
      definedBytes.push_back(static_cast<uint8_t>(b));
      definedText += want;
    }
    // The bytes passed one at a time; now they go through in a single call, where a converter
    // could let one character affect the next.
    EXPECT_EQ(e->GetBytes(definedText), definedBytes) << table.CodePage;
    // The 1258 converter composes a letter with a following mark (U+01AF
    // U+0303 becomes U+1EEE), where Python keeps the two; both give the same
    // bytes back.
    if (table.CodePage != 1258)
      EXPECT_EQ(e->GetString(definedBytes), definedText) << table.CodePage;
    else
      EXPECT_EQ(e->GetBytes(e->GetString(definedBytes)), definedBytes) << table.CodePage;
  }
}

TEST(Encoding, MultiByteCodePagesMatchPython) {
  // Three tables, because some mappings go one way only: these rows must hold in both directions,
  // the later ones just when encoding or just when decoding. Text is hex with the low byte first,
  // so decoded text is compared through the UTF-16 form of Hex.
  for (const test::TCodePageText& row : test::kRoundTrip) {
    const Encoding* e = Encoding::GetEncoding(row.CodePage);
    const WideString text = Utf16FromHex(row.Text);
    EXPECT_EQ(Hex(e->GetBytes(text)), row.Bytes) << row.CodePage << " " << row.Text;
    EXPECT_EQ(Hex(e->GetString(FromHex(row.Bytes))), row.Text) << row.CodePage << " " << row.Bytes;
  }
  for (const test::TCodePageText& row : test::kEncodeOnly)
    EXPECT_EQ(Hex(Encoding::GetEncoding(row.CodePage)->GetBytes(Utf16FromHex(row.Text))), row.Bytes)
        << row.CodePage << " " << row.Text;
  for (const test::TCodePageText& row : test::kDecodeOnly)
    EXPECT_EQ(Hex(Encoding::GetEncoding(row.CodePage)->GetString(FromHex(row.Bytes))), row.Text)
        << row.CodePage << " " << row.Bytes;
}

// Characters where the platform's tables differ from Python's: what holds is
// that the converter gives its own bytes back as the same text.
TEST(Encoding, PlatformMappingsRoundTrip) {
  struct Row {
    uint32_t codePage;
    const char16_t* text;
  } rows[] = {
      {932, u"\u9ad9\u2170\u2252"},  // IBM and NEC extensions
      {936, u"\u20ac"},
      {950, u"\u2550\u2554"},
  };
  for (const Row& row : rows) {
    const Encoding* e = Encoding::GetEncoding(row.codePage);
    const TBytes bytes = e->GetBytes(row.text);
    EXPECT_EQ(Hex(bytes).find("3F"), std::string::npos) << row.codePage;
    EXPECT_EQ(e->GetString(bytes), row.text) << row.codePage;
  }
}

TEST(Encoding, ConcurrentConversionsKeepNoState) {
  const Encoding* e = Encoding::GetEncoding(1258);  // a converter that holds letters back
  // In 1258, EC is a combining acute accent that joins the letter before it, so a decoder has to
  // wait after 'A'. Any waiting letter kept in the shared object would leak between threads and
  // change their results.
  const TBytes bytes = FromHex("41EC42C3");
  // The expected results come from this thread alone, before the others start.
  const WideString want = e->GetString(bytes);
  const TBytes wantBytes = e->GetBytes(want);
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (size_t t = 0; t < failures.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i)
        if (e->GetString(bytes) != want || e->GetBytes(want) != wantBytes) ++failures[t];
    });
  // Each thread counts in its own element, and the counts are read only after the joins. The
  // assertions run on the main thread.
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace kx
