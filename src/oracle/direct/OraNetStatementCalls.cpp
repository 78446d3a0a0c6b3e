// The statement routines of the direct-mode function table.
#include "oracle/direct/OraNetStatementCalls.h"

#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {

// ---- registration ----

// The entries this unit fills, by entry name; the routine of entry X is
// DirectX.
// clang-format off
#define KX_NET_STATEMENT_ROUTINES(X)
// clang-format on

void RegisterDirectOCIStatementRoutines() {
  [[maybe_unused]] TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_STATEMENT_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

void UnregisterDirectOCIStatementRoutines() {
  [[maybe_unused]] TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_UNREGISTER(Name) routines.Name = TOCINotLinked<T##Name>::Call;
  KX_NET_STATEMENT_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_STATEMENT_ROUTINES

}  // namespace kx
