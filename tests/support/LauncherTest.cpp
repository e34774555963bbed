// Tests of the launch: the launch line, its words, the program search and real starts of
// programs and scripts through ExecuteCmd.
#include "support/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/srvsupport.h"
#include "tasklist/TaskList.h"
#include "tests/common/Files.h"
#include "tests/common/Processes.h"
#include "tests/common/Results.h"
#include "tests/common/Tasks.h"
#include "tests/support/LaunchProperties.h"

namespace {

using namespace srvsupport;
using namespace tasklist;
using namespace testsupport;

TEST(LaunchLine, JoinsTheTrimmedPieces) {
    const struct {
        std::string path, command, arguments, line;
    } cases[] = {
        {"Work:Tools/", "Daemon", "-v", "RUN Work:Tools/Daemon -v >NIL:"},
        {"", "Daemon", "", "RUN Daemon >NIL:"},
        {" Work:Tools/ ", " Daemon", "  -v  ", "RUN Work:Tools/Daemon -v >NIL:"},
        // Blanks after the command stay in front of the blank before the arguments.
        {"Work:", "Daemon  ", "-v", "RUN Work:Daemon   -v >NIL:"},
        // ... and go with the group's trim when there are no arguments.
        {"Work:", "Daemon  ", " \t", "RUN Work:Daemon >NIL:"},
        // No separator is put between path and command.
        {"Work:Tools", "Daemon", "", "RUN Work:ToolsDaemon >NIL:"},
        {"", "", "", "RUN  >NIL:"},
        {"/opt/a b/", "x", "1  2", "RUN /opt/a b/x 1  2 >NIL:"},  // nothing quoted
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchLine(c.path, c.command, c.arguments), c.line)
            << "[" << c.path << "][" << c.command << "][" << c.arguments << "]";
    }
}

TEST(LaunchWords, SplitsAtBlanksAndKeepsQuotedBlanks) {
    using Words = std::vector<std::string>;
    const struct {
        std::string text;
        Words words;
        const char* trap;
    } cases[] = {
        {"", {}, "no words"},
        {" \t ", {}, "blanks only"},
        {"a  b\tc", {"a", "b", "c"}, "runs of blanks and tabs separate once"},
        {"\"two  words\" x", {"two  words", "x"}, "quotes keep blanks"},
        {"\"\"", {""}, "empty quotes give an empty word"},
        {"\"say *\"hi*\"\"", {"say \"hi\""}, "*\" is a quote inside quotes"},
        {"\"a**b\"", {"a*b"}, "** is a star inside quotes"},
        {"\"*n*x\"", {"*n*x"}, "any other star stays as it is"},
        {"a*\"b **", {"a*\"b", "**"}, "outside quotes stars and quotes are plain bytes"},
        {"ab\"c d\"", {"ab\"c", "d\""}, "a quote inside a word does not open a quoted word"},
        {"\"ab\"cd", {"ab", "cd"}, "the closing quote ends the word"},
        {"\"open  end", {"open  end"}, "an unclosed quote runs to the end"},
        {"\"x*\"", {"x\""}, "*\" does not close the quote"},
        {"; | > $(x) `y` 'z' &",
         {";", "|", ">", "$(x)", "`y`", "'z'", "&"},
         "shell syntax is only bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchWords(c.text), c.words) << c.trap << ": " << c.text;
    }
    EXPECT_EQ(LaunchText("RUN a b >NIL:"), "a b");
    EXPECT_EQ(LaunchText("RUN  >NIL:"), "");
}

// Words written by the quoting rule come back from the splitting, and from a record's Args
// through the table, as `tendrel start` reads them (LaunchProperties.h).
TEST(LaunchWords, QuotedWordsComeBackAlsoThroughARecord) {
    using Words = std::vector<std::string>;
    const Words hard = {
        "",       "two  words", "\"",      "\"x\"", "'x'",          "*",       "**\"*", "a*\"b",
        "\tlead", "trail\x01",  ";|>$(x)", ">NIL:", "\xff\xfe\x7f", "\"a b\"", "RUN",   "x\" \"y",
        "=",      "[s]",
    };
    TempDir tmp;
    const std::string table = tmp / "services.ini";
    // Each word alone, quoted and bare where it may be, and all of them at once.
    for (const std::string& word : hard) {
        for (const bool quote : {true, false}) {
            if (!quote && properties::NeedsQuotes(word)) continue;
            properties::ArgumentText arguments{{word}, quote ? properties::Quoted(word) : word};
            EXPECT_EQ(properties::CheckSplit(arguments), "") << arguments.text;
            EXPECT_EQ(properties::CheckThroughRecord(arguments, table), "") << arguments.text;
        }
    }
    properties::ArgumentText all;
    for (const std::string& word : hard) {
        all.words.push_back(word);
        all.text += (all.text.empty() ? "" : " \t ") + properties::Quoted(word);
    }
    EXPECT_EQ(properties::CheckSplit(all), "");
    EXPECT_EQ(properties::CheckThroughRecord(all, table), "");
}

// What the rule cannot carry through a record: a line break, which no value of the table
// holds. The splitting alone keeps it, but storing such Args is refused and changes
// nothing.
TEST(LaunchWords, ALineBreakIsTheLimitOfWhatARecordCarries) {
    TempDir tmp;
    const std::string table = tmp / "services.ini";
    for (const char* word : {"a\nb", "a\rb", "\r\n"}) {
        const properties::ArgumentText arguments{{"x", word}, "x " + properties::Quoted(word)};
        EXPECT_EQ(properties::CheckSplit(arguments), "");
        servicetable::TIniFile store(table);
        const servicetable::ServiceRecord record{"Svc", "/opt/", "d", arguments.text, false, false};
        EXPECT_THROW(servicetable::StoreRecord(store, record), servicetable::IniError);
        EXPECT_FALSE(PathExists(table));
        // The check holds the limit: refused and nothing written is what it expects.
        EXPECT_EQ(properties::CheckThroughRecord(arguments, table), "");
    }
}

// Every input the launch-words fuzzer kept keeps the properties.
TEST(LaunchWords, EveryKeptFuzzInputKeepsTheProperties) {
    TempDir tmp;
    const std::string dir = TENDREL_LAUNCH_WORDS_SAMPLES;
    const std::vector<std::string> files = ListDir(dir);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        EXPECT_EQ(properties::CheckLaunchInput(ReadFile(dir + "/" + file), tmp / "services.ini"),
                  "")
            << file;
    }
}

TEST(FindProgram, SearchesTheCurrentDirectoryFirstThenPath) {
    TempDir tmp;
    const std::string cwd = tmp / "cwd";
    const std::string bin1 = tmp / "bin1";
    const std::string bin2 = tmp / "bin2";
    for (const auto& d : {cwd, bin1, bin2}) std::filesystem::create_directory(d);
    WriteFile(cwd + "/both", "", 0755);
    WriteFile(bin1 + "/both", "", 0755);
    WriteFile(bin2 + "/pathonly", "", 0755);
    WriteFile(cwd + "/notexec", "", 0644);
    WriteFile(bin2 + "/notexec", "", 0755);
    std::filesystem::create_directory(cwd + "/isdir");
    WriteFile(bin2 + "/isdir", "", 0755);
    WriteFile(bin1 + "/onlydata", "", 0644);
    WriteFile(bin1 + "/onlydata2", "", 0644);
    ScopedCwd in(cwd);
    ScopedEnv path("PATH", (bin1 + "::" + bin2).c_str());

    const struct {
        std::string word, found;
        const char* trap;
    } cases[] = {
        {"both", "./both", "the current directory comes before PATH"},
        {"pathonly", bin2 + "/pathonly", "then every PATH entry in turn"},
        {"notexec", "./notexec",
         "a file of that name in the current directory is the program, executable or not, so "
         "that starting it says why it cannot run"},
        {"onlydata2", "", "in PATH, a file that may not be executed is passed over"},
        {"isdir", bin2 + "/isdir", "a directory is passed over"},
        {"sub/prog", "sub/prog", "a word with a \"/\" is a path, not searched"},
        {"missing", "", "found nowhere"},
        {"onlydata", "", "only non-executable files"},
    };
    for (const auto& c : cases) {
        const auto found = FindProgram(c.word);
        EXPECT_EQ(found ? *found : std::string(), c.found) << c.trap;
    }
    EXPECT_EQ(testsupport::ErrorCode(FindProgram("onlydata")), EACCES);
    EXPECT_EQ(testsupport::ErrorCode(FindProgram("missing")), ENOENT);
}

// A script that writes its arguments, one per line, to <dir>/argv, then waits to be ended.
std::string ArgvWriter(const std::string& dir) {
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > '" +
           dir +
           "/argv.tmp'\n"
           "mv '" +
           dir + "/argv.tmp' '" + dir + "/argv'\n";
}

TEST(ExecuteCmd, ArgumentsReachTheProgramAsWordsAndNothingElseRuns) {
    TempDir tmp;
    WriteFile(tmp / "writer", ArgvWriter(tmp.path()), 0755);
    TaskCleanup cleanup(tmp / "writer");
    ScopedCwd in(tmp.path());  // where a shell would have created the files below

    ASSERT_TRUE(
        ExecuteCmd(tmp.path() + "/", "writer",
                   "a;b ; touch X $(touch Y) >Z |cat \"two  words\" \"say *\"hi*\"\" \"**\" "
                   "'single' $HOME `touch W` && touch V"));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(tmp / "argv"); }));
    EXPECT_EQ(ReadFile(tmp / "argv"),
              "a;b\n;\ntouch\nX\n$(touch\nY)\n>Z\n|cat\ntwo  words\nsay \"hi\"\n*\n'single'\n"
              "$HOME\n`touch\nW`\n&&\ntouch\nV\n");
    for (const char* file : {"X", "Y", "Z", "W", "V"}) {
        EXPECT_FALSE(PathExists(tmp / file)) << file << " was created";
    }
}

TEST(ExecuteCmd, StartsTheProgramDetachedWithACleanSlate) {
    TempDir tmp;
    CopySleep(tmp / "svc");
    const std::string name = tmp / "svc";
    TaskCleanup cleanup(name);
    ScopedCwd in(tmp.path());
    ScopedEnv mark("TENDREL_TASK", "the-manager's-own");
    ScopedEnv passed("TENDREL_TEST_PASSED", "yes");

    // What the caller has must not reach the program: an inheritable descriptor, an
    // ignored signal and a blocked one.
    const int leak = ::open((tmp / "leak").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leak, 0);
    struct sigaction ign {};
    struct sigaction oldPipe {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ign, &oldPipe), 0);
    sigset_t usr1;
    sigset_t oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &usr1, &oldMask), 0);

    const auto launched = ExecuteCmd(tmp.path() + "/", "svc", "1000");
    ASSERT_TRUE(launched);

    ::close(leak);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the intermediate must be reaped";
    EXPECT_EQ(errno, ECHILD);

    const pid_t pid = launched->pid;
    const pid_t supervisor = launched->supervisorPid;
    EXPECT_EQ(LowestPidOf(name), pid);
    const std::string proc = "/proc/" + std::to_string(pid);

    // A session of its own, which its supervisor leads; the supervisor is its parent and is
    // not the caller's child.
    EXPECT_EQ(::getsid(supervisor), supervisor);
    EXPECT_EQ(::getsid(pid), supervisor);
    const auto state = ReadProcState(pid);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->ppid, supervisor);
    const auto supervisorState = ReadProcState(supervisor);
    ASSERT_TRUE(supervisorState.has_value());
    EXPECT_NE(supervisorState->ppid, ::getpid()) << "not the caller's child";
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), std::filesystem::canonical(tmp.path()));
    // The program's own start-up (the dynamic loader, the locale) opens and closes files
    // for a moment; an inherited descriptor would stay. Wait for the settled state: stdin
    // on /dev/null, stdout and stderr on the one pipe to the supervisor, nothing else.
    std::vector<std::string> fds;
    const auto onlyStandardFds = [&] {
        fds.clear();
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
            const auto target = std::filesystem::read_symlink(fd.path(), error);
            fds.push_back(fd.path().filename().string() + " -> " + target.string());
        }
        std::sort(fds.begin(), fds.end());
        return fds.size() == 3 && fds[0] == "0 -> /dev/null" &&
               fds[1].rfind("1 -> pipe:", 0) == 0 && fds[2] == "2" + fds[1].substr(1);
    };
    EXPECT_TRUE(WaitUntil(onlyStandardFds, std::chrono::seconds(5)))
        << ::testing::PrintToString(fds);

    const std::string environ = ReadFile(proc + "/environ");
    EXPECT_EQ(environ.rfind("TENDREL_TASK=" + name + '\0', 0), 0u) << "the mark comes first";
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(supervisor) + "/environ").find("TENDREL_TASK="),
              std::string::npos)
        << "the supervisor bears no task name";
    EXPECT_EQ(environ.find("TENDREL_TASK=the-manager's-own"), std::string::npos);
    EXPECT_NE(environ.find(std::string("TENDREL_TEST_PASSED=yes") + '\0'), std::string::npos);

    const std::string status = ReadFile(proc + "/status");
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    EXPECT_NE(status.find("SigIgn:\t0000000000000000"), std::string::npos) << status;
}

TEST(ExecuteCmd, ArgvZeroIsTheWordAsWrittenAndPathsResolveAgainstTheCurrentDirectory) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "sub");
    const std::string base = ExtractFileName(tmp.path());  // unique: tendrel-test-XXXXXX
    CopySleep(tmp / base);
    CopySleep(tmp / ("sub/" + base));
    ScopedCwd in(tmp.path());
    TaskCleanup bare(base);
    TaskCleanup relative("sub/" + base);

    ASSERT_TRUE(ExecuteCmd("", base, "1000"));  // no "/": found in the current directory
    ASSERT_TRUE(ExecuteCmd("sub/", base, "1000"));
    EXPECT_TRUE(WaitUntil([&] { return TaskExists(base); }));
    EXPECT_TRUE(WaitUntil([&] { return TaskExists("sub/" + base); }));
    EXPECT_FALSE(TaskExists("./" + base)) << "argv[0] is the word as written";
}

TEST(ExecuteCmd, LeavesNoZombieAndNoChildBehind) {
    TempDir tmp;
    WriteFile(tmp / "quick", "#!/bin/sh\ntouch '" + (tmp / "ran") + "'\n", 0755);
    TaskCleanup cleanup(tmp / "quick");
    ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "quick", ""));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(tmp / "ran"); }));
    ASSERT_TRUE(WaitUntil([&] { return !TaskExists(tmp / "quick"); }));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left to the caller";
    EXPECT_EQ(errno, ECHILD);
}

TEST(ExecuteCmd, TheProgramOutlivesTheProcessThatStartedIt) {
    TempDir tmp;
    CopySleep(tmp / "svc");
    const std::string name = tmp / "svc";
    TaskCleanup cleanup(name);

    Child starter([&] {
        ASSERT_TRUE(ExecuteCmd(tmp.path() + "/", "svc", "1000"));
        ::_exit(0);
    });
    ASSERT_EQ(starter.wait(), 0);
    std::optional<pid_t> pid;
    ASSERT_TRUE(WaitUntil([&] { return (pid = LowestPidOf(name)).has_value(); }));
    EXPECT_TRUE(IsAlive(*pid));
    EXPECT_TRUE(IsAlive(::getsid(*pid))) << "and so does its supervisor";
}

TEST(StartDetached, StartsNothingThatNeedsAShell) {
    TempDir tmp;
    // No "#!" line: only a shell would run it, and no shell is asked.
    WriteFile(tmp / "noshebang", "touch '" + (tmp / "ran") + "'\n", 0755);
    const auto result = StartDetached({tmp / "noshebang"}, "x", {});
    EXPECT_FALSE(result);
    EXPECT_EQ(testsupport::ErrorCode(result), ENOEXEC);
    EXPECT_FALSE(PathExists(tmp / "ran"));

    EXPECT_EQ(testsupport::ErrorCode(StartDetached({tmp / "missing"}, "x", {})), ENOENT);
    EXPECT_EQ(testsupport::ErrorCode(StartDetached({}, "x", {})), EINVAL);
    EXPECT_EQ(testsupport::ErrorCode(StartDetached({""}, "x", {})), EINVAL);
    EXPECT_EQ(testsupport::ErrorCode(StartDetached({"/bin/true", std::string("a\0b", 3)}, "x", {})),
              EINVAL);
    // "RUN  >NIL:": nothing to start, nothing happens.
    EXPECT_EQ(testsupport::ErrorCode(ExecuteCmd("", "", "")), EINVAL);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
