// The window program as a user starts it, on the offscreen platform and on a real X server
// (Xvfb): every Qt plugin it loads comes from a package that script/bootstrap installs for
// running the program, so that a plugin missing from a fresh machine fails here and not
// first on a user's desktop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Programs.h"
#include "tests/package/Bootstrap.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Qt plugins mapped into the process: the paths of its maps below a "plugins" folder
// of Qt 6.
std::set<std::string> LoadedPlugins(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> plugins;
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string file = line.substr(path);
        if (file.find("/qt6/plugins/") != std::string::npos) plugins.insert(file);
    }
    return plugins;
}

bool HoldsPluginOf(const std::set<std::string>& plugins, const std::string& kind) {
    for (const std::string& p : plugins) {
        if (p.find("/plugins/" + kind + "/") != std::string::npos) return true;
    }
    return false;
}

class WindowPlugins : public ::testing::Test {
protected:
    WindowPlugins() {
        testsupport::MakeUserDirectories(root_.path());
        testsupport::WriteFile(root_ / "config/tendrel/services.ini",
                               "[Svc]\nDisplayName=Svc\nPath=/nonexistent/\nCommand=x\nArgs=\n"
                               "CDToPath=0\nAutoStart=0\n");
    }

    std::vector<std::string> Environment() const {
        return {"PATH=/usr/bin:/bin", "HOME=" + root_.path(), "XDG_RUNTIME_DIR=" + (root_ / "run"),
                "XDG_CONFIG_HOME=" + (root_ / "config")};
    }

    // Starts the window with the `display` variables added to the environment and returns the
    // plugins it has loaded once it has shown itself: the platform plugin and, where `wanted` names
    // more kinds, those too, and nothing new for a second after.
    std::set<std::string> PluginsOfTheWindow(const std::vector<std::string>& display,
                                             const std::vector<std::string>& wanted) const {
        std::vector<std::string> env = Environment();
        env.insert(env.end(), display.begin(), display.end());
        const testsupport::StartedProgram window(
            {.argv = {TENDREL_BINARY}, .env = env, .inheritEnv = true});
        const std::string err = window.errPath();
        std::set<std::string> plugins;
        const auto ready = [&] {
            if (!HoldsPluginOf(plugins, "platforms")) return false;
            for (const std::string& kind : wanted) {
                if (!HoldsPluginOf(plugins, kind)) return false;
            }
            return true;
        };
        auto unchangedSince = std::chrono::steady_clock::now();
        const bool settled = testsupport::WaitUntil(
            [&] {
                const std::set<std::string> now = LoadedPlugins(window.pid());
                if (now != plugins) {
                    plugins = now;
                    unchangedSince = std::chrono::steady_clock::now();
                }
                return ready() && std::chrono::steady_clock::now() - unchangedSince > 1s;
            },
            30s);
        EXPECT_TRUE(settled) << "the window loaded only:\n"
                             <<
            [&] {
                std::string all;
                for (const std::string& p : plugins) all += p + "\n";
                return all;
            }() << testsupport::ReadFileOrEmpty(err);
        EXPECT_TRUE(testsupport::IsAlive(window.pid())) << testsupport::ReadFileOrEmpty(err);
        return plugins;
    }

    // Each plugin's package, found by dpkg, is one that bootstrap installs.
    void ExpectInstalledByBootstrap(const std::set<std::string>& plugins) const {
        const std::set<std::string> run = testsupport::BootstrapGroup("run", root_.path());
        ASSERT_FALSE(run.empty());
        for (const std::string& plugin : plugins) {
            const testsupport::ProgramOutcome owner = testsupport::RunProgram(
                {.argv = {"dpkg", "-S", plugin}, .env = Environment(), .directory = root_.path()});
            ASSERT_EQ(owner.status, 0) << plugin << " belongs to no package: " << owner.err;
            // "libqt6gui6:amd64: /usr/lib/.../libqxcb.so"
            const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
            EXPECT_EQ(run.count(package), 1u)
                << plugin << " comes from " << package << ", which script/bootstrap run leaves out";
        }
    }

    testsupport::TempDir root_{"tendrel-plugins"};
};

TEST_F(WindowPlugins, OffscreenLoadsOnlyWhatBootstrapInstalls) {
    const std::set<std::string> plugins = PluginsOfTheWindow({"QT_QPA_PLATFORM=offscreen"}, {});
    ExpectInstalledByBootstrap(plugins);
}

// On X11, as on a user's desktop: the xcb platform and the SVG icon engine that draws
// Tendrel's icon, among whatever else it loads.
TEST_F(WindowPlugins, X11LoadsOnlyWhatBootstrapInstalls) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb (script/bootstrap test)";
    // Xvfb picks a free display and writes its number down the pipe once it takes clients.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testsupport::Child server([&] {
        ::close(ready[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        testsupport::ExecWith("/usr/bin/Xvfb", {"Xvfb", "-displayfd", std::to_string(ready[1]),
                                                "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    });
    ::close(ready[1]);
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";

    const std::set<std::string> plugins =
        PluginsOfTheWindow({"DISPLAY=:" + number, "QT_QPA_PLATFORM=xcb"}, {"iconengines"});
    EXPECT_TRUE(std::any_of(plugins.begin(), plugins.end(), [](const std::string& p) {
        return p.ends_with("/platforms/libqxcb.so");
    }));
    ExpectInstalledByBootstrap(plugins);
}

}  // namespace
