// The shell completions of completion/ with the real program on a real table in scratch
// XDG directories: what bash's completion function and fish's completions offer for a
// line, and, in interactive bash, zsh and fish on a terminal, a name with blanks, quotes or
// other special characters completed with Tab and given to the program as it is.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "servicetable/ServiceDetails.h"
#include "servicetable/ServiceRecord.h"
#include "tests/common/Files.h"
#include "tests/common/Programs.h"

namespace {

namespace fs = std::filesystem;

const std::string kCompletions = TENDREL_SOURCE_DIR "/completion";

// The services of every test, named to trip a completion that quotes badly.
const std::vector<std::string> kNames = {
    "Winter Sleep", "Bob's \"Job\"", "Cost $HOME", "Web:8080", "Back\\slash", "Ticker",
};

// The lines of a text, or its NUL-separated items.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// Every key of a record with its "=", as set takes it.
std::vector<std::string> KeysOffered() {
    std::vector<std::string> keys;
    for (const servicetable::RecordKey key : servicetable::kAllRecordKeys) {
        keys.push_back(std::string(servicetable::RecordKeyName(key)) + "=");
    }
    return keys;
}

// The words of Restart and of Notify, as the program reads them, each after `prefix`.
std::vector<std::string> RestartWords(const std::string& prefix) {
    std::vector<std::string> words;
    for (const auto policy :
         {servicetable::RestartPolicy::No, servicetable::RestartPolicy::OnFailure,
          servicetable::RestartPolicy::Always}) {
        words.push_back(prefix + std::string(servicetable::RestartWord(policy)));
    }
    return words;
}
std::vector<std::string> NotifyWords(const std::string& prefix) {
    std::vector<std::string> words;
    for (const auto policy :
         {servicetable::NotifyPolicy::Failure, servicetable::NotifyPolicy::Always,
          servicetable::NotifyPolicy::Never}) {
        words.push_back(prefix + std::string(servicetable::NotifyWord(policy)));
    }
    return words;
}

// The first path of PATH's usual directories that holds the program; empty when none does.
std::string Installed(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        if (::access((dir + program).c_str(), X_OK) == 0) return dir + program;
    }
    return {};
}

class Completion : public ::testing::Test {
protected:
    Completion() {
        testsupport::MakeUserDirectories(root_.path());
        fs::create_directories(root_ / "svc/bin");
        fs::create_directories(root_ / "svc/bare");
        std::string table;
        for (const std::string& name : kNames) {
            table += "[" + name + "]\nDisplayName=" + name +
                     "\nPath=/nonexistent/\nCommand=x\nArgs=\nCDToPath=0\nAutoStart=0\n\n";
        }
        testsupport::WriteFile(root_ / "config/tendrel/services.ini", table);
    }

    // The environment of the shells: the scratch directories, and the program under test
    // first in PATH.
    std::vector<std::string> Environment() const {
        return {
            "XDG_RUNTIME_DIR=" + (root_ / "run"),
            "XDG_CONFIG_HOME=" + (root_ / "config"),
            "XDG_DATA_HOME=" + (root_ / "data"),
            "XDG_STATE_HOME=" + (root_ / "state"),
            "HOME=" + root_.path(),
            "PATH=" + fs::path(TENDREL_BINARY).parent_path().string() + ":/usr/bin:/bin",
            "TERM=xterm",
        };
    }

    // What bash's completion function offers for the line, the cursor at its end, with
    // COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD set as bash sets them (the function
    // splits COMP_LINE itself).
    std::vector<std::string> BashOffers(const std::string& line) const {
        const testsupport::ProgramOutcome o = testsupport::RunProgram(
            {.argv = {"bash", "--norc", "--noprofile", "-c",
                      "source \"$1\" || exit 1\n"
                      "COMP_LINE=$2 COMP_POINT=${#2}\n"
                      "read -ra COMP_WORDS <<<\"$2\"\n"
                      "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
                      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                      "_tendrel tendrel \"${COMP_WORDS[-1]}\" \"${COMP_WORDS[-2]}\"\n"
                      "for offer in \"${COMPREPLY[@]}\"; do printf '%s\\0' \"$offer\"; done",
                      "bash", kCompletions + "/tendrel.bash", line},
             .env = Environment(),
             .directory = root_.path()});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "") << line;
        return Sorted(Split(o.out, '\0'));
    }

    // What fish's completions offer for the line: the candidates without their
    // descriptions.
    std::vector<std::string> FishOffers(const std::string& line) const {
        const testsupport::ProgramOutcome o = testsupport::RunProgram(
            {.argv = {"fish", "--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                      kCompletions + "/tendrel.fish", line},
             .env = Environment(),
             .directory = root_.path()});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "") << line;
        std::vector<std::string> offered;
        for (const std::string& candidate : Split(o.out, '\n')) {
            offered.push_back(candidate.substr(0, candidate.find('\t')));
        }
        return Sorted(offered);
    }

    testsupport::TempDir root_;
};

TEST_F(Completion, BashRegistersItsFunction) {
    const testsupport::ProgramOutcome o = testsupport::RunProgram(
        {.argv = {"bash", "--norc", "--noprofile", "-c", "source \"$1\" && complete -p tendrel",
                  "bash", kCompletions + "/tendrel.bash"},
         .env = Environment(),
         .directory = root_.path()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "complete -F _tendrel tendrel\n");
}

// Each offer is what readline puts in place of its part of the word: with backslashes
// where no quote is open, inside the quote that is open otherwise (readline closes it), and
// after the last ":" or "=" of the word, where readline begins the part it replaces.
TEST_F(Completion, BashOffersCommandsOptionsKeysAndNamesQuotedForTheLine) {
    const std::string dirs = root_ / "svc/b";
    std::vector<std::string> commands;
    for (const cli::Command& command : cli::Commands()) commands.emplace_back(command.name);
    const struct {
        std::string line;
        std::vector<std::string> offered;
    } cases[] = {
        {"tendrel ", commands},
        {"tendrel st", {"start", "status", "stop"}},
        {"tendrel status ",
         {"Back\\\\slash", "Bob\\'s\\ \\\"Job\\\"", "Cost\\ \\$HOME", "Ticker", "Web:8080",
          "Winter\\ Sleep"}},
        {"tendrel status Wi", {"Winter\\ Sleep"}},
        {"tendrel status Winter\\ S", {"Winter\\ Sleep"}},
        {"tendrel status \"Wi", {"Winter Sleep"}},
        {"tendrel status \"Bo", {"Bob's \\\"Job\\\""}},
        {"tendrel status 'Bo", {"Bob'\\''s \"Job\""}},
        {"tendrel status \"Co", {"Cost \\$HOME"}},
        {"tendrel status Web:", {"8080"}},
        {"tendrel status Web", {"Web:8080"}},
        {"tendrel --json status Ti", {"Ticker"}},
        {"tendrel log -n 5 Ti", {"Ticker"}},
        {"tendrel log -n ", {}},
        {"tendrel status Ticker ", {}},
        {"tendrel status Nobody", {}},
        {"tendrel set Wi", {"Winter\\ Sleep"}},
        {"tendrel set Ticker ", KeysOffered()},
        {"tendrel set Ticker A", {"Args=", "AutoStart="}},
        {"tendrel set Ticker Restart=", RestartWords("")},
        {"tendrel set Ticker notify=", NotifyWords("")},
        {"tendrel set Ticker WorkDir=" + dirs, {(root_ / "svc/bare/"), (root_ / "svc/bin/")}},
        {"tendrel set Ticker StopTimeout=", {}},
        {"tendrel stop --", {"--help", "--help-all", "--no-wait", "--version"}},
        {"tendrel status --", {"--help", "--help-all", "--version"}},
        {"tendrel set Ticker Args=x A", {"Args=", "AutoStart="}},
        {"tendrel set Ticker AutoStart=", {"0", "1"}},
        {"tendrel set Ticker Path=" + dirs, {(root_ / "svc/bare/"), (root_ / "svc/bin/")}},
        {"tendrel list --", {"--help", "--help-all", "--json", "--names", "--version"}},
        {"tendrel log --", {"--follow", "--help", "--help-all", "--lines", "--version"}},
        {"tendrel --v", {"--version"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BashOffers(c.line), Sorted(c.offered)) << c.line;
    }
}

TEST_F(Completion, FishOffersCommandsOptionsKeysAndNames) {
    if (Installed("fish").empty()) GTEST_SKIP() << "fish is not installed";
    std::vector<std::string> names(kNames);
    std::vector<std::string> commands;
    for (const cli::Command& command : cli::Commands()) commands.emplace_back(command.name);
    const struct {
        std::string line;
        std::vector<std::string> offered;
    } cases[] = {
        {"tendrel ", commands},
        {"tendrel st", {"start", "status", "stop"}},
        {"tendrel status ", names},
        {"tendrel status W", {"Web:8080", "Winter Sleep"}},
        {"tendrel stop 'Bo", {"Bob's \"Job\""}},
        {"tendrel log -n 5 Ti", {"Ticker"}},
        {"tendrel status Ticker ", {}},
        {"tendrel set Ticker A", {"Args=", "AutoStart="}},
        {"tendrel set Ticker autostart=", {"autostart=0", "autostart=1"}},
        {"tendrel set Ticker ", KeysOffered()},
        {"tendrel set Ticker restart=", RestartWords("restart=")},
        {"tendrel set Ticker Notify=", NotifyWords("Notify=")},
        {"tendrel stop --n", {"--no-wait"}},
        {"tendrel list --n", {"--names"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FishOffers(c.line), Sorted(c.offered)) << c.line;
    }
}

// As a person uses it: a shell on a terminal, a name begun and completed with Tab (also
// inside an open quote), Enter, and the program finds the service of that name.
TEST_F(Completion, TabCompletesNamesThatReachTheProgramExactly) {
    // Each shell's prompt is "ready> ", written so that the line that sets it, as the
    // terminal shows it, does not show the prompt itself.
    const struct {
        const char* shell;
        std::vector<std::string> argv;
        std::string setup;
    } shells[] = {
        {"bash",
         {"bash", "--norc", "--noprofile", "-i"},
         "PS1='rea''dy> '; source '" + kCompletions + "/tendrel.bash'\r"},
        {"zsh",
         {"zsh", "-f", "-i"},
         "PS1='rea''dy> '; fpath=('" + kCompletions +
             "' $fpath); autoload -Uz compinit; compinit -u -D\r"},
        {"fish",
         {"fish", "--no-config", "-i"},
         // Suggestions from history would show a name before Tab completes it.
         "function fish_prompt; printf '%s%s> ' rea dy; end; set -g "
         "fish_autosuggestion_enabled 0; source '" +
             kCompletions + "/tendrel.fish'\r"},
    };
    const std::string prompt = "ready> ";
    // Each line is typed in steps, each ended by Tab; once the part that was not typed shows,
    // the next step follows, then Enter.
    const struct {
        std::vector<std::pair<std::string, std::string>> steps;  // keys, then what shows
        std::string name;
    } cases[] = {
        {{{"tendrel status Wi\t", "Sleep"}}, "Winter Sleep"},
        {{{"tendrel status \"Wi\t", "Sleep"}}, "Winter Sleep"},
        {{{"tendrel status Bo\t", "Job"}}, "Bob's \"Job\""},
        {{{"tendrel status 'Bo\t", "Job"}}, "Bob's \"Job\""},
        {{{"tendrel status Co\t", "HOME"}}, "Cost $HOME"},
        {{{"tendrel status Web\t", "8080"}}, "Web:8080"},
        {{{"tendrel status Ba\t", "slash"}}, "Back\\slash"},
        {{{"tendrel stat\t", "status"}, {"Tic\t", "ker"}}, "Ticker"},
    };
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.shell);
        if (Installed(shell.shell).empty()) {
            std::cout << shell.shell << " is not installed: not tried\n";
            continue;
        }
        testsupport::PtyProgram terminal(shell.argv, Environment(), root_.path());
        std::size_t from = terminal.Mark();
        terminal.Type(shell.setup);
        ASSERT_TRUE(terminal.WaitFor(prompt, from)) << terminal.Output();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.steps.front().first);
            // Nothing is typed before the shell waits for it, since a line editor may drop
            // what was typed ahead of it.
            from = terminal.Mark();
            bool shown = true;
            for (const auto& [keys, shows] : c.steps) {
                const std::size_t before = terminal.Mark();
                terminal.Type(keys);
                shown = shown && terminal.WaitFor(shows, before);
            }
            EXPECT_TRUE(shown) << terminal.Output().substr(from);
            terminal.Type("\r");
            const std::string said = c.name + ": never started";
            EXPECT_TRUE(terminal.WaitFor(said, from)) << terminal.Output().substr(from);
            const std::size_t after = terminal.Output().find(said, from);
            ASSERT_TRUE(terminal.WaitFor(prompt, after == std::string::npos ? from : after))
                << terminal.Output().substr(from);
        }
    }
}

}  // namespace
