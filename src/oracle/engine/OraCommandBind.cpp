// Binding the Oracle command's parameters to the placeholders of its
// prepared statement, the dynamic-bind callbacks of LONG values, and the
// per-parameter steps the execution runs around the execute call.
#include <algorithm>
#include <cstring>

#include "core/KxFormat.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTypeCodes.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

// The answer of a dynamic-bind callback that hands over a piece.
constexpr int32_t kBindContinue = -24200;
// Piece codes of the call interface.
constexpr uint8_t kBindPieceOne = 0;
constexpr uint8_t kBindPieceFirst = 1;
constexpr uint8_t kBindPieceNext = 2;
constexpr uint8_t kBindPieceLast = 3;
// OCIBindByName mode: the value is supplied at execute time.
constexpr uint32_t kBindDataAtExec = 2;
// Bind-handle attributes.
constexpr uint32_t kBindAttrCharsetId = 31;
constexpr uint32_t kBindAttrCharsetForm = 32;
constexpr uint32_t kBindAttrMaxDataSize = 33;
constexpr uint32_t kBindAttrMaxCharSize = 163;
constexpr uint8_t kBindCharsetFormNational = 2;
// UTF-16 in host byte order, and big-endian AL16UTF16.
constexpr uint16_t kBindCharsetUtf16Host = 1000;
constexpr uint16_t kBindCharsetAl16Utf16 = 2000;
// A LONG value of unknown length: the largest 32-bit signed value.
constexpr int32_t kBindLongSize = 2147483647;
// The NUMBER buffer and a descriptor cell.
constexpr int32_t kBindNumberSize = 22;
constexpr int32_t kBindDescriptorSize = 8;
// Servers before 12.0 take at most 4000 bytes of UTF-16 text in a plain
// bind: 2000 characters and the terminator.
constexpr int32_t kBindWideLimit = 4002;
constexpr uint16_t kWideBindLimitChars = 2000;
constexpr int32_t kBindMaxDataSizeLimit = 65535;
// Client and server versions (major x 1000 + minor x 100 + patch x 10 ...).
constexpr uint16_t kBindVersion90 = 9000;
constexpr uint16_t kBindVersion92 = 9200;
constexpr uint16_t kBindVersion9206 = 9206;
constexpr uint16_t kBindVersion100 = 10000;
constexpr uint16_t kBindVersion120 = 12000;
// Step 12 (maximum sizes on text binds) is on in this program.
constexpr bool kSetBindMaxSizes = true;

// dtMemo is absent here because long text goes in pieces through IsBindLongType, without the
// terminator arithmetic that BindParam applies to plain text.
bool IsBindTextType(uint16_t t) { return t == dtString || t == dtFixedChar; }
bool IsBindWideTextType(uint16_t t) { return t == dtWideString || t == dtFixedWideChar; }
// These values are handed over piece by piece through the dynamic-bind callbacks. dtBlob belongs
// here, while dtOraBlob goes by a locator and is answered by IsBindLobType.
bool IsBindLongType(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
bool IsBindNumberType(uint16_t t) {
  return t == dtInt64 || t == dtUInt64 || t == dtBCD || t == dtFMTBCD || t == dtNumber;
}
bool IsBindTimeStampType(uint16_t t) {
  return t == dtSQLTimeStamp || t == dtTimeStamp || t == dtTimeStampTZ || t == dtTimeStampLTZ;
}
bool IsBindIntervalType(uint16_t t) { return t == dtIntervalYM || t == dtIntervalDS; }
bool IsBindLobType(uint16_t t) {
  return t == dtOraBlob || t == dtOraClob || t == dtWideOraClob || t == dtNClob || t == dtBFile || t == dtCFile;
}
bool IsBindObjectType(uint16_t t) {
  return t == dtObject || t == dtReference || t == dtArray || t == dtTable || t == dtXML || t == dtAnyData;
}
// pdInputOutput is left out on purpose: its indicators and content carry the value being sent, so
// the clearing done for pure outputs would lose it.
bool IsOutOnlyDirection(TParamDirection d) { return d == pdOutput || d == pdResult; }

// The connection lock around the binds.
class TBindLockGuard {
 public:
  // The lock is taken here and given back in the destructor, so an exception thrown halfway
  // through the binds still releases the connection.
  explicit TBindLockGuard(TOCIConnection* connection) : FConnection(connection) { FConnection->Lock(); }
  ~TBindLockGuard() { FConnection->Unlock(); }
  TBindLockGuard(const TBindLockGuard&) = delete;
  TBindLockGuard& operator=(const TBindLockGuard&) = delete;

 private:
  TOCIConnection* FConnection;
};

// Every indicator of the parameter := -1 (an output value arrives).
void ClearBindIndicators(TOraParamDesc& param) {
  int16_t* indicators = param.GetIndicatorPtr();
  // A parameter that is no array still has one indicator, hence the minimum of 1.
  const int32_t count = param.GetArraySize() > 1 ? param.GetArraySize() : 1;
  for (int32_t i = 0; i < count; ++i) indicators[i] = -1;
}

// The blob of item `index`, or null.
TBlob* BindItemBlob(TOraParamDesc& param, int32_t index) {
  // The cast also gives null when the item holds an object of another class, so callers need one
  // test for both cases.
  return dynamic_cast<TBlob*>(param.GetItemObject(index));
}

// The items of an array of timestamps, intervals or NUMBERs move into the
// session's environment before SyncIndicators writes their descriptor
// addresses and bytes into the slots.
void BindArrayItemsHere(TOraParamDesc& param, TOCISvcCtx* svcCtx) {
  const uint16_t dataType = param.GetDataType();
  const bool timeStamp = IsBindTimeStampType(dataType);
  const bool interval = IsBindIntervalType(dataType);
  if (!timeStamp && !interval && !IsBindNumberType(dataType)) return;
  // Without an Oracle home, or with a client before 9.0, timestamps and intervals are left alone
  // here. NUMBER items pass this test and are prepared with any client.
  if ((timeStamp || interval) && (!svcCtx->Home || svcCtx->Home->Version < kBindVersion90)) return;
  param.AllocBuffer();
  const int32_t descriptorType = dataType == dtTimeStampTZ ? OCI_DTYPE_TIMESTAMP_TZ : OCI_DTYPE_TIMESTAMP;
  for (int32_t i = 0; i < param.GetArraySize(); ++i)
    TOraParamDesc::PrepareBindItem(param.GetItemObject(i), svcCtx->Environment, descriptorType);
}

}  // namespace

bool TOCICommand::IsParamPassed(TParamDesc* param) {
  // The command's parameters are all of its own class.
  const bool hasDefault = static_cast<TOraParamDesc*>(param)->GetHasDefault();
  // A parameter is left out when its option flag is off, its direction is pdInput, and it either
  // has a default or FPassParamsWithoutDefault is off. pdUnknown differs from pdInput, so such a
  // parameter is passed.
  return param->GetOptionFlag() || (FPassParamsWithoutDefault && !hasDefault) || param->GetParamType() != pdInput;
}

TOraParamDesc* TOCICommand::GetParamByIndex(int32_t index) {
  if (index < 0 || index >= FParams.Count()) throw ERangeError(SInvalidIndex);
  return static_cast<TOraParamDesc*>(FParams.GetItem(index));
}

// The inner block ends the lock before the state changes. csBound is set after the whole loop, so
// a parameter that throws leaves the cursor state as it was.
void TOCICommand::BindParams() {
  CheckActive();
  {
    TBindLockGuard lock(FOraConnection);
    // The entries hold parameter pointers and piece positions of an earlier run; emptying them
    // makes InBindCallback start from each blob's first piece.
    FPieceIndexes.clear();
    for (int32_t i = 0; i < FParams.Count(); ++i) BindParam(GetParamByIndex(i));
  }
  SetCursorState(csBound);
}

// Works in stages: fill the buffer and indicators, choose the address and size by data type, bind
// by name, then set the character set and size attributes on the new handle. The first stages run
// even for a parameter that is already bound, because they refresh the memory which the existing
// bind points at.
void TOCICommand::BindParam(TOraParamDesc* param) {
  if (!IsParamPassed(param)) return;
  CheckOCI();
  param->AllocBuffer();
  const uint16_t dataType = param->GetDataType();
  // A parameter without a type is accepted as long as it is null, and then goes as SQLT_CHR with a
  // one-byte scratch value. A value without a type raises an error, since nothing tells how to
  // encode it.
  uint16_t dty = SQLT_CHR;
  if (dataType != 0)
    dty = GetOCIType(dataType, param->GetSubDataType(), false);
  else if (!param->GetNull())
    RaiseError(Format(SUnknownParamDataType, {param->GetName()}));
  if (param->GetArraySize() > 1 && IsBindTimeStampType(dataType) && FSvcCtx->Home &&
      FSvcCtx->Home->Version >= kBindVersion90) {
    // The items made ready and synced in one pass.
    param->SyncIndicators(FSvcCtx->Environment);
  } else {
    // The items must be prepared before SyncIndicators, which copies their descriptor addresses
    // and NUMBER bytes into the slots; in the other order the slots would hold what the items had
    // before.
    if (param->GetArraySize() > 1) BindArrayItemsHere(*param, FSvcCtx);
    param->SyncIndicators();
  }

  const TParamDirection direction = param->GetParamType();
  const int32_t arraySize = param->GetArraySize();
  const bool isArray = arraySize > 1;
  const TOracleHome* home = FSvcCtx->Home;
  const bool direct = FOraConnection->IsDirect();
  // With no Oracle home the client version counts as 0, so the branches below that ask for 9.0 or
  // later are not taken.
  const uint16_t clientVersion = home ? home->Version : 0;
  int32_t size = param->GetItemSize();
  // The stride between array elements stays the full slot width while `size` is trimmed below. A
  // text slot of 21 bytes is bound with size 20 and skip 21; using the trimmed size as the stride
  // would shift each later element by one more byte.
  const uint32_t skip = static_cast<uint32_t>(param->GetItemSize());
  void* value = param->GetItemBuffer(0);
  uint16_t* lengths = param->GetHasValueLen() ? param->GetValueLens() : nullptr;
  bool dynamic = false;
  void** objectCell = nullptr;
  void** objectIndicatorCell = nullptr;
  void* objectTDO = nullptr;

  // The adjustments in this block are skipped for a table parameter, which is bound with the full
  // item size and without callbacks.
  if (!param->GetIsTable()) {
    if (IsBindTextType(dataType)) {
      if (IsOutOnlyDirection(direction)) ClearBindIndicators(*param);
      // The slot has room for a terminator byte that is not part of the bound value.
      size -= 1;
    } else if (IsBindWideTextType(dataType)) {
      if (IsOutOnlyDirection(direction)) ClearBindIndicators(*param);
      if ((direction == pdUnknown || direction == pdInput) && size > kBindWideLimit && !direct &&
          FOraConnection->GetServerVersionNumber() < kBindVersion120 && arraySize <= 1) {
        // `lengths` counts characters, two bytes each. A first length of 1500 gives 4002, and 3000
        // gives 3000 * 2 + 2 = 6002; the terminator is taken off below, leaving 4000 and 6000.
        // Without a length array the count is 0 and the limit applies.
        const uint16_t first = lengths ? lengths[0] : 0;
        size = first <= kWideBindLimitChars ? kBindWideLimit : first * 2 + 2;
        // The size now depends on the current value, so the old handle is dropped; otherwise the
        // early return further down would keep a bind made for another length.
        param->ClearBindHandle();
      }
      size -= 2;
    } else if (dataType == dtBytes || dataType == dtVarBytes) {
      if (IsOutOnlyDirection(direction)) ClearBindIndicators(*param);
    } else if (IsBindLongType(dataType)) {
      dynamic = true;
      if (direction == pdOutput || direction == pdInputOutput || direction == pdResult) {
        // How much the server will send is not known beforehand, so the bind declares the largest
        // length and the callbacks allocate pieces as data arrives.
        size = kBindLongSize;
        // Old content of a pure output goes before the call. An input/output blob keeps its
        // content here, because InBindCallback still has to send it.
        if (!isArray && IsOutOnlyDirection(direction))
          if (TBlob* blob = param->GetAsBlob()) blob->Clear();
      } else if (isArray) {
        // One size serves all rows of the array, and the blobs may differ in length, so the
        // largest value is declared.
        size = kBindLongSize;
      } else {
        TBlob* blob = param->GetAsBlob();
        const uint32_t blobSize = blob ? blob->GetSize() : 0;
        // An empty or missing blob is declared as 1 byte instead of 0. A blob of 5000 bytes gives
        // 5000, and one above 2147483647 is capped so that the cast to a signed size cannot turn
        // negative.
        size = blobSize == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(blobSize, kBindLongSize));
      }
    }
  }

  TOCIEnvironment* environment = FSvcCtx->Environment;
  // A NUMBER goes as its own bytes behind their length (VARNUM), in both
  // call styles: every digit, whatever the session's number characters.
  if (IsBindNumberType(dataType) && !isArray) {
    TOraNumber* number = param->GetAsNumber();
    if (!number) {
      // `made` lets go of its reference at the end of this block while `number` is used
      // afterwards, so the code relies on the parameter holding the object from SetObject on. The
      // LOB, timestamp and interval branches below depend on the same rule.
      TSharedRef<TOraNumber> made = TOraNumber::Create(FSvcCtx);
      param->SetObject(made.Get());
      number = made.Get();
    }
    number->SetEnvironment(environment);
    size = kBindNumberSize;
    // The server reads and writes the number object itself rather than the parameter's slot, which
    // is why a single NUMBER needs no copy back, unlike the array items in SyncArrayParamItems.
    value = number->GetOCINumberPtr();
  }
  // The older call style leaves here with the address and size found so far. The object, LOB,
  // cursor and descriptor branches below are reached by the newer call style alone.
  if (FCallStyle == TOCICallStyle::OCI73) {
    BindParam7(*param, dty, size, skip, value, lengths);
    return;
  }
  int16_t* nullIndicators = nullptr;
  if (dataType == 0) {
    // The cell is a member and not a local because OCI keeps the address and reads it at execute
    // time, after this method has returned. FNullIndicators is a member for the same reason.
    std::memset(FScratchCell, 0, sizeof FScratchCell);
    value = FScratchCell;
    size = 1;
    // A parameter without a type has one inline indicator; an array binds
    // one per row, each saying null.
    if (isArray) {
      FNullIndicators.assign(static_cast<size_t>(arraySize), -1);
      nullIndicators = FNullIndicators.data();
    }
  } else if (IsBindObjectType(dataType)) {
    TOraObjectLayer* layer = OraObjectLayer();
    auto* object = dynamic_cast<TDBObject*>(param->GetObject());
    // Objects need the object layer, an existing value and a single row; nothing is created on
    // demand here as it is for LOBs and numbers.
    if (!layer || !object || isArray) RaiseError(SDataTypeNotSupported);
    bool isNull = false;
    layer->PrepareBind(object, objectCell, objectIndicatorCell, isNull, direction != pdInput && direction != pdUnknown);
    objectTDO = layer->TypeTDO(object->ObjectType());
    *param->GetIndicatorPtr() = isNull ? -1 : 0;
    // OCIBindObject supplies the instance address later through `objectCell`, so the bind by name
    // carries neither a value nor a size.
    value = nullptr;
    size = 0;
  } else if (IsBindLobType(dataType) && !isArray) {
    auto* lob = dynamic_cast<TOraLob*>(param->GetObject());
    if (!lob) {
      // A file type gets a TOraFile, whose ownership moves into a TOraLob reference through Detach
      // and Adopt. The indicators are synced again afterwards, since the first sync ran while the
      // parameter had no object.
      TSharedRef<TOraLob> made = dataType == dtBFile || dataType == dtCFile
                                     ? TSharedRef<TOraLob>::Adopt(TOraFile::Create(FSvcCtx).Detach())
                                     : TOraLob::Create(FSvcCtx);
      param->SetObject(made.Get());
      lob = made.Get();
      param->SyncIndicators();
    }
    lob->SetOCISvcCtx(FSvcCtx);
    lob->AllocLob();
    // The bind reads the cell at execute time: a temporary LOB made after
    // the bind takes the place of the locator allocated here.
    value = lob->GetOCILobLocatorPtr();
    size = static_cast<int32_t>(sizeof(void*));
  } else if (dataType == dtCursor) {
    auto* cursor = dynamic_cast<TOraCursor*>(param->GetObject());
    // A cursor parameter must already carry its cursor object. Its statement handle is allocated
    // before the bind so that the address handed over refers to a real handle.
    if (!cursor) AssertionFailure("OraCommandBind");
    cursor->Init(FSvcCtx, FCallStyle);
    cursor->AllocCursor(smAllocated);
    value = cursor->GetOCIStmtPtr();
  } else if (clientVersion >= kBindVersion90 && IsBindTimeStampType(dataType) && !isArray) {
    TOraTimeStamp* ts = param->GetAsTimeStamp();
    if (!ts) {
      TSharedRef<TOraTimeStamp> made = TOraTimeStamp::Create(FSvcCtx, dataType);
      param->SetObject(made.Get());
      ts = made.Get();
    }
    // WITH LOCAL TIME ZONE goes as a plain TIMESTAMP of the session's time.
    ts->PrepareBind(environment, dataType == dtTimeStampTZ ? OCI_DTYPE_TIMESTAMP_TZ : OCI_DTYPE_TIMESTAMP);
    // The bound value is the address of a descriptor pointer, so the size is that of one pointer
    // cell and not of the timestamp's data.
    size = kBindDescriptorSize;
    value = ts->GetOCIDateTimePtr();
  } else if (clientVersion >= kBindVersion90 && IsBindIntervalType(dataType) && !isArray) {
    TOraInterval* iv = param->GetAsInterval();
    if (!iv) {
      TSharedRef<TOraInterval> made = TOraInterval::Create(FSvcCtx, dataType);
      param->SetObject(made.Get());
      iv = made.Get();
    }
    const int32_t descriptorType =
        static_cast<int32_t>(dataType == dtIntervalYM ? OCI_DTYPE_INTERVAL_YM : OCI_DTYPE_INTERVAL_DS);
    iv->SetEnvironment(environment);
    // The descriptor type has to be set before AllocInterval, since it selects which kind of
    // interval descriptor is wanted.
    iv->SetDescriptorType(descriptorType);
    iv->AllocInterval();
    size = kBindDescriptorSize;
    value = iv->GetOCIIntervalPtr();
  }

  // An object goes by its instance, which may change between executions.
  if (param->GetBindHandle() && param->GetBound() && !dynamic && !objectCell) return;

  TOCI8API& api = *FSvcCtx->OCI8API;
  void* stmt = FCurrentCursor->GetOCIStmt();
  void* errorHandle = FSvcCtx->ErrorHandle;
  // When the command's text is the procedure call held in FProcCallSQL, the placeholders follow
  // the naming of OraProcArgumentName; in other statements the parameter's own name is the
  // placeholder.
  const bool procCall = !FProcCallSQL.empty() && FSQL == FProcCallSQL;
  // The text handed on points into this string: it lives as long as `name`.
  const std::string nameText = procCall ? OraProcArgumentName(param->GetName()) : param->GetName();
  const TOCIText name = StringToOCIText(nameText, FSvcCtx->Unicode);
  void* indicator = nullIndicators ? nullIndicators : param->GetIndicatorPtr();
  void* bind = nullptr;
  if (param->GetIsTable()) {
    // The count is set before the bind because OCI takes it as the number of elements sent in, and
    // the array size passed beside it as the most that may come back.
    param->SetTableLength(static_cast<uint32_t>(arraySize));
    // The server writes the count of elements it returns into TableLength.
    Check(api.OCIBindByName(stmt, &bind, errorHandle, name.Ptr(), static_cast<int32_t>(name.Size()), value, size,
                            dty, indicator, lengths, nullptr, static_cast<uint32_t>(arraySize),
                            param->TableLengthPtr(), 0));
    // Values lie one slot apart, while indicators and lengths are packed 16-bit arrays, hence the
    // strides of 2.
    Check(api.OCIBindArrayOfStruct(bind, errorHandle, skip, 2, 2, 0));
  } else {
    const int32_t iters = FBatchIters;
    const int32_t offset = FBatchOffset;
    const bool batch = iters != 1 || offset != 0;
    // The rows used are those from the offset onwards, so the array must reach their end: 10
    // iterations at offset 5 need at least 15 elements. A single iteration at offset 0 reads the
    // first slot and needs no strides.
    if (batch && arraySize < iters + offset) RaiseError(Format(SArrayParam, {param->GetName(), iters}));
    if (dynamic) {
      // Neither a value address nor a length array is given: the callbacks supply both during the
      // execute.
      Check(api.OCIBindByName(stmt, &bind, errorHandle, name.Ptr(), static_cast<int32_t>(name.Size()), nullptr,
                              size, dty, indicator, nullptr, nullptr, 0, nullptr, kBindDataAtExec));
      FBindsCallBack = true;
      // `this` is the context of both callbacks, so the command must stay alive and at the same
      // address until the execution is over.
      Check(api.OCIBindDynamic(bind, errorHandle, this, OCIInBindEntry, this, OCIOutBindEntry));
    } else {
      Check(api.OCIBindByName(stmt, &bind, errorHandle, name.Ptr(), static_cast<int32_t>(name.Size()), value, size,
                              dty, indicator, lengths, nullptr, 0, nullptr, 0));
    }
    if (batch) Check(api.OCIBindArrayOfStruct(bind, errorHandle, skip, 2, 2, 0));
    param->SetTableLength(1);
  }
  // FindBoundParam recognises a parameter by this handle when a callback arrives, so it has to be
  // stored before the execute.
  param->SetBindHandle(bind);
  if (objectCell) Check(api.OCIBindObject(bind, errorHandle, objectTDO, objectCell, nullptr, objectIndicatorCell, nullptr));

  // Zero means that no character set is set on the bind, as for numbers, dates and locators.
  uint16_t charsetId = 0;
  if (IsBindTextType(dataType)) {
    charsetId = FOraConnection->CharsetId();
  } else if (IsBindWideTextType(dataType)) {
    charsetId = param->IsHostOrderUtf16() ? kBindCharsetUtf16Host : kBindCharsetAl16Utf16;
  } else if (IsBindLongType(dataType)) {
    charsetId = FOraConnection->CharsetId();
    // The bind has one character set for all its rows, so the first Unicode blob found makes the
    // whole bind UTF-16 in host order.
    for (int32_t i = 0; i < std::max(arraySize, 1); ++i) {
      TBlob* blob = BindItemBlob(*param, i);
      if (blob && blob->IsUnicode()) {
        charsetId = kBindCharsetUtf16Host;
        break;
      }
    }
  }
  // A national parameter always takes the national form; UTF-16 in host
  // order takes it when the connection binds Unicode as national.
  if (param->GetNational() ||
      (charsetId == kBindCharsetUtf16Host && FOraConnection->UnicodeAsNational() && clientVersion >= kBindVersion90)) {
    uint8_t form = kBindCharsetFormNational;
    Check(api.OCIAttrSet(bind, OCI_HTYPE_BIND, &form, 0, kBindAttrCharsetForm, errorHandle));
  }
  // The id is set after the form, the order OCI expects when both attributes are given.
  if (charsetId > 0) Check(api.OCIAttrSet(bind, OCI_HTYPE_BIND, &charsetId, 0, kBindAttrCharsetId, errorHandle));

  if (kSetBindMaxSizes && !direct && (IsBindTextType(dataType) || IsBindWideTextType(dataType))) {
    const bool wide = IsBindWideTextType(dataType);
    const int32_t itemSize = param->GetItemSize();
    // Outputs and tables use the slot without its terminator: 21 gives 20 for narrow text, and 42
    // gives (42 - 1) / 2 = 20 for wide text. Inputs replace this with three times the slot, so 21
    // gives 63 and 30000 is capped at 65535, with a floor of 2, or 4 for wide text.
    int32_t maxSize = wide ? (itemSize - 1) / 2 : itemSize - 1;
    if ((direction == pdUnknown || direction == pdInput) && !param->GetIsTable())
      maxSize = std::max(std::min(itemSize * 3, kBindMaxDataSizeLimit), wide ? 4 : 2);
    uint32_t maxData = static_cast<uint32_t>(maxSize);
    Check(api.OCIAttrSet(bind, OCI_HTYPE_BIND, &maxData, 0, kBindAttrMaxDataSize, errorHandle));
    const uint16_t serverVersion = FOraConnection->GetServerVersionNumber();
    // This applies to pdInput alone, not to pdUnknown. Server versions from 9206 to 10000
    // inclusive are passed over: 9205 and 10200 get the attribute, 9206 and 10000 do not.
    if (clientVersion >= kBindVersion90 && serverVersion >= kBindVersion92 && direction == pdInput && itemSize > 0 &&
        (serverVersion < kBindVersion9206 || serverVersion > kBindVersion100)) {
      uint32_t maxChar = static_cast<uint32_t>(itemSize);
      Check(api.OCIAttrSet(bind, OCI_HTYPE_BIND, &maxChar, 0, kBindAttrMaxCharSize, errorHandle));
    }
  }
}

// ---- dynamic binds of LONG values ----

int32_t TOCICommand::OCIInBindEntry(void* context, void* bind, uint32_t iteration, uint32_t index, void** buffer,
                                    uint32_t* length, uint8_t* piece, void** indicator) {
  // OCI calls a plain function, so the command is recovered from the context pointer registered in
  // BindParam.
  return static_cast<TOCICommand*>(context)->InBindCallback(bind, iteration, index, buffer, length, piece, indicator);
}

int32_t TOCICommand::OCIOutBindEntry(void* context, void* bind, uint32_t iteration, uint32_t index, void** buffer,
                                     uint32_t** length, uint8_t* piece, void** indicator, uint16_t** returnCode) {
  return static_cast<TOCICommand*>(context)->OutBindCallback(bind, iteration, index, buffer, length, piece,
                                                             indicator, returnCode);
}

namespace {

// A linear search by handle; a handle that matches no parameter is a broken invariant and ends in
// an assertion instead of a null result.
TOraParamDesc* FindBoundParam(TParamDescs& params, void* bind) {
  for (int32_t i = 0; i < params.Count(); ++i) {
    auto* param = static_cast<TOraParamDesc*>(params.GetItem(i));
    if (param->GetBindHandle() == bind) return param;
  }
  AssertionFailure("OraCommandBind");
}

int16_t* BindItemIndicator(TOraParamDesc& param, uint32_t iteration) {
  // An array has one indicator per row, picked by the iteration; a single value uses its one
  // indicator whatever the iteration.
  return param.GetArraySize() > 1 ? param.GetIndicatorPtr() + iteration : param.GetIndicatorPtr();
}

}  // namespace

// Gives out one blob piece per call and remembers the position in FPieceIndexes between calls. A
// blob of three pieces is answered with first, next and last while the index goes from 0 to 3; a
// blob of one piece is answered with last at once. A missing or empty blob, or an index past the
// end, yields a null buffer of length 0 marked last.
int32_t TOCICommand::InBindCallback(void* bind, uint32_t iteration, uint32_t, void** buffer, uint32_t* length,
                                    uint8_t* piece, void** indicator) {
  TOraParamDesc* param = FindBoundParam(FParams, bind);
  TBlob* blob = BindItemBlob(*param, static_cast<int32_t>(iteration));
  auto found = std::find_if(FPieceIndexes.begin(), FPieceIndexes.end(),
                            [param](const auto& entry) { return entry.first == param; });
  if (found == FPieceIndexes.end()) found = FPieceIndexes.insert(FPieceIndexes.end(), {param, 0});
  uint32_t& pieceIndex = found->second;
  // The position is kept per parameter and not per row, so a request for a first piece must rewind
  // it before the next row's blob is read.
  if (*piece == kBindPieceFirst) pieceIndex = 0;
  PPieceHeader current = blob ? blob->FirstPiece() : nullptr;
  // The list is walked from its head on each call; index 2 stops at the third piece, and a list
  // that is too short leaves `current` null.
  for (uint32_t i = 0; i < pieceIndex && current; ++i) current = PieceNext(current);
  if (current) {
    *buffer = PieceData(current);
    *length = static_cast<uint32_t>(current->Used);
    *indicator = BindItemIndicator(*param, iteration);
    if (!PieceNext(current))
      *piece = kBindPieceLast;
    else
      *piece = pieceIndex > 0 ? kBindPieceNext : kBindPieceFirst;
    // The index is a reference into the stored entry, so this step is what makes the next call
    // continue with the following piece.
    ++pieceIndex;
  } else {
    *buffer = nullptr;
    *length = 0;
    *indicator = nullptr;
    *piece = kBindPieceLast;
  }
  return kBindContinue;
}

// Adds an empty piece to the row's blob on each call and lets the server write straight into it,
// so the received data is not copied. The length is known after the server has filled the piece,
// which is why the previous piece is settled at the start of the next call.
int32_t TOCICommand::OutBindCallback(void* bind, uint32_t iteration, uint32_t, void** buffer, uint32_t** length,
                                     uint8_t* piece, void** indicator, uint16_t** returnCode) {
  TOraParamDesc* param = FindBoundParam(FParams, bind);
  TBlob* blob = BindItemBlob(*param, static_cast<int32_t>(iteration));
  if (!blob) AssertionFailure("OraCommandBind");
  // This code marks the first call for a row, where content from an earlier execution must go
  // before new pieces are appended.
  if (*piece == kBindPieceOne) {
    blob->Clear();
  } else if (PPieceHeader previous = blob->GetData()->LastPiece();
             previous && previous->Used > 0 && previous->Used < previous->Size) {
    // The server has written the previous piece's length since it was
    // appended: shrinking it to that length also settles the content's end.
    blob->CompressPiece(previous);
  }
  PPieceHeader received = TBlob::AllocPiece(blob->GetData()->PieceSize());
  // Used first tells the server how much room there is and is then overwritten with the length
  // received. A piece of 1000 bytes starts at 1000; if 300 arrive, the next call finds 300 below
  // 1000 and shrinks it.
  received->Used = received->Size;
  blob->AppendPiece(received);
  *buffer = PieceData(received);
  // The piece's Used cell receives the length the server sent.
  static_assert(sizeof(received->Used) == sizeof(uint32_t));
  *length = reinterpret_cast<uint32_t*>(PieceUsedPtr(received));
  *indicator = BindItemIndicator(*param, iteration);
  *piece = kBindPieceNext;
  *returnCode = nullptr;
  return kBindContinue;
}

// ---- LOB and object values around the execution ----

void TOCICommand::WriteTempLob(TOraParamDesc* param, TSharedObject* value) {
  auto* lob = dynamic_cast<TOraLob*>(value);
  if (!lob) return;
  lob->SetOCISvcCtx(FSvcCtx);
  // Character data is the default kind; the national flag is looked at when the type is not
  // dtOraBlob.
  TLobType kind = ltClob;
  if (param->GetDataType() == dtOraBlob)
    kind = ltBlob;
  else if (param->GetNational())
    kind = ltNClob;
  // The temporary LOB has to exist before WriteLob, which needs a locator to write the content to.
  lob->CreateTemporary(kind);
  lob->WriteLob();
}

// `temporaryOnes` selects either the temporary or the persistent LOBs, so one call handles one
// kind. Items that are null, have no locator or are no LOB are passed over. An unknown direction
// is refused, and so is input/output unless FTemporaryLobUpdate is on.
void TOCICommand::WriteLobParamValues(TOraParamDesc* param, int32_t count, bool temporaryOnes) {
  const TParamDirection direction = param->GetParamType();
  if (direction == pdUnknown || (direction == pdInputOutput && !FTemporaryLobUpdate)) RaiseError(SNeedParamType);
  for (int32_t i = 0; i < count; ++i) {
    auto* lob = dynamic_cast<TOraLob*>(param->GetItemObject(i));
    if (!lob) continue;
    // An input LOB is cached whatever FCacheLobs says; other directions follow the command's
    // setting.
    lob->SetCached(FCacheLobs || direction == pdInput);
    if (lob->Locator() && lob->IsTemporary() == temporaryOnes && !param->GetItemNull(i)) lob->WriteLob();
  }
}

void TOCICommand::ReadLobParamValues(TOraParamDesc* param, int32_t count) {
  const TParamDirection direction = param->GetParamType();
  if (direction == pdUnknown || (direction == pdInputOutput && !FTemporaryLobUpdate)) RaiseError(SNeedParamType);
  for (int32_t i = 0; i < count; ++i) {
    auto* lob = dynamic_cast<TOraLob*>(param->GetItemObject(i));
    if (!lob) continue;
    lob->SetCached(FCacheLobs);
    if (!lob->Locator()) continue;
    // A null result drops the value and the content, so that data from an earlier execution is not
    // taken for the new one.
    if (param->GetItemNull(i)) {
      lob->FreeValue();
      lob->Clear();
    } else {
      lob->ReadLob();
    }
  }
}

void TOCICommand::ReadObjectParamValues(TOraParamDesc*, int32_t) {
  // The object value classes read their LOB attributes.
  RaiseError(SDataTypeNotSupported);
}

void TOCICommand::ReadXMLParamValues(TOraParamDesc*, int32_t) {
  // The XMLType value class reads its document.
  RaiseError(SDataTypeNotSupported);
}

// Carries results from the array's slots back to the item objects, the reverse of SyncIndicators.
// Timestamps and intervals need just their indicator, because their slots hold the addresses of
// the items' own descriptors. `count` must not exceed the array size, since it indexes slots and
// indicators directly.
void TOCICommand::SyncArrayParamItems(TOraParamDesc* param, int32_t count) {
  const uint16_t dataType = param->GetDataType();
  const bool number = IsBindNumberType(dataType);
  if (!number && !IsBindTimeStampType(dataType) && !IsBindIntervalType(dataType)) return;
  const int16_t* indicators = param->GetIndicatorPtr();
  for (int32_t i = 0; i < count; ++i) {
    auto* item = dynamic_cast<TOraValueObject*>(param->GetItemObject(i));
    if (!item) continue;
    // Each item's NUMBER keeps a buffer of its own (the slots are copies
    // SyncIndicators made), so every NUMBER-backed type takes its bytes
    // back, not only dtNumber.
    if (number && indicators[i] >= 0) {
      TOCINumberValue bytes;
      // Reached for indicators of 0 or more; a null row keeps the item's old bytes and is marked
      // null through the indicator copied below.
      std::memcpy(&bytes, param->GetItemBuffer(i), OraNumberItemSize);
      if (auto* value = dynamic_cast<TOraNumber*>(item)) value->SetOCINumber(bytes);
    }
    *item->IndicatorPtr() = indicators[i];
  }
}

}  // namespace kx
