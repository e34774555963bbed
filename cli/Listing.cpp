// The forms of `tendrel list`.
#include "cli/Listing.h"

#include <algorithm>
#include <cstdio>

#include "common/Utf8.h"

namespace cli {
namespace {

const char* StateOf(const ListedService& service) {
    return service.pid ? "running" : "stopped";
}

// How many characters a terminal shows for the name: UTF-8 continuation bytes take no
// column of their own.
std::size_t Columns(const std::string& name) {
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    char escape[8];
    while (!bytes.empty()) {
        const auto decoded = common::DecodeUtf8(bytes);
        if (!decoded) {
            // A byte that is not part of valid UTF-8 is kept apart as the lone surrogate
            // U+DC00 + byte.
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          0xDC00u + static_cast<unsigned char>(bytes.front()));
            out += escape;
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->codePoint;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(bytes.substr(0, decoded->length));
        }
        bytes.remove_prefix(decoded->length);
    }
    out += '"';
}

}  // namespace

std::string ListAsTabs(const std::vector<ListedService>& services) {
    std::string out;
    for (const ListedService& s : services) {
        out += s.name + "\t" + StateOf(s);
        if (s.pid) out += "\t" + std::to_string(*s.pid);
        out += '\n';
    }
    return out;
}

std::string ListAsColumns(const std::vector<ListedService>& services) {
    std::size_t width = 0;
    for (const ListedService& s : services) width = std::max(width, Columns(s.name));
    std::string out;
    for (const ListedService& s : services) {
        out += s.name + std::string(width - Columns(s.name) + 2, ' ') + StateOf(s);
        if (s.pid) out += "  " + std::to_string(*s.pid);
        out += '\n';
    }
    return out;
}

std::string ListAsJson(const std::vector<ListedService>& services) {
    std::string out = "[";
    for (std::size_t i = 0; i < services.size(); ++i) {
        const ListedService& s = services[i];
        out += i == 0 ? "\n  {\"name\": " : ",\n  {\"name\": ";
        AppendJsonString(out, s.name);
        out += std::string(", \"state\": \"") + StateOf(s) + "\", \"pid\": ";
        out += s.pid ? std::to_string(*s.pid) : "null";
        out += '}';
    }
    out += services.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace cli
