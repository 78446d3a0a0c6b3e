#include "core/KxStartup.h"

#include <vector>

namespace kx {

namespace {

std::vector<const TStartupStep*> gStarted;
bool gRunning = false;

}  // namespace

void RunStartup(std::initializer_list<std::span<const TStartupStep>> tables) {
  if (gRunning) return;
  gRunning = true;
  try {
    for (auto table : tables)
      for (const TStartupStep& step : table) {
        if (step.Startup) step.Startup();
        gStarted.push_back(&step);
      }
  } catch (...) {
    RunShutdown();
    throw;
  }
}

void RunShutdown() noexcept {
  while (!gStarted.empty()) {
    const TStartupStep* step = gStarted.back();
    gStarted.pop_back();
    if (!step->Shutdown) continue;
    try {
      step->Shutdown();
    } catch (...) {
      // Nobody is left to report to (the interpreter is exiting, or a
      // start-up failure is already propagating); the other steps still
      // give back what they hold.
    }
  }
  gRunning = false;
}

bool LibraryStarted() { return gRunning; }

}  // namespace kx
