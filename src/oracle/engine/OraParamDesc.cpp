/*
 * Holds one Oracle parameter's value, or an array of them, in the form a bind needs: a buffer of
 * equal-sized items, a NULL indicator per item, lengths for text and byte types, and shared
 * objects for numbers, date-times, intervals and LOBs. AllocBuffer lays this out from the data
 * type, size and array size, and the item setters call it first; changing the type goes through
 * FreeBuffer and drops the value. A single object sits in FObject, while an array's objects sit in
 * an item list, its own or the caller's. SyncIndicators carries the objects' state into the
 * indicator cells and, for arrays, their numbers or descriptor pointers into the buffer. The Trim
 * methods take trailing blanks off fixed-width text.
 */
#include "oracle/engine/OraParamDesc.h"

#include <algorithm>
#include <cstring>

#include "engine/KxCommand.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraParamItems.h"

namespace kx {

namespace {

// The codes of TData.HasValueLenDataType.
bool IsOraValueLenType(uint16_t t) {
  // The first test is a range, so it depends on the numeric order of the type codes between
  // dtString and dtFixedWideChar.
  return (t >= dtString && t <= dtFixedWideChar) || t == dtBytes || t == dtVarBytes || t == dtExtVarBytes ||
         t == dtGuid;
}

// The pointer is read before the entry is nulled and released last, so the entry does not name an
// object that the release may destroy.
void OraReleaseEntry(TVariant& entry) {
  TSharedObject* obj = OraEntryObject(entry);
  entry = TVariant::Null();
  ReleaseRef(obj);
}

// `count` items of `itemSize` bytes. Text and byte items (up to 32 KB
// each) are not zeroed: their lengths and indicators say what they hold and
// a value is read only through them; a text item starts as an empty
// zero-terminated text. Every other kind is a few bytes, read by some
// getters regardless of the indicator, and starts zeroed.
std::unique_ptr<uint8_t[]> NewItems(TOraItemKind kind, size_t count, size_t itemSize) {
  auto items = std::make_unique_for_overwrite<uint8_t[]>(count * itemSize);
  switch (kind) {
    case TOraItemKind::Text:
    case TOraItemKind::WideText: {
      const size_t terminator = kind == TOraItemKind::Text ? 1 : 2;
      for (size_t i = 0; i < count; ++i) std::memset(items.get() + i * itemSize, 0, terminator);
      break;
    }
    case TOraItemKind::Bytes:
      break;
    default:
      std::memset(items.get(), 0, count * itemSize);
  }
  return items;
}

}  // namespace

// --- TOraParamDesc ---------------------------------------------------------

TOraParamDesc::TOraParamDesc() : FIndicatorPtr(&FInlineIndicator) {}

// The call is qualified because a destructor runs no derived override, and exceptions are
// swallowed because one leaving a destructor ends the process.
TOraParamDesc::~TOraParamDesc() {
  try {
    TOraParamDesc::FreeBuffer();
  } catch (...) {
  }
}

// The bytes one item takes in the value buffer. Text gets room for its terminator: size 10 gives
// 11 bytes, or 22 as wide text; a size below 1 gives 2 or 4. Zero means that the value lives in
// its object and needs no buffer, and -1 that the type is unknown, which AllocBuffer turns into an
// exception.
int32_t TOraParamDesc::ItemSizeOf(uint16_t dataType, int32_t size, bool isArray) {
  const TOraItemTraits traits = OraItemTraits(dataType);
  switch (traits.Kind) {
    case TOraItemKind::Text:
      return size < 1 ? 2 : size + 1;
    case TOraItemKind::WideText:
      return size < 1 ? 4 : (size + 1) * 2;
    case TOraItemKind::Bytes:
      return std::max(size, 0);
    case TOraItemKind::Scalar:
    case TOraItemKind::Date:
      return traits.ScalarSize;
    case TOraItemKind::Number:
      return isArray ? OraNumberItemSize : 0;
    case TOraItemKind::Descriptor:
      return isArray ? OraPointerItemSize : 0;
    case TOraItemKind::ObjectOnly:
      return 0;
    case TOraItemKind::Unknown:
      break;
  }
  return -1;
}

// Does nothing when already allocated or while no type is set, so the setters can call it freely.
// Otherwise it makes the buffer, lengths and indicators, all starting as NULL, and then the
// objects for the types that have them.
void TOraParamDesc::AllocBuffer() {
  if (FAllocated || FDataType == 0) return;
  const int32_t itemSize = ItemSizeOf(FDataType, FSize, IsArray());
  if (itemSize < 0) throw Exception("Unknown data type " + std::to_string(FDataType));
  FItemSize = itemSize;
  // An array size of 0 still gets one item, the single value.
  const auto count = static_cast<size_t>(std::max(FArraySize, 1));
  if (FItemSize > 0) FValueBuffer = NewItems(OraItemTraits(FDataType).Kind, count, static_cast<size_t>(FItemSize));
  if (FHasValueLen) FValueLens.assign(count, 0);
  if (!IsArray()) {
    FInlineIndicator = -1;
  } else {
    FIndicatorArray.assign(count, -1);
    FIndicatorPtr = FIndicatorArray.data();
  }
  // Set before any object is made: SetItemObject calls back into AllocBuffer, which must then
  // return at once, and if making an object throws, FreeBuffer still releases those already made.
  FAllocated = true;
  // dtNumber items come from the caller or the output sync; the objects of
  // a caller's item list are the caller's to make.
  const bool makesObjects =
      (IsOraLobType(FDataType) || IsOraBlobType(FDataType) || IsOraNumberType(FDataType) ||
       FDataType == dtSQLTimeStamp) &&
      FDataType != dtNumber && !FRowsRef;
  if (IsArray() && IsOraItemListType(FDataType) && !FRowsRef) {
    // Each entry of the new item list holds its new object's one reference,
    // or is null.
    FRows.clear();
    if (!makesObjects) {
      FRows.resize(count, TVariant::Null());
      return;
    }
    // The objects go straight into their entries.
    FRows.resize(count);
    // Looked up once for the whole array, since GetSvcCtx walks from the command to its connection
    // each time.
    TOCISvcCtx* svcCtx = GetSvcCtx();
    size_t made = 0;
    try {
      if (IsOraTimeStampType(FDataType)) {
        TOCIEnvironment* environment = svcCtx ? svcCtx->Environment : nullptr;
        // Keeps the environment and its call table with the array, so that FreeBuffer can free the
        // descriptors without asking each item for them.
        KeepItemCalls(environment);
        for (; made < count; ++made)
          SharedObjectToVariant(TOraTimeStamp::CreateWithEnvironment(environment, FDataType).Detach(), FRows[made]);
      } else {
        for (; made < count; ++made) SharedObjectToVariant(CreateItemObject(svcCtx).Detach(), FRows[made]);
      }
    } catch (...) {
      // Entries before `made` hold complete objects and stay for FreeBuffer to release; the one
      // that failed and those after it become null.
      for (size_t i = made; i < count; ++i) FRows[i] = TVariant::Null();
      throw;
    }
    return;
  }
  if (!makesObjects) return;
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    if (GetItemObject(i)) continue;
    TSharedRef<TSharedObject> obj = CreateItemObject();
    // For a single value this ends in SetObject, which frees and marks the descriptor allocated
    // again. The local reference keeps the new object alive meanwhile.
    SetItemObject(i, obj.Get());
  }
}

// Makes an empty object of the parameter's type: bound to svcCtx when one is given, local for
// numbers, timestamps and intervals when it is null. The caller gets the one reference, or an
// empty one for a type without such an object.
TSharedRef<TSharedObject> TOraParamDesc::CreateItemObject(TOCISvcCtx* svcCtx) {
  if (IsOraNumberType(FDataType)) {
    TSharedRef<TOraNumber> number = svcCtx ? TOraNumber::Create(svcCtx) : TOraNumber::CreateLocal();
    return TSharedRef<TSharedObject>::Adopt(number.Detach());
  }
  if (IsOraTimeStampType(FDataType)) {
    TSharedRef<TOraTimeStamp> ts =
        svcCtx ? TOraTimeStamp::Create(svcCtx, FDataType) : TOraTimeStamp::CreateLocal(FDataType);
    return TSharedRef<TSharedObject>::Adopt(ts.Detach());
  }
  if (IsOraIntervalType(FDataType)) {
    TSharedRef<TOraInterval> iv =
        svcCtx ? TOraInterval::Create(svcCtx, FDataType) : TOraInterval::CreateLocal(FDataType);
    return TSharedRef<TSharedObject>::Adopt(iv.Detach());
  }
  if (IsOraBlobType(FDataType) || IsOraLobType(FDataType)) {
    // LONG kinds use only the content; LOB kinds also the locator.
    TSharedRef<TOraLob> lob = TOraLob::Create(svcCtx);
    // The LOB type follows the data type: binary codes give ltBlob, the wide ones ltNClob with
    // Unicode content, and the remaining ones ltClob.
    switch (FDataType) {
      case dtBlob:
      case dtOraBlob:
        lob->LobType = ltBlob;
        break;
      case dtWideMemo:
      case dtWideOraClob:
        lob->LobType = ltNClob;
        lob->SetIsUnicode(true);
        break;
      default:
        lob->LobType = ltClob;
        break;
    }
    return TSharedRef<TSharedObject>::Adopt(lob.Detach());
  }
  return {};
}

// Returns the descriptor to its unallocated state and drops the value. It works from the current
// FDataType, so a type change must call it before storing the new type.
void TOraParamDesc::FreeBuffer() {
  if (!FAllocated) return;
  FValueBuffer.reset();
  FIndicatorArray.clear();
  FIndicatorArray.shrink_to_fit();
  FValueLens.clear();
  // The pointer may lead into the array just cleared or into an object about to be released, so it
  // goes back to the inline cell first.
  FIndicatorPtr = &FInlineIndicator;
  if (!FRowsRef && !FRows.empty()) {
    // The own item list's references go here, all together after their
    // objects: a timestamp that no one else holds gives its descriptor back
    // through the array's table first; one held elsewhere keeps it.
    const bool timeStamps = FItemAPI && IsOraTimeStampType(FDataType);
    for (TVariant& entry : FRows) {
      TSharedObject* obj = OraEntryObject(entry);
      if (!obj) continue;
      // A count of 1 means the list holds the last reference, so no one else can still be using
      // the descriptor. The environment must match as well, because FItemAPI is the call table of
      // FItemEnvironment.
      if (timeStamps && obj->RefCount() == 1) {
        TOraTimeStamp* ts = OraExactTimeStamp(obj);
        if (ts && ts->Environment() == FItemEnvironment) {
          try {
            ts->FreeDateTime(FItemAPI);
          } catch (const Exception&) {
            // A descriptor the client refuses to free is not worth a failing
            // release (the destructor passes it over the same way).
          }
        }
      }
      obj->Release();
    }
    FRows.clear();
  }
  // Only after the loop above, which still needs the call table and the environment.
  KeepItemCalls(nullptr);
  // The base forgets the caller's item list and releases the kept object.
  TParamDesc::FreeBuffer();
  // The bind was made over the cells just freed, so it cannot be used again.
  ClearBindHandle();
  FAllocated = false;
}

// Holds one reference to the environment whose call table FItemAPI is; null drops both. The new
// one is referenced before the old one is released, and passing the same one only reads the table
// again.
void TOraParamDesc::KeepItemCalls(TOCIEnvironment* environment) {
  if (environment != FItemEnvironment) {
    if (environment) environment->AddRef();
    if (FItemEnvironment) FItemEnvironment->ReleaseRef();
    FItemEnvironment = environment;
  }
  FItemAPI = environment ? environment->Home()->GetOCI8API() : nullptr;
}

// Index 0 passes whatever the array size, because a single value is item 0. With an array size of
// 3, indexes 0 to 2 pass.
void TOraParamDesc::CheckIndex(int32_t index) const {
  if (index < 0 || (index > 0 && index >= FArraySize)) throw ERangeError(SInvalidIndex);
}

// The item list entry of an array item, from the caller's list when there is one. Null for a
// single value and for an index past the end of the list, so a short list reads as items without
// objects.
TVariant* TOraParamDesc::ItemEntry(int32_t index) {
  if (!IsArray()) return nullptr;
  // Scalar and text arrays have no item list.
  std::vector<TVariant>& rows = FRowsRef ? *FRowsRef : FRows;
  return static_cast<size_t>(index) < rows.size() ? &rows[static_cast<size_t>(index)] : nullptr;
}

// For a single value the cell may belong to the object itself, as SetObject arranges. The
// reference holds only until the next FreeBuffer.
int16_t& TOraParamDesc::IndicatorCell(int32_t index) {
  // An unallocated array reads as null through the inline cell.
  if (IsArray() && FIndicatorArray.empty()) return FInlineIndicator;
  return IsArray() ? FIndicatorPtr[index] : *FIndicatorPtr;
}

// Null when the type keeps nothing in the buffer. Otherwise items lie at a fixed stride: with
// 11-byte items, item 2 starts at byte 22.
uint8_t* TOraParamDesc::GetItemBuffer(int32_t index) {
  CheckIndex(index);
  if (!FValueBuffer) return nullptr;
  return FValueBuffer.get() + static_cast<size_t>(index) * static_cast<size_t>(FItemSize);
}

// Types whose NULL state lives in the object ask the object: a missing one is NULL, and one that
// is not a TOraValueObject counts as not NULL. A cursor is not NULL, and for the rest a negative
// indicator means NULL.
bool TOraParamDesc::GetItemNull(int32_t index) {
  CheckIndex(index);
  if (IsOraObjectNullType(FDataType)) {
    TSharedObject* obj = GetItemObject(index);
    if (!obj) return true;
    if (auto* value = dynamic_cast<TOraValueObject*>(obj)) return value->GetIsNull();
    return false;
  }
  if (FDataType == dtCursor) return false;
  return IndicatorCell(index) < 0;
}

// Allocates first so that there is a cell to write. Clearing NULL touches the indicator alone and
// leaves the value as it was; setting it also empties the item, since some readers look at the
// value without the indicator.
void TOraParamDesc::SetItemNull(int32_t index, bool value) {
  AllocBuffer();
  CheckIndex(index);
  int16_t& indicator = IndicatorCell(index);
  if (!value) {
    indicator = 0;
    return;
  }
  indicator = -1;
  uint8_t* item = GetItemBuffer(index);
  switch (OraItemTraits(FDataType).Kind) {
    case TOraItemKind::Text:
      item[0] = 0;
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::WideText:
      item[0] = item[1] = 0;
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::Bytes:
      FValueLens[static_cast<size_t>(index)] = 0;
      break;
    case TOraItemKind::Scalar:
      // Items of the other scalar types keep their bytes; their indicator alone marks them NULL.
      if (FDataType == dtInt32 || FDataType == dtSingle || FDataType == dtFloat)
        std::memset(item, 0, static_cast<size_t>(FItemSize));
      break;
    case TOraItemKind::Date:
      std::memset(item, 0, OraDateItemSize);
      break;
    case TOraItemKind::Number:
    case TOraItemKind::Descriptor:
    case TOraItemKind::ObjectOnly: {
      // The object stays in place and is made NULL or emptied, so other holders of the same object
      // see the change too.
      TSharedObject* obj = GetItemObject(index);
      if (TOraTimeStamp* ts = OraExactTimeStamp(obj))
        ts->SetIsNull(true);
      else if (auto* v = dynamic_cast<TOraValueObject*>(obj))
        v->SetIsNull(true);
      else if (auto* blob = dynamic_cast<TBlob*>(obj))
        blob->Clear();
      break;
    }
    case TOraItemKind::Unknown:
      break;
  }
}

// The pointer is borrowed: the item list or FObject keeps the reference.
TSharedObject* TOraParamDesc::GetItemObject(int32_t index) {
  CheckIndex(index);
  if (TVariant* entry = ItemEntry(index)) return OraEntryObject(*entry);
  return IsArray() ? nullptr : FObject;
}

// Stores obj with a reference of its own; null empties the entry. For a single value this is
// SetObject, and an array item without a list entry is left alone.
void TOraParamDesc::SetItemObject(int32_t index, TSharedObject* obj) {
  AllocBuffer();
  CheckIndex(index);
  TVariant* entry = ItemEntry(index);
  if (!entry) {
    if (!IsArray()) SetObject(obj);
    return;
  }
  if (OraEntryObject(*entry) == obj) return;
  // The new object is referenced before the old one is released, in case the old one holds the
  // last reference to it.
  if (obj) obj->AddRef();
  OraReleaseEntry(*entry);
  if (obj) SharedObjectToVariant(obj, *entry);
}

// A table parameter on a Unicode connection gets 1999 when the client is not direct and its
// version is below 10200. Otherwise the Oracle connection decides, and without one the base class
// does.
int32_t TOraParamDesc::GetMaxStringSize(TKxConnection* connection) {
  auto* oraConnection = dynamic_cast<TOCIConnection*>(connection);
  if (FIsTable && oraConnection) {
    TOCISvcCtx* svcCtx = oraConnection->GetSvcCtx();
    const bool unicode = svcCtx && svcCtx->Unicode;
    const TOracleHome* home = svcCtx ? svcCtx->Home : nullptr;
    if (unicode && home && !home->IsDirect() && home->Version < 10200) return 1999;
  }
  if (oraConnection) return oraConnection->GetMaxStringSize();
  return TParamDesc::GetMaxStringSize(connection);
}

// On a Unicode connection the narrow string, fixed char and memo types are stored as their wide
// counterparts, so FDataType may differ from the value passed. The early return compares the
// unmapped value: setting dtString again on such a connection still frees the buffer.
void TOraParamDesc::SetDataType(uint16_t value) {
  if (value == FDataType) return;
  FreeBuffer();
  TOCISvcCtx* svcCtx = GetSvcCtx();
  if (svcCtx && svcCtx->Unicode) {
    if (value == dtString)
      value = dtWideString;
    else if (value == dtFixedChar)
      value = dtFixedWideChar;
    else if (value == dtMemo)
      value = dtWideMemo;
  }
  FDataType = value;
  FHasValueLen = IsOraValueLenType(value);
}

void TOraParamDesc::SetParamType(TParamDirection value) {
  // A function result stays a result when it is set to plain output.
  if (value == pdOutput && FParamType == pdResult) return;
  FParamType = value;
}

// For types with value lengths a new size drops the buffer and the value in it, and the next
// AllocBuffer uses the new item size. GrowSize is the way to enlarge the items and keep their
// content.
void TOraParamDesc::SetSize(int32_t value) {
  if (value == FSize) return;
  if (FHasValueLen) FreeBuffer();
  FSize = value;
}

void TOraParamDesc::AllocObjects() {
  AllocBuffer();
  if (FSubDataType == dtNClob) FNational = true;
}

bool TOraParamDesc::IsObjectDataType() {
  // The last test is a range and depends on the order of the type codes from dtTimeStamp to
  // dtNumber.
  return IsOraBlobType(FDataType) || IsOraLobType(FDataType) || (FDataType >= dtTimeStamp && FDataType <= dtNumber);
}

// Makes obj the single value, with a reference held in FObject. Passing the same object again
// changes nothing, while null always goes through and leaves the parameter NULL.
void TOraParamDesc::SetObject(TSharedObject* obj) {
  if (obj && obj == FObject) return;
  FreeBuffer();
  // An array descriptor holds its objects per item; one object is one value.
  if (FArraySize > 1) FArraySize = 1;
  AssignRef(FObject, obj);
  FValue.Clear();
  // FValue only names the object; the counted reference is the one in FObject.
  if (obj) SharedObjectToVariant(obj, FValue);
  FNull = obj == nullptr;
  // For numbers, timestamps and intervals the indicator is the object's own cell, so the parameter
  // and the object cannot disagree about NULL. FreeBuffer points it back.
  if (auto* value = dynamic_cast<TOraValueObject*>(obj);
      value && (IsOraNumberType(FDataType) || IsOraTimeStampType(FDataType) || IsOraIntervalType(FDataType)))
    FIndicatorPtr = value->IndicatorPtr();
  // Keeps AllocBuffer from making another object over this one, and lets FreeBuffer release it
  // later.
  FAllocated = true;
}

// Null when the parameter has no command, the command no connection, or the connection is not an
// Oracle one, so callers have to test the result.
TOCISvcCtx* TOraParamDesc::GetSvcCtx() const {
  TKxCommand* command = GetOwner();
  auto* connection = command ? dynamic_cast<TOCIConnection*>(command->GetConnection()) : nullptr;
  return connection ? connection->GetSvcCtx() : nullptr;
}

TOCI8API* TOraParamDesc::GetOCI8API() const {
  TOCISvcCtx* svcCtx = GetSvcCtx();
  return svcCtx ? svcCtx->OCI8API : nullptr;
}

// Tells whether wide text is in the machine's own byte order; without a connection it is taken to
// be. TrimFixedWideChar reads units and lengths by this answer.
bool TOraParamDesc::IsHostOrderUtf16() const {
  TOCISvcCtx* svcCtx = GetSvcCtx();
  if (!svcCtx || !svcCtx->Home) return true;
  return svcCtx->Home->IsDirect() || svcCtx->Home->Version >= OraHostOrderUtf16Version;
}

int16_t TOraParamDesc::GetIndicator(int32_t index) {
  CheckIndex(index);
  if (FDataType == dtCursor) return 0;
  return IndicatorCell(index);
}

// Writes the cell alone; unlike SetItemNull it leaves the buffer and the object untouched.
void TOraParamDesc::SetIndicator(int32_t index, int16_t value) {
  AllocBuffer();
  CheckIndex(index);
  IndicatorCell(index) = value;
}

TBlob* TOraParamDesc::GetAsBlob() { return dynamic_cast<TBlob*>(FObject); }
TOraTimeStamp* TOraParamDesc::GetAsTimeStamp() { return dynamic_cast<TOraTimeStamp*>(FObject); }
TOraInterval* TOraParamDesc::GetAsInterval() { return dynamic_cast<TOraInterval*>(FObject); }
TOraNumber* TOraParamDesc::GetAsNumber() { return dynamic_cast<TOraNumber*>(FObject); }

// Brings the indicators into line with the objects. Numbers, timestamps and intervals held as a
// single value need no step here, as SetObject already shares their cell.
void TOraParamDesc::SyncIndicators() {
  if (!IsArray()) {
    TSharedObject* obj = FObject;
    switch (OraItemTraits(FDataType).Kind) {
      case TOraItemKind::Number:
      case TOraItemKind::Descriptor:
      case TOraItemKind::ObjectOnly:
        if (!obj) {
          if (FDataType != dtCursor) *FIndicatorPtr = -1;
        } else if (auto* file = dynamic_cast<TOraFile*>(obj)) {
          *FIndicatorPtr = file->GetFileDir().empty() && file->GetFileName().empty() ? -1 : 0;
        } else if (auto* blob = dynamic_cast<TBlob*>(obj)) {
          *FIndicatorPtr = blob->IsNull() ? -1 : 0;
        }
        break;
      default:
        if (!FAllocated) *FIndicatorPtr = -1;
        break;
    }
    return;
  }
  // Arrays without an item list have their indicators written directly by the setters, so nothing
  // has to be carried over.
  if (!IsOraItemListType(FDataType)) return;
  AllocBuffer();
  const bool output = FParamType == pdOutput || FParamType == pdInputOutput || FParamType == pdResult;
  for (int32_t i = 0; i < FArraySize; ++i) SyncItem(i, output);
}

// The form for a known environment. Arrays of timestamps get their own loop here, which avoids the
// general path for items that are ready; everything else goes to the plain form.
void TOraParamDesc::SyncIndicators(TOCIEnvironment* environment) {
  if (!IsArray() || !IsOraTimeStampType(FDataType)) {
    SyncIndicators();
    return;
  }
  AllocBuffer();
  // The table read once for the array; the items are of its environment.
  KeepItemCalls(environment);
  const int32_t descriptorType = FDataType == dtTimeStampTZ ? OCI_DTYPE_TIMESTAMP_TZ : OCI_DTYPE_TIMESTAMP;
  const bool output = FParamType == pdOutput || FParamType == pdInputOutput || FParamType == pdResult;
  // The own item list, whose entries are one per item.
  const TVariant* rows =
      !FRowsRef && FRows.size() == static_cast<size_t>(FArraySize) && FValueBuffer ? FRows.data() : nullptr;
  const auto stride = static_cast<size_t>(FItemSize);
  for (int32_t i = 0; i < FArraySize; ++i) {
    // An item of its own class already in place: its descriptor goes into
    // the slot as it is.
    TOraTimeStamp* ts = rows ? OraExactTimeStamp(OraEntryObject(rows[i])) : nullptr;
    void* descriptor = ts ? ts->DescriptorOrNull() : nullptr;
    // Only a descriptor of this environment and of the type being bound can be used as it is; any
    // other item goes through the preparation below.
    if (descriptor && ts->Environment() == environment && ts->DescriptorType() == descriptorType) {
      std::memcpy(FValueBuffer.get() + static_cast<size_t>(i) * stride, &descriptor, sizeof descriptor);
      FIndicatorArray[static_cast<size_t>(i)] = *ts->IndicatorPtr();
      continue;
    }
    // Preparation comes first, because SyncItem writes a null descriptor for a timestamp that has
    // no environment.
    PrepareBindItem(GetItemObject(i), environment, descriptorType);
    SyncItem(i, output);
  }
}

// Ties an item to the environment it will be bound in. An interval needs the environment before
// its descriptor can be allocated, and items of other classes are left as they are.
void TOraParamDesc::PrepareBindItem(TSharedObject* item, TOCIEnvironment* environment,
                                    int32_t timeStampDescriptorType) {
  if (auto* ts = ClassCast<TOraTimeStamp>(item)) {
    ts->PrepareBind(environment, timeStampDescriptorType);
  } else if (auto* iv = dynamic_cast<TOraInterval*>(item)) {
    iv->SetEnvironment(environment);
    iv->AllocInterval();
  } else if (auto* number = dynamic_cast<TOraNumber*>(item)) {
    number->SetEnvironment(environment);
  }
}

// Fills one array item's slot and indicator from its object. Numbers are copied by value, while
// timestamps, intervals and LOBs put a pointer to their descriptor in the slot, so those objects
// must outlive the use of the bind.
void TOraParamDesc::SyncItem(int32_t i, bool output) {
  TSharedObject* obj = GetItemObject(i);
  uint8_t* slot = GetItemBuffer(i);
  // An output item needs an object to receive what comes back, so a missing one is made here; a
  // missing input item simply goes as NULL.
  if (!obj && output &&
      (IsOraNumberType(FDataType) || IsOraTimeStampType(FDataType) || IsOraIntervalType(FDataType))) {
    TSharedRef<TSharedObject> created = CreateItemObject();
    SetItemObject(i, created.Get());
    obj = created.Get();
  }
  if (!obj) {
    FIndicatorArray[static_cast<size_t>(i)] = -1;
    return;
  }
  // A date-time array's items are timestamps: known by their class alone.
  auto* ts = IsOraTimeStampType(FDataType) ? ClassCast<TOraTimeStamp>(obj) : nullptr;
  auto* number = ts ? nullptr : dynamic_cast<TOraNumber*>(obj);
  if (!ts && !number) ts = dynamic_cast<TOraTimeStamp*>(obj);
  if (number) {
    const TOCINumberValue bytes = number->GetOCINumber();
    std::memcpy(slot, &bytes, OraNumberItemSize);
    FIndicatorArray[static_cast<size_t>(i)] = *number->IndicatorPtr();
  } else if (ts) {
    void* descriptor = ts->Environment() ? ts->GetOCIDateTime() : nullptr;
    std::memcpy(slot, &descriptor, sizeof descriptor);
    FIndicatorArray[static_cast<size_t>(i)] = *ts->IndicatorPtr();
  } else if (auto* iv = dynamic_cast<TOraInterval*>(obj)) {
    void* descriptor = iv->Environment() ? iv->GetOCIInterval() : nullptr;
    std::memcpy(slot, &descriptor, sizeof descriptor);
    FIndicatorArray[static_cast<size_t>(i)] = *iv->IndicatorPtr();
  } else if (auto* blob = dynamic_cast<TBlob*>(obj)) {
    auto* lob = dynamic_cast<TOraLob*>(obj);
    // A locator is written only for LOB types with a service context at hand; in other cases the
    // slot keeps its content and just the indicator is set.
    if (lob && IsOraLobType(FDataType) && GetSvcCtx()) {
      lob->SetOCISvcCtx(GetSvcCtx());
      void* locator = lob->GetOCILobLocator();
      std::memcpy(slot, &locator, sizeof locator);
    }
    FIndicatorArray[static_cast<size_t>(i)] = blob->IsNull() ? -1 : 0;
  }
}

// Removes trailing blanks from each text item and shortens its length: "AB  " with length 4
// becomes "AB" with length 2. An item of blanks alone ends with length 0, and its indicator does
// not change.
void TOraParamDesc::TrimFixedChar() {
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::Text) return;
  for (int32_t i = 0; i < std::max(FArraySize, 1); ++i) {
    const uint8_t* item = GetItemBuffer(i);
    size_t len = FValueLens[static_cast<size_t>(i)];
    while (len > 0 && item[len - 1] == ' ') --len;
    // There is room for the terminator even when nothing was trimmed, as a text item is one byte
    // longer than its size.
    GetItemBuffer(i)[len] = 0;
    FValueLens[static_cast<size_t>(i)] = static_cast<uint16_t>(len);
  }
}

// As TrimFixedChar, for two-byte units. Lengths count units in host order and bytes otherwise: "AB
// " goes from 4 to 2 in the first case and from 8 to 4 in the second.
void TOraParamDesc::TrimFixedWideChar() {
  if (!FAllocated || OraItemTraits(FDataType).Kind != TOraItemKind::WideText) return;
  const bool host = IsHostOrderUtf16();
  const size_t unitsPerLen = host ? 1 : 2;
  for (int32_t i = 0; i < std::max(FArraySize, 1); ++i) {
    uint8_t* item = GetItemBuffer(i);
    size_t units = FValueLens[static_cast<size_t>(i)] / unitsPerLen;
    while (units > 0) {
      char16_t unit;
      std::memcpy(&unit, item + (units - 1) * 2, 2);
      // Swaps the bytes before comparing: a blank in the other order reads as 0x2000 and becomes
      // 0x0020.
      if (!host) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
      if (unit != u' ') break;
      --units;
    }
    item[units * 2] = item[units * 2 + 1] = 0;
    FValueLens[static_cast<size_t>(i)] = static_cast<uint16_t>(units * unitsPerLen);
  }
}

// Enlarges the items without losing their content; lengths and indicators stay valid because the
// item count is the same. newSize must not be below the current size, since whole old items are
// copied. Growing text from 10 to 20 changes the stride from 11 to 21, so item 2 moves from byte
// 22 to byte 42.
void TOraParamDesc::GrowSize(int32_t newSize) {
  if (!FAllocated || FItemSize == 0) {
    SetSize(newSize);
    return;
  }
  const int32_t newItemSize = ItemSizeOf(FDataType, newSize, IsArray());
  const auto count = static_cast<size_t>(std::max(FArraySize, 1));
  std::unique_ptr<uint8_t[]> grown =
      NewItems(OraItemTraits(FDataType).Kind, count, static_cast<size_t>(newItemSize));
  for (size_t i = 0; i < count; ++i)
    std::memcpy(grown.get() + i * static_cast<size_t>(newItemSize),
                FValueBuffer.get() + i * static_cast<size_t>(FItemSize), static_cast<size_t>(FItemSize));
  // The members change only after the new buffer is filled, so a failed allocation leaves the
  // descriptor as it was.
  FValueBuffer = std::move(grown);
  FItemSize = newItemSize;
  FSize = newSize;
  // A bind holds the old buffer's address and stride.
  ClearBindHandle();
}

}  // namespace kx
