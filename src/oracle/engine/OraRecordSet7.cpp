// The Oracle 7 call style of the Oracle record set: the column description
// through odescr, and the fetch of results with LONG or LONG RAW columns,
// which that style reads one row per call with the LONG values in pieces.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "memdata/Blob.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraTypeCodes.h"

namespace kx {

namespace {

// Oracle 7 column types the describe knows.
constexpr int16_t kType7Varchar2 = 1;
constexpr int16_t kType7Number = 2;
constexpr int16_t kType7Long = 8;
constexpr int16_t kType7RowId = 11;
constexpr int16_t kType7Date = 12;
constexpr int16_t kType7Raw = 23;
constexpr int16_t kType7LongRaw = 24;
constexpr int16_t kType7Char = 96;
constexpr int16_t kType7Label = 106;
// odescr past the last column.
constexpr int32_t kNoSuchColumn7 = -303;
// The name buffer: 50 characters and a terminator.
constexpr int32_t kColumnNameRoom = 50;
// Text of this size or more is a memo unless LongStrings; under 32 bytes
// it stays in the record even without FlatBuffers.
constexpr int32_t kLongStringSize7 = 256;
constexpr int32_t kFlatLimit7 = 32;
// A NUMBER without precision: 39 digits.
constexpr int16_t kUnboundedDigits7 = 39;
// Room a NUMBER's text takes beyond its digits: sign and decimal point.
constexpr int32_t kNumberTextExtra = 2;
// The longest text of a NUMBER the server writes: a minus sign and the
// longest plain text, 64 characters with the decimal point (its scientific
// form is never longer).
constexpr int32_t kNumberTextWidest7 = 1 + kOraLongestPlainNumberText;
// A DATE as text: the format's length, more for spelled months and days.
constexpr int32_t kMonthNameExtra = 7;
constexpr int32_t kDayNameExtra = 9;

// The 4-byte buffer OCI is handed while the first piece of another column
// is pending: shared, never read back.
uint8_t* PieceScratch7() {
  static uint8_t scratch[8] = {};
  return scratch;
}

// A LONG or LONG RAW column, read piecewise in this style.
bool IsLongField7(const TFieldDesc* field) {
  const uint16_t t = field->DataType;
  const uint16_t s = field->SubDataType;
  return (t == dtBlob || t == dtMemo || t == dtWideMemo) && s != dtString && s != dtWideString &&
         s != dtFixedChar && s != dtFixedWideChar;
}

bool IsFetched7(const TFieldDesc* field) {
  return !field->HasParent && field->FieldDescKind != fdkCalculated && field->ActualFieldNo > 0;
}

}  // namespace

bool TOCIRecordSet::DescribeField7(int32_t position, TOCIFieldDesc& field) {
  TOCICommand& command = *FOraCommand;
  TOCISvcCtx* svcCtx = command.GetSvcCtx();
  TOCI7API* api = svcCtx ? svcCtx->OCI7API : nullptr;
  if (!api) throw Exception(SNeedOCI73);
  char name[kColumnNameRoom + 1] = {};
  int32_t nameLength = kColumnNameRoom;
  int32_t dbSize = 0;
  int16_t type = 0;
  int32_t displaySize = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t nullOk = 0;
  void* cda = static_cast<TOraCursor*>(command.GetCursor())->GetCDA();
  const int32_t status =
      api->odescr(cda, position, &dbSize, &type, name, &nameLength, &displaySize, &precision, &scale, &nullOk);
  if (status == kNoSuchColumn7) return false;
  if (status != 0) {
    command.Check(status);
    return false;
  }
  field.Name.assign(name, static_cast<size_t>(std::clamp(nameLength, 0, kColumnNameRoom)));
  field.ActualFieldNo = position;
  field.Length = 0;
  field.Scale = 0;
  field.SetSubDataType(0);
  field.DBLength = dbSize;
  field.DBScale = scale;
  TVariant fieldsAsString(false);
  command.GetProp(prpFieldsAsString, fieldsAsString);
  const bool asString = fieldsAsString.AsBoolean();
  auto set = [&](uint16_t dataType, int32_t size) {
    field.SetDataType(dataType);
    field.Size = size;
  };
  switch (type) {
    case kType7Varchar2:
    case kType7Char:
      if (dbSize >= kLongStringSize7 && !LongStrings)
        set(dtMemo, 8);
      else if (dbSize < kFlatLimit7 || FlatBuffers)
        set(dtString, dbSize + 3);
      else
        set(dtExtString, 10);
      field.SetSubDataType(type == kType7Char ? dtFixedChar : dtString);
      field.Length = static_cast<uint16_t>(std::clamp(dbSize, 0, 65535));
      field.Fixed = type == kType7Char;
      break;
    case kType7Number: {
      if (precision == 0) {
        precision = kUnboundedDigits7;
        if (scale < 1) scale = kUnboundedDigits7;
        field.SetSubDataType(dtNumberFloating);
      } else {
        field.SetSubDataType(dtNumber);
      }
      // The declared precision and scale, as the OCI 8 describe gives them:
      // NUMBER(p, -k) holds whole numbers of p + k digits.
      if (scale < 0) {
        precision = static_cast<int16_t>(precision - scale);
        scale = 0;
      }
      field.Length = static_cast<uint16_t>(precision);
      field.Scale = static_cast<uint16_t>(scale);
      field.DBLength = precision;
      field.DBScale = scale;
      // Always the number's text, which the server writes with every
      // digit: the Oracle 7 interface has no NUMBER define, and a double
      // or a 32-bit integer would lose digits.  Room for the sign and the
      // decimal point beside the digits (and the zeros after the point of
      // a scale beyond the precision); a NUMBER without precision takes
      // the widest text the server writes for one.  A value must never be
      // cut to fit.
      field.Length = static_cast<uint16_t>(
          field.SubDataType == dtNumberFloating ? kNumberTextWidest7
                                                : std::max<int32_t>(precision, scale + 1) + kNumberTextExtra);
      set(dtString, field.Length + 3);
      break;
    }
    case kType7Long: set(dtMemo, 8); break;
    case kType7RowId:
      set(dtString, 21);
      field.SetSubDataType(dtRowId);
      field.Length = 18;
      break;
    case kType7Date:
      if (asString) {
        const std::string format = FOraConnection ? FOraConnection->NlsValue(nlsDateFormat) : std::string();
        int32_t length = static_cast<int32_t>(format.size());
        if (format.find("MONTH") != std::string::npos) length += kMonthNameExtra;
        if (format.find("DAY") != std::string::npos) length += kDayNameExtra;
        field.Length = static_cast<uint16_t>(length);
        set(dtString, length + 3);
      } else {
        set(dtDateTime, 7);
      }
      break;
    case kType7Raw: {
      TVariant rawAsString(true);
      command.GetProp(prpRawAsString, rawAsString);
      if (asString || rawAsString.AsBoolean()) {
        field.Length = static_cast<uint16_t>(std::clamp(2 * dbSize, 0, 65535));
        set(dtString, 2 * dbSize + 3);
      } else {
        field.Length = static_cast<uint16_t>(std::clamp(dbSize, 0, 65535));
        set(dtVarBytes, dbSize + 2);
      }
      break;
    }
    case kType7LongRaw: set(dtBlob, 8); break;
    case kType7Label: set(dtLabel, dbSize); break;
    default: throw Exception(SDataTypeNotSupported);
  }
  field.DBType = TOraConverterManager::OCITypeToDBType(static_cast<uint16_t>(type), 0, false);
  field.Required = nullOk == 0;
  return true;
}

bool TOCIRecordSet::HasLongFields7() const {
  if (!FOraCommand || FOraCommand->GetCallStyle() != TOCICallStyle::OCI73) return false;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TFieldDesc* field = Fields->Items(i);
    if (IsFetched7(field) && IsLongField7(field) && field->Length == 0) return true;
  }
  return false;
}

void TOCIRecordSet::FetchRowsIntoBlock7(PBlockHeader block, int32_t& rows) {
  rows = 0;
  if (FStateBeforeFetch < csBound) return;
  if (FStateBeforeFetch < csExecuting) FOraCommand->SetCursorState(FStateBeforeFetch);
  for (int32_t row = 0; row < block->ItemCount; ++row) {
    uint8_t* record = RecordOfRow(block, row);
    uint8_t* fetchRow = FetchBuffer ? FetchRowOf(row) : nullptr;
    DefineRecords(record, row);
    int32_t status = FOraCommand->FetchPiece(TOCICommand::kFetchNext, 0);
    if (status == kOci7TakePiece) status = ReadLongPieces7(record);
    if (status == kOci7NoData) break;
    // Every row of such a result has LONG columns, so each asks for its
    // pieces; a row that did not has nothing to read.
    if (status != 0) AccessAssertionFailure();
    TSharedRef<TOraNumber> number;
    ConvertFetchedRecord(record, fetchRow, number);
    ++rows;
  }
}

int32_t TOCIRecordSet::ReadLongPieces7(uint8_t* record) {
  TOCICommand& command = *FOraCommand;
  int32_t status = kOci7TakePiece;
  void* handle = nullptr;
  uint32_t handleType = 0;
  uint8_t piece = 0;
  uint32_t iteration = 0;
  uint32_t index = 0;
  uint8_t direction = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    if (!IsFetched7(field) || !IsLongField7(field)) continue;
    if (status != kOci7TakePiece) AccessAssertionFailure();
    command.GetPieceInfo(handle, handleType, piece, iteration, index, direction);
    if (piece != kOci7OnePiece && piece != kOci7FirstPiece) AccessAssertionFailure();
    TBlob* blob = GetBlob(field, record);
    if (!blob) AccessAssertionFailure();
    int16_t* indicator = IndicatorOf(field, record);
    for (;;) {
      const int32_t pieceSize = std::max(blob->GetPieceSize(), 1);
      PPieceHeader newPiece = TBlob::AllocPiece(pieceSize);
      uint32_t length = static_cast<uint32_t>(pieceSize);
      try {
        command.SetPieceInfo(handle, OCI_HTYPE_DEFINE, piece, PieceData(newPiece), length, indicator);
        status = command.FetchPiece(TOCICommand::kFetchNext, 0);
      } catch (...) {
        blob->FreePiece(newPiece);
        throw;
      }
      if (length > 0) {
        newPiece->Used = static_cast<int32_t>(std::min<uint32_t>(length, static_cast<uint32_t>(pieceSize)));
        if (newPiece->Used < pieceSize) blob->ReallocPiece(newPiece, newPiece->Used);
        blob->AppendPiece(newPiece);
      } else {
        blob->FreePiece(newPiece);
      }
      if (status == 0 || status == kOci7NoData) break;
      command.GetPieceInfo(handle, handleType, piece, iteration, index, direction);
      if (piece == kOci7FirstPiece) {
        uint32_t scratchLength = 4;
        command.SetPieceInfo(handle, OCI_HTYPE_DEFINE, piece, PieceScratch7(), scratchLength, nullptr);
        break;
      }
    }
    // The value is present when a byte arrived; a LONG without bytes is
    // the server's NULL.
    if (indicator) *indicator = blob->FirstPiece() ? int16_t{0} : int16_t{-1};
  }
  return status;
}

}  // namespace kx
