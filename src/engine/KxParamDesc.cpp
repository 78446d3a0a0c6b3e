#include "engine/KxParamDesc.h"

#include <algorithm>

#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"

namespace kx {

namespace {

// The object a row variant carries, or null.
TSharedObject* RowObject(const TVariant& row) {
  return row.VarType() == varByRef ? VariantToSharedObject(row) : nullptr;
}

// Drops the object a row holds a reference to and makes the row null.
void ReleaseRow(TVariant& row) {
  TSharedObject* obj = RowObject(row);
  row = TVariant::Null();
  ReleaseRef(obj);
}

}  // namespace

// --- TParamDesc ------------------------------------------------------------

TParamDesc::~TParamDesc() {
  try {
    TParamDesc::ReleaseObjects();
    TParamDesc::FreeBuffer();
  } catch (...) {
  }
}

void TParamDesc::AllocBuffer() {
  if (FArraySize > 1 && !FRowsRef) FRows.assign(static_cast<size_t>(FArraySize), TVariant::Null());
}

void TParamDesc::FreeBuffer() {
  // The caller's rows are the caller's: their objects are not ours.
  // The rows go all together after their objects: none is made null first.
  if (!FRowsRef)
    for (TVariant& row : FRows) ReleaseRef(RowObject(row));
  FRows.clear();
  FRowsRef = nullptr;
  TSharedObject* obj = FObject;
  FObject = nullptr;
  FValue.Clear();
  FNull = true;
  ReleaseRef(obj);
}

TVariant& TParamDesc::GetItemPtr(int32_t index) {
  if (index < 0 || (index > 0 && index >= FArraySize)) throw ERangeError(SInvalidIndex);
  TVariant* rows = Rows();
  return rows ? rows[index] : FValue;
}

bool TParamDesc::GetItemNull(int32_t index) {
  TVariant& item = GetItemPtr(index);
  return Rows() ? item.IsEmptyOrNull() : FNull;
}

void TParamDesc::SetItemNull(int32_t index, bool value) {
  TVariant& item = GetItemPtr(index);
  if (!Rows()) {
    SetNull(value);
  } else if (value && RowObject(item) == nullptr) {
    item = TVariant::Null();
  }
}

TSharedObject* TParamDesc::GetItemObject(int32_t index) {
  TVariant& item = GetItemPtr(index);
  return Rows() ? RowObject(item) : FObject;
}

void TParamDesc::SetItemObject(int32_t index, TSharedObject* obj) {
  TVariant& item = GetItemPtr(index);
  if (!Rows()) {
    SetObject(obj);
    return;
  }
  if (RowObject(item) == obj) return;
  if (obj) obj->AddRef();
  ReleaseRow(item);
  if (obj) SharedObjectToVariant(obj, item);
}

TVariant TParamDesc::GetItemValue(int32_t index) {
  TVariant& item = GetItemPtr(index);
  if (!Rows() && FNull && !FObject) return TVariant::Null();
  return item;
}

void TParamDesc::SetItemValue(int32_t index, const TVariant& value) {
  TVariant& item = GetItemPtr(index);
  if (!Rows()) {
    SetValue(value);
    return;
  }
  if (value.VarType() == varByRef) {
    SetItemObject(index, VariantToSharedObject(value));
    return;
  }
  TVariant encrypted;
  if (EncryptionMethod) SetValueFromVariant(encrypted, FDataType, value);
  ReleaseRow(item);
  item = EncryptionMethod ? std::move(encrypted) : value;
}

void TParamDesc::Assign(const TParamDesc& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FSubDataType = source.FSubDataType;
  FParamType = source.FParamType;
  FSize = source.FSize;
  FNull = source.FNull;
  FOptionFlag = source.FOptionFlag;
  FNational = source.FNational;
}

void TParamDesc::Clear() {
  if (FArraySize > 1) SetArraySize(1);
  if (auto* blob = dynamic_cast<TBlob*>(FObject)) blob->Clear();
}

int32_t TParamDesc::GetMaxStringSize(TKxConnection* connection) {
  TVariant value;
  if (!connection || !connection->GetProp(prpMaxStringSize, value)) return 0;
  return value.AsInt32();
}

void TParamDesc::SetDataType(uint16_t value) {
  if (value == FDataType) return;
  FreeBuffer();
  FDataType = value;
  AllocBuffer();
}

void TParamDesc::SetArraySize(int32_t value) {
  if (value == FArraySize) return;
  FreeBuffer();
  FArraySize = value;
  AllocBuffer();
}

TVariant TParamDesc::GetValue() {
  TVariant* rows = Rows();
  if (!rows) return GetItemValue(0);
  TVariant result = TVariant::CreateArray({{0, FArraySize - 1}}, varVariant);
  for (int32_t i = 0; i < FArraySize; ++i) result.SetElement(i, rows[i]);
  return result;
}

void TParamDesc::SetValue(const TVariant& value) {
  if (value.IsArray() && value.ElementType() != varByte) {
    SetValueArray(value);
    return;
  }
  if (FArraySize > 1) SetArraySize(1);
  if (value.VarType() == varByRef) {
    SetObject(VariantToSharedObject(value));
    return;
  }
  TVariant encrypted;
  if (EncryptionMethod) SetValueFromVariant(encrypted, FDataType, value);
  TSharedObject* obj = FObject;
  FObject = nullptr;
  FValue = EncryptionMethod ? std::move(encrypted) : value;
  ReleaseRef(obj);
  FNull = FValue.IsEmptyOrNull();
}

void TParamDesc::SetValueArray(const TVariant& values) {
  const TVarArrayBound bound = values.Bound(1);
  SetArraySize(bound.Count());
  if (FArraySize <= 1) {
    SetValue(bound.Count() == 1 ? values.GetElement(bound.LowBound) : TVariant::Null());
    return;
  }
  for (int32_t i = 0; i < FArraySize; ++i) SetItemValue(i, values.GetElement(bound.LowBound + i));
}

void TParamDesc::SetValueArrayRef(std::vector<TVariant>& values) {
  FreeBuffer();
  FArraySize = static_cast<int32_t>(values.size());
  if (FArraySize > 1) FRowsRef = &values;
  AllocBuffer();
  if (FArraySize == 1) SetValue(values[0]);
}

void TParamDesc::AllocObjects() {
  const TDataTypeTraits* traits = TDataTypeTraits::Base();
  if (!traits->IsBlobDataType(FDataType)) return;
  const bool unicode = FDataType == dtWideMemo;
  for (int32_t i = 0; i < std::max(FArraySize, 1); ++i) {
    if (GetItemObject(i)) continue;
    TSharedRef<TBlob> blob = TBlob::Create(unicode);
    SetItemObject(i, blob.Get());
  }
}

void TParamDesc::ReleaseObjects() {
  if (!IsObjectDataType()) return;
  if (TVariant* rows = Rows()) {
    if (FRowsRef) return;
    for (int32_t i = 0; i < FArraySize; ++i) ReleaseRow(rows[i]);
    return;
  }
  TSharedObject* obj = FObject;
  FObject = nullptr;
  if (FValue.VarType() == varByRef) FValue.Clear();
  ReleaseRef(obj);
}

bool TParamDesc::IsObjectDataType() { return TDataTypeTraits::Base()->IsBlobOrObjectDataType(FDataType); }

void TParamDesc::SetObject(TSharedObject* obj) {
  if (FArraySize > 1) SetArraySize(1);
  TSharedRef<TSharedObject> encrypted;
  if (EncryptionMethod) {
    encrypted = SetBlobItem(FDataType, obj);
    obj = encrypted.Get();
  }
  AssignRef(FObject, obj);
  FValue.Clear();
  if (obj) SharedObjectToVariant(obj, FValue);
  FNull = obj == nullptr;
}

bool TParamDesc::GetNull() { return GetItemNull(0); }

void TParamDesc::SetNull(bool value) {
  if (Rows()) {
    SetItemNull(0, value);
    return;
  }
  FNull = value;
  if (value && !FObject) FValue.Clear();
}

// --- TParamDescs -----------------------------------------------------------

TParamDesc* TParamDescs::FindParam(std::string_view name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : GetItem(index);
}

int32_t TParamDescs::IndexOf(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TParamDesc* param = GetItem(i);
    if (param && CompareValueNames(param->GetName(), name) == 0) return i;
  }
  return -1;
}

TParamDesc* TParamDescs::ParamByName(std::string_view name) const {
  TParamDesc* param = FindParam(name);
  if (!param) AccessAssertionFailure();
  return param;
}

}  // namespace kx
