// The forms of `tendrel list`.
#include "cli/Listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/Bytes.h"
#include "common/Utf8.h"

namespace cli {
namespace {

// How many characters a terminal shows for the name: UTF-8 continuation bytes take no
// column of their own.
std::size_t Columns(const std::string& name) {
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The name as a JSON string of valid Unicode, which every strict reader accepts. A byte
// that is not part of valid UTF-8 becomes U+FFFD there; name_bytes carries the exact bytes.
void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    char escape[8];
    while (!bytes.empty()) {
        const auto decoded = common::DecodeUtf8(bytes);
        if (!decoded) {
            out += "\\ufffd";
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

// The bytes in base64 (RFC 4648: its standard alphabet, padded with "=").
void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto byte = k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u;
            group = group << 8 | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
        }
    }
    out += '"';
}

// The name in one field of a tab-separated line: a tab, a line break or a backslash in it
// would split or end the line or make an escape, so each is written as a backslash escape.
void AppendTabField(std::string& out, std::string_view name) {
    out += common::BackslashEscaped(name);
}

}  // namespace

std::string ListAsTabs(const std::vector<ListedService>& services) {
    std::string out;
    for (const ListedService& s : services) {
        AppendTabField(out, s.name);
        out += '\t';
        out += services::StateToken(s.state);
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
        out += s.name + std::string(width - Columns(s.name) + 2, ' ');
        out += services::StateWord(s.state);
        if (s.pid) out += "  " + std::to_string(*s.pid);
        out += '\n';
    }
    return out;
}

namespace {

// null, or {"status": 3, "signal": null, "time": "2026-12-15T17:03:04Z", "stopped": false}.
void AppendLastExit(std::string& out, const std::optional<supervision::ServiceEnd>& end) {
    if (!end) {
        out += "null";
        return;
    }
    const bool signalled = end->signal != 0;
    out += "{\"status\": ";
    out += signalled ? "null" : std::to_string(end->exitStatus);
    out += ", \"signal\": ";
    out += signalled ? std::to_string(end->signal) : "null";
    std::int64_t seconds = end->endedAt / 1000000000;
    if (end->endedAt % 1000000000 < 0) --seconds;
    const auto t = static_cast<time_t>(seconds);
    tm utc{};
    char time[64] = "";
    if (::gmtime_r(&t, &utc) != nullptr) {
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    out += ", \"time\": \"";
    out += time;
    out += "\", \"stopped\": ";
    out += end->stopped ? "true" : "false";
    out += '}';
}

}  // namespace

std::string ListAsJson(const std::vector<ListedService>& services) {
    std::string out = "[";
    for (std::size_t i = 0; i < services.size(); ++i) {
        const ListedService& s = services[i];
        out += i == 0 ? "\n  {\"name\": " : ",\n  {\"name\": ";
        AppendJsonString(out, s.name);
        out += ", \"name_bytes\": ";
        AppendBase64(out, s.name);
        out += ", \"state\": \"";
        out += services::StateToken(s.state);
        out += "\", \"pid\": ";
        out += s.pid ? std::to_string(*s.pid) : "null";
        out += ", \"origin\": ";
        out += !s.pid ? "null" : s.started ? "\"tendrel\"" : "\"outside\"";
        out += ", \"last_exit\": ";
        AppendLastExit(out, s.lastEnd);
        out += '}';
    }
    out += services.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace cli
