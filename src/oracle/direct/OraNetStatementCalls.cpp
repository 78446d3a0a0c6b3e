// The statement routines of the direct-mode function table.
#include "oracle/direct/OraNetStatementCalls.h"

#include <string>
#include <utility>

#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

// ---- preparation, binds and defines ----

namespace {

// A define position the statement refuses.
constexpr int32_t kStmtCallBadDefineCode = 1007;
constexpr const char* SStmtCallBadDefine = "ORA-01007: variable not in select list\n";

// The result may be null when the caller passes no error handle, so code that records an error
// tests it first.
TNetErrorHandle* StmtCallErrorHandle(void* errorHandle) {
  return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle);
}

// Stores the caller's text, its trailing characters of code 0 to 32
// removed, and analyses it.
int32_t PrepareCallerText(TNetStatement& statement, void* errorHandle, const void* text, uint32_t textLength) {
  std::string sql = ReadCallerText(statement.Utf16(), text, textLength);
  while (!sql.empty() && static_cast<unsigned char>(sql.back()) <= 32) sql.pop_back();
  // The text must be in place before Prepare, which reads SqlText and may replace it with a
  // rewritten form. A text of blanks alone arrives there empty.
  statement.SqlText = std::move(sql);
  // Prepare first destroys the binds and defines of the statement's earlier text, so handles
  // handed out for those are dead after this call.
  return statement.Prepare(StmtCallErrorHandle(errorHandle));
}

}  // namespace

// The statement's service context is left as it is. While it has none, Prepare neither reuses nor
// keeps a prepared text, leaves national literals as written and takes RETURNING as supported.
int32_t DirectOCIStmtPrepare(void* statement, void* errorHandle, const void* text, uint32_t textLength, uint32_t,
                             uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  return PrepareCallerText(*TNetHandle::HandleAs<TNetStatement>(statement), errorHandle, text, textLength);
}

int32_t DirectOCIStmtPrepare2(void* serviceContext, void** statement, void* errorHandle, const void* text,
                              uint32_t textLength, const void*, uint32_t, uint32_t, uint32_t) {
  // The handle pointed to is checked as well as the pointer, because the statement is prepared in
  // place and has to exist already. The key is ignored.
  if (!statement || !*statement) return OCI_INVALID_HANDLE;
  return DirectOCIStmtPrepareDirect(serviceContext, *statement, errorHandle, text, textLength, 0, 0);
}

int32_t DirectOCIStmtPrepareDirect(void* serviceContext, void* statement, void* errorHandle, const void* text,
                                   uint32_t textLength, uint32_t, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  TNetStatement& target = *TNetHandle::HandleAs<TNetStatement>(statement);
  // This has to precede the preparation, which reads the session's versions. Below TTC version 8,
  // "delete from t returning id into :x" becomes a "begin ... end;" block and the statement kind
  // changes with it. A null context is stored too, replacing an earlier one.
  target.ServiceContext = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  return PrepareCallerText(target, errorHandle, text, textLength);
}

int32_t DirectOCIBindByName(void* statement, void** bind, void* errorHandle, const void* placeholder,
                            int32_t placeholderLength, void* value, int32_t valueSize, uint16_t dataType,
                            void* indicator, uint16_t* length, uint16_t* returnCodes, uint32_t maxArrayLength,
                            uint32_t* currentArrayLength, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  TNetBind* found = nullptr;
  const int32_t status = TNetHandle::HandleAs<TNetStatement>(statement)->BindByName(
      StmtCallErrorHandle(errorHandle), &found, placeholder, placeholderLength, value, valueSize, dataType,
      indicator, length, maxArrayLength, currentArrayLength);
  // On failure no bind was found and the pointer is still null, so the return must come before it
  // is used. The caller's *bind stays unchanged.
  if (status != OCI_SUCCESS) return status;
  // BindByName does not take the return codes, so they are added afterwards, on the name's first
  // bind. In SQL, later occurrences of the name refer to that bind through SameNameAs, and
  // FollowNamedBinds has them take its settings.
  found->ReturnCodePtr = returnCodes;
  if (bind) *bind = found->AsHandle();
  return status;
}

int32_t DirectOCIBindByPos(void* statement, void** bind, void* errorHandle, uint32_t position, void* value,
                           int32_t valueSize, uint16_t dataType, void* indicator, uint16_t* length,
                           uint16_t* returnCodes, uint32_t maxArrayLength, uint32_t* currentArrayLength, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  TNetBind* found = nullptr;
  // Positions count placeholders from 1 in text order. In PL/SQL a repeated name shares one bind:
  // in "begin :a := :b + :a; end;" positions 1 and 3 are the same bind, so binding 3 replaces what
  // was stored for 1.
  const int32_t status = TNetHandle::HandleAs<TNetStatement>(statement)->BindByPos(
      StmtCallErrorHandle(errorHandle), &found, position, value, valueSize, dataType, indicator, length,
      maxArrayLength, currentArrayLength);
  if (status != OCI_SUCCESS) return status;
  found->ReturnCodePtr = returnCodes;
  if (bind) *bind = found->AsHandle();
  return status;
}

int32_t DirectOCIBindArrayOfStruct(void* bind, void*, uint32_t valueSkip, uint32_t indicatorSkip,
                                   uint32_t lengthSkip, uint32_t returnCodeSkip) {
  if (!bind) return OCI_INVALID_HANDLE;
  // The strides live on the bind, so this follows the bind call that yields the handle. Binding
  // the same placeholder again does not reset them in StoreCallerBind.
  TNetHandle::HandleAs<TNetBind>(bind)->SetArrayOfStruct(valueSkip, indicatorSkip, lengthSkip, returnCodeSkip);
  return OCI_SUCCESS;
}

int32_t DirectOCIBindDynamic(void* bind, void*, void* inContext, TOCICallbackInBind inCallback, void* outContext,
                             TOCICallbackOutBind outCallback) {
  if (!bind) return OCI_INVALID_HANDLE;
  // The callbacks are stored as untyped pointers and must be cast back to exactly these callback
  // types before they are called.
  TNetHandle::HandleAs<TNetBind>(bind)->SetDynamic(inContext, reinterpret_cast<void*>(inCallback), outContext,
                                                   reinterpret_cast<void*>(outCallback));
  return OCI_SUCCESS;
}

int32_t DirectOCIDefineByPos(void* statement, void** define, void* errorHandle, uint32_t position, void* value,
                             int32_t valueSize, uint16_t dataType, void* indicator, uint16_t* length,
                             uint16_t* returnCodes, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  TNetDefine* made = nullptr;
  // A position beyond the current list grows it: defining 3 first leaves entries 1 and 2 empty.
  // Defining a position again reuses its object, so the handle stays the same.
  const int32_t status = TNetHandle::HandleAs<TNetStatement>(statement)->DefineByPos(
      &made, position, value, valueSize, dataType, indicator, length);
  if (status != OCI_SUCCESS) {
    // DefineByPos gets no error handle, unlike the bind methods, so its error is recorded here.
    // Without a handle the status alone tells of the failure.
    if (TNetErrorHandle* error = StmtCallErrorHandle(errorHandle))
      error->SetError(kStmtCallBadDefineCode, SStmtCallBadDefine);
    return status;
  }
  made->ReturnCodePtr = returnCodes;
  if (define) *define = made->AsHandle();
  return status;
}

int32_t DirectOCIDefineArrayOfStruct(void* define, void*, uint32_t valueSkip, uint32_t indicatorSkip,
                                     uint32_t lengthSkip, uint32_t returnCodeSkip) {
  if (!define) return OCI_INVALID_HANDLE;
  TNetHandle::HandleAs<TNetDefine>(define)->SetArrayOfStruct(valueSkip, indicatorSkip, lengthSkip, returnCodeSkip);
  return OCI_SUCCESS;
}

int32_t DirectOCIDefineDynamic(void* define, void*, void* context, TOCICallbackDefine callback) {
  if (!define) return OCI_INVALID_HANDLE;
  TNetHandle::HandleAs<TNetDefine>(define)->SetDynamic(context, reinterpret_cast<void*>(callback));
  return OCI_SUCCESS;
}

// ---- fetch and ROWID text ----

int32_t DirectOCIStmtFetch(void* statement, void* errorHandle, uint32_t rows, uint16_t, uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  return TNetHandle::HandleAs<TNetStatement>(statement)->Fetch(TNetHandle::HandleAs<TNetErrorHandle>(errorHandle),
                                                                 rows);
}

int32_t DirectOCIStmtFetch2(void* statement, void* errorHandle, uint32_t rows, uint16_t orientation, int32_t offset,
                            uint32_t) {
  if (!statement) return OCI_INVALID_HANDLE;
  return TNetHandle::HandleAs<TNetStatement>(statement)->FetchOriented(
      TNetHandle::HandleAs<TNetErrorHandle>(errorHandle), rows, orientation, offset);
}

// The text is cut to the buffer less its terminator; bufferLength becomes
// the bytes written without the terminator.
int32_t DirectOCIRowidToChar(void* rowid, void* buffer, uint16_t* bufferLength, void*) {
  // The length is required because it brings in the buffer's size. With a size of 10, an
  // 18-character ROWID is cut to 9 characters and the length becomes 9.
  if (!rowid || !bufferLength) return OCI_INVALID_HANDLE;
  // The text is held in a local because the byte view passed to the copy points into it.
  const std::string text = RowidDescriptorText(*TNetHandle::HandleAs<TNetRowidDescriptor>(rowid));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  *bufferLength = static_cast<uint16_t>(CopyBytesOut({bytes, text.size()}, buffer, *bufferLength, false));
  return OCI_SUCCESS;
}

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
  // A null context keeps the one already stored, unlike in DirectOCIStmtPrepareDirect. A context
  // first given here comes after Prepare has made its version-dependent choices.
  if (serviceContext) target.ServiceContext = TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
  // This bit wins over the others: mode 0x30 also describes only, and the iterations and row
  // offset are then ignored.
  if (mode & kExecModeDescribeOnly) return target.DescribeOnly(ExecCallErrorHandle(errorHandle));
  return target.Execute(ExecCallErrorHandle(errorHandle), iterations, rowOffset, mode);
}

int32_t DirectOCIStmtGetNextResult(void* statement, void*, void** result, uint32_t* resultType, uint32_t mode) {
  if (!statement) return OCI_INVALID_HANDLE;
  const auto& results = TNetHandle::HandleAs<TNetStatement>(statement)->ImplicitResults;
  // The caller steps the index itself: with two results, 0 and 1 succeed and 2 ends the loop. At
  // the end neither output is written.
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
  X(OCIStmtPrepare) X(OCIStmtPrepare2) X(OCIStmtPrepareDirect) X(OCIBindByName) X(OCIBindByPos) \
  X(OCIBindArrayOfStruct) X(OCIBindDynamic) X(OCIDefineByPos) X(OCIDefineArrayOfStruct) X(OCIDefineDynamic) \
  X(OCIStmtFetch) X(OCIStmtFetch2) X(OCIRowidToChar) \
  X(OCIStmtExecute) X(OCIStmtGetNextResult)
// clang-format on

void RegisterDirectOCIStatementRoutines() {
  [[maybe_unused]] TOCI8Entries& routines = DirectOCIRoutines();
// Pasting the name turns OCIStmtFetch into routines.OCIStmtFetch = DirectOCIStmtFetch, so a new
// routine needs its name in the list and a matching Direct function.
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_STATEMENT_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

// Walks the same list as the registration, so the two cover the same entries. Each gets its
// KX_OCI_NOT_LINKED value, not whatever it held before registration.
void UnregisterDirectOCIStatementRoutines() {
  [[maybe_unused]] TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_UNREGISTER(Name) routines.Name = KX_OCI_NOT_LINKED(Name);
  KX_NET_STATEMENT_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_STATEMENT_ROUTINES

}  // namespace kx
