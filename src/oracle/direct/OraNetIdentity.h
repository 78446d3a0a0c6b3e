// The client identity of a direct-mode connection: the program, terminal,
// machine and operating-system user the connect descriptor's CID and the
// logon messages name.
//
// The values are fixed at construction and say nothing about the real host:
// the module reveals no local names to the server.  An empty field is left
// out of every message that would carry it.  One identity belongs to each
// TNetMarshaller; it is read-only after construction, so any thread may read
// it.
#pragma once

#include <string>

#include "core/KxObject.h"

namespace kx {

inline constexpr const char* kNetIdentityTerminal = "UNKNOWN";
inline constexpr const char* kNetIdentityOSUser = "Unknown";
inline constexpr const char* kNetIdentityProgram = "Tamo Direct";

class TNetClientIdentity : public TKxObject {
  KX_DECLARE_CLASS(TNetClientIdentity, TKxObject)

 public:
  TNetClientIdentity();

  std::string Domain;
  // AUTH_TERMINAL; HOST= of the CID.
  std::string Terminal;
  // AUTH_MACHINE: Domain + "\" + Terminal, or Terminal without a domain.
  std::string Machine;
  // AUTH_SID; USER= of the CID.
  std::string OSUser;
  // AUTH_PID; never sent while empty.
  std::string ProcessId;
  // AUTH_PROGRAM_NM; PROGRAM= of the CID.  Every "(" and ")" becomes "?".
  std::string ProgramName;
};

}  // namespace kx
