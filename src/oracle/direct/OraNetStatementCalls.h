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

void RegisterDirectOCIStatementRoutines();
void UnregisterDirectOCIStatementRoutines();

}  // namespace kx
