/*
 * Describes Oracle object and collection types through the OCI describe calls and keeps them in
 * one process-wide cache. A request by name or TDO searches the cache for the service context; on
 * a miss a new type enters the cache, then reads its attributes, which may request further types
 * the same way. Each attribute read also extends the layout of the instance image and its
 * indicators. The cache holds plain pointers, so a type takes itself out when destroyed. The state
 * of a type tells Init whether to describe it again, fetch only its TDO, or do nothing.
 */
#include "oracle/objects/OraObjectTypes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraSQLInfo.h"
#include "oracle/objects/OraObjectsEngine.h"

namespace kx {

namespace {

// Attribute numbers of describe parameters (Oracle's published values).
constexpr uint32_t kTypeAttrDataSize = 1;
constexpr uint32_t kTypeAttrName = 4;
constexpr uint32_t kTypeAttrPrecision = 5;
constexpr uint32_t kTypeAttrScale = 6;
constexpr uint32_t kTypeAttrTypeName = 8;
constexpr uint32_t kTypeAttrSchemaName = 9;
constexpr uint32_t kTypeAttrCharsetForm = 32;
constexpr uint32_t kTypeAttrParam = 124;
constexpr uint32_t kTypeAttrTypeCode = 216;
constexpr uint32_t kTypeAttrCollectionTypeCode = 217;
constexpr uint32_t kTypeAttrCollectionElement = 227;
constexpr uint32_t kTypeAttrNumTypeAttrs = 228;
constexpr uint32_t kTypeAttrListTypeAttrs = 229;
constexpr uint32_t kTypeAttrNumElems = 234;
constexpr uint32_t kTypeAttrSupertypeSchema = 259;
constexpr uint32_t kTypeAttrSupertypeName = 260;
constexpr uint32_t kTypeAttrIsFinal = 279;
constexpr uint32_t kTypeAttrCharSize = 286;

constexpr uint8_t kDescribeByName = 1;
constexpr uint8_t kDescribeByPointer = 3;
constexpr uint8_t kDescribeTypeKind = 6;
constexpr uint16_t kTypeDurationSession = 10;
constexpr uint16_t kTypeVersion90 = 9000;
constexpr uint16_t kTypeVersion92 = 9200;
// Scale and precision at or below which a NUMBER attribute is a 32-bit
// integer (the process-wide integer precision).
constexpr int32_t kIntegerPrecision = 9;

// The engine data types held in 8-aligned slots of a client image.
bool AlignsTo8(const TAttribute& attr) {
  // The two range tests depend on the order of the dt constants. A plain NUMBER is also dtFloat,
  // but its subtype is 0, so it is not aligned.
  const uint16_t t = attr.DataType;
  return t == dtString || t == dtWideString || t == dtReference || t == dtArray || t == dtTable ||
         (t >= dtOraBlob && t <= dtCFile) || (t >= dtTimeStamp && t <= dtIntervalDS) ||
         (t == dtFloat && (attr.SubDataType == dtBinaryFloat || attr.SubDataType == dtBinaryDouble));
}

// Rounds up to the next multiple: 13 to 8 gives 20 / 8 * 8 = 16, and 16 stays 16. Meant for values
// of 0 and up.
int32_t RoundUp(int32_t value, int32_t to) { return (value + to - 1) / to * to; }

// Frees a describe handle whatever ends the scope.
class TDescribeHandleGuard {
 public:
  TDescribeHandleGuard(TOCI8API& api, void* handle) : FApi(api), FHandle(handle) {}
  ~TDescribeHandleGuard() {
    if (FHandle) FApi.OCIHandleFree(FHandle, OCI_HTYPE_DESCRIBE);
  }
  // A copy would free the same handle a second time.
  TDescribeHandleGuard(const TDescribeHandleGuard&) = delete;
  TDescribeHandleGuard& operator=(const TDescribeHandleGuard&) = delete;

 private:
  TOCI8API& FApi;
  void* FHandle;
};

// The slot stays empty until TOraType::Create makes the first type.
std::unique_ptr<TObjectTypes>& TypesSlot() {
  static std::unique_ptr<TObjectTypes> types;
  return types;
}
TForkRenewed<std::mutex> gTypesSlotLock;
std::mutex& TypesSlotLock() { return *gTypesSlotLock; }

// In a forked child: a new cache, made on the first type.  The inherited
// one holds the types of the parent's sessions, and its lock may be held
// by a thread of the parent; both are left as they are.
void RenewObjectTypes() {
  (void)TypesSlot().release();
  gTypesSlotLock.Renew();
}

std::unique_ptr<TObjectConstants>& ConstantsSlot() {
  static std::unique_ptr<TObjectConstants> constants;
  return constants;
}

void ObjectUnitInit() {
  auto constants = std::make_unique<TObjectConstants>();
  // -1 is the OCI indicator for null, so any part of this block can serve as the indicators of a
  // null instance.
  std::fill(std::begin(constants->NullIndicatorBlock), std::end(constants->NullIndicatorBlock), int16_t{-1});
  ConstantsSlot() = std::move(constants);
}

void ObjectUnitDone() {
  {
    // Types that outlive the cache are not harmed: their destructor finds no cache and skips the
    // removal.
    std::lock_guard lock(TypesSlotLock());
    TypesSlot().reset();
  }
  ConstantsSlot().reset();
}

// Without the SQL information object the part is returned unchanged, as in the two functions like
// this one.
std::string UnquoteTypePart(const std::string& part) {
  const TOCISQLInfo* info = GlobalOraSQLInfo();
  return info ? info->UnQuote(part) : part;
}

std::string QuoteTypePart(const std::string& part) {
  const TOCISQLInfo* info = GlobalOraSQLInfo();
  return info ? info->QuoteIfNeed(part) : part;
}

// Reads a numeric attribute of a parameter into a zeroed 32-bit cell, so a
// callee that writes one, two or four bytes reads the same.
uint32_t ParamNumber(TOCI8API& api, void* param, uint32_t attribute, void* errorHandle, int32_t& status) {
  uint32_t value = 0;
  status = api.OCIAttrGet(param, OCI_DTYPE_PARAM, &value, nullptr, attribute, errorHandle);
  return value;
}

}  // namespace

// Gives the form in which names are stored and compared: Describe stores it and FindType
// normalizes the name asked for in the same way.
std::string NormalizeTypeName(const std::string& name) {
  const TOCISQLInfo* info = GlobalOraSQLInfo();
  return info ? info->NormalizeName(name) : name;
}

const TObjectConstants& ObjectConstants() {
  // The constants are made on demand when a caller comes before the start-up step.
  if (!ConstantsSlot()) ObjectUnitInit();
  return *ConstantsSlot();
}

// Null before the first type is made and after the unit is done, so callers have to test it.
TObjectTypes* ObjectTypes() { return TypesSlot().get(); }

// ---- TOraType ----

TSharedRef<TOraType> TOraType::Create(TOCISvcCtx* svcCtx, const std::string& typeName) {
  auto type = TSharedRef<TOraType>::Adopt(new TOraType);
  type->SetSvcCtx(svcCtx);
  {
    std::lock_guard lock(TypesSlotLock());
    if (!TypesSlot()) TypesSlot() = std::make_unique<TObjectTypes>();
  }
  // The type enters the cache before it is described, so an attribute that refers back to it finds
  // it there and does not start describing it again without end. If Describe throws, the last
  // reference goes and the destructor takes the type out.
  ObjectTypes()->AddType(type.Get());
  type->Describe(svcCtx, typeName);
  return type;
}

TSharedRef<TOraType> TOraType::FindOrCreate(TOCISvcCtx* svcCtx, const std::string& typeName) {
  if (TObjectTypes* types = ObjectTypes()) {
    if (TOraType* found = types->FindType(svcCtx, typeName)) {
      auto ref = TSharedRef<TOraType>::Share(found);
      // A type met again while it is being described (a REF to itself) is
      // taken as it is.
      if (found->FDescribing) return ref;
      // A type that was detached or cleared is brought back through Init, which asks the server
      // for the TDO anyway, so the comparison below is not needed.
      if (found->State != TTypeState::tsInit) {
        found->Init(svcCtx);
        return ref;
      }
      // Each hit on a ready type asks the server for the TDO of the name again; a different TDO
      // means the type was dropped and created anew under the same name.
      void* tdo = found->TDOOfName(svcCtx);
      if (tdo == found->TDO) return ref;
      // The name stands for another type now: the cached one stays with
      // the values read as it.
      types->Replace(found);
      // The new type may already be cached, met through its TDO. FindTypeByTDO also returns
      // replaced types, so these are ruled out here.
      if (TOraType* same = types->FindTypeByTDO(svcCtx, tdo); same && !same->Replaced)
        return TSharedRef<TOraType>::Share(same);
    }
  }
  return Create(svcCtx, typeName);
}

TSharedRef<TOraType> TOraType::FindOrCreateByTDO(TOCISvcCtx* svcCtx, void* tdo) {
  TObjectTypes* types = ObjectTypes();
  if (!types) throw Exception(SObjSvcCtxNotDefined);
  // A replaced type can still match here, so a value made with the old TDO gets the description
  // that fits it. Only an unknown TDO costs a describe call to learn its name.
  if (TOraType* found = types->FindTypeByTDO(svcCtx, tdo)) return TSharedRef<TOraType>::Share(found);
  return FindOrCreate(svcCtx, types->GetTypeName(svcCtx, tdo));
}

TOraType::~TOraType() {
  if (TObjectTypes* types = ObjectTypes()) types->RemoveType(this);
}

void TOraType::SetSvcCtx(TOCISvcCtx* svcCtx) {
  if (svcCtx == FSvcCtx) return;
  FSvcCtx = svcCtx;
  // With a null context the last API table stays, so calls that need only the table still have it.
  if (svcCtx) FOCI8API = svcCtx->OCI8API;
}

bool TOraType::IsDirect() const { return FSvcCtx && FSvcCtx->Home && FSvcCtx->Home->IsDirect(); }

// Without a home the version is 0, and each version test then takes the branch for the oldest
// client.
uint16_t TOraType::ClientVersion() const { return FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0; }

// Cuts the link to the session only; attributes, sizes and the name stay for the values that still
// use the type.
void TOraType::Detach() {
  FSvcCtx = nullptr;
  TDO = nullptr;
}

void TOraType::Check(int32_t status) const {
  if (status != OCI_SUCCESS) FOCI8API->CheckOCIResult(status, FSvcCtx);
}

void TOraType::Init(TOCISvcCtx* svcCtx) {
  // Its name gives another type now: neither a new description nor a new
  // TDO would be this type's.
  if (Replaced && State != TTypeState::tsInit)
    throw Exception("Type " + Name + " was dropped and made again since this value was made");
  // A type in tsUnknown has lost its attributes and is described from its name. One in
  // tsDisconnected still has them and needs only a TDO that is valid in the new session.
  switch (State) {
    case TTypeState::tsUnknown: Describe(svcCtx, Name); break;
    case TTypeState::tsDisconnected: RefreshTDO(svcCtx); break;
    case TTypeState::tsInit: break;
  }
}

void TOraType::RefreshTDO(TOCISvcCtx* svcCtx) {
  if (!svcCtx) throw Exception(SObjSvcCtxNotDefined);
  SetSvcCtx(svcCtx);
  TDO = TDOOfName(svcCtx);
  // Set only after the lookup succeeded, so a name that is not found leaves the state as it was
  // and the next Init tries again.
  State = TTypeState::tsInit;
}

void* TOraType::TDOOfName(TOCISvcCtx* svcCtx) const {
  // The stored name is in SQL form, as in HR."Addr", while OCITypeByName takes the bare parts, so
  // it is split at the dot and each part loses its quotes. A name without a dot is passed with no
  // schema.
  const size_t dot = Name.find('.');
  const std::string schema = dot == std::string::npos ? std::string() : UnquoteTypePart(Name.substr(0, dot));
  const std::string name = UnquoteTypePart(dot == std::string::npos ? Name : Name.substr(dot + 1));
  TOCIText schemaText = StringToOCIText(schema, svcCtx->Unicode);
  TOCIText nameText = StringToOCIText(name, svcCtx->Unicode);
  void* tdo = nullptr;
  TOCI8API& api = *svcCtx->OCI8API;
  // The TDO is asked for with session duration, so it is not to be used beyond the session; Detach
  // clears it for that reason.
  const int32_t status =
      api.OCITypeByName(svcCtx->EnvHandle, svcCtx->ErrorHandle, svcCtx->Handle,
                        schema.empty() ? nullptr : schemaText.Ptr(), schema.empty() ? 0 : schemaText.Size(),
                        nameText.Ptr(), nameText.Size(), nullptr, 0, kTypeDurationSession, 0, &tdo);
  if (status != OCI_SUCCESS) api.CheckOCIResult(status, svcCtx);
  return tdo;
}

void* TOraType::DescribeParam(const std::string& name, void*& describeHandle) {
  TOCI8API& api = *FOCI8API;
  // The handle goes out through the reference as soon as it is allocated, so the caller can free
  // it even when a later call here throws. The returned parameter belongs to the handle and is
  // valid only while that lives.
  Check(api.OCIHandleAlloc(FSvcCtx->EnvHandle, &describeHandle, OCI_HTYPE_DESCRIBE, 0, nullptr));
  TOCIText text = StringToOCIText(name, FSvcCtx->Unicode);
  Check(api.OCIDescribeAny(FSvcCtx->Handle, FSvcCtx->ErrorHandle, const_cast<void*>(text.Ptr()), text.Size(),
                           kDescribeByName, 0, kDescribeTypeKind, describeHandle));
  void* param = nullptr;
  Check(api.OCIAttrGet(describeHandle, OCI_HTYPE_DESCRIBE, &param, nullptr, kTypeAttrParam, FSvcCtx->ErrorHandle));
  return param;
}

void TOraType::Describe(TOCISvcCtx* svcCtx, const std::string& typeName) {
  if (!svcCtx) throw Exception(SObjSvcCtxNotDefined);
  SetSvcCtx(svcCtx);
  ClearAttributes();
  DataSize = 0;
  // The object's own two-byte indicator comes first, so the indicator of the first attribute is at
  // offset 2.
  IndicatorSize = 2;
  Align8 = false;
  Name = NormalizeTypeName(typeName);
  RefreshTDO(svcCtx);
  // RefreshTDO has just set tsInit, but no attribute is read yet. The state goes back so that a
  // failure on the way leaves a type Init will describe afresh.
  State = TTypeState::tsUnknown;
  FDescribing = true;
  // Clears the mark on each way out, exceptions included; otherwise FindOrCreate would go on
  // handing out the type as one still being described.
  struct TDescribingReset {
    bool& Flag;
    ~TDescribingReset() { Flag = false; }
  } describingReset{FDescribing};

  TOCI8API& api = *FOCI8API;
  void* errorHandle = svcCtx->ErrorHandle;
  void* describeHandle = nullptr;
  TDescribeHandleGuard guard(api, nullptr);
  void* param = nullptr;
  try {
    // The guard below takes the handle by value and can be made only once it is known, so a
    // failure inside DescribeParam is cleaned up by hand.
    param = DescribeParam(Name, describeHandle);
  } catch (...) {
    if (describeHandle) api.OCIHandleFree(describeHandle, OCI_HTYPE_DESCRIBE);
    throw;
  }
  TDescribeHandleGuard freeDescribe(api, describeHandle);
  // A name given without its schema is completed with the schema the
  // server reports, so the type's own attributes find it under the full
  // name they give (a REF to itself).
  if (Name.find('.') == std::string::npos) {
    void* p = nullptr;
    uint32_t size = 0;
    // A failure here is not an error: the name then stays without a schema.
    if (api.OCIAttrGet(param, OCI_DTYPE_PARAM, &p, &size, kTypeAttrSchemaName, errorHandle) == OCI_SUCCESS && p &&
        size > 0)
      Name = QuoteTypePart(OCITextToString(p, size, svcCtx->Unicode)) + "." + Name;
  }

  int32_t status = 0;
  const auto typeCode = static_cast<uint16_t>(ParamNumber(api, param, kTypeAttrTypeCode, errorHandle, status));
  Check(status);
  // Clients before 9.0 are not asked for the attribute and their types count as final, which
  // decides below whether a nested object lies inside its owner's image.
  Final = ClientVersion() < kTypeVersion90 ||
          (ParamNumber(api, param, kTypeAttrIsFinal, errorHandle, status) & 0xFF) != 0;
  Check(status);
  const std::vector<int32_t> levels = ReadInheritanceLevels(param);
  TypeCode = typeCode;

  if (typeCode == kOraTcObject || typeCode == kOraTcOpaque) {
    DataType = dtObject;
    // Opaque types are handled as objects. These two system types get data types of their own,
    // told apart by the full name, so the schema has to be completed before this point.
    if (ClientVersion() >= kTypeVersion92) {
      if (Name == "SYS.XMLTYPE" || Name == "PUBLIC.XMLTYPE")
        DataType = dtXML;
      else if (Name == "SYS.ANYDATA" || Name == "PUBLIC.ANYDATA")
        DataType = dtAnyData;
    }
    Size = 0;
    const auto count =
        static_cast<uint16_t>(ParamNumber(api, param, kTypeAttrNumTypeAttrs, errorHandle, status) & 0xFFFF);
    Check(status);
    void* list = nullptr;
    Check(api.OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, kTypeAttrListTypeAttrs, errorHandle));
    bool aligned = false;
    // Parameter positions count from 1.
    for (uint32_t i = 1; i <= count; ++i) {
      void* attrParam = nullptr;
      Check(api.OCIParamGet(list, OCI_DTYPE_PARAM, errorHandle, &attrParam, i));
      // Each entry is the number of attributes down to some supertype, so the next attribute opens
      // a new level. With a supertype of 3 attributes, attribute 4 is the first of the subtype.
      const bool levelStart =
          std::any_of(levels.begin(), levels.end(), [i](int32_t n) { return static_cast<uint32_t>(n) + 1 == i; });
      try {
        // The call has to stand left of the ||: the other way round, attributes after the first
        // aligned one would be skipped. A new level is aligned only if an attribute before it was.
        aligned = DescribeAttribute(attrParam, levelStart && aligned) || aligned;
      } catch (...) {
        api.OCIDescriptorFree(attrParam, OCI_DTYPE_PARAM);
        throw;
      }
      api.OCIDescriptorFree(attrParam, OCI_DTYPE_PARAM);
    }
  } else if (typeCode == kOraTcNamedCollection) {
    const auto collectionCode =
        static_cast<uint16_t>(ParamNumber(api, param, kTypeAttrCollectionTypeCode, errorHandle, status) & 0xFFFF);
    Check(status);
    if (collectionCode == kOraTcVarray)
      DataType = dtArray;
    else if (collectionCode == kOraTcNestedTable)
      DataType = dtTable;
    else
      throw EAssertionFailed("Unknown collection type");
    void* element = nullptr;
    Check(api.OCIAttrGet(param, OCI_DTYPE_PARAM, &element, nullptr, kTypeAttrCollectionElement, errorHandle));
    // For a collection Size is the element limit the server reports, not a number of bytes.
    Size = static_cast<int32_t>(ParamNumber(api, element, kTypeAttrNumElems, errorHandle, status));
    Check(status);
    // A collection has one attribute, its element, described and laid out like an attribute of an
    // object.
    DescribeAttribute(element, false);
  } else {
    throw EAssertionFailed("Unknown type code");
  }
  // Reached only when all attributes are in place; from here FindTypeByTDO can return the type.
  State = TTypeState::tsInit;
}

// Gives the attribute counts of the supertypes, nearest first. For C under B under A, where A has
// 2 attributes and B has 5 with the inherited ones, the result is {5, 2}, and attributes 3 and 6
// start levels. A type without a supertype, or an older client, gives an empty list.
std::vector<int32_t> TOraType::ReadInheritanceLevels(void* typeParameter) {
  std::vector<int32_t> levels;
  if (ClientVersion() >= kTypeVersion90) ReadLevels(typeParameter, 0, levels);
  return levels;
}

void TOraType::ReadLevels(void* parameter, int32_t level, std::vector<int32_t>& levels) {
  TOCI8API& api = *FOCI8API;
  void* errorHandle = FSvcCtx->ErrorHandle;
  const bool unicode = FSvcCtx->Unicode;
  auto text = [&](uint32_t attribute) {
    void* p = nullptr;
    uint32_t size = 0;
    Check(api.OCIAttrGet(parameter, OCI_DTYPE_PARAM, &p, &size, attribute, errorHandle));
    return p ? OCITextToString(p, size, unicode) : std::string();
  };
  const std::string superName = text(kTypeAttrSupertypeName);
  if (superName.empty()) {
    // The depth is known only at the root, so the list gets its size here and the calls fill in
    // their places on the way back.
    levels.assign(static_cast<size_t>(level), 0);
    return;
  }
  const std::string superSchema = text(kTypeAttrSupertypeSchema);
  // DescribeParam takes the name in SQL form, so the parts are quoted where needed.
  const std::string full = QuoteTypePart(superSchema) + "." + QuoteTypePart(superName);
  void* describeHandle = nullptr;
  void* superParam = nullptr;
  try {
    superParam = DescribeParam(full, describeHandle);
  } catch (...) {
    if (describeHandle) api.OCIHandleFree(describeHandle, OCI_HTYPE_DESCRIBE);
    throw;
  }
  // The handle has to outlive the recursion, since the count is read from superParam after it
  // returns.
  TDescribeHandleGuard freeDescribe(api, describeHandle);
  ReadLevels(superParam, level + 1, levels);
  int32_t status = 0;
  levels[static_cast<size_t>(level)] =
      static_cast<int32_t>(ParamNumber(api, superParam, kTypeAttrNumTypeAttrs, errorHandle, status) & 0xFFFF);
  Check(status);
}

// Adds one attribute and places it behind those before it, so the calls must come in attribute
// order. Returns whether it was put on an 8-byte boundary by its own type or by alignNow.
bool TOraType::DescribeAttribute(void* parameter, bool alignNow) {
  TOCI8API& api = *FOCI8API;
  void* errorHandle = FSvcCtx->ErrorHandle;
  const bool unicode = FSvcCtx->Unicode;
  auto attr = std::make_unique<TAttribute>();
  attr->Owner = this;
  attr->AttributeNo = static_cast<uint16_t>(AttributeCount() + 1);
  {
    void* p = nullptr;
    uint32_t size = 0;
    const int32_t status = api.OCIAttrGet(parameter, OCI_DTYPE_PARAM, &p, &size, kTypeAttrName, errorHandle);
    attr->Name = status == OCI_SUCCESS && p ? OCITextToString(p, size, unicode) : std::string();
    // The element of a collection may have no name, and it gets a fixed one.
    if (attr->Name.empty()) attr->Name = "ELEMENT";
  }
  int32_t status = 0;
  const auto typeCode = static_cast<uint16_t>(ParamNumber(api, parameter, kTypeAttrTypeCode, errorHandle, status));
  Check(status);
  int32_t dataSize =
      static_cast<int32_t>(ParamNumber(api, parameter, kTypeAttrDataSize, errorHandle, status) & 0xFFFF);
  Check(status);
  bool national = false;
  int32_t precision = 0;
  int32_t scale = 0;
  std::string typeName;
  auto text = [&](uint32_t attribute) {
    void* p = nullptr;
    uint32_t size = 0;
    Check(api.OCIAttrGet(parameter, OCI_DTYPE_PARAM, &p, &size, attribute, errorHandle));
    return p ? OCITextToString(p, size, unicode) : std::string();
  };
  switch (typeCode) {
    case 1: case 9: case 96: case 286: case 287:
      if (ClientVersion() >= kTypeVersion90) {
        const auto charSize =
            static_cast<int32_t>(ParamNumber(api, parameter, kTypeAttrCharSize, errorHandle, status) & 0xFFFF);
        Check(status);
        // The length in characters takes the place of the size in bytes, since buffer sizes are
        // worked out from characters later. A client before 9.0 is not asked for it and keeps the
        // byte size.
        if (charSize > 0) dataSize = charSize;
        national = (ParamNumber(api, parameter, kTypeAttrCharsetForm, errorHandle, status) & 0xFF) == 2;
        Check(status);
      }
      break;
    case 2: case 7:
      precision = static_cast<int32_t>(ParamNumber(api, parameter, kTypeAttrPrecision, errorHandle, status) & 0xFF);
      Check(status);
      // The scale is a signed byte in the low bits: 129 becomes -127 and 254 becomes -2. Without
      // the cast a negative scale would read as a large positive one.
      scale = static_cast<int8_t>(ParamNumber(api, parameter, kTypeAttrScale, errorHandle, status) & 0xFF);
      Check(status);
      break;
    case 58: case 108: case 110: case 122: case 247: case 248: {
      const std::string schema = QuoteTypePart(text(kTypeAttrSchemaName));
      const std::string name = QuoteTypePart(text(kTypeAttrTypeName));
      // The full name is built in the form the cache uses, so a type met through an attribute is
      // found again under it.
      typeName = schema.empty() ? name : schema + "." + name;
      break;
    }
    case 112: case 288:
      if (ClientVersion() >= kTypeVersion90) {
        national = (ParamNumber(api, parameter, kTypeAttrCharsetForm, errorHandle, status) & 0xFF) == 2;
        Check(status);
      }
      break;
    default: break;
  }
  int32_t indicatorSize = 2;
  TAttribute* added = AddAttribute(std::move(attr));
  // This may describe the attribute's own type first, through FindOrCreate. If it throws, the
  // attribute is already in the list, but the state is still tsUnknown and the next Describe
  // clears the list.
  SetAttributeType(*added, typeCode, national, dataSize, precision, scale, typeName, indicatorSize);

  // The layout of a client image: direct mode keeps its own images, and
  // its slots follow each other unaligned.
  bool aligned = false;
  if (!IsDirect()) {
    // A string after a single NUMBER, which takes 22 bytes, moves from 22 to offset 24, and the
    // image then ends at 32. In direct mode it stays at 22.
    if (alignNow || AlignsTo8(*added)) {
      DataSize = static_cast<uint16_t>(RoundUp(DataSize, 8));
      Align8 = true;
      aligned = true;
    }
    if (added->DataType == dtObject) {
      if (auto* nested = static_cast<TOraType*>(added->ObjectType())) {
        // A nested object aligns by its type: to 4 when the type is not final, to 8 when a final
        // one holds aligned slots itself. Neither counts in the return value, so on its own it
        // does not make the next inheritance level align.
        if (!nested->Final) {
          DataSize = static_cast<uint16_t>(RoundUp(DataSize, 4));
          Align8 = true;
        } else if (nested->Align8) {
          DataSize = static_cast<uint16_t>(RoundUp(DataSize, 8));
          Align8 = true;
        }
      }
    }
  }
  // The offset is taken only after the rounding above. Indicators are packed without gaps: after a
  // NUMBER at 2, a final nested object with two scalar attributes starts at 4 and takes 6, so the
  // next one is at 10.
  added->Offset = DataSize;
  DataSize = static_cast<uint16_t>(DataSize + added->Size);
  added->IndicatorOffset = IndicatorSize;
  IndicatorSize = static_cast<uint16_t>(IndicatorSize + indicatorSize);
  return aligned;
}

void TOraType::SetAttributeType(TAttribute& attr, uint16_t typeCode, bool national, int32_t charSize,
                                int32_t precision, int32_t scale, const std::string& typeName,
                                int32_t& indicatorSize) {
  // For each type code this sets two sizes: Size is the room the slot takes in the image, DataSize
  // the room of the value in the engine's data type. A NUMBER has 22 bytes in the image and 4 or 8
  // as a value.
  const bool wide = FSvcCtx && FSvcCtx->Unicode;
  const bool useUnicode = FSvcCtx && FSvcCtx->UseUnicode;
  indicatorSize = 2;
  attr.Fixed = typeCode == 96 || typeCode == 286;
  auto set = [&](uint16_t dataType, uint16_t subType, int32_t length, int32_t dataSize, int32_t size) {
    attr.DataType = dataType;
    attr.SubDataType = subType;
    attr.Length = static_cast<uint16_t>(length);
    attr.DataSize = dataSize;
    attr.Size = size;
  };
  auto needVersion9 = [&] {
    if (ClientVersion() < kTypeVersion90) throw Exception(SObjDataTypeNotSupported);
  };
  switch (typeCode) {
    case 1: case 9: case 96: case 286: case 287: {
      // The image holds an 8-byte slot whatever the length, and DataSize leaves room for the
      // terminator: 10 characters need 11 bytes, or 22 when wide.
      const uint16_t dataType = wide ? dtWideString : dtString;
      uint16_t subType = dataType;
      if (national || typeCode == 286 || typeCode == 287) subType = wide ? dtNWideString : dtNString;
      set(dataType, subType, charSize, wide ? 2 * charSize + 2 : charSize + 1, 8);
      break;
    }
    case 2: case 3: case 7: {
      // Nine digits reach 999,999,999 and fit 32 bits, while ten may not. So NUMBER(9) becomes an
      // integer, and NUMBER(10) or NUMBER(9,2) a float.
      const bool integer = scale == 0 && precision <= kIntegerPrecision;
      set(integer ? dtInt32 : dtFloat, 0, precision, integer ? 4 : 8, 22);
      attr.Scale = static_cast<uint16_t>(scale < 0 ? -scale : scale);
      break;
    }
    case 4: case 22: set(dtFloat, 0, 0, 8, 22); break;
    case 12: set(dtDateTime, 0, 0, 8, 8); break;
    case 23: set(dtUInt8, 0, 0, 1, 1); break;
    case 25: set(dtUInt16, 0, 0, 2, 2); break;
    case 26: set(dtUInt32, 0, 0, 4, 4); break;
    case 27: set(dtInt8, 0, 0, 1, 1); break;
    case 28: set(dtInt16, 0, 0, 2, 2); break;
    case 29: set(dtInt32, 0, 0, 4, 4); break;
    // Raw bytes are held as hexadecimal text, two characters a byte: RAW(16) gives a length of 32
    // and a buffer of 33.
    case 95: set(dtString, 0, 2 * charSize, 2 * charSize + 1, 8); break;
    // The image holds four bytes, but the value is widened to an 8-byte float; AlignsTo8 knows
    // both binary kinds by their subtype.
    case 100: set(dtFloat, dtBinaryFloat, 0, 8, 4); break;
    case 101: set(dtFloat, dtBinaryDouble, 0, 8, 8); break;
    case 112: case 288: {
      // The choice follows UseUnicode here, not the Unicode setting that strings follow. The
      // dtNClob subtype is what later marks the LOB as national.
      const uint16_t dataType = useUnicode ? dtWideOraClob : dtOraClob;
      set(dataType, national || typeCode == 288 ? dtNClob : dataType, 0, 8, 8);
      break;
    }
    case 113: set(dtOraBlob, 0, 0, 8, 8); break;
    case 114: set(dtBFile, 0, 0, 8, 8); break;
    case 115: set(dtCFile, 0, 0, 8, 8); break;
    case 187: needVersion9(); set(dtTimeStamp, 0, 0, 8, 8); break;
    case 188: needVersion9(); set(dtTimeStampTZ, 0, 0, 8, 8); break;
    case 232: needVersion9(); set(dtTimeStampLTZ, 0, 0, 8, 8); break;
    case 189: needVersion9(); set(dtIntervalYM, 0, 0, 8, 8); break;
    case 190: needVersion9(); set(dtIntervalDS, 0, 0, 8, 8); break;
    case 108: case 110: case 58: case 122: case 247: case 248: {
      TOraType* nested = nullptr;
      if (!typeName.empty()) {
        // The nested type is described here if it is not cached yet. nested is used after this
        // reference is gone, so it relies on the attribute holding the type.
        TSharedRef<TOraType> found = FindOrCreate(FSvcCtx, typeName);
        attr.SetObjectType(found.Get());
        nested = found.Get();
      }
      if (typeCode == 108) {
        // A final type cannot have subtypes, so its size is fixed and its image lies inside the
        // owner's with all its indicators. With aligned slots the size is rounded to 4: a string
        // and a NUMBER make 30, which becomes 32. Otherwise the attribute gets a slot of 8 and a
        // single indicator.
        if (nested && nested->Final) {
          int32_t size = nested->DataSize;
          if (!IsDirect() && nested->Align8) size = RoundUp(size, 4);
          set(dtObject, 0, 0, 8, size);
          indicatorSize = nested->IndicatorSize;
        } else {
          set(dtObject, 0, 0, 8, 8);
        }
      } else if (typeCode == 110) {
        set(dtReference, 0, 0, 8, 8);
      } else {
        // These codes do not tell the data type by themselves; it comes from the described type,
        // such as dtArray or dtTable for a collection, so a missing type name is an error.
        if (!nested) throw EAssertionFailed(SObjUnknownDataType);
        set(static_cast<uint16_t>(nested->DataType), 0, 0, 8, 8);
      }
      break;
    }
    default: throw EAssertionFailed(SObjUnknownDataType);
  }
}

// ---- TObjectTypes ----

void TObjectTypes::AddType(TOraType* type) {
  std::lock_guard lock(FLock);
  // No reference is added: the cache does not keep a type alive.
  FItems.push_back(type);
}

void TObjectTypes::RemoveType(TOraType* type) {
  std::lock_guard lock(FLock);
  const auto it = std::find(FItems.begin(), FItems.end(), type);
  if (it != FItems.end()) FItems.erase(it);
}

int32_t TObjectTypes::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

TOraType* TObjectTypes::FindType(TOCISvcCtx* svcCtx, const std::string& typeName) {
  // The search is limited to one service context, since a TDO belongs to its session, and passes
  // over replaced types, whose name now stands for another one.
  const std::string name = NormalizeTypeName(typeName);
  std::lock_guard lock(FLock);
  for (TOraType* type : FItems)
    if (type->SvcCtx() == svcCtx && !type->Replaced && type->Name == name) return type;
  return nullptr;
}

TOraType* TObjectTypes::FindTypeByTDO(TOCISvcCtx* svcCtx, void* tdo) {
  // Detached types have a null TDO, so a null must not be looked up. Types still being described
  // are not in tsInit and do not match either.
  if (!tdo) return nullptr;
  std::lock_guard lock(FLock);
  for (TOraType* type : FItems)
    if (type->SvcCtx() == svcCtx && type->State == TTypeState::tsInit && type->TDO == tdo) return type;
  return nullptr;
}

void TObjectTypes::Replace(TOraType* type) {
  std::lock_guard lock(FLock);
  type->Replaced = true;
}

void TObjectTypes::ClearTypes(TOCISvcCtx* svcCtx, bool detachOnly) {
  std::lock_guard lock(FLock);
  // Works on a copy because releasing a type can destroy it, and its destructor comes back into
  // RemoveType, which erases it from FItems while this function still holds the lock.
  std::vector<TOraType*> own;
  for (TOraType* type : FItems)
    if (type->SvcCtx() == svcCtx) own.push_back(type);
  if (detachOnly) {
    for (TOraType* type : own) {
      // The descriptions survive, so Init has only to fetch a TDO from the next session.
      type->State = TTypeState::tsDisconnected;
      type->Detach();
    }
    return;
  }
  for (TOraType* type : own) {
    type->State = TTypeState::tsUnknown;
    // This reference keeps each type alive while the attributes that refer to it are cleared in
    // the next loop.
    type->AddRef();
  }
  // Types that refer to themselves or to each other hold one another through their attributes;
  // clearing these breaks the cycles, and the counts below then show only outside holders.
  for (TOraType* type : own) type->ClearAttributes();
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    TOraType* type = *it;
    // A count of 1 is the reference added above, so Release destroys the type and it must not be
    // touched again. With a higher count values still use it; it is detached and, being tsUnknown,
    // described by name at the next Init.
    if (type->RefCount() < 2) {
      type->Release();
    } else {
      type->Release();
      type->Detach();
    }
  }
}

std::string TObjectTypes::GetTypeName(TOCISvcCtx* svcCtx, void* tdo) {
  if (!svcCtx) throw Exception(SObjSvcCtxNotDefined);
  TOCI8API& api = *svcCtx->OCI8API;
  auto check = [&](int32_t status) {
    if (status != OCI_SUCCESS) api.CheckOCIResult(status, svcCtx);
  };
  void* describeHandle = nullptr;
  check(api.OCIHandleAlloc(svcCtx->EnvHandle, &describeHandle, OCI_HTYPE_DESCRIBE, 0, nullptr));
  TDescribeHandleGuard guard(api, describeHandle);
  // Here the TDO itself is passed as the object to describe, so it has no length.
  check(api.OCIDescribeAny(svcCtx->Handle, svcCtx->ErrorHandle, tdo, 0, kDescribeByPointer, 0, kDescribeTypeKind,
                           describeHandle));
  void* param = nullptr;
  check(api.OCIAttrGet(describeHandle, OCI_HTYPE_DESCRIBE, &param, nullptr, kTypeAttrParam, svcCtx->ErrorHandle));
  auto text = [&](uint32_t attribute) {
    void* p = nullptr;
    uint32_t size = 0;
    check(api.OCIAttrGet(param, OCI_DTYPE_PARAM, &p, &size, attribute, svcCtx->ErrorHandle));
    return p ? OCITextToString(p, size, svcCtx->Unicode) : std::string();
  };
  // Both parts are quoted where needed, so the result can go straight to FindOrCreate and on to
  // DescribeParam.
  const std::string name = QuoteTypePart(text(kTypeAttrName));
  const std::string schema = QuoteTypePart(text(kTypeAttrSchemaName));
  return schema + "." + name;
}

// ---- start-up ----

namespace {
// Each step has a name, an action for the start and one for the end. The fork step only registers
// RenewObjectTypes for child processes and has nothing to undo.
const TStartupStep kOraObjectsSteps[] = {
    {"oraobjects.constants", ObjectUnitInit, ObjectUnitDone},
    // A forked child's own cache of types.
    {"oraobjects.fork", [] { AddForkFollowUp(RenewObjectTypes); }, nullptr},
    {"oraobjects.engine-layer", RegisterOraObjectLayer, UnregisterOraObjectLayer},
};
}  // namespace

// The span refers to a static array, so it stays valid for as long as the program runs.
std::span<const TStartupStep> OraObjectsStartupSteps() { return kOraObjectsSteps; }

}  // namespace kx
