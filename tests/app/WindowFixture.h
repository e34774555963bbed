// A window test's surroundings: temporary live and permanent directories, the live one as
// the current directory, and recorders in place of the message box and the pickers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileDialogs.h"
#include "app/Prompter.h"
#include "app/TForm1.h"
#include "app/TTimer.h"
#include "tests/common/Files.h"

// The QTimer behind a TTimer (its child): whether it runs, its interval, and how long until
// its next event are what the timer's state is.
inline const QTimer& TimerOf(const TTimer& timer) {
    const QTimer* inner = timer.findChild<QTimer*>();
    EXPECT_NE(inner, nullptr);
    return *inner;
}

// Records every message instead of opening a modal box.
class RecordingPrompter : public Prompter {
public:
    void ShowMessage(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// Answers each picker opening with the next queued answer (none: the user cancels) and
// records how it was opened.
class RecordingPicker : public Picker {
public:
    struct Opening {
        std::string kind;  // "directory" or "file"
        std::string title;
        std::string initialDir;
    };
    std::optional<PickedName> PickDirectory(const std::string& title,
                                            const std::string& initialDir) override {
        return Next({"directory", title, initialDir});
    }
    std::optional<PickedName> PickFile(const std::string& title,
                                       const std::string& initialDir) override {
        return Next({"file", title, initialDir});
    }

    std::deque<std::optional<PickedName>> answers;
    std::vector<Opening> openings;

private:
    std::optional<PickedName> Next(Opening opening) {
        openings.push_back(std::move(opening));
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Runs each test in fresh temporary directories: XDG_RUNTIME_DIR and XDG_CONFIG_HOME point
// into them, and the live directory (env:) is the current directory.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to `name` inside the live directory (or to a path of its own).
    void WriteFile(const std::string& name, const std::string& content) const;
    // The bytes of a file, empty when there is none; the name is taken as WriteFile takes it.
    std::string ReadFile(const std::string& name) const;
    // Creates the window with the recorders in place of the message box and the pickers.
    TForm1& Open();

private:
    testsupport::TempDir tmp_{"tendrel-window"};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").c_str()};
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "config").c_str()};
    std::optional<testsupport::ScopedCwd> cwd_;

protected:
    std::string root_ = tmp_.path();
    std::string dir_ = root_ + "/run/tendrel";        // the live directory, env:
    std::string envarc_ = root_ + "/config/tendrel";  // the permanent directory
    RecordingPrompter prompter_;
    RecordingPicker picker_;
    std::unique_ptr<TForm1> form_;
};
