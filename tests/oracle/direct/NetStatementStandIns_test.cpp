// Weak stand-ins for the statement's bind-description, bind-value and
// row-data routines (OraNetBindWire.cpp, OraNetFetch.cpp) so that the
// execution tests link while those files are built elsewhere.  Each raises:
// the execution tests never reach them.  The library's own definitions
// replace these once they are linked in; this file then goes.
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {

[[gnu::weak]] void TNetStatement::WriteParamMetadata(TNetParamDescriptor&) {
  AssertionFailure("NetStatementStandIns");
}

[[gnu::weak]] void TNetStatement::WriteBindRow(TNetBindRefs&) { AssertionFailure("NetStatementStandIns"); }

[[gnu::weak]] void TNetStatement::ReadRow(const TBytes*) { AssertionFailure("NetStatementStandIns"); }

[[gnu::weak]] void TNetStatement::ReadOutBinds(TNetBindRefs&) { AssertionFailure("NetStatementStandIns"); }

}  // namespace kx
