// The statement routines of the direct-mode function table.
#include "oracle/direct/OraNetStatementCalls.h"

#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

// ---- fetch and ROWID text ----

int32_t DirectOCIStmtFetch(void* statement, void* errorHandle, uint32_t rows, uint16_t, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  return TNetHandle::HandleAs<TNetStatement>(statement)->Fetch(TNetHandle::HandleAs<TNetErrorHandle>(errorHandle),
                                                                 rows);
}

// The text is cut to the buffer less its terminator; bufferLength becomes
// the bytes written without the terminator.
int32_t DirectOCIRowidToChar(void* rowid, void* buffer, uint16_t* bufferLength, void*) {
  if (!rowid || !bufferLength) return OCI_INVALID_HANDLE;
  const std::string text = RowidDescriptorText(*TNetHandle::HandleAs<TNetRowidDescriptor>(rowid));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  *bufferLength = static_cast<uint16_t>(CopyBytesOut({bytes, text.size()}, buffer, *bufferLength, false));
  return OCI_SUCCESS;
}

// ---- registration ----

// The entries this unit fills, by entry name; the routine of entry X is
// DirectX.
// clang-format off
#define KX_NET_STATEMENT_ROUTINES(X) \
  X(OCIStmtFetch) X(OCIRowidToChar)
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
