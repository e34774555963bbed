// Entry of the support tests: in a session of their own (tests/common/IsolatedTests.h),
// so that what ExecuteCmd and its supervisors write never lands in the user's, and with no
// session bus, so that the desktop is not told of the test services' ends. SavedArgv keeps
// argv for the test that rewrites argv[0] in place.
#include "tests/common/IsolatedTests.h"

int main(int argc, char** argv) {
    return testsupport::RunIsolatedTests(argc, argv, {"DBUS_SESSION_BUS_ADDRESS"});
}
