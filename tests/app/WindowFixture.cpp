// The temporary directory and message recorder that window tests run in.
#include "WindowFixture.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>

void WindowTest::SetUp() {
    previousDir_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tendrel-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
}

void WindowTest::TearDown() {
    form_.reset();
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(dir_);
}

void WindowTest::WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
}

TForm1& WindowTest::Open() {
    form_ = std::make_unique<TForm1>(&prompter_);
    return *form_;
}
