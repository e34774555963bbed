// Real processes with chosen task names for the monitor tests.
#include "tests/app/NamedProcess.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <thread>

#include "support/TaskList.h"

NamedProcess::NamedProcess(std::string name) : name_(std::move(name)) {
    char* const argv[] = {name_.data(), const_cast<char*>("600"), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv("/bin/sleep", argv);
        ::_exit(127);
    }
}

NamedProcess::~NamedProcess() {
    Stop();
}

bool NamedProcess::WaitUntilVisible() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // fork returns before the child's execv has put the new argv[0] in place, so the name is
        // polled for.
        if (srvsupport::TaskList::Read().Contains(name_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void NamedProcess::Stop() {
    // True after a failed fork or an earlier Stop; kill with -1 would signal every process the
    // user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Keeps the destructor's Stop from killing a reused pid.
    pid_ = -1;
}

std::string UniqueTaskName(const std::string& stem) {
    static int counter = 0;
    // In process 812, "svc" gives svc-812-1, then svc-812-2: the pid separates concurrent runs,
    // the counter calls within one.
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}
