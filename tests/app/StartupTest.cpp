// The program as a user starts it: from any directory, it works on the live table in env:,
// seeded from the permanent one, and it refuses a live directory it cannot trust.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WaitUntil;

// The program (the built one unless told), started from `cwd` with scratch XDG
// directories; its standard error goes to a pipe. Ended and reaped with the object.
class Program {
public:
    Program(const fs::path& root, const fs::path& cwd, const fs::path& binary = TENDREL_BINARY) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "HOME=" + root.string(),
            "QT_QPA_PLATFORM=offscreen",
            "PATH=/usr/bin:/bin",
        };
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        stderr_ = fds[0];
    }
    ~Program() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(stderr_);
    }
    pid_t pid() const { return pid_; }
    fs::path Cwd() const {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", error);
    }
    // Reads standard error until it holds a whole line.
    std::string FirstErrorLine() const {
        std::string text;
        char c;
        while (::read(stderr_, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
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
    const std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" +
                                TENDREL_BUILD_TREE + "' --prefix '" + prefix.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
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
