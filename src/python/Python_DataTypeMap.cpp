#include "python/Python_Module.h"

namespace kx::python {

void RegisterPythonConverters() {}

}  // namespace kx::python
