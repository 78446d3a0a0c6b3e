// Counts the calls of the global operator new in the oracall benchmarks.
//
// NewCounter.cpp replaces the global allocation functions of the whole
// benchmark program (one replacement per program), so every benchmark of the
// folder can check that its timed loop allocates nothing.  The count is
// atomic; reading it is thread-safe.
#pragma once

#include <cstdint>

namespace kx::bench {

// operator new calls since the program started.
uint64_t NewCalls();

}  // namespace kx::bench
