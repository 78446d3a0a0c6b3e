// The converters of text sources fed random texts: number, boolean, date,
// time, time-stamp and GUID text, and copies into text, bytes, memos and
// variants with random rooms and offsets.  Each call returns a status
// (never crashes, hangs or reads past its text: the test build runs under
// ASan and UBSan), and what a copy writes stays inside the room and never
// ends inside a character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvertTestSupport.h"
#include "TestRandomText.h"
#include "core/KxCodePage.h"
#include "core/KxExceptions.h"
#include "typemap/ConvertTextValues.h"

namespace kx {
namespace {

using namespace kx::testing;

constexpr int kRobustTextInputs = 3000;

// The words of number, boolean, date and time texts.
#define KX_ROBUST_VALUE_WORDS                                                                                      \
  "0", "1", "7", "9", "00", "12", "31", "59", "2024", "99999999999999999999", "18446744073709551616", ".", ",",   \
      "-", "+", "e", "E", "e-", "e+", "308", "4950", "999999", "$", "x", "0x", "&", "%", "FF", " ", " ", "\t",     \
      "INF", "NaN", "True", "false", ":", "/", "-", " AM", " PM", "a", "T", "Z", "{", "}", "0000000000000000",    \
      "12345678-1234-1234-1234-123456789ABC", "+05:30", "-12:00", "+14:01"

struct TRobustFixedDest {
  alignas(16) uint8_t Bytes[64];
};

TEST(TextRobustness, ParsedDestinations) {
  const TConverterSettingsGuard settingsGuard;
  TRandomText random(0x5EED0101);
  const uint16_t kParsed[] = {dtBoolean, dtInt8,    dtUInt8,    dtInt16,  dtUInt16,  dtInt32,        dtUInt32,
                              dtInt64,   dtUInt64,  dtSingle,   dtFloat,  dtCurrency, dtExtended,    dtBCD,
                              dtFMTBCD,  dtDate,    dtTime,     dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset,
                              dtGuid};
  for (int n = 0; n < kRobustTextInputs; ++n) {
    const uint16_t from = kTextTypes[random.Below(4)];
    const uint16_t to = kParsed[random.Below(std::size(kParsed))];
    const size_t pieces = random.OneIn(20) ? 120 : 10;
    const bool wide = IsWideTextType(from) && random.OneIn(2);
    const std::string text = wide ? std::string() : random.Text({KX_ROBUST_VALUE_WORDS}, pieces);
    const std::u16string units = wide ? random.WideText({KX_ROBUST_VALUE_WORDS}, pieces) : std::u16string();
    TTextValue source = wide ? TTextValue(from, std::u16string_view(units)) : TTextValue(from, std::string_view(text));
    TRobustFixedDest dest;
    std::memset(dest.Bytes, 0xAA, sizeof dest.Bytes);
    const std::string format =
        random.OneIn(2) ? std::string(random.Pick<std::string_view>(
                              {"", "yyyy-mm-dd", "dd.mm.yyyy", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss.zzz", "m/d/yy ampm",
                               "dddd d mmmm yyyy", "\"lit\" yyyy", "hh:nn:ss a/p"}))
                        : random.Text({"y", "yy", "yyyy", "m", "mm", "mmm", "mmmm", "d", "dd", "ddd", "h", "hh", "n",
                                       "nn", "s", "ss", "z", "zzz", "am/pm", "a/p", "ampm", "t", "tt", "c", "/", ":",
                                       "-", ".", " ", "'", "\"", "x"},
                                      8);
    TConvertInfo info;
    source.Fill(info);
    info.Dest = dest.Bytes;
    info.DestLen = to == dtGuid ? 38 : static_cast<int32_t>(random.Below(70)) - 2;
    info.DestScale = static_cast<int32_t>(random.Below(70)) - 2;
    info.IgnoreConvertErrors = random.OneIn(2);
    info.Format = format;
    const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" +
                              (wide ? Escaped(units) : Escaped(text)) + "\" format \"" + format + "\"";
    try {
      const TConvertStatus status = Convert(from, to, info);
      EXPECT_LT(static_cast<int>(status), kConvertStatusCount) << label;
    } catch (const Exception& e) {
      ADD_FAILURE() << label << ": " << e.Message();
    }
  }
}

// A text cut to a room keeps whole characters: the cut is at most the room,
// no more than one character short of it, and never between the two units
// of a pair or inside a UTF-8 sequence of the default code page.
TEST(TextRobustness, CutPoints) {
  TRandomText random(0x5EED0102);
  const bool utf8 = DefaultSystemCodePage() == CP_UTF8;
  for (int n = 0; n < kRobustTextInputs; ++n) {
    const std::u16string units = random.WideText({"a", "\xE9", "ab"}, 12, 2);
    const std::string bytes = random.Text({"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}, 12, 3);
    const int32_t room = static_cast<int32_t>(random.Below(30)) - 2;

    const int32_t wideCut = WideCutPoint(units, room);
    const std::string wideLabel = "\"" + Escaped(units) + "\" room " + std::to_string(room);
    EXPECT_GE(wideCut, 0) << wideLabel;
    EXPECT_LE(wideCut, std::max(room, 0)) << wideLabel;
    EXPECT_LE(wideCut, static_cast<int32_t>(units.size())) << wideLabel;
    if (wideCut > 0 && static_cast<size_t>(wideCut) < units.size()) {
      EXPECT_FALSE(units[wideCut - 1] >= 0xD800 && units[wideCut - 1] <= 0xDBFF && units[wideCut] >= 0xDC00 &&
                   units[wideCut] <= 0xDFFF)
          << wideLabel;
    }

    const int32_t ansiCut = AnsiCutPoint(bytes, room);
    const std::string ansiLabel = "\"" + Escaped(bytes) + "\" room " + std::to_string(room);
    EXPECT_GE(ansiCut, 0) << ansiLabel;
    EXPECT_LE(ansiCut, std::max(room, 0)) << ansiLabel;
    EXPECT_LE(ansiCut, static_cast<int32_t>(bytes.size())) << ansiLabel;
    if (utf8 && static_cast<size_t>(ansiCut) < bytes.size() && room > 0) {
      EXPECT_GE(ansiCut, room - 3) << ansiLabel;
      // A cut before a continuation byte splits a sequence only when that
      // sequence was broken anyway.
      if ((static_cast<unsigned char>(bytes[ansiCut]) & 0xC0) == 0x80 && ansiCut > 0) {
        size_t lead = static_cast<size_t>(ansiCut);
        while (lead > 0 && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) --lead;
        const unsigned char c = static_cast<unsigned char>(bytes[lead]);
        const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        size_t end = lead + 1;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
        EXPECT_FALSE(end - lead == length && lead + length > static_cast<size_t>(ansiCut)) << ansiLabel;
      }
    }
  }
}

// Copies into the text, byte, memo and variant destinations with random
// offsets and rooms: what lands in an inline destination stays inside its
// room (the storage past it keeps its filler).
TEST(TextRobustness, Copies) {
  TRandomText random(0x5EED0103);
  const uint16_t kCopyDests[] = {dtString, dtExtString, dtWideString, dtExtWideString, dtBytes,  dtVarBytes,
                                 dtExtBytes, dtExtVarBytes, dtMemo,  dtWideMemo,      dtVariant, dtBlob};
  for (int n = 0; n < kRobustTextInputs; ++n) {
    const uint16_t from = kTextTypes[random.Below(4)];
    uint16_t to = kCopyDests[random.Below(std::size(kCopyDests))];
    if (to == dtBlob && !IsWideTextType(from)) to = dtMemo;
    const std::u16string units = random.WideText({"a", "b", "\xE9", " "}, 16, 3);
    TTextValue source(from, std::u16string_view(units));
    constexpr int32_t kCapacity = 40;
    TTextDest text(to, kCapacity);
    TBlobSlot blob(to == dtWideMemo);
    TVariantSlot variant;
    TConvertInfo info;
    source.Fill(info);
    text.Fill(info);
    if (to == dtMemo || to == dtWideMemo || to == dtBlob) info.Dest = blob.Slot();
    if (to == dtVariant) info.Dest = variant.Slot();
    info.SourceOffset = static_cast<int32_t>(random.Below(static_cast<size_t>(source.Length()) + 1));
    if (random.OneIn(8)) info.SourceLen = -1;
    info.DestLen = static_cast<int32_t>(random.Below(kCapacity / 2 + 1));
    info.DestOffset = static_cast<int32_t>(random.Below(static_cast<size_t>(info.DestLen) + 1));
    info.IgnoreConvertErrors = random.OneIn(2);
    const int32_t room = info.DestLen;
    const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" + Escaped(units) +
                              "\" offsets " + std::to_string(info.SourceOffset) + "/" + std::to_string(info.DestOffset) +
                              " room " + std::to_string(room);
    try {
      const TConvertStatus status = Convert(from, to, info);
      EXPECT_LT(static_cast<int>(status), kConvertStatusCount) << label;
      if (to == dtString || to == dtWideString || to == dtBytes || to == dtVarBytes) {
        EXPECT_LE(info.DestLen, room) << label;
        // Past the room and the zero after text: the filler.
        const bool wide = to == dtWideString;
        const std::string all = text.Bytes(kCapacity);
        const size_t used = (static_cast<size_t>(room) + 1) * (wide ? 2 : 1);
        EXPECT_EQ(all.find_first_not_of('x', used), std::string::npos) << label;
      }
    } catch (const Exception& e) {
      ADD_FAILURE() << label << ": " << e.Message();
    }
  }
}

}  // namespace
}  // namespace kx
