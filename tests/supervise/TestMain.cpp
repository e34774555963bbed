// Entry of the supervisor tests: gives the run a runtime directory (env:) and a state
// directory (the logs) of its own, so that nothing lands in the user's, and takes away any
// TENDREL_TASK, as the launcher does before it starts a supervisor.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

int main(int argc, char** argv) {
    testsupport::SavedArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    const testsupport::TempDir runtime;
    const testsupport::TempDir state;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    ::unsetenv("TENDREL_TASK");
    const int status = RUN_ALL_TESTS();
    // Whatever a test started and left running, with its supervisor.
    testsupport::EndProcessesCarrying("XDG_RUNTIME_DIR=" + runtime.path());
    return status;
}
