// A real process that bears a chosen task name, for as long as the object lives.
#pragma once

#include <sys/types.h>

#include <string>

// Runs /bin/sleep with `name` as its argv[0]; the destructor kills and reaps it.
class NamedProcess {
public:
    explicit NamedProcess(std::string name);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    // Waits until the task list shows the process under its name; false after a generous
    // deadline.
    bool WaitUntilVisible() const;
    // Kills and reaps the process now.
    void Stop();

    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// A name no other test or run can be using at the same time.
std::string UniqueTaskName(const std::string& stem);
