// Values of Oracle object types: object instances and their attributes,
// REFs, XMLType documents, ANYDATA values and collections.
//
// TOraObject holds a type (TOraType, counted), the service context it lives
// in (not counted: the connection keeps it alive and disconnects the value
// before it goes) and the call interface's instance with its null-indicator
// structure.  The instance is made on first use (owned), handed over by a
// fetch (owned: the value frees it), or borrowed from an owner (an object
// embedded in its parent, an element of a collection).  Attributes are
// reached by path ("ADDRESS.STREET", "PHONES[2]", "[0].NAME") through the
// call interface's attribute and collection routines, which give the
// address of each slot and indicator; slots hold the call interface's
// representations (22-byte NUMBER, 7-byte DATE, string handles, nested
// collection handles, LOB locators, timestamp and interval descriptors).
// Attributes that are values of their own (objects, REFs, collections,
// LOBs, timestamps, intervals) are handed out as child values the parent
// keeps and reuses; children borrow from their parent and must not outlive
// it in use (they are released with it).
//
// Null indicators follow the call interface: signed 16-bit, -1 null, 0 not
// null; the first entry of an instance's structure is its own.  A value is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/KxTypes.h"
#include "core/KxVariant.h"
#include "memdata/ObjectType.h"
#include "oracle/objects/OraObjectTypes.h"

namespace kx {

// EConvertError "Cannot convert type to <to>", for a value asked for as a
// kind it does not hold.
[[noreturn]] void ObjCannotConvert(const char* to);

class TOCISvcCtx;
class TOCIText;
class TOCI8API;
class TOraLob;
class TOraTimeStamp;
class TOraInterval;
class TOraValueObject;
class TOraRef;
class TOraArray;
class TOraTimeStamp;
class TOraInterval;

inline constexpr const char* SObjTypeNotDefined = "Type of object must be defined";
inline constexpr const char* SObjNotAllocated = "Object is not allocated";
inline constexpr const char* SObjIsCached = "Object is cached";
inline constexpr const char* SObjInvalidAttrName = "Invalid attribute name";
inline constexpr const char* SObjRefNotAssigned = "OCIRef is not assigned";
inline constexpr const char* SObjMustBeXML = "Type of object must be XML";
inline constexpr const char* SXMLFunctionNotSupported = "Function not supported";
inline constexpr const char* SObjMustBeAnyData = "Type of object must be ANYDATA";
inline constexpr const char* SObjMustBeArray = "Type of object must be Array";
inline constexpr const char* SObjMustBeTable = "Type of object must be Table";
// Text attributes travel with a 16-bit length.
inline constexpr size_t kObjMaxAttrText = 65535;
inline constexpr const char* SObjTextTooLong = "Text of %d bytes is longer than an object attribute holds (65535)";

// Where a path ends: the attribute, its slot and indicator addresses (null
// when there is nothing there: a missing element, a null parent read), and
// the indicator value read or written (-1 null).
struct TObjLocation {
  TAttribute* Attribute = nullptr;
  void* Value = nullptr;
  int16_t* Indicator = nullptr;
  int16_t IndValue = -1;
};

class TOraObject : public TDBObject {
  KX_DECLARE_CLASS(TOraObject, TDBObject)

 public:
  explicit TOraObject(TOraType* type);
  static TSharedRef<TOraObject> Create(TOraType* type) { return TSharedRef<TOraObject>::Adopt(new TOraObject(type)); }

  TOraType* OraType() const { return static_cast<TOraType*>(ObjectType()); }
  void SetObjectType(TObjectType* type) override;
  TOCISvcCtx* SvcCtx() const { return FSvcCtx; }
  void SetOCISvcCtx(TOCISvcCtx* svcCtx);
  void Disconnect() override;

  // ---- instance ----
  void* GetInstance() const { return FInstance; }
  // Addresses handed to binds and defines.
  void** InstanceCell() { return &FInstance; }
  virtual void** IndicatorCell() { return reinterpret_cast<void**>(&FIndicator); }
  int16_t* GetIndicator() const { return FIndicator; }
  bool OwnsInstance() const { return FOwnsInstance; }

  virtual void CheckType();
  void CheckSvcCtx() const;
  // Allocates when instance or indicator is missing; "Object is not
  // allocated" when required and there is still no instance.
  void CheckAllocated(bool required);
  virtual void AllocObject();
  void AllocObjectInSvcCtx(TOCISvcCtx* svcCtx);
  void AllocObjectOfType(const std::string& typeName);
  // Frees an owned instance (status ignored), forgets a borrowed one.
  virtual void FreeObject(bool freeChildren);
  // Takes an instance a fetch or bind made: owned by this value from now
  // on (freed with it).  The indicator is read from the instance.
  virtual void TakeInstance(void* instance);
  // Borrows an instance and indicator owned elsewhere.
  void AttachInstance(void* instance, int16_t* indicator);

  // ---- null state ----
  bool GetIsNull() override;
  virtual void SetIsNull(bool value);
  int16_t GetIndicatorValue() const;
  void SetIndicatorValue(int16_t value);

  // ---- copy ----
  virtual void AssignObject(TOraObject* source);

  // ---- the object cache (a client library's; direct mode has none and
  // raises "OCI function is not linked") ----
  // "Object is cached" for an instance a fetch handed over.
  void CheckNotCached() const;
  void Lock();
  void Flush();
  void Refresh();
  void MarkDelete();
  void MarkUpdate();
  void Unmark();
  bool Exists();
  bool IsLocked();
  bool IsDirty();

  // ---- attributes ----
  void GetAttributeInfo(const std::string& path, void*& buffer, uint16_t& length, bool& isNull,
                        bool& noValue) override;
  void SetAttributeValue(const std::string& path, const void* value, uint16_t len) override;
  bool GetAttrIsNull(const std::string& path) override;
  void SetAttrIsNull(const std::string& path, bool isNull);
  TObjLocation LocateAttribute(const std::string& path, bool autoCreate, bool forWrite);

  int32_t GetAttrAsInteger(const std::string& path);
  void SetAttrAsInteger(const std::string& path, int32_t value);
  int64_t GetAttrAsLargeInt(const std::string& path);
  void SetAttrAsLargeInt(const std::string& path, int64_t value);
  double GetAttrAsFloat(const std::string& path);
  void SetAttrAsFloat(const std::string& path, double value);
  std::string GetAttrAsString(const std::string& path);
  void SetAttrAsString(const std::string& path, const std::string& value);
  std::u16string GetAttrAsWideString(const std::string& path);
  void SetAttrAsWideString(const std::string& path, const std::u16string& value);
  double GetAttrAsDateTime(const std::string& path);
  void SetAttrAsDateTime(const std::string& path, double value);
  TOraObject* GetAttrAsObject(const std::string& path);
  TOraRef* GetAttrAsRef(const std::string& path);
  TOraArray* GetAttrAsArray(const std::string& path);
  // LOB (BFILE too), timestamp and interval attributes as child values.
  // A LOB child holds the attribute's whole body, read when the child is
  // made; a timestamp or interval child shares the attribute's descriptor,
  // so writing it writes the attribute (its null state goes into the
  // attribute's indicator when it is written or bound).
  TOraLob* GetAttrAsLob(const std::string& path);
  TOraTimeStamp* GetAttrAsTimeStamp(const std::string& path);
  TOraInterval* GetAttrAsInterval(const std::string& path);

  // Before the value is bound: the bodies of LOB children that hold one go
  // to the server as temporary LOBs whose locators the attributes and
  // elements take; BFILE children that name a file give their locators;
  // timestamp and interval children give their null states.  Nested
  // objects and collections do the same.
  void WriteLobs();
  // After an execution that filled the value: LOB children read the
  // bodies their attributes and elements now name (null ones empty).
  void ReadLobs();

  // The read and write forms over a located slot (ANYDATA values and
  // collections use them directly).
  int64_t ReadLargeInt(const TAttribute& attr, const void* value, int16_t indValue);
  void WriteLargeInt(const TAttribute& attr, void* value, int64_t v);
  double ReadFloat(const TAttribute& attr, const void* value, int16_t indValue);
  void WriteFloat(const TAttribute& attr, void* value, double v);
  std::string ReadString(const TAttribute& attr, const void* value, int16_t indValue);
  void WriteString(const TAttribute& attr, void* value, const std::string& text);
  double ReadDateTime(const TAttribute& attr, const void* value, int16_t indValue);
  void WriteDateTime(const TAttribute& attr, void* value, double v);

  // The existing child at a position, or null.
  TSharedObject* GetChildAt(int32_t index) const;
  // The owner whose instance this value borrows (an embedded object's
  // parent, a collection element's collection); null at top level.
  TOraObject* Owner() const { return FOwner; }

 protected:
  ~TOraObject() override;

  void Check(int32_t status) const;
  TOCI8API& Api() const;
  bool IsDirect() const;
  void* EnvHandle() const;
  void* ErrorHandle() const;
  void CreateInstance();
  // Takes the instance's own type (a subtype of the declared one, fetched
  // from a NOT FINAL column) as this value's type, keeping the instance.
  void TakeInstanceType();
  void FreeChildren();
  void SetChildAt(int32_t index, TSharedObject* child);
  TSharedObject* GetOrCreateChild(TAttribute* attr, int32_t index, const TObjLocation& where);
  TSharedObject* CreateChild(TAttribute* attr, const TObjLocation& where);
  // The child of the first link, the rest of the chain resolved in it.
  TSharedObject* GetChildByChain(TAttributeChain* chain);
  // The child an attribute path names, made when missing.
  TSharedObject* GetChildByPath(const std::string& path);
  // That child as a T; "Cannot convert type to <kind>" when it is not one.
  template <class T>
  T* GetChildAs(const std::string& path, const char* kind) {
    auto* child = dynamic_cast<T*>(GetChildByPath(path));
    if (!child) ObjCannotConvert(kind);
    return child;
  }
  // The existing child for a chain, nothing made; null when one is missing.
  TSharedObject* FindChildByChain(const TAttributeChain* chain) const;
  // The existing timestamp or interval child at the end of chain, whose
  // null state stands for the attribute's (it may have been written since
  // the attribute's indicator was); null for other attributes, elements,
  // and while ReadLobs reads the indicators the server left.
  TOraValueObject* ValueChildOf(const TAttributeChain* chain) const;
  // Writes source into target, a child that shares its slot's descriptor,
  // keeping the slot's kind.
  static void AssignSlotValue(TOraValueObject& target, TOraValueObject& source);
  // Stores value (a LOB locator) into an attribute of this object or an
  // element of this collection through the call interface, not null.
  void SetAttrThroughOCI(const TAttribute& attr, void* value);
  void SetElementValue(int32_t index, void* value);
  // The child value of a LOB, timestamp or interval attribute or element
  // located at where.
  TSharedObject* CreateValueChild(const TAttribute& attr, const TObjLocation& where);
  // Writes or reads the LOB children of this value (one level).
  void WriteLobChild(int32_t position, TSharedObject* child);
  void ReadLobChild(int32_t position, TSharedObject* child);
  // The attribute a child position stands for, with its path from this
  // value; null when the position names none.
  const TAttribute* ChildAttribute(int32_t position, std::string& path);
  // The instance attribute calls go to and the names before this value's
  // own attributes (an embedded object is reached through its parent).
  void* BaseInstance(std::vector<std::string>& names);
  TObjLocation LocateChain(TAttributeChain* chain, bool autoCreate, bool forWrite);
  void GetAttrSlot(void* instance, const std::vector<std::string>& names, TObjLocation& where);
  // The object whose type an attribute path is spelt in (the root of an
  // embedded chain), and the path's names as the call interface takes
  // them: texts in the session's form, their pointers and lengths.
  TOraObject* ChainRoot();
  void OCINamePath(const std::vector<std::string>& names, std::vector<TOCIText>& texts,
                   std::vector<const void*>& ptrs, std::vector<uint32_t>& lengths) const;
  // Appends null elements to a collection until it holds count.
  void GrowCollection(void* collection, const TAttribute& element, int32_t count);
  void* ElementInstance(void* element) const;

  TOCISvcCtx* FSvcCtx = nullptr;
  void* FInstance = nullptr;
  int16_t* FIndicator = nullptr;
  bool FOwnsInstance = false;
  // The instance came from a fetch or bind (the object cache's in a
  // client library).
  bool FInstanceShared = false;
  TOraObject* FOwner = nullptr;
  // Names that lead from the owner's instance to this embedded object.
  std::vector<std::string> FPrefix;
  std::vector<TSharedObject*> FChildren;
  // While ReadLobs runs: locating reads the indicators the server left,
  // not those of timestamp and interval children.
  bool FRawIndicators = false;
};

// A REF and, once pinned, the object it refers to (the value's instance,
// not owned: the home's object layer keeps it).  The REF itself is owned
// when the value took it from a fetch or made it, and freed when the value
// lets it go.
class TOraRef : public TOraObject {
  KX_DECLARE_CLASS(TOraRef, TOraObject)

 public:
  explicit TOraRef(TOraType* type) : TOraObject(type) {}
  static TSharedRef<TOraRef> Create(TOraType* type) { return TSharedRef<TOraRef>::Adopt(new TOraRef(type)); }

  void* GetOCIRef() const { return FRef; }
  void** GetOCIRefPtr() { return &FRef; }
  // The address of a cell pointing at the REF's own null indicator, as a
  // bind of the REF reads it (refreshed from GetIsNull).
  void** RefIndicatorCell() {
    FRefIndicator = GetIsNull() ? -1 : 0;
    FRefIndicatorPtr = &FRefIndicator;
    return reinterpret_cast<void**>(&FRefIndicatorPtr);
  }
  // Takes ref (owned from now on); the old REF and pinned object go.
  void SetOCIRef(void* ref, bool owned = true);
  bool RefIsNull();
  bool GetIsNull() override;
  void SetIsNull(bool value) override;
  void Clear();
  // Loads the referenced object; a failure marks the REF invalid quietly.
  void Pin();
  void Unpin() { FreeObject(true); }
  // The referenced object is the instance: pinned on first use, never made.
  void AllocObject() override;
  void AssignObject(TOraObject* source) override;
  std::string GetAsHex();
  bool InvalidRef() const { return FInvalidRef; }
  void FreeObject(bool freeChildren) override;

 protected:
  ~TOraRef() override;

 private:
  void FreeRef();

  void* FRef = nullptr;
  int16_t FRefIndicator = -1;
  int16_t* FRefIndicatorPtr = nullptr;
  bool FOwnsRef = false;
  bool FInvalidRef = false;
};

// An XMLType document.  The text is kept as UTF-8; it is read from the
// server after a fetch or out bind (direct mode: the XML text stream over
// the document's CLOB form; client mode: the CLOB form through a PL/SQL
// block), and turned into a server document when bound.
class TOraXML : public TOraObject {
  KX_DECLARE_CLASS(TOraXML, TOraObject)

 public:
  TOraXML(TOCISvcCtx* svcCtx, TOraType* type);
  static TSharedRef<TOraXML> Create(TOCISvcCtx* svcCtx, TOraType* type) {
    return TSharedRef<TOraXML>::Adopt(new TOraXML(svcCtx, type));
  }

  void CheckType() override;
  bool GetIsNull() override { return FText.empty(); }
  void SetIsNull(bool value) override;
  void FreeObject(bool freeChildren) override;
  // Makes the server's instance from the text: up to 4000 bytes as a
  // string, longer as a temporary CLOB; an empty XMLType without text.
  void AllocObject() override;
  void AssignObject(TOraObject* source) override;
  void TakeInstance(void* instance) override;

  std::string GetAsString() const { return FText; }
  void SetAsString(const std::string& text);
  // The instance made from the CLOB's text on the server, and its text
  // read back.
  void LoadFromClob(TOCISvcCtx* svcCtx, TOraLob* lob);
  // Reads the document's text from the server: through the XML text
  // stream in direct mode, through the CLOB form in client mode.
  void ReadXML();
  // Client mode in a UTF-16 environment: text goes in and out through
  // PL/SQL blocks.
  bool UsePLSQL() const;
  // The instance is missing or its indicator says null.
  bool IsXMLNull() const;

  // Operations that run on the server (the client library's XMLType
  // entries; direct mode has none and raises "OCI function is not
  // linked").  A result becomes target's instance and its text is read;
  // a null value gives a null target.
  void Extract(TOraXML* target, const std::string& xpath, const std::string& namespaceMap);
  void Transform(TOraXML* styleSheet, TOraXML* target);
  // "Function not supported" with the client versions 9.2.0.1 and from
  // 10.1.0.2 on.
  bool Exists(const std::string& xpath, const std::string& namespaceMap);
  bool Validate(const std::string& schemaUrl);
  bool IsSchemaBased();
  // target (may be null): the schema document; empty texts when there is
  // none.
  void GetSchema(TOraXML* target, std::string& schemaUrl, std::string& rootElement);

 protected:
  ~TOraXML() override;

 private:
  bool UnicodeEnvironment() const;
  void ReadIndicator();
  void* CreateFromText(std::string& bytes);
  void* CreateFromClob(const std::string& bytes);
  void* InstanceFromLob(TOraLob& lob);
  void TakeResult(void* instance);
  // Empties target for a result made from this document; false, target
  // null, when the document is null.
  bool ReadyResult(TOraXML& target);
  void OpenStream();
  void CloseStream();
  void CloseStreamQuietly();
  void ResetStream();
  // Up to count bytes of the stream into buffer; 0 at its end or for a
  // null value.
  uint64_t ReadStream(uint64_t count, void* buffer);
  void ReadFromStream();

  std::string FText;
  // The XML text stream's descriptor while a read is open.
  void* FXMLStream = nullptr;
};

// A collection: a VARRAY or nested table.  Element indexes are 0-based.
class TOraArray : public TOraObject {
  KX_DECLARE_CLASS(TOraArray, TOraObject)

 public:
  explicit TOraArray(TOraType* type) : TOraObject(type) {}
  static TSharedRef<TOraArray> Create(TOraType* type) { return TSharedRef<TOraArray>::Adopt(new TOraArray(type)); }

  void CheckType() override;
  void AllocObject() override;
  void AssignObject(TOraObject* source) override;
  virtual int32_t GetSize();
  void SetSize(int32_t count);
  int32_t AppendItem();
  bool ItemExists(int32_t index);
  void Clear();
  uint16_t GetItemType();
  bool GetItemIsNull(int32_t index);
  void SetItemIsNull(int32_t index, bool value);

  int32_t GetItemAsInteger(int32_t index);
  void SetItemAsInteger(int32_t index, int32_t value);
  int64_t GetItemAsLargeInt(int32_t index);
  void SetItemAsLargeInt(int32_t index, int64_t value);
  double GetItemAsFloat(int32_t index);
  void SetItemAsFloat(int32_t index, double value);
  std::string GetItemAsString(int32_t index);
  void SetItemAsString(int32_t index, const std::string& value);
  double GetItemAsDateTime(int32_t index);
  void SetItemAsDateTime(int32_t index, double value);
  TOraObject* GetItemAsObject(int32_t index);
  void SetItemAsObject(int32_t index, TOraObject* value);
  TOraRef* GetItemAsRef(int32_t index);
  TOraArray* GetItemAsArray(int32_t index);
  // LOB, timestamp and interval elements as child values (as the
  // attribute getters).  The setters write the element: a LOB is kept as
  // the element's child and its body goes to the server when the
  // collection is bound; a timestamp or interval is copied into the
  // element's descriptor (converted to the element's kind).  A null value
  // makes the element null.
  TOraLob* GetItemAsLob(int32_t index);
  void SetItemAsLob(int32_t index, TOraLob* value);
  TOraTimeStamp* GetItemAsTimeStamp(int32_t index);
  void SetItemAsTimeStamp(int32_t index, TOraTimeStamp* value);
  TOraInterval* GetItemAsInterval(int32_t index);
  void SetItemAsInterval(int32_t index, TOraInterval* value);

 protected:
  TAttribute& ElementAttr();
  void CheckIndex(int32_t index);
  // The element's slot and indicator; Value null when it does not exist.
  TObjLocation Element(int32_t index);
  void Assign(int32_t index, const void* element, const int16_t* indicator);
  void MarkNotNull();
  // Makes the child value (LOB, timestamp, interval) of an element that
  // has none yet, of the element's attribute attr.
  TSharedObject* NewItemChild(int32_t index, const TAttribute& attr);
  // Writes value into element, the timestamp or interval child of an
  // element; null (or a null value) makes the element null.
  void SetItemValue(int32_t index, TOraValueObject& element, TOraValueObject* value);
};

class TOraNestTable : public TOraArray {
  KX_DECLARE_CLASS(TOraNestTable, TOraArray)

 public:
  explicit TOraNestTable(TOraType* type) : TOraArray(type) {}
  static TSharedRef<TOraNestTable> Create(TOraType* type) {
    return TSharedRef<TOraNestTable>::Adopt(new TOraNestTable(type));
  }
  void CheckType() override;
  int32_t GetSize() override;
  void DeleteItem(int32_t index);
};

// An ANYDATA value: an instance whose contents are a value of any type,
// with the description of that type.  The contents are read through the
// call interface's ANYDATA routines on first use and kept until they are
// cleared; storing new contents makes a new instance (owned).  A value
// without an instance is NULL; an instance may hold NULL contents.
class TOraAnyData : public TOraObject {
  KX_DECLARE_CLASS(TOraAnyData, TOraObject)

 public:
  TOraAnyData(TOCISvcCtx* svcCtx, TOraType* type);
  static TSharedRef<TOraAnyData> Create(TOCISvcCtx* svcCtx, TOraType* type) {
    return TSharedRef<TOraAnyData>::Adopt(new TOraAnyData(svcCtx, type));
  }
  void CheckType() override;
  bool GetIsNull() override;
  // Clears the contents whatever the argument; the instance stays.
  void SetIsNull(bool value) override;
  // Checks type and context only: storing contents makes the instance.
  void AllocObject() override;
  void FreeObject(bool freeChildren) override;
  void AssignObject(TOraObject* source) override;
  void TakeInstance(void* instance) override;
  // Before a bind: a NULL value goes through a cell of its own, so that
  // what the bind makes there is not taken for contents; the indicator
  // cell reads -1 while the value is NULL.
  void** BindInstanceCell();
  void** BindIndicatorCell();
  // After an output bind: the instance the server's value came in.
  void TakeBoundInstance();

  // The engine data type of the contents; 0 for NULL contents.
  uint16_t GetValueType();
  // The call interface's type code of the contents; 0 for none.
  uint16_t GetValueTypeCode();
  // The full name of the contents' type (SCHEMA.NAME); empty for scalars.
  std::string GetValueTypeName();
  void SetValueType(uint16_t dataType);
  bool GetValueIsNull();

  double GetAsDateTime();
  void SetAsDateTime(double value);
  double GetAsFloat();
  void SetAsFloat(double value);
  int32_t GetAsInteger();
  void SetAsInteger(int32_t value);
  int64_t GetAsLargeInt();
  void SetAsLargeInt(int64_t value);
  std::string GetAsAnsiString();
  void SetAsAnsiString(const std::string& value);
  std::u16string GetAsWideString();
  void SetAsWideString(const std::u16string& value);
  // RAW contents.
  TBytes GetAsBytes();
  void SetAsBytes(const TBytes& value);
  // NUMBER contents from a NUMBER's 22 bytes (length byte first), kept
  // digit for digit; BINARY_DOUBLE contents.
  void SetAsNumber(const void* number);
  void SetAsBinaryDouble(double value);
  // The description and slot of scalar contents as TOraObject's readers
  // (ReadString, ReadFloat, ...) take them; null for NULL contents.
  const TAttribute* GetValueAttribute();
  const void* GetValueSlot();

  // Value objects over the contents, kept by this value until the
  // contents are cleared.
  TOraObject* GetAsObject();
  TOraRef* GetAsRef();
  TOraArray* GetAsArray();
  TOraLob* GetAsLob();
  TOraTimeStamp* GetAsTimeStamp();
  TOraInterval* GetAsInterval();
  // Contents copied from an object or timestamp.
  void SetAsObject(TOraObject* value);
  void SetAsTimeStamp(TOraTimeStamp* value);

  TVariant GetAsVariant();
  void SetAsVariant(const TVariant& value);

 protected:
  ~TOraAnyData() override;

 private:
  void ClearValue();
  void LoadValueInfo();
  void PrepareValue(uint16_t dataType, int32_t length, int32_t precision, int32_t scale,
                    const std::string& typeName);
  void StoreValue(void* value, void* tdo, int16_t indicator);
  // Contents of dataType written into a scratch slot by write.
  template <typename TWrite>
  void StoreScalar(uint16_t dataType, int32_t length, int32_t precision, int32_t scale, TWrite write);
  // The contents' slot as the object layer's readers take it.
  const void* ValueSlot();
  int16_t ValueIndValue() const;
  void FreeBindCell();

  std::unique_ptr<TAttribute> FValueAttribute;
  uint16_t FValueTypeCode = 0;
  void* FValuePtr = nullptr;
  TSharedRef<TSharedObject> FValueObject;
  std::vector<uint8_t> FValueBuffer;
  int16_t FValueIndicator = 0;
  int16_t* FValueIndicatorPtr = &FValueIndicator;
  void* FValueTDO = nullptr;
  // What a bind of a NULL value leaves behind.
  void* FBindCell = nullptr;
  int16_t FBindIndicator = -1;
  int16_t* FBindIndicatorPtr = nullptr;
};

// The sizes of the client-side object cache that values of the context's
// environment are pinned in: its environment's attributes 35 (maximum
// size) and 34 (optimal size), read and written as 32-bit integers,
// statuses checked with the context's error handle.  Direct mode keeps no
// object cache: its environment answers neither attribute, and the call's
// OCI_INVALID_HANDLE raises EOraError code 2.
int32_t GetObjectCacheMaxSize(TOCISvcCtx* svcCtx);
void SetObjectCacheMaxSize(TOCISvcCtx* svcCtx, int32_t value);
int32_t GetObjectCacheOptSize(TOCISvcCtx* svcCtx);
void SetObjectCacheOptSize(TOCISvcCtx* svcCtx, int32_t value);

// The value class of an engine data type (dtObject, dtReference, dtArray,
// dtTable, dtXML, dtAnyData) over a type; a new reference.
TSharedRef<TOraObject> CreateOraObjectValue(TOCISvcCtx* svcCtx, uint16_t dataType, TOraType* type);

}  // namespace kx
