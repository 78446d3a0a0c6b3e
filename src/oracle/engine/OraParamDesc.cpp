#include "oracle/engine/OraParamDesc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/KxDateTime.h"
#include "engine/KxCommand.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraConnection.h"

namespace kx {

namespace {

// How a data type keeps its items.
enum class TOraItemKind : uint8_t {
  Unknown,     // no item size: allocation refuses the type
  Text,        // ANSI text, Size + 1 bytes
  WideText,    // UTF-16 text, (Size + 1) x 2 bytes
  Bytes,       // raw bytes, Size bytes
  Scalar,      // fixed-size native value
  Date,        // 7-byte Oracle DATE
  Number,      // TOraNumber per item; an array slot holds its 22 bytes
  Descriptor,  // timestamp, interval or blob per item; an array slot holds an address
  ObjectOnly,  // the value object alone, no buffer
};

struct TOraItemTraits {
  TOraItemKind Kind;
  int32_t ScalarSize;
};

TOraItemTraits OraItemTraits(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtFixedChar:
      return {TOraItemKind::Text, 0};
    case dtWideString:
    case dtFixedWideChar:
      return {TOraItemKind::WideText, 0};
    case dtInt8:
    case dtUInt8:
      return {TOraItemKind::Scalar, 1};
    case dtInt16:
    case dtUInt16:
      return {TOraItemKind::Scalar, 2};
    case dtInt32:
    case dtUInt32:
    case dtSingle:
    case dtBoolean:
      return {TOraItemKind::Scalar, 4};
    case dtFloat:
    case dtCurrency:
      return {TOraItemKind::Scalar, 8};
    case dtExtended:
      return {TOraItemKind::Scalar, 10};
    case dtDate:
    case dtTime:
    case dtDateTime:
      return {TOraItemKind::Date, OraDateItemSize};
    case dtBytes:
    case dtVarBytes:
      return {TOraItemKind::Bytes, 0};
    case dtInt64:
    case dtUInt64:
    case dtBCD:
    case dtFMTBCD:
    case dtNumber:
      return {TOraItemKind::Number, 0};
    case dtSQLTimeStamp:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtOraBlob:
    case dtOraClob:
    case dtWideOraClob:
    case dtBFile:
    case dtCFile:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ:
    case dtIntervalYM:
    case dtIntervalDS:
      return {TOraItemKind::Descriptor, 0};
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
    case dtCursor:
    case dtXML:
    case dtLabel:
    case dtAnyData:
      return {TOraItemKind::ObjectOnly, 0};
    default:
      return {TOraItemKind::Unknown, 0};
  }
}

bool IsOraNumberType(uint16_t t) {
  return t == dtInt64 || t == dtUInt64 || t == dtBCD || t == dtFMTBCD || t == dtNumber;
}
bool IsOraTimeStampType(uint16_t t) {
  return t == dtSQLTimeStamp || t == dtTimeStamp || t == dtTimeStampTZ || t == dtTimeStampLTZ;
}
bool IsOraIntervalType(uint16_t t) { return t == dtIntervalYM || t == dtIntervalDS; }
bool IsOraBlobType(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
bool IsOraLobType(uint16_t t) { return t == dtOraBlob || t == dtOraClob || t == dtWideOraClob || t == dtNClob; }
// Types whose array items live in the item list.
bool IsOraItemListType(uint16_t t) {
  return IsOraNumberType(t) || IsOraTimeStampType(t) || IsOraIntervalType(t) || IsOraBlobType(t) || IsOraLobType(t);
}
// Types whose null state is the object's: no object reads as null.
bool IsOraObjectNullType(uint16_t t) {
  return IsOraNumberType(t) || IsOraTimeStampType(t) || IsOraIntervalType(t) || t == dtObject || t == dtReference ||
         t == dtArray || t == dtTable || t == dtXML || t == dtAnyData;
}
// The codes of TData.HasValueLenDataType.
bool IsOraValueLenType(uint16_t t) {
  return (t >= dtString && t <= dtFixedWideChar) || t == dtBytes || t == dtVarBytes || t == dtExtVarBytes ||
         t == dtGuid;
}

TSharedObject* OraEntryObject(const TVariant& entry) {
  return entry.VarType() == varByRef ? VariantToSharedObject(entry) : nullptr;
}

void OraReleaseEntry(TVariant& entry) {
  TSharedObject* obj = OraEntryObject(entry);
  entry = TVariant::Null();
  ReleaseRef(obj);
}

template <class T>
T ReadOraScalar(const uint8_t* item) {
  T value;
  std::memcpy(&value, item, sizeof value);
  return value;
}

constexpr double OraMicrosecondsPerDay = 86400.0 * 1e6;

// The date part's calendar day and the time to the nearest microsecond,
// under the rule that a negative value's fraction counts forward from its
// date part too.
void SplitDateTimeMicro(double value, int& year, int& month, int& day, int64_t& micro) {
  double date = std::trunc(value);
  micro = std::llround(std::fabs(value - date) * OraMicrosecondsPerDay);
  if (micro >= static_cast<int64_t>(OraMicrosecondsPerDay)) {
    micro -= static_cast<int64_t>(OraMicrosecondsPerDay);
    date += 1;
  }
  DecodeDate(date, year, month, day);
  if (year == 0) throw EConvertError(SInvalidTimeStamp);
}

}  // namespace

// --- TOraParamDesc ---------------------------------------------------------

TOraParamDesc::TOraParamDesc() : FIndicatorPtr(&FInlineIndicator) {}

TOraParamDesc::~TOraParamDesc() {
  try {
    TOraParamDesc::FreeBuffer();
  } catch (...) {
  }
}

int32_t TOraParamDesc::ItemSizeOf(uint16_t dataType, int32_t size, bool isArray) {
  const TOraItemTraits traits = OraItemTraits(dataType);
  switch (traits.Kind) {
    case TOraItemKind::Text:
      return size < 1 ? 2 : size + 1;
    case TOraItemKind::WideText:
      return size < 1 ? 4 : (size + 1) * 2;
    case TOraItemKind::Bytes:
      return std::max(size, 0);
    case TOraItemKind::Scalar:
    case TOraItemKind::Date:
      return traits.ScalarSize;
    case TOraItemKind::Number:
      return isArray ? OraNumberItemSize : 0;
    case TOraItemKind::Descriptor:
      return isArray ? OraPointerItemSize : 0;
    case TOraItemKind::ObjectOnly:
      return 0;
    case TOraItemKind::Unknown:
      break;
  }
  return -1;
}

void TOraParamDesc::AllocBuffer() {
  if (FAllocated || FDataType == 0) return;
  const int32_t itemSize = ItemSizeOf(FDataType, FSize, IsArray());
  if (itemSize < 0) throw Exception("Unknown data type " + std::to_string(FDataType));
  FItemSize = itemSize;
  const auto count = static_cast<size_t>(std::max(FArraySize, 1));
  if (FItemSize > 0) FValueBuffer.assign(count * static_cast<size_t>(FItemSize), 0);
  if (FHasValueLen) FValueLens.assign(count, 0);
  if (!IsArray()) {
    FInlineIndicator = -1;
  } else {
    FIndicatorArray.assign(count, -1);
    FIndicatorPtr = FIndicatorArray.data();
    if (IsOraItemListType(FDataType) && !FRowsRef) FRows.assign(count, TVariant::Null());
  }
  FAllocated = true;
  if (!IsOraLobType(FDataType) && !IsOraBlobType(FDataType) && !IsOraNumberType(FDataType) &&
      FDataType != dtSQLTimeStamp)
    return;
  // dtNumber items come from the caller or the output sync; the objects of
  // a caller's item list are the caller's to make.
  if (FDataType == dtNumber || FRowsRef) return;
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    if (GetItemObject(i)) continue;
    TSharedRef<TSharedObject> obj = CreateItemObject();
    SetItemObject(i, obj.Get());
  }
}

TSharedRef<TSharedObject> TOraParamDesc::CreateItemObject() {
  TOCISvcCtx* svcCtx = GetSvcCtx();
  if (IsOraNumberType(FDataType)) {
    TSharedRef<TOraNumber> number = svcCtx ? TOraNumber::Create(svcCtx) : TOraNumber::CreateLocal();
    return TSharedRef<TSharedObject>::Adopt(number.Detach());
  }
  if (IsOraTimeStampType(FDataType)) {
    TSharedRef<TOraTimeStamp> ts =
        svcCtx ? TOraTimeStamp::Create(svcCtx, FDataType) : TOraTimeStamp::CreateLocal(FDataType);
    return TSharedRef<TSharedObject>::Adopt(ts.Detach());
  }
  if (IsOraIntervalType(FDataType)) {
    TSharedRef<TOraInterval> iv =
        svcCtx ? TOraInterval::Create(svcCtx, FDataType) : TOraInterval::CreateLocal(FDataType);
    return TSharedRef<TSharedObject>::Adopt(iv.Detach());
  }
  if (IsOraBlobType(FDataType) || IsOraLobType(FDataType)) {
    // Server-side LOB values are made by the LOB unit; until then a LOB
    // item carries its content in a client-side blob.
    const bool unicode = FDataType == dtWideMemo || FDataType == dtWideOraClob;
    return TSharedRef<TSharedObject>::Adopt(TBlob::Create(unicode).Detach());
  }
  return {};
}

void TOraParamDesc::FreeBuffer() {
  if (!FAllocated) return;
  FValueBuffer.clear();
  FValueBuffer.shrink_to_fit();
  FIndicatorArray.clear();
  FIndicatorArray.shrink_to_fit();
  FValueLens.clear();
  FIndicatorPtr = &FInlineIndicator;
  // The base drops the own item list with its references, forgets the
  // caller's, and releases the kept object.
  TParamDesc::FreeBuffer();
  ClearBindHandle();
  FAllocated = false;
}

void TOraParamDesc::CheckIndex(int32_t index) const {
  if (index < 0 || (index > 0 && index >= FArraySize)) throw ERangeError(SInvalidIndex);
}

TVariant* TOraParamDesc::ItemEntry(int32_t index) {
  if (!IsArray()) return nullptr;
  // Scalar and text arrays have no item list.
  std::vector<TVariant>& rows = FRowsRef ? *FRowsRef : FRows;
  return static_cast<size_t>(index) < rows.size() ? &rows[static_cast<size_t>(index)] : nullptr;
}

int16_t& TOraParamDesc::IndicatorCell(int32_t index) {
  // An unallocated array reads as null through the inline cell.
  if (IsArray() && FIndicatorArray.empty()) return FInlineIndicator;
  return IsArray() ? FIndicatorPtr[index] : *FIndicatorPtr;
}

uint8_t* TOraParamDesc::GetItemBuffer(int32_t index) {
  CheckIndex(index);
  if (FValueBuffer.empty()) return nullptr;
  return FValueBuffer.data() + static_cast<size_t>(index) * static_cast<size_t>(FItemSize);
}

bool TOraParamDesc::GetItemNull(int32_t index) {
  CheckIndex(index);
  if (IsOraObjectNullType(FDataType)) {
    TSharedObject* obj = GetItemObject(index);
    if (!obj) return true;
    if (auto* value = dynamic_cast<TOraValueObject*>(obj)) return value->GetIsNull();
    return false;
  }
  if (FDataType == dtCursor) return false;
  return IndicatorCell(index) < 0;
}

void TOraParamDesc::SetItemNull(int32_t index, bool value) {
  AllocBuffer();
  CheckIndex(index);
  int16_t& indicator = IndicatorCell(index);
  if (!value) {
    indicator = 0;
    return;
  }
  indicator = -1;
  uint8_t* item = GetItemBuffer(index);
  switch (OraItemTraits(FDataType).Kind) {
    case TOraItemKind::Text:
      item[0] = 0;
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::WideText:
      item[0] = item[1] = 0;
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::Bytes:
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::Scalar:
      if (FDataType == dtInt32 || FDataType == dtSingle || FDataType == dtFloat)
        std::memset(item, 0, static_cast<size_t>(FItemSize));
      break;
    case TOraItemKind::Date:
      std::memset(item, 0, OraDateItemSize);
      break;
    case TOraItemKind::Number:
    case TOraItemKind::Descriptor:
    case TOraItemKind::ObjectOnly: {
      TSharedObject* obj = GetItemObject(index);
      if (auto* v = dynamic_cast<TOraValueObject*>(obj))
        v->SetIsNull(true);
      else if (auto* blob = dynamic_cast<TBlob*>(obj))
        blob->Clear();
      break;
    }
    case TOraItemKind::Unknown:
      break;
  }
}

TSharedObject* TOraParamDesc::GetItemObject(int32_t index) {
  CheckIndex(index);
  if (TVariant* entry = ItemEntry(index)) return OraEntryObject(*entry);
  return IsArray() ? nullptr : FObject;
}

void TOraParamDesc::SetItemObject(int32_t index, TSharedObject* obj) {
  AllocBuffer();
  CheckIndex(index);
  TVariant* entry = ItemEntry(index);
  if (!entry) {
    if (!IsArray()) SetObject(obj);
    return;
  }
  if (OraEntryObject(*entry) == obj) return;
  if (obj) obj->AddRef();
  OraReleaseEntry(*entry);
  if (obj) SharedObjectToVariant(obj, *entry);
}

int32_t TOraParamDesc::GetMaxStringSize(TKxConnection* connection) {
  auto* oraConnection = dynamic_cast<TOCIConnection*>(connection);
  if (FIsTable && oraConnection) {
    TOCISvcCtx* svcCtx = oraConnection->GetSvcCtx();
    const bool unicode = svcCtx && svcCtx->Unicode;
    const TOracleHome* home = svcCtx ? svcCtx->Home : nullptr;
    if (unicode && home && !home->IsDirect() && home->Version < 10200) return 1999;
  }
  if (oraConnection) return oraConnection->GetMaxStringSize();
  return TParamDesc::GetMaxStringSize(connection);
}

void TOraParamDesc::SetDataType(uint16_t value) {
  if (value == FDataType) return;
  FreeBuffer();
  TOCISvcCtx* svcCtx = GetSvcCtx();
  if (svcCtx && svcCtx->Unicode) {
    if (value == dtString)
      value = dtWideString;
    else if (value == dtFixedChar)
      value = dtFixedWideChar;
    else if (value == dtMemo)
      value = dtWideMemo;
  }
  FDataType = value;
  FHasValueLen = IsOraValueLenType(value);
}

void TOraParamDesc::SetParamType(TParamDirection value) {
  if (value == pdOutput && FParamType == pdResult) return;
  FParamType = value;
}

void TOraParamDesc::SetSize(int32_t value) {
  if (value == FSize) return;
  if (FHasValueLen) FreeBuffer();
  FSize = value;
}

void TOraParamDesc::AllocObjects() {
  AllocBuffer();
  if (FSubDataType == dtNClob) FNational = true;
}

bool TOraParamDesc::IsObjectDataType() {
  return IsOraBlobType(FDataType) || IsOraLobType(FDataType) || (FDataType >= dtTimeStamp && FDataType <= dtNumber);
}

void TOraParamDesc::SetObject(TSharedObject* obj) {
  if (obj && obj == FObject) return;
  FreeBuffer();
  // An array descriptor holds its objects per item; one object is one value.
  if (FArraySize > 1) FArraySize = 1;
  AssignRef(FObject, obj);
  FValue.Clear();
  if (obj) SharedObjectToVariant(obj, FValue);
  FNull = obj == nullptr;
  if (auto* value = dynamic_cast<TOraValueObject*>(obj);
      value && (IsOraNumberType(FDataType) || IsOraTimeStampType(FDataType) || IsOraIntervalType(FDataType)))
    FIndicatorPtr = value->IndicatorPtr();
  FAllocated = true;
}

TVariant TOraParamDesc::GetItemValue(int32_t index) {
  CheckIndex(index);
  const TOraItemTraits traits = OraItemTraits(FDataType);
  if ((traits.Kind == TOraItemKind::Descriptor && !IsOraTimeStampType(FDataType)) ||
      traits.Kind == TOraItemKind::ObjectOnly) {
    TVariant result;
    if (TSharedObject* obj = GetItemObject(index))
      SharedObjectToVariant(obj, result);
    else
      result = TVariant::Null();
    return result;
  }
  if (!FAllocated || GetItemNull(index)) return TVariant::Null();
  switch (traits.Kind) {
    case TOraItemKind::Text:
      return TVariant::FromUtf8(GetItemAsAnsiString(index));
    case TOraItemKind::WideText:
      return TVariant(GetItemAsWideString(index));
    case TOraItemKind::Bytes:
      return TVariant::FromBytes(GetItemAsBytes(index));
    case TOraItemKind::Date:
    case TOraItemKind::Descriptor:
      return TVariant::FromDate(GetItemAsDateTime(index));
    case TOraItemKind::Number:
      if (FDataType == dtInt64 || FDataType == dtUInt64) return TVariant(GetItemAsLargeInt(index));
      return TVariant(GetItemAsFloat(index));
    case TOraItemKind::Scalar:
      if (FDataType == dtSingle || FDataType == dtFloat) return TVariant(GetItemAsFloat(index));
      if (FDataType == dtBoolean) return TVariant(GetItemAsLargeInt(index) != 0);
      if (FDataType == dtCurrency || FDataType == dtExtended) break;
      return TVariant(GetItemAsLargeInt(index));
    default:
      break;
  }
  throw EConvertError("Parameter '" + FName + "': data type " + std::to_string(FDataType) + " has no value form");
}

void TOraParamDesc::SetItemValue(int32_t index, const TVariant& value) {
  CheckIndex(index);
  if (value.IsEmptyOrNull()) {
    SetItemNull(index, true);
    return;
  }
  if (value.VarType() == varByRef) {
    SetItemObject(index, VariantToSharedObject(value));
    return;
  }
  switch (OraItemTraits(FDataType).Kind) {
    case TOraItemKind::Text:
      SetItemAsAnsiString(index, value.AsString());
      return;
    case TOraItemKind::WideText:
      SetItemAsWideString(index, value.AsWideString());
      return;
    case TOraItemKind::Bytes:
      SetItemAsBytes(index, value.AsBytes());
      return;
    case TOraItemKind::Date:
      SetItemAsDateTime(index, value.AsDateTime());
      return;
    case TOraItemKind::Descriptor:
      if (!IsOraTimeStampType(FDataType)) break;
      SetItemAsDateTime(index, value.AsDateTime());
      return;
    case TOraItemKind::Number:
      if (value.VarType() == varSingle || value.VarType() == varDouble || value.VarType() == varDate)
        SetItemAsFloat(index, value.AsDouble());
      else
        SetItemAsLargeInt(index, value.AsInt64());
      return;
    case TOraItemKind::Scalar:
      if (FDataType == dtSingle || FDataType == dtFloat) {
        SetItemAsFloat(index, value.AsDouble());
        return;
      }
      if (FDataType == dtBoolean) {
        SetItemAsLargeInt(index, value.AsBoolean() ? 1 : 0);
        return;
      }
      if (FDataType == dtCurrency || FDataType == dtExtended) break;
      SetItemAsLargeInt(index, value.AsInt64());
      return;
    default:
      break;
  }
  throw EConvertError("Parameter '" + FName + "': data type " + std::to_string(FDataType) + " takes no such value");
}

TVariant TOraParamDesc::GetValue() {
  if (!IsArray()) return GetItemValue(0);
  TVariant result = TVariant::CreateArray({{0, FArraySize - 1}}, varVariant);
  for (int32_t i = 0; i < FArraySize; ++i) result.SetElement(i, GetItemValue(i));
  return result;
}

void TOraParamDesc::SetValue(const TVariant& value) {
  if (value.IsArray() && value.ElementType() != varByte) {
    SetValueArray(value);
    return;
  }
  if (IsArray()) SetArraySize(1);
  SetItemValue(0, value);
}

TOCISvcCtx* TOraParamDesc::GetSvcCtx() const {
  TKxCommand* command = GetOwner();
  auto* connection = command ? dynamic_cast<TOCIConnection*>(command->GetConnection()) : nullptr;
  return connection ? connection->GetSvcCtx() : nullptr;
}

TOCI8API* TOraParamDesc::GetOCI8API() const {
  TOCISvcCtx* svcCtx = GetSvcCtx();
  return svcCtx ? svcCtx->OCI8API : nullptr;
}

bool TOraParamDesc::IsHostOrderUtf16() const {
  TOCISvcCtx* svcCtx = GetSvcCtx();
  if (!svcCtx || !svcCtx->Home) return true;
  return svcCtx->Home->IsDirect() || svcCtx->Home->Version >= OraHostOrderUtf16Version;
}

int16_t TOraParamDesc::GetIndicator(int32_t index) {
  CheckIndex(index);
  if (FDataType == dtCursor) return 0;
  return IndicatorCell(index);
}

void TOraParamDesc::SetIndicator(int32_t index, int16_t value) {
  AllocBuffer();
  CheckIndex(index);
  IndicatorCell(index) = value;
}

TBlob* TOraParamDesc::GetAsBlob() { return dynamic_cast<TBlob*>(FObject); }
TOraTimeStamp* TOraParamDesc::GetAsTimeStamp() { return dynamic_cast<TOraTimeStamp*>(FObject); }
TOraInterval* TOraParamDesc::GetAsInterval() { return dynamic_cast<TOraInterval*>(FObject); }
TOraNumber* TOraParamDesc::GetAsNumber() { return dynamic_cast<TOraNumber*>(FObject); }

void TOraParamDesc::SyncIndicators() {
  if (!IsArray()) {
    TSharedObject* obj = FObject;
    switch (OraItemTraits(FDataType).Kind) {
      case TOraItemKind::Number:
      case TOraItemKind::Descriptor:
      case TOraItemKind::ObjectOnly:
        if (!obj) {
          if (FDataType != dtCursor) *FIndicatorPtr = -1;
        } else if (auto* blob = dynamic_cast<TBlob*>(obj)) {
          *FIndicatorPtr = blob->IsNull() ? -1 : 0;
        }
        break;
      default:
        if (!FAllocated) *FIndicatorPtr = -1;
        break;
    }
    return;
  }
  if (!IsOraItemListType(FDataType)) return;
  AllocBuffer();
  const bool output = FParamType == pdOutput || FParamType == pdInputOutput || FParamType == pdResult;
  for (int32_t i = 0; i < FArraySize; ++i) {
    TSharedObject* obj = GetItemObject(i);
    uint8_t* slot = GetItemBuffer(i);
    if (!obj && output &&
        (IsOraNumberType(FDataType) || IsOraTimeStampType(FDataType) || IsOraIntervalType(FDataType))) {
      TSharedRef<TSharedObject> created = CreateItemObject();
      SetItemObject(i, created.Get());
      obj = created.Get();
    }
    if (!obj) {
      FIndicatorArray[static_cast<size_t>(i)] = -1;
      continue;
    }
    if (auto* number = dynamic_cast<TOraNumber*>(obj)) {
      const TOCINumberValue bytes = number->GetOCINumber();
      std::memcpy(slot, &bytes, OraNumberItemSize);
      FIndicatorArray[static_cast<size_t>(i)] = *number->IndicatorPtr();
    } else if (auto* ts = dynamic_cast<TOraTimeStamp*>(obj)) {
      void* descriptor = ts->Environment() ? ts->GetOCIDateTime() : nullptr;
      std::memcpy(slot, &descriptor, sizeof descriptor);
      FIndicatorArray[static_cast<size_t>(i)] = *ts->IndicatorPtr();
    } else if (auto* iv = dynamic_cast<TOraInterval*>(obj)) {
      void* descriptor = iv->Environment() ? iv->GetOCIInterval() : nullptr;
      std::memcpy(slot, &descriptor, sizeof descriptor);
      FIndicatorArray[static_cast<size_t>(i)] = *iv->IndicatorPtr();
    } else if (auto* blob = dynamic_cast<TBlob*>(obj)) {
      FIndicatorArray[static_cast<size_t>(i)] = blob->IsNull() ? -1 : 0;
    }
  }
}

void TOraParamDesc::TrimFixedChar() {
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::Text) return;
  for (int32_t i = 0; i < std::max(FArraySize, 1); ++i) {
    const uint8_t* item = GetItemBuffer(i);
    size_t len = FValueLens[static_cast<size_t>(i)];
    while (len > 0 && (item[len - 1] == ' ' || item[len - 1] == 0)) --len;
    GetItemBuffer(i)[len] = 0;
    FValueLens[static_cast<size_t>(i)] = static_cast<uint16_t>(len);
  }
}

void TOraParamDesc::TrimFixedWideChar() {
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::WideText) return;
  const bool host = IsHostOrderUtf16();
  const size_t unitsPerLen = host ? 1 : 2;
  for (int32_t i = 0; i < std::max(FArraySize, 1); ++i) {
    uint8_t* item = GetItemBuffer(i);
    size_t units = FValueLens[static_cast<size_t>(i)] / unitsPerLen;
    while (units > 0) {
      char16_t unit;
      std::memcpy(&unit, item + (units - 1) * 2, 2);
      if (!host) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
      if (unit != u' ' && unit != 0) break;
      --units;
    }
    item[units * 2] = item[units * 2 + 1] = 0;
    FValueLens[static_cast<size_t>(i)] = static_cast<uint16_t>(units * unitsPerLen);
  }
}

void TOraParamDesc::GrowSize(int32_t newSize) {
  if (!FAllocated || FItemSize == 0) {
    SetSize(newSize);
    return;
  }
  const int32_t newItemSize = ItemSizeOf(FDataType, newSize, IsArray());
  const auto count = static_cast<size_t>(std::max(FArraySize, 1));
  std::vector<uint8_t> grown(count * static_cast<size_t>(newItemSize), 0);
  for (size_t i = 0; i < count; ++i)
    std::memcpy(grown.data() + i * static_cast<size_t>(newItemSize),
                FValueBuffer.data() + i * static_cast<size_t>(FItemSize), static_cast<size_t>(FItemSize));
  FValueBuffer.swap(grown);
  FItemSize = newItemSize;
  FSize = newSize;
  // A bind holds the old buffer's address and stride.
  ClearBindHandle();
}

void TOraParamDesc::FitLength(int32_t length, int32_t limit) {
  if (length <= FSize) return;
  if (length > limit) throw Exception("Parameter '" + FName + "': value  is too long");
  GrowSize(length);
}

void TOraParamDesc::SetItemAsAnsiString(int32_t index, const std::string& value) {
  CheckIndex(index);
  if (OraItemTraits(FDataType).Kind != TOraItemKind::Text)
    throw EConvertError("Parameter '" + FName + "': not a text parameter");
  FitLength(static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)), OraParamMaxAnsiLength);
  AllocBuffer();
  if (value.empty()) {
    SetItemNull(index, true);
    return;
  }
  uint8_t* item = GetItemBuffer(index);
  std::memcpy(item, value.data(), value.size());
  item[value.size()] = 0;
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(value.size());
  IndicatorCell(index) = 0;
}

std::string TOraParamDesc::GetItemAsAnsiString(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::Text || GetItemNull(index)) return {};
  const uint8_t* item = GetItemBuffer(index);
  return std::string(reinterpret_cast<const char*>(item), FValueLens[static_cast<size_t>(index)]);
}

void TOraParamDesc::SetItemAsWideString(int32_t index, const std::u16string& value) {
  CheckIndex(index);
  if (OraItemTraits(FDataType).Kind != TOraItemKind::WideText)
    throw EConvertError("Parameter '" + FName + "': not a text parameter");
  FitLength(static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)), OraParamMaxWideLength);
  AllocBuffer();
  if (value.empty()) {
    SetItemNull(index, true);
    return;
  }
  const bool host = IsHostOrderUtf16();
  uint8_t* item = GetItemBuffer(index);
  for (size_t i = 0; i < value.size(); ++i) {
    const auto unit = static_cast<uint16_t>(value[i]);
    // Big-endian (AL16UTF16) for clients that take it that way.
    const uint16_t stored = host ? unit : static_cast<uint16_t>((unit >> 8) | (unit << 8));
    std::memcpy(item + i * 2, &stored, 2);
  }
  item[value.size() * 2] = item[value.size() * 2 + 1] = 0;
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(host ? value.size() : value.size() * 2);
  IndicatorCell(index) = 0;
}

std::u16string TOraParamDesc::GetItemAsWideString(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::WideText || GetItemNull(index)) return {};
  const bool host = IsHostOrderUtf16();
  const size_t units = FValueLens[static_cast<size_t>(index)] / (host ? 1 : 2);
  const uint8_t* item = GetItemBuffer(index);
  std::u16string result(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit;
    std::memcpy(&unit, item + i * 2, 2);
    result[i] = static_cast<char16_t>(host ? unit : static_cast<uint16_t>((unit >> 8) | (unit << 8)));
  }
  return result;
}

void TOraParamDesc::SetItemAsBytes(int32_t index, const TBytes& value) {
  CheckIndex(index);
  if (OraItemTraits(FDataType).Kind != TOraItemKind::Bytes)
    throw EConvertError("Parameter '" + FName + "': not a bytes parameter");
  FitLength(static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)), OraParamMaxAnsiLength);
  AllocBuffer();
  if (!value.empty()) std::memcpy(GetItemBuffer(index), value.data(), value.size());
  FValueLens[static_cast<size_t>(index)] = static_cast<uint16_t>(value.size());
  IndicatorCell(index) = 0;
}

TBytes TOraParamDesc::GetItemAsBytes(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::Bytes || GetItemNull(index)) return {};
  const uint8_t* item = GetItemBuffer(index);
  return TBytes(item, item + FValueLens[static_cast<size_t>(index)]);
}

void TOraParamDesc::SetItemAsLargeInt(int32_t index, int64_t value) {
  AllocBuffer();
  CheckIndex(index);
  const TOraItemTraits traits = OraItemTraits(FDataType);
  if (traits.Kind == TOraItemKind::Number) {
    auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
    if (!number) {
      TSharedRef<TSharedObject> created = CreateItemObject();
      SetItemObject(index, created.Get());
      number = dynamic_cast<TOraNumber*>(created.Get());
    }
    number->SetAsLargeInt(value);
    return;
  }
  if (traits.Kind != TOraItemKind::Scalar || FDataType == dtSingle || FDataType == dtFloat || FDataType == dtExtended ||
      FDataType == dtCurrency)
    throw EConvertError("Parameter '" + FName + "': not an integer parameter");
  uint8_t* item = GetItemBuffer(index);
  if (FDataType == dtBoolean) value = value != 0 ? 1 : 0;
  // Native little-endian: the low ScalarSize bytes.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(item, &value, static_cast<size_t>(traits.ScalarSize));
  IndicatorCell(index) = 0;
}

int64_t TOraParamDesc::GetItemAsLargeInt(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  const TOraItemTraits traits = OraItemTraits(FDataType);
  if (traits.Kind == TOraItemKind::Number) return dynamic_cast<TOraNumber*>(GetItemObject(index))->GetAsLargeInt();
  const uint8_t* item = GetItemBuffer(index);
  switch (FDataType) {
    case dtInt8:
      return ReadOraScalar<int8_t>(item);
    case dtUInt8:
      return ReadOraScalar<uint8_t>(item);
    case dtInt16:
      return ReadOraScalar<int16_t>(item);
    case dtUInt16:
      return ReadOraScalar<uint16_t>(item);
    case dtInt32:
    case dtBoolean:
      return ReadOraScalar<int32_t>(item);
    case dtUInt32:
      return ReadOraScalar<uint32_t>(item);
    default:
      throw EConvertError("Parameter '" + FName + "': not an integer parameter");
  }
}

void TOraParamDesc::SetItemAsFloat(int32_t index, double value) {
  AllocBuffer();
  CheckIndex(index);
  uint8_t* item = GetItemBuffer(index);
  if (FDataType == dtFloat) {
    std::memcpy(item, &value, 8);
  } else if (FDataType == dtSingle) {
    const auto single = static_cast<float>(value);
    std::memcpy(item, &single, 4);
  } else if (IsOraNumberType(FDataType)) {
    auto* number = dynamic_cast<TOraNumber*>(GetItemObject(index));
    if (!number) {
      TSharedRef<TSharedObject> created = CreateItemObject();
      SetItemObject(index, created.Get());
      number = dynamic_cast<TOraNumber*>(created.Get());
    }
    number->SetAsFloat(value);
    return;
  } else {
    throw EConvertError("Parameter '" + FName + "': not a float parameter");
  }
  IndicatorCell(index) = 0;
}

double TOraParamDesc::GetItemAsFloat(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  if (IsOraNumberType(FDataType)) return dynamic_cast<TOraNumber*>(GetItemObject(index))->GetAsFloat();
  const uint8_t* item = GetItemBuffer(index);
  if (FDataType == dtSingle) {
    float v;
    std::memcpy(&v, item, 4);
    return v;
  }
  if (FDataType == dtFloat) {
    double v;
    std::memcpy(&v, item, 8);
    return v;
  }
  throw EConvertError("Parameter '" + FName + "': not a float parameter");
}

void TOraParamDesc::SetItemAsDateTime(int32_t index, double value) {
  AllocBuffer();
  CheckIndex(index);
  const TOraItemTraits traits = OraItemTraits(FDataType);
  if (traits.Kind == TOraItemKind::Date) {
    DateTimeToOraDate(std::span<uint8_t>(GetItemBuffer(index), OraDateItemSize), value);
    IndicatorCell(index) = 0;
    return;
  }
  if (!IsOraTimeStampType(FDataType)) throw EConvertError("Parameter '" + FName + "': not a date-time parameter");
  int year = 0, month = 0, day = 0;
  int64_t micro = 0;
  SplitDateTimeMicro(value, year, month, day, micro);
  auto* ts = dynamic_cast<TOraTimeStamp*>(GetItemObject(index));
  if (!ts) {
    TSharedRef<TSharedObject> created = CreateItemObject();
    SetItemObject(index, created.Get());
    ts = dynamic_cast<TOraTimeStamp*>(created.Get());
  }
  const int64_t seconds = micro / 1000000;
  ts->Construct(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                static_cast<uint8_t>(seconds % 60), static_cast<uint32_t>(micro % 1000000) * 1000u, std::string());
}

double TOraParamDesc::GetItemAsDateTime(int32_t index) {
  CheckIndex(index);
  if (!FAllocated || GetItemNull(index)) return 0;
  if (OraItemTraits(FDataType).Kind == TOraItemKind::Date)
    return OraDateToDateTime(std::span<const uint8_t>(GetItemBuffer(index), OraDateItemSize));
  auto* ts = dynamic_cast<TOraTimeStamp*>(GetItemObject(index));
  if (!ts) throw EConvertError("Parameter '" + FName + "': not a date-time parameter");
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  ts->GetDate(year, month, day);
  ts->GetTime(hour, minute, second, nanoseconds);
  const double date = EncodeDate(year, month, day);
  const double time =
      ((hour * 3600.0 + minute * 60.0 + second) * 1e6 + std::round(nanoseconds / 1000.0)) / OraMicrosecondsPerDay;
  return ComposeDateTime(date, time);
}

}  // namespace kx
