// Runs the window tests inside a QApplication on the offscreen platform, in a session of
// their own (tests/common/IsolatedTests.h), so that neither the runtime directory (env:)
// nor the state directory (the services' logs) is ever the user's, and with no session bus,
// so that the desktop is not told of the test services' ends.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/common/IsolatedTests.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return testsupport::RunIsolatedTests(argc, argv, {"DBUS_SESSION_BUS_ADDRESS"}, [&] {
        QApplication application(argc, argv);
        return RUN_ALL_TESTS();
    });
}
