// The describe of the Oracle record set: result columns into field
// descriptions, and the final data type, sub type, length and scale of a
// described column.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraTypeCodes.h"
#include "oracle/engine/OraObjectLayer.h"
#include "oracle/engine/OraSQLInfo.h"

namespace kx {

namespace {

// The named type of a column: its name and schema.
constexpr uint32_t kDescAttrTypeName = 8;
constexpr uint32_t kDescAttrSchemaName = 9;

// Statement and parameter attributes of the describe (Oracle's published
// attribute numbers).
constexpr uint32_t kDescAttrParamCount = 18;
constexpr uint32_t kDescAttrDataSize = 1;
constexpr uint32_t kDescAttrDataType = 2;
constexpr uint32_t kDescAttrName = 4;
constexpr uint32_t kDescAttrPrecision = 5;
constexpr uint32_t kDescAttrScale = 6;
constexpr uint32_t kDescAttrIsNull = 7;
constexpr uint32_t kDescAttrFsPrecision = 16;
constexpr uint32_t kDescAttrCharsetId = 31;
constexpr uint32_t kDescAttrCharsetForm = 32;
constexpr uint32_t kDescAttrCharSize = 286;
constexpr uint8_t kDescCharsetFormNational = 2;
constexpr uint32_t kDescribeOnlyMode = 16;
constexpr uint16_t kDescVersion90 = 9000;
// A NUMBER declared without precision is described as precision 0; it is
// held as 39 digits (and scale 39 when the scale is 0 or less).
constexpr int32_t kUnboundedNumberDigits = 39;
// A FLOAT's binary precision in decimal digits: log10(2).
constexpr double kBitsToDigits = 0.30103;
// A FLOAT's described scale.
constexpr int32_t kFloatScale = -127;
// The set of the program's 8-bit text (AL32UTF8).
constexpr uint16_t kProgramCharsetId = 873;
// Text of 32 bytes or more lives in the string heap when FlatBuffers is
// off.
constexpr int32_t kFlatLimit = 32;

// One attribute of a handle or descriptor, whatever width the library
// writes (the size it reports decides), read as a signed or unsigned value.
int64_t ReadDescAttr(TOCI8API& api, const void* handle, uint32_t handleType, uint32_t attribute,
                     void* errorHandle, TOCICommand& command, bool isSigned) {
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  command.Check(api.OCIAttrGet(handle, handleType, bytes, &size, attribute, errorHandle));
  switch (size) {
    case 1: { int8_t s; std::memcpy(&s, bytes, 1); return isSigned ? s : bytes[0]; }
    case 2: {
      int16_t s;
      uint16_t u;
      std::memcpy(&s, bytes, 2);
      std::memcpy(&u, bytes, 2);
      return isSigned ? s : u;
    }
    case 8: { int64_t v; std::memcpy(&v, bytes, 8); return v; }
    default: {
      int32_t s;
      uint32_t u;
      std::memcpy(&s, bytes, 4);
      std::memcpy(&u, bytes, 4);
      return isSigned ? s : u;
    }
  }
}

bool IsTextSubType(uint16_t subType) {
  return subType == dtString || subType == dtWideString || subType == dtFixedChar || subType == dtFixedWideChar ||
         (subType >= dtFixedNChar && subType <= dtNWideString);
}

bool IsAnsiSubType(uint16_t subType) {
  return subType == dtString || subType == dtFixedChar || subType == dtFixedNChar || subType == dtNString;
}

bool IsTextDataType(uint16_t dataType) { return dataType >= dtString && dataType <= dtExtWideString; }

bool IsObjectKind(uint16_t dataType) {
  return (dataType >= dtObject && dataType <= dtTable) || dataType == dtXML || dataType == dtAnyData;
}

// Frees a parameter descriptor on every way out.
class TDescParamGuard {
 public:
  TDescParamGuard(TOCI8API& api, void* param) : FApi(api), FParam(param) {}
  ~TDescParamGuard() {
    if (FParam) FApi.OCIDescriptorFree(FParam, OCI_DTYPE_PARAM);
  }
  TDescParamGuard(const TDescParamGuard&) = delete;
  TDescParamGuard& operator=(const TDescParamGuard&) = delete;

 private:
  TOCI8API& FApi;
  void* FParam;
};

}  // namespace

// ---- the describe ----

void TOCIRecordSet::InternalInitFieldDescs() {
  TOCICommand& command = *FOraCommand;
  const TCursorState oldState = command.GetCursorState();
  TKxCursor* oldCursor = command.GetCursor();
  const bool readsOther = ReadsOtherCursor();
  std::exception_ptr failure;
  try {
    bool describe = true;
    if (!readsOther) {
      if (oldState == csInactive) command.Prepare();
      ChooseResultCursor();
      switch (command.SQLType()) {
        case kOraSQLSelect:
          if (command.GetCallStyle() == TOCICallStyle::OCI80 && command.GetCursorState() < csExecuted) {
            if (command.GetCursorState() < csBound) command.BindParams();
            command.InternalExecute(kDescribeOnlyMode, 0);
          }
          break;
        case kOraSQLPLSQL:
          // A block is not run to learn what its cursors hold: its work is
          // done (inserts, calls) and its parameters may not hold the
          // caller's values yet. Until the execution the field list stays
          // empty; the open after it describes the cursor that run opened.
          if (command.GetCursorState() < csExecuted) {
            describe = false;
            break;
          }
          if (command.CommandType == ctCursor && FResultCursor)
            command.SetCursor(FResultCursor);
          else
            describe = false;
          break;
        default: describe = false;
      }
    } else {
      ChooseResultCursor();
      command.CheckActive();
    }
    if (describe) {
      NeedsConversion = false;
      const bool detach = FOraConnection && FOraConnection->DetachTypesOnDisconnect();
      if (FOraConnection) FOraConnection->Lock();
      try {
        for (int32_t position = 1;; ++position) {
          std::unique_ptr<TFieldDesc> owned = CreateFieldDesc();
          auto& field = static_cast<TOCIFieldDesc&>(*owned);
          if (!DescribeField(position, field)) break;
          field.ActualName = field.Name;
          field.FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
          if (field.NeedsConversion) NeedsConversion = true;
          if (detach && IsObjectKind(field.DataType)) field.ReadOnly = true;
          Fields->Add(std::move(owned));
        }
      } catch (...) {
        if (FOraConnection) FOraConnection->Unlock();
        throw;
      }
      if (FOraConnection) FOraConnection->Unlock();
      if (Fields->Count() > 0 && command.UsesOwnCursor() && command.SQLType() == kOraSQLSelect) {
        command.GetSQLInfo()->ParseTablesInfo(command.GetSQL(), *GetTablesInfo());
        GetTablesInfo()->SetCaseSensitive(true);
      }
      HasObjectFields = false;
      bool noPrefetch = false;
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        const uint16_t type = Fields->Items(i)->DataType;
        if (IsObjectKind(type)) HasObjectFields = true;
        if (IsObjectKind(type) || type == dtBlob || type == dtMemo || type == dtWideMemo) noPrefetch = true;
      }
      // A LONG column is read piece by piece: rows fetched ahead would
      // arrive without it.
      if (FResultCursor) FResultCursor->SetFetchRows(noPrefetch ? 0 : FetchRows);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (command.GetCursor() != oldCursor) command.SetCursor(oldCursor == command.OwnCursor() ? nullptr : oldCursor);
    if (oldState == csInactive && command.GetCursorState() != csInactive)
      command.Close();
    else if (command.GetCursorState() != csInactive)
      command.SetCursorState(oldState);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

bool TOCIRecordSet::DescribeField(int32_t position, TOCIFieldDesc& field) {
  switch (FOraCommand->GetCallStyle()) {
    case TOCICallStyle::OCI80: return DescribeField8(position, field);
    case TOCICallStyle::OCI73: return DescribeField7(position, field);
    default: throw Exception(SOCINotInited);
  }
}

bool TOCIRecordSet::DescribeField8(int32_t position, TOCIFieldDesc& field) {
  TOCICommand& command = *FOraCommand;
  TOCISvcCtx* svcCtx = command.GetSvcCtx();
  TOCI8API& api = *svcCtx->OCI8API;
  void* errorHandle = svcCtx->ErrorHandle;
  void* stmt = static_cast<TOraCursor*>(command.GetCursor())->GetOCIStmt();
  if (ReadDescAttr(api, stmt, OCI_HTYPE_STMT, kDescAttrParamCount, errorHandle, command, false) < position)
    return false;
  void* param = nullptr;
  command.Check(api.OCIParamGet(stmt, OCI_HTYPE_STMT, errorHandle, &param, static_cast<uint32_t>(position)));
  TDescParamGuard guard(api, param);
  const auto attr = [&](uint32_t attribute, bool isSigned) {
    return ReadDescAttr(api, param, OCI_DTYPE_PARAM, attribute, errorHandle, command, isSigned);
  };

  void* namePtr = nullptr;
  uint32_t nameSize = 0;
  command.Check(api.OCIAttrGet(param, OCI_DTYPE_PARAM, &namePtr, &nameSize, kDescAttrName, errorHandle));
  field.Name = OCITextToString(namePtr, nameSize, svcCtx->Unicode);
  field.ActualFieldNo = position;
  field.SetSubDataType(0);

  auto sqlt = static_cast<uint16_t>(attr(kDescAttrDataType, false));
  bool national = false;
  if (sqlt == SQLT_CHR || sqlt == SQLT_AFC || sqlt == SQLT_CLOB)
    national = attr(kDescAttrCharsetForm, false) == kDescCharsetFormNational;

  bool charSemantics = false;
  int32_t byteSize = 0;
  uint16_t columnCharsetId = 0;
  int32_t dbLength = 0;
  int32_t dbScale = 0;
  const uint16_t clientVersion = svcCtx->Home ? svcCtx->Home->Version : 0;
  switch (sqlt) {
    case SQLT_CHR:
    case SQLT_AFC:
      if (clientVersion >= kDescVersion90) {
        dbLength = static_cast<int32_t>(attr(kDescAttrCharSize, false));
        charSemantics = dbLength > 0;
      }
      byteSize = static_cast<int32_t>(attr(kDescAttrDataSize, false));
      if (!charSemantics) dbLength = byteSize;
      {
        // The column's own set; a library that does not tell it leaves 0
        // (unknown), which sizes the value for the worst set.
        uint8_t bytes[8] = {};
        uint32_t size = 0;
        if (api.OCIAttrGet(param, OCI_DTYPE_PARAM, bytes, &size, kDescAttrCharsetId, errorHandle) == OCI_SUCCESS)
          std::memcpy(&columnCharsetId, bytes, sizeof columnCharsetId);
      }
      break;
    case 2: {  // NUMBER
      const auto precision = static_cast<int32_t>(attr(kDescAttrPrecision, true));
      int32_t scale = static_cast<int32_t>(attr(kDescAttrScale, true));
      if (scale == kFloatScale && precision > 0) {
        dbLength = static_cast<int32_t>(std::ceil(precision * kBitsToDigits));
        sqlt = SQLT_FLT;
      } else if (precision > 0 && scale < 0) {
        // NUMBER(p, -k) holds whole numbers of up to p + k digits (the k
        // lowest are 0): it is described as those whole numbers, so that
        // the value is read as a whole number of its width, not as a
        // fraction of k digits that a double would round.
        dbLength = precision - scale;
        scale = 0;
      } else {
        dbLength = precision;
        if (precision == 0) {
          dbLength = kUnboundedNumberDigits;
          if (scale <= 0) scale = kUnboundedNumberDigits;
        }
      }
      dbScale = scale < 0 ? -scale : scale;
      break;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case 232:  // TIMESTAMP WITH LOCAL TIME ZONE
      dbScale = static_cast<int32_t>(attr(kDescAttrFsPrecision, false));
      break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      dbLength = static_cast<int32_t>(attr(kDescAttrPrecision, true));
      dbScale = sqlt == SQLT_INTERVAL_DS ? static_cast<int32_t>(attr(kDescAttrScale, true)) : 0;
      break;
    default: dbLength = static_cast<int32_t>(attr(kDescAttrDataSize, false));
  }
  // Named types and REFs need the object layer, which describes them.
  if (sqlt == SQLT_NTY || sqlt == SQLT_REF) return DescribeObjectField(field, param, sqlt);

  field.DBType = TOraConverterManager::OCITypeToDBType(sqlt, 0, national);
  field.DBLength = dbLength;
  field.DBScale = dbScale;
  GetFieldTypes(field, charSemantics, byteSize, columnCharsetId);
  field.Size = GetBufferSize(field.DataType, field.Length);
  const bool nullable = attr(kDescAttrIsNull, false) != 0;
  // The pseudo-column is reported NOT NULL but is never written.
  field.Required = !nullable && field.Name != "ROWID";
  return true;
}

bool TOCIRecordSet::DescribeObjectField(TOCIFieldDesc& field, void* param, uint16_t sqlt) {
  TOraObjectLayer* layer = OraObjectLayer();
  if (!layer) throw Exception(SDataTypeNotSupported);
  TOCICommand& command = *FOraCommand;
  TOCISvcCtx* svcCtx = command.GetSvcCtx();
  TOCI8API& api = *svcCtx->OCI8API;
  const auto text = [&](uint32_t attribute) {
    void* p = nullptr;
    uint32_t size = 0;
    command.Check(api.OCIAttrGet(param, OCI_DTYPE_PARAM, &p, &size, attribute, svcCtx->ErrorHandle));
    return p ? OCITextToString(p, size, svcCtx->Unicode) : std::string();
  };
  const TOCISQLInfo* info = GlobalOraSQLInfo();
  const std::string schema = text(kDescAttrSchemaName);
  const std::string name = text(kDescAttrTypeName);
  const std::string full = (schema.empty() ? std::string() : info->QuoteIfNeed(schema) + ".") + info->QuoteIfNeed(name);
  TSharedRef<TObjectType> type = layer->DescribeType(svcCtx, full);
  const uint16_t dataType = sqlt == SQLT_REF ? dtReference : type->DataType;
  field.DBType = TOraConverterManager::OCITypeToDBType(sqlt, type->DataType, false);
  field.DBLength = 0;
  field.DBScale = 0;
  field.SetDataType(dataType);
  field.SetSubDataType(0);
  field.SetObjectType(type.Get());
  field.Length = 0;
  field.Scale = 0;
  field.Size = GetBufferSize(dataType, 0);
  field.Required = false;
  return true;
}

void TOCIRecordSet::GetFieldTypes(TOCIFieldDesc& field, bool charLengthSemantics, int32_t byteSize,
                                  uint16_t columnCharsetId) {
  const uint16_t dbType = field.DBType;
  const int32_t dbLength = field.DBLength;
  const int32_t dbScale = field.DBScale;
  uint16_t subType = TOCICommand::GetSubDataTypeOfOraType(dbType);
  field.Fixed = dbType == oraChar || dbType == oraNChar;
  int32_t length = 0;
  int32_t scale = 0;
  if (dbType == oraNumber && dbLength == kUnboundedNumberDigits && dbScale == kUnboundedNumberDigits)
    subType = dtNumberFloating;

  uint16_t dataType;
  if (const TFetchConverter* fetch = GetFetchConverter(field.Name, dbType, dbLength, dbScale))
    dataType = fetch->MapDataType;
  else
    dataType = FOraCommand->GetFieldDataType(dbType, dbLength, dbScale, 0, LongStrings);

  if (dataType == dtWideString || dataType == dtWideMemo) {
    switch (subType) {
      case dtString: subType = dtWideString; break;
      case dtFixedChar: subType = dtFixedWideChar; break;
      case dtFixedNChar: subType = dtFixedWideNChar; break;
      case dtNString: subType = dtNWideString; break;
      default: break;
    }
  }
  if (dbType == oraNChar || dbType == oraNVarchar2 || dbType == oraNClob) {
    if (dataType == dtString) {
      if (subType == dtString) subType = dtNString;
      if (subType == dtFixedChar) subType = dtFixedNChar;
    } else if (dataType == dtWideString) {
      if (subType == dtWideString) subType = dtNWideString;
      if (subType == dtFixedWideChar) subType = dtFixedWideNChar;
    } else if (dataType == dtMemo || dataType == dtWideMemo || dataType == dtOraClob || dataType == dtWideOraClob) {
      if (subType == dtOraClob || subType == dtWideOraClob) subType = dtNClob;
    }
  }

  if (IsTextSubType(subType)) {
    length = dbLength;
    if (IsAnsiSubType(subType)) {
      // The most bytes a value of the described size takes in the set it
      // arrives in (the program's UTF-8 unless the connection names
      // another): its bytes in the column's own set grown into that set,
      // and no more than its characters at that set's widest.
      uint16_t arriving = FOraConnection ? FOraConnection->CharsetId() : 0;
      if (arriving == 0 && FOraConnection) arriving = FOraConnection->SessionCharsetId();
      if (arriving == 0) arriving = kProgramCharsetId;
      length = OraTextRoom(byteSize > 0 ? byteSize : dbLength, columnCharsetId, charLengthSemantics ? dbLength : 0,
                           arriving);
    } else if (charLengthSemantics) {
      // A character beyond U+FFFF is two UTF-16 units.
      length = 2 * dbLength;
    }
    if (FOraConnection && FOraConnection->ConvertEOL) length = length * 3 / 2;
  } else if (subType == dtFloat || (subType >= dtNumber && subType <= dtBinaryDouble)) {
    if (subType == dtBinaryFloat || subType == dtBinaryDouble) {
      length = 38;
      scale = 127;
    } else {
      length = dbLength;
      scale = dbScale;
    }
    if (dataType == dtString) {
      if (dbLength == 0)
        length = 132;
      else if (dbScale > kUnboundedNumberDigits)
        length = dbScale + 2;
      else
        length = dbLength + 2;
    } else if (dataType == dtBCD) {
      if (length > 18) length = 18;
      if (scale > 4) scale = 4;
    } else if (dataType == dtFMTBCD) {
      if (length > 32) length = 32;
      if (scale > length) scale = length;
    }
  } else if (subType == dtDateTime) {
    if (IsTextDataType(dataType)) length = DateFormatLength(nlsDateFormat);
  } else if (subType == dtVarBytes || subType == dtExtVarBytes) {
    length = dataType == dtString || dataType == dtWideString ? 2 * dbLength : dbLength;
  } else if (subType == dtURowId) {
    length = dbLength > 8 ? static_cast<int32_t>(std::ceil(dbLength * 1.34)) : 18;
  } else if (subType == dtRowId) {
    length = 18;
  } else if (subType >= dtTimeStamp && subType <= dtIntervalDS) {
    if (!IsTextDataType(dataType)) {
      length = dbLength;
      if (subType != dtIntervalYM) scale = dbScale;
    } else if (subType == dtTimeStampTZ) {
      length = DateFormatLength(nlsTimeStampTZFormat);
    } else if (subType == dtTimeStamp || subType == dtTimeStampLTZ) {
      length = DateFormatLength(nlsTimeStampFormat);
    } else if (subType == dtIntervalYM) {
      length = dbLength + 4;
    } else {
      length = dbScale + dbLength + 11;
    }
  }
  if (!FlatBuffers && length >= kFlatLimit) {
    if (dataType == dtString) dataType = dtExtString;
    else if (dataType == dtWideString) dataType = dtExtWideString;
    else if (dataType == dtVarBytes) dataType = dtExtVarBytes;
  }
  field.SetDataType(dataType);
  field.SetSubDataType(subType);
  field.Length = static_cast<uint16_t>(std::clamp(length, 0, 65535));
  field.Scale = static_cast<uint16_t>(std::clamp(scale, 0, 65535));
}

int32_t TOCIRecordSet::DateFormatLength(int32_t index) {
  if (!FOraConnection) return 0;
  const auto type = static_cast<TNlsParamType>(index);
  if (FOraConnection->NlsValue(type).empty() && FOraConnection->GetConnected()) FOraConnection->LoadSessionInfo();
  const std::string& text = FOraConnection->NlsValue(type);
  const auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
  auto length = static_cast<int32_t>(text.size());
  if (has("MONTH"))
    length += 7;
  else if (has("MON"))
    length += 3;
  if (has("DAY"))
    length += 9;
  else if (has("DY"))
    length += 3;
  if (has("DDSPTH")) length += 14;
  if ((type == nlsTimeStampFormat || type == nlsTimeStampTZFormat) && has("SSXFF")) length += 4;
  return length;
}

bool TOCIRecordSet::IsComparableDataType(uint16_t dataType) const {
  return (dataType >= dtString && dataType <= dtWideMemo) || dataType == dtXML ||
         (dataType >= dtOraBlob && dataType <= dtWideOraClob) || (dataType >= dtTimeStamp && dataType <= dtNumber);
}

}  // namespace kx
