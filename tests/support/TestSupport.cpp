// Helpers of the support tests.
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ProcFiles.h"
#include "support/ProcText.h"
#include "support/TaskList.h"

// Holds what a test needs from the system: files, child processes and process-wide settings.
// Constructors acquire and destructors undo, so an assertion that leaves a test early still gets
// its cleanup. Checks on a process read /proc afresh at each call, and WaitUntil repeats them,
// because a forked child reaches its exec in its own time.
extern char** environ;

namespace supporttest {

char** SavedArgv = nullptr;

TempDir::TempDir() {
    char pattern[] = "/tmp/tendrel-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test run.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    // chmod sets the exact mode whatever the umask, also on a file that already existed.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // Reads to the end without asking for a size, which /proc files report as 0. An unopenable
    // file gives an empty string, like an empty one.
    content << in.rdbuf();
    return content.str();
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void CopySleep(const std::string& to) {
    std::filesystem::copy_file("/bin/sleep", to);
    if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + to);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Tested before the clock, so even a zero deadline gets one try.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<ProcState> ReadProcState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    ProcState state;
    std::string line;
    bool sawState = false;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            // 6 is the length of "State:"; from "State:\tS (sleeping)" this takes 'S'.
            const auto pos = line.find_first_not_of(" \t", 6);
            if (pos != std::string::npos) state.state = line[pos];
            sawState = true;
        } else if (line.rfind("PPid:", 0) == 0) {
            state.ppid = static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
        } else if (line.rfind("ShdPnd:", 0) == 0) {
            state.shdPnd = std::strtoull(line.c_str() + 7, nullptr, 16);
        }
    }
    // A process can vanish between the open and the read, which leaves no State line.
    if (!sawState) return std::nullopt;
    return state;
}

std::optional<std::string> ArgvZeroOf(pid_t pid) {
    const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    const auto argv0 = srvsupport::proc::ArgvZero(cmdline);
    if (!argv0) return std::nullopt;
    return std::string(*argv0);
}

std::optional<std::uint64_t> StartTimeOf(pid_t pid) {
    const auto stat = srvsupport::proc::ReadStat(srvsupport::proc::kProcByName, pid);
    if (!stat) return std::nullopt;
    return stat->startTime;
}

bool IsAlive(pid_t pid) {
    const auto state = ReadProcState(pid);
    return state && state->state != 'Z' && state->state != 'X';
}

bool IsInState(pid_t pid, char state) {
    const auto now = ReadProcState(pid);
    return now && now->state == state;
}

unsigned long long BreakSignalBits() {
    // Signal n is bit n-1 of the mask: SIGTERM, 15, gives 0x4000.
    return (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGCONT - 1));
}

TaskCleanup::~TaskCleanup() {
    WaitUntil([&] {
        // Each pass looks again and kills one match; only a reading without the name ends the
        // loop. A session leader also leads its group, so its negated pid reaches the whole group.
        const auto pid = srvsupport::TaskList::Read().Find(name_);
        if (!pid) return true;
        ::kill(::getsid(*pid) == *pid ? -*pid : *pid, SIGKILL);
        WaitUntil([&] { return !IsAlive(*pid); }, std::chrono::seconds(5));
        return false;
    });
}

Child::Child(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child must not return into the test's code; _exit also skips the exit handlers and stdio
    // buffers inherited from the parent.
    if (pid_ == 0) {
        body();
        ::_exit(126);
    }
}

Child::~Child() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

int Child::wait() {
    int status = 0;
    // Only an interrupted wait is retried; another failure leaves status at 0.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

void ExecWith(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& extraEnv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // Additions go first because getenv takes the first match, so they win over inherited entries
    // of the same name.
    for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    ::execve(program.c_str(), args.data(), env.data());
    std::perror("execve");
    ::_exit(127);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, which may invalidate getenv's pointer; old_ stays empty if the
    // variable was unset.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedCwd::ScopedCwd(const std::string& dir) {
    old_ = std::filesystem::current_path().string();
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change into " + dir);
}

ScopedCwd::~ScopedCwd() {
    if (::chdir(old_.c_str()) != 0) std::perror("chdir back");
}

}  // namespace supporttest
