// Runs the window tests inside a QApplication on the offscreen platform, with a runtime
// directory of their own, so that env: (and the record of started tasks in it) is never
// the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <QApplication>

#include "tests/common/Files.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const testsupport::TempDir runtime("tendrel-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
