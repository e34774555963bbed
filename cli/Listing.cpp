// The forms of `tendrel list`.
#include "cli/Listing.h"

#include <algorithm>
#include <cstdio>

#include "app/ByteText.h"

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

void AppendJsonString(std::string& out, const std::string& bytes) {
    out += '"';
    // Runs of text that JSON holds as it is go out together, so that a character made of
    // two UTF-16 units stays whole.
    const QString text = ToQString(bytes);
    QString run;
    const auto flush = [&] {
        out += ToBytes(run);
        run.clear();
    };
    char escape[8];
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool escapedByte =
            u >= 0xDC80 && u <= 0xDCFF && (run.isEmpty() || !run.back().isHighSurrogate());
        if (u == '"' || u == '\\') {
            flush();
            out += '\\';
            out += static_cast<char>(u);
        } else if (u < 0x20 || escapedByte) {
            flush();
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u));
            out += escape;
        } else {
            run += c;
        }
    }
    flush();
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
