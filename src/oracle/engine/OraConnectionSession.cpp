// The settings of the Oracle connection and the session statements they
// trigger.
#include <charconv>
#include <utility>
#include <vector>

#include "core/KxFormat.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCharset.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraSQLInfo.h"
#include "oracle/engine/OraSessionSQL.h"

namespace kx {

namespace {

// Attribute 176 of the service context: the client's statement cache size.
constexpr uint32_t kAttrStmtCacheSize = 176;
// Server error codes that the session operations translate.
constexpr int32_t kOraSchemaMissing = 1435;
constexpr int32_t kOraPlsqlCompile = 6550;
// The server-version buffer, in characters.
constexpr uint32_t kVersionBufferChars = 255;

// The NLS entry behind a property code, or -1.
int NlsIndexOf(int32_t prop) {
  switch (prop) {
    case prpNlsDateLanguage: return nlsDateLanguage;
    case prpNlsDateFormat: return nlsDateFormat;
    case prpNlsNumericCharacters: return nlsNumericCharacters;
    case prpNlsTimeStampFormat: return nlsTimeStampFormat;
    case prpNlsTimeStampTZFormat: return nlsTimeStampTZFormat;
    default: return -1;
  }
}

bool IsPrivilegedMode(TConnectMode mode) {
  return mode == cmSysOper || mode == cmSysDBA || mode == cmSysBackup || mode == cmSysDG || mode == cmSysKM;
}

TOraSessionParam TextOut(const char* name, int32_t size) { return {name, pdOutput, dtString, size, TVariant()}; }
TOraSessionParam IntOut(const char* name) { return {name, pdOutput, dtInt32, 0, TVariant()}; }

std::string TextOf(const TVariant& value) { return value.IsNull() ? std::string() : value.AsString(); }

// The key-list block's text parameters, in characters.
constexpr int32_t kKeyListChars = 1025;
constexpr int32_t kKeyListNameChars = 129;

// The object-columns describe: OCIDescribeAny of a name (OCI_OTYPE_NAME)
// of any kind (OCI_PTYPE_UNK), and the call interface's attribute and
// PTYPE codes it reads.
constexpr uint8_t kDescribeByName = 1;
constexpr uint8_t kDescribeAnyKind = 0;
constexpr uint32_t kAttrName = 4;
constexpr uint32_t kAttrSchemaName = 9;
constexpr uint32_t kAttrLink = 10;
constexpr uint32_t kAttrNumCols = 102;
constexpr uint32_t kAttrListColumns = 103;
constexpr uint32_t kAttrPType = 123;
constexpr uint32_t kAttrParam = 124;
constexpr uint32_t kAttrDescPublic = 250;
constexpr uint8_t kPTypeTable = 1;
constexpr uint8_t kPTypeView = 2;
constexpr uint8_t kPTypeSynonym = 7;
constexpr int32_t kOraObjectNotExist = 4043;
// Servers of exactly this version are not described.
constexpr uint16_t kServer805 = 8050;
// A chain of synonyms is followed this many times at most: a server that
// answers with a loop gets "does not exist", not a hang.
constexpr int32_t kMaxSynonymHops = 32;

// One describe handle of GetObjectColumns (freed on every path) and the
// reads of its tree through the function table; every status goes to the
// connection's Check.  The parameters read from the tree belong to the
// handle.
class TObjectDescriber {
 public:
  TObjectDescriber(TOCIConnection& connection, TOCISvcCtx& ctx)
      : FConnection(connection), FCtx(ctx), FApi(*ctx.OCI8API) {
    FStatus = FApi.OCIHandleAlloc(ctx.EnvHandle, &FHandle, OCI_HTYPE_DESCRIBE, 0, nullptr);
  }
  ~TObjectDescriber() {
    if (FHandle) FApi.OCIHandleFree(FHandle, OCI_HTYPE_DESCRIBE);
  }
  TObjectDescriber(const TObjectDescriber&) = delete;
  TObjectDescriber& operator=(const TObjectDescriber&) = delete;

  // The allocation's status, then public synonyms described too.
  void Start() {
    Check(FStatus);
    uint8_t describePublic = 1;
    Check(FApi.OCIAttrSet(FHandle, OCI_HTYPE_DESCRIBE, &describePublic, 0, kAttrDescPublic, FCtx.ErrorHandle));
  }
  // The described object of `name`.
  void* Describe(const std::string& name) {
    const TOCIText text = StringToOCIText(name, FCtx.Unicode);
    Check(FApi.OCIDescribeAny(FCtx.Handle, FCtx.ErrorHandle, const_cast<void*>(text.Ptr()), text.Size(),
                              kDescribeByName, 0, kDescribeAnyKind, FHandle));
    void* object = nullptr;
    Check(FApi.OCIAttrGet(FHandle, OCI_HTYPE_DESCRIBE, &object, nullptr, kAttrParam, FCtx.ErrorHandle));
    return object;
  }
  // A fixed-width attribute (PTYPE one byte, counts two) or a handle.
  template <class T>
  T Get(void* param, uint32_t attribute) {
    T value{};
    Check(FApi.OCIAttrGet(param, OCI_DTYPE_PARAM, &value, nullptr, attribute, FCtx.ErrorHandle));
    return value;
  }
  std::string Text(void* param, uint32_t attribute) {
    void* text = nullptr;
    uint32_t size = 0;
    Check(FApi.OCIAttrGet(param, OCI_DTYPE_PARAM, &text, &size, attribute, FCtx.ErrorHandle));
    return text ? OCITextToString(text, size, FCtx.Unicode) : std::string();
  }
  // Entry `position` of a column list, counted from 1.
  void* Entry(void* list, uint32_t position) {
    void* entry = nullptr;
    Check(FApi.OCIParamGet(list, OCI_DTYPE_PARAM, FCtx.ErrorHandle, &entry, position));
    return entry;
  }

 private:
  void Check(int32_t status) { FConnection.Check(status); }

  TOCIConnection& FConnection;
  TOCISvcCtx& FCtx;
  TOCI8API& FApi;
  void* FHandle = nullptr;
  int32_t FStatus = OCI_SUCCESS;
};

}  // namespace

TOCIConnection::TPrecisionPair TOCIConnection::ParsePrecisionPair(const std::string& text) {
  auto number = [](std::string_view part) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
      throw EConvertError("'" + std::string(part) + "' is not a valid integer value");
    return value;
  };
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return {number(text), 0};
  return {number(std::string_view(text).substr(0, comma)), number(std::string_view(text).substr(comma + 1))};
}

// ---- properties ----

bool TOCIConnection::SetProp(int32_t prop, const TVariant& value) {
  const int nls = NlsIndexOf(prop);
  if (nls >= 0) {
    TNlsSessionParam& entry = FNls[static_cast<size_t>(nls)];
    const std::string text = value.AsString();
    if (text != entry.Value) {
      entry.Value = text;
      entry.UserSet = !text.empty();
      if (entry.UserSet && FConnected) SetSessionParameter(entry.Name, entry.Value);
    }
    return true;
  }
  switch (prop) {
    case prpConnectionTimeout: FConnectionTimeout = value.AsInt32(); return true;
    case prpIPVersion: FIPVersion = static_cast<TIPVersion>(static_cast<uint8_t>(value.AsInt64())); return true;
    case prpMinLogonScheme: FMinLogonScheme = value.AsInt32(); return true;
    case prpUseUnicode: FUseUnicode = value.AsBoolean(); return true;
    case prpThreadSafety: FThreadSafety = value.AsBoolean(); return true;
    case prpConnectMode: FConnectMode = static_cast<TConnectMode>(static_cast<uint8_t>(value.AsInt64())); return true;
    case prpEnableIntegers: FEnableIntegers = value.AsBoolean(); return true;
    case prpInternalName: FInternalName = value.AsString(); return true;
    case prpEnableOraNumber: FEnableOraNumber = value.AsBoolean(); return true;
    case prpIntegerPrecision: FIntegerPrecision = value.AsInt32(); return true;
    case prpFloatPrecision: FFloatPrecision = value.AsInt32(); return true;
    case prpDetachTypesOnDisconnect: FDetachTypesOnDisconnect = value.AsBoolean(); return true;
    case prpStatementCache: FStatementCache = value.AsBoolean(); return true;
    case prpTimeStampAsString: FTimeStampAsString = value.AsBoolean(); return true;
    case prpIntervalAsString: FIntervalAsString = value.AsBoolean(); return true;
    case prpSmallIntPrecision: FSmallIntPrecision = value.AsInt32(); return true;
    case prpLargeIntPrecision: FLargeIntPrecision = value.AsInt32(); return true;
    case prpEnableLargeInt: FEnableLargeInt = value.AsBoolean(); return true;
    case prpUnicodeClob: FUnicodeClob = value.AsBoolean(); return true;
    case prpUnicodeAsNational: FUnicodeAsNational = value.AsBoolean(); return true;
    case prpSSLServerCertDN: SSLOptions().ServerCertDN = value.AsString(); return true;
    case prpBCDPrecision: FBCDPrecision = ParsePrecisionPair(value.AsString()); return true;
    case prpFmtBCDPrecision: FFmtBCDPrecision = ParsePrecisionPair(value.AsString()); return true;
    case prpCharLength: {
      const int32_t length = value.AsInt32();
      if (length != FCharLength || (FCharLengthAuto && length != 0)) {
        FCharLengthAuto = length == 0;
        FCharLength = length;
        FMaxStringSize = 0;
        if (length == 0 && FConnected) LoadSessionInfo();
      }
      return true;
    }
    case prpCharset: {
      const std::string name = value.AsString();
      if (name != FCharset) {
        const std::string oldName = FCharset;
        const uint16_t oldId = FCharsetId;
        FCharset = name;
        if (FConnected) {
          try {
            LoadSessionInfo();
          } catch (...) {
            FCharset = oldName;
            FCharsetId = oldId;
            throw;
          }
        }
      }
      return true;
    }
    case prpStatementCacheSize:
      FStatementCacheSize = value.AsInt32();
      if (FConnected) SetStatementCacheSize();
      return true;
    case prpHomeName: {
      const std::string name = value.AsString();
      if (name != FHomeName) {
        Disconnect();
        FHomeName = name;
      }
      return true;
    }
    case prpUnicodeEnvironment:
      if (value.AsBoolean() != FUnicodeEnvironment) {
        Disconnect();
        FUnicodeEnvironment = value.AsBoolean();
      }
      return true;
    case prpNotificationPort:
      if (value.AsInt32() != FNotificationPort) {
        Disconnect();
        FNotificationPort = value.AsInt32();
      }
      return true;
    case prpDirect:
      FDirect = value.AsBoolean();
      if (FDirect) SetCallStyle(TOCICallStyle::OCI80);
      return true;
    case prpClientIdentifier: {
      const std::string identifier = value.AsString();
      if (identifier != FClientIdentifier) {
        FClientIdentifier = identifier;
        if (FConnected) SetClientIdentifierSQL();
      }
      return true;
    }
    case prpOptimizerMode: {
      const auto mode = static_cast<TOptimizerMode>(static_cast<uint8_t>(value.AsInt64()));
      if (mode != FOptimizerMode) {
        FOptimizerMode = mode;
        if (FConnected) SetOptimizerMode();
      }
      return true;
    }
    case prpUseOCI7: {
      TOCICallStyle style = TOCICallStyle::None;
      if (FDirect)
        style = TOCICallStyle::OCI80;
      else if (value.AsBoolean())
        style = TOCICallStyle::OCI73;
      else if (FSvcCtx)
        style = FSvcCtx->Home->CallStyle;
      SetCallStyle(style);
      return true;
    }
    case prpSchema: {
      const std::string schema = value.AsString();
      if (schema != FSchema) {
        if (FConnected) {
          SetCurrentSchema(schema);
        } else {
          if (!schema.empty()) CheckOraIdentifier(schema, "schema name");
          FSchema = schema;
        }
      }
      return true;
    }
    default: return TKxConnection::SetProp(prop, value);
  }
}

bool TOCIConnection::GetProp(int32_t prop, TVariant& value) {
  const int nls = NlsIndexOf(prop);
  if (nls >= 0) {
    if (FNls[static_cast<size_t>(nls)].Value.empty()) LoadSessionInfo();
    value = TVariant::FromUtf8(FNls[static_cast<size_t>(nls)].Value);
    return true;
  }
  switch (prop) {
    case prpConnectionTimeout: value = TVariant(FConnectionTimeout); return true;
    case prpIPVersion: value = TVariant(static_cast<int32_t>(FIPVersion)); return true;
    case prpMinLogonScheme: value = TVariant(FMinLogonScheme); return true;
    case prpUseUnicode: value = TVariant(FUseUnicode); return true;
    case prpConnectMode: value = TVariant(static_cast<int32_t>(FConnectMode)); return true;
    case prpCharset: value = TVariant::FromUtf8(FCharset); return true;
    case prpHomeName: value = TVariant::FromUtf8(FHomeName); return true;
    case prpDirect: value = TVariant(FDirect); return true;
    case prpSchema: value = TVariant::FromUtf8(FSchema); return true;
    case prpUnicodeEnvironment: value = TVariant(FUnicodeEnvironment); return true;
    case prpSSLServerCertDN: value = TVariant::FromUtf8(SSLOptions().ServerCertDN); return true;
    case prpMaxStringSize: value = TVariant(GetMaxStringSize()); return true;
    case prpCharLength: value = TVariant(FCharLengthAuto ? 0 : FCharLength); return true;
    default: return TKxConnection::GetProp(prop, value);
  }
}

// ---- session statements ----

void TOCIConnection::ExecSessionSQL(const std::string& sql, std::vector<TOraSessionParam>* params,
                                    std::span<const std::string_view> placeholders) {
  if (!GetCommandClass().Create) throw Exception(SOperationNotSupported);
  std::unique_ptr<TKxCommand> command = GetInternalCommand();
  try {
    // A block's kind is none of the DML kinds.
    if (!placeholders.empty())
      command->SetSQLWithParams(sql, placeholders, qtUnknown);
    else
      command->SetSQL(sql);
    if (params) {
      for (TOraSessionParam& p : *params) {
        TParamDesc& desc = *command->Params().ParamByName(p.Name);
        desc.SetDataType(p.DataType ? p.DataType : dtString);
        desc.SetParamType(p.Direction);
        if (p.Size > 0) desc.SetSize(p.Size);
        if (p.Direction == pdInput || p.Direction == pdInputOutput) desc.SetValue(p.Value);
      }
    }
    command->Execute();
    if (params)
      for (TOraSessionParam& p : *params)
        if (p.Direction != pdInput) p.Value = command->Params().ParamByName(p.Name)->GetValue();
  } catch (...) {
    ReleaseInternalCommand(command);
    throw;
  }
  ReleaseInternalCommand(command);
}

void TOCIConnection::SetSessionParameter(const std::string& name, const std::string& value) {
  if (FConnected) ExecSessionSQL(OraSessionParameterSQL(name, value));
}

void TOCIConnection::LoadSessionInfo() {
  FSessionCharsetId = 0;
  if (!FConnected) return;
  TOracleHome* home = GetHome();
  const uint16_t clientVersion = home->Version;
  uint16_t serverVersion = 0;
  try {
    serverVersion = GetServerVersionNumber();
  } catch (...) {
  }
  const bool older = serverVersion < 11000 || clientVersion < 11000;
  std::string charsetName;
  if (!FCharset.empty()) {
    charsetName = FCharset;
  } else if (FDirect) {
    FSessionCharsetId = CodePageToOraCharsetId(0, serverVersion);
  } else if (older) {
    const size_t dot = home->NLSLang.find('.');
    charsetName = dot == std::string::npos ? home->NLSLang : home->NLSLang.substr(dot + 1);
  }
  const bool askCharset =
      FSessionCharsetId == 0 && serverVersion >= 8000 && (!charsetName.empty() || !older);
  TOraCharsetQuery query = TOraCharsetQuery::None;
  if (askCharset)
    query = !charsetName.empty() ? TOraCharsetQuery::ByName
            : older             ? TOraCharsetQuery::Zero
                                : TOraCharsetQuery::ClientCharset;
  std::vector<TOraSessionParam> params{IntOut("MaxCharLength"), IntOut("MinCharLength"),
                                       TextOut("NlsDateLanguage", 40), TextOut("NlsDateFormat", 40),
                                       TextOut("NlsNumericCharacters", 40)};
  if (serverVersion >= 8000) {
    params.push_back(TextOut("NlsTimeStampFormat", 40));
    params.push_back(TextOut("NlsTimeStampTZFormat", 40));
  }
  if (askCharset) params.push_back(IntOut("CharsetId"));
  bool read = false;
  try {
    ExecSessionSQL(OraSessionInfoSQL(serverVersion, query, charsetName), &params,
                   OraSessionInfoPlaceholders(serverVersion, query));
    FMaxCharLength = static_cast<uint16_t>(params[0].Value.IsNull() ? 1 : params[0].Value.AsInt32());
    FMinCharLength = static_cast<uint16_t>(params[1].Value.IsNull() ? 1 : params[1].Value.AsInt32());
    for (size_t i = 0; i < 3; ++i) FNls[i].Value = TextOf(params[2 + i].Value);
    if (serverVersion >= 8000)
      for (size_t i = 3; i < 5; ++i) FNls[i].Value = TextOf(params[2 + i].Value);
    if (askCharset) {
      const TVariant& id = params.back().Value;
      FSessionCharsetId =
          id.IsNull() ? CodePageToOraCharsetId(0, serverVersion) : static_cast<uint16_t>(id.AsInt32());
    }
    read = true;
  } catch (const EOraError& e) {
    if (IsOraConnectionLostCode(e.ErrorCode)) throw;
  } catch (...) {
  }
  // A user who may not read the session views fails the block: the ids and
  // the character length then come from what is known without the server
  // (a named set's id from the name table), and only the NLS formats and
  // the database set's widest character stay unknown.
  if (!read) FSessionCharsetId = FCharset.empty() ? 0 : OraCharsetIdOfName(FCharset);
  if (!FCharset.empty() && (read || FSessionCharsetId != 0)) {
    FCharsetId = FSessionCharsetId;
    // The charset id labels this program's 8-bit text in binds, defines
    // and CLOB bodies, and the character length sizes it; that text is
    // UTF-8 whatever set the connection names.  Under "Use Unicode" the
    // direct session speaks UTF-8, and the client library's environment
    // always does: the id of another set had UTF-8 bytes taken as that
    // set's characters and stored as other text.  Without "Use Unicode"
    // direct mode reads the session's set as the program's own text, but
    // a CLOB body is written in pieces and only a UTF-8 id keeps a
    // character that a piece boundary splits whole.  So the ids are the
    // UTF-8 ones, as without a name; the direct session itself still
    // travels in the named set.
    if (FSessionCharsetId != 0 && !IsOraUTF8CharsetId(FSessionCharsetId)) {
      FSessionCharsetId = OraUTF8CharsetId(serverVersion);
      FCharsetId = FSessionCharsetId;
    }
  } else {
    FSessionCharsetId = OraUTF8CharsetId(serverVersion);
    FCharsetId = FSessionCharsetId;
  }
  if (FCharLengthAuto)
    FCharLength = FSessionCharsetId > 0 ? OraCharsetMaxCharSize(FSessionCharsetId) : FMaxCharLength;
}

void TOCIConnection::SetStatementCacheSize() {
  if (!FStatementCache || !FSvcCtx) return;
  TOracleHome* home = FSvcCtx->Home;
  if (!HasCallStyle(home->Flags, TOCICallStyle::OCI73) || FCallStyle != TOCICallStyle::OCI80 ||
      home->Version <= 9200)
    return;
  CheckOCI80();
  uint32_t size = static_cast<uint32_t>(FStatementCacheSize);
  Check(FSvcCtx->OCI8API->OCIAttrSet(FSvcCtx->Handle, OCI_HTYPE_SVCCTX, &size, 4, kAttrStmtCacheSize,
                                     FSvcCtx->ErrorHandle));
}

void TOCIConnection::SetOptimizerMode() {
  if (FOptimizerMode == omDefault) return;
  ExecSessionSQL(OraOptimizerModeSQL(FOptimizerMode, GetServerVersionNumber()));
}

void TOCIConnection::SetClientIdentifierSQL() {
  CheckOraClientIdentifier(FClientIdentifier);
  if (GetServerVersionNumber() < 9000) return;
  std::vector<TOraSessionParam> params{
      {"a", pdInput, dtString, static_cast<int32_t>(FClientIdentifier.size()), TVariant::FromUtf8(FClientIdentifier)}};
  try {
    ExecSessionSQL(kOraClientIdentifierSQL, &params);
  } catch (const EOraError& e) {
    if (e.ErrorCode != kOraPlsqlCompile) throw;
    throw EOraError(kOraPlsqlCompile, "Please execute GRANT EXECUTE ON DBMS_SESSION TO " + FUsername + " as SYS\r\r" +
                                          e.Message());
  }
}

void TOCIConnection::SetCurrentSchema(const std::string& schema) {
  if (!FConnected) RaiseError(SConnectionClosed);
  // The default schema is a bare name; quoted where it needs quotes, it
  // names the same schema in the statement.
  const std::string target = schema.empty() ? GlobalOraSQLInfo()->QuoteIfNeed(GetDefaultSchema()) : schema;
  try {
    ExecSessionSQL(OraCurrentSchemaSQL(target));
  } catch (const EOraError& e) {
    if (e.ErrorCode != kOraSchemaMissing) throw;
    throw EOraError(kOraSchemaMissing, SSchemaDoesNotExist);
  }
  FSchema = schema;
  FCachedSchema.clear();
}

std::string TOCIConnection::GetDefaultSchema() {
  if (IsPrivilegedMode(FConnectMode)) return "SYS";
  return GlobalOraSQLInfo()->NormalizeName(FUsername, false, true);
}

std::string TOCIConnection::ReadCurrentSchema() {
  if (!FConnected) RaiseError(SConnectionClosed);
  if (GetServerVersionNumber() < 8100) return FSchema.empty() ? GetDefaultSchema() : FSchema;
  std::vector<TOraSessionParam> params{TextOut("Result", 50)};
  ExecSessionSQL(kOraCurrentSchemaSQL, &params);
  return GlobalOraSQLInfo()->QuoteIfNeed(TextOf(params[0].Value));
}

std::string TOCIConnection::GetCurrentSchema() {
  if (FCachedSchema.empty())
    FCachedSchema = FSchema.empty() ? ReadCurrentSchema() : GlobalOraSQLInfo()->NormalizeName(FSchema, false, true);
  return FCachedSchema;
}

std::string TOCIConnection::GetKeyList(const std::string& tableName) {
  TSQLInfo* info = GlobalOraSQLInfo();
  const TSQLObjectName parts = info->SplitObjectName(tableName);
  const std::string owner = info->NormalizeName(parts.Schema.empty() ? FCachedSchema : parts.Schema, false, true);
  std::vector<TOraSessionParam> params{
      TextOut("KEY_LIST", kKeyListChars),
      {"TABLE_OWNER", pdInputOutput, dtString, kKeyListNameChars,
       owner.empty() ? TVariant::Null() : TVariant::FromUtf8(owner)},
      {"TABLE_NAME", pdInput, dtString, kKeyListNameChars,
       TVariant::FromUtf8(info->NormalizeName(parts.Name, false, true))}};
  ExecSessionSQL(kOraKeyListSQL, &params);
  // The block names the current schema when it was not known.
  if (owner.empty() && !params[1].Value.IsNull()) FCachedSchema = info->QuoteIfNeed(TextOf(params[1].Value));
  return TextOf(params[0].Value);
}

void TOCIConnection::GetObjectColumns(const std::string& name, std::vector<std::string>& columns) {
  columns.clear();
  if (FCallStyleCommand == TOCICallStyle::OCI73) return;
  if (FCallStyleCommand == TOCICallStyle::OCI80 && GetServerVersionNumber() == kServer805) return;
  CheckOCI();
  if (!FConnected || !FSvcCtx) RaiseError(SConnectionClosed);
  TObjectDescriber describer(*this, *FSvcCtx);
  describer.Start();
  void* object = nullptr;
  uint8_t kind = 0;
  std::string described = name;
  try {
    for (int32_t hop = 0; hop <= kMaxSynonymHops; ++hop) {
      object = describer.Describe(described);
      kind = describer.Get<uint8_t>(object, kAttrPType);
      if (kind != kPTypeSynonym) break;
      // The target's parts as the server spells them: quoted where a plain
      // name would read differently, so a mixed-case target is found.
      TSQLInfo* info = GlobalOraSQLInfo();
      described = info->QuoteIfNeed(describer.Text(object, kAttrSchemaName)) + "." +
                  info->QuoteIfNeed(describer.Text(object, kAttrName));
      const std::string link = describer.Text(object, kAttrLink);
      if (!link.empty()) described += "@" + link;
    }
  } catch (const EOraError&) {
    // A name the server does not know ends the walk: "does not exist".
  }
  if (kind != kPTypeTable && kind != kPTypeView)
    throw EOraError(kOraObjectNotExist, Format(TOCICommand::SObjectNotExist, {name}));
  void* list = describer.Get<void*>(object, kAttrListColumns);
  const uint16_t count = describer.Get<uint16_t>(list, kAttrNumCols);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t position = 1; position <= count; ++position)
    names.push_back(describer.Text(describer.Entry(list, position), kAttrName));
  columns = std::move(names);
}

std::string TOCIConnection::ReadSessionUser() {
  if (!FConnected) RaiseError(SConnectionClosed);
  if (GetServerVersionNumber() < 8100) return FUsername;
  std::vector<TOraSessionParam> params{TextOut("Result", 50)};
  ExecSessionSQL(kOraSessionUserSQL, &params);
  return GlobalOraSQLInfo()->QuoteIfNeed(TextOf(params[0].Value));
}

std::string TOCIConnection::GetSessionUser() {
  if (FCachedSessionUser.empty()) FCachedSessionUser = ReadSessionUser();
  return FCachedSessionUser;
}

// ---- versions ----

std::string TOCIConnection::GetServerVersionFull() {
  // The logon asks too, once the session is attached, to choose the call
  // style of its statements.
  if (!FServerVersionFull.empty() || (!FConnected && !FConnecting) || !FSvcCtx) return FServerVersionFull;
  try {
    if (FCallStyle == TOCICallStyle::OCI73) {
      std::vector<TOraSessionParam> params{TextOut("Product", 65), TextOut("Version", 65)};
      ExecSessionSQL(kOraProductVersionSQL, &params);
      FServerVersion = TextOf(params[1].Value);
      FServerVersionFull = TextOf(params[0].Value) + FServerVersion;
    } else {
      const bool unicode = FSvcCtx->Unicode;
      const uint32_t size = kVersionBufferChars * static_cast<uint32_t>(OCICharSize(unicode));
      std::vector<char> buffer(size + 2, 0);
      TOCISvcCtx& ctx = *FSvcCtx;
      Check(OCIBlocking(ctx, [&] {
        return ctx.OCI8API->OCIServerVersion(ctx.Handle, ctx.ErrorHandle, buffer.data(), size,
                                             static_cast<uint8_t>(OCI_HTYPE_SVCCTX));
      }));
      FServerVersionFull = OCITextPtrToString(buffer.data(), unicode);
    }
  } catch (const EOraError& e) {
    if (e.ErrorCode != kOraPlsqlCompile) throw;
  }
  return FServerVersionFull;
}

std::string TOCIConnection::GetServerVersion() {
  if (FServerVersion.empty()) {
    // The Oracle 7 style reads the version text itself with the full text.
    const std::string full = GetServerVersionFull();
    if (FServerVersion.empty()) FServerVersion = ExtractVersionText(full);
  }
  return FServerVersion;
}

uint16_t TOCIConnection::GetServerVersionNumber() {
  if (FServerVersionNumber == 0) FServerVersionNumber = OraVersionToNumber(GetServerVersion());
  return FServerVersionNumber;
}

std::string TOCIConnection::GetClientVersion() { return GetHome()->VersionText; }

int32_t TOCIConnection::GetMaxStringSize() {
  if (FMaxStringSize == 0 && FConnected)
    FMaxStringSize =
        FCallStyle == TOCICallStyle::OCI73 || GetServerVersionNumber() / 1000 == 7 ? 2000 : 4000;
  return FMaxStringSize;
}

}  // namespace kx
