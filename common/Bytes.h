// Helpers on byte strings that every layer uses: ASCII case folding, trimming, whole-buffer
// writes, environment entries and decimal numbers. No locale is ever consulted.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/Result.h"

namespace common {

// The letter a to z as A to Z; every other byte, 0x80 and above included, as it is.
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// The letter A to Z as a to z; every other byte as it is.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The text with a to z turned into A to Z.
std::string AsciiUpperCase(std::string_view text);
// Same length and the same bytes once a to z and A to Z are taken for one another.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// The order of sorted lists: bytes compared unsigned after A to Z are turned into a to z,
// a text that begins a longer one first.
bool ListOrderLess(std::string_view a, std::string_view b);

// The text without its leading and trailing bytes of value 32 or less: blanks and every
// control character. Bytes of 128 and above stay.
std::string_view TrimControls(std::string_view text);

// Writes all of `bytes` to fd, going on after short writes and interruptions. Makes only
// async-signal-safe calls and allocates nothing on success, so a forked child may use it.
Result<void> WriteAll(int fd, std::string_view bytes);
// Reads exactly `size` bytes from fd into `data`, going on after short reads and
// interruptions; false at an earlier end of file or on an error.
bool ReadExactly(int fd, void* data, std::size_t size);

// The text with a backslash, tab, line feed and carriage return written as \\, \t, \n and \r:
// what a field of a tab-separated line, or a string of a desktop entry, needs.
std::string BackslashEscaped(std::string_view text);

// The 64-bit FNV-1a hash of the bytes, and the same as 16 lower-case hex digits: a short
// stand-in for a name too long to be used whole.
std::uint64_t Fnv1a(std::string_view bytes);
std::string Fnv1aHex(std::string_view bytes);

// The value of an environment entry "NAME=value" when its name is `name`; none otherwise.
std::optional<std::string_view> EnvironmentValue(std::string_view entry, std::string_view name);

// The whole text as a decimal (or, with base 8, octal) number of type T; none when it is
// empty, holds anything else, or does not fit.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace common
