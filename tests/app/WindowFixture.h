// A window test's surroundings: a temporary current directory and a message recorder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Prompter.h"
#include "TForm1.h"

// Records every message instead of opening a modal box.
class RecordingPrompter : public Prompter {
public:
    void ShowMessage(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// Runs each test in a fresh temporary directory that becomes the current directory.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to `name` inside the temporary directory.
    void WriteFile(const std::string& name, const std::string& content) const;
    // Creates the window with the recorder in place of the message box.
    TForm1& Open();

    std::string dir_;
    RecordingPrompter prompter_;
    std::unique_ptr<TForm1> form_;

private:
    std::string previousDir_;
};
