// The version of the client a stand-in library imitates: the one unit
// compiled once per library, KX_STANDIN_CLIENT giving the five numbers.
#include "DirectStandIn.h"

#ifndef KX_STANDIN_CLIENT
#error KX_STANDIN_CLIENT must give the five numbers of the imitated client version
#endif

namespace kx::standin {

const int32_t kClientVersion[5] = {KX_STANDIN_CLIENT};

}  // namespace kx::standin
