// The calling process taken for a child of itself: the fork generation
// (core/KxFork.h) one higher while the object lives, as the child handler
// makes it in a real child, so that what the process opened before counts
// as another process's.  Only the generation moves: no child hook and no
// follow-up runs.
#pragma once

#include "core/KxFork.h"

namespace kx::test {

class TSimulatedChild {
 public:
  TSimulatedChild() { detail::gForkGeneration.fetch_add(1); }
  ~TSimulatedChild() { detail::gForkGeneration.fetch_sub(1); }
  TSimulatedChild(const TSimulatedChild&) = delete;
  TSimulatedChild& operator=(const TSimulatedChild&) = delete;
};

}  // namespace kx::test
