// Fetch, row data and the conversion of fetched values into the caller's
// define and out-bind buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "core/BitUtils.h"
#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetBinaryFloat.h"
#include "oracle/direct/OraNetFetchInteger.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// External and wire type codes the row decoder tells apart beyond those of
// OraNetParams.h.
constexpr uint16_t kFtInteger = 3;
constexpr uint16_t kFtFloat = 4;
constexpr uint16_t kFtVarnum = 6;
constexpr uint16_t kFtVarchar = 9;
constexpr uint16_t kFtDate = 12;
constexpr uint16_t kFtBinaryFloat = 21;
constexpr uint16_t kFtBinaryDouble = 22;
constexpr uint16_t kFtRaw = 23;
constexpr uint16_t kFtUnsigned = 68;
constexpr uint16_t kFtIBinaryFloat = 100;
constexpr uint16_t kFtIBinaryDouble = 101;
constexpr uint16_t kFtCursor = 102;
constexpr uint16_t kFtRowidDescriptor = 104;
constexpr uint16_t kFtObject = 108;
constexpr uint16_t kFtRef = 110;
constexpr uint16_t kFtClob = 112;
constexpr uint16_t kFtCfile = 115;
constexpr uint16_t kFtResultSet = 116;
constexpr uint16_t kFtTimestamp = 187;
constexpr uint16_t kFtTimestampTZ = 188;
constexpr uint16_t kFtIntervalYM = 189;
constexpr uint16_t kFtIntervalDS = 190;
constexpr uint16_t kFtUrowid = 208;
constexpr uint16_t kFtTimestampLTZ = 232;

// The character set id that stands for UTF-16 in CharsetId.
constexpr uint16_t kFtUtf16CharsetId = 1000;
// An out-bind element the server did not send (nothing is stored).
constexpr int16_t kFtSkippedElement = 3105;
// Option bit of a call reply read for a fetch.
constexpr uint32_t kFtFetchOption = kNetOptionFetch;

constexpr int32_t kFtUnsupportedTypeCode = 3115;
constexpr const char* SFtUnsupportedType = "ORA-03115: unsupported network datatype or representation\n";
constexpr const char* SFtMaxOpenCursors = "Net error: maximum open cursors exceeded";

[[noreturn]] void RaiseIntegerOverflow() { RaiseNetIntegerOverflow(); }
[[noreturn]] void RaiseUnsupportedType() { RaiseDBError(kFtUnsupportedTypeCode, SFtUnsupportedType); }

bool IsLongFetchType(uint16_t type) { return type == kNetTypeLong || type == kNetTypeLongRaw; }
bool IsRowidWireType(uint16_t type) {
  return type == kNetTypeRowid || type == kFtRowidDescriptor || type == kFtUrowid;
}
bool IsCursorType(uint16_t type) { return type == kFtCursor || type == kFtResultSet; }
bool IsLobType(uint16_t type) { return type >= kFtClob && type <= kFtCfile; }
bool IsTextBufferType(uint16_t type) {
  return type == kNetTypeVarchar2 || type == kNetTypeString || type == kFtVarchar || type == kNetTypeChar ||
         type == kNetTypeCharZ || type == kNetTypeRowid;
}
// Wire types whose cells are NUMBER bytes (a define of these external types
// is described to the server as NUMBER).
bool IsNumberWireType(uint16_t type) {
  return type == kNetTypeNumber || type == kFtInteger || type == kFtFloat || type == kFtVarnum || type == kFtUnsigned;
}
bool IsFloatWireType(uint16_t type) { return type == kFtBinaryFloat || type == kFtIBinaryFloat; }
bool IsDoubleWireType(uint16_t type) { return type == kFtBinaryDouble || type == kFtIBinaryDouble; }

// The wire type a define is described with when no column tells it.
uint16_t DefineWireType(uint16_t type) {
  switch (type) {
    case kFtInteger:
    case kFtFloat:
    case kFtUnsigned:
      return kNetTypeNumber;
    case kFtBinaryFloat:
      return kFtIBinaryFloat;
    case kFtBinaryDouble:
      return kFtIBinaryDouble;
    case kNetTypeRowid:
    case kFtRowidDescriptor:
      return kNetTypeVarchar2;
    default:
      return type;
  }
}

// Whether a row's bit vector says that the server left out cell index, a
// duplicate of the row before: least significant bit first, a clear bit; a
// bit the vector does not reach counts as set.
bool IsLeftOut(const TBytes* bitVector, size_t index) {
  return bitVector && index / 8 < bitVector->size() && ((*bitVector)[index / 8] >> (index % 8) & 1) == 0;
}

uint8_t* RowAddress(void* base, uint32_t stride, uint32_t row) {
  return base ? static_cast<uint8_t*>(base) + static_cast<size_t>(stride) * row : nullptr;
}

uint32_t ValueStride(const TNetParamDescriptor& param) {
  return param.ValueSkip ? param.ValueSkip : static_cast<uint32_t>(std::max(param.ValueSize, 0));
}

// A 16-bit indicator, length or return code of row `row`; skip 0 means
// packed 16-bit entries.
void PutRowWord(void* base, uint32_t skip, uint32_t row, uint16_t value) {
  if (!base) return;
  std::memcpy(RowAddress(base, skip ? skip : sizeof(uint16_t), row), &value, sizeof(value));
}

template <class T>
T* HandleInBuffer(const uint8_t* buffer) {
  void* handle = nullptr;
  std::memcpy(&handle, buffer, sizeof(handle));
  return TNetHandle::HandleAs<T>(handle);
}

double DoubleOfCell(uint16_t wireType, std::span<const uint8_t> value) {
  if (IsNumberWireType(wireType)) return TOCINumber::ToDouble(value);
  if (IsFloatWireType(wireType) && value.size() == TNetBinaryFloat::Size)
    return TNetBinaryFloat::FromBytes(value.first<TNetBinaryFloat::Size>());
  if (IsDoubleWireType(wireType) && value.size() == TNetBinaryDouble::Size)
    return TNetBinaryDouble::FromBytes(value.first<TNetBinaryDouble::Size>());
  RaiseUnsupportedType();
}

TNetFetchInteger IntegerOfCell(uint16_t wireType, std::span<const uint8_t> value) {
  if (IsNumberWireType(wireType)) return NetNumberToInteger(value);
  const double number = std::trunc(DoubleOfCell(wireType, value));
  // 2^64: the first magnitude a 64-bit unsigned integer cannot hold.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(std::fabs(number) < kTwoTo64)) RaiseIntegerOverflow();
  TNetFetchInteger result;
  result.Magnitude = static_cast<uint64_t>(std::fabs(number));
  result.Negative = number < 0 && result.Magnitude != 0;
  return result;
}

// Writes the value at the widest integer size of 1, 2, 4 or 8 bytes that
// the buffer holds and returns that size; 0, nothing written, for a value
// outside that size's range.
[[gnu::always_inline]] inline uint32_t PutIntegerIfFits(uint8_t* buffer, size_t capacity, TNetFetchInteger value,
                                                        bool isSigned) {
  const uint32_t size = capacity >= 8 ? 8 : capacity >= 4 ? 4 : capacity >= 2 ? 2 : capacity >= 1 ? 1 : 0;
  if (size == 0) return 0;
  const uint32_t bits = size * 8;
  uint64_t limit;
  if (isSigned) {
    limit = (uint64_t{1} << (bits - 1)) - (value.Negative ? 0 : 1);
  } else {
    if (value.Negative) return 0;
    limit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  }
  if (value.Magnitude > limit) return 0;
  const uint64_t bitsValue = value.Negative ? 0 - value.Magnitude : value.Magnitude;
  switch (size) {
    case 1: {
      const uint8_t v = static_cast<uint8_t>(bitsValue);
      std::memcpy(buffer, &v, 1);
      break;
    }
    case 2: {
      const uint16_t v = static_cast<uint16_t>(bitsValue);
      std::memcpy(buffer, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(bitsValue);
      std::memcpy(buffer, &v, 4);
      break;
    }
    default:
      std::memcpy(buffer, &bitsValue, 8);
  }
  return size;
}

// PutIntegerIfFits; a value outside the size's range is ORA-01455.
uint32_t StoreInteger(uint8_t* buffer, size_t capacity, TNetFetchInteger value, bool isSigned) {
  const uint32_t size = PutIntegerIfFits(buffer, capacity, value, isSigned);
  if (size == 0) RaiseIntegerOverflow();
  return size;
}

// Upper-case hexadecimal digits of the bytes.
std::string HexDigits(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// The Put routines store as much of a value as its buffer holds, set length
// to the bytes stored and return the value's whole length (more than
// length: the value was cut).

// One length byte, then the NUMBER bytes.
size_t PutNumberBytes(uint8_t* buffer, size_t capacity, std::span<const uint8_t> bytes, uint32_t& length) {
  const size_t fit = std::min(bytes.size() + 1, capacity);
  if (fit > 0) buffer[0] = static_cast<uint8_t>(bytes.size());
  if (fit > 1) std::memcpy(buffer + 1, bytes.data(), fit - 1);
  length = static_cast<uint32_t>(fit);
  return bytes.size() + 1;
}

// The 7 bytes of a DATE out of a DATE or TIMESTAMP image.
constexpr size_t kNetDateSize = 7;

size_t PutDateBytes(uint8_t* buffer, size_t capacity, std::span<const uint8_t> bytes, uint32_t& length) {
  const size_t fit = std::min({bytes.size(), capacity, kNetDateSize});
  std::memcpy(buffer, bytes.data(), fit);
  length = static_cast<uint32_t>(fit);
  return kNetDateSize;
}

size_t PutBytes(uint8_t* buffer, size_t capacity, std::span<const uint8_t> bytes, uint32_t& length) {
  const size_t fit = std::min(bytes.size(), capacity);
  if (fit > 0) std::memcpy(buffer, bytes.data(), fit);
  length = static_cast<uint32_t>(fit);
  return bytes.size();
}

// Text of an 8-bit character set; terminated: a byte 0 follows it, inside
// the capacity; utf8: a cut never leaves part of a character.
size_t PutNarrowText(uint8_t* buffer, size_t capacity, std::span<const uint8_t> text, bool terminated, bool utf8,
                     uint32_t& length) {
  const size_t room = terminated ? (capacity > 0 ? capacity - 1 : 0) : capacity;
  size_t count = std::min(text.size(), room);
  if (count < text.size() && utf8) count -= Utf8IncompleteTail(text.data(), static_cast<uint32_t>(count));
  if (count > 0) std::memcpy(buffer, text.data(), count);
  if (terminated && capacity > 0) buffer[count] = 0;
  length = static_cast<uint32_t>(count);
  return text.size();
}

// Wire types whose cells are one CLR and whose values ConvertScalar takes;
// define types ConvertScalar takes (or raises for).
bool IsPlainWireType(uint16_t type) {
  return type != 0 && !IsRowidWireType(type) && !IsCursorType(type) && type != kFtObject && type != kFtRef &&
         !IsLongFetchType(type) && !IsLobType(type);
}
bool IsPlainDefineType(uint16_t type) {
  return type != kFtObject && type != kFtRef && !IsLongFetchType(type) && !IsLobType(type);
}

TBytes WidenAscii(std::string_view text, bool bigEndian) {
  TBytes wide(text.size() * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) wide[2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(text[i]);
  return wide;
}

}  // namespace

// ---- Fetch ----

int32_t TNetStatement::Fetch(TNetErrorHandle* errorHandle, uint32_t rows) {
  if (!ServiceContext || (State == 1 && CursorId == 0)) {
    if (errorHandle) errorHandle->SetError(kNetNotExecutedCode, SNetNotExecuted);
    return kNetStatusError;
  }
  if (RefuseEndedCell(errorHandle)) return kNetStatusError;
  if (Scrollable) return FetchOriented(errorHandle, rows, kNetFetchNext, 0);
  TNetStatementStatus breakStatus;
  int32_t status = 0;
  try {
    CompleteDefines();
    if (CursorId != 0 && !ConnectionRef.Target()) {
      status = DescribeOnly(errorHandle);
      if (status != 0) return status;
    }
    if (!Marshaller && ServiceContext) Marshaller = &ServiceContext->GetMarshaller();
    // Rows the execution brought are in the columns' types: defines made
    // since that need the server's conversion (or LONG pieces) cannot take
    // them, and the execution runs again under those defines.
    if (std::exchange(FExecutionRowsUnchecked, false) && RowCache.HasBufferedRows() && !DefinesTakeColumnRows()) {
      status = Execute(errorHandle, FExecuteIterations, FExecuteRowOffset, FExecuteMode);
      if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) return status;
      status = 0;
    }
    RowsRequested = rows;
    DefineRow = 0;
    FTruncated = false;
    FConversionError = nullptr;
    bool requestSent = false;
    if (RowCache.PrefetchAllowed && !RowCache.HasRows(static_cast<int32_t>(RowsRequested))) {
      SendFetchNow();
      requestSent = true;
    }
    // With a request out, its reply is read before an error of the cached
    // rows is raised.
    FDeferConversionErrors = requestSent;
    if (RowCache.HasBufferedRows()) DeliverCachedRows();
    if (!requestSent) {
      if (RowCache.HasBufferedRows() || (DefineRow > 0 && DefineRow >= RowsRequested)) {
        status = 0;
      } else if (RowCache.LastStatus == kNetStatusNoData) {
        status = kNetStatusNoData;
      } else if (RowCache.LastStatus == kNetStatusError) {
        if (errorHandle) errorHandle->SetError(FKeptErrorCode, FKeptErrorMessage);
        status = kNetStatusError;
      } else {
        SendFetchRequest();
        requestSent = true;
      }
    }
    if (requestSent) {
      status = ReadReply(errorHandle, kFtFetchOption, &Defines, nullptr);
      if (RowCache.HasBufferedRows() && (status == 0 || status == kNetStatusNoData)) {
        RowCache.LastStatus = status;
        status = 0;
      }
    }
    if (status == kNetStatusNoData || status == kNetStatusError) State = 3;
    if (status == 0 && FTruncated) {
      if (errorHandle) errorHandle->SetError(kNetTruncatedCode, SNetTruncated);
      status = OCI_SUCCESS_WITH_INFO;
    }
    return status;
  } catch (...) {
    State = 3;
    if (!ServiceContext) {
      if (errorHandle) errorHandle->SetError(-1, "Fetch without a session");
      return kNetStatusError;
    }
    return ServiceContext->MapException(std::current_exception(), errorHandle, &breakStatus);
  }
}

int32_t TNetStatement::FetchOriented(TNetErrorHandle* errorHandle, uint32_t rows, uint16_t orientation,
                                     int32_t offset) {
  if (!Scrollable && orientation == kNetFetchNext) return Fetch(errorHandle, rows);
  const bool known = orientation == kNetFetchCurrent || orientation == kNetFetchNext || orientation == kNetFetchFirst ||
                     orientation == kNetFetchLast || orientation == kNetFetchPrior ||
                     orientation == kNetFetchAbsolute || orientation == kNetFetchRelative;
  if (!Scrollable || !known || CallMode == 0 || !ServiceContext) {
    if (errorHandle) errorHandle->SetError(kNetInvalidFetchCode, SNetInvalidFetch);
    return kNetStatusError;
  }
  TNetStatementStatus breakStatus;
  try {
    CompleteDefines();
    if (!Marshaller) Marshaller = &ServiceContext->GetMarshaller();
    RowCache.Clear();
    RowsRequested = rows;
    DefineRow = 0;
    FTruncated = false;
    FConversionError = nullptr;
    FDeferConversionErrors = false;
    // The defines go with the call only when the server must send other
    // than the columns' plain cells (a character define over other data, a
    // LOB define asking for its prefetch); the rows are then read by the
    // define types.
    const bool lobPrefetch = std::any_of(Defines.begin(), Defines.end(), [](const std::unique_ptr<TNetDefine>& d) {
      return d && (d->LobPrefetch != 0 || d->LobPrefetchSize != 0);
    });
    const bool sendDefines = !Defines.empty() && (lobPrefetch || RowCache.DefineTypesDifferNow(&Defines, &Columns));
    const uint32_t defineCount = sendDefines ? static_cast<uint32_t>(Defines.size()) : 0;
    BindDirections.clear();
    FScrollOrientation = orientation;
    FScrollOffset = offset;
    try {
      SendAllInOne(kFtFetchOption | kNetOptionNotPlsql | (sendDefines ? kNetOptionDefine : 0), {}, defineCount, 0);
    } catch (...) {
      FScrollOrientation = 0;
      FScrollOffset = 0;
      throw;
    }
    FScrollOrientation = 0;
    FScrollOffset = 0;
    if (sendDefines)
      for (auto& define : Defines) WriteParamMetadata(*define);
    FRowsByDefine = sendDefines;
    int32_t status = ReadReply(errorHandle, kFtFetchOption, &Defines, nullptr);
    if (status == 0 && FTruncated) {
      if (errorHandle) errorHandle->SetError(kNetTruncatedCode, SNetTruncated);
      status = OCI_SUCCESS_WITH_INFO;
    }
    return status;
  } catch (...) {
    return ServiceContext->MapException(std::current_exception(), errorHandle, &breakStatus);
  }
}

void TNetStatement::SendFetchRequest() {
  if (CallMode == 1 && ServiceContext && ServiceContext->TtcVersion >= 9) {
    if (RowCache.DefineTypesDifferNow(&Defines, &Columns)) {
      CallMode = 2;
      SendCall(kFtFetchOption, {}, &Defines, nullptr);
      return;
    }
    const bool lobPrefetch = std::any_of(Defines.begin(), Defines.end(), [](const std::unique_ptr<TNetDefine>& d) {
      return d && (d->LobPrefetch != 0 || d->LobPrefetchSize != 0);
    });
    if (!lobPrefetch) {
      SendFetch();
      return;
    }
  }
  // The defines go with the call: the server sends the rows in their types
  // (a binary double define over a NUMBER column gets binary doubles).
  FRowsByDefine = true;
  SendCall(kFtFetchOption, {}, &Defines, nullptr);
}

void TNetStatement::SendFetchNow() {
  SendFetchRequest();
  Marshaller->FlushData(0);
}

// Function 5: UB1 3, UB1 5, UB1 0 (call header), UB4 cursor, UB4 rows.
void TNetStatement::SendFetch() {
  TNetMarshaller& m = *Marshaller;
  m.WriteUB1(mtFunction);
  m.WriteUB1(kNetFunctionFetch);
  m.WriteUB1(0);
  m.WriteUB4(CursorId);
  m.WriteUB4(static_cast<uint32_t>(std::max(RowCache.RowsToRequest(static_cast<int32_t>(RowsRequested)), 0)));
}

// ---- Row data ----

void TNetStatement::CompleteDefines() {
  if (Defines.empty() || Columns.empty()) return;
  if (Defines.size() < Columns.size()) Defines.resize(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (Defines[i] || !Columns[i]) continue;
    Defines[i] = DiscardDefineOf(*Columns[i]);
    ExecutedBefore = false;
  }
}

std::unique_ptr<TNetDefine> TNetStatement::DiscardDefineOf(const TNetColumnDescriptor& column) {
  auto define = std::make_unique<TNetDefine>(this);
  define->Discard = true;
  define->DataType = column.DataType;
  define->DataSize = column.DataSize;
  define->CharSize = column.CharSize;
  define->ValueSize = static_cast<int32_t>(column.DataSize);
  define->CharsetId = column.CharsetId;
  define->CharsetForm = column.CharsetForm;
  return define;
}

bool TNetStatement::ColumnsReshaped(const TNetColumnList& before, const TNetColumnList& now) const {
  // Nothing described before: the defines' count is all there is to go by.
  if (before.empty()) return now.size() != Defines.size();
  if (before.size() != now.size()) return true;
  for (size_t i = 0; i < now.size(); ++i) {
    const TNetColumnDescriptor* a = before[i].get();
    const TNetColumnDescriptor* b = now[i].get();
    if (!a || !b) return a != b;
    if (a->DataType != b->DataType || a->DataSize != b->DataSize || a->CharSize != b->CharSize ||
        a->CharUsed != b->CharUsed || a->Precision != b->Precision || a->Scale != b->Scale ||
        a->FsPrecision != b->FsPrecision || a->CharsetForm != b->CharsetForm || a->IsNull != b->IsNull ||
        a->TypeOid != b->TypeOid || a->Name != b->Name)
      return true;
  }
  return false;
}

uint16_t TNetStatement::WireTypeAt(size_t index) const {
  if (CallMode == 1 && !FRowsByDefine && index < Columns.size() && Columns[index]) return Columns[index]->DataType;
  if (index < Defines.size() && Defines[index]) return DefineWireType(Defines[index]->DataType);
  return 0;
}

void TNetStatement::ReadRow(const TBytes* bitVector) {
  if (RowCache.Rows.empty()) RowCache.Prepare(&Defines);
  const bool plain = PlainRows();
  if (DefineRow < RowsRequested) {
    TNetRow& row = RowCache.WorkingRow();
    if (!plain) {
      ReadRowCells(row, bitVector);
      StoreRowCells(row);
      ++DefineRow;
      return;
    }
    TakePlainRows(row, bitVector);
  } else if (plain) {
    ReadPlainRow(RowCache.AppendRow(), bitVector);
  } else {
    ReadRowCells(RowCache.AppendRow(), bitVector);
  }
}

// ---- The row plan

bool TNetStatement::RowPlanHolds() const {
  const size_t count = FRowPlan.size();
  if (count == 0 || count != Defines.size() || FRowPlanContext != ServiceContext ||
      FRowPlanColumns != Columns.size() || FRowPlanCallMode != CallMode || FRowPlanByDefine != FRowsByDefine)
    return false;
  const bool byColumn = CallMode == 1 && !FRowsByDefine;
  for (size_t i = 0; i < count; ++i) {
    const TRowPlanColumn& plan = FRowPlan[i];
    const TNetDefine* define = Defines[i].get();
    if (define != plan.Define) return false;
    if (define && (define->DataType != plan.DataType || define->CharsetId != plan.CharsetId ||
                   define->CharsetForm != plan.CharsetForm || define->Discard != plan.Discard ||
                   define->TypeDescriptor != plan.TypeDescriptor))
      return false;
    if (!byColumn) continue;
    const TNetColumnDescriptor* column = i < Columns.size() ? Columns[i].get() : nullptr;
    if (column != plan.Column ||
        (column && (column->DataType != plan.ColumnType || column->DataSize != plan.ColumnSize)))
      return false;
  }
  return true;
}

void TNetStatement::BuildRowPlan() {
  // Rows of another plan read the working row's cells by their Value.
  if (!RowCache.Rows.empty())
    for (TNetCell& cell : RowCache.WorkingRow()) cell.KeepInValue();
  FRowPlanContext = ServiceContext;
  FRowPlanColumns = Columns.size();
  FRowPlanCallMode = CallMode;
  FRowPlanByDefine = FRowsByDefine;
  FRowPlan.assign(Defines.size(), TRowPlanColumn{});
  FRowPlanPlain = !Defines.empty();
  const bool byColumn = CallMode == 1 && !FRowsByDefine;
  for (size_t i = 0; i < FRowPlan.size(); ++i) {
    TRowPlanColumn& plan = FRowPlan[i];
    TNetDefine* define = Defines[i].get();
    plan.Define = define;
    if (define) {
      plan.TypeDescriptor = define->TypeDescriptor;
      plan.DataType = define->DataType;
      plan.CharsetId = define->CharsetId;
      plan.CharsetForm = define->CharsetForm;
      plan.Discard = define->Discard;
    }
    if (byColumn && i < Columns.size() && Columns[i]) {
      plan.Column = Columns[i].get();
      plan.ColumnType = plan.Column->DataType;
      plan.ColumnSize = plan.Column->DataSize;
      plan.NoValue = plan.ColumnSize == 0;
    }
    plan.WireType = WireTypeAt(i);
    const uint16_t wireType = plan.WireType;
    const uint16_t dataType = define ? define->DataType : wireType;
    // An object define's null values go to its object value too.
    plan.Plain = IsPlainWireType(wireType) && IsPlainDefineType(dataType) && !plan.TypeDescriptor;
    plan.Store = define && !define->Discard;
    FRowPlanPlain = FRowPlanPlain && plan.Plain;
    if (!plan.Plain || !plan.Store) continue;
    switch (dataType) {
      case kNetTypeVarchar2:
      case kNetTypeString:
      case kFtVarchar:
      case kNetTypeChar:
      case kNetTypeCharZ: {
        // RAW cells become hexadecimal digits; text of another character
        // set is converted: both are ConvertText's.
        if (wireType == kFtRaw || !ServiceContext) break;
        TNetSessionCharsets& charsets = ServiceContext->Charsets;
        const Encoding* source =
            define->CharsetForm == 2 ? charsets.GetNcharEncoding() : charsets.GetSessionEncoding();
        const Encoding* target =
            define->CharsetId ? charsets.EncodingForCharset(define->CharsetId) : charsets.GetEncoding();
        if (source != target || target == Encoding::Unicode() || target == Encoding::BigEndianUnicode()) break;
        plan.Convert = TRowConvert::Text;
        plan.Terminated = dataType == kNetTypeString || dataType == kNetTypeCharZ;
        plan.Utf8Tail = target == Encoding::UTF8() || target == Encoding::Default();
        break;
      }
      case kFtInteger:
      case kFtUnsigned:
        if (IsNumberWireType(wireType)) plan.Convert = TRowConvert::Integer;
        break;
      case kNetTypeNumber:
      case kFtVarnum:
        if (IsNumberWireType(wireType)) plan.Convert = TRowConvert::Number;
        break;
      case kFtDate:
        if (wireType == kFtDate) plan.Convert = TRowConvert::Date;
        break;
      case kFtRaw:
        plan.Convert = TRowConvert::Bytes;
        break;
      case kFtFloat:
      case kFtBinaryDouble:
      case kFtIBinaryDouble:
        plan.Convert = TRowConvert::Double;
        break;
      case kFtTimestamp:
      case kFtTimestampTZ:
      case kFtTimestampLTZ:
        plan.Convert = TRowConvert::Timestamp;
        break;
      default:
        break;
    }
  }
}

bool TNetStatement::PlainRows() {
  const TNetMarshaller& m = *Marshaller;
  // At the end of a packet the next row may be the first of another call's
  // reply.
  if (FRowPlan.empty() || FRowPlanPacket != m.PacketsRead || m.ReadPos >= m.ReadSize) {
    if (!RowPlanHolds()) BuildRowPlan();
    FRowPlanPacket = m.PacketsRead;
  }
  return FRowPlanPlain;
}

inline void TNetStatement::StoreTimestamp(const TNetParamDescriptor& param, std::span<const uint8_t> value,
                                          uint16_t wireType, const uint8_t* buffer) const {
  TOCIDateTimeBytes out;
  ConvertTimestamp(param, value, wireType, out);
  TNetTimestampDescriptor* descriptor = HandleInBuffer<TNetTimestampDescriptor>(buffer);
  if (!descriptor) return;
  if (wireType == kFtTimestampLTZ)
    SetShownClock(descriptor->Value, out.Bytes());
  else
    descriptor->Value.SetBytes(out);
}

// The per-cell steps of plain rows are inlined into the row loops: a call
// per cell would cost about as much as the step itself.

// ConvertCell of a plain column: ConvertScalar, with the common pairs of
// wire and define type taken here without its tests.
[[gnu::always_inline]] inline void TNetStatement::ConvertPlainValue(TNetDefine& define, const TRowPlanColumn& plan,
                                                                    std::span<const uint8_t> value,
                                                                    int16_t& indicator, uint32_t& length) {
  length = static_cast<uint32_t>(value.size());
  FConvertRow = DefineRow;
  uint8_t* buffer = RowAddress(define.ValuePtr, ValueStride(define), DefineRow);
  if (!buffer) return;
  const size_t capacity = static_cast<size_t>(std::max(define.ValueSize, 0));
  size_t whole = 0;
  switch (plan.Convert) {
    case TRowConvert::Text:
      whole = PutNarrowText(buffer, capacity, value, plan.Terminated, plan.Utf8Tail, length);
      break;
    case TRowConvert::Integer:
      length = StoreInteger(buffer, capacity, NetNumberToInteger(value), plan.DataType == kFtInteger);
      return;
    case TRowConvert::Number:
      whole = PutNumberBytes(buffer, capacity, value, length);
      break;
    case TRowConvert::Date:
      // A DATE cell is 7 bytes; ConvertTimestamp's bounds hold for it too.
      if (value.size() < 7 || value.size() > OraTimeStampTZSize) RaiseUnsupportedType();
      if (capacity >= kNetDateSize) {
        std::memcpy(buffer, value.data(), kNetDateSize);
        length = kNetDateSize;
        return;
      }
      whole = PutDateBytes(buffer, capacity, value, length);
      break;
    case TRowConvert::Bytes:
      whole = PutBytes(buffer, capacity, value, length);
      break;
    case TRowConvert::Double:
      // A FLOAT define of fewer bytes takes a float, or is refused: ConvertScalar's.
      if (capacity >= sizeof(double)) {
        const double number = DoubleOfCell(plan.WireType, value);
        std::memcpy(buffer, &number, sizeof(number));
        length = sizeof(number);
        return;
      }
      ConvertScalar(define, value, plan.WireType, buffer, indicator, length);
      return;
    case TRowConvert::Timestamp:
      StoreTimestamp(define, value, plan.WireType, buffer);
      return;
    case TRowConvert::Scalar:
      ConvertScalar(define, value, plan.WireType, buffer, indicator, length);
      return;
  }
  if (length < whole) MarkTruncated(define, whole, indicator);
}

// The cell of a plain column into buffer row DefineRow, as StoreRowCells
// stores one.  A conversion error is kept for the end of the reply or, when
// errors are not deferred, handed back in failure with the indicator and
// length left unwritten.
[[gnu::always_inline]] inline void TNetStatement::StorePlainCell(const TRowPlanColumn& plan, const TNetCell& cell,
                                                                 std::exception_ptr& failure) {
  TNetDefine& define = *plan.Define;
  int16_t indicator = cell.Indicator;
  uint32_t length = 0;
  PutRowWord(define.ReturnCodePtr, define.ReturnCodeSkip, DefineRow, 0);
  if (indicator != -1) {
    try {
      ConvertPlainValue(define, plan, cell.Bytes(), indicator, length);
    } catch (...) {
      if (!FDeferConversionErrors) {
        failure = std::current_exception();
        return;
      }
      if (!FConversionError) FConversionError = std::current_exception();
    }
  }
  PutRowWord(define.IndicatorPtr, define.IndicatorSkip, DefineRow, static_cast<uint16_t>(indicator));
  PutRowWord(define.LengthPtr, define.LengthSkip, DefineRow, static_cast<uint16_t>(std::min(length, 0xFFFFu)));
}

[[gnu::always_inline]] inline void TNetStatement::ReadPlainCell(const TRowPlanColumn& plan, TNetCell& cell,
                                                                int32_t limit, bool inShort) {
  TNetMarshaller& m = *Marshaller;
  cell.Duplicate = false;
  if (cell.Prefetch || !cell.CursorColumns.empty()) cell.Clear();
  std::span<const uint8_t> value;
  if (plan.NoValue) {
    cell.InShort = false;
    cell.Value.clear();
  } else if (inShort && m.TakeShortCLR(value, limit) && value.size() <= TNetCell::kShortCapacity) {
    cell.InShort = true;
    cell.ShortSize = static_cast<uint8_t>(value.size());
    // The whole slot at once when the read buffer reaches that far: the
    // bytes past the value are the buffer's own, never taken as the value.
    const uint8_t* end = m.ReadBuffer.data() + m.ReadBuffer.size();
    if (!value.empty() && static_cast<size_t>(end - value.data()) >= TNetCell::kShortCapacity)
      std::memcpy(cell.Short.data(), value.data(), TNetCell::kShortCapacity);
    else if (!value.empty())
      std::memcpy(cell.Short.data(), value.data(), value.size());
  } else {
    // A value TakeShortCLR took but the slot cannot hold goes to Value as
    // ReadShortCLR stores it.
    cell.InShort = false;
    if (!value.empty()) {
      if (cell.Value.capacity() < value.size())
        cell.Value.reserve(
            std::min(std::max(value.size(), kNetClrInitialCapacity), static_cast<size_t>(limit)));
      cell.Value.assign(value.begin(), value.end());
    } else if (inShort || !m.ReadShortCLR(cell.Value, limit)) {
      m.ReadCLR(cell.Value, limit);
    }
  }
  // No plain column is a LONG one: under the all-in-one calls an empty
  // value is the null, elsewhere an indicator follows.
  cell.Indicator = CallMode == 1 ? (cell.Bytes().empty() ? -1 : 0) : static_cast<int16_t>(m.ReadUB2());
}

void TNetStatement::ReadPlainRow(TNetRow& row, const TBytes* bitVector) {
  const size_t count = FRowPlan.size();
  if (row.size() < count) row.resize(count);
  const int32_t limit = NetDefaultValueLimit();
  for (size_t i = 0; i < count; ++i) {
    if (IsLeftOut(bitVector, i))
      row[i].Duplicate = true;
    else
      ReadPlainCell(FRowPlan[i], row[i], limit, false);
  }
}

void TNetStatement::StorePlainRow(TNetRow& row) {
  const size_t count = std::min(FRowPlan.size(), row.size());
  std::exception_ptr failure;
  for (size_t i = 0; i < count; ++i) {
    if (!FRowPlan[i].Store) continue;
    StorePlainCell(FRowPlan[i], row[i], failure);
    if (failure) std::rethrow_exception(failure);
  }
}

[[gnu::always_inline]] inline bool TNetStatement::StoreShortValue(const TRowPlanColumn& plan, const uint8_t* value,
                                                                  size_t size) {
  TNetDefine& define = *plan.Define;
  const uint32_t row = DefineRow;
  void* const returnCodes = define.ReturnCodePtr;
  void* const indicators = define.IndicatorPtr;
  void* const lengths = define.LengthPtr;
  const uint32_t returnCodeSkip = define.ReturnCodeSkip;
  const uint32_t indicatorSkip = define.IndicatorSkip;
  const uint32_t lengthSkip = define.LengthSkip;
  if (size == 0) {
    PutRowWord(returnCodes, returnCodeSkip, row, 0);
    PutRowWord(indicators, indicatorSkip, row, static_cast<uint16_t>(-1));
    PutRowWord(lengths, lengthSkip, row, 0);
    return true;
  }
  uint8_t* const buffer = RowAddress(define.ValuePtr, ValueStride(define), row);
  if (!buffer) return false;
  const size_t capacity = static_cast<size_t>(std::max(define.ValueSize, 0));
  TNetFetchInteger integer;
  switch (plan.Convert) {
    case TRowConvert::Text:
      // Room for the value (and its terminator): nothing is cut.
      if (size + (plan.Terminated ? 1 : 0) > capacity) return false;
      PutRowWord(returnCodes, returnCodeSkip, row, 0);
      CopyShortBytes(buffer, value, size);
      if (plan.Terminated) buffer[size] = 0;
      break;
    case TRowConvert::Integer:
      // The return code is written first, as elsewhere; a value that does
      // not fit leaves the cell to the general steps, which raise for it.
      if (!NetNumberToSmallInteger(value, size, integer)) return false;
      PutRowWord(returnCodes, returnCodeSkip, row, 0);
      size = PutIntegerIfFits(buffer, capacity, integer, plan.DataType == kFtInteger);
      if (size == 0) return false;
      break;
    case TRowConvert::Date:
      if (size != kNetDateSize || capacity < kNetDateSize) return false;
      PutRowWord(returnCodes, returnCodeSkip, row, 0);
      std::memcpy(buffer, value, kNetDateSize);
      break;
    default:
      return false;
  }
  FConvertRow = row;
  PutRowWord(indicators, indicatorSkip, row, 0);
  PutRowWord(lengths, lengthSkip, row, static_cast<uint16_t>(size));
  return true;
}

[[gnu::always_inline]] inline size_t TNetStatement::TakeShortCells(TNetRow& row, const TBytes* bitVector, std::exception_ptr& failure) {
  TNetMarshaller& m = *Marshaller;
  const uint8_t* const base = m.ReadBuffer.data();
  const uint8_t* const stop = base + m.ReadSize;
  const uint8_t* const bufferEnd = base + m.ReadBuffer.size();
  const uint8_t* pos = base + m.ReadPos;
  const TRowPlanColumn* const plans = FRowPlan.data();
  TNetCell* const cells = row.data();
  const size_t count = FRowPlan.size();
  size_t i = 0;
  for (; i < count; ++i) {
    const TRowPlanColumn& plan = plans[i];
    TNetCell& cell = cells[i];
    if (bitVector && IsLeftOut(bitVector, i)) {
      cell.Duplicate = true;
    } else {
      // A longer value, one the packet cuts or the end of the packet: the
      // general steps read it.
      if (pos >= stop || plan.NoValue) break;
      const size_t size = *pos == 255 ? 0 : *pos;
      if (size > TNetCell::kShortCapacity || size >= static_cast<size_t>(stop - pos)) break;
      const uint8_t* const value = pos + 1;
      pos = value + size;
      cell.Duplicate = false;
      if (cell.Prefetch || !cell.CursorColumns.empty()) cell.Clear();
      cell.InShort = true;
      cell.ShortSize = static_cast<uint8_t>(size);
      // The whole slot at once when the read buffer reaches that far: the
      // bytes past the value are the buffer's own, never taken as the value.
      if (size != 0) {
        if (static_cast<size_t>(bufferEnd - value) >= TNetCell::kShortCapacity)
          std::memcpy(cell.Short.data(), value, TNetCell::kShortCapacity);
        else
          std::memcpy(cell.Short.data(), value, size);
      }
      // Under the all-in-one calls an empty value is the null.
      cell.Indicator = size == 0 ? -1 : 0;
      if (!plan.Store || StoreShortValue(plan, value, size)) continue;
    }
    if (!plan.Store) continue;
    StorePlainCell(plan, cell, failure);
    if (failure) {
      ++i;
      break;
    }
  }
  m.ReadPos = static_cast<int32_t>(pos - base);
  return i;
}

[[gnu::always_inline]] inline void TNetStatement::TakePlainRow(TNetRow& row, const TBytes* bitVector) {
  const size_t count = FRowPlan.size();
  if (row.size() < count) row.resize(count);
  std::exception_ptr failure;
  size_t i = 0;
  // The limit cannot refuse a short value when it is at least the slot.
  if (CallMode == 1 && NetDefaultValueLimit() >= static_cast<int32_t>(TNetCell::kShortCapacity))
    i = TakeShortCells(row, bitVector, failure);
  if (i < count) TakePlainCells(row, bitVector, i, failure);
  // As when a row is read whole before it is stored: the cells after a
  // value that could not be converted are read, not stored, and the error
  // is raised with the row read to its end.
  if (failure) std::rethrow_exception(failure);
}

void TNetStatement::TakePlainRows(TNetRow& row, const TBytes* bitVector) {
  TNetMarshaller& m = *Marshaller;
  TakePlainRow(row, bitVector);
  ++DefineRow;
  // The rows that follow in this packet under the same plan, each behind
  // its message code and without a bit vector, are taken here rather than
  // by a round of the reply loop each.  A row that begins where the packet
  // ends goes back to the loop, which makes the plan anew.
  while (DefineRow < RowsRequested && FRowPlanPacket == m.PacketsRead && m.ReadSize - m.ReadPos > 1 &&
         m.ReadBuffer[static_cast<size_t>(m.ReadPos)] == kMessageRowData) {
    ++m.ReadPos;
    TakePlainRow(row, nullptr);
    ++DefineRow;
  }
}

void TNetStatement::TakePlainCells(TNetRow& row, const TBytes* bitVector, size_t first, std::exception_ptr& failure) {
  const size_t count = FRowPlan.size();
  const int32_t limit = NetDefaultValueLimit();
  for (size_t i = first; i < count; ++i) {
    const TRowPlanColumn& plan = FRowPlan[i];
    TNetCell& cell = row[i];
    if (IsLeftOut(bitVector, i))
      cell.Duplicate = true;
    else
      ReadPlainCell(plan, cell, limit, true);
    if (plan.Store && !failure) StorePlainCell(plan, cell, failure);
  }
}

void TNetStatement::ReadRowCells(TNetRow& row, const TBytes* bitVector) {
  TNetMarshaller& m = *Marshaller;
  const size_t count = Defines.size();
  if (row.size() < count) row.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TNetCell& cell = row[i];
    if (IsLeftOut(bitVector, i)) {
      cell.Duplicate = true;
      continue;
    }
    cell.Duplicate = false;
    cell.Clear();
    const TNetDefine* define = Defines[i].get();
    const bool byColumn = CallMode == 1 && !FRowsByDefine && i < Columns.size() && Columns[i];
    const uint16_t wireType = WireTypeAt(i);
    if (wireType == 0) RaiseUnsupportedType();
    // A prefetched LOB brings its length (and data) ahead of its locator.
    if (IsLobType(wireType) && define && define->LobPrefetch != 0 && ServiceContext &&
        ServiceContext->ServerVersion >= 11000) {
      if (m.ReadUB4() != 0) {
        cell.Prefetch = TNetLobLocator::ReadPrefetch(m, define->DataType, define->LobPrefetchSize);
        m.ReadCLR(cell.Value);
      }
    } else if (IsCursorType(wireType)) {
      // A cursor column's cell has one form in every call that fetches:
      // the legacy call's rows add only their indicator behind it.
      ReadCursorCell(cell);
    } else {
      ReadCell(cell, wireType, byColumn ? Columns[i].get() : nullptr);
    }
    const uint16_t dataType = define ? define->DataType : wireType;
    if (CallMode == 1 && !IsLongFetchType(dataType))
      cell.Indicator = cell.Value.empty() ? -1 : 0;
    else
      cell.Indicator = static_cast<int16_t>(m.ReadUB2());
    if (CallMode != 0 && IsLongFetchType(dataType)) (void)m.ReadUB2();
  }
}

void TNetStatement::ReadCell(TNetCell& cell, uint16_t wireType, const TNetParamDescriptor* column) {
  TNetMarshaller& m = *Marshaller;
  switch (wireType) {
    case kNetTypeRowid: {
      if (m.ReadUB1() == 0) return;
      TNetRowid record{};
      m.ReadRowid(record);
      cell.Value.assign(record.begin(), record.end());
      return;
    }
    case kFtCursor:
    case kFtResultSet:
      // An out value of the legacy call is the cursor number alone, as a
      // CLR; the all-in-one call's is a cell's form.
      if (CallMode == 1)
        ReadCursorCell(cell);
      else
        m.ReadCLR(cell.Value);
      return;
    case kFtRowidDescriptor:
    case kFtUrowid:
      cell.Value = m.ReadLengthAndBytes();
      return;
    case kFtObject: {
      for (int k = 0; k < 3; ++k) (void)m.ReadLengthAndBytes();
      (void)m.ReadUB2();
      const uint32_t imageLength = m.ReadUB4();
      (void)m.ReadUB2();
      if (imageLength != 0) m.ReadCLR(cell.Value);
      return;
    }
    case kNetTypeLong:
    case kNetTypeLongRaw:
      m.ReadCLR(cell.Value);
      return;
    default:
      if (IsLobType(wireType)) {
        if (m.ReadUB4() == 0) return;
        m.ReadCLR(cell.Value);
        return;
      }
      if (column && column->DataSize == 0) return;
      m.ReadCLR(cell.Value);
  }
}

void TNetStatement::ReadCursorCell(TNetCell& cell) {
  TNetMarshaller& m = *Marshaller;
  // A length byte, then the new cursor's describe information (in the
  // all-in-one calls' form, whatever call brought it) and its number.  Its
  // columns are owned under this statement's parent, as the statement that
  // takes the cursor is, so they outlive this one.
  (void)m.ReadUB1();
  cell.CursorColumns.clear();
  ReadDescribeInformation(cell.CursorColumns, true, Owner());
  const uint16_t cursor = m.ReadUB2();
  cell.Value = {static_cast<uint8_t>(cursor >> 8), static_cast<uint8_t>(cursor)};
}

void TNetStatement::StoreRowCells(TNetRow& row) {
  const size_t count = std::min(Defines.size(), row.size());
  for (size_t i = 0; i < count; ++i) {
    TNetDefine* define = Defines[i].get();
    if (!define || define->Discard) continue;
    TNetCell& cell = row[i];
    int16_t indicator = cell.Indicator;
    uint32_t length = 0;
    PutRowWord(define->ReturnCodePtr, define->ReturnCodeSkip, DefineRow, 0);
    // An object value learns that it is null from its cell.
    if (indicator != -1 || IsLongFetchType(define->DataType) || define->TypeDescriptor) {
      try {
        ConvertCell(*define, cell, WireTypeAt(i), DefineRow, indicator, length, false);
      } catch (...) {
        if (!FDeferConversionErrors) throw;
        if (!FConversionError) FConversionError = std::current_exception();
      }
    }
    PutRowWord(define->IndicatorPtr, define->IndicatorSkip, DefineRow, static_cast<uint16_t>(indicator));
    PutRowWord(define->LengthPtr, define->LengthSkip, DefineRow, static_cast<uint16_t>(std::min(length, 0xFFFFu)));
  }
}

void TNetStatement::DeliverCachedRows() {
  const int32_t first = RowCache.FirstRow;
  const int32_t last =
      static_cast<int32_t>(std::min<int64_t>(int64_t{first} + RowsRequested - 1, RowCache.LastRow));
  TNetRow& working = RowCache.WorkingRow();
  for (TNetCell& cell : working) cell.KeepInValue();
  const bool plain = PlainRows();
  const size_t count = std::min(Defines.size(), working.size());
  std::vector<TNetCell*> source(count);
  for (size_t i = 0; i < count; ++i) source[i] = &working[i];
  DefineRow = 0;
  for (int32_t r = first; r <= last; ++r) {
    TNetRow& row = RowCache.Row(r);
    for (size_t i = 0; i < count && i < row.size(); ++i) {
      TNetCell& cell = row[i];
      if (cell.Duplicate) {
        cell.Value = source[i]->Value;
        cell.Indicator = source[i]->Indicator;
        cell.Duplicate = false;
      }
      source[i] = &cell;
    }
    if (plain)
      StorePlainRow(row);
    else
      StoreRowCells(row);
    ++DefineRow;
  }
  // Duplicates of the next reply refer to the last row delivered.
  for (size_t i = 0; i < count; ++i) {
    if (source[i] == &working[i]) continue;
    // Swapped, not moved: the cached cell keeps a buffer for the next reply
    // (Consume below empties it).
    working[i].Value.swap(source[i]->Value);
    working[i].Indicator = source[i]->Indicator;
    working[i].Prefetch = std::move(source[i]->Prefetch);
    working[i].Duplicate = false;
  }
  RowCache.Consume(last);
}

// ---- Conversion ----

void TNetStatement::MarkTruncated(TNetParamDescriptor& param, size_t fullLength, int16_t& indicator) {
  indicator = fullLength <= 0x7FFF ? static_cast<int16_t>(fullLength) : -2;
  PutRowWord(param.ReturnCodePtr, param.ReturnCodeSkip, FConvertRow, kNetTruncatedCode);
  FTruncated = true;
}

void TNetStatement::ConvertCell(TNetParamDescriptor& param, TNetCell& cell, uint16_t wireType, uint32_t row,
                                int16_t& indicator, uint32_t& length, bool forBind) {
  length = static_cast<uint32_t>(cell.Value.size());
  FConvertRow = row;
  const uint16_t dataType = param.DataType;
  if (IsLongFetchType(dataType) && param.OutCallback) {
    DeliverLongValue(param, cell, row, forBind);
    return;
  }
  uint8_t* buffer = RowAddress(param.ValuePtr, ValueStride(param), row);
  if (!buffer) return;
  if (IsRowidWireType(wireType) && (dataType == kFtRowidDescriptor || IsTextBufferType(dataType))) {
    ConvertRowid(param, cell, wireType, buffer, indicator, length);
    return;
  }
  if (IsCursorType(wireType) && IsCursorType(dataType)) {
    TNetStatement* target = HandleInBuffer<TNetStatement>(buffer);
    const auto& v = cell.Value;
    uint32_t cursor = 0;
    // A row's cell and an out value of the all-in-one call bring the
    // cursor's select list with its number (ReadCursorCell); an out value
    // of the legacy call is the number alone.
    const bool described = !forBind || CallMode == 1;
    if (described) {
      if (v.size() != 2) RaiseUnsupportedType();
      cursor = static_cast<uint32_t>(v[0] << 8 | v[1]);
      length = cursor < 256 ? 1 : 2;
    } else if (!v.empty() && v[0] == 1 && v.size() >= 2) {
      cursor = v[1];
    } else if (!v.empty() && v[0] == 2 && v.size() >= 3) {
      cursor = static_cast<uint32_t>(v[1] << 8 | v[2]);
    } else if ((v.size() == 1 || v.size() == 2) && std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; })) {
      indicator = -1;
    } else {
      RaiseNetErrorText(SFtMaxOpenCursors);
    }
    if (target) {
      target->CursorId = cursor;
      target->RowCountKnown = false;
      target->ServiceContext = ServiceContext;
      // A row's cell closes with this run; a block's REF cursor (an out
      // bind) stays open when the block runs again.
      if (!forBind && cursor != 0) TakeCell(*target);
      target->State = cursor != 0 ? 2 : 1;
      if (described) {
        // Described by the reply: a query whose select list is known, so
        // its rows are fetched by id with no describe call.
        target->Columns = std::move(cell.CursorColumns);
        cell.CursorColumns.clear();
        if (cursor != 0) {
          target->StatementKind = skQuery;
          target->AttachConnection();
        }
      }
    }
    return;
  }
  if (IsLobType(dataType) && IsLobType(wireType)) {
    TNetLobLocator* locator = HandleInBuffer<TNetLobLocator>(buffer);
    if (locator) locator->TakeCell(param.DataType, param.CharsetForm, cell, indicator, length);
    return;
  }
  if ((dataType == kFtObject || dataType == kFtRef) && dataType == wireType && param.TypeDescriptor) {
    ConvertObject(param, cell, buffer, indicator, forBind);
    return;
  }
  if (dataType == kFtObject || dataType == kFtRef || IsLobType(dataType) || wireType == kFtObject ||
      wireType == kFtRef || IsLobType(wireType))
    RaiseUnsupportedType();
  ConvertScalar(param, cell.Value, wireType, buffer, indicator, length);
}

void TNetStatement::ConvertObject(TNetParamDescriptor& param, TNetCell& cell, uint8_t* buffer, int16_t& indicator,
                                  bool forBind) {
  // A define's buffer holds the caller's object handle (made here for the
  // first value); an out bind's buffer is the object.
  TNetObjectValue* value = forBind ? dynamic_cast<TNetObjectValue*>(TNetHandle::FromHandle(buffer))
                                   : HandleInBuffer<TNetObjectValue>(buffer);
  if (!value && !forBind && !cell.Value.empty()) {
    std::unique_ptr<TNetObjectValue> made;
    if (param.DataType == kFtRef) {
      made = std::make_unique<TNetRefValue>(Owner(), param.TypeDescriptor, kNetDurationSession);
      made->Init();
    } else {
      made = param.TypeDescriptor->CreateValue(Owner(), kNetDurationSession);
    }
    if (!made) RaiseUnsupportedType();
    value = made.release();
    void* handle = value->AsHandle();
    std::memcpy(buffer, &handle, sizeof handle);
  }
  if (!value) return;
  const bool isNull = cell.Indicator == -1 || cell.Value.empty();
  const int16_t* before = value->GetIndicators().data();
  if (!isNull) {
    if (auto* ref = dynamic_cast<TNetRefValue*>(value))
      ref->SetRefBytes(cell.Value);
    else
      param.TypeDescriptor->Unpickle(cell.Value, *value);
  }
  // A value read as a subtype of its type (or back) is laid out anew: an
  // out bind's indicator pointers follow its indicators.
  const bool moved = value->GetIndicators().data() != before;
  if (forBind && moved && param.IndicatorPtr == before) param.IndicatorPtr = value->GetIndicators().data();
  value->SetOwnIndicator(isNull ? -1 : 0);
  indicator = isNull ? -1 : 0;
  if (param.ObjectIndicatorAddress && (!forBind || moved))
    *param.ObjectIndicatorAddress = value->GetIndicators().data();
}

void TNetStatement::ConvertRowid(TNetParamDescriptor& param, const TNetCell& cell, uint16_t wireType,
                                 uint8_t* buffer, int16_t& indicator, uint32_t& length) {
  const TBytes& v = cell.Value;
  std::array<uint8_t, kNetPhysicalRowidSize> physical{};
  bool isPhysical = false;
  std::span<const uint8_t> universal;
  if (wireType == kNetTypeRowid) {
    if (v.size() != kNetPhysicalRowidSize) RaiseUnsupportedType();
    std::copy(v.begin(), v.end(), physical.begin());
    isPhysical = true;
  } else if (!v.empty() && v[0] == 2) {
    universal = std::span<const uint8_t>(v).subspan(1);
  } else if (!v.empty() && v[0] == 1 && v.size() == kNetPhysicalRowidSize) {
    std::copy(v.begin() + 1, v.end(), physical.begin() + 1);
    isPhysical = true;
  }
  if (param.DataType == kFtRowidDescriptor) {
    TNetRowidDescriptor* rowid = HandleInBuffer<TNetRowidDescriptor>(buffer);
    if (!rowid) return;
    if (!isPhysical && universal.empty()) RaiseUnsupportedType();
    rowid->PhysicalRowid = physical;
    rowid->UniversalRowid.clear();
    if (!isPhysical) {
      rowid->UniversalRowid.assign(universal.begin(), universal.end());
      rowid->UniversalRowid.push_back(0);
    }
    length = static_cast<uint32_t>(v.size());
    return;
  }
  std::string text;
  if (isPhysical)
    text = PhysicalRowidText(physical);
  else if (!universal.empty())
    text = UniversalRowidText(universal.data(), universal.size(), 0);
  // The text is ASCII: the same bytes in every 8-bit wire encoding, one
  // unit each in UTF-16.
  const bool wide = param.CharsetId == kFtUtf16CharsetId;
  const TBytes bytes = wide ? WidenAscii(text, false) : TBytes(text.begin(), text.end());
  const size_t unit = wide ? 2 : 1;
  const size_t room = static_cast<size_t>(std::max(param.ValueSize, 0)) / unit;
  // One unit of the room is the terminator's.
  const size_t fit = room == 0 ? 0 : std::min(text.size(), room - 1);
  if (fit > 0) std::memcpy(buffer, bytes.data(), fit * unit);
  if (room > 0) std::memset(buffer + fit * unit, 0, unit);
  length = static_cast<uint32_t>(fit);
  if (fit < text.size()) MarkTruncated(param, text.size(), indicator);
}

void TNetStatement::ConvertText(TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType,
                                uint8_t* buffer, int16_t& indicator, uint32_t& length) {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const Encoding* source = param.CharsetForm == 2 ? charsets.GetNcharEncoding() : charsets.GetSessionEncoding();
  const Encoding* target = param.CharsetId ? charsets.EncodingForCharset(param.CharsetId) : charsets.GetEncoding();
  const bool wide = target == Encoding::Unicode() || target == Encoding::BigEndianUnicode();
  const bool terminated = param.DataType == kNetTypeString || param.DataType == kNetTypeCharZ;
  const size_t unit = wide ? 2 : 1;
  TBytes converted;
  std::span<const uint8_t> full;
  if (wireType == kFtRaw) {
    const std::string digits = HexDigits(value);
    converted = wide ? WidenAscii(digits, target == Encoding::BigEndianUnicode()) : TBytes(digits.begin(), digits.end());
    full = converted;
  } else if (source == target) {
    full = value;
  } else if (target == Encoding::UTF8() &&
             (source == Encoding::BigEndianUnicode() || source == Encoding::Unicode())) {
    // National text to UTF-8 in one pass (what Convert gives, without its
    // UTF-16 string and copies).
    Utf16BytesToUtf8(value.data(), value.size(), source == Encoding::BigEndianUnicode(), converted);
    full = converted;
  } else {
    converted = Encoding::Convert(source, target, value);
    full = converted;
  }
  if (!wide && wireType != kFtRaw) {
    const bool utf8 = target == Encoding::UTF8() || target == Encoding::Default();
    const size_t whole = PutNarrowText(buffer, static_cast<size_t>(std::max(param.ValueSize, 0)), full, terminated,
                                       utf8, length);
    if (length < whole) MarkTruncated(param, whole, indicator);
    return;
  }
  const size_t total = full.size() / unit;
  const size_t room = static_cast<size_t>(std::max(param.ValueSize, 0)) / unit;
  const size_t capacity = terminated ? (room > 0 ? room - 1 : 0) : room;
  size_t count = std::min(total, capacity);
  if (count < total) {
    if (wireType == kFtRaw) {
      count &= ~size_t{1};
    } else if (wide) {
      // Never half a surrogate pair.
      const size_t at = 2 * (count - 1);
      if (count > 0) {
        const uint16_t last = target == Encoding::Unicode() ? static_cast<uint16_t>(full[at] | full[at + 1] << 8)
                                                          : static_cast<uint16_t>(full[at] << 8 | full[at + 1]);
        if (IsHighSurrogate(last)) --count;
      }
    } else if (target == Encoding::UTF8() || target == Encoding::Default()) {
      // Never part of a multi-byte character.
      count -= Utf8IncompleteTail(full.data(), static_cast<uint32_t>(count));
    }
  }
  if (count > 0) std::memcpy(buffer, full.data(), count * unit);
  if (terminated && room > 0) std::memset(buffer + count * unit, 0, unit);
  // Big-endian UTF-16 lengths count bytes, host-order ones units.
  const size_t lengthUnit = target == Encoding::BigEndianUnicode() ? 2 : 1;
  length = static_cast<uint32_t>(count * lengthUnit);
  if (count < total) MarkTruncated(param, total * lengthUnit, indicator);
}

void TNetStatement::ConvertTimestamp(const TNetParamDescriptor& param, std::span<const uint8_t> value,
                                     uint16_t wireType, TOCIDateTimeBytes& out) const {
  const bool dateTimeWire = wireType == kFtDate || wireType == kFtTimestamp || wireType == kFtTimestampTZ ||
                            wireType == kFtTimestampLTZ;
  if (!dateTimeWire || value.size() < 7 || value.size() > 13) RaiseUnsupportedType();
  const int32_t dbZone = ServiceContext ? ServiceContext->DbTimeZoneMinutes : 0;
  const uint16_t dataType = param.DataType;
  if (dataType == kFtTimestampTZ && wireType == kFtTimestampTZ && ServiceContext && ServiceContext->TtcVersion < 11) {
    TimeStampTZRegionToOffset(out, value);
    return;
  }
  // A WITH LOCAL TIME ZONE value comes in the database's zone and is shown
  // on the session's clock, whatever the call that brought it.
  if (wireType == kFtTimestampLTZ &&
      (dataType == kFtTimestampLTZ || dataType == kFtTimestamp || dataType == kFtDate)) {
    LocalTimeZoneToSession(out, value, SessionZone(), dbZone);
    return;
  }
  if ((dataType == kFtTimestamp || dataType == kFtDate) && CallMode == 1 && wireType == kFtTimestampTZ) {
    TimeStampTZToLocal(out, value);
    return;
  }
  out.Assign(value);
}

void TNetStatement::ConvertScalar(TNetParamDescriptor& param, std::span<const uint8_t> value, uint16_t wireType,
                                  uint8_t* buffer, int16_t& indicator, uint32_t& length) {
  const uint16_t dataType = param.DataType;
  const size_t capacity = static_cast<size_t>(std::max(param.ValueSize, 0));
  switch (dataType) {
    case kNetTypeVarchar2:
    case kNetTypeString:
    case kFtVarchar:
    case kNetTypeChar:
    case kNetTypeCharZ:
    case kNetTypeRowid:
      ConvertText(param, value, wireType, buffer, indicator, length);
      return;
    case kNetTypeNumber:
    case kFtVarnum: {
      TOCINumberValue number{};
      std::span<const uint8_t> bytes = value;
      if (IsFloatWireType(wireType) || IsDoubleWireType(wireType)) {
        TOCINumber::FromDouble(DoubleOfCell(wireType, value), number);
        bytes = number.Value();
      } else if (!IsNumberWireType(wireType)) {
        RaiseUnsupportedType();
      }
      const size_t whole = PutNumberBytes(buffer, capacity, bytes, length);
      if (length < whole) MarkTruncated(param, whole, indicator);
      return;
    }
    case kFtInteger:
    case kFtUnsigned:
      length = StoreInteger(buffer, capacity, IntegerOfCell(wireType, value), dataType == kFtInteger);
      return;
    case kFtFloat:
    case kFtBinaryDouble:
    case kFtIBinaryDouble:
    case kFtBinaryFloat:
    case kFtIBinaryFloat: {
      const double number = DoubleOfCell(wireType, value);
      const bool single = dataType == kFtBinaryFloat || dataType == kFtIBinaryFloat ||
                          (dataType == kFtFloat && capacity >= sizeof(float) && capacity < sizeof(double));
      if (single) {
        if (capacity < sizeof(float)) RaiseUnsupportedType();
        const float f = static_cast<float>(number);
        std::memcpy(buffer, &f, sizeof(f));
        length = sizeof(f);
      } else {
        if (capacity < sizeof(double)) RaiseUnsupportedType();
        std::memcpy(buffer, &number, sizeof(number));
        length = sizeof(number);
      }
      return;
    }
    case kFtTimestamp:
    case kFtTimestampTZ:
    case kFtTimestampLTZ:
      StoreTimestamp(param, value, wireType, buffer);
      return;
    case kFtDate: {
      TOCIDateTimeBytes out;
      ConvertTimestamp(param, value, wireType, out);
      const size_t whole = PutDateBytes(buffer, capacity, out.Bytes(), length);
      if (length < whole) MarkTruncated(param, whole, indicator);
      return;
    }
    case kFtIntervalYM:
    case kFtIntervalDS: {
      TNetIntervalDescriptor* descriptor = HandleInBuffer<TNetIntervalDescriptor>(buffer);
      if (!descriptor || !descriptor->Value) return;
      if (wireType != dataType) RaiseUnsupportedType();
      try {
        descriptor->Value->SetData(value);
      } catch (const EConvertError&) {
        RaiseUnsupportedType();
      }
      return;
    }
    case kFtRowidDescriptor:
    case kFtCursor:
    case kFtResultSet:
      // Their buffers hold handles: only their own wire types fill them.
      RaiseUnsupportedType();
    default: {
      const size_t whole = PutBytes(buffer, capacity, value, length);
      if (length < whole) MarkTruncated(param, whole, indicator);
    }
  }
}

void TNetStatement::DeliverLongValue(TNetParamDescriptor& param, const TNetCell& cell, uint32_t row, bool forBind) {
  TBytes converted;
  std::span<const uint8_t> data = cell.Value;
  if (param.DataType == kNetTypeLong && ServiceContext) {
    // As a define of other text: into the define's set, or the
    // environment's where the define names none.
    TNetSessionCharsets& charsets = ServiceContext->Charsets;
    const Encoding* source = charsets.GetSessionEncoding();
    const Encoding* target = param.CharsetId ? charsets.EncodingForCharset(param.CharsetId) : charsets.GetEncoding();
    if (source != target) {
      converted = Encoding::Convert(source, target, data);
      data = converted;
    }
  }
  size_t offset = 0;
  do {
    void* piece = nullptr;
    uint32_t* room = nullptr;
    // The first request of a value says "one piece" (0), the later ones
    // "next piece" (2): a callback starts a new value only on the first.
    uint8_t pieceCode = offset == 0 ? 0 : 2;
    void* indicator = nullptr;
    uint16_t* returnCode = nullptr;
    if (forBind)
      reinterpret_cast<TOCICallbackOutBind>(param.OutCallback)(param.OutContext,
                                                               static_cast<TNetBind&>(param).CallerBind().AsHandle(),
                                                               row, 0, &piece, &room, &pieceCode, &indicator,
                                                               &returnCode);
    else
      reinterpret_cast<TOCICallbackDefine>(param.OutCallback)(param.OutContext, param.AsHandle(), row, &piece, &room,
                                                              &pieceCode, &indicator, &returnCode);
    if (!piece || !room) return;
    const size_t count = std::min<size_t>(*room, data.size() - offset);
    if (count > 0) std::memcpy(piece, data.data() + offset, count);
    *room = static_cast<uint32_t>(count);
    if (indicator) std::memcpy(indicator, &cell.Indicator, sizeof(int16_t));
    offset += count;
    if (count == 0) return;
  } while (offset < data.size());
}

// ---- Out binds ----

void TNetStatement::ReadOutBinds(TNetBindRefs& binds) {
  TNetMarshaller& m = *Marshaller;
  // Before TTC version 8 a bind of more than 4000 bytes opens a long
  // state; while one is open, every output bind but the first is preceded
  // by a byte, and the state closes after the first bind that is not long.
  constexpr uint32_t kLongBindSize = 4000;
  enum { lsNone, lsOpen, lsClosing } longState = lsNone;
  bool firstOutput = true;
  const bool oldSession = m.TtcVersion < 8;
  for (size_t i = 0; i < binds.size(); ++i) {
    TNetBind* bind = binds[i];
    if (!bind || i >= BindDirections.size() || (BindDirections[i] & 0x10) == 0) continue;
    if (oldSession) {
      if (longState != lsNone && !firstOutput) (void)m.ReadUB1();
      if (longState == lsClosing) longState = lsNone;
      if (bind->DataSize > kLongBindSize)
        longState = lsOpen;
      else if (longState == lsOpen)
        longState = lsClosing;
    }
    firstOutput = false;
    uint32_t elements = 1;
    if (Returning || bind->MaxArrayLength > 0) {
      elements = m.ReadUB4();
      if (bind->CurrentElementsPtr) *bind->CurrentElementsPtr = elements;
    }
    // Rows past the caller's arrays are read and dropped, never stored.
    const uint32_t rows = bind->MaxArrayLength > 0 ? bind->MaxArrayLength : std::max<uint32_t>(Iterations, 1);
    uint32_t row = DefineRow;
    TNetCell cell;
    for (uint32_t k = 0; k < elements; ++k) {
      cell.Clear();
      ReadCell(cell, bind->DataType, nullptr);
      int16_t indicator = static_cast<int16_t>(m.ReadUB2());
      if (indicator == kFtSkippedElement) continue;
      if (row >= rows) continue;
      // No NUMBER, date or text value is empty: an empty value is the null
      // whatever indicator follows it (some servers send 0 there, not -1).
      // LONG and object values keep their own null rules.
      if (cell.Value.empty() && !IsLongFetchType(bind->DataType) && !bind->TypeDescriptor) indicator = -1;
      cell.Indicator = indicator;
      uint32_t length = 0;
      PutRowWord(bind->ReturnCodePtr, bind->ReturnCodeSkip, row, 0);
      if (indicator != -1 || IsLongFetchType(bind->DataType) || bind->TypeDescriptor) {
        try {
          ConvertCell(*bind, cell, bind->DataType, row, indicator, length, true);
        } catch (...) {
          if (!FDeferConversionErrors) throw;
        if (!FConversionError) FConversionError = std::current_exception();
        }
      }
      PutRowWord(bind->IndicatorPtr, bind->IndicatorSkip, row, static_cast<uint16_t>(indicator));
      PutRowWord(bind->LengthPtr, bind->LengthSkip, row, static_cast<uint16_t>(std::min(length, 0xFFFFu)));
      ++row;
    }
  }
  ++DefineRow;
}

}  // namespace kx
