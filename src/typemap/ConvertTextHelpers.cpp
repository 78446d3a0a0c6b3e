// The text, byte, blob, GUID and variant helpers of TDataConverters.
#include <cstring>

#include "core/CoreUtils.h"
#include "core/KxCodePage.h"
#include "core/KxVariant.h"
#include "memdata/Blob.h"
#include "memdata/StringHeap.h"
#include "typemap/ConvertHelpers.h"

namespace kx {

namespace {

// Where a copy puts its units.
enum class TCopyForm { InlineText, HeapText, InlineBytes, InlineVarBytes, HeapBytes, HeapVarBytes };

// In these three forms dest is a slot holding a pointer to a heap buffer; in the other three it is
// the data area itself.
constexpr bool IsHeapForm(TCopyForm form) {
  return form == TCopyForm::HeapText || form == TCopyForm::HeapBytes || form == TCopyForm::HeapVarBytes;
}

// The 16-bit length that leads dtVarBytes and dtExtVarBytes values.
constexpr int32_t kVarLengthSize = 2;

void* LoadSlot(const void* slot) {
  void* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

void StoreSlot(void* slot, void* p) { std::memcpy(slot, &p, sizeof p); }

void StoreVarLength(void* dest, int64_t length) {
  const uint16_t n = static_cast<uint16_t>(length);
  std::memcpy(dest, &n, sizeof n);
}

// Signed: a negative length marks a corrupt value, which the readers refuse.
int16_t LoadVarLength(const void* source) {
  int16_t n;
  std::memcpy(&n, source, sizeof n);
  return n;
}

// The shared copy: lengths, room and status, then the units.  `fill(to, n)`
// writes the n source units at `to`.  A truncated copy without `ignore`,
// and a negative count, write nothing and leave destLen alone.
template <typename Unit, TCopyForm Form, typename Fill>
TConvertStatus CopyUnits(TStringHeap* stringHeap, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                         int32_t destOffset, int32_t& destLen, bool ignore, TConvertStatus truncated, Fill fill) {
  // The reduced count reaches the caller even when the copy is refused. With sourceLen 10,
  // sourceOffset 3, destLen 8 and destOffset 2, sourceLen becomes 7 and room is 6. Without ignore
  // the copy is refused; with it six units are copied, destLen ends at 8 and the status still says
  // truncated.
  sourceLen -= sourceOffset;
  const int64_t room = int64_t{destLen} - destOffset;
  int64_t n = sourceLen;
  TConvertStatus status = csSuccess;
  if (room < sourceLen) {
    status = truncated;
    if (!ignore) return status;
    n = room;
  }
  // A source offset past the end arrives here with csSuccess, an ignored cut without room with the
  // truncated status. A count of 0 goes on, so an empty text still gets its terminator.
  if (n < 0) return status;
  if constexpr (Form == TCopyForm::InlineText) {
    Unit* to = static_cast<Unit*>(dest) + destOffset;
    fill(to, n);
    // The terminator is not counted in destLen: a text that fills the room puts it at index
    // destLen, so dest must hold destLen + 1 units.
    to[n] = 0;
  } else if constexpr (Form == TCopyForm::InlineBytes) {
    fill(static_cast<uint8_t*>(dest) + destOffset, n);
  } else if constexpr (Form == TCopyForm::InlineVarBytes) {
    // The stored length covers the prefix too: three bytes written at offset 4 give 7. The two
    // length bytes are not part of destLen, so dest needs destLen + 2 bytes.
    StoreVarLength(dest, destOffset + n);
    fill(static_cast<uint8_t*>(dest) + kVarLengthSize + destOffset, n);
  } else {
    static_assert(IsHeapForm(Form));
    if (!stringHeap) AssertionFailure(kDataTypeMapUnit);
    constexpr int32_t lead = Form == TCopyForm::HeapVarBytes ? kVarLengthSize : 0;
    // Text keeps a zero unit after it; byte buffers one spare byte.
    constexpr int32_t tail = Form == TCopyForm::HeapVarBytes ? 0 : 1;
    // The slot must hold null or a buffer of this same heap, since the old buffer is measured with
    // BufSize and handed back to stringHeap below.
    uint8_t* old = static_cast<uint8_t*>(LoadSlot(dest));
    // Sized by the units really copied, not by destLen. Five UTF-16 units at offset 0 take (5 + 1)
    // * 2 = 12 bytes; five bytes in the var form take 2 + 5 = 7.
    uint8_t* buffer =
        static_cast<uint8_t*>(stringHeap->NewBuf(static_cast<int32_t>(lead + (destOffset + n + tail) * sizeof(Unit))));
    Unit* units = reinterpret_cast<Unit*>(buffer + lead);
    if (destOffset > 0) {
      // The kept prefix, as far as the old buffer holds it.
      const int64_t held = old ? (TStringHeap::BufSize(old) - lead) / static_cast<int64_t>(sizeof(Unit)) : 0;
      // If the old buffer holds 4 units and destOffset is 6, four are copied and the two in
      // between are zeroed, so no uninitialised memory gets into the value.
      const int64_t kept = std::clamp<int64_t>(held, 0, destOffset);
      if (kept > 0) std::memcpy(units, old + lead, static_cast<size_t>(kept) * sizeof(Unit));
      std::memset(units + kept, 0, static_cast<size_t>(destOffset - kept) * sizeof(Unit));
    }
    fill(units + destOffset, n);
    if constexpr (Form == TCopyForm::HeapText) units[destOffset + n] = 0;
    if constexpr (Form == TCopyForm::HeapVarBytes) StoreVarLength(buffer, destOffset + n);
    StoreSlot(dest, buffer);
    // Released last: the source may lie in it.
    if (old) stringHeap->DisposeBuf(old);
  }
  destLen = static_cast<int32_t>(destOffset + n);
  return status;
}

// The fill keeps a bare pointer, so the source must stay alive until CopyUnits has run it. The
// test on n keeps memcpy from being called with a null source for an empty value.
template <typename Unit>
auto FillFrom(const void* source, int32_t sourceOffset) {
  return [from = static_cast<const Unit*>(source) + sourceOffset](Unit* to, int64_t n) {
    if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(Unit));
  };
}

template <typename Unit>
int32_t MeasureText(const Unit* source) {
  int32_t n = 0;
  while (source[n] != 0) ++n;
  return n;
}

template <typename Unit, TCopyForm Form>
TConvertStatus CopyFromMemory(TStringHeap* stringHeap, const void* source, int32_t sourceOffset, int32_t& sourceLen,
                              void* dest, int32_t destOffset, int32_t& destLen, bool ignore) {
  constexpr bool text = Form == TCopyForm::InlineText || Form == TCopyForm::HeapText;
  if constexpr (text) {
    // Measured before the offset is taken off: "hello" with sourceLen -1 and offset 2 gives 5,
    // then 3. Bytes have no terminator to look for, so their negative length is passed on as it
    // is.
    if (sourceLen < 0) sourceLen = MeasureText(static_cast<const Unit*>(source));
  }
  return CopyUnits<Unit, Form>(stringHeap, sourceOffset, sourceLen, dest, destOffset, destLen, ignore,
                               text ? csStringTruncated : csBinaryTruncated, FillFrom<Unit>(source, sourceOffset));
}

TBlob& BlobOf(const void* slot) {
  TBlob* blob = static_cast<TBlob*>(LoadSlot(slot));
  if (!blob) AssertionFailure(kDataTypeMapUnit);
  return *blob;
}

enum class TBlobText { None, Ansi, Wide };

// The blob writers' steps; Unit is the unit of offsets and lengths.
template <typename Unit>
TConvertStatus WriteBlob(const Unit* data, int32_t sourceOffset, int32_t& sourceLen, void* slot, int32_t destOffset,
                         int32_t& destLen, bool ignore, TConvertStatus truncated, TBlobText kind) {
  sourceLen -= sourceOffset;
  TConvertStatus status = csSuccess;
  // A destLen of 0 or less sets no limit. With limit 10, offset 4 and 8 source units, destLen
  // becomes 6 and the value is too long; with ignore six units are written and destLen ends at 10,
  // the position after the last one.
  if (destLen > 0) {
    destLen -= destOffset;
    if (destLen > 0 && destLen < sourceLen) {
      status = truncated;
      if (!ignore) return status;
    } else {
      destLen = sourceLen;
    }
  } else {
    destLen = sourceLen;
  }
  TBlob& blob = BlobOf(slot);
  if (kind != TBlobText::None) {
    const bool wide = kind == TBlobText::Wide;
    // The flag is set only while the blob is empty. This comes before Clear, so even a write at
    // offset 0 that replaces everything must match the width of the old content.
    if (blob.GetSize() == 0)
      blob.SetIsUnicode(wide);
    else if (blob.IsUnicode() != wide)
      AssertionFailure(kDataTypeMapUnit);
  }
  const int32_t n = std::max(destLen, 0);
  blob.SetCached(true);
  // Without this a shorter value would leave the tail of the old one behind it. A piece written at
  // a later offset must keep what stands before it, so nothing is cleared then.
  if (destOffset == 0) blob.Clear();
  // The blob counts in bytes: UTF-16 unit 4 is byte 8. With nothing to write, data is passed
  // unshifted, since sourceOffset may lie past the end of the source.
  blob.Write(static_cast<uint32_t>(destOffset) * sizeof(Unit), static_cast<uint32_t>(n) * sizeof(Unit),
             n > 0 ? data + sourceOffset : data);
  destLen = destOffset + n;
  return status;
}

// Reads n units of the blob from unit `offset` (nothing for n <= 0: a
// count of 0 would read the whole blob).
template <typename Unit>
void ReadBlobUnits(TBlob& blob, int32_t offset, int64_t n, void* to) {
  if (n > 0) blob.Read(static_cast<uint32_t>(offset) * sizeof(Unit), static_cast<uint32_t>(n * sizeof(Unit)), to);
}

template <TCopyForm Form>
TConvertStatus CopyFromBlob(TStringHeap* stringHeap, void* slot, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                            int32_t destOffset, int32_t& destLen, bool ignore) {
  TBlob& blob = BlobOf(slot);
  // The caller's length is not used; the blob's size in bytes takes its place, and CopyUnits then
  // subtracts the offset. The fill reads from the blob straight into the destination, without a
  // buffer in between.
  sourceLen = static_cast<int32_t>(blob.GetSize());
  return CopyUnits<uint8_t, Form>(stringHeap, sourceOffset, sourceLen, dest, destOffset, destLen, ignore,
                                  csBinaryTruncated, [&](uint8_t* to, int64_t n) {
                                    ReadBlobUnits<uint8_t>(blob, sourceOffset, n, to);
                                  });
}

// The part of a blob's text that fits: the units and the status.
template <typename Unit>
TConvertStatus ReadBlobText(TBlob& blob, int32_t& sourceOffset, int32_t& sourceLen, int32_t destOffset,
                            int32_t destLen, std::basic_string<Unit>& text) {
  sourceLen = static_cast<int32_t>(blob.GetSize() / sizeof(Unit)) - sourceOffset;
  const int64_t room = int64_t{destLen} - destOffset;
  int64_t n = sourceLen;
  TConvertStatus status = csSuccess;
  // A destLen one below destOffset, such as -1 at offset 0, means no limit. Otherwise 20 units for
  // destLen 8 at offset 3 give n = 5 and csStringTruncated, while sourceLen still reports 20.
  // There is no ignore flag here: the shortened text is delivered and the caller judges the
  // status.
  if (!(int64_t{destLen} == int64_t{destOffset} - 1 || room >= sourceLen)) {
    n = room;
    status = csStringTruncated;
  }
  text.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), Unit{0});
  ReadBlobUnits<Unit>(blob, sourceOffset, n, text.data());
  // The text already starts at the requested unit, so the offset is used up; a later copy that
  // applied it again would skip characters.
  sourceOffset = 0;
  return status;
}

// Three bytes per destination character at most; -1 (no limit) stays.
int32_t AnsiLimitForWide(int32_t destLen) {
  if (destLen < 0) return destLen;
  // 715827882 * 3 is 2147483646, one below INT32_MAX, so from there on the limit is pinned and the
  // product cannot overflow. A destLen of 10 gives 30.
  return destLen >= 715827882 ? INT32_MAX : destLen * 3;
}

// Only zeros at the end are dropped; one between other units stays. The units 41 00 42 00 00 give
// 3, and a run of zeros alone gives 0.
template <typename Unit>
int32_t TrimmedUnits(const Unit* p, int32_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

// len bytes as UTF-16 units: an odd last byte becomes a unit of its own.
void WideFromBytes(const uint8_t* bytes, int32_t len, std::u16string& text) {
  const int32_t units = (len + 1) / 2;
  // The zero fill supplies the partner of an odd last byte: 5 bytes make 3 units, and the sixth
  // byte stays 0.
  text.assign(static_cast<size_t>(std::max(units, 0)), u'\0');
  if (len > 0) std::memcpy(text.data(), bytes, static_cast<size_t>(len));
}

// 32 hex digits, four hyphens and two braces, without a terminator.
constexpr size_t kGuidTextLength = 38;

}  // namespace

// ---- text and bytes: copies ----

TConvertStatus TDataConverters::CopyAnsiText(const char* source, int32_t sourceOffset, int32_t& sourceLen, char* dest,
                                             int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromMemory<char, TCopyForm::InlineText>(nullptr, source, sourceOffset, sourceLen, dest, destOffset,
                                                     destLen, ignore);
}

TConvertStatus TDataConverters::CopyAnsiTextToHeap(TStringHeap* stringHeap, const char* source, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* slot, int32_t destOffset,
                                                   int32_t& destLen, bool ignore) {
  return CopyFromMemory<char, TCopyForm::HeapText>(stringHeap, source, sourceOffset, sourceLen, slot, destOffset,
                                                   destLen, ignore);
}

// Offsets and lengths count UTF-16 units here, not bytes.
TConvertStatus TDataConverters::CopyWideText(const char16_t* source, int32_t sourceOffset, int32_t& sourceLen,
                                             char16_t* dest, int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromMemory<char16_t, TCopyForm::InlineText>(nullptr, source, sourceOffset, sourceLen, dest, destOffset,
                                                         destLen, ignore);
}

TConvertStatus TDataConverters::CopyWideTextToHeap(TStringHeap* stringHeap, const char16_t* source,
                                                   int32_t sourceOffset, int32_t& sourceLen, void* slot,
                                                   int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromMemory<char16_t, TCopyForm::HeapText>(stringHeap, source, sourceOffset, sourceLen, slot, destOffset,
                                                       destLen, ignore);
}

TConvertStatus TDataConverters::CopyBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                          int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromMemory<uint8_t, TCopyForm::InlineBytes>(nullptr, source, sourceOffset, sourceLen, dest, destOffset,
                                                         destLen, ignore);
}

TConvertStatus TDataConverters::CopyVarBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                             int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromMemory<uint8_t, TCopyForm::InlineVarBytes>(nullptr, source, sourceOffset, sourceLen, dest,
                                                            destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::CopyBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceOffset,
                                                int32_t& sourceLen, void* slot, int32_t destOffset, int32_t& destLen,
                                                bool ignore) {
  return CopyFromMemory<uint8_t, TCopyForm::HeapBytes>(stringHeap, source, sourceOffset, sourceLen, slot, destOffset,
                                                       destLen, ignore);
}

TConvertStatus TDataConverters::CopyVarBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* slot, int32_t destOffset,
                                                   int32_t& destLen, bool ignore) {
  return CopyFromMemory<uint8_t, TCopyForm::HeapVarBytes>(stringHeap, source, sourceOffset, sourceLen, slot,
                                                          destOffset, destLen, ignore);
}

// Takes the lengths by value, so the counts that CopyBytes adjusts do not reach the caller; the
// status alone tells of a cut.
TConvertStatus TDataConverters::PutBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen,
                                         bool ignore) {
  return CopyBytes(source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::PutVarBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen,
                                            bool ignore) {
  return CopyVarBytes(source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::PutBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceLen,
                                               void* slot, int32_t destLen, bool ignore) {
  return CopyBytesToHeap(stringHeap, source, 0, sourceLen, slot, 0, destLen, ignore);
}

TConvertStatus TDataConverters::PutVarBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceLen,
                                                  void* slot, int32_t destLen, bool ignore) {
  return CopyVarBytesToHeap(stringHeap, source, 0, sourceLen, slot, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyExactBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen,
                                               bool ignore) {
  if (sourceLen == destLen) {
    if (destLen > 0) std::memcpy(dest, source, static_cast<size_t>(destLen));
    return csSuccess;
  }
  // The sizes differ, so the result is an error with or without ignore. With ignore, 10 source
  // bytes fill a destination of 8 with the first eight, while 4 source bytes leave the last four
  // of the destination as they were.
  const int32_t n = std::min(sourceLen, destLen);
  if (ignore && n > 0) std::memcpy(dest, source, static_cast<size_t>(n));
  return csInvalidBinaryValue;
}

TConvertStatus TDataConverters::CopyExactVarBytes(const void* source, void* dest, int32_t destLen, bool ignore) {
  const int16_t length = LoadVarLength(source);
  if (length < 0) return csInvalidBinaryValue;
  return CopyExactBytes(static_cast<const uint8_t*>(source) + kVarLengthSize, length, dest, destLen, ignore);
}

// ---- text and bytes: blob writes ----

TConvertStatus TDataConverters::CopyBytesToBlob(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                                void* slot, int32_t destOffset, int32_t& destLen, bool ignore) {
  return WriteBlob(static_cast<const uint8_t*>(source), sourceOffset, sourceLen, slot, destOffset, destLen, ignore,
                   csBinaryTruncated, TBlobText::None);
}

TConvertStatus TDataConverters::PutBytesToBlob(const void* source, int32_t sourceLen, void* slot, int32_t destLen,
                                               bool ignore) {
  return CopyBytesToBlob(source, 0, sourceLen, slot, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyAnsiTextToBlob(std::string_view text, int32_t sourceOffset, int32_t& sourceLen,
                                                   void* slot, int32_t destOffset, int32_t& destLen, bool ignore) {
  sourceLen = static_cast<int32_t>(text.size());
  return WriteBlob(text.data(), sourceOffset, sourceLen, slot, destOffset, destLen, ignore, csStringTruncated,
                   TBlobText::Ansi);
}

TConvertStatus TDataConverters::CopyWideTextToBlob(std::u16string_view text, int32_t sourceOffset, int32_t& sourceLen,
                                                   void* slot, int32_t destOffset, int32_t& destLen, bool ignore,
                                                   bool markUnicode) {
  sourceLen = static_cast<int32_t>(text.size());
  // Without markUnicode the units go in as plain data, and the blob's Unicode flag is neither set
  // nor checked.
  return WriteBlob(text.data(), sourceOffset, sourceLen, slot, destOffset, destLen, ignore, csStringTruncated,
                   markUnicode ? TBlobText::Wide : TBlobText::None);
}

// ---- text and bytes: blob reads ----

TConvertStatus TDataConverters::ReadBlobExact(void* slot, void* dest, int32_t len, bool ignore) {
  TBlob& blob = BlobOf(slot);
  const int64_t size = blob.GetSize();
  // An empty blob counts as a zero value, not as a wrong size: the destination is cleared and the
  // read succeeds.
  if (size == 0) {
    if (len > 0) std::memset(dest, 0, static_cast<size_t>(len));
    return csSuccess;
  }
  if (size == len) {
    ReadBlobUnits<uint8_t>(blob, 0, len, dest);
    return csSuccess;
  }
  // Reads the shorter of the two lengths: a blob of 5 bytes for a len of 8 changes the first five
  // bytes and leaves three alone. The status is an error either way.
  if (ignore) ReadBlobUnits<uint8_t>(blob, 0, std::min<int64_t>(size, len), dest);
  return csInvalidBlobValue;
}

TConvertStatus TDataConverters::BlobToBytes(void* slot, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                            int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromBlob<TCopyForm::InlineBytes>(nullptr, slot, sourceOffset, sourceLen, dest, destOffset, destLen,
                                              ignore);
}

TConvertStatus TDataConverters::BlobToVarBytes(void* slot, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                               int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyFromBlob<TCopyForm::InlineVarBytes>(nullptr, slot, sourceOffset, sourceLen, dest, destOffset, destLen,
                                                 ignore);
}

TConvertStatus TDataConverters::BlobToHeapBytes(TStringHeap* stringHeap, void* slot, int32_t sourceOffset,
                                                int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                                int32_t& destLen, bool ignore) {
  return CopyFromBlob<TCopyForm::HeapBytes>(stringHeap, slot, sourceOffset, sourceLen, destSlot, destOffset, destLen,
                                            ignore);
}

TConvertStatus TDataConverters::BlobToHeapVarBytes(TStringHeap* stringHeap, void* slot, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                                   int32_t& destLen, bool ignore) {
  return CopyFromBlob<TCopyForm::HeapVarBytes>(stringHeap, slot, sourceOffset, sourceLen, destSlot, destOffset,
                                               destLen, ignore);
}

TConvertStatus TDataConverters::BlobToAnsiText(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                               int32_t destOffset, int32_t destLen, std::string& text) {
  TBlob& blob = BlobOf(slot);
  if (blob.IsUnicode()) AssertionFailure(kDataTypeMapUnit);
  return ReadBlobText(blob, sourceOffset, sourceLen, destOffset, destLen, text);
}

TConvertStatus TDataConverters::BlobToWideText(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                               int32_t destOffset, int32_t destLen, std::u16string& text,
                                               bool requireUnicode) {
  TBlob& blob = BlobOf(slot);
  // With requireUnicode false, a blob without the flag is accepted and its bytes are read as
  // UTF-16 units.
  if (requireUnicode && !blob.IsUnicode()) AssertionFailure(kDataTypeMapUnit);
  return ReadBlobText(blob, sourceOffset, sourceLen, destOffset, destLen, text);
}

TConvertStatus TDataConverters::BlobToAnsiTextAsWide(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                                     int32_t destOffset, int32_t destLen, std::u16string& text) {
  std::string ansi;
  const TConvertStatus status =
      BlobToAnsiText(slot, sourceOffset, sourceLen, destOffset, AnsiLimitForWide(destLen), ansi);
  text.clear();
  CodePageConverter(CP_ACP).Decode(std::span(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()), text);
  // The meaning changes from bytes left in the blob to UTF-16 units of the decoded text, so the
  // length fits the text that is returned.
  sourceLen = static_cast<int32_t>(text.size());
  return status;
}

TConvertStatus TDataConverters::BlobToWideTextAsAnsi(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                                     int32_t destOffset, int32_t destLen, std::string& text,
                                                     bool requireUnicode) {
  std::u16string wide;
  // The limit applies to the units before encoding. In a double-byte code page five units can
  // become up to ten bytes, so the returned text may be longer than destLen.
  const TConvertStatus status =
      BlobToWideText(slot, sourceOffset, sourceLen, destOffset, destLen, wide, requireUnicode);
  text.clear();
  CodePageConverter(CP_ACP).Encode(wide, text);
  sourceLen = static_cast<int32_t>(text.size());
  return status;
}

// ---- text and bytes: values ----

void TDataConverters::BytesToAnsiText(const void* source, int32_t& len, std::string& text) {
  // Zeros at the end count as padding: "AB" followed by three zero bytes gives the text "AB" and a
  // len of 2.
  if (len > 0) len = TrimmedUnits(static_cast<const uint8_t*>(source), len);
  text.assign(static_cast<const char*>(source), static_cast<size_t>(std::max(len, 0)));
}

void TDataConverters::BytesToWideText(const void* source, int32_t& len, std::u16string& text) {
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  if (len <= 0) {
    text.clear();
    len = 0;
    return;
  }
  // An odd last byte that is not zero carries data and becomes its own unit: 41 00 42 gives two
  // units, with nothing to trim. An odd last zero is padding: 41 00 42 00 00 is cut to four bytes,
  // again two units, and whole zero units at the end are then dropped.
  if (len % 2 == 1 && bytes[len - 1] != 0) {
    WideFromBytes(bytes, len, text);
  } else {
    WideFromBytes(bytes, len - len % 2, text);
    text.resize(static_cast<size_t>(TrimmedUnits(text.data(), static_cast<int32_t>(text.size()))));
  }
  len = static_cast<int32_t>(text.size());
}

bool TDataConverters::VarBytesToAnsiText(const void* source, std::string& text, int32_t& len) {
  const int16_t length = LoadVarLength(source);
  len = std::max<int32_t>(length, 0);
  text.assign(static_cast<const char*>(source) + kVarLengthSize, static_cast<size_t>(len));
  // The text is empty for a negative length as well as for a length of 0; only this result tells a
  // corrupt value from an empty one.
  return length >= 0;
}

bool TDataConverters::VarBytesToWideText(const void* source, std::u16string& text, int32_t& len) {
  const int16_t length = LoadVarLength(source);
  WideFromBytes(static_cast<const uint8_t*>(source) + kVarLengthSize, std::max<int32_t>(length, 0), text);
  len = static_cast<int32_t>(text.size());
  return length >= 0;
}

// A null source and a length of 0 or less both give an empty text. Zero bytes within len are kept,
// as the length alone ends the text.
void TDataConverters::SetAnsiText(std::string& text, const void* source, int32_t len) {
  if (!source || len <= 0) {
    text.clear();
    return;
  }
  text.assign(static_cast<const char*>(source), static_cast<size_t>(len));
}

void TDataConverters::SetAnsiTextFromHeap(std::string& text, const void* slot, int32_t len) {
  SetAnsiText(text, LoadSlot(slot), len);
}

void TDataConverters::SetWideText(std::u16string& text, const void* source, int32_t count) {
  if (!source || count <= 0) {
    text.clear();
    return;
  }
  text.assign(static_cast<const char16_t*>(source), static_cast<size_t>(count));
}

void TDataConverters::SetWideTextFromHeap(std::u16string& text, const void* slot, int32_t count) {
  SetWideText(text, LoadSlot(slot), count);
}

// ---- GUIDs and variants ----

TConvertStatus TDataConverters::CopyGuidText(std::string_view text, int32_t& sourceLen, char* dest, int32_t& destLen,
                                             bool ignore) {
  text = TrimControls(text);
  // Room for the longest accepted text, 38 characters, with a brace added on both sides before
  // TryStrToGuid judges it.
  char braced[kGuidTextLength + 2];
  size_t length = 0;
  TConvertStatus status = csSuccess;
  TGUID guid;
  bool valid = text.size() <= kGuidTextLength;
  if (valid) {
    // Each brace is tested on its own, so text with both, one or none is accepted: 36 characters
    // without braces become 38.
    if (text.size() > 1 && !text.starts_with('{')) braced[length++] = '{';
    std::memcpy(braced + length, text.data(), text.size());
    length += text.size();
    if (text.size() > 1 && !text.ends_with('}')) braced[length++] = '}';
    // The parsed guid is not used afterwards; the call only checks the text. What gets copied is
    // the caller's own text, with its letter case kept.
    valid = TryStrToGuid(std::string_view(braced, length), guid);
  }
  if (!valid) {
    status = csInvalidGUIDValue;
    if (!ignore) return status;
    std::memcpy(braced, kZeroGuidText.data(), kGuidTextLength);
    length = kGuidTextLength;
  }
  sourceLen = static_cast<int32_t>(length);
  // The caller's destLen is replaced, not used as a limit, so dest must hold 39 bytes: the 38
  // characters and the terminator.
  destLen = static_cast<int32_t>(kGuidTextLength);
  const TConvertStatus copy = CopyAnsiText(braced, 0, sourceLen, dest, 0, destLen, ignore);
  // A refused GUID stays an error even though its zero substitute was copied without trouble.
  return status != csSuccess ? status : copy;
}

TConvertStatus TDataConverters::GuidBytesToText(const void* source, int32_t& sourceLen, char* dest, int32_t& destLen,
                                                bool ignore) {
  if (sourceLen != 16) {
    if (ignore) CopyGuidText(kZeroGuidText, sourceLen, dest, destLen, ignore);
    return csInvalidGUIDValue;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  char text[kGuidTextLength];
  size_t k = 0;
  text[k++] = '{';
  for (int i = 0; i < 16; ++i) {
    // The hyphens fall before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12
    // digits. The bytes are printed in memory order, with no swap in the first three fields: 00 01
    // 02 03 04 05 starts as {00010203-0405.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[k++] = '-';
    BytesToHexA(bytes + i, text + k, 1);
    k += 2;
  }
  text[k++] = '}';
  return CopyGuidText(std::string_view(text, k), sourceLen, dest, destLen, ignore);
}

TConvertStatus TDataConverters::GuidTextToBytes(const char* source, int32_t sourceLen, void* dest, int32_t destLen,
                                                bool ignore) {
  // A destination below 16 bytes gets no part of the GUID: with ignore it is filled with zeros,
  // without it nothing is written.
  if (destLen < 16) {
    if (ignore && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csBinaryTruncated;
  }
  std::string_view text(source, static_cast<size_t>(std::max(sourceLen, 0)));
  if (text.starts_with('{')) text = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
  uint8_t bytes[16] = {};
  int nibbles = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int d = HexDigitValue(static_cast<unsigned char>(c));
    // Reading ends at the first character that is no hex digit, or at a 33rd digit. The bytes
    // completed so far are kept, the others stay 0, and the result is still csSuccess: "AB12x"
    // gives AB 12 and fourteen zero bytes.
    if (d < 0 || nibbles == 32) break;
    // An even nibble index is the high half of its byte and an odd one the low half, so "A" then
    // "B" give 0xAB. The bytes follow the order of the text, the same order GuidBytesToText
    // prints.
    bytes[nibbles / 2] = static_cast<uint8_t>(bytes[nibbles / 2] | (nibbles % 2 == 0 ? d << 4 : d));
    ++nibbles;
  }
  // A lone last digit forms no pair.
  if (nibbles % 2 == 1) bytes[nibbles / 2] = 0;
  std::memcpy(dest, bytes, sizeof bytes);
  return csSuccess;
}

TConvertStatus TDataConverters::VariantDataPtr(const TVariant& variant, TVariantData& data) {
  data = TVariantData{};
  // A number lies in the payload word; the variant lends no address to it.
  const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(variant.Pointer()));
  // Ptr points into data itself, so it is good only as long as that object stays in place. The
  // whole payload word is copied and Size tells how many of its leading bytes count.
  auto number = [&](int32_t size) {
    data.Scratch = raw;
    data.Ptr = &data.Scratch;
    data.Size = size;
    return csSuccess;
  };
  switch (variant.VarType()) {
    case varEmpty:
    case varNull:
      return csSuccess;
    case varSmallint:
    case varWord:
      return number(2);
    case varInteger:
    case varLongWord:
      return number(4);
    // Unlike the other numbers, the value is converted to a four-byte float first; the payload
    // word is not handed out as it stands.
    case varSingle: {
      const float value = static_cast<float>(variant.AsDouble());
      std::memcpy(&data.Scratch, &value, sizeof value);
      data.Ptr = &data.Scratch;
      data.Size = 4;
      return csSuccess;
    }
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      return number(8);
    case varBoolean:
    case varShortInt:
    case varByte:
      return number(1);
    case varOleStr:
    case varUString:
      data.Ptr = variant.WideRef().c_str();
      // The size is in bytes and includes the zero unit at the end: "AB" gives 2 * 2 + 2 = 6. Ptr
      // borrows the variant's own string, so the variant must outlive data and stay unchanged.
      data.Size = static_cast<int32_t>(variant.WideRef().size() * 2 + 2);
      return csSuccess;
    case varString:
      data.Ptr = variant.StrRef().c_str();
      // Includes the terminating zero as well: "AB" gives 3.
      data.Size = static_cast<int32_t>(variant.StrRef().size() + 1);
      return csSuccess;
    default:
      // Of the remaining types only an array of bytes can be lent out; its element count is its
      // size in bytes. Anything else is refused with data still in its reset state.
      if (variant.IsArray() && variant.ElementType() == varByte) {
        data.Ptr = variant.ByteData();
        data.Size = variant.Bound(1).Count();
        return csSuccess;
      }
      return csInvalidDataMapping;
  }
}

}  // namespace kx
