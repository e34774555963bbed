// The split of tendrel-notify into the process that its caller waits for and a part that
// goes on alone in a session of its own, and the programs that part starts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "fileio/UniqueFd.h"

namespace notify {

// How a run went, as the caller of tendrel-notify learns it: the exit status and the line
// for stderr (none when empty).
struct Outcome {
    int status = 0;
    std::string line;
};

// The detached part's end of the pipe to the process that its caller waits for.
class ParentLink {
public:
    explicit ParentLink(fileio::UniqueFd fd) : fd_(std::move(fd)) {}

    // Tells the waiting process how the run went; it then exits with that. Only the first
    // outcome told counts.
    void Tell(const Outcome& outcome);

private:
    fileio::UniqueFd fd_;
};

// Forks. Returns in the child alone, which leads a session of its own (so that signals
// sent to the caller's process group or session do not reach it), with its end of the
// pipe. The parent waits until the child has told it an outcome or has ended, and exits
// with that outcome, giving its line to `complain`; a child that ends without telling
// one leaves it `silent`. Fails, in the calling process, when the pipe or the fork
// cannot be made.
common::Result<ParentLink> Detach(void (*complain)(std::string_view line), const Outcome& silent);

// Points stdin, stdout and stderr at /dev/null, so that the detached part keeps none of
// the files its caller gave it (a caller that reads its output through a pipe would
// otherwise wait for the end of the detached part). False when /dev/null cannot be opened.
bool LeaveStandardFiles();

// Starts the program argv[0] with argv and this process's environment, in a session of
// its own, with stdin, stdout and stderr on /dev/null, no other descriptor of this
// process, default signal handling and an empty signal mask. It is not waited for: it
// goes to init (or the session's subreaper) once this process ends. Safe to call while
// other threads run (Qt's D-Bus thread): between fork and exec the child makes only
// async-signal-safe calls. Fails with the errno of fork; a failed exec goes unseen.
common::Result<void> StartProgram(const std::vector<std::string>& argv);

}  // namespace notify
