// The Oracle data-type map: database-type codes, the fetch map and the
// Oracle value converters.
#include "oracle/engine/OraDataTypeMap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "memdata/FieldDesc.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraObjectLayer.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConvertTemplates.h"
#include "typemap/ConvertTextValues.h"
#include "typemap/DBTypes.h"

namespace kx {

namespace {

std::unique_ptr<TOraConverterManager> GOraConverterManager;

struct TOraDBTypeEntry {
  uint16_t Code;
  const char* Name;
  bool HasLength;
  bool HasScale;
};

// In registration order: the registry lists types in the order they were
// added, and that order is what a type-name lookup walks.
constexpr TOraDBTypeEntry kOraDBTypes[] = {
    {oraChar, "Char", true, false},
    {oraVarchar2, "Varchar2", true, false},
    {oraNChar, "NChar", true, false},
    {oraNVarchar2, "NVarchar2", true, false},
    {oraNumber, "Number", true, true},
    {oraInteger, "Integer", false, false},
    {oraFloat, "Float", false, false},
    {oraBinaryFloat, "BinaryFloat", false, false},
    {oraBinaryDouble, "BinaryDouble", false, false},
    {oraDate, "Date", false, false},
    {oraTimeStamp, "TimeStamp", false, false},
    {oraTimeStampTZ, "Time Stamp With Time Zone", false, false},
    {oraTimeStampLTZ, "Time Stamp With Local Time Zone", false, false},
    {oraBlob, "Blob", false, false},
    {oraClob, "Clob", false, false},
    {oraNClob, "NClob", false, false},
    {oraBFile, "BFile", false, false},
    {oraCFile, "CFile", false, false},
    {oraLong, "Long", false, false},
    {oraRaw, "Raw", true, false},
    {oraLongRaw, "LongRaw", false, false},
    {oraRowID, "RowID", false, false},
    {oraURowID, "URowID", false, false},
    {oraXML, "XML", false, false},
    {oraIntervalYM, "IntervalYM", false, false},
    {oraIntervalDS, "IntervalDS", false, false},
    {oraCursor, "Cursor", false, false},
    {oraObject, "Object", false, false},
    {oraReference, "Reference", false, false},
    {oraLabel, "Label", false, false},
    {oraUndefined, "Undefined", false, false},
    {oraDecimal, "Decimal", false, false},
    {oraAnyData, "AnyData", false, false},
};

// One fetch-map entry: bounds of -1 are open; Map 0 fetches as Dest.
struct TOraFetchEntry {
  uint16_t DBType;
  int32_t LengthMin, LengthMax, ScaleMin, ScaleMax;
  uint16_t Dest;
  uint16_t Map;
};

constexpr int32_t kAny = -1;

struct TFetchAs {
  uint16_t Dest;
  uint16_t Map;
};

// The destinations a NUMBER(p, 0) column is fetched as a whole number for.
constexpr uint16_t kWholeDestinations[] = {dtBoolean, dtInt8,  dtUInt8,  dtInt16,
                                           dtUInt16,  dtInt32, dtUInt32, dtInt64};

// The integer width a NUMBER of a precision range is fetched in: up to 4
// digits fit 16 bits, up to 9 fit 32.
struct TWholeRange {
  int32_t LengthMin, LengthMax;
  uint16_t Map;
};
constexpr TWholeRange kWholeRanges[] = {{1, 4, dtInt16}, {5, 9, dtInt32}, {10, kAny, dtInt64}};

void AddEntries(TConverterManager& manager, std::initializer_list<uint16_t> dbTypes,
                std::initializer_list<TFetchAs> entries) {
  for (uint16_t dbType : dbTypes)
    for (const TFetchAs& e : entries)
      manager.AddFetchConverter(dbType, kAny, kAny, kAny, kAny, e.Dest, e.Map ? e.Map : e.Dest);
}

void AddTimeStampEntries(TConverterManager& manager, uint16_t dbType, uint16_t stampType) {
  AddEntries(manager, {dbType},
             {{dtTime, dtDateTime},
              {dtDate, dtDateTime},
              {dtDateTime, 0},
              {dtSQLTimeStamp, 0},
              {dtTimeStamp, stampType},
              {dtTimeStampTZ, stampType},
              {dtTimeStampLTZ, stampType},
              {dtString, dtSQLTimeStamp},
              {dtExtString, dtSQLTimeStamp},
              {dtWideString, dtSQLTimeStamp},
              {dtExtWideString, dtSQLTimeStamp},
              {dtBytes, dtSQLTimeStamp},
              {dtVarBytes, dtSQLTimeStamp},
              {dtExtVarBytes, dtSQLTimeStamp}});
}

void RegisterFetchMap(TConverterManager& m) {
  AddEntries(m, {oraChar},
             {{dtString, 0}, {dtFixedChar, dtString}, {dtWideString, 0}, {dtFixedWideChar, dtWideString}});
  AddEntries(m, {oraVarchar2, oraNVarchar2}, {{dtString, 0}, {dtWideString, 0}});
  AddEntries(m, {oraNChar},
             {{dtString, 0},
              {dtFixedChar, dtString},
              {dtFixedNChar, dtString},
              {dtWideString, 0},
              {dtFixedWideChar, dtWideString},
              {dtFixedWideNChar, dtWideString}});
  for (const TWholeRange& range : kWholeRanges)
    for (uint16_t dest : kWholeDestinations)
      m.AddFetchConverter(oraNumber, range.LengthMin, range.LengthMax, 0, 0, dest, range.Map);
  AddEntries(m, {oraNumber}, {{dtFloat, 0}, {dtCurrency, dtFloat}, {dtSingle, dtFloat}});
  // dtBCD holds value * 10000 in 64 bits: 14 integer digits and 4 fraction
  // digits always fit.
  m.AddFetchConverter(oraNumber, kAny, 14, kAny, 4, dtBCD, dtBCD);
  AddEntries(m, {oraNumber}, {{dtBCD, dtFMTBCD}, {dtFMTBCD, 0}, {dtNumber, 0}});
  AddEntries(m, {oraBinaryFloat}, {{dtFloat, 0}, {dtSingle, 0}, {dtNumber, 0}});
  AddEntries(m, {oraFloat, oraBinaryDouble}, {{dtNumber, 0}});
  AddTimeStampEntries(m, oraTimeStamp, dtTimeStamp);
  AddTimeStampEntries(m, oraTimeStampTZ, dtTimeStampTZ);
  AddTimeStampEntries(m, oraTimeStampLTZ, dtTimeStampLTZ);
  AddEntries(m, {oraIntervalYM, oraIntervalDS},
             {{dtString, 0}, {dtExtString, 0}, {dtWideString, 0}, {dtExtWideString, 0}});
  AddEntries(m, {oraBlob}, {{dtBlob, dtOraBlob}});
  AddEntries(m, {oraClob, oraNClob},
             {{dtOraClob, 0}, {dtMemo, dtOraClob}, {dtWideOraClob, 0}, {dtWideMemo, dtWideOraClob}});
  AddEntries(m, {oraLong}, {{dtMemo, 0}, {dtWideMemo, 0}});
}

template <typename T>
T* SlotObject(const void* slot) {
  T* object = nullptr;
  std::memcpy(&object, slot, sizeof object);
  return object;
}

// Runs step(number, info) on the number in the source slot; an empty slot
// is no value to convert.
template <typename F>
TConvertStatus WithSourceNumber(TConvertInfo& info, F step) {
  TOraNumber* number = SlotObject<TOraNumber>(info.Source);
  return number ? step(*number, info) : csInvalidDataMapping;
}

TOraNumber* DestNumber(const TConvertInfo& info) { return SlotObject<TOraNumber>(info.Dest); }

// A whole number into an integer destination of type D with the range of
// D: the bound on the value's side when out of range and ignored.
template <typename D>
TConvertStatus StoreWhole(int64_t value, TConvertInfo& info) {
  constexpr int64_t lo = std::numeric_limits<D>::min();
  constexpr int64_t hi = static_cast<int64_t>(std::numeric_limits<D>::max());
  if (value >= lo && value <= hi) {
    StoreValue(info.Dest, static_cast<D>(value));
    return csSuccess;
  }
  if (info.IgnoreConvertErrors) StoreValue(info.Dest, static_cast<D>(value < 0 ? lo : hi));
  return csValueOutOfRange;
}

// The text of a text source in 8-bit form.
template <uint16_t Code>
std::string SourceText(const TConvertInfo& info) {
  if constexpr (Code == dtWideString || Code == dtExtWideString) {
    std::string text;
    AppendWideAsAnsi(WideSourceChars(info.Source, Code, info.SourceLen), text);
    return text;
  } else {
    return std::string(AnsiSourceChars(info.Source, Code, info.SourceLen));
  }
}

template <typename T, typename V>
TConvertStatus SetNumber(TConvertInfo& info, V (*load)(const void*), void (TOraNumber::*set)(T)) {
  TOraNumber* number = DestNumber(info);
  if (!number) return csInvalidDataMapping;
  (number->*set)(static_cast<T>(load(info.Source)));
  return csSuccess;
}

template <typename V>
V Load(const void* p) {
  return LoadValue<V>(p);
}

// A number times 10000 (dtBCD's scale), worked out on its decimal digits:
// a double's product is often off (0.0003 * 10000 is 2.9999999999999996).
struct TScaledNumber {
  bool Negative = false;
  // The magnitude passed 2^63 - 1 (or the number is an infinity).
  bool OutOfRange = false;
  // Non-zero digits below the fourth decimal place were dropped.
  bool FractionLost = false;
  // The scaled magnitude, cut toward zero.
  uint64_t Magnitude = 0;
};

constexpr int kBcdScaleDigits = 4;

TScaledNumber ScaleNumberDigits(TOraNumber& number) {
  TScaledNumber out;
  if (number.GetIsNull()) return out;
  const TOCINumberValue bytes = number.GetOCINumber();
  if (TOCINumber::IsInfinity(bytes.Value())) {
    out.Negative = bytes.Length == 1;
    out.OutOfRange = true;
    return out;
  }
  // Plain digits with one separator and no exponent: "-12.5", ".0003".
  TOraNumberText buffer;
  std::string_view text = TOCINumber::ToText(bytes.Value(), buffer);
  if (!text.empty() && text.front() == '-') {
    out.Negative = true;
    text.remove_prefix(1);
  }
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  auto push = [&out](unsigned digit) {
    if (out.Magnitude > (kLimit - digit) / 10) out.OutOfRange = true;
    out.Magnitude = out.Magnitude * 10 + digit;
  };
  size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && !out.OutOfRange; ++at) push(text[at] - '0');
  if (at < text.size() && !(text[at] >= '0' && text[at] <= '9')) ++at;
  for (int place = 0; place < kBcdScaleDigits && !out.OutOfRange; ++place, ++at)
    push(at < text.size() ? static_cast<unsigned>(text[at] - '0') : 0);
  for (; at < text.size() && !out.OutOfRange; ++at)
    if (text[at] != '0') out.FractionLost = true;
  return out;
}

struct TOnDemandEntry {
  uint16_t Source;
  uint16_t Dest;
  TConvertProcedure Forward;
  TConvertProcedure Reverse;
};

using C = TOraDataConverters;

// Large values of the engine and the Oracle kinds that hold the same blob.
constexpr std::pair<uint16_t, uint16_t> kLobCopyPairs[] = {
    {dtBlob, dtOraBlob}, {dtBlob, dtBFile}, {dtMemo, dtOraClob}, {dtWideMemo, dtWideOraClob}, {dtMemo, dtNClob},
};

// Forward routines take the number (or interval) in Source; reverse ones
// write it at Dest.
const TOnDemandEntry kOnDemand[] = {
    {dtNumber, dtInt8, C::NumberToInt8, C::Int8ToNumber},
    {dtNumber, dtUInt8, C::NumberToUInt8, C::UInt8ToNumber},
    {dtNumber, dtInt16, C::NumberToInt16, C::Int16ToNumber},
    {dtNumber, dtUInt16, C::NumberToUInt16, C::UInt16ToNumber},
    {dtNumber, dtInt32, C::NumberToInt32, C::Int32ToNumber},
    {dtNumber, dtUInt32, C::NumberToUInt32, C::UInt32ToNumber},
    {dtNumber, dtInt64, C::NumberToInt64, C::Int64ToNumber},
    {dtNumber, dtFloat, C::NumberToFloat, C::FloatToNumber},
    {dtNumber, dtCurrency, C::NumberToFloat, C::FloatToNumber},
    {dtNumber, dtSingle, C::NumberToSingle, C::SingleToNumber},
    {dtNumber, dtBCD, C::NumberToBCD, C::BCDToNumber},
    {dtNumber, dtFMTBCD, C::NumberToFMTBCD, C::FMTBCDToNumber},
    {dtNumber, dtString, C::NumberToString<dtString>, C::StringToNumber<dtString>},
    {dtNumber, dtExtString, C::NumberToString<dtExtString>, C::StringToNumber<dtExtString>},
    {dtNumber, dtWideString, C::NumberToString<dtWideString>, C::StringToNumber<dtWideString>},
    {dtNumber, dtExtWideString, C::NumberToString<dtExtWideString>, C::StringToNumber<dtExtWideString>},
    {dtXML, dtString, C::XMLToString<dtString>, C::StringToXML<dtString>},
    {dtXML, dtWideString, C::XMLToString<dtWideString>, C::StringToXML<dtWideString>},
    {dtIntervalYM, dtString, C::IntervalToString<dtString>, C::StringToInterval<dtString>},
    {dtIntervalYM, dtWideString, C::IntervalToString<dtWideString>, C::StringToInterval<dtWideString>},
    {dtIntervalDS, dtString, C::IntervalToString<dtString>, C::StringToInterval<dtString>},
    {dtIntervalDS, dtWideString, C::IntervalToString<dtWideString>, C::StringToInterval<dtWideString>},
};

}  // namespace

void RegisterOraDBTypes() {
  for (const TOraDBTypeEntry& e : kOraDBTypes) DBTypeInfos()->Add(e.Code, e.Name, e.HasLength, e.HasScale);
}

TOraConverterManager::TOraConverterManager() {
  RegisterFetchMap(*this);
  // The large-value pairs share the blob both ways.  A record set looks a
  // pair up from the fetched type (dtOraClob) to the rule's (dtMemo), a
  // parameter the other way, so each pair is entered in both orders.
  for (const auto& [generic, oracle] : kLobCopyPairs)
    for (const auto& [source, dest] : {std::pair{generic, oracle}, std::pair{oracle, generic}}) {
      RemoveOnDemandConverter(source, dest);
      AddOnDemandConverter(source, dest, TDataConverters::CopyReference, TDataConverters::CopyReference);
    }
  for (const TOnDemandEntry& e : kOnDemand) AddOnDemandConverter(e.Source, e.Dest, e.Forward, e.Reverse);
}

uint16_t TOraConverterManager::OCITypeToDBType(uint16_t sqltCode, uint16_t objectDataType, bool national) {
  switch (sqltCode) {
    case 1:    // SQLT_CHR
    case 97:   // SQLT_AVC
      return national ? oraNVarchar2 : oraVarchar2;
    case 96: return national ? oraNChar : oraChar;     // SQLT_AFC
    case 112: return national ? oraNClob : oraClob;    // SQLT_CLOB
    case 2: return oraNumber;                          // SQLT_NUM
    case 3: return oraInteger;                         // SQLT_INT
    case 4: return oraFloat;                           // SQLT_FLT
    case 7: return oraDecimal;                         // SQLT_PDN
    case 8: return oraLong;                            // SQLT_LNG
    case 11: return oraRowID;                          // SQLT_RID
    case 12: return oraDate;                           // SQLT_DAT
    case 23: return oraRaw;                            // SQLT_BIN
    case 24: return oraLongRaw;                        // SQLT_LBI
    case 25: return oraUndefined;
    case 100: return oraBinaryFloat;                   // SQLT_IBFLOAT
    case 101: return oraBinaryDouble;                  // SQLT_IBDOUBLE
    case 102:                                          // SQLT_CUR
    case 116:                                          // SQLT_RSET
      return oraCursor;
    case 104: return oraURowID;                        // SQLT_RDD
    case 106: return oraLabel;                         // SQLT_OSL
    case 108:                                          // SQLT_NTY
      if (objectDataType == dtXML) return oraXML;
      if (objectDataType == dtAnyData) return oraAnyData;
      return oraObject;
    case 110: return oraReference;                     // SQLT_REF
    case 113: return oraBlob;                          // SQLT_BLOB
    case 114: return oraBFile;                         // SQLT_BFILEE
    case 115: return oraCFile;                         // SQLT_CFILEE
    case 187: return oraTimeStamp;                     // SQLT_TIMESTAMP
    case 188: return oraTimeStampTZ;                   // SQLT_TIMESTAMP_TZ
    case 189: return oraIntervalYM;                    // SQLT_INTERVAL_YM
    case 190: return oraIntervalDS;                    // SQLT_INTERVAL_DS
    case 232: return oraTimeStampLTZ;                  // SQLT_TIMESTAMP_LTZ
    default: return 0;
  }
}

TOraConverterManager* OraConverterManager() { return GOraConverterManager.get(); }

TConverterManager* TOraMapRules::GetConverterManager() const { return OraConverterManager(); }

TConvertStatus TOraDataConverters::NumberToInt8(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    return StoreWhole<int8_t>(number.GetAsLargeInt(), info);
  });
}

TConvertStatus TOraDataConverters::NumberToUInt8(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    return StoreWhole<uint8_t>(number.GetAsLargeInt(), info);
  });
}

TConvertStatus TOraDataConverters::NumberToInt16(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    return StoreWhole<int16_t>(number.GetAsLargeInt(), info);
  });
}

TConvertStatus TOraDataConverters::NumberToUInt16(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    return StoreWhole<uint16_t>(number.GetAsLargeInt(), info);
  });
}

TConvertStatus TOraDataConverters::NumberToInt32(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    StoreValue(info.Dest, number.GetAsInteger());
    return csSuccess;
  });
}

TConvertStatus TOraDataConverters::NumberToUInt32(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    return StoreWhole<uint32_t>(number.GetAsLargeInt(), info);
  });
}

TConvertStatus TOraDataConverters::NumberToInt64(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    StoreValue(info.Dest, number.GetAsLargeInt());
    return csSuccess;
  });
}

TConvertStatus TOraDataConverters::NumberToFloat(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    StoreValue(info.Dest, number.GetAsFloat());
    return csSuccess;
  });
}

TConvertStatus TOraDataConverters::NumberToSingle(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    StoreValue(info.Dest, NarrowFloat<float>(number.GetAsFloat()));
    return csSuccess;
  });
}

TConvertStatus TOraDataConverters::NumberToBCD(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    const TScaledNumber scaled = ScaleNumberDigits(number);
    if (scaled.OutOfRange) {
      if (info.IgnoreConvertErrors)
        StoreValue(info.Dest,
                   scaled.Negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max());
      return csValueOutOfRange;
    }
    TConvertStatus status = csSuccess;
    if (scaled.FractionLost) {
      status = csFractionTruncated;
      if (!info.IgnoreConvertErrors) return status;
    }
    int64_t value = static_cast<int64_t>(scaled.Magnitude);
    if (scaled.Negative) value = -value;
    if ((info.DestLen > 0 || info.DestScale > 0) && info.DestScale >= 0 && info.DestScale <= 3) {
      static constexpr int64_t kDivisors[] = {10000, 1000, 100, 10};
      const int64_t rest = value % kDivisors[info.DestScale];
      if (rest != 0) {
        if (status == csSuccess) status = csInvalidValueScale;
        if (!info.IgnoreConvertErrors) return status;
        value -= rest;
      }
    }
    StoreValue(info.Dest, value);
    return status;
  });
}

TConvertStatus TOraDataConverters::NumberToFMTBCD(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    const TBcd packed = number.GetAsBCD();
    TBcd value = LoadValue<TBcd>(info.Dest);
    const TConvertStatus status =
        TDataConverters::FMTBCDToFMTBCD(value, info.DestLen, info.DestScale, info.IgnoreConvertErrors, packed);
    StoreValue(info.Dest, value);
    return status;
  });
}

TConvertStatus TOraDataConverters::NumberToText(std::string_view text, int32_t destLen) {
  if (destLen >= static_cast<int32_t>(text.size())) return csSuccess;
  const size_t separator = text.find('.');
  // The separator's 1-based position less one is the integer part's length.
  if (separator == std::string_view::npos || destLen < static_cast<int32_t>(separator)) return csValueOverflow;
  return csFractionTruncated;
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::NumberToString(TConvertInfo& info) {
  return WithSourceNumber(info, [](TOraNumber& number, TConvertInfo& info) {
    const std::string text = number.GetAsString();
    const TConvertStatus status = NumberToText(text, info.DestLen);
    const TConvertStatus copied = CopyRenderedText<Code>(text, info);
    return status != csSuccess ? status : copied;
  });
}

TConvertStatus TOraDataConverters::Int8ToNumber(TConvertInfo& info) {
  return SetNumber<int32_t>(info, Load<int8_t>, &TOraNumber::SetAsInteger);
}

TConvertStatus TOraDataConverters::UInt8ToNumber(TConvertInfo& info) {
  return SetNumber<int32_t>(info, Load<uint8_t>, &TOraNumber::SetAsInteger);
}

TConvertStatus TOraDataConverters::Int16ToNumber(TConvertInfo& info) {
  return SetNumber<int32_t>(info, Load<int16_t>, &TOraNumber::SetAsInteger);
}

TConvertStatus TOraDataConverters::UInt16ToNumber(TConvertInfo& info) {
  return SetNumber<int32_t>(info, Load<uint16_t>, &TOraNumber::SetAsInteger);
}

TConvertStatus TOraDataConverters::Int32ToNumber(TConvertInfo& info) {
  return SetNumber<int32_t>(info, Load<int32_t>, &TOraNumber::SetAsInteger);
}

TConvertStatus TOraDataConverters::UInt32ToNumber(TConvertInfo& info) {
  return SetNumber<int64_t>(info, Load<uint32_t>, &TOraNumber::SetAsLargeInt);
}

TConvertStatus TOraDataConverters::Int64ToNumber(TConvertInfo& info) {
  return SetNumber<int64_t>(info, Load<int64_t>, &TOraNumber::SetAsLargeInt);
}

TConvertStatus TOraDataConverters::FloatToNumber(TConvertInfo& info) {
  return SetNumber<double>(info, Load<double>, &TOraNumber::SetAsFloat);
}

TConvertStatus TOraDataConverters::SingleToNumber(TConvertInfo& info) {
  return SetNumber<double>(info, Load<float>, &TOraNumber::SetAsFloat);
}

TConvertStatus TOraDataConverters::BCDToNumber(TConvertInfo& info) {
  TOraNumber* number = DestNumber(info);
  if (!number) return csInvalidDataMapping;
  number->SetAsFloat(static_cast<double>(LoadValue<int64_t>(info.Source)) / 10000);
  return csSuccess;
}

TConvertStatus TOraDataConverters::FMTBCDToNumber(TConvertInfo& info) {
  TOraNumber* number = DestNumber(info);
  if (!number) return csInvalidDataMapping;
  number->SetAsBCD(LoadValue<TBcd>(info.Source));
  return csSuccess;
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::StringToNumber(TConvertInfo& info) {
  TOraNumber* number = DestNumber(info);
  if (!number) return csInvalidDataMapping;
  try {
    number->SetAsString(SourceText<Code>(info));
    return csSuccess;
  } catch (const Exception&) {
    if (info.IgnoreConvertErrors) number->SetAsInteger(0);
    return csInvalidNumericValue;
  }
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::IntervalToString(TConvertInfo& info) {
  TOraInterval* interval = SlotObject<TOraInterval>(info.Source);
  if (!interval) return csInvalidDataMapping;
  return CopyRenderedText<Code>(interval->GetAsString(), info);
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::StringToInterval(TConvertInfo& info) {
  TOraInterval* interval = SlotObject<TOraInterval>(info.Dest);
  if (!interval) return csInvalidDataMapping;
  interval->SetAsString(SourceText<Code>(info));
  return csSuccess;
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::XMLToString(TConvertInfo& info) {
  TSharedObject* xml = SlotObject<TSharedObject>(info.Source);
  TOraObjectLayer* layer = OraObjectLayer();
  if (!xml || !layer) return csInvalidDataMapping;
  return CopyRenderedText<Code>(layer->XmlText(xml), info);
}

template <uint16_t Code>
TConvertStatus TOraDataConverters::StringToXML(TConvertInfo& info) {
  TSharedObject* xml = SlotObject<TSharedObject>(info.Dest);
  TOraObjectLayer* layer = OraObjectLayer();
  if (!xml || !layer) return csInvalidDataMapping;
  layer->SetXmlText(xml, SourceText<Code>(info));
  return csSuccess;
}

void OraDataTypeMapStartup() {
  RegisterOraDBTypes();
  GOraConverterManager = std::make_unique<TOraConverterManager>();
}

void OraDataTypeMapShutdown() { GOraConverterManager.reset(); }

}  // namespace kx
