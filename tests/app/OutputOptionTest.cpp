// The window program with --output NAME, as the desktop's notification of a service's end
// starts it: the window opens and the output window of that service opens with it, also
// for a name that the table has no record of.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "supervise/ServiceLife.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers after it.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

// The files that the process holds open, as /proc shows their paths.
std::set<std::string> OpenFilesOf(pid_t pid) {
    std::set<std::string> files;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error) files.insert(target.string());
    }
    return files;
}

// An X server of the test's own (Xvfb) on a display it picks, for the life of the scope.
class VirtualDisplay {
public:
    VirtualDisplay() {
        // Xvfb writes the display's number down the pipe once it takes clients.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) testsupport::Fail("pipe2");
        server_.emplace([&] {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
                ::fcntl(ready[1], F_SETFD, 0) != 0) {
                ::_exit(126);
            }
            testsupport::ExecWith("/usr/bin/Xvfb",
                                  {"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten",
                                   "tcp", "-screen", "0", "1024x768x24"});
        });
        ::close(ready[1]);
        std::string number;
        char c;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    // ":N"; empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    std::optional<testsupport::Child> server_;
    std::string name_;
};

// The names (_NET_WM_NAME, UTF-8) of the top-level windows shown on the display now.
std::set<std::string> ShownWindowNames(Display* display) {
    std::set<std::string> names;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return names;
    }
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            names.emplace(reinterpret_cast<const char*>(data), items);
            XFree(data);
        }
    }
    if (children != nullptr) XFree(children);
    return names;
}

class OutputOption : public ::testing::Test {
protected:
    OutputOption() {
        testsupport::MakeUserDirectories(root_.path());
        testsupport::WriteFile(root_ / "config/tendrel/services.ini",
                               "[Night/Job]\nDisplayName=Night/Job\nPath=/nonexistent/\n"
                               "Command=job\nArgs=\nCDToPath=0\nAutoStart=0\n");
        fs::create_directories(logs_);
    }

    // The window program with those arguments, on the platform `display` names, in the
    // scratch directories.
    testsupport::ProgramRun Window(const std::vector<std::string>& args,
                                   const std::vector<std::string>& display) const {
        std::vector<std::string> argv = {TENDREL_WINDOW};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + root_.path(), "XDG_RUNTIME_DIR=" + (root_ / "run"),
            "XDG_CONFIG_HOME=" + (root_ / "config"), "XDG_STATE_HOME=" + (root_ / "state")};
        env.insert(env.end(), display.begin(), display.end());
        return {.argv = argv, .env = env, .directory = root_.path()};
    }

    // The log of a service, with a line in it.
    std::string WriteLog(const std::string& name) const {
        const std::string log = logs_ + supervision::SafeFileName(name) + ".log";
        testsupport::WriteFile(log, "output of " + name + "\n");
        return log;
    }

    testsupport::TempDir root_{"tendrel-output-option"};
    const std::string logs_ = root_ / "state/tendrel/log/";
};

// The output window follows the service's log from the start, which only it keeps open.
TEST_F(OutputOption, TheOutputWindowFollowsTheLogOfTheNamedService) {
    const struct {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        // A record of the table, whose name becomes a file name of its own.
        {{"--output", "Night/Job"}, "Night/Job"},
        // No record: its log is shown all the same. The name is one of Qt's options, which
        // Qt would take out of the arguments, and an unknown option stands before it.
        {{"--frobnicate", "--output", "-reverse"}, "-reverse"},
        {{"--output=Gone job"}, "Gone job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = WriteLog(c.name);
        const testsupport::StartedProgram window(Window(c.args, {"QT_QPA_PLATFORM=offscreen"}));
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return OpenFilesOf(window.pid()).count(log) != 0;
        })) << testsupport::ReadFileOrEmpty(window.errPath());
        EXPECT_TRUE(testsupport::IsAlive(window.pid()))
            << testsupport::ReadFileOrEmpty(window.errPath());
    }
}

// On a real X server: both windows are shown, the output window by the service's name,
// also for a name with neither a record nor a log.
TEST_F(OutputOption, OnAnXServerBothWindowsAreShown) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb (script/bootstrap test)";
    const VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(server.name().c_str()),
                                                              XCloseDisplay);
    ASSERT_NE(display, nullptr);
    WriteLog("Night/Job");
    for (const std::string& name : {std::string("Night/Job"), std::string("Nobody")}) {
        SCOPED_TRACE(name);
        const testsupport::StartedProgram window(
            Window({"--output", name}, {"DISPLAY=" + server.name(), "QT_QPA_PLATFORM=xcb"}));
        std::set<std::string> names;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            names = ShownWindowNames(display.get());
            return names.count("Tendrel") == 1 && names.count("Output of " + name) == 1;
        })) << testsupport::ReadFileOrEmpty(window.errPath());
    }
}

TEST_F(OutputOption, WithoutANameItSaysSoAndOpensNothing) {
    const testsupport::ProgramOutcome outcome =
        testsupport::RunProgram(Window({"--output"}, {"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.err, "tendrel: --output needs the name of a service\n");
}

}  // namespace
