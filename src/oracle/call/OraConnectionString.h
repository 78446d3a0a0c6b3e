// The connection-string keys of an Oracle connection.
//
// TOraConnectionStringBuilder registers the keys an Oracle connection
// understands ("Direct", "Data Source", "User ID", the SSL, HTTP and proxy
// keys ...) on the engine's connection-string builder, each mapped onto a
// property code of the Oracle connection or of the engine connection.  In
// direct mode four keys of its own, "Host", "Port", "SID" and "Service
// Name", live inside the "Data Source" text: reading one parses the server
// text (TDirectServerInfo), writing one rebuilds it.  "Direct" is applied
// first and "Data Source" next, so those keys merge into the server text
// the same string has just set; with Direct off they are accepted and
// dropped, and "IP Version" with them.  Written back in direct mode, the
// server text appears as the four keys when they rebuild it exactly, and
// as "Data Source" otherwise (a protocol, a descriptor, a service name
// without a port, a port part the Port key refuses), so that a text written
// back always applies to the same server.
//
// The builder owns its TDirectServerInfo; it is used by one thread at a
// time, like every builder.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/KxConnectionString.h"
#include "oracle/call/OraDirectServerInfo.h"

namespace kx {

// Oracle property codes of the keys (the connection's codes are 1000 and up).
inline constexpr int32_t prpConnectMode = 1008;
inline constexpr int32_t prpCharset = 1015;
inline constexpr int32_t prpHomeName = 1042;
inline constexpr int32_t prpDirect = 1043;
inline constexpr int32_t prpSchema = 1047;
inline constexpr int32_t prpUnicodeEnvironment = 1058;
inline constexpr int32_t prpSSLServerCertDN = 1073;
// The lowest logon scheme of direct mode, by position in Positional, 10g,
// 11g, 12c (the direct-mode logon's order, weakest first).
inline constexpr int32_t prpMinLogonScheme = 1074;
inline constexpr int32_t kDefaultMinLogonScheme = 2;  // 11g
inline constexpr const char* SMinLogonSchemeDirectOnly = "Min Logon Scheme applies to direct mode only";
// Codes that exist only inside the builder: the parts of the direct-mode
// server text.
inline constexpr int32_t prpDirectHost = -101;
inline constexpr int32_t prpDirectPort = -102;
inline constexpr int32_t prpDirectSID = -103;
inline constexpr int32_t prpDirectServiceName = -104;

// The session mode of the logon.
enum TConnectMode : uint8_t { cmNormal, cmSysOper, cmSysDBA, cmSysASM, cmSysBackup, cmSysDG, cmSysKM };

class TOraConnectionStringBuilder : public TKxConnectionStringBuilder {
  KX_DECLARE_CLASS(TOraConnectionStringBuilder, TKxConnectionStringBuilder)

 public:
  // Made through TConnectionStringBuilder::Create<TOraConnectionStringBuilder>.
  TOraConnectionStringBuilder(TGetConnectionStringParamMethod getter, TSetConnectionStringParamMethod setter);
  ~TOraConnectionStringBuilder() override;

 protected:
  void InitParams() override;
  // Codes 3, 80, 1074 and the four server-text parts depend on Direct (code
  // 1043, read through the getter); every other code goes to the base.
  TVariant GetParamValue(TConnectionStringParam& param) override;
  void SetParamValue(TConnectionStringParam& param, const TVariant& value) override;
  // Refuses Min Logon Scheme given outside direct mode: the client
  // library's home has its own lowest logon, and a floor the caller set
  // must not go silently unapplied.
  void CheckParamValue(TConnectionStringParam& param, std::string_view text) override;

 private:
  bool IsDirect() const;
  // Parses the server text (code 3) into FDirectServerInfo.
  void ReadServerText();
  // Parses the server text and answers whether the four part keys rebuild
  // it exactly (no protocol, nothing the parts cannot hold).
  bool ServerTextInParts();

  std::unique_ptr<TDirectServerInfo> FDirectServerInfo;
};

}  // namespace kx
