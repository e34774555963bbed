// The program as a user starts it: from any directory, it works on the live table in env:,
// seeded from the permanent one, and it refuses a live directory it cannot trust.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WaitUntil;

// The program (the built one unless told), started from `cwd` with scratch XDG
// directories. Ended and reaped with the object.
class Program {
public:
    Program(const fs::path& root, const fs::path& cwd, const fs::path& binary = TENDREL_BINARY)
        : program_(
              {.argv = {binary},
               .env = {"XDG_RUNTIME_DIR=" + (root / "run").string(),
                       "XDG_CONFIG_HOME=" + (root / "config").string(), "HOME=" + root.string(),
                       "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"},
               .directory = cwd}) {}
    pid_t pid() const { return program_.pid(); }
    fs::path Cwd() const {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid()) + "/cwd", error);
    }
    // Waits until standard error holds a whole line, or the program has ended, and gives
    // that line.
    std::string FirstErrorLine() const {
        std::string text;
        WaitUntil([&] {
            const bool running = testsupport::IsAlive(pid());
            text = testsupport::ReadFileOrEmpty(program_.errPath());
            return text.find('\n') != std::string::npos || !running;
        });
        return text.substr(0, text.find('\n'));
    }

private:
    testsupport::StartedProgram program_;
};

class Startup : public ::testing::Test {
protected:
    Startup() {
        testsupport::MakeUserDirectories(root_.string());
        fs::create_directories(root_ / "start");
        testsupport::WriteFile(root_ / "start/services.ini", "[Decoy]\n");
        testsupport::WriteFile(root_ / "config/tendrel/services.ini", "[Kept]\nCommand=k\n");
    }

private:
    testsupport::TempDir tmp_{"tendrel-start"};

protected:
    fs::path root_ = tmp_.path();
};

TEST_F(Startup, FromAnotherDirectoryItOpensThePermanentTableInTheLiveDirectory) {
    const Program program(root_, root_ / "start");
    const fs::path live = root_ / "run/tendrel";
    ASSERT_TRUE(WaitUntil([&] { return program.Cwd() == live; }));
    EXPECT_EQ(ReadFile(live / "services.ini"), "[Kept]\nCommand=k\n");
    EXPECT_EQ(ReadFile(root_ / "start/services.ini"), "[Decoy]\n");
    EXPECT_EQ(fs::status(live).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Startup, APlantedLinkIsRefusedAndNothingIsTouched) {
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "run/tendrel");
    const Program program(root_, root_ / "start");
    EXPECT_EQ(program.FirstErrorLine(),
              "tendrel: cannot use " + (root_ / "run/tendrel").string() +
                  " as the live service directory: it is a symbolic link");
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    EXPECT_EQ(program.Cwd(), root_ / "start");
}

// Installed, the program runs the window program of its own installation, and says so when
// it is gone.
TEST_F(Startup, InstalledTheWindowIsTheWindowProgramOfTheInstallation) {
    const fs::path prefix = root_ / "prefix";
    const testsupport::ProgramOutcome install = testsupport::RunProgram(
        {.argv = {CMAKE_COMMAND, "--install", TENDREL_BUILD_TREE, "--prefix", prefix.string()},
         .inheritEnv = true});
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path live = root_ / "run/tendrel";
    {
        const Program program(root_, root_ / "start", prefix / "bin/tendrel");
        ASSERT_TRUE(WaitUntil([&] { return program.Cwd() == live; }));
    }

    fs::remove(prefix / "libexec/tendrel/tendrel-window");
    const Program program(root_, root_ / "start", prefix / "bin/tendrel");
    EXPECT_EQ(program.FirstErrorLine().rfind("tendrel: cannot find the window program: ", 0), 0u);
}

}  // namespace
