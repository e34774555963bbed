// Runs the window tests inside a QApplication on the offscreen platform, with a runtime
// directory of their own, so that env: (and the record of started tasks in it) is never
// the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string runtime = "/tmp/tendrel-runtime-XXXXXX";
    if (::mkdtemp(runtime.data()) == nullptr) return 2;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(runtime);
    return result;
}
