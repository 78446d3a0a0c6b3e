#include "oracle/engine/OraTypeCodes.h"

#include "oracle/engine/OraCommand.h"

#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraDataTypeMap.h"

namespace kx {

namespace {

// Client and server versions that admit a type or an external code.
constexpr uint16_t kVersion90 = 9000;
constexpr uint16_t kVersion92 = 9200;
constexpr uint16_t kVersion100 = 10000;
// Text columns longer than this are read as memos unless the record set
// keeps long strings as text.
constexpr int32_t kMaxShortString = 255;

[[noreturn]] void RaiseNotSupported() { throw Exception(SDataTypeNotSupported); }

bool IsFixedTextSubType(uint16_t subType) {
  return subType == dtFixedChar || subType == dtFixedWideChar || subType == dtFixedNChar ||
         subType == dtFixedWideNChar;
}

// The ora* code → sub data type table.
struct TOraSubType {
  uint16_t OraType;
  uint16_t SubType;
};
constexpr TOraSubType kOraSubTypes[] = {
    {oraChar, dtFixedChar},       {oraVarchar2, dtString},         {oraNChar, dtFixedNChar},
    {oraNVarchar2, dtNString},    {oraNumber, dtNumber},           {oraInteger, dtInt32},
    {oraFloat, dtFloat},          {oraBinaryFloat, dtBinaryFloat}, {oraBinaryDouble, dtBinaryDouble},
    {oraDate, dtDateTime},        {oraTimeStamp, dtTimeStamp},     {oraTimeStampTZ, dtTimeStampTZ},
    {oraTimeStampLTZ, dtTimeStampLTZ}, {oraIntervalYM, dtIntervalYM}, {oraIntervalDS, dtIntervalDS},
    {oraBlob, dtOraBlob},         {oraClob, dtOraClob},            {oraNClob, dtNClob},
    {oraBFile, dtBFile},          {oraCFile, dtCFile},             {oraLong, dtMemo},
    {oraRaw, dtVarBytes},         {oraLongRaw, dtBlob},            {oraRowID, dtRowId},
    {oraURowID, dtURowId},        {oraCursor, dtCursor},           {oraObject, dtObject},
    {oraReference, dtReference},  {oraXML, dtXML},                 {oraAnyData, dtAnyData},
    {oraLabel, dtLabel},          {oraUndefined, dtUndefined},
};

uint16_t NumberDataType(int32_t p, int32_t s, const TOraFieldTypeRules& r) {
  const bool integers = r.IntegersOnly || r.EnableIntegers;
  if (integers && s == 0) {
    if (p <= r.SmallIntPrecision) return dtInt16;
    if (p <= r.IntegerPrecision) return dtInt32;
    if (p <= r.LargeIntPrecision) return dtInt64;
  }
  if (!r.IntegersOnly && r.EnableBCD && s >= 0 && p <= r.BCDPrecision && s <= r.BCDScale) return dtBCD;
  if (p <= r.FloatPrecision) return dtFloat;
  if (!r.IntegersOnly && r.EnableFMTBCD && s >= 0 && p <= r.FmtBCDPrecision && s <= r.FmtBCDScale) return dtFMTBCD;
  if (!r.IntegersOnly && r.EnableOraNumber) return dtNumber;
  return dtFloat;
}

}  // namespace

uint16_t OraOCI8Type(uint16_t dataType, uint16_t subType, bool forDefine, const TOraTypeVersions& v) {
  switch (dataType) {
    case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ: case dtIntervalYM: case dtIntervalDS:
    case dtSQLTimeStamp:
      if (v.Client < kVersion90) RaiseNotSupported();
      break;
    case dtXML: case dtAnyData:
      if (v.Client < kVersion92) RaiseNotSupported();
      break;
    default: break;
  }
  const bool binaryFloats = v.Server >= kVersion100 && (v.Client >= kVersion100 || v.Direct);
  switch (dataType) {
    case dtString: case dtExtString: return subType == dtFixedChar || subType == dtFixedNChar ? SQLT_AFC : SQLT_CHR;
    case dtWideString: case dtExtWideString:
      return subType == dtFixedWideChar || subType == dtFixedWideNChar ? SQLT_AFC : SQLT_CHR;
    case dtFixedChar: case dtFixedWideChar: case dtFixedNChar: case dtFixedWideNChar: return SQLT_AFC;
    case dtInt8: case dtInt16: case dtInt32: case dtBoolean: return SQLT_INT;
    case dtUInt8: case dtUInt16: case dtUInt32: return SQLT_UIN;
    case dtInt64: case dtUInt64: case dtExtended: case dtBCD: case dtFMTBCD: case dtNumber: return SQLT_VNU;
    case dtSingle: return binaryFloats ? SQLT_BFLOAT : SQLT_FLT;
    case dtFloat: case dtCurrency:
      if (!binaryFloats) return SQLT_FLT;
      if (subType == dtBinaryFloat || subType == dtBinaryDouble) return SQLT_BDOUBLE;
      if (subType == dtNumber || subType == dtNumberFloating) return forDefine && !v.Direct ? SQLT_BDOUBLE : SQLT_FLT;
      return SQLT_FLT;
    case dtDate: case dtTime: case dtDateTime: return SQLT_DAT;
    case dtSQLTimeStamp: case dtTimeStamp: case dtTimeStampLTZ: return SQLT_TIMESTAMP;
    case dtTimeStampTZ: return SQLT_TIMESTAMP_TZ;
    case dtIntervalYM: return SQLT_INTERVAL_YM;
    case dtIntervalDS: return SQLT_INTERVAL_DS;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: return SQLT_BIN;
    case dtBlob: return SQLT_LBI;
    case dtMemo: case dtWideMemo:
      if (subType == dtString || subType == dtWideString || subType == dtNString || subType == dtNWideString)
        return SQLT_CHR;
      return IsFixedTextSubType(subType) ? SQLT_AFC : SQLT_LNG;
    case dtObject: case dtArray: case dtTable: case dtXML: case dtAnyData: return SQLT_NTY;
    case dtReference: return SQLT_REF;
    case dtCursor: return SQLT_RSET;
    case dtUndefined: return SQLT_CHR;
    case dtRowId: return SQLT_RDD;
    case dtOraBlob: return SQLT_BLOB;
    case dtOraClob: case dtWideOraClob: return SQLT_CLOB;
    case dtBFile: return SQLT_BFILEE;
    case dtCFile: return SQLT_CFILEE;
    case dtLabel: return SQLT_OSL;
    default: RaiseNotSupported();
  }
}

uint16_t OraOCI7Type(uint16_t dataType, uint16_t subType) {
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString:
      return subType == dtFixedChar || subType == dtFixedWideChar ? SQLT_AFC : SQLT_STR;
    case dtFixedChar: case dtFixedWideChar: return SQLT_AFC;
    case dtInt32: case dtBoolean: return SQLT_INT;
    // Binds only: a described NUMBER is read as its text in this style.
    case dtInt64: case dtUInt64: case dtBCD: case dtFMTBCD: case dtNumber: return SQLT_VNU;
    case dtFloat: return SQLT_FLT;
    case dtDateTime: return SQLT_DAT;
    case dtVarBytes: case dtExtVarBytes: return SQLT_BIN;
    case dtBlob: return SQLT_LBI;
    case dtMemo: case dtWideMemo:
      if (subType == dtString || subType == dtWideString) return SQLT_STR;
      return subType == dtFixedChar || subType == dtFixedWideChar ? SQLT_AFC : SQLT_LNG;
    case dtCursor: return SQLT_CUR;
    case dtRowId: return SQLT_RID;
    case dtLabel: return SQLT_OSL;
    default: RaiseNotSupported();
  }
}

uint16_t OraSubDataTypeOfOraType(uint16_t oraType) {
  for (const TOraSubType& row : kOraSubTypes)
    if (row.OraType == oraType) return row.SubType;
  return 0;
}

uint16_t OraFieldDataType(uint16_t oraType, int32_t precision, int32_t scale, uint16_t objectDataType,
                          bool longStrings, const TOraFieldTypeRules& r) {
  const uint16_t text = r.UseUnicode ? dtWideString : dtString;
  auto needClient92 = [&](uint16_t dataType) {
    if ((dataType == dtXML || dataType == dtAnyData) && r.ClientVersion < kVersion92) RaiseNotSupported();
    return dataType;
  };
  switch (oraType) {
    case oraChar: case oraVarchar2: case oraNChar: case oraNVarchar2:
      if (!longStrings && precision > kMaxShortString) return r.UseUnicode ? dtWideMemo : dtMemo;
      return text;
    case oraNumber: return r.FieldsAsString || r.NumberAsString ? text : NumberDataType(precision, scale, r);
    case oraFloat: case oraBinaryFloat: case oraBinaryDouble: return dtFloat;
    case oraDate: return r.FieldsAsString ? text : dtDateTime;
    case oraTimeStamp: case oraTimeStampTZ: case oraTimeStampLTZ: case oraIntervalYM: case oraIntervalDS: {
      if (r.ClientVersion < kVersion90) RaiseNotSupported();
      const bool interval = oraType == oraIntervalYM || oraType == oraIntervalDS;
      if (r.FieldsAsString || (interval ? r.IntervalAsString : r.TimeStampAsString)) return text;
      return OraSubDataTypeOfOraType(oraType);
    }
    case oraBlob: return dtOraBlob;
    case oraClob: case oraNClob: return r.UseUnicode && r.UnicodeClob ? dtWideOraClob : dtOraClob;
    case oraBFile: return dtBFile;
    case oraCFile: return dtCFile;
    case oraLong: return r.UseUnicode ? dtWideMemo : dtMemo;
    case oraRaw: return r.FieldsAsString || r.RawAsString ? text : dtVarBytes;
    case oraLongRaw: return dtBlob;
    case oraRowID: case oraURowID: return text;
    case oraCursor: return dtCursor;
    case oraObject: return needClient92(objectDataType);
    case oraReference:
      needClient92(objectDataType);
      return dtReference;
    case oraXML: return needClient92(dtXML);
    case oraAnyData: return needClient92(dtAnyData);
    case oraLabel: return dtLabel;
    case oraUndefined: return dtUndefined;
    default: RaiseNotSupported();
  }
}

bool OraIsSupportedDataType(uint16_t dataType) {
  return dataType < dtVariant || (dataType >= dtOraBlob && dataType <= dtWideOraClob) ||
         (dataType >= dtTimeStamp && dataType <= dtNClob);
}

// ---- the command's members ----

namespace {

// The large-integer precision a connection with large integers on uses
// in place of 0.
constexpr uint16_t kLargeIntPrecisionWhenEnabled = 18;

// The version of the client the session runs on; 0 without a session (the
// home is not loaded for the question).
uint16_t ClientVersionOf(TOCIConnection* connection) {
  TOCISvcCtx* svcCtx = connection ? connection->GetSvcCtx() : nullptr;
  return svcCtx && svcCtx->Home ? svcCtx->Home->Version : 0;
}

TOraTypeVersions CommandVersions(const TOCICommand& command) {
  TOraTypeVersions v;
  TOCIConnection* connection = command.OraConnection();
  if (!connection) return v;
  v.Client = ClientVersionOf(connection);
  v.Direct = connection->IsDirect();
  if (!connection->GetConnected()) return v;
  try {
    v.Server = connection->GetServerVersionNumber();
  } catch (...) {
    v.Server = 0;
  }
  return v;
}

}  // namespace

uint16_t TOCICommand::GetOCIType(uint16_t dataType, uint16_t subDataType, bool forDefine) {
  switch (FCallStyle) {
    case TOCICallStyle::OCI80: return GetOCI8Type(dataType, subDataType, forDefine);
    case TOCICallStyle::OCI73: return GetOCI7Type(dataType, subDataType);
    default: throw Exception(SOCINotInited);
  }
}

uint16_t TOCICommand::GetOCI8Type(uint16_t dataType, uint16_t subDataType, bool forDefine) {
  return OraOCI8Type(dataType, subDataType, forDefine, CommandVersions(*this));
}

uint16_t TOCICommand::GetOCI7Type(uint16_t dataType, uint16_t subDataType) {
  return OraOCI7Type(dataType, subDataType);
}

uint16_t TOCICommand::GetSubDataTypeOfOraType(uint16_t oraType) { return OraSubDataTypeOfOraType(oraType); }

bool TOCICommand::IsSupportedDataType(uint16_t dataType) { return OraIsSupportedDataType(dataType); }

int32_t TOCICommand::GetSmallIntPrecision() const {
  if (FSmallIntPrecision != -1 || !FOraConnection) return FSmallIntPrecision;
  return FOraConnection->SmallIntPrecision();
}

int32_t TOCICommand::GetIntegerPrecision() const {
  if (FIntegerPrecision != -1 || !FOraConnection) return FIntegerPrecision;
  return FOraConnection->IntegerPrecision();
}

int32_t TOCICommand::GetLargeIntPrecision() const {
  const int32_t value =
      FLargeIntPrecision != -1 || !FOraConnection ? FLargeIntPrecision : FOraConnection->LargeIntPrecision();
  if (value == 0 && FOraConnection && FOraConnection->EnableLargeInt()) return kLargeIntPrecisionWhenEnabled;
  return value;
}

int32_t TOCICommand::GetFloatPrecision() const {
  if (FFloatPrecision != -1 || !FOraConnection) return FFloatPrecision;
  return FOraConnection->FloatPrecision();
}

void TOCICommand::GetBCDPrecision(int32_t& precision, int32_t& scale) const {
  if (FBCDPrecision != -1 || !FOraConnection) {
    precision = FBCDPrecision;
    scale = FBCDScale;
  } else {
    precision = FOraConnection->BCDPrecision();
    scale = FOraConnection->BCDScale();
  }
}

void TOCICommand::GetFmtBCDPrecision(int32_t& precision, int32_t& scale) const {
  if (FFmtBCDPrecision != -1 || !FOraConnection) {
    precision = FFmtBCDPrecision;
    scale = FFmtBCDScale;
  } else {
    precision = FOraConnection->FmtBCDPrecision();
    scale = FOraConnection->FmtBCDScale();
  }
}

uint16_t TOCICommand::GetFieldDataType(uint16_t oraType, int32_t precision, int32_t scale, uint16_t objectDataType,
                                       bool longStrings) {
  TOraFieldTypeRules rules;
  if (FOraConnection) {
    rules.ClientVersion = ClientVersionOf(FOraConnection);
    rules.UseUnicode = FOraConnection->UseUnicode();
    rules.EnableIntegers = FOraConnection->EnableIntegers();
    rules.EnableOraNumber = FOraConnection->EnableOraNumber();
    rules.TimeStampAsString = FOraConnection->TimeStampAsString();
    rules.IntervalAsString = FOraConnection->IntervalAsString();
    rules.UnicodeClob = FOraConnection->UnicodeClob();
    rules.EnableBCD = FOraConnection->EnableBCD();
    rules.EnableFMTBCD = FOraConnection->EnableFMTBCD();
  }
  rules.FieldsAsString = FFieldsAsString;
  rules.RawAsString = FRawAsString;
  rules.NumberAsString = FNumberAsString;
  rules.IntegersOnly = FIntegersOnly;
  rules.EnableBCD = rules.EnableBCD || FEnableBCD;
  rules.EnableFMTBCD = rules.EnableFMTBCD || FEnableFMTBCD;
  rules.SmallIntPrecision = GetSmallIntPrecision();
  rules.IntegerPrecision = GetIntegerPrecision();
  rules.LargeIntPrecision = GetLargeIntPrecision();
  rules.FloatPrecision = GetFloatPrecision();
  GetBCDPrecision(rules.BCDPrecision, rules.BCDScale);
  GetFmtBCDPrecision(rules.FmtBCDPrecision, rules.FmtBCDScale);
  return OraFieldDataType(oraType, precision, scale, objectDataType, longStrings, rules);
}

}  // namespace kx
