#include "oracle/engine/OraLoader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "core/KxBcdVariant.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxUnicode.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraConnectionString.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraSQLInfo.h"
#include "engine/KxTransaction.h"

namespace kx {

namespace {

// Handle types of the direct-path interface: context, column array,
// stream.
constexpr uint32_t kLoadHtypeContext = 14;
constexpr uint32_t kLoadHtypeColumnArray = 15;
constexpr uint32_t kLoadHtypeStream = 16;
// Attributes of the call interface the direct path reads and writes.
constexpr uint32_t kLoadAttrDataSize = 1;
constexpr uint32_t kLoadAttrDataType = 2;
constexpr uint32_t kLoadAttrName = 4;
constexpr uint32_t kLoadAttrPrecision = 5;
constexpr uint32_t kLoadAttrScale = 6;
constexpr uint32_t kLoadAttrSchemaName = 9;  // on the context
constexpr uint32_t kLoadAttrRowCount = 9;    // on the column array
constexpr uint32_t kLoadAttrCharsetId = 31;
constexpr uint32_t kLoadAttrDateFormat = 75;
constexpr uint32_t kLoadAttrBufferSize = 77;
constexpr uint32_t kLoadAttrNumRows = 81;
constexpr uint32_t kLoadAttrColCount = 82;
constexpr uint32_t kLoadAttrNumCols = 102;
constexpr uint32_t kLoadAttrListColumns = 103;
constexpr uint32_t kLoadAttrParamType = 123;
constexpr uint32_t kLoadParamTypeList = 11;
// The stream buffer the context is given.
constexpr uint32_t kLoadStreamBufferSize = 131072;
// Column-array entry flags.
constexpr uint8_t kLoadEntryComplete = 0;
constexpr uint8_t kLoadEntryNull = 1;
// Character-set ids: AL16UTF16, and the id that makes the client read a
// number's text with "." as its decimal point.
constexpr uint16_t kLoadCharsetUtf16 = 1000;
constexpr uint16_t kLoadCharsetUS7 = 1;
// SQLT codes of the direct path's external types.
constexpr uint32_t kSqltChr = 1;
constexpr uint32_t kSqltNum = 2;
constexpr uint32_t kSqltInt = 3;
constexpr uint32_t kSqltFlt = 4;
constexpr uint32_t kSqltDat = 12;
constexpr uint32_t kSqltUin = 68;
constexpr uint32_t kSqltTimeStamp = 187;
constexpr uint32_t kSqltTimeStampTZ = 188;
constexpr uint32_t kSqltTimeStampLTZ = 232;
// Clients from 8.1.7 report the rows of one conversion call; older ones
// count from the start of the column array.
constexpr uint16_t kLoadClient817 = 8169;
constexpr uint16_t kLoadClient110 = 11000;
// Rows per execution of the array INSERT.
constexpr int32_t kLoadInsertRows = 200;
// "dd.mm.yyyy hh:nn:ss": the text of a time-stamp value.
constexpr int32_t kLoadTimeStampTextLength = 19;

bool IsLoadDateType(uint16_t type) {
  return type == dtDate || type == dtTime || type == dtDateTime || type == dtSQLTimeStamp || type == dtTimeStamp ||
         type == dtTimeStampTZ || type == dtTimeStampLTZ;
}

bool IsLoadLobType(uint16_t type) {
  return type == dtBlob || type == dtMemo || type == dtWideMemo || type == dtOraBlob || type == dtOraClob ||
         type == dtWideOraClob || type == dtNClob;
}

// A column that stores its values as NUMBER: one the table describes as a
// NUMBER (whatever data type maps it), or one typed dtNumber.
bool IsLoadNumberColumn(const TKxLoaderColumn& column) {
  if (column.DataType == dtNumber) return true;
  if (column.SubDataType != dtNumber && column.SubDataType != dtNumberFloating) return false;
  switch (column.DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD: return true;
    default: return false;
  }
}

bool IsLoadIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool IsLoadIdentChar(unsigned char c) {
  return IsLoadIdentStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

bool IsLoadPlainPart(std::string_view part) {
  if (part.empty() || !IsLoadIdentStart(static_cast<unsigned char>(part[0]))) return false;
  return std::all_of(part.begin(), part.end(), [](char c) { return IsLoadIdentChar(static_cast<unsigned char>(c)); });
}

enum class TLoadValueKind { Other, Integer, Float, Date, Text, Bytes };

TLoadValueKind LoadValueKind(const TVariant& value) {
  const uint16_t vt = value.VarType();
  if (IsIntegerVarType(vt)) return TLoadValueKind::Integer;
  if (IsFloatVarType(vt)) return TLoadValueKind::Float;
  switch (vt) {
    case varDate: return TLoadValueKind::Date;
    case varOleStr:
    case varString:
    case varUString: return TLoadValueKind::Text;
    case varArray | varByte: return TLoadValueKind::Bytes;
    default: return TLoadValueKind::Other;
  }
}

template <class TInteger>
std::string LoadIntegerText(TInteger value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// The exact NUMBER of a value for a NUMBER column: an integer and a decimal
// record digit for digit, a text as the number it writes (plain or with an
// exponent, the process's decimal separator), a float as the shortest
// decimal that reads back as that float (the value a float stores into a
// NUMBER).  A value NUMBER cannot hold (a text that is no number, an
// infinity, NaN, a magnitude past NUMBER's range, more than 40 digits)
// raises EConvertError naming the value; a value of another kind, "Cannot
// convert data for <column> column".
void LoadNumberOf(const TVariant& value, TOCINumberValue& number, const std::string& column) {
  switch (value.VarType()) {
    case varBoolean: TOCINumber::FromInt64(value.AsBoolean() ? 1 : 0, number); return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: TOCINumber::FromInt64(value.AsInt64(), number); return;
    // Past 2^63 - 1 only its decimal text holds it.
    case varUInt64: TOCINumber::FromText(LoadIntegerText(static_cast<uint64_t>(value.AsInt64())), number); return;
    case varSingle:
    case varDouble: {
      const double d = value.AsDouble();
      // NUMBER has no NaN, and its infinities are no value a caller writes.
      if (!std::isfinite(d)) throw EConvertError(Format(SOraNumberNotValid, {value.AsString()}));
      TOCINumber::FromDouble(d, number);
      return;
    }
    case varCurrency: TOCINumber::FromBCD(VariantToBcd(value), number); return;
    default: break;
  }
  if (IsBcdVariant(value)) {
    TOCINumber::FromBCD(VariantToBcd(value), number);
    return;
  }
  if (!value.IsText()) throw EConvertError(Format(SCannotConvertColumn, {column}));
  const std::string text = value.AsString();
  // "~" and "-~" are the number unit's names of the legacy infinities.
  if (text == "~" || text == "-~") throw EConvertError(Format(SOraNumberNotValid, {text}));
  TSharedRef<TOraNumber> parsed = TOraNumber::CreateLocal();
  parsed->SetAsString(text);
  number = parsed->GetOCINumber();
}

std::string LoadFloatText(double value, char decimal) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  std::replace(text.begin(), text.end(), '.', decimal);
  return text;
}

void AppendTwoDigits(std::string& text, int value) {
  text.push_back(static_cast<char>('0' + value / 10 % 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

// "dd.mm.yyyy hh:nn:ss" of a date-time value.
std::string LoadDateTimeText(double dateTime) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(dateTime, year, month, day, hour, minute, second, msec);
  std::string text;
  AppendTwoDigits(text, day);
  text.push_back('.');
  AppendTwoDigits(text, month);
  text.push_back('.');
  AppendTwoDigits(text, year / 100);
  AppendTwoDigits(text, year % 100);
  text.push_back(' ');
  AppendTwoDigits(text, hour);
  text.push_back(':');
  AppendTwoDigits(text, minute);
  text.push_back(':');
  AppendTwoDigits(text, second);
  return text;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
int32_t LoadUtf8Chars(std::string_view text) {
  return static_cast<int32_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// ---- names ----

bool CheckLoaderName(std::string_view name, int32_t parts, bool anyText) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (anyText && parts == 1 && !name.empty() && name.find('"') == std::string_view::npos) return true;
  int32_t count = 0;
  size_t pos = 0;
  while (true) {
    if (++count > parts || pos >= name.size()) return false;
    if (name[pos] == '"') {
      const size_t end = name.find('"', pos + 1);
      if (end == std::string_view::npos || end == pos + 1) return false;
      pos = end + 1;
    } else {
      size_t end = pos;
      while (end < name.size() && IsLoadIdentChar(static_cast<unsigned char>(name[end]))) ++end;
      if (!IsLoadPlainPart(name.substr(pos, end - pos))) return false;
      pos = end;
    }
    if (pos == name.size()) return true;
    if (name[pos] != '.') return false;
    ++pos;
  }
}

// ---- columns ----

void TOCILoaderColumn::SetDataType(uint16_t value) {
  if (IsLoadDateType(DataType) && IsLoadDateType(value)) return;
  TKxLoaderColumn::SetDataType(value);
}

void TOCILoaderColumn::AdjustSize() {
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt16:
    case dtUInt32:
    case dtBlob:
    case dtOraBlob:
    case dtOraClob:
    case dtWideOraClob:
    case dtNClob: Size = std::max(Size, 4); break;
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD: Size = std::max(Size, 8); break;
    case dtDate:
    case dtTime:
    case dtDateTime: Size = std::max(Size, 7); break;
    default:
      if (Size == 0) Size = 20;
  }
}

// ---- loader ----

TOCILoader::TOCILoader() = default;

TOCILoader::~TOCILoader() {
  try {
    if (FPrepared) Finish();
  } catch (...) {
  }
  FreeDirectHandles();
}

void TOCILoader::AfterConstruction() {
  TKxLoader::AfterConstruction();
  FCommand = std::make_unique<TOCICommand>();
  FCommand->SetProp(prpAutoCommit, TVariant(true));
  FCommand->SetProp(prpTemporaryLobUpdate, TVariant(true));
  FCommand->SetProp(prpBatchErrors, TVariant(true));
}

void TOCILoader::SetConnection(TKxConnection* connection) {
  TKxLoader::SetConnection(connection);
  FOraConnection = dynamic_cast<TOCIConnection*>(connection);
}

TOCISvcCtx* TOCILoader::GetSvcCtx() const { return FOraConnection ? FOraConnection->GetSvcCtx() : nullptr; }
TOCI8API* TOCILoader::GetOCI8API() const { return FOraConnection ? FOraConnection->GetOCI8API() : nullptr; }
TOCI7API* TOCILoader::GetOCI7API() const { return FOraConnection ? FOraConnection->GetOCI7API() : nullptr; }

void TOCILoader::FillColumn(TKxLoaderColumn& column, TFieldDesc& field) {
  TKxLoader::FillColumn(column, field);
  auto& oraColumn = static_cast<TOCILoaderColumn&>(column);
  switch (column.DataType) {
    case dtDate: oraColumn.DateFormat = "dd.mm.yyyy"; break;
    case dtTime: oraColumn.DateFormat = "hh24:mi:ss"; break;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: oraColumn.DateFormat = "dd.mm.yyyy hh24:mi:ss"; break;
    case dtNumber:
      column.Size = 0;
      column.Precision = field.Length;
      column.Scale = field.Scale;
      break;
    default: break;
  }
  oraColumn.IsNational = (field.SubDataType >= dtFixedNChar && field.SubDataType <= dtNClob) ||
                         field.DataType == dtNClob;
}

bool TOCILoader::SetProp(int32_t prop, const TVariant& value) {
  if (prop == prpDirectPath) {
    FDirectPath = value.AsBoolean();
    return true;
  }
  return TKxLoader::SetProp(prop, value);
}

bool TOCILoader::GetProp(int32_t prop, TVariant& value) {
  if (prop == prpDirectPath) {
    value = TVariant(FDirectPath);
    return true;
  }
  return TKxLoader::GetProp(prop, value);
}

TKxLoaderColumnClass TOCILoader::GetColumnClass() {
  return [] { return std::make_unique<TOCILoaderColumn>(); };
}

void TOCILoader::CheckStatus(int32_t status) {
  if (status == OCI_SUCCESS) return;
  FOraConnection->Check(status);
}

bool TOCILoader::IsUnicodeColumn(const TOCILoaderColumn& column) const {
  switch (column.DataType) {
    case dtString:
    case dtWideString:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtOraClob:
    case dtWideOraClob:
    case dtNClob: break;
    default: return false;
  }
  const TOCISvcCtx* ctx = GetSvcCtx();
  const uint16_t version = ctx && ctx->Home ? ctx->Home->Version : 0;
  return FOraConnection->UseUnicode() && version >= kLoadClient110;
}

void TOCILoader::Prepare() {
  HasObjectValues = false;
  CheckTableName();
  if (!FOraConnection || !FOraConnection->GetConnected()) throw Exception(SSessionNotConnected);
  // Names stand in SQL text or go to the server as object names: each is
  // checked here, before anything is sent.
  if (!CheckLoaderName(TableName, 2, false)) throw Exception(Format(SInvalidLoaderName, {TableName}));
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    const std::string& name = Columns->GetItem(i)->Name;
    if (!CheckLoaderName(name, 1, QuoteNames)) throw Exception(Format(SInvalidLoaderName, {name}));
  }
  if (FPrepared) Finish();
  Reset();
  if (FDirectPath)
    PrepareDirectPath();
  else
    PrepareArrayInsert();
  FPrepared = true;
  Reset();
}

void TOCILoader::PrepareArrayInsert() {
  const TSQLInfo& sqlInfo = *FCommand->GetSQLInfo();
  FCommand->Unprepare();
  FCommand->Params().Clear();
  FCommand->SetConnection(Connection);
  std::string sql = "INSERT INTO " + sqlInfo.NormalizeName(TableName, false) + "(";
  std::string values;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    if (i > 0) {
      sql += ", ";
      values += ", ";
    }
    sql += sqlInfo.NormalizeName(Columns->GetItem(i)->Name, QuoteNames);
    values += ":C" + LoadIntegerText(i + 1);
  }
  sql += ") VALUES (" + values + ")";
  FCommand->SetSQL(sql);
  FRowsPerBatch = kLoadInsertRows;
  TParamDescs& params = FCommand->Params();
  if (params.Count() != Columns->Count()) AccessAssertionFailure();
  for (int32_t i = 0; i < Columns->Count() && i < params.Count(); ++i) {
    const auto& column = static_cast<const TOCILoaderColumn&>(*Columns->GetItem(i));
    TParamDesc* param = params.GetItem(i);
    // A NUMBER column takes its values as exact NUMBERs, not through the
    // type that maps it for reading (a double for an unconstrained NUMBER).
    param->SetDataType(IsLoadNumberColumn(column) ? dtNumber : column.DataType);
    param->SetParamType(pdInput);
    param->SetSize(IsLoadLobType(column.DataType) ? 0 : column.Size);
    param->SetArraySize(kLoadInsertRows);
    param->SetNational(column.IsNational);
  }
  FCommand->Prepare();
}

void TOCILoader::PrepareDirectPath() {
  if (FOraConnection->IsDirect()) throw Exception(SDirectPathNotSupported);
  TOCISvcCtx* ctx = GetSvcCtx();
  ctx->Home->CheckOCI81();
  FOraConnection->CheckOCI80();
  TOCI8API& api = *ctx->OCI8API;
  const bool unicode = ctx->Unicode;
  if (!FContext) {
    void* context = nullptr;
    CheckStatus(api.OCIHandleAlloc(ctx->EnvHandle, &context, kLoadHtypeContext, 0, nullptr));
    FContext = context;
  }
  const TSQLInfo& sqlInfo = *FCommand->GetSQLInfo();
  TableName = sqlInfo.NormalizeName(TableName, QuoteNames);
  const TSQLObjectName parts = sqlInfo.SplitObjectName(TableName);
  std::string schema = sqlInfo.UnQuote(parts.Schema);
  if (schema.empty()) schema = FOraConnection->GetCurrentSchema();
  const std::string table = sqlInfo.UnQuote(parts.Name);
  void* err = ctx->ErrorHandle;
  {
    TOCIText text = StringToOCIText(schema, unicode);
    CheckStatus(api.OCIAttrSet(FContext, kLoadHtypeContext, const_cast<void*>(text.Ptr()), text.Size(),
                               kLoadAttrSchemaName, err));
  }
  {
    TOCIText text = StringToOCIText(table, unicode);
    CheckStatus(api.OCIAttrSet(FContext, kLoadHtypeContext, const_cast<void*>(text.Ptr()), text.Size(),
                               kLoadAttrName, err));
  }
  uint16_t columnCount = static_cast<uint16_t>(Columns->Count());
  CheckStatus(api.OCIAttrSet(FContext, kLoadHtypeContext, &columnCount, 0, kLoadAttrNumCols, err));
  void* list = nullptr;
  CheckStatus(api.OCIAttrGet(FContext, kLoadHtypeContext, &list, nullptr, kLoadAttrListColumns, err));
  uint8_t listType = 0;
  CheckStatus(api.OCIAttrGet(list, OCI_DTYPE_PARAM, &listType, nullptr, kLoadAttrParamType, err));
  if (listType != kLoadParamTypeList) AccessAssertionFailure();

  FRowSize = 0;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    auto& column = static_cast<TOCILoaderColumn&>(*Columns->GetItem(i));
    void* descriptor = nullptr;
    CheckStatus(api.OCIParamGet(list, OCI_DTYPE_PARAM, err, &descriptor, static_cast<uint32_t>(i + 1)));
    try {
      DescribeDirectColumn(column, descriptor, api);
    } catch (...) {
      api.OCIDescriptorFree(descriptor, OCI_DTYPE_PARAM);
      throw;
    }
    api.OCIDescriptorFree(descriptor, OCI_DTYPE_PARAM);
  }

  uint32_t bufferSize = kLoadStreamBufferSize;
  CheckStatus(api.OCIAttrSet(FContext, kLoadHtypeContext, &bufferSize, 0, kLoadAttrBufferSize, err));
  const int32_t prepared = api.OCIDirPathPrepare(FContext, ctx->Handle, err);
  if (prepared != OCI_SUCCESS) {
    try {
      CheckStatus(prepared);
    } catch (...) {
      api.OCIHandleFree(FContext, kLoadHtypeContext);
      FContext = nullptr;
      throw;
    }
  }
  if (!FColumnArray) {
    void* handle = nullptr;
    CheckStatus(api.OCIHandleAlloc(FContext, &handle, kLoadHtypeColumnArray, 0, nullptr));
    FColumnArray = handle;
  }
  if (!FStream) {
    void* handle = nullptr;
    CheckStatus(api.OCIHandleAlloc(FContext, &handle, kLoadHtypeStream, 0, nullptr));
    FStream = handle;
  }
  uint32_t rows = 0;
  CheckStatus(api.OCIAttrGet(FColumnArray, kLoadHtypeColumnArray, &rows, nullptr, kLoadAttrNumRows, err));
  uint16_t columns = 0;
  CheckStatus(api.OCIAttrGet(FColumnArray, kLoadHtypeColumnArray, &columns, nullptr, kLoadAttrNumCols, err));
  FRowsPerBatch = static_cast<int32_t>(std::min<uint32_t>(rows, std::numeric_limits<int32_t>::max()));
  FColumnCount = columns;
  if (FRowsPerBatch <= 0) AccessAssertionFailure();
  FRowBuffer.assign(static_cast<size_t>(FRowsPerBatch) * static_cast<size_t>(FRowSize), 0);
  FLobBuffers.clear();
}

void TOCILoader::DescribeDirectColumn(TOCILoaderColumn& column, void* descriptor, TOCI8API& api) {
  TOCISvcCtx* ctx = GetSvcCtx();
  void* err = ctx->ErrorHandle;
  {
    const TSQLInfo& sqlInfo = *FCommand->GetSQLInfo();
    const std::string name = sqlInfo.UnQuote(sqlInfo.NormalizeName(column.Name, QuoteNames));
    TOCIText text = StringToOCIText(name, ctx->Unicode);
    CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, const_cast<void*>(text.Ptr()), text.Size(),
                               kLoadAttrName, err));
  }
  column.IsLob = false;
  column.IsUnicode = false;
  int32_t bufferSize = 0;
  switch (column.DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32: column.OCIType = kSqltInt; bufferSize = 4; break;
    case dtFloat:
    case dtCurrency:
      if (IsLoadNumberColumn(column)) {
        column.OCIType = kSqltNum;
        bufferSize = OraNumberItemSize;
      } else {
        column.OCIType = kSqltFlt;
        bufferSize = 8;
      }
      break;
    // Decimal types: the value's own NUMBER bytes, never a double's.
    case dtInt64:
    case dtBCD:
    case dtFMTBCD:
    case dtNumber: column.OCIType = kSqltNum; bufferSize = OraNumberItemSize; break;
    case dtUInt8:
    case dtUInt16:
    case dtUInt32: column.OCIType = kSqltUin; bufferSize = 4; break;
    case dtDate:
    case dtTime:
    case dtDateTime: column.OCIType = kSqltDat; bufferSize = 8; break;
    case dtSQLTimeStamp:
      column.OCIType = column.SubDataType == dtTimeStampTZ || column.SubDataType == dtTimeStampLTZ
                           ? kSqltTimeStampTZ
                           : kSqltTimeStamp;
      bufferSize = 20;
      break;
    case dtTimeStamp: column.OCIType = kSqltTimeStamp; bufferSize = 20; break;
    case dtTimeStampTZ:
    case dtTimeStampLTZ: column.OCIType = kSqltTimeStampTZ; bufferSize = 20; break;
    default:
      if (IsLoadLobType(column.DataType)) {
        column.OCIType = kSqltChr;
        column.IsLob = true;
        bufferSize = 4;
      } else {
        column.OCIType = kSqltChr;
        bufferSize = column.Size > 0 ? column.Size : 20;
      }
  }
  column.IsUnicode = IsUnicodeColumn(column);
  // A text slot holds the column's characters in the form they travel: two
  // bytes each as UTF-16, else the session's longest character.
  column.SlotSize = bufferSize;
  if (column.OCIType == kSqltChr && !column.IsLob) {
    const int32_t chars = column.Size > 0 ? column.Size : bufferSize;
    const int32_t charBytes = column.IsUnicode ? 2 : std::max<int32_t>(FOraConnection->MaxCharLength(), 1);
    column.SlotSize = std::max(bufferSize, chars * charBytes);
  }
  uint16_t ociType = static_cast<uint16_t>(column.OCIType);
  CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &ociType, 0, kLoadAttrDataType, err));
  uint32_t dataSize = static_cast<uint32_t>(column.OCIType == kSqltChr && !column.IsLob ? column.SlotSize : bufferSize);
  CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &dataSize, 0, kLoadAttrDataSize, err));
  uint16_t charset = 0;
  if (column.IsUnicode) {
    charset = kLoadCharsetUtf16;
  } else {
    TVariant unicodeEnvironment;
    if (FOraConnection->GetProp(prpUnicodeEnvironment, unicodeEnvironment) &&
        unicodeEnvironment.AsBoolean() && FOraConnection->CharsetId() != 0)
      charset = FOraConnection->CharsetId();
  }
  if (charset != 0) CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &charset, 0, kLoadAttrCharsetId, err));
  if (column.Precision > 0) {
    uint8_t precision = static_cast<uint8_t>(std::min(column.Precision, 255));
    CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &precision, 0, kLoadAttrPrecision, err));
  }
  if (column.Scale > 0) {
    int8_t scale = static_cast<int8_t>(std::min<int32_t>(column.Scale, 127));
    CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &scale, 0, kLoadAttrScale, err));
  }
  if (!column.DateFormat.empty()) {
    TOCIText text = StringToOCIText(column.DateFormat, GetSvcCtx()->Unicode);
    CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, const_cast<void*>(text.Ptr()), text.Size(),
                               kLoadAttrDateFormat, err));
  }
  if (column.Scale > 0) {
    uint16_t us7 = kLoadCharsetUS7;
    CheckStatus(api.OCIAttrSet(descriptor, OCI_DTYPE_PARAM, &us7, 0, kLoadAttrCharsetId, err));
  }
  column.Offset = FRowSize;
  FRowSize += column.SlotSize;
}

void TOCILoader::Reset() {
  TKxLoader::Reset();
  for (int32_t i = 0; i < Columns->Count(); ++i) static_cast<TOCILoaderColumn*>(Columns->GetItem(i))->AdjustSize();
  FSkipped.assign(static_cast<size_t>(std::max(FRowsPerBatch, 0)), false);
  TOCI8API* api = GetOCI8API();
  if (api && FColumnArray) CheckStatus(api->OCIDirPathColArrayReset(FColumnArray, GetSvcCtx()->ErrorHandle));
  if (api && FStream) CheckStatus(api->OCIDirPathStreamReset(FStream, GetSvcCtx()->ErrorHandle));
}

void TOCILoader::OfferError(const Exception& error, int32_t column, int32_t row) {
  TDPErrorAction action = _dpFail;
  if (OnError) OnError(error, column, row, action);
  if (action == _dpIgnore) return;
  if (action == _dpAbort) throw EOraAbort();
  error.Raise();
}

void TOCILoader::PutColumnData(int32_t column, int32_t row, const TVariant& value) {
  if (FPrepared && FirstPendingRow + FRowsPerBatch < row) DoLoad();
  CheckPutColumnData(column, row);
  if (!FPrepared) throw Exception(SPutDataOutsideEvent);
  if (row <= FirstPendingRow) throw Exception(SInvalidRowNumber);
  const int32_t rowIndex = row - FirstPendingRow - 1;
  // A row started: every column is null until a value is put, so a value
  // of an earlier batch never reaches this row.
  if (row - 1 > LastRow) {
    for (int32_t i = 0; i < Columns->Count(); ++i) {
      if (FDirectPath)
        CheckStatus(GetOCI8API()->OCIDirPathColArrayEntrySet(FColumnArray, GetSvcCtx()->ErrorHandle,
                                                             static_cast<uint32_t>(rowIndex),
                                                             static_cast<uint16_t>(i), nullptr, 0, kLoadEntryNull));
      else
        FCommand->Params().GetItem(i)->SetItemNull(rowIndex, true);
    }
  }
  LastRow = row - 1;
  if (FSkipped[static_cast<size_t>(rowIndex)]) return;
  try {
    if (FDirectPath)
      PutDirectPath(static_cast<TOCILoaderColumn&>(*Columns->GetItem(column)), column, rowIndex, value);
    else
      PutArrayInsert(column, rowIndex, value);
  } catch (const EOraError&) {
    throw;
  } catch (const EOraAbort&) {
    throw;
  } catch (const Exception& e) {
    // Skipped first: a caller that goes on after the raised error does not
    // load a row that lacks this value.
    FSkipped[static_cast<size_t>(rowIndex)] = true;
    OfferError(e, column, row);
  }
}

void TOCILoader::PutArrayInsert(int32_t columnIndex, int32_t rowIndex, const TVariant& value) {
  auto& param = static_cast<TOraParamDesc&>(*FCommand->Params().GetItem(columnIndex));
  const auto& column = static_cast<const TOCILoaderColumn&>(*Columns->GetItem(columnIndex));
  param.AllocBuffer();
  param.SetNational(column.IsNational);
  if (param.GetDataType() != dtNumber || value.IsEmptyOrNull()) {
    param.SetItemValue(rowIndex, value);
    return;
  }
  TOCINumberValue bytes{};
  LoadNumberOf(value, bytes, column.Name);
  TSharedRef<TOraNumber> number = TOraNumber::CreateLocal();
  number->SetOCINumber(bytes);
  param.SetItemObject(rowIndex, number.Get());
}

void TOCILoader::PutDirectPath(TOCILoaderColumn& column, int32_t columnIndex, int32_t rowIndex,
                               const TVariant& value) {
  TOCI8API& api = *GetOCI8API();
  void* err = GetSvcCtx()->ErrorHandle;
  auto setEntry = [&](const uint8_t* address, uint32_t length, uint8_t flag) {
    CheckStatus(api.OCIDirPathColArrayEntrySet(FColumnArray, err, static_cast<uint32_t>(rowIndex),
                                               static_cast<uint16_t>(columnIndex), const_cast<uint8_t*>(address),
                                               length, flag));
  };
  if (value.IsEmptyOrNull()) {
    setEntry(nullptr, 0, kLoadEntryNull);
    return;
  }
  const TLoadValueKind kind = LoadValueKind(value);
  auto cannotConvert = [&]() -> EConvertError { return EConvertError(Format(SCannotConvertColumn, {column.Name})); };
  uint8_t* slot = FRowBuffer.data() + static_cast<size_t>(rowIndex) * static_cast<size_t>(FRowSize) +
                  static_cast<size_t>(column.Offset);

  if (column.IsLob) {
    std::string bytes;
    if (kind == TLoadValueKind::Text) {
      if (column.IsUnicode) {
        const std::u16string wide = value.AsWideString();
        bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      } else {
        bytes = value.AsString();
      }
    } else if (kind == TLoadValueKind::Bytes) {
      const TBytes data = value.AsBytes();
      bytes.assign(data.begin(), data.end());
    } else if (auto* blob = dynamic_cast<TBlob*>(VariantToSharedObject(value))) {
      const uint32_t size = blob->GetSize();
      bytes.resize(size);
      if (size > 0) blob->Read(0, size, reinterpret_cast<uint8_t*>(bytes.data()));
    } else {
      throw cannotConvert();
    }
    if (bytes.empty()) {
      setEntry(nullptr, 0, kLoadEntryNull);
      return;
    }
    auto buffer = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    setEntry(buffer.get(), static_cast<uint32_t>(bytes.size()), kLoadEntryComplete);
    FLobBuffers.push_back(std::move(buffer));
    return;
  }

  switch (column.OCIType) {
    case kSqltChr: {
      std::string text;
      switch (kind) {
        case TLoadValueKind::Integer:
          text = value.VarType() == varUInt64 ? LoadIntegerText(static_cast<uint64_t>(value.AsInt64()))
                                              : LoadIntegerText(value.AsInt64());
          break;
        case TLoadValueKind::Float: {
          const std::string& separators = FOraConnection->NlsValue(nlsNumericCharacters);
          text = LoadFloatText(value.AsDouble(), separators.empty() ? '.' : separators[0]);
          break;
        }
        case TLoadValueKind::Date: text = LoadDateTimeText(value.AsDateTime()); break;
        case TLoadValueKind::Text: text = value.AsString(); break;
        default: throw cannotConvert();
      }
      if (text.empty()) {
        setEntry(nullptr, 0, kLoadEntryNull);
        return;
      }
      // The value goes whole or not at all: a text longer than the column
      // (or than its slot) is refused, never cut.
      if (column.IsUnicode) {
        const std::u16string wide = Utf8ToUtf16(text);
        const size_t bytes = wide.size() * 2;
        if ((column.Size > 0 && wide.size() > static_cast<size_t>(column.Size)) ||
            bytes > static_cast<size_t>(column.SlotSize))
          throw EConvertError(Format(SLoaderValueTooLong,
                                     {static_cast<int32_t>(wide.size()), column.Name, column.Size}));
        std::memcpy(slot, wide.data(), bytes);
        setEntry(slot, static_cast<uint32_t>(bytes), kLoadEntryComplete);
      } else {
        const int32_t chars = LoadUtf8Chars(text);
        if ((column.Size > 0 && chars > column.Size) || text.size() > static_cast<size_t>(column.SlotSize))
          throw EConvertError(Format(SLoaderValueTooLong, {chars, column.Name, column.Size}));
        std::memcpy(slot, text.data(), text.size());
        setEntry(slot, static_cast<uint32_t>(text.size()), kLoadEntryComplete);
      }
      return;
    }
    case kSqltInt:
    case kSqltUin: {
      int64_t number = 0;
      if (kind == TLoadValueKind::Integer) {
        number = value.AsInt64();
        // An unsigned value past the signed range reads as negative.
        if (value.VarType() == varUInt64 && number < 0) throw cannotConvert();
      } else if (kind == TLoadValueKind::Text) {
        const std::string text = value.AsString();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size()) throw cannotConvert();
      } else {
        throw cannotConvert();
      }
      if (column.OCIType == kSqltInt) {
        if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
          throw cannotConvert();
        const int32_t stored = static_cast<int32_t>(number);
        std::memcpy(slot, &stored, 4);
      } else {
        if (number < 0 || number > std::numeric_limits<uint32_t>::max()) throw cannotConvert();
        const uint32_t stored = static_cast<uint32_t>(number);
        std::memcpy(slot, &stored, 4);
      }
      setEntry(slot, 4, kLoadEntryComplete);
      return;
    }
    case kSqltNum: {
      TOCINumberValue number{};
      LoadNumberOf(value, number, column.Name);
      std::memcpy(slot, number.Bytes, number.Length);
      setEntry(slot, number.Length, kLoadEntryComplete);
      return;
    }
    case kSqltFlt: {
      double number = 0;
      if (kind == TLoadValueKind::Integer || kind == TLoadValueKind::Float) {
        number = value.AsDouble();
      } else if (kind == TLoadValueKind::Text) {
        const std::string text = value.AsString();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size()) throw cannotConvert();
      } else {
        throw cannotConvert();
      }
      std::memcpy(slot, &number, 8);
      setEntry(slot, 8, kLoadEntryComplete);
      return;
    }
    case kSqltDat: {
      if (kind != TLoadValueKind::Date) throw cannotConvert();
      DateTimeToOraDate(std::span<uint8_t>(slot, OraDateItemSize), value.AsDateTime());
      setEntry(slot, OraDateItemSize, kLoadEntryComplete);
      return;
    }
    case kSqltTimeStamp:
    case kSqltTimeStampTZ:
    case kSqltTimeStampLTZ: {
      if (kind != TLoadValueKind::Date) throw cannotConvert();
      const std::string text = LoadDateTimeText(value.AsDateTime());
      if (text.size() != kLoadTimeStampTextLength) throw cannotConvert();
      std::memcpy(slot, text.data(), text.size());
      setEntry(slot, static_cast<uint32_t>(text.size()), kLoadEntryComplete);
      return;
    }
    default: throw cannotConvert();
  }
}

void TOCILoader::DoLoad() {
  if (!FPrepared || LastRow < FirstPendingRow) return;
  if (FDirectPath)
    LoadDirectPath();
  else
    LoadArrayInsert();
}

void TOCILoader::LoadArrayInsert() {
  const int32_t pending = LastRow - FirstPendingRow + 1;
  const int32_t firstRow = FirstPendingRow;
  // Whatever happens, the batch is over: the loader goes on with the row
  // after it.
  struct TBatchEnd {
    TOCILoader& Loader;
    ~TBatchEnd() {
      Loader.FirstPendingRow = Loader.LastRow + 1;
      std::fill(Loader.FSkipped.begin(), Loader.FSkipped.end(), false);
    }
  } batchEnd{*this};
  bool aborted = false;
  bool uncommitted = false;
  for (int32_t offset = 0; offset < pending && !aborted;) {
    if (FSkipped[static_cast<size_t>(offset)]) {
      ++offset;
      continue;
    }
    int32_t end = offset;
    while (end < pending && !FSkipped[static_cast<size_t>(end)]) ++end;
    try {
      FCommand->InternalExecuteBatch(end - offset, offset);
    } catch (const EOraError& e) {
      // A run the server stopped (one row is no array, so its failure is
      // the call's): the rows before the failed one are in, it is offered,
      // the run goes on after it.
      const int32_t failedAt = offset + std::clamp(FCommand->RowsProcessed(), 0, end - offset - 1);
      try {
        OfferError(e, -1, firstRow + failedAt + 1);
      } catch (const EOraAbort&) {
        aborted = true;
      }
      offset = failedAt + 1;
      uncommitted = true;
      continue;
    }
    if (!FCommand->BatchErrors().empty()) uncommitted = true;
    for (const TOraBatchError& failed : FCommand->BatchErrors()) {
      try {
        OfferError(EOraError(failed.Code, failed.Message), -1, firstRow + offset + failed.RowOffset + 1);
      } catch (const EOraAbort&) {
        aborted = true;
        break;
      }
    }
    offset = end;
  }
  // An execution with failed rows is not committed by the server, though
  // its other rows are in: the loader commits them as the command would.
  if (uncommitted && FOraConnection->AutoCommit) FOraConnection->GetInternalTransaction()->Commit();
  if (aborted) throw EOraAbort();
}

void TOCILoader::LoadDirectPath() {
  TOCI8API& api = *GetOCI8API();
  TOCISvcCtx* ctx = GetSvcCtx();
  void* err = ctx->ErrorHandle;
  const uint16_t version = ctx->Home ? ctx->Home->Version : 0;
  const int32_t pending = LastRow - FirstPendingRow + 1;
  const int32_t firstRow = FirstPendingRow;
  struct TBatchEnd {
    TOCILoader& Loader;
    ~TBatchEnd() {
      Loader.FirstPendingRow = Loader.LastRow + 1;
      std::fill(Loader.FSkipped.begin(), Loader.FSkipped.end(), false);
      Loader.FreeLobBuffers();
      try {
        Loader.CheckStatus(Loader.GetOCI8API()->OCIDirPathColArrayReset(Loader.FColumnArray,
                                                                         Loader.GetSvcCtx()->ErrorHandle));
      } catch (...) {
      }
    }
  } batchEnd{*this};
  // The failed call's error, offered for `row`; false when the load ends.
  auto offer = [&](int32_t status, int32_t row) {
    uint16_t column = 0;
    api.OCIAttrGet(FColumnArray, kLoadHtypeColumnArray, &column, nullptr, kLoadAttrColCount, err);
    try {
      CheckStatus(status);
    } catch (const EOraError& e) {
      try {
        OfferError(e, static_cast<int32_t>(column), row);
      } catch (const EOraAbort&) {
        return false;
      }
    }
    return true;
  };
  bool aborted = false;
  int32_t offset = 0;
  while (offset < pending && !aborted) {
    if (FSkipped[static_cast<size_t>(offset)]) {
      ++offset;
      continue;
    }
    int32_t end = offset;
    while (end < pending && !FSkipped[static_cast<size_t>(end)]) ++end;
    const int32_t status = api.OCIDirPathColArrayToStream(FColumnArray, FContext, FStream, err,
                                                          static_cast<uint32_t>(end - offset),
                                                          static_cast<uint32_t>(offset));
    uint32_t converted = 0;
    CheckStatus(api.OCIAttrGet(FColumnArray, kLoadHtypeColumnArray, &converted, nullptr, kLoadAttrRowCount, err));
    int32_t rows = static_cast<int32_t>(converted);
    if (version <= kLoadClient817) rows -= offset;
    rows = std::clamp(rows, 0, end - offset);
    if (status != OCI_SUCCESS && status != OCI_ERROR && rows == 0) CheckStatus(status);
    // The rows converted before a failing one are loaded first, so that
    // they are in the table whatever the event answers.
    if (rows > 0) {
      const int32_t loadStatus = api.OCIDirPathLoadStream(FContext, FStream, err);
      if (loadStatus == OCI_ERROR) {
        if (!offer(loadStatus, firstRow + offset + 1)) aborted = true;
      } else if (loadStatus != OCI_SUCCESS) {
        CheckStatus(loadStatus);
      }
    }
    CheckStatus(api.OCIDirPathStreamReset(FStream, err));
    offset += rows;
    // The row after the converted ones failed: offered, then skipped.
    if (status == OCI_ERROR && !aborted) {
      if (!offer(status, firstRow + offset + 1)) aborted = true;
      ++offset;
    }
  }
  if (aborted) throw EOraAbort();
}

void TOCILoader::FreeLobBuffers() { FLobBuffers.clear(); }

void TOCILoader::FreeDirectHandles() {
  TOCI8API* api = GetOCI8API();
  if (!api) return;
  if (FColumnArray) api->OCIHandleFree(FColumnArray, kLoadHtypeColumnArray);
  if (FStream) api->OCIHandleFree(FStream, kLoadHtypeStream);
  if (FContext) api->OCIHandleFree(FContext, kLoadHtypeContext);
  FColumnArray = nullptr;
  FStream = nullptr;
  FContext = nullptr;
}

void TOCILoader::Finish() {
  FPrepared = false;
  if (FDirectPath || FContext) {
    Reset();
    TOCI8API* api = GetOCI8API();
    std::exception_ptr failure;
    if (api && FContext) {
      try {
        CheckStatus(api->OCIDirPathFinish(FContext, GetSvcCtx()->ErrorHandle));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    FreeDirectHandles();
    FRowBuffer.clear();
    FRowBuffer.shrink_to_fit();
    FreeLobBuffers();
    if (failure) std::rethrow_exception(failure);
  }
  if (!FDirectPath) {
    FCommand->Unprepare();
    TParamDescs& params = FCommand->Params();
    for (int32_t i = 0; i < params.Count(); ++i) params.GetItem(i)->SetArraySize(0);
  }
  FinishLoad();
}

void RegisterOCILoaderClass() {
  SetOCILoaderClass([]() -> std::unique_ptr<TKxLoader> { return TKxLoader::Create<TOCILoader>(); });
}

}  // namespace kx
