// The statement routines of the direct-mode function table.
#include "oracle/direct/OraNetStatementCalls.h"

#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {

// ---- execution, describe and implicit results ----

namespace {

// Execute mode bit: describe the select list, run nothing.
constexpr uint32_t kExecModeDescribeOnly = 0x10;
// The result type GetNextResult hands out: a statement.
constexpr uint32_t kExecResultStatement = 1;

TNetErrorHandle* ExecCallErrorHandle(void* errorHandle) { return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle); }

}  // namespace

int32_t DirectOCIStmtExecute(void* serviceContext, void* statement, void* errorHandle, uint32_t iterations,
                             uint32_t rowOffset, const void*, void*, uint32_t mode) {
  if (!statement) return OCI_INVALID_HANDLE;
  TNetStatement& target = *TNetHandle::HandleAs<TNetStatement>(statement);
  if (serviceContext) target.ServiceContext = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  if (mode & kExecModeDescribeOnly) return target.DescribeOnly(ExecCallErrorHandle(errorHandle));
  return target.Execute(ExecCallErrorHandle(errorHandle), iterations, rowOffset, mode);
}

int32_t DirectOCIStmtGetNextResult(void* statement, void*, void** result, uint32_t* resultType, uint32_t mode) {
  if (!statement) return OCI_INVALID_HANDLE;
  const auto& results = TNetHandle::HandleAs<TNetStatement>(statement)->ImplicitResults;
  if (mode >= results.size()) return OCI_NO_DATA;
  if (result) *result = results[mode]->AsHandle();
  if (resultType) *resultType = kExecResultStatement;
  return OCI_SUCCESS;
}

// ---- registration ----

// The entries this unit fills, by entry name; the routine of entry X is
// DirectX.
// clang-format off
#define KX_NET_STATEMENT_ROUTINES(X) \
  X(OCIStmtExecute) X(OCIStmtGetNextResult)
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
