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
  // Bytes of the attribute's value as record buffers hold it (text:
  // characters + 1, or 2 x characters + 2 for UTF-16); a child field made
  // from the attribute takes it as its Size, and the database object hands
  // the value out in a buffer of this size.
  int32_t DataSize = 0;
  // Bytes of the attribute's slot in its object's instance image (a text
  // slot may hold only a pointer to the text).
  int32_t Size = 0;
  int32_t Offset = 0;           // of the slot in the instance image
  int32_t IndicatorOffset = 0;  // of its null indicator in the indicator image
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
  // The attribute at a 0-based index; null outside 0 .. AttributeCount() - 1.
  TAttribute* GetAttribute(int32_t index) const {
    return index >= 0 && index < Attributes.Count() ? Attributes.ItemAs<TAttribute>(index) : nullptr;
  }
  int32_t AttributeCount() const { return Attributes.Count(); }
  // Adds an attribute owned by this type; returns it.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);

  // The parsed `path` as a chain of links, outermost first: the first link,
  // or null when the path names nothing (a missing name, "." after an
  // attribute without a structure of its own, "[" without "]", an index that
  // is not an integer or is negative).  Names compare without regard to
  // case.  The caller owns the chain (deleting any link frees all of it).
  std::unique_ptr<TAttributeChain> FindAttributeChain(const std::string& path) const;
  // The attribute the path ends at (the innermost link's), or null.
  virtual TAttribute* FindAttribute(const std::string& path) const;
  // As above, raising "Attribute %s not found" instead of answering null.
  TAttribute* AttributeByName(const std::string& path) const;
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
  // The value's own null test.
  virtual bool GetIsNull() = 0;
  // The value of the attribute at `path` in an engine buffer: the database
  // object allocates it (noValue false; the caller frees it).  The base
  // reports no value: null buffer, IsNull and NoValue true, Length left as
  // it is.
  virtual void GetAttributeInfo(const std::string& path, void*& buffer, uint16_t& length,
                                bool& isNull, bool& noValue);
  // Writes the attribute at `path` (null for a null value); nothing here.
  virtual void SetAttributeValue(const std::string& path, const void* value, uint16_t len);
  // The null test of the attribute at `path` (the data layer's child
  // fields); true here.
  virtual bool GetAttrIsNull(const std::string& path);

 protected:
  ~TDBObject() override;

 private:
  TObjectType* FObjectType = nullptr;
};

}  // namespace kx
