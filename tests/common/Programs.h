// Test helpers that run other programs as a person would: to their end or in the
// background, with their output kept, or as an interactive shell on a pseudo-terminal that
// is typed into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/Files.h"

namespace testsupport {

// How a program is run.
struct ProgramRun {
    // argv[0] names the program, which is looked up in PATH when it holds no "/".
    std::vector<std::string> argv = {};
    // The whole environment of the program; with inheritEnv, changes to this process's own
    // instead, as EnvironmentWith makes them ("NAME" alone takes a variable away).
    std::vector<std::string> env = {};
    bool inheritEnv = false;
    // The directory it runs in; empty: this process's current one.
    std::string directory = {};
    // What it reads on standard input; none: /dev/null.
    std::optional<std::string> input = {};
    // How long it may run before it is killed; none: as long as it takes.
    std::optional<std::chrono::milliseconds> deadline = {};
    // Runs in the child just before the exec, with the standard streams in place: a limit or
    // a filter on the program, say, or a gate it waits at. It _exits when it cannot do that.
    std::function<void()> prepare = {};
};

struct ProgramOutcome {
    bool ended = false;  // false: it still ran at the deadline and was killed
    int status = -1;     // the exit status; -1 when a signal ended the program
    std::string out;
    std::string err;
};

// A program started in the background. Its standard output and error go to files of its
// own, which the test may read while it runs. It is killed and reaped at the end of the
// scope unless the test has finished it. Throws when it cannot be started.
class StartedProgram {
public:
    explicit StartedProgram(const ProgramRun& run);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& outPath() const { return outPath_; }
    const std::string& errPath() const { return errPath_; }
    // Waits for the program to end, kills it when the run's deadline passes first, and gives
    // its exit status and everything it wrote.
    ProgramOutcome Finish();

private:
    TempDir files_{"tendrel-program"};
    std::string outPath_ = files_ / "out";
    std::string errPath_ = files_ / "err";
    std::optional<std::chrono::milliseconds> deadline_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs the program to its end (StartedProgram, then Finish).
ProgramOutcome RunProgram(const ProgramRun& run);

// An interactive program on a pseudo-terminal 250 columns wide, which the test types into
// and whose screen output it reads, escape sequences and all. The program and its process
// group are killed at the end of the scope.
class PtyProgram {
public:
    // Starts argv[0] (looked up in PATH when it holds no "/") with argv and exactly the
    // environment `env`, from `directory`. Throws when it cannot be started.
    PtyProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& directory);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // Sends the keys as typed ("\t" is Tab, "\r" is Enter).
    void Type(std::string_view keys);
    // How much output there is so far, to wait for text that comes after this point.
    std::size_t Mark();
    // Waits (with a generous deadline) until the output after `from` holds `text`.
    bool WaitFor(std::string_view text, std::size_t from);
    // Everything the program wrote so far.
    const std::string& Output();

private:
    void Drain();

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace testsupport
