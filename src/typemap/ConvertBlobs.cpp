// The converters of the large values: dtBlob (bytes), dtMemo (8-bit text)
// and dtWideMemo (UTF-16 text), each held as a TBlob in its record slot.
//
// A blob gives fixed-size values its raw image; memos give them their text
// through the rules of the text sources.  Text destinations get the content
// from SourceOffset, read only as far as the room needs, and cut between
// characters; byte destinations get the content's bytes.  Between large
// values the slot itself is shared.
#include <algorithm>
#include <span>

#include "core/KxCodePage.h"
#include "memdata/Blob.h"
#include "memdata/SharedObject.h"
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertRawImage.h"
#include "typemap/ConvertTemplates.h"
#include "typemap/ConvertTextValues.h"

namespace kx {

namespace {

TBlob& SourceBlob(const TConvertInfo& info) {
  TBlob* blob = LoadValue<TBlob*>(info.Source);
  if (!blob) AssertionFailure(kDataTypeMapUnit);
  return *blob;
}

// How a reader takes a blob's content as text: 8-bit characters of a blob
// not marked UTF-16, UTF-16 units of a blob marked so, or UTF-16 units of
// any blob (the bytes of a dtBlob).
enum class TContentText : uint8_t { Ansi, Wide, WideUnchecked };

constexpr bool IsWideContent(TContentText kind) { return kind != TContentText::Ansi; }

void CheckContentKind(TBlob& blob, TContentText kind) {
  if (kind == TContentText::Ansi && blob.IsUnicode()) AssertionFailure(kDataTypeMapUnit);
  if (kind == TContentText::Wide && !blob.IsUnicode()) AssertionFailure(kDataTypeMapUnit);
}

// Reads `count` units of Char from unit `offset` (nothing for count <= 0:
// a blob read of 0 bytes would read everything).
template <typename Char>
void ReadUnits(TBlob& blob, int64_t offset, int64_t count, std::basic_string<Char>& text) {
  text.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), Char{0});
  if (count > 0)
    blob.Read(static_cast<uint32_t>(offset * sizeof(Char)), static_cast<uint32_t>(count * sizeof(Char)), text.data());
}

// The content from SourceOffset into a text destination.  A content that
// fits (or whose room is no real room) is read whole and copied by the copy
// rule; one longer than the room is read only as far as needed to fill it,
// and written, cut between characters, only when errors are ignored.  Both
// report csStringTruncated for a cut value; SourceOffset becomes 0.
template <TContentText Kind, uint16_t To>
TConvertStatus ContentToText(TConvertInfo& info) {
  using TUnit = std::conditional_t<IsWideContent(Kind), char16_t, char>;
  constexpr bool wideDest = To == dtWideString || To == dtExtWideString;
  constexpr bool sameWidth = IsWideContent(Kind) == wideDest;
  TBlob& blob = SourceBlob(info);
  CheckContentKind(blob, Kind);
  const int64_t offset = std::max(info.SourceOffset, 0);
  const int64_t rest = std::max<int64_t>(blob.GetSize() / sizeof(TUnit) - offset, 0);
  const int64_t room = int64_t{info.DestLen} - info.DestOffset;
  // Units to read so that `room` units of the destination are known, with
  // what a cut between characters needs to see past it.
  int64_t needed = rest;
  if (room >= 0) {
    if constexpr (sameWidth)
      needed = room + 4;
    else if constexpr (IsWideContent(Kind))
      needed = room + 2;  // a unit gives at least one 8-bit character
    else
      needed = (room + 2) * std::max(CodePageConverter(CP_ACP).MaxBytesPerChar(), 1);
  }
  const bool whole = needed >= rest;
  std::basic_string<TUnit> read;
  ReadUnits(blob, offset, whole ? rest : needed, read);
  info.SourceOffset = 0;
  if constexpr (sameWidth) {
    if (whole) return PutText(To, std::basic_string_view<TUnit>(read), info);
  }
  using TDestUnit = std::conditional_t<wideDest, char16_t, char>;
  std::basic_string<TDestUnit> text;
  if constexpr (sameWidth) {
    text = std::move(read);
  } else if constexpr (IsWideContent(Kind)) {
    AppendWideAsAnsi(read, text);
  } else {
    // A character cut by the end of the part read is left out.
    const size_t tail = whole ? 0
                              : CodePageConverter(CP_ACP).IncompleteTail(
                                    std::span(reinterpret_cast<const uint8_t*>(read.data()), read.size()));
    AppendAnsiAsWide(std::string_view(read).substr(0, read.size() - tail), text);
  }
  if (whole) return PutText(To, std::basic_string_view<TDestUnit>(text), info);
  // Longer than the room: the part read already holds more than it.
  if (!info.IgnoreConvertErrors) {
    info.SourceLen = static_cast<int32_t>(text.size());
    return csStringTruncated;
  }
  int32_t cut;
  if constexpr (wideDest)
    cut = WideCutPoint(text, static_cast<int32_t>(room));
  else
    cut = AnsiCutPoint(text, static_cast<int32_t>(room));
  PutText(To, std::basic_string_view<TDestUnit>(text).substr(0, static_cast<size_t>(cut)), info);
  info.SourceLen = static_cast<int32_t>(text.size());
  return csStringTruncated;
}

// The bytes from SourceOffset, whatever the content (one routine for the
// three sources).
template <uint16_t To>
TConvertStatus ContentToBytes(TConvertInfo& info) {
  void* slot = const_cast<void*>(info.Source);
  const bool ignore = info.IgnoreConvertErrors;
  switch (To) {
    case dtBytes:
      return TDataConverters::BlobToBytes(slot, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                          info.DestLen, ignore);
    case dtVarBytes:
      return TDataConverters::BlobToVarBytes(slot, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                             info.DestLen, ignore);
    case dtExtBytes:
      return TDataConverters::BlobToHeapBytes(info.StringHeap, slot, info.SourceOffset, info.SourceLen, info.Dest,
                                              info.DestOffset, info.DestLen, ignore);
    default:
      return TDataConverters::BlobToHeapVarBytes(info.StringHeap, slot, info.SourceOffset, info.SourceLen,
                                                 info.Dest, info.DestOffset, info.DestLen, ignore);
  }
}

// A blob's content as the image of a fixed-size value; an empty blob is
// the value of all-zero bytes.
template <uint16_t To>
TConvertStatus BlobToImage(TConvertInfo& info) {
  TBlob& blob = SourceBlob(info);
  const int32_t size = RawImageSize(To);
  uint8_t image[sizeof(TBcd)] = {};
  const uint32_t held = blob.GetSize();
  if (held == 0) return StoreRawImage(To, image, size, csInvalidBlobValue, info);
  const uint32_t n = std::min<uint32_t>(held, static_cast<uint32_t>(size));
  blob.Read(0, n, image);
  const int32_t count = held > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(held);
  return StoreRawImage(To, image, count, csInvalidBlobValue, info);
}

// A memo's whole content from SourceOffset, as 8-bit text, through the text
// rules; short contents stay on the stack.
template <TContentText Kind, uint16_t To>
TConvertStatus MemoToParsed(TConvertInfo& info) {
  using TUnit = std::conditional_t<IsWideContent(Kind), char16_t, char>;
  constexpr int64_t kStackUnits = 128;
  TBlob& blob = SourceBlob(info);
  CheckContentKind(blob, Kind);
  const int64_t offset = std::max(info.SourceOffset, 0);
  const int64_t rest = std::max<int64_t>(blob.GetSize() / sizeof(TUnit) - offset, 0);
  TUnit units[kStackUnits];
  std::basic_string<TUnit> heap;
  std::basic_string_view<TUnit> read;
  if (rest <= kStackUnits) {
    if (rest > 0) blob.Read(static_cast<uint32_t>(offset * sizeof(TUnit)), static_cast<uint32_t>(rest * sizeof(TUnit)), units);
    read = std::basic_string_view<TUnit>(units, static_cast<size_t>(rest));
  } else {
    ReadUnits(blob, offset, rest, heap);
    read = heap;
  }
  // dtWideMemo to dtSQLTimeStamp parses with the settings' formats, like
  // the dtString rule.
  if constexpr (IsWideContent(Kind)) {
    char ascii[TSourceText::kInlineChars];
    if (AsciiWideToAnsi(read, ascii)) return ParseTextInto(To, std::string_view(ascii, read.size()), info, true);
    std::string text;
    AppendWideAsAnsi(read, text);
    return ParseTextInto(To, text, info, true);
  } else {
    return ParseTextInto(To, read, info, true);
  }
}

// A byte array [0 .. n - 1] of the content from SourceOffset.
TConvertStatus BlobToVariantArray(TConvertInfo& info) {
  TBlob& blob = SourceBlob(info);
  TVariantObject* object = LoadValue<TVariantObject*>(info.Dest);
  if (!object) AssertionFailure(kDataTypeMapUnit);
  const int64_t offset = std::max(info.SourceOffset, 0);
  const int64_t n = std::max<int64_t>(int64_t{blob.GetSize()} - offset, 0);
  TBytes bytes(static_cast<size_t>(n));
  if (n > 0) blob.Read(static_cast<uint32_t>(offset), static_cast<uint32_t>(n), bytes.data());
  info.SourceLen = static_cast<int32_t>(n);
  object->Value = TVariant::FromBytes(bytes);
  return csSuccess;
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> BlobImageRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &BlobToImage<RoutineDestOf(To)>}...};
}

template <uint16_t From, TContentText Kind, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> MemoParsedRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &MemoToParsed<Kind, RoutineDestOf(To)>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ContentByteRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &ContentToBytes<To>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> SlotRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &TDataConverters::CopyReference}...};
}

// The 8-bit and the UTF-16 text destinations and how each source's content
// is read for them.
template <uint16_t From, TContentText AnsiKind, TContentText WideKind>
constexpr std::array<TConverterRoutine, 4> ContentTextRoutines() {
  return {{{From, dtString, &ContentToText<AnsiKind, dtString>},
           {From, dtExtString, &ContentToText<AnsiKind, dtExtString>},
           {From, dtWideString, &ContentToText<WideKind, dtWideString>},
           {From, dtExtWideString, &ContentToText<WideKind, dtExtWideString>}}};
}

using TValueDestinations =
    TCodes<dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle, dtFloat,
           dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset>;
using TContentByteDestinations = TCodes<dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes>;

constexpr auto kBlobSourceRoutines = JoinRoutines(
    BlobImageRoutines<dtBlob>(TValueDestinations{}),
    ContentTextRoutines<dtBlob, TContentText::Ansi, TContentText::WideUnchecked>(),
    ContentByteRoutines<dtBlob>(TContentByteDestinations{}), SlotRoutines<dtBlob>(TCodes<dtMemo, dtWideMemo>{}),
    std::array<TConverterRoutine, 1>{{{dtBlob, dtVariant, &BlobToVariantArray}}},
    MemoParsedRoutines<dtMemo, TContentText::Ansi>(TValueDestinations{}),
    ContentTextRoutines<dtMemo, TContentText::Ansi, TContentText::Ansi>(),
    ContentByteRoutines<dtMemo>(TContentByteDestinations{}), SlotRoutines<dtMemo>(TCodes<dtWideMemo, dtBlob>{}),
    MemoParsedRoutines<dtWideMemo, TContentText::Wide>(TValueDestinations{}),
    ContentTextRoutines<dtWideMemo, TContentText::Wide, TContentText::Wide>(),
    ContentByteRoutines<dtWideMemo>(TContentByteDestinations{}),
    SlotRoutines<dtWideMemo>(TCodes<dtMemo, dtBlob>{}));

}  // namespace

TConvertStatus TDataConverters::CopyReference(TConvertInfo& info) {
  TBlob* blob = &SourceBlob(info);
  TBlob* old = LoadValue<TBlob*>(info.Dest);
  if (old == blob) return csSuccess;
  blob->AddRef();
  StoreValue(info.Dest, blob);
  ReleaseRef(old);
  return csSuccess;
}

std::span<const TConverterRoutine> BlobSourceRoutines() { return kBlobSourceRoutines; }

}  // namespace kx
