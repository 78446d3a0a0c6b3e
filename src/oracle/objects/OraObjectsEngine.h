// Registration of the object layer with the Oracle engine (start-up step of
// this library).
#pragma once

namespace kx {

void RegisterOraObjectLayer();
void UnregisterOraObjectLayer();

}  // namespace kx
