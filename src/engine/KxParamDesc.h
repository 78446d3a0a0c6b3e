// Parameter descriptions of a command and the parameter markers of its text.
//
// TParamDesc describes one parameter: name, data type, direction, size and
// its value, either one value or one value per row for an array execution
// (array size 2 or more).  This class keeps the values in variants: a single
// value in the value field, the rows in an item array (its own, or the
// caller's after SetValueArrayRef).  Object values (blobs and the object
// types, IsObjectDataType) are reference-counted shared objects: the single
// value's object is held by one counted reference (the kept object) and
// carried in the value field as a by-reference variant; each row's object is
// held by one counted reference of its own.  A dialect that keeps values in
// bind buffers of its own (the Oracle parameter) overrides the value
// operations and its destructor releases its storage itself.
//
// A parameter with an encryption method (SetEncryptor; KxEncryptedValues.cpp)
// encrypts every value and blob it is given before storing it.
//
// TParamDescs owns the parameters of one command.  TWvParamsInfo owns the
// marker occurrences of a statement, in text order; an occurrence borrows
// its parameter, field and text builder.  A parameter belongs to one command
// and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxLists.h"
#include "core/KxVariant.h"
#include "crypto/KxEncryptor.h"
#include "memdata/SharedObject.h"

namespace kx {

class AnsiStringBuilder;
class TKxCommand;
class TKxConnection;
class TKxFieldDesc;
class TSharedObject;

inline constexpr const char* SInvalidIndex = "Array index out of range";

struct ERangeError : TExceptionClass<ERangeError, Exception, "ERangeError"> {
  using TExceptionClass::TExceptionClass;
};

enum TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

class TParamDesc : public TKxObject {
  KX_DECLARE_CLASS(TParamDesc, TKxObject)

 public:
  // Data type 0, direction pdUnknown, null, bind flag set, array size 1.
  TParamDesc() = default;
  // ReleaseObjects, then FreeBuffer (of this class).
  ~TParamDesc() override;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // Value storage for the current array size: the rows, all null.
  virtual void AllocBuffer();
  // Drops the rows and the single value with every object they hold.
  virtual void FreeBuffer();
  // Row access; every index goes through GetItemPtr's check.
  virtual bool GetItemNull(int32_t index);
  virtual void SetItemNull(int32_t index, bool value);
  // The object value of a row (the kept object of a single value), or null.
  virtual TSharedObject* GetItemObject(int32_t index);
  // The row holds obj (one counted reference); null empties the row.
  virtual void SetItemObject(int32_t index, TSharedObject* obj);
  virtual TVariant GetItemValue(int32_t index);
  virtual void SetItemValue(int32_t index, const TVariant& value);
  // Copies name, data type, sub data type, direction, size, null, bind and
  // national flags; neither the value nor the array size.
  virtual void Assign(const TParamDesc& source);
  // Back to one value; a kept blob loses its content.
  virtual void Clear();
  // The longest text the server takes for the parameter: the connection's
  // prpMaxStringSize here (0 without a connection).
  virtual int32_t GetMaxStringSize(TKxConnection* connection);
  // A new data type drops the values (FreeBuffer, AllocBuffer).
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
  virtual void SetParamType(TParamDirection value) { FParamType = value; }
  // A new count drops every value: FreeBuffer, store, AllocBuffer.
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value) { FSize = value; }
  // The single value (null when null), or all rows as a variant array.
  virtual TVariant GetValue();
  // A variant array sets the array size and one row per element; any other
  // value becomes the single value.
  virtual void SetValue(const TVariant& value);
  // One row per element of a one-dimensional variant array.
  virtual void SetValueArray(const TVariant& values);
  // The rows are the caller's vector, which must outlive its use here (until
  // the next change of data type, array size or value form).
  virtual void SetValueArrayRef(std::vector<TVariant>& values);
  // The item variant of a row: index 0 is always accepted; an index below 0,
  // or above 0 and not below the array size, raises ERangeError "Array index
  // out of range".
  virtual TVariant& GetItemPtr(int32_t index);
  // Gives every row of a blob type an empty blob to receive its value.
  virtual void AllocObjects();
  // For an object data type: releases every row's object (rows become null)
  // or the kept object.
  virtual void ReleaseObjects();
  // Blob and object types of the data model.
  virtual bool IsObjectDataType();
  virtual TSharedObject* GetObject() { return FObject; }
  // Holds obj (one counted reference) as the single value.
  virtual void SetObject(TSharedObject* obj);
  virtual bool GetNull();
  // Null also drops a plain (non-object) single value.
  virtual void SetNull(bool value);
  virtual void SetOptionFlag(bool value) { FOptionFlag = value; }
  virtual bool GetNational() { return FNational; }
  virtual void SetNational(bool value) { FNational = value; }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  int32_t GetArraySize() const { return FArraySize; }
  int32_t GetSize() const { return FSize; }
  bool GetOptionFlag() const { return FOptionFlag; }
  TKxCommand* GetOwner() const { return FOwner; }
  void SetOwner(TKxCommand* value) { FOwner = value; }

  // Encrypted values (KxEncryptedValues.cpp).  The method is kept for the
  // parameter's life; Assign does not copy it.
  void SetEncryptor(TEncryptionMethod method) { EncryptionMethod = std::move(method); }
  // result := value encrypted as dataType gives it (empty and null values
  // unchanged; unchanged too when the method answers a zero length).
  // Raises "Data type can't be encrypted: %s" (the code) for other types.
  void SetValueFromVariant(TVariant& result, uint16_t dataType, const TVariant& value);
  // A new blob (one reference, the caller's) holding blob's content
  // encrypted; none for none.  Raises as above for a type other than
  // dtBlob, dtMemo and dtWideMemo.
  TSharedRef<TSharedObject> SetBlobItem(uint16_t dataType, TSharedObject* blob);

  TEncryptionMethod EncryptionMethod;

  // Set from the record set's end-of-line setting by the smart-fetch
  // statement's parameters.
  bool ConvertEOL = false;

 protected:
  // The row variants, or null for a single value.
  TVariant* Rows() { return FRowsRef ? FRowsRef->data() : (FArraySize > 1 ? FRows.data() : nullptr); }

  TKxCommand* FOwner = nullptr;
  std::string FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  TVariant FValue;
  bool FNull = true;
  bool FOptionFlag = true;
  bool FNational = false;
  TSharedObject* FObject = nullptr;  // the kept object, one reference
  int32_t FArraySize = 1;
  std::vector<TVariant> FRows;
  std::vector<TVariant>* FRowsRef = nullptr;  // the caller's rows
};

// Makes a parameter of a command's parameter class.
using TParamDescClass = std::unique_ptr<TParamDesc> (*)();

class TParamDescs : public TKxObjectList {
  KX_DECLARE_CLASS(TParamDescs, TKxObjectList)

 public:
  using TKxObjectList::IndexOf;
  TParamDesc* GetItem(int32_t index) const { return ItemAs<TParamDesc>(index); }
  // The first parameter whose name equals `name` with ASCII letters folded;
  // null entries are skipped.  Null (-1) when there is none.
  TParamDesc* FindParam(std::string_view name) const;
  int32_t IndexOf(std::string_view name) const;
  // FindParam; an assertion failure when there is none.
  TParamDesc* ParamByName(std::string_view name) const;
};

// One parameter marker of a statement: it occupies Start up to, not
// including, End (1-based, in the builder's text, or in the whole
// statement when Builder is null).
class TWvParamInfo : public TKxObject {
  KX_DECLARE_CLASS(TWvParamInfo, TKxObject)

 public:
  void Assign(const TWvParamInfo& source) { *this = source; }

  TKxFieldDesc* FieldDesc = nullptr;
  bool OldValue = false;
  std::string ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  AnsiStringBuilder* SB = nullptr;
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;
};

class TWvParamsInfo : public TKxObjectList {
  KX_DECLARE_CLASS(TWvParamsInfo, TKxObjectList)

 public:
  TWvParamInfo* GetItem(int32_t index) const { return ItemAs<TWvParamInfo>(index); }
  TWvParamInfo* Add() {
    auto* item = new TWvParamInfo;
    TKxObjectList::Add(std::unique_ptr<TKxObject>(item));
    return item;
  }
};

}  // namespace kx
