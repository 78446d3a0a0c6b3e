/*
 * Reads text out of record fields, converts it between 8-bit and UTF-16, and writes text or bytes
 * to fields and blobs. The source readers return views that own nothing. The Put routines bring a
 * value to the destination's width, find a cut on a character boundary when errors are ignored,
 * and leave the actual write to the TDataConverters copy routines. TConvertInfo is the state they
 * share: it brings offsets and limits in and carries lengths back out, so a caller must set its
 * offsets, DestLen and IgnoreConvertErrors first. Fields are cut by lowering the destination
 * length, blobs by shortening the text itself.
 */
#include "typemap/ConvertTextValues.h"

#include <cstring>
#include <span>

#include "core/CoreUtils.h"
#include "core/KxCodePage.h"
#include "core/KxTimeStamp.h"
#include "memdata/FieldDesc.h"
#include "typemap/ConvertHelpers.h"

namespace kx {

namespace {

bool IsExtText(uint16_t sourceType) { return sourceType == dtExtString || sourceType == dtExtWideString; }

// The characters of a text source: at Source, or in the buffer its slot
// holds (null for an empty slot).
const void* SourceCharsAddress(const void* source, uint16_t sourceType) {
  if (!IsExtText(sourceType)) return source;
  const void* buffer;
  // An Ext slot holds a pointer, not characters. Copying it out bytewise puts no alignment demand
  // on the slot's address.
  std::memcpy(&buffer, source, sizeof buffer);
  return buffer;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The length of the UTF-8 sequence a lead byte announces; 1 for a byte that
// starts none.
int Utf8SequenceLength(unsigned char lead) {
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so these
  // bytes count as single, like a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Continuation bytes have 10 as their top two bits, 0x80 to 0xBF.
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Empty texts keep a valid address: the helpers copy from it.
constexpr std::string_view kNoChars("", 0);
constexpr std::u16string_view kNoUnits(u"", 0);

}  // namespace

std::string_view AnsiSourceChars(const void* source, uint16_t sourceType, int32_t len) {
  const char* chars = static_cast<const char*>(SourceCharsAddress(source, sourceType));
  // Null and length are tested before the cast: a negative len turned into size_t would become a
  // huge view.
  if (!chars || len <= 0) return kNoChars;
  return {chars, static_cast<size_t>(len)};
}

std::u16string_view WideSourceChars(const void* source, uint16_t sourceType, int32_t len) {
  const char16_t* chars = static_cast<const char16_t*>(SourceCharsAddress(source, sourceType));
  if (!chars || len <= 0) return kNoUnits;
  return {chars, static_cast<size_t>(len)};
}

std::string_view AnsiSourceCharsMeasured(const void* source, uint16_t sourceType, int32_t len) {
  const char* chars = static_cast<const char*>(SourceCharsAddress(source, sourceType));
  if (!chars) return kNoChars;
  // With a negative len the view's constructor searches for the terminating zero, so the buffer
  // must have one. A len of 0 is not measured and gives an empty text.
  if (len < 0) return chars;
  return {chars, static_cast<size_t>(len)};
}

std::u16string_view WideSourceCharsMeasured(const void* source, uint16_t sourceType, int32_t len) {
  const char16_t* chars = static_cast<const char16_t*>(SourceCharsAddress(source, sourceType));
  if (!chars) return kNoUnits;
  if (len < 0) len = WideStrLength(chars);
  return {chars, static_cast<size_t>(len)};
}

void AppendAnsiAsWide(std::string_view text, std::u16string& out) {
  if (IsAscii(text)) {
    // Widening char by char is right only for ASCII. Where char is signed, a byte such as 0xE9
    // would become the unit 0xFFE9.
    out.append(text.begin(), text.end());
    return;
  }
  CodePageConverter(CP_ACP).Decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
}

// Narrows straight into the enlarged tail of out, hoping for ASCII. The first unit of 0x80 or more
// ends the attempt, and the whole text then goes through the code page. What out held before the
// call stays in front in both cases.
void AppendWideAsAnsi(std::u16string_view text, std::string& out) {
  const size_t start = out.size();
  out.resize(start + text.size());
  size_t i = 0;
  for (; i < text.size() && text[i] < 0x80; ++i) out[start + i] = static_cast<char>(text[i]);
  if (i == text.size()) return;
  // The half-filled tail has to go before Encode appends, or the ASCII prefix would appear twice.
  out.resize(start);
  CodePageConverter(CP_ACP).Encode(text, out);
}

bool AsciiWideToAnsi(std::u16string_view text, char* buffer) {
  // Checked before the loop because buffer has room for kInlineChars units and no more.
  if (text.size() > static_cast<size_t>(TSourceText::kInlineChars)) return false;
  // Collects the bits of all units, so one comparison after the loop replaces a test per unit:
  // 0x41 | 0xE9 is 0xE9, not below 0x80, and the text is refused. An empty text leaves 0 and is
  // accepted.
  char16_t all = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    all |= text[i];
    buffer[i] = static_cast<char>(text[i]);
  }
  return all < 0x80;
}

bool AsciiAnsiToWide(std::string_view text, char16_t* buffer) {
  if (text.size() > static_cast<size_t>(TSourceText::kInlineChars)) return false;
  unsigned char all = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    all |= static_cast<unsigned char>(text[i]);
    buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  return all < 0x80;
}

// FView ends up on the source, on FInline or on FHeap. The last two lie inside the object, which
// is why it must not be copied: a copied view would still point into the old object.
TSourceText::TSourceText(const TConvertInfo& info, uint16_t sourceType) {
  if (sourceType == dtString || sourceType == dtExtString) {
    FView = AnsiSourceChars(info.Source, sourceType, info.SourceLen);
    return;
  }
  const std::u16string_view wide = WideSourceChars(info.Source, sourceType, info.SourceLen);
  if (AsciiWideToAnsi(wide, FInline)) {
    FView = std::string_view(FInline, wide.size());
    return;
  }
  AppendWideAsAnsi(wide, FHeap);
  // Taken only after the conversion, since growing FHeap can move its characters.
  FView = FHeap;
}

int32_t AnsiCutPoint(std::string_view text, int32_t room) {
  if (room <= 0) return 0;
  if (static_cast<size_t>(room) >= text.size()) return static_cast<int32_t>(text.size());
  if (DefaultSystemCodePage() == CP_UTF8) {
    // room is below text.size() here, so the byte can be read. If it continues nothing, a
    // character starts at it and the cut is already clean.
    if (!IsUtf8Continuation(text[room])) return room;
    // Back to the byte that may start the character holding byte `room`.
    int32_t lead = room;
    while (lead > 0 && room - lead < 3 && IsUtf8Continuation(text[lead])) --lead;
    // The walk back takes at most three steps, as a sequence has no more than three continuation
    // bytes. For 61 62 E2 82 AC and a room of 4, it goes from AC to E2 at index 2. That announces
    // 3 bytes, ending at 5, past the room, so the cut becomes 2.
    const int length = Utf8SequenceLength(static_cast<unsigned char>(text[lead]));
    // The sequence ends at or before the cut, so the byte at room is a stray continuation
    // belonging to no character. In C3 A9 80 with a room of 2 nothing is split.
    if (lead + length <= room) return room;
    // The lead counts only if its continuation bytes really follow. Malformed text has no
    // character to protect and is cut at room, while a sequence broken off by the end of the text
    // is still kept together.
    for (int32_t i = lead + 1; i < lead + length && static_cast<size_t>(i) < text.size(); ++i)
      if (!IsUtf8Continuation(text[i])) return room;
    return lead;
  }
  if (CodePageConverter(CP_ACP).IsSingleByte()) return room;
  // Characters that start before the cut, less one that crosses it.
  const int32_t chars = MbcsByteToCharLength(text, room);
  // With two-byte characters and a room of 3, two characters start before the cut and take 4
  // bytes. That exceeds the room, so the result is the length of one character, 2.
  const int32_t bytes = MbcsCharToByteLength(text, chars);
  return bytes <= room ? bytes : MbcsCharToByteLength(text, chars - 1);
}

int32_t WideCutPoint(std::u16string_view text, int32_t room) {
  if (room <= 0) return 0;
  if (static_cast<size_t>(room) >= text.size()) return static_cast<int32_t>(text.size());
  // room is between 1 and size - 1 here, so both units exist. An unpaired surrogate does not move
  // the cut.
  return IsHighSurrogate(text[room - 1]) && IsLowSurrogate(text[room]) ? room - 1 : room;
}

std::string_view NumberTextOf(std::string_view text, bool lengthLimit) {
  constexpr size_t kMaxNumberChars = 255;
  // Trimming comes first, so zeros at the ends do no harm: 12 followed by two zeros reads as 12,
  // while a zero between the 1 and the 2 gives the empty text.
  const std::string_view trimmed = TrimControls(text);
  if (trimmed.find('\0') != std::string_view::npos || (lengthLimit && trimmed.size() > kMaxNumberChars))
    return kNoChars;
  return trimmed;
}

namespace {

bool IsWideTextType(uint16_t type) { return type == dtWideString || type == dtExtWideString; }

// The destination length a cut to whole characters leaves: DestLen itself
// unless the value is cut (errors ignored) and a character would be split.
template <typename Cut>
int32_t WholeCharDestLen(const TConvertInfo& info, int32_t count, Cut cut) {
  // DestLen is an end position counted from the start of the destination, not a count from
  // DestOffset. With DestLen 10 and DestOffset 4 the room is 6, and a cut at 5 gives 9. The 64-bit
  // arithmetic keeps extreme offsets from overflowing.
  const int64_t room = int64_t{info.DestLen} - info.DestOffset;
  const int64_t rest = int64_t{count} - info.SourceOffset;
  // These tests also guard the cut callbacks. A SourceOffset past the end makes rest negative,
  // which no room of 0 or more is below, so the callbacks take substr only at an offset inside the
  // text.
  if (!info.IgnoreConvertErrors || room < 0 || room >= rest || info.SourceOffset < 0) return info.DestLen;
  return info.DestOffset + cut(static_cast<int32_t>(room));
}

TConvertStatus PutAnsiUnits(uint16_t destType, std::string_view text, TConvertInfo& info) {
  // Set before the cut is computed, because WholeCharDestLen and the copy both need the length in
  // destination units, which can differ from the length of the source.
  info.SourceLen = static_cast<int32_t>(text.size());
  int32_t destLen = WholeCharDestLen(info, info.SourceLen, [&](int32_t room) {
    return AnsiCutPoint(text.substr(static_cast<size_t>(info.SourceOffset)), room);
  });
  const TConvertStatus status =
      destType == dtExtString
          ? TDataConverters::CopyAnsiTextToHeap(info.StringHeap, text.data(), info.SourceOffset, info.SourceLen,
                                                info.Dest, info.DestOffset, destLen, info.IgnoreConvertErrors)
          : TDataConverters::CopyAnsiText(text.data(), info.SourceOffset, info.SourceLen,
                                          static_cast<char*>(info.Dest), info.DestOffset, destLen,
                                          info.IgnoreConvertErrors);
  // The copy works on the local destLen, so info.DestLen keeps the caller's limit until the result
  // is stored here.
  info.DestLen = destLen;
  return status;
}

TConvertStatus PutWideUnits(uint16_t destType, std::u16string_view text, TConvertInfo& info) {
  info.SourceLen = static_cast<int32_t>(text.size());
  int32_t destLen = WholeCharDestLen(info, info.SourceLen, [&](int32_t room) {
    return WideCutPoint(text.substr(static_cast<size_t>(info.SourceOffset)), room);
  });
  const TConvertStatus status =
      destType == dtExtWideString
          ? TDataConverters::CopyWideTextToHeap(info.StringHeap, text.data(), info.SourceOffset, info.SourceLen,
                                                info.Dest, info.DestOffset, destLen, info.IgnoreConvertErrors)
          : TDataConverters::CopyWideText(text.data(), info.SourceOffset, info.SourceLen,
                                          static_cast<char16_t*>(info.Dest), info.DestOffset, destLen,
                                          info.IgnoreConvertErrors);
  info.DestLen = destLen;
  return status;
}

// The bytes of UTF-16 text cut to whole units, and not inside a pair.
int32_t WideByteCutPoint(const uint8_t* bytes, int32_t count, int32_t room) {
  // An odd room is rounded down to a whole unit. For the bytes of one surrogate pair and a room of
  // 3, cut becomes 2, falls between the two halves, and goes back to 0.
  int32_t cut = room & ~1;
  // Both neighbours of the cut must lie within the count bytes before they are read.
  if (cut >= 2 && cut + 2 <= count) {
    char16_t before, after;
    std::memcpy(&before, bytes + cut - 2, 2);
    std::memcpy(&after, bytes + cut, 2);
    if (IsHighSurrogate(before) && IsLowSurrogate(after)) cut -= 2;
  }
  return cut;
}

}  // namespace

TConvertStatus PutText(uint16_t destType, std::string_view text, TConvertInfo& info) {
  if (!IsWideTextType(destType)) return PutAnsiUnits(destType, text, info);
  char16_t units[TSourceText::kInlineChars];
  // Short ASCII text, the empty text included, is widened on the stack. The buffer outlives the
  // copy because the call is completed before the return.
  if (AsciiAnsiToWide(text, units)) return PutWideUnits(destType, std::u16string_view(units, text.size()), info);
  std::u16string wide;
  AppendAnsiAsWide(text, wide);
  return PutWideUnits(destType, wide, info);
}

TConvertStatus PutText(uint16_t destType, std::u16string_view text, TConvertInfo& info) {
  if (IsWideTextType(destType)) return PutWideUnits(destType, text, info);
  char chars[TSourceText::kInlineChars];
  if (AsciiWideToAnsi(text, chars)) return PutAnsiUnits(destType, std::string_view(chars, text.size()), info);
  std::string ansi;
  AppendWideAsAnsi(text, ansi);
  return PutAnsiUnits(destType, ansi, info);
}

TConvertStatus PutBytes(uint16_t destType, const void* bytes, int32_t count, TByteUnits units, TConvertInfo& info) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  info.SourceLen = count;
  int32_t destLen = info.DestLen;
  // Raw bytes keep the caller's limit. For text the cut is looked for in the bytes from
  // SourceOffset on, and its result counts from there too.
  if (units != TByteUnits::Raw)
    destLen = WholeCharDestLen(info, count, [&](int32_t room) {
      const uint8_t* from = data + info.SourceOffset;
      const int32_t rest = count - info.SourceOffset;
      if (units == TByteUnits::Wide) return WideByteCutPoint(from, rest, room);
      return AnsiCutPoint(std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(rest)), room);
    });
  const bool ignore = info.IgnoreConvertErrors;
  TConvertStatus status;
  switch (destType) {
    case dtVarBytes:
      status = TDataConverters::CopyVarBytes(data, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                             destLen, ignore);
      break;
    case dtExtBytes:
      status = TDataConverters::CopyBytesToHeap(info.StringHeap, data, info.SourceOffset, info.SourceLen, info.Dest,
                                                info.DestOffset, destLen, ignore);
      break;
    case dtExtVarBytes:
      status = TDataConverters::CopyVarBytesToHeap(info.StringHeap, data, info.SourceOffset, info.SourceLen,
                                                   info.Dest, info.DestOffset, destLen, ignore);
      break;
    default:
      status = TDataConverters::CopyBytes(data, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                          destLen, ignore);
      break;
  }
  info.DestLen = destLen;
  return status;
}

namespace {

// A blob write whose limit (errors ignored) would split a character writes
// the whole characters before it instead, still reporting the truncation.
template <typename Char, typename Cut, typename Write>
TConvertStatus WriteWholeChars(std::basic_string_view<Char> text, TConvertInfo& info, Cut cut, Write write) {
  const int32_t full = static_cast<int32_t>(text.size());
  bool cutShort = false;
  // Only a positive DestLen limits a blob write. Otherwise, or with an offset outside the text,
  // the writer gets the text unchanged.
  if (info.IgnoreConvertErrors && info.DestLen > 0 && info.SourceOffset >= 0 && info.SourceOffset <= full) {
    const int64_t limit = int64_t{info.DestLen} - info.DestOffset;
    const int32_t rest = full - info.SourceOffset;
    if (limit > 0 && limit < rest) {
      const int32_t whole = cut(text.substr(static_cast<size_t>(info.SourceOffset)), static_cast<int32_t>(limit));
      // When the limit already falls on a boundary the text stays whole, and the writer does the
      // truncation and reports it.
      if (whole < limit) {
        // The offset is added because the writer skips SourceOffset units itself. With an offset
        // of 2, a limit of 5 and a cut at 4, it gets the first 6 units.
        text = text.substr(0, static_cast<size_t>(info.SourceOffset + whole));
        cutShort = true;
      }
    }
  }
  const TConvertStatus status = write(text);
  if (!cutShort) return status;
  // The writer saw a shortened text that fits its limit, so the length of the full value and the
  // truncation have to be reported here.
  info.SourceLen = full - info.SourceOffset;
  return csStringTruncated;
}

}  // namespace

TConvertStatus PutMemoText(TMemoText writer, std::string_view text, TConvertInfo& info) {
  if (writer != TMemoText::Ansi) {
    std::u16string wide;
    AppendAnsiAsWide(text, wide);
    // Wide and Raw both take UTF-16. The other overload gets the same writer and therefore writes
    // directly, so the two never call each other back and forth.
    return PutMemoText(writer, std::u16string_view(wide), info);
  }
  return WriteWholeChars(text, info, AnsiCutPoint, [&](std::string_view part) {
    return TDataConverters::CopyAnsiTextToBlob(part, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                               info.DestLen, info.IgnoreConvertErrors);
  });
}

TConvertStatus PutMemoText(TMemoText writer, std::u16string_view text, TConvertInfo& info) {
  if (writer == TMemoText::Ansi) {
    std::string ansi;
    AppendWideAsAnsi(text, ansi);
    return PutMemoText(writer, std::string_view(ansi), info);
  }
  return WriteWholeChars(text, info, WideCutPoint, [&](std::u16string_view part) {
    return TDataConverters::CopyWideTextToBlob(part, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                               info.DestLen, info.IgnoreConvertErrors, writer == TMemoText::Wide);
  });
}

}  // namespace kx
