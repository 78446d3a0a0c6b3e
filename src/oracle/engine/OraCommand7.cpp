// The Oracle 7 call style of the Oracle command: a cursor data area on the
// connection's logon data area, called through the Oracle 7 table.  The
// shared steps (prepare, bind, execute, fetch) dispatch here by call style;
// everything that touches a cursor data area is in this unit.
//
// What the command reads from the cursor data area, at the places the
// published Oracle 7 interface gives (host byte order):
//   SQL function code   ub2 at 2   (3 INSERT, 4 SELECT, 5 UPDATE, 9 DELETE,
//                                   34 PL/SQL: the command's SQLType)
//   rows processed      ub4 at 4   (cumulative over the fetches of a query)
//   parse error offset  ub2 at 8
//   warning flags       ub1 at 14  (0x01 and 0x20: compiled with errors)
//   ROWID               13 bytes at 20 (OraRowid.h, RowIdToText)
// The routines answer the area's return code: 0, 4 (no more rows), -3129
// (a piece of a piecewise bind is wanted), -3130 (a piece is ready), or a
// failure whose text oerhms gives.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "memdata/Blob.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraRowid.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraTypeCodes.h"

namespace kx {

namespace {

constexpr size_t kCdaFunctionCodeAt = 2;
constexpr size_t kCdaRowsProcessedAt = 4;
constexpr size_t kCdaParseErrorAt = 8;
constexpr size_t kCdaWarningFlagsAt = 14;
constexpr size_t kCdaRowIdAt = 20;
constexpr uint8_t kWarningCompiledWithErrors = 0x01 | 0x20;
// ORA-24344: success with compilation error.
constexpr int32_t kCompiledWithErrorsCode = 24344;
// The PL/SQL parse of oparse (language flag 2: the server's own).
constexpr uint32_t kParseLanguage = 2;

// obindps and odefinps opcodes: the value in pieces, or a plain one with
// strides.
constexpr uint8_t kOpcodePieces = 0;
constexpr uint8_t kOpcodeStrides = 1;
// The size a piecewise bind or define announces: the largest 32-bit signed
// value.
constexpr int32_t kPiecewiseSize = 2147483647;
// Pieces dropped by a mismatched output exchange go through a work buffer.
constexpr uint32_t kMismatchPieceSize = 100;

bool IsLongBindType7(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

template <class T>
T ReadArea7(const void* area, size_t at) {
  T value{};
  std::memcpy(&value, static_cast<const uint8_t*>(area) + at, sizeof value);
  return value;
}

// The connection's lock around one call.
class TLock7 {
 public:
  explicit TLock7(TOCIConnection* connection) : FConnection(connection) { FConnection->Lock(); }
  ~TLock7() { FConnection->Unlock(); }
  TLock7(const TLock7&) = delete;
  TLock7& operator=(const TLock7&) = delete;

 private:
  TOCIConnection* FConnection;
};

}  // namespace

TOCI7API& TOCICommand::Api7() {
  TOCI7API* api = FSvcCtx ? FSvcCtx->OCI7API : nullptr;
  if (!api) RaiseError(SNeedOCI73);
  return *api;
}

void* TOCICommand::CursorArea7() { return FCurrentCursor->GetCDA(); }

// ---- prepare and close ----

void TOCICommand::OpenCursor7() {
  CheckOCI73();
  CheckSession();
  TakeSvcCtx();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().oopen(CursorArea7(), FOraConnection->GetLDA(), nullptr, -1, -1, nullptr, -1);
  }
  Check(status);
  SetCursorState(csOpen);
}

void TOCICommand::InternalPrepare7() {
  CheckOCI73();
  CheckActive();
  const std::string text = OraRemoveCR(FSQL);
  void* cda = CursorArea7();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().oparse(cda, text.c_str(), static_cast<int32_t>(text.size() + 1), 0, kParseLanguage);
  }
  FParseErrorOffset = ReadArea7<uint16_t>(cda, kCdaParseErrorAt);
  if (status == 0 && (ReadArea7<uint8_t>(cda, kCdaWarningFlagsAt) & kWarningCompiledWithErrors) ==
                         kWarningCompiledWithErrors)
    FOraConnection->SetLastError(kCompiledWithErrorsCode);
  Check(status);
  FOraSQLType = ReadArea7<uint16_t>(cda, kCdaFunctionCodeAt);
  FPreparedSQLType = FOraSQLType;
  SetCursorState(csPrepared);
}

void TOCICommand::InternalClose7() {
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().oclose(CursorArea7());
  }
  SetCursorState(csInactive);
  Check(status);
}

// ---- binds ----

void TOCICommand::BindParam7(TOraParamDesc& param, uint16_t dty, int32_t size, uint32_t skip, void* value,
                             uint16_t* lengths) {
  const uint16_t dataType = param.GetDataType();
  if (dataType == 0) {
    std::memset(FScratchCell, 0, sizeof FScratchCell);
    value = FScratchCell;
    size = 1;
  } else if (dataType == dtCursor) {
    auto* cursor = dynamic_cast<TOraCursor*>(param.GetObject());
    if (!cursor) AssertionFailure("OraCommand7");
    cursor->Init(FSvcCtx, FCallStyle);
    cursor->AllocCursor(smAllocated);
    value = cursor->GetCDA();
    size = static_cast<int32_t>(kCDASize);
  }
  // Zero-terminated text is bound with its terminator, which the call
  // looks for within the size.
  if (dty == SQLT_STR) ++size;
  TOCI7API& api = Api7();
  void* cda = CursorArea7();
  const std::string& name = param.GetName();
  auto* bytes = static_cast<uint8_t*>(value);
  int16_t* indicator = static_cast<int16_t*>(param.GetIndicatorPtr());
  const int32_t arraySize = param.GetArraySize();
  if (param.GetIsTable()) {
    param.SetTableLength(static_cast<uint32_t>(arraySize));
    // The items stand ItemSize apart, whatever part of each is bound.
    Check(api.obindps(cda, kOpcodeStrides, name.c_str(), -1, bytes, size, dty, 0, indicator, nullptr, nullptr,
                      static_cast<int32_t>(skip), 2, 0, 0, static_cast<uint32_t>(arraySize), param.TableLengthPtr(),
                      nullptr, -1, 0));
    return;
  }
  if (IsLongBindType7(dataType))
    Check(api.obindps(cda, kOpcodePieces, name.c_str(), -1, nullptr, kPiecewiseSize, dty, 0, indicator, nullptr,
                      nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, -1, 0));
  else if (lengths)
    Check(api.obndra(cda, name.c_str(), -1, bytes, size, dty, -1, indicator, lengths, nullptr, 0, nullptr, nullptr,
                     -1, 0));
  else
    Check(api.obndrv(cda, name.c_str(), -1, bytes, size, dty, -1, indicator, nullptr, -1, -1));
  param.SetTableLength(1);
}

// ---- execute ----

int32_t TOCICommand::InternalExecute7(uint32_t mode) {
  // Only a plain execution has an Oracle 7 form; a describe is the parse's.
  if (mode != 0) return OCI_SUCCESS;
  void* cda = CursorArea7();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().oexn(cda, FBatchIters + FBatchOffset, FBatchOffset);
  }
  const bool pending = status == -kOci7WouldBlock || status == kOci7SendPiece || status == kOci7TakePiece;
  if (!pending) {
    // A failed run counts too: the rows done before the failing row.
    FOraRowsProcessed = static_cast<int32_t>(std::min<uint32_t>(ReadArea7<uint32_t>(cda, kCdaRowsProcessedAt),
                                                                 INT32_MAX));
    if (FBatchIters > 1 || FBatchOffset > 0) FRowsProcessed = FBatchIters;
  }
  if (status != 0 && !pending) {
    FParseErrorOffset = ReadArea7<uint16_t>(cda, kCdaParseErrorAt);
    Check(status);
  }
  return status;
}

// One piece of the exchange: osetpi, then oexn (through InternalExecute),
// then ogetpi when another is asked for.
void TOCICommand::ExecLongPieces7(int32_t status) {
  std::vector<uint8_t> work(kMismatchPieceSize);
  void* handle = nullptr;
  uint32_t handleType = 0;
  uint8_t piece = 0;
  uint32_t iteration = 0;
  uint32_t index = 0;
  uint8_t direction = 0;
  auto info = [&] { GetPieceInfo(handle, handleType, piece, iteration, index, direction); };
  auto send = [&](uint8_t code, void* buffer, uint32_t length) {
    SetPieceInfo(nullptr, 0, code, buffer, length, nullptr);
    status = InternalExecute(0, 0);
    if (status != 0) info();
  };
  auto longParams = [&](auto&& wanted, auto&& each) {
    for (int32_t i = 0; i < FParams.Count(); ++i) {
      auto* param = dynamic_cast<TOraParamDesc*>(FParams.GetItem(i));
      if (!param || !IsParamPassed(param) || !IsLongBindType7(param->GetDataType()) || !wanted(*param)) continue;
      if (!each(*param)) return;
    }
  };

  // Input: every LONG sent that is not null, in list order.
  longParams(
      [](TOraParamDesc& p) {
        const TParamDirection d = p.GetParamType();
        return (d == pdInput || d == pdInputOutput || d == pdUnknown) && !p.GetNull();
      },
      [&](TOraParamDesc& p) {
        if (status != kOci7SendPiece) return false;
        info();
        TBlob* blob = p.GetAsBlob();
        const uint32_t size = blob ? blob->GetSize() : 0;
        if (size == 0) {
          send(kOci7LastPiece, work.data(), 0);
          return true;
        }
        const uint32_t pieceSize = static_cast<uint32_t>(std::max(blob->GetData()->PieceSize(), 1));
        std::vector<uint8_t> buffer(std::min(size, pieceSize));
        uint32_t position = 0;
        do {
          const uint32_t length = blob->Read(position, static_cast<uint32_t>(buffer.size()), buffer.data());
          position += length;
          send(position >= size ? kOci7LastPiece : piece, buffer.data(), length);
        } while (status != 0 && piece != kOci7OnePiece && piece != kOci7FirstPiece && position < size);
        return true;
      });
  // Pieces still asked for: empty last ones.
  while (status == kOci7SendPiece) {
    info();
    send(kOci7LastPiece, work.data(), 0);
  }

  // Output: every LONG returned, in list order.
  longParams(
      [](TOraParamDesc& p) {
        const TParamDirection d = p.GetParamType();
        return d == pdOutput || d == pdInputOutput || d == pdResult;
      },
      [&](TOraParamDesc& p) {
        if (status != kOci7TakePiece) return false;
        info();
        TBlob* blob = p.GetAsBlob();
        if (!blob) RaiseError(SOperationNotSupported);
        blob->Clear();
        const uint32_t pieceSize = static_cast<uint32_t>(std::max(blob->GetData()->PieceSize(), 1));
        std::vector<uint8_t> buffer(pieceSize);
        do {
          uint32_t length = pieceSize;
          SetPieceInfo(nullptr, 0, piece, buffer.data(), length, nullptr);
          status = InternalExecute(0, 0);
          if (length > 0) blob->Write(blob->GetSize(), std::min(length, pieceSize), buffer.data());
          if (status != 0) info();
        } while (status != 0 && piece != kOci7OnePiece && piece != kOci7FirstPiece);
        return true;
      });
  // Pieces still handed out: taken into the work buffer and dropped.
  while (status == kOci7TakePiece) {
    info();
    uint32_t length = kMismatchPieceSize;
    SetPieceInfo(nullptr, 0, piece, work.data(), length, nullptr);
    status = InternalExecute(0, 0);
  }
  uint32_t none = 0;
  SetPieceInfo(nullptr, 0, kOci7LastPiece, nullptr, none, nullptr);
}

std::string TOCICommand::GetRowId7() {
  const auto* cda = static_cast<const uint8_t*>(CursorArea7());
  return RowIdToText(std::span<const uint8_t>(cda + kCdaRowIdAt, kOra7RowIdAreaRead));
}

// ---- defines and fetch ----

void TOCICommand::DefineData7(TOCIFieldDesc& field, uint16_t dty, int32_t size, void* value, int16_t* indicators,
                              uint16_t* lengths, int32_t valueSkip, int32_t indicatorSkip, int32_t lengthSkip) {
  // A RAW value's bytes and its length word are apart, as in the OCI 8
  // style: `size` is the bytes' own room (DefineBufferSize).
  auto* bytes = static_cast<uint8_t*>(value);
  TOCI7API& api = Api7();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    if (valueSkip > 0 || indicatorSkip > 0)
      status = api.odefinps(CursorArea7(), kOpcodeStrides, field.ActualFieldNo, bytes, size, dty, 0, indicators,
                            nullptr, -1, 0, lengths, nullptr, valueSkip, indicatorSkip, lengthSkip, 0);
    else
      status = api.odefin(CursorArea7(), field.ActualFieldNo, bytes, size, dty, -1, indicators, nullptr, -1, -1,
                          lengths, nullptr);
  }
  Check(status);
}

void TOCICommand::DefinePiece7(TOCIFieldDesc& field, void* value, int16_t* indicator) {
  CheckOCI73();
  const uint16_t dty = GetOCIType(field.DataType, field.SubDataType, true);
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().odefinps(CursorArea7(), kOpcodePieces, field.ActualFieldNo, static_cast<uint8_t*>(value),
                             kPiecewiseSize, dty, 0, indicator, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0, 0);
  }
  Check(status);
}

int32_t TOCICommand::InternalFetch7(int32_t rows) {
  void* cda = CursorArea7();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().ofen(cda, rows);
  }
  const auto count = static_cast<int32_t>(std::min<uint32_t>(ReadArea7<uint32_t>(cda, kCdaRowsProcessedAt), INT32_MAX));
  // No more than were asked for: buffers past them hold no fetched row.
  const int32_t fetched = std::clamp(count - FFetchedRows, 0, std::max(rows, 0));
  FFetchedRows = std::max(count, FFetchedRows);
  if (status == kOci7NoData)
    FinishFetch();
  else if (status != 0)
    Check(status);
  return fetched;
}

int32_t TOCICommand::HandedOverRows7(const TOraCursor& cursor) {
  const uint8_t* cda = cursor.GetCDAIfAny();
  if (!cda) RaiseError(SRefCursorOCI73);
  return static_cast<int32_t>(std::min<uint32_t>(ReadArea7<uint32_t>(cda, kCdaRowsProcessedAt), INT32_MAX));
}

int32_t TOCICommand::FetchPiece7() {
  void* cda = CursorArea7();
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().ofen(cda, 1);
  }
  if (status == kOci7NoData)
    FinishFetch();
  else if (status != 0 && status != kOci7TakePiece)
    Check(status);
  else if (status == 0)
    FFetchedRows = static_cast<int32_t>(std::min<uint32_t>(ReadArea7<uint32_t>(cda, kCdaRowsProcessedAt), INT32_MAX));
  return status;
}

void TOCICommand::GetPieceInfo7(uint8_t& piece, uint32_t& iteration, uint32_t& index) {
  void* context = nullptr;
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().ogetpi(CursorArea7(), &piece, &context, &iteration, &index);
  }
  Check(status);
}

void TOCICommand::SetPieceInfo7(uint8_t piece, void* buffer, uint32_t& length) {
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().osetpi(CursorArea7(), piece, buffer, &length);
  }
  Check(status);
}

void TOCICommand::FinishFetch7() {
  int32_t status;
  {
    TLock7 lock(FOraConnection);
    status = Api7().ocan(CursorArea7());
  }
  Check(status);
}

}  // namespace kx
