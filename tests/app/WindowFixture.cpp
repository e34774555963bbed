// The temporary directories and recorders that window tests run with.
#include "tests/app/WindowFixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/common/Processes.h"

void WindowTest::SetUp() {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(envarc_);
    ::chmod((root_ + "/run").c_str(), 0700);
    ::chmod(dir_.c_str(), 0700);
    cwd_.emplace(dir_);
}

void WindowTest::TearDown() {
    form_.reset();
    cwd_.reset();
    // The services the test started, with their supervisors.
    testsupport::EndProcessesCarrying("XDG_RUNTIME_DIR=" + root_ + "/run");
}

void WindowTest::WriteFile(const std::string& name, const std::string& content) const {
    testsupport::WriteFile(name.front() == '/' ? name : dir_ + "/" + name, content);
}

std::string WindowTest::ReadFile(const std::string& name) const {
    return testsupport::ReadFileOrEmpty(name.front() == '/' ? name : dir_ + "/" + name);
}

TForm1& WindowTest::Open() {
    // One window at a time: the old one takes the table with it when it goes.
    form_.reset();
    form_ = std::make_unique<TForm1>(&prompter_, &picker_);
    return *form_;
}
