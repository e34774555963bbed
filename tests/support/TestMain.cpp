// Entry of the support tests: keeps argv for the test that rewrites argv[0] in place, and
// gives the run a runtime directory of its own, so that the record of started tasks that
// ExecuteCmd writes in env: never lands in the user's.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

int main(int argc, char** argv) {
    testsupport::SavedArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    const testsupport::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
