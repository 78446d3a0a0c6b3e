// The direct-mode routines behind the function table that work on
// statements, binds and defines: prepare, bind, define, execute, fetch,
// describe, implicit results and ROWID text.
//
// Each routine has the calling shape of the call-interface function whose
// entry it fills (OraCallProto.h) and takes every handle it receives as the
// object it stands for (no check), as the routines of OraNetCalls.h do.
// RegisterDirectOCIStatementRoutines stores them in the registration table
// of the direct-mode function table; it runs as part of the routines'
// start-up step.
#pragma once

#include <cstdint>

#include "oracle/call/OraCallProto.h"

namespace kx {

// ---- preparation, binds and defines ----

// The text (in the environment's form) without its trailing characters of
// code 0 to 32 becomes the statement's text, which is then analysed
// (TNetStatement::Prepare: its status).
int32_t DirectOCIStmtPrepare(void* statement, void* errorHandle, const void* text, uint32_t textLength,
                             uint32_t language, uint32_t mode);
// The same on the statement handle *statement (none is allocated) after
// storing the service context in it; OCI_INVALID_HANDLE without one.
int32_t DirectOCIStmtPrepare2(void* serviceContext, void** statement, void* errorHandle, const void* text,
                              uint32_t textLength, const void* key, uint32_t keyLength, uint32_t language,
                              uint32_t mode);
// Stores the service context in the statement, then as DirectOCIStmtPrepare.
int32_t DirectOCIStmtPrepareDirect(void* serviceContext, void* statement, void* errorHandle, const void* text,
                                   uint32_t textLength, uint32_t language, uint32_t mode);
// The statement's bind calls; *bind receives the bind handle.  Status -1
// with ORA-01036 for a name or position no placeholder has.  returnCode
// (may be null) receives per row 0, or 1406 for a value cut to its buffer;
// the mode is not used.
int32_t DirectOCIBindByName(void* statement, void** bind, void* errorHandle, const void* placeholder,
                            int32_t placeholderLength, void* value, int32_t valueSize, uint16_t dataType,
                            void* indicator, uint16_t* length, uint16_t* returnCode, uint32_t maxArrayLength,
                            uint32_t* currentArrayLength, uint32_t mode);
int32_t DirectOCIBindByPos(void* statement, void** bind, void* errorHandle, uint32_t position, void* value,
                           int32_t valueSize, uint16_t dataType, void* indicator, uint16_t* length,
                           uint16_t* returnCode, uint32_t maxArrayLength, uint32_t* currentArrayLength,
                           uint32_t mode);
// The strides of the value, indicator, length and return-code arrays.
int32_t DirectOCIBindArrayOfStruct(void* bind, void* errorHandle, uint32_t valueSkip, uint32_t indicatorSkip,
                                   uint32_t lengthSkip, uint32_t returnCodeSkip);
int32_t DirectOCIBindDynamic(void* bind, void* errorHandle, void* inContext, TOCICallbackInBind inCallback,
                             void* outContext, TOCICallbackOutBind outCallback);
// *define receives the define handle of the 1-based position; status -1
// with ORA-01007 for position 0 or one past the largest select list.
// returnCode as for a bind.
int32_t DirectOCIDefineByPos(void* statement, void** define, void* errorHandle, uint32_t position, void* value,
                             int32_t valueSize, uint16_t dataType, void* indicator, uint16_t* length,
                             uint16_t* returnCode, uint32_t mode);
int32_t DirectOCIDefineArrayOfStruct(void* define, void* errorHandle, uint32_t valueSkip, uint32_t indicatorSkip,
                                     uint32_t lengthSkip, uint32_t returnCodeSkip);
int32_t DirectOCIDefineDynamic(void* define, void* errorHandle, void* context, TOCICallbackDefine callback);
// ---- execution, describe and implicit results

// Stores the service context in the statement (when given); mode bit 0x10
// describes only, else TNetStatement::Execute.
int32_t DirectOCIStmtExecute(void* serviceContext, void* statement, void* errorHandle, uint32_t iterations,
                             uint32_t rowOffset, const void* snapshotIn, void* snapshotOut, uint32_t mode);
// The implicit result at the 0-based index mode, result type 1; OCI_NO_DATA
// past the last.
int32_t DirectOCIStmtGetNextResult(void* statement, void* errorHandle, void** result, uint32_t* resultType,
                                   uint32_t mode);

// ---- fetch and ROWID text

// TNetStatement::Fetch of up to rows rows; the orientation and mode are not
// used.
int32_t DirectOCIStmtFetch(void* statement, void* errorHandle, uint32_t rows, uint16_t orientation, uint32_t mode);
// TNetStatement::FetchOriented; the mode is not used.
int32_t DirectOCIStmtFetch2(void* statement, void* errorHandle, uint32_t rows, uint16_t orientation, int32_t offset,
                            uint32_t mode);
// The ROWID descriptor's text, cut to the buffer less its terminator;
// *bufferLength becomes the bytes written without the terminator.
int32_t DirectOCIRowidToChar(void* rowid, void* buffer, uint16_t* bufferLength, void* errorHandle);

void RegisterDirectOCIStatementRoutines();
void UnregisterDirectOCIStatementRoutines();

}  // namespace kx
