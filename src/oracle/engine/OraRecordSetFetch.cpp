// The array fetch of the Oracle record set: the fetch buffer, the defines
// of one block of records, the conversion of the fetched values into their
// record form, the dynamic define of LONG columns, and fetch-all.
#include <algorithm>
#include <cstring>

#include "core/BitUtils.h"
#include "core/KxFunctions.h"
#include "core/KxWaitHook.h"
#include "memdata/Blob.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraObjectLayer.h"
#include "typemap/Convert.h"

namespace kx {

namespace {

// Fetch-buffer cells (bytes per row):
//   dtExtString      Length + 1, rounded up to even
//   dtExtWideString  2 x Length + 2
//   NUMBER forms     22: the length byte and up to 21 bytes of Oracle NUMBER
//   dtSQLTimeStamp, dtIntervalYM, dtIntervalDS
//                    16: the descriptor pointer, then the value object that
//                    owns it (see HasBufferDescriptor)
//   dtExtVarBytes    Length, rounded up to even
//   dtMemo           Length + 1 rounded up to even (8 for a LONG), then a
//                    16-bit length cell
//   dtWideMemo       2 x Length + 2 (8 for a LONG), then the length cell
//   other complex    8: a handle pointer
// Cells holding pointers start at a multiple of 8 so that the library may
// read them as pointers.
constexpr int32_t kNumberCellSize = 22;
constexpr int32_t kPointerCellSize = 8;
constexpr int32_t kDescriptorCellSize = 16;
// Dynamic-define answers: continue, next piece.
constexpr int32_t kOCIContinue = -24200;
constexpr uint8_t kOCINextPiece = 2;

// ORA-01406: a fetched value longer than its define's buffer.
constexpr int32_t kFetchedValueCut = 1406;

// A define's indicator: -1 for NULL, 0 for a whole value; above 0 the full
// length of a value cut to its buffer, -2 for one cut past 32767.
bool IsCutIndicator(int16_t indicator) { return indicator > 0 || indicator == -2; }

// A value is handed out whole or not at all: a cut one (the server sent
// more than the column's description gives room for) fails the fetch.
[[noreturn]] void RaiseFetchedValueCut(const TFieldDesc& field, int32_t length) {
  std::string message = "ORA-01406: fetched column value was truncated: column " + field.Name;
  if (length > 0)
    message += " (length " + std::to_string(length) + ", room for " + std::to_string(field.Length) + ")";
  throw EOraError(kFetchedValueCut, message);
}

// The length of a value placed whole in its define's buffer, in the units
// of the field's Length.  A text buffer has a unit of room past Length (its
// terminator's), which a value one unit longer than the description gives
// fills without a cut indicator: that value has no room in the record and
// is refused as a cut one, never handed out short of its last character
// (nor cut inside one).
int32_t FetchedLength(const TFieldDesc& field, int32_t length) {
  if (length > field.Length) RaiseFetchedValueCut(field, length);
  return length;
}

int32_t RoundEven(int32_t value) { return value + (value & 1); }
int32_t RoundPointer(int32_t value) { return (value + 7) & ~7; }

template <typename T>
T LoadCell(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void StoreCell(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool IsAnsiText(uint16_t subType) {
  return subType == dtString || subType == dtFixedChar || subType == dtFixedNChar || subType == dtNString;
}

bool IsWideText(uint16_t subType) {
  return subType == dtWideString || subType == dtFixedWideChar || subType == dtFixedWideNChar ||
         subType == dtNWideString;
}

bool IsFetchedField(const TFieldDesc* field) {
  return !field->HasParent && field->FieldDescKind != fdkCalculated && field->ActualFieldNo > 0;
}

// Whether the field is fetched into descriptors of the fetch buffer's own:
// one per row slot, made with the buffer, filled by every fetch into it and
// freed with it.  A value is then read out of its slot's descriptor after
// the fetch (a TIMESTAMP into its TSQLTimeStamp record, an interval into
// the record's client-side value), one call, where a descriptor per record
// would take three (made, read, freed).
bool HasBufferDescriptor(const TFieldDesc* field) {
  switch (field->DataType) {
    case dtSQLTimeStamp: return field->SubDataType != 0;
    case dtIntervalYM: case dtIntervalDS: return true;
    default: return false;
  }
}

// The value object owning a row slot's descriptor: the field's kind and
// precisions, in the session's environment.
TSharedRef<TOraValueObject> NewBufferValue(TOCISvcCtx* svcCtx, const TFieldDesc& field, void*& descriptor) {
  if (field.DataType == dtSQLTimeStamp) {
    const uint16_t type = field.SubDataType == dtSQLTimeStamp ? dtTimeStamp : field.SubDataType;
    TSharedRef<TOraTimeStamp> value = TOraTimeStamp::Create(svcCtx, type);
    value->SetPrecision(static_cast<uint8_t>(field.Scale));
    descriptor = value->GetOCIDateTime();
    return TSharedRef<TOraValueObject>::Adopt(value.Detach());
  }
  TSharedRef<TOraInterval> value = TOraInterval::Create(svcCtx, field.DataType);
  value->SetLeadPrecision(static_cast<uint8_t>(field.Length));
  value->SetFractionPrecision(static_cast<uint8_t>(field.Scale));
  descriptor = value->GetOCIInterval();
  return TSharedRef<TOraValueObject>::Adopt(value.Detach());
}

// The value object of a descriptor cell (see the cell table above).
template <typename T>
T& BufferValueOf(const uint8_t* cell) {
  return static_cast<T&>(*LoadCell<TOraValueObject*>(cell + kPointerCellSize));
}

// Whether a blob-type field is read through the dynamic define (LONG and
// LONG RAW) rather than a text cell.
bool IsPieceField(const TFieldDesc* field) {
  const uint16_t type = field->DataType;
  return (type == dtBlob || type == dtMemo || type == dtWideMemo) && !IsAnsiText(field->SubDataType) &&
         !IsWideText(field->SubDataType);
}

template <typename Char>
int32_t TrimmedLength(const Char* text, int32_t length) {
  while (length > 0 && text[length - 1] == Char(' ')) --length;
  return length;
}

// Text and bytes fetched into a buffer of the described size.
bool HoldsCuttableValue(uint16_t dataType) {
  return dataType == dtString || dataType == dtWideString || dataType == dtExtString ||
         dataType == dtExtWideString || dataType == dtExtVarBytes || dataType == dtVarBytes || dataType == dtBytes;
}

// Text and bytes whose record slot refers to a string-heap buffer.
bool HoldsHeapValue(uint16_t dataType) {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
         dataType == dtExtBytes;
}

// Whether a fetched field of the type has work left after the fetch (see
// ConvertFetchedRecord); `hasCell`: it was fetched into the fetch buffer.
bool TakesFetchStep(uint16_t dataType, bool hasCell) {
  switch (dataType) {
    case dtString: case dtWideString: case dtExtString: case dtExtWideString: case dtExtVarBytes:
    case dtVarBytes: case dtBytes:  // only the check that the value came whole
    case dtBCD:
    case dtBlob: case dtMemo: case dtWideMemo:
    case dtOraBlob: case dtOraClob: case dtWideOraClob: case dtBFile: case dtCFile:
    case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ: case dtIntervalYM: case dtIntervalDS:
    case dtObject: case dtReference: case dtArray: case dtTable: case dtXML: case dtAnyData:
    case dtNumber:
      return true;
    case dtInt64: case dtUInt64: case dtFMTBCD: case dtSQLTimeStamp:
      return hasCell;
    default:
      return false;
  }
}

TOraNumber& NumberOfCell(TSharedRef<TOraNumber>& number, const uint8_t* cell) {
  if (!number) number = TOraNumber::CreateLocal();
  TOCINumberValue bytes;
  std::memcpy(&bytes, cell, sizeof bytes);
  number->SetOCINumber(bytes);
  return *number;
}

int32_t DynamicDefineEntry(void* context, void* define, uint32_t iteration, void** buffer, uint32_t** length,
                           uint8_t* piece, void** indicator, uint16_t** returnCode) {
  return static_cast<TOCIRecordSet*>(context)->DynamicDefineCallback(define, iteration, buffer, length, piece,
                                                                     indicator, returnCode);
}

}  // namespace

// ---- addresses ----

uint8_t* TOCIRecordSet::FetchRowOf(int32_t row) const {
  return static_cast<uint8_t*>(FetchBuffer) + static_cast<size_t>(row) * static_cast<size_t>(FetchBufferRowSize);
}

uint8_t* TOCIRecordSet::RecordOfRow(PBlockHeader block, int32_t row) const {
  return TBlockManager::GetRecordBuffer(BlockManager->BlockItem(block, row));
}

int32_t TOCIRecordSet::IndicatorOffset(const TFieldDesc* field) const {
  return field->FieldDescKind == fdkCalculated ? RecordSize + CalcDataSize + 2 * (field->ActualFieldNo - 1)
                                               : DataSize + 2 * (field->FieldNo - 1);
}

int16_t* TOCIRecordSet::IndicatorOf(TFieldDesc* field, void* recBuf) const {
  return reinterpret_cast<int16_t*>(static_cast<uint8_t*>(recBuf) + IndicatorOffset(field));
}

// ---- the fetch buffer ----

void TOCIRecordSet::AllocFetchBuffer() {
  FreeFetchBuffer();
  int32_t offset = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
    field->FetchOffset = -1;
    field->LenOffset = -1;
    if (!IsFetchedField(field) || (!field->IsComplex && !field->NeedsConversion)) continue;
    switch (field->DataType) {
      case dtExtString:
        field->FetchOffset = offset;
        offset = RoundEven(offset + field->Length + 1);
        break;
      case dtExtWideString:
        field->FetchOffset = offset;
        offset += 2 * field->Length + 2;
        break;
      case dtInt64: case dtUInt64: case dtBCD: case dtFMTBCD: case dtNumber:
        field->FetchOffset = offset;
        offset = RoundEven(offset + kNumberCellSize);
        break;
      case dtSQLTimeStamp: case dtIntervalYM: case dtIntervalDS:
        if (!HasBufferDescriptor(field)) break;
        offset = RoundPointer(offset);
        field->FetchOffset = offset;
        offset += kDescriptorCellSize;
        break;
      case dtExtVarBytes:
        field->FetchOffset = offset;
        offset = RoundEven(offset + field->Length);
        break;
      case dtMemo:
      case dtWideMemo: {
        const bool wide = field->DataType == dtWideMemo;
        if (field->SubTypeIsBlob) offset = RoundPointer(offset);
        field->FetchOffset = offset;
        offset += field->SubTypeIsBlob ? kPointerCellSize
                                       : (wide ? 2 * field->Length + 2 : RoundEven(field->Length + 1));
        field->LenOffset = offset;
        offset += 2;
        break;
      }
      default:
        offset = RoundPointer(offset);
        field->FetchOffset = offset;
        offset += kPointerCellSize;
    }
  }
  FetchBufferRowSize = RoundPointer(offset);
  if (FetchBufferRowSize == 0) return;
  FetchBufferSize = FetchBufferRowSize * FetchRows;
  // Not zeroed: a fetch writes each cell it fills with its indicator and
  // length, and what is read before a fetch is written here or when a
  // block's values are made (PrepareRecordValues). Zeroing it cost more
  // than a small query's whole fetch (100 rows of a 4,000-byte column).
  FetchBuffer = std::malloc(static_cast<size_t>(FetchBufferSize));
  if (!FetchBuffer) throw EOutOfMemory();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
    if (!HasBufferDescriptor(field) || field->FetchOffset < 0) continue;
    for (int32_t row = 0; row < FetchRows; ++row) {
      void* descriptor = nullptr;
      TSharedRef<TOraValueObject> value = NewBufferValue(FSvcCtx, *field, descriptor);
      uint8_t* cell = FetchRowOf(row) + field->FetchOffset;
      StoreCell<void*>(cell, descriptor);
      StoreCell<TOraValueObject*>(cell + kPointerCellSize, value.Detach());
    }
  }
}

void TOCIRecordSet::FreeFetchBuffer() {
  if (FetchBuffer) {
    const int32_t rows = FetchBufferRowSize > 0 ? FetchBufferSize / FetchBufferRowSize : 0;
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
      if (!HasBufferDescriptor(field) || field->FetchOffset < 0) continue;
      for (int32_t row = 0; row < rows; ++row) {
        uint8_t* cell = FetchRowOf(row) + field->FetchOffset;
        if (auto* value = LoadCell<TOraValueObject*>(cell + kPointerCellSize)) value->Release();
        StoreCell<void*>(cell, nullptr);
        StoreCell<void*>(cell + kPointerCellSize, nullptr);
      }
    }
  }
  FetchBufferRowSize = 0;
  TKxRecordSet::FreeFetchBuffer();
}

// ---- one block ----

std::vector<TOCIFieldDesc*> TOCIRecordSet::ValueObjectFields() const {
  std::vector<TOCIFieldDesc*> fields;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
    if (field->IsComplex && !field->HasParent && field->FieldDescKind != fdkCalculated &&
        !HoldsHeapValue(field->DataType))
      fields.push_back(field);
  }
  return fields;
}

TOCIRecordSet::TFetchPlan TOCIRecordSet::FetchPlan() const {
  TFetchPlan plan;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
    if (!IsFetchedField(field) || !TakesFetchStep(field->DataType, field->FetchOffset >= 0)) continue;
    const TFetchStep step{field, field->DataType, IndicatorOffset(field), field->DataOffset,
                          field->HasValueLen ? field->Offset : -1, field->FetchOffset};
    // Heap text always has a length word: the record layout gives every
    // text field one.
    (field->DataType == dtExtString ? plan.HeapText : plan.Steps).push_back(step);
  }
  return plan;
}

void TOCIRecordSet::ProcessFetchedBlock(PBlockHeader block) {
  if (!HasComplexFields && !NeedsConversion) return;
  // Every slot is cleared before any value is made: a new block holds
  // whatever the allocator left, a reused one the values it released, and
  // a failure part-way frees the whole block.
  TKxRecordSet::ProcessFetchedBlock(block);
  const std::vector<TOCIFieldDesc*> valueFields = ValueObjectFields();
  if (valueFields.empty()) return;
  for (int32_t row = 0; row < block->ItemCount; ++row)
    PrepareRecordValues(RecordOfRow(block, row), FetchBuffer ? FetchRowOf(row) : nullptr, valueFields);
}

void TOCIRecordSet::PrepareRecordValues(uint8_t* record, uint8_t* fetchRow) {
  PrepareRecordValues(record, fetchRow, ValueObjectFields());
}

void TOCIRecordSet::PrepareRecordValues(uint8_t* record, uint8_t* fetchRow,
                                        const std::vector<TOCIFieldDesc*>& valueFields) {
  for (TOCIFieldDesc* field : valueFields) {
    if (field->ActualFieldNo <= 0) {
      WriteSlot(record + field->DataOffset, nullptr);
      continue;
    }
    const bool interval = field->DataType == dtIntervalYM || field->DataType == dtIntervalDS;
    if (interval && field->FetchOffset >= 0 && fetchRow) {
      // Filled from the fetch buffer's descriptor after the fetch, so it
      // needs none of its own.
      PutObjectAt(record + field->DataOffset, CreateIntervalValue(*field, true).Detach());
      continue;
    }
    CreateComplexField(record, field);
    if (field->FetchOffset < 0 || !fetchRow) continue;
    uint8_t* cell = fetchRow + field->FetchOffset;
    TSharedObject* value = GetObjectAt(record + field->DataOffset);
    switch (field->DataType) {
      case dtMemo:
        if (IsAnsiText(field->SubDataType)) cell[0] = 0;
        break;
      case dtWideMemo:
        if (IsWideText(field->SubDataType)) StoreCell<char16_t>(cell, 0);
        break;
      case dtCursor: {
        auto* cursor = static_cast<TOraCursor*>(value);
        cursor->State = csExecuted;
        StoreCell<void*>(cell, cursor->GetOCIStmt());
        break;
      }
      case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ:
        StoreCell<void*>(cell, static_cast<TOraTimeStamp*>(value)->GetOCIDateTime());
        break;
      case dtOraBlob: case dtOraClob: case dtWideOraClob: case dtBFile: case dtCFile:
        StoreCell<void*>(cell, static_cast<TOraLob*>(value)->GetOCILobLocator());
        break;
      // The fetch makes each row's instance; the row's value takes it
      // afterwards.
      case dtObject: case dtReference: case dtArray: case dtTable: case dtXML: case dtAnyData:
        StoreCell<void*>(cell, nullptr);
        break;
      default: break;
    }
  }
}

void TOCIRecordSet::DefineBlock(PBlockHeader block) { DefineRecords(RecordOfRow(block, 0)); }

void TOCIRecordSet::DefineRecords(uint8_t* first, int32_t fetchRow) {
  const int32_t recordSkip = RecordSize + ItemHeaderSize;
  if (FOraConnection) FOraConnection->Lock();
  try {
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
      if (!IsFetchedField(field)) continue;
      if (IsPieceField(field) && FOraCommand->GetCallStyle() == TOCICallStyle::OCI73) {
        FOraCommand->DefinePiece7(*field, first + field->DataOffset, IndicatorOf(field, first));
        continue;
      }
      if (IsPieceField(field)) {
        uint16_t charsetId = 0;
        if (TBlob* blob = GetBlob(field, first); blob && blob->IsUnicode()) {
          charsetId = 1000;
        } else if (FOraConnection) {
          charsetId = FOraConnection->CharsetId();
          if (charsetId == 0 && FCachedUseUnicode) charsetId = FOraConnection->SessionCharsetId();
        }
        FOraCommand->DefineDynamic(*field, this, &DynamicDefineEntry, charsetId);
        continue;
      }
      void* value;
      int32_t valueSkip;
      if (field->FetchOffset >= 0) {
        value = FetchBuffer ? FetchRowOf(fetchRow) + field->FetchOffset : nullptr;
        valueSkip = FetchBufferRowSize;
      } else {
        value = first + field->DataOffset;
        valueSkip = recordSkip;
      }
      uint16_t* lengths = nullptr;
      int32_t lengthSkip = 0;
      if (field->LenOffset >= 0) {
        lengths = reinterpret_cast<uint16_t*>(FetchRowOf(fetchRow) + field->LenOffset);
        lengthSkip = FetchBufferRowSize;
      } else if (field->HasValueLen) {
        lengths = reinterpret_cast<uint16_t*>(first + field->Offset);
        lengthSkip = recordSkip;
      }
      FOraCommand->DefineData(*field, value, IndicatorOf(field, first), lengths, valueSkip, recordSkip, lengthSkip);
    }
  } catch (...) {
    if (FOraConnection) FOraConnection->Unlock();
    throw;
  }
  if (FOraConnection) FOraConnection->Unlock();
}

bool TOCIRecordSet::InternalFetch(bool fetchBack) {
  if (RowByRowFetch) return FetchRow(fetchBack);
  if (ScrollsByBlocks()) return FetchWindowBlock(fetchBack);
  FStateBeforeFetch = FOraCommand->GetCursorState();
  return TKxRecordSet::InternalFetch(fetchBack);
}

int64_t TOCIRecordSet::KeepWideInteger(const TFieldDesc& field, const void* slot, std::span<const uint8_t> number) {
  // An infinity has no digits to keep: shown as TOraNumber writes it.
  const bool infinite = TOCINumber::IsInfinity(number);
  std::string text = infinite ? std::string(number[0] & 0x80 ? "~" : "-~") : TOCINumber::ToText(number);
  if (!KeepWideIntegers || infinite) RaiseFieldMappingError(field.Name, csValueOutOfRange, text);
  FWideIntegers[slot] = std::move(text);
  return kWideIntegerMark;
}

void TOCIRecordSet::FreeData() {
  FWideIntegers.clear();
  TKxRecordSet::FreeData();
}

void TOCIRecordSet::FetchRowsIntoBlock(PBlockHeader block, bool, int32_t& rows) {
  if (HasLongFields7()) {
    FetchRowsIntoBlock7(block, rows);
    return;
  }
  rows = 0;
  if (FStateBeforeFetch < csBound) return;
  if (FStateBeforeFetch < csExecuting) FOraCommand->SetCursorState(FStateBeforeFetch);
  DefineBlock(block);
  FFetchingBlock = block;
  // A fetch that fails part-way has placed some rows, made their object
  // instances and not said how many.
  const auto dropObjects = [&] {
    if (FetchBuffer)
      for (int32_t row = 0; row < block->ItemCount; ++row) DropFetchedObjects(RecordOfRow(block, row), FetchRowOf(row));
  };
  try {
    rows = FOraCommand->Fetch(block->ItemCount);
  } catch (...) {
    FFetchingBlock = nullptr;
    dropObjects();
    throw;
  }
  FFetchingBlock = nullptr;
  rows = std::clamp<int32_t>(rows, 0, block->ItemCount);
  try {
    if (rows > 0) ConvertFetchedRows(block, rows);
  } catch (...) {
    dropObjects();
    throw;
  }
}

int32_t TOCIRecordSet::DynamicDefineCallback(void* define, uint32_t iteration, void** buffer, uint32_t** length,
                                             uint8_t* piece, void** indicator, uint16_t** returnCode) {
  TFieldDesc* field = nullptr;
  for (int32_t i = 0; i < Fields->Count() && !field; ++i)
    if (Fields->Items(i)->DefineHandle == define) field = Fields->Items(i);
  uint8_t* record = nullptr;
  if (FFetchingRecord && iteration == 0)
    record = FFetchingRecord;
  else if (FFetchingBlock && iteration < FFetchingBlock->ItemCount)
    record = RecordOfRow(FFetchingBlock, static_cast<int32_t>(iteration));
  if (!field || !record) AccessAssertionFailure();
  TBlob* blob = GetBlob(field, record);
  PPieceHeader newPiece = TBlob::AllocPiece(blob->GetPieceSize());
  newPiece->Used = newPiece->Size;
  blob->AppendPiece(newPiece);
  *buffer = PieceData(newPiece);
  *length = reinterpret_cast<uint32_t*>(&newPiece->Used);
  *piece = kOCINextPiece;
  *indicator = IndicatorOf(field, record);
  if (returnCode) *returnCode = nullptr;
  return kOCIContinue;
}

void TOCIRecordSet::ConvertFetchedRows(PBlockHeader block, int32_t rows) {
  const TFetchPlan plan = FetchPlan();
  if (plan.HeapText.empty() && plan.Steps.empty()) return;
  TSharedRef<TOraNumber> number;
  ConvertFetchedRecords(RecordOfRow(block, 0), FetchBuffer ? FetchRowOf(0) : nullptr, rows, number, plan);
}

void TOCIRecordSet::ConvertFetchedRecord(uint8_t* record, uint8_t* fetchRow, TSharedRef<TOraNumber>& number) {
  ConvertFetchedRecords(record, fetchRow, 1, number, FetchPlan());
}

void TOCIRecordSet::CopyFetchedText(const TFetchStep& step, uint8_t* first, uint8_t* firstFetchRow, int32_t count) {
  const size_t recordSkip = BlockManager->ItemSize();
  const size_t fetchSkip = static_cast<size_t>(FetchBufferRowSize);
  const bool trim = step.Field->Fixed && TrimFixedChar;
  TStringHeap& heap = *StringHeap;
  // The fetched text of the row, when the fetch buffer holds a cell for it.
  const char* text =
      firstFetchRow && step.Cell >= 0 ? reinterpret_cast<const char*>(firstFetchRow + step.Cell) : nullptr;
  uint8_t* record = first;
  for (int32_t row = 0; row < count; ++row, record += recordSkip, text = text ? text + fetchSkip : nullptr) {
    uint8_t* value = record + step.Value;
    const auto indicator = LoadCell<int16_t>(record + step.Indicator);
    if (IsCutIndicator(indicator)) RaiseFetchedValueCut(*step.Field, indicator);
    if (indicator < 0) {
      WriteSlot(value, nullptr);
      continue;
    }
    uint8_t* lengthWord = record + step.LengthWord;
    int32_t n = FetchedLength(*step.Field, LoadCell<uint16_t>(lengthWord));
    char* copy = nullptr;
    if (text) {
      if (trim) n = TrimmedLength(text, n);
      // The heap's copy with its terminating zero (AllocStr's), made
      // without its general checks: n is at most 65535.
      copy = static_cast<char*>(heap.NewBuf(n + 1));
      CopyShortBytes(copy, text, static_cast<size_t>(n));
      copy[n] = 0;
    }
    WriteSlot(value, copy);
    StoreCell<uint16_t>(lengthWord, static_cast<uint16_t>(n));
  }
}

void TOCIRecordSet::ConvertFetchedRecords(uint8_t* first, uint8_t* firstFetchRow, int32_t count,
                                          TSharedRef<TOraNumber>& number, const TFetchPlan& plan) {
  for (const TFetchStep& step : plan.HeapText) CopyFetchedText(step, first, firstFetchRow, count);
  const std::vector<TFetchStep>& steps = plan.Steps;
  if (steps.empty()) return;
  const size_t recordSkip = BlockManager->ItemSize();
  for (int32_t row = 0; row < count; ++row) {
    uint8_t* record = first + static_cast<size_t>(row) * recordSkip;
    uint8_t* fetchRow = firstFetchRow ? firstFetchRow + static_cast<size_t>(row) * FetchBufferRowSize : nullptr;
    for (const TFetchStep& step : steps) {
      TOCIFieldDesc* field = step.Field;
      const auto indicator = LoadCell<int16_t>(record + step.Indicator);
      if (IsCutIndicator(indicator) && HoldsCuttableValue(step.DataType)) RaiseFetchedValueCut(*field, indicator);
      const bool isNull = indicator < 0;
      uint8_t* value = record + step.Value;
      // Worked out by the kinds that use them.
      const auto cellOf = [&]() -> uint8_t* { return fetchRow && step.Cell >= 0 ? fetchRow + step.Cell : nullptr; };
      const auto lengthWordOf = [&]() -> uint8_t* { return step.LengthWord >= 0 ? record + step.LengthWord : nullptr; };
      switch (step.DataType) {
        case dtString: {
          uint8_t* const lengthWord = lengthWordOf();
          int32_t n = isNull ? 0 : FetchedLength(*field, LoadCell<uint16_t>(lengthWord));
          if (field->Fixed && TrimFixedChar) n = TrimmedLength(reinterpret_cast<char*>(value), n);
          StoreCell<uint16_t>(lengthWord, static_cast<uint16_t>(n));
          value[n] = 0;
          break;
        }
        case dtWideString: {
          uint8_t* const lengthWord = lengthWordOf();
          int32_t n = isNull ? 0 : FetchedLength(*field, LoadCell<uint16_t>(lengthWord));
          if (field->Fixed && TrimFixedChar) {
            std::u16string units(static_cast<size_t>(n), u'\0');
            std::memcpy(units.data(), value, static_cast<size_t>(n) * 2);
            n = TrimmedLength(units.data(), n);
          }
          StoreCell<uint16_t>(lengthWord, static_cast<uint16_t>(n));
          StoreCell<char16_t>(value + 2 * n, 0);
          break;
        }
        case dtExtWideString: {
          if (isNull) {
            WriteSlot(value, nullptr);
            break;
          }
          uint8_t* const lengthWord = lengthWordOf();
          uint8_t* const cell = cellOf();
          int32_t n = FetchedLength(*field, LoadCell<uint16_t>(lengthWord));
          std::u16string units(static_cast<size_t>(n), u'\0');
          std::memcpy(units.data(), cell, static_cast<size_t>(n) * 2);
          if (field->Fixed && TrimFixedChar) n = TrimmedLength(units.data(), n);
          WriteSlot(value, StringHeap->AllocWideStr(units.data(), n));
          StoreCell<uint16_t>(lengthWord, static_cast<uint16_t>(n));
          break;
        }
        case dtExtVarBytes: {
          const int32_t n = isNull ? 0 : FetchedLength(*field, LoadCell<uint16_t>(lengthWordOf()));
          if (n == 0) {
            WriteSlot(value, nullptr);
            break;
          }
          auto* buf = static_cast<uint8_t*>(StringHeap->NewBuf(n + 2));
          StoreCell<uint16_t>(buf, static_cast<uint16_t>(n));
          std::memcpy(buf + 2, cellOf(), static_cast<size_t>(n));
          WriteSlot(value, buf);
          break;
        }
        case dtInt64:
        case dtUInt64:
          // A slot is written afresh: a value kept for an earlier record
          // at this address is gone.
          if (!FWideIntegers.empty()) FWideIntegers.erase(value);
          if (uint8_t* const cell = cellOf(); !isNull && cell) {
            // The cell is a NUMBER's length byte and bytes, read in place
            // as a local number reads them (malformed bytes raise).
            const std::span<const uint8_t> bytes(cell + 1, std::min<size_t>(cell[0], kOraNumberMaxBytes));
            // A column of scale 0 whose server did not round may hold a
            // fraction: refused as the converters refuse a lost fraction,
            // never cut.
            if (TOCINumber::HasFraction(bytes))
              RaiseFieldMappingError(field->Name, csFractionTruncated, NumberOfCell(number, cell).GetAsString());
            int64_t whole;
            if (!TOCINumber::TryToInt64(bytes, whole)) [[unlikely]]
              whole = KeepWideInteger(*field, value, bytes);
            StoreCell<int64_t>(value, whole);
          }
          break;
        case dtBCD: {
          uint8_t* const cell = cellOf();
          StoreCell<int64_t>(value, isNull || !cell ? 0 : BcdToCurrency(NumberOfCell(number, cell).GetAsBCD()));
          break;
        }
        case dtFMTBCD:
          if (uint8_t* const cell = cellOf(); !isNull && cell)
            StoreCell<TBcd>(value, NumberOfCell(number, cell).GetAsBCD());
          break;
        case dtSQLTimeStamp:
          if (uint8_t* const cell = cellOf()) {
            auto& stamp = BufferValueOf<TOraTimeStamp>(cell);
            stamp.SetIsNull(isNull);
            TSQLTimeStamp converted{};
            if (!isNull) OraTimeStampToSQLTimeStamp(stamp, converted);
            StoreCell<TSQLTimeStamp>(value, converted);
          }
          break;
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
          uint8_t* const cell = cellOf();
          TBlob* blob = GetBlob(field, record);
          const bool wide = field->DataType == dtWideMemo;
          const bool text = wide ? IsWideText(field->SubDataType) : IsAnsiText(field->SubDataType);
          if (field->DataType != dtBlob && text && cell && field->LenOffset >= 0) {
            if (IsCutIndicator(indicator)) RaiseFetchedValueCut(*field, indicator);
            const int32_t units = isNull ? 0 : FetchedLength(*field, LoadCell<uint16_t>(fetchRow + field->LenOffset));
            const int32_t bytes = units * (wide ? 2 : 1);
            if (bytes > 0) {
              PPieceHeader piece = TBlob::AllocPiece(bytes);
              std::memcpy(PieceData(piece), cell, static_cast<size_t>(bytes));
              piece->Used = bytes;
              blob->AppendPiece(piece);
            }
          } else {
            PPieceHeader piece = blob->FirstPiece();
            while (piece) {
              PPieceHeader next = piece->Next;
              blob->CompressPiece(piece);
              piece = next;
            }
          }
          break;
        }
        case dtOraBlob: case dtOraClob: case dtWideOraClob: case dtBFile: case dtCFile:
          if (auto* lob = static_cast<TOraLob*>(GetObjectAt(value))) ReadFetchedLob(*field, *lob, isNull);
          break;
        case dtIntervalYM: case dtIntervalDS:
          if (auto* object = static_cast<TOraInterval*>(GetObjectAt(value))) {
            if (uint8_t* const cell = cellOf(); cell && !isNull) {
              auto& fetched = BufferValueOf<TOraInterval>(cell);
              fetched.SetIsNull(false);
              fetched.AssignTo(*object);
            }
            object->SetIsNull(isNull);
          }
          break;
        case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ:
          if (auto* object = static_cast<TOraValueObject*>(GetObjectAt(value))) object->SetIsNull(isNull);
          break;
        case dtObject: case dtReference: case dtArray: case dtTable: case dtXML: case dtAnyData:
          if (TSharedObject* object = GetObjectAt(value); object) {
            uint8_t* const cell = cellOf();
            if (!cell) break;
            void* made = LoadCell<void*>(cell);
            StoreCell<void*>(cell, nullptr);
            if (TOraObjectLayer* layer = OraObjectLayer()) layer->TakeFetched(object, made, isNull);
          }
          break;
        case dtNumber:
          if (auto* object = static_cast<TOraNumber*>(GetObjectAt(value))) {
            if (uint8_t* const cell = cellOf(); !isNull && cell) {
              TOCINumberValue bytes;
              std::memcpy(&bytes, cell, sizeof bytes);
              object->SetOCINumber(bytes);
            }
            object->SetIsNull(isNull);
          }
          break;
        default: break;
      }
    }
  }
}

void TOCIRecordSet::DropFetchedObjects(uint8_t* record, uint8_t* fetchRow) noexcept {
  TOraObjectLayer* layer = OraObjectLayer();
  if (!layer || !fetchRow) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TOCIFieldDesc*>(Fields->Items(i));
    if (!field->IsComplex || field->HasParent || field->FetchOffset < 0) continue;
    switch (field->DataType) {
      case dtObject: case dtReference: case dtArray: case dtTable: case dtXML: case dtAnyData: break;
      default: continue;
    }
    uint8_t* cell = fetchRow + field->FetchOffset;
    void* made = LoadCell<void*>(cell);
    TSharedObject* value = GetObjectAt(record + field->DataOffset);
    if (!made || !value) continue;
    StoreCell<void*>(cell, nullptr);
    try {
      layer->DropFetched(value, made);
    } catch (...) {
    }
  }
}

void TOCIRecordSet::ReadFetchedLob(const TOCIFieldDesc& field, TOraLob& lob, bool isNull) {
  if (isNull) {
    lob.Clear();
    return;
  }
  lob.NeedRead = true;
  TVariant cacheLobs(true);
  FOraCommand->GetProp(prpCacheLobs, cacheLobs);
  if (DeferredLobRead || !cacheLobs.AsBoolean()) {
    // The body stays on the server; the held data is present, not null.
    lob.GetData()->Write(0, 0, nullptr);
    return;
  }
  if (field.DataType == dtBFile || field.DataType == dtCFile) {
    // A missing file leaves the value unread.
    static_cast<TOraFile&>(lob).ReadWhole();
    return;
  }
  if (FOraCommand->UseLobPrefetch(field.LobPrefetchLimited, field.DataType == dtWideOraClob)) {
    TVariant prefetchSize(int32_t{0});
    FOraCommand->GetProp(prpLobPrefetchSize, prefetchSize);
    lob.ReadLobBlocks(&FKeptLobPiece, std::max(prefetchSize.AsInt32(), 0), true);
  } else {
    lob.ReadLobBlocks(&FKeptLobPiece, -1, true);
  }
}

// ---- fetch-all ----

void TOCIRecordSet::DoBeforeFetch(bool& cancel) {
  cancel = FetchCanceled;
  if (!cancel) return;
  if (AutoClose)
    FOraCommand->FinishFetch();
  else if (FOraCommand->GetCursorState() == csFetchingAll)
    FOraCommand->SetCursorState(csFetching);
}

void TOCIRecordSet::FetchAll() {
  const TCursorState state = FOraCommand->GetCursorState();
  if (state >= csFetchingAll && state != csExecuteFetchAll) return;
  if (state == csInactive) return;
  if (KeepsWindow()) {
    SetToEnd();
    Fetch(true);
    return;
  }
  FOraCommand->SetCursorState(state < csExecuting ? csExecuteFetchAll : csFetchingAll);
  FetchCanceled = false;
  const int32_t savedFetchRows = FetchRows;
  const auto restore = [&] {
    if (FetchRows != savedFetchRows) {
      FreeFetchBuffer();
      FetchRows = savedFetchRows;
    }
  };
  const bool growing = !UniDirectional && SmartFetchState == sfNone;
  const bool fromStart = state < csFetching;
  // A query that runs again mostly reads as many rows as the last time: its
  // first block holds one row more, so that a result of that size ends in
  // it, and a short result does not pay for FetchRows records and their
  // values.  A longer one goes on with FetchRows.
  int32_t next = FetchRows;
  if (growing && fromStart && !ReuseFetchBlock() && FLastFetchAllRows >= 0 && FLastFetchAllRows < FetchRows)
    next = FLastFetchAllRows + 1;
  try {
    int32_t read = 0;
    int32_t fetches = 0;
    for (;;) {
      if (FetchCanceled) {
        FOraCommand->FinishFetch();
        break;
      }
      if (next != FetchRows) {
        FreeFetchBuffer();
        FetchRows = next;
      }
      // Between the library calls of the read (a client library's are
      // never cut short), an interrupt the host hears ends it, as a break
      // ends a fetch.  Before the first, only an interrupt the call keeps
      // already: a result of one fetch does not let the host's lock go to
      // ask.
      if (fetches++ > 0 ? OCICallInterrupted() : KxInterruptKept()) RaiseOCICallCancelled();
      const int32_t asked = FetchRows;
      if (!Fetch(false)) {
        if (fromStart) FLastFetchAllRows = read;
        break;
      }
      read += RowsObtained;
      // Blocks that come back full double the next one, up to 800 rows.
      if (growing && RowsObtained == asked) {
        if (asked < savedFetchRows)
          next = savedFetchRows;
        else if (asked < kMaxFetchAllRows)
          next = std::min(2 * asked, kMaxFetchAllRows);
      }
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    // A read the user interrupted (a fetch, or a LOB read of its rows)
    // leaves no cursor open, as a failed fetch call leaves none.
    if (KxInterruptKept()) {
      try {
        FOraCommand->Close();
      } catch (...) {
      }
    }
    FOraCommand->SetCursorState(csInactive);
    throw;
  }
  restore();
}

void TOCIRecordSet::SetToEnd() {
  const TCursorState state = FOraCommand->GetCursorState();
  if (state != csInactive && state < csFetched) {
    if (ScrollsByBlocks()) {
      if (!FScrollAtEnd || FWindowLastRow != FScrollRowCount) FindLastRowByBlock();
    } else if (!RowByRowFetch) {
      FetchAll();
    } else if (!FScrollAtEnd || FWindowLastRow != FScrollRowCount) {
      if (PItemHeader last = FetchRowItem(TOCICommand::kFetchLast, 0)) FreeRowItem(last);
      FScrollAtEnd = true;
      FScrollRowCount = FOraCommand->FetchedRows();
      FFetchedBackward = true;
      DropWindow();
      FWindowFirstRow = FWindowLastRow = FScrollRowCount;
      RecordCount = FScrollRowCount;
    }
  }
  TKxRecordSet::SetToEnd();
  if (KeepsWindow() && FScrollRowCount > 0) Bof = false;
}

// ---- the scrollable window read by blocks ----

bool TOCIRecordSet::ScrollsByBlocks() const {
  return !RowByRowFetch && !UniDirectional && FResultCursor && FResultCursor->Scrollable;
}

int32_t TOCIRecordSet::FetchScrollBlock(uint16_t orientation, int32_t start, int32_t want, PBlockHeader& block) {
  block = BlockManager->AllocBlock(static_cast<uint16_t>(want), false);
  // Valid tags from the start, so that a failure can tell free items.
  for (int32_t i = 0; i < block->ItemCount; ++i) BlockManager->BlockItem(block, i)->Flag = ItemFlagUsed;
  // A fetch that fails part-way has placed some rows and made their object
  // instances without saying how many.
  const auto dropObjects = [&] {
    if (FetchBuffer)
      for (int32_t row = 0; row < block->ItemCount; ++row) DropFetchedObjects(RecordOfRow(block, row), FetchRowOf(row));
  };
  int32_t rows = 0;
  try {
    if (!FetchBuffer) AllocFetchBuffer();
    ProcessFetchedBlock(block);
    DefineBlock(block);
    FFetchingBlock = block;
    try {
      FOraCommand->Fetch(want, orientation, orientation == TOCICommand::kFetchAbsolute ? start : 0);
    } catch (...) {
      FFetchingBlock = nullptr;
      dropObjects();
      throw;
    }
    FFetchingBlock = nullptr;
    // A scrollable cursor's row count is the row it stands on, the last
    // one read (the row before the first, or the last row, when the read
    // went off either end).
    const int32_t at = FOraCommand->FetchedRows();
    if (orientation == TOCICommand::kFetchLast)
      rows = at > 0 ? 1 : 0;
    else
      rows = std::clamp(at - (start - 1), 0, want);
    try {
      if (rows > 0) ConvertFetchedRows(block, rows);
    } catch (...) {
      dropObjects();
      throw;
    }
  } catch (...) {
    try {
      FreeFetchedComplexFields(block);
    } catch (...) {
      // The fetch's failure is the one to report.
    }
    BlockManager->FreeBlock(block, false);
    block = nullptr;
    throw;
  }
  if (rows == 0) {
    FreeFetchedComplexFields(block);
    BlockManager->FreeBlock(block, false);
    block = nullptr;
  }
  return rows;
}

void TOCIRecordSet::DropWindowBlocks() {
  FirstItem = LastItem = CurrentItem = nullptr;
  while (PBlockHeader block = BlockManager->FirstBlock) {
    FreeFetchedComplexFields(block);
    DropFetchBlock(block);
  }
  if (RecordNoCache) RecordNoCache->clear();
}

bool TOCIRecordSet::FetchWindowBlock(bool backward) {
  if (FOraCommand->GetCursorState() < csBound) return false;
  // The items' orders are their rows, also those a plain read left before
  // the cursor became scrollable.
  if (FirstItem && LastItem) {
    FWindowFirstRow = FirstItem->Order - 1;
    FWindowLastRow = LastItem->Order;
  }
  int32_t start;
  int32_t want;
  uint16_t orientation = TOCICommand::kFetchAbsolute;
  if (backward) {
    if (FWindowFirstRow < 1) return false;
    start = std::max(FWindowFirstRow - FetchRows + 1, 1);
    want = FWindowFirstRow - start + 1;
  } else {
    if (FScrollAtEnd && FWindowLastRow >= FScrollRowCount) return false;
    start = FWindowLastRow + 1;
    want = FetchRows;
    // The cursor stands on the window's last row only after a forward
    // read; otherwise the row is named.
    if (!FFetchedBackward) orientation = TOCICommand::kFetchNext;
  }
  // Two blocks at most: the one at the far end goes before the read, so
  // that a failure leaves a window of whole blocks.
  if (PBlockHeader first = BlockManager->FirstBlock; first && first->Next && FirstItem && LastItem) {
    const PBlockHeader far = backward ? LastItem->Block : FirstItem->Block;
    int32_t held = 0;
    for (PItemHeader item = FirstItem; item; item = item->Next)
      if (item->Block == far) ++held;
    FreeFetchedComplexFields(far);
    DropFetchBlock(far);
    if (backward)
      FWindowLastRow -= held;
    else
      FWindowFirstRow += held;
  }
  PBlockHeader block = nullptr;
  // Until the read is through, where the cursor stands is not known: a
  // failed read makes the next one name its row.
  FFetchedBackward = true;
  const int32_t rows = FetchScrollBlock(orientation, start, want, block);
  FFetchedBackward = backward;
  if (rows == 0) {
    // Nothing after the window's last row: that is the result's last, when
    // the window holds it (or starts the result).
    if (!backward && (LastItem || FWindowLastRow == 0)) {
      FScrollAtEnd = true;
      FScrollRowCount = FWindowLastRow;
      RecordCount = FScrollRowCount;
    }
    return false;
  }
  const int32_t recordCount = RecordCount;
  InitFetchedItems(block, rows, backward);
  for (int32_t i = 0; i < rows; ++i) BlockManager->BlockItem(block, i)->Order = start + i;
  if (backward) {
    FWindowFirstRow = start - 1;
  } else {
    FWindowLastRow = start + rows - 1;
    if (rows < want) {
      FScrollAtEnd = true;
      FScrollRowCount = FWindowLastRow;
    }
  }
  RecordCount = FScrollAtEnd ? FScrollRowCount : std::max(recordCount, FWindowLastRow);
  if (RecordNoCache) RecordNoCache->clear();
  return true;
}

void TOCIRecordSet::FindLastRowByBlock() {
  DropWindowBlocks();
  // An empty window at the start, should the read fail.
  FWindowFirstRow = FWindowLastRow = 0;
  FFetchedBackward = true;
  PBlockHeader block = nullptr;
  FetchScrollBlock(TOCICommand::kFetchLast, 0, 1, block);
  if (block) {
    FreeFetchedComplexFields(block);
    TakeFreeItemsBack(block);
    BlockManager->FreeBlock(block, false);
  }
  FScrollAtEnd = true;
  FScrollRowCount = FOraCommand->FetchedRows();
  FFetchedBackward = true;
  FWindowFirstRow = FWindowLastRow = FScrollRowCount;
  RecordCount = FScrollRowCount;
}

}  // namespace kx
