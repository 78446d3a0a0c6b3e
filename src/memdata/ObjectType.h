// Database-neutral descriptions of object types and their values.
//
// TObjectType describes a type (name, data-type code, ordered attributes);
// TAttribute one attribute; TAttributeChain a parsed attribute path such as
// "ADDRESS.LINES[2].TEXT"; TDBObject the abstract value of an object type.
// The database layer derives its types and objects from these and fills the
// attributes; the data layer expands object fields into child fields from
// them.  Types and objects are shared objects (counted references); a type
// owns its attributes; a chain belongs to whoever asked for it, and freeing
// any link frees the whole chain.  Descriptions are read-only once shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/KxLists.h"
#include "memdata/SharedObject.h"

namespace kx {

class TObjectType;

class TAttribute : public TKxObject {
  KX_DECLARE_CLASS(TAttribute, TKxObject)

 public:
  TAttribute() = default;
  ~TAttribute() override;
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  virtual std::string GetName() const { return Name; }
  virtual void Reserved() {}

  TObjectType* ObjectType() const { return FObjectType; }
  // Replaces the type with counted references; the same object changes nothing.
  void SetObjectType(TObjectType* value);

  std::string Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Offset = 0;
  int32_t IndicatorOffset = 0;
  uint16_t AttributeNo = 0;
  TObjectType* Owner = nullptr;  // not counted
  bool Fixed = false;

 private:
  TObjectType* FObjectType = nullptr;
};

// One link of a parsed attribute path.
class TAttributeChain : public TKxObject {
  KX_DECLARE_CLASS(TAttributeChain, TKxObject)

 public:
  // Links the new link after `prev` when one is given.
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index);
  // Frees the links before and after this one as well.
  ~TAttributeChain() override;
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttributeChain* First();
  TAttributeChain* Last();
  // Path text of this link and the ones after it ("A.B[2].C").
  std::string AsString() const;

  TAttribute* Attribute;
  int32_t Index;
  TAttributeChain* Prev;
  TAttributeChain* Next = nullptr;
};

class TObjectType : public TSharedObject {
  KX_DECLARE_CLASS(TObjectType, TSharedObject)

 public:
  TObjectType() = default;

  void ClearAttributes() { Attributes.Clear(); }
  TAttribute* GetAttribute(int32_t index) const { return Attributes.ItemAs<TAttribute>(index); }
  int32_t AttributeCount() const { return Attributes.Count(); }
  // Adds an attribute owned by this type; returns it.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);

  // The innermost link of `path`, or null when the path names nothing.  The
  // caller owns the chain (deleting any link frees all of it).
  std::unique_ptr<TAttributeChain> FindAttributeChain(const std::string& path) const;
  virtual TAttribute* FindAttribute(const std::string& path) const;
  // As above, raising "Attribute %s not found" instead of answering null.
  TAttribute* AttributeByName(const std::string& path) const;
  // The first link of the chain.
  std::unique_ptr<TAttributeChain> AttributeChainByName(const std::string& path) const;

  std::string Name;
  uint16_t DataType = 0;
  int32_t Size = 0;
  TKxObjectList Attributes;

 protected:
  ~TObjectType() override { ClearAttributes(); }
};

// The value of an object type; the database layer implements the access.
class TDBObject : public TSharedObject {
  KX_DECLARE_CLASS(TDBObject, TSharedObject)

 public:
  TDBObject() = default;

  TObjectType* ObjectType() const { return FObjectType; }
  virtual void SetObjectType(TObjectType* value);
  // Reads an attribute's value into an engine buffer.
  virtual void GetAttributeValue(const std::string& name, void*& valuePtr, uint16_t& len,
                                 bool& isBlank, bool& nativeBuffer) = 0;
  // The base reports no value: null buffer, IsNull and NoValue true, Length
  // left as it is.
  virtual void GetAttributeInfo(const std::string& name, void*& buffer, uint16_t& length,
                                bool& isNull, bool& noValue);
  virtual void SetAttributeValue(const std::string& name, const void* value, uint16_t len);
  virtual bool IsNullObject() { return true; }

 protected:
  ~TDBObject() override;

 private:
  TObjectType* FObjectType = nullptr;
};

}  // namespace kx
