// ANYDATA values: the contents and their description, read and stored
// through the call interface's ANYDATA routines.
#include <cstring>
#include <memory>
#include <utility>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxUnicode.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

constexpr uint16_t kAnyDurationSession = 10;
constexpr uint16_t kAnyFreeForce = 1;
// Contents read from the server are described with the widest NUMBER.
constexpr int32_t kAnyNumberPrecision = 39;
// OCI type codes of contents (Oracle's published values).
constexpr uint16_t kAnyTcVarchar2 = 9;
constexpr uint16_t kAnyTcChar = 96;
constexpr uint16_t kAnyTcNumber = 2;
constexpr uint16_t kAnyTcDate = 12;
constexpr uint16_t kAnyTcTimestamp = 187;
constexpr uint16_t kAnyTcTimestampTZ = 188;
constexpr uint16_t kAnyTcTimestampLTZ = 232;
constexpr uint16_t kAnyTcIntervalYM = 189;
constexpr uint16_t kAnyTcIntervalDS = 190;
constexpr uint16_t kAnyTcRaw = 95;
constexpr uint16_t kAnyTcBinaryFloat = 100;
constexpr uint16_t kAnyTcBinaryDouble = 101;
constexpr uint16_t kAnyTcBlob = 113;
constexpr uint16_t kAnyTcClob = 112;
constexpr uint16_t kAnyTcNChar = 286;
constexpr uint16_t kAnyTcNVarchar2 = 287;
constexpr uint16_t kAnyTcNClob = 288;
// Descriptor types of timestamps.
constexpr int32_t kAnyDescTimestamp = 68;
constexpr int32_t kAnyDescTimestampTZ = 69;
constexpr int32_t kAnyDescTimestampLTZ = 70;

constexpr const char* SAnyDataMustBeAnyData = "Type of object must be AnyData";
constexpr const char* SAnyDataCannotConvert = "Cannot convert type";

uint16_t AnyDataTypeCode(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString: return kAnyTcVarchar2;
    case dtFixedChar:
    case dtFixedWideChar: return kAnyTcChar;
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtBCD:
    case dtFMTBCD: return kAnyTcNumber;
    case dtDateTime: return kAnyTcDate;
    case dtSQLTimeStamp:
    case dtTimeStamp: return kAnyTcTimestamp;
    case dtTimeStampTZ: return kAnyTcTimestampTZ;
    case dtTimeStampLTZ: return kAnyTcTimestampLTZ;
    case dtIntervalYM: return kAnyTcIntervalYM;
    case dtIntervalDS: return kAnyTcIntervalDS;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: return kAnyTcRaw;
    case dtObject: return kOraTcObject;
    case dtReference: return kOraTcRef;
    case dtArray: return kOraTcNamedCollection;
    case dtXML:
    case dtAnyData: return kOraTcOpaque;
    case dtOraBlob: return kAnyTcBlob;
    case dtOraClob: return kAnyTcClob;
    case dtBinaryDouble: return kAnyTcBinaryDouble;
    case dtFixedNChar:
    case dtFixedWideNChar: return kAnyTcNChar;
    case dtNString:
    case dtNWideString: return kAnyTcNVarchar2;
    case dtNClob: return kAnyTcNClob;
    default: throw Exception(SObjUnknownDataType);
  }
}

// Contents whose slot holds the address of their value (an OCI string).
bool AnyDataSlotHoldsString(uint16_t typeCode) {
  switch (typeCode) {
    case 1:
    case kAnyTcVarchar2:
    case kAnyTcChar:
    case kAnyTcRaw:
    case kAnyTcNChar:
    case kAnyTcNVarchar2: return true;
    default: return false;
  }
}

bool AnyDataIsNumberType(uint16_t dataType) {
  return dataType == dtInt32 || dataType == dtInt64 || dataType == dtFloat;
}

uint16_t AnyDataTimeStampType(int32_t descriptorType) {
  switch (descriptorType) {
    case kAnyDescTimestampTZ: return dtTimeStampTZ;
    case kAnyDescTimestampLTZ: return dtTimeStampLTZ;
    default: return dtTimeStamp;
  }
}

}  // namespace

TOraAnyData::TOraAnyData(TOCISvcCtx* svcCtx, TOraType* type) : TOraObject(type) {
  if (type && type->DataType != dtAnyData) throw Exception(SAnyDataMustBeAnyData);
  SetOCISvcCtx(svcCtx);
}

TOraAnyData::~TOraAnyData() {
  TOraAnyData::FreeObject(true);
  FreeBindCell();
}

void TOraAnyData::CheckType() {
  if (!OraType()) {
    CheckSvcCtx();
    TSharedRef<TOraType> type = TOraType::FindOrCreate(FSvcCtx, "SYS.ANYDATA");
    TDBObject::SetObjectType(type.Get());
  }
  if (OraType()->DataType != dtAnyData) throw Exception(SObjMustBeAnyData);
  TOraObject::CheckType();
}

// ---- the instance and its null state ----

bool TOraAnyData::GetIsNull() { return !FInstance || (FIndicator && *FIndicator != 0); }

void TOraAnyData::SetIsNull(bool value) {
  // A NULL value has no instance; clearing the null state only drops what
  // was read of the contents.
  if (value)
    FreeObject(true);
  else
    ClearValue();
}

void TOraAnyData::AllocObject() {
  CheckType();
  CheckSvcCtx();
}

void TOraAnyData::FreeObject(bool freeChildren) {
  ClearValue();
  TOraObject::FreeObject(freeChildren);
}

void TOraAnyData::TakeInstance(void* instance) {
  ClearValue();
  TOraObject::TakeInstance(instance);
  // A null cell still comes with an instance: the value is null then.
  if (FInstance && (!FIndicator || *FIndicator != 0)) FreeObject(true);
}

void TOraAnyData::AssignObject(TOraObject* source) {
  FreeObject(true);
  auto* other = dynamic_cast<TOraAnyData*>(source);
  if (!other || other->GetIsNull()) return;
  switch (other->GetValueType()) {
    case 0: return;
    case dtObject: SetAsObject(other->GetAsObject()); return;
    case dtSQLTimeStamp:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: SetAsTimeStamp(other->GetAsTimeStamp()); return;
    default: break;
  }
  if (other->GetValueTypeCode() == kAnyTcRaw) {
    SetAsBytes(other->GetAsBytes());
    return;
  }
  SetAsVariant(other->GetAsVariant());
}

void TOraAnyData::FreeBindCell() {
  if (FBindCell && FSvcCtx) Api().OCIObjectFree(EnvHandle(), ErrorHandle(), FBindCell, kAnyFreeForce);
  FBindCell = nullptr;
}

void** TOraAnyData::BindInstanceCell() {
  FreeBindCell();
  // A bind without a value makes one in its cell: a NULL value hands a
  // cell of its own, whose value an output bind then takes.
  return FInstance ? &FInstance : &FBindCell;
}

void** TOraAnyData::BindIndicatorCell() {
  FBindIndicator = -1;
  FBindIndicatorPtr = GetIsNull() ? &FBindIndicator : FIndicator;
  return reinterpret_cast<void**>(&FBindIndicatorPtr);
}

void TOraAnyData::TakeBoundInstance() {
  ClearValue();
  if (FBindCell) {
    void* made = std::exchange(FBindCell, nullptr);
    TakeInstance(made);
  } else if (FInstance && (!FIndicator || *FIndicator != 0)) {
    FreeObject(true);
  }
}

// ---- contents ----

void TOraAnyData::ClearValue() {
  FValueTypeCode = 0;
  FValuePtr = nullptr;
  FValueBuffer.clear();
  FValueIndicator = 0;
  FValueIndicatorPtr = &FValueIndicator;
  FValueAttribute.reset();
  FValueObject = TSharedRef<TSharedObject>();
  FValueTDO = nullptr;
}

void TOraAnyData::LoadValueInfo() {
  if (FValueAttribute) return;
  if (!FInstance) {
    FValueIndicator = 0;
    return;
  }
  CheckAllocated(true);
  auto attr = std::make_unique<TAttribute>();
  try {
    uint16_t typeCode = 0;
    void* tdo = nullptr;
    Check(Api().OCIAnyDataGetType(FSvcCtx->Handle, ErrorHandle(), FInstance, &typeCode, &tdo));
    FValueTypeCode = typeCode;
    FValueTDO = tdo;
    FValueIndicator = 0;
    FValueIndicatorPtr = &FValueIndicator;
    FValuePtr = nullptr;
    if (typeCode == 0) {
      // No contents at all: NULL, of no type.
      FValueIndicator = -1;
      FValueAttribute = std::move(attr);
      return;
    }
    // A client library copies binary floats into the caller's buffer.
    if (!IsDirect() && (typeCode == kAnyTcBinaryFloat || typeCode == kAnyTcBinaryDouble)) {
      FValueBuffer.assign(typeCode == kAnyTcBinaryFloat ? 4 : 8, 0);
      FValuePtr = FValueBuffer.data();
    }
    uint32_t length = 0;
    Check(Api().OCIAnyDataAccess(FSvcCtx->Handle, ErrorHandle(), FInstance, typeCode, tdo, &FValueIndicatorPtr,
                                 &FValuePtr, &length));
    if (!FValuePtr || !FValueIndicatorPtr) {
      FValueIndicatorPtr = &FValueIndicator;
      FValueIndicator = -1;
    }
    const std::string typeName = tdo && ObjectTypes() ? ObjectTypes()->GetTypeName(FSvcCtx, tdo) : std::string();
    int32_t indicatorSize = 0;
    OraType()->SetAttributeType(*attr, typeCode, false, static_cast<int32_t>(length), kAnyNumberPrecision,
                                kAnyNumberPrecision, typeName, indicatorSize);
    FValueAttribute = std::move(attr);
  } catch (...) {
    FValueAttribute.reset();
    throw;
  }
}

void TOraAnyData::PrepareValue(uint16_t dataType, int32_t length, int32_t precision, int32_t scale,
                               const std::string& typeName) {
  CheckType();
  ClearValue();
  FValueTypeCode = AnyDataTypeCode(dataType);
  auto attr = std::make_unique<TAttribute>();
  int32_t indicatorSize = 0;
  OraType()->SetAttributeType(*attr, FValueTypeCode, false, length, precision, scale, typeName, indicatorSize);
  // NUMBER contents keep the kind of number they were given as.
  if (FValueTypeCode == kAnyTcNumber && AnyDataIsNumberType(dataType)) attr->DataType = dataType;
  FValueAttribute = std::move(attr);
}

void TOraAnyData::StoreValue(void* value, void* tdo, int16_t indicator) {
  try {
    CheckSvcCtx();
    // A borrowed instance stays its owner's: the contents go to a new one.
    if (!FOwnsInstance) {
      FInstance = nullptr;
      FIndicator = nullptr;
    }
    int16_t valueIndicator = indicator;
    Check(Api().OCIAnyDataConvert(FSvcCtx->Handle, ErrorHandle(), FValueTypeCode, tdo, kAnyDurationSession,
                                  &valueIndicator, value, static_cast<uint32_t>(FValueAttribute->Size),
                                  &FInstance));
    FOwnsInstance = FInstance != nullptr;
    FInstanceShared = false;
    FIndicator = nullptr;
    if (FInstance) Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), FInstance, IndicatorCell()));
    FValueTDO = tdo;
    FValueIndicator = 0;
    FValueIndicatorPtr = &FValueIndicator;
    FValuePtr = nullptr;
    uint32_t length = 0;
    Check(Api().OCIAnyDataAccess(FSvcCtx->Handle, ErrorHandle(), FInstance, FValueTypeCode, tdo,
                                 &FValueIndicatorPtr, &FValuePtr, &length));
    if (!FValuePtr || !FValueIndicatorPtr) {
      FValueIndicatorPtr = &FValueIndicator;
      FValueIndicator = -1;
    }
  } catch (...) {
    FValueAttribute.reset();
    FValueTypeCode = 0;
    FValueTDO = nullptr;
    throw;
  }
}

template <typename TWrite>
void TOraAnyData::StoreScalar(uint16_t dataType, int32_t length, int32_t precision, int32_t scale, TWrite write) {
  PrepareValue(dataType, length, precision, scale, std::string());
  const bool holdsString = AnyDataSlotHoldsString(FValueTypeCode);
  // The scratch slot: the value itself, or the address of a new OCI
  // string, which the conversion copies and which goes again here.
  alignas(8) uint8_t scratch[32] = {};
  void* string = nullptr;
  struct TStringGuard {
    TOraAnyData* Self;
    void*& String;
    ~TStringGuard() {
      if (String) Self->Api().OCIObjectFree(Self->EnvHandle(), Self->ErrorHandle(), String, kAnyFreeForce);
    }
  } guard{this, string};
  try {
    write(*FValueAttribute, static_cast<void*>(scratch));
    void* value = scratch;
    if (holdsString) {
      std::memcpy(&string, scratch, sizeof string);
      value = string;
    }
    StoreValue(value, nullptr, 0);
  } catch (...) {
    FValueAttribute.reset();
    throw;
  }
}

const void* TOraAnyData::ValueSlot() {
  return AnyDataSlotHoldsString(FValueTypeCode) ? static_cast<const void*>(&FValuePtr) : FValuePtr;
}

int16_t TOraAnyData::ValueIndValue() const {
  if (!FValuePtr) return -1;
  return FValueIndicatorPtr ? *FValueIndicatorPtr : -1;
}

uint16_t TOraAnyData::GetValueType() {
  LoadValueInfo();
  return FValueAttribute ? FValueAttribute->DataType : 0;
}

uint16_t TOraAnyData::GetValueTypeCode() {
  LoadValueInfo();
  return FValueAttribute ? FValueTypeCode : 0;
}

std::string TOraAnyData::GetValueTypeName() {
  LoadValueInfo();
  auto* type = FValueAttribute ? static_cast<TOraType*>(FValueAttribute->ObjectType()) : nullptr;
  return type ? type->Name : std::string();
}

void TOraAnyData::SetValueType(uint16_t dataType) {
  if (GetValueType() != dataType || !FValueAttribute) PrepareValue(dataType, 0, 0, 0, std::string());
}

bool TOraAnyData::GetValueIsNull() {
  LoadValueInfo();
  return !FValueAttribute || FValueAttribute->DataType == 0 || ValueIndValue() != 0;
}

// ---- scalar contents ----

double TOraAnyData::GetAsDateTime() {
  if (GetValueIsNull()) return 0;
  return ReadDateTime(*FValueAttribute, ValueSlot(), ValueIndValue());
}

void TOraAnyData::SetAsDateTime(double value) {
  StoreScalar(dtDateTime, 0, 0, 0, [&](const TAttribute& attr, void* slot) { WriteDateTime(attr, slot, value); });
}

double TOraAnyData::GetAsFloat() {
  if (GetValueIsNull()) return 0;
  return ReadFloat(*FValueAttribute, ValueSlot(), ValueIndValue());
}

void TOraAnyData::SetAsFloat(double value) {
  StoreScalar(dtFloat, kAnyNumberPrecision, kAnyNumberPrecision, kAnyNumberPrecision,
              [&](const TAttribute& attr, void* slot) { WriteFloat(attr, slot, value); });
}

int32_t TOraAnyData::GetAsInteger() { return static_cast<int32_t>(GetAsLargeInt()); }

void TOraAnyData::SetAsInteger(int32_t value) {
  StoreScalar(dtInt32, 0, 0, 0, [&](const TAttribute& attr, void* slot) { WriteLargeInt(attr, slot, value); });
}

int64_t TOraAnyData::GetAsLargeInt() {
  if (GetValueIsNull()) return 0;
  return ReadLargeInt(*FValueAttribute, ValueSlot(), ValueIndValue());
}

void TOraAnyData::SetAsLargeInt(int64_t value) {
  StoreScalar(dtInt64, 0, 0, 0, [&](const TAttribute& attr, void* slot) { WriteLargeInt(attr, slot, value); });
}

std::string TOraAnyData::GetAsAnsiString() {
  if (GetValueIsNull()) return {};
  return ReadString(*FValueAttribute, ValueSlot(), ValueIndValue());
}

void TOraAnyData::SetAsAnsiString(const std::string& value) {
  StoreScalar(dtString, static_cast<int32_t>(value.size()), 0, 0,
              [&](const TAttribute& attr, void* slot) { WriteString(attr, slot, value); });
}

std::u16string TOraAnyData::GetAsWideString() { return Utf8ToUtf16(GetAsAnsiString()); }

void TOraAnyData::SetAsWideString(const std::u16string& value) {
  const std::string text = Utf16ToUtf8(value);
  StoreScalar(dtWideString, static_cast<int32_t>(value.size()), 0, 0,
              [&](const TAttribute& attr, void* slot) { WriteString(attr, slot, text); });
}

TBytes TOraAnyData::GetAsBytes() {
  if (GetValueIsNull()) return {};
  if (FValueTypeCode != kAnyTcRaw) ObjCannotConvert("Bytes");
  const void* string = FValuePtr;
  const auto* bytes = static_cast<const uint8_t*>(Api().OCIStringPtr(EnvHandle(), string));
  // RAW bytes may hold zeros: the allocated size counts them all.
  uint32_t size = 0;
  Check(Api().OCIStringAllocSize(EnvHandle(), ErrorHandle(), string, &size));
  return bytes ? TBytes(bytes, bytes + size) : TBytes();
}

void TOraAnyData::SetAsBytes(const TBytes& value) {
  if (value.size() > kObjMaxAttrText)
    throw Exception(Format(SObjTextTooLong, {static_cast<int64_t>(value.size())}));
  StoreScalar(dtVarBytes, static_cast<int32_t>(value.size()), 0, 0, [&](const TAttribute&, void* slot) {
    void* string = nullptr;
    Check(Api().OCIStringAssignText(EnvHandle(), ErrorHandle(), value.data(), static_cast<uint32_t>(value.size()),
                                    &string));
    std::memcpy(slot, &string, sizeof string);
  });
}

void TOraAnyData::SetAsNumber(const void* number) {
  StoreScalar(dtFloat, kAnyNumberPrecision, kAnyNumberPrecision, kAnyNumberPrecision,
              [&](const TAttribute&, void* slot) { std::memcpy(slot, number, sizeof(TOCINumberValue)); });
}

void TOraAnyData::SetAsBinaryDouble(double value) {
  StoreScalar(dtBinaryDouble, 0, 0, 0, [&](const TAttribute& attr, void* slot) { WriteFloat(attr, slot, value); });
}

const TAttribute* TOraAnyData::GetValueAttribute() { return GetValueIsNull() ? nullptr : FValueAttribute.get(); }

const void* TOraAnyData::GetValueSlot() { return GetValueIsNull() ? nullptr : ValueSlot(); }

// ---- value objects over the contents ----

TOraObject* TOraAnyData::GetAsObject() {
  LoadValueInfo();
  if (!FValueObject) {
    if (!FValueAttribute || FValueAttribute->DataType != dtObject) ObjCannotConvert("Object");
    TSharedRef<TOraObject> child = TOraObject::Create(static_cast<TOraType*>(FValueAttribute->ObjectType()));
    child->SetOCISvcCtx(FSvcCtx);
    if (FInstance && FValuePtr) child->AttachInstance(FValuePtr, FValueIndicatorPtr);
    FValueObject = TSharedRef<TSharedObject>::Adopt(child.Detach());
  }
  auto* object = dynamic_cast<TOraObject*>(FValueObject.Get());
  if (!object || dynamic_cast<TOraRef*>(object) || dynamic_cast<TOraArray*>(object)) ObjCannotConvert("Object");
  return object;
}

TOraRef* TOraAnyData::GetAsRef() {
  LoadValueInfo();
  if (!FValueObject) {
    if (!FValueAttribute || FValueAttribute->DataType != dtReference) ObjCannotConvert("Reference");
    TSharedRef<TOraRef> ref = TOraRef::Create(static_cast<TOraType*>(FValueAttribute->ObjectType()));
    ref->SetOCISvcCtx(FSvcCtx);
    if (FInstance && FValuePtr) {
      ref->SetOCIRef(FValuePtr, false);
      if (!ref->RefIsNull()) ref->Pin();
    }
    FValueObject = TSharedRef<TSharedObject>::Adopt(ref.Detach());
  }
  auto* ref = dynamic_cast<TOraRef*>(FValueObject.Get());
  if (!ref) ObjCannotConvert("Reference");
  return ref;
}

TOraArray* TOraAnyData::GetAsArray() {
  LoadValueInfo();
  if (!FValueObject) {
    if (!FValueAttribute || (FValueAttribute->DataType != dtArray && FValueAttribute->DataType != dtTable))
      ObjCannotConvert("Array");
    TSharedRef<TOraObject> array = CreateOraObjectValue(FSvcCtx, FValueAttribute->DataType,
                                                        static_cast<TOraType*>(FValueAttribute->ObjectType()));
    if (FInstance && FValuePtr) array->AttachInstance(FValuePtr, FValueIndicatorPtr);
    FValueObject = TSharedRef<TSharedObject>::Adopt(array.Detach());
  }
  auto* array = dynamic_cast<TOraArray*>(FValueObject.Get());
  if (!array) ObjCannotConvert("Array");
  return array;
}

TOraLob* TOraAnyData::GetAsLob() {
  LoadValueInfo();
  if (!FValueObject) {
    const uint16_t dataType = FValueAttribute ? FValueAttribute->DataType : 0;
    if (dataType != dtOraBlob && dataType != dtOraClob && dataType != dtWideOraClob) ObjCannotConvert("Lob");
    TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
    lob->LobType = dataType == dtOraBlob                         ? ltBlob
                   : FValueAttribute->SubDataType == dtNClob ? ltNClob
                                                             : ltClob;
    if (FInstance && FValuePtr) lob->AttachLocator(FValuePtr);
    FValueObject = TSharedRef<TSharedObject>::Adopt(lob.Detach());
  }
  auto* lob = dynamic_cast<TOraLob*>(FValueObject.Get());
  if (!lob) ObjCannotConvert("Lob");
  return lob;
}

TOraTimeStamp* TOraAnyData::GetAsTimeStamp() {
  LoadValueInfo();
  if (!FValueObject) {
    const uint16_t dataType = FValueAttribute ? FValueAttribute->DataType : 0;
    if (dataType != dtSQLTimeStamp && (dataType < dtTimeStamp || dataType > dtTimeStampLTZ))
      ObjCannotConvert("TimeStamp");
    TSharedRef<TOraTimeStamp> timeStamp = TOraTimeStamp::Create(FSvcCtx, dataType);
    if (FInstance && FValuePtr) timeStamp->AttachDescriptor(FValuePtr);
    FValueObject = TSharedRef<TSharedObject>::Adopt(timeStamp.Detach());
  }
  auto* timeStamp = dynamic_cast<TOraTimeStamp*>(FValueObject.Get());
  if (!timeStamp) ObjCannotConvert("TimeStamp");
  return timeStamp;
}

TOraInterval* TOraAnyData::GetAsInterval() {
  LoadValueInfo();
  if (!FValueObject) {
    const uint16_t dataType = FValueAttribute ? FValueAttribute->DataType : 0;
    if (dataType != dtIntervalYM && dataType != dtIntervalDS) ObjCannotConvert("Interval");
    TSharedRef<TOraInterval> interval = TOraInterval::Create(FSvcCtx, dataType);
    if (FInstance && FValuePtr) interval->AttachDescriptor(FValuePtr);
    FValueObject = TSharedRef<TSharedObject>::Adopt(interval.Detach());
  }
  auto* interval = dynamic_cast<TOraInterval*>(FValueObject.Get());
  if (!interval) ObjCannotConvert("Interval");
  return interval;
}

void TOraAnyData::SetAsObject(TOraObject* value) {
  if (!value) throw Exception(SObjTypeNotDefined);
  value->CheckType();
  TOraType* type = value->OraType();
  if (type->DataType != dtObject) ObjCannotConvert("Object");
  PrepareValue(dtObject, 0, 0, 0, type->Name);
  const bool isNull = value->GetIsNull();
  if (!isNull) value->CheckAllocated(true);
  StoreValue(isNull ? nullptr : value->GetInstance(), type->TDO, isNull ? -1 : 0);
}

void TOraAnyData::SetAsTimeStamp(TOraTimeStamp* value) {
  if (!value) throw Exception(SObjTypeNotDefined);
  PrepareValue(AnyDataTimeStampType(value->DescriptorType()), 0, 0, 0, std::string());
  const bool isNull = value->GetIsNull();
  StoreValue(isNull ? nullptr : value->GetOCIDateTime(), nullptr, isNull ? -1 : 0);
}

// ---- variants ----

TVariant TOraAnyData::GetAsVariant() {
  if (GetIsNull() || GetValueIsNull()) return TVariant::Null();
  const uint16_t dataType = FValueAttribute->DataType;
  if (FValueTypeCode == kAnyTcRaw) return TVariant::FromBytes(GetAsBytes());
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtFixedChar:
    case dtNString:
    case dtFixedNChar: return TVariant(AnsiString(GetAsAnsiString(), CP_UTF8));
    case dtWideString:
    case dtExtWideString:
    case dtFixedWideChar:
    case dtNWideString:
    case dtFixedWideNChar: return TVariant(GetAsWideString());
    case dtInt8:
    case dtInt16:
    case dtInt32: return TVariant(GetAsInteger());
    case dtInt64: return TVariant(GetAsLargeInt());
    case dtFloat: return TVariant(GetAsFloat());
    case dtDateTime: return TVariant::FromDate(GetAsDateTime());
    case dtSQLTimeStamp:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: return TVariant::FromDate(GetAsTimeStamp()->GetAsDateTime());
    default: throw EConvertError("Cannot convert type to Variant");
  }
}

void TOraAnyData::SetAsVariant(const TVariant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull: SetIsNull(true); return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord: SetAsInteger(value.AsInt32()); return;
    case varSingle:
    case varDouble:
    case varCurrency: SetAsFloat(value.AsDouble()); return;
    case varDate: SetAsDateTime(value.AsDateTime()); return;
    case varOleStr: SetAsWideString(value.AsWideString()); return;
    case varLongWord:
    case varInt64:
    case varUInt64: SetAsLargeInt(value.AsInt64()); return;
    case varString: SetAsAnsiString(value.AsAnsiString().Data); return;
    default: throw EConvertError(SAnyDataCannotConvert);
  }
}

}  // namespace kx
