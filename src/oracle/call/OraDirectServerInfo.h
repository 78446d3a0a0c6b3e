// The short server text of direct mode, split into its parts and built back.
//
// The form is [protocol "://"] host [":" port] [":" SID | "/" service name],
// where the last part may also be written "SID=<sid>" or "SN=<service>"
// after a ":".  TDirectServerInfo parses such a text (SetServerName) and
// builds one from its parts (GetServerName).  With UseDefaults (false at
// creation) the getters and the built text supply the defaults TCP,
// localhost, 1521 and orcl for what is missing; without it a port, SID or
// service name still pulls in the default host, and a SID or service name
// the default port, so the text stays parseable.
//
// A plain value object, used by one thread at a time.
#pragma once

#include <string>

namespace kx {

class TDirectServerInfo {
 public:
  TDirectServerInfo() = default;
  virtual ~TDirectServerInfo() = default;

  // Empties host, port, SID and service name (the protocol stays).
  virtual void Clear();

  std::string GetProtocol() const;  // or "TCP" when empty with UseDefaults
  std::string GetHost() const;      // or "localhost"
  std::string GetPort() const;      // or "1521"
  // Or "orcl" when it and the service name are empty, with UseDefaults.
  std::string GetSID() const;
  std::string GetServiceName() const { return ServiceName; }

  // The server text of the parts.  Raises "SID and Service Name cannot be
  // defined at the same time" when both are set.
  std::string GetServerName() const;
  // Parses a server text into the parts.  A last part with "=" that is not
  // "SID=" or "SN=" (any case) raises "Invalid SID or Service Name".
  void SetServerName(const std::string& text);

  bool UseDefaults = false;
  std::string Protocol;
  std::string Host;
  std::string Port;
  std::string SID;
  std::string ServiceName;
};

}  // namespace kx
