// The value interface of TOraParamDesc: variants and typed values into the
// item buffers and value objects of OraParamDesc.cpp, and back.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/KxBcdVariant.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "core/KxUnicode.h"
#include "core/KxVariant.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParamItems.h"

namespace kx {

namespace {

// Moves values between variants or typed values and the item storage of a parameter. A variant
// passes from SetValue or SetValueArray through SetItemFromVariant and SetItemValue to
// StoreConverted, which picks the typed setter for the current data type; GetItemValue picks the
// typed getter on the way back. FDataType, the size, the length cells and the null state are
// shared by these methods. Changing the type or size frees or replaces the storage, so a setter
// settles both, then allocates, and only then takes a pointer into the item buffer.
constexpr const char* SOraCannotConvertType = "Cannot convert type";
constexpr const char* SOraUnknownDataType = "Unknown data type";

// The noreturn mark matters to the callers: OraVariantToInt64, for one, ends in this call and has
// no return statement after it.
[[noreturn]] void OraCannotConvertType() { throw EConvertError(SOraCannotConvertType); }

[[noreturn]] void OraValueTooLong(const std::string& name) {
  // Two blanks before "is": the text callers have always matched.
  throw Exception("Parameter '" + name + "': value  is too long");
}

[[noreturn]] void OraValueOutOfRange(const std::string& name, int64_t value) {
  throw EConvertError(Format("Parameter '%s': value %d is out of range for its data type", {name, value}));
}

// The range of each integer item; the item holds the value's low bytes.
struct TOraIntegerItem {
  uint16_t DataType;
  int32_t Size;
  int64_t Min, Max;
};
// Size has to agree with the ScalarSize that OraItemTraits gives the same type. SetItemAsInteger
// copies Size bytes into the slot, so a larger number here would run into the next array item.
constexpr TOraIntegerItem OraIntegerItems[] = {
    {dtInt8, 1, INT8_MIN, INT8_MAX},    {dtInt16, 2, INT16_MIN, INT16_MAX}, {dtInt32, 4, INT32_MIN, INT32_MAX},
    {dtUInt8, 1, 0, UINT8_MAX},         {dtUInt16, 2, 0, UINT16_MAX},       {dtUInt32, 4, 0, UINT32_MAX},
};

// Doubles as the test for "is this a plain integer item": the large-integer setter and getter call
// it on FDataType and take the NUMBER path when it answers null.
const TOraIntegerItem* FindOraIntegerItem(uint16_t dataType) {
  for (const TOraIntegerItem& item : OraIntegerItems)
    if (item.DataType == dataType) return &item;
  return nullptr;
}

template <class T>
T ReadOraScalar(const uint8_t* item) {
  // Copied rather than read through a cast pointer, since the buffer is plain bytes with no
  // promise of alignment for T. T must be the type whose size the item has.
  T value;
  std::memcpy(&value, item, sizeof value);
  return value;
}

constexpr double OraMicrosecondsPerDay = 86400.0 * 1e6;

// The date part's calendar day and the time to the nearest microsecond,
// under the rule that a negative value's fraction counts forward from its
// date part too.
void SplitDateTimeMicro(double value, int& year, int& month, int& day, int64_t& micro) {
  // The whole part is cut toward zero and the fraction taken without its sign. For -1.25 the date
  // is -1 (1899-12-29) and the fraction 0.25, which gives 21600000000 microseconds, 06:00 on that
  // day.
  double date = std::trunc(value);
  micro = std::llround(std::fabs(value - date) * OraMicrosecondsPerDay);
  // Rounding can reach a full day. 2.9999999999999 gives 86400000000 microseconds, which becomes
  // time 0 on day 3; without the carry the caller would compute hour 24.
  if (micro >= static_cast<int64_t>(OraMicrosecondsPerDay)) {
    micro -= static_cast<int64_t>(OraMicrosecondsPerDay);
    date += 1;
  }
  DecodeDate(date, year, month, day);
  // A year of 0 is refused here, before SetItemAsDateTime has allocated or changed anything, so
  // the item keeps its old value.
  if (year == 0) throw EConvertError(SInvalidTimeStamp);
}

// Works in both directions, as swapping twice gives the unit back. The letter A, 0x0041, becomes
// 0x4100, which a little-endian machine writes as the bytes 00 41, the big-endian form.
uint16_t SwapOraUnit(uint16_t unit) { return static_cast<uint16_t>((unit >> 8) | (unit << 8)); }

// Line breaks as stored (LF) and as handed out (CR LF).
template <class S>
S OraStripCarriageReturns(const S& text) {
  // Only a CR directly before an LF is dropped; a lone CR or one at the end of the text stays. CR
  // CR LF therefore becomes CR LF, and one pass must not be followed by a second, which would take
  // the other CR as well.
  S result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result.push_back(text[i]);
  return result;
}

template <class S>
S OraAddCarriageReturns(const S& text) {
  // Each LF gets a CR whatever stands before it, so a text set with bare LF breaks comes back with
  // CR LF. A stored CR LF comes back as CR CR LF, which restores exactly the text that was
  // stripped to it.
  S result;
  result.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  for (const auto unit : text) {
    if (unit == '\n') result.push_back('\r');
    result.push_back(unit);
  }
  return result;
}

// Clamped instead of plainly cast: a size above INT32_MAX could turn negative and slip under the
// length limits that the setters compare it with.
int32_t OraTextLength(size_t size) { return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)); }

bool IsOraVarFloat(uint16_t vt) { return IsFloatVarType(vt); }
// Integer kinds of 8 to 64 bits (booleans apart).
bool IsOraVarInteger(uint16_t vt) { return vt != varBoolean && IsIntegerVarType(vt); }
// What the number rows of the conversion take as a number.
bool IsOraVarNumeric(uint16_t vt) { return IsOraVarInteger(vt) || IsOraVarFloat(vt) || vt == varBoolean; }

// An integer item's value: integers exactly, booleans as 0 and 1, floats to
// the nearest with halves away from zero (as the server turns a number
// into a PL/SQL integer: 2.5 is 3, -0.5 is -1), text as decimal integer
// text.
int64_t OraVariantToInt64(const TVariant& value, const std::string& name) {
  const uint16_t vt = value.VarType();
  if (vt == varUInt64) {
    // The value arrives as a signed number and is cast back before the range test.
    // 18446744073709551615 arrives as -1 and has to raise instead of being stored as -1.
    const auto u = static_cast<uint64_t>(value.AsInt64());
    if (u > static_cast<uint64_t>(INT64_MAX))
      throw EConvertError(Format("Parameter '%s': value %u is out of range for its data type", {name, u}));
    return static_cast<int64_t>(u);
  }
  if (vt == varBoolean) return value.AsBoolean() ? 1 : 0;
  if (IsOraVarInteger(vt)) return value.AsInt64();
  if (IsOraVarFloat(vt)) {
    const double d = std::round(value.AsDouble());
    // 2^63 and beyond, and not-a-number, have no 64-bit integer.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
      throw EConvertError(Format("Parameter '%s': value %s is out of range for its data type", {name, value.AsString()}));
    return static_cast<int64_t>(d);
  }
  if (value.IsText()) {
    // Text gets no rounding, unlike a float: the float 2.5 is stored as 3, while the text 2.5 is
    // not an integer and raises.
    const std::string text = value.AsString();
    int64_t result = 0;
    if (!TryStrToInt64(text, result)) throw EConvertError(Format(SInvalidIntegerValue, {text}));
    return result;
  }
  OraCannotConvertType();
}

// A float item's value: numbers, and text read by the variant's own
// locale-free reader.
double OraVariantToDouble(const TVariant& value) {
  if (IsOraVarNumeric(value.VarType())) return value.VarType() == varBoolean ? (value.AsBoolean() ? 1 : 0) : value.AsDouble();
  if (!value.IsText()) OraCannotConvertType();
  // The variant reports unreadable text with its own exception class. It is turned into
  // EConvertError because that is what the value interface promises for text that is no number.
  try {
    return value.AsDouble();
  } catch (const EVariantError&) {
    throw EConvertError(Format(SInvalidFloatValue, {value.AsString()}));
  }
}

}  // namespace

// --- storing variants ------------------------------------------------------

void TOraParamDesc::SetItemValue(int32_t index, const TVariant& value) {
  // The index check comes first so that a bad index cannot choose a data type or allocate storage
  // on its way to the error.
  CheckIndex(index);
  // Null is handled before a type is chosen, so setting null on a parameter of data type 0 leaves
  // the choice to the first real value.
  if (value.IsEmptyOrNull()) {
    SetItemNull(index, true);
    return;
  }
  // The choice is made once and then binds later values. After an integer 5 has chosen dtInt32,
  // the text 7 is converted and stored as the integer 7; the parameter does not turn into a
  // string.
  if (FDataType == dtUnknown) ChooseDataType(value);
  AllocBuffer();
  StoreConverted(index, value);
}

TBlob& TOraParamDesc::ItemBlobToFill(int32_t index) {
  CheckIndex(index);
  AllocBuffer();
  TBlob& blob = ItemBlob(index);
  // Cleared before the caller has written anything, so the caller has to go on and fill the
  // content. The returned reference holds only while the item keeps this object; a change of data
  // type or array size drops it.
  IndicatorCell(index) = 0;
  return blob;
}

void TOraParamDesc::ChooseDataType(const TVariant& value) {
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      SetDataType(dtInt32);
      return;
    case varSingle:
      SetDataType(dtSingle);
      return;
    case varDouble:
    case varCurrency:
      SetDataType(dtFloat);
      return;
    case varDate:
      SetDataType(dtDateTime);
      return;
    // An unsigned 32-bit value can exceed INT32_MAX, so it goes to the NUMBER-based type with the
    // 64-bit kinds. A varUInt64 above INT64_MAX also chooses dtInt64 here, but is then refused
    // when StoreConverted converts it.
    case varLongWord:
    case varInt64:
    case varUInt64:
      SetDataType(dtInt64);
      return;
    case varString:
      SetDataType(dtString);
      // Sized from the value right away, so the buffer that SetItemValue allocates next already
      // fits and the text setter need not allocate again to grow it.
      SetSize(OraTextLength(value.StrRef().size()));
      return;
    case varOleStr:
    case varUString:
      SetDataType(dtWideString);
      SetSize(OraTextLength(value.WideRef().size()));
      return;
    default:
      throw EConvertError(SOraUnknownDataType);
  }
}

// Expects storage to be allocated and the value to be neither empty nor null, as SetItemValue
// ensures. Conversions run before the typed setter is entered, so a value that cannot be converted
// raises while the item still has its old content.
void TOraParamDesc::StoreConverted(int32_t index, const TVariant& value) {
  const uint16_t vt = value.VarType();
  const bool isObjectRef = vt == varByRef;
  const bool isByteArray = value.IsArray() && value.ElementType() == varByte;
  switch (FDataType) {
    case dtString:
    case dtFixedChar:
    case dtWideString:
    case dtFixedWideChar: {
      if (isObjectRef || value.IsArray()) OraCannotConvertType();
      if (OraItemTraits(FDataType).Kind == TOraItemKind::Text)
        SetItemAsAnsiString(index, value.AsString());
      else
        SetItemAsWideString(index, value.AsWideString());
      return;
    }
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      // Tested before the conversion so that arrays and object references are turned away without
      // asking the variant for a number.
      if (!IsOraVarNumeric(vt) && !value.IsText()) OraCannotConvertType();
      SetItemAsInteger(index, OraVariantToInt64(value, FName), FDataType);
      return;
    case dtInt64:
    case dtUInt64:
      if (!IsOraVarNumeric(vt) && !value.IsText()) OraCannotConvertType();
      SetItemAsLargeInt(index, OraVariantToInt64(value, FName));
      return;
    case dtSingle: {
      // Only finite values are tested against the float range: 1e39 raises, because the cast could
      // not represent it, while an infinity or not-a-number passes through as itself.
      const double d = OraVariantToDouble(value);
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        throw EConvertError(Format("Parameter '%s': value %s is out of range for its data type", {FName, value.AsString()}));
      SetItemAsSingle(index, static_cast<float>(d));
      return;
    }
    case dtFloat:
    case dtCurrency:
      SetItemAsFloat(index, OraVariantToDouble(value));
      return;
    case dtBCD:
      if (!IsOraVarNumeric(vt) && !value.IsText() && !IsBcdVariant(value)) OraCannotConvertType();
      // The setter takes the amount times 10000, so a true boolean, meaning 1, is passed as 10000.
      SetItemAsCurrency(index, vt == varBoolean ? (value.AsBoolean() ? 10000 : 0) : VariantToCurrency(value));
      return;
    // Booleans are refused here although the dtBCD case above takes them: IsOraVarInteger leaves
    // them out and this test does not add them back.
    case dtFMTBCD:
      // Every accepted kind has an exact decimal text (integers of 64 bits
      // included), which VariantToBcd reads.
      if (!IsOraVarInteger(vt) && !IsOraVarFloat(vt) && !value.IsText() && !IsBcdVariant(value))
        OraCannotConvertType();
      SetItemAsBCD(index, VariantToBcd(value));
      return;
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double dateTime = 0;
      // A float is taken as days since 1899-12-30, the same as a date variant. Integer kinds match
      // none of the branches and raise.
      if (IsOraVarFloat(vt) || vt == varDate) {
        dateTime = value.AsDouble();
      } else if (value.IsText()) {
        const std::string text = value.AsString();
        if (!TryStrToDateTime(text, dateTime)) throw EConvertError("'" + text + "' is not a valid date and time");
      } else if (IsSQLTimeStampVariant(value)) {
        dateTime = SQLTimeStampAsDateTime(VariantToSQLTimeStamp(value));
      } else {
        OraCannotConvertType();
      }
      SetItemAsDateTime(index, dateTime);
      return;
    }
    case dtSQLTimeStamp:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ:
      // SetItemAsDateTime keeps a timestamp type as it is, so a date variant does not turn the
      // parameter into a DATE.
      if (vt == varDate) {
        SetItemAsDateTime(index, value.AsDouble());
      } else if (isObjectRef) {
        // The item takes a reference to the caller's own object; later changes to that object show
        // in the parameter.
        SetItemObject(index, VariantToSharedObject(value));
      } else if (IsSQLTimeStampVariant(value)) {
        SetItemAsSQLTimeStamp(index, VariantToSQLTimeStamp(value));
      } else if (IsSQLTimeStampOffsetVariant(value)) {
        SetItemAsSQLTimeStampOffset(index, VariantToSQLTimeStampOffset(value));
      } else if (value.IsText()) {
        const std::string text = value.AsString();
        // Only the type with a time zone is parsed with an offset; for the other three the text is
        // read as a plain timestamp.
        if (FDataType == dtTimeStampTZ)
          SetItemAsSQLTimeStampOffset(index, ParseSQLTimeStampOffset(text));
        else
          SetItemAsSQLTimeStamp(index, ParseSQLTimeStamp(text));
      } else {
        OraCannotConvertType();
      }
      return;
    case dtBoolean:
      if (!IsOraVarNumeric(vt)) OraCannotConvertType();
      // Every nonzero number counts as true, so 0.5 is stored as 1. Text has already been refused,
      // so the word true raises.
      SetItemAsBoolean(index, vt == varBoolean ? value.AsBoolean() : value.AsDouble() != 0);
      return;
    case dtBytes:
    case dtVarBytes:
      if (value.IsText())
        SetItemAsBytes(index, [&] {
          // Text goes into a byte parameter as its UTF-8 bytes, and the length limit therefore
          // counts bytes: a character outside ASCII takes two or more.
          const std::string utf8 = value.AsString();
          return TBytes(utf8.begin(), utf8.end());
        }());
      else if (isByteArray)
        SetItemAsBytes(index, value.AsBytes());
      else
        OraCannotConvertType();
      return;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtOraBlob:
    case dtOraClob:
    case dtWideOraClob:
    case dtNClob: {
      // An object reference replaces the item's content object, whereas text and byte arrays below
      // are written into the object the item already has. A reference that carries no object
      // stores null.
      if (isObjectRef) {
        TSharedObject* obj = VariantToSharedObject(value);
        if (obj)
          SetItemObject(index, obj);
        else
          SetItemNull(index, true);
        return;
      }
      // This check has to stand before ItemBlob, which would otherwise make and store a content
      // object for a value that is then refused.
      if (vt != varString && !value.IsText() && !isByteArray) OraCannotConvertType();
      TBlob& blob = ItemBlob(index);
      // 8-bit text goes in as 8-bit and other text as UTF-16, leaving it to the blob to fit the
      // text to its own character form.
      if (vt == varString) {
        blob.SetAsString(value.AsString());
      } else if (value.IsText()) {
        blob.SetAsWideString(value.WideRef());
      } else {
        // The whole array is the content: nothing of an earlier, longer one
        // stays behind it.
        blob.Clear();
        if (value.ByteCount() > 0) blob.Write(0, static_cast<uint32_t>(value.ByteCount()), value.ByteData());
      }
      // Cleared only after the content is written, so a write that raises does not mark a null
      // item as present.
      IndicatorCell(index) = 0;
      return;
    }
    default:
      // Intervals, NUMBER objects and the types held as an object alone take
      // an object reference only.
      if (isObjectRef && (OraItemTraits(FDataType).Kind == TOraItemKind::Descriptor ||
                          OraItemTraits(FDataType).Kind == TOraItemKind::ObjectOnly || FDataType == dtNumber)) {
        SetItemObject(index, VariantToSharedObject(value));
        return;
      }
      OraCannotConvertType();
  }
}

void TOraParamDesc::SetItemFromVariant(int32_t index, const TVariant& value) {
  if (!EncryptionMethod) {
    SetItemValue(index, value);
    return;
  }
  // The plain type is chosen in a local copy, and the parameter's own data type is not touched.
  // The encrypted result then goes through SetItemValue like any other value, so an empty or null
  // result stores a null item.
  uint16_t dataType = FDataType;
  if (dataType == dtFixedChar || dataType == dtFixedNChar || dataType == dtNString)
    dataType = dtString;
  else if (dataType == dtFixedWideChar || dataType == dtFixedWideNChar || dataType == dtNWideString)
    dataType = dtWideString;
  TVariant encrypted;
  SetValueFromVariant(encrypted, dataType, value);
  SetItemValue(index, encrypted);
}

void TOraParamDesc::SetValue(const TVariant& value) {
  if (value.VarType() == (varByRef | varArray | varVariant)) {
    SetValueArray(*static_cast<const TVariant*>(value.Pointer()));
    return;
  }
  if (value.IsArray() && value.ElementType() != varByte) {
    // Element i lands in item i, not shifted to 0. An array with bounds 1 to 3 gives ArraySize 4
    // with item 0 left null, while SetValueArray would give ArraySize 3 and fill items 0 to 2.
    if (value.DimCount() != 1) OraCannotConvertType();
    const TVarArrayBound bound = value.Bound(1);
    // Items below the low bound are null, not what an earlier value left.
    FreeBuffer();
    // At least 1, because a descriptor has no form with zero items. An empty array, with bounds 0
    // to -1, leaves one item that is not set.
    SetArraySize(std::max(bound.HighBound + 1, 1));
    for (int32_t i = bound.LowBound; i <= bound.HighBound; ++i) SetItemFromVariant(i, value.GetElement(i));
    return;
  }
  // Shrunk first, since a parameter that last held an array would otherwise keep its size and its
  // other items beside the new item 0.
  if (IsArray()) SetArraySize(1);
  SetItemFromVariant(0, value);
}

void TOraParamDesc::SetValueArray(const TVariant& values) {
  if (!values.IsArray() || values.DimCount() != 1) OraCannotConvertType();
  const TVarArrayBound bound = values.Bound(1);
  FreeBuffer();
  // Sized by the element count, so the low bound does not matter: bounds 5 to 7 give three items,
  // with element 5 in item 0.
  SetArraySize(std::max(bound.Count(), 1));
  for (int32_t i = 0; i < bound.Count(); ++i) SetItemFromVariant(i, values.GetElement(bound.LowBound + i));
}

void TOraParamDesc::SetValueArrayRef(std::vector<TVariant>& values) {
  // Has to come first. AllocBuffer does nothing while storage is allocated, so the old buffers,
  // laid out for the old array size, would otherwise stay in use under the new one.
  FreeBuffer();
  FArraySize = static_cast<int32_t>(values.size());
  // A single value keeps its object as the value, not in a list.
  FRowsRef = FArraySize > 1 ? &values : nullptr;
  AllocBuffer();
}

// --- reading variants ------------------------------------------------------

TVariant TOraParamDesc::GetItemValue(int32_t index) {
  CheckIndex(index);
  if (FDataType == dtUnknown) return TVariant();
  const TOraItemKind kind = OraItemTraits(FDataType).Kind;
  // Blob and LOB items are answered before the general null test, because here a missing object or
  // a null content decides whether the item is null.
  if (IsOraBlobType(FDataType) || IsOraLobType(FDataType)) {
    auto* blob = dynamic_cast<TBlob*>(GetItemObject(index));
    if (!blob || blob->IsNull()) return TVariant::Null();
    if (blob->IsUnicode()) return TVariant(blob->GetAsWideString());
    return TVariant(AnsiString(blob->GetAsString()));
  }
  if ((kind == TOraItemKind::Descriptor && !IsOraTimeStampType(FDataType)) || kind == TOraItemKind::ObjectOnly ||
      FDataType == dtNumber) {
    // Intervals, files, cursors and objects are handed out as the object.
    TVariant result = TVariant::Null();
    if (TSharedObject* obj = GetItemObject(index)) SharedObjectToVariant(obj, result);
    return result;
  }
  if (!FAllocated || GetItemNull(index)) return TVariant::Null();
  switch (FDataType) {
    case dtString:
    case dtFixedChar:
      return TVariant(AnsiString(GetItemAsAnsiString(index), CP_UTF8));
    case dtWideString:
    case dtFixedWideChar:
      return TVariant(GetItemAsWideString(index));
    case dtInt8:
      return TVariant(static_cast<int8_t>(GetItemAsInteger(index)));
    case dtInt16:
      return TVariant(static_cast<int16_t>(GetItemAsInteger(index)));
    case dtInt32:
      return TVariant(static_cast<int32_t>(GetItemAsInteger(index)));
    case dtUInt8:
      return TVariant(static_cast<uint8_t>(GetItemAsInteger(index)));
    case dtUInt16:
      return TVariant(static_cast<uint16_t>(GetItemAsInteger(index)));
    case dtUInt32:
      return TVariant(static_cast<uint32_t>(GetItemAsInteger(index)));
    case dtInt64:
      return TVariant(GetItemAsLargeInt(index));
    case dtUInt64: {
      // Above 2^63 - 1 only the NUMBER's text has the value.
      auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
      const std::string text = number ? number->GetAsString() : std::string();
      uint64_t u = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
      // The whole text must be consumed. An empty text, a minus sign or a fraction fails this
      // test, and the signed reading below answers instead; 18446744073709551615 passes and keeps
      // its full value.
      if (ec == std::errc() && end == text.data() + text.size()) return TVariant(u);
      return TVariant(GetItemAsLargeInt(index));
    }
    case dtSingle:
      return TVariant(GetItemAsSingle(index));
    case dtFloat:
    case dtCurrency:
      return TVariant(GetItemAsFloat(index));
    case dtBCD:
      return TVariant::FromCurrency(GetItemAsCurrency(index));
    case dtFMTBCD:
      return MakeBcdVariant(GetItemAsBCD(index));
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ:
      return TVariant::FromDate(GetItemAsDateTime(index));
    // Of the four timestamp types only this one is handed out as a full record. The three above go
    // out as a date variant, a double of days, which carries no time zone.
    case dtSQLTimeStamp:
      return MakeSQLTimeStampVariant(GetItemAsSQLTimeStamp(index));
    case dtBoolean:
      return TVariant(GetItemAsBoolean(index));
    case dtBytes:
    case dtVarBytes:
      return TVariant::FromBytes(GetItemAsBytes(index));
    default:
      return TVariant::Null();
  }
}

TVariant TOraParamDesc::GetValue() {
  if (!IsArray()) return GetItemValue(0);
  TVariant result = TVariant::CreateArray({{0, FArraySize - 1}}, varVariant);
  for (int32_t i = 0; i < FArraySize; ++i) result.SetElement(i, GetItemValue(i));
  return result;
}

// --- text and bytes --------------------------------------------------------

void TOraParamDesc::FitLength(int32_t length, int32_t limit) {
  // The limit holds whatever Size says: a stored length must fit its 16-bit
  // cell.
  if (length > limit) OraValueTooLong(FName);
  // The size only grows: a 3-byte text in a parameter of Size 10 leaves the size alone, and a
  // 100-byte text raises it to 100. Growing reallocates the buffer, so an item pointer taken
  // before this call would be stale.
  if (length > FSize) GrowSize(length);
}

void TOraParamDesc::SetItemAsAnsiString(int32_t index, const std::string& value) {
  CheckIndex(index);
  // The text is passed on as it came, because the UTF-16 setter strips line breaks itself.
  // Stripping it here too would reduce CR CR LF to a single LF.
  if (OraItemTraits(FDataType).Kind == TOraItemKind::WideText) {
    SetItemAsWideString(index, Utf8ToUtf16(value));
    return;
  }
  const std::string text = ConvertEOL ? OraStripCarriageReturns(value) : value;
  const int32_t length = OraTextLength(text.size());
  // FitLength repeats this test, but only after the data type may have changed, and that change
  // frees the buffers. Testing here lets an overlong text raise with the items untouched.
  if (length > OraParamMaxAnsiLength) OraValueTooLong(FName);
  if (FDataType != dtFixedChar) SetDataType(dtString);
  // A service context that works in UTF-16 has made it a UTF-16 parameter.
  if (OraItemTraits(FDataType).Kind == TOraItemKind::WideText) {
    SetItemAsWideString(index, Utf8ToUtf16(value));
    return;
  }
  FitLength(length, OraParamMaxAnsiLength);
  AllocBuffer();
  if (text.empty()) {
    SetItemNull(index, true);
    return;
  }
  uint8_t* item = GetItemBuffer(index);
  std::memcpy(item, text.data(), text.size());
  // Fits because a text item has Size + 1 bytes. The zero is not counted in the length cell, so
  // the text abc stores four bytes and a length of 3.
  item[text.size()] = 0;
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(length);
  IndicatorCell(index) = 0;
}

std::string TOraParamDesc::GetItemAsAnsiString(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return {};
  const TOraItemKind kind = OraItemTraits(FDataType).Kind;
  // Returned as it is: the UTF-16 getter has already put the CRs back, and a second pass would
  // give CR CR LF.
  if (kind == TOraItemKind::WideText) return Utf16ToUtf8(GetItemAsWideString(index));
  if (kind != TOraItemKind::Text) return {};
  const auto* item = reinterpret_cast<const char*>(GetItemBuffer(index));
  const std::string text(item, FValueLens[static_cast<size_t>(index)]);
  return ConvertEOL ? OraAddCarriageReturns(text) : text;
}

void TOraParamDesc::SetItemAsWideString(int32_t index, const std::u16string& value) {
  CheckIndex(index);
  if (OraItemTraits(FDataType).Kind == TOraItemKind::Text) {
    SetItemAsAnsiString(index, Utf16ToUtf8(value));
    return;
  }
  const std::u16string text = ConvertEOL ? OraStripCarriageReturns(value) : value;
  const int32_t length = OraTextLength(text.size());
  // 32767 characters take 65534 bytes, the most that still fits the 16-bit length cell when
  // lengths are counted in bytes. As in the ANSI setter, the test precedes the type change so that
  // a refusal changes nothing.
  if (length > OraParamMaxWideLength) OraValueTooLong(FName);
  if (FDataType != dtFixedWideChar) SetDataType(dtWideString);
  FitLength(length, OraParamMaxWideLength);
  AllocBuffer();
  if (text.empty()) {
    SetItemNull(index, true);
    return;
  }
  const bool host = IsHostOrderUtf16();
  uint8_t* item = GetItemBuffer(index);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<uint16_t>(text[i]);
    // Big-endian (AL16UTF16) for clients that take it that way.
    const uint16_t stored = host ? unit : SwapOraUnit(unit);
    std::memcpy(item + i * 2, &stored, 2);
  }
  item[text.size() * 2] = item[text.size() * 2 + 1] = 0;
  // The unit of the length follows the byte order: the text abc is stored as 3 in host order and
  // as 6 in big-endian form. GetItemAsWideString divides by the same rule, so both must ask
  // IsHostOrderUtf16.
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(host ? length : length * 2);
  IndicatorCell(index) = 0;
}

std::u16string TOraParamDesc::GetItemAsWideString(int32_t index) {
  CheckIndex(index);
  if (!FAllocated) return {};
  const TOraItemKind kind = OraItemTraits(FDataType).Kind;
  // An ANSI item takes the other getter's rules with it: a null item reads as empty, and line
  // breaks are already expanded when the text returns.
  if (kind == TOraItemKind::Text) return Utf8ToUtf16(GetItemAsAnsiString(index));
  if (kind != TOraItemKind::WideText) return {};
  const bool host = IsHostOrderUtf16();
  const size_t units = FValueLens[static_cast<size_t>(index)] / (host ? 1 : 2);
  const uint8_t* item = GetItemBuffer(index);
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit;
    std::memcpy(&unit, item + i * 2, 2);
    text[i] = static_cast<char16_t>(host ? unit : SwapOraUnit(unit));
  }
  return ConvertEOL ? OraAddCarriageReturns(text) : text;
}

void TOraParamDesc::SetItemAsBytes(int32_t index, const TBytes& value) {
  CheckIndex(index);
  if (OraItemTraits(FDataType).Kind != TOraItemKind::Bytes)
    throw EConvertError("Parameter '" + FName + "': not a bytes parameter");
  FitLength(OraTextLength(value.size()), OraParamMaxAnsiLength);
  AllocBuffer();
  // With Size 0 and an empty value there is no item buffer at all, so the copy is skipped rather
  // than called with a null target.
  if (!value.empty()) std::memcpy(GetItemBuffer(index), value.data(), value.size());
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(value.size());
  // An empty byte array is stored as a present value of length 0, unlike an empty text, which
  // becomes null.
  IndicatorCell(index) = 0;
}

TBytes TOraParamDesc::GetItemAsBytes(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::Bytes || GetItemNull(index)) return {};
  const uint8_t* item = GetItemBuffer(index);
  return TBytes(item, item + FValueLens[static_cast<size_t>(index)]);
}

// --- numbers ---------------------------------------------------------------

template <class T>
T& TOraParamDesc::ItemValueObject(int32_t index) {
  // The array's own timestamps are found by an exact class test, which spares the general cast
  // below for each item of a large array.
  if constexpr (std::is_same_v<T, TOraTimeStamp>)
    if (TOraTimeStamp* ts = OwnTimeStampItem(index)) return *ts;
  if (auto* obj = ClassCast<T>(GetItemObject(index))) return *obj;
  // Reached when the item has no object or one of another class. The new object is made for the
  // current data type, so SetDataType has to run before this method; a type whose objects come
  // from the caller yields none and raises below.
  TSharedRef<TSharedObject> created = CreateItemObject();
  auto* obj = dynamic_cast<T*>(created.Get());
  if (!obj) OraCannotConvertType();
  // The item takes its own reference here, which is what keeps the returned object alive after the
  // local reference ends with this method.
  SetItemObject(index, obj);
  return *obj;
}

TBlob& TOraParamDesc::ItemBlob(int32_t index) { return ItemValueObject<TBlob>(index); }

void TOraParamDesc::SetItemAsInteger(int32_t index, int64_t value, uint16_t dataType) {
  CheckIndex(index);
  const TOraIntegerItem* traits = FindOraIntegerItem(dataType);
  if (!traits) OraCannotConvertType();
  // Checked before SetDataType, which would free the buffers of all items. 300 for dtUInt8 raises
  // and leaves the parameter with its old type and values.
  if (value < traits->Min || value > traits->Max) OraValueOutOfRange(FName, value);
  SetDataType(dataType);
  AllocBuffer();
  // Native little-endian: the low Size bytes.
  static_assert(std::endian::native == std::endian::little);
  // The sign survives the cut because the range has been checked: -2 as dtInt16 writes the bytes
  // FE FF.
  std::memcpy(GetItemBuffer(index), &value, static_cast<size_t>(traits->Size));
  IndicatorCell(index) = 0;
}

int64_t TOraParamDesc::GetItemAsInteger(int32_t index) {
  CheckIndex(index);
  const uint8_t* item = FAllocated ? GetItemBuffer(index) : nullptr;
  if (!item) return 0;
  switch (FDataType) {
    case dtInt8:
      // The type decides how the high bit reads: the byte FE is -2 here and 254 as dtUInt8 below.
      return ReadOraScalar<int8_t>(item);
    case dtInt16:
      return ReadOraScalar<int16_t>(item);
    case dtInt32:
      return ReadOraScalar<int32_t>(item);
    case dtUInt8:
      return ReadOraScalar<uint8_t>(item);
    case dtUInt16:
      return ReadOraScalar<uint16_t>(item);
    case dtUInt32:
      return ReadOraScalar<uint32_t>(item);
    default:
      return 0;
  }
}

void TOraParamDesc::SetItemAsLargeInt(int32_t index, int64_t value) {
  CheckIndex(index);
  // A narrow integer type is kept, with its range: 70000 set on a dtInt16 parameter raises instead
  // of widening the type.
  if (FindOraIntegerItem(FDataType)) {
    SetItemAsInteger(index, value, FDataType);
    return;
  }
  if (FDataType == dtBoolean) {
    SetItemAsBoolean(index, value != 0);
    return;
  }
  if (FDataType != dtInt64) SetDataType(dtInt64);
  AllocBuffer();
  // No indicator is written here, because a NUMBER item's null state belongs to its object;
  // SyncIndicators carries it over before the bind.
  ItemValueObject<TOraNumber>(index).SetAsLargeInt(value);
}

int64_t TOraParamDesc::GetItemAsLargeInt(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  if (FindOraIntegerItem(FDataType)) return GetItemAsInteger(index);
  if (FDataType == dtBoolean) return GetItemAsBoolean(index) ? 1 : 0;
  if (OraItemTraits(FDataType).Kind != TOraItemKind::Number) return 0;
  auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
  return number ? number->GetAsLargeInt() : 0;
}

void TOraParamDesc::SetItemAsFloat(int32_t index, double value) {
  CheckIndex(index);
  // Has to precede the copy: a dtSingle item has only 4 bytes, and the 8 bytes of a double would
  // run past it.
  if (FDataType != dtFloat) SetDataType(dtFloat);
  AllocBuffer();
  std::memcpy(GetItemBuffer(index), &value, sizeof value);
  IndicatorCell(index) = 0;
}

double TOraParamDesc::GetItemAsFloat(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  if (FDataType == dtFloat || FDataType == dtCurrency) return ReadOraScalar<double>(GetItemBuffer(index));
  if (FDataType == dtSingle) return ReadOraScalar<float>(GetItemBuffer(index));
  if (OraItemTraits(FDataType).Kind != TOraItemKind::Number) return 0;
  auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
  return number ? number->GetAsFloat() : 0;
}

void TOraParamDesc::SetItemAsSingle(int32_t index, float value) {
  CheckIndex(index);
  if (FDataType != dtSingle) SetDataType(dtSingle);
  AllocBuffer();
  std::memcpy(GetItemBuffer(index), &value, sizeof value);
  IndicatorCell(index) = 0;
}

float TOraParamDesc::GetItemAsSingle(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || FDataType != dtSingle || GetItemNull(index)) return 0;
  return ReadOraScalar<float>(GetItemBuffer(index));
}

void TOraParamDesc::SetItemAsBoolean(int32_t index, bool value) {
  CheckIndex(index);
  if (FDataType != dtBoolean) SetDataType(dtBoolean);
  AllocBuffer();
  // Widened to 32 bits because the item has 4 bytes; copying a one-byte bool would leave the other
  // three as they were.
  const int32_t stored = value ? 1 : 0;
  std::memcpy(GetItemBuffer(index), &stored, sizeof stored);
  IndicatorCell(index) = 0;
}

bool TOraParamDesc::GetItemAsBoolean(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || FDataType != dtBoolean || GetItemNull(index)) return false;
  return ReadOraScalar<int32_t>(GetItemBuffer(index)) != 0;
}

void TOraParamDesc::SetItemAsCurrency(int32_t index, int64_t value) {
  CheckIndex(index);
  TBcd bcd{};
  // Converted before the type changes, so the decimal is ready before any stored item is dropped.
  // An amount of 12.34 arrives here as 123400.
  CurrencyToBcd(value, bcd);
  if (FDataType != dtBCD) SetDataType(dtBCD);
  AllocBuffer();
  ItemValueObject<TOraNumber>(index).SetAsBCD(bcd);
}

int64_t TOraParamDesc::GetItemAsCurrency(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || FDataType != dtBCD || GetItemNull(index)) return 0;
  auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
  return number ? BcdToCurrency(number->GetAsBCD()) : 0;
}

void TOraParamDesc::SetItemAsBCD(int32_t index, const TBcd& value) {
  CheckIndex(index);
  if (FDataType != dtFMTBCD) SetDataType(dtFMTBCD);
  AllocBuffer();
  ItemValueObject<TOraNumber>(index).SetAsBCD(value);
}

TBcd TOraParamDesc::GetItemAsBCD(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || FDataType != dtFMTBCD || GetItemNull(index)) return TBcd{};
  auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
  return number ? number->GetAsBCD() : TBcd{};
}

// --- dates and timestamps --------------------------------------------------

void TOraParamDesc::SetItemAsDateTime(int32_t index, double value) {
  CheckIndex(index);
  if (IsOraTimeStampType(FDataType)) {
    int year = 0, month = 0, day = 0;
    int64_t micro = 0;
    SplitDateTimeMicro(value, year, month, day, micro);
    AllocBuffer();
    // For 1.75 the day is 1899-12-31 and the time 64800000000 microseconds, hence 64800 seconds
    // and 18:00:00. The microseconds left over are multiplied by 1000 because the timestamp takes
    // nanoseconds.
    const int64_t seconds = micro / 1000000;
    ItemValueObject<TOraTimeStamp>(index).Construct(
        static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
        static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
        static_cast<uint8_t>(seconds % 60), static_cast<uint32_t>(micro % 1000000) * 1000u, std::string());
    return;
  }
  std::array<uint8_t, OraDateItemSize> date{};
  // The seven bytes are built aside first, so a date that cannot be converted raises before the
  // type change frees the buffers.
  DateTimeToOraDate(date, value);
  if (FDataType != dtDateTime) SetDataType(dtDateTime);
  AllocBuffer();
  std::memcpy(GetItemBuffer(index), date.data(), date.size());
  IndicatorCell(index) = 0;
}

double TOraParamDesc::GetItemAsDateTime(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  if (OraItemTraits(FDataType).Kind == TOraItemKind::Date)
    return OraDateToDateTime(std::span<const uint8_t>(GetItemBuffer(index), OraDateItemSize));
  // For types that hold no timestamp the cast gives null and the answer is 0. Only the date and
  // time fields of a timestamp are read, so its zone has no effect on the result.
  auto* ts = dynamic_cast<TOraTimeStamp*>(GetItemObject(index));
  if (!ts) return 0;
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  ts->GetDate(year, month, day);
  ts->GetTime(hour, minute, second, nanoseconds);
  const double date = EncodeDate(year, month, day);
  // Nanoseconds are rounded to whole microseconds, 1500 giving 2, and the sum becomes a fraction
  // of a day: 06:00:00 is 21600000000 of 86400000000, or 0.25.
  const double time =
      ((hour * 3600.0 + minute * 60.0 + second) * 1e6 + std::round(nanoseconds / 1000.0)) / OraMicrosecondsPerDay;
  return ComposeDateTime(date, time);
}

void TOraParamDesc::SetItemAsSQLTimeStamp(int32_t index, const TSQLTimeStamp& value) {
  // An item of a timestamp array made here: its object takes the value
  // through the array's table.
  if (TOraTimeStamp* ts = OwnTimeStampItem(index)) {
    // The kept call table belongs to one environment. A timestamp that lives in another one must
    // go through the general overload below, which is not handed this table.
    if (FItemAPI && ts->Environment() == FItemEnvironment) {
      SQLTimeStampToOraTimeStamp(*ts, value, *FItemAPI);
      return;
    }
    SQLTimeStampToOraTimeStamp(*ts, value);
    return;
  }
  // OwnTimeStampItem answers null for an index out of range, so a bad index always arrives at this
  // check and raises.
  CheckIndex(index);
  if (!IsOraTimeStampType(FDataType)) SetDataType(dtSQLTimeStamp);
  AllocBuffer();
  SQLTimeStampToOraTimeStamp(ItemValueObject<TOraTimeStamp>(index), value);
}

TSQLTimeStamp TOraParamDesc::GetItemAsSQLTimeStamp(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return NullSQLTimeStamp;
  if (FDataType == dtDateTime)
    return SQLTimeStampFromDateTime(OraDateToDateTime(std::span<const uint8_t>(GetItemBuffer(index), OraDateItemSize)));
  auto* ts = IsOraTimeStampType(FDataType) ? dynamic_cast<TOraTimeStamp*>(GetItemObject(index)) : nullptr;
  if (!ts) return NullSQLTimeStamp;
  TSQLTimeStamp record{};
  OraTimeStampToSQLTimeStamp(*ts, record);
  return record;
}

void TOraParamDesc::SetItemAsSQLTimeStampOffset(int32_t index, const TSQLTimeStampOffset& value) {
  CheckIndex(index);
  // dtSQLTimeStampOffset has no item storage; the zone goes to a TIMESTAMP
  // WITH TIME ZONE.
  if (!IsOraTimeStampType(FDataType)) SetDataType(dtTimeStampTZ);
  AllocBuffer();
  SQLTimeStampOffsetToOraTimeStamp(ItemValueObject<TOraTimeStamp>(index), value);
}

TSQLTimeStampOffset TOraParamDesc::GetItemAsSQLTimeStampOffset(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return NullSQLTimeStampOffset;
  if (FDataType == dtDateTime) {
    const TSQLTimeStamp plain = GetItemAsSQLTimeStamp(index);
    // A DATE carries no zone, so the offset hours and minutes are filled with 0.
    return {plain.Year, plain.Month, plain.Day, plain.Hour, plain.Minute, plain.Second, plain.Fractions, 0, 0};
  }
  auto* ts = IsOraTimeStampType(FDataType) ? dynamic_cast<TOraTimeStamp*>(GetItemObject(index)) : nullptr;
  if (!ts) return NullSQLTimeStampOffset;
  TSQLTimeStampOffset record{};
  OraTimeStampToSQLTimeStampOffset(*ts, record);
  return record;
}

}  // namespace kx
