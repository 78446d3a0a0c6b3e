// The converters of the four byte sources: dtBytes and dtExtBytes (fixed
// forms: their trailing zeros are no text), dtVarBytes and dtExtVarBytes
// (variable forms: their stored 16-bit length counts), and the raw images of
// fixed-size values that the blob sources share.
//
// The stored length is signed, at most 32767: a negative one marks a
// corrupt value and is refused with csInvalidBinaryValue (with errors
// ignored the value converts as empty); read as unsigned it would send the
// copies up to 64 KiB past the value's end.
#include <algorithm>

#include "memdata/SharedObject.h"
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertRawImage.h"
#include "typemap/ConvertTemplates.h"
#include "typemap/ConvertTextValues.h"

namespace kx {

namespace {

// The date-time 1899-12-30 00:00 in dtDateTime storage.
constexpr double kZeroDateTimeMilliseconds = static_cast<double>(DateDelta) * MSecsPerDay;

// Where an empty value's bytes "lie": the copies take an address.
constexpr uint8_t kNoBytes[1] = {0};

struct TSourceBytes {
  const uint8_t* Data;
  int32_t Count;
  // False for a variable form whose stored length is negative.
  bool Valid = true;
};

constexpr bool IsVarForm(uint16_t code) { return code == dtVarBytes || code == dtExtVarBytes; }

// The bytes of a byte source; a heap slot without a buffer holds none, and
// a negative SourceLen of a fixed form counts as none.
template <uint16_t From>
TSourceBytes SourceBytesOf(const TConvertInfo& info) {
  const uint8_t* value = static_cast<const uint8_t*>(info.Source);
  if constexpr (From == dtExtBytes || From == dtExtVarBytes) {
    value = LoadValue<const uint8_t*>(info.Source);
    if (!value) return {kNoBytes, 0};
  }
  if constexpr (IsVarForm(From)) {
    const int16_t length = LoadValue<int16_t>(value);
    if (length < 0) return {kNoBytes, 0, false};
    return {value + 2, length};
  }
  return {value, std::max(info.SourceLen, 0)};
}

using TBytesRoutine = TConvertStatus (*)(TConvertInfo& info, const TSourceBytes& bytes);

// Every byte-source routine goes through here: a refused source writes
// nothing unless errors are ignored, and reports csInvalidBinaryValue.
template <uint16_t From, TBytesRoutine Routine>
TConvertStatus ConvertSourceBytes(TConvertInfo& info) {
  const TSourceBytes bytes = SourceBytesOf<From>(info);
  if (bytes.Valid) return Routine(info, bytes);
  if (info.IgnoreConvertErrors) Routine(info, bytes);
  return csInvalidBinaryValue;
}

template <uint16_t To>
TConvertStatus BytesToImage(TConvertInfo& info, const TSourceBytes& bytes) {
  return StoreRawImage(To, bytes.Data, bytes.Count, csInvalidBinaryValue, info);
}

// The bytes as text without character conversion: one character per byte,
// or a UTF-16 unit per two bytes, the first the low one (an odd last byte
// makes a unit of its own).  The fixed forms drop trailing zero units.
template <uint16_t From, uint16_t To>
TConvertStatus BytesToText(TConvertInfo& info, const TSourceBytes& bytes) {
  if constexpr (To == dtWideString || To == dtExtWideString) {
    std::u16string units;
    int32_t len = bytes.Count;
    if constexpr (IsVarForm(From)) {
      units.assign(static_cast<size_t>(len + 1) / 2, u'\0');
      if (len > 0) std::memcpy(units.data(), bytes.Data, static_cast<size_t>(len));
    } else {
      TDataConverters::BytesToWideText(bytes.Data, len, units);
    }
    return PutText(To, std::u16string_view(units), info);
  } else {
    int32_t len = bytes.Count;
    if constexpr (!IsVarForm(From))
      while (len > 0 && bytes.Data[len - 1] == 0) --len;
    return PutText(To, std::string_view(reinterpret_cast<const char*>(bytes.Data), static_cast<size_t>(len)), info);
  }
}

template <uint16_t To>
TConvertStatus BytesToBytes(TConvertInfo& info, const TSourceBytes& bytes) {
  return PutBytes(To, bytes.Data, bytes.Count, TByteUnits::Raw, info);
}

// A byte array [0 .. n - 1] of the bytes from SourceOffset.
TConvertStatus BytesToVariant(TConvertInfo& info, const TSourceBytes& bytes) {
  TVariantObject* object = LoadValue<TVariantObject*>(info.Dest);
  if (!object) AssertionFailure(kDataTypeMapUnit);
  const int32_t offset = std::clamp(info.SourceOffset, 0, bytes.Count);
  info.SourceLen = bytes.Count - offset;
  object->Value = TVariant::FromBytes(TBytes(bytes.Data + offset, bytes.Data + bytes.Count));
  return csSuccess;
}

TConvertStatus BytesToBlob(TConvertInfo& info, const TSourceBytes& bytes) {
  info.SourceLen = bytes.Count;
  return TDataConverters::CopyBytesToBlob(bytes.Data, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                          info.DestLen, info.IgnoreConvertErrors);
}

// Exactly 16 bytes, in their order, as GUID text.
TConvertStatus BytesToGuid(TConvertInfo& info, const TSourceBytes& bytes) {
  info.SourceLen = bytes.Count;
  return TDataConverters::GuidBytesToText(bytes.Data, info.SourceLen, static_cast<char*>(info.Dest), info.DestLen,
                                          info.IgnoreConvertErrors);
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ImageRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &ConvertSourceBytes<From, &BytesToImage<RoutineDestOf(To)>>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ByteTextRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &ConvertSourceBytes<From, &BytesToText<From, To>>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ByteCopyRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &ConvertSourceBytes<From, &BytesToBytes<To>>}...};
}

using TImageDestinations =
    TCodes<dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle, dtFloat,
           dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset>;
using TByteTextDestinations = TCodes<dtString, dtExtString, dtWideString, dtExtWideString>;
using TByteCopyDestinations = TCodes<dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes>;

template <uint16_t From>
constexpr auto ByteSourceFamily() {
  return JoinRoutines(ImageRoutines<From>(TImageDestinations{}), ByteTextRoutines<From>(TByteTextDestinations{}),
                      ByteCopyRoutines<From>(TByteCopyDestinations{}),
                      std::array<TConverterRoutine, 3>{{{From, dtVariant, &ConvertSourceBytes<From, &BytesToVariant>},
                                                        {From, dtBlob, &ConvertSourceBytes<From, &BytesToBlob>},
                                                        {From, dtGuid, &ConvertSourceBytes<From, &BytesToGuid>}}});
}

constexpr auto kByteSourceRoutines = JoinRoutines(ByteSourceFamily<dtBytes>(), ByteSourceFamily<dtVarBytes>(),
                                                  ByteSourceFamily<dtExtBytes>(), ByteSourceFamily<dtExtVarBytes>());

}  // namespace

int32_t RawImageSize(uint16_t destType) {
  switch (destType) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: case dtDate: case dtTime: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDateTime: return 8;
    case dtExtended: return static_cast<int32_t>(kExtendedSize);
    case dtSQLTimeStamp: return sizeof(TSQLTimeStamp);
    case dtSQLTimeStampOffset: return sizeof(TSQLTimeStampOffset);
    case dtFMTBCD: return sizeof(TBcd);
    default: return 0;
  }
}

TConvertStatus StoreRawImage(uint16_t destType, const void* bytes, int32_t count, TConvertStatus wrongSize,
                             TConvertInfo& info) {
  const int32_t size = RawImageSize(destType);
  const bool exact = count == size, ignore = info.IgnoreConvertErrors;
  const TConvertStatus status = exact ? csSuccess : wrongSize;
  if (!exact && !ignore) return status;
  const size_t n = static_cast<size_t>(std::clamp(count, 0, size));
  switch (destType) {
    case dtBoolean: {
      uint16_t word = 0;
      std::memcpy(&word, bytes, n);
      StoreValue<int16_t>(info.Dest, word != 0 ? -1 : 0);
      return status;
    }
    case dtDate:
    case dtTime:
      // The bytes land before the check and stay when it fails.
      std::memcpy(info.Dest, bytes, n);
      if (LoadValue<int32_t>(info.Dest) >= 0) return status;
      if (ignore) StoreValue<int32_t>(info.Dest, destType == dtDate ? DateDelta : 0);
      return csInvalidDateTimeValue;
    case dtDateTime: {
      TConvertStatus result = status;
      if (exact) {
        std::memcpy(info.Dest, bytes, n);
        TTimeStamp parts;
        result = TDataConverters::CheckDateTime(LoadValue<double>(info.Dest), parts);
      }
      if (result != csSuccess && ignore) StoreValue(info.Dest, kZeroDateTimeMilliseconds);
      return result;
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp record{};
      std::memcpy(&record, bytes, n);
      const TConvertStatus check = TDataConverters::CheckSQLTimeStamp(record);
      const TConvertStatus result = status != csSuccess ? status : check;
      if (result == csSuccess || ignore) StoreValue(info.Dest, record);
      return result;
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset record{};
      std::memcpy(&record, bytes, n);
      const TConvertStatus check = TDataConverters::CheckSQLTimeStampOffsetInPlace(record);
      const TConvertStatus result = status != csSuccess ? status : check;
      if (result == csSuccess || ignore) StoreValue(info.Dest, record);
      return result;
    }
    default:
      std::memcpy(info.Dest, bytes, n);
      return status;
  }
}

std::span<const TConverterRoutine> ByteSourceRoutines() { return kByteSourceRoutines; }

}  // namespace kx
