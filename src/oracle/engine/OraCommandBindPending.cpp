// Binding is not part of this build: a command with parameters is refused.
#include "engine/KxTransaction.h"
#include "oracle/engine/OraCommand.h"

namespace kx {

void TOCICommand::BindParams() {
  if (FParams.Count() > 0) RaiseError(SOperationNotSupported);
}

}  // namespace kx
