// Tests of the login entry: the program as the Exec key of a desktop entry takes it, and
// entries for awkward install paths checked by the desktop's own tools.
#include "support/LoginEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Processes.h"

namespace {

using srvsupport::LoginEntryText;

TEST(LoginEntries, RunTheProgramAsTheExecKeyTakesIt) {
    const struct {
        std::string program;
        std::string exec;
        const char* trap;
    } cases[] = {
        {"/usr/bin/tendrel", "Exec=/usr/bin/tendrel autostart\n", "a plain path as it is"},
        {"/opt/my apps/tendrel", "Exec=\"/opt/my apps/tendrel\" autostart\n", "a blank: quoted"},
        {"/opt/$x/tendrel", "Exec=\"/opt/\\\\$x/tendrel\" autostart\n",
         "$ escaped inside the quotes, its backslash doubled for the string escapes"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" autostart\n", "a backslash takes four"},
        {"/opt/100%/tendrel", "Exec=/usr/bin/env /opt/100%%/tendrel autostart\n",
         "% starts a field code, and GLib would look for a program named with %%"},
        {"/opt/a\nb/tendrel", "Exec=\"/opt/a\\nb/tendrel\" autostart\n",
         "a line feed: quoted, as the escape \\n"},
        {"/opt/a\tb\rc/tendrel", "Exec=\"/opt/a\\tb\\rc/tendrel\" autostart\n",
         "a tab and a carriage return: quoted, as escapes"},
    };
    for (const auto& c : cases) {
        const auto text = LoginEntryText(c.program);
        ASSERT_TRUE(text) << c.trap;
        EXPECT_NE(text->find(c.exec), std::string::npos) << c.trap << "\n" << *text;
    }
}

// What a desktop entry cannot hold is refused, and the reason says so.
TEST(LoginEntries, APathNoEntryCanHoldIsRefused) {
    const struct {
        std::string program;
        std::string reason;
    } cases[] = {
        {"/opt/caf\xE9/tendrel", "its path is not UTF-8, which a desktop entry must be"},
        {"/opt/a\x01z/tendrel",
         "its path holds a control character, which a desktop entry cannot hold"},
        {"/opt/a\x7Fz/tendrel",
         "its path holds a control character, which a desktop entry cannot hold"},
    };
    for (const auto& c : cases) {
        const auto text = LoginEntryText(c.program);
        ASSERT_FALSE(text) << c.reason;
        EXPECT_EQ(text.error().code(), EILSEQ);
        EXPECT_EQ(text.error().text(), "cannot name the program in a login entry: " + c.reason);
    }
    EXPECT_TRUE(LoginEntryText("/opt/caf\xC3\xA9/tendrel")) << "UTF-8 beyond ASCII is fine";
}

struct ToolRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program of the system with those arguments and the test's environment.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& outputFile) {
    testsupport::Child child([&] {
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        testsupport::ExecWith(argv.front(), argv);
    });
    const int status = child.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(outputFile)};
}

// The entry that Save writes for programs installed under awkward paths passes
// desktop-file-validate, and `gio launch` runs exactly that program with "autostart"; a
// path that no entry can hold gives no entry and says why.
TEST(LoginEntries, AwkwardInstallPathsGiveEntriesThatTheDesktopRuns) {
    for (const char* tool : {"/usr/bin/desktop-file-validate", "/usr/bin/gio"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is missing (script/bootstrap test installs it)";
        }
    }
    testsupport::TempDir root;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (root / "config").c_str());
    std::filesystem::create_directories(root / "config/tendrel");
    testsupport::WriteFile(root / "config/tendrel/services.ini",
                           "[Svc]\nDisplayName=Svc\nPath=/opt/\nCommand=svc\nArgs=\n"
                           "CDToPath=0\nAutoStart=1\n");
    const std::string entry = srvsupport::LoginEntryPath();
    const std::string ran = root / "ran";
    const std::string dirs[] = {
        "100%",        "my apps 100%",       "x%%y%d",        "line\nbreak",
        "tab\there",   "cr\rhere",           "a$b`c\"d\\e'f", "semi;colon & (paren) #hash",
        "caf\xC3\xA9", "~tilde <less> |bar",
    };
    for (const std::string& dir : dirs) {
        SCOPED_TRACE(dir);
        std::filesystem::remove(entry);
        std::filesystem::remove(ran);
        const std::string program = root / (dir + "/tendrel");
        std::filesystem::create_directories(root / dir);
        testsupport::WriteFile(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" + ran + "'\n",
                               0755);

        ASSERT_TRUE(srvsupport::KeepLoginEntryInStep(program));
        const ToolRun validated =
            RunTool({"/usr/bin/desktop-file-validate", entry}, root / "validate.out");
        EXPECT_EQ(validated.status, 0) << validated.output;
        EXPECT_EQ(validated.output, "");
        const ToolRun launched = RunTool({"/usr/bin/gio", "launch", entry}, root / "gio.out");
        EXPECT_EQ(launched.status, 0) << launched.output;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return testsupport::ReadFileOrEmpty(ran) == program + "|autostart";
        })) << "ran: "
            << testsupport::ReadFileOrEmpty(ran) << "\n"
            << testsupport::ReadFile(entry);
    }

    for (const std::string dir : {"caf\xE9", "bell\a"}) {
        std::filesystem::remove(entry);
        const auto kept = srvsupport::KeepLoginEntryInStep(root / (dir + "/tendrel"));
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().code(), EILSEQ);
        EXPECT_FALSE(testsupport::PathExists(entry));
    }
}

}  // namespace
