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

// ---- execution, describe and implicit results

// Stores the service context in the statement (when given); mode bit 0x10
// describes only, else TNetStatement::Execute.
int32_t DirectOCIStmtExecute(void* serviceContext, void* statement, void* errorHandle, uint32_t iterations,
                             uint32_t rowOffset, const void* snapshotIn, void* snapshotOut, uint32_t mode);
// The implicit result at the 0-based index mode, result type 1; OCI_NO_DATA
// past the last.
int32_t DirectOCIStmtGetNextResult(void* statement, void* errorHandle, void** result, uint32_t* resultType,
                                   uint32_t mode);

void RegisterDirectOCIStatementRoutines();
void UnregisterDirectOCIStatementRoutines();

}  // namespace kx
