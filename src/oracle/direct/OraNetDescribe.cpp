// Describing schema objects in direct mode.
#include "oracle/direct/OraNetDescribe.h"

#include <cstring>
#include <span>
#include <utility>

#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetParams.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// ---- the reply bodies

// One step of a body.  Integers are read at their wire width and, with a
// field, stored into it; a When step reads a flag (or tests the header
// flag) and, when it is 0 (or does not hold), skips the Arg steps that
// follow it, nested groups included.  MinTtc: the step is read only from
// that negotiated TTC version on (0: always).
enum TDescribeOp : uint8_t {
  doUB1,
  doUB2,
  doUB4,
  doRaw,          // Arg bytes dropped
  doText,         // UB4 length, CLR; converted to text
  doBytes,        // UB4 length, CLR; kept as bytes
  doList,         // an optional list -> Params
  doDropList,     // an optional list, read and freed
  doWhenUB1,      // UB1 flag
  doWhenUB2,      // UB2 flag
  doWhenShort,    // HeaderFlag is not 0
  doWhenLong,     // HeaderFlag is 0
};

enum TDescribeField : uint8_t {
  dfNone,
  dfLeadingText,
  dfObjectName,
  dfSchemaName,
  dfTypeName,
  dfExtraText,
  dfObjectId,
  dfDataType,
  dfDataSize,
  dfPrecision,
  dfScale,
  dfCharsetId,
  dfCharsetForm,
  dfIoMode,
  dfHasDefault,
};

struct TDescribeStep {
  TDescribeOp Op;
  uint8_t Arg = 0;
  TDescribeField Field = dfNone;
  uint8_t MinTtc = 0;
};

constexpr TDescribeStep Raw(uint8_t count, uint8_t minTtc = 0) { return {doRaw, count, dfNone, minTtc}; }
constexpr TDescribeStep UB1(TDescribeField field = dfNone, uint8_t minTtc = 0) { return {doUB1, 0, field, minTtc}; }
constexpr TDescribeStep UB2(TDescribeField field = dfNone) { return {doUB2, 0, field, 0}; }
constexpr TDescribeStep UB4(TDescribeField field = dfNone) { return {doUB4, 0, field, 0}; }
constexpr TDescribeStep Text(TDescribeField field = dfNone) { return {doText, 0, field, 0}; }
constexpr TDescribeStep Bytes(TDescribeField field = dfNone) { return {doBytes, 0, field, 0}; }
constexpr TDescribeStep When(TDescribeOp op, uint8_t count) { return {op, count, dfNone, 0}; }
constexpr TDescribeStep kList{doList};
constexpr TDescribeStep kDropList{doDropList};

// The body of each object kind, 0 to 10, in wire order.  The dropped items
// matter only by their sizes.
const TDescribeStep kPlaceholderBody[] = {Raw(18), Raw(6, 9)};
const TDescribeStep kTableBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(3), UB1(), UB2(), UB4(), Bytes(dfObjectId), UB2(),
    When(doWhenUB1, 1), kList, Raw(11), Raw(6, 9), UB2(), UB2(), UB4(), Raw(4), UB2(), Text(dfSchemaName),
    Text(dfTypeName), UB1(), Text(dfExtraText), Bytes(), Bytes(), Bytes(), UB1(), UB2(), Raw(5), Raw(4, 8),
    Raw(9, 9), UB1(dfNone, 11)};
const TDescribeStep kViewBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(4), UB1(), UB2(), UB4(), UB1(), UB2(),
    When(doWhenUB1, 1), kList, Raw(11), Raw(6, 9), UB2(), Raw(13), Raw(4, 8), Raw(6, 9), UB1(dfNone, 11)};
const TDescribeStep kProcedureBody[] = {
    When(doWhenShort, 1), Raw(11), When(doWhenLong, 1), Text(dfLeadingText), Text(dfObjectName), UB4(),
    When(doWhenLong, 5), Raw(5), UB2(), UB1(), UB2(), UB4(), UB2(), When(doWhenUB1, 1), kList, Raw(20),
    Raw(12, 9)};
const TDescribeStep kFunctionBody[] = {
    When(doWhenShort, 1), Raw(12), When(doWhenLong, 1), Text(dfLeadingText), Text(dfObjectName), UB4(),
    When(doWhenLong, 5), Raw(6), UB2(), UB1(), UB2(), UB4(), UB2(), When(doWhenUB1, 1), kList, Raw(19),
    Raw(12, 9)};
const TDescribeStep kPackageBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(7), UB2(), UB1(),
    When(doWhenUB2, 3), When(doWhenUB1, 1), kList, Raw(17),
    When(doWhenUB2, 3), When(doWhenUB1, 1), kDropList, Raw(18),
    Raw(12, 9)};
const TDescribeStep kTypeBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(12), UB1(), UB2(), UB4(), Bytes(dfObjectId), Raw(8),
    Raw(6, 9)};
const TDescribeStep kSynonymBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(8), UB1(), UB2(), UB4(), Text(dfSchemaName),
    Text(dfTypeName), Raw(7), Raw(6, 9)};
const TDescribeStep kSequenceBody[] = {
    Text(dfLeadingText), Text(dfObjectName), UB4(), Raw(11), UB1(), UB2(), UB4(), Bytes(), Bytes(), Bytes(),
    Bytes(), UB1(), UB2(), UB4(), Raw(3), Raw(6, 9)};
const TDescribeStep kColumnBody[] = {
    Raw(12), UB1(), UB2(), UB4(dfDataSize), UB1(), UB1(dfDataType), Text(dfObjectName), UB1(dfPrecision),
    UB2(dfScale), UB1(), Text(dfSchemaName), Text(dfTypeName), Bytes(dfObjectId), UB2(dfCharsetId),
    UB1(dfCharsetForm), Text(dfTypeName), Bytes(), Bytes(), Bytes(), UB2(), Raw(4, 8), Raw(7, 9), UB1(dfNone, 11)};
const TDescribeStep kArgumentBody[] = {
    Raw(13), UB1(), UB2(), UB2(), UB4(dfDataSize), UB1(), UB1(dfDataType), Text(dfObjectName), UB1(dfPrecision),
    UB2(dfScale), UB2(), UB1(), UB1(dfIoMode), UB1(), UB1(dfHasDefault), UB2(dfCharsetId), UB1(dfCharsetForm),
    Text(dfSchemaName), Text(dfTypeName), Text(dfExtraText), UB1(), Bytes(), UB2(),
    When(doWhenUB1, 3), kList, Raw(12), Raw(6, 9), Raw(3), Raw(6, 9)};

const std::span<const TDescribeStep> kDescribeBodies[] = {
    kPlaceholderBody, kTableBody, kViewBody, kProcedureBody, kFunctionBody, kPackageBody,
    kTypeBody, kSynonymBody, kSequenceBody, kColumnBody, kArgumentBody,
};

// Optional-item words.
constexpr uint16_t kDescribeAbsent = 0;
constexpr uint16_t kDescribePresent = 1;

// The fixed tail of the call: UB4 0, UB4 0, UB4 2.
constexpr uint32_t kDescribeCallTail[] = {0, 0, 2};

// Reads one reply into a tree, texts read from the session character set.
class TDescribeReplyReader {
 public:
  explicit TDescribeReplyReader(TNetServiceContext& context)
      : FMarshaller(context.GetMarshaller()), FTtcVersion(context.TtcVersion), FCharsets(context.Charsets) {}

  std::unique_ptr<TNetDescribedObject> ReadOptionalObject(TNetHandle* owner) {
    switch (FMarshaller.ReadUB2()) {
      case kDescribeAbsent:
        return nullptr;
      case kDescribePresent:
        return ReadDescribedObject(owner);
      default:
        FMarshaller.RaiseProtocolError();
    }
  }

 private:
  std::unique_ptr<TNetDescribedObject> ReadDescribedObject(TNetHandle* owner) {
    FMarshaller.ReadUB1();
    const uint8_t kind = FMarshaller.ReadUB1();
    ReadLengthAndBytes();
    const uint16_t header = FMarshaller.ReadUB2();
    if (kind > dkArgument) FMarshaller.RaiseProtocolError();
    auto object = std::make_unique<TNetDescribedObject>(owner, kind, static_cast<uint8_t>(header & 0xFF));
    ReadBody(*object, kDescribeBodies[kind]);
    return object;
  }

  std::unique_ptr<TNetParamList> ReadOptionalParamList(TNetHandle* owner) {
    switch (FMarshaller.ReadUB2()) {
      case kDescribeAbsent:
        return nullptr;
      case kDescribePresent:
        return ReadParamList(owner);
      default:
        FMarshaller.RaiseProtocolError();
    }
  }

  std::unique_ptr<TNetParamList> ReadParamList(TNetHandle* owner) {
    if (FDepth >= kNetDescribeMaxDepth) FMarshaller.RaiseProtocolError();
    FMarshaller.ReadUB1();
    const uint8_t kind = FMarshaller.ReadUB1();
    ReadLengthAndBytes();
    FMarshaller.ReadUB2();
    if (kind != kNetDescribeListKind) FMarshaller.RaiseProtocolError();
    auto list = std::make_unique<TNetParamList>(owner);
    FMarshaller.Skip(8);
    list->ListType = FMarshaller.ReadUB1();
    FMarshaller.ReadUB2();
    if (FMarshaller.ReadUB1() != 0) {
      ++FDepth;
      while (auto item = ReadOptionalObject(list.get())) list->Items.push_back(std::move(item));
      --FDepth;
    }
    return list;
  }

  void ReadBody(TNetDescribedObject& object, std::span<const TDescribeStep> steps) {
    for (size_t at = 0; at < steps.size(); ++at) {
      const TDescribeStep& step = steps[at];
      if (FTtcVersion < step.MinTtc) continue;
      switch (step.Op) {
        case doUB1: Store(object, step.Field, FMarshaller.ReadUB1()); break;
        case doUB2: Store(object, step.Field, FMarshaller.ReadUB2()); break;
        case doUB4: Store(object, step.Field, FMarshaller.ReadUB4()); break;
        case doRaw: FMarshaller.Skip(step.Arg); break;
        case doText: StoreText(object, step.Field, ReadLengthAndBytes()); break;
        case doBytes:
          if (step.Field == dfObjectId) object.ObjectId = ReadLengthAndBytes();
          else ReadLengthAndBytes();
          break;
        case doList: object.Params = ReadOptionalParamList(&object); break;
        case doDropList: ReadOptionalParamList(&object); break;
        case doWhenUB1: if (FMarshaller.ReadUB1() == 0) at += step.Arg; break;
        case doWhenUB2: if (FMarshaller.ReadUB2() == 0) at += step.Arg; break;
        case doWhenShort: if (object.HeaderFlag == 0) at += step.Arg; break;
        case doWhenLong: if (object.HeaderFlag != 0) at += step.Arg; break;
      }
    }
  }

  // Integers land in their field's width: one-byte wire items into 16-bit
  // fields (type, precision) are widened, never cut.
  static void Store(TNetDescribedObject& object, TDescribeField field, uint32_t value) {
    switch (field) {
      case dfDataType: object.DataType = static_cast<uint16_t>(value); break;
      case dfDataSize: object.DataSize = value; break;
      case dfPrecision: object.Precision = static_cast<uint16_t>(value); break;
      case dfScale: object.Scale = static_cast<uint16_t>(value); break;
      case dfCharsetId: object.CharsetId = static_cast<uint16_t>(value); break;
      case dfCharsetForm: object.CharsetForm = static_cast<uint8_t>(value); break;
      case dfIoMode: object.IoMode = static_cast<uint8_t>(value); break;
      case dfHasDefault: object.HasDefault = static_cast<uint8_t>(value); break;
      default: break;
    }
  }

  void StoreText(TNetDescribedObject& object, TDescribeField field, const TBytes& bytes) {
    std::string* target = nullptr;
    switch (field) {
      case dfLeadingText: target = &object.LeadingText; break;
      case dfObjectName: target = &object.ObjectName; break;
      case dfSchemaName: target = &object.SchemaName; break;
      case dfTypeName: target = &object.TypeName; break;
      case dfExtraText: target = &object.ExtraText; break;
      default: return;
    }
    *target = FCharsets.WireToText(bytes);
  }

  // The bytes stay in the reader's own buffer until the next read.
  const TBytes& ReadLengthAndBytes() {
    FMarshaller.ReadLengthAndBytesInto(FBytes);
    return FBytes;
  }

  TNetMarshaller& FMarshaller;
  const uint8_t FTtcVersion;
  TNetSessionCharsets& FCharsets;
  int32_t FDepth = 0;
  TBytes FBytes;
};

template <class T>
int32_t WriteDescribeAttr(void* value, uint32_t* size, T field) {
  if (value) std::memcpy(value, &field, sizeof(T));
  if (size) *size = sizeof(T);
  return OCI_SUCCESS;
}

int32_t WriteDescribeHandle(void* value, uint32_t* size, TNetHandle* handle) {
  return WriteDescribeAttr<void*>(value, size, handle ? handle->AsHandle() : nullptr);
}

}  // namespace

// ---- TNetParamList ----

TNetParamList::~TNetParamList() = default;

size_t TNetParamList::CountedItems() const {
  if (!Items.empty() && Items.front()->ObjectType == dkPlaceholder) return Items.size() - 1;
  return Items.size();
}

int32_t TNetParamList::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrNumCols:
    case kNetAttrNumParams:
      return WriteDescribeAttr(value, size, static_cast<uint16_t>(CountedItems()));
    case kNetAttrListType:
      return WriteDescribeAttr(value, size, ListType);
    default:
      return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetParamList::GetParam(TNetErrorHandle*, void** descriptor, uint32_t position) {
  if (position >= Items.size()) return OCI_ERROR;
  if (descriptor) *descriptor = Items[position]->AsHandle();
  return OCI_SUCCESS;
}

// ---- TNetDescribedObject ----

int32_t TNetDescribedObject::GetAttr(void* value, uint32_t* size, uint32_t attribute,
                                     TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrDataSize:
      return WriteDescribeAttr(value, size, DataSize);
    case kNetAttrDataType:
      return WriteDescribeAttr(value, size, DataType);
    case kNetAttrName:
      return ReturnText(Environment(), value, size, ObjectType == dkSynonym ? TypeName : ObjectName);
    case kNetAttrPrecision:
      return WriteDescribeAttr(value, size, Precision);
    case kNetAttrScale:
      return WriteDescribeAttr(value, size, static_cast<uint8_t>(Scale));
    case kNetAttrTypeName:
      return ReturnText(Environment(), value, size, TypeName);
    case kNetAttrSchemaName:
      return ReturnText(Environment(), value, size, SchemaName);
    case kNetAttrLink:
      if (ObjectType != dkSynonym) break;
      return ReturnText(Environment(), value, size, std::string_view());
    case kNetAttrCharsetId:
      return WriteDescribeAttr(value, size, CharsetId);
    case kNetAttrCharsetForm:
      return WriteDescribeAttr(value, size, CharsetForm);
    case kNetAttrNumCols:
    case kNetAttrNumParams:
      if (Params) return Params->GetAttr(value, size, attribute, errorHandle);
      return WriteDescribeAttr(value, size, uint16_t{0});
    case kNetAttrListColumns:
    case kNetAttrListSubprograms:
    case kNetAttrListTypeMethods:
      if (!Params) Params = std::make_unique<TNetParamList>(this);
      return WriteDescribeHandle(value, size, Params.get());
    case kNetAttrListArguments:
      return WriteDescribeHandle(value, size, Params.get());
    case kNetAttrPType:
      return WriteDescribeAttr(value, size, ObjectType);
    case kNetAttrHasDefault:
      return WriteDescribeAttr(value, size, static_cast<uint16_t>(HasDefault));
    case kNetAttrIoMode:
      return WriteDescribeAttr(value, size, IoMode);
    default:
      break;
  }
  return TNetHandle::GetAttr(value, size, attribute, errorHandle);
}

// ---- TNetDescribeHandle ----

TNetDescribeHandle::~TNetDescribeHandle() { Type = nullptr; }

int32_t TNetDescribeHandle::GetAttr(void* value, uint32_t* size, uint32_t attribute,
                                    TNetErrorHandle* errorHandle) {
  if (attribute != kNetAttrParam) return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  TNetHandle* root = Type ? Type : Described.get();
  if (!root) return OCI_INVALID_HANDLE;
  return WriteDescribeHandle(value, size, root);
}

int32_t TNetDescribeHandle::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  if (attribute == kNetAttrDescPublic) return OCI_SUCCESS;
  return TNetHandle::SetAttr(value, size, attribute, errorHandle);
}

int32_t TNetDescribeHandle::DescribeByName(TNetServiceContext& context, std::string_view name, uint8_t objectKind,
                                           TNetErrorHandle* errorHandle) {
  try {
    SendDescribeByName(context, name, objectKind);
    return ReadDescribeReply(context, errorHandle);
  } catch (...) {
    Described.reset();
    return context.MapException(std::current_exception(), errorHandle, nullptr);
  }
}

void TNetDescribeHandle::SendDescribeByName(TNetServiceContext& context, std::string_view name,
                                            uint8_t objectKind) {
  TNetMarshaller& m = context.GetMarshaller();
  const TBytes bytes = context.Charsets.TextToWire(name);
  context.SendFunction(kNetFunctionDescribe);
  m.WriteBool(!bytes.empty());
  m.WriteUB4(static_cast<uint32_t>(bytes.size()));
  m.WriteUB1(objectKind);
  for (uint32_t word : kDescribeCallTail) m.WriteUB4(word);
  m.WriteBytesCLR(bytes);
}

int32_t TNetDescribeHandle::ReadDescribeReply(TNetServiceContext& context, TNetErrorHandle* errorHandle) {
  Described.reset();
  TNetMarshaller& m = context.GetMarshaller();
  TDescribeReplyReader reader(context);
  while (true) {
    const uint8_t message = m.ReadMessageType();
    if (message == mtStatus) return context.ReadCallStatusNoCode(errorHandle, nullptr);
    if (message != mtParameters) m.RaiseProtocolError();
    if (m.ReadUB2() != 0) Described = reader.ReadOptionalObject(this);
  }
}

// ---- the routine ----

namespace {

// Object kinds of OCIDescribeAny and the pointer forms of a type.
constexpr uint8_t kDescribeAnyKind = 0;
constexpr uint8_t kDescribeTypeKind = 6;
constexpr uint8_t kDescribeByTypeName = 1;
constexpr uint8_t kDescribeByTypeHandle = 3;

bool IsDescribedByName(uint8_t kind) {
  return kind == kDescribeAnyKind || kind == dkProcedure || kind == dkFunction || kind == dkPackage;
}

// Types are not described on the wire: the type cache loads them from the
// dictionary.  The database link is not used.
int32_t DescribeTypeByName(TNetDescribeHandle& handle, TNetServiceContext& context, std::string_view text,
                           TNetErrorHandle* error) {
  try {
    const TDescribeName name = SplitDescribeName(text);
    handle.Type = context.LoadTypeByName(UnquoteName(name.Schema), UnquoteName(name.Name));
    return OCI_SUCCESS;
  } catch (...) {
    return context.MapException(std::current_exception(), error, nullptr);
  }
}

}  // namespace

int32_t DirectOCIDescribeAny(void* serviceContext, void* errorHandle, void* object, uint32_t objectLength,
                             uint8_t objectPointerType, uint8_t, uint8_t objectType, void* describeHandle) {
  if (!describeHandle || !serviceContext) return OCI_INVALID_HANDLE;
  TNetDescribeHandle& handle = *TNetHandle::HandleAs<TNetDescribeHandle>(describeHandle);
  TNetServiceContext& context = *TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  TNetErrorHandle* error = TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
  if (IsDescribedByName(objectType))
    return handle.DescribeByName(context, ReadCallerText(context.Utf16(), object, objectLength), objectType, error);
  if (objectType != kDescribeTypeKind) return OCI_INVALID_HANDLE;
  switch (objectPointerType) {
    case kDescribeByTypeHandle:
      handle.Type = TNetHandle::FromHandle(object);
      return OCI_SUCCESS;
    case kDescribeByTypeName:
      return DescribeTypeByName(handle, context, ReadCallerText(context.Utf16(), object, objectLength), error);
    default:
      return OCI_INVALID_HANDLE;
  }
}

// ---- registration ----

void RegisterDirectOCIDescribeRoutines() { DirectOCIRoutines().OCIDescribeAny = DirectOCIDescribeAny; }

void UnregisterDirectOCIDescribeRoutines() {
  DirectOCIRoutines().OCIDescribeAny = KX_OCI_NOT_LINKED(OCIDescribeAny);
}

}  // namespace kx
