// Type descriptors: the type description and layout parsers, the describe
// attributes, the service context's type cache and the dictionary source.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraCharset.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// Offsets of the type description's head (fixed by the server's pickler
// package): UB4 at 0, version byte at 5, signed UB2 count at 8, opaque mark
// at 10, UB4 distance at 14, attribute codes from 18.
constexpr size_t kShapeVersionAt = 5;
constexpr size_t kShapeCountAt = 8;
constexpr size_t kShapeOpaqueAt = 10;
constexpr size_t kShapeDistanceAt = 14;
constexpr size_t kShapeCodesAt = 18;
constexpr uint8_t kShapeOpaqueMark = 0xFF;

// Embedded objects nested deeper than this are refused.
constexpr int kShapeMaxDepth = 64;

constexpr int32_t kShapeUnsupportedCode = 3115;
constexpr int32_t kTypeNotFoundCode = 4043;

// Describe attribute codes of types and their attributes.
constexpr uint32_t kTypeAttrTypeCode = 216;
constexpr uint32_t kTypeAttrCollectionTypeCode = 217;
constexpr uint32_t kTypeAttrElement = 227;
constexpr uint32_t kTypeAttrNumTypeAttrs = 228;
constexpr uint32_t kTypeAttrListTypeAttrs = 229;
constexpr uint32_t kTypeAttrNumElements = 234;
constexpr uint32_t kTypeAttrSupertypeSchema = 259;
constexpr uint32_t kTypeAttrSupertypeName = 260;
constexpr uint32_t kTypeAttrIsFinal = 279;

template <class T>
int32_t WriteTypeAttr(void* value, uint32_t* size, T number) {
  if (value) std::memcpy(value, &number, sizeof number);
  if (size) *size = sizeof number;
  return OCI_SUCCESS;
}

int32_t WriteTypeHandle(void* value, uint32_t* size, TNetHandle* handle) {
  void* pointer = handle ? handle->AsHandle() : nullptr;
  return WriteTypeAttr(value, size, pointer);
}

// The type description gives a text attribute's length in bytes only;
// the dictionary's CHAR_USED says what the declared length counts.  Bytes
// ("B"): the declared length is that byte length.  Characters ("C"): the
// parser's byte length over the widest character stands.  National text
// always counts characters.
void ApplyLengthSemantics(TNetAttributeDescriptor& attr, const std::string& charUsed) {
  const uint16_t code = attr.TypeCode;
  if ((code != kNetTcChar && code != kNetTcVarchar2 && code != kNetTcVarchar) || attr.CharsetForm == 2) return;
  if (charUsed == "B") {
    attr.CharSize = static_cast<uint16_t>(std::min<uint32_t>(attr.DataSize, UINT16_MAX));
    attr.CharUsed = 0;
  } else if (charUsed == "C") {
    attr.CharUsed = 1;
  }
}

std::string TypeKey(const std::string& schema, const std::string& name) {
  return schema.empty() ? name : schema + "." + name;
}

// Reads a whole type description; `r` stays at the attribute codes' end.
class TShapeParser {
 public:
  TShapeParser(TNetTypeDescriptor& type, std::span<const uint8_t> bytes, uint16_t serverCharsetId)
      : FType(type), FReader(bytes), FServerCharsetId(serverCharsetId) {}

  // An attribute, null at an end code.
  std::unique_ptr<TNetAttributeDescriptor> ReadOne() {
    uint8_t code = FReader.ReadUB1();
    for (;;) {
      if (code == 43) {
        code = FReader.ReadUB1();
      } else if (code == 44) {
        FReader.ReadUB1();
        code = FReader.ReadUB1();
      } else {
        break;
      }
    }
    if (code == 40 || code == 42) return nullptr;
    auto attr = std::make_unique<TNetAttributeDescriptor>(&FType);
    attr->StorageSize = -1;
    auto set = [&](uint16_t dataType, uint16_t typeCode, uint32_t dataSize) {
      attr->DataType = dataType;
      attr->TypeCode = typeCode;
      attr->DataSize = dataSize;
    };
    switch (code) {
      case 1:
      case 7: ReadText(*attr, code == 1 ? kNetTcChar : kNetTcVarchar2); break;
      case 2: set(kNetTcDate, kNetTcDate, 8); break;
      case 3:
      case 4:
      case 6:
        set(kNetTcNumber, kNetTcNumber, kNetNumberSlotSize);
        attr->Precision = FReader.ReadUB1();
        attr->Scale = static_cast<int8_t>(FReader.ReadUB1());
        break;
      case 5:
        set(kNetTcFloat, kNetTcFloat, 8);
        attr->Precision = FReader.ReadUB1();
        attr->StorageSize = kNetNumberSlotSize;
        break;
      case 8: set(kNetTcInteger, kNetTcInteger, 4); break;
      case 9: set(kNetTcRef, kNetTcRef, 8); break;
      case 19:
        set(kNetTcRaw, kNetTcRaw, FReader.ReadUB2());
        attr->StorageSize = kNetHandleSlotSize;
        break;
      case 21:
      case 23:
      case 33:
        set(code == 21 ? kNetTcTimestamp : code == 23 ? kNetTcTimestampTZ : kNetTcTimestampLTZ,
            code == 21 ? kNetTcTimestamp : code == 23 ? kNetTcTimestampTZ : kNetTcTimestampLTZ, 8);
        attr->FsPrecision = FReader.ReadUB1();
        break;
      case 24: {
        const uint8_t kind = FReader.ReadUB1();
        const uint16_t tc = kind == 7 ? kNetTcIntervalYM : kNetTcIntervalDS;
        set(tc, tc, 8);
        attr->Precision = FReader.ReadUB1();
        attr->FsPrecision = FReader.ReadUB1();
        break;
      }
      case 27: {
        FReader.ReadUB4();
        const uint8_t kind = FReader.ReadUB1();
        switch (kind) {
          case 58: set(kNetTcOpaque, kNetTcOpaque, 8); break;
          case 250: set(kNetTcRef, kNetTcObject, 8); break;
          case 251: set(kNetTcObject, kNetTcCollection, 8); break;
          default: set(kNetTcObject, kNetTcObject, 8); break;
        }
        attr->NamedTypeFlag = 1;
        break;
      }
      case 28: {
        ElementAt = FReader.ReadUB4();
        const uint32_t maxCount = FReader.ReadUB4();
        const uint8_t kind = FReader.ReadUB1();
        const uint16_t tc = kind == 3 ? kNetTcVarray : kNetTcNestedTable;
        set(tc, tc, 8);
        attr->ElementMaxCount = static_cast<int32_t>(std::min<uint32_t>(maxCount, INT32_MAX));
        break;
      }
      case 29: set(kNetTcClob, kNetTcClob, 8); break;
      case 30: set(kNetTcBlob, kNetTcBlob, 8); break;
      case 31: set(kNetTcBfile, kNetTcBfile, 8); break;
      case 37: set(kNetTcBinaryFloat, kNetTcBinaryFloat, 4); break;
      case 39:
        set(kNetTcObject, kNetTcObject, 8);
        attr->StorageSize = 0;
        break;
      case 45: set(kNetTcBinaryDouble, kNetTcBinaryDouble, 8); break;
      default: RaiseDBError(kShapeUnsupportedCode, "Unsupported data type");
    }
    if (attr->StorageSize == -1) attr->StorageSize = static_cast<int32_t>(attr->DataSize);
    return attr;
  }

  TNetImageReader& Reader() { return FReader; }

  // The last collection entry's element position: where in the
  // description the element's own entry starts.  Servers write the element
  // right after the collection entry or after the list's end code; a
  // position outside the codes (0) says only that it follows the end code.
  uint32_t ElementAt = 0;

 private:
  void ReadText(TNetAttributeDescriptor& attr, uint16_t typeCode) {
    attr.DataType = typeCode;
    attr.DataSize = FReader.ReadUB2();
    const uint8_t form = FReader.ReadUB1() & 0x7F;
    attr.CharsetId = FReader.ReadUB2();
    attr.CharsetForm = form;
    attr.StorageSize = kNetHandleSlotSize;
    if (form == 2) {
      attr.TypeCode = typeCode == kNetTcChar ? kNetTcNChar : kNetTcNVarchar2;
      attr.CharUsed = 1;
      attr.CharSize = static_cast<uint16_t>(attr.DataSize / 2);
    } else {
      attr.TypeCode = typeCode;
      attr.CharUsed = 0;
      const int32_t perChar = OraCharsetMaxCharSize(attr.CharsetId ? attr.CharsetId : FServerCharsetId);
      attr.CharSize = static_cast<uint16_t>(attr.DataSize / static_cast<uint32_t>(std::max(perChar, 1)));
    }
  }

  TNetTypeDescriptor& FType;
  TNetImageReader FReader;
  uint16_t FServerCharsetId;
};

}  // namespace

// ---- TNetAttributeDescriptor

int32_t TNetAttributeDescriptor::GetAttr(void* value, uint32_t* size, uint32_t attribute,
                                         TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrTypeName:
      if (!NamedType() && EmbeddedName.empty()) return OCI_ERROR;
      return ReturnText(Environment(), value, size, NamedType() ? NamedType()->Name : EmbeddedName);
    case kNetAttrSchemaName:
      if (!NamedType() && EmbeddedName.empty()) return OCI_ERROR;
      return ReturnText(Environment(), value, size, NamedType() ? NamedType()->Schema : EmbeddedSchema);
    case kTypeAttrTypeCode:
      return WriteTypeAttr(value, size, TypeCode);
    case kTypeAttrNumElements:
      return WriteTypeAttr(value, size, ElementMaxCount);
    default:
      return TNetParamDescriptor::GetAttr(value, size, attribute, errorHandle);
  }
}

// ---- TNetTypeDescriptor

TNetTypeDescriptor::TNetTypeDescriptor(TNetServiceContext* context, std::string schema, std::string name)
    : TNetHandle(context), Schema(std::move(schema)), Name(std::move(name)), FContext(context) {}

TNetTypeDescriptor::TNetTypeDescriptor(TNetServiceContext* context, TBytes oid)
    : TNetHandle(context), Oid(std::move(oid)), FContext(context) {}

TNetTypeDescriptor::~TNetTypeDescriptor() = default;

int32_t TNetTypeDescriptor::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrName: return ReturnText(Environment(), value, size, Name);
    case kNetAttrSchemaName: return ReturnText(Environment(), value, size, Schema);
    case kTypeAttrTypeCode: return WriteTypeAttr(value, size, Kind);
    case kTypeAttrCollectionTypeCode:
      return WriteTypeAttr(value, size, static_cast<int32_t>(FElement ? FElement->DataType : 0));
    case kTypeAttrElement: return WriteTypeHandle(value, size, FElement.get());
    case kTypeAttrNumTypeAttrs: return WriteTypeAttr(value, size, static_cast<int32_t>(FTopLevel.size()));
    case kTypeAttrListTypeAttrs: return WriteTypeHandle(value, size, this);
    case kTypeAttrSupertypeSchema: return ReturnText(Environment(), value, size, SuperSchema);
    case kTypeAttrSupertypeName: return ReturnText(Environment(), value, size, SuperName);
    case kTypeAttrIsFinal: return WriteTypeAttr(value, size, static_cast<int32_t>((Flags & kNetTypeNotFinal) ? 0 : 1));
    default: return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetTypeDescriptor::GetParam(TNetErrorHandle*, void** descriptor, uint32_t position) {
  if (position < 1 || position > FTopLevel.size()) {
    if (descriptor) *descriptor = nullptr;
    return OCI_NO_DATA;
  }
  if (descriptor) *descriptor = FTopLevel[position - 1]->AsHandle();
  return OCI_SUCCESS;
}

void TNetTypeDescriptor::ParseShape(std::span<const uint8_t> description) {
  const uint16_t serverCharset = FContext ? FContext->Charsets.GetServerCharsetId() : 0;
  if (description.size() < kShapeCodesAt) RaiseNetError(kNetImageShort);
  TShapeParser parser(*this, description, serverCharset);
  TNetImageReader& r = parser.Reader();
  r.Seek(kShapeCodesAt);
  const uint8_t version = description[kShapeVersionAt];
  const auto count = static_cast<int16_t>(description[kShapeCountAt] << 8 | description[kShapeCountAt + 1]);
  if (description[kShapeOpaqueAt] == kShapeOpaqueMark) Flags |= kNetTypeOpaqueMark;
  uint32_t distance = 0;
  for (size_t k = 0; k < 4; ++k) distance = distance << 8 | description[kShapeDistanceAt + k];

  std::unique_ptr<TNetAttributeDescriptor> element;
  if (!FHasLists) {
    FHasLists = true;
    // Members of an inline embedded object follow it, up to their own end
    // code, in the flattened list only.
    struct TOpen {
      size_t Index;
    };
    std::vector<TOpen> open;
    for (;;) {
      std::unique_ptr<TNetAttributeDescriptor> attr = parser.ReadOne();
      if (!attr) {
        if (open.empty()) break;
        FAll[open.back().Index]->EmbeddedCount = static_cast<int32_t>(FAll.size() - open.back().Index - 1);
        open.pop_back();
        continue;
      }
      const bool embedded = attr->DataType == kNetTcObject && attr->TypeCode == kNetTcObject && !attr->NamedTypeFlag;
      const bool collection = attr->DataType == kNetTcVarray || attr->DataType == kNetTcNestedTable;
      if (open.empty()) FTopLevel.push_back(attr.get());
      FAll.push_back(std::move(attr));
      // A collection's element written right behind its entry is no
      // attribute of its own.
      if (collection && open.empty() && FTopLevel.size() == 1 && !element &&
          parser.ElementAt == r.Position())
        element = parser.ReadOne();
      if (embedded) {
        if (open.size() >= static_cast<size_t>(kShapeMaxDepth))
          RaiseDBError(kShapeUnsupportedCode, "Unsupported data type");
        open.push_back({FAll.size() - 1});
      }
    }
    Kind = kNetKindObject;
  }
  if (FTopLevel.size() == 1) {
    TNetAttributeDescriptor* only = FTopLevel[0];
    if (only->DataType == kNetTcOpaque && (Flags & kNetTypeOpaqueMark)) {
      Kind = kNetKindOpaque;
      FTopLevel.clear();
    } else if (only->DataType == kNetTcVarray || only->DataType == kNetTcNestedTable) {
      Kind = kNetKindCollection;
      if (!element) {
        if (parser.ElementAt >= kShapeCodesAt && parser.ElementAt < description.size()) r.Seek(parser.ElementAt);
        element = parser.ReadOne();
      }
      FElement = std::move(element);
      if (!FElement) RaiseDBError(kShapeUnsupportedCode, "Unsupported data type");
      FElement->DataType = only->DataType;
      FElement->ElementMaxCount = only->ElementMaxCount;
      FTopLevel.clear();
      FAll.clear();
    }
  }
  if (version >= 3) {
    const int64_t at = static_cast<int64_t>(kShapeOpaqueAt + 1) + distance + 2 + 2 * static_cast<int64_t>(count);
    if (at < 0 || at > static_cast<int64_t>(description.size())) RaiseNetError(kNetImageShort);
    r.Seek(static_cast<size_t>(at));
    if (r.ReadUB1() & 0x01) Flags |= kNetTypeNotFinal;
    if (r.ReadUB1() != 1) Flags |= kNetTypeNeedsPrefix;
  }
}

void TNetTypeDescriptor::ParseLayout(std::span<const uint8_t> layout) {
  TNetImageReader r(layout);
  r.ReadUB4();
  r.ReadUB4();
  int64_t offset = 0;
  for (const auto& attr : FAll) {
    attr->StorageOffset = static_cast<int32_t>(offset);
    offset += std::max(attr->StorageSize, 0);
  }
  InstanceSize = static_cast<int32_t>(offset);
}

int32_t TNetTypeDescriptor::IndexOfAttribute(std::string_view name) const {
  for (size_t i = 0; i < FAll.size(); ++i)
    if (FAll[i]->Name == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t TNetTypeDescriptor::IndexOf(const TNetAttributeDescriptor* attr) const {
  for (size_t i = 0; i < FAll.size(); ++i)
    if (FAll[i].get() == attr) return static_cast<int32_t>(i);
  return -1;
}

// ---- TNetTypeCache

TNetTypeCache::TNetTypeCache(TNetServiceContext* context, std::unique_ptr<TNetTypeSource> source)
    : FContext(context), FSource(std::move(source)) {}

TNetTypeCache::~TNetTypeCache() = default;

TNetTypeSource& TNetTypeCache::Source() {
  if (!FSource) FSource = CreateDictionaryTypeSource(*FContext);
  return *FSource;
}

void TNetTypeCache::LoadShape(TNetTypeDescriptor& type, bool namesKnown) {
  if (!namesKnown) {
    const TNetTypeNames names = Source().LoadNames(type.Oid);
    type.Schema = names.Schema;
    type.Name = names.Name;
    type.SuperSchema = names.SuperSchema;
    type.SuperName = names.SuperName;
  }
  const TNetTypeShape shape = Source().GetTypeShape(type.Schema, type.Name);
  // A type asked for by name is an object that does not exist; one the
  // dictionary named for an OID is a type its shape query did not find.
  if (shape.Result != 0 && namesKnown)
    RaiseDBError(kTypeNotFoundCode, "Object " + type.Schema + "." + type.Name + " does not exist.");
  if (shape.Result != 0) RaiseDBError(kTypeNotFoundCode, "Type " + type.Schema + "." + type.Name + " not found");
  type.Oid = shape.Oid;
  type.Oid.resize(16);
  type.Version = shape.Version;
  type.ParseShape(shape.Description);
  type.ParseLayout(shape.Layout);
  if (namesKnown) {
    const TNetTypeNames names = Source().LoadNames(type.Oid);
    type.Schema = names.Schema;
    type.Name = names.Name;
    type.SuperSchema = names.SuperSchema;
    type.SuperName = names.SuperName;
  }
}

namespace {

bool IsNamedTypeCode(uint16_t code) {
  return code == kNetTcOpaque || code == kNetTcObject || code == kNetTcRef || code == kNetTcCollection;
}

}  // namespace

void TNetTypeCache::ApplyAttributeRow(const TNetTypeDescriptor& type, TNetAttributeDescriptor& attr,
                                      const TNetTypeAttrRow& row, int32_t depth) {
  attr.Name = row.Name;
  ApplyLengthSemantics(attr, row.CharUsed);
  if (IsNamedTypeCode(attr.TypeCode) && !attr.IsEmbeddedObject()) {
    TNetTypeDescriptor* nested = LoadReferredType(row.TypeSchema, row.TypeName);
    attr.TypeDescriptor = nested;
    attr.TypeOid = nested->Oid;
  } else if (attr.IsEmbeddedObject()) {
    // Its members are named from the dictionary; a descriptor cached under
    // its name must be the name's type too.
    FindReferredType(row.TypeSchema, row.TypeName);
    attr.EmbeddedSchema = row.TypeSchema;
    attr.EmbeddedName = row.TypeName;
    NameEmbeddedMembers(type, static_cast<size_t>(type.IndexOf(&attr)), depth + 1);
  } else if (attr.TypeCode == kNetTcClob && row.CharsetName == "NCHAR_CS") {
    attr.CharsetForm = 2;
  }
}

void TNetTypeCache::NameEmbeddedMembers(const TNetTypeDescriptor& type, size_t at, int32_t depth) {
  if (depth > kShapeMaxDepth) RaiseDBError(kShapeUnsupportedCode, "Unsupported data type");
  const auto& all = type.AllAttributes();
  TNetAttributeDescriptor& owner = *all[at];
  const size_t end = std::min(all.size(), at + 1 + static_cast<size_t>(std::max(owner.EmbeddedCount, 0)));
  std::vector<size_t> members;
  for (size_t k = at + 1; k < end;) {
    members.push_back(k);
    k += 1 + (all[k]->IsEmbeddedObject() ? static_cast<size_t>(std::max(all[k]->EmbeddedCount, 0)) : 0);
  }
  if (members.empty() || owner.EmbeddedName.empty()) return;
  const std::vector<TNetTypeAttrRow> rows =
      Source().LoadAttributes(owner.EmbeddedSchema, owner.EmbeddedName, static_cast<int32_t>(members.size()));
  for (size_t m = 0; m < members.size() && m < rows.size(); ++m)
    ApplyAttributeRow(type, *all[members[m]], rows[m], depth);
}

void TNetTypeCache::LoadNestedTypes(TNetTypeDescriptor& type) {
  // Types whose attributes hold one another by value would nest without
  // end; the dictionary never describes such a type.
  if (FDepth > kShapeMaxDepth) RaiseDBError(kShapeUnsupportedCode, "Unsupported data type");
  ++FDepth;
  struct TDepthGuard {
    int32_t& Depth;
    ~TDepthGuard() { --Depth; }
  } guard{FDepth};
  if (type.Kind == kNetKindObject && !type.TopLevel().empty()) {
    const auto& top = type.TopLevel();
    const std::vector<TNetTypeAttrRow> rows =
        Source().LoadAttributes(type.Schema, type.Name, static_cast<int32_t>(top.size()));
    for (size_t k = 0; k < top.size() && k < rows.size(); ++k) ApplyAttributeRow(type, *top[k], rows[k], -1);
  } else if (type.Kind == kNetKindCollection && type.Element() && !IsNamedTypeCode(type.Element()->TypeCode)) {
    TNetAttributeDescriptor& element = *type.Element();
    const uint16_t code = element.TypeCode;
    if ((code == kNetTcChar || code == kNetTcVarchar2 || code == kNetTcVarchar) && element.CharsetForm != 2)
      ApplyLengthSemantics(element, Source().LoadElementCharUsed(type.Schema, type.Name));
  } else if (type.Kind == kNetKindCollection && type.Element() && IsNamedTypeCode(type.Element()->TypeCode)) {
    const auto [schema, name] = Source().LoadElementType(type.Schema, type.Name);
    TNetTypeDescriptor* nested = LoadReferredType(schema, name);
    TNetAttributeDescriptor& element = *type.Element();
    element.TypeDescriptor = nested;
    element.TypeOid = nested->Oid;
    // A REF element stays a REF: the named type is what it points at.
    if (element.TypeCode != kNetTcRef) element.TypeCode = static_cast<uint16_t>(nested->Kind);
  }
}

TNetTypeDescriptor* TNetTypeCache::LoadTypeByOid(std::span<const uint8_t> oid) {
  std::lock_guard lock(FLock);
  if (TNetTypeDescriptor* found = FindTypeByOid(oid)) return found;
  auto type = std::make_unique<TNetTypeDescriptor>(FContext, TBytes(oid.begin(), oid.end()));
  LoadShape(*type, false);
  const std::string key = TypeKey(type->Schema, type->Name);
  return Keep(std::move(type), {key});
}

TNetTypeDescriptor* TNetTypeCache::LoadTypeByName(const std::string& schema, const std::string& name) {
  const std::string key = TypeKey(schema, name);
  std::lock_guard lock(FLock);
  if (auto found = FNames.find(key); found != FNames.end()) return found->second;
  auto type = std::make_unique<TNetTypeDescriptor>(FContext, schema, name);
  LoadShape(*type, true);
  if (TNetTypeDescriptor* existing = FindTypeByOid(type->Oid)) {
    FNames[key] = existing;
    return existing;
  }
  const std::string dictionaryKey = TypeKey(type->Schema, type->Name);
  return Keep(std::move(type), {key, dictionaryKey});
}

TNetTypeDescriptor* TNetTypeCache::Keep(std::unique_ptr<TNetTypeDescriptor> type,
                                        std::initializer_list<std::string> keys) {
  if (FDepth == 0) FChecked.clear();
  // Named before its nested types load, so that a type whose attributes
  // refer back to it (through a REF) finds itself.
  std::vector<std::pair<std::string, TNetTypeDescriptor*>> before;
  for (const std::string& key : keys) {
    const auto found = FNames.find(key);
    before.emplace_back(key, found == FNames.end() ? nullptr : found->second);
    FNames[key] = type.get();
  }
  try {
    LoadNestedTypes(*type);
  } catch (...) {
    for (const auto& [key, previous] : before) {
      if (previous)
        FNames[key] = previous;
      else
        FNames.erase(key);
    }
    throw;
  }
  FList.push_back(std::move(type));
  TNetTypeDescriptor* loaded = FList.back().get();
  FChecked.push_back(loaded);
  // A name that stood for a type of another OID: that type was dropped and
  // made again.  Every name of the old one stands for the new one now; the
  // old descriptor stays for the values read as it.
  for (const auto& [key, previous] : before) {
    if (!previous || previous == loaded || previous->Oid == loaded->Oid) continue;
    for (auto& [name, target] : FNames)
      if (target == previous) target = loaded;
  }
  LoadSubtypes(*loaded);
  return loaded;
}

void TNetTypeCache::LoadSubtypes(const TNetTypeDescriptor& type) {
  if (type.Kind != kNetKindObject || !(type.Flags & kNetTypeNotFinal)) return;
  for (const auto& [schema, name] : Source().LoadSubtypes(type.Schema, type.Name)) LoadReferredType(schema, name);
}

TNetTypeDescriptor* TNetTypeCache::LoadReferredType(const std::string& schema, const std::string& name) {
  if (TNetTypeDescriptor* found = FindReferredType(schema, name)) return found;
  return LoadTypeByName(schema, name);
}

TNetTypeDescriptor* TNetTypeCache::FindReferredType(const std::string& schema, const std::string& name) {
  const auto found = FNames.find(TypeKey(schema, name));
  if (found == FNames.end()) return nullptr;
  TNetTypeDescriptor* cached = found->second;
  // One being loaded (a type that refers to itself), or one already asked
  // about in this load, is taken as it is.
  const bool loaded = std::any_of(FList.begin(), FList.end(), [cached](const auto& t) { return t.get() == cached; });
  if (!loaded || std::find(FChecked.begin(), FChecked.end(), cached) != FChecked.end()) return cached;
  // The type that refers to it is new here; so may this name's type be (a
  // type dropped and made again since it was cached has another OID).
  const TNetTypeShape shape = Source().GetTypeShape(schema, name);
  TBytes oid = shape.Oid;
  oid.resize(16);
  if (shape.Result != 0 || oid == cached->Oid) {
    FChecked.push_back(cached);
    return cached;
  }
  TNetTypeDescriptor* current = LoadTypeByOid(oid);
  FChecked.push_back(current);
  return current;
}

TNetTypeDescriptor* TNetTypeCache::FindTypeByOid(std::span<const uint8_t> oid) {
  std::lock_guard lock(FLock);
  for (const auto& type : FList)
    if (std::equal(type->Oid.begin(), type->Oid.end(), oid.begin(), oid.end())) return type.get();
  return nullptr;
}

TNetTypeDescriptor* TNetTypeCache::FindTypeByName(const std::string& schema, const std::string& name) {
  std::lock_guard lock(FLock);
  const auto found = FNames.find(TypeKey(schema, name));
  return found == FNames.end() ? nullptr : found->second;
}

// ---- service context

TNetTypeCache& TNetServiceContext::TypeCache() {
  if (!FTypeCache) FTypeCache = std::make_unique<TNetTypeCache>(this);
  return *FTypeCache;
}

TNetTypeDescriptor* TNetServiceContext::LoadTypeByOid(std::span<const uint8_t> oid) {
  return TypeCache().LoadTypeByOid(oid);
}

TNetTypeDescriptor* TNetServiceContext::LoadTypeByName(const std::string& schema, const std::string& name) {
  return TypeCache().LoadTypeByName(schema, name);
}

}  // namespace kx
