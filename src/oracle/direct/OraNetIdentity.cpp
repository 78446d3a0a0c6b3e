#include "oracle/direct/OraNetIdentity.h"

#include <algorithm>

namespace kx {

TNetClientIdentity::TNetClientIdentity()
    : Terminal(kNetIdentityTerminal), OSUser(kNetIdentityOSUser), ProgramName(kNetIdentityProgram) {
  Machine = Domain.empty() ? Terminal : Domain + "\\" + Terminal;
  // Parentheses would open or close a group of the descriptor the name is
  // written into.
  std::replace(ProgramName.begin(), ProgramName.end(), '(', '?');
  std::replace(ProgramName.begin(), ProgramName.end(), ')', '?');
}

}  // namespace kx
