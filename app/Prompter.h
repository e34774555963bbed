// The modal message box the window opens. Tests put a recorder in its place.
#pragma once

#include <string>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows `message` as literal text in a modal box with an empty title and one OK
    // button; returns once the box is closed.
    virtual void ShowMessage(const std::string& message) = 0;
};

// The real message box, parented to `owner`.
class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& message) override;

private:
    QWidget* owner_;
};
