// Properties of the forms of `tendrel list` that a script reads, as checks that say what
// went wrong: the JSON form reads back, through a strict reader of the tests' own, as the
// same names, states and pids, with name_bytes the exact bytes of each name; the
// tab-separated form reads back, once its escapes are undone, as the same fields. The
// listing fuzzer checks them on generated lists, ListingTest on literal ones and on every
// input the fuzzer kept (tests/cli/fuzz-listing/).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Listing.h"
#include "tests/cli/StrictJson.h"
#include "tests/common/FuzzInput.h"

namespace cli::properties {

// The bytes that padded base64 of RFC 4648 (standard alphabet) stands for; none for any
// other text, a bare or misplaced "=" or bits left over in the last character included.
inline std::optional<std::string> DecodeBase64(std::string_view text) {
    const auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int bits = k < 4 - padding ? sextet(text[i + k]) : 0;
            if (bits < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(bits);
        }
        // A padded group must leave the bits below its last byte at zero, or two texts
        // would stand for the same bytes.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < 3 - padding; ++k) {
            bytes += static_cast<char>(group >> (16 - 8 * k) & 0xFF);
        }
    }
    return bytes;
}

// The name as the JSON form's "name" must read: valid UTF-8 as it is, and each byte that
// is not part of valid UTF-8 as U+FFFD.
inline std::string ExpectedText(std::string_view name) {
    std::string text;
    while (!name.empty()) {
        const auto sequence = testsupport::json::Utf8At(name);
        const std::size_t length = sequence ? sequence->first : 1;
        text += sequence ? std::string(name.substr(0, length)) : "\xEF\xBF\xBD";
        name.remove_prefix(length);
    }
    return text;
}

// Empty when ListAsJson(services) is strict JSON that reads back as the services; else
// what differs.
inline std::string CheckJson(const std::vector<ListedService>& services) {
    using testsupport::json::Value;
    const std::string written = ListAsJson(services);
    std::string error;
    const auto parsed = testsupport::json::Reader::Parse(written, error);
    if (!parsed) return "the JSON form does not parse: " + error;
    if (parsed->kind != Value::Kind::Array) return "the JSON form is no array";
    if (parsed->items.size() != services.size()) return "the JSON form has another length";
    for (std::size_t i = 0; i < services.size(); ++i) {
        const ListedService& service = services[i];
        const Value& item = parsed->items[i];
        const std::string where = "entry " + std::to_string(i) + ": ";
        if (item.kind != Value::Kind::Object || item.names.size() != 6) {
            return where + "not an object of six members";
        }
        const Value* name = item.Member("name");
        const Value* nameBytes = item.Member("name_bytes");
        const Value* state = item.Member("state");
        const Value* pid = item.Member("pid");
        const Value* origin = item.Member("origin");
        const Value* lastExit = item.Member("last_exit");
        if (name == nullptr || nameBytes == nullptr || state == nullptr || pid == nullptr ||
            origin == nullptr || lastExit == nullptr) {
            return where + "a member is missing";
        }
        if (name->kind != Value::Kind::String || name->text != ExpectedText(service.name)) {
            return where + "name reads as another text";
        }
        if (nameBytes->kind != Value::Kind::String) return where + "name_bytes is no string";
        if (DecodeBase64(nameBytes->text) != service.name) {
            return where + "name_bytes is not the name's bytes in base64";
        }
        if (state->kind != Value::Kind::String ||
            state->text != services::StateToken(service.state)) {
            return where + "another state";
        }
        if (service.pid) {
            if (pid->kind != Value::Kind::Number || pid->text != std::to_string(*service.pid)) {
                return where + "another pid";
            }
            const char* expectedOrigin = service.started ? "tendrel" : "outside";
            if (origin->kind != Value::Kind::String || origin->text != expectedOrigin) {
                return where + "another origin";
            }
        } else if (pid->kind != Value::Kind::Null || origin->kind != Value::Kind::Null) {
            return where + "a pid or an origin for a stopped service";
        }
        if (!service.lastEnd) {
            if (lastExit->kind != Value::Kind::Null) return where + "a last exit out of nothing";
            continue;
        }
        const Value* status = lastExit->Member("status");
        const Value* signal = lastExit->Member("signal");
        const bool signalled = service.lastEnd->signal != 0;
        if (lastExit->kind != Value::Kind::Object || status == nullptr || signal == nullptr ||
            (signalled ? signal->text != std::to_string(service.lastEnd->signal) ||
                             status->kind != Value::Kind::Null
                       : status->text != std::to_string(service.lastEnd->exitStatus) ||
                             signal->kind != Value::Kind::Null)) {
            return where + "another last exit";
        }
    }
    return std::string();
}

// A field of the tab-separated form with its escapes undone; none when it holds a tab, a
// line break, an unknown escape or a lone backslash at its end.
inline std::optional<std::string> UnescapeTabField(std::string_view field) {
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i == field.size()) return std::nullopt;
        switch (field[i]) {
            case '\\':
                bytes += '\\';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return bytes;
}

// Empty when ListAsTabs(services) is one line per service, each two or three fields
// apart at tabs, that read back as the service; else what differs.
inline std::string CheckTabs(const std::vector<ListedService>& services) {
    const std::string text = ListAsTabs(services);
    std::string_view written = text;
    for (std::size_t i = 0; i < services.size(); ++i) {
        const std::string where = "line " + std::to_string(i) + ": ";
        const std::size_t end = written.find('\n');
        if (end == std::string_view::npos) return where + "missing";
        const std::string_view line = written.substr(0, end);
        written.remove_prefix(end + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        const ListedService& service = services[i];
        const std::size_t expectedFields = service.pid ? 3 : 2;
        if (fields.size() != expectedFields) return where + "another number of fields";
        if (UnescapeTabField(fields[0]) != service.name) return where + "another name";
        if (fields[1] != services::StateToken(service.state)) return where + "another state";
        if (service.pid && fields[2] != std::to_string(*service.pid)) return where + "another pid";
    }
    if (!written.empty()) return "text after the last line";
    return std::string();
}

// The services that an input of the listing fuzzer (or a sample file) stands for: each is
// a name (FuzzInput::TakeString, any bytes) and a byte whose lowest bit says that it runs,
// then with the pid of the next four bytes, whose next bit says that Tendrel started it,
// and whose third bit says that it has a last end, then with an exit status or a signal
// (its sign bit) of the next four bytes and the end's time of the eight after them; the
// byte's other bits pick the state of one that does not run. At most 64 services.
inline std::vector<ListedService> ServicesFromInput(std::string_view bytes) {
    testsupport::FuzzInput input(bytes);
    std::vector<ListedService> services;
    while (!input.Empty() && services.size() < 64) {
        ListedService service;
        service.name = input.TakeString();
        const auto flags = input.TakeByte();
        if ((flags & 1) != 0) {
            service.state = services::ServiceState::Running;
            service.pid = static_cast<pid_t>(input.TakeInteger<std::uint32_t>());
            service.started = (flags & 2) != 0;
        } else {
            // Any state but Running, which goes with a pid.
            constexpr std::size_t kIdleStates = std::size(services::kAllStates) - 1;
            service.state =
                services::kAllStates[1 + static_cast<std::size_t>(flags >> 3) % kIdleStates];
        }
        if ((flags & 4) != 0) {
            supervision::ServiceEnd end;
            const auto how = input.TakeInteger<std::uint32_t>();
            if ((how & 0x80000000u) != 0) {
                end.signal = static_cast<int>(how & 0x7F) + 1;
            } else {
                end.exitStatus = static_cast<int>(how & 0xFF);
            }
            end.endedAt = static_cast<std::int64_t>(input.TakeInteger<std::uint64_t>() >> 2);
            service.lastEnd = end;
        }
        services.push_back(std::move(service));
    }
    return services;
}

// Every property of this file for the services that the input stands for.
inline std::string CheckListingInput(std::string_view bytes) {
    const std::vector<ListedService> services = ServicesFromInput(bytes);
    std::string failure = CheckJson(services);
    if (failure.empty()) failure = CheckTabs(services);
    return failure;
}

}  // namespace cli::properties
