// The count of calls of the global operator new in this benchmark program,
// which AllocCounter.cpp replaces; benchmarks read it around their timed
// loops to show (and refuse) allocations per operation.
#pragma once

#include <cstdint>

namespace kx::bench {

uint64_t NewCalls();

}  // namespace kx::bench
