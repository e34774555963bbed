// Starts N sleeping processes for a benchmark that reads the task list, and kills and reaps
// them when it is destroyed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Launcher.h"

extern char** environ;

namespace benchsupport {

// Every `markedEvery`-th sleeper (none when 0) is started the way ExecuteCmd starts a
// program (srvsupport::StartDetached): in a session of its own, argv[0] "/bin/sleep" and its
// name carried only in TENDREL_TASK, as a #! script's would be. The others are plain
// children whose argv[0] is their name. Names are `prefix` followed by the index.
//
// The detached sleepers leave the fleet's process as soon as they start; to get them back
// for reaping, the constructor makes the process a child subreaper (PR_SET_CHILD_SUBREAPER),
// which it stays. Not copyable; one fleet at a time per process is the intended use.
class SleeperFleet {
public:
    explicit SleeperFleet(std::size_t count, std::size_t markedEvery = 10,
                          const std::string& prefix = "tendrel-sleeper-") {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
            throw std::runtime_error("cannot become a child subreaper");
        }
        names_.reserve(count);
        pids_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = prefix + std::to_string(i);
            const bool marked = markedEvery != 0 && i % markedEvery == 0;
            const pid_t pid = marked ? StartMarked(name) : StartPlain(name);
            if (pid <= 0) {
                Stop();
                throw std::runtime_error("cannot start sleeper " + name);
            }
            names_.push_back(std::move(name));
            pids_.push_back(pid);
            marked_.push_back(marked);
        }
    }
    ~SleeperFleet() { Stop(); }
    SleeperFleet(const SleeperFleet&) = delete;
    SleeperFleet& operator=(const SleeperFleet&) = delete;

    std::size_t size() const { return pids_.size(); }
    // The task name of each sleeper, in the order they were started.
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<pid_t>& pids() const { return pids_; }
    // Whether each sleeper carries its name only in TENDREL_TASK.
    const std::vector<bool>& marked() const { return marked_; }

private:
    static constexpr const char* kSleep = "/bin/sleep";
    static constexpr const char* kSeconds = "3600";  // an upper bound should Stop never run

    static pid_t StartPlain(const std::string& name) {
        char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>(kSeconds), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, kSleep, nullptr, nullptr, argv, environ) != 0) return -1;
        return pid;
    }

    static pid_t StartMarked(const std::string& name) {
        const auto started = srvsupport::StartDetached({kSleep, kSeconds}, name);
        return started ? started->pid : -1;
    }

    void Stop() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pids_.clear();
        names_.clear();
        marked_.clear();
    }

    std::vector<std::string> names_;
    std::vector<pid_t> pids_;
    std::vector<bool> marked_;
};

}  // namespace benchsupport
