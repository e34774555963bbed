// A test binary's run in a session of its own.
#include "tests/common/IsolatedTests.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace testsupport {

int RunIsolatedTests(int& argc, char** argv, const std::vector<std::string>& unset,
                     const std::function<int()>& run) {
    SavedArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    const TempDir runtime("tendrel-runtime");
    const TempDir state("tendrel-state");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    for (const std::string& name : unset) ::unsetenv(name.c_str());
    const int status = run ? run() : RUN_ALL_TESTS();
    // Whatever a test started and left running, with its supervisor.
    EndProcessesCarrying("XDG_RUNTIME_DIR=" + runtime.path());
    return status;
}

}  // namespace testsupport
