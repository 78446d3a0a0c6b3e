// Bind and define descriptors and the prefetch row cache.
#include "oracle/direct/OraNetParams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {

namespace {

template <class T>
int32_t WriteParamAttr(void* value, uint32_t* size, T field) {
  if (value) std::memcpy(value, &field, sizeof(T));
  if (size) *size = sizeof(T);
  return OCI_SUCCESS;
}

template <class T>
T ReadParamAttr(const void* value) {
  T field{};
  if (value) std::memcpy(&field, value, sizeof(T));
  return field;
}

bool IsCharacterColumnType(uint16_t type) {
  return type == kNetTypeVarchar2 || type == kNetTypeString || type == kNetTypeRowid || type == kNetTypeChar ||
         type == kNetTypeCharZ;
}

// Number and date-time buffers (NUMBER, INTEGER, FLOAT, VARNUM, the binary
// floats, UNSIGNED, DATE, TIMESTAMP and WITH TIME ZONE): over a text column
// only the server converts into them, as TO_NUMBER and TO_DATE would.
constexpr uint16_t kServerConvertedFromText[] = {2, 3, 4, 6, 21, 22, 68, 100, 101, 12, 187, 188};

bool IsServerConvertedFromText(uint16_t type) {
  return std::find(std::begin(kServerConvertedFromText), std::end(kServerConvertedFromText), type) !=
         std::end(kServerConvertedFromText);
}

}  // namespace

// ---- TNetParamDescriptor ----

bool TNetParamDescriptor::IsCharacterType() const {
  return DataType == kNetTypeVarchar2 || DataType == kNetTypeString || DataType == kNetTypeChar ||
         DataType == kNetTypeCharZ;
}

bool TNetParamDescriptor::IsLongType() const { return DataType == kNetTypeLong || DataType == kNetTypeLongRaw; }

int32_t TNetParamDescriptor::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrDataSize:
      return WriteParamAttr(value, size, DataSize);
    case kNetAttrDataType:
      return WriteParamAttr(value, size, DataType);
    case kNetAttrName:
      return ReturnText(Environment(), value, size, Name);
    case kNetAttrPrecision:
      return WriteParamAttr(value, size, Precision);
    case kNetAttrScale:
      return WriteParamAttr(value, size, Scale);
    case kNetAttrIsNull:
      return WriteParamAttr(value, size, IsNull);
    case kNetAttrTypeName:
    case kNetAttrSchemaName: {
      // Object types are named by their type descriptor, loaded by the
      // column's type OID on first use.
      if (!TypeDescriptor && !TypeOid.empty()) {
        const auto* statement = dynamic_cast<const TNetStatement*>(Owner());
        if (!statement || !statement->ServiceContext) return OCI_ERROR;
        try {
          TypeDescriptor = statement->ServiceContext->LoadTypeByOid(TypeOid);
        } catch (...) {
          // The load's own error (a type the dictionary does not find
          // named): a bare status would leave the error handle empty.
          return statement->ServiceContext->MapException(std::current_exception(), errorHandle, nullptr);
        }
      }
      if (!TypeDescriptor) return OCI_ERROR;
      return ReturnText(Environment(), value, size,
                        attribute == kNetAttrTypeName ? TypeDescriptor->Name : TypeDescriptor->Schema);
    }
    case kNetAttrFsPrecision:
      return WriteParamAttr(value, size, FsPrecision);
    case kNetAttrCharsetId:
      return WriteParamAttr(value, size, DescribedCharsetId);
    case kNetAttrCharsetForm:
      return WriteParamAttr(value, size, CharsetForm);
    case kNetAttrCharUsed:
      return WriteParamAttr(value, size, CharUsed);
    case kNetAttrCharSize:
      return WriteParamAttr(value, size, CharSize);
    default:
      return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetParamDescriptor::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrCharsetId:
      CharsetId = ReadParamAttr<uint16_t>(value);
      return OCI_SUCCESS;
    case kNetAttrCharsetForm:
      CharsetForm = ReadParamAttr<uint8_t>(value);
      return OCI_SUCCESS;
    case kNetAttrLobPrefetchSize:
      LobPrefetchSize = ReadParamAttr<uint32_t>(value);
      if (LobPrefetchSize > 0) LobPrefetch = 1;
      return OCI_SUCCESS;
    case kNetAttrLobPrefetchLength:
      LobPrefetch = ReadParamAttr<uint16_t>(value);
      return OCI_SUCCESS;
    default:
      return TNetHandle::SetAttr(value, size, attribute, errorHandle);
  }
}

// ---- TNetBind, TNetDefine ----

void TNetBind::SetArrayOfStruct(uint32_t valueSkip, uint32_t indicatorSkip, uint32_t lengthSkip,
                                 uint32_t returnCodeSkip) {
  ValueSkip = valueSkip;
  IndicatorSkip = indicatorSkip;
  LengthSkip = lengthSkip;
  ReturnCodeSkip = returnCodeSkip;
}

void TNetBind::SetDynamic(void* inContext, void* inCallback, void* outContext, void* outCallback) {
  InContext = inContext;
  InCallback = inCallback;
  OutContext = outContext;
  OutCallback = outCallback;
}

void TNetBind::TakeCallerSettings(const TNetBind& leader) {
  DataType = leader.DataType;
  ValuePtr = leader.ValuePtr;
  ValueSize = leader.ValueSize;
  IndicatorPtr = leader.IndicatorPtr;
  LengthPtr = leader.LengthPtr;
  ReturnCodePtr = leader.ReturnCodePtr;
  ValueSkip = leader.ValueSkip;
  IndicatorSkip = leader.IndicatorSkip;
  LengthSkip = leader.LengthSkip;
  ReturnCodeSkip = leader.ReturnCodeSkip;
  InContext = leader.InContext;
  InCallback = leader.InCallback;
  OutContext = leader.OutContext;
  OutCallback = leader.OutCallback;
  MaxArrayLength = leader.MaxArrayLength;
  CurrentElementsPtr = leader.CurrentElementsPtr;
  CharsetId = leader.CharsetId;
  CharsetForm = leader.CharsetForm;
  LobPrefetch = leader.LobPrefetch;
  LobPrefetchSize = leader.LobPrefetchSize;
  TypeOid = leader.TypeOid;
  TypeDescriptor = leader.TypeDescriptor;
}

void TNetDefine::SetArrayOfStruct(uint32_t valueSkip, uint32_t indicatorSkip, uint32_t lengthSkip,
                                 uint32_t returnCodeSkip) {
  ValueSkip = valueSkip;
  IndicatorSkip = indicatorSkip;
  LengthSkip = lengthSkip;
  ReturnCodeSkip = returnCodeSkip;
}

void TNetDefine::SetDynamic(void* outContext, void* outCallback) {
  OutContext = outContext;
  OutCallback = outCallback;
}

// ---- TNetCursorList ----

std::unique_ptr<TNetRow> TNetCursorList::NewRow() const {
  return std::make_unique<TNetRow>(static_cast<size_t>(std::max(ColumnCount, 0)));
}

void TNetCursorList::Prepare(const TNetDefineList* defines) {
  if (!Rows.empty()) return;
  ColumnCount = defines ? static_cast<int32_t>(defines->size()) : 0;
  UpdatePrefetchAllowed(defines);
  Rows.push_back(NewRow());
}

void TNetCursorList::UpdatePrefetchAllowed(const TNetDefineList* defines) {
  // A negative count is an unsigned prefetch count past INT32_MAX: taken
  // as none, as Consume does.
  PrefetchAllowed = PrefetchRows > 0 && defines &&
                    std::none_of(defines->begin(), defines->end(),
                                 [](const std::unique_ptr<TNetDefine>& define) { return define && define->IsLongType(); });
}

bool TNetCursorList::CheckDefineTypes(const TNetDefineList* defines, const TNetColumnList* columns) {
  DefineTypesDiffer = true;
  if (!defines || !columns || defines->size() != columns->size()) return DefineTypesDiffer;
  for (size_t i = 0; i < defines->size(); ++i) {
    const TNetDefine* define = (*defines)[i].get();
    const TNetColumnDescriptor* column = (*columns)[i].get();
    const bool textColumn = column && IsCharacterColumnType(column->DataType);
    if (define && define->IsCharacterType() && !textColumn) return DefineTypesDiffer;
    if (define && textColumn && IsServerConvertedFromText(define->DataType)) return DefineTypesDiffer;
  }
  DefineTypesDiffer = false;
  return DefineTypesDiffer;
}

bool TNetCursorList::DefineTypesDifferNow(const TNetDefineList* defines, const TNetColumnList* columns) {
  if (Rows.empty()) CheckDefineTypes(defines, columns);
  return DefineTypesDiffer;
}

TNetRow& TNetCursorList::AppendRow() {
  ++LastRow;
  while (static_cast<int32_t>(Rows.size()) <= LastRow) Rows.push_back(NewRow());
  return *Rows[static_cast<size_t>(LastRow)];
}

void TNetCursorList::Consume(int32_t upTo) {
  const int32_t last = std::min(upTo, static_cast<int32_t>(Rows.size()) - 1);
  for (int32_t index = FirstRow; index <= last; ++index)
    for (TNetCell& cell : *Rows[static_cast<size_t>(index)]) cell.Clear();
  if (upTo < LastRow) {
    FirstRow = upTo + 1;
    return;
  }
  FirstRow = 1;
  LastRow = 0;
  const size_t keep = static_cast<size_t>(std::max(PrefetchRows, 0)) + 1;
  if (Rows.size() > keep) Rows.resize(keep);
}

void TNetCursorList::Clear() {
  Rows.clear();
  FirstRow = 1;
  LastRow = 0;
  LastStatus = 0;
}

void TNetCursorList::Reset() {
  Clear();
  PrefetchAllowed = false;
  DefineTypesDiffer = true;
}

int32_t TNetCursorList::RowsToRequest(int32_t count) const {
  if (DefineTypesDiffer || !PrefetchAllowed) return count;
  // The caller's count and the prefetch count may each be near the top of
  // the range; the sum is cut there rather than wrapped.
  const int64_t rows = int64_t{count} + PrefetchRows + FirstRow - LastRow - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 0, INT32_MAX));
}

int64_t TNetCursorList::AdjustRowCount(int64_t count) const { return count + FirstRow - LastRow - 1; }

bool TNetCursorList::HasRows(int32_t count) const { return LastStatus != 0 || LastRow - FirstRow + 1 >= count; }

}  // namespace kx
