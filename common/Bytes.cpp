// Helpers on byte strings that every layer uses.
#include "common/Bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace common {

std::string AsciiUpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = AsciiUpper(c);
    return upper;
}

// Folding never changes a length, so unequal sizes settle the answer at once, and the loop can
// index both texts by the same i.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool ListOrderLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The comparison is unsigned because a plain char may be signed, which would put bytes
        // from 0x80 up before the ASCII ones. Folding to lower case also places "_" (95) before
        // the letters: "a_" sorts before "aB", since 95 < 98.
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y;
    }
    // Texts that differ only in case are less in neither direction, so a sort treats them as
    // equivalent.
    return a.size() < b.size();
}

std::string_view TrimControls(std::string_view text) {
    // Without the cast, a signed char of 0x80 or above would be negative and be trimmed as a
    // control.
    const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

Result<void> WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(errno);
        // Nothing was written though bytes remain; going on could loop forever, so this counts as
        // an I/O error.
        if (n == 0) return Error(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool ReadExactly(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // On false, the start of the buffer may already be overwritten.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string BackslashEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            // Escaping the backslash itself keeps a literal backslash and "n" distinct from a line
            // feed.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string_view> EnvironmentValue(std::string_view entry, std::string_view name) {
    // The size test comes first so that the byte after the name exists. For the name "PATH",
    // "PATHS=x" fails at the "S", while "PATH=" yields an empty value rather than none.
    if (entry.size() <= name.size() || entry.substr(0, name.size()) != name ||
        entry[name.size()] != '=') {
        return std::nullopt;
    }
    return entry.substr(name.size() + 1);
}

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        // A sign-extended char would flip the upper 56 bits as well and change the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string Fnv1aHex(std::string_view bytes) {
    // Sixteen digits, zero-padded, and the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
    return hex;
}

}  // namespace common
