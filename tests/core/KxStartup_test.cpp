// The start-up runner: steps start in table order and shut down in reverse,
// a step that raises while shutting down does not stop the others (the
// module's shut-down runs from the interpreter's exit, where nothing may
// unwind), and a failed start-up undoes what it started.
#include "core/KxStartup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

std::vector<std::string> gStepLog;

std::string StepLog() {
  std::string out;
  for (const std::string& entry : gStepLog) out += (out.empty() ? "" : " ") + entry;
  return out;
}

// The library's own steps are stopped for each test and started again after.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    RunShutdown();
    gStepLog.clear();
  }
  void TearDown() override {
    RunShutdown();
    RunStartup({CoreStartupSteps()});
  }
};

static_assert(noexcept(RunShutdown()));

const TStartupStep kSteps[] = {
    {"a", [] { gStepLog.push_back("+a"); }, [] { gStepLog.push_back("-a"); }},
    {"b", [] { gStepLog.push_back("+b"); },
     [] {
       gStepLog.push_back("-b");
       throw std::runtime_error("b");
     }},
    {"c", [] { gStepLog.push_back("+c"); }, nullptr},
    {"d", [] { gStepLog.push_back("+d"); },
     [] {
       gStepLog.push_back("-d");
       throw 4;  // not even a std::exception
     }},
};
const TStartupStep kMoreSteps[] = {
    {"e", [] { gStepLog.push_back("+e"); }, [] { gStepLog.push_back("-e"); }},
};

TEST_F(Startup, ShutdownRunsEveryStepPastOnesThatRaise) {
  RunStartup({kSteps, kMoreSteps});
  EXPECT_TRUE(LibraryStarted());
  EXPECT_EQ(StepLog(), "+a +b +c +d +e");
  gStepLog.clear();
  EXPECT_NO_THROW(RunShutdown());
  EXPECT_EQ(StepLog(), "-e -d -b -a");
  EXPECT_FALSE(LibraryStarted());
  gStepLog.clear();
  RunShutdown();  // nothing left to shut down
  EXPECT_EQ(StepLog(), "");
}

TEST_F(Startup, FailedStartupUndoesWhatStartedAndRaisesItsOwnError) {
  const TStartupStep failing[] = {
      {"f", [] { throw std::runtime_error("f failed"); }, [] { gStepLog.push_back("-f"); }},
  };
  try {
    RunStartup({kSteps, failing, kMoreSteps});
    ADD_FAILURE() << "RunStartup did not raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "f failed");
  }
  EXPECT_EQ(StepLog(), "+a +b +c +d -d -b -a");
  EXPECT_FALSE(LibraryStarted());
}

TEST_F(Startup, SecondStartupWithoutShutdownDoesNothing) {
  RunStartup({kMoreSteps});
  RunStartup({kMoreSteps});
  EXPECT_EQ(StepLog(), "+e");
}

}  // namespace
}  // namespace kx
