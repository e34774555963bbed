// How code below the window reports a failure: a result that holds either a value or the
// error number of the step that failed, with its text. The one exception is the service
// table's store (servicetable/TIniFile.h), which throws IniError by design: its file errors
// end the window's handler where they arise, and the window shows their text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// An error number (errno) and what to tell a person about it: by default the system's
// text for the number. Holding a number alone allocates nothing.
class Error {
public:
    explicit Error(int code) : code_(code) {}
    Error(int code, std::string text) : code_(code), text_(std::move(text)) {}

    int code() const { return code_; }
    std::string text() const;

private:
    int code_;
    std::string text_;
};

// A value, or the Error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; only when not ok().
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// Success, or the Error of a step that failed.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The error; only when not ok().
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

}  // namespace common
