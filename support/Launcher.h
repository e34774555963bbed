// Starts a program in the background from the words of a launch line, without any shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "servicetable/ServiceDetails.h"

namespace srvsupport {

// The text of a launch line between its leading "RUN " and its final " >NIL:"; a line
// without them is taken whole.
std::string_view LaunchText(std::string_view line);

// Splits launch text into words. Blanks (space and tab) separate words. A word that starts
// with a double quote runs to the next double quote and keeps its blanks; inside it "*\""
// stands for a double quote and "**" for a star, and any other byte stands for itself; what
// follows the closing quote starts a new word. An unclosed quote runs to the end of the
// text. Outside quotes every byte but a blank stands
// for itself: ";", "|", ">", "$", a quote inside a word are no more than bytes.
std::vector<std::string> LaunchWords(std::string_view text);

// The file that executing `word` runs. A word with a "/" names the file itself (a relative
// one against the current directory). A word without one is looked for in the current
// directory first, where a regular file of that name is taken whether or not it may be
// executed (so that starting it says why it cannot run, instead of running another
// program of that name), and then in each directory of PATH (the system's default path
// when PATH is unset), where the first regular file the caller may execute is taken. Fails
// with ENOENT when none is found, or EACCES when only files that may not be executed were.
common::Result<std::string> FindProgram(const std::string& word);

// The first word of an Env value (split as LaunchWords splits it) that is no NAME=VALUE
// (supervision::IsEnvironmentEntry); none when every word is one.
std::optional<std::string> FirstBadEnvironmentWord(std::string_view env);

// Whether every word of an Env value is NAME=VALUE; fails with EINVAL naming the first
// word that is not ("Env: 1X=y is not NAME=VALUE").
common::Result<void> CheckEnvironment(std::string_view env);

// A program StartDetached started, and the supervisor that runs it.
struct Launched {
    pid_t pid = -1;
    // Its start time (/proc/PID/stat, clock ticks after boot), read by the program itself
    // before its exec; 0 when /proc could not tell.
    std::uint64_t startTime = 0;
    // The supervisor (tendrel-supervise), which leads the program's session and process
    // group, and its start time.
    pid_t supervisorPid = -1;
    std::uint64_t supervisorStartTime = 0;
};

// What the supervisor of a started program is told.
struct Supervision {
    // The service's record, named in its end record and in the desktop's notification.
    std::string section;
    // Where its output is appended; none: /dev/null.
    std::optional<std::string> logPath;
    // Where the supervisor records how it ended; none: nowhere.
    std::optional<std::string> endPath;
    // Whether it is started again after it ended, how long a Stop may take before it is
    // killed, when the desktop is told of its end; its own variables (Env, KEY=VALUE words
    // as LaunchWords splits them, and EnvFile, read by the supervisor before each start)
    // and the directory it starts in (WorkDir; empty: the caller's current directory).
    // Log is told by logPath.
    servicetable::KeptAs kept;
};

// Starts the program named by words[0] (FindProgram), with words as its argv (argv[0] the
// word as written), under a supervisor of its own (tendrel-supervise of this installation,
// Programs.h), and returns once it runs or has failed to. The supervisor starts in a new
// session with stdin, stdout and stderr on /dev/null, no other file descriptor of the
// caller, the descriptor limit the caller started with (InheritedDescriptorLimit), default
// signal handling and an empty signal mask, the caller's environment without TENDREL_TASK,
// and the caller's current directory; the program, its child, gets all of that too, with
// TENDREL_TASK=taskName first in its environment, stdin on /dev/null and its output on the
// log. Neither is the caller's child: an intermediate process forks the supervisor and is
// reaped at once, so nothing is left for the caller to wait for, and both keep running
// when the caller ends. Fails with the errno of the step that failed (the exec's own
// included: no such file, not executable, no interpreter, not a program; ENOENT when the
// supervisor is missing; with a text that names it when the working directory cannot be
// entered or the file of variables cannot be read). Words that are empty as a whole, a
// first word that is empty, an Env word that is no KEY=VALUE and a word, name, section or
// setting holding a NUL byte start nothing (EINVAL).
common::Result<Launched> StartDetached(const std::vector<std::string>& words,
                                       const std::string& taskName, const Supervision& supervision);

}  // namespace srvsupport
