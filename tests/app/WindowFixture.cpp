// The temporary directories and recorders that window tests run with.
#include "tests/app/WindowFixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

void WindowTest::SetUp() {
    previousDir_ = std::filesystem::current_path();
    previousRuntime_ = Variable("XDG_RUNTIME_DIR");
    previousConfig_ = Variable("XDG_CONFIG_HOME");
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tendrel-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ + "/run/tendrel";
    envarc_ = root_ + "/config/tendrel";
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(envarc_);
    ::chmod((root_ + "/run").c_str(), 0700);
    ::chmod(dir_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    std::filesystem::current_path(dir_);
}

void WindowTest::TearDown() {
    form_.reset();
    std::filesystem::current_path(previousDir_);
    Restore("XDG_RUNTIME_DIR", previousRuntime_);
    Restore("XDG_CONFIG_HOME", previousConfig_);
    std::filesystem::remove_all(root_);
}

void WindowTest::WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = name.front() == '/' ? name : dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
}

std::string WindowTest::ReadFile(const std::string& name) const {
    std::ifstream in(name.front() == '/' ? name : dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TForm1& WindowTest::Open() {
    // One window at a time: the old one takes the table with it when it goes.
    form_.reset();
    form_ = std::make_unique<TForm1>(&prompter_, &picker_);
    return *form_;
}
