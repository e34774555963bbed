// The manual page tendrel(1) as man shows it: rendered without a warning, and telling every
// command, option and exit status that the program's help tells, the files and the
// environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Programs.h"

namespace {

// The words a help text lists as commands and options: the first word of each line indented
// by two blanks under "Commands:" and "Options:" ("-n, --lines N" gives -n and --lines).
std::vector<std::string> ListedInHelp(const std::string& help) {
    std::vector<std::string> words;
    bool listing = false;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        const std::string line = help.substr(start, end - start);
        start = end == std::string::npos ? help.size() : end + 1;
        if (line == "Commands:" || line == "Options:") {
            listing = true;
        } else if (line.empty()) {
            listing = false;
        } else if (listing && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            std::size_t at = 2;
            for (;;) {
                const std::size_t stop = line.find_first_of(" ,", at);
                words.push_back(line.substr(at, stop - at));
                if (stop == std::string::npos || line.compare(stop, 2, ", ") != 0) break;
                at = stop + 2;
            }
        }
    }
    return words;
}

class Manual : public ::testing::Test {
protected:
    // The page as man renders it for a terminal 80 columns wide, as plain text.
    testsupport::ProgramOutcome Render() const {
        return testsupport::RunProgram(
            {.argv = {"man", "--warnings", "-E", "UTF-8", "-l", TENDREL_MANUAL_PAGE},
             .env = {"PATH=/usr/bin:/bin", "MANWIDTH=80", "HOME=" + dir_.path()},
             .directory = dir_.path()});
    }

    testsupport::TempDir dir_;
};

TEST_F(Manual, RendersWithoutWarnings) {
    const testsupport::ProgramOutcome page = Render();
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.err, "");
    EXPECT_NE(page.out.find("TENDREL(1)"), std::string::npos) << page.out;
}

TEST_F(Manual, TellsWhatTheHelpTellsTheFilesAndTheEnvironment) {
    const testsupport::ProgramOutcome help =
        testsupport::RunProgram({.argv = {TENDREL_BINARY, "--help"},
                                 .env = {"PATH=/usr/bin:/bin"},
                                 .directory = dir_.path()});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> wanted = ListedInHelp(help.out);
    // The parse found the lists: a command and an option of each kind.
    for (const char* known :
         {"list", "set", "disable", "--json", "-n", "--lines", "--no-wait", "--version"}) {
        EXPECT_NE(std::find(wanted.begin(), wanted.end(), known), wanted.end()) << known;
    }
    for (const char* more :
         {"EXIT STATUS", "FILES", "ENVIRONMENT", "WINDOW OPTIONS", "-platform", "-stylesheet",
          "services.ini", "started-tasks", "ends/", "tendrel-autostart.desktop",
          ".local/state/tendrel/log/", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
          "HOME", "DBUS_SESSION_BUS_ADDRESS", "PATH"}) {
        wanted.push_back(more);
    }
    const testsupport::ProgramOutcome page = Render();
    ASSERT_EQ(page.status, 0) << page.err;
    for (const std::string& word : wanted) {
        EXPECT_NE(page.out.find(word), std::string::npos) << word;
    }
    // Every exit status of the help, each as an entry of its own in the page's list.
    const std::size_t statuses = page.out.find("EXIT STATUS");
    ASSERT_NE(statuses, std::string::npos);
    for (const char* status :
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "64", "69"}) {
        EXPECT_TRUE(help.out.find(std::string(" ") + status + " ") != std::string::npos ||
                    help.out.find(std::string("\n") + status + " ") != std::string::npos)
            << status;
        EXPECT_NE(page.out.find(std::string("\n       ") + status + " ", statuses),
                  std::string::npos)
            << status;
    }
}

}  // namespace
