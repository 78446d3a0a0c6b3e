// The converters of the four text sources: dtString, dtExtString,
// dtWideString and dtExtWideString.
//
// Parsing conversions (numbers, booleans, dates, times, time stamps, GUIDs)
// take the whole value as 8-bit text; copies into text, bytes and memos
// honour the offsets and cut at DestLen; a variant takes the text in the
// source's width.
#include <cstring>
#include <string>

#include "memdata/SharedObject.h"
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertTemplates.h"
#include "typemap/ConvertTextValues.h"

namespace kx {

namespace {

// Splits the four source codes by unit size: the two wide codes hold UTF-16 units, and any other
// code counts as 8-bit. The templates below test it at compile time, so an instantiation contains
// just the branch for its own width.
constexpr bool IsWideCode(uint16_t code) { return code == dtWideString || code == dtExtWideString; }

// A trailing UTC offset of a time-stamp text: a sign, an hour of one or two
// digits, ":" and two minute digits, after a blank or right after a time
// (the text before it holds a time separator).
struct TTextZone {
  std::string_view Rest;
  bool Found = false;
  // Kept apart from Found because an offset that is well formed but out of range, such as +15:00,
  // must make the conversion fail instead of being read as part of the time.
  bool Valid = false;
  int16_t Hour = 0;
  int16_t Minute = 0;
};

bool IsDigitAt(std::string_view text, size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }

// Reads backwards from the end of the text. For "10:00 +05:30" the minutes are 30, the hour digits
// 5 and 0 give 5, the sign is "+", and Rest becomes "10:00 ". A mismatch on the way returns the
// whole text in Rest with Found false.
TTextZone SplitTextZone(std::string_view text, char timeSeparator) {
  TTextZone zone;
  zone.Rest = text;
  const std::string_view trimmed = TrimControls(text);
  const size_t end = trimmed.size();
  // Five characters make the shortest offset, as in "+5:30". The length test comes first because
  // the subtractions from end are unsigned and would wrap on a shorter text.
  if (end < 5 || !IsDigitAt(trimmed, end - 1) || !IsDigitAt(trimmed, end - 2) || trimmed[end - 3] != ':') return zone;
  size_t sign = end - 4;
  int hour = 0;
  if (!IsDigitAt(trimmed, sign)) return zone;
  hour = trimmed[sign] - '0';
  if (sign > 0 && IsDigitAt(trimmed, sign - 1)) {
    --sign;
    hour += 10 * (trimmed[sign] - '0');
  }
  // Digits that reach the start of the text, as in "05:30", leave no place for a sign, so this is
  // a plain time. The test also keeps the next decrement from wrapping.
  if (sign == 0) return zone;
  --sign;
  if (trimmed[sign] != '+' && trimmed[sign] != '-') return zone;
  const std::string_view before = trimmed.substr(0, sign);
  const bool afterBlank = !before.empty() && static_cast<unsigned char>(before.back()) <= ' ';
  // Keeps the tail of a date from being taken for an offset: with ":" as separator,
  // "2024-10-12:30" has neither a blank nor a separator before the last "-", so the text stays
  // whole.
  if (!afterBlank && before.find(timeSeparator) == std::string_view::npos) return zone;
  zone.Found = true;
  zone.Rest = before;
  const int minute = (trimmed[end - 2] - '0') * 10 + (trimmed[end - 1] - '0');
  const int minutes = hour * 60 + minute;
  const bool negative = trimmed[sign] == '-';
  // The zones in use run from -12:00 to +14:00.
  zone.Valid = minute <= 59 && (negative ? minutes <= 12 * 60 : minutes <= 14 * 60);
  zone.Hour = static_cast<int16_t>(negative ? -hour : hour);
  zone.Minute = static_cast<int16_t>(minute);
  return zone;
}

// The zero date-time: 1899-12-30 00:00:00.
constexpr TSQLTimeStamp kZeroDateTimeRecord{1899, 12, 30, 0, 0, 0, 0};

TConvertStatus TextToTimeStamp(std::string_view text, TConvertInfo& info, bool settingsFormat) {
  // Starts from the record already in the destination, because the record is stored back even
  // after a failed parse.
  TSQLTimeStamp record = LoadValue<TSQLTimeStamp>(info.Dest);
  bool parsed;
  if (settingsFormat) {
    const TFormatSettings& settings = *info.FormatSettings;
    const std::string_view date = settings.ShortDateFormat, time = settings.LongTimeFormat;
    char joined[64];
    std::string longFormat;
    std::string_view format;
    // Parts of 10 and 8 characters need 19 of the 64 bytes and stay on the stack; a pair that does
    // not fit goes through longFormat. Both buffers are declared outside the branches because
    // format only views them and the parser reads it afterwards.
    if (date.size() + 1 + time.size() <= sizeof joined) {
      std::memcpy(joined, date.data(), date.size());
      joined[date.size()] = ' ';
      std::memcpy(joined + date.size() + 1, time.data(), time.size());
      format = std::string_view(joined, date.size() + 1 + time.size());
    } else {
      longFormat.append(date).append(1, ' ').append(time);
      format = longFormat;
    }
    parsed = TDataConverters::TextToSQLTimeStamp(text, format, record);
  } else {
    parsed = TDataConverters::TextToSQLTimeStamp(text, info.Format, record);
  }
  // Without ignored errors a failed parse leaves the parser's record.
  if (!parsed && info.IgnoreConvertErrors) record = kZeroDateTimeRecord;
  StoreValue(info.Dest, record);
  // The failure is reported even when errors are ignored and the zero date-time was stored in
  // place of a value.
  return parsed ? csSuccess : csInvalidDateTimeValue;
}

// The text's own offset is kept: 10:00 +05:30 stays 10:00 at +05:30.
TConvertStatus TextToTimeStampOffset(std::string_view text, TConvertInfo& info) {
  const TTextZone zone = SplitTextZone(text, FormatSettings().TimeSeparator);
  TSQLTimeStamp record;
  // An offset out of range fails here before the parser runs. Text without an offset goes on with
  // the zone's Hour and Minute at 0, so it is stored at +00:00.
  const bool parsed = (!zone.Found || zone.Valid) && TDataConverters::TextToSQLTimeStamp(zone.Rest, info.Format, record);
  // Returns before the store, so the destination keeps its old value, unlike in TextToTimeStamp,
  // which stores a record on failure too.
  if (!parsed && !info.IgnoreConvertErrors) return csInvalidDateTimeValue;
  if (!parsed) record = kZeroDateTimeRecord;
  const TSQLTimeStampOffset value{record.Year,    record.Month,  record.Day,
                                  record.Hour,    record.Minute, record.Second,
                                  record.Fractions, parsed ? zone.Hour : int16_t{0}, parsed ? zone.Minute : int16_t{0}};
  StoreValue(info.Dest, value);
  return parsed ? csSuccess : csInvalidDateTimeValue;
}

// Loads the destination's value, lets parse change it and stores it back whatever the status. A
// parser that fails without assigning thus leaves the value as it was, and one that assigns a
// substitute gets it stored.
template <typename T, typename Parse>
TConvertStatus ParseValue(void* dest, Parse parse) {
  T value = LoadValue<T>(dest);
  const TConvertStatus status = parse(value);
  StoreValue(dest, value);
  return status;
}

template <typename T>
TConvertStatus TextToWhole(std::string_view text, TConvertInfo& info) {
  return ParseValue<T>(info.Dest, [&](T& value) {
    return TDataConverters::TextToInteger(text, value, info.IgnoreConvertErrors);
  });
}

// Text to the four text destinations: the same width measures a negative
// SourceLen; the other width converts the value's first SourceLen units.
template <uint16_t From, uint16_t To>
TConvertStatus TextToText(TConvertInfo& info) {
  // Decided at compile time: dtString to dtExtString keeps the width, dtString to dtWideString
  // changes it. The view's character type tells PutText what it receives, and To tells it where
  // the text goes.
  if constexpr (IsWideCode(From) == IsWideCode(To)) {
    if constexpr (IsWideCode(From))
      return PutText(To, WideSourceCharsMeasured(info.Source, From, info.SourceLen), info);
    else
      return PutText(To, AnsiSourceCharsMeasured(info.Source, From, info.SourceLen), info);
  } else if constexpr (IsWideCode(From)) {
    return PutText(To, WideSourceChars(info.Source, From, info.SourceLen), info);
  } else {
    return PutText(To, AnsiSourceChars(info.Source, From, info.SourceLen), info);
  }
}

template <uint16_t From, TMemoText Writer>
TConvertStatus TextToMemo(TConvertInfo& info) {
  if constexpr (IsWideCode(From))
    return PutMemoText(Writer, WideSourceChars(info.Source, From, info.SourceLen), info);
  else
    return PutMemoText(Writer, AnsiSourceChars(info.Source, From, info.SourceLen), info);
}

// The characters, or the UTF-16 units in memory order, as bytes.
template <uint16_t From, uint16_t To>
TConvertStatus TextToBytes(TConvertInfo& info) {
  if constexpr (IsWideCode(From)) {
    const std::u16string_view units = WideSourceChars(info.Source, From, info.SourceLen);
    return PutBytes(To, units.data(), static_cast<int32_t>(units.size() * 2), TByteUnits::Wide, info);
  } else {
    const std::string_view chars = AnsiSourceChars(info.Source, From, info.SourceLen);
    return PutBytes(To, chars.data(), static_cast<int32_t>(chars.size()), TByteUnits::Ansi, info);
  }
}

// The whole value in the source's width.
template <uint16_t From>
TConvertStatus TextToVariant(TConvertInfo& info) {
  // Dest holds a pointer to the variant object, not the variant itself. The object must exist
  // already: a null pointer is an assertion failure, and otherwise its Value is replaced.
  TVariantObject* object = LoadValue<TVariantObject*>(info.Dest);
  if (!object) AssertionFailure(kDataTypeMapUnit);
  if constexpr (IsWideCode(From))
    object->Value = TVariant(std::u16string(WideSourceChars(info.Source, From, info.SourceLen)));
  else
    object->Value = TVariant(AnsiString(std::string(AnsiSourceChars(info.Source, From, info.SourceLen))));
  return csSuccess;
}

template <uint16_t From>
TConvertStatus TextToGuid(TConvertInfo& info) {
  const TSourceText text(info, From);
  // This 8-bit length is what the caller finds in SourceLen if the text is refused. When text is
  // copied, CopyGuidText replaces it with the length of the braced form.
  info.SourceLen = static_cast<int32_t>(text.View().size());
  return TDataConverters::CopyGuidText(text.View(), info.SourceLen, static_cast<char*>(info.Dest), info.DestLen,
                                       info.IgnoreConvertErrors);
}

// Numbers, booleans, dates, times and time stamps: the parsing rules.
template <uint16_t From, uint16_t To>
TConvertStatus TextToParsed(TConvertInfo& info) {
  const TSourceText text(info, From);
  // Only dtString asks for the formats of the settings, and only dtSQLTimeStamp looks at that
  // flag; the other three sources parse time stamps with info.Format.
  return ParseTextInto(To, text.View(), info, From == dtString);
}

// The entry keeps the code To, while the function is instantiated for RoutineDestOf(To), so codes
// that map to one value share one function. The unnamed TCodes argument serves to deduce the list
// of destinations.
template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ParsedRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &TextToParsed<From, RoutineDestOf(To)>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> TextRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &TextToText<From, To>}...};
}

template <uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> ByteRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &TextToBytes<From, To>}...};
}

using TParsedDestinations =
    TCodes<dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle, dtFloat,
           dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset>;
using TTextDestinations = TCodes<dtString, dtExtString, dtWideString, dtExtWideString>;
using TByteDestinations = TCodes<dtBytes, dtVarBytes, dtExtVarBytes, dtExtBytes>;

// A UTF-16 source goes into a blob (the reverse of (dtBlob, source)) as raw
// units; an 8-bit one takes the (source, dtMemo) routine there.
template <uint16_t From>
constexpr auto BlobRoutines() {
  if constexpr (IsWideCode(From))
    return std::array<TConverterRoutine, 1>{{{From, dtBlob, &TextToMemo<From, TMemoText::Raw>}}};
  else
    return std::array<TConverterRoutine, 0>{};
}

// Joins the routines of one source: 20 parsed destinations, 4 text, 4 byte and 4 single ones make
// 32, and a wide source adds its blob routine for 33.
template <uint16_t From>
constexpr auto TextSourceFamily() {
  return JoinRoutines(ParsedRoutines<From>(TParsedDestinations{}), TextRoutines<From>(TTextDestinations{}),
                      ByteRoutines<From>(TByteDestinations{}),
                      std::array<TConverterRoutine, 4>{{{From, dtMemo, &TextToMemo<From, TMemoText::Ansi>},
                                                        {From, dtWideMemo, &TextToMemo<From, TMemoText::Wide>},
                                                        {From, dtVariant, &TextToVariant<From>},
                                                        {From, dtGuid, &TextToGuid<From>}}},
                      BlobRoutines<From>());
}

// Built at compile time: two families of 32 and two of 33 give 130 routines.
constexpr auto kTextSourceRoutines = JoinRoutines(TextSourceFamily<dtString>(), TextSourceFamily<dtExtString>(),
                                                  TextSourceFamily<dtWideString>(),
                                                  TextSourceFamily<dtExtWideString>());

}  // namespace

TConvertStatus ParseTextInto(uint16_t destType, std::string_view text, TConvertInfo& info, bool settingsFormat) {
  const bool ignore = info.IgnoreConvertErrors;
  // Decimal text is cut to its first 255 characters instead of refused.
  auto numberText = [&] { return NumberTextOf(text, destType != dtBCD && destType != dtFMTBCD); };
  // The number text is made inside the cases that call numberText, so the date, time and
  // time-stamp cases work on the full text.
  switch (destType) {
    case dtInt8: return TextToWhole<int8_t>(numberText(), info);
    case dtUInt8: return TextToWhole<uint8_t>(numberText(), info);
    case dtInt16: return TextToWhole<int16_t>(numberText(), info);
    case dtUInt16: return TextToWhole<uint16_t>(numberText(), info);
    case dtInt32: return TextToWhole<int32_t>(numberText(), info);
    case dtUInt32: return TextToWhole<uint32_t>(numberText(), info);
    case dtInt64: return TextToWhole<int64_t>(numberText(), info);
    case dtUInt64: return TextToWhole<uint64_t>(numberText(), info);
    case dtSingle:
      return ParseValue<float>(info.Dest, [&](float& v) { return TDataConverters::TextToSingle(numberText(), v, ignore); });
    case dtFloat:
    case dtCurrency:
      return ParseValue<double>(info.Dest,
                                [&](double& v) { return TDataConverters::TextToDouble(numberText(), v, ignore); });
    case dtExtended: {
      long double value = LoadExtended(info.Dest);
      const TConvertStatus status = TDataConverters::TextToExtended(numberText(), value, ignore);
      StoreExtended(info.Dest, value);
      return status;
    }
    case dtBCD:
      return ParseValue<int64_t>(info.Dest, [&](int64_t& v) {
        return TDataConverters::TextToBCD(numberText(), v, info.DestLen, info.DestScale, ignore);
      });
    case dtFMTBCD:
      return ParseValue<TBcd>(info.Dest, [&](TBcd& v) {
        return TDataConverters::TextToFMTBCD(numberText(), v, info.DestLen, info.DestScale, ignore);
      });
    case dtBoolean:
      return ParseValue<int16_t>(info.Dest,
                                 [&](int16_t& v) { return TDataConverters::TextToBoolean(numberText(), v, ignore); });
    case dtDate:
      return ParseValue<int32_t>(info.Dest,
                                 [&](int32_t& v) { return TDataConverters::TextToDate(text, info.Format, v, ignore); });
    case dtTime:
      return ParseValue<int32_t>(info.Dest,
                                 [&](int32_t& v) { return TDataConverters::TextToTime(text, info.Format, v, ignore); });
    case dtDateTime:
      return ParseValue<double>(info.Dest, [&](double& v) {
        return TDataConverters::TextToDateTime(text, info.Format, v, ignore);
      });
    case dtSQLTimeStamp: return TextToTimeStamp(text, info, settingsFormat);
    case dtSQLTimeStampOffset: return TextToTimeStampOffset(text, info);
    default: AssertionFailure(kDataTypeMapUnit);
  }
}

// The span views an array with static storage, so it stays valid for the whole run and the caller
// frees nothing.
std::span<const TConverterRoutine> TextSourceRoutines() { return kTextSourceRoutines; }

}  // namespace kx
