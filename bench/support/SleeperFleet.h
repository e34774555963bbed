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

extern char** environ;

namespace benchsupport {

// Every `markedEvery`-th sleeper (none when 0) is started as ExecuteCmd's program runs: in a
// session of its own, argv[0] "/bin/sleep" and its name carried only in TENDREL_TASK, as a
// #! script's would be (without a supervisor, so that the fleet is exactly `count`
// processes). The others are plain children whose argv[0] is their name. Names are
// `prefix` followed by the index.
//
// The constructor makes the process a child subreaper (PR_SET_CHILD_SUBREAPER), which it
// stays, so that whatever the sleepers leave comes back to it. Not copyable; one fleet at a
// time per process is the intended use.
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
    // Ends sleeper i and starts it again as it was started (a new pid, the same name).
    void Restart(std::size_t i) {
        ::kill(pids_[i], SIGKILL);
        while (::waitpid(pids_[i], nullptr, 0) < 0 && errno == EINTR) {
        }
        // Reaped: the pid may be anyone's from now on.
        pids_[i] = 0;
        const pid_t pid = marked_[i] ? StartMarked(names_[i]) : StartPlain(names_[i]);
        if (pid <= 0) throw std::runtime_error("cannot start sleeper " + names_[i]);
        pids_[i] = pid;
    }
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
        std::string mark = "TENDREL_TASK=" + name;
        std::vector<char*> envp{mark.data()};
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(kSleep), const_cast<char*>(kSeconds), nullptr};
        posix_spawnattr_t attr;
        if (::posix_spawnattr_init(&attr) != 0) return -1;
        pid_t pid = -1;
        const bool started = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0 &&
                             ::posix_spawn(&pid, kSleep, nullptr, &attr, argv, envp.data()) == 0;
        ::posix_spawnattr_destroy(&attr);
        return started ? pid : -1;
    }

    void Stop() {
        for (const pid_t pid : pids_) {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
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
