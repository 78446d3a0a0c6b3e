// The library's start-up and shut-down steps.
//
// Each subsystem lists its steps, in the order they must run, in one table
// returned by its <Subsystem>StartupSteps() function.  The module (and each
// test program) runs the tables of the subsystems it uses, lowest subsystem
// first, through RunStartup; RunShutdown runs every step that started, in
// reverse.  There are no static initialisers with side effects elsewhere.
// Start-up and shut-down run on one thread, before and after all other use.
#pragma once

#include <initializer_list>
#include <span>

namespace kx {

struct TStartupStep {
  const char* Name;
  void (*Startup)();
  void (*Shutdown)();  // may be null
};

std::span<const TStartupStep> CoreStartupSteps();

// Runs the steps of the given tables in order, once per process (a second
// call without a shut-down in between does nothing).  When a step raises, the
// steps already run are shut down in reverse and its exception propagates.
void RunStartup(std::initializer_list<std::span<const TStartupStep>> tables);
// Shuts down every step that started, last first.  Never throws: a step that
// raises is passed over and the steps before it still run.
void RunShutdown() noexcept;
bool LibraryStarted();

}  // namespace kx
