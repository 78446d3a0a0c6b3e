// The converters of the variant source (a dtVariant slot's variant object)
// and of the GUID source (dtGuid: the GUID's 38-character text).
//
// A variant gives numbers, booleans, dates and text through the variants'
// own conversions; a conversion they refuse (EConvertError, EVariantError)
// becomes the status of the destination class.  Its bytes are the data of
// its kind (VariantDataPtr).
#include <cmath>

#include "core/KxExceptions.h"
#include "core/KxUnicode.h"
#include "memdata/SharedObject.h"
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertTemplates.h"
#include "typemap/ConvertTextValues.h"

namespace kx {

namespace {

const TVariant& SourceVariant(const TConvertInfo& info) {
  const TVariantObject* object = LoadValue<const TVariantObject*>(info.Source);
  if (!object) AssertionFailure(kDataTypeMapUnit);
  return object->Value;
}

// Runs a variant conversion; false when the variants refuse it.
template <typename F>
bool TryVariant(F convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  } catch (const EVariantError&) {
    return false;
  }
}

bool VariantToInt64(const TVariant& v, int64_t& out) {
  if (v.VarType() == varUInt64) {
    const uint64_t u = static_cast<uint64_t>(v.AsInt64());
    out = static_cast<int64_t>(u);
    return u <= static_cast<uint64_t>(INT64_MAX);
  }
  return TryVariant([&] { out = v.AsInt64(); });
}

// The 32-bit conversion refuses what lies outside 32 bits.
bool VariantToInt32(const TVariant& v, int64_t& out) {
  return VariantToInt64(v, out) && out >= INT32_MIN && out <= INT32_MAX;
}

// Floating values round to the nearest, ties to even, like the signed
// conversion; negative values are refused.
bool VariantToUInt64(const TVariant& v, uint64_t& out) {
  if (v.VarType() == varUInt64) {
    out = static_cast<uint64_t>(v.AsInt64());
    return true;
  }
  if (v.VarType() == varSingle || v.VarType() == varDouble || v.VarType() == varDate) {
    const double d = v.AsDouble();
    if (!(d > -0.5 && d < 18446744073709551616.0)) return false;
    double whole = std::floor(d);
    const double rest = d - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
    if (whole >= 18446744073709551616.0) return false;
    out = static_cast<uint64_t>(whole);
    return true;
  }
  int64_t signedValue;
  if (!VariantToInt64(v, signedValue) || signedValue < 0) return false;
  out = static_cast<uint64_t>(signedValue);
  return true;
}

// The variant's text in the destination's width: 8-bit text in the default
// code page (varString as it is held), or UTF-16; empty and null variants
// give the empty text.  False when the variant has no text form.
bool VariantToText(const TVariant& v, bool wide, std::string& ansi, std::u16string& units) {
  if (v.IsEmptyOrNull()) return true;
  switch (v.VarType()) {
    case varString:
      if (wide)
        AppendAnsiAsWide(v.StrRef(), units);
      else
        ansi = v.StrRef();
      return true;
    case varOleStr:
    case varUString:
      if (wide)
        units = v.WideRef();
      else
        AppendWideAsAnsi(v.WideRef(), ansi);
      return true;
    default: {
      std::string utf8;
      if (!TryVariant([&] { utf8 = v.AsString(); })) return false;
      const std::u16string converted = Utf8ToUtf16(utf8);
      if (wide)
        units = converted;
      else
        AppendWideAsAnsi(converted, ansi);
      return true;
    }
  }
}

// The reader of the variant source for the number, boolean and date
// writers of the framework.
struct TVariantSource {
  template <typename D>
  static auto Whole(const TConvertInfo& info) {
    const TVariant& v = SourceVariant(info);
    if constexpr (std::is_same_v<D, uint64_t>) {
      TWholeValue<uint64_t> whole;
      if (!VariantToUInt64(v, whole.Value)) whole = {0, csInvalidIntegerValue};
      return whole;
    } else {
      // The narrow types and dtInt32 take the 32-bit conversion, dtUInt32
      // and dtInt64 the signed 64-bit one.
      constexpr bool thirtyTwo = sizeof(D) < 4 || std::is_same_v<D, int32_t>;
      TWholeValue<int64_t> whole;
      const bool converted = thirtyTwo ? VariantToInt32(v, whole.Value) : VariantToInt64(v, whole.Value);
      if (!converted) whole = {0, csInvalidIntegerValue};
      return whole;
    }
  }
  template <typename F>
  static TFloatValue<F> Float(const TConvertInfo& info) {
    double value = 0;
    if (!TryVariant([&] { value = SourceVariant(info).AsDouble(); })) return {0, csInvalidNumericValue};
    return {NarrowFloat<F>(value)};
  }
  static TScaledValue Scaled(const TConvertInfo& info) {
    double value = 0;
    if (!TryVariant([&] { value = SourceVariant(info).AsDouble(); })) return {0, csInvalidNumericValue};
    return TDataConverters::FloatToScaled(value, false);
  }
  // The rule of an extended source: the digits of its text form.
  static TPackedValue Packed(const TConvertInfo& info) {
    double value = 0;
    if (!TryVariant([&] { value = SourceVariant(info).AsDouble(); }))
      return {TDataConverters::ZeroBcd(), csInvalidNumericValue};
    TPackedValue packed;
    if (!FloatToPackedDecimal<long double>(value, packed.Value)) packed = {TDataConverters::ZeroBcd(), csValueOutOfRange};
    return packed;
  }
  static TTruthValue Truth(const TConvertInfo& info) {
    bool value = false;
    if (!TryVariant([&] { value = SourceVariant(info).AsBoolean(); })) return {false, csInvalidBooleanValue};
    return {value};
  }
  // The date-time value split into day number and milliseconds.
  static TDateParts DateValue(const TConvertInfo& info) {
    double value = 0;
    if (!TryVariant([&] { value = SourceVariant(info).AsDateTime(); })) return {{0, 0}, 0, csInvalidDateTimeValue};
    return {DateTimeToTimeStamp(value)};
  }
};

template <uint16_t To>
TConvertStatus VariantToTextDest(TConvertInfo& info) {
  constexpr bool wide = To == dtWideString || To == dtExtWideString;
  std::string ansi;
  std::u16string units;
  if (!VariantToText(SourceVariant(info), wide, ansi, units)) {
    if (!info.IgnoreConvertErrors) return csInvalidDataMapping;
    ansi.clear();
    units.clear();
  }
  if constexpr (wide)
    return PutText(To, std::u16string_view(units), info);
  else
    return PutText(To, std::string_view(ansi), info);
}

// The data of the variant's kind, from SourceOffset; a variant without data
// writes nothing.
template <uint16_t To>
TConvertStatus VariantToBytes(TConvertInfo& info) {
  TVariantData data;
  const TConvertStatus status = TDataConverters::VariantDataPtr(SourceVariant(info), data);
  if (data.Size == 0) {
    info.DestLen = info.DestOffset;
    return status;
  }
  if constexpr (To == dtBlob) {
    info.SourceLen = data.Size;
    return TDataConverters::CopyBytesToBlob(data.Ptr, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                                            info.DestLen, info.IgnoreConvertErrors);
  } else {
    return PutBytes(To, data.Ptr, data.Size, TByteUnits::Raw, info);
  }
}

// GUID text to 8-bit text: the copy rule, a negative SourceLen measured.
template <uint16_t To>
TConvertStatus GuidToAnsiText(TConvertInfo& info) {
  return PutText(To, AnsiSourceCharsMeasured(info.Source, dtString, info.SourceLen), info);
}

// GUID text to UTF-16: its first SourceLen characters, copied whole.
template <uint16_t To>
TConvertStatus GuidToWideText(TConvertInfo& info) {
  const int32_t sourceOffset = info.SourceOffset;
  info.SourceOffset = 0;
  const TConvertStatus status = PutText(To, AnsiSourceChars(info.Source, dtString, info.SourceLen), info);
  info.SourceOffset = sourceOffset;
  return status;
}

constexpr int32_t kGuidBytes = 16;

// GUID text to bytes: the hexadecimal digits in text order, straight into
// the first 16 bytes (after the length of dtVarBytes, whose length is 16,
// or 0 when they did not fit); the heap forms copy them at DestOffset.
template <uint16_t To>
TConvertStatus GuidToBytes(TConvertInfo& info) {
  const char* text = static_cast<const char*>(info.Source);
  if constexpr (To == dtBytes || To == dtVarBytes) {
    constexpr int32_t lead = To == dtVarBytes ? 2 : 0;
    const TConvertStatus status = TDataConverters::GuidTextToBytes(
        text, info.SourceLen, static_cast<uint8_t*>(info.Dest) + lead, info.DestLen, info.IgnoreConvertErrors);
    info.SourceLen = kGuidBytes;
    if constexpr (To == dtVarBytes)
      StoreValue<int16_t>(info.Dest, status == csSuccess ? int16_t{kGuidBytes} : int16_t{0});
    if (status == csSuccess) info.DestLen = kGuidBytes;
    return status;
  } else {
    uint8_t bytes[kGuidBytes];
    const TConvertStatus decoded = TDataConverters::GuidTextToBytes(text, info.SourceLen, bytes, kGuidBytes, false);
    if (decoded != csSuccess) return decoded;
    const int32_t sourceOffset = info.SourceOffset;
    info.SourceOffset = 0;
    const TConvertStatus status = PutBytes(To, bytes, kGuidBytes, TByteUnits::Raw, info);
    info.SourceOffset = sourceOffset;
    return status;
  }
}

template <uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> VariantValueRoutines(TCodes<To...>) {
  return {TConverterRoutine{dtVariant, To, &ConvertValue<TVariantSource, RoutineDestOf(To)>}...};
}

template <uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> VariantTextRoutines(TCodes<To...>) {
  return {TConverterRoutine{dtVariant, To, &VariantToTextDest<To>}...};
}

template <uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> VariantByteRoutines(TCodes<To...>) {
  return {TConverterRoutine{dtVariant, To, &VariantToBytes<To>}...};
}

template <uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> GuidByteRoutines(TCodes<To...>) {
  return {TConverterRoutine{dtGuid, To, &GuidToBytes<To>}...};
}

constexpr auto kVariantSourceRoutines = JoinRoutines(
    VariantValueRoutines(TCodes<dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64,
                                dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtDate, dtTime,
                                dtDateTime>{}),
    VariantTextRoutines(TCodes<dtString, dtExtString, dtWideString, dtExtWideString>{}),
    VariantByteRoutines(TCodes<dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob>{}),
    std::array<TConverterRoutine, 4>{{{dtGuid, dtString, &GuidToAnsiText<dtString>},
                                      {dtGuid, dtExtString, &GuidToAnsiText<dtExtString>},
                                      {dtGuid, dtWideString, &GuidToWideText<dtWideString>},
                                      {dtGuid, dtExtWideString, &GuidToWideText<dtExtWideString>}}},
    GuidByteRoutines(TCodes<dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes>{}));

}  // namespace

std::span<const TConverterRoutine> VariantSourceRoutines() { return kVariantSourceRoutines; }

}  // namespace kx
