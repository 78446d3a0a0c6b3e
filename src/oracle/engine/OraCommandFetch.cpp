// Define and fetch of the Oracle command: plain, piecewise and dynamic
// defines, block and piece fetches, and the end and close of the cursor.
#include <algorithm>
#include <cstdint>

#include "engine/KxTransaction.h"
#include "oracle/call/OraCall.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

// Define attributes: the character-set id and form, the LOB prefetch size
// and length switch.
constexpr uint32_t kDefineAttrCharsetId = 31;
constexpr uint32_t kDefineAttrCharsetForm = 32;
constexpr uint32_t kDefineAttrLobPrefetchSize = 439;
constexpr uint32_t kDefineAttrLobPrefetchLength = 440;
constexpr uint32_t kFetchAttrRowCount = 9;
// The rows the last fetch call placed in the define buffers; a client of
// release 9.0 or later has it.
constexpr uint32_t kFetchAttrRowsFetched = 197;
constexpr uint16_t kFetchVersion90 = 9000;
// Define modes: default, dynamic fetch.
constexpr uint32_t kDefineDefault = 0;
constexpr uint32_t kDefineDynamic = 2;
// A LONG column defined piecewise or dynamically takes any length.
constexpr int32_t kFetchDefineUnlimited = 2147483647;
// The host-order UTF-16 character set of the call interface; the national
// character-set form.
constexpr uint16_t kFetchCharsetUtf16 = 1000;
constexpr uint8_t kFetchCharsetFormNational = 2;
constexpr uint16_t kFetchVersion110 = 11000;
constexpr uint16_t kFetchVersion120 = 12000;

bool IsWideTextSubType(uint16_t subType) {
  return subType == dtWideString || subType == dtFixedWideChar || subType == dtFixedWideNChar ||
         subType == dtNWideString;
}

bool IsAnsiTextSubType(uint16_t subType) {
  return subType == dtString || subType == dtFixedChar || subType == dtFixedNChar || subType == dtNString;
}

bool IsObjectDefine(uint16_t dataType) {
  return (dataType >= dtObject && dataType <= dtTable) || dataType == dtXML || dataType == dtAnyData;
}

// The connection lock and the time-out thread around one fetch call (a
// name of its own: the folder's sources share unity batches).
class TFetchCallGuard {
 public:
  TFetchCallGuard(TOCIConnection* connection, int32_t timeout) : FConnection(connection) {
    FConnection->Lock();
    if (timeout > 0) {
      FConnection->StartTimeoutThread(timeout);
      FArmed = true;
    }
  }
  ~TFetchCallGuard() {
    if (FArmed) FConnection->StopTimeoutThread();
    FConnection->Unlock();
  }
  TFetchCallGuard(const TFetchCallGuard&) = delete;
  TFetchCallGuard& operator=(const TFetchCallGuard&) = delete;

 private:
  TOCIConnection* FConnection;
  bool FArmed = false;
};

}  // namespace

// ---- defines ----

int32_t TOCICommand::DefineBufferSize(const TOCIFieldDesc& field) {
  const uint16_t dataType = field.DataType;
  const uint16_t subType = field.SubDataType;
  const int32_t length = field.Length;
  if (dataType == dtWideString || dataType == dtExtWideString || IsWideTextSubType(subType)) {
    // Fixed-length text has no room for a terminator.
    const bool fixed = (subType == dtFixedWideChar || subType == dtFixedWideNChar) && length != 0;
    return length * 2 + (fixed ? 0 : 2);
  }
  if (dataType == dtString || dataType == dtExtString || IsAnsiTextSubType(subType)) {
    const bool fixed = (subType == dtFixedChar || subType == dtFixedNChar) && length != 0;
    return length + (fixed ? 0 : 1);
  }
  switch (dataType) {
    // Fetched as the 22-byte Oracle NUMBER and converted afterwards.
    case dtInt64: case dtUInt64: case dtBCD: case dtFMTBCD: case dtNumber: return 22;
    // The value's room alone: a RAW field's record size counts its length
    // word too, and a longer value would run into the next field.
    case dtExtVarBytes: case dtVarBytes: case dtBytes: return length;
    default: return field.Size;
  }
}

void TOCICommand::DefineData(TOCIFieldDesc& field, void* value, int16_t* indicators, uint16_t* lengths,
                             int32_t valueSkip, int32_t indicatorSkip, int32_t lengthSkip) {
  const uint16_t dataType = field.DataType;
  const uint16_t subType = field.SubDataType;
  const uint16_t dty = GetOCIType(dataType, subType, true);
  const int32_t size = DefineBufferSize(field);
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      TOCI8API& api = *FSvcCtx->OCI8API;
      void* errorHandle = FSvcCtx->ErrorHandle;
      const bool object = IsObjectDefine(dataType);
      const bool noIndicator = dataType == dtXML || dataType == dtAnyData;
      void* define = nullptr;
      TFetchCallGuard guard(FOraConnection, 0);
      Check(api.OCIDefineByPos(FCurrentCursor->GetOCIStmt(), &define, errorHandle,
                               static_cast<uint32_t>(field.ActualFieldNo), object ? nullptr : value, size, dty,
                               noIndicator ? nullptr : indicators, lengths, nullptr, kDefineDefault));
      field.DefineHandle = define;
      uint16_t charsetId = 0;
      const bool wide = dataType == dtWideString || dataType == dtExtWideString ||
                        ((dataType == dtBlob || dataType == dtWideMemo) && IsWideTextSubType(subType));
      const bool ansi = dataType == dtString || dataType == dtExtString ||
                        ((dataType == dtBlob || dataType == dtMemo) && IsAnsiTextSubType(subType));
      if (wide) {
        charsetId = kFetchCharsetUtf16;
      } else if (ansi) {
        charsetId = FOraConnection->CharsetId();
        TVariant unicodeEnvironment;
        FOraConnection->GetProp(prpUnicodeEnvironment, unicodeEnvironment);
        if (charsetId == 0 && unicodeEnvironment.AsBoolean()) charsetId = FOraConnection->SessionCharsetId();
      }
      if (subType >= dtFixedNChar && subType <= dtNClob) {
        uint8_t form = kFetchCharsetFormNational;
        Check(api.OCIAttrSet(define, OCI_HTYPE_DEFINE, &form, 0, kDefineAttrCharsetForm, errorHandle));
      }
      if (charsetId > 0)
        Check(api.OCIAttrSet(define, OCI_HTYPE_DEFINE, &charsetId, 0, kDefineAttrCharsetId, errorHandle));
      if (object) {
        // Objects are the object layer's; a define of one never gets here
        // without its type descriptor.
        TOraObjectLayer* layer = OraObjectLayer();
        if (!field.ObjectType() || !layer) RaiseError(SOperationNotSupported);
        Check(api.OCIDefineObject(define, errorHandle, layer->TypeTDO(field.ObjectType()), static_cast<void**>(value),
                                  nullptr, nullptr, nullptr));
      }
      if ((dataType == dtOraBlob || dataType == dtOraClob || dataType == dtWideOraClob) &&
          UseLobPrefetch(field.LobPrefetchLimited, dataType == dtWideOraClob)) {
        // A boolean of the call interface: 4 bytes (direct mode reads the
        // low two), never a single byte the callee reads past.
        int32_t on = 1;
        Check(api.OCIAttrSet(define, OCI_HTYPE_DEFINE, &on, 0, kDefineAttrLobPrefetchLength, errorHandle));
        uint32_t prefetchSize = static_cast<uint32_t>(std::max(FLobPrefetchSize, 0));
        Check(
            api.OCIAttrSet(define, OCI_HTYPE_DEFINE, &prefetchSize, 0, kDefineAttrLobPrefetchSize, errorHandle));
      }
      if (valueSkip > 0 || indicatorSkip > 0)
        Check(api.OCIDefineArrayOfStruct(define, errorHandle, static_cast<uint32_t>(valueSkip),
                                         static_cast<uint32_t>(indicatorSkip), static_cast<uint32_t>(lengthSkip),
                                         0));
      break;
    }
    case TOCICallStyle::OCI73:
      DefineData7(field, dty, size, value, indicators, lengths, valueSkip, indicatorSkip, lengthSkip);
      break;
    default: CheckOCI();
  }
}

void TOCICommand::DefineDynamic(TOCIFieldDesc& field, void* context, TOCICallbackDefine callback,
                                uint16_t charsetId) {
  CheckOCI80();
  TOCI8API& api = *FSvcCtx->OCI8API;
  void* errorHandle = FSvcCtx->ErrorHandle;
  const uint16_t dty = GetOCIType(field.DataType, field.SubDataType, true);
  void* define = nullptr;
  TFetchCallGuard guard(FOraConnection, 0);
  Check(api.OCIDefineByPos(FCurrentCursor->GetOCIStmt(), &define, errorHandle,
                           static_cast<uint32_t>(field.ActualFieldNo), nullptr, kFetchDefineUnlimited, dty, nullptr,
                           nullptr, nullptr, kDefineDynamic));
  field.DefineHandle = define;
  FCurrentCursor->DefinesCallBack = true;
  Check(api.OCIDefineDynamic(define, errorHandle, context, callback));
  if (charsetId > 0)
    Check(api.OCIAttrSet(define, OCI_HTYPE_DEFINE, &charsetId, 0, kDefineAttrCharsetId, errorHandle));
}

bool TOCICommand::UseLobPrefetch(bool fieldFlag, bool isWideClob) {
  if (FOraConnection->GetServerVersionNumber() < kFetchVersion110) return false;
  if (FOraConnection->IsDirect()) return true;
  const uint16_t clientVersion = FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  if (clientVersion < kFetchVersion110) return false;
  if (clientVersion < kFetchVersion120 && fieldFlag && !isWideClob) return false;
  return true;
}

// ---- fetches ----

int32_t TOCICommand::ReadRowCount() {
  uint32_t count = 0;
  Check(FSvcCtx->OCI8API->OCIAttrGet(FCurrentCursor->GetOCIStmt(), OCI_HTYPE_STMT, &count, nullptr,
                                     kFetchAttrRowCount, FSvcCtx->ErrorHandle));
  return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

bool TOCICommand::CountsRowsFetched() const {
  if (FCurrentCursor->Scrollable || !FSvcCtx || !FSvcCtx->Home) return false;
  return FSvcCtx->Home->IsDirect() || FSvcCtx->Home->Version >= kFetchVersion90;
}

int32_t TOCICommand::ReadRowsFetched() {
  uint32_t count = 0;
  Check(FSvcCtx->OCI8API->OCIAttrGet(FCurrentCursor->GetOCIStmt(), OCI_HTYPE_STMT, &count, nullptr,
                                     kFetchAttrRowsFetched, FSvcCtx->ErrorHandle));
  return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

int32_t TOCICommand::Fetch(int32_t rows, uint16_t orientation, int32_t offset) {
  CheckActive();
  bool fetchAll = GetCursorState() == csFetchingAll;
  int32_t fetched = 0;
  switch (FCallStyle) {
    case TOCICallStyle::OCI80:
      if (GetCursorState() > csExecuteFetchAll) {
        fetched = InternalFetch8(rows, orientation, offset);
      } else {
        fetchAll = GetCursorState() == csExecuteFetchAll;
        fetched = InternalExecuteFetch(rows);
      }
      break;
    case TOCICallStyle::OCI73:
      // A query prepared and not yet executed runs first, as the OCI 8
      // style runs it with its first fetch.
      if (GetCursorState() <= csExecuteFetchAll) {
        fetchAll = GetCursorState() == csExecuteFetchAll;
        InternalExecute(0, 0);
      }
      fetched = InternalFetch7(rows);
      break;
    default: CheckOCI();
  }
  if (GetCursorState() < csFetching) SetCursorState(fetchAll ? csFetchingAll : csFetching);
  return fetched;
}

int32_t TOCICommand::InternalFetch8(int32_t rows, uint16_t orientation, int32_t offset) {
  TOCI8API& api = *FSvcCtx->OCI8API;
  void* stmt = FCurrentCursor->GetOCIStmt();
  int32_t status = OCI_SUCCESS;
  {
    TFetchCallGuard guard(FOraConnection, FCommandTimeout);
    const TOCIBlockingCall released(*FSvcCtx, CallsBack());
    status = orientation == kFetchNext
                 ? api.OCIStmtFetch(stmt, FSvcCtx->ErrorHandle, static_cast<uint32_t>(rows), orientation, 0)
                 : api.OCIStmtFetch2(stmt, FSvcCtx->ErrorHandle, static_cast<uint32_t>(rows), orientation, offset, 0);
  }
  // A fetch's rows are those its call placed in the buffers.  The row
  // count cannot tell them: a cursor opened elsewhere (a REF cursor, an
  // implicit result) counts the rows taken before it came here, and a
  // scrollable cursor's count is the row it stands on (the record set
  // reads that from FetchedRows).
  const int32_t count = ReadRowCount();
  const int32_t fetched = CountsRowsFetched() ? std::clamp(ReadRowsFetched(), 0, rows)
                                              : std::max(count - FFetchedRows, 0);
  FFetchedRows = count;
  if (status != OCI_NO_DATA) {
    try {
      Check(status);
    } catch (...) {
      try {
        Close();
      } catch (...) {
      }
      throw;
    }
  } else if (!FCurrentCursor->Scrollable) {
    FinishFetch();
  }
  return fetched;
}

int32_t TOCICommand::InternalExecuteFetch(int32_t rows) {
  const int32_t status = InternalExecute(0, rows);
  if (status == OCI_SUCCESS) {
    FFetchedRows = ReadRowCount();
    // Direct mode's first execution of a statement parses it without the
    // defines and brings no rows: they come with a fetch of their own.
    if (FFetchedRows < rows) return FFetchedRows + InternalFetch8(rows - FFetchedRows, kFetchNext, 0);
    return rows;
  }
  const int32_t before = FFetchedRows;
  FFetchedRows = ReadRowCount();
  if (status == OCI_NO_DATA && !FCurrentCursor->Scrollable) FinishFetch();
  return std::max(FFetchedRows - before, 0);
}

int32_t TOCICommand::FetchPiece(uint16_t orientation, int32_t offset) {
  CheckActive();
  int32_t status = OCI_SUCCESS;
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      TOCI8API& api = *FSvcCtx->OCI8API;
      void* stmt = FCurrentCursor->GetOCIStmt();
      {
        TFetchCallGuard guard(FOraConnection, FCommandTimeout);
        const TOCIBlockingCall released(*FSvcCtx, CallsBack());
        status = orientation == kFetchNext ? api.OCIStmtFetch(stmt, FSvcCtx->ErrorHandle, 1, orientation, 0)
                                           : api.OCIStmtFetch2(stmt, FSvcCtx->ErrorHandle, 1, orientation, offset, 0);
      }
      if (status == OCI_NO_DATA) {
        if (!FCurrentCursor->Scrollable) FinishFetch();
      } else if (status != OCI_NEED_DATA) {
        Check(status);
      }
      if (FCurrentCursor->Scrollable && status != OCI_NEED_DATA) FFetchedRows = ReadRowCount();
      break;
    }
    case TOCICallStyle::OCI73: status = FetchPiece7(); break;
    default: CheckOCI();
  }
  if (GetCursorState() < csFetching) SetCursorState(csFetching);
  return status;
}

void TOCICommand::GetPieceInfo(void*& handle, uint32_t& handleType, uint8_t& piece, uint32_t& iteration,
                               uint32_t& index, uint8_t& direction) {
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      int32_t status = OCI_SUCCESS;
      {
        TFetchCallGuard guard(FOraConnection, 0);
        status = FSvcCtx->OCI8API->OCIStmtGetPieceInfo(FCurrentCursor->GetOCIStmt(), FSvcCtx->ErrorHandle, &handle,
                                                       &handleType, &direction, &iteration, &index, &piece);
      }
      Check(status);
      if (direction != 1 && direction != 2) direction = 0;
      break;
    }
    case TOCICallStyle::OCI73:
      GetPieceInfo7(piece, iteration, index);
      handle = nullptr;
      handleType = 0;
      direction = 0;
      break;
    default: CheckOCI();
  }
}

void TOCICommand::SetPieceInfo(void* handle, uint32_t handleType, uint8_t piece, void* buffer, uint32_t& length,
                               int16_t* indicator) {
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      int32_t status = OCI_SUCCESS;
      {
        TFetchCallGuard guard(FOraConnection, 0);
        status = FSvcCtx->OCI8API->OCIStmtSetPieceInfo(handle, handleType, FSvcCtx->ErrorHandle, buffer, &length,
                                                       piece, indicator, nullptr);
      }
      Check(status);
      break;
    }
    case TOCICallStyle::OCI73: SetPieceInfo7(piece, buffer, length); break;
    default: CheckOCI();
  }
}

void TOCICommand::FinishFetch() {
  CheckActive();
  if (FCallStyle == TOCICallStyle::OCI73) FinishFetch7();
  SetCursorState(csFetched);
}

void TOCICommand::InternalClose() {
  CheckActive();
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: {
      TFetchCallGuard guard(FOraConnection, 0);
      FCurrentCursor->FreeCursor();
      break;
    }
    case TOCICallStyle::OCI73: {
      std::exception_ptr failure;
      try {
        InternalClose7();
      } catch (...) {
        failure = std::current_exception();
      }
      FCurrentCursor->FreeCursor();
      if (failure) std::rethrow_exception(failure);
      break;
    }
    default: CheckOCI();
  }
  SetCursorState(csInactive);
  FOraSQLType = 0;
}

}  // namespace kx
