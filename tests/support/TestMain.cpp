// Entry of the support tests: keeps argv for the test that rewrites argv[0] in place, and
// gives the run a runtime directory (env:) and a state directory (the services' logs) of its
// own, so that what ExecuteCmd and its supervisors write never lands in the user's, and no
// session bus, so that the desktop is not told of the test services' ends.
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
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const int status = RUN_ALL_TESTS();
    // Whatever a test started and left running, with its supervisor.
    testsupport::EndProcessesCarrying("XDG_RUNTIME_DIR=" + runtime.path());
    return status;
}
