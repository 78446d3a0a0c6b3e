// The Oracle connection-string keys.
#include "oracle/call/OraConnectionString.h"

#include <charconv>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxFunctions.h"
#include "engine/KxProps.h"

namespace kx {

namespace {

const TEnumTypeInfo& IPVersionNames() {
  static const TEnumTypeInfo names{"ivIPv4", "ivIPv6", "ivIPBoth"};
  return names;
}

const TEnumTypeInfo& ConnectModeNames() {
  static const TEnumTypeInfo names{"cmNormal",    "cmSysOper", "cmSysDBA", "cmSysASM",
                                   "cmSysBackup", "cmSysDG",   "cmSysKM"};
  return names;
}

// Weakest first: the positional logon's DES proof, then the verifiers.
const TEnumTypeInfo& LogonSchemeNames() {
  static const TEnumTypeInfo names{"lsPositional", "ls10g", "ls11g", "ls12c"};
  return names;
}

TVariant OraKeyText(const std::string& text) { return TVariant(AnsiString(text, CP_UTF8)); }

// A port is a whole number from 1 to 65535, written in digits only; empty
// text is no port.
bool IsPortText(const std::string& trimmed) {
  if (trimmed.empty()) return true;
  int32_t port = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [ptr, ec] = std::from_chars(trimmed.data(), end, port);
  return trimmed.front() >= '0' && trimmed.front() <= '9' && ec == std::errc() && ptr == end && port >= 1 &&
         port <= 65535;
}

// The Port key's check, in either home (the client library drops the key,
// but a text that cannot be a port is still a wrong value).  The key holds
// one port: a list of them is refused with the way to give several
// addresses.
void CheckPortText(const std::string& text) {
  const std::string trimmed = TrimText(text);
  if (!IsPortText(trimmed)) {
    const std::string listHint = trimmed.find(',') == std::string::npos
                                     ? std::string()
                                     : ": the key takes one port; several addresses go in DSN as a connect "
                                       "descriptor, (DESCRIPTION=(ADDRESS_LIST=(ADDRESS=...)(ADDRESS=...))"
                                       "(CONNECT_DATA=...))";
    throw EConvertError("\"" + trimmed + "\" is not a port number (1 to 65535)" + listHint);
  }
}

std::string OraVariantText(const TVariant& value) { return value.IsEmptyOrNull() ? std::string() : value.AsString(); }

}  // namespace

TOraConnectionStringBuilder::TOraConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                                         TSetConnectionStringParamMethod setter)
    : TKxConnectionStringBuilder(std::move(getter), std::move(setter)),
      FDirectServerInfo(std::make_unique<TDirectServerInfo>()) {}

TOraConnectionStringBuilder::~TOraConnectionStringBuilder() = default;

// Registration order is the order keys of one priority are written back.
void TOraConnectionStringBuilder::InitParams() {
  TKxConnectionStringBuilder::InitParams();
  const TVariant empty("");
  const TVariant no(false);
  const TVariant zero(int32_t{0});
  AddParam(ppHighest, "Direct", {}, prpDirect, varBoolean, no);
  AddParam(ppHigh, "Data Source", {"Server"}, prpServer, varString, empty);
  AddParam(ppNormal, "Home Name", {"HomeName", "Home"}, prpHomeName, varString, empty);
  AddParam(ppNormal, "Host", {}, prpDirectHost, varString, empty);
  AddParam(ppNormal, "Port", {}, prpDirectPort, varString, TVariant("1521"));
  // Enumerations take their members' names without the prefix ("SysDBA"),
  // with it too ("cmSysDBA"), in any letter case.
  AddParam(ppNormal, "IP Version", {"IPVersion"}, prpIPVersion, varEnumeration, zero, &IPVersionNames(), "iv");
  AddParam(ppNormal, "Service Name", {"ServiceName"}, prpDirectServiceName, varString, empty);
  AddParam(ppNormal, "SID", {}, prpDirectSID, varString, empty);
  AddParam(ppNormal, "User ID", {"UserID", "UID", "User", "User Name", "UserName"}, prpUsername, varString, empty);
  AddParam(ppNormal, "Password", {"PWD"}, prpPassword, varString, empty);
  AddParam(ppNormal, "Connect Mode", {"ConnectMode"}, prpConnectMode, varEnumeration, zero, &ConnectModeNames(),
           "cm");
  AddParam(ppNormal, "Schema", {}, prpSchema, varString, empty);
  AddParam(ppNormal, "Character Set", {"CharacterSet", "Charset"}, prpCharset, varString, empty);
  // The default as a number, for tools/connect_keys.py to read: 11g.
  static_assert(kDefaultMinLogonScheme == 2);
  AddParam(ppNormal, "Min Logon Scheme", {"MinLogonScheme"}, prpMinLogonScheme, varEnumeration, TVariant(int32_t{2}),
           &LogonSchemeNames(), "ls");
  AddParam(ppNormal, "Connection Timeout", {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"},
           prpConnectionTimeout, varInteger, zero);
  AddParam(ppNormal, "Use Unicode", {"UseUnicode"}, prpUseUnicode, varBoolean, no);
  AddParam(ppNormal, "Unicode Environment", {"UnicodeEnvironment"}, prpUnicodeEnvironment, varBoolean, no);
  AddParam(ppNormal, "SSL CA Cert", {"SSL CACert"}, prpSSLCA, varString, empty);
  AddParam(ppNormal, "SSL Cert", {}, prpSSLCert, varString, empty);
  AddParam(ppNormal, "SSL Key", {}, prpSSLKey, varString, empty);
  AddParam(ppNormal, "SSL Cipher List", {"SSL Cipher", "SSL Chipher List", "SSL CipherList", "SSL ChipherList"},
           prpSSLCipher, varString, empty);
  AddParam(ppNormal, "SSL ServerCertDN", {"SSL Server CertDN", "SSL Server Cert DN", "SSLServerCertDN"},
           prpSSLServerCertDN, varString, empty);
  AddParam(ppNormal, "Http Url", {}, prpHttpUrl, varString, empty);
  AddParam(ppNormal, "Http User Name", {"Http Username"}, prpHttpUsername, varString, empty);
  AddParam(ppNormal, "Http Password", {}, prpHttpPassword, varString, empty);
  AddParam(ppNormal, "Http Trust Server Certificate", {"HttpTrustServerCertificate"}, prpHttpTrustServerCertificate,
           varBoolean, no);
  AddParam(ppNormal, "Proxy Host Name", {"Proxy Hostname"}, prpProxyHostname, varString, empty);
  AddParam(ppNormal, "Proxy Port", {}, prpProxyPort, varInteger, zero);
  AddParam(ppNormal, "Proxy User Name", {"Proxy Username"}, prpProxyUsername, varString, empty);
  AddParam(ppNormal, "Proxy Password", {}, prpProxyPassword, varString, empty);
}

bool TOraConnectionStringBuilder::IsDirect() const {
  const TVariant direct = Getter()(prpDirect);
  return !direct.IsEmptyOrNull() && direct.AsBoolean();
}

void TOraConnectionStringBuilder::ReadServerText() {
  FDirectServerInfo->SetServerName(OraVariantText(Getter()(prpServer)));
}

bool TOraConnectionStringBuilder::ServerTextInParts() {
  const std::string text = OraVariantText(Getter()(prpServer));
  // A connect descriptor is never split into parts.
  if (!text.empty() && text[0] == '(') return false;
  try {
    FDirectServerInfo->SetServerName(text);
    // A host holding a separator (more separators than the parts take, an
    // IPv6 address) reads back as other parts once written as its own key,
    // and a port part the Port key refuses would not read back at all; the
    // connect is the one to refuse such a server text.
    return FDirectServerInfo->Protocol.empty() && FDirectServerInfo->GetServerName() == text &&
           FDirectServerInfo->Host.find_first_of(":/") == std::string::npos &&
           IsPortText(TrimText(FDirectServerInfo->Port));
  } catch (const Exception&) {
    return false;
  }
}

TVariant TOraConnectionStringBuilder::GetParamValue(TConnectionStringParam& param) {
  const bool direct = IsDirect();
  switch (param.Code) {
    case prpServer:
      return direct && ServerTextInParts() ? TVariant::Null() : Getter()(prpServer);
    case prpIPVersion:
    case prpMinLogonScheme:
      return direct ? Getter()(param.Code) : TVariant::Null();
    case prpDirectHost:
    case prpDirectSID:
    case prpDirectServiceName:
      if (!direct || !ServerTextInParts()) return TVariant::Null();
      return OraKeyText(param.Code == prpDirectHost  ? FDirectServerInfo->Host
                        : param.Code == prpDirectSID ? FDirectServerInfo->SID
                                                     : FDirectServerInfo->ServiceName);
    case prpDirectPort:
      if (!direct || !ServerTextInParts()) return TVariant::Null();
      return FDirectServerInfo->Port.empty() ? TVariant::Null() : OraKeyText(FDirectServerInfo->Port);
    default:
      return TKxConnectionStringBuilder::GetParamValue(param);
  }
}

void TOraConnectionStringBuilder::CheckParamValue(TConnectionStringParam& param, std::string_view text) {
  if (param.Code == prpMinLogonScheme && !IsDirect() && !TrimText(text).empty())
    throw EConnectionStringError(SMinLogonSchemeDirectOnly);
  TKxConnectionStringBuilder::CheckParamValue(param, text);
}

void TOraConnectionStringBuilder::SetParamValue(TConnectionStringParam& param, const TVariant& value) {
  const bool direct = IsDirect();
  switch (param.Code) {
    case prpServer:
      Setter()(prpServer, value);
      return;
    case prpIPVersion:
      if (direct) Setter()(prpIPVersion, value);
      return;
    case prpDirectHost:
    case prpDirectPort:
    case prpDirectSID:
    case prpDirectServiceName: {
      if (param.Code == prpDirectPort) CheckPortText(OraVariantText(value));
      if (!direct) return;
      ReadServerText();
      std::string& part = param.Code == prpDirectHost   ? FDirectServerInfo->Host
                          : param.Code == prpDirectPort ? FDirectServerInfo->Port
                          : param.Code == prpDirectSID  ? FDirectServerInfo->SID
                                                        : FDirectServerInfo->ServiceName;
      part = OraVariantText(value);
      Setter()(prpServer, OraKeyText(FDirectServerInfo->GetServerName()));
      return;
    }
    default:
      TKxConnectionStringBuilder::SetParamValue(param, value);
  }
}

}  // namespace kx
