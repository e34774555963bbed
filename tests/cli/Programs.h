// Test helpers that run other programs as a person would: to their end with their output
// kept, or as an interactive shell on a pseudo-terminal that is typed into.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ProgramOutcome {
    int status = -1;  // the exit status; -1 when a signal ended the program
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH when it holds no "/") with argv and exactly the
// environment `env`, from `directory`, to its end; its output goes through files in
// `directory`. Throws when it cannot be started.
ProgramOutcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& directory);

// An interactive program on a pseudo-terminal 250 columns wide, which the test types into
// and whose screen output it reads, escape sequences and all. The program and its process
// group are killed at the end of the scope.
class PtyProgram {
public:
    // Starts argv[0] as RunProgram does. Throws when it cannot be started.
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
