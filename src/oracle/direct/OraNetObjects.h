// Objects in direct mode: the description of user-defined types, the values
// laid out after it, and the byte image in which those values travel.
//
// TNetTypeDescriptor describes one object, collection or opaque type, as the
// server's pickler package reports it (a type description and a layout
// image) completed by the data dictionary (names, the types of attributes
// and elements).  Descriptors are owned by the service context's type cache
// (TNetTypeCache), made once per type and never changed afterwards, so they
// are read without locking; the cache serialises loading with one
// re-entrant lock, because loading a type loads the types it refers to on
// the same thread.  Where the description comes from is a TNetTypeSource:
// the dictionary source asks the server through statements of its own; a
// test hands descriptions over directly.
//
// TNetObjectValue and its subclasses are the values behind the object,
// REF and collection handles of the function table.  A value follows the
// call interface's null-indicator convention (signed 16-bit, -1 null, 0
// present); element 0 of its indicator array is its own, elements 1 .. n an
// object instance's attributes'.  Scalar attributes sit inline in the
// instance's storage at the offsets the descriptor assigns; text, LOB,
// timestamp, interval and nested values are handles whose address sits in
// the storage, made and freed by the value that holds them (a LOB locator
// the caller put in stays the caller's).  Values are used by one thread at
// a time.
//
// TNetImageReader and TNetImageWriter are the cursor and buffer of one
// image; the pickler functions (OraNetPickler.cpp) walk a descriptor and a
// value to write or read it.  Reading trusts nothing in the image: every
// length, count and slot size is checked against the bytes that are there
// and the slot it fills, and a short or inconsistent image raises ENetError
// (99 for a fixed-size read past the end, 17000 for a byte string, 17001
// for a collection image of neither kind, 17002 for more elements than a
// VARRAY holds, 17003 for an entry that does not fit its slot), leaving the
// value partly filled.
//
// Image layout (all multi-byte integers most significant byte first):
//
//   header   UB1 flags (0x80 always, 0x04 no prefix, 0x08 collection,
//            0x01 opaque), UB1 version 1, total length in length form
//   length   one byte n <= 245, 0xFF null, else 0xFE + UB4
//   prefix   length L, UB1 flag (0x05, or 0x15 with a version), 16-byte
//            type OID, the version in length form when above 1
//   object   one entry per attribute of the flattened list: 0xFF null,
//            0xFD null inline embedded object, a nested image preceded by
//            0xFE + UB4 of its size, or a scalar entry (length, bytes)
//   collection  header 0x88, prefix 01 01, 00, element count in length
//            form, one entry per element
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxTypes.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetParams.h"

namespace kx {

class TNetServiceContext;
class TNetTypeDescriptor;
class TNetObjectValue;
class TNetObjectInstance;

// A value of another class than the operation needs (an image of an object
// type handed a REF value, for one).
struct EInvalidCast : TExceptionClass<EInvalidCast, Exception, "EInvalidCast"> {
  using TExceptionClass::TExceptionClass;
};

// ---- Oracle type codes

inline constexpr uint16_t kNetTcVarchar = 1;
inline constexpr uint16_t kNetTcNumber = 2;
inline constexpr uint16_t kNetTcInteger = 3;
inline constexpr uint16_t kNetTcFloat = 4;
inline constexpr uint16_t kNetTcDecimal = 7;
inline constexpr uint16_t kNetTcVarchar2 = 9;
inline constexpr uint16_t kNetTcDate = 12;
inline constexpr uint16_t kNetTcOpaque = 58;
inline constexpr uint16_t kNetTcRaw = 95;
inline constexpr uint16_t kNetTcChar = 96;
inline constexpr uint16_t kNetTcBinaryFloat = 100;
inline constexpr uint16_t kNetTcBinaryDouble = 101;
inline constexpr uint16_t kNetTcObject = 108;
inline constexpr uint16_t kNetTcRef = 110;
inline constexpr uint16_t kNetTcClob = 112;
inline constexpr uint16_t kNetTcBlob = 113;
inline constexpr uint16_t kNetTcBfile = 114;
inline constexpr uint16_t kNetTcCfile = 115;
inline constexpr uint16_t kNetTcCollection = 122;
inline constexpr uint16_t kNetTcTimestamp = 187;
inline constexpr uint16_t kNetTcTimestampTZ = 188;
inline constexpr uint16_t kNetTcIntervalYM = 189;
inline constexpr uint16_t kNetTcIntervalDS = 190;
inline constexpr uint16_t kNetTcTimestampLTZ = 232;
inline constexpr uint16_t kNetTcVarray = 247;
inline constexpr uint16_t kNetTcNestedTable = 248;
inline constexpr uint16_t kNetTcNChar = 286;
inline constexpr uint16_t kNetTcNVarchar2 = 287;
inline constexpr uint16_t kNetTcNClob = 288;

// The session duration: values made inside direct mode.
inline constexpr uint16_t kNetDurationSession = 10;

// A 22-byte NUMBER slot: a length byte and at most 21 NUMBER bytes.  A DATE
// slot: signed 16-bit year (host order), month, day, hour, minute, second,
// 2 + 5 = 7 bytes; its image form is 7 bytes too.  Handles sit in 8-byte
// slots.
inline constexpr int32_t kNetNumberSlotSize = 22;
inline constexpr int32_t kNetNumberMaxBytes = 21;
inline constexpr int32_t kNetDateSlotSize = 7;
inline constexpr int32_t kNetHandleSlotSize = 8;
static_assert(sizeof(void*) <= kNetHandleSlotSize);
// The longest text an attribute or element may carry in an image: the
// string value routines of the call interface count in 16 bits.
inline constexpr uint32_t kNetMaxImageText = 65535;

// Image reader errors (ENetError codes).
inline constexpr int32_t kNetImageShort = 99;
inline constexpr int32_t kNetImageBytesShort = 17000;
inline constexpr int32_t kNetImageNotCollection = 17001;
inline constexpr int32_t kNetImageTooManyElements = 17002;
inline constexpr int32_t kNetImageBadEntry = 17003;

// ---- Type descriptors

// One attribute of an object type, or the element of a collection type.
// The inherited fields hold what the type description gives (name, data
// type, sizes, precision, scale, character set); TypeDescriptor is the
// named type (the cache's, not owned) and TypeOid its OID.
class TNetAttributeDescriptor : public TNetParamDescriptor {
  KX_DECLARE_CLASS(TNetAttributeDescriptor, TNetParamDescriptor)

 public:
  using TNetParamDescriptor::TNetParamDescriptor;

  // 8, 9: the named type's name and schema (OCI_ERROR without one); 216
  // the type code (2 bytes); 234 the element maximum count (4 bytes);
  // others go to TNetParamDescriptor.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  TNetTypeDescriptor* NamedType() const { return TypeDescriptor; }
  // Type code 108 without the named-type flag: an object whose attributes
  // follow this one in the flattened list and which has no storage.
  bool IsEmbeddedObject() const { return TypeCode == kNetTcObject && !NamedTypeFlag; }
  bool IsNational() const {
    return CharsetForm == 2 || TypeCode == kNetTcNChar || TypeCode == kNetTcNVarchar2;
  }

  int32_t StorageOffset = 0;
  int32_t StorageSize = -1;
  uint16_t TypeCode = 0;
  // The largest number of elements (a VARRAY's limit), on a collection's
  // element and on a collection attribute.
  int32_t ElementMaxCount = 0;
  // The description named the attribute's type by OID.
  uint8_t NamedTypeFlag = 0;
  // On an inline embedded object: the entries after it in the flattened
  // list that belong to it, those of objects embedded in it included.
  int32_t EmbeddedCount = 0;
  // On an inline embedded object: its type's schema and name as the
  // dictionary gives them (it has no named type of its own).
  std::string EmbeddedSchema;
  std::string EmbeddedName;
};

// Type kinds.
inline constexpr int32_t kNetKindObject = 108;
inline constexpr int32_t kNetKindOpaque = 58;
inline constexpr int32_t kNetKindCollection = 122;

// Descriptor flags.
inline constexpr uint32_t kNetTypeNotFinal = 0x20;
inline constexpr uint32_t kNetTypeNeedsPrefix = 0x40;
inline constexpr uint32_t kNetTypeOpaqueMark = 0x80;

class TNetTypeDescriptor : public TNetHandle {
  KX_DECLARE_CLASS(TNetTypeDescriptor, TNetHandle)

 public:
  // An empty descriptor of a type known by name (schema may be empty) or by
  // OID.  context: the service context whose cache owns it (may be null for
  // a descriptor built by hand); it is also the parent handle.
  TNetTypeDescriptor(TNetServiceContext* context, std::string schema, std::string name);
  TNetTypeDescriptor(TNetServiceContext* context, TBytes oid);
  ~TNetTypeDescriptor() override;

  // Describe attributes: 4 name, 9 schema, 216 kind, 217 element data type,
  // 227 element handle, 228 top-level attribute count, 229 this handle,
  // 259 and 260 supertype schema and name, 279 0 when not final else 1.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  // 1-based over the top-level attributes; past them OCI_NO_DATA.
  int32_t GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) override;

  // The type description (the pickler package's shape bytes): attribute
  // lists, kind, flags.  A description that ends early raises ENetError 99;
  // an attribute code it does not know, EDBError 3115.
  void ParseShape(std::span<const uint8_t> description);
  // The layout image: at least its two leading UB4 values (ENetError 99);
  // assigns storage offsets and the instance size.
  void ParseLayout(std::span<const uint8_t> layout);

  // The first index in AllAttributes whose name is exactly name; -1.
  int32_t IndexOfAttribute(std::string_view name) const;
  // The index of attr in AllAttributes; -1.
  int32_t IndexOf(const TNetAttributeDescriptor* attr) const;
  // A new value of this type (108 object instance, 122 VARRAY or nested
  // table by the element's data type, 58 XMLType or ANYDATA), parented to
  // parent, owned by the caller; null for a kind without values.
  std::unique_ptr<TNetObjectValue> CreateValue(TNetHandle* parent, uint16_t duration) const;
  bool IsAnyData() const { return Kind == kNetKindOpaque && Schema == "SYS" && Name == "ANYDATA"; }

  // The image of value (a value of this type).  Raises what the picklers
  // raise; a text over kNetMaxImageText bytes raises EDBError 22814.
  TBytes Pickle(TNetObjectValue& value) const;
  // Reads image into value (an existing value of this type).
  void Unpickle(std::span<const uint8_t> image, TNetObjectValue& value) const;

  TNetServiceContext* Context() const { return FContext; }
  const std::vector<TNetAttributeDescriptor*>& TopLevel() const { return FTopLevel; }
  const std::vector<std::unique_ptr<TNetAttributeDescriptor>>& AllAttributes() const { return FAll; }
  TNetAttributeDescriptor* Element() const { return FElement.get(); }
  bool HasAttributeLists() const { return FHasLists; }

  std::string Schema;
  std::string Name;
  std::string SuperName;
  std::string SuperSchema;
  TBytes Oid;
  int32_t Version = 0;
  int32_t Kind = 0;
  uint32_t Flags = 0;
  int32_t InstanceSize = 0;

 private:
  TNetServiceContext* FContext;
  bool FHasLists = false;
  std::vector<TNetAttributeDescriptor*> FTopLevel;
  std::vector<std::unique_ptr<TNetAttributeDescriptor>> FAll;
  std::unique_ptr<TNetAttributeDescriptor> FElement;
};

// What the server reports about a type: get_type_shape's outputs.
struct TNetTypeShape {
  int32_t Result = 0;
  TBytes Oid;
  int32_t Version = 0;
  TBytes Description;
  TBytes Layout;
};

// A row of the dictionary's type names.
struct TNetTypeNames {
  std::string Schema;
  std::string Name;
  std::string SuperSchema;
  std::string SuperName;
};

// A row of the dictionary's type attributes.
struct TNetTypeAttrRow {
  std::string Name;
  std::string TypeSchema;
  std::string TypeName;
  std::string CharsetName;
  // CHAR_USED: "B" when a text attribute's declared length counts bytes,
  // "C" when it counts characters; empty for other attributes (and from a
  // source that does not say).
  std::string CharUsed;
};

// Where descriptors learn what the server knows.  Each operation raises the
// server's error (a query that finds no row included).
class TNetTypeSource {
 public:
  virtual ~TNetTypeSource() = default;
  // get_type_shape for schema (may be empty: the current schema) and name.
  virtual TNetTypeShape GetTypeShape(const std::string& schema, const std::string& name) = 0;
  virtual TNetTypeNames LoadNames(std::span<const uint8_t> oid) = 0;
  // The type's own attributes in declaration order, `count` rows.
  virtual std::vector<TNetTypeAttrRow> LoadAttributes(const std::string& schema, const std::string& name,
                                                      int32_t count) = 0;
  // The element type's schema and name of a collection type.
  virtual std::pair<std::string, std::string> LoadElementType(const std::string& schema,
                                                              const std::string& name) = 0;
  // CHAR_USED of a collection type's text element (as in TNetTypeAttrRow);
  // empty when the source does not say.
  virtual std::string LoadElementCharUsed(const std::string& /*schema*/, const std::string& /*name*/) { return {}; }
  // The schema and name of each direct subtype of a NOT FINAL type (none
  // by default).
  virtual std::vector<std::pair<std::string, std::string>> LoadSubtypes(const std::string& schema,
                                                                        const std::string& name) {
    (void)schema;
    (void)name;
    return {};
  }
};

// The dictionary source of a logged-on service context: the pickler
// package and SYS.ALL_TYPES, SYS.ALL_TYPE_ATTRS, SYS.ALL_COLL_TYPES.
std::unique_ptr<TNetTypeSource> CreateDictionaryTypeSource(TNetServiceContext& context);

// A service context's descriptors, by OID and by name ("SCHEMA.NAME", or
// the name alone for an empty schema; keys are case-sensitive).  A name
// stands for the last type loaded under it: once a type of a new OID is
// loaded under a name (a type dropped and made again), the name and every
// other name of the type it stood for give the new one.  Descriptors are
// never dropped, so a value read as the old type keeps it.
class TNetTypeCache {
 public:
  // context: the owner; source: where types are learnt (null: the
  // dictionary source, made on first load).
  explicit TNetTypeCache(TNetServiceContext* context, std::unique_ptr<TNetTypeSource> source = nullptr);
  ~TNetTypeCache();

  // Loading a NOT FINAL object type loads its subtypes too (and theirs), so
  // that an image of a subtype met while a reply is being read, when no
  // other request may go out, finds its type here.
  TNetTypeDescriptor* LoadTypeByOid(std::span<const uint8_t> oid);
  TNetTypeDescriptor* LoadTypeByName(const std::string& schema, const std::string& name);
  // A cached descriptor, never loaded: null when the cache has none.
  TNetTypeDescriptor* FindTypeByOid(std::span<const uint8_t> oid);
  TNetTypeDescriptor* FindTypeByName(const std::string& schema, const std::string& name);
  void SetSource(std::unique_ptr<TNetTypeSource> source) { FSource = std::move(source); }
  size_t Count() const { return FList.size(); }

 private:
  TNetTypeSource& Source();
  void LoadShape(TNetTypeDescriptor& type, bool namesKnown);
  // Loads the named types of type's attributes (those of its inline
  // embedded objects too, at every depth) and names the embedded members.
  void LoadNestedTypes(TNetTypeDescriptor& type);
  // One dictionary row onto attr: its name and length semantics, its
  // named type loaded, an embedded object's members named.  depth: the
  // embedded object's nesting, -1 for a top-level attribute.
  void ApplyAttributeRow(const TNetTypeDescriptor& type, TNetAttributeDescriptor& attr, const TNetTypeAttrRow& row,
                         int32_t depth);
  void NameEmbeddedMembers(const TNetTypeDescriptor& type, size_t at, int32_t depth);
  void LoadSubtypes(const TNetTypeDescriptor& type);
  // The type a type being loaded names (an attribute's, an element's, a
  // subtype): FindReferredType's, else loaded by name.
  TNetTypeDescriptor* LoadReferredType(const std::string& schema, const std::string& name);
  // The descriptor cached under the name, null when none is: checked once
  // per outermost load against the OID the server gives for the name, and
  // the name's new type loaded when that OID is another.
  TNetTypeDescriptor* FindReferredType(const std::string& schema, const std::string& name);
  // Lists a loaded type under the keys and loads its nested types; see the
  // definition for a key that named another type.
  TNetTypeDescriptor* Keep(std::unique_ptr<TNetTypeDescriptor> type, std::initializer_list<std::string> keys);

  TNetServiceContext* FContext;
  std::unique_ptr<TNetTypeSource> FSource;
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TNetTypeDescriptor>> FList;
  std::map<std::string, TNetTypeDescriptor*> FNames;
  // Loads under way on this cache, against cycles of by-value attributes.
  int32_t FDepth = 0;
  // The descriptors loaded, or found current by FindReferredType, in the
  // outermost load under way.
  std::vector<const TNetTypeDescriptor*> FChecked;
};

// ---- Values

class TNetObjectValue : public TNetDescriptor {
  KX_DECLARE_CLASS(TNetObjectValue, TNetDescriptor)

 public:
  // Runs ResetIndicators of the final class: call Init after construction
  // (CreateValue does).
  TNetObjectValue(TNetHandle* parent, const TNetTypeDescriptor* type, uint16_t duration);
  ~TNetObjectValue() override;
  void Init() { ResetIndicators(); }

  // Null for an index without an indicator or value.
  virtual int16_t* GetAttrIndicator(int32_t index);
  virtual uint8_t* GetAttrValue(int32_t index);
  virtual void ResetIndicators();
  // Makes the value object the attribute needs and stores its handle in
  // the attribute's slot.
  virtual void CreateAttrValue(const TNetAttributeDescriptor& attr, int32_t index);
  virtual void CopyAttrValue(const TNetAttributeDescriptor& attr, uint8_t* sourceValue, const int16_t* sourceIndicator,
                             uint8_t* targetValue, int16_t* targetIndicator);
  virtual void ReleaseValues() {}
  virtual void Assign(TNetObjectValue& source) = 0;

  const TNetTypeDescriptor* Type() const { return FType; }
  uint16_t Duration() const { return FDuration; }
  std::vector<int16_t>& GetIndicators() { return FIndicators; }
  int16_t GetOwnIndicator() const { return *FOwnIndicator; }
  void SetOwnIndicator(int16_t value) { *FOwnIndicator = value; }
  int16_t* OwnIndicatorPtr() const { return FOwnIndicator; }
  void SetOwnIndicatorPtr(int16_t* ptr) { FOwnIndicator = ptr; }
  // ENetError 17003 without an indicator at index.
  int16_t GetAttrIndicatorValue(int32_t index);
  void SetAttrIndicatorValue(int32_t index, int16_t value);
  // Frees what the slot of attr holds.
  void FreeAttrValue(const TNetAttributeDescriptor& attr, int32_t index);

  // A LOB locator the image reader made for this value: freed with it.
  void AdoptLocator(TNetHandle* locator);

 protected:
  void ResetIndicatorArray(size_t count);
  // The handle stored in a slot, or null.
  static TNetHandle* SlotHandle(const uint8_t* slot);
  static void SetSlotHandle(uint8_t* slot, TNetHandle* handle);
  void FreeSlot(const TNetAttributeDescriptor& attr, uint8_t* slot, bool elementOfCollection);

  const TNetTypeDescriptor* FType;
  uint16_t FDuration;
  std::vector<int16_t> FIndicators;
  int16_t* FOwnIndicator = nullptr;
  std::vector<TNetHandle*> FAdoptedLocators;
};

class TNetObjectInstance : public TNetObjectValue {
  KX_DECLARE_CLASS(TNetObjectInstance, TNetObjectValue)

 public:
  using TNetObjectValue::TNetObjectValue;
  ~TNetObjectInstance() override;

  int16_t* GetAttrIndicator(int32_t index) override;
  uint8_t* GetAttrValue(int32_t index) override;
  void ResetIndicators() override;
  void ReleaseValues() override;
  void Assign(TNetObjectValue& source) override;
  // Becomes an empty instance of type (a subtype or supertype of its own,
  // whose image is read next): attribute values go, storage and indicators
  // are laid out for type.  Nothing when it is its type already.
  void Retype(const TNetTypeDescriptor* type);

  TBytes Storage;
};

class TNetRefValue : public TNetObjectValue {
  KX_DECLARE_CLASS(TNetRefValue, TNetObjectValue)

 public:
  using TNetObjectValue::TNetObjectValue;
  ~TNetRefValue() override;

  void ResetIndicators() override;
  void ReleaseValues() override;
  void Assign(TNetObjectValue& source) override;
  // The referenced object, fetched once with SELECT DEREF(:1) FROM
  // SYS.DUAL on context and kept; the statement's error raises.
  TNetObjectInstance* Deref(TNetServiceContext& context, TNetErrorHandle* errorHandle);

  // New REF bytes; the object dereferenced from other bytes goes.
  void SetRefBytes(TBytes bytes);
  // Becomes a REF to type itself (its OID as the bytes): what
  // OCIObjectGetTypeRef gives and OCITypeByRef reads.
  void SetTypeRef(const TNetTypeDescriptor* type);

  TBytes RefBytes;
  std::unique_ptr<TNetObjectInstance> Referenced;
};

class TNetCollectionValue : public TNetObjectValue {
  KX_DECLARE_CLASS(TNetCollectionValue, TNetObjectValue)

 public:
  using TNetObjectValue::TNetObjectValue;

  virtual int32_t GetCount() const = 0;
  // False when the collection is full.
  virtual bool Append() = 0;
  virtual void Trim(int32_t count) = 0;
  // Sizes the element array (VARRAY); nothing for a nested table.
  virtual void Reserve(int32_t count) { (void)count; }

  void CreateAttrValue(const TNetAttributeDescriptor& attr, int32_t index) override;
  void CopyAttrValue(const TNetAttributeDescriptor& attr, uint8_t* sourceValue, const int16_t* sourceIndicator,
                     uint8_t* targetValue, int16_t* targetIndicator) override;
  void Assign(TNetObjectValue& source) override;
  void ResetIndicators() override;

  const TNetAttributeDescriptor& ElementDescriptor() const { return *FType->Element(); }

 protected:
  struct TElement {
    int16_t Indicator = -1;
    TBytes Storage;
  };
  // The element's value object's own indicator for a named element type,
  // else the element record's.
  int16_t* ElementIndicator(TElement& element);
  void FreeElement(TElement& element, int32_t index);
  TElement NewElement() const;
};

class TNetVarrayValue : public TNetCollectionValue {
  KX_DECLARE_CLASS(TNetVarrayValue, TNetCollectionValue)

 public:
  using TNetCollectionValue::TNetCollectionValue;
  ~TNetVarrayValue() override;

  int16_t* GetAttrIndicator(int32_t index) override;
  uint8_t* GetAttrValue(int32_t index) override;
  void ReleaseValues() override;
  int32_t GetCount() const override { return FCount; }
  bool Append() override;
  void Trim(int32_t count) override;
  void Reserve(int32_t count) override;
  int32_t Capacity() const { return static_cast<int32_t>(FElements.size()); }

 private:
  std::vector<TElement> FElements;
  int32_t FCount = 0;
};

class TNetNestedTableValue : public TNetCollectionValue {
  KX_DECLARE_CLASS(TNetNestedTableValue, TNetCollectionValue)

 public:
  using TNetCollectionValue::TNetCollectionValue;
  ~TNetNestedTableValue() override;

  int16_t* GetAttrIndicator(int32_t index) override;
  uint8_t* GetAttrValue(int32_t index) override;
  void ReleaseValues() override;
  int32_t GetCount() const override { return static_cast<int32_t>(FElements.size()); }
  bool Append() override;
  void Trim(int32_t count) override;
  // Removes element index (nothing outside 0 .. count - 1); later ones
  // move down.
  void Delete(int32_t index);

 private:
  // Each element on its own, so its indicator stays where it is while
  // others come and go.
  std::vector<std::unique_ptr<TElement>> FElements;
};

// XMLType and other opaque values: the image body as it came.
class TNetOpaqueValue : public TNetObjectValue {
  KX_DECLARE_CLASS(TNetOpaqueValue, TNetObjectValue)

 public:
  using TNetObjectValue::TNetObjectValue;

  void ResetIndicators() override;
  void Assign(TNetObjectValue& source) override;

  TBytes Stored;
};

class TNetXmlTypeValue : public TNetOpaqueValue {
  KX_DECLARE_CLASS(TNetXmlTypeValue, TNetOpaqueValue)

 public:
  using TNetOpaqueValue::TNetOpaqueValue;
};

// ANYDATA contents held as a value object (objects, collections, opaque
// values), and those held in their slot form rather than as a handle
// (NUMBER, DATE, BINARY_FLOAT and _DOUBLE).
bool IsContainedValueKind(uint16_t typeCode);
bool IsContainedScalarKind(uint16_t typeCode);

// ANYDATA: the contained value's kind and its image bytes (Stored).  The
// contained value itself is made from them by the XMLType and ANYDATA
// routines; the image keeps only what it carries.
class TNetAnyDataValue : public TNetOpaqueValue {
  KX_DECLARE_CLASS(TNetAnyDataValue, TNetOpaqueValue)

 public:
  using TNetOpaqueValue::TNetOpaqueValue;
  ~TNetAnyDataValue() override;

  void ReleaseValues() override;
  // The contained kind as an image gives it (no named type yet).
  void SetValueKind(uint16_t typeCode, std::span<const uint8_t> oid, uint32_t length);
  // The contained kind as a caller sets it.
  void SetValueType(uint16_t typeCode, TNetTypeDescriptor* namedType, uint32_t length);

  // The contained named type, loaded by its OID on context on first use;
  // null for scalar contents or none.
  TNetTypeDescriptor* GetValueType(TNetServiceContext& context);
  // The contained value, made from the stored bytes on first use and kept:
  // for the scalar kinds (NUMBER, DATE, BINARY_FLOAT and _DOUBLE) the
  // value's bytes in their slot form, for objects, collections, opaque
  // values and REFs (whose stored bytes are the REF's) the value object's
  // handle, for the other kinds (text, RAW, timestamps, intervals, LOBs)
  // the handle of their value.  Null without contents.  Raises what
  // reading the stored bytes raises.
  void* GetValue(TNetServiceContext& context);
  // Takes a new contained value of the kind SetValueType gave: value points
  // at the scalar's slot form (length bytes), or is the handle of a value
  // object or value, which the ANYDATA value owns from then on; the stored
  // bytes become its image.
  void SetValue(void* value, uint32_t length);
  // The contained value's indicator: a value object's own, else none.
  int16_t* ContainedIndicator() const { return FContainedIndicator; }

  // Null until a kind is set.
  std::unique_ptr<TNetAttributeDescriptor> Contained;

 private:
  void ReleaseContained();
  // The contained descriptor made ready to describe one slot of its kind.
  void PrepareContainedSlot();

  // Scalar kinds: the value's bytes; other non-object kinds: the handle.
  TBytes FContainedSlot;
  std::unique_ptr<TNetObjectValue> FContainedValue;
  bool FHasContainedValue = false;
  int16_t* FContainedIndicator = nullptr;
};

// ---- XMLType conversions (OraNetXmlType.cpp)
//
// Each runs one PL/SQL block on context and returns its status: OCI_SUCCESS,
// OCI_NO_DATA when the block's result is null, or OCI_ERROR with the
// server's error in errorHandle.  Text travels in the session's character
// set (UTF-8 here); an empty text is bound as null.

class TNetLobLocator;

int32_t XmlTypeFromText(TNetServiceContext& context, const std::string& text, TNetXmlTypeValue& value,
                        TNetErrorHandle* errorHandle);
int32_t XmlTypeFromClob(TNetServiceContext& context, TNetLobLocator& clob, TNetXmlTypeValue& value,
                        TNetErrorHandle* errorHandle);
// clob: a new CLOB locator of the value's text, owned by the caller; null
// unless OCI_SUCCESS.
int32_t XmlTypeToClob(TNetServiceContext& context, TNetXmlTypeValue& value, TNetErrorHandle* errorHandle,
                      std::unique_ptr<TNetLobLocator>& clob);
// text: the value's text (up to 16384 bytes, the block's VARCHAR2 limit);
// empty unless OCI_SUCCESS.
int32_t XmlTypeToText(TNetServiceContext& context, TNetXmlTypeValue& value, TNetErrorHandle* errorHandle,
                      std::string& text);

// ---- The XMLType text stream (OraNetXmlTypeCalls.cpp)
//
// The descriptor behind the call interface's XML text stream (descriptor
// type 74): the document's CLOB form, made when the stream is opened on an
// XMLType value and read piece by piece.  Length and position count the
// CLOB's characters (two units each in a UTF-16 environment).

inline constexpr uint32_t kNetDescriptorXmlStream = 74;

class TNetXmlStream : public TNetDescriptor {
  KX_DECLARE_CLASS(TNetXmlStream, TNetDescriptor)

 public:
  using TNetDescriptor::TNetDescriptor;
  ~TNetXmlStream() override;

  // Forgets the service context and frees the locator.
  void Clear();
  // Opens the stream on value's text: nothing to read when the value is
  // null or holds no image.  The XMLType-to-CLOB block's status.
  int32_t Open(TNetXmlTypeValue& value, TNetErrorHandle* errorHandle);
  // The next piece, at most length bytes, into buffer; length := the bytes
  // read, 0 at the end.  A LOB read's status.
  int32_t Read(TNetErrorHandle* errorHandle, uint8_t* buffer, uint64_t& length);

  TNetServiceContext* ServiceContext = nullptr;
  std::unique_ptr<TNetLobLocator> Locator;
  int64_t Length = 0;
  int64_t Position = 0;
};

int32_t DirectOCIXMLTypeNew(void* serviceContext, void* errorHandle, uint16_t duration, const void* elementName,
                            uint32_t elementNameLength, const void* schemaUrl, uint32_t schemaUrlLength,
                            void** instance);
// Source kind 1: a string value's text; 2: a CLOB locator.  The new value's
// own indicator is 0; nothing is returned when the block fails.
int32_t DirectOCIXMLTypeCreateFromSrc(void* serviceContext, void* errorHandle, uint16_t duration, uint8_t sourceType,
                                      void* source, int32_t indicator, void** instance);
int32_t DirectOCIPStreamFromXMLType(void* errorHandle, void* stream, void* document, int32_t flags);
int32_t DirectOCIPStreamRead(void* errorHandle, void* stream, void* buffer, uint64_t* length, int32_t flags);
int32_t DirectOCIPStreamClose(void* errorHandle, void* stream);

void RegisterDirectOCIXmlTypeRoutines();
void UnregisterDirectOCIXmlTypeRoutines();

// ---- Images

class TNetImageReader {
 public:
  // image: not copied; it must outlive the reader.
  explicit TNetImageReader(std::span<const uint8_t> image) : FImage(image) {}

  uint8_t ReadUB1();
  uint8_t PeekUB1() const;
  uint16_t ReadUB2();
  uint32_t ReadUB4();
  TBytes ReadBytes(uint32_t count);
  // count bytes into target, which holds capacity bytes: ENetError 17003
  // when count is larger (the copy never writes past target).
  void ReadInto(uint8_t* target, size_t capacity, uint32_t count);
  // Moves by count (may be negative): ENetError 17000 outside the image.
  void Skip(int64_t count);
  // Continues at an absolute position: ENetError 17000 outside the image.
  void Seek(size_t position);

  size_t Position() const { return FPos; }
  size_t Remaining() const { return FImage.size() - FPos; }
  std::span<const uint8_t> Image() const { return FImage; }
  // Nested images being read, against images nested without end.
  int32_t Depth = 0;

 private:
  void Need(size_t count, int32_t code) const;

  std::span<const uint8_t> FImage;
  size_t FPos = 0;
};

class TNetImageWriter {
 public:
  TNetImageWriter() : FBuffer(1024) {}

  void WriteUB1(uint8_t value);
  void WriteUB2(uint16_t value);
  void WriteUB4(uint32_t value);
  void WriteBytes(std::span<const uint8_t> bytes);
  void WriteRaw(const void* data, size_t count) { WriteBytes({static_cast<const uint8_t*>(data), count}); }
  TBytes GetBytes() const { return CopyRange(0, FLength); }
  TBytes CopyRange(size_t start, size_t count) const;

  size_t Position() const { return FPos; }
  void SetPosition(size_t position) { FPos = position; }
  size_t Length() const { return FLength; }
  int32_t Depth = 0;

 private:
  void Ensure(size_t count);

  TBytes FBuffer;
  size_t FPos = 0;
  size_t FLength = 0;
};

// Length forms shared by every image.
void WriteImageLength(TNetImageWriter& writer, uint32_t length);
// -1 for the null byte 0xFF.
int64_t ReadImageLength(TNetImageReader& reader);
void PatchImageLength(TNetImageWriter& writer, size_t at, uint32_t length);
// A length-prefixed byte string; the null byte gives an empty one.
TBytes ReadImageLengthBytes(TNetImageReader& reader);

// One scalar entry's value form, for values outside an object (the
// contents of an ANYDATA): read bytes into slot as attribute attr of value,
// or the entry's bytes (without their length) from slot.  type gives the
// session the conversions need.  ReadImageScalar returns false for an entry
// that holds nothing.
bool ReadImageScalar(const TNetTypeDescriptor& type, TNetObjectValue& value, const TNetAttributeDescriptor& attr,
                     uint8_t* slot, std::span<const uint8_t> bytes);
TBytes WriteImageScalar(const TNetTypeDescriptor& type, TNetObjectValue& value, const TNetAttributeDescriptor& attr,
                        uint8_t* slot);

// The picklers by kind: write value's image, or read one into it.
void PickleValue(TNetImageWriter& writer, const TNetTypeDescriptor& type, TNetObjectValue& value);
void UnpickleValue(TNetImageReader& reader, const TNetTypeDescriptor& type, TNetObjectValue& value);

// ---- Function-table routines (OraNetObjectCalls.cpp)
//
// The value routines let exceptions through to the engine; those that may
// go to the server (OCITypeByName, OCIObjectGetRefDirect) turn them into a
// status through the service context.  A collection routine refused by
// the collection (a full VARRAY, a trim or element past its end) returns
// OCI_ERROR without recording an error.  OCIObjectSetAttr and
// OCICollAppend copy the caller's value into the attribute or element: for
// kinds held as handles (text, RAW, LOB, timestamp, interval, REF and
// other value objects) the argument is that handle, else it points at the
// value's bytes.

int32_t DirectOCIObjectNew(void* environment, void* errorHandle, const void* serviceContext, uint16_t typeCode,
                           void* type, void* table, uint16_t duration, int32_t value, void** instance);
int32_t DirectOCIObjectCopy(void* environment, void* errorHandle, const void* serviceContext, void* source,
                            void* sourceIndicator, void* target, void* targetIndicator, void* type, uint16_t duration,
                            uint8_t option);
int32_t DirectOCIObjectFree(void* environment, void* errorHandle, void* instance, uint16_t flags);
void* DirectOCIObjectGetValueDirect(void* environment, void* errorHandle, void* instance);
int32_t DirectOCIObjectGetInd(void* environment, void* errorHandle, void* instance, void** nullStruct);
int32_t DirectOCIObjectGetAttr(void* environment, void* errorHandle, void* instance, void* nullStruct, void* type,
                               const void** names, const uint32_t* nameLengths, uint32_t nameCount,
                               const uint32_t* indexes, uint32_t indexCount, int16_t* attributeNull,
                               void** attributeNullStruct, void** attributeValue, void** attributeType);
int32_t DirectOCIObjectSetAttr(void* environment, void* errorHandle, void* instance, void* nullStruct, void* type,
                               const void** names, const uint32_t* nameLengths, uint32_t nameCount,
                               const uint32_t* indexes, uint32_t indexCount, int16_t attributeNull,
                               const void* attributeNullStruct, const void* attributeValue);
int32_t DirectOCIObjectGetRefDirect(void* environment, void* serviceContext, void* errorHandle, void* ref,
                                    void* complexObject, int32_t pinOption, uint16_t duration, int32_t lockOption,
                                    void** instance);
int32_t DirectOCIRefIsNull(void* environment, const void* ref);
// A REF to the instance's own type (a subtype of the type it was made or
// defined with, after an image of the subtype) into typeRef, a REF made
// with OCIObjectNew; OCITypeByRef gives that type's descriptor.
int32_t DirectOCIObjectGetTypeRef(void* environment, void* errorHandle, void* instance, void* typeRef);
int32_t DirectOCITypeByRef(void* environment, void* errorHandle, const void* typeRef, uint16_t duration,
                           int32_t getOption, void** type);
int32_t DirectOCITypeByName(void* environment, void* errorHandle, const void* serviceContext, const void* schemaName,
                            uint32_t schemaLength, const void* typeName, uint32_t typeLength, const void* versionName,
                            uint32_t versionLength, uint16_t duration, int32_t getOption, void** type);
int32_t DirectOCICollAppend(void* environment, void* errorHandle, const void* element, const void* elementIndicator,
                            void* collection);
int32_t DirectOCICollAssign(void* environment, void* errorHandle, const void* source, void* target);
int32_t DirectOCICollAssignElem(void* environment, void* errorHandle, int32_t index, const void* element,
                                const void* elementIndicator, void* collection);
int32_t DirectOCICollGetElem(void* environment, void* errorHandle, const void* collection, int32_t index,
                             int32_t* exists, void** element, void** elementIndicator);
int32_t DirectOCICollSize(void* environment, void* errorHandle, const void* collection, int32_t* size);
int32_t DirectOCICollTrim(void* environment, void* errorHandle, int32_t count, void* collection);
int32_t DirectOCITableDelete(void* environment, void* errorHandle, int32_t index, void* table);
int32_t DirectOCITableNext(void* environment, void* errorHandle, int32_t index, const void* table,
                           int32_t* nextIndex, int32_t* exists);
int32_t DirectOCITableSize(void* environment, void* errorHandle, const void* table, int32_t* size);
int32_t DirectOCIStringAllocSize(void* environment, void* errorHandle, const void* string, uint32_t* size);
int32_t DirectOCIStringAssign(void* environment, void* errorHandle, const void* source, void** target);
int32_t DirectOCIStringAssignText(void* environment, void* errorHandle, const void* text, uint32_t textLength,
                                  void** target);
void* DirectOCIStringPtr(void* environment, const void* string);
int32_t DirectOCIStringResize(void* environment, void* errorHandle, uint32_t newSize, void** string);
uint32_t DirectOCIStringSize(void* environment, const void* string);

// The statement's object bind and define (TNetStatement.BindObject and
// DefineObject): a bind takes the object the caller's pointer holds (made
// when it holds none) and its indicator array; a define takes the address
// of the caller's pointer, filled by the fetch.
int32_t DirectOCIBindObject(void* bind, void* errorHandle, const void* type, void** value, uint32_t* valueSize,
                            void** indicator, uint32_t* indicatorSize);
int32_t DirectOCIDefineObject(void* define, void* errorHandle, const void* type, void** value, uint32_t* valueSize,
                              void** indicator, uint32_t* indicatorSize);

void RegisterDirectOCIObjectRoutines();
void UnregisterDirectOCIObjectRoutines();

// ---- ANYDATA routines (OraNetAnyDataCalls.cpp)
//
// OCIAnyDataGetType gives the contents' type code (0 for none) and named
// type; OCIAnyDataAccess the address of the contents (their bytes for
// NUMBER, DATE and the binary floats, else their handle; null for none),
// their size and, for a value object, the address of its indicator;
// OCIAnyDataConvert makes or refills an ANYDATA value from a copy of the
// caller's value.  Failures become a status on the error handle.
int32_t DirectOCIAnyDataGetType(void* serviceContext, void* errorHandle, void* anyData, uint16_t* typeCode,
                                void** type);
int32_t DirectOCIAnyDataAccess(void* serviceContext, void* errorHandle, void* anyData, uint16_t typeCode, void* type,
                               void* indicator, void* value, uint32_t* length);
int32_t DirectOCIAnyDataConvert(void* serviceContext, void* errorHandle, uint16_t typeCode, void* type,
                                uint16_t duration, void* indicator, void* value, uint32_t length, void** anyData);
void RegisterDirectOCIAnyDataRoutines();
void UnregisterDirectOCIAnyDataRoutines();

}  // namespace kx
