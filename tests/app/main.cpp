// Runs the window tests inside a QApplication on the offscreen platform, with a runtime
// directory (env:) and a state directory (the services' logs) of their own, so that neither
// is ever the user's, and no session bus, so that the desktop is not told of the test
// services' ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <QApplication>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const testsupport::TempDir runtime("tendrel-runtime");
    const testsupport::TempDir state("tendrel-state");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Whatever a test started and left running, with its supervisor.
    testsupport::EndProcessesCarrying("XDG_RUNTIME_DIR=" + runtime.path());
    return status;
}
