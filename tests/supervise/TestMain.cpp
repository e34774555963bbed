// Entry of the supervisor tests: in a session of their own (tests/common/IsolatedTests.h),
// so that nothing lands in the user's, and without TENDREL_TASK, as the launcher takes it
// away before it starts a supervisor.
#include "tests/common/IsolatedTests.h"

int main(int argc, char** argv) {
    return testsupport::RunIsolatedTests(argc, argv, {"TENDREL_TASK"});
}
